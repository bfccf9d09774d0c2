#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The player's on-screen keyboard: horizontal, without scroll buttons, its
// white keys always sharing the full width of the control, its C keys
// optionally named ("C3" for note 60).
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& state);
    // Leaves the state's listeners before anything of it is torn down: the
    // audio thread may be lighting keys through the state at that moment.
    ~CPlayerKeyboard() override;

    void setShowNoteNames(bool shouldShow);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    // The notes shown, each kept within 0..127 and taken in rising order
    // whichever comes first. Use these instead of the base class's setters,
    // which leave a range with its ends swapped inverted.
    void setAvailableRange(int lowestNote, int highestNote);
    // The channel of the notes played on the keyboard, kept within 1..16.
    void setMidiChannel(int channel);

    void resized() override;
    juce::String getWhiteNoteText(int midiNoteNumber) override;

    // Number of white keys from the range start to the range end inclusive.
    int countWhiteKeys() const noexcept;

private:
    juce::MidiKeyboardState& keyState;
    bool showNoteNames = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerKeyboard)
};

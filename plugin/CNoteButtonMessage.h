#pragma once
#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

// One MIDI event carried from the processor (or a note button) to the editor,
// which reflects it on note buttons, controller knobs and the pitch-bend knob.
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage(const juce::MidiMessage& message);
    ~CNoteButtonMessage() override;

    // A copy of the event; its time stamp is the sample position in the host
    // block (0 for note-button events).
    const juce::MidiMessage midi;
};

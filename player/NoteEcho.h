#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

// Shows one echoed MIDI event on the player: note-ons and note-offs (any
// channel) set the note buttons of that note down or up, controllers move the
// knobs bound to them (control id 200 + controller), the pitch wheel moves
// the pitch-bend knob (id 9). Faders and combo boxes do not follow.
//
// Nothing is written back: knobs are set without notification, and a note
// button is named "reflecting" while its state is set, which the bindings
// ignore, so an echoed note is never sent again. Message thread only.
class NoteEcho
{
public:
    static void reflect(const juce::MidiMessage& message, const std::vector<std::unique_ptr<juce::Button>>& buttons,
                        const std::vector<std::unique_ptr<juce::Slider>>& knobs);
};

#pragma once
#include "RFaderDelegate.h"
#include <juce_audio_utils/juce_audio_utils.h>

// Everything the player attaches its editor to: the editor implements this
// and the player makes it a mouse listener of labels, a listener of the
// keyboard state, knobs, combo boxes and buttons, and the delegate of faders.
class CPlayerControlListener : public juce::MouseListener,
                               public juce::MidiKeyboardState::Listener,
                               public juce::Slider::Listener,
                               public juce::ComboBox::Listener,
                               public juce::Button::Listener,
                               public RFaderDelegate
{
public:
    ~CPlayerControlListener() override = default;
};

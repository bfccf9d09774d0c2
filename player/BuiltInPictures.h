#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures the module carries for a player whose skin holds none: the
// background laid out for the default skin, the image button, the fader
// thumb, the level-meter bar and the VU strip. Every call decodes the picture
// anew from the module's data; nothing is cached, so each caller owns an
// independent image.
class BuiltInPictures
{
public:
    // 593 x 242: panel, title band, display box and knob captions of the
    // default skin, key bed from y 180.
    static juce::Image background();
    // 34 x 17: the normal state on the left half, the pressed state (a red
    // square with an exclamation mark) on the right.
    static juce::Image button();
    // 31 x 34: one fader cap.
    static juce::Image faderThumb();
    // 2 x 14: five lit segments.
    static juce::Image meterBar();
    // 100 x 6000: 60 frames of a VU dial, needle at rest at the top, fully
    // deflected at the bottom.
    static juce::Image vuStrip();
};

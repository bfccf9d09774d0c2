#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures the module carries for a player whose skin holds none: the
// background laid out for the default skin, the image button, the fader
// thumb, the level-meter bar and the VU strip. Every call decodes the picture
// anew from the module's data, so each caller owns an independent image; a
// player build shares each one among its controls (see CPlayerGUI).
class BuiltInPictures
{
public:
    enum class Picture
    {
        background,
        button,
        faderThumb,
        meterBar,
        vuStrip
    };
    static constexpr int numPictures = 5;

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

    static juce::Image decode(Picture picture);
    // The pixels the picture decodes to, read from its header without
    // decoding it.
    static juce::int64 pixelCount(Picture picture);
};

#pragma once
#include <juce_graphics/juce_graphics.h>

// How an instrument colour shows where it is painted over an opaque base (the
// player's and the loading overlay's black, a popup menu's background). The
// colour need not be opaque (alpha 0 is the stored record's default), and one
// that is not lets the base through: text drawn on it must stand out from the
// blend as it is painted, not from the colour's own red, green and blue.
class ShownColour
{
public:
    // The colour painted over the base; the base counts as opaque, since
    // whatever lies under it never shows. An opaque colour comes back as it
    // is.
    static juce::Colour over(juce::Colour base, juce::Colour colour);
};

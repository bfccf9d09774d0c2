/*
 * Blends the colour by its alpha over the base made fully opaque.
 */
#include "ShownColour.h"

juce::Colour ShownColour::over(juce::Colour base, juce::Colour colour)
{
    return base.withAlpha(static_cast<juce::uint8>(0xFF)).overlaidWith(colour);
}

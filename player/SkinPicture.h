#pragma once
#include <cstddef>
#include <juce_graphics/juce_graphics.h>

// Pictures that come from outside (a skin's picture elements, an instrument's
// background): the dotted base-64 text of a skin picture, the size a picture
// file declares, and a decode that refuses what would exhaust memory.
class SkinPicture
{
public:
    static constexpr int maxSide = 16384;
    static constexpr juce::int64 maxPixels = juce::int64(32) * 1024 * 1024;

    // The framework's memory-block text form: a decimal byte count, a full
    // stop, then one character per 6 bits ("." 0, A-Z 1-26, a-z 27-52, 0-9
    // 53-62, "+" 63; the bits fill the bytes from the least significant bit of
    // the first byte up; characters below "+" or above "z" are skipped, others
    // between those count as 0). The count is accepted only when it is above 0
    // and no more than the characters hold; otherwise false and no bytes.
    static bool decodeBase64(const juce::String& text, juce::MemoryBlock& bytes);

    // The width and height a PNG (IHDR), JPEG (its frame header, reached by
    // walking the markers) or GIF (the logical screen and the first image)
    // declares. False when the bytes are none of these or their header is cut
    // short or malformed.
    static bool readDeclaredSize(const void* data, size_t size, int& width, int& height);

    // Both sides 1..maxSide and no more than maxPixels pixels.
    static bool isAcceptableSize(int width, int height);

    // The decoded picture, or a null image when the bytes do not decode, are
    // no PNG, JPEG or GIF, or declare a size that is not acceptable.
    static juce::Image decode(const void* data, size_t size);
};

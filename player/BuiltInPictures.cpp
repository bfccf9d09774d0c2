/*
 * Maps each built-in picture to its embedded bytes and decodes them on request. pixelCount reads
 * only the declared width and height from the header, so a caller can weigh the cost before
 * decoding.
 */
#include "BuiltInPictures.h"

#include "BuiltInPictureData.h"
#include "SkinPicture.h"

namespace
{
struct Data
{
    const char* bytes;
    int size;
};

Data dataOf(BuiltInPictures::Picture picture)
{
    using P = BuiltInPictures::Picture;
    switch (picture)
    {
        case P::background: return { BuiltInPictureData::background_png, BuiltInPictureData::background_pngSize };
        case P::button: return { BuiltInPictureData::button_png, BuiltInPictureData::button_pngSize };
        case P::faderThumb: return { BuiltInPictureData::fader_thumb_png, BuiltInPictureData::fader_thumb_pngSize };
        case P::meterBar: return { BuiltInPictureData::meter_bar_png, BuiltInPictureData::meter_bar_pngSize };
        case P::vuStrip: return { BuiltInPictureData::vu_strip_png, BuiltInPictureData::vu_strip_pngSize };
    }
    // Reached only for a value outside the enum, and both callers treat the null bytes as "no
    // picture".
    return { nullptr, 0 };
}
} // namespace

juce::Image BuiltInPictures::decode(Picture picture)
{
    const Data data = dataOf(picture);
    if (data.bytes == nullptr)
        return {};
    // Each call yields a freshly decoded image, or an invalid one if the bytes don't decode.
    return juce::ImageFileFormat::loadFrom(data.bytes, (size_t) data.size);
}

juce::int64 BuiltInPictures::pixelCount(Picture picture)
{
    const Data data = dataOf(picture);
    int width = 0, height = 0;
    if (data.bytes == nullptr || ! SkinPicture::readDeclaredSize(data.bytes, (size_t) data.size, width, height))
        return 0;
    // The product is taken in 64 bits, so large declared sizes can't overflow int.
    return juce::int64(width) * height;
}

juce::Image BuiltInPictures::background()
{
    return decode(Picture::background);
}

juce::Image BuiltInPictures::button()
{
    return decode(Picture::button);
}

juce::Image BuiltInPictures::faderThumb()
{
    return decode(Picture::faderThumb);
}

juce::Image BuiltInPictures::meterBar()
{
    return decode(Picture::meterBar);
}

juce::Image BuiltInPictures::vuStrip()
{
    return decode(Picture::vuStrip);
}

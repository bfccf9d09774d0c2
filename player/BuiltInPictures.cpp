#include "BuiltInPictures.h"

#include "BuiltInPictureData.h"

namespace
{
juce::Image decode(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, (size_t) size);
}
} // namespace

juce::Image BuiltInPictures::background()
{
    return decode(BuiltInPictureData::background_png, BuiltInPictureData::background_pngSize);
}

juce::Image BuiltInPictures::button()
{
    return decode(BuiltInPictureData::button_png, BuiltInPictureData::button_pngSize);
}

juce::Image BuiltInPictures::faderThumb()
{
    return decode(BuiltInPictureData::fader_thumb_png, BuiltInPictureData::fader_thumb_pngSize);
}

juce::Image BuiltInPictures::meterBar()
{
    return decode(BuiltInPictureData::meter_bar_png, BuiltInPictureData::meter_bar_pngSize);
}

juce::Image BuiltInPictures::vuStrip()
{
    return decode(BuiltInPictureData::vu_strip_png, BuiltInPictureData::vu_strip_pngSize);
}

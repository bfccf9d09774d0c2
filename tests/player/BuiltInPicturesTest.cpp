/*
 * Checks the built-in pictures. Each must decode at its listed size with an alpha channel and at
 * least one fully transparent pixel, and is then saved as a screenshot. Two calls must give images
 * that do not share pixels. The meter bar must show five lit segments, green at the bottom and red
 * at the top. The VU strip's needle must move rightward from frame to frame.
 */
#include "BuiltInPictures.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One row of the table: the decoder, its expected size, and the factor the screenshot is enlarged
// by (1 saves it as decoded).
struct PictureCase
{
    const char* name;
    std::function<juce::Image()> decode;
    int width, height;
    int enlarge;
};

class BuiltInPicturesTest : public ::testing::Test
{
protected:
    // Keeps the JUCE GUI framework set up while each test makes its images.
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(BuiltInPicturesTest, EachPictureDecodesWithItsSizeAndAlpha)
{
    const PictureCase cases[] = {
        { "background", &BuiltInPictures::background, 593, 242, 1 },
        { "button", &BuiltInPictures::button, 34, 17, 10 },
        { "fader_thumb", &BuiltInPictures::faderThumb, 31, 34, 8 },
        { "meter_bar", &BuiltInPictures::meterBar, 2, 14, 20 },
        { "vu_strip", &BuiltInPictures::vuStrip, 100, 6000, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::Image image = c.decode();
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
        EXPECT_TRUE(image.hasAlphaChannel());
        // every picture has transparent pixels somewhere (rounded corners,
        // the gaps of the meter bar)
        bool anyTransparent = false;
        for (int y = 0; y < image.getHeight() && !anyTransparent; ++y)
            for (int x = 0; x < image.getWidth() && !anyTransparent; ++x)
                anyTransparent = image.getPixelAt(x, y).getAlpha() == 0;
        EXPECT_TRUE(anyTransparent);
        // Small pictures are scaled before saving, so the 2 by 14 meter bar is saved at 40 by 280.
        PlayerTestSupport::saveScreenshot(c.enlarge > 1 ? PlayerTestSupport::enlarged(image, c.enlarge) : image,
                                          std::string("builtin_") + c.name);
    }
}

TEST_F(BuiltInPicturesTest, EveryCallDecodesAnIndependentImage)
{
    // First is written to at (15, 17); if the two calls shared pixel data, second would change
    // too.
    juce::Image first = BuiltInPictures::faderThumb();
    const juce::Image second = BuiltInPictures::faderThumb();
    const juce::Colour before = second.getPixelAt(15, 17);
    first.setPixelAt(15, 17, juce::Colour(0x12345678));
    EXPECT_EQ(second.getPixelAt(15, 17), before);
    EXPECT_NE(first.getPixelAt(15, 17), before);
}

TEST_F(BuiltInPicturesTest, MeterBarHasFiveLitSegmentsWithClearGaps)
{
    const juce::Image bar = BuiltInPictures::meterBar();
    int segments = 0;
    bool inSegment = false;
    for (int y = 0; y < bar.getHeight(); ++y)
    {
        // A row is lit only when both of the bar's columns are fully opaque. A segment is counted
        // at each change from unlit to lit, so lit rows 1-2, a clear row 3 and lit rows 4-5 count
        // as two.
        const bool lit = bar.getPixelAt(0, y).getAlpha() == 255 && bar.getPixelAt(1, y).getAlpha() == 255;
        if (lit && !inSegment)
            ++segments;
        inSegment = lit;
    }
    EXPECT_EQ(segments, 5);
    // the bottom segment is green, the top one red
    EXPECT_GT(bar.getPixelAt(0, 13).getGreen(), bar.getPixelAt(0, 13).getRed());
    EXPECT_GT(bar.getPixelAt(0, 1).getRed(), bar.getPixelAt(0, 1).getGreen());
}

TEST_F(BuiltInPicturesTest, VuNeedleMovesFromLeftToRightOverTheFrames)
{
    // Frames are stacked down the strip at 100 rows each, 60 in its 6000 rows, so frame 29's row
    // 45 is y = 2945.
    const juce::Image strip = BuiltInPictures::vuStrip();
    // The needle is the darkest thing on the cream dial: find the x of the
    // darkest pixel on the row y = 45 of a frame, above the dial's lettering.
    auto needleX = [&strip](int frame)
    {
        int bestX = -1;
        // Starts above any brightness a pixel can have, so the first column always becomes best;
        // ties keep the leftmost x.
        float best = 2.0f;
        for (int x = 8; x < 92; ++x)
        {
            const float brightness = strip.getPixelAt(x, frame * 100 + 45).getBrightness();
            if (brightness < best)
            {
                best = brightness;
                bestX = x;
            }
        }
        return bestX;
    };
    const int rest = needleX(0), middle = needleX(29), full = needleX(59);
    EXPECT_LT(rest, 25);
    EXPECT_GT(middle, 45);
    EXPECT_LT(middle, 55);
    EXPECT_GT(full, 75);
    for (int frame = 1; frame < 60; ++frame)
        EXPECT_GE(needleX(frame), needleX(frame - 1)) << "frame " << frame;
}
} // namespace

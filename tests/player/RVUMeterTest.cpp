#include "BuiltInPictures.h"
#include "PlayerTestSupport.h"
#include "RVUMeter.h"
#include <gtest/gtest.h>

namespace
{
// A strip of square frames, each filled with a colour that names its index.
juce::Image numberedStrip(int width, int frames)
{
    juce::Image image(juce::Image::ARGB, width, width * frames, true);
    juce::Graphics g(image);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour(juce::Colour((juce::uint8) (i * 4), (juce::uint8) 255, (juce::uint8) (255 - i * 4)));
        g.fillRect(0, i * width, width, width);
    }
    return image;
}

int shownFrame(RVUMeter& meter)
{
    const juce::Image painted = PlayerTestSupport::paintComponent(meter);
    return painted.getPixelAt(painted.getWidth() / 2, painted.getHeight() / 2).getRed() / 4;
}

void restAt(RVUMeter& meter, float db)
{
    while (meter.getLevelDb() >= meter.getMinDb())
        meter.decayStep();
    meter.setLevelDb(db);
}

class VUMeter : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
}

TEST_F(VUMeter, SquareFramesFromTheStrip)
{
    RVUMeter meter(numberedStrip(100, 60));
    EXPECT_EQ(meter.getNumFrames(), 60);
    EXPECT_EQ(meter.getMinDb(), -20.0f);
    EXPECT_EQ(meter.getMaxDb(), 0.0f);
    EXPECT_EQ(meter.getWidth(), 100);
    EXPECT_EQ(meter.getHeight(), 100);
}

TEST_F(VUMeter, LevelPicksTheFrame)
{
    RVUMeter meter(numberedStrip(100, 60));
    struct Case { float db; int frame; };
    // Above 0 dB the needle shows the frame of the level as far below 0 dB.
    const Case cases[] = { { 0.0f, 59 }, { -10.0f, 29 }, { -20.0f, 0 }, { -35.0f, 0 }, { 6.0f, 41 }, { -6.0f, 41 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(meter.getFrameIndex(c.db), c.frame) << c.db;
        restAt(meter, c.db);
        EXPECT_EQ(shownFrame(meter), c.frame) << c.db;
    }
}

TEST_F(VUMeter, FrameCountFromTheSkin)
{
    RVUMeter meter(numberedStrip(100, 60));
    meter.setTopLeftPosition(12, 34);

    for (int ignored : { 1, 0, -3, 6001 })
    {
        meter.setNumFrames(ignored);
        EXPECT_EQ(meter.getNumFrames(), 60) << ignored;
        EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(12, 34, 100, 100)) << ignored;
    }

    meter.setNumFrames(30);
    EXPECT_EQ(meter.getNumFrames(), 30);
    EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(12, 34, 100, 200));
    restAt(meter, 0.0f);
    const juce::Image painted = PlayerTestSupport::paintComponent(meter);
    // The last 200-pixel frame: the strip's frames 58 and 59.
    EXPECT_EQ(painted.getPixelAt(50, 50).getRed() / 4, 58);
    EXPECT_EQ(painted.getPixelAt(50, 150).getRed() / 4, 59);

    // As many frames as the strip has rows: one-pixel frames.
    meter.setNumFrames(6000);
    EXPECT_EQ(meter.getHeight(), 1);
    EXPECT_EQ(meter.getFrameIndex(0.0f), 5999);
}

// Pictures that do not hold a square frame still give one frame and a meter
// that paints without dividing by zero.
TEST_F(VUMeter, OddPicturesGiveOneFrame)
{
    const juce::Image wide(juce::Image::ARGB, 100, 40, true);
    const juce::Image small(juce::Image::ARGB, 3, 2, true);
    for (const juce::Image& picture : { wide, juce::Image(), small })
    {
        RVUMeter meter(picture);
        EXPECT_EQ(meter.getNumFrames(), 1);
        EXPECT_EQ(meter.getWidth(), picture.getWidth());
        EXPECT_EQ(meter.getHeight(), picture.getWidth());
        for (float db : { 0.0f, -10.0f, -40.0f, 6.0f })
            EXPECT_EQ(meter.getFrameIndex(db), 0);
        meter.setNumFrames(2);
        PlayerTestSupport::paintComponent(meter);
    }

    // A range without span: the last frame at exactly 0 dB, else the first.
    RVUMeter meter(numberedStrip(10, 6));
    meter.setMinDb(0.0f);
    EXPECT_EQ(meter.getFrameIndex(0.0f), 5);
    EXPECT_EQ(meter.getFrameIndex(-3.0f), 0);
    EXPECT_EQ(meter.getFrameIndex(3.0f), 0);
}

// The built-in strip, which a skin's VU meter without a picture of its own
// shows: 60 frames of 100 by 100, each level painting its own frame unscaled.
TEST_F(VUMeter, BuiltInStripShowsItsFrames)
{
    const juce::Image strip = BuiltInPictures::vuStrip();
    ASSERT_EQ(strip.getBounds(), juce::Rectangle<int>(0, 0, 100, 6000));
    RVUMeter meter(strip);
    ASSERT_EQ(meter.getNumFrames(), 60);

    struct Case { float db; int frame; };
    const Case cases[] = { { -20.0f, 0 }, { -10.0f, 29 }, { 6.0f, 41 }, { 0.0f, 59 } };
    juce::Image row(juce::Image::ARGB, 4 * 110, 100, true);
    juce::Graphics g(row);
    g.fillAll(juce::Colour(0xFF30343Au));
    int slot = 0;
    for (const auto& c : cases)
    {
        restAt(meter, c.db);
        const juce::Image painted = PlayerTestSupport::paintComponent(meter);
        ASSERT_EQ(painted.getBounds(), juce::Rectangle<int>(0, 0, 100, 100));
        int differing = 0;
        for (int y = 0; y < 100; y += 3)
            for (int x = 0; x < 100; x += 3)
                differing += painted.getPixelAt(x, y) != strip.getPixelAt(x, c.frame * 100 + y);
        EXPECT_EQ(differing, 0) << c.db;
        g.drawImageAt(painted, 110 * slot++, 0);
    }
    PlayerTestSupport::saveScreenshot(row, "vu-meter-built-in-minus20-minus10-plus6-0dB");
}

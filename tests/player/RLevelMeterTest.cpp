/*
 * Tests RLevelMeter, which shows a picture in proportion to a decibel level. As a bar it lights
 * the picture's bottom rows, or its left columns for a picture wider than tall, and in opacity
 * mode it draws the whole picture at a matching alpha. Levels are set in dB or fed as linear peaks
 * that only raise the level, and the driver's ticks make the level decay. The tests cover the
 * mapping from dB to lit rows and opacity, the rules for minimum and maximum, invalid inputs and
 * what gets painted, and save some pictures as screenshots.
 */
#include "BuiltInPictures.h"
#include "PaintProbe.h"
#include "PlayerTestSupport.h"
#include "RLevelMeter.h"
#include "RLevelMeterDriver.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
// An opaque picture whose every row has its own colour.
juce::Image stripedPicture(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour((juce::uint8) (40 + y * 10), (juce::uint8) (200 - y * 10),
                                                (juce::uint8) (x * 60), (juce::uint8) 255));
    return image;
}

// Drops the level through the decay to `db`, or as far as the decay goes.
void decayTo(RLevelMeter& meter, float db)
{
    // Steps down until at or below db; the equality check ends the loop once the decay rests,
    // which with the default -30 dB minimum is at -31 dB.
    while (meter.getLevelDb() > db)
    {
        const float before = meter.getLevelDb();
        meter.decayStep();
        if (meter.getLevelDb() == before)
            break;
    }
}

class LevelMeter : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
}

TEST_F(LevelMeter, NewMeterShowsFullScaleAndTakesItsPictureSize)
{
    RLevelMeter meter(stripedPicture(2, 14));
    // Setting the picture again after the move keeps the top-left corner while the size follows
    // the 2 by 14 picture.
    meter.setTopLeftPosition(30, 40);
    meter.setImage(stripedPicture(2, 14));

    EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(30, 40, 2, 14));
    EXPECT_EQ(meter.getLevelDb(), 0.0f);
    EXPECT_EQ(meter.getMinDb(), -30.0f);
    EXPECT_EQ(meter.getMaxDb(), 0.0f);
    EXPECT_FALSE(meter.getAlphaMode());
    EXPECT_FALSE(meter.isOpaque());
    EXPECT_EQ(PaintProbe::countRowsWithInk(PlayerTestSupport::paintComponent(meter)), 14);
}

TEST_F(LevelMeter, VerticalBarLightsTheBottomRowsOfTheLevel)
{
    const juce::Image picture = stripedPicture(2, 14);
    struct Case { float db; int rows; };
    // Over the default range of -30 to 0 dB, -15 dB is half of 14 rows, so 7. At -29 dB the bar is
    // 14/30, about 0.47 of a row, truncated to 0. Anything above 0 dB is full.
    const Case cases[] = { { 6.0f, 14 }, { 0.0f, 14 }, { -15.0f, 7 }, { -29.0f, 0 }, { -30.0f, 0 }, { -45.0f, 0 } };
    for (const auto& c : cases)
    {
        RLevelMeter meter(picture);
        // Starts from the rested level instead of the new meter's 0 dB before setting the level
        // under test.
        decayTo(meter, -100.0f);
        meter.setLevelDb(c.db);
        EXPECT_EQ(meter.getLitHeight(c.db), c.rows) << c.db;

        const juce::Image painted = PlayerTestSupport::paintComponent(meter);
        ASSERT_EQ(painted.getHeight(), 14);
        EXPECT_EQ(PaintProbe::countRowsWithInk(painted), c.rows) << c.db;
        // The lit rows are the picture's own bottom rows, unscaled.
        for (int y = 14 - c.rows; y < 14; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(painted.getPixelAt(x, y), picture.getPixelAt(x, y)) << c.db << " " << y;
    }
}

// The built-in bar, which a skin's level meter without a picture of its own
// shows: its bottom rows, unscaled, in proportion to the level.
TEST_F(LevelMeter, BuiltInBarLightsItsBottomRows)
{
    const juce::Image picture = BuiltInPictures::meterBar();
    // The expected rows below assume the built-in bar is 2 by 14.
    ASSERT_EQ(picture.getBounds(), juce::Rectangle<int>(0, 0, 2, 14));

    struct Case { float db; int rows; };
    // -6 dB is 24/30 of 14 = 11.2 rows, truncated to 11.
    const Case cases[] = { { -30.0f, 0 }, { -15.0f, 7 }, { -6.0f, 11 }, { 6.0f, 14 } };
    juce::Image row(juce::Image::ARGB, 4 * 6, 14, true);
    juce::Graphics g(row);
    g.fillAll(juce::Colour(0xFF30343Au));
    int slot = 0;
    for (const auto& c : cases)
    {
        RLevelMeter meter(picture);
        decayTo(meter, -100.0f);
        meter.setLevelDb(c.db);
        const juce::Image painted = PlayerTestSupport::paintComponent(meter);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(painted.getPixelAt(x, y),
                          y >= 14 - c.rows ? picture.getPixelAt(x, y) : juce::Colour())
                    << c.db << " " << x << "," << y;
        // Meters sit 6 pixels apart, each 2 in from its slot's left edge, on a dark backdrop.
        g.drawImageAt(painted, 6 * slot++ + 2, 0);
    }
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(row, 12), "level-meter-built-in-minus30-minus15-minus6-plus6dB");
}

TEST_F(LevelMeter, HorizontalBarGrowsFromTheLeft)
{
    const juce::Image picture = stripedPicture(14, 2);
    RLevelMeter meter(picture);
    // Decaying from 0 dB lands exactly on -15 after 15 ticks.
    decayTo(meter, -15.0f);
    ASSERT_EQ(meter.getLevelDb(), -15.0f);

    EXPECT_EQ(meter.getLitWidth(-15.0f), 7);
    const juce::Image painted = PlayerTestSupport::paintComponent(meter);
    for (int x = 0; x < 14; ++x)
        EXPECT_EQ(painted.getPixelAt(x, 1).getAlpha(), x < 7 ? 255 : 0) << x;
    // The black backdrop makes the unlit, transparent part visible in the saved picture.
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(PaintProbe::onBackdrop(painted, juce::Colours::black), 16),
                     "level-meter-horizontal-minus-15dB");
}

TEST_F(LevelMeter, OpacityModeFadesTheWholePicture)
{
    RLevelMeter meter(stripedPicture(2, 14));
    meter.setAlphaMode(true);
    struct Case { float db; float opacity; };
    // Opacity follows the share of the range: -15 dB is 0.5, and the minimum or anything below it
    // is invisible.
    const Case cases[] = { { -15.0f, 0.5f }, { -30.0f, 0.0f }, { -40.0f, 0.0f }, { 6.0f, 0.8f }, { 0.0f, 1.0f } };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(meter.getOpacity(c.db), c.opacity, 1e-6f) << c.db;
        RLevelMeter probe(stripedPicture(2, 14));
        probe.setAlphaMode(true);
        decayTo(probe, -100.0f);
        probe.setLevelDb(c.db);
        const juce::Image painted = PlayerTestSupport::paintComponent(probe);
        // Every row is drawn, at the level's opacity.
        for (int y = 0; y < 14; y += 13)
            EXPECT_NEAR(painted.getPixelAt(1, y).getAlpha(), 255.0f * c.opacity, 1.5f) << c.db;
    }
}

TEST_F(LevelMeter, FedPeaksOnlyRaiseTheLevel)
{
    RLevelMeter meter(stripedPicture(2, 14));
    decayTo(meter, -3.0f);
    ASSERT_EQ(meter.getLevelDb(), -3.0f);

    meter.setLevel(0.5f); // -6.02 dB
    EXPECT_EQ(meter.getLevelDb(), -3.0f);
    meter.setLevel(0.0f);
    EXPECT_EQ(meter.getLevelDb(), -3.0f);
    // Zero, a negative amplitude and any non-finite input to either setter leave the level as it
    // was.
    meter.setLevel(-1.0f);
    EXPECT_EQ(meter.getLevelDb(), -3.0f);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        meter.setLevel(bad);
        meter.setLevelDb(bad);
        EXPECT_EQ(meter.getLevelDb(), -3.0f);
    }
    meter.setLevel(1.0f);
    EXPECT_EQ(meter.getLevelDb(), 0.0f);
    meter.setLevel(2.0f);
    // 20 * log10(2) is about 6.02, so a level above the maximum is kept, not clamped.
    EXPECT_NEAR(meter.getLevelDb(), 6.0206f, 1e-3f);

    // Silence is -100 dB, never minus infinity: a meter far down stays finite.
    RLevelMeter quiet(stripedPicture(2, 14));
    quiet.setMinDb(-200.0f);
    decayTo(quiet, -150.0f);
    // From -150 dB, silence raises the level to the -100 dB floor; 1e-9 would be -180 dB and also
    // lands on -100.
    quiet.setLevel(0.0f);
    EXPECT_EQ(quiet.getLevelDb(), -100.0f);
    quiet.setLevel(1.0e-9f);
    EXPECT_EQ(quiet.getLevelDb(), -100.0f);
}

TEST_F(LevelMeter, DecayFallsOneDecibelPerTickAndRestsBelowTheMinimum)
{
    RLevelMeter meter(stripedPicture(2, 14));
    auto* driver = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE(driver, nullptr);

    for (int tick = 1; tick <= 31; ++tick)
    {
        // Ticks come from calling the callback directly, with no message loop running.
        driver->timerCallback();
        EXPECT_EQ(meter.getLevelDb(), (float) -tick);
    }
    driver->timerCallback();
    driver->timerCallback();
    // The decay rests at -31 dB, one below the -30 minimum, where no row is lit.
    EXPECT_EQ(meter.getLevelDb(), -31.0f);
    EXPECT_EQ(PaintProbe::countRowsWithInk(PlayerTestSupport::paintComponent(meter)), 0);
}

TEST_F(LevelMeter, MaximumMustLieAboveTheMinimum)
{
    RLevelMeter meter(stripedPicture(2, 14));

    // The skin sets the minimum first, then the maximum.
    meter.setMinDb(-10.0f);
    // A maximum below or equal to the minimum, or a NaN, is refused and the old 0 dB stays.
    meter.setMaxDb(-20.0f);
    EXPECT_EQ(meter.getMinDb(), -10.0f);
    EXPECT_EQ(meter.getMaxDb(), 0.0f);
    meter.setMaxDb(-10.0f);
    EXPECT_EQ(meter.getMaxDb(), 0.0f);
    meter.setMaxDb(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(meter.getMaxDb(), 0.0f);

    meter.setMinDb(-40.0f);
    meter.setMaxDb(-6.0f);
    EXPECT_EQ(meter.getMinDb(), -40.0f);
    EXPECT_EQ(meter.getMaxDb(), -6.0f);
    // -23 dB is half of that range; -6 dB and above all of it.
    EXPECT_EQ(meter.getLitHeight(-23.0f), 7);
    EXPECT_EQ(meter.getLitHeight(-6.0f), 14);
    EXPECT_EQ(meter.getLitHeight(-40.0f), 0);
}

// The skin can leave the range empty or upside down (a minimum of 0 dB or
// more with the maximum at 0): no division by zero, and what is drawn stays
// within the picture and within full opacity.
TEST_F(LevelMeter, EmptyOrInvertedRangesStayWithinBounds)
{
    // -0.0f compares equal to 0 but carries a sign bit, so it is tried on its own.
    const float minima[] = { 0.0f, 6.0f, -0.0f, 30.0f };
    const float levels[] = { -100.0f, -31.0f, -1.0f, 0.0f, 0.5f, 6.0f, 40.0f };
    for (float minimum : minima)
        for (bool alpha : { false, true })
            for (float db : levels)
            {
                RLevelMeter meter(stripedPicture(2, 14));
                meter.setAlphaMode(alpha);
                meter.setMinDb(minimum);
                const float p = meter.getBarProportion(db);
                const float opacity = meter.getOpacity(db);
                EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << minimum << " " << db << " " << p;
                EXPECT_TRUE(opacity >= 0.0f && opacity <= 1.0f) << minimum << " " << db << " " << opacity;
                const int lit = meter.getLitHeight(db);
                EXPECT_TRUE(lit >= 0 && lit <= 14);
                decayTo(meter, -100.0f);
                meter.setLevelDb(db);
                EXPECT_LE(PaintProbe::countRowsWithInk(PlayerTestSupport::paintComponent(meter)), 14);
            }

    // An empty range is full at or above its floor and dark below it.
    RLevelMeter meter(stripedPicture(2, 14));
    meter.setMinDb(0.0f);
    // With minimum and maximum both at 0, 0 dB counts as full and anything lower as dark.
    EXPECT_EQ(meter.getLitHeight(0.0f), 14);
    EXPECT_EQ(meter.getLitHeight(-1.0f), 0);
}

TEST_F(LevelMeter, PictureWithoutPixelsDrawsNothing)
{
    // An empty image makes a meter of 0 by 0.
    RLevelMeter meter { juce::Image() };
    EXPECT_EQ(meter.getWidth(), 0);
    EXPECT_EQ(meter.getHeight(), 0);
    EXPECT_EQ(meter.getLitHeight(-15.0f), 0);
    meter.setSize(10, 10);
    // Even once given a size, a meter whose picture has no pixels paints nothing.
    EXPECT_EQ(PaintProbe::countRowsWithInk(PlayerTestSupport::paintComponent(meter)), 0);
}

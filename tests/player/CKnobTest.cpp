/*
 * Exercises CKnob, a slider that shows one frame of a strip picture chosen by its value. Helpers
 * paint strips in memory. colourStrip gives each frame a flat colour of its own, so one painted
 * pixel tells which frame is showing. drawnKnobStrip draws a knob that looks real, for a saved
 * screenshot. The tests set a picture with setImage, sometimes a frame count with setNumFrames,
 * then a value. They compare getFrameIndex with the pixels that PlayerTestSupport::paintComponent
 * renders, and the fixture keeps the JUCE GUI runtime alive throughout.
 */
#include "CKnob.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A strip of n frames of size w x h, each filled with its own colour.
juce::Colour frameColour(int i)
{
    // The red channel rises by 7 per frame, so frames 0 to 29 get distinct colours that stay
    // within a byte (red reaches 223 at i = 29); the alpha is fully opaque so painted pixels
    // compare exactly.
    return juce::Colour((juce::uint8) (20 + 7 * i), (juce::uint8) (200 - 5 * i), (juce::uint8) (i * 3), (juce::uint8) 255);
}

juce::Image colourStrip(int frames, int w, int h, bool vertical)
{
    // A vertical strip stacks the frames downwards (w x h*frames), a horizontal one lays them side
    // by side (w*frames x h); the image starts cleared to transparent.
    juce::Image strip(juce::Image::ARGB, vertical ? w : w * frames, vertical ? h * frames : h, true);
    juce::Graphics g(strip);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour(frameColour(i));
        // Frame i occupies the i-th cell along the strip's long side, which is where the knob is
        // expected to read it from.
        g.fillRect(vertical ? 0 : i * w, vertical ? i * h : 0, w, h);
    }
    return strip;
}

// A knob strip that looks like one: a dark cap with a pointer and a lit arc
// growing with the frame.
juce::Image drawnKnobStrip(int frames, int size)
{
    juce::Image strip(juce::Image::ARGB, size, size * frames, true);
    juce::Graphics g(strip);
    const float pi = juce::MathConstants<float>::pi;
    for (int i = 0; i < frames; ++i)
    {
        const float c = (float) size / 2.0f, top = (float) (i * size);
        // The pointer angle runs from 1.2 pi at frame 0 to 2.8 pi at the last frame, so the strip
        // needs at least two frames for the step to be finite.
        const float a = pi * 1.2f + pi * 1.6f * (float) i / (float) (frames - 1);
        juce::Path arc;
        // The lit arc starts at the fixed 1.2 pi and ends at the frame's angle, so it grows with
        // the frame index.
        arc.addCentredArc(c, top + c, c - 3.0f, c - 3.0f, 0.0f, pi * 1.2f, a, true);
        g.setColour(juce::Colour(0xffe8902e));
        g.strokePath(arc, juce::PathStrokeType(2.5f));
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5a5e66), c, top + 6.0f, juce::Colour(0xff1b1c20), c,
                                               top + (float) size - 6.0f, false));
        g.fillEllipse(7.0f, top + 7.0f, (float) size - 14.0f, (float) size - 14.0f);
        g.setColour(juce::Colours::white);
        // The pointer runs along angle a from 4 pixels off the centre to 8 pixels inside the rim,
        // measured clockwise from straight up (sin for x, minus cos for y).
        g.drawLine(c + std::sin(a) * 4.0f, top + c - std::cos(a) * 4.0f, c + std::sin(a) * (c - 8.0f),
                   top + c - std::cos(a) * (c - 8.0f), 2.0f);
    }
    return strip;
}

class CKnobTest : public ::testing::Test
{
protected:
    // Held for each test's lifetime so images, graphics contexts and components can be created
    // without a running application.
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(CKnobTest, StripShapeGivesFramesAndKnobSize)
{
    struct Case
    {
        int w, h;
        int frames, frameW, frameH;
        bool vertical;
    };
    // Each case gives the strip size and the frames, frame size and orientation the knob must
    // derive. The long side is split into square frames of the short side: 1210 / 40 gives 30
    // frames with 10 rows left over, and 30 x 20 horizontal gives one 20 x 20 frame.
    const Case cases[] = {
        { 40, 1200, 30, 40, 40, true },
        { 1200, 40, 30, 40, 40, false },
        { 50, 50, 1, 50, 50, true },
        { 40, 1210, 30, 40, 40, true },   // a remainder is dropped
        { 30, 20, 1, 20, 20, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        CKnob knob;
        // Bounds are set before the picture so the check below shows that setImage resizes the
        // knob to one frame while keeping its top-left corner.
        knob.setBounds(11, 23, 64, 64);
        knob.setImage(juce::Image(juce::Image::ARGB, c.w, c.h, true));
        EXPECT_EQ(knob.getNumFrames(), c.frames);
        EXPECT_EQ(knob.getFrameWidth(), c.frameW);
        EXPECT_EQ(knob.getFrameHeight(), c.frameH);
        EXPECT_EQ(knob.isVerticalStrip(), c.vertical);
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(11, 23, c.frameW, c.frameH));
    }
}

TEST_F(CKnobTest, FrameCountAttributeSplitsTheStripAndIgnoresBelowOne)
{
    CKnob knob;
    knob.setTopLeftPosition(5, 6);
    knob.setImage(juce::Image(juce::Image::ARGB, 40, 1200, true));
    // Counts of 0 and below are ignored, so the knob keeps the 30 square frames it derived from
    // the 40 x 1200 strip.
    knob.setNumFrames(0);
    knob.setNumFrames(-2);
    EXPECT_EQ(knob.getNumFrames(), 30);
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(5, 6, 40, 40));
    // An explicit count overrides the square split: 1200 rows / 4 frames gives frames 300 high,
    // and the bounds follow.
    knob.setNumFrames(4);
    EXPECT_EQ(knob.getNumFrames(), 4);
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(5, 6, 40, 300));

    CKnob wide;
    wide.setImage(juce::Image(juce::Image::ARGB, 1200, 40, true));
    wide.setNumFrames(8);
    // For a horizontal strip the count divides the width instead: 1200 / 8 = 150.
    EXPECT_EQ(wide.getBounds().getWidth(), 150);
    EXPECT_EQ(wide.getBounds().getHeight(), 40);
}

TEST_F(CKnobTest, ValueChoosesTheFrameShown)
{
    struct Case
    {
        double value;
        int frame;
    };
    // Value and expected frame pairs for a 30-frame strip, run for both orientations; the ends map
    // to the first and the last frame.
    const Case cases[] = { { 0.0, 0 }, { 0.05, 0 }, { 0.0667, 1 }, { 0.5, 14 }, { 0.999, 28 }, { 1.0, 29 } };
    for (bool vertical : { true, false })
    {
        CKnob knob;
        knob.setImage(colourStrip(30, 40, 40, vertical));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical " : "horizontal ") << c.value);
            // No notification is sent, so only the knob's own state changes before it is painted.
            knob.setValue(c.value, juce::dontSendNotification);
            EXPECT_EQ(knob.getFrameIndex(), c.frame);
            const juce::Image shot = PlayerTestSupport::paintComponent(knob);
            // Both opposite corners of the 40 x 40 knob must show that frame's flat colour, so the
            // whole frame cell is drawn and not a neighbour's edge.
            EXPECT_EQ(shot.getPixelAt(0, 0), frameColour(c.frame));
            EXPECT_EQ(shot.getPixelAt(39, 39), frameColour(c.frame));
        }
    }
}

TEST_F(CKnobTest, SkewAppliesBeforeTheFrameChoice)
{
    CKnob knob;
    knob.setImage(colourStrip(30, 40, 40, true));
    // With a skew of 0.2 the value 1/32 maps to proportion (1/32)^0.2 = 0.5, as the next check
    // asserts, so the frame must be the one 0.5 picks unskewed (14) rather than the one the raw
    // value would pick.
    knob.setSkewFactor(0.2, false);
    knob.setValue(1.0 / 32.0, juce::dontSendNotification); // half a turn
    EXPECT_NEAR(knob.valueToProportionOfLength(knob.getValue()), 0.5, 1e-12);
    EXPECT_EQ(knob.getFrameIndex(), 14);
    EXPECT_EQ(PlayerTestSupport::paintComponent(knob).getPixelAt(20, 20), frameColour(14));
}

// Without usable frames the knob fills itself with light grey and never
// divides by a frame size or count of 0.
TEST_F(CKnobTest, NoPictureOrEmptyFramesPaintThePlainKnob)
{
    const juce::Colour grey(0xffd3d3d3);
    {
        CKnob knob; // never given a picture
        knob.setBounds(0, 0, 30, 30);
        knob.setNumFrames(5);
        // A frame index of -1 means no frame is usable; setting a count on a knob without a
        // picture must not produce one.
        EXPECT_EQ(knob.getFrameIndex(), -1);
        EXPECT_EQ(PlayerTestSupport::paintComponent(knob).getPixelAt(29, 29), grey);
    }
    {
        CKnob knob; // the skin named a picture that does not exist
        knob.setBounds(3, 4, 30, 30);
        knob.setImage(juce::Image());
        EXPECT_EQ(knob.getNumFrames(), 0);
        // An invalid image gives zero frames and leaves the bounds that were set before it
        // untouched.
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(3, 4, 30, 30));
        knob.setValue(1.0);
        EXPECT_EQ(PlayerTestSupport::paintComponent(knob).getPixelAt(15, 15), grey);
    }
    {
        CKnob knob; // more frames than rows: frames of height 0
        knob.setImage(colourStrip(30, 40, 40, true));
        // Splitting 1200 rows into 5000 frames gives frames 0 rows high, which the knob treats as
        // unusable instead of dividing by that size.
        knob.setNumFrames(5000);
        EXPECT_EQ(knob.getFrameIndex(), -1);
        // The bounds keep the 40 x 40 of the previous square split, because an unusable count does
        // not resize the knob.
        EXPECT_EQ(knob.getBounds().getHeight(), 40);
        knob.setValue(0.7);
        EXPECT_EQ(PlayerTestSupport::paintComponent(knob).getPixelAt(20, 20), grey);
    }
}

// A proportion that a derived slider or an odd skew puts outside 0..1 still
// picks a frame of the strip.
TEST_F(CKnobTest, ProportionOutsideTheTravelIsClamped)
{
    // Overriding valueToProportionOfLength lets the test feed any proportion, including non-finite
    // ones, straight into the frame choice.
    struct OddKnob : CKnob
    {
        double proportion = 0.0;
        double valueToProportionOfLength(double) override { return proportion; }
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double proportion;
        int frame;
    } cases[] = { { -0.5, 0 }, { 1.7, 29 }, { nan, 0 }, { inf, 29 }, { -inf, 0 } };
    OddKnob knob;
    knob.setImage(colourStrip(30, 40, 40, true));
    for (const auto& c : cases)
    {
        knob.proportion = c.proportion;
        EXPECT_EQ(knob.getFrameIndex(), c.frame) << c.proportion;
        EXPECT_EQ(PlayerTestSupport::paintComponent(knob).getPixelAt(20, 20), frameColour(c.frame)) << c.proportion;
    }
}

TEST_F(CKnobTest, ScreenshotOfKnobsAcrossTheirTravel)
{
    const double values[] = { 0.0, 0.25, 0.5, 0.75, 1.0 };
    // Five 40 x 40 knobs are placed 50 pixels apart with a 10-pixel margin: 5 * 50 + 10 = 260
    // wide, 60 high.
    juce::Image sheet(juce::Image::ARGB, 5 * 50 + 10, 60, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff303338));
    for (int i = 0; i < 5; ++i)
    {
        CKnob knob;
        knob.setImage(drawnKnobStrip(31, 40));
        knob.setValue(values[i], juce::dontSendNotification);
        // Each knob is painted on its own and copied onto the sheet, so the sheet shows the frame
        // chosen for each value from 0 to 1.
        g.drawImageAt(PlayerTestSupport::paintComponent(knob), 10 + 50 * i, 10);
    }
    // The sheet is doubled in size before saving; the test only checks that the file was written.
    const juce::File file = PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(sheet, 2), "knob_travel");
    EXPECT_TRUE(file.existsAsFile());
}
} // namespace

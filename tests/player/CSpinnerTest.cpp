/*
 * Checks the spinner's petal geometry, painting, highlight stepping and timer on a 50 by 50
 * component. Each test builds a CSpinner and reads its geometry back through the petal accessors.
 * Where pixels are checked, the test first paints it through PlayerTestSupport. centreOfPetal
 * finds where a petal lands on screen by mapping the centre of the shared petal path's bounds
 * through that index's rotation. The stepping test calls timerCallback directly, so no real timer
 * has to run.
 */
#include "CSpinner.h"
#include "PaintProbe.h"
#include "PlayerTestSupport.h"
#include <gtest/gtest.h>

namespace
{
class Spinner : public ::testing::Test
{
protected:
    // Held for each test's lifetime so components can be built and painted.
    juce::ScopedJuceInitialiser_GUI juce;
};

juce::Point<float> centreOfPetal(const CSpinner& spinner, int index)
{
    // Every petal shares this one path and only the transform differs, so the rotated box centre
    // is that petal's centre on screen.
    const auto box = spinner.getPetalPath().getBounds();
    return box.getCentre().transformedBy(spinner.getPetalTransform(index));
}
}

TEST_F(Spinner, PetalGeometryOfA50By50Spinner)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    PlayerTestSupport::paintComponent(spinner);

    // At 50 by 50 the petal X is 25 minus half the width (25 − 2.273 = 22.727), and Y plus the
    // height reaches the bottom edge (36.842 + 13.158 = 50).
    EXPECT_NEAR(spinner.getPetalWidth(), 4.545f, 1e-3f);
    EXPECT_NEAR(spinner.getPetalHeight(), 13.158f, 1e-3f);
    EXPECT_NEAR(spinner.getPetalX(), 22.727f, 1e-3f);
    EXPECT_NEAR(spinner.getPetalY(), 36.842f, 1e-3f);

    // Every rotation turns about the ring's centre (25, 24.880).
    const juce::Point<float> pivot(25.0f, 24.880f);
    for (int i = 0; i < spinner.getNumAngles(); ++i)
    {
        const auto moved = pivot.transformedBy(spinner.getPetalTransform(i));
        EXPECT_NEAR(moved.x, pivot.x, 1e-3f);
        EXPECT_NEAR(moved.y, pivot.y, 1e-3f);
    }

    // Thirteen angles in steps of about 0.0833, so index 12 sits at 12 × 0.0833 = 0.9996, next to
    // index 0.
    ASSERT_EQ(spinner.getNumAngles(), 13);
    EXPECT_EQ(spinner.getPetalAngle(0), 0.0f);
    EXPECT_NEAR(spinner.getPetalAngle(1), 0.0833f, 1e-6f);
    EXPECT_NEAR(spinner.getPetalAngle(12), 0.9996f, 1e-5f);

    // Petal 0 stands at the bottom centre; a quarter turn later (position 3)
    // it lies on the left, as a positive angle turns clockwise on screen.
    EXPECT_NEAR(centreOfPetal(spinner, 0).x, 25.0f, 1e-3f);
    EXPECT_GT(centreOfPetal(spinner, 0).y, 40.0f);
    EXPECT_LT(centreOfPetal(spinner, 3).x, 12.0f);
}

TEST_F(Spinner, DimRingOfTwelvePetals)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    const juce::Image painted = PlayerTestSupport::paintComponent(spinner);

    // Only the twelve ring positions are sampled; the pixel at the middle of the ring must stay
    // fully transparent.
    for (int i = 0; i < 12; ++i)
    {
        const auto c = centreOfPetal(spinner, i);
        const auto pixel = painted.getPixelAt(juce::roundToInt(c.x), juce::roundToInt(c.y));
        EXPECT_NEAR(pixel.getAlpha(), 0x4C, 2) << i;
        EXPECT_NEAR(pixel.getRed(), 0x55, 3) << i;
    }
    EXPECT_EQ(painted.getPixelAt(25, 25).getAlpha(), 0);

    // A highlight petal, as the animator's snapshot shows it while it fades.
    CSpinner::ProgressPetal highlight(spinner.getPetalPath(), spinner.getPetalTransform(5));
    highlight.setSize(50, 50);
    const juce::Image lit = PlayerTestSupport::paintComponent(highlight);
    const auto c = centreOfPetal(spinner, 5);
    EXPECT_NEAR(lit.getPixelAt(juce::roundToInt(c.x), juce::roundToInt(c.y)).getAlpha(), 0xCC, 2);

    // The ring goes over a light grey backdrop with the highlight on top, enlarged four times,
    // only for the saved image; nothing is asserted on it.
    juce::Image both = PaintProbe::onBackdrop(painted, juce::Colour(0xFFD3D3D3));
    {
        juce::Graphics g(both);
        g.drawImageAt(lit, 0, 0);
    }
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(both, 4), "spinner-ring-with-highlight");
}

TEST_F(Spinner, HighlightRunsOverPositionsOneToTwelve)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    EXPECT_EQ(spinner.getHighlightIndex(), 0);

    std::vector<int> seen;
    // Thirteen ticks from a fresh spinner at 0: the index runs 1 to 12, and the thirteenth tick
    // wraps to 1, never back to 0.
    for (int step = 0; step < 13; ++step)
    {
        spinner.timerCallback();
        seen.push_back(spinner.getHighlightIndex());
    }
    const std::vector<int> expected { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1 };
    EXPECT_EQ(seen, expected);

    // Adding a fading petal leaves the highlight index where the last tick put it.
    spinner.addFadingPetal();
    EXPECT_EQ(spinner.getHighlightIndex(), 1);
}

// Off screen (and on a machine without a display) a highlight disappears at
// once: no petal stays behind and the animator is never asked.
TEST_F(Spinner, PetalsOffScreenGoWithoutAFade)
{
    CSpinner spinner;
    spinner.setSize(50, 50);
    spinner.setVisible(true);
    // Visible but not on the desktop, so isShowing is false, which is the condition for removing
    // petals without a fade.
    ASSERT_FALSE(spinner.isShowing());

    for (int step = 0; step < 30; ++step)
        spinner.timerCallback();
    EXPECT_EQ(spinner.getNumChildComponents(), 0);
    EXPECT_FALSE(juce::Desktop::getInstance().getAnimator().isAnimating());
}

TEST_F(Spinner, TurnsWhileItsOwnVisibleFlagIsSet)
{
    CSpinner spinner;
    EXPECT_FALSE(spinner.isTimerRunning());
    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isTimerRunning());
    // 75 ms per step, running only while the component's own visible flag is set.
    EXPECT_EQ(spinner.getTimerInterval(), 75);
    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isTimerRunning());
}

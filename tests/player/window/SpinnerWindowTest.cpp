// The spinner on a real display (ctest runs this program under xvfb-run):
// the animator fades its highlights only where they are on a screen.
#include "CSpinner.h"
#include "MessageLoop.h"
#include "PaintProbe.h"
#include "PlayerTestSupport.h"
#include <gtest/gtest.h>
#include "WindowDisplay.h"

namespace
{
class Spinner : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(WindowDisplay::prepare()) << "no X display: run under xvfb-run"; }

    juce::ScopedJuceInitialiser_GUI juce;
    MessageLoop::Scope messages;
};

juce::Point<float> centreOfPetal(const CSpinner& spinner, int index)
{
    const auto box = spinner.getPetalPath().getBounds();
    return box.getCentre().transformedBy(spinner.getPetalTransform(index));
}
} // namespace

// On a screen each highlight fades out through the animator's snapshot, so
// a trail of highlights follows the newest one around the ring.
TEST_F(Spinner, HighlightsFadeOnAScreen)
{
    ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);

    juce::Component window;
    window.setOpaque(true);
    window.setBounds(100, 100, 50, 50);
    CSpinner spinner;
    spinner.setBounds(0, 0, 50, 50);
    window.addAndMakeVisible(spinner);
    window.addToDesktop(0);
    window.setVisible(true);
    MessageLoop::runUntil([&] { return spinner.isShowing(); }, 3000);
    ASSERT_TRUE(spinner.isShowing());
    PlayerTestSupport::paintComponent(spinner);

    for (int step = 0; step < 6; ++step)
    {
        spinner.timerCallback();
        EXPECT_TRUE(juce::Desktop::getInstance().getAnimator().isAnimating());
    }
    const juce::Image painted = PlayerTestSupport::paintComponent(spinner);
    // The newest highlight is the brightest; older ones are fainter.
    int lit = 0;
    for (int i = 1; i <= 12; ++i)
    {
        const auto c = centreOfPetal(spinner, i % 12 == 0 ? 0 : i);
        lit += painted.getPixelAt(juce::roundToInt(c.x), juce::roundToInt(c.y)).getAlpha() > 0x60;
    }
    EXPECT_GE(lit, 2);
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(PaintProbe::onBackdrop(painted, juce::Colour(0xFFD3D3D3)), 4),
                     "spinner-on-screen-trail");

    // Once the spinner stops, the fades end.
    spinner.stopTimer();
    MessageLoop::runUntil([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 2000);
    EXPECT_FALSE(juce::Desktop::getInstance().getAnimator().isAnimating());
    window.removeFromDesktop();
}

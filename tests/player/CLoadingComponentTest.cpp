#include "CLoadingComponent.h"
#include "CLookAndFeel.h"
#include "MessageLoop.h"
#include "PaintProbe.h"
#include "PlayerTestSupport.h"
#include <gtest/gtest.h>

namespace
{
class LoadingOverlay : public ::testing::Test
{
protected:
    LoadingOverlay()
    {
        overlay.setLookAndFeel(&look);
        overlay.setSize(400, 300);
    }
    ~LoadingOverlay() override { overlay.setLookAndFeel(nullptr); }

    // The bar as a person sees it now, after its own timer has looked at the
    // progress value.
    juce::Image barAfterItsTimer()
    {
        // The bar polls every 30 ms; two polls are enough to follow a jump.
        const auto start = juce::Time::getMillisecondCounter();
        MessageLoop::runUntil([&] { return juce::Time::getMillisecondCounter() - start > 120; }, 3000);
        return PlayerTestSupport::paintComponent(overlay.getProgressBar());
    }

    // How far along the bar the foreground reaches, in pixels from its left,
    // looked at above the percentage text.
    static int filledWidth(const juce::Image& bar, juce::Colour background)
    {
        int last = 0;
        for (int x = 2; x < bar.getWidth() - 2; ++x)
        {
            const auto pixel = bar.getPixelAt(x, 4);
            if (std::abs(pixel.getRed() - background.getRed()) + std::abs(pixel.getGreen() - background.getGreen())
                    + std::abs(pixel.getBlue() - background.getBlue()) > 30)
                last = x;
        }
        return last;
    }

    // Pixels in the bar's background colour left of x, above the text.
    static int gapsBefore(const juce::Image& bar, juce::Colour background, int x)
    {
        int gaps = 0;
        for (int i = 3; i < x; ++i)
            gaps += bar.getPixelAt(i, 4) == background;
        return gaps;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    CLookAndFeel look;
    CLoadingComponent overlay;
};
}

TEST_F(LoadingOverlay, LayoutOfA400By300Overlay)
{
    EXPECT_EQ(overlay.getSpinner().getBounds(), juce::Rectangle<int>(175, 87, 50, 50));
    EXPECT_EQ(overlay.getLabel().getBounds(), juce::Rectangle<int>(0, 147, 400, 50));
    EXPECT_EQ(overlay.getProgressBar().getBounds(), juce::Rectangle<int>(50, 207, 300, 25));

    // The spinner lies on top of the label and the bar.
    ASSERT_EQ(overlay.getNumChildComponents(), 3);
    EXPECT_EQ(overlay.getChildComponent(0), &overlay.getProgressBar());
    EXPECT_EQ(overlay.getChildComponent(1), &overlay.getLabel());
    EXPECT_EQ(overlay.getChildComponent(2), &overlay.getSpinner());

    // Narrower than the bar's margins: no negative sizes.
    overlay.setSize(60, 40);
    EXPECT_EQ(overlay.getProgressBar().getWidth(), 0);
}

TEST_F(LoadingOverlay, NewOverlayWaitsInLightGrey)
{
    EXPECT_FALSE(overlay.isOpaque());
    EXPECT_EQ(overlay.getLabel().getName(), "Hint");
    EXPECT_EQ(overlay.getLabel().getText(), "Please wait...");
    EXPECT_EQ(overlay.getLabel().getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(overlay.getProgress(), -1.0);

    const juce::Image painted = PlayerTestSupport::paintComponent(overlay);
    EXPECT_EQ(painted.getPixelAt(3, 3), juce::Colour(0xFFD3D3D3));
    EXPECT_EQ(painted.getPixelAt(396, 296), juce::Colour(0xFFD3D3D3));

    // Until the first fraction the bar runs the framework's indeterminate
    // stripes in the look's own bar colours: both show along its middle row,
    // and no percentage is written.
    const juce::Image bar = barAfterItsTimer();
    int nearBackground = 0, nearForeground = 0;
    for (int x = 0; x < bar.getWidth(); ++x)
    {
        const auto pixel = bar.getPixelAt(x, 3);
        nearBackground += pixel.getGreen() > 240 && pixel.getRed() < 60;
        nearForeground += pixel.getRed() > 80;
    }
    EXPECT_GT(nearBackground, 10);
    EXPECT_GT(nearForeground, 10);

    PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(overlay), "loading-overlay-new");
}

TEST_F(LoadingOverlay, HalfTheLoadFillsHalfTheBar)
{
    const juce::Colour colour(0xFF2E4A7Au);
    overlay.setBaseColour(colour);
    overlay.setProgress(0.5);
    const juce::Image bar = barAfterItsTimer();
    EXPECT_NEAR(filledWidth(bar, colour), 150, 3);

    overlay.setProgress(0.25);
    EXPECT_NEAR(filledWidth(barAfterItsTimer(), colour), 75, 3);
}

// Each load starts from the indeterminate bar, not from where the last one
// ended.
TEST_F(LoadingOverlay, NewLoadStartsWithoutTheLastFraction)
{
    const juce::Colour colour(0xFFFFFFFFu);
    overlay.setBaseColour(colour);
    overlay.setProgress(0.875);
    EXPECT_NEAR(filledWidth(barAfterItsTimer(), colour), 262, 3);

    EXPECT_EQ(gapsBefore(barAfterItsTimer(), colour, 250), 0);

    overlay.resetProgress();
    EXPECT_EQ(overlay.getProgress(), -1.0);
    // The stripes again: gaps all along the bar.
    EXPECT_GT(gapsBefore(barAfterItsTimer(), colour, 250), 50);

    overlay.setProgress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(overlay.getProgress(), -1.0);
}

TEST_F(LoadingOverlay, TextAndBarStandOutFromTheInstrumentColour)
{
    struct Case { juce::uint32 argb; const char* name; };
    const Case cases[] = { { 0xFFFFFFFFu, "white" }, { 0xFFF2E6C8u, "light" }, { 0xFF1E1E28u, "dark" },
                           { 0xFF000000u, "black" }, { 0xFF3C6E9Au, "mid-blue" }, { 0xFFB03A2Eu, "red" } };
    for (const auto& c : cases)
    {
        const juce::Colour colour(c.argb);
        overlay.setBaseColour(colour);
        overlay.setProgress(0.5);

        const juce::Colour text = overlay.getLabel().findColour(juce::Label::textColourId);
        const juce::Colour fill = overlay.getProgressBar().findColour(juce::ProgressBar::foregroundColourId);
        EXPECT_EQ(overlay.getProgressBar().findColour(juce::ProgressBar::backgroundColourId), colour);
        EXPECT_EQ(overlay.getBaseColour(), colour);
        EXPECT_GE(PaintProbe::contrastRatio(text, colour), 3.0) << c.name;
        EXPECT_GE(PaintProbe::contrastRatio(fill, colour), 1.8) << c.name;
        if (colour.getPerceivedBrightness() >= 0.5f)
            EXPECT_LT(text.getPerceivedBrightness(), colour.getPerceivedBrightness()) << c.name;
        else
            EXPECT_GT(text.getPerceivedBrightness(), colour.getPerceivedBrightness()) << c.name;

        // The painted text really is in that colour: its strongest pixel in
        // the label's band differs from the fill as much as the colour does.
        barAfterItsTimer();
        const juce::Image painted = PlayerTestSupport::paintComponent(overlay);
        double strongest = 1.0;
        for (int y = 150; y < 195; ++y)
            for (int x = 150; x < 250; ++x)
                strongest = std::max(strongest, PaintProbe::contrastRatio(painted.getPixelAt(x, y), colour));
        EXPECT_GE(strongest, 3.0) << c.name;
        EXPECT_EQ(painted.getPixelAt(3, 3), colour) << c.name;

        PlayerTestSupport::saveScreenshot(painted, std::string("loading-overlay-") + c.name);
    }
}

// An instrument colour that is not opaque (alpha 0 is the record's default)
// lies over the player's opaque base: nothing under the overlay shows
// through, and the text stands out from the colour as it is painted, not
// from its invisible red, green and blue.
TEST_F(LoadingOverlay, AColourNotOpaqueLiesOverAnOpaqueBase)
{
    struct Case { juce::uint32 argb; const char* name; };
    const Case cases[] = { { 0x00FF2020u, "transparent-red" }, { 0x00FFFFFFu, "transparent-white" },
                           { 0x80FFFFFFu, "half-white" } };
    for (const auto& c : cases)
    {
        const juce::Colour colour(c.argb);
        const juce::Colour shown = juce::Colours::black.overlaidWith(colour);
        overlay.setBaseColour(colour);
        EXPECT_EQ(overlay.getBaseColour(), colour);
        const juce::Colour text = overlay.getLabel().findColour(juce::Label::textColourId);
        EXPECT_GE(PaintProbe::contrastRatio(juce::Colours::black.overlaidWith(text), shown), 3.0) << c.name;

        // Painted over a white backdrop: the corners show the base, not it
        // (the renderer's blend may round a step off).
        barAfterItsTimer();
        const juce::Image painted = PaintProbe::onBackdrop(PlayerTestSupport::paintComponent(overlay), juce::Colours::white);
        for (const auto& corner : { juce::Point<int>(3, 3), juce::Point<int>(396, 296) })
        {
            const auto pixel = painted.getPixelAt(corner.x, corner.y);
            EXPECT_LE(std::abs(pixel.getRed() - shown.getRed()) + std::abs(pixel.getGreen() - shown.getGreen())
                          + std::abs(pixel.getBlue() - shown.getBlue()),
                      3)
                << c.name << " " << pixel.toDisplayString(false);
        }
        double strongest = 1.0;
        for (int y = 150; y < 195; ++y)
            for (int x = 150; x < 250; ++x)
                strongest = std::max(strongest, PaintProbe::contrastRatio(painted.getPixelAt(x, y), shown));
        EXPECT_GE(strongest, 3.0) << c.name;
        PlayerTestSupport::saveScreenshot(painted, std::string("loading-overlay-") + c.name);
    }
}

TEST_F(LoadingOverlay, ShownOverItsParentAgainAndAgain)
{
    juce::Component editor;
    editor.setSize(600, 250);
    juce::Component player;
    editor.addAndMakeVisible(player);

    overlay.showOver(editor);
    EXPECT_EQ(overlay.getParentComponent(), &editor);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(0, 0, 600, 250));
    EXPECT_EQ(editor.getIndexOfChildComponent(&overlay), 1);

    CSpinner& spinner = overlay.getSpinner();
    EXPECT_TRUE(spinner.isTimerRunning());
    for (int i = 0; i < 5; ++i)
        spinner.timerCallback();

    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.getParentComponent(), &editor);
    // The spinner keeps turning while the overlay is hidden.
    EXPECT_TRUE(spinner.isTimerRunning());

    editor.setSize(500, 400);
    overlay.showOver(editor);
    EXPECT_EQ(editor.getNumChildComponents(), 2);
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(0, 0, 500, 400));
    spinner.timerCallback();
    EXPECT_EQ(spinner.getHighlightIndex(), 6);

    editor.removeChildComponent(&overlay);
}

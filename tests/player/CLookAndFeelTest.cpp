#include "CLookAndFeel.h"
#include "PlayerTestSupport.h"
#include <gtest/gtest.h>

namespace
{
constexpr juce::uint32 background = 0xFFFFFFFFu;
constexpr juce::uint32 outline = 0xFF102080u;
constexpr juce::uint32 button = 0xFF3A7BD5u;
constexpr juce::uint32 arrow = 0xFF000000u;

class LookAndFeel : public ::testing::Test
{
protected:
    LookAndFeel()
    {
        parent.setSize(140, 24);
        parent.addAndMakeVisible(box);
        box.setBounds(0, 0, 140, 24);
        box.setLookAndFeel(&look);
        box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(background));
        box.setColour(juce::ComboBox::outlineColourId, juce::Colour(outline));
        box.setColour(juce::ComboBox::buttonColourId, juce::Colour(button));
        box.setColour(juce::ComboBox::arrowColourId, juce::Colour(arrow));
        box.addItem("Poly", 1);
        box.addItem("Mono", 2);
        box.setSelectedId(1, juce::dontSendNotification);
    }
    ~LookAndFeel() override { box.setLookAndFeel(nullptr); }

    // The box's own drawing, called as the framework calls it: through the
    // combo box's look-and-feel interface, with the button area of the box.
    juce::Image drawBox(bool buttonDown)
    {
        juce::Image image(juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g(image);
        juce::ComboBox::LookAndFeelMethods& methods = look;
        methods.drawComboBox(g, box.getWidth(), box.getHeight(), buttonDown,
                             buttonX, 0, box.getWidth() - buttonX, box.getHeight(), box);
        return image;
    }

    // Inside the lozenge, between its outline and the arrows.
    juce::Colour lozengeBody(const juce::Image& image) const { return image.getPixelAt(buttonX + 4, 12); }
    juce::Colour upArrow(const juce::Image& image) const { return image.getPixelAt(buttonX + 12, 9); }

    juce::ScopedJuceInitialiser_GUI juce;
    CLookAndFeel look;
    juce::Component parent;
    juce::ComboBox box;
    const int buttonX = 117; // the box's label ends there (width + 3 - height - 2)
};

bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}
}

TEST_F(LookAndFeel, ColoursAndFonts)
{
    EXPECT_EQ(look.findColour(juce::TextButton::buttonColourId), juce::Colour(0xFFFFFAFAu));
    EXPECT_EQ(look.findColour(juce::ScrollBar::thumbColourId), juce::Colour(0xFFD3D3D3u));
    EXPECT_EQ(look.findColour(juce::ProgressBar::backgroundColourId), juce::Colour(0xFF00FFFFu));
    EXPECT_EQ(look.findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFF87CEEBu));
    // Everything else is the third-generation look's.
    EXPECT_EQ(look.findColour(juce::ComboBox::buttonColourId),
              juce::LookAndFeel_V3().findColour(juce::ComboBox::buttonColourId));

    juce::PopupMenu::LookAndFeelMethods& menus = look;
    const juce::Font font = menus.getPopupMenuFont();
    EXPECT_EQ(font.getHeight(), 15.0f);
    EXPECT_EQ(font.getStyleFlags(), juce::Font::plain);
    EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // A text button left in its default colour is snow white.
    juce::TextButton text("OK");
    text.setLookAndFeel(&look);
    EXPECT_EQ(text.findColour(juce::TextButton::buttonColourId), juce::Colour(0xFFFFFAFAu));
    text.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeel, MenuBarIsLightGrey)
{
    juce::MenuBarComponent bar;
    juce::Image image(juce::Image::ARGB, 80, 20, true);
    juce::Graphics g(image);
    static_cast<juce::PopupMenu::LookAndFeelMethods&>(look).drawMenuBarBackground(g, 80, 20, true, bar);
    for (auto p : { juce::Point<int>(0, 0), juce::Point<int>(79, 19), juce::Point<int>(40, 10) })
        EXPECT_EQ(image.getPixelAt(p.x, p.y), juce::Colour(0xFFD3D3D3u));
}

TEST_F(LookAndFeel, ComboBoxEnabled)
{
    const juce::Image image = drawBox(false);
    // A 1-pixel outline around the background.
    EXPECT_EQ(image.getPixelAt(0, 12), juce::Colour(outline));
    EXPECT_EQ(image.getPixelAt(60, 0), juce::Colour(outline));
    EXPECT_EQ(image.getPixelAt(1, 12), juce::Colour(background));
    EXPECT_EQ(image.getPixelAt(60, 1), juce::Colour(background));
    // The lozenge in the button area, and both arrows.
    EXPECT_FALSE(near(lozengeBody(image), juce::Colour(background), 40));
    EXPECT_TRUE(near(upArrow(image), juce::Colour(arrow), 40));
    EXPECT_TRUE(near(image.getPixelAt(buttonX + 12, 15), juce::Colour(arrow), 40));

    // The base look draws no lozenge (and greys the arrows of a disabled
    // box): ours replaces its drawing whole.
    juce::Image base(juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g(base);
        juce::LookAndFeel_V3().drawComboBox(g, box.getWidth(), box.getHeight(), false,
                                            buttonX, 0, box.getWidth() - buttonX, box.getHeight(), box);
    }
    EXPECT_EQ(lozengeBody(base), juce::Colour(background));

    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(drawBox(false), 4), "combo-box-button-enabled");
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(PlayerTestSupport::paintComponent(box), 3), "combo-box-enabled");
}

TEST_F(LookAndFeel, ComboBoxPressed)
{
    const juce::Image up = drawBox(false);
    const juce::Image down = drawBox(true);
    // The contrasting variant of the button colour: a light blue turns darker.
    EXPECT_LT(lozengeBody(down).getPerceivedBrightness(), lozengeBody(up).getPerceivedBrightness() - 0.05f);
    EXPECT_TRUE(near(upArrow(down), juce::Colour(arrow), 40));
    EXPECT_EQ(down.getPixelAt(1, 12), juce::Colour(background));

    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(down, 4), "combo-box-button-pressed");
}

TEST_F(LookAndFeel, ComboBoxUnderADisabledParent)
{
    const juce::Image enabled = drawBox(false);
    parent.setEnabled(false);
    ASSERT_FALSE(box.isEnabled());
    const juce::Image disabled = drawBox(false);

    EXPECT_EQ(disabled.getPixelAt(0, 12), juce::Colour(outline));
    EXPECT_EQ(disabled.getPixelAt(1, 12), juce::Colour(background));
    // No arrows, and a paler lozenge (half the button colour's alpha over
    // the white background).
    EXPECT_FALSE(near(upArrow(disabled), juce::Colour(arrow), 60));
    EXPECT_GT(lozengeBody(disabled).getPerceivedBrightness(), lozengeBody(enabled).getPerceivedBrightness() + 0.1f);
    EXPECT_FALSE(near(lozengeBody(disabled), juce::Colour(background), 20));

    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(disabled, 4), "combo-box-button-disabled");
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(PlayerTestSupport::paintComponent(box), 3), "combo-box-disabled");
}

// A skin can make the button transparent: then there is no lozenge at all,
// only the background, the outline and the arrows.
TEST_F(LookAndFeel, ComboBoxWithTransparentButton)
{
    box.setColour(juce::ComboBox::buttonColourId, juce::Colour(0x003A7BD5u));
    const juce::Image image = drawBox(false);

    for (int x = buttonX; x < box.getWidth() - 1; ++x)
        for (int y : { 1, 4, 12, 20, 22 })
        {
            if (! near(image.getPixelAt(x, y), juce::Colour(arrow), 200))
            {
                EXPECT_EQ(image.getPixelAt(x, y), juce::Colour(background)) << x << "," << y;
            }
        }
    EXPECT_TRUE(near(upArrow(image), juce::Colour(arrow), 40));
    EXPECT_EQ(image.getPixelAt(0, 12), juce::Colour(outline));

    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(image, 4), "combo-box-button-transparent");
}

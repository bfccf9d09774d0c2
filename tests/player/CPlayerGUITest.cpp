/*
 * Tests how CPlayerGUI builds its controls, pictures and background from a skin document held by
 * an MInstrument, and how it paints and reports failures. build() stores a skin in the engine as
 * Latin-1 bytes and calls buildFromSkin. Each test then inspects the resulting controls, pictures,
 * background, size and the alerts caught by the handler set in SetUp, which replaces any dialog.
 * Helpers make PNG pictures in memory, as base64 text for a skin's images element or as raw bytes
 * for the engine's background. Every test gets a fresh engine and player, and repeated builds on
 * the same player show that a rebuild replaces the previous controls.
 */
#include "BuiltInPictures.h"
#include "CPlayerControlListener.h"
#include "CLookAndFeel.h"
#include "CPlayerGUI.h"
#include "GroupSelector.h"
#include "MInstrument.h"
#include "PaintProbe.h"
#include "PlayerTestSupport.h"
#include <climits>
#include <gtest/gtest.h>

namespace
{
// Returns a solid-colour PNG as base64 text, the form a skin's images element embeds.
juce::String base64Png(int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock().toBase64Encoding();
}

// Returns the same kind of solid-colour PNG as raw bytes, the form engine.setBackgroundImage
// takes.
std::vector<uint8_t> pngBytes(int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* d = static_cast<const uint8_t*>(out.getData());
    return std::vector<uint8_t>(d, d + out.getDataSize());
}

// A PNG header that declares w x h (checksum included), nothing after it.
std::vector<uint8_t> pngDeclaring(uint32_t w, uint32_t h)
{
    // Starts from a real 2 x 2 PNG so that the signature and chunk layout are valid and only the
    // declared size is altered.
    auto bytes = pngBytes(2, 2, juce::Colours::red);
    // Writes v big-endian at the given offset, the byte order PNG uses for its fields.
    auto put = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // In a PNG the 8-byte signature is followed by the IHDR chunk's length and type, so its width
    // field sits at offset 16 and its height at 20.
    put(16, w);
    put(20, h);
    // Standard PNG CRC-32 computed bit by bit over the IHDR chunk type and its 13 data bytes
    // (offsets 12 to 28); without a matching checksum a decoder could reject the header before
    // ever looking at the size.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 12; i < 29; ++i)
    {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The final inversion completes the CRC, which is stored right after the chunk data at offset
    // 29.
    put(29, crc ^ 0xffffffffu);
    return bytes;
}

// Each character's code point is truncated to one byte, which keeps characters up to U+00FF
// intact; this is how build() hands a skin written as a juce::String to the engine's byte-based
// setSkin.
std::string latin1(const juce::String& text)
{
    std::string bytes;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(*p)));
    return bytes;
}

// One call of the player's alert handler, kept so tests can check titles and messages instead of a
// dialog appearing.
struct Alert
{
    juce::String title, message;
};

class PlayerTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    MInstrument engine;
    std::vector<Alert> alerts;
    // Declared after engine and alerts, so the player is destroyed first: it holds a pointer to
    // the engine and a handler that writes into alerts.
    std::unique_ptr<CPlayerGUI> player;

    void SetUp() override
    {
        // The second argument is the editor listener; null means the controls get no listener, as
        // a later test checks.
        player = std::make_unique<CPlayerGUI>(&engine, nullptr);
        player->setAlertHandler([this](const juce::String& t, const juce::String& m) { alerts.push_back({ t, m }); });
    }

    void build(const juce::String& skin)
    {
        // The skin text passes through latin1, so non-ASCII characters reach the engine as single
        // bytes.
        engine.setSkin(latin1(skin));
        player->buildFromSkin();
    }

    // One control of the given element inside a player root.
    juce::Component* only(const juce::String& element, const juce::String& images = {})
    {
        // Wraps one element, with optional pictures before it, in a player root and builds it; the
        // newest control is returned, or null when the element produced none.
        build("<player>" + images + element + "</player>");
        return player->getControls().empty() ? nullptr : player->getControls().back();
    }
};
} // namespace

TEST_F(PlayerTest, DefaultSkinBuildsTheTwelveControlsInDocumentOrder)
{
    // The engine has been given no skin, so the player builds its built-in layout of 593 x 242.
    player->buildFromSkin();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(player->getWidth(), 593);
    EXPECT_EQ(player->getHeight(), 242);
    const auto& controls = player->getControls();
    ASSERT_EQ(controls.size(), 12u);
    EXPECT_EQ(player->getNumChildComponents(), 12);
    // The built-in layout brings no skin pictures of its own; controls that need one use built-in
    // pictures instead.
    EXPECT_TRUE(player->getImages().empty());

    ASSERT_EQ(player->getLabels().size(), 2u);
    EXPECT_EQ(controls[0], player->getLabels()[0].get());
    EXPECT_EQ(controls[1], player->getLabels()[1].get());
    // Property "2" carries each control's id from the skin as an int.
    EXPECT_EQ(int(controls[0]->getProperties()["2"]), 1);
    EXPECT_EQ(int(controls[1]->getProperties()["2"]), 2);
    EXPECT_EQ(controls[0]->findColour(juce::Label::textColourId), juce::Colours::white);

    ASSERT_EQ(player->getKeyboards().size(), 1u);
    auto* keyboard = player->getKeyboards()[0].get();
    EXPECT_EQ(controls[2], keyboard);
    EXPECT_EQ(keyboard->getRangeStart(), 36);
    EXPECT_EQ(keyboard->getRangeEnd(), 95);
    EXPECT_EQ(keyboard->getBounds(), juce::Rectangle<int>(9, 180, 574, 60));

    ASSERT_EQ(player->getKnobs().size(), 6u);
    const int knobIds[] = { 101, 102, 103, 104, 2, 3 };
    for (size_t i = 0; i < 6; ++i)
    {
        auto* knob = player->getKnobs()[i].get();
        EXPECT_EQ(controls[3 + i], knob);
        // The built-in knobs have no strip picture, so they stay plain rotary sliders rather than
        // becoming CKnobs.
        EXPECT_EQ(dynamic_cast<CKnob*>(knob), nullptr) << "a plain slider";
        EXPECT_EQ(int(knob->getProperties()["2"]), knobIds[i]);
        EXPECT_FALSE(knob->getProperties().contains("1"));
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob->getWidth(), 40);
        EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderFillColourId), juce::Colour(0x7fdadadcu));
    }

    ASSERT_EQ(player->getButtons().size(), 1u);
    auto* button = dynamic_cast<juce::ImageButton*>(player->getButtons()[0].get());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(controls[9], button);
    EXPECT_EQ(int(button->getProperties()["1"]), 0);
    EXPECT_EQ(int(button->getProperties()["2"]), 9);
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(471, 82, 24, 22));
    EXPECT_EQ(button->getNormalImage().getWidth(), 17);
    EXPECT_EQ(button->getNormalImage().getHeight(), 17);
    EXPECT_EQ(button->getDownImage().getWidth(), 17);

    ASSERT_EQ(player->getMeters().size(), 2u);
    EXPECT_EQ(controls[10], player->getMeters()[0].get());
    EXPECT_EQ(controls[11], player->getMeters()[1].get());
    EXPECT_EQ(int(controls[11]->getProperties()["2"]), 2);
    // A meter keeps property "1" as -1, unlike the knobs, which get no "1" at all.
    EXPECT_EQ(int(controls[11]->getProperties()["1"]), -1);
    EXPECT_EQ(controls[11]->getBounds(), juce::Rectangle<int>(485, 67, 2, 14));

    // A second build leaves exactly the new controls.
    player->buildFromSkin();
    // A rebuild on the same player must remove the previous controls, both from the list and from
    // the child components, so the counts stay at 12.
    EXPECT_EQ(player->getControls().size(), 12u);
    EXPECT_EQ(player->getNumChildComponents(), 12);

    // What a user sees before loading an instrument.
    EXPECT_TRUE(PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(*player), "default_skin_player").existsAsFile());
}

TEST_F(PlayerTest, BadSkinsBuildOrRefusePromptly)
{
    struct Case
    {
        const char* what;
        juce::String skin;
        const char* alertTitle;  // null: no alert
        size_t controls;
        int width, height;
    };
    // 50000 nested opening tags, enough to test whether the parser refuses deep nesting instead of
    // recursing without limit.
    juce::String deep;
    for (int i = 0; i < 50000; ++i)
        deep << "<a>";
    // A 10 MB attribute value on a label, which must build normally.
    const juce::String hugeAttribute = "<player><label 8=\"" + juce::String::repeatedString("x", 10 * 1024 * 1024) + "\"/></player>";
    const juce::String hugeSelector = "<player><knob 9=\"" + juce::String::repeatedString("7", 100000) + "\"/></player>";
    // Each case gives the skin, the alert title expected (or none), how many controls must be
    // built, and the player size afterwards. Failed builds leave the 100 x 100 set before them,
    // and a root without a size gets 600 x 250. In the extreme-integer case the width is held at 1
    // and the height at CPlayerGUI::maxPlayerSide.
    const Case cases[] = {
        { "empty", "", "Layout XML Format Error", 0, 100, 100 },
        { "root Skin", "<Skin width=\"10\"><label/></Skin>", "Parnavel", 0, 100, 100 },
        { "no size", "<Player><label/></Player>", nullptr, 1, 600, 250 },
        { "entity bomb", "<?xml version=\"1.0\"?><!DOCTYPE player [<!ENTITY x \"&x;\">]><player>&x;</player>",
          "Layout XML Format Error", 0, 100, 100 },
        { "deep", deep, "Layout XML Format Error", 0, 100, 100 },
        { "10 MB attribute", hugeAttribute, nullptr, 1, 600, 250 },
        { "INT_MIN", "<player width=\"-2147483648\" height=\"2147483647\"><knob x=\"-2147483648\" y=\"2147483647\" width=\"-2147483648\" 11=\"-2147483648\" 1=\"-2147483648\"/><label 5=\"-2147483648\" 7=\"nan\"/></player>",
          nullptr, 2, 1, CPlayerGUI::maxPlayerSide },
        { "NaN font", "<player width=\"20\" height=\"30\"><label 7=\"NaN\"/><label 7=\"1e999\"/><label 7=\"-inf\"/></player>", nullptr, 3, 20, 30 },
        { "long selector", hugeSelector, nullptr, 1, 600, 250 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        alerts.clear();
        // Resetting the size before every build makes the expected size show whether the build
        // changed it.
        player->setSize(100, 100);
        build(c.skin);
        EXPECT_EQ(player->getControls().size(), c.controls);
        EXPECT_EQ(player->getWidth(), c.width);
        EXPECT_EQ(player->getHeight(), c.height);
        if (c.alertTitle == nullptr)
            EXPECT_TRUE(alerts.empty());
        else
        {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].title, c.alertTitle);
            EXPECT_TRUE(alerts[0].message.isNotEmpty());
        }
    }
}

TEST_F(PlayerTest, FormatErrorCarriesTheParserMessageAndOtherRootsTheirOwn)
{
    build("");
    ASSERT_EQ(alerts.size(), 1u);
    // An empty skin passes the parser's own message on to the alert.
    EXPECT_EQ(alerts[0].message, "not enough input");
    build("<Skin/>");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message, "No Player Node found");
    // Fonts that fail, labels with NaN heights: the default, kept within the font's range.
    build("<player><label 7=\"nan\"/><label 7=\"0\"/><label 7=\"1e9\"/></player>");
    ASSERT_EQ(player->getLabels().size(), 3u);
    EXPECT_FLOAT_EQ(player->getLabels()[0]->getFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(player->getLabels()[1]->getFont().getHeight(), 0.1f);
    EXPECT_FLOAT_EQ(player->getLabels()[2]->getFont().getHeight(), 10000.0f);
}

TEST_F(PlayerTest, PictureIdsOrderAndRemoval)
{
    const juce::String red = base64Png(40, 120, juce::Colours::red);
    const juce::String blue = base64Png(40, 80, juce::Colours::blue);
    // The tag of each child of images is the picture id. A non-numeric tag ("logo") counts as 0,
    // stray text is skipped, and the content "-1." is not a valid picture. A second images element
    // follows the knob that names picture 13.
    build("<player><images><12>" + red + "</12><12>" + blue + "</12><logo>" + blue + "</logo>text<7>" + red
          + "</7><9>-1.</9></images>"
          "<knob 1=\"12\" 11=\"3\"/><knob 1=\"0\"/><knob 1=\"5\"/><label 1=\"7\"/><knob 1=\"13\" 11=\"2\"/>"
          "<images><13>" + red + "</13></images></player>");
    EXPECT_TRUE(alerts.empty());
    const auto& knobs = player->getKnobs();
    ASSERT_EQ(knobs.size(), 4u);
    // Tag 12 is picture 12 and the first of two wins: 40 x 120 in 3 frames of 40 x 40
    // (the second, 40 x 80, would give 40 x 26).
    auto* first = dynamic_cast<CKnob*>(knobs[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getWidth(), 40);
    EXPECT_EQ(first->getHeight(), 40);
    // "logo" is picture 0; 5 names none: a picture-less knob sized by its bounds.
    EXPECT_NE(dynamic_cast<CKnob*>(knobs[1].get()), nullptr);
    auto* missing = dynamic_cast<CKnob*>(knobs[2].get());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->getWidth(), 50);
    // Declared after its user: the knob has no picture (its frame count finds
    // nothing to divide), the picture stays (the knob names it).
    EXPECT_NE(dynamic_cast<CKnob*>(knobs[3].get()), nullptr);
    EXPECT_EQ(knobs[3]->getWidth(), 50);

    std::vector<int> kept;
    for (const auto& image : player->getImages())
        kept.push_back(image.getProperties()->getWithDefault("path", "").toString().getIntValue());
    // 12 (both), logo (0) and 13 stay; 7 only a label names; "-1." never decoded.
    EXPECT_EQ(kept, (std::vector<int> { 12, 12, 0, 13 }));
    // findImage returns the first picture with that id, the 40 x 120 one, not the later 40 x 80.
    EXPECT_EQ(player->findImage(12).getHeight(), 120);
    EXPECT_FALSE(player->findImage(7).isValid());
    EXPECT_FALSE(player->findImage(9).isValid());
}

TEST_F(PlayerTest, HugeOrBrokenPicturesAreDroppedAsSkinPicturesAndAsBackground)
{
    // A valid PNG header that declares 1,000,000 x 1,000,000 pixels, used both as a skin picture
    // and as a background.
    const auto huge = pngDeclaring(1000000, 1000000);
    juce::MemoryBlock hugeBlock(huge.data(), huge.size());
    build("<player><images><3>" + hugeBlock.toBase64Encoding() + "</3><4>-1.</4></images><button 1=\"3\"/></player>");
    EXPECT_TRUE(player->getImages().empty());
    auto* button = dynamic_cast<juce::ImageButton*>(player->getButtons().at(0).get());
    ASSERT_NE(button, nullptr);
    // With its skin picture dropped, the button falls back to the 17-pixel built-in picture
    // instead of having none.
    EXPECT_EQ(button->getNormalImage().getWidth(), 17) << "the built-in picture";

    struct Case { const char* what; std::vector<uint8_t> bytes; int width; };
    // Empty bytes mean the built-in background (593 wide); bytes that are too short, undecodable
    // or too large give no background at all; a real PNG is used as decoded.
    const Case backgrounds[] = {
        { "none: the built-in", {}, 593 },
        { "3 bytes: none", { 1, 2, 3 }, 0 },
        { "undecodable: none", std::vector<uint8_t>(100, 0x5a), 0 },
        { "huge: none", huge, 0 },
        { "a picture", pngBytes(8, 6, juce::Colours::green), 8 },
    };
    for (const auto& c : backgrounds)
    {
        SCOPED_TRACE(c.what);
        engine.setBackgroundImage(c.bytes);
        player->buildFromSkin();
        EXPECT_EQ(player->getBackground().isValid() ? player->getBackground().getWidth() : 0, c.width);
    }
}

TEST_F(PlayerTest, PaintFillsTheColourThenTheStretchedBackground)
{
    // paint() is called directly on a fresh transparent image, so only the player's own background
    // is captured, without its children.
    auto paintAt = [this](int x, int y) {
        juce::Image shot(juce::Image::ARGB, player->getWidth(), player->getHeight(), true);
        juce::Graphics g(shot);
        player->paint(g);
        return shot.getPixelAt(x, y);
    };
    engine.getSettings().colour = 0xff204080;
    // Three bytes cannot be decoded, so no background is drawn and the colour shows alone.
    engine.setBackgroundImage({ 1, 2, 3 });
    build("<player width=\"40\" height=\"30\"/>");
    EXPECT_EQ(paintAt(20, 15), juce::Colour(0xff204080u));

    // A transparent colour still gives an opaque player.
    engine.getSettings().colour = 0x00ffffff;
    player->buildFromSkin();
    EXPECT_EQ(paintAt(5, 5).getAlpha(), 255);

    // A half-transparent 4 x 2 background stretched over 40 x 30.
    juce::Image half(juce::Image::ARGB, 4, 2, true);
    half.clear(half.getBounds(), juce::Colour(0x80ff0000u));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(half, out);
    const auto* d = static_cast<const uint8_t*>(out.getData());
    engine.setBackgroundImage(std::vector<uint8_t>(d, d + out.getDataSize()));
    engine.getSettings().colour = 0xff0000ff;
    player->buildFromSkin();
    // Red at alpha 0x80 stretched over opaque blue blends to about half of each, and the stretch
    // covers the corners as well as the centre.
    for (auto [x, y] : { std::pair { 1, 1 }, std::pair { 38, 28 }, std::pair { 20, 15 } })
    {
        const auto pixel = paintAt(x, y);
        EXPECT_NEAR(pixel.getRed(), 128, 2) << x << "," << y;
        EXPECT_NEAR(pixel.getBlue(), 127, 2) << x << "," << y;
    }

    // No engine: light grey.
    CPlayerGUI empty(nullptr, nullptr);
    empty.setSize(10, 10);
    juce::Image shot(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(shot);
    empty.paint(g);
    EXPECT_EQ(shot.getPixelAt(5, 5), juce::Colour(0xffd3d3d3u));
}

TEST_F(PlayerTest, MenuHighlightFollowsAColourNotFullyTransparentOnly)
{
    // The build changes the global default look and feel, so the test reads its menu colours
    // there.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::orange);
    lookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::green);
    // A fully transparent colour leaves the highlight colours set above untouched.
    engine.getSettings().colour = 0x00123456;
    build("<player/>");
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colours::orange);
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::green);
    engine.getSettings().colour = 0xff123456;
    build("<player/>");
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff123456u));
    // Failed builds leave it alone.
    engine.getSettings().colour = 0xff000000;
    // A skin whose root is not a player fails, and the highlight keeps the colour of the last
    // successful build.
    build("<Skin/>");
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xff123456u));
}

// The menus' highlighted entry, with the program's look: the instrument colour
// as it shows over the menu's own background, and text that stands out from
// that. A nearly transparent red once gave a highlight that was the white of
// the menu with white text on it: the entry vanished.
TEST_F(PlayerTest, MenuHighlightIsTheColourAsPaintedOverTheMenu)
{
    CLookAndFeel look;
    struct DefaultLook
    {
        // Makes look the global default while the scope lasts, so the build's menu colours land in
        // it; the destructor clears the default before look itself is destroyed.
        explicit DefaultLook(juce::LookAndFeel& l) { juce::LookAndFeel::setDefaultLookAndFeel(&l); }
        ~DefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    } scoped(look);
    // The highlight must be judged over this opaque menu background, because a translucent colour
    // shows mixed with it.
    const juce::Colour menu = look.findColour(juce::PopupMenu::backgroundColourId);
    ASSERT_TRUE(menu.isOpaque());

    struct Case { juce::uint32 argb; const char* name; };
    const Case cases[] = { { 0xff1a237eu, "opaque-dark" }, { 0xfffff59du, "opaque-light" },
                           { 0x01ff0000u, "nearly-transparent-red" }, { 0x80000080u, "half-transparent-navy" },
                           { 0x80ffff00u, "half-transparent-yellow" } };
    for (const auto& c : cases)
    {
        const juce::Colour colour(c.argb);
        engine.getSettings().colour = c.argb;
        build("<player/>");
        const juce::Colour fill = look.findColour(juce::PopupMenu::highlightedBackgroundColourId);
        const juce::Colour text = look.findColour(juce::PopupMenu::highlightedTextColourId);
        if (colour.isOpaque())
        {
            // As it always was.
            EXPECT_EQ(fill, colour) << c.name;
            EXPECT_EQ(text, colour.contrasting(1.0f)) << c.name;
        }

        // The entry as the menu paints it: its background, then the
        // highlighted item. The fill is the colour laid over the menu (the
        // renderer's blend may round a step off); the text stands out from it.
        juce::Image painted(juce::Image::ARGB, 200, 24, true);
        {
            juce::Graphics g(painted);
            look.drawPopupMenuBackground(g, 200, 24);
            // Draws an active, highlighted, ticked item without a submenu, over the menu
            // background drawn just before it.
            look.drawPopupMenuItem(g, { 0, 0, 200, 24 }, false, true, true, true, false, "Grand Piano", {}, nullptr,
                                   nullptr);
        }
        // Fills a single pixel with the menu background and then the colour, so the blend comes
        // from the same renderer as the painted menu.
        juce::Image blend(juce::Image::ARGB, 1, 1, true);
        {
            juce::Graphics g(blend);
            g.fillAll(menu);
            g.fillAll(colour);
        }
        const juce::Colour shown = blend.getPixelAt(0, 0);
        const juce::Colour corner = painted.getPixelAt(2, 2);
        EXPECT_TRUE(fill.isOpaque()) << c.name;
        EXPECT_LE(std::abs(corner.getRed() - shown.getRed()) + std::abs(corner.getGreen() - shown.getGreen())
                      + std::abs(corner.getBlue() - shown.getBlue()),
                  3)
            << c.name;
        // The highlighted text must reach a contrast of 4.5 against the colour as it actually
        // shows, even when that colour is nearly transparent.
        EXPECT_GE(PaintProbe::contrastRatio(text, shown), 4.5) << c.name;
        // Inside the menu's outline, which stands out whatever the entry does.
        double strongest = 1.0;
        // Scans inside a 2-pixel margin so the menu's outline does not count; only the item's own
        // text can reach the contrast.
        for (int y = 2; y < painted.getHeight() - 2; ++y)
            for (int x = 2; x < painted.getWidth() - 2; ++x)
                strongest = std::max(strongest, PaintProbe::contrastRatio(painted.getPixelAt(x, y), shown));
        EXPECT_GE(strongest, 4.5) << c.name;
        PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(painted, 2),
                                          std::string("menu-highlight-") + c.name);
    }
}

TEST_F(PlayerTest, FactoryTable)
{
    // Picture 1 exists in every case, so an element naming it gets a real picture.
    const juce::String pictures = "<images><1>" + base64Png(40, 40, juce::Colours::red) + "</1></images>";
    enum Kind { label, keyboard, slider, knob, combo, textButton, imageButton, fader, meter, vu };
    struct Case { const char* element; Kind kind; bool hasPictureProperty; };
    // Element names match in any case. A knob naming an existing picture becomes a CKnob; without
    // a picture, or naming -1, it is a plain slider. Property "1" is kept only on the kinds listed
    // with true, and an unknown element builds nothing.
    const Case cases[] = {
        { "<LABEL 1=\"1\"/>", label, false },
        { "<label/>", label, false },
        { "<Keyboard 1=\"1\"/>", keyboard, false },
        { "<KNOB/>", slider, false },
        { "<knob 1=\"-1\"/>", slider, false },
        { "<Knob 1=\"1\"/>", knob, true },
        { "<combo 1=\"1\"/>", combo, false },
        { "<BUTTON/>", textButton, false },
        { "<button 1=\"1\"/>", imageButton, true },
        { "<Fader/>", fader, true },
        { "<fader 1=\"1\"/>", fader, true },
        { "<METER/>", meter, true },
        { "<Vu 1=\"1\"/>", vu, true },
        { "<slider/>", label, false },  // no control
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        auto* control = only(c.element, pictures);
        // The slider case expects no control at all, so its kind value goes unused.
        if (juce::String(c.element) == "<slider/>")
        {
            EXPECT_EQ(control, nullptr);
            continue;
        }
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->getProperties().contains("1"), c.hasPictureProperty);
        switch (c.kind)
        {
            case label: EXPECT_EQ(player->getLabels().size(), 1u); break;
            case keyboard: EXPECT_EQ(player->getKeyboards().size(), 1u); break;
            case slider:
                ASSERT_EQ(player->getKnobs().size(), 1u);
                EXPECT_EQ(dynamic_cast<CKnob*>(control), nullptr);
                break;
            case knob: EXPECT_NE(dynamic_cast<CKnob*>(control), nullptr); break;
            case combo: EXPECT_EQ(player->getComboBoxes().size(), 1u); break;
            case textButton: EXPECT_NE(dynamic_cast<juce::TextButton*>(control), nullptr); break;
            case imageButton: EXPECT_NE(dynamic_cast<juce::ImageButton*>(control), nullptr); break;
            case fader: EXPECT_EQ(player->getFaders().size(), 1u); break;
            case meter:
                EXPECT_NE(dynamic_cast<RLevelMeter*>(control), nullptr);
                EXPECT_EQ(dynamic_cast<RVUMeter*>(control), nullptr);
                break;
            case vu: EXPECT_NE(dynamic_cast<RVUMeter*>(control), nullptr); break;
        }
    }
    // Every control without a size is 50 x 50 after the bounds step.
    for (const char* element : { "<combo/>", "<meter/>", "<button 1=\"0\"/>", "<label/>", "<fader/>" })
        EXPECT_EQ(only(element)->getBounds(), juce::Rectangle<int>(0, 0, 50, 50)) << element;
}

TEST_F(PlayerTest, AttributeTable)
{
    // Justification and fonts.
    EXPECT_EQ(dynamic_cast<juce::Label*>(only("<label/>"))->getJustificationType().getFlags(), 0);
    // The value 36 is juce::Justification::centred's flags value; with no attribute the label has
    // no justification flags at all.
    EXPECT_EQ(dynamic_cast<juce::Label*>(only("<label 5=\"36\"/>"))->getJustificationType(), juce::Justification::centred);
    auto* font = dynamic_cast<juce::Label*>(only("<label 6=\"No Such Face On Any Machine\" 7=\"17.5\"/>"));
    EXPECT_FLOAT_EQ(font->getFont().getHeight(), 17.5f);
    // A face that cannot be found falls back to the default sans-serif face while keeping the
    // requested height.
    EXPECT_EQ(font->getFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // Note property: buttons only, 0 and text become 60.
    EXPECT_EQ(int(only("<button 10=\"0\"/>")->getProperties()["10"]), 60);
    EXPECT_EQ(int(only("<button 10=\"abc\"/>")->getProperties()["10"]), 60);
    EXPECT_EQ(int(only("<button 10=\"64\"/>")->getProperties()["10"]), 64);
    EXPECT_FALSE(only("<button 10=\"\"/>")->getProperties().contains("10"));
    EXPECT_FALSE(only("<knob 10=\"64\"/>")->getProperties().contains("10"));

    // Options: toggling, note names, opacity mode, fader orientation.
    EXPECT_TRUE(dynamic_cast<juce::Button*>(only("<button 3=\"yes\"/>"))->getClickingTogglesState());
    EXPECT_FALSE(dynamic_cast<juce::Button*>(only("<button 3=\"no\"/>"))->getClickingTogglesState());
    EXPECT_TRUE(dynamic_cast<RFader*>(only("<fader/>"))->isVertical());
    EXPECT_FALSE(dynamic_cast<RFader*>(only("<fader 3=\"yes\"/>"))->isVertical());
    EXPECT_TRUE(dynamic_cast<RLevelMeter*>(only("<meter 3=\"1\"/>"))->getAlphaMode());

    // Keyboard: channel, range (clamped; low above high keeps the default).
    auto* keys = dynamic_cast<CPlayerKeyboard*>(only("<keyboard 2=\"0\" 4=\"36,95\"/>"));
    // Channels are held to 1..16, so 0 becomes 1 and 99 becomes 16.
    EXPECT_EQ(keys->getMidiChannel(), 1);
    EXPECT_EQ(keys->getRangeStart(), 36);
    EXPECT_EQ(keys->getRangeEnd(), 95);
    EXPECT_EQ(dynamic_cast<CPlayerKeyboard*>(only("<keyboard 2=\"5\"/>"))->getMidiChannel(), 5);
    EXPECT_EQ(dynamic_cast<CPlayerKeyboard*>(only("<keyboard 2=\"99\"/>"))->getMidiChannel(), 16);
    keys = dynamic_cast<CPlayerKeyboard*>(only("<keyboard 4=\"-20,500\"/>"));
    // Range ends are held to 0..127; a range whose low end is above its high end keeps the
    // defaults of a freshly made keyboard, compared below.
    EXPECT_EQ(keys->getRangeStart(), 0);
    EXPECT_EQ(keys->getRangeEnd(), 127);
    keys = dynamic_cast<CPlayerKeyboard*>(only("<keyboard 4=\"95,36\"/>"));
    juce::MidiKeyboardState state;
    CPlayerKeyboard fresh(state);
    EXPECT_EQ(keys->getRangeStart(), fresh.getRangeStart());
    EXPECT_EQ(keys->getRangeEnd(), fresh.getRangeEnd());

    // Meter ranges: minimum first, then a maximum only above it.
    auto* meter = dynamic_cast<RLevelMeter*>(only("<meter 4=\"-40,-6\"/>"));
    EXPECT_FLOAT_EQ(meter->getMinDb(), -40.0f);
    EXPECT_FLOAT_EQ(meter->getMaxDb(), -6.0f);
    // The minimum -10 is taken first; -20 is not above it, so the maximum stays at 0.
    meter = dynamic_cast<RLevelMeter*>(only("<vu 4=\"-10,-20\"/>"));
    EXPECT_FLOAT_EQ(meter->getMinDb(), -10.0f);
    EXPECT_FLOAT_EQ(meter->getMaxDb(), 0.0f);

    // Text ids and selectors.
    EXPECT_EQ(only("<label 2=\"-1\"/>")->getProperties()["2"].toString(), "-1");
    EXPECT_TRUE(only("<label 2=\"-1\"/>")->getProperties()["2"].isString());
    EXPECT_EQ(only("<button 2=\"https://example.org/x\"/>")->getProperties()["2"].toString(), "https://example.org/x");
    EXPECT_TRUE(only("<knob 2=\"101\"/>")->getProperties()["2"].isInt());
    EXPECT_FALSE(only("<knob 2=\"\"/>")->getProperties().contains("2"));
    // A selector of -1 sets nothing, while an empty one is kept but selects no group.
    EXPECT_FALSE(only("<knob 9=\"-1\"/>")->getProperties().contains("9"));
    auto* selected = only("<knob 9=\"\"/>");
    EXPECT_TRUE(selected->getProperties().contains("9"));
    EXPECT_EQ(GroupSelector::of(*selected)->lowestSelectedBelow(4), -1);
    selected = only("<fader 9=\"5\"/>");
    EXPECT_EQ(selected->getProperties()["9"].toString(), "5");
    EXPECT_EQ(GroupSelector::of(*selected)->lowestSelectedBelow(4), 0);
    EXPECT_TRUE(GroupSelector::of(*selected)->isGroupSelected(2));

    // Colours: any control takes any id; only hexadecimal digits count.
    EXPECT_EQ(only("<label 16777957=\"ff00ff00\"/>")->findColour(juce::Label::textColourId), juce::Colour(0xff00ff00u));
    EXPECT_EQ(only("<knob 16777957=\"#80ff0000\"/>")->findColour(juce::Label::textColourId), juce::Colour(0x80ff0000u));
    EXPECT_EQ(only("<combo 16780132=\"ff112233\"/>")->findColour(juce::ComboBox::backgroundColourId), juce::Colour(0xff112233u));

    // Text: a button's text, a label's text.
    EXPECT_EQ(dynamic_cast<juce::Button*>(only("<button 8=\"Go\"/>"))->getButtonText(), "Go");

    // Frame counts: VU 1 ignored, 60 on the built-in strip gives a 100 x 100 meter; a knob's count.
    EXPECT_EQ(only("<vu 11=\"1\"/>")->getBounds().getHeight(), 50);
    EXPECT_EQ(only("<vu x=\"3\" 11=\"60\"/>")->getBounds(), juce::Rectangle<int>(3, 0, 100, 100));
    const juce::String strip = "<images><2>" + base64Png(40, 1200, juce::Colours::red) + "</2></images>";
    // A 40 x 1200 strip in 4 frames gives frames 300 high; a count of 0 leaves the knob at the
    // default height of 50.
    EXPECT_EQ(only("<knob 1=\"2\" 11=\"4\"/>", strip)->getBounds().getHeight(), 300);
    EXPECT_EQ(only("<knob 1=\"2\" 11=\"0\"/>", strip)->getBounds().getHeight(), 50);
}

TEST_F(PlayerTest, ComboItemLists)
{
    // Builds a combo box with the given id and collects its item texts, checking on the way that
    // items are numbered from 1 in order.
    auto items = [this](const char* id) {
        auto* combo = dynamic_cast<juce::ComboBox*>(only(juce::String("<combo 2=\"") + id + "\"/>"));
        juce::StringArray texts;
        for (int i = 0; i < combo->getNumItems(); ++i)
        {
            EXPECT_EQ(combo->getItemId(i), i + 1);
            texts.add(combo->getItemText(i));
        }
        return texts;
    };
    EXPECT_EQ(items("1"), juce::StringArray({ "Low", "Mid", "High" }));
    EXPECT_EQ(items("4").size(), 5);
    EXPECT_EQ(items("6")[1], "Mod Wheel");
    EXPECT_EQ(items("100")[5], "Manual");
    EXPECT_EQ(items("101")[3], "Total Random");
    const auto buses = items("102");
    ASSERT_EQ(buses.size(), 16);
    EXPECT_EQ(buses[0], "1");
    EXPECT_EQ(buses[15], "16");
    const auto divisions = items("200");
    ASSERT_EQ(divisions.size(), 14);
    EXPECT_EQ(divisions[0], "Use time");
    EXPECT_EQ(divisions[13], "1/64 Triplet (1/96)");
    // Ids 200 and 201 give the same list; id 8 and a non-numeric id give an empty one.
    EXPECT_EQ(items("201"), divisions);
    EXPECT_EQ(items("8").size(), 0);
    EXPECT_EQ(items("http://x").size(), 0);
}

TEST_F(PlayerTest, LabelTextIsLatinOne)
{
    // The skin bytes are set directly, without the latin1 helper, so byte 0xE9 must come back as
    // the single character U+00E9.
    engine.setSkin(std::string("<player><label 8=\"caf\xe9\"/></player>"));
    player->buildFromSkin();
    ASSERT_EQ(player->getLabels().size(), 1u);
    const juce::String text = player->getLabels()[0]->getText();
    ASSERT_EQ(text.length(), 4);
    EXPECT_EQ(text[3], juce::juce_wchar(0xe9));
}

namespace
{
struct RecordingEditor : public CPlayerControlListener
{
    int sliderMoves = 0, comboChanges = 0, clicks = 0, notes = 0, faderMoves = 0;
    void sliderValueChanged(juce::Slider*) override { ++sliderMoves; }
    void comboBoxChanged(juce::ComboBox*) override { ++comboChanges; }
    void buttonClicked(juce::Button*) override { ++clicks; }
    void handleNoteOn(juce::MidiKeyboardState*, int, int, float) override { ++notes; }
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}
    void faderValueChanged(RFader*, bool) override { ++faderMoves; }
};
} // namespace

TEST_F(PlayerTest, TheEditorListensToEveryControlOnlyWhenThereIsOne)
{
    const char* skin = "<player><knob/><combo 2=\"1\"/><button/><fader/><label/><keyboard/></player>";
    RecordingEditor editor;
    {
        CPlayerGUI withEditor(&engine, &editor);
        engine.setSkin(skin);
        withEditor.buildFromSkin();
        // Each control is changed once with synchronous notification, so every callback count
        // below must be exactly 1.
        withEditor.getKnobs()[0]->setValue(0.5, juce::sendNotificationSync);
        withEditor.getComboBoxes()[0]->setSelectedId(2, juce::sendNotificationSync);
        withEditor.getButtons()[0]->setToggleState(true, juce::sendNotificationSync);
        withEditor.getFaders()[0]->setValue(0.25f, true, true);
        withEditor.keyboardState.noteOn(1, 60, 1.0f);
        EXPECT_EQ(withEditor.getFaders()[0]->getDelegate(), &editor);
    }
    EXPECT_EQ(editor.sliderMoves, 1);
    EXPECT_EQ(editor.comboChanges, 1);
    EXPECT_EQ(editor.clicks, 1);
    EXPECT_EQ(editor.faderMoves, 1);
    EXPECT_EQ(editor.notes, 1);

    // Without an editor nothing is attached and nothing breaks.
    build(skin);
    player->getKnobs()[0]->setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(player->getFaders()[0]->getDelegate(), nullptr);
}

TEST_F(PlayerTest, SkinnedPlayerScreenshot)
{
    // A knob strip of 32 frames drawn here, the built-in fader thumb and VU
    // strip given as skin pictures, a text button, a combo box and labels.
    juce::Image strip(juce::Image::ARGB, 48, 48 * 32, true);
    {
        juce::Graphics g(strip);
        for (int i = 0; i < 32; ++i)
        {
            const auto frame = juce::Rectangle<float>(0.0f, 48.0f * float(i), 48.0f, 48.0f).reduced(4.0f);
            g.setColour(juce::Colour(0xff2b2f36u));
            g.fillEllipse(frame);
            g.setColour(juce::Colour(0xffe0a030u));
            g.drawEllipse(frame, 2.0f);
            // The pointer sweeps from -0.75 pi to +0.75 pi over the 32 frames, straight up at the
            // middle of the strip.
            const float angle = juce::MathConstants<float>::pi * (-0.75f + 1.5f * float(i) / 31.0f);
            const auto centre = frame.getCentre();
            g.drawLine(centre.x, centre.y, centre.x + 16.0f * std::sin(angle), centre.y - 16.0f * std::cos(angle), 3.0f);
        }
    }
    auto encode = [](const juce::Image& image) {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        return out.getMemoryBlock().toBase64Encoding();
    };
    engine.getSettings().colour = 0xff3a4a5c;
    // A single zero byte cannot be decoded, so the player shows only its colour.
    engine.setBackgroundImage(std::vector<uint8_t>(1, 0));  // undecodable: the colour alone
    // The label text is written as UTF-8 here and passes through latin1 in build(); é fits in one
    // byte, so it reads back unchanged below.
    build("<player width=\"420\" height=\"200\" website=\"https://example.org/\"><images>"
          "<20>" + encode(strip) + "</20><21>" + encode(BuiltInPictures::faderThumb()) + "</21><22>"
          + encode(BuiltInPictures::vuStrip()) + "</22></images>"
          "<label x=\"10\" y=\"8\" width=\"400\" height=\"24\" 5=\"36\" 7=\"20\" 8=\""
          + juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9 Strings")) + "\" 16777957=\"fff0f0f0\"/>"
          "<knob x=\"20\" y=\"50\" 1=\"20\" 11=\"32\" 2=\"101\"/><knob x=\"80\" y=\"50\" 1=\"20\" 11=\"32\" 2=\"102\"/>"
          "<fader x=\"150\" y=\"40\" width=\"31\" height=\"140\" 1=\"21\" 2=\"100\"/>"
          "<vu x=\"200\" y=\"40\" 1=\"22\" 11=\"60\" 2=\"33\"/>"
          "<Combo x=\"310\" y=\"50\" width=\"100\" height=\"24\" 2=\"3\"/>"
          "<button x=\"310\" y=\"90\" width=\"100\" height=\"26\" 8=\"Hold\" 3=\"1\" 16777572=\"ff5a6e84\"/>"
          "<label x=\"10\" y=\"110\" width=\"120\" height=\"20\" 5=\"36\" 8=\"Attack   Release\" 16777957=\"ffb0c4d8\"/>"
          "<keyboard x=\"10\" y=\"150\" width=\"130\" height=\"40\" 4=\"60,72\" 3=\"1\"/></player>");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(player->getControls().size(), 9u);
    EXPECT_EQ(player->getImages().size(), 3u);
    player->getKnobs()[1]->setValue(0.7, juce::dontSendNotification);
    player->getComboBoxes()[0]->setSelectedId(2, juce::dontSendNotification);
    EXPECT_EQ(player->getLabels()[0]->getText(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9 Strings")));
    EXPECT_TRUE(PlayerTestSupport::saveScreenshot(PlayerTestSupport::paintComponent(*player), "skinned_player").existsAsFile());
}

TEST_F(PlayerTest, ControlsAndPicturePixelsAreBounded)
{
    juce::String many = "<player>";
    for (size_t i = 0; i < CPlayerGUI::maxControls + 5; ++i)
        many << "<label/>";
    build(many + "<knob/></player>");
    // Controls stop at maxControls: the extra labels and the knob after them are not built.
    EXPECT_EQ(player->getControls().size(), CPlayerGUI::maxControls);
    EXPECT_TRUE(player->getKnobs().empty());

    // 16384 x 2048 pixels compress to little: a skin could hold enough to fill memory.
    const juce::String big = base64Png(16384, 2048, juce::Colours::red);
    juce::String pictures = "<player><images>";
    // How many 16384 x 2048 pictures fit in maxPicturePixels; each is named by a knob so none is
    // dropped as unused, and the two beyond the budget must be refused.
    const int fit = int(CPlayerGUI::maxPicturePixels / (16384 * 2048));
    for (int i = 0; i < fit + 2; ++i)
        pictures << "<" << i << ">" << big << "</" << i << ">";
    pictures << "</images>";
    for (int i = 0; i < fit + 2; ++i)
        pictures << "<knob 1=\"" << i << "\"/>";
    build(pictures + "</player>");
    EXPECT_EQ(player->getImages().size(), size_t(fit));
}

// Controls without a picture of their own share one decoded built-in picture
// per build (they only draw it), and its pixels are paid from the build's
// budget like a skin picture's.
TEST_F(PlayerTest, BuiltInPicturesAreSharedWithinABuildAndPaidFromItsBudget)
{
    // The address of an image's pixel data tells whether two controls share one decoded bitmap; an
    // invalid image gives null.
    auto pixelsOf = [](const juce::Image& image) {
        return image.isValid() ? juce::Image::BitmapData(image, juce::Image::BitmapData::readOnly).data : nullptr;
    };
    const juce::String shared = "<player><vu/><vu x=\"100\"/><meter/><meter x=\"10\"/><button 1=\"5\"/>"
                                "<button 1=\"6\"/></player>";
    build(shared);
    const auto& meters = player->getMeters();
    ASSERT_EQ(meters.size(), 4u);
    // The built-in VU strip is 6000 rows high and the level meter's 14; meters of the same kind
    // share one copy.
    ASSERT_EQ(meters[0]->getImage().getHeight(), 6000);
    EXPECT_EQ(pixelsOf(meters[0]->getImage()), pixelsOf(meters[1]->getImage()));
    ASSERT_EQ(meters[2]->getImage().getHeight(), 14);
    EXPECT_EQ(pixelsOf(meters[2]->getImage()), pixelsOf(meters[3]->getImage()));
    auto* first = dynamic_cast<juce::ImageButton*>(player->getButtons()[0].get());
    auto* second = dynamic_cast<juce::ImageButton*>(player->getButtons()[1].get());
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(pixelsOf(first->getNormalImage()), pixelsOf(second->getNormalImage()));
    // The next build decodes its own.
    const juce::Image before = meters[0]->getImage();
    build(shared);
    EXPECT_NE(pixelsOf(player->getMeters()[0]->getImage()), pixelsOf(before));

    // Two pictures that take the whole budget: a strip asked for first takes
    // the room of the second; asked for after them, there is none left and
    // its meter shows nothing.
    const juce::String big = base64Png(16384, 2048, juce::Colours::red);
    const juce::String pictures = "<images><0>" + big + "</0><1>" + big + "</1></images>";
    const juce::String knobs = "<knob 1=\"0\"/><knob 1=\"1\"/>";
    ASSERT_EQ(CPlayerGUI::maxPicturePixels, juce::int64(2) * 16384 * 2048);
    // The VU's built-in strip is paid for first, leaving room for only one of the two budget-sized
    // pictures.
    build("<player><vu/>" + pictures + knobs + "</player>");
    EXPECT_EQ(player->getImages().size(), 1u);
    EXPECT_EQ(player->getMeters()[0]->getImage().getHeight(), 6000);
    // With both big pictures paid for first, nothing is left for the VU strip, so its meter gets
    // no image; neither case raises an alert.
    build("<player>" + pictures + knobs + "<vu/></player>");
    EXPECT_EQ(player->getImages().size(), 2u);
    EXPECT_FALSE(player->getMeters()[0]->getImage().isValid());
    EXPECT_TRUE(alerts.empty());
}

/*
 * Tests that a player keyboard spreads its white keys over the whole width, labels its C keys,
 * keeps its note range and MIDI channel within limits and shows no scroll buttons. A final test
 * paints a panel in the default layout and saves screenshots of it. Each test builds a fresh
 * CPlayerKeyboard over the fixture's shared MidiKeyboardState. Only the screenshot test sets notes
 * on in that state.
 */
#include "BuiltInPictures.h"
#include "CPlayerKeyboard.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class CPlayerKeyboardTest : public ::testing::Test
{
protected:
    // Keeps the GUI framework set up for the fixture's lifetime, so components can be built and
    // painted without a running application.
    juce::ScopedJuceInitialiser_GUI juce;
    // Shared by every keyboard a test builds, so a note switched on here shows on all of them.
    juce::MidiKeyboardState state;
};

TEST_F(CPlayerKeyboardTest, WhiteKeysShareTheFullWidth)
{
    struct Case
    {
        int width, low, high;
        int whiteKeys;
        float keyWidth;
    };
    // Each expected key width is the width divided by the white-key count. For example, 700 / 35 =
    // 20, and 0..127 holds 75 white keys, giving 1000 / 75.
    const Case cases[] = {
        { 700, 36, 95, 35, 20.0f },
        { 574, 36, 95, 35, 574.0f / 35.0f },
        { 300, 60, 60, 1, 300.0f },
        { 300, 61, 62, 1, 300.0f },      // C# and D: one white key
        { 1000, 0, 127, 75, 1000.0f / 75.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " over " << c.low << ".." << c.high);
        CPlayerKeyboard keyboard(state);
        // The range is set before the size, so the width is worked out for the new range when the
        // size arrives.
        keyboard.setAvailableRange(c.low, c.high);
        keyboard.setSize(c.width, 60);
        EXPECT_EQ(keyboard.countWhiteKeys(), c.whiteKeys);
        EXPECT_FLOAT_EQ(keyboard.getKeyWidth(), c.keyWidth);
        // starting on a white key, the last white key ends at the right edge
        if ((0x54A >> (c.low % 12)) & 1)
            continue;
        int lastWhite = c.high;
        // Walks down from the top note until the mask no longer flags it, which leaves the highest
        // white key of the range.
        while ((0x54A >> (lastWhite % 12)) & 1)
            --lastWhite;
        // The right-edge check allows 0.01 for float rounding, since widths such as 574 / 35 are
        // not exact.
        EXPECT_NEAR(keyboard.getKeyStartPosition(lastWhite) + keyboard.getKeyWidth(), (float) c.width, 0.01f);
    }
}

TEST_F(CPlayerKeyboardTest, RangeWithoutWhiteKeysKeepsTheKeyWidth)
{
    CPlayerKeyboard keyboard(state);
    keyboard.setAvailableRange(36, 95);
    keyboard.setSize(700, 60);
    ASSERT_FLOAT_EQ(keyboard.getKeyWidth(), 20.0f);
    // With no white key in the range there is nothing to divide the width by, so the earlier 20.0
    // must stay.
    keyboard.setAvailableRange(37, 37); // a single black key
    EXPECT_EQ(keyboard.countWhiteKeys(), 0);
    EXPECT_FLOAT_EQ(keyboard.getKeyWidth(), 20.0f);
    // Resizing with zero white keys must also leave the width alone rather than divide by zero.
    keyboard.setSize(350, 60);
    EXPECT_FLOAT_EQ(keyboard.getKeyWidth(), 20.0f);
    // painting a keyboard of one black key is harmless
    PlayerTestSupport::paintComponent(keyboard);
}

TEST_F(CPlayerKeyboardTest, ZeroWidthLeavesTheKeyWidth)
{
    CPlayerKeyboard keyboard(state);
    // Records the width the keyboard starts with. A zero width must not replace it.
    const float before = keyboard.getKeyWidth();
    keyboard.setAvailableRange(36, 95);
    keyboard.setSize(0, 60);
    EXPECT_FLOAT_EQ(keyboard.getKeyWidth(), before);
}

TEST_F(CPlayerKeyboardTest, CKeysCarryNoteNamesUnlessSwitchedOff)
{
    CPlayerKeyboard keyboard(state);
    keyboard.setAvailableRange(36, 95);
    EXPECT_TRUE(keyboard.getShowNoteNames());
    const int cs[] = { 36, 48, 60, 72, 84 };
    // The octave number is the note divided by 12, minus 2. So 36 gives 3 − 2 = 1 (C1), and 0
    // gives −2 (C-2).
    const char* names[] = { "C1", "C2", "C3", "C4", "C5" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(keyboard.getWhiteNoteText(cs[i]), juce::String(names[i]));
    // Note 38 is not a C, so it carries no text even while names are on.
    EXPECT_EQ(keyboard.getWhiteNoteText(38), juce::String());
    EXPECT_EQ(keyboard.getWhiteNoteText(0), juce::String("C-2"));
    keyboard.setShowNoteNames(false);
    for (int note : cs)
        EXPECT_EQ(keyboard.getWhiteNoteText(note), juce::String());
}

// The framework's setters assert on values outside their limits, and its
// range setter stores a range whose ends are swapped as it comes.
TEST_F(CPlayerKeyboardTest, RangeAndChannelAreKeptWithinTheirLimits)
{
    struct RangeCase
    {
        int low, high, start, end;
    };
    // Out-of-order ends are swapped, and each end is clamped to 0..127. For example, 95,36 becomes
    // 36..95, −5,200 becomes 0..127 and 130,140 becomes 127..127.
    const RangeCase ranges[] = {
        { 36, 95, 36, 95 }, { 95, 36, 36, 95 }, { -5, 200, 0, 127 }, { 130, 140, 127, 127 }, { 60, 0, 0, 60 },
    };
    for (const auto& r : ranges)
    {
        CPlayerKeyboard keyboard(state);
        keyboard.setSize(574, 60);
        keyboard.setAvailableRange(r.low, r.high);
        EXPECT_EQ(keyboard.getRangeStart(), r.start) << r.low << "," << r.high;
        EXPECT_EQ(keyboard.getRangeEnd(), r.end) << r.low << "," << r.high;
        // Every range, including a clamped single note, still has to give a positive key width at
        // 574 pixels.
        EXPECT_GT(keyboard.getKeyWidth(), 0.0f);
    }
    struct ChannelCase
    {
        int given, channel;
    };
    // Channels are clamped to 1..16, so 0 and −3 become 1 and 17 becomes 16.
    const ChannelCase channels[] = { { 0, 1 }, { 1, 1 }, { 5, 5 }, { 16, 16 }, { 17, 16 }, { -3, 1 } };
    for (const auto& c : channels)
    {
        CPlayerKeyboard keyboard(state);
        keyboard.setMidiChannel(c.given);
        EXPECT_EQ(keyboard.getMidiChannel(), c.channel) << c.given;
    }
}

TEST_F(CPlayerKeyboardTest, NoScrollButtons)
{
    CPlayerKeyboard keyboard(state);
    keyboard.setAvailableRange(0, 127);
    keyboard.setSize(400, 60); // far too narrow for every key at the framework's width
    // Every child the keyboard holds must be hidden, since all 128 keys are squeezed into the
    // width instead of scrolling.
    for (auto* child : keyboard.getChildren())
        EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 0);
}

// The built-in background with the default skin's controls placed over it:
// the six knobs, the two display labels, the stop button, the two meter bars
// and the keyboard, the way a player without an instrument shows them.
TEST_F(CPlayerKeyboardTest, ScreenshotOfTheDefaultLayout)
{
    // The editor's knobs draw in the classic look (a pointer, no thumb dot).
    juce::LookAndFeel_V3 look;
    juce::Component panel;
    panel.setLookAndFeel(&look);
    panel.setSize(593, 242);
    // Owns the knobs, labels and button made with new, so they are deleted when the test ends.
    juce::OwnedArray<juce::Component> parts;

    const int knobPlaces[][2] = { { 75, 123 }, { 148, 124 }, { 222, 123 }, { 309, 124 }, { 393, 124 }, { 477, 124 } };
    // Spreads the six knob pointers over the dial: minimum, 0.3, maximum, 0.45, five sixths and
    // the middle.
    const double knobValues[] = { 0.0, 0.3, 1.0, 0.45, 5.0 / 6.0, 0.5 };
    for (int i = 0; i < 6; ++i)
    {
        auto* knob = new juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        parts.add(knob);
        knob->setRange(0.0, 1.0, 0.0);
        knob->setValue(knobValues[i], juce::dontSendNotification);
        knob->setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0x66dfc4c4));
        knob->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0x7fdadadc));
        knob->setBounds(knobPlaces[i][0], knobPlaces[i][1], 40, 40);
        panel.addAndMakeVisible(knob);
    }
    auto* name = new juce::Label({}, "Felt Piano");
    parts.add(name);
    name->setColour(juce::Label::textColourId, juce::Colours::white);
    name->setJustificationType(juce::Justification::topLeft);
    name->setBounds(173, 62, 286, 21);
    panel.addAndMakeVisible(name);
    auto* groups = new juce::Label({}, "Sustain, Release");
    parts.add(groups);
    groups->setColour(juce::Label::textColourId, juce::Colours::white);
    groups->setJustificationType(juce::Justification::topLeft);
    groups->setBounds(149, 82, 317, 23);
    panel.addAndMakeVisible(groups);

    const juce::Image buttonPicture = BuiltInPictures::button();
    auto* button = new juce::ImageButton("button");
    parts.add(button);
    // The button picture holds two 17×17 frames side by side. The left frame is the normal state
    // and the right frame is the pressed state.
    const juce::Image normal = buttonPicture.getClippedImage({ 0, 0, 17, 17 });
    const juce::Image pressed = buttonPicture.getClippedImage({ 17, 0, 17, 17 });
    button->setImages(true, false, true, normal, 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                      juce::Colours::transparentBlack, pressed, 1.0f, juce::Colours::transparentBlack, 0.0f);
    button->setBounds(471, 82, 24, 22);
    panel.addAndMakeVisible(button);

    CPlayerKeyboard keyboard(state);
    keyboard.setAvailableRange(36, 95);
    keyboard.setBounds(9, 180, 574, 60);
    panel.addAndMakeVisible(keyboard);
    // Puts four notes on channel 1 of the shared state, so those keys are drawn held down in the
    // shot.
    state.noteOn(1, 60, 0.8f);
    state.noteOn(1, 64, 0.8f);
    state.noteOn(1, 67, 0.8f);
    state.noteOn(1, 70, 0.8f);

    juce::Image shot = PlayerTestSupport::paintComponent(panel);
    {
        // the panel's own paint: the background under the controls
        juce::Image composed(juce::Image::ARGB, 593, 242, true);
        juce::Graphics g(composed);
        g.drawImageAt(BuiltInPictures::background(), 0, 0);
        g.drawImageAt(shot, 0, 0);
        const juce::Image bar = BuiltInPictures::meterBar();
        // Copies only the bar picture's rows from 6 down, placing them 6 pixels lower, so the left
        // bar stands shorter than the right.
        g.drawImage(bar, 479, 67 + 6, 2, 8, 0, 6, 2, 8); // left at about -12 dB
        g.drawImageAt(bar, 485, 67);                     // right at full scale
        shot = composed;
    }
    EXPECT_EQ(keyboard.countWhiteKeys(), 35);
    // At 574 pixels over 36..95, each of the 35 white keys is 574 / 35 ≈ 16.4 wide.
    EXPECT_FLOAT_EQ(keyboard.getKeyWidth(), 574.0f / 35.0f);
    PlayerTestSupport::saveScreenshot(shot, "default_layout");
    // The second file holds the same shot at twice its size.
    PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(shot, 2), "default_layout_x2");
}
} // namespace

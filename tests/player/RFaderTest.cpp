/*
 * Exercises RFader by calling its mouse and wheel handlers and setValue directly, recording every
 * delegate notification as a value plus a final flag. A table of scenarios builds a fader of a
 * given orientation, length and thumb, and sets a start value silently before attaching the
 * delegate. It then replays the steps through run and compares the resulting value, the
 * notification list and the range of the thumb position. Further tests check the default state,
 * and probe opaque pixels to see where the thumb is painted. They also check that a disabled fader
 * or one without a thumb paints nothing, and save a screenshot of the built-in thumb.
 */
#include "BuiltInPictures.h"
#include "PlayerTestSupport.h"
#include "RFader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct Notification
{
    float value;
    bool final;
    // Values compare within 1e-6, so float arithmetic such as 0.5 - 10/80 still matches the
    // table's 0.375.
    bool operator==(const Notification& o) const { return std::abs(value - o.value) < 1e-6f && final == o.final; }
};

std::ostream& operator<<(std::ostream& os, const Notification& n)
{
    return os << "{" << n.value << (n.final ? ", final}" : ", step}");
}

class RecordingDelegate : public RFaderDelegate
{
public:
    // Records the fader's value at the moment of the call, read back from the fader.
    void faderValueChanged(RFader* fader, bool final) override { calls.push_back({ fader->getValue(), final }); }
    std::vector<Notification> calls;
};

juce::Image solidThumb(int w, int h)
{
    juce::Image thumb(juce::Image::ARGB, w, h, true);
    // Fully opaque, so the paint probes can find the thumb by alpha 255.
    thumb.clear(thumb.getBounds(), juce::Colour(0xff3080e0));
    return thumb;
}

// One step of a mouse or program gesture along the fader's axis.
struct Step
{
    enum Kind
    {
        set,        // setValue(a, final false, notify true)
        press,      // mouse down at a
        drag,       // drag to a, from the last press
        release,    // mouse up at a, from the last press
        click,      // press and release at a
        wheel,      // wheel with deltaX a, deltaY b
        doubleClick // the framework's double click at a: down, up, down, double click, up
    };
    Kind kind;
    // a is a position along the axis, a value for set, or the wheel's deltaX; b is used only as
    // the wheel's deltaY.
    float a = 0.0f;
    float b = 0.0f;
};

struct Scenario
{
    const char* name;
    bool vertical;
    int length;      // fader size along its axis; across it is 31
    int thumbLength; // 0: no thumb picture
    float start;     // value set before the steps, without notification
    std::vector<Step> steps;
    float value;                      // value afterwards
    std::vector<Notification> calls; // notifications during the steps
};

class RFaderTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

void run(RFader& fader, const std::vector<Step>& steps)
{
    // Press point of the current gesture; drag and release events carry it as their down position,
    // so every drag is measured from the last press, not from the previous drag.
    juce::Point<float> down;
    // Maps a coordinate along the axis to a point 10 pixels in across it, inside the fader's
    // 31-pixel width.
    auto at = [&fader](float along)
    { return fader.isVertical() ? juce::Point<float>(10.0f, along) : juce::Point<float>(along, 10.0f); };
    for (const auto& s : steps)
    {
        switch (s.kind)
        {
        case Step::set:
            fader.setValue(s.a, false, true);
            break;
        case Step::press:
            down = at(s.a);
            fader.mouseDown(PlayerTestSupport::mouseEvent(fader, down, down));
            break;
        case Step::drag:
            fader.mouseDrag(PlayerTestSupport::mouseEvent(fader, at(s.a), down));
            break;
        case Step::release:
            fader.mouseUp(PlayerTestSupport::mouseEvent(fader, at(s.a), down));
            break;
        case Step::click:
            down = at(s.a);
            fader.mouseDown(PlayerTestSupport::mouseEvent(fader, down, down));
            fader.mouseUp(PlayerTestSupport::mouseEvent(fader, down, down));
            break;
        case Step::wheel:
        {
            juce::MouseWheelDetails wheel {};
            wheel.deltaX = s.a;
            wheel.deltaY = s.b;
            // The wheel's position plays no part, so the fader's origin is used.
            fader.mouseWheelMove(PlayerTestSupport::mouseEvent(fader, at(0.0f), at(0.0f)), wheel);
            break;
        }
        case Step::doubleClick:
        {
            down = at(s.a);
            // Click counts of 1 and then 2 follow what the framework sends, so the first press and
            // release also pass through the normal click path before mouseDoubleClick.
            fader.mouseDown(PlayerTestSupport::mouseEvent(fader, down, down, 1));
            fader.mouseUp(PlayerTestSupport::mouseEvent(fader, down, down, 1));
            fader.mouseDown(PlayerTestSupport::mouseEvent(fader, down, down, 2));
            fader.mouseDoubleClick(PlayerTestSupport::mouseEvent(fader, down, down, 2));
            fader.mouseUp(PlayerTestSupport::mouseEvent(fader, down, down, 2));
            break;
        }
        }
    }
}

// Worked from the table. At 0.5 the vertical thumb spans 40 to 60, and pressing at 45 then
// dragging to 55 moves it 10 of 80 pixels down: 0.5 - 0.125 = 0.375, reported as a step. Drags
// count from the press, so 40 to 48 gives 0.4, 40 to 36 gives 0.55 and 40 to 200 clamps to 0. A
// track click maps the release point as 1 - y/80: y 0 gives 1.0 and y 100 clamps to 0. Pressing at
// 10 and releasing at 30 gives a single final 0.625.
TEST_F(RFaderTest, Scenarios)
{
    // More table arithmetic. A wheel adds deltaY and repeats a final notification even when
    // clamped at 1.0. A double click at 56, the thumb's top at 0.3, returns to the default 1.0.
    // Horizontally the thumb sits at value * 80, so a click at 20 gives 0.25. With no thumb
    // picture the travel is 100, so a click at 25 gives 0.75. The table expects set to notify even
    // when the clamped value repeats, and expects a NaN to change and report nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using S = Step;
    // A vertical fader 100 high with a thumb 20 high: travel 80, thumb at
    // trunc((1 - value) * 80).
    const Scenario scenarios[] = {
        { "drag from the thumb", true, 100, 20, 0.5f, { { S::press, 45 }, { S::drag, 55 }, { S::release, 55 } },
          0.375f, { { 0.375f, false } } },
        { "every drag step reports", true, 100, 20, 0.5f,
          { { S::press, 40 }, { S::drag, 48 }, { S::drag, 36 }, { S::drag, 200 }, { S::release, 200 } }, 0.0f,
          { { 0.4f, false }, { 0.55f, false }, { 0.0f, false } } },
        { "thumb edges both grab", true, 100, 20, 0.5f,
          { { S::press, 60 }, { S::drag, 68 }, { S::release, 68 }, { S::press, 50 }, { S::drag, 42 } }, 0.5f,
          { { 0.4f, false }, { 0.5f, false } } },
        { "click on the track at the top", true, 100, 20, 0.5f, { { S::click, 0 } }, 1.0f, { { 1.0f, true } } },
        { "click below the travel clamps", true, 100, 20, 0.5f, { { S::click, 100 } }, 0.0f, { { 0.0f, true } } },
        { "press off the thumb does not drag", true, 100, 20, 0.5f,
          { { S::press, 10 }, { S::drag, 30 }, { S::release, 30 } }, 0.625f, { { 0.625f, true } } },
        { "click on the thumb changes nothing", true, 100, 20, 0.5f, { { S::click, 50 } }, 0.5f, {} },
        { "wheel up to the top, then again", true, 100, 20, 0.9f,
          { { S::wheel, 0.0f, 0.2f }, { S::wheel, 0.0f, 0.2f } }, 1.0f, { { 1.0f, true }, { 1.0f, true } } },
        { "wheel without movement", true, 100, 20, 0.5f, { { S::wheel, 0.3f, 0.0f } }, 0.5f, {} },
        { "double click at the default", true, 100, 20, 1.0f, { { S::doubleClick, 0 } }, 1.0f, {} },
        { "double click returns to the default", true, 100, 20, 0.3f, { { S::doubleClick, 56 } }, 1.0f,
          { { 1.0f, true } } },
        { "value outside the range is clamped", true, 100, 20, 1.0f,
          { { S::set, 1.5f }, { S::set, -3.0f }, { S::set, -3.0f } }, 0.0f,
          { { 1.0f, false }, { 0.0f, false }, { 0.0f, false } } },
        { "a value that is not a number is ignored", true, 100, 20, 0.5f, { { S::set, nan } }, 0.5f, {} },
        // Horizontal: 31 + travel wide, thumb at trunc(value * travel).
        { "horizontal drag", false, 100, 20, 0.5f, { { S::press, 45 }, { S::drag, 55 } }, 0.625f,
          { { 0.625f, false } } },
        { "horizontal click", false, 100, 20, 0.5f, { { S::click, 20 } }, 0.25f, { { 0.25f, true } } },
        { "horizontal wheel takes a large sideways delta", false, 100, 20, 0.5f, { { S::wheel, -0.25f, 0.1f } },
          0.25f, { { 0.25f, true } } },
        { "horizontal wheel ignores a tiny sideways delta", false, 100, 20, 0.5f, { { S::wheel, 0.0005f, 0.25f } },
          0.75f, { { 0.75f, true } } },
        // No thumb picture: a thumb of 0 by 0, the travel is the whole length.
        { "no thumb picture", true, 100, 0, 0.5f, { { S::click, 25 } }, 0.75f, { { 0.75f, true } } },
        // A thumb as long as the fader or longer: nothing to travel, so no
        // position maps to a value and nothing is divided by 0.
        { "no travel ignores the mouse", true, 20, 20, 0.5f,
          { { S::click, 5 }, { S::press, 10 }, { S::drag, 15 }, { S::release, 15 } }, 0.5f, {} },
        { "negative travel ignores the mouse", true, 20, 34, 0.5f,
          { { S::click, 19 }, { S::press, 2 }, { S::drag, -5 }, { S::release, -5 } }, 0.5f, {} },
        { "no travel still takes the wheel", true, 20, 20, 0.5f, { { S::wheel, 0.0f, 0.25f } }, 0.75f,
          { { 0.75f, true } } },
    };
    for (const auto& sc : scenarios)
    {
        // Labels any failure with the scenario's name.
        SCOPED_TRACE(sc.name);
        RFader fader;
        RecordingDelegate delegate;
        fader.setVertical(sc.vertical);
        if (sc.vertical)
            fader.setSize(31, sc.length);
        else
            fader.setSize(sc.length, 31);
        if (sc.thumbLength > 0)
            fader.setThumbImage(sc.vertical ? solidThumb(31, sc.thumbLength) : solidThumb(sc.thumbLength, 31));
        // The start value goes in as final and without notification, and the delegate is attached
        // only afterwards, so the recorded calls hold just what the steps caused.
        fader.setValue(sc.start, true, false);
        fader.setDelegate(&delegate);
        run(fader, sc.steps);
        EXPECT_FLOAT_EQ(fader.getValue(), sc.value);
        EXPECT_EQ(delegate.calls, sc.calls);
        EXPECT_GE(fader.getThumbPosition(), 0);
        // Whatever the steps did, the thumb stays between 0 and the travel, with a negative travel
        // counted as 0.
        EXPECT_LE(fader.getThumbPosition(), juce::jmax(0, fader.getTravel()));
    }
}

TEST_F(RFaderTest, StartsAtTheTopWithoutNotifying)
{
    RFader fader;
    RecordingDelegate delegate;
    fader.setDelegate(&delegate);
    EXPECT_EQ(fader.getValue(), 1.0f);
    EXPECT_EQ(fader.getDefaultValue(), 1.0f);
    EXPECT_TRUE(fader.isVertical());
    fader.setValue(0.25f, true, false);
    EXPECT_EQ(fader.getValue(), 0.25f);
    // setValue with notify false reports nothing even with a delegate attached.
    EXPECT_TRUE(delegate.calls.empty());
}

// Where the thumb is drawn: the top row of opaque pixels of the painted fader.
int paintedThumbTop(RFader& fader)
{
    // Column 5 lies inside the 31-wide thumb, and only the thumb is opaque, so -1 means no thumb
    // was drawn.
    const juce::Image shot = PlayerTestSupport::paintComponent(fader);
    for (int y = 0; y < shot.getHeight(); ++y)
        if (shot.getPixelAt(5, y).getAlpha() == 255)
            return y;
    return -1;
}

int paintedThumbLeft(RFader& fader)
{
    const juce::Image shot = PlayerTestSupport::paintComponent(fader);
    for (int x = 0; x < shot.getWidth(); ++x)
        if (shot.getPixelAt(x, 5).getAlpha() == 255)
            return x;
    return -1;
}

TEST_F(RFaderTest, ThumbIsDrawnAtItsPosition)
{
    struct Case
    {
        float value;
        int top;
    };
    // 0.33 gives (1 - 0.33) * 80 = 53.6, truncated to 53; value 0 puts the thumb at the bottom of
    // the 80-pixel travel.
    const Case vertical[] = { { 1.0f, 0 }, { 0.0f, 80 }, { 0.5f, 40 }, { 0.33f, 53 } };
    RFader fader;
    fader.setSize(31, 100);
    fader.setThumbImage(solidThumb(31, 20));
    for (const auto& c : vertical)
    {
        fader.setValue(c.value, true, false);
        EXPECT_EQ(fader.getThumbPosition(), c.top) << c.value;
        EXPECT_EQ(paintedThumbTop(fader), c.top) << c.value;
    }

    RFader across;
    across.setVertical(false);
    across.setSize(100, 31);
    across.setThumbImage(solidThumb(20, 31));
    // Here the field top holds the left edge; 0.33 * 80 = 26.4 truncates to 26, and value 1 sits
    // at the right end.
    const Case horizontal[] = { { 1.0f, 80 }, { 0.0f, 0 }, { 0.5f, 40 }, { 0.33f, 26 } };
    for (const auto& c : horizontal)
    {
        across.setValue(c.value, true, false);
        EXPECT_EQ(paintedThumbLeft(across), c.top) << c.value;
    }
}

TEST_F(RFaderTest, DisabledOrWithoutThumbDrawsNothing)
{
    juce::Component parent;
    RFader fader;
    parent.setSize(100, 100);
    parent.addAndMakeVisible(fader);
    fader.setSize(31, 100);
    fader.setThumbImage(solidThumb(31, 20));
    // Enabled and at the default 1.0, the thumb is drawn at the very top.
    EXPECT_EQ(paintedThumbTop(fader), 0);
    fader.setEnabled(false);
    EXPECT_EQ(paintedThumbTop(fader), -1);
    fader.setEnabled(true);
    // Disabling only the parent also hides the thumb, since a component under a disabled parent
    // reports itself disabled.
    parent.setEnabled(false);
    EXPECT_EQ(paintedThumbTop(fader), -1);
    parent.setEnabled(true);
    // An empty image takes the thumb picture away.
    fader.setThumbImage(juce::Image());
    EXPECT_EQ(paintedThumbTop(fader), -1);
}

TEST_F(RFaderTest, ScreenshotOfBuiltInThumbOnATrack)
{
    // The built-in thumb at three values over a drawn slot, as a skin would
    // show it on its background.
    const float values[] = { 1.0f, 0.6f, 0.0f };
    // Three 50-pixel slots plus a 10-pixel margin; each 31 by 130 fader is drawn 10 pixels down.
    juce::Image sheet(juce::Image::ARGB, 3 * 50 + 10, 150, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff303338));
    for (int i = 0; i < 3; ++i)
    {
        const int x = 10 + 50 * i;
        g.setColour(juce::Colour(0xff0c0c0e));
        // A 5-pixel slot from x + 13 to x + 18, centred under the 31-pixel fader, running from y
        // 20 to 130 of the sheet.
        g.fillRoundedRectangle((float) x + 13.0f, 20.0f, 5.0f, 110.0f, 2.0f);
        RFader fader;
        fader.setSize(31, 130);
        fader.setThumbImage(BuiltInPictures::faderThumb());
        fader.setValue(values[i], true, false);
        g.drawImageAt(PlayerTestSupport::paintComponent(fader), x, 10);
    }
    // Only checks that the file was written; the sheet is doubled in size for a person to look at.
    EXPECT_TRUE(PlayerTestSupport::saveScreenshot(PlayerTestSupport::enlarged(sheet, 2), "fader_thumbs").existsAsFile());
}
} // namespace

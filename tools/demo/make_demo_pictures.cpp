// Draws the demo instrument's own skin pictures and writes them as PNG files
// into the folder given on the command line (normally resources/demo). Run by
// hand after a change to the art; the files it writes are committed and the
// demo maker embeds them in the instrument (background picture, knob strip
// and meter bar in the skin). The layout matches the demo's skin text in
// tests/support/DemoInstrument.cpp.
//
//     make_demo_pictures <output folder>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Rectangle;

// The layout the skin text uses.
constexpr int width = 640;
// The background picture is width x height pixels; the skin places the other pictures on this
// layout.
constexpr int height = 330;
constexpr int knobSize = 56;
// The knob strip stacks 64 square frames of 56 pixels, an image of 56 x 3584, and frame i shows
// the value i / 63.
constexpr int knobFrames = 64;
// The top edge of every knob's frame on the background, so a knob's centre is at y 166 + 28 = 194.
constexpr int knobTop = 166;
// The x centres of the six knobs, matched to the captions by index; both arrays need six entries
// for the loop over k.
const int knobCentres[] = { 70, 160, 250, 340, 460, 570 };
const char* const knobCaptions[] = { "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VOLUME", "PAN" };
// The meter picture is one 8 x 80 bar of segments.
constexpr int meterWidth = 8;
constexpr int meterHeight = 80;

// ARGB colours shared by the background, knobs and meter.
const Colour teal(0xff2e7d9a);
const Colour tealLight(0xff7fd3e8);
const Colour ink(0xffe8f4f8);

// tracking sets the font's extra kerning factor, widening the letter spacing of the captions.
juce::Font font(float size, bool bold, float tracking = 0.0f)
{
    juce::Font f("DejaVu Sans", size, bold ? juce::Font::bold : juce::Font::plain);
    f.setExtraKerningFactor(tracking);
    return f;
}

// The sweep of every knob: from 7 o'clock to 5 o'clock.
constexpr float sweepStart = juce::MathConstants<float>::pi * 1.25f;
// The angles run clockwise from 12 o'clock, which the x = sin and y = -cos arithmetic below
// follows; the sweep spans 1.5 pi, or 270 degrees.
constexpr float sweepEnd = juce::MathConstants<float>::pi * 2.75f;

Image drawBackground()
{
    Image image(Image::ARGB, width, height, true);
    Graphics g(image);
    // A fixed seed gives the same grain on every run, so the committed picture changes only when
    // the art does.
    juce::Random random(23);

    // A deep blue-green body, lighter towards the top, with a fine grain.
    g.setGradientFill(juce::ColourGradient(Colour(0xff1d4a5c), 0.0f, 0.0f, Colour(0xff0d2530), 0.0f,
                                           static_cast<float>(height), false));
    g.fillAll();
    // 640 x 330 / 6 = 35200 single-pixel specks, each black or white at 3.5% opacity.
    for (int i = 0; i < width * height / 6; ++i)
    {
        g.setColour((random.nextBool() ? Colour(0xffffffff) : Colour(0xff000000)).withAlpha(0.035f));
        g.fillRect(random.nextInt(width), random.nextInt(height), 1, 1);
    }

    // Title band.
    g.setGradientFill(juce::ColourGradient(Colour(0xff0a1c24), 0.0f, 0.0f, Colour(0xff12303c), 0.0f, 48.0f, false));
    g.fillRect(0, 0, width, 48);
    g.setColour(teal.brighter(0.4f));
    // A 2-pixel line at y 47..48 marks the lower edge of the 48-pixel title band.
    g.fillRect(0, 47, width, 2);
    g.setFont(font(26.0f, true, 0.22f));
    g.setColour(ink);
    g.drawText("PARNAVEL", 24, 8, 260, 34, juce::Justification::centredLeft);
    g.setFont(font(13.0f, true, 0.35f));
    g.setColour(tealLight);
    g.drawText("DEMO INSTRUMENT", 232, 12, 200, 28, juce::Justification::centredLeft);
    g.setFont(font(11.0f, false, 0.05f));
    g.setColour(ink.withAlpha(0.55f));
    // Right-aligned text in a box from x 410 to 616, ending 24 pixels from the right edge.
    g.drawText("KEYS: C1    PAD: D1", width - 230, 12, 206, 28, juce::Justification::centredRight);

    // The display: a dark glass panel with captions beside the three labels
    // and a recess for the two meters.
    const Rectangle<float> display(24.0f, 60.0f, static_cast<float>(width - 48), 92.0f);
    g.setColour(Colour(0x66000000));
    // The shadow is filled first, 2 pixels lower, so the panel drawn over it leaves only a lower
    // rim showing.
    g.fillRoundedRectangle(display.translated(0.0f, 2.0f), 8.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xff06141a), 0.0f, display.getY(), Colour(0xff0b2129), 0.0f,
                                           display.getBottom(), false));
    g.fillRoundedRectangle(display, 8.0f);
    g.setColour(teal.withAlpha(0.8f));
    // Reducing by half a pixel puts the 1-pixel outline on pixel centres, keeping it sharp.
    g.drawRoundedRectangle(display.reduced(0.5f), 8.0f, 1.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0x22ffffff), 0.0f, display.getY(), Colour(0x00ffffff), 0.0f,
                                           display.getY() + 30.0f, false));
    // A gloss over the panel's top 30 pixels, fading from faint white to transparent.
    g.fillRoundedRectangle(display.reduced(2.0f).withHeight(30.0f), 6.0f);

    const char* const captions[] = { "INSTRUMENT", "GROUP", "ACTIVE" };
    // The caption rows' y values; a separator is drawn 26 pixels below each of the first two rows
    // only, so the lines fall between rows.
    const int rows[] = { 66, 94, 120 };
    g.setFont(font(10.0f, true, 0.18f));
    for (int i = 0; i < 3; ++i)
    {
        g.setColour(tealLight.withAlpha(0.85f));
        g.drawText(captions[i], 40, rows[i], 100, 24, juce::Justification::centredLeft);
        if (i < 2)
        {
            g.setColour(teal.withAlpha(0.35f));
            g.fillRect(40, rows[i] + 26, 510, 1);
        }
    }
    // Meter recess with L and R.
    g.setColour(Colour(0xff020a0d));
    // The recess covers x 568..604 and y 64..148; the L and R labels sit just outside its left and
    // right edges.
    g.fillRoundedRectangle(568.0f, 64.0f, 36.0f, 84.0f, 4.0f);
    g.setFont(font(9.0f, true));
    g.setColour(ink.withAlpha(0.6f));
    g.drawText("L", 556, 134, 12, 12, juce::Justification::centred);
    g.drawText("R", 604, 134, 12, 12, juce::Justification::centred);

    // Knob places: a shallow well, a scale of ticks and the caption.
    for (int k = 0; k < 6; ++k)
    {
        const float cx = static_cast<float>(knobCentres[k]);
        // For every knob, cy = 166 + 56 / 2 = 194, the same centre the strip frames are drawn
        // around.
        const float cy = knobTop + knobSize * 0.5f;
        g.setColour(Colour(0x55000000));
        // The well is 72 pixels across, 16 more than the 56-pixel knob, so a ring shows around it.
        g.fillEllipse(cx - 36.0f, cy - 36.0f, 72.0f, 72.0f);
        for (int t = 0; t <= 10; ++t)
        {
            // There are eleven ticks, 27 degrees apart; t = 0, 5 and 10 (start, middle and end)
            // are longer, brighter and thicker.
            const float angle = sweepStart + (sweepEnd - sweepStart) * t / 10.0f;
            const float inner = 33.0f, outer = (t % 5 == 0) ? 39.0f : 36.5f;
            g.setColour(ink.withAlpha(t % 5 == 0 ? 0.8f : 0.45f));
            g.drawLine(cx + inner * std::sin(angle), cy - inner * std::cos(angle), cx + outer * std::sin(angle),
                       cy - outer * std::cos(angle), t % 5 == 0 ? 1.6f : 1.0f);
        }
        g.setFont(font(10.0f, true, 0.16f));
        g.setColour(ink.withAlpha(0.9f));
        // The caption is centred in a 100-pixel box under the knob, at y 166 + 56 + 8 = 230.
        g.drawText(knobCaptions[k], static_cast<int>(cx) - 50, knobTop + knobSize + 8, 100, 16,
                   juce::Justification::centred);
    }
    // Group envelope and output, apart.
    g.setColour(teal.withAlpha(0.5f));
    // The divider at x 400 falls between the fourth knob (340) and the fifth (460), parting the
    // envelope knobs from volume and pan.
    g.fillRect(400, 168, 1, 70);
    g.setFont(font(9.0f, true, 0.3f));
    g.setColour(tealLight.withAlpha(0.7f));
    g.drawText("GROUP ENVELOPE", 40, 244, 340, 12, juce::Justification::centred);
    g.drawText("OUTPUT", 420, 244, 200, 12, juce::Justification::centred);

    // The keyboard's bed.
    g.setColour(Colour(0xff050e12));
    // The keyboard's bed fills y 258..326, below the group labels at y 244.
    g.fillRoundedRectangle(8.0f, 258.0f, static_cast<float>(width - 16), 68.0f, 5.0f);
    g.setColour(teal.brighter(0.3f));
    g.fillRect(12, 260, width - 24, 2);

    // Screws.
    for (const auto& p : { juce::Point<float>(10.0f, 58.0f), juce::Point<float>(width - 10.0f, 58.0f),
                           juce::Point<float>(10.0f, 248.0f), juce::Point<float>(width - 10.0f, 248.0f) })
    {
        // The gradient runs light at the top left to dark at the bottom right, so each screw head
        // looks lit from the top left.
        g.setGradientFill(juce::ColourGradient(Colour(0xffb8c4c8), p.x - 3.0f, p.y - 3.0f, Colour(0xff3a4448), p.x + 3.0f,
                                               p.y + 3.0f, false));
        g.fillEllipse(p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);
        g.setColour(Colour(0xaa101010));
        g.drawLine(p.x - 3.0f, p.y + 1.0f, p.x + 3.0f, p.y - 1.0f, 1.2f);
    }
    return image;
}

// One frame of the knob at a value 0..1.
void drawKnob(Graphics& g, float value, Rectangle<float> area)
{
    const auto centre = area.getCentre();
    // For a 56-pixel frame the radius is 56 / 2 - 2 = 26, leaving room for the 4-pixel track
    // stroke.
    const float radius = area.getWidth() * 0.5f - 2.0f;

    // The value arc in the instrument colour, over a dark track.
    juce::Path track;
    track.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, sweepStart, sweepEnd, true);
    g.setColour(Colour(0xff061318));
    g.strokePath(track, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // At value 0 only the dark track is drawn, with no value arc over it.
    if (value > 0.0f)
    {
        juce::Path arc;
        arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, sweepStart,
                          sweepStart + (sweepEnd - sweepStart) * value, true);
        g.setColour(tealLight);
        g.strokePath(arc, juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The cap: a shadow, a metal body lit from the top left, a rim.
    const float cap = radius - 6.0f;
    g.setColour(Colour(0x88000000));
    g.fillEllipse(centre.x - cap, centre.y - cap + 2.0f, cap * 2.0f, cap * 2.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xff5c6e76), centre.x - cap, centre.y - cap, Colour(0xff141c20),
                                           centre.x + cap, centre.y + cap, false));
    g.fillEllipse(centre.x - cap, centre.y - cap, cap * 2.0f, cap * 2.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xff38464c), centre.x, centre.y - cap * 0.7f, Colour(0xff1c262a),
                                           centre.x, centre.y + cap * 0.7f, false));
    // A smaller inner disc, 0.78 of the cap, with its own vertical gradient, over the body.
    g.fillEllipse(centre.x - cap * 0.78f, centre.y - cap * 0.78f, cap * 1.56f, cap * 1.56f);
    g.setColour(Colour(0x55ffffff));
    g.drawEllipse(centre.x - cap + 0.5f, centre.y - cap + 0.5f, cap * 2.0f - 1.0f, cap * 2.0f - 1.0f, 1.0f);

    // The pointer.
    const float angle = sweepStart + (sweepEnd - sweepStart) * value;
    // The pointer runs from a quarter to nine tenths of the cap's radius, at the same angle as the
    // arc's end.
    const juce::Point<float> inner(centre.x + cap * 0.25f * std::sin(angle), centre.y - cap * 0.25f * std::cos(angle));
    const juce::Point<float> outer(centre.x + cap * 0.9f * std::sin(angle), centre.y - cap * 0.9f * std::cos(angle));
    g.setColour(ink);
    g.drawLine(juce::Line<float>(inner, outer), 2.5f);
}

Image drawKnobStrip()
{
    // The image starts cleared to transparent, so only the knob drawing shows over the background.
    Image image(Image::ARGB, knobSize, knobSize * knobFrames, true);
    Graphics g(image);
    for (int frame = 0; frame < knobFrames; ++frame)
        drawKnob(g, static_cast<float>(frame) / (knobFrames - 1),
                 Rectangle<float>(0.0f, static_cast<float>(frame * knobSize), knobSize, knobSize));
    return image;
}

// Sixteen LED segments from green through amber to red, lit from the bottom.
Image drawMeterBar()
{
    Image image(Image::ARGB, meterWidth, meterHeight, true);
    Graphics g(image);
    constexpr int segments = 16;
    // 80 / 16 gives 5 pixels per segment.
    const float step = static_cast<float>(meterHeight) / segments;
    for (int s = 0; s < segments; ++s)
    {
        const int fromBottom = s;
        // Segments 0..10 are green, 11..13 amber and 14..15 red, counted from the bottom.
        const Colour colour = fromBottom >= 14 ? Colour(0xffff4a3d)
                              : fromBottom >= 11 ? Colour(0xffffc23d)
                                                 : Colour(0xff4fe3a0);
        // Segment s is drawn upward from the bottom: s = 0 starts at y 75, s = 15 at y 0.
        const float y = meterHeight - (s + 1) * step;
        g.setColour(colour);
        // A 1-pixel gap above and below leaves each segment 5 - 2 = 3 pixels tall.
        g.fillRoundedRectangle(0.0f, y + 1.0f, static_cast<float>(meterWidth), step - 2.0f, 1.0f);
        g.setColour(Colour(0x55ffffff));
        g.fillRect(1.0f, y + 1.0f, static_cast<float>(meterWidth) - 2.0f, 1.0f);
    }
    return image;
}

bool write(const Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream writes after an existing file's contents, so the old file is deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << "\n";
    return true;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_demo_pictures <output folder>\n";
        return 2;
    }
    // JUCE's GUI subsystem, which the font and image code needs, stays initialised for the rest of
    // main.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is taken from the working directory; an absolute one stays as given.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    folder.createDirectory();
    // && stops at the first picture that fails, and the later pictures are then not written.
    const bool ok = write(drawBackground(), folder.getChildFile("background.png"))
                    && write(drawKnobStrip(), folder.getChildFile("knob.png"))
                    && write(drawMeterBar(), folder.getChildFile("meter.png"));
    return ok ? 0 : 1;
}

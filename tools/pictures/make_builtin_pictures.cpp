// Draws the player's built-in pictures and writes them as PNG files into the
// folder given on the command line (normally resources/). Run by hand after a
// change to the art; the PNG files it writes are committed. The drawing uses
// a fixed random seed and the DejaVu typefaces, so a run on the same system
// gives the same files.
//
//     make_builtin_pictures <output folder> [<preview folder>]
//
// With a preview folder it also writes enlarged copies there (pixels kept
// sharp) and a sheet of VU frames, for looking at the small pictures.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Rectangle;

const juce::String sansName = "DejaVu Sans";
const juce::String condensedName = "DejaVu Sans Condensed";

juce::Font captionFont(float height, bool bold, float tracking, const juce::String& face = sansName)
{
    juce::Font f(face, height, bold ? juce::Font::bold : juce::Font::plain);
    f.setExtraKerningFactor(tracking);
    return f;
}

void drawCentredText(Graphics& g, const juce::String& text, const juce::Font& font, Rectangle<float> area, Colour colour,
                     juce::Justification just = juce::Justification::centred)
{
    g.setFont(font);
    g.setColour(colour);
    g.drawText(text, area, just, false);
}

// Text with a dark line under it and a faint light one above, as if stamped
// into the metal.
void drawEngraved(Graphics& g, const juce::String& text, const juce::Font& font, Rectangle<float> area, Colour colour,
                  juce::Justification just = juce::Justification::centred)
{
    drawCentredText(g, text, font, area.translated(0.0f, 1.0f), Colour(0x90000000), just);
    drawCentredText(g, text, font, area, colour, just);
}

// Horizontal brushed-metal grain over a base colour: every row gets its own
// slight brightness, then short streaks lighter and darker than the row.
void brushedMetal(Graphics& g, Rectangle<int> area, Colour base, juce::Random& random, float strength)
{
    g.setColour(base);
    g.fillRect(area);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const float shade = (random.nextFloat() - 0.5f) * strength;
        g.setColour(shade > 0 ? Colour(0xffffffff).withAlpha(shade) : Colour(0xff000000).withAlpha(-shade));
        g.fillRect(area.getX(), y, area.getWidth(), 1);
    }
    const int streaks = area.getWidth() * area.getHeight() / 40;
    for (int i = 0; i < streaks; ++i)
    {
        const int y = area.getY() + random.nextInt(area.getHeight());
        const int length = 8 + random.nextInt(70);
        const int x = area.getX() - length / 2 + random.nextInt(area.getWidth());
        const bool light = random.nextBool();
        g.setColour((light ? Colour(0xffffffff) : Colour(0xff000000)).withAlpha(strength * 0.6f * random.nextFloat()));
        g.fillRect(x, y, length, 1);
    }
}

// A recess: dark fill, darker shadow along the top and left, a thin light
// edge along the bottom and right.
void recess(Graphics& g, Rectangle<float> r, float corner, Colour fill)
{
    g.setColour(Colour(0x30ffffff));
    g.drawRoundedRectangle(r.translated(0.0f, 1.0f).expanded(0.5f), corner, 1.0f);
    g.setColour(fill);
    g.fillRoundedRectangle(r, corner);
    juce::Path inner;
    inner.addRoundedRectangle(r, corner);
    g.saveState();
    g.reduceClipRegion(inner);
    juce::ColourGradient shadow(Colour(0xa0000000), 0.0f, r.getY(), Colour(0x00000000), 0.0f, r.getY() + 6.0f, false);
    g.setGradientFill(shadow);
    g.fillRect(r);
    g.restoreState();
    g.setColour(Colour(0xff050505));
    g.drawRoundedRectangle(r, corner, 1.0f);
}

void screw(Graphics& g, float cx, float cy, float angle)
{
    const float r = 4.0f;
    g.setColour(Colour(0x80000000));
    g.fillEllipse(cx - r - 0.5f, cy - r + 0.5f, 2 * r + 1.0f, 2 * r + 1.0f);
    juce::ColourGradient head(Colour(0xffc9ccd1), cx - r, cy - r, Colour(0xff4a4d52), cx + r, cy + r, false);
    g.setGradientFill(head);
    g.fillEllipse(cx - r, cy - r, 2 * r, 2 * r);
    g.setColour(Colour(0xff2a2c30));
    g.drawEllipse(cx - r, cy - r, 2 * r, 2 * r, 0.6f);
    juce::Path slot;
    slot.addRectangle(-r + 1.0f, -0.6f, 2 * r - 2.0f, 1.2f);
    g.setColour(Colour(0xff25272b));
    g.fillPath(slot, juce::AffineTransform::rotation(angle).translated(cx, cy));
}

// Scale marks around one knob place of the default skin: the arc the knob's
// pointer travels (from 7 o'clock to 5 o'clock), eleven ticks, and small dots
// at the ends.
void knobScale(Graphics& g, float cx, float cy)
{
    const float start = juce::MathConstants<float>::pi * 1.2f;
    const float end = juce::MathConstants<float>::pi * 2.8f;
    // a soft dark well under the knob
    juce::ColourGradient well(Colour(0x70000000), cx, cy + 1.0f, Colour(0x00000000), cx, cy + 25.0f, true);
    g.setGradientFill(well);
    g.fillEllipse(cx - 25.0f, cy - 24.0f, 50.0f, 50.0f);
    for (int i = 0; i <= 10; ++i)
    {
        const float a = start + (end - start) * (float) i / 10.0f;
        const bool major = i == 0 || i == 5 || i == 10;
        const float r1 = 22.5f, r2 = major ? 27.0f : 25.0f;
        const float sx = std::sin(a), sy = -std::cos(a);
        g.setColour(Colour(0x80000000));
        g.drawLine(cx + sx * r1, cy + sy * r1 + 1.0f, cx + sx * r2, cy + sy * r2 + 1.0f, major ? 1.6f : 1.1f);
        g.setColour(major ? Colour(0xffd8dbe0) : Colour(0xff9a9ea6));
        g.drawLine(cx + sx * r1, cy + sy * r1, cx + sx * r2, cy + sy * r2, major ? 1.6f : 1.1f);
    }
}

Image makeBackground()
{
    const int w = 593, h = 242;
    Image image(Image::ARGB, w, h, true);
    Graphics g(image);
    juce::Random random(0x5eed1);

    // Panel: dark brushed metal with rounded corners.
    juce::Path outline;
    outline.addRoundedRectangle(0.0f, 0.0f, (float) w, (float) h, 7.0f);
    g.saveState();
    g.reduceClipRegion(outline);
    brushedMetal(g, { 0, 0, w, h }, Colour(0xff303338), random, 0.07f);
    // light falls from above: the panel darkens slightly towards the bottom
    g.setGradientFill(juce::ColourGradient(Colour(0x18ffffff), 0.0f, 46.0f, Colour(0x28000000), 0.0f, (float) h, false));
    g.fillRect(0, 46, w, h - 46);

    // Title band.
    brushedMetal(g, { 0, 0, w, 46 }, Colour(0xff1c1d21), random, 0.05f);
    g.setGradientFill(juce::ColourGradient(Colour(0x22ffffff), 0.0f, 0.0f, Colour(0x00ffffff), 0.0f, 24.0f, false));
    g.fillRect(0, 0, w, 24);
    g.setColour(Colour(0xff0b0b0d));
    g.fillRect(0, 45, w, 1);
    g.setGradientFill(juce::ColourGradient(Colour(0x00e0892b), 0.0f, 0.0f, Colour(0x00e0892b), (float) w, 0.0f, false));
    juce::ColourGradient accent(Colour(0x00e8902e), 20.0f, 0.0f, Colour(0x00e8902e), (float) w - 20.0f, 0.0f, false);
    accent.addColour(0.15, Colour(0xffe8902e));
    accent.addColour(0.85, Colour(0xffe8902e));
    g.setGradientFill(accent);
    g.fillRect(20, 46, w - 40, 1);
    g.setColour(Colour(0x50e8902e));
    g.fillRect(20, 47, w - 40, 1);

    drawEngraved(g, "PARNAVEL", captionFont(22.0f, true, 0.28f), { 26.0f, 8.0f, 240.0f, 30.0f }, Colour(0xffeceef2),
                 juce::Justification::centredLeft);
    drawCentredText(g, "SAMPLE PLAYER", captionFont(10.0f, false, 0.35f), { 330.0f, 12.0f, 236.0f, 22.0f },
                    Colour(0xffe8902e), juce::Justification::centredRight);

    // Display: a recessed dark glass with the two caption rows.
    const Rectangle<float> display(95.0f, 58.0f, 400.0f, 48.0f);
    recess(g, display, 4.0f, Colour(0xff0a1216));
    g.setGradientFill(juce::ColourGradient(Colour(0x2a6fc3d6), display.getCentreX(), display.getCentreY(),
                                           Colour(0x000a1216), display.getX(), display.getY(), true));
    g.fillRoundedRectangle(display.reduced(1.0f), 4.0f);
    // faint glass reflection over the upper half
    g.setGradientFill(juce::ColourGradient(Colour(0x14ffffff), 0.0f, display.getY(), Colour(0x00ffffff), 0.0f,
                                           display.getCentreY(), false));
    g.fillRoundedRectangle(display.reduced(2.0f).withHeight(22.0f), 3.0f);
    g.setColour(Colour(0x336fc3d6));
    g.fillRect(101.0f, 82.0f, 360.0f, 1.0f);
    const Colour captionBlue(0xff79aebd);
    drawCentredText(g, "INSTRUMENT", captionFont(8.0f, true, 0.08f, condensedName), { 101.0f, 63.0f, 70.0f, 19.0f },
                    captionBlue, juce::Justification::centredLeft);
    drawCentredText(g, "GROUPS", captionFont(8.0f, true, 0.08f, condensedName), { 101.0f, 83.0f, 46.0f, 21.0f },
                    captionBlue, juce::Justification::centredLeft);
    // the two level meters' slots and their caption
    g.setColour(Colour(0xff000000));
    g.fillRect(478, 66, 4, 16);
    g.fillRect(484, 66, 4, 16);
    g.setColour(Colour(0xff1a2a30));
    g.fillRect(479, 67, 2, 14);
    g.fillRect(485, 67, 2, 14);
    drawCentredText(g, "L", captionFont(6.0f, true, 0.0f), { 476.0f, 58.5f, 8.0f, 8.0f }, captionBlue);
    drawCentredText(g, "R", captionFont(6.0f, true, 0.0f), { 482.0f, 58.5f, 8.0f, 8.0f }, captionBlue);

    // Knob places of the default skin (left edges, top edges) and captions.
    struct Place { int x, y; const char* caption; };
    const Place places[] = { { 75, 123, "ATTACK" },  { 148, 124, "DECAY" },  { 222, 123, "SUSTAIN" },
                             { 309, 124, "RELEASE" }, { 393, 124, "VOLUME" }, { 477, 124, "PAN" } };
    // an engraved upright line parts the envelope knobs from the output ones
    g.setColour(Colour(0x80000000));
    g.fillRect(285, 120, 1, 54);
    g.setColour(Colour(0x24ffffff));
    g.fillRect(286, 120, 1, 54);
    for (const auto& p : places)
    {
        const float cx = (float) p.x + 20.0f, cy = (float) p.y + 20.0f;
        knobScale(g, cx, cy);
        drawEngraved(g, p.caption, captionFont(8.0f, true, 0.12f), { cx - 36.0f, 165.0f, 72.0f, 11.0f },
                     Colour(0xffdfe2e7));
    }
    // marks for the pan knob's ends and centre
    drawCentredText(g, "L", captionFont(6.5f, true, 0.0f), { 470.0f, 157.0f, 8.0f, 8.0f }, Colour(0xff9a9ea6));
    drawCentredText(g, "R", captionFont(6.5f, true, 0.0f), { 516.0f, 157.0f, 8.0f, 8.0f }, Colour(0xff9a9ea6));

    // Key bed: a dark slot along the bottom with a red felt strip above the
    // keys, which the default skin places at (9, 180) to (583, 240).
    recess(g, { 5.0f, 176.0f, 583.0f, 66.0f }, 3.0f, Colour(0xff0c0c0e));
    g.setColour(Colour(0xff7a1416));
    g.fillRect(7, 177, 579, 3);
    g.setColour(Colour(0xffa52a26));
    g.fillRect(7, 177, 579, 1);

    // Corner screws on the side cheeks.
    screw(g, 12.0f, 62.0f, 0.4f);
    screw(g, 12.0f, 150.0f, 1.3f);
    screw(g, (float) w - 12.0f, 62.0f, 2.2f);
    screw(g, (float) w - 12.0f, 150.0f, 0.9f);

    g.restoreState();
    // a thin bevel around the whole panel
    g.setColour(Colour(0x30ffffff));
    g.drawRoundedRectangle(0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 7.0f, 1.0f);
    return image;
}

// One 17 x 17 half of the button picture.
void drawButtonHalf(Graphics& g, float x0, bool pressed)
{
    const Rectangle<float> r(x0 + 1.0f, 1.0f, 15.0f, 15.0f);
    g.setColour(Colour(0x90000000));
    g.fillRoundedRectangle(r.translated(0.0f, 1.0f).expanded(0.5f), 3.0f);
    if (pressed)
    {
        g.setGradientFill(juce::ColourGradient(Colour(0xffff5a4a), r.getX(), r.getY(), Colour(0xffa8100c), r.getX(),
                                               r.getBottom(), false));
        g.fillRoundedRectangle(r, 3.0f);
        g.setGradientFill(juce::ColourGradient(Colour(0x60ffffff), 0.0f, r.getY(), Colour(0x00ffffff), 0.0f,
                                               r.getCentreY(), false));
        g.fillRoundedRectangle(r.reduced(1.5f).withHeight(7.0f), 2.0f);
        g.setColour(Colour(0xff5a0606));
        g.drawRoundedRectangle(r, 3.0f, 1.0f);
    }
    else
    {
        g.setGradientFill(juce::ColourGradient(Colour(0xff5b5f66), r.getX(), r.getY(), Colour(0xff24262a), r.getX(),
                                               r.getBottom(), false));
        g.fillRoundedRectangle(r, 3.0f);
        g.setColour(Colour(0x50ffffff));
        g.drawLine(r.getX() + 3.0f, r.getY() + 1.0f, r.getRight() - 3.0f, r.getY() + 1.0f, 1.0f);
        g.setColour(Colour(0xff0c0d0f));
        g.drawRoundedRectangle(r, 3.0f, 1.0f);
    }
    // exclamation mark
    const float cx = r.getCentreX();
    const Colour mark = pressed ? Colour(0xffffffff) : Colour(0xffe05a48);
    juce::Path stem;
    stem.addRoundedRectangle(cx - 1.2f, r.getY() + 2.8f, 2.4f, 6.6f, 1.0f);
    g.setColour(mark);
    g.fillPath(stem);
    g.fillEllipse(cx - 1.3f, r.getY() + 10.4f, 2.6f, 2.6f);
}

Image makeButton()
{
    Image image(Image::ARGB, 34, 17, true);
    Graphics g(image);
    drawButtonHalf(g, 0.0f, false);
    drawButtonHalf(g, 17.0f, true);
    return image;
}

Image makeFaderThumb()
{
    const int w = 31, h = 34;
    Image image(Image::ARGB, w, h, true);
    Graphics g(image);
    const Rectangle<float> cap(2.0f, 1.0f, 27.0f, 31.0f);
    // shadow
    g.setColour(Colour(0x70000000));
    g.fillRoundedRectangle(cap.translated(0.0f, 1.5f).expanded(1.0f, 0.5f), 3.5f);
    // body: dark satin with a lighter top face
    g.setGradientFill(juce::ColourGradient(Colour(0xff6b7078), 0.0f, cap.getY(), Colour(0xff1d1f23), 0.0f,
                                           cap.getBottom(), false));
    g.fillRoundedRectangle(cap, 3.0f);
    const Rectangle<float> face = cap.reduced(2.0f, 2.0f);
    juce::ColourGradient faceFill(Colour(0xff4c5058), 0.0f, face.getY(), Colour(0xff2b2e33), 0.0f, face.getBottom(),
                                  false);
    faceFill.addColour(0.5, Colour(0xff3a3d43));
    g.setGradientFill(faceFill);
    g.fillRoundedRectangle(face, 2.0f);
    // grip ridges above and below the centre line
    for (int i = 0; i < 4; ++i)
    {
        const float yTop = face.getY() + 2.5f + 2.5f * (float) i;
        const float yBottom = face.getBottom() - 3.5f - 2.5f * (float) i;
        for (float y : { yTop, yBottom })
        {
            g.setColour(Colour(0x90000000));
            g.fillRect(face.getX() + 3.0f, y, face.getWidth() - 6.0f, 1.0f);
            g.setColour(Colour(0x38ffffff));
            g.fillRect(face.getX() + 3.0f, y + 1.0f, face.getWidth() - 6.0f, 1.0f);
        }
    }
    // the white index line across the middle
    const float mid = std::floor(cap.getCentreY());
    g.setColour(Colour(0xff101114));
    g.fillRect(cap.getX() + 1.0f, mid - 1.0f, cap.getWidth() - 2.0f, 3.0f);
    g.setColour(Colour(0xfff2f2f2));
    g.fillRect(cap.getX() + 1.0f, mid, cap.getWidth() - 2.0f, 1.0f);
    // outline
    g.setColour(Colour(0xff0b0c0e));
    g.drawRoundedRectangle(cap, 3.0f, 1.0f);
    return image;
}

Image makeMeterBar()
{
    // Five lit segments of 2 x 2 with one-pixel gaps, from green at the bottom
    // to red at the top; the gaps are transparent.
    Image image(Image::ARGB, 2, 14, true);
    const Colour segments[] = { Colour(0xffff3b2f), Colour(0xffffb020), Colour(0xff9be83a), Colour(0xff4cd964),
                                Colour(0xff2fbf55) };
    for (int s = 0; s < 5; ++s)
    {
        const int y = s * 3;
        for (int x = 0; x < 2; ++x)
        {
            image.setPixelAt(x, y, segments[s].brighter(0.25f));
            image.setPixelAt(x, y + 1, segments[s]);
        }
    }
    return image;
}

// Geometry of the VU dial: the needle turns about a pivot hidden below the
// face, from 32 degrees left of upright (-20 dB, at rest) to 32 degrees right
// (0 dB, full deflection), linear in decibels like the meter that shows it.
const float vuPivotX = 50.0f, vuPivotY = 96.0f, vuArcRadius = 64.0f;
const float vuSweep = juce::degreesToRadians(32.0f);

float vuAngleForProportion(float proportion) { return -vuSweep + 2.0f * vuSweep * proportion; }
float vuAngleForDb(float db) { return vuAngleForProportion((db + 20.0f) / 20.0f); }
juce::Point<float> vuPoint(float angle, float radius)
{
    return { vuPivotX + std::sin(angle) * radius, vuPivotY - std::cos(angle) * radius };
}

// The face of the VU dial without its needle, 100 x 100.
Image makeVuFace()
{
    Image face(Image::ARGB, 100, 100, true);
    Graphics g(face);
    const Rectangle<float> housing(1.0f, 1.0f, 98.0f, 98.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xff4a4d53), 0.0f, 0.0f, Colour(0xff15161a), 0.0f, 100.0f, false));
    g.fillRoundedRectangle(housing, 6.0f);
    g.setColour(Colour(0xff07080a));
    g.drawRoundedRectangle(housing, 6.0f, 1.0f);
    const Rectangle<float> dial(6.0f, 6.0f, 88.0f, 88.0f);
    juce::ColourGradient cream(Colour(0xfff6e7b8), 50.0f, 70.0f, Colour(0xffd8bd78), 50.0f, -10.0f, true);
    g.setGradientFill(cream);
    g.fillRoundedRectangle(dial, 3.0f);
    g.setColour(Colour(0xff3a2f1c));
    g.drawRoundedRectangle(dial, 3.0f, 1.0f);

    const Colour ink(0xff2a2418), red(0xffb01a12);
    // red zone from -3 dB to full scale, just outside the scale line
    {
        juce::Path zone;
        zone.addCentredArc(vuPivotX, vuPivotY, vuArcRadius + 2.0f, vuArcRadius + 2.0f, 0.0f, vuAngleForDb(-3.0f),
                           vuAngleForDb(0.0f), true);
        g.setColour(Colour(0xffc8281e));
        g.strokePath(zone, juce::PathStrokeType(2.5f));
    }
    juce::Path arc;
    arc.addCentredArc(vuPivotX, vuPivotY, vuArcRadius, vuArcRadius, 0.0f, vuAngleForDb(-20.0f), vuAngleForDb(0.0f),
                      true);
    g.setColour(ink);
    g.strokePath(arc, juce::PathStrokeType(1.0f));
    for (int db = -20; db <= 0; ++db)
    {
        const bool major = db == -20 || db == -10 || db == -7 || db == -5 || db == -3 || db == 0;
        if (db < -10 && db != -15 && !major)
            continue;
        const float a = vuAngleForDb((float) db);
        const auto from = vuPoint(a, vuArcRadius), to = vuPoint(a, vuArcRadius + (major ? 5.0f : 3.0f));
        g.setColour(db > -3 ? red : ink);
        g.drawLine(from.x, from.y, to.x, to.y, major ? 1.2f : 0.8f);
    }
    struct Mark { float db; const char* text; };
    const Mark labelled[] = { { -20.0f, "20" }, { -10.0f, "10" }, { -7.0f, "7" },
                              { -5.0f, "5" },   { -3.0f, "3" },   { 0.0f, "0" } };
    g.setFont(captionFont(7.0f, true, 0.0f, condensedName));
    for (const auto& m : labelled)
    {
        const auto at = vuPoint(vuAngleForDb(m.db), vuArcRadius + 12.0f);
        g.setColour(m.db > -3.5f ? red : ink);
        g.drawText(m.text, Rectangle<float>(at.x - 8.0f, at.y - 5.0f, 16.0f, 10.0f), juce::Justification::centred,
                   false);
    }
    g.setColour(ink);
    g.setFont(captionFont(12.0f, true, 0.1f, "DejaVu Serif"));
    g.drawText("VU", Rectangle<float>(30.0f, 56.0f, 40.0f, 16.0f), juce::Justification::centred, false);
    return face;
}

void drawVuFrame(Graphics& g, const Image& face, float proportion)
{
    g.drawImageAt(face, 0, 0);
    const float a = vuAngleForProportion(proportion);
    const float length = 74.0f;
    const auto base = vuPoint(a, 0.0f), joint = vuPoint(a, length - 14.0f), tip = vuPoint(a, length);
    // The needle shows only on the dial.
    g.saveState();
    g.reduceClipRegion(6, 6, 88, 88);
    g.setColour(Colour(0x38000000));
    g.drawLine(base.x + 1.5f, base.y + 1.0f, tip.x + 1.5f, tip.y + 1.0f, 1.4f);
    g.setColour(Colour(0xff141414));
    g.drawLine(base.x, base.y, joint.x, joint.y, 1.3f);
    g.setColour(Colour(0xffb3160f));
    g.drawLine(joint.x, joint.y, tip.x, tip.y, 1.1f);
    g.restoreState();
    // the pivot's cover along the bottom of the dial
    const Rectangle<float> cover(6.0f, 80.0f, 88.0f, 14.0f);
    g.setGradientFill(juce::ColourGradient(Colour(0xff3b3d42), 0.0f, cover.getY(), Colour(0xff121316), 0.0f,
                                           cover.getBottom(), false));
    g.fillRoundedRectangle(cover, 2.0f);
    g.setColour(Colour(0x50ffffff));
    g.fillRect(7.0f, 80.0f, 86.0f, 1.0f);
    // glass: a soft reflection across the top left
    juce::Path glass;
    glass.startNewSubPath(6.0f, 6.0f);
    glass.lineTo(70.0f, 6.0f);
    glass.quadraticTo(40.0f, 30.0f, 6.0f, 46.0f);
    glass.closeSubPath();
    g.setGradientFill(juce::ColourGradient(Colour(0x40ffffff), 6.0f, 6.0f, Colour(0x00ffffff), 40.0f, 40.0f, false));
    g.fillPath(glass);
}

Image makeVuStrip()
{
    const int frames = 60;
    Image image(Image::ARGB, 100, 100 * frames, true);
    const Image face = makeVuFace();
    Graphics g(image);
    for (int i = 0; i < frames; ++i)
    {
        g.saveState();
        g.setOrigin(0, 100 * i);
        g.reduceClipRegion(0, 0, 100, 100);
        drawVuFrame(g, face, (float) i / (float) (frames - 1));
        g.restoreState();
    }
    return image;
}

Image enlarged(const Image& image, int factor)
{
    Image big(Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    for (int y = 0; y < big.getHeight(); ++y)
        for (int x = 0; x < big.getWidth(); ++x)
            big.setPixelAt(x, y, image.getPixelAt(x / factor, y / factor));
    return big;
}

// Frames 0, 15, 29, 44 and 59 of the VU strip side by side on the panel colour.
Image vuSheet(const Image& strip)
{
    const int picks[] = { 0, 15, 29, 44, 59 };
    Image sheet(Image::ARGB, 5 * 110 + 10, 120, true);
    Graphics g(sheet);
    g.fillAll(Colour(0xff303338));
    for (int i = 0; i < 5; ++i)
        g.drawImage(strip, 10 + 110 * i, 10, 100, 100, 0, 100 * picks[i], 100, 100);
    return sheet;
}

bool writePng(const Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: make_builtin_pictures <output folder> [<preview folder>]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    folder.createDirectory();
    const Image background = makeBackground(), button = makeButton(), thumb = makeFaderThumb(),
                meterBar = makeMeterBar(), vuStrip = makeVuStrip();
    bool ok = writePng(background, folder.getChildFile("background.png"));
    ok = writePng(button, folder.getChildFile("button.png")) && ok;
    ok = writePng(thumb, folder.getChildFile("fader_thumb.png")) && ok;
    ok = writePng(meterBar, folder.getChildFile("meter_bar.png")) && ok;
    ok = writePng(vuStrip, folder.getChildFile("vu_strip.png")) && ok;
    if (argc == 3)
    {
        const juce::File previews = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
        previews.createDirectory();
        ok = writePng(enlarged(background, 2), previews.getChildFile("background_x2.png")) && ok;
        ok = writePng(enlarged(button, 10), previews.getChildFile("button_x10.png")) && ok;
        ok = writePng(enlarged(thumb, 8), previews.getChildFile("fader_thumb_x8.png")) && ok;
        ok = writePng(enlarged(meterBar, 20), previews.getChildFile("meter_bar_x20.png")) && ok;
        ok = writePng(enlarged(vuSheet(vuStrip), 2), previews.getChildFile("vu_frames_x2.png")) && ok;
        ok = writePng(enlarged(vuStrip.getClippedImage({ 0, 0, 100, 100 }), 5), previews.getChildFile("vu_frame0_x5.png"))
             && ok;
    }
    return ok ? 0 : 1;
}

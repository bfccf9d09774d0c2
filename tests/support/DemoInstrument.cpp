#include "DemoInstrument.h"
#include "DemoPictures.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

double noteFrequency(int32_t note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void normalise(std::vector<float>& data, float peak)
{
    float largest = 0.0f;
    for (float v : data)
        largest = std::max(largest, std::fabs(v));
    if (largest > 0.0f)
        for (float& v : data)
            v = v * (peak / largest);
}

// A plucked string: harmonics that die away, the higher ones faster. The loud
// layer is brighter as well as louder.
InstrumentWriter::Sample pluck(int32_t rootNote, bool loud)
{
    InstrumentWriter::Sample s;
    s.sampleRate = DemoInstrument::sampleRate;
    s.channels = 1;
    const int frames = DemoInstrument::sampleRate * 3 / 2;
    s.data.assign(static_cast<size_t>(frames), 0.0f);
    const double f = noteFrequency(rootNote);
    const int harmonics = loud ? 10 : 4;
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / DemoInstrument::sampleRate;
        double v = 0.0;
        for (int h = 1; h <= harmonics && h * f < DemoInstrument::sampleRate * 0.45; ++h)
        {
            const double amplitude = loud ? 1.0 / std::pow(h, 1.2) : 1.0 / (h * h);
            v += amplitude * std::exp(-t * (1.8 + 0.7 * h)) * std::sin(twoPi * h * f * t);
        }
        const double attack = std::min(1.0, t / 0.003);
        s.data[static_cast<size_t>(i)] = static_cast<float>(v * attack);
    }
    normalise(s.data, loud ? 0.7f : 0.3f);
    return s;
}

// A stereo pad whose partials are whole numbers of Hz, so that one second
// later the wave repeats exactly: a one-second loop needs no crossfade. The
// right channel is a hertz higher than the left, a slow beat between them.
InstrumentWriter::Sample pad(int32_t rootNote)
{
    InstrumentWriter::Sample s;
    s.sampleRate = DemoInstrument::sampleRate;
    s.channels = 2;
    const int frames = DemoInstrument::sampleRate * 2;
    s.data.assign(static_cast<size_t>(frames) * 2, 0.0f);
    const double left = std::round(noteFrequency(rootNote));
    const double right = left + 1.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / DemoInstrument::sampleRate;
        double l = 0.0, r = 0.0;
        for (int h = 1; h <= 6; ++h)
        {
            l += std::sin(twoPi * h * left * t) / h;
            r += std::sin(twoPi * h * right * t) / h;
        }
        s.data[static_cast<size_t>(i) * 2] = static_cast<float>(l);
        s.data[static_cast<size_t>(i) * 2 + 1] = static_cast<float>(r);
    }
    normalise(s.data, 0.3f);
    return s;
}

// A picture as skin text: JUCE's memory-block base-64 form (the byte count,
// a full stop, then one character per six bits, least significant bit first).
std::string skinBase64(const std::vector<uint8_t>& bytes)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string(bytes.size()) + ".";
    const size_t bits = bytes.size() * 8;
    for (size_t start = 0; start < bits; start += 6)
    {
        int value = 0;
        for (size_t b = 0; b < 6 && start + b < bits; ++b)
            value |= ((bytes[(start + b) / 8] >> ((start + b) % 8)) & 1) << b;
        text += alphabet[value];
        // Line breaks are skipped by the reader; they keep the text readable.
        if ((start / 6) % 120 == 119)
            text += "\n";
    }
    return text;
}

// The demo's skin: the instrument, group and active groups in the display,
// the two loudest-channel meters, the group envelope and output knobs on
// the knob strip, and a keyboard over the playable range. Laid out over
// resources/demo/background.png.
std::string skin()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<player width=\"640\" height=\"330\">\n"
                       "<images>\n<1>" + skinBase64(DemoPictures::knob()) + "</1>\n"
                       "<2>" + skinBase64(DemoPictures::meter()) + "</2>\n</images>\n"
                       "<label x=\"150\" y=\"66\" width=\"400\" height=\"24\" 2=\"1\" 5=\"33\" 7=\"17\" 16777957=\"ffe8f4f8\"/>\n"
                       "<label x=\"150\" y=\"94\" width=\"400\" height=\"24\" 2=\"2\" 5=\"33\" 7=\"15\" 16777957=\"ffe8f4f8\"/>\n"
                       "<label x=\"150\" y=\"120\" width=\"400\" height=\"24\" 2=\"3\" 5=\"33\" 7=\"14\" 16777957=\"ff7fd3e8\"/>\n"
                       "<meter x=\"574\" y=\"66\" width=\"8\" height=\"80\" 1=\"2\" 2=\"33\"/>\n"
                       "<meter x=\"590\" y=\"66\" width=\"8\" height=\"80\" 1=\"2\" 2=\"34\"/>\n";
    // Attack, decay, sustain, release of the group; volume and pan.
    const int ids[] = { 101, 102, 103, 104, 2, 3 };
    const int centres[] = { 70, 160, 250, 340, 460, 570 };
    for (int k = 0; k < 6; ++k)
        text += "<knob x=\"" + std::to_string(centres[k] - 28) + "\" y=\"166\" width=\"56\" height=\"56\" 1=\"1\" 11=\"64\" 2=\""
                + std::to_string(ids[k]) + "\"/>\n";
    text += "<keyboard x=\"12\" y=\"264\" width=\"616\" height=\"60\" 4=\"36,95\" 3=\"1\" 16797800=\"aa7fd3e8\"/>\n"
            "</player>";
    return text;
}
} // namespace

InstrumentWriter::Instrument DemoInstrument::make(bool embedded)
{
    InstrumentWriter::Instrument in;
    in.name = embedded ? "Parnavel Demo (embedded)" : "Parnavel Demo";
    in.author = "Parnavel";
    in.notes = "Generated sounds: plucked keys with two velocity layers (key switch C1) "
               "and a looped pad (key switch D1).";
    in.settings.colour = 0xFF2E7D9Au;
    in.strings = {"demo"};
    // A player of its own: background picture, knob strip and meter bar.
    in.image = DemoPictures::background();
    in.skin = skin();

    struct Range { int32_t root, low, high; };
    const Range keyRanges[] = {{45, 36, 50}, {57, 51, 62}, {69, 63, 74}, {81, 75, highestNote}};
    const Range padRanges[] = {{45, 36, 51}, {57, 52, 63}, {69, 64, highestNote}};

    InstrumentWriter::Group keys;
    keys.name = "Keys";
    keys.settings.activation = 2;
    keys.settings.keySwitch = keysSwitchNote;
    keys.settings.active = 1;
    for (const auto& range : keyRanges)
        for (int layer = 0; layer < 2; ++layer)
        {
            const bool loud = layer == 1;
            InstrumentWriter::Zone zone;
            // Written the way instruments made on Windows name their samples.
            zone.sampleName = "samples\\keys\\keys_" + std::to_string(range.root) + (loud ? "_loud" : "_soft") + ".wav";
            InstrumentWriter::Sample sample = pluck(range.root, loud);
            zone.settings = InstrumentWriter::zoneSettings(range.root, range.low, range.high,
                                                           loud ? 80 : 0, loud ? 127 : 79, sample.frames());
            zone.settings.release = 150.0f;
            in.samples[zone.sampleName] = std::move(sample);
            keys.zones.push_back(zone);
        }

    InstrumentWriter::Group padGroup;
    padGroup.name = "Pad";
    padGroup.settings.activation = 2;
    padGroup.settings.keySwitch = padSwitchNote;
    for (const auto& range : padRanges)
    {
        InstrumentWriter::Zone zone;
        zone.sampleName = "samples/pad/pad_" + std::to_string(range.root) + ".wav";
        InstrumentWriter::Sample sample = pad(range.root);
        zone.settings = InstrumentWriter::zoneSettings(range.root, range.low, range.high, 0, 127, sample.frames());
        zone.settings.playMode = 2;
        zone.settings.loopStart = sampleRate / 2;
        zone.settings.loopEnd = sampleRate / 2 + sampleRate;
        zone.settings.attack = 150.0f;
        zone.settings.release = 600.0f;
        in.samples[zone.sampleName] = std::move(sample);
        padGroup.zones.push_back(zone);
    }

    in.groups.push_back(keys);
    in.groups.push_back(padGroup);
    return in;
}

bool DemoInstrument::writeBoth(const std::string& folder)
{
    return InstrumentWriter::write(folder + "/" + plainFileName(), make(false), false)
        && InstrumentWriter::write(folder + "/" + embeddedFileName(), make(true), true);
}

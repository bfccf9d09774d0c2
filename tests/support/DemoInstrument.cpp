#include "DemoInstrument.h"
#include "DefaultSkin.h"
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
    // The built-in player: name, group, keyboard and the main knobs.
    in.skin = DefaultSkin::text();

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

// Feeds arbitrary bytes to an engine as settings taken from a file and as MIDI
// from a host: group rules, ranges and buses with any values, any play mode,
// LFO and filter choice, then events with any status, data and time, mixed
// with render blocks of any size and channel count and pitch-bend knob moves.
// Any crash, hang or sanitizer report is a fault; every output must be finite
// and within what the engine's bounded settings can produce (OutputBound):
// inside [-1, 1] with the clip on. The clip is off only without the master
// filter, which controller 74 redesigns while the engine plays.
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "OutputBound.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The sample every zone plays; removed with its folder at exit.
const std::string& samplePath()
{
    static const TempFolder folder;
    static const std::string path = [] {
        const std::string file = folder.file("sample.wav");
        std::vector<int32_t> samples(2 * 3000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int32_t>(std::sin(static_cast<double>(i) * 0.05) * 30000.0);
        WaveWriter::pcm(16, 2, samples).write(file);
        return file;
    }();
    return path;
}

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t int32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    float real()
    {
        const int32_t bits = int32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in { data, size };
    MInstrument engine;
    InstrumentSettings& s = engine.getSettings();
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.storedPolyphony = static_cast<int8_t>(in.byte());
    engine.applyStoredVoiceSettings();
    engine.createVoices();
    s.playMode = in.byte() % 4;
    s.glideTime = static_cast<float>(in.byte());
    s.lfoTarget = in.byte() % 5;
    s.lfoShape = in.byte() % 6;
    s.lfoDepthSource = in.byte() % 4;
    s.lfoRate = in.real();
    s.lfoDepth = static_cast<float>(in.byte()) / 16.0f;
    s.filterType = static_cast<int8_t>(in.byte());
    s.filterCutoff = in.real();
    s.fixedVelocity = static_cast<int8_t>(in.byte());
    s.velocityCurve = in.byte() % 4;
    // The interpolation byte's top bit switches the clip off.
    const uint8_t interpolation = in.byte();
    s.interpolation = interpolation % 4;
    const bool filterOn = s.filterType >= 1 && s.filterType <= 9;
    s.clipOutput = filterOn || (interpolation & 0x80) == 0 ? 1 : 0;
    engine.updateSettings();

    const int groups = 1 + in.byte() % 4;
    for (int g = 0; g < groups; ++g)
    {
        MGroup* group = g == 0 ? engine.getGroup(0) : engine.createGroup("g");
        GroupSettings& gs = group->settings;
        gs.activation = static_cast<int8_t>(in.byte()) % 7;
        gs.midiChannel = static_cast<int8_t>(in.byte());
        gs.keySwitch = static_cast<int8_t>(in.byte());
        gs.controller = static_cast<int8_t>(in.byte());
        gs.controllerLow = in.byte();
        gs.controllerHigh = in.byte();
        gs.program = in.byte();
        gs.zoneChoice = in.byte() % 5;
        gs.releaseTrigger = in.byte() & 1;
        gs.releaseTriggerDecay = static_cast<float>(in.byte());
        gs.outputBus = in.int32();
        gs.disabled = (in.byte() & 7) == 0;
        MZone::MemoryPlan plan;
        plan.streaming = false;
        auto* zone = new MZone(&engine, plan, samplePath(), nullptr, 0);
        ZoneSettings& z = zone->getSettings();
        z.rootNote = in.byte() & 0x7F;
        z.keyLow = 0;
        z.keyHigh = 127;
        z.velocityHigh = 127;
        z.playMode = in.byte() % 4;
        z.exclusiveGroup = in.byte() % 3;
        z.release = static_cast<float>(in.byte());
        z.loopStart = 100;
        z.loopEnd = 2000;
        zone->finishLoad();
        group->addZone(zone);
        group->updateZones();
    }

    std::vector<std::vector<float>> out(33, std::vector<float>(600));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    // At most 400 blocks of 510 frames. Of the effects only the reverb can
    // come on while it plays (controller 91 sends to it): counted as on from
    // the first such controller event.
    constexpr int64_t mostFrames = 400 * 510;
    const OutputBound::Levels dry = OutputBound::of(engine, mostFrames);
    const float send = s.reverbSend;
    s.reverbSend = 1.0f;
    const OutputBound::Levels withReverb = OutputBound::of(engine, mostFrames);
    s.reverbSend = send;
    const OutputBound::Levels* levels = &dry;

    int steps = 0;
    while (in.more() && steps++ < 400)
    {
        const uint8_t op = in.byte();
        if (op < 0xC0)
        {
            const uint8_t status = in.byte();
            const uint8_t d1 = in.byte();
            const uint8_t d2 = in.byte();
            const int32_t time = (op & 1) ? -1 : static_cast<int8_t>(in.byte()) * 8;
            engine.queueMidiEvent(status, status, d1, d2, time);
            if ((status & 0xF0) == 0xB0 && d1 == 91)
                levels = &withReverb;
        }
        else if (op < 0xF8)
        {
            const int frames = in.byte() * 2;
            const int channels = in.byte() % 34;
            engine.render(pointers.data(), channels, frames);
            if (!OutputBound::holds(*levels, pointers.data(), channels, frames))
                std::abort();
        }
        else
        {
            engine.setPitchBend(static_cast<float>(static_cast<int8_t>(in.byte())) / 64.0f);
        }
    }
    return 0;
}

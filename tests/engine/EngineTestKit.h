#pragma once
// A small engine fixture for the engine tests: an engine playing from memory,
// WAVE samples written to a temporary folder, zones added to groups, a
// counting delegate, a clock the test moves by hand, and block rendering onto
// any number of channels.
#include "files/InstrumentFileReader.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "SystemClock.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TestClock
{
    static double& now()
    {
        static double value = 1000.0;
        return value;
    }
    static double read() { return now(); }
};

// Zones in all of the engine's groups.
inline int totalZones(const MInstrument& engine)
{
    int zones = 0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
        zones += engine.getGroup(g)->getNumZones();
    return zones;
}

// Sets the load memory budget for one test and gives back the machine's after.
class BudgetScope
{
public:
    explicit BudgetScope(int64_t bytes) { InstrumentFileReader::setZoneMemoryBudget(bytes); }
    ~BudgetScope() { InstrumentFileReader::setZoneMemoryBudget(0); }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

class CountingDelegate : public VRXDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { ++progressCalls; return true; }
    void activeGroupsChanged() override { ++activeGroupCalls; }
    void locateMissingSample(const std::string&, char*) override { ++locateCalls; }
    void settingsChanged() override { ++settingsCalls; }

    int progressCalls = 0;
    int activeGroupCalls = 0;
    int locateCalls = 0;
    int settingsCalls = 0;
};

class EngineKit
{
public:
    // An engine whose voices play from memory, with the given pool size, on
    // a clock the test controls.
    explicit EngineKit(int polyphony = 4)
    {
        TestClock::now() = 1000.0;
        SystemClock::setSource(&TestClock::read);
        engine = std::make_unique<MInstrument>();
        InstrumentSettings& s = engine->getSettings();
        s.diskStreaming = s.storedDiskStreaming = 0;
        s.polyphony = s.storedPolyphony = polyphony;
        engine->createVoices();
    }

    ~EngineKit()
    {
        engine.reset();
        SystemClock::setSource(nullptr);
    }

    // A 16-bit WAVE file holding value in every sample (frames x channels).
    std::string writeConstantWave(const std::string& name, int32_t value, int frames = 20000, int channels = 1,
                                  uint32_t rate = 44100)
    {
        std::vector<int32_t> samples(static_cast<size_t>(frames) * channels, value);
        const std::string path = folder.file(name);
        WaveWriter::pcm(16, channels, samples, rate).write(path);
        return path;
    }

    // A zone on the file (a constant 0.5 by default), answering every note and
    // velocity, root 60, attack 0, sustain 0 dB, release 10 ms, adjusted by
    // tweak, added to group.
    MZone* addZone(MGroup* group, const std::function<void(ZoneSettings&)>& tweak = {}, std::string path = {})
    {
        if (path.empty())
            path = constantPath();
        MZone::MemoryPlan plan;
        plan.streaming = false;
        plan.store16Bit = true;
        auto* zone = new MZone(engine.get(), plan, path, nullptr, 0);
        ZoneSettings& z = zone->getSettings();
        z.rootNote = 60;
        z.keyLow = 0;
        z.keyHigh = 127;
        z.velocityLow = 0;
        z.velocityHigh = 127;
        z.playMode = 0;
        z.attack = 0.0f;
        z.decay = 0.0f;
        z.sustain = 0.0f;
        z.release = 10.0f;
        if (tweak)
            tweak(z);
        zone->finishLoad();
        group->addZone(zone);
        return zone;
    }

    MGroup* group(int index) { return engine->getGroup(index); }

    void noteOn(int note, int velocity = 127, int channel = 0, int time = 0)
    {
        engine->queueMidiEvent(0x90, static_cast<uint8_t>(channel), static_cast<uint8_t>(note),
                               static_cast<uint8_t>(velocity), time);
    }
    void noteOff(int note, int channel = 0, int time = 0)
    {
        engine->queueMidiEvent(0x80, static_cast<uint8_t>(channel), static_cast<uint8_t>(note), 0, time);
    }
    void controller(int number, int value, int channel = 0, int time = 0)
    {
        engine->queueMidiEvent(0xB0, static_cast<uint8_t>(channel), static_cast<uint8_t>(number),
                               static_cast<uint8_t>(value), time);
    }

    // Renders one block; the channels stay in `out` for inspection.
    void render(int frames, int channels = 32)
    {
        out.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 123.0f));
        pointers.clear();
        for (auto& channel : out)
            pointers.push_back(channel.data());
        engine->render(pointers.data(), channels, frames);
    }

    // Voices playing now.
    int playingVoices() const
    {
        int n = 0;
        for (int i = 0; i < engine->getNumVoices(); ++i)
            n += engine->getVoice(i)->isPlaying() ? 1 : 0;
        return n;
    }

    std::string constantPath()
    {
        if (defaultPath.empty())
            defaultPath = writeConstantWave("half.wav", 16384);
        return defaultPath;
    }

    TempFolder folder;
    std::unique_ptr<MInstrument> engine;
    std::vector<std::vector<float>> out;
    std::vector<float*> pointers;
    std::string defaultPath;
};

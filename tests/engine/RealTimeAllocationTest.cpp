// The audio thread allocates nothing: every global operator new and delete of
// this test program is counted while the calling thread has armed the count,
// and the engine renders a busy performance (streaming on and off, every
// effect, LFO, filter, controllers, pitch bend, release triggers, key
// switches, exclusive groups, many notes and steals) with the count armed
// around queueing, tempo changes and rendering, as the audio thread does them;
// also while a load keeps its blocks out.
#include "AllocationCounter.h"
#include "control/EngineControl.h"
#include "streaming/MDSVoice.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "streaming/MStreamingThread.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 32;
constexpr int blockFrames = 256;

std::string writeTone(const TempFolder& folder, const std::string& name, int channels, int frames)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>((i * 37) % 20000) - 10000;
    const std::string path = folder.file(name);
    WaveWriter::pcm(16, channels, samples, 44100).write(path);
    return path;
}

// An engine with groups of every activation, zone choice and trigger kind,
// zones on short files (so notes end and loop), and every effect switched on.
class BusyEngine
{
public:
    explicit BusyEngine(bool streaming)
    {
        engine = std::make_unique<MInstrument>();
        InstrumentSettings& s = engine->getSettings();
        s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
        s.streamBufferFrames = s.storedStreamBufferFrames = 512;
        s.store16Bit = s.storedStore16Bit = 1;
        s.polyphony = s.storedPolyphony = 12;
        engine->createVoices();

        const std::string mono = writeTone(folder, "mono.wav", 1, 6000);
        const std::string stereo = writeTone(folder, "stereo.wav", 2, 9000);

        while (engine->getNumGroups() < 7)
            engine->createGroup("group");
        for (int g = 0; g < 7; ++g)
        {
            MGroup* group = engine->getGroup(g);
            GroupSettings& gs = group->settings;
            switch (g)
            {
                case 0: gs.activation = 0; gs.zoneChoice = 0; break;
                case 1: gs.activation = 0; gs.zoneChoice = 1; gs.outputBus = 1; break;
                case 2: gs.activation = 2; gs.keySwitch = 24; gs.zoneChoice = 2; gs.outputBus = 3; break;
                case 3: gs.activation = 2; gs.keySwitch = 25; gs.zoneChoice = 3; break;
                case 4: gs.activation = 0; gs.releaseTrigger = 1; gs.releaseTriggerDecay = 100.0f; gs.zoneChoice = 1; break;
                case 5: gs.activation = 3; gs.controller = 1; gs.controllerLow = 0; gs.controllerHigh = 63; gs.zoneChoice = 1; break;
                default: gs.activation = 1; gs.midiChannel = 1; gs.zoneChoice = 0; break;
            }
            for (int z = 0; z < 3; ++z)
            {
                auto* zone = new MZone(engine.get(), (z + g) % 2 == 0 ? mono : stereo, nullptr, 0);
                ZoneSettings& zs = zone->getSettings();
                zs.rootNote = 60;
                zs.keyLow = 0;
                zs.keyHigh = 127;
                zs.velocityLow = 0;
                zs.velocityHigh = 127;
                zs.attack = 2.0f;
                zs.decay = 30.0f;
                zs.sustain = -6.0f;
                zs.release = 20.0f;
                zs.playMode = z == 0 ? 2 : (z == 1 ? 0 : 1);
                if (zs.playMode == 2)
                {
                    zs.loopStart = 1000;
                    zs.loopEnd = 5000;
                }
                zs.exclusiveGroup = z == 2 ? 3 : 0;
                zone->finishLoad();
                group->addZone(zone);
            }
            engine->activateGroup(group);
        }

        s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
        s.distortionDrive = 0.7f;
        s.delayTime = 0.05f;
        s.delaySyncLeft = 3;
        s.delayFeedback = 0.4f;
        s.filterType = 1;
        s.filterCutoff = 0.6f;
        s.lfoTarget = 1;
        s.lfoDepth = 0.5f;
        s.lfoRate = 5.0f;
        s.lfoDepthSource = 1;
        s.interpolation = 2;
        s.clipOutput = 1;
        engine->setSampleRate(44100.0f);
        engine->updateSettings();

        out.assign(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(blockFrames)));
        for (auto& channel : out)
            pointers.push_back(channel.data());
    }

    void event(uint8_t status, uint8_t channel, uint8_t d1, uint8_t d2, int32_t time)
    {
        engine->queueMidiEvent(status, channel, d1, d2, time);
    }

    // One block as the audio thread gives it: events, tempo, render.
    void block(int index)
    {
        const int32_t t = (index * 37) % blockFrames;
        for (int n = 0; n < 6; ++n)
        {
            const uint8_t note = static_cast<uint8_t>(30 + (index * 7 + n * 11) % 80);
            event(0x90, static_cast<uint8_t>(n % 3), note, static_cast<uint8_t>(20 + (index + n * 13) % 100), t);
            if (index > 1)
                event(0x80, static_cast<uint8_t>(n % 3),
                      static_cast<uint8_t>(30 + ((index - 2) * 7 + n * 11) % 80), 64, (t + 50) % blockFrames);
        }
        switch (index % 12)
        {
            case 0: event(0x90, 0, 24, 100, 3); event(0x80, 0, 24, 0, 9); break;   // key switch
            case 1: event(0xB0, 0, 1, static_cast<uint8_t>(index % 128), 0); break; // mod wheel, range
            case 2: event(0xB0, 0, 64, 127, 10); break;                             // sustain on
            case 3: event(0xB0, 0, 64, 0, 200); break;                              // sustain off
            case 4: event(0xE0, 0, 0, static_cast<uint8_t>(index % 128), 5); event(0xB0, 0, 6, 12, 6); break;
            case 5: event(0xB0, 0, 7, 100, 1); event(0xB0, 0, 10, 30, 2); event(0xB0, 0, 11, 90, 3); break;
            case 6: event(0xB0, 0, 72, 40, 0); event(0xB0, 0, 73, 80, 0); event(0xB0, 0, 75, 70, 0);
                    event(0xB0, 0, 76, 60, 0); break;
            case 7: event(0xB0, 0, 74, 90, 4); event(0xB0, 0, 91, 30, 5); event(0xA0, 0, 60, 70, 6); break;
            case 8: event(0x90, 0, 25, 100, 0); event(0xC0, 0, 3, 0, 0); break;
            case 9: event(0xB0, 0, 123, 0, 100); break;                             // all notes off
            case 10: event(0xB0, 0, 121, 0, 7); event(0xB0, 0, 120, 0, 200); break; // reset, sound off
            default: event(0xE0, 0, 0, 64, -1); break;
        }
        engine->setTempo(index % 2 == 0 ? 120.0f : 97.0f, 4);
        engine->render(pointers.data(), numChannels, blockFrames);
    }

    TempFolder folder;
    std::unique_ptr<MInstrument> engine;
    std::vector<std::vector<float>> out;
    std::vector<float*> pointers;
};
} // namespace

TEST(RealTimeAllocation, TheCountSeesAnArmedAllocation)
{
    AllocationCounter::reset();
    {
        AllocationCounter scope;
        // Held in a volatile so the compiler cannot drop the pair.
        int* volatile probe = new int(7);
        delete probe;
    }
    EXPECT_EQ(AllocationCounter::allocations(), 1);
}

TEST(RealTimeAllocation, RenderingABusyPerformanceAllocatesNothing)
{
    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE(streaming ? "streaming" : "memory");
        BusyEngine busy(streaming);
        if (streaming)
        {
            ASSERT_GT(busy.engine->getSettings().diskStreaming, 0);
        }
        int loudest = 0;
        uint64_t streamedBlocks = 0;
        AllocationCounter::reset();
        for (int index = 0; index < 120; ++index)
        {
            {
                AllocationCounter scope;
                busy.block(index);
            }
            for (int v = 0; v < busy.engine->getNumVoices(); ++v)
            {
                loudest += busy.engine->getVoice(v)->isPlaying() ? 1 : 0;
                if (auto* voice = dynamic_cast<MDSVoice*>(busy.engine->getVoice(v)))
                    streamedBlocks += voice->isStreaming() ? 1 : 0;
            }
            // The performance changes between blocks as a user would.
            InstrumentSettings& s = busy.engine->getSettings();
            if (index == 40)
            {
                s.playMode = 1;
                s.glideTime = 0.5f;
                s.lfoTarget = 2;
                s.filterType = 2;
                busy.engine->updateSettings();
            }
            else if (index == 80)
            {
                s.playMode = 2;
                s.lfoTarget = 3;
                s.lfoDepthSource = 3;
                s.lfoShape = 1;
                s.fixedVelocity = 90;
                busy.engine->updateSettings();
            }
        }
        EXPECT_GT(loudest, 0);
        if (streaming)
        {
            EXPECT_GT(streamedBlocks, 0u);
        }
        EXPECT_EQ(AllocationCounter::allocations(), 0);
        EXPECT_EQ(AllocationCounter::deallocations(), 0);
    }
}

// The blocks a load keeps out (held here on another thread as a load holds
// the engine) empty the queue into what the load holds back, whatever the
// events: they allocate nothing, and neither do the blocks after the load.
TEST(RealTimeAllocation, BlocksKeptOutByALoadHoldBackWithoutAllocating)
{
    BusyEngine busy(true);
    AllocationCounter::reset();
    std::atomic<bool> held { false }, release { false };
    std::thread load([&] {
        MInstrument::LoadMark loading(*busy.engine);
        EngineControl::Exclusive section(busy.engine->getControl(), EngineControl::Exclusive::Kind::load);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held)
        std::this_thread::yield();
    for (int index = 0; index < 120; ++index)
    {
        AllocationCounter scope;
        busy.block(index);
    }
    EXPECT_EQ(busy.engine->getNumPendingEvents(), 0u);
    EXPECT_GT(busy.engine->getNumHeldBackEvents(), 0);
    release = true;
    load.join();
    int playing = 0;
    for (int index = 120; index < 160; ++index)
    {
        {
            AllocationCounter scope;
            busy.block(index);
        }
        for (int v = 0; v < busy.engine->getNumVoices(); ++v)
            playing += busy.engine->getVoice(v)->isPlaying() ? 1 : 0;
    }
    EXPECT_GT(playing, 0);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
}

// A streaming voice on a looped zone whose tuning gives a finite but enormous
// increment: its position in the stream leaves the int64 range within a few
// frames, and the read index must still come from inside the blocks (no
// out-of-range conversion, no read outside them).
TEST(RealTimeAllocation, AHugeIncrementOnALoopedStreamReadsInsideTheBlocks)
{
    BusyEngine busy(true);
    ASSERT_GT(busy.engine->getSettings().diskStreaming, 0);
    MGroup* group = busy.engine->getGroup(0);
    for (int z = 0; z < group->getNumZones(); ++z)
    {
        ZoneSettings& zs = group->getZone(z)->getSettings();
        zs.playMode = 2;
        zs.loopStart = 1000;
        zs.loopEnd = 5000;
        zs.fineTune = 140000.0f;  // 1400 semitones up: about 1e35
        zs.exclusiveGroup = 0;
    }
    busy.engine->getSettings().lfoDepth = 0.0f;
    busy.engine->getSettings().lfoTarget = 0;
    for (int g = 1; g < busy.engine->getNumGroups(); ++g)
        busy.engine->deactivateGroup(busy.engine->getGroup(g));
    busy.engine->getGroup(0)->settings.activation = 5;
    busy.engine->queueMidiEvent(0x90, 0, 60, 100, 0);
    for (int b = 0; b < 4; ++b)
    {
        busy.engine->render(busy.pointers.data(), numChannels, blockFrames);
        for (int c = 0; c < 2; ++c)
            for (float v : busy.out[static_cast<size_t>(c)])
                ASSERT_TRUE(std::isfinite(v));
    }
    bool streamingVoicePlays = false;
    for (int v = 0; v < busy.engine->getNumVoices(); ++v)
        if (auto* voice = dynamic_cast<MDSVoice*>(busy.engine->getVoice(v)))
            streamingVoicePlays = streamingVoicePlays || (voice->isPlaying() && voice->isStreaming());
    EXPECT_TRUE(streamingVoicePlays);
}

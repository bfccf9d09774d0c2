// How the render fares while other threads use the plug-in as a demanding
// host and user do, and what controller rescales and group writes cost the
// audio thread. Prints, in one run:
//
// 1. The processor in-process, driven as the framework's wrapper drives it
//    (its callback lock around each block, silence while processing is
//    suspended): a render thread at SCHED_FIFO where the system permits (it
//    says when it cannot), 256-frame blocks at 48 kHz paced in real time, an
//    instrument that streams from disk with 256 groups, 64 voices sounding
//    and every effect on; meanwhile a UI thread writes host parameters every
//    millisecond, another saves the state every millisecond, another takes a
//    saved state back every 100 ms, another changes the program every two
//    seconds, and six threads keep every core busy. Per block: wall and CPU
//    time (median, p99, p99.9, max), blocks over the 5.33 ms budget, the
//    longest time the render thread spent off the CPU in a block where it
//    made a voluntary context switch (that is, waited for something another
//    thread held), blocks that were silent outside a load, and writes lost.
// 2. 32 controller 73 events in one block, and one group-parameter write, at
//    512, 2,048 and 8,192 zones in 64 groups and at 8,192 groups of a zone
//    each: the block's render time beyond a block without them (medians),
//    beside 32 controller 1 events (what any event costs: the activation
//    rules run over every group) and beside recomputing every zone 32 times
//    as a rescale did before it was made lazy.
#include "BenchClock.h"
#include "CZOL.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "MZone.h"
#include "InstrumentWriter.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include "control/EngineControl.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 256;
constexpr int numChannels = 32;
constexpr int numGroups = 256;
constexpr int heldNotes = 16;  // four groups answer each note: 64 voices
constexpr int firstNote = 36;

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long voluntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// A looped mono 16-bit sample of seconds at 48 kHz.
InstrumentWriter::Sample loopedTone(double seconds)
{
    InstrumentWriter::Sample sample;
    sample.sampleRate = static_cast<int32_t>(rate);
    sample.channels = 1;
    const int frames = static_cast<int>(seconds * rate);
    sample.data.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        sample.data[static_cast<size_t>(i)] = 0.25f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 48000.0f);
    return sample;
}

// The instrument of part 1: 256 groups always active, group g answering one
// note (four groups a note), streaming from disk, every effect on.
InstrumentWriter::Instrument streamingInstrument(const std::string& name)
{
    InstrumentWriter::Instrument in;
    in.name = name;
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 64;
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = 1;
    s.clipOutput = 1;
    const InstrumentWriter::Sample sample = loopedTone(10.0);
    in.samples["tone.wav"] = sample;
    for (int g = 0; g < numGroups; ++g)
    {
        InstrumentWriter::Group group;
        group.name = "G" + std::to_string(g);
        const int note = firstNote + g % heldNotes;
        InstrumentWriter::Zone zone;
        zone.sampleName = "tone.wav";
        zone.settings = InstrumentWriter::zoneSettings(note, note, note, 0, 127, sample.frames());
        zone.settings.playMode = 2;
        group.zones.push_back(zone);
        in.groups.push_back(group);
    }
    return in;
}

bool setRealTimePriority()
{
    sched_param parameter {};
    parameter.sched_priority = 80;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

struct BlockRecord
{
    double wall = 0.0;
    double cpu = 0.0;
    long switches = 0;
};

void scenario()
{
    TempFolder home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    const std::string folder = home.file("instruments");
    for (const char* name : { "A", "B" })
        if (!InstrumentWriter::write(folder + "/" + name + ".vrx", streamingInstrument(name), false))
        {
            std::printf("cannot write the instruments\n");
            return;
        }

    juce::ScopedJuceInitialiser_GUI framework;
    CZOL processor;
    processor.scanInstruments(juce::String::fromUTF8(folder.c_str()));
    if (!processor.waitForLoads(60000) || !processor.hasLoadSucceeded())
    {
        std::printf("the instrument did not load\n");
        return;
    }
    processor.setNonRealtime(false);
    processor.prepareToPlay(rate, blockFrames);
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    const char* parameterIds[] = { "406", "407", "410", "413", "0 101", "1 104", "2", "3" };
    std::vector<juce::RangedAudioParameter*> parameters;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            for (const char* id : parameterIds)
                if (ranged->getParameterID() == id)
                    parameters.push_back(ranged);

    constexpr double seconds = 30.0;
    const int numBlocks = static_cast<int>(seconds * rate / blockFrames);
    std::vector<BlockRecord> records(static_cast<size_t>(numBlocks));
    std::vector<char> silentOutsideLoad(static_cast<size_t>(numBlocks), 0);
    std::atomic<bool> done { false };
    std::atomic<uint64_t> writes { 0 }, saves { 0 }, applies { 0 }, programs { 0 };
    bool realTime = false;

    std::thread render([&] {
        realTime = setRealTimePriority();
        juce::AudioBuffer<float> buffer(numChannels, blockFrames);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        bool startNotes = true;
        const double period = blockFrames / rate;
        const double start = wallSeconds();
        for (int b = 0; b < numBlocks; ++b)
        {
            // Paced: each block is asked for when its time has come.
            const double due = start + b * period;
            const double now = wallSeconds();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
            midi.clear();
            if (startNotes)
                for (int n = 0; n < heldNotes; ++n)
                    midi.addEvent(juce::MidiMessage::noteOn(1, firstNote + n, static_cast<juce::uint8>(100)), n);
            buffer.clear();
            bool suspended = false;
            BlockRecord& record = records[static_cast<size_t>(b)];
            const long switches = voluntarySwitches();
            const double wall = wallSeconds();
            const double cpu = BenchClock::cpuSeconds();
            {
                // As the framework's wrapper processes a block.
                const juce::ScopedLock lock(processor.getCallbackLock());
                suspended = processor.isSuspended();
                if (!suspended)
                    processor.processBlock(buffer, midi);
            }
            record.cpu = BenchClock::cpuSeconds() - cpu;
            record.wall = wallSeconds() - wall;
            record.switches = voluntarySwitches() - switches;
            // A load (processing suspended, or the engine being rebuilt)
            // ends the notes: they start again once it is over.
            const bool inLoad = suspended || processor.isEngineLoading() || processor.isLoading();
            bool silent = true;
            for (int c = 0; c < 2 && silent; ++c)
                for (int i = 0; i < blockFrames && silent; ++i)
                    silent = buffer.getSample(c, i) == 0.0f;
            if (silent && !inLoad && !startNotes)
                silentOutsideLoad[static_cast<size_t>(b)] = 1;
            startNotes = inLoad;
        }
    });

    std::vector<std::thread> others;
    others.emplace_back([&] {
        for (uint64_t n = 0; !done; ++n)
        {
            parameters[n % parameters.size()]->setValueNotifyingHost(static_cast<float>(n % 97) / 97.0f);
            ++writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    others.emplace_back([&] {
        while (!done)
        {
            juce::MemoryBlock state;
            processor.getStateInformation(state);
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    others.emplace_back([&] {
        while (!done)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            ++applies;
        }
    });
    others.emplace_back([&] {
        for (int k = 1; !done; ++k)
        {
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
            {
                processor.setCurrentProgram(k % 2);
                ++programs;
            }
        }
    });
    for (int i = 0; i < 6; ++i)
        others.emplace_back([&] {
            volatile double x = 1.0;
            while (!done)
                for (int k = 0; k < 100000; ++k)
                    x = x * 1.0000001 + 1e-9;
        });

    render.join();
    done = true;
    for (auto& thread : others)
        thread.join();
    processor.waitForLoads(60000);

    // Lost writes: after the others stopped, one last value for every
    // parameter, then a few blocks; the engine must hold each of them.
    EngineControl& control = processor.engine.getControl();
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost(0.25f + 0.05f * static_cast<float>(i));
    {
        juce::AudioBuffer<float> buffer(numChannels, blockFrames);
        juce::MidiBuffer midi;
        for (int b = 0; b < 4; ++b)
            processor.processBlock(buffer, midi);
    }
    int lost = 0;
    {
        EngineControl::Exclusive look(control);
        const InstrumentSettings& s = processor.engine.getSettings();
        auto expect = [&](const char* id, float stored) {
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameters[i]->getParameterID() == id)
                    lost += stored == parameters[i]->convertFrom0to1(0.25f + 0.05f * static_cast<float>(i)) ? 0 : 1;
        };
        expect("406", s.delayFeedback);
        expect("407", s.delayMix);
        expect("410", s.chorusMix);
        expect("413", s.reverbWidth);
        expect("2", s.gain);
        expect("3", s.pan);
        expect("0 101", processor.engine.getGroup(0)->settings.attackScale);
        expect("1 104", processor.engine.getGroup(1)->settings.releaseScale);
    }
    const uint64_t unapplied = control.getHandOversPosted() - control.getHandOversApplied();
    processor.releaseResources();

    std::vector<double> wall, cpu;
    double longestWait = 0.0, longestOff = 0.0;
    int waited = 0, over = 0, silent = 0;
    const double budget = blockFrames / rate;
    for (size_t i = 0; i < records.size(); ++i)
    {
        const BlockRecord& r = records[i];
        wall.push_back(r.wall * 1e3);
        cpu.push_back(r.cpu * 1e3);
        const double off = std::max(0.0, r.wall - r.cpu);
        longestOff = std::max(longestOff, off);
        if (r.switches > 0)
        {
            ++waited;
            longestWait = std::max(longestWait, off);
        }
        over += r.wall > budget ? 1 : 0;
        silent += silentOutsideLoad[i];
    }
    std::printf("1. The render under other threads (%s)\n",
                realTime ? "render thread at SCHED_FIFO priority 80"
                         : "SCHED_FIFO not permitted here: the render thread runs at normal priority");
    std::printf("   %d blocks of %d frames at 48 kHz paced in real time (budget %.2f ms), %u cores, 6 threads "
                "spinning; meanwhile %llu parameter writes, %llu saves, %llu state restores, %llu program changes\n",
                numBlocks, blockFrames, budget * 1e3, std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(writes.load()), static_cast<unsigned long long>(saves.load()),
                static_cast<unsigned long long>(applies.load()), static_cast<unsigned long long>(programs.load()));
    std::printf("   | per block | median | p99 | p99.9 | max |\n   |---|---|---|---|---|\n");
    std::printf("   | wall ms | %.3f | %.3f | %.3f | %.3f |\n", percentile(wall, 0.5), percentile(wall, 0.99),
                percentile(wall, 0.999), percentile(wall, 1.0));
    std::printf("   | CPU ms | %.3f | %.3f | %.3f | %.3f |\n", percentile(cpu, 0.5), percentile(cpu, 0.99),
                percentile(cpu, 0.999), percentile(cpu, 1.0));
    std::printf("   blocks over budget: %d; blocks in which the render waited (a voluntary context switch): %d, "
                "the longest such wait %.3f ms; the longest time off the CPU in any block %.3f ms\n",
                over, waited, longestWait * 1e3, longestOff * 1e3);
    std::printf("   silent blocks outside loads: %d (blocks kept out by an exclusive section: %llu); lost writes: %d "
                "of %zu last values, %llu hand-overs never applied\n",
                silent, static_cast<unsigned long long>(control.getExcludedBlocks()), lost, parameters.size(),
                static_cast<unsigned long long>(unapplied));
}

//==== Part 2 ================================================================

struct CostRig
{
    CostRig(int zones, int groups, const std::string& sample)
    {
        InstrumentSettings& s = engine.getSettings();
        s.diskStreaming = s.storedDiskStreaming = 0;
        s.polyphony = s.storedPolyphony = 64;
        engine.createVoices();
        engine.setSampleRate(static_cast<float>(rate));
        for (int g = 1; g < groups; ++g)
            engine.createGroup("G" + std::to_string(g));
        for (int z = 0; z < zones; ++z)
        {
            auto* zone = new MZone(&engine, sample, nullptr, 0);
            ZoneSettings& settings = zone->getSettings();
            settings.rootNote = 60;
            settings.keyLow = 36 + (z % 64);
            settings.keyHigh = settings.keyLow;
            settings.velocityLow = 0;
            settings.velocityHigh = 127;
            settings.playMode = 2;
            settings.attack = 5.0f;
            settings.decay = 100.0f;
            settings.release = 100.0f;
            zone->finishLoad();
            engine.getGroup(z % groups)->addZone(zone);
        }
        for (int g = 0; g < groups; ++g)
            engine.activateGroup(engine.getGroup(g));
        // Published as a load's end publishes it; then, as while a host
        // plays, hand-overs are the audio thread's to apply and each block
        // publishes what it changed.
        {
            EngineControl::Exclusive section(engine.getControl());
        }
        engine.getControl().setPlaybackActive(true);
        // 64 voices sounding.
        for (int n = 0; n < 64; ++n)
            engine.queueMidiEvent(0x90, 0, static_cast<uint8_t>(36 + n), 100, 0);
        render();
    }

    double render()
    {
        const double start = BenchClock::cpuSeconds();
        engine.render(outputs, 2, blockFrames);
        return BenchClock::cpuSeconds() - start;
    }

    MInstrument engine;
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = { left.data(), right.data() };
};

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

void costs()
{
    TempFolder folder;
    std::vector<int32_t> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
    const std::string sample = folder.file("short.wav");
    WaveWriter::pcm(16, 1, samples, 48000).write(sample);

    std::printf("\n2. What a block costs the audio thread beyond a block without the change (medians of 200 blocks)\n");
    std::printf("   | zones | groups | 32 controller 73 events | 32 controller 1 events (any event: the activation "
                "rules over every group) | one group-parameter write | 32 recomputations of every zone (the former "
                "rescale) |\n   |---|---|---|---|---|---|\n");
    const std::pair<int, int> sizes[] = { { 512, 64 }, { 2048, 64 }, { 8192, 64 }, { 8192, 8192 } };
    for (const auto& [zones, groups] : sizes)
    {
        CostRig rig(zones, groups, sample);
        std::vector<double> base, rescale, plainEvents, writeBase, groupWrite, eager;
        for (int round = 0; round < 200; ++round)
        {
            base.push_back(rig.render());
            for (int e = 0; e < 32; ++e)
                rig.engine.queueMidiEvent(0xB0, 0, 73, static_cast<uint8_t>((round + e) % 128), e * 8);
            rescale.push_back(rig.render());
            // Controller 1 changes only the LFO depth: what any event costs.
            for (int e = 0; e < 32; ++e)
                rig.engine.queueMidiEvent(0xB0, 0, 1, static_cast<uint8_t>((round + e) % 128), e * 8);
            plainEvents.push_back(rig.render());
            if (round < 20)
            {
                const double start = BenchClock::cpuSeconds();
                for (int e = 0; e < 32; ++e)
                    for (int g = 0; g < rig.engine.getNumGroups(); ++g)
                        rig.engine.getGroup(g)->updateZones();
                eager.push_back(BenchClock::cpuSeconds() - start);
            }
        }
        // The group writes on their own (after a rescale every record of the
        // next few snapshots is copied once more).
        for (int round = 0; round < 8; ++round)
            rig.render();
        for (int round = 0; round < 200; ++round)
        {
            writeBase.push_back(rig.render());
            rig.engine.getControl().postGroupSetting(round % groups, offsetof(GroupSettings, attackScale),
                                                     0x3F800000u + static_cast<uint32_t>(round), true, true, 0);
            groupWrite.push_back(rig.render());
        }
        const double b = median(base);
        std::printf("   | %d | %d | %.3f ms | %.3f ms | %.3f ms | %.3f ms |\n", zones, groups,
                    (median(rescale) - b) * 1e3, (median(plainEvents) - b) * 1e3,
                    (median(groupWrite) - median(writeBase)) * 1e3, median(eager) * 1e3);
    }
}
} // namespace

int main(int argc, char** argv)
{
    // "costs": part 2 only.
    if (argc < 2 || std::string(argv[1]) != "costs")
        scenario();
    costs();
    return 0;
}

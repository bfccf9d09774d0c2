// How the render fares while other threads use the plug-in as a demanding
// host and user do, and what controller rescales and group writes cost the
// audio thread. Prints, in one run:
//
// 0. The machine's own jitter, for scale: a fixed computation (about what a
//    block of part 1 costs) paced like the blocks on a thread at SCHED_FIFO
//    beside the same six busy threads; on a virtual machine, time the host
//    takes from the machine shows as the thread's own CPU time.
// 1. The processor in-process, driven as the framework's wrapper drives it
//    (its callback lock around each block): a render thread at SCHED_FIFO
//    where the system permits (it says when it cannot), 256-frame blocks at
//    48 kHz paced in real time, an instrument that streams from disk with 256
//    groups, 64 voices sounding and every effect on; meanwhile a UI thread
//    writes host parameters every millisecond, another saves the state every
//    millisecond, another takes a saved state back every 100 ms, another
//    changes the program every two seconds (the loads run: this thread runs
//    the message loop), and six threads keep every core busy; the host
//    changes the UI thread's parameters in every process call too, delivered
//    on the audio thread as the wrapper does. Per block: wall and CPU time
//    (median, p99, p99.9, max, and the largest as a share of the block's
//    budget), blocks over the 5.33 ms budget, blocks in which the audio
//    thread made any call that could wait for another thread (a lock taken,
//    free or not; a condition, semaphore or futex wait; a sleep; a yield:
//    AudioThreadWaits counts each call whether or not the thread switched),
//    in the process call and in the wrapper's delivery of the parameter
//    changes before it (the parameters' listener locks: how many found the
//    lock held by another thread, and the longest delivery), blocks in which
//    the framework's callback lock was held by another thread when the block
//    came and the longest wait for it, the voluntary context switches, blocks
//    silent outside a load, writes lost.
// 2. A load of about five seconds (the program changes to an instrument
//    whose load is made slow) while the host automates 64 parameters,
//    delivered inside every process call as the framework's wrapper does:
//    the same per-block figures over the load, and whether the engine holds
//    the last value of every automated parameter afterwards.
// 3. 32 controller 73 events in one block, and one group-parameter write, at
//    512, 2,048 and 8,192 zones in 64 groups and at 8,192 groups of a zone
//    each: the block's render time beyond a block without them (medians),
//    beside 32 controller 1 events (what any event costs: the activation
//    rules run over every group) and beside recomputing every zone 32 times
//    as a rescale did before it was made lazy.
// 4. A load of about five seconds that fails at its end while the host sends
//    16 controller and wheel events in every block (over 14,000 during the
//    load) and ends one of the held notes after 10,000 of them: the per-block
//    figures, the first block after the load over the budget, and whether the
//    note ended (the program fails, with a message, when it did not) while
//    the others sound on with the old instrument.
#include "AudioThreadWaits.h"
#include "BenchClock.h"
#include "CZOL.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "voices/MVoice.h"
#include "InstrumentWriter.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include "control/EngineControl.h"
#include "parameters/CZOLBoolParameter.h"
#include "parameters/CZOLGroupParameter.h"
#include "parameters/CZOLParameter.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <string>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (defined in juce_events).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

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

// The instrument of parts 1 and 2: 256 groups always active, group g
// answering one note (four groups a note), streaming from disk, every effect
// on.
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

// A processor whose loads can be made slow: each zone's progress report
// waits a while, as a large library on a slow disk would; and made to fail
// at a zone (the load is cancelled there, as a file found broken near its
// end would fail it).
class SlowLoadProcessor : public CZOL
{
public:
    bool loadProgress(float fraction, const std::string& group, const std::string& sample) override
    {
        const int ms = delayPerZoneMs.load();
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const int failAt = failAtZone.load();
        if (failAt > 0 && fraction >= static_cast<float>(failAt) / static_cast<float>(numGroups))
            return false;
        return CZOL::loadProgress(fraction, group, sample);
    }
    std::atomic<int> delayPerZoneMs { 0 };
    std::atomic<int> failAtZone { 0 };
};

struct BlockRecord
{
    double wall = 0.0;
    double cpu = 0.0;
    long switches = 0;
    // In the process call.
    uint64_t waitCalls = 0;
    // In the wrapper's delivery of the host's parameter changes before it:
    // the calls that could wait (the parameters' listener locks), those that
    // found the lock held by another thread, and the delivery's time.
    uint64_t deliveryWaitCalls = 0;
    uint64_t deliveryLocksHeld = 0;
    double deliveryWall = 0.0;
    double callbackLockWait = -1.0;  // >= 0: the lock was held by another thread
    bool inLoad = false;
    bool silent = false;
};

// A value the host changed, as the framework's VST3 wrapper delivers it in
// a process call (and on its edit thread while it believes the transport
// stopped): when it differs from the parameter's, the parameter takes it and
// its listeners are told, under the parameter's listener lock.
void deliverAsTheWrapperDoes(juce::AudioProcessorParameter& parameter, float value)
{
    if (parameter.getValue() != value)
        parameter.setValueNotifyingHost(value);
}

// One block as the framework's VST3 wrapper processes it: the host's
// parameter changes delivered first (on this thread, outside the callback
// lock), then the callback lock around the process call. Every call that
// could wait is counted, in the delivery and in the call apart (the
// callback lock itself aside, which is measured on its own).
BlockRecord processAsTheWrapperDoes(CZOL& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                    const std::function<void()>& deliverParameters)
{
    BlockRecord record;
    const long switches = voluntarySwitches();
    const double wall = wallSeconds();
    const double cpu = BenchClock::cpuSeconds();
    if (deliverParameters)
    {
        const uint64_t before = AudioThreadWaits::total();
        const uint64_t heldBefore = AudioThreadWaits::locksFoundHeld();
        AudioThreadWaits::setCounting(true);
        deliverParameters();
        AudioThreadWaits::setCounting(false);
        record.deliveryWaitCalls = AudioThreadWaits::total() - before;
        record.deliveryLocksHeld = AudioThreadWaits::locksFoundHeld() - heldBefore;
        record.deliveryWall = wallSeconds() - wall;
    }
    const uint64_t waits = AudioThreadWaits::total();
    {
        const juce::CriticalSection& lock = processor.getCallbackLock();
        if (!lock.tryEnter())
        {
            const double start = wallSeconds();
            lock.enter();
            record.callbackLockWait = wallSeconds() - start;
        }
        AudioThreadWaits::setCounting(true);
        processor.setNonRealtime(false);
        if (processor.isSuspended())
            buffer.clear();
        else
            processor.processBlock(buffer, midi);
        AudioThreadWaits::setCounting(false);
        lock.exit();
    }
    record.cpu = BenchClock::cpuSeconds() - cpu;
    record.wall = wallSeconds() - wall;
    record.switches = voluntarySwitches() - switches;
    record.waitCalls = AudioThreadWaits::total() - waits;
    record.inLoad = processor.isEngineLoading() || processor.isLoading();
    bool silent = true;
    for (int c = 0; c < 2 && silent; ++c)
        for (int i = 0; i < buffer.getNumSamples() && silent; ++i)
            silent = buffer.getSample(c, i) == 0.0f;
    record.silent = silent;
    return record;
}

// Runs the message loop on this thread (the processor's message thread)
// until done is set.
void runMessages(const std::atomic<bool>& done, const std::function<void(double)>& tick = {})
{
    const double start = wallSeconds();
    while (!done)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        if (tick)
            tick(wallSeconds() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// Runs numBlocks blocks paced in real time on a new thread (at SCHED_FIFO
// where permitted); perBlock (block number) gives each block's MIDI and
// parameter deliveries.
struct PacedRender
{
    std::vector<BlockRecord> records;
    bool realTime = false;
};

void printBlockFigures(const std::vector<BlockRecord>& records, bool onlyInLoad)
{
    std::vector<double> wall, cpu;
    double longestOff = 0.0, longestLockWait = 0.0, longestDelivery = 0.0;
    int over = 0, waited = 0, switched = 0, lockBusy = 0, blocks = 0, deliveryWaited = 0, deliveryHeld = 0;
    uint64_t waitCalls = 0, deliveryCalls = 0, deliveryLocksHeld = 0;
    const double budget = blockFrames / rate;
    for (const BlockRecord& r : records)
    {
        if (onlyInLoad && !r.inLoad)
            continue;
        ++blocks;
        wall.push_back(r.wall * 1e3);
        cpu.push_back(r.cpu * 1e3);
        longestOff = std::max(longestOff, std::max(0.0, r.wall - r.cpu));
        over += r.wall > budget ? 1 : 0;
        waited += r.waitCalls > 0 ? 1 : 0;
        waitCalls += r.waitCalls;
        deliveryWaited += r.deliveryWaitCalls > 0 ? 1 : 0;
        deliveryCalls += r.deliveryWaitCalls;
        deliveryHeld += r.deliveryLocksHeld > 0 ? 1 : 0;
        deliveryLocksHeld += r.deliveryLocksHeld;
        longestDelivery = std::max(longestDelivery, r.deliveryWall);
        switched += r.switches > 0 ? 1 : 0;
        if (r.callbackLockWait >= 0.0)
        {
            ++lockBusy;
            longestLockWait = std::max(longestLockWait, r.callbackLockWait);
        }
    }
    std::printf("   %d blocks\n", blocks);
    std::printf("   | per block | median | p99 | p99.9 | max | max / budget |\n   |---|---|---|---|---|---|\n");
    std::printf("   | wall ms | %.3f | %.3f | %.3f | %.3f | %.3f |\n", percentile(wall, 0.5), percentile(wall, 0.99),
                percentile(wall, 0.999), percentile(wall, 1.0), percentile(wall, 1.0) / (budget * 1e3));
    std::printf("   | CPU ms | %.3f | %.3f | %.3f | %.3f | %.3f |\n", percentile(cpu, 0.5), percentile(cpu, 0.99),
                percentile(cpu, 0.999), percentile(cpu, 1.0), percentile(cpu, 1.0) / (budget * 1e3));
    std::printf("   blocks over budget: %d; blocks in which the audio thread made a call that could wait in its "
                "process call: %d (%llu calls)\n",
                over, waited, static_cast<unsigned long long>(waitCalls));
    std::printf("   in the wrapper's delivery of the host's parameter changes before the call: blocks with a call "
                "that could wait %d (%llu calls: the parameters' listener locks), blocks that found such a lock "
                "held by another thread %d (%llu locks), the longest delivery %.3f ms\n",
                deliveryWaited, static_cast<unsigned long long>(deliveryCalls), deliveryHeld,
                static_cast<unsigned long long>(deliveryLocksHeld), longestDelivery * 1e3);
    std::printf("   calls of the audio thread that could wait in this part, by kind:");
    for (int k = 0; k < AudioThreadWaits::numKinds; ++k)
    {
        const auto kind = static_cast<AudioThreadWaits::Kind>(k);
        std::printf(" %s %llu%s", AudioThreadWaits::name(kind), static_cast<unsigned long long>(AudioThreadWaits::calls(kind)),
                    k + 1 < AudioThreadWaits::numKinds ? "," : "");
    }
    std::printf("\n");
    std::printf("   blocks whose callback lock another thread held: %d (longest wait %.3f ms); blocks with a "
                "voluntary context switch: %d; the longest time off the CPU in a block %.3f ms\n",
                lockBusy, longestLockWait * 1e3, switched, longestOff * 1e3);
}

PacedRender renderPaced(CZOL& processor, int numBlocks,
                        const std::function<void(int, bool, juce::MidiBuffer&)>& midiFor,
                        const std::function<void(int)>& deliverFor, std::atomic<bool>& finished)
{
    PacedRender result;
    result.records.resize(static_cast<size_t>(numBlocks));
    std::thread render([&] {
        result.realTime = setRealTimePriority();
        juce::AudioBuffer<float> buffer(numChannels, blockFrames);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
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
            midiFor(b, b > 0 && result.records[static_cast<size_t>(b - 1)].inLoad, midi);
            buffer.clear();
            result.records[static_cast<size_t>(b)] = processAsTheWrapperDoes(
                processor, buffer, midi, deliverFor ? std::function<void()>([&deliverFor, b] { deliverFor(b); })
                                                    : std::function<void()>());
        }
        finished = true;
    });
    // This thread is the message thread: program changes and restores asked
    // for on other threads arrive here, and their loads start.
    runMessages(finished);
    render.join();
    return result;
}

// Part 0: the longest and the median of a fixed computation's times, paced
// like the blocks.
void machineJitter()
{
    std::atomic<bool> done { false };
    std::vector<std::thread> busy;
    for (int i = 0; i < 6; ++i)
        busy.emplace_back([&done] {
            volatile double x = 1.0;
            while (!done)
                for (int k = 0; k < 100000; ++k)
                    x = x * 1.0000001 + 1e-9;
        });
    std::vector<double> wall, cpu;
    bool realTime = false;
    std::thread paced([&] {
        realTime = setRealTimePriority();
        std::vector<float> data(16384, 1.0f);
        const double period = blockFrames / rate;
        const double start = wallSeconds();
        float sink = 0.0f;
        for (int b = 0; b < 1875; ++b)
        {
            const double due = start + b * period;
            const double now = wallSeconds();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
            const double w = wallSeconds();
            const double c = BenchClock::cpuSeconds();
            for (int round = 0; round < 8; ++round)
                for (float& value : data)
                {
                    value = value * 0.999f + 1.0f;
                    sink += value;
                }
            cpu.push_back(BenchClock::cpuSeconds() - c);
            wall.push_back(wallSeconds() - w);
        }
        if (sink == 0.0f)
            std::printf(" ");
    });
    paced.join();
    done = true;
    for (auto& thread : busy)
        thread.join();
    const double budget = blockFrames / rate;
    std::printf("0. The machine's own jitter (%s): a fixed computation paced like the blocks, 10 s beside six busy "
                "threads\n",
                realTime ? "SCHED_FIFO" : "normal priority");
    std::printf("   | per run | median | p99.9 | max | max / median | max / budget |\n   |---|---|---|---|---|---|\n");
    std::printf("   | wall ms | %.3f | %.3f | %.3f | %.1f | %.3f |\n", percentile(wall, 0.5) * 1e3,
                percentile(wall, 0.999) * 1e3, percentile(wall, 1.0) * 1e3, percentile(wall, 1.0) / percentile(wall, 0.5),
                percentile(wall, 1.0) / budget);
    std::printf("   | CPU ms | %.3f | %.3f | %.3f | %.1f | %.3f |\n\n", percentile(cpu, 0.5) * 1e3,
                percentile(cpu, 0.999) * 1e3, percentile(cpu, 1.0) * 1e3, percentile(cpu, 1.0) / percentile(cpu, 0.5),
                percentile(cpu, 1.0) / budget);
}

bool writeInstruments(const std::string& folder)
{
    for (const char* name : { "A", "B" })
        if (!InstrumentWriter::write(folder + "/" + name + ".vrx", streamingInstrument(name), false))
        {
            std::printf("cannot write the instruments\n");
            return false;
        }
    return true;
}

// The engine holds value (normalised) of the parameter.
bool engineHolds(CZOL& processor, juce::RangedAudioParameter& parameter, float value)
{
    const float expected = parameter.convertFrom0to1(value);
    const InstrumentSettings& s = processor.engine.getSettings();
    if (auto* own = dynamic_cast<CZOLParameter*>(&parameter))
    {
        float held = 0.0f;
        std::memcpy(&held, reinterpret_cast<const uint8_t*>(&s) + own->offset, sizeof held);
        return held == expected;
    }
    if (auto* own = dynamic_cast<CZOLBoolParameter*>(&parameter))
    {
        int32_t held = 0;
        std::memcpy(&held, reinterpret_cast<const uint8_t*>(&s) + own->offset, sizeof held);
        return held == (expected >= 0.5f ? 1 : 0);
    }
    if (auto* group = dynamic_cast<CZOLGroupParameter*>(&parameter))
    {
        const MGroup* g = processor.engine.getGroup(group->groupIndex);
        if (g == nullptr)
            return true;
        const GroupSettings& gs = g->settings;
        switch (group->parameterCode)
        {
            case CZOLGroupParameter::gainCode: return gs.gain == expected;
            case CZOLGroupParameter::attackCode: return gs.attackScale == expected;
            case CZOLGroupParameter::decayCode: return gs.decayScale == expected;
            case CZOLGroupParameter::sustainCode: return gs.sustainScale == expected;
            case CZOLGroupParameter::releaseCode: return gs.releaseScale == expected;
            case CZOLGroupParameter::panCode: return gs.pan == expected;
            case CZOLGroupParameter::tuneCode: return gs.tune == expected;
            default: return true;
        }
    }
    return true;
}

// Program 1 asked for a second into a render, from a thread of its own as a
// host's editor would.
class LaterProgramPick
{
public:
    explicit LaterProgramPick(CZOL& processor)
        : thread([this, &processor] {
              std::this_thread::sleep_for(std::chrono::seconds(1));
              processor.setCurrentProgram(1);
              asked = true;
          })
    {
    }
    ~LaterProgramPick()
    {
        if (thread.joinable())
            thread.join();
    }
    void join() { thread.join(); }

    std::atomic<bool> asked { false };

private:
    std::thread thread;
};

// Until no load is pending, this thread dispatching the messages the loads
// post meanwhile (it is the message thread).
void settleLoads(CZOL& processor)
{
    while (!processor.waitForLoads(10))
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
}

// A processor in a home of its own, with the instruments A and B written,
// the first loaded and playback prepared (this thread its message thread).
class Rig
{
public:
    Rig()
    {
        const std::string folder = home.file("instruments");
        if (!writeInstruments(folder))
            return;
        processor.scanInstruments(juce::String::fromUTF8(folder.c_str()));
        if (!processor.waitForLoads(60000) || !processor.hasLoadSucceeded())
        {
            std::fprintf(stderr, "error: the instrument did not load\n");
            return;
        }
        processor.setNonRealtime(false);
        processor.prepareToPlay(rate, blockFrames);
        ready = true;
    }

private:
    static bool useAsHome(const TempFolder& folder)
    {
        setenv("HOME", folder.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
        return true;
    }
    static bool makeThisTheMessageThread()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return true;
    }

    TempFolder home;
    const bool homeSet = useAsHome(home);
    juce::ScopedJuceInitialiser_GUI framework;
    const bool messageThread = makeThisTheMessageThread();

public:
    SlowLoadProcessor processor;
    bool ready = false;
};

bool scenario()
{
    Rig rig;
    if (!rig.ready)
        return false;
    CZOL& processor = rig.processor;
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    AudioThreadWaits::reset();
    const char* parameterIds[] = { "406", "407", "410", "413", "0 101", "1 104", "2", "3" };
    std::vector<juce::RangedAudioParameter*> parameters;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            for (const char* id : parameterIds)
                if (ranged->getParameterID() == id)
                    parameters.push_back(ranged);

    constexpr double seconds = 30.0;
    const int numBlocks = static_cast<int>(seconds * rate / blockFrames);
    std::atomic<bool> done { false }, finished { false };
    std::atomic<uint64_t> writes { 0 }, saves { 0 }, applies { 0 }, programs { 0 };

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

    // The notes start at once and again after every load (a note struck
    // while a load runs is not kept for after it). The host also changes the
    // parameters the UI thread writes in every process call, and the wrapper
    // delivers them on the audio thread: the same listener locks as the UI
    // thread's writes.
    PacedRender run = renderPaced(
        processor, numBlocks,
        [&](int b, bool afterLoad, juce::MidiBuffer& midi) {
            if (b == 0 || afterLoad)
                for (int n = 0; n < heldNotes; ++n)
                    midi.addEvent(juce::MidiMessage::noteOn(1, firstNote + n, static_cast<juce::uint8>(100)), n);
        },
        [&](int b) {
            for (size_t i = 0; i < parameters.size(); ++i)
                deliverAsTheWrapperDoes(*parameters[i],
                                        static_cast<float>((static_cast<size_t>(b) * 7 + i * 13) % 89) / 88.0f);
        },
        finished);
    done = true;
    for (auto& thread : others)
        thread.join();
    settleLoads(processor);

    // Silent blocks outside loads, from the second block after a load on
    // (notes start again in the block after it).
    int silentOutside = 0;
    for (size_t i = 2; i < run.records.size(); ++i)
        if (run.records[i].silent && !run.records[i].inLoad && !run.records[i - 1].inLoad && !run.records[i - 2].inLoad)
            ++silentOutside;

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
        for (size_t i = 0; i < parameters.size(); ++i)
            lost += engineHolds(processor, *parameters[i], 0.25f + 0.05f * static_cast<float>(i)) ? 0 : 1;
    }
    const uint64_t unapplied = control.getHandOversPosted() - control.getHandOversApplied();
    processor.releaseResources();

    std::printf("1. The render under other threads (%s)\n",
                run.realTime ? "render thread at SCHED_FIFO priority 80"
                             : "SCHED_FIFO not permitted here: the render thread runs at normal priority");
    std::printf("   %d blocks of %d frames at 48 kHz paced in real time (budget %.2f ms), %u cores, 6 threads "
                "spinning; meanwhile %llu parameter writes of the UI thread (the same %zu parameters changed in "
                "every process call too), %llu saves, %llu state restores, %llu program changes\n",
                numBlocks, blockFrames, 1e3 * blockFrames / rate, std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(writes.load()), parameters.size(),
                static_cast<unsigned long long>(saves.load()),
                static_cast<unsigned long long>(applies.load()), static_cast<unsigned long long>(programs.load()));
    printBlockFigures(run.records, false);
    int inLoad = 0;
    for (const BlockRecord& r : run.records)
        inLoad += r.inLoad ? 1 : 0;
    std::printf("   blocks during loads (silent by design): %d; silent blocks outside loads: %d (blocks kept out "
                "by a short exclusive section: %llu); lost writes: %d of %zu last values, %llu hand-overs never "
                "applied\n",
                inLoad, silentOutside, static_cast<unsigned long long>(control.getExcludedBlocks()), lost,
                parameters.size(), static_cast<unsigned long long>(unapplied));
    if (inLoad == 0 || static_cast<size_t>(inLoad) == run.records.size())
    {
        std::fprintf(stderr, "error: the program changes and restores loaded %s\n", inLoad == 0 ? "nothing" : "all along");
        return false;
    }
    return true;
}

bool longLoad()
{
    Rig rig;
    if (!rig.ready)
        return false;
    SlowLoadProcessor& processor = rig.processor;
    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter); ranged != nullptr && automated.size() < 64)
            automated.push_back(ranged);
    const auto valueFor = [](size_t parameter, int block) {
        return static_cast<float>((parameter * 13 + static_cast<size_t>(block)) % 89) / 88.0f;
    };

    // About five seconds: 256 zones, 20 ms each.
    processor.delayPerZoneMs = 20;
    AudioThreadWaits::reset();
    constexpr double seconds = 8.0;
    const int numBlocks = static_cast<int>(seconds * rate / blockFrames);
    std::atomic<bool> finished { false };
    LaterProgramPick pick(processor);
    double loadSeconds = 0.0;
    std::vector<BlockRecord> records;
    {
        PacedRender run = renderPaced(
            processor, numBlocks,
            [](int b, bool afterLoad, juce::MidiBuffer& midi) {
                if (b == 0 || afterLoad)
                    for (int n = 0; n < heldNotes; ++n)
                        midi.addEvent(juce::MidiMessage::noteOn(1, firstNote + n, static_cast<juce::uint8>(100)), n);
            },
            [&](int b) {
                // As the framework's wrapper takes the host's changes: each
                // changed value set, then the parameter's listeners told.
                for (size_t i = 0; i < automated.size(); ++i)
                    deliverAsTheWrapperDoes(*automated[i], valueFor(i, b));
            },
            finished);
        records = std::move(run.records);
    }
    pick.join();
    int inLoad = 0;
    for (const BlockRecord& r : records)
        inLoad += r.inLoad ? 1 : 0;
    loadSeconds = inLoad * blockFrames / rate;
    settleLoads(processor);
    // The last block's values, after a block that takes them.
    {
        juce::AudioBuffer<float> buffer(numChannels, blockFrames);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }
    int lost = 0;
    {
        EngineControl::Exclusive look(processor.engine.getControl());
        for (size_t i = 0; i < automated.size(); ++i)
            lost += engineHolds(processor, *automated[i], valueFor(i, numBlocks - 1)) ? 0 : 1;
    }
    processor.releaseResources();

    std::printf("\n2. A load of %.1f s (program change at 1 s) while the host automates %zu parameters in every "
                "process call (%s), 8 s in all; the loaded instrument is program %d\n",
                loadSeconds, automated.size(), pick.asked ? "asked for" : "not asked for", processor.getCurrentProgram());
    std::printf("   the blocks during the load:\n");
    printBlockFigures(records, true);
    std::printf("   all blocks:\n");
    printBlockFigures(records, false);
    std::printf("   automated parameters whose last value the engine does not hold afterwards: %d of %zu\n", lost,
                automated.size());
    bool heardAfter = false;
    for (size_t i = 1; i < records.size(); ++i)
        heardAfter = heardAfter || (records[i - 1].inLoad && !records[i].silent);
    if (!pick.asked || loadSeconds < 1.0 || processor.getCurrentProgram() != 1 || !heardAfter)
    {
        std::fprintf(stderr, "error: the slow load did not run as asked (%.1f s in load, program %d, %s after it)\n",
                     loadSeconds, processor.getCurrentProgram(), heardAfter ? "heard" : "silent");
        return false;
    }
    return true;
}

//==== Part 4 ================================================================

// A long load that fails at its end while the host streams controllers and
// the wheel in every block, far beyond the engine's queue, and one held note
// ends during it: the note must have ended when the old instrument plays on,
// and the first block after the load costs what a block costs.
bool heldBackMidi()
{
    Rig rig;
    if (!rig.ready)
        return false;
    SlowLoadProcessor& processor = rig.processor;
    // About five seconds, then the load fails (256 zones, 20 ms each).
    processor.delayPerZoneMs = 20;
    processor.failAtZone = numGroups - 4;
    AudioThreadWaits::reset();
    constexpr double seconds = 8.0;
    constexpr int eventsPerBlock = 16;  // 8 controllers and 8 wheel positions
    constexpr int eventsBeforeTheEnd = 10000;
    const int numBlocks = static_cast<int>(seconds * rate / blockFrames);
    std::atomic<bool> finished { false };
    LaterProgramPick pick(processor);
    int eventsInLoad = 0, noteEndBlock = -1;
    // Voices sounding on (not releasing) of the note that ends (one of those
    // that kept voices of the pool), and of the others; the render thread
    // looks between its blocks.
    int endingNote = -1;
    const auto countSounding = [&](int& ending, int& others) {
        ending = others = 0;
        for (int v = 0; v < processor.engine.getNumVoices(); ++v)
        {
            const MVoice* voice = processor.engine.getVoice(v);
            if (!voice->isPlaying() || voice->isReleasing())
                continue;
            if (endingNote < 0)
                endingNote = voice->getNote();
            ++(voice->getNote() == endingNote ? ending : others);
        }
    };
    int endingBefore = 0, othersBefore = 0;
    std::vector<BlockRecord> records;
    {
        PacedRender run = renderPaced(
            processor, numBlocks,
            [&](int b, bool, juce::MidiBuffer& midi) {
                if (b == 0)
                    for (int n = 0; n < heldNotes; ++n)
                        midi.addEvent(juce::MidiMessage::noteOn(1, firstNote + n, static_cast<juce::uint8>(100)), n);
                if (b == 100)
                    countSounding(endingBefore, othersBefore);
                for (int k = 0; k < eventsPerBlock; ++k)
                {
                    const int position = k * blockFrames / eventsPerBlock;
                    if (k % 2 == 0)
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1 + k / 2, (b + k) % 128), position);
                    else
                        midi.addEvent(juce::MidiMessage::pitchWheel(1, (b * 61 + k * 997) % 16384), position);
                }
                if (processor.isEngineLoading())
                {
                    eventsInLoad += eventsPerBlock;
                    if (noteEndBlock < 0 && eventsInLoad > eventsBeforeTheEnd)
                    {
                        midi.addEvent(juce::MidiMessage::noteOff(1, juce::jmax(0, endingNote)), blockFrames / 2);
                        noteEndBlock = b;
                    }
                }
            },
            {}, finished);
        records = std::move(run.records);
    }
    pick.join();
    settleLoads(processor);
    // The notes that sound on (not releasing), after a few more blocks.
    {
        juce::AudioBuffer<float> buffer(numChannels, blockFrames);
        juce::MidiBuffer midi;
        for (int b = 0; b < 4; ++b)
            processor.processBlock(buffer, midi);
    }
    int endedNoteSounding = 0, othersSounding = 0;
    {
        EngineControl::Exclusive look(processor.engine.getControl());
        countSounding(endedNoteSounding, othersSounding);
    }
    processor.releaseResources();

    int inLoad = 0;
    size_t firstAfter = 0;
    for (size_t i = 0; i < records.size(); ++i)
    {
        inLoad += records[i].inLoad ? 1 : 0;
        if (firstAfter == 0 && i > 0 && records[i - 1].inLoad && !records[i].inLoad)
            firstAfter = i;
    }
    const double loadSeconds = inLoad * blockFrames / rate;
    const double budget = blockFrames / rate;
    std::vector<double> outside;
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].inLoad && i != firstAfter)
            outside.push_back(records[i].wall);

    std::printf("\n4. A load of %.1f s that fails at its end (program change at 1 s) while the host sends %d "
                "controller and wheel events in every block; note %d, one of the %d held, ends after %d "
                "events in the load\n",
                loadSeconds, eventsPerBlock, endingNote, heldNotes, eventsBeforeTheEnd);
    std::printf("   events sent during the load: %d; the note's end in block %d; the instrument after it is "
                "program %d\n",
                eventsInLoad, noteEndBlock, processor.getCurrentProgram());
    printBlockFigures(records, false);
    if (firstAfter > 0)
    {
        const BlockRecord& first = records[firstAfter];
        std::printf("   the first block after the load: wall %.3f ms, CPU %.3f ms; over the %.2f ms budget: "
                    "wall %.3f, CPU %.3f (the median block outside the load: %.3f)\n",
                    first.wall * 1e3, first.cpu * 1e3, budget * 1e3, first.wall / budget, first.cpu / budget,
                    percentile(outside, 0.5) / budget);
    }
    std::printf("   voices sounding on, before the load and after it: of the ended note %d and %d; of the other "
                "notes %d and %d\n",
                endingBefore, endedNoteSounding, othersBefore, othersSounding);
    if (!pick.asked || firstAfter == 0 || noteEndBlock < 0 || processor.getCurrentProgram() != 0)
    {
        std::fprintf(stderr, "error: the failing load did not run as asked (%.1f s in load, %d events in it, "
                             "program %d)\n",
                     loadSeconds, eventsInLoad, processor.getCurrentProgram());
        return false;
    }
    if (endingBefore == 0 || othersBefore == 0)
    {
        std::fprintf(stderr, "error: the notes did not sound before the load\n");
        return false;
    }
    if (endedNoteSounding > 0 || othersSounding != othersBefore)
    {
        std::fprintf(stderr, "error: after the failed load the ended note %s and the held notes %s\n",
                     endedNoteSounding > 0 ? "still sounds" : "has ended",
                     othersSounding != othersBefore ? "changed" : "sound on");
        return false;
    }
    return true;
}

//==== Part 3 ================================================================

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
        for (size_t i = 0; i < left.size(); ++i)
            audible = audible || left[i] != 0.0f || right[i] != 0.0f;
    }

    // The 64 voices sound (the sample loaded, the notes started).
    bool audible = false;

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

bool costs()
{
    TempFolder folder;
    std::vector<int32_t> samples(4000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
    const std::string sample = folder.file("short.wav");
    WaveWriter::pcm(16, 1, samples, 48000).write(sample);

    std::printf("\n3. What a block costs the audio thread beyond a block without the change (medians of 200 blocks; "
                "ms, and in parentheses over the block without it)\n");
    std::printf("   | zones | groups | block without a change | 32 controller 73 events | 32 controller 1 events (any "
                "event: the activation rules over every group) | one group-parameter write | 32 recomputations of "
                "every zone (the former rescale) |\n   |---|---|---|---|---|---|---|\n");
    const std::pair<int, int> sizes[] = { { 512, 64 }, { 2048, 64 }, { 8192, 64 }, { 8192, 8192 } };
    for (const auto& [zones, groups] : sizes)
    {
        CostRig rig(zones, groups, sample);
        if (!rig.audible)
        {
            std::fprintf(stderr, "error: the cost rig of %d zones is silent: nothing to measure\n", zones);
            return false;
        }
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
        const double costs[] = { median(rescale) - b, median(plainEvents) - b, median(groupWrite) - median(writeBase),
                                 median(eager) };
        std::printf("   | %d | %d | %.3f ms |", zones, groups, b * 1e3);
        for (const double cost : costs)
            std::printf(" %.3f ms (%.2f) |", cost * 1e3, cost / b);
        std::printf("\n");
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    // Figures of waits are worth something only if every kind is seen.
    if (!AudioThreadWaits::selfCheck())
    {
        std::printf("the program's own definitions do not see every kind of wait: no figures\n");
        return 1;
    }
    std::printf("Every kind of call that could wait is counted (checked on a probe thread).\n\n");
    // "stress": parts 0 and 1; "load": part 2; "costs": part 3; "midi": part 4.
    const std::string only = argc >= 2 ? argv[1] : "";
    if (only.empty() || only == "stress")
        machineJitter();
    if ((only.empty() || only == "stress") && !scenario())
        return 1;
    if ((only.empty() || only == "load") && !longLoad())
        return 1;
    if ((only.empty() || only == "costs") && !costs())
        return 1;
    if ((only.empty() || only == "midi") && !heldBackMidi())
        return 1;
    return 0;
}

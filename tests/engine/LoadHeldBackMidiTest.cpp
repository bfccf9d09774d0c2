// What a load holds back of the MIDI sent while it runs: a note end, the
// pedal, controllers, bend and program changes reach the instrument that
// plays after the load (the new one after its controller resets, or the old
// one given back after a failure), in the order that matters, however many
// events came; a note start does not. The held-back state stays bounded and
// the first block after the load finds nothing of it left.
#include "EngineTestKit.h"
#include "InstrumentWriter.h"
#include "control/EngineControl.h"
#include "control/HeldBackEvents.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Writer = InstrumentWriter;
constexpr int blockFrames = 64;

struct Event
{
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

Event pedal(int value, int channel = 0) { return { static_cast<uint8_t>(0xB0 | channel), 64, static_cast<uint8_t>(value) }; }
Event noteEnd(int note, int channel = 0) { return { static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0 }; }
Event zeroVelocityStart(int note, int channel = 0)
{
    return { static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), 0 };
}
Event controller(int number, int value, int channel = 0)
{
    return { static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number), static_cast<uint8_t>(value) };
}

void queue(MInstrument& engine, const Event& e)
{
    engine.queueMidiEvent(e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, 0);
}

// Holds the engine as a load does, on a thread of its own, until released:
// the engine counts as loading and the render is kept out. Its end applies
// what it held back as a failed load's end does (no controller resets).
class LoadHold
{
public:
    explicit LoadHold(MInstrument& engine)
        : thread([this, &engine] {
              MInstrument::LoadMark loading(engine);
              EngineControl::Exclusive section(engine.getControl(), EngineControl::Exclusive::Kind::load);
              held = true;
              while (!release)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          })
    {
        while (!held)
            std::this_thread::yield();
    }
    ~LoadHold() { end(); }
    void end()
    {
        release = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread thread;
};

// Voices that sound on (not releasing) for a note.
int sounding(const MInstrument& engine, int note)
{
    int n = 0;
    for (int v = 0; v < engine.getNumVoices(); ++v)
    {
        const MVoice* voice = engine.getVoice(v);
        n += voice->isPlaying() && !voice->isReleasing() && voice->getNote() == note ? 1 : 0;
    }
    return n;
}

// An engine with groups of every rule the activation reads: always, channel
// 2, key switch 30, controller 20 within 0..63, program 5; each with a zone
// over every key.
void addRuleGroups(EngineKit& kit)
{
    MInstrument& e = *kit.engine;
    const auto add = [&](int activation, const std::function<void(GroupSettings&)>& tweak) {
        MGroup* group = e.createGroup("rule");
        group->settings.activation = activation;
        tweak(group->settings);
        kit.addZone(group);
        e.activateGroup(group);
    };
    kit.addZone(kit.group(0));
    add(1, [](GroupSettings& g) { g.midiChannel = 2; });
    add(2, [](GroupSettings& g) { g.keySwitch = 30; });
    add(3, [](GroupSettings& g) { g.controller = 20; g.controllerLow = 0; g.controllerHigh = 63; });
    add(4, [](GroupSettings& g) { g.program = 5; });
    e.getSettings().lfoDepthSource = 1;
}

// What the MIDI handling leaves in an engine, to compare two engines.
struct MidiState
{
    explicit MidiState(const MInstrument& e)
        : sustain(e.isSustainOn()), program(e.getProgram()), bendTarget(e.getTargetPitchRatio()),
          bendRange(e.getPitchBendRange()), lfoDepth(e.getSettings().lfoDepth), gain(e.getSettings().gain),
          controllers(e.getControllerValues(), e.getControllerValues() + 128)
    {
        for (int g = 0; g < e.getNumGroups(); ++g)
            if (e.isGroupActive(e.getGroup(g)))
                active.push_back(g);
        // A voice that sounds on: its note and whether the pedal holds it
        // (one released may have run out on the engine whose blocks played).
        for (int v = 0; v < e.getNumVoices(); ++v)
        {
            const MVoice* voice = e.getVoice(v);
            const bool on = voice->isPlaying() && !voice->isReleasing();
            voices.push_back(on ? 1 | (voice->isHeld() ? 2 : 0) | voice->getNote() << 2 : 0);
        }
    }
    bool operator==(const MidiState& o) const
    {
        return sustain == o.sustain && program == o.program && bendTarget == o.bendTarget && bendRange == o.bendRange
            && lfoDepth == o.lfoDepth && gain == o.gain && controllers == o.controllers && active == o.active
            && voices == o.voices;
    }

    bool sustain;
    int program;
    float bendTarget;
    int bendRange;
    float lfoDepth;
    float gain;
    std::vector<uint8_t> controllers;
    std::vector<int> active;
    std::vector<int> voices;
};

// Two engines alike with the same notes held: one is sent the events through
// its blocks, the other while a load holds it, in blocks the load keeps out
// (and some left in the queue at the load's end, for the block after it).
struct Twins
{
    explicit Twins(bool ruleGroups) : stream(64), held(64)
    {
        for (EngineKit* kit : { &stream, &held })
        {
            if (ruleGroups)
                addRuleGroups(*kit);
            else
                kit->addZone(kit->group(0));
        }
    }
    // Both engines back to one state for the next case (building engines
    // anew for every case costs far more): voices stopped, every controller,
    // the program and the bend as a reset would leave them.
    void reset()
    {
        for (EngineKit* kit : { &stream, &held })
        {
            kit->engine->stopAllVoices();
            for (int number = 0; number < 128; ++number)
                kit->controller(number, number == 6 ? 2 : (number == 7 ? 127 : 0));
            kit->engine->queueMidiEvent(0xC0, 0, 0, 0, 0);
            kit->engine->queueMidiEvent(0xE0, 0, 0, 64, 0);
            kit->render(blockFrames, 2);
        }
    }
    void before(const std::vector<Event>& events)
    {
        reset();
        for (EngineKit* kit : { &stream, &held })
        {
            for (const Event& e : events)
                queue(*kit->engine, e);
            kit->render(blockFrames, 2);
        }
    }
    void during(const std::vector<Event>& events)
    {
        for (size_t i = 0; i < events.size(); ++i)
        {
            queue(*stream.engine, events[i]);
            if (i % 3 == 2)
                stream.render(blockFrames, 2);
        }
        stream.render(blockFrames, 2);
        LoadHold load(*held.engine);
        for (size_t i = 0; i < events.size(); ++i)
        {
            queue(*held.engine, events[i]);
            if (i % 3 == 2 && i + 3 < events.size())
                held.render(blockFrames, 2);
        }
        load.end();
        // The first block after the load takes what came at its end.
        held.render(blockFrames, 2);
        EXPECT_EQ(held.engine->getNumHeldBackEvents(), 0);
        EXPECT_EQ(held.engine->getNumPendingEvents(), 0u);
    }

    EngineKit stream;
    EngineKit held;
};
} // namespace

TEST(LoadHeldBackMidi, OrderCasesEndAsTheirStreamDoes)
{
    // Note 60 sounds before the load (with the pedal down or up); then the
    // events arrive during a load that fails. The old instrument plays on
    // with them as if they had reached it one by one.
    struct Case
    {
        const char* name;
        bool pedalBefore;
        std::vector<Event> during;
        bool noteSounds;
        bool sustain;
    };
    const Event down = pedal(127), up = pedal(0), end = noteEnd(60);
    const Case cases[] = {
        { "a note end", false, { end }, false, false },
        { "pedal press, note end", false, { down, end }, true, true },
        { "note end, pedal press", false, { end, down }, false, true },
        { "pedal press, note end, pedal release", false, { down, end, up }, false, false },
        { "pedal press, note end, release, press", false, { down, end, up, down }, false, true },
        { "press, release, press, note end", false, { down, up, down, end }, true, true },
        { "note end, press, note end again", false, { end, down, end }, false, true },
        { "press, note end, press again", false, { down, end, pedal(100) }, true, true },
        { "a zero-velocity start as the end, then a press", false, { zeroVelocityStart(60), down }, false, true },
        { "held by the pedal from before: a note end", true, { end }, true, true },
        { "held from before: note end, release", true, { end, up }, false, false },
        { "held from before: release, press, note end", true, { up, down, end }, true, true },
        { "held from before: release, note end, press", true, { up, end, down }, false, true },
        { "held from before: press on another channel, release, note end", true,
          { pedal(90, 5), pedal(10, 3), end }, false, false },
    };
    Twins twins(false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Event> before { { 0x90, 60, 100 } };
        if (c.pedalBefore)
            before.insert(before.begin(), down);
        twins.before(before);
        // Controllers among them, which a full queue once cost a note end.
        std::vector<Event> during;
        for (const Event& e : c.during)
        {
            during.push_back(controller(1, static_cast<int>(during.size()) * 7 % 128));
            during.push_back(e);
        }
        twins.during(during);
        const MInstrument& held = *twins.held.engine;
        EXPECT_EQ(sounding(held, 60) > 0, c.noteSounds);
        EXPECT_EQ(held.isSustainOn(), c.sustain);
        EXPECT_TRUE(MidiState(held) == MidiState(*twins.stream.engine));
    }
}

TEST(LoadHeldBackMidi, AnySequenceLeavesWhatItsStreamLeaves)
{
    // Random sequences over what the engine keeps and what the group rules
    // read (channel, key switch, controller range, program), note ends of
    // held notes in both forms, the pedal, data entry and bends. A bend's
    // first data byte stays 0: the range rule reads any event's first data
    // byte, and only the last bend of a channel is kept.
    std::mt19937 random(20240611u);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    Twins twins(true);
    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Event> before;
        for (int n = 0; n < 10; ++n)
            before.push_back({ static_cast<uint8_t>(0x90 | pick(3)), static_cast<uint8_t>(40 + pick(10)), 100 });
        if (pick(2) == 0)
            before.push_back(pedal(127));
        twins.before(before);

        std::vector<Event> during;
        const int count = 5 + pick(40);
        for (int n = 0; n < count; ++n)
        {
            const uint8_t channel = static_cast<uint8_t>(pick(3));
            switch (pick(9))
            {
                case 0:
                case 1: during.push_back(noteEnd(40 + pick(10), channel)); break;
                case 2: during.push_back(zeroVelocityStart(pick(4) == 0 ? 30 : 40 + pick(10), channel)); break;
                case 3: during.push_back(pedal(std::vector<int> { 0, 30, 64, 100, 127 }[static_cast<size_t>(pick(5))], channel)); break;
                case 4: during.push_back(controller(std::vector<int> { 1, 7, 20 }[static_cast<size_t>(pick(3))], pick(128), channel)); break;
                case 5: during.push_back(controller(6, std::vector<int> { 0, 2, 12, 24 }[static_cast<size_t>(pick(4))], channel)); break;
                case 6: during.push_back({ static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(pick(2) == 0 ? 3 : 5), 0 }); break;
                default: during.push_back({ static_cast<uint8_t>(0xE0 | channel), 0, static_cast<uint8_t>(pick(128)) }); break;
            }
        }
        twins.during(during);
        EXPECT_TRUE(MidiState(*twins.held.engine) == MidiState(*twins.stream.engine));
    }
}

TEST(LoadHeldBackMidi, TheHeldBackStateStaysWithinItsRoomWhateverArrives)
{
    HeldBackEvents held;
    std::mt19937 random(7u);
    int kept = 0;
    for (int n = 0; n < 300000; ++n)
    {
        QueuedMidiEvent event;
        event.status = static_cast<uint8_t>(random() % 256);
        event.data1 = static_cast<uint8_t>(random() % 128);
        event.data2 = static_cast<uint8_t>(random() % 128);
        event.time = 0;
        const bool start = (event.status & 0xF0) == 0x90 && event.data2 != 0;
        EXPECT_EQ(held.hold(event), !start);
        kept += start ? 0 : 1;
        ASSERT_LE(held.size(), HeldBackEvents::capacity());
    }
    int walked = 0;
    held.forEach([&](const QueuedMidiEvent& event, uint8_t) {
        ++walked;
        EXPECT_FALSE((event.status & 0xF0) == 0x90 && event.data2 != 0);
    });
    EXPECT_EQ(walked, held.size());
    EXPECT_GT(kept, held.size());
    held.clear();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.size(), 0);
}

namespace
{
Writer::Sample tone(int frames)
{
    Writer::Sample s;
    for (int i = 0; i < frames; ++i)
        s.data.push_back(static_cast<float>((i * 37) % 2000 - 1000) / 32768.0f);
    return s;
}

// A looped zone over every key: a note sounds until it is released.
Writer::Instrument loopedInstrument(const std::string& name)
{
    Writer::Instrument in;
    in.name = name;
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 8;
    s.diskStreaming = s.storedDiskStreaming = 0;
    in.samples["tone"] = tone(4000);
    Writer::Group group;
    group.name = "Looped";
    group.settings.active = 1;
    ZoneSettings zone = Writer::loopedZoneSettings(60, 4000, 1000);
    group.zones = { { "tone", zone } };
    in.groups = { group };
    return in;
}

// Stops a load at its first zone until opened; the load then goes on, or
// fails when asked to.
class GateDelegate : public VRXDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override
    {
        reached = true;
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !fail;
    }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char*) override {}
    void settingsChanged() override {}

    std::atomic<bool> reached { false };
    std::atomic<bool> open { false };
    bool fail = false;
};

// An engine playing instrument A, and a load of B on another thread that
// waits at its gate.
class GatedLoad
{
public:
    explicit GatedLoad(bool fail)
    {
        EXPECT_TRUE(Writer::write(folder.file("A.vrx"), loopedInstrument("A"), false));
        EXPECT_TRUE(Writer::write(folder.file("B.vrx"), loopedInstrument("B"), false));
        EXPECT_TRUE(engine.load(folder.file("A.vrx")));
        engine.setDelegate(&gate);
        gate.fail = fail;
        outputs[0] = left.data();
        outputs[1] = right.data();
    }
    ~GatedLoad()
    {
        finish();
        engine.setDelegate(nullptr);
    }

    void start()
    {
        loader = std::thread([this] { loaded = engine.load(folder.file("B.vrx")); });
        while (!gate.reached)
            std::this_thread::yield();
    }
    void finish()
    {
        gate.open = true;
        if (loader.joinable())
            loader.join();
    }
    // One block with these events at its frames, on this (audio) thread.
    float block(const std::vector<Event>& events = {})
    {
        for (const Event& e : events)
            queue(engine, e);
        engine.render(outputs, 2, blockFrames);
        float peak = 0.0f;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

    TempFolder folder;
    MInstrument engine;
    GateDelegate gate;
    std::thread loader;
    bool loaded = false;
    std::vector<float> left = std::vector<float>(blockFrames);
    std::vector<float> right = std::vector<float>(blockFrames);
    float* outputs[2] {};
};
} // namespace

TEST(LoadHeldBackMidi, APedalPressedDuringALoadSustainsTheNotesAfterIt)
{
    for (const bool fail : { false, true })
    {
        SCOPED_TRACE(fail ? "the load fails" : "the load succeeds");
        GatedLoad load(fail);
        // Before the load: the modulation wheel, which a whole load resets.
        load.block({ controller(1, 50), controller(11, 90) });
        load.start();
        // During it: the pedal, another controller and a bend are kept; a
        // note struck is not.
        load.block({ pedal(127), controller(2, 60), { 0x90, 72, 100 }, { 0xE0, 0, 80 } });
        EXPECT_EQ(load.block(), 0.0f);
        load.finish();
        EXPECT_EQ(load.loaded, !fail);
        EXPECT_EQ(load.engine.getName(), fail ? "A" : "B");

        EXPECT_TRUE(load.engine.isSustainOn());
        EXPECT_EQ(load.engine.getControllerValue(64), 127);
        EXPECT_EQ(load.engine.getControllerValue(2), 60);
        EXPECT_EQ(load.engine.getControllerValue(1), fail ? 50 : 0) << "reset by a whole load, before what came";
        EXPECT_EQ(load.engine.getControllerValue(11), 90) << "a reset keeps the expression";
        EXPECT_GT(load.engine.getTargetPitchRatio(), 1.0f);
        EXPECT_EQ(sounding(load.engine, 72), 0);

        // Short notes after the load sound on together while the pedal is down.
        load.block({ { 0x90, 60, 100 } });
        load.block({ noteEnd(60), { 0x90, 64, 100 } });
        load.block({ noteEnd(64) });
        for (int b = 0; b < 20; ++b)
            EXPECT_GT(load.block(), 0.0f);
        EXPECT_EQ(sounding(load.engine, 60), 1);
        EXPECT_EQ(sounding(load.engine, 64), 1);
        load.block({ pedal(0) });
        EXPECT_EQ(sounding(load.engine, 60) + sounding(load.engine, 64), 0);
    }
}

TEST(LoadHeldBackMidi, ANoteEndAfterTensOfThousandsOfEventsInALongFailedLoadEndsTheNote)
{
    GatedLoad load(true);
    load.block({ { 0x90, 60, 100 }, { 0x90, 67, 100 } });
    ASSERT_EQ(sounding(load.engine, 60), 1);
    load.start();
    // A controller and the wheel streaming through every block, far beyond
    // the engine's queue; note 60 ends among them.
    int events = 0;
    for (int b = 0; b < 1500; ++b)
    {
        std::vector<Event> blockEvents;
        for (int k = 0; k < 10; ++k, ++events)
            blockEvents.push_back(k % 2 == 0 ? controller(1, (b + k) % 128)
                                             : Event { 0xE0, static_cast<uint8_t>(k), static_cast<uint8_t>(b % 128) });
        if (b == 1200)
            blockEvents.push_back(noteEnd(60));
        EXPECT_EQ(load.block(blockEvents), 0.0f);
        ASSERT_LE(load.engine.getNumHeldBackEvents(), 3) << "two keys and a note end";
        ASSERT_EQ(load.engine.getNumPendingEvents(), 0u);
    }
    ASSERT_GE(events, 15000);
    load.finish();
    EXPECT_FALSE(load.loaded);
    EXPECT_EQ(load.engine.getName(), "A");
    EXPECT_EQ(sounding(load.engine, 60), 0);
    EXPECT_EQ(sounding(load.engine, 67), 1);
    EXPECT_EQ(load.engine.getControllerValue(1), (1499 + 8) % 128);
    // The first block after the load finds nothing it held back.
    EXPECT_EQ(load.engine.getNumPendingEvents(), 0u);
    EXPECT_EQ(load.engine.getNumHeldBackEvents(), 0);
    for (int b = 0; b < 100; ++b)
        load.block();
    int playing = 0;
    for (int v = 0; v < load.engine.getNumVoices(); ++v)
        playing += load.engine.getVoice(v)->isPlaying() && load.engine.getVoice(v)->getNote() == 60 ? 1 : 0;
    EXPECT_EQ(playing, 0) << "note 60's release has run out";
}

TEST(LoadHeldBackMidi, LoadsComingAndGoingUnderAStreamOfEventsLoseNothing)
{
    // An audio thread renders block after block, each with controller
    // events, while loads hold the engine and let it go again on another
    // thread, so that blocks are kept out and let in, and loads end, at
    // every moment of a block. Held notes end one by one along the way.
    EngineKit kit(16);
    kit.addZone(kit.group(0), [](ZoneSettings& z) {
        z.playMode = 2;
        z.loopStart = 100;
        z.release = 1.0f;
    });
    for (int n = 0; n < 8; ++n)
        kit.noteOn(40 + n);
    kit.render(blockFrames, 2);
    ASSERT_EQ(kit.playingVoices(), 8);

    std::atomic<bool> done { false };
    std::atomic<int> holds { 0 };
    std::thread loads([&] {
        while (!done)
        {
            LoadHold hold(*kit.engine);
            ++holds;
            std::this_thread::yield();
        }
    });
    // At least 3,000 blocks, and on until a hundred loads came and went.
    int b = 0;
    for (; b < 3000 || holds < 100; ++b)
    {
        for (int k = 0; k < 4; ++k)
            kit.controller(1 + k, (b + k) % 128, k);
        if (b < 3000 && b % 300 == 150)
            kit.noteOff(40 + b / 300 % 8);
        kit.render(blockFrames, 2);
    }
    done = true;
    loads.join();
    kit.render(blockFrames, 2);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(kit.engine->getControllerValue(1 + k), (b - 1 + k) % 128);
    int ended = 0;
    for (int n = 0; n < 8; ++n)
        ended += sounding(*kit.engine, 40 + n) == 0 ? 1 : 0;
    EXPECT_EQ(ended, 8);
}

TEST(LoadHeldBackMidi, AControllerSetAfterTheHostAskedForTheLoadIsNotReset)
{
    // The host asks for an instrument, then presses the pedal in blocks the
    // render plays before the load has begun: for the host that is during
    // the load, and the load's controller resets come before it.
    for (const bool asked : { true, false })
    {
        SCOPED_TRACE(asked ? "a load the host asked for" : "a load no one asked for");
        GatedLoad load(false);
        load.gate.open = true;
        load.block({ controller(1, 50), controller(3, 20) });
        const uint64_t ticket = asked ? load.engine.getControl().takeTicket() : 0;
        load.block({ pedal(127), controller(3, 40) });
        ASSERT_TRUE(load.engine.load(load.folder.file("B.vrx"), ticket));
        EXPECT_EQ(load.engine.getControllerValue(1), 0);
        EXPECT_EQ(load.engine.getControllerValue(3), asked ? 40 : 0);
        EXPECT_EQ(load.engine.getControllerValue(64), asked ? 127 : 0);
        EXPECT_EQ(load.engine.isSustainOn(), asked);
    }
}

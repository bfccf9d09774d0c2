// How other threads reach an engine: the bounded queue the hand-overs and the
// MIDI events travel in, hand-overs applied by the audio thread in the order
// written, snapshots that are one moment of the engine, and what happens
// while no block comes. The threaded cases run under ThreadSanitizer in CI.
#include "EngineTestKit.h"
#include "control/BoundedQueue.h"
#include "control/EngineControl.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
struct Numbered
{
    uint32_t producer;
    uint32_t sequence;
};

uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// An engine as a prepared processor has it, with a thread rendering blocks
// until stopped; what it hands over reaches the engine in those blocks.
class Playing
{
public:
    // onEachBlock (block number) runs on the audio thread before each block.
    explicit Playing(EngineKit& kit, std::function<void(uint64_t)> onEachBlock = {})
        : engine(*kit.engine), onBlock(std::move(onEachBlock))
    {
        // What the test built directly (a group list of its own) is
        // published as a load's end publishes it.
        {
            EngineControl::Exclusive section(engine.getControl());
        }
        engine.getControl().setPlaybackActive(true);
        audio = std::thread([this] {
            std::vector<float> left(64), right(64);
            float* outputs[2] = { left.data(), right.data() };
            while (!stop)
            {
                if (onBlock)
                    onBlock(blocks.load());
                engine.render(outputs, 2, 64);
                ++blocks;
            }
        });
        while (blocks < 2)
            std::this_thread::yield();
    }
    ~Playing()
    {
        stop = true;
        audio.join();
        engine.getControl().setPlaybackActive(false);
    }

    MInstrument& engine;
    const std::function<void(uint64_t)> onBlock;
    std::atomic<uint64_t> blocks { 0 };
    std::atomic<bool> stop { false };
    std::thread audio;
};
} // namespace

TEST(BoundedQueue, ManyWritersOneReaderNothingLostNothingReordered)
{
    BoundedQueue<Numbered> queue(1024);
    EXPECT_EQ(queue.capacity(), 1024u);
    constexpr uint32_t writers = 4, each = 20000;
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; ++w)
        threads.emplace_back([&queue, w] {
            for (uint32_t n = 0; n < each; ++n)
                while (!queue.tryPush({ w, n }))
                    std::this_thread::yield();
        });
    std::vector<uint32_t> next(writers, 0);
    uint32_t received = 0, outOfOrder = 0;
    while (received < writers * each)
    {
        Numbered record {};
        if (!queue.tryPop(record))
            continue;
        outOfOrder += record.sequence != next[record.producer] ? 1 : 0;
        next[record.producer] = record.sequence + 1;
        ++received;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_TRUE(queue.empty());

    // Full: the push is refused and changes nothing.
    BoundedQueue<Numbered> small(2);
    EXPECT_TRUE(small.tryPush({ 0, 1 }));
    EXPECT_TRUE(small.tryPush({ 0, 2 }));
    EXPECT_FALSE(small.tryPush({ 0, 3 }));
    Numbered first {};
    ASSERT_TRUE(small.tryPop(first));
    EXPECT_EQ(first.sequence, 1u);
}

TEST(EngineControl, WithoutPlaybackAHandOverTakesEffectAtOnce)
{
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    control.postSetting(offsetof(InstrumentSettings, gain), bitsOf(-6.0f), true);
    EXPECT_EQ(kit.engine->getSettings().gain, -6.0f);
    EXPECT_NEAR(kit.engine->getMasterGainTarget(), 0.501187f, 1e-5f) << "re-applied";
    bool read = control.read([](const EngineSnapshot& snapshot, const MInstrument&) {
        EXPECT_EQ(snapshot.settings.gain, -6.0f);
    });
    EXPECT_TRUE(read);

    // A group named in an older group list is dropped.
    const uint64_t old = kit.engine->getGroupListGeneration();
    kit.engine->deleteGroups();
    kit.engine->createGroup("New");
    control.postGroupSetting(0, offsetof(GroupSettings, pan), bitsOf(0.5f), true, false, old);
    EXPECT_EQ(kit.engine->getGroup(0)->settings.pan, 0.0f);
    control.postGroupSetting(0, offsetof(GroupSettings, pan), bitsOf(0.5f), true, false, 0);
    EXPECT_EQ(kit.engine->getGroup(0)->settings.pan, 0.5f);
}

TEST(EngineControl, WhilePlayingTheAudioThreadAppliesWritesInTheOrderWritten)
{
    EngineKit kit;
    kit.engine->createGroup("Second");
    EngineControl& control = kit.engine->getControl();
    std::atomic<bool> done { false };
    {
        Playing playing(kit);
        // Two writers of one field and readers of the snapshot meanwhile.
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&control, w] {
                for (int n = 1; n <= 5000; ++n)
                {
                    control.postSetting(offsetof(InstrumentSettings, delayFeedback),
                                        bitsOf(static_cast<float>(n) / 5000.0f), w == 0);
                    control.postGroupSetting(w, offsetof(GroupSettings, attackScale),
                                             bitsOf(static_cast<float>(n) / 2500.0f), true, false, 0);
                }
            });
        threads.emplace_back([&] {
            while (!done)
                control.tryRead([](const EngineSnapshot& snapshot, const MInstrument&) {
                    EXPECT_EQ(snapshot.getNumGroups(), 2);
                });
        });
        threads[0].join();
        threads[1].join();
        // A last write, after both: it is the one that stays.
        control.postSetting(offsetof(InstrumentSettings, delayFeedback), bitsOf(0.125f), true);
        done = true;
        threads[2].join();
        const uint64_t target = control.getHandOversPosted();
        while (control.getHandOversApplied() < target)
            std::this_thread::yield();
        // Every hand-over was applied on the audio thread, none by a writer.
        EXPECT_EQ(control.getExcludedBlocks(), 0u);
    }
    EXPECT_EQ(kit.engine->getSettings().delayFeedback, 0.125f);
    EXPECT_EQ(kit.engine->getGroup(0)->settings.attackScale, 2.0f);
    EXPECT_EQ(kit.engine->getGroup(1)->settings.attackScale, 2.0f);
}

TEST(EngineControl, ASnapshotIsOneMomentOfTheAudioThreadsChanges)
{
    // Two key-switched groups, switched every block by the audio thread.
    EngineKit kit(8);
    MGroup* first = kit.group(0);
    MGroup* second = kit.engine->createGroup("Second");
    for (MGroup* group : { first, second })
        group->settings.activation = 2;
    first->settings.keySwitch = 24;
    second->settings.keySwitch = 26;
    kit.engine->activateGroup(first);
    kit.engine->deactivateGroup(second);
    EngineControl& control = kit.engine->getControl();

    Playing playing(kit, [&kit](uint64_t block) {
        kit.engine->queueMidiEvent(0x90, 0, (block % 2) == 0 ? 26 : 24, 100, 0);
    });
    // Reads over many switches, however the threads' speeds compare.
    int reads = 0, notOneMoment = 0;
    while (reads < 20000 || playing.blocks.load() < 200)
    {
        control.readCurrent([&](const EngineSnapshot& snapshot, const MInstrument&) {
            const int active = snapshot.groups[0].active + snapshot.groups[1].active;
            const int listed = snapshot.groupActive[0] + snapshot.groupActive[1];
            notOneMoment += active != 1 || listed != 1 ? 1 : 0;
        });
        ++reads;
    }
    EXPECT_EQ(notOneMoment, 0);
}

TEST(EngineControl, WhenTheHostStopsSendingBlocksReadersApplyWhatWaits)
{
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    {
        Playing playing(kit);
    }
    // Prepared again, but no block comes: the write waits, then a reader
    // applies it once the host has been silent for longer than the stall.
    control.setPlaybackActive(true);
    control.postSetting(offsetof(InstrumentSettings, reverbMix), bitsOf(0.75f), true);
    EXPECT_TRUE(control.isServed());
    EXPECT_EQ(control.getHandOversApplied() + 1, control.getHandOversPosted());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(EngineControl::stallMs) + 50));
    EXPECT_FALSE(control.isServed());
    float seen = 0.0f;
    EXPECT_TRUE(control.readCurrent([&seen](const EngineSnapshot& snapshot, const MInstrument&) {
        seen = snapshot.settings.reverbMix;
    }));
    EXPECT_EQ(seen, 0.75f);
    control.setPlaybackActive(false);
}

namespace
{
EngineCommand settingsWrite(uint32_t offset)
{
    EngineCommand write;
    write.kind = EngineCommand::Kind::settingsField;
    write.flags = EngineCommand::reapplyFlag;
    write.offset = offset;
    return write;
}

// Renders one block on this thread, as the audio thread would.
void renderBlock(MInstrument& engine)
{
    std::vector<float> left(64), right(64);
    float* outputs[2] = { left.data(), right.data() };
    engine.render(outputs, 2, 64);
}
} // namespace

TEST(EngineControl, HostValuesNeverFillWhileNothingTakesThemAndTheNewestWins)
{
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    const int32_t gain = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, gain)));
    EngineCommand groupWrite;
    groupWrite.kind = EngineCommand::Kind::groupField;
    groupWrite.flags = EngineCommand::reapplyFlag;
    groupWrite.offset = offsetof(GroupSettings, attackScale);
    const int32_t attack = control.addHostValue(groupWrite);
    ASSERT_GE(gain, 0);
    ASSERT_GE(attack, 0);

    // Prepared, blocks expected, but a load keeps them out: far more writes
    // than the hand-over queue holds go by without a wait, and none of them
    // is queued.
    renderBlock(*kit.engine);
    control.setPlaybackActive(true);
    const uint64_t posted = control.getHandOversPosted();
    {
        MInstrument::LoadMark loading(*kit.engine);
        EngineControl::Exclusive load(control, EngineControl::Exclusive::Kind::load);
        for (int n = 1; n <= 4 * static_cast<int>(EngineControl::handOverCapacity); ++n)
        {
            control.writeHostValue(gain, bitsOf(-static_cast<float>(n % 60)));
            control.writeHostValue(attack, bitsOf(static_cast<float>(n % 7) / 4.0f));
        }
        control.writeHostValue(gain, bitsOf(-7.5f));
        control.writeHostValue(attack, bitsOf(1.75f));
    }
    EXPECT_EQ(control.getHandOversPosted(), posted);
    // The load's end takes the newest of each.
    EXPECT_EQ(kit.engine->getSettings().gain, -7.5f);
    EXPECT_EQ(kit.engine->getGroup(0)->settings.attackScale, 1.75f);
    control.setPlaybackActive(false);
}

TEST(EngineControl, HostValuesAndHandOversTakeEffectInTheOrderTheyWereMade)
{
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    const int32_t mix = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, delayMix)));
    renderBlock(*kit.engine);
    control.setPlaybackActive(true);
    struct Row
    {
        const char* name;
        // 'q': a queued hand-over (an editor's write), 'h': a host value.
        const char* order;
        float expected;
    };
    // Each write carries its own value: 0.1 first, 0.2 second, 0.3 third.
    const Row rows[] = {
        { "editor then host", "qh", 0.2f },
        { "host then editor", "hq", 0.2f },
        { "editor, host, editor", "qhq", 0.3f },
        { "host, editor, host", "hqh", 0.3f },
    };
    for (const Row& row : rows)
    {
        float value = 0.1f;
        for (const char* step = row.order; *step != 0; ++step, value += 0.1f)
        {
            if (*step == 'q')
                control.postSetting(offsetof(InstrumentSettings, delayMix), bitsOf(value), true);
            else
                control.writeHostValue(mix, bitsOf(value));
        }
        // One block takes all of them.
        renderBlock(*kit.engine);
        EXPECT_FLOAT_EQ(kit.engine->getSettings().delayMix, row.expected) << row.name;
    }
    control.setPlaybackActive(false);
}

TEST(EngineControl, ARestoreIsFollowedByTheHostValuesWrittenAfterItsRequest)
{
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    const int32_t gain = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, gain)));
    const int32_t pan = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, pan)));
    StateImage image;
    image.settings = kit.engine->getSettings();
    image.settings.gain = -12.0f;
    image.settings.pan = -0.5f;
    image.groupCount = 1;
    image.selectedGroup = 0;
    image.groups.push_back(kit.group(0)->settings);

    // Written before the host asked for the state: the state wins. Written
    // after: it goes on top, though it reached the engine before the state
    // did (the restore's load took a while).
    control.writeHostValue(pan, bitsOf(0.25f));
    image.requestTicket = control.takeTicket();
    control.writeHostValue(gain, bitsOf(-3.0f));
    {
        Playing playing(kit);
        // Blocks took the write already; the state arrives afterwards.
        while (kit.engine->getSettings().gain != -3.0f)
            std::this_thread::yield();
        EXPECT_EQ(control.applyState(image), StateImage::Applied::everything);
        float seenGain = 0.0f, seenPan = 0.0f;
        control.readCurrent([&](const EngineSnapshot& snapshot, const MInstrument&) {
            seenGain = snapshot.settings.gain;
            seenPan = snapshot.settings.pan;
        });
        EXPECT_EQ(seenGain, -3.0f);
        EXPECT_EQ(seenPan, -0.5f);
    }
    EXPECT_EQ(kit.engine->getSettings().gain, -3.0f);
    EXPECT_EQ(kit.engine->getSettings().pan, -0.5f);
}

TEST(EngineControl, AHostValueWrittenBeforeARequestStaysUnderWhatLanded)
{
    // The host wrote the gain while the load ran, with a ticket older than
    // its request for the instrument (a writer put aside between its ticket
    // and its store is in HostValueSlotsTest's table). The load's settings
    // win; the pan written after the request goes on top of them.
    EngineKit kit;
    EngineControl& control = kit.engine->getControl();
    const int32_t gain = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, gain)));
    const int32_t pan = control.addHostValue(settingsWrite(offsetof(InstrumentSettings, pan)));
    renderBlock(*kit.engine);
    control.setPlaybackActive(true);
    {
        MInstrument::LoadMark loading(*kit.engine);
        EngineControl::Exclusive load(control, EngineControl::Exclusive::Kind::load);
        control.writeHostValue(gain, bitsOf(-20.0f));
        const uint64_t request = control.takeTicket();
        control.writeHostValue(pan, bitsOf(0.5f));
        // What the file holds, then the host's writes after the request, as
        // a load ends.
        kit.engine->getSettings().gain = -3.0f;
        kit.engine->getSettings().pan = 0.0f;
        control.retakeHostValuesAfter(request);
    }
    EXPECT_EQ(kit.engine->getSettings().gain, -3.0f);
    EXPECT_EQ(kit.engine->getSettings().pan, 0.5f);
    control.setPlaybackActive(false);
}

// The host parameters' newest values: a slot's value and its write's ticket
// are one, the newest ticket wins whatever order the writers land in, and a
// load or a restore that landed is never overridden by a write the host made
// before asking for it. The threaded cases run under ThreadSanitizer in CI.
#include "control/HostValueSlots.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Each write carries a value of its own ticket: a value under another
// write's ticket shows.
uint32_t valueOf(uint64_t ticket)
{
    return static_cast<uint32_t>(ticket * 2654435761u) ^ 0x5a5a5a5au;
}

EngineCommand target(uint32_t offset)
{
    EngineCommand made;
    made.kind = EngineCommand::Kind::settingsField;
    made.offset = offset;
    return made;
}

// What the render side takes now, in ticket order.
std::vector<EngineCommand> takeAll(HostValueSlots& slots)
{
    HostValueSlots::Due due[HostValueSlots::capacity];
    const int32_t count = slots.collectDue(due);
    std::vector<EngineCommand> taken;
    for (int32_t i = 0; i < count; ++i)
        taken.push_back(slots.take(due[i]));
    return taken;
}
} // namespace

TEST(HostValueSlots, TheNewestTicketWinsWhateverOrderTheWritesLandIn)
{
    HostValueSlots slots;
    const int32_t gain = slots.add(target(4));
    const int32_t pan = slots.add(target(8));

    // The write with ticket 5 stored before the one with ticket 3 (whose
    // writer was slower): 5 stays, value and ticket together.
    slots.write(gain, valueOf(5), 5);
    slots.write(gain, valueOf(3), 3);
    slots.write(pan, valueOf(4), 4);
    EXPECT_EQ(slots.newest(gain).ticket, 5u);
    EXPECT_EQ(slots.newest(gain).bits, valueOf(5));

    const std::vector<EngineCommand> taken = takeAll(slots);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].offset, 8u) << "oldest first";
    EXPECT_EQ(taken[0].bits, valueOf(4));
    EXPECT_EQ(taken[1].bits, valueOf(5));
    EXPECT_EQ(taken[1].ticket, 5u);
    EXPECT_FALSE(slots.anyDue());

    // A save of a state asked for at ticket 4 carries what came after it.
    std::vector<uint32_t> after;
    slots.forEachWrittenAfter(4, [&](const EngineCommand& write) {
        EXPECT_EQ(write.bits, valueOf(write.ticket));
        after.push_back(write.offset);
    });
    EXPECT_EQ(after, std::vector<uint32_t> {4u});
}

TEST(HostValueSlots, AWriteMadeBeforeARequestNeverGoesOnTopOfWhatLanded)
{
    // The host writes at ticket 10 and asks for a load or a restore at 11;
    // the writer of 10 may store its value before or after the request
    // lands, and be taken or not before it. Whichever: once 11 landed, 10 is
    // under it. A write at 12 goes on top, stored before the landing or after.
    struct Row
    {
        const char* name;
        bool beforeStoredEarly;
        bool beforeTakenEarly;
        bool afterStoredEarly;
    };
    const Row rows[] = {
        { "write before the request stored after the landing", false, false, false },
        { "write before the request stored, not taken, before the landing", true, false, false },
        { "write before the request taken before the landing", true, true, false },
        { "write after the request stored before the landing", true, false, true },
        { "both stored late", false, false, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HostValueSlots slots;
        const int32_t gain = slots.add(target(4));
        const int32_t pan = slots.add(target(8));
        slots.write(gain, valueOf(2), 2);
        slots.write(pan, valueOf(3), 3);
        takeAll(slots);

        const uint64_t before = 10, request = 11, later = 12;
        if (row.beforeStoredEarly)
            slots.write(gain, valueOf(before), before);
        if (row.beforeTakenEarly)
        {
            const std::vector<EngineCommand> taken = takeAll(slots);
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0].bits, valueOf(before));
        }
        if (row.afterStoredEarly)
            slots.write(pan, valueOf(later), later);

        slots.retakeAfter(request);
        if (!row.beforeStoredEarly)
            slots.write(gain, valueOf(before), before);
        if (!row.afterStoredEarly)
            slots.write(pan, valueOf(later), later);

        const std::vector<EngineCommand> taken = takeAll(slots);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].offset, 8u);
        EXPECT_EQ(taken[0].bits, valueOf(later));
        EXPECT_FALSE(slots.anyDue());
        // The slot holds the write of 10 all the same (it is the host's newest
        // value of that parameter), and a state asked for before it would
        // still carry it.
        EXPECT_EQ(slots.newest(gain).ticket, before);
    }

    // A second landing of an older request takes what came after it again.
    HostValueSlots slots;
    const int32_t gain = slots.add(target(4));
    slots.write(gain, valueOf(7), 7);
    slots.retakeAfter(9);
    EXPECT_FALSE(slots.anyDue());
    slots.retakeAfter(5);
    const std::vector<EngineCommand> taken = takeAll(slots);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].bits, valueOf(7));
}

TEST(HostValueSlots, ManyWritersAndLandingsNeverMixValuesOrLetAnOlderWriteThrough)
{
    // Writers of a few shared slots take tickets from one counter and store
    // a value of their ticket, now and then put aside between the two (a
    // writer preempted); the render side takes what is due and lands a
    // request now and then. Nothing taken may be older than the last
    // landing, no value may be under another write's ticket, and each slot
    // ends with its newest write.
    constexpr int writers = 4;
    constexpr int slotCount = 3;
    constexpr int writesEach = 60000;
    HostValueSlots slots;
    for (int s = 0; s < slotCount; ++s)
        slots.add(target(static_cast<uint32_t>(4 * s)));
    std::atomic<uint64_t> tickets { 0 };
    std::atomic<int> running { writers };
    std::vector<std::vector<uint64_t>> newestWritten(writers, std::vector<uint64_t>(slotCount, 0));

    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int n = 0; n < writesEach; ++n)
            {
                const int32_t slot = (n + w) % slotCount;
                const uint64_t ticket = tickets.fetch_add(1) + 1;
                if (n % 97 == w)
                    std::this_thread::yield();
                slots.write(slot, valueOf(ticket), ticket);
                newestWritten[static_cast<size_t>(w)][static_cast<size_t>(slot)] = ticket;
            }
            running.fetch_sub(1);
        });

    uint64_t landed = 0;
    int mixed = 0, olderThanLanding = 0, unorderedSaves = 0;
    for (uint64_t pass = 0; running.load() > 0; ++pass)
    {
        for (const EngineCommand& write : takeAll(slots))
        {
            mixed += write.bits != valueOf(write.ticket) ? 1 : 0;
            olderThanLanding += write.ticket <= landed ? 1 : 0;
        }
        if (pass % 8 == 0)
        {
            landed = tickets.fetch_add(1) + 1;
            slots.retakeAfter(landed);
        }
        if (pass % 16 == 0)
            slots.forEachWrittenAfter(landed, [&](const EngineCommand& write) {
                unorderedSaves += write.bits != valueOf(write.ticket) || write.ticket <= landed ? 1 : 0;
            });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(olderThanLanding, 0);
    EXPECT_EQ(unorderedSaves, 0);

    for (int s = 0; s < slotCount; ++s)
    {
        uint64_t newest = 0;
        for (int w = 0; w < writers; ++w)
            newest = std::max(newest, newestWritten[static_cast<size_t>(w)][static_cast<size_t>(s)]);
        const HostValueSlots::Written held = slots.newest(s);
        EXPECT_EQ(held.ticket, newest) << "slot " << s;
        EXPECT_EQ(held.bits, valueOf(newest)) << "slot " << s;
    }
}

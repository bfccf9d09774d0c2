#pragma once
#include "control/EngineCommand.h"
#include <atomic>
#include <cstdint>

// The newest value of every host parameter (and the host's voice release),
// one slot each, written by whatever thread the host delivers it on and
// taken by the engine at the start of a block.
//
// A host parameter's value is last-value-wins, so a slot never fills: however
// often the host writes and however long nothing takes the slots (a load),
// a write is a few atomic steps, never a wait. Every write takes a ticket
// from the engine's one order counter (EngineControl), the same counter that
// stamps the queued hand-overs and the host's load and restore requests; the
// engine takes slots and queued records in ticket order, and a load or a
// restore requested at ticket T is followed by every slot written after T,
// so what the host wrote after it asked for an instrument or a saved state
// stays on top of it.
//
// A slot's value and its write's ticket are one 16-byte word, replaced by a
// compare-and-swap only by a write with a newer ticket: the newest write
// wins whatever order the writers' stores come in, and a reader (the render
// side, a save) always sees a value with its own ticket. A writer retries
// only when a write with an older ticket got in first, which each of the
// other writers can do once: the retries are bounded by the writers, and no
// writer waits for another (the audio thread writes slots too). Tickets only
// rise, so a slot's newest write never goes back.
//
// What a load or a restore that landed overrode stays overridden: landing at
// ticket T marks every write up to T as taken, also the write of a writer
// that took its ticket before T and stores its value only now, so such a
// write changes the slot but is never applied on top of what landed.
//
// Slots are added while the processor is built, before any block: the
// audio thread reads a slot's target only after it saw the slot counted.
class HostValueSlots
{
public:
    static constexpr int capacity = 128;

    // A slot waiting to be taken: its ticket when it was collected.
    struct Due
    {
        uint64_t ticket = 0;
        int32_t slot = 0;
    };

    // A slot's newest write: its ticket (0: never written) and its value.
    struct Written
    {
        uint64_t ticket = 0;
        uint32_t bits = 0;
    };

    HostValueSlots() = default;
    HostValueSlots(const HostValueSlots&) = delete;
    HostValueSlots& operator=(const HostValueSlots&) = delete;

    // A new slot whose writes apply target (its bits replaced by the value
    // written; generation 0: whatever group list the engine then has). -1
    // when every slot is taken.
    int32_t add(const EngineCommand& target);
    int32_t size() const { return used.load(std::memory_order_acquire); }

    //==== Writers (any thread; no wait, no allocation) ========================
    // The slot takes bits unless it holds a write with a newer ticket.
    void write(int32_t slot, uint32_t bits, uint64_t ticket);

    //==== The render side ===================================================
    // The slots written since they were last taken, oldest ticket first, into
    // due (room for capacity); returns how many.
    int32_t collectDue(Due* due) const;
    // The record a due slot applies now: the newest value written to it, with
    // that write's ticket (a write newer than the one collected makes the
    // slot due again, so its value is applied again in its place).
    EngineCommand take(const Due& due);
    // A load or a restore requested at ticket landed: every slot written
    // after it is due again, to go on top of it, and every write up to it,
    // taken or not, landed or not yet, is overridden by it.
    void retakeAfter(uint64_t ticket);
    // Whether a slot waits to be taken (any thread; for settling while no
    // block comes).
    bool anyDue() const;

    //==== Any thread ========================================================
    // A slot's newest write, value and ticket read as one.
    Written newest(int32_t slot) const;
    // use (const EngineCommand&) for each slot written after ticket, with the
    // newest value written to it and that write's ticket.
    template <typename Use>
    void forEachWrittenAfter(uint64_t ticket, Use&& use) const
    {
        const int32_t count = size();
        for (int32_t i = 0; i < count; ++i)
        {
            const Written written = newest(i);
            if (written.ticket <= ticket)
                continue;
            EngineCommand write = slots[i].target;
            write.bits = written.bits;
            write.ticket = written.ticket;
            use(static_cast<const EngineCommand&>(write));
        }
    }

private:
    // The newest write: the ticket in the low half, the value in the high
    // half; read and replaced only whole, by 16-byte compare-and-swap.
    __extension__ typedef unsigned __int128 Word;

    struct Slot
    {
        alignas(16) mutable Word word = 0;
        EngineCommand target {};
        // Every write up to this ticket is taken or overridden: written by
        // the render side only, read by writers that settle while no block
        // comes (anyDue).
        std::atomic<uint64_t> taken { 0 };
    };

    static Written load(const Slot& slot);

    Slot slots[capacity];
    std::atomic<int32_t> used { 0 };
};

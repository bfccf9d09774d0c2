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
// a write is a store and a few atomic steps, never a wait. Every write takes
// a ticket from the engine's one order counter (EngineControl), the same
// counter that stamps the queued hand-overs and the host's load and restore
// requests; the engine takes slots and queued records in ticket order, and
// a load or a restore requested at ticket T is followed by every slot
// written after T, so what the host wrote after it asked for an instrument
// or a saved state stays on top of it.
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

    HostValueSlots() = default;
    HostValueSlots(const HostValueSlots&) = delete;
    HostValueSlots& operator=(const HostValueSlots&) = delete;

    // A new slot whose writes apply target (its bits replaced by the value
    // written; generation 0: whatever group list the engine then has). -1
    // when every slot is taken.
    int32_t add(const EngineCommand& target);
    int32_t size() const { return used.load(std::memory_order_acquire); }

    //==== Writers (any thread; no wait, no allocation) ========================
    void write(int32_t slot, uint32_t bits, uint64_t ticket);

    //==== The render side ===================================================
    // The slots written since they were last taken, oldest ticket first, into
    // due (room for capacity); returns how many.
    int32_t collectDue(Due* due) const;
    // The record a due slot applies now (the newest value written to it).
    EngineCommand take(const Due& due);
    // A load or a restore requested at ticket landed: every slot written
    // after it is due again, to go on top of it.
    void retakeAfter(uint64_t ticket);
    // Whether a slot waits to be taken (any thread; for settling while no
    // block comes).
    bool anyDue() const;

    //==== Any thread ========================================================
    // use (const EngineCommand&) for each slot written after ticket, with the
    // newest value written to it.
    template <typename Use>
    void forEachWrittenAfter(uint64_t ticket, Use&& use) const
    {
        const int32_t count = size();
        for (int32_t i = 0; i < count; ++i)
        {
            const Slot& slot = slots[i];
            if (slot.ticket.load(std::memory_order_acquire) <= ticket)
                continue;
            EngineCommand write = slot.target;
            write.bits = slot.bits.load(std::memory_order_relaxed);
            use(static_cast<const EngineCommand&>(write));
        }
    }

private:
    struct Slot
    {
        EngineCommand target {};
        std::atomic<uint32_t> bits { 0 };
        // The newest write's ticket (0: never written); only ever rises.
        std::atomic<uint64_t> ticket { 0 };
        // The ticket of the write last taken: written by the render side only,
        // read by writers that settle while no block comes (anyDue).
        std::atomic<uint64_t> taken { 0 };
    };

    Slot slots[capacity];
    std::atomic<int32_t> used { 0 };
};

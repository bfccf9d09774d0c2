#include "control/HostValueSlots.h"

// The slots' one word is swapped with the processor's 16-byte
// compare-and-swap (x86-64: cmpxchg16b, which this file is built to use;
// every x86-64 processor but the very first ones has it). Inline, never a
// library call that could take a lock.
#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "The host value slots need a 16-byte compare-and-swap (x86-64: build with -mcx16)"
#endif

namespace
{
constexpr int ticketBits = 64;

uint64_t ticketOf(unsigned __int128 word)
{
    return static_cast<uint64_t>(word);
}

uint32_t bitsOf(unsigned __int128 word)
{
    return static_cast<uint32_t>(word >> ticketBits);
}
} // namespace

int32_t HostValueSlots::add(const EngineCommand& target)
{
    const int32_t index = used.load(std::memory_order_relaxed);
    if (index >= capacity)
        return -1;
    slots[index].target = target;
    slots[index].target.generation = 0;
    used.store(index + 1, std::memory_order_release);
    return index;
}

HostValueSlots::Written HostValueSlots::load(const Slot& slot)
{
    // A compare-and-swap that replaces 0 by 0: the word as it is, whole.
    const Word word = __sync_val_compare_and_swap(&slot.word, Word {0}, Word {0});
    return Written {ticketOf(word), bitsOf(word)};
}

HostValueSlots::Written HostValueSlots::newest(int32_t slot) const
{
    if (slot < 0 || slot >= size())
        return {};
    return load(slots[slot]);
}

void HostValueSlots::write(int32_t slot, uint32_t bits, uint64_t ticket)
{
    if (slot < 0 || slot >= size() || ticket == 0)
        return;
    Slot& s = slots[slot];
    const Word wanted = (static_cast<Word>(bits) << ticketBits) | ticket;
    Word known = __sync_val_compare_and_swap(&s.word, Word {0}, Word {0});
    // A newer write got in: this one is older in the host's order and loses.
    // Otherwise the swap fails only when another write got in meanwhile.
    while (ticketOf(known) < ticket)
    {
        const Word found = __sync_val_compare_and_swap(&s.word, known, wanted);
        if (found == known)
            return;
        known = found;
    }
}

int32_t HostValueSlots::collectDue(Due* due) const
{
    int32_t count = 0;
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
    {
        const uint64_t ticket = load(slots[i]).ticket;
        if (ticket <= slots[i].taken.load(std::memory_order_relaxed))
            continue;
        // Oldest first (a handful at a time: a few host parameters change in
        // a block).
        int32_t at = count++;
        while (at > 0 && due[at - 1].ticket > ticket)
        {
            due[at] = due[at - 1];
            --at;
        }
        due[at].ticket = ticket;
        due[at].slot = i;
    }
    return count;
}

EngineCommand HostValueSlots::take(const Due& due)
{
    Slot& s = slots[due.slot];
    const Written written = load(s);
    EngineCommand write = s.target;
    write.bits = written.bits;
    write.ticket = written.ticket;
    // Taken up to the ticket collected: a newer write is due again, after the
    // records handed over between the two.
    if (due.ticket > s.taken.load(std::memory_order_relaxed))
        s.taken.store(due.ticket, std::memory_order_release);
    return write;
}

void HostValueSlots::retakeAfter(uint64_t ticket)
{
    // Whatever a slot holds now: a write after the ticket is due again, one
    // up to it (also one whose writer stores it only later) never again.
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
        slots[i].taken.store(ticket, std::memory_order_release);
}

bool HostValueSlots::anyDue() const
{
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
        if (load(slots[i]).ticket > slots[i].taken.load(std::memory_order_acquire))
            return true;
    return false;
}

#include "control/HostValueSlots.h"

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

void HostValueSlots::write(int32_t slot, uint32_t bits, uint64_t ticket)
{
    if (slot < 0 || slot >= size())
        return;
    Slot& s = slots[slot];
    // The value before its ticket: whoever sees the ticket sees this value or
    // a newer one.
    s.bits.store(bits, std::memory_order_relaxed);
    uint64_t known = s.ticket.load(std::memory_order_relaxed);
    while (known < ticket && !s.ticket.compare_exchange_weak(known, ticket, std::memory_order_release,
                                                               std::memory_order_relaxed))
    {
    }
}

int32_t HostValueSlots::collectDue(Due* due) const
{
    int32_t count = 0;
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
    {
        const uint64_t ticket = slots[i].ticket.load(std::memory_order_acquire);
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
    EngineCommand write = s.target;
    // At least the value of the ticket collected (a newer write makes the
    // slot due again, with the same or a newer value).
    write.bits = s.bits.load(std::memory_order_relaxed);
    if (due.ticket > s.taken.load(std::memory_order_relaxed))
        s.taken.store(due.ticket, std::memory_order_relaxed);
    return write;
}

void HostValueSlots::retakeAfter(uint64_t ticket)
{
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
        if (slots[i].ticket.load(std::memory_order_acquire) > ticket
            && slots[i].taken.load(std::memory_order_relaxed) > ticket)
            slots[i].taken.store(ticket, std::memory_order_relaxed);
}

bool HostValueSlots::anyDue() const
{
    const int32_t total = size();
    for (int32_t i = 0; i < total; ++i)
        if (slots[i].ticket.load(std::memory_order_acquire) > slots[i].taken.load(std::memory_order_relaxed))
            return true;
    return false;
}

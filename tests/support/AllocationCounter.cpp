/*
 * Replaces every global operator new and delete so that each goes through allocate,
 * allocateAligned or release, on top of malloc, posix_memalign and free. Counting happens only on
 * a thread whose armed flag a live AllocationCounter has set, but the two counts are shared by all
 * threads. The nothrow forms catch the bad_alloc of a failed allocation and return null instead.
 */
#include "AllocationCounter.h"
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// A plain flag, not a depth: with two counters on one thread, the first one destroyed stops the
// count.
thread_local bool armed = false;
std::atomic<int> allocationCount { 0 };
std::atomic<int> deallocationCount { 0 };

void* allocate(std::size_t size)
{
    if (armed)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes still asks for one, so a distinct non-null pointer comes back.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::size_t alignment)
{
    if (armed)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    // posix_memalign needs a multiple of sizeof(void*); with 8-byte pointers an alignment of 4
    // becomes 8.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    // Deleting null is not counted.
    if (p != nullptr && armed)
        deallocationCount.fetch_add(1, std::memory_order_relaxed);
    // free takes blocks from both malloc and posix_memalign, so one release serves every delete
    // form.
    std::free(p);
}
} // namespace

AllocationCounter::AllocationCounter() { armed = true; }
AllocationCounter::~AllocationCounter() { armed = false; }

void AllocationCounter::reset()
{
    // Leaves each thread's armed flag as it is.
    allocationCount = 0;
    deallocationCount = 0;
}

int AllocationCounter::allocations() { return allocationCount.load(); }
int AllocationCounter::deallocations() { return deallocationCount.load(); }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned(size, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned(size, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

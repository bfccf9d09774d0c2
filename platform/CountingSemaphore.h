#pragma once
#include <atomic>
#include <cstdint>
#include <semaphore.h>

// A counting semaphore with an initial count and a maximum. A release that
// would take the count past the maximum is refused and changes nothing.
//
// A POSIX semaphore does the waiting and the waking; the count beside it
// keeps the maximum. release never blocks and takes no lock (an atomic
// compare-and-swap and sem_post), so an audio thread may release it.
class CountingSemaphore
{
public:
    CountingSemaphore(int32_t initialCount, int32_t maximumCount);
    ~CountingSemaphore();
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Adds count (> 0); false when that would exceed the maximum.
    bool release(int32_t count = 1);
    // Waits until the count is above zero and takes one.
    void wait();
    // As wait, giving up after timeoutMs; true when one was taken.
    bool waitFor(int32_t timeoutMs);
    int32_t getCount() const;

private:
    sem_t semaphore;
    // Releases granted and not taken yet: the semaphore's value, plus
    // releases on their way to it.
    std::atomic<int32_t> count;
    const int32_t maximum;
};

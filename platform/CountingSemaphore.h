#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A counting semaphore with an initial count and a maximum. A release that
// would take the count past the maximum is refused and changes nothing.
class CountingSemaphore
{
public:
    CountingSemaphore(int32_t initialCount, int32_t maximumCount);

    // Adds count (> 0); false when that would exceed the maximum.
    bool release(int32_t count = 1);
    // Waits until the count is above zero and takes one.
    void wait();
    // As wait, giving up after timeoutMs; true when one was taken.
    bool waitFor(int32_t timeoutMs);
    int32_t getCount() const;

private:
    mutable std::mutex mutex;
    std::condition_variable available;
    int32_t count;
    const int32_t maximum;
};

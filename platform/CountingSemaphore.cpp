#include "CountingSemaphore.h"
#include <chrono>

CountingSemaphore::CountingSemaphore(int32_t initialCount, int32_t maximumCount)
    : count(initialCount < 0 ? 0 : initialCount), maximum(maximumCount)
{
    if (count > maximum)
        count = maximum;
}

bool CountingSemaphore::release(int32_t n)
{
    if (n <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (n > maximum - count)
            return false;
        count += n;
    }
    available.notify_all();
    return true;
}

void CountingSemaphore::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    available.wait(lock, [this] { return count > 0; });
    --count;
}

bool CountingSemaphore::waitFor(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!available.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [this] { return count > 0; }))
        return false;
    --count;
    return true;
}

int32_t CountingSemaphore::getCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

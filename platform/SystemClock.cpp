/*
 * Reads monotonic milliseconds, or calls a replacement clock installed atomically so that any
 * thread may read while a test swaps it.
 */
#include "SystemClock.h"
#include <atomic>
#include <chrono>

namespace
{
std::atomic<SystemClock::Source> replacement { nullptr };
}

double SystemClock::nowMs()
{
    // Acquire pairs with the release store in setSource.
    if (auto source = replacement.load(std::memory_order_acquire))
        return source();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::setSource(Source source)
{
    replacement.store(source, std::memory_order_release);
}

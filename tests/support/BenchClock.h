#pragma once
#include <chrono>

// The clocks the benchmarks read.
class BenchClock
{
public:
    // CPU seconds the calling thread has used.
    static double cpuSeconds();
    // Wall-clock seconds since `from` on the steady clock.
    static double secondsSince(std::chrono::steady_clock::time_point from);
};

#pragma once
#include <chrono>

// The clocks the benchmarks read.
class BenchClock
{
public:
    // CPU seconds the calling thread has used.
    static double cpuSeconds();
    // CPU seconds every thread of the process has used.
    static double processCpuSeconds();
    // Wall-clock seconds since `from` on the steady clock.
    static double secondsSince(std::chrono::steady_clock::time_point from);
};

/*
 * Reads the thread and process CPU-time clocks through clock_gettime and the steady clock, each as
 * seconds in a double.
 */
#include "BenchClock.h"
#include <ctime>

namespace
{
double secondsOf(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
} // namespace

double BenchClock::cpuSeconds()
{
    return secondsOf(CLOCK_THREAD_CPUTIME_ID);
}

double BenchClock::processCpuSeconds()
{
    return secondsOf(CLOCK_PROCESS_CPUTIME_ID);
}

double BenchClock::secondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

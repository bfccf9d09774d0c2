#pragma once

// Milliseconds of a monotonic clock, as a double. Tests may put their own
// clock in its place (and nullptr restores the real one).
class SystemClock
{
public:
    using Source = double (*)();
    static double nowMs();
    static void setSource(Source source);
};

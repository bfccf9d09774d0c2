#pragma once
#include <cstdint>

// Counts every call of a thread that could make it wait for another thread:
// taking a mutex (also one that is free: it could have been held), a
// read-write lock or a spin lock, waiting on a condition variable or a
// semaphore, sleeping, yielding, and a futex wait made by hand. The program
// that links this file puts its own definitions of those functions in front
// of the C library's (each counts, then calls the library's), so a call is
// counted whether or not the thread ended up switching out; only the calls
// of a thread that has switched counting on are counted.
// A mutex lock also tells whether the mutex was held by another thread when
// the call came (it tries first): such a call waited.
class AudioThreadWaits
{
public:
    enum Kind
    {
        mutexLock,
        mutexTryLock,
        otherLock,
        conditionWait,
        semaphoreWait,
        sleep,
        yield,
        futexWait,
        numKinds
    };

    // This thread's calls are counted from now on (true) or no longer.
    static void setCounting(bool counting);
    // Starts every count again from 0.
    static void reset();
    // The calls counted so far of each kind, and of all kinds together.
    static uint64_t calls(Kind kind);
    static uint64_t total();
    // Of the mutex locks counted, those that found the mutex held by another
    // thread.
    static uint64_t locksFoundHeld();
    static const char* name(Kind kind);
    // Makes one call of every kind on a counting thread and checks that each
    // was counted: false when the program's definitions do not reach some of
    // them (the figures would then miss waits).
    static bool selfCheck();
};

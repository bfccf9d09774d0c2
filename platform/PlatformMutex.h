#pragma once
#include <cstdint>
#include <mutex>

// A mutex that the owning thread may take again (as the system mutexes the
// engine was designed around do), with an optional time limit.
class PlatformMutex
{
public:
    void lock() { mutex.lock(); }
    bool tryLock() { return mutex.try_lock(); }
    bool lockFor(int32_t timeoutMs);
    void unlock() { mutex.unlock(); }

    // BasicLockable names, so std::lock_guard and std::unique_lock work.
    bool try_lock() { return tryLock(); }

private:
    std::recursive_timed_mutex mutex;
};

#pragma once
#include <mutex>

// A mutex that the owning thread may take again (as the system mutexes the
// engine was designed around do). It has no timed acquisition: every wait on
// it is a plain lock that thread checkers can follow.
class PlatformMutex
{
public:
    void lock() { mutex.lock(); }
    bool tryLock() { return mutex.try_lock(); }
    void unlock() { mutex.unlock(); }

    // BasicLockable names, so std::lock_guard and std::unique_lock work.
    bool try_lock() { return tryLock(); }

private:
    std::recursive_mutex mutex;
};

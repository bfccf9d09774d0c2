/*
 * Puts counting wrappers in front of the C library's mutex, read-write, spin, condition,
 * semaphore, sleep, yield and syscall functions: each wrapper finds the library's own definition
 * through dlsym, adds one to a per-kind counter if the calling thread has switched counting on,
 * then forwards its arguments. The switch lives in a thread_local flag, while the counters are
 * process-wide relaxed atomics shared by every thread. The mutex lock wrapper also tries the lock
 * first and counts a failed try as a lock found held. selfCheck makes one call of each kind on a
 * probe thread and checks that every counter moved.
 */
#include "AudioThreadWaits.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
// False by default, so only threads that call setCounting(true) are counted.
thread_local bool countingHere = false;
// Indexed by Kind; static storage starts every count at 0.
std::atomic<uint64_t> counted[AudioThreadWaits::numKinds];
// Raised only by the pthread_mutex_lock wrapper, when its first try fails.
std::atomic<uint64_t> foundHeld { 0 };

void note(AudioThreadWaits::Kind kind)
{
    if (countingHere)
        counted[kind].fetch_add(1, std::memory_order_relaxed);
}

// The C library's own definition, looked up once (no guarded static: the
// guard itself may wait on a lock).
template <typename Function>
Function real(std::atomic<void*>& cache, const char* name)
{
    void* found = cache.load(std::memory_order_acquire);
    if (found == nullptr)
    {
        // RTLD_NEXT finds the next definition after this object, the library's, not these
        // wrappers; a plain lookup by name could return the wrapper itself, which would then call
        // itself.
        found = dlsym(RTLD_NEXT, name);
        cache.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function>(found);
}

// The static sits inside each wrapper's body, so each wrapped function keeps a cache of its own.
#define PARNAVEL_REAL(function, type) \
    static std::atomic<void*> cache { nullptr }; \
    const auto original = real<type>(cache, #function)
} // namespace

void AudioThreadWaits::setCounting(bool counting) { countingHere = counting; }

void AudioThreadWaits::reset()
{
    // Relaxed stores: increments made by counting threads at the same moment may land before or
    // after the reset.
    for (auto& count : counted)
        count.store(0, std::memory_order_relaxed);
    foundHeld.store(0, std::memory_order_relaxed);
}

uint64_t AudioThreadWaits::locksFoundHeld() { return foundHeld.load(std::memory_order_relaxed); }

uint64_t AudioThreadWaits::calls(Kind kind) { return counted[kind].load(std::memory_order_relaxed); }

uint64_t AudioThreadWaits::total()
{
    uint64_t sum = 0;
    // Each kind is loaded separately, so while other threads count, the sum need not match any
    // single instant.
    for (int k = 0; k < numKinds; ++k)
        sum += calls(static_cast<Kind>(k));
    return sum;
}

const char* AudioThreadWaits::name(Kind kind)
{
    switch (kind)
    {
        case mutexLock: return "mutex lock";
        case mutexTryLock: return "mutex try-lock";
        case otherLock: return "read-write or spin lock";
        case conditionWait: return "condition wait";
        case semaphoreWait: return "semaphore wait";
        case sleep: return "sleep";
        case yield: return "yield";
        case futexWait: return "futex wait";
        default: return "?";
    }
}

bool AudioThreadWaits::selfCheck()
{
    uint64_t before[numKinds];
    for (int k = 0; k < numKinds; ++k)
        before[k] = calls(static_cast<Kind>(k));
    // The probe is a fresh thread, so only its own calls are counted, not those of the caller or
    // other threads.
    std::thread probe([] {
        setCounting(true);
        std::mutex mutex;
        mutex.lock();
        mutex.unlock();
        // The mutex is free here, so try_lock succeeds and this counts one mutexTryLock.
        if (mutex.try_lock())
            mutex.unlock();
        pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
        pthread_rwlock_rdlock(&rw);
        pthread_rwlock_unlock(&rw);
        std::condition_variable condition;
        std::unique_lock<std::mutex> held(mutex);
        // Times out after 10 µs with nobody notifying, which is enough to reach one of the
        // condition wait wrappers.
        condition.wait_for(held, std::chrono::microseconds(10));
        held.unlock();
        sem_t semaphore;
        // Starting at 1 lets the following sem_wait return at once.
        sem_init(&semaphore, 0, 1);
        sem_wait(&semaphore);
        sem_destroy(&semaphore);
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        std::this_thread::yield();
        int word = 1;
        timespec none {};
        // The word holds 1 but 0 is expected, so the kernel returns at once without sleeping; the
        // call still passes the syscall wrapper and counts a futex wait.
        syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &none, nullptr, 0);
        setCounting(false);
    });
    probe.join();
    // Any kind whose count did not move means its wrapper was not reached.
    for (int k = 0; k < numKinds; ++k)
        if (calls(static_cast<Kind>(k)) == before[k])
            return false;

    // A lock held by another thread is seen held.
    const uint64_t heldBefore = locksFoundHeld();
    std::mutex held;
    held.lock();
    // This thread already holds the mutex, so the waiter's first try must fail and raise
    // foundHeld.
    std::thread waiter([&held] {
        setCounting(true);
        held.lock();
        held.unlock();
        setCounting(false);
    });
    // Releasing only after the count moves ensures the waiter tried while the mutex was still
    // held.
    while (locksFoundHeld() == heldBefore)
        std::this_thread::yield();
    held.unlock();
    waiter.join();
    return true;
}

extern "C"
{
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    PARNAVEL_REAL(pthread_mutex_lock, int (*)(pthread_mutex_t*));
    if (countingHere)
    {
        note(AudioThreadWaits::mutexLock);
        static std::atomic<void*> tryCache { nullptr };
        // The lookup goes straight to the library's trylock, so this try is not also counted as a
        // mutexTryLock.
        const auto tryLock = real<int (*)(pthread_mutex_t*)>(tryCache, "pthread_mutex_trylock");
        // A free mutex is taken by the try itself; the blocking lock is skipped and the call
        // counts once.
        if (tryLock(mutex) == 0)
            return 0;
        foundHeld.fetch_add(1, std::memory_order_relaxed);
    }
    return original(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    PARNAVEL_REAL(pthread_mutex_trylock, int (*)(pthread_mutex_t*));
    note(AudioThreadWaits::mutexTryLock);
    return original(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* until)
{
    PARNAVEL_REAL(pthread_mutex_timedlock, int (*)(pthread_mutex_t*, const timespec*));
    note(AudioThreadWaits::mutexLock);
    return original(mutex, until);
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
{
    PARNAVEL_REAL(pthread_mutex_clocklock, int (*)(pthread_mutex_t*, clockid_t, const timespec*));
    note(AudioThreadWaits::mutexLock);
    return original(mutex, clock, until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    PARNAVEL_REAL(pthread_rwlock_rdlock, int (*)(pthread_rwlock_t*));
    note(AudioThreadWaits::otherLock);
    return original(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    PARNAVEL_REAL(pthread_rwlock_wrlock, int (*)(pthread_rwlock_t*));
    note(AudioThreadWaits::otherLock);
    return original(lock);
}

int pthread_spin_lock(pthread_spinlock_t* lock)
{
    PARNAVEL_REAL(pthread_spin_lock, int (*)(pthread_spinlock_t*));
    note(AudioThreadWaits::otherLock);
    return original(lock);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    PARNAVEL_REAL(pthread_cond_wait, int (*)(pthread_cond_t*, pthread_mutex_t*));
    note(AudioThreadWaits::conditionWait);
    return original(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
{
    PARNAVEL_REAL(pthread_cond_timedwait, int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*));
    note(AudioThreadWaits::conditionWait);
    return original(condition, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
{
    PARNAVEL_REAL(pthread_cond_clockwait, int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*));
    note(AudioThreadWaits::conditionWait);
    return original(condition, mutex, clock, until);
}

int sem_wait(sem_t* semaphore)
{
    PARNAVEL_REAL(sem_wait, int (*)(sem_t*));
    note(AudioThreadWaits::semaphoreWait);
    return original(semaphore);
}

int sem_timedwait(sem_t* semaphore, const timespec* until)
{
    PARNAVEL_REAL(sem_timedwait, int (*)(sem_t*, const timespec*));
    note(AudioThreadWaits::semaphoreWait);
    return original(semaphore, until);
}

int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* until)
{
    PARNAVEL_REAL(sem_clockwait, int (*)(sem_t*, clockid_t, const timespec*));
    note(AudioThreadWaits::semaphoreWait);
    return original(semaphore, clock, until);
}

int nanosleep(const timespec* duration, timespec* left)
{
    PARNAVEL_REAL(nanosleep, int (*)(const timespec*, timespec*));
    note(AudioThreadWaits::sleep);
    return original(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* duration, timespec* left)
{
    PARNAVEL_REAL(clock_nanosleep, int (*)(clockid_t, int, const timespec*, timespec*));
    note(AudioThreadWaits::sleep);
    return original(clock, flags, duration, left);
}

int usleep(useconds_t microseconds)
{
    PARNAVEL_REAL(usleep, int (*)(useconds_t));
    note(AudioThreadWaits::sleep);
    return original(microseconds);
}

int sched_yield()
{
    PARNAVEL_REAL(sched_yield, int (*)());
    note(AudioThreadWaits::yield);
    return original();
}

long syscall(long number, ...)
{
    PARNAVEL_REAL(syscall, long (*)(long, ...));
    va_list list;
    va_start(list, number);
    // Arguments are read as six longs and all six are passed on to the library's syscall.
    long a[6];
    for (long& argument : a)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex)
    {
        // The mask strips flag bits: FUTEX_WAIT_PRIVATE, the wait op with the private flag set,
        // reduces to FUTEX_WAIT and is counted.
        const long op = a[1] & FUTEX_CMD_MASK;
        // Only the ops that can block the caller are counted; wakes and other futex ops pass
        // uncounted.
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI || op == FUTEX_WAIT_REQUEUE_PI)
            note(AudioThreadWaits::futexWait);
    }
    return original(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}

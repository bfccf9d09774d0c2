/*
 * Pairs a process-private POSIX semaphore, which does the blocking, with an atomic count that
 * enforces the maximum. release first reserves room in the count by compare-and-swap, then posts.
 * Each successful wait takes one from the semaphore and then one from the count, so the count may
 * run ahead of the semaphore's value but never past the maximum.
 */
#include "CountingSemaphore.h"
#include <cerrno>
#include <ctime>

CountingSemaphore::CountingSemaphore(int32_t initialCount, int32_t maximumCount)
    : count(0), maximum(maximumCount)
{
    // Clamped into 0 .. maximum: (-3, 5) gives 0, (9, 5) gives 5, and a negative maximum gives 0.
    int32_t initial = initialCount < 0 ? 0 : initialCount;
    if (initial > maximum)
        initial = maximum < 0 ? 0 : maximum;
    count.store(initial, std::memory_order_relaxed);
    // A process-private semaphore fails to start only for a count above
    // SEM_VALUE_MAX, which an int32_t count never reaches.
    sem_init(&semaphore, 0, static_cast<unsigned>(initial));
}

CountingSemaphore::~CountingSemaphore()
{
    sem_destroy(&semaphore);
}

bool CountingSemaphore::release(int32_t n)
{
    if (n <= 0)
        return false;
    int32_t current = count.load(std::memory_order_relaxed);
    do
    {
        // Written as a subtraction so current + n cannot overflow. At count 3 with maximum 5,
        // release(3) is refused and release(2) accepted. A failed exchange reloads current, so the
        // test runs again on the new value.
        if (n > maximum - current)
            return false;
    } while (!count.compare_exchange_weak(current, current + n, std::memory_order_acq_rel, std::memory_order_relaxed));
    // sem_post adds only one, so n posts follow the single reservation.
    for (int32_t i = 0; i < n; ++i)
        sem_post(&semaphore);
    return true;
}

void CountingSemaphore::wait()
{
    // Interrupted by a signal: wait on; any other failure takes nothing.
    while (sem_wait(&semaphore) != 0)
        if (errno != EINTR)
            return;
    count.fetch_sub(1, std::memory_order_acq_rel);
}

bool CountingSemaphore::waitFor(int32_t timeoutMs)
{
    // A zero or negative timeout only tries once and never blocks.
    if (timeoutMs <= 0)
    {
        while (sem_trywait(&semaphore) != 0)
            if (errno != EINTR)
                return false;
        count.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }
    timespec deadline {};
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline. For example, 10.8 s plus 1500 ms
    // gives 11 s and 1.3e9 ns, which carries to 12 s and 0.3e9 ns.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&semaphore, &deadline) != 0)
        if (errno != EINTR)
            return false;
    count.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

int32_t CountingSemaphore::getCount() const
{
    return count.load(std::memory_order_acquire);
}

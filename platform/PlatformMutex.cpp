/*
 * Defines the timed lock of PlatformMutex, treating a negative timeout as zero milliseconds.
 */
#include "PlatformMutex.h"
#include <chrono>

bool PlatformMutex::lockFor(int32_t timeoutMs)
{
    return mutex.try_lock_for(std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
}

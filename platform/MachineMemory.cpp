/*
 * Reports total physical memory, from GlobalMemoryStatusEx on Windows or from page count times
 * page size elsewhere. It returns 0 on failure and saturates at the int64_t maximum.
 */
#include "MachineMemory.h"
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

int64_t MachineMemory::physicalBytes()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    const unsigned long long total = status.ullTotalPhys;
    if (total > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(total);
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Checked by division before multiplying, so a product beyond int64_t returns the maximum
    // instead of overflowing.
    if (pages > std::numeric_limits<int64_t>::max() / pageSize)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(pages) * pageSize;
#endif
}

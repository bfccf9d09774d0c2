/*
 * Raises the soft limit on open descriptors toward minimum, capped at the hard limit. It returns
 * the soft limit then in force, or -1 when unlimited or unreadable.
 */
#include "OpenFileLimit.h"
#include <sys/resource.h>

long OpenFileLimit::raiseTo(long minimum)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(minimum))
    {
        rlim_t wanted = static_cast<rlim_t>(minimum);
        if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
            wanted = limit.rlim_max;
        struct rlimit raised = limit;
        raised.rlim_cur = wanted;
        // A refused raise leaves the old limit to be reported.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

/* DataLimit: lowers the process's data-segment limit, so a test can see an
 * allocation above it refused. Call it only in a forked child that exits
 * afterwards: the limit cannot be raised again past what it was.
 * Threads: the child's only thread. */
#ifndef TESTS_SUPPORT_DATALIMIT_H
#define TESTS_SUPPORT_DATALIMIT_H

#include "platform/HeapTestSupport.h"

#include <sys/resource.h>

#include <cstddef>

namespace jixtest {

/* Sets the soft RLIMIT_DATA to bytes (or to the hard limit when that is
 * lower) and makes the heap read the limit anew.
 * Returns: 1, or 0 when the limit could not be set. */
inline int lowerDataLimit(size_t bytes)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_DATA, &limit) != 0) return 0;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
        limit.rlim_cur = limit.rlim_max;
    }
    const int set = setrlimit(RLIMIT_DATA, &limit) == 0 ? 1 : 0;
    JIXOsapiHeapTestSupport_forgetLimit();
    return set;
}

}  // namespace jixtest

#endif

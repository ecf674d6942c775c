/* Invariant failure reporting: one line through the log core, the assert
 * hook, then abort. */
#include "platform/Invariant.h"

#include <cstdio>
#include <cstdlib>

void JIXInvariant_fail(const char *condition, const char *file, int line)
{
    char where[512];
    std::snprintf(where, sizeof where, "%s (%s:%d)", condition, file, line);
    JIXLog_print(&JIX_LOG_ASSERT_FAILURE_s, where);
    JIXLog_flush();
    JIXLog_onAssert();
    std::abort();
}

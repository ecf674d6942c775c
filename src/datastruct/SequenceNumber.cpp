/* REDASequenceNumber: the out-of-line operations. */
#include "datastruct/SequenceNumber.h"

#include "platform/Log.h"

#include <cstdio>

int REDASequenceNumber_compareFnc(const void *left, const void *right)
{
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(left),
                                      static_cast<const REDASequenceNumber *>(right));
}

void REDASequenceNumber_print(const REDASequenceNumber *sn,
                              const char *description, int indent)
{
    char line[1024];
    size_t at = 0;
    for (int i = 0; i < indent && at + 4 < sizeof line; ++i) {
        line[at++] = ' ';
        line[at++] = ' ';
        line[at++] = ' ';
    }
    line[at] = '\0';
    if (description != nullptr) {
        int n = std::snprintf(line + at, sizeof line - at, "%s: ", description);
        if (n > 0) at = at + static_cast<size_t>(n) < sizeof line ? at + static_cast<size_t>(n)
                                                                  : sizeof line - 1;
    }
    std::snprintf(line + at, sizeof line - at, "(%#010X,%08X)\n",
                  static_cast<unsigned>(sn->high), static_cast<unsigned>(sn->low));
    JIXLog_debug("%s", line);
}

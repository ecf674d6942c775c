/* Helpers of the TypeObject fuzz targets (tests only): silenced log hooks
 * and a stream over fuzz bytes in the selected byte order. */
#ifndef TESTS_FUZZ_TYPEOBJECTFUZZSUPPORT_H
#define TESTS_FUZZ_TYPEOBJECTFUZZSUPPORT_H

#include "cdr/CdrStream.h"
#include "platform/Log.h"

#include <cstddef>

namespace typeobject_fuzz {

inline int quiet(const char *) { return 0; }

/* Sends log lines and debug output nowhere, once per process. */
inline void silenceLogs()
{
    static bool once = false;
    if (once) return;
    JIXLog_registerOnMessageMethod(quiet);
    JIXLog_registerOnDebugMessageMethod(quiet);
    once = true;
}

/* Sets s up over size bytes, big-endian when big. */
inline void attach(JIXCdrStream *s, char *bytes, size_t size, bool big)
{
    JIXCdrStream_init(s);
    JIXCdrStream_attachBuffer(s, bytes, static_cast<int>(size));
    if (big) {
        s->endian = JIX_CDR_BIG_ENDIAN;
        s->swapBytes = 1;
    }
}

}  // namespace typeobject_fuzz

#endif

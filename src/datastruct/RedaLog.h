/* REDALog: log masks of the data structures. Layer: datastruct.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef DATASTRUCT_REDALOG_H
#define DATASTRUCT_REDALOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(REDALog);

constexpr int REDA_SUBMODULE_MASK_BUFFER = 0x1; /* buffer managers */
constexpr int REDA_SUBMODULE_MASK_FAST_BUFFER = 0x2; /* fast buffer pools */
constexpr int REDA_SUBMODULE_MASK_SEQUENCE_NUMBER = 0x8; /* sequence-number interval lists */
constexpr int REDA_SUBMODULE_MASK_CONCURRENT_QUEUE = 0x20; /* concurrent queue */
constexpr int REDA_SUBMODULE_MASK_ORDERED_DATA_TYPE = 0x80; /* ordered data types */
constexpr int REDA_SUBMODULE_MASK_WORKER = 0x100; /* workers and worker factory */
constexpr int REDA_SUBMODULE_MASK_SKIPLIST = 0x200; /* skiplists */
constexpr int REDA_SUBMODULE_MASK_HASH = 0x400; /* hashed skiplists */
constexpr int REDA_SUBMODULE_MASK_TABLE = 0x800; /* cursors, tables, weak references, record allocators */
constexpr int REDA_SUBMODULE_MASK_DATABASE = 0x1000; /* database */
constexpr int REDA_SUBMODULE_MASK_STRING = 0x2000; /* strings */
constexpr int REDA_SUBMODULE_MASK_BITVECTOR = 0x8000; /* bit vectors and the atomic counter */
constexpr int REDA_SUBMODULE_MASK_BLOOM_FILTER = 0x10000; /* bloom filter */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define REDALog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(REDALog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define REDALog_exception(SUBMODULE, ...) \
    REDALog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define REDALog_warn(SUBMODULE, ...) \
    REDALog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define REDALog_local(SUBMODULE, ...) \
    REDALog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

#endif

/* Log masks and message records of the writer-history module. */
#include "writer_history/WriterHistoryLog.h"

#include <cstdint>

// Defines the two log masks of the writer-history module, three functions that read or set them,
// and the message records the module's code logs with. The functions forward to the module's own
// mask operations; the verbosity one first turns a level into a mask. The masks are shared by the
// whole module, so a change here affects what each writer history logs from then on.
JIX_LOG_DEFINE_MODULE(WriterHistoryLog, 0xFFFF)

void VEXA_WriterHistory_Log_get_bitmaps(int *submoduleMask,
                                        int *instrumentationMask)
{
    WriterHistoryLog_getBitmaps(submoduleMask, instrumentationMask);
}

void VEXA_WriterHistory_Log_set_bitmaps(int submoduleMask,
                                        int instrumentationMask)
{
    WriterHistoryLog_setBitmaps(submoduleMask, instrumentationMask);
}

void VEXA_WriterHistory_Log_set_verbosity(int submoduleMask, int verbosity)
{
    /* This module takes the shift modulo 32 (so verbosity 31 gives 0),
     * computed unsigned to stay defined for every verbosity. */
    int mask = 0;
    // A negative verbosity leaves the mask at 0, yet the submodule mask below is still stored.
    if (verbosity >= 0) {
        const uint32_t shift = (static_cast<uint32_t>(verbosity) + 1u) & 31u;
        // Sets the lowest verbosity + 1 bits: verbosity 2 gives a shift of 3 and a mask of 7, so a
        // higher verbosity keeps the bits of the lower ones up to 30.
        mask = static_cast<int>((1u << shift) - 1u);
    }
    WriterHistoryLog_setBitmaps(submoduleMask, mask);
}

// The extern declarations in the header give these const objects external linkage; without them a
// namespace-scope const would be local to this file and other files could not link to it.
const JIXLogMessageRecord WRITERHISTORY_LOG_NO_INSTANCE = {
    0x2161000, "instance not found\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_NO_SAMPLE = {
    0x2161001, "sample not found\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_OUT_OF_ORDER = {
    0x2161002, "out of order\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_LIFESPAN_EXPIRED = {
    0x2161003, "lifespan expired\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_FULL = {
    0x2161004, "writer history full\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_RESOURCE_CONTENTION = {
    0x2161005, "resource contention\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_OUT_OF_RESOURCES = {
    0x2161006, "out of resources\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_EMPTY_COHERENT_SET = {
    0x2161007, "empty coherent set\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_SAMPLE_DISCARDED = {
    0x2161008, "Sample discarded (no matching sessions)\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_MEMORY_EXCEEDED_MAX_ENTRIES = {
    0x2163000, "exceeded max entries\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_MEMORY_LOANED_ENTRY = {
    0x2163001, "loaned entry\n"};
const JIXLogMessageRecord
    WRITERHISTORY_LOG_MEMORY_UNREGISTERED_INSTANCES_NOT_FULLY_ACKED = {
        0x2163002, "unregistered instances not fully acked\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_MEMORY_NO_UNREGISTERED_INSTANCES = {
    0x2163003, "no unregistered instances\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_ODBC_NOT_SUPPORTED = {
    0x2164000, "ODBC WH not supported\n"};
const JIXLogMessageRecord WRITERHISTORY_LOG_ODBC_NOT_ALLOWED = {
    0x2164001,
    "Operations on the ODBC writer history are not allowed due to previous "
    "error\n"};

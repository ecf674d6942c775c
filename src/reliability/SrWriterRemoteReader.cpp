/* Remote readers of the reliable writer service. */
#include "reliability/SrWriterRemoteReader.h"

#include "reliability/CommendLog.h"
#include "reliability/SrWriterService.h"

#include "datastruct/fastBuffer.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const GROUP_TABLE = "srw group";

}  // namespace

int COMMENDSrWriterService_assertGroup(COMMENDSrWriterService *, REDAWeakReference *groupOut,
                                       int32_t *existedOut, const COMMENDWriterGroupKey *key,
                                       const COMMENDSrWriterServiceWriterRO *writerRO,
                                       const COMMENDSrWriterServiceWriterRW *writerRW,
                                       REDACursor *groupCursor, REDAExclusiveArea *recordArea,
                                       REDAWorker *)
{
    static const char *const context = "COMMENDSrWriterService_assertGroup";
    if (REDACursor_gotoKeyEqual(groupCursor, nullptr, key)) {
        if (existedOut != nullptr) *existedOut = 1;
        if (!REDACursor_getWeakReference(groupCursor, nullptr, groupOut)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                  &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, GROUP_TABLE);
            return 0;
        }
        return 1;
    }
    COMMENDSrWriterServiceGroupRW group;
    std::memset(&group, 0, sizeof group);
    group.nackBitmap.base = REDASequenceNumber{0, 0};
    group.nackBitmap.numBits = 256;
    group.firstReader = REDAWeakReference{nullptr, -1, 0};
    if (writerRW->multicastRepairThreshold > 2) {
        group.requestReaders = REDAFastBufferPool_getBuffer(writerRO->requestReadersPool);
        if (group.requestReaders == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_GET_FAILURE_s,
                                  "request readers buffer");
            return 0;
        }
    }
    int existed = 0;
    if (!REDACursor_assertAndReplaceRecord(groupCursor, nullptr, &existed, groupOut, key, nullptr,
                                           &group, recordArea)) {
        if (group.requestReaders != nullptr) {
            REDAFastBufferPool_returnBuffer(writerRO->requestReadersPool, group.requestReaders);
        }
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ASSERT_FAILURE_s,
                              GROUP_TABLE);
        return 0;
    }
    if (existedOut != nullptr) *existedOut = existed;
    return 1;
}

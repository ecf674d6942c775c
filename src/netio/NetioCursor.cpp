/* Cursor helpers of the network layer's tables. */
#include "netio/NetioCursorImpl.h"

#include "netio/NetioLog.h"

#include "datastruct/Database.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"

#include "platform/Heap.h"

namespace jix_netio {

const REDAOrderedDataType COMMON_KEY_TYPE = {
    sizeof(JIXNetioCommonTableRecordKey), alignof(JIXNetioCommonTableRecordKey),
    JIXNetioCommonTableRecordKey_compare, JIXNetioCommonTableRecordKey_print};
const REDAOrderedDataType ID_KEY_TYPE = {sizeof(uint32_t), alignof(uint32_t),
                                         REDAOrderedDataType_compareUInt,
                                         REDAOrderedDataType_printInt};
const REDAOrderedDataType COUNT_TYPE = {sizeof(int32_t), alignof(int32_t), nullptr,
                                        REDAOrderedDataType_printInt};

void logFrameLine(int level, int submodule, const char *context, const JIXLogMessageRecord *message,
                  const char *tableName)
{
    JIXNetioLog_logContext(level, submodule, context, message, tableName);
}

void logModifyFailure(const char *tableName, int submodule, const char *context)
{
    JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, submodule, context,
                           &REDA_LOG_CURSOR_MODIFY_FAILURE_s, tableName);
}

REDAExclusiveArea *createRecordArea(REDADatabase *database, REDAExclusiveArea *tableEA,
                                    REDAWorker *worker)
{
    const int tableLevel = tableEA != nullptr ? REDAExclusiveArea_getLevel(tableEA) : 0;
    const int level = tableLevel >= JIX_NETIO_RECORD_AREA_LEVEL ? tableLevel + 1
                                                                 : JIX_NETIO_RECORD_AREA_LEVEL;
    return REDADatabase_createExclusiveArea(database, level, worker);
}

void removeTable(REDADatabase *database, const REDAWeakReference *ref, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (JIXOsapiHeap_allocateStructure(&cursor, REDACursor) == nullptr) return;
    if (REDADatabase_bindCursor(database, cursor, ref, worker)) {
        if (REDACursor_startFnc(cursor, nullptr)) {
            if (REDACursor_lockTable(cursor, nullptr)) {
                REDACursor_removeTable(cursor, nullptr, nullptr);
            }
            REDACursor_finish(cursor);
        }
        REDACursor_unbind(cursor, worker);
    }
    JIXOsapiHeap_freeStructure(cursor);
}

bool removeTablesOfFailedCreation(REDADatabase *database, const REDAWeakReference *tables,
                                  int tableCount, const int32_t *liveTableCount,
                                  REDAWorker *worker)
{
    for (int i = 0; i < tableCount; ++i) removeTable(database, &tables[i], worker);
    REDADatabase_cleanup(database, nullptr, worker);
    return __atomic_load_n(liveTableCount, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace jix_netio

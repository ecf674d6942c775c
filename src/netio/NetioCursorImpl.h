/* Cursor helpers shared by the configurator, sender and receiver .cpp
 * files only. Layer: netio. */
#ifndef NETIO_NETIOCURSORIMPL_H
#define NETIO_NETIOCURSORIMPL_H

#include "netio/Locator.h"

#include "datastruct/Cursor.h"

#include <cstring>

namespace jix_netio {

/* Starts the worker's cursor of cpw and, when lock, locks its table;
 * failures log "!start %s" or "!lock %s" with tableName under context and
 * submodule. Returns: the cursor, or NULL (nothing left started). */
REDACursor *startCursor(REDACursorPerWorker *cpw, const char *tableName, bool lock,
                        int submodule, const char *context, REDAWorker *worker);

/* Finishes the count cursors of stack, last first (NULL entries skipped). */
void finishCursors(REDACursor **stack, int count);

/* Returns: true for the null reference of a head record. */
inline bool isNullReference(const REDAWeakReference &r)
{
    return r.manager == nullptr && r.index == -1;
}

/* The null reference a head key carries. */
inline REDAWeakReference nullReference()
{
    REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
    return r;
}

/* Builds a head key of info with priority: every padding octet zero, so
 * keys of one locator information are equal octet for octet. */
inline void makeKey(JIXNetioCommonTableRecordKey *key, const JIXNetioLocatorInfo *info,
                    int32_t priority)
{
    std::memset(key, 0, sizeof *key);
    key->locatorInfo.locator = info->locator;
    key->locatorInfo.transport_priority = priority;
    std::memcpy(key->locatorInfo.aliasList, info->aliasList, sizeof info->aliasList);
    key->resourceWR = nullReference();
}

/* Returns: true when a and b are equal locator informations. Keys built by
 * makeKey are compared octet for octet first (the path of every send);
 * only a difference is decided by the table's order, which ignores the
 * encapsulations. */
inline bool sameLocatorInfo(const JIXNetioLocatorInfo *a, const JIXNetioLocatorInfo *b)
{
    return std::memcmp(a, b, sizeof *a) == 0 || JIXNetioLocatorInfo_compare(a, b) == 0;
}

/* Key type of the destination and entry-port tables. */
extern const REDAOrderedDataType COMMON_KEY_TYPE;
/* uint32 id key of the resource tables. */
extern const REDAOrderedDataType ID_KEY_TYPE;
/* int32 count read-write area of the destination and entry-port tables. */
extern const REDAOrderedDataType COUNT_TYPE;

/* Opens the positioned record's read-write area. Returns: it, or NULL
 * (logged "!modify %s" with tableName). */
void *modifyArea(REDACursor *cursor, const char *tableName, int submodule,
                 const char *context);

/* Creates an area one level above tableEA for the records' read-write
 * areas. Returns: it, or NULL. */
REDAExclusiveArea *createRecordArea(REDADatabase *database, REDAExclusiveArea *tableEA,
                                    REDAWorker *worker);

}  // namespace jix_netio

#endif

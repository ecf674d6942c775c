/* Cursor helpers shared by the configurator, sender and receiver .cpp
 * files only. Layer: netio. */
#ifndef NETIO_NETIOCURSORIMPL_H
#define NETIO_NETIOCURSORIMPL_H

#include "netio/Locator.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"

#include "platform/BranchHint.h"

#include <cstring>

namespace jix_netio {

/* Prints a cursor frame's failure line through the module's masks: the
 * logger of every netio cursor frame ({logFrameLine, SUBMODULE}). */
JIX_COLD void logFrameLine(int level, int submodule, const char *context,
                           const JIXLogMessageRecord *message, const char *tableName);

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
    /* Word by word, without a call: this runs once per resource per send. */
    constexpr size_t words = sizeof *a / sizeof(uint64_t);
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    uint64_t difference = 0;
    for (size_t i = 0; i < words; ++i) {
        uint64_t u, v;
        std::memcpy(&u, x + i * 8, 8);
        std::memcpy(&v, y + i * 8, 8);
        difference |= u ^ v;
    }
    for (size_t i = words * 8; i < sizeof *a; ++i) difference |= x[i] ^ y[i];
    return difference == 0 || JIXNetioLocatorInfo_compare(a, b) == 0;
}

/* Key type of the destination and entry-port tables. */
extern const REDAOrderedDataType COMMON_KEY_TYPE;
/* uint32 id key of the resource tables. */
extern const REDAOrderedDataType ID_KEY_TYPE;
/* int32 count read-write area of the destination and entry-port tables. */
extern const REDAOrderedDataType COUNT_TYPE;

/* Logs "!modify %s" with tableName under context and submodule. */
JIX_COLD void logModifyFailure(const char *tableName, int submodule, const char *context);

/* Opens the positioned record's read-write area. Returns: it, or NULL
 * (logged "!modify %s" with tableName). */
inline void *modifyArea(REDACursor *cursor, const char *tableName, int submodule,
                        const char *context)
{
    void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (JIX_UNLIKELY(area == nullptr)) logModifyFailure(tableName, submodule, context);
    return area;
}

/* Level of the sender's and receiver's record areas. Destinations and
 * entry ports are added by callers that hold the table area (the level of
 * the tables) and then a group or endpoint record area (up to 40: writer
 * services under their publisher's area, reader services under their
 * subscriber's), so the records' area ranks above those and below the
 * database's (50). */
constexpr int JIX_NETIO_RECORD_AREA_LEVEL = 45;

/* Creates the area for the records' read-write areas: at
 * JIX_NETIO_RECORD_AREA_LEVEL, or one level above tableEA when that ranks
 * higher. Returns: it, or NULL. */
REDAExclusiveArea *createRecordArea(REDADatabase *database, REDAExclusiveArea *tableEA,
                                    REDAWorker *worker);

/* Removes the table named by ref through a cursor bound for the purpose
 * (undoing a failed creation). */
void removeTable(REDADatabase *database, const REDAWeakReference *ref, REDAWorker *worker);

/* Undoes a creation that failed after tableCount tables were made:
 * removes them and lets the database free them. Returns: true when every
 * table was finalized (liveTableCount 0), so the record may be freed;
 * otherwise a cursor still sees a table and its callback will run later. */
bool removeTablesOfFailedCreation(REDADatabase *database, const REDAWeakReference *tables,
                                  int tableCount, const int32_t *liveTableCount,
                                  REDAWorker *worker);

}  // namespace jix_netio

#endif

/* The best-effort writer's internal header: every declaration its own
 * files share, in the order those files stack: the table records
 * (BeWriterServiceRecords.h), then the helpers defined in
 * BeWriterServiceRecords.cpp (cursor start and release, log shorthands,
 * time arithmetic, key walks), then the functions of
 * BeWriterServiceIterator.cpp, BeWriterServiceWrite.cpp,
 * BeWriterServiceAsync.cpp, BeWriterServiceReaderRemove.cpp,
 * BeWriterServiceReader.cpp and, on top,
 * BeWriterService.cpp (the service and its writers). Other layers include
 * reliability/BeWriterService.h only; tests reach these through
 * tests/reliability/BeWriterServiceTestSupport.h. Layer: reliability.
 * Threads and ownership: as the service's public header states; this
 * header adds none. */
#ifndef RELIABILITY_BEWRITERSERVICEIMPL_H
#define RELIABILITY_BEWRITERSERVICEIMPL_H

#include "reliability/BeWriterService.h"
#include "reliability/BeWriterServiceRecords.h"
#include "reliability/CommendLog.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "netio/Sender.h"

#include <cstring>

namespace jix_bew {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_BEST_EFFORT_WRITER;

#define BEW_ERROR(CONTEXT, ...) \
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, jix_bew::SUBMODULE, (CONTEXT), __VA_ARGS__)
#define BEW_WARN(CONTEXT, ...) \
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, jix_bew::SUBMODULE, (CONTEXT), __VA_ARGS__)
#define BEW_LOCAL(CONTEXT, ...) \
    COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, jix_bew::SUBMODULE, (CONTEXT), __VA_ARGS__)
#define BEW_TRAFFIC(CONTEXT, ...) \
    COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, jix_bew::SUBMODULE, (CONTEXT), __VA_ARGS__)

/* Indices into COMMENDBeWriterService::tables. */
enum Table { WRITER = 0, REMOTE_READER = 1, GROUP = 2, WRITER_READER_GROUP = 3 };
extern const char *const TABLE_NAMES[4];

/* The logger of the writer's cursor frames, and the frame of one
 * operation: its cursors, finished in reverse order when it leaves. */
inline constexpr REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUBMODULE};
using Frame = REDACursorFrameOf<12>;

/* A weak reference that designates nothing. */
/* The service behind its operation table (the table is its first member). */
inline COMMENDBeWriterService *asService(COMMENDWriterService *service)
{
    return reinterpret_cast<COMMENDBeWriterService *>(service);
}

inline REDAWeakReference noReference()
{
    REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
    return r;
}
inline bool isValid(const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; }
inline bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return COMMENDWriterService_sameReference(a, b);
}

inline int compareTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
    if (a.frac != b.frac) return a.frac < b.frac ? -1 : 1;
    return 0;
}
inline bool timeIsZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }
inline bool timeIsInfinite(const JIXNtpTime &t) { return t.sec == 0x7FFFFFFF; }
inline JIXNtpTime infiniteTime()
{
    JIXNtpTime t;
    t.sec = 0x7FFFFFFF;
    t.frac = 0xFFFFFFFFu;
    return t;
}

/* Adds value to a counter and its change. */
inline void count(uint64_t *counter, uint64_t value)
{
    counter[0] += value;
    counter[1] += value;
}

/* The group key of destination: {writerOid, its message size, it, kind}.
 * Returns: 1, or 0 (logged "determine max message size"). */
int groupKeyOf(COMMENDBeWriterService *service, COMMENDWriterGroupKey *keyOut, uint32_t writerOid,
               const REDAWeakReference &destination, int32_t kind, const char *context,
               REDAWorker *worker);

/* Starts the writer table's cursor on stack (no lock) and moves it to
 * writer, logging "!goto WR" under the frame's context unless silent.
 * Returns: the cursor, or NULL. */
REDACursor *gotoLocalWriter(COMMENDBeWriterService *service, REDACursorFrame &stack,
                            const REDAWeakReference *writer, bool silent);

/* The writer's first group key {oid, -1, none, 0}. */
COMMENDWriterGroupKey ownGroupKey(uint32_t writerOid);

/* Positions cursor on the first record at or after key whose first word
 * is writerOid. Returns: 1 positioned there, 0 none. */
int gotoFirstOfWriter(REDACursor *cursor, const void *key, uint32_t writerOid);
/* Moves to the next record of the writer. Returns: 1, 0 none left. */
int gotoNextOfWriter(REDACursor *cursor, uint32_t writerOid);

/* The per-worker scratch arrays. Returns: NULL when one is missing.
 * Inline: every write takes three. */
inline REDAWeakReference *destinationArray(COMMENDBeWriterService *service, int which,
                                           REDAWorker *worker)
{
    return static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArray[which]));
}

/* The reader's destinations of the kind it uses (multicast when its first
 * multicast destination is valid). */
struct ReaderDestinations {
    const REDAWeakReference *destinations;
    int32_t count;
    int32_t kind;
};
ReaderDestinations destinationsOf(const COMMENDBeWriterServiceRemoteReaderRW *reader);

/* Resets a reader's protocol status to its initial image. */
void resetReaderStatus(COMMENDMatchedSubscriptionStatistics *status);

/* The search of findEncapsulationIndex past its cached index. */
int searchEncapsulationIndex(const COMMENDLocalWriterRO *writerRO, int32_t *cachedIndex,
                             uint16_t id);
/* Finds the serialized entry of encapsulation id in the sample (the
 * cached index checked first, inline: every group visit asks, and mostly
 * the cached index holds; updated on a search). Returns: the index, or
 * -1. */
inline int findEncapsulationIndex(const COMMENDLocalWriterRO *writerRO, int32_t *cachedIndex,
                                  uint16_t id)
{
    const int32_t cached = *cachedIndex;
    if (cached >= 0 && cached < writerRO->encapsulationCount &&
        writerRO->encapsulations[cached].encapsulationId == id) {
        return cached;
    }
    return searchEncapsulationIndex(writerRO, cachedIndex, id);
}
/* Gives each form made on demand for the sample back to its writer's
 * listener (slot 7) and clears its entry; a failure is logged under
 * context and the entry cleared all the same. */
void returnOnDemandForms(const COMMENDWriterSampleListener *listener,
                         const COMMENDLocalWriterRO *writerRO, MIGGeneratorSample *sample,
                         const char *context, REDAWorker *worker);

/* Adds the whole sample as DATA_BATCH (batching wins), DATA_SESSION or
 * DATA, by the writer's settings. Returns: 1, or 0 (logged "!add %s to
 * MIG" under context). */
int addWholeSample(MIGGenerator *generator, const COMMENDBeWriterServiceWriterRW *rw, int *sizeOut,
                   const MIGRtpsGuid *readerGuid, uint32_t oid, const MIGGeneratorSample *sample,
                   int index, const char *context, REDAWorker *worker);

/* Returns: the fragments of length octets in fragments of fragmentSize,
 * counted in 64 bits (length + fragmentSize - 1 may pass the int32 limit).
 * Requires: fragmentSize > 0. */
inline int64_t fragmentCountOf(int64_t length, int32_t fragmentSize)
{
    return (length + fragmentSize - 1) / fragmentSize;
}

/* Adds fragments *next to the last one of the sample in as many DATA_FRAG
 * as it takes; *next ends past the last. Requires: fragmentSize > 0.
 * Returns: 1, or 0 (logged failureText under context). */
int addRemainingFragments(MIGGenerator *generator, const COMMENDLocalWriterRO *ro,
                          const MIGRtpsGuid *readerGuid, uint32_t oid,
                          const MIGGeneratorSample *sample, int index, int *next,
                          const char *context, const char *failureText, REDAWorker *worker);

/* Removes a group's job agent (asynchronous writers) and gives its reader
 * nodes back to the pool: what a group owns besides its record.
 * Requires: the group's area open. */
void releaseGroupParts(COMMENDBeWriterService *me, const COMMENDLocalWriterRO *ro,
                       COMMENDBeWriterServiceGroupRW *group, const char *context,
                       REDAWorker *worker);

/* Counts a pushed sample of bytes on a counter record's pushed pair. */
template <typename Status>
inline void countPushed(Status *status, uint64_t bytes)
{
    count(&status->pushed_sample_count, 1);
    count(&status->pushed_sample_bytes, bytes);
}

/* Gives the record at wrg (locked) its plug-in buffer back to the
 * writer's pool and removes it. Returns: 1, or 0 (logged). */
int removeReaderGroupRecord(REDACursor *wrg, const COMMENDLocalWriterRO *ro, const char *context);
/* The same for every writer-reader-group record of the writer, or only
 * those of reader when given. Returns: 1, or 0 at the first failure. */
int removeReaderGroupRecords(REDACursor *wrg, const COMMENDLocalWriterRO *ro, uint32_t writerOid,
                             const REDAWeakReference *reader, const char *context);

/* Gives back every destination use of the reader (multicast, then
 * unicast) and leaves it none. Requires: its area open. */
void releaseReaderDestinations(COMMENDBeWriterService *me,
                               COMMENDBeWriterServiceRemoteReaderRW *reader, REDAWorker *worker);

/* Walks the groups of the writer (by weak reference) that have a
 * destination, resolving each destination's locator: visit(groups cursor,
 * key, locator) returns false to fail the walk. Returns: 1, 0 when the
 * writer is unknown, a cursor cannot start (logged), a locator cannot be
 * resolved (logged "getLocatorFromWR") or visit failed. */
template <typename Visit>
int forEachGroupLocator(COMMENDBeWriterService *me, const REDAWeakReference *writer,
                        const char *context, REDAWorker *worker, Visit visit)
{
    Frame stack(&LOGGER, context, worker);
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER]);
    if (writers == nullptr || !REDACursor_gotoWeakReference(writers, nullptr, writer)) return 0;
    const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP]);
    if (groups == nullptr) return 0;
    const COMMENDWriterGroupKey own = ownGroupKey(oid);
    for (int more = gotoFirstOfWriter(groups, &own, oid); more;
         more = gotoNextOfWriter(groups, oid)) {
        const COMMENDWriterGroupKey *key =
            static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
        if (!isValid(key->destinationWR)) continue;
        JIXNetioLocator locator;
        if (!JIXNetioSender_getLocatorFromWR(me->facade->sender, &locator, &key->destinationWR,
                                             worker)) {
            BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 0;
        }
        if (!visit(groups, *key, locator)) return 0;
    }
    return 1;
}

}  // namespace jix_bew

/* ------------------------------------------------------------------------
 * The service's own functions, in the order its files stack: the group
 * iterator, then the write, lazy GAP, liveliness and statistics, then
 * asynchronous publishing, then remote readers leaving, then their
 * asserts, then the service and its writers. Each is defined in the file its section names. */

/* ------------------------------------------------------------------------
 * Group iterator (BeWriterServiceIterator.cpp) */

/* Starts a walk over groups in one of the iterator's modes. Returns: 1/0. */
int COMMENDBeWriterServiceGroupIterator_initialize(
    COMMENDBeWriterServiceGroupIterator *it, int32_t mode, const MIGRtpsGuid *readerGuid,
    REDACursor *groupCursor, REDACursor *readerCursor, const uint32_t *writerOid,
    const REDAInlineList *readerList1, const REDAInlineList *readerList2);
/* Leaves the group cursor on the next group (*exhaustedOut 0) or ends
 * the walk (*exhaustedOut 1). Returns: 1/0. */
int COMMENDBeWriterServiceGroupIterator_next(COMMENDBeWriterServiceGroupIterator *it,
                                             int32_t *exhaustedOut);

/* ------------------------------------------------------------------------
 * Write, lazy GAP, liveliness (slots 6, 8) and statistics (slots 12 to 17)
 * (BeWriterServiceWrite.cpp) */

int COMMENDBeWriterService_write(COMMENDWriterService *service, REDASequenceNumber *unsentSnOut,
                                 const REDAWeakReference *writer,
                                 const REDASequenceNumber *firstAvailableSn,
                                 const REDASequenceNumber *firstAvailableVirtualSn,
                                 MIGGeneratorSample *sample, const JIXNtpTime *now,
                                 const JIXNtpTime *jobTimeout, COMMENDFilterStatus *filterResult,
                                 REDAWorker *worker);
/* Sends the GAP [lastSentSn + 1, sn) of one group. Returns: 1/0. */
int COMMENDBeWriterService_sendLazyGap(COMMENDBeWriterService *service, uint32_t writerOid,
                                       const COMMENDLocalWriterRO *writerRO,
                                       COMMENDBeWriterServiceWriterRW *writerRW,
                                       const COMMENDWriterGroupKey *groupKey,
                                       COMMENDBeWriterServiceGroupRW *group,
                                       REDACursor *readerCursor, const REDASequenceNumber *sn,
                                       REDAWorker *worker);
int COMMENDBeWriterService_assertLiveliness(COMMENDWriterService *service,
                                            const REDAWeakReference *writer, REDAWorker *worker);

int COMMENDBeWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                    COMMENDWriterProtocolStatistics *out,
                                                    const REDAWeakReference *writer,
                                                    int32_t clearChanges, REDAWorker *worker);
int COMMENDBeWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                    const COMMENDWriterProtocolStatistics *in,
                                                    const REDAWeakReference *writer,
                                                    REDAWorker *worker);
int COMMENDBeWriterService_getMatchedSubscriptionStatistics(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *out,
    const MIGRtpsGuid *readerGuid, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker);
int COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *in,
    const MIGRtpsGuid *readerGuid, const REDAWeakReference *writer, REDAWorker *worker);
int COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDLocatorStatistics *inOut, const JIXNetioLocator *locator,
    const REDAWeakReference *writer, int32_t clearChanges, REDAWorker *worker);
int COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *in,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker);
/* Adds one pushed sample (kinds 0x2) or GAP (0x1) of bytes to each cached
 * reader of group. readerCursor NULL: the worker's second reader cursor.
 * Returns: 1/0. */
int COMMENDBeWriterService_updateRemoteReaderStatsFromGroup(
    COMMENDBeWriterService *service, const COMMENDBeWriterServiceGroupRW *group, uint32_t kinds,
    uint32_t bytes, REDACursor *readerCursor, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Asynchronous publishing (BeWriterServiceAsync.cpp) */

/* The agent function of every group's job agent: sends the scheduled
 * jobs' samples within grantedBytes. agentKey: {service, group weak
 * reference}. Returns: the bytes left over. */
int32_t COMMENDBeWriterService_agentFunction(const void *bucketKey, const void *threadKey,
                                             const void *agentKey, int32_t grantedBytes,
                                             REDASkiplist *scheduledJobs, REDAWorker *worker);
/* The notify function of every writer's job group (group mutex held).
 * groupKey: {writer weak reference, service}; jobStorage: the SN. */
void COMMENDBeWriterService_asynchPubComplete(JIXEventJobDispatcherGroup *group,
                                              const void *groupKey, const void *jobStorage,
                                              int32_t kind, REDAWorker *worker);
/* The completion event (storage: the writer weak reference). Returns: 0. */
int COMMENDBeWriterService_onAsynchPubCompleteEvent(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *time,
                                                    const JIXNtpTime *snooze, const void *storage,
                                                    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote readers leaving: their groups, removal and filter state (slots 4,
 * 5; BeWriterServiceReaderRemove.cpp) */

int COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *readerGuid, REDAWorker *worker);
int COMMENDBeWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *readerGuid,
                                                        REDAWorker *worker);
/* Takes reader out of the group's cached readers (the last valid slot
 * moves into the freed one); lowers inlineQosPartA only when the leaving
 * reader's own flag (readerInlineQosPartA, from its read-only area) is
 * set. Requires: the group's area open. Returns: 1. */
int COMMENDBeWriterService_freeFilterIndex(COMMENDBeWriterServiceGroupRW *group,
                                           const COMMENDBeWriterServiceRemoteReaderRW *reader,
                                           int32_t readerInlineQosPartA,
                                           const REDAWeakReference *readerWR);
/* The smallest minimumSeparation of the writer's readers reached at
 * destination into *out (INFINITE when none; untouched when the writer
 * has no reader). Returns: 1/0. */
int COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, JIXNtpTime *out,
                                          uint32_t writerOid, const REDAWeakReference *destination,
                                          REDAWorker *worker);

/* The same, leaving out the reader record except (NULL: none). */
int COMMENDBeWriterService_calculateMinMsExcept(COMMENDBeWriterService *service, JIXNtpTime *out,
                                                uint32_t writerOid,
                                                const REDAWeakReference *destination,
                                                const REDAWeakReference *except,
                                                REDAWorker *worker);

namespace jix_bew {

/* Takes a reader out of the group at groups and removes the group when it
 * was the last user; wrg (or NULL) reads the reader's pair record there.
 * A reader not yet designated (designated false) leaves the designation's
 * count as it is. Returns: 1; 0 when the group cannot be read. */
int removeGroup(COMMENDBeWriterService *me, uint32_t oid, const COMMENDLocalWriterRO *ro,
                const COMMENDBeWriterServiceWriterRW *writerRW,
                const COMMENDBeWriterServiceRemoteReaderRW *reader, int32_t readerInlineQosPartA,
                const REDAWeakReference &readerWR, REDACursor *groups, REDACursor *wrg,
                REDAWorker *worker, bool designated = true);
/* Detaches the reader from the group of one destination, removes their
 * writer-reader-group record and releases the destination. Returns: 1. */
int unregisterRemoteReaderLocator(
    COMMENDBeWriterService *me, const COMMENDBeWriterServiceRemoteReaderRW *reader,
    int32_t readerInlineQosPartA, uint32_t oid, const COMMENDLocalWriterRO *ro,
    const COMMENDBeWriterServiceWriterRW *writerRW, const REDAWeakReference &destination,
    int32_t kind, REDACursor *readers, REDACursor *groups, REDACursor *wrg, REDAWorker *worker);

}  // namespace jix_bew

/* ------------------------------------------------------------------------
 * Remote reader asserts and their undo (slot 3; BeWriterServiceReader.cpp) */

int COMMENDBeWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *readerOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *unusedPointer, const MIGRtpsGuid *readerGuid,
    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments,
    const COMMENDRemoteReaderInfo *readerInfo, const void *readerProperty, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Writers (slots 0, 1, 2, 11), the destination arrays and the tables' area
 * compare and print (BeWriterService.cpp) */

/* The "bew writer" record finalizer; does nothing. */
void COMMENDBeWriterService_finalizeWriterService(void *param, void *key, void *readOnly,
                                                  void *readWrite, REDAWorker *worker);
/* Per-worker destination arrays: *count weak references, all none. */
void *COMMENDBeWriterService_createDestinationArray(void *count, REDAWorker *worker);
void COMMENDBeWriterService_destroyDestinationArray(void *array, void *param, REDAWorker *worker);
int COMMENDBeWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *lastAvailableSn, const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, const REDASequenceNumber *firstUnackedSn,
    REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDBeWriterService_setWriterProperty(COMMENDWriterService *service,
                                             const REDAWeakReference *writer,
                                             const void *writerProperty, REDAWorker *worker);
int COMMENDBeWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                         REDAWorker *worker);
int COMMENDBeWriterService_getMatchedDestinations(COMMENDWriterService *service, int32_t *countOut,
                                                  JIXNetioLocator *locatorsOut, int32_t capacity,
                                                  const REDAWeakReference *writer,
                                                  REDAWorker *worker);

int COMMENDBeWriterServiceWriterRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceRemoteReaderRO_compare(const void *left, const void *right);
int COMMENDBeWriterServiceRemoteReaderRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceGroupRW_compare(const void *left, const void *right);
int COMMENDBeWriterServiceWriterReaderGroupRW_compare(const void *left, const void *right);
void COMMENDBeWriterServiceWriterRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceRemoteReaderRO_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceRemoteReaderRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceGroupRW_print(const void *area, const char *name, int indent);
void COMMENDBeWriterServiceWriterReaderGroupRW_print(const void *area, const char *name,
                                                     int indent);

#endif

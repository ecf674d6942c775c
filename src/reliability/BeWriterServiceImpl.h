/* Internal helpers shared by the BeWriterService*.cpp files only: cursor
 * start and release, log shorthands, sequence-number and time arithmetic,
 * key walks (defined in BeWriterServiceRecords.cpp). The files form a
 * stack: Records, then Iterator, then Write, then Async, then Reader, then
 * BeWriterService.cpp (the service and its writers) on top. Layer:
 * reliability. Threads: as the service. */
#ifndef RELIABILITY_BEWRITERSERVICEIMPL_H
#define RELIABILITY_BEWRITERSERVICEIMPL_H

#include "reliability/BeWriterService.h"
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
inline REDAWeakReference noReference()
{
    REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
    return r;
}
inline bool isValid(const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; }
inline bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return REDAWeakReference_compare(&a, &b) == 0;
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

/* The per-worker scratch arrays. Returns: NULL when one is missing. */
REDAWeakReference *destinationArray(COMMENDBeWriterService *service, int which, REDAWorker *worker);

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

/* Finds the serialized entry of encapsulation id in the sample (the
 * cached index checked first, updated on a search). Returns: the index,
 * or -1. */
int findEncapsulationIndex(const COMMENDLocalWriterRO *writerRO, int32_t *cachedIndex, uint16_t id);

/* Adds the whole sample as DATA_BATCH (batching wins), DATA_SESSION or
 * DATA, by the writer's settings. Returns: 1, or 0 (logged "!add %s to
 * MIG" under context). */
int addWholeSample(MIGGenerator *generator, const COMMENDBeWriterServiceWriterRW *rw, int *sizeOut,
                   const MIGRtpsGuid *readerGuid, uint32_t oid, const MIGGeneratorSample *sample,
                   int index, const char *context, REDAWorker *worker);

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

#endif

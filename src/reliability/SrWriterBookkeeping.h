/* Reliable writer bookkeeping: the writer's two pending-acknowledgment
 * lists and their iterator, the acknowledged and announced sequence
 * numbers of a remote reader across the locator records it is reached
 * through, the links from a locator record to its readers, and the
 * per-locator serialization of a sample. Layer: reliability.
 *
 * Threads: every function runs with the writer's record area held (the
 * caller has the writer's read-write area open through its cursor); the
 * cursors passed in are the calling worker's, already started. Locator
 * and reader areas are opened one at a time and left before the next.
 *
 * Results: 1 on success, 0 on a failure that is logged where it happens
 * (reliable writer submodule, context the function's name); nothing done
 * before a failure is undone. */
#ifndef RELIABILITY_SRWRITERBOOKKEEPING_H
#define RELIABILITY_SRWRITERBOOKKEEPING_H

#include "reliability/SrWriterRecords.h"

#include "event/EventGenerator.h"

#include "datastruct/Cursor.h"

#include "platform/BranchHint.h"

struct COMMENDSrWriterService;

/* ------------------------------------------------------------------------
 * Reaching a writer from its events */

/* Returns: the service of one of its event listener pairs. */
COMMENDSrWriterService *COMMENDSrWriterService_ofEventListener(
    const JIXEventGeneratorListener *listener);

/* How reaching the writer for an event ended. */
enum COMMENDSrWriterServiceEventAccess {
    COMMEND_SR_WRITER_EVENT_ACCESS_OK = 0,
    COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR,    /* logged "!start srw writer" */
    COMMEND_SR_WRITER_EVENT_ACCESS_GONE,         /* the record or its table was removed (silent) */
    COMMEND_SR_WRITER_EVENT_ACCESS_GOTO_FAILED,  /* logged at warning level */
    COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED /* logged */
};

/* The writer an event works on, its read-write area open. */
struct COMMENDSrWriterServiceEventWriter {
    REDACursor *cursor; /* the worker's second writer cursor, held by the event's frame */
    uint32_t writerOid; /* the record's key */
    COMMENDSrWriterServiceWriterRO *ro;
    COMMENDSrWriterServiceWriterRW *rw;
};

/* Starts the worker's event cursor on "srw writer" on frame, goes to
 * writer and opens its read-write area; logs through the frame (under its
 * context). The codes tell the refused steps apart: a removed table or a
 * stale reference is GONE, silently.
 * Returns: COMMEND_SR_WRITER_EVENT_ACCESS_OK with *out filled (the frame
 * finishes out->cursor), or another code with nothing of this call left
 * on the frame. */
int COMMENDSrWriterService_enterWriterForEvent(COMMENDSrWriterService *service,
                                               const REDAWeakReference *writer,
                                               REDACursorFrame &frame,
                                               COMMENDSrWriterServiceEventWriter *out);

/* Goes to reference through cursor and opens the record's read-write
 * area. A record that cannot be reached is logged at gotoLevel (0: not
 * logged) with "!goto WR <table>", one that cannot be modified at
 * modifyLevel with "!modify <table>", both under context.
 * Returns: the area (leave it with REDACursor_finishReadWriteArea), or
 * NULL; *unreachable (when given) tells which failure it was. */
void *COMMENDSrWriterService_openRecordArea(REDACursor *cursor, const REDAWeakReference *reference,
                                            int gotoLevel, int modifyLevel, const char *table,
                                            const char *context, int *unreachable);

/* openRecordArea's failure side: logs the failed step (modified: the goto
 * succeeded, the modify failed) and sets *unreachable when given.
 * Returns: NULL. */
JIX_COLD void *COMMENDSrWriterService_openRecordAreaFailed(int modified, int gotoLevel,
                                                           int modifyLevel, const char *table,
                                                           const char *context, int *unreachable);

/* openRecordArea inline, for the write's own statistics and pending-list
 * entry: every write opens a locator and a reader record through it. */
inline void *COMMENDSrWriterService_openRecordAreaInline(REDACursor *cursor,
                                                         const REDAWeakReference *reference,
                                                         int gotoLevel, int modifyLevel,
                                                         const char *table, const char *context,
                                                         int *unreachable)
{
    if (JIX_LIKELY(REDACursor_gotoWeakReference(cursor, nullptr, reference))) {
        void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (JIX_LIKELY(area != nullptr)) {
            if (unreachable != nullptr) *unreachable = 0;
            return area;
        }
        return COMMENDSrWriterService_openRecordAreaFailed(1, gotoLevel, modifyLevel, table,
                                                           context, unreachable);
    }
    return COMMENDSrWriterService_openRecordAreaFailed(0, gotoLevel, modifyLevel, table, context,
                                                       unreachable);
}

/* ------------------------------------------------------------------------
 * Pending-acknowledgment lists */

/* Walks the multicast pending list, then the unicast one once. A plain
 * value on the caller's stack. */
struct COMMENDSrWriterServiceRRPendingAckIterator {
    COMMENDSrWriterServiceWriterRW *writerRW; /* borrowed */
    int32_t inSecondList;                     /* 1 once in the unicast list */
    REDAInlineListNode *current;              /* next node to return */
};

/* Starts it at the multicast list when that has readers, else at the
 * unicast list. */
void COMMENDSrWriterServiceRRPendingAckIterator_initialize(
    COMMENDSrWriterServiceRRPendingAckIterator *iterator, COMMENDSrWriterServiceWriterRW *writerRW);
/* Returns: the next reader's read-write area, or NULL after the last.
 * The reader returned may leave its list before the next call. */
COMMENDSrWriterServiceRemoteReaderRW *COMMENDSrWriterServiceRRPendingAckIterator_next(
    COMMENDSrWriterServiceRRPendingAckIterator *iterator);

/* Returns: the read-write area that embeds node (a pendingAckNode). */
COMMENDSrWriterServiceRemoteReaderRW *COMMENDSrWriterService_readerOfPendingAckNode(
    REDAInlineListNode *node);
/* Returns: 1 when the reader is linked in that list of its writer.
 * Inline: every write asks it of its readers. */
inline int COMMENDSrWriterService_isInUnicastPendingAckList(
    const COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW)
{
    return remoteReaderRW->pendingAckNode.inlineList == &writerRW->unicastPendingAckList;
}
inline int COMMENDSrWriterService_isInMulticastPendingAckList(
    const COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW)
{
    return remoteReaderRW->pendingAckNode.inlineList == &writerRW->multicastPendingAckList;
}
/* Appends a reader in no list to the tail of list (the writer's unicast
 * or multicast pending list). A listed reader is left where it is. */
void COMMENDSrWriterService_appendToPendingAckList(REDAInlineList *list,
                                                   COMMENDSrWriterServiceRemoteReaderRW *reader);

/* Counts an active reader with positive acknowledgments at or behind the
 * writer's first unacknowledged number (readersAtFirstUnacked or
 * readersBehindFirstUnacked). A reader without them never acknowledges its
 * way out of a count, so it is in none. */
void COMMENDSrWriterService_countAgainstFirstUnacked(
    COMMENDSrWriterServiceWriterRW *writer, const COMMENDSrWriterServiceRemoteReaderRW *reader);

/* Puts readers in the writer's unicast pending list. With remoteReaderRW
 * given, that reader alone: already in the unicast list, nothing changes;
 * otherwise a reader in no list is appended (one in the multicast list
 * stays there); when sn is given and the reader's ackedSn is above *sn,
 * ackedSn becomes the locator's highestSnAnnounced; an active reader with
 * positive acknowledgments is counted behind or at the writer's
 * firstUnackedSn. Without it, the same for every reader linked to
 * locatorRW (reached through remoteReaderCursor; a reader gone is
 * skipped), each of which also records needsHeartbeat,
 * pendingAckSecondFlag and, as pendingAckSn, the locator's
 * highestSnSent.
 * Returns: 1, or 0 when a reader's area cannot be modified. */
int COMMENDSrWriterService_addRRToUnicastPendingAckList(
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorRW *locatorRW,
    const REDASequenceNumber *sn, REDACursor *remoteReaderCursor,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int32_t needsHeartbeat,
    int32_t secondFlag);

/* ------------------------------------------------------------------------
 * Acknowledged and announced sequence numbers */

/* Records ackedSn as the reader's (clamped to lastAvailableSn + 1),
 * refreshes its send times from its locator records, takes it off the
 * unicast pending list once it acknowledged past what was sent to it
 * (unless regressed or its pendingAckMode is 0), and reports the highest
 * numbers announced to it: with perLocator the maxima over its locator
 * records (multicast ones, else unicast ones), otherwise the writer's
 * last numbers. ackedSn may point at the reader's own ackedSn.
 * Returns: 1, or 0 when a locator area cannot be modified (outputs not
 * written). */
int COMMENDSrWriterService_updateLowestUnackSn(
    REDASequenceNumber *highestSnOut, REDASequenceNumber *highestVirtualSnOut, int perLocator,
    COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const REDASequenceNumber *ackedSn);

/* Reports the highest numbers announced to the reader: without
 * perLocator the writer's last ones; with it the maxima of its locator
 * records (from {0, 0}). remoteReaderRO is not read.
 * Returns: 1, or 0 when a locator area cannot be modified. */
int COMMENDSrWriterService_getHighestSnAnnounced(
    REDASequenceNumber *highestSnOut, REDASequenceNumber *highestVirtualSnOut, int perLocator,
    const COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW);

/* Sets the announced and sent numbers of the reader's locator records to
 * the writer's last ones. remoteReaderRO is not read.
 * Returns: 1, or 0 when a locator area cannot be modified. */
int COMMENDSrWriterService_resetHighestSnAnnounced(
    const COMMENDSrWriterServiceWriterRW *writerRW, REDACursor *locatorCursor,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW);

/* Visits the locator records a reader's traffic goes through: its
 * multicast ones, or its unicast ones when it has none. Each is reached
 * through cursor and opened for modification while visit runs. A record
 * that cannot be reached is logged and skipped, or ends the walk with 0
 * when gotoFailureEnds is set; one that cannot be modified is logged and
 * ends it with 0, as does a visit returning 0. Failures log at error
 * level.
 * Returns: 1 when every record was visited or skipped. */
typedef int (*COMMENDSrWriterService_locatorVisitFunction)(COMMENDWriterServiceLocatorRW *locator,
                                                           void *param);
int COMMENDSrWriterService_visitReaderLocators(
    REDACursor *locatorCursor, const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    int gotoFailureEnds, const char *context, COMMENDSrWriterService_locatorVisitFunction visit,
    void *param);

/* ------------------------------------------------------------------------
 * Locator records and their readers */

/* Links a reader to a locator record: cached in remoteReaderWR while
 * fewer than four are (inline-QoS readers in front), counted when it has
 * a filter index, and listed in remoteReaderList with a node from the
 * service's weak-reference pool.
 * Returns: 1, or 0 (logged) when the locator is gone or cannot be
 * modified, or no node is left (the locator then as it was). */
int COMMENDSrWriterService_addRemoteReaderToLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *remoteReader,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const REDAWeakReference *locator,
    REDACursor *locatorCursor);

/* ------------------------------------------------------------------------
 * Per-locator serialization */

/* Returns: true when the locator's designatedEncapsulationIndex names
 * its designated encapsulation in the writer's list and sample needs no
 * buffer made there (not serialized on demand, or the buffer is made):
 * then getLocatorSerializedData has nothing to do. */
inline bool COMMENDSrWriterService_locatorSerializedDataReady(
    const MIGGeneratorSample *sample, const COMMENDWriterServiceLocatorRW *locatorRW,
    const COMMENDSrWriterServiceWriterRO *writerRO)
{
    const int index = locatorRW->designatedEncapsulationIndex;
    return index >= 0 && index < writerRO->encapsulationCount &&
           writerRO->encapsulations[index].encapsulationId == locatorRW->designatedEncapsulation &&
           ((sample->flags & 0x0C) == 0 || sample->serializedData == nullptr ||
            sample->serializedData[index].pointer != nullptr);
}

/* Makes sure sample has data serialized in the locator's designated
 * encapsulation: refreshes the locator's designatedEncapsulationIndex in
 * the writer's encapsulation list and, for a sample serialized on demand
 * (flags 0x4 or 0x8) without a buffer at that index, asks the sample
 * listener's onSerializeSample. An index that stays outside the writer's
 * list serializes nothing.
 * Returns: 1, or 0 (warning) when serialization fails. */
int COMMENDSrWriterService_getLocatorSerializedData(MIGGeneratorSample *sample,
                                                    COMMENDWriterServiceLocatorRW *locatorRW,
                                                    const COMMENDSrWriterServiceWriterRO *writerRO,
                                                    const COMMENDSrWriterServiceWriterRW *writerRW,
                                                    REDAWorker *worker);
/* Gives back, through onReturnSerializationBuffer, every buffer sample
 * holds for an encapsulation the writer serializes on demand, and clears
 * those entries (also when the listener fails, which is logged). */
void COMMENDSrWriterService_returnLocatorsSerializedData(
    MIGGeneratorSample *sample, const COMMENDSrWriterServiceWriterRO *writerRO,
    const COMMENDSrWriterServiceWriterRW *writerRW, REDAWorker *worker);

#endif

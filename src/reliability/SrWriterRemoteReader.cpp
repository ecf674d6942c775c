/* Remote readers of the reliable writer service.
 *
 * Design notes.
 * 1. A new reader's record is inserted as soon as its starting state is
 *    known, before it is attached to any writer-locator record, so that
 *    every later step works on the record itself and a failure can be
 *    undone from what the record holds: the attachments made so far are
 *    counted (Creation::attachedMulticast, attachedUnicast), the
 *    writer-reader-locator records are found by the reader's reference,
 *    and the destinations that were never attached go back to the sender
 *    directly. A failure before the insertion has only sender
 *    destinations, new groups and the writer's counts to give back.
 * 2. The unicast destinations of a reader with multicast destinations are
 *    sender destinations of no group and no writer-locator record (unless
 *    the writer is asynchronous); removal gives them back to the sender so
 *    that no destination outlives its readers.
 * 3. The acknowledgment-mode callback reports whether some active reader
 *    acknowledges positively and whether some does not; an undone
 *    assertion that had reported a change reports the restored state. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"
#include "rtps/MigLog.h"

#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
// Size of the per-reader destination arrays used here. The loops over a record's counts test
// against it as well as the count, so a count above MAX cannot carry an index past an array.
constexpr int MAX = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const GROUP_TABLE = COMMEND_SR_WRITER_TABLE_NAME_GROUP;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const WRL_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR;
const char *const ASSERT = "COMMENDSrWriterService_assertRemoteReader";
const char *const REMOVE = "COMMENDSrWriterService_removeRemoteReader";

// The cast holds only for a service object that really is a COMMENDSrWriterService; the public
// functions below receive it under the general type and convert it here.
COMMENDSrWriterService *serviceOf(COMMENDWriterService *service)
{
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}
void logError(const char *context, const JIXLogMessageRecord *message)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message);
}

bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b) { return JIXNtpTime_compare(a, b) == 0; }

/* The cursors of one operation: a frame of at most eight. */
using Cursors = REDACursorFrameOf<8>;

// Writes the GUID as four hexadecimal words for a log message. The longest text is four words of
// ten characters, three commas and the terminator, 44 bytes, so the callers' 64-byte buffers hold
// it whole.
void guidText(const MIGRtpsGuid &guid, char *text, size_t size)
{
    std::snprintf(text, size, "%#X,%#X,%#X,%#X", static_cast<unsigned>(guid.hostId),
                  static_cast<unsigned>(guid.appId), static_cast<unsigned>(guid.instanceId),
                  static_cast<unsigned>(guid.objectId));
}

// Builds the five words under which a reader's submessage listener is registered: the reader's
// GUID, then the writer's object id. Registration, the undoing of a failed assertion and removal
// all build the key here, because a listener can be taken out only under the same words it was put
// in with.
void listenerKey(uint32_t key[5], const MIGRtpsGuid &guid, uint32_t writerOid)
{
    key[0] = guid.hostId;
    key[1] = guid.appId;
    key[2] = guid.instanceId;
    key[3] = guid.objectId;
    key[4] = writerOid;
}

/* Posts an event of the service with storage {writer, epoch}. */
int postWriterEvent(COMMENDSrWriterService *s, const JIXNtpTime &time,
                    const COMMENDSrWriterServiceEventListener &listener,
                    const REDAWeakReference &writer, int32_t epoch)
{
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    // Cleared as a whole before the two fields are set, so that padding and unset fields hold zero
    // in what the generator receives.
    std::memset(&storage, 0, sizeof storage);
    storage.writerWR = writer;
    storage.epoch = epoch;
    // The generator takes a fixed-size storage block, so the structure is copied into the front of
    // a zeroed one. The structure must not grow beyond JIX_EVENT_STORAGE_SIZE, or the copy below
    // would run over the buffer.
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, &storage, sizeof storage);
    const JIXNtpTime noSnooze = {0, 0};
    JIXEventGenerator *g = s->facade->eventGenerator;
    return g->postEvent(g, &time, &noSnooze, &listener.listener, buffer,
                        COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH);
}

/* Reports the writer's acknowledgment mode. Returns: the listener's result. */
int reportAckMode(const COMMENDSrWriterServiceWriterRO *ro,
                  const COMMENDSrWriterServiceWriterRW *rw, REDAWorker *worker)
{
    const COMMENDWriterActivityListener *l = rw->activityListener;
    // A writer without a listener, or with one that leaves this callback out, counts as a
    // successful report, so the callers need no test of their own.
    if (l == nullptr || l->onRemoteReaderAckModeChanged == nullptr) return 1;
    // The first flag is true when the counts differ, which means that some active reader
    // acknowledges. With 3 active and 1 non-acking the listener gets true, true; with 2 and 2 it
    // gets false, true; with 0 and 0 it gets false, false. The counts must therefore be brought up
    // to date before this call.
    return l->onRemoteReaderAckModeChanged(l, &ro->writerHandle,
                                           rw->activeReaderCount != rw->nonAckingReaderCount,
                                           rw->nonAckingReaderCount != 0, worker);
}

// Either side can switch positive acknowledgments off. Assertion folds the writer's setting into
// the reader's own flag in describeReader, so the steps that follow it there test the reader's
// flag alone.
bool acksPositively(const COMMENDSrWriterServiceWriterRO *writerRO,
                    const COMMENDSrWriterServiceRemoteReaderRO *readerRO)
{
    return readerRO->positiveAcksDisabled == 0 && writerRO->disablePositiveAcks == 0;
}

/* The reader's statistics as a new reader starts them. */
void initialReaderStatistics(COMMENDMatchedSubscriptionStatistics *st,
                             const REDASequenceNumber &start)
{
    std::memset(st, 0, sizeof *st);
    st->first_available_sample_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
    st->last_available_sample_sequence_number = start;
    st->first_unacknowledged_sample_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
    st->first_available_sample_virtual_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
    st->last_available_sample_virtual_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
    st->first_unacknowledged_sample_virtual_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
    st->first_unelapsed_keep_duration_sample_sequence_number = COMMEND_SR_WRITER_SN_UNSET;
}

/* Removes every writer-reader-locator record of the writer whose reader
 * is reader. Returns: false (logged) on a failure. */
bool removeReaderPairs(uint32_t writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
                       const REDAWeakReference &reader, REDACursor *wrl, const char *context)
{
    // The scan starts at the lowest possible key of this writer and visits its records in key
    // order. With records (7,A), (7,B) and (8,A), removing reader A of writer 7 deletes the first,
    // passes over the second and stops at the third.
    COMMENDWriterServiceWriterReaderLocatorKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = writerOid;
    from.remoteReaderWR = REDA_WEAK_REFERENCE_LOWEST;
    from.locatorWR = REDA_WEAK_REFERENCE_LOWEST;
    for (int at = REDACursor_gotoKeyLargerOrEqual(wrl, nullptr, &from); at;
         at = REDACursor_gotoNextFnc(wrl)) {
        const auto *key = static_cast<const COMMENDWriterServiceWriterReaderLocatorKey *>(
            REDACursor_getKeyFnc(wrl));
        if (key->writerOid != writerOid) break;
        if (!COMMENDWriterService_sameReference(key->remoteReaderWR, reader)) continue;
        // The key is copied because the pointer leads into the record that the next call removes.
        const COMMENDWriterServiceWriterReaderLocatorKey copy = *key;
        if (!COMMENDSrWriterService_removeWriterReaderLocator(
                writerOid, writerRO, &copy.remoteReaderWR, &copy.locatorWR, wrl)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "removing writer reader locator entry");
            return false;
        }
    }
    return true;
}

/* Gives back the reader's destinations (design notes 1 and 2): those
 * attached to their writer-locator record (the first multicastAttached
 * multicast ones, the first unicastAttached unicast ones) are detached
 * through it, the others go back to the sender. The reader cursor is on
 * the reader. Returns: false (logged) when a detachment fails. */
bool releaseDestinations(COMMENDSrWriterService *s, uint32_t writerOid,
                         const COMMENDSrWriterServiceWriterRO *writerRO,
                         COMMENDSrWriterServiceWriterRW *writerRW,
                         const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                         COMMENDSrWriterServiceRemoteReaderRW *readerRW, int32_t multicastAttached,
                         int32_t unicastAttached, REDACursor *readerCursor,
                         REDACursor *locatorCursor, REDACursor *wrl, const char *context,
                         REDAWorker *worker)
{
    COMMENDFacade *facade = s->facade;
    bool ok = true;
    // Positions below multicastAttached were attached to a writer-locator record and must be
    // detached through it, which also needs the reader's pairs; the rest are known to the sender
    // alone. With three destinations and multicastAttached 1, position 0 is detached and positions
    // 1 and 2 go straight back to the sender.
    for (int32_t i = 0; i < readerRW->multicastCount && i < MAX; ++i) {
        if (i < multicastAttached) {
            if (!COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                    s, &readerRW->multicastDestinations[i], writerOid, writerRO, writerRW, readerRO,
                    readerRW, readerCursor, locatorCursor, worker, wrl)) {
                // A failed detachment is remembered but does not end the loop, so that the
                // remaining destinations are still given back.
                logError(context, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
                ok = false;
            }
        } else {
            facade->removeDestination(facade, writerRO->destinationGroup,
                                      &readerRW->multicastDestinations[i], worker);
        }
    }
    // Unicast destinations have writer-locator records only when the reader has no multicast
    // destination or the writer has a token bucket. This is the same test as attachLocators makes,
    // and the two must stay in step. It lets removal pass the full unicast count without knowing
    // which case applies.
    const bool attachedKind = readerRW->multicastCount == 0 || writerRO->tokenBucket != nullptr;
    // Kept across the unicast detachments, which receive the reader's modifiable area, and put
    // back after the loop, so that the record leaves this function with the index it had at this
    // point.
    const int32_t filterIndex = readerRW->filterIndex;
    for (int32_t i = 0; i < readerRW->unicastLocatorCount && i < MAX; ++i) {
        if (attachedKind && i < unicastAttached) {
            if (!COMMENDSrWriterService_removeRemoteReaderLocator(
                    s, &readerRW->unicastDestinations[i], writerOid, writerRO, writerRW, readerRO,
                    readerRW, readerCursor, locatorCursor, worker, wrl)) {
                logError(context, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
                ok = false;
            }
        } else {
            // The group must be the one the destination was added under in addNewDestinations: the
            // writer's destination group when the reader has no multicast destination, no group
            // otherwise.
            facade->removeDestination(
                facade, readerRW->multicastCount == 0 ? writerRO->destinationGroup : nullptr,
                &readerRW->unicastDestinations[i], worker);
        }
    }
    readerRW->filterIndex = filterIndex;
    return ok;
}

/* Goes to the reader {writerOid, guid} and opens its areas (logged under
 * context). Returns: true with *ro and *rw. */
bool openReader(REDACursor *cursor, uint32_t writerOid, const MIGRtpsGuid &guid,
                const char *context, const COMMENDSrWriterServiceRemoteReaderRO **ro,
                COMMENDSrWriterServiceRemoteReaderRW **rw)
{
    COMMENDSrWriterServiceRemoteReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.remoteReaderGuid = guid;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        char text[64];
        guidText(guid, text, sizeof text);
        logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return false;
    }
    *ro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(cursor));
    *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (*ro == nullptr || *rw == nullptr) {
        logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Assertion */

/* The state one assertion builds, for its steps and its undoing. */
struct Creation {
    Creation(COMMENDSrWriterService *service, REDAWorker *w)
            : s(service), worker(w), cursors(&COMMEND_SR_WRITER_FRAME_LOGGER, ASSERT, w)
    {
    }
    COMMENDSrWriterService *s = nullptr;
    REDAWorker *worker = nullptr;
    Cursors cursors; /* every start logs under ASSERT */
    REDACursor *readerCursor = nullptr;
    REDACursor *writerCursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursor *locatorCursor = nullptr;
    REDACursor *wrlCursor = nullptr;
    uint32_t writerOid = 0;
    // Set before wrw in openWriter. A non-null wrw therefore implies a usable wro, while wro alone
    // means that opening the writer stopped half way.
    const COMMENDSrWriterServiceWriterRO *wro = nullptr;
    COMMENDSrWriterServiceWriterRW *wrw = nullptr;
    MIGRtpsGuid guid = {0, 0, 0, 0};

    /* Candidates and their plugin lists (empty until gathered, so that an
     * early failure gives back nothing). */
    JIXNetioLocator multicastCandidates[MAX];
    JIXNetioLocator unicastCandidates[MAX];
    int32_t multicastCandidateCount = 0;
    int32_t unicastCandidateCount = 0;
    COMMENDSrWriterServicePluginList multicastPlugins[MAX] = {};
    COMMENDSrWriterServicePluginList unicastPlugins[MAX] = {};
    // Unreachable candidates are skipped, so destination positions and candidate numbers can drift
    // apart. If candidate 1 of 0, 1, 2 is unreachable, positions 0 and 1 map to candidates 0 and
    // 2.
    int32_t multicastPluginIndex[MAX]; /* candidate of each multicast position */
    int32_t unicastPluginIndex[MAX];

    /* The new reader before its insertion, and where it starts. */
    COMMENDSrWriterServiceRemoteReaderKey key;
    // The members readOnly and scratch have no contents until describeReader fills them; key has
    // none until findKnownReader does.
    COMMENDSrWriterServiceRemoteReaderRO readOnly;
    // Collects the counts, destinations and groups before there is a record; insertReader copies
    // it into the record, and from then on the record is the one to change.
    COMMENDSrWriterServiceRemoteReaderRW scratch;
    REDAExclusiveArea *writerArea = nullptr; /* the writer record's, shared by the reader's */
    REDASequenceNumber start = REDA_SEQUENCE_NUMBER_ZERO;
    REDASequenceNumber virtualStart = REDA_SEQUENCE_NUMBER_ZERO;
    REDASequenceNumber highest = REDA_SEQUENCE_NUMBER_ZERO;
    REDASequenceNumber highestVirtual = REDA_SEQUENCE_NUMBER_ZERO;
    bool attachUnicast = false; /* unicast destinations attached to writer-locator records */

    /* What was made so far. */
    bool groupCreated[MAX] = {};
    // These marks are what tells failCreation to lower the writer's counts again and to report the
    // acknowledgment mode a second time.
    bool countsRaised = false;
    bool nonAcking = false;
    bool modeReported = false;
    COMMENDSrWriterServiceRemoteReaderRW *rw = nullptr; /* the inserted record's area */
    const COMMENDSrWriterServiceRemoteReaderRO *ro = nullptr;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // Number of leading positions whose attachment succeeded. It is raised after each success, so
    // the position that failed is not included.
    int32_t attachedMulticast = 0;
    int32_t attachedUnicast = 0;
    bool listenerRegistered = false;
    // Value 0 means not listed. Values 1 and 2 also name the writer's counter that was raised for
    // this reader, which is the one to lower when the creation is undone.
    int listed = 0; /* 1 counted behind, 2 counted at firstUnackedSn, 3 listed uncounted */
};

// Gives the place where the reader's state currently lives: the scratch area before insertion, the
// record's own area after it. The undo steps go through this so that they read the up-to-date
// counts in both cases.
COMMENDSrWriterServiceRemoteReaderRW &readerOf(Creation &c)
{
    return c.rw != nullptr ? *c.rw : c.scratch;
}

void returnPlugins(Creation &c)
{
    // The lists are returned through the writer's read-only area, so without it there is nothing
    // to do. Nothing is lost by that, because lists are gathered only after the writer was opened.
    // The whole arrays are passed, unused entries being zeroed.
    if (c.wro == nullptr) return;
    COMMENDSrWriterService_returnCandidatePluginLists(c.wro, c.multicastPlugins, MAX);
    COMMENDSrWriterService_returnCandidatePluginLists(c.wro, c.unicastPlugins, MAX);
}

/* Removes the group records this assertion created. */
void removeNewGroups(Creation &c)
{
    COMMENDSrWriterServiceRemoteReaderRW &r = readerOf(c);
    // A group that existed before this assertion is passed over, since it was not made for this
    // reader. A reference that no longer leads to a record is passed over too.
    for (int32_t i = 0; i < r.groupCount && i < MAX; ++i) {
        if (!c.groupCreated[i] ||
            !REDACursor_gotoWeakReference(c.groupCursor, nullptr, &r.groups[i])) {
            continue;
        }
        auto *group = static_cast<COMMENDSrWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(c.groupCursor, nullptr));
        if (group != nullptr) {
            // The request buffer comes from the writer's pool and must go back before the record
            // is removed, as the record holds the pointer to it. The pointer is cleared so that
            // the buffer cannot be returned a second time.
            if (group->requestReaders != nullptr) {
                REDAFastBufferPool_returnBuffer(c.wro->requestReadersPool, group->requestReaders);
                group->requestReaders = nullptr;
            }
            // The read-write area is closed before the record is removed below.
            REDACursor_finishReadWriteArea(c.groupCursor);
        }
        if (!REDACursor_removeRecord(c.groupCursor, nullptr, nullptr)) {
            logError(ASSERT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, GROUP_TABLE);
        }
    }
}

/* Undoes a failed creation (design note 1) and returns 0. */
int failCreation(Creation &c)
{
    // A null wrw means that openWriter did not complete, so nothing was made and the scratch area
    // is still unset. With wrw set, describeReader has run before any call of this function, so
    // the counts read below are valid even if no destination was added.
    if (c.wrw != nullptr) {
        COMMENDSrWriterServiceRemoteReaderRW &r = readerOf(c);
        if (c.rw != nullptr) {
            // A node that names a list is on it. It has to come off before the record goes,
            // because the node is part of the record and the list would be left pointing into
            // removed storage.
            if (r.pendingAckNode.inlineList != nullptr) {
                REDAInlineList_removeNodeEA(
                    const_cast<REDAInlineList *>(r.pendingAckNode.inlineList), &r.pendingAckNode);
            }
            // Takes back exactly the counter that listPendingAck raised. The value 3 means listed
            // without being counted, so no counter is touched.
            if (c.listed == 1) --c.wrw->readersBehindFirstUnacked;
            if (c.listed == 2) --c.wrw->readersAtFirstUnacked;
            if (c.listenerRegistered) {
                uint32_t key[5];
                listenerKey(key, c.guid, c.writerOid);
                MIGInterpreter_removeListener(c.s->facade->interpreter, key, c.worker);
            }
        }
        // The creation may have failed because this cursor did not start, so one more attempt is
        // made. If it fails again, nothing can have been attached, since attachLocators needs the
        // cursor before its first attachment, and the other branch below is right for that case.
        if (c.rw != nullptr && c.locatorCursor == nullptr) {
            c.locatorCursor = c.cursors.start(c.s->writerLocatorCursors[2], LOCATOR_TABLE, true);
        }
        if (c.rw != nullptr && c.locatorCursor != nullptr) {
            if (c.wrlCursor == nullptr) {
                c.wrlCursor = c.cursors.start(c.s->writerReaderLocatorCursor, WRL_TABLE, true);
            }
            /* The reader cursor stays on the record since its insertion;
             * its pairs go after its destinations, which read them. */
            releaseDestinations(c.s, c.writerOid, c.wro, c.wrw, c.ro, c.rw, c.attachedMulticast,
                                c.attachedUnicast, c.readerCursor, c.locatorCursor, c.wrlCursor,
                                ASSERT, c.worker);
            if (c.wrlCursor != nullptr) {
                removeReaderPairs(c.writerOid, c.wro, c.readerWR, c.wrlCursor, ASSERT);
            }
        } else {
            /* Nothing attached yet: every destination goes back as added. */
            COMMENDFacade *f = c.s->facade;
            for (int32_t i = 0; i < r.multicastCount && i < MAX; ++i) {
                f->removeDestination(f, c.wro->destinationGroup, &r.multicastDestinations[i],
                                     c.worker);
            }
            for (int32_t i = 0; i < r.unicastLocatorCount && i < MAX; ++i) {
                f->removeDestination(f, r.multicastCount == 0 ? c.wro->destinationGroup : nullptr,
                                     &r.unicastDestinations[i], c.worker);
            }
        }
        // Groups go after the destinations, and only when their cursor was started; without it no
        // group can have been asserted.
        if (c.groupCursor != nullptr) removeNewGroups(c);
        // The counts are lowered before the report, so that the listener hears the state that
        // holds without this reader. The report is made even when the first one returned a
        // failure, because modeReported is set before that call.
        if (c.countsRaised) {
            --c.wrw->activeReaderCount;
            if (c.nonAcking) --c.wrw->nonAckingReaderCount;
            if (c.modeReported) reportAckMode(c.wro, c.wrw, c.worker);
        }
        if (c.rw != nullptr) {
            REDACursor_finishReadWriteArea(c.readerCursor);
            // The cursor is placed on the record again by reference, because the release steps
            // above were handed this cursor and may have moved it.
            REDACursor_gotoWeakReference(c.readerCursor, nullptr, &c.readerWR);
            if (!REDACursor_removeRecord(c.readerCursor, nullptr, nullptr)) {
                logError(ASSERT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
            }
        }
    }
    // Runs for every failure that comes here, including one before any list was gathered; the
    // lists are zeroed at that time and there is nothing in them to return.
    returnPlugins(c);
    c.cursors.finish();
    return 0;
}

/* The readers a writer-locator record lists count in its
 * filteredReaderCount while they have a content-filter index; a known
 * reader asserted with an index where it had none (or the other way)
 * moves its share of the count of each record listing it, so that its
 * detachment, which goes by the index it has then, undoes what stands.
 * Returns: false (logged) when a record cannot be modified. */
bool recountFilteredReader(REDACursor *locatorCursor, const REDAWeakReference &reader,
                           const COMMENDSrWriterServiceRemoteReaderRW *rw, int32_t index)
{
    // Gives +1 when the reader gains an index, -1 when it loses one and 0 otherwise. Going from no
    // index to 3 gives +1, from 3 to 5 gives 0, and from 5 to none gives -1. The old value is read
    // from the record, so this must run before the new index is stored there.
    const int change = (index != COMMEND_SR_WRITER_NO_FILTER_INDEX ? 1 : 0) -
                       (rw->filterIndex != COMMEND_SR_WRITER_NO_FILTER_INDEX ? 1 : 0);
    if (change == 0) return true;
    const struct {
        const REDAWeakReference *records;
        int32_t count;
    } kinds[] = {{rw->multicastLocators, rw->multicastCount},
                 {rw->unicastLocators, rw->unicastLocatorCount}};
    for (const auto &kind : kinds) {
        for (int32_t i = 0; i < kind.count && i < MAX; ++i) {
            // A reference that leads to no record has no count to correct and is skipped; it is
            // not a failure.
            if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &kind.records[i])) continue;
            auto *l = static_cast<COMMENDWriterServiceLocatorRW *>(
                REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
            if (l == nullptr) {
                logError(ASSERT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, LOCATOR_TABLE);
                return false;
            }
            /* Cached or not, a listed reader is counted (its detachment
             * goes by the index it has then). */
            if (COMMENDSrWriterService_locatorListsReader(l, reader)) {
                l->filteredReaderCount = static_cast<int16_t>(l->filteredReaderCount + change);
            }
            REDACursor_finishReadWriteArea(locatorCursor);
        }
    }
    return true;
}

/* A known reader that has multicast destinations now is kept in the
 * writer's multicast pending list, as a new one is (step 20): neither the
 * write path nor the acknowledgments put a reader with multicast
 * destinations back on a list, so one left on none (or leaving the unicast
 * list once it acknowledged all) would get no periodic heartbeat and no
 * say in the first unacknowledged number again. A reader moved from the
 * unicast list keeps its count; one taken from no list is counted as a new
 * one is. */
void keepMulticastReaderListed(COMMENDSrWriterServiceWriterRW *w,
                               COMMENDSrWriterServiceRemoteReaderRW *rw)
{
    if (rw->multicastCount == 0 || COMMENDSrWriterService_isInMulticastPendingAckList(w, rw)) {
        return;
    }
    const bool wasListed = rw->pendingAckNode.inlineList != nullptr;
    if (wasListed) {
        REDAInlineList_removeNodeEA(const_cast<REDAInlineList *>(rw->pendingAckNode.inlineList),
                                    &rw->pendingAckNode);
    }
    // The same mode as listPendingAck gives a new reader with multicast destinations. Setting it
    // before the append means the entry is complete when it joins the list.
    rw->pendingAckMode = 0;
    COMMENDSrWriterService_appendToPendingAckList(&w->multicastPendingAckList, rw);
    // A reader that was on a list keeps the count it had; counting it again would leave the
    // writer's counters too high when the reader is removed.
    if (!wasListed) COMMENDSrWriterService_countAgainstFirstUnacked(w, rw);
}

/* Step 7: refreshes a known reader and its destinations. */
int updateKnownReader(Creation &c, const COMMENDSrWriterServiceRemoteReaderProperty *p,
                      REDAWeakReference *remoteReaderOut, int32_t *existedOut)
{
    const auto *ro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(c.readerCursor));
    if (ro == nullptr) {
        logError(ASSERT, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, READER_TABLE);
        returnPlugins(c);
        c.cursors.finish();
        return 0;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(c.readerCursor, nullptr));
    if (rw == nullptr) {
        logError(ASSERT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        returnPlugins(c);
        c.cursors.finish();
        return 0;
    }
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    bool ok = REDACursor_getWeakReference(c.readerCursor, nullptr, &readerWR) != 0;
    if (!ok) logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "get recordWR failed");
    if (ok) {
        c.locatorCursor = c.cursors.start(c.s->writerLocatorCursors[2], LOCATOR_TABLE, true);
        // Started only if the locator cursor did, so the single test of wrlCursor below covers
        // both.
        c.wrlCursor = c.locatorCursor == nullptr
                          ? nullptr
                          : c.cursors.start(c.s->writerReaderLocatorCursor, WRL_TABLE, true);
        // The recount compares the record's present filter index with the new one, so it has to
        // come before the assignment of rw->filterIndex a few lines on.
        ok = c.wrlCursor != nullptr &&
             recountFilteredReader(c.locatorCursor, readerWR, rw, p->filterIndex);
        rw->callerValue = p->callerValue;
        std::memcpy(rw->filterSignature, p->filterSignature, sizeof rw->filterSignature);
        rw->filterIndex = p->filterIndex;
        /* The reader announced itself again, perhaps as a restarted
         * incarnation of the same GUID whose counts start over: its next
         * ACKNACK and NACK_FRAG are taken whatever their counts, as a new
         * reader's are. */
        rw->acceptNextAckNack = 1;
        rw->acceptNextNackFrag = 1;
    }
    if (ok) {
        // Taken before the multicast update, which receives the reader's area and may change its
        // group count; the unicast update is given the count from before.
        const int32_t groupsBefore = rw->groupCount;
        // Both updates are handed the same list and counter, so the unicast one sees what the
        // multicast one left there. The short-circuit keeps the unicast update from running after
        // a failed multicast one.
        JIXNetioLocator resulting[MAX];
        int32_t count = 0;
        ok = COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
                 c.s, resulting, &count, c.multicastCandidates, c.multicastCandidateCount,
                 c.writerOid, c.wro, c.wrw, &c.guid, ro, rw, c.multicastPlugins, c.readerCursor,
                 c.groupCursor, c.locatorCursor, c.wrlCursor, c.worker) &&
             COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
                 c.s, resulting, &count, c.unicastCandidates, c.unicastCandidateCount, c.writerOid,
                 c.wro, c.wrw, &c.guid, ro, rw, c.unicastPlugins, c.readerCursor, c.locatorCursor,
                 c.wrlCursor, c.worker, groupsBefore, c.worker);
        if (!ok) logError(ASSERT, &COMMEND_LOG_UPDATE_LOCATORS_FAILURE);
    }
    // The test of ok comes first because the locator cursor may be null when an earlier step
    // failed.
    if (ok && !COMMENDSrWriterService_resetHighestSnAnnounced(c.wrw, c.locatorCursor, ro, rw)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "resetHighestSnAnnounced");
        ok = false;
    }
    // Comes after the locator updates, since it goes by the multicast count that they leave in the
    // record. It also runs when one of them failed, because the record stays in use with whatever
    // destinations it has.
    keepMulticastReaderListed(c.wrw, rw);
    REDACursor_finishReadWriteArea(c.readerCursor);
    returnPlugins(c);
    c.cursors.finish();
    // The record, plugins and cursors are closed for both outcomes before the result is decided.
    if (!ok) return 0;
    if (remoteReaderOut != nullptr) *remoteReaderOut = readerWR;
    if (existedOut != nullptr) *existedOut = 1;
    return 1;
}

/* Steps 8 and 9: the new reader's sender destinations and groups. */
int addNewDestinations(Creation &c)
{
    // Relies on describeReader having zeroed the scratch area: the counts start at 0 and serve as
    // the next free position.
    COMMENDSrWriterServiceRemoteReaderRW &r = c.scratch;
    COMMENDSrWriterServiceReachReport report = {0, 0};
    REDAWeakReference *perWorker = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(c.worker, c.s->destinationArrays[0]));
    // The multicast candidates must be handled first, because the unicast loop picks its sender
    // group by how many multicast destinations were really added.
    for (int32_t i = 0; i < c.multicastCandidateCount; ++i) {
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        const int added = COMMENDSrWriterService_addCandidateDestination(
            c.s, &destination, c.wro->destinationGroup, &c.multicastCandidates[i],
            &c.multicastPlugins[i], 1, c.wro, c.wrw, &c.guid, &report, ASSERT, c.worker);
        if (added == COMMEND_SR_WRITER_DESTINATION_FAILED) return 0;
        if (added == COMMEND_SR_WRITER_DESTINATION_UNREACHABLE) continue;
        const int32_t k = r.multicastCount;
        r.multicastDestinations[k] = destination;
        c.multicastPluginIndex[k] = i;
        // The count is raised as soon as the destination is stored and before the group is
        // asserted. If the group then fails, failCreation still gives this destination back, while
        // groupCount does not yet include the failed group.
        r.multicastCount = k + 1;
        COMMENDWriterGroupKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = c.writerOid;
        key.reserved = -1;
        key.destinationWR = destination;
        key.kind = 0;
        int32_t existed = 0;
        if (!COMMENDSrWriterService_assertGroup(c.s, &r.groups[k], &existed, &key, c.wro, c.wrw,
                                                c.groupCursor, c.wro->recordArea, c.worker)) {
            logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "asserting GROUP");
            return 0;
        }
        // Recorded per position, so that an undo removes the groups made here and leaves those
        // that already existed.
        c.groupCreated[k] = existed == 0;
        r.groupCount = k + 1;
    }
    for (int32_t i = 0; i < c.unicastCandidateCount; ++i) {
        // Further candidates are ignored once the service's limit is reached; that is not an
        // error. Unreachable candidates do not use up the limit, because they do not raise the
        // count.
        if (r.unicastLocatorCount >= c.s->maxDestinations) break;
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        // The group depends on the destinations added, not on the candidates offered. A reader
        // whose one multicast candidate proved unreachable has a multicast count of 0, so its
        // unicast destinations join the writer's destination group like those of a plain unicast
        // reader.
        const int added = COMMENDSrWriterService_addCandidateDestination(
            c.s, &destination, r.multicastCount == 0 ? c.wro->destinationGroup : nullptr,
            &c.unicastCandidates[i], &c.unicastPlugins[i], 0, c.wro, c.wrw, &c.guid, &report,
            ASSERT, c.worker);
        if (added == COMMEND_SR_WRITER_DESTINATION_FAILED) return 0;
        if (added == COMMEND_SR_WRITER_DESTINATION_UNREACHABLE) continue;
        const int32_t k = r.unicastLocatorCount;
        r.unicastDestinations[k] = destination;
        // The worker's own destination array is kept equal to the scratch list, position by
        // position.
        if (perWorker != nullptr) perWorker[k] = destination;
        c.unicastPluginIndex[k] = i;
        r.unicastLocatorCount = k + 1;
    }
    return 1;
}

/* Step 10: where the new reader starts. */
int chooseStart(Creation &c, const COMMENDSrWriterServiceRemoteReaderProperty *p,
                const COMMENDSrWriterServiceRemoteReaderRO &ro, const JIXNtpTime &now,
                REDASequenceNumber *start, REDASequenceNumber *virtualStart)
{
    COMMENDSrWriterServiceRemoteReaderRW &r = c.scratch;
    COMMENDSrWriterServiceWriterRW *w = c.wrw;
    r.callerValue = p->callerValue;
    // These are the values of a reader with nothing to catch up on; the late-joiner branches below
    // change them where there are older samples to deliver.
    r.targetSn = COMMEND_SR_WRITER_SN_UNSET;
    r.catchingUp = 0;
    r.caughtUp = 1;
    // A reader that is not a late joiner starts at the writer's first unacknowledged sample. With
    // samples 1 to 9 available and 5 the first unacknowledged, it starts at 5 and samples 1 to 4
    // are not offered to it.
    if (p->lateJoinerMode != 1) {
        r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_LATE_JOINER;
        *start = w->firstUnackedSn;
        *virtualStart = w->firstUnackedVirtualSn;
        return 1;
    }
    const COMMENDWriterSampleListener *l = w->sampleListener;
    // The listener is given the addresses of the writer's first available numbers so that it can
    // bring them up to date before the start is taken from them. The statistics are then set to
    // the same values.
    if (l->onQueueUpdate != nullptr) {
        l->onQueueUpdate(l, &w->firstAvailableSn, &w->firstAvailableVirtualSn, &c.wro->writerHandle,
                         c.worker);
        COMMENDWriterProtocolStatistics *st =
            w->statisticsRef != nullptr ? w->statisticsRef : &w->statistics;
        st->first_available_sample_sequence_number = w->firstAvailableSn;
        st->first_available_sample_virtual_sequence_number = w->firstAvailableVirtualSn;
    }
    *start = w->firstAvailableSn;
    *virtualStart = w->firstAvailableVirtualSn;
    // The first unacknowledged number lies below the oldest sample that is still available, so it
    // has to be worked out again; the flag asks for that scan.
    if (REDASequenceNumber_isBefore(w->firstUnackedSn, w->firstAvailableSn))
        w->pendingAckScanNeeded = 1;
    r.flags |= COMMEND_SR_WRITER_READER_FLAG_LATE_JOINER;
    // An acknowledging reader has to catch up only if it starts before the first unacknowledged
    // sample. With 1 first available, 5 first unacknowledged and 9 last available, it starts at 1
    // and has 9 as its target. If the first available is 5 as well, it counts as caught up from
    // the beginning.
    if (ro.positiveAcksDisabled == 0) {
        if (REDASequenceNumber_isBefore(*start, w->firstUnackedSn)) {
            r.targetSn = w->lastAvailableSn;
            r.caughtUp = 0;
            r.catchingUp = 1;
        }
    } else if (!REDASequenceNumber_isEqual(w->lastAvailableSn, REDA_SEQUENCE_NUMBER_ZERO)) {
        // This reader sends no positive acknowledgments that could show it has caught up, so it
        // gets a deadline instead: now plus the current keep duration, held at the largest time if
        // the sum would overflow. A writer whose last available number is zero skips this.
        r.keepDeadline = JIXNtpTime_addSaturating(now, w->currentKeepDuration);
        r.catchingUp = 1;
    }
    // One late-joiner heartbeat event serves the writer, whatever the number of readers catching
    // up. The flag is set after the post has succeeded, so a failed post leaves the next late
    // joiner free to try again.
    if (r.catchingUp && !w->lateJoinerHeartbeatEventPosted) {
        if (!postWriterEvent(c.s, JIXNtpTime_addSaturating(now, w->lateJoinerHeartbeatPeriod),
                             c.s->sendLateJoinerHeartbeatListener, w->selfWR,
                             w->heartbeatEventEpoch)) {
            logError(ASSERT, &JIX_LOG_ADD_FAILURE_s, "event late joiner heartbeat");
            return 0;
        }
        w->lateJoinerHeartbeatEventPosted = 1;
    }
    return 1;
}

/* Step 21: the preemptive HEARTBEAT to the reader's unicast destinations,
 * or to its multicast ones when it has none (the reader is named in it). */
int sendPreemptiveHeartbeat(Creation &c, const REDASequenceNumber &start,
                            const REDASequenceNumber &virtualStart,
                            const REDASequenceNumber &highest,
                            const REDASequenceNumber &highestVirtual)
{
    COMMENDSrWriterServiceWriterRW *w = c.wrw;
    COMMENDSrWriterServiceRemoteReaderRW *r = c.rw;
    int count = 0;
    const REDAWeakReference *own =
        COMMENDSrWriterService_readerDestinations(r, c.s->maxDestinations, &count, nullptr);
    // A reader without destinations is not a failure: the assertion goes on and no heartbeat count
    // is used up.
    if (count == 0) return 1; /* nowhere to send it */
    REDAWeakReference *perWorker = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(c.worker, c.s->destinationArrays[0]));
    MIGGenerator *g = c.s->facade->generator;
    // The destinations are copied into the worker's own array, and that copy is what the generator
    // receives, not the array inside the reader's record.
    if (perWorker != nullptr) {
        for (int i = 0; i < count; ++i) perWorker[i] = own[i];
    }
    if (perWorker == nullptr ||
        !MIGGenerator_beginMessage(g, -1, nullptr, perWorker, count, w->transportPriority,
                                   &w->securityInfo, c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    // Raised before the submessage is built, so that this HEARTBEAT carries a new count. In RTPS a
    // reader may ignore a HEARTBEAT whose count is not higher than the last one it took from the
    // writer.
    COMMENDWriterService_raiseCount(&w->heartbeatCount);
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        JIXLog_debug("%s: writer oid 0x%x sends preemptive HB for sn (%#010d,%08u)-(%#010d,%08u)\n",
                     ASSERT, static_cast<unsigned>(c.writerOid), static_cast<int>(start.high),
                     static_cast<unsigned>(start.low), static_cast<int>(highest.high),
                     static_cast<unsigned>(highest.low));
#pragma GCC diagnostic pop
    }
    // Announces the range from the reader's start to the highest number announced to it. If
    // highest is one below start, as with start 6 and highest 5, the range is empty, which RTPS
    // allows and which tells the reader that nothing is available yet.
    if (!MIGGenerator_addHeartbeat(g, 2, &c.guid, c.writerOid, &start, &highest, &virtualStart,
                                   &highestVirtual, w->heartbeatCount,
                                   COMMENDSrWriterService_heartbeatKind(w), c.worker)) {
        logError(ASSERT, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        // The message was begun, so it is finished here too; otherwise the generator would be left
        // with an open message for this worker.
        MIGGenerator_finishMessage(g, c.worker);
        return 0;
    }
    if (!MIGGenerator_finishMessage(g, c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    // The statistics are raised after the message has been finished, so an attempt that failed on
    // the way is not counted as sent.
    COMMENDSrWriterService_countOnWriter(
        w->statisticsRef != nullptr ? w->statisticsRef : &w->statistics,
        COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    COMMENDSrWriterService_countOnReader(r->statisticsRef, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                         COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        c.s, c.ro, r, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, COMMEND_SR_WRITER_HEARTBEAT_OCTETS,
        c.locatorCursor, c.worker);
    return 1;
}

/* Step 3: the reader and writer cursors, and the writer's areas. */
bool openWriter(Creation &c, const REDAWeakReference *writer)
{
    c.readerCursor = c.cursors.start(c.s->remoteReaderCursors[3], READER_TABLE, true);
    if (c.readerCursor == nullptr) return false;
    c.writerCursor = c.cursors.start(c.s->writerCursors[2], WRITER_TABLE);
    if (c.writerCursor == nullptr) return false;
    if (!REDACursor_gotoWeakReference(c.writerCursor, nullptr, writer)) {
        logError(ASSERT, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    // The writer's object id is the record's key. It becomes the first part of the keys of the
    // reader, group, locator and pair records.
    c.writerOid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(c.writerCursor));
    c.wro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(c.writerCursor));
    // Kept for insertReader, which puts the new reader's record under the writer record's
    // exclusive area, so that one area covers both.
    c.writerArea = REDACursor_getRecordEAFnc(c.writerCursor);
    // Opened last, so that a non-null wrw stands for a fully opened writer; failCreation relies on
    // this order.
    c.wrw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(c.writerCursor, nullptr));
    if (c.wrw == nullptr) {
        logError(ASSERT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return false;
    }
    return true;
}

/* Step 5: the new reader's read-only area and its empty read-write area. */
void describeReader(Creation &c, const COMMENDSrWriterServiceRemoteReaderProperty *p,
                    const COMMENDRemoteReaderInfo *readerInfo, const REDAWeakReference *writer,
                    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments)
{
    COMMENDSrWriterServiceRemoteReaderRO &ro = c.readOnly;
    std::memset(&ro, 0, sizeof ro);
    ro.readerInfo = *readerInfo;
    ro.writerWR = *writer;
    ro.expectsInlineQos = p->expectsInlineQos;
    // Combines both settings once, so that the counting and listing steps need only this field. If
    // the writer has disabled positive acknowledgments, each of its readers is recorded as
    // non-acking whatever its own property says.
    ro.positiveAcksDisabled =
        (p->positiveAcksDisabled != 0 || c.wro->disablePositiveAcks != 0) ? 1 : 0;
    ro.zeroBasedFragmentNumbers = p->zeroBasedFragmentNumbers;
    // Without a reported GUID the field keeps the zeros of the memset above.
    if (reportedReaderGuid != nullptr) ro.reportedReaderGuid = *reportedReaderGuid;
    ro.reportAcknowledgments = reportAcknowledgments;
    ro.callerFlag = p->callerFlag;
    ro.mustBeProtected = p->mustBeProtected;
    std::memset(c.multicastPlugins, 0, sizeof c.multicastPlugins);
    std::memset(c.unicastPlugins, 0, sizeof c.unicastPlugins);
    // The zeroed counts, flags and list node are the starting point the later steps build on. The
    // encapsulations are set after this, as the memset would wipe them.
    std::memset(&c.scratch, 0, sizeof c.scratch);
    for (int i = 0; i < MAX; ++i) {
        c.scratch.unicastDesignatedEncapsulation[i] = COMMEND_SR_WRITER_NO_ENCAPSULATION;
        c.scratch.multicastDesignatedEncapsulation[i] = COMMEND_SR_WRITER_NO_ENCAPSULATION;
    }
}

/* Step 6: the group cursor and the reader's candidate locators. */
bool gatherCandidates(Creation &c, const COMMENDSrWriterServiceRemoteReaderProperty *p)
{
    // Started for both new and known readers, since both paths assert or update groups.
    c.groupCursor = c.cursors.start(c.s->groupCursor, GROUP_TABLE, true);
    if (c.groupCursor == nullptr) return false;
    // A failure may leave some plugin lists filled. They are held in the Creation, so failCreation
    // returns them.
    if (!COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
            c.s, c.multicastCandidates, &c.multicastCandidateCount, c.unicastCandidates,
            &c.unicastCandidateCount, c.multicastPlugins, c.unicastPlugins, c.wro, c.wrw, p,
            c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "getting candidate remote reader locators");
        return false;
    }
    return true;
}

/* Step 7: whether the reader is known; the reader cursor is on it if so. */
bool findKnownReader(Creation &c)
{
    // The key is cleared before its fields are set, so no padding byte is left undefined. The same
    // key serves insertReader later, which makes this lookup a required step before the insertion.
    std::memset(&c.key, 0, sizeof c.key);
    c.key.writerOid = c.writerOid;
    c.key.remoteReaderGuid = c.guid;
    return REDACursor_gotoKeyEqual(c.readerCursor, nullptr, &c.key) != 0;
}

/* Steps 11 and 12: the new reader's starting state and the writer's reader
 * counts, reporting a changed acknowledgment mode. */
bool countNewReader(Creation &c, const COMMENDSrWriterServiceRemoteReaderProperty *p)
{
    COMMENDSrWriterServiceRemoteReaderRW &r = c.scratch;
    // The reader is treated as having acknowledged up to its starting point, and its request
    // bitmap begins there. Removal later compares ackedSn with the writer's first unacknowledged
    // number to find the counter to lower, as listPendingAck does with start.
    r.ackedSn = c.start;
    r.nackBitmap.base = c.start;
    r.nackBitmap.numBits = 256;
    r.lateJoinerMode = p->lateJoinerMode;
    r.flags |= COMMEND_SR_WRITER_READER_FLAG_IN_USE | COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
    r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
    r.acceptNextAckNack = 1;
    r.acceptNextNackFrag = 1;
    std::memcpy(r.filterSignature, p->filterSignature, sizeof r.filterSignature);
    r.filterIndex = p->filterIndex;
    r.needsHeartbeat = 1;
    // The counts from before are needed because the mode changes only with the first reader of a
    // kind. An acking reader joining 2 active, 2 non-acking is the first that acknowledges, so
    // that is reported; joining 3 active, 1 non-acking it changes nothing. A non-acking reader is
    // reported if there was none before it.
    const int32_t activeBefore = c.wrw->activeReaderCount;
    const int32_t nonAckingBefore = c.wrw->nonAckingReaderCount;
    ++c.wrw->activeReaderCount;
    c.countsRaised = true;
    bool modeChanged = false;
    if (c.readOnly.positiveAcksDisabled) {
        c.nonAcking = true;
        modeChanged = nonAckingBefore == 0;
        ++c.wrw->nonAckingReaderCount;
    } else {
        modeChanged = activeBefore == nonAckingBefore;
    }
    if (!modeChanged) return true;
    // Set before the call, so that an undo reports the restored state even when the listener
    // itself returned the failure.
    c.modeReported = true;
    if (!reportAckMode(c.wro, c.wrw, c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "onRemoteReaderAckModeChanged");
        return false;
    }
    return true;
}

/* Step 15 (design note 1: before the attachments of 13): inserts the
 * reader's record and opens its areas; the reader cursor stays on it. */
bool insertReader(Creation &c)
{
    int existed = 0;
    c.rw =
        static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c.readerCursor, nullptr, &existed, nullptr, &c.key, &c.readOnly, c.writerArea));
    // The lookup in step 7 found no such reader, so a record that exists now was not made by this
    // call. Clearing c.rw keeps failCreation from removing it, and the destinations are then given
    // back from the scratch area.
    if (c.rw == nullptr || existed) {
        logError(ASSERT, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
        if (c.rw != nullptr) REDACursor_finishReadWriteArea(c.readerCursor);
        c.rw = nullptr;
        return false;
    }
    /* The reference is taken apart from the insertion, so that a failure
     * to issue one takes out the record just made, not yet filled in. */
    if (!REDACursor_getWeakReference(c.readerCursor, nullptr, &c.readerWR)) {
        logError(ASSERT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, READER_TABLE);
        REDACursor_finishReadWriteArea(c.readerCursor);
        if (!REDACursor_removeRecord(c.readerCursor, nullptr, nullptr)) {
            logError(ASSERT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
        }
        // With the record already removed, the null pointer makes the undo work from the scratch
        // area, which still holds all destinations and groups.
        c.rw = nullptr;
        return false;
    }
    *c.rw = c.scratch;
    c.ro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(c.readerCursor));
    COMMENDSrWriterServiceRemoteReaderRW *rw = c.rw;
    rw->statisticsRef = &rw->statistics;
    initialReaderStatistics(&rw->statistics, c.start);
    // An empty node marks the reader as being on no list; the undo and the removal both test its
    // list pointer.
    std::memset(&rw->pendingAckNode, 0, sizeof rw->pendingAckNode);
    rw->pendingAckMode = 1;
    // These pointers lead from the list entry back to the record's key and areas, and are valid as
    // long as the record is. Removal clears them before it takes the record out.
    rw->pendingAckKey = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(c.readerCursor));
    rw->pendingAckReadOnlyArea = c.ro;
    rw->pendingAckReadWriteArea = rw;
    return true;
}

/* Steps 13, 14 and 16: the reader's destinations attached to their
 * writer-locator records, the largest messages they take, and the reader
 * added to its unicast locators. */
bool attachLocators(Creation &c)
{
    COMMENDSrWriterServiceRemoteReaderRW *rw = c.rw;
    c.locatorCursor = c.cursors.start(c.s->writerLocatorCursors[2], LOCATOR_TABLE, true);
    if (c.locatorCursor == nullptr) return false;
    // Counts each success as it happens. If position 1 of 3 fails, attachedMulticast is 1, so the
    // undo detaches position 0 through its record and returns positions 1 and 2 to the sender.
    for (int32_t k = 0; k < rw->multicastCount; ++k) {
        if (!COMMENDSrWriterService_assertMulticastLocator(
                c.s, &rw->multicastLocators[k], c.writerOid, c.wro, c.wrw, c.ro, rw,
                &rw->multicastDestinations[k], c.locatorCursor, c.worker)) {
            logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "asserting multicast locator");
            return false;
        }
        c.attachedMulticast = k + 1;
    }
    // A token bucket is what marks a writer as asynchronous here. Such a writer has its unicast
    // destinations attached even when the reader also has multicast ones.
    const bool asynchronous = c.wro->tokenBucket != nullptr;
    c.attachUnicast = rw->multicastCount == 0 || asynchronous;
    if (c.attachUnicast) {
        for (int32_t k = 0; k < rw->unicastLocatorCount; ++k) {
            if (!COMMENDSrWriterService_assertUnicastLocator(
                    c.s, &rw->unicastLocators[k], c.writerOid, c.wro, c.wrw, c.ro, rw,
                    &rw->unicastDestinations[k], c.locatorCursor, c.worker)) {
                logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "asserting unicast locator");
                return false;
            }
            c.attachedUnicast = k + 1;
        }
    }
    // Takes the gather result of both queries, which is not used further; the message sizes are
    // what goes into the record.
    int32_t gather = 0;
    if (!JIXNetioSender_queryLeastCommonCapability(
            c.s->facade->sender, &rw->multicastMaxMessageSize, &gather, nullptr,
            rw->multicastDestinations, rw->multicastCount, c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "determine multicast max message size");
        return false;
    }
    if (!JIXNetioSender_queryLeastCommonCapability(c.s->facade->sender, &rw->unicastMaxMessageSize,
                                                   &gather, nullptr, rw->unicastDestinations,
                                                   rw->unicastLocatorCount, c.worker)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "determine unicast max message size");
        return false;
    }
    // Destinations that were not attached have no writer-locator record that could list the
    // reader. Their sizes were still queried above, since the sender knows them.
    if (!c.attachUnicast) return true;
    for (int32_t k = 0; k < rw->unicastLocatorCount; ++k) {
        if (!COMMENDSrWriterService_addRemoteReaderToLocator(
                c.s, &c.readerWR, c.ro, rw, &rw->unicastLocators[k], c.locatorCursor)) {
            logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "adding remote reader to locator");
            return false;
        }
    }
    return true;
}

/* Step 17: the writer-reader-locator records of the reader's multicast
 * locators and the encapsulation each destination is sent. */
bool designateEncapsulations(Creation &c)
{
    COMMENDSrWriterServiceRemoteReaderRW *rw = c.rw;
    c.wrlCursor = c.cursors.start(c.s->writerReaderLocatorCursor, WRL_TABLE, true);
    if (c.wrlCursor == nullptr) return false;
    for (int32_t k = 0; k < rw->multicastCount; ++k) {
        // The plugin list and locator belong to the candidate, not to the position, so they are
        // reached through the index kept when the destination was added.
        const int32_t i = c.multicastPluginIndex[k];
        // The pair record is asserted before the encapsulation is calculated, since the
        // calculation is given the cursor on these records.
        if (!COMMENDSrWriterService_assertReaderWriterMulticastLocator(
                c.writerOid, c.wro, &c.multicastPlugins[i], &c.multicastCandidates[i], &c.readerWR,
                &rw->multicastLocators[k], c.wrlCursor, c.worker)) {
            logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "asserting remote reader multicast locator");
            return false;
        }
        if (!COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
                &rw->multicastDesignatedEncapsulation[k],
                &rw->multicastDesignatedEncapsulationIndex[k], c.writerOid, c.wro, c.wrw, &c.guid,
                &rw->multicastLocators[k], &c.multicastCandidates[i], &c.multicastPlugins[i],
                c.readerCursor, c.locatorCursor, c.wrlCursor, c.worker)) {
            logError(ASSERT, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
            return false;
        }
    }
    for (int32_t k = 0; k < rw->unicastLocatorCount; ++k) {
        const int32_t i = c.unicastPluginIndex[k];
        JIXNetioLocator &l = c.unicastCandidates[i];
        // Without a writer-locator record there is nothing shared to agree on, so the locator's
        // own first encapsulation is taken, or 1 if it lists none. A list of 3, 1 gives 3.
        if (!c.attachUnicast) {
            rw->unicastDesignatedEncapsulation[k] =
                l.encapsulationCount == 0 ? 1 : l.encapsulations[0];
            continue;
        }
        if (!COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
                &rw->unicastDesignatedEncapsulation[k], &rw->unicastDesignatedEncapsulationIndex[k],
                c.writerOid, c.wro, c.wrw, &c.guid, &rw->unicastLocators[k], &l,
                &c.unicastPlugins[i], c.readerCursor, c.locatorCursor, c.wrlCursor, c.worker,
                c.worker)) {
            logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "Calculating designated encapsulation");
            return false;
        }
    }
    return true;
}

/* Step 18: the interpreter's listener for the reader's submessages. */
bool registerListener(Creation &c)
{
    uint32_t listener[5];
    listenerKey(listener, c.guid, c.writerOid);
    // The listener's peer data begins with the reader's weak reference, and the rest of the block
    // is zero. It can therefore be filled in only after insertReader has obtained the reference.
    uint8_t peer[64];
    std::memset(peer, 0, sizeof peer);
    std::memcpy(peer, &c.readerWR, sizeof c.readerWR);
    if (!MIGInterpreter_assertListener(c.s->facade->interpreter, listener, &c.s->submessageListener,
                                       peer, c.worker)) {
        char text[64];
        guidText(c.guid, text, sizeof text);
        logError(ASSERT, &MIG_LOG_ADD_FAILURE_s, text);
        return false;
    }
    // Set after success only, so the undo does not try to remove a listener that was not
    // registered.
    c.listenerRegistered = true;
    return true;
}

/* Step 19: the highest sequence numbers announced to the reader. */
bool readAnnounced(Creation &c)
{
    // The reset has to come before the query, which reads the state the reset leaves. Both need
    // the locator cursor that attachLocators started.
    if (!COMMENDSrWriterService_resetHighestSnAnnounced(c.wrw, c.locatorCursor, c.ro, c.rw)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "resetHighestSnAnnounced");
        return false;
    }
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&c.highest, &c.highestVirtual,
                                                      c.wro->pushOnWrite, c.wrw, c.locatorCursor,
                                                      c.ro, c.rw)) {
        logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "getHighestSnAnnounced");
        return false;
    }
    return true;
}

/* Step 20: the reader on its pending-acknowledgment list and in the
 * writer's counts of readers at or behind the first unacknowledged sample. */
void listPendingAck(Creation &c)
{
    COMMENDSrWriterServiceRemoteReaderRW *rw = c.rw;
    const bool acking = c.readOnly.positiveAcksDisabled == 0;
    bool listed = true;
    // A reader with multicast destinations is listed whether or not anything is outstanding for
    // it, and the multicast list is the one it joins.
    if (rw->multicastCount > 0) {
        rw->pendingAckMode = 0;
        COMMENDSrWriterService_appendToPendingAckList(&c.wrw->multicastPendingAckList, rw);
    } else {
        // Nothing from the reader's start onwards has been announced to it, so an acknowledging
        // reader of a writer that pushes on write has nothing to acknowledge yet and stays off the
        // list. With start 6 and highest 5 it is left out; with start 3 and highest 5 it is
        // listed.
        if (REDASequenceNumber_isBefore(c.highest, c.start) && acking && c.wro->pushOnWrite) {
            listed = false;
        } else {
            COMMENDSrWriterService_appendToPendingAckList(&c.wrw->unicastPendingAckList, rw);
        }
        // The mode stays at the 1 set by insertReader only for an acknowledging reader of a writer
        // that pushes on write; the other unicast readers get 0.
        if (!(acking && c.wro->pushOnWrite)) rw->pendingAckMode = 0;
    }
    c.listed = listed ? 3 : 0;
    // Readers that do not acknowledge stay out of the two counters, as they could never move on
    // from the number they were counted at. Unlisted readers are not counted either.
    if (!listed || !acking) return;
    // With 5 as the first unacknowledged number, a start of 1 counts as behind and a start of 5 as
    // at it; a start of 7 is in neither counter and leaves c.listed at 3.
    const int cmp = REDASequenceNumber_compare(&c.start, &c.wrw->firstUnackedSn);
    if (cmp < 0) {
        ++c.wrw->readersBehindFirstUnacked;
        c.listed = 1;
    } else if (cmp == 0) {
        ++c.wrw->readersAtFirstUnacked;
        c.listed = 2;
    }
}

}  // namespace

// Adds a remote reader to the writer or refreshes a known one. Returns 1 on success, with the
// reader's reference in *remoteReaderOut and 0 (new) or 1 (known) in *existedOut; either output
// may be null. On 0 the outputs are untouched, and what was built for a new reader has been handed
// to failCreation.
int COMMENDSrWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *remoteReaderOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *, const MIGRtpsGuid *remoteReaderGuid,
    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments,
    const COMMENDRemoteReaderInfo *readerInfo, const void *remoteReaderProperty, REDAWorker *worker)
{
    const auto *p =
        static_cast<const COMMENDSrWriterServiceRemoteReaderProperty *>(remoteReaderProperty);
    /* 1. */
    if (service == nullptr || writer == nullptr || remoteReaderGuid == nullptr ||
        readerInfo == nullptr || p == nullptr || worker == nullptr ||
        (p->unicastLocatorList != nullptr && REDAInlineList_getSize(p->unicastLocatorList) > MAX) ||
        (p->multicastLocatorList != nullptr &&
         REDAInlineList_getSize(p->multicastLocatorList) > 1)) {
        // The unicast list may hold at most MAX locators and the multicast list at most one. A
        // null list is accepted and means there are none.
        logError(ASSERT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Creation c(serviceOf(service), worker);
    c.guid = *remoteReaderGuid;
    /* 2. */
    if (reportedReaderGuid == nullptr && reportAcknowledgments == 1) {
        // If acknowledgments are to be reported but no GUID is named for them, they are reported
        // under the reader's own.
        reportedReaderGuid = remoteReaderGuid;
    }
    /* 3. */
    if (REDAWorker_assertObject(worker, c.s->destinationArrays[0]) == nullptr) {
        // Asked for before a cursor is started, so there is nothing to finish on this path. The
        // later steps ask for the same array of this worker.
        logError(ASSERT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    if (!openWriter(c, writer)) return failCreation(c);
    /* 4. */
    if (c.wrw->sampleListener == nullptr || c.wrw->activityListener == nullptr) {
        // Nothing has been made at this point and describeReader has not yet filled the scratch
        // area, so the cursors are finished directly and failCreation is not used. The result is 0
        // without a log entry.
        c.cursors.finish(); /* the writer is being destroyed */
        return 0;
    }
    describeReader(c, p, readerInfo, writer, reportedReaderGuid, reportAcknowledgments);
    if (!gatherCandidates(c, p)) return failCreation(c);
    // The lookup comes after the candidates are gathered, because a known reader needs them too
    // for its destination update.
    if (findKnownReader(c)) return updateKnownReader(c, p, remoteReaderOut, existedOut);
    /* 8, 9. */
    if (!addNewDestinations(c)) return failCreation(c);
    /* 10. */
    JIXNtpTime now = {0, 0};
    c.s->facade->clock->getTime(c.s->facade->clock, &now);
    // Saved before the steps that work on the writer's area, so that a change they make to the
    // period can be seen in step 22.
    const JIXNtpTime heartbeatPeriodBefore = c.wrw->currentHeartbeatPeriod;
    if (!chooseStart(c, p, c.readOnly, now, &c.start, &c.virtualStart)) return failCreation(c);
    // The order matters: the record must exist before the attachments that refer to it, the
    // locators before the encapsulations, and the locator cursor before the announced numbers are
    // read. The short-circuit stops at the first failure, and the marks in c show how far it got.
    if (!countNewReader(c, p) || !insertReader(c) || !attachLocators(c) ||
        !designateEncapsulations(c) || !registerListener(c) || !readAnnounced(c)) {
        return failCreation(c);
    }
    // Cannot fail, and runs once the highest announced number is known, since that decides whether
    // a unicast reader is listed.
    listPendingAck(c);
    /* 21. */
    if (!c.wro->disablePreemptiveHeartbeat &&
        !sendPreemptiveHeartbeat(c, c.start, c.virtualStart, c.highest, c.highestVirtual)) {
        return failCreation(c);
    }
    /* 22. */
    if (!sameTime(c.wrw->currentHeartbeatPeriod, heartbeatPeriodBefore)) {
        // The heartbeat period changed while this reader was added, so a heartbeat event is posted
        // for time zero, which is already due, instead of leaving the new period to the next
        // scheduled one.
        if (!postWriterEvent(c.s, JIXNtpTime{0, 0}, c.s->sendHeartbeatListener, *writer,
                             c.wrw->heartbeatEventEpoch)) {
            logError(ASSERT, &JIX_LOG_ADD_FAILURE_s, "event");
            return failCreation(c);
        }
    }
    REDACursor_finishReadWriteArea(c.readerCursor);
    returnPlugins(c);
    c.cursors.finish();
    if (remoteReaderOut != nullptr) *remoteReaderOut = c.readerWR;
    if (existedOut != nullptr) *existedOut = 0;
    return 1;
}

// Takes the reader off its pending list, gives back its destinations, lowers the writer's counts,
// removes the pair records, the reader's record and its listener, and at the end posts events and
// reports the acknowledgment mode. Returns 0 with a log entry if the reader is not known to the
// writer. The order keeps the record in place until the last step that reads it.
int COMMENDSrWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *remoteReaderGuid,
                                              REDAWorker *worker)
{
    /* 1. */
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        logError(REMOVE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDSrWriterService *s = serviceOf(service);
    Cursors cursors(&COMMEND_SR_WRITER_FRAME_LOGGER, REMOVE, worker);
    REDACursor *writerCursor = cursors.start(s->writerCursors[2], WRITER_TABLE);
    if (writerCursor == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerOid)) {
        logError(REMOVE, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        cursors.finish();
        return 0;
    }
    const auto *wro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(writerCursor));
    REDACursor *readerCursor = cursors.start(s->remoteReaderCursors[3], READER_TABLE, true);
    REDACursor *locatorCursor =
        readerCursor == nullptr ? nullptr
                                : cursors.start(s->writerLocatorCursors[2], LOCATOR_TABLE, true);
    if (locatorCursor == nullptr) {
        cursors.finish();
        return 0;
    }
    auto *wrw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writerCursor, nullptr));
    if (wrw == nullptr) {
        logError(REMOVE, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        cursors.finish();
        return 0;
    }
    const COMMENDSrWriterServiceRemoteReaderRO *ro = nullptr;
    COMMENDSrWriterServiceRemoteReaderRW *rw = nullptr;
    if (!openReader(readerCursor, writerOid, *remoteReaderGuid, REMOVE, &ro, &rw)) {
        cursors.finish();
        return 0;
    }
    /* 2. */
    const bool wasListed = rw->pendingAckNode.inlineList != nullptr;
    if (wasListed) {
        REDAInlineList_removeNodeEA(const_cast<REDAInlineList *>(rw->pendingAckNode.inlineList),
                                    &rw->pendingAckNode);
    }
    std::memset(&rw->pendingAckNode, 0, sizeof rw->pendingAckNode);
    rw->pendingAckMode = 1;
    /* 3 (design note 2); the detachments read the reader's pairs, removed
     * in 6. */
    REDACursor *wrl = cursors.start(s->writerReaderLocatorCursor, WRL_TABLE, true);
    if (wrl == nullptr) {
        cursors.finish();
        return 0;
    }
    // The full counts are passed, since an asserted reader has all its destinations in place;
    // releaseDestinations itself decides whether the unicast ones were attached to records.
    if (!releaseDestinations(s, writerOid, wro, wrw, ro, rw, rw->multicastCount,
                             rw->unicastLocatorCount, readerCursor, locatorCursor, wrl, REMOVE,
                             worker)) {
        cursors.finish();
        return 0;
    }
    rw->pendingAckKey = nullptr;
    rw->pendingAckReadOnlyArea = nullptr;
    rw->pendingAckReadWriteArea = nullptr;
    /* 4. */
    const JIXNtpTime heartbeatPeriod = wrw->currentHeartbeatPeriod;
    const bool acking = acksPositively(wro, ro);
    const bool active = (rw->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) != 0;
    // Active and inactive readers are counted separately, and an inactive one has no share in the
    // counters of readers at or behind the first unacknowledged number.
    if (!active) {
        --wrw->inactiveReaderCount;
    } else {
        if (wasListed && acking) {
            // Mirrors listPendingAck with the number the reader has acknowledged by now. With 5 as
            // the first unacknowledged number, an ackedSn of 3 lowers the count of readers behind,
            // 5 lowers the count of readers at it, and 8 lowers neither.
            const int cmp = REDASequenceNumber_compare(&rw->ackedSn, &wrw->firstUnackedSn);
            if (cmp < 0) {
                --wrw->readersBehindFirstUnacked;
            } else if (cmp == 0) {
                --wrw->readersAtFirstUnacked;
            }
            // This reader may have been the one holding the first unacknowledged number back, so
            // the number has to be worked out again without it.
            wrw->pendingAckScanNeeded = 1;
        }
        --wrw->activeReaderCount;
        rw->flags &= ~COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
    }
    rw->flags &= ~COMMEND_SR_WRITER_READER_FLAG_IN_USE;
    /* A reader that is gone holds nothing back: the status stops naming
     * it (the next write or walk names a reader again). */
    COMMENDWriterProtocolStatistics *writerStatus = COMMENDSrWriterService_writerStatisticsOf(wrw);
    uint32_t *named = writerStatus->first_unacknowledged_sample_subscription_handle;
    if (std::memcmp(named, remoteReaderGuid, sizeof *remoteReaderGuid) == 0) {
        std::memset(named, 0, sizeof *remoteReaderGuid);
    }
    /* 5. */
    bool modeChanged = false;
    // Evaluated after the active count was lowered. Removing an acking reader from 3 active, 2
    // non-acking leaves 2 and 2, so no reader acknowledges any more and the mode has changed.
    // Removing the non-acking one from 3 active, 1 non-acking leaves none of that kind, which is a
    // change as well.
    if (ro->positiveAcksDisabled == 0) {
        modeChanged = wrw->activeReaderCount == wrw->nonAckingReaderCount;
    } else {
        --wrw->nonAckingReaderCount;
        modeChanged = wrw->nonAckingReaderCount == 0;
    }
    /* 6. */
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // Has to be read while the record still exists; the pair records are found by this reference.
    if (!REDACursor_getWeakReference(readerCursor, nullptr, &readerWR)) {
        logError(REMOVE, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, WRL_TABLE);
        cursors.finish();
        return 0;
    }
    if (!removeReaderPairs(writerOid, wro, readerWR, wrl, REMOVE)) {
        cursors.finish();
        return 0;
    }
    // Copied because ro points into the record that is removed next, and the event in step 8 needs
    // the writer's reference.
    const REDAWeakReference writerWR = ro->writerWR;
    /* 7. */
    REDACursor_finishReadWriteArea(readerCursor);
    if (!REDACursor_removeRecord(readerCursor, nullptr, nullptr)) {
        logError(REMOVE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
        cursors.finish();
        return 0;
    }
    uint32_t listener[5];
    listenerKey(listener, *remoteReaderGuid, writerOid);
    if (!MIGInterpreter_removeListener(s->facade->interpreter, listener, worker)) {
        char text[64];
        guidText(*remoteReaderGuid, text, sizeof text);
        logError(REMOVE, &JIX_LOG_DELETE_s, text);
        cursors.finish();
        return 0;
    }
    /* 8. */
    if ((wrw->readersBehindFirstUnacked == 0 && wrw->readersAtFirstUnacked == 0) ||
        !sameTime(wrw->currentHeartbeatPeriod, heartbeatPeriod)) {
        if (!postWriterEvent(s, JIXNtpTime{0, 0}, s->sendHeartbeatListener, writerWR,
                             wrw->heartbeatEventEpoch)) {
            logError(REMOVE, &JIX_LOG_ADD_FAILURE_s, "event");
            cursors.finish();
            return 0;
        }
        wrw->currentHeartbeatPeriod = heartbeatPeriod;
        wrw->pendingAckScanNeeded = 1;
        // Keeps the late-joiner period from being longer than the regular one: with periods of 3 s
        // and 1 s it becomes 1 s, while a shorter late-joiner period is left as it is.
        if (JIXNtpTime_compare(wrw->lateJoinerHeartbeatPeriod, heartbeatPeriod) > 0) {
            wrw->lateJoinerHeartbeatPeriod = heartbeatPeriod;
        }
    }
    /* 9. */
    if (modeChanged && !reportAckMode(wro, wrw, worker)) {
        logError(REMOVE, &JIX_LOG_ANY_FAILURE_s, "onRemoteReaderAckModeChanged");
        cursors.finish();
        return 0;
    }
    cursors.finish();
    return 1;
}

// Drops the reader's content-filter index and frees it on each writer-locator record its unicast
// destinations are attached to. The reader stays asserted with its destinations. The service and
// the GUID must not be null. Returns 0 if the reader is unknown or a record cannot be handled.
int COMMENDSrWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *remoteReaderGuid,
                                                        REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_invalidateRemoteFilterPolicy";
    COMMENDSrWriterService *s = serviceOf(service);
    Cursors cursors(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *readerCursor = cursors.start(s->remoteReaderCursors[0], READER_TABLE, true);
    REDACursor *locatorCursor =
        readerCursor == nullptr ? nullptr
                                : cursors.start(s->writerLocatorCursors[0], LOCATOR_TABLE, true);
    if (locatorCursor == nullptr) {
        cursors.finish();
        return 0;
    }
    const COMMENDSrWriterServiceRemoteReaderRO *ro = nullptr;
    COMMENDSrWriterServiceRemoteReaderRW *rw = nullptr;
    if (!openReader(readerCursor, writerOid, *remoteReaderGuid, context, &ro, &rw)) {
        cursors.finish();
        return 0;
    }
    /* A synchronous writer does not attach the unicast destinations of a
     * reader with multicast destinations to their records (design note
     * 2), so such a reader is in no record's list: only its index goes. */
    bool attached = rw->multicastCount == 0;
    if (!attached) {
        REDACursor *writerCursor = cursors.start(s->writerCursors[2], WRITER_TABLE);
        if (writerCursor == nullptr) return 0;
        if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerOid)) {
            logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
            cursors.finish();
            return 0;
        }
        const auto *wro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writerCursor));
        attached = wro != nullptr && wro->tokenBucket != nullptr;
    }
    for (int32_t i = 0; attached && i < rw->unicastLocatorCount && i < MAX; ++i) {
        COMMENDWriterServiceLocatorKey locatorKey;
        // The locator record is found by writer, sender destination and kind, so the key is
        // rebuilt for each destination from the reader's own list.
        std::memset(&locatorKey, 0, sizeof locatorKey);
        locatorKey.writerOid = writerOid;
        locatorKey.destinationWR = rw->unicastDestinations[i];
        locatorKey.multicastKind = 0;
        if (!COMMENDSrWriterService_freeFilterIndex(&locatorKey, ro, rw, readerCursor,
                                                    locatorCursor)) {
            cursors.finish();
            return 0;
        }
    }
    // Cleared after the loop, because freeFilterIndex is handed the reader's area and the index
    // must still stand in it for each record. If one record fails, the function returns before
    // this line and the index stays.
    rw->filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    cursors.finish();
    return 1;
}

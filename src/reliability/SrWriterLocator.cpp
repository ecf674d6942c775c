/* Writer locators of the reliable writer service.
 *
 * A writer-locator record is keyed {writer object id, destination,
 * multicast kind}; the sign of its refcount tells the kind to its users.
 * The record's area is entered once per operation through the caller's
 * writer-locator cursor and left before the status listener is called. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"
#include "reliability/Orderings.h"

#include "netio/Sender.h"

#include "event/JobDispatcher.h"

#include "datastruct/fastBuffer.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const WRL_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR;

void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}

// A slot counts as used only when both parts are set. freeFilterIndex clears a slot to a null
// manager and index -1, so a cleared slot fails both tests.
bool isValid(const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; }

// Builds the key under which a destination is recorded for this writer. The kind is part of it, so
// the same destination can have two records, one with kind 0 for unicast and one with kind 1 for
// multicast. The structure is zeroed first so that its padding octets are defined too. The
// destination is dereferenced and must not be null.
COMMENDWriterServiceLocatorKey locatorKey(uint32_t writerOid, const REDAWeakReference *destination,
                                          int32_t multicastKind)
{
    COMMENDWriterServiceLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.destinationWR = *destination;
    key.multicastKind = multicastKind;
    return key;
}

// Attachment and detachment both ask this to decide whether virtualHeartbeatReaderCount moves. The
// reader's callerValue must therefore give the same answer both times, or the count no longer
// returns to zero with the last reader.
bool takesVirtualHeartbeats(const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    return reader->callerValue != 0;
}

/* Gives every node of the record's reader list back to the pool. */
void emptyReaderList(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW *rw)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->remoteReaderList);
    while (n != nullptr) {
        // The next node is read before this one goes back to the pool, because a returned buffer
        // may be reused and its links are then no longer valid.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        REDAInlineList_removeNodeEA(&rw->remoteReaderList, n);
        REDAFastBufferPool_returnBuffer(service->weakReferencePool, n);
        n = next;
    }
}

/* Gives the reader's nodes of the record's reader list back to the pool,
 * so that no detached reader stays listed there. */
void unlinkReader(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW *rw,
                  REDACursor *readerCursor)
{
    // The reader is identified by the record readerCursor stands on, so the caller must leave that
    // cursor on the reader being detached. When no reference can be looked up, the list is left as
    // it is.
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_lookupWeakReference(readerCursor, nullptr, &reader)) return;
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->remoteReaderList);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        // The walk does not stop at a match, so a reader listed more than once loses all its
        // nodes. Only the list changes here; the counts of the record are the business of
        // freeFilterIndex and of the detaching functions.
        if (COMMENDWriterService_sameReference(
                reinterpret_cast<COMMENDWriterServiceLocatorReaderNode *>(n)->reader, reader)) {
            REDAInlineList_removeNodeEA(&rw->remoteReaderList, n);
            REDAFastBufferPool_returnBuffer(service->weakReferencePool, n);
        }
        n = next;
    }
}

/* Whether the reader (the record readerCursor is on) was counted for the
 * designated encapsulation of the writer-locator record locatorCursor is
 * on: only a reader whose writer-reader-locator record there takes it
 * was. Without wrl every reader counts. */
bool countedForDesignated(uint32_t writerOid, REDACursor *readerCursor, REDACursor *locatorCursor,
                          REDACursor *wrl)
{
    // The pair is looked up by the references of the two records the cursors stand on. A pair that
    // is already removed gives false and leaves the designated count alone, so a detachment must
    // come before removeWriterReaderLocator takes the pair out.
    if (wrl == nullptr) return true;
    COMMENDWriterServiceWriterReaderLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    if (!REDACursor_lookupWeakReference(readerCursor, nullptr, &key.remoteReaderWR) ||
        !REDACursor_lookupWeakReference(locatorCursor, nullptr, &key.locatorWR) ||
        !REDACursor_gotoKeyEqual(wrl, nullptr, &key)) {
        return false;
    }
    // The pair is copied out instead of opened, so no area of the wrl table needs closing on any
    // of the return paths.
    COMMENDSrWriterServiceWriterReaderLocatorRW pair;
    if (!REDACursor_copyReadWriteArea(wrl, nullptr, &pair, static_cast<int>(sizeof pair), 0, 0)) {
        return false;
    }
    return pair.useDesignatedEncapsulation != 0;
}

/* The count step of a detachment that leaves readers. */
void lowerDesignatedCount(COMMENDWriterServiceLocatorRW *rw)
{
    // With no encapsulation designated there is no count to lower.
    if (rw->designatedEncapsulation == COMMEND_SR_WRITER_NO_ENCAPSULATION) return;
    // With two readers counted, the first detachment leaves 1 and the designation stands; the
    // second reaches 0 and clears it, so that no encapsulation stays designated without a reader
    // counted for it. The test also catches a value below zero and puts it back to 0.
    if (--rw->designatedEncapsulationCount <= 0) {
        rw->designatedEncapsulationCount = 0;
        rw->designatedEncapsulation = COMMEND_SR_WRITER_NO_ENCAPSULATION;
    }
}

void reportPair(const COMMENDSrWriterServiceWriterRO *writerRO,
                const COMMENDSrWriterServiceWriterRW *writerRW, uint32_t writerOid,
                const JIXNetioLocator *locator, bool created, REDAWorker *worker)
{
    // The listener and each of its two callbacks are optional. Callers close the writer-locator
    // area first and pass their own copy of the locator, because after a deletion the record is no
    // longer there to read from.
    const COMMENDWriterStatusListener *l = writerRW->statusListener;
    if (l == nullptr) return;
    if (created) {
        if (l->onNewWriterLocatorPair != nullptr) {
            l->onNewWriterLocatorPair(l, &writerRO->writerHandle, writerOid, locator, worker);
        }
    } else if (l->onDeletedWriterLocatorPair != nullptr) {
        l->onDeletedWriterLocatorPair(l, &writerRO->writerHandle, writerOid, locator, worker);
    }
}

/* Takes out the record a failed assertion has just inserted (its area
 * open, nothing counted for it yet), so no empty record stays behind.
 * Returns: 0, the assertion's result. */
int abandonNewRecord(REDACursor *cursor, const char *context)
{
    // The area has to be closed before the record under the cursor can be removed. A failed
    // removal is only logged, since the assertion has failed either way.
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, LOCATOR_TABLE);
    }
    return 0;
}

/* Both assertions: multicast false for unicast. */
int assertLocator(COMMENDSrWriterService *service, REDAWeakReference *locatorWROut,
                  uint32_t writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
                  COMMENDSrWriterServiceWriterRW *writerRW,
                  const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                  const COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                  const REDAWeakReference *destination, REDACursor *cursor, bool multicast,
                  const char *context, REDAWorker *worker)
{
    // The work goes in three steps: find or insert the record, fill it in when it is new, then
    // count the reader on it. The writer's own counts and the reader counts change only after the
    // last step that can fail, so a failed assertion leaves them untouched.
    const COMMENDWriterServiceLocatorKey key =
        locatorKey(writerOid, destination, multicast ? 1 : 0);
    int existed = 0;
    // Finds or inserts the record and opens its area in one call; existed tells which, and the
    // rest of the function branches on it. From here on every exit has to close the area, directly
    // or through abandonNewRecord.
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, &key, nullptr, writerRO->recordArea));
    if (rw == nullptr) {
        logError(context, &JIX_LOG_ASSERT_FAILURE_s, LOCATOR_TABLE);
        return 0;
    }
    /* The reference is taken apart from the insertion, so that a failure
     * to issue one takes out a record just made, not yet filled in. */
    if (!REDACursor_getWeakReference(cursor, nullptr, locatorWROut)) {
        logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, LOCATOR_TABLE);
        // A record that was there before serves other readers, so it is only closed and stays in
        // the table; just a record made by this call is taken out.
        if (!existed) return abandonNewRecord(cursor, context);
        REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    rw->statistics = &rw->statisticsBlock;
    std::memset(&rw->statisticsBlock, 0, sizeof rw->statisticsBlock);
    const bool virtualReader = takesVirtualHeartbeats(readerRW);
    JIXNetioLocator locator;
    std::memset(&locator, 0, sizeof locator);
    if (!existed) {
        // A new destination starts as if everything up to the writer's last available sample had
        // been announced and sent to it. With lastAvailableSn 40, the first number above both
        // marks is 41.
        rw->highestSnAnnounced = writerRW->lastAvailableSn;
        rw->highestSnSent = writerRW->lastAvailableSn;
        rw->highestVirtualSnAnnounced = writerRW->lastAvailableVirtualSn;
        for (REDAWeakReference &r : rw->remoteReaderWR) r = REDA_WEAK_REFERENCE_INVALID;
        rw->remoteReaderCount = 0;
        rw->filteredReaderCount = 0;
        rw->inlineQosReaderCount = 0;
        rw->refcount = 0;
        rw->virtualHeartbeatReaderCount = 0;
        REDAInlineList_init(&rw->remoteReaderList);
        rw->agent = nullptr;
        // For unicast, usagecount counts the readers that have no multicast destination, while
        // refcount counts all readers of the record. A reader that has multicast destinations
        // therefore creates its unicast record with usagecount 0, and the record is not yet part
        // of the writer's unicastLocatorCount.
        rw->usagecount = (multicast || readerRW->multicastCount == 0) ? 1 : 0;
        int32_t gatherMax = 0;
        // The message size limit is asked for this one destination and kept in the record. The
        // gather limit is received only because the call delivers it, and is not stored.
        if (!JIXNetioSender_queryLeastCommonCapability(service->facade->sender,
                                                       &rw->destinationMessageSizeMax, &gatherMax,
                                                       nullptr, destination, 1, worker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "determine max message size");
            return abandonNewRecord(cursor, context);
        }
        rw->lastHeartbeatTime = JIXNtpTime{0, 0};
        rw->lastVirtualHeartbeatTime = JIXNtpTime{0, 0};
        /* Not heartbeated in any run yet: the next run's count differs. */
        rw->heartbeatEpochStamp = writerRW->heartbeatCount;
        rw->designatedEncapsulation = COMMEND_SR_WRITER_NO_ENCAPSULATION;
        rw->designatedEncapsulationCount = 0;
        rw->designatedEncapsulationIndex = 0;
        // Only a new pair is reported to the listener, so the locator is read only for a new
        // record. For an existing one it stays zeroed and unused.
        if (!JIXNetioSender_getLocatorFromWR(service->facade->sender, &locator, destination,
                                             worker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s,
                     multicast ? "getLocatorFromWR 3" : "getLocatorFromWR 4");
            return abandonNewRecord(cursor, context);
        }
        if (writerRO->tokenBucket != nullptr) {
            /* The destination's send agent, for as long as the record lives. */
            alignas(8) unsigned char agentKey[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
            COMMENDSrWriterService_makeAgentKey(agentKey, service, locatorWROut);
            const uint64_t priority = 0;
            // This is the last step that can fail. Since nothing after it abandons the record,
            // abandonNewRecord never has an agent to remove. The agent key is built from the
            // record's own reference, which is why locatorWROut had to be obtained earlier.
            rw->agent = JIXEventJobDispatcher_assertAgent(
                service->facade->jobDispatcher, writerRO->tokenBucket,
                writerRO->asyncPublisherThread, service->agentFunction, agentKey, &priority,
                worker);
            if (rw->agent == nullptr) {
                logError(context, &JIX_LOG_ANY_FAILURE_s, "assert job agent");
                return abandonNewRecord(cursor, context);
            }
        }
        /* Counted in the writer once the record is complete. */
        if (multicast) {
            ++writerRW->multicastLocatorCount;
        } else if (rw->usagecount > 0) {
            ++writerRW->unicastLocatorCount;
        }
    } else if (multicast) {
        ++rw->usagecount;
    } else if (readerRW->multicastCount == 0) {
        // The record enters unicastLocatorCount when its first reader without multicast
        // destinations arrives. Example: reader A with multicast makes the record with refcount 1
        // and usagecount 0; reader B without multicast raises them to 2 and 1, and only then does
        // the writer's count go up.
        if (++rw->usagecount == 1) ++writerRW->unicastLocatorCount;
    }
    if (multicast) {
        // Multicast records count downwards and unicast ones upwards, so the sign of refcount
        // shows the kind: three multicast readers give -3, three unicast ones give 3.
        // virtualHeartbeatReaderCount follows the same sign. Zero means no reader in both cases,
        // and the detaching functions rely on that.
        rw->refcount -= 1;
        if (virtualReader) rw->virtualHeartbeatReaderCount -= 1;
        if (readerRO->expectsInlineQos) ++rw->inlineQosReaderCount;
    } else {
        rw->refcount += 1;
        if (virtualReader) rw->virtualHeartbeatReaderCount += 1;
    }
    REDACursor_finishReadWriteArea(cursor);
    if (!existed) reportPair(writerRO, writerRW, writerOid, &locator, true, worker);
    return 1;
}

/* Removes the current record of a detachment whose last reader went.
 * Returns: 1 removed, 0 (logged) when not. */
int removeLastReader(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW *rw,
                     const COMMENDSrWriterServiceWriterRO *writerRO, REDACursor *cursor,
                     const char *context, REDAWorker *worker)
{
    // The agent goes before the record, because its key carries the reference of this record. When
    // it cannot be removed, the record stays in the table with its agent and reader list, and the
    // caller learns that nothing was deleted.
    if (writerRO->tokenBucket != nullptr && rw->agent != nullptr) {
        if (!JIXEventJobDispatcher_removeAgent(service->facade->jobDispatcher, rw->agent, worker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "remove job agent");
            REDACursor_finishReadWriteArea(cursor);
            return 0;
        }
        rw->agent = nullptr;
    }
    // The nodes belong to the service's pool and are reachable only through this record, so they
    // must be given back before the record is removed.
    emptyReaderList(service, rw);
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, LOCATOR_TABLE);
        return 0;
    }
    return 1;
}

/* First step of a detachment: reads the destination's locator and has
 * the facade drop one user of the destination (with its membership of
 * group, or none). Returns: true, or false (logged with failText). */
bool dropDestination(COMMENDSrWriterService *service, const REDAWeakReference *destination,
                     JIXNetioDestinationGroup *group, JIXNetioLocator *locator,
                     const char *failText, const char *context, REDAWorker *worker)
{
    COMMENDFacade *facade = service->facade;
    // The locator is read before the facade drops its user of the destination, while the reference
    // is still held. The caller keeps this copy for the listener call at the very end, when the
    // record may be gone.
    std::memset(locator, 0, sizeof *locator);
    if (!JIXNetioSender_getLocatorFromWR(facade->sender, locator, destination, worker)) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, failText);
        return false;
    }
    facade->removeDestination(facade, group, destination, worker);
    return true;
}

/* Goes to the record of key and opens its area.
 * Returns: the area, or NULL (logged). */
COMMENDWriterServiceLocatorRW *openLocator(REDACursor *cursor,
                                           const COMMENDWriterServiceLocatorKey *key,
                                           const char *context)
{
    // On success the area is open and the caller must finish it; on NULL nothing is left open. The
    // cursor stays on the record, which later steps such as the record's removal depend on.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, LOCATOR_TABLE);
        return nullptr;
    }
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, LOCATOR_TABLE);
    return rw;
}

}  // namespace

void COMMENDSrWriterService_makeAgentKey(unsigned char *key, COMMENDSrWriterService *service,
                                         const REDAWeakReference *writerLocator)
{
    // Both the key and the parameter are zeroed before use, so that padding and any unused tail
    // are the same each time. Equal service and locator references then give octet-identical keys.
    std::memset(key, 0, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    COMMENDSrWriterServiceAgentParameter p;
    std::memset(&p, 0, sizeof p);
    p.service = service;
    p.writerLocator = *writerLocator;
    std::memcpy(key, &p, sizeof p);
}

int COMMENDSrWriterService_assertUnicastLocator(
    COMMENDSrWriterService *service, REDAWeakReference *locatorWROut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const COMMENDSrWriterServiceRemoteReaderRW *readerRW, const REDAWeakReference *destination,
    REDACursor *locatorCursor, REDAWorker *worker)
{
    return assertLocator(service, locatorWROut, writerOid, writerRO, writerRW, readerRO, readerRW,
                         destination, locatorCursor, false,
                         "COMMENDSrWriterService_assertUnicastLocator", worker);
}

int COMMENDSrWriterService_assertMulticastLocator(
    COMMENDSrWriterService *service, REDAWeakReference *locatorWROut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const COMMENDSrWriterServiceRemoteReaderRW *readerRW, const REDAWeakReference *destination,
    REDACursor *locatorCursor, REDAWorker *worker)
{
    return assertLocator(service, locatorWROut, writerOid, writerRO, writerRW, readerRO, readerRW,
                         destination, locatorCursor, true,
                         "COMMENDSrWriterService_assertMulticastLocator", worker);
}

bool COMMENDSrWriterService_locatorListsReader(const COMMENDWriterServiceLocatorRW *rw,
                                               const REDAWeakReference &reader)
{
    // Looks in the cached array first and then in the overflow list. The index is bounded by the
    // count and by the size of the array. The record's area must be open in the caller, since both
    // are read in place.
    for (int i = 0; i < rw->remoteReaderCount && i < COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
         ++i) {
        if (COMMENDWriterService_sameReference(rw->remoteReaderWR[i], reader)) return true;
    }
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&rw->remoteReaderList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (COMMENDWriterService_sameReference(
                reinterpret_cast<const COMMENDWriterServiceLocatorReaderNode *>(n)->reader,
                reader)) {
            return true;
        }
    }
    return false;
}

int COMMENDSrWriterService_freeFilterIndex(const COMMENDWriterServiceLocatorKey *key,
                                           const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                                           const COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                                           REDACursor *readerCursor, REDACursor *locatorCursor)
{
    static const char *const context = "COMMENDSrWriterService_freeFilterIndex";
    // This function opens and closes the record's area itself, so callers must not hold it open
    // and have to reopen it for their own changes. It must also run before unlinkReader, because
    // it recognizes a reader beyond the cache by finding it in the list.
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, key, context);
    if (rw == nullptr) return 0;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(readerCursor, nullptr, &reader)) {
        logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, LOCATOR_TABLE);
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    int at = -1;
    for (int i = 0; i < rw->remoteReaderCount; ++i) {
        if (COMMENDWriterService_sameReference(rw->remoteReaderWR[i], reader)) {
            at = i;
            break;
        }
    }
    if (at >= 0) {
        int last = -1;
        // The last used slot is moved into the gap so that the used slots stay at the front, where
        // loops bounded by remoteReaderCount find them. With readers A, B, C and A leaving, C
        // moves to slot 0, slot 2 is cleared and the count becomes 2. When the leaving reader is
        // the last one, its slot is simply cleared.
        for (int i = rw->remoteReaderCount - 1; i > at; --i) {
            if (isValid(rw->remoteReaderWR[i])) {
                last = i;
                break;
            }
        }
        if (last > at) {
            rw->remoteReaderWR[at] = rw->remoteReaderWR[last];
            at = last;
        }
        rw->remoteReaderWR[at] = REDAWeakReference{nullptr, -1, 0};
        --rw->remoteReaderCount;
        if (readerRO->expectsInlineQos) --rw->inlineQosReaderCount;
        // The filtered count is lowered only for a reader that holds a filter index, so the caller
        // must not reset filterIndex before this call.
        if (readerRW->filterIndex != COMMEND_SR_WRITER_NO_FILTER_INDEX) {
            --rw->filteredReaderCount;
        }
    } else if (readerRW->filterIndex != COMMEND_SR_WRITER_NO_FILTER_INDEX &&
               COMMENDSrWriterService_locatorListsReader(rw, reader)) {
        /* Listed beyond the cache: counted when it was listed. */
        --rw->filteredReaderCount;
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

int COMMENDSrWriterService_removeRemoteReaderLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *destination, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, REDACursor *readerCursor,
    REDACursor *locatorCursor, REDAWorker *worker, REDACursor *writerReaderLocatorCursor)
{
    static const char *const context = "COMMENDSrWriterService_removeRemoteReaderLocator";
    JIXNetioLocator locator;
    // The destination group is handed over only for a reader without groups; the multicast
    // detachment does the opposite and hands it over only when groupCount is above zero. The
    // membership is thus given up on one of the two paths for a given reader.
    if (!dropDestination(service, destination,
                         readerRW->groupCount == 0 ? writerRO->destinationGroup : nullptr, &locator,
                         "getLocatorFromWR", context, worker)) {
        return 0;
    }
    const COMMENDWriterServiceLocatorKey key = locatorKey(writerOid, destination, 0);
    /* A missing record is logged and the detachment still succeeds: there
     * is nothing left to take the reader out of. */
    if (!REDACursor_gotoKeyEqual(locatorCursor, nullptr, &key)) {
        logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, LOCATOR_TABLE);
        readerRW->filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        return 1;
    }
    if (!COMMENDSrWriterService_freeFilterIndex(&key, readerRO, readerRW, readerCursor,
                                                locatorCursor)) {
        return 0;
    }
    // The index is cleared only after freeFilterIndex has used it to lower the filtered count.
    readerRW->filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, &key, context);
    if (rw == nullptr) return 1;
    unlinkReader(service, rw, readerCursor);
    rw->refcount -= 1;
    if (takesVirtualHeartbeats(readerRW)) rw->virtualHeartbeatReaderCount -= 1;
    // Mirrors the attachment, so multicastCount must still say what it said then. In the example
    // with readers A and B on one record, B leaving takes usagecount from 1 to 0 and the writer's
    // unicastLocatorCount down, while refcount 1 keeps the record alive for A.
    if (readerRW->multicastCount == 0) {
        if (--rw->usagecount == 0) --writerRW->unicastLocatorCount;
    }
    if (rw->refcount == 0) {
        // The deleted pair is reported only when the record has really left the table.
        if (removeLastReader(service, rw, writerRO, locatorCursor, context, worker)) {
            reportPair(writerRO, writerRW, writerOid, &locator, false, worker);
        }
        return 1;
    }
    // Only reached while other readers remain; with the last reader the whole record goes and its
    // designation with it. The locator cursor still stands on the record, as the lookup of the
    // pair needs.
    if (countedForDesignated(writerOid, readerCursor, locatorCursor, writerReaderLocatorCursor)) {
        lowerDesignatedCount(rw);
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

int COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *destination, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, REDACursor *readerCursor,
    REDACursor *locatorCursor, REDAWorker *worker, REDACursor *writerReaderLocatorCursor)
{
    static const char *const context = "COMMENDSrWriterService_removeRemoteReaderMulticastLocator";
    /* A null destination has nothing to detach (and no locator to read). */
    if (destination == nullptr || destination->index == -1) return 1;
    JIXNetioLocator locator;
    if (!dropDestination(service, destination,
                         readerRW->groupCount > 0 ? writerRO->destinationGroup : nullptr, &locator,
                         "getLocatorFromWR 1", context, worker)) {
        return 0;
    }
    const COMMENDWriterServiceLocatorKey key = locatorKey(writerOid, destination, 1);
    /* The reader leaves the cached readers too, so the inline-QoS count
     * raised when it was cached there goes down with it. */
    if (!COMMENDSrWriterService_freeFilterIndex(&key, readerRO, readerRW, readerCursor,
                                                locatorCursor)) {
        return 0;
    }
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, &key, context);
    if (rw == nullptr) return 0;
    unlinkReader(service, rw, readerCursor);
    // Multicast counts are negative, so a detachment adds one: -2 becomes -1 and the record stays,
    // -1 becomes 0 and it is removed.
    rw->refcount += 1;
    if (takesVirtualHeartbeats(readerRW)) rw->virtualHeartbeatReaderCount += 1;
    if (readerRO->expectsInlineQos) --rw->inlineQosReaderCount;
    if (rw->refcount == 0) {
        if (!removeLastReader(service, rw, writerRO, locatorCursor, context, worker)) return 0;
        // Unlike the unicast count, which follows usagecount, the multicast count follows the
        // record itself and is lowered only once the record is out of the table.
        --writerRW->multicastLocatorCount;
        reportPair(writerRO, writerRW, writerOid, &locator, false, worker);
        return 1;
    }
    if (countedForDesignated(writerOid, readerCursor, locatorCursor, writerReaderLocatorCursor)) {
        lowerDesignatedCount(rw);
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

int COMMENDSrWriterService_assertReaderWriterMulticastLocator(
    uint32_t writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
    COMMENDSrWriterServicePluginList *plugins, const JIXNetioLocator *locator,
    const REDAWeakReference *remoteReader, const REDAWeakReference *locatorWR, REDACursor *cursor,
    REDAWorker *)
{
    static const char *const context = "COMMENDSrWriterService_assertReaderWriterMulticastLocator";
    COMMENDWriterServiceWriterReaderLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.remoteReaderWR = *remoteReader;
    key.locatorWR = *locatorWR;
    // A pair asserted again first gives its old plugin buffer back to the pool, because the
    // pointer is overwritten below and the buffer would be lost. The pointer is cleared as well,
    // so that a failure of the assertion that follows does not leave the record pointing at a
    // returned buffer.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *old = static_cast<COMMENDSrWriterServiceWriterReaderLocatorRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (old == nullptr) {
            logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRL_TABLE);
            return 0;
        }
        if (old->plugins != nullptr) {
            REDAFastBufferPool_returnBuffer(writerRO->transportPluginPool, old->plugins);
        }
        old->plugins = nullptr;
        old->pluginCount = 0;
        REDACursor_finishReadWriteArea(cursor);
    }
    int failReason = 0;
    auto *rw = static_cast<COMMENDSrWriterServiceWriterReaderLocatorRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor, &failReason, nullptr, nullptr, &key,
                                                nullptr, writerRO->recordArea));
    // The area may be open even though a fail reason was given, so it is closed whenever a pointer
    // came back.
    if (rw == nullptr || failReason != 0) {
        logError(context, &JIX_LOG_ASSERT_FAILURE_s, WRL_TABLE);
        if (rw != nullptr) REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    rw->pluginCount = plugins->count;
    rw->plugins = plugins->plugins;
    // Encapsulations beyond the size of the record's array are dropped, and the stored count is
    // the limited one, so readers of the array stay within it. Unused entries are zeroed.
    int32_t n = static_cast<int32_t>(locator->encapsulationCount);
    if (n > COMMEND_SR_WRITER_READER_LOCATOR_ENCAPSULATION_MAX) {
        n = COMMEND_SR_WRITER_READER_LOCATOR_ENCAPSULATION_MAX;
    }
    rw->encapsulationCount = n;
    std::memset(rw->encapsulations, 0, sizeof rw->encapsulations);
    for (int32_t i = 0; i < n; ++i) rw->encapsulations[i] = locator->encapsulations[i];
    // A fresh pair is not counted for the designated encapsulation; while this stays 0,
    // countedForDesignated answers false for the reader.
    rw->useDesignatedEncapsulation = 0;
    REDACursor_finishReadWriteArea(cursor);
    // Ownership of the plugin buffer passes to the record only here, on success. After any return
    // of 0 the list is still marked as the caller's.
    plugins->owned = 0;
    return 1;
}

int COMMENDSrWriterService_removeWriterReaderLocator(uint32_t writerOid,
                                                     const COMMENDSrWriterServiceWriterRO *writerRO,
                                                     const REDAWeakReference *remoteReader,
                                                     const REDAWeakReference *locatorWR,
                                                     REDACursor *cursor)
{
    static const char *const context = "COMMENDSrWriterService_removeWriterReaderLocator";
    COMMENDWriterServiceWriterReaderLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.remoteReaderWR = *remoteReader;
    key.locatorWR = *locatorWR;
    // A missing pair is a failure here, whereas the unicast detachment logs a missing locator
    // record and still succeeds.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        logError(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRL_TABLE);
        return 0;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceWriterReaderLocatorRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRL_TABLE);
        return 0;
    }
    // The buffer is returned while the record still holds the pointer, as removal would lose it.
    // Clearing pointer and count keeps a record whose removal fails from giving the same buffer
    // back a second time.
    if (rw->plugins != nullptr) {
        REDAFastBufferPool_returnBuffer(writerRO->transportPluginPool, rw->plugins);
    }
    rw->plugins = nullptr;
    rw->pluginCount = 0;
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRL_TABLE);
        return 0;
    }
    return 1;
}

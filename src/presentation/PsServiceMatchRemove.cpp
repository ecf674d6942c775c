/* PsServiceMatchRemove: the matches of remote endpoints that went away
 * (PsServiceMatchRemove.h).
 *
 * Design notes.
 * 1. Two stages. The caller's thread removes the remote records at once
 *    (so no new match is made with them) and posts one event; the event
 *    thread then walks both match tables. Between the two, a match's
 *    remote endpoint reference may no longer resolve: nothing here needs
 *    it but the reliable flag of a reader none of whose channels was
 *    unregistered (then 0 when it is gone).
 * 2. A writer-side match is unregistered from the writer services with
 *    the match open and the writer's modification ended (its area still
 *    entered), as linking registers it: the services' callbacks open the
 *    writer through their own cursors. The writer is opened again for the
 *    history's counts, the lists and the statuses.
 * 3. A failed ping-destination removal of one record is logged and the
 *    removal goes on, the event included: without the event the local
 *    writers would keep their matches with a reader that is gone. A
 *    record that cannot be removed is logged and the walk goes on too;
 *    the operation then returns false. Only the cursors' start and lock
 *    end it before the event.
 * 4. The object-id path releases everything a record holds, as the
 *    participant path does (builtin endpoints have no names or
 *    TypeObject, so nothing is given back twice).
 * 5. Counters: the writer-side counter falls once per record (one record
 *    per pair) by the remote reader's kind; the reader-side one once per
 *    pair, on the pair's first channel (firstChannel 1), by the local
 *    reader's kind, as linking raises it.
 * 6. A match whose reader's filter the writer's filter type compiled
 *    (its filtered-type reference is set) has that compile finalized at
 *    the type, with the match's reference as the cookie, before the
 *    match's policy goes; the finalize opens the filtered type writer
 *    table through its own cursor. A match's security goes with it
 *    (PRESPsService_removeMatchSecurity): its token message back to the
 *    channel, its remote crypto handle unregistered; a failure is logged
 *    there and the removal goes on. Without security plug-ins there is
 *    nothing to give back and the handle is cleared.
 * 7. A reader's conditions move at once after each removed match (the
 *    condition update wakes their wait sets), rather than once after all
 *    channels of a writer.
 * 8. A match left to its writer's (reader's) destruction was already
 *    unregistered from the writer (reader) services: its service mask is
 *    cleared, so that neither the destruction nor a later removal
 *    unregisters it again (the reliable services refuse an unknown
 *    endpoint loudly). A reader-side match's mask is cleared as soon as
 *    the reader services forgot its writer, so that a removal that fails
 *    further on and is tried again (an owed pass) does not unregister it
 *    a second time. A writer-side match's mask becomes FORGOTTEN as soon
 *    as the writer services, the history and the stateless writer service
 *    were told, with FORGOTTEN_RELIABLE when the reader was registered
 *    reliable: a retried removal tells none of them again, and still
 *    takes the reader's liveliness out as reliable. A writer-side match
 *    left to its writer's destruction keeps that mask rather than a
 *    clear one: a stateless reader has no service bit, and only
 *    FORGOTTEN keeps the destruction from telling the stateless writer
 *    service again.
 * 9. A reader's data-available notice is recorded in its record and the
 *    reader noted; the listeners are called only once the walk's cursors
 *    are finished (PendingNotices): a listener may call back into the
 *    service (discovery's participant reader removes and unregisters
 *    peers when its instances lose their writers) and start the very
 *    cursors of this worker the walk stands on, which would end their
 *    table locks under the walk. A walk that has noted as many readers as
 *    it can keep pauses: its cursors finish, the notices go out and the
 *    walk starts again from the top; the records it removed are gone, so
 *    it goes on where it stopped. For each notice the reader is opened
 *    again and left with its area still entered (as delivery leaves it):
 *    a listener taking from the reader opens the record through a cursor
 *    of its own. The service's deleted-pair listener is told the same
 *    way, before the notices (a listener walking an endpoint's matches
 *    starts this worker's match cursor). The status listeners of the
 *    matched and liveliness statuses the walk changed are called the same
 *    way, before both (PRESPsServiceHeldStatusCalls): a listener reading
 *    its own status opens its endpoint's record. A reader's own
 *    destruction notes no notice for it: its data goes with it, and its
 *    subscriber's listener would run inside the destruction, whose
 *    endpoint cursor a listener deleting another reader starts again.
 * 10. Other threads copy match and remote endpoint records without their
 *    area (the remote-endpoint change paths, the reader activity check),
 *    checked by the record's modification epoch: every field changed in
 *    such an open record is stored as atomic words
 *    (PRESPsService_storeRecordField), so a copy never reads a word while
 *    it is being written.
 * 11. The first stage removes the remote records before it posts the
 *    event; when the post fails (an allocation), nothing else would take
 *    their matches: the service notes the removal as owed, and the next
 *    remove-matching or remove-remote event, whatever its endpoints,
 *    also removes every match whose remote record is gone. The lost
 *    event alone knew a removed writer's scope and channel count, which
 *    take its derived virtual writers out of the subscribers' lists: the
 *    owed pass notes the writer channels of the reader-side matches it
 *    removes instead, for its caller to take out of the lists, and leaves
 *    what does not fit to a further pass. A match left to its reader's
 *    destruction is marked noted by the pass that noted its channel
 *    (registered or not), and further passes pass it over: noted
 *    again, more such matches than a pass notes would keep every pass
 *    full and the passes going until the destruction removed them.
 *    Running the walk on the caller's thread instead is not safe:
 *    discovery calls in standing on its remote-participant cursor, which
 *    the notices' listeners (its participant reader's) start again.
 * 12. Each channel of a remote writer has remote writer queues of its own
 *    in the reader's queue, and an instance counts the queues that wrote
 *    it. When the writer goes, every channel's queue may leave its
 *    instances without a writer: an instance fed only by an earlier
 *    channel loses its last writer with that channel's queue, and no
 *    later channel's queue (which never wrote it) would take it to
 *    NOT_ALIVE_NO_WRITERS. An instance fed by several channels still
 *    becomes not alive once, with the last of their queues. */
#include "presentation/PsServiceMatchRemove.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterAckWait.h"
#include "presentation/ReaderQueueVirtualWriterList.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/buffer.h"
#include "platform/Log.h"
#include "platform/Semaphore.h"
#include "reliability/ReaderService.h"
#include "reliability/WriterService.h"

#include <cstddef>
#include <cstring>

const JIXLogMessageRecord COMMEND_LOG_REMOVE_REMOTE_sXs = {
    0x2173C40, "remove remote %s, local 0x%08X in %s service\n"};

namespace {

constexpr const char *PATTERN_CONTEXT = "PRESPsService_removeMatchingRemoteEndpoints";
constexpr const char *INTERNAL_CONTEXT = "PRESPsService_internalRemoveMatchingRemoteEndpoints";
constexpr const char *WRR_CONTEXT = "PRESPsService_removeRemoteReaderInWrrTable";
constexpr const char *RRW_CONTEXT = "PRESPsService_removeRemoteWriterInRrwTable";

constexpr uint32_t PARTICIPANT_READER_OID = 0x000100c7;
constexpr uint32_t PARTICIPANT_WRITER_OID = 0x000100c2;

/* Design note 6: the match's security state, given back and cleared. */
void removeSecurity(PRESPsService *s, const PRESPsServiceMatchKey &key, PRESPsServiceMatchingRW *m,
                    REDAWorker *worker)
{
    if (s->participant != nullptr &&
        (m->remoteCryptoHandle != nullptr || m->tokenMessage != nullptr)) {
        MIGRtpsGuid local = s->participant->guid;
        local.objectId = key.localOid;
        (void)PRESPsService_removeMatchSecurity(s, &local, &key.remoteGuid, m, worker);
    }
    PRESPsService_storeRecordField(&m->remoteCryptoHandle, nullptr);
    PRESPsService_storeRecordField(&m->cryptoReady, 0);
}

bool isKeptReader(uint32_t oid)
{
    return oid == PARTICIPANT_READER_OID || oid == PRES_PS_SERVICE_STATELESS_READER_OID;
}
bool isKeptWriter(uint32_t oid)
{
    return oid == PARTICIPANT_WRITER_OID || oid == PRES_PS_SERVICE_STATELESS_WRITER_OID;
}

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

/* Whether the pattern stands for the remote endpoint guid. */
bool patternCovers(const MIGRtpsGuid &pattern, const MIGRtpsGuid &guid)
{
    return PRESPsService_isParticipantPattern(&pattern) ? samePrefix(pattern, guid)
                                                        : guid.objectId == pattern.objectId;
}

/* The same for the reader-side match the cursor stands on, whose key's
 * object id is the writer's plus the channel times 256: an object-id
 * pattern is compared with the writer's own object id, which the match
 * keeps, since a key's object id alone cannot tell channel j of one
 * writer from another writer whose object id is 256 j higher. */
bool patternCoversChannel(const MIGRtpsGuid &pattern, REDACursor *mc,
                          const MIGRtpsGuid &channelGuid)
{
    if (PRESPsService_isParticipantPattern(&pattern)) return samePrefix(pattern, channelGuid);
    static const MIGRtpsGuid kZero = {0, 0, 0, 0};
    MIGRtpsGuid writer = kZero;
    if (!REDACursor_copyReadWriteArea(
            mc, nullptr, &writer, static_cast<int>(sizeof writer),
            static_cast<int>(offsetof(PRESPsServiceMatchingRW, remoteWriterGuid)), 0) ||
        std::memcmp(&writer, &kZero, sizeof kZero) == 0) {
        writer = channelGuid; /* a record without it is its writer's only one */
    }
    return writer.objectId == pattern.objectId;
}

/* The readers whose data-available notice waits for the walk's cursors
 * to finish (design note 9). */
struct PendingNotices {
    static constexpr int MAX = 8;
    REDAWeakReference reader[MAX];
    int count = 0;
    /* the deleted pairs (local endpoint, remote endpoint) to tell the
     * service's listener of */
    MIGRtpsGuid pairLocal[MAX];
    MIGRtpsGuid pairRemote[MAX];
    int pairCount = 0;
    bool full() const { return count == MAX || pairCount == MAX; }
    /* Notes a deleted pair. Requires: not full. */
    void addPair(const MIGRtpsGuid &local, const MIGRtpsGuid &remote)
    {
        pairLocal[pairCount] = local;
        pairRemote[pairCount] = remote;
        ++pairCount;
    }
    /* Notes reader once. Requires: not full. */
    void add(const REDAWeakReference &wr)
    {
        for (int i = 0; i < count; ++i) {
            if (std::memcmp(&reader[i], &wr, sizeof wr) == 0) return;
        }
        reader[count++] = wr;
    }
};

} // namespace

void PRESPsService_logRemoveRemote(const MIGRtpsGuid &remote, uint32_t localOid,
                                   const char *serviceName, const char *context)
{
    char text[48];
    REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
    if (REDAOrderedDataType_toStringQuadInt(&remote, &buffer) == nullptr) text[0] = '\0';
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &COMMEND_LOG_REMOVE_REMOTE_sXs, text, static_cast<unsigned>(localOid),
                       serviceName);
}

namespace {

void logLiveliness(const char *side, int transition, const char *context)
{
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, side,
                       transition == PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED ? "ACTIVE_DELETED"
                                                                               : "INACTIVE_DROPPED");
}

int transitionOf(int32_t state)
{
    return state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                                       : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
}

/* Gives a match's locator filter match status back. Returns: false
 * (logged) when there is a buffer but no pool. */
bool returnFilterMatchStatus(PRESPsService *s, PRESPsServiceMatchingRW *m, const char *context)
{
    PRESPsServiceLocatorFilterMatchStatus &status = m->locatorFilterMatchStatus;
    if (status.entries != nullptr) {
        if (s->locatorFilterMatchStatusPool == nullptr) {
            PRESPsService_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER);
            return false;
        }
        REDAFastBufferPool_returnBuffer(s->locatorFilterMatchStatusPool, status.entries);
    }
    PRESPsService_storeRecordField(&status.entries, nullptr);
    PRESPsService_storeRecordField(&status.length, 0);
    PRESPsService_storeRecordField(&status.maximum, 0);
    return true;
}

/* Opens the cursor's record for modification. Returns: its area, or NULL
 * (logged "!modify %s" with table). */
template <typename RW>
RW *modify(REDACursor *c, const char *table, const char *context)
{
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
    return rw;
}

/* Copies the key and read-only area of the match the cursor stands on.
 * Returns: false (logged) when they cannot be read. */
bool readMatch(REDACursor *mc, const char *table, const char *context, PRESPsServiceMatchKey *key,
               PRESPsServiceMatchingRO *ro)
{
    const auto *k = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
    const auto *r = static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
    if (k == nullptr || r == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
        return false;
    }
    *key = *k;
    *ro = *r;
    return true;
}

/* Positions the cursor on the local endpoint of a match. Returns: false
 * (logged "!goto WR %s") when it is gone. */
bool gotoLocal(REDACursor *c, const PRESPsServiceMatchingRO &ro, const char *table,
               const char *context)
{
    if (REDACursor_gotoWeakReference(c, nullptr, &ro.localEndpoint)) return true;
    PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
    return false;
}

/* Runs remove on every match of the locked match table whose remote GUID
 * is guid, pausing once notices (when given) is full (design note 9).
 * Returns: false at the first failed removal. */
template <typename Remove>
bool forEachMatchOf(REDACursor *mc, const MIGRtpsGuid &guid, const PendingNotices *notices,
                    Remove remove)
{
    const PRESPsServiceMatchKey first = {guid, 0};
    for (int at = REDACursor_gotoKeyLargerOrEqual(mc, nullptr, &first); at;
         at = REDACursor_gotoNextFnc(mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        if (key == nullptr || std::memcmp(&key->remoteGuid, &guid, sizeof guid) != 0) break;
        if (!remove()) return false;
        if (notices != nullptr && notices->full()) break;
    }
    return true;
}

/* Runs remove on every match of the locked match table whose remote GUID
 * covers accepts, pausing once notices (when given) is full (design note
 * 9). Returns: false at the first failure (logged). */
template <typename Covers, typename Remove>
bool forEachCoveredMatch(REDACursor *mc, const char *table, const char *context,
                         const PendingNotices *notices, Covers covers, Remove remove)
{
    REDACursor_gotoTopFnc(mc);
    while (REDACursor_gotoNextFnc(mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            return false;
        }
        if (covers(key->remoteGuid) && !remove()) return false;
        if (notices != nullptr && notices->full()) break;
    }
    return true;
}

/* Delivers the data-available notices the walk noted, its cursors
 * finished (design note 9): each reader still enabled with its notice
 * pending is opened and left with its area entered while the listeners
 * run. Returns: false when a reader could not be opened (logged; the
 * others are delivered). */
bool deliverNotices(PRESPsService *s, PendingNotices *notices, const char *context,
                    REDAWorker *worker)
{
    bool ok = true;
    const PRESPsServiceStatusListener &l = s->statusListener;
    for (int i = 0; i < notices->pairCount; ++i) {
        if (l.onDeletedMatchingPair != nullptr) {
            l.onDeletedMatchingPair(l.param, &notices->pairLocal[i], &notices->pairRemote[i],
                                    worker);
        }
    }
    notices->pairCount = 0;
    for (int i = 0; i < notices->count; ++i) {
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
        REDACursor *rc = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER);
        if (rc == nullptr) {
            ok = false;
            continue;
        }
        /* a reader gone since the walk has nothing to be told */
        if (frame.gotoReference(rc, &notices->reader[i], PRES_PS_SERVICE_TABLE_NAME_READER, 0)) {
            auto *r = static_cast<PRESPsServiceReaderRW *>(
                frame.modify(rc, PRES_PS_SERVICE_TABLE_NAME_READER));
            if (r == nullptr) {
                ok = false;
            } else if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED ||
                       !r->reader.dataAvailablePending) {
                REDACursor_finishReadWriteArea(rc);
            } else {
                REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(rc, context, worker);
                if (held == nullptr) {
                    ok = false;
                } else {
                    PRESPsService_deliverDataAvailable(s, r, worker);
                    PRESPsService_leaveHeldArea(held, context, worker);
                }
            }
        }
    }
    notices->count = 0;
    return ok;
}

/* How one walk of a removal ended. */
enum class WalkEnd { FAILED, PAUSED, DONE };

/* Runs walk (its cursors finished when it returns) until it is done,
 * delivering the notices it noted after each run (design note 9).
 * Returns: 1 when every run was done and *ok holds, else 0. */
template <typename Walk>
int walkDeliveringNotices(PRESPsService *s, Walk walk, PendingNotices *notices, bool *ok,
                          const char *context, REDAWorker *worker)
{
    for (;;) {
        /* the status listeners of the run come first, as during the walk */
        PRESPsServiceHeldStatusCalls held(PRESPsServiceHeldStatusCalls::EVERY_RECORD, worker);
        const WalkEnd end = walk();
        held.runReopened();
        if (!deliverNotices(s, notices, context, worker)) *ok = false;
        if (end == WalkEnd::FAILED) return 0;
        if (end == WalkEnd::DONE) return *ok ? 1 : 0;
    }
}

/* How a walk removes its matches. */
struct Mode {
    bool patternWalk;   /* leaves matches of local endpoints being destroyed,
                           clears the service mask */
    const char *context;
};

/* The reliable flag of the remote reader of ro, 0 when it is gone. */
intptr_t remoteReaderReliable(REDACursor *remoteReaders, const PRESPsServiceMatchingRO &ro)
{
    if (remoteReaders == nullptr ||
        !REDACursor_gotoWeakReference(remoteReaders, nullptr, &ro.remoteEndpoint)) {
        return 0;
    }
    const auto *r = static_cast<const PRESPsServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(remoteReaders));
    return r != nullptr ? r->reliable : 0;
}

/* Holds the writer's area with its modification ended (design note 2). */
struct HeldArea {
    REDAWorker *worker;
    REDAExclusiveArea *area = nullptr;
    ~HeldArea()
    {
        if (area != nullptr) REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    }
};

/* The writer-side match the match cursor stands on. Returns: false when
 * the operation must end (logged). */
bool removeWriterMatch(PRESPsService *s, REDACursor *mc, REDACursor *wc, REDACursor *remoteReaders,
                       const Mode &mode, PendingNotices *notices, REDAWorker *worker)
{
    const char *context = mode.context;
    PRESPsServiceMatchKey key;
    PRESPsServiceMatchingRO ro;
    if (!readMatch(mc, PRES_PS_SERVICE_TABLE_NAME_WRR, context, &key, &ro)) return false;
    /* 1 */
    if (!gotoLocal(wc, ro, PRES_PS_SERVICE_TABLE_NAME_WRITER, context)) return false;
    auto *w = modify<PRESPsServiceWriterRW>(wc, PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
    if (w == nullptr) return false;
    HeldArea held{worker};
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(wc);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        REDACursor_finishReadWriteArea(wc);
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    held.area = area;
    const int32_t channels = w->sessions.count > 0 ? w->sessions.count : 1;
    const uint32_t writerOid = w->writer.guid.objectId;
    const MIGRtpsGuid writerGuid = w->writer.guid;
    const bool statelessWriter = w->sessions.anonymousRegistration.manager != nullptr;
    PRESWriterHistoryDriver *driver = w->historyDriver;
    const bool reliableQos = w->qos.reliable != 0;
    const PRESPsServiceEndpointKey writerKey =
        *static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(wc));
    REDACursor_finishReadWriteArea(wc);

    auto *m = modify<PRESPsServiceMatchingRW>(mc, PRES_PS_SERVICE_TABLE_NAME_WRR, context);
    if (m == nullptr) return false;
    if (!mode.patternWalk && m->state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) {
        REDACursor_finishReadWriteArea(mc);
        return true;
    }
    /* 2: once only, though the removal be tried again (design note 8) */
    /* (a pair registered again since, by a refresh of its record, is told) */
    const uint32_t registered = PRES_PS_SERVICE_MATCH_BEST_EFFORT | PRES_PS_SERVICE_MATCH_RELIABLE;
    const bool forgotten = (m->serviceMask & PRES_PS_SERVICE_MATCH_FORGOTTEN) != 0 &&
                           (m->serviceMask & registered) == 0;
    const uint32_t serviceMask = forgotten ? 0u : m->serviceMask;
    static const MIGRtpsGuid kZero = {0, 0, 0, 0};
    const bool historyKnows = std::memcmp(&m->virtualGuid, &kZero, sizeof kZero) != 0;
    bool channelDone = false;
    bool historyTouched = false;
    bool historyFailed = false;
    PRESPsWriterQueueCounts before, after;
    for (int32_t i = 0; i < channels; ++i) {
        const PRESPsServiceLocatorFilterMatchStatus &status = m->locatorFilterMatchStatus;
        if (status.entries != nullptr && i < status.length && status.entries[i].matches == 0) {
            continue;
        }
        channelDone = true;
        const uint32_t channelOid = PRESPsServiceMatchKey_channelOid(writerOid, i);
        if ((serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && s->beWriterService != nullptr) {
            s->beWriterService->removeRemoteReader(s->beWriterService, channelOid, &key.remoteGuid,
                                                   worker);
            PRESPsService_logRemoveRemote(key.remoteGuid, channelOid, "best effort writer",
                                          context);
        }
        if ((serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) && s->srWriterService != nullptr) {
            s->srWriterService->removeRemoteReader(s->srWriterService, channelOid, &key.remoteGuid,
                                                   worker);
            PRESPsService_logRemoveRemote(key.remoteGuid, channelOid, "reliable writer", context);
            if (historyKnows && driver != nullptr && !historyFailed) {
                if (!historyTouched) before = PRESPsWriter_getQueueCounts(driver);
                historyTouched = true;
                if (!PRESWriterHistoryDriver_removeRemoteReader(
                        driver, &m->virtualGuid,
                        m->acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL, i, 1, worker)) {
                    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                           "whDriver->removeRemoteReader");
                    historyFailed = true;
                }
            }
        }
    }
    /* The stateless reader a matched pair registered with the stateless
     * writer service (linking keys it by the writer's object id, with no
     * service mask bit) leaves it with the pair, or the service would keep
     * the reader and its destinations after its peer is gone. */
    if (channelDone && !forgotten && statelessWriter && PRESPsService_isMatchedState(m->state) &&
        key.remoteGuid.objectId == PRES_PS_SERVICE_STATELESS_READER_OID &&
        s->anonWriterService != nullptr) {
        s->anonWriterService->removeRemoteReader(s->anonWriterService, writerOid, &key.remoteGuid,
                                                 worker);
        PRESPsService_logRemoveRemote(key.remoteGuid, writerOid, "stateless writer", context);
    }
    const bool usedReliable = forgotten
                                  ? (m->serviceMask & PRES_PS_SERVICE_MATCH_FORGOTTEN_RELIABLE) != 0
                                  : (m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) != 0;
    /* the services forgot the reader: a removal that fails further on and
     * is tried again does not tell them (nor the history) a second time */
    PRESPsService_storeRecordField(
        &m->serviceMask, PRES_PS_SERVICE_MATCH_FORGOTTEN |
                             (usedReliable ? PRES_PS_SERVICE_MATCH_FORGOTTEN_RELIABLE : 0u));
    REDACursor_finishReadWriteArea(mc);

    w = modify<PRESPsServiceWriterRW>(wc, PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
    if (w == nullptr) return false;
    struct CloseWriter {
        REDACursor *c;
        ~CloseWriter() { REDACursor_finishReadWriteArea(c); }
    } closeWriter{wc};
    if (historyTouched) {
        after = PRESPsWriter_getQueueCounts(driver);
        if (reliableQos) {
            PRESPsService_checkReliableQueueStatusAround(s, w, before, after, worker);
            /* what the reader held back is free now: a wait for
             * acknowledgments it was part of ends here, as no
             * acknowledgment of it will come to end it */
            PRESPsService_waitForAcknowledgementsTriggerAfter(w, s, after, worker);
        }
    }
    /* A history refusing to forget the reader fails the call, but the
     * pair still goes: the writer services forgot the reader, and a record
     * left behind would keep the pair counted and matched, and refuse the
     * reader's next link as a pair already there. */
    m = modify<PRESPsServiceMatchingRW>(mc, PRES_PS_SERVICE_TABLE_NAME_WRR, context);
    if (m == nullptr) return false;
    /* The filter type forgets its compile of the reader's filter for this
     * writer (once: the match keeps no reference to it afterwards). A
     * missing reference is logged and the removal goes on. */
    PRESPsService_finalizeFilterForWriterAtCursor(s, mc, m, context, worker);
    /* 3: the destruction removes the record; the services already forgot
     * the reader, and the mask (FORGOTTEN) keeps the destruction from
     * telling them, the stateless one included (design note 8) */
    if (mode.patternWalk && PRESPsService_isDestroyedState(w->writer.state)) {
        REDACursor_finishReadWriteArea(mc);
        return !historyFailed;
    }
    /* 4 */
    if (!returnFilterMatchStatus(s, m, context)) {
        REDACursor_finishReadWriteArea(mc);
        return false;
    }
    if (m->contentFilterPolicy != nullptr) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(m->contentFilterPolicy);
        if (s->readerContentFilterPolicyPool != nullptr) {
            REDAFastBufferPool_returnBuffer(s->readerContentFilterPolicyPool,
                                            m->contentFilterPolicy);
        }
        PRESPsService_storeRecordField(&m->contentFilterPolicy, nullptr);
    }
    REDAInlineList &unfiltered = w->link.unfilteredMatches;
    if (m->unfilteredMatchNode.inlineList == &unfiltered) {
        PRESPsService_unlinkUnfilteredMatchEA(&unfiltered, &m->unfilteredMatchNode);
    }
    /* 5, 6 (design note 6) */
    PRESPsService_storeRecordField(&m->filteredTypeWriterRef, REDA_WEAK_REFERENCE_INVALID);
    removeSecurity(s, key, m, worker);
    /* 7 */
    const int32_t state = m->state;
    const bool compatible = m->compatible != 0;
    const bool reported = m->matchReported != 0;
    const uint32_t filterIndex = m->filterIndex;
    PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_REMOVING);
    if (mode.patternWalk) PRESPsService_storeRecordField(&m->serviceMask, 0);
    REDACursor_finishReadWriteArea(mc);
    if (!REDACursor_removeRecord(mc, nullptr, nullptr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    /* 8: a filtered record that cannot go fails the call, but the pair
     * still leaves the counts and statuses (its match record is gone) */
    bool filteredFailed = false;
    if (filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX) {
        int32_t index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        if (PRESPsService_removeFilteredwrrRecord(s, &writerKey, &ro.remoteEndpoint, &index,
                                                  worker)) {
            PRESPsService_freeFilterIndex(w, index);
        } else {
            filteredFailed = true;
        }
    }
    /* 9 (design note 5) */
    if (PRESPsService_isUserReaderKind(key.remoteGuid.objectId)) {
        --s->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH];
        PRESPsService_offerMatchRoom(s, PRES_PS_SERVICE_REFUSED_WRITER_PAIRS, context);
    }
    /* 10 */
    if (compatible && reported && w->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
        const int transition = transitionOf(state);
        const int reliable = channelDone ? (usedReliable ? 1 : 0)
                                         : (remoteReaderReliable(remoteReaders, ro) ? 1 : 0);
        PRESPsService_changeWriterLivelinessStatus(s, w, &key.remoteGuid, reliable, transition,
                                                   worker);
        logLiveliness("writer", transition, context);
    }
    /* 11 (design note 9) */
    if ((writerOid & 0x80u) == 0 && s->statusListener.onDeletedMatchingPair != nullptr) {
        notices->addPair(writerGuid, key.remoteGuid);
    }
    return !historyFailed && !filteredFailed;
}

/* A reader-side removal's time stamps and channel role. */
struct ReaderRemoval {
    JIXNtpTime now;
    JIXNtpTime eventTime;
    bool allowNoWriters; /* instances may lose their last writer */
    /* the local reader is being destroyed: its historical-data count
     * falls, but a waiter is woken by the destruction once the reader is
     * no longer enabled, so that its wait ends as NOT_ENABLED */
    bool readerGoing = false;
};

/* Lowers the count of active matched reader channels of the match's
 * remote writer by one, when the writer is still there (remoteWriters:
 * a cursor on its table, or NULL). Returns: false (logged) when its
 * record cannot be opened. */
bool uncountActiveChannel(REDACursor *remoteWriters, const PRESPsServiceMatchingRO &ro,
                          const char *context)
{
    if (remoteWriters == nullptr ||
        !REDACursor_gotoWeakReference(remoteWriters, nullptr, &ro.remoteEndpoint)) {
        return true;
    }
    auto *w = modify<PRESPsServiceRemoteWriterRW>(remoteWriters,
                                                  PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, context);
    if (w == nullptr) return false;
    if (w->activeChannelCount > 0) {
        PRESPsService_storeRecordField(&w->activeChannelCount, w->activeChannelCount - 1);
    }
    REDACursor_finishReadWriteArea(remoteWriters);
    return true;
}

/* The reader-side match the match cursor stands on. Returns: false when
 * the operation must end (logged). */
bool removeReaderMatch(PRESPsService *s, REDACursor *mc, REDACursor *rc, REDACursor *remoteWriters,
                       const Mode &mode, const ReaderRemoval &how, PendingNotices *notices,
                       REDAWorker *worker)
{
    const char *context = mode.context;
    PRESPsServiceMatchKey key;
    PRESPsServiceMatchingRO ro;
    if (!readMatch(mc, PRES_PS_SERVICE_TABLE_NAME_RRW, context, &key, &ro)) return false;
    auto *m = modify<PRESPsServiceMatchingRW>(mc, PRES_PS_SERVICE_TABLE_NAME_RRW, context);
    if (m == nullptr) return false;
    struct CloseMatch {
        REDACursor *c;
        bool open = true;
        void close()
        {
            if (open) REDACursor_finishReadWriteArea(c);
            open = false;
        }
        ~CloseMatch() { close(); }
    } closeMatch{mc};
    if (!mode.patternWalk && m->state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) return true;
    /* 1 */
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && s->beReaderService != nullptr) {
        s->beReaderService->removeRemoteWriter(s->beReaderService, key.localOid, &key.remoteGuid,
                                               worker);
        PRESPsService_logRemoveRemote(key.remoteGuid, key.localOid, "best effort reader", context);
    }
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) && s->srReaderService != nullptr) {
        s->srReaderService->removeRemoteWriter(s->srReaderService, key.localOid, &key.remoteGuid,
                                               worker);
        PRESPsService_logRemoveRemote(key.remoteGuid, key.localOid, "reliable reader", context);
    }
    /* the services forgot the writer: a removal that fails further on
     * and is tried again does not unregister it a second time */
    PRESPsService_storeRecordField(&m->serviceMask, 0);
    /* 2 */
    if (!gotoLocal(rc, ro, PRES_PS_SERVICE_TABLE_NAME_READER, context)) return false;
    auto *r = modify<PRESPsServiceReaderRW>(rc, PRES_PS_SERVICE_TABLE_NAME_READER, context);
    if (r == nullptr) return false;
    struct CloseReader {
        REDACursor *c;
        ~CloseReader() { REDACursor_finishReadWriteArea(c); }
    } closeReader{rc};
    /* the destruction removes the record; the services already forgot
     * the writer (design note 8) */
    if (mode.patternWalk && PRESPsService_isDestroyedState(r->reader.state)) {
        PRESPsService_storeRecordField(&m->serviceMask, 0);
        return true;
    }
    /* 3 */
    if (!returnFilterMatchStatus(s, m, context)) return false;
    /* 4 */
    if (m->countedForReader && m->compatible && m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
        PRESPsService_waitsForHistoricalData(m)) {
        PRESPsService_storeRecordField(&m->countedForReader, 0);
        if (--r->pendingHistoricalDataCount == 0 && !how.readerGoing &&
            r->historicalDataSemaphore != nullptr &&
            JIXOsapiSemaphore_give(r->historicalDataSemaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
    }
    /* An active channel leaves its remote writer's count of active matched
     * reader channels (a writer that stays: a local reader's removal). */
    if (m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
        !uncountActiveChannel(remoteWriters, ro, context)) {
        return false;
    }
    /* 5, 6 */
    removeSecurity(s, key, m, worker);
    const bool compatible = m->compatible != 0;
    const bool reported = m->matchReported != 0;
    const bool primary = m->firstChannel != 0;
    /* The pair's liveliness goes with its first channel, the record that
     * reports it: the pair is alive while any of its channels is active,
     * as its active channels counted there say, though the first itself
     * may be inactive. */
    const bool pairActive = m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ||
                            (primary && m->activePairChannelCount > 0);
    static const MIGRtpsGuid kZero = {0, 0, 0, 0};
    const MIGRtpsGuid writerGuid =
        std::memcmp(&m->remoteWriterGuid, &kZero, sizeof kZero) != 0 ? m->remoteWriterGuid
                                                                     : key.remoteGuid;
    PRESPsService_storeRecordField(&m->state, PRES_PS_SERVICE_MATCH_STATE_REMOVING);
    if (mode.patternWalk) PRESPsService_storeRecordField(&m->serviceMask, 0);
    const bool keyed = !PRESPsService_isKeylessQueueKind(key.localOid);
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    int changed = 0;
    const bool heldQueue = REDAInlineList_getFirst(&m->remoteWriterQueues) != nullptr;
    PRESPsService_returnMatchingRemoteWriterQueues(&readState, &queryState, &changed, m, &how.now,
                                                   &how.eventTime, keyed ? 1 : 0,
                                                   how.allowNoWriters ? 1 : 0);
    if (heldQueue && !how.readerGoing) PRESPsService_offerRemoteWriterRoom(s, r, context);
    closeMatch.close();
    if (!REDACursor_removeRecord(mc, nullptr, nullptr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_RRW);
        return false;
    }
    if (r->link.matchRecordCount > 0) --r->link.matchRecordCount;
    if (primary && PRESPsService_isUserReaderKind(key.localOid)) {
        --s->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH];
        PRESPsService_offerMatchRoom(s, PRES_PS_SERVICE_REFUSED_READER_PAIRS, context);
    }
    /* 7 (design note 9): none for a reader being destroyed */
    if (changed && !how.readerGoing) {
        r->reader.dataAvailablePending = 1;
        notices->add(r->reader.selfWR);
    }
    /* 8, 11 (design note 7): the states given back are one queue's; with
     * topic queries the conditions follow every queue of the reader. A
     * match without queues (refused for room, or a topic-query channel of
     * a reader without queries) gave no state back and changed no queue:
     * the conditions stay as the reader's samples make them. */
    if (heldQueue) {
        if (REDAInlineList_getFirst(&r->topicQueryQueues) != nullptr) {
            readState = PRESReadCondition_getReadConditionState(r);
            PRESReadCondition_getQueryConditionState(r, &queryState);
        }
        PRESPsReader_updateConditionStatesEA(r, readState, &queryState, worker);
    }
    /* 9 */
    if (compatible && reported) {
        const int transition = pairActive ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                          : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
        PRESPsService_changeReaderLivelinessStatus(s, r, &writerGuid, transition, worker);
        logLiveliness("reader", transition, context);
    }
    /* 10 (design note 9) */
    if ((key.localOid & 0x80u) == 0 && s->statusListener.onDeletedMatchingPair != nullptr) {
        notices->addPair(r->reader.guid, writerGuid);
    }
    return true;
}

/* Stage 1's walk of one remote table over a participant pattern, and
 * stage 2's over an object-id pattern. Returns: false when a record could
 * not be removed (logged; the walk went on). */
bool removeRemoteRecords(PRESPsService *s, REDACursor *c, const MIGRtpsGuid &pattern,
                         bool allEndpoints, bool writers, const char *context, REDAWorker *worker)
{
    bool ok = true;
    const bool byParticipant = PRESPsService_isParticipantPattern(&pattern);
    MIGRtpsGuid first = pattern;
    int at = 0;
    if (byParticipant) {
        first.objectId = 0;
        at = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &first);
    } else {
        REDACursor_gotoTopFnc(c);
        at = REDACursor_gotoNextFnc(c);
    }
    for (; at; at = REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                                   writers ? PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER
                                           : PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            return false;
        }
        if (byParticipant && !samePrefix(*key, pattern)) break;
        if (!byParticipant && key->objectId != pattern.objectId) continue;
        if (!allEndpoints && (writers ? isKeptWriter(key->objectId) : isKeptReader(key->objectId))) {
            continue;
        }
        if (!PRESPsService_removeRemoteEndpointAtCursor(s, c, writers, context, worker)) ok = false;
    }
    return ok;
}

} // namespace

bool PRESPsService_isParticipantPattern(const MIGRtpsGuid *pattern)
{
    return pattern->hostId != 0 && pattern->appId != 0 && pattern->instanceId != 0;
}

int PRESPsService_removeMatchingRemoteEndpoints(PRESService *service, const MIGRtpsGuid *pattern,
                                                int32_t allEndpoints, REDAWorker *worker)
{
    auto *s = reinterpret_cast<PRESPsService *>(service);
    if (s == nullptr || pattern == nullptr) {
        PRESPsService_logError(PATTERN_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    bool ok = true;
    {
        /* 1 */
        REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, PATTERN_CONTEXT, worker);
        REDACursor *readers =
            frame.start(s->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, true);
        if (readers == nullptr) return 0;
        REDACursor *writers =
            frame.start(s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, true);
        if (writers == nullptr) return 0;
        /* 2 */
        if (PRESPsService_isParticipantPattern(pattern)) {
            ok = removeRemoteRecords(s, readers, *pattern, allEndpoints != 0, false,
                                     PATTERN_CONTEXT, worker);
            ok = removeRemoteRecords(s, writers, *pattern, allEndpoints != 0, true,
                                     PATTERN_CONTEXT, worker) &&
                 ok;
        }
    }
    /* tokens parked for endpoints of the participant that were never
     * discovered have no record to leave with */
    if (PRESPsService_isParticipantPattern(pattern) && allEndpoints != 0 &&
        !PRESPsService_removeRemoteParticipantPendingMatches(s, pattern, worker)) {
        ok = false;
    }
    /* 3 (design note 3) */
    PRESPsServiceRemoveMatchingEventStorage event;
    std::memset(&event, 0, sizeof event);
    static_assert(sizeof event.remote == sizeof *pattern, "the pattern fills the event's octets");
    std::memcpy(event.remote, pattern, sizeof event.remote);
    event.selector = static_cast<uint32_t>(allEndpoints);
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = s->facade != nullptr ? s->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &s->eventListeners.removeMatchingRemoteEndpoints.listener, storage,
                              0)) {
        /* the records are gone: their matches are owed (design note 11) */
        __atomic_store_n(&s->removalOwed, 1, __ATOMIC_RELEASE);
        PRESPsService_logError(PATTERN_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return ok ? 1 : 0;
}

namespace {

/* Whether the remote endpoint of the match the cursor stands on has no
 * record any more. */
bool remoteGone(REDACursor *mc, REDACursor *remote)
{
    const auto *r = static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
    return r != nullptr && !REDACursor_gotoWeakReference(remote, nullptr, &r->remoteEndpoint);
}

/* Whether the reader-side match the cursor stands on is left to its
 * reader's destruction with nothing more for a walk to do: the reader is
 * being destroyed and an earlier pass noted its writer channel. Its clear
 * service mask would not say so: a pair never registered with the reader
 * services (an incompatible one) has it clear from the start, and its
 * channel is in the lists all the same. A record that cannot be read is
 * not: the removal then logs it. */
bool leftToDestruction(REDACursor *mc, REDACursor *rc)
{
    int32_t noted = 0;
    if (!REDACursor_copyReadWriteArea(
            mc, nullptr, &noted, static_cast<int>(sizeof noted),
            static_cast<int>(offsetof(PRESPsServiceMatchingRW, goneChannelNoted)), 0) ||
        noted == 0) {
        return false;
    }
    const auto *ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
    if (ro == nullptr || !REDACursor_gotoWeakReference(rc, nullptr, &ro->localEndpoint)) {
        return false;
    }
    const auto *r =
        static_cast<const PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr));
    if (r == nullptr) return false;
    const bool destroyed = PRESPsService_isDestroyedState(r->reader.state);
    REDACursor_finishReadWriteArea(rc);
    return destroyed;
}

/* Records that the pass noted the writer channel of the reader-side
 * match the cursor stands on (a record that cannot be opened is noted
 * again by a later pass, which the lists pass over). */
void markNoted(REDACursor *mc)
{
    auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
    if (m == nullptr) return;
    PRESPsService_storeRecordField(&m->goneChannelNoted, 1);
    REDACursor_finishReadWriteArea(mc);
}

/* The second stage for pattern, or (pattern NULL) for every match whose
 * remote endpoint record is gone; then the writer channels of the
 * reader-side matches removed are noted in *gone while it has room (the
 * matches past that are left, gone->more set). */
int removeMatchesOf(PRESPsService *s, const MIGRtpsGuid *pattern, int32_t allEndpoints,
                    const JIXNtpTime *eventTime, PRESPsServiceGoneWriterChannels *gone,
                    REDAWorker *worker)
{
    const char *context = INTERNAL_CONTEXT;
    /* 1 */
    const ReaderRemoval how = {s->facade != nullptr ? PRESPsService_externalNow(s) : *eventTime,
                               *eventTime, true};
    const Mode mode = {true, context};
    PendingNotices notices;
    bool ok = true;
    bool recordsRemoved = false;
    /* One walk over both match tables, its cursors finished on return
     * (in reverse order); it pauses once notices is full (design note 9). */
    const auto walk = [&]() -> WalkEnd {
        REDACursorFrameOf<6> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
        REDACursor *wc = frame.start(s->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER, false);
        if (wc == nullptr) return WalkEnd::FAILED;
        REDACursor *rc = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER, false);
        if (rc == nullptr) return WalkEnd::FAILED;
        REDACursor *wrr =
            frame.start(s->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR, true);
        if (wrr == nullptr) return WalkEnd::FAILED;
        REDACursor *rrw =
            frame.start(s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW, true);
        if (rrw == nullptr) return WalkEnd::FAILED;
        REDACursor *remoteReaders =
            frame.start(s->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, true);
        if (remoteReaders == nullptr) return WalkEnd::FAILED;
        REDACursor *remoteWriters =
            frame.start(s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, true);
        if (remoteWriters == nullptr) return WalkEnd::FAILED;
        /* 2 (design note 4), on the first walk */
        if (!recordsRemoved && pattern != nullptr && !PRESPsService_isParticipantPattern(pattern)) {
            ok = removeRemoteRecords(s, remoteReaders, *pattern, true, false, context, worker);
            ok = removeRemoteRecords(s, remoteWriters, *pattern, true, true, context, worker) &&
                 ok;
        }
        recordsRemoved = true;
        /* 3 */
        if (!forEachCoveredMatch(
                wrr, PRES_PS_SERVICE_TABLE_NAME_WRR, context, &notices,
                [&](const MIGRtpsGuid &reader) {
                    if (pattern == nullptr) return remoteGone(wrr, remoteReaders);
                    return patternCovers(*pattern, reader) &&
                           (allEndpoints || !isKeptReader(reader.objectId));
                },
                [&] {
                    return removeWriterMatch(s, wrr, wc, remoteReaders, mode, &notices, worker);
                })) {
            return WalkEnd::FAILED;
        }
        if (notices.full()) return WalkEnd::PAUSED;
        /* 4 */
        if (!forEachCoveredMatch(
                rrw, PRES_PS_SERVICE_TABLE_NAME_RRW, context, &notices,
                [&](const MIGRtpsGuid &writer) {
                    if (pattern == nullptr) {
                        if (!remoteGone(rrw, remoteWriters)) return false;
                        /* an earlier pass noted it already: noted again,
                         * such matches would fill every pass */
                        if (leftToDestruction(rrw, rc)) return false;
                        if (gone == nullptr) return true;
                        if (gone->count == PRES_PS_SERVICE_GONE_WRITER_CHANNELS_MAX) {
                            gone->more = 1;
                            return false;
                        }
                        gone->channel[gone->count++] = writer;
                        markNoted(rrw);
                        return true;
                    }
                    return patternCoversChannel(*pattern, rrw, writer) &&
                           (allEndpoints || !isKeptWriter(writer.objectId));
                },
                [&] {
                    return removeReaderMatch(s, rrw, rc, remoteWriters, mode, how, &notices,
                                             worker);
                })) {
            return WalkEnd::FAILED;
        }
        return notices.full() ? WalkEnd::PAUSED : WalkEnd::DONE;
    };
    return walkDeliveringNotices(s, walk, &notices, &ok, context, worker);
}

}  // namespace

int PRESPsService_internalRemoveMatchingRemoteEndpoints(PRESPsService *s,
                                                        const MIGRtpsGuid *pattern,
                                                        int32_t allEndpoints,
                                                        const JIXNtpTime *eventTime,
                                                        REDAWorker *worker)
{
    return removeMatchesOf(s, pattern, allEndpoints, eventTime, nullptr, worker);
}

int PRESPsService_removeOwedMatches(PRESPsService *s, const JIXNtpTime *eventTime,
                                    PRESPsServiceGoneWriterChannels *gone, REDAWorker *worker)
{
    gone->count = 0;
    gone->more = 0;
    if (__atomic_exchange_n(&s->removalOwed, 0, __ATOMIC_ACQ_REL) == 0) return 1;
    const int done = removeMatchesOf(s, nullptr, 1, eventTime, gone, worker);
    if (done && gone->more == 0) return 1;
    __atomic_store_n(&s->removalOwed, 1, __ATOMIC_RELEASE);
    return done;
}

namespace {

/* The writer-side removals of a remote reader: visit(match cursor,
 * notices, remove) runs remove on the matches it picks, pausing once
 * notices is full; the deleted pairs are told after each run (design
 * note 9). Returns: 1, or 0 (logged). */
template <typename Visit>
int removeReaderMatches(PRESPsService *s, const char *context, REDAWorker *worker, Visit visit)
{
    const Mode mode = {false, context};
    PendingNotices notices;
    bool ok = true;
    const auto walk = [&]() -> WalkEnd {
        REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
        REDACursor *wc = frame.start(s->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER, false);
        if (wc == nullptr) return WalkEnd::FAILED;
        REDACursor *mc =
            frame.start(s->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR, true);
        if (mc == nullptr) return WalkEnd::FAILED;
        if (!visit(mc, &notices, [&] {
                return removeWriterMatch(s, mc, wc, nullptr, mode, &notices, worker);
            })) {
            return WalkEnd::FAILED;
        }
        return notices.full() ? WalkEnd::PAUSED : WalkEnd::DONE;
    };
    return walkDeliveringNotices(s, walk, &notices, &ok, context, worker);
}

} // namespace

int PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *s, const MIGRtpsGuid *readerGuid,
                                               REDAWorker *worker)
{
    return removeReaderMatches(s, WRR_CONTEXT, worker,
                               [&](REDACursor *mc, const PendingNotices *notices, auto remove) {
                                   return forEachMatchOf(mc, *readerGuid, notices, remove);
                               });
}

int PRESPsService_removeRemoteReaderPairInWrrTable(PRESPsService *s, const MIGRtpsGuid *readerGuid,
                                                   uint32_t writerOid, const char *context,
                                                   REDAWorker *worker)
{
    const PRESPsServiceMatchKey key = {*readerGuid, writerOid};
    return removeReaderMatches(s, context, worker,
                               [&](REDACursor *mc, const PendingNotices *, auto remove) {
                                   return !REDACursor_gotoKeyEqual(mc, nullptr, &key) || remove();
                               });
}

namespace {

/* The reader-side removals of a remote writer's channelCount channels
 * (at least one): visit(match cursor, channel GUID, notices, remove) runs
 * remove on the matches of the channel it picks, pausing once notices is
 * full (design note 9). Returns: 1, or 0 (logged). */
template <typename Visit>
int removeWriterChannels(PRESPsService *s, const MIGRtpsGuid *writerGuid,
                         const JIXNtpTime *eventTime, int32_t channelCount, const char *context,
                         REDAWorker *worker, Visit visit)
{
    const Mode mode = {false, context};
    const int32_t channels = channelCount > 0 ? channelCount : 1;
    const JIXNtpTime now = s->facade != nullptr ? PRESPsService_externalNow(s) : *eventTime;
    PendingNotices notices;
    bool ok = true;
    const auto walk = [&]() -> WalkEnd {
        REDACursorFrameOf<3> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
        REDACursor *rc = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER, false);
        if (rc == nullptr) return WalkEnd::FAILED;
        REDACursor *mc =
            frame.start(s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW, true);
        if (mc == nullptr) return WalkEnd::FAILED;
        REDACursor *wc =
            frame.start(s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, false);
        if (wc == nullptr) return WalkEnd::FAILED;
        for (int32_t i = 0; i < channels && !notices.full(); ++i) {
            /* design note 12 */
            const ReaderRemoval how = {now, *eventTime, true};
            MIGRtpsGuid channelGuid = *writerGuid;
            channelGuid.objectId = PRESPsServiceMatchKey_channelOid(writerGuid->objectId, i);
            if (!visit(mc, channelGuid, &notices, [&] {
                    return removeReaderMatch(s, mc, rc, wc, mode, how, &notices, worker);
                })) {
                return WalkEnd::FAILED;
            }
        }
        return notices.full() ? WalkEnd::PAUSED : WalkEnd::DONE;
    };
    return walkDeliveringNotices(s, walk, &notices, &ok, context, worker);
}

} // namespace

int PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *s, const MIGRtpsGuid *writerGuid,
                                               const JIXNtpTime *eventTime, int32_t channelCount,
                                               REDAWorker *worker)
{
    return removeWriterChannels(s, writerGuid, eventTime, channelCount, RRW_CONTEXT, worker,
                                [](REDACursor *mc, const MIGRtpsGuid &channel,
                                   const PendingNotices *notices, auto remove) {
                                    return forEachMatchOf(mc, channel, notices, remove);
                                });
}

int PRESPsService_removeRemoteWriterPairInRrwTable(PRESPsService *s, const MIGRtpsGuid *writerGuid,
                                                   uint32_t readerOid, const JIXNtpTime *eventTime,
                                                   int32_t channelCount, const char *context,
                                                   REDAWorker *worker)
{
    return removeWriterChannels(s, writerGuid, eventTime, channelCount, context, worker,
                                [readerOid](REDACursor *mc, const MIGRtpsGuid &channel,
                                            const PendingNotices *, auto remove) {
                                    const PRESPsServiceMatchKey key = {channel, readerOid};
                                    return !REDACursor_gotoKeyEqual(mc, nullptr, &key) || remove();
                                });
}

int PRESPsService_removeLocalEndpointMatches(PRESPsService *s, bool writer, uint32_t localOid,
                                             const char *context, REDAWorker *worker)
{
    const Mode mode = {false, context};
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRR : PRES_PS_SERVICE_TABLE_NAME_RRW;
    const JIXNtpTime zero = {0, 0};
    const JIXNtpTime now = s->facade != nullptr ? PRESPsService_externalNow(s) : zero;
    const ReaderRemoval how = {now, now, true, true};
    PendingNotices notices;
    bool ok = true;
    const auto walk = [&]() -> WalkEnd {
        REDACursorFrameOf<3> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
        REDACursor *local = frame.start(
            writer ? s->writerCursor[0] : s->readerCursor[0],
            writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER, false);
        if (local == nullptr) return WalkEnd::FAILED;
        REDACursor *mc = frame.start(
            writer ? s->writerReaderMatchCursor[0] : s->readerWriterMatchCursor[0], table, true);
        if (mc == nullptr) return WalkEnd::FAILED;
        REDACursor *remoteReaders = nullptr;
        REDACursor *remoteWriters = nullptr;
        if (writer) {
            remoteReaders = frame.start(s->remoteReaderCursor[0],
                                        PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, true);
            if (remoteReaders == nullptr) return WalkEnd::FAILED;
        } else {
            remoteWriters = frame.start(s->remoteWriterCursor[0],
                                        PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, false);
            if (remoteWriters == nullptr) return WalkEnd::FAILED;
        }
        const auto ofLocal = [&](const MIGRtpsGuid &) {
            return static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc))
                       ->localOid == localOid;
        };
        const auto remove = [&] {
            return writer ? removeWriterMatch(s, mc, local, remoteReaders, mode, &notices, worker)
                          : removeReaderMatch(s, mc, local, remoteWriters, mode, how,
                                              &notices, worker);
        };
        if (!forEachCoveredMatch(mc, table, context, &notices, ofLocal, remove)) {
            return WalkEnd::FAILED;
        }
        return notices.full() ? WalkEnd::PAUSED : WalkEnd::DONE;
    };
    return walkDeliveringNotices(s, walk, &notices, &ok, context, worker);
}

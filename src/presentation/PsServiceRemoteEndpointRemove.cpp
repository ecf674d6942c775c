/* PsServiceRemoteEndpointRemove: the removal of discovered writers and
 * readers (the removeRemoteEndpoint and removeRemoteEndpointsByTopic
 * slots) and the ignoring of one.
 *
 * Design notes.
 * 1. Order for one record, under the table lock held from the cursor's
 *    start to its finish: the name buffers go back (and are cleared in the
 *    read-only area, which older cursors may still read); the read-write
 *    area is copied aside with `asserted` cleared and left; the record is
 *    removed; the partition reference and the count go. Then the ping
 *    destinations, the remove event, the pair and TypeObject references,
 *    and the listener; the reference areas are never entered under the
 *    record's area. The record's other buffers stay in it until the
 *    database frees it: its finalizer gives them back then.
 * 2. A failure to remove the ping destinations or to post the remove
 *    event does not stop the removal: it is logged, the rest is done (a
 *    writer would otherwise keep a match with a reader that is gone) and
 *    the operation returns false. With a locator ping channel, the
 *    endpoint's unicast and multicast locators the assertion gave the
 *    channel are taken off it.
 * 3. The event record is the GUID, the kind octet and, for writers, the
 *    count of channels the writer is linked on with the effective access
 *    scope: a writer of service kind 1 with group scope counts as topic
 *    scope (1). The count is the one linking used for the writer's match
 *    records and virtual writers (PRESPsService_remoteWriterLinkedChannelCount),
 *    not the writer's sequence-number entries alone: a discovered writer
 *    announces none, yet a writer answering topic queries, or one of
 *    several locator filters, is linked on more than one channel, and the
 *    removal must reach every one of them.
 * 4. Removal by topic leaves pending matches to its caller. It gives back
 *    the pair reference of every record it removes, as the single removal
 *    does: those of another pair at once, those of the given pair once
 *    both tables are walked, as the walk compares every record's pair
 *    with it (the caller, ignoring the pair, holds it with a count of its
 *    own). Kept, they would hold a pair of another type with the topic's
 *    name, which the removed endpoints no longer use, for the
 *    participant's life.
 * 5. The cursors that give back what a record references (its partition,
 *    pair and names, TypeObject) are made for the worker before the
 *    record is touched: a worker's cursor is made at its first start,
 *    which may fail for memory, and failing there, once the record is
 *    gone, would keep them for the participant's life while the removal
 *    answered success. A cursor that cannot be made fails the removal
 *    with the record still in place.
 * 6. A remove event that could not be posted leaves the record gone and
 *    its matches owed (PRESPsService_removeOwedMatches) with the removal
 *    failed, so discovery removes the endpoint again; that retry finds no
 *    record. While matches are owed it posts a remove event of its own,
 *    which takes them: otherwise they would wait for the event of some
 *    other endpoint's removal, the local endpoints matched meanwhile with
 *    one that is gone.
 * 7. A table removal that answers failure leaves the record in the
 *    table, its weak reference still valid (the table gives the
 *    reference back before it unlinks the record): the removal puts back
 *    what it cleared in the record (its partition reference and asserted
 *    mark), gives nothing back and answers failure, so a later removal
 *    finds the record whole. Leaving the reference cleared would keep the
 *    partition for the participant's life, its only copy gone with the
 *    call. */
#include "presentation/PsServiceRemoteEndpoint.h"

#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServicePartition.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_REMOVE_DESTINATIONS_FAILURE = {
    0x2173B05, "Failed to remove destination locator\n"};

namespace {

constexpr const char *REMOVE_CONTEXT = "PRESPsService_removeRemoteEndpoint";
constexpr const char *BY_TOPIC_CONTEXT = "PRESPsService_removeRemoteEndpointsByTopic";
constexpr int REMOVE_SLOT = 0; /* the assertion's cursor: both hold the lock */
/* The kind octet of a remove event that only takes the owed matches. */
constexpr uint32_t OWED_ONLY_KIND = 0;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

uint32_t kindOf(uint32_t objectId) { return objectId & 0x3fu; }
bool isWriterKind(uint32_t kind) { return kind == 2 || kind == 3; }
bool isReaderKind(uint32_t kind) { return kind == 4 || kind == 7 || kind == 60 || kind == 61; }

struct WriterTable {
    typedef PRESPsServiceRemoteWriterRO RO;
    typedef PRESPsServiceRemoteWriterRW RW;
    static constexpr int counter = PRES_PS_SERVICE_COUNT_REMOTE_WRITER;
    static REDACursorPerWorker *cursor(PRESPsService *s) { return s->remoteWriterCursor[REMOVE_SLOT]; }
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER; }
    static REDAFastBufferPool *namePool(PRESPsService *s) { return s->remoteWriterPublicationNamePool; }
    static PRESEntityNameQosPolicy *name(RO *ro) { return &ro->publicationName; }
    static void fillEvent(PRESPsServiceRemoveRemoteEventStorage *e, const RO &ro, const RW &rw)
    {
        e->count = PRESPsService_remoteWriterLinkedChannelCount(&rw); /* design note 3 */
        e->scope = ro.serviceKind == 1 && ro.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP
                       ? 1
                       : ro.presentation.accessScope;
    }
    static void release(PRESPsService *s, RW *rw, REDAWorker *worker)
    {
        PRESPsService_releaseRemoteWriter(s, nullptr, rw, worker);
    }
    static const PRESLocatorQosPolicy *multicast(const RW &) { return nullptr; }
};

struct ReaderTable {
    typedef PRESPsServiceRemoteReaderRO RO;
    typedef PRESPsServiceRemoteReaderRW RW;
    static constexpr int counter = PRES_PS_SERVICE_COUNT_REMOTE_READER;
    static REDACursorPerWorker *cursor(PRESPsService *s) { return s->remoteReaderCursor[REMOVE_SLOT]; }
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER; }
    static REDAFastBufferPool *namePool(PRESPsService *s) { return s->remoteReaderSubscriptionNamePool; }
    static PRESEntityNameQosPolicy *name(RO *ro) { return &ro->subscriptionName; }
    static void fillEvent(PRESPsServiceRemoveRemoteEventStorage *, const RO &, const RW &) {}
    static void release(PRESPsService *s, RW *rw, REDAWorker *worker)
    {
        PRESPsService_releaseRemoteReader(s, nullptr, rw, worker);
    }
    static const PRESLocatorQosPolicy *multicast(const RW &rw) { return &rw.multicastLocator; }
};

/* What a removed record leaves for the steps after the table. */
template <typename Table>
struct Removed {
    MIGRtpsGuid guid;
    REDAWeakReference topicType;
    typename Table::RW held; /* the read-write area's copy */
    PRESPsServiceRemoveRemoteEventStorage event;
};

void returnName(REDAFastBufferPool *pool, char **name)
{
    if (*name != nullptr) REDAFastBufferPool_returnBuffer(pool, *name);
    *name = nullptr;
}

/* Design note 5. Returns: false (logged) when a cursor cannot be made. */
bool assertReleaseCursors(PRESPsService *s, const char *context, REDAWorker *worker)
{
    const PRESParticipant *p = s->participant;
    REDACursorPerWorker *const slots[] = {s->partitionCursor[0],
                                          p != nullptr ? p->topicTypeCursorPerWorker : nullptr,
                                          p != nullptr ? p->stringCursorPerWorker : nullptr,
                                          p != nullptr ? p->typeObjectCursorPerWorker : nullptr};
    for (REDACursorPerWorker *slot : slots) {
        if (slot != nullptr && REDAWorker_assertObject(worker, slot->registration) == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

/* Design note 7: a record the table kept gets back the fields its
 * removal cleared. */
template <typename Table>
void restoreHeld(REDACursor *c, const typename Table::RW &held, const char *context)
{
    auto *rw = static_cast<typename Table::RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, Table::table());
        return;
    }
    PRESPsService_storeRecordField(&rw->asserted, held.asserted);
    PRESPsService_storeRecordField(&rw->partitionRef, held.partitionRef);
    REDACursor_finishReadWriteArea(c);
}

/* Design note 1, the table part, on the record the cursor is at.
 * Returns: false (logged) when the record stays (design note 7). */
template <typename Table>
bool takeOut(PRESPsService *s, REDACursor *c, const char *context, Removed<Table> *out,
             REDAWorker *worker)
{
    const char *table = Table::table();
    if (!assertReleaseCursors(s, context, worker)) return false;
    auto *ro = static_cast<typename Table::RO *>(REDACursor_getReadOnlyAreaFnc(c));
    const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c));
    if (ro == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
        return false;
    }
    if (key == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
        return false;
    }
    out->guid = *key;
    auto *rw = static_cast<typename Table::RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return false;
    }
    /* The reader-activity check copies remote writer records without
     * their area: the stores are atomic words. */
    PRESPsService_storeRecordField(&rw->asserted, 0);
    std::memcpy(&out->held, rw, sizeof out->held);
    PRESPsService_storeRecordField(&rw->partitionRef, REDA_WEAK_REFERENCE_INVALID);
    REDACursor_finishReadWriteArea(c);
    if (!REDACursor_removeRecord(c, nullptr, nullptr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        restoreHeld<Table>(c, out->held, context);
        return false;
    }
    PRESEntityNameQosPolicy *name = Table::name(ro);
    returnName(Table::namePool(s), &name->name);
    returnName(Table::namePool(s), &name->roleName);
    out->topicType = ro->topicType;
    std::memset(&out->event, 0, sizeof out->event);
    out->event.guid = out->guid;
    out->event.objectId = out->guid.objectId & 0xffu;
    Table::fillEvent(&out->event, *ro, out->held);

    REDAWeakReference &partition = out->held.partitionRef;
    if (!PRESPsService_isPartitionReferenceAbsent(&partition) &&
        !PRESPsQosTable_removePartition(s, &partition, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "removePartition");
    }
    partition = REDA_WEAK_REFERENCE_INVALID;
    if (PRESPsService_isUserKind(out->guid.objectId)) --s->count[Table::counter];
    return true;
}

bool postRemoveEvent(PRESPsService *s, const PRESPsServiceRemoveRemoteEventStorage &event,
                     const char *context)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    static_assert(sizeof event <= sizeof storage, "the remove event fits the event storage");
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = s->facade != nullptr ? s->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &s->eventListeners.removeRemoteEndpointInMatchingTable.listener,
                              storage, 0)) {
        /* the record is gone: its matches are owed to the next removal's
         * event (PRESPsService_removeOwedMatches) */
        __atomic_store_n(&s->removalOwed, 1, __ATOMIC_RELEASE);
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

/* Design note 6: a removal that finds no record while a remove event is
 * owed posts one that only takes the owed matches (its kind octet, 0,
 * names neither a writer nor a reader). Returns: false when it could not
 * be posted (logged; still owed). */
bool postOwedRemoval(PRESPsService *s, const MIGRtpsGuid &guid, const char *context)
{
    if (__atomic_load_n(&s->removalOwed, __ATOMIC_ACQUIRE) == 0) return true;
    PRESPsServiceRemoveRemoteEventStorage event;
    std::memset(&event, 0, sizeof event);
    event.guid = guid;
    event.objectId = OWED_ONLY_KIND;
    return postRemoveEvent(s, event, context);
}

/* Design notes 1 and 2, after the table. releasePair: the pair reference
 * is given back here (design note 4 for the removal by topic). Returns:
 * false when the ping destinations could not be removed or the remove
 * event could not be posted (logged). */
template <typename Table>
bool finishRemoval(PRESPsService *s, Removed<Table> *r, bool releasePair, const char *context,
                   REDAWorker *worker, bool postEvent = true)
{
    PRESParticipant *participant = s->participant;
    bool ok = true;
    /* set inside the participant's table area, which is not held here */
    auto *ping = static_cast<PRESLocatorPingChannel *>(
        __atomic_load_n(&participant->locatorPingChannel, __ATOMIC_ACQUIRE));
    /* a record marked pingGivenBack holds no destination there */
    if (ping != nullptr && r->held.pingGivenBack == 0 &&
        !PRESLocatorPingChannel_removeRemoteEndpointDestinations(
            ping, &r->held.unicastLocator, Table::multicast(r->held), worker)) {
        PRESPsService_logError(context, &PRES_LOG_PS_SERVICE_REMOVE_DESTINATIONS_FAILURE);
        ok = false;
    }
    /* without the event the local endpoints stay matched with it */
    if (postEvent && !postRemoveEvent(s, r->event, context)) ok = false;
    if (releasePair && PRESPsService_isValidReference(&r->topicType) &&
        !PRESParticipant_removeRemoteTopicType(participant, &r->topicType, worker)) {
        PRESPsService_logError(context, &JIX_LOG_REMOVE_FAILURE_s, "remoteTopicType");
    }
    REDAWeakReference &typeObject = r->held.typeObjectRef;
    if (PRESPsService_isValidReference(&typeObject) &&
        !PRESParticipant_removeTypeObject(participant, &typeObject, 0, worker)) {
        PRESPsService_logError(context, &JIX_LOG_REMOVE_FAILURE_s, "TypeObject from table");
    }
    typeObject = REDA_WEAK_REFERENCE_INVALID;
    Table::release(s, &r->held, worker);
    auto *listener =
        static_cast<PRESPsServiceRemoteEndpointConfigListener *>(s->remoteEndpointConfigListener);
    if (!(r->guid.objectId & 0x80u) && listener != nullptr &&
        listener->onRemoteEndpointRemoved != nullptr) {
        listener->onRemoteEndpointRemoved(listener, &r->guid, worker);
    }
    return ok;
}

template <typename Table>
int removeOne(PRESPsService *s, int *failReason, const MIGRtpsGuid *guid, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, REMOVE_CONTEXT, worker);
    REDACursor *c = frame.start(Table::cursor(s), Table::table(), true);
    if (c == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        frame.finish();
        /* design note 6: when the owed event cannot be posted either, the
         * removal fails, so that its caller tries again */
        setReason(failReason, postOwedRemoval(s, *guid, REMOVE_CONTEXT) ? PRES_RETCODE_NOT_FOUND
                                                                        : PRES_RETCODE_ERROR);
        return 0;
    }
    Removed<Table> removed;
    if (!takeOut<Table>(s, c, REMOVE_CONTEXT, &removed, worker)) {
        frame.finish();
        return 0;
    }
    const bool ok = finishRemoval<Table>(s, &removed, true, REMOVE_CONTEXT, worker);
    frame.finish();
    return ok ? 1 : 0;
}

/* Removes the records of the table whose pair has topic's name, counting
 * them into *count and those on topic itself into *onTopic, whose pair
 * references are the caller's to give back (design note 4); the table's
 * cursor, started locked on the caller's frame, stays open until the
 * caller finishes the frame (the writer table's stays open while the
 * readers are walked). Returns: false on a cursor failure (logged under
 * the frame's context; nothing started), when a record's topic name could
 * not be compared (it stays) or when some ping destinations could not be
 * removed or a remove event could not be posted. */
template <typename Table>
bool removeByTopic(REDACursorFrame &frame, PRESPsService *s, const REDAWeakReference *topic,
                   int32_t *count, int32_t *onTopic, REDAWorker *worker)
{
    REDACursor *c = frame.start(Table::cursor(s), Table::table(), true);
    if (c == nullptr) return false;
    bool ok = true;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *ro = static_cast<const typename Table::RO *>(REDACursor_getReadOnlyAreaFnc(c));
        if (ro == nullptr) {
            PRESPsService_logError(BY_TOPIC_CONTEXT, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                   Table::table());
            return false;
        }
        if (!PRESPsService_isValidReference(&ro->topicType)) continue;
        /* a name that could not be compared is not taken for another:
         * the record stays and the removal fails (logged) */
        const int sameTopic = PRESParticipant_compareTopicName(s->participant, &ro->topicType,
                                                               topic, nullptr, worker);
        if (sameTopic < 0) ok = false;
        if (sameTopic != 1) continue;
        Removed<Table> removed;
        if (!takeOut<Table>(s, c, BY_TOPIC_CONTEXT, &removed, worker)) return false;
        const bool ownPair = REDAWeakReference_compare(&removed.topicType, topic) == 0;
        if (!finishRemoval<Table>(s, &removed, !ownPair, BY_TOPIC_CONTEXT, worker)) ok = false;
        if (ownPair) ++*onTopic;
        ++*count;
    }
    return ok;
}

}  // namespace

int PRESPsService_removeRemoteEndpoint(PRESService *service, int *failReason,
                                       const MIGRtpsGuid *guid, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    auto *s = reinterpret_cast<PRESPsService *>(service);
    if (s == nullptr || guid == nullptr) {
        PRESPsService_logError(REMOVE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (PRESParticipant_isAuthenticationEnabled(s->participant)) {
        PRESPsService_removeRemoteEndpointPendingMatches(s, guid, nullptr, worker);
    }
    const uint32_t kind = kindOf(guid->objectId);
    if (isWriterKind(kind)) return removeOne<WriterTable>(s, failReason, guid, worker);
    if (isReaderKind(kind)) return removeOne<ReaderTable>(s, failReason, guid, worker);
    PRESPsService_logError(REMOVE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return 0;
}

int PRESPsService_ignoreRemoteEndpoint(PRESPsService *s, const MIGRtpsGuid *guid,
                                       REDAWorker *worker)
{
    static const char *const context = "PRESPsService_ignoreRemoteEndpoint";
    if (!PRESParticipant_assertEntityToIgnoreTable(s->participant, guid, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "assert entity to ignore table");
        return 0;
    }
    int reason = PRES_RETCODE_ERROR;
    if (!PRESPsService_removeRemoteEndpoint(&s->base, &reason, guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove remote endpoint");
        return 0;
    }
    return 1;
}

int PRESPsService_removeRemoteEndpointsByTopic(PRESService *service, int *failReason,
                                               int32_t *removedCount,
                                               const REDAWeakReference *topic,
                                               REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    auto *s = reinterpret_cast<PRESPsService *>(service);
    if (s == nullptr || topic == nullptr) {
        PRESPsService_logError(BY_TOPIC_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int32_t count = 0;
    int32_t onTopic = 0;
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, BY_TOPIC_CONTEXT, worker);
    bool ok = removeByTopic<WriterTable>(frame, s, topic, &count, &onTopic, worker);
    if (frame.depth() == 1) { /* the writer table's cursor started */
        ok = removeByTopic<ReaderTable>(frame, s, topic, &count, &onTopic, worker) && ok;
    }
    frame.finish(); /* the readers' cursor, then the writers' */
    /* design note 4: the removed records' references to the given pair */
    for (int32_t i = 0; i < onTopic; ++i) {
        if (!PRESParticipant_removeRemoteTopicType(s->participant, topic, worker)) {
            PRESPsService_logError(BY_TOPIC_CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "remoteTopicType");
        }
    }
    if (!ok) return 0;
    if (removedCount != nullptr) *removedCount = count;
    return 1;
}

/* The record at the cursor without the remove event: the pattern removal
 * (PsServiceMatchRemove.cpp) undoes the matches with an event of its own. */
bool PRESPsService_removeRemoteEndpointAtCursor(PRESPsService *service, REDACursor *cursor,
                                                bool writer, const char *context,
                                                REDAWorker *worker)
{
    if (writer) {
        Removed<WriterTable> removed;
        return takeOut<WriterTable>(service, cursor, context, &removed, worker) &&
               finishRemoval<WriterTable>(service, &removed, true, context, worker, false);
    }
    Removed<ReaderTable> removed;
    return takeOut<ReaderTable>(service, cursor, context, &removed, worker) &&
           finishRemoval<ReaderTable>(service, &removed, true, context, worker, false);
}

MIGRtpsGuid PRESPsService_removedVirtualWriterGuid(const PRESPsServiceRemoveRemoteEventStorage *event,
                                                   int32_t i)
{
    MIGRtpsGuid guid = event->guid;
    guid.objectId += 256u * static_cast<uint32_t>(i);
    return guid;
}

/* The anonymous writer service: the service and its two tables, the
 * writer records (create, property change, destroy, history range) and
 * their remote readers, whose locators are the writer's destinations.
 *
 * Design notes.
 * 1. A writer's destination group holds exactly the destinations its
 *    remote readers contributed; each reader remembers its own in a list
 *    of nodes so a re-assertion can add the new set before dropping the
 *    old one (a destination in both sets never leaves the group).
 * 2. Events carry {writer, epoch}; raising an epoch in the record is how a
 *    property change or a destruction retires the events already posted.
 * 3. A writer whose sampleListener is NULL is being destroyed (or its
 *    destruction failed half-way): nothing acts on it any more. */
#include "reliability/AnonWriterService.h"
#include "reliability/AnonWriterServiceImpl.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Database.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "netio/Sender.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "rtps/Interpreter.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

namespace {

using namespace jix_anw;

// Narrows memcmp's result to -1, 0 or 1. The comparison is by raw octets, padding and pointer
// members included, so two areas that differ just in padding count as different; createWriter
// zeroes both writer areas before filling them for this reason as well.
int compareOctets(const void *left, const void *right, size_t size)
{
    const int c = std::memcmp(left, right, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A writer's key is one uint32_t compared as a number, which is why gotoKeyEqual can be handed the
// address of a plain writerOid.
const REDAOrderedDataType WRITER_KEY_TYPE = {sizeof(uint32_t), alignof(uint32_t),
                                             REDAOrderedDataType_compareUInt,
                                             REDAOrderedDataType_printInt};
const REDAOrderedDataType WRITER_RO_TYPE = {sizeof(WriterRO), alignof(WriterRO),
                                            COMMENDAnonWriterServiceWriterRO_compare,
                                            COMMENDAnonWriterServiceWriterRO_print};
const REDAOrderedDataType WRITER_RW_TYPE = {sizeof(WriterRW), alignof(WriterRW),
                                            COMMENDAnonWriterServiceWriterRW_compare,
                                            COMMENDAnonWriterServiceWriterRW_print};
// The key is compared as five unsigned words: the writer's and the four of the reader's guid.
// destroyWriter depends on this order to find the readers of one writer next to each other,
// starting at the key whose guid words are zero.
const REDAOrderedDataType READER_KEY_TYPE = {sizeof(ReaderKey), alignof(ReaderKey),
                                             REDAOrderedDataType_compareFiveUInt,
                                             REDAOrderedDataType_printFiveInt};
const REDAOrderedDataType READER_RW_TYPE = {sizeof(ReaderRW), alignof(ReaderRW),
                                            COMMENDAnonWriterServiceRemoteReaderRW_compare,
                                            COMMENDAnonWriterServiceRemoteReaderRW_print};

// Entries are matched by position to the members of COMMENDWriterService, so an entry may move
// only together with that structure. A null entry is an operation this service does not provide.
// COMMENDAnonWriterService_new copies the table into the service it creates.
const COMMENDWriterService ANON_WRITER_SERVICE_TABLE = {
    COMMENDAnonWriterService_createWriter,
    COMMENDAnonWriterService_setWriterProperty,
    COMMENDAnonWriterService_destroyWriter,
    COMMENDAnonWriterService_assertRemoteReader,
    COMMENDAnonWriterService_removeRemoteReader,
    nullptr, /* invalidateRemoteReaderFilter */
    COMMENDAnonWriterService_write,
    COMMENDAnonWriterService_stateChanged,
    COMMENDAnonWriterService_assertLiveliness,
    COMMENDAnonWriterService_shutdown,
    COMMENDAnonWriterService_delete,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

/* now + period (carry into the seconds; infinite stays infinite).
 * Returns: 1, or 0 when the clock fails. */
int timeAfter(COMMENDAnonWriterService *me, JIXNtpTime *out, const JIXNtpTime &period)
{
    JIXNtpTime now;
    JIXClock *clock = me->facade->clock;
    // On a clock failure out is left unwritten, so a caller has to test the result before using
    // the time.
    if (!clock->getTime(clock, &now)) return 0;
    *out = addTime(now, period);
    return 1;
}

/* Posts an announcement event with compare length 0. Returns: 1, or 0. */
int postEvent(COMMENDAnonWriterService *me, const COMMENDAnonWriterServiceEventListener *listener,
              const REDAWeakReference &writer, int32_t epoch, const JIXNtpTime &delay)
{
    // The due time is worked out first, so a clock failure ends the call before anything is handed
    // to the generator. With a delay of 30 s at clock time 100 s the event is due at 130 s; a zero
    // delay makes it due at once.
    JIXNtpTime time;
    if (!timeAfter(me, &time, delay)) return 0;
    uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
    COMMENDAnonWriterServiceEventStorage s;
    // Zeroing the structure as well as the buffer gives its padding a defined value before the
    // whole of it is copied as octets.
    std::memset(&s, 0, sizeof s);
    s.writer = writer;
    s.epoch = epoch;
    std::memcpy(storage, &s, sizeof s);
    const JIXNtpTime snooze = {0, 0};
    JIXEventGenerator *g = me->facade->eventGenerator;
    // The generator is given the address of a listener embedded in the service itself, so the
    // service must outlive the events it has posted.
    return g->postEvent(g, &time, &snooze, &listener->listener, storage, 0);
}

/* Takes every node out of the writer's group and back to the pool,
 * the last count of the list (the oldest first-added set ends the list). */
void dropNodes(COMMENDAnonWriterService *me, JIXNetioDestinationGroup *group, ReaderRW *reader,
               REDAInlineListNode *from, int32_t count, REDAWorker *worker)
{
    // The walk starts at from and ends after count nodes, or sooner if the list runs out. That
    // lets a caller drop just the front part or just the tail of a reader's list.
    REDAInlineListNode *n = from;
    for (int32_t i = 0; i < count && n != nullptr; ++i) {
        // The successor is read before the node is unlinked and returned to the pool, because its
        // link must not be read afterwards.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        // The cast holds only while the list node is the first member of DestinationNode.
        DestinationNode *d = reinterpret_cast<DestinationNode *>(n);
        // The destination reference lives inside the node, so it is given up before the node's
        // buffer goes back to the pool.
        me->facade->removeDestination(me->facade, group, &d->destination, worker);
        REDAInlineList_removeNodeEA(&reader->destinations, n);
        REDAFastBufferPool_returnBuffer(me->destinationPool, d);
        n = next;
    }
}

void dropAllNodes(COMMENDAnonWriterService *me, JIXNetioDestinationGroup *group, ReaderRW *reader,
                  REDAWorker *worker)
{
    // The count comes from the list and not from destinationCount. During a first assertion nodes
    // are already linked while destinationCount is still 0, and undoing that assertion has to
    // reach them too.
    dropNodes(me, group, reader, REDAInlineList_getFirst(&reader->destinations),
              REDAInlineList_getSize(&reader->destinations), worker);
    reader->destinationCount = 0;
}

/* Gives back the destinations of the reader record readers stands on and
 * removes the record. Returns: false (logged under context) when its area
 * cannot be modified or the record removed. */
bool removeReaderRecord(COMMENDAnonWriterService *me, JIXNetioDestinationGroup *group,
                        REDACursor *readers, const char *context, REDAWorker *worker)
{
    // The destinations go before the record because the list head is stored in the record's area;
    // removing the record first would lose the nodes and leave their destinations in the group.
    // The interpreter listener is not touched here and remains the caller's concern.
    ReaderRW *reader = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
    if (reader == nullptr) {
        ANW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        return false;
    }
    dropAllNodes(me, group, reader, worker);
    // The area is closed before the same cursor removes the record.
    REDACursor_finishReadWriteArea(readers);
    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        ANW_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
        return false;
    }
    return true;
}

// Lays out the interpreter key as the four guid words followed by the writer's.
// assertRemoteReader, destroyWriter and removeRemoteReader build it here, so that a listener is
// removed under exactly the key it was asserted with.
void interpreterKey(uint32_t key[5], const MIGRtpsGuid &guid, uint32_t writerOid)
{
    key[0] = guid.hostId;
    key[1] = guid.appId;
    key[2] = guid.instanceId;
    key[3] = guid.objectId;
    key[4] = writerOid;
}

// Formats a guid for log messages. A word takes at most 10 characters ("0XFFFFFFFF"), so the
// longest text is 4 * 10 + 3 commas = 43 characters plus the terminator, which fits the 64 octets
// the callers supply. A zero word is printed as plain "0".
void guidText(const MIGRtpsGuid &g, char *text, size_t size)
{
    std::snprintf(text, size, "%#X,%#X,%#X,%#X", static_cast<unsigned>(g.hostId),
                  static_cast<unsigned>(g.appId), static_cast<unsigned>(g.instanceId),
                  static_cast<unsigned>(g.objectId));
}

/* Removes the tables a failed creation made, so the names can be used
 * again. */
void removeTablesMade(COMMENDAnonWriterService *me, REDAWorker *worker)
{
    for (REDAWeakReference &table : me->tables) {
        // A reference that is still noReference() belongs to a table that was not created. This
        // works because the service sets the references to that value before creating the first
        // table.
        if (!isValid(table)) continue;
        REDACursorOwn_removeTable(me->database, &table, worker);
        // Clearing the reference makes a second pass skip this table.
        table = noReference();
    }
}

}  // namespace

using namespace jix_anw;

/* ------------------------------------------------------------------------
 * Area compare and print */

int COMMENDAnonWriterServiceWriterRO_compare(const void *l, const void *r)
{
    return compareOctets(l, r, sizeof(WriterRO));
}
int COMMENDAnonWriterServiceWriterRW_compare(const void *l, const void *r)
{
    return compareOctets(l, r, sizeof(WriterRW));
}
int COMMENDAnonWriterServiceRemoteReaderRW_compare(const void *l, const void *r)
{
    return compareOctets(l, r, sizeof(ReaderRW));
}
// The three print functions fill the print entry of the table type descriptions and write nothing,
// so printing one of these areas yields no text.
void COMMENDAnonWriterServiceWriterRO_print(const void *, const char *, int) {}
void COMMENDAnonWriterServiceWriterRW_print(const void *, const char *, int) {}
void COMMENDAnonWriterServiceRemoteReaderRW_print(const void *, const char *, int) {}

/* ------------------------------------------------------------------------
 * The service */

COMMENDAnonWriterServiceWriterProperty COMMENDAnonWriterServiceWriterProperty_default()
{
    COMMENDAnonWriterServiceWriterProperty p;
    // What is not set below stays zero. In particular ownEntryports is 0, which selects a
    // periodically announcing writer, and domainBroadcastPeriod is zero, for which createWriter
    // posts no domain broadcast event.
    std::memset(&p, 0, sizeof p);
    // An absent locator is represented by noLocator(), so the array is filled with that value
    // instead of relying on zeroed octets.
    for (JIXNetioLocator &l : p.unicastLocators) l = noLocator();
    p.announceData = 1;
    // The period is 30 s; its fraction was zeroed above. Being neither zero nor infinite, it makes
    // createWriter post a first broadcast event 30 s after creation.
    p.broadcastPeriod.sec = 30;
    p.maxBytesPerNackResponse = 5000;
    p.domainBroadcastLocator = noLocator();
    return p;
}

COMMENDAnonWriterService *COMMENDAnonWriterService_new(
    REDADatabase *database, COMMENDFacade *facade, const COMMENDAnonWriterServiceProperty *property,
    REDAExclusiveArea *tableArea, REDAWorker *worker)
{
    // Creation either returns a complete service or undoes what it made: the structure first, then
    // the node pool, the two tables and finally the cursors. Until the structure exists there is
    // nothing to undo, so the first two failures return directly; the later ones go through
    // fail().
    static const char *const CONTEXT = "COMMENDAnonWriterService_new";
    if (database == nullptr || facade == nullptr || tableArea == nullptr || property == nullptr ||
        worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDAnonWriterService *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, COMMENDAnonWriterService) == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                  static_cast<int>(sizeof(COMMENDAnonWriterService)));
        return nullptr;
    }
    me->table = ANON_WRITER_SERVICE_TABLE;
    me->database = database;
    me->facade = facade;
    me->submessageListener.onSubmessage = COMMENDAnonWriterService_onSubmessage;
    // The listeners carry the service's own address, so the structure cannot be moved or copied to
    // another place once it is in use.
    me->submessageListener.listenerData = me;
    me->broadcastListener.listener.onEvent = COMMENDAnonWriterService_onBroadcastEvent;
    me->broadcastListener.service = me;
    me->domainBroadcastListener.listener.onEvent = COMMENDAnonWriterService_onDomainBroadcastEvent;
    me->domainBroadcastListener.service = me;
    // Must come before fail() can run, since removeTablesMade tells created tables from the others
    // by these references.
    for (REDAWeakReference &t : me->tables) t = noReference();

    // The order matters. Shutdown works through the cursors, which are missing if a table could
    // not be created; removeTablesMade then works from the table references instead. Delete comes
    // last because it frees the service that both of the others read.
    auto fail = [&]() -> COMMENDAnonWriterService * {
        COMMENDAnonWriterService_shutdown(&me->table, worker);
        removeTablesMade(me, worker);
        COMMENDAnonWriterService_delete(&me->table, worker);
        return nullptr;
    };

    REDAFastBufferPoolProperty poolProperty = {{2, -1, -1}, 0, 0, 0};
    // One pool supplies the destination nodes for the readers of every writer in this service.
    // Nodes are taken in assertRemoteReader and come back through dropNodes, or directly when
    // their destination could not be added.
    me->destinationPool =
        REDAFastBufferPool_new(sizeof(DestinationNode), alignof(DestinationNode), &poolProperty);
    if (me->destinationPool == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "destination pool");
        return fail();
    }
    const char *names[2] = {WRITER_TABLE, READER_TABLE};
    const REDAOrderedDataType *keys[2] = {&WRITER_KEY_TYPE, &READER_KEY_TYPE};
    const REDAOrderedDataType *readOnly[2] = {&WRITER_RO_TYPE, nullptr};
    const REDAOrderedDataType *readWrite[2] = {&WRITER_RW_TYPE, &READER_RW_TYPE};
    // Index 0 is the writer table and index 1 the reader table throughout, so property->table has
    // to follow the same order. Readers have no read-only area. The finalizer belongs to the
    // writer table alone; code that removes a single reader record has to return its nodes first.
    for (int i = 0; i < 2; ++i) {
        const COMMENDAnonWriterServiceTableProperty &tp = property->table[i];
        const REDAHashDefinition hash = {REDAHash_hashSimpleInt, tp.hashBucketCount};
        const REDAFastBufferPoolGrowthProperty growth = {tp.initialCount, tp.maximalCount,
                                                         tp.increment};
        if (!REDADatabase_createTable(
                database, &me->tables[i], names[i], keys[i], readOnly[i], readWrite[i], &hash,
                tableArea, nullptr, nullptr,
                i == 0 ? COMMENDAnonWriterService_finalizeWriterService : nullptr,
                i == 0 ? facade : nullptr, &growth, nullptr, worker)) {
            ANW_ERROR(CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, names[i]);
            return fail();
        }
    }
    // The cursors are created from the table references, so both tables must exist by now.
    me->writerCursor = REDADatabase_createCursorPerWorker(database, &me->tables[0]);
    me->remoteReaderCursor = REDADatabase_createCursorPerWorker(database, &me->tables[1]);
    if (me->writerCursor == nullptr || me->remoteReaderCursor == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return fail();
    }
    return me;
}

void COMMENDAnonWriterService_delete(COMMENDWriterService *service, REDAWorker *worker)
{
    // The tables are not removed here. Shutdown does that through the cursors destroyed below, so
    // it has to run before this call; a null service is ignored.
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr) return;
    if (me->database != nullptr) {
        REDADatabase_destroyCursorPerWorker(me->database, me->writerCursor, worker);
        REDADatabase_destroyCursorPerWorker(me->database, me->remoteReaderCursor, worker);
    }
    if (me->destinationPool != nullptr) REDAFastBufferPool_delete(me->destinationPool);
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

void COMMENDAnonWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_shutdown";
    // Starts the cursors on both tables before removing either, so a cursor that cannot be started
    // leaves both tables in place. A service whose creation stopped early may have no cursors, and
    // those tables are passed over.
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || me->database == nullptr) return;
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = nullptr;
    REDACursor *readers = nullptr;
    if (me->writerCursor != nullptr) {
        writers = cursors.start(me->writerCursor, WRITER_TABLE, true);
        if (writers == nullptr) return;
    }
    if (me->remoteReaderCursor != nullptr) {
        readers = cursors.start(me->remoteReaderCursor, READER_TABLE, true);
        if (readers == nullptr) return;
    }
    // A failure is logged and the reader table is still attempted.
    if (writers != nullptr && !REDACursor_removeTable(writers, nullptr, nullptr)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, WRITER_TABLE);
    }
    if (readers != nullptr && !REDACursor_removeTable(readers, nullptr, nullptr)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, READER_TABLE);
    }
}

void COMMENDAnonWriterService_finalizeWriterService(void *facade, void *, void *readOnly, void *,
                                                    REDAWorker *)
{
    // Releases the one resource tied to the writer record's own lifetime, its destination group.
    // The facade is the argument given at table creation. Entry ports and the domain broadcast
    // destination are not released here: destroyWriter, or createWriter on a failure, has to do
    // that.
    WriterRO *ro = static_cast<WriterRO *>(readOnly);
    if (facade == nullptr || ro == nullptr || ro->destinationGroup == nullptr) return;
    JIXNetioSender_destroyDestinationGroup(static_cast<COMMENDFacade *>(facade)->sender,
                                           ro->destinationGroup);
    // With the pointer cleared, finalizing the same area again finds no group and returns.
    ro->destinationGroup = nullptr;
}

/* ------------------------------------------------------------------------
 * Writers */

int COMMENDAnonWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener, const COMMENDWriterActivityListener *,
    const COMMENDWriterStatusListener *, const COMMENDWriterHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *, REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    // Builds both record areas on the stack, acquires entry ports or a domain broadcast
    // destination and the destination group, inserts the record, and only then posts events. A
    // writer with its own entry ports gets no periodic events; one without them is driven by the
    // broadcast and domain broadcast periods.
    static const char *const CONTEXT = "COMMENDAnonWriterService_createWriter";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    // A writerOid already in the table is refused here, before any resource is acquired, so this
    // exit has nothing to release.
    if (REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDAnonWriterServiceWriterProperty defaults =
        COMMENDAnonWriterServiceWriterProperty_default();
    const COMMENDAnonWriterServiceWriterProperty &p =
        writerProperty != nullptr
            ? *static_cast<const COMMENDAnonWriterServiceWriterProperty *>(writerProperty)
            : defaults;

    WriterRW rw;
    // Starts both epochs at 0 and gives the padding a defined value for the octet comparison of
    // the table.
    std::memset(&rw, 0, sizeof rw);
    rw.transportPriority = p.transportPriority;
    rw.broadcastPeriod = p.broadcastPeriod;
    rw.maxBytesPerNackResponse = p.maxBytesPerNackResponse;
    rw.domainBroadcastPeriod = p.domainBroadcastPeriod;
    std::memcpy(rw.securityInfo, p.securityInfo, sizeof rw.securityInfo);
    const REDASequenceNumber one = {0, 1};
    const REDASequenceNumber zero = {0, 0};
    // Without bounds from the caller the range runs from 1 to 0; a first number above the last one
    // describes an empty history.
    rw.firstAvailableSn = firstSn != nullptr ? *firstSn : one;
    rw.lastAvailableSn = lastSn != nullptr ? *lastSn : zero;
    rw.firstAvailableVirtualSn = firstVirtualSn != nullptr ? *firstVirtualSn : one;
    rw.lastAvailableVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : one;
    // This pointer doubles as the sign that the writer is alive. A null one makes
    // assertRemoteReader and firstLastSequenceNumberChanged refuse the writer, so the caller has
    // to pass a listener for a usable writer.
    rw.sampleListener = sampleListener;
    rw.domainBroadcastLocator = noLocator();
    rw.domainBroadcastDestination = noReference();
    rw.designatedRemoteReader = noReference();

    WriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.keyed = p.keyed;
    if (writerHandle != nullptr) ro.writerHandle = *writerHandle;
    std::memcpy(ro.transportAliasList, p.transportAliasList, sizeof ro.transportAliasList);
    // The copy has a fixed size, so an alias list that fills the property's array might arrive
    // without a terminator. Ending it here bounds the text that descriptorOf receives later; the
    // property itself is not changed.
    ro.transportAliasList[sizeof ro.transportAliasList - 1] = '\0';
    ro.announceData = p.announceData;
    ro.ownEntryports = p.ownEntryports;
    for (REDAWeakReference &e : ro.entryPorts) e = noReference();

    /* Whatever this call made is released again when a later step fails,
     * so a failed creation leaves no entry port or group behind. */
    auto release = [&]() {
        for (int32_t i = 0; i < ro.entryPortCount; ++i) {
            me->facade->removeEntryport(me->facade, &ro.entryPorts[i], worker);
        }
        ro.entryPortCount = 0;
        if (isValid(rw.domainBroadcastDestination)) {
            // No group is passed, because this destination stands outside the writer's group,
            // which is reserved for what the remote readers contribute.
            me->facade->removeDestination(me->facade, nullptr, &rw.domainBroadcastDestination,
                                          worker);
        }
        if (ro.destinationGroup != nullptr) {
            JIXNetioSender_destroyDestinationGroup(me->facade->sender, ro.destinationGroup);
        }
        ro.destinationGroup = nullptr;
        return 0;
    };

    if (ro.ownEntryports) {
        ro.periodicDisabled = 0;
        // Clamps the count to the entryPorts array: -3 becomes 0 and a value above
        // COMMEND_ENTRYPORT_COUNT_MAX becomes that maximum. Locators beyond it are not used.
        const int32_t n = p.unicastLocatorCount < 0 ? 0
                          : p.unicastLocatorCount > COMMEND_ENTRYPORT_COUNT_MAX
                              ? COMMEND_ENTRYPORT_COUNT_MAX
                              : p.unicastLocatorCount;
        for (int32_t i = 0; i < n; ++i) {
            const JIXNetioLocatorInfo info =
                descriptorOf(p.unicastLocators[i], rw.transportPriority, ro.transportAliasList);
            // The port is written to the slot at entryPortCount, which moves on only after
            // success. If the third of four locators fails, the count is 2 and release() removes
            // exactly those two.
            if (!me->facade->addEntryport(me->facade, &ro.entryPorts[ro.entryPortCount], &info,
                                          worker)) {
                ANW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "entryport");
                return release();
            }
            ++ro.entryPortCount;
        }
    } else {
        // The decision is final because it sits in the read-only area. A writer created with
        // period zero posts no broadcast events even if setWriterProperty later sets 30 s, whereas
        // one created with an infinite period can still be started that way.
        ro.periodicDisabled = timeIsZero(rw.broadcastPeriod) ? 1 : 0;
    }

    ro.destinationGroup = JIXNetioSender_createDestinationGroup(me->facade->sender);
    // Entry ports may already exist at this point, hence release() and not a plain return.
    if (ro.destinationGroup == nullptr) return release();

    if (!ro.ownEntryports && !ro.periodicDisabled && !isNone(p.domainBroadcastLocator)) {
        // The domain broadcast is optional, so failing to reach its locator gives a warning and
        // the writer is still created. The locator is recorded only along with a working
        // destination; a later setWriterProperty with the same locator therefore sees a difference
        // and tries again.
        if (addLooseDestination(me, &rw.domainBroadcastDestination, p.domainBroadcastLocator,
                                rw.transportPriority, ro.transportAliasList, worker)) {
            rw.domainBroadcastLocator = p.domainBroadcastLocator;
        } else {
            ANW_WARN(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                     "domain broadcast multicast destination");
            rw.domainBroadcastDestination = noReference();
            rw.domainBroadcastLocator = noLocator();
        }
    }

    int existed = 0;
    REDAWeakReference writerWR = noReference();
    if (!REDACursor_assertAndReplaceRecord(writers, nullptr, &existed, nullptr, &writerOid, &ro,
                                           &rw, recordArea) ||
        existed) {
        ANW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, WRITER_TABLE);
        // If the key turns out to exist after all, nothing is released, since the record under
        // that key may by now refer to the same ports, destination and group.
        return existed ? 0 : release();
    }
    /* A new record the creation cannot complete is removed, its
     * finalizer destroys the group, and the entry ports and the
     * destination are given back; a record that cannot be removed keeps
     * them all for destroyWriter. */
    auto removeNew = [&]() {
        if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
            ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
            return 0;
        }
        ro.destinationGroup = nullptr;
        return release();
    };
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted. */
    if (!REDACursor_getWeakReference(writers, nullptr, &writerWR)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, WRITER_TABLE);
        return removeNew();
    }
    // Events are posted after the insertion because they carry the record's weak reference and its
    // current epoch.
    if (!ro.ownEntryports && !ro.periodicDisabled) {
        if (!timeIsZero(rw.broadcastPeriod) && !timeIsInfinite(rw.broadcastPeriod) &&
            !postEvent(me, &me->broadcastListener, writerWR, rw.broadcastEpoch,
                       rw.broadcastPeriod)) {
            ANW_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
            return removeNew();
        }
        // The first domain broadcast is due immediately, unlike the ordinary broadcast, which
        // waits one full period.
        const JIXNtpTime atOnce = {0, 0};
        if (!timeIsZero(rw.domainBroadcastPeriod) && !timeIsInfinite(rw.domainBroadcastPeriod) &&
            isValid(rw.domainBroadcastDestination) &&
            !postEvent(me, &me->domainBroadcastListener, writerWR, rw.domainBroadcastEpoch,
                       atOnce)) {
            ANW_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
            return removeNew();
        }
    }
    /* Handed out only for a writer made: a caller holding the reference
     * takes the writer for created. */
    if (writerOut != nullptr) *writerOut = writerWR;
    return 1;
}

// Compares the new property with the record, retires and reposts events where a period or the
// domain locator changed, and stores the new values at the end. Settings held in the read-only
// area, such as keyed, the transport aliases and the entry ports, stay as they were at creation.
int COMMENDAnonWriterService_setWriterProperty(COMMENDWriterService *service,
                                               const REDAWeakReference *writer,
                                               const void *writerProperty, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_setWriterProperty";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || writer == nullptr || writerProperty == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDAnonWriterServiceWriterProperty &p =
        *static_cast<const COMMENDAnonWriterServiceWriterProperty *>(writerProperty);
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    const WriterRO *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    WriterRW *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (ro == nullptr || rw == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    /* A new domain broadcast destination is added to the sender outside
     * the record's area (the sender's resources come before it); what the
     * record no longer holds is removed after the area is left. */
    REDAWeakReference fresh = noReference(), stale = noReference();
    // Only a periodically announcing writer whose domain locator really changes needs a new
    // destination. Passing the same locator again skips the round trip out of the area and back.
    if (!ro->ownEntryports && !ro->periodicDisabled && !isNone(p.domainBroadcastLocator) &&
        JIXNetioLocator_compare(&p.domainBroadcastLocator, &rw->domainBroadcastLocator) != 0) {
        // Copied out because rw must not be used between leaving the area and modifying it again.
        const int32_t priority = rw->transportPriority;
        REDACursor_finishReadWriteArea(writers);
        if (!addLooseDestination(me, &fresh, p.domainBroadcastLocator, priority,
                                 ro->transportAliasList, worker)) {
            // The failure is not reported here. An invalid fresh reference is what the later step
            // recognises, and it then warns and leaves the writer without a domain destination.
            fresh = noReference();
        }
        // Another change may have altered the record while the area was left, so the pointer is
        // fetched anew and the locators are compared once more below.
        rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
        if (rw == nullptr) {
            ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
            if (isValid(fresh)) me->facade->removeDestination(me->facade, nullptr, &fresh, worker);
            return 0;
        }
    }
    int result = 1;
    if (!ro->ownEntryports && !ro->periodicDisabled) {
        if (!sameTime(p.broadcastPeriod, rw->broadcastPeriod)) {
            // Going from 30 s to 10 s raises the epoch, say from 0 to 1, and posts an event with
            // epoch 1 due in 10 s; the pending event with epoch 0 is thereby outdated. A change to
            // zero or infinite raises the epoch without posting, which stops the broadcasts.
            ++rw->broadcastEpoch;
            if (!timeIsZero(p.broadcastPeriod) && !timeIsInfinite(p.broadcastPeriod) &&
                !postEvent(me, &me->broadcastListener, *writer, rw->broadcastEpoch,
                           p.broadcastPeriod)) {
                ANW_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
                result = 0;
            }
        }
        bool created = false;
        if (result &&
            JIXNetioLocator_compare(&p.domainBroadcastLocator, &rw->domainBroadcastLocator) != 0) {
            if (!isNone(rw->domainBroadcastLocator)) {
                // The old destination is only set aside here. It is removed from the sender after
                // the record's area is left, in the same order as the addition above.
                stale = rw->domainBroadcastDestination;
                rw->domainBroadcastDestination = noReference();
                rw->domainBroadcastLocator = noLocator();
                ++rw->domainBroadcastEpoch;
            }
            if (!isNone(p.domainBroadcastLocator)) {
                if (isValid(fresh)) {
                    rw->domainBroadcastDestination = fresh;
                    // The record owns the destination now. Without this the loop at the end of the
                    // call would remove a destination that is in use.
                    fresh = noReference();
                    rw->domainBroadcastLocator = p.domainBroadcastLocator;
                    // Forces the post below even when the period is unchanged, because the event
                    // for the previous destination has just been retired.
                    created = true;
                } else {
                    ANW_WARN(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                             "domain broadcast multicast destination");
                    rw->domainBroadcastDestination = noReference();
                    rw->domainBroadcastLocator = noLocator();
                }
            }
        }
        // rw still holds the old period at this point, since the new values are stored further
        // down; storing them earlier would hide the change from this comparison.
        if (result && isValid(rw->domainBroadcastDestination) &&
            (created || !sameTime(p.domainBroadcastPeriod, rw->domainBroadcastPeriod))) {
            // When a locator is replaced the epoch rises twice in one call, for example from 0 to
            // 1 on dropping the old destination and to 2 here. The new event carries the final
            // value.
            ++rw->domainBroadcastEpoch;
            const JIXNtpTime atOnce = {0, 0};
            if (!timeIsZero(p.domainBroadcastPeriod) &&
                !postEvent(me, &me->domainBroadcastListener, *writer, rw->domainBroadcastEpoch,
                           atOnce)) {
                ANW_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
                result = 0;
            }
        }
    }
    // After a failed post these fields keep their earlier values. If posting the broadcast event
    // failed, a repeated call with the same property therefore still finds the period changed and
    // tries to post again.
    if (result) {
        rw->domainBroadcastPeriod = p.domainBroadcastPeriod;
        rw->transportPriority = p.transportPriority;
        rw->broadcastPeriod = p.broadcastPeriod;
        rw->maxBytesPerNackResponse = p.maxBytesPerNackResponse;
    }
    REDACursor_finishReadWriteArea(writers);
    /* the replaced destination, and one another change recorded first */
    for (REDAWeakReference *d : {&stale, &fresh}) {
        if (isValid(*d)) me->facade->removeDestination(me->facade, nullptr, d, worker);
    }
    return result;
}

// Marks the writer as dying, removes its readers with their destinations and interpreter
// listeners, gives back ports and the domain destination, and removes the record last. An early
// failure leaves the record in place, so a further call can find it by key and continue with the
// readers that remain.
int COMMENDAnonWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                           REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_destroyWriter";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    const WriterRO *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    WriterRW *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (ro == nullptr || rw == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    // Comes before the teardown so that assertRemoteReader adds no new reader to the writer from
    // here on, including after a failure further down.
    rw->sampleListener = nullptr;
    ++rw->broadcastEpoch;

    REDACursor *readers = cursors.start(me->remoteReaderCursor, READER_TABLE, true);
    if (readers == nullptr) return 0;
    ReaderKey first;
    // Zero guid words give the lowest possible key of this writer. For writerOid 7 the walk starts
    // at or after {7, 0, 0, 0, 0} and stops at the first key with another writerOid.
    std::memset(&first, 0, sizeof first);
    first.writerOid = writerOid;
    for (int more = REDACursor_gotoKeyLargerOrEqual(readers, nullptr, &first); more;
         more = REDACursor_gotoNextFnc(readers)) {
        const ReaderKey *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers));
        if (key == nullptr || key->writerOid != writerOid) break;
        ReaderRW *reader =
            static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) {
            ANW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
            return 0;
        }
        // Needs the writer's group, which still exists because it is destroyed only with the
        // writer's record at the end.
        dropAllNodes(me, ro->destinationGroup, reader, worker);
        REDACursor_finishReadWriteArea(readers);
        // Copied because key points into the record about to be removed, while the interpreter key
        // and the log text need the guid afterwards.
        const MIGRtpsGuid guid = key->guid;
        if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
            ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
            return 0;
        }
        uint32_t ikey[5];
        interpreterKey(ikey, guid, writerOid);
        // A listener is registered per reader, with the writer's weak reference as its data, so it
        // has to be taken out for each reader and not once for the writer.
        if (!MIGInterpreter_removeListener(me->facade->interpreter, ikey, worker)) {
            char text[64];
            guidText(guid, text, sizeof text);
            ANW_ERROR(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, text);
            return 0;
        }
    }
    for (int32_t i = 0; i < ro->entryPortCount; ++i) {
        me->facade->removeEntryport(me->facade, &ro->entryPorts[i], worker);
    }
    // Raised whether or not a destination exists, which retires a domain broadcast event that is
    // still pending.
    ++rw->domainBroadcastEpoch;
    if (isValid(rw->domainBroadcastDestination)) {
        me->facade->removeDestination(me->facade, nullptr, &rw->domainBroadcastDestination, worker);
        rw->domainBroadcastDestination = noReference();
        rw->domainBroadcastLocator = noLocator();
    }
    REDACursor_finishReadWriteArea(writers);
    // Removing the record runs the table's finalizer, which destroys the destination group.
    // Neither ro nor rw may be used after this.
    if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    return 1;
}

// A service that resolves to null is not tested here; the function called below checks it, logs
// and returns 0.
int COMMENDAnonWriterService_stateChanged(COMMENDWriterService *service,
                                          const REDAWeakReference *writer,
                                          const REDASequenceNumber *firstSn,
                                          const REDASequenceNumber *lastSn,
                                          const REDASequenceNumber *firstVirtualSn,
                                          const REDASequenceNumber *lastVirtualSn,
                                          REDAWorker *worker)
{
    return COMMENDAnonWriterService_firstLastSequenceNumberChanged(
        asService(service), writer, firstSn, lastSn, firstVirtualSn, lastVirtualSn, worker);
}

// Stores the four bounds within one modification of the writer's area, so the range and the
// virtual range change together. The values are taken as given, without a check that first and
// last fit each other.
int COMMENDAnonWriterService_firstLastSequenceNumberChanged(
    COMMENDAnonWriterService *me, const REDAWeakReference *writer,
    const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_firstLastSequenceNumberChanged";
    if (me == nullptr || writer == nullptr || firstSn == nullptr || lastSn == nullptr ||
        firstVirtualSn == nullptr || lastVirtualSn == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    WriterRW *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    // Stays 0 for a writer being destroyed, which leaves its bounds as they were. This is an
    // expected outcome and is not logged, unlike the failures above.
    int result = 0;
    if (rw->sampleListener != nullptr) {
        rw->firstAvailableSn = *firstSn;
        rw->lastAvailableSn = *lastSn;
        rw->firstAvailableVirtualSn = *firstVirtualSn;
        rw->lastAvailableVirtualSn = *lastVirtualSn;
        result = 1;
    }
    REDACursor_finishReadWriteArea(writers);
    return result;
}

/* ------------------------------------------------------------------------
 * Remote readers */

namespace {

/* The locators of a destination list, copied out of its area so that it
 * is not held while the writer's record area is. */
class LocatorCopy {
public:
    LocatorCopy() = default;
    // Copying is ruled out because the destructor frees heap_; two objects with the same array
    // would free it twice.
    LocatorCopy(const LocatorCopy &) = delete;
    LocatorCopy &operator=(const LocatorCopy &) = delete;
    ~LocatorCopy()
    {
        if (heap_ != nullptr) JIXOsapiHeap_freeArray(heap_);
    }
    /* Returns: 1, or 0 when the list's area or the heap fails. */
    int take(JIXNetioDestinationList *list, REDAWorker *worker)
    {
        // A missing list is a valid input that yields zero locators. Call take once per object:
        // count_ carries on from its previous value and heap_ would be overwritten.
        if (list == nullptr) return 1;
        JIXNetioLocatorInlineListNode *first = nullptr;
        if (!JIXNetioDestinationList_startIteration(list, &first, worker)) return 0;
        int32_t n = 0;
        REDAInlineListNode *head = first != nullptr ? &first->node : nullptr;
        // A first pass counts the nodes so that at most one allocation of the exact size is
        // needed. The list stays under iteration until both passes are done, so the count still
        // fits during the copy.
        for (REDAInlineListNode *i = head; i != nullptr; i = REDAInlineListNode_getNext(i)) {
            ++n;
        }
        int ok = 1;
        // Up to 16 locators fit the object itself; the 17th is the first to need the heap, with an
        // array of 17.
        if (n > IN_PLACE && JIXOsapiHeap_allocateArray(&heap_, n, JIXNetioLocator) == nullptr) {
            // No return here, because the iteration already started has to be ended below on this
            // path too.
            ok = 0;
        }
        JIXNetioLocator *out = heap_ != nullptr ? heap_ : inPlace_;
        for (REDAInlineListNode *i = head; ok && i != nullptr; i = REDAInlineListNode_getNext(i)) {
            out[count_++] = reinterpret_cast<JIXNetioLocatorInlineListNode *>(i)->locator;
        }
        JIXNetioDestinationList_endIteration(list, worker);
        return ok;
    }
    // The array belongs to this object, so the pointer is good only as long as the object exists.
    const JIXNetioLocator *locators() const { return heap_ != nullptr ? heap_ : inPlace_; }
    int32_t count() const { return count_; }

private:
    // Sets the size below which no heap is used. The object is a local of assertRemoteReader, so
    // raising this value enlarges that function's stack frame.
    static constexpr int32_t IN_PLACE = 16;
    JIXNetioLocator inPlace_[IN_PLACE];
    JIXNetioLocator *heap_ = nullptr;
    int32_t count_ = 0;
};

}  // namespace

int COMMENDAnonWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *, int32_t *, const REDAWeakReference *writer,
    const void *, const MIGRtpsGuid *guid, const MIGRtpsGuid *, int32_t,
    const COMMENDRemoteReaderInfo *, const void *remoteReaderProperty, REDAWorker *worker)
{
    // Finds or inserts the reader record under {writerOid, guid}, replaces its destinations with
    // the locators of the property, and for a new record registers an interpreter listener. The
    // unnamed parameters are ignored; in particular no reader reference is handed back to the
    // caller.
    static const char *const CONTEXT = "COMMENDAnonWriterService_assertRemoteReader";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || writer == nullptr || guid == nullptr || remoteReaderProperty == nullptr ||
        worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDAnonWriterServiceRemoteReaderProperty *p =
        static_cast<const COMMENDAnonWriterServiceRemoteReaderProperty *>(remoteReaderProperty);
    LocatorCopy locators;
    if (!locators.take(p->destinationList, worker)) {
        ANW_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "destination list");
        return 0;
    }

    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    REDACursor *readers = cursors.start(me->remoteReaderCursor, READER_TABLE, true);
    if (readers == nullptr) return 0;
    const uint32_t writerOid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    const WriterRO *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    WriterRW *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (ro == nullptr || rw == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    // A writer under destruction accepts no readers. Otherwise destroyWriter could miss a record
    // inserted behind its walk over the reader table.
    if (rw->sampleListener == nullptr) return 0;
    REDAWeakReference writerWR = noReference();
    if (!REDACursor_getWeakReference(writers, nullptr, &writerWR)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }

    ReaderKey key;
    // Gives padding in the key, if there is some, a defined value.
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.guid = *guid;
    int existed = 0;
    REDAWeakReference readerWR = noReference();
    // The reader record is created in the exclusive area of the writer's record, so one area
    // covers both. existed tells a first assertion from a repeated one, and the rest of the call
    // depends on it.
    ReaderRW *reader = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        readers, nullptr, &existed, nullptr, &key, nullptr, REDACursor_getRecordEAFnc(writers)));
    if (reader == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
        return 0;
    }
    /* The reference is taken apart from the insertion: a new record that
     * gets none (the database ran out of them) is removed again, not left
     * without destinations or interpreter listener for the next assertion
     * to take for known. */
    if (!REDACursor_getWeakReference(readers, nullptr, &readerWR)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, READER_TABLE);
        REDACursor_finishReadWriteArea(readers);
        if (!existed && !REDACursor_removeRecord(readers, nullptr, nullptr)) {
            ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, READER_TABLE);
        }
        return 0;
    }
    if (!existed) {
        // The area of a new record holds no usable list yet; without this the node operations
        // below would follow undefined links.
        REDAInlineList_init(&reader->destinations);
        reader->destinationCount = 0;
    }
    // Saved before the assignment below so that undoing a failed first assertion can restore it.
    const REDAWeakReference designatedBefore = rw->designatedRemoteReader;
    /* A new record that cannot be made whole goes again with its
     * destinations, and the earlier designated reader is back: a record
     * left without a listener would be taken for known by the next
     * assertion, and its removal would fail on the missing listener.
     * The reader's area may still be open here, which modifying it again
     * keeps. Returns: 0, the assertion's failure. */
    auto removeNewReader = [&]() -> int {
        rw->designatedRemoteReader = designatedBefore;
        removeReaderRecord(me, ro->destinationGroup, readers, CONTEXT, worker);
        return 0;
    };
    // For these two writers the reader asserted last becomes the designated one, replacing an
    // earlier choice. Other writers leave the field alone.
    if (writerOid == COMMEND_ANON_PARTICIPANT_ANNOUNCER_OID ||
        writerOid == COMMEND_ANON_LOCATOR_PING_WRITER_OID) {
        rw->designatedRemoteReader = readerWR;
    }

    /* The new set goes first in the list; the old set follows it. */
    int32_t added = 0;
    for (int32_t i = 0; i < locators.count(); ++i) {
        DestinationNode *node =
            static_cast<DestinationNode *>(REDAFastBufferPool_getBuffer(me->destinationPool));
        if (node == nullptr) {
            ANW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "destination");
            if (!existed) return removeNewReader();
            /* The reader keeps its earlier set: the nodes of this call,
             * first in the list, go again, so destinationCount still
             * counts the nodes that follow them. */
            dropNodes(me, ro->destinationGroup, reader,
                      REDAInlineList_getFirst(&reader->destinations), added, worker);
            return 0;
        }
        std::memset(node, 0, sizeof *node);
        // The reference starts out invalid; addDestination fills it in for the locator at hand.
        node->destination = noReference();
        const JIXNetioLocatorInfo info =
            descriptorOf(locators.locators()[i], rw->transportPriority, ro->transportAliasList);
        int32_t excess = 0;
        int32_t count = 0;
        // A locator the sender cannot serve is skipped and the others are still tried. Its node
        // was not linked yet, so returning it to the pool is enough. excess and count are outputs
        // the call requires and this function does not use.
        if (!JIXNetioSender_addDestination(me->facade->sender, &excess, &count, nullptr, 0,
                                           &node->destination, ro->destinationGroup, &info,
                                           worker)) {
            REDAFastBufferPool_returnBuffer(me->destinationPool, node);
            continue;
        }
        REDAInlineList_addNodeToFrontEA(&reader->destinations, &node->node);
        ++added;
    }
    // Having no reachable locator is logged but does not fail the assertion: the reader stays
    // known, with no destinations. An empty locator list reaches the same state without a log
    // entry.
    if (locators.count() > 0 && added == 0) {
        ANW_LOG(JIX_LOG_BIT_LOCAL, CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "reachable destination");
        char text[64];
        guidText(*guid, text, sizeof text);
        ANW_ERROR(CONTEXT, &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss, "remote reader", text);
        // The test avoids building and printing a descriptor per locator when exception logging is
        // off.
        if (COMMENDLog_isOn(JIX_LOG_BIT_EXCEPTION, COMMEND_SUBMODULE_MASK_ANON_WRITER)) {
            for (int32_t i = 0; i < locators.count(); ++i) {
                const JIXNetioLocatorInfo info = descriptorOf(
                    locators.locators()[i], rw->transportPriority, ro->transportAliasList);
                JIXNetioLocatorInfo_print(&info, "can't reach", 0);
            }
        }
    }
    // Steps over the new nodes to the start of the old set. With old nodes X, Y and new locators
    // A, B the list reads B, A, X, Y: added is 2, so old ends on X, and destinationCount, still 2,
    // drops X and Y. On a first assertion old is null and nothing is dropped.
    REDAInlineListNode *old = REDAInlineList_getFirst(&reader->destinations);
    for (int32_t i = 0; i < added && old != nullptr; ++i) old = REDAInlineListNode_getNext(old);
    dropNodes(me, ro->destinationGroup, reader, old, reader->destinationCount, worker);
    // Updated only after the old nodes are gone, because dropNodes was given the previous value as
    // its count.
    reader->destinationCount = added;
    REDACursor_finishReadWriteArea(readers);

    // A repeated assertion uses the same key, so its listener from the first one is still
    // registered.
    if (!existed) {
        uint32_t ikey[5];
        interpreterKey(ikey, *guid, writerOid);
        uint8_t peer[64] = {};
        // The listener's data is the writer's weak reference at the start of a zeroed 64-octet
        // buffer. A reference is passed instead of a pointer because the writer's record can be
        // removed while the listener is still registered.
        std::memcpy(peer, &writerWR, sizeof writerWR);
        if (!MIGInterpreter_assertListener(me->facade->interpreter, ikey, &me->submessageListener,
                                           peer, worker)) {
            ANW_ERROR(CONTEXT, &MIG_LOG_ADD_FAILURE_s, "assert interpreter listener");
            return removeNewReader();
        }
    }
    REDACursor_finishReadWriteArea(writers);
    return 1;
}

// Undoes assertRemoteReader for one reader: destinations, record, then interpreter listener.
// Either record being absent is logged and gives 0.
int COMMENDAnonWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                                const MIGRtpsGuid *guid, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_removeRemoteReader";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || guid == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    const WriterRO *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    if (ro == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    REDACursor *readers = cursors.start(me->remoteReaderCursor, READER_TABLE, true);
    if (readers == nullptr) return 0;
    ReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.guid = *guid;
    // The reader is looked up before the writer's area is opened, so a request for an unknown
    // reader leaves the writer's record, including its designated reader, untouched.
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &key)) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, READER_TABLE);
        return 0;
    }
    WriterRW *rw = static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    // Cleared ahead of the removal so that the writer is not left referring to the record that
    // goes.
    rw->designatedRemoteReader = noReference();
    // Passes the writer's group along because the reader's destinations are members of it and have
    // to leave it before the record does.
    if (!removeReaderRecord(me, ro->destinationGroup, readers, CONTEXT, worker)) return 0;
    uint32_t ikey[5];
    interpreterKey(ikey, *guid, writerOid);
    if (!MIGInterpreter_removeListener(me->facade->interpreter, ikey, worker)) {
        char text[64];
        guidText(*guid, text, sizeof text);
        ANW_ERROR(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, text);
        return 0;
    }
    return 1;
}

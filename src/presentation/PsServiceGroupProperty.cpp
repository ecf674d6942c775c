/* Copy-out and change of a publisher's or subscriber's property
 * (PsServicePropertyAccess.h).
 *
 * Design notes.
 * 1. The partition table's lock ranks below a group's area, so the
 *    partition is never read or moved with the group's record open: the
 *    copy-out reads the record's reference and copies the list after the
 *    record is closed; a change checks the record and takes the buffers
 *    it needs with the record open, adds the new list with no record
 *    open, stores everything with the record open again, then removes the
 *    old list. Each endpoint of the group holds the group's list too
 *    (taken at its creation, let go at its destruction, whichever list
 *    the group has then), so a move takes the endpoints' holds on the new
 *    list and lets go of theirs on the old one with the group's. A
 *    failure before the store gives back what was taken and leaves the
 *    record and the partition counts as they were. The
 *    service's table area, held throughout, keeps other changes of the
 *    group out meanwhile.
 * 2. The endpoints are told after the record is closed: the notice opens
 *    the group's and its endpoints' records itself; the partition it
 *    moves is already the group's by then, so its move changes nothing.
 * 3. The copy-out holds the service's table area too, from reading the
 *    record's reference until the list is copied: a change in between
 *    would remove the list the reference names, and the copy would fail
 *    for a group that always had a partition. */
#include "presentation/PsServicePropertyAccess.h"

#include "presentation/ParticipantProperty.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePartition.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *GET_CONTEXT = "PRESPsService_getGroupProperty";
constexpr const char *SET_CONTEXT = "PRESPsService_setGroupProperty";
constexpr int GROUP_SLOT = PRES_PS_SERVICE_GROUP_LOOKUP_SLOT;

/* Where a group kind's record and pools are. */
struct GroupPlace {
    bool writers;
    const char *table;
    REDACursorPerWorker *cursor;
    REDAFastBufferPool *dataPool;
    REDAFastBufferPool *namePool;
    const REDAWeakReference *self;
};

/* Returns: false for neither a publisher nor a subscriber (logged, the
 * assertion hook raised). */
bool placeOf(PRESPsService *s, PRESGroup *group, GroupPlace *out, const char *context)
{
    if (s == nullptr || group == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    const uint32_t oid = group->guid.objectId;
    out->writers = PRESPsService_isWriterGroupKind(oid);
    if (!out->writers && !PRESPsService_isReaderGroupKind(oid)) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return false;
    }
    if (out->writers) {
        out->table = PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP;
        out->cursor = s->writerGroupCursor[GROUP_SLOT];
        out->dataPool = s->publisherGroupDataPool;
        out->namePool = s->publisherNamePool;
        out->self = &reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR;
    } else {
        out->table = PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
        out->cursor = s->readerGroupCursor[GROUP_SLOT];
        out->dataPool = s->subscriberGroupDataPool;
        out->namePool = s->subscriberNamePool;
        out->self = &reinterpret_cast<PRESPsReaderGroup *>(group)->selfWR;
    }
    return true;
}

/* The members both group records have, as pointers into the area. */
struct GroupView {
    int32_t *state;
    PRESPsServiceGroupCommon *common;
    PRESPsPresentationQos *presentation;
    int32_t *vendorSpecificEntity;
    PRESPsAsynchronousPublisherQos *asynchronousPublisher; /* publishers only */
    PRESPsServiceReaderGroupRW *subscriber;                /* subscribers only */
};

GroupView viewOf(void *area, bool writers)
{
    if (writers) {
        auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(area);
        return {&rw->group.state, &rw->common, &rw->presentation, &rw->vendorSpecificEntity,
                &rw->asynchronousPublisher, nullptr};
    }
    auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(area);
    return {&rw->group.state, &rw->common, &rw->presentation, &rw->vendorSpecificEntity, nullptr,
            rw};
}

/* The group's endpoints: each holds the group's partition list with it
 * (taken at its creation, let go at its destruction). */
uint32_t endpointCountOf(const void *area, bool writers)
{
    return writers ? static_cast<const PRESPsServiceWriterGroupRW *>(area)->endpointCount
                   : static_cast<const PRESPsServiceReaderGroupRW *>(area)->endpointCount;
}

bool sameName(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

/* True when property differs from the record in a member an enabled
 * group keeps. */
bool changesImmutable(const GroupView &v, const PRESPsServiceGroupProperty *p)
{
    if (v.presentation->accessScope != p->presentation.accessScope ||
        v.presentation->coherentAccess != p->presentation.coherentAccess ||
        v.presentation->orderedAccess != p->presentation.orderedAccess) {
        return true;
    }
    if (v.asynchronousPublisher != nullptr &&
        std::memcmp(v.asynchronousPublisher, &p->asynchronousPublisher,
                    sizeof p->asynchronousPublisher) != 0) {
        return true;
    }
    return *v.vendorSpecificEntity != p->vendorSpecificEntity ||
           !sameName(v.common->entityName.name, p->entityName.name) ||
           !sameName(v.common->entityName.roleName, p->entityName.roleName);
}

/* One buffer the change stores: the record's own when it keeps it, a new
 * one taken from the pool, or none. */
struct Slot {
    void *buffer = nullptr;
    bool taken = false; /* buffer is new: given back when the change fails */
};

/* Design note 1: the buffer value (length octets, or a string when length
 * is negative) needs, given current (the record's). Returns: false
 * (logged) when the pool has none or the value does not fit. */
bool prepare(Slot *slot, void *current, const void *value, int64_t length,
             REDAFastBufferPool *pool, const char *table)
{
    if (value == nullptr) return true;
    const int64_t size = length < 0 ? static_cast<int64_t>(std::strlen(static_cast<const char *>(value))) + 1
                                    : length;
    if (pool == nullptr || size > REDAFastBufferPool_getBufferSize(pool)) {
        PRESPsService_logError(SET_CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    if (current != nullptr) {
        slot->buffer = current;
        return true;
    }
    slot->buffer = REDAFastBufferPool_getBuffer(pool);
    if (slot->buffer == nullptr) {
        PRESPsService_logError(SET_CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    slot->taken = true;
    return true;
}

void giveBack(Slot *slot, REDAFastBufferPool *pool)
{
    if (slot->taken) REDAFastBufferPool_returnBuffer(pool, slot->buffer);
    *slot = Slot();
}

/* What a change takes before it stores: the group data's and the names'
 * buffers. */
struct Prepared {
    Slot data, name, roleName;
    void release(const GroupPlace &place)
    {
        giveBack(&data, place.dataPool);
        giveBack(&name, place.namePool);
        giveBack(&roleName, place.namePool);
    }
};

/* Stores value in the record's string *field through slot, giving the
 * record's buffer back when the value is NULL. */
void storeName(char **field, const char *value, const Slot &slot, REDAFastBufferPool *pool)
{
    if (value == nullptr) {
        if (*field != nullptr) REDAFastBufferPool_returnBuffer(pool, *field);
        *field = nullptr;
        return;
    }
    char *buffer = static_cast<char *>(slot.buffer);
    std::memmove(buffer, value, std::strlen(value) + 1);
    *field = buffer;
}

/* The store of design note 1, with the record open. A subscriber's
 * record is copied without its area meanwhile (the readers' notice): the
 * members are filled in copies (the octets and names stay in the buffers
 * they point to), then stored whole as atomic words. Returns: false
 * (logged) when the subscriber's sample iterator a wider access scope
 * needs cannot be made; then the record is as it was. */
bool store(PRESPsService *s, const GroupPlace &place, const GroupView &v,
           const PRESPsServiceGroupProperty *p, bool dataDiffers, Prepared *prepared,
           const REDAWeakReference &partition)
{
    const bool enabled = *v.state == PRES_PS_ENTITY_STATE_ENABLED;
    if (!enabled && v.subscriber != nullptr &&
        p->presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC &&
        v.subscriber->group.groupSampleIteratorPerWorker == nullptr) {
        REDAObjectPerWorker *iterator = REDAWorkerFactory_createObjectPerWorker(
            s->workerFactory, nullptr, PRESPsReaderQueueGroupSampleIterator_new, nullptr,
            PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
        if (iterator == nullptr) {
            PRESPsService_logError(SET_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
        REDACursor_storeReadWriteWords(&v.subscriber->group.groupSampleIteratorPerWorker, &iterator,
                                       static_cast<int>(sizeof iterator));
    }
    PRESPsServiceGroupCommon c = *v.common;
    if (dataDiffers) {
        if (p->groupData.length == 0) {
            if (c.groupData.octets != nullptr) {
                REDAFastBufferPool_returnBuffer(place.dataPool, c.groupData.octets);
            }
            c.groupData = {0, 0, nullptr};
        } else {
            auto *octets = static_cast<uint8_t *>(prepared->data.buffer);
            std::memmove(octets, p->groupData.octets, p->groupData.length);
            c.groupData.octets = octets;
            c.groupData.maximum =
                static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(place.dataPool));
            c.groupData.length = p->groupData.length;
        }
    }
    storeName(&c.entityName.name, p->entityName.name, prepared->name, place.namePool);
    storeName(&c.entityName.roleName, p->entityName.roleName, prepared->roleName, place.namePool);
    prepared->data = prepared->name = prepared->roleName = Slot(); /* the record's now */
    if (!enabled) {
        REDACursor_storeReadWriteWords(v.presentation, &p->presentation,
                                       static_cast<int>(sizeof p->presentation));
        REDACursor_storeReadWriteWords(v.vendorSpecificEntity, &p->vendorSpecificEntity,
                                       static_cast<int>(sizeof p->vendorSpecificEntity));
        if (v.asynchronousPublisher != nullptr) {
            REDACursor_storeReadWriteWords(v.asynchronousPublisher, &p->asynchronousPublisher,
                                           static_cast<int>(sizeof p->asynchronousPublisher));
        }
        if (v.subscriber != nullptr) {
            PRESPsReaderGroup &g = v.subscriber->group;
            REDACursor_storeReadWriteWords(&g.accessScope, &p->presentation.accessScope,
                                           static_cast<int>(sizeof g.accessScope));
            REDACursor_storeReadWriteWords(&g.orderedAccess, &p->presentation.orderedAccess,
                                           static_cast<int>(sizeof g.orderedAccess));
        }
    }
    c.serviceId = p->serviceId;
    c.autoenableCreatedEntities = p->autoenableCreatedEntities;
    c.partition = partition;
    REDACursor_storeReadWriteWords(v.common, &c, static_cast<int>(sizeof c));
    return true;
}

/* The change with the table area held (design note 1). Returns: 1 or 0;
 * *dataDiffers tells whether the group data were found different. */
int change(PRESPsService *s, int *failReason, const GroupPlace &place,
           const PRESPsServiceGroupProperty *p, bool *dataDiffers, bool *partitionChanged,
           REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, SET_CONTEXT, worker);
    void *area = PRESPsService_openRecordOnFrame(frame, place.cursor, place.self, place.table);
    if (area == nullptr) return 0;
    GroupView v = viewOf(area, place.writers);
    if (PRESPsService_isDestroyedState(*v.state)) {
        PRESPsService_logDestroyed(place.table, SET_CONTEXT);
        frame.finish();
        return 0;
    }
    if (*v.state == PRES_PS_ENTITY_STATE_ENABLED && changesImmutable(v, p)) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_IMMUTABLE_POLICY;
        PRESPsService_logError(SET_CONTEXT, &PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s, place.table);
        frame.finish();
        return 0;
    }
    *dataDiffers = PRESSequenceOctet_compare(&p->groupData, &v.common->groupData) != 0;
    Prepared prepared;
    const bool ready =
        (!*dataDiffers || p->groupData.length == 0 ||
         prepare(&prepared.data, v.common->groupData.octets, p->groupData.octets,
                 p->groupData.length, place.dataPool, place.table)) &&
        prepare(&prepared.name, v.common->entityName.name, p->entityName.name, -1,
                place.namePool, place.table) &&
        prepare(&prepared.roleName, v.common->entityName.roleName, p->entityName.roleName, -1,
                place.namePool, place.table);
    const REDAWeakReference old = v.common->partition;
    const uint32_t endpoints = endpointCountOf(area, place.writers);
    frame.finish();
    if (!ready) {
        prepared.release(place);
        return 0;
    }

    /* Design note 1: the new list is added before the old one goes. */
    REDAWeakReference partition = REDA_WEAK_REFERENCE_INVALID;
    if (p->partition.length > 0 &&
        !PRESPsService_copyPartitionFromProperty(s, &partition, &p->partition, worker)) {
        PRESPsService_logError(SET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "copy partition from property to rw");
        prepared.release(place);
        return 0;
    }
    const bool hasNew = !PRESPsService_isPartitionReferenceAbsent(&partition);
    const bool hadOld = !PRESPsService_isPartitionReferenceAbsent(&old);
    const bool moved =
        hasNew != hadOld || (hasNew && REDAWeakReference_compare(&partition, &old) != 0);
    /* The endpoints' holds move with the group's to the new list. */
    const uint32_t endpointHolds = moved ? endpoints : 0;
    if (hasNew && !PRESPsService_holdPartition(s, &partition, endpointHolds, worker)) {
        PRESPsService_logError(SET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "incrementPartitionReferenceCount");
        prepared.release(place);
        PRESPsService_releasePartition(s, &partition, 1, worker);
        return 0;
    }
    area = PRESPsService_openRecordOnFrame(frame, place.cursor, place.self, place.table);
    bool stored = false;
    if (area != nullptr) {
        v = viewOf(area, place.writers);
        stored = !PRESPsService_isDestroyedState(*v.state) &&
                 REDAWeakReference_compare(&v.common->partition, &old) == 0 &&
                 endpointCountOf(area, place.writers) == endpoints &&
                 store(s, place, v, p, *dataDiffers, &prepared, partition);
        if (!stored) PRESPsService_logError(SET_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "store property");
        frame.finish();
    }
    if (!stored) {
        prepared.release(place);
        if (hasNew) PRESPsService_releasePartition(s, &partition, 1 + endpointHolds, worker);
        return 0;
    }
    if (hadOld) PRESPsService_releasePartition(s, &old, 1 + endpointHolds, worker);
    *partitionChanged = moved;
    return 1;
}

/* The copy-out of getGroupProperty. Requires: the service's tableEA held
 * (design note 3). Returns: 1, or 0 (logged). */
int copyOut(PRESPsService *s, PRESPsServiceGroupProperty *p, const GroupPlace &place,
            REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, GET_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    void *area =
        PRESPsService_openRecordOnFrame(frame, place.cursor, place.self, place.table, &cursor);
    if (area == nullptr) return 0;
    const GroupView v = viewOf(area, place.writers);
    const PRESPsServiceGroupCommon *c = v.common;
    p->serviceId = c->serviceId;
    p->presentation = *v.presentation;
    if (v.asynchronousPublisher != nullptr) p->asynchronousPublisher = *v.asynchronousPublisher;
    p->autoenableCreatedEntities = c->autoenableCreatedEntities;
    p->vendorSpecificEntity = *v.vendorSpecificEntity;
    int ok = 1;
    if (p->groupData.octets != nullptr) {
        ok = PRESSequenceOctet_copy(&p->groupData, &c->groupData);
        if (!ok) PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copy group data");
    }
    if (ok && (p->entityName.name != nullptr || p->entityName.roleName != nullptr)) {
        ok = PRESEntityNameQosPolicy_copy(&p->entityName, &c->entityName);
        if (!ok) {
            PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   place.writers ? "copyPublisherName" : "copySubscriberName");
        }
    }
    const REDAWeakReference partition = c->partition;
    frame.finish();
    /* Design note 1 */
    if (ok && !PRESPsService_copyPartitionToProperty(s, &p->partition, &partition, worker)) {
        PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copy partition to property");
        ok = 0;
    }
    if (!ok) PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToProperty");
    return ok;
}

}  // namespace

int PRESPsService_getGroupProperty(PRESService *service, void *propertyOut, PRESGroup *group,
                                   REDAWorker *worker)
{
    PRESPsService *const s = reinterpret_cast<PRESPsService *>(service);
    auto *p = static_cast<PRESPsServiceGroupProperty *>(propertyOut);
    GroupPlace place;
    if (p == nullptr || !placeOf(s, group, &place, GET_CONTEXT)) return 0;
    /* Design note 3 */
    if (!PRESPsService_enterPartitionTable(s, GET_CONTEXT, worker)) return 0;
    const int ok = copyOut(s, p, place, worker);
    PRESPsService_leavePartitionTable(s, GET_CONTEXT, worker);
    return ok;
}

int PRESPsService_setGroupProperty(PRESService *service, int *failReason, PRESGroup *group,
                                   const void *propertyIn, REDAWorker *worker)
{
    PRESPsService *const s = reinterpret_cast<PRESPsService *>(service);
    const auto *p = static_cast<const PRESPsServiceGroupProperty *>(propertyIn);
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    GroupPlace place;
    if (p == nullptr || !placeOf(s, group, &place, SET_CONTEXT)) return 0;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(SET_CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    bool dataDiffers = false;
    bool partitionChanged = false;
    const int ok =
        change(s, failReason, place, p, &dataDiffers, &partitionChanged, worker);
    /* Design note 2 */
    if (ok && (dataDiffers || partitionChanged)) {
        if (!PRESPsService_notifyOfGroupDataOrPartitionChange(
                s, group, &p->groupData, &p->partition, partitionChanged ? 1 : 0, worker)) {
            PRESPsService_logError(SET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "PRESPsService_notifyOfGroupDataOrPartitionChange");
        }
    } else if (!ok && dataDiffers &&
               !PRESPsService_notifyOfGroupDataOrPartitionChange(s, group, nullptr, nullptr, 0,
                                                                 worker)) {
        PRESPsService_logError(SET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "PRESPsService_notifyOfGroupDataOrPartitionChange");
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(SET_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return ok;
}

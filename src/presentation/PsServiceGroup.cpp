/* PsServiceGroup: publisher and subscriber creation (the createGroup slot),
 * the service's object ids and the creator's-space rule shared with
 * endpoint creation.
 *
 * Design notes.
 * 1. The group table stays locked by the worker's cursor for the whole
 *    creation; the object-id and user counters change only under it.
 * 2. Once the record exists every failure gives back what was taken for
 *    it (PRESPsService_release*GroupRW) and removes it through the still
 *    open cursor, so a failed creation leaves the table, the pools, the
 *    counters and the worker factory as they were.
 * 3. The group virtual GUID is the MD5 digest of the group's GUID (four
 *    words in host order) followed by one reading of each of the
 *    facade's two clocks (internal, then external; seconds then
 *    fraction, in host order); a clock that cannot be read contributes
 *    zeros. Without a facade (a participant-less service) both are
 *    read from the service's clock. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/OdbcDatabaseConnection.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePartition.h"

#include "cdr/CdrStream.h"
#include "cdr/md5.h"
#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_EXCEED_MAXIMUM_COUNT_sd = {0x2174810,
                                                             "%s exceed maximum count %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE = {
    0x2174811, "failed to initialize writer info list\n"};

namespace {

constexpr const char *CONTEXT = "PRESPsService_createGroup";

/* The kind octets the service numbers, one counter each (in the order of
 * PRESPsService::nextObjectId). */
constexpr uint8_t NUMBERED_KINDS[PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT] = {
    0x08, 0x48, 0x88, 0xC8, 0x09, 0x49, 0x89, 0xC9, 0x3E, /* groups */
    0x02, 0x42, 0x82, 0xC2, 0x03, 0x43, 0x83, 0xC3,       /* writers */
    0x04, 0x44, 0x84, 0xC4, 0x07, 0x47, 0x87, 0xC7,       /* readers */
    0x3C, 0x3D};                                          /* builtin topic readers */
constexpr uint32_t LAST_OBJECT_NUMBER = 0xffffff;

int numberedKindIndex(uint32_t kind)
{
    for (int i = 0; i < PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT; ++i) {
        if (NUMBERED_KINDS[i] == kind) return i;
    }
    return -1;
}

bool isWriterGroupKind(int32_t kind)
{
    return kind == 0x08 || kind == 0x48 || kind == 0x88 || kind == 0xC8;
}

bool isReaderGroupKind(int32_t kind)
{
    return kind == 0x09 || kind == 0x49 || kind == 0x89 || kind == 0xC9 ||
           kind == static_cast<int32_t>(PRES_ENTITY_KIND_BUILTIN_TOPIC_SUBSCRIBER);
}

/* Takes a string buffer for value (NULL when value is NULL). Returns:
 * false (logged) when the pool has none or the value does not fit. */
bool takeString(REDAFastBufferPool *pool, char **out, const char *value, const char *table)
{
    *out = nullptr;
    if (value == nullptr) return true;
    char *buffer = pool != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool))
                                   : nullptr;
    const size_t length = std::strlen(value);
    if (buffer == nullptr ||
        length >= static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool))) {
        if (buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
        PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    buffer[0] = '\0';
    std::memcpy(buffer, value, length + 1);
    *out = buffer;
    return true;
}

/* Copies what both group kinds keep of the property into common.
 * Returns: false (logged) on a missing buffer or partition record. */
bool copyCommon(PRESPsService *s, PRESPsServiceGroupCommon *common,
                const PRESPsServiceGroupProperty *p, REDAFastBufferPool *dataPool,
                REDAFastBufferPool *namePool, const char *table, REDAWorker *worker)
{
    common->serviceId = p->serviceId;
    common->autoenableCreatedEntities = p->autoenableCreatedEntities;
    common->partition = REDA_WEAK_REFERENCE_INVALID;
    if (p->groupData.length > 0) {
        void *octets = dataPool != nullptr ? REDAFastBufferPool_getBuffer(dataPool) : nullptr;
        if (octets == nullptr ||
            p->groupData.length > static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(dataPool))) {
            if (octets != nullptr) REDAFastBufferPool_returnBuffer(dataPool, octets);
            PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        common->groupData.octets = static_cast<uint8_t *>(octets);
        common->groupData.maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(dataPool));
        common->groupData.length = p->groupData.length;
        std::memcpy(octets, p->groupData.octets, p->groupData.length);
    }
    if (!takeString(namePool, &common->entityName.name, p->entityName.name, table) ||
        !takeString(namePool, &common->entityName.roleName, p->entityName.roleName, table)) {
        return false;
    }
    if (p->partition.length > 0 &&
        !PRESPsService_copyPartitionFromProperty(s, &common->partition, &p->partition, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "copy partition from property to rw");
        return false;
    }
    return true;
}

/* Drops the partition reference of common. Returns: false when the
 * partition table refused (the reference is cleared either way). */
bool dropPartition(PRESPsService *s, PRESPsServiceGroupCommon *common, REDAWorker *worker)
{
    bool ok = true;
    if (!PRESPsService_isPartitionReferenceAbsent(&common->partition)) {
        ok = PRESPsQosTable_removePartition(s, &common->partition, worker) != 0;
    }
    common->partition = REDA_WEAK_REFERENCE_INVALID;
    return ok;
}

void releaseCommon(PRESPsService *s, PRESPsServiceGroupCommon *common,
                   REDAFastBufferPool *dataPool, REDAFastBufferPool *namePool, REDAWorker *worker)
{
    if (common->groupData.octets != nullptr) {
        REDAFastBufferPool_returnBuffer(dataPool, common->groupData.octets);
    }
    if (common->entityName.name != nullptr) {
        REDAFastBufferPool_returnBuffer(namePool, common->entityName.name);
    }
    if (common->entityName.roleName != nullptr) {
        REDAFastBufferPool_returnBuffer(namePool, common->entityName.roleName);
    }
    dropPartition(s, common, worker);
    std::memset(common, 0, sizeof *common);
    common->partition = REDA_WEAK_REFERENCE_INVALID;
}

/* Reads clock into at (zeros when it cannot be read). */
void readClock(JIXClock *clock, uint8_t *at)
{
    JIXNtpTime now = {0, 0};
    if (clock == nullptr || !clock->getTime(clock, &now)) now = {0, 0};
    std::memcpy(at, &now.sec, 4);
    std::memcpy(at + 4, &now.frac, 4);
}

/* Design note 3. */
void computeVirtualGuid(PRESPsService *s, const MIGRtpsGuid *guid, MIGRtpsGuid *out)
{
    uint8_t input[32];
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    std::memcpy(input, words, sizeof words);
    JIXClock *first = s->facade != nullptr ? s->facade->clock : s->clock;
    JIXClock *second = s->facade != nullptr ? s->facade->externalClock : s->clock;
    readClock(first, input + 16);
    readClock(second, input + 24);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(input), sizeof input);
    stream.position = stream.buffer + sizeof input;
    uint8_t digest[16];
    JIXCdrStream_computeMD5(&stream, digest);
    static_assert(sizeof *out == sizeof digest, "a GUID is 16 octets");
    std::memcpy(out, digest, sizeof digest);
}

/* The parts of the handle both group kinds share. */
template <typename Group>
bool fillHandle(PRESPsService *s, Group *g, uint32_t oid, void *rw,
                PRESPsServiceExtraSpaceKind space, const REDAWeakReference &self,
                REDAExclusiveArea *groupEA, REDAWorker *worker)
{
    g->state = PRES_PS_ENTITY_STATE_CREATED;
    const PRESParticipant *p = s->participant;
    g->guid.hostId = p != nullptr ? p->guid.hostId : 0;
    g->guid.appId = p != nullptr ? p->guid.appId : 0;
    g->guid.instanceId = p != nullptr ? p->guid.instanceId : 0;
    g->guid.objectId = oid;
    g->participant = s->participant;
    g->service = s;
    g->selfWR = self;
    const int32_t offset = PRESPsService_getUserObjectOffset(s, space);
    g->userObject = offset >= 0 && PRESPsService_entityGetsUserObject(oid)
                        ? static_cast<char *>(rw) + offset
                        : nullptr;
    if (PRESStatusCondition_initialize(&g->statusCondition, groupEA, worker) != PRES_RETCODE_OK) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize status condition");
        return false;
    }
    PRESStatusCondition_setUserObject(&g->statusCondition, g->userObject);
    return true;
}

}  // namespace

const PRESPsServiceGroupProperty *PRESPsServiceGroupProperty_getDefault()
{
    static const PRESPsServiceGroupProperty property = {
        0, {PRES_ACCESS_SCOPE_INSTANCE, 0, 0}, {0, 0, nullptr}, {0, 0, nullptr}, 1, 0,
        {nullptr, nullptr}, {}};
    return &property;
}

uint32_t PRESPsService_getUniqueObjectId(PRESPsService *s, uint32_t kind, REDAWorker *worker)
{
    const int index = kind <= PRES_PS_SERVICE_KIND_MASK ? numberedKindIndex(kind) : -1;
    if (index < 0) {
        PRESPsService_logError("PRESPsService_getUniqueObjectId", &JIX_LOG_ANY_FAILURE_s,
                               "objectSuffix");
        return 0;
    }
    /* A user writer's sessions are its id plus the session shifted left
     * by 8 (its channels, one more with topic-query dispatch): its
     * numbers up to the next writer's are kept for them. */
    uint32_t step = 1;
    if (kind == 0x02 || kind == 0x03 || kind == 0x42 || kind == 0x43) {
        step = s->channelSeqMaxLength > 0 ? static_cast<uint32_t>(s->channelSeqMaxLength) + 1 : 2;
    }
    /* A number in use is passed over, before the numbers have started
     * again as well as after: a creator may have chosen it, or a chosen
     * writer's channel may fall on it or inside the room a writer keeps
     * for its sessions. Every number is tried at most once. */
    const uint32_t candidates = (LAST_OBJECT_NUMBER + 1 - s->initialAutoObjectId) / step + 1;
    for (uint32_t tried = 0; tried < candidates; ++tried) {
        uint32_t number = s->nextObjectId[index];
        if (number > LAST_OBJECT_NUMBER || (step > 1 && number + step > LAST_OBJECT_NUMBER + 1)) {
            number = s->initialAutoObjectId;
            s->objectIdWrapped[index] = 1;
        }
        s->nextObjectId[index] = number + step;
        const uint32_t oid = (number << 8) | kind;
        const PRESParticipant *p = s->participant;
        const MIGRtpsGuid guid = {p != nullptr ? p->guid.hostId : 0,
                                  p != nullptr ? p->guid.appId : 0,
                                  p != nullptr ? p->guid.instanceId : 0, oid};
        int reason = PRES_RETCODE_OK;
        const void *holder =
            PRESPsService_isLocalWriterKind(oid) || PRESPsService_isLocalReaderKind(oid)
                ? PRESPsService_lookupEndpointOnGuids(s, &reason, oid, static_cast<int32_t>(step),
                                                      nullptr, worker)
                : PRESPsService_lookupEntity(s, &reason, &guid, worker);
        if (reason != PRES_RETCODE_OK) return 0; /* logged */
        if (holder == nullptr) return oid;
    }
    PRESPsService_logError("PRESPsService_getUniqueObjectId", &JIX_LOG_ANY_FAILURE_s,
                           "free object id");
    return 0;
}

bool PRESPsService_entityGetsUserObject(uint32_t oid)
{
    const uint32_t kind = oid & PRES_PS_SERVICE_KIND_MASK;
    if ((kind & 0x80) == 0) return true;
    if ((kind & 0x40) == 0) return oid != 0x00020182 && oid != 0x00020187;
    return oid == 0x000201C3 || oid == 0x000201C4 || oid == 0xFF0202C3 || oid == 0xFF0202C4;
}

bool PRESPsService_isUserKind(uint32_t kind)
{
    kind &= PRES_PS_SERVICE_KIND_MASK;
    return (kind & 0xC0) == 0 && (kind < 60 || kind > 63);
}

namespace {

/* The retirement both kinds share: the partition, the status condition
 * and the user count. */
template <typename GroupRW>
bool retireGroup(PRESPsService *s, GroupRW *rw, int counter, REDAWorker *worker)
{
    const bool dropped = dropPartition(s, &rw->common, worker);
    PRESStatusCondition_finalize(&rw->group.statusCondition, worker);
    if (PRESPsService_isUserKind(rw->group.guid.objectId)) --s->count[counter];
    return dropped;
}

}  // namespace

int PRESPsService_retireWriterGroupRW(PRESPsService *s, PRESPsServiceWriterGroupRW *rw,
                                      REDAWorker *worker)
{
    return retireGroup(s, rw, PRES_PS_SERVICE_COUNT_USER_PUBLISHER, worker) ? 1 : 0;
}

int PRESPsService_retireReaderGroupRW(PRESPsService *s, PRESPsServiceReaderGroupRW *rw,
                                      REDAWorker *worker)
{
    if (rw->group.groupSampleIteratorPerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(s->workerFactory,
                                                 rw->group.groupSampleIteratorPerWorker, worker);
        rw->group.groupSampleIteratorPerWorker = nullptr;
    }
    PRESOdbcDatabaseConnectionGroup_delete(rw->odbcConnectionGroup);
    rw->odbcConnectionGroup = nullptr;
    return retireGroup(s, rw, PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER, worker) ? 1 : 0;
}

void PRESPsService_releaseWriterGroupRW(PRESPsService *s, PRESPsServiceWriterGroupRW *rw,
                                        REDAWorker *worker)
{
    if (rw->group.service == nullptr) return; /* never filled */
    PRESPsService_retireWriterGroupRW(s, rw, worker);
    releaseCommon(s, &rw->common, s->publisherGroupDataPool, s->publisherNamePool, worker);
    rw->group.service = nullptr;
}

void PRESPsService_releaseReaderGroupRW(PRESPsService *s, PRESPsServiceReaderGroupRW *rw,
                                        REDAWorker *worker)
{
    if (rw->group.service == nullptr) return;
    PRESPsService_retireReaderGroupRW(s, rw, worker);
    releaseCommon(s, &rw->common, s->subscriberGroupDataPool, s->subscriberNamePool, worker);
    rw->group.service = nullptr;
}

PRESGroup *PRESPsService_createGroup(PRESService *service, int *failReason, int32_t *,
                                     int32_t kind, const void *propertyIn, const void *listener,
                                     uint32_t listenerMask, REDAExclusiveArea *groupEA,
                                     REDAWorker *worker)
{
    PRESPsService *const s = reinterpret_cast<PRESPsService *>(service);
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const bool writerGroup = isWriterGroupKind(kind);
    if (s == nullptr || groupEA == nullptr || (!writerGroup && !isReaderGroupKind(kind))) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return nullptr;
    }
    const PRESPsServiceGroupProperty *property =
        propertyIn != nullptr ? static_cast<const PRESPsServiceGroupProperty *>(propertyIn)
                              : PRESPsServiceGroupProperty_getDefault();
    const char *table =
        writerGroup ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;

    /* 2 */
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor =
        frame.start(writerGroup ? s->writerGroupCursor[0] : s->readerGroupCursor[0], table, true);
    if (cursor == nullptr) return nullptr;
    /* 3 */
    const bool user = PRESPsService_isUserKind(static_cast<uint32_t>(kind));
    const int counter =
        writerGroup ? PRES_PS_SERVICE_COUNT_USER_PUBLISHER : PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER;
    const int32_t maximum =
        s->allocation[writerGroup ? PRES_PS_SERVICE_ALLOCATION_PUBLISHER
                                  : PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER]
            .growth.maximal;
    if (user && maximum >= 0 && s->count[counter] >= maximum) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, table, maximum);
        frame.finish();
        return nullptr;
    }
    /* 4 */
    const uint32_t oid = PRESPsService_getUniqueObjectId(s, static_cast<uint32_t>(kind), worker);
    if (oid == 0) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               writerGroup ? "unique Publisher object ID"
                                           : "unique Subscriber object ID");
        frame.finish();
        return nullptr;
    }
    /* 5 */
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    void *area = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr, &oid,
                                                         nullptr, groupEA);
    if (area == nullptr || existed) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, table);
        frame.finish();
        return nullptr;
    }
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: the new record,
     * which holds nothing yet, goes again (a record left would keep the
     * service from shutting down). */
    if (!REDACursor_getWeakReference(cursor, nullptr, &self)) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, table);
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        }
        frame.finish();
        return nullptr;
    }

    /* 6 to 10; from here on a failure removes the record (design note 2) */
    PRESGroup *result = nullptr;
    if (writerGroup) {
        auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(area);
        rw->common.partition = REDA_WEAK_REFERENCE_INVALID;
        rw->groupEA = groupEA;
        rw->vendorSpecificEntity = property->vendorSpecificEntity;
        bool ok = fillHandle(s, &rw->group, oid, rw, PRES_PS_SERVICE_SPACE_PUBLISHER, self,
                             groupEA, worker);
        if (ok && user) ++s->count[counter];
        if (!ok) rw->group.service = nullptr; /* nothing to give back */
        ok = ok && copyCommon(s, &rw->common, property, s->publisherGroupDataPool,
                              s->publisherNamePool, table, worker);
        if (ok) {
            std::memset(&rw->batchFlushThread, 0, sizeof rw->batchFlushThread);
            std::memset(&rw->topicQueryThread, 0, sizeof rw->topicQueryThread);
            rw->presentation = property->presentation;
            rw->asynchronousPublisher = property->asynchronousPublisher;
            rw->coherentChangeCount = 0;
            rw->suspensionCount = 0;
            rw->listener = static_cast<PRESPsWriterListener *>(const_cast<void *>(listener));
            rw->listenerMask = listenerMask;
            computeVirtualGuid(s, &rw->group.guid, &rw->virtualGuid);
            REDAInlineList_init(&rw->writerInfoInlineList);
            REDAInlineList_init(&rw->ackWaitNodes);
            rw->writerInfoCount[0] = rw->writerInfoCount[1] = 0;
            ok = MIGRtpsWriterInfoList_initFromInlineList(&rw->writerInfoList,
                                                          &rw->writerInfoInlineList) != 0;
            if (!ok) {
                PRESPsService_logError(CONTEXT,
                                       &PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE);
            }
        }
        if (ok) {
            result = reinterpret_cast<PRESGroup *>(&rw->group);
        } else {
            PRESPsService_releaseWriterGroupRW(s, rw, worker);
        }
    } else {
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(area);
        rw->common.partition = REDA_WEAK_REFERENCE_INVALID;
        rw->vendorSpecificEntity = property->vendorSpecificEntity;
        bool ok = fillHandle(s, &rw->group, oid, rw, PRES_PS_SERVICE_SPACE_SUBSCRIBER, self,
                             groupEA, worker);
        if (ok && user) ++s->count[counter];
        if (!ok) rw->group.service = nullptr;
        ok = ok && copyCommon(s, &rw->common, property, s->subscriberGroupDataPool,
                              s->subscriberNamePool, table, worker);
        if (ok) {
            rw->listener =
                static_cast<PRESPsReaderGroupListener *>(const_cast<void *>(listener));
            rw->listenerMask = listenerMask;
            rw->odbcConnectionGroup = PRESOdbcDatabaseConnectionGroup_new();
            if (rw->odbcConnectionGroup == nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                       "ODBC connection group");
                ok = false;
            }
        }
        if (ok && property->presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC) {
            rw->group.groupSampleIteratorPerWorker = REDAWorkerFactory_createObjectPerWorker(
                s->workerFactory, nullptr, PRESPsReaderQueueGroupSampleIterator_new, nullptr,
                PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
            if (rw->group.groupSampleIteratorPerWorker == nullptr) {
                PRESPsService_logError(CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
                ok = false;
            }
        }
        if (ok) {
            rw->presentation = property->presentation;
            rw->group.accessScope = property->presentation.accessScope;
            rw->group.orderedAccess = property->presentation.orderedAccess;
            result = reinterpret_cast<PRESGroup *>(&rw->group);
        } else {
            PRESPsService_releaseReaderGroupRW(s, rw, worker);
        }
    }

    if (result == nullptr) {
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        }
    }
    frame.finish();
    return result;
}

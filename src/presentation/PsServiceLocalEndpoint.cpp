/* PsServiceLocalEndpoint: local writer and reader creation (the
 * createLocalEndpoint slot).
 *
 * Design notes.
 * 1. Order: the topic's local endpoint count, the TypeObject reference,
 *    the kind, the cursors (endpoint table locked for the whole
 *    creation), the flow controller's writer count or the reader's
 *    multicast check, the object id (a chosen one must give the endpoint
 *    no GUID a live one has), the group record (its area entered
 *    through its read-write area), the user maximum, the record. What a
 *    later step fails undoes, newest first: the record's buffers,
 *    partition reference and status condition, the record, the cursors,
 *    the topic count, the flow controller count.
 * 2. The record's buffers come from the service's pools and are owned by
 *    the record; an empty property value takes none. A writer's copy of
 *    its multi-channel setting is its channel list from then on (the
 *    property's need not outlive the call).
 * 3. The new record uses the group's area, so the endpoint, its group and
 *    its status condition share one lock. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/FlowController.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServicePropertyAccess.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

/* The participant hands writers and readers out as its PRESLocalEndpoint
 * head and destroys them through the head's service. */
static_assert(offsetof(PRESPsWriter, state) == offsetof(PRESLocalEndpoint, state) &&
                  offsetof(PRESPsWriter, guid) == offsetof(PRESLocalEndpoint, guid) &&
                  offsetof(PRESPsWriter, participant) == offsetof(PRESLocalEndpoint, participant) &&
                  offsetof(PRESPsWriter, statusCondition) ==
                      offsetof(PRESLocalEndpoint, statusCondition) &&
                  offsetof(PRESPsWriter, userObject) == offsetof(PRESLocalEndpoint, userObject) &&
                  offsetof(PRESPsWriter, service) == offsetof(PRESLocalEndpoint, service),
              "writer head");
static_assert(offsetof(PRESPsReader, state) == offsetof(PRESLocalEndpoint, state) &&
                  offsetof(PRESPsReader, guid) == offsetof(PRESLocalEndpoint, guid) &&
                  offsetof(PRESPsReader, participant) == offsetof(PRESLocalEndpoint, participant) &&
                  offsetof(PRESPsReader, statusCondition) ==
                      offsetof(PRESLocalEndpoint, statusCondition) &&
                  offsetof(PRESPsReader, userObject) == offsetof(PRESLocalEndpoint, userObject) &&
                  offsetof(PRESPsReader, service) == offsetof(PRESLocalEndpoint, service),
              "reader head");

namespace {

constexpr const char *CONTEXT = "PRESPsService_createLocalEndpoint";
constexpr int32_t RETCODE_INVALID_MULTICAST = 0x20d100d;
/* The incompatible-QoS counters, one per policy id, in this order. */
constexpr int32_t INCOMPATIBLE_QOS_POLICIES[PRES_QOS_POLICY_COUNT_MAX] = {11, 6, 3, 8, 2, 4, 5, 12};

/* An IPv4 multicast address in the 16-octet form or an IPv6 one. */
bool isMulticastAddress(const uint8_t address[16])
{
    if (address[0] == 0xFF) return true;
    for (int i = 0; i < 12; ++i) {
        if (address[i] != 0) return false;
    }
    return address[12] >= 0xE0 && address[12] <= 0xEF;
}

void initializeIncompatibleQos(PRESIncompatibleQosStatus *status)
{
    for (int i = 0; i < PRES_QOS_POLICY_COUNT_MAX; ++i) {
        status->policies[i] = {INCOMPATIBLE_QOS_POLICIES[i], 0};
    }
}

/* The per-record buffers of both kinds (design note 2). */
struct Buffers {
    PRESSequenceOctet *userData;
    PRESPropertyQosPolicy *propertyList;
    PRESEntityNameQosPolicy *entityName;
};

struct Pools {
    REDAFastBufferPool *userData;
    REDAFastBufferPool *propertyList;
    int32_t propertyMaximum;
    int32_t propertyStringMaximum;
    REDAFastBufferPool *name;
};

bool takeName(REDAFastBufferPool *pool, char **out, const char *value, const char *table)
{
    if (value == nullptr) return true;
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == nullptr) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    buffer[0] = '\0';
    *out = buffer;
    return true;
}

bool takeBuffers(const Buffers &b, const Pools &pools, const PRESSequenceOctet &userData,
                 const PRESPropertyQosPolicy &propertyList, const PRESEntityNameQosPolicy &name,
                 const char *table)
{
    if (userData.length > 0 &&
        (pools.userData == nullptr ||
         !PRESParticipant_getBufferForSequenceOctet(b.userData, pools.userData))) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    if (propertyList.length > 0 &&
        (pools.propertyList == nullptr ||
         !PRESParticipant_getBufferForSequenceProperty(b.propertyList, pools.propertyList,
                                                       pools.propertyMaximum,
                                                       pools.propertyStringMaximum))) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
        return false;
    }
    return takeName(pools.name, &b.entityName->name, name.name, table) &&
           takeName(pools.name, &b.entityName->roleName, name.roleName, table);
}

void returnBuffers(const Buffers &b, const Pools &pools)
{
    if (b.userData->octets != nullptr) {
        PRESParticipant_returnBufferFromSequenceOctet(b.userData, pools.userData);
    }
    if (b.propertyList->entries != nullptr) {
        PRESParticipant_returnBufferFromSequenceProperty(b.propertyList, pools.propertyList);
    }
    if (b.entityName->name != nullptr) REDAFastBufferPool_returnBuffer(pools.name, b.entityName->name);
    if (b.entityName->roleName != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.name, b.entityName->roleName);
    }
    b.entityName->name = b.entityName->roleName = nullptr;
}

/* The handle fields both kinds share. */
template <typename Handle, typename Group>
bool fillHandle(PRESPsService *s, Handle *h, uint32_t oid, Group *group,
                const REDAWeakReference &self, REDAExclusiveArea *groupEA, REDAWorker *worker)
{
    h->state = PRES_PS_ENTITY_STATE_CREATED;
    const PRESParticipant *p = s->participant;
    h->guid = {p != nullptr ? p->guid.hostId : 0, p != nullptr ? p->guid.appId : 0,
               p != nullptr ? p->guid.instanceId : 0, oid};
    h->participant = s->participant;
    h->group = group;
    h->service = s;
    h->selfWR = self;
    if (PRESStatusCondition_initialize(&h->statusCondition, groupEA, worker) != PRES_RETCODE_OK) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize status condition");
        return false;
    }
    return true;
}

/* The state the steps leave for the undo (design note 1). The endpoint's
 * and the group's cursors are on frames of their own: both the undo and
 * the success finish the endpoint's first. */
struct Creation {
    explicit Creation(REDAWorker *worker)
        : endpointFrame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker),
          groupFrame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker)
    {
    }
    /* Finishes the endpoint's cursor, then the group's. */
    void finishCursors()
    {
        endpointFrame.finish();
        groupFrame.finish();
    }

    PRESPsService *s;
    PRESParticipant *participant;
    const REDAWeakReference *topic;
    bool writer;
    const char *table;
    const char *groupTable;
    bool topicCounted = false;
    PRESFlowController *flowController = nullptr;
    REDACursorFrameOf<1> endpointFrame;
    REDACursorFrameOf<1> groupFrame;
    REDACursor *endpointCursor = nullptr; /* on endpointFrame */
    REDACursor *groupCursor = nullptr;    /* on groupFrame */
    bool recordMade = false;
    bool userCounted = false;
    bool statusConditionMade = false;
    REDAWeakReference partition = REDA_WEAK_REFERENCE_INVALID;
    PRESStatusCondition *statusCondition = nullptr;
    Buffers buffers = {nullptr, nullptr, nullptr};
    Pools pools = {nullptr, nullptr, 0, 0, nullptr};
    void (*finalizeQos)(void *rw) = nullptr;
    void *rw = nullptr;
    PRESLocatorFilterQosProperty *channelSetting = nullptr; /* writers: taken from its pool */
};

void undo(Creation &c, REDAWorker *worker)
{
    if (c.recordMade) {
        if (c.rw != nullptr) {
            if (c.finalizeQos != nullptr) c.finalizeQos(c.rw);
            if (c.buffers.userData != nullptr) returnBuffers(c.buffers, c.pools);
            if (c.channelSetting != nullptr) {
                PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
                    c.s->writerLocatorFilterPropertyPool, c.channelSetting);
            }
        }
        if (!PRESPsService_isPartitionReferenceAbsent(&c.partition)) {
            PRESPsQosTable_removePartition(c.s, &c.partition, worker);
        }
        if (c.statusConditionMade) PRESStatusCondition_finalize(c.statusCondition, worker);
        if (c.userCounted) {
            --c.s->count[c.writer ? PRES_PS_SERVICE_COUNT_USER_WRITER
                                  : PRES_PS_SERVICE_COUNT_USER_READER];
        }
        REDACursor_finishReadWriteArea(c.endpointCursor);
        if (!REDACursor_removeRecord(c.endpointCursor, nullptr, nullptr)) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, c.table);
        }
    }
    c.finishCursors();
    if (c.topicCounted) {
        PRESParticipant_changeLocalEndpointCountInLocalTopic(c.participant, c.topic, -1, worker);
    }
    if (c.flowController != nullptr) {
        PRESFlowController_changeLocalWriterCount(c.flowController, -1, worker);
    }
}

/* Whether a chosen object id gives the endpoint (with its sessions) only
 * GUIDs no live endpoint has: a writer sends each session under its id
 * plus the session shifted left by 8, so a chosen id must stay off a
 * live writer's channels, and a multi-channel writer's channels off the
 * live endpoints. The same id in the same group is left to the record's
 * own assertion. Returns: true when free; false (logged) when taken or
 * when the lookup failed. */
bool chosenIdIsFree(const Creation &c, uint32_t oid, int32_t sessions, uint32_t groupOid,
                    REDAWorker *worker)
{
    const PRESPsServiceEndpointKey sameRecord = {groupOid, oid};
    int reason = PRES_RETCODE_OK;
    const void *holder =
        PRESPsService_lookupEndpointOnGuids(c.s, &reason, oid, sessions, &sameRecord, worker);
    if (reason != PRES_RETCODE_OK) return false; /* logged */
    if (holder == nullptr) return true;
    PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                           "object id in use by a live endpoint or writer channel");
    return false;
}

void finalizeWriterQos(void *rw)
{
    PRESPsServiceWriterQos_finalize(&static_cast<PRESPsServiceWriterRW *>(rw)->qos);
}

}  // namespace

PRESLocalEndpoint *PRESPsService_createLocalEndpoint(
    PRESService *service, int *failReason, int32_t *autoenable, PRESGroup *groupHandle,
    const REDAWeakReference *topicWR, const PRESTypePlugin *typePlugin, uint32_t objectId,
    const void *propertyIn, const void *listener, uint32_t listenerMask, REDAWorker *worker)
{
    PRESPsService *const s = reinterpret_cast<PRESPsService *>(service);
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    Creation c(worker);
    c.s = s;
    c.participant = s->participant;
    c.topic = topicWR;

    /* 1, 2 */
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(c.participant, topicWR, 1, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "property");
        return nullptr;
    }
    c.topicCounted = true;
    REDAWeakReference typeObject = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESTopic_getTypeObjectWR(topicWR, &typeObject, c.participant, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "TypeObject from topic");
        undo(c, worker);
        return nullptr;
    }
    /* 3 */
    c.writer = PRESPsService_isLocalWriterKind(objectId);
    if (!c.writer && !PRESPsService_isLocalReaderKind(objectId)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        undo(c, worker);
        return nullptr;
    }
    c.table = c.writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    c.groupTable =
        c.writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    const auto *wp = static_cast<const PRESPsServiceWriterProperty *>(propertyIn);
    const auto *rp = static_cast<const PRESPsServiceReaderProperty *>(propertyIn);
    if (propertyIn == nullptr) {
        wp = PRESPsServiceWriterProperty_getDefault();
        rp = PRESPsServiceReaderProperty_getDefault();
    }

    /* 4 */
    c.endpointCursor =
        c.endpointFrame.start(c.writer ? s->writerCursor[0] : s->readerCursor[0], c.table, true);
    if (c.endpointCursor == nullptr) {
        undo(c, worker);
        return nullptr;
    }
    /* 5 */
    if (c.writer) {
        if (wp->flowController != nullptr) {
            if (!PRESFlowController_changeLocalWriterCount(wp->flowController, 1, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "property");
                undo(c, worker);
                return nullptr;
            }
            c.flowController = wp->flowController;
        }
    } else {
        const int32_t count = rp->multicastLocators.count < PRES_LOCATOR_LIST_MAX
                                  ? rp->multicastLocators.count
                                  : PRES_LOCATOR_LIST_MAX;
        for (int32_t i = 0; i < count; ++i) {
            if (!isMulticastAddress(rp->multicastLocators.locators[i].address)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "invalid multicast address");
                undo(c, worker);
                if (failReason != nullptr) *failReason = RETCODE_INVALID_MULTICAST;
                return nullptr;
            }
        }
    }
    /* 6 */
    uint32_t oid = objectId;
    if (oid <= PRES_PS_SERVICE_KIND_MASK) {
        oid = PRESPsService_getUniqueObjectId(s, objectId, worker);
        if (oid == 0) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                   c.writer ? "unique DataWriter object ID"
                                            : "unique DataReader object ID");
            undo(c, worker);
            return nullptr;
        }
    } else if (!chosenIdIsFree(c, oid,
                               c.writer ? PRESPsService_writerSessionCount(
                                              wp->locatorFilter != nullptr
                                                  ? static_cast<int32_t>(wp->locatorFilter->length)
                                                  : 0,
                                              wp->topicQueryDispatch.enable)
                                        : 1,
                               reinterpret_cast<PRESGroup *>(groupHandle)->guid.objectId, worker)) {
        undo(c, worker);
        return nullptr;
    }
    /* 7 */
    const REDAWeakReference *groupWR =
        c.writer ? &reinterpret_cast<PRESPsWriterGroup *>(groupHandle)->selfWR
                 : &reinterpret_cast<PRESPsReaderGroup *>(groupHandle)->selfWR;
    void *groupArea = PRESPsService_openRecordOnFrame(
        c.groupFrame, c.writer ? s->writerGroupCursor[1] : s->readerGroupCursor[1], groupWR,
        c.groupTable, &c.groupCursor);
    REDAExclusiveArea *groupEA =
        groupArea != nullptr ? REDACursor_getRecordEAFnc(c.groupCursor) : nullptr;
    if (groupArea == nullptr || groupEA == nullptr) {
        if (groupArea != nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, c.groupTable);
        }
        undo(c, worker);
        return nullptr;
    }
    /* 8 */
    const bool user = PRESPsService_isUserKind(oid);
    const int counter = c.writer ? PRES_PS_SERVICE_COUNT_USER_WRITER : PRES_PS_SERVICE_COUNT_USER_READER;
    const int32_t maximum =
        s->allocation[c.writer ? PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER
                               : PRES_PS_SERVICE_ALLOCATION_LOCAL_READER]
            .growth.maximal;
    if (user && maximum >= 0 && s->count[counter] >= maximum) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, c.table, maximum);
        undo(c, worker);
        return nullptr;
    }
    /* 9 */
    const PRESPsServiceEndpointKey key = {
        reinterpret_cast<PRESGroup *>(groupHandle)->guid.objectId, oid};
    PRESPsServiceEndpointRO ro = {};
    if (c.participant != nullptr) {
        ro.protocolVersion = c.participant->property.protocolVersion;
        ro.vendorId = c.participant->property.vendorId;
        ro.productVersion = c.participant->property.productVersion;
    }
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    void *area = REDACursor_assertAndModifyReadWriteArea(c.endpointCursor, nullptr, &existed,
                                                         nullptr, &key, &ro, groupEA);
    if (area == nullptr || existed) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, c.table);
        undo(c, worker);
        return nullptr;
    }
    c.recordMade = true;
    c.rw = area;
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: the undo removes
     * the new record, which holds nothing yet. */
    if (!REDACursor_getWeakReference(c.endpointCursor, nullptr, &self)) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, c.table);
        undo(c, worker);
        return nullptr;
    }
    /* 10 */
    if (user) {
        ++s->count[counter];
        c.userCounted = true;
    }
    PRESPsServiceEndpointCreated *created = nullptr;
    const PRESPsServiceGroupCommon *groupCommon = nullptr;
    const PRESPsPresentationQos *presentation = nullptr;
    PRESPsServiceWriterGroupRW *wg = nullptr;
    PRESPsServiceReaderGroupRW *rg = nullptr;
    PRESPsServiceWriterRW *w = nullptr;
    PRESPsServiceReaderRW *r = nullptr;
    if (c.writer) {
        wg = static_cast<PRESPsServiceWriterGroupRW *>(groupArea);
        w = static_cast<PRESPsServiceWriterRW *>(area);
        created = &w->created;
        groupCommon = &wg->common;
        c.buffers = {&w->qos.userData, &w->qos.propertyList, &w->qos.entityName};
        c.pools = {s->writerUserDataPool, s->writerPropertyPool, s->writerPropertyListMaxLength,
                   s->writerPropertyStringMaxLength, s->publicationNamePool};
        c.finalizeQos = finalizeWriterQos;
        if (!takeBuffers(c.buffers, c.pools, wp->userData, wp->propertyList, wp->entityName,
                         c.table)) {
            undo(c, worker);
            return nullptr;
        }
        if (wp->locatorFilter != nullptr && wp->locatorFilter->length > 0) {
            if (!PRESPsService_getBufferForSequenceLocatorFilterProperty(
                    s->writerLocatorFilterPropertyPool, &w->link.channelSetting,
                    s->channelSeqMaxLength, s->channelFilterExpressionMaxLength)) {
                PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, c.table);
                undo(c, worker);
                return nullptr;
            }
            c.channelSetting = &w->link.channelSetting;
        }
    } else {
        rg = static_cast<PRESPsServiceReaderGroupRW *>(groupArea);
        r = static_cast<PRESPsServiceReaderRW *>(area);
        created = &r->created;
        groupCommon = &rg->common;
        presentation = &rg->presentation;
        c.buffers = {&r->qos.userData, &r->qos.propertyList, &r->qos.entityName};
        c.pools = {s->readerUserDataPool, s->readerPropertyPool, s->readerPropertyListMaxLength,
                   s->readerPropertyStringMaxLength, s->subscriptionNamePool};
        if (!takeBuffers(c.buffers, c.pools, rp->userData, rp->propertyList, rp->entityName,
                         c.table)) {
            undo(c, worker);
            return nullptr;
        }
        /* The query-condition slots stay to the query conditions, which
         * make their block at the first one, sized by the reader's limit
         * as it is then (PsQueryCondition.cpp). */
    }
    created->typeObject = typeObject;
    /* 11 */
    if (!PRESPsService_isPartitionReferenceAbsent(&groupCommon->partition)) {
        if (!PRESPsQosTable_incrementPartitionReferenceCount(s, &groupCommon->partition, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "incrementPartitionReferenceCount");
            undo(c, worker);
            return nullptr;
        }
        c.partition = groupCommon->partition;
    }
    /* 12 */
    const bool handleMade =
        c.writer ? fillHandle(s, &w->writer, oid, &wg->group, self, groupEA, worker)
                 : fillHandle(s, &r->reader, oid, &rg->group, self, groupEA, worker);
    if (!handleMade) {
        undo(c, worker);
        return nullptr;
    }
    c.statusConditionMade = true;
    c.statusCondition = c.writer ? &w->writer.statusCondition : &r->reader.statusCondition;
    const int32_t userOffset = PRESPsService_getUserObjectOffset(
        s, c.writer ? PRES_PS_SERVICE_SPACE_WRITER : PRES_PS_SERVICE_SPACE_READER);
    void *userObject = userOffset >= 0 && PRESPsService_entityGetsUserObject(oid)
                           ? static_cast<char *>(area) + userOffset
                           : nullptr;
    PRESStatusCondition_setUserObject(c.statusCondition, userObject);
    /* 13 */
    const MIGRtpsGuid ownGuid = c.writer ? w->writer.guid : r->reader.guid;
    if (c.writer) {
        const bool groupVirtual =
            wg->presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && wp->batch.enable;
        if (!PRESPsServiceWriterRW_copyFromProperty(failReason, &w->qos, &ownGuid, wp,
                                                    &wg->presentation, topicWR,
                                                    groupVirtual ? &wg->virtualGuid : nullptr, 0,
                                                    worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToWriterRW");
            undo(c, worker);
            return nullptr;
        }
        /* The multi-channel setting: one history session and one writer
         * of each reliability service per channel, made by enabling. */
        if (c.channelSetting != nullptr) {
            if (!PRESLocatorFilterQosProperty_copy(c.channelSetting, wp->locatorFilter)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "copyLocatorFilterQosProperty");
                undo(c, worker);
                return nullptr;
            }
            w->link.locatorFilter = c.channelSetting;
            w->enabled.channelCount = static_cast<int32_t>(c.channelSetting->length);
        }
        w->listener = static_cast<PRESPsWriterListener *>(const_cast<void *>(listener));
        w->listenerMask = listenerMask;
        w->groupListener = wg->listener;
        w->groupListenerMask = wg->listenerMask;
        w->userObject = userObject;
        w->writer.userObject = userObject;
        PRESPsWriterStatuses_initialize(&w->statuses);
        initializeIncompatibleQos(&w->statuses.offeredIncompatibleQos);
        created->coherentChanges = wg->coherentChangeCount > 0;
    } else {
        if (!PRESPsServiceReaderRW_copyFromProperty(failReason, &r->qos, &ownGuid, rp,
                                                    presentation, topicWR, 0)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToReaderRW");
            undo(c, worker);
            return nullptr;
        }
        r->listener = static_cast<PRESPsReaderListener *>(const_cast<void *>(listener));
        r->listenerMask = listenerMask;
        r->groupListener = rg->listener;
        r->groupListenerMask = rg->listenerMask;
        r->groupNotNotified = rp->groupNotNotified != 0 ? 1 : 0;
        r->userObject = userObject;
        r->reader.userObject = userObject;
        std::memset(&r->statuses, 0, sizeof r->statuses);
        initializeIncompatibleQos(&r->statuses.requestedIncompatibleQos);
        created->odbcConnectionGroup = rg->odbcConnectionGroup;
        /* the reader's queue opens its durable state's data source there */
        r->connectionGroup = rg->odbcConnectionGroup;
    }
    created->typePlugin = typePlugin;
    created->deadlineChanged = 1;
    /* a user endpoint matches its own participant's endpoints too */
    (c.writer ? w->selfAsserted : r->selfAsserted) = PRESPsService_isUserKind(oid) ? 1 : 0;
    /* The list the writer services send ahead of each sample to the
     * readers that expect inline QoS, in a buffer of the record's (given
     * back with it). Without a buffer the writer is not made; a list that
     * does not fit it is logged and the writer goes without. */
    if (c.writer) {
        PRESPsWriterInlineQosBuffer &list = w->inlineQos.buffer;
        list.pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(s->writerInlineQosPool));
        list.length = 0;
        if (list.pointer == nullptr) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, c.table);
            undo(c, worker);
            return nullptr;
        }
        if (!PRESPsWriter_serializeOwnImmutableInlineQos(
                w, PRESTopic_getTopicNameFromWR(topicWR, c.participant, worker),
                s->writerInlineQosPool)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "serializeImmutableInlineQos");
        }
    }
    /* 14: the subscriber's record is copied without its area meanwhile
     * (the readers' notice) */
    if (c.writer) {
        ++wg->endpointCount;
    } else {
        const uint32_t count = rg->endpointCount + 1;
        REDACursor_storeReadWriteWords(&rg->endpointCount, &count, static_cast<int>(sizeof count));
    }
    if (autoenable != nullptr) *autoenable = groupCommon->autoenableCreatedEntities;
    /* 15: a protected endpoint's own crypto handle */
    void **cryptoHandle = c.writer ? &w->cryptoHandle : &r->cryptoHandle;
    *cryptoHandle = nullptr;
    if (!PRESPsService_registerLocalEndpointCrypto(
            s, oid, c.writer ? w->qos.securityAttributeMask : r->qos.securityAttributeMask,
            c.writer ? &w->qos.propertyList : &r->qos.propertyList, cryptoHandle, CONTEXT)) {
        if (c.writer) {
            --wg->endpointCount;
        } else {
            const uint32_t count = rg->endpointCount - 1;
            REDACursor_storeReadWriteWords(&rg->endpointCount, &count,
                                           static_cast<int>(sizeof count));
        }
        undo(c, worker);
        return nullptr;
    }
    /* 16 */
    c.finishCursors();
    return reinterpret_cast<PRESLocalEndpoint *>(c.writer ? static_cast<void *>(&w->writer)
                                                          : static_cast<void *>(&r->reader));
}

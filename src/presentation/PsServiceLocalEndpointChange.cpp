/* PsServiceLocalEndpointChange: a local writer's or reader's new QoS (the
 * setLocalEndpointProperty slot, PsServiceEndpoint.h).
 *
 * Design notes.
 * 1. Order: the service's area, then the endpoint's and its group's
 *    records through the second cursors (the endpoint's record holds the
 *    group's area while both are open); the buffers the new property needs
 *    are taken before the copy, which fills them, and those it no longer
 *    needs are given back after it: a refused copy (an immutable policy,
 *    or a member the record cannot take, a disabled endpoint's too)
 *    leaves the record's values and buffers as they were. Nothing is
 *    rolled back after the copy: a later failure leaves the new settings
 *    stored and some consumers on the old ones.
 * 2. A disabled endpoint only stores the property; its enabling hands the
 *    settings on. A disabled writer's immutable inline QoS list, made at
 *    creation from policies that may change until it is enabled, is
 *    serialized again.
 * 3. An enabled writer: the keep durations, lifespan and autopurge delays
 *    go to its history; the reliable writer service gets the service
 *    property enabling builds (per session), the best-effort service too;
 *    the reliable queue is checked against the new watermarks with the
 *    history's largest non-reclaimable count: an old high watermark above
 *    the count (or unlimited) and a new one at most the count is a high
 *    crossing (level 3), else an old low watermark below the count and a
 *    new one at or above it a low crossing (level 2); either posts one
 *    reliable-queue status event.
 * 4. An enabled reader gets the new minimum separation and lifecycle
 *    delays in its queue and its conditions are brought up to date; one
 *    of kinds 60 and 61 then tells nobody, any other gives the reader
 *    services it is registered with (reliable, best-effort, anonymous)
 *    the property enabling builds, made from the changed record, and its
 *    change is announced as a writer's (its discovery property, filled
 *    as enabling fills it); an endpoint the service's remote tables hold
 *    too is asserted there again (PsServiceSelfAssertion.h). The service's liveliness
 *    minima follow the endpoint's old and new values once its record is
 *    closed, under the table area. The writer property keeps no
 *    durable subscriptions, so none are handed to the history.
 * 5. An enabled stateless writer gives the anonymous writer service the
 *    property enabling builds (its announcement period may change). Its
 *    paired reader's destinations are not asserted again from here: the
 *    writer property has no destination list, and the service's remote
 *    readers of the writer belong to the matching and the builtin
 *    channels that asserted them; asserting an empty list would take
 *    their destinations away. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceActivity.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrLocalWriter.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_setLocalEndpointProperty";
constexpr int ENDPOINT_SLOT = 1;
constexpr int GROUP_SLOT = 1;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b) { return a.sec == b.sec && a.frac == b.frac; }

/* The record's optional buffers and their pools (design note 1). */
struct Buffers {
    PRESSequenceOctet *userData;
    PRESPropertyQosPolicy *propertyList;
    PRESEntityNameQosPolicy *entityName;
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *propertyPool;
    int32_t propertyMaximum;
    int32_t propertyStringMaximum;
    REDAFastBufferPool *namePool;
    const char *table;
};

/* What the record held and what takeBuffers took for the copy. */
struct HeldBuffers {
    char *name; /* the name buffers held before */
    char *roleName;
    bool tookUserData;
    bool tookPropertyList;
    bool tookName;
    bool tookRoleName;
};

bool takeName(REDAFastBufferPool *pool, char **held, const char *wanted, const char *table,
              bool *took)
{
    if (wanted == nullptr || *held != nullptr) return true;
    char *buffer = pool != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool)) : nullptr;
    if (buffer == nullptr) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    buffer[0] = '\0';
    *held = buffer;
    *took = true;
    return true;
}

/* Takes the buffers the new values need and the record lacks. What the
 * new values no longer need goes back only once the copy took them
 * (giveBackBuffers), so a refused copy finds the record as it was. Name
 * buffers only with takeNames: an enabled endpoint's name is immutable,
 * and an empty buffer would let the copy see an empty name where the
 * record has none. Returns: false (logged). */
bool takeBuffers(const Buffers &b, const PRESSequenceOctet &userData,
                 const PRESPropertyQosPolicy &propertyList, const PRESEntityNameQosPolicy &name,
                 bool takeNames, HeldBuffers *held)
{
    *held = {b.entityName->name, b.entityName->roleName, false, false, false, false};
    if (userData.length > 0 && b.userData->octets == nullptr) {
        if (b.userDataPool == nullptr ||
            !PRESParticipant_getBufferForSequenceOctet(b.userData, b.userDataPool)) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, b.table);
            return false;
        }
        held->tookUserData = true;
    }
    if (propertyList.length > 0 && b.propertyList->entries == nullptr) {
        if (b.propertyPool == nullptr ||
            !PRESParticipant_getBufferForSequenceProperty(
                b.propertyList, b.propertyPool, b.propertyMaximum, b.propertyStringMaximum)) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
            return false;
        }
        held->tookPropertyList = true;
    }
    if (!takeNames) return true;
    return takeName(b.namePool, &b.entityName->name, name.name, b.table, &held->tookName) &&
           takeName(b.namePool, &b.entityName->roleName, name.roleName, b.table,
                    &held->tookRoleName);
}

/* Gives the name buffer field holds back to pool and clears field. */
void giveBackName(REDAFastBufferPool *pool, char **field)
{
    REDAFastBufferPool_returnBuffer(pool, *field);
    *field = nullptr;
}

/* After the copy. One that succeeded: a name buffer the record no longer
 * names goes back, and so do the user data and property list buffers of
 * values now empty. One that failed: what takeBuffers took goes back
 * (and a name buffer the failed copy stopped naming). Returns: false
 * (logged). */
bool giveBackBuffers(const Buffers &b, const HeldBuffers &held, bool copied)
{
    if (held.name != nullptr && b.entityName->name != held.name) {
        REDAFastBufferPool_returnBuffer(b.namePool, held.name);
    }
    if (held.roleName != nullptr && b.entityName->roleName != held.roleName) {
        REDAFastBufferPool_returnBuffer(b.namePool, held.roleName);
    }
    if (!copied) {
        if (held.tookName && b.entityName->name != nullptr) {
            giveBackName(b.namePool, &b.entityName->name);
        }
        if (held.tookRoleName && b.entityName->roleName != nullptr) {
            giveBackName(b.namePool, &b.entityName->roleName);
        }
    }
    const bool userDataUnused = copied ? b.userData->length == 0 : held.tookUserData;
    if (userDataUnused && b.userData->octets != nullptr &&
        !PRESParticipant_returnBufferFromSequenceOctet(b.userData, b.userDataPool)) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_RETURN_BUFFER_FAILURE_s, b.table);
        return false;
    }
    const bool propertyListUnused = copied ? b.propertyList->length == 0 : held.tookPropertyList;
    if (propertyListUnused && b.propertyList->entries != nullptr &&
        !PRESParticipant_returnBufferFromSequenceProperty(b.propertyList, b.propertyPool)) {
        PRESPsService_logError(CONTEXT, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
        return false;
    }
    return true;
}

/* The endpoint's and group's records, open for modification; their
 * cursors are on the frame, finished (the group's first) when it ends. */
struct Records {
    explicit Records(REDAWorker *worker) : frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker) {}
    REDACursorFrameOf<2> frame;
    REDACursor *endpointCursor = nullptr; /* on frame */
    void *endpoint = nullptr;
    void *group = nullptr;
};

/* Common start, step 2. Returns: false (logged). */
bool openRecords(Records *r, PRESPsService *s, bool writer, const REDAWeakReference &endpointWR,
                 const REDAWeakReference &groupWR)
{
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    const char *groupTable =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    r->endpoint = PRESPsService_openRecordOnFrame(
        r->frame, writer ? s->writerCursor[ENDPOINT_SLOT] : s->readerCursor[ENDPOINT_SLOT],
        &endpointWR, table, &r->endpointCursor);
    if (r->endpoint == nullptr) return false;
    r->group = PRESPsService_openRecordOnFrame(
        r->frame, writer ? s->writerGroupCursor[GROUP_SLOT] : s->readerGroupCursor[GROUP_SLOT],
        &groupWR, groupTable);
    return r->group != nullptr;
}

/* Design note 3: the watermark rule. Returns: false when the event could
 * not be posted (logged). */
bool checkWatermarks(PRESPsService *s, PRESPsServiceWriterRW *w, int32_t oldHigh, int32_t oldLow)
{
    PRESPsWriterQueueState &q = w->queue;
    int32_t largest = 0;
    int32_t id = PRES_WRITERHISTORYDRIVER_SESSION_LARGEST;
    if (w->historyDriver != nullptr) {
        PRESWriterHistoryDriver_getNonReclaimableCount(w->historyDriver, &largest, 1, &id);
    }
    int32_t kind;
    int32_t pending;
    if ((oldHigh > largest || oldHigh == -1) && q.highWatermark != -1 && q.highWatermark <= largest) {
        kind = PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK;
        pending = PRES_PS_WRITER_WATERMARK_HIGH;
    } else if (oldLow < largest && largest <= q.lowWatermark) {
        kind = PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK;
        pending = PRES_PS_WRITER_WATERMARK_LOW;
    } else {
        return true;
    }
    PRESReliableWriterCacheChangedStatus &status = w->statuses.reliableWriterCacheChanged;
    PRESReliableCacheEventCount &count = status.events[kind];
    count.totalCount = PRESPsService_saturatingAdd(count.totalCount, 1);
    count.totalCountChange = PRESPsService_saturatingAdd(count.totalCountChange, 1);
    status.latestEventKind = kind;
    q.watermarkState = pending;
    if (!PRESPsService_postReliableQueueStatusEvent(s, w, pending)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

/* Step 10 for matched writers. Returns: false (logged). */
bool pushToWriterServices(PRESPsService *s, PRESPsServiceWriterRW *w, REDAWorker *worker)
{
    COMMENDSrWriterServiceWriterProperty sr;
    COMMENDBeWriterServiceWriterProperty be;
    PRESPsService_fillWriterServiceProperties(&sr, &be, s, w, worker);
    int32_t locatorCount = 0;
    if (!PRESParticipant_fillLocalEndpointLocator(s->participant, &locatorCount, sr.unicastLocators,
                                                  &w->qos.unicastLocators.locators,
                                                  w->writer.guid.objectId & 0xffu,
                                                  PRES_LOCATOR_MODE_UNICAST, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "fillLocalEndpointLocator");
        return false;
    }
    sr.unicastLocatorCount = locatorCount;
    const bool reliable = w->qos.reliable != 0;
    if (reliable) {
        const int32_t oldHigh = w->queue.highWatermark;
        const int32_t oldLow = w->queue.lowWatermark;
        int value = 0;
        sr.suppressAppAck = PRESSequenceProperty_getBoolean(&w->qos.propertyList, &value,
                                                            "dds.data_writer.suppress_appack") &&
                                    value
                                ? 1
                                : 0;
        PRESPsWriterQueueState &q = w->queue;
        /* the heartbeat mode the reliable queue switched to stays: the
         * queue's flag is what its next watermark event compares with */
        sr.useFastHeartbeat = q.fastHeartbeat ? 1 : 0;
        if (q.recomputeWatermarks != nullptr) {
            q.recomputeWatermarks(q.recomputeWatermarksParam, w, w->sendWindowSize);
        } else {
            PRESPsService_updateReliabilityParameter(w, &q.highWatermark, &q.lowWatermark, nullptr);
        }
        for (int32_t session = 0; session < w->sessions.count; ++session) {
            const REDAWeakReference &registration = w->sessions.registration[session].reliable;
            if (registration.manager == nullptr) continue;
            sr.channelIndex = session;
            sr.publicationPriority = PRESPsService_writerSessionPriority(w, session);
            COMMENDWriterService *srw = s->srWriterService;
            if (srw == nullptr || !srw->setWriterProperty(srw, &registration, &sr, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "srw->setWriterProperty");
                return false;
            }
        }
        if (!checkWatermarks(s, w, oldHigh, oldLow)) return false;
    }
    for (int32_t session = 0; session < w->sessions.count; ++session) {
        const REDAWeakReference &registration = w->sessions.registration[session].bestEffort;
        if (registration.manager == nullptr) continue;
        be.channelIndex = session;
        be.jobPriority = PRESPsService_writerSessionPriority(w, session);
        COMMENDWriterService *bew = s->beWriterService;
        if (bew == nullptr || !bew->setWriterProperty(bew, &registration, &be, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "bew->setWriterProperty");
            return false;
        }
    }
    return true;
}

/* Step 10 for a stateless writer: the anonymous writer service gets the
 * property enabling builds. Its paired reader is not asserted again: the
 * writer property carries no destination list of its own (design note
 * 5). Returns: false (logged). */
bool pushToAnonWriterService(PRESPsService *s, PRESPsServiceWriterRW *w, REDAWorker *worker)
{
    COMMENDAnonWriterServiceWriterProperty anon;
    PRESPsService_fillAnonWriterServiceProperty(&anon, w);
    COMMENDWriterService *anonw = s->anonWriterService;
    if (anonw == nullptr ||
        !anonw->setWriterProperty(anonw, &w->sessions.anonymousRegistration, &anon, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "anonw->setWriterProperty");
        return false;
    }
    return true;
}

/* Writer steps 3 to 12. *enabledOut: the writer was enabled. Returns: 1, or
 * 0 (logged). */
int changeWriter(PRESPsService *s, int *failReason, Records &r,
                 const PRESPsServiceWriterProperty *p, bool *enabledOut, REDAWorker *worker)
{
    auto *w = static_cast<PRESPsServiceWriterRW *>(r.endpoint);
    auto *g = static_cast<PRESPsServiceWriterGroupRW *>(r.group);
    const bool enabled = w->writer.state == PRES_PS_ENTITY_STATE_ENABLED;
    *enabledOut = enabled;
    const uint32_t kindOctet = w->writer.guid.objectId & 0xffu;
    /* 3 */
    const PRESPsServiceWriterQos old = w->qos;
    if (!enabled && p->flowController != w->qos.flowController) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        setReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        return 0;
    }
    /* 4 */
    const Buffers b = {&w->qos.userData,        &w->qos.propertyList,
                       &w->qos.entityName,      s->writerUserDataPool,
                       s->writerPropertyPool,   s->writerPropertyListMaxLength,
                       s->writerPropertyStringMaxLength, s->publicationNamePool,
                       PRES_PS_SERVICE_TABLE_NAME_WRITER};
    HeldBuffers held;
    if (!takeBuffers(b, p->userData, p->propertyList, p->entityName, !enabled, &held)) {
        giveBackBuffers(b, held, false);
        return 0;
    }
    /* 5 */
    int turbo = 0;
    const bool turboMode = (kindOctet & 0x80u) == 0 &&
                           PRESSequenceProperty_getBoolean(&old.propertyList, &turbo,
                                                           PRES_PS_SERVICE_PROPERTY_TURBO_ENABLE) &&
                           turbo;
    const bool offerGroupGuid = g->presentation.accessScope == PRES_ACCESS_SCOPE_GROUP &&
                                old.serviceKind != 1u && (p->batch.enable || turboMode);
    /* 6 */
    const bool copied =
        PRESPsServiceWriterRW_copyFromProperty(
            failReason, &w->qos, &w->writer.guid, p, &g->presentation, &old.topic,
            offerGroupGuid ? &g->virtualGuid : nullptr, enabled ? 1 : 0, worker) != 0;
    if (!copied) PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToWriterRW");
    if (!giveBackBuffers(b, held, copied) || !copied) return 0;
    PRESWriterHistoryDriver *driver = w->historyDriver;
    const PRESPsServiceWriterQos &q = w->qos;
    /* 7 */
    if (PRESPsService_isEnabled(s) && driver != nullptr &&
        (!sameTime(old.reliableSettings.minKeepDuration, q.reliableSettings.minKeepDuration) ||
         !sameTime(old.reliableSettings.maxKeepDuration, q.reliableSettings.maxKeepDuration))) {
        PRESWriterHistoryDriver_setSampleKeepDuration(driver, &q.reliableSettings.minKeepDuration,
                                                      &q.reliableSettings.maxKeepDuration);
    }
    /* 8 (design note 2); the immutable inline QoS list creation made
     * follows the policies, which may change until the writer is enabled */
    if (!enabled) {
        if (w->inlineQos.buffer.pointer != nullptr &&
            !PRESPsWriter_serializeOwnImmutableInlineQos(
                w, PRESTopic_getTopicNameFromWR(&q.topic, s->participant, worker),
                s->writerInlineQosPool)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "serializeImmutableInlineQos");
        }
        return 1;
    }
    /* 9 */
    const bool lifespanChanged = !sameTime(old.lifespan, q.lifespan);
    PRESPsWriterQueueCounts before;
    if (driver != nullptr) {
        if (lifespanChanged) {
            before = PRESPsWriter_getQueueCounts(driver);
            PRESWriterHistoryDriver_setLifespan(driver, &q.lifespan);
        }
        PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(
            driver, &q.writerDataLifecycle.autopurgeUnregisteredInstancesDelay);
        /* held by unregistrations under way: the last one applies q's */
        if (w->disposedPurgeHolds == 0) {
            PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(
                driver, &q.writerDataLifecycle.autopurgeDisposedInstancesDelay);
        }
    }
    if (!sameTime(old.deadline, q.deadline)) w->created.deadlineChanged = 1;
    /* 10 */
    if ((w->serviceRegistrationMask & 0x2u) != 0) {
        if (!pushToAnonWriterService(s, w, worker)) return 0;
    } else if (!pushToWriterServices(s, w, worker)) {
        return 0;
    }
    /* 12 */
    if (lifespanChanged && driver != nullptr && q.reliable) {
        const PRESPsWriterQueueCounts after = PRESPsWriter_getQueueCounts(driver);
        PRESPsService_checkReliableQueueStatusAround(s, w, before, after, worker);
    }
    return 1;
}

/* Reader step 7: the queue's minimum separation and lifecycle delays,
 * then the conditions. */
void pushToReaderQueue(PRESPsServiceReaderRW *rw, const PRESPsServiceReaderQos &old,
                       PRESPsService *s, REDAWorker *worker)
{
    const PRESPsServiceReaderQos &q = rw->qos;
    if (!sameTime(old.deadline, q.deadline)) rw->created.deadlineChanged = 1;
    const JIXNtpTime now = PRESPsService_externalNow(s);
    const JIXNtpTime delays[3] = {q.readerDataLifecycle.autopurgeNowriterSamplesDelay,
                                  q.readerDataLifecycle.autopurgeDisposedSamplesDelay,
                                  q.readerDataLifecycle.autopurgeDisposedInstancesDelay};
    PRESReadConditionStateMask state = 0;
    if (rw->queue != nullptr) {
        if (PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId)) {
            auto *queue = static_cast<PRESPsReaderQueue *>(rw->queue);
            PRESPsReaderQueue_setMinimumSeparation(queue, &q.minimumSeparation);
            state = PRESPsReaderQueue_setReaderDataLifecyclePolicy(queue, delays, &now, nullptr);
        } else {
            auto *queue = static_cast<PRESCstReaderCollator *>(rw->queue);
            PRESCstReaderCollator_setMinimumSeparation(queue, &q.minimumSeparation);
            const int32_t samplesBefore = queue->storedSampleCount;
            const int32_t instancesBefore = queue->registeredInstanceCount;
            state = PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, delays, &now, nullptr);
            /* the room the new delays made may take a sample refused for
             * want of it */
            if (queue->storedSampleCount < samplesBefore ||
                queue->registeredInstanceCount < instancesBefore) {
                PRESPsReader_postRetryCommitForRejectedSamplesEA(rw, CONTEXT);
            }
        }
    }
    /* the queues' states as they are now, every query slot flagged */
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    if (REDAInlineList_getSize(&rw->queryFilters) > 0) {
        state = PRESReadCondition_getReadConditionState(rw);
        PRESReadCondition_getQueryConditionState(rw, &queryState);
    }
    PRESPsReader_updateConditionStatesEA(rw, state, &queryState, worker);
    if (rw->indexConditionCount > 0) PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
}

/* Reader step 9: the reader services the reader is registered with get
 * enabling's property made from the changed record. Returns: false
 * (logged). */
bool pushToReaderServices(PRESPsService *s, PRESPsServiceReaderRW *rw, REDAWorker *worker)
{
    COMMENDReaderServiceReaderProperty sp;
    if (!PRESPsService_fillReaderServiceProperty(&sp, s, rw, worker)) return false;
    const PRESPsServiceReaderEnabled &e = rw->enabled;
    struct {
        const REDAWeakReference &registration;
        COMMENDReaderService *readerService;
        const char *what;
    } const services[] = {
        {e.reliableRegistration, s->srReaderService, "srr->modifyReader"},
        {e.bestEffortRegistration, s->beReaderService,
         rw->qos.reliable ? "ber(srr)->modifyReader" : "ber->modifyReader"},
        {e.anonymousRegistration, s->anonReaderService, "anonr->modifyReader"}};
    for (const auto &service : services) {
        if (service.registration.manager == nullptr) continue;
        COMMENDReaderService *rs = service.readerService;
        if (rs == nullptr || rs->setReaderProperty == nullptr ||
            !rs->setReaderProperty(rs, rw->reader.guid.objectId, &sp, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, service.what);
            return false;
        }
    }
    rw->enabled.serviceProperty = sp;
    return true;
}

/* Reader steps 3 to 9 (design note 4). *enabledOut: the reader was
 * enabled and others are to be told. Returns: 1, or 0 (logged). */
int changeReader(PRESPsService *s, int *failReason, Records &r,
                 const PRESPsServiceReaderProperty *p, bool *enabledOut, REDAWorker *worker)
{
    auto *rw = static_cast<PRESPsServiceReaderRW *>(r.endpoint);
    auto *g = static_cast<PRESPsServiceReaderGroupRW *>(r.group);
    const bool enabled = rw->reader.state == PRES_PS_ENTITY_STATE_ENABLED;
    const uint32_t base = rw->reader.guid.objectId & 0x3fu;
    const bool isolated = base == 60 || base == 61;
    *enabledOut = false;
    const Buffers b = {&rw->qos.userData,      &rw->qos.propertyList,
                       &rw->qos.entityName,    s->readerUserDataPool,
                       s->readerPropertyPool,  s->readerPropertyListMaxLength,
                       s->readerPropertyStringMaxLength, s->subscriptionNamePool,
                       PRES_PS_SERVICE_TABLE_NAME_READER};
    HeldBuffers held;
    if (!takeBuffers(b, p->userData, p->propertyList, p->entityName, !enabled, &held)) {
        giveBackBuffers(b, held, false);
        return 0;
    }
    const PRESPsServiceReaderQos old = rw->qos;
    const bool copied =
        PRESPsServiceReaderRW_copyFromProperty(failReason, &rw->qos, &rw->reader.guid, p,
                                               &g->presentation, &old.topic, enabled ? 1 : 0) != 0;
    if (!copied) PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToReaderRW");
    if (!giveBackBuffers(b, held, copied) || !copied) return 0;
    if (!enabled) return 1;
    pushToReaderQueue(rw, old, s, worker);
    /* 8: isolated readers tell nobody */
    if (isolated) return 1;
    /* 9 */
    if (!pushToReaderServices(s, rw, worker)) return 0;
    *enabledOut = true;
    return 1;
}

/* The common end of an enabled endpoint's change: its matches are
 * evaluated again and the notice (built while its record was open) is
 * told. Returns: false when the modify event could not be posted (logged;
 * the notice is told all the same). */
bool announceChange(PRESPsService *s, const REDAWeakReference &record, uint32_t objectId,
                    uint32_t registrationMask, const PRESPsServiceEndpointNotice &notice,
                    REDAWorker *worker)
{
    bool posted = true;
    if (registrationMask & 0x1u) {
        posted = PRESPsService_postModifyLocalEndpointEvent(s, record, objectId & 0xffu, CONTEXT);
    }
    PRESPsService_tellEndpoint(s, notice, true, CONTEXT, worker);
    return posted;
}

} // namespace

bool PRESPsService_postModifyLocalEndpointEvent(PRESPsService *s, const REDAWeakReference &record,
                                                uint32_t kindOctet, const char *context)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceEndpointEventStorage event = {record, kindOctet};
    static_assert(sizeof event <= sizeof storage, "the modify event fits");
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = s->facade != nullptr ? s->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &s->eventListeners.modifyLocalEndpointInMatchingTable.listener,
                              storage, 0)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

int PRESPsService_setLocalEndpointProperty(PRESPsService *s, int *failReason,
                                           PRESLocalEndpoint *endpoint, const void *property,
                                           REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (s == nullptr || endpoint == nullptr || property == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto *handle = reinterpret_cast<const PRESPsWriter *>(endpoint);
    const uint32_t base = handle->guid.objectId & 0x3fu;
    const bool writer = base == 2 || base == 3;
    const bool reader = base == 4 || base == 7 || base == 60 || base == 61;
    if (!writer && !reader) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return 0;
    }
    /* 1 */
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    int ok = 0;
    bool enabled = false;
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    uint32_t objectId = 0;
    uint32_t registrationMask = 0;
    PRESPsServiceEndpointNotice notice;
    /* the endpoint's liveliness values before and after the change */
    PRESPsServiceLivelinessValues livelinessBefore = {};
    PRESPsServiceLivelinessValues livelinessAfter = {};
    {
        /* 2 */
        Records r(worker);
        REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
        REDAWeakReference endpointWR = REDA_WEAK_REFERENCE_INVALID;
        if (writer) {
            const auto *w = reinterpret_cast<const PRESPsWriter *>(endpoint);
            endpointWR = w->selfWR;
            if (w->group != nullptr) groupWR = w->group->selfWR;
        } else {
            const auto *rd = reinterpret_cast<const PRESPsReader *>(endpoint);
            endpointWR = rd->selfWR;
            if (rd->group != nullptr) groupWR = rd->group->selfWR;
        }
        if (openRecords(&r, s, writer, endpointWR, groupWR)) {
            const int32_t state = writer ? static_cast<PRESPsServiceWriterRW *>(r.endpoint)->writer.state
                                         : static_cast<PRESPsServiceReaderRW *>(r.endpoint)->reader.state;
            if (PRESPsService_isDestroyedState(state)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ALREADY_DESTROYED_s,
                                       writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER
                                              : PRES_PS_SERVICE_TABLE_NAME_READER);
            } else if (writer) {
                auto *w = static_cast<PRESPsServiceWriterRW *>(r.endpoint);
                livelinessBefore = PRESPsService_writerLivelinessValues(&w->qos);
                ok = changeWriter(s, failReason, r,
                                  static_cast<const PRESPsServiceWriterProperty *>(property),
                                  &enabled, worker);
                livelinessAfter = PRESPsService_writerLivelinessValues(&w->qos);
                record = w->writer.selfWR;
                objectId = w->writer.guid.objectId;
                registrationMask = w->serviceRegistrationMask;
                if (ok && enabled) {
                    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(
                        REDACursor_getKeyFnc(r.endpointCursor));
                    notice.guid = w->writer.guid;
                    notice.securityAttributes =
                        static_cast<uint32_t>(w->qos.securityAttributes.words[0]);
                    notice.described =
                        key != nullptr &&
                        PRESPsService_fillWriterDiscoveryProperty(
                            &notice.writerProperty, w, key->groupOid, r.endpointCursor,
                            &static_cast<PRESPsServiceWriterGroupRW *>(r.group)->common, worker);
                    PRESPsService_completeWriterNotice(&notice, w);
                }
            } else {
                auto *rd = static_cast<PRESPsServiceReaderRW *>(r.endpoint);
                livelinessBefore = PRESPsService_readerLivelinessValues(&rd->qos);
                ok = changeReader(s, failReason, r,
                                  static_cast<const PRESPsServiceReaderProperty *>(property),
                                  &enabled, worker);
                livelinessAfter = PRESPsService_readerLivelinessValues(&rd->qos);
                record = rd->reader.selfWR;
                objectId = rd->reader.guid.objectId;
                registrationMask = rd->serviceRegistrationMask;
                if (ok && enabled) {
                    notice.guid = rd->reader.guid;
                    notice.securityAttributes =
                        static_cast<uint32_t>(rd->qos.securityAttributes.words[0]);
                    notice.described = PRESPsService_fillReaderDiscoveryProperty(
                        &notice.readerProperty, s->participant, rd, r.endpointCursor,
                        notice.topicName, static_cast<int32_t>(sizeof notice.topicName),
                        notice.typeName, static_cast<int32_t>(sizeof notice.typeName), worker,
                        &static_cast<PRESPsServiceReaderGroupRW *>(r.group)->common);
                    PRESPsService_completeReaderNotice(&notice, rd);
                }
            }
        }
    }
    /* 13 (design note 4), the common end */
    if (ok && enabled) {
        /* the service's liveliness minima follow the new values (a
         * failure is logged, the change stands) */
        if (writer) {
            PRESPsService_updateWriterLiveliness(s, livelinessBefore, livelinessAfter, CONTEXT,
                                                 worker);
        } else {
            PRESPsService_updateReaderLiveliness(s, livelinessBefore, livelinessAfter, CONTEXT,
                                                 worker);
        }
        /* without the modify event the matches and the deadline would
         * never follow the stored change */
        if (!announceChange(s, record, objectId, registrationMask, notice, worker)) ok = 0;
        /* an endpoint that could not be described (logged) was announced
         * to no one: discovery and the participant's own matching stay on
         * the old values */
        if (!notice.described) ok = 0;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return ok;
}

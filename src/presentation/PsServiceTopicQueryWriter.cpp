/* PsServiceTopicQueryWriter: local writers answering the topic queries
 * of remote readers (PsServiceTopicQuery.h): accepting a query, the
 * answers in progress, the publication passes on the publisher's
 * topic-query thread, cancellation, and the dispatch of stored queries on
 * a new match or a changed remote reader.
 *
 * Design notes.
 * 1. A writer keeps each accepted query GUID once (its accepted set) and
 *    one active node per start: a query started twice on one writer is
 *    answered twice. The accepted status counts every start in its
 *    totals; current_count rises only when the GUID newly enters the set,
 *    since cancellation lowers it once per writer that holds the GUID.
 * 2. An active node's iterator walks the writer's first session up to
 *    the last sample the history held when the answer started; later
 *    samples reach the reader as live data. A node resumes where it
 *    stopped: the sequence number before its first unwritten sample is
 *    kept as the iterator's position (the history's numbers need not be
 *    consecutive under a filter, so no fixed step back is taken).
 * 3. Each change of the accepted status posts its own event on the
 *    participant's event thread with a copy of the status taken then,
 *    from the writer's pool of such copies (compare length 0: no event
 *    replaces another, whose copy would be lost). The event clears the
 *    writer's change counts and offers its copy; untaken, the writer's
 *    change counts become the copy's again. The copy goes back to the
 *    pool once the writer is reached; a writer gone took its pool along.
 *    The listener that takes it is called on its own copy once the
 *    writer's record is closed (its publisher's area still held), so that
 *    it may read its status or call back into the writer.
 * 4. The remote query's selection is copied out of its record before a
 *    writer is started, so no record of "pres remote topicQuery" stays
 *    open while a writer's filter is compiled or its events posted.
 * 5. A pass writes with the writer's record open and never waits: a
 *    historical write that finds the history or send window full fails
 *    at once, and the node tries that sample again one period later.
 * 6. A sample the history's iteration hands out is held for the iteration
 *    only until its next step or its end, so a pass writes each sample,
 *    and reads its number, before it fetches the next. A step that fails,
 *    the turn's first as well as a later one, leaves the node where the
 *    iteration stopped (the samples written are not sent again, a sample
 *    the filter could not judge is passed): the next period goes on from
 *    there.
 * 7. A node stopped by a failed step is retried every period, and a
 *    history that fails once tends to fail again in the same place: the
 *    failure is logged, and fails the pass, only the first time. The
 *    node's iterator keeps that it is stuck until one of its steps goes
 *    through the history again; a failure after that is logged anew.
 *
 * Layer: presentation. Threads: PsServiceTopicQuery.h. */
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsServiceWriterMatchingRemoteReader.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriver.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "datastruct/Cursor.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;
constexpr const char *BEGIN_CONTEXT = "PRESPsWriter_beginTopicQueryPublication";
constexpr const char *PASS_CONTEXT = "PRESPsWriter_publishActiveTopicQueries";
constexpr const char *DISPATCH_EVENT_CONTEXT =
    "PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent";
constexpr const char *ACCEPTED_EVENT_CONTEXT = "PRESPsService_onWriterServiceRequestAcceptedEvent";
constexpr const char *IGNORING =
    "ignoring TopicQuery for this DataWriter because it doesn't enable them";
/* The session the answers read: the writer's first live session. */
constexpr int32_t QUERY_SESSION = 0;
/* The service id of topic queries in the accepted status. */
constexpr int32_t TOPIC_QUERY_SERVICE_ID = 1;
/* The compared head of the dispatch event: the writer's reference. */
constexpr int32_t EVENT_COMPARE_LENGTH = 16;
/* The accepted status copies a writer's pool starts with. */
constexpr int SERVICE_REQUEST_POOL_INITIAL = 2;

const JIXNtpTime ZERO_TIME = {0, 0};

struct AcceptedQuery {
    REDAInlineListNode node; /* first */
    MIGRtpsGuid guid;
};

struct ActiveQuery {
    REDAInlineListNode node; /* first */
    MIGRtpsGuid guid;
    PRESInstanceHandle relatedReader;
    PRESContentFilterPolicy policy;
    char *property; /* what policy was compiled from; owned, NULL: none */
    PRESWriterHistoryQueryIterator iterator;
};

/* The dispatch event's storage. */
struct EventStorage {
    alignas(8) uint8_t writer[16];
    PRESPsService *service;
};
/* The accepted status event's storage (design note 3). */
struct AcceptedStorage {
    alignas(8) uint8_t writer[16];
    PRESServiceRequestAcceptedStatus *copy; /* of the writer's pool */
};
static_assert(sizeof(REDAWeakReference) <= 16, "the reference fits the compared head");
static_assert(sizeof(EventStorage) <= JIX_EVENT_STORAGE_SIZE, "fits an event");
static_assert(sizeof(AcceptedStorage) <= JIX_EVENT_STORAGE_SIZE, "fits an event");
/* Each accepted event is kept apart (design note 3). */
constexpr int32_t ACCEPTED_COMPARE_LENGTH = 0;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

void logLocal(const char *context, const JIXLogMessageRecord &format, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context, &format, what);
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

/* The querying reader's GUID as an instance handle: each word most
 * significant octet first, length 16, valid. */
PRESInstanceHandle handleOfGuid(const MIGRtpsGuid &guid)
{
    PRESInstanceHandle h;
    std::memset(&h, 0, sizeof h);
    const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) h.keyHash[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    }
    h.length = 16;
    h.isValid = 1;
    return h;
}

void fillStorage(uint8_t (&octets)[JIX_EVENT_STORAGE_SIZE], const REDAWeakReference &writer,
                 PRESPsService *service)
{
    std::memset(octets, 0, sizeof octets);
    EventStorage s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.writer, &writer, sizeof writer);
    s.service = service;
    std::memcpy(octets, &s, sizeof s);
}

/* Posts the accepted event with a copy of the writer's status (design
 * note 3). bufferName: what a missing copy is logged as. Returns: false
 * (logged "!get <bufferName>", *failReason OUT_OF_RESOURCES; or "!add
 * event", the copy returned). */
bool postAccepted(PRESPsService *service, PRESPsServiceWriterRW *rw, const char *context,
                  const char *bufferName, int *failReason)
{
    PRESServiceRequestAcceptedStatus *copy = PRESPsService_getServiceRequestAcceptedBuffer(rw);
    if (copy == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, bufferName);
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        return false;
    }
    *copy = rw->statuses.serviceRequestAccepted;
    uint8_t octets[JIX_EVENT_STORAGE_SIZE];
    std::memset(octets, 0, sizeof octets);
    AcceptedStorage a;
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.writer, &rw->writer.selfWR, sizeof rw->writer.selfWR);
    a.copy = copy;
    std::memcpy(octets, &a, sizeof a);
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    if (generator == nullptr ||
        !generator->postEvent(generator, &ZERO_TIME, &ZERO_TIME,
                              &service->eventListeners.writerServiceRequestAccepted.listener,
                              octets, ACCEPTED_COMPARE_LENGTH)) {
        REDAFastBufferPool_returnBuffer(rw->topicQueries.serviceRequestPool, copy);
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

/* The writer's dispatch event on its publisher's topic-query thread, at
 * time. Returns: false (logged "!add event"). */
bool postDispatch(PRESPsService *service, const PRESPsServiceWriterRW *rw, const JIXNtpTime &time,
                  const char *context)
{
    uint8_t octets[JIX_EVENT_STORAGE_SIZE];
    fillStorage(octets, rw->writer.selfWR, service);
    PRESEventThread *thread = rw->topicQueries.thread;
    if (thread == nullptr || !PRESEventThread_postEvent(thread, &time, &ZERO_TIME, octets)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

JIXNtpTime nowOf(PRESPsService *service)
{
    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    return PRESPsWriter_readClock(clock);
}

AcceptedQuery *findAccepted(PRESPsServiceWriterRW *rw, const MIGRtpsGuid &guid)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueries.accepted); n != nullptr;
         n = n->next) {
        auto *a = reinterpret_cast<AcceptedQuery *>(n);
        if (sameGuid(a->guid, guid)) return a;
    }
    return nullptr;
}

/* The driver's filter over an active node's policy (userData: the
 * policy); a policy that does not filter takes every sample. */
void driverFilterOf(PRESWriterHistoryDriverFilter *f, PRESContentFilterPolicy *policy)
{
    std::memset(f, 0, sizeof *f);
    if (!policy->doFilter) return;
    PRESPsWriter_fillHistoryFilter(f, policy);
}

REDASequenceNumber snOf(void *sample)
{
    return static_cast<const WriterHistorySessionSample *>(sample)->sn;
}

}  // namespace

/* ========================================================================
 * The writer's bookkeeping */

int PRESPsWriter_initializeTopicQueries(PRESPsServiceWriterRW *rw)
{
    static const char *const CONTEXT = "PRESPsWriter_initializeTopicQueries";
    PRESPsWriterTopicQueries &t = rw->topicQueries;
    if (t.activePool != nullptr && t.acceptedPool != nullptr && t.serviceRequestPool != nullptr) {
        return 1;
    }
    const PRESPsWriterResourceLimitsQos &limits = rw->qos.writerResourceLimits;
    const int32_t initial = limits.initialActiveTopicQueries > 0 ? limits.initialActiveTopicQueries : 1;
    const int32_t maximal = limits.maxActiveTopicQueries;
    REDAFastBufferPoolProperty pool = {{initial, -1, -1}, 0, 1, 0};
    if (t.acceptedPool == nullptr) {
        t.acceptedPool = REDAFastBufferPool_new(static_cast<int>(sizeof(AcceptedQuery)), 8, &pool);
    }
    /* answers in progress: the queries served at once are bounded by the
     * pass, not by the pool (a start past the limit waits its turn) */
    (void)maximal;
    if (t.activePool == nullptr) {
        t.activePool = REDAFastBufferPool_new(static_cast<int>(sizeof(ActiveQuery)), 8, &pool);
    }
    if (t.serviceRequestPool == nullptr) {
        REDAFastBufferPoolProperty copies = {{SERVICE_REQUEST_POOL_INITIAL, -1, -1}, 0, 1, 0};
        t.serviceRequestPool = REDAFastBufferPool_new(
            static_cast<int>(sizeof(PRESServiceRequestAcceptedStatus)), 8, &copies);
    }
    if (t.acceptedPool == nullptr || t.activePool == nullptr || t.serviceRequestPool == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "topic query pools");
        return 0;
    }
    REDAInlineList_init(&t.accepted);
    REDAInlineList_init(&t.active);
    return 1;
}

void PRESPsWriter_finalizeTopicQueries(PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    PRESPsWriterTopicQueries &t = rw->topicQueries;
    if (t.activePool != nullptr) PRESPsWriter_cancelAllActiveTopicQueries(rw, worker);
    if (t.acceptedPool != nullptr) {
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&t.accepted)) {
            REDAInlineList_removeNodeEA(&t.accepted, n);
            REDAFastBufferPool_returnBuffer(t.acceptedPool, n);
        }
    }
    REDAFastBufferPool_delete(t.acceptedPool);
    REDAFastBufferPool_delete(t.activePool);
    REDAFastBufferPool_delete(t.serviceRequestPool);
    t.acceptedPool = nullptr;
    t.activePool = nullptr;
    t.serviceRequestPool = nullptr;
    t.thread = nullptr;
}

int PRESPsWriter_shareTopicQueryThread(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                       PRESPsServiceWriterGroupRW *group, REDAWorker *worker)
{
    if (rw->topicQueries.thread != nullptr) return 1;
    if (group == nullptr) {
        PRESPsService_logError("PRESPsWriter_shareTopicQueryThread", &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    char name[JIX_EVENT_THREAD_NAME_SIZE];
    if (!PRESPsWriter_sharePublisherEventThread(service, group, &group->topicQueryThread, "rTqd",
                                                PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent,
                                                EVENT_COMPARE_LENGTH,
                                                &group->asynchronousPublisher.topicQueryPublicationThread,
                                                name, sizeof name, worker)) {
        return 0;
    }
    rw->topicQueries.thread = &group->topicQueryThread;
    return 1;
}

/* ========================================================================
 * Answers in progress */

int PRESPsWriter_createContentFilterPolicyFromTopicQuery(PRESPsService *service,
                                                         PRESPsServiceWriterRW *rw, int *failReason,
                                                         PRESContentFilterPolicy *policy,
                                                         char **propertyOut,
                                                         const PRESTopicQuerySelection *selection,
                                                         REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    *propertyOut = nullptr;
    std::memset(policy, 0, sizeof *policy);
    policy->filterTypeWR = REDA_WEAK_REFERENCE_INVALID;
    const char *expression = selection->filterExpression;
    if (expression == nullptr || expression[0] == '\0') {
        setReason(failReason, PRES_RETCODE_OK); /* every sample */
        return 1;
    }
    char *className = const_cast<char *>(selection->filterClassName != nullptr &&
                                                 selection->filterClassName[0] != '\0'
                                             ? selection->filterClassName
                                             : PRES_CONTENT_FILTER_SQL_NAME);
    /* the property in its packed form, as the signature reads it */
    PRESContentFilterProperty loose;
    std::memset(&loose, 0, sizeof loose);
    loose.contentFilterTopicName = className;
    loose.relatedTopicName = rw->enabled.topicName;
    loose.filterClassName = className;
    loose.filterExpression = const_cast<char *>(expression);
    loose.parameters = selection->filterParameters.buffer;
    loose.parameterCount = PRESSequenceString_getStringCount(&selection->filterParameters);
    /* the parameters' room is what the copy takes: a list that is not well
     * formed (its length past its buffer, a string unterminated) gives
     * none, so its claimed length sizes nothing */
    const int32_t parametersLength =
        loose.parameterCount > 0 ? selection->filterParameters.totalLength : 0;
    const size_t size = std::strlen(className) * 2 + std::strlen(rw->enabled.topicName) +
                        std::strlen(expression) + 8 + static_cast<size_t>(parametersLength);
    char *packed = nullptr;
    JIXOsapiHeap_allocateBufferNotAligned(&packed, static_cast<int32_t>(size));
    if (packed == nullptr) {
        PRESPsService_logError("PRESPsWriter_createContentFilterPolicyFromTopicQuery",
                               &JIX_LOG_GET_FAILURE_s, "content filter property");
        return 0;
    }
    PRESContentFilterProperty property;
    std::memset(&property, 0, sizeof property);
    property.buffer = packed;
    property.maximum = static_cast<uint32_t>(size);
    if (!PRESParticipant_copyContentFilterProperty(&property, &loose)) {
        JIXOsapiHeap_freeBufferNotAligned(packed);
        PRESPsService_logError("PRESPsWriter_createContentFilterPolicyFromTopicQuery",
                               &JIX_LOG_ANY_FAILURE_s, "copy content filter property");
        return 0;
    }
    const PRESTypePlugin *type = rw->created.typePlugin;
    int error = PRES_RETCODE_ERROR;
    if (!PRESParticipant_createContentFilteredTopicPolicy(
            service->participant, &error, static_cast<int32_t>(rw->writer.guid.objectId),
            &property, policy, nullptr,
            type != nullptr ? const_cast<JIXCdrTypeCode *>(type->typeCode) : nullptr,
            rw->enabled.typeName, worker)) {
        JIXOsapiHeap_freeBufferNotAligned(packed);
        setReason(failReason, error != PRES_RETCODE_OK ? error : PRES_RETCODE_ERROR);
        return 0;
    }
    *propertyOut = packed; /* a filter may keep pointers into it */
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESPsWriter_addTopicQuery(PRESPsServiceWriterRW *rw, const MIGRtpsGuid *queryGuid,
                               PRESContentFilterPolicy *policy, char *property,
                               const PRESInstanceHandle *relatedReaderHandle)
{
    static const char *const CONTEXT = "PRESPsWriter_addTopicQuery";
    PRESPsWriterTopicQueries &t = rw->topicQueries;
    auto *node = t.activePool != nullptr
                     ? static_cast<ActiveQuery *>(REDAFastBufferPool_getBuffer(t.activePool))
                     : nullptr;
    if (node == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "allocate topic query information");
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    node->guid = *queryGuid;
    node->relatedReader = *relatedReaderHandle;
    node->policy = *policy;
    node->property = property;
    PRESWriterHistoryDriverFilter filter;
    driverFilterOf(&filter, &node->policy);
    if (rw->historyDriver == nullptr ||
        !PRESWriterHistoryDriver_createQueryIterator(rw->historyDriver, &node->iterator, &filter,
                                                     QUERY_SESSION)) {
        REDAFastBufferPool_returnBuffer(t.activePool, node);
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "query iterator");
        return 0;
    }
    /* the copy inside the iterator points at the node's policy */
    node->iterator.filter.userData = &node->policy;
    REDAInlineList_addNodeToBackEA(&t.active, &node->node);
    return 1;
}

namespace {

/* Unlinks and frees node. Returns: the node that followed it. */
ActiveQuery *finalizeNode(PRESPsServiceWriterRW *rw, ActiveQuery *node, REDAWorker *worker)
{
    PRESPsWriterTopicQueries &t = rw->topicQueries;
    auto *next = reinterpret_cast<ActiveQuery *>(node->node.next);
    if (node->policy.doFilter) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(&node->policy);
        PRESParticipant_updateReferenceCountContentFilterType(
            rw->writer.service->participant, &node->policy.filterTypeWR, -1, worker);
    }
    if (node->property != nullptr) JIXOsapiHeap_freeBufferNotAligned(node->property);
    REDAInlineList_removeNodeEA(&t.active, &node->node);
    REDAFastBufferPool_returnBuffer(t.activePool, node);
    return next;
}

}  // namespace

int PRESPsWriter_cancelAllActiveTopicQueries(PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    auto *node = reinterpret_cast<ActiveQuery *>(REDAInlineList_getFirst(&rw->topicQueries.active));
    while (node != nullptr) node = finalizeNode(rw, node, worker);
    return 1;
}

int PRESPsWriter_cancelActiveTopicQuery(PRESPsServiceWriterRW *rw, const MIGRtpsGuid *queryGuid,
                                        REDAWorker *worker)
{
    /* a query started more than once has an answer per start (design
     * note 1): each ends */
    auto *node = reinterpret_cast<ActiveQuery *>(REDAInlineList_getFirst(&rw->topicQueries.active));
    while (node != nullptr) {
        if (!sameGuid(node->guid, *queryGuid)) {
            node = reinterpret_cast<ActiveQuery *>(node->node.next);
            continue;
        }
        node = finalizeNode(rw, node, worker);
        logLocal("PRESPsWriter_cancelActiveTopicQuery", JIX_LOG_ANY_s,
                 "an active topic query has been cancelled");
    }
    return 1;
}

/* ========================================================================
 * Starting an answer */

int PRESPsWriter_beginTopicQueryPublication(PRESPsService *service, REDACursor *writerCursor,
                                            PRESPsServiceWriterRW *writerRecord, int *failReason,
                                            const PRESTopicQuerySelection *selection,
                                            const MIGRtpsGuid *queryGuid,
                                            const MIGRtpsGuid *relatedReader,
                                            const PRESInstanceHandle *requestHandle,
                                            REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    /* the outcome, kept apart from failReason, which may be NULL */
    int ok = 0;
    /* 1 */
    PRESPsServiceWriterRW *rw = writerRecord;
    const bool opened = rw == nullptr;
    if (opened) {
        rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(BEGIN_CONTEXT, &JIX_LOG_GET_FAILURE_s, "current writer");
            return 0;
        }
    }
    do {
        /* 2, 3 */
        if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
            logLocal(BEGIN_CONTEXT, JIX_LOG_ALREADY_DESTROYED_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
            setReason(failReason, PRES_RETCODE_OK);
            ok = 1;
            break;
        }
        if (!rw->qos.topicQueryDispatch.enable || rw->topicQueries.acceptedPool == nullptr) {
            logLocal(BEGIN_CONTEXT, JIX_LOG_ANY_s, IGNORING);
            setReason(failReason, PRES_RETCODE_OK);
            ok = 1;
            break;
        }
        /* 4 */
        PRESPsWriterTopicQueries &t = rw->topicQueries;
        bool newlyAccepted = false;
        if (findAccepted(rw, *queryGuid) == nullptr) {
            auto *a = static_cast<AcceptedQuery *>(REDAFastBufferPool_getBuffer(t.acceptedPool));
            if (a == nullptr) {
                logLocal(BEGIN_CONTEXT, JIX_LOG_GET_FAILURE_s, "guid from buffer pool");
                break;
            }
            std::memset(a, 0, sizeof *a);
            a->guid = *queryGuid;
            REDAInlineList_addNodeToBackEA(&t.accepted, &a->node);
            newlyAccepted = true;
        }
        /* 5 (design note 1) */
        PRESServiceRequestAcceptedStatus &status = rw->statuses.serviceRequestAccepted;
        status.serviceId = TOPIC_QUERY_SERVICE_ID;
        status.lastRequestHandle = *requestHandle;
        ++status.totalCount;
        ++status.totalCountChange;
        if (newlyAccepted) {
            ++status.currentCount;
            ++status.currentCountChange;
        }
        if (!postAccepted(service, rw, BEGIN_CONTEXT, "status buffer", failReason)) break;
        /* 6 */
        if (rw->qos.durability.kind == 0) {
            setReason(failReason, PRES_RETCODE_OK);
            ok = 1;
            break;
        }
        /* 7 */
        PRESContentFilterPolicy policy;
        char *property = nullptr;
        int compiled = PRES_RETCODE_ERROR;
        if (!PRESPsWriter_createContentFilterPolicyFromTopicQuery(service, rw, &compiled, &policy,
                                                                   &property, selection, worker)) {
            PRESPsService_logError(BEGIN_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "content filter policy from topic query");
            break;
        }
        /* The answer's filter holds a use of its type until the answer
         * ends, so the type cannot be unregistered under it. */
        if (policy.doFilter && !PRESParticipant_updateReferenceCountContentFilterType(
                                   service->participant, &policy.filterTypeWR, 1, worker)) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
            if (property != nullptr) JIXOsapiHeap_freeBufferNotAligned(property);
            PRESPsService_logError(BEGIN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "updateReferenceCountContentFilterType");
            break;
        }
        /* 8 */
        const PRESInstanceHandle related = handleOfGuid(*relatedReader);
        if (!PRESPsWriter_addTopicQuery(rw, queryGuid, &policy, property, &related)) {
            if (policy.doFilter) {
                PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
                PRESParticipant_updateReferenceCountContentFilterType(
                    service->participant, &policy.filterTypeWR, -1, worker);
            }
            if (property != nullptr) JIXOsapiHeap_freeBufferNotAligned(property);
            PRESPsService_logError(BEGIN_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "topic query iterator");
            break;
        }
        /* 9 */
        if (!postDispatch(service, rw, nowOf(service), BEGIN_CONTEXT)) break;
        setReason(failReason, PRES_RETCODE_OK);
        ok = 1;
    } while (false);
    if (opened) REDACursor_finishReadWriteArea(writerCursor);
    return ok;
}

/* ========================================================================
 * Publication passes */

namespace {

/* Takes the iterator's next step into *sample. Returns: 1, or 0 with
 * *newStopOut whether the failure was logged now (design note 7). */
int stepIterator(PRESWriterHistoryQueryIterator *it, void **sample, bool *newStopOut)
{
    const bool wasStuck = it->stuck != 0;
    if (PRESWriterHistoryQueryIterator_next(it, sample)) return 1;
    *newStopOut = !(wasStuck && it->stuck != 0);
    if (*newStopOut) PRESPsService_logError(PASS_CONTEXT, &JIX_LOG_GET_FAILURE_s, "next sample");
    return 0;
}

}  // namespace

int PRESPsWriter_publishActiveTopicQueries(PRESPsService *service, REDACursor *writerCursor,
                                           PRESPsServiceWriterRW *rw, int *failReason,
                                           int *moreWork, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_OK);
    *moreWork = 0;
    PRESPsWriterTopicQueries &t = rw->topicQueries;
    /* 1 */
    const int32_t M = rw->qos.writerResourceLimits.maxActiveTopicQueries;
    const int32_t K = REDAInlineList_getSize(&t.active);
    const int32_t S = rw->qos.topicQueryDispatch.samplesPerPeriod;
    const int32_t N = M > 0 && M < K ? M : K;
    if (N == 0) return 1;
    /* 2 */
    const bool unlimited = S < 0;
    int32_t budget = unlimited ? 0 : S / N;
    if (budget < 1) budget = 1;
    /* 3 */
    if (M == 0) return 1;
    /* Samples past their lifespan may no longer be sent: a reader keeps an
     * answer for a whole lifespan from its arrival. The live channels'
     * queue updates prune them; the answers go out before any of those. */
    if (!JIXNtpTime_isInfinite(rw->qos.lifespan) && rw->historyDriver != nullptr) {
        const JIXNtpTime now = nowOf(service);
        PRESPsService_pruneLifespanExpired(service, rw, nullptr, nullptr, QUERY_SESSION, &now,
                                           worker);
    }
    auto *node = reinterpret_cast<ActiveQuery *>(REDAInlineList_getFirst(&t.active));
    bool stepFailed = false; /* some node's iteration step failed */
    for (int32_t visited = 0; node != nullptr && (M < 0 || visited < M); ++visited) {
        PRESWriterHistoryQueryIterator &it = node->iterator;
        void *current = nullptr;
        REDASequenceNumber currentSn = {0, 0}; /* current's, read while it is held */
        bool complete = false;
        bool stopped = false; /* a step failed: the iterator stays where it stopped */
        bool newStop = false; /* that failure was logged now (design note 7) */
        /* a */
        const bool begun = PRESWriterHistoryQueryIterator_begin(&it) != 0;
        if (!begun) {
            complete = true;
        } else {
            /* a first step that fails leaves the node where the iteration
             * stopped, as a later one does (design note 6) */
            if (!stepIterator(&it, &current, &newStop)) {
                current = nullptr;
                stopped = true;
            }
            if (current != nullptr) currentSn = snOf(current);
            complete = current == nullptr && !stopped;
            /* b (design note 6) */
            for (int32_t n = 0; !complete && !stopped && (unlimited || n < budget); ++n) {
                const int last = REDASequenceNumber_compare(&currentSn, &it.lastSn) >= 0 ? 1 : 0;
                int32_t reason = PRES_RETCODE_ERROR;
                if (!PRESPsWriter_writeHistoricalWithCursor(
                        service, &reason, rw, writerCursor, -1, &node->guid,
                        node->relatedReader.keyHash, last, current, worker)) {
                    if (reason == PRES_RETCODE_ERROR) {
                        PRESPsService_logError(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                               "write historical sample");
                    }
                    break; /* current stays: tried again next pass */
                }
                void *following = nullptr;
                if (!stepIterator(&it, &following, &newStop)) {
                    stopped = true;
                    break;
                }
                current = following;
                if (current != nullptr) currentSn = snOf(current);
                complete = current == nullptr;
            }
        }
        /* c */
        if (begun && !PRESWriterHistoryQueryIterator_finish(&it)) {
            PRESPsService_logError(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finish query iterator");
        }
        if (!complete) {
            /* design note 2 */
            if (!stopped) {
                REDASequenceNumber resume = currentSn;
                REDASequenceNumber_minusminus(&resume);
                it.currentSn = resume;
            }
            stepFailed = stepFailed || newStop;
            *moreWork = 1;
            node = reinterpret_cast<ActiveQuery *>(node->node.next);
            continue;
        }
        node = finalizeNode(rw, node, worker);
        if (K > 1 && N == M) *moreWork = 1;
    }
    if (stepFailed) {
        PRESPsService_logError(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "publish active topic queries");
        setReason(failReason, PRES_RETCODE_ERROR);
        return 0;
    }
    return 1;
}

int PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
    const JIXEventGeneratorListener *, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *, const void *storage,
    REDAWorker *worker)
{
    EventStorage s;
    std::memcpy(&s, storage, sizeof s);
    REDAWeakReference writer;
    std::memcpy(&writer, s.writer, sizeof writer);
    PRESPsServiceEndpointEventFrame f;
    if (!PRESPsService_openEndpointEventFrame(&f, s.service, &writer, true, DISPATCH_EVENT_CONTEXT,
                                              worker)) {
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(f.rw);
    int more = 0;
    int reason = PRES_RETCODE_ERROR;
    if (rw->qos.topicQueryDispatch.enable &&
        !PRESPsWriter_publishActiveTopicQueries(s.service, f.cursor, rw, &reason, &more, worker)) {
        PRESPsService_logError(DISPATCH_EVENT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "publish active topic queries");
        more = 1; /* the nodes stay: the next period tries again */
    }
    const JIXNtpTime period = rw->qos.topicQueryDispatch.publicationPeriod;
    PRESPsService_closeEndpointEventFrame(&f);
    if (!more) return 0;
    *newTime = JIXNtpTime_addSaturating(*now, period);
    *newSnooze = ZERO_TIME;
    return 1;
}

/* ========================================================================
 * The accepted status */

int PRESPsService_onWriterServiceRequestAcceptedEvent(const JIXEventGeneratorListener *listener,
                                                      JIXNtpTime *, JIXNtpTime *,
                                                      const JIXNtpTime *, const JIXNtpTime *,
                                                      const JIXNtpTime *, const void *storage,
                                                      REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    AcceptedStorage s;
    std::memcpy(&s, storage, sizeof s);
    REDAWeakReference writer;
    std::memcpy(&writer, s.writer, sizeof writer);
    PRESPsServiceEndpointEventFrame f;
    if (!PRESPsService_openEndpointEventFrame(&f, service, &writer, true, ACCEPTED_EVENT_CONTEXT,
                                              worker)) {
        return 0; /* the writer went with its pool */
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(f.rw);
    PRESServiceRequestAcceptedStatus &status = rw->statuses.serviceRequestAccepted;
    /* the listener is called once the record is closed */
    PRESPsServiceHeldStatusCalls held(worker);
    held.cover(rw);
    if (s.copy != nullptr) {
        status.totalCountChange = 0;
        status.currentCountChange = 0;
        const bool taken = PRESPsService_offerWriterStatus(
            service, rw, PRES_PS_WRITER_SERVICE_REQUEST_ACCEPTED, s.copy, worker);
        /* a taken status is read, as by a clearing get */
        if (taken) {
            PRESStatusCondition_reset_trigger(&rw->writer.statusCondition,
                                              PRES_STATUS_SERVICE_REQUEST_ACCEPTED, worker);
        }
        PRESStatusCondition_trigger(&rw->writer.statusCondition,
                                    PRES_STATUS_SERVICE_REQUEST_ACCEPTED, taken ? 1 : 0, worker);
        if (!taken) {
            status.totalCountChange = s.copy->totalCountChange;
            status.currentCountChange = s.copy->currentCountChange;
        }
        if (rw->topicQueries.serviceRequestPool != nullptr) {
            REDAFastBufferPool_returnBuffer(rw->topicQueries.serviceRequestPool, s.copy);
        }
    }
    held.runClosing(f.cursor);
    PRESPsService_closeEndpointEventFrame(&f);
    return 0;
}

PRESServiceRequestAcceptedStatus *PRESPsService_getServiceRequestAcceptedBuffer(
    PRESPsServiceWriterRW *writerRecord)
{
    REDAFastBufferPool *pool = writerRecord->topicQueries.serviceRequestPool;
    return pool != nullptr
               ? static_cast<PRESServiceRequestAcceptedStatus *>(REDAFastBufferPool_getBuffer(pool))
               : nullptr;
}

void PRESPsService_installTopicQueryWriterListeners(PRESPsService *service)
{
    service->eventListeners.writerServiceRequestAccepted = {
        {PRESPsService_onWriterServiceRequestAcceptedEvent}, service};
}

/* ========================================================================
 * Dispatch */

int PRESPsService_dispatchTopicQueryI(PRESPsService *service, int *failReason,
                                      const PRESTopicQuerySelection *selection,
                                      const MIGRtpsGuid *queryGuid, const MIGRtpsGuid *readerGuid,
                                      const PRESInstanceHandle *requestHandle, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_dispatchTopicQueryI";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESPsServiceWriterMatchingRemoteReaderIterator it(worker);
    if (!PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, readerGuid, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "writer match iterator");
        return 0;
    }
    int ok = 1;
    while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker)) {
        REDACursor *wc = PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(&it);
        if (!PRESPsWriter_beginTopicQueryPublication(service, wc, nullptr, failReason, selection,
                                                     queryGuid, readerGuid, requestHandle,
                                                     worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "dispatch topic query to writer");
            ok = 0;
            break;
        }
    }
    PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it);
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESPsService_dispatchMatchingTopicQueries(PRESPsService *service, REDACursor *writerCursor,
                                               PRESPsServiceWriterRW *rw,
                                               const MIGRtpsGuid *readerGuid, int32_t event,
                                               int64_t epoch, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_dispatchMatchingTopicQueries";
    /* 1 */
    if (!rw->qos.topicQueryDispatch.enable) {
        logLocal(CONTEXT, JIX_LOG_ANY_s, IGNORING);
        return 1;
    }
    /* 2 (design note 4) */
    PRESPsServiceRemoteTopicQueryIterator *it = PRESPsService_getRemoteTopicQueryIterator(service, worker);
    if (it == nullptr) return 0;
    const MIGRtpsGuid *key = nullptr;
    const PRESPsServiceRemoteTopicQueryRO *ro = nullptr;
    while (PRESPsServiceRemoteTopicQueryIterator_next(it, &key, &ro, worker)) {
        if (key == nullptr || ro == nullptr || !sameGuid(ro->readerGuid, *readerGuid)) continue;
        PRESPsServiceRemoteTopicQueryRW *q = nullptr;
        if (!PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &q)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get query from table");
            continue;
        }
        PRESPsServiceRemoteTopicQueryTransition step;
        PRESPsServiceRemoteTopicQueryState_getNextState(&step, q, event, epoch);
        if (!step.dispatch) continue;
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        const MIGRtpsGuid queryGuid = *key;
        const PRESInstanceHandle requestHandle = ro->requestHandle;
        const bool copied = PRESTopicQuerySelection_copy(&selection, &q->selection) != 0;
        REDACursor_finishReadWriteArea(it);
        int reason = PRES_RETCODE_ERROR;
        if (!copied ||
            !PRESPsWriter_beginTopicQueryPublication(service, writerCursor, rw, &reason, &selection,
                                                     &queryGuid, readerGuid, &requestHandle,
                                                     worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "begin publication");
        }
        PRESTopicQuerySelection_finalize(&selection);
    }
    PRESPsServiceRemoteTopicQueryIterator_finish(it);
    return 1;
}

int PRESPsService_dispatchTopicQueriesOnNewMatch(PRESPsService *service, REDACursor *writerCursor,
                                                 PRESPsServiceWriterRW *rw,
                                                 const MIGRtpsGuid *readerGuid, int64_t epoch,
                                                 REDAWorker *worker)
{
    return PRESPsService_dispatchMatchingTopicQueries(service, writerCursor, rw, readerGuid,
                                                      PRES_REMOTE_TOPIC_QUERY_EVENT_NEW_MATCH,
                                                      epoch, worker);
}

int PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(PRESPsService *service,
                                                           REDACursor *writerCursor,
                                                           PRESPsServiceWriterRW *rw,
                                                           const MIGRtpsGuid *readerGuid,
                                                           int64_t epoch, REDAWorker *worker)
{
    return PRESPsService_dispatchMatchingTopicQueries(service, writerCursor, rw, readerGuid,
                                                      PRES_REMOTE_TOPIC_QUERY_EVENT_READER_CHANGE,
                                                      epoch, worker);
}

/* ========================================================================
 * Cancellation on the writers */

int PRESPsService_cancelTopicQueryOnWriters(PRESPsService *service, int *failReason,
                                            const MIGRtpsGuid *queryGuid, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_cancelTopicQuery";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(service->writerCursor[PRES_PS_SERVICE_ITERATOR_SLOT],
                                PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (c == nullptr) return 0;
    int ok = 1;
    REDACursor_gotoTopFnc(c);
    while (ok && REDACursor_gotoNextFnc(c)) {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "current writer");
            ok = 0;
            break;
        }
        AcceptedQuery *a = nullptr;
        if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED && rw->qos.topicQueryDispatch.enable &&
            rw->topicQueries.acceptedPool != nullptr) {
            a = findAccepted(rw, *queryGuid);
        }
        if (a != nullptr) {
            PRESServiceRequestAcceptedStatus &status = rw->statuses.serviceRequestAccepted;
            --status.currentCount;
            ++status.currentCountChange;
            if (!postAccepted(service, rw, CONTEXT, "instance handle buffer", failReason)) ok = 0;
            PRESPsWriter_cancelActiveTopicQuery(rw, queryGuid, worker);
            REDAInlineList_removeNodeEA(&rw->topicQueries.accepted, &a->node);
            REDAFastBufferPool_returnBuffer(rw->topicQueries.acceptedPool, a);
        }
        REDACursor_finishReadWriteArea(c);
    }
    frame.finish();
    return ok;
}

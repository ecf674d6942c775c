/* The keyless reader queue: record, creation, deletion, settings, deadline,
 * free count, statistics and the freeing of entries and samples.
 *
 * Invariants kept by every file of the queue:
 * 1. samplesInUse equals the queue samples taken (embedded first samples
 *    included) and not yet freed; statistics counter 1 equals it.
 * 2. samplesHeld equals the samples of readable entries plus each remote
 *    writer's held count.
 * 3. polledCount equals the samples linked in readable entries.
 * 4. An entry is on at most one list: a caller's list under construction, a
 *    writer's pending skiplist (through its node there) or the entry list. */
#include "presentation/PsReaderQueueImpl.h"

#include "presentation/SampleSignature.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

// Holds the received samples of one reader as a list of entries, together with the counts, pools
// and settings around them. Creation fills a zeroed structure step by step, and a failing step
// hands the half-built queue to the one delete routine, which copes with parts not yet made.
// Samples leave readable entries by pruning, by giving up the oldest or by removal of a whole
// entry, and these paths meet in one routine that settles query counts and loans before the memory
// is freed. A notice without samples stands beside the entries and is counted like one. The
// counters must change together with the lists.
const JIXLogMessageRecord PRES_PS_READER_QUEUE_LOG_EXCEED_MAX_s = {0x2176001, "exceeded max %s\n"};

namespace {

constexpr const char *NEW_CONTEXT = "PRESPsReaderQueue_new";

// Makes a pool whose buffers are aligned to at least 8 octets. An initial count below 1 is raised
// to 1, so a property with initial 0 still gives a pool with one buffer; maximal -1 stands for no
// limit.
REDAFastBufferPool *newPool(int size, int32_t initial, int32_t maximal, int32_t increment)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 1 ? 1 : initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return REDAFastBufferPool_new(size, static_cast<int>(alignof(void *) < 8 ? 8 : alignof(void *)), &p);
}

// Serves both directions of the info pool's notification: finalize selects which listener function
// runs, each with its own parameter. Either function may be absent, and then nothing is done.
void infoInitialize(void *buffer, void *param, int finalize)
{
    const PRESSampleInfoListener *l = static_cast<const PRESSampleInfoListener *>(param);
    if (finalize) {
        if (l->finalize != nullptr) l->finalize(buffer, l->finalizeParam);
    } else if (l->initialize != nullptr) {
        l->initialize(buffer, l->initializeParam);
    }
}
int infoInitializeFnc(void *buffer, void *param)
{
    infoInitialize(buffer, param, 0);
    // Always reports success, since the listener's initialize function has no way to refuse a
    // buffer.
    return 1;
}
void infoFinalizeFnc(void *buffer, void *param) { infoInitialize(buffer, param, 1); }

/* Octets of one loaned sample information. */
constexpr int LOANED_SAMPLE_INFO_SIZE = static_cast<int>(sizeof(PRESLoanedSampleInfo));

void logCreateFailure(const char *what)
{
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
}

/* The virtual writer list (the shared one, or the queue's own made from
 * the queue's settings) and the queue's virtual reader in it. Returns: 1,
 * or 0 (logged); what was made stays for the queue's delete. */
int newVirtualWriterList(PRESPsReaderQueue *q, const PRESPsReaderQueueProperty *property,
                         PRESReaderQueueVirtualWriterList *shared,
                         PRESOdbcDatabaseConnection *connection)
{
    // With both kinds 0 the queue has no virtual writer list and no virtual reader. Both pointers
    // stay null from the cleared structure, so their users have to test them first.
    if (property->virtualWriterListKind == 0 && property->acknowledgmentKind == 0) return 1;
    if (shared != nullptr) {
        q->virtualWriterList = shared;
    } else {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.physicalWriterAllocation = property->remoteWriters;
        p.virtualWriterAllocation = property->remoteVirtualWriters;
        p.virtualSampleAllocation = property->samples;
        p.maxPhysicalSamplesPerVirtualSample = property->maxRemoteWritersPerSample;
        p.availability = property->availability;
        p.acknowledgmentKind = property->acknowledgmentKind;
        p.maxAppAckResponseLength = property->maxAppAckResponseLength;
        p.accessScope = property->accessScope;
        p.coherentAccess = property->coherentAccess;
        p.orderedAccess = property->orderedAccess;
        p.virtualReaderAllocation = property->virtualReaderAllocation;
        p.remoteWriterAllocation = property->remoteWriterAllocation;
        p.readerReliabilityKind = property->reliabilityKind;
        p.keptWords[0] = property->virtualWriterListWords[0];
        p.keptWords[1] = property->virtualWriterListWords[1];
        p.keptWords[2] = property->acknowledgmentKind;
        p.keptWords[3] = property->durabilityKind;
        p.keptWords[4] = property->directCommunication;
        p.keptWords[5] = property->serviceKind;
        // The list gets the address of the queue's own listener copy, so the listener must be
        // stored in the queue before this function runs.
        const int withListener =
            q->hasListener && property->virtualWriterListKind == PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY;
        q->virtualWriterList = PRESReaderQueueVirtualWriterList_new(
            &p, withListener ? &q->listener : nullptr, withListener ? q->listenerContext : nullptr);
        if (q->virtualWriterList == nullptr) {
            logCreateFailure("virtualWriterList");
            return 0;
        }
        // Marks the list for deletion with the queue. A shared list leaves the flag 0, and the
        // queue then removes only its virtual reader from it.
        q->ownsVirtualWriterList = 1;
    }
    PRESReaderQueueDurableStateProperty settings;
    std::memset(&settings, 0, sizeof settings);
    settings.restoreState = property->restoreDurableState;
    // A frequency below 1 is raised to 1, so 0 in the property acts as 1.
    settings.checkpointFrequency = property->checkpointFrequency < 1 ? 1 : property->checkpointFrequency;
    settings.destinationOrderKind = property->destinationOrderKind;
    settings.destinationOrderScope = property->destinationOrderScope;
    settings.sourceTimestampTolerance = property->sourceTimestampTolerance;
    settings.intervalsMaxLength = PRES_DURABLE_STATE_INTERVALS_MAX_LENGTH;
    // A reader without a virtual GUID of its own is known by its reader GUID, so the durable state
    // is still kept under an identity that is not zero as long as the reader GUID is not.
    const MIGRtpsGuid &virtualGuid =
        PRESPsReaderQueueGuid_isZero(property->virtualGuid) ? property->readerGuid : property->virtualGuid;
    /* With a connection this also restores the virtual writers of a
     * previous run: what they processed is dropped as already committed. */
    q->virtualReader = PRESReaderQueueVirtualWriterList_newVirtualReader(
        q->virtualWriterList, &virtualGuid, &settings, connection);
    if (q->virtualReader == nullptr) {
        logCreateFailure("virtualReader");
        return 0;
    }
    /* Ordered group access: readable entries join the list's group order. */
    if (property->orderedAccess && property->accessScope >= 2) {
        q->groupSampleList = PRESReaderQueueVirtualWriterList_getGroupSampleList(q->virtualWriterList);
    }
    return 1;
}

/* By source timestamp with a durable state: the implicit instance's last
 * source timestamp of a previous run, or a first row for it. Neither
 * failure fails the creation. */
/* Returns: 1 when q keeps its implicit instance's row. */
int keepsInstanceState(const PRESPsReaderQueue *q)
{
    // The null test comes first, because a queue made without a virtual writer list has no virtual
    // reader to ask.
    return q->virtualReader != nullptr &&
           q->property.destinationOrderKind == PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP &&
           PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader);
}

/* The implicit instance's row key: 16 zero octets. */
PRESReaderQueueDurableInstance implicitInstance(const PRESPsReaderQueue *q)
{
    PRESReaderQueueDurableInstance instance;
    // Clearing the whole structure supplies the zero key octets; only the length and the timestamp
    // are then set.
    std::memset(&instance, 0, sizeof instance);
    instance.keyHash.length = PRES_DURABLE_STATE_KEY_SIZE;
    instance.lastSourceTimestamp = q->lastSourceTimestamp;
    return instance;
}

void restoreImplicitInstance(PRESPsReaderQueue *q)
{
    if (!keepsInstanceState(q)) return;
    PRESReaderQueueDurableInstance instance = implicitInstance(q);
    // The lookup starts from timestamp zero. If no row is found, this same value is what gets
    // written as the first row.
    instance.lastSourceTimestamp = JIXNtpTime{0, 0};
    int found = 0;
    if (!PRESReaderQueueVirtualReader_restoreInstanceEntry(q->virtualReader, &instance, &found)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "restore instance state");
    } else if (found) {
        // Only a found row changes the queue; after a failed restore the timestamp keeps its
        // initial zero.
        q->lastSourceTimestamp = instance.lastSourceTimestamp;
    } else if (!PRESReaderQueueVirtualReader_persistInstanceEntry(q->virtualReader, &instance, 0)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "persist instance state");
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Shared helpers */

JIXNtpTime PRESPsReaderQueueTime_add(const JIXNtpTime &t, const JIXNtpTime &d)
{
    // Infinity is absorbing: if either operand is infinite the result is, without any arithmetic
    // on the marker values.
    if (JIXNtpTime_isInfinite(t) || JIXNtpTime_isInfinite(d)) {
        return {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
    const uint64_t frac = static_cast<uint64_t>(t.frac) + d.frac;
    // The fractions are added in 64 bits, so the upper half is the carry. 1 s plus half a second
    // and 2 s plus half a second give a fraction sum of 2^32, hence a carry of 1, a fraction of 0
    // and 4 s.
    const int64_t sec = static_cast<int64_t>(t.sec) + d.sec + static_cast<int64_t>(frac >> 32);
    // A sum that reaches the infinite seconds value becomes infinite instead of wrapping to a time
    // in the past, which would make an entry expire at once.
    if (sec >= JIX_NTP_TIME_SEC_INFINITE) {
        return {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
    return {static_cast<int32_t>(sec), static_cast<uint32_t>(frac)};
}

// To be called once for each sample taken; returnSample is the counterpart. Counter 0 follows the
// current number and counter 1 keeps the peak: going from 3 to 4, back to 2 and up to 3 leaves 3
// and 4.
void PRESPsReaderQueue_countSampleInUse(PRESPsReaderQueue *queue)
{
    ++queue->samplesInUse;
    queue->statistics->counter[0] = static_cast<uint64_t>(queue->samplesInUse);
    if (queue->statistics->counter[1] < queue->statistics->counter[0]) {
        queue->statistics->counter[1] = queue->statistics->counter[0];
    }
}

void PRESReaderQueueComittalInfo_initialize(PRESReaderQueueComittalInfo *info)
{
    // The queue kind is the one field that survives, so it must hold a meaningful value before the
    // call, as it does in a freshly cleared queue.
    const int32_t kind = info->queueKind;
    std::memset(info, 0, sizeof *info);
    info->rejectedKeyHashLength = 16;
    info->queueKind = kind;
}

// In the triples the order is initial, maximal, increment, and -1 as maximal means unlimited.
// Fields not named here are 0 from the clearing, and the infinite periods switch off the deadline
// and the autopurge delays.
void PRESPsReaderQueueProperty_setDefault(PRESPsReaderQueueProperty *p)
{
    std::memset(p, 0, sizeof *p);
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    p->samples = {32, -1, -1};
    p->maxSamplesPerRemoteWriter = 32;
    p->remoteWriters = {2, -1, -1};
    p->remoteVirtualWriters = {2, -1, -1};
    p->infos = {32, -1, -1};
    p->outstandingReads = {1, -1, -1};
    p->maxSamplesPerRead = 256;
    p->reliabilityKind = 1;
    p->accessScope = 1;
    p->orderedAccess = 1;
    p->deadlinePeriod = infinite;
    p->sourceTimestampTolerance = {30, 0};
    p->historyDepth = 1;
    p->autopurgeNoWriterSamplesDelay = infinite;
    p->autopurgeDisposedSamplesDelay = infinite;
    p->autopurgeDisposedInstancesDelay = infinite;
    p->directCommunication = 1;
    p->typeSupportOption = 2;
    p->restoreDurableState = 1; /* the durable reader state's default */
    p->checkpointFrequency = 1;
    p->maxRemoteWritersPerSample = 5;
    p->samplesPerAppAck = 1;
    p->virtualReaderAllocation = {32, -1, -1};
    p->remoteWriterAllocation = {32, -1, -1};
    p->poolBufferMaxSize = -1;
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

PRESPsReaderQueue *PRESPsReaderQueue_new(
    const PRESPsReaderQueueProperty *property, const PRESReaderQueueListener *listener,
    void *const listenerContext[5], PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, JIXClock *clock,
    PRESContentFilterPolicy *contentFilterPolicy,
    const PRESSampleInfoListener *sampleInfoListener, void *databaseConnection,
    void *sharedVirtualWriterList, void *const payloadProtectionContext[5], void *readerRecord)
{
    if (property == nullptr || typePlugin == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    PRESPsReaderQueue *q = nullptr;
    if (JIXOsapiHeap_allocateStructure(&q, PRESPsReaderQueue) == nullptr) return nullptr;
    // The zeroed structure is what lets delete run after any failed step: a pointer still null or
    // a flag still 0 says the part was not made.
    std::memset(q, 0, sizeof *q);
    q->filterOnSerializedOnly = property->filterOnSerializedOnly;
    // The lists are set up before the first step that can fail into delete, because delete walks
    // the entry list.
    REDAInlineList_init(&q->remoteWriterList);
    REDAInlineList_init(&q->entryList);
    REDAInlineList_init(&q->committalInfoList);
    REDAInlineList_init(&q->ackedRemoteWriterList);

    if (JIXOsapiHeap_allocateStructure(&q->statistics, PRESReaderQueueStatistics) == nullptr) {
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    std::memset(q->statistics, 0, sizeof *q->statistics);
    q->readerRecord = readerRecord;
    PRESReaderQueueComittalInfo_initialize(&q->committalInfo);

    // The queue works on its own copy, parts of which are changed below. From then on the property
    // passed in and the stored one differ in their limits.
    q->property = *property;
    q->streamKind = PRESPsReaderQueueGuid_isZero(property->topicQueryGuid)
                        ? PRES_STREAM_KIND_LIVE
                        : PRES_STREAM_KIND_TOPIC_QUERY;
    if (listener != nullptr) {
        q->listener = *listener;
        if (listenerContext != nullptr) {
            for (int i = 0; i < 5; ++i) q->listenerContext[i] = listenerContext[i];
        }
        q->hasListener = 1;
    }
    // The flag lets pruning skip the walk over the entries while both delays are infinite. With
    // the default property it is 0.
    q->purgeNeeded = !JIXNtpTime_isInfinite(property->autopurgeNoWriterSamplesDelay) ||
                     !JIXNtpTime_isInfinite(property->autopurgeDisposedSamplesDelay);

    // The skiplist is sized for samples and writers together, 32 + 2 = 34 with the default
    // property.
    const int32_t expected = property->samples.initial + property->remoteWriters.initial;
    if (!REDASkiplist_newDefaultAllocator(&q->skiplistDescription, REDA_SKIPLIST_MAXIMUM_LEVEL,
                                          expected)) {
        logCreateFailure("skiplistDescription");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    q->skiplistDescriptionMade = 1;

    // The sample limit moves to maxSamples and the stored maximal becomes -1, so the pools can
    // grow freely and the limit is applied by counting, as in getFreeCount. Code that wants the
    // limit must read maxSamples.
    q->maxSamples = property->samples.maximal;
    q->property.samples.maximal = -1;
    // An unlimited pool with an increment of 0 could not grow beyond its initial buffers. The
    // alias below is bound to the corrected copy, so the entry, sample, signature and filter
    // member pools share the value.
    if (q->property.samples.increment == 0) q->property.samples.increment = 1;
    const PRESAllocationTriple &s = q->property.samples;
    q->entryPool = newPool(sizeof(PRESPsReaderQueueEntry), s.initial, -1, s.increment);
    if (q->entryPool == nullptr) {
        logCreateFailure("entryPool");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    if (property->deserializeSampleSignature) {
        q->sampleSignaturePool = newPool(sizeof(PRESSampleSignature), s.initial, -1, s.increment);
        if (q->sampleSignaturePool == nullptr) {
            logCreateFailure("sampleSignaturePool");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
    }
    q->samplePool = newPool(sizeof(PRESPsReaderQueueSample), s.initial, -1, s.increment);
    if (q->samplePool == nullptr) {
        logCreateFailure("samplePool");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }

    // Same treatment as the samples: the limit is kept apart, the pool itself is unbounded.
    q->maxRemoteWriters = property->remoteWriters.maximal;
    q->property.remoteWriters.maximal = -1;
    if (q->property.remoteWriters.increment == 0) q->property.remoteWriters.increment = 1;
    q->remoteWriterPool = newPool(sizeof(PRESPsReaderQueueRemoteWriterQueue),
                                  q->property.remoteWriters.initial, -1,
                                  q->property.remoteWriters.increment);
    if (q->remoteWriterPool == nullptr) {
        logCreateFailure("remoteWriterPool");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }

    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // Unlike the entry and sample pools, this one keeps the maximal of the property, so the
        // pool itself limits the infos on loan.
        p.growth = {property->infos.initial < 1 ? 1 : property->infos.initial,
                    property->infos.maximal, property->infos.increment};
        if (sampleInfoListener != nullptr) {
            // The listener is copied first, since the pool is given the address of the queue's
            // copy as the parameter of both notifications. The copy has to live as long as the
            // pool.
            q->sampleInfoListener = *sampleInfoListener;
            q->hasSampleInfoListener = 1;
            q->infoPool = REDAFastBufferPool_newWithNotification(
                LOANED_SAMPLE_INFO_SIZE, 8, infoInitializeFnc, &q->sampleInfoListener,
                infoFinalizeFnc, &q->sampleInfoListener, &p);
        } else {
            q->infoPool = REDAFastBufferPool_new(LOANED_SAMPLE_INFO_SIZE, 8, &p);
        }
        if (q->infoPool == nullptr) {
            logCreateFailure("infoPool");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
    }

    {
        /* Three arrays per outstanding read at most, computed in 64 bits: a
         * maximum that does not fit a pool's count is refused. */
        const int64_t maxReads = property->outstandingReads.maximal;
        int64_t maximal = maxReads < 0 ? -1 : 3 * maxReads;
        const int64_t initial = 2 * static_cast<int64_t>(property->outstandingReads.initial);
        // One array holds maxSamplesPerRead pointers and one more: 256 gives 257 pointers, or 2056
        // octets with 8-octet pointers. With outstandingReads {1, 4, 1} the pool starts with 2
        // arrays and stops at 12.
        const int64_t arrayBytes =
            (static_cast<int64_t>(property->maxSamplesPerRead) + 1) * static_cast<int64_t>(sizeof(void *));
        if (maximal > INT32_MAX || initial > INT32_MAX || property->maxSamplesPerRead < 0 ||
            arrayBytes > INT32_MAX) {
            logCreateFailure("ptrArrayPool");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
        q->ptrArrayPool = newPool(static_cast<int>(arrayBytes), static_cast<int32_t>(initial),
                                  static_cast<int32_t>(maximal), property->outstandingReads.increment);
        if (q->ptrArrayPool == nullptr) {
            logCreateFailure("ptrArrayPool");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
    }

    if (property->maxQueryConditionFilters > 0) {
        // The number of filters is bounded by the number of slots a sample's membership can
        // express, so a larger request fails the creation rather than being cut down.
        if (property->maxQueryConditionFilters > PRES_QUERY_CONDITION_SLOTS_MAX) {
            logCreateFailure("_queryConditionFilterInfo");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
        PRESReaderQueueQueryConditionFilterInfo *slots = nullptr;
        if (JIXOsapiHeap_allocateArray(&slots, property->maxQueryConditionFilters,
                                       PRESReaderQueueQueryConditionFilterInfo) == nullptr) {
            logCreateFailure("_queryConditionFilterInfo");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
        std::memset(slots, 0, sizeof *slots * property->maxQueryConditionFilters);
        // Stored in the queue before the member pool is made, so that delete frees the array if
        // that pool fails.
        q->queryConditionFilterInfo = slots;
        q->sampleFilterMemberNodePool = newPool(static_cast<int>(sizeof(PRESPsReaderQueueFilterMember)),
                                                s.initial, -1, s.increment);
        if (q->sampleFilterMemberNodePool == nullptr) {
            logCreateFailure("sampleFilterMemberNodePool");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
    }

    q->stream = JIXCdrStream_new();
    if (q->stream == nullptr) {
        logCreateFailure("stream");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    q->batchSampleInfoStream = JIXCdrStream_new();
    if (q->batchSampleInfoStream == nullptr) {
        logCreateFailure("batchSampleInfoStream");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }

    q->clock = clock;
    // Set before the empty sample is created, because delete needs the plugin and its endpoint
    // data to destroy that sample.
    q->typePlugin = typePlugin;
    q->endpointData = endpointData;
    if (typePlugin->createSampleFnc != nullptr) {
        q->emptyDataSample = typePlugin->createSampleFnc(endpointData);
    }
    // Catches both a plugin without a create function and one whose function returned null.
    if (q->emptyDataSample == nullptr) {
        logCreateFailure("sample");
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    q->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
    q->contentFilterPolicy = contentFilterPolicy;
    q->deadlineEnabled = !JIXNtpTime_isInfinite(property->deadlinePeriod);
    // Reception numbers start at 1 and are handed out in order.
    q->nextReceptionSn = 1;
    q->noticeExpiration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    q->viewState = PRES_VIEW_STATE_NEW;
    q->instanceState = PRES_INSTANCE_STATE_ALIVE;
    q->lastAcceptedTime = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

    q->use42eAlignment = property->use42eAlignment;
    if (typePlugin->getSerializedSampleMaxSizeFnc != nullptr) {
        q->maxSerializedSampleSize = typePlugin->getSerializedSampleMaxSizeFnc(
            endpointData, 1, PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE, 0);
    }
    if (payloadProtectionContext != nullptr) {
        for (int i = 0; i < 5; ++i) q->payloadProtectionContext[i] = payloadProtectionContext[i];
    }
    int32_t bufferSize = 0;
    // A positive size is taken as it is. With -1 the type's maximal serialized size is used, but
    // only when the first two protection contexts are set and that size fits 32 bits. In other
    // cases the size stays 0 and no buffer is made.
    if (property->poolBufferMaxSize > 0) {
        bufferSize = property->poolBufferMaxSize;
    } else if (property->poolBufferMaxSize == -1 && q->payloadProtectionContext[0] != nullptr &&
               q->payloadProtectionContext[1] != nullptr && q->maxSerializedSampleSize > 0 &&
               q->maxSerializedSampleSize <= INT32_MAX) {
        bufferSize = static_cast<int32_t>(q->maxSerializedSampleSize);
    }
    if (bufferSize > 0) {
        if (JIXOsapiHeap_allocateBufferAligned(&q->serializedSampleBuffer, bufferSize, 4) == nullptr) {
            logCreateFailure("_serializedSampleBuffer");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
        q->serializedSampleBufferSize = bufferSize;
    }
    std::memset(&q->topicQueryInfo.link, 0, sizeof q->topicQueryInfo.link);
    q->topicQueryInfo.topicQueryGuid = property->topicQueryGuid;
    q->computeSampleHash = property->computeSampleHash;
    // Comes after the listener and the property are in place, as the list is built from both.
    // Whatever it made before a failure is undone by delete.
    if (!newVirtualWriterList(
            q, property, static_cast<PRESReaderQueueVirtualWriterList *>(sharedVirtualWriterList),
            static_cast<PRESOdbcDatabaseConnection *>(databaseConnection))) {
        PRESPsReaderQueue_delete(q);
        return nullptr;
    }
    if (property->acknowledgmentKind != 0) {
        if (JIXOsapiHeap_allocateBufferAligned(&q->appAckSnapshot,
                                               PRES_PS_READER_QUEUE_APP_ACK_SNAPSHOT_SIZE, 4) == nullptr) {
            logCreateFailure("appAckSnapshot");
            PRESPsReaderQueue_delete(q);
            return nullptr;
        }
        q->appAckSnapshotSize = PRES_PS_READER_QUEUE_APP_ACK_SNAPSHOT_SIZE;
    }
    // Last, because it needs the virtual reader and the stored property. A database failure is
    // logged and the queue is returned all the same.
    restoreImplicitInstance(q);
    return q;
}

// Writes the current last source timestamp to the row that creation restored or first wrote. A
// failure is only logged, so the queue in memory goes on ahead of the stored state.
void PRESPsReaderQueue_persistImplicitInstance(PRESPsReaderQueue *q)
{
    if (!keepsInstanceState(q)) return;
    const PRESReaderQueueDurableInstance instance = implicitInstance(q);
    if (!PRESReaderQueueVirtualReader_persistInstanceEntry(q->virtualReader, &instance, 1)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_addQueueEntryToPolled",
                              &JIX_LOG_ANY_FAILURE_s, "persist instance state");
    }
}

// May be called ahead of delete to let go of the database while the queue still exists; delete
// calls it again. A null queue or one without a virtual reader is accepted.
void PRESPsReaderQueue_preDelete(PRESPsReaderQueue *queue)
{
    if (queue == nullptr || queue->virtualReader == nullptr) return;
    /* The statements go; the rows stay for the next run. */
    PRESReaderQueueVirtualReader_finalizeOdbc(queue->virtualReader);
}

// Takes a complete queue or one left by a failed creation. The order matters: entries and writers
// are returned while the pools, the type plugin, the statistics and the virtual reader still
// exist, since returning a sample uses them; the pools follow, and the structure goes last.
void PRESPsReaderQueue_delete(PRESPsReaderQueue *q)
{
    if (q == nullptr) return;
    PRESPsReaderQueue_preDelete(q);
    if (q->serializedSampleBuffer != nullptr) JIXOsapiHeap_freeBufferAligned(q->serializedSampleBuffer);
    if (q->appAckSnapshot != nullptr) JIXOsapiHeap_freeBufferAligned(q->appAckSnapshot);
    const auto returnEntries = [q] {
        // The first entry is fetched anew in each round, because the entry is unlinked and its
        // memory returned before the next round.
        while (REDAInlineList_getFirst(&q->entryList) != nullptr) {
            PRESPsReaderQueueEntry *e =
                reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&q->entryList));
            REDAInlineList_removeNodeEA(&q->entryList, &e->node);
            /* A deleted reader processed nothing more: what it leaves
             * unread is not acknowledged (nor recorded as processed). */
            e->autoAcknowledge = 0;
            PRESPsReaderQueue_returnQueueEntry(q, e);
        }
    };
    returnEntries();
    // The pool stands for the writers: without it none can have been added, so a creation that
    // failed earlier skips this.
    if (q->remoteWriterPool != nullptr) PRESPsReaderQueue_returnAllRemoteWriterQueues(q);
    returnEntries(); /* what the writers' return committed, if anything */
    /* Returning the last writer may have raised the notice: it leaves the
     * shared group order last. */
    if (q->groupSampleList != nullptr && q->noticeGroupNode.mainNode.inlineList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(q->groupSampleList, &q->noticeGroupNode);
    }
    if (q->virtualWriterList != nullptr) {
        // The virtual reader leaves the list also when the list is shared; only an owned list is
        // deleted afterwards.
        PRESReaderQueueVirtualWriterList_deleteVirtualReader(q->virtualWriterList, q->virtualReader);
        if (q->ownsVirtualWriterList) PRESReaderQueueVirtualWriterList_delete(q->virtualWriterList);
    }
    PRESReaderQueueIndexManager_delete(q->indexManager);
    JIXCdrStream_delete(q->stream);
    JIXCdrStream_delete(q->batchSampleInfoStream);
    if (q->queryConditionFilterInfo != nullptr) {
        JIXOsapiHeap_freeArray(q->queryConditionFilterInfo);
    }
    REDAFastBufferPool_delete(q->sampleFilterMemberNodePool);
    REDAFastBufferPool_delete(q->ptrArrayPool);
    REDAFastBufferPool_delete(q->infoPool);
    REDAFastBufferPool_delete(q->remoteWriterPool);
    REDAFastBufferPool_delete(q->samplePool);
    REDAFastBufferPool_delete(q->sampleSignaturePool);
    REDAFastBufferPool_delete(q->entryPool);
    if (q->emptyDataSample != nullptr && q->typePlugin->destroySampleFnc != nullptr) {
        q->typePlugin->destroySampleFnc(q->endpointData, q->emptyDataSample);
    }
    if (q->statistics != nullptr) JIXOsapiHeap_freeStructure(q->statistics);
    if (q->skiplistDescriptionMade) REDASkiplist_deleteDefaultAllocator(&q->skiplistDescription);
    JIXOsapiHeap_freeStructure(q);
}

/* ------------------------------------------------------------------------
 * Settings */

void PRESPsReaderQueue_enable(PRESPsReaderQueue *queue, const JIXNtpTime *now)
{
    // Enabling twice has no effect, so the deadline base stays at the first time given.
    if (queue->enabled) return;
    queue->deadlineBase = *now;
    queue->enabled = 1;
}

int PRESPsReaderQueue_setDeadlinePeriod(PRESPsReaderQueue *queue, const JIXNtpTime *period)
{
    queue->property.deadlinePeriod = *period;
    // Returns whether a deadline now applies. The base is not moved, so the new period is measured
    // from the last base.
    queue->deadlineEnabled = period->sec != JIX_NTP_TIME_SEC_INFINITE;
    return queue->deadlineEnabled;
}

void PRESPsReaderQueue_setMinimumSeparation(PRESPsReaderQueue *queue, const JIXNtpTime *separation)
{
    queue->property.minimumSeparation = *separation;
}

void PRESPsReaderQueue_setContentFilterPolicy(PRESPsReaderQueue *queue,
                                              PRESContentFilterPolicy *policy)
{
    queue->contentFilterPolicy = policy;
}

PRESReadConditionStateMask PRESPsReaderQueue_setReaderDataLifecyclePolicy(
    PRESPsReaderQueue *q, const JIXNtpTime policy[3], const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut)
{
    /* The purge-needed flag says a delay is finite: it must hold before the
     * prune under the new delay. */
    if (!JIXNtpTime_isInfinite(policy[0]) || !JIXNtpTime_isInfinite(policy[1])) q->purgeNeeded = 1;
    // A new delay for the no-writers state is applied at once to the entries present. The call
    // sets no sample limit and names no writer, so it looks at the whole list; an unchanged delay
    // needs no walk.
    if (JIXNtpTime_compare(policy[0], q->property.autopurgeNoWriterSamplesDelay) != 0) {
        PRESPsReaderQueue_pruneAndUpdate(q, now, 0, 1, nullptr,
                                         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, &policy[0], 0,
                                         nullptr, nullptr);
    }
    q->property.autopurgeNoWriterSamplesDelay = policy[0];
    q->property.autopurgeDisposedSamplesDelay = policy[1];
    q->property.autopurgeDisposedInstancesDelay = policy[2];
    // Computed after the prune, so the state returned no longer includes what was just removed.
    const PRESReadConditionStateMask state = PRESPsReaderQueue_computeReadConditionState(q);
    if (readConditionStateOut != nullptr) *readConditionStateOut = state;
    return state;
}

// Returns 1 when a period has passed, and gives the next time to check in either case. With base
// 10 and period 5, a check at 12 returns 0 and 15; one at 17 returns 1, moves the base to 17 and
// gives 22. Several periods missed between two checks are reported as one.
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *q, JIXNtpTime *nextDeadline,
                                    const JIXNtpTime *now)
{
    const JIXNtpTime &period = q->property.deadlinePeriod;
    if (JIXNtpTime_isInfinite(period)) {
        *nextDeadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        return 0;
    }
    *nextDeadline = PRESPsReaderQueueTime_add(q->deadlineBase, period);
    // A queue not yet enabled has no real base, so it reports no missed deadline however late the
    // call is.
    if (!q->enabled || JIXNtpTime_compare(*now, *nextDeadline) < 0) return 0;
    q->deadlineBase = *now;
    *nextDeadline = PRESPsReaderQueueTime_add(*now, period);
    // A missed deadline also touches exclusive state: the owner is chosen again, or cleared
    // together with its strength so that the two do not disagree.
    if (q->property.ownershipKind == 1) {
        if (q->deadlineEnabled) {
            PRESPsReaderQueue_recalculateOwnership(q, 1);
        } else {
            std::memset(&q->ownerGuid, 0, sizeof q->ownerGuid);
            std::memset(&q->ownerVirtualGuid, 0, sizeof q->ownerVirtualGuid);
            q->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
        }
    }
    return 1;
}

// The number of further samples that fit, the smaller of the writer's room and the queue's. A null
// writer queue leaves only the queue's room, and a negative limit counts as INT32_MAX.
int32_t PRESPsReaderQueue_getFreeCount(const PRESPsReaderQueue *q,
                                       const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    int64_t writerRoom = INT32_MAX;
    if (rwq != nullptr && q->property.maxSamplesPerRemoteWriter >= 0) {
        writerRoom = static_cast<int64_t>(q->property.maxSamplesPerRemoteWriter) - rwq->heldCount;
        if (writerRoom < 0) writerRoom = 0;
        // Room is given in whole batches: a limit of 32 with 10 held leaves 22, and with a largest
        // batch of 4 the answer is 5.
        if (rwq->largestBatch > 1) writerRoom /= rwq->largestBatch;
    }
    int64_t totalRoom = INT32_MAX;
    if (q->maxSamples >= 0) {
        totalRoom = static_cast<int64_t>(q->maxSamples) - q->samplesHeld;
        // With history kind 0 the readable samples count as room again, since they can be given up
        // for new ones. A limit of 10 with 10 held, 4 of them readable, gives 4 instead of 0.
        if (q->property.historyKind == 0) totalRoom += q->polledCount;
        if (totalRoom < 0) totalRoom = 0;
        if (q->largestBatch > 1) totalRoom /= q->largestBatch;
    }
    const int64_t room = writerRoom < totalRoom ? writerRoom : totalRoom;
    return static_cast<int32_t>(room > INT32_MAX ? INT32_MAX : room);
}

void PRESPsReaderQueue_getStatistics(PRESPsReaderQueue *queue, PRESReaderQueueStatistics *out,
                                     int isCacheStatus, int clearChange)
{
    *out = *queue->statistics;
    // The copy is taken first, so the caller sees the values being cleared. Only the four listed
    // counters are reset; the others run on.
    if (clearChange && !isCacheStatus) {
        static const int CHANGE_COUNTERS[] = {4, 6, 8, 10};
        for (int i : CHANGE_COUNTERS) queue->statistics->counter[i] = 0;
    }
}

void PRESPsReaderQueue_setStatistics(PRESPsReaderQueue *queue, const PRESReaderQueueStatistics *in)
{
    *queue->statistics = *in;
}

int PRESPsReaderQueue_hasOutstandingLoans(const PRESPsReaderQueue *queue)
{
    return queue->loanCount != 0;
}
int32_t PRESPsReaderQueue_getPolledCount(const PRESPsReaderQueue *queue) { return queue->polledCount; }
int32_t PRESPsReaderQueue_getSamplesHeld(const PRESPsReaderQueue *queue) { return queue->samplesHeld; }
int32_t PRESPsReaderQueue_getSamplesInUse(const PRESPsReaderQueue *queue)
{
    return queue->samplesInUse;
}
int32_t PRESPsReaderQueue_getStreamKind(const PRESPsReaderQueue *queue) { return queue->streamKind; }
int32_t PRESPsReaderQueue_getInstanceState(const PRESPsReaderQueue *queue)
{
    return queue->instanceState;
}
int32_t PRESPsReaderQueue_getViewState(const PRESPsReaderQueue *queue) { return queue->viewState; }
PRESPsReaderQueueEntry *PRESPsReaderQueue_getFirstEntry(PRESPsReaderQueue *queue)
{
    return PRESPsReaderQueue_firstEntryInline(queue);
}
PRESPsReaderQueueEntry *PRESPsReaderQueue_getNextEntry(PRESPsReaderQueueEntry *entry)
{
    return PRESPsReaderQueue_nextEntryInline(entry);
}
PRESReaderQueueComittalInfo *PRESPsReaderQueue_getCommittalInfo(PRESPsReaderQueue *queue)
{
    return &queue->committalInfo;
}
PRESReaderQueueVirtualWriterList *PRESPsReaderQueue_getVirtualWriterList(PRESPsReaderQueue *queue)
{
    return queue->virtualWriterList;
}
// Passes ownership of the list to the caller, or returns null if the queue did not own it. The
// queue goes on using the list and its delete still removes the virtual reader from it, so the
// list must outlive the queue.
PRESReaderQueueVirtualWriterList *PRESPsReaderQueue_releaseVirtualWriterList(
    PRESPsReaderQueue *queue)
{
    if (!queue->ownsVirtualWriterList) return nullptr;
    queue->ownsVirtualWriterList = 0;
    return queue->virtualWriterList;
}
PRESReaderQueueVirtualReader *PRESPsReaderQueue_getVirtualReader(PRESPsReaderQueue *queue)
{
    return queue->virtualReader;
}
void PRESPsReaderQueue_setGroupSampleIterators(PRESPsReaderQueue *queue,
                                               REDAObjectPerWorker *perWorker)
{
    queue->groupSampleIteratorPerWorker = perWorker;
}
PRESPsReaderQueueGroupSampleList *PRESPsReaderQueue_getGroupSampleList(PRESPsReaderQueue *queue)
{
    return queue->groupSampleList;
}
REDAInlineList *PRESPsReaderQueue_getCommittalInfoList(PRESPsReaderQueue *queue)
{
    return &queue->committalInfoList;
}
PRESPsReaderQueueTopicQueryInfo *PRESPsReaderQueue_getTopicQueryQueueInfo(PRESPsReaderQueue *queue)
{
    return &queue->topicQueryInfo;
}
PRESReadConditionStateMask PRESPsReaderQueue_getReadConditionState(const PRESPsReaderQueue *queue)
{
    return PRESPsReaderQueue_computeReadConditionState(queue);
}
int PRESPsReaderQueue_hasPendingNotice(const PRESPsReaderQueue *queue)
{
    return queue->noticePending;
}
const MIGRtpsGuid *PRESPsReaderQueue_getOwner(const PRESPsReaderQueue *queue, int32_t *strengthOut)
{
    if (strengthOut != nullptr) *strengthOut = queue->ownerStrength;
    return &queue->ownerGuid;
}
int32_t PRESPsReaderQueue_getNoWritersGeneration(const PRESPsReaderQueue *queue)
{
    return queue->noWritersGeneration;
}
int32_t PRESPsReaderQueue_readerQueueToQueueFailReason(int32_t reason)
{
    return reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES ? 2 : 1;
}

/* ------------------------------------------------------------------------
 * Freeing entries and samples */

namespace {
void returnSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                  PRESPsReaderQueueSample *sample, REDAInlineList *acknowledged);
void setGroupNode(PRESPsReaderQueue *q, PRESPsReaderQueueGroupSampleNode *node,
                  PRESPsReaderQueueEntry *e, const int32_t *sampleState);
}  // namespace

// Frees a single sample and writes its acknowledgment at once. For several samples of an entry,
// returnQueueEntry gathers the writers first and writes them together.
void PRESPsReaderQueue_returnQueueSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                                         PRESPsReaderQueueSample *sample)
{
    returnSample(q, entry, sample, nullptr);
}

// Frees the entry with its remaining samples, so the entry must already be off the entry list and
// must not be used afterwards. The readable and held counts are not touched here; callers settle
// them.
void PRESPsReaderQueue_returnQueueEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry)
{
    REDAInlineList acknowledged;
    REDAInlineList_init(&acknowledged);
    REDAInlineListNode *n;
    // Always takes the first node, because returnSample unlinks it; a saved next pointer is not
    // needed and the loop ends with an empty list.
    while ((n = REDAInlineList_getFirst(&entry->samples)) != nullptr) {
        returnSample(q, entry, reinterpret_cast<PRESPsReaderQueueSample *>(n), &acknowledged);
    }
    /* Most entries leave without an unread sample under acknowledgment. */
    if (REDAInlineList_getFirst(&acknowledged) != nullptr) {
        PRESPsReaderQueue_persistAcknowledgedVirtualWriters(q, &acknowledged,
                                                            "PRESPsReaderQueue_returnQueueEntry");
    }
    // Does nothing if an earlier step already took the entry out. It has to happen before the
    // buffer returns to the pool, as the group node lies inside the entry.
    PRESPsReaderQueue_removeEntryFromGroupSampleList(q, entry);
    if (entry->signature != nullptr) {
        REDAFastBufferPool_returnBuffer(q->sampleSignaturePool, entry->signature);
    }
    REDAFastBufferPool_returnBuffer(q->entryPool, entry);
}

void PRESPsReaderQueue_addEntryToGroupSampleList(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    // A queue without a group list and an entry already linked are both left alone, so adding
    // twice does not link the node twice.
    if (q->groupSampleList == nullptr || e->groupNode.mainNode.inlineList != nullptr) return;
    e->groupSampleState = PRES_SAMPLE_STATE_NOT_READ;
    // The node keeps the address of the entry's state, so a later change of groupSampleState shows
    // through the node without relinking.
    setGroupNode(q, &e->groupNode, e, &e->groupSampleState);
}

void PRESPsReaderQueue_removeEntryFromGroupSampleList(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    if (q->groupSampleList == nullptr || e->groupNode.mainNode.inlineList == nullptr) return;
    PRESPsReaderQueueGroupSampleList_removeSample(q->groupSampleList, &e->groupNode);
}

// A null entry means the notice. Only the not-read list is left; the node stays in the group list
// itself, and markNotReadInGroupSampleList can put it back.
void PRESPsReaderQueue_markReadInGroupSampleList(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    PRESPsReaderQueueGroupSampleNode *node = e != nullptr ? &e->groupNode : &q->noticeGroupNode;
    if (q->groupSampleList == nullptr || node->mainNode.inlineList == nullptr) return;
    if (e != nullptr) e->groupSampleState = PRES_SAMPLE_STATE_READ;
    PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(q->groupSampleList, node);
}

void PRESPsReaderQueue_markNotReadInGroupSampleList(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    if (e != nullptr) e->groupSampleState = PRES_SAMPLE_STATE_NOT_READ;
    PRESPsReaderQueueGroupSampleNode *node = e != nullptr ? &e->groupNode : &q->noticeGroupNode;
    if (q->groupSampleList == nullptr || node->mainNode.inlineList == nullptr) return;
    PRESPsReaderQueueGroupSampleList_restoreSampleToNotReadList(q->groupSampleList, node);
}

namespace {

/* Frees one sample; a NOT_READ one of an entry asking for it is
 * acknowledged first (its virtual writer joins acknowledged, when given,
 * for one durable write per writer; else it is written at once). */
void returnSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry,
                  PRESPsReaderQueueSample *sample, REDAInlineList *acknowledged)
{
    // The acknowledgment comes before anything is freed, since it needs the sample and its entry.
    // With a caller's list the local one stays empty and the writing is left to the caller.
    if (entry->autoAcknowledge && sample->sampleState == PRES_SAMPLE_STATE_NOT_READ) {
        REDAInlineList own;
        REDAInlineList_init(&own);
        PRESPsReaderQueue_autoAcknowledgeSample(q, entry, sample,
                                                acknowledged != nullptr ? acknowledged : &own);
        PRESPsReaderQueue_persistAcknowledgedVirtualWriters(q, &own, "PRESPsReaderQueue_returnQueueSample");
    }
    // A sample that takeOutSample has already unlinked is not counted out of the entry a second
    // time.
    if (sample->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(&entry->samples, &sample->node);
        --entry->sampleCount;
    }
    /* Memberships of a sample that leaves unread by a counted path (the
     * callers settle the slot counts). */
    if (REDAInlineList_getFirst(&sample->memberships) != nullptr) {
        PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(q, sample);
    }
    // Data goes back to the type plugin only if the sample owns it. Pointer and flag are then
    // cleared, which matters for an embedded sample, whose memory stays with the entry.
    if (sample->ownsData && sample->data != nullptr && q->typePlugin->returnSampleFnc != nullptr) {
        q->typePlugin->returnSampleFnc(q->endpointData, sample->data, sample->dataHandle);
    }
    sample->data = nullptr;
    sample->ownsData = 0;
    // An embedded sample is part of its entry and goes with it; handing it to the sample pool
    // would put memory there that the pool never gave out. Both kinds count in samplesInUse.
    if (!sample->embedded) REDAFastBufferPool_returnBuffer(q->samplePool, sample);
    --q->samplesInUse;
    q->statistics->counter[0] = static_cast<uint64_t>(q->samplesInUse);
}

/* Fills node (of entry e, or the notice when e is NULL) and appends it to
 * q's group sample list. */
void setGroupNode(PRESPsReaderQueue *q, PRESPsReaderQueueGroupSampleNode *node,
                  PRESPsReaderQueueEntry *e, const int32_t *sampleState)
{
    node->queue = q;
    node->entry = e;
    /* Nodes of one reader share the reader's record (the queue without one). */
    node->reader = q->readerRecord != nullptr ? q->readerRecord : static_cast<const void *>(q);
    node->sampleState = sampleState;
    node->viewState = &q->viewState;
    node->instanceState = &q->instanceState;
    PRESPsReaderQueueGroupSampleList_addSample(q->groupSampleList, node);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Readable entries and pruning */

void PRESPsReaderQueue_unlinkReadableEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry)
{
    if (q->firstUnread == entry) {
        // The successor is read while the entry is still linked, since unlinking loses its place
        // in the list.
        PRESPsReaderQueueEntry *next = PRESPsReaderQueue_getNextEntry(entry);
        q->firstUnread = next;
    }
    int hasRead = 0, hasNotRead = 0;
    // An entry with both read and unread samples is counted in both totals, so each is lowered on
    // its own. This must happen while the samples are still in the entry.
    PRESPsReaderQueueEntry_getStates(entry, &hasRead, &hasNotRead);
    if (hasRead) --q->readEntryCount;
    if (hasNotRead) --q->notReadEntryCount;
    q->polledCount -= entry->sampleCount;
    REDAInlineList_removeNodeEA(&q->entryList, &entry->node);
    PRESPsReaderQueue_removeEntryFromGroupSampleList(q, entry);
}

// Takes one sample out of a readable entry. Returns 1 when it was freed, or 0 when it is lent, in
// which case it lives on unlinked and stays counted in samplesHeld. After a 1 the sample must not
// be touched. The entry's read and unread totals are the caller's task.
int PRESPsReaderQueue_takeOutSample(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e,
                                    PRESPsReaderQueueSample *s,
                                    PRESReaderQueueQueryConditionState *changes)
{
    PRESPsReaderQueue_removeSampleFromIndexManager(q, s);
    // Counted out while the sample still has its state, which decides what it was counted under.
    PRESPsReaderQueue_countSampleInQuerySlots(q, s, -1, changes);
    /* Without query-filter memberships (most readers) the removal has
     * nothing to do. */
    if (s->queryFilterMembership != 0 || REDAInlineList_getFirst(&s->memberships) != nullptr) {
        PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(q, s);
    }
    s->taken = 1;
    --q->polledCount;
    if (s->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(&e->samples, &s->node);
        --e->sampleCount;
    }
    if (s->loanCount > 0) return 0;
    PRESPsReaderQueue_returnQueueSample(q, e, s);
    --q->samplesHeld;
    return 1;
}

void PRESPsReaderQueue_removeReadableEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e,
                                           PRESReaderQueueQueryConditionState *changes)
{
    // Subtracts the entry's whole sample count from polledCount, which the loop below has to
    // balance. With 10 readable samples and 3 in the entry, the count drops to 7, and each round
    // adds 1 and has takeOutSample remove it again.
    PRESPsReaderQueue_unlinkReadableEntry(q, e);
    e->removed = 1;
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&e->samples)) != nullptr) {
        PRESPsReaderQueueSample *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
        /* The polled count already gave up the entry's samples. */
        ++q->polledCount;
        PRESPsReaderQueue_takeOutSample(q, e, s, changes);
    }
    // An entry with loans stays alive, marked as removed and off the list, because lent samples
    // still refer to it.
    if (e->loanCount == 0) PRESPsReaderQueue_returnQueueEntry(q, e);
}

// Gives up the first sample of the first entry. Returns 0 when there is none, 1 when its memory
// was freed, and 2 when it is lent and only left the readable entries.
int PRESPsReaderQueue_giveUpOldestSample(PRESPsReaderQueue *q,
                                         PRESReaderQueueQueryConditionState *changes)
{
    PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q);
    if (e == nullptr) return 0;
    PRESPsReaderQueueSample *s =
        reinterpret_cast<PRESPsReaderQueueSample *>(REDAInlineList_getFirst(&e->samples));
    if (s == nullptr) return 0;
    int readBefore = 0, notReadBefore = 0;
    PRESPsReaderQueueEntry_getStates(e, &readBefore, &notReadBefore);
    s->replaced = 1;
    const int freed = PRESPsReaderQueue_takeOutSample(q, e, s, changes);
    int readAfter = 0, notReadAfter = 0;
    PRESPsReaderQueueEntry_getStates(e, &readAfter, &notReadAfter);
    // The totals count entries, not samples, so they change only when the last sample of a kind
    // leaves. If an entry holds one unread and one read sample and the unread one goes, only
    // notReadEntryCount drops.
    if (readBefore && !readAfter) --q->readEntryCount;
    if (notReadBefore && !notReadAfter) --q->notReadEntryCount;
    if (e->sampleCount == 0) {
        /* Emptied: its counts are settled above. */
        if (q->firstUnread == e) q->firstUnread = PRESPsReaderQueue_getNextEntry(e);
        // Unlinked directly and not through unlinkReadableEntry, which would look at states and
        // counts that are already settled here.
        REDAInlineList_removeNodeEA(&q->entryList, &e->node);
        PRESPsReaderQueue_removeEntryFromGroupSampleList(q, e);
        e->removed = 1;
        if (e->loanCount == 0) PRESPsReaderQueue_returnQueueEntry(q, e);
    } else if (notReadBefore && !notReadAfter) {
        // The entry lives on with only read samples, so it must leave the not-read list of the
        // group order.
        PRESPsReaderQueue_markReadInGroupSampleList(q, e);
    }
    return freed ? 1 : 2;
}

// Gives up oldest samples until count of them are freed or none is left. Returns 1 only if the
// full count was reached; either output may be null.
int PRESPsReaderQueue_dropQueueEntries(PRESPsReaderQueue *q, int32_t *droppedOut, int32_t count,
                                       PRESReadConditionStateMask *readConditionStateOut,
                                       PRESReaderQueueQueryConditionState *queryConditionChanges)
{
    int32_t dropped = 0;
    int given;
    // Each round unlinks a sample even when it is lent, so the loop comes to an end. With count 2
    // and the oldest sample lent, three samples leave and dropped is 2.
    while (dropped < count &&
           (given = PRESPsReaderQueue_giveUpOldestSample(q, queryConditionChanges)) != 0) {
        if (given == 1) ++dropped; /* a lent sample is freed with its loan */
    }
    if (droppedOut != nullptr) *droppedOut = dropped;
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESPsReaderQueue_computeReadConditionState(q);
    }
    return dropped == count;
}

int PRESPsReaderQueue_raiseNoWritersNotice(PRESPsReaderQueue *q, const MIGRtpsGuid *writerGuid,
                                           const MIGRtpsGuid *writerVirtualGuid,
                                           const JIXNtpTime *receptionTimestamp,
                                           const JIXNtpTime *receptionTime,
                                           PRESReaderQueueQueryConditionState *changes)
{
    // Only a living instance can lose its writers, so a second call before it is alive again
    // returns 0 and counts nothing twice.
    if (q->instanceState != PRES_INSTANCE_STATE_ALIVE) return 0;
    q->instanceState = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    q->instanceStateTime = *receptionTime;
    q->noticePending = 1;
    q->noticeSampleState = PRES_SAMPLE_STATE_NOT_READ;
    q->noticeWriterGuid = *writerGuid;
    q->noticeWriterVirtualGuid = *writerVirtualGuid;
    q->noticeReceptionTimestamp = *receptionTimestamp;
    q->noticeReceptionTime = *receptionTime;
    // The notice takes a reception number of its own and so has a place in the order among the
    // received samples.
    q->noticeReceptionSn = q->nextReceptionSn++;
    q->noticeExpiration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    // The notice counts as one unread entry although it is not in the entry list. withdrawNotice
    // takes it back from whichever total matches its state by then.
    ++q->notReadEntryCount;
    if (q->groupSampleList != nullptr && q->noticeGroupNode.mainNode.inlineList == nullptr) {
        setGroupNode(q, &q->noticeGroupNode, nullptr, &q->noticeSampleState);
    }
    // Counted only after the instance state has changed, so the slots see the notice with the
    // state it announces.
    PRESPsReaderQueue_countNoticeInQuerySlots(q, PRES_SAMPLE_STATE_NOT_READ, 1, changes);
    PRESPsReaderQueue_flagQuerySlotsOfStateChange(q, changes);
    PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
    q->lastAcceptedTimeSet = 0;
    return 1;
}

void PRESPsReaderQueue_withdrawNotice(PRESPsReaderQueue *q,
                                      PRESReaderQueueQueryConditionState *changes)
{
    if (!q->noticePending) return;
    if (q->noticeSampleState == PRES_SAMPLE_STATE_READ) --q->readEntryCount;
    else --q->notReadEntryCount;
    // Uses the state the notice has now, as it may have been read since it was raised; counting
    // out the wrong state would leave a query slot off by one.
    PRESPsReaderQueue_countNoticeInQuerySlots(q, q->noticeSampleState, -1, changes);
    if (q->groupSampleList != nullptr && q->noticeGroupNode.mainNode.inlineList != nullptr) {
        PRESPsReaderQueueGroupSampleList_removeSample(q->groupSampleList, &q->noticeGroupNode);
    }
    q->noticePending = 0;
}

// Removes expired entries and, with update, first works out new expiration times, for one writer
// or for all when writerGuid is null. The reason says which time changed. A maxCount of 0 sets no
// limit.
int PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *q, const JIXNtpTime *now, int32_t maxCount,
                                     int update, const MIGRtpsGuid *writerGuid, int32_t reason,
                                     const JIXNtpTime *duration, int force,
                                     PRESReadConditionStateMask *readConditionStateOut,
                                     PRESReaderQueueQueryConditionState *changes)
{
    int32_t pruned = 0;
    // Without force and with the flag clear the entries are not visited, but the notice below is
    // still looked at.
    if (force || q->purgeNeeded) {
        PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q);
        while (e != nullptr) {
            // Fetched before the entry can be removed, as removal may return its memory to the
            // pool.
            PRESPsReaderQueueEntry *next = PRESPsReaderQueue_getNextEntry(e);
            int remove = JIXNtpTime_compare(e->expirationTime, *now) <= 0;
            if (!remove && update &&
                (writerGuid == nullptr || MIGRtpsGuid_compare(&e->writerGuid, writerGuid) == 0)) {
                if (reason == PRES_PRUNE_REASON_LIFESPAN || reason == PRES_PRUNE_REASON_ALIVE) {
                    if (reason == PRES_PRUNE_REASON_LIFESPAN && duration != nullptr) e->lifespan = *duration;
                    // LIFESPAN and ALIVE both go back to reception time plus lifespan; ALIVE
                    // thereby lifts a bound that an earlier instance state had set.
                    e->expirationTime = PRESPsReaderQueueTime_add(e->receptionTime, e->lifespan);
                } else if (reason == q->instanceState && duration != nullptr) {
                    const JIXNtpTime a = PRESPsReaderQueueTime_add(e->receptionTime, e->lifespan);
                    const JIXNtpTime b = PRESPsReaderQueueTime_add(q->instanceStateTime, *duration);
                    // The earlier of two ends counts. Received at 100 with an infinite lifespan, a
                    // state change at 110 and a duration of 5 give 115, so a prune at 120 removes
                    // the entry. The state's time is used, not now, so repeating the call does not
                    // postpone the end.
                    e->expirationTime = JIXNtpTime_compare(a, b) <= 0 ? a : b;
                }
                remove = JIXNtpTime_compare(e->expirationTime, *now) <= 0;
            }
            if (remove) {
                /* Lent samples live on until their loans return; only the
                 * samples freed count as pruned. */
                const int32_t inUse = q->samplesInUse;
                PRESPsReaderQueue_removeReadableEntry(q, e, changes);
                // Measured by the drop in samplesInUse: an entry of 3 samples with 1 lent adds 2.
                pruned += inUse - q->samplesInUse;
                // Tested after a whole entry, so the result can pass the limit: 3 pruned and an
                // entry of 4 make 7 with a maxCount of 5.
                if (maxCount > 0 && pruned >= maxCount) break;
            }
            e = next;
        }
    }
    if (q->noticePending) {
        if (JIXNtpTime_compare(q->noticeExpiration, *now) <= 0) {
            PRESPsReaderQueue_withdrawNotice(q, changes);
        } else if (update) {
            if (reason == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS && duration != nullptr) {
                // Takes effect on a later call, because the expiry test above has already been
                // made. Even a duration of 0 leaves the notice in place until the next prune.
                q->noticeExpiration = PRESPsReaderQueueTime_add(*now, *duration);
            } else if (reason == PRES_PRUNE_REASON_ALIVE) {
                q->noticeExpiration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            } else if (reason == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_pruneAndUpdate",
                                      &JIX_LOG_PRECONDITION_FAILURE);
            }
        }
    }
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESPsReaderQueue_computeReadConditionState(q);
    }
    // Returns 1 when the requested number was reached. With a maxCount of 0 a single freed sample
    // is enough, and with nothing freed the result is 0.
    return pruned > 0 && pruned >= maxCount;
}

/* The virtual writer list: creation and deletion, virtual readers and their
 * references, virtual writers, the timeout lists and the remote writers.
 * The operations on one virtual writer (physical writers, virtual samples,
 * committability) are in ReaderQueueVirtualWriter.cpp.
 *
 * Design notes.
 * 1. Every record comes from a pool of the list; lookups use a key record
 *    on the stack that carries only the compared field.
 * 2. A virtual writer is in at most one of endpointAvailabilityList and
 *    initialDataAvailabilityList (through its first node); a virtual sample
 *    is in dataAvailabilityList at most once. Every membership list appends
 *    at the tail, so the oldest waiting element is first: the service times
 *    only the first one and, when it fires, takes it and times the next.
 * 3. A virtual writer's group view holds the list's role-name pointers and
 *    its own remaining quorum counts; it owns no strings.
 * 4. An operation that fails undoes only what it built; an existing virtual
 *    writer is never removed by a failure. A virtual reader whose creation
 *    fails in its restore has built the virtual writers its first rows
 *    made: they are marked while it restores and deleted with it. */
#include "presentation/ReaderQueueVirtualWriterListImpl.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

namespace {

// The helpers that the assertion calls log under ASSERT_CONTEXT too, so a message under that
// context may come from an interval list or from the start of the endpoint wait.
constexpr const char *NEW_CONTEXT = "PRESReaderQueueVirtualWriterList_new";
constexpr const char *ASSERT_CONTEXT = "PRESReaderQueueVirtualWriterList_assertVirtualWriter";
constexpr const char *REMOTE_CONTEXT = "PRESReaderQueueVirtualWriterList_assertRemoteWriter";

/* Bits of descriptionsReady. */
constexpr int32_t DESCRIPTION_VIRTUAL_WRITER = 1;
// A bit is set once its description has been made, and delete tests it before freeing that
// description. A list whose creation stopped half way thus gives back only the descriptions it
// really has.
constexpr int32_t DESCRIPTION_PHYSICAL_WRITER = 2;
constexpr int32_t DESCRIPTION_VIRTUAL_SAMPLE = 4;
constexpr int32_t DESCRIPTION_INTERVAL = 8;
constexpr int32_t DESCRIPTION_REMOTE_WRITER = 16;

// Returns NULL when the pool cannot be made and logs nothing: the caller names the pool in its own
// message.
REDAFastBufferPool *newPool(int size, int alignment, const PRESAllocationTriple &growth)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // An initial count below 1 becomes 1, so {0, 10, 5} makes a pool starting with one buffer. The
    // maximum and the increment pass unchanged, -1 included.
    p.growth.initial = growth.initial < 1 ? 1 : growth.initial;
    p.growth.maximal = growth.maximal;
    p.growth.increment = growth.increment;
    p.zeroBufferContent = 1;
    return REDAFastBufferPool_new(size, alignment, &p);
}

// The skiplist level is derived from the maximum number of elements, and the description starts
// with the initial count. That count is passed as it stands, without the lower bound of 1 that
// newPool applies. Returns 0 on failure, which the caller logs.
int newDescription(REDASkiplistDescription *d, const PRESAllocationTriple &growth)
{
    return REDASkiplist_newDefaultAllocator(
        d, static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(growth.maximal)),
        growth.initial);
}

void logCreate(const char *context, const char *what)
{
    PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, context,
                                         &JIX_LOG_CREATION_FAILURE_s, what);
}

/* The physical writers' pool maximum: a per virtual writer maximum times the
 * virtual writers' when both are bounded. */
int32_t physicalWriterMaximum(int32_t physical, int32_t virtualWriters)
{
    // Zero or negative means no bound. A physical maximum of -1 gives -1 whatever the other is,
    // and 4 per virtual writer with virtual writers at -1 gives -1 as well. When both are bounded,
    // 4 and 10 give 40.
    if (physical <= 0) return physical;
    if (virtualWriters <= 0) return virtualWriters;
    // The product is taken in 64 bits because two valid int32_t maxima can exceed the range:
    // 100000 * 100000 is 10000000000, which is cut to INT32_MAX instead of wrapping to a wrong or
    // negative pool maximum.
    const int64_t product = static_cast<int64_t>(physical) * virtualWriters;
    return product > INT32_MAX ? INT32_MAX : static_cast<int32_t>(product);
}

/* Octets the role names of groups take, terminators included. */
uint32_t roleNameOctets(const PRESSequenceEndpointGroup &groups)
{
    // Names "ab" and "c" count 3 and 2 octets, 5 together. A group without a name still counts 1,
    // for the terminator of an empty string.
    uint32_t n = 0;
    for (uint32_t i = 0; i < groups.length; ++i) {
        const char *name = groups.entries[i].roleName;
        n += static_cast<uint32_t>((name != nullptr ? std::strlen(name) : 0) + 1);
    }
    // The larger of the counted octets and what the source says it uses is taken, so the string
    // space allocated from this result covers both.
    return n > groups.stringUsed ? n : groups.stringUsed;
}

// NULL passes through, so the result of a lookup or of a finished walk can be handed in without a
// test.
PRESReaderQueueVirtualWriter *writerOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<PRESReaderQueueVirtualWriter *>(node->userData);
}

/* Makes reader reference virtualWriter (an existing reference is kept).
 * Returns: 1, or 0 (logged) with *failReason set and nothing changed. */
int addReference(PRESReaderQueueVirtualReader *reader, PRESReaderQueueVirtualWriter *virtualWriter,
                 int32_t *failReason)
{
    // Starts as the general error, so that a failure which sets no reason of its own still reports
    // one.
    int reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriterRef *ref = PRESReaderQueueVirtualReader_addVirtualWriterRef(
        reader, &virtualWriter->durable, nullptr, &reason);
    if (ref == nullptr) {
        PRESReaderQueueVirtualWriterList_setFailReason(failReason, reason);
        return 0;
    }
    /* the readers of a group share the list: each row is its reader's */
    ref->ownProcessed = virtualWriter->accessScope >= 2 ? 1 : 0;
    return 1;
}

// Does nothing for a NULL reader or for one whose references were not set up yet. The undo paths
// of the assertion rely on that and call it without a test, also when no reader was given.
void removeReference(PRESReaderQueueVirtualReader *reader, const MIGRtpsGuid &guid)
{
    if (reader == nullptr || !reader->refsInitialized) return;
    PRESReaderQueueVirtualReader_removeVirtualWriterRef(reader, &guid);
}

/* The durable state's way to find or create a virtual writer while it
 * restores: the list's own assertion, handing back the embedded fields. */
PRESReaderQueueDurableWriterState *assertForRestore(void *param,
                                                    PRESReaderQueueVirtualReader *virtualReader,
                                                    int *failReason, const MIGRtpsGuid *virtualGuid,
                                                    int persist)
{
    // param is the list that was registered together with this function when the durable state
    // host was initialized in new.
    auto *list = static_cast<PRESReaderQueueVirtualWriterList *>(param);
    // Has to be looked up before the assertion: afterwards a virtual writer just made looks the
    // same as one that was already there, and marking the latter would let a failed restore delete
    // it.
    const int isNew = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, virtualGuid) == nullptr;
    // The list works with an int32_t reason while the durable state passes an int pointer, so the
    // value goes through a local and is copied only on failure.
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        list, virtualReader, &reason, virtualGuid, persist);
    if (w == nullptr) {
        if (failReason != nullptr) *failReason = reason;
        return nullptr;
    }
    if (isNew) w->madeByRestore = 1; /* design note 4 */
    return &w->durable;
}

/* The four acknowledgment interval lists of a new virtual writer.
 * Returns: 1, or 0 (logged) with those made left for finalize. */
int initializeIntervalLists(PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *w)
{
    // Reached only when the list has an interval pool, that is with a kind other than PROTOCOL. A
    // value that is none of the three application kinds is refused here, at the first virtual
    // writer, and not when the list is created.
    const int32_t kind = list->property.acknowledgmentKind;
    if (kind != PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO &&
        kind != PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED &&
        kind != PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_INIT_FAILURE_s, "incorrect acknowledgment kind");
        return 0;
    }
    // One row per list to make: its place in the virtual writer, the pool for data attached to its
    // intervals (NULL for none), whether it is ordered, and the name used in the log.
    struct Step {
        REDASequenceNumberIntervalList *target;
        REDAFastBufferPool *userData;
        int ordered;
        const char *what;
    };
    // Only the acknowledged and the pending intervals can carry response data, so only they get
    // that pool, which is itself NULL when the maximum response length is not positive. Only the
    // acknowledged list is ever ordered, and only with the ORDERED kind.
    const Step steps[] = {
        {&w->appAckIntervals, list->responseDataPool,
         kind == PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, "app ack sn interval list"},
        {&w->readIntervals, nullptr, 0, "read sample sn interval list"},
        {&w->pendingAppAckIntervals, list->responseDataPool, 0, "pending app ack sn interval list"},
        {&w->persistedAckIntervals, nullptr, 0, "persist app ack sn interval list"},
        {&w->skippedAckIntervals, nullptr, 0, "skipped ack sn interval list"},
    };
    for (const Step &step : steps) {
        // The first failure ends the loop. The lists before it stay initialized and the later ones
        // are still zeroed, a mix the caller clears by freeing the whole virtual writer.
        if (!REDASequenceNumberIntervalList_initialize(step.target, &list->intervalDescription,
                                                       list->intervalPool, step.userData,
                                                       step.ordered)) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                                 &JIX_LOG_INIT_FAILURE_s, step.what);
            return 0;
        }
    }
    // The flag and the pointers of the durable state are set only after the whole loop succeeded,
    // so the durable state does not get to see a half built set of lists.
    w->intervalListsReady = 1;
    w->durable.appAckIntervals = &w->appAckIntervals;
    w->durable.persistedAckIntervals = &w->persistedAckIntervals;
    return 1;
}

/* Gives back a virtual writer record whose lists were made (virtualSamples
 * and physicalWriters may be unmade: finalize ignores them). */
void freeVirtualWriter(PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *w)
{
    // Finalize comes first because it reads the lists and nodes inside the record. The record must
    // not be reachable through the list's skiplist afterwards: callers take the node out, had not
    // put it in yet, or drop the whole skiplist next.
    PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(list, w);
    REDAFastBufferPool_returnBuffer(list->virtualWriterPool, w);
}

// A virtual writer has one node for both timeout lists, and the node knows which list holds it.
// Asking for removal from the other list, or from none, changes nothing, so callers need not know
// where the writer waits.
void removeFromWriterList(REDAInlineList *list, PRESReaderQueueVirtualWriter *w)
{
    if (w->endpointAvailabilityNode.inlineList == list) {
        REDAInlineList_removeNodeEA(list, &w->endpointAvailabilityNode);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Shared helpers */

void PRESReaderQueueVirtualWriterList_setFailReason(int32_t *failReason, int32_t reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// Only an exact zero counts, seconds and fraction both: a wait of 0 seconds with any fraction is
// still a wait.
int PRESReaderQueueDuration_isZero(const JIXNtpTime *d)
{
    return d->sec == 0 && d->frac == 0;
}

// The seconds alone decide and the fraction is ignored.
int PRESReaderQueueDuration_isInfinite(const JIXNtpTime *d)
{
    return d->sec == JIX_NTP_TIME_SEC_INFINITE;
}

// Returns 1 when no group is still short of its quorum. Remaining counts {0, 2} give 0 and {0, 0}
// give 1. Without groups the loop does not run and the result is 1 too.
int PRESReaderQueueVirtualWriter_recountQuorums(const PRESReaderQueueVirtualWriter *w)
{
    for (uint32_t i = 0; i < w->requiredEndpointGroups.length; ++i) {
        if (w->requiredEndpointGroups.entries[i].quorumCount > 0) return 0;
    }
    return 1;
}

// Gives back the sample's record and its array, but leaves the skiplist node of the virtual writer
// that points to it. The caller has to remove that node or finalize the skiplist, and must not
// read the node's user data again.
void PRESReaderQueueVirtualWriterList_freeVirtualSample(PRESReaderQueueVirtualWriterList *list,
                                                        PRESReaderQueueVirtualSample *s)
{
    // The sample leaves the timeout list before its buffer goes back, since the list is linked
    // through a node inside the sample and would otherwise lead into a returned buffer.
    if (s->dataAvailabilityNode.inlineList == &list->dataAvailabilityList) {
        REDAInlineList_removeNodeEA(&list->dataAvailabilityList, &s->dataAvailabilityNode);
    }
    // Only the array of pointers is returned; the physical samples it points to are not touched
    // here.
    if (s->physicalSamples != nullptr) {
        REDAFastBufferPool_returnBuffer(list->physicalSampleArrayPool, s->physicalSamples);
    }
    REDAFastBufferPool_returnBuffer(list->virtualSamplePool, s);
}

// Puts the writer at the end of the endpoint timeout list and tells the listener, which starts the
// timing. The callback is used without a test, so the caller must have checked that a listener is
// set, as the assertion does through hasListener. The writer's node must not be in either timeout
// list yet.
void PRESReaderQueueVirtualWriterList_waitForEndpointGroups(PRESReaderQueueVirtualWriterList *list,
                                                            PRESReaderQueueVirtualWriter *w)
{
    REDAInlineList_addNodeToBackEA(&list->endpointAvailabilityList, &w->endpointAvailabilityNode);
    if (!list->listener.onLostRequiredMatchedEndpointGroups(&list->listener, list->listenerContext,
                                                            w)) {
        // When the listener could not take the writer, no timeout can be counted on to end the
        // wait. Both waits are therefore marked as over, so the writer does not stay held back for
        // its groups, and the failure is only logged.
        w->requiredGroupsReady = 1;
        w->initialDataWaitOver = 1;
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_ADD_FAILURE_s,
                                             "virtual writer endpoint availability timeout event");
    }
}

/* ------------------------------------------------------------------------
 * Orders */

int PRESReaderQueueVirtualWriter_compare(const void *left, const void *right)
{
    // Reads nothing but the virtual guid, which is what lets a lookup pass a zeroed record
    // carrying only that field. The guid of a record in the skiplist must not change, or its
    // position would no longer match the order.
    return MIGRtpsGuid_compare(
        &static_cast<const PRESReaderQueueVirtualWriter *>(left)->durable.virtualGuid,
        &static_cast<const PRESReaderQueueVirtualWriter *>(right)->durable.virtualGuid);
}

// Orders the physical writers within one virtual writer. The same physical guid can thus have a
// record under several virtual writers, each in its own skiplist.
int PRESReaderQueuePhysicalWriter_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(&static_cast<const PRESReaderQueuePhysicalWriter *>(left)->guid,
                               &static_cast<const PRESReaderQueuePhysicalWriter *>(right)->guid);
}

// The entries of the remote writer list are bare guids, not records with a guid inside, so a
// caller's guid can serve directly as the lookup key.
int PRESReaderQueueRemoteWriter_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(static_cast<const MIGRtpsGuid *>(left),
                               static_cast<const MIGRtpsGuid *>(right));
}

// Samples are ordered by virtual sequence number, so a walk from the first node visits them in
// rising order.
int PRESReaderQueueVirtualSample_compare(const void *left, const void *right)
{
    return REDASequenceNumber_compare(
        &static_cast<const PRESReaderQueueVirtualSample *>(left)->virtualSn,
        &static_cast<const PRESReaderQueueVirtualSample *>(right)->virtualSn);
}

/* ------------------------------------------------------------------------
 * New and delete */

void PRESReaderQueueVirtualWriterListProperty_setDefault(
    PRESReaderQueueVirtualWriterListProperty *p)
{
    // Whatever is not assigned below keeps the value zero: no required endpoint groups, zero
    // waiting times, no coherent access and no room for acknowledgment responses. With zero
    // endpoint waiting time, a new virtual writer does not wait for groups.
    std::memset(p, 0, sizeof *p);
    // The triple is initial, maximal and increment. A maximum of -1 also makes the physical writer
    // pool unbounded, because physicalWriterMaximum passes it on.
    p->physicalWriterAllocation = {32, -1, -1};
    p->virtualWriterAllocation = {32, -1, -1};
    p->virtualSampleAllocation = {32, -1, -1};
    p->sequenceNumberIntervalAllocation = {32, -1, -1};
    p->maxPhysicalSamplesPerVirtualSample = 5;
    // With the PROTOCOL kind the list makes no interval description or pool, and its virtual
    // writers get no interval lists.
    p->acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_PROTOCOL;
    // Scope 1 stays below the limit from which new builds the remote writer list, so with the
    // defaults assertRemoteWriter fails and existsRemoteWriter returns 0.
    p->accessScope = 1;
    p->orderedAccess = 1;
    p->virtualReaderAllocation = {32, -1, -1};
    p->remoteWriterAllocation = {32, -1, -1};
    p->readerReliabilityKind = 2;
    p->keptWords[4] = 1;
    p->keptWords[5] = 1;
}

// Builds the list step by step: fields, skiplist descriptions, pools, endpoint groups, durable
// state host and, for the wider access scopes, the remote writers. From the allocation on, each
// failing step calls delete, which looks at the flags and pointers set so far. A new step must
// therefore set its flag or pointer only once it has succeeded, and delete must know about it.
// Returns NULL on failure, after a log message.
PRESReaderQueueVirtualWriterList *PRESReaderQueueVirtualWriterList_new(
    const PRESReaderQueueVirtualWriterListProperty *property,
    const PRESReaderQueueListener *listener, void *const listenerContext[5])
{
    PRESReaderQueueVirtualWriterList *list = nullptr;
    if (JIXOsapiHeap_allocateStructure(&list, PRESReaderQueueVirtualWriterList) == nullptr) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                             &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                             static_cast<int>(sizeof *list));
        return nullptr;
    }
    // The zeroed record is what delete reads as nothing made yet, so it must come before the first
    // step that can fail.
    std::memset(static_cast<void *>(list), 0, sizeof *list);
    REDAInlineList_init(&list->endpointAvailabilityList);
    REDAInlineList_init(&list->dataAvailabilityList);
    REDAInlineList_init(&list->initialDataAvailabilityList);
    REDAInlineList_init(&list->pendingAppAckList);
    PRESPsReaderQueueGroupSampleList_initialize(&list->groupSampleList);
    // The listener is copied by value, so the caller's structure need not outlive the call. The
    // context pointers are copied as pointers and stay NULL when none are given.
    if (listener != nullptr) {
        list->listener = *listener;
        if (listenerContext != nullptr) {
            for (int i = 0; i < 5; ++i) list->listenerContext[i] = listenerContext[i];
        }
        list->hasListener = 1;
    }
    if (property != nullptr) {
        // A plain structure copy, so pointers inside the property still lead to the caller's
        // memory. The endpoint groups are replaced below for that reason.
        list->property = *property;
    } else {
        PRESReaderQueueVirtualWriterListProperty_setDefault(&list->property);
    }
    PRESReaderQueueVirtualWriterListProperty &p = list->property;
    /* The groups stay the caller's until copied below. */
    const PRESSequenceEndpointGroup sourceGroups = p.availability.requiredMatchedEndpointGroups;
    // Cleared so that a list without groups, or one deleted before its copy is made, holds no
    // pointer to the caller's array.
    p.availability.requiredMatchedEndpointGroups = PRESSequenceEndpointGroup{};

    /* The copies' array is one pool buffer, whose size counts in int. */
    if (p.maxPhysicalSamplesPerVirtualSample < 1 ||
        p.maxPhysicalSamplesPerVirtualSample > INT32_MAX / static_cast<int32_t>(sizeof(void *))) {
        // With pointers of 8 octets the largest count accepted is 268435455, which needs
        // 2147483640 octets; one more would need 2147483648 and no longer fit.
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                             &JIX_LOG_INIT_FAILURE_s, "physical sample array");
        PRESReaderQueueVirtualWriterList_delete(list);
        return nullptr;
    }
    // Pairs each description with the growth it is made from and the bit that tells delete it
    // exists.
    struct DescriptionStep {
        REDASkiplistDescription *description;
        const PRESAllocationTriple *growth;
        int32_t bit;
        const char *what;
    };
    const DescriptionStep descriptions[] = {
        {&list->virtualWriterDescription, &p.virtualWriterAllocation, DESCRIPTION_VIRTUAL_WRITER,
         "virtual writer list"},
        {&list->physicalWriterDescription, &p.physicalWriterAllocation,
         DESCRIPTION_PHYSICAL_WRITER, "physical writer list"},
        {&list->virtualSampleDescription, &p.virtualSampleAllocation, DESCRIPTION_VIRTUAL_SAMPLE,
         "virtual writer list"},
    };
    for (const DescriptionStep &d : descriptions) {
        if (!newDescription(d.description, *d.growth)) {
            logCreate(NEW_CONTEXT, d.what);
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // Set per description and not after the loop, so that a failure at the second one still
        // frees the first.
        list->descriptionsReady |= d.bit;
    }
    // This one value decides on the interval description here and on the interval and response
    // pools below. Later code does not repeat the test but looks at whether intervalPool exists.
    const int withAck = p.acknowledgmentKind != PRES_ACKNOWLEDGMENT_KIND_PROTOCOL;
    if (withAck) {
        if (!newDescription(&list->intervalDescription, p.sequenceNumberIntervalAllocation)) {
            logCreate(NEW_CONTEXT, "sequence number interval list desc");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        list->descriptionsReady |= DESCRIPTION_INTERVAL;
    }
    // The skiplist takes its nodes through the description, so it can only be made after it and
    // has to be finalized before it.
    if (!REDASkiplist_init(&list->virtualWriters, &list->virtualWriterDescription,
                           PRESReaderQueueVirtualWriter_compare, nullptr, 0, 0)) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                             &JIX_LOG_INIT_FAILURE_s, "virtual writer list");
        PRESReaderQueueVirtualWriterList_delete(list);
        return nullptr;
    }
    list->virtualWritersReady = 1;

    // Alignment of at least 8 octets, also where a pointer needs only 4.
    constexpr int ALIGN = static_cast<int>(alignof(void *) < 8 ? 8 : alignof(void *));
    PRESAllocationTriple physical = p.physicalWriterAllocation;
    // The maximum in the property counts per virtual writer, and it sized the description above.
    // The pool is shared by the virtual writers, so it needs the product. Only the local copy is
    // changed and the property keeps its own value.
    physical.maximal = physicalWriterMaximum(physical.maximal, p.virtualWriterAllocation.maximal);
    list->virtualWriterPool = newPool(sizeof(PRESReaderQueueVirtualWriter), ALIGN,
                                      p.virtualWriterAllocation);
    // The pools form a chain in which each is attempted only when the one before it exists. One
    // failure leaves the following pointers NULL, so testing the last pool below is enough to
    // notice a failure anywhere.
    if (list->virtualWriterPool != nullptr) {
        list->virtualSamplePool = newPool(sizeof(PRESReaderQueueVirtualSample), ALIGN,
                                          p.virtualSampleAllocation);
    }
    if (list->virtualSamplePool != nullptr) {
        list->physicalWriterPool = newPool(sizeof(PRESReaderQueuePhysicalWriter), ALIGN, physical);
    }
    // Starts as 1 so that a list without acknowledgment intervals passes the test below with both
    // of its acknowledgment pools NULL.
    int ackPoolsMade = 1;
    if (list->physicalWriterPool != nullptr && withAck) {
        list->intervalPool = newPool(sizeof(REDASequenceNumberInterval), ALIGN,
                                     p.sequenceNumberIntervalAllocation);
        // Response data is optional: with a length of 0 no pool is made, and the missing pool must
        // not count as a failure. The alignment is 1 because the buffers hold plain octets.
        if (list->intervalPool != nullptr && p.maxAppAckResponseLength > 0) {
            list->responseDataPool =
                newPool(p.maxAppAckResponseLength, 1, p.sequenceNumberIntervalAllocation);
        }
        ackPoolsMade = list->intervalPool != nullptr &&
                       (p.maxAppAckResponseLength <= 0 || list->responseDataPool != nullptr);
    }
    if (list->physicalWriterPool != nullptr && ackPoolsMade) {
        // One buffer is the whole pointer array of one virtual sample, so this pool grows like the
        // sample pool. With the default of 5 copies and pointers of 8 octets a buffer takes 40
        // octets.
        list->physicalSampleArrayPool = newPool(
            static_cast<int>(sizeof(void *)) * p.maxPhysicalSamplesPerVirtualSample, ALIGN,
            p.virtualSampleAllocation);
    }
    if (list->physicalSampleArrayPool == nullptr) {
        // The tests follow the order in which the pools were made, so the first match names the
        // pool that failed and not one that was skipped because of it.
        logCreate(NEW_CONTEXT, list->virtualWriterPool == nullptr   ? "virtualWriter pool"
                               : list->virtualSamplePool == nullptr ? "virtualWriterSample pool"
                               : list->physicalWriterPool == nullptr ? "physicalWriter pool"
                               : !ackPoolsMade                       ? "sequenceNumberInterval pool"
                                                                     : "physicalSampleArray pool");
        PRESReaderQueueVirtualWriterList_delete(list);
        return nullptr;
    }

    if (sourceGroups.length > 0) {
        // A length without entries is refused before anything reads the array.
        if (sourceGroups.entries == nullptr) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                                 &JIX_LOG_ANY_FAILURE_s, "copy endpointGroupSequence");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // One buffer more than there may be virtual writers, because the list keeps one for its
        // own copy of the groups. A maximum of 10 becomes 11; without the extra one the tenth
        // virtual writer would find no buffer. An unbounded maximum stays as it is, and INT32_MAX
        // is left alone because adding 1 would overflow.
        PRESAllocationTriple groupGrowth = p.virtualWriterAllocation;
        if (groupGrowth.maximal > 0 && groupGrowth.maximal < INT32_MAX) ++groupGrowth.maximal;
        // A buffer holds the complete group array, so a virtual writer needs exactly one whatever
        // the number of groups.
        list->endpointGroupPool = newPool(
            static_cast<int>(sizeof(PRESEndpointGroup) * sourceGroups.length), ALIGN, groupGrowth);
        if (list->endpointGroupPool == nullptr) {
            logCreate(NEW_CONTEXT, "endpointGroupBuffer pool");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        list->requiredEndpointGroupItems =
            static_cast<PRESEndpointGroup *>(REDAFastBufferPool_getBuffer(list->endpointGroupPool));
        if (list->requiredEndpointGroupItems == nullptr) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                                 &JIX_LOG_GET_FAILURE_s, "endpointGroup buffer");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // All role names share one block of characters. It is allocated once for the list, and the
        // virtual writers' views point into it.
        const uint32_t octets = roleNameOctets(sourceGroups);
        if (JIXOsapiHeap_allocateArray(&list->requiredEndpointGroupStrings, octets, char) ==
            nullptr) {
            logCreate(NEW_CONTEXT, "endpointGroup string array");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // The target sequence gets its array, its string space and both capacities before the
        // copy, since the copy has to fit into what it is given.
        PRESSequenceEndpointGroup &own = list->requiredEndpointGroups;
        own.maximum = sourceGroups.length;
        own.entries = list->requiredEndpointGroupItems;
        own.stringCapacity = octets;
        own.stringSpace = list->requiredEndpointGroupStrings;
        if (!PRESSequenceEndpointGroup_copy(&own, &sourceGroups)) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                                 &JIX_LOG_ANY_FAILURE_s, "copy endpointGroupSequence");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // The property now refers to the same array and strings as requiredEndpointGroups. There
        // is one owner only: delete frees them through requiredEndpointGroupStrings and
        // requiredEndpointGroupItems, so they must not be freed through the property.
        p.availability.requiredMatchedEndpointGroups = own;
    }

    {
        // References grow with the virtual writers and virtual readers with their own triple.
        // These pools are not made by newPool, so the lower bound of 1 for the initial count is
        // applied here again.
        const PRESAllocationTriple &refs = p.virtualWriterAllocation;
        const PRESAllocationTriple &readers = p.virtualReaderAllocation;
        const REDAFastBufferPoolGrowthProperty refGrowth = {refs.initial < 1 ? 1 : refs.initial,
                                                            refs.maximal, refs.increment};
        const REDAFastBufferPoolGrowthProperty readerGrowth = {
            readers.initial < 1 ? 1 : readers.initial, readers.maximal, readers.increment};
        /* Logs "!create virtualReader pool" itself. */
        if (!PRESReaderQueueDurableStateHost_initialize(&list->durableState, p.acknowledgmentKind,
                                                        &refGrowth, &readerGrowth,
                                                        assertForRestore, list)) {
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
    }

    // The limit matches addReference, which sets ownProcessed from scope 2 on. Below it
    // remoteWritersReady stays 0 and the remote writer functions find nothing.
    if (p.accessScope > 1) {
        list->remoteWriterPool = newPool(sizeof(MIGRtpsGuid), 4, p.remoteWriterAllocation);
        if (list->remoteWriterPool == nullptr) {
            logCreate(NEW_CONTEXT, "remoteWriter pool");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        if (!newDescription(&list->remoteWriterDescription, p.remoteWriterAllocation)) {
            logCreate(NEW_CONTEXT, "remote writer list");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        // Set before the skiplist is initialized, so that a failure there still frees the
        // description.
        list->descriptionsReady |= DESCRIPTION_REMOTE_WRITER;
        if (!REDASkiplist_init(&list->remoteWriterList, &list->remoteWriterDescription,
                               PRESReaderQueueRemoteWriter_compare, nullptr, 0, 0)) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, NEW_CONTEXT,
                                                 &JIX_LOG_INIT_FAILURE_s, "remote writer list");
            PRESReaderQueueVirtualWriterList_delete(list);
            return nullptr;
        }
        list->remoteWritersReady = 1;
    }
    return list;
}

// Accepts NULL and a list that is only partly built. The order matters: records go back to their
// pools first, then the skiplists and their descriptions go, and the pools are deleted last
// because everything before may return a buffer to them.
void PRESReaderQueueVirtualWriterList_delete(PRESReaderQueueVirtualWriterList *list)
{
    if (list == nullptr) return;
    if (list->virtualWritersReady) {
        // The loop returns the records but leaves the skiplist nodes, so stepping on from a node
        // whose writer was just freed still works. Finalizing the skiplist afterwards must not
        // look at the records again.
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->virtualWriters); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            freeVirtualWriter(list, writerOf(n));
        }
        REDASkiplist_finalize(&list->virtualWriters);
    }
    // Also runs when creation failed before the host was initialized, so it has to cope with the
    // zeroed fields. It comes after the virtual writers, whose interval lists the durable fields
    // pointed to.
    PRESReaderQueueDurableStateHost_finalize(&list->durableState);
    if (list->remoteWritersReady) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->remoteWriterList);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            REDAFastBufferPool_returnBuffer(list->remoteWriterPool, n->userData);
        }
        REDASkiplist_finalize(&list->remoteWriterList);
    }
    REDASkiplistDescription *const descriptions[] = {
        &list->virtualWriterDescription, &list->physicalWriterDescription,
        &list->virtualSampleDescription, &list->intervalDescription,
        &list->remoteWriterDescription};
    const int32_t bits[] = {DESCRIPTION_VIRTUAL_WRITER, DESCRIPTION_PHYSICAL_WRITER,
                            DESCRIPTION_VIRTUAL_SAMPLE, DESCRIPTION_INTERVAL,
                            DESCRIPTION_REMOTE_WRITER};
    // Entry i of the two arrays belongs together, so a new description needs its pointer and its
    // bit at the same place, and a larger loop limit.
    for (int i = 0; i < 5; ++i) {
        if (list->descriptionsReady & bits[i]) REDASkiplist_deleteDefaultAllocator(descriptions[i]);
    }
    if (list->requiredEndpointGroupStrings != nullptr) {
        JIXOsapiHeap_freeArray(list->requiredEndpointGroupStrings);
    }
    // The list's own group array is a buffer of endpointGroupPool and must go back before the pool
    // is deleted below.
    if (list->requiredEndpointGroupItems != nullptr) {
        REDAFastBufferPool_returnBuffer(list->endpointGroupPool, list->requiredEndpointGroupItems);
    }
    REDAFastBufferPool *const pools[] = {list->virtualWriterPool,      list->virtualSamplePool,
                                         list->physicalWriterPool,     list->physicalSampleArrayPool,
                                         list->endpointGroupPool,      list->remoteWriterPool,
                                         list->intervalPool,           list->responseDataPool};
    for (REDAFastBufferPool *pool : pools) {
        if (pool != nullptr) REDAFastBufferPool_delete(pool);
    }
    JIXOsapiHeap_freeStructure(list);
}

/* ------------------------------------------------------------------------
 * Virtual readers */

PRESReaderQueueVirtualReader *PRESReaderQueueVirtualWriterList_newVirtualReader(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *readerVirtualGuid,
    const PRESReaderQueueDurableStateProperty *settings, PRESOdbcDatabaseConnection *connection)
{
    // Declared outside the test because settings may point to it until the reader has been
    // created.
    PRESReaderQueueDurableStateProperty defaults;
    if (settings == nullptr) {
        PRESReaderQueueDurableStateProperty_setDefault(&defaults);
        settings = &defaults;
    }
    PRESReaderQueueVirtualReader *r =
        PRESReaderQueueVirtualReader_new(&list->durableState, readerVirtualGuid, settings, connection);
    // Without a connection there is no restore, so no virtual writer was marked and nothing has to
    // be merged. The reader, or NULL on failure, is returned as it is.
    if (connection == nullptr) return r;
    /* design note 4: what a failed restore made goes; nothing else
     * references it yet. What a restore that succeeded merged may have
     * taken a writer's acknowledged run up to numbers it held back. */
    REDASkiplistNode *next = nullptr;
    // The successor is read before the body, because deleting the virtual writer also deletes the
    // node the loop stands on.
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->virtualWriters); n != nullptr;
         n = next) {
        next = REDASkiplistNode_getNext(n);
        PRESReaderQueueVirtualWriter *w = writerOf(n);
        if (r != nullptr) {
            // The mark is taken off once the restore has succeeded. If it stayed, a later virtual
            // reader whose own restore fails would delete this writer although the present reader
            // references it.
            w->madeByRestore = 0;
            /* only logged: the restored state stands, the rest stays
             * skipped for the next growth */
            PRESReaderQueueVirtualWriter_absorbRestoredSkipped(w, r);
            continue;
        }
        // After a failure, only the virtual writers made during this restore are deleted; those
        // that existed before it stay.
        if (!w->madeByRestore) continue;
        // No reader is passed, as its creation failed and there is no reader whose reference could
        // be removed.
        PRESReaderQueueVirtualWriterList_deleteVirtualWriter(list, nullptr, w);
    }
    return r;
}

void PRESReaderQueueVirtualWriterList_deleteVirtualReader(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualReader *r)
{
    (void)list; /* r knows its host, the list's embedded one */
    PRESReaderQueueVirtualReader_delete(r);
}

/* ------------------------------------------------------------------------
 * Virtual writers */

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_findVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *virtualGuid)
{
    PRESReaderQueueVirtualWriter key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.durable.virtualGuid = *virtualGuid;
    // NULL when the guid is not known. The search leaves virtualWriterCursor alone, so it may be
    // used in the middle of a walk.
    return writerOf(REDASkiplist_findNodeEA(&list->virtualWriters, &key));
}

// Returns the virtual writer for the guid, making it if needed, with virtualReader referencing it
// when a reader is given. A new one is built in full before it enters the skiplist, its row is
// written after that, and the wait for endpoint groups starts last, so the listener gets a
// complete writer that no later step can remove. On failure the result is NULL, *failReason is set
// if wanted, and the steps taken are undone.
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_assertVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *virtualReader,
    int32_t *failReason, const MIGRtpsGuid *virtualGuid, int persist)
{
    // A row is written only if a reader is given, the caller asks for it and the reader keeps its
    // state persistently. The restore comes through here as well, with the persist value the
    // durable state chose.
    const int writeRow = virtualReader != nullptr && persist &&
                         PRESReaderQueueVirtualReader_supportStatePersistence(virtualReader);
    // Preset so that the failure paths below need not set a reason unless they have a more exact
    // one.
    PRESReaderQueueVirtualWriterList_setFailReason(failReason, PRES_READER_QUEUE_FAIL_REASON_ERROR);
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, virtualGuid);
    if (w != nullptr) {
        // Nothing to do when no reader is given or the reader already references the writer. In
        // the second case no row is written again, which makes repeated assertions cheap.
        if (virtualReader == nullptr ||
            PRESReaderQueueVirtualReader_findVirtualWriterRef(virtualReader, virtualGuid) != nullptr) {
            return w;
        }
        // The writer existed before this call, so it stays even though the reader could not be
        // added to it.
        if (!addReference(virtualReader, w, failReason)) return nullptr;
        if (writeRow && !PRESReaderQueueVirtualReader_persistVirtualWriter(virtualReader, &w->durable, 0)) {
            /* Without its row the reader's updates of this writer would
             * find nothing to update: the reference goes, so that the next
             * assertion writes the row again. */
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                                 &JIX_LOG_ANY_FAILURE_s,
                                                 "error persisting virtual writer state");
            removeReference(virtualReader, *virtualGuid);
            return nullptr;
        }
        return w;
    }

    w = static_cast<PRESReaderQueueVirtualWriter *>(REDAFastBufferPool_getBuffer(list->virtualWriterPool));
    if (w == nullptr) {
        // An empty pool is reported with its own reason, so that a caller can tell reached limits
        // from the general error preset above.
        PRESReaderQueueVirtualWriterList_setFailReason(failReason,
                                                       PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_WARN, ASSERT_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                             "virtual writer");
        return nullptr;
    }
    // Finalize depends on this: a skiplist without its magic, a node in no inline list and a NULL
    // group array are skipped, so freeVirtualWriter can be called from any point below.
    std::memset(static_cast<void *>(w), 0, sizeof *w);
    w->list = list;
    w->accessScope = list->property.accessScope;
    w->coherentAccess = list->property.coherentAccess;
    w->orderedAccess = list->property.orderedAccess;
    w->durable.virtualGuid = *virtualGuid;
    w->durable.instanceKeyHash.length = PRES_DURABLE_STATE_KEY_SIZE;
    // These pointers lead back from the embedded durable fields and list nodes to the virtual
    // writer, for code that is handed only the inner part.
    w->durable.virtualWriter = w;
    w->pendingAppAckNode.virtualWriter = w;
    w->acknowledgedNode.virtualWriter = w;
    if (!REDASkiplist_init(&w->virtualSamples, &list->virtualSampleDescription,
                           PRESReaderQueueVirtualSample_compare, nullptr, 0, 0)) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_INIT_FAILURE_s, "virtual writer sample list");
        freeVirtualWriter(list, w);
        return nullptr;
    }
    if (!REDASkiplist_init(&w->physicalWriters, &list->physicalWriterDescription,
                           PRESReaderQueuePhysicalWriter_compare, nullptr, 0, 0)) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_INIT_FAILURE_s, "physical writer list");
        freeVirtualWriter(list, w);
        return nullptr;
    }
    // The interval pool exists only with an acknowledgment kind other than PROTOCOL, so it stands
    // for that test.
    if (list->intervalPool != nullptr && !initializeIntervalLists(list, w)) {
        freeVirtualWriter(list, w);
        return nullptr;
    }
    /* The group view: the list's role names, this writer's quorum counts. */
    const PRESSequenceEndpointGroup &groups = list->requiredEndpointGroups;
    w->requiredEndpointGroups = groups;
    // The structure copy above also took the pointer to the list's own array. It is cleared at
    // once, because finalize returns whatever array it finds here to the pool, and on a failure
    // that would be the list's.
    w->requiredEndpointGroups.entries = nullptr;
    if (list->endpointGroupPool != nullptr) {
        PRESEndpointGroup *items =
            static_cast<PRESEndpointGroup *>(REDAFastBufferPool_getBuffer(list->endpointGroupPool));
        if (items == nullptr) {
            PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                                 &JIX_LOG_GET_FAILURE_s, "endpointGroup buffer");
            w->requiredEndpointGroups.length = 0;
            freeVirtualWriter(list, w);
            return nullptr;
        }
        // The entries are copied one by one with the full quorum counts, from which the writer
        // then counts down on its own. The role names are shared pointers, so the list's strings
        // must live as long as its virtual writers.
        for (uint32_t i = 0; i < groups.length; ++i) items[i] = groups.entries[i];
        w->requiredEndpointGroups.entries = items;
    }
    // The reference is added before the writer enters the skiplist, so at this point a failure has
    // only the record to give back.
    if (virtualReader != nullptr && !addReference(virtualReader, w, failReason)) {
        freeVirtualWriter(list, w);
        return nullptr;
    }
    if (REDASkiplist_assertNodeEA(&list->virtualWriters, nullptr, w, 0, 0) == nullptr) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_ADD_FAILURE_s, "virtual writer");
        // The reference has to go as well, since it points to the durable fields of the record
        // freed next. Without a reader this does nothing.
        removeReference(virtualReader, *virtualGuid);
        freeVirtualWriter(list, w);
        return nullptr;
    }
    if (writeRow && !PRESReaderQueueVirtualReader_persistVirtualWriter(virtualReader, &w->durable, 0)) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, ASSERT_CONTEXT,
                                             &JIX_LOG_ANY_FAILURE_s,
                                             "error persisting virtual wirter state");
        // Undone in order: the node leaves the skiplist while the record can still be compared,
        // then the reader's reference goes, and the record is freed last. Otherwise one of the two
        // would lead into a returned buffer.
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->virtualWriters, w);
        if (node != nullptr) REDASkiplist_deleteNode(&list->virtualWriters, node);
        removeReference(virtualReader, *virtualGuid);
        freeVirtualWriter(list, w);
        return nullptr;
    }

    const JIXNtpTime &endpointWait = list->property.availability.maxEndpointAvailabilityWaitingTime;
    // No waiting time or no groups: both waits are over from the start. The two cases differ
    // below: only a list without groups also marks them as matched, while a zero waiting time just
    // stops waiting for groups that may still be missing.
    if (PRESReaderQueueDuration_isZero(&endpointWait) || groups.length == 0) {
        w->requiredGroupsReady = 1;
        w->initialDataWaitOver = 1;
    } else if (PRESReaderQueueDuration_isInfinite(&endpointWait) || !list->hasListener) {
        // Both wait flags stay 0 and the writer enters no timeout list, so no timeout started here
        // will end the wait. The early return skips nothing, because the list has groups in this
        // branch.
        return w; /* waits for its groups without a timer */
    } else {
        PRESReaderQueueVirtualWriterList_waitForEndpointGroups(list, w);
    }
    // With no group to match, the condition holds from the beginning, in agreement with
    // recountQuorums, which returns 1 for an empty set.
    if (groups.length == 0) w->allRequiredGroupsMatched = 1;
    return w;
}

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(
    PRESReaderQueueVirtualWriterList *list)
{
    // The cursor lives in the list, so there can be only one walk at a time: starting a second one
    // inside the first moves the position of both. Deleting a virtual writer does not move the
    // cursor, so a walk has to step past a writer before deleting it.
    list->virtualWriterCursor = REDASkiplist_getFirstNode(&list->virtualWriters);
    return writerOf(list->virtualWriterCursor);
}

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_getNextVirtualWriter(
    PRESReaderQueueVirtualWriterList *list)
{
    // At the end the cursor is NULL and stays so, and further calls keep returning NULL.
    if (list->virtualWriterCursor != nullptr) {
        list->virtualWriterCursor = REDASkiplistNode_getNext(list->virtualWriterCursor);
    }
    return writerOf(list->virtualWriterCursor);
}

namespace {

/* From w on (included), the first virtual writer keeping a record of
 * writerGuid: the record, both cursors on it; NULL and both cleared. */
PRESReaderQueuePhysicalWriter *walkFrom(PRESReaderQueueVirtualWriterList *list,
                                        PRESReaderQueueVirtualWriter *w,
                                        const MIGRtpsGuid *writerGuid,
                                        PRESReaderQueuePhysicalWriter **physicalWriterCursor,
                                        PRESReaderQueueVirtualWriter **virtualWriterCursor)
{
    // Steps with the list's cursor and not from w itself, so w must be the writer the cursor
    // stands on. Both callers pass the result of getFirst or getNext directly.
    for (; w != nullptr; w = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(list)) {
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(w, writerGuid);
        if (pw == nullptr) continue;
        *virtualWriterCursor = w;
        *physicalWriterCursor = pw;
        return pw;
    }
    *virtualWriterCursor = nullptr;
    *physicalWriterCursor = nullptr;
    return nullptr;
}

}  // namespace

// Starts one of two walks over the records of a physical writer. With ownList, or without a list,
// it follows the remote writer queue's own chain from ownFirst; otherwise it searches the virtual
// writers one after the other. A NULL *virtualWriterCursor together with a record marks the first
// kind, and the next function reads the kind from that. writerGuid is not used in the first kind.
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriterList_getFirstPhysicalWriterOfWalk(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *writerGuid, int ownList,
    REDAInlineListNode *ownFirst, PRESReaderQueuePhysicalWriter **physicalWriterCursor,
    PRESReaderQueueVirtualWriter **virtualWriterCursor)
{
    *virtualWriterCursor = nullptr;
    if (ownList || list == nullptr) {
        *physicalWriterCursor = PRESReaderQueuePhysicalWriter_ofRemoteWriterQueueNode(ownFirst);
        return *physicalWriterCursor;
    }
    return walkFrom(list, PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(list), writerGuid,
                    physicalWriterCursor, virtualWriterCursor);
}

PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriterList_getNextPhysicalWriterOfWalk(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *writerGuid,
    PRESReaderQueuePhysicalWriter **physicalWriterCursor,
    PRESReaderQueueVirtualWriter **virtualWriterCursor)
{
    // Tested first because a finished search has cleared both cursors. Without this test the NULL
    // virtual writer would be taken for the chained walk, and the missing record would be
    // dereferenced.
    if (*physicalWriterCursor == nullptr) return nullptr;
    // The chained walk: the successor comes from the current record's node, so that record must
    // still be in the chain when this is called.
    if (*virtualWriterCursor == nullptr) {
        *physicalWriterCursor = PRESReaderQueuePhysicalWriter_ofRemoteWriterQueueNode(
            REDAInlineListNode_getNext(&(*physicalWriterCursor)->remoteWriterQueueNode));
        return *physicalWriterCursor;
    }
    // Goes on from the cursor in the list, not from *virtualWriterCursor. Between two calls
    // nothing else may walk the virtual writers, or records would be skipped or seen twice.
    return walkFrom(list, PRESReaderQueueVirtualWriterList_getNextVirtualWriter(list), writerGuid,
                    physicalWriterCursor, virtualWriterCursor);
}

int32_t PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
    const PRESReaderQueueVirtualWriterList *list)
{
    return list->virtualWriters.nodeCount;
}

// Releases everything the virtual writer holds but not its record or its node in the list's
// skiplist. It takes partly built writers, because each part is tested before it is released. What
// is released is also cleared, and the writer is unlinked from the timeout and acknowledgment
// lists so that none of them leads to it any more.
void PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                                            PRESReaderQueueVirtualWriter *w)
{
    /* Finalize ignores a list never initialized. */
    REDASequenceNumberIntervalList_finalize(&w->appAckIntervals);
    REDASequenceNumberIntervalList_finalize(&w->pendingAppAckIntervals);
    REDASequenceNumberIntervalList_finalize(&w->readIntervals);
    REDASequenceNumberIntervalList_finalize(&w->persistedAckIntervals);
    REDASequenceNumberIntervalList_finalize(&w->skippedAckIntervals);
    w->intervalListsReady = 0;
    // These pointed to the interval lists just finalized, and a NULL keeps the durable state from
    // using them.
    w->durable.appAckIntervals = nullptr;
    w->durable.persistedAckIntervals = nullptr;
    // The node can be in a list this code has no name for, so the list is taken from the node
    // itself.
    if (w->acknowledgedNode.node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(w->acknowledgedNode.node.inlineList, &w->acknowledgedNode.node);
    }
    // The magic is present only after a successful init. It stands for a ready flag, so a writer
    // whose creation failed before this skiplist was made is passed over.
    if (w->virtualSamples.magic == REDA_SKIPLIST_MAGIC) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->virtualSamples); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            // Only the record is freed here. The node remains valid for the step to the next one
            // and goes with the finalize after the loop.
            PRESReaderQueueVirtualWriterList_freeVirtualSample(
                list, static_cast<PRESReaderQueueVirtualSample *>(n->userData));
        }
        REDASkiplist_finalize(&w->virtualSamples);
    }
    w->virtualSampleCursor = nullptr;
    // At most one of the two calls finds the node in its list; the other one does nothing.
    removeFromWriterList(&list->endpointAvailabilityList, w);
    removeFromWriterList(&list->initialDataAvailabilityList, w);
    if (w->pendingAppAckNode.node.inlineList == &list->pendingAppAckList) {
        REDAInlineList_removeNodeEA(&list->pendingAppAckList, &w->pendingAppAckNode.node);
    }
    if (w->physicalWriters.magic == REDA_SKIPLIST_MAGIC) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->physicalWriters); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            PRESReaderQueuePhysicalWriter *pw = static_cast<PRESReaderQueuePhysicalWriter *>(n->userData);
            /* A remote writer queue that still lists it must not keep it. */
            if (pw->remoteWriterQueueNode.inlineList != nullptr) {
                REDAInlineList_removeNodeEA(pw->remoteWriterQueueNode.inlineList, &pw->remoteWriterQueueNode);
            }
            // Has to run while the record is still owned by the virtual writer, before its buffer
            // goes back to the pool.
            PRESReaderQueuePhysicalWriter_forgetAckEntry(pw);
            REDAFastBufferPool_returnBuffer(list->physicalWriterPool, pw);
        }
        REDASkiplist_finalize(&w->physicalWriters);
    }
    REDAInlineList_init(&w->appAckPhysicalWriters);
    if (w->requiredEndpointGroups.entries != nullptr) {
        // The array belongs to this writer alone. The role names it points to belong to the list
        // and are not freed.
        REDAFastBufferPool_returnBuffer(list->endpointGroupPool, w->requiredEndpointGroups.entries);
        w->requiredEndpointGroups.entries = nullptr;
    }
    // The length goes to zero along with the array, so that a loop over the groups does not run
    // into a NULL pointer.
    w->requiredEndpointGroups.length = 0;
}

// Decides whether w can go when virtualReader no longer needs it. If another reader references w,
// only virtualReader's reference is removed and 0 is returned. If none does, the result is 1 and
// nothing has changed yet: the reference is still there, and deleteVirtualWriter removes it
// together with the writer.
int PRESReaderQueueVirtualWriterList_forgetAutopurgedWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *virtualReader,
    PRESReaderQueueVirtualWriter *w)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->durableState.virtualReaderList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        // The inline list node is taken as the reader itself, so it must remain the first member
        // of the virtual reader.
        auto *reader = reinterpret_cast<PRESReaderQueueVirtualReader *>(n);
        if (reader != virtualReader && PRESReaderQueueVirtualReader_findVirtualWriterRef(
                                           reader, &w->durable.virtualGuid) != nullptr) {
            if (virtualReader != nullptr && virtualReader->refsInitialized) {
                PRESReaderQueueVirtualReader_removeVirtualWriterRef(virtualReader,
                                                                    &w->durable.virtualGuid);
            }
            // One other reader is enough, so the search ends here. The loop is not continued after
            // the reference was removed.
            return 0;
        }
    }
    return 1;
}

// Removes only the reference of the reader passed, which may be NULL. References of other readers
// are not looked for, so the caller has to know there are none, for example from
// forgetAutopurgedWriter; otherwise they would point to a returned record.
void PRESReaderQueueVirtualWriterList_deleteVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualReader *virtualReader,
                                                          PRESReaderQueueVirtualWriter *w)
{
    removeReference(virtualReader, w->durable.virtualGuid);
    // The record serves as its own key here and is compared by its guid, so the node must be
    // removed before the record is freed.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->virtualWriters, w);
    if (node != nullptr) REDASkiplist_deleteNode(&list->virtualWriters, node);
    freeVirtualWriter(list, w);
}

PRESPsReaderQueueGroupSampleList *PRESReaderQueueVirtualWriterList_getGroupSampleList(
    PRESReaderQueueVirtualWriterList *list)
{
    return &list->groupSampleList;
}

/* ------------------------------------------------------------------------
 * Timeout lists */

const JIXNtpTime *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list)
{
    // Points into the list's property, so it is valid as long as the list. The assertion reads the
    // same field to choose between no wait, an endless wait and a timed one.
    return &list->property.availability.maxEndpointAvailabilityWaitingTime;
}

const JIXNtpTime *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list)
{
    return &list->property.availability.maxDataAvailabilityWaitingTime;
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list)
{
    // The node is cast straight to the virtual writer, so endpointAvailabilityNode has to stay its
    // first member. An empty list gives NULL.
    return reinterpret_cast<PRESReaderQueueVirtualWriter *>(
        REDAInlineList_getFirst(&list->endpointAvailabilityList));
}

PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list)
{
    // The same cast works for this list because it links the writers through the same first node.
    return reinterpret_cast<PRESReaderQueueVirtualWriter *>(
        REDAInlineList_getFirst(&list->initialDataAvailabilityList));
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter)
{
    // May be called for a writer that is not waiting, or that waits in the initial data list; it
    // then does nothing.
    removeFromWriterList(&list->endpointAvailabilityList, virtualWriter);
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter)
{
    removeFromWriterList(&list->initialDataAvailabilityList, virtualWriter);
}

PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list)
{
    // As with the virtual writers, the cast needs dataAvailabilityNode to be the first member of
    // the sample. NULL when no sample waits.
    return reinterpret_cast<PRESReaderQueueVirtualSample *>(
        REDAInlineList_getFirst(&list->dataAvailabilityList));
}

void PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualSample *virtualSample)
{
    // A sample that has already left the list is passed over, so a second removal does no harm.
    if (virtualSample->dataAvailabilityNode.inlineList == &list->dataAvailabilityList) {
        REDAInlineList_removeNodeEA(&list->dataAvailabilityList, &virtualSample->dataAvailabilityNode);
    }
}

/* ------------------------------------------------------------------------
 * Remote writers */

int PRESReaderQueueVirtualWriterList_assertRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid)
{
    // Happens when the access scope is 1 or less, since new then makes no remote writer list.
    // Asking for an entry is an error there, while remove and exists just find nothing.
    if (!list->remoteWritersReady) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, REMOTE_CONTEXT,
                                             &JIX_LOG_ADD_FAILURE_s, "remote writer");
        return 0;
    }
    // A guid already present counts as success and takes no second buffer, so one removal is
    // enough however often it was asserted.
    if (REDASkiplist_findNodeEA(&list->remoteWriterList, guid) != nullptr) return 1;
    MIGRtpsGuid *entry = static_cast<MIGRtpsGuid *>(REDAFastBufferPool_getBuffer(list->remoteWriterPool));
    if (entry == nullptr) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, REMOTE_CONTEXT,
                                             &JIX_LOG_GET_FAILURE_s, "remote writer");
        return 0;
    }
    *entry = *guid;
    // The skiplist keeps the pool's copy as its user data, not the caller's guid, which may
    // therefore be temporary. If no node can be made, the copy goes back to the pool.
    if (REDASkiplist_assertNodeEA(&list->remoteWriterList, nullptr, entry, 0, 0) == nullptr) {
        PRESReaderQueueVirtualWriterList_log(JIX_LOG_BIT_EXCEPTION, REMOTE_CONTEXT,
                                             &JIX_LOG_ADD_FAILURE_s, "remote writer");
        REDAFastBufferPool_returnBuffer(list->remoteWriterPool, entry);
        return 0;
    }
    return 1;
}

void PRESReaderQueueVirtualWriterList_removeRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                         const MIGRtpsGuid *guid)
{
    if (!list->remoteWritersReady) return;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->remoteWriterList, guid);
    if (node == nullptr) return;
    // Read before the node is deleted, because the node is the only thing that leads to the pool
    // buffer.
    void *entry = node->userData;
    REDASkiplist_deleteNode(&list->remoteWriterList, node);
    REDAFastBufferPool_returnBuffer(list->remoteWriterPool, entry);
}

void PRESReaderQueueVirtualWriterList_removeRemoteWritersOfParticipant(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *participant)
{
    if (!list->remoteWritersReady) return;
    REDASkiplistNode *n = REDASkiplist_getFirstNode(&list->remoteWriterList);
    while (n != nullptr) {
        // Taken before a possible removal, since the current node may be deleted below.
        REDASkiplistNode *next = REDASkiplistNode_getNext(n);
        auto *guid = static_cast<MIGRtpsGuid *>(n->userData);
        // The three parts compared identify the participant. The rest of the guid is not looked
        // at, so a match removes the entry whichever writer of that participant it names.
        if (guid->hostId == participant->hostId && guid->appId == participant->appId &&
            guid->instanceId == participant->instanceId) {
            // The guid is both the key of the search and the entry being removed. It lies in the
            // pool buffer, which may go back only after the search has compared it.
            REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&list->remoteWriterList, guid);
            if (removed != nullptr) REDASkiplist_deleteNode(&list->remoteWriterList, removed);
            REDAFastBufferPool_returnBuffer(list->remoteWriterPool, guid);
        }
        n = next;
    }
}

int PRESReaderQueueVirtualWriterList_existsRemoteWriter(const PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid)
{
    // The ready flag is tested first, because without it the skiplist was not initialized and must
    // not be searched.
    return list->remoteWritersReady && REDASkiplist_findNodeEA(&list->remoteWriterList, guid) != nullptr;
}

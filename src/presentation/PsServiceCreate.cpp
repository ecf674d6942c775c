/* PsServiceCreate: building and freeing the publication and subscription
 * service: the record, its buffer pools, its tables and cursors, the slot
 * table, the listener records and the writer-history plug-in registry.
 *
 * Design notes.
 * 1. Creation runs in a fixed order (record, object ids, slot table, the
 *    copies, pools, tables, cursors, listener records, plug-ins); any
 *    failure after the record exists logs one message and hands the
 *    half-built object to shutdown and delete, which skip what is absent.
 * 2. Shutdown removes only tables that have a cursor slot; the tables are
 *    all made before their cursors, so while they are made their
 *    references are kept here, and a failure before a table's first slot
 *    exists removes that table by its reference: a failed creation leaves
 *    no table behind.
 * 3. Growth figures that add or multiply two limits are computed in 64
 *    bits: a maximal past INT32_MAX becomes unlimited, an initial count
 *    past it INT32_MAX (whose pool then fails to be made, logged).
 * 4. The tables of filtered pairs hold one record per writer and
 *    filtered reader pair, so they take the writer-reader match
 *    allocation, not the remote writers'.
 * 5. The endpoint and group tables finalize their removed records with
 *    the service's pools (PsServiceRecordFinalize.cpp), the pending tables
 *    theirs with its security channel. Deletion therefore
 *    has the database finalize them first and deletes the pools only
 *    once every such table is gone; were the pools deleted first, the
 *    database's next cleanup would return buffers into freed pools. */
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceWriterSigning.h"

#include "presentation/Condition.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsWriterQueries.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/Log.h"
#include "reliability/AnonReaderService.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeReaderService.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterService.h"

#include <cstddef>
#include <cstring>

namespace {

// Shared by the helpers below and by the exported table creator, so a failure in any of these
// steps is logged under the creation function's name whichever helper met it.
constexpr const char *NEW_CONTEXT = "PRESPsService_new";
// Used for one further message of the wrapper: the step that failed has by then logged its own
// under NEW_CONTEXT.
constexpr const char *NEW_DEPRECATED_CONTEXT = "PRESPsService_new_deprecated";
// Looked up in the participant's property list in step 2; without a participant the lookup is
// skipped and the default start value holds.
constexpr const char *INITIAL_AUTO_OBJECT_ID_PROPERTY = "dds.participant.initial_auto_object_id";

/* Octets of a name buffer (publisher, subscriber, publication,
 * subscription names). */
constexpr int32_t NAME_BUFFER_SIZE = 256;
/* Room for one wait-for record of a publisher, until the operations that
 * use it fix its layout. */
constexpr int32_t WAIT_FOR_RECORD_SIZE = 64;
/* Room for a writer's longest immutable inline QoS list
 * (PRESPsWriter_serializeImmutableInlineQos from offset 0), each parameter
 * a 4-octet header and its value: the topic name (a length word and at
 * most 256 octets with its zero), durability (a kind), presentation (a
 * scope and two flags, padded to 4), ownership (a kind), liveliness and
 * reliability (a kind and a time each), destination order (a kind) and
 * transport priority. 340 octets; the writes' filter information takes
 * buffers of the same pool. */
constexpr int32_t PARAMETER_HEADER_SIZE = 4;
// The eight terms, in the order of the comment above: 264 + 8 + 12 + 8 + 16 + 16 + 8 + 8 = 340. A
// parameter added to the serialized list needs its own term here, or the list outgrows the pool's
// buffers.
constexpr int32_t INLINE_QOS_RECORD_SIZE =
    (PARAMETER_HEADER_SIZE + 4 + 256) + (PARAMETER_HEADER_SIZE + 4) +
    (PARAMETER_HEADER_SIZE + 4 + 4) + (PARAMETER_HEADER_SIZE + 4) +
    (PARAMETER_HEADER_SIZE + 4 + 8) + (PARAMETER_HEADER_SIZE + 4 + 8) +
    (PARAMETER_HEADER_SIZE + 4) + (PARAMETER_HEADER_SIZE + 4);
// Stops the build when a term changes, so that the sum and the number in the comment above are
// revised together.
static_assert(INLINE_QOS_RECORD_SIZE == 340, "the immutable inline QoS list's octets");

// Held as 64 bits so that comparisons with sums and products take place in 64 bits, before
// anything is narrowed.
constexpr int64_t INT32_LIMIT = INT32_MAX;

// Narrows a maximal, for which -1 stands for unlimited. 1,500,000,000 doubled is 3,000,000,000,
// above 2,147,483,647, and gives -1; 3,000 comes back as 3,000. Negative limits are filtered out
// by the callers, which test for them before they add or multiply.
int32_t saturateMaximal(int64_t value)
{
    return value > INT32_LIMIT ? -1 : static_cast<int32_t>(value);
}

// Narrows an initial count. Unlike a maximal it cannot turn into -1, because a count of buffers to
// make at once has no unlimited value: 3,000,000,000 becomes 2,147,483,647.
int32_t saturateInitial(int64_t value)
{
    return value > INT32_LIMIT ? INT32_MAX : static_cast<int32_t>(value);
}

/* Size and alignment of an area of fixedSize followed by the creator's
 * space: rounded up to the space's alignment a, plus its size; alignment
 * max(a, 8); the fixed area alone with alignment 8 when there is none.
 * Returns: false when it does not fit int32. */
bool layoutArea(const PRESPsServiceExtraSpace &space, size_t fixedSize, int32_t *size,
                int32_t *alignment)
{
    *alignment = 8;
    // A size of 0 or below means that the creator asked for no space; its alignment is then
    // ignored and the area keeps alignment 8.
    if (space.size <= 0) {
        *size = static_cast<int32_t>(fixedSize);
        return true;
    }
    // With a fixed area of 100 octets and a space of 20 aligned to 16, the space begins at 112 and
    // the area takes 132 octets with alignment 16. PRESPsService_new calls the same function for
    // userObjectOffset, so the offset stored there and the area laid out here must go on using the
    // same inputs.
    const int32_t offset =
        PRESParticipant_getUserObjectOffset(fixedSize, space.size, space.alignment);
    // The sum is formed in 64 bits, since the offset and the space may each fit int32 while their
    // sum does not. On this return *size is left unwritten and *alignment is 8, so a caller must
    // look at the result before it uses the size.
    if (offset < 0 || static_cast<int64_t>(offset) + space.size > INT32_LIMIT) return false;
    *size = offset + space.size;
    // The alignment is raised and not lowered: a space aligned to 4 still leaves the area at 8,
    // which the fixed record in front of it relies on.
    if (space.alignment > 8) *alignment = space.alignment;
    return true;
}

/* ------------------------------------------------------------------------
 * Pools */

struct PoolDescription {
    // The name logged when this pool cannot be made.
    const char *label;
    // Address of the service's own member, so that a pool is stored in the record as soon as it
    // exists and deletion finds it there after a later failure.
    REDAFastBufferPool **pool;
    // When false the member keeps its NULL, and that counts as success: a feature whose limit is 0
    // has no pool.
    bool made;    /* the pool's condition */
    // 64 bits wide, because some rows multiply a configured count by a record size; createPools
    // checks the range before it narrows the value. A row may put -1 here to make its own creation
    // fail.
    int64_t size; /* octets of one buffer */
    // Initial count, maximal (-1 for unlimited) and increment, in the order in which the rows and
    // doubledGrowth fill them.
    REDAFastBufferPoolGrowthProperty growth;
    // Set for pools whose users are not serialized by one common exclusive area; it becomes the
    // pool's multiThreadedAccess.
    bool multiThreaded;
    int32_t alignment = 8; /* 1 for octet buffers, whose size is their limit */
};

// Used for the local name pools. The initial count and the maximal double while the increment
// stays: {16, 32, 8} becomes {32, 64, 8}. An unlimited maximal of -1 stays -1, and zeros stay
// zero.
REDAFastBufferPoolGrowthProperty doubledGrowth(const REDAFastBufferPoolGrowthProperty &g)
{
    return {PRESPsService_scaleInitial(g.initial, 2), PRESPsService_scaleMaximal(g.maximal, 2),
            g.increment};
}

/* Makes every pool of the pool table, in its order. Returns: false
 * (logged "!create %s" with the label) at the first that fails. */
bool createPools(PRESPsService *s, const PRESPsServiceProperty *p)
{
    // Read from the service's copy and not from the property, so the copy has to be filled before
    // this function runs; on a zeroed record each growth figure would be 0.
    const PRESPsServiceAllocation *a = s->allocation;
    const REDAFastBufferPoolGrowthProperty &localWriters =
        a[PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER].growth;
    const REDAFastBufferPoolGrowthProperty &localReaders =
        a[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER].growth;
    const REDAFastBufferPoolGrowthProperty &remoteWriters =
        a[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth;
    const REDAFastBufferPoolGrowthProperty &remoteReaders =
        a[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].growth;
    const REDAFastBufferPoolGrowthProperty &readerWriterMatches =
        a[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth;
    const REDAFastBufferPoolGrowthProperty &writerReaderMatches =
        a[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH].growth;
    const REDAFastBufferPoolGrowthProperty &publishers =
        a[PRES_PS_SERVICE_ALLOCATION_PUBLISHER].growth;
    const REDAFastBufferPoolGrowthProperty &subscribers =
        a[PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER].growth;
    const REDAFastBufferPoolGrowthProperty writerNames = doubledGrowth(localWriters);
    const REDAFastBufferPoolGrowthProperty readerNames = doubledGrowth(localReaders);
    // For pools whose use follows no entity limit: two buffers at first and no maximal.
    const REDAFastBufferPoolGrowthProperty shared = {2, -1, -1};
    // The maximal counts one buffer for each local reader and one for each pair of remote reader
    // and local writer. With 10 local readers, 20 remote readers and 5 local writers it is 10 + 20
    // * 5 = 110. One unlimited figure makes the whole unlimited. The initial count adds the two
    // reader figures without the product, so the pool starts small and grows with the pairs.
    const REDAFastBufferPoolGrowthProperty filterPolicies = {
        PRESPsService_addInitial(localReaders.initial, remoteReaders.initial),
        PRESPsService_addProductMaximal(localReaders.maximal, remoteReaders.maximal,
                                        localWriters.maximal),
        PRESPsService_combineIncrement(localReaders.increment, remoteReaders.increment)};
    // One pool sized for local and remote writers together, hence the sums. With maxima of 8 and
    // 100 the pool may reach 108 buffers; if either is unlimited, so is the pool.
    const REDAFastBufferPoolGrowthProperty locatorFilterProperties = {
        PRESPsService_addInitial(remoteWriters.initial, localWriters.initial),
        PRESPsService_addMaximal(localWriters.maximal, remoteWriters.maximal),
        PRESPsService_combineIncrement(localWriters.increment, remoteWriters.increment)};
    // Both match tables draw on one pool, so their figures are added. This maximal does not bind,
    // since the loop below lets this pool grow past it.
    const REDAFastBufferPoolGrowthProperty matchStatuses = {
        PRESPsService_addInitial(readerWriterMatches.initial, writerReaderMatches.initial),
        PRESPsService_addMaximal(writerReaderMatches.maximal, readerWriterMatches.maximal),
        PRESPsService_combineIncrement(readerWriterMatches.increment,
                                       writerReaderMatches.increment)};

    // One size serves the local and the remote pool of a kind, so a property list that fits a
    // local writer's buffer also fits a remote writer's. When the list limit is 0 the rows are not
    // made and the size goes unused.
    const int32_t writerPropertySize = PRESParticipant_getPropertyBufferSize(
        p->writerPropertyListMaxLength, p->writerPropertyStringMaxLength);
    const int32_t readerPropertySize = PRESParticipant_getPropertyBufferSize(
        p->readerPropertyListMaxLength, p->readerPropertyStringMaxLength);
    /* A condition's buffer: the condition record, then the creator's
     * space (PRESPsService_getConditionUserObject finds it there). */
    int32_t readConditionSize = 0, queryConditionSize = 0;
    // Starting values matter here: if the first layoutArea call fails, the && skips the second,
    // and the query condition's figures are then still read by the pool table.
    int32_t readConditionAlignment = 8, queryConditionAlignment = 8;
    // A misfit is not reported here. It puts -1 into both condition rows, and the pool loop fails
    // on the first of them. If just the query condition's space is too large, the message
    // therefore names ReadConditionBufferPool, which comes first.
    const bool conditionsFit =
        layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_READ_CONDITION], sizeof(PRESReadCondition),
                   &readConditionSize, &readConditionAlignment) &&
        layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_QUERY_CONDITION],
                   sizeof(PRESQueryCondition), &queryConditionSize, &queryConditionAlignment);
    // Widened before use, so that the products with record sizes in the rows are computed in 64
    // bits and an excessive limit is caught by the size check instead of wrapping to a small
    // buffer.
    const int64_t channels = p->channelSeqMaxLength;
    const int64_t groups = p->maxEndpointGroups;

    // Each row names its member, so the order of rows decides which failure is met first and need
    // not follow the order of the members. Rows that hold records with trailing text size both
    // parts in one buffer: 2 channels with expressions of up to 256 characters take two channel
    // records plus 2 * (256 + 1) + 1 = 515 octets. A negative text limit counts as 0, so it cannot
    // shrink the buffer below its records.
    const PoolDescription pools[] = {
        {"writerGroupGroupDataBufferPool", &s->publisherGroupDataPool,
         p->publisherGroupDataMaxLength > 0, p->publisherGroupDataMaxLength, publishers, false, 1},
        {"readerGroupGroupDataBufferPool", &s->subscriberGroupDataPool,
         p->subscriberGroupDataMaxLength > 0, p->subscriberGroupDataMaxLength, subscribers, false, 1},
        {"writerUserDataBufferPool", &s->writerUserDataPool, p->writerUserDataMaxLength > 0,
         p->writerUserDataMaxLength, localWriters, false, 1},
        {"writerGroupPublisherNameBufferPool", &s->publisherNamePool, true, NAME_BUFFER_SIZE,
         writerNames, false, 1},
        {"writerPublicationNameBufferPool", &s->publicationNamePool, true, NAME_BUFFER_SIZE,
         writerNames, false, 1},
        {"writerPropertyBufferPool", &s->writerPropertyPool, p->writerPropertyListMaxLength > 0,
         writerPropertySize, localWriters, false},
        {"remoteWriterPropertyBufferPool", &s->remoteWriterPropertyPool,
         p->writerPropertyListMaxLength > 0, writerPropertySize, remoteWriters, false},
        {"readerUserDataBufferPool", &s->readerUserDataPool, p->readerUserDataMaxLength > 0,
         p->readerUserDataMaxLength, localReaders, false, 1},
        {"readerGroupSubscriberNameBufferPool", &s->subscriberNamePool, true, NAME_BUFFER_SIZE,
         readerNames, false, 1},
        {"readerSubscriptionNameBufferPool", &s->subscriptionNamePool, true, NAME_BUFFER_SIZE,
         readerNames, false, 1},
        {"readerPropertyBufferPool", &s->readerPropertyPool, p->readerPropertyListMaxLength > 0,
         readerPropertySize, localReaders, false},
        {"remoteReaderPropertyBufferPool", &s->remoteReaderPropertyPool,
         p->readerPropertyListMaxLength > 0, readerPropertySize, remoteReaders, false},
        /* the writers' locator lists (PsWriterQueries.h) */
        {"locatorBufferPool", &s->locatorPool, true, sizeof(PRESPsWriterLocatorNode), shared, true},
        {"locatorListBufferPool", &s->locatorListPool, true,
         sizeof(PRESLocatorQosPolicy) > sizeof(PRESPsWriterLocatorList)
             ? sizeof(PRESLocatorQosPolicy)
             : sizeof(PRESPsWriterLocatorList),
         shared, true},
        {"readerContentFilterPolicyBufferPool", &s->readerContentFilterPolicyPool, true,
         sizeof(PRESContentFilterPolicy), filterPolicies, false},
        /* A length of 0 still makes the pool, of one-octet buffers. */
        {"readerFilterPropertyBufferPool", &s->readerFilterPropertyPool, true,
         p->contentFilterPropertyMaxLength > 0 ? p->contentFilterPropertyMaxLength : 1,
         filterPolicies, false, 1},
        {"remoteWriterGroupDataBufferPool", &s->remoteWriterGroupDataPool,
         p->publisherGroupDataMaxLength > 0, p->publisherGroupDataMaxLength, remoteWriters, false, 1},
        {"remoteWriterTopicDataBufferPool", &s->remoteWriterTopicDataPool,
         p->topicDataMaxLength > 0, p->topicDataMaxLength, remoteWriters, false, 1},
        {"remoteWriterUserDataBufferPool", &s->remoteWriterUserDataPool,
         p->writerUserDataMaxLength > 0, p->writerUserDataMaxLength, remoteWriters, false, 1},
        {"remoteWriterPublicationNameBufferPool", &s->remoteWriterPublicationNamePool, true,
         NAME_BUFFER_SIZE, remoteWriters, false, 1},
        {"remoteReaderGroupDataBufferPool", &s->remoteReaderGroupDataPool,
         p->subscriberGroupDataMaxLength > 0, p->subscriberGroupDataMaxLength, remoteReaders,
         false, 1},
        {"remoteReaderTopicDataBufferPool", &s->remoteReaderTopicDataPool,
         p->topicDataMaxLength > 0, p->topicDataMaxLength, remoteReaders, false, 1},
        {"remoteReaderUserDataBufferPool", &s->remoteReaderUserDataPool,
         p->readerUserDataMaxLength > 0, p->readerUserDataMaxLength, remoteReaders, false, 1},
        {"remoteReaderSubscriptionNameBufferPool", &s->remoteReaderSubscriptionNamePool, true,
         NAME_BUFFER_SIZE, remoteReaders, false, 1},
        {"ReadConditionBufferPool", &s->readConditionPool, true,
         conditionsFit ? readConditionSize : -1, s->readConditionGrowth, true,
         readConditionAlignment},
        {"QueryConditionBufferPool", &s->queryConditionPool, true,
         conditionsFit ? queryConditionSize : -1, s->queryConditionGrowth, true,
         queryConditionAlignment},
        /* Locked: publisher waits take and return nodes under their own
         * publisher's area only, so waits on two publishers share it. */
        {"WriterGroup WaitFor BufferPool", &s->writerGroupWaitForPool, true, WAIT_FOR_RECORD_SIZE,
         {1, -1, -1}, true},
        /* Locked: the writes of every publisher take and return its
         * buffers (filter information) under their own publisher's area. */
        {"Writer InlineQos BufferPool", &s->writerInlineQosPool, true, INLINE_QOS_RECORD_SIZE,
         {4, -1, -1}, true},
        {"writerLocatorFilterPolicyBufferPool", &s->writerLocatorFilterPolicyPool, channels > 0,
         channels * static_cast<int64_t>(sizeof(PRESCompiledChannelFilter)), localWriters, false},
        {"writerLocatorFilterPropertyBufferPool", &s->writerLocatorFilterPropertyPool,
         channels > 0,
         channels * (static_cast<int64_t>(sizeof(PRESLocatorFilterChannel)) +
                     (p->channelFilterExpressionMaxLength > 0 ? p->channelFilterExpressionMaxLength
                                                              : 0) +
                     1) +
             1,
         locatorFilterProperties, false},
        {"locatorFilterMatchStatusBufferPool", &s->locatorFilterMatchStatusPool, channels > 0,
         channels * static_cast<int64_t>(sizeof(int32_t)), matchStatuses, false},
        {"writerEndpointGroupBufferPool", &s->writerEndpointGroupPool, groups > 0,
         groups * static_cast<int64_t>(sizeof(PRESEndpointGroup)) +
             (p->maxEndpointGroupCumulativeCharacters > 0 ? p->maxEndpointGroupCumulativeCharacters
                                                          : 0),
         localWriters, false},
        {"readerEndpointGroupBufferPool", &s->readerEndpointGroupPool, groups > 0,
         groups * static_cast<int64_t>(sizeof(PRESEndpointGroup)) +
             (p->maxEndpointGroupCumulativeCharacters > 0 ? p->maxEndpointGroupCumulativeCharacters
                                                          : 0),
         localReaders, false},
    };
    // The same count is written into PRESPsService_delete, as a distance between members and as a
    // loop bound. A row added here needs its member inside that run and all of these numbers
    // changed, or its pool is not deleted.
    static_assert(sizeof(pools) / sizeof(pools[0]) == 33, "the pool table");
    // Stops at the first failure and leaves the pools made so far in the record; the caller hands
    // the record to undoCreation, whose delete frees them.
    for (const PoolDescription &d : pools) {
        // The member stays NULL from the clearing of the record, so code that takes a buffer has
        // to test the pool first when its row has a condition.
        if (!d.made) continue;
        // Taken afresh from the default for each row, so that no setting of one pool carries over
        // to the next.
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // A growth figure is passed on as it stands; the saturation was done when the combined
        // figures above were built.
        property.growth = d.growth;
        // A pool made without this must be used under one exclusive area. Whoever takes buffers
        // from such a pool under a second area has to change its row.
        property.multiThreadedAccess = d.multiThreaded ? 1 : 0;
        /* Match records of readers the match maxima do not count hold
         * match statuses too, like the match tables they grow past the
         * maxima. */
        property.growBeyondMaximal = d.pool == &s->locatorFilterMatchStatusPool ? 1 : 0;
        // The range is tested before the cast to int, since a larger value would be cut to a wrong
        // size. A size outside it skips the call and leaves the member NULL.
        if (d.size > 0 && d.size <= INT32_LIMIT) {
            *d.pool = REDAFastBufferPool_new(static_cast<int>(d.size), d.alignment, &property);
        }
        // One test covers each way to fail: a size of 0 or less, a size past int32, a condition
        // space that did not fit, and a pool the library could not make.
        if (*d.pool == nullptr) {
            // The label is the sole sign of which row failed; the message does not tell a bad size
            // from a lack of memory.
            PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, d.label);
            return false;
        }
    }
    /* Resends to explicit locators (PsWriterResend.cpp): none at first. */
    REDAFastBufferPoolProperty resend = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // One list at first and no maximal, because resends have no configured limit here to size the
    // pool by.
    resend.growth = {1, -1, -1};
    // Takes concurrent access like the other pools that are not tied to one area.
    resend.multiThreadedAccess = 1;
    // Made apart from the table and outside the run of 33 members, so deletion names this pool on
    // its own. It uses the record's own alignment instead of the table's default of 8.
    s->resendListPool = REDAFastBufferPool_new(static_cast<int>(sizeof(PRESPsWriterResendList)),
                                               alignof(PRESPsWriterResendList), &resend);
    // The 33 pools before it exist at this point or were left out by their condition; they stay in
    // the record for undoCreation.
    if (s->resendListPool == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "resendListBufferPool");
        return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Tables */

struct TableDescription {
    // Also compared by address when the tables are made, so a row must use the shared name
    // constant and not a copy of its text.
    const char *name;
    // Size, alignment and comparison of the key. Most keys here are runs of 32-bit words with
    // alignment 4, compared by a function for that number of words.
    REDAOrderedDataType key;
    // A type cannot be left out of a row, so an absent area is given as size 0, which orNull turns
    // into the NULL handed to the database.
    REDAOrderedDataType readOnly; /* size 0: none */
    // For the endpoint and group tables the size comes from layoutArea, so the creator's space
    // lies behind the fixed record in the same area.
    REDAOrderedDataType readWrite;
    // Without a function the allocation's bucket count is ignored as well and the table gets one
    // bucket.
    REDAHashFunction hash; /* NULL: one bucket */
    // Supplies the growth and the bucket count. It points into the service's own copy, so it stays
    // valid as long as the service does.
    const PRESPsServiceAllocation *allocation;
    PRESPsServiceExtraSpaceKind space; /* COUNT: no creator space */
    // The first of cursorCount slots in the service record. That first slot also tells shutdown
    // and undoCreation which of them removes the table.
    REDACursorPerWorker **cursors;
    // Must agree with the count that PRESPsService_delete passes for the same slots; a smaller one
    // there leaves cursors behind.
    int cursorCount;
    /* What the table calls when it frees a removed record (the service
     * as its parameter); NULL: nothing. */
    REDATable_recordFinalizeFunction finalize = nullptr;
};

// Returns a pointer to its argument and not to a copy, so the argument must outlive the use of the
// result; createTable passes a member of a row, which does.
const REDAOrderedDataType *orNull(const REDAOrderedDataType &type)
{
    return type.size == 0 ? nullptr : &type;
}

// Serves the remote topic query table both for its key and for its read-only area, so it reads a
// GUID at the beginning of either. The read-only record must keep its GUID first.
int compareGuid(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(static_cast<const MIGRtpsGuid *>(left),
                               static_cast<const MIGRtpsGuid *>(right));
}

/* Tables 1 to 13 (the semaphore table is made by its own module), the
 * remote topic query table and the partition table; their references are
 * kept while the cursors are not yet made (design note 2). */
constexpr int MAX_TABLES = 16;
// Two parallel arrays, filled up to count: a table's reference and the place where its first
// cursor will appear. At most 12 rows and the topic query table are entered, 13 of the 16 places.
// The semaphore and the partition table are made by other modules and are not entered, so
// undoCreation does not remove them by reference.
struct MadeTables {
    REDAWeakReference table[MAX_TABLES];
    REDACursorPerWorker **firstSlot[MAX_TABLES];
    int count;
};

// Makes one table and enters it in made. No cursor is made here, because shutdown can tell tables
// apart by their slots just when the tables all come before the cursors.
bool createTable(PRESPsService *s, const TableDescription &t, MadeTables *made, REDAWorker *worker)
{
    // A table without a hash function, as the two group tables are, puts its records into one
    // bucket whatever its allocation says.
    const REDAHashDefinition hash = {t.hash,
                                     t.hash == nullptr ? 1 : t.allocation->hashBucketCount};
    // Decides three things together: the callback for the table's own end, the service as
    // parameter of both callbacks, and the count below. They belong together, since the count is
    // about tables whose records need the service when they are freed.
    const bool finalized = t.finalize != nullptr;
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    // On failure nothing has been entered or counted yet, so the clean-up does not see a table
    // that does not exist.
    if (!REDADatabase_createTable(s->database, &table, t.name, &t.key, orNull(t.readOnly),
                                  &t.readWrite, &hash, s->tableEA,
                                  finalized ? PRESPsService_recordFinalizerTableFinalize : nullptr,
                                  finalized ? s : nullptr, t.finalize, finalized ? s : nullptr,
                                  &t.allocation->growth, nullptr, worker)) {
        PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, t.name);
        return false;
    }
    /* design note 5 */
    if (finalized) __atomic_add_fetch(&s->finalizingTableCount, 1, __ATOMIC_ACQ_REL);
    // Entered right after the table exists, so that any later failure finds it.
    made->table[made->count] = table;
    // The slot's address is kept, not its content, which is still NULL here. The clean-up reads
    // the content later and so sees how far cursor creation came.
    made->firstSlot[made->count] = t.cursors;
    // The new table's index is count - 1 from here on; createTablesAndCursors reads it that way
    // straight after the call.
    ++made->count;
    return true;
}

/* Removes the tables of made whose first cursor slot does not exist. */
void removeTablesWithoutCursors(PRESPsService *s, const MadeTables &made, REDAWorker *worker)
{
    // Suppose the cursors of the first three tables exist and the first cursor of the fourth
    // fails: tables 0 to 2 are left to shutdown, and tables 3 and up are removed here by
    // reference.
    for (int i = 0; i < made.count; ++i) {
        // The slot is read now, at clean-up time. A table with a first cursor but without its
        // later ones counts as having a cursor and is left to shutdown.
        if (made.firstSlot[i] == nullptr || *made.firstSlot[i] == nullptr) {
            REDACursorOwn_removeTable(s->database, &made.table[i], worker);
        }
    }
}

// Fills a table's slots in ascending order, so if any slot is set the first one is, which is what
// the clean-up and PRESPsService_countTables test.
bool createCursors(PRESPsService *s, const TableDescription &t, const REDAWeakReference &table)
{
    for (int i = 0; i < t.cursorCount; ++i) {
        // Stored in the record before it is tested, so cursors made before a failure are already
        // where PRESPsService_delete destroys them.
        t.cursors[i] = REDADatabase_createCursorPerWorker(s->database, &table);
        if (t.cursors[i] == nullptr) {
            PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

/* Steps 7 and 8: the tables, then their cursors. */
bool createTablesAndCursors(PRESPsService *s, const PRESPsServiceProperty *property,
                            bool authentication, MadeTables *made, REDAWorker *worker)
{
    // Filled by the four calls below and valid just when each of them succeeds, as a failing call
    // leaves its size unwritten.
    int32_t writerSize, writerAlign, readerSize, readerAlign;
    int32_t publisherSize, publisherAlign, subscriberSize, subscriberAlign;
    // The four areas are laid out before the first table is made, so a creator space that does not
    // fit fails the creation with no table to remove.
    if (!layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_WRITER], sizeof(PRESPsServiceWriterRW),
                    &writerSize, &writerAlign) ||
        !layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_READER], sizeof(PRESPsServiceReaderRW),
                    &readerSize, &readerAlign) ||
        !layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_PUBLISHER],
                    sizeof(PRESPsServiceWriterGroupRW), &publisherSize, &publisherAlign) ||
        !layoutArea(s->extraSpace[PRES_PS_SERVICE_SPACE_SUBSCRIBER],
                    sizeof(PRESPsServiceReaderGroupRW), &subscriberSize, &subscriberAlign)) {
        // One message stands for the four layouts and does not tell which space was too large.
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "user object layout");
        return false;
    }
    const PRESPsServiceAllocation *a = s->allocation;
    // Local endpoints are keyed by two 32-bit words, while remote endpoints take the four words of
    // a full GUID and a match takes five.
    const REDAOrderedDataType endpointKey = {sizeof(PRESPsServiceEndpointKey), 4,
                                             REDAOrderedDataType_compareDoubleUInt, nullptr};
    const REDAOrderedDataType guidKey = {sizeof(MIGRtpsGuid), 4,
                                         REDAOrderedDataType_compareQuadUInt, nullptr};
    const REDAOrderedDataType matchKey = {sizeof(PRESPsServiceMatchKey), 4,
                                          REDAOrderedDataType_compareFiveUInt,
                                          PRESPsServiceMatchKey_print};
    const REDAOrderedDataType groupKey = {sizeof(uint32_t), 4, REDAOrderedDataType_compareUInt,
                                          nullptr};
    // Given as the read-only area by the pending and the group tables; its size 0 becomes a NULL
    // type in createTable.
    const REDAOrderedDataType none = {0, 0, nullptr, nullptr};
    /* A local endpoint's protocol version, vendor id and product version,
     * stored when it is created and announced from there. */
    const REDAOrderedDataType writerRO = {sizeof(PRESPsServiceEndpointRO),
                                          alignof(PRESPsServiceEndpointRO),
                                          PRESPsServiceWriterRO_compare, nullptr};
    const REDAOrderedDataType readerRO = {sizeof(PRESPsServiceEndpointRO),
                                          alignof(PRESPsServiceEndpointRO),
                                          PRESPsServiceReaderRO_compare, nullptr};
    const REDAOrderedDataType remoteWriterRO = {
        sizeof(PRESPsServiceRemoteWriterRO), alignof(PRESPsServiceRemoteWriterRO),
        PRESPsServiceRemoteWriterRO_compare, PRESPsServiceRemoteWriterRO_print};
    const REDAOrderedDataType remoteWriterRW = {
        sizeof(PRESPsServiceRemoteWriterRW), alignof(PRESPsServiceRemoteWriterRW),
        PRESPsServiceRemoteWriterRW_compare, PRESPsServiceRemoteWriterRW_print};
    const REDAOrderedDataType remoteReaderRO = {
        sizeof(PRESPsServiceRemoteReaderRO), alignof(PRESPsServiceRemoteReaderRO),
        PRESPsServiceRemoteReaderRO_compare, PRESPsServiceRemoteReaderRO_print};
    const REDAOrderedDataType remoteReaderRW = {
        sizeof(PRESPsServiceRemoteReaderRW), alignof(PRESPsServiceRemoteReaderRW),
        PRESPsServiceRemoteReaderRW_compare, PRESPsServiceRemoteReaderRW_print};
    // One pair of record types serves both match tables, so a change of the match record affects
    // the writers' and the readers' side alike.
    const REDAOrderedDataType matchRO = {sizeof(PRESPsServiceMatchingRO),
                                         alignof(PRESPsServiceMatchingRO),
                                         PRESPsServiceMatchingRO_compare,
                                         PRESPsServiceMatchingRO_print};
    const REDAOrderedDataType matchRW = {sizeof(PRESPsServiceMatchingRW),
                                         alignof(PRESPsServiceMatchingRW),
                                         PRESPsServiceMatchingRW_compare,
                                         PRESPsServiceMatchingRW_print};
    // The pending record is compared as a single pointer, so that pointer must stay at its
    // beginning.
    const REDAOrderedDataType pendingRW = {sizeof(PRESPsServicePendingMatchRW),
                                           alignof(PRESPsServicePendingMatchRW),
                                           REDAOrderedDataType_comparePointer, nullptr};
    const REDAOrderedDataType filteredKey = {sizeof(PRESPsServiceFilteredKey), 4,
                                             PRESPsServiceFilteredKey_compare, nullptr};
    const REDAOrderedDataType filteredRO = {sizeof(PRESPsServiceFilteredRO),
                                            alignof(PRESPsServiceFilteredRO),
                                            PRESPsServiceFilteredRO_compare,
                                            PRESPsServiceFilteredRO_print};
    const REDAOrderedDataType filteredRW = {sizeof(PRESPsServiceFilteredRW),
                                            alignof(PRESPsServiceFilteredRW),
                                            PRESPsServiceFilteredRW_compare, nullptr};
    const REDAOrderedDataType filterTypeKey = {sizeof(PRESPsServiceFilteredTypeWriterKey),
                                               alignof(PRESPsServiceFilteredTypeWriterKey),
                                               PRESPsServiceFilteredTypeWriterKey_compare,
                                               nullptr};
    const REDAOrderedDataType filterTypeRO = {sizeof(PRESPsServiceFilteredTypeWriterRO),
                                              alignof(PRESPsServiceFilteredTypeWriterRO),
                                              PRESPsServiceFilteredTypeWriterRO_compare, nullptr};
    /* The filtered tables' one-octet read-write placeholder: the database
     * wants an area, the records have none of their own. */
    const REDAOrderedDataType filterTypeRW = {1, 1, nullptr, nullptr};
    const PRESPsServiceAllocation &writerReaderMatches =
        a[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH];
    // The order of rows carries meaning: FIRST_PENDING below is an index into it, and the filtered
    // writer table's place decides when the semaphore table is made. Rows that leave out the last
    // value have no finalizer and are not counted in finalizingTableCount. The two match tables
    // take one cursor more than their constant says, and deletion repeats that + 1.
    const TableDescription tables[] = {
        {PRES_PS_SERVICE_TABLE_NAME_WRITER,
         endpointKey,
         writerRO,
         {writerSize, writerAlign, nullptr, PRESPsServiceWriterRW_print},
         REDAHash_hashSimpleInt,
         &a[PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER],
         PRES_PS_SERVICE_SPACE_WRITER,
         s->writerCursor,
         PRES_PS_SERVICE_WRITER_CURSOR_COUNT,
         PRESPsService_writerTableRecordFinalize},
        {PRES_PS_SERVICE_TABLE_NAME_READER,
         endpointKey,
         readerRO,
         {readerSize, readerAlign, nullptr, PRESPsServiceReaderRW_print},
         REDAHash_hashSimpleInt,
         &a[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER],
         PRES_PS_SERVICE_SPACE_READER,
         s->readerCursor,
         PRES_PS_SERVICE_READER_CURSOR_COUNT,
         PRESPsService_readerTableRecordFinalize},
        {PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, guidKey, remoteReaderRO, remoteReaderRW,
         REDAHash_hashSimpleInt, &a[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER],
         PRES_PS_SERVICE_SPACE_COUNT, s->remoteReaderCursor,
         PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT,
         PRESPsService_remoteReaderTableRecordFinalize},
        {PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, guidKey, remoteWriterRO, remoteWriterRW,
         REDAHash_hashSimpleInt, &a[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER],
         PRES_PS_SERVICE_SPACE_COUNT, s->remoteWriterCursor,
         PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT,
         PRESPsService_remoteWriterTableRecordFinalize},
        {PRES_PS_SERVICE_TABLE_NAME_WRR, matchKey, matchRO, matchRW, REDAHash_hashSimpleQuadInt,
         &writerReaderMatches, PRES_PS_SERVICE_SPACE_COUNT, s->writerReaderMatchCursor,
         PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1},
        {PRES_PS_SERVICE_TABLE_NAME_RRW, matchKey, matchRO, matchRW, REDAHash_hashSimpleQuadInt,
         &a[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH], PRES_PS_SERVICE_SPACE_COUNT,
         s->readerWriterMatchCursor, PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1},
        /* a pending record still parked when its table goes gives its
         * message back to the security channel */
        {PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING, matchKey, none, pendingRW,
         REDAHash_hashSimpleQuadInt, &writerReaderMatches, PRES_PS_SERVICE_SPACE_COUNT,
         &s->writerReaderPendingCursor, 1, PRESPsService_finalizePendingMatchRecord},
        {PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING, matchKey, none, pendingRW,
         REDAHash_hashSimpleQuadInt, &a[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH],
         PRES_PS_SERVICE_SPACE_COUNT, &s->readerWriterPendingCursor, 1,
         PRESPsService_finalizePendingMatchRecord},
        {PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
         groupKey,
         none,
         {subscriberSize, subscriberAlign, nullptr, nullptr},
         nullptr,
         &a[PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER],
         PRES_PS_SERVICE_SPACE_SUBSCRIBER,
         s->readerGroupCursor,
         PRES_PS_SERVICE_GROUP_CURSOR_COUNT,
         PRESPsService_readerGroupTableRecordFinalize},
        {PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
         groupKey,
         none,
         {publisherSize, publisherAlign, nullptr, nullptr},
         nullptr,
         &a[PRES_PS_SERVICE_ALLOCATION_PUBLISHER],
         PRES_PS_SERVICE_SPACE_PUBLISHER,
         s->writerGroupCursor,
         PRES_PS_SERVICE_GROUP_CURSOR_COUNT,
         PRESPsService_writerGroupTableRecordFinalize},
        /* Table 11, "pres semaphore" (blocking area), with its cursor slots
         * and the per-worker semaphore object, is made by the blocking
         * writers' module, between the group tables and the filtered ones
         * (below). */
        {PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR, filteredKey, filteredRO, filteredRW,
         REDAHash_hashSimpleDoubleInt, &writerReaderMatches, PRES_PS_SERVICE_SPACE_COUNT,
         s->filteredWriterRemoteReaderCursor, PRES_PS_SERVICE_FILTERED_WRR_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER, filterTypeKey, filterTypeRO, filterTypeRW,
         REDAHash_hashSimpleDoubleInt, &writerReaderMatches, PRES_PS_SERVICE_SPACE_COUNT,
         &s->filteredTypeWriterCursor, 1},
    };
    // Counts the rows, not the tables that will exist: without authentication two of the twelve
    // are skipped.
    constexpr int TABLE_COUNT = sizeof(tables) / sizeof(tables[0]);
    // Index of the first of two adjacent pending rows: writer, reader, remote reader, remote
    // writer and the two match tables take 0 to 5, so the pending ones are 6 and 7. A row inserted
    // before them shifts this number.
    constexpr int FIRST_PENDING = 6;
    /* Step 7: the tables (the pending ones only with authentication), then
     * the remote topic query table and the partition table. */
    int tableIndex[TABLE_COUNT];
    // tableIndex maps a row to its entry in made, as the two differ once rows are skipped. Without
    // authentication rows 6 and 7 keep -1, and the reader group table in row 8 becomes entry 6.
    for (int i = 0; i < TABLE_COUNT; ++i) {
        // Set before the skip, so that the cursor loop can tell a table left out from one that was
        // made.
        tableIndex[i] = -1;
        // With no pending table the two pending cursor slots stay NULL, and code that uses them
        // has to expect that.
        if (!authentication && (i == FIRST_PENDING || i == FIRST_PENDING + 1)) continue;
        // The call on the right makes the semaphore table as a side effect, once, when the loop
        // reaches the filtered writer row and just before that row's own table is made. Removing
        // or renaming the row would drop the semaphore table too.
        if (tables[i].name == PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR &&
            !PRESPsService_createSemaphoreTable(s, worker)) {
            return false;
        }
        // The tables made before a failure are in made, which belongs to the caller; nothing is
        // undone here.
        if (!createTable(s, tables[i], made, worker)) return false;
        // createTable has just raised count, so the new entry is the last one.
        tableIndex[i] = made->count - 1;
    }
    // Kept in a local as well as in made, since the cursor for this table is made by hand at the
    // end and not by the cursor loop.
    REDAWeakReference topicQueryTable = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsService_createRemoteTopicQueryTable(s, &topicQueryTable, s->tableEA,
                                                   &s->remoteTopicQueryAllocation, worker)) {
        return false;
    }
    // Entered by hand because the exported function knows nothing of made. Without this entry a
    // failure before the table's cursor exists would leave the table in the database.
    made->table[made->count] = topicQueryTable;
    made->firstSlot[made->count] = &s->remoteTopicQueryCursor;
    ++made->count;
    // A limit of 0 leaves the partition table out without an error. When it is made, its cursors
    // come with it, ahead of those of step 8, so it is not entered in made.
    if (property->maxPartitionCumulativeCharacters > 0 &&
        !PRESPsQosTable_createPartitionTableAndCursors(s, property, s->database, s->tableEA,
                                                       worker)) {
        return false;
    }
    /* Step 8: the cursors, table by table in the same order (the pending
     * ones right after the match cursors). */
    for (int i = 0; i < TABLE_COUNT; ++i) {
        // Skips the pending rows when authentication is off; their -1 would otherwise index in
        // front of made's array.
        if (tableIndex[i] < 0) continue;
        if (!createCursors(s, tables[i], made->table[tableIndex[i]])) return false;
    }
    // The last cursor. If it fails, its slot is the one still NULL in made, so undoCreation
    // removes this table by reference and shutdown takes the others.
    s->remoteTopicQueryCursor = REDADatabase_createCursorPerWorker(s->database, &topicQueryTable);
    if (s->remoteTopicQueryCursor == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    // From here on each table in made has a first cursor, so a later failure in PRESPsService_new
    // leaves their removal to shutdown.
    return true;
}

/* ------------------------------------------------------------------------
 * Reliability services */

void deleteReliabilityServices(PRESPsService *s, REDAWorker *worker)
{
    // Each service is tested, because creation does not make any of the six: after a failed
    // creation they are NULL.
    if (s->beReaderService != nullptr) COMMENDBeReaderService_delete(s->beReaderService, worker);
    if (s->beWriterService != nullptr) COMMENDBeWriterService_delete(s->beWriterService, worker);
    if (s->srReaderService != nullptr) COMMENDSrReaderService_delete(s->srReaderService, worker);
    if (s->srWriterService != nullptr) COMMENDSrWriterService_delete(s->srWriterService, worker);
    if (s->anonReaderService != nullptr) {
        COMMENDAnonReaderService_delete(s->anonReaderService, worker);
    }
    if (s->anonWriterService != nullptr) {
        COMMENDAnonWriterService_delete(s->anonWriterService, worker);
    }
    // Cleared because PRESPsService_delete can return early and keep the record; a second call
    // then finds NULL here and does not delete a service twice.
    s->beReaderService = nullptr;
    s->beWriterService = nullptr;
    s->srReaderService = nullptr;
    s->srWriterService = nullptr;
    s->anonReaderService = nullptr;
    s->anonWriterService = nullptr;
}

// Works on slots that were filled, filled in part or not at all, which lets PRESPsService_delete
// run the same list over a complete and a half-built service.
void destroyCursors(PRESPsService *s, REDACursorPerWorker **slots, int count, REDAWorker *worker)
{
    for (int i = 0; i < count; ++i) {
        /* NULL slots are ignored by the database. */
        REDADatabase_destroyCursorPerWorker(s->database, slots[i], worker);
        // Clearing the slot also lowers the result of PRESPsService_countTables and makes a
        // repeated call pass NULL.
        slots[i] = nullptr;
    }
}

/* Logs the failure of a creation step, shuts the half-built object down
 * and deletes it (design note 1). Returns: NULL. */
PRESPsService *undoCreation(PRESPsService *s, const MadeTables &made, REDAWorker *worker)
{
    // Comes first because it reads the cursor slots: PRESPsService_delete sets them to NULL, after
    // which tables with and without cursors look alike.
    removeTablesWithoutCursors(s, made, worker);
    // Takes the tables that do have a cursor, the other half of those in made. It has to precede
    // delete, which destroys the cursors that identify them.
    PRESPsService_shutdown(s, nullptr, worker);
    // Frees the record, so the caller must not touch s afterwards.
    PRESPsService_delete(s, worker);
    // Returned so that a failing step can be written as a single return statement.
    return nullptr;
}

}  // namespace

// Joins the increments of two tables that share a pool. 0 yields to the other value, so the result
// is 0 just when both are: (0, -1) gives -1. Two positive values give the smaller, (8, 32) gives
// 8. With a negative value the larger wins, so (-1, 8) gives 8 and (-1, -1) stays -1.
int32_t PRESPsService_combineIncrement(int32_t a, int32_t b)
{
    if (a == 0) return b;
    if (b == 0) return a;
    if (a >= 0 && b >= 0) return a < b ? a : b;
    return a > b ? a : b;
}

// Adds two maxima, where a negative one means unlimited.
int32_t PRESPsService_addMaximal(int32_t a, int32_t b)
{
    // Tested before the addition, since -1 taken as a number would turn unlimited + 100 into a
    // limit of 99.
    if (a < 0 || b < 0) return -1;
    return saturateMaximal(static_cast<int64_t>(a) + b);
}

// Gives a + b * c for a pool with one buffer per a and one per pair of b and c.
int32_t PRESPsService_addProductMaximal(int32_t a, int32_t b, int32_t c)
{
    // Unlimited wins even over a factor of 0: with b = 0 and c = -1 the result is -1 and not a.
    if (a < 0 || b < 0 || c < 0) return -1;
    // b is widened before the multiplication. 50,000 * 50,000 = 2,500,000,000 does not fit int32
    // and becomes -1. The largest possible product lies below 2^62, so adding a cannot overflow 64
    // bits.
    return saturateMaximal(static_cast<int64_t>(a) + static_cast<int64_t>(b) * c);
}

// Multiplies a maximal by a factor, which the caller in this code gives as 2.
int32_t PRESPsService_scaleMaximal(int32_t value, int32_t factor)
{
    // -1 must stay -1 and not become -2; a maximal of 0 stays 0 as well.
    if (value <= 0) return value;
    return saturateMaximal(static_cast<int64_t>(value) * factor);
}

// The counterpart for initial counts: it is capped at INT32_MAX, where a maximal would turn
// unlimited.
int32_t PRESPsService_scaleInitial(int32_t value, int32_t factor)
{
    // Values of 0 and below are handed back unscaled, so a special negative value keeps its form.
    if (value <= 0) return value;
    return saturateInitial(static_cast<int64_t>(value) * factor);
}

// Adds without a test for negative values, which are taken as plain numbers: two counts of
// 2,000,000,000 give 2,147,483,647, and -1 and 4 give 3. Callers should pass real counts.
int32_t PRESPsService_addInitial(int32_t a, int32_t b)
{
    return saturateInitial(static_cast<int64_t>(a) + b);
}

// Makes the table and hands its reference back through tableOut. The cursor is left to the caller,
// and so is the table's removal if a later step fails. Returns 1, or 0 after logging.
int PRESPsService_createRemoteTopicQueryTable(PRESPsService *s, REDAWeakReference *tableOut,
                                              REDAExclusiveArea *tableEA,
                                              const PRESPsServiceAllocation *allocation,
                                              REDAWorker *worker)
{
    const REDAOrderedDataType key = {sizeof(MIGRtpsGuid), 4, compareGuid, nullptr};
    const REDAOrderedDataType readOnly = {sizeof(PRESPsServiceRemoteTopicQueryRO),
                                          alignof(PRESPsServiceRemoteTopicQueryRO), compareGuid,
                                          nullptr};
    // Has no comparison and no print function, so the two NULLs are intended as absent callbacks.
    const REDAOrderedDataType readWrite = {sizeof(PRESPsServiceRemoteTopicQueryRW),
                                           alignof(PRESPsServiceRemoteTopicQueryRW), nullptr,
                                           nullptr};
    // Unlike the rows' tables this one has a fixed hash function, so its bucket count is taken
    // from the allocation in each case.
    const REDAHashDefinition hash = {REDAHash_hashSimpleQuadInt, allocation->hashBucketCount};
    // Differs from createTable: the record finalizer gets NULL as its parameter and the table is
    // not added to finalizingTableCount. The finalizer must therefore work from the record alone
    // and cannot reach the service.
    if (!REDADatabase_createTable(s->database, tableOut, PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY,
                                  &key, &readOnly, &readWrite, &hash, tableEA, nullptr, nullptr,
                                  PRESPsService_remoteTopicQueryTableRecordFinalize, nullptr,
                                  &allocation->growth, nullptr, worker)) {
        PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY);
        return 0;
    }
    return 1;
}

// Returns the new service, or NULL after logging. The result belongs to the caller and ends with
// shutdown and then PRESPsService_delete. The participant may be NULL: there are then no
// participant properties, no facade and no pending tables.
PRESPsService *PRESPsService_new(const PRESPsServiceProperty *property, REDAWorker *worker)
{
    // These two are needed by each table that is made, so they are tested before anything is
    // allocated. The other pointers of the property are not tested here.
    if (property == nullptr || property->database == nullptr || property->tableEA == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    /* 1: the record */
    PRESPsService *s = nullptr;
    // With no record there is nothing to undo, hence the plain return; failures from the pools on
    // go through undoCreation.
    if (JIXOsapiHeap_allocateStructure(&s, PRESPsService) == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                               static_cast<int>(sizeof(PRESPsService)));
        return nullptr;
    }
    // The whole clean-up rests on this: a NULL pool, cursor, service or plug-in list is how
    // shutdown and delete know that a part was not reached.
    std::memset(s, 0, sizeof *s);
    // Starts with count 0, so that undoCreation can be called before the first table exists.
    MadeTables made = {};
    PRESParticipant *participant = property->participant;
    const PRESSequenceProperty *participantProperties =
        participant != nullptr ? &participant->property.propertyList : nullptr;

    /* 2: object ids */
    int initial = 0;
    // The minimum is the default and stays when the property is missing, unreadable or outside the
    // range from minimum to maximum. Such a value is not logged.
    s->initialAutoObjectId = PRES_PS_SERVICE_INITIAL_AUTO_OBJECT_ID_MIN;
    if (participantProperties != nullptr &&
        PRESSequenceProperty_getInt(participantProperties, &initial,
                                    INITIAL_AUTO_OBJECT_ID_PROPERTY) &&
        initial >= static_cast<int>(PRES_PS_SERVICE_INITIAL_AUTO_OBJECT_ID_MIN) &&
        initial <= static_cast<int>(PRES_PS_SERVICE_INITIAL_AUTO_OBJECT_ID_MAX)) {
        // The cast is sound because the range test has already kept out values below the minimum.
        s->initialAutoObjectId = static_cast<uint32_t>(initial);
    }
    // Each kind of object has its own counter, but all start at the same value, so ids of
    // different kinds may coincide in this part.
    for (int i = 0; i < PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT; ++i) {
        s->nextObjectId[i] = s->initialAutoObjectId;
        s->objectIdWrapped[i] = 0;
    }

    /* 3: the slot table */
    PRESPsService_fillSlotTable(&s->base);

    /* 4: the copies */
    s->database = property->database;
    // The database, the areas, the worker factory and the clock are borrowed: PRESPsService_delete
    // does not free them, and they must outlive the service because deletion still uses the
    // database.
    s->tableEA = property->tableEA;
    s->remoteEndpointEA = property->remoteEndpointEA;
    s->blockingEA = property->blockingEA;
    s->workerFactory = property->workerFactory;
    s->clock = property->clock;
    s->entityEnableListener = property->entityEnableListener;
    s->entityFinalizeListener = property->entityFinalizeListener;
    s->conditionFinalizeListener = property->conditionFinalizeListener;
    s->topicQueryListener = property->topicQueryListener;
    s->sampleInfoListener = property->sampleInfoListener;
    s->allPartitionsMatchDefault = property->allPartitionsMatchDefault;
    s->noPatternDefault = property->noPatternDefault;
    s->writerPropertyListMaxLength = property->writerPropertyListMaxLength;
    s->writerPropertyStringMaxLength = property->writerPropertyStringMaxLength;
    s->readerPropertyListMaxLength = property->readerPropertyListMaxLength;
    s->readerPropertyStringMaxLength = property->readerPropertyStringMaxLength;
    s->maxPartitionCumulativeCharacters = property->maxPartitionCumulativeCharacters;
    s->maxEndpointGroups = property->maxEndpointGroups;
    s->maxEndpointGroupCumulativeCharacters = property->maxEndpointGroupCumulativeCharacters;
    s->channelSeqMaxLength = property->channelSeqMaxLength;
    s->channelFilterExpressionMaxLength = property->channelFilterExpressionMaxLength;
    s->contentFilterPropertyMaxLength = property->contentFilterPropertyMaxLength;
    s->maxLivelinessLossDetectionPeriod = property->maxLivelinessLossDetectionPeriod;
    // Each liveliness duration starts as infinite, because the cleared record would otherwise hold
    // 0, the shortest duration instead of the longest.
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    // The loop variable is a reference, so the assignment reaches the record and not a copy of the
    // element.
    for (JIXNtpTime &d : s->livelinessDuration) d = infinite;
    s->livelinessExtraDuration = infinite;
    // Stays NULL without a participant; installing and removing the forwarders both have to cope
    // with that.
    s->facade = participant != nullptr ? PRESParticipant_getFacade(participant) : nullptr;

    /* 6 goes before 5: the pools read the allocation copies and the
     * condition spaces, which are plain copies of the property. */
    std::memcpy(s->allocation, property->allocation, sizeof s->allocation);
    s->remoteTopicQueryAllocation = property->remoteTopicQueryAllocation;
    s->readConditionGrowth = property->readConditionGrowth;
    s->queryConditionGrowth = property->queryConditionGrowth;
    s->maxGatherDestinations = property->maxGatherDestinations;
    // Must precede createPools, which lays out the condition buffers from it, and the table step,
    // which lays out the endpoint and group areas.
    std::memcpy(s->extraSpace, property->extraSpace, sizeof s->extraSpace);
    // The order publisher, writer, subscriber, reader is the index order of userObjectOffset.
    // fixedSizes below must follow it, or an offset is computed for the wrong record.
    static constexpr PRESPsServiceExtraSpaceKind ENTITY_SPACES[4] = {
        PRES_PS_SERVICE_SPACE_PUBLISHER, PRES_PS_SERVICE_SPACE_WRITER,
        PRES_PS_SERVICE_SPACE_SUBSCRIBER, PRES_PS_SERVICE_SPACE_READER};
    const size_t fixedSizes[4] = {sizeof(PRESPsServiceWriterGroupRW), sizeof(PRESPsServiceWriterRW),
                                  sizeof(PRESPsServiceReaderGroupRW),
                                  sizeof(PRESPsServiceReaderRW)};
    // Stores where the creator's space begins in each kind of record. An offset that does not fit
    // is not reported here; the layout check ahead of the tables fails on it.
    for (int i = 0; i < 4; ++i) {
        const PRESPsServiceExtraSpace &space = s->extraSpace[ENTITY_SPACES[i]];
        s->userObjectOffset[i] =
            PRESParticipant_getUserObjectOffset(fixedSizes[i], space.size, space.alignment);
    }

    /* 5: the pools */
    if (!createPools(s, property)) return undoCreation(s, made, worker);

    /* 7 and 8: tables and cursors */
    const bool authentication =
        participant != nullptr && PRESParticipant_isAuthenticationEnabled(participant) != 0;
    // made is passed by address because the tables of a step that fails midway are known from it
    // alone.
    if (!createTablesAndCursors(s, property, authentication, &made, worker)) {
        return undoCreation(s, made, worker);
    }

    /* 9: listener records */
    PRESPsService_fillListenerRecords(s);

    /* 10 */
    s->localEndpointConfigListener = nullptr;
    s->remoteEndpointConfigListener = nullptr;
    // The listener and its mask are stored together; the mask without a listener would name events
    // that nobody takes.
    s->serviceListener = property->serviceListener;
    s->serviceListenerMask = property->serviceListenerMask;
    s->builtinChannelForwarder = property->builtinChannelForwarder;

    /* 11: the forwarding pairs, installed in the facade */
    PRESPsService_installForwarders(s);

    /* 12 */
    s->statusListener = property->statusListener;
    // Set this late, the member is NULL while pools and tables are made. Code called in those
    // steps, and shutdown after a failure in them, must not reach for s->participant.
    s->participant = participant;
    PRESPsService_initializeWriterSigning(&s->writerSigning, participant);

    /* 13: the writer-history plug-ins */
    if (!PRESPsWriterHistoryPluginList_initialize(&s->writerHistoryPluginList)) {
        // At this point the forwarders are already installed in the facade, so the clean-up must
        // go through PRESPsService_delete, which removes them first.
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "writer history plugin list initialization");
        return undoCreation(s, made, worker);
    }
    // Lends the plug-ins the creator's worker factory and clock; both come from the copies made in
    // step 4.
    const VEXA_WriterHistory_ThreadSettings context = {s->workerFactory, s->clock};
    if (!PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
            &s->writerHistoryPluginList, nullptr, participantProperties, &context)) {
        // The list itself exists by now. Its finalization, with whatever was registered before the
        // failure, is left to PRESPsService_delete.
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "builtin writer history plugin registration");
        return undoCreation(s, made, worker);
    }
    return s;
}

PRESPsService *PRESPsService_new_deprecated(
    PRESParticipant *participant, void *creatorData, const PRESPsServiceProperty *description,
    REDAWorkerFactory *workerFactory, REDADatabase *database, JIXClock *clock,
    REDAExclusiveArea *tableEA, REDAExclusiveArea *remoteEndpointEA,
    REDAExclusiveArea *blockingEA, const PRESPsServiceStatusListener *statusListener,
    const PRESEntityFinalizeListener *entityFinalizeListener,
    const PRESSampleInfoListener *sampleInfoListener, const PRESPsServiceListener *serviceListener,
    PRESStatusMask serviceListenerMask, REDAWorker *worker)
{
    // Built on the stack from the separate arguments, so that both entry points share one creation
    // path.
    PRESPsServiceProperty property;
    // Members that neither the copied range nor an argument fills stay zero, which gives NULL
    // pointers and limits of 0.
    std::memset(&property, 0, sizeof property);
    // Without a description the limits stay 0, and PRESPsService_new then leaves out the pools
    // that depend on a limit above 0.
    if (description != nullptr) {
        /* The resource part, word by word. */
        const size_t begin = offsetof(PRESPsServiceProperty, allocation);
        // The offset of the last member plus its size, so that member is included. The range
        // depends on the order of declaration: a resource member declared before allocation or
        // after this last one is not carried over.
        const size_t end = offsetof(PRESPsServiceProperty, maxEndpointGroupCumulativeCharacters) +
                           sizeof(property.maxEndpointGroupCumulativeCharacters);
        // Copied before the assignments below, so an argument wins over whatever the description
        // holds for the same member.
        std::memcpy(reinterpret_cast<char *>(&property) + begin,
                    reinterpret_cast<const char *>(description) + begin, end - begin);
    }
    property.participant = participant;
    property.creatorData = creatorData;
    property.workerFactory = workerFactory;
    property.database = database;
    property.clock = clock;
    property.tableEA = tableEA;
    property.remoteEndpointEA = remoteEndpointEA;
    property.blockingEA = blockingEA;
    // Copied by value, so the caller's listener structure need not outlive the call; NULL leaves
    // an empty listener. The same holds for the three below.
    if (statusListener != nullptr) property.statusListener = *statusListener;
    if (entityFinalizeListener != nullptr) property.entityFinalizeListener = *entityFinalizeListener;
    if (sampleInfoListener != nullptr) property.sampleInfoListener = *sampleInfoListener;
    if (serviceListener != nullptr) property.serviceListener = *serviceListener;
    property.serviceListenerMask = serviceListenerMask;
    PRESPsService *s = PRESPsService_new(&property, worker);
    // The property was local and the service undid itself, so nothing is left to free; the message
    // just adds this entry point's name.
    if (s == nullptr) {
        PRESPsService_logError(NEW_DEPRECATED_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                               "PRESPsService from service description");
    }
    return s;
}

// Expects the tables to be removed already, which is shutdown's work. It goes from users to
// providers: forwarders and reliability services, cursors, semaphores, then the removed records,
// and the pools those records return buffers to come after them. NULL is accepted.
void PRESPsService_delete(PRESPsService *s, REDAWorker *worker)
{
    if (s == nullptr) return;
    /* a failed creation would leave the facade calling into freed memory */
    PRESPsService_removeForwarders(s);
    deleteReliabilityServices(s, worker);
    // The counts from here on mirror the cursorCount of the table rows. A slot that creation did
    // not reach is NULL and passes through.
    destroyCursors(s, s->writerCursor, PRES_PS_SERVICE_WRITER_CURSOR_COUNT, worker);
    destroyCursors(s, s->readerCursor, PRES_PS_SERVICE_READER_CURSOR_COUNT, worker);
    destroyCursors(s, s->remoteWriterCursor, PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT, worker);
    destroyCursors(s, s->remoteReaderCursor, PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT, worker);
    // The + 1 matches the additional cursor that creation makes for each match table; the constant
    // alone would leave one cursor behind.
    destroyCursors(s, s->writerReaderMatchCursor, PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1, worker);
    destroyCursors(s, s->readerWriterMatchCursor, PRES_PS_SERVICE_MATCH_CURSOR_COUNT + 1, worker);
    // NULL for a service without authentication, since no pending table was made.
    destroyCursors(s, &s->writerReaderPendingCursor, 1, worker);
    destroyCursors(s, &s->readerWriterPendingCursor, 1, worker);
    destroyCursors(s, s->writerGroupCursor, PRES_PS_SERVICE_GROUP_CURSOR_COUNT, worker);
    destroyCursors(s, s->readerGroupCursor, PRES_PS_SERVICE_GROUP_CURSOR_COUNT, worker);
    destroyCursors(s, s->filteredWriterRemoteReaderCursor,
                   PRES_PS_SERVICE_FILTERED_WRR_CURSOR_COUNT, worker);
    destroyCursors(s, &s->filteredTypeWriterCursor, 1, worker);
    destroyCursors(s, &s->remoteTopicQueryCursor, 1, worker);
    // The partition and semaphore cursors were made by their own modules and are returned through
    // them, also when the partition table was left out.
    PRESPsQosTable_destroyPartitionCursors(s, worker);
    PRESPsService_deleteSemaphores(s, worker);
    /* design note 5 */
    if (!PRESPsService_finalizeRemovedRecords(s, worker)) return;
    // Reached once the removed records are finalized; before that the function returns and keeps
    // the record and its pools, as records still waiting would return buffers to them. The pool
    // members are then walked as one array that begins here.
    REDAFastBufferPool **pools = &s->publisherGroupDataPool;
    // 33 adjacent pointers span 32 steps from the first to the last. The check measures that
    // distance alone, so a pointer of another type put between them would pass only if the count
    // were changed with it.
    static_assert(offsetof(PRESPsService, readerEndpointGroupPool) -
                          offsetof(PRESPsService, publisherGroupDataPool) ==
                      32 * sizeof(REDAFastBufferPool *),
                  "the 33 pools lie side by side");
    // Pools left out by their condition, or not reached by a failed creation, are passed as NULL.
    for (int i = 0; i < 33; ++i) REDAFastBufferPool_delete(pools[i]);
    REDAFastBufferPool_delete(s->resendListPool);
    // nodePool tells whether the list was initialized: a creation that failed in the pools or
    // tables leaves it NULL, and finalizing is skipped.
    if (s->writerHistoryPluginList.nodePool != nullptr) {
        PRESPsWriterHistoryPluginList_finalize(&s->writerHistoryPluginList);
    }
    // The last use of the members; the plug-in list and the pools must be gone by now because
    // their pointers are lost here.
    std::memset(s, 0, sizeof *s);
    JIXOsapiHeap_freeStructure(s);
}

// Counts tables by their first cursor slot, so a table that was made but has no cursor yet does
// not show. Returns 0 for NULL.
int PRESPsService_countTables(const PRESPsService *s)
{
    if (s == nullptr) return 0;
    // One slot for each of 15 tables, the semaphore and partition tables included. A full service
    // gives 15, one without authentication 13, and one without the partition table as well 12. A
    // new table needs its first slot here.
    const REDACursorPerWorker *const firstSlots[] = {
        s->writerCursor[0],         s->readerCursor[0],
        s->remoteWriterCursor[0],   s->remoteReaderCursor[0],
        s->writerReaderMatchCursor[0], s->readerWriterMatchCursor[0],
        s->writerReaderPendingCursor, s->readerWriterPendingCursor,
        s->writerGroupCursor[0],    s->readerGroupCursor[0],
        s->blocking.semaphoreCursor[0], s->partitionCursor[0],
        s->filteredWriterRemoteReaderCursor[0], s->filteredTypeWriterCursor,
        s->remoteTopicQueryCursor};
    int count = 0;
    // Each slot adds 1 or 0, so the sum falls as shutdown or deletion clears slots and is 0 once
    // they are all NULL.
    for (const REDACursorPerWorker *slot : firstSlots) count += slot != nullptr ? 1 : 0;
    return count;
}

/* Durable subscription manager: the state in memory; the DS table part is
 * in WriterHistoryDurableSubscriptionManagerOdbc.cpp, which this file
 * calls (it reads rows and hands them to the visitors given here).
 *
 * Design notes
 *  - Quorum levels: level i holds what at least i acknowledgments reached.
 *    An acknowledgment (only what is new to its reader) is merged into
 *    level 1; what it shares with level i's old content is promoted to
 *    level i + 1. The last level's target is the record's acknowledged set.
 *    State set directly (no reader) counts at every level at once.
 *  - Subscriptions chain in strcmp order; each record keeps the cumulative
 *    intersection and protocol SN of its subscription and all before it,
 *    so a recomputation starts at the predecessor of the first changed
 *    subscription. */
#include "writer_history/WriterHistoryDurableSubscriptionManager.h"

#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"
#include "writer_history/WriterHistoryLog.h"

#include "platform/Heap.h"

#include <cstring>
#include <utility>

namespace {

constexpr int SHARED_BIT = WRITERHISTORY_SUBMODULE_MASK_SHARED;

#define DSM_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), SHARED_BIT, (CONTEXT), __VA_ARGS__)
#define DSM_ERROR(CONTEXT, ...) DSM_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define DSM_FATAL(CONTEXT, ...)                               \
    do {                                                      \
        DSM_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__); \
        JIXLog_onAssert();                                    \
    } while (0)

// These bits record how far construction got. A bit is set once its step has succeeded, so
// deleting a half-built manager finalizes the subscription list and releases the allocator
// descriptions that really exist. The pools have no bit; deletion passes their pointers on as they
// stand.
enum : uint32_t {
    BUILT_SUBSCRIPTION_DESCRIPTION = 1u << 0,
    BUILT_SUBSCRIPTION_LIST = 1u << 1,
    BUILT_RECORD_DESCRIPTION = 1u << 2,
    BUILT_INTERVAL_DESCRIPTION = 1u << 3,
    BUILT_WORK = 1u << 4,
};

// The zero argument asks the pool for cleared buffers. Code that takes a subscription, record or
// quorum level still clears the buffer itself, so a recycled one does not carry old links or
// numbers into its next use.
REDAFastBufferPool *makePool(int size, int zero)
{
    REDAFastBufferPoolProperty p = {};
    p.growth.initial = 2;
    p.growth.maximal = -1;
    p.growth.increment = -1;
    p.zeroBufferContent = zero;
    return REDAFastBufferPool_new(size, 8, &p);
}

// Null in gives null out, so the result of a lookup or of a step to the next node can be passed
// straight in at the end of the list.
WriterHistoryDurableSubscription *subscriptionOf(const REDASkiplistNode *n)
{
    return n == nullptr ? nullptr : static_cast<WriterHistoryDurableSubscription *>(n->userData);
}

// The key is a cleared object on the stack, so strncpy over one byte less than the field leaves a
// terminator in place. assertDurSub cuts a stored name in the same way: an overlong name still
// finds its subscription, and two names that agree up to the cut share one.
REDASkiplistNode *findSubscriptionNode(const WriterHistoryDurableSubscriptionManager *m,
                                       const char *name)
{
    WriterHistoryDurableSubscription local; /* only the name is compared */
    std::memset(static_cast<void *>(&local), 0, sizeof local);
    std::strncpy(local.name, name, sizeof local.name - 1);
    return REDASkiplist_findNodeEA(&m->subscriptionList, &local);
}

// The flag and the list membership are separate. finishDurable clears the flag but leaves the node
// linked, so a writer marked again only gets its flag back, and walkers of the list or of the
// records test the flag where it matters. The test for inlineList keeps a node from being linked
// twice.
void markDurableChanged(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *v)
{
    v->durAckChanged = 1;
    if (v->durAckChangedNode.node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->durAckChangedList, &v->durAckChangedNode.node);
    }
}

void releaseQuorumList(WriterHistoryDurableSubscriptionManager *m,
                       WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    // The casts between node and level rely on the node being at the start of the level object.
    // The target pointer is not finalized here: for the last level it refers to the acknowledged
    // list of the record, which removeDurSubVirtualWriter finalizes itself.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&r->quorumList)) {
        REDAInlineList_removeNodeEA(&r->quorumList, n);
        WriterHistoryDurableSubscriptionQuorumLevel *q =
            reinterpret_cast<WriterHistoryDurableSubscriptionQuorumLevel *>(n);
        REDASequenceNumberIntervalList_finalize(&q->protocolList);
        REDASequenceNumberIntervalList_finalize(&q->applicationList);
        REDAFastBufferPool_returnBuffer(m->quorumPool, q);
    }
}

int nameBefore(const WriterHistoryDurableSubscription *a, const WriterHistoryDurableSubscription *b)
{
    return std::strcmp(a->name, b->name) < 0;
}

// Keeps the earliest changed subscription in name order. If "b" and then "d" change, "b" stays,
// and the walk that starts there reaches "d" anyway; if "a" changes next, it replaces "b".
void noteChanged(WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s)
{
    if (m->recomputeFrom == nullptr || nameBefore(s, m->recomputeFrom)) m->recomputeFrom = s;
}

// Replaces the content of the target. The target is cleared first, so both arguments must be
// different lists: copying a list onto itself would leave it empty.
int copyList(REDASequenceNumberIntervalList *to, const REDASequenceNumberIntervalList *from)
{
    REDASequenceNumberIntervalList_clear(to);
    return REDASequenceNumberIntervalList_merge(to, nullptr, from);
}

/* A record that could not be had: an ordinary message when the virtual
 * writer list had no room (returns 1), else a fatal one (returns 0). */
int logRecordFailure(const char *context, int reason, const char *what)
{
    if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        DSM_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, what);
        return 1;
    }
    DSM_FATAL(context, &JIX_LOG_ASSERT_FAILURE_s, what);
    return 0;
}

int isEmpty(const REDASequenceNumberIntervalList *l)
{
    return REDASequenceNumberIntervalList_getIntervalCount(l) == 0;
}

}  // namespace

// Reduces strcmp to -1, 0 or 1. The order has to agree with nameBefore, because the skiplist order
// is the chain along which cumulative values are built and recomputeFrom is chosen by nameBefore.
int WriterHistoryDurableSubscription_compare(const void *left, const void *right)
{
    const int c = std::strcmp(static_cast<const WriterHistoryDurableSubscription *>(left)->name,
                              static_cast<const WriterHistoryDurableSubscription *>(right)->name);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Records are keyed by virtual GUID alone, so a subscription has at most one record per virtual
// writer, and a lookup key needs no other field filled in.
int WriterHistoryDurableSubscriptionVirtualWriter_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(
        &static_cast<const WriterHistoryDurableSubscriptionVirtualWriter *>(left)->virtualGuid,
        &static_cast<const WriterHistoryDurableSubscriptionVirtualWriter *>(right)->virtualGuid);
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

WriterHistoryDurableSubscriptionManager *WriterHistoryDurableSubscriptionManager_new(
    const WriterHistoryDurableSubscriptionManagerProperty *property,
    WriterHistoryVirtualWriterList *virtualWriterList, const char *tableSuffix, void *connection)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_new";
    // A positive interval limit and a connection must come together: the limit without a
    // connection, or a connection without the limit, is refused before anything is allocated. With
    // neither, the manager keeps its state in memory alone.
    if ((property->maxIntervals > 0) != (connection != nullptr)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                  "durable subscription table not available");
        return nullptr;
    }
    WriterHistoryDurableSubscriptionManager *m = nullptr;
    if (JIXOsapiHeap_allocateStructure(&m, WriterHistoryDurableSubscriptionManager) == nullptr) {
        DSM_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "durable subscription manager");
        return nullptr;
    }
    m->virtualWriterGuid = property->virtualWriterGuid;
    m->virtualWriterList = virtualWriterList;
    m->maxIntervals = property->maxIntervals;
    // Records start out cleared, with a cumulative stamp of 0. Starting the chain at 1 makes a new
    // record count as not computed until processDurableRecord has stamped it.
    m->chainStamp = 1;
    const char *failure = nullptr;
    const char *initFailure = nullptr;
    const int intervalSize = sizeof(REDASequenceNumberInterval) > 80
                                 ? static_cast<int>(sizeof(REDASequenceNumberInterval))
                                 : 80;
    // One chain of steps that stops at the first failure. Each comma expression sets the bit of
    // the previous step before trying its own, so a bit stands for finished work. For example,
    // when the record pool cannot be made, the record description bit is already set and deletion
    // releases that description.
    if (!REDASkiplist_newDefaultAllocator(&m->subscriptionListDescription, 31, 2)) {
        failure = "durable subscription list description";
    } else if (m->built |= BUILT_SUBSCRIPTION_DESCRIPTION,
               !REDASkiplist_init(&m->subscriptionList, &m->subscriptionListDescription,
                                  WriterHistoryDurableSubscription_compare, nullptr, 0, 0)) {
        initFailure = "durable subscription list";
    } else if (m->built |= BUILT_SUBSCRIPTION_LIST,
               (m->subscriptionPool = makePool(sizeof(WriterHistoryDurableSubscription), 1)) ==
                   nullptr) {
        failure = "durable subscription pool";
    } else if (!REDASkiplist_newDefaultAllocator(
                   &m->recordListDescription,
                   static_cast<int8_t>(
                       REDASkiplist_getOptimumMaximumLevel(property->maxVirtualWriters)),
                   2)) {
        failure = "durable subscription virtual writer list description";
    } else if (m->built |= BUILT_RECORD_DESCRIPTION,
               (m->recordPool = makePool(sizeof(WriterHistoryDurableSubscriptionVirtualWriter),
                                         1)) == nullptr) {
        failure = "remote reader virtual writer pool";
    } else if ((m->quorumPool = makePool(sizeof(WriterHistoryDurableSubscriptionQuorumLevel), 0)) ==
               nullptr) {
        failure = "quorum pool";
    } else if ((m->intervalPool = makePool(intervalSize, 0)) == nullptr) {
        failure = "sequence number interval pool";
    } else if (!REDASkiplist_newDefaultAllocator(
                   &m->intervalListDescription,
                   static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(property->maxSamples)),
                   2)) {
        failure = "sn interval list description";
    } else if (m->built |= BUILT_INTERVAL_DESCRIPTION,
               !REDASequenceNumberIntervalList_initialize(&m->work[0], &m->intervalListDescription,
                                                          m->intervalPool, nullptr, 0) ||
                   !REDASequenceNumberIntervalList_initialize(
                       &m->work[1], &m->intervalListDescription, m->intervalPool, nullptr, 0)) {
        initFailure = "sequence number interval list";
    }
    if (failure == nullptr && initFailure == nullptr) {
        m->built |= BUILT_WORK;
        // Reached with all memory parts ready, since the table half receives the finished manager.
        // When it fails, neither message below is set, and the code goes on to tear the manager
        // down.
        if (connection == nullptr ||
            WriterHistoryDurableSubscriptionManager_createDatabase(
                m, tableSuffix, static_cast<WriterHistoryOdbcConnection *>(connection)))
            return m;
    }
    if (failure != nullptr) DSM_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, failure);
    if (initFailure != nullptr) DSM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, initFailure);
    // Works on a partly built manager: deletion goes by the bits and pointers set so far.
    WriterHistoryDurableSubscriptionManager_delete(m);
    return nullptr;
}

// Takes down in order of dependence: subscriptions with their records, then the lists, then the
// allocator descriptions, and the pools after the lists that drew buffers from them. The virtual
// writer list is not owned and must still exist here, because removing a subscription marks its
// writers as changed.
void WriterHistoryDurableSubscriptionManager_delete(WriterHistoryDurableSubscriptionManager *m)
{
    if (m == nullptr) return;
    if (m->built & BUILT_SUBSCRIPTION_LIST) {
        // Takes the first node again on every pass instead of stepping on from the current one,
        // since removeDurSub deletes that node. The removal makes no call to the table half, so it
        // drops the state in memory.
        while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->subscriptionList)) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(m, nullptr, subscriptionOf(n));
        }
        REDASkiplist_finalize(&m->subscriptionList);
    }
    REDASequenceNumberIntervalList_finalize(&m->work[0]);
    REDASequenceNumberIntervalList_finalize(&m->work[1]);
    if (m->built & BUILT_SUBSCRIPTION_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->subscriptionListDescription);
    }
    if (m->built & BUILT_RECORD_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->recordListDescription);
    }
    if (m->built & BUILT_INTERVAL_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->intervalListDescription);
    }
    REDAFastBufferPool_delete(m->subscriptionPool);
    REDAFastBufferPool_delete(m->recordPool);
    REDAFastBufferPool_delete(m->quorumPool);
    REDAFastBufferPool_delete(m->intervalPool);
    WriterHistoryDurableSubscriptionManager_deleteDatabase(m);
    JIXOsapiHeap_freeStructure(m);
}

/* ------------------------------------------------------------------------
 * Restore from the table and synchronization: the database half reads the
 * rows, the updates they cause are made here. */

namespace {

/* Reads the row of a new record back into its state and counts it at
 * every quorum level (none: it stays unpersisted). Returns: 1, or 0
 * (logged). */
int restoreRecordState(WriterHistoryDurableSubscriptionManager *m,
                       WriterHistoryDurableSubscription *s,
                       WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    static const char *const CONTEXT =
        "WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState";
    // Stays 0 when the table has no row for this record. The record then keeps its empty state and
    // persisted stays 0, which is a normal outcome and not a failure.
    int found = 0;
    if (!WriterHistoryDurableSubscriptionManager_readDurSubVirtualWriterRow(m, &found, s, r))
        return 0;
    if (!found) return 1;
    // The row has filled the acknowledged list, which is also the target of the last level.
    // Passing it as the input without a reader copies it into the lower levels too. With quorum 2
    // and a restored 1-5, level 1 also gets 1-5, so the levels agree again before new
    // acknowledgments arrive.
    if (!WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(m, nullptr, r, 1, nullptr,
                                                                         &r->acknowledged)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur sub quorum");
        return 0;
    }
    // The protocol lists of the levels are rebuilt from the single restored number: 12 becomes the
    // range 1-12 at every level. This matters for later gaps. If 20-25 then reaches the last
    // level, the first interval still ends at 12 and so does the protocol SN. A restored number
    // below 1 has nothing to rebuild.
    const REDASequenceNumber one = {0, 1};
    if (REDASequenceNumber_compare(&r->lastProtocolAckSn, &one) >= 0) {
        const REDASequenceNumber range[2] = {one, r->lastProtocolAckSn};
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(m, nullptr, r, 1,
                                                                             range, nullptr)) {
            DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur sub quorum");
            return 0;
        }
    }
    r->persisted = 1;
    return 1;
}

// What restoreRow needs besides the GUID of the row. It sits on the stack of
// restoreSubscriptionState and is valid for the duration of that one visit.
struct RestoreVisit {
    WriterHistoryDurableSubscriptionManager *manager;
    WriterHistoryDurableSubscription *subscription;
};

/* One stored row of a subscription being restored: its record, which
 * reads its own row back. A virtual writer list without room skips the
 * row. */
int restoreRow(void *context, const MIGRtpsGuid *guid)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_restoreDurSubState";
    RestoreVisit *visit = static_cast<RestoreVisit *>(context);
    int reason = 0;
    if (WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
            visit->manager, &reason, visit->subscription, guid) != nullptr)
        return 1;
    // The return value steers the visit: 1 after a lack of room lets it go on with the next row, 0
    // makes the restore of the subscription fail.
    return logRecordFailure(CONTEXT, reason, "durable subscription virtual writer");
}

/* Reads every row of a new subscription back, asserting one record per
 * row. Returns: 1, or 0 (logged). */
int restoreSubscriptionState(WriterHistoryDurableSubscriptionManager *m,
                             WriterHistoryDurableSubscription *s)
{
    RestoreVisit visit = {m, s};
    const WriterHistoryDurableSubscriptionRowVisitor visitor = {&visit, restoreRow};
    return WriterHistoryDurableSubscriptionManager_visitDurSubRows(m, s, &visitor);
}

/* A name of the table: known when a subscription has it, which then counts
 * a change. */
int noteKnownName(void *context, const char *name)
{
    WriterHistoryDurableSubscription *s = WriterHistoryDurableSubscriptionManager_findDurSub(
        static_cast<WriterHistoryDurableSubscriptionManager *>(context), name);
    // The answer tells the table half whether to keep the rows of this name: 0 marks it as unknown
    // to the manager, and those rows are to be deleted.
    if (s == nullptr) return 0;
    ++s->changeCount;
    return 1;
}

}  // namespace

int WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(
    WriterHistoryDurableSubscriptionManager *m)
{
    // Without a table there is nothing to compare, which counts as success.
    if (m->database == nullptr) return 1;
    const WriterHistoryDurableSubscriptionNameVisitor visitor = {m, noteKnownName};
    return WriterHistoryDurableSubscriptionManager_deleteUnknownDurSubRows(m, &visitor);
}

/* ------------------------------------------------------------------------
 * Subscriptions */

WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_findDurSub(
    WriterHistoryDurableSubscriptionManager *m, const char *name)
{
    return subscriptionOf(findSubscriptionNode(m, name));
}

// Finds the subscription or builds it in steps: link it into the chain, set up its record list,
// read back stored rows, then make sure it has a record for the manager's own virtual writer. Once
// it is linked, failures are undone through removeDurSub, which copes with a subscription that is
// only partly set up.
WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_assertDurSub(
    WriterHistoryDurableSubscriptionManager *m, int *existed, const char *name, int32_t quorum)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_assertDurSub";
    if (WriterHistoryDurableSubscription *s =
            WriterHistoryDurableSubscriptionManager_findDurSub(m, name)) {
        if (existed != nullptr) *existed = 1;
        s->quorum = quorum; /* the levels of existing records stay */
        return s;
    }
    WriterHistoryDurableSubscription *s = static_cast<WriterHistoryDurableSubscription *>(
        REDAFastBufferPool_getBuffer(m->subscriptionPool));
    if (s == nullptr) {
        DSM_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "durable subscription");
        return nullptr;
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    std::strncpy(s->name, name, sizeof s->name - 1);
    s->quorum = quorum;
    int was = 0;
    // The node must be new. An existing one would contradict the lookup above, so it is treated
    // like a failed insertion and the buffer goes back to the pool.
    if (REDASkiplist_assertNodeEA(&m->subscriptionList, &was, s, 0, 0) == nullptr || was) {
        REDAFastBufferPool_returnBuffer(m->subscriptionPool, s);
        DSM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
        return nullptr;
    }
    // The new subscription takes part in the intersection of its own place and of those after it,
    // so the recomputation has to start here at the latest. Raising the stamp makes cumulative
    // values computed for the old chain count as outdated.
    noteChanged(m, s);
    ++m->chainStamp;
    if (!REDASkiplist_init(&s->virtualWriterList, &m->recordListDescription,
                           WriterHistoryDurableSubscriptionVirtualWriter_compare, nullptr, 0, 0)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "durable subscription virtual writer list");
        WriterHistoryDurableSubscriptionManager_removeDurSub(m, nullptr, s);
        return nullptr;
    }
    // Set right after the list exists, because removeDurSub and findDurSubVirtualWriter touch the
    // record list only when this is set. The removal just above therefore skips it.
    s->virtualWriterListInitialized = 1;
    if (existed != nullptr) *existed = 0;
    if (m->database != nullptr && !restoreSubscriptionState(m, s)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "restore durable subscription state");
        WriterHistoryDurableSubscriptionManager_removeDurSub(m, nullptr, s);
        return nullptr;
    }
    int reason = 0;
    // Reading the rows back may already have created this record, since asserting a record with
    // the manager's own GUID sets ownVirtualWriter.
    if (s->ownVirtualWriter == nullptr &&
        WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
            m, &reason, s, &m->virtualWriterGuid) == nullptr) {
        // A full virtual writer list does not undo the subscription. It is returned without an own
        // record, so code that uses ownVirtualWriter has to expect null.
        if (logRecordFailure(CONTEXT, reason, "durable subscription virtual writer")) return s;
        WriterHistoryDurableSubscriptionManager_removeDurSub(m, nullptr, s);
        return nullptr;
    }
    return s;
}

// A subscription passed in wins over the name, and an unknown name is ignored. Records go first,
// then the place in the chain, and the buffer last, because the searches in the subscription list
// still compare the name stored in it.
void WriterHistoryDurableSubscriptionManager_removeDurSub(
    WriterHistoryDurableSubscriptionManager *m, const char *name,
    WriterHistoryDurableSubscription *s)
{
    if (s == nullptr) s = WriterHistoryDurableSubscriptionManager_findDurSub(m, name);
    if (s == nullptr) return;
    if (s->virtualWriterListInitialized) {
        while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&s->virtualWriterList)) {
            WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(
                m, s, static_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(n->userData));
        }
        REDASkiplist_finalize(&s->virtualWriterList);
        s->virtualWriterListInitialized = 0;
    }
    // Leaving the chain can widen the intersection for every virtual writer, including those this
    // subscription had no record for. So the writers of the whole list are marked, not just those
    // of the removed records.
    for (REDAInlineListNode *n =
             REDAInlineList_getFirst(&m->virtualWriterList->virtualWriterInfoList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        WriterHistoryVirtualWriter *v =
            reinterpret_cast<WriterHistoryVirtualWriterInfo *>(n)->owner;
        if (v != nullptr) markDurableChanged(m->virtualWriterList, v);
    }
    // The search goes by name, so the node found is checked to belong to this very object before
    // it is unlinked.
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&m->subscriptionList, s);
    if (node == nullptr || node->userData != s) {
        DSM_FATAL("WriterHistoryDurableSubscriptionManager_removeDurSub", &JIX_LOG_ANY_FAILURE_s,
                  "update durable subscription state");
        // The buffer is returned below in this case too, so recomputeFrom must not go on pointing
        // to it.
        if (m->recomputeFrom == s) m->recomputeFrom = nullptr;
    } else {
        // recomputeFrom must name a subscription that stays in the list. With a, b and c, removing
        // b moves the start to c; a start at a is earlier and stays. Removing c has no successor,
        // so the start falls back to b, whose cumulative values then become the result of the
        // chain.
        if (m->recomputeFrom == nullptr || !nameBefore(m->recomputeFrom, s)) {
            m->recomputeFrom = subscriptionOf(REDASkiplistNode_getNext(node));
            /* The last subscription left: its predecessor ends the chain. */
            REDASkiplistNode *back = REDASkiplistNode_getBackward(node);
            if (m->recomputeFrom == nullptr && back != nullptr && back != m->subscriptionList.head) {
                m->recomputeFrom = subscriptionOf(back);
            }
        }
        // Stepping the cursor back lets a caller remove the subscription it has just been given
        // and go on: the next getNextDurSub yields the one after the removed one.
        if (m->subscriptionCursor == node) {
            m->subscriptionCursor = REDASkiplistNode_getBackward(node);
        }
        REDASkiplist_removeNodeEA(&m->subscriptionList, s);
        REDASkiplist_deleteNode(&m->subscriptionList, node);
        // The remaining cumulative values were computed with the old membership, so they must not
        // serve as a prefix any more.
        ++m->chainStamp;
    }
    REDAFastBufferPool_returnBuffer(m->subscriptionPool, s);
}

int WriterHistoryDurableSubscriptionManager_getDurSubCount(
    const WriterHistoryDurableSubscriptionManager *m)
{
    return m->subscriptionList.nodeCount;
}

WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getFirstDurSub(
    WriterHistoryDurableSubscriptionManager *m)
{
    // The manager holds a single cursor. A second walk started inside a first one moves it, and
    // the outer walk then continues from wherever the inner one stopped.
    m->subscriptionCursor = REDASkiplist_getFirstNode(&m->subscriptionList);
    return subscriptionOf(m->subscriptionCursor);
}

WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getNextDurSub(
    WriterHistoryDurableSubscriptionManager *m)
{
    // A null cursor means that the walk has ended or was not started. It stays null until
    // getFirstDurSub is called again.
    if (m->subscriptionCursor == nullptr) return nullptr;
    m->subscriptionCursor = REDASkiplistNode_getNext(m->subscriptionCursor);
    return subscriptionOf(m->subscriptionCursor);
}

/* ------------------------------------------------------------------------
 * Subscription virtual writers */

WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *, WriterHistoryDurableSubscription *s,
    const MIGRtpsGuid *guid)
{
    // The subscription may have been linked without its record list being set up; searching the
    // list would then be invalid.
    if (!s->virtualWriterListInitialized) return nullptr;
    WriterHistoryDurableSubscriptionVirtualWriter key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.virtualGuid = *guid;
    REDASkiplistNode *n = REDASkiplist_findNodeEA(&s->virtualWriterList, &key);
    return n == nullptr ? nullptr
                        : static_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(n->userData);
}

// Finds the record or creates it with its lists, one quorum level per required acknowledgment and
// a link to the shared virtual writer, then reads its stored row. A caller that gets null can tell
// a lack of room from other failures by the reason. Since it creates what is missing, even a
// question about a subscription can add a record.
WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *m, int *failReason,
    WriterHistoryDurableSubscription *s, const MIGRtpsGuid *guid)
{
    static const char *const CONTEXT =
        "WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter";
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    // Preset to the general error so that the early returns need not set it. It is cleared on
    // success and replaced when the virtual writer list reports its own reason.
    reason = WRITERHISTORY_RETCODE_ERROR;
    if (WriterHistoryDurableSubscriptionVirtualWriter *r =
            WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(m, s, guid)) {
        reason = 0;
        return r;
    }
    if (!s->virtualWriterListInitialized) return nullptr;
    WriterHistoryDurableSubscriptionVirtualWriter *r =
        static_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(
            REDAFastBufferPool_getBuffer(m->recordPool));
    if (r == nullptr) {
        DSM_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "durable subscription virtual writer");
        return nullptr;
    }
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->virtualGuid = *guid;
    // The record is reachable in two ways: the skiplist serves lookups by GUID, the inline list
    // serves the walk over the records in updateDurAckState. Both must be kept in step, hence the
    // unlinking when the skiplist refuses the node.
    REDAInlineList_addNodeToBackEA(&s->virtualWriters, &r->node);
    int was = 0;
    if (REDASkiplist_assertNodeEA(&s->virtualWriterList, &was, r, 0, 0) == nullptr || was) {
        REDAInlineList_removeNodeEA(&s->virtualWriters, &r->node);
        REDAFastBufferPool_returnBuffer(m->recordPool, r);
        DSM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription virtual writer");
        return nullptr;
    }
    const char *failure = nullptr;
    if (!REDASequenceNumberIntervalList_initialize(&r->acknowledged, &m->intervalListDescription,
                                                   m->intervalPool, nullptr, 0) ||
        !REDASequenceNumberIntervalList_initialize(&r->cumulativeSet, &m->intervalListDescription,
                                                   m->intervalPool, nullptr, 0)) {
        failure = "sequence number interval list";
        DSM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, failure);
    }
    r->listsInitialized = 1;
    // The number of levels is taken from the quorum at this moment and stays with the record. A
    // quorum below 1 gives no levels, and updateDurSubQuorumState then leaves the record
    // unchanged.
    for (int32_t level = 1; failure == nullptr && level <= s->quorum; ++level) {
        WriterHistoryDurableSubscriptionQuorumLevel *q =
            static_cast<WriterHistoryDurableSubscriptionQuorumLevel *>(
                REDAFastBufferPool_getBuffer(m->quorumPool));
        if (q == nullptr) {
            DSM_FATAL("WriterHistoryDurableSubscriptionManager_initializeVirtualWriterQuorumList",
                      &JIX_LOG_GET_FAILURE_s, "quorum");
            failure = "quorum list";
            break;
        }
        std::memset(static_cast<void *>(q), 0, sizeof *q);
        q->level = level;
        if (!REDASequenceNumberIntervalList_initialize(
                &q->protocolList, &m->intervalListDescription, m->intervalPool, nullptr, 0) ||
            !REDASequenceNumberIntervalList_initialize(
                &q->applicationList, &m->intervalListDescription, m->intervalPool, nullptr, 0)) {
            // This level is not linked to the record yet, so releaseQuorumList could not find it
            // and it has to be given back by hand. Levels linked earlier are released with the
            // record.
            REDASequenceNumberIntervalList_finalize(&q->protocolList);
            REDAFastBufferPool_returnBuffer(m->quorumPool, q);
            failure = "quorum list";
            break;
        }
        // With quorum 3, levels 1 and 2 gather in their own application lists and level 3 writes
        // straight into the acknowledged list. With quorum 1 the single level does so at once.
        q->target = level == s->quorum ? &r->acknowledged : &q->applicationList;
        REDAInlineList_addNodeToBackEA(&r->quorumList, &q->node);
    }
    if (failure == nullptr) {
        int listReason = 0;
        // The virtual writer belongs to the shared list, and records of other subscriptions may
        // refer to the same one. The record only points to it, and removing the record does not
        // release it.
        r->virtualWriter = WriterHistoryVirtualWriterList_assertVirtualWriter(
            m->virtualWriterList, &listReason, nullptr, guid, 0, 0, 0, 0, 0);
        if (r->virtualWriter == nullptr) {
            failure = "virtual writer";
            if (listReason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                DSM_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, failure);
            } else {
                DSM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, failure);
            }
            reason = listReason;
        }
    }
    if (failure != nullptr) {
        const int keep = reason;
        WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(m, s, r);
        reason = keep;
        return nullptr;
    }
    // Must precede the restore and the refresh below, because the refresh reads the protocol SN
    // through this pointer.
    if (MIGRtpsGuid_compare(guid, &m->virtualWriterGuid) == 0) s->ownVirtualWriter = r;
    if (m->database != nullptr) {
        if (!restoreRecordState(m, s, r)) {
            DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "restore durable subscription state");
            WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(m, s, r);
            return nullptr;
        }
        // A stored row may have raised the protocol SN of the own record; the subscription's copy,
        // which isSampleDurAck reads, has to follow.
        WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(m, s);
    }
    reason = 0;
    return r;
}

// Also serves as the undo step for a record whose creation failed halfway, hence the tests for
// lists, virtual writer and inline link. The buffer goes back last, since the skiplist search
// still compares the GUID stored in it.
void WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *r)
{
    releaseQuorumList(m, r);
    if (r->listsInitialized) {
        REDASequenceNumberIntervalList_finalize(&r->acknowledged);
        REDASequenceNumberIntervalList_finalize(&r->cumulativeSet);
    }
    // With the record gone, the intersection for this virtual writer can differ, so it has to be
    // looked at in the next recomputation.
    if (r->virtualWriter != nullptr) markDurableChanged(m->virtualWriterList, r->virtualWriter);
    if (s->ownVirtualWriter == r) s->ownVirtualWriter = nullptr;
    if (r->node.inlineList != nullptr) REDAInlineList_removeNodeEA(&s->virtualWriters, &r->node);
    REDASkiplistNode *n = REDASkiplist_removeNodeEA(&s->virtualWriterList, r);
    if (n != nullptr) REDASkiplist_deleteNode(&s->virtualWriterList, n);
    REDAFastBufferPool_returnBuffer(m->recordPool, r);
}

/* ------------------------------------------------------------------------
 * Acknowledgments */

int WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(
    WriterHistoryDurableSubscriptionManager *, WriterHistoryDurableSubscription *s)
{
    // The subscription's number only moves forward. If it is 20 and the own record says 15, it
    // stays 20; at 25 it follows. Without an own record nothing happens.
    if (s->ownVirtualWriter != nullptr &&
        REDASequenceNumber_compare(&s->ownVirtualWriter->lastProtocolAckSn, &s->lastProtocolAckSn) >
            0) {
        s->lastProtocolAckSn = s->ownVirtualWriter->lastProtocolAckSn;
    }
    return 1;
}

// Feeds one acknowledgment through the levels from the first to the last. A range goes to the
// protocol lists, intervals go to the application targets, and a range wins if both are given. The
// changed flag reports growth of the last level alone, so an acknowledgment still short of the
// quorum succeeds with changed at 0. Both work lists are shared scratch space, so the input must
// not be one of them.
int WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
    WriterHistoryDurableSubscriptionManager *m, int *changed,
    WriterHistoryDurableSubscriptionVirtualWriter *r, int noReader, const REDASequenceNumber *range,
    const REDASequenceNumberIntervalList *intervals)
{
    static const char *const CONTEXT =
        "WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState";
    if (changed != nullptr) *changed = 0;
    const REDASequenceNumberIntervalList *input = intervals;
    // The range becomes a list with one interval, so both kinds take the same path below. A
    // reversed range such as 5 to 4 leaves the list empty and ends in the return for empty input.
    if (range != nullptr) {
        REDASequenceNumberIntervalList_clear(&m->work[0]);
        if (REDASequenceNumber_compare(&range[0], &range[1]) <= 0 &&
            !REDASequenceNumberIntervalList_assertInterval(&m->work[0], nullptr, &range[0],
                                                           &range[1], nullptr, nullptr)) {
            DSM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "sequence number interval");
            return 0;
        }
        input = &m->work[0];
    }
    if (input == nullptr || isEmpty(input) || REDAInlineList_getSize(&r->quorumList) == 0) return 1;
    int grew = 0;
    int reachedLast = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->quorumList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryDurableSubscriptionQuorumLevel *q =
            reinterpret_cast<WriterHistoryDurableSubscriptionQuorumLevel *>(n);
        const int last = REDAInlineListNode_getNext(n) == nullptr;
        REDASequenceNumberIntervalList *levelList = range != nullptr ? &q->protocolList : q->target;
        // Input and result of the intersection must be different lists, so the two work lists take
        // turns: input in the first promotes into the second, the next level goes back to the
        // first.
        REDASequenceNumberIntervalList *promoted = input == &m->work[0] ? &m->work[1] : &m->work[0];
        // The overlap must be taken before the merge; afterwards the level would contain the whole
        // input and everything would be promoted at once. With quorum 2, a first reader's 1-5
        // stays in level 1. A second reader's 3-7 overlaps it in 3-5, which moves to level 2,
        // while level 1 becomes 1-7.
        if (!last && !noReader &&
            !REDASequenceNumberIntervalList_intersect(promoted, input, levelList)) {
            DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "intersect sequence number interval list");
            return 0;
        }
        // Reset per level, so that after the loop it speaks for the last level reached. The merge
        // is skipped when the list is its own input, as happens at the last level when a restored
        // acknowledged list is replayed.
        grew = 0;
        if (input != levelList && !REDASequenceNumberIntervalList_merge(levelList, &grew, input)) {
            DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        if (last) {
            reachedLast = 1;
            break;
        }
        // With a reader, the next level sees just the promoted part, and an empty one ends the
        // walk early. Without a reader, the full input goes on to the next level.
        if (!noReader) {
            input = promoted;
            if (isEmpty(input)) break;
        }
    }
    if (!reachedLast || !grew) return 1;
    if (range != nullptr) {
        WriterHistoryDurableSubscriptionQuorumLevel *lastLevel =
            reinterpret_cast<WriterHistoryDurableSubscriptionQuorumLevel *>(
                REDAInlineList_getLast(&r->quorumList));
        // The protocol SN is the end of the first interval, so numbers beyond a gap do not count
        // yet: 1-4 and 7-9 give 4, and once 5-6 is added the result is 9.
        REDASequenceNumberInterval *first =
            REDASequenceNumberIntervalList_getFirstInterval(&lastLevel->protocolList);
        if (first != nullptr) r->lastProtocolAckSn = first->last;
    }
    if (changed != nullptr) *changed = 1;
    return 1;
}

// Entry point for an acknowledgment. The subscription is given directly or found through the name
// held by the reader; without either there is nothing to record, which is a success. The update
// then runs through the quorum levels, and further steps follow only when the last level grew.
int WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const WriterHistoryRemoteReader *reader, const MIGRtpsGuid *guid,
    const REDASequenceNumber *range, const REDASequenceNumberIntervalList *intervals)
{
    static const char *const CONTEXT =
        "WriterHistoryDurableSubscriptionManager_updateDurSubAckState";
    if (s == nullptr) {
        if (reader == nullptr || !reader->hasDurableSubscription) return 1;
        s = WriterHistoryDurableSubscriptionManager_findDurSub(m, reader->durableSubscriptionName);
        if (s == nullptr) return 1;
    }
    int reason = 0;
    WriterHistoryDurableSubscriptionVirtualWriter *r =
        WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(m, &reason, s, guid);
    if (r == nullptr) {
        /* lack of room and every other failure alike: the acknowledgment was not applied */
        logRecordFailure(CONTEXT, reason, "durable subscription virtual writer");
        return 0;
    }
    int changed = 0;
    // A missing reader means that the state is set directly, so it counts at all levels at once
    // instead of as one acknowledgment.
    if (!WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
            m, &changed, r, reader == nullptr, range, intervals)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur sub quorum");
        return 0;
    }
    if (!changed) return 1;
    if (range != nullptr && intervals == nullptr) {
        WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(m, s);
    }
    // From here on the acknowledged state has really grown. Progress in the lower levels returned
    // above, so it neither triggers a write to the table nor starts a recomputation.
    ++s->changeCount;
    markDurableChanged(m->virtualWriterList, r->virtualWriter);
    if (m->database != nullptr &&
        !WriterHistoryDurableSubscriptionManager_persistDurSubState(m, s, r)) {
        DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "persist durable subscription");
        return 0;
    }
    noteChanged(m, s);
    return 1;
}

namespace {

// Applies one subscription's record to the running result of its virtual writer: durAckWork[1]
// holds the set, durableSn the lowest protocol SN so far, and durAckWork[0] is scratch. Calls must
// follow the order of the chain. If the first record has 1-10 with SN 8 and the second 1-6 with SN
// 6, the result after the second is 1-6 with SN 6.
int processDurableRecord(WriterHistoryDurableSubscriptionVirtualWriter *r, int first,
                         int fromPrefix, uint64_t stamp, const char *context)
{
    WriterHistoryVirtualWriter *v = r->virtualWriter;
    // The predecessor's cumulative values already cover it and the subscriptions before it, so
    // they are loaded and the record itself stays untouched, stamp included.
    if (first && fromPrefix) {
        if (!copyList(v->durAckWork[1], &r->cumulativeSet)) {
            DSM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        v->durableSn = r->cumulativeProtocolSn;
        return 1;
    }
    // Start of the chain: there is nothing to intersect with yet, so the record's own state
    // becomes the running result.
    if (first) {
        if (!copyList(v->durAckWork[1], &r->acknowledged) ||
            !copyList(&r->cumulativeSet, &r->acknowledged)) {
            DSM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        v->durableSn = r->lastProtocolAckSn;
        r->cumulativeProtocolSn = r->lastProtocolAckSn;
        r->cumulativeStamp = stamp;
        return 1;
    }
    if (!REDASequenceNumberIntervalList_intersect(v->durAckWork[0], v->durAckWork[1],
                                                  &r->acknowledged)) {
        DSM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "intersect sequence number interval list");
        return 0;
    }
    // The intersection was written to the scratch list, and swapping the pointers makes it the
    // running result without a copy.
    std::swap(v->durAckWork[0], v->durAckWork[1]);
    if (!copyList(&r->cumulativeSet, v->durAckWork[1])) {
        DSM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
        return 0;
    }
    if (REDASequenceNumber_compare(&r->lastProtocolAckSn, &v->durableSn) < 0) {
        v->durableSn = r->lastProtocolAckSn;
    }
    // Saved with the stamp so that a later walk can start behind this subscription instead of at
    // the beginning of the chain.
    r->cumulativeProtocolSn = v->durableSn;
    r->cumulativeStamp = stamp;
    return 1;
}

/* 1 when the record of subscription s for v holds cumulative values
 * computed since the chain last changed. */
int cumulativeIsCurrent(WriterHistoryDurableSubscriptionManager *m,
                        WriterHistoryDurableSubscription *s, const WriterHistoryVirtualWriter *v)
{
    // Uses the lookup that creates nothing. A subscription without a record for this writer has no
    // cumulative values and counts as outdated.
    const WriterHistoryDurableSubscriptionVirtualWriter *r =
        WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(m, s, &v->virtualGuid);
    return r != nullptr && r->cumulativeStamp == m->chainStamp;
}

/* 1 when the walk may start from the predecessor's cumulative values:
 * those of every virtual writer it covers (single, or each changed one)
 * are current. */
int prefixIsCurrent(WriterHistoryDurableSubscriptionManager *m,
                    WriterHistoryDurableSubscription *predecessor,
                    const WriterHistoryVirtualWriter *single)
{
    if (single != nullptr) return cumulativeIsCurrent(m, predecessor, single);
    for (REDAInlineListNode *c = REDAInlineList_getFirst(&m->virtualWriterList->durAckChangedList);
         c != nullptr; c = REDAInlineListNode_getNext(c)) {
        const WriterHistoryVirtualWriter *v =
            reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
        // Writers that are still linked but no longer marked are not part of this walk, so their
        // stamps do not matter.
        if (v->durAckChanged && !cumulativeIsCurrent(m, predecessor, v)) return 0;
    }
    return 1;
}

// Compares the finished result with the previous durable set: with 1-5 before and 1-8 now,
// newDurAckSet receives 6-8. This has to come before the swap, which makes the result current and
// turns the old set into a work list for the next walk.
int finishDurable(WriterHistoryVirtualWriter *v, int clearMark, const char *context)
{
    if (!REDASequenceNumberIntervalList_substract(v->newDurAckSet, v->durAckWork[1],
                                                  v->durAckSet)) {
        DSM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "substract sequence number interval list");
        return 0;
    }
    std::swap(v->durAckWork[1], v->durAckSet);
    if (clearMark) v->durAckChanged = 0;
    return 1;
}

}  // namespace

// Rebuilds the durable state of one virtual writer, or of the marked ones when no GUID is given.
// It walks the chain from the first changed subscription, lets each record narrow the running
// result, and then publishes that result through finishDurable. With no change noted it returns at
// once.
int WriterHistoryDurableSubscriptionManager_updateDurAckState(
    WriterHistoryDurableSubscriptionManager *m, const MIGRtpsGuid *guid)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_updateDurAckState";
    if (m->recomputeFrom == nullptr) return 1;
    WriterHistoryVirtualWriterList *list = m->virtualWriterList;
    WriterHistoryVirtualWriter *single = nullptr;
    if (guid != nullptr) {
        int reason = 0;
        single = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, guid, 0,
                                                                    0, 0, 0, 0);
        if (single == nullptr) {
            return logRecordFailure(CONTEXT, reason, "virtual writer");
        }
        // Saved before the walk overwrites durableSn, so that the old and the new value can both
        // be read afterwards.
        single->previousDurableSn = single->durableSn;
    } else {
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->durAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            WriterHistoryVirtualWriter *v =
                reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
            v->previousDurableSn = v->durableSn;
        }
    }
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&m->subscriptionList, m->recomputeFrom);
    if (node == nullptr) {
        DSM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find durable subscription");
        return 0;
    }
    // The node before the first subscription is the list head, which carries no subscription. A
    // start at the first subscription therefore has no prefix to use.
    REDASkiplistNode *predecessor = REDASkiplistNode_getBackward(node);
    int fromPrefix = predecessor != nullptr && predecessor != m->subscriptionList.head;
    if (fromPrefix && !prefixIsCurrent(m, subscriptionOf(predecessor), single)) {
        /* A subscription joined or left since the predecessor's values
         * were computed: the chain is computed from its first one. */
        fromPrefix = 0;
        node = REDASkiplist_getFirstNode(&m->subscriptionList);
    }
    int first = 1;
    // With a usable prefix the walk begins one subscription early, and that first step merely
    // loads the saved values. For a chain a, b, c with a change in c, b supplies the result of a
    // and b, and c alone is intersected.
    for (REDASkiplistNode *n = fromPrefix ? predecessor : node; n != nullptr;
         n = REDASkiplistNode_getNext(n), first = 0) {
        WriterHistoryDurableSubscription *s = subscriptionOf(n);
        if (guid != nullptr) {
            int reason = 0;
            WriterHistoryDurableSubscriptionVirtualWriter *r =
                WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(m, &reason, s,
                                                                                  guid);
            if (r == nullptr) {
                if (logRecordFailure(CONTEXT, reason, "durable subscription virtual writer"))
                    continue;
                return 0;
            }
            if (!processDurableRecord(r, first, fromPrefix, m->chainStamp, CONTEXT)) return 0;
            continue;
        }
        // Gives this subscription a record for the changed writers before its records are walked.
        // A subscription that has acknowledged nothing then contributes an empty set; without a
        // record it would be passed over, and the result would look as if it had acknowledged
        // everything.
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->durAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            WriterHistoryVirtualWriter *v =
                reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
            int reason = 0;
            if (WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
                    m, &reason, s, &v->virtualGuid) == nullptr) {
                if (logRecordFailure(CONTEXT, reason, "durable subscription virtual writer"))
                    return 0;
            }
        }
        for (REDAInlineListNode *rn = REDAInlineList_getFirst(&s->virtualWriters); rn != nullptr;
             rn = REDAInlineListNode_getNext(rn)) {
            WriterHistoryDurableSubscriptionVirtualWriter *r =
                reinterpret_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(rn);
            if (r->virtualWriter != nullptr && r->virtualWriter->durAckChanged &&
                !processDurableRecord(r, first, fromPrefix, m->chainStamp, CONTEXT)) {
                return 0;
            }
        }
    }
    if (single != nullptr) {
        if (!finishDurable(single, 0, CONTEXT)) return 0;
    } else {
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->durAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            WriterHistoryVirtualWriter *v =
                reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
            if (v->durAckChanged && !finishDurable(v, 1, CONTEXT)) return 0;
        }
    }
    // Cleared at the very end. The failure returns above leave it set, so the next call does the
    // walk again.
    m->recomputeFrom = nullptr;
    return 1;
}

// Looks in two places: the subscription's protocol SN, compared with sn, and the acknowledged set
// of the record for this GUID, searched for virtualSn. The acknowledged set is the target of the
// last level, so a sample that has not reached the quorum there is not found in it.
int WriterHistoryDurableSubscriptionManager_isSampleDurAck(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const MIGRtpsGuid *guid, const REDASequenceNumber *virtualSn, const REDASequenceNumber *sn)
{
    static const char *const CONTEXT = "WriterHistoryDurableSubscriptionManager_isSampleDurAck";
    int reason = 0;
    WriterHistoryDurableSubscriptionVirtualWriter *r =
        WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(m, &reason, s, guid);
    if (r == nullptr) {
        logRecordFailure(CONTEXT, reason, "durable subscription virtual writer");
        return 1;
    }
    // A null sn skips the protocol comparison. With a protocol SN of 20, a sample with sn 18 is
    // acknowledged whatever its virtual SN; sn 21 is decided by the acknowledged set.
    if (sn != nullptr && REDASequenceNumber_compare(sn, &s->lastProtocolAckSn) <= 0) return 1;
    return REDASequenceNumberIntervalList_containsSequenceNumber(&r->acknowledged, virtualSn) ? 1
                                                                                              : 0;
}

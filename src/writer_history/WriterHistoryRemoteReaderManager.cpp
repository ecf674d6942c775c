/* Remote reader manager, for the in-memory history.
 *
 * Design notes
 *  - Readers sit in readerList and, when they ask for application
 *    acknowledgment, in appAckReaderList, both in GUID order. A record of
 *    an application-acknowledging reader for a virtual writer keeps the
 *    reader's set and the intersection with every earlier reader's set
 *    (its prefix), so a change at reader R recomputes from R's predecessor
 *    on: the walk reuses the predecessor's prefix, and writes each prefix
 *    in place (no working copies).
 *  - A message that only adds to a reader's set merges just what is new
 *    into the set and, when the reader's prefix was current, into the
 *    prefix (intersected with the predecessor's), so the walk can keep it.
 *    "Current" is told by stamps: each computed prefix gets a new one and
 *    records its predecessor's; a rebuilt set clears its stamp, and a
 *    reader added or removed before it changes the predecessor's.
 *  - Acknowledgment intervals come from peers: an interval whose first SN
 *    is above its last, or below 1, names no sample and is skipped with a
 *    warning instead of reaching the interval lists.
 *  - A durable subscription name of 256 characters or more does not fit
 *    the reader's name field: the reader is kept without membership, with
 *    a warning, rather than under a cut name that another could share. */
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcError.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SHARED_BIT = WRITERHISTORY_SUBMODULE_MASK_SHARED;

#define RRM_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), SHARED_BIT, (CONTEXT), __VA_ARGS__)
#define RRM_ERROR(CONTEXT, ...) RRM_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define RRM_WARN(CONTEXT, ...) RRM_LOG(JIX_LOG_BIT_WARN, CONTEXT, __VA_ARGS__)
// Logs first and then raises the assertion hook. Callers still return an error after it, so they
// do not depend on the hook ending the program. The do-while form makes it a single statement,
// usable after an if without braces.
#define RRM_FATAL(CONTEXT, ...)                               \
    do {                                                      \
        RRM_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__); \
        JIXLog_onAssert();                                    \
    } while (0)

/* What exists, for deletion. */
enum : uint32_t {
    // Each bit is set once its step has succeeded, so that deletion undoes what exists and nothing
    // else. Pools need no bit, as their pointers tell.
    BUILT_READER_DESCRIPTION = 1u << 0,
    BUILT_READER_LIST = 1u << 1,
    BUILT_APPACK_DESCRIPTION = 1u << 2,
    BUILT_APPACK_LIST = 1u << 3,
    BUILT_RECORD_DESCRIPTION = 1u << 4,
    BUILT_INTERVAL_DESCRIPTION = 1u << 5,
    BUILT_SCRATCH = 1u << 6,
};

const REDASequenceNumber SN_ONE = {0, 1};
// Larger than any number a reader can reach in practice; it starts the search for a minimum and,
// if still there at the end, tells that nothing was compared.
const REDASequenceNumber SN_INFINITE = {0x7FFFFFFF, 0xFFFFFFFFu};

REDAFastBufferPool *makePool(int size, int32_t maximal)
{
    REDAFastBufferPoolProperty p = {};
    // Keeps the first allocation within a small limit: a maximal of 1 starts with 1 buffer, while
    // 2 or more, or a negative value, starts with 2.
    p.growth.initial = maximal >= 0 && maximal < 2 ? (maximal > 0 ? maximal : 1) : 2;
    p.growth.maximal = maximal;
    p.growth.increment = -1;
    p.zeroBufferContent = 1;
    return REDAFastBufferPool_new(size, 8, &p);
}

int8_t levelFor(int32_t hint)
{
    return static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(hint));
}

// Passes NULL through, so the result of a step past the end of a list can be handed in directly.
WriterHistoryRemoteReader *readerOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr : static_cast<WriterHistoryRemoteReader *>(node->userData);
}

REDASkiplistNode *findReaderNode(const REDASkiplist *list, const MIGRtpsGuid &guid)
{
    // A bare GUID serves as the search key although the list holds readers. This works because the
    // comparison reads both sides as a GUID, which requires guid to stay the first member of the
    // reader.
    return REDASkiplist_findNodeEA(list, &guid);
}

void markChanged(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *v)
{
    // The flag is set on each call, but the node is appended only when it is on no list, so a
    // writer is listed at most once. A walk clears the flag and leaves the node, hence a listed
    // writer is not necessarily a changed one.
    v->appAckChanged = 1;
    if (v->appAckChangedNode.node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->appAckChangedList, &v->appAckChangedNode.node);
    }
}

/* Copies the peer's intervals into list, skipping those that name no
 * sample. Returns: 1 or 0 (interval list failure). */
int copyIntervals(REDASequenceNumberIntervalList *list, MIGRtpsAppAckPerVirtualWriter *ack,
                  const char *context)
{
    // Lists passed in are reused between messages, so leftovers of the last one must go first.
    REDASequenceNumberIntervalList_clear(list);
    for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(ack);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(ack)) {
        // Tests each interval as a whole: [5, 3] is skipped for its order and [0, 4] for its first
        // number, without trimming it to [1, 4]. The remaining intervals of the message are still
        // taken.
        if (REDASequenceNumber_compare(&i->first, &i->last) > 0 ||
            REDASequenceNumber_compare(&i->first, &SN_ONE) < 0) {
            RRM_WARN(context, &JIX_LOG_INVALID_s, "acknowledgment interval");
            continue;
        }
        if (!REDASequenceNumberIntervalList_assertInterval(list, nullptr, &i->first, &i->last,
                                                           nullptr, nullptr)) {
            RRM_FATAL(context, &JIX_LOG_ASSERT_FAILURE_s, "sequence number interval");
            return 0;
        }
    }
    return 1;
}

// Clears before merging, so a failed merge leaves the target without its old content. Callers
// clear the stamp of a prefix before they rebuild it this way.
int copyList(REDASequenceNumberIntervalList *to, const REDASequenceNumberIntervalList *from)
{
    REDASequenceNumberIntervalList_clear(to);
    return REDASequenceNumberIntervalList_merge(to, nullptr, from);
}

/* 1 when every SN of inner is in outer: one walk over both (their cursors
 * move). */
int containsAll(REDASequenceNumberIntervalList *outer, REDASequenceNumberIntervalList *inner)
{
    REDASequenceNumberInterval *o = REDASequenceNumberIntervalList_getFirstInterval(outer);
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(inner);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(inner)) {
        // Both lists ascend, so outer never has to go back. With outer [1,5] [9,12], inner [2,3]
        // [10,12] gives 1; inner [4,6] gives 0, because [1,5] ends before 6. An empty inner gives
        // 1.
        while (o != nullptr && REDASequenceNumber_compare(&o->last, &i->first) < 0) {
            o = REDASequenceNumberIntervalList_getNextInterval(outer);
        }
        /* Touching intervals are joined in a list, so one interval of
         * outer must hold all of i. */
        if (o == nullptr || REDASequenceNumber_compare(&o->first, &i->first) > 0 ||
            REDASequenceNumber_compare(&o->last, &i->last) < 0) {
            return 0;
        }
    }
    return 1;
}

/* Makes set equal to replacement. When added (replacement minus set) is
 * known and set lost nothing, only added is merged in; else set is
 * rebuilt. Returns: 1 or 0 (interval list failure). */
int replaceSet(REDASequenceNumberIntervalList *set, REDASequenceNumberIntervalList *replacement,
               const REDASequenceNumberIntervalList *added)
{
    // With set 1-4, replacement 1-6 and added 5-6, only 5-6 is merged. If replacement is 2-6,
    // number 1 was lost; a merge could not take it out, so the set is rebuilt.
    if (added != nullptr && containsAll(replacement, set)) {
        return REDASequenceNumberIntervalList_merge(set, nullptr, added);
    }
    return copyList(set, replacement);
}

}  // namespace

// Used both to order readers and to look one up by GUID, so either argument may be a reader or a
// plain GUID.
int WriterHistoryRemoteReader_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(static_cast<const MIGRtpsGuid *>(left),
                               static_cast<const MIGRtpsGuid *>(right));
}

// The same arrangement for a reader's records: virtualWriterGuid must remain the first member of
// the record.
int WriterHistoryRemoteReaderVirtualWriter_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(static_cast<const MIGRtpsGuid *>(left),
                               static_cast<const MIGRtpsGuid *>(right));
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

WriterHistoryRemoteReaderManager *WriterHistoryRemoteReaderManager_new(
    const WriterHistoryRemoteReaderManagerProperty *property,
    WriterHistoryVirtualWriterList *virtualWriterList, const char *tableSuffix,
    const MIGRtpsGuid *writerGuid, void *connection, REDASequenceNumber *historySn)
{
    static const char *const CONTEXT = "WriterHistoryRemoteReaderManager_new";
    // The suffix matters only with a database connection. A length equal to the field size is
    // refused too, which leaves room for the terminator that strcpy writes below.
    if (connection != nullptr &&
        (tableSuffix == nullptr ||
         std::strlen(tableSuffix) >= sizeof(WriterHistoryRemoteReaderManager::tableSuffix))) {
        RRM_FATAL(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "table suffix");
        return nullptr;
    }
    WriterHistoryRemoteReaderManager *m = nullptr;
    // The code below counts on a zeroed structure: built is only added to, and deletion after an
    // early failure looks at pool pointers and a statement handle that were not reached.
    if (JIXOsapiHeap_allocateStructure(&m, WriterHistoryRemoteReaderManager) == nullptr) {
        RRM_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "remote reader manager");
        return nullptr;
    }
    m->property = *property;
    m->virtualWriterList = virtualWriterList;
    m->writerGuid = *writerGuid;
    // Kept as a pointer, since the history's number moves on and the current value is wanted at
    // each refresh. The variable must outlive the manager.
    m->historySn = historySn;
    // Makes a refresh pass over the history's own virtual writer when it looks for the first
    // number not acknowledged.
    m->skipOwnVirtualWriter = 1;
    m->guidParameterLength = 16;
    m->connection = static_cast<WriterHistoryOdbcConnection *>(connection);
    if (connection != nullptr) std::strcpy(m->tableSuffix, tableSuffix);
    const char *failure = nullptr;
    const char *initFailure = nullptr;
    // Each branch condition tries one step and is reached only if the step before succeeded. The
    // comma operator records that earlier success in built before the next attempt, so at the
    // first failure the chain stops with built exact and one of the two messages set.
    if (!REDASkiplist_newDefaultAllocator(&m->readerListDescription,
                                          levelFor(property->maxRemoteReaders), 2)) {
        failure = "remote reader list description";
    } else if (m->built |= BUILT_READER_DESCRIPTION,
               !REDASkiplist_init(&m->readerList, &m->readerListDescription,
                                  WriterHistoryRemoteReader_compare, nullptr, 0, 0)) {
        initFailure = "remote reader list";
    } else if (m->built |= BUILT_READER_LIST,
               (m->readerPool = makePool(sizeof(WriterHistoryRemoteReader),
                                         property->maxRemoteReaders)) == nullptr) {
        failure = "remote reader pool";
    } else if (!REDASkiplist_newDefaultAllocator(&m->appAckReaderListDescription,
                                                 levelFor(property->maxAppAckRemoteReaders), 2)) {
        failure = "AppAck remote reader list description";
    } else if (m->built |= BUILT_APPACK_DESCRIPTION,
               !REDASkiplist_init(&m->appAckReaderList, &m->appAckReaderListDescription,
                                  WriterHistoryRemoteReader_compare, nullptr, 0, 0)) {
        initFailure = "AppAck remote reader list";
    } else if (m->built |= BUILT_APPACK_LIST,
               !REDASkiplist_newDefaultAllocator(&m->readerVirtualWriterListDescription,
                                                 levelFor(property->maxVirtualWriters), 2)) {
        failure = "remote reader virtual writer list description";
    } else if (m->built |= BUILT_RECORD_DESCRIPTION,
               (m->readerVirtualWriterPool =
                    makePool(sizeof(WriterHistoryRemoteReaderVirtualWriter), -1)) == nullptr) {
        failure = "remote reader virtual writer pool";
    } else if ((m->intervalPool =
                    makePool(sizeof(REDASequenceNumberInterval) > 80
                                 ? static_cast<int>(sizeof(REDASequenceNumberInterval))
                                 : 80,
                             -1)) == nullptr) {
        failure = "sequence number interval pool";
    } else if (!REDASkiplist_newDefaultAllocator(&m->intervalListDescription,
                                                 levelFor(property->maxSamples), 2)) {
        failure = "sn interval list description";
    } else if (m->built |= BUILT_INTERVAL_DESCRIPTION,
               !REDASequenceNumberIntervalList_initialize(&m->scratchIntervals1,
                                                          &m->intervalListDescription,
                                                          m->intervalPool, nullptr, 0) ||
                   !REDASequenceNumberIntervalList_initialize(&m->scratchIntervals2,
                                                              &m->intervalListDescription,
                                                              m->intervalPool, nullptr, 0)) {
        initFailure = "sequence number interval list";
    }
    if (failure == nullptr && initFailure == nullptr) {
        m->built |= BUILT_SCRATCH;
        // The database statement comes last because its builder receives the manager and may use
        // what is set up above. In-memory histories return without it.
        if (connection == nullptr ||
            WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(m))
            return m;
        failure = "create database stmt";
    }
    if (failure != nullptr) RRM_FATAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, failure);
    if (initFailure != nullptr) RRM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, initFailure);
    // The same function serves normal deletion and a half-built manager; the bits in built make
    // that possible.
    WriterHistoryRemoteReaderManager_delete(m);
    return nullptr;
}

void WriterHistoryRemoteReaderManager_delete(WriterHistoryRemoteReaderManager *m)
{
    if (m == nullptr) return;
    if (m->built & BUILT_READER_LIST) {
        // Takes the first reader until none is left, since each removal deletes the node. The
        // force argument overrides reference counts. Readers go before the pools and list
        // descriptions because removing one returns buffers and nodes to them.
        while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->readerList)) {
            WriterHistoryRemoteReaderManager_removeRemoteReader(m, nullptr, readerOf(n), 1);
        }
        REDASkiplist_finalize(&m->readerList);
    }
    // The scratch lists draw on the interval pool and the interval list description, so they are
    // finalized before either is deleted.
    REDASequenceNumberIntervalList_finalize(&m->scratchIntervals1);
    REDASequenceNumberIntervalList_finalize(&m->scratchIntervals2);
    if (m->built & BUILT_APPACK_LIST) REDASkiplist_finalize(&m->appAckReaderList);
    if (m->built & BUILT_READER_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->readerListDescription);
    }
    if (m->built & BUILT_APPACK_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->appAckReaderListDescription);
    }
    if (m->built & BUILT_RECORD_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->readerVirtualWriterListDescription);
    }
    if (m->built & BUILT_INTERVAL_DESCRIPTION) {
        REDASkiplist_deleteDefaultAllocator(&m->intervalListDescription);
    }
    REDAFastBufferPool_delete(m->readerPool);
    REDAFastBufferPool_delete(m->readerVirtualWriterPool);
    REDAFastBufferPool_delete(m->intervalPool);
    // Must come before the manager is freed, as the handle and the connection are read from it.
    // The result is passed to the error handler for reporting, and deletion goes on whatever it
    // was.
    if (m->getSnStatement != SQL_NULL_HSTMT) {
        WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, m->connection->driver.SQLFreeStmt(m->getSnStatement, SQL_DROP),
            WRITERHISTORY_ODBC_HANDLE_STMT, m->getSnStatement, m->connection, 0, 0,
            "WriterHistoryRemoteReaderManager_delete", "drop statement");
    }
    JIXOsapiHeap_freeStructure(m);
}

/* ------------------------------------------------------------------------
 * Readers */

WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_findRemoteReader(
    WriterHistoryRemoteReaderManager *m, const MIGRtpsGuid *guid, int appAckOnly)
{
    // With appAckOnly set, a reader that exists but did not ask for application acknowledgment is
    // reported as not found.
    return readerOf(findReaderNode(appAckOnly ? &m->appAckReaderList : &m->readerList, *guid));
}

void WriterHistoryRemoteReaderManager_releaseKeptReaders(WriterHistoryRemoteReaderManager *m,
                                                         const char *name)
{
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->readerList); n != nullptr;) {
        // Fetched before the removal, which may delete the current node and return the reader's
        // buffer.
        REDASkiplistNode *next = REDASkiplistNode_getNext(n);
        WriterHistoryRemoteReader *r = readerOf(n);
        if (r->keptForSubscription && r->hasDurableSubscription &&
            std::strcmp(r->durableSubscriptionName, name) == 0) {
            // The mark is cleared first and one reference is then given up without force. A reader
            // that others still refer to therefore stays in the list, no longer marked as kept.
            r->keptForSubscription = 0;
            WriterHistoryRemoteReaderManager_removeRemoteReader(m, nullptr, r, 0);
        }
        n = next;
    }
}

int WriterHistoryRemoteReaderManager_isLastAppAckReference(WriterHistoryRemoteReaderManager *m,
                                                           const MIGRtpsGuid *guid)
{
    const WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_findRemoteReader(m, guid, 1);
    // Tells whether the next unforced removal would delete the reader. An unknown reader, or one
    // without application acknowledgment, gives 0.
    return r != nullptr && r->referenceCount <= 1 ? 1 : 0;
}

void WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(
    WriterHistoryRemoteReaderManager *m)
{
    WriterHistoryVirtualWriterList *list = m->virtualWriterList;
    if (list == nullptr) return;
    for (WriterHistoryVirtualWriter *w = WriterHistoryVirtualWriterList_getFirstVirtualWriter(list);
         w != nullptr; w = WriterHistoryVirtualWriterList_getNextVirtualWriter(list)) {
        markChanged(list, w);
    }
}

// Finds a reader or creates it, and counts one reference per successful call, to be given back
// through removeRemoteReader. A database refresh that fails is logged but does not fail the call.
WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_assertRemoteReader(
    WriterHistoryRemoteReaderManager *m, int *failReason, int *alreadyKnown, void *,
    const MIGRtpsGuid *guid, const char *name, int appAck)
{
    static const char *const CONTEXT = "WriterHistoryRemoteReaderManager_assertRemoteReader";
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    // Set to the general error up front so that the failing paths need not repeat it. The value
    // means something only when NULL is returned.
    reason = WRITERHISTORY_RETCODE_ERROR;
    if (WriterHistoryRemoteReader *known =
            WriterHistoryRemoteReaderManager_findRemoteReader(m, guid, 0)) {
        if (alreadyKnown != nullptr) *alreadyKnown = 1;
        // A known reader gains a reference and nothing else: the name and appAck passed this time
        // do not replace those stored when it was created.
        ++known->referenceCount;
        if (appAck &&
            !WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m, known, nullptr)) {
            RRM_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "refresh remote reader info from database");
        }
        return known;
    }
    WriterHistoryRemoteReader *r =
        static_cast<WriterHistoryRemoteReader *>(REDAFastBufferPool_getBuffer(m->readerPool));
    // An exhausted pool means the configured reader limit was reached, so it gets its own reason
    // and an ordinary error log instead of an assertion.
    if (r == nullptr) {
        RRM_ERROR(CONTEXT, &JIX_LOG_ANY_s, "exceeded max remote readers");
        reason = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        return nullptr;
    }
    // Buffers are reused, and the zeroes matter: removal looks at virtualWriterRecordsInitialized
    // to decide whether there are records to release.
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->guid = *guid;
    r->appAck = appAck;
    r->referenceCount = 1;
    // Both numbers name the first sample not yet acknowledged, so 1 means nothing has been
    // acknowledged.
    r->firstNonAppAckSn = SN_ONE;
    r->protocolAckSn = SN_ONE;
    if (name != nullptr) {
        const size_t length = std::strlen(name);
        if (length >= sizeof r->durableSubscriptionName) {
            RRM_WARN(CONTEXT, &JIX_LOG_INVALID_s,
                     "durable subscription name of 256 characters or more: no membership");
        } else {
            // The extra byte copies the terminator. A name of 255 characters still fits.
            std::memcpy(r->durableSubscriptionName, name, length + 1);
            r->hasDurableSubscription = 1;
        }
    }
    int existed = 0;
    // An existing node counts as a failure too, because the lookup above found no such reader. The
    // buffer goes straight back, as no list refers to it.
    if (REDASkiplist_assertNodeEA(&m->readerList, &existed, r, 0, 0) == nullptr || existed) {
        REDAFastBufferPool_returnBuffer(m->readerPool, r);
        RRM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "remote reader");
        return nullptr;
    }
    if (appAck) {
        // recomputeFrom holds the earliest reader, in GUID order, whose prefix is out of date. If
        // it stands at C, a new reader A moves it to A, while a new reader D leaves it at C, since
        // the walk from C passes D anyway.
        if (m->recomputeFrom == nullptr ||
            MIGRtpsGuid_compare(&m->recomputeFrom->guid, &r->guid) > 0) {
            m->recomputeFrom = r;
        }
        if (REDASkiplist_assertNodeEA(&m->appAckReaderList, &existed, r, 0, 0) == nullptr ||
            existed) {
            RRM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "AppAck remote reader");
            // The reader is already in readerList and may be recomputeFrom, so the full removal is
            // used and not a plain return of the buffer. It copes with a reader that is missing
            // from appAckReaderList.
            WriterHistoryRemoteReaderManager_removeRemoteReader(m, nullptr, r, 1);
            return nullptr;
        }
        if (!REDASkiplist_init(&r->virtualWriterRecords, &m->readerVirtualWriterListDescription,
                               WriterHistoryRemoteReaderVirtualWriter_compare, nullptr, 0, 0)) {
            RRM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "AppAck remote reader virtual writer list");
            WriterHistoryRemoteReaderManager_removeRemoteReader(m, nullptr, r, 1);
            return nullptr;
        }
        // Set only after the list exists, so a removal before this point does not touch it.
        r->virtualWriterRecordsInitialized = 1;
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m, r, nullptr)) {
            RRM_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "refresh remote reader info from database");
        }
    }
    if (alreadyKnown != nullptr) *alreadyKnown = 0;
    return r;
}

void WriterHistoryRemoteReaderManager_removeRemoteReader(WriterHistoryRemoteReaderManager *m,
                                                         const MIGRtpsGuid *guid,
                                                         WriterHistoryRemoteReader *r, int force)
{
    if (r == nullptr) r = WriterHistoryRemoteReaderManager_findRemoteReader(m, guid, 0);
    if (r == nullptr) return;
    // Counted down even when forced. Without force, a reader with references left stays as it is,
    // and the call ends here.
    --r->referenceCount;
    if (!force && r->referenceCount > 0) return;
    if (r->appAck) {
        if (r->virtualWriterRecordsInitialized) {
            // Records go first: removing one marks its virtual writer as changed, which is how the
            // next walk learns that this reader no longer limits the intersection.
            while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&r->virtualWriterRecords)) {
                WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(
                    m, r, static_cast<WriterHistoryRemoteReaderVirtualWriter *>(n->userData));
            }
            REDASkiplist_finalize(&r->virtualWriterRecords);
            r->virtualWriterRecordsInitialized = 0;
        }
        REDASkiplistNode *node = findReaderNode(&m->appAckReaderList, r->guid);
        if (node == nullptr || node->userData != r) {
            // Reached when creation failed before the reader got into this list. recomputeFrom
            // must not keep pointing at a buffer about to be returned.
            if (m->recomputeFrom == r) m->recomputeFrom = nullptr;
            RRM_FATAL("WriterHistoryRemoteReaderManager_removeRemoteReader", &JIX_LOG_ANY_FAILURE_s,
                      "update remote reader state");
        } else {
            // The next reader's prefix was built on the one leaving, so it is the first to
            // recompute. Of A, B and C, removing B names C and removing C names B. If no reader
            // remains, the result is NULL and no walk is due.
            WriterHistoryRemoteReader *successor = readerOf(REDASkiplistNode_getNext(node));
            if (successor == nullptr) {
                /* The last reader left: the intersection ends at its
                 * predecessor, which is then the one to recompute. */
                REDASkiplistNode *back = REDASkiplistNode_getBackward(node);
                if (back != nullptr && back != m->appAckReaderList.head) successor = readerOf(back);
            }
            // A start before the leaving reader stays, because that walk covers the successor as
            // well. The equal case matters too: it replaces a pointer to the reader being removed.
            if (m->recomputeFrom == nullptr ||
                MIGRtpsGuid_compare(&r->guid, &m->recomputeFrom->guid) <= 0) {
                m->recomputeFrom = successor;
            }
            // Stepping back lets an iteration in progress go on: the next step from there leads to
            // the reader after the removed one.
            if (m->appAckReaderCursor == node) {
                m->appAckReaderCursor = REDASkiplistNode_getBackward(node);
            }
            REDASkiplist_removeNodeEA(&m->appAckReaderList, r);
            REDASkiplist_deleteNode(&m->appAckReaderList, node);
        }
    }
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&m->readerList, r);
    if (node != nullptr) REDASkiplist_deleteNode(&m->readerList, node);
    // Needs the reader's fields, so it comes before the buffer is returned. After this function
    // the caller's pointer to the reader is no longer valid, unless references remained.
    WriterHistoryRemoteReaderManager_dropReaderStatement(m, r);
    REDAFastBufferPool_returnBuffer(m->readerPool, r);
}

/* ------------------------------------------------------------------------
 * Per-virtual-writer records */

WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(WriterHistoryRemoteReaderManager *,
                                                               WriterHistoryRemoteReader *r,
                                                               const MIGRtpsGuid *guid)
{
    // Readers without application acknowledgment have no record list, and searching an
    // uninitialized one must be avoided.
    if (!r->virtualWriterRecordsInitialized) return nullptr;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&r->virtualWriterRecords, guid);
    return node == nullptr ? nullptr
                           : static_cast<WriterHistoryRemoteReaderVirtualWriter *>(node->userData);
}

WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(
    WriterHistoryRemoteReaderManager *m, int *failReason, WriterHistoryRemoteReader *r,
    const MIGRtpsGuid *guid)
{
    static const char *const CONTEXT =
        "WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter";
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    reason = WRITERHISTORY_RETCODE_ERROR;
    if (WriterHistoryRemoteReaderVirtualWriter *x =
            WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m, r, guid)) {
        reason = 0;
        return x;
    }
    if (!r->virtualWriterRecordsInitialized) return nullptr;
    WriterHistoryRemoteReaderVirtualWriter *x =
        static_cast<WriterHistoryRemoteReaderVirtualWriter *>(
            REDAFastBufferPool_getBuffer(m->readerVirtualWriterPool));
    if (x == nullptr) {
        RRM_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "remote reader virtual writer");
        return nullptr;
    }
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    // The GUID has to be in place before the insertion below, since it is the key the list sorts
    // by.
    x->virtualWriterGuid = *guid;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&r->virtualWriterRecords, &existed, x, 0, 0) == nullptr ||
        existed) {
        RRM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "remote reader");
        REDAFastBufferPool_returnBuffer(m->readerVirtualWriterPool, x);
        return nullptr;
    }
    int listReason = 0;
    const char *failure = nullptr;
    if (!REDASequenceNumberIntervalList_initialize(&x->acknowledged, &m->intervalListDescription,
                                                   m->intervalPool, nullptr, 0) ||
        !REDASequenceNumberIntervalList_initialize(
            &x->prefixIntersection, &m->intervalListDescription, m->intervalPool, nullptr, 0)) {
        failure = "sequence number interval list";
        RRM_FATAL(CONTEXT, &JIX_LOG_INIT_FAILURE_s, failure);
    } else {
        // May create the virtual writer, so a reader can acknowledge a writer that has no samples
        // here yet. Its limit is the likely cause of failure, which is why its reason is passed on
        // to the caller.
        x->virtualWriter = WriterHistoryVirtualWriterList_assertVirtualWriter(
            m->virtualWriterList, &listReason, nullptr, guid, 0, 0, 0, 0, 0);
        if (x->virtualWriter == nullptr) {
            failure = "virtual writer";
            // Running out of virtual writers is a matter of configuration and is logged as an
            // error; any other cause also raises the assertion.
            if (listReason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                RRM_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, failure);
            } else {
                RRM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, failure);
            }
            reason = listReason;
        }
    }
    if (failure != nullptr) {
        REDASequenceNumberIntervalList_finalize(&x->acknowledged);
        REDASequenceNumberIntervalList_finalize(&x->prefixIntersection);
        // Undoes the insertion while the record's GUID can still be read, then returns the buffer.
        // Left in the list, the node would point at a reused buffer.
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(&r->virtualWriterRecords, x);
        if (node != nullptr) REDASkiplist_deleteNode(&r->virtualWriterRecords, node);
        REDAFastBufferPool_returnBuffer(m->readerVirtualWriterPool, x);
        return nullptr;
    }
    reason = 0;
    return x;
}

void WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(
    WriterHistoryRemoteReaderManager *m, WriterHistoryRemoteReader *r,
    WriterHistoryRemoteReaderVirtualWriter *x)
{
    REDASequenceNumberIntervalList_finalize(&x->acknowledged);
    REDASequenceNumberIntervalList_finalize(&x->prefixIntersection);
    // Without this mark the writer's acknowledged set would go on reflecting a reader's record
    // that is gone.
    if (x->virtualWriter != nullptr) markChanged(m->virtualWriterList, x->virtualWriter);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&r->virtualWriterRecords, x);
    if (node != nullptr) REDASkiplist_deleteNode(&r->virtualWriterRecords, node);
    REDAFastBufferPool_returnBuffer(m->readerVirtualWriterPool, x);
}

/* ------------------------------------------------------------------------
 * Application acknowledgment */

namespace {

/* The record of reader node's predecessor for x's virtual writer, or NULL
 * (*hasPredecessor 0 when node is the first reader). */
WriterHistoryRemoteReaderVirtualWriter *predecessorRecord(
    WriterHistoryRemoteReaderManager *m, REDASkiplistNode *node,
    const WriterHistoryRemoteReaderVirtualWriter *x, int *hasPredecessor)
{
    REDASkiplistNode *back = REDASkiplistNode_getBackward(node);
    *hasPredecessor = back != nullptr && back != m->appAckReaderList.head;
    // The two NULL results differ: with hasPredecessor 0 there is no earlier reader, with 1 there
    // is one but it has no record for this writer.
    if (!*hasPredecessor) return nullptr;
    return WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m, readerOf(back),
                                                                          &x->virtualWriterGuid);
}

/* 1 when x's prefix is its set intersected with the predecessor's prefix
 * as it stands (predecessorStamp; hasPredecessor 0: x's set alone). */
int prefixIsCurrent(const WriterHistoryRemoteReaderVirtualWriter *x, int hasPredecessor,
                    uint64_t predecessorStamp)
{
    // Stamp 0 means out of date. Otherwise the stamp noted at computation must equal the
    // predecessor's present one: a base of 7 is current while the predecessor has 7 and stale once
    // it was recomputed as 9. The first reader has base 0.
    if (x->prefixStamp == 0) return 0;
    return hasPredecessor ? predecessorStamp != 0 && x->prefixBase == predecessorStamp
                          : x->prefixBase == 0;
}

/* After reader r's set for x's virtual writer gained added (and lost
 * nothing), brings x's prefix up to date when it was current before (stamp:
 * x's stamp then; x's stamp is 0 on entry): it gains
 * added intersected with the predecessor's prefix (all of added for the
 * first reader). Otherwise x's prefix is marked for the walk. Returns: 1,
 * or 0 (fatal, logged). */
int growPrefix(WriterHistoryRemoteReaderManager *m, WriterHistoryRemoteReader *r,
               WriterHistoryRemoteReaderVirtualWriter *x, uint64_t stamp,
               REDASequenceNumberIntervalList *added)
{
    static const char *const CONTEXT = "WriterHistoryRemoteReaderManager_growPrefix";
    REDASkiplistNode *node = findReaderNode(&m->appAckReaderList, r->guid);
    int hasPredecessor = 0;
    WriterHistoryRemoteReaderVirtualWriter *p =
        node == nullptr ? nullptr : predecessorRecord(m, node, x, &hasPredecessor);
    // The old stamp is put back just long enough for the test and then cleared again, so that a
    // failure further down leaves the prefix marked as out of date.
    x->prefixStamp = stamp;
    const int current = node != nullptr && !(hasPredecessor && p == nullptr) &&
                        prefixIsCurrent(x, hasPredecessor, p != nullptr ? p->prefixStamp : 0);
    x->prefixStamp = 0;
    // Not an error: the walk will rebuild this prefix from the whole set.
    if (!current) return 1;
    const REDASequenceNumberIntervalList *gain = added;
    if (p != nullptr) {
        /* scratchIntervals2 (the peer's set) is no longer needed. */
        if (!REDASequenceNumberIntervalList_intersect(&m->scratchIntervals2, &p->prefixIntersection,
                                                      added)) {
            RRM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "intersect sequence number interval list");
            return 0;
        }
        gain = &m->scratchIntervals2;
    }
    if (!REDASequenceNumberIntervalList_merge(&x->prefixIntersection, nullptr, gain)) {
        RRM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
        return 0;
    }
    // The new stamp differs from the base that the next reader noted, so that reader's prefix
    // becomes stale and is recomputed. Counting up before use keeps 0 free for "out of date".
    x->prefixStamp = ++m->prefixStampCounter;
    return 1;
}

}  // namespace

int WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
    WriterHistoryRemoteReaderManager *m, REDASequenceNumberIntervalList **newly,
    WriterHistoryRemoteReader *r, const MIGRtpsGuid *readerGuid, MIGRtpsAppAckPerVirtualWriter *ack)
{
    static const char *const CONTEXT =
        "WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState";
    // Cleared first, so the caller sees NULL on failure and also when the message was dropped for
    // lack of records.
    if (newly != nullptr) *newly = nullptr;
    if (r == nullptr) r = WriterHistoryRemoteReaderManager_findRemoteReader(m, readerGuid, 1);
    if (r == nullptr) {
        RRM_FATAL(CONTEXT, &JIX_LOG_GET_FAILURE_s, "remote reader");
        return 0;
    }
    int reason = 0;
    WriterHistoryRemoteReaderVirtualWriter *x =
        WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(m, &reason, r,
                                                                         &ack->virtualGuid);
    if (x == nullptr) {
        // Running out of records is tolerated: the acknowledgment is dropped with an error log and
        // the call still succeeds.
        if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
            RRM_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
            return 1;
        }
        RRM_FATAL(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
        return 0;
    }
    markChanged(m->virtualWriterList, x->virtualWriter);
    /* The peer's set is read once, into scratchIntervals2. */
    REDASequenceNumberIntervalList *received = &m->scratchIntervals2;
    if (!copyIntervals(received, ack, CONTEXT)) return 0;
    if (newly != nullptr) {
        // Leaves in scratchIntervals1 what the message adds: received 1-8 over a known 1-5 gives
        // 6-8. The caller gets a pointer to this scratch list, so its content lasts only until the
        // list is used again.
        if (!REDASequenceNumberIntervalList_substract(&m->scratchIntervals1, received,
                                                      &x->acknowledged)) {
            RRM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "substract sequence number interval list");
            return 0;
        }
        *newly = &m->scratchIntervals1;
        // Returns before the set is touched, so a message with nothing new takes nothing away:
        // received 1-3 over a known 1-5 leaves 1-5.
        if (REDASequenceNumberIntervalList_getIntervalCount(&m->scratchIntervals1) == 0) return 1;
    }
    /* A set that only grew takes just what is new; one that lost numbers
     * is rebuilt. */
    const int grewOnly = newly != nullptr && containsAll(received, &x->acknowledged);
    // Saved for growPrefix, then cleared before the set changes: from here on the stored prefix no
    // longer matches the set.
    const uint64_t stamp = x->prefixStamp;
    x->prefixStamp = 0;
    /* The intersections are due from r on before the set changes: a
     * failure below leaves the set partly changed, and the walk that
     * follows the next message (nothing new in it) makes up for it. */
    if (m->recomputeFrom == nullptr || MIGRtpsGuid_compare(&m->recomputeFrom->guid, &r->guid) > 0) {
        m->recomputeFrom = r;
    }
    // Tells refreshRemoteReaderInfo that its cached first unacknowledged number has to be worked
    // out again.
    x->acknowledgedChanged = 1;
    if (!(grewOnly ? REDASequenceNumberIntervalList_merge(&x->acknowledged, nullptr, *newly)
                   : copyList(&x->acknowledged, received))) {
        RRM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "merge sequence number interval");
        return 0;
    }
    // Overwrites scratchIntervals2, which held the received set; scratchIntervals1 stays intact
    // for the caller.
    if (grewOnly && !growPrefix(m, r, x, stamp, *newly)) return 0;
    return 1;
}

namespace {

/* Makes sure every reader of the walk from start has a record for every
 * virtual writer the walk covers (one, or each on the changed list), before
 * any intersection changes. Returns: 1, 0 (fatal), or -1 when the records
 * ran out (logged; the walk is not done). */
int assertWalkRecords(WriterHistoryRemoteReaderManager *m, REDASkiplistNode *start,
                      const MIGRtpsGuid *guid, const char *context)
{
    WriterHistoryVirtualWriterList *list = m->virtualWriterList;
    for (REDASkiplistNode *n = start; n != nullptr; n = REDASkiplistNode_getNext(n)) {
        WriterHistoryRemoteReader *r = readerOf(n);
        // Gives the function's own three results for one reader and one writer. A record created
        // here is empty, meaning that the reader has acknowledged nothing, so the intersection
        // from that reader on is empty too.
        auto assertOne = [&](const MIGRtpsGuid *v) {
            int reason = 0;
            if (WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(m, &reason, r,
                                                                                 v) != nullptr) {
                return 1;
            }
            if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                RRM_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
                return -1;
            }
            RRM_FATAL(context, &JIX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
            return 0;
        };
        if (guid != nullptr) {
            const int result = assertOne(guid);
            if (result <= 0) return result;
            continue;
        }
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->appAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            // The cast relies on the list node being the first member of the link, whose owner is
            // the virtual writer.
            const int result = assertOne(
                &reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner->virtualGuid);
            if (result <= 0) return result;
        }
    }
    return 1;
}

/* The intersection walk of virtual writer v from start: each reader's
 * prefix intersection is its set intersected with the prefix before it,
 * written in place (no working copies). With fromPrefix, start is the
 * predecessor of the first reader to recompute (node) and its prefix is
 * only read; node's own prefix is kept when it is still current (its set
 * only grew and its prefix followed at once). Then the acknowledged set of
 * v becomes the last prefix, newAppAckSet what that adds. Returns: 1 or 0
 * (fatal). */
int walkVirtualWriter(WriterHistoryRemoteReaderManager *m, REDASkiplistNode *start, int fromPrefix,
                      REDASkiplistNode *node, WriterHistoryVirtualWriter *v, int clearMark,
                      const char *context)
{
    // Points at the latest prefix in the chain, inside a reader's record, and runningStamp is its
    // stamp. Both are unset until the first reader has been handled.
    REDASequenceNumberIntervalList *running = nullptr;
    uint64_t runningStamp = 0;
    for (REDASkiplistNode *n = start; n != nullptr; n = REDASkiplistNode_getNext(n)) {
        WriterHistoryRemoteReaderVirtualWriter *x =
            WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m, readerOf(n),
                                                                           &v->virtualGuid);
        if (x == nullptr) {
            RRM_FATAL(context, &JIX_LOG_GET_FAILURE_s, "remote reader virtual writer");
            return 0;
        }
        // Two readers can be passed without recomputing: the predecessor the walk starts from, and
        // the first reader due if its prefix was brought up to date at once. Any reader after that
        // is recomputed.
        if ((running == nullptr && fromPrefix) ||
            (n == node && prefixIsCurrent(x, running != nullptr, runningStamp))) {
            running = &x->prefixIntersection;
            runningStamp = x->prefixStamp;
            continue;
        }
        // Cleared before the lists are touched, so an intersection that fails halfway is not taken
        // for a current prefix later.
        x->prefixStamp = 0;
        // With sets A 1-10, B 1-6 and 8, and C 4-9, the prefixes become 1-10, then 1-6 and 8, then
        // 4-6 and 8. The last one is what the readers have all acknowledged.
        const int ok = running == nullptr ? copyList(&x->prefixIntersection, &x->acknowledged)
                                          : REDASequenceNumberIntervalList_intersect(
                                                &x->prefixIntersection, running, &x->acknowledged);
        if (!ok) {
            RRM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "intersect sequence number interval list");
            return 0;
        }
        // For the first reader runningStamp is still 0, which is the base prefixIsCurrent expects
        // of it.
        x->prefixBase = runningStamp;
        x->prefixStamp = ++m->prefixStampCounter;
        running = &x->prefixIntersection;
        runningStamp = x->prefixStamp;
    }
    if (running == nullptr) return 1;
    // The difference must be taken before appAckSet is replaced. With appAckSet 1-4 and a last
    // prefix of 1-6, newAppAckSet is 5-6 and is merged in. If a newly added reader shrinks the
    // prefix, the set is rebuilt smaller.
    if (!REDASequenceNumberIntervalList_substract(v->newAppAckSet, running, v->appAckSet) ||
        !replaceSet(v->appAckSet, running, v->newAppAckSet)) {
        RRM_FATAL(context, &JIX_LOG_ANY_FAILURE_s, "substract sequence number interval list");
        return 0;
    }
    if (clearMark) v->appAckChanged = 0;
    return 1;
}

}  // namespace

int WriterHistoryRemoteReaderManager_updateAppAckState(WriterHistoryRemoteReaderManager *m,
                                                       const MIGRtpsGuid *guid)
{
    static const char *const CONTEXT = "WriterHistoryRemoteReaderManager_updateAppAckState";
    // No reader's set or place in the order has changed since the last completed walk, so the sets
    // stand.
    if (m->recomputeFrom == nullptr) return 1;
    REDASkiplistNode *node = findReaderNode(&m->appAckReaderList, m->recomputeFrom->guid);
    if (node == nullptr) {
        RRM_FATAL(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find remote reader");
        return 0;
    }
    REDASkiplistNode *predecessor = REDASkiplistNode_getBackward(node);
    // The backward step from the first reader can give the list's head, which carries no reader,
    // so it does not count as a predecessor.
    const int fromPrefix = predecessor != nullptr && predecessor != m->appAckReaderList.head;
    REDASkiplistNode *start = fromPrefix ? predecessor : node;
    WriterHistoryVirtualWriterList *list = m->virtualWriterList;
    const int asserted = assertWalkRecords(m, start, guid, CONTEXT);
    // When records ran out the call reports success but leaves recomputeFrom set, so a later call
    // tries the walk again. No intersection has been changed by then.
    if (asserted <= 0) return asserted < 0 ? 1 : 0;
    if (guid != nullptr) {
        WriterHistoryVirtualWriter *v =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, guid);
        // Passing 0 for clearMark keeps the writer's changed mark when a single writer is asked
        // for.
        if (v != nullptr && !walkVirtualWriter(m, start, fromPrefix, node, v, 0, CONTEXT)) return 0;
    } else {
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->appAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            WriterHistoryVirtualWriter *v =
                reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
            // Nodes stay listed after their mark is cleared, so the flag has to be tested as well.
            if (v->appAckChanged && !walkVirtualWriter(m, start, fromPrefix, node, v, 1, CONTEXT)) {
                return 0;
            }
        }
    }
    // Reached only after the walks succeeded; the failing returns above keep the starting point
    // for another attempt.
    m->recomputeFrom = nullptr;
    return 1;
}

/* ------------------------------------------------------------------------
 * Protocol acknowledgment and the first SN not application-acknowledged */

void WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(
    WriterHistoryRemoteReaderManager *, int *changed, REDASequenceNumber *range,
    const REDASequenceNumber *sn, WriterHistoryRemoteReader *r)
{
    // protocolAckSn is the first number not acknowledged, and range receives what this call newly
    // covers. From 5 with sn 9, range is 5 to 8. With sn 4 the stored value stays at 5, since it
    // does not go back, and range is 5 to 4, which is empty.
    if (range != nullptr) range[0] = r->protocolAckSn;
    REDASequenceNumber last;
    if (REDASequenceNumber_compare(sn, &r->protocolAckSn) > 0) {
        r->protocolAckSn = *sn;
        last = *sn;
        if (changed != nullptr) *changed = 1;
    } else {
        last = r->protocolAckSn;
        if (changed != nullptr) *changed = 0;
    }
    REDASequenceNumber_minusminus(&last);
    if (range != nullptr) range[1] = last;
}

int WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(WriterHistoryRemoteReaderManager *m,
                                                             WriterHistoryRemoteReader *r,
                                                             const MIGRtpsGuid *readerGuid)
{
    if (r == nullptr) r = WriterHistoryRemoteReaderManager_findRemoteReader(m, readerGuid, 0);
    if (r == nullptr) {
        RRM_ERROR("WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo",
                  &JIX_LOG_GET_FAILURE_s, "remote reader");
        return 0;
    }
    // Looks for the smallest first unacknowledged number over the virtual writers, as the slowest
    // one limits the reader.
    REDASequenceNumber least = SN_INFINITE;
    WriterHistoryVirtualWriterList *list = m->virtualWriterList;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->virtualWriterInfoList);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        WriterHistoryVirtualWriter *v =
            reinterpret_cast<WriterHistoryVirtualWriterInfo *>(n)->owner;
        if (v == nullptr) continue;
        const int own = MIGRtpsGuid_compare(&v->virtualGuid, &list->virtualWriterGuid) == 0;
        if (own && m->skipOwnVirtualWriter) continue;
        WriterHistoryRemoteReaderVirtualWriter *x =
            WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m, r, &v->virtualGuid);
        // Without a record the reader has acknowledged nothing from this writer. Zero cannot be
        // undercut, so the search ends, and the test near the end of the function then keeps the
        // reader's previous value.
        if (x == nullptr) {
            least = REDASequenceNumber{0, 0};
            break;
        }
        REDASequenceNumberInterval *first =
            REDASequenceNumberIntervalList_getFirstInterval(&x->acknowledged);
        // The cached number is reused unless the set or the writer's sample count changed. The
        // first interval must start at 1: for 1-5 and 7 the next number is 6, but for 3-5 number 1
        // is still open, so the cached value stays.
        if ((x->acknowledgedChanged || v->appAckSampleCount != x->appAckCountSnapshot) &&
            first != nullptr && REDASequenceNumber_compare(&first->first, &SN_ONE) <= 0) {
            REDASequenceNumber next = first->last;
            REDASequenceNumber_plusplus(&next);
            // For the history's own virtual writer the next virtual number is taken as the
            // history's number directly, without looking up a sample.
            if (own) {
                x->firstNonAppAckSn = next;
            } else if (m->connection != nullptr) {
                /* A failed execution keeps the cached value. */
                WriterHistoryRemoteReaderManager_selectSnAfter(m, v, &first->last,
                                                               &x->firstNonAppAckSn);
            } else {
                // Other writers' virtual numbers have to be translated into history numbers
                // through a stored sample. If none is found, the history's current number is used.
                WriterHistoryVirtualSample *s =
                    WriterHistoryVirtualWriterList_findVirtualSample(list, v, 0, 0, &next, nullptr);
                x->firstNonAppAckSn = s != nullptr ? s->sn : *m->historySn;
            }
            x->acknowledgedChanged = 0;
        }
        if (REDASequenceNumber_compare(&x->firstNonAppAckSn, &least) < 0)
            least = x->firstNonAppAckSn;
        x->appAckCountSnapshot = v->appAckSampleCount;
    }
    // Still infinite means that no virtual writer was considered, so nothing holds the reader back
    // and it is level with the history.
    if (REDASequenceNumber_compare(&least, &SN_INFINITE) == 0) least = *m->historySn;
    // Zero comes from a missing record or from one whose number was not worked out yet; the reader
    // then keeps its earlier value.
    if (!REDASequenceNumber_isZero(least)) r->firstNonAppAckSn = least;
    return 1;
}

/* ------------------------------------------------------------------------
 * Counts and iteration */

int WriterHistoryRemoteReaderManager_getRemoteReaderCount(const WriterHistoryRemoteReaderManager *m)
{
    return m->readerList.nodeCount;
}

int WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
    const WriterHistoryRemoteReaderManager *m)
{
    return m->appAckReaderList.nodeCount;
}

WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getFirstAppAckRemoteReader(
    WriterHistoryRemoteReaderManager *m)
{
    // The position is kept in the manager, so one iteration can run at a time: starting a second
    // one moves the first. Removing the reader at the cursor is handled by the removal itself.
    m->appAckReaderCursor = REDASkiplist_getFirstNode(&m->appAckReaderList);
    return readerOf(m->appAckReaderCursor);
}

WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getNextAppAckRemoteReader(
    WriterHistoryRemoteReaderManager *m)
{
    // Once past the last reader the cursor stays NULL, and further calls return NULL until the
    // iteration is started again.
    if (m->appAckReaderCursor == nullptr) return nullptr;
    m->appAckReaderCursor = REDASkiplistNode_getNext(m->appAckReaderCursor);
    return readerOf(m->appAckReaderCursor);
}

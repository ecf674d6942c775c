/* In-memory writer history: per-session virtual writer information. With
 * virtualWriterInfoEnabled, each session keeps one record per virtual
 * writer whose samples it holds (the writer's own identity and the
 * original writers'), with the first and last virtual and session SNs it
 * covers; the driver hands the session's list out in virtual heartbeats
 * (getWriterInfo).
 *
 * Design notes
 *  - A virtual-sample record has one identity slot per kind of identity,
 *    but an entry may sit in several sessions: the slot heads a chain of
 *    the sample's nodes in every session, so that removal finds them all.
 *  - For an entry in a single session the record found for a slot is
 *    reused for the entry's further samples while the GUID stays the same
 *    (a batch of one writer costs one search). */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define VWI_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)

// Whole-GUID equality, used both for the reuse test on add and for telling the history's own
// writer from original writers.
int sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return MIGRtpsGuid_compare(&a, &b) == 0;
}

WriterHistoryMemoryVirtualSampleIdentity *identityOf(REDAInlineListNode *n)
{
    // The cast moves no pointer, so the list node must stay the first member of the identity
    // struct. The clear loop relies on the same layout when it hands a bare list node back to the
    // identity pool.
    return reinterpret_cast<WriterHistoryMemoryVirtualSampleIdentity *>(n);
}

WriterHistoryMemoryVirtualWriterInfo *infoOfSessionNode(REDAInlineListNode *n)
{
    // The session list links records through info.node, so n is taken as the start of info and the
    // offset of info is subtracted to reach the record. This holds only while node is the first
    // member of info. A null n gives null, so the result of a list walk can be passed straight in.
    return n == nullptr ? nullptr
                        : reinterpret_cast<WriterHistoryMemoryVirtualWriterInfo *>(
                              reinterpret_cast<char *>(n) -
                              offsetof(WriterHistoryMemoryVirtualWriterInfo, info));
}

// This and the three accessors below return references, so the add and remove code assigns and
// increments the stored sequence numbers in place.
REDASequenceNumber &firstVirtualSn(WriterHistoryMemoryVirtualWriterInfo *v)
{
    return WriterHistoryMemoryVirtualWriterInfo_firstVirtualSn(v);
}
REDASequenceNumber &lastVirtualSn(WriterHistoryMemoryVirtualWriterInfo *v)
{
    return WriterHistoryMemoryVirtualWriterInfo_lastVirtualSn(v);
}
REDASequenceNumber &firstSessionSn(WriterHistoryMemoryVirtualWriterInfo *v)
{
    return WriterHistoryMemoryVirtualWriterInfo_firstSessionSn(v);
}
REDASequenceNumber &lastSessionSn(WriterHistoryMemoryVirtualWriterInfo *v)
{
    return WriterHistoryMemoryVirtualWriterInfo_lastSessionSn(v);
}

REDAInlineList *sessionListOf(WriterHistoryMemory *h, int32_t sessionIndex)
{
    // sessionIndex is used directly as an array index with no range check, so it has to come from
    // an existing session.
    return &h->sessionManager->sessions[sessionIndex].virtualWriterInfo.virtualWriters;
}

/* The record is listed for its session unless class 2 hides the writer's
 * own unbatched samples. */
int isListed(const WriterHistoryMemory *h, const WriterHistoryMemoryVirtualWriterInfo *v)
{
    // Example: in mode 2 without batching, a record for h->virtualWriterGuid is still created and
    // tracks its range, but is never linked into the session list. With batching on, or in another
    // mode, the same record is linked.
    return !(h->property.virtualWriterListMode == 2 &&
             sameGuid(v->virtualWriterGuid, h->virtualWriterGuid) && !h->property.batchingEnabled);
}

/* OUT: *created, 1 when the record returned was made by this call. */
WriterHistoryMemoryVirtualWriterInfo *findOrCreate(WriterHistoryMemory *h, const MIGRtpsGuid &guid,
                                                   int32_t sessionIndex, int *created,
                                                   const char *context)
{
    *created = 0;
    // A zeroed record on the stack serves as the search key. The comparison reads only the GUID
    // and the session index, so no other field needs a value.
    WriterHistoryMemoryVirtualWriterInfo key;
    std::memset(static_cast<void *>(&key), 0, sizeof key);
    key.virtualWriterGuid = guid;
    key.sessionIndex = sessionIndex;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&h->virtualWriterInfoList, &key);
    if (node != nullptr) return static_cast<WriterHistoryMemoryVirtualWriterInfo *>(node->userData);
    WriterHistoryMemoryVirtualWriterInfo *v = static_cast<WriterHistoryMemoryVirtualWriterInfo *>(
        REDAFastBufferPool_getBuffer(h->virtualWriterNodePool));
    if (v == nullptr) {
        VWI_ERROR(context, &JIX_LOG_GET_FAILURE_s, "virtualWriterNode");
        return nullptr;
    }
    // Pool buffers may carry old contents. Zeroing leaves info.node.inlineList null, which the add
    // path and dropRecord both read as "not in a session list".
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    v->virtualWriterGuid = guid;
    v->sessionIndex = sessionIndex;
    v->info.virtualGuid = guid;
    REDAInlineList_init(&v->identities);
    int existed = 0;
    // The key fields must be set before this insertion because the skiplist orders by them. If the
    // node cannot be added or an equal key is already there, the new buffer goes back to the pool
    // and the caller gets null.
    if (REDASkiplist_assertNodeEA(&h->virtualWriterInfoList, &existed, v, 0, 0) == nullptr ||
        existed) {
        REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, v);
        VWI_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, "virtualWriterNode");
        return nullptr;
    }
    *created = 1;
    return v;
}

void dropRecord(WriterHistoryMemory *h, WriterHistoryMemoryVirtualWriterInfo *v)
{
    // A record hidden by mode 2 was never linked, so unlinking depends on the node's own list
    // pointer. Identity nodes are not released here: the record must have none left when it is
    // dropped.
    if (v->info.node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(v->info.node.inlineList, &v->info.node);
    }
    // The skiplist finds the node by comparing keys inside v, so this has to happen before v
    // returns to the pool.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&h->virtualWriterInfoList, v);
    if (node != nullptr) REDASkiplist_deleteNode(&h->virtualWriterInfoList, node);
    REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, v);
}

}  // namespace

// Orders by GUID first and session index second, so one virtual writer has a separate record in
// each session. Example: (A, 2) sorts before (B, 0) when A < B, and (A, 0) before (A, 2).
int WriterHistoryMemoryVirtualWriterInfo_compare(const void *left, const void *right)
{
    const WriterHistoryMemoryVirtualWriterInfo *l =
        static_cast<const WriterHistoryMemoryVirtualWriterInfo *>(left);
    const WriterHistoryMemoryVirtualWriterInfo *r =
        static_cast<const WriterHistoryMemoryVirtualWriterInfo *>(right);
    const int c = MIGRtpsGuid_compare(&l->virtualWriterGuid, &r->virtualWriterGuid);
    if (c != 0) return c < 0 ? -1 : 1;
    if (l->sessionIndex != r->sessionIndex) return l->sessionIndex < r->sessionIndex ? -1 : 1;
    return 0;
}

// Adds one identity node per virtual sample, session and slot. If identities is given, it needs
// one element per record in entry->virtualSampleInfos, in the same order. An error return does not
// undo earlier nodes; they stay chained in the records' slots, where the remove function can find
// them.
int WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample(
    VEXA_WriterHistory_Plugin *, WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry,
    const VEXA_WriterHistory_SampleIdentity *identities)
{
    static const char *const CONTEXT =
        "WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample";
    if (!h->virtualWriterInfoListCreated) return WRITERHISTORY_RETCODE_OK;
    // With several sessions the inner loop changes session at each step, so the previous record
    // would belong to a different one. The reuse test compares only GUIDs, which is why it is
    // limited to a single session.
    const int singleSession = entry->sessionCopyCount <= 1;
    WriterHistoryMemoryVirtualWriterInfo *previous[2] = {nullptr, nullptr};
    int32_t i = 0;
    for (REDAInlineListNode *rn = REDAInlineList_getFirst(&entry->virtualSampleInfos);
         rn != nullptr; rn = REDAInlineListNode_getNext(rn), ++i) {
        WriterHistoryMemoryVirtualSampleInfo *record =
            reinterpret_cast<WriterHistoryMemoryVirtualSampleInfo *>(rn);
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&entry->sessionSampleInfos);
             sn != nullptr; sn = REDAInlineListNode_getNext(sn)) {
            WriterHistorySessionSample *sample =
                reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(sn)->sessionSample;
            if (sample == nullptr) continue;
            for (int slot = 0; slot < 2; ++slot) {
                MIGRtpsGuid guid;
                REDASequenceNumber virtualSn;
                // Slot 0 files the sample under the history's own GUID, slot 1 under the identity
                // passed in. If both GUIDs are equal, both nodes land in the same record.
                if (slot == 0) {
                    guid = h->virtualWriterGuid;
                    virtualSn = record->sn;
                } else if (identities != nullptr) {
                    guid = identities[i].guid;
                    virtualSn = identities[i].sn;
                } else {
                    // Leaves an empty chain, so removal has nothing to do for this slot.
                    record->identities[1] = nullptr;
                    continue;
                }
                WriterHistoryMemoryVirtualWriterInfo *v = nullptr;
                int created = 0;
                if (singleSession && i > 0 && previous[slot] != nullptr &&
                    sameGuid(previous[slot]->virtualWriterGuid, guid)) {
                    v = previous[slot];
                } else {
                    v = findOrCreate(h, guid, sample->sessionIndex, &created, CONTEXT);
                    if (v == nullptr) return WRITERHISTORY_RETCODE_ERROR;
                }
                previous[slot] = v;
                WriterHistoryMemoryVirtualSampleIdentity *node =
                    static_cast<WriterHistoryMemoryVirtualSampleIdentity *>(
                        REDAFastBufferPool_getBuffer(h->virtualSampleIdentityPool));
                if (node == nullptr) {
                    VWI_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "sampleIdentityNode");
                    /* Only the record just made goes again: an emptied one
                     * that mode 2 keeps listed stays. */
                    if (created) dropRecord(h, v);
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                std::memset(static_cast<void *>(node), 0, sizeof *node);
                node->sessionSn = sample->sn;
                node->virtualSn = virtualSn;
                node->owner = v;
                // The new node goes to the head of the slot's chain, so the slot must be null or
                // hold a valid chain before the first add.
                node->nextInSample = static_cast<WriterHistoryMemoryVirtualSampleIdentity *>(
                    record->identities[slot]);
                record->identities[slot] = node;
                REDAInlineList_addNodeToBackEA(&v->identities, &node->node);
                // Only the first node sets the start of the range; later ones move just the end.
                // Example: session SNs 5, 6, 7 give 5 to 7. A record kept listed while empty also
                // restarts here, and the null check stops it from being linked twice.
                if (REDAInlineList_getSize(&v->identities) == 1) {
                    firstSessionSn(v) = node->sessionSn;
                    firstVirtualSn(v) = node->virtualSn;
                    if (v->info.node.inlineList == nullptr && isListed(h, v)) {
                        REDAInlineList_addNodeToBackEA(sessionListOf(h, v->sessionIndex),
                                                       &v->info.node);
                    }
                }
                // The newest node becomes the end without any comparison, so samples must be added
                // in ascending order.
                lastSessionSn(v) = node->sessionSn;
                lastVirtualSn(v) = node->virtualSn;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Takes the two identity slots of one virtual-sample record and empties them. Null slots are
// skipped, so a second call on the same slots changes nothing.
int WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnRemoveSample(WriterHistoryMemory *h,
                                                                        void **slots)
{
    for (int slot = 0; slot < 2; ++slot) {
        WriterHistoryMemoryVirtualSampleIdentity *node =
            static_cast<WriterHistoryMemoryVirtualSampleIdentity *>(slots[slot]);
        slots[slot] = nullptr;
        while (node != nullptr) {
            // The next pointer and the owner are read before the node goes back to the pool, after
            // which its contents can no longer be relied on.
            WriterHistoryMemoryVirtualSampleIdentity *next = node->nextInSample;
            WriterHistoryMemoryVirtualWriterInfo *v =
                static_cast<WriterHistoryMemoryVirtualWriterInfo *>(node->owner);
            REDAInlineList_removeNodeEA(&v->identities, &node->node);
            REDAFastBufferPool_returnBuffer(h->virtualSampleIdentityPool, node);
            if (REDAInlineList_getSize(&v->identities) > 0) {
                const WriterHistoryMemoryVirtualSampleIdentity *first =
                    identityOf(REDAInlineList_getFirst(&v->identities));
                const WriterHistoryMemoryVirtualSampleIdentity *last =
                    identityOf(REDAInlineList_getLast(&v->identities));
                // The range is reread from both ends of the list, so removal may happen in any
                // order. Example: from 5, 6, 7, removing 6 leaves 5 to 7, and removing 5 next
                // leaves 7 to 7.
                firstSessionSn(v) = first->sessionSn;
                firstVirtualSn(v) = first->virtualSn;
                lastSessionSn(v) = last->sessionSn;
                lastVirtualSn(v) = last->virtualSn;
            } else if (h->property.virtualWriterListMode == 2 &&
                       (!sameGuid(v->virtualWriterGuid, h->virtualWriterGuid) ||
                        h->property.batchingEnabled)) {
                /* Stays listed with an empty range. */
                firstSessionSn(v) = lastSessionSn(v);
                // First becomes last plus one: after SN 7 is removed as the final sample, the
                // range reads first 8, last 7. Last is kept, so the record still shows how far the
                // writer had got.
                REDASequenceNumber_plusplus(&firstSessionSn(v));
                firstVirtualSn(v) = lastVirtualSn(v);
                REDASequenceNumber_plusplus(&firstVirtualSn(v));
            } else {
                // Reached in modes other than 2, and in mode 2 for the writer's own unlisted
                // record, which has no session list to leave.
                dropRecord(h, v);
            }
            node = next;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Empties the index and returns records and identity nodes to their pools. Slots in virtual-sample
// records are not reset, so they must not be passed to the remove function afterwards.
void WriterHistoryMemory_clearVirtualWriterInfoList(WriterHistoryMemory *h)
{
    if (!h->virtualWriterInfoListCreated) return;
    // Fetches the first node anew each round, because dropRecord deletes the current one.
    while (REDASkiplistNode *n = REDASkiplist_getFirstNode(&h->virtualWriterInfoList)) {
        WriterHistoryMemoryVirtualWriterInfo *v =
            static_cast<WriterHistoryMemoryVirtualWriterInfo *>(n->userData);
        while (REDAInlineListNode *i = REDAInlineList_getFirst(&v->identities)) {
            REDAInlineList_removeNodeEA(&v->identities, i);
            REDAFastBufferPool_returnBuffer(h->virtualSampleIdentityPool, i);
        }
        dropRecord(h, v);
    }
}

/* Walks of a session's list, for tests and the driver: the record behind a
 * node of getWriterInfo's list. */
WriterHistoryMemoryVirtualWriterInfo *WriterHistoryMemoryVirtualWriterInfo_ofSessionNode(
    REDAInlineListNode *node)
{
    // The node must come from a session's virtualWriters list; a node from a record's identities
    // list would yield a wrong address.
    return infoOfSessionNode(node);
}

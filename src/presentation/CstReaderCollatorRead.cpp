/* Reading of the keyed reader queue: read and take in their walk orders,
 * the next-instance forms, the loans they make and finishUnread, which
 * gives them back unread (finish, in CstReaderCollatorFinish.cpp, gives
 * back those read).
 *
 * Invariants (beside those of CstReaderCollatorCondition.cpp and
 * CstReaderCollatorNotAlive.cpp):
 * 1. loanCount of the queue = infos lent and not yet given back; an entry's
 *    and a sample's loanCount = infos that refer to them.
 * 2. A taken sample is marked removed, off its entry's list, the polled
 *    count and the history depth; it still counts in its instance's
 *    entryCount (so the instance stays) and in the stored and counted
 *    samples until its last loan returns.
 * 3. An entry emptied or expired is detached (notPolled); with loans it
 *    lives until the last one comes back.
 * 4. An instance's collectionSampleCount is 0 between calls: a read raises
 *    it per sample lent and the rank step lowers it again.
 * 5. A positive info budget is lowered per info lent and raised per info
 *    given back; a negative one is unlimited.
 * A read allocates nothing but pool buffers and reads the clock at most
 * once. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/CstReaderCollatorIndex.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *READ_CONTEXT = "PRESCstReaderCollator_readOrTake";
constexpr const char *ARRAYS_CONTEXT = "PRESCstReaderCollator_getSampleArrays";

PRESCstReaderCollatorEntry *entryOfNode(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
}

PRESCstReaderCollatorRegisteredInstanceEntry *instanceOfNode(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESCstReaderCollatorRegisteredInstanceEntry *>(n);
}

void nilHandle(PRESInstanceHandle *h)
{
    std::memset(h->keyHash, 0, sizeof h->keyHash);
    h->length = 16;
    h->isValid = PRES_INSTANCE_HANDLE_NIL_VALIDITY;
}

int isNil(const PRESInstanceHandle *h)
{
    static const uint8_t zero[16] = {0};
    return h->isValid == PRES_INSTANCE_HANDLE_NIL_VALIDITY && h->length == 16 &&
           std::memcmp(h->keyHash, zero, 16) == 0;
}

void keyOfHandle(PRESCstReaderCollatorKeyedEntry *search, const PRESInstanceHandle *h)
{
    std::memset(search, 0, sizeof *search);
    int32_t length = h->length;
    if (length < 0) length = 0;
    if (length > 16) length = 16;
    std::memcpy(search->keyHash.value, h->keyHash, static_cast<size_t>(length));
    search->keyHash.length = length;
}

PRESCstReaderCollatorKeyedEntry *keyedOf(REDASkiplistNode *n)
{
    return n == nullptr ? nullptr : static_cast<PRESCstReaderCollatorKeyedEntry *>(n->userData);
}

/* The keyed-list node after n, over bucket boundaries, or NULL. */
REDASkiplistNode *nextKeyedNode(const REDAHashedSkiplist *list, REDASkiplistNode *n)
{
    REDASkiplistNode *next = REDASkiplistNode_getNext(n);
    if (next != nullptr) return next;
    REDASkiplistNode *position = n;
    return REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list, &position) ? position
                                                                                 : nullptr;
}

/* The first keyed-list node of the next-instance walk from h: the first
 * node not smaller than h in h's bucket (else the next bucket's first), the
 * one after it when it equals a handle that is not nil. */
REDASkiplistNode *walkStart(const PRESCstReaderCollator *q, const PRESInstanceHandle *h)
{
    const REDAHashedSkiplist *list = q->keyedList;
    PRESCstReaderCollatorKeyedEntry search;
    keyOfHandle(&search, h);
    int bucket = REDAHashedSkiplist_getBucketIndex(list, &search);
    if (bucket < 0) bucket = 0;
    REDASkiplist *b = list->buckets[bucket];
    REDASkiplistNode *before = nullptr;
    int equal = 0;
    REDASkiplistNode *found = REDASkiplist_searchLockFree(b, &search, &before, &equal);
    REDASkiplistNode *n = equal ? found : REDASkiplistNode_getNext(before != nullptr ? before : b->head);
    if (n == nullptr) {
        REDASkiplistNode *position = b->head;
        return REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(list, &position) ? position
                                                                                     : nullptr;
    }
    if (equal && !isNil(h)) return nextKeyedNode(list, n);
    return n;
}

int hasEntries(const PRESCstReaderCollatorKeyedEntry *k)
{
    return k != nullptr && k->registeredInstance != nullptr &&
           REDAInlineList_getFirst(&k->registeredInstance->entries) != nullptr;
}

uint32_t budgetKind(const PRESCstReaderCollatorSample *s) { return s->hasData ? 0u : 1u; }

void setTime(int32_t *sec, uint32_t *nanosec, const JIXNtpTime &t)
{
    *sec = t.sec;
    *nanosec = PRESPsReaderQueueTime_nanosecFromFrac(t.frac, sec);
}

/* The octet form of the writer GUID a read converted last: the samples of
 * one read mostly come from one writer, and the conversion is a call and
 * four byte swaps per info. */
struct WriterOctets {
    int known = 0;
    MIGRtpsGuid guid = {0, 0, 0, 0};
    PRESOctetGuid octets = {};
};

void handleOfWriter(PRESPsReaderQueueHandle *h, const PRESCstReaderCollatorEntry *e,
                    WriterOctets *last)
{
    h->length = 16;
    if (!e->hasWriterInfo) {
        std::memset(h->value, 0, sizeof h->value);
        h->isValid = 0;
        return;
    }
    const MIGRtpsGuid &g = e->writerGuid;
    /* Equality alone, as the four words' octets: two wide compares where
     * the ordering compare takes a word at a time. */
    if (!last->known || std::memcmp(&g, &last->guid, sizeof g) != 0) {
        PRESOctetGuid_from_mig_guid(&last->octets, &g);
        last->guid = g;
        last->known = 1;
    }
    std::memcpy(h->value, last->octets.value, sizeof h->value);
    h->isValid = 1;
}

/* The instance handle validity of the queue's infos: the key hash kind
 * is fixed at creation. */
int32_t instanceHandleValidity(const PRESCstReaderCollator *q)
{
    return q->property.forceMd5KeyHash == 1 ? PRES_INSTANCE_HANDLE_VALID_MD5
                                            : PRES_INSTANCE_HANDLE_VALID;
}

/* The fields of info that s, its entry e and e's instance inst (NULL
 * for none) give. Inline: the lend, which holds e and inst already, fills
 * one per sample. */
inline __attribute__((always_inline)) void infoFromSample(
    PRESLoanedSampleInfo *info, const PRESCstReaderCollatorSample *s,
    const PRESCstReaderCollatorEntry *e, const PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    info->sampleState = s->state;
    info->viewState = inst != nullptr ? static_cast<int32_t>(inst->viewState) : 0;
    info->instanceState = inst != nullptr ? static_cast<int32_t>(inst->instanceState) : 0;
    info->publicationSn = e->writerSn;
    info->receptionSn =
        (static_cast<uint64_t>(static_cast<uint32_t>(e->receptionSequence.high)) << 32) |
        e->receptionSequence.low;
    info->publicationVirtualGuid = e->virtualWriterGuid;
    info->publicationVirtualSn = s->sn;
    /* The sample's identity: its virtual writer is the original writer
     * the DATA (or its batch record) named, else the remote writer's
     * virtual GUID; the entry's original GUID stays zero when none was
     * named, which no acknowledgment could name back. */
    info->originalPublicationVirtualGuid = e->virtualWriterGuid;
    info->originalPublicationVirtualSn = s->virtualSn;
    info->relatedOriginalPublicationVirtualGuid = s->relatedWriterGuid;
    info->relatedOriginalPublicationVirtualSn = s->relatedSn;
    info->sourceGuid = s->sourceGuid;
    info->relatedSourceGuid = s->relatedSourceGuid;
    info->relatedSubscriptionGuid = s->relatedReaderGuid;
}

/* Fills info for lent sample s of entry e (s->entry) and its instance
 * inst (e->instance), all but the three ranks: the rank step sets those
 * for every info lent before any reaches the caller, and an info a failed
 * call takes back is never seen. Inline, as the take's other per-sample
 * steps below (leaveEntry, settleEntry): in one walk the compiler keeps
 * the read's state in registers, as calls it spills it per sample. */
inline __attribute__((always_inline)) void fillInfo(
    PRESCstReaderCollator *q, PRESLoanedSampleInfo *info, const PRESCstReaderCollatorSample *s,
    const PRESCstReaderCollatorEntry *e, const PRESCstReaderCollatorRegisteredInstanceEntry *inst,
    int32_t handleValidity, WriterOctets *lastWriter)
{
    infoFromSample(info, s, e, inst);
    if (s->sourceTimestampPresent) {
        setTime(&info->sourceTimestampSec, &info->sourceTimestampNanosec, s->sourceTimestamp);
    } else {
        info->sourceTimestampSec = -1;
        info->sourceTimestampNanosec = 0;
    }
    std::memcpy(info->instanceHandle.value, e->keyHash.value, sizeof info->instanceHandle.value);
    info->instanceHandle.length = 16;
    info->instanceHandle.isValid = handleValidity;
    handleOfWriter(&info->publicationHandle, e, lastWriter);
    if (!e->hasWriterInfo) {
        std::memset(&info->publicationVirtualGuid, 0, sizeof info->publicationVirtualGuid);
        std::memset(&info->originalPublicationVirtualGuid, 0,
                    sizeof info->originalPublicationVirtualGuid);
    }
    info->disposedGenerationCount = e->disposedGenerationCount;
    info->noWritersGenerationCount = e->noWritersGenerationCount;
    info->validData = e->hasData;
    setTime(&info->receptionTimestampSec, &info->receptionTimestampNanosec, e->receptionTimestamp);
    info->flags = s->flags;
    info->topicQueryGuid = q->property.topicQueryGuid;
    info->sampleHash = s->hash;
    info->sampleSignature = e->signature;
    info->sample = nullptr;
    info->queue = PRESCstReaderCollator_tagOf(q);
}

int32_t generationsOf(const PRESLoanedSampleInfo *info)
{
    return info->disposedGenerationCount + info->noWritersGenerationCount;
}

/* How one readOrTake call walks. */
enum class Walk { Reception, SlotReception, Instances, SlotInstances, OneInstance, Indexed, Group };

/* Takes a pointer array for a read. Returns: it, or NULL (a warning). */
void **takeArray(PRESCstReaderCollator *q, const char *context, const char *what)
{
    auto **array = static_cast<void **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
    if (array == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, context, &JIX_LOG_CREATION_FAILURE_s, what);
    }
    return array;
}

/* One readOrTake call. */
struct Read {
    PRESCstReaderCollator *q;
    void **data;
    PRESLoanedSampleInfo **infos;
    int32_t index;
    int32_t end;
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t slot;                 /* -1 none */
    int take;
    PRESReaderQueueQueryConditionState *changes;
    PRESCstReaderCollatorRegisteredInstanceEntry *only = nullptr; /* a handle's instance */
    int outOfInfos = 0;
    int haveNow = 0;
    JIXNtpTime now = {0, 0};
    /* Ordered or explicit application acknowledgment records each virtual
     * sequence number lent; a take then takes its samples only once every
     * record succeeded, so that a failed one can be undone. */
    int recordReads = 0;
    int recordFailed = 0;
    /* take && !recordReads, set once recordReads is: the lend takes its
     * sample at once. */
    int takesNow = 0;
    /* Where the group order's iterator stood when the call began; NULL
     * once the call removed that node (the iterator then moved on). */
    PRESPsReaderQueueGroupSampleNode *groupStart = nullptr;
    int groupTurn = 0; /* the call walks the group order (lentAtGroupTurn) */
    /* The instance walk ranks each instance's infos as soon as it has
     * read that instance (while they are still in cache), when nothing
     * the call does later can depend on when ranks are set: no read
     * records to undo, no query-condition slots and no indexes. ranked:
     * the infos ranked so far. */
    int rankPerInstance = 0;
    int32_t ranked = 0;
    WriterOctets lastWriter{};
    /* instanceHandleValidity(q), asked once per call. */
    int32_t handleValidity = PRES_INSTANCE_HANDLE_VALID;

    int full() const { return index >= end; }
    /* After outOfInfos or recordFailed: the walk lends nothing more, the
     * end lowered to what is lent so that full() holds with one compare
     * per sample (no walk reads end again once it lends). */
    void stop() { end = index; }
    int notReadOnly() const { return sampleStateMask == PRES_SAMPLE_STATE_NOT_READ; }

    int expired(const PRESCstReaderCollatorEntry *e)
    {
        if (JIXNtpTime_isInfinite(e->expirationTime) || q->participantClock == nullptr) return 0;
        if (haveNow == 0) {
            haveNow = q->participantClock->getTime(q->participantClock, &now) ? 1 : -1;
        }
        return haveNow > 0 && PRESCstReaderCollatorTime_compare(e->expirationTime, now) <= 0;
    }

    /* Plain: a plain take (see PlainTake), which names no instance and
     * no slot. */
    template <bool Plain = false>
    int selects(const PRESCstReaderCollatorEntry *e, const PRESCstReaderCollatorSample *s) const
    {
        const PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
        if (r == nullptr || s->removed) return 0;
        if (!Plain && only != nullptr && r != only) return 0;
        if ((s->state & sampleStateMask) == 0) return 0;
        if ((static_cast<int32_t>(r->viewState) & viewStateMask) == 0) return 0;
        if ((static_cast<int32_t>(r->instanceState) & instanceStateMask) == 0) return 0;
        return Plain || slot < 0 || (s->queryFilterBits & (1u << slot)) != 0;
    }
};

/* The virtual writer s of e is acknowledged to, or NULL (none, or s has no
 * virtual sequence number). */
PRESReaderQueueVirtualWriter *virtualWriterOf(PRESCstReaderCollator *q,
                                              const PRESCstReaderCollatorEntry *e,
                                              const PRESCstReaderCollatorSample *s)
{
    const REDASequenceNumber zero = {0, 0};
    if (q->virtualWriterList == nullptr || REDASequenceNumber_isEqual(s->virtualSn, zero) ||
        REDASequenceNumber_isEqual(s->virtualSn, PRES_SEQUENCE_NUMBER_UNKNOWN)) {
        return nullptr;
    }
    return PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList,
                                                              &e->virtualWriterGuid);
}

/* Takes lent sample s, out of the read-condition count already, out of
 * the indexes, the polled and history counts, the filter queues and e. */
inline __attribute__((always_inline)) void leaveEntry(Read *r, PRESCstReaderCollatorEntry *e,
                                                      PRESCstReaderCollatorSample *s)
{
    PRESCstReaderCollator *q = r->q;
    PRESCstReaderCollatorRegisteredInstanceEntry *inst = e->instance;
    s->removed = 1;
    PRESCstReaderCollator_removeSampleFromIndexManager(q, s);
    if (!e->notPolled) --q->polledCount;
    if (e->counted) --inst->historyDepthCount;
    if (REDAInlineList_getSize(&s->filterMemberships) != 0) {
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(q, s);
    }
    if (s->node.inlineList != nullptr) {
        PRESCstReaderCollator_unlinkNode(s->node.inlineList, &s->node);
        --e->sampleCount;
    }
}

/* Takes lent sample s (READ) out of e: out of the read-condition count,
 * then as leaveEntry. */
void takeOut(Read *r, PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorSample *s)
{
    PRESCstReaderCollator_removeSampleFromReadConditionCount(r->q, e, s, "readOrTake");
    --e->readSampleCount;
    leaveEntry(r, e, s);
}

/* A plain take: a take whose lend takes at once (no read records), with
 * no query-condition slot in use and none given, walking every instance
 * (no handle). Its walks are built with the tests that cannot hold for it
 * left out: most takes are plain, and the walk of one runs those tests
 * per sample. */
constexpr bool PlainTake = true;

/* Lends s of e. Returns: 0 when infos ran out or its read could not be
 * recorded (nothing lent, nothing recorded). Plain: r is a plain take.
 * Inline in its callers: every sample lent passes here, and as a call it
 * costs a frame per sample. */
template <bool Plain = false>
inline __attribute__((always_inline)) int lend(Read *r, PRESCstReaderCollatorEntry *e,
                                               PRESCstReaderCollatorSample *s)
{
    PRESCstReaderCollator *q = r->q;
    PRESCstReaderCollatorRegisteredInstanceEntry *inst = e->instance;
    const int take = Plain || r->takesNow;
    const uint32_t kind = budgetKind(s);
    int32_t &budget = PRESCstReaderCollator_infoBudgetOf(q, kind);
    auto *loan = budget == 0 ? nullptr
                             : static_cast<PRESCstReaderCollatorLoanedInfo *>(
                                   REDAFastBufferPool_getBuffer(q->infoPool));
    if (loan == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "info");
        r->outOfInfos = 1;
        r->stop();
        return 0;
    }
    /* Recorded once its info is had: a sample not lent is not recorded as
     * read (an acknowledgment of all read samples would cover it). */
    if (!Plain && r->recordReads) {
        PRESReaderQueueVirtualWriter *w = virtualWriterOf(q, e, s);
        if (w != nullptr && !PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
                                q->virtualWriterList, w, &s->virtualSn)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "Assert sequence number of read sample");
            REDAFastBufferPool_returnBuffer(q->infoPool, loan);
            r->recordFailed = 1;
            r->stop();
            return 0;
        }
    }
    if (budget > 0) --budget;
    loan->sample = s;
    loan->instance = inst;
    loan->notAliveBudget = static_cast<int32_t>(kind);
    loan->lentAtGroupTurn = r->groupTurn;
    fillInfo(q, &loan->info, s, e, inst, r->handleValidity, &r->lastWriter);
    r->data[r->index] = s->userData;
    r->infos[r->index] = &loan->info;
    ++r->index;
    ++e->loanCount;
    ++s->loanCount;

    const int32_t before = s->state;
    if (take) {
        /* Straight out of the count of the state it has: a NOT_READ sample
         * taken does not pass through the READ count on its way. */
        PRESCstReaderCollator_removeSampleFromReadConditionCount(q, e, s, "readOrTake");
        if (before == PRES_SAMPLE_STATE_READ) --e->readSampleCount;
    } else if (before == PRES_SAMPLE_STATE_NOT_READ) {
        PRESCstReaderCollator_removeSampleFromReadConditionCount(q, e, s, "readOrTake");
        if (++e->readSampleCount == 1) {
            PRESCstReaderCollator_addReadEntryToReadConditionCount(q, e, "readOrTake");
        }
    }
    if (!Plain && (q->queryConditionMask & s->queryFilterBits)) {
        if (before == PRES_SAMPLE_STATE_NOT_READ || take) {
            PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, inst, s, r->changes,
                                                                       "readOrTake");
        }
        if (!take) {
            const uint32_t slots = q->queryConditionMask & s->queryFilterBits;
            for (int slot = 0; slot < 32 && before == PRES_SAMPLE_STATE_NOT_READ; ++slot) {
                if ((slots & (1u << slot)) == 0) continue;
                PRESCstReaderCollator_addReadSampleToQueryConditionCount(q, inst, slot, r->changes,
                                                                         "readOrTake");
            }
        }
    }
    s->state = PRES_SAMPLE_STATE_READ;
    if (take) {
        leaveEntry(r, e, s);
    } else {
        PRESCstReaderCollator_updateSampleInIndexManager(q, s);
    }
    ++inst->collectionSampleCount;
    inst->collectionDisposedGenerationCount = e->disposedGenerationCount;
    inst->collectionNoWritersGenerationCount = e->noWritersGenerationCount;
    return 1;
}

/* Settles e after a read: an emptied or expired entry leaves the queue;
 * an entry now wholly READ moves the unread cursors past it. */
inline __attribute__((always_inline)) void settleEntry(Read *r, PRESCstReaderCollatorEntry *e,
                                                       int expired)
{
    PRESCstReaderCollator *q = r->q;
    if (!expired && e->sampleCount == 0 && e->loanCount != 0 && e->readSampleCount == 0 &&
        REDAInlineList_getFirst(&e->samples) == nullptr) {
        /* Taken empty while its samples are lent (the common take): the
         * prune has no sample left to uncount, unslot or release and the
         * entry is in no read-condition count, so detaching it is all
         * there is; finish frees it with its last loan. */
        PRESCstReaderCollator_detachEntryInline(q, e);
        return;
    }
    if (expired || e->sampleCount == 0) {
        PRESCstReaderCollator_pruneEntry(q, e, r->changes, "readOrTake", 1);
        return;
    }
    if (e->readSampleCount == e->sampleCount) {
        if (q->firstUnreadEntry == e) q->firstUnreadEntry = e->polledNext;
        if (q->groupSampleList != nullptr && e->groupNode.mainNode.inlineList != nullptr) {
            PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(q->groupSampleList,
                                                                        &e->groupNode);
        }
        PRESCstReaderCollatorRegisteredInstanceEntry *inst = e->instance;
        if (inst != nullptr && inst->firstReadableEntry == e) {
            inst->firstReadableEntry = entryOfNode(REDAInlineListNode_getNext(&e->instanceNode));
        }
    }
}

/* Reads the selected samples of e and settles it. Plain: r is a plain
 * take. Inline in the walks: most entries hold one sample, so a call per
 * entry is a call per sample. */
template <bool Plain = false>
inline __attribute__((always_inline)) void readEntry(Read *r, PRESCstReaderCollatorEntry *e)
{
    const int expired = r->expired(e);
    if (!expired) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr && !r->full()) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            PRESCstReaderCollatorSample *s = PRESCstReaderCollator_sampleOfNode(n);
            if (r->selects<Plain>(e, s) && !lend<Plain>(r, e, s)) break;
            n = next;
        }
    }
    settleEntry(r, e, expired);
}

/* The entry an instance read starts at, or NULL. */
PRESCstReaderCollatorEntry *firstEntryOf(const Read *r,
                                         const PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    if (r->notReadOnly()) return inst->firstReadableEntry;
    return entryOfNode(REDAInlineList_getFirst(&inst->entries));
}

/* Asks the cache for what a take reads of entry e: its fields and its
 * first sample's up to those the receive path alone uses. */
inline void prefetchEntry(const PRESCstReaderCollatorEntry *e)
{
    const char *at = reinterpret_cast<const char *>(e);
    constexpr size_t read = offsetof(PRESCstReaderCollatorEntry, firstSample) +
                            offsetof(PRESCstReaderCollatorSample, discarded);
    for (size_t o = 0; o < read; o += 64) __builtin_prefetch(at + o, 1);
}

/* Asks the cache for the first entry of inst (the instance walk reads it
 * next) and for the record of the instance after it (the walk reads its
 * list node and first entry on inst's turn): the instances and their
 * entries lie apart, and a walk that waits on each costs a miss or two
 * per sample. */
inline void prefetchInstanceAfter(const PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    const REDAInlineListNode *after = REDAInlineListNode_getNext(&inst->withSamplesNode);
    if (after != nullptr) {
        const char *at = reinterpret_cast<const char *>(after);
        for (size_t o = 0; o < sizeof *inst; o += 64) __builtin_prefetch(at + o, 1);
    }
    const REDAInlineListNode *first = REDAInlineList_getFirst(&inst->entries);
    if (first != nullptr) prefetchEntry(entryOfNode(const_cast<REDAInlineListNode *>(first)));
}

/* Reads inst's entries from its starting entry. Plain: r is a plain
 * take; its walk asks for the next entry while it reads one (an
 * instance's entries lie apart, one per DATA). */
template <bool Plain = false>
void readInstanceEntries(Read *r, PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    PRESCstReaderCollatorEntry *e = firstEntryOf(r, inst);
    while (e != nullptr && !r->full()) {
        PRESCstReaderCollatorEntry *next = entryOfNode(REDAInlineListNode_getNext(&e->instanceNode));
        if (Plain && next != nullptr) prefetchEntry(next);
        readEntry<Plain>(r, e);
        e = next;
    }
}

/* The subscriber's order: from the worker's iterator position, this
 * queue's entries while the position is one of them; the read stops at
 * another reader's position, the end, or a full array (the position then
 * stays on an entry that still has selected samples). */
void readGroup(Read *r, PRESPsReaderQueueGroupSampleIterator *it)
{
    for (;;) {
        PRESPsReaderQueueGroupSampleNode *n = PRESPsReaderQueueGroupSampleIterator_reposition(
            it, r->sampleStateMask, r->viewStateMask, r->instanceStateMask);
        if (n == nullptr || n->queue != r->q || r->full()) return;
        auto *e = static_cast<PRESCstReaderCollatorEntry *>(n->entry);
        const int32_t before = r->index;
        readEntry(r, e);
        /* An entry that left the list moved the iterator on already. */
        if (it->current != n) {
            if (n == r->groupStart) r->groupStart = nullptr;
            continue;
        }
        if (r->full() && r->index > before) {
            /* Its samples not lent yet keep the position. */
            int more = 0;
            for (REDAInlineListNode *s = REDAInlineList_getFirst(&e->samples); s != nullptr && !more;
                 s = REDAInlineListNode_getNext(s)) {
                const PRESCstReaderCollatorSample *sample = PRESCstReaderCollator_sampleOfNode(s);
                more = r->selects(e, sample) && sample->loanCount == 0;
            }
            if (more) return;
        }
        PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, r->sampleStateMask, r->viewStateMask,
                                                                  r->instanceStateMask);
    }
}

/* Reception order over the polled entries. Plain: r is a plain take. */
template <bool Plain>
void readReception(Read *r)
{
    PRESCstReaderCollatorEntry *e = r->notReadOnly() ? r->q->firstUnreadEntry : r->q->polledHead;
    while (e != nullptr && !r->full()) {
        PRESCstReaderCollatorEntry *next = e->polledNext;
        readEntry<Plain>(r, e);
        e = next;
    }
}

/* The samples index condition c selects, in the index's order (its masks
 * are the read's). Returns: 0 (logged) when no array is left, or with
 * *failReason NOT_FOUND when the index counts samples it does not give. */
int readIndexed(Read *r, const PRESReaderQueueIndexCondition *c, int32_t *failReason)
{
    PRESCstReaderCollator *q = r->q;
    void **selected = takeArray(q, READ_CONTEXT, "reader queue sample array");
    if (selected == nullptr) return 0;
    int32_t count = 0;
    PRESReaderQueueIndexManager_getSamplesWithCondition(q->indexManager, selected, &count,
                                                        r->end - r->index, c);
    int ok = 1;
    if (count == 0 && c->count > 0) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "index has non-zero size but no samples");
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
        ok = 0;
    }
    /* An entry is settled (and may leave the queue) after a sample of it
     * was lent: it lives on with the loan, so later samples of the array
     * stay valid. An expired one leaves unlent (below). */
    PRESReaderQueueIndexedSampleIterator it;
    PRESReaderQueueIndexedSampleIterator_init(&it, selected, count);
    void *next;
    while (!r->full() && (next = PRESReaderQueueIndexedSampleIterator_next(&it)) != nullptr) {
        auto *s = static_cast<PRESCstReaderCollatorSample *>(next);
        PRESCstReaderCollatorEntry *e = s->entry;
        if (!r->selects(e, s)) continue;
        if (r->expired(e)) {
            /* Removed unread, as the other walks remove it; its later
             * samples in the array may be freed with it and leave the
             * array first. */
            int32_t kept = it.position;
            for (int32_t i = it.position; i < it.count; ++i) {
                if (static_cast<PRESCstReaderCollatorSample *>(selected[i])->entry != e) {
                    selected[kept++] = selected[i];
                }
            }
            it.count = kept;
            settleEntry(r, e, 1);
            continue;
        }
        if (!lend(r, e, s)) break;
        settleEntry(r, e, 0);
    }
    REDAFastBufferPool_returnBuffer(q->ptrArrayPool, selected);
    return ok;
}

/* A deferred take: every sample this call lent (from start, all READ now)
 * leaves its entry; emptied entries leave the queue. */
void takeLentSamples(Read *r, int32_t start)
{
    PRESCstReaderCollator *q = r->q;
    for (int32_t i = start; i < r->index; ++i) {
        PRESCstReaderCollatorSample *s = PRESCstReaderCollator_loanOf(r->infos[i])->sample;
        PRESCstReaderCollatorEntry *e = s->entry;
        if (q->queryConditionMask & s->queryFilterBits) {
            PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, e->instance, s, r->changes,
                                                                       "readOrTake");
        }
        takeOut(r, e, s);
        settleEntry(r, e, 0);
    }
}

/* The first entry of instance (inst NULL: of the polled entries) with a
 * sample not READ, or NULL. */
PRESCstReaderCollatorEntry *firstUnread(PRESCstReaderCollator *q,
                                        PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    if (inst == nullptr) {
        PRESCstReaderCollatorEntry *e = q->polledHead;
        while (e != nullptr && e->readSampleCount >= e->sampleCount) e = e->polledNext;
        return e;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&inst->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorEntry *e = entryOfNode(n);
        if (e->readSampleCount < e->sampleCount) return e;
    }
    return nullptr;
}

/* A failed read: every sample this call lent (from start, none taken
 * yet) goes back to the state it had, with its counts, its loans and the
 * read sequence number this call recorded. */
void undoLoans(Read *r, int32_t start)
{
    PRESCstReaderCollator *q = r->q;
    for (int32_t i = r->index - 1; i >= start; --i) {
        PRESCstReaderCollatorLoanedInfo *loan = PRESCstReaderCollator_loanOf(r->infos[i]);
        PRESCstReaderCollatorSample *s = loan->sample;
        PRESCstReaderCollatorEntry *e = s->entry;
        PRESCstReaderCollatorRegisteredInstanceEntry *inst = loan->instance;
        if (loan->info.sampleState == PRES_SAMPLE_STATE_NOT_READ) {
            PRESCstReaderCollator_removeEntryFromReadConditionCount(q, e, "readOrTake");
            if (q->queryConditionMask & s->queryFilterBits) {
                PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, inst, s, r->changes,
                                                                           "readOrTake");
            }
            s->state = PRES_SAMPLE_STATE_NOT_READ;
            --e->readSampleCount;
            /* Unread again: back into the group order's unread nodes, at
             * its place. */
            if (q->groupSampleList != nullptr) {
                PRESPsReaderQueueGroupSampleList_restoreSampleToNotReadList(q->groupSampleList,
                                                                           &e->groupNode);
            }
            PRESCstReaderCollator_addEntryToReadConditionCount(q, e, "readOrTake");
            if (e->readSampleCount > 0) {
                PRESCstReaderCollator_addReadEntryToReadConditionCount(q, e, "readOrTake");
            }
            const uint32_t slots = q->queryConditionMask & s->queryFilterBits;
            for (int slot = 0; slot < 32; ++slot) {
                if ((slots & (1u << slot)) == 0) continue;
                PRESCstReaderCollator_addSampleToQueryConditionCount(q, inst, slot, r->changes,
                                                                     "readOrTake");
            }
            PRESCstReaderCollator_updateSampleInIndexManager(q, s);
            /* Recorded by this call: a sample read before keeps its record. */
            PRESReaderQueueVirtualWriter *w = r->recordReads ? virtualWriterOf(q, e, s) : nullptr;
            if (w != nullptr &&
                !PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, &s->virtualSn)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT,
                                          &JIX_LOG_ANY_FAILURE_s,
                                          "delete sequence number of read sample");
            }
            if (inst != nullptr) inst->firstReadableEntry = firstUnread(q, inst);
        }
        --inst->collectionSampleCount;
        --e->loanCount;
        --s->loanCount;
        int32_t &budget =
            PRESCstReaderCollator_infoBudgetOf(q, static_cast<uint32_t>(loan->notAliveBudget));
        if (budget >= 0) ++budget;
        REDAFastBufferPool_returnBuffer(q->infoPool, loan);
        r->infos[i] = nullptr;
        r->data[i] = nullptr;
    }
    r->index = start;
    q->firstUnreadEntry = firstUnread(q, nullptr);
}

inline void rank(PRESCstReaderCollator *q, PRESLoanedSampleInfo **infos, int32_t start, int32_t end,
                 PRESReaderQueueQueryConditionState *changes);

/* Reads inst's entries in the instance walk; each instance is visited once
 * per call, so its infos can be ranked once it is read. Plain: r is a
 * plain take. */
template <bool Plain>
void readWalkedInstance(Read *r, PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    readInstanceEntries<Plain>(r, inst);
    if (r->rankPerInstance && r->index > r->ranked) {
        rank(r->q, r->infos, r->ranked, r->index, r->changes);
        r->ranked = r->index;
    }
}

/* Instance order over every instance with samples. Returns: 0 (logged)
 * when an instance listed with samples has none. Plain: r is a plain
 * take. */
template <bool Plain>
int readInstances(Read *r)
{
    PRESCstReaderCollator *q = r->q;
    if (q->property.instanceOrderByKeyHash) {
        REDASkiplistNode *n = q->keyedList->buckets[0]->head;
        n = REDASkiplistNode_getNext(n) != nullptr ? REDASkiplistNode_getNext(n)
            : REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(q->keyedList, &n) ? n
                                                                                     : nullptr;
        while (n != nullptr && !r->full()) {
            /* The next node first: a read may remove this instance. */
            REDASkiplistNode *next = nextKeyedNode(q->keyedList, n);
            PRESCstReaderCollatorKeyedEntry *k = keyedOf(n);
            if (k->registeredInstance != nullptr) {
                readWalkedInstance<Plain>(r, k->registeredInstance);
            }
            n = next;
        }
        return 1;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&q->instancesWithSamples);
    while (n != nullptr && !r->full()) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESCstReaderCollatorRegisteredInstanceEntry *inst = instanceOfNode(n);
        if (Plain && next != nullptr) {
            /* The next instance's first entry (its record asked for a
             * turn ago) and the record of the one after. */
            prefetchInstanceAfter(instanceOfNode(next));
        }
        if (REDAInlineList_getFirst(&inst->entries) == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_s,
                                      "unexpected empty instance");
            REDAInlineList_removeNodeEA(&q->instancesWithSamples, n);
            return 1;
        }
        readWalkedInstance<Plain>(r, inst);
        n = next;
    }
    return 1;
}

/* Instance order over a slot's instances (per-instance filter queues).
 * Returns: 0 (logged, instanceFailReason) when a node holds no sample. */
int readSlotInstances(Read *r, int32_t *instanceFailReason)
{
    const PRESCstReaderCollatorQueryConditionSlot &slot = r->q->queryConditionFilters[r->slot];
    REDAInlineListNode *n = REDAInlineList_getFirst(&slot.matchingQueue);
    while (n != nullptr && !r->full()) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *node = reinterpret_cast<PRESCstReaderCollatorInstanceFilterMemberNode *>(n);
        if (REDAInlineList_getSize(&node->samples) == 0) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "filter has non-zero size but no samples");
            if (instanceFailReason != nullptr) *instanceFailReason = PRES_RETCODE_NOT_FOUND;
            return 0;
        }
        readInstanceEntries(r, node->instance);
        n = next;
    }
    return 1;
}

/* The ranks of the infos from start to end, and NOT_NEW for instances of
 * which an info of the current generation was lent. Inline: the instance
 * walk ranks once per instance, a call's frame each time. */
inline void rank(PRESCstReaderCollator *q, PRESLoanedSampleInfo **infos, int32_t start, int32_t end,
                 PRESReaderQueueQueryConditionState *changes)
{
    for (int32_t i = start; i < end; ++i) {
        PRESLoanedSampleInfo *info = infos[i];
        PRESCstReaderCollatorRegisteredInstanceEntry *inst =
            PRESCstReaderCollator_loanOf(info)->instance;
        info->sampleRank = --inst->collectionSampleCount;
        info->generationRank = inst->collectionDisposedGenerationCount +
                               inst->collectionNoWritersGenerationCount - generationsOf(info);
        info->absoluteGenerationRank =
            inst->disposedGenerationCount + inst->noWritersGenerationCount - generationsOf(info);
        if (info->absoluteGenerationRank == 0 && inst->viewState != PRES_VIEW_STATE_NOT_NEW) {
            PRESCstReaderCollator_changeInstanceState(q, inst, PRES_VIEW_STATE_NOT_NEW,
                                                      inst->instanceState, changes,
                                                      "readOrTake exit ->NOT_NEW");
        }
    }
}


int readOrTakeInstance(PRESCstReaderCollator *q, int32_t *failReason, int32_t *instanceFailReason,
                       void ***dataArray, int32_t *dataCount, PRESLoanedSampleInfo ***infoArray,
                       int32_t *infoCount, int32_t maxSamples, const PRESInstanceHandle *previous,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       int32_t querySlot, PRESReadConditionStateMask *rcs,
                       PRESReaderQueueQueryConditionState *qcc, void *worker, int take)
{
    int32_t localReason = PRES_RETCODE_OK;
    if (failReason == nullptr) failReason = &localReason;
    PRESInstanceHandle handle = *previous;
    for (;;) {
        const int32_t before = *dataCount;
        PRESInstanceHandle next;
        if (!PRESCstReaderCollator_readOrTake(q, failReason, instanceFailReason, dataArray,
                                              dataCount, infoArray, infoCount, maxSamples, &handle,
                                              sampleStateMask, viewStateMask, instanceStateMask,
                                              querySlot, nullptr, rcs, qcc, &next, 1, take,
                                              worker)) {
            return 0;
        }
        if (*failReason == PRES_RETCODE_OUT_OF_RESOURCES || *dataCount != before || isNil(&next)) {
            return 1;
        }
        handle = next;
    }
}

}  // namespace

void PRESCstReaderCollator_loanedSampleInfoFromSample(PRESLoanedSampleInfo *info,
                                                      const PRESCstReaderCollatorSample *s)
{
    const PRESCstReaderCollatorEntry *e = s->entry;
    infoFromSample(info, s, e, e->instance);
}

int PRESCstReaderCollator_loanedSampleInfoInitialize(void *info, void *queue)
{
    const PRESSampleInfoListener &l = static_cast<PRESCstReaderCollator *>(queue)->sampleInfoListener;
    if (l.initialize != nullptr) l.initialize(info, l.initializeParam);
    return 1;
}

void PRESCstReaderCollator_loanedSampleInfoFinalize(void *info, void *queue)
{
    const PRESSampleInfoListener &l = static_cast<PRESCstReaderCollator *>(queue)->sampleInfoListener;
    if (l.finalize != nullptr) l.finalize(info, l.finalizeParam);
}

int PRESCstReaderCollator_getSampleArrays(PRESCstReaderCollator *q,
                                          PRESLoanedSampleInfo ***infoArrayOut,
                                          void ***dataArrayOut)
{
    *dataArrayOut = takeArray(q, ARRAYS_CONTEXT, "data array");
    if (*dataArrayOut == nullptr) return 0;
    *infoArrayOut =
        reinterpret_cast<PRESLoanedSampleInfo **>(takeArray(q, ARRAYS_CONTEXT, "info array"));
    if (*infoArrayOut == nullptr) {
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArrayOut);
        *dataArrayOut = nullptr;
        return 0;
    }
    return 1;
}

void PRESCstReaderCollator_returnSampleArrays(PRESCstReaderCollator *q,
                                              PRESLoanedSampleInfo ***infoArray,
                                              void ***dataArray)
{
    if (*infoArray != nullptr) REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infoArray);
    if (*dataArray != nullptr) REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
    *infoArray = nullptr;
    *dataArray = nullptr;
}

namespace {

/* Copies the sample of the info lent at start into destination when it
 * carries data. Returns: 1, or 0 (logged). */
int copyLentSample(const Read *r, int32_t start, void *destination)
{
    PRESCstReaderCollator *q = r->q;
    if (!r->infos[start]->validData) return 1;
    if (q->typePlugin->copySampleFnc != nullptr &&
        q->typePlugin->copySampleFnc(q->typePluginEndpointData, destination, r->data[start])) {
        return 1;
    }
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_readOrTakeNextSample",
                              &JIX_LOG_ANY_FAILURE_s, "copy");
    return 0;
}

/* PRESCstReaderCollator_readOrTake; with copyTo, the first sample lent is
 * copied into copyTo before anything of the read is settled (ranks, view
 * states, loan count), and a copy that fails undoes the whole call as a
 * failed read record does: the sample stays as it was, unread and not
 * recorded, and the call fails. */
int readOrTakeCopying(PRESCstReaderCollator *q, int32_t *failReason, int32_t *instanceFailReason,
                      void ***dataArray, int32_t *dataCount, PRESLoanedSampleInfo ***infoArray,
                      int32_t *infoCount, int32_t maxSamples, const PRESInstanceHandle *handle,
                      int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                      int32_t querySlot, const PRESReaderQueueIndexCondition *indexCondition,
                      PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcc,
                      PRESInstanceHandle *nextHandleOut, int nextInstanceMode, int take,
                      void *worker, void *copyTo)
{
    const auto done = [&](int result) {
        if (rcs != nullptr) *rcs = q->readConditionState;
        return result;
    };
    if (instanceFailReason != nullptr) *instanceFailReason = PRES_RETCODE_ERROR;
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    if (nextInstanceMode && nextHandleOut != nullptr) nilHandle(nextHandleOut);
    if (indexCondition != nullptr && (q->indexManager == nullptr || handle != nullptr ||
                                      nextInstanceMode || querySlot >= 0)) {
        /* A condition of another queue, or combined with another selection. */
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return done(0);
    }
    /* An instance read names an instance the queue must know, whatever the
     * slot holds: an unknown one is reported even when nothing could be
     * read anyway. */
    PRESCstReaderCollatorRegisteredInstanceEntry *named = nullptr;
    if (!nextInstanceMode && handle != nullptr) {
        PRESCstReaderCollatorKeyedEntry search;
        keyOfHandle(&search, handle);
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &search.keyHash);
        if (k == nullptr || k->registeredInstance == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_ANY_s,
                                      "no such instance");
            if (instanceFailReason != nullptr) *instanceFailReason = PRES_RETCODE_BAD_PARAMETER;
            return done(0);
        }
        named = k->registeredInstance;
    }
    const int slotGiven = querySlot >= 0;
    if (slotGiven && (querySlot >= 32 || querySlot >= q->property.maxQueryConditionFilters ||
                      (q->queryConditionMask & (1u << querySlot)) == 0)) {
        return done(1); /* a slot not in use holds no sample */
    }
    if (maxSamples == 0 || (slotGiven && q->queryConditionFilters[querySlot].state == 0)) {
        return done(1);
    }
    const PRESCstReaderCollatorProperty &p = q->property;

    /* The instance a handle or the next-instance walk names. */
    PRESCstReaderCollatorRegisteredInstanceEntry *target = nullptr;
    if (nextInstanceMode) {
        const PRESInstanceHandle nil = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
        for (REDASkiplistNode *n = walkStart(q, handle != nullptr ? handle : &nil); n != nullptr;
             n = nextKeyedNode(q->keyedList, n)) {
            PRESCstReaderCollatorKeyedEntry *k = keyedOf(n);
            if (!hasEntries(k)) continue;
            PRESCstReaderCollatorRegisteredInstanceEntry *inst = k->registeredInstance;
            if (slotGiven) {
                const PRESCstReaderCollatorInstanceFilterCount *fc =
                    inst->filterCounts == nullptr ? nullptr : &inst->filterCounts[querySlot];
                if (fc == nullptr || fc->readCount + fc->notReadCount == 0) continue;
            } else if (nextHandleOut != nullptr) {
                PRESCstReaderCollator_getInstanceHandle(q, nextHandleOut, inst);
            }
            target = inst;
            break;
        }
        if (target == nullptr) return done(1);
    } else if (handle != nullptr) {
        target = named;
    }

    /* The walk. */
    Walk walk = Walk::Instances;
    if (indexCondition != nullptr) {
        walk = Walk::Indexed;
    } else if (target != nullptr) {
        walk = Walk::OneInstance;
    } else if (p.orderedAccess && p.accessScope != 0) {
        walk = slotGiven ? Walk::SlotReception : Walk::Reception;
    } else if (q->polledCount == 1 && !slotGiven) {
        walk = Walk::Reception;
    } else if (slotGiven) {
        walk = q->orderedFilterQueues ? Walk::SlotReception : Walk::SlotInstances;
    }
    /* Ordered group access: while the worker is inside begin access its
     * iterator decides whose turn it is. */
    PRESPsReaderQueueGroupSampleIterator *groupIterator = nullptr;
    if (walk == Walk::Reception && q->groupSampleList != nullptr &&
        q->groupSampleIteratorPerWorker != nullptr && worker != nullptr) {
        if (!PRESPsReaderQueueGroupSampleIterator_getActive(q->groupSampleList,
                                                            q->groupSampleIteratorPerWorker,
                                                            static_cast<REDAWorker *>(worker),
                                                            &groupIterator)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT,
                                      &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            return done(0);
        }
        if (groupIterator != nullptr) walk = Walk::Group;
    }
    if (slotGiven) {
        const PRESCstReaderCollatorQueryConditionSlot &slot = q->queryConditionFilters[querySlot];
        const char *inconsistent = nullptr;
        if (REDAInlineList_getSize(&slot.matchingQueue) == 0) {
            inconsistent = walk == Walk::SlotInstances ? "filter has non-zero size but no instances"
                                                       : "filter has non-zero size but no samples";
        } else if (target != nullptr && target->filterCounts != nullptr &&
                   !q->orderedFilterQueues) {
            const PRESCstReaderCollatorInstanceFilterCount &fc = target->filterCounts[querySlot];
            const auto *node =
                static_cast<const PRESCstReaderCollatorInstanceFilterMemberNode *>(fc.memberNode);
            if (fc.readCount + fc.notReadCount == 0) return done(1);
            if (node == nullptr || REDAInlineList_getSize(&node->samples) == 0) {
                inconsistent = "filter instance has non-zero size but no samples";
            }
        }
        if (inconsistent != nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      inconsistent);
            if (instanceFailReason != nullptr) *instanceFailReason = PRES_RETCODE_NOT_FOUND;
            return done(0);
        }
    }

    /* The arrays and the end index. */
    const int32_t start = *dataArray == nullptr ? 0 : *dataCount;
    int64_t end = int64_t{start} + q->polledCount;
    if (maxSamples >= 0 && end > maxSamples) end = maxSamples;
    if (end > p.maxSamplesPerRead) end = p.maxSamplesPerRead;
    if (end <= start) return done(1);
    const int tookData = *dataArray == nullptr, tookInfo = *infoArray == nullptr;
    if (tookData) {
        *dataArray = takeArray(q, READ_CONTEXT, "data array");
        if (*dataArray == nullptr) return done(0);
        *dataCount = 0;
    }
    if (tookInfo) {
        *infoArray = reinterpret_cast<PRESLoanedSampleInfo **>(
            takeArray(q, READ_CONTEXT, "info array"));
        if (*infoArray == nullptr) {
            if (tookData) {
                REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
                *dataArray = nullptr;
            }
            return done(0);
        }
        *infoCount = 0;
    }

    Read r{q, *dataArray, *infoArray, start, static_cast<int32_t>(end), sampleStateMask,
           viewStateMask, instanceStateMask, querySlot, take, qcc};
    r.ranked = start;
    r.handleValidity = instanceHandleValidity(q);
    r.recordReads = q->virtualWriterList != nullptr &&
                    p.acknowledgmentKind >= PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
    r.takesNow = take && !r.recordReads;
    /* The walks of every instance (Reception without a slot, Instances)
     * name no instance: with no slot either, a plain take. */
    const bool plain = r.takesNow && q->queryConditionMask == 0 && !slotGiven;
    int ok = 1;
    switch (walk) {
    case Walk::OneInstance:
        r.only = target;
        readInstanceEntries(&r, target);
        break;
    case Walk::Reception:
    case Walk::SlotReception:
        if (plain) {
            readReception<PlainTake>(&r);
        } else {
            readReception<!PlainTake>(&r);
        }
        break;
    case Walk::Group:
        r.groupStart = groupIterator->current;
        r.groupTurn = 1;
        readGroup(&r, groupIterator);
        break;
    case Walk::Instances:
        r.rankPerInstance = !r.recordReads && q->queryConditionMask == 0 && !q->indexManagerInUse &&
                            copyTo == nullptr;
        ok = plain ? readInstances<PlainTake>(&r) : readInstances<!PlainTake>(&r);
        break;
    case Walk::SlotInstances:
        ok = readSlotInstances(&r, instanceFailReason);
        break;
    case Walk::Indexed:
        ok = readIndexed(&r, indexCondition, failReason);
        break;
    }

    const int copyFailed = copyTo != nullptr && ok && !r.recordFailed && r.index > start &&
                           !copyLentSample(&r, start, copyTo);
    if (r.recordFailed || copyFailed) {
        /* Nothing stays lent: the call fails with its counts as they came. */
        undoLoans(&r, start);
        /* The order stands where the call found it: what it lent is
         * handed out again at its turn. */
        if (r.groupStart != nullptr) groupIterator->current = r.groupStart;
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        ok = 0;
    } else if (!ok && r.index > start) {
        /* A walk that failed after it lent (a slot's instance without
         * samples) lends nothing either: what it read goes back to the
         * state it had, what it took already as at the loan's return. */
        if (r.takesNow) {
            /* Not ranked: the collection counts lose them here. */
            const int32_t lent = r.index - start;
            for (int32_t i = start; i < r.index; ++i) {
                --PRESCstReaderCollator_loanOf(r.infos[i])->instance->collectionSampleCount;
            }
            q->loanCount += lent;
            PRESCstReaderCollator_finish(q, r.data + start, lent, r.infos + start, lent, nullptr,
                                         qcc, worker);
            r.index = start;
        } else {
            undoLoans(&r, start);
        }
    } else if (take && r.recordReads) {
        takeLentSamples(&r, start);
    }
    *dataCount = *infoCount = r.index;
    if (r.outOfInfos && failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
    if (r.index == start) {
        if (tookData) {
            REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
            *dataArray = nullptr;
        }
        if (tookInfo) {
            REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infoArray);
            *infoArray = nullptr;
        }
        return done(ok);
    }
    rank(q, r.infos, r.ranked, r.index, qcc);
    q->loanCount += r.index - start;
    return done(ok);
}

}  // namespace

int PRESCstReaderCollator_readOrTake(
    PRESCstReaderCollator *q, int32_t *failReason, int32_t *instanceFailReason, void ***dataArray,
    int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *handle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot,
    const PRESReaderQueueIndexCondition *indexCondition, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcc, PRESInstanceHandle *nextHandleOut,
    int nextInstanceMode, int take, void *worker)
{
    return readOrTakeCopying(q, failReason, instanceFailReason, dataArray, dataCount, infoArray,
                             infoCount, maxSamples, handle, sampleStateMask, viewStateMask,
                             instanceStateMask, querySlot, indexCondition, rcs, qcc, nextHandleOut,
                             nextInstanceMode, take, worker, nullptr);
}

int PRESCstReaderCollator_read(PRESCstReaderCollator *q, int32_t *failReason, void ***dataArray,
                               int32_t *dataCount, PRESLoanedSampleInfo ***infoArray,
                               int32_t *infoCount, int32_t maxSamples, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               PRESReadConditionStateMask *rcs,
                               PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return PRESCstReaderCollator_readOrTake(q, failReason, nullptr, dataArray, dataCount, infoArray,
                                            infoCount, maxSamples, nullptr, sampleStateMask,
                                            viewStateMask, instanceStateMask, querySlot,
                                            indexCondition, rcs, qcc, nullptr, 0, 0, worker);
}

int PRESCstReaderCollator_take(PRESCstReaderCollator *q, int32_t *failReason, void ***dataArray,
                               int32_t *dataCount, PRESLoanedSampleInfo ***infoArray,
                               int32_t *infoCount, int32_t maxSamples, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                               const PRESReaderQueueIndexCondition *indexCondition,
                               PRESReadConditionStateMask *rcs,
                               PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return PRESCstReaderCollator_readOrTake(q, failReason, nullptr, dataArray, dataCount, infoArray,
                                            infoCount, maxSamples, nullptr, sampleStateMask,
                                            viewStateMask, instanceStateMask, querySlot,
                                            indexCondition, rcs, qcc, nullptr, 0, 1, worker);
}

int PRESCstReaderCollator_readInstance(
    PRESCstReaderCollator *q, int32_t *failReason, int32_t *instanceFailReason, void ***dataArray,
    int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *handle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return PRESCstReaderCollator_readOrTake(q, failReason, instanceFailReason, dataArray, dataCount,
                                            infoArray, infoCount, maxSamples, handle,
                                            sampleStateMask, viewStateMask, instanceStateMask,
                                            querySlot, nullptr, rcs, qcc, nullptr, 0, 0, worker);
}

int PRESCstReaderCollator_takeInstance(
    PRESCstReaderCollator *q, int32_t *failReason, int32_t *instanceFailReason, void ***dataArray,
    int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *handle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return PRESCstReaderCollator_readOrTake(q, failReason, instanceFailReason, dataArray, dataCount,
                                            infoArray, infoCount, maxSamples, handle,
                                            sampleStateMask, viewStateMask, instanceStateMask,
                                            querySlot, nullptr, rcs, qcc, nullptr, 0, 1, worker);
}

int PRESCstReaderCollator_readNextInstance(
    PRESCstReaderCollator *q, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return readOrTakeInstance(q, failReason, nullptr, dataArray, dataCount, infoArray, infoCount,
                              maxSamples, previousHandle, sampleStateMask, viewStateMask,
                              instanceStateMask, querySlot, rcs, qcc, worker, 0);
}

int PRESCstReaderCollator_takeNextInstance(
    PRESCstReaderCollator *q, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t querySlot, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcc, void *worker)
{
    return readOrTakeInstance(q, failReason, nullptr, dataArray, dataCount, infoArray, infoCount,
                              maxSamples, previousHandle, sampleStateMask, viewStateMask,
                              instanceStateMask, querySlot, rcs, qcc, worker, 1);
}

int PRESCstReaderCollator_getNextInstanceHandle(PRESCstReaderCollator *q,
                                                PRESInstanceHandle *nextHandleOut,
                                                const PRESInstanceHandle *handle)
{
    nilHandle(nextHandleOut);
    for (REDASkiplistNode *n = walkStart(q, handle); n != nullptr;
         n = nextKeyedNode(q->keyedList, n)) {
        PRESCstReaderCollatorKeyedEntry *k = keyedOf(n);
        if (!hasEntries(k)) continue;
        PRESCstReaderCollator_getInstanceHandle(q, nextHandleOut, k->registeredInstance);
        return nextHandleOut->isValid;
    }
    return 0;
}

int PRESCstReaderCollator_isInstanceHandleBefore(const PRESCstReaderCollator *q,
                                                 const PRESInstanceHandle *left,
                                                 const PRESInstanceHandle *right)
{
    PRESCstReaderCollatorKeyedEntry a, b;
    keyOfHandle(&a, left);
    keyOfHandle(&b, right);
    const int bucketA = REDAHashedSkiplist_getBucketIndex(q->keyedList, &a);
    const int bucketB = REDAHashedSkiplist_getBucketIndex(q->keyedList, &b);
    if (bucketA != bucketB) return bucketA < bucketB ? 1 : 0;
    return PRESCstReaderCollatorKeyedEntry_compare(&a, &b) < 0 ? 1 : 0;
}

int PRESCstReaderCollator_readOrTakeNextSample(PRESCstReaderCollator *q, int *foundOut,
                                               void *destinationSample,
                                               PRESLoanedSampleInfo *destinationInfo, int take,
                                               PRESReadConditionStateMask *rcs,
                                               PRESReaderQueueQueryConditionState *qcc,
                                               void *worker)
{
    *foundOut = 0;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = 0, infoCount = 0, reason = PRES_RETCODE_OK;
    /* The read copies the sample before it settles, and a take takes it
     * only once it is copied: a copy that fails leaves the sample as it
     * was, NOT_READ and neither acknowledged, recorded as read nor marked
     * processed, where giving the loan back would have done all that for
     * a sample the caller never got (and a take made first would have
     * dropped it). */
    if (!readOrTakeCopying(q, &reason, nullptr, &data, &dataCount, &infos, &infoCount, 1, nullptr,
                           PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, nullptr, rcs, qcc, nullptr, 0, 0,
                           worker, destinationSample)) {
        return 0;
    }
    const int ok = reason == PRES_RETCODE_OK;
    if (infoCount > 0) {
        PRESLoanedSampleInfo *info = infos[0];
        if (ok) {
            std::memcpy(destinationInfo, info, offsetof(PRESLoanedSampleInfo, extension));
            *foundOut = 1;
            if (take) {
                Read r{q, data, infos, 1, 1, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, 1, qcc};
                takeLentSamples(&r, 0);
            }
        }
        PRESCstReaderCollator_finish(q, data, dataCount, infos, infoCount, rcs, qcc, worker);
    }
    PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
    return ok;
}

PRESReadConditionStateMask PRESCstReaderCollator_finishUnread(
    PRESCstReaderCollator *q, void **dataArray, int32_t dataCount, PRESLoanedSampleInfo **infoArray,
    int32_t count, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcc,
    void *worker)
{
    PRESCstReaderCollator_giveBackGroupTurn(q, infoArray, count, worker);
    int32_t returned = 0;
    /* A sample that left the queue since (replaced, pruned) is gone
     * unread whatever happens: its loan goes back as any other. */
    const auto gone = [](PRESLoanedSampleInfo *info) {
        const PRESCstReaderCollatorSample *s = PRESCstReaderCollator_loanOf(info)->sample;
        return s->removed || s->entry->notPolled;
    };
    for (int32_t i = 0; i < count;) {
        if (infoArray[i] == nullptr || infoArray[i]->queue != PRESCstReaderCollator_tagOf(q)) {
            ++i;
            continue;
        }
        if (gone(infoArray[i])) {
            PRESCstReaderCollator_finish(q, dataArray != nullptr ? dataArray + i : nullptr,
                                         dataCount - i, infoArray + i, 1, nullptr, qcc, nullptr);
            ++i;
            continue;
        }
        /* One run of this queue's infos at a time (a queue's read appends
         * its own after those of the queues before it), undone in the
         * reverse of the read's order: the ranks' NOT_NEW first (an info
         * lent while its instance was NEW says so; the ranks took the
         * infos out of the collection count), then the lends, as a failed
         * read undoes its own. */
        int32_t end = i;
        for (; end < count && infoArray[end] != nullptr &&
               infoArray[end]->queue == PRESCstReaderCollator_tagOf(q) && !gone(infoArray[end]);
             ++end) {
            PRESCstReaderCollatorRegisteredInstanceEntry *inst =
                PRESCstReaderCollator_loanOf(infoArray[end])->instance;
            ++inst->collectionSampleCount;
            if (infoArray[end]->viewState == PRES_VIEW_STATE_NEW &&
                inst->viewState != PRES_VIEW_STATE_NEW) {
                PRESCstReaderCollator_changeInstanceState(
                    q, inst, PRES_VIEW_STATE_NEW, inst->instanceState, qcc, "finishUnread ->NEW");
            }
        }
        Read r{q, dataArray, infoArray, end, end, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, 0, qcc};
        r.recordReads =
            q->virtualWriterList != nullptr &&
            q->property.acknowledgmentKind >= PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
        undoLoans(&r, i);
        returned += end - i;
        if (dataArray != nullptr) {
            for (int32_t k = i; k < end && k < dataCount; ++k) dataArray[k] = nullptr;
        }
        i = end;
    }
    q->loanCount -= returned;
    if (rcs != nullptr) *rcs = q->readConditionState;
    return q->readConditionState;
}

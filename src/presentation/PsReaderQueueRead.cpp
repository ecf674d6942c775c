/* Reading of the keyless reader queue: read, take, the loans they make and
 * finish, which gives them back.
 *
 * Invariants (beside those of PsReaderQueue.cpp):
 * 1. loanCount of the queue = infos lent and not yet given back; an entry's
 *    and a sample's loan counts = infos that refer to them.
 * 2. A taken sample is off its entry's list and the polled count, and
 *    counts in samplesInUse and samplesHeld until its last loan returns.
 * 3. A removed entry is off the entry list; it is freed when it holds no
 *    sample and no info refers to it.
 * 4. readEntryCount / notReadEntryCount count entries (and the pending
 *    notice) holding a READ / NOT_READ sample; a read settles them once
 *    per entry it visits.
 * A read allocates nothing but pool buffers (pointer arrays and infos) and
 * reads the clock at most once. */
#include "presentation/PsReaderQueueImpl.h"

#include "presentation/ParticipantType.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *READ_CONTEXT = "PRESPsReaderQueue_readOrTake";

PRESPsReaderQueueSample *sampleOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESPsReaderQueueSample *>(n);
}

/* Moves the entry counts from the entry's states before to its states now. */
void settleEntryCounts(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e, int readBefore,
                       int notReadBefore)
{
    int readNow = 0, notReadNow = 0;
    PRESPsReaderQueueEntry_getStates(e, &readNow, &notReadNow);
    q->readEntryCount += readNow - readBefore;
    q->notReadEntryCount += notReadNow - notReadBefore;
    if (notReadBefore && !notReadNow && e->sampleCount > 0) {
        PRESPsReaderQueue_markReadInGroupSampleList(q, e);
    } else if (!notReadBefore && notReadNow) {
        /* Undone: the group order sees it NOT_READ again, at its place. */
        PRESPsReaderQueue_markNotReadInGroupSampleList(q, e);
    }
}

void handleOfGuid(PRESPsReaderQueueHandle *h, const MIGRtpsGuid *guid)
{
    h->length = 16;
    h->isValid = guid != nullptr ? 1 : 0;
    if (guid == nullptr) {
        std::memset(h->value, 0, sizeof h->value);
        return;
    }
    PRESOctetGuid octets;
    PRESOctetGuid_from_mig_guid(&octets, guid);
    std::memcpy(h->value, octets.value, sizeof h->value);
}

void setTime(int32_t *sec, uint32_t *nanosec, const JIXNtpTime &t)
{
    *sec = t.sec;
    *nanosec = PRESPsReaderQueueTime_nanosecFromFrac(t.frac, sec);
}

/* Fills the fields of an info common to a sample and the notice; the
 * extension area is left to its plug-in. */
void fillInstance(const PRESPsReaderQueue *q, PRESLoanedSampleInfo *info)
{
    info->viewState = q->viewState;
    info->instanceState = q->instanceState;
    handleOfGuid(&info->instanceHandle, nullptr);
    info->topicQueryGuid = q->topicQueryInfo.topicQueryGuid;
    info->sampleRank = info->generationRank = info->absoluteGenerationRank = 0;
    info->queue = const_cast<PRESPsReaderQueue *>(q);
}

void fillFromSample(const PRESPsReaderQueue *q, PRESLoanedSampleInfo *info,
                    PRESPsReaderQueueSample *s)
{
    const PRESPsReaderQueueEntry *e = s->entry;
    fillInstance(q, info);
    PRESPsReaderQueue_loanedSampleInfoFromSample(q, info, s);
    if (s->hasTimestamp) {
        setTime(&info->sourceTimestampSec, &info->sourceTimestampNanosec, s->sourceTimestamp);
    } else {
        info->sourceTimestampSec = -1;
        info->sourceTimestampNanosec = 0;
    }
    handleOfGuid(&info->publicationHandle, e->writerGuidsKnown ? &e->writerGuid : nullptr);
    info->disposedGenerationCount = e->disposedGeneration;
    info->noWritersGenerationCount = e->noWritersGeneration;
    info->validData = 1;
    setTime(&info->receptionTimestampSec, &info->receptionTimestampNanosec, e->receptionTimestamp);
    info->flags = s->statusInfo;
    if (q->computeSampleHash) {
        info->sampleHash = s->hash;
    } else {
        std::memset(&info->sampleHash, 0, sizeof info->sampleHash);
    }
    info->sampleSignature = e->signature;
    info->sample = s;
}

void fillFromNotice(const PRESPsReaderQueue *q, PRESLoanedSampleInfo *info)
{
    fillInstance(q, info);
    const int known = !PRESPsReaderQueueGuid_isZero(q->noticeWriterGuid);
    info->sampleState = q->noticeSampleState;
    info->sourceTimestampSec = -1;
    info->sourceTimestampNanosec = 0;
    handleOfGuid(&info->publicationHandle, known ? &q->noticeWriterGuid : nullptr);
    info->disposedGenerationCount = q->disposedGeneration;
    info->noWritersGenerationCount = q->noWritersGeneration;
    info->validData = 0;
    setTime(&info->receptionTimestampSec, &info->receptionTimestampNanosec,
            q->noticeReceptionTimestamp);
    info->publicationSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info->receptionSn = q->noticeReceptionSn;
    info->publicationVirtualGuid = q->noticeWriterGuid;
    info->originalPublicationVirtualGuid = q->noticeWriterGuid;
    info->relatedOriginalPublicationVirtualGuid = q->noticeWriterGuid;
    info->publicationVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info->originalPublicationVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info->relatedOriginalPublicationVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info->flags = 0;
    std::memset(&info->sourceGuid, 0, sizeof info->sourceGuid);
    std::memset(&info->relatedSourceGuid, 0, sizeof info->relatedSourceGuid);
    std::memset(&info->relatedSubscriptionGuid, 0, sizeof info->relatedSubscriptionGuid);
    std::memset(&info->sampleHash, 0, sizeof info->sampleHash);
    info->sampleSignature = nullptr;
    info->sample = nullptr;
}

int32_t generationsOf(const PRESLoanedSampleInfo *info)
{
    return info->disposedGenerationCount + info->noWritersGenerationCount;
}

/* One readOrTake call. */
struct Read {
    PRESPsReaderQueue *q;
    void **data;                  /* the data array */
    PRESLoanedSampleInfo **infos; /* the info array */
    int32_t index;                /* next slot */
    int32_t end;                  /* first slot not to fill */
    int32_t sampleStateMask;
    int take;
    int32_t slot;                 /* query filter slot, or -1 */
    PRESReaderQueueQueryConditionState *changes; /* or NULL */
    int outOfInfos = 0;           /* infos ran out: the selection ended */
    int haveNow = 0;              /* the clock was read */
    JIXNtpTime now = {0, 0};
    /* Ordered or explicit application acknowledgment records every SN
     * handed out; a take then takes its samples only once every record
     * succeeded, so a failed one can be undone (design note in readOrTake). */
    int recordReads = 0;
    int recordFailed = 0;
    int noticeTaken = 0;          /* a deferred take lent the notice */
    /* Where the group order's iterator stood when the call began; NULL
     * once the call removed that node (the iterator then moved on). */
    PRESPsReaderQueueGroupSampleNode *groupStart = nullptr;
    int groupTurn = 0; /* the call walks the group order (lentAtGroupTurn) */

    int halted() const { return outOfInfos || recordFailed; }
    int deferTake() const { return take && recordReads; }

    /* Returns: 1 when the entry has expired at the (once read) clock. */
    int expired(const PRESPsReaderQueueEntry *e)
    {
        if (JIXNtpTime_isInfinite(e->expirationTime) || q->clock == nullptr) return 0;
        if (!haveNow) {
            haveNow = q->clock->getTime(q->clock, &now) ? 1 : -1;
        }
        return haveNow > 0 && JIXNtpTime_compare(e->expirationTime, now) <= 0;
    }
    PRESLoanedSampleInfo *takeInfo()
    {
        PRESLoanedSampleInfo *info =
            static_cast<PRESLoanedSampleInfo *>(REDAFastBufferPool_getBuffer(q->infoPool));
        if (info == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "info");
            outOfInfos = 1;
        } else {
            info->lentAtGroupTurn = groupTurn;
        }
        return info;
    }
};

/* The virtual writer of s in q's list, or NULL (none, or s has no virtual
 * SN to acknowledge). */
PRESReaderQueueVirtualWriter *virtualWriterOf(PRESPsReaderQueue *q, const PRESPsReaderQueueSample *s)
{
    const REDASequenceNumber zero = {0, 0};
    if (q->virtualWriterList == nullptr || REDASequenceNumber_isEqual(s->virtualSn, zero) ||
        REDASequenceNumber_isEqual(s->virtualSn, PRES_SEQUENCE_NUMBER_UNKNOWN)) {
        return nullptr;
    }
    return PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &s->virtualWriterGuid);
}

/* Whether q's reads record the SNs they hand out (ordered or explicit
 * application acknowledgment). */
int recordsReads(const PRESPsReaderQueue *q)
{
    return q->virtualWriterList != nullptr &&
           q->property.acknowledgmentKind >= PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
}

/* Records s's virtual SN as read. Returns: 1 (also without a virtual
 * writer), or 0 (logged). */
int recordReadSequenceNumber(PRESPsReaderQueue *q, const PRESPsReaderQueueSample *s)
{
    PRESReaderQueueVirtualWriter *w = virtualWriterOf(q, s);
    if (w == nullptr) return 1;
    if (PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(q->virtualWriterList, w, &s->virtualSn)) {
        return 1;
    }
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                          "Assert sequence number of read sample");
    return 0;
}

/* Lends one sample that the selection matched. Returns: 0 when infos ran
 * out or its read SN could not be recorded (nothing lent). */
int readSample(Read *r, PRESPsReaderQueueEntry *e, PRESPsReaderQueueSample *s)
{
    PRESPsReaderQueue *q = r->q;
    PRESLoanedSampleInfo *info = r->takeInfo();
    if (info == nullptr) return 0;
    if (r->recordReads && !recordReadSequenceNumber(q, s)) {
        REDAFastBufferPool_returnBuffer(q->infoPool, info);
        r->recordFailed = 1;
        return 0;
    }
    fillFromSample(q, info, s);
    r->data[r->index] = s->data;
    r->infos[r->index] = info;
    ++r->index;
    ++e->loanCount;
    ++s->loanCount;
    if (s->sampleState == PRES_SAMPLE_STATE_NOT_READ) {
        ++e->readCount;
        PRESPsReaderQueue_countSampleInQuerySlots(q, s, -1, r->changes);
        s->sampleState = PRES_SAMPLE_STATE_READ;
        PRESPsReaderQueue_countSampleInQuerySlots(q, s, 1, r->changes);
        if (!r->take) PRESPsReaderQueue_updateSampleInIndexManager(q, s);
    }
    if (r->take && !r->deferTake()) {
        --e->readCount;
        PRESPsReaderQueue_takeOutSample(q, e, s, r->changes); /* lent: not freed */
    }
    return 1;
}

/* Ends a visit of entry e: its READ/NOT_READ entry counts settled, an
 * emptied entry unlinked (freed unless lent). Returns: 1 when removed. */
int settleEntry(Read *r, PRESPsReaderQueueEntry *e, int readBefore, int notReadBefore)
{
    PRESPsReaderQueue *q = r->q;
    settleEntryCounts(q, e, readBefore, notReadBefore);
    if (e->sampleCount != 0) return 0;
    if (q->firstUnread == e) q->firstUnread = PRESPsReaderQueue_nextEntryInline(e);
    REDAInlineList_removeNodeEA(&q->entryList, &e->node);
    PRESPsReaderQueue_removeEntryFromGroupSampleList(q, e);
    e->removed = 1;
    if (e->loanCount == 0) PRESPsReaderQueue_returnQueueEntry(q, e);
    return 1;
}

int matches(const Read *r, const PRESPsReaderQueueSample *s)
{
    return (s->sampleState & r->sampleStateMask) != 0 && !s->taken &&
           (r->slot < 0 || (s->queryFilterMembership & (1u << r->slot)) != 0);
}

/* Reads or takes the matching samples of one entry. Returns: 1 when the
 * entry was removed (emptied or expired). */
int readEntry(Read *r, PRESPsReaderQueueEntry *e)
{
    PRESPsReaderQueue *q = r->q;
    if (r->expired(e)) {
        PRESPsReaderQueue_removeReadableEntry(q, e, r->changes);
        return 1;
    }
    int readBefore = 0, notReadBefore = 0;
    PRESPsReaderQueueEntry_getStates(e, &readBefore, &notReadBefore);
    REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
    while (n != nullptr && r->index < r->end && !r->halted()) {
        PRESPsReaderQueueSample *s = sampleOf(n);
        n = REDAInlineListNode_getNext(n);
        if (matches(r, s) && !readSample(r, e, s)) break;
    }
    return settleEntry(r, e, readBefore, notReadBefore);
}

/* Reads or takes the samples an index condition selects, in index order
 * (the selection already applied the condition's masks). */
void readIndexed(Read *r, void **selected, int32_t count)
{
    PRESReaderQueueIndexedSampleIterator it;
    PRESReaderQueueIndexedSampleIterator_init(&it, selected, count);
    void *next;
    while (r->index < r->end && !r->halted() &&
           (next = PRESReaderQueueIndexedSampleIterator_next(&it)) != nullptr) {
        auto *s = static_cast<PRESPsReaderQueueSample *>(next);
        PRESPsReaderQueueEntry *e = s->entry;
        if (!matches(r, s)) continue;
        if (r->expired(e)) {
            /* The entry's later samples in the selection go with it: they
             * are freed with the entry. */
            int32_t kept = it.position;
            for (int32_t i = it.position; i < it.count; ++i) {
                if (static_cast<PRESPsReaderQueueSample *>(selected[i])->entry != e) {
                    selected[kept++] = selected[i];
                }
            }
            it.count = kept;
            PRESPsReaderQueue_removeReadableEntry(r->q, e, r->changes);
            continue;
        }
        int readBefore = 0, notReadBefore = 0;
        PRESPsReaderQueueEntry_getStates(e, &readBefore, &notReadBefore);
        readSample(r, e, s);
        settleEntry(r, e, readBefore, notReadBefore);
    }
}

/* The notice's info of a failed call: a read made it READ, which is
 * undone (a deferred take left it pending); the info goes back. */
void undoNotice(Read *r, PRESLoanedSampleInfo *info)
{
    PRESPsReaderQueue *q = r->q;
    if (!r->take && info->sampleState == PRES_SAMPLE_STATE_NOT_READ && q->noticePending &&
        q->noticeSampleState == PRES_SAMPLE_STATE_READ) {
        PRESPsReaderQueue_countNoticeInQuerySlots(q, PRES_SAMPLE_STATE_READ, -1, r->changes);
        PRESPsReaderQueue_countNoticeInQuerySlots(q, PRES_SAMPLE_STATE_NOT_READ, 1, r->changes);
        q->noticeSampleState = PRES_SAMPLE_STATE_NOT_READ;
        PRESPsReaderQueue_markNotReadInGroupSampleList(q, nullptr);
        ++q->notReadEntryCount;
        --q->readEntryCount;
    }
    r->noticeTaken = 0;
    REDAFastBufferPool_returnBuffer(q->infoPool, info);
}

/* A failed read SN record: every sample this call lent (from start) goes
 * back to the state it had, its loans and its read SN are given back. */
void undoLoans(Read *r, int32_t start)
{
    PRESPsReaderQueue *q = r->q;
    for (int32_t i = start; i < r->index; ++i) {
        PRESLoanedSampleInfo *info = r->infos[i];
        PRESPsReaderQueueSample *s = info->sample;
        if (s == nullptr) {
            undoNotice(r, info);
            r->infos[i] = nullptr;
            r->data[i] = nullptr;
            continue;
        }
        PRESPsReaderQueueEntry *e = s->entry;
        int readBefore = 0, notReadBefore = 0;
        PRESPsReaderQueueEntry_getStates(e, &readBefore, &notReadBefore);
        if (info->sampleState == PRES_SAMPLE_STATE_NOT_READ) {
            --e->readCount;
            PRESPsReaderQueue_countSampleInQuerySlots(q, s, -1, r->changes);
            s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
            PRESPsReaderQueue_countSampleInQuerySlots(q, s, 1, r->changes);
            if (!r->take) PRESPsReaderQueue_updateSampleInIndexManager(q, s);
            /* Recorded by this call: a sample read before keeps its SN,
             * and a queue that records nothing forgets nothing (another
             * reader of a shared list may have recorded it). */
            PRESReaderQueueVirtualWriter *w = r->recordReads ? virtualWriterOf(q, s) : nullptr;
            if (w != nullptr && !PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w, &s->virtualSn)) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "delete sequence number of read sample");
            }
        }
        settleEntryCounts(q, e, readBefore, notReadBefore);
        --e->loanCount;
        --s->loanCount;
        REDAFastBufferPool_returnBuffer(q->infoPool, info);
        r->infos[i] = nullptr;
        r->data[i] = nullptr;
    }
    r->index = start;
    /* Samples may be NOT_READ again before the cursor. */
    PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q);
    for (; e != nullptr; e = PRESPsReaderQueue_getNextEntry(e)) {
        int hasRead = 0, hasNotRead = 0;
        PRESPsReaderQueueEntry_getStates(e, &hasRead, &hasNotRead);
        if (hasNotRead) break;
    }
    q->firstUnread = e;
}

/* A deferred take: every sample this call lent (from start) leaves its
 * entry now; emptied entries are unlinked. */
void takeLentSamples(Read *r, int32_t start)
{
    for (int32_t i = start; i < r->index; ++i) {
        PRESPsReaderQueueSample *s = r->infos[i]->sample;
        if (s == nullptr) continue; /* the notice: withdrawn by the caller */
        PRESPsReaderQueueEntry *e = s->entry;
        int readBefore = 0, notReadBefore = 0;
        PRESPsReaderQueueEntry_getStates(e, &readBefore, &notReadBefore);
        --e->readCount;
        PRESPsReaderQueue_takeOutSample(r->q, e, s, r->changes); /* lent: not freed */
        settleEntry(r, e, readBefore, notReadBefore);
    }
}

/* Moves the first-unread cursor past entries without a NOT_READ sample. */
void advanceCursor(PRESPsReaderQueue *q)
{
    while (q->firstUnread != nullptr) {
        int hasRead = 0, hasNotRead = 0;
        PRESPsReaderQueueEntry_getStates(q->firstUnread, &hasRead, &hasNotRead);
        if (hasNotRead) return;
        q->firstUnread = PRESPsReaderQueue_nextEntryInline(q->firstUnread);
    }
}

/* Adds the instance-state notice. Returns: 0 when there is no empty data
 * sample to lend with it (reported as out of resources). */
int readNotice(Read *r)
{
    PRESPsReaderQueue *q = r->q;
    if (!q->noticePending || r->index >= r->end ||
        (q->noticeSampleState & r->sampleStateMask) == 0) {
        return 1;
    }
    if (q->emptyDataSample == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "shared instance");
        return 0;
    }
    PRESLoanedSampleInfo *info = r->takeInfo();
    if (info == nullptr) return 0;
    fillFromNotice(q, info);
    r->data[r->index] = q->emptyDataSample;
    r->infos[r->index] = info;
    ++r->index;
    if (r->take) {
        /* A deferred take withdraws it once every record succeeded. */
        if (r->deferTake()) {
            r->noticeTaken = 1;
        } else {
            PRESPsReaderQueue_withdrawNotice(q, r->changes);
        }
    } else if (q->noticeSampleState == PRES_SAMPLE_STATE_NOT_READ) {
        PRESPsReaderQueue_countNoticeInQuerySlots(q, PRES_SAMPLE_STATE_NOT_READ, -1, r->changes);
        PRESPsReaderQueue_countNoticeInQuerySlots(q, PRES_SAMPLE_STATE_READ, 1, r->changes);
        q->noticeSampleState = PRES_SAMPLE_STATE_READ;
        PRESPsReaderQueue_markReadInGroupSampleList(q, nullptr);
        --q->notReadEntryCount;
        ++q->readEntryCount;
    }
    return 1;
}

/* Returns: 1 when e still holds a selected sample not lent yet. */
int hasUnlentSelected(const Read *r, const PRESPsReaderQueueEntry *e)
{
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
        if (matches(r, s) && s->loanCount == 0) return 1;
    }
    return 0;
}

/* The subscriber's order: from the worker's iterator position, this
 * queue's entries and notice while the position is one of them; the read
 * stops at another reader's position, the end, or a full array (the
 * position then stays on an entry that still has selected samples). */
void readGroup(Read *r, PRESPsReaderQueueGroupSampleIterator *it, int32_t viewStateMask,
               int32_t instanceStateMask)
{
    for (;;) {
        PRESPsReaderQueueGroupSampleNode *n = PRESPsReaderQueueGroupSampleIterator_reposition(
            it, r->sampleStateMask, viewStateMask, instanceStateMask);
        if (n == nullptr || n->queue != r->q || r->index >= r->end || r->halted()) return;
        if (n->entry == nullptr) {
            if (!readNotice(r)) {
                r->outOfInfos = 1;
                return;
            }
        } else {
            auto *e = static_cast<PRESPsReaderQueueEntry *>(n->entry);
            const int32_t before = r->index;
            readEntry(r, e);
            if (it->current != n) {
                /* It left the list: the iterator moved on. */
                if (n == r->groupStart) r->groupStart = nullptr;
                continue;
            }
            if (r->halted()) return;
            if (r->index >= r->end && r->index > before && hasUnlentSelected(r, e)) return;
        }
        if (it->current != n) continue;
        PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, r->sampleStateMask,
                                                                  viewStateMask, instanceStateMask);
    }
}

/* The ranks of the infos from start, and NOT_NEW when one is of the
 * current generation. */
void rank(PRESPsReaderQueue *q, PRESLoanedSampleInfo **infos, int32_t start, int32_t end,
          PRESReaderQueueQueryConditionState *changes)
{
    if (end <= start) return;
    const int32_t viewBefore = q->viewState;
    const int32_t last = generationsOf(infos[end - 1]);
    const int32_t current = q->disposedGeneration + q->noWritersGeneration;
    for (int32_t i = start; i < end; ++i) {
        PRESLoanedSampleInfo *info = infos[i];
        info->sampleRank = end - 1 - i;
        info->generationRank = last - generationsOf(info);
        info->absoluteGenerationRank = current - generationsOf(info);
        if (info->absoluteGenerationRank == 0) q->viewState = PRES_VIEW_STATE_NOT_NEW;
    }
    if (q->viewState != viewBefore) {
        PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
        PRESPsReaderQueue_flagQuerySlotsOfStateChange(q, changes);
    }
}

int isNilHandle(const PRESPsReaderQueueHandle *h)
{
    static const uint8_t zero[16] = {0};
    return h->length == 16 && h->isValid == 0 && std::memcmp(h->value, zero, 16) == 0;
}

}  // namespace

int PRESPsReaderQueue_getSampleArrays(PRESPsReaderQueue *q, PRESLoanedSampleInfo ***infoArrayOut,
                                      void ***dataArrayOut)
{
    *dataArrayOut = static_cast<void **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
    if (*dataArrayOut == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, "PRESPsReaderQueue_getSampleArrays",
                              &JIX_LOG_CREATION_FAILURE_s, "data array");
        return 0;
    }
    *infoArrayOut = static_cast<PRESLoanedSampleInfo **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
    if (*infoArrayOut == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, "PRESPsReaderQueue_getSampleArrays",
                              &JIX_LOG_CREATION_FAILURE_s, "info array");
        REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArrayOut);
        *dataArrayOut = nullptr;
        return 0;
    }
    return 1;
}

void PRESPsReaderQueue_returnSampleArrays(PRESPsReaderQueue *q, PRESLoanedSampleInfo ***infoArray,
                                          void ***dataArray)
{
    if (*infoArray != nullptr) REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infoArray);
    if (*dataArray != nullptr) REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
    *infoArray = nullptr;
    *dataArray = nullptr;
}

namespace {

/* Copies the sample of the info lent at start into destination (the
 * instance-state notice has nothing to copy). Returns: 1, or 0 (logged). */
int copyLentSample(const Read *r, int32_t start, void *destination)
{
    PRESPsReaderQueue *q = r->q;
    if (r->infos[start]->sample == nullptr) return 1;
    if (q->typePlugin->copySampleFnc != nullptr &&
        q->typePlugin->copySampleFnc(q->endpointData, destination, r->data[start])) {
        return 1;
    }
    PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_readOrTakeNextSample",
                          &JIX_LOG_ANY_FAILURE_s, "copy");
    return 0;
}

/* PRESPsReaderQueue_readOrTake; with copyTo, the first sample lent is
 * copied into copyTo before anything of the read is settled (ranks, view
 * state, loan count), and a copy that fails undoes the whole call as a
 * failed read record does: the sample stays as it was, unread and not
 * recorded, and the call fails. */
int readOrTakeCopying(PRESPsReaderQueue *q, int32_t *failReason, void ***dataArray,
                      int32_t *dataCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                      int32_t maxSamples, const PRESPsReaderQueueHandle *instanceHandle,
                      int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                      int32_t queryFilterSlot, const PRESReaderQueueIndexCondition *indexCondition,
                      PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs,
                      int take, void *worker, void *copyTo)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    const auto done = [&](int result) {
        PRESPsReaderQueue_refreshQueryChanges(q, qcs);
        if (rcs != nullptr) *rcs = PRESPsReaderQueue_computeReadConditionState(q);
        return result;
    };
    const int slotInUse = queryFilterSlot >= 0 && queryFilterSlot < PRES_QUERY_CONDITION_SLOTS_MAX &&
                          (q->queryConditionSlotsInUse & (1u << queryFilterSlot)) != 0;
    if (queryFilterSlot >= 0 && !slotInUse) queryFilterSlot = -2; /* matches nothing */
    const int32_t polled =
        queryFilterSlot == -1 ? q->polledCount
        : slotInUse ? REDAInlineList_getSize(&q->queryConditionFilterInfo[queryFilterSlot].members)
                    : 0;
    if (maxSamples == 0 || (instanceHandle != nullptr && !isNilHandle(instanceHandle)) ||
        (viewStateMask & q->viewState) == 0 || (instanceStateMask & q->instanceState) == 0 ||
        (polled == 0 && !q->noticePending)) {
        return done(1);
    }
    if (maxSamples < 0 || maxSamples > q->property.maxSamplesPerRead) {
        maxSamples = q->property.maxSamplesPerRead;
    }
    /* Ordered group access: while the worker is inside begin access its
     * iterator decides whose turn it is (reads without a slot or index). */
    PRESPsReaderQueueGroupSampleIterator *groupIterator = nullptr;
    if (q->groupSampleList != nullptr && q->groupSampleIteratorPerWorker != nullptr &&
        worker != nullptr && indexCondition == nullptr && queryFilterSlot == -1 &&
        !PRESPsReaderQueueGroupSampleIterator_getActive(q->groupSampleList,
                                                        q->groupSampleIteratorPerWorker,
                                                        static_cast<REDAWorker *>(worker),
                                                        &groupIterator)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT,
                              &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return done(0);
    }
    /* Arrays: the caller's, or the pool's for this call. */
    const int tookData = *dataArray == nullptr, tookInfo = *infoArray == nullptr;
    if (tookData) {
        *dataArray = static_cast<void **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
        *dataCount = 0;
        if (*dataArray == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "data array");
            return done(0);
        }
    }
    if (tookInfo) {
        *infoArray = static_cast<PRESLoanedSampleInfo **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
        *infoCount = 0;
        if (*infoArray == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "info array");
            if (tookData) {
                REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
                *dataArray = nullptr;
            }
            return done(0);
        }
    }
    /* Gives back the arrays this call took. */
    const auto giveBackArrays = [&]() {
        if (tookData) {
            REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *dataArray);
            *dataArray = nullptr;
        }
        if (tookInfo) {
            REDAFastBufferPool_returnBuffer(q->ptrArrayPool, *infoArray);
            *infoArray = nullptr;
        }
    };
    const int32_t start = *infoCount;
    int64_t end = static_cast<int64_t>(start) + polled + (q->noticePending ? 1 : 0);
    if (end > maxSamples) end = maxSamples;
    Read r{q, *dataArray, *infoArray, start, static_cast<int32_t>(end), sampleStateMask, take,
           queryFilterSlot, qcs};
    r.recordReads = recordsReads(q);
    if (indexCondition != nullptr && polled > 0) {
        /* A third array for the samples the index selects. */
        void **selected = static_cast<void **>(REDAFastBufferPool_getBuffer(q->ptrArrayPool));
        if (selected == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, READ_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "reader queue sample array");
            /* Nothing selected for want of the array: out of resources, as
             * when the infos run out, not a complete read. */
            r.outOfInfos = 1;
        } else {
            int32_t count = 0;
            PRESReaderQueueIndexManager_getSamplesWithCondition(q->indexManager, selected, &count,
                                                                r.end - r.index, indexCondition);
            if (count == 0 && indexCondition->count > 0) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, READ_CONTEXT, &JIX_LOG_ANY_s,
                                      "index has non-zero size but no samples");
            }
            readIndexed(&r, selected, count);
            REDAFastBufferPool_returnBuffer(q->ptrArrayPool, selected);
            advanceCursor(q);
        }
    } else if (groupIterator != nullptr) {
        r.groupStart = groupIterator->current;
        r.groupTurn = 1;
        readGroup(&r, groupIterator, viewStateMask, instanceStateMask);
        advanceCursor(q);
    } else if (polled > 0) {
        PRESPsReaderQueueEntry *e = sampleStateMask == PRES_SAMPLE_STATE_NOT_READ
                                        ? q->firstUnread
                                        : PRESPsReaderQueue_firstEntryInline(q);
        while (e != nullptr && r.index < r.end && !r.halted()) {
            PRESPsReaderQueueEntry *next = PRESPsReaderQueue_nextEntryInline(e);
            readEntry(&r, e);
            e = next;
        }
        advanceCursor(q);
    }
    const int copyFailed = copyTo != nullptr && !r.recordFailed && r.index > start &&
                           !copyLentSample(&r, start, copyTo);
    if (r.recordFailed || copyFailed) {
        /* Nothing stays lent: the call fails with its counts as they came. */
        undoLoans(&r, start);
        /* The order stands where the call found it: what it lent is
         * handed out again at its turn. */
        if (r.groupStart != nullptr) groupIterator->current = r.groupStart;
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        *dataCount = *infoCount = start;
        giveBackArrays();
        return done(0);
    }
    if (r.deferTake()) {
        takeLentSamples(&r, start);
        advanceCursor(q);
    }
    /* Under the group order the notice came at its turn. */
    if (indexCondition == nullptr && groupIterator == nullptr && !r.outOfInfos && !readNotice(&r)) {
        r.outOfInfos = 1;
    }
    if (r.noticeTaken) PRESPsReaderQueue_withdrawNotice(q, qcs);
    if (r.outOfInfos && failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
    *dataCount = *infoCount = r.index;
    if (r.index == start) {
        giveBackArrays();
        return done(1);
    }
    rank(q, r.infos, start, r.index, qcs);
    q->loanCount += r.index - start;
    return done(1);
}

}  // namespace

int PRESPsReaderQueue_readOrTake(PRESPsReaderQueue *q, int32_t *failReason, void ***dataArray,
                                 int32_t *dataCount, PRESLoanedSampleInfo ***infoArray,
                                 int32_t *infoCount, int32_t maxSamples,
                                 const PRESPsReaderQueueHandle *instanceHandle,
                                 int32_t sampleStateMask, int32_t viewStateMask,
                                 int32_t instanceStateMask, int32_t queryFilterSlot,
                                 const PRESReaderQueueIndexCondition *indexCondition,
                                 PRESReadConditionStateMask *rcs,
                                 PRESReaderQueueQueryConditionState *qcs, int take, void *worker)
{
    return readOrTakeCopying(q, failReason, dataArray, dataCount, infoArray, infoCount, maxSamples,
                             instanceHandle, sampleStateMask, viewStateMask, instanceStateMask,
                             queryFilterSlot, indexCondition, rcs, qcs, take, worker, nullptr);
}

void PRESPsReaderQueue_persistProcessedSamples(PRESPsReaderQueue *q,
                                               PRESLoanedSampleInfo *const *infoArray,
                                               int32_t count)
{
    if (q->virtualReader == nullptr || q->property.acknowledgmentKind != 0 ||
        !PRESReaderQueueVirtualReader_supportStatePersistence(q->virtualReader)) {
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        const PRESLoanedSampleInfo *info = infoArray[i];
        if (info == nullptr || info->queue != q || info->sample == nullptr) continue;
        PRESPsReaderQueueSample *s = info->sample;
        if (s->persisted) continue;
        s->persisted = 1;
        PRESPsReaderQueue_recordProcessed(q, &s->virtualWriterGuid, &s->virtualSn,
                                          "PRESPsReaderQueue_finish");
        for (int32_t k = 0; k < s->sourceCount; ++k) {
            PRESPsReaderQueue_recordProcessed(q, &s->sources[k].virtualGuid, &s->sources[k].virtualSn,
                                              "PRESPsReaderQueue_finish");
        }
    }
}

void PRESPsReaderQueue_recordProcessed(PRESPsReaderQueue *q, const MIGRtpsGuid *virtualGuid,
                                       const REDASequenceNumber *sn, const char *context)
{
    const REDASequenceNumber zero = {0, 0};
    if (REDASequenceNumber_compare(sn, &zero) == 0 ||
        REDASequenceNumber_compare(sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
        return; /* no virtual SN to record */
    }
    PRESReaderQueueVirtualWriter *w =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, virtualGuid);
    if (w == nullptr ||
        PRESReaderQueueVirtualReader_findVirtualWriterRef(q->virtualReader, virtualGuid) == nullptr) {
        return; /* a virtual writer this reader no longer knows */
    }
    PRESReaderQueueDurableWriterState &d = w->durable;
    /* a reader of a shared list counts what it processed itself */
    REDASequenceNumber *own = PRESReaderQueueVirtualReader_getOwnProcessedSn(q->virtualReader, &d);
    REDASequenceNumber &mark = own != nullptr ? *own : d.lastProcessedSn;
    const int unknown = REDASequenceNumber_compare(&mark, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0;
    if (!unknown && !REDASequenceNumber_isAfter(*sn, mark)) return;
    mark = *sn;
    if (own != nullptr &&
        (REDASequenceNumber_compare(&d.lastProcessedSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0 ||
         REDASequenceNumber_isAfter(*sn, d.lastProcessedSn))) {
        d.lastProcessedSn = *sn;
    }
    if (!PRESReaderQueueVirtualReader_persistVirtualWriter(q->virtualReader, &d, 1)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_s,
                              "error persisting virtual writer state");
    }
}

PRESReadConditionStateMask PRESPsReaderQueue_finish(
    PRESPsReaderQueue *q, void **dataArray, int32_t dataCount, PRESLoanedSampleInfo **infoArray,
    int32_t count, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs,
    void *worker)
{
    (void)qcs;
    (void)worker;
    int pruneNeeded = 0;
    int haveNow = 0;
    JIXNtpTime now = {0, 0};
    int32_t returned = 0;
    /* Only a queue with a virtual reader keeps durable state. */
    if (q->virtualReader != nullptr) PRESPsReaderQueue_persistProcessedSamples(q, infoArray, count);
    PRESPsReaderQueue_acknowledgeReturnedSamples(q, infoArray, count);
    for (int32_t i = 0; i < count; ++i) {
        PRESLoanedSampleInfo *info = infoArray[i];
        if (info == nullptr || info->queue != q) continue;
        PRESPsReaderQueueSample *s = info->sample;
        if (s != nullptr) {
            PRESPsReaderQueueEntry *e = s->entry;
            if (!s->taken && !e->removed && !JIXNtpTime_isInfinite(e->expirationTime) &&
                q->clock != nullptr) {
                if (!haveNow) haveNow = q->clock->getTime(q->clock, &now) ? 1 : -1;
                if (haveNow > 0 && JIXNtpTime_compare(e->expirationTime, now) <= 0) pruneNeeded = 1;
            }
            --e->loanCount;
            --s->loanCount;
            if ((s->taken || e->removed) && s->loanCount == 0) {
                if (s->node.inlineList != nullptr) {
                    /* Still in its removed entry. */
                    REDAInlineList_removeNodeEA(&e->samples, &s->node);
                    --e->sampleCount;
                }
                --q->samplesHeld;
                PRESPsReaderQueue_returnQueueSample(q, e, s);
            }
            if (e->removed && e->sampleCount == 0 && e->loanCount == 0) {
                PRESPsReaderQueue_returnQueueEntry(q, e);
            }
        }
        REDAFastBufferPool_returnBuffer(q->infoPool, info);
        infoArray[i] = nullptr;
        if (dataArray != nullptr && i < dataCount) dataArray[i] = nullptr;
        ++returned;
    }
    q->loanCount -= returned;
    if (pruneNeeded && haveNow > 0) {
        PRESPsReaderQueue_pruneAndUpdate(q, &now, 0, 0, nullptr, PRES_PRUNE_REASON_LIFESPAN,
                                         nullptr, 0, nullptr, qcs);
    }
    PRESPsReaderQueue_refreshQueryChanges(q, qcs);
    const PRESReadConditionStateMask state = PRESPsReaderQueue_computeReadConditionState(q);
    if (rcs != nullptr) *rcs = state;
    return state;
}

PRESReadConditionStateMask PRESPsReaderQueue_finishUnread(
    PRESPsReaderQueue *q, void **dataArray, int32_t dataCount, PRESLoanedSampleInfo **infoArray,
    int32_t count, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcs,
    void *worker)
{
    /* The read made the queue NOT_NEW when it lent an info of the current
     * generation; an info lent while it was NEW says what it was. */
    int wasNew = 0;
    int32_t returned = 0;
    /* Where the first sample given back stands in the group order: the
     * read moved the worker's iterator past it. */
    PRESPsReaderQueueGroupSampleNode *firstNode = nullptr;
    /* A sample that left the queue since (replaced, pruned) is gone
     * unread whatever happens: its loan goes back as any other. */
    const auto gone = [](const PRESLoanedSampleInfo *info) {
        return info->sample != nullptr && (info->sample->taken || info->sample->entry->removed);
    };
    for (int32_t i = 0; i < count;) {
        if (infoArray[i] == nullptr || infoArray[i]->queue != q) {
            ++i;
            continue;
        }
        if (gone(infoArray[i])) {
            PRESPsReaderQueue_finish(q, dataArray != nullptr ? dataArray + i : nullptr,
                                     dataCount - i, infoArray + i, 1, nullptr, qcs, nullptr);
            ++i;
            continue;
        }
        /* One run of this queue's infos at a time, undone as a failed read
         * undoes its own: the infos come in runs, a queue's read appending
         * its own after those of the queues before it. Only a read that
         * walked the group order moved the worker's turn. */
        if (firstNode == nullptr && infoArray[i]->lentAtGroupTurn) {
            PRESPsReaderQueueSample *s = infoArray[i]->sample;
            firstNode = s != nullptr ? &s->entry->groupNode : &q->noticeGroupNode;
        }
        int32_t end = i;
        while (end < count && infoArray[end] != nullptr && infoArray[end]->queue == q &&
               !gone(infoArray[end])) {
            if (infoArray[end]->viewState == PRES_VIEW_STATE_NEW) wasNew = 1;
            ++end;
        }
        Read r{q, dataArray, infoArray, end, end, PRES_SAMPLE_STATE_NOT_READ, 0, -1, qcs};
        r.recordReads = recordsReads(q);
        undoLoans(&r, i);
        returned += end - i;
        if (dataArray != nullptr) {
            for (int32_t k = i; k < end && k < dataCount; ++k) dataArray[k] = nullptr;
        }
        i = end;
    }
    q->loanCount -= returned;
    /* Inside begin access the samples come again at their turn. */
    PRESPsReaderQueueGroupSampleIterator_giveBackTurn(q->groupSampleList,
                                                      q->groupSampleIteratorPerWorker,
                                                      static_cast<REDAWorker *>(worker), firstNode);
    if (wasNew && q->viewState != PRES_VIEW_STATE_NEW) {
        q->viewState = PRES_VIEW_STATE_NEW;
        PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
        PRESPsReaderQueue_flagQuerySlotsOfStateChange(q, qcs);
    }
    PRESPsReaderQueue_refreshQueryChanges(q, qcs);
    const PRESReadConditionStateMask state = PRESPsReaderQueue_computeReadConditionState(q);
    if (rcs != nullptr) *rcs = state;
    return state;
}

int PRESPsReaderQueue_readOrTakeNextSample(PRESPsReaderQueue *q, int *foundOut,
                                           void *destinationSample,
                                           PRESLoanedSampleInfo *destinationInfo, int take,
                                           PRESReadConditionStateMask *rcs,
                                           PRESReaderQueueQueryConditionState *qcs, void *worker)
{
    *foundOut = 0;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = 0, infoCount = 0, reason = 0;
    /* The read copies the sample before it settles, and a take takes it
     * only once it is copied: a copy that fails leaves the sample as it
     * was, NOT_READ and neither acknowledged, recorded as read nor marked
     * processed, where giving the loan back would have done all that for
     * a sample the caller never got (and a take made first would have
     * dropped it). */
    if (!readOrTakeCopying(q, &reason, &data, &dataCount, &infos, &infoCount, 1, nullptr,
                           PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, nullptr, rcs, qcs, 0, worker,
                           destinationSample)) {
        return 0;
    }
    const int ok = reason == PRES_RETCODE_OK;
    if (infoCount > 0) {
        PRESLoanedSampleInfo *info = infos[0];
        if (ok) {
            std::memcpy(destinationInfo, info, offsetof(PRESLoanedSampleInfo, extension));
            *foundOut = 1;
            if (take && info->sample == nullptr) {
                PRESPsReaderQueue_withdrawNotice(q, qcs);
            } else if (take) {
                Read r{q, data, infos, 1, 1, PRES_SAMPLE_STATE_NOT_READ, 1, -1, qcs};
                takeLentSamples(&r, 0);
                advanceCursor(q);
            }
        }
        PRESPsReaderQueue_finish(q, data, dataCount, infos, infoCount, rcs, qcs, worker);
    }
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    return ok;
}

/* ------------------------------------------------------------------------
 * Buffers for a sample's serialized form */

namespace {

/* The largest serialized-sample buffer handed out. */
constexpr uint64_t SAMPLE_BUFFER_SIZE_MAX = 2147482623u;

uint32_t capSampleBufferSize(uint64_t size)
{
    return static_cast<uint32_t>(size > SAMPLE_BUFFER_SIZE_MAX ? SAMPLE_BUFFER_SIZE_MAX : size);
}

}  // namespace

char *PRESPsReaderQueue_getSampleBuffer(PRESPsReaderQueue *q, uint32_t *sizeOut, const void *sample,
                                        int32_t size, int encapsulated)
{
    constexpr const char *CONTEXT = "PRESPsReaderQueue_getSampleBuffer";
    if (sizeOut == nullptr || (sample == nullptr && size < -1)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    uint64_t n;
    if (sample != nullptr) {
        /* A plug-in that cannot size one sample is held to its maximum. */
        n = q->typePlugin->getSerializedSampleSizeFnc != nullptr
                ? q->typePlugin->getSerializedSampleSizeFnc(
                      q->endpointData, 1, PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE, 0, sample)
                : q->maxSerializedSampleSize;
    } else if (size == -1) {
        n = q->maxSerializedSampleSize;
    } else {
        n = static_cast<uint64_t>(size);
    }
    uint32_t bufferSize = capSampleBufferSize(n);
    /* The protected form: sized by the participant of the payload
     * protection context (its operations record names it). */
    const auto *ops =
        static_cast<const PRESReaderQueueSecurityOperations *>(q->payloadProtectionContext[0]);
    if (encapsulated && ops != nullptr && ops->participant != nullptr) {
        bufferSize = capSampleBufferSize(PRESParticipant_getEncodedSerializedSampleSize(
            static_cast<PRESParticipant *>(ops->participant), bufferSize));
    }
    *sizeOut = bufferSize;
    char *buffer = PRESPsReaderQueue_getSampleBufferWithSize(q, bufferSize);
    if (buffer == nullptr)
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "buffer");
    return buffer;
}

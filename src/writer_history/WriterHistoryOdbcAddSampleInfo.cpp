/* The sample information of the database history's add path (in-memory state): the entry
 * of a new sample, taken before its row and linked once the add succeeded, the first available
 * SN from the history's list, the oldest reclaimable entry of an instance that makes room, and
 * the deadline and first state a new sample takes. See WriterHistoryOdbcAdd.h. */
#include "writer_history/WriterHistoryOdbcAdd.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/fastBuffer.h"

#include <cstring>

namespace {

const char *const ADD_CONTEXT = "WriterHistoryOdbcPlugin_addSample";

#define FAIL_LOG(CONTEXT, TEXT) \
    WriterHistoryOdbcLog_error((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

}  // namespace

void WriterHistoryOdbcAdd_setFirstAvailableFromSampleInfo(WriterHistoryOdbc *h)
{
    WriterHistoryOdbcSampleInfo *first =
        WriterHistoryOdbcAdd_sampleInfoOf(REDAInlineList_getFirst(&h->sampleInfoList), 0);
    h->firstAvailableSn = first != nullptr ? first->sn : h->nextSn;
}

/* Before step 15, with in-memory state: the entry of a new sample, taken from the pool (when
 * it is empty, after dropping the stale entries, once more). A marker has the history's
 * embedded entry, unless a marker that stays past this end holds it (the previous one, given
 * up by this add, lets it go: givenUp its SN, or NULL). Returns: 1 with *out (NULL when no
 * entry is taken), or 0 (logged). */
int WriterHistoryOdbcAdd_takeSampleInfo(WriterHistoryOdbcSampleInfo **out, WriterHistoryOdbc *h,
                                        const WriterHistoryOdbcSample *s,
                                        const REDASequenceNumber *givenUp)
{
    const char *const context = ADD_CONTEXT;
    *out = nullptr;
    if (!h->inMemoryState) return 1;
    const WriterHistoryOdbcSampleInfo *embedded = &h->embeddedSampleInfo;
    if (s->kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END &&
        (embedded->historyNode.inlineList == nullptr ||
         (givenUp != nullptr && REDASequenceNumber_isEqual(embedded->sn, *givenUp))))
        return 1;
    auto *e =
        static_cast<WriterHistoryOdbcSampleInfo *>(REDAFastBufferPool_getBuffer(h->sampleInfoPool));
    if (e == nullptr) {
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
            FAIL_LOG(context, "remove invalid sample info");
            return 0;
        }
        e = static_cast<WriterHistoryOdbcSampleInfo *>(
            REDAFastBufferPool_getBuffer(h->sampleInfoPool));
        if (e == nullptr) {
            FAIL_LOG(context, "get sample info");
            return 0;
        }
    }
    *out = e;
    return 1;
}

/* Step 21: the entry of a new sample (taken by WriterHistoryOdbcAdd_takeSampleInfo; a marker's is the embedded
 * one when none was taken), at the end of its instance's and the history's lists. The entry
 * of a previous marker this add gave up (givenUp its SN, or NULL) leaves. OUT: *out the
 * entry. */
void WriterHistoryOdbcAdd_linkSampleInfo(WriterHistoryOdbcSampleInfo **out, WriterHistoryOdbc *h,
                                         WriterHistoryOdbcSample *s,
                                         WriterHistoryOdbcSampleInfo *taken,
                                         const REDASequenceNumber *givenUp)
{
    WriterHistoryOdbcSampleInfo *e = taken;
    if (s->kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) {
        if (givenUp != nullptr) {
            WriterHistoryOdbcSampleInfo *previous =
                WriterHistoryOdbcAdd_findSampleInfo(h, *givenUp);
            if (previous != nullptr) WriterHistoryOdbc_removeSampleInfo(h, previous);
        }
        if (e == nullptr) {
            e = &h->embeddedSampleInfo;
            /* Still listed: a marker gone by another way left it. */
            if (e->historyNode.inlineList != nullptr) WriterHistoryOdbc_removeSampleInfo(h, e);
        }
    }
    std::memset(e, 0, sizeof *e);
    e->sn = s->sn;
    e->instance = s->instance;
    if (s->instance != nullptr)
        REDAInlineList_addNodeToBackEA(&s->instance->sampleInfoList, &e->instanceNode);
    REDAInlineList_addNodeToBackEA(&h->sampleInfoList, &e->historyNode);
    *out = e;
}

/* Step 12c with in-memory state: the oldest reclaimable sample of the instance leaves.
 * Returns: 1 with *gone, or 0 (logged). */
int WriterHistoryOdbcAdd_removeOldestReclaimableSampleInfo(int *gone, WriterHistoryOdbc *h,
                                                           WriterHistoryOdbcInstance *instance,
                                                           const char *context)
{
    *gone = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList);
    while (node != nullptr && !*gone) {
        WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbcAdd_sampleInfoOf(node, 1);
        node = REDAInlineListNode_getNext(node);
        if (WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &e->sn)) continue;
        const REDASequenceNumber sn = e->sn;
        void *cached = nullptr;
        if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
            int removed = 0, instanceRemoved = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(
                    &removed, &instanceRemoved, h, static_cast<WriterHistoryOdbcSample *>(cached),
                    1, 0)) {
                FAIL_LOG(context, "remove sample");
                return 0;
            }
            if (!removed) continue;
            WriterHistoryOdbc_removeSampleInfo(h, e);
            *gone = 1;
        } else {
            if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(h, &sn, instance, e)) {
                FAIL_LOG(context, "delete database sample");
                return 0;
            }
            *gone = 1;
        }
    }
    return 1;
}

JIXNtpTime WriterHistoryOdbcAdd_nextDeadline(const WriterHistoryOdbc *h, const JIXNtpTime &t)
{
    const JIXNtpTime &period = h->property.deadlinePeriod;
    if (JIXNtpTime_isInfinite(period)) return t;
    return JIXNtpTime_addSaturating(t, period);
}

uint8_t WriterHistoryOdbcAdd_initialSampleState(const WriterHistoryOdbc *h)
{
    if (h->property.neverDropUnacknowledged)
        return h->property.keepAcknowledgedSamples
                   ? WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE
                   : WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;
    /* The keep-duration mode is switched on by setSampleKeepDurationMode. */
    if (!h->keepDurationMode) return WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED;
    return h->positiveAckExpected ? WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP
                                  : WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
}

/* Writer-side filtering of stored samples: the filter status a data
 * request settles for one reader, the re-evaluation of every stored write
 * after a reader's filter changed, and the copy of a sample's status for
 * sending.
 *
 * Design notes:
 * 1. Filter index i is bit i mod 32 of pair i / 32: pair 0 is the status's
 *    inline pair, pair k >= 1 element k of its array, whose header
 *    {element count, highest pair in use} bounds every access. An index
 *    beyond the pairs a status has fails the request instead of writing
 *    past the array.
 * 2. Only the in-memory history's samples carry a filter status; the
 *    database history's samples are treated as having none. Neither keeps
 *    send bookkeeping for the driver to clear.
 * 3. Only writes are judged by the readers' filters. A write sends a
 *    disposal, an unregistration or the end of a coherent set to every
 *    reader, and a batch holds several application samples, of which a
 *    filter evaluated on its data would see only the first: a request
 *    for any of these leaves the reader's index not evaluated (the reader
 *    filters for itself), as their first sending does, and keeps no
 *    verdict in the stored change. Judged here, a disposal the filter
 *    rejected (or could not read: its payload is the key alone) was
 *    answered with a GAP, and a reader that missed its first sending
 *    never learned of it; a batch was dropped for a reader that wanted
 *    its later samples.
 * 4. A refilter that cannot evaluate a write (no CDR data: lazily
 *    serialized) evaluates no more, and marks that write and every later
 *    one not evaluated instead: the index may have been another reader's,
 *    whose verdicts the writes still carry, and a request would take them
 *    as the new reader's. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "reliability/WriterService.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistorySessionManager.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
const char *const kRequestContext = "PRESWriterHistoryDriver_requestData";
const char *const kRefilterContext = "PRESWriterHistoryDriver_refilter";
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

/* The pair of index in status, or NULL when status has no such pair. */
COMMENDFilterStatusWord *pairOf(COMMENDFilterStatus *status, int32_t index)
{
    return COMMENDFilterStatus_getPair(status, index);
}

uint32_t bitOf(int32_t index) { return 1u << (index % 32); }

/* Raises the highest pair in use to index's pair. */
void raiseHighest(COMMENDFilterStatus *status, int32_t index)
{
    const uint32_t pair = static_cast<uint32_t>(index / 32);
    if (status->indexWords != nullptr && pair > status->indexWords[0].state) {
        status->indexWords[0].state = pair;
    }
}

/* After index's pair became not yet evaluated: when it was the highest
 * evaluated pair, the highest becomes the last pair (down to 1) whose
 * not-yet-evaluated word is not all ones, else 0. */
void recomputeHighest(COMMENDFilterStatus *status, int32_t index)
{
    const uint32_t pair = static_cast<uint32_t>(index / 32);
    if (status->indexWords == nullptr || pair != status->indexWords[0].state) return;
    uint32_t highest = 0;
    for (uint32_t k = status->indexWords[0].status; k-- > 1;) {
        if (status->indexWords[k].state != ALL_ONES) {
            highest = k;
            break;
        }
    }
    status->indexWords[0].state = highest;
}

void setResult(COMMENDFilterStatusWord *pair, uint32_t bit, bool dropped)
{
    if (dropped) {
        pair->status |= bit;
    } else {
        pair->status &= ~bit;
    }
    pair->state &= ~bit;
}

WriterHistorySessionSample *memorySample(const PRESWriterHistoryDriver *d, const void *sample)
{
    if (!d->perSampleFilterStatus || sample == nullptr) return nullptr;
    return static_cast<WriterHistorySessionSample *>(const_cast<void *>(sample));
}

/* The pair of index in stored sample s's filter status, or NULL when it
 * has none. The database history's rows keep the inline pair only (its
 * schema has one status and one state word): a later index has no stored
 * result there, and *unkept says so. */
COMMENDFilterStatusWord *storedPairOf(const PRESWriterHistoryDriver *d,
                                      WriterHistorySessionSample *s, int32_t index, bool *unkept)
{
    COMMENDFilterStatusWord *pair = pairOf(&s->filterStatus, index);
    *unkept = pair == nullptr && d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE &&
              s->filterStatus.indexWords == nullptr;
    return pair;
}

/* Whether a stored sample has data in the plain CDR encapsulation. */
bool hasCdrData(const PRESWriterHistoryDriver *d, const void *sample)
{
    if (!d->hasPlainCdrEncapsulation || d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        /* The database history keeps its payload rows: evaluation reads
         * them itself. */
        return d->hasPlainCdrEncapsulation != 0;
    }
    const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
    return s->serializedData != nullptr &&
           s->serializedData[d->plainCdrEncapsulationIndex].buffer.pointer != nullptr &&
           s->serializedData[d->plainCdrEncapsulationIndex].buffer.length > 0;
}

/* Evaluates filter on sample; a failure counts as not passed (logged
 * under context). Returns: whether the sample is dropped. */
bool dropped(PRESWriterHistoryDriver *d, const void *sample,
             const PRESWriterHistoryDriverFilter *filter, const char *context)
{
    int pass = 0;
    if (!PRESWriterHistoryDriver_evaluateFilter(d, &pass, sample, filter)) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, "evaluate filter");
        return true;
    }
    return pass == 0;
}

int32_t kindOf(const void *sample)
{
    return static_cast<const WriterHistorySessionSample *>(sample)->kind;
}

/* Whether a stored sample is a change the readers' filters do not judge
 * (design note 3): anything but a write, a batch included. */
bool takesNoVerdict(const PRESWriterHistoryDriver *d, const void *sample)
{
    const int32_t kind = d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE
                             ? static_cast<const WriterHistoryOdbcSample *>(sample)->kind
                             : kindOf(sample);
    return kind != WRITERHISTORY_SAMPLE_KIND_WRITE;
}

}  // namespace

int PRESWriterHistoryDriver_hasPerSampleFilterStatus(const PRESWriterHistoryDriver *d)
{
    return d->perSampleFilterStatus;
}

int PRESWriterHistoryDriver_updateFilterStatus(const PRESWriterHistoryDriver *d, const void *sample,
                                               COMMENDFilterStatus *status)
{
    WriterHistorySessionSample *s = memorySample(d, sample);
    if (s == nullptr) return 0;
    return COMMENDFilterStatus_copy(status, &s->filterStatus);
}

int PRESWriterHistoryDriver_requestData(PRESWriterHistoryDriver *d, void **sampleOut, int *found,
                                        REDASequenceNumber *firstSn,
                                        REDASequenceNumber *followingSn,
                                        REDASequenceNumber *firstVirtualSn,
                                        REDASequenceNumber *followingVirtualSn, int32_t sessionId,
                                        int32_t filterIndex, COMMENDFilterStatus *filterStatus,
                                        const PRESWriterHistoryDriverFilter *filter,
                                        const REDASequenceNumber *sn,
                                        const MIGRtpsGuid *remoteReader, void *worker)
{
    *found = 0;
    *sampleOut = nullptr;
    REDASequenceNumber ignored[4];
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    void *sample = nullptr;
    const int rc = d->plugin->findSample(
        d->plugin, &sample, firstSn != nullptr ? firstSn : &ignored[0],
        followingSn != nullptr ? followingSn : &ignored[1],
        firstVirtualSn != nullptr ? firstVirtualSn : &ignored[2],
        followingVirtualSn != nullptr ? followingVirtualSn : &ignored[3], d->history, sessionId, sn,
        remoteReader, &now);
    if (rc == WRITERHISTORY_RETCODE_NO_SAMPLE || (rc == WRITERHISTORY_RETCODE_OK && sample == nullptr)) {
        return 1;
    }
    if (rc == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        /* Kept, but not to be lent beside the samples on loan: a request
         * made again once loans came back gets it (the plug-in logged it). */
        *found = COMMEND_WRITER_SAMPLE_HELD;
        return 0;
    }
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason(kRequestContext, rc, "find_sample");
        return 0;
    }
    if (filterIndex >= 0 && filterIndex != PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX &&
        filterStatus != nullptr) {
        COMMENDFilterStatusWord *callerPair = pairOf(filterStatus, filterIndex);
        WriterHistorySessionSample *s = memorySample(d, sample);
        bool unkept = false;
        COMMENDFilterStatusWord *samplePair =
            s != nullptr ? storedPairOf(d, s, filterIndex, &unkept) : nullptr;
        /* no stored result for this index: judged as without a status */
        if (unkept) s = nullptr;
        if (callerPair == nullptr || (s != nullptr && samplePair == nullptr)) {
            PRESLog_errorContext(SUBMODULE, kRequestContext, &JIX_LOG_PRECONDITION_FAILURE_s,
                                 "filter index");
            /* Nothing stays lent on a refused request; a reclaim it makes
             * serves the blocked writers on the caller's worker. */
            PRESWriterHistoryDriver_finish(d, sample, worker);
            return 0;
        }
        const uint32_t bit = bitOf(filterIndex);
        const bool canEvaluate = filter != nullptr && hasCdrData(d, sample);
        if (takesNoVerdict(d, sample)) {
            /* design note 3 */
            callerPair->state |= bit;
            recomputeHighest(filterStatus, filterIndex);
        } else if (s == nullptr) {
            if (canEvaluate) setResult(callerPair, bit, dropped(d, sample, filter, kRequestContext));
        } else if (samplePair->state & bit) {
            if (d->property.refilterKind == PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND) {
                if (!canEvaluate) {
                    PRESLog_errorContext(SUBMODULE, kRequestContext, &JIX_LOG_ANY_s,
                                         "no policy to refilter in onDataRequest");
                } else {
                    const bool out = dropped(d, sample, filter, kRequestContext);
                    setResult(callerPair, bit, out);
                    samplePair->status = out ? (samplePair->status | bit) : (samplePair->status & ~bit);
                    if (PRESWriterHistoryDriver_filterOnSerializeData(d)) {
                        samplePair->state &= ~bit;
                        raiseHighest(&s->filterStatus, filterIndex);
                    }
                }
            } else {
                callerPair->state |= bit;
                recomputeHighest(filterStatus, filterIndex);
            }
        } else {
            setResult(callerPair, bit, (samplePair->status & bit) != 0);
        }
    }
    *sampleOut = sample;
    *found = 1;
    return 1;
}

int PRESWriterHistoryDriver_refilter(PRESWriterHistoryDriver *d, int32_t filterIndex,
                                     const PRESWriterHistoryDriverFilter *filter,
                                     int32_t sessionCount, const int32_t *sessionIds)
{
    if (!d->perSampleFilterStatus || sessionCount < 1 || filterIndex < 0 ||
        filterIndex == PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX) {
        return 1;
    }
    int result = 1;
    bool failed = false; /* the walk itself failed: the refilter ends */
    for (int32_t k = 0; k < sessionCount && !failed; ++k) {
        const int32_t session = sessionIds[k];
        if (d->plugin->beginSampleIteration(d->plugin, d->history, session, nullptr, 0) !=
            WRITERHISTORY_RETCODE_OK) {
            PRESLog_errorContext(SUBMODULE, kRefilterContext, &JIX_LOG_ANY_FAILURE_s,
                                 "begin_sample_iteration");
            continue;
        }
        for (;;) {
            void *sample = nullptr;
            if (d->plugin->nextSample(d->plugin, &sample, d->history, session) !=
                WRITERHISTORY_RETCODE_OK) {
                PRESLog_errorContext(SUBMODULE, kRefilterContext, &JIX_LOG_ANY_FAILURE_s, "next_sample");
                result = 0;
                failed = true;
                break;
            }
            if (sample == nullptr) break;
            if (kindOf(sample) != WRITERHISTORY_SAMPLE_KIND_WRITE) continue;
            auto *s = static_cast<WriterHistorySessionSample *>(sample);
            bool unkept = false;
            COMMENDFilterStatusWord *pair = storedPairOf(d, s, filterIndex, &unkept);
            if (unkept) break; /* its rows keep no result for this index: none to refilter */
            if (pair == nullptr) {
                PRESLog_errorContext(SUBMODULE, kRefilterContext, &JIX_LOG_PRECONDITION_FAILURE_s,
                                     "filter index");
                result = 0;
                failed = true;
                break;
            }
            const uint32_t bit = bitOf(filterIndex);
            if (filter != nullptr && result && !hasCdrData(d, sample)) {
                PRESLog_errorContext(SUBMODULE, kRefilterContext, &JIX_LOG_ANY_s,
                                     "Lazy serialization is not supported with REFILTER_ALL");
                result = 0; /* design note 4 */
            }
            if (filter == nullptr || !result) {
                pair->state |= bit;
                recomputeHighest(&s->filterStatus, filterIndex);
                continue;
            }
            raiseHighest(&s->filterStatus, filterIndex);
            setResult(pair, bit, dropped(d, sample, filter, kRefilterContext));
        }
        if (d->plugin->endSampleIteration(d->plugin, d->history, session) != WRITERHISTORY_RETCODE_OK) {
            PRESLog_errorContext(SUBMODULE, kRefilterContext, &JIX_LOG_ANY_FAILURE_s,
                                 "end_sample_iteration");
        }
    }
    return result;
}

/* PsWriterFilter: the write road's filtering step. For the first sample a
 * write stored, the writer evaluates the content filters of its filtered
 * remote readers and records the verdicts in its filter status, one bit
 * per filter index (set: the sample is filtered out for that reader),
 * which travels with the sample to the writer services and is stored with
 * it in the history (PsReaderWriter.h, PRESPsWriter_filterRemoteReaders).
 *
 * Design notes.
 * 1. The readers are the writer's "pres filtered writer remote reader"
 *    records that are not evaluated by their filter type, in key order.
 *    Filter types never evaluate readers themselves yet (linking compiles
 *    no filter on the writer's behalf), so every filtered reader is
 *    evaluated here and the writer's filter-type records are not walked.
 * 2. A filter is evaluated on the application's sample, unless the
 *    writer's history driver filters on serialized data: then the driver's
 *    own evaluation runs on the stored sample (it decodes a protected
 *    payload, reads the encapsulation header, sets the byte order and the
 *    alignment origin, and deserializes for filters that cannot read the
 *    serialized form).
 * 3. The remote reader's mutable area is copied, not opened: its area
 *    lies above the writer's, and the writer services enter records of
 *    their own below it (as linking does). Only whether it has a content
 *    filter is read.
 * 4. A reader whose remote record or match is gone gives its index back
 *    once: the index is freed only while it is still taken, so a stale
 *    filtered record visited by later writes does not free it again.
 * 5. The instance cache of key-only filters is not kept: key-only filters
 *    are evaluated on every write like the others, which gives the same
 *    verdicts at the cost of the evaluations the cache would save.
 * 6. Threads: the writing thread, inside the write, with the publisher's
 *    exclusive area entered; the filters are called with it held. */
#include "presentation/PsReaderWriter.h"

#include "presentation/ContentFilterType.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "platform/Log.h"
#include "reliability/FilterStatus.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_filterRemoteReaders";

void logError(const JIXLogMessageRecord &format, const char *what)
{
    PRESPsService_logError(CONTEXT, &format, what);
}

/* The filtered (status) or free (state) word of index, or NULL past the
 * status's pairs. */
uint32_t *bitWord(COMMENDFilterStatus *status, uint32_t index, bool freeWord)
{
    if (index < 32u) return freeWord ? &status->state : &status->status;
    COMMENDFilterStatusWord *pairs = status->indexWords;
    if (pairs == nullptr || index / 32u >= pairs[0].status) return nullptr;
    return freeWord ? &pairs[index / 32u].state : &pairs[index / 32u].status;
}

void setFiltered(COMMENDFilterStatus *status, uint32_t index, bool filtered)
{
    uint32_t *word = bitWord(status, index, false);
    if (word == nullptr) return;
    const uint32_t bit = 1u << (index % 32u);
    *word = filtered ? (*word | bit) : (*word & ~bit);
}

/* Every filtered bit set, the inline word and each pair's. */
void presetFiltered(COMMENDFilterStatus *status)
{
    status->status = 0xFFFFFFFFu;
    COMMENDFilterStatusWord *pairs = status->indexWords;
    if (pairs == nullptr) return;
    for (uint32_t k = 1; k < pairs[0].status; ++k) pairs[k].status = 0xFFFFFFFFu;
}

/* Design note 4: gives index back while it is taken, and lowers the
 * highest pair in use past the pairs left wholly free. */
void freeIndex(PRESPsServiceWriterRW *rw, uint32_t index)
{
    if (index == PRES_PS_SERVICE_NO_FILTER_INDEX) return;
    COMMENDFilterStatus *status = &rw->filterStatus;
    const uint32_t *state = bitWord(status, index, true);
    if (state == nullptr || (*state & (1u << (index % 32u))) != 0) return;
    PRESPsService_freeFilterIndex(rw, static_cast<int32_t>(index));
    COMMENDFilterStatusWord *pairs = status->indexWords;
    if (pairs == nullptr || index < 32u) return;
    auto highest = static_cast<int32_t>(pairs[0].state);
    if (static_cast<int32_t>(index / 32u) != highest) return;
    while (highest > 0 && pairs[highest].state == 0xFFFFFFFFu) --highest;
    pairs[0].state = static_cast<uint32_t>(highest);
}

/* The driver's evaluation calls the reader's policy through these
 * (design note 2); userData is the policy. */
int evaluatePolicy(int32_t context, void *userData, void *compiled, const void *sample,
                   const PRESFilterSampleInfo *info)
{
    const auto *policy = static_cast<const PRESContentFilterPolicy *>(userData);
    return policy->evaluate(context, policy->filterObject, compiled, sample, info);
}

int evaluatePolicySerialized(int32_t context, void *userData, void *compiled,
                             JIXCdrStream *stream, const PRESFilterSampleInfo *info)
{
    const auto *policy = static_cast<const PRESContentFilterPolicy *>(userData);
    return policy->evaluateOnSerialized(context, policy->filterObject, compiled, stream, info);
}

/* One reader's verdict. Returns: false when the filter cannot be run. */
bool evaluate(const PRESPsWriterFilterInput &in, const PRESContentFilterPolicy *policy,
              bool *pass)
{
    if (in.onSerialized) {
        PRESWriterHistoryDriverFilter f;
        if (!PRESPsWriter_fillHistoryFilter(&f, policy)) {
            *pass = true;
            return true;
        }
        int passed = 0;
        if (!PRESWriterHistoryDriver_evaluateFilter(in.driver, &passed, in.historySample, &f)) {
            return false;
        }
        *pass = passed != 0;
        return true;
    }
    if (policy->evaluate == nullptr) {
        *pass = true; /* nothing to evaluate with: the reader filters on reception */
        return true;
    }
    *pass = policy->evaluate(policy->owner, policy->filterObject, policy->handle, in.data,
                             in.info) != 0;
    return true;
}

/* Whether the remote reader has a content filter (design note 3).
 * Returns: false when its area cannot be copied. */
bool readerHasFilter(REDACursor *remoteReaders, bool *hasFilter)
{
    char *name = nullptr;
    const int offset =
        static_cast<int>(offsetof(PRESPsServiceRemoteReaderRW, contentFilterProperty) +
                         offsetof(PRESContentFilterProperty, contentFilterTopicName));
    if (!REDACursor_copyReadWriteArea(remoteReaders, nullptr, &name, sizeof name, offset, 0)) {
        return false;
    }
    *hasFilter = name != nullptr;
    return true;
}

}  // namespace

int PRESPsWriter_fillHistoryFilter(PRESWriterHistoryDriverFilter *f,
                                   const PRESContentFilterPolicy *policy)
{
    std::memset(f, 0, sizeof *f);
    f->context = policy->owner;
    f->compiledFilter = policy->handle;
    f->evaluate = policy->evaluate != nullptr ? evaluatePolicy : nullptr;
    f->evaluateOnSerialized =
        policy->evaluateOnSerialized != nullptr ? evaluatePolicySerialized : nullptr;
    f->userData = const_cast<PRESContentFilterPolicy *>(policy);
    f->serializedAllowed = policy->evaluateOnSerialized != nullptr ? 1 : 0;
    return f->evaluate != nullptr || f->evaluateOnSerialized != nullptr ? 1 : 0;
}

int PRESPsWriter_filterRemoteReaders(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     const PRESPsWriterFilterInput *in, REDAWorker *worker)
{
    COMMENDFilterStatus *status = &rw->filterStatus;
    REDAInlineList *passList = in->passList;
    if (passList != nullptr) presetFiltered(status);

    REDACursor *matches = PRESPsService_startCursor(
        service->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR,
        CONTEXT, worker);
    if (matches == nullptr) {
        logError(JIX_LOG_ANY_s, "filter remote readers (unkeyed)");
        return 0;
    }
    bool failed = false;
    PRESPsServiceFilteredKey from;
    std::memset(&from, 0, sizeof from);
    from.writer = *in->writerKey;
    REDACursor *filtered = in->filteredCursor;
    int located = REDACursor_gotoKeyLargerOrEqual(filtered, nullptr, &from);
    for (; located && !failed; located = REDACursor_gotoNextFnc(filtered)) {
        const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(filtered));
        if (key->writer.groupOid != in->writerKey->groupOid ||
            key->writer.endpointOid != in->writerKey->endpointOid) {
            break;
        }
        if (key->notWriterCompiled == 0) continue; /* evaluated by its filter type */
        const uint32_t index = key->filterIndex;
        const auto *ro =
            static_cast<const PRESPsServiceFilteredRO *>(REDACursor_getReadOnlyAreaFnc(filtered));
        if (!REDACursor_gotoWeakReference(in->remoteReaderCursor, nullptr, &ro->remoteReader) ||
            !REDACursor_gotoWeakReference(matches, nullptr, &ro->match)) {
            freeIndex(rw, index); /* the reader vanished */
            continue;
        }
        bool hasFilter = false;
        if (!readerHasFilter(in->remoteReaderCursor, &hasFilter)) {
            logError(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            freeIndex(rw, index);
            failed = true;
            break;
        }
        auto *match =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(matches, nullptr));
        if (match == nullptr) {
            logError(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
            failed = true;
            break;
        }
        const PRESContentFilterPolicy *policy = match->contentFilterPolicy;
        const bool active = hasFilter && policy != nullptr && policy->doFilter &&
                            index != PRES_PS_SERVICE_NO_FILTER_INDEX;
        bool pass = true;
        if (active) {
            setFiltered(status, index, false);
            if (!evaluate(*in, policy, &pass)) failed = true;
        }
        REDACursor_finishReadWriteArea(matches);
        if (failed || !active) continue;
        if (!pass) {
            setFiltered(status, index, true);
            continue;
        }
        if (passList == nullptr) continue;
        auto *frw =
            static_cast<PRESPsServiceFilteredRW *>(REDACursor_modifyReadWriteArea(filtered, nullptr));
        if (frw == nullptr) {
            logError(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
            failed = true;
            break;
        }
        std::memset(&frw->node, 0, sizeof frw->node);
        REDAInlineList_addNodeToBackEA(passList, &frw->node);
        REDACursor_finishReadWriteArea(filtered);
    }
    REDACursor_finish(matches);
    if (failed) {
        logError(JIX_LOG_ANY_s, "filter remote readers (unkeyed)");
        return 0;
    }
    return 1;
}

void PRESPsWriter_releasePassList(REDAInlineList *passList)
{
    if (passList == nullptr) return;
    while (REDAInlineListNode *first = REDAInlineList_getFirst(passList)) {
        REDAInlineList_removeFirstNodeEA(passList, first);
    }
}

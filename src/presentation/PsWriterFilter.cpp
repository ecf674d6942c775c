/* PsWriterFilter: the write road's filtering step. For the first sample a
 * write stored, the writer evaluates the content filters of its filtered
 * remote readers and records the verdicts in its filter status, one bit
 * per filter index (set: the sample is filtered out for that reader),
 * which travels with the sample to the writer services and is stored with
 * it in the history (PsReaderWriter.h, PRESPsWriter_filterRemoteReaders).
 *
 * Design notes.
 * 1. Filter types first: with the pass lists in use (a filter
 *    optimization setting on), each of the writer's "pres filtered type
 *    writer" records evaluates the readers whose filters it compiled for
 *    the writer, and names those the sample passes by their match
 *    records' references; such a match goes on the pass list by its own
 *    node (it is never in the unfiltered list). Then the readers of the
 *    writer's "pres filtered writer remote reader" records that are not
 *    evaluated by their filter type, in key order. A type evaluates the
 *    application's sample (it has no slot for the serialized form).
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
 *    exclusive area entered; the filters are called with it held.
 * 7. Other threads copy match records without their area, checked by the
 *    record's modification epoch: the pass list's links, which lie in
 *    match records (a listed node, the node before or after it), are
 *    linked and unlinked as atomic words, as the unfiltered list's are
 *    (PRESPsService_linkUnfilteredMatchEA). */
#include "presentation/PsReaderWriter.h"

#include "presentation/ContentFilterType.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/WeakReferenceManager.h"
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

/* One reader's verdict. A write of a lazily serialized sample stored no
 * serialized form yet: its filters run on the write's own sample, as when
 * filters do not run on serialized data. Returns: false when the filter
 * cannot be run. */
bool evaluate(const PRESPsWriterFilterInput &in, const PRESContentFilterPolicy *policy,
              bool *pass)
{
    if (in.onSerialized &&
        PRESWriterHistoryDriver_hasStoredSerializedData(in.driver, in.historySample)) {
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

/* The first of the writer's "pres filtered type writer" records (the
 * run of writerKey, smallest name first). Returns: whether there is one. */
bool gotoFirstFilterType(REDACursor *types, const PRESPsServiceEndpointKey &writerKey)
{
    PRESPsServiceFilteredTypeWriterKey start;
    std::memset(&start, 0, sizeof start);
    start.writer = writerKey;
    start.filterTypeName = REDA_WEAK_REFERENCE_LOWEST;
    return REDACursor_gotoKeyLargerOrEqual(types, nullptr, &start) != 0;
}

bool sameWriter(REDACursor *types, const PRESPsServiceEndpointKey &writerKey)
{
    const auto *key =
        static_cast<const PRESPsServiceFilteredTypeWriterKey *>(REDACursor_getKeyFnc(types));
    return key != nullptr && key->writer.groupOid == writerKey.groupOid &&
           key->writer.endpointOid == writerKey.endpointOid;
}

/* Design note 1: one filter type's verdicts. Returns: false (logged)
 * when the type gives no result or a match cannot be opened. */
bool evaluateFilterType(const PRESPsServiceFilteredTypeWriterRO &type,
                        const PRESPsWriterFilterInput &in, COMMENDFilterStatus *status,
                        REDAInlineList *passList, REDACursor *matches)
{
    const PRESContentFilterTypeFunctions &f = type.filterType;
    if (f.writerEvaluate == nullptr) return true;
    const auto evaluate = reinterpret_cast<PRESPsServiceFilterWriterEvaluateFunction>(f.writerEvaluate);
    const auto finalize = reinterpret_cast<PRESPsServiceFilterWriterFinalizeFunction>(f.writerFinalize);
    const auto giveBack =
        reinterpret_cast<PRESPsServiceFilterWriterReturnLoanFunction>(f.writerReturnLoan);
    PRESDDSSequence *cookies = evaluate(f.filterObject, type.attachment, in.data, in.info, 0);
    if (cookies == nullptr) {
        logError(JIX_LOG_ANY_FAILURE_s, "writer evaluate failed");
        return false;
    }
    bool ok = true;
    for (int32_t i = 0; ok && i < cookies->length; ++i) {
        const auto *cookie = static_cast<const REDAWeakReference *>(
            PRESDDSSequence_get(cookies, i, static_cast<int32_t>(sizeof(REDAWeakReference))));
        if (cookie == nullptr) {
            logError(JIX_LOG_ANY_FAILURE_s, "error retrieving cookie");
            ok = false;
            break;
        }
        if (!REDACursor_gotoWeakReference(matches, nullptr, cookie)) {
            if (finalize != nullptr) finalize(f.filterObject, type.attachment, cookie);
            continue;
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(matches, nullptr));
        if (m == nullptr) {
            logError(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
            ok = false;
            break;
        }
        /* a reader the type did not take for the writer is evaluated
         * below: named here too, it would be sent the sample twice */
        if (m->filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX && m->writerCompiled) {
            setFiltered(status, m->filterIndex, false);
            if (m->unfilteredMatchNode.inlineList == nullptr) {
                PRESPsService_linkUnfilteredMatchEA(passList, &m->unfilteredMatchNode);
            }
        }
        REDACursor_finishReadWriteArea(matches);
    }
    if (giveBack != nullptr) giveBack(f.filterObject, type.attachment, cookies);
    return ok;
}

/* Every filter type of the writer. Returns: false when one fails. */
bool evaluateFilterTypes(PRESPsService *service, const PRESPsWriterFilterInput &in,
                         COMMENDFilterStatus *status, REDAInlineList *passList,
                         REDACursor *matches, REDAWorker *worker)
{
    if (service->filteredTypeWriterCursor == nullptr) return true;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *types = frame.start(service->filteredTypeWriterCursor,
                                    PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER);
    if (types == nullptr) return false;
    bool ok = true;
    for (bool at = gotoFirstFilterType(types, *in.writerKey); ok && at && sameWriter(types, *in.writerKey);
         at = REDACursor_gotoNextFnc(types) != 0) {
        const auto *ro = static_cast<const PRESPsServiceFilteredTypeWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(types));
        if (ro != nullptr) ok = evaluateFilterType(*ro, in, status, passList, matches);
    }
    frame.finish();
    return ok;
}

}  // namespace

int PRESPsService_compileFilterForWriter(PRESPsService *service, int *compiledOut,
                                         int *keyOnlyOut, PRESPsServiceMatchingRW *match,
                                         const REDAWeakReference *matchWR,
                                         const PRESPsServiceWriterRW *writer,
                                         const PRESPsServiceEndpointKey *writerKey,
                                         const PRESContentFilterProperty *readerFilter,
                                         REDAWorker *worker)
{
    *compiledOut = 0;
    if (keyOnlyOut != nullptr) *keyOnlyOut = 0;
    const char *className = readerFilter->filterClassName;
    if (!writer->enabled.properties.filterOptimization || className == nullptr ||
        readerFilter->filterExpression == nullptr) {
        return 0;
    }
    PRESPsServiceFilteredTypeWriterRO type;
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsService_assertFilteredTypeWriterRecord(service, &type, &typeWR, writer, writerKey,
                                                      className, worker)) {
        return 0;
    }
    /* a reader whose filter now names another type: the type that
     * compiled it before forgets it, or its writer evaluate would go on
     * naming the reader with its old filter */
    if (match->filteredTypeWriterRef.manager != nullptr &&
        REDAWeakReference_compare(&match->filteredTypeWriterRef, &typeWR) != 0) {
        PRESPsService_finalizeFilterForWriter(service, match, matchWR, worker);
    }
    PRESPsService_storeRecordField(&match->filteredTypeWriterRef, typeWR);
    /* a type that cannot evaluate for the writer does not take the
     * reader: nothing at the write would judge it, and the write's preset
     * would leave it filtered out of every sample; the writer evaluates
     * it itself */
    if (type.filterType.writerCompile == nullptr || type.filterType.writerEvaluate == nullptr) {
        return 0;
    }
    const auto compile =
        reinterpret_cast<PRESPsServiceFilterWriterCompileFunction>(type.filterType.writerCompile);
    PRESPsServiceFilterWriterCompileFlags flags = {0, 0};
    int32_t status = 1;
    const PRESTypePlugin *plugin = writer->created.typePlugin;
    compile(type.filterType.filterObject, type.attachment, &flags, readerFilter->filterExpression,
            readerFilter->parameters, readerFilter->parameterCount,
            plugin != nullptr ? const_cast<JIXCdrTypeCode *>(plugin->typeCode) : nullptr,
            writer->enabled.typeName, matchWR, &status);
    *compiledOut = 1;
    if (status != 0) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE,
                           "PRESPsService_compileFilterForWriter",
                           &PRES_LOG_PARTICIPANT_COMPILE_ERROR_d, static_cast<int>(status));
        return 0;
    }
    if (keyOnlyOut != nullptr) *keyOnlyOut = flags.keyOnly != 0 ? 1 : 0;
    return flags.writerSideOptimizable != 0 ? 1 : 0;
}

void PRESPsService_finalizeFilterForWriter(PRESPsService *service, PRESPsServiceMatchingRW *match,
                                           const REDAWeakReference *matchWR, REDAWorker *worker)
{
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    if (match->filteredTypeWriterRef.manager == nullptr || service->filteredTypeWriterCursor == nullptr) {
        PRESPsService_storeRecordField(&match->filteredTypeWriterRef, none);
        return;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER,
                               "PRESPsService_finalizeFilterForWriter", worker);
    REDACursor *types = frame.start(service->filteredTypeWriterCursor,
                                    PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER);
    if (types != nullptr) {
        if (REDACursor_gotoWeakReference(types, nullptr, &match->filteredTypeWriterRef)) {
            const auto *ro = static_cast<const PRESPsServiceFilteredTypeWriterRO *>(
                REDACursor_getReadOnlyAreaFnc(types));
            if (ro != nullptr && ro->filterType.writerFinalize != nullptr) {
                reinterpret_cast<PRESPsServiceFilterWriterFinalizeFunction>(
                    ro->filterType.writerFinalize)(ro->filterType.filterObject, ro->attachment,
                                                   matchWR);
            }
        }
        frame.finish();
    }
    PRESPsService_storeRecordField(&match->filteredTypeWriterRef, none);
}

int PRESPsService_finalizeFilterForWriterAtCursor(PRESPsService *service, REDACursor *matchCursor,
                                                  PRESPsServiceMatchingRW *match,
                                                  const char *context, REDAWorker *worker)
{
    if (match->filteredTypeWriterRef.manager == nullptr) return 1;
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(matchCursor, nullptr, &matchWR)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRR);
        return 0;
    }
    PRESPsService_finalizeFilterForWriter(service, match, &matchWR, worker);
    return 1;
}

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

    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *matches =
        frame.start(service->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR);
    if (matches == nullptr) {
        logError(JIX_LOG_ANY_s, "filter remote readers (unkeyed)");
        return 0;
    }
    bool failed = false;
    PRESPsServiceFilteredKey from;
    std::memset(&from, 0, sizeof from);
    from.writer = *in->writerKey;
    if (passList != nullptr &&
        !evaluateFilterTypes(service, *in, status, passList, matches, worker)) {
        failed = true;
    }
    REDACursor *filtered = in->filteredCursor;
    int located = failed ? 0 : REDACursor_gotoKeyLargerOrEqual(filtered, nullptr, &from);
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
        /* the node before it may be a writer-compiled reader's match */
        PRESPsService_linkUnfilteredMatchEA(passList, &frw->node);
        REDACursor_finishReadWriteArea(filtered);
    }
    frame.finish();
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
        PRESPsService_unlinkUnfilteredMatchEA(passList, first);
    }
}

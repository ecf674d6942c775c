/* PsServiceContentFilter: which channels of a multi-channel writer can
 * carry a filtered reader's data.
 *
 * Design notes.
 * 1. A channel's expression is kept with its terminator (length counts it).
 *    An unset or empty expression, on either side, matches. An expression
 *    without a terminator within its length cannot be read as text; it is
 *    taken as matching, as an expression that does not parse is.
 * 2. The status buffer has room for the service's channelSeqMaxLength
 *    entries; a writer never has more channels than that, and channels past
 *    the room are not written. */
#include "presentation/PsServiceMatching.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/PsServiceLink.h"

#include "datastruct/Cursor.h"
#include "datastruct/String.h"
#include "datastruct/fastBuffer.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_FILTERS = {
    0x2173A10, "no intersection of writer filter and reader filter\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_SESSION_ACTIVITY_ds = {0x2173A11, "session %d %s\n"};

namespace {

const char *const MATCH_STATUS_BUFFER = "pres match locator filter";
const char *const CONTEXT = "PRESPsService_hasMatchingFilter";

// Logs the outcome for one channel. The check on filter names also reports through here, with
// session 0, although it concerns the writer as a whole.
void logSession(int32_t session, const char *text)
{
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &PRES_LOG_PS_SERVICE_SESSION_ACTIVITY_ds, session, text);
}

/* The channel's expression as text, or NULL when it is unset, empty or
 * unterminated (design note 1). */
const char *channelExpression(const PRESLocatorFilterChannel &channel)
{
    const PRESSequenceOctet &e = channel.filterExpression;
    // The order matters: octets[0] may be read only once the pointer and the length are known to
    // allow it.
    if (e.octets == nullptr || e.length == 0 || e.octets[0] == '\0') return nullptr;
    // The search is bounded by the length, so it never reads past the stored octets. Finding a
    // terminator inside them is what makes it valid to hand the text on as a C string.
    if (std::memchr(e.octets, '\0', e.length) == nullptr) return nullptr;
    return reinterpret_cast<const char *>(e.octets);
}

// Logs the warning and supplies the result, so that callers can return it in one step. A status
// buffer that cannot be obtained or given back ends here too, and the caller sees it as a plain
// mismatch; the error logged just before tells the two apart.
int refuse()
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &PRES_LOG_PS_SERVICE_INCOMPATIBLE_FILTERS);
    return PRES_PS_SERVICE_FILTER_NO_MATCH;
}

}  // namespace

bool PRESPsService_hasIntersectingFilter(const char *writerExpression,
                                         const char *readerExpression, char separator,
                                         const PRESContentFilterProperty *readerFilter)
{
    // An unset reader expression is settled before readerFilter is read, so on this path the
    // filter may be anything. The writer's expression is not tested here; the channel loop handles
    // its empty case before calling.
    if (readerExpression == nullptr || readerExpression[0] == '\0') return true;
    // The parameters are those of the reader's filter. The struct only points at them, so it is
    // valid for this one call.
    const REDAStringSQLParameterList parameters = {readerFilter->parameters,
                                                   readerFilter->parameterCount};
    return REDAString_hasIntersectingFilter(writerExpression, readerExpression, separator,
                                            &parameters) != 0;
}

int PRESPsService_hasMatchingFilter(PRESPsService *service,
                                    const PRESLocatorFilterQosProperty *locatorFilter,
                                    const PRESContentFilterProperty *readerFilter,
                                    PRESPsServiceLocatorFilterMatchStatus *status)
{
    // A writer without channels is answered first, before the status or the pool is looked at, so
    // on this path a buffer from an earlier match stays in the status.
    if (locatorFilter == nullptr || locatorFilter->length == 0) {
        return PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    }
    REDAFastBufferPool *pool = service->locatorFilterMatchStatusPool;
    // Only a missing expression counts here; an expression that is present but empty goes on to
    // the channel loop and passes every channel.
    if (readerFilter == nullptr || readerFilter->filterExpression == nullptr) {
        // A buffer left by an earlier match goes back to the pool and the whole status is reset,
        // so that no reader of the status sees channel results for a filter that is no longer
        // there.
        if (status->entries != nullptr) {
            if (pool == nullptr) {
                PRESPsService_logError(CONTEXT, &PRES_LOG_RETURN_BUFFER_FAILURE_s,
                                       MATCH_STATUS_BUFFER);
                return refuse();
            }
            REDAFastBufferPool_returnBuffer(pool, status->entries);
            const PRESPsServiceLocatorFilterMatchStatus none = {};
            PRESPsService_storeRecordField(status, none);
        }
        return PRES_PS_SERVICE_FILTER_NO_EXPRESSION;
    }
    // A missing class name is compared as an empty string, which keeps strcmp away from a null
    // pointer.
    const char *className = readerFilter->filterClassName != nullptr ? readerFilter->filterClassName : "";
    // Expressions of different filter classes cannot be compared with each other, so this result
    // is returned before any channel is examined and before a status buffer is taken.
    if (std::strcmp(locatorFilter->filterName, className) != 0) {
        logSession(0, "Set filter TRUE (different filter names)");
        return PRES_PS_SERVICE_FILTER_DIFFERENT_CLASSES;
    }
    // The buffer is taken on the first match and reused by later calls with the same status. The
    // entries pointer therefore has to be null before the first call, since any other value is
    // taken for a buffer of this pool.
    if (status->entries == nullptr) {
        PRESPsServiceLocatorFilterMatchEntry *entries =
            pool != nullptr ? static_cast<PRESPsServiceLocatorFilterMatchEntry *>(
                                  REDAFastBufferPool_getBuffer(pool))
                            : nullptr;
        if (entries == nullptr) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_GET_BUFFER_FAILURE_s, MATCH_STATUS_BUFFER);
            return refuse();
        }
        PRESPsService_storeRecordField(&status->entries, entries);
        // maximum is the room in the buffer and length below is the part in use: with
        // channelSeqMaxLength 8 and a writer of three channels they are 8 and 3.
        PRESPsService_storeRecordField(&status->maximum, service->channelSeqMaxLength);
    }
    int32_t channels = static_cast<int32_t>(locatorFilter->length);
    if (channels > service->channelSeqMaxLength) channels = service->channelSeqMaxLength;
    PRESPsService_storeRecordField(&status->length, channels);
    const bool readerEmpty = readerFilter->filterExpression[0] == '\0';
    bool any = false;
    for (int32_t i = 0; i < channels; ++i) {
        const char *expression = channelExpression(locatorFilter->channels[i]);
        // The channel starts out as matching, so an expression that is unset, empty or unreadable
        // on the writer's side, or empty on the reader's, lets the data through. Only a comparison
        // that finds no intersection can set it to 0.
        int32_t matches = 1;
        if (expression == nullptr || readerEmpty) {
            logSession(i, "Set filter TRUE (empty expressions)");
        } else {
            matches = PRESPsService_hasIntersectingFilter(expression, readerFilter->filterExpression,
                                                          ' ', readerFilter)
                          ? 1
                          : 0;
            logSession(i, matches ? "Set filter TRUE (intersection)"
                                  : "Set filter FALSE (intersection)");
        }
        status->entries[i].matches = matches;
        // One matching channel is enough for the pair to match; the entries record which ones.
        // Results of 1, 0, 0 give a match, and 0, 0, 0 ends in refuse with its warning.
        any = any || matches == 1;
    }
    return any ? PRES_PS_SERVICE_FILTER_CHANNELS_MATCH : refuse();
}

/* ========================================================================
 * Filtered records as the matching code uses them */

bool PRESPsService_lookupFilteredWrrRecord(PRESPsServiceFilteredKey *keyOut, REDACursor *cursor,
                                           const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReader)
{
    // The search starts from the writer's key with its other parts at zero, and the helper looks
    // from there for the record that belongs to the remote reader. The caller needs to know only
    // the writer and the reader, not the filter index.
    const PRESPsServiceFilteredKey from = {*writerKey, 0, 0, 0};
    if (!PRESPsService_gotoFilteredRecordOfReader(cursor, &from, remoteReader)) return false;
    *keyOut = *static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
    return true;
}

bool PRESPsService_updateFilteredWrrRecord(int *notWriterCompiledOut, REDACursor *cursor,
                                           const REDAWeakReference *remoteReader,
                                           const REDAWeakReference *reliableReader,
                                           const PRESPsServiceFilteredKey *searchKey)
{
    if (!PRESPsService_gotoFilteredRecordOfReader(cursor, searchKey, remoteReader)) return false;
    const uint32_t notCompiled =
        static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor))
            ->notWriterCompiled;
    // The value is handed out before the test below, so the caller learns it whether or not the
    // record is then changed. It stays unwritten when no record is found.
    if (notWriterCompiledOut != nullptr) *notWriterCompiledOut = static_cast<int>(notCompiled);
    // Only a record whose key has notWriterCompiled equal to 1 stores the reliable reader. For the
    // others the call is complete here and counts as a success.
    if (notCompiled != 1) return true;
    auto *rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError("PRESPsService_updateFilteredWrrRecord", &JIX_LOG_ANY_FAILURE_s,
                               "modify rw area pres filtered writer remote reader table");
        return false;
    }
    // The reference is copied into the record between opening and finishing the read-write area.
    // Every path that has opened the area must also finish it; the failure above returns without
    // having opened one.
    rw->reliableReader = *reliableReader;
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

bool PRESPsService_updateFilterStatus(int *keyOnlyOut, REDACursor *cursor,
                                      PRESPsServiceWriterRW *writer,
                                      const PRESWriterHistoryDriverFilter *matchFilter,
                                      const REDAWeakReference *remoteReader,
                                      const PRESPsServiceEndpointKey *writerKey)
{
    PRESPsServiceFilteredKey key;
    // A reader without a filtered record is not an error: there is nothing to refilter, and
    // *keyOnlyOut keeps the value the caller gave it.
    if (!PRESPsService_lookupFilteredWrrRecord(&key, cursor, writerKey, remoteReader)) return true;
    // The key stores the negated flag, so it is turned round here: notKeyOnly 0 gives 1, anything
    // else gives 0. This happens before the refilter setting is looked at, so the caller gets it
    // even when no refiltering follows.
    if (keyOnlyOut != nullptr) *keyOnlyOut = key.notKeyOnly == 0 ? 1 : 0;
    const int32_t refilter = writer->qos.history.refilter;
    // Without a history driver, or with a refilter value outside the three known ones, the call
    // ends here as a success.
    if (writer->historyDriver == nullptr ||
        (refilter != PRES_PS_REFILTER_ALL && refilter != PRES_PS_REFILTER_NONE &&
         refilter != PRES_PS_REFILTER_ON_DEMAND)) {
        return true;
    }
    // The match filter is passed on only for PRES_PS_REFILTER_ALL; for the other two kinds the
    // helper is called with a null filter. The filter index from the key tells it which reader's
    // results are concerned.
    PRESPsService_refilterLiveSessions(writer, static_cast<int32_t>(key.filterIndex),
                                       refilter == PRES_PS_REFILTER_ALL ? matchFilter : nullptr);
    return true;
}

namespace {

constexpr const char *REMOVE_FILTERED_TYPE_CONTEXT = "PRESPsService_removeFilteredTypeWriterRecord";

/* Detaches the writer from the filter type of the record at cursor (when
 * the type has a writer detach) and removes the record. Returns: false
 * (logged) when the record cannot be removed. */
bool detachAndRemoveFilteredTypeWriter(REDACursor *cursor)
{
    const auto *ro =
        static_cast<const PRESPsServiceFilteredTypeWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    // The detach needs the filter object and the attachment held in the record's read-only area,
    // so it has to run before the record is removed.
    if (ro != nullptr && ro->filterType.writerDetach != nullptr) {
        reinterpret_cast<PRESPsServiceFilterWriterDetachFunction>(ro->filterType.writerDetach)(
            ro->filterType.filterObject, ro->attachment);
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_logError(REMOVE_FILTERED_TYPE_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER);
        return false;
    }
    return true;
}

}  // namespace

int PRESPsService_finalizeFilteredTypeWriter(PRESPsService *service,
                                             const REDAWeakReference *filterTypeName,
                                             REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, REMOVE_FILTERED_TYPE_CONTEXT, worker);
    REDACursor *cursor = frame.start(service->filteredTypeWriterCursor,
                                     PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER, true);
    if (cursor == nullptr) return 0;
    int ok = 1;
    REDACursor_gotoTopFnc(cursor);
    // The writer leads the key, so the records of one filter type are scattered over the table and
    // the walk has to visit all of them. It stops at the first record that cannot be removed, and
    // records of that type further on then stay attached.
    while (ok && REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceFilteredTypeWriterKey *>(REDACursor_getKeyFnc(cursor));
        if (REDAWeakReference_compare(&key->filterTypeName, filterTypeName) != 0) continue;
        if (!detachAndRemoveFilteredTypeWriter(cursor)) ok = 0;
    }
    frame.finish();
    return ok;
}

int PRESPsService_removeFilteredTypeWriterRecord(PRESPsService *service,
                                                 const PRESPsServiceEndpointKey *writerKey,
                                                 REDAWorker *worker)
{
    // Without this table there is no record to remove, so the call succeeds at once.
    if (service->filteredTypeWriterCursor == nullptr) return 1;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, REMOVE_FILTERED_TYPE_CONTEXT, worker);
    REDACursor *cursor = frame.start(service->filteredTypeWriterCursor,
                                     PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER, true);
    if (cursor == nullptr) return 0;
    int ok = 1;
    /* the writer's records are one run of keys, the smallest name first */
    PRESPsServiceFilteredTypeWriterKey start;
    // The whole key, padding included, is cleared before the two parts that define the search
    // position are set.
    std::memset(&start, 0, sizeof start);
    start.writer = *writerKey;
    start.filterTypeName = REDA_WEAK_REFERENCE_LOWEST;
    // Goes to the first key at or above the start, which may already belong to another writer if
    // this one has no records; the test in the loop catches that case.
    bool positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &start) != 0;
    while (positioned) {
        const auto *key =
            static_cast<const PRESPsServiceFilteredTypeWriterKey *>(REDACursor_getKeyFnc(cursor));
        // A different writer in the key marks the end of the run. The comparison has to come
        // before the removal, or a record of the next writer would be detached.
        if (key == nullptr ||
            REDAOrderedDataType_compareDoubleUInt(&key->writer, writerKey) != 0) {
            break;
        }
        // A failed removal is remembered in the result but does not end the loop, so the remaining
        // records of the writer are still detached. The walk by filter type above stops instead.
        if (!detachAndRemoveFilteredTypeWriter(cursor)) ok = 0;
        positioned = REDACursor_gotoNextFnc(cursor) != 0;
    }
    frame.finish();
    return ok;
}

/* ========================================================================
 * A content filter going away: the filtered remote readers that use it */

namespace {

constexpr const char *FINALIZE_READER_CONTEXT = "PRESPsService_finalizeFilteredRemoteReader";

/* What the walk learnt from one filtered record's match. */
struct FilteredMatch {
    // The mask tells whether the match was registered with the reliable service, the best effort
    // service or both. It is copied here because it is needed after the match's area has been
    // closed.
    uint32_t serviceMask;
    /* bit j: the reader's filter passes channel j (channels past 31 and
     * matches without a status count as passing) */
    uint32_t passingChannels;
};

bool passes(const FilteredMatch &m, int32_t channel)
{
    // The bound is tested first because shifting a 32-bit value by 32 or more is undefined in C++.
    // Channel 40 therefore passes without the mask being read.
    return channel >= 32 || (m.passingChannels & (1u << static_cast<uint32_t>(channel))) != 0;
}

/* Finalizes the match's compiled filter and gives its buffer back when
 * filterType compiled it. Returns: whether it did. */
bool dropPolicyOfType(PRESPsService *service, PRESPsServiceMatchingRW *m,
                      const REDAWeakReference *filterType)
{
    PRESContentFilterPolicy *policy = m->contentFilterPolicy;
    // A match without a compiled filter, or with one compiled by another type, is left untouched;
    // the false result tells clearMatchPolicy to skip the record.
    if (policy == nullptr || REDAWeakReference_compare(&policy->filterTypeWR, filterType) != 0) {
        return false;
    }
    // The policy is finalized before its buffer goes back to the pool, since the buffer may be
    // handed out again afterwards.
    PRESParticipant_finalizeContentFilteredTopicPolicy(policy);
    if (service->readerContentFilterPolicyPool != nullptr) {
        REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, policy);
    }
    /* other threads copy the matches without their area */
    PRESPsService_storeRecordField(&m->contentFilterPolicy, nullptr);
    return true;
}

/* Step 7: the matches that hold a compiled filter of filterType without a
 * filter index (their writer does not filter itself, or had no index left
 * for them) have no filtered record, so the walk did not reach them; they
 * lose the compiled filter too, which would otherwise be finalized through
 * the type after it went away. Returns: false (logged) when a match
 * cannot be opened. */
bool dropIndexlessPolicies(PRESPsService *service, REDACursor *matches,
                           const REDAWeakReference *filterType)
{
    REDACursor_gotoTopFnc(matches);
    while (REDACursor_gotoNextFnc(matches)) {
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches, nullptr));
        if (m == nullptr) {
            PRESPsService_logError(FINALIZE_READER_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRR);
            return false;
        }
        // Matches that the walk has cleared also carry this value by now, but their policy is
        // already null, so dropPolicyOfType leaves them alone and nothing is finalized twice.
        // Matches that still hold an index are passed over.
        if (m->filterIndex == PRES_PS_SERVICE_NO_FILTER_INDEX) {
            dropPolicyOfType(service, m, filterType);
        }
        REDACursor_finishReadWriteArea(matches);
    }
    return true;
}

/* Steps 2 and 3: clears the match's policy when it comes from filterType.
 * Returns: 1 cleared (*out filled), 0 skip the record, -1 end the walk
 * (logged). */
int clearMatchPolicy(PRESPsService *service, REDACursor *matches,
                     const REDAWeakReference *filterType, FilteredMatch *out)
{
    auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(matches, nullptr));
    if (m == nullptr) {
        PRESPsService_logError(FINALIZE_READER_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRR);
        return -1;
    }
    // The match may use another filter type, as the walk visits every filtered record. The area
    // has to be finished on this path too, and *out is not filled.
    if (!dropPolicyOfType(service, m, filterType)) {
        REDACursor_finishReadWriteArea(matches);
        return 0;
    }
    /* the index goes back to the writer below: a match keeping it would
     * hand it to a later link of this pair while another reader holds it */
    PRESPsService_storeRecordField(&m->filterIndex, PRES_PS_SERVICE_NO_FILTER_INDEX);
    out->serviceMask = m->serviceMask;
    // All channels start as passing and only those with a stored 0 are taken out. With a status
    // length of 3 and matches 1, 0, 1, bit 1 is cleared and the mask becomes 0xFFFFFFFD, so
    // channels 0 and 2 are invalidated later and channel 1 is not.
    out->passingChannels = ~0u;
    const PRESPsServiceLocatorFilterMatchStatus &status = m->locatorFilterMatchStatus;
    // The limit of 32 keeps the shift inside the mask, and the null test covers matches that never
    // received a status buffer.
    for (int32_t j = 0; status.entries != nullptr && j < status.length && j < 32; ++j) {
        if (status.entries[j].matches == 0) out->passingChannels &= ~(1u << static_cast<uint32_t>(j));
    }
    // The match's area is finished before the writer's is opened in the next step, so these
    // helpers never hold two areas at once. What the later steps need is already in *out.
    REDACursor_finishReadWriteArea(matches);
    return 1;
}

/* Step 4. Returns: 1 index freed (*channels the writer's channel count),
 * 0 the writer is being destroyed, -1 end the walk (logged). */
int freeWriterIndex(REDACursor *writers, const PRESPsServiceFilteredKey &key, int32_t *channels)
{
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &key.writer)) {
        PRESPsService_logError(FINALIZE_READER_CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return -1;
    }
    auto *w = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
    if (w == nullptr) {
        PRESPsService_logError(FINALIZE_READER_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return -1;
    }
    // The state and the channel count are read while the area is open. A count of zero sessions is
    // reported as 1, so the writer's channel 0 is still handled in step 5.
    const bool destroyed = PRESPsService_isDestroyedState(w->writer.state);
    *channels = w->sessions.count > 0 ? w->sessions.count : 1;
    // The index is returned only for a writer that is not being destroyed. For a destroyed one the
    // result is 0 and the walk goes on to the next record, leaving the filtered record in place
    // although its match has already lost the policy.
    if (!destroyed) PRESPsService_freeFilterIndex(w, static_cast<int32_t>(key.filterIndex));
    REDACursor_finishReadWriteArea(writers);
    return destroyed ? 0 : 1;
}

}  // namespace

// For each filtered record whose match uses the filter type, the walk drops the compiled filter,
// frees the writer's index, has the writer services invalidate the reader's filter, and removes
// the record; a last pass covers matches without an index. Failures are logged and the result
// stays 1.
int PRESPsService_finalizeFilteredRemoteReader(PRESPsService *service, int *failReason,
                                               const REDAWeakReference *filterType,
                                               REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    const char *context = FINALIZE_READER_CONTEXT;
    REDACursorFrameOf<4> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *filtered = frame.start(service->filteredWriterRemoteReaderCursor[0],
                                       PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR, true);
    if (filtered == nullptr) return 1;
    // Each cursor is started only if the one before it was, so matches is non-null only when all
    // four are ready. That is why the single test on matches below is enough to allow the walk.
    REDACursor *readers =
        frame.start(service->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
    REDACursor *writers = readers == nullptr ? nullptr
                                             : frame.start(service->writerCursor[0],
                                                           PRES_PS_SERVICE_TABLE_NAME_WRITER);
    REDACursor *matches = writers == nullptr ? nullptr
                                             : frame.start(service->writerReaderMatchCursor[0],
                                                           PRES_PS_SERVICE_TABLE_NAME_WRR);
    bool walking = matches != nullptr;
    if (walking) REDACursor_gotoTopFnc(filtered);
    while (walking && REDACursor_gotoNextFnc(filtered)) {
        // The key and the read-only area are copied, so the later steps do not rely on pointers
        // into the record while other cursors move and until step 6 removes it.
        const PRESPsServiceFilteredKey key =
            *static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(filtered));
        const PRESPsServiceFilteredRO ro =
            *static_cast<const PRESPsServiceFilteredRO *>(REDACursor_getReadOnlyAreaFnc(filtered));
        /* 1 */
        if (!REDACursor_gotoWeakReference(readers, nullptr, &ro.remoteReader)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            continue;
        }
        const MIGRtpsGuid readerGuid =
            *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(readers));
        if (!REDACursor_gotoWeakReference(matches, nullptr, &ro.match)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRR);
            continue;
        }
        /* 2, 3 */
        FilteredMatch match = {0, 0};
        // The policy goes before the index is freed and the services are told, because only the
        // match shows whether the record concerns this filter type at all; for a record of another
        // type nothing may change.
        const int cleared = clearMatchPolicy(service, matches, filterType, &match);
        if (cleared < 0) break;
        if (cleared == 0) continue;
        /* 4 */
        int32_t channels = 1;
        const int freed = freeWriterIndex(writers, key, &channels);
        if (freed < 0) break;
        if (freed == 0) continue;
        /* 5: the services each channel of the match was registered with */
        COMMENDWriterService *srw = service->srWriterService;
        COMMENDWriterService *bew = service->beWriterService;
        // Each channel has its own object id, derived from the writer's id and the channel number,
        // so a writer with three channels needs up to three calls per service. Channels that the
        // reader's filter did not pass are left out.
        for (int32_t j = 0; j < channels; ++j) {
            if (!passes(match, j)) continue;
            const uint32_t oid = PRESPsServiceMatchKey_channelOid(key.writer.endpointOid, j);
            // The two tests are independent, so a match registered with both services is
            // invalidated in both. A service that does not exist is skipped.
            if ((match.serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) && srw != nullptr) {
                srw->invalidateRemoteReaderFilter(srw, oid, &readerGuid, worker);
            }
            if ((match.serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && bew != nullptr) {
                bew->invalidateRemoteReaderFilter(bew, oid, &readerGuid, worker);
            }
        }
        /* 6 */
        if (!REDACursor_removeRecord(filtered, nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
            break;
        }
    }
    /* 7 */
    if (matches != nullptr) dropIndexlessPolicies(service, matches, filterType);
    frame.finish(); /* matches, writers, readers, then filtered */
    return 1;
}

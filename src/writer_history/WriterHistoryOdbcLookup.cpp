/* The read side of the database history: sample lookup, the sample iteration, loans, the
 * first available SN and its sample-information list, and the small queries.
 *
 * Invariants:
 * 1. A sample handed out is in the sample cache (never evicted while lent) and counted once in
 *    its loan count per hand-out; the first loan raises its instance's samplesOnLoan, the last
 *    return lowers it.
 * 2. A cached record in sample_state 5 has left the history: it is never handed out and the
 *    next SN skips it; its last returned loan removes it.
 * 3. Every sample select delivers into the history's one row buffer; a fetched row is turned
 *    into a record before any other sample statement runs.
 * 4. The sample iteration is in progress exactly while sampleIterationStmt is set; it holds
 *    at most one loan (sampleIterationSample), returned by the next step, by the end, or by a
 *    new begin, which also closes the cursor it finds open.
 * 5. A reader's cursor (its sampleStatement) is open exactly while sampleCursorOpen is set;
 *    lastSelectedSn only rises while the cursor serves lookups.
 * 6. A row that cannot be read (a failed select or fetch, a row that does not convert) fails
 *    the one lookup or iteration step and changes nothing else: the history stays usable. A
 *    failed iteration fetch ends the iteration (the fetch closed its cursor); a row that did
 *    not convert is passed, and the next step reads the row after it. */
#include "writer_history/WriterHistoryOdbcLookup.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include <cstring>

namespace {

const char *const FIND_CONTEXT = "WriterHistoryOdbcPlugin_findSample";
const char *const BEGIN_CONTEXT = "WriterHistoryOdbcPlugin_beginSampleIteration";
const char *const NEXT_CONTEXT = "WriterHistoryOdbcPlugin_nextSample";
const char *const END_CONTEXT = "WriterHistoryOdbcPlugin_endSampleIteration";
const char *const RETURN_CONTEXT = "WriterHistoryOdbcPlugin_returnSampleLoan";

#define FATAL(CONTEXT, TEXT) WriterHistoryOdbcLog_fatal((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))
#define ERROR(CONTEXT, TEXT) WriterHistoryOdbcLog_error((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

/* The checks every slot runs first. repair: also repair an inconsistent state.
 * Returns: 1 when the operation may go on. */
int preamble(WriterHistoryOdbc *h, const char *context, int repair)
{
    if (!WriterHistoryOdbc_checkAllowed(h)) return 0;
    if (repair && h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        FATAL(context, "repair inconsistent state");
        return 0;
    }
    return 1;
}

/* *out: now, or the history clock's time; the history's current time and its parameter form
 * follow (the lifespan prune reads them).
 * Returns: 1, or 0 when the clock fails. */
int currentTime(WriterHistoryOdbc *h, const JIXNtpTime *now, JIXNtpTime *out, const char *context)
{
    if (now != nullptr) {
        *out = *now;
    } else if (h->clock == nullptr || !h->clock->getTime(h->clock, out)) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_GET_FAILURE_s, "time");
        return 0;
    }
    h->currentTime = *out;
    h->now = WriterHistoryOdbc_timeToBigint(*out);
    return 1;
}

/* Executes one of the selects of this file (the table change stamp stays). */
int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_executeQuery(h, statement, 0, context, operation);
}

/* A record no one holds is lent as it is now (its lent session sample
 * refreshed); one on loan already lends what its holders read. */
void lend(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    if (++s->loanCount != 1) return;
    WriterHistoryOdbcPlugin_fillLentSample(h, s);
    if (s->instance != nullptr) ++s->instance->samplesOnLoan;
}

/* Turns the fetched row into a cached record with its instance (a keyless history's single
 * instance, or the keyed one found or loaded by the row's key hash). A record that cannot be
 * completed leaves the cache again. A cache that holds only records that may not go (the lent
 * ones, the last set's marker, the kept markers still owed) has no room for the row: that is a
 * refusal for now, not a fault (*noRoom set; the caller retries once it gave loans back).
 * Returns: 1 with *out, or 0 (logged). */
int loadRow(WriterHistoryOdbc *h, WriterHistoryOdbcSample **out, const char *context,
            int *noRoom)
{
    *out = nullptr;
    WriterHistoryOdbcSample *s = nullptr;
    if (!WriterHistoryOdbcCache_hasRoom(&h->sampleCache)) {
        WriterHistoryOdbcLog_warn(context, &JIX_LOG_ANY_s,
                                  "sample cache holds only lent samples and kept markers: "
                                  "sample not read back now");
        if (noRoom != nullptr) *noRoom = 1;
        return 0;
    }
    if (WriterHistoryOdbcPlugin_sampleCacheAdd(
            &s, h, 0, -1, nullptr, nullptr, h->currentSample.kind, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, 0, 0, 0, nullptr) != WRITERHISTORY_RETCODE_OK) {
        FATAL(context, "add sample to cache");
        return 0;
    }
    if (s->kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) {
        WriterHistoryOdbcInstance *instance = nullptr;
        if (h->keyless) {
            instance = h->scratchInstance;
        } else if (WriterHistoryOdbcPlugin_instancePresent(&instance, h, &s->instanceKeyHash) !=
                       WRITERHISTORY_RETCODE_OK ||
                   instance == nullptr) {
            FATAL(context, "find instance");
            goto undo;
        }
        s->instance = instance;
        if (instance != nullptr) ++instance->samplesInCache;
        if (s->kind == WRITERHISTORY_ODBC_KIND_DISPOSE ||
            s->kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER) {
            if (h->listener.initializeSample != nullptr) {
                MIGRtpsGuid related[3] = {s->sourceGuid, s->relatedSourceGuid,
                                          s->relatedReaderGuid};
                if (h->listener.initializeSample(&h->listener, s, instance, 0, -1, nullptr, nullptr,
                                                 s->statusInfoFlags, related, nullptr) != 0) {
                    FATAL(context, "initialize sample");
                    goto undo;
                }
            }
            WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s);
        }
    }
    *out = s;
    return 1;
undo:
    if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s))
        ERROR(context, "remove sample from cache");
    return 0;
}

/* What a sample counts in: the non-reclaimable counts (the full test) and the
 * protocol-unacknowledged count (the state test), judged once so that counters lowered for a
 * sample can be raised again by the same amounts. */
struct Counted {
    bool nonReclaimable;
    bool protocolUnacked;
};

Counted countedIn(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s)
{
    return {WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0) != 0,
            WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1) != 0};
}

/* The counters of a sample leaving the history, lowered (by -1) or raised again (by +1). */
void moveCounters(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance, Counted counted,
                  int by)
{
    if (counted.nonReclaimable) {
        if (h->nonReclaimableSamples >= 0) h->nonReclaimableSamples += by;
        if (instance != nullptr) instance->nonReclaimableSampleCount += by;
    }
    if (counted.protocolUnacked && h->protocolUnackedSamples >= 0) h->protocolUnackedSamples += by;
}

/* When sn is the first available SN, advances it (a failure is logged and ignored) and
 * updates *first. */
void advanceIfFirst(WriterHistoryOdbc *h, const REDASequenceNumber &sn, REDASequenceNumber *first,
                    const char *context)
{
    if (!REDASequenceNumber_isEqual(sn, *first)) return;
    if (!WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        ERROR(context, "advance first available sn");
        return;
    }
    *first = h->firstAvailableSn;
}

/* The reader's cursor, closed. Returns: 1, or 0 (logged). */
int closeReaderCursor(WriterHistoryOdbc *h, WriterHistoryRemoteReader *reader)
{
    reader->sampleCursorOpen = 0;
    return WriterHistoryOdbcPlugin_closeCursor(h, reader->sampleStatement, FIND_CONTEXT,
                                               "close cursor");
}

/* The reader's cursor, executed from the SN parameter; it reads the rows as they are now.
 * Returns: 1, or 0 (logged). */
int openReaderCursor(WriterHistoryOdbc *h, WriterHistoryRemoteReader *reader)
{
    if (!execute(h, reader->sampleStatement, FIND_CONTEXT, "select sample")) return 0;
    reader->sampleCursorOpen = 1;
    reader->cursorStamp = h->tableChangeStamp;
    return 1;
}

/* What a lookup through a reader's cursor found. */
enum CursorResult { CURSOR_FAILED, CURSOR_ROW, CURSOR_NONE };

/* Reads the reader's cursor forward to the row of s (h->targetSn holds s). A gap of more than
 * WRITERHISTORY_ODBC_CURSOR_GAP_MAX SNs re-executes the statement from s; a used-up cursor
 * is executed once more. CURSOR_ROW: the row of s is in the row buffer. CURSOR_NONE: s is not
 * stored; *next is the first stored SN after it, unless the table holds none from s on.
 *
 * An open cursor delivers the rows as they were when it was executed (the drivers read a
 * snapshot, or the whole batch at once). Once the history may have changed rows since (its
 * table change stamp moved: an acknowledgment deleted rows or changed their flags, a loan
 * wrote a sample back), the cursor is executed again from s: a row already deleted and
 * counted would otherwise be cached as a stored sample and counted down a second time when
 * it leaves, and a row with old flags would be counted by the wrong test. */
CursorResult readerCursorLookup(WriterHistoryOdbc *h, WriterHistoryRemoteReader *reader,
                                const REDASequenceNumber &s, REDASequenceNumber *next)
{
    reader->lastSelectedSn = s;
    int opened = 0;
    if (reader->sampleCursorOpen && reader->cursorStamp != h->tableChangeStamp &&
        !closeReaderCursor(h, reader))
        return CURSOR_FAILED;
    if (!reader->sampleCursorOpen) {
        if (!openReaderCursor(h, reader)) return CURSOR_FAILED;
        opened = 1;
    }
    for (;;) {
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, reader->sampleStatement, &found, FIND_CONTEXT,
                                           "fetch sample")) {
            reader->sampleCursorOpen = 0; /* the fetch closed it */
            return CURSOR_FAILED;
        }
        if (!found) {
            if (!closeReaderCursor(h, reader)) return CURSOR_FAILED;
            if (opened) return CURSOR_NONE;
            if (!openReaderCursor(h, reader)) return CURSOR_FAILED;
            opened = 1;
            continue;
        }
        const REDASequenceNumber row = WriterHistoryOdbc_bigintToSn(h->snColumn);
        const int order = REDASequenceNumber_compare(&row, &s);
        if (order == 0) return CURSOR_ROW;
        if (order < 0) {
            if (WriterHistoryOdbc_isFarBelow(&row, &s)) {
                if (!closeReaderCursor(h, reader) || !openReaderCursor(h, reader))
                    return CURSOR_FAILED;
                opened = 1;
            }
            continue;
        }
        /* s is not stored: the row is the next stored sample after it, which is what the
         * general lookup reports too. */
        if (!closeReaderCursor(h, reader)) return CURSOR_FAILED;
        *next = row;
        return CURSOR_NONE;
    }
}

/* The general lookup of the SN parameter. Returns: 1 with *candidate (NULL: no row), or 0
 * (*noRoom set when the row found no room in the cache). */
int generalLookup(WriterHistoryOdbc *h, WriterHistoryOdbcSample **candidate, int *noRoom)
{
    *candidate = nullptr;
    int found = 0;
    if (!execute(h, h->findSampleStmt, FIND_CONTEXT, "select sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, &found, FIND_CONTEXT,
                                       "fetch sample") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, FIND_CONTEXT, "close cursor"))
        return 0;
    if (!found) return 1;
    return loadRow(h, candidate, FIND_CONTEXT, noRoom);
}

/* The SN after s that a reader should ask for next: the first cached sample after s that has
 * not left the history, else the first stored one, else the history's next SN.
 * Returns: 1 with *next, or 0 (logged). */
int nextRelevantSn(WriterHistoryOdbc *h, const REDASequenceNumber &s, REDASequenceNumber *next)
{
    REDASequenceNumber x = REDASequenceNumber_successor(s);
    for (;;) {
        const WriterHistoryOdbcSample *c = WriterHistoryOdbc_cachedSample(h, x);
        if (c == nullptr) break;
        if (c->sampleState != WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
            *next = x;
            return 1;
        }
        REDASequenceNumber_plusplus(&x);
    }
    h->targetSn = WriterHistoryOdbc_snToBigint(x);
    int found = 0;
    if (!execute(h, h->selectNextRelevantStmt, FIND_CONTEXT, "select next sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, h->selectNextRelevantStmt, &found, FIND_CONTEXT,
                                       "fetch next sample") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, h->selectNextRelevantStmt, FIND_CONTEXT,
                                             "close cursor"))
        return 0;
    *next = found ? WriterHistoryOdbc_bigintToSn(h->snColumn) : h->nextSn;
    return 1;
}

/* next, kept within [first available SN, the history's next SN]. */
void clampNext(const WriterHistoryOdbc *h, const REDASequenceNumber &first,
               REDASequenceNumber *next)
{
    if (!REDASequenceNumber_isBefore(*next, h->nextSn))
        *next = h->nextSn;
    else if (REDASequenceNumber_isBefore(*next, first))
        *next = first;
}

/* What the remote reader may be given: not below its first SN not application-acknowledged,
 * not at or below its durable subscription's last protocol-acknowledged SN. */
void readerAdjustments(WriterHistoryOdbc *h, WriterHistoryRemoteReader *reader,
                       const MIGRtpsGuid *readerGuid, const REDASequenceNumber &first,
                       REDASequenceNumber *next, WriterHistoryOdbcSample **candidate)
{
    auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
    if (reader->appAck) {
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(manager, reader, readerGuid))
            ERROR(FIND_CONTEXT, "refresh remote reader info from database");
        const REDASequenceNumber f = reader->firstNonAppAckSn;
        if (REDASequenceNumber_isBefore(*next, f)) {
            *next = f;
            clampNext(h, first, next);
        }
        if (*candidate != nullptr && REDASequenceNumber_isBefore((*candidate)->sn, f))
            *candidate = nullptr;
    }
    auto *subscriptions =
        static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
    if (!reader->hasDurableSubscription || subscriptions == nullptr) return;
    WriterHistoryDurableSubscription *subscription =
        WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions,
                                                           reader->durableSubscriptionName);
    if (subscription == nullptr) return;
    WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(subscriptions, subscription);
    const REDASequenceNumber d = subscription->lastProtocolAckSn;
    if (!REDASequenceNumber_isAfter(*next, d)) {
        *next = REDASequenceNumber_successor(d);
        clampNext(h, first, next);
    }
    if (*candidate != nullptr && !REDASequenceNumber_isAfter((*candidate)->sn, d))
        *candidate = nullptr;
}

int changeableFieldsDiffer(const WriterHistoryOdbcSample *s)
{
    if (!COMMENDFilterStatus_equal(&s->lent.filterStatus, &s->old.filterStatus) ||
        s->flags != s->old.flags || s->signatureOffset != s->old.signatureOffset ||
        s->signatureBitmap != s->old.signatureBitmap)
        return 1;
    const int32_t now = s->protocolParameters != nullptr && s->protocolParametersLength > 0
                            ? s->protocolParametersLength
                            : 0;
    const int32_t old = s->old.protocolParameters != nullptr && s->old.protocolParametersLength > 0
                            ? s->old.protocolParametersLength
                            : 0;
    if (now != old) return 1;
    return now != 0 && std::memcmp(s->protocolParameters, s->old.protocolParameters,
                                   static_cast<size_t>(now)) != 0;
}

/* Starts an iteration on statement, executed with the parameters already set. An iteration
 * still in progress gives its loan back and has its cursor closed first: executing over an
 * open cursor fails (24000) and would leave the history failed. */
int beginIteration(WriterHistoryOdbc *h, SQLHSTMT statement)
{
    if (h->sampleIterationStmt != nullptr) {
        WriterHistoryOdbcSample *current = h->sampleIterationSample;
        h->sampleIterationSample = nullptr;
        int removed = 0;
        if (current != nullptr && WriterHistoryOdbcPlugin_returnSampleLoanI(
                                      h, &removed, current, nullptr) != WRITERHISTORY_RETCODE_OK) {
            FATAL(BEGIN_CONTEXT, "return sample loan");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        SQLHSTMT open = h->sampleIterationStmt;
        h->sampleIterationStmt = nullptr;
        if (!WriterHistoryOdbcPlugin_closeCursor(h, open, BEGIN_CONTEXT, "close cursor")) {
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (!execute(h, statement, BEGIN_CONTEXT, "execute select samples statement")) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    h->sampleIterationStmt = statement;
    h->sampleIterationSample = nullptr;
    h->sampleIterationStamp = h->tableChangeStamp;
    return WRITERHISTORY_RETCODE_OK;
}

/* The row of sn read again into the row buffer (findSampleStmt), for a row an older cursor
 * delivered. Returns: 1 with *found, or 0 (logged). */
int rereadRow(WriterHistoryOdbc *h, const REDASequenceNumber &sn, int *found, const char *context)
{
    *found = 0;
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
    return execute(h, h->findSampleStmt, context, "select sample") &&
           WriterHistoryOdbcPlugin_fetch(h, h->findSampleStmt, found, context, "fetch sample") &&
           WriterHistoryOdbcPlugin_closeCursor(h, h->findSampleStmt, context, "close cursor");
}

}  // namespace

/* ------------------------------------------------------------------------
 * Shared helpers */

int WriterHistoryOdbc_isFarBelow(const REDASequenceNumber *x, const REDASequenceNumber *y)
{
    if (!REDASequenceNumber_isBefore(*x, *y)) return 0;
    /* y - x + 1 in 64 bits: y > x, so the difference is positive and below 2^64. */
    const uint64_t distance = static_cast<uint64_t>(REDASequenceNumber_toInt64(y)) -
                              static_cast<uint64_t>(REDASequenceNumber_toInt64(x)) + 1u;
    return distance > WRITERHISTORY_ODBC_CURSOR_GAP_MAX;
}

int WriterHistoryOdbc_isLifespanExpired(const WriterHistoryOdbc *h,
                                        const WriterHistoryOdbcSample *s, const JIXNtpTime *now)
{
    if (s->kind != WRITERHISTORY_ODBC_KIND_WRITE || JIXNtpTime_isInfinite(h->property.lifespan))
        return 0;
    const JIXNtpTime threshold = JIXNtpTime_subtract(*now, h->property.lifespan);
    return JIXNtpTime_compare(s->writerTimestamp, threshold) <= 0;
}

/* ------------------------------------------------------------------------
 * First available SN */

int WriterHistoryOdbcPlugin_getFirstAvailableSn(VEXA_WriterHistory_Plugin *,
                                                REDASequenceNumber *sns,
                                                REDASequenceNumber *virtualSns, void *history,
                                                int32_t, const int32_t *)
{
    static const char *const context = "WriterHistoryOdbcPlugin_getFirstAvailableSn";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!preamble(h, context, 1)) return WRITERHISTORY_RETCODE_ERROR;
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        FATAL(context, "compute first available sn");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (sns != nullptr) sns[0] = first;
    if (virtualSns != nullptr) virtualSns[0] = first;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Lookup */

int WriterHistoryOdbcPlugin_findSample(VEXA_WriterHistory_Plugin *, void **sampleOut,
                                       REDASequenceNumber *firstSn, REDASequenceNumber *followingSn,
                                       REDASequenceNumber *firstVirtualSn,
                                       REDASequenceNumber *followingVirtualSn, void *history,
                                       int32_t, const REDASequenceNumber *sn,
                                       const MIGRtpsGuid *remoteReader, const JIXNtpTime *now)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    *sampleOut = nullptr;
    if (followingSn != nullptr) *followingSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    REDASequenceNumber next = REDA_SEQUENCE_NUMBER_UNKNOWN;
    int noRoom = 0; /* the row found no room in the cache: refused for now */
    if (!preamble(h, FIND_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    JIXNtpTime time;
    if (!currentTime(h, now, &time, FIND_CONTEXT)) goto fail;
    {
        REDASequenceNumber first;
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
            FATAL(FIND_CONTEXT, "compute first available sn");
            goto fail;
        }
        const REDASequenceNumber s = *sn;
        auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        WriterHistoryRemoteReader *reader =
            remoteReader != nullptr && manager != nullptr
                ? WriterHistoryRemoteReaderManager_findRemoteReader(manager, remoteReader, 0)
                : nullptr;
        WriterHistoryOdbcSample *candidate = WriterHistoryOdbc_cachedSample(h, s);
        if (candidate != nullptr) {
            if (candidate->sampleState == WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
                candidate = nullptr;
                advanceIfFirst(h, s, &first, FIND_CONTEXT);
            }
        } else {
            h->targetSn = WriterHistoryOdbc_snToBigint(s);
            if (reader != nullptr && reader->sampleStatement == nullptr)
                reader->sampleCursorOpen = 0;
            const int viaCursor =
                reader != nullptr && reader->sampleStatement != nullptr &&
                (WriterHistoryOdbc_isFarBelow(&s, &h->nextSn) || reader->sampleCursorOpen) &&
                REDASequenceNumber_isBefore(reader->lastSelectedSn, s);
            int rowReady = 0;
            if (viaCursor) {
                switch (readerCursorLookup(h, reader, s, &next)) {
                case CURSOR_FAILED: goto readFailed;
                case CURSOR_ROW: rowReady = 1; break;
                case CURSOR_NONE: advanceIfFirst(h, s, &first, FIND_CONTEXT); break;
                }
                if (rowReady && !loadRow(h, &candidate, FIND_CONTEXT, &noRoom)) goto readFailed;
            } else {
                if (!generalLookup(h, &candidate, &noRoom)) goto readFailed;
                if (candidate == nullptr) advanceIfFirst(h, s, &first, FIND_CONTEXT);
            }
        }
        if (candidate != nullptr && WriterHistoryOdbc_isLifespanExpired(h, candidate, &time)) {
            WriterHistoryOdbcSample *expired = candidate;
            candidate = nullptr;
            if (!h->inMemoryState) {
                WriterHistoryOdbcInstance *instance = expired->instance;
                const Counted counted = countedIn(h, expired);
                moveCounters(h, instance, counted, -1);
                int removed = 0;
                int instanceRemoved = 0;
                if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h,
                                                               expired, 1, 1)) {
                    FATAL(FIND_CONTEXT, "remove sample");
                    if (!removed) moveCounters(h, instance, counted, +1);
                    WriterHistoryOdbcPlugin_rollbackTx(h->connection);
                    goto fail;
                }
                if (!REDASequenceNumber_isUnknown(h->firstAvailableSn)) first = h->firstAvailableSn;
            }
        }
        if (REDASequenceNumber_isUnknown(next) && !nextRelevantSn(h, s, &next)) goto readFailed;
        if (reader != nullptr) readerAdjustments(h, reader, remoteReader, first, &next, &candidate);
        if (firstSn != nullptr) *firstSn = first;
        if (followingSn != nullptr) *followingSn = next;
        if (firstVirtualSn != nullptr) *firstVirtualSn = first;
        if (followingVirtualSn != nullptr) *followingVirtualSn = next;
        if (candidate == nullptr) return WRITERHISTORY_RETCODE_NO_SAMPLE;
        lend(h, candidate);
        *sampleOut = candidate;
        return WRITERHISTORY_RETCODE_OK;
    }
fail:
    h->failed = 1;
readFailed:
    /* A row that could not be read changed nothing: the history goes on. */
    *sampleOut = nullptr;
    return noRoom ? WRITERHISTORY_RETCODE_OUT_OF_RESOURCES : WRITERHISTORY_RETCODE_ERROR;
}

/* ------------------------------------------------------------------------
 * Loans */

int WriterHistoryOdbcPlugin_returnSampleLoanI(WriterHistoryOdbc *h, int *removed,
                                              WriterHistoryOdbcSample *s, const JIXNtpTime *now)
{
    if (removed != nullptr) *removed = 0;
    if (!preamble(h, RETURN_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    bool expired = false;  /* it expired on this return */
    bool lastLoan = false; /* this return gave back its last loan */
    JIXNtpTime time;
    if (!currentTime(h, now, &time, RETURN_CONTEXT)) goto fail;
    lastLoan = s->loanCount > 0 && --s->loanCount == 0;
    if (lastLoan && s->instance != nullptr && s->instance->samplesOnLoan > 0)
        --s->instance->samplesOnLoan;
    /* A sample already gone (state 5) had its counters lowered when it went. */
    if (!s->notCached && s->sampleState != WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED &&
        WriterHistoryOdbc_isLifespanExpired(h, s, &time)) {
        if (h->inMemoryState) {
            int instanceRemoved = 0;
            int changed = 0;
            if (!WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(&changed, &instanceRemoved,
                                                                        h)) {
                FATAL(RETURN_CONTEXT, "prune instance lifespan");
                goto fail;
            }
            if (removed != nullptr) *removed = changed;
            return WRITERHISTORY_RETCODE_OK;
        }
        moveCounters(h, s->instance, countedIn(h, s), -1);
        s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;
        s->isAppack = 1;
        s->isDurack = 1;
        expired = true;
    }
    /* An expired sample still lent loses its row now, as on a lookup: the record waits for its
     * last loan, and the row, counted down already, is not counted by a later statement. */
    if ((s->loanCount == 0 || expired) &&
        s->sampleState == WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
        int gone = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&gone, &instanceRemoved, h, s, 1, 1)) {
            FATAL(RETURN_CONTEXT, "check sample removal");
            goto fail;
        }
        if (gone) {
            /* The record has left the cache and is freed. */
            if (removed != nullptr) *removed = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
    }
    if (s->stored && changeableFieldsDiffer(s)) {
        if (!WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(h, s)) {
            FATAL(RETURN_CONTEXT, "copy to ODBC sample for update");
            goto fail;
        }
        if (!WriterHistoryOdbcStatement_execute(h, h->updateSampleStmt, 0, RETURN_CONTEXT,
                                                "update sample"))
            goto fail;
        WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s);
    }
    /* An acknowledgment that came while the sample was lent reported no room (a lent record
     * cannot leave): its last loan back is when the room is there, and a write waiting for it
     * must be woken now. */
    if (lastLoan && removed != nullptr && !s->notCached &&
        s->sampleState != WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED &&
        !WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0))
        *removed = 1;
    /* An add refused for want of cache room waits for a record that may go: this one, now
     * that its last loan is back, even though its row still waits for its readers. */
    if (lastLoan && h->cacheRoomAwaited && !s->notCached &&
        WriterHistoryOdbcPlugin_sampleCanRemoveFromCache(s)) {
        h->cacheRoomAwaited = 0;
        if (removed != nullptr) *removed = 1;
    }
    if (s->notCached && s->loanCount == 0 && !WriterHistoryOdbcPlugin_freeSample(h, s))
        FATAL(RETURN_CONTEXT, "free ODBC sample");
    return WRITERHISTORY_RETCODE_OK;
fail:
    h->failed = 1;
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_returnSampleLoan(VEXA_WriterHistory_Plugin *, int *changed,
                                             void *history, void *sample, const JIXNtpTime *now)
{
    return WriterHistoryOdbcPlugin_returnSampleLoanI(
        static_cast<WriterHistoryOdbc *>(history), changed,
        static_cast<WriterHistoryOdbcSample *>(sample), now);
}

/* ------------------------------------------------------------------------
 * Iteration */

int WriterHistoryOdbcPlugin_beginSampleIteration(VEXA_WriterHistory_Plugin *, void *history,
                                                 int32_t, const REDASequenceNumber *start, int)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!preamble(h, BEGIN_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    h->targetSn = start != nullptr ? WriterHistoryOdbc_snToBigint(*start) : 0;
    return beginIteration(h, h->selectSampleIterationStmt);
}

int WriterHistoryOdbcPlugin_beginVirtualSampleIteration(WriterHistoryOdbc *h,
                                                        const MIGRtpsGuid *virtualWriter,
                                                        const REDASequenceNumber *startVirtualSn,
                                                        int)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, virtualWriter);
    std::memcpy(h->currentSample.virtualGuid, &network, sizeof h->currentSample.virtualGuid);
    h->virtualGuidParamLength = 16;
    h->targetSn = startVirtualSn != nullptr ? WriterHistoryOdbc_snToBigint(*startVirtualSn) : 0;
    return beginIteration(h, h->selectVirtualSampleIterationStmt);
}

int WriterHistoryOdbcPlugin_nextSampleI(WriterHistoryOdbc *h, WriterHistoryOdbcSample **out)
{
    *out = nullptr;
    if (!preamble(h, NEXT_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->sampleIterationStmt == nullptr) {
        ERROR(NEXT_CONTEXT, "no sample iteration in progress");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbcSample *previous = h->sampleIterationSample;
    h->sampleIterationSample = nullptr;
    int removed = 0;
    if (previous != nullptr && WriterHistoryOdbcPlugin_returnSampleLoanI(
                                   h, &removed, previous, nullptr) != WRITERHISTORY_RETCODE_OK) {
        FATAL(NEXT_CONTEXT, "return sample loan");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbcSample *s = nullptr;
    while (s == nullptr) {
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, h->sampleIterationStmt, &found, NEXT_CONTEXT,
                                           "fetch sample")) {
            h->sampleIterationStmt = nullptr; /* the fetch closed the cursor */
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (!found) return WRITERHISTORY_RETCODE_OK;
        const REDASequenceNumber sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
        s = WriterHistoryOdbc_cachedSample(h, sn);
        if (s != nullptr) {
            /* A record that left the history (its row gone after the cursor read it) waits
             * for its last loan: passed over, as a lookup does. */
            if (s->sampleState == WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
                s = nullptr;
                continue;
            }
            break;
        }
        /* The iteration reads the rows as they were at its begin: once rows may have changed
         * since, an uncached row is read again, and one that went is passed over (cached, it
         * would count as stored and be counted down again when it leaves). */
        if (h->sampleIterationStamp != h->tableChangeStamp) {
            int current = 0;
            if (!rereadRow(h, sn, &current, NEXT_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
            if (!current) continue;
        }
        int noRoom = 0;
        if (!loadRow(h, &s, NEXT_CONTEXT, &noRoom))
            return noRoom ? WRITERHISTORY_RETCODE_OUT_OF_RESOURCES : WRITERHISTORY_RETCODE_ERROR;
    }
    lend(h, s);
    h->sampleIterationSample = s;
    *out = s;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_nextSample(VEXA_WriterHistory_Plugin *, void **sample, void *history,
                                       int32_t)
{
    WriterHistoryOdbcSample *s = nullptr;
    const int rc =
        WriterHistoryOdbcPlugin_nextSampleI(static_cast<WriterHistoryOdbc *>(history), &s);
    *sample = s;
    return rc;
}

int WriterHistoryOdbcPlugin_endSampleIterationI(WriterHistoryOdbc *h)
{
    if (!preamble(h, END_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryOdbcSample *current = h->sampleIterationSample;
    h->sampleIterationSample = nullptr;
    int removed = 0;
    if (current != nullptr && WriterHistoryOdbcPlugin_returnSampleLoanI(
                                  h, &removed, current, nullptr) != WRITERHISTORY_RETCODE_OK) {
        FATAL(END_CONTEXT, "return sample loan");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    SQLHSTMT open = h->sampleIterationStmt;
    h->sampleIterationStmt = nullptr;
    if (open != nullptr &&
        !WriterHistoryOdbcPlugin_closeCursor(h, open, END_CONTEXT, "close cursor")) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_endSampleIteration(VEXA_WriterHistory_Plugin *, void *history, int32_t)
{
    return WriterHistoryOdbcPlugin_endSampleIterationI(static_cast<WriterHistoryOdbc *>(history));
}

/* ------------------------------------------------------------------------
 * Other queries */

int WriterHistoryOdbcPlugin_getLastAvailableSn(VEXA_WriterHistory_Plugin *, REDASequenceNumber *sns,
                                               void *history, int32_t, const int32_t *)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    sns[0] = h->lastAvailableSn;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getLastAvailableVirtualSn(VEXA_WriterHistory_Plugin *,
                                                      REDASequenceNumber *sn, void *history,
                                                      const MIGRtpsGuid *virtualWriter)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!preamble(h, "WriterHistoryOdbcPlugin_getLastAvailableVirtualSn", 1))
        return WRITERHISTORY_RETCODE_ERROR;
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    const WriterHistoryVirtualWriter *w =
        list != nullptr ? WriterHistoryVirtualWriterList_findVirtualWriter(list, virtualWriter)
                        : nullptr;
    *sn = w != nullptr ? w->info.rtps.lastAvailableVirtualSn : REDASequenceNumber{0, 0};
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getWriterInfo(VEXA_WriterHistory_Plugin *, void **info, void *history,
                                          int32_t)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (list == nullptr) {
        *info = nullptr;
        return WRITERHISTORY_RETCODE_OK;
    }
    if (!h->inMemoryState) {
        WriterHistoryVirtualWriterList_invalidateWriterInfo(list);
        WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list);
    }
    *info = &list->writerInfo;
    return WRITERHISTORY_RETCODE_OK;
}

/* The write road: the checks before a change goes to the history (the send
 * window, the opening of coherent sets) and the adding of writes,
 * disposals, unregistrations, coherent-set ends and historical samples. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"
#include "writer_history/WriterHistorySessionManager.h"
#include "datastruct/SequenceNumber.h"

#include <cstring>

// Asks the history, session by session, how many samples it cannot reclaim yet and refuses the
// change at the first session that has reached the window. With a window of 32, a count of 31
// passes and 32 fails. Returns 1 when there is room, or 0 with a reason when a session is full or
// the query fails.
int PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *d, int32_t *failReason)
{
    // A window of zero or less means no limit, so the plug-in is not asked at all.
    if (d->smallestSendWindow <= 0) return 1;
    for (int32_t i = 0; i < d->sessionCount; ++i) {
        int32_t count = 0;
        const int rc = d->plugin->getNonReclaimableSamplesCount(d->plugin, &count, d->history, 1,
                                                                &d->sessionIds[i]);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            // A failed query is reported with its own translated reason, so the caller can tell it
            // from a full window, which may clear once samples become reclaimable.
            const int32_t reason = PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                "PRESWriterHistoryDriver_checkSendWindow", rc, "get_non_reclaimable_samples_count");
            if (failReason != nullptr) *failReason = reason;
            return 0;
        }
        if (count >= d->smallestSendWindow) {
            if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL;
            return 0;
        }
    }
    return 1;
}

// Unlike the add functions around it, this returns 0 on success and a fail reason otherwise, so
// callers must not test the result as a boolean.
int32_t PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *d)
{
    const int rc = d->plugin->beginCoherentChanges(d->plugin, d->history);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return PRESWriterHistoryDriver_getAndLogCollatorFailReason(
            "PRESWriterHistoryDriver_beginCoherentChanges", rc, "begin_coherent_changes");
    }
    // The flags change only after the history has accepted the opening. Clearing the marker flag
    // matters to endCoherentChangesInBatch: a flag left set by an earlier set would make it skip
    // the end marker of this one.
    d->coherentSetOpen = 1;
    d->coherentMarkerInBatch = 0;
    return 0;
}

/* ------------------------------------------------------------------------
 * Adding changes */

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
// Shared by addChange and addHistorical, which log it as a warning, because a discarded sample
// counts as success there.
const JIXLogMessageRecord kDiscarded = {0x2171F01, "Sample discarded (no matching sessions)\n"};

// Callers may pass no place for the reason, so the functions here store it through this check or
// one like it.
void setReason(int32_t *failReason, int32_t reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// Tells whether the caller chose the identity of the change. One nonzero part is enough: a zero
// GUID with low sequence number 5 is explicit, while an identity of zeros, or no parameters,
// leaves the numbering to the driver.
bool explicitIdentity(const PRESWriterHistoryDriverWriteParameters *p)
{
    if (p == nullptr) return false;
    const PRESOriginalWriterInfo &i = p->identity;
    return i.writerGuid.hostId != 0 || i.writerGuid.appId != 0 || i.writerGuid.instanceId != 0 ||
           i.writerGuid.objectId != 0 || i.sequenceNumber.high != 0 || i.sequenceNumber.low != 0;
}

/* The key hash of sample through the type plug-in into out (isValid 2
 * with forced MD5 key hashes, else 1). Returns: true, or false logged
 * with text under context. */
bool computeKeyHash(const PRESWriterHistoryDriver *d, PRESWriterHistoryDriverInstanceHandle *out,
                    const void *sample, const char *context, const char *text)
{
    // The output is cleared first and isValid is set last, so after a failure the handle still has
    // isValid 0.
    std::memset(out, 0, sizeof *out);
    out->keyHash.length = 16;
    // A missing sample, a type plug-in without a hash function and a failing hash function end the
    // same way. A caller with neither a usable handle nor a sample therefore cannot get past this
    // point.
    if (sample == nullptr || d->typePlugin->instanceToKeyHashFnc == nullptr ||
        !d->typePlugin->instanceToKeyHashFnc(d->endpointData, &out->keyHash, sample)) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, text);
        return false;
    }
    out->isValid = d->property.forceMd5KeyHash ? 2 : 1;
    return true;
}

/* Seconds first, then the unsigned fraction. */
int compareTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    // The fraction counts only when the seconds are equal: 5 s with a large fraction still comes
    // before 6 s with fraction 0.
    if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
    if (a.frac != b.frac) return a.frac < b.frac ? -1 : 1;
    return 0;
}

bool checkTimestampOrder(const PRESWriterHistoryDriver *d, const JIXNtpTime *given,
                         JIXNtpTime *used, const char *context)
{
    return PRESWriterHistoryDriver_checkBatchTimestampOrder(d, given, used, context) != 0;
}

}  // namespace

// Checks a source timestamp against the last one of the batching writer and gives back in used the
// time to store. With last at 10 s and a tolerance of 2 s, 11 s is kept, 9 s is raised to 10 s and
// 7 s is refused with a warning.
int PRESWriterHistoryDriver_checkBatchTimestampOrder(const PRESWriterHistoryDriver *d,
                                                     const JIXNtpTime *given, JIXNtpTime *used,
                                                     const char *context)
{
    // With no timestamp given, used is left untouched, so callers set it beforehand. addChange and
    // unregisterInstance both start it at zero.
    if (given != nullptr) *used = *given;
    // Order is enforced just for batching writers with destination order kind 1; in the other
    // cases the given time passes unchanged.
    if (!d->property.batch.enable || d->property.destinationOrderKind != 1 || given == nullptr) {
        return true;
    }
    const JIXNtpTime last = d->lastBatchTimestamp;
    if (compareTime(*given, last) >= 0) return true;
    // A tolerance whose seconds are 0x7fffffff is treated as unlimited: the limit stays at zero
    // instead of being computed by subtraction, and a late timestamp from zero upwards is raised
    // to the last one.
    JIXNtpTime limit = {0, 0};
    const JIXNtpTime &tolerance = d->property.sourceTimestampTolerance;
    if (tolerance.sec != 0x7fffffff) {
        limit = JIXNtpTime_subtract(last, tolerance);
    }
    if (compareTime(*given, limit) >= 0) {
        *used = last;
        return true;
    }
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s,
                       "timestamp order");
    return false;
}

namespace {

// What differs between a write, a disposal and an unregistration on their common way through
// addChange. The public functions fill it in, and context names the operation in the log.
struct ChangeArguments {
    int32_t kind;
    int32_t endianness;
    bool alwaysComputeKeyHash;   /* disposals: whatever the key kind */
    bool checkTimestamp;         /* unregistrations */
    const char *context;
    const JIXNtpTime *now;       /* the caller's reading of the clock; NULL: read it */
};

/* The write parameters in the shape the plug-in reads them: the database
 * history takes three GUIDs (related reader, source, related source),
 * written into scratch; the others take the driver's record. */
void *pluginWriteParameters(const PRESWriterHistoryDriver *d,
                            PRESWriterHistoryDriverWriteParameters *writeParameters,
                            MIGRtpsGuid (&scratch)[3])
{
    // Missing parameters stay missing for either kind of history; the database branch must not be
    // reached with a null pointer, as it reads three fields from it.
    if (writeParameters == nullptr || d->plugin->classId != VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return writeParameters;
    }
    // The order of the three entries is what the plug-in relies on. The returned pointer leads
    // into the caller's array, which must therefore live until the plug-in call has returned.
    scratch[0] = writeParameters->relatedReaderGuid;
    scratch[1] = writeParameters->sourceGuid;
    scratch[2] = writeParameters->relatedSourceGuid;
    return scratch;
}

/* A write whose forms are made when they are sent keeps its data while
 * the write lends its samples (the in-memory history's: their virtual SN
 * names them). */
void holdDataForOnDemandForms(PRESWriterHistoryDriver *d, int32_t kind, const void *data,
                              void *const *samples, uint32_t count)
{
    // The class check also protects the cast below: samples are read as WriterHistorySessionSample
    // just for histories other than the database one. Without a sample handed back there is no
    // number to file the data under, so nothing is held.
    if (!d->hasOnDemandEncapsulation || kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
        data == nullptr || samples == nullptr || count == 0 || samples[0] == nullptr ||
        d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return;
    }
    // The pointer is borrowed, not copied. The caller's data must stay valid until the next
    // change, when addChange drops the pointer before doing anything else with the driver.
    d->heldData = data;
    d->heldDataSn = static_cast<const WriterHistorySessionSample *>(samples[0])->virtualSn;
}

// Common road of writes, disposals and unbatched unregistrations. It settles identity, send
// window, timestamp and key in that order, hands the change to the plug-in and moves the virtual
// numbers on last, so a refused change uses up no number. Returns 1 on success, also for a
// discarded sample, and 0 with a reason otherwise.
int addChange(PRESWriterHistoryDriver *d, const ChangeArguments &c, int32_t *failReason,
              PRESOriginalWriterInfo *identityOut, void **samplesOut, uint32_t *sampleCount,
              PRESOriginalWriterInfo *originalWriterInfo,
              const PRESOriginalWriterInfo *relatedIdentity, const void *sample,
              const PRESWriterHistoryDriverInstanceHandle *handle,
              const JIXNtpTime *sourceTimestamp, int skipSendWindow, int32_t sampleValue,
              PRESWriterHistoryDriverWriteParameters *writeParameters)
{
    *sampleCount = 0;
    // The outputs are emptied before the first check, so an early refusal leaves no stale sample
    // pointer behind.
    if (samplesOut != nullptr) samplesOut[0] = nullptr;
    d->heldData = nullptr; /* an earlier write's data is its caller's again */
    const bool explicitId = explicitIdentity(writeParameters);
    /* A change without an explicit identity moves the writer's own next
     * number past its own; the check passes at once below the largest. */
    if (!explicitId && REDASequenceNumber_isLargest(d->ownVirtualWriter->nextSn) &&
        !PRESWriterHistoryDriver_checkOwnSnLeft(d, failReason, c.context)) {
        return 0;
    }
    /* Identity. */
    PRESWriterHistoryDriverVirtualWriterInfo *entry = d->ownVirtualWriter;
    PRESOriginalWriterInfo identity;
    if (originalWriterInfo != nullptr) {
        // The resolver gets failReason itself, so a null entry needs no further reason here. The
        // identity is copied after the call because the resolver takes originalWriterInfo as
        // writable.
        entry = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
            d, failReason, originalWriterInfo, explicitId ? 1 : 0);
        if (entry == nullptr) return 0;
        identity = *originalWriterInfo;
    } else {
        identity.writerGuid = d->virtualGuid;
        // The number is read here but not yet taken; it moves on after addSample has succeeded.
        identity.sequenceNumber = d->ownVirtualWriter->nextSn;
    }
    // This is written before the send window, timestamp and key checks, so a filled identity does
    // not prove the change was stored. Callers must go by the return value.
    if (identityOut != nullptr) *identityOut = identity;
    // Filled in just when a related identity is given; otherwise it stays unset and addSample gets
    // a null pointer in its place.
    VEXA_WriterHistory_SampleIdentity related;
    if (relatedIdentity != nullptr) {
        related.guid = relatedIdentity->writerGuid;
        related.sn = relatedIdentity->sequenceNumber;
    }
    /* (a smallest window of 0 or less passes at once) */
    if (!skipSendWindow && d->smallestSendWindow > 0 &&
        !PRESWriterHistoryDriver_checkSendWindow(d, failReason)) {
        return 0;
    }
    /* Timestamp. */
    JIXNtpTime timestamp = {0, 0};
    // On this branch the checked time is stored, which may be later than the one given. Without a
    // source timestamp it stays zero.
    if (c.checkTimestamp && !checkTimestampOrder(d, sourceTimestamp, &timestamp, c.context)) {
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
        return 0;
    }
    // Writes and disposals take the caller's time as it is, with no order check on this road.
    if (!c.checkTimestamp && sourceTimestamp != nullptr) timestamp = *sourceTimestamp;
    /* Key hash. */
    PRESWriterHistoryDriverInstanceHandle key;
    // An unkeyed write or unregistration passes this cleared hash on, so its length must be set
    // even though no key is computed.
    std::memset(&key, 0, sizeof key);
    key.keyHash.length = 16;
    // A caller's handle saves computing the hash, but a nil handle counts as none. The key is then
    // derived from the sample, and a missing sample ends in the key hash reason.
    if (d->keyKind != PRES_TYPEPLUGIN_NO_KEY || c.alwaysComputeKeyHash) {
        if (handle == nullptr || PRESWriterHistoryDriverInstanceHandle_isNil(handle)) {
            if (!computeKeyHash(d, &key, sample, c.context, "instanceToKeyHash")) {
                setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE);
                return 0;
            }
        } else {
            key = *handle;
        }
    }
    // The reception time comes from the caller if given, else from the internal clock, and stays
    // zero when there is neither.
    JIXNtpTime now = {0, 0};
    if (c.now != nullptr) {
        now = *c.now;
    } else if (d->internalClock != nullptr) {
        d->internalClock->getTime(d->internalClock, &now);
    }
    VEXA_WriterHistory_SampleIdentity original = {identity.writerGuid, identity.sequenceNumber};
    /* The database history reads the directed reader back as the writer
     * identity of its row. */
    const uint8_t *writerIdentity =
        d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE && writeParameters != nullptr
            ? reinterpret_cast<const uint8_t *>(&writeParameters->directedReaderGuid)
            : nullptr;
    // The hash is reachable through the driver just for the duration of addSample. It points at a
    // local variable, so it must be cleared before any return below.
    d->addKeyHash = &key.keyHash;
    /* Only a write makes a missing instance: a disposal or unregistration
     * of an instance the history does not hold is refused (no instance). */
    const int32_t createInstance = c.kind == WRITERHISTORY_SAMPLE_KIND_WRITE ? 1 : 0;
    MIGRtpsGuid databaseGuids[3];
    const int rc = d->plugin->addSample(
        d->plugin, sampleCount, samplesOut, d->sessionCounts, nullptr, nullptr, d->history, c.kind,
        &key.keyHash, &timestamp, c.endianness, sample, nullptr, nullptr, writerIdentity,
        originalWriterInfo != nullptr ? &original : nullptr,
        relatedIdentity != nullptr ? &related : nullptr, &now, sampleValue, createInstance, 0,
        pluginWriteParameters(d, writeParameters, databaseGuids));
    d->addKeyHash = nullptr;
    // A discarded sample is reported as success with a count of 0, so callers must look at
    // sampleCount before using samplesOut. The virtual numbers are not advanced on this path.
    if (rc == WRITERHISTORY_RETCODE_SAMPLE_DISCARDED) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, c.context, &kDiscarded);
        *sampleCount = 0;
        return 1;
    }
    if (rc != WRITERHISTORY_RETCODE_OK) {
        *sampleCount = 0;
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(c.context, rc, "add_sample"));
        return 0;
    }
    // This has to follow a successful add, since it reads the virtual number from the sample the
    // history has just returned.
    holdDataForOnDemandForms(d, c.kind, sample, samplesOut, *sampleCount);
    // Changes with an explicit identity leave the driver's numbering alone. For the others the
    // advance applies to the entry chosen above, with the given number when an original writer was
    // named.
    if (!explicitId) {
        PRESWriterHistoryDriver_advanceVirtualSns(
            d, entry, originalWriterInfo != nullptr ? &identity.sequenceNumber : nullptr);
    }
    return 1;
}

}  // namespace

// A handle is nil when it is not marked valid, has length 16 and holds only zero octets. One
// filled by computeKeyHash has isValid 1 or 2 and so is not nil, whatever its octets.
int PRESWriterHistoryDriverInstanceHandle_isNil(const PRESWriterHistoryDriverInstanceHandle *h)
{
    if (h->isValid != 0 || h->keyHash.length != 16) return 0;
    for (uint8_t octet : h->keyHash.value) {
        if (octet != 0) return 0;
    }
    return 1;
}

// Same as addWriteAt without a time from the caller, so the driver's internal clock is read during
// the add.
int PRESWriterHistoryDriver_addWrite(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, int32_t endianness,
    PRESOriginalWriterInfo *originalWriterInfo, const PRESOriginalWriterInfo *relatedIdentity,
    const void *sample, const PRESWriterHistoryDriverInstanceHandle *handle,
    const JIXNtpTime *sourceTimestamp, int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *worker)
{
    return PRESWriterHistoryDriver_addWriteAt(d, failReason, identityOut, samplesOut, sampleCount,
                                              endianness, originalWriterInfo, relatedIdentity,
                                              sample, handle, sourceTimestamp, nullptr,
                                              skipSendWindow, sampleValue, writeParameters, worker);
}

int PRESWriterHistoryDriver_addWriteAt(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, int32_t endianness,
    PRESOriginalWriterInfo *originalWriterInfo, const PRESOriginalWriterInfo *relatedIdentity,
    const void *sample, const PRESWriterHistoryDriverInstanceHandle *handle,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *now, int skipSendWindow,
    int32_t sampleValue, PRESWriterHistoryDriverWriteParameters *writeParameters, void *)
{
    // A configured history endianness overrides the caller's; -1 means none is configured and the
    // caller's value applies. Both write functions log under the name addWrite.
    const ChangeArguments c = {
        WRITERHISTORY_SAMPLE_KIND_WRITE,
        d->property.historyEndianness != -1 ? d->property.historyEndianness : endianness, false,
        false, "PRESWriterHistoryDriver_addWrite", now};
    return addChange(d, c, failReason, identityOut, samplesOut, sampleCount, originalWriterInfo,
                     relatedIdentity, sample, handle, sourceTimestamp, skipSendWindow, sampleValue,
                     writeParameters);
}

int PRESWriterHistoryDriver_addDispose(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedIdentity, const void *sample,
    const PRESWriterHistoryDriverInstanceHandle *handle, const JIXNtpTime *sourceTimestamp,
    int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *)
{
    // The disposeKind property decides whether a disposal also unregisters the instance. The key
    // hash is required even for unkeyed types, so a disposal needs a usable handle or a sample
    // from which the hash can be computed.
    const ChangeArguments c = {d->property.disposeKind ? WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER
                                                       : WRITERHISTORY_SAMPLE_KIND_DISPOSE,
                               d->property.historyEndianness, true, false,
                               "PRESWriterHistoryDriver_addDispose", nullptr};
    return addChange(d, c, failReason, identityOut, samplesOut, sampleCount, originalWriterInfo,
                     relatedIdentity, sample, handle, sourceTimestamp, skipSendWindow, sampleValue,
                     writeParameters);
}

int PRESWriterHistoryDriver_unregisterInstance(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *identityOut,
    void **samplesOut, uint32_t *sampleCount, PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedIdentity, const void *sample,
    const PRESWriterHistoryDriverInstanceHandle *handle, const JIXNtpTime *sourceTimestamp,
    int skipSendWindow, int32_t sampleValue,
    PRESWriterHistoryDriverWriteParameters *writeParameters, void *)
{
    // Two roads: with a batch the unregistration is serialized into it, without one it goes
    // through addChange like the other changes.
    if (d->batch != nullptr) {
        /* A batching writer's unregistration joins its batch, whose flush
         * sends it: through addSample it would enter the batch in progress
         * without its sample information (the next flush then fails), or
         * after a flush come back as an empty batch. A timestamp within
         * the tolerance below the last one is stored as the last one, also
         * when it opens a new batch. */
        *sampleCount = 0;
        // No sample comes back on the batch road, even on success; the samples appear when the
        // batch is flushed.
        if (samplesOut != nullptr) samplesOut[0] = nullptr;
        JIXNtpTime used = {0, 0};
        if (!checkTimestampOrder(d, sourceTimestamp, &used,
                                 "PRESWriterHistoryDriver_unregisterInstance")) {
            setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
            return 0;
        }
        int flushNeeded = 0;
        // The adjusted time is passed just when the caller gave one. Otherwise used is still zero
        // and would be taken for a real timestamp, so null is passed instead.
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d, failReason, identityOut, &flushNeeded, WRITERHISTORY_SAMPLE_KIND_UNREGISTER, -1,
            nullptr, originalWriterInfo, relatedIdentity, sample, handle,
            sourceTimestamp != nullptr ? &used : nullptr, sampleValue, 0, writeParameters,
            nullptr);
    }
    // The timestamp check is on here, unlike for writes and disposals, and the key is computed for
    // keyed types only.
    const ChangeArguments c = {WRITERHISTORY_SAMPLE_KIND_UNREGISTER, d->property.historyEndianness,
                               false, true, "PRESWriterHistoryDriver_unregisterInstance",
                               nullptr};
    return addChange(d, c, failReason, identityOut, samplesOut, sampleCount, originalWriterInfo,
                     relatedIdentity, sample, handle, sourceTimestamp, skipSendWindow, sampleValue,
                     writeParameters);
}

namespace {

/* A batching writer's end of a coherent set: the marker joins the batches
 * (after a flush when they must be flushed first), then every batch is
 * flushed. Each flush adds its batches to samplesOut. An end repeated
 * after that flush failed finds its marker in the batches and only
 * flushes them: marking again would close the set a second time. */
int endCoherentChangesInBatch(PRESWriterHistoryDriver *d, int32_t *failReason, void **samplesOut,
                              uint32_t *sampleCount, int32_t *sessionsOut)
{
    int flushNeeded = 0;
    // The marker attempt reports into this local reason, so a failure that a flush can cure does
    // not reach the caller. It is copied to failReason when the marker finally fails.
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    // Up to two flushes can run in one call, so each writes behind the samples already returned:
    // if the first yields 3, the second starts at samplesOut + 3. The caller's array must hold
    // both. The count is raised even when a flush fails, so a return of 0 can still come with
    // samples.
    auto flush = [&]() {
        uint32_t flushed = 0;
        /* each flush's sessions beside its samples (the scratch array has
         * room for one flush only) */
        int32_t *sessions = sessionsOut != nullptr ? sessionsOut + *sampleCount : d->sessionCounts;
        const int ok = PRESWriterHistoryDriver_flush(d, failReason, nullptr, nullptr,
                                                     samplesOut + *sampleCount, &flushed,
                                                     sessions, nullptr, 1, nullptr);
        *sampleCount += flushed;
        return ok;
    };
    auto mark = [&]() {
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d, &reason, nullptr, &flushNeeded, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, -1,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
    };
    if (!d->coherentMarkerInBatch) {
        int ok = mark();
        // These two reasons mean that the marker does not fit the batches as they stand. One flush
        // makes room and the marker is tried once more; a second refusal is final.
        if (!ok && (reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST ||
                    reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL)) {
            if (!flush()) return 0;
            ok = mark();
        }
        if (!ok) {
            setReason(failReason, reason);
            return 0;
        }
        // The set counts as closed as soon as its marker is in the batches, before they are sent.
        // If the flush below fails, the second flag makes the next call skip the marking and just
        // flush.
        d->coherentSetOpen = 0;
        d->coherentMarkerInBatch = 1;
    }
    if (!flush()) return 0;
    // Reached after a successful flush only, when the marker has left the batches and there is
    // nothing to resume.
    d->coherentMarkerInBatch = 0;
    return 1;
}

}  // namespace

int PRESWriterHistoryDriver_endCoherentChanges(PRESWriterHistoryDriver *d, int32_t *failReason,
                                               void **samplesOut, uint32_t *sampleCount,
                                               int32_t *sessionsOut)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_endCoherentChanges";
    *sampleCount = 0;
    if (d->batch != nullptr) {
        return endCoherentChangesInBatch(d, failReason, samplesOut, sampleCount, sessionsOut);
    }
    /* the marker takes a number of its own */
    if (!PRESWriterHistoryDriver_checkOwnSnLeft(d, failReason, CONTEXT)) return 0;
    // The marker belongs to no instance, so it carries an empty key hash of the regular length.
    MIGRtpsKeyHash nil;
    std::memset(&nil, 0, sizeof nil);
    nil.length = 16;
    JIXNtpTime now = {0, 0};
    if (d->internalClock != nullptr) d->internalClock->getTime(d->internalClock, &now);
    // One clock reading serves as both source and reception time of the marker. The last arguments
    // ask for no new instance and pass no write parameters.
    const int rc = d->plugin->addSample(
        d->plugin, sampleCount, samplesOut, sessionsOut != nullptr ? sessionsOut : d->sessionCounts,
        nullptr, nullptr, d->history, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, &nil, &now, d->property.historyEndianness,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &now, 0, 0, 0, nullptr);
    // An empty set is a normal outcome, not a failure. On a real failure coherentSetOpen keeps its
    // value, so the set still counts as open and the end can be tried again.
    if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET) {
        *sampleCount = 0;
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "add_sample"));
        return 0;
    }
    d->coherentSetOpen = 0;
    /* an empty set stores no marker, and the history takes no number for
     * it: the writer's own numbers stay with the history's */
    if (rc != WRITERHISTORY_RETCODE_OK) {
        *sampleCount = 0;
        return 1;
    }
    // The marker was stored under the writer's own next number, so that number is now used up.
    // This must match the history, or the next write would be given a number already taken.
    REDASequenceNumber_plusplus(&d->ownVirtualWriter->nextSn);
    return 1;
}

// Adds a copy of an already stored sample to a session, for instance as the answer to a topic
// query. Returns 1 with the copy in sampleOut, 1 with a null sampleOut when the history discards
// it, or 0 with a reason.
int PRESWriterHistoryDriver_addHistorical(PRESWriterHistoryDriver *d, int32_t *failReason,
                                          void **sampleOut, int32_t *sessionId, void *storedSample,
                                          const JIXNtpTime *sourceTimestamp, int32_t endianness,
                                          int skipSendWindow, int32_t sampleValue,
                                          PRESWriterHistoryDriverWriteParameters *writeParameters,
                                          void *worker)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_addHistorical";
    *sampleOut = nullptr;
    /* an answer names its query: the copy's list gets the query's GUID,
     * for which the stored list must leave room (its sentinel is reused) */
    const MIGRtpsGuid *query = nullptr;
    // The database history is left out because the code below reads the stored sample as a
    // WriterHistorySessionSample.
    if (writeParameters != nullptr && d->plugin->classId != VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const MIGRtpsGuid &g = writeParameters->history.topicQueryGuid;
        // A topic query GUID of zeros means the sample answers no query, and then neither the room
        // check nor the append takes place.
        if ((g.hostId | g.appId | g.instanceId | g.objectId) != 0) query = &g;
    }
    if (query != nullptr) {
        const auto *stored = static_cast<const WriterHistorySessionSample *>(storedSample);
        const int32_t listed = stored->inlineQos.pointer != nullptr ? stored->inlineQos.length : 0;
        const int32_t room = stored->inlineQosPool != nullptr
                                 ? REDAFastBufferPool_getBufferSize(stored->inlineQosPool)
                                 : 0;
        // The room is checked before the copy is made, so a lack of it costs nothing to undo. With
        // a buffer of 64, a list of 40 just fits (40 + 24 = 64) and one of 44 is refused. A sample
        // without a pool has room 0 and is refused as well.
        if (listed + 24 > room) {
            PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                 "inline qos room for TopicQuery GUID");
            setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
            return 0;
        }
    }
    // No test for a disabled window is needed here, as checkSendWindow passes at once when the
    // window is zero or less.
    if (!skipSendWindow && !PRESWriterHistoryDriver_checkSendWindow(d, failReason)) return 0;
    JIXNtpTime now = {0, 0};
    if (d->internalClock != nullptr) d->internalClock->getTime(d->internalClock, &now);
    MIGRtpsGuid databaseGuids[3];
    const int rc = d->plugin->addHistoricalSample(
        d->plugin, sampleOut, sessionId, nullptr, nullptr, d->history, storedSample,
        sourceTimestamp,
        d->property.historyEndianness != -1 ? d->property.historyEndianness : endianness, nullptr,
        &now, sampleValue, pluginWriteParameters(d, writeParameters, databaseGuids));
    // As in addChange, a discard is a success without a sample, so callers must test sampleOut
    // before using it.
    if (rc == WRITERHISTORY_RETCODE_SAMPLE_DISCARDED) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &kDiscarded);
        *sampleOut = nullptr;
        return 1;
    }
    if (rc != WRITERHISTORY_RETCODE_OK) {
        *sampleOut = nullptr;
        setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                                  CONTEXT, rc, "add_historical_sample"));
        return 0;
    }
    // The GUID goes on the new copy, not on the stored sample, so it can be added only after the
    // history has made the copy. If that fails, the copy is finished before its pointer is
    // cleared, since the caller gets no pointer with which to do it.
    if (query != nullptr && *sampleOut != nullptr &&
        PRESWriterHistoryDriver_appendTopicQueryGuid(d, *sampleOut, query) !=
            WRITERHISTORY_RETCODE_OK) {
        /* an answer that does not name its query is not sent */
        PRESWriterHistoryDriver_finish(d, *sampleOut, worker);
        *sampleOut = nullptr;
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
        return 0;
    }
    return 1;
}

/* The consistency checks of local endpoint properties, the builtin channel
 * forwarder check and the wait-for-acknowledgments mode parser
 * (PsServicePropertyCheck.h). */
#include "presentation/PsServicePropertyCheck.h"

#include "presentation/PsServiceImpl.h"

#include "datastruct/fastBuffer.h"
#include "platform/Log.h"
#include "platform/NtpTime.h"

#include <cstring>

// Decides whether writer and reader properties are acceptable, whether a builtin channel forwarder
// is complete, and which mode a wait-for-acknowledgments text means. The property rules run in a
// fixed order and stop at the first one broken, which yields a verdict. The writer's rules hand
// over to the stateless and reliable rules where these apply. One reporting function then turns
// the verdict into the return value, the optional warning and the fail reason. The service is only
// read, for its pools.
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_INCOMPATIBLE_PROPERTY = {0x2175070,
                                                                        "incompatible property\n"};

const char *const PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE =
    "dds.data_writer.ack_mode_in_wait_for_acknowledgments";

namespace {

/* The largest resource count the writer and reader records can take. */
constexpr int32_t kMaxCount = 2147483645;
// Both bounds are allowed values: 2 passes and 1 is refused.
constexpr int32_t kMinAssertions = 2;
constexpr int32_t kMaxAssertions = 100000000;
/* About one microsecond: an assertion period at or below it is too short. */
constexpr uint32_t kMinAssertionFraction = 0x10c5;

bool isPositive(const JIXNtpTime &t) { return !JIXNtpTime_isZeroOrNegative(t); }

/* The fraction is not looked at. */
bool isNotNegative(const JIXNtpTime &t) { return t.sec >= 0; }

// Equal times pass, so a minimum may be the same as its maximum.
bool isNoLaterThan(const JIXNtpTime &first, const JIXNtpTime &second)
{
    return JIXNtpTime_compare(first, second) <= 0;
}

/* (initial, maximum): initial above 0, and the maximum unlimited (< 0) or
 * not below the initial. */
bool isValidPair(int32_t initial, int32_t maximum)
{
    // (4, -1) and (4, 4) pass; (4, 3) fails for its maximum and (0, -1) for its initial count.
    return initial > 0 && (maximum < 0 || maximum >= initial);
}

/* The outcome of the rules: ok, or the reason with whether to warn. */
struct Verdict {
    int reason; /* PRES_RETCODE_OK when every rule passed */
    // Makes report log the incompatible property warning; it does not affect the return value or
    // the reason.
    bool incompatible;
};

constexpr Verdict kValid = {PRES_RETCODE_OK, false};
// Gets no message from report. A rule that wants one has to log it before returning this, as the
// broadcast period rule does.
constexpr Verdict kError = {PRES_RETCODE_ERROR, false};
constexpr Verdict kInconsistent = {PRES_RETCODE_INCONSISTENT_POLICY, true};
/* An inconsistency the rules report without the message. */
constexpr Verdict kInconsistentSilent = {PRES_RETCODE_INCONSISTENT_POLICY, false};

// failReason may be NULL and is written only on failure, so after a success the caller's value is
// unchanged.
int report(const Verdict &verdict, int *failReason, const char *context)
{
    if (verdict.reason == PRES_RETCODE_OK) return 1;
    if (verdict.incompatible) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &PRES_LOG_PARTICIPANT_INCOMPATIBLE_PROPERTY);
    }
    if (failReason != nullptr) *failReason = verdict.reason;
    return 0;
}

bool hasPool(const REDAFastBufferPool *pool) { return pool != nullptr; }

Verdict checkStatelessWriter(const PRESPsServiceWriterProperty &p, const char *context)
{
    const uint32_t f = p.flags;
    const bool bit2 = (f & 0x4) != 0;
    const bool bit3 = (f & 0x8) != 0;
    const bool bit4 = (f & PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4) != 0;
    const bool bit5 = (f & PRES_PS_ENDPOINT_FLAG_STATELESS_BIT5) != 0;
    const PRESPsStatelessWriterSettings &s = p.protocol.stateless;
    // The four bits form two exclusive pairs, and exactly one bit of one pair must be set. Bit 4
    // alone or 0x4 alone passes; 0x4 with 0x8, bit 4 with 0x4, or none of the four is
    // inconsistent.
    if (bit4 || bit5) {
        if (bit2 || bit3 || (bit4 && bit5)) return kInconsistent;
    } else {
        if (bit2 == bit3) return kInconsistent;
        // Looked at only when bit 2 or bit 3 made the choice; with bit 4 or bit 5 a negative
        // period passes.
        if (!isNotNegative(s.broadcastPeriod)) {
            PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &JIX_LOG_ANY_FAILURE_s, "broadcastPeriod");
            return kError;
        }
    }
    // Holds for both pairs of bits.
    if (!isNotNegative(s.secondDuration) || s.pairedObjectId == 0) return kError;
    return kValid;
}

// Called only for a reliable writer, so these settings may hold anything in a best-effort one.
Verdict checkReliableWriter(const PRESPsServiceWriterProperty &p)
{
    const PRESPsReliableWriterSettings &r = p.protocol.reliable;
    // A negative high watermark turns the rule off. Otherwise the low one must be non-negative and
    // strictly smaller: 10 over 9 passes, 10 over 10 fails.
    if (r.highWatermark >= 0 && (r.lowWatermark < 0 || r.highWatermark <= r.lowWatermark)) {
        return kError;
    }
    // The value (-1, 0) means that no fast period is set. It has to be recognised before the sign
    // test, which would refuse it.
    const bool fastUnset = r.fastHeartbeatPeriod.sec == -1 && r.fastHeartbeatPeriod.frac == 0;
    if (!fastUnset) {
        if (!isNotNegative(r.fastHeartbeatPeriod)) return kError;
        if (!isNoLaterThan(r.fastHeartbeatPeriod, r.heartbeatPeriod)) return kInconsistent;
    }
    if (!isNoLaterThan(r.lateJoinerHeartbeatPeriod, r.heartbeatPeriod)) return kInconsistent;
    // Only 0 is refused; a negative number passes.
    if (r.maxHeartbeatRetries == 0) return kError;
    if (!isNotNegative(r.minNackResponseDelay)) return kError;
    if (!isNoLaterThan(r.minNackResponseDelay, r.maxNackResponseDelay)) return kInconsistent;
    // The heartbeat count is held against the limit that applies: batches when batching is on,
    // samples otherwise. With 8 heartbeats, a maxSamples of 4 is inconsistent, while -1 skips the
    // test.
    if (p.batch.enable) {
        const int32_t batches = p.writerResourceLimits.maxBatches;
        // Unlike maxSamples below, a limit of 0 skips the test here.
        if (batches > 0 && batches < r.heartbeatsPerMaxSamples) return kInconsistent;
    } else {
        const int32_t samples = p.resourceLimits.maxSamples;
        if (samples >= 0 && samples < r.heartbeatsPerMaxSamples) return kInconsistent;
    }
    if (!isNotNegative(r.furtherDuration1)) return kError;
    if (!isNoLaterThan(r.furtherDuration1, r.furtherDuration2)) return kInconsistent;
    if (r.furtherCount1 <= 0) return kError;
    return kValid;
}

// Applies the rules common to writers first, then the stateless and reliable ones. An error found
// early hides any later inconsistency, so moving a rule can change the reason the caller gets.
Verdict checkWriter(const PRESPsService *service, const PRESPsServiceWriterProperty &p,
                    const char *context)
{
    // Comes before the assertion period is computed, which thus gets a positive lease and a count
    // within its bounds.
    if (!isPositive(p.liveliness.leaseDuration)) return kError;
    const int32_t assertions = p.liveliness.assertionsPerLeaseDuration;
    if (assertions < kMinAssertions || assertions > kMaxAssertions) return kError;
    const JIXNtpTime period =
        PRESPsService_getLivelinessAssertionPeriod(&p.liveliness.leaseDuration, assertions);
    // With 0 seconds, a fraction of 0x10c5 is refused and 0x10c6 passes. The caller sees an
    // inconsistent policy without the warning.
    if (period.sec <= 0 && period.frac <= kMinAssertionFraction) return kInconsistentSilent;
    // Only history kind 0 ties the depth to the sample limit: depth 10 with maxSamples 5 is
    // inconsistent, and a negative maxSamples skips the rule.
    if (p.history.kind == 0 && p.resourceLimits.maxSamples >= 0 &&
        p.resourceLimits.maxSamples < p.history.depth) {
        return kInconsistent;
    }
    const PRESPsWriterResourceLimitsQos &w = p.writerResourceLimits;
    if (!isValidPair(w.initialConcurrentBlockingThreads, w.maxConcurrentBlockingThreads) ||
        !isValidPair(w.initialActiveTopicQueries, w.maxActiveTopicQueries)) {
        return kError;
    }
    if (w.serviceLimit2 < 0 || w.serviceLimit2 > kMaxCount) return kError;
    // -1 is accepted here, while serviceLimit2 above must be at least 0.
    if (w.maxRemoteReaderFilters < -1 || w.maxRemoteReaderFilters > kMaxCount) return kError;
    if (p.ownershipStrength < 0) return kError;
    if (!isNotNegative(p.strengthDuration)) return kError;
    if (!isPositive(p.deadline) || !isPositive(p.lifespan)) return kError;
    if (!isNotNegative(p.reliability.maxBlockingTime)) return kError;
    // Empty user data needs no pool. Otherwise the data must fit one pool buffer, and the pool is
    // tested first because its buffer size is then read. Both sizes are widened so that their
    // types cannot change the comparison.
    if (p.userData.length > 0) {
        const REDAFastBufferPool *pool = service->writerUserDataPool;
        if (!hasPool(pool) || static_cast<int64_t>(REDAFastBufferPool_getBufferSize(pool)) <
                                  static_cast<int64_t>(p.userData.length)) {
            return kError;
        }
    }
    if (p.propertyList.length > 0 && !hasPool(service->writerPropertyPool)) return kError;
    // Either of the two names is enough to require the pool.
    if ((p.entityName.name != nullptr || p.entityName.roleName != nullptr) &&
        !hasPool(service->publicationNamePool)) {
        return kError;
    }
    // Only a broken rule returns from here: a stateless writer that passes still goes through the
    // reliability rules below.
    if ((p.flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0) {
        const Verdict stateless = checkStatelessWriter(p, context);
        if (stateless.reason != PRES_RETCODE_OK) return stateless;
    }
    const bool reliable = p.reliability.kind == PRES_RELIABILITY_RELIABLE;
    // Any acknowledgment kind other than the protocol's own needs a reliable writer.
    if (p.reliability.acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL && !reliable) {
        return kInconsistent;
    }
    if (!reliable) return kValid;
    return checkReliableWriter(p);
}

Verdict checkReader(const PRESPsService *service, const PRESPsServiceReaderProperty &p)
{
    const PRESPsReaderResourceLimitsQos &l = p.readerResourceLimits;
    // Each pair follows isValidPair, so a negative maximum stands for unlimited but the initial
    // count must be above 0.
    if (!isValidPair(l.initialRemoteWriters, l.maxRemoteWriters) ||
        !isValidPair(l.initialInfos, l.maxInfos) ||
        !isValidPair(l.initialRemoteWritersPerInstance, l.maxRemoteWritersPerInstance) ||
        !isValidPair(l.initialRemoteVirtualWritersPerInstance,
                     l.maxRemoteVirtualWritersPerInstance) ||
        !isValidPair(l.initialOutstandingReads, l.maxOutstandingReads) ||
        !isValidPair(l.initialRemoteVirtualWriters, l.maxRemoteVirtualWriters) ||
        !isValidPair(l.initialTopicQueries, l.maxTopicQueries)) {
        return kError;
    }
    if (!isPositive(p.liveliness.leaseDuration)) return kError;
    if (!isNotNegative(p.minimumSeparation)) return kError;
    if (!isPositive(p.deadline)) return kError;
    if (p.propertyList.length > 0 && !hasPool(service->readerPropertyPool)) return kError;
    const bool stateless = (p.flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0;
    // A best-effort reader is done here. A stateless one goes on even when it is not reliable, so
    // its reliableSettings must be valid too.
    if (!stateless && p.reliability.kind != PRES_RELIABILITY_RELIABLE) return kValid;
    const PRESPsReliableReaderSettings &r = p.reliableSettings;
    if (!isNotNegative(r.minHeartbeatResponseDelay)) return kError;
    if (!isNoLaterThan(r.minHeartbeatResponseDelay, r.maxHeartbeatResponseDelay)) {
        return kInconsistent;
    }
    if (!isNotNegative(r.nackPeriod) || r.count <= 0 || !isNotNegative(r.appAckPeriod) ||
        !isNotNegative(r.minAppAckResponseKeepDuration)) {
        return kError;
    }
    // Asked of stateless readers only; a reliable reader that is not stateless may leave it 0.
    if (stateless && p.pairedObjectId == 0) return kError;
    return kValid;
}

}  // namespace

int PRESPsServiceWriterProperty_checkProperty(const PRESPsService *service, int *failReason,
                                              const PRESPsServiceWriterProperty *property,
                                              const void *, const void *, REDAWorker *)
{
    // The same function name goes to the rules and to report, so messages from both carry this
    // entry point. The unnamed arguments play no part in the result.
    return report(checkWriter(service, *property, __func__), failReason, __func__);
}

int PRESPsServiceReaderProperty_checkProperty(const PRESPsService *service, int *failReason,
                                              const PRESPsServiceReaderProperty *property,
                                              const void *, const void *, REDAWorker *)
{
    // checkReader takes no context because it logs nothing itself; only report does.
    return report(checkReader(service, *property), failReason, __func__);
}

int PRESPsServiceBuiltinChannelForwarder_isValid(
    const PRESPsServiceBuiltinChannelForwarder *forwarder)
{
    // Pairs each required function with its name for the log. A function added to the forwarder is
    // checked only if it gets a row here.
    const struct {
        bool set;
        const char *name;
    } functions[] = {
        {forwarder->createSample != nullptr, "createSample function"},
        {forwarder->deleteSample != nullptr, "deleteSample function"},
        {forwarder->transformSampleToPres != nullptr, "transformSampleToPres function"},
        {forwarder->returnPresSampleLoan != nullptr, "returnPresSampleLoan function"},
        {forwarder->transformSampleFromPres != nullptr, "transformSampleFromPres function"},
        {forwarder->returnSampleLoan != nullptr, "returnSampleLoan function"},
    };
    int valid = 1;
    // Does not stop at the first gap, so one call logs every missing function.
    for (const auto &f : functions) {
        if (f.set) continue;
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, __func__,
                           &JIX_LOG_GET_FAILURE_s, f.name);
        valid = 0;
    }
    return valid;
}

int PRESPsServiceWaitForAckModeKind_fromString(const char *text)
{
    // NULL is tested before strcmp and counts as the default, the same as FULLY_ACK.
    if (text == nullptr || std::strcmp(text, "FULLY_ACK") == 0) {
        return PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK;
    }
    if (std::strcmp(text, "APP_ACK") == 0) return PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK;
    // The comparison is case-sensitive, so "app_ack" ends here. Nothing is logged, and it is for
    // the caller to test for this value.
    return PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN;
}

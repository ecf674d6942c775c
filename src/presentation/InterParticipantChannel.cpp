/* The inter-participant liveliness channel: endpoint settings, the
 * automatic event chains with their epochs, the writes and the reception
 * (InterParticipantChannel.h). */
#include "presentation/InterParticipantChannel.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/RemoteParticipantPurge.h"

#include "platform/Log.h"

#include <cstdint>
#include <cstring>

// Tells remote participants that this one is alive, and records their assertions, over a plain and
// a secure builtin topic. Setting an automatic rate stores it, advances that topic's epoch and
// posts an event stamped with the epoch; the event writes a sample and reschedules itself until
// its epoch is stale. Manual assertions go straight to the write path. Received samples are taken
// in batches and become liveliness refreshes. Rates and epochs are shared with the event thread,
// hence the atomics. initializeEvents has to run before a rate is set, since it installs the event
// callback.
const char *const PRES_INTER_PARTICIPANT_TOPIC_NAME = "PRESInterParticipantTopic";
const char *const PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME = "PRESInterParticipantTopicSecure";

namespace {

constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t LIVELINESS_AUTOMATIC = 0;
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

const JIXLogMessageRecord LOG_PLAIN_s = {0x2175062, "%s\n"};
const JIXLogMessageRecord LOG_WRITE_USING_s = {0x2175063, "Write using %s endpoint failed\n"};
// Cap on the sendQueueSize given to a remote writer's description; it also stands in for a
// negative limit.
constexpr int32_t SEND_QUEUE_MAX = 32;
/* The remote-status level of the instrumentation. */
constexpr int LOG_BIT_REMOTE_STATUS = 0x8;

#define LOG_ERROR(CONTEXT, ...)                                                          \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_LIVELINESS, (CONTEXT), \
                       __VA_ARGS__)

/* A rate as one word (seconds high, fraction low): the event thread loads
 * it whole, also on 32-bit builds. */
uint64_t rateWord(const JIXNtpTime &t)
{
    // Seconds fill the upper 32 bits and the fraction the lower: 1.5 s, {1, 0x80000000}, packs to
    // 0x0000000180000000.
    return (static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32) | t.frac;
}
JIXNtpTime rateOf(uint64_t word)
{
    // Inverse of rateWord: the shift recovers the signed seconds and the narrowing cast drops them
    // from the fraction, so 0x0000000180000000 gives {1, 0x80000000} again.
    return JIXNtpTime{static_cast<int32_t>(word >> 32), static_cast<uint32_t>(word)};
}

/* What a posted event carries (compared over nothing: every post is a
 * chain of its own). */
struct EventStorage {
    // The topic's eventEpoch at the time of posting; onEvent compares it with the live counter to
    // learn whether its chain has been replaced.
    int32_t epoch;
    // 1 for the secure chain, 0 for the plain one. It selects both the epoch and rate slot and the
    // topic written.
    int32_t secure;
};

/* Every participant asserts under two keys, its prefix with the automatic
 * kind and with the manual kind: an instance bound counted in participants
 * (the remote participant allocation's) holds half the keys it must. The
 * bound in keys; unlimited (negative) stays so. */
int32_t keysOfParticipants(int32_t participants)
{
    if (participants < 0) return participants;
    // The bound is tested before doubling so that the product cannot overflow: 10 gives 20,
    // 1073741823 gives 2147483646, and anything larger is clamped to INT32_MAX.
    return participants > INT32_MAX / 2 ? INT32_MAX : 2 * participants;
}

/* The writer's history holds its own participant's two keys, one sample
 * each: a finite bound below that becomes that. */
int32_t atLeastOwnKeys(int32_t bound)
{
    constexpr int32_t OWN_KEYS = 2;
    // 0 and 1 become 2; a bound of 2 or more, or a negative one, passes through unchanged.
    return bound >= 0 && bound < OWN_KEYS ? OWN_KEYS : bound;
}

// Recovers the channel from the listener pointer that was posted with the event. This holds only
// while eventListener is the first member of PRESInterParticipant; a member placed ahead of it
// would shift every access made through the result.
PRESInterParticipant *channelOf(const JIXEventGeneratorListener *listener)
{
    return reinterpret_cast<PRESInterParticipant *>(
        const_cast<JIXEventGeneratorListener *>(listener));
}

}  // namespace

/* ========================================================================
 * Endpoint settings */

void PRESInterParticipantReader_fillProperty(PRESPsServiceReaderProperty *out,
                                             const PRESInterParticipantProperty *property)
{
    // The defaults are loaded first and the configured values are then copied over selectively, so
    // a setting that is not named below keeps its default whatever the configuration says.
    const PRESPsServiceReaderProperty &given = property->readerProperty;
    *out = *PRESPsServiceReaderProperty_getDefault();
    out->reliability.kind =
        property->readerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    out->durability.kind = DURABILITY_TRANSIENT_LOCAL;
    out->history.kind = HISTORY_KEEP_LAST;
    out->history.depth = 1;
    // Sets one flag and clears the other in a single expression, so the two opposite modes cannot
    // both be left on by the defaults.
    out->flags = (out->flags | PRES_PS_ENDPOINT_FLAG_STATEFUL) & ~PRES_PS_ENDPOINT_FLAG_STATELESS;
    out->resourceLimits = given.resourceLimits;
    // Must follow the copy of the whole resourceLimits, which would otherwise put the participant
    // count back. A bound of 8 participants becomes 16 instances.
    out->resourceLimits.maxInstances = keysOfParticipants(given.resourceLimits.maxInstances);
    out->readerResourceLimits = given.readerResourceLimits;
    // Four timing members are taken one by one; the rest of the reliable settings stay at their
    // defaults, unlike the writer, which copies the whole structure.
    out->reliableSettings.minHeartbeatResponseDelay =
        given.reliableSettings.minHeartbeatResponseDelay;
    out->reliableSettings.maxHeartbeatResponseDelay =
        given.reliableSettings.maxHeartbeatResponseDelay;
    out->reliableSettings.heartbeatSuppressionDuration =
        given.reliableSettings.heartbeatSuppressionDuration;
    out->reliableSettings.nackPeriod = given.reliableSettings.nackPeriod;
    out->transportPriority = property->transportPriority;
    std::memcpy(out->transportAliases, property->transportAliases, sizeof out->transportAliases);
    out->typeSupport.cdrPaddingKind = property->cdrPaddingKind;
}

void PRESInterParticipantWriter_fillProperty(PRESPsServiceWriterProperty *out,
                                             const PRESInterParticipantProperty *property)
{
    const PRESPsServiceWriterProperty &given = property->writerProperty;
    *out = *PRESPsServiceWriterProperty_getDefault();
    // Fixed, whereas the reader's reliability follows readerReliable: the writer offers reliable
    // delivery whichever kind the local reader uses.
    out->reliability.kind = PRES_RELIABILITY_RELIABLE;
    out->durability.kind = DURABILITY_TRANSIENT_LOCAL;
    out->liveliness.kind = LIVELINESS_AUTOMATIC;
    // An infinite lease means the writer endpoint itself never has to be asserted; the
    // participant's liveliness travels in the samples instead.
    out->liveliness.leaseDuration = INFINITE_TIME;
    out->liveliness.assertionsPerLeaseDuration = 3;
    out->history.kind = HISTORY_KEEP_LAST;
    // With one sample kept per key, a new assertion replaces the previous one of the same kind, so
    // the history does not grow with the assertion rate, and a late joining reader can still be
    // given the latest.
    out->history.depth = 1;
    out->flags = (out->flags | PRES_PS_ENDPOINT_FLAG_STATEFUL) & ~PRES_PS_ENDPOINT_FLAG_STATELESS;
    out->resourceLimits = given.resourceLimits;
    // Both bounds are raised after the structure copy, which would overwrite them if it came
    // later. A given maxSamples of 1 ends as 2, and -1 stays -1.
    out->resourceLimits.maxSamples = atLeastOwnKeys(given.resourceLimits.maxSamples);
    out->resourceLimits.maxInstances = atLeastOwnKeys(given.resourceLimits.maxInstances);
    out->writerResourceLimits = given.writerResourceLimits;
    out->writerResourceLimits.initialConcurrentBlockingThreads = 1;
    // Takes the configured reliable protocol as a whole, then pins five of its members. The
    // assignments below have to stay after this copy to win over the configuration.
    out->protocol.reliable = given.protocol.reliable;
    out->protocol.reliable.virtualHeartbeatPeriod = INFINITE_TIME;
    out->protocol.reliable.samplesPerVirtualHeartbeat = -1;
    out->protocol.reliable.keepDurationIncreaseFactor = 150;
    out->protocol.reliable.multicastResendThreshold = 2;
    out->protocol.reliable.enableMulticastPeriodicHeartbeat = 0;
    out->transportPriority = property->transportPriority;
    std::memcpy(out->transportAliases, property->transportAliases, sizeof out->transportAliases);
    out->typeSupport.cdrPaddingKind = property->cdrPaddingKind;
    out->topicQueryDispatch.enable = 0;
}

// Builds the mask from the endpoints that exist at the time of the call, so calling it before they
// are created yields 0. assertRemoteParticipant tests the same bits in a peer's
// builtinEndpointMask.
uint32_t PRESInterParticipantReader_getEndpointMask(const PRESInterParticipantReader *reader)
{
    uint32_t mask = 0;
    if (reader->reader != nullptr) mask |= PRES_INTER_PARTICIPANT_READER_MASK;
    if (reader->secureReader != nullptr) mask |= PRES_INTER_PARTICIPANT_SECURE_READER_MASK;
    return mask;
}

// Writer counterpart of the reader mask; the bits are distinct constants per endpoint, and a
// missing secure writer simply leaves its bit out.
uint32_t PRESInterParticipantWriter_getEndpointMask(const PRESInterParticipantWriter *writer)
{
    uint32_t mask = 0;
    if (writer->writer != nullptr) mask |= PRES_INTER_PARTICIPANT_WRITER_MASK;
    if (writer->secureWriter != nullptr) mask |= PRES_INTER_PARTICIPANT_SECURE_WRITER_MASK;
    return mask;
}

/* ========================================================================
 * Events */

void PRESInterParticipant_initializeEvents(PRESInterParticipant *c)
{
    c->eventListener.onEvent = PRESInterParticipantEventGeneratorListener_onEvent;
    // Each slot gets its rate before the release store of its epoch, so a thread that acquires the
    // epoch also sees the rate. Infinite means that no chain runs yet; the first rate change moves
    // the epoch from 0 to 1.
    for (int i = 0; i < 2; ++i) {
        __atomic_store_n(&c->automaticRate[i], rateWord(INFINITE_TIME),
                         __ATOMIC_RELAXED);
        __atomic_store_n(&c->eventEpoch[i], 0, __ATOMIC_RELEASE);
    }
}

void PRESInterParticipant_orphanEvents(PRESInterParticipant *c)
{
    // Advances both epochs without posting anything: a pending event finds itself stale when it
    // fires and ends its chain. Events are neither withdrawn nor waited for, so the channel's
    // memory must stay valid until they have fired.
    for (int i = 0; i < 2; ++i) __atomic_add_fetch(&c->eventEpoch[i], 1, __ATOMIC_ACQ_REL);
}

void PRESInterParticipant_changeAutomaticLivelinessRate(PRESInterParticipant *c,
                                                        const JIXNtpTime *rate, int secure,
                                                        REDAWorker *)
{
    static const char *const context = "PRESInterParticipant_changeAutomaticLivelinessRate";
    const int i = secure ? PRES_INTER_PARTICIPANT_INDEX_SECURE : PRES_INTER_PARTICIPANT_INDEX_PLAIN;
    // Stored before the epoch is advanced, so an event that sees the new epoch also sees this
    // rate.
    __atomic_store_n(&c->automaticRate[i], rateWord(*rate), __ATOMIC_RELAXED);
    // Retires the running chain on every call, even when the rate is unchanged, so that two chains
    // never keep asserting on one topic. Going from 4 to 5, the event stamped 4 stops at its next
    // firing and the one stamped 5 carries on.
    const int32_t epoch = __atomic_add_fetch(&c->eventEpoch[i], 1, __ATOMIC_ACQ_REL);
    // Placed after the epoch step on purpose: an infinite rate ends the old chain and starts no
    // new one, which is how automatic assertion is switched off.
    if (rate->sec == JIX_NTP_TIME_SEC_INFINITE) return;
    // The old chain is already retired here. If the facade, generator or clock is missing, or
    // posting fails, the topic has no automatic event until the next call, and the log entry is
    // the only sign because nothing is returned.
    JIXEventGenerator *generator = c->facade != nullptr ? c->facade->eventGenerator : nullptr;
    JIXNtpTime now = {0, 0};
    bool posted = false;
    if (generator != nullptr && c->facade->clock != nullptr &&
        c->facade->clock->getTime(c->facade->clock, &now)) {
        // The first assertion is due one full rate from now, not at once. The saturating sum keeps
        // a very long rate from wrapping into the past.
        const JIXNtpTime time = JIXNtpTime_addSaturating(now, *rate);
        const JIXNtpTime snooze = {0, 0};
        unsigned char storage[JIX_EVENT_STORAGE_SIZE];
        // The event fills just the first bytes of the storage; clearing it keeps the rest from
        // being indeterminate. EventStorage must not outgrow JIX_EVENT_STORAGE_SIZE.
        std::memset(storage, 0, sizeof storage);
        const EventStorage event = {epoch, secure ? 1 : 0};
        std::memcpy(storage, &event, sizeof event);
        posted = generator->postEvent(generator, &time, &snooze, &c->eventListener, storage, 0) != 0;
    }
    if (!posted) LOG_ERROR(context, &JIX_LOG_ADD_FAILURE_s, "event");
}

int PRESInterParticipantEventGeneratorListener_onEvent(const JIXEventGeneratorListener *listener,
                                                       JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                       const JIXNtpTime *now, const JIXNtpTime *,
                                                       const JIXNtpTime *snooze,
                                                       const void *storage, REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipantEventGeneratorListener_onEvent";
    PRESInterParticipant *c = channelOf(listener);
    EventStorage event = {0, 0};
    // Copied out bytewise because the storage is plain bytes with no promised alignment for
    // EventStorage.
    std::memcpy(&event, storage, sizeof event);
    const int i = event.secure ? PRES_INTER_PARTICIPANT_INDEX_SECURE
                               : PRES_INTER_PARTICIPANT_INDEX_PLAIN;
    /* Stale when older than the live chain; the difference keeps its sign
     * across the counter's wrap. */
    const int32_t current = __atomic_load_n(&c->eventEpoch[i], __ATOMIC_ACQUIRE);
    if (PRESParticipant_isStaleEpoch(event.epoch, current)) return 0;
    // Each chain writes on its own topic alone. A failed write is logged but does not end the
    // chain, so the next period tries again.
    if (!PRESInterParticipant_write(c, event.secure ? 0 : 1, event.secure ? 1 : 0,
                                    PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, nullptr, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Write of liveliness VAR failed");
    }
    // Read afresh at each firing. If the rate was changed during the write, this event takes the
    // new rate but keeps its old epoch, and so ends when it next fires. With now at 10 s and a
    // rate of 1.5 s, the next run is due at 11.5 s.
    const JIXNtpTime rate =
        rateOf(__atomic_load_n(&c->automaticRate[i], __ATOMIC_RELAXED));
    *newTime = JIXNtpTime_addSaturating(*now, rate);
    *newSnooze = *snooze;
    return 1;
}

void PRESInterParticipant_changeManualLivelinessAsserted(PRESInterParticipant *c,
                                                         REDAWorker *worker)
{
    // Asks for both topics in one call, on the caller's thread and outside the event chains. A
    // participant without a secure writer still succeeds, since the write skips a missing one.
    if (!PRESInterParticipant_write(c, 1, 1, PRES_INTER_PARTICIPANT_KIND_MANUAL, nullptr,
                                    worker)) {
        LOG_ERROR("PRESInterParticipant_changeManualLivelinessAsserted", &LOG_PLAIN_s,
                  "Write of liveliness VAR failed");
    }
}

/* ========================================================================
 * Writes */

int PRESInterParticipant_write(PRESInterParticipant *c, int nonSecure, int secure, uint32_t kind,
                               const PRESSequenceOctet *data, REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_write";
    PRESInterParticipantParameter sample;
    PRESInterParticipantDataTypePlugin_initialize_ex(&sample);
    // The key is this participant's own prefix plus the kind. Receivers compare the prefix with
    // the publishing writer's, and drop the assertion if they differ.
    sample.key.hostId = c->property.guidPrefix[0];
    sample.key.appId = c->property.guidPrefix[1];
    sample.key.instanceId = c->property.guidPrefix[2];
    sample.key.kind = kind;
    /* The sample borrows the caller's octets: the write serializes them
     * before it returns. */
    if (data != nullptr) sample.data = *data;
    if (!PRESInterParticipantWriter_write(&c->writer, nonSecure, secure, &sample, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Write of liveliness VAR failed");
        return 0;
    }
    return 1;
}

int PRESInterParticipantWriter_write(PRESInterParticipantWriter *w, int nonSecure, int secure,
                                     const PRESInterParticipantParameter *sample,
                                     REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipantWriter_write";
    // Failure is accumulated instead of returned at once, so a failed plain write does not keep
    // the secure one from being tried. The result is 0 if either requested write failed.
    int ok = 1;
    auto writeOn = [&](PRESPsWriter *writer, const char *which) {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        if (writer == nullptr ||
            !PRESPsWriter_writeInternal(writer, nullptr, -1, nullptr, nullptr, sample, &params,
                                        worker)) {
            LOG_ERROR(context, &LOG_WRITE_USING_s, which);
            ok = 0;
        }
    };
    if (nonSecure) writeOn(w->writer, "non-secure");
    // The two topics differ when the writer is missing: without a plain writer the call fails,
    // without a secure one the request is passed over and counts as success.
    if (secure && w->secureWriter != nullptr) writeOn(w->secureWriter, "secure");
    return ok;
}

/* ========================================================================
 * Reception */

void PRESInterParticipantReader_initializeListener(PRESInterParticipantReader *reader)
{
    // Clears every other callback, leaving data arrival as the one notification this listener
    // handles.
    std::memset(&reader->listener, 0, sizeof reader->listener);
    reader->listener.onDataAvailable = PRESInterParticipantReaderListener_onDataAvailable;
}

namespace {

/* Samples taken at a time: what one take refreshes nothing with is given
 * back before the next. */
constexpr int32_t TAKE_BATCH = 16;

/* The participant to refresh for sample and whether by hand, or false
 * when it refreshes nothing. */
bool refreshOf(const PRESInterParticipantParameter *sample, const PRESLoanedSampleInfo *info,
               MIGRtpsGuid *prefix, int *manual)
{
    *prefix = {sample->key.hostId, sample->key.appId, sample->key.instanceId, 0};
    /* A participant asserts its own liveliness only: a sample whose key
     * names another would keep that one alive in its stead. */
    if (!PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, prefix)) return false;
    // The kind decides which liveliness is refreshed. Any other value refreshes nothing, and the
    // caller then lists the key for removal, just as for a foreign prefix.
    if (sample->key.kind == PRES_INTER_PARTICIPANT_KIND_AUTOMATIC) {
        *manual = 0;
    } else if (sample->key.kind == PRES_INTER_PARTICIPANT_KIND_MANUAL) {
        *manual = 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Takes batches for as long as they come back full: 40 waiting samples give counts of 16, 16 and
// 8, and the short one ends the loop. Each sample either refreshes its participant or has its key
// noted, and the noted keys are removed before the next take.
void PRESInterParticipantReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                        PRESPsReader *endpoint,
                                                        REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipantReaderListener_onDataAvailable";
    // Valid only while listener is the first member of PRESInterParticipantReader, as the endpoint
    // passes back just the listener's address.
    auto *reader = reinterpret_cast<PRESInterParticipantReader *>(listener);
    // Both readers share this callback; the object id tells them apart, and the flag goes along
    // with each refresh so that the update knows which topic carried it.
    const int secure = endpoint->guid.objectId == PRES_INTER_PARTICIPANT_SECURE_READER_OID ? 1 : 0;
    int32_t count = TAKE_BATCH;
    while (count == TAKE_BATCH) {
        /* The keys of samples that refresh nothing: an instance of such a
         * key would stay as long as its writer, holding the room of a
         * participant's own assertions. */
        PRESInterParticipantParameter unused[TAKE_BATCH];
        // Starts again at 0 for each batch. At most TAKE_BATCH samples are visited per take, which
        // keeps the index within unused.
        int32_t unusedCount = 0;
        const int taken = PRESParticipant_takeBuiltinBatchWithInfo(
            endpoint, worker, TAKE_BATCH, &count,
            [&](const void *data, const PRESLoanedSampleInfo *info) {
                const auto *sample = static_cast<const PRESInterParticipantParameter *>(data);
                MIGRtpsGuid prefix;
                int manual = 0;
                if (!refreshOf(sample, info, &prefix, &manual)) {
                    PRESInterParticipantDataTypePlugin_initialize_ex(&unused[unusedCount]);
                    // The key is copied by value, as the removal happens in the second callback
                    // and must not depend on the taken sample.
                    unused[unusedCount++].key = sample->key;
                    return;
                }
                // A failed refresh is logged and the rest of the batch is still processed.
                if (!PRESParticipant_updateRemoteParticipantLiveliness(
                        reader->participant, nullptr, &prefix, manual, secure, worker)) {
                    LOG_ERROR(context, &LOG_PLAIN_s, "Updating liveliness failed");
                }
            },
            [&] {
                for (int32_t n = 0; n < unusedCount; ++n) {
                    PRESPsReader_removeUnusedInstance(endpoint, &unused[n], worker);
                }
            });
        // Leaves the loop at once: count may still hold 16 after a failed take, and going on could
        // repeat the failure endlessly.
        if (!taken) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Take failed");
            return;
        }
    }
}

/* ========================================================================
 * Remote participants */

int PRESInterParticipant_assertRemoteParticipant(PRESInterParticipant *c, int *failReason,
                                                 const MIGRtpsGuid *prefix,
                                                 const PRESParticipantProperty *remote,
                                                 REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_assertRemoteParticipant";
    int reason = PRES_RETCODE_ERROR;
    // Asserts one endpoint. An ignored endpoint counts as success, so the method can return 1
    // while *failReason says IGNORED, if that was the last step. The reason is reset on each call
    // so that an earlier step's result is not reported for a later one.
    auto asserted = [&](const MIGRtpsGuid &guid, const void *property) {
        reason = PRES_RETCODE_ERROR;
        if (PRESParticipant_assertRemoteEndpoint(c->participant, &reason, c->property.serviceId,
                                                 &guid, property, worker) ||
            reason == PRES_RETCODE_IGNORED) {
            return true;
        }
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not assert remote endpoint");
        return false;
    };

    PRESPsServiceRemoteWriterProperty writer;
    // The peer's writer is described from defaults and fixed values; from the peer itself come the
    // prefix and the metatraffic unicast locators.
    PRESParticipant_setBuiltinRemoteWriterDefaults(&writer);
    writer.topic = PRES_INTER_PARTICIPANT_TOPIC_NAME;
    writer.typeName = PRES_INTER_PARTICIPANT_TYPE_NAME;
    writer.reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    writer.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    writer.unicastLocator.derived = 0;
    writer.unicastLocator.locators = remote->metatrafficUnicastLocators;
    // The queue size follows the local reader's limit per remote writer, up to the cap: 8 stays 8,
    // while 100 and -1 both become 32.
    const int32_t perRemoteWriter =
        c->property.readerProperty.readerResourceLimits.maxSamplesPerRemoteWriter;
    writer.sendQueueSize = perRemoteWriter < 0 || perRemoteWriter > SEND_QUEUE_MAX
                               ? SEND_QUEUE_MAX
                               : perRemoteWriter;
    const MIGRtpsGuid writerGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                    PRES_INTER_PARTICIPANT_WRITER_OID};

    PRESPsServiceRemoteReaderProperty reader;
    PRESParticipant_setBuiltinRemoteReaderDefaults(&reader);
    reader.topic = PRES_INTER_PARTICIPANT_TOPIC_NAME;
    reader.typeName = PRES_INTER_PARTICIPANT_TYPE_NAME;
    // The peer's reader is assumed to have the same reliability as this participant's own, so the
    // setting has to agree on both sides.
    reader.reliabilityQosPolicy.kind = c->property.readerReliable ? PRES_RELIABILITY_RELIABLE
                                                                  : PRES_RELIABILITY_BEST_EFFORT;
    reader.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    reader.unicastLocator.derived = 0;
    reader.unicastLocator.locators = remote->metatrafficUnicastLocators;
    reader.multicastLocator = remote->metatrafficMulticastLocators;
    const MIGRtpsGuid readerGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                    PRES_INTER_PARTICIPANT_READER_OID};

    /* A peer that announced an identity token also gets the secure pair,
     * protected only when this participant protects liveliness. */
    const bool secure = PRESParticipant_hasRemoteIdentityToken(remote) != 0;
    // Copied once the plain descriptions are complete, so locators, reliability and queue size
    // carry over. A change meant for both topics belongs above this point.
    PRESPsServiceRemoteWriterProperty secureWriter = writer;
    PRESPsServiceRemoteReaderProperty secureReader = reader;
    secureWriter.topic = PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME;
    secureReader.topic = PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME;
    if (PRESParticipant_isLivelinessProtected(c->participant)) {
        secureWriter.securityAttributes = PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES;
        secureReader.securityAttributes = PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES;
    }
    const MIGRtpsGuid secureWriterGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                          PRES_INTER_PARTICIPANT_SECURE_WRITER_OID};
    const MIGRtpsGuid secureReaderGuid = {prefix->hostId, prefix->appId, prefix->instanceId,
                                          PRES_INTER_PARTICIPANT_SECURE_READER_OID};

    /* Another vendor's peer gets only the endpoints its builtin endpoint
     * set announces: a reliable TRANSIENT_LOCAL writer would otherwise
     * heartbeat forever at a reader that does not exist. */
    const bool foreign = remote->vendorId != MIG_RTPS_VENDOR_ID;
    // The announced mask is consulted for a foreign vendor alone; a peer with this vendor's id is
    // taken to have the endpoints whatever its mask says.
    auto announced = [&](uint32_t bit) {
        return !foreign || (remote->builtinEndpointMask & bit) != 0;
    };
    struct Step {
        bool wanted;
        const MIGRtpsGuid *guid;
        // Untyped because writers and readers have different property types; each entry must pair
        // a writer id with a writer property and a reader id with a reader property.
        const void *property;
    };
    const Step steps[] = {
        {announced(PRES_INTER_PARTICIPANT_WRITER_MASK), &writerGuid, &writer},
        {secure && announced(PRES_INTER_PARTICIPANT_SECURE_WRITER_MASK), &secureWriterGuid,
         &secureWriter},
        {announced(PRES_INTER_PARTICIPANT_READER_MASK), &readerGuid, &reader},
        {secure && announced(PRES_INTER_PARTICIPANT_SECURE_READER_MASK), &secureReaderGuid,
         &secureReader},
    };
    // Tells "nothing to assert" from failure: reason starts as ERROR, so a foreign peer that
    // announces none of the four would otherwise report an error next to a return of 1.
    bool any = false;
    bool ok = true;
    for (const Step &step : steps) {
        if (!step.wanted) continue;
        any = true;
        // Stops at the first failure. Endpoints asserted by earlier steps are not undone here;
        // removeRemoteParticipant covers all four ids.
        if (!asserted(*step.guid, step.property)) {
            ok = false;
            break;
        }
    }
    if (!any) reason = PRES_RETCODE_OK;
    if (failReason != nullptr) *failReason = reason;
    return ok ? 1 : 0;
}

int PRESInterParticipant_removeRemoteParticipant(PRESInterParticipant *c,
                                                 const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_removeRemoteParticipant";
    const uint32_t ids[4] = {PRES_INTER_PARTICIPANT_WRITER_OID, PRES_INTER_PARTICIPANT_READER_OID,
                             PRES_INTER_PARTICIPANT_SECURE_WRITER_OID,
                             PRES_INTER_PARTICIPANT_SECURE_READER_OID};
    // Tries all four ids without knowing which ones were asserted for this peer, so a refusal is
    // logged at the remote-status level, not as an exception, and the loop goes on to the next id.
    for (uint32_t id : ids) {
        const MIGRtpsGuid guid = {prefix->hostId, prefix->appId, prefix->instanceId, id};
        if (!PRESParticipant_removeRemoteEndpoint(c->participant, nullptr, c->property.serviceId,
                                                  &guid, worker)) {
            PRESLog_logContext(LOG_BIT_REMOTE_STATUS, PRES_SUBMODULE_MASK_LIVELINESS, context,
                               &LOG_PLAIN_s, "Could not remove remote endpoints");
        }
    }
    // Returned even when a removal was refused, so the result does not tell the caller whether all
    // endpoints are gone.
    return 1;
}

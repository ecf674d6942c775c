/* PsServiceWriterProperty: the writer properties enabling reads, their
 * clamps, and the filter rule (PsServiceEndpointSettings.h). */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceImpl.h"

#include <cstring>
#include <strings.h>

namespace {

// Turns the writer's and participant's property lists, plus the settings in the context, into one
// filled property record. PRESPsService_readWriterProperties drives it: it wraps the two lists in
// a Lists, zeroes the record, then reads each group through helpers that pair a lookup with its
// default and replace values out of range. Only the local-durability text can make the read fail;
// a bad number elsewhere gives way to a default or is kept as read.
// PRESPsService_decideFilterOptimizations works on the filled record, so it must run after the
// read.
const char *const CONTEXT = "PRESPsService_enableLocalEndpointWithCursor";

/* The participant message writer's object id. */
constexpr uint32_t INTER_PARTICIPANT_WRITER_OID = 0x000200c2u;

/* Where a property is looked up: Both is writer, then participant. */
enum class From { Writer, Participant, Both };

/* Property lookups with a default. */
struct Lists {
    const PRESSequenceProperty *writer;
    const PRESSequenceProperty *participant;

    // Meant for Writer or Participant. Both would fall through to the participant list, so boolean
    // and integer branch it off before calling this.
    const PRESSequenceProperty *only(From from) const
    {
        return from == From::Writer ? writer : participant;
    }
    int32_t boolean(From from, const char *name, int32_t fallback) const
    {
        // The lookup's result is ignored: the fallback is loaded first and stands whenever the
        // lookup leaves v unwritten.
        int v = fallback;
        if (from == From::Both) {
            // The two-list calls take the participant list first, the reverse of the field order
            // in Lists. Swapping two pointers of the same type would still compile.
            PRESSequenceProperty_getBoolean2(participant, writer, &v, name);
        } else {
            PRESSequenceProperty_getBoolean(only(from), &v, name);
        }
        return v;
    }
    int32_t integer(From from, const char *name, int32_t fallback) const
    {
        int v = fallback;
        if (from == From::Both) {
            PRESSequenceProperty_getInt2(participant, writer, &v, name);
        } else {
            PRESSequenceProperty_getInt(only(from), &v, name);
        }
        return v;
    }
    const char *bothValue(const char *name) const
    {
        // The pointer is handed on without a copy. The record keeps it for keyMaterialKey and
        // pluginName, so the text must outlive that use.
        return PRESSequenceProperty_getValue2(participant, writer, name);
    }
};

/* Reads a decimal number of at most 32 bits: unsigned (digits only) or,
 * with allowMinus, signed. Returns: 1 with *out set, or 0. */
int parseDecimal64(const char *text, bool allowMinus, int64_t *out)
{
    // A property that was not found arrives here as null and fails like malformed text, which lets
    // callers keep the default they set beforehand.
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    // Without allowMinus a '-' is not consumed and fails the digit test below, so "-5" is refused.
    // A leading '+' is accepted in both modes.
    const bool negative = allowMinus && *text == '-';
    if (negative || *text == '+') ++text;
    if (*text < '0' || *text > '9') return 0;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Tested after every digit, so the 64-bit value cannot overflow however long the text is:
        // 4294967295 passes, 4294967296 stops here.
        if (value > 0xFFFFFFFFll) return 0;
    }
    while (*text == ' ' || *text == '\t') ++text;
    // Anything but blanks after the digits refuses the whole text: "12 " gives 12, "12ms" gives 0
    // with *out untouched.
    if (*text != '\0') return 0;
    if (negative) value = -value;
    // The loop admits magnitudes up to 32 unsigned bits, so the signed range needs its own test:
    // -2147483648 passes, while 2147483648 is refused.
    if (allowMinus && (value > INT32_MAX || value < INT32_MIN)) return 0;
    *out = value;
    return 1;
}

// A value below 1 is replaced by the fallback, not raised to 1: a spin increment of 0 becomes 5.
int32_t atLeastOneOr(int32_t value, int32_t fallback) { return value <= 0 ? fallback : value; }

int32_t percentOr(int32_t value, int32_t fallback)
{
    // Out-of-range values are not clamped to the nearer end: with a fallback of 20, both -1 and
    // 101 become 20.
    return value >= 0 && value <= 100 ? value : fallback;
}

void readAutoThrottle(PRESPsServiceWriterAutoThrottle *t, const Lists &l)
{
    *t = {0, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70};
    t->enable = l.boolean(From::Writer, "dds.data_writer.auto_throttle.enable", 0);
    // A disabled throttle keeps the whole default set above, and its other properties are not
    // looked up. Below, the default given to the lookup covers an absent property and the outer
    // one a value out of range.
    if (!t->enable) return;
    t->spinUpdateSampleCount = atLeastOneOr(
        l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_update_sample_count", 1), 1);
    t->spinIncrement =
        atLeastOneOr(l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_increment", 5), 5);
    const int32_t decrement =
        l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_decrement", 1);
    // Zero is a valid decrement, unlike the increment, so only negative values fall back to 1.
    t->spinDecrement = decrement < 0 ? 1 : decrement;
    t->lowThreshold = percentOr(
        l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_low_threshold", 20), 20);
    /* unsigned, so a negative high threshold fails both tests */
    const uint32_t high = static_cast<uint32_t>(
        l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_high_threshold", 40));
    // Needs lowThreshold already stored, as the value read is accepted only from there up to 100:
    // with a low of 20, a high of 20 is kept while 15 or 101 gives 40.
    t->highThreshold = high <= 100u && high >= static_cast<uint32_t>(t->lowThreshold)
                           ? static_cast<int32_t>(high)
                           : 40;
    t->slowThroughputDetection = l.boolean(
        From::Writer, "dds.data_writer.auto_throttle.slow_throughput_detection_enable", 1);
    const int32_t delta =
        l.integer(From::Writer, "dds.data_writer.auto_throttle.slow_throughput_detection_delta", 0);
    t->slowThroughputDelta = delta <= 0 ? 0 : delta;
    t->maxSpinTime = atLeastOneOr(
        l.integer(From::Writer, "dds.data_writer.auto_throttle.max_spin_time", 1000), 1000);
    t->spinFactorDecrement = percentOr(
        l.integer(From::Writer, "dds.data_writer.auto_throttle.spin_factor_decrement", 70), 70);
}

/* Keyed entity kinds: all but 3, 4 and 0x3c. */
bool keyedKind(uint32_t objectId)
{
    // Only the low six bits count, so 0x000200c2 gives 0xC2 & 0x3F = 2 and is keyed. That lets the
    // participant message writer reach its own branch in readKeyHashFlags.
    const uint32_t kind = objectId & 0x3Fu;
    return kind != 3u && kind != 4u && kind != 0x3Cu;
}

void readKeyHashFlags(PRESPsServiceWriterProperties *out,
                      const PRESPsServiceWriterPropertyContext *c, const Lists &l)
{
    out->disableInlineKeyHash = 0;
    out->disableInlineKeyHashInDispose = 0;
    out->disableSerializeKeyInDispose = 0;
    if (!keyedKind(c->objectId)) return;
    // The key kind is tested before the object id, so a writer of kind 1 takes the discovery names
    // whatever its id. The defaults differ by branch: 1, 0, 1 here and 0, 0, 1 for the participant
    // message writer.
    if (c->keyKind == 1) {
        out->disableInlineKeyHash =
            l.boolean(From::Participant,
                      "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash", 1);
        out->disableInlineKeyHashInDispose = l.boolean(
            From::Participant,
            "dds.participant.discovery_data_writer.protocol.disable_inline_keyhash_in_dispose", 0);
        out->disableSerializeKeyInDispose = l.boolean(
            From::Participant,
            "dds.participant.discovery_data_writer.protocol.disable_serialize_key_in_dispose", 1);
    } else if (c->objectId == INTER_PARTICIPANT_WRITER_OID) {
        out->disableInlineKeyHash = l.boolean(
            From::Participant,
            "dds.participant.inter_participant_data_writer.protocol.disable_inline_keyhash", 0);
        out->disableInlineKeyHashInDispose =
            l.boolean(From::Participant,
                      "dds.participant.inter_participant_data_writer.protocol."
                      "disable_inline_keyhash_in_dispose",
                      0);
        out->disableSerializeKeyInDispose =
            l.boolean(From::Participant,
                      "dds.participant.inter_participant_data_writer.protocol."
                      "disable_serialize_key_in_dispose",
                      1);
    } else {
        out->disableInlineKeyHash = c->keyHash != nullptr ? c->keyHash->disableInlineKeyHash : 0;
        out->disableInlineKeyHashInDispose =
            l.boolean(From::Both, "dds.data_writer.protocol.disable_inline_keyhash_in_dispose", 0);
        // The setting has the opposite sense to the flag: serializeKeyWithDispose of 0 gives 1.
        // Without key hash settings the flag is 0.
        out->disableSerializeKeyInDispose =
            c->keyHash != nullptr && !c->keyHash->serializeKeyWithDispose ? 1 : 0;
    }
}

/* The local-durability rule. Returns: 1, or 0 (logged). */
int readLocalDurability(PRESPsServiceWriterProperties *out,
                        const PRESPsServiceWriterPropertyContext *c, const Lists &l)
{
    out->historyDurabilityKind = c->durabilityKind;
    // Outside kinds 1 to 3 the history keeps the writer's own kind and the property is not read,
    // so even an unknown text cannot fail the call.
    if (c->durabilityKind < 1 || c->durabilityKind > 3) return 1;
    const char *local = l.bothValue("dds.data_writer.history.local_durability");
    // An explicit local durability wins, and the purge property is consulted only in its absence.
    // For a writer of kind 2, the volatile text gives 0, the transient-local text 1, purging alone
    // 0, and neither property leaves 2.
    if (local != nullptr) {
        if (strcasecmp(local, "DDS_VOLATILE_DURABILITY_QOS") == 0) {
            out->historyDurabilityKind = 0;
        } else if (strcasecmp(local, "DDS_TRANSIENT_LOCAL_DURABILITY_QOS") == 0) {
            out->historyDurabilityKind = 1;
        } else {
            PRESPsService_logError(
                CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                "unexpected value for dds.data_writer.history.local_durability property");
            return 0;
        }
    } else if (l.boolean(From::Both, "dds.data_writer.history.purge_samples_after_acknowledgment",
                         0)) {
        out->historyDurabilityKind = 0;
    }
    return 1;
}

void readReliableProperties(PRESPsServiceWriterProperties *out,
                            const PRESPsServiceWriterPropertyContext *c, const Lists &l)
{
    out->disablePreemptiveHeartbeat = 0;
    out->sendMulticastPeriodicHeartbeats = c->enableMulticastPeriodicHeartbeat;
    out->multicastRepairThreshold = c->multicastResendThreshold;
    out->dynamicSendWindowRatioThreshold = 2;
    out->maxInflightBlocks = 8;
    out->suppressAppAck = 0;
    out->initialHeartbeatEpoch = 0;
    // A best-effort writer ends with the values set above. Its lists are not searched, so
    // reliability properties set on it have no effect.
    if (!c->reliable) return;
    if (c->keyKind != 1) {
        out->disablePreemptiveHeartbeat =
            c->objectId == INTER_PARTICIPANT_WRITER_OID
                ? l.boolean(From::Participant,
                            "dds.participant.inter_participant_data_writer.protocol."
                            "disable_preemptive_heartbeat",
                            0)
                : l.boolean(From::Writer, "dds.data_writer.protocol.disable_preemptive_heartbeat",
                            0);
    }
    // The context's setting serves as the default, so a property overrides it only when present.
    // The repair threshold below works the same way.
    out->sendMulticastPeriodicHeartbeats =
        l.boolean(From::Both, "dds.data_writer.protocol.send_multicast_periodic_heartbeats",
                  c->enableMulticastPeriodicHeartbeat);
    out->multicastRepairThreshold =
        l.integer(From::Writer, "dds.data_writer.protocol.multicast_repair_threshold",
                  c->multicastResendThreshold);
    out->dynamicSendWindowRatioThreshold =
        l.integer(From::Writer, "dds.data_writer.protocol.dynamic_send_window_ratio_threshold", 2);
    int64_t inflight = 0;
    if (parseDecimal64(l.bothValue("dds.data_writer.protocol.max_inflight_sample_count"), true,
                       &inflight)) {
        // The property counts samples but the field counts blocks of 256: 300 samples give 2.
        // Absent or malformed text leaves the 8 set above.
        out->maxInflightBlocks = PRESPsService_inflightBlocks(static_cast<int32_t>(inflight));
    }
    out->suppressAppAck = l.boolean(From::Writer, "dds.data_writer.suppress_appack", 0);
    int64_t epoch = 0;
    // Parsed as unsigned through 64 bits because the epoch may use all 32: 4294967295 is stored
    // intact, while "-1" is refused and leaves 0.
    if (parseDecimal64(PRESSequenceProperty_getValue(l.writer, "dds.data_writer.initial_hb_epoch"),
                       false, &epoch)) {
        out->initialHeartbeatEpoch = static_cast<uint32_t>(epoch);
    }
}

}  // namespace

int32_t PRESPsService_inflightBlocks(int32_t samples)
{
    // Division by 256 rounded up, without adding 255 first, which would overflow near INT32_MAX.
    // 256 gives 1, 257 gives 2, and both 0 and -1 give 0.
    return (samples >> 8) + ((samples & 0xFF) != 0 ? 1 : 0);
}

int32_t PRESPsService_limitProduct(int32_t left, int32_t right)
{
    // A negative factor makes the product -1, even against 0. Otherwise it saturates: 65536 times
    // 65536 gives INT32_MAX.
    if (left < 0 || right < 0) return -1;
    const int64_t product = static_cast<int64_t>(left) * static_cast<int64_t>(right);
    return product > INT32_MAX ? INT32_MAX : static_cast<int32_t>(product);
}

int PRESPsService_readWriterProperties(PRESPsServiceWriterProperties *out,
                                       const PRESPsServiceWriterPropertyContext *c)
{
    const Lists l = {c->writerList, c->participantList};
    const uint32_t kindOctet = c->objectId & 0xFFu;
    // Compares the whole low octet, where keyedKind masks it to six bits: an id ending in 0xC2 is
    // keyed there but is no user writer here.
    const bool userWriter = kindOctet == 2u || kindOctet == 3u;
    // Must come before the first store: a field not reached because of an early return then reads
    // as 0 or null.
    std::memset(out, 0, sizeof(*out));

    out->ignoreMemberNames = l.boolean(From::Both, "dds.type_consistency.ignore_member_names", 0);
    out->ignoreSequenceBounds =
        l.boolean(From::Both, "dds.type_consistency.ignore_sequence_bounds", 0);
    out->enforceMaxDataBytes = l.boolean(
        From::Writer, "dds.data_writer.history.memory_manager.batch.enforce_max_data_bytes", 0);
    // The security bit forces the flag on, and the property is then not looked up, so it cannot
    // turn it off.
    out->forceMd5KeyHash = (c->securityAttributeBits & 0x10u) != 0
                               ? 1
                               : l.boolean(From::Writer, "dds.type_plugin.force_md5_keyhash", 0);
    out->delegateReliability =
        userWriter ? l.boolean(From::Both, "dds.data_writer.reliability.delegate_reliability", 0)
                   : 0;
    readKeyHashFlags(out, c, l);
    out->keepReaderAppAckState =
        l.boolean(From::Writer, "dds.data_writer.protocol.keep_reader_appack_state", 1);
    out->allowOutOfOrderWrite =
        l.boolean(From::Both, "dds.data_writer.history.allow_out_of_order_write", 0);
    // On this failure the fields filled further down are still zero, pluginName included. After a
    // return of 1 pluginName has the memory plugin's name as its fallback.
    if (!readLocalDurability(out, c, l)) return 0;
    out->keyMaterialKey = l.bothValue("dds.data_writer.history.key_material_key");
    out->pluginName = l.bothValue(PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY);
    if (out->pluginName == nullptr) out->pluginName = PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME;

    // Both start allowed and an empty or null writer list leaves them so. They are requests only:
    // PRESPsService_decideFilterOptimizations may clear them later but does not set them.
    out->keyOnlyFilterOptimization = 1;
    out->filterOptimization = 1;
    if (l.writer != nullptr && l.writer->length > 0) {
        out->keyOnlyFilterOptimization =
            l.boolean(From::Writer, "dds.data_writer.enable_key_only_filter_optimization", 1);
        out->filterOptimization =
            l.boolean(From::Writer, "dds.data_writer.enable_filter_optimization", 1);
    }
    readAutoThrottle(&out->autoThrottle, l);
    // The sense is inverted: the property asks for resizing, so setting it gives 0 and its absence
    // gives 1.
    out->fixedSendWindow =
        l.boolean(From::Writer,
                  "dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio", 0)
            ? 0
            : 1;
    out->use42eAlignment =
        userWriter ? l.boolean(From::Both, "dds.data_writer.type_support.use_42e_alignment", 0) : 0;
    /* The history writes little endian for -1 (no order forced) and 1 and
     * big endian for any other value, while the writer's submessages and
     * batches take only 0 as big endian: every other value is kept as 0 so
     * that both sides agree on the order. */
    const int32_t endianness = l.integer(From::Both, "dds.data_writer.history.endianness", -1);
    out->historyEndianness = endianness == -1 || endianness == 1 ? endianness : 0;
    out->computeSampleSignature =
        c->sampleSignature ? 1
                           : l.boolean(From::Writer, "dds.data_writer.compute_sample_signature", 0);
    out->use43LargeDataFormat =
        l.boolean(From::Both, "dds.data_writer.protocol.use_43_large_data_format", 0);
    const int32_t overhead =
        l.integer(From::Participant, "dds.participant.protocol.rtps_overhead", 512);
    // Zero is kept as a valid overhead; only a negative value returns to 512.
    out->rtpsOverhead = overhead < 0 ? 512 : overhead;
    out->taintData = l.boolean(From::Writer, "dds.data_writer.cryptography.taint_data", 0);
    readReliableProperties(out, c, l);
    out->forceFilteredLiveliness =
        c->stateless
            ? 0
            : l.boolean(From::Writer, "dds.data_writer.protocol.force_filtered_liveliness", 1);
    out->linkEventDelaySeconds =
        l.integer(From::Writer, "dds.data_writer.test.endpoint_link_event_delay", 0);
    return 1;
}

int PRESPsService_decideFilterOptimizations(PRESPsServiceWriterProperties *p,
                                            const PRESPsServiceFilterPrecondition *in)
{
    // Every condition must hold together. Any nonzero filter limit passes, negative ones included,
    // and a dynamic data plugin passes only with plainCdr.
    const int precondition = in->channelCount == 0 && in->infiniteLease && !in->batching &&
                                     in->maxRemoteReaderFilters != 0 &&
                                     (!in->dynamicDataPlugin || in->plainCdr)
                                 ? 1
                                 : 0;
    // The key-only form needs key kind 2 exactly, while the general one below accepts any kind but
    // 1. With all else met, a kind of 3 loses the first and keeps the second.
    if (!(in->keyKind == 2 && precondition && !in->virtualHeartbeats)) {
        p->keyOnlyFilterOptimization = 0;
    }
    if (!(precondition && !in->virtualHeartbeats && in->keyKind != 1)) p->filterOptimization = 0;
    // Virtual heartbeats clear both flags but are not part of this result, so 1 can be returned
    // with both optimizations off.
    return precondition;
}

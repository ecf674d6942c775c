/* PsServiceReaderSampleListenerInlineQos: the inline-QoS reader of the
 * service (PsServiceReaderDelivery.h).
 *
 * Every octet read here is a peer's. The walk keeps a 32-bit offset from
 * the start of the list, so no length can wrap it back; a parameter must
 * end inside the list, its value is read from a stream narrowed to its
 * own length (a value shorter than its type fails the sample), and a
 * partition name must end with its zero inside its string. The list is
 * the peer's too: a second PARTITION replaces the first (whose partition
 * record is given back), and a list that fails keeps no partition. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/ReaderQueueInlineQos.h"

#include "cdr/CdrLog.h"
#include "rtps/RtpsWire.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

const char *const CONTEXT = "PRESPsService_readerDeserializeInlineQos";

constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x1;
constexpr uint8_t FLAG_INLINE_QOS = 0x2;

/* Policies a reader takes from discovery, not from a sample. */
constexpr uint16_t SKIPPED_SILENTLY[] = {0x001a, 0x001b, 0x001d, 0x001f, 0x0021,
                                         0x0025, 0x0049, 0x0055, 0x0056};

void warn(const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &JIX_LOG_ANY_FAILURE_s, what);
}

bool skippedSilently(uint16_t id)
{
    for (uint16_t s : SKIPPED_SILENTLY) {
        if (s == id) return true;
    }
    return false;
}

bool readTime(JIXCdrStream *s, JIXNtpTime *t)
{
    return JIXCdrStream_align(s, 4) && JIXCdrStream_checkSize(s, 8) &&
           MIGRtps_deserializeJixNtpTime(nullptr, t, s);
}

/* What one call registered in "pres partition": a later PARTITION of the
 * same list replaces it, and a failed list leaves none. */
struct PartitionHeld {
    PRESPsService *service;
    uint32_t *changeFlags;
    PRESPsServiceInlineQos *qos;
    REDAWorker *worker;
    bool registered = false;

    /* Gives back what this call registered: the reference is cleared and
     * the flag with it. */
    void release()
    {
        if (!registered) return;
        PRESPsQosTable_removePartition(service, &qos->partition, worker);
        qos->partition = REDA_WEAK_REFERENCE_INVALID;
        *changeFlags &= ~PRES_INLINE_QOS_FLAG_PARTITION;
        registered = false;
    }
};

/* Reads a PARTITION value (the stream narrowed to it). Returns: 1 (the
 * reference changed, kept or cleared as the names say), 0 malformed. */
int readPartition(JIXCdrStream *s, PartitionHeld *held)
{
    PRESPsServiceInlineQos *qos = held->qos;
    uint32_t count = 0;
    if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_checkSize(s, 4) ||
        !JIXCdrStream_deserializeUnsignedLong(s, &count)) {
        return 0;
    }
    char joined[PRES_PS_SERVICE_INLINE_PARTITION_MAX];
    uint32_t used = 0;
    bool fits = true;
    bool singleEmpty = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_checkSize(s, 4) ||
            !JIXCdrStream_deserializeUnsignedLong(s, &length)) {
            return 0;
        }
        /* The string, its zero included, must lie inside the value. */
        if (length == 0 || !JIXCdrStream_checkSize(s, length) || s->position[length - 1] != '\0') {
            return 0;
        }
        const char *name = s->position;
        s->position += length;
        const uint32_t characters = static_cast<uint32_t>(std::strlen(name));
        if (count == 1 && characters == 0) singleEmpty = true;
        if (!fits) continue;
        /* name and its comma */
        if (static_cast<uint64_t>(used) + characters + 1 > sizeof joined) {
            fits = false;
            continue;
        }
        std::memcpy(joined + used, name, characters);
        used += characters;
        joined[used++] = ',';
    }
    if (!fits || count == 0) return 1; /* no change */
    held->release();
    if (singleEmpty) {
        qos->partition = REDA_WEAK_REFERENCE_INVALID;
        return 1;
    }
    joined[used - 1] = '\0'; /* the last comma */
    PRESPartitionQosPolicy policy = {static_cast<uint32_t>(sizeof joined), used - 1, joined};
    int failReason = 0;
    if (PRESPsQosTable_addPartition(held->service, &failReason, &qos->partition, &policy,
                                    held->worker)) {
        *held->changeFlags |= PRES_INLINE_QOS_FLAG_PARTITION;
        held->registered = true;
    }
    return 1;
}

/* Reads one parameter (the stream narrowed to its value). Returns: 1, or
 * 0 when the value does not hold what its id says. */
int readParameter(uint16_t id, JIXCdrStream *s, PartitionHeld *held)
{
    uint32_t *changeFlags = held->changeFlags;
    PRESPsServiceInlineQos *qos = held->qos;
    switch (id) {
    case MIG_RTPS_PID_OWNERSHIP_STRENGTH:
        if (!JIXCdrStream_align(s, 4) || !JIXCdrStream_checkSize(s, 4) ||
            !JIXCdrStream_deserializeLong(s, &qos->ownershipStrength)) {
            return 0;
        }
        *changeFlags |= PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH;
        return 1;
    case MIG_RTPS_PID_DEADLINE:
        if (!readTime(s, &qos->deadline)) return 0;
        *changeFlags |= PRES_INLINE_QOS_FLAG_DEADLINE;
        return 1;
    case MIG_RTPS_PID_LATENCY_BUDGET:
        if (!readTime(s, &qos->latencyBudget)) return 0;
        *changeFlags |= PRES_INLINE_QOS_FLAG_LATENCY_BUDGET;
        return 1;
    case MIG_RTPS_PID_LIFESPAN:
        if (!readTime(s, &qos->lifespan)) return 0;
        *changeFlags |= PRES_INLINE_QOS_FLAG_LIFESPAN;
        return 1;
    case MIG_RTPS_PID_PARTITION: return readPartition(s, held);
    default:
        if (!skippedSilently(id)) warn("ignoring unknown parameter encountered during deserialization");
        return 1;
    }
}

}  // namespace

int PRESPsService_readerDeserializeInlineQos(PRESPsService *service, uint32_t *changeFlags,
                                             const MIGGeneratorSample *sample,
                                             PRESPsServiceInlineQos *qos, REDAWorker *worker)
{
    if (!(sample->flags & FLAG_INLINE_QOS)) return 1;
    const int32_t length = sample->inlineQos.pointer != nullptr ? sample->inlineQos.length : 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    PRESReaderQueueStream_attach(&stream, sample->inlineQos.pointer, length,
                                 (sample->flags & FLAG_LITTLE_ENDIAN) != 0);
    const uint32_t total = length < 0 ? 0u : static_cast<uint32_t>(length);
    PartitionHeld held{service, changeFlags, qos, worker};
    uint32_t at = 0;
    while (static_cast<uint64_t>(at) + 4 <= total) {
        stream.position = stream.buffer + at;
        stream.alignmentOrigin = stream.position;
        uint16_t id = 0, valueLength = 0;
        JIXCdrStream_deserializeUnsignedShort(&stream, &id);
        JIXCdrStream_deserializeUnsignedShort(&stream, &valueLength);
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        const uint64_t next = static_cast<uint64_t>(at) + 4 + valueLength;
        if (next > total) break;
        JIXCdrStreamState outer;
        JIXCdrStream_narrowToBody(&stream, &outer, valueLength);
        const int read = readParameter(id, &stream, &held);
        JIXCdrStream_restoreFromBody(&stream, &outer, 1);
        if (!read) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &JIX_CDR_LOG_DESERIALIZE_FAILURE_s, "inline qos");
            held.release();
            return 0;
        }
        at = static_cast<uint32_t>(next);
    }
    warn("sentinel not found when deserializing inline params");
    held.release();
    return 0;
}

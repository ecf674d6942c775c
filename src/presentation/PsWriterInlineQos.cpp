/* PsWriterInlineQos: the inline QoS a local writer puts into its DATA
 * (PsReaderWriter.h): the immutable list serialized once when the writer
 * is created, which every sample then points to, and the mutable forms,
 * with the write side of the policy codecs they are made of.
 *
 * Design notes.
 * 1. The lists are parameter lists of the parameter helpers
 *    (ParameterList.h): id, length, value, each parameter 4-aligned, in a
 *    little-endian stream over a buffer of the service's inline-QoS pool.
 * 2. The immutable list is not ended by a sentinel: the message layer
 *    ends the inline QoS after every part it sends.
 * 3. Writers have no partition table yet: a writer's partition is the
 *    empty one, which the mutable forms write when no names are given. */
#include "presentation/PsReaderWriter.h"

#include "presentation/ParameterList.h"
#include "presentation/PsServiceCodec.h"
#include "presentation/PsServiceImpl.h"

#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"
#include "platform/Log.h"
#include "rtps/RtpsWire.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

constexpr const char *IMMUTABLE_CONTEXT = "PRESPsWriter_serializeImmutableInlineQos";
constexpr const char *MUTABLE_CONTEXT = "PRESPsWriter_serializeMutableInlineQos";
constexpr const char *SAMPLE_CONTEXT = "PRESPsWriter_serializeMutableSampleInlineQos";
constexpr uint32_t TOPIC_NAME_MAXIMUM = 256; /* octets with the zero */

// Writes a policy's kind as the 4-octet unsigned value that CDR uses for an enumeration. It aligns
// first, so a codec may call it wherever the stream stands. The result is 0 as soon as either step
// fails, which lets callers chain it with &&.
int putKind(JIXCdrStream *s, int32_t kind)
{
    const uint32_t v = static_cast<uint32_t>(kind);
    return JIXCdrStream_align(s, 4) && JIXCdrStream_serializeUnsignedLong(s, &v);
}

/* The codec frame the parameter helper calls: (endpoint data, value,
 * stream, ...). */
template <typename Policy, int (*Serialize)(void *, const Policy *, JIXCdrStream *)>
int framed(void *endpointData, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    // The helper hands the value over as an untyped pointer, and the type is recovered here from
    // the template argument. The remaining frame arguments are ignored, since the codecs need just
    // the endpoint data, the value and the stream.
    return Serialize(endpointData, static_cast<const Policy *>(value), stream);
}

// Joins the two values of the reliability parameter into one object, because the helper's frame
// passes a single value pointer while the reliability codec takes the kind and the blocking time
// separately.
struct Reliability {
    int32_t kind;
    JIXNtpTime maxBlockingTime;
};
// Unpacks the pair again for the public codec, which gives that codec the two-argument shape that
// framed expects.
int serializeReliability(void *endpointData, const Reliability *r, JIXCdrStream *s)
{
    return PRESPsService_serializeReliabilityQosPolicy(endpointData, r->kind, &r->maxBlockingTime,
                                                       s);
}

/* One parameter through the helper's frame. */
template <typename Policy, int (*Serialize)(void *, const Policy *, JIXCdrStream *)>
int parameter(JIXCdrStream *s, const Policy *value, uint16_t id, void *context)
{
    // Policy is both the type of value and the type framed casts back to, so going through this
    // template keeps the two in step. Handing the helper a framed instance of another policy would
    // compile and then read the wrong object.
    return PRESTypePlugin_serializeNonPrimitiveParameter(s, value, framed<Policy, Serialize>, id, 0,
                                                         0, 1, context, nullptr);
}

/* Steps 1 and 2: the buffer's memory and the stream over it. */
bool prepare(PRESPsWriterInlineQosBuffer *buffer, REDAFastBufferPool *pool, JIXCdrStream *local,
             JIXCdrStream **stream, int32_t startOffset, const char *context)
{
    // A buffer that already has memory is reused and overwritten; the pool is asked just the first
    // time. Memory taken here stays in buffer->pointer even when a later step fails, and nothing
    // in these functions gives it back, so whoever holds the buffer structure has to.
    if (buffer->pointer == nullptr) {
        buffer->pointer = pool != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool))
                                          : nullptr;
        buffer->length = 0;
        if (buffer->pointer == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "NULL buffer->pointer");
            return false;
        }
    }
    // Without a stream from the caller the local one is used. It lives on the stack of the calling
    // serializer, so the pointer set here must not be kept beyond that call.
    if (*stream == nullptr) {
        JIXCdrStream_init(local);
        *stream = local;
    }
    // The stream's limit comes from the pool, also when the buffer was there before the call. The
    // pool given must therefore be the one the buffer was taken from, or the limit would not match
    // the memory.
    JIXCdrStream_attachBuffer(*stream, buffer->pointer, REDAFastBufferPool_getBufferSize(pool));
    // Serialization starts startOffset octets into the buffer, and what lies before that is left
    // untouched.
    if (!JIXCdrStream_setCurrentPositionOffset(*stream, startOffset)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "start offset");
        return false;
    }
    return true;
}

/* The mutable forms' body: each given policy in order. */
int serializeMutable(const JIXNtpTime *deadline, const JIXNtpTime *latencyBudget,
                     const JIXNtpTime *lifespan, const int32_t *ownershipStrength,
                     const PRESPsPartitionQosPolicy *partition, bool partitionAlways,
                     PRESPsWriterInlineQosBuffer *buffer, REDAFastBufferPool *pool,
                     JIXCdrStream *stream, int32_t startOffset, void *context,
                     const char *logContext)
{
    // A negative offset counts as zero, so the position and the lengths computed below cannot
    // start before the buffer.
    if (startOffset < 0) startOffset = 0;
    JIXCdrStream local;
    if (!prepare(buffer, pool, &local, &stream, startOffset, logContext)) return 0;
    /* no writer says how to pad here: the gaps between partition names
     * get zeros, not what the pool buffer held before */
    if (stream == &local) local.zeroPadding = 1;
    // Until the end is reached the length stands at startOffset, and a failing policy leaves it
    // there although part of the list may already be in the buffer. The length is thus meaningful
    // as a list length after success alone.
    buffer->length = startOffset;
    const auto fail = [&](const char *what) {
        PRESPsService_logError(logContext, &JIX_LOG_ANY_FAILURE_s, what);
        return 0;
    };
    using Duration = int (*)(void *, const JIXNtpTime *, JIXCdrStream *);
    // Deadline, latency budget and lifespan share one codec, a bare duration. Just the parameter
    // id tells them apart on the wire, so each call has to pair the right pointer with the right
    // id.
    constexpr Duration duration = PRESPsService_serializeDurationQosPolicy;
    // A null policy is left out of the list altogether rather than written with a default.
    if (deadline != nullptr &&
        !parameter<JIXNtpTime, duration>(stream, deadline, MIG_RTPS_PID_DEADLINE, context)) {
        return fail("deadline qos");
    }
    if (latencyBudget != nullptr &&
        !parameter<JIXNtpTime, duration>(stream, latencyBudget, MIG_RTPS_PID_LATENCY_BUDGET,
                                         context)) {
        return fail("latency budget qos");
    }
    // The strength is a plain 32-bit value, so it takes the helper's primitive road and needs
    // neither a codec nor the endpoint context.
    if (ownershipStrength != nullptr &&
        !PRESTypePlugin_serializePrimitiveParameter(
            stream, ownershipStrength, JIX_CDR_PRIMITIVE_LONG, MIG_RTPS_PID_OWNERSHIP_STRENGTH)) {
        return fail("ownership strength qos");
    }
    if (lifespan != nullptr &&
        !parameter<JIXNtpTime, duration>(stream, lifespan, MIG_RTPS_PID_LIFESPAN, context)) {
        return fail("lifespan qos");
    }
    // With partitionAlways a missing partition is still written, in its empty form; without it, a
    // null partition adds nothing.
    if (partition != nullptr || partitionAlways) {
        /* no partition table yet (design note 3): the names given, or none */
        const PRESPsPartitionQosPolicy none = {0, 0, nullptr};
        if (!parameter<PRESPsPartitionQosPolicy, PRESPsService_serializePartitionQosPolicy>(
                stream, partition != nullptr ? partition : &none, MIG_RTPS_PID_PARTITION,
                context)) {
            return fail("partition qos");
        }
    }
    // The length is what this call wrote, without the start offset: starting at 8 and ending at 32
    // gives 24. The immutable list counts differently, its length including the offset.
    buffer->length = JIXCdrStream_getCurrentPositionOffset(stream) - startOffset;
    return 1;
}

}  // namespace

int PRESPsService_serializeDurabilityQosPolicy(void *, const PRESPsDurabilityQos *p,
                                               JIXCdrStream *s)
{
    return putKind(s, p->kind);
}

int PRESPsService_serializeOwnershipQosPolicy(void *, const int32_t *kind, JIXCdrStream *s)
{
    return putKind(s, *kind);
}

int PRESPsService_serializeDestinationOrderQosPolicy(void *, const PRESPsDestinationOrderQos *p,
                                                     JIXCdrStream *s)
{
    return putKind(s, p->kind);
}

int PRESPsService_serializeDurationQosPolicy(void *endpointData, const JIXNtpTime *t,
                                             JIXCdrStream *s)
{
    return MIGRtps_serializeJixNtpTime(endpointData, t, s);
}

int PRESPsService_serializeLivelinessQosPolicy(void *endpointData, const PRESPsLivelinessQos *p,
                                               JIXCdrStream *s)
{
    // The order of the two values is the wire order, kind before lease duration, and && stops at
    // the first failure. The reliability codec below works the same way.
    return putKind(s, p->kind) && MIGRtps_serializeJixNtpTime(endpointData, &p->leaseDuration, s);
}

int PRESPsService_serializeReliabilityQosPolicy(void *endpointData, int32_t kind,
                                                const JIXNtpTime *maxBlockingTime, JIXCdrStream *s)
{
    return putKind(s, kind) && MIGRtps_serializeJixNtpTime(endpointData, maxBlockingTime, s);
}

// Turns one comma-separated string into a CDR sequence of strings. For "A,BC" with length 4 it
// writes the count 2, then length 2 with "A" and its zero, then, aligned to 4 again, length 3 with
// "BC" and its zero.
int PRESPsService_serializePartitionQosPolicy(void *, const PRESPsPartitionQosPolicy *p,
                                              JIXCdrStream *s)
{
    const auto name = [s](const char *chars, uint32_t length) {
        // A CDR string's length includes the ending zero, hence the extra one. The characters come
        // from the middle of the caller's buffer, where a comma may follow them, so the zero is
        // written separately.
        const uint32_t withZero = length + 1;
        const char zero = 0;
        return JIXCdrStream_align(s, 4) && JIXCdrStream_serializeUnsignedLong(s, &withZero) &&
               JIXCdrStream_serializePrimitiveArray(s, chars, length, JIX_CDR_PRIMITIVE_CHAR) &&
               JIXCdrStream_serializePrimitiveArray(s, &zero, 1, JIX_CDR_PRIMITIVE_CHAR);
    };
    // No buffer means the empty partition, which is a sequence holding one empty name and not a
    // sequence of none: count 1, length 1 and a single zero octet.
    if (p->buffer == nullptr) {
        const uint32_t one = 1;
        return JIXCdrStream_align(s, 4) && JIXCdrStream_serializeUnsignedLong(s, &one) &&
               name("", 0);
    }
    if (!JIXCdrStream_align(s, 4)) return 0;
    // The place of the count is remembered after the alignment; taken before it, the address could
    // point at padding and the later rewrite would miss the count.
    char *const countAt = s->position;
    const uint32_t placeholder = 0;
    if (!JIXCdrStream_serializeUnsignedLong(s, &placeholder)) return 0;
    /* the names end at the first zero or at length, whichever comes first */
    const uint32_t end = static_cast<uint32_t>(strnlen(p->buffer, p->length));
    uint32_t count = 0;
    uint32_t from = 0;
    for (;;) {
        uint32_t to = from;
        while (to < end && p->buffer[to] != ',') ++to;
        if (!name(p->buffer + from, to - from)) return 0;
        ++count;
        // The end is tested after a name is written, so a trailing comma yields an empty last name
        // ("A," gives "A" and ""), and a buffer without characters yields one empty name.
        if (to >= end) break;
        from = to + 1;
    }
    // The number of names is known just now, so the stream steps back, overwrites the placeholder
    // and returns to the end. Writing through the stream keeps its byte order, and without
    // restoring the position the next parameter would overwrite the names.
    char *const endAt = s->position;
    s->position = countAt;
    const int ok = JIXCdrStream_serializeUnsignedLong(s, &count);
    s->position = endAt;
    return ok;
}

// Writes the parameters in a fixed order, each followed by written(), and leaves through done()
// once the buffer is ready. If prepare fails, it returns before that, so finalOffset and the part
// keep their former values.
int PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *rw, const char *topicName,
                                             PRESPsWriterInlineQosBuffer *buffer,
                                             REDAFastBufferPool *pool, int32_t startOffset,
                                             void *contextA, void *)
{
    if (startOffset < 1) startOffset = 0;
    JIXCdrStream local;
    JIXCdrStream *s = nullptr;
    if (!prepare(buffer, pool, &local, &s, startOffset, IMMUTABLE_CONTEXT)) return 0;
    if (rw->qos.typeSupport.cdrPaddingKind == 0) s->zeroPadding = 1;
    buffer->length = startOffset;
    int32_t at = startOffset;
    // Moves the length forward by what was added since the last call, so it covers whole
    // parameters and the start offset. If the topic name ends at 16 and durability at 24, the
    // length goes 16, 24; a failure in presentation then leaves it at 24.
    const auto written = [&]() {
        const int32_t now = JIXCdrStream_getCurrentPositionOffset(s);
        buffer->length += now - at;
        at = now;
    };
    const auto done = [&](int ok) {
        // The final offset is the stream's real position, which after a failure may lie beyond
        // buffer->length, inside a parameter that was not finished.
        rw->inlineQos.finalOffset = JIXCdrStream_getCurrentPositionOffset(s);
        // A caller's separate buffer leaves the writer's own part alone. For the own buffer the
        // part is filled even on failure, with the parameters completed so far. The sentinel is
        // stored beside the list because the list itself carries no ending.
        if (buffer == &rw->inlineQos.buffer) { /* what the writer services read */
            rw->inlineQos.part.length = buffer->length;
            rw->inlineQos.part.pointer = buffer->pointer;
            const char sentinel[4] = {1, 0, 0, 0};
            std::memcpy(rw->inlineQos.sentinel, sentinel, 4);
        }
        return ok;
    };
    const auto fail = [&](const char *what) {
        PRESPsService_logError(IMMUTABLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
        return done(0);
    };
    /* 1: the topic name, failing silently (the creation logs it) */
    if (topicName == nullptr || !PRESTypePlugin_serializeStringParameter(
                                    s, topicName, TOPIC_NAME_MAXIMUM, MIG_RTPS_PID_TOPIC_NAME)) {
        return done(0);
    }
    written();
    if (!parameter<PRESPsDurabilityQos, PRESPsService_serializeDurabilityQosPolicy>(
            s, &rw->qos.durability, MIG_RTPS_PID_DURABILITY, contextA)) {
        return fail("durability qos");
    }
    written();
    if (!parameter<PRESPsPresentationQos, PRESPsService_serializePresentationQosPolicy>(
            s, &rw->qos.presentation, MIG_RTPS_PID_PRESENTATION, contextA)) {
        return fail("presentation qos");
    }
    written();
    if (!parameter<int32_t, PRESPsService_serializeOwnershipQosPolicy>(
            s, &rw->qos.ownershipKind, MIG_RTPS_PID_OWNERSHIP, contextA)) {
        return fail("ownership qos");
    }
    written();
    if (!parameter<PRESPsLivelinessQos, PRESPsService_serializeLivelinessQosPolicy>(
            s, &rw->qos.liveliness, MIG_RTPS_PID_LIVELINESS, contextA)) {
        return fail("liveliness qos");
    }
    written();
    // The boolean is mapped to the wire's kinds, 2 for reliable and 1 for best effort, and is not
    // written as it stands.
    const Reliability reliability = {rw->qos.reliable ? 2 : 1, rw->qos.maxBlockingTime};
    if (!parameter<Reliability, serializeReliability>(s, &reliability, MIG_RTPS_PID_RELIABILITY,
                                                      contextA)) {
        return fail("reliability qos");
    }
    written();
    if (!parameter<PRESPsDestinationOrderQos, PRESPsService_serializeDestinationOrderQosPolicy>(
            s, &rw->qos.destinationOrder, MIG_RTPS_PID_DESTINATION_ORDER, contextA)) {
        return fail("destination order qos");
    }
    written();
    if (!PRESTypePlugin_serializePrimitiveParameter(s, &rw->qos.transportPriority,
                                                    JIX_CDR_PRIMITIVE_LONG,
                                                    MIG_RTPS_PID_TRANSPORT_PRIORITY)) {
        return fail("transport priority qos");
    }
    // This last call counts the transport priority. A parameter added after it needs its own
    // written(), or buffer->length and the part would end before it.
    written();
    return done(1);
}

int PRESPsWriter_serializeOwnImmutableInlineQos(PRESPsServiceWriterRW *rw, const char *topicName,
                                                REDAFastBufferPool *pool)
{
    if (PRESPsWriter_serializeImmutableInlineQos(rw, topicName, &rw->inlineQos.buffer, pool, 0,
                                                 nullptr, nullptr)) {
        return 1;
    }
    // The failed serialization may have published a partial list, so the part is emptied here. The
    // pool buffer itself stays in rw->inlineQos.buffer.
    rw->inlineQos.part.length = 0;
    rw->inlineQos.part.pointer = nullptr;
    return 0;
}

int PRESPsWriter_serializeMutableInlineQos(const JIXNtpTime *deadline,
                                           const JIXNtpTime *latencyBudget,
                                           const JIXNtpTime *lifespan,
                                           const int32_t *ownershipStrength,
                                           const PRESPsPartitionQosPolicy *partition,
                                           PRESPsWriterInlineQosBuffer *buffer,
                                           REDAFastBufferPool *pool, JIXCdrStream *stream,
                                           int32_t startOffset, void *, void *contextA, void *,
                                           REDAWorker *)
{
    // With partitionAlways false, a call with all policies null succeeds with an empty list.
    return serializeMutable(deadline, latencyBudget, lifespan, ownershipStrength, partition, false,
                            buffer, pool, stream, startOffset, contextA, MUTABLE_CONTEXT);
}

int PRESPsWriter_serializeMutableSampleInlineQos(const JIXNtpTime *lifespan,
                                                 const int32_t *ownershipStrength,
                                                 const PRESPsPartitionQosPolicy *partition,
                                                 PRESPsWriterInlineQosBuffer *buffer,
                                                 REDAFastBufferPool *pool, JIXCdrStream *stream,
                                                 int32_t startOffset, void *, void *contextA,
                                                 void *, REDAWorker *)
{
    // The per-sample form has no deadline or latency budget, and it carries a partition even when
    // none is given.
    return serializeMutable(nullptr, nullptr, lifespan, ownershipStrength, partition, true, buffer,
                            pool, stream, startOffset, contextA, SAMPLE_CONTEXT);
}

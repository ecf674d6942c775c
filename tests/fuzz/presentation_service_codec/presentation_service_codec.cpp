/* Fuzz entry of the service's policy deserializers. Byte 0: bit 0 the
 * stream's byte order (1 big endian, swapped on this host), bits 1 to 3 the
 * reader: 0 a partition into 8-octet pool buffers, 1 into 256-octet ones,
 * 2 NTP times (lifespan, deadline, latency budget) one after the other,
 * 3 original writer info, 4 liveliness then reliability, 5 presentation,
 * others the kinds. The rest is the stream, in a buffer of exactly its
 * size. A read must stay inside the buffer; a partition read whole is a
 * terminated list within its buffer, and what is read writes back to a
 * stream that reads the same value again. */
#include "presentation/PsServiceCodec.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Pools {
    REDAFastBufferPool *small;
    REDAFastBufferPool *large;
    Pools()
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        small = REDAFastBufferPool_new(8, 1, &p);
        large = REDAFastBufferPool_new(256, 1, &p);
        if (small == nullptr || large == nullptr) __builtin_trap();
    }
    ~Pools()
    {
        REDAFastBufferPool_delete(small);
        REDAFastBufferPool_delete(large);
    }
};

void attach(JIXCdrStream *stream, char *buffer, int length, bool bigEndian)
{
    JIXCdrStream_init(stream);
    stream->swapBytes = bigEndian ? 1 : 0;
    stream->endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    JIXCdrStream_attachBuffer(stream, buffer, length);
}

void checkInside(const JIXCdrStream &stream)
{
    if (stream.position < stream.buffer || stream.position > stream.buffer + stream.bufferLength) {
        __builtin_trap();
    }
}

void partition(JIXCdrStream *stream, REDAFastBufferPool *pool, bool bigEndian)
{
    PRESPartitionQosPolicy p = {};
    const int ok = PRESPsService_deserializePartitionQosPolicy(nullptr, &p, stream, pool);
    checkInside(*stream);
    if (p.buffer == nullptr) __builtin_trap(); /* the pools never run dry here */
    if (p.length > p.maximum) __builtin_trap();
    if (ok) {
        if (p.length >= p.maximum || std::strlen(p.buffer) != p.length) __builtin_trap();
        /* Written back and read again, the list is the same text. */
        std::vector<char> out(16 + 8 * static_cast<size_t>(p.maximum));
        JIXCdrStream again;
        attach(&again, out.data(), static_cast<int>(out.size()), bigEndian);
        if (!PRESPsService_serializePartitionQosPolicy(nullptr, &p, &again)) __builtin_trap();
        JIXCdrStream_resetPosition(&again);
        PRESPartitionQosPolicy back = {};
        if (!PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &again, pool) ||
            PRESPsService_comparePartitionQosPolicy(&p, &back) != 0) {
            __builtin_trap();
        }
        REDAFastBufferPool_returnBuffer(pool, back.buffer);
    }
    REDAFastBufferPool_returnBuffer(pool, p.buffer);
}

/* Reads one value with read, writes it back and compares the octets. */
template <typename T>
void roundTrip(JIXCdrStream *stream, bool bigEndian, int (*read)(void *, T *, JIXCdrStream *),
               int (*write)(void *, const T *, JIXCdrStream *))
{
    T value{};
    char *const start = stream->position;
    const int ok = read(nullptr, &value, stream);
    checkInside(*stream);
    if (!ok) return;
    const int used = static_cast<int>(stream->position - start);
    std::vector<char> out(static_cast<size_t>(used) + 8);
    JIXCdrStream again;
    attach(&again, out.data(), static_cast<int>(out.size()), bigEndian);
    /* The same distance from a 4-aligned origin as the value read. */
    const int offset = static_cast<int>((start - stream->alignmentOrigin) % 4);
    again.position += offset;
    if (!write(nullptr, &value, &again)) __builtin_trap();
    JIXCdrStream_resetPosition(&again);
    again.position += offset;
    T back{};
    if (!read(nullptr, &back, &again) || std::memcmp(&back, &value, sizeof value) != 0) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static Pools pools;
    if (size < 1) return 0;
    const bool bigEndian = (input[0] & 1) != 0;
    const int reader = (input[0] >> 1) & 7;
    std::vector<char> message(input + 1, input + size);
    JIXCdrStream stream;
    attach(&stream, message.data(), static_cast<int>(message.size()), bigEndian);
    switch (reader) {
    case 0: partition(&stream, pools.small, bigEndian); break;
    case 1: partition(&stream, pools.large, bigEndian); break;
    case 2:
        roundTrip<JIXNtpTime>(&stream, bigEndian, PRESPsService_deserializeLifespanQosPolicy,
                              PRESPsService_serializeLifespanQosPolicy);
        roundTrip<JIXNtpTime>(&stream, bigEndian, PRESPsService_deserializeDeadlineQosPolicy,
                              PRESPsService_serializeDeadlineQosPolicy);
        roundTrip<JIXNtpTime>(&stream, bigEndian, PRESPsService_deserializeLatencyBudgetQosPolicy,
                              PRESPsService_serializeLatencyBudgetQosPolicy);
        break;
    case 3:
        roundTrip<PRESOriginalWriterInfo>(&stream, bigEndian,
                                          PRESPsService_deserializeOriginalWriterInfo,
                                          PRESPsService_serializeOriginalWriterInfo);
        break;
    case 4:
        roundTrip<PRESLivelinessQosPolicy>(&stream, bigEndian,
                                           PRESPsService_deserializeLivelinessQosPolicy,
                                           PRESPsService_serializeLivelinessQosPolicy);
        roundTrip<PRESReliabilityQosPolicy>(&stream, bigEndian,
                                            PRESPsService_deserializeReliabilityQosPolicy,
                                            PRESPsService_serializeReliabilityQosPolicy);
        break;
    case 5:
        /* Booleans other than octet 1 read as 0, so what was read is what
         * compares. */
        roundTrip<PRESPsPresentationQos>(&stream, bigEndian,
                                         PRESPsService_deserializePresentationQosPolicy,
                                         PRESPsService_serializePresentationQosPolicy);
        break;
    default:
        roundTrip<PRESDurabilityQosPolicy>(&stream, bigEndian,
                                           PRESPsService_deserializeDurabilityQosPolicy,
                                           PRESPsService_serializeDurabilityQosPolicy);
        roundTrip<PRESOwnershipQosPolicy>(&stream, bigEndian,
                                          PRESPsService_deserializeOwnershipQosPolicy,
                                          PRESPsService_serializeOwnershipQosPolicy);
        break;
    }
    return 0;
}

/* Fuzz entry: a received DATA or DATA_BATCH through a live keyed queue's
 * key hash operations, the way the receive path asks them. Byte 0: bit 0
 * little endian, bit 1 a DATA_BATCH, bit 2 a protected payload (the test
 * decoder inverts every octet), bit 3 keys over 16 octets (MD5 key
 * hashes); byte 1 the DATA flags; bytes 2 and 3 (little endian) the length
 * of the first part: the inline QoS of a DATA or the sample information of
 * a batch; then that part and the payload, each in a buffer of exactly its
 * size. Every walk must stay inside its buffers, a reported key hash must
 * have length 16 (the nil one after a failure), and the queue's streams and
 * scratch buffer must be as they were. */
#include "../../presentation/CstReaderCollatorFuzzSupport.h"
#include "../../presentation/KeyedTestTypePlugin.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Rig {
    PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
    PRESReaderQueueSecurityOperations ops{};
    void *security[5] = {&ops, nullptr, nullptr, nullptr, nullptr};
    PRESCstReaderCollator *queue = nullptr;
    Rig()
    {
        ops.transformIncomingSerializedData = jixtest::invertingTransform;
        PRESCstReaderCollatorProperty property;
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.poolBufferMaxSize = 64;
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, security, nullptr);
        if (queue == nullptr) __builtin_trap();
    }
};

void checkKeyHash(const PRESCstReaderCollatorKeyHash &h) { if (h.length != 16) __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig rig;
    static jixtest::FuzzedData in;
    if (!in.parse(data, size)) return 0;
    const uint8_t mode = in.mode;
    const int isBatch = in.isBatch;
    MIGGeneratorSample &r = in.received;
    jixtest::KeyedTestType::maxKeySize() = (mode & 8) ? 32 : 4;

    int writerHandle = 0;
    void *crypto = (mode & 4) ? &writerHandle : nullptr;
    PRESCstReaderCollator *q = rig.queue;
    const JIXCdrStream stream = *q->stream;
    const JIXCdrStream info = *q->batchSampleInfoStream;

    PRESCstReaderCollatorKeyHash h;
    std::memset(&h, 0xA5, sizeof h.value);
    h.length = 16;
    if (!isBatch) {
        if (PRESCstReaderCollator_getKeyHash(q, &h, &r, nullptr, crypto, r.flags, 0,
                                             r.receivedPayload.length)) {
            checkKeyHash(h);
        }
        PRESCstReaderCollator_releaseDecodedSample(q);
    }
    if (!PRESCstReaderCollator_getLastInstanceKeyHash(q, &h, &r, nullptr, crypto, isBatch)) {
        static const uint8_t zeros[16] = {};
        if (std::memcmp(h.value, zeros, 16) != 0) __builtin_trap();
    }
    checkKeyHash(h);
    if (q->stream->buffer != stream.buffer || q->stream->position != stream.position ||
        q->batchSampleInfoStream->buffer != info.buffer ||
        q->batchSampleInfoStream->position != info.position || q->sampleDecoded) {
        __builtin_trap();
    }
    return 0;
}

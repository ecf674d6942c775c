/* What the keyed reader queue's fuzz targets share: the security double
 * that decodes a protected payload by inverting every octet, and the
 * received DATA an input stands for.
 * Threads: the fuzzer's thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORFUZZSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORFUZZSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace jixtest {

/* transformIncomingSerializedData: out = every octet of in inverted;
 * refuses an input above capacity. */
inline int invertingTransform(void *, REDABuffer *out, int32_t capacity, const char *in,
                              int32_t inLength, void *, void *)
{
    if (inLength > capacity) return 0;
    for (int32_t i = 0; i < inLength; ++i) out->pointer[i] = static_cast<char>(~in[i]);
    out->length = inLength;
    return 1;
}

/* An input as a received DATA: byte 0 the mode (bit 0 little endian, bit 1
 * a DATA_BATCH; the other bits are the target's), byte 1 the DATA flags,
 * bytes 2 and 3 (little endian) the length of the first part (a DATA's
 * inline QoS or a batch's sample information), then that part and the
 * payload, each copied into a buffer of exactly its size. */
struct FuzzedData {
    uint8_t mode = 0;
    int isBatch = 0;
    std::vector<char> first;
    std::vector<char> payload;
    MIGGeneratorSample received;
    /* Returns: false when the input is too short. */
    bool parse(const uint8_t *data, size_t size)
    {
        if (size < 4) return false;
        mode = data[0];
        size_t firstLength = static_cast<size_t>(data[2]) | (static_cast<size_t>(data[3]) << 8);
        if (firstLength > size - 4) firstLength = size - 4;
        first.assign(data + 4, data + 4 + firstLength);
        payload.assign(data + 4 + firstLength, data + size);
        std::memset(&received, 0, sizeof received);
        received.flags = static_cast<uint8_t>((data[1] & ~1u) | (mode & 1));
        received.receivedPayload = {static_cast<int32_t>(payload.size()), payload.data()};
        isBatch = (mode & 2) ? 1 : 0;
        if (isBatch) {
            /* A batch's sample information is never a null pointer: the
             * decoder points it into the message even when it is empty. */
            if (first.empty()) first.reserve(1);
            received.sampleInfo = {static_cast<int32_t>(first.size()), first.data()};
        } else {
            received.inlineQos = {static_cast<int32_t>(first.size()), first.data()};
        }
        return true;
    }
};

}  // namespace jixtest

#endif

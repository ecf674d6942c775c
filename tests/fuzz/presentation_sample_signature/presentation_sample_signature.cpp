/* Fuzz entry: reads the input as a sample signature from inline QoS
 * parameter 0x8019. Byte 0 selects the byte order (bit 0: big endian) and
 * the alignment offset at which the signature starts (bits 1-3); the rest
 * is the value, in a buffer of exactly its size. A signature that reads
 * must have at most 512 octets and write back to the same octets. */
#include "presentation/SampleSignature.h"

#include "presentation/PresentationLog.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    PRESLog_setBitmaps(0, 0);
    const int offset = (data[0] >> 1) & 7;
    std::vector<char> content(static_cast<size_t>(offset), 0);
    content.insert(content.end(), data + 1, data + size);
    content.shrink_to_fit();
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, content.empty() ? nullptr : content.data(),
                              static_cast<int>(content.size()));
    s.endian = (data[0] & 1) ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    s.swapBytes = data[0] & 1;
    if (!JIXCdrStream_incrementCurrentPosition(&s, offset)) return 0;
    PRESSampleSignature signature;
    std::memset(&signature, 0xA5, sizeof signature);
    if (!PRESSampleSignature_deserialize(nullptr, &signature, &s)) return 0;
    if (signature.length > PRES_SAMPLE_SIGNATURE_VALUE_MAX || signature.flag != 0 ||
        s.position > s.buffer + s.bufferLength) {
        __builtin_trap();
    }
    const int32_t read = JIXCdrStream_getCurrentPositionOffset(&s);
    std::vector<char> again(content.size() + 8, 0);
    JIXCdrStream w;
    JIXCdrStream_init(&w);
    JIXCdrStream_attachBuffer(&w, again.data(), static_cast<int>(again.size()));
    w.endian = s.endian;
    w.swapBytes = s.swapBytes;
    w.zeroPadding = 1;
    if (!JIXCdrStream_incrementCurrentPosition(&w, offset) ||
        !PRESSampleSignature_serialize(nullptr, &signature, &w) ||
        JIXCdrStream_getCurrentPositionOffset(&w) != read) {
        __builtin_trap();
    }
    /* The items (not the alignment padding, which a reader skips) match. */
    const int32_t valueAt = read - static_cast<int32_t>(signature.length);
    if (std::memcmp(again.data() + valueAt, content.data() + valueAt, signature.length) != 0 ||
        std::memcmp(again.data() + valueAt - 8, content.data() + valueAt - 8, 8) != 0) {
        __builtin_trap();
    }
    return 0;
}

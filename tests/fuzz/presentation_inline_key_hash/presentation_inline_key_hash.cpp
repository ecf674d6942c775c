/* Fuzz entry: reads the input as the inline QoS of a received sample the way
 * the keyed queue looks for its key hash. Byte 0 selects the byte order
 * (bit 0: big endian) and whether the walk goes on to the end as for a batch
 * member (bit 1); the rest is the parameter list, in a buffer of exactly its
 * size. The walk must stay inside the input and a found key hash must have
 * length 16. */
#include "presentation/CstReaderCollator.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<char> list(data + 1, data + size);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, list.data(), static_cast<int>(list.size()));
    s.endian = (mode & 1) ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    s.swapBytes = s.endian != s.hostEndian ? 1 : 0;
    PRESCstReaderCollatorKeyHash h;
    std::memset(&h, 0, sizeof h);
    int32_t found = 0;
    const int ok = PRESCstReaderCollator_readInlineKeyHash(&s, &h, &found, (mode >> 1) & 1);
    if (s.position < s.buffer || s.position > s.buffer + s.bufferLength) __builtin_trap();
    if (ok && found && h.length != 16) __builtin_trap();
    return 0;
}

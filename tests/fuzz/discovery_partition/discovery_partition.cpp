/* Fuzz entry: the partition reader. A read partition must be its joined
 * names within the pool buffer, NUL-terminated at its length, and must
 * write back; the buffer goes back afterwards. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    REDAFastBufferPool *pool = in.newPool();
    PRESPartitionQosPolicy value = {};
    const int ok = DISCBuiltin_deserializePartitionQosPolicy(pool, &value, &in.stream);
    in.checkPosition();
    if (ok) {
        if (value.length >= value.maximum || value.buffer[value.length] != 0) __builtin_trap();
        std::vector<char> out(8 + 8 * (value.length + 1) + value.length);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        /* No name holds a NUL of its own, so the joined text ends at its
         * length and writes back (a name's own comma splits it in two). */
        if (std::memchr(value.buffer, 0, value.length) != nullptr) __builtin_trap();
        if (!DISCBuiltin_serializePartitionQosPolicy(nullptr, &value, &w)) __builtin_trap();
    }
    if (value.buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, value.buffer);
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}

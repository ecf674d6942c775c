/* Fuzz entry: the transport info reader: at most the buffer's entries,
 * written back unchanged; the buffer goes back afterwards. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    REDAFastBufferPool *pool = in.newPool();
    // Zeroed so that elements is null unless the reader sets it, which the test before the
    // buffer's return depends on.
    PRESTransportInfoSeq value = {};
    const int ok = DISCBuiltin_deserializeTransportInfoSeq(nullptr, pool, &value, &in.stream);
    in.checkPosition();
    if (ok) {
        if (value.length > value.maximum) __builtin_trap();
        // Eight octets plus eight per entry, so three entries get 32; a writer that needs more
        // fails and traps.
        std::vector<char> out(8 + 8 * value.length);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        if (!DISCBuiltin_serializeTransportInfoSeq(nullptr, &value, &w)) __builtin_trap();
    }
    // Outside the accepted branch, so a buffer left by a refused read is returned too, before the
    // pool is checked.
    if (value.elements != nullptr) REDAFastBufferPool_returnBuffer(pool, value.elements);
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}

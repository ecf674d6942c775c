/* Fuzz entry: the property list reader. The pool's buffers hold the
 * largest count (from the selector, 0 to 15) of entries followed by the
 * string space of the input's pool size. Every entry kept must lie in the
 * string space, NUL-terminated, and the pool buffer goes back. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    const uint32_t maxCount = in.selector & 15;
    const uint32_t capacity = static_cast<uint32_t>(in.poolBufferSize);
    REDAFastBufferPool *pool = nullptr;
    if (maxCount > 0) {
        in.poolBufferSize = static_cast<int>(maxCount * sizeof(PRESProperty) + capacity);
        pool = in.newPool();
    }
    PRESPropertyQosPolicy list;
    DISCBuiltin_deserializePropertyQosPolicy(&in.stream, &list, pool, maxCount, capacity);
    in.checkPosition();
    if (list.length > maxCount || list.stringUsed > list.stringCapacity) __builtin_trap();
    for (uint32_t i = 0; i < list.length; ++i) {
        for (const char *s : {list.entries[i].name, list.entries[i].value}) {
            if (s < list.stringSpace || s >= list.stringSpace + list.stringUsed) __builtin_trap();
            if (std::memchr(s, 0, static_cast<size_t>(list.stringSpace + list.stringUsed - s)) ==
                nullptr) {
                __builtin_trap();
            }
        }
    }
    if (list.entries != nullptr) REDAFastBufferPool_returnBuffer(pool, list.entries);
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}

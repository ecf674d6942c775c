/* Fuzz entry: the locator filter reader. An accepted property's channel
 * records and expressions lie in its pool buffer, each filter keeps at
 * most 16 locators, and it writes back; a refused one has given its
 * buffer back. */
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
    // Nothing is set here, so the last branch below relies on the reader storing expressionSpace
    // even when it refuses the input.
    PRESLocatorFilterQosProperty value;
    const int ok = DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &value, &in.stream);
    in.checkPosition();
    // An accepted property with no channels takes the other branch and must hold no buffer.
    if (ok && value.length > 0) {
        const char *begin = value.expressionSpace;
        const char *end = begin + value.expressionCapacity;
        if (value.expressionUsed > value.expressionCapacity) __builtin_trap();
        for (uint32_t i = 0; i < value.length; ++i) {
            const PRESLocatorFilterChannel &c = value.channels[i];
            // A record may end exactly at the end of the buffer, hence the comparison with one
            // past it.
            if (reinterpret_cast<const char *>(&c + 1) > end) __builtin_trap();
            if (c.locators.count < 0 || c.locators.count > PRES_LOCATOR_LIST_MAX) __builtin_trap();
            const char *e = reinterpret_cast<const char *>(c.filterExpression.octets);
            // The length counts the closing NUL: "abc" has length 4 and its NUL at index 3.
            if (e < begin || e + c.filterExpression.length > end ||
                e[c.filterExpression.length - 1] != 0) {
                __builtin_trap();
            }
        }
        // Each channel is given the whole expression capacity, a generous bound as the channels
        // share that space. Two channels and a capacity of 1000 give 264 + 2 * 1392 = 3048 octets.
        std::vector<char> out(8 + 256 + value.length * (8 + 16 * 24 + value.expressionCapacity));
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        if (!DISCBuiltin_serializeLocatorFilterQosProperty(nullptr, &value, &w)) __builtin_trap();
        // Channels and expressions lie in this buffer, so it goes back only after the write.
        REDAFastBufferPool_returnBuffer(pool, value.expressionSpace);
    } else if (value.expressionSpace != nullptr) {
        __builtin_trap();
    }
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}

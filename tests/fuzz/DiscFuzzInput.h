/* What the discovery codec fuzz targets share: the input format and the
 * value's view. Input: selector (1 octet), flags (1: bit 0 little-endian,
 * bits 1-2 the alignment 0 to 3 of the value's first octet), pool buffer
 * size (2, little-endian), pool buffer count (1), then the value. The
 * value is copied into a heap block of exactly alignment + its length, the
 * stream's origin at the block's start and its position at the alignment,
 * so under ASan any read past the value fails. */
#ifndef TESTS_FUZZ_DISCFUZZINPUT_H
#define TESTS_FUZZ_DISCFUZZINPUT_H

#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct DiscFuzzInput {
    uint8_t selector = 0;
    int littleEndian = 0;
    int alignment = 0;
    int poolBufferSize = 0;  /* 0: no pool */
    int poolBufferCount = 0;
    std::vector<char> block; /* alignment octets, then the value */
    JIXCdrStream stream;

    /* Returns: false when the input is shorter than its header. */
    bool parse(const uint8_t *data, size_t size)
    {
        if (size < 5) return false;
        selector = data[0];
        littleEndian = data[1] & 1;
        alignment = (data[1] >> 1) & 3;
        poolBufferSize = data[2] | (data[3] << 8);
        poolBufferCount = (data[4] & 7) + 1;
        block.assign(static_cast<size_t>(alignment), 0);
        block.insert(block.end(), data + 5, data + size);
        block.shrink_to_fit();
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, block.data(), static_cast<int>(block.size()));
        stream.endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        stream.swapBytes = littleEndian ? 0 : 1;
        stream.position += alignment;
        return true;
    }

    /* Traps unless the stream's position lies within the value. */
    void checkPosition() const
    {
        if (stream.position < stream.buffer ||
            stream.position > stream.buffer + stream.bufferLength) {
            __builtin_trap();
        }
    }

    /* Returns: a pool of the input's buffer size and count that cannot
     * grow, or NULL for a size of 0. */
    REDAFastBufferPool *newPool() const
    {
        if (poolBufferSize == 0) return nullptr;
        REDAFastBufferPoolProperty p;
        std::memset(&p, 0, sizeof p);
        p.growth.initial = poolBufferCount;
        p.growth.maximal = poolBufferCount;
        p.growth.increment = 0;
        return REDAFastBufferPool_new(poolBufferSize, 8, &p);
    }

    /* Traps unless every buffer of pool is back. */
    static void checkAllReturned(REDAFastBufferPool *pool)
    {
        if (pool == nullptr) return;
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        if (info.inUseCount != 0) __builtin_trap();
    }
};

#endif

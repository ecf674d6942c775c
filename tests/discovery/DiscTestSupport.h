/* Test support of the discovery codecs: a stream over a zero-filled buffer
 * in either byte order, starting at a chosen alignment, and the pools the
 * receive tests read into. */
#ifndef TESTS_DISCOVERY_DISCTESTSUPPORT_H
#define TESTS_DISCOVERY_DISCTESTSUPPORT_H

#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"

#include "rtps/RtpsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

/* Appends zeros to b until its size is a multiple of n (alignment counted
 * from the buffer's first octet, as the stream's origin). */
inline Bytes &padTo(Bytes &b, int n)
{
    while (b.size() % n != 0) b.u8(0);
    return b;
}

/* A stream over size octets, positioned at alignment, little-endian when
 * le. The octets before the position are 0xEE. */
struct TestStream {
    std::vector<char> buffer;
    JIXCdrStream s;
    TestStream(int size, int le, int alignment = 0) : buffer(size, 0)
    {
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer.data(), size);
        s.endian = le ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        s.swapBytes = le ? 0 : 1;
        s.zeroPadding = 1;
        if (alignment > 0) std::memset(buffer.data(), 0xEE, alignment);
        s.position += alignment;
    }
    /* A stream reading the given octets (exactly their length). */
    TestStream(const Bytes &bytes, int le) : TestStream(bytes.size(), le, 0)
    {
        if (bytes.size() > 0) std::memcpy(buffer.data(), bytes.v.data(), bytes.size());
    }
    int offset() const { return static_cast<int>(s.position - s.buffer); }
    std::vector<uint8_t> written() const
    {
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + offset());
    }
};

/* A fast buffer pool of count buffers of size octets, 8-aligned, that
 * cannot grow; deleted at the end of the test. */
struct TestPool {
    REDAFastBufferPool *pool = nullptr;
    TestPool(int size, int count, int alignment = 8)
    {
        REDAFastBufferPoolProperty p;
        std::memset(&p, 0, sizeof p);
        p.growth.initial = count;
        p.growth.maximal = count;
        p.growth.increment = 0;
        pool = REDAFastBufferPool_new(size, alignment, &p);
        EXPECT_NE(pool, nullptr);
    }
    ~TestPool() { REDAFastBufferPool_delete(pool); }
    TestPool(const TestPool &) = delete;
    TestPool &operator=(const TestPool &) = delete;
    /* Returns: the buffers handed out and not yet returned. */
    int inUse() const
    {
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    }
    int bufferSize() const { return REDAFastBufferPool_getBufferSize(pool); }
};

#endif

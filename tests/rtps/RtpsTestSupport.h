/* Test support of the RTPS message layer: a byte builder that writes
 * values in either order, in-memory list contents for the encoders, hex
 * printing and the text of a per-worker timing record. */
#ifndef TESTS_RTPS_RTPSTESTSUPPORT_H
#define TESTS_RTPS_RTPSTESTSUPPORT_H

#include "rtps/RtpsContent.h"

#include "datastruct/buffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/* Appends values in the chosen order (little-endian when le). */
struct Bytes {
    std::vector<uint8_t> v;
    int le = 1;
    explicit Bytes(int littleEndian = 1) : le(littleEndian) {}
    Bytes &u8(uint32_t x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes &u16(uint32_t x)
    {
        return le ? u8(x).u8(x >> 8) : u8(x >> 8).u8(x);
    }
    Bytes &u32(uint32_t x)
    {
        return le ? u16(x).u16(x >> 16) : u16(x >> 16).u16(x);
    }
    /* A network-order word whatever the order. */
    Bytes &be32(uint32_t x) { return u8(x >> 24).u8(x >> 16).u8(x >> 8).u8(x); }
    Bytes &guid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return be32(a).be32(b).be32(c).be32(d);
    }
    Bytes &sn(int32_t high, uint32_t low)
    {
        return u32(static_cast<uint32_t>(high)).u32(low);
    }
    Bytes &raw(const std::string &s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes &zeros(size_t n)
    {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes &append(const Bytes &o)
    {
        v.insert(v.end(), o.v.begin(), o.v.end());
        return *this;
    }
    int size() const { return static_cast<int>(v.size()); }
    char *data() { return reinterpret_cast<char *>(v.data()); }
};

/* An in-memory APP_ACK content of two virtual writers, {7, 7, 7, 1} with
 * the interval 1-4 and the 5-octet response "reply" (cycle 11) and
 * {7, 7, 7, 2} with 6-6 and no response (cycle 12). Points into itself:
 * not copied. */
struct TwoWriterAppAck {
    REDAInlineList list;
    MIGRtpsAppAck ack;
    REDASequenceNumberInterval withResponse;
    REDASequenceNumberInterval noResponse;
    MIGRtpsGuid v1 = {7, 7, 7, 1};
    MIGRtpsGuid v2 = {7, 7, 7, 2};
    MIGRtpsAppAckPerVirtualWriter a;
    MIGRtpsAppAckPerVirtualWriter b;
    TwoWriterAppAck()
    {
        REDAInlineList_init(&list);
        MIGRtpsAppAck_setFromList(&ack, &list);
        std::memset(&withResponse, 0, sizeof withResponse);
        withResponse.first = {0, 1};
        withResponse.last = {0, 4};
        withResponse.userData = {5, const_cast<char *>("reply")};
        withResponse.userDataValid = 1;
        /* Every virtual writer carries an interval: a part without any
         * (L = 4) is refused by the reader. */
        std::memset(&noResponse, 0, sizeof noResponse);
        noResponse.first = {0, 6};
        noResponse.last = {0, 6};
        MIGRtpsAppAckPerVirtualWriter_initialize(&a, &v1, nullptr, &withResponse, 11);
        MIGRtpsAppAckPerVirtualWriter_initialize(&b, &v2, nullptr, &noResponse, 12);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &a);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &b);
    }
    TwoWriterAppAck(const TwoWriterAppAck &) = delete;
    TwoWriterAppAck &operator=(const TwoWriterAppAck &) = delete;
};

/* An in-memory virtual-heartbeat list of two writers {1, 2, 3, 0x102} and
 * {1, 2, 3, 0x202} with virtualCount (2 or 3) virtual writers: vw[i] is
 * {7, 7, 7, 1 + i}, last available 20 + i; the first belongs to the
 * first writer, the others to the second. Points into itself: not
 * copied. */
struct TwoWriterInfos {
    REDAInlineList writers;
    MIGRtpsWriterInfoList infos;
    MIGRtpsWriterInfo w[2];
    REDAInlineList vlists[2];
    MIGRtpsVirtualWriterInfo vw[3];
    explicit TwoWriterInfos(int virtualCount)
    {
        REDAInlineList_init(&writers);
        MIGRtpsWriterInfoList_initFromInlineList(&infos, &writers);
        std::memset(w, 0, sizeof w);
        std::memset(vw, 0, sizeof vw);
        for (int i = 0; i < 2; ++i) {
            REDAInlineList_init(&vlists[i]);
            w[i].writerGuid = {1, 2, 3, 0x102u + 0x100u * i};
            w[i].virtualWriterList = &vlists[i];
            MIGRtpsWriterInfoList_addWriterInfo(&infos, &w[i]);
        }
        for (int i = 0; i < virtualCount && i < 3; ++i) {
            vw[i].virtualGuid = {7, 7, 7, 1u + i};
            vw[i].lastAvailableVirtualSn = {0, 20u + i};
            REDAInlineList_addNodeToBackEA(&vlists[i == 0 ? 0 : 1], &vw[i].node);
        }
    }
    TwoWriterInfos(const TwoWriterInfos &) = delete;
    TwoWriterInfos &operator=(const TwoWriterInfos &) = delete;
};

inline std::string rtpsHex(const void *data, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x",
                      static_cast<const uint8_t *>(data)[i]);
        out += two;
    }
    return out;
}

/* The text toString writes for a per-worker timing record into a buffer
 * of 80 characters; "" when it refused. */
template <class Stat>
std::string printedTiming(char *(*toString)(const Stat *, REDABuffer *), const Stat &stat)
{
    char text[80] = {};
    REDABuffer buffer = {sizeof text, text};
    return toString(&stat, &buffer) != nullptr ? std::string(text) : std::string();
}

#endif

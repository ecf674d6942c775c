/* Test support of the RTPS message layer: a byte builder that writes
 * values in either order, and hex printing. */
#ifndef TESTS_RTPS_RTPSTESTSUPPORT_H
#define TESTS_RTPS_RTPSTESTSUPPORT_H

#include <cstdint>
#include <cstdio>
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

#endif

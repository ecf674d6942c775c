/* Hex: bytes as text, for assertions on wire images and digests.
 * Threads: any; no state. */
#ifndef TESTS_SUPPORT_HEX_H
#define TESTS_SUPPORT_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace jixtest {

/* Returns: the length bytes at data as lower-case hex, two digits each. */
inline std::string hex(const void *data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace jixtest

#endif

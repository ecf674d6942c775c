/* Helpers shared by the CDR tests (tests only). */
#ifndef TESTS_CDR_CDRTESTSUPPORT_H
#define TESTS_CDR_CDRTESTSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/* Returns: length bytes at data as lower-case hex, two digits each. */
inline std::string cdrTestHex(const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        out += byte;
    }
    return out;
}

#endif

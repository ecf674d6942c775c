/* Helpers shared by the CDR tests (tests only). */
#ifndef TESTS_CDR_CDRTESTSUPPORT_H
#define TESTS_CDR_CDRTESTSUPPORT_H

#include "support/Hex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/* Returns: length bytes at data as lower-case hex, two digits each. */
inline std::string cdrTestHex(const void *data, size_t length)
{
    return jixtest::hex(data, length);
}

#endif

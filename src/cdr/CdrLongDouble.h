/* JIXCdrLongDouble: a 128-bit extended floating-point value held as its 16
 * raw octets in memory order. Nothing computes with it or converts it to a
 * native floating type; it is stored, copied and encoded as octets.
 * Layer: cdr. Threads: a plain value. */
#ifndef CDR_CDRLONGDOUBLE_H
#define CDR_CDRLONGDOUBLE_H

#include <cstdint>

struct JIXCdrLongDouble {
    uint8_t bytes[16]; /* the value's octets, first octet first in memory */
};

#endif

/* REDASequenceNumber: the 64-bit sample sequence number of the protocol,
 * kept as a signed high word and an unsigned low word (value high x 2^32 +
 * low), with its order and arithmetic. Layer: datastruct. Threads: plain
 * values; no shared state. */
#ifndef DATASTRUCT_SEQUENCENUMBER_H
#define DATASTRUCT_SEQUENCENUMBER_H

#include <cstdint>

#include "platform/BranchHint.h"

/* A sequence number. A plain value record laid out by its users. */
struct REDASequenceNumber {
    int32_t high; /* most significant word, signed */
    uint32_t low; /* least significant word */
};

/* The smallest and largest numbers, and zero. */
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_ZERO = {0, 0};
/* The number records hold while theirs is unknown or not set yet. */
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_UNKNOWN = {-1, 0xFFFFFFFFu};
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_MIN = {INT32_MIN, 0};
constexpr REDASequenceNumber REDA_SEQUENCE_NUMBER_MAX = {INT32_MAX, 0xFFFFFFFFu};

/* Compares by high as signed, then by low as unsigned.
 * Returns: -1, 0 or 1 as left orders before, equal to or after right. */
inline int REDASequenceNumber_compare(const REDASequenceNumber *left,
                                      const REDASequenceNumber *right)
{
    if (left->high != right->high) return left->high < right->high ? -1 : 1;
    if (left->low != right->low) return left->low < right->low ? -1 : 1;
    return 0;
}

/* Returns: whether left orders before (after) right, as the compare orders
 * them; laid out for the common case, in which the high words are equal. */
inline bool REDASequenceNumber_isBefore(const REDASequenceNumber &left,
                                        const REDASequenceNumber &right)
{
    if (JIX_UNLIKELY(left.high != right.high)) return left.high < right.high;
    return left.low < right.low;
}
inline bool REDASequenceNumber_isAfter(const REDASequenceNumber &left,
                                       const REDASequenceNumber &right)
{
    return REDASequenceNumber_isBefore(right, left);
}
/* Returns: whether left and right are the same number. */
inline bool REDASequenceNumber_isEqual(const REDASequenceNumber &left,
                                       const REDASequenceNumber &right)
{
    return left.high == right.high && left.low == right.low;
}

/* Returns: whether sn is zero (REDA_SEQUENCE_NUMBER_ZERO). */
inline bool REDASequenceNumber_isZero(const REDASequenceNumber &sn)
{
    return sn.high == 0 && sn.low == 0;
}
/* Returns: whether sn is the largest, REDA_SEQUENCE_NUMBER_MAX (it has no
 * successor). */
inline bool REDASequenceNumber_isLargest(const REDASequenceNumber &sn)
{
    return sn.high == INT32_MAX && sn.low == 0xFFFFFFFFu;
}
/* Returns: whether sn is REDA_SEQUENCE_NUMBER_UNKNOWN. */
inline bool REDASequenceNumber_isUnknown(const REDASequenceNumber &sn)
{
    return sn.high == -1 && sn.low == 0xFFFFFFFFu;
}

/* The same as a compare function over two REDASequenceNumber records. */
int REDASequenceNumber_compareFnc(const void *left, const void *right);

/* Advances sn to its successor (the low word carries into the high). */
inline void REDASequenceNumber_plusplus(REDASequenceNumber *sn)
{
    if (++sn->low == 0) {
        sn->high = static_cast<int32_t>(static_cast<uint32_t>(sn->high) + 1u);
    }
}

/* Moves sn to its predecessor (the low word borrows from the high). */
inline void REDASequenceNumber_minusminus(REDASequenceNumber *sn)
{
    if (sn->low-- == 0) {
        sn->high = static_cast<int32_t>(static_cast<uint32_t>(sn->high) - 1u);
    }
}

/* Returns: the successor of sn, as plusplus makes it. */
inline REDASequenceNumber REDASequenceNumber_successor(REDASequenceNumber sn)
{
    REDASequenceNumber_plusplus(&sn);
    return sn;
}

/* Returns: the predecessor of sn, as minusminus makes it. */
inline REDASequenceNumber REDASequenceNumber_predecessor(REDASequenceNumber sn)
{
    REDASequenceNumber_minusminus(&sn);
    return sn;
}

/* Returns: the value high x 2^32 + low (wrapping like the words). */
inline int64_t REDASequenceNumber_toInt64(const REDASequenceNumber *sn)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sn->high)) << 32) |
                                sn->low);
}

/* Returns: the sequence number of value. */
inline REDASequenceNumber REDASequenceNumber_fromInt64(int64_t value)
{
    uint64_t bits = static_cast<uint64_t>(value);
    return REDASequenceNumber{static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)),
                              static_cast<uint32_t>(bits)};
}

/* Stores left + right in *answer (modulo 2^64); answer may be an operand. */
inline void REDASequenceNumber_add(REDASequenceNumber *answer,
                                   const REDASequenceNumber *left,
                                   const REDASequenceNumber *right)
{
    *answer = REDASequenceNumber_fromInt64(static_cast<int64_t>(
        static_cast<uint64_t>(REDASequenceNumber_toInt64(left)) +
        static_cast<uint64_t>(REDASequenceNumber_toInt64(right))));
}

/* Stores left - right in *answer (modulo 2^64); answer may be an operand. */
inline void REDASequenceNumber_subtract(REDASequenceNumber *answer,
                                        const REDASequenceNumber *left,
                                        const REDASequenceNumber *right)
{
    *answer = REDASequenceNumber_fromInt64(static_cast<int64_t>(
        static_cast<uint64_t>(REDASequenceNumber_toInt64(left)) -
        static_cast<uint64_t>(REDASequenceNumber_toInt64(right))));
}

/* Prints indent steps of three blanks, "description: " when description is
 * not NULL, then "(%#010X,%08X)\n" with high and low through the debug
 * printer. */
void REDASequenceNumber_print(const REDASequenceNumber *sn,
                              const char *description, int indent);

#endif

/* TypeCodeImpl: helpers shared by the TypeCode*.cpp files only.
 * Layer: cdr. Threads: as TypeCode.h. */
#ifndef CDR_TYPECODEIMPL_H
#define CDR_TYPECODEIMPL_H

#include "cdr/TypeCode.h"

#include <cstring>

namespace jix_typecode_detail {

/* Returns: the first 32-bit word of tc in host order. */
inline uint32_t firstWord(const JIXCdrTypeCode *tc)
{
    uint32_t word;
    std::memcpy(&word, tc, sizeof word);
    return word;
}

/* The kind of a kind word: bit 31 and bits 8-15 cleared. */
inline uint32_t kindOfWord(uint32_t word)
{
    return word & ~(JIX_CDR_TK_FLAG_SERIALIZED | JIX_CDR_TK_FLAGS_MASK);
}

/* Kinds whose body starts with a name. */
inline bool isNamedKind(uint32_t kind)
{
    return kind == JIX_CDR_TK_STRUCT || kind == JIX_CDR_TK_UNION ||
           kind == JIX_CDR_TK_ENUM || kind == JIX_CDR_TK_ALIAS ||
           kind == JIX_CDR_TK_VALUE || kind == JIX_CDR_TK_SPARSE;
}

/* Kinds with member elements. */
inline bool isAggregateKind(uint32_t kind)
{
    return kind == JIX_CDR_TK_STRUCT || kind == JIX_CDR_TK_UNION ||
           kind == JIX_CDR_TK_ENUM || kind == JIX_CDR_TK_VALUE ||
           kind == JIX_CDR_TK_SPARSE;
}

}  // namespace jix_typecode_detail

/* Returns: the kind of a record's kind word (bits 8-15 cleared). */
inline uint32_t JIXCdrTypeCode_recordKindI(const JIXCdrTypeCode *tc)
{
    return tc->kind & ~JIX_CDR_TK_FLAGS_MASK;
}

/* Sums the member counts along tc's base chain (aliases followed, a null
 * kind ends it): the id of the first member tc itself declares when ids are
 * derived. Returns: 1, or 0 when an accessor fails or the chain is longer
 * than a validated type code allows. */
int JIXCdrTypeCode_getBaseIdOffsetI(const JIXCdrTypeCode *tc,
                                    uint32_t *offset);

/* Turns the stored type code in the length octets at octets (kind word
 * first) into the other byte order in place, nested type codes included.
 * Returns: 1, or 0 with the octets unchanged when they do not validate. */
int JIXCdrTypeCode_reverseStoredOrderI(void *octets, int32_t length);

#endif

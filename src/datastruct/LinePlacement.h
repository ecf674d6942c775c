/* REDALinePlacement: small records of the hot path placed on cache lines, so
 * that the fields one operation touches share a line. A record is allocated
 * from the core's heap in a line-aligned, zero-filled block, at a lead (a
 * distance from the block's start) chosen so that a given field starts a
 * line: the fields before it (ones the hot path does not touch) lie in the
 * line before. The record's own layout is unchanged.
 * Layer: datastruct. Threads: any (the heap's). Ownership: a record of
 * REDALinePlacement_allocate is freed with REDALinePlacement_free and the
 * same lead. */
#ifndef DATASTRUCT_LINEPLACEMENT_H
#define DATASTRUCT_LINEPLACEMENT_H

#include "platform/Heap.h"

#include <cstddef>

/* The cache line the placement assumes. */
constexpr size_t REDA_LINE_PLACEMENT_LINE = 64;

/* Returns: the lead that puts the octet at offset from of a record at the
 * start of a line. */
constexpr size_t REDALinePlacement_leadFor(size_t from)
{
    return (REDA_LINE_PLACEMENT_LINE - from % REDA_LINE_PLACEMENT_LINE) % REDA_LINE_PLACEMENT_LINE;
}

/* Returns: a zero-filled T at lead in a new line-aligned block, or NULL (the
 * heap logs the failure). Requires: lead a multiple of T's alignment. */
template <typename T>
inline T *REDALinePlacement_allocate(size_t lead)
{
    char *block = nullptr;
    if (JIXOsapiHeap_allocateBufferAligned(&block, lead + sizeof(T),
                                           static_cast<int>(REDA_LINE_PLACEMENT_LINE)) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<T *>(block + lead);
}

/* Frees a record of REDALinePlacement_allocate made with lead (NULL is
 * ignored). */
template <typename T>
inline void REDALinePlacement_free(T *record, size_t lead)
{
    if (record == nullptr) return;
    JIXOsapiHeap_freeBufferAligned(reinterpret_cast<char *>(record) - lead);
}

#endif

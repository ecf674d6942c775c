/* PRESZero_inPieces: the clear of a record of a few hundred octets, or of
 * its first N, that the presentation layer's hot paths make once per
 * operation (a queue entry taken from its pool, a match frame opened). */
#ifndef PRESENTATION_ZEROINPIECES_H
#define PRESENTATION_ZEROINPIECES_H

#include <cstddef>
#include <cstring>

/* Zeroes the N octets at p in pieces of 64, each a few vector stores: the
 * compiler makes one clear of a few hundred octets a string store, whose
 * start-up cost is most of a short operation's. */
template <size_t N>
inline void PRESZero_inPieces(void *p)
{
    char *octets = static_cast<char *>(p);
    constexpr size_t PIECE = 64;
    size_t at = 0;
#pragma GCC unroll 8
    for (; at + PIECE <= N; at += PIECE) std::memset(octets + at, 0, PIECE);
    std::memset(octets + at, 0, N - at);
}

#endif

/* MIGRtpsBitmap: the sequence-number set of ACKNACK and GAP and the
 * fragment-number set of NACK_FRAG, with their wire readers and the bit
 * operations the reliability services use. Layer: rtps.
 * Threads: plain values; no state, no lock, no allocation.
 *
 * Bit i of a set stands for base + i and is bit 31 - (i mod 32) of word
 * i / 32 (most significant bit first). Only the first ceil(numBits / 32)
 * words are significant, and of the last one only its top numBits mod 32
 * bits (all 32 when that is 0). */
#ifndef RTPS_RTPSBITMAP_H
#define RTPS_RTPSBITMAP_H

#include "datastruct/SequenceNumber.h"

#include <cstdint>

/* Most bits a set holds. */
constexpr int MIG_RTPS_BITMAP_MAX_BITS = 256;

/* A sequence-number (or fragment-number) set. A plain value record. */
struct MIGRtpsBitmap {
    REDASequenceNumber base; /* number of bit 0 (fragment sets: high 0) */
    int32_t numBits;         /* significant bits, 0 to 256 */
    uint32_t bits[8];        /* the words, most significant bit first */
};
/* The fragment-number set: the same record, base.high 0. */
typedef MIGRtpsBitmap MIGRtpsFragmentBitmap;

/* Reads base (high, low), numBits and ceil(numBits / 32) words at *cursor,
 * all uint32, byte-swapped when byteSwap. Takes no length: the caller has
 * checked that 12 + 4 x words octets remain.
 * Returns: 1 with *cursor past the words; 0 for numBits above 256 (read as
 * unsigned), numBits then 0 and *cursor unchanged. */
int MIGRtpsBitmap_deserialize(MIGRtpsBitmap *bitmap, char **cursor,
                              int byteSwap);
/* The same with a uint32 base fragment number (base.high 0); the caller has
 * checked 8 + 4 x words octets. */
int MIGRtpsFragmentBitmap_deserialize(MIGRtpsFragmentBitmap *bitmap,
                                      char **cursor, int byteSwap);
/* Returns: 1 when a received sequence-number set is one RTPS allows: base
 * at least 1, 0 to 256 bits, and base + numBits not past the largest
 * sequence number (so every number of the set, and the one after it, can
 * be computed); else 0. */
int MIGRtpsBitmap_isValidSet(const MIGRtpsBitmap *set);
/* Returns: 1 for the set of an ACKNACK this system accepts: a valid set,
 * or the empty set of base 0 a reader sends before it knows the writer's
 * numbers; else 0. */
int MIGRtpsBitmap_isValidAckSet(const MIGRtpsBitmap *set);

/* Finds the first bit equal to value.
 * Returns: 1 with *out = its number; 0 with *out = base + numBits. */
int MIGRtpsBitmap_getFirstBit(const MIGRtpsBitmap *bitmap,
                              REDASequenceNumber *out, int value);
/* Finds the last bit equal to value.
 * Returns: 1 with *out = its number; 0 with *out = base - 1. */
int MIGRtpsBitmap_getLastBit(const MIGRtpsBitmap *bitmap,
                             REDASequenceNumber *out, int value);
/* Returns: the number of bits equal to value (0 when numBits <= 0). */
int MIGRtpsBitmap_getSetBitCount(const MIGRtpsBitmap *bitmap, int value);
/* Returns: the zero bits from base to sn inclusive; 0 when sn < base; -1
 * when sn lies at or past base + numBits. */
int MIGRtpsBitmap_getZeroCount(const MIGRtpsBitmap *bitmap,
                               const REDASequenceNumber *sn);
/* Copies src into dst with numBits bits (at most 256; the caller's
 * guarantee): src's insignificant bits and later words become 0. */
void MIGRtpsBitmap_copy(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src,
                        int numBits);
/* Inverts every significant word (its insignificant bits too). */
void MIGRtpsBitmap_invert(MIGRtpsBitmap *bitmap);
/* Shortens the set at octet steps so that it does not end in ones. */
void MIGRtpsBitmap_compressTrailingOnes(MIGRtpsBitmap *bitmap);
/* Returns: 1 when bases, numBits and every significant bit are equal. */
int MIGRtpsBitmap_equals(const MIGRtpsBitmap *a, const MIGRtpsBitmap *b);
/* Ends the set at last (empty when last < base; unchanged past the end). */
void MIGRtpsBitmap_truncate(MIGRtpsBitmap *bitmap,
                            const REDASequenceNumber *last);
/* Ends the set at the zeros-th zero bit counted from `from` (from the
 * start when from < base); zeros 0 ends it just before from. Never makes
 * the set longer: with fewer zeros than asked it stays as it is. */
void MIGRtpsBitmap_truncateToZeroCount(MIGRtpsBitmap *bitmap,
                                       const REDASequenceNumber *from,
                                       int zeros);
/* Moves base forward to newBase, the bits towards position 0; numBits
 * stays. Returns: 0, unchanged, when newBase < base; else 1. */
int MIGRtpsBitmap_shift(MIGRtpsBitmap *bitmap,
                        const REDASequenceNumber *newBase);
/* Sets in dst every bit that is set in src for the same number (within the
 * overlap of the two windows); clears nothing. Returns: 1. */
int MIGRtpsBitmap_merge(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src);
/* Ors into dst, for every position t from first to last, the bit of src
 * at t - offset: a word of dst at a time, most significant bit first. Both
 * bitmaps' merges run on it. Requires: 0 <= first <= last and every
 * t - offset in 0 .. 255 (src's numBits is not looked at); only the words
 * of dst that hold first .. last are written.
 * Returns: the last word of dst that received a set bit, or -1. */
int MIGRtpsBitmap_orShiftedWords(uint32_t *dst, int first, int last,
                                 const MIGRtpsBitmap *src, int offset);
/* Sets (value != 0) or clears the bits from first to last within the
 * window. Returns: 0 when last < first, else 1. */
int MIGRtpsBitmap_fill(MIGRtpsBitmap *bitmap, const REDASequenceNumber *first,
                       const REDASequenceNumber *last, int value);
/* Reads the bit of sn into *out (0 or 1).
 * Returns: 1, or 0 (nothing written) when sn lies outside the window. */
int MIGRtpsBitmap_getBit(const MIGRtpsBitmap *bitmap, uint32_t *out,
                         const REDASequenceNumber *sn);
/* Sets or clears the bit of sn.
 * Returns: 1, or 0 (nothing changed) when sn lies outside the window. */
int MIGRtpsBitmap_setBit(MIGRtpsBitmap *bitmap, const REDASequenceNumber *sn,
                         int value);

#endif

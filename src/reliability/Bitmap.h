/* COMMENDBitmap: the window of sequence numbers a reliable reader keeps per
 * matched remote writer, one bit per number from a lead on, with the sliding,
 * folding of wire bitmaps and cutting into wire pieces of at most 256 bits
 * that acknowledgments need. Layer: reliability.
 * Threads: none of its own; the remote-writer record's area guards it.
 *
 * The bit of lead + k is bit 31 - (k mod 32) of words[k / 32] (most
 * significant first, the wire order). Bits past bitCount in the last used
 * word stay 0 under every operation, and so do the words past lastSetWord
 * (a bound every operation that sets a bit raises; a slide lowers it), so
 * the slide of a window with nothing past its first word reads no other. */
#ifndef RELIABILITY_BITMAP_H
#define RELIABILITY_BITMAP_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/fastBuffer.h"
#include "platform/BranchHint.h"
#include "rtps/RtpsBitmap.h"

#include <cstdint>
#include <cstring>

/* A sequence-number window. Laid out by its users (embedded in the remote
 * writer record). Ownership: words is a buffer of the caller's pool, given
 * back by COMMENDBitmap_finalize. */
struct COMMENDBitmap {
    REDASequenceNumber lead;   /* number of bit 0 */
    int32_t bitCount;          /* bits in the window */
    int32_t lastSetWord;       /* every word past it is 0; -1: all are */
    uint32_t *words;           /* from the caller's pool (owned by the pool) */
    int32_t wordCapacity;      /* uint32 in words; 32 x this >= bitCount */
    int32_t rtpsIteratorWord;  /* word of the next wire piece; -1 none */
    REDASequenceNumber rtpsIteratorLead; /* first number of that piece */
};

/* Takes the words from pool (wordCapacity uint32 each); sets an empty window
 * at 0. The words are not cleared (COMMENDBitmap_reset clears them).
 * Returns: 1; 0 (logged "!init bitmap") when the pool gives no buffer. */
int COMMENDBitmap_init(COMMENDBitmap *me, int wordCapacity,
                       REDAFastBufferPool *pool);
/* Gives the words back to pool when both exist. */
void COMMENDBitmap_finalize(COMMENDBitmap *me, REDAFastBufferPool *pool);
/* Clears every word and sets the window to bitCount bits from lead.
 * Requires: bitCount <= 32 x wordCapacity. */
void COMMENDBitmap_reset(COMMENDBitmap *me, const REDASequenceNumber *lead,
                         int bitCount);
/* Slides the window forward to newLead: kept bits keep their values, bits
 * that enter are clear; bitCount stays.
 * Returns: 0 (unchanged) when newLead is below lead; else 1. */
int COMMENDBitmap_shift(COMMENDBitmap *me, const REDASequenceNumber *newLead);
/* Slides the window forward to its first clear bit, as
 * COMMENDBitmap_getFirstBit(me, first, 0) then COMMENDBitmap_shift(me,
 * first) do: *first is that number (lead + bitCount when every bit is set).
 * Returns: 1 when the lead moved, else 0. */
int COMMENDBitmap_advanceToFirstClear(COMMENDBitmap *me, REDASequenceNumber *first);
namespace jix_bitmap {
/* COMMENDBitmap_advanceToFirstClear, inline for the window of a reader
 * receiving in order: a full first word and no bit past it (lastSetWord
 * at most 0), so the slide moves the first word alone; every other window
 * goes through COMMENDBitmap_advanceToFirstClear. Same results. */
inline int advanceInFirstWord(COMMENDBitmap *me, REDASequenceNumber *first)
{
    if (JIX_LIKELY(me->bitCount >= 32 && me->lastSetWord <= 0)) {
        const uint32_t clear = ~me->words[0];
        if (JIX_LIKELY(clear != 0)) {
            const int d = __builtin_clz(clear);
            if (d != 0) {
                /* lastSetWord stays: at most 0 before and after. */
                const REDASequenceNumber k = REDASequenceNumber_fromInt64(d);
                REDASequenceNumber_add(&me->lead, &me->lead, &k);
                me->words[0] <<= d;
            }
            *first = me->lead;
            return d != 0;
        }
    }
    return COMMENDBitmap_advanceToFirstClear(me, first);
}
}  // namespace jix_bitmap
/* Sets every bit set in wire for a number inside both windows; clears
 * nothing. */
void COMMENDBitmap_merge(COMMENDBitmap *me, const MIGRtpsBitmap *wire);
namespace jix_bitmap {
/* Returns: -1 when sn lies below the lead, else its distance from the lead
 * saturated to 2^31 - 1. One 64-bit subtraction: this runs several times
 * for every received sample. */
inline int32_t offsetOf(const COMMENDBitmap *me, const REDASequenceNumber *sn)
{
    const int64_t vs = REDASequenceNumber_toInt64(sn);
    const int64_t vl = REDASequenceNumber_toInt64(&me->lead);
    if (vs < vl) return -1;
    const uint64_t d = static_cast<uint64_t>(vs) - static_cast<uint64_t>(vl);
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(d);
}
/* Returns: the index of sn in the window, or -1 when outside. */
inline int32_t indexOf(const COMMENDBitmap *me, const REDASequenceNumber *sn)
{
    const int32_t k = offsetOf(me, sn);
    return k < me->bitCount ? k : -1;
}
}  // namespace jix_bitmap
/* Sets (value non-zero) or clears the bit of sn. Inline, as the bit
 * reads: every received sample reads and sets its bit.
 * Returns: 1; 0 (unchanged) when sn lies outside the window. */
inline int COMMENDBitmap_setBit(COMMENDBitmap *me, const REDASequenceNumber *sn, int value)
{
    const int32_t k = jix_bitmap::indexOf(me, sn);
    if (k < 0) return 0;
    const uint32_t mask = 0x80000000u >> (k % 32);
    if (value) {
        me->words[k / 32] |= mask;
        if (k / 32 > me->lastSetWord) me->lastSetWord = k / 32;
    } else {
        me->words[k / 32] &= ~mask;
    }
    return 1;
}
/* Stores the bit of sn (0 or 1) in *value.
 * Returns: 1; 0 (nothing stored) when sn lies outside the window. */
inline int COMMENDBitmap_getBit(const COMMENDBitmap *me, int *value, const REDASequenceNumber *sn)
{
    const int32_t k = jix_bitmap::indexOf(me, sn);
    if (k < 0) return 0;
    *value = (me->words[k / 32] >> (31 - k % 32)) & 1u;
    return 1;
}
/* The bit at index k of the window (0 <= k < bitCount, as indexOf gives
 * it): read, respectively set. For the caller that reads and then sets the
 * bit of one number without the window moving in between. */
inline int COMMENDBitmap_getBitAt(const COMMENDBitmap *me, int32_t k)
{
    return static_cast<int>((me->words[k / 32] >> (31 - k % 32)) & 1u);
}
inline void COMMENDBitmap_setBitAt(COMMENDBitmap *me, int32_t k)
{
    me->words[k / 32] |= 0x80000000u >> (k % 32);
    /* A select, not a branch: the bound rarely moves. */
    me->lastSetWord = k / 32 > me->lastSetWord ? k / 32 : me->lastSetWord;
}
/* Returns: the clear bits from lead to sn inclusive (to the last bit when
 * sn lies past the window); 0 for an empty window or sn below lead. */
int COMMENDBitmap_getZeroCount(const COMMENDBitmap *me,
                               const REDASequenceNumber *sn);
namespace jix_bitmap {
/* Words 2p and 2p + 1 as they lie in memory, one 64-bit load, with a match
 * read as 1 (flip is all clear or all set, so it needs no reordering). */
inline uint64_t rawPairAt(const uint32_t *words, int p, uint64_t flip)
{
    uint64_t raw;
    std::memcpy(&raw, words + 2 * p, sizeof raw);
    return raw ^ flip;
}
/* Returns: the bit offset, within its pair, of the first match in a raw
 * pair (not 0): word 2p is the high half in the window's bit order. */
inline int firstInRawPair(uint64_t raw)
{
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) raw = (raw << 32) | (raw >> 32);
    return __builtin_clzll(raw);
}
/* Stores lead + k in *sn. */
inline void numberAt(const COMMENDBitmap *me, REDASequenceNumber *sn, int64_t k)
{
    const REDASequenceNumber delta = REDASequenceNumber_fromInt64(k);
    REDASequenceNumber_add(sn, &me->lead, &delta);
}
/* COMMENDBitmap_getFirstBit by a scan of every word. Inline: a call and
 * its register saves cost as much as the scan of a 256-bit window. */
inline int scanFirstBit(const COMMENDBitmap *me, REDASequenceNumber *sn, int value)
{
    const uint64_t flip = value ? 0u : ~uint64_t{0}; /* a match reads as 1 */
    const uint32_t *words = me->words;
    const int pairs = static_cast<int>(static_cast<uint32_t>(me->bitCount) / 64u);
    /* The 64-bit words wholly inside the window: four (256 bits, as many
     * as a wire bitmap holds) at a time, passed over with one test of
     * their fold; a match is picked among the four already loaded, so
     * each is read once. */
    int p = 0;
    for (; p + 4 <= pairs; p += 4) {
        const uint64_t a = rawPairAt(words, p, flip), b = rawPairAt(words, p + 1, flip);
        const uint64_t c = rawPairAt(words, p + 2, flip), d = rawPairAt(words, p + 3, flip);
        if ((a | b | c | d) == 0) continue;
        const int at = a != 0 ? p : b != 0 ? p + 1 : c != 0 ? p + 2 : p + 3;
        const uint64_t bits = a != 0 ? a : b != 0 ? b : c != 0 ? c : d;
        numberAt(me, sn, 64 * at + firstInRawPair(bits));
        return 1;
    }
    for (; p < pairs; ++p) {
        const uint64_t bits = rawPairAt(words, p, flip);
        if (bits == 0) continue;
        numberAt(me, sn, 64 * p + firstInRawPair(bits));
        return 1;
    }
    /* The last bitCount mod 64 bits: one or two words, of which only the
     * bits inside the window are looked at (the clear tail is not in it). */
    const int rest = me->bitCount - 64 * pairs;
    if (rest > 0) {
        uint64_t bits = static_cast<uint64_t>(words[2 * pairs]) << 32;
        if (rest > 32) bits |= words[2 * pairs + 1];
        bits = (bits ^ flip) & (~uint64_t{0} << (64 - rest));
        if (bits != 0) {
            numberAt(me, sn, 64 * pairs + __builtin_clzll(bits));
            return 1;
        }
    }
    numberAt(me, sn, me->bitCount);
    return 0;
}
}  // namespace jix_bitmap
/* Finds the first bit equal to value (set for non-zero, clear for 0).
 * Inline: a match in a full first word (the next missing number of a
 * reader receiving in order) is found first, then the scan.
 * Returns: 1 with *sn its number; 0 with *sn = lead + bitCount. */
inline int COMMENDBitmap_getFirstBit(const COMMENDBitmap *me, REDASequenceNumber *sn, int value)
{
    if (me->bitCount >= 32) {
        const uint32_t bits = value ? me->words[0] : ~me->words[0];
        if (JIX_LIKELY(bits != 0)) {
            const REDASequenceNumber k = REDASequenceNumber_fromInt64(__builtin_clz(bits));
            REDASequenceNumber_add(sn, &me->lead, &k);
            return 1;
        }
    }
    return jix_bitmap::scanFirstBit(me, sn, value);
}
/* Returns: the address of the lead (borrowed). Inline: every received
 * submessage reads it several times. */
inline const REDASequenceNumber *COMMENDBitmap_getLead(const COMMENDBitmap *me)
{
    return &me->lead;
}
/* Returns: the number of bits in the window. */
inline int COMMENDBitmap_getBitCount(const COMMENDBitmap *me) { return me->bitCount; }
/* Writes the first min(bitCount, 256) bits of the window as a wire bitmap
 * of base lead and min(count, 256) bits; bits past the window are clear.
 * A count of 0 or less gives an empty wire bitmap. */
void COMMENDBitmap_copyToRtps(const COMMENDBitmap *me, MIGRtpsBitmap *out,
                              int count);
/* Writes the first piece (at most 256 bits) and starts the piece iterator.
 * Returns: 0 for an empty window, else 1. */
int COMMENDBitmap_getFirstRtpsBitmap(COMMENDBitmap *me, MIGRtpsBitmap *out);
/* Writes the next piece. Returns: 0 when there is none, else 1. */
int COMMENDBitmap_getNextRtpsBitmap(COMMENDBitmap *me, MIGRtpsBitmap *out);

#endif

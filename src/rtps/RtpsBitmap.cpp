/* MIGRtpsBitmap: bit operations and wire readers.
 *
 * Design notes. Positions are computed as 64-bit differences from base; a
 * number lies in the window when base <= sn and sn - base < numBits. Every
 * operation treats a numBits outside 0..256 as the nearest bound so a
 * corrupt record can never index past bits[7]. Scans that look for a value
 * pass over whole words that cannot hold it. */
#include "rtps/RtpsBitmap.h"

#include "rtps/RtpsWire.h"

#include <cstring>

namespace {

/* numBits clamped to 0..256. */
inline int count(const MIGRtpsBitmap *b)
{
    if (b->numBits <= 0) return 0;
    return b->numBits > MIG_RTPS_BITMAP_MAX_BITS ? MIG_RTPS_BITMAP_MAX_BITS
                                                 : b->numBits;
}

// Rounds up, so a partly used word counts: 0 bits take 0 words, 32 take 1 and 33 take 2.
inline int words(int n) { return (n + 31) / 32; }

// Position 0 is the most significant bit of its word: position 33 gives 1u << 30 in bits[1].
inline uint32_t bitMask(int p) { return 1u << (31 - (p % 32)); }

// Makes no range test; p must come from position() or a loop bounded by count().
inline int getB(const MIGRtpsBitmap *b, int p)
{
    return (b->bits[p / 32] & bitMask(p)) != 0;
}

inline void setB(MIGRtpsBitmap *b, int p, int value)
{
    if (value) {
        b->bits[p / 32] |= bitMask(p);
    } else {
        b->bits[p / 32] &= ~bitMask(p);
    }
}

/* The mask of the significant bits of word w of a set of n bits. */
inline uint32_t significantMask(int n, int w)
{
    // For n = 40, word 1 has r = 8 and the mask is 0xFF000000. The two tests below also keep the
    // shift count within 1 to 31, as a shift by 32 is undefined.
    const int r = n - 32 * w;
    if (r >= 32) return 0xFFFFFFFFu;
    if (r <= 0) return 0;
    return ~(0xFFFFFFFFu >> r);
}

inline int64_t value(const REDASequenceNumber *sn)
{
    return REDASequenceNumber_toInt64(sn);
}

// Adds as unsigned, since signed overflow is undefined; p may be negative, as in getLastBit's "not
// found" result.
inline REDASequenceNumber plus(const REDASequenceNumber *base, int64_t p)
{
    return REDASequenceNumber_fromInt64(static_cast<int64_t>(
        static_cast<uint64_t>(value(base)) + static_cast<uint64_t>(p)));
}

/* The number of the last of n (1 to 256) bits from base; a set that
 * would reach past the largest number ends there, so no caller computes
 * a number that does not exist. */
inline int64_t lastOf(int64_t base, int n)
{
    return base > INT64_MAX - (n - 1) ? INT64_MAX : base + (n - 1);
}

/* Position of sn in b's window, or -1 when outside. */
inline int position(const MIGRtpsBitmap *b, const REDASequenceNumber *sn)
{
    // Numbers below the base are turned away first, so the distance is not negative. With base 10
    // and 8 bits, 17 gives position 7 and 18 gives -1.
    if (REDASequenceNumber_compare(sn, &b->base) < 0) return -1;
    const int32_t d = MIGRtpsSequenceNumber_getDistance(sn, &b->base);
    return d < count(b) ? d : -1;
}

inline uint32_t readWord(char **cursor, int byteSwap)
{
    uint32_t v;
    // memcpy because the cursor may stand at an address not aligned for a uint32_t.
    std::memcpy(&v, *cursor, 4);
    *cursor += 4;
    return byteSwap ? __builtin_bswap32(v) : v;
}

/* Reads numBits and the words after the base. */
int readBits(MIGRtpsBitmap *bitmap, char **cursor, char *start, int byteSwap)
{
    const uint32_t n = readWord(cursor, byteSwap);
    // Compared as unsigned, so a count with its top bit set is refused here too instead of turning
    // negative. The limit of 256 bits is also what keeps the loop below within the 8 words.
    if (n > static_cast<uint32_t>(MIG_RTPS_BITMAP_MAX_BITS)) {
        // A refused set is left empty and the cursor goes back to before the base, though the base
        // itself has already been overwritten.
        bitmap->numBits = 0;
        *cursor = start;
        return 0;
    }
    bitmap->numBits = static_cast<int32_t>(n);
    const int w = words(static_cast<int>(n));
    // Only the words the count needs are on the wire; later words of the bitmap keep their old
    // content, which is why readers stay within numBits.
    for (int i = 0; i < w; ++i) bitmap->bits[i] = readWord(cursor, byteSwap);
    return 1;
}

}  // namespace

int MIGRtpsBitmap_isValidSet(const MIGRtpsBitmap *set)
{
    // The range test comes first so that the cast in the last operand sees only 0 to 256.
    return set->numBits >= 0 && set->numBits <= MIG_RTPS_BITMAP_MAX_BITS &&
           MIGRtpsSequenceNumber_isValid(&set->base) &&
           MIGRtpsSequenceNumber_hasRoomFor(&set->base, static_cast<uint32_t>(set->numBits));
}

int MIGRtpsBitmap_isValidAckSet(const MIGRtpsBitmap *set)
{
    // An empty set based at zero is accepted without asking isValidSet.
    const int emptyAtZero = set->numBits == 0 && REDASequenceNumber_isZero(set->base);
    return emptyAtZero || MIGRtpsBitmap_isValidSet(set);
}

int MIGRtpsBitmap_deserialize(MIGRtpsBitmap *bitmap, char **cursor,
                              int byteSwap)
{
    // Saved before the base is read, so that a bad count rewinds the whole set. A good one
    // consumes 12 octets plus 4 per word: 20 for 40 bits.
    char *start = *cursor;
    REDASequenceNumber base;
    base.high = static_cast<int32_t>(readWord(cursor, byteSwap));
    base.low = readWord(cursor, byteSwap);
    bitmap->base = base;
    return readBits(bitmap, cursor, start, byteSwap);
}

int MIGRtpsFragmentBitmap_deserialize(MIGRtpsFragmentBitmap *bitmap,
                                      char **cursor, int byteSwap)
{
    char *start = *cursor;
    // A fragment number has 32 bits on the wire; the zero high half widens it to the sequence
    // number form the shared operations work on.
    bitmap->base.high = 0;
    bitmap->base.low = readWord(cursor, byteSwap);
    return readBits(bitmap, cursor, start, byteSwap);
}

int MIGRtpsBitmap_getFirstBit(const MIGRtpsBitmap *bitmap,
                              REDASequenceNumber *out, int v)
{
    const int n = count(bitmap);
    const uint32_t flip = v != 0 ? 0u : 0xFFFFFFFFu; /* a match reads as 1 */
    for (int w = 0; w < words(n); ++w) {
        // The mask is applied after the flip, or positions past the end would match as zeros. With
        // base 100, 40 bits, word 0 all ones and word 1 0xBF000000, a search for 0 leaves
        // 0x40000000, hence position 33 and number 133.
        const uint32_t match = (bitmap->bits[w] ^ flip) & significantMask(n, w);
        if (match != 0) {
            *out = plus(&bitmap->base, 32 * w + __builtin_clz(match));
            return 1;
        }
    }
    *out = plus(&bitmap->base, bitmap->numBits > 0 ? bitmap->numBits : 0);
    return 0;
}

// Mirrors getFirstBit from the top word down; the lowest 1 of the match is the highest position.
// When no bit matches, out is the number just before the base.
int MIGRtpsBitmap_getLastBit(const MIGRtpsBitmap *bitmap,
                             REDASequenceNumber *out, int v)
{
    const int n = count(bitmap);
    const uint32_t flip = v != 0 ? 0u : 0xFFFFFFFFu;
    for (int w = words(n) - 1; w >= 0; --w) {
        const uint32_t match = (bitmap->bits[w] ^ flip) & significantMask(n, w);
        if (match != 0) {
            *out = plus(&bitmap->base, 32 * w + 31 - __builtin_ctz(match));
            return 1;
        }
    }
    *out = plus(&bitmap->base, -1);
    return 0;
}

int MIGRtpsBitmap_getSetBitCount(const MIGRtpsBitmap *bitmap, int v)
{
    const int n = count(bitmap);
    int ones = 0;
    for (int w = 0; w < words(n); ++w) {
        ones += __builtin_popcount(bitmap->bits[w] & significantMask(n, w));
    }
    // Zeros are counted by subtraction, so bits beyond the window cannot be taken for zeros.
    return v != 0 ? ones : n - ones;
}

// Counts the zeros from the base up to and including sn. Below the base there are none (0), while
// past the window the count is unknown (-1); position() returns -1 for both, hence the separate
// test first.
int MIGRtpsBitmap_getZeroCount(const MIGRtpsBitmap *bitmap,
                               const REDASequenceNumber *sn)
{
    if (REDASequenceNumber_compare(sn, &bitmap->base) < 0) return 0;
    const int d = position(bitmap, sn);
    if (d < 0) return -1;
    int zeros = 0;
    for (int p = 0; p <= d; ++p) zeros += !getB(bitmap, p);
    return zeros;
}

void MIGRtpsBitmap_copy(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src,
                        int numBits)
{
    const int srcBits = count(src);
    int n = numBits < 0 ? 0 : numBits;
    if (n > MIG_RTPS_BITMAP_MAX_BITS) n = MIG_RTPS_BITMAP_MAX_BITS;
    uint32_t out[8];
    for (int w = 0; w < words(n); ++w) {
        // Masked by the source's own length, so growing a set adds zeros: 40 bits copied as 64
        // keep the top 8 bits of word 1 and clear the other 24.
        out[w] = src->bits[w] & significantMask(srcBits, w);
    }
    dst->base = src->base;
    dst->numBits = numBits;
    // The words were gathered in a local array first, so dst and src may be the same bitmap.
    for (int w = 0; w < words(n); ++w) dst->bits[w] = out[w];
}

void MIGRtpsBitmap_invert(MIGRtpsBitmap *bitmap)
{
    for (int w = 0; w < words(count(bitmap)); ++w) {
        // Flips whole words, including bits past numBits; that does no harm because the other
        // operations mask or bound what they read.
        bitmap->bits[w] = ~bitmap->bits[w];
    }
}

// Shortens the set by dropping ones from its end: first the partial last word, then full words,
// then whole octets of the last word left. The base stays, and a set of only ones becomes empty.
void MIGRtpsBitmap_compressTrailingOnes(MIGRtpsBitmap *bitmap)
{
    int n = count(bitmap);
    const int r = n % 32;
    if (r != 0) {
        const uint32_t top = significantMask(n, n / 32);
        // A partial word goes only if all its significant bits are ones; a zero among them ends
        // the work, even if some ones follow it.
        if ((bitmap->bits[n / 32] & top) != top) {
            bitmap->numBits = n;
            return;
        }
        n -= r;
    }
    while (n > 0 && bitmap->bits[n / 32 - 1] == 0xFFFFFFFFu) n -= 32;
    if (n > 0) {
        const int i = n / 32 - 1;
        const uint32_t w = bitmap->bits[i];
        // The longest run is tested first. With 64 bits and word 1 equal to 0x12FFFFFF, the last
        // 24 positions go and numBits becomes 40.
        if ((w & 0x00FFFFFFu) == 0x00FFFFFFu) {
            n = 32 * i + 8;
        } else if ((w & 0x0000FFFFu) == 0x0000FFFFu) {
            n = 32 * i + 16;
        } else if ((w & 0x000000FFu) == 0x000000FFu) {
            n = 32 * i + 24;
        }
    }
    bitmap->numBits = n;
}

int MIGRtpsBitmap_equals(const MIGRtpsBitmap *a, const MIGRtpsBitmap *b)
{
    if (REDASequenceNumber_compare(&a->base, &b->base) != 0 ||
        a->numBits != b->numBits) {
        return 0;
    }
    // Bits past numBits may differ between equal sets, so each word is masked before comparing.
    const int n = count(a);
    for (int w = 0; w < words(n); ++w) {
        const uint32_t m = significantMask(n, w);
        if ((a->bits[w] & m) != (b->bits[w] & m)) return 0;
    }
    return 1;
}

void MIGRtpsBitmap_truncate(MIGRtpsBitmap *bitmap,
                            const REDASequenceNumber *last)
{
    if (REDASequenceNumber_compare(last, &bitmap->base) < 0) {
        bitmap->numBits = 0;
        return;
    }
    const int32_t d = MIGRtpsSequenceNumber_getDistance(last, &bitmap->base);
    // last itself stays in the set: base 10 with 20 bits cut at 14 keeps 5 bits. A last beyond the
    // window changes nothing.
    if (d < bitmap->numBits) bitmap->numBits = d + 1;
}

// Cuts the set right after the given number of zeros, counted from the number from, or from the
// base if that is higher. With base 10, bits 1 0 1 1 0 1 0 1, from 11 and two zeros, positions 1
// and 4 match and numBits becomes 5.
void MIGRtpsBitmap_truncateToZeroCount(MIGRtpsBitmap *bitmap,
                                       const REDASequenceNumber *from,
                                       int zeros)
{
    const int n = count(bitmap);
    int s = 0;
    if (REDASequenceNumber_compare(from, &bitmap->base) >= 0) {
        const int32_t d = MIGRtpsSequenceNumber_getDistance(from,
                                                            &bitmap->base);
        if (d >= n) return;
        s = d;
    }
    // No zeros wanted: the set ends just before the starting position.
    if (zeros == 0) {
        bitmap->numBits = s;
        return;
    }
    /* Fewer positions than zeros asked (or exactly as many, which could at
     * most end the set where it already ends): the set stays. */
    if (zeros < 0 || zeros >= n - s) return;
    int found = 0;
    for (int p = s; p < n; ++p) {
        if (!getB(bitmap, p) && ++found == zeros) {
            bitmap->numBits = p + 1;
            return;
        }
    }
}

// Moves the window forward and keeps numBits, so positions entering at the end are clear. A base
// lower than the present one is refused with nothing changed.
int MIGRtpsBitmap_shift(MIGRtpsBitmap *bitmap,
                        const REDASequenceNumber *newBase)
{
    const int cmp = REDASequenceNumber_compare(newBase, &bitmap->base);
    if (cmp < 0) return 0;
    if (cmp == 0) return 1;
    const int n = count(bitmap);
    const int32_t d = MIGRtpsSequenceNumber_getDistance(newBase,
                                                        &bitmap->base);
    bitmap->base = *newBase;
    if (d >= n) {
        std::memset(bitmap->bits, 0, sizeof bitmap->bits);
        return 1;
    }
    uint32_t old[9];
    // Leftover bits past numBits are cleared first, since the shift would carry them into the
    // window.
    for (int w = 0; w < 8; ++w) old[w] = bitmap->bits[w] & significantMask(n, w);
    old[8] = 0;
    const int wordShift = d / 32;
    const int bitShift = d % 32;
    for (int w = 0; w < 8; ++w) {
        const int from = w + wordShift;
        const uint32_t hi = from < 8 ? old[from] : 0;
        const uint32_t lo = from + 1 < 9 ? old[from + 1] : 0;
        // Moving by 40 gives wordShift 1 and bitShift 8, so word 0 becomes old[1] << 8 | old[2] >>
        // 24. A bitShift of 0 is kept apart because lo >> 32 would be undefined.
        bitmap->bits[w] =
            bitShift == 0 ? hi : (hi << bitShift) | (lo >> (32 - bitShift));
    }
    return 1;
}

// ORs src into the destination positions first to last, where offset is src's base minus the
// destination's. src's numBits is not consulted, so the caller must keep the range inside both
// windows. Returns the highest destination word that src gave a 1, or -1.
int MIGRtpsBitmap_orShiftedWords(uint32_t *dst, int first, int last,
                                 const MIGRtpsBitmap *src, int offset)
{
    /* src's words between two clear ones: the source word pair of every
     * destination word is then two adjacent entries, with no bound test. */
    uint32_t padded[MIG_RTPS_BITMAP_MAX_BITS / 32 + 2];
    padded[0] = 0;
    std::memcpy(padded + 1, src->bits, sizeof src->bits);
    padded[MIG_RTPS_BITMAP_MAX_BITS / 32 + 1] = 0;
    const int firstWord = first / 32;
    const int lastWord = last / 32;
    /* Destination word j starts at source position 32 x j - offset: in
     * -31 .. 255, so in padded word 32 x j - offset + 32 (by 32) and the
     * next, shifted left by the same s for every j. */
    const int p = 32 * firstWord - offset + 32;
    // With offset 5 and first 5, p and s are 27 and word 0 receives src's word 0 shifted right by
    // 5: source position 0 lands on position 5.
    const int s = p % 32;
    const uint32_t *from = padded + p / 32;
    int top = -1;
    for (int j = firstWord; j <= lastWord; ++j, ++from) {
        // Joined in 64 bits so that a shift of 0 needs no special case.
        const uint64_t pair = (static_cast<uint64_t>(from[0]) << 32) | from[1];
        uint32_t bits = static_cast<uint32_t>((pair << s) >> 32);
        if (j == firstWord) bits &= 0xFFFFFFFFu >> (first % 32);
        // Shifted in two steps because last % 32 may be 31, where a single shift by 32 would be
        // undefined. For last 20 the mask is 0xFFFFF800, positions 0 to 20.
        if (j == lastWord) bits &= ~((0xFFFFFFFFu >> (last % 32)) >> 1);
        dst[j] |= bits;
        top = bits != 0 ? j : top;
    }
    return top;
}

// Adds src's ones where the windows overlap; dst neither grows nor loses a bit. With dst at 100
// (64 bits) and src at 90 (32 bits), numbers 100 to 121 are merged: positions 0 to 21, offset -10.
int MIGRtpsBitmap_merge(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src)
{
    const int dn = count(dst);
    const int sn = count(src);
    if (dn == 0 || sn == 0) return 1;
    const int64_t dBase = value(&dst->base);
    const int64_t sBase = value(&src->base);
    const int64_t dLast = lastOf(dBase, dn);
    const int64_t sLast = lastOf(sBase, sn);
    if (sLast < dBase || sBase > dLast) return 1;
    const int64_t first = sBase > dBase ? sBase : dBase;
    const int64_t last = sLast < dLast ? sLast : dLast;
    /* The windows overlap, so the bases lie less than 256 apart. */
    MIGRtpsBitmap_orShiftedWords(dst->bits, static_cast<int>(first - dBase),
                                 static_cast<int>(last - dBase), src,
                                 static_cast<int>(sBase - dBase));
    return 1;
}

int MIGRtpsBitmap_fill(MIGRtpsBitmap *bitmap, const REDASequenceNumber *first,
                       const REDASequenceNumber *last, int v)
{
    // A reversed range is the failure case; a range that misses the window, or an empty window,
    // succeeds with nothing written.
    if (REDASequenceNumber_compare(last, first) < 0) return 0;
    const int n = count(bitmap);
    if (n == 0) return 1;
    const int64_t base = value(&bitmap->base);
    const int64_t end = lastOf(base, n);
    // The range is clipped to the window as 64-bit numbers, so the positions cast to int below lie
    // in 0 to 255.
    const int64_t f = value(first) > base ? value(first) : base;
    const int64_t l = value(last) < end ? value(last) : end;
    if (l < f) return 1;
    /* In positions, as merge does. */
    const int to = static_cast<int>(l - base);
    for (int p = static_cast<int>(f - base); p <= to;) {
        // Whole words are written at once when 32 positions remain from a word's start. For 30 to
        // 70, positions 30 and 31 go singly, word 1 whole, and 64 to 70 singly.
        if (p % 32 == 0 && to - p >= 31) {
            bitmap->bits[p / 32] = v != 0 ? 0xFFFFFFFFu : 0u;
            p += 32;
            continue;
        }
        setB(bitmap, p, v != 0);
        ++p;
    }
    return 1;
}

int MIGRtpsBitmap_getBit(const MIGRtpsBitmap *bitmap, uint32_t *out,
                         const REDASequenceNumber *sn)
{
    const int p = position(bitmap, sn);
    // Outside the window the result is 0 and out is not written, so the caller must test the
    // result before using it.
    if (p < 0) return 0;
    *out = static_cast<uint32_t>(getB(bitmap, p));
    return 1;
}

int MIGRtpsBitmap_setBit(MIGRtpsBitmap *bitmap, const REDASequenceNumber *sn,
                         int v)
{
    const int p = position(bitmap, sn);
    // The window is not extended to reach sn; a number outside it leaves the set as it was.
    if (p < 0) return 0;
    setB(bitmap, p, v != 0);
    return 1;
}

/* COMMENDBitmap: a sliding window of bits over sequence numbers.
 *
 * Invariants:
 *  1. bitCount <= 32 x wordCapacity.
 *  2. Of the n = ceil(bitCount / 32) used words, the last keeps only its
 *     top bitCount mod 32 bits (all when that is 0); the others are 0.
 *     Every operation that writes bits masks the last used word, so values
 *     from the wire never leak past the window.
 *  3. rtpsIteratorWord is -1 or a multiple of 8 below n. */
#include "reliability/Bitmap.h"

#include "reliability/CommendLog.h"

#include "platform/BranchHint.h"
#include "platform/Invariant.h"

#include <cstring>

using jix_bitmap::offsetOf;

namespace {

int64_t value(const REDASequenceNumber *sn)
{
    return REDASequenceNumber_toInt64(sn);
}

/* Returns: sn + k, the low word carrying into the high one. */
REDASequenceNumber plus(const REDASequenceNumber *sn, int64_t k)
{
    const REDASequenceNumber delta = REDASequenceNumber_fromInt64(k);
    REDASequenceNumber out;
    REDASequenceNumber_add(&out, sn, &delta);
    return out;
}

/* Rounded up in 64 bits: the largest window would wrap the int. */
int usedWords(int bitCount) { return static_cast<int>((static_cast<int64_t>(bitCount) + 31) / 32); }

/* Mask of the significant bits of the last used word. */
uint32_t lastWordMask(int bitCount)
{
    const int r = bitCount % 32;
    return r == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> r);
}

/* Mask of bits from..to (0 = most significant) of a word. */
uint32_t rangeMask(int from, int to)
{
    const uint32_t high = 0xFFFFFFFFu >> from;
    const uint32_t low = to == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (to + 1));
    return high & low;
}

/* Returns: the clear bits among those of mask in word; mask covers the
 * top `width` bits. The common case of none set needs no count. */
inline int zerosIn(uint32_t word, uint32_t mask, int width)
{
    const uint32_t set = word & mask;
    return set == 0 ? width : width - __builtin_popcount(set);
}

/* Writes a piece of count bits starting at word `word`, base base. */
void writePiece(const COMMENDBitmap *me, MIGRtpsBitmap *out, int word,
                const REDASequenceNumber *base, int count)
{
    out->base = *base;
    out->numBits = count;
    std::memset(out->bits, 0, sizeof(out->bits));
    const int n = usedWords(count);
    for (int i = 0; i < n; ++i) out->bits[i] = me->words[word + i];
    if (n > 0) out->bits[n - 1] &= lastWordMask(count);
}

}  // namespace

int COMMENDBitmap_init(COMMENDBitmap *me, int wordCapacity,
                       REDAFastBufferPool *pool)
{
    me->words = static_cast<uint32_t *>(REDAFastBufferPool_getBuffer(pool));
    if (me->words == nullptr) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                             &JIX_LOG_INIT_FAILURE_s, "bitmap");
        return 0;
    }
    JIX_INVARIANT(REDAFastBufferPool_getBufferSize(pool) >=
                  static_cast<int>(sizeof(uint32_t)) * wordCapacity);
    me->lead = REDA_SEQUENCE_NUMBER_ZERO;
    me->bitCount = 0;
    me->lastSetWord = wordCapacity - 1; /* the words are not cleared */
    me->wordCapacity = wordCapacity;
    me->rtpsIteratorWord = -1;
    me->rtpsIteratorLead = REDA_SEQUENCE_NUMBER_ZERO;
    return 1;
}

void COMMENDBitmap_finalize(COMMENDBitmap *me, REDAFastBufferPool *pool)
{
    if (pool != nullptr && me->words != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, me->words);
        me->words = nullptr;
    }
}

void COMMENDBitmap_reset(COMMENDBitmap *me, const REDASequenceNumber *lead,
                         int bitCount)
{
    JIX_INVARIANT(bitCount >= 0 && bitCount <= INT64_C(32) * me->wordCapacity);
    std::memset(me->words, 0, sizeof(uint32_t) * me->wordCapacity);
    me->bitCount = bitCount;
    me->lastSetWord = -1;
    me->lead = *lead;
    me->rtpsIteratorWord = -1;
    me->rtpsIteratorLead = REDA_SEQUENCE_NUMBER_ZERO;
}

namespace {

/* Returns: 1 when words[from .. n - 1] are all 0. */
int allClear(const uint32_t *words, int from, int n)
{
    for (int i = from; i < n; ++i) {
        if (words[i] != 0) return 0;
    }
    return 1;
}

/* Moves the n used words of me forward by d bits (0 < d < 32 x n), masks
 * the last one to bitCount and lowers lastSetWord by the words moved. */
__attribute__((noinline)) void moveWords(COMMENDBitmap *me, int n, int32_t d)
{
    uint32_t *words = me->words;
    const int w = d / 32;
    const int b = d % 32;
    /* Words past the last non-zero one are zero and stay so: only the
     * words up to it move. */
    int last = me->lastSetWord < n - 1 ? me->lastSetWord : n - 1;
    while (last >= 0 && words[last] == 0) --last;
    me->lastSetWord = last - w >= 0 ? last - w : -1;
    if (last < 0) return;
    /* Word i takes words[i + w] and, for a bit move, the top b bits of
     * words[i + w + 1]; every source lies at or after i, so ascending i
     * reads each before it is written. */
    for (int i = 0; i + w <= last; ++i) {
        const uint32_t source = words[i + w];
        if (b == 0) {
            words[i] = source;
        } else {
            const uint32_t next = i + w + 1 <= last ? words[i + w + 1] : 0;
            words[i] = (source << b) | (next >> (32 - b));
        }
    }
    for (int i = last - w + 1 > 0 ? last - w + 1 : 0; i <= last; ++i) words[i] = 0;
    words[n - 1] &= lastWordMask(me->bitCount);
}

/* Moves the words forward by d bits, 0 < d < bitCount, after the lead
 * moved by d. */
inline void slideWords(COMMENDBitmap *me, int32_t d)
{
    const int n = usedWords(me->bitCount);
    uint32_t *words = me->words;
    if (d < 32) {
        /* A move within the first word with every later word clear (the
         * reader that receives in order): only the first word changes, and
         * bits only move up, so the mask of the last word still holds. The
         * bound tells it without a look at the later words; a bound past
         * the first word may still cover clear words only. */
        uint32_t rest = 0;
        const int bound = me->lastSetWord < n - 1 ? me->lastSetWord : n - 1;
        for (int i = 1; i <= bound; ++i) rest |= words[i];
        if (rest == 0) {
            JIX_INVARIANT(allClear(words, 1, n));
            words[0] <<= d;
            me->lastSetWord = me->lastSetWord > 0 ? 0 : me->lastSetWord; /* a select */
            return;
        }
    }
    moveWords(me, n, d);
}

}  // namespace

int COMMENDBitmap_shift(COMMENDBitmap *me, const REDASequenceNumber *newLead)
{
    const int32_t d = offsetOf(me, newLead);
    if (d < 0) return 0;
    if (d == 0) return 1;
    if (d >= me->bitCount) {
        COMMENDBitmap_reset(me, newLead, me->bitCount);
        return 1;
    }
    me->lead = *newLead;
    slideWords(me, d);
    return 1;
}

namespace {

/* COMMENDBitmap_advanceToFirstClear of a window whose first word has no
 * clear bit, or of an empty window: by the scan and the shift. */
__attribute__((noinline)) int advanceByScan(COMMENDBitmap *me, REDASequenceNumber *first)
{
    const REDASequenceNumber before = me->lead;
    COMMENDBitmap_getFirstBit(me, first, 0);
    COMMENDBitmap_shift(me, first);
    return REDASequenceNumber_compare(&before, first) < 0;
}

}  // namespace

/* Runs after every accepted sample: the first word's clear bit is the
 * common case, laid out straight; the scan is out of line. */
JIX_HOT int COMMENDBitmap_advanceToFirstClear(COMMENDBitmap *me, REDASequenceNumber *first)
{
    if (JIX_LIKELY(me->bitCount > 0)) {
        /* The first clear bit in the first word (the usual case): its
         * offset is the move, found without a scan or a search. */
        const uint32_t inWindow = me->bitCount >= 32 ? 0xFFFFFFFFu : lastWordMask(me->bitCount);
        const uint32_t clear = ~me->words[0] & inWindow;
        if (JIX_LIKELY(clear != 0)) {
            const int32_t d = __builtin_clz(clear);
            if (d == 0) {
                *first = me->lead;
                return 0;
            }
            /* 0 < d < bitCount: the clear bit lies inside the window. */
            me->lead = plus(&me->lead, d);
            *first = me->lead;
            slideWords(me, d);
            return 1;
        }
    }
    return advanceByScan(me, first);
}

void COMMENDBitmap_merge(COMMENDBitmap *me, const MIGRtpsBitmap *wire)
{
    const int c = wire->numBits;
    if (c <= 0 || me->bitCount <= 0) return;
    JIX_INVARIANT(c <= MIG_RTPS_BITMAP_MAX_BITS);
    /* In numbers, the wire's first B (wire bit 0) and the lead l: wire
     * bits lie at B .. B + c - 1, window bits at l .. l + bitCount - 1. The
     * offset of the wire from the lead, d = B - l, decides every bound, and
     * both ranges are short: d outside -c .. bitCount leaves no overlap. */
    int64_t d = 0;
    if (__builtin_sub_overflow(value(&wire->base), value(&me->lead), &d)) return;
    if (d <= -c || d >= me->bitCount) return;
    const int offset = static_cast<int>(d);
    /* Window bits first .. last take wire bits first - offset .. last -
     * offset, a word at a time. */
    const int first = offset > 0 ? offset : 0;
    const int last = offset + c - 1 < me->bitCount - 1 ? offset + c - 1 : me->bitCount - 1;
    const int top = MIGRtpsBitmap_orShiftedWords(me->words, first, last, wire, offset);
    if (top > me->lastSetWord) me->lastSetWord = top;
}

int COMMENDBitmap_getZeroCount(const COMMENDBitmap *me,
                               const REDASequenceNumber *sn)
{
    if (me->bitCount <= 0) return 0;
    int32_t last = offsetOf(me, sn);
    if (last < 0) return 0;
    if (last >= me->bitCount) last = me->bitCount - 1;
    const int lastWord = last / 32;
    int zeros = 0;
    for (int word = 0; word < lastWord; ++word) {
        zeros += zerosIn(me->words[word], 0xFFFFFFFFu, 32);
    }
    const int to = last % 32;
    return zeros + zerosIn(me->words[lastWord], rangeMask(0, to), to + 1);
}

void COMMENDBitmap_copyToRtps(const COMMENDBitmap *me, MIGRtpsBitmap *out,
                              int count)
{
    out->base = me->lead;
    std::memset(out->bits, 0, sizeof(out->bits));
    if (count <= 0) {
        out->numBits = 0;
        return;
    }
    if (count > MIG_RTPS_BITMAP_MAX_BITS) count = MIG_RTPS_BITMAP_MAX_BITS;
    out->numBits = count;
    int b = me->bitCount;
    if (b > MIG_RTPS_BITMAP_MAX_BITS) b = MIG_RTPS_BITMAP_MAX_BITS;
    if (b > count) b = count;
    const int n = usedWords(b);
    for (int i = 0; i < n; ++i) out->bits[i] = me->words[i];
    if (n > 0) out->bits[n - 1] &= lastWordMask(b);
}

int COMMENDBitmap_getFirstRtpsBitmap(COMMENDBitmap *me, MIGRtpsBitmap *out)
{
    if (me->bitCount <= 0) {
        me->rtpsIteratorWord = -1;
        return 0;
    }
    if (me->bitCount > MIG_RTPS_BITMAP_MAX_BITS) {
        writePiece(me, out, 0, &me->lead, MIG_RTPS_BITMAP_MAX_BITS);
        me->rtpsIteratorWord = 8;
        me->rtpsIteratorLead = plus(&me->lead, MIG_RTPS_BITMAP_MAX_BITS);
    } else {
        writePiece(me, out, 0, &me->lead, me->bitCount);
        me->rtpsIteratorWord = -1;
    }
    return 1;
}

int COMMENDBitmap_getNextRtpsBitmap(COMMENDBitmap *me, MIGRtpsBitmap *out)
{
    if (me->rtpsIteratorWord == -1) return 0;
    const int remaining = me->bitCount - 32 * me->rtpsIteratorWord;
    if (remaining <= 0) {
        /* The window shrank under the iterator (a reset to fewer bits). */
        me->rtpsIteratorWord = -1;
        return 0;
    }
    const REDASequenceNumber base = me->rtpsIteratorLead;
    if (remaining > MIG_RTPS_BITMAP_MAX_BITS) {
        writePiece(me, out, me->rtpsIteratorWord, &base,
                   MIG_RTPS_BITMAP_MAX_BITS);
        me->rtpsIteratorWord += 8;
        me->rtpsIteratorLead = plus(&base, MIG_RTPS_BITMAP_MAX_BITS);
    } else {
        writePiece(me, out, me->rtpsIteratorWord, &base, remaining);
        me->rtpsIteratorWord = -1;
    }
    return 1;
}

/* BitmapModel: a plain reference model of COMMENDBitmap (one byte per bit,
 * 64-bit sequence numbers) and a script runner that applies the same
 * operations to both and reports the first disagreement. Shared by the
 * bitmap unit test (randomized run) and the bitmap fuzz entry. */
#ifndef TESTS_FUZZ_BITMAPMODEL_H
#define TESTS_FUZZ_BITMAPMODEL_H

#include "reliability/Bitmap.h"

#include "datastruct/fastBuffer.h"

#include "ScriptCursor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bitmap_model {

constexpr int WORD_CAPACITY = 40; /* 1280 bits */

inline int64_t val(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_toInt64(&sn);
}
inline REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }

struct Model {
    int64_t lead = 0;
    int bitCount = 0;
    std::vector<uint8_t> bits; /* bitCount entries */

    void reset(int64_t newLead, int count)
    {
        lead = newLead;
        bitCount = count;
        bits.assign(static_cast<size_t>(count), 0);
    }
    bool inside(int64_t s) const { return s >= lead && s - lead < bitCount; }
    int shift(int64_t newLead)
    {
        if (newLead < lead) return 0;
        std::vector<uint8_t> next(static_cast<size_t>(bitCount), 0);
        for (int k = 0; k < bitCount; ++k) {
            const int64_t s = newLead + k;
            if (inside(s)) next[k] = bits[static_cast<size_t>(s - lead)];
        }
        bits = next;
        lead = newLead;
        return 1;
    }
    void merge(const MIGRtpsBitmap &w)
    {
        const int64_t base = val(w.base);
        for (int i = 0; i < w.numBits; ++i) {
            if (((w.bits[i / 32] >> (31 - i % 32)) & 1u) && inside(base + i)) {
                bits[static_cast<size_t>(base + i - lead)] = 1;
            }
        }
    }
    int zeroCount(int64_t s) const
    {
        if (bitCount == 0 || s < lead) return 0;
        int n = 0;
        for (int k = 0; k < bitCount && lead + k <= s; ++k) n += bits[k] == 0;
        return n;
    }
    int firstBit(int value, int64_t *out) const
    {
        for (int k = 0; k < bitCount; ++k) {
            if (bits[k] == (value ? 1 : 0)) {
                *out = lead + k;
                return 1;
            }
        }
        *out = lead + bitCount;
        return 0;
    }
    /* The wire bitmap of count bits from bit `from` (base lead + from). */
    MIGRtpsBitmap wire(int from, int count) const
    {
        MIGRtpsBitmap w;
        std::memset(&w, 0, sizeof w);
        w.base = sn(lead + from);
        w.numBits = count;
        for (int i = 0; i < count; ++i) {
            if (from + i < bitCount && bits[static_cast<size_t>(from + i)]) {
                w.bits[i / 32] |= 0x80000000u >> (i % 32);
            }
        }
        return w;
    }
};

/* Returns: "" when b holds exactly the model's window (and nothing past it
 * in its last used word), else a description. */
inline std::string compare(const COMMENDBitmap &b, const Model &m)
{
    char text[160];
    if (val(b.lead) != m.lead || b.bitCount != m.bitCount) {
        std::snprintf(text, sizeof text, "window %lld/%d, model %lld/%d",
                      static_cast<long long>(val(b.lead)), b.bitCount,
                      static_cast<long long>(m.lead), m.bitCount);
        return text;
    }
    const int words = (m.bitCount + 31) / 32;
    for (int k = 0; k < 32 * words; ++k) {
        const int bit = (b.words[k / 32] >> (31 - k % 32)) & 1u;
        const int want = k < m.bitCount ? m.bits[static_cast<size_t>(k)] : 0;
        if (bit != want) {
            std::snprintf(text, sizeof text, "bit %d is %d, model %d", k, bit,
                          want);
            return text;
        }
    }
    /* The bound of the set words: every word past it is clear, up to the
     * capacity (a slide trusts it not to look there). */
    for (int w = b.lastSetWord + 1 > 0 ? b.lastSetWord + 1 : 0; w < b.wordCapacity; ++w) {
        if (b.words[w] != 0) {
            std::snprintf(text, sizeof text, "word %d is %08x past the bound %d", w,
                          b.words[w], b.lastSetWord);
            return text;
        }
    }
    return "";
}

/* Returns: "" when the significant bits, base and count of a and b agree. */
inline std::string compareWire(const MIGRtpsBitmap &a, const MIGRtpsBitmap &b)
{
    char text[160];
    if (val(a.base) != val(b.base) || a.numBits != b.numBits) {
        std::snprintf(text, sizeof text, "wire %lld/%d, model %lld/%d",
                      static_cast<long long>(val(a.base)), a.numBits,
                      static_cast<long long>(val(b.base)), b.numBits);
        return text;
    }
    for (int i = 0; i < (a.numBits + 31) / 32; ++i) {
        if (a.bits[i] != b.bits[i]) {
            std::snprintf(text, sizeof text, "wire word %d %08x, model %08x",
                          i, a.bits[i], b.bits[i]);
            return text;
        }
    }
    return "";
}

/* Leads the script may start from: zero, negative, and near the wrap of the
 * low word into the high one. */
constexpr int64_t LEADS[] = {0, 1, -300, 0xFFFFFFFFll - 100, 0xFFFFFFFFll,
                             (5ll << 32) - 3, 0x7FFFFFFFll};

/* Runs the script on a real bitmap and the model.
 * Returns: "" when they agreed throughout, else what differed and where. */
inline std::string runScript(const uint8_t *data, size_t size)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(
        static_cast<int>(sizeof(uint32_t)) * WORD_CAPACITY, 4, &property);
    if (pool == nullptr) return "no pool";
    COMMENDBitmap b;
    if (!COMMENDBitmap_init(&b, WORD_CAPACITY, pool)) {
        REDAFastBufferPool_delete(pool);
        return "no bitmap";
    }
    Model m;
    REDASequenceNumber zero = REDA_SEQUENCE_NUMBER_ZERO;
    COMMENDBitmap_reset(&b, &zero, 0);
    m.reset(0, 0);
    ScriptCursor in{data, size};
    std::string error;
    int step = 0;
    while (in.more() && error.empty()) {
        const uint32_t op = in.u8() % 8;
        char where[48];
        std::snprintf(where, sizeof where, "step %d op %u: ", step++, op);
        switch (op) {
        case 0: { /* reset */
            const int64_t lead = LEADS[in.u8() % (sizeof LEADS / sizeof LEADS[0])] +
                                 static_cast<int16_t>(in.u16());
            const int count = static_cast<int>(in.u16() % (32 * WORD_CAPACITY + 1));
            const REDASequenceNumber s = sn(lead);
            COMMENDBitmap_reset(&b, &s, count);
            m.reset(lead, count);
            break;
        }
        case 1: { /* shift by a delta, sometimes backwards */
            const int64_t delta = static_cast<int16_t>(in.u16());
            const REDASequenceNumber s = sn(m.lead + delta);
            const int got = COMMENDBitmap_shift(&b, &s);
            if (got != m.shift(m.lead + delta)) error = "shift result";
            break;
        }
        case 2: { /* merge a wire bitmap placed around the window */
            MIGRtpsBitmap w;
            std::memset(&w, 0, sizeof w);
            w.base = sn(m.lead + static_cast<int16_t>(in.u16()) % 1500);
            w.numBits = static_cast<int32_t>(in.u16() % 257);
            for (int i = 0; i < (w.numBits + 31) / 32; ++i) w.bits[i] = in.u32();
            COMMENDBitmap_merge(&b, &w);
            m.merge(w);
            break;
        }
        case 3: { /* setBit */
            const int64_t s = m.lead + static_cast<int16_t>(in.u16()) % 1500;
            const int value = in.u8() & 1;
            const REDASequenceNumber q = sn(s);
            const int got = COMMENDBitmap_setBit(&b, &q, value);
            const int want = m.inside(s) ? 1 : 0;
            if (want) m.bits[static_cast<size_t>(s - m.lead)] = static_cast<uint8_t>(value);
            if (got != want) error = "setBit result";
            break;
        }
        case 4: { /* getBit and getZeroCount */
            const int64_t s = m.lead + static_cast<int16_t>(in.u16()) % 1500;
            const REDASequenceNumber q = sn(s);
            int bit = 7;
            const int got = COMMENDBitmap_getBit(&b, &bit, &q);
            if (got != (m.inside(s) ? 1 : 0)) error = "getBit result";
            else if (got && bit != m.bits[static_cast<size_t>(s - m.lead)]) error = "getBit value";
            else if (COMMENDBitmap_getZeroCount(&b, &q) != m.zeroCount(s)) error = "zero count";
            break;
        }
        case 5: { /* getFirstBit; with bit 1 of the mode the slide to the first clear bit */
            const uint8_t mode = in.u8();
            const int value = mode & 1;
            REDASequenceNumber q;
            int64_t want;
            const int got = COMMENDBitmap_getFirstBit(&b, &q, value);
            if (got != m.firstBit(value, &want) || val(q) != want) error = "getFirstBit";
            if (error.empty() && (mode & 2)) {
                int64_t first;
                m.firstBit(0, &first);
                const int moved = first > m.lead ? 1 : 0;
                m.shift(first);
                REDASequenceNumber to;
                if (COMMENDBitmap_advanceToFirstClear(&b, &to) != moved || val(to) != first) {
                    error = "advanceToFirstClear";
                }
            }
            break;
        }
        case 6: { /* copyToRtps */
            const int count = static_cast<int16_t>(in.u16()) % 400;
            MIGRtpsBitmap got;
            COMMENDBitmap_copyToRtps(&b, &got, count);
            const int n = count <= 0 ? 0 : (count > 256 ? 256 : count);
            error = compareWire(got, m.wire(0, n));
            break;
        }
        default: { /* every piece of the window */
            MIGRtpsBitmap got;
            int from = 0;
            int more = COMMENDBitmap_getFirstRtpsBitmap(&b, &got);
            if (more != (m.bitCount > 0 ? 1 : 0)) error = "first piece result";
            while (more && error.empty()) {
                const int n = m.bitCount - from > 256 ? 256 : m.bitCount - from;
                error = compareWire(got, m.wire(from, n));
                from += n;
                more = COMMENDBitmap_getNextRtpsBitmap(&b, &got);
            }
            if (error.empty() && from != m.bitCount) error = "pieces cover less";
            break;
        }
        }
        if (error.empty()) error = compare(b, m);
        if (!error.empty()) error = where + error;
    }
    COMMENDBitmap_finalize(&b, pool);
    REDAFastBufferPool_delete(pool);
    return error;
}

}  // namespace bitmap_model

#endif

/* Fuzz entry: the wire reader and the bit operations of the sequence-number
 * set against a std::bitset<256> model. The input starts with a bitmap in
 * wire form (byte 0 picks the byte order); what follows is a script of
 * operations, each applied to both and compared. The reader takes no
 * length, so the entry checks 12 + 4W octets first as every caller must. */
#include "rtps/RtpsBitmap.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Bit i stands for sequence number base + i. Bits from numBits upward are kept false, and no
// operation in the script makes numBits grow.
struct Model {
    int64_t base;
    int numBits;
    std::bitset<256> bits;
};

[[noreturn]] void fail() { __builtin_trap(); }

int64_t value(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_toInt64(&sn);
}

REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }

// Position 0 is the most significant bit of word 0, so position 33 is found in word 1 after a
// shift by 30. Only positions below numBits are compared; what the set holds above them is left
// open.
void compare(const MIGRtpsBitmap &b, const Model &m)
{
    if (value(b.base) != m.base || b.numBits != m.numBits) fail();
    for (int i = 0; i < m.numBits; ++i) {
        const int bit = (b.bits[i / 32] >> (31 - i % 32)) & 1;
        if (bit != static_cast<int>(m.bits[i])) fail();
    }
}

void clearAbove(Model *m)
{
    for (int i = m->numBits; i < 256; ++i) m->bits[i] = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const int swap = data[0] & 1;
    std::vector<uint8_t> in(data + 1, data + size);
    // Twelve octets hold the base (8) and the bit count (4), which is read at offset 8 below.
    if (in.size() < 12) return 0;
    uint32_t n;
    std::memcpy(&n, in.data() + 8, 4);
    if (swap) n = __builtin_bswap32(n);
    // A count of 33 needs two words. A count above 256 asks for none, so it still reaches the
    // reader, which has to refuse it.
    const size_t w = n <= 256 ? (n + 31) / 32 : 0;
    if (in.size() < 12 + 4 * w) return 0;
    char *cursor = reinterpret_cast<char *>(in.data());
    MIGRtpsBitmap b;
    std::memset(&b, 0, sizeof b);
    const int ok = MIGRtpsBitmap_deserialize(&b, &cursor, swap);
    // The result is compared with exactly 0 or 1, so another non-zero value fails too.
    if (ok != (n <= 256)) fail();
    if (!ok) {
        // A refusal must leave an empty set and an unmoved cursor.
        if (b.numBits != 0 || cursor != reinterpret_cast<char *>(in.data()))
            fail();
        return 0;
    }
    if (cursor != reinterpret_cast<char *>(in.data()) + 12 + 4 * w) fail();
    /* Keep bases small so the model's arithmetic is plain. */
    b.base = sn(value(b.base) & 0xFFFF);
    // Taken after the base has been reduced, so both sides start from the same number.
    Model m{value(b.base), b.numBits, {}};
    for (int i = 0; i < m.numBits; ++i) {
        m.bits[i] = (b.bits[i / 32] >> (31 - i % 32)) & 1;
    }
    const uint8_t *op = in.data() + 12 + 4 * w;
    const uint8_t *end = in.data() + in.size();
    // Each operation takes three octets: kind and two operands. One or two left over at the end
    // are ignored.
    while (end - op >= 3) {
        const int kind = op[0] % 10;
        const int a = op[1];
        const int c = op[2];
        op += 3;
        // The offset p runs from -8 (a = 0) through 0 (a = 4) to 502 (a = 255), so it falls
        // before, inside and beyond a window of at most 256 bits. It is always even; odd positions
        // are reached by the ranges of fill and merge.
        const REDASequenceNumber at = sn(m.base - 8 + a * 2);
        const int64_t p = value(at) - m.base;
        switch (kind) {
        case 0: { /* setBit */
            const int r = MIGRtpsBitmap_setBit(&b, &at, c & 1);
            // Outside the window the call must return 0, and compare() at the end of the step
            // shows that nothing changed.
            const int inside = p >= 0 && p < m.numBits;
            if (r != inside) fail();
            if (inside) m.bits[p] = c & 1;
            break;
        }
        case 1: { /* fill */
            // The range ends between 64 before its start and 191 after it. With c below 64 it is
            // reversed, and fill must then return 0 and change nothing.
            const REDASequenceNumber last = sn(value(at) + c - 64);
            const int r = MIGRtpsBitmap_fill(&b, &at, &last, a & 1);
            if (r != (value(last) >= value(at))) fail();
            for (int64_t x = value(at); r && x <= value(last); ++x) {
                const int64_t q = x - m.base;
                // A range may overlap the window only in part; what lies outside it is dropped.
                if (q >= 0 && q < m.numBits) m.bits[q] = a & 1;
            }
            break;
        }
        case 2: { /* shift */
            const int r = MIGRtpsBitmap_shift(&b, &at);
            // Moving the base backward must fail, while a distance of 0 succeeds without any
            // change.
            if (r != (p >= 0)) fail();
            if (p > 0) {
                clearAbove(&m);
                // The length stays the same and zeros enter at the top: with 40 bits and p = 10,
                // bits 10 to 39 become 0 to 29 and bits 30 to 39 become 0.
                m.bits = p >= 256 ? std::bitset<256>() : m.bits >> p;
                m.base += p;
            }
            /* A shifted set compares on its significant bits only. */
            break;
        }
        case 3: { /* truncate */
            MIGRtpsBitmap_truncate(&b, &at);
            // The given number itself is kept, hence the p + 1 below. A number before the base
            // empties the set, and one past the end changes nothing.
            if (p < 0) {
                m.numBits = 0;
            } else if (p < m.numBits) {
                m.numBits = static_cast<int>(p) + 1;
            }
            break;
        }
        case 4: { /* compressTrailingOnes */
            // The model does not predict the cut. It checks the properties a cut must have and
            // then takes over the resulting length.
            const int before = m.numBits;
            MIGRtpsBitmap_compressTrailingOnes(&b);
            if (b.numBits > before || b.numBits < 0) fail();
            /* Everything dropped was ones, and the cut is at an octet. */
            for (int i = b.numBits; i < before; ++i) {
                if (!m.bits[i]) fail();
            }
            if (b.numBits != before && b.numBits % 8 != 0) fail();
            m.numBits = b.numBits;
            break;
        }
        case 5: { /* truncateToZeroCount */
            const int zeros = c % 8;
            const int before = m.numBits;
            MIGRtpsBitmap_truncateToZeroCount(&b, &at, zeros);
            if (b.numBits > before) fail();
            /* A shortened set ends on the zero that completed the count. */
            if (zeros > 0 && b.numBits != before && m.bits[b.numBits - 1])
                fail();
            m.numBits = b.numBits;
            break;
        }
        case 6: { /* merge with a set built from the operands */
            // The length c is at most 255, so the eight words always cover it. The multiplication
            // wraps in unsigned arithmetic.
            MIGRtpsBitmap src;
            std::memset(&src, 0, sizeof src);
            src.base = at;
            src.numBits = c;
            for (int i = 0; i < 8; ++i) src.bits[i] = 0x9E3779B9u * (a + i);
            MIGRtpsBitmap_merge(&b, &src);
            for (int i = 0; i < c; ++i) {
                const int64_t q = value(at) + i - m.base;
                // Merging only adds ones: a zero in the source leaves the target bit as it was,
                // and ones outside the target's window are lost.
                if ((src.bits[i / 32] >> (31 - i % 32)) & 1) {
                    if (q >= 0 && q < m.numBits) m.bits[q] = true;
                }
            }
            break;
        }
        case 7: { /* first and last bit, counts */
            REDASequenceNumber out;
            const int v = a & 1;
            int first = -1;
            int last = -1;
            int ones = 0;
            for (int i = 0; i < m.numBits; ++i) {
                if (m.bits[i] == static_cast<bool>(v)) {
                    if (first < 0) first = i;
                    last = i;
                }
                ones += m.bits[i];
            }
            const int rf = MIGRtpsBitmap_getFirstBit(&b, &out, v);
            if (rf != (first >= 0)) fail();
            // When no bit has the wanted value, the number just past the set is expected.
            if (value(out) != m.base + (first >= 0 ? first : m.numBits)) fail();
            const int rl = MIGRtpsBitmap_getLastBit(&b, &out, v);
            if (rl != (last >= 0)) fail();
            // With nothing found, last is still -1 and the expected number is base - 1.
            if (value(out) != m.base + last) fail();
            if (MIGRtpsBitmap_getSetBitCount(&b, 1) != ones) fail();
            if (MIGRtpsBitmap_getSetBitCount(&b, 0) != m.numBits - ones) fail();
            break;
        }
        case 8: { /* getBit and the zero count */
            // A value no bit can have, so a call that reports success without storing a bit is
            // noticed.
            uint32_t bit = 9;
            const int inside = p >= 0 && p < m.numBits;
            if (MIGRtpsBitmap_getBit(&b, &bit, &at) != inside) fail();
            if (inside && bit != m.bits[p]) fail();
            int zeros = 0;
            for (int i = 0; inside && i <= p; ++i) zeros += !m.bits[i];
            // The count includes position p itself: for bits 1, 0, 0 and p = 2 it is 2. Before the
            // base it is 0, and past the end it is -1.
            const int expected = p < 0 ? 0 : inside ? zeros : -1;
            if (MIGRtpsBitmap_getZeroCount(&b, &at) != expected) fail();
            break;
        }
        default: { /* copy to a new length, then equals */
            // Left uninitialised, so the copy has to write each position it is asked for.
            // Positions beyond the source's length must read as 0.
            MIGRtpsBitmap copy;
            const int bits = c;
            MIGRtpsBitmap_copy(&copy, &b, bits);
            for (int i = 0; i < bits; ++i) {
                const int bit = (copy.bits[i / 32] >> (31 - i % 32)) & 1;
                if (bit != (i < m.numBits && m.bits[i])) fail();
            }
            MIGRtpsBitmap_copy(&copy, &b, b.numBits);
            if (!MIGRtpsBitmap_equals(&copy, &b)) fail();
            break;
        }
        }
        // Bits cut off by a shorter length are removed from the model here, before a later shift
        // could bring them back into view.
        clearAbove(&m);
        compare(b, m);
    }
    return 0;
}

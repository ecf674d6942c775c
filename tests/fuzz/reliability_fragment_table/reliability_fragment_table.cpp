/* Fuzz entry: scripts of fragment-table operations with values as hostile
 * as the wire can make them (fragment numbers, counts, sizes, lengths).
 * Every octet a script writes is a function of its offset in the sample,
 * so a sample reported complete must hold exactly that pattern; the table's
 * counts and missing-fragment reports must stay within their bounds. Under
 * ASan any access outside a buffer fails. */
#include "reliability/FragmentedSampleTable.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

// Reads past the end yield 0, so a script cut off in the middle of an operation still runs that
// operation with zeros. Only more() ends the script.
struct Cursor {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint32_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return u8() | (u8() << 8); }
    uint32_t u32() { return u16() | (u16() << 16); }
};

uint8_t pattern(uint32_t sn, int64_t offset)
{
    // The result wraps modulo 256: offset 300 of sample 2 gives 9302, stored as 86. Since 31 is
    // odd, 256 neighbouring offsets all differ, so data misplaced by less than 256 octets is
    // noticed.
    return static_cast<uint8_t>(offset * 31 + sn);
}

/* A size from the script: mostly small, sometimes any 32-bit value. */
uint32_t size(Cursor *in)
{
    const uint32_t kind = in->u8();
    if (kind < 200) return in->u16() % 5000;
    return in->u32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    Cursor in{data, length};
    // One octet shapes the whole pool. With 13 the fields become 2, -1, 2, 512, -1 and -1: 13 % 3
    // is 1, bit 0x4 is set, 13 >> 3 is 1, and bits 0x40 and 0x80 are clear.
    const uint32_t setup = in.u8();
    COMMENDFragmentedSampleTableResourcePoolProperty p = {
        1 + static_cast<int32_t>(setup % 3),
        (setup & 0x4) ? -1 : 6,
        static_cast<int32_t>(1 + (setup >> 3) % 5),
        (setup & 0x40) ? -1 : 512,
        (setup & 0x80) ? 3000 : -1,
        (setup & 0x80) ? 32 : -1};
    COMMENDFragmentedSampleTableResourcePool *pool =
        COMMENDFragmentedSampleTableResourcePool_new(&p);
    if (pool == nullptr) fail();
    COMMENDFragmentedSampleTable *table = COMMENDFragmentedSampleTable_new(pool);
    if (table == nullptr) fail();
    std::vector<uint8_t> buffer(70000);
    uint32_t sizes[8] = {};     /* sample size of the last successful assert */
    int32_t fragmentSizes[8] = {}; /* and its fragment size */

    while (in.more()) {
        const uint32_t op = in.u8() % 7;
        // Just eight sample numbers are in play, so scripts often assert, fill and remove the same
        // one again.
        const uint32_t s = in.u8() % 8;
        const REDASequenceNumber sn = {0, s};
        switch (op) {
        case 0: {
            const uint32_t sampleSize = size(&in);
            // The cast through int16_t lets the fragment size go negative: 0xFFFF becomes -1.
            const int32_t fragmentSize = static_cast<int16_t>(in.u16());
            uint8_t qos[64];
            std::memset(qos, 0x5A, sizeof qos);
            REDABuffer params = {static_cast<int32_t>(in.u8() % 64),
                                 reinterpret_cast<char *>(qos)};
            // Starts outside the accepted range 0 to 4, so a refusal that leaves the reason unset
            // traps too.
            int reason = -1;
            if (COMMENDFragmentedSampleTable_assertSample(
                    table, &sn, sampleSize, fragmentSize, &params, &reason)) {
                // Noted only on success, because these values steer the octets built in case 1 and
                // the length expected in case 3.
                sizes[s] = sampleSize;
                fragmentSizes[s] = fragmentSize;
            } else if (reason < 0 || reason > 4) {
                fail();
            }
            break;
        }
        case 1: {
            const uint32_t first = (in.u8() & 1) ? in.u32() : in.u16() % 40;
            const int32_t count = static_cast<int32_t>(
                (in.u8() & 1) ? in.u32() : in.u8() % 20);
            const int32_t len = static_cast<int32_t>(
                (in.u8() & 1) ? in.u32() : in.u16() % 70000);
            // Drawn even when the sample has a known fragment size, so the script is read the same
            // way whatever state the table is in.
            const int32_t scripted = static_cast<int32_t>(1 + in.u16() % 3000);
            /* The octets of the sample from fragment `first` on, placed for
             * the sample's own fragment size. */
            const int32_t fragmentSize =
                fragmentSizes[s] > 0 ? fragmentSizes[s] : scripted;
            // Fragments count from 1: first 3 with size 100 starts at offset 200, and first 0
            // gives -100. The 64-bit product holds any 32-bit first.
            const int64_t offset = (static_cast<int64_t>(first) - 1) * fragmentSize;
            const size_t n = len > 0 ? (static_cast<size_t>(len) < buffer.size()
                                            ? static_cast<size_t>(len) : buffer.size())
                                     : 0;
            for (size_t i = 0; i < n; ++i) buffer[i] = pattern(s, offset + static_cast<int64_t>(i));
            // A length above the buffer is cut to 70000, but a negative one passes through
            // unchanged, with no octets filled in for it.
            REDABuffer d = {len > static_cast<int32_t>(buffer.size())
                                ? static_cast<int32_t>(buffer.size()) : len,
                            reinterpret_cast<char *>(buffer.data())};
            JIXNtpTime t = {1, 2};
            COMMENDFragmentedSampleTable_addFragments(table, &sn, first, count, &d, &t);
            break;
        }
        case 2: {
            MIGRtpsBitmap m;
            if (COMMENDFragmentedSampleTable_getBitmap(table, &sn, &m)) {
                if (m.numBits < 1 || m.numBits > 256) fail();
                if ((m.bits[0] & 0x80000000u) == 0) fail(); /* starts missing */
            }
            int found = 0;
            // These results are not compared with anything; the call is there for the memory it
            // touches.
            REDASequenceNumber which;
            COMMENDFragmentedSampleTable_getFirstIncompleteSample(table, &found, &which, &m);
            break;
        }
        case 3: {
            REDABuffer out, params;
            int hasParams, hasTime;
            JIXNtpTime time;
            if (COMMENDFragmentedSampleTable_getData(table, &sn, &out, &hasParams,
                                                     &params, &hasTime, &time)) {
                // The length is checked before the octets. The pattern then runs from offset 0, so
                // a gap or a fragment put in the wrong place shows as a mismatch.
                if (static_cast<uint32_t>(out.length) != sizes[s]) fail();
                for (int32_t i = 0; i < out.length; ++i) {
                    if (static_cast<uint8_t>(out.pointer[i]) != pattern(s, i)) fail();
                }
                // Cases 0 and 6 hand in 0 to 63 octets of parameters, so an empty set must be
                // reported as absent, not as present with length 0.
                if (hasParams && (params.length <= 0 || params.length > 63)) fail();
            }
            break;
        }
        case 4:
            COMMENDFragmentedSampleTable_removeSample(table, &sn);
            break;
        case 5:
            COMMENDFragmentedSampleTable_removeSamplesBelow(table, &sn);
            break;
        default: {
            uint8_t qos[64] = {};
            REDABuffer params = {static_cast<int32_t>(in.u8() % 64),
                                 reinterpret_cast<char *>(qos)};
            int reason = -1;
            COMMENDFragmentedSampleTable_assertSampleParams(table, &sn, &params, &reason);
            break;
        }
        }
        // Checked after each operation, so the trap falls on the one that broke the count.
        if (table->sampleCount < 0 ||
            table->sampleCount > p.maxFragmentedSamplesPerTable) {
            fail();
        }
    }
    // The table was made from the pool and must go first; the pool's delete has to report success
    // afterwards.
    COMMENDFragmentedSampleTable_delete(table);
    if (!COMMENDFragmentedSampleTableResourcePool_delete(pool)) fail();
    return 0;
}

/* The shared wire shape of the announcement plug-ins: the PL_CDR header
 * and its refusals, the id mapping, the GUID key hash, the key-hash scan,
 * the 28-octet key form in both byte orders and its reader, and the
 * process-wide record under concurrent first asserts. */
#include "discovery/DiscBuiltinTopicDataPlugin.h"

#include "presentation/ParameterList.h"

#include "DiscTestSupport.h"
#include "rtps/RtpsParameterId.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The four words hold different octets, so a swapped octet or word shows when the forms are
// compared. The last word starts with two zero octets and ends in 0x01 0xC1, which also shows
// whether leading zeros are kept.
const MIGRtpsGuid kGuid = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};

/* The key form of kGuid under key id, in the byte order le. */
Bytes keyForm(int le, uint16_t keyId)
{
    // The form is 4 octets of header, 4 of parameter header, 16 of GUID and 4 of sentinel, 28 in
    // all. The header is written octet by octet; its second octet tells the orders apart: 3 for
    // little-endian, 2 for big-endian.
    Bytes b(le);
    b.u8(0).u8(le ? 3 : 2).u8(0).u8(0);
    b.u16(keyId).u16(16).guid(0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1);
    b.u16(1).u16(0);
    return b;
}

TEST(DiscBuiltinTopicDataPlugin, KeyFormGoldenBothOrders)
{
    for (int le = 0; le <= 1; ++le) {
        for (uint16_t keyId : {MIG_RTPS_PID_PARTICIPANT_GUID, MIG_RTPS_PID_ENDPOINT_GUID}) {
            TestStream t(64, le);
            ASSERT_EQ(DISCBuiltinTopicDataPlugin_serializeKey(&t.s, &kGuid, keyId, 1, 1), 1);
            EXPECT_EQ(t.written(), keyForm(le, keyId).v) << "le " << le << " id " << keyId;
            EXPECT_EQ(t.offset(), static_cast<int>(DISC_BUILTIN_SERIALIZED_KEY_SIZE));
        }
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyFormNeedsRoom)
{
    // 28 octets are the whole form, so each smaller buffer must be refused. At 24 the header and
    // the GUID parameter fit (4 + 4 + 16) and just the sentinel is missing, which still counts as
    // failure.
    for (int size = 0; size < 28; ++size) {
        TestStream t(size, 1);
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_serializeKey(&t.s, &kGuid, 0x0050, 1, 1), 0) << size;
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyReaderReadsOwnFormInBothOrders)
{
    for (int le = 0; le <= 1; ++le) {
        /* The reading stream starts in the other order: the header decides. */
        TestStream t(keyForm(le, 0x005A), !le);
        // Zeroed first, so the comparison can succeed only if the reader filled in all four words.
        MIGRtpsGuid guid = {};
        ASSERT_EQ(DISCBuiltinTopicDataPlugin_deserializeKey(&t.s, &guid, 0x005A, 1, 1), 1);
        EXPECT_EQ(MIGRtpsGuid_compare(&guid, &kGuid), 0);
        EXPECT_EQ(t.s.endian, le ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN);
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyReaderRefusals)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes cdrBe = keyForm(0, 0x0050);
    cdrBe.v[1] = 0;
    cases.push_back({"plain CDR big-endian", cdrBe});
    Bytes cdrLe = keyForm(1, 0x0050);
    cdrLe.v[1] = 1;
    cases.push_back({"plain CDR little-endian", cdrLe});
    cases.push_back({"other key id", keyForm(1, 0x005A)});
    Bytes extra(1);
    // The key is present and valid, but second. The key reader takes it only as the first
    // parameter; finding it further on is the work of serializedSampleToKeyHash.
    extra.u8(0).u8(3).u8(0).u8(0).u16(0x0016).u16(4).u8(1).u8(1).u16(0);
    extra.u16(0x0050).u16(16).guid(1, 2, 3, 4).u16(1).u16(0);
    cases.push_back({"other parameter first", extra});
    Bytes cut = keyForm(1, 0x0050);
    // 24 of 28 octets keep the whole GUID and drop the sentinel, so a reader that stops after the
    // GUID would accept this list.
    cut.v.resize(24);
    cases.push_back({"no sentinel", cut});
    Bytes shortGuid(1);
    // The parameter declares 8 octets while 16 of GUID follow. The octets are all in the buffer,
    // so only a check against the declared length finds the mismatch.
    shortGuid.u8(0).u8(3).u8(0).u8(0).u16(0x0050).u16(8).guid(1, 2, 3, 4).u16(1).u16(0);
    cases.push_back({"GUID longer than its parameter", shortGuid});
    for (const Case &c : cases) {
        TestStream t(c.bytes, 1);
        MIGRtpsGuid guid = {};
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_deserializeKey(&t.s, &guid, 0x0050, 1, 1), 0)
            << c.name;
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyReaderAcceptsMustUnderstandBit)
{
    // 0x4050 is 0x0050 with bit 0x4000 set. The reader has to disregard that bit when it compares
    // ids, while the key id passed in stays the plain one.
    Bytes b = keyForm(1, 0x4050);
    TestStream t(b, 1);
    MIGRtpsGuid guid = {};
    ASSERT_EQ(DISCBuiltinTopicDataPlugin_deserializeKey(&t.s, &guid, 0x0050, 1, 1), 1);
    EXPECT_EQ(MIGRtpsGuid_compare(&guid, &kGuid), 0);
}

TEST(DiscBuiltinTopicDataPlugin, KeyHashWordsMostSignificantFirst)
{
    MIGRtpsKeyHash hash = {};
    DISCBuiltinTopicDataPlugin_guidToKeyHash(&hash, &kGuid);
    // The hash holds each word with its most significant octet first, whatever the host's order:
    // 0x01020304 gives 1, 2, 3, 4 and 0x000001C1 gives 0, 0, 1, 0xC1. Hashes made on different
    // hosts can be compared only because of this.
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 0xC1};
    EXPECT_EQ(hash.length, 16u);
    EXPECT_EQ(std::memcmp(hash.value, expected, 16), 0);
}

TEST(DiscBuiltinTopicDataPlugin, KeyHashScan)
{
    const uint8_t expected[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
    for (int le = 0; le <= 1; ++le) {
        /* Other parameters first; an extended header is skipped by its
         * 16-bit length (its 32-bit length would point elsewhere). */
        Bytes b(le);
        b.u8(0).u8(le ? 3 : 2).u8(0).u8(0);
        b.u16(0x0016).u16(4).u8(1).u8(0x77).u16(0);
        // The 12 octets of value are three words, so the key starts right behind them. Taking
        // 0x1000 as the length would move the scan 4096 octets on, far past the end of this small
        // list.
        b.u16(0x3F01).u16(12).u32(0x002C).u32(0x1000).u32(0);
        b.u16(0x4050).u16(16).guid(1, 2, 3, 4);
        b.u16(1).u16(0);
        TestStream t(b, !le);
        MIGRtpsKeyHash hash = {};
        ASSERT_EQ(DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(&t.s, &hash, 0x0050, 1), 1)
            << le;
        EXPECT_EQ(std::memcmp(hash.value, expected, 16), 0);
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyHashScanFailures)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes noKey(1);
    noKey.u8(0).u8(3).u8(0).u8(0).u16(0x005A).u16(16).guid(1, 2, 3, 4).u16(1).u16(0);
    cases.push_back({"sentinel before the key", noKey});
    Bytes cdr = keyForm(1, 0x0050);
    cdr.v[1] = 1;
    cases.push_back({"plain CDR", cdr});
    Bytes past(1);
    past.u8(0).u8(3).u8(0).u8(0).u16(0x0016).u16(400).u16(0);
    cases.push_back({"length past the end", past});
    Bytes cutGuid = keyForm(1, 0x0050);
    cutGuid.v.resize(16);
    cases.push_back({"GUID cut short", cutGuid});
    Bytes header(1);
    header.u8(0).u8(3).u8(0);
    cases.push_back({"header cut short", header});
    for (const Case &c : cases) {
        TestStream t(c.bytes, 1);
        MIGRtpsKeyHash hash = {};
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(&t.s, &hash, 0x0050, 1), 0)
            << c.name;
    }
}

// The scan returns 0 only when it finds a readable vendor id that differs from ours. A list with
// no vendor id, one cut before the id can be read, or one that ends at the sentinel first gives 1.
TEST(DiscBuiltinTopicDataPlugin, VendorPreScan)
{
    const uint8_t own[2] = {MIG_RTPS_VENDOR_ID >> 8, MIG_RTPS_VENDOR_ID & 0xFF};
    const uint8_t other[2] = {0x01, 0x10};
    for (int le = 0; le <= 1; ++le) {
        // These lists have no encapsulation header: they start with the first parameter, so the
        // order comes from the stream and not from the octets.
        auto list = [le] { return Bytes(le); };
        // Takes the list by value and returns it with one 8-octet parameter added: id, length 4,
        // the two vendor octets and two octets of padding.
        auto vendor = [](Bytes b, uint16_t id, const uint8_t v[2]) {
            return b.u16(id).u16(4).u8(v[0]).u8(v[1]).u16(0);
        };
        struct Case {
            const char *name;
            Bytes bytes;
            int expected;
        };
        // In the odd-length case the header takes 4 octets and the value 3, so the next header
        // belongs at offset 8 and not 7. Where the vendor id declares 8 octets and 4 remain, its
        // two octets can still be read, so the answer is 0; with one octet left it is 1.
        const std::vector<Case> cases = {
            {"no vendor id", list().u16(0x0005).u16(4).u32(7).u16(1).u16(0), 1},
            {"own vendor id", vendor(list(), 0x0016, own).u16(1).u16(0), 1},
            {"another vendor", vendor(list().u16(0x8001).u16(4).u32(1), 0x0016, other), 0},
            {"must-understand bit", vendor(list(), 0x4016, other), 0},
            {"odd length, next header aligned to 2",
             vendor(list().u16(0x0005).u16(3).u8(1).u8(2).u8(3).u8(0), 0x0016, other), 0},
            {"extended header carrying it",
             list().u16(0x3F01).u16(8).u32(0x0016).u32(4).u8(other[0]).u8(other[1]).u16(0), 0},
            {"extended header skipped by its long length",
             vendor(list().u16(0x3F01).u16(8).u32(0x0005).u32(4).u32(9), 0x0016, other), 0},
            {"extended header with the must-understand bit",
             list().u16(0x7F01).u16(8).u32(0x0016).u32(4).u8(other[0]).u8(other[1]).u16(0), 0},
            /* A long id with the vendor-specific bit is the vendor's own
             * 0x8016, not the vendor id, as the list's readers dispatch it. */
            {"vendor-specific extended id like the vendor id before it",
             vendor(list().u16(0x3F01).u16(8).u32(0x80000016).u32(4).u8(other[0]).u8(other[1])
                        .u16(0),
                    0x0016, own),
             1},
            {"vendor-specific extended id with our vendor id's octets before another's",
             vendor(list().u16(0x3F01).u16(8).u32(0x80000016).u32(4).u8(own[0]).u8(own[1]).u16(0),
                    0x0016, other),
             0},
            {"extended id with the must-understand bit in its long id",
             list().u16(0x3F01).u16(8).u32(0x40000016).u32(4).u8(other[0]).u8(other[1]).u16(0), 0},
            {"plain parameters around an odd one",
             vendor(list().u16(0x0005).u16(4).u32(7).u16(0x0006).u16(1).u8(1).u8(0).u16(0x0007)
                        .u16(4).u32(8),
                    0x0016, other),
             0},
            {"vendor id too short", list().u16(0x0016).u16(1).u8(other[0]).u8(0).u16(0), 1},
            {"vendor id past the end", list().u16(0x0016).u16(4).u8(other[0]), 1},
            {"vendor id longer than what remains", list().u16(0x0016).u16(8).u8(other[0])
                                                       .u8(other[1]).u16(0), 0},
            {"length past the end", vendor(list().u16(0x0005).u16(400), 0x0016, other), 1},
            {"sentinel first", vendor(list().u16(1).u16(0), 0x0016, other), 1},
            {"header cut short", list().u16(0x0016), 1},
            /* Ids that share low bits with the sentinel or the vendor id
             * are skipped like any other. */
            {"ids like the sentinel before it",
             vendor(list().u16(0x4001).u16(0).u16(0x8001).u16(4).u32(1).u16(0x0041).u16(4).u32(2)
                        .u16(0x0021).u16(4).u32(3),
                    0x0016, other),
             0},
            {"vendor-specific ids like the vendor id before it",
             vendor(list().u16(0x8016).u16(4).u32(1).u16(0xC016).u16(4).u8(other[0]).u8(other[1])
                        .u16(0),
                    0x0016, other),
             0},
            {"last plain header ends the buffer", list().u16(0x0005).u16(4).u32(7), 1},
            {"last plain header leaves two octets", list().u16(0x0005).u16(4).u32(7).u16(0x0016),
             1},
        };
        for (const Case &c : cases) {
            TestStream t(c.bytes, le);
            const char *const start = t.s.position;
            EXPECT_EQ(DISCBuiltinTopicDataPlugin_listVendorIsOwn(&t.s, MIG_RTPS_VENDOR_ID),
                      c.expected)
                << c.name << " le " << le;
            EXPECT_EQ(t.s.position, start) << c.name;
        }
    }
}

/* The pre-scan by its general steps alone: each header aligned to 2 and
 * read whole, the vendor id decides, the sentinel and anything past the
 * end end it, an extended header of short length 8 is skipped by its long
 * length, every other header by its short one. */
int vendorIsOwnByGeneralSteps(const JIXCdrStream &s, uint16_t ownVendorId)
{
    const char *const origin = s.alignmentOrigin;
    const char *const end = s.buffer + s.bufferLength;
    const char *at = s.position;
    // Moves to the next multiple of alignment, counted from origin, and tells whether n octets
    // remain. At offset 7 with alignment 2 the pad is (2 - 1) % 2 = 1; at offset 8 the outer
    // modulo turns 2 into 0. After a false result the position may have moved, so callers return
    // at once.
    auto need = [&](int64_t alignment, int64_t n) {
        const int64_t offset = at - origin;
        const int64_t pad = (alignment - offset % alignment) % alignment;
        if (end - at < pad) return false;
        at += pad;
        return end - at >= n;
    };
    auto read = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Gathers the number from its most significant octet down. On a little-endian host
            // 0x0016 in the host's own order lies as 16 00 and is taken from the back; with
            // swapBytes set it lies as 00 16 and is taken from the front.
            const uint32_t octet = static_cast<uint8_t>(at[s.swapBytes ? i : n - 1 - i]);
            v = (v << 8) | octet;
        }
        at += n;
        return v;
    };
    auto own = [&](uint32_t length) {
        // An id too short or cut off decides nothing and counts as our own. More than 2 octets
        // declared is fine as long as the first two are there.
        if (length < 2 || end - at < 2) return 1;
        const auto *u = reinterpret_cast<const uint8_t *>(at);
        return ((u[0] << 8) | u[1]) == ownVendorId ? 1 : 0;
    };
    for (;;) {
        if (!need(2, 4)) return 1;
        const uint32_t id = read(2);
        const uint32_t length = read(2);
        if (id == 1) return 1;
        // Masking 0x4000 makes 0x4016 equal to 0x16, but keeps 0x8016 and 0xC016 (then 0x8016)
        // apart from it, since bit 0x8000 marks another parameter.
        if ((id & ~0x4000u) == 0x16) return own(length);
        uint32_t skip = length;
        // Both id and length must match: 0x3F01 with short length 12 is skipped as a plain
        // parameter, even if its value looks like a long vendor id.
        if ((id & 0x3FFF) == 0x3F01 && length == 8) {
            if (!need(4, 4)) return 1;
            const uint32_t longId = read(4);
            if (!need(4, 4)) return 1;
            skip = read(4);
            if ((longId & ~0x40000000u) == 0x16) return own(skip);
        }
        // The length is compared with the octets left, not added first, so a long length near 2^32
        // cannot carry the pointer out of the buffer.
        if (skip > static_cast<uint64_t>(end - at)) return 1;
        at += skip;
    }
}

/* Every list of up to three parameters drawn from headers that test each
 * step of the scan (plain ones, ones the usual path leaves to the general
 * steps, odd and short lengths, extended headers, vendor ids and the
 * sentinel), in both orders, whole and cut at every length, from an even
 * and an odd start: the scan gives what its general steps give. */
TEST(DiscBuiltinTopicDataPlugin, VendorPreScanAgreesWithItsGeneralSteps)
{
    const uint16_t own = MIG_RTPS_VENDOR_ID;
    using Add = void (*)(Bytes &, uint16_t);
    const Add kinds[] = {
        [](Bytes &b, uint16_t) { b.u16(0x0005).u16(4).u32(7); },
        [](Bytes &b, uint16_t) { b.u16(0x0041).u16(8).u32(1).u32(2); },
        [](Bytes &b, uint16_t) { b.u16(0x4001).u16(0); },
        [](Bytes &b, uint16_t) { b.u16(0x8016).u16(4).u32(0x01100000); },
        [](Bytes &b, uint16_t) { b.u16(0xC016).u16(4).u8(0x01).u8(0x10).u16(0); },
        [](Bytes &b, uint16_t) { b.u16(0x0005).u16(3).u8(1).u8(2).u8(3); },
        [](Bytes &b, uint16_t) { b.u16(0x0005).u16(2).u16(9); },
        [](Bytes &b, uint16_t) { b.u16(0x3F01).u16(8).u32(0x0005).u32(4).u32(9); },
        [](Bytes &b, uint16_t) { b.u16(0x3F01).u16(8).u32(0x0016).u32(4).u8(1).u8(0x10).u16(0); },
        [](Bytes &b, uint16_t) { b.u16(0x3F01).u16(12).u32(0x0016).u32(4).u8(1).u8(0x10).u16(0); },
        [](Bytes &b, uint16_t v) {
            b.u16(0x3F01).u16(8).u32(0x80000016).u32(4).u8(v >> 8).u8(v & 0xFF).u16(0);
        },
        [](Bytes &b, uint16_t) { b.u16(0x0016).u16(4).u8(1).u8(0x10).u16(0); },
        [](Bytes &b, uint16_t v) { b.u16(0x0016).u16(4).u8(v >> 8).u8(v & 0xFF).u16(0); },
        [](Bytes &b, uint16_t v) { b.u16(0x4016).u16(4).u8(v >> 8).u8(v & 0xFF).u16(0); },
        [](Bytes &b, uint16_t) { b.u16(0x0016).u16(1).u8(1).u8(0); },
        [](Bytes &b, uint16_t) { b.u16(0x0001).u16(0); },
    };
    const int n = static_cast<int>(sizeof kinds / sizeof kinds[0]);
    int checked = 0;
    int foreign = 0;
    for (int le = 0; le <= 1; ++le) {
        for (int start = 0; start <= 1; ++start) {
            // With 16 kinds there are 16 + 256 + 4096 = 4368 codes: 0 to 15 stand for one
            // parameter, 16 to 271 for two, the rest for three. What is left after the subtraction
            // is read as base-16 digits, lowest first: code 20 gives 20 - 16 = 4, so kinds[4] is
            // followed by kinds[0].
            for (int code = 0; code < n * n * n + n * n + n; ++code) {
                Bytes b(le);
                for (int i = 0; i < start; ++i) b.u8(0xEE);
                int c = code;
                const int count = c < n ? 1 : (c < n + n * n ? 2 : 3);
                c -= count == 1 ? 0 : (count == 2 ? n : n + n * n);
                for (int k = 0; k < count; ++k, c /= n) kinds[c % n](b, own);
                for (size_t cut = start; cut <= b.v.size(); ++cut) {
                    Bytes part(le);
                    part.v.assign(b.v.begin(), b.v.begin() + static_cast<std::ptrdiff_t>(cut));
                    TestStream t(part, le);
                    // Only the position moves, not the alignment origin, so with start 1 the scan
                    // has to skip a pad octet before its first header.
                    t.s.position = t.s.buffer + start;
                    const int expected = vendorIsOwnByGeneralSteps(t.s, own);
                    ASSERT_EQ(DISCBuiltinTopicDataPlugin_listVendorIsOwn(&t.s, own), expected)
                        << "le " << le << " start " << start << " code " << code << " cut "
                        << cut;
                    foreign += expected == 0;
                    ++checked;
                }
            }
        }
    }
    /* The table reached both outcomes. */
    EXPECT_GT(foreign, 0);
    EXPECT_GT(checked, foreign);
}

TEST(DiscBuiltinTopicDataPlugin, DispatchIds)
{
    struct Case {
        uint16_t shortId;
        uint32_t dispatched;
        int mustUnderstand;
    };
    // 0xC018 becomes 0xC0000018 in the 32-bit form: the two flag bits move to the top and the low
    // 14 bits stay. Dispatch folds the vendor bit back to 0x8000 and drops the must-understand
    // bit, which gives 0x8018 and 1.
    const Case cases[] = {
        {0x0050, 0x0050, 0}, {0x4050, 0x0050, 1}, {0x8000, 0x8000, 0}, {0x8018, 0x8018, 0},
        {0xC018, 0x8018, 1}, {0x4FFF, 0x0FFF, 1}, {0x3FFF, 0x3FFF, 0},
    };
    for (const Case &c : cases) {
        /* The list reader's 32-bit form of a short id. */
        const uint32_t id32 =
            (static_cast<uint32_t>(c.shortId & 0xC000) << 16) | (c.shortId & 0x3FFFu);
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_dispatchId(id32), c.dispatched) << c.shortId;
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_isMustUnderstand(id32), c.mustUnderstand);
    }
    /* An extended 32-bit id above the short range keeps its low 30 bits. */
    EXPECT_EQ(DISCBuiltinTopicDataPlugin_dispatchId(0x80012345u), 0x12345u);
}

TEST(DiscBuiltinTopicDataPlugin, EncapsulationHeader)
{
    for (int le = 0; le <= 1; ++le) {
        TestStream t(4, le);
        ASSERT_EQ(DISCBuiltinTopicDataPlugin_serializeEncapsulation(&t.s), 1);
        const std::vector<uint8_t> expected = {0, static_cast<uint8_t>(le ? 3 : 2), 0, 0};
        EXPECT_EQ(t.written(), expected);
    }
    for (int size = 0; size < 4; ++size) {
        TestStream t(size, 1);
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_serializeEncapsulation(&t.s), 0);
        // A header that does not fit leaves the stream where it was, not behind the octets that
        // would have fitted.
        EXPECT_EQ(t.offset(), 0);
    }
    for (int id = 0; id < 8; ++id) {
        Bytes b;
        b.u8(0).u8(id).u8(0).u8(0);
        TestStream t(b, 1);
        // Just 2 and 3, the parameter list forms, pass. The comparison with a bool pins the result
        // to exactly 1 or 0.
        EXPECT_EQ(DISCBuiltinTopicDataPlugin_deserializeEncapsulation(&t.s), id == 2 || id == 3)
            << id;
    }
}

TEST(DiscBuiltinTopicDataPlugin, KeyMaxSize)
{
    EXPECT_EQ(DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(1, 0), 28u);
    EXPECT_EQ(DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(0, 0), 24u);
    for (uint32_t a = 0; a < 4; ++a) {
        // The stream starts at offset a, so the difference counts any padding written before or
        // inside the form, and the bound for that start has to cover it.
        TestStream t(64, 1, static_cast<int>(a));
        ASSERT_EQ(DISCBuiltinTopicDataPlugin_serializeKey(&t.s, &kGuid, 0x0050, 1, 1), 1);
        EXPECT_LE(static_cast<uint32_t>(t.offset()) - a,
                  DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(1, a))
            << a;
    }
}

// Null means no record. The slot is shared by all rounds and both threads, and each round has to
// leave it null for the next.
PRESTypePlugin *g_slot = nullptr;
std::atomic<int> g_fills{0};

void fillRecord(PRESTypePlugin *plugin)
{
    g_fills.fetch_add(1);
    // Sets just the type name; the kind and version checked after each round are therefore set by
    // assertRecord itself.
    plugin->endpointTypeName = "test";
}

TEST(DiscBuiltinTopicDataPlugin, ConcurrentFirstAssertsMakeOneRecord)
{
    for (int round = 0; round < 100; ++round) {
        g_fills = 0;
        PRESTypePlugin **results[2] = {nullptr, nullptr};
        PRESTypePlugin *records[2] = {nullptr, nullptr};
        std::atomic<int> ready{0};
        auto body = [&](int i) {
            ready.fetch_add(1);
            // Each thread waits here until both have arrived, so the two first asserts overlap as
            // closely as possible. Without it the first thread could be done before the second
            // starts.
            while (ready.load() < 2) {
            }
            results[i] = DISCBuiltinTopicDataPlugin_assertRecord(&g_slot, fillRecord);
            records[i] = *results[i];
        };
        std::thread a(body, 0);
        std::thread b(body, 1);
        a.join();
        b.join();
        ASSERT_EQ(results[0], &g_slot);
        ASSERT_EQ(results[1], &g_slot);
        EXPECT_EQ(records[0], records[1]);
        // One fill for two asserts: the thread that came second must get the record of the first
        // and not fill another.
        EXPECT_EQ(g_fills.load(), 1);
        EXPECT_EQ(g_slot->kindAndVersion.kind, PRES_TYPEPLUGIN_KIND_C);
        EXPECT_EQ(g_slot->kindAndVersion.version[0], 2);
        // Without this the next round would find the record in place, and its fill count would
        // stay 0.
        DISCBuiltinTopicDataPlugin_clearRecord(&g_slot);
        EXPECT_EQ(g_slot, nullptr);
    }
    /* After a delete an assert makes a new one. */
    ASSERT_NE(DISCBuiltinTopicDataPlugin_assertRecord(&g_slot, fillRecord), nullptr);
    EXPECT_NE(g_slot, nullptr);
    DISCBuiltinTopicDataPlugin_clearRecord(&g_slot);
}

}  // namespace

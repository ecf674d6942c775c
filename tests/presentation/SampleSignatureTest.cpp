/* Sample signatures (encoding, the data a signature covers) and the list of
 * recently seen sample hashes. */
#include "presentation/SampleSignature.h"

#include "support/Hex.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::hex;

// Checks the octets sample signatures are encoded to, the data a signature covers, and the bounded
// list of recent hashes. Stream gives a CDR stream over its own zeroed buffer in a chosen byte
// order, and signatureOf a signature with recognisable octets; the encoding tests compare hex text
// or cut the buffer short and look for the failing item in the log. The list tests share a fixture
// that makes a node pool and a list for each test, and its teardown requires that no node is still
// out.
struct Stream {
    explicit Stream(bool bigEndian, int size = 600) : bytes(size, 0)
    {
        JIXCdrStream_init(&s);
        // The stream points into bytes, so the vector must not be resized, nor the Stream copied,
        // while it is in use.
        JIXCdrStream_attachBuffer(&s, bytes.data(), size);
        s.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        // Swapping for big endian only fits a little-endian host.
        s.swapBytes = bigEndian ? 1 : 0;
    }
    // Counts from the start of the buffer, so alignment padding is included.
    std::string written() const { return hex(bytes.data(), s.position - s.buffer); }
    std::vector<char> bytes;
    JIXCdrStream s;
};

PRESSampleSignature signatureOf(uint32_t length)
{
    PRESSampleSignature sig;
    std::memset(&sig, 0, sizeof sig);
    sig.epoch = 0x0102030405060708ull;
    sig.nonce = 0x0A0B0C0D;
    sig.length = length;
    // The whole array is filled whatever length says, so a length of 513 can be claimed without
    // writing past the end. The cast wraps: index 15 holds 0xFF and index 16 holds 0x00.
    for (uint32_t i = 0; i < PRES_SAMPLE_SIGNATURE_VALUE_MAX; ++i) {
        sig.value[i] = static_cast<uint8_t>(0xF0 + i);
    }
    // Set so that the round trip can show the flag is not carried: the 20 octets are epoch 8,
    // nonce 4, length 4 and value 4.
    sig.flag = 1;
    return sig;
}

TEST(SampleSignatureTest, LengthFourTakesTwentyOctetsInBothOrdersAndRoundTrips)
{
    const PRESSampleSignature sig = signatureOf(4);
    for (int big = 0; big <= 1; ++big) {
        Stream st(big != 0);
        ASSERT_TRUE(PRESSampleSignature_serialize(nullptr, &sig, &st.s));
        // Only the three numbers change with the byte order; the value is a run of octets and
        // stays as it is.
        EXPECT_EQ(st.written(), big ? "0102030405060708" "0a0b0c0d" "00000004" "f0f1f2f3"
                                    : "0807060504030201" "0d0c0b0a" "04000000" "f0f1f2f3");
        PRESSampleSignature back;
        // A nonzero fill, so a field that deserializing leaves untouched does not pass for a
        // cleared one.
        std::memset(&back, 0xEE, sizeof back);
        JIXCdrStream_resetPosition(&st.s);
        ASSERT_TRUE(PRESSampleSignature_deserialize(nullptr, &back, &st.s));
        EXPECT_EQ(back.epoch, sig.epoch);
        EXPECT_EQ(back.nonce, sig.nonce);
        EXPECT_EQ(back.length, 4u);
        EXPECT_EQ(std::memcmp(back.value, sig.value, 4), 0);
        EXPECT_EQ(back.flag, 0) << "deserializing clears the flag";
    }
    /* After one octet, the epoch is aligned to 8 and the value unaligned. */
    Stream st(false);
    st.s.position += 1;
    const PRESSampleSignature one = signatureOf(1);
    ASSERT_TRUE(PRESSampleSignature_serialize(nullptr, &one, &st.s));
    // The offset runs from 1 over 7 octets of padding to 8, then 16 after the epoch, 20 after the
    // nonce, 24 after the length and 25 after the single value octet.
    EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&st.s), 8 + 8 + 4 + 4 + 1);
}

TEST(SampleSignatureTest, TruncatedOrOversizedSignaturesFailWithTheirItem)
{
    const PRESSampleSignature full = signatureOf(PRES_SAMPLE_SIGNATURE_VALUE_MAX);
    Stream encoded(false);
    ASSERT_TRUE(PRESSampleSignature_serialize(nullptr, &full, &encoded.s));
    ASSERT_EQ(JIXCdrStream_getCurrentPositionOffset(&encoded.s), 16 + 512);
    const struct {
        // One octet less than the named item needs. The items end at 8, 12, 16 and 528, so 7, 11,
        // 15 and 527 each let the items before it through and stop at that one.
        int room;
        const char *item;
    } cuts[] = {{7, "sampleSignature epoch"},
                {11, "sampleSignature nonce"},
                {15, "sampleSignature length"},
                {16 + 511, "sampleSignature value"}};
    for (const auto &c : cuts) {
        LogCapture log;
        PRESSampleSignature back;
        // The copy shares the encoded octets but has its own position and length, so shortening it
        // leaves the full encoding for the next cut.
        JIXCdrStream s = encoded.s;
        JIXCdrStream_resetPosition(&s);
        s.bufferLength = c.room;
        EXPECT_FALSE(PRESSampleSignature_deserialize(nullptr, &back, &s)) << c.item;
        EXPECT_TRUE(log.contains(std::string("deserialization error: ") + c.item)) << log.text();
        Stream small(false, c.room);
        EXPECT_FALSE(PRESSampleSignature_serialize(nullptr, &full, &small.s)) << c.item;
        EXPECT_TRUE(log.contains(std::string("serialization error: ") + c.item)) << log.text();
    }

    /* A declared length above 512 is refused before anything is copied,
     * even with the octets there. */
    Stream big(false, 2048);
    const uint64_t epoch = 1;
    const uint32_t nonce = 2, length = 513;
    // Written field by field, because the signature's own serialize refuses a length of 513, as
    // the end of this test shows.
    JIXCdrStream_serializeUnsignedLongLong(&big.s, &epoch);
    JIXCdrStream_serializeUnsignedLong(&big.s, &nonce);
    JIXCdrStream_serializeUnsignedLong(&big.s, &length);
    JIXCdrStream_resetPosition(&big.s);
    LogCapture log;
    PRESSampleSignature back;
    EXPECT_FALSE(PRESSampleSignature_deserialize(nullptr, &back, &big.s));
    EXPECT_TRUE(log.contains("deserialization error: sampleSignature value"));
    PRESSampleSignature tooLong = signatureOf(513);
    Stream out(false, 2048);
    EXPECT_FALSE(PRESSampleSignature_serialize(nullptr, &tooLong, &out.s));
}

TEST(SampleSignatureTest, SignedDataIsBigEndianWithTheHashOnlyWhenComputed)
{
    JIXOsapiHash hash;
    std::memset(&hash, 0, sizeof hash);
    for (int i = 0; i < 16; ++i) hash.value[i] = static_cast<uint8_t>(i);
    // The length and octets are set but kind is still 0 from the memset, so the hash counts as not
    // computed and adds nothing: 8 + 4 + 4 = 16 octets.
    hash.length = 16;
    const MIGRtpsStatusInfo disposed = 0x1;
    char bytes[32];
    // The length is the capacity going in and the octets written coming out, so it has to be set
    // again before each call.
    REDABuffer buffer = {32, bytes};
    ASSERT_TRUE(PRESSampleSignatureUtil_marshallSampleSignatureDataI(
        &buffer, 0x1122334455667788ull, 0x99AABBCC, &disposed, &hash));
    EXPECT_EQ(hex(bytes, buffer.length), "1122334455667788" "99aabbcc" "00000001")
        << "hash not computed: no octets";

    hash.kind = JIX_OSAPI_HASH_KIND_MD5;
    // With the hash the data takes 16 + 16 = 32 octets, which fills the buffer exactly.
    buffer.length = 32;
    ASSERT_TRUE(PRESSampleSignatureUtil_marshallSampleSignatureDataI(
        &buffer, 0x1122334455667788ull, 0x99AABBCC, &disposed, &hash));
    EXPECT_EQ(hex(bytes, buffer.length), "1122334455667788" "99aabbcc" "00000001"
                                         "000102030405060708090a0b0c0d0e0f");

    PRESTrustedState state;
    state.epoch = 5;
    state.nonce = 6;
    state.sampleHash = hash;
    // Only the first four hash octets are covered now. This form has no status info, so the total
    // is 8 + 4 + 4 = 16.
    state.sampleHash.length = 4;
    buffer.length = 32;
    ASSERT_TRUE(PRESTrustedState_marshallSignatureDataI(&state, &buffer));
    EXPECT_EQ(hex(bytes, buffer.length), "0000000000000005" "00000006" "00010203");

    /* Failures name their item; the length is left as it was. */
    const struct {
        // The hash is still marked computed here, so all 32 octets are needed. Capacities 7, 11,
        // 15 and 31 each fall one short of an item's end; the last row has the room but a hash
        // length above 16.
        int32_t capacity;
        uint8_t hashLength;
        const char *item;
    } failures[] = {{7, 16, "epoch"},
                    {11, 16, "nonce"},
                    {15, 16, "status info"},
                    {31, 16, "sample hash value"},
                    {32, 17, "sample hash value"}};
    for (const auto &f : failures) {
        LogCapture log;
        hash.length = f.hashLength;
        buffer.length = f.capacity;
        EXPECT_FALSE(PRESSampleSignatureUtil_marshallSampleSignatureDataI(&buffer, 1, 2,
                                                                          &disposed, &hash))
            << f.item;
        EXPECT_EQ(buffer.length, f.capacity);
        EXPECT_TRUE(log.contains(std::string("serialization error: ") + f.item)) << log.text();
    }
    state.sampleHash.length = 17;
    buffer.length = 32;
    EXPECT_FALSE(PRESTrustedState_marshallSignatureDataI(&state, &buffer));
}

TEST(SampleSignatureTest, PrintShowsTheFieldsOneLevelDeeper)
{
    LogCapture log;
    const PRESSampleSignature sig = signatureOf(2);
    PRESSampleSignature_print(&sig, "signature", 0);
    std::string text;
    // Joined into one text, so the checks do not depend on how the print divides its output into
    // lines.
    for (const std::string &line : log.debugLines()) text += line;
    EXPECT_NE(text.find("signature:"), std::string::npos) << text;
    EXPECT_NE(text.find("   Epoch: "), std::string::npos) << text;
    EXPECT_NE(text.find("   Nonce: "), std::string::npos) << text;
    EXPECT_NE(text.find("   Length: 2"), std::string::npos) << text;
    EXPECT_NE(text.find("   Signature:"), std::string::npos) << text;
}

/* ------------------------------------------------------------------------
 * Hash lists */

class SampleHashListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth = {4, 12, -1};
        pool = REDAFastBufferPool_new(sizeof(PRESSampleHashNode), 8, &property);
        ASSERT_NE(pool, nullptr);
        PRESSampleHashList_initialize(&list);
    }
    void TearDown() override
    {
        // The nodes belong to the pool, so the list gives them back before the count is read and
        // the pool deleted.
        PRESSampleHashList_finalize(&list, pool);
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        EXPECT_EQ(info.inUseCount, 0) << "every node went back to the pool";
        REDAFastBufferPool_delete(pool);
    }
    static JIXOsapiHash hashOf(uint8_t first, uint8_t length = 16,
                               uint8_t kind = JIX_OSAPI_HASH_KIND_MD5)
    {
        JIXOsapiHash h;
        std::memset(&h, 0, sizeof h);
        // Octets count up from first, so the first one is enough to tell the hashes apart. All 16
        // are filled even when length is shorter, which lets a test change octets beyond the
        // length.
        for (int i = 0; i < 16; ++i) h.value[i] = static_cast<uint8_t>(first + i);
        h.length = length;
        h.kind = kind;
        return h;
    }
    /* The first octets of the hashes, first to last. */
    std::vector<int> order() const
    {
        std::vector<int> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list.list); n != nullptr;
             n = n->next) {
            // The cast relies on the list node being at the start of PRESSampleHashNode.
            out.push_back(reinterpret_cast<PRESSampleHashNode *>(n)->hash.value[0]);
        }
        return out;
    }
    REDAFastBufferPool *pool = nullptr;
    PRESSampleHashList list;
};

TEST_F(SampleHashListTest, TheEleventhDropsTheOldestAndARepeatMovesFirst)
{
    for (int i = 1; i <= 10; ++i) {
        const JIXOsapiHash h = hashOf(static_cast<uint8_t>(i));
        PRESSampleHashNode *node = PRESSampleHashList_addSampleHash(&list, pool, &h);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, 0u);
    }
    // New hashes go in at the front, so the oldest is last.
    EXPECT_EQ(order(), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    const JIXOsapiHash eleventh = hashOf(11);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list, pool, &eleventh), nullptr);
    // Ten is the limit: adding 11 drops hash 1, and the size stays at 10.
    EXPECT_EQ(order(), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(REDAInlineList_getSize(&list.list), 10);

    int present = -1;
    // Hash 2 is last at this point, so a match at the tail is tried first; the middle and the
    // front follow below.
    const JIXOsapiHash oldest = hashOf(2);
    ASSERT_TRUE(PRESSampleHashList_assertSampleHash(&list, &present, pool, &oldest));
    EXPECT_EQ(present, 1);
    EXPECT_EQ(order(), (std::vector<int>{2, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(REDAInlineList_getSize(&list.list), 10) << "a repeat does not grow the list";
    // order() walks from the first node and would not show a stale last pointer, so the tail is
    // read on its own.
    auto *last = reinterpret_cast<PRESSampleHashNode *>(REDAInlineList_getLast(&list.list));
    EXPECT_EQ(last->hash.value[0], 3) << "the last pointer follows the moved node";
    const JIXOsapiHash middle = hashOf(8);
    ASSERT_TRUE(PRESSampleHashList_assertSampleHash(&list, &present, pool, &middle));
    EXPECT_EQ(order(), (std::vector<int>{8, 2, 11, 10, 9, 7, 6, 5, 4, 3}));
    ASSERT_TRUE(PRESSampleHashList_assertSampleHash(&list, &present, pool, &middle));
    EXPECT_EQ(present, 1) << "already first";

    const JIXOsapiHash fresh = hashOf(40);
    ASSERT_TRUE(PRESSampleHashList_assertSampleHash(&list, &present, pool, &fresh));
    EXPECT_EQ(present, 0);
    // A hash not seen before goes in like an add: 40 comes first and 3, the last one, is dropped.
    EXPECT_EQ(order(), (std::vector<int>{40, 8, 2, 11, 10, 9, 7, 6, 5, 4}));
}

TEST_F(SampleHashListTest, MatchRule)
{
    const JIXOsapiHash stored = hashOf(1, 8);
    // With no octets to compare, only length and kind decide. A probe starting with 99 therefore
    // matches this hash starting with 50, while one with the other kind does not.
    const JIXOsapiHash empty = hashOf(50, 0);
    // Used only as a probe and never added to the list.
    const JIXOsapiHash emptyNotComputed = hashOf(60, 0, 0);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list, pool, &stored), nullptr);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&list, pool, &empty), nullptr);
    const struct {
        const char *name;
        JIXOsapiHash probe;
        // Since 0 stands for no match, stored hashes have to start with a nonzero octet.
        int found; /* first octet of the match, 0 none */
    } cases[] = {
        {"same octets", hashOf(1, 8), 1},
        {"octets after the length differ", [] {
             JIXOsapiHash h = hashOf(1, 8);
             // Index 12 lies beyond the length of 8 and is not compared.
             h.value[12] = 0xFF;
             return h;
         }(), 1},
        {"one octet differs", [] {
             JIXOsapiHash h = hashOf(1, 8);
             // Index 7 is the last octet within the length, so a comparison that stopped one short
             // would miss it.
             h.value[7] = 0xFF;
             return h;
         }(), 0},
        {"other length", hashOf(1, 9), 0},
        {"computed bit differs", hashOf(1, 8, 0), 0},
        {"zero length matches on the bit", hashOf(99, 0), 50},
        {"zero length, other bit", emptyNotComputed, 0},
        {"longer than 16", hashOf(1, 200), 0},
    };
    for (const auto &c : cases) {
        PRESSampleHashNode *node = PRESSampleHashList_getSampleHashNode(&list, &c.probe);
        if (c.found == 0) {
            EXPECT_EQ(node, nullptr) << c.name;
        } else {
            ASSERT_NE(node, nullptr) << c.name;
            EXPECT_EQ(node->hash.value[0], c.found) << c.name;
        }
    }
}

TEST_F(SampleHashListTest, RefusedHashesAndAnEmptyPool)
{
    LogCapture log;
    const JIXOsapiHash tooLong = hashOf(1, 17);
    EXPECT_EQ(PRESSampleHashList_addSampleHash(&list, pool, &tooLong), nullptr);
    int present = -1;
    EXPECT_FALSE(PRESSampleHashList_assertSampleHash(&list, &present, pool, &tooLong));
    EXPECT_TRUE(log.contains("!addSampleHash")) << log.text();

    /* A pool that cannot grow: the add fails with its message. */
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // One node in all. The list is then far from its limit of ten, so the second add has no oldest
    // entry to drop and needs a node the pool cannot give.
    property.growth = {1, 1, 0};
    REDAFastBufferPool *tiny = REDAFastBufferPool_new(sizeof(PRESSampleHashNode), 8, &property);
    ASSERT_NE(tiny, nullptr);
    PRESSampleHashList other;
    PRESSampleHashList_initialize(&other);
    const JIXOsapiHash a = hashOf(1), b = hashOf(2);
    ASSERT_NE(PRESSampleHashList_addSampleHash(&other, tiny, &a), nullptr);
    // Without this the "!addSampleHash" logged for the overlong hash would satisfy the last log
    // check.
    log.clear();
    EXPECT_EQ(PRESSampleHashList_addSampleHash(&other, tiny, &b), nullptr);
    EXPECT_TRUE(log.contains("!get buffer for sampleHashBuffer")) << log.text();
    EXPECT_FALSE(PRESSampleHashList_assertSampleHash(&other, &present, tiny, &b));
    // present started at -1 and only failing calls were given it, so it is written even when the
    // assertion fails.
    EXPECT_EQ(present, 0);
    EXPECT_TRUE(log.contains("!addSampleHash")) << log.text();
    // The fixture's teardown knows only its own list and pool; this pair is taken down here, the
    // list first because its node belongs to the pool.
    PRESSampleHashList_finalize(&other, tiny);
    EXPECT_EQ(REDAInlineList_getSize(&other.list), 0);
    REDAFastBufferPool_delete(tiny);
}

}  // namespace

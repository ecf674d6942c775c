/* Keyed reader queue key hashes and lookups: the inline key hash walk,
 * key hashes of serialized keys (zero-padded or MD5, either byte order),
 * handles of samples and GUIDs, and stored keys for the application. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorTestSupport.h"
#include "KeyedTestTypePlugin.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

/* A parameter list builder in either byte order. */
struct ParameterBytes {
    explicit ParameterBytes(bool bigEndian) : big(bigEndian) {}
    // Appends one 16-bit value in the list's byte order and returns the builder for chaining. For
    // 0x0070 a big-endian list gets the octets 00 70, a little-endian one 70 00.
    ParameterBytes &u16(uint16_t v)
    {
        if (big) {
            bytes.push_back(static_cast<char>(v >> 8));
            bytes.push_back(static_cast<char>(v));
        } else {
            bytes.push_back(static_cast<char>(v));
            bytes.push_back(static_cast<char>(v >> 8));
        }
        return *this;
    }
    // Writes the id, the length and the value octets, with no padding added. The length is the
    // size of value, so a caller that wants the next header on a 4-octet boundary must pass a
    // multiple of four. A key hash parameter takes 4 + 16 = 20 octets.
    ParameterBytes &param(uint16_t id, std::vector<uint8_t> value)
    {
        u16(id).u16(static_cast<uint16_t>(value.size()));
        for (uint8_t o : value) bytes.push_back(static_cast<char>(o));
        return *this;
    }
    ParameterBytes &keyHash(uint8_t first) { return param(0x0070, keyOctets(first)); }
    ParameterBytes &sentinel() { return u16(1).u16(0); }
    // Sixteen consecutive octets starting at first, so a test can recognise a key hash by its
    // ends: keyOctets(40) runs from 40 to 55.
    static std::vector<uint8_t> keyOctets(uint8_t first)
    {
        std::vector<uint8_t> v(16);
        for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(first + i);
        return v;
    }
    // The stream points into bytes and does not own them here, so the builder must outlive the
    // stream and must not grow after this call. The byte order is set after JIXCdrStream_init, and
    // swapBytes follows from comparing it with the host's, which lets both orders run on either
    // kind of host.
    void attach(JIXCdrStream *s)
    {
        JIXCdrStream_init(s);
        JIXCdrStream_attachBuffer(s, bytes.data(), static_cast<int>(bytes.size()));
        s->endian = big ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        s->swapBytes = s->endian != s->hostEndian ? 1 : 0;
    }
    bool big;
    std::vector<char> bytes;
};

TEST(CstReaderCollatorInlineKeyHashTest, WalksTheParameterList)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    struct Row {
        const char *name;
        ParameterBytes list;
        // With 0 the walk stops at the first key hash; with 1 it goes on to the sentinel or the
        // end of the stream.
        int walkToEnd;
        int result;
        // Checked apart from result, because a walk can fail after it has already found a key
        // hash.
        int32_t found;
        uint8_t first; /* of the key hash found */
        const char *log;
    };
    auto be = [] { return ParameterBytes(true); };
    auto le = [] { return ParameterBytes(false); };
    std::vector<Row> rows;
    rows.push_back({"own stream: first key hash ends the walk", be().keyHash(1).keyHash(40).sentinel(), 0, 1, 1, 1, nullptr});
    // Same octets as the row above; only walkToEnd differs, so the second key hash (40 to 55)
    // replaces the first.
    rows.push_back({"batch: a later key hash wins", be().keyHash(1).keyHash(40).sentinel(), 1, 1, 1, 40, nullptr});
    rows.push_back({"little-endian headers", le().param(0x0071, {1, 2, 3, 4}).keyHash(7).sentinel(), 0, 1, 1, 7, nullptr});
    rows.push_back({"other parameters skipped", be().param(0x0015, {0, 0, 0, 0, 0, 0, 0, 0}).keyHash(9).sentinel(), 0, 1, 1, 9, nullptr});
    // The key hash placed after the sentinel must stay unseen: the call succeeds with found 0.
    rows.push_back({"none before the sentinel", be().param(0x0071, {1, 2, 3, 4}).sentinel().keyHash(3), 0, 1, 0, 0, nullptr});
    rows.push_back({"empty list", be(), 0, 1, 0, 0, nullptr});
    rows.push_back({"no sentinel: ends with the stream", be().keyHash(5), 1, 1, 1, 5, nullptr});
    // The key hash is read before the walk reaches the cut-off header, so the call fails while
    // found is 1 and h holds the octets from 5 on.
    rows.push_back({"three octets before a header", be().keyHash(5).param(0x0071, {}).u16(0), 1, 0, 1, 5, "deserialize inline parameter"});
    // The header announces eight octets but only two follow.
    rows.push_back({"length past the end", be().u16(0x0071).u16(8).u16(0), 0, 0, 0, 0, "deserialize inline parameter"});
    // The parameter is well formed and fits the stream, but its eight octets are fewer than the 16
    // a key hash needs.
    rows.push_back({"short key hash parameter", be().param(0x0070, {1, 2, 3, 4, 5, 6, 7, 8}).sentinel(), 0, 0, 0, 0, "deserilize inline parameters: keyhash"});
    for (Row &row : rows) {
        JIXCdrStream s;
        row.list.attach(&s);
        PRESCstReaderCollatorKeyHash h;
        // Filler values in h and found show that the call itself wrote the results: a found of 0
        // cannot be left over from the setup.
        std::memset(&h, 0xEE, sizeof h);
        int32_t found = -1;
        LogCapture log;
        EXPECT_EQ(row.result, PRESCstReaderCollator_readInlineKeyHash(&s, &h, &found, row.walkToEnd))
            << row.name;
        EXPECT_EQ(row.found, found) << row.name;
        if (row.found) {
            EXPECT_EQ(row.first, h.value[0]) << row.name;
            EXPECT_EQ(static_cast<uint8_t>(row.first + 15), h.value[15]) << row.name;
            EXPECT_EQ(16, h.length) << row.name;
        }
        if (row.log != nullptr) {
            EXPECT_TRUE(log.contains(row.log)) << row.name << ": " << log.text();
        } else {
            // Rows without an expected text must log nothing, which includes the lists that simply
            // hold no key hash.
            EXPECT_TRUE(log.lines().empty()) << row.name << ": " << log.text();
        }
    }
}

class CstReaderCollatorKeyHashTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* Registers the instance of sample, with its key when withKey. */
    PRESCstReaderCollatorKeyedEntry *registerSample(KeyedTestSample *sample, bool withKey = true)
    {
        // The key hash comes from the test type, not from the collator, so later lookups by sample
        // succeed only if the collator computes the same octets.
        MIGRtpsKeyHash h;
        EXPECT_EQ(1, KeyedTestType::instanceToKeyHash(nullptr, &h, sample));
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.keyHash.value, h.value, 16);
        e.keyHash.length = 16;
        // Without the key the zeroed entry carries nothing but the key hash, so the instance is
        // known while its key is not.
        if (withKey) {
            e.hasData = 1;
            e.firstSample.userData = sample;
        }
        return PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &e, nullptr, {1, 0},
                                                    nullptr, 1);
    }
};

TEST_F(CstReaderCollatorKeyHashTest, SerializedKeysHashZeroPaddedOrByMd5InEitherByteOrder)
{
    struct Row {
        uint32_t maxKeySize;
        uint32_t padding;
        bool md5;
    };
    // The maximum key size picks the form, not the size of the key at hand: up to 16 octets are
    // zero-padded, more use MD5. The third row shows it, with a key of only 4 octets but a maximum
    // of 17.
    const Row rows[] = {{4, 0, false}, {16, 12, false}, {17, 0, true}, {40, 30, true}};
    for (const Row &row : rows) {
        KeyedTestType::maxKeySize() = row.maxKeySize;
        create();
        const KeyedTestSample sample = jixtest::keyedTestSample(0x11223344, row.padding);
        MIGRtpsKeyHash expected;
        ASSERT_EQ(1, KeyedTestType::instanceToKeyHash(nullptr, &expected, &sample));
        if (!row.md5) {
            EXPECT_EQ(0x11, expected.value[0]);
            EXPECT_EQ(0x44, expected.value[3]);
            // Octets past the key must be zero: 4 to 15 in the first row. In the second the key
            // fills all 16 octets (4 + 12) and the loop does not run.
            for (uint32_t i = 4 + row.padding; i < 16; ++i) EXPECT_EQ(0, expected.value[i]);
        }
        // The expected hash is the same for both byte orders, so the collator must bring a
        // little-endian key into big-endian form before it pads or digests it.
        for (uint8_t endian : {JIX_CDR_BIG_ENDIAN, JIX_CDR_LITTLE_ENDIAN}) {
            std::vector<char> bytes(4 + row.padding);
            JIXCdrStream s;
            JIXCdrStream_init(&s);
            JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
            s.endian = endian;
            s.swapBytes = endian != s.hostEndian ? 1 : 0;
            ASSERT_EQ(1, KeyedTestType::serializeKeyOctets(sample, &s));
            // Serializing moved the stream position, so it goes back to the start before the key
            // is read.
            JIXCdrStream_resetPosition(&s);
            PRESCstReaderCollatorKeyHash h;
            ASSERT_EQ(1, PRESCstReaderCollator_serializedKeyToKeyHash(queue, &h, &s, 0));
            EXPECT_EQ(0, std::memcmp(expected.value, h.value, 16))
                << row.maxKeySize << " endian " << int{endian};
            EXPECT_EQ(16, h.length);
        }
        destroy();
    }
}

TEST_F(CstReaderCollatorKeyHashTest, SerializedKeyFailuresAndDrops)
{
    create();
    /* A key the plug-in drops gives the nil key hash. */
    int32_t dropped = -1;
    // The key -1 is all 0xFF octets and reads the same in either byte order, so the stream's
    // endianness needs no setting.
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(&dropped), 4);
    PRESCstReaderCollatorKeyHash h;
    std::memset(&h, 0xEE, sizeof h);
    // A dropped key counts as success; only the zeroed octets tell it from an ordinary key.
    ASSERT_EQ(1, PRESCstReaderCollator_serializedKeyToKeyHash(queue, &h, &s, 0));
    for (uint8_t o : h.value) EXPECT_EQ(0, o);
    /* Too few octets. */
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(&dropped), 2);
    LogCapture log;
    // Just two of the key's four octets are attached now, so this is a real failure, returning 0
    // and logging.
    EXPECT_EQ(0, PRESCstReaderCollator_serializedKeyToKeyHash(queue, &h, &s, 0));
    EXPECT_TRUE(log.contains("!deserialize key")) << log.text();
}

TEST_F(CstReaderCollatorKeyHashTest, LookupInstanceGivesNilForUnknownAndValidityByForceMd5)
{
    for (int32_t force : {0, 1}) {
        property.forceMd5KeyHash = force;
        create();
        KeyedTestSample known = jixtest::keyedTestSample(5);
        KeyedTestSample unknown = jixtest::keyedTestSample(6);
        ASSERT_NE(nullptr, registerSample(&known));
        PRESInstanceHandle h;
        // An unknown instance still gets a fully written handle: zero octets, length 16 and the
        // nil validity.
        PRESCstReaderCollator_lookupInstance(queue, &unknown, &h);
        EXPECT_EQ(PRES_INSTANCE_HANDLE_NIL_VALIDITY, h.isValid);
        EXPECT_EQ(16, h.length);
        for (uint8_t o : h.keyHash) EXPECT_EQ(0, o);
        PRESCstReaderCollator_lookupInstance(queue, &known, &h);
        // Forcing MD5 changes only the validity here; the octets are still those of the registered
        // key hash, as the 5 in octet 3 shows.
        EXPECT_EQ(force ? PRES_INSTANCE_HANDLE_VALID_MD5 : PRES_INSTANCE_HANDLE_VALID, h.isValid);
        EXPECT_EQ(5, h.keyHash[3]);
        EXPECT_EQ(1, PRESCstReaderCollator_isInstanceRegistered(queue, &h));
        int32_t info[3] = {-1, -1, -1};
        const PRESCstReaderCollatorKeyHash k = {{0, 0, 0, 5}, 16};
        PRESCstReaderCollator_getInstanceInfo(queue, info, &k);
        EXPECT_EQ(1, info[0]);
        EXPECT_EQ(0, info[1]);
        const PRESCstReaderCollatorKeyHash missing = {{0, 0, 0, 6}, 16};
        // For a missing instance only the first element is written, as 0; the 77 shows that the
        // second keeps the caller's value.
        info[1] = 77;
        PRESCstReaderCollator_getInstanceInfo(queue, info, &missing);
        EXPECT_EQ(0, info[0]);
        EXPECT_EQ(77, info[1]);
        destroy();
    }
}

TEST_F(CstReaderCollatorKeyHashTest, GetKeyReasons)
{
    KeyedTestType::maxKeySize() = 16; /* key hashes zero-padded */
    create();
    KeyedTestSample withKey = jixtest::keyedTestSample(21, 3);
    KeyedTestSample keyHashOnly = jixtest::keyedTestSample(22);
    ASSERT_NE(nullptr, registerSample(&withKey));
    ASSERT_NE(nullptr, registerSample(&keyHashOnly, false)); /* a dispose by key hash */
    PRESInstanceHandle h;
    PRESCstReaderCollator_lookupInstance(queue, &withKey, &h);
    KeyedTestSample out = jixtest::keyedTestSample(0);
    int32_t reason = 0;
    EXPECT_EQ(1, PRESCstReaderCollator_getKey(queue, &reason, &out, &h));
    EXPECT_EQ(21, out.key);
    EXPECT_EQ(3u, out.keyPadding);

    LogCapture log;
    PRESCstReaderCollator_lookupInstance(queue, &keyHashOnly, &h);
    EXPECT_EQ(0, PRESCstReaderCollator_getKey(queue, &reason, &out, &h));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY, reason);
    EXPECT_TRUE(log.contains("instance has no key")) << log.text();
    /* A sample with the key completes it. */
    ASSERT_NE(nullptr, registerSample(&keyHashOnly));
    // The handle h was looked up before the key arrived and still works, since the instance keeps
    // its key hash.
    EXPECT_EQ(1, PRESCstReaderCollator_getKey(queue, &reason, &out, &h));
    EXPECT_EQ(22, out.key);

    log.clear();
    // Well formed and marked valid but never registered, so the reason is "not found" and not a
    // precondition failure.
    PRESInstanceHandle unknown = {{9, 9}, 16, 1};
    EXPECT_EQ(0, PRESCstReaderCollator_getKey(queue, &reason, &out, &unknown));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_KEY_FAIL_NOT_FOUND, reason);
    EXPECT_TRUE(log.contains("instance not found")) << log.text();
    EXPECT_EQ(0, PRESCstReaderCollator_isInstanceRegistered(queue, &unknown));

    log.clear();
    MIGRtpsGuid guid;
    // getKeyX serves GUID keys, so on this queue it is refused even though h names a registered
    // instance.
    EXPECT_EQ(0, PRESCstReaderCollator_getKeyX(queue, &reason, &guid, &h));
    EXPECT_EQ(1, reason);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

TEST_F(CstReaderCollatorKeyHashTest, GuidKeysBigEndianWords)
{
    KeyedTestType::keyKind() = PRES_TYPEPLUGIN_GUID_KEY;
    create();
    const MIGRtpsGuid guid = {0x01020304, 0xA0B0C0D0, 0x00000001, 0x800001C1};
    PRESInstanceHandle h;
    EXPECT_EQ(nullptr, PRESCstReaderCollator_lookupInstanceX(queue, &guid, &h));
    EXPECT_EQ(PRES_INSTANCE_HANDLE_NIL_VALIDITY, h.isValid);
    PRESCstReaderCollatorEntry e;
    std::memset(&e, 0, sizeof e);
    // The octets are spelled out by hand, most significant first in each word (0xA0B0C0D0 gives A0
    // B0 C0 D0), so the check does not depend on the host's byte order.
    const uint8_t octets[16] = {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 1, 0x80, 0, 1, 0xC1};
    std::memcpy(e.keyHash.value, octets, 16);
    e.keyHash.length = 16;
    // The entry has a key but no sample, so the GUID that getKeyX returns below can only come from
    // the key hash octets.
    e.hasKey = 1;
    PRESCstReaderCollatorKeyedEntry *k =
        PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &e, nullptr, {1, 0}, nullptr, 1);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(k, PRESCstReaderCollator_lookupInstanceX(queue, &guid, &h));
    EXPECT_EQ(PRES_INSTANCE_HANDLE_VALID, h.isValid);
    EXPECT_EQ(0, std::memcmp(octets, h.keyHash, 16));
    MIGRtpsGuid back = {0, 0, 0, 0};
    int32_t reason = 0;
    ASSERT_EQ(1, PRESCstReaderCollator_getKeyX(queue, &reason, &back, &h));
    EXPECT_EQ(guid.hostId, back.hostId);
    EXPECT_EQ(guid.appId, back.appId);
    EXPECT_EQ(guid.instanceId, back.instanceId);
    EXPECT_EQ(guid.objectId, back.objectId);
    /* Wrong key kinds for getKey and isInstanceRegistered. */
    LogCapture log;
    KeyedTestSample out;
    EXPECT_EQ(0, PRESCstReaderCollator_getKey(queue, &reason, &out, &h));
    EXPECT_EQ(1, reason);
    // The instance is registered, yet the answer is 0: on a queue with GUID keys this is a refused
    // call, not a missing instance.
    EXPECT_EQ(0, PRESCstReaderCollator_isInstanceRegistered(queue, &h));
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

}  // namespace

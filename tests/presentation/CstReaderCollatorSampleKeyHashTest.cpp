/* Key hashes of received and local samples in the keyed reader queue: the
 * inline key hash, payloads with data or a key, protected payloads, batch
 * members, and the key hash reported with a lost or rejected sample. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "support/LogCapture.h"

#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::Octets;
using jixtest::expectedHash;
using jixtest::hashOf;
using jixtest::receivedOf;
using jixtest::same;

// The length has to be 16 as well, so a hash with zero octets but length 0 does not count as nil.
bool isNil(const PRESCstReaderCollatorKeyHash &a)
{
    static const uint8_t zeros[16] = {};
    return a.length == 16 && std::memcmp(a.value, zeros, 16) == 0;
}

/* The security double: inverts every octet, counting its calls. */
struct InvertingDecoder {
    // A function-local static behind a reference: one counter serves every queue, and a test can
    // assign to it to start again from 0.
    static int &calls()
    {
        static int n = 0;
        return n;
    }
    // Counts the call before the capacity check, so a refused call is counted too. On refusal it
    // returns 0 and leaves `out` as it was; otherwise the output is as long as the input.
    static int transform(void *, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t inLength, void *, void *)
    {
        ++calls();
        if (inLength > capacity) return 0;
        for (int32_t i = 0; i < inLength; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = inLength;
        return 1;
    }
};

// Takes its argument by value, so the caller keeps the clear octets to compare with. Inverting
// twice gives the original back, so what this produces is what InvertingDecoder::transform turns
// into clear data.
std::vector<char> inverted(std::vector<char> v)
{
    for (char &c : v) c = static_cast<char>(~c);
    return v;
}

class CstReaderCollatorSampleKeyHashTest : public jixtest::CstReaderCollatorFixture {};

// Short forms that let a table row spell out its flags, such as `Q | D` for inline QoS followed by
// data. These are the flags of a whole sample; batch members use the separate set BQ, BD, BX and
// BK.
constexpr uint8_t Q = PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
constexpr uint8_t D = PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
constexpr uint8_t K = PRES_CST_READER_COLLATOR_DATA_FLAG_KEY;

// Runs each row in both byte orders on a new queue and checks which source the key hash came from:
// the inline QoS, the data, the key, or none of them.
TEST_F(CstReaderCollatorSampleKeyHashTest, PlainSamples)
{
    const PRESCstReaderCollatorKeyHash inlineHash = hashOf(0x40);
    const PRESCstReaderCollatorKeyHash untouched = hashOf(0xA0);
    // `padding` goes both into the payload body and into expectedHash, so the two have to agree.
    // `pluginCalls` is the number of sample-to-key-hash conversions the row may cause.
    struct Row {
        const char *name;
        uint32_t maxKeySize;
        uint8_t flags;
        bool withKeyHashParameter, keyPayload;
        uint32_t padding;
        bool expectInline, expectUntouched;
        int pluginCalls;
    };
    const Row rows[] = {
        {"inline key hash wins over data", 4, Q | D, true, false, 0, true, false, 0},
        {"inline QoS without a key hash: data", 4, Q | D, false, false, 0, false, false, 1},
        {"data, zero-padded", 4, D, false, false, 0, false, false, 1},
        {"data, MD5 for keys over 16 octets", 32, D, false, false, 20, false, false, 1},
        {"key only payload", 4, K, false, true, 0, false, false, 0},
        {"key only payload, MD5", 32, K, false, true, 20, false, false, 0},
        {"no inline QoS, data or key: untouched", 4, 0, false, false, 0, false, true, 0},
        {"inline QoS flag clear: parameter not read", 4, D, true, false, 0, false, false, 1},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            // The test type's state is static and outlives a queue. It is reset for each row so
            // that the call count compared below belongs to that row alone, and the key size is
            // set before the queue is created.
            KeyedTestType::reset();
            KeyedTestType::maxKeySize() = row.maxKeySize;
            create();
            Octets qos(little);
            qos.otherParameter();
            // The parameter depends on the row, not on the Q flag: the last row puts it in the
            // list but leaves the flag clear.
            if (row.withKeyHashParameter) qos.keyHashParameter(inlineHash.value);
            qos.sentinel();
            Octets payload(little);
            payload.encapsulation();
            if (row.keyPayload) {
                payload.keyBody(7, row.padding);
            } else {
                payload.sampleBody(7, row.padding);
            }
            // The inline QoS octets are attached in every row, so the flags alone tell the queue
            // whether to read them.
            MIGGeneratorSample r = receivedOf(little, row.flags, &qos.v, &payload.v);
            PRESCstReaderCollatorKeyHash h = untouched;
            // getKeyHash parses with the stream the queue owns. This copy lets the row check that
            // the buffer and position are put back afterwards, since a caller may be in the middle
            // of that stream.
            const JIXCdrStream streamBefore = *queue->stream;
            ASSERT_EQ(1, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, nullptr,
                                                          r.flags, 0, r.receivedPayload.length))
                << row.name << (little ? " LE" : " BE");
            // Rows that expect neither the inline hash nor the untouched one fall through to the
            // hash computed for key 7 with the row's padding.
            const PRESCstReaderCollatorKeyHash expected =
                row.expectInline ? inlineHash
                                 : row.expectUntouched ? untouched : expectedHash(7, row.padding);
            EXPECT_TRUE(same(expected, h)) << row.name << (little ? " LE" : " BE");
            // Data and key payloads with the same key give the same hash, so only this count tells
            // the two paths apart: 1 for data, 0 for a key.
            EXPECT_EQ(row.pluginCalls, KeyedTestType::sampleToKeyHashCalls()) << row.name;
            EXPECT_EQ(streamBefore.buffer, queue->stream->buffer) << row.name;
            EXPECT_EQ(streamBefore.position, queue->stream->position) << row.name;
            destroy();
        }
    }
}

// One queue serves all the rows, so a failed row must leave it usable for the next one.
TEST_F(CstReaderCollatorSampleKeyHashTest, PlainSampleFailures)
{
    const PRESCstReaderCollatorKeyHash inlineHash = hashOf(0x40);
    struct Row {
        const char *name;
        std::vector<char> qos;
        std::vector<char> payload;
        uint8_t flags;
        const char *message;
    };
    Octets shortHash(false);
    // The list is complete, but its key hash has 12 octets instead of 16.
    shortHash.keyHashParameter(inlineHash.value, 12).sentinel();
    Octets cutHeader(false);
    // After one whole parameter only two octets remain, too few for the four-octet header of the
    // next.
    cutHeader.otherParameter().u16(0x0070);
    Octets pastEnd(false);
    // The header announces 40 octets, but only 16 follow.
    pastEnd.u16(0x0070).u16(40).raw(inlineHash.value, 16);
    Octets good(false);
    // A valid list without a key hash. Rows that use it get past the inline QoS, so their failure
    // comes from the payload.
    good.sentinel();
    Octets cutPayload(false);
    cutPayload.encapsulation().u16(7);
    Octets badKey(false);
    badKey.encapsulation().u16(7);
    // The messages are looked up in the captured log text, so they have to match its spelling
    // exactly.
    const Row rows[] = {
        {"key hash parameter shorter than 16", shortHash.v, {}, Q | D,
         "deserilize inline parameters: keyhash"},
        {"fewer than 4 octets before a header", cutHeader.v, {}, Q | D,
         "deserialize inline parameter"},
        {"parameter past the end", pastEnd.v, {}, Q | D, "deserialize inline parameter"},
        {"payload cut short", good.v, cutPayload.v, Q | D, "serialized sample to keyhash"},
        {"key cut short", good.v, badKey.v, Q | K, "serialized key to keyhash"},
    };
    create();
    for (const Row &row : rows) {
        // The rows are const while receivedOf takes pointers to modifiable vectors, so each row
        // works on its own copies.
        std::vector<char> qos = row.qos;
        std::vector<char> payload = row.payload;
        MIGGeneratorSample r = receivedOf(false, row.flags, &qos, &payload);
        PRESCstReaderCollatorKeyHash h = hashOf(1);
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, nullptr, r.flags, 0,
                                                      r.receivedPayload.length))
            << row.name;
        EXPECT_TRUE(log.contains(row.message)) << row.name << ": " << log.text();
        /* The key hash reported for it is the nil one. */
        PRESCstReaderCollatorKeyHash last = hashOf(1);
        // `last` starts out non-nil, so the check below shows that the call writes the nil hash
        // even though it returns 0.
        EXPECT_EQ(0, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &last, &r, nullptr,
                                                                  nullptr, 0))
            << row.name;
        EXPECT_TRUE(isNil(last)) << row.name;
    }
}

/* A peer's DATA that repeats PID_KEY_HASH: the instance reported with a
 * lost or rejected sample is the one its entry was stored under. */
TEST_F(CstReaderCollatorSampleKeyHashTest, RepeatedKeyHashReportsTheStoredInstance)
{
    const PRESCstReaderCollatorKeyHash first = hashOf(0x30);
    const PRESCstReaderCollatorKeyHash later = hashOf(0x50);
    for (bool little : {false, true}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        KeyedTestType::reset();
        create();
        Octets qos(little);
        // The order matters: of the two key hashes, the one nearer the sentinel is expected to
        // win, both in the stored entry and in the report.
        qos.keyHashParameter(first.value).otherParameter().keyHashParameter(later.value).sentinel();
        Octets payload(little);
        payload.encapsulation().sampleBody(7);
        MIGGeneratorSample r = receivedOf(little, Q | D, &qos.v, &payload.v);
        int32_t reason = 0;
        // The entry is borrowed from the queue and goes back through returnCollatorEntry before
        // the queue is destroyed.
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 0, 0);
        ASSERT_NE(nullptr, e);
        int32_t given = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_storeInlineQos(queue, e, &r, nullptr, nullptr, nullptr,
                                                          0, &given));
        EXPECT_EQ(1, given);
        PRESCstReaderCollatorKeyHash reported = hashOf(1);
        ASSERT_EQ(1, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &reported, &r, nullptr,
                                                                  nullptr, 0));
        EXPECT_TRUE(same(e->keyHash, reported));
        EXPECT_TRUE(same(later, reported));
        // The payload holds readable data for key 7, so a count of 0 shows that the reported hash
        // came from the inline QoS.
        EXPECT_EQ(0, KeyedTestType::sampleToKeyHashCalls());
        PRESCstReaderCollator_returnCollatorEntry(queue, e);
        destroy();
    }
}

// Follows one local sample through its states: with data the hash is computed from the data; with
// no data, or no info at all, the hash supplied beside it is used.
TEST_F(CstReaderCollatorSampleKeyHashTest, LocalSamples)
{
    create();
    KeyedTestSample s = jixtest::keyedTestSample(9);
    PRESLocalSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.data = &s;
    // This hash differs from the one computed for key 9, so each check below shows which of the
    // two sources was used.
    PRESCstReaderCollatorLocalSample local = {&info, hashOf(0x10)};
    PRESCstReaderCollatorKeyHash h = hashOf(1);
    ASSERT_EQ(1, PRESCstReaderCollator_getKeyHash(queue, &h, nullptr, &local, nullptr, 0, 0, 0));
    EXPECT_TRUE(same(expectedHash(9), h));
    info.data = nullptr; /* a dispose by key hash */
    ASSERT_EQ(1, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &h, nullptr, &local, nullptr,
                                                              0));
    EXPECT_TRUE(same(hashOf(0x10), h));
    local.info = nullptr;
    ASSERT_EQ(1, PRESCstReaderCollator_getKeyHash(queue, &h, nullptr, &local, nullptr, 0, 0, 0));
    EXPECT_TRUE(same(hashOf(0x10), h));
    /* A plug-in that fails: logged, nil reported. */
    info.data = &s;
    // Both pointers are back in place, so the next call takes the data path again and needs the
    // plug-in function removed below.
    local.info = &info;
    plugin.instanceToKeyHashFnc = nullptr;
    LogCapture log;
    // The failure is logged twice, once for the conversion and once for the local sample it
    // belonged to. `h` still holds the earlier hash, so nil here means that it was overwritten.
    EXPECT_EQ(0, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &h, nullptr, &local, nullptr,
                                                              0));
    EXPECT_TRUE(isNil(h));
    EXPECT_TRUE(log.contains("instance to keyhash")) << log.text();
    EXPECT_TRUE(log.contains("get key hash for local data")) << log.text();
}

// The decoded octets are kept in the queue after the first key hash, so that later steps on the
// same sample need not decode it again.
TEST_F(CstReaderCollatorSampleKeyHashTest, ProtectedPayloadIsDecodedOnce)
{
    PRESReaderQueueSecurityOperations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.transformIncomingSerializedData = InvertingDecoder::transform;
    void *security[5] = {&ops, nullptr, nullptr, nullptr, nullptr};
    // Decoding has to give the same results with poolBufferMaxSize at -1 and at 64.
    for (int32_t preallocated : {-1, 64}) {
        property.poolBufferMaxSize = preallocated;
        // Built directly rather than through create(), because the security array has to be passed
        // in.
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, security, nullptr);
        ASSERT_NE(nullptr, queue);
        // The counter is static and the previous pass leaves it at 1.
        InvertingDecoder::calls() = 0;
        Octets clear(true);
        clear.encapsulation().sampleBody(21);
        std::vector<char> payload = inverted(clear.v);
        MIGGeneratorSample r = receivedOf(true, D, nullptr, &payload);
        // The decoder double ignores this argument, so the value does not matter; a non-null
        // pointer is what makes the queue decode.
        int writerHandle = 0;
        PRESCstReaderCollatorKeyHash h = hashOf(1);
        // The second pass asks for the same sample again and must get the same hash from the kept
        // octets: two passes, one decoder call.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(1, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, &writerHandle,
                                                          r.flags, 0, r.receivedPayload.length));
            EXPECT_TRUE(same(expectedHash(21), h));
        }
        EXPECT_EQ(1, InvertingDecoder::calls());
        ASSERT_EQ(1, queue->sampleDecoded);
        // An assertion rather than an expectation, because the memcmp below reads clear.v.size()
        // octets from decodedSample.
        ASSERT_EQ(static_cast<int32_t>(clear.v.size()), queue->decodedSampleLength);
        EXPECT_EQ(0, std::memcmp(clear.v.data(), queue->decodedSample, clear.v.size()));
        // Drops the kept octets, so the next call has to start from the protected payload.
        PRESCstReaderCollator_releaseDecodedSample(queue);
        EXPECT_EQ(0, queue->sampleDecoded);
        /* Without a writer crypto handle nothing is decoded: the protected
         * octets do not parse. */
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, nullptr, r.flags, 0,
                                                      r.receivedPayload.length));
        // The count is still 1, so the failure came from parsing and not from a second decoding.
        EXPECT_EQ(1, InvertingDecoder::calls());
        destroy();
    }
    /* A decoder that refuses. */
    ops.transformIncomingSerializedData = nullptr;
    queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, security, nullptr);
    ASSERT_NE(nullptr, queue);
    // The content is irrelevant, as the call fails before it parses anything.
    std::vector<char> payload(12, 0);
    MIGGeneratorSample r = receivedOf(true, D, nullptr, &payload);
    int writerHandle = 0;
    PRESCstReaderCollatorKeyHash h = hashOf(1);
    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, &writerHandle, r.flags,
                                                  0, r.receivedPayload.length));
    EXPECT_TRUE(log.contains("!decode")) << log.text();
    EXPECT_EQ(0, queue->sampleDecoded);
}

/* A batch member's record: flags, octets to its inline QoS (none: 4), the
 * serialized length, and its inline QoS when flag 0x02. */
void batchRecord(Octets &info, uint8_t flags, uint32_t length, const Octets *qos = nullptr)
{
    // The fixed part takes 8 octets: 1 + 1 + 2 + 4. The offset 4 is counted from the end of its
    // own field, so it covers just the length and lands on the inline QoS, or on the next record
    // if there is none.
    info.u8(0).u8(flags).u16(4).u32(length);
    // The octets are copied as they stand, so `qos` has to be built in the same byte order as
    // `info`. They are not part of `length`, which covers the member's data only.
    if (qos != nullptr) info.v.insert(info.v.end(), qos->v.begin(), qos->v.end());
}

constexpr uint8_t BQ = PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS;
constexpr uint8_t BD = PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA;
constexpr uint8_t BX = PRES_CST_READER_COLLATOR_BATCH_FLAG_DISCARD;
constexpr uint8_t BK = PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY;

// Checks the batch first as a whole, where the last member not discarded gives the hash, and then
// with the streams placed by hand on member 1.
TEST_F(CstReaderCollatorSampleKeyHashTest, BatchMembersAndTheLastReportedKeyHash)
{
    const PRESCstReaderCollatorKeyHash inlineA = hashOf(0x30);
    const PRESCstReaderCollatorKeyHash inlineLater = hashOf(0x50);
    for (bool little : {false, true}) {
        KeyedTestType::sampleToKeyHashCalls() = 0;
        create();
        /* Members: 1 inline key hashes (the later one wins in a batch) with
         * data; 2 data of key 5; 3 a key of key 6; 4 discarded with inline
         * QoS and data of key 8. */
        Octets qos1(little);
        qos1.keyHashParameter(inlineA.value).otherParameter().keyHashParameter(inlineLater.value)
            .sentinel();
        Octets qos4(little);
        qos4.keyHashParameter(inlineA.value).sentinel();
        Octets data(little);
        // One encapsulation header serves the whole batch; the members follow it without headers
        // of their own.
        data.encapsulation();
        Octets m1(little), m2(little), m3(little), m4(little);
        m1.sampleBody(4);
        m2.sampleBody(5);
        m3.keyBody(6);
        m4.sampleBody(8);
        for (const Octets *m : {&m1, &m2, &m3, &m4}) {
            data.v.insert(data.v.end(), m->v.begin(), m->v.end());
        }
        Octets info(little);
        // The records stand in the same order as the members, and each length tells where the next
        // member starts in the data.
        batchRecord(info, BQ | BD, static_cast<uint32_t>(m1.v.size()), &qos1);
        batchRecord(info, BD, static_cast<uint32_t>(m2.v.size()));
        batchRecord(info, BK, static_cast<uint32_t>(m3.v.size()));
        // A discarded member still takes up space in both lists but must not supply the hash, so
        // the result is that of key 6 and not of key 8.
        batchRecord(info, BX | BQ | BD, static_cast<uint32_t>(m4.v.size()), &qos4);
        // The sample's own flags are 0 and it has no inline QoS, because in a batch each record
        // carries its own.
        MIGGeneratorSample r = receivedOf(little, 0, nullptr, &data.v, &info.v);
        PRESCstReaderCollatorKeyHash h = hashOf(1);
        ASSERT_EQ(1, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &h, &r, nullptr, nullptr,
                                                                  1));
        EXPECT_TRUE(same(expectedHash(6), h)) << (little ? "LE" : "BE");
        // Member 2 accounts for the one call. Member 3 carries a key, which does not go through
        // this function.
        EXPECT_EQ(1, KeyedTestType::sampleToKeyHashCalls()); /* member 1 used its inline hash */

        /* Member by member, as the receive path walks them. */
        JIXCdrStream_init(queue->stream);
        JIXCdrStream_attachBuffer(queue->stream, data.v.data(), static_cast<int>(data.v.size()));
        ASSERT_EQ(1, JIXCdrStream_deserializeEncapsulationHeader(queue->stream));
        JIXCdrStream_init(queue->batchSampleInfoStream);
        // Skips the 8 octets of the first record's fixed part, so the stream starts at member 1's
        // inline QoS.
        JIXCdrStream_attachBuffer(queue->batchSampleInfoStream, info.v.data() + 8,
                                  static_cast<int>(info.v.size()) - 8);
        // The record list has no encapsulation header to take the byte order from, so it is set by
        // hand. On a little-endian host, swapBytes is false in the little-endian pass and true in
        // the other.
        queue->batchSampleInfoStream->endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        queue->batchSampleInfoStream->swapBytes =
            queue->batchSampleInfoStream->endian != queue->batchSampleInfoStream->hostEndian;
        ASSERT_EQ(1, PRESCstReaderCollator_getKeyHash(queue, &h, &r, nullptr, nullptr, BQ | BD, 1,
                                                      static_cast<int32_t>(m1.v.size())));
        EXPECT_TRUE(same(inlineLater, h));
        // The call must consume member 1's inline QoS exactly, which leaves the stream on the
        // record of member 2.
        EXPECT_EQ(info.v.data() + 8 + qos1.v.size(), queue->batchSampleInfoStream->position);
        destroy();
    }
}

// All rows share one queue. Whether a row succeeds or fails, both of its streams must get their
// former buffers back.
TEST_F(CstReaderCollatorSampleKeyHashTest, BatchFailuresAndEdges)
{
    create();
    Octets member(false);
    member.sampleBody(3);
    const uint32_t n = static_cast<uint32_t>(member.v.size());
    struct Row {
        const char *name;
        std::vector<char> data, info;
        int expected;
        const char *message; /* or NULL */
    };
    Octets data(false);
    data.encapsulation().raw(reinterpret_cast<const uint8_t *>(member.v.data()), n);
    Octets allDiscarded(false);
    Octets qos(false);
    qos.otherParameter().sentinel();
    // The batch's only member is discarded, so the walk succeeds without finding a key.
    batchRecord(allDiscarded, BX | BQ | BD, n, &qos);
    Octets cutRecord(false);
    batchRecord(cutRecord, BD, n);
    // A good record followed by 3 octets, fewer than the 8 of another fixed part. The good first
    // member does not save the result: the call fails and reports nil.
    cutRecord.v.resize(cutRecord.v.size() + 3, 0);
    Octets longMember(false);
    // Claims one octet more than the data holds after the encapsulation header.
    batchRecord(longMember, BD, n + 1);
    Octets qosPastList(false);
    // The offset says 200 octets, but only the 4 of the length field follow it.
    qosPastList.u8(0).u8(BD).u16(200).u32(n);
    Octets badDiscardedQos(false);
    // The member is discarded, yet its parameters still have to be skipped, and the one added
    // below announces 80 octets with none behind it.
    batchRecord(badDiscardedQos, BX | BQ, 0);
    badDiscardedQos.u16(5).u16(80);
    Octets noHeader(false);
    // A single octet cannot hold the encapsulation header, so the call fails although the record
    // itself is well formed.
    noHeader.u8(0x7F);
    Octets oneRecord(false);
    batchRecord(oneRecord, BD, n);
    const Row rows[] = {
        {"every member discarded: nil", data.v, allDiscarded.v, 1, nullptr},
        {"empty batch: nil", data.v, {}, 1, nullptr},
        {"record cut short", data.v, cutRecord.v, 0, "deserialize batch sample info"},
        {"member longer than the data", data.v, longMember.v, 0, "deserialize batch sample data"},
        {"inline QoS past the list", data.v, qosPastList.v, 0, "deserialize batch sample info"},
        {"discarded member's parameters past the end", data.v, badDiscardedQos.v, 0,
         "skip inline parameters"},
        {"no encapsulation header", noHeader.v, oneRecord.v, 0,
         "deserialize encapsulation header"},
    };
    for (const Row &row : rows) {
        std::vector<char> d = row.data;
        std::vector<char> i = row.info;
        MIGGeneratorSample r = receivedOf(false, 0, nullptr, &d, &i);
        const JIXCdrStream dataBefore = *queue->stream;
        const JIXCdrStream infoBefore = *queue->batchSampleInfoStream;
        PRESCstReaderCollatorKeyHash h = hashOf(1);
        LogCapture log;
        EXPECT_EQ(row.expected,
                  PRESCstReaderCollator_getLastInstanceKeyHash(queue, &h, &r, nullptr, nullptr, 1))
            << row.name;
        // Nil is expected on success as well as on failure, so only the return value tells an
        // empty result from an error.
        EXPECT_TRUE(isNil(h)) << row.name;
        if (row.message != nullptr) {
            EXPECT_TRUE(log.contains(row.message)) << row.name << ": " << log.text();
        }
        // `d` and `i` end with this pass of the loop, so a stream left attached to them would
        // point at freed memory in the next one.
        EXPECT_EQ(dataBefore.buffer, queue->stream->buffer) << row.name;
        EXPECT_EQ(infoBefore.buffer, queue->batchSampleInfoStream->buffer) << row.name;
    }
}

}  // namespace

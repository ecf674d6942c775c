/* DATA the keyed reader queue cannot read: a payload naming no instance,
 * inline QoS, batch members, protected payloads it cannot decode and
 * samples its plug-in refuses are dropped, not refused, so a reliable
 * writer does not send them again and again; a full keep-last queue evicts
 * nothing for them. Every case ends with a recount of the queue's counts
 * from its entries. */
#include "CstReaderCollatorReceiveFixture.h"

namespace {

/* A reliable writer's DATA without the key hash inline whose payload the
 * plug-in reads no key hash from (an unknown encapsulation, a payload cut
 * short, a key cut short) names no instance: the queue drops it as a
 * sample it cannot read and the call succeeds, so the reliability layer
 * does not ask for it again and again; nothing of it is kept or counted,
 * a full keep-last queue evicts nothing for it, and the writer's next
 * sample is committed. A batch member naming no instance is skipped, as
 * one the writer discarded, and the members beside it are kept. */
TEST_F(CstReaderCollatorReceiveTest, ADataNamingNoInstanceIsDroppedNotRefused)
{
    auto spoiled = [](int32_t kind, bool cutShort) {
        return [kind, cutShort](uint32_t sn) {
            Datagram d = dataOf(false, 1, sn, kind);
            if (cutShort) {
                d.payload.resize(6);
            } else {
                d.payload[0] = d.payload[1] = 0x7F;
            }
            return d;
        };
    };
    /* Key 3, then key 1 with a data length of 2 octets: no key in them. */
    auto batchWithAMemberCutShort = [](uint32_t sn) {
        Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, sn);
        d.info[12] = 0;
        d.info[13] = 0;
        d.info[14] = 0;
        d.info[15] = 2;
        return d;
    };
    const UnreadableRow rows[] = {
        {"unknown encapsulation", false, spoiled(0, false), 0, "to keyhash"},
        {"payload cut short", false, spoiled(0, true), 0, "to keyhash"},
        {"key cut short", false, spoiled(2, true), 0, "to keyhash"},
        {"unknown encapsulation, keep-last queue full", true, spoiled(0, false), 0, "to keyhash"},
        {"a batch member cut short", false, batchWithAMemberCutShort, 3, "to keyhash"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace

namespace {

class CstReaderCollatorUnreadableTest : public CstReaderCollatorReceiveTest {
protected:
    using Decode = int (*)(void *participant, REDABuffer *out, int32_t outCapacity, const char *in,
                           int32_t length, void *remoteCrypto, void *localCrypto);
    /* Makes the queue of property and plugin, as create() does; with a
     * decode given, its payloads are protected and decoded by it. */
    void createDecoding(Decode decode)
    {
        std::memset(&ops, 0, sizeof ops);
        ops.transformIncomingSerializedData = decode;
        security[0] = &ops;
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr,
                                          decode != nullptr ? security : nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
    }
    /* Hands d to the queue from w, as receive() does; a protected DATA
     * comes with its writer's crypto handle. */
    Outcome receiveFrom(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d,
                        bool protectedPayload)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, nullptr, nullptr, 1, d.get(), nullptr,
            protectedPayload ? &writerHandle : nullptr, 0, -1, &now, &now, nullptr, nullptr,
            nullptr);
        return o;
    }

    PRESReaderQueueSecurityOperations ops;
    void *security[5] = {};
    int writerHandle = 0;
};

}  // namespace

TEST_F(CstReaderCollatorUnreadableTest, ADataWithInlineQosItCannotReadIsDroppedNotRefused)
{
    /* A DATA of key 1 (or a batch of keys 3 and 1) whose inline QoS is
     * what qos writes. */
    auto withQos = [](bool batch, std::function<void(jixtest::Octets &)> qos) {
        return [batch, qos](uint32_t sn) {
            Datagram d = batch ? batchOf(false, {{3, false, false}, {1, false, false}}, sn)
                               : dataOf(false, 1, sn);
            jixtest::Octets o(false);
            qos(o);
            d.qos = o.v;
            d.r.flags =
                static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
            return d;
        };
    };
    auto shortLifespan = [](jixtest::Octets &o) { o.u16(0x002b).u16(4).u32(1).sentinel(); };
    auto noSentinel = [](jixtest::Octets &o) { o.u16(0x0006).u16(4).u32(1); };
    auto mustUnderstand = [](jixtest::Octets &o) { o.u16(0x4abc).u16(4).u32(0).sentinel(); };
    auto shortSourceGuid = [](jixtest::Octets &o) {
        o.u16(0x8011).u16(8).u32(1).u32(2).sentinel();
    };
    const UnreadableRow rows[] = {
        {"lifespan cut short", false, withQos(false, shortLifespan), 0, "inline qos"},
        {"no sentinel", false, withQos(false, noSentinel), 0, "sentinel not found"},
        {"unknown must-understand parameter", false, withQos(false, mustUnderstand), 0,
         "incompatible inline QoS"},
        {"source GUID cut short", false, withQos(false, shortSourceGuid), 0, "source GUID"},
        {"unknown must-understand parameter, keep-last queue full", true,
         withQos(false, mustUnderstand), 0, "incompatible inline QoS"},
        {"a batch whose inline QoS has no sentinel", false, withQos(true, noSentinel), 0,
         "sentinel not found"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(CstReaderCollatorUnreadableTest, ABatchItCannotReadFurtherKeepsTheMembersBefore)
{
    /* Keys 3 and 1; the second record starts at octet 8 of the list. */
    auto spoiled = [](std::function<void(Datagram &)> spoil) {
        return [spoil](uint32_t sn) {
            Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, sn);
            spoil(d);
            return d;
        };
    };
    const UnreadableRow rows[] = {
        {"unknown encapsulation", false,
         spoiled([](Datagram &d) { d.payload[0] = d.payload[1] = 0x7F; }), 0,
         "deserialize batch encapsulation header"},
        {"unknown encapsulation, keep-last queue full", true,
         spoiled([](Datagram &d) { d.payload[0] = d.payload[1] = 0x7F; }), 0,
         "deserialize batch encapsulation header"},
        {"second record cut short", false, spoiled([](Datagram &d) { d.info.resize(12); }), 3,
         "deserialize batch sample info"},
        {"second member longer than the data", false,
         spoiled([](Datagram &d) { d.info[12] = d.info[13] = d.info[14] = d.info[15] = 0x7F; }), 3,
         "store batch sample info"},
        /* the peer's batch announces one sample: the second would be
         * numbered past it */
        {"second member numbered past the batch", false,
         spoiled([](Datagram &d) { d.r.batchSnOffset = 0; }), 3,
         "deserialize batch sample info"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

/* Runs each row: the DATA is accepted and what of it cannot be read is
 * dropped, so the reliability layer does not ask for it again and again;
 * nothing of it is counted, a full keep-last queue evicts nothing for it,
 * and the writer's next sample is committed. */
void CstReaderCollatorReceiveTest::expectDropped(const UnreadableRow *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const UnreadableRow &row = rows[i];
        SCOPED_TRACE(row.name);
        resetProperty(row.keepLastFull ? KEEP_LAST : KEEP_ALL, 1, row.keepLastFull ? 1 : -1);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        if (row.keepLastFull) {
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn++)).result);
        }
        {
            LogCapture log;
            const Datagram d = row.make(sn);
            sn += d.r.batchSampleCount > 0 ? d.r.batchSampleCount : 1;
            const Outcome o = receive(w, d);
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(row.kept != 0 ? 1 : 0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
        }
        EXPECT_EQ(nullptr, instanceOf(1));
        EXPECT_EQ(row.keepLastFull || row.kept != 0 ? 1 : 0, queue->polledCount);
        if (row.keepLastFull) {
            EXPECT_EQ(1, dataSamples(2));
        }
        if (row.kept != 0) {
            EXPECT_EQ(1, dataSamples(row.kept));
        }
        const Outcome next = receive(w, dataOf(false, 4, sn++));
        EXPECT_EQ(1, next.result);
        EXPECT_EQ(1, next.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* The participant's payload decoder: every octet inverted back, or, while
 * undecodable is set, a refusal (a payload damaged or protected under
 * other keys: the writer's resend fails alike). */
struct FailingDecoder {
    static bool &undecodable()
    {
        static bool value = false;
        return value;
    }
    static int transform(void *, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t length, void *, void *)
    {
        if (undecodable() || length > capacity) return 0;
        for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = length;
        return 1;
    }
};

void invert(std::vector<char> &v)
{
    for (char &c : v) c = static_cast<char>(~c);
}

}  // namespace

/* A protected DATA reaches the queue only once the writer's key material
 * is in (the service holds it back before, to be asked for again). A
 * payload that then does not decode never will: it is dropped, not
 * refused, whether it was decoded for its key hash or for its data, and
 * the writer's next sample is committed. */
TEST_F(CstReaderCollatorUnreadableTest, AProtectedPayloadItCannotDecodeIsDroppedNotRefused)
{
    struct Row {
        const char *name;
        std::function<Datagram(uint32_t sn)> make;
    };
    const Row rows[] = {
        {"key hash from the payload", [](uint32_t sn) { return dataOf(false, 1, sn); }},
        {"key hash inline",
         [](uint32_t sn) {
             Datagram d = dataOf(false, 1, sn);
             jixtest::Octets qos(false);
             qos.keyHashParameter(expectedHash(1).value).sentinel();
             d.qos = qos.v;
             d.r.flags = static_cast<uint8_t>(d.r.flags |
                                              PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
             return d;
         }},
        {"batch members",
         [](uint32_t sn) { return batchOf(false, {{3, false, false}, {1, false, false}}, sn); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        ASSERT_NO_FATAL_FAILURE(createDecoding(FailingDecoder::transform));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        auto deliver = [&](Datagram d) { return receiveFrom(w, d, true); };
        Datagram bad = row.make(1);
        const uint32_t next = 1 + (bad.r.batchSampleCount > 0 ? bad.r.batchSampleCount : 1);
        {
            FailingDecoder::undecodable() = true;
            LogCapture log;
            const Outcome o = deliver(bad);
            FailingDecoder::undecodable() = false;
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            EXPECT_TRUE(log.contains("decode")) << log.text();
        }
        EXPECT_EQ(0, queue->polledCount);
        EXPECT_EQ(0, queue->sampleDecoded);
        Datagram good = dataOf(false, 4, next);
        invert(good.payload);
        const Outcome o = deliver(good);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* The test type's deserialization, refusing (or, with drop set, asking
 * to drop) the sample of key 1: a payload this reader's plug-in cannot
 * take, whose key hash still reads. */
template <bool drop>
int spoilKeyOne(PRESTypePluginEndpointData data, void **sample, int *dropSample,
                JIXCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                void *param)
{
    const int ok = KeyedTestType::deserialize(data, sample, dropSample, stream,
                                              deserializeEncapsulation, deserializeSample, param);
    if (!ok || !deserializeSample || sample == nullptr || *sample == nullptr ||
        static_cast<KeyedTestSample *>(*sample)->key != 1) {
        return ok;
    }
    if (!drop) return 0;
    *dropSample = 1;
    return 1;
}

/* A DATA of key 1 carrying its key hash inline. */
Datagram withKeyHashInline(uint32_t sn)
{
    Datagram d = dataOf(false, 1, sn);
    jixtest::Octets qos(false);
    qos.keyHashParameter(expectedHash(1).value).sentinel();
    d.qos = qos.v;
    d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    return d;
}

}  // namespace

/* A keep-last queue at max_samples 1 holding key 2 makes room for a DATA
 * of key 1 only when it keeps that sample: one the store then discards
 * (its data unreadable however often it is sent) evicts nothing, so key
 * 2's sample is not lost for nothing. The DATA is handled, nothing of it
 * counted, and the writer's next sample (key 4) takes key 2's place. The
 * causes whose discard the entries built without data already show (an
 * inline QoS that cannot be walked, a batch header that cannot be read)
 * are rows of the tests above. */
TEST_F(CstReaderCollatorUnreadableTest, AFullKeepLastQueueEvictsNothingForASampleItThenDiscards)
{
    struct Row {
        const char *name;
        std::function<Datagram(uint32_t sn)> make;
        PRESTypePluginDeserializeFunction deserialize; /* NULL: the test type's */
        bool protectedPayload; /* decoded, and the DATA's octets do not decode */
        const char *logged;
    };
    const Row rows[] = {
        {"unknown encapsulation, key hash inline",
         [](uint32_t sn) {
             Datagram d = withKeyHashInline(sn);
             d.payload[0] = d.payload[1] = 0x7F;
             return d;
         },
         nullptr, false, "deserialize"},
        {"a payload the plug-in cannot deserialize",
         [](uint32_t sn) { return dataOf(false, 1, sn); }, spoilKeyOne<false>, false,
         "deserialize"},
        {"a payload the plug-in cannot deserialize, key hash inline", withKeyHashInline,
         spoilKeyOne<false>, false, "deserialize"},
        {"a payload the plug-in drops", [](uint32_t sn) { return dataOf(false, 1, sn); },
         spoilKeyOne<true>, false, nullptr},
        {"a protected payload that does not decode, key hash inline", withKeyHashInline,
         nullptr, true, "decode"},
        {"a batch member the plug-in cannot deserialize",
         [](uint32_t sn) { return batchOf(false, {{1, false, false}}, sn); },
         spoilKeyOne<false>, false, "deserialize"},
        {"a batch member the plug-in drops",
         [](uint32_t sn) { return batchOf(false, {{1, false, false}}, sn); }, spoilKeyOne<true>,
         false, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 1, 1);
        plugin = KeyedTestType::plugin();
        if (row.deserialize != nullptr) plugin.deserializeFnc = row.deserialize;
        ASSERT_NO_FATAL_FAILURE(
            createDecoding(row.protectedPayload ? FailingDecoder::transform : nullptr));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        auto deliver = [&](Datagram d) {
            if (row.protectedPayload) invert(d.payload);
            return receiveFrom(w, d, row.protectedPayload);
        };
        ASSERT_EQ(1, deliver(dataOf(false, 2, 1)).result);
        ASSERT_EQ(1, dataSamples(2));
        {
            FailingDecoder::undecodable() = row.protectedPayload;
            LogCapture log;
            const Outcome o = deliver(row.make(2));
            FailingDecoder::undecodable() = false;
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            if (row.logged != nullptr) {
                EXPECT_TRUE(log.contains(row.logged)) << log.text();
            }
        }
        EXPECT_EQ(nullptr, instanceOf(1));
        EXPECT_EQ(1, dataSamples(2)) << "evicted for a sample that was not kept";
        EXPECT_EQ(1, queue->polledCount);
        expectRecount();
        const Outcome next = deliver(dataOf(false, 4, 3));
        EXPECT_EQ(1, next.result);
        EXPECT_EQ(1, next.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* A decoder that inverts every octet back; the first payload it decodes
 * after shortenFirst is set comes out two octets long, too short to hold
 * a key. */
struct ShorteningDecoder {
    static bool &shortenFirst()
    {
        static bool value = false;
        return value;
    }
    static int transform(void *, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t length, void *, void *)
    {
        if (length > capacity) return 0;
        for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = length;
        if (shortenFirst()) {
            shortenFirst() = false;
            out->length = 2;
        }
        return 1;
    }
};

}  // namespace

/* A protected batch whose first member decodes to octets naming no
 * instance: that member is skipped, and the next member is read from its
 * own decoded octets, not from those the skipped one left behind. */
TEST_F(CstReaderCollatorUnreadableTest, AProtectedBatchMemberNamingNoInstanceLeavesTheNextItsOwnOctets)
{
    resetProperty(KEEP_ALL);
    ASSERT_NO_FATAL_FAILURE(createDecoding(ShorteningDecoder::transform));
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, 1);
    /* Members are protected one by one; the encapsulation header is not. */
    for (size_t i = 4; i < d.payload.size(); ++i) d.payload[i] = static_cast<char>(~d.payload[i]);
    Outcome o;
    {
        ShorteningDecoder::shortenFirst() = true;
        LogCapture log;
        o = receiveFrom(w, d, true);
        ShorteningDecoder::shortenFirst() = false;
        EXPECT_EQ(1, o.result) << log.text();
        EXPECT_TRUE(log.contains("to keyhash")) << log.text();
    }
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, o.rejected);
    EXPECT_EQ(nullptr, instanceOf(3));
    EXPECT_EQ(1, dataSamples(1));
    EXPECT_EQ(1, queue->polledCount);
    EXPECT_EQ(0, queue->sampleDecoded);
    expectRecount();
    destroy();
}

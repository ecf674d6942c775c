/* The keyless reader queue: creation and settings, storing DATA and
 * DATA_BATCH octets, remote-writer committal and the acceptance rules. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "presentation/SampleSignature.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using psrq::Bytes;
using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

using psrq::at;
using psrq::INFINITE;
using psrq::Queue;
using psrq::READER;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;

/* ------------------------------------------------------------------------
 * Record, creation and settings */

TEST(PsReaderQueueTest, StateBitsFollowTheCombinationNumbering)
{
    struct Case {
        int32_t read, notRead, view, instance, stream;
        uint32_t bits;
    } cases[] = {
        {0, 1, 1, 1, 1, 0x2},          /* NOT_READ NEW ALIVE: bit 1 */
        {1, 0, 1, 1, 1, 0x1},          /* READ: bit 0 */
        {1, 1, 2, 1, 1, 0xC},          /* NOT_NEW: bits 2, 3 */
        {0, 1, 1, 4, 1, 0x200},        /* NO_WRITERS: 2 x 4 = 8, NOT_READ 9 */
        {0, 1, 1, 2, 1, 0x20},         /* DISPOSED: 4 + 1 */
        {0, 1, 1, 1, 2, 0x2000},       /* topic query: 12 + 1 */
        {0, 0, 1, 1, 1, 0},            /* no entries */
        {0, 1, 1, 0, 1, 0},            /* no instance state */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PRESReadCondition_convertStatusToBits(c.read, c.notRead, c.view, c.instance,
                                                        c.stream),
                  c.bits)
            << c.read << c.notRead << c.view << c.instance << c.stream;
    }
}

TEST(PsReaderQueueTest, CreationSavesLimitsAndTopicQueryQueuesHaveStreamKind2)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.samples = {4, 10, 0};
    p.remoteWriters = {1, 3, 0};
    Queue plain(&p);
    ASSERT_NE(plain.q, nullptr);
    EXPECT_EQ(plain.q->maxSamples, 10);
    EXPECT_EQ(plain.q->property.samples.maximal, -1);
    EXPECT_EQ(plain.q->property.samples.increment, 1);
    EXPECT_EQ(plain.q->maxRemoteWriters, 3);
    EXPECT_EQ(plain.q->property.remoteWriters.increment, 1);
    EXPECT_EQ(PRESPsReaderQueue_getStreamKind(plain.q), PRES_STREAM_KIND_LIVE);
    EXPECT_EQ(plain.q->queryConditionFilterInfo, nullptr);
    EXPECT_EQ(plain.q->sampleFilterMemberNodePool, nullptr);

    p.topicQueryGuid = WRITER_B;
    p.maxQueryConditionFilters = 2;
    Queue query(&p);
    ASSERT_NE(query.q, nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getStreamKind(query.q), PRES_STREAM_KIND_TOPIC_QUERY);
    EXPECT_NE(query.q->queryConditionFilterInfo, nullptr);
    const PRESPsReaderQueueTopicQueryInfo *info = PRESPsReaderQueue_getTopicQueryQueueInfo(query.q);
    EXPECT_EQ(MIGRtpsGuid_compare(&info->topicQueryGuid, &WRITER_B), 0);
    EXPECT_EQ(info->link.inlineList, nullptr) << "not linked by creation";
    EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(
        PRESPsReaderQueue_getTopicQueryQueueInfo(plain.q)->topicQueryGuid));
}

TEST(PsReaderQueueTest, AGuidIsZeroOnlyWhenEveryWordIsZero)
{
    EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(MIGRtpsGuid{0, 0, 0, 0}));
    /* Each word alone set, at its lowest and its highest bit. */
    const uint32_t bits[] = {1u, 0x80000000u, 0x00010000u};
    for (int word = 0; word < 4; ++word) {
        for (uint32_t bit : bits) {
            uint32_t w[4] = {0, 0, 0, 0};
            w[word] = bit;
            const MIGRtpsGuid g = {w[0], w[1], w[2], w[3]};
            EXPECT_FALSE(PRESPsReaderQueueGuid_isZero(g)) << "word " << word << " bit " << bit;
        }
    }
    EXPECT_FALSE(PRESPsReaderQueueGuid_isZero(MIGRtpsGuid{1, 2, 3, 0x102}));
}

TEST(PsReaderQueueTest, CreationRefusesOverflowingReadArrays)
{
    LogCapture log;
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.virtualWriterListKind = 2; /* virtual writer lists are built */
    EXPECT_NE(Queue(&p).q, nullptr);
    PRESPsReaderQueueProperty_setDefault(&p);
    p.acknowledgmentKind = 1; /* application acknowledgment is built */
    EXPECT_NE(Queue(&p).q, nullptr);
    PRESPsReaderQueueProperty_setDefault(&p);
    p.outstandingReads = {1, 0x40000000, -1}; /* 3 x this passes INT32_MAX */
    PRESTypePlugin plugin = psrq::makePlugin();
    EXPECT_EQ(nullptr, PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("!create ptrArrayPool"));
}

TEST(PsReaderQueueTest, CreationFailureSweepLeavesNothing)
{
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.maxQueryConditionFilters = 3;
    p.poolBufferMaxSize = 128;
    p.deserializeSampleSignature = 1;
    for (jixtest::AllocationFailureSweep sweep("PRESPsReaderQueue_new"); sweep.next();) {
        sweep.arm();
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, q != nullptr) << "step " << sweep.step();
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(psrq::outstandingSamples(), 0) << "step " << sweep.step();
    }
}

/* The fixture's queue: one it cannot make fails the test where it is
 * made (not later, at the first call handed the NULL queue), and its
 * writer helper hands the queue's functions no NULL queue; a queue a
 * test's armed allocation failure keeps from being made is that test's
 * to check. */
TEST(PsReaderQueueTest, AQueueTheFixtureCannotMakeFailsWhereItIsMade)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.maxQueryConditionFilters = PRES_QUERY_CONDITION_SLOTS_MAX + 1; /* refused */
    LogCapture log;
    EXPECT_NONFATAL_FAILURE(
        {
            Queue queue(&p);
            EXPECT_EQ(nullptr, queue.q);
            EXPECT_EQ(nullptr, queue.writer(WRITER_A));
            EXPECT_TRUE(queue.readable().empty());
        },
        "the queue could not be made");

    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    {
        Queue queue;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(nullptr, queue.q) << "the armed failure";
    }
}

TEST(PsReaderQueueTest, FreeCountDividesByTheLargestBatch)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.maxSamplesPerRemoteWriter = 10;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    w->largestBatch = 4;
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w), 2);
    w->largestBatch = 0;
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w), 10);

    p.samples = {1, 0, -1};
    Queue full(&p);
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(full.q, full.writer(WRITER_A)), 0);
}

TEST(PsReaderQueueTest, DeadlineMissesOnlyAfterEnableAndRebases)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.deadlinePeriod = {1, 0};
    Queue queue(&p);
    JIXNtpTime next;
    const JIXNtpTime t5 = at(5);
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5)) << "not enabled";
    PRESPsReaderQueue_enable(queue.q, &T0);
    EXPECT_TRUE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5));
    EXPECT_EQ(next.sec, 106);
    const JIXNtpTime t55 = at(5.5);
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t55)) << "within the period";
    EXPECT_FALSE(PRESPsReaderQueue_setDeadlinePeriod(queue.q, &INFINITE));
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5));
    EXPECT_TRUE(JIXNtpTime_isInfinite(next));
}

TEST(PsReaderQueueTest, StatisticsClearTheChangeCountersOnlyForProtocolStatus)
{
    Queue queue;
    PRESReaderQueueStatistics in;
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) in.counter[i] = 100 + i;
    PRESPsReaderQueue_setStatistics(queue.q, &in);
    PRESReaderQueueStatistics out;
    PRESPsReaderQueue_getStatistics(queue.q, &out, 1, 1);
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 0);
    EXPECT_EQ(out.counter[4], 104u) << "cache status never clears";
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 1);
    EXPECT_EQ(out.counter[4], 104u) << "the copy comes before the clear";
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 0);
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) {
        const bool change = i == 4 || i == 6 || i == 8 || i == 10;
        EXPECT_EQ(out.counter[i], change ? 0u : 100u + i) << "counter " << i + 1;
    }
}

/* ------------------------------------------------------------------------
 * Inline QoS */

std::vector<char> guidValue(bool little, const MIGRtpsGuid &g)
{
    return Bytes(little).guid(g).v;
}

TEST(PsReaderQueueTest, InlineQosTable)
{
    AllMasks masks;
    uint8_t signature[16];
    for (int i = 0; i < 16; ++i) signature[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<char> other(16, 0x11);
    auto cfi = [&](bool little, uint32_t results, uint32_t word, int signatures, int readerAt) {
        Bytes v(little);
        v.u32(results);
        for (uint32_t i = 0; i < results; ++i) v.u32(word);
        v.u32(static_cast<uint32_t>(signatures));
        for (int i = 0; i < signatures; ++i) {
            if (i == readerAt) {
                for (uint8_t o : signature) v.u8(o);
            } else {
                v.raw(other);
            }
        }
        return v.v;
    };
    struct Case {
        const char *name;
        std::function<std::vector<char>(bool)> qos;
        bool stored;
        bool readable;
        const char *log;
        uint32_t statusInfo;
    };
    const MIGRtpsGuid foreign = {9, 9, 9, 9};
    const std::vector<Case> cases = {
        {"sentinel first", [](bool l) { return Bytes(l).sentinel().v; }, true, true, nullptr, 0},
        {"no sentinel", [](bool l) { return Bytes(l).param(0x1d, {0, 0, 0, 0}).v; }, false, false,
         "sentinel not found in inline params", 0},
        {"must-understand unknown", [](bool l) { return Bytes(l).param(0x4077, {}).sentinel().v; },
         false, false, "dropping message due to incompatible inline QoS", 0},
        {"ignorable unknown", [](bool l) { return Bytes(l).param(0x0077, {1, 2, 3, 4}).sentinel().v; },
         true, true, "ignoring unknown inline QoS", 0},
        {"filter info: two result words, the reader's bit clear",
         [&](bool l) { return Bytes(l).param(0x55, cfi(l, 2, 0, 1, 0)).sentinel().v; }, true, false,
         nullptr, 0},
        {"filter info: two result words, the reader's bit set",
         [&](bool l) { return Bytes(l).param(0x55, cfi(l, 2, 0x80000000, 1, 0)).sentinel().v; },
         true, true, nullptr, 0},
        {"filter info: signature 3 passes",
         [&](bool l) { return Bytes(l).param(0x55, cfi(l, 1, 0x10000000, 4, 3)).sentinel().v; },
         true, true, nullptr, 0},
        {"filter info: signature 3 fails",
         [&](bool l) { return Bytes(l).param(0x55, cfi(l, 1, 0x20000000, 4, 3)).sentinel().v; },
         true, false, nullptr, 0},
        {"filter info: 40 signatures, reader at 35 is past the word",
         [&](bool l) { return Bytes(l).param(0x55, cfi(l, 1, 0xFFFFFFFF, 40, 35)).sentinel().v; },
         true, true, nullptr, 0},
        {"filter info: count above the value",
         [&](bool l) {
             std::vector<char> v = cfi(l, 1, 0x80000000, 1, 0);
             Bytes c(l);
             c.u32(1).u32(0x80000000).u32(1000);
             std::copy(c.v.begin(), c.v.end(), v.begin());
             return Bytes(l).param(0x55, v).sentinel().v;
         },
         true, true, nullptr, 0},
        {"filter info: short",
         [&](bool l) { return Bytes(l).param(0x55, Bytes(l).u32(1).v).sentinel().v; }, false, false,
         nullptr, 0},
        {"status info 0x00010003",
         [](bool l) { return Bytes(l).param(0x71, Bytes(l).be32(0x00010003).v).sentinel().v; }, true,
         true, nullptr, 1},
        {"status info 0x00000003",
         [](bool l) { return Bytes(l).param(0x71, Bytes(l).be32(0x00000003).v).sentinel().v; }, true,
         true, nullptr, 0},
        {"short source GUID",
         [](bool l) { return Bytes(l).param(0x8011, {1, 2, 3, 4}).sentinel().v; }, false, false,
         "deserialization error: source GUID", 0},
        {"foreign topic query",
         [&](bool l) { return Bytes(l).param(0x8013, guidValue(l, foreign)).sentinel().v; }, true,
         false, nullptr, 0},
        {"directed to another reader",
         [&](bool l) { return Bytes(l).param(0x57, Bytes(l).u32(7).u32(7).u32(7).u32(7).v).sentinel().v; },
         true, false, nullptr, 0},
        {"directed to this reader",
         [&](bool l) {
             return Bytes(l).param(0x57, Bytes(l).u32(READER.hostId).u32(READER.appId)
                                              .u32(READER.instanceId).u32(READER.objectId).v)
                 .sentinel().v;
         },
         true, true, nullptr, 0},
        {"short lifespan", [](bool l) { return Bytes(l).param(0x2b, {0, 0, 0, 1}).sentinel().v; },
         false, false, nullptr, 0},
    };
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    std::memcpy(policy.signature, signature, 16);
    policy.evaluate = [](int32_t, void *, void *, const void *, const void *) { return 1; };
    for (bool little : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            LogCapture log;
            Queue queue(nullptr, &policy);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
            const std::vector<char> qos = c.qos(little);
            const std::vector<char> data = psrq::payload(little, 5, 6);
            MIGGeneratorSample s = psrq::received(little, 1, data, &qos);
            REDAInlineList list;
            REDAInlineList_init(&list);
            int32_t reason = 0, count = 0;
            const int ok = PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                                nullptr, nullptr, 0, 0, 1, 1, 1);
            /* A list that cannot be read drops the sample: a refusal would
             * have it asked for again, and it would fail the same way. */
            EXPECT_EQ(1, ok);
            if (c.log != nullptr) {
                EXPECT_TRUE(log.contains(c.log)) << log.text();
            }
            if (!c.stored) {
                EXPECT_EQ(REDAInlineList_getSize(&list), 0);
                EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
                continue;
            }
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->firstSample.statusInfo, c.statusInfo);
            const JIXNtpTime now = T0;
            psrq::commitAll(queue.q, w, &list, now);
            EXPECT_EQ(queue.readable().size(), c.readable ? 1u : 0u);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), c.readable ? 1 : 0);
        }
    }
}

TEST(PsReaderQueueTest, SampleSignaturesAreReadOnlyWhenAsked)
{
    PRESSampleSignature sig;
    std::memset(&sig, 0, sizeof sig);
    sig.epoch = 0x0102030405060708ull;
    sig.nonce = 9;
    sig.length = 4;
    sig.value[0] = 0xAB;
    std::vector<char> value(64, 0);
    JIXCdrStream st;
    JIXCdrStream_init(&st);
    JIXCdrStream_attachBuffer(&st, value.data(), static_cast<int>(value.size()));
    ASSERT_TRUE(PRESSampleSignature_serialize(nullptr, &sig, &st));
    value.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&st)));
    while (value.size() % 4) value.push_back(0);
    const std::vector<char> qos = Bytes(true).param(0x8019, value).sentinel().v;
    const std::vector<char> shortQos = Bytes(true).param(0x8019, {1, 2, 3, 4}).sentinel().v;
    for (int deserialize : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.deserializeSampleSignature = deserialize;
        p.historyKind = 1;
        Queue queue(&p);
        auto *w = queue.writer(WRITER_A, 0);
        EXPECT_TRUE(queue.deliverData(w, 1, 1, T0, 0, nullptr, &qos));
        const PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
        ASSERT_NE(e, nullptr);
        if (deserialize) {
            ASSERT_NE(e->signature, nullptr);
            EXPECT_EQ(e->signature->epoch, sig.epoch);
            EXPECT_EQ(e->signature->value[0], 0xAB);
        } else {
            EXPECT_EQ(e->signature, nullptr);
        }
        /* A signature that cannot be read drops the sample, accepted. */
        LogCapture log;
        EXPECT_TRUE(queue.deliverData(w, 2, 2, T0, 0, nullptr, &shortQos));
        const std::vector<int32_t> readable =
            deserialize ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 2};
        EXPECT_EQ(queue.readable(), readable);
    }
}

TEST(PsReaderQueueTest, FilterInfoIsReadOnlyWithAnActiveFilter)
{
    Queue queue; /* no filter: two result words are not even read */
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    Bytes v(true);
    v.u32(2).u32(0).u32(0).u32(0);
    const std::vector<char> qos = Bytes(true).param(0x55, v.v).sentinel().v;
    EXPECT_TRUE(queue.deliverData(w, 1, 7, T0, 0, nullptr, &qos));
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{7});
}

/* ------------------------------------------------------------------------
 * Batches */

using psrq::Batch;
using psrq::BatchSample;

int32_t entryCount(REDAInlineList *list) { return REDAInlineList_getSize(list); }

TEST(PsReaderQueueTest, BatchBecomesOneEntryPerRunOfOneVirtualWriter)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        const MIGRtpsGuid b = WRITER_B;
        Batch batch(little, {{0x08 | 0x01, 1, nullptr, 0},
                             {0x08 | 0x02, 2, &b, 0},
                             {0x08 | 0x02 | 0x04, 3, &b, 3},
                             {0x08, 4, nullptr, 0}});
        MIGGeneratorSample s = batch.sample(10);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                         nullptr, nullptr, 0, 1, 1, 1, 1));
        EXPECT_EQ(count, 4);
        ASSERT_EQ(entryCount(&list), 3);
        const auto *e1 = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
        const auto *e2 = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineListNode_getNext(&e1->node));
        EXPECT_EQ(e1->sampleCount, 1);
        EXPECT_EQ(e2->sampleCount, 2);
        EXPECT_EQ(MIGRtpsGuid_compare(&e2->virtualWriterGuid, &WRITER_B), 0);
        const auto *s3 = reinterpret_cast<const PRESPsReaderQueueSample *>(REDAInlineList_getLast(&e2->samples));
        EXPECT_EQ(REDASequenceNumber_toInt64(&s3->sn), 14) << "10, 11, then + offset 3";
        EXPECT_EQ(REDASequenceNumber_toInt64(&s3->virtualSn), 77);
        EXPECT_EQ(s3->sourceTimestamp.sec, 200) << "inherited from the first record";
        EXPECT_EQ(static_cast<const psrq::Data *>(s3->data)->b, 30);
        const JIXNtpTime now = T0;
        psrq::commitAll(queue.q, w, &list, now);
        PRESPsReaderQueueProperty p = queue.q->property;
        (void)p;
    }
}

/* A batch the queue cannot read past some point is accepted: what it read
 * before is kept and the rest dropped, since the writer resends it as it
 * is (refused, it would be asked for again and again); the writer's next
 * sample is taken. */
TEST(PsReaderQueueTest, ABatchItCannotReadFurtherKeepsTheSamplesBefore)
{
    struct Case {
        const char *name;
        std::function<void(Batch &)> spoil; /* the second record starts at octet 8 */
        std::vector<int32_t> kept;
        const char *log;
    };
    const std::vector<Case> cases = {
        {"unknown encapsulation", [](Batch &b) { b.data.v[0] = b.data.v[1] = 0x7F; }, {},
         "deserialize batch encapsulation header"},
        {"second record cut short", [](Batch &b) { b.info.v.resize(12); }, {1},
         "deserialize batch sample info"},
        {"second sample longer than the data",
         [](Batch &b) { b.info.v[12] = b.info.v[13] = b.info.v[14] = b.info.v[15] = 0x7F; }, {1},
         "store batch sample info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.historyKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08, 2, nullptr, 0}, {0x08, 3, nullptr, 0}});
        c.spoil(batch);
        const MIGGeneratorSample s = batch.sample(1);
        {
            LogCapture log;
            EXPECT_TRUE(queue.deliver(w, s, T0)) << "refused, so asked for again: " << log.text();
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        EXPECT_EQ(queue.lost, 0);
        EXPECT_EQ(queue.rejected, 0);
        EXPECT_EQ(queue.readable(), c.kept);
        EXPECT_TRUE(queue.deliverData(w, 4, 9, T0));
        std::vector<int32_t> after = c.kept;
        after.push_back(9);
        EXPECT_EQ(queue.readable(), after);
    }
}

TEST(PsReaderQueueTest, BatchDiscardsFlag0x10AndSharesTheEmptySampleWithout0x08)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08 | 0x10, 2, nullptr, 0}, {0x00, 0, nullptr, 0},
                       {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0, count = 0;
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 1, 1));
    EXPECT_EQ(count, 3);
    const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
    ASSERT_EQ(e->sampleCount, 3);
    const auto *second = reinterpret_cast<const PRESPsReaderQueueSample *>(
        REDAInlineListNode_getNext(REDAInlineList_getFirst(&e->samples)));
    EXPECT_EQ(second->data, queue.q->emptyDataSample);
    EXPECT_EQ(second->ownsData, 0);
    EXPECT_EQ(REDASequenceNumber_toInt64(&second->sn), 3);
    PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
}

TEST(PsReaderQueueTest, Alignment42eTreatsBatchSamplesAsAfterAHeader)
{
    for (int use42e : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.use42eAlignment = use42e;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        /* 12 octets: a at 0, b at 4: aligned only when the origin is 4
         * octets before the sample. */
        Batch batch(true, {{0x08, 3, nullptr, 0}}, true);
        MIGGeneratorSample s = batch.sample(1);
        ASSERT_TRUE(queue.deliver(w, s, T0, 0, true));
        if (use42e) {
            EXPECT_EQ(queue.readable(), std::vector<int32_t>{3});
        } else {
            EXPECT_TRUE(queue.readable().empty()) << "misaligned b: deserialization fails";
        }
    }
}

TEST(PsReaderQueueTest, SampleHashIsTheMd5OfTheDataAfterTheHeader)
{
    for (int compute : {0, 1}) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(compute ? "hash " : "no hash ") + (little ? "LE" : "BE"));
            PRESPsReaderQueueProperty p;
            PRESPsReaderQueueProperty_setDefault(&p);
            p.historyKind = 1;
            p.computeSampleHash = compute;
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
            const std::vector<char> data = psrq::payload(little, 5, 6);
            ASSERT_TRUE(queue.deliver(w, psrq::received(little, 1, data), T0));
            Batch batch(little, {{0x08, 7, nullptr, 0}, {0x08, 8, nullptr, 0}});
            ASSERT_TRUE(queue.deliver(w, batch.sample(2), T0));
            std::vector<const PRESPsReaderQueueSample *> samples;
            for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q); e != nullptr;
                 e = PRESPsReaderQueue_getNextEntry(e)) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    samples.push_back(reinterpret_cast<const PRESPsReaderQueueSample *>(n));
                }
            }
            ASSERT_EQ(samples.size(), 3u);
            /* Plain: after the 4-octet header; batch members: their own 16
             * octets after the batch's header. */
            const char *const expected[] = {data.data() + 4, batch.data.v.data() + 4,
                                            batch.data.v.data() + 20};
            const int lengths[] = {static_cast<int>(data.size()) - 4, 16, 16};
            for (size_t i = 0; i < samples.size(); ++i) {
                SCOPED_TRACE(i);
                if (!compute) {
                    EXPECT_EQ(samples[i]->hash.length, 0);
                    continue;
                }
                unsigned char digest[16];
                JIXOsapiMD5_computeMD5(digest, expected[i], lengths[i]);
                EXPECT_EQ(samples[i]->hash.length, 16);
                EXPECT_EQ(std::memcmp(samples[i]->hash.value, digest, 16), 0);
            }
        }
    }
}

TEST(PsReaderQueueTest, BatchRecordsAreCheckedAgainstWhatRemains)
{
    struct Case {
        const char *name;
        std::function<void(Batch &)> damage;
    } cases[] = {
        {"data length past the data area", [](Batch &b) { b.info.v[4] = 100; }},
        {"octets to inline QoS past the list", [](Batch &b) { b.info.v[2] = 60; }},
        {"record cut short", [](Batch &b) { b.info.v.resize(6); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        Batch batch(true, {{0x08, 1, nullptr, 0}});
        c.damage(batch);
        MIGGeneratorSample s = batch.sample(1);
        /* Nothing past the damage is read; the batch is accepted, not
         * refused (a resend is damaged alike). */
        EXPECT_TRUE(queue.deliver(w, s, T0, 0, true));
        EXPECT_TRUE(queue.readable().empty());
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
    }
}

TEST(PsReaderQueueTest, CountingPassThenStoringPassFillTheSameEntries)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    const MIGRtpsGuid b = WRITER_B;
    Batch batch(false, {{0x08, 1, nullptr, 0}, {0x08 | 0x02, 2, &b, 0}, {0x08, -1, nullptr, 0},
                        {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0, counted = 0, stored = 0;
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &counted, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 1, 0));
    EXPECT_EQ(counted, 4);
    EXPECT_EQ(entryCount(&list), 3);
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &stored, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 0, 1));
    EXPECT_EQ(stored, 3) << "the plug-in drops the sample with a == -1";
    psrq::commitAll(queue.q, w, &list, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
}

/* An entry taken again from the pool starts as a fresh one whatever its
 * last user left in it: every octet equals those of the first take, but
 * for the ones the reset leaves to their writers (the embedded sample's
 * source records, below its count of 0, the whole embedded sample of an
 * entry taken without it, and the group node's owner fields and links,
 * written when the entry joins the group order). Each way of taking an
 * entry is tried. */
TEST(PsReaderQueueTest, AReusedEntryStartsAsAFreshOne)
{
    struct Way {
        int withFirstSample, withData;
    };
    const Way ways[] = {{0, 0}, {1, 0}, {1, 1}};
    using Entry = PRESPsReaderQueueEntry;
    using Sample = PRESPsReaderQueueSample;
    const size_t sources = offsetof(Entry, firstSample) + offsetof(Sample, sources);
    const size_t group = offsetof(Entry, groupNode);
    const size_t embedded = offsetof(Entry, firstSample);
    int withFirstSample = 0;
    const auto leftToWriters = [&](size_t i) {
        if (!withFirstSample && i >= embedded && i < embedded + sizeof(Sample)) return true;
        if (i >= sources && i < sources + sizeof(Sample::sources)) return true;
        if (i < group || i >= group + sizeof(PRESPsReaderQueueGroupSampleNode)) return false;
        const size_t in = i - group;
        const size_t mainList = offsetof(PRESPsReaderQueueGroupSampleNode, mainNode) +
                                offsetof(REDAInlineListNode, inlineList);
        const size_t notReadList = offsetof(PRESPsReaderQueueGroupSampleNode, notReadNode) +
                                   offsetof(REDAInlineListNode, inlineList);
        return !(in >= mainList && in < mainList + sizeof(void *)) &&
               !(in >= notReadList && in < notReadList + sizeof(void *));
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(testing::Message() << "first sample " << way.withFirstSample << ", data "
                                        << way.withData);
        withFirstSample = way.withFirstSample;
        Queue queue;
        ASSERT_NE(queue.q, nullptr);
        int32_t reason = 0;
        Entry *e = PRESPsReaderQueue_getQueueEntry(queue.q, &reason, way.withFirstSample,
                                                   way.withData, 0, 0);
        ASSERT_NE(e, nullptr);
        std::vector<unsigned char> fresh(sizeof *e);
        std::memcpy(fresh.data(), e, sizeof *e);
        /* What a last user could leave: every octet written, but for the
         * empty sample list and signature its return reads (the pool
         * guards a returned buffer). */
        if (way.withFirstSample) PRESPsReaderQueue_returnQueueSample(queue.q, e, &e->firstSample);
        std::memset(static_cast<void *>(e), 0x5C, sizeof *e);
        REDAInlineList_init(&e->samples);
        e->sampleCount = 0;
        e->signature = nullptr;
        e->groupNode.mainNode.inlineList = nullptr;
        PRESPsReaderQueue_returnQueueEntry(queue.q, e);
        Entry *again = PRESPsReaderQueue_getQueueEntry(queue.q, &reason, way.withFirstSample,
                                                       way.withData, 0, 0);
        ASSERT_EQ(again, e) << "the pool gives back the buffer it was given last";
        const auto *octets = reinterpret_cast<const unsigned char *>(again);
        int differing = 0;
        for (size_t i = 0; i < sizeof *again; ++i) {
            if (leftToWriters(i) || octets[i] == fresh[i]) continue;
            ADD_FAILURE() << "octet " << i << " is " << int(octets[i]) << ", fresh "
                          << int(fresh[i]);
            if (++differing == 8) break;
        }
        if (way.withFirstSample) {
            EXPECT_EQ(again->firstSample.sourceCount, 0);
        }
        EXPECT_EQ(again->groupNode.mainNode.inlineList, nullptr);
        EXPECT_EQ(again->groupNode.notReadNode.inlineList, nullptr);
        PRESPsReaderQueue_returnQueueEntry(queue.q, again);
    }
}

TEST(PsReaderQueueTest, StoringFailureSweepGivesEverythingBack)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.samples = {1, -1, 1};
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    const MIGRtpsGuid b = WRITER_B;
    Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08 | 0x02, 2, &b, 0}, {0x08, 3, nullptr, 0},
                       {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("storeSampleToEntry"); sweep.next();) {
        const int base = psrq::outstandingSamples();
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        sweep.arm();
        const int ok = PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                            nullptr, nullptr, 0, 1, 1, 1, 1);
        const bool complete = sweep.disarm();
        if (!ok) {
            ++failures;
            EXPECT_FALSE(complete) << "step " << sweep.step();
            EXPECT_EQ(REDAInlineList_getSize(&list), 0) << "step " << sweep.step();
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0) << "step " << sweep.step();
        } else {
            EXPECT_EQ(count, 4) << "step " << sweep.step();
        }
        PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
        EXPECT_EQ(psrq::outstandingSamples(), base) << "step " << sweep.step();
    }
    EXPECT_GT(failures, 0) << "pool growth was swept";
}

/* The decode double: XOR 0x5A with the reader's and writer's handles
 * checked; a first octet 0xEE after decoding fails, 0xDD grows past the
 * buffer. */
int xorDecode(void *participant, REDABuffer *out, int32_t capacity, const char *in, int32_t length,
              void *reader, void *writer)
{
    if (participant == nullptr || reader != reinterpret_cast<void *>(0x11) ||
        writer != reinterpret_cast<void *>(0x22) || out->length != 0 || length > capacity) {
        return 0;
    }
    for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(in[i] ^ 0x5A);
    out->length = length;
    if (length > 0 && static_cast<uint8_t>(out->pointer[0]) == 0xEE) return 0;
    if (length > 0 && static_cast<uint8_t>(out->pointer[0]) == 0xDD) out->length = 100000;
    return 1;
}

/* A keep-all queue whose payloads the decode double protects. The record
 * stays where it is made: the queue keeps pointers into it. */
struct ProtectedQueue {
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESReaderQueueSecurityOperations ops = {xorDecode, &plugin, {1, 2, 3}};
    void *context[5] = {&ops, reinterpret_cast<void *>(0x11), nullptr, nullptr, nullptr};
    ProtectedQueue() = default;
    ProtectedQueue(const ProtectedQueue &) = delete;
    ProtectedQueue &operator=(const ProtectedQueue &) = delete;
    /* Returns: a new queue (the caller deletes it), or NULL; keep-last at
     * maxSamples, as deep, when that is not negative. */
    PRESPsReaderQueue *make(int32_t maxSamples = -1)
    {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.historyKind = maxSamples < 0 ? 1 : 0;
        if (maxSamples >= 0) {
            p.samples.maximal = maxSamples;
            p.historyDepth = maxSamples;
        }
        return PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, context, nullptr);
    }
    /* Returns: the remote writer queue of WRITER_A in q (of reliability
     * kind 1, no lifespan), or NULL. */
    static PRESPsReaderQueueRemoteWriterQueue *writerA(PRESPsReaderQueue *q)
    {
        PRESReaderQueueRemoteWriterReliability r = {1, {0, 0}};
        return PRESPsReaderQueue_getRemoteWriterQueue(q, nullptr, nullptr, &WRITER_A, nullptr,
                                                      nullptr, &INFINITE, 0, 0, "", &r, 0, 0);
    }
};

TEST(PsReaderQueueTest, ProtectedPayloadsAreDecodedBeforeDeserialization)
{
    ProtectedQueue protectedQueue;
    const int base = psrq::outstandingSamples();
    PRESPsReaderQueue *q = protectedQueue.make();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->serializedSampleBufferSize, 64) << "the maximum serialized size";
    PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
    struct Case {
        const char *name;
        uint8_t firstOctet; /* 0: the real header */
        bool stored;
        const char *log;
    } cases[] = {
        {"decodes", 0, true, nullptr},
        {"transform fails", 0xEE, false, "!security function transform_incoming_serialized_data"},
        {"decoded too large", 0xDD, false, "decoded serialized data size exceeds max. buffer size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<char> data = psrq::payload(true, 21, 22);
        if (c.firstOctet != 0) data[0] = static_cast<char>(c.firstOctet);
        for (char &o : data) o = static_cast<char>(o ^ 0x5A);
        MIGGeneratorSample s = psrq::received(true, 1, data);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        const int ok = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &list, w, &s, nullptr,
                                                            reinterpret_cast<void *>(0x22), 0, 0, 1,
                                                            1, 1);
        /* A payload that does not decode is dropped, not refused: the
         * writer would resend the same octets under the same keys. */
        EXPECT_EQ(ok, 1);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        EXPECT_EQ(count, c.stored ? 1 : 0);
        EXPECT_EQ(REDAInlineList_getSize(&list), c.stored ? 1 : 0);
        if (c.stored) {
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->a, 21);
            EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->b, 22);
        }
        PRESPsReaderQueue_returnCurrentEntries(q, &list, nullptr, nullptr);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(q), 0);
    }
    PRESPsReaderQueue_delete(q);
    EXPECT_EQ(psrq::outstandingSamples(), base);
}

/* Each sample of a protected batch is decoded on its own into the scratch
 * buffer: the next one must be read from the received octets again, in the
 * batch's byte order. */
TEST(PsReaderQueueTest, ProtectedBatchSamplesAreEachDecodedFromTheReceivedOctets)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        ProtectedQueue protectedQueue;
        const int base = psrq::outstandingSamples();
        PRESPsReaderQueue *q = protectedQueue.make();
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
        ASSERT_NE(w, nullptr);
        Batch batch(little, {{0x08, 5, nullptr, 0}, {0x08, 6, nullptr, 0}, {0x08, 7, nullptr, 0}});
        /* the items are protected, the batch's own header is not */
        for (size_t i = 4; i < batch.data.v.size(); ++i) {
            batch.data.v[i] = static_cast<char>(batch.data.v[i] ^ 0x5A);
        }
        MIGGeneratorSample s = batch.sample(10);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &list, w, &s, nullptr,
                                                         reinterpret_cast<void *>(0x22), 0, 1, 1, 1,
                                                         1));
        EXPECT_EQ(count, 3);
        std::vector<std::pair<int32_t, int64_t>> got;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(n);
            for (const REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                 m = m->next) {
                const auto *smp = reinterpret_cast<const PRESPsReaderQueueSample *>(m);
                ASSERT_FALSE(smp->discarded);
                const auto *d = static_cast<const psrq::Data *>(smp->data);
                got.emplace_back(d->a, d->b);
            }
        }
        const std::vector<std::pair<int32_t, int64_t>> want = {{5, 50}, {6, 60}, {7, 70}};
        EXPECT_EQ(got, want);
        PRESPsReaderQueue_returnCurrentEntries(q, &list, nullptr, nullptr);
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(psrq::outstandingSamples(), base);
    }
}

/* A full keep-last queue gives up its oldest sample only for a protected
 * sample it keeps: one that does not decode (plain, or a batch's sample)
 * gives up nothing and is handled without counting. */
TEST(PsReaderQueueTest, AFullKeepLastQueueGivesUpNothingForAPayloadThatDoesNotDecode)
{
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "a batch's sample" : "a plain sample");
        ProtectedQueue protectedQueue;
        PRESPsReaderQueue *q = protectedQueue.make(3);
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
        ASSERT_NE(w, nullptr);
        int32_t lost = 0, rejected = 0;
        auto deliver = [&](const MIGGeneratorSample &s) {
            int available = 0;
            const REDASequenceNumber lead = w->nextCommittalSn;
            return PRESPsReaderQueue_newData(q, &available, &lost, nullptr, &rejected, nullptr,
                                             nullptr, w, &lead, &lead, 1, &s, nullptr,
                                             reinterpret_cast<void *>(0x22), 0, -1, &T0, &T0,
                                             nullptr, nullptr, nullptr);
        };
        /* Decoded, a plain payload's first octet 0xEE fails (its header),
         * as does a batch sample's whose a is 0xEE. */
        auto plain = [](int64_t sn, int32_t a, bool undecodable) {
            std::vector<char> data = psrq::payload(true, a, sn);
            if (undecodable) data[0] = static_cast<char>(0xEE);
            for (char &o : data) o = static_cast<char>(o ^ 0x5A);
            return data;
        };
        std::vector<std::vector<char>> kept;
        for (int32_t sn = 1; sn <= 3; ++sn) {
            kept.push_back(plain(sn, sn, false));
            ASSERT_TRUE(deliver(psrq::received(true, sn, kept.back())));
        }
        std::vector<char> data;
        Batch batch(true, {{0x08, 0xEE, nullptr, 0}});
        MIGGeneratorSample bad;
        if (batched) {
            for (size_t i = 4; i < batch.data.v.size(); ++i) {
                batch.data.v[i] = static_cast<char>(batch.data.v[i] ^ 0x5A);
            }
            bad = batch.sample(4);
        } else {
            data = plain(4, 4, true);
            bad = psrq::received(true, 4, data);
        }
        {
            LogCapture log;
            EXPECT_TRUE(deliver(bad)) << "refused, so asked for again: " << log.text();
            EXPECT_TRUE(log.contains("decode")) << log.text();
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(rejected, 0);
        std::vector<int32_t> readable;
        for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
             e = PRESPsReaderQueue_getNextEntry(e)) {
            readable.push_back(static_cast<const psrq::Data *>(e->firstSample.data)->a);
        }
        EXPECT_EQ(readable, std::vector<int32_t>({1, 2, 3})) << "given up for nothing";
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(q), 3);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(q), 3);
        PRESPsReaderQueue_delete(q);
    }
}

/* ------------------------------------------------------------------------
 * Local samples */

TEST(PsReaderQueueTest, LocalSamplesConvertNanosecondsAndNumberUnknownSns)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    psrq::Data d = {42, 43};
    PRESLocalSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.data = &d;
    info.sn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info.sec = 1;
    info.nanosec = 500000000;
    info.originalVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    int64_t sns[2];
    for (int64_t &sn : sns) {
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, nullptr,
                                                         &info, nullptr, 0, 0, 1, 1, 1));
        const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
        EXPECT_EQ(e->firstSample.sourceTimestamp.sec, 1);
        EXPECT_EQ(e->firstSample.sourceTimestamp.frac, 0x7fffffffu);
        EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->a, 42);
        sn = REDASequenceNumber_toInt64(&e->firstSample.sn);
        PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
    }
    EXPECT_EQ(sns[0], 1);
    EXPECT_EQ(sns[1], 2);
}

/* ------------------------------------------------------------------------
 * Committal */

TEST(PsReaderQueueTest, ReliableWriterCommitsInOrder)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    EXPECT_FALSE(w->unordered);
    queue.deliverData(w, 1, 1, T0);
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{1});
    queue.deliverData(w, 3, 3, T0);
    EXPECT_EQ(queue.readable().size(), 1u) << "3 waits";
    EXPECT_EQ(w->pendingCount, 1);
    PRESPsReaderQueueProperty p = queue.q->property;
    (void)p;
    queue.q->property.historyKind = 1;
    queue.deliverData(w, 2, 2, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    REDASequenceNumber next;
    PRESPsReaderQueue_getRemoteWriterNextCommittalSn(queue.q, &next, w);
    EXPECT_EQ(REDASequenceNumber_toInt64(&next), 4);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(w->heldCount, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
}

TEST(PsReaderQueueTest, LostDataDiscardsBelowAndWaitsForTheRunStart)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    for (int sn : {1, 2, 3}) queue.deliverData(w, sn, sn, T0);
    queue.deliverData(w, 6, 6, T0);
    queue.deliverData(w, 7, 7, T0);
    int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
    const REDASequenceNumber five = {0, 5};
    PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &five, -1, &T0, &T0,
                               nullptr, nullptr);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(w->pendingCount, 2);
    queue.deliverData(w, 5, 5, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));

    /* An entry pending below a later loss report is discarded and counted
     * lost by the writer: the reliability layer counts only the numbers
     * that never arrived (8, 9 and 11), not 10. */
    queue.deliverData(w, 10, 10, T0);
    const REDASequenceNumber twelve = {0, 12};
    PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &twelve, -1, &T0,
                               &T0, nullptr, nullptr);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reason, 1);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(queue.readable().size(), 6u);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 6);
}

/* A loss report below held samples counts lost, by the writer, only the
 * held samples the reader would have kept: one its content filter
 * refuses, one a relay already delivered, one directed at another reader
 * and one answering another topic query are left out silently, as
 * committing them would have. */
TEST(PsReaderQueueTest, AGivenUpGapCountsLostOnlyHeldSamplesTheReaderWouldKeep)
{
    PRESContentFilterPolicy evenOnly;
    std::memset(&evenOnly, 0, sizeof evenOnly);
    evenOnly.doFilter = 1;
    evenOnly.evaluate = [](int32_t, void *, void *, const void *sample, const void *) {
        return static_cast<const psrq::Data *>(sample)->a % 2 == 0 ? 1 : 0;
    };
    struct Case {
        const char *name;
        bool filter;  /* the queue keeps even values only */
        bool relayed; /* another writer delivers a copy of the held sample first */
        const std::vector<char> *heldQos; /* or NULL */
        int32_t heldValue;
        int32_t lost;
        uint64_t filtered; /* counted by the content filter's statistics */
    };
    const MIGRtpsGuid other = {0x0B0B0B0B, 2, 3, 0x107};
    Bytes otherGuid(true);
    for (uint32_t word : {other.hostId, other.appId, other.instanceId, other.objectId}) {
        otherGuid.u32(word);
    }
    const std::vector<char> toOther = Bytes(true).param(0x57, otherGuid.v).sentinel().v;
    const std::vector<char> otherQuery =
        Bytes(true).param(0x8013, Bytes(true).guid(other).v).sentinel().v;
    const Case cases[] = {
        {"the filter refuses it", true, false, nullptr, 3, 0, 1},
        {"a relay delivered it", false, true, nullptr, 4, 0, 0},
        {"it is directed at another reader", false, false, &toOther, 4, 0, 0},
        {"it answers another topic query", false, false, &otherQuery, 4, 0, 0},
        {"the reader keeps it", true, false, nullptr, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.historyKind = 1;
        if (c.relayed) p.virtualWriterListKind = 1;
        Queue queue(&p, c.filter ? &evenOnly : nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        queue.deliverData(w, 1, 2, T0);
        /* 3 is held: 2 is missing. */
        queue.deliverData(w, 3, c.heldValue, T0, 0, nullptr, c.heldQos);
        ASSERT_EQ(w->pendingCount, 1);
        std::vector<int32_t> readable = {2};
        if (c.relayed) {
            PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(WRITER_B);
            ASSERT_NE(relay, nullptr);
            const std::vector<char> copyOf3 =
                Bytes(true).param(0x61, Bytes(true).guid(WRITER_A).sn(0, 3).v).sentinel().v;
            ASSERT_TRUE(queue.deliverData(relay, 1, c.heldValue, T0, 0, nullptr, &copyOf3));
            readable.push_back(c.heldValue);
        }
        ASSERT_EQ(queue.readable(), readable);
        int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
        const REDASequenceNumber four = {0, 4};
        PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &four, -1, &T0,
                                   &T0, nullptr, nullptr);
        EXPECT_EQ(lost, c.lost);
        if (c.lost > 0) {
            EXPECT_EQ(reason, 1);
        }
        EXPECT_EQ(rejected, 0);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(queue.readable(), readable);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(readable.size()));
        /* The one its filter refuses is counted filtered, with its octets,
         * as its committal would have counted it. */
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 0, 0);
        EXPECT_EQ(st.counter[3], c.filtered);
        EXPECT_EQ(st.counter[5] > 0, c.filtered > 0);
    }
}

/* A DATA without data (a keyless writer's dispose or unregister) is
 * left out silently when committed in order; held past a gap the writer
 * then gives up, it is no sample the reader would have passed on either,
 * so the gap's drop counts it nowhere. */
TEST(PsReaderQueueTest, AGivenUpGapCountsNoHeldDataLessSampleLost)
{
    for (const bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "held past a given-up gap" : "committed in order");
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.historyKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(queue.deliverData(w, 1, 2, T0));
        if (!gap) {
            ASSERT_TRUE(queue.deliverData(w, 2, 4, T0));
        }
        const std::vector<char> none;
        ASSERT_TRUE(queue.deliver(w, psrq::received(true, 3, none, nullptr, false), T0));
        int32_t lost = queue.lost;
        if (gap) {
            ASSERT_EQ(w->pendingCount, 1);
            int32_t reason = 0, rejected = 0, rreason = 0;
            const REDASequenceNumber four = {0, 4};
            PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &four, -1,
                                       &T0, &T0, nullptr, nullptr);
            EXPECT_EQ(rejected, 0);
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(w->pendingCount, 0);
        const std::vector<int32_t> readable = gap ? std::vector<int32_t>{2}
                                                  : std::vector<int32_t>{2, 4};
        EXPECT_EQ(queue.readable(), readable);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(readable.size()));
    }
}

std::vector<char> coherentQos(int64_t setStart)
{
    return Bytes(true).param(0x56, Bytes(true).sn(0, static_cast<uint32_t>(setStart)).v).sentinel().v;
}

TEST(PsReaderQueueTest, CoherentSetWaitsForAnotherSetAndOversizedSetsAreDropped)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.coherentAccess = 1;
    p.historyKind = 1;
    {
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set10 = coherentQos(10), set12 = coherentQos(12);
        w->nextCommittalSn = {0, 10};
        queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10);
        queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10);
        EXPECT_TRUE(queue.readable().empty()) << "set 10 not known complete";
        queue.deliverData(w, 12, 12, T0, 0, nullptr, &set12);
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{10, 11}));
        EXPECT_EQ(w->pendingCount, 1) << "set 12 waits in turn";
    }
    {
        p.maxSamplesPerRemoteWriter = 2;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set1 = coherentQos(1);
        queue.deliverData(w, 1, 1, T0, 0, nullptr, &set1);
        EXPECT_EQ(queue.lost, 0);
        queue.deliverData(w, 2, 2, T0, 0, nullptr, &set1);
        EXPECT_EQ(queue.lost, 2);
        EXPECT_EQ(queue.lostReason, PRES_LOST_BY_INCOMPLETE_COHERENT_SET);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
        EXPECT_TRUE(queue.readable().empty());
    }
}

TEST(PsReaderQueueTest, UnorderedWriters)
{
    struct Case {
        const char *name;
        int reliable;
        int durability;
        int delegate;
        int32_t writerService;
        int unordered;
    } cases[] = {
        {"best effort", 0, 0, 0, 0, 1},
        {"reliable", 1, 0, 0, 0, 0},
        {"transient, delegate reliability", 1, 2, 1, 0, 1},
        {"transient, delegate, durable-data writer", 1, 2, 1, 1, 0},
        {"transient without delegate", 1, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.reliabilityKind = c.reliable ? 2 : 1;
        p.durabilityKind = c.durability;
        p.delegateReliability = c.delegate;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1, 0, c.writerService);
        EXPECT_EQ(w->unordered, c.unordered) << c.name;
        if (c.unordered) {
            queue.deliverData(w, 5, 5, T0);
            EXPECT_EQ(queue.readable(), std::vector<int32_t>{5}) << c.name << ": committed at once";
        }
    }
}

TEST(PsReaderQueueTest, LastAliveWriterGivesOneNotice)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
    PRESReadConditionStateMask rcs = 0;
    EXPECT_FALSE(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.q, a, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_ALIVE);
    EXPECT_TRUE(PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
    EXPECT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q));
    EXPECT_EQ(queue.q->notReadEntryCount, 1);
    EXPECT_EQ(rcs, 1u << 9);
    EXPECT_FALSE(PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, a, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(queue.q->notReadEntryCount, 1) << "removal leaves the counts alone";

    /* A new sample revives the instance and withdraws the notice. */
    PRESPsReaderQueueRemoteWriterQueue *c = queue.writer(WRITER_A);
    queue.deliverData(c, 1, 1, T0);
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_ALIVE);
    EXPECT_EQ(PRESPsReaderQueue_getViewState(queue.q), PRES_VIEW_STATE_NEW);
    EXPECT_FALSE(PRESPsReaderQueue_hasPendingNotice(queue.q));
    EXPECT_EQ(PRESPsReaderQueue_getNoWritersGeneration(queue.q), 1);
    EXPECT_EQ(queue.q->notReadEntryCount, 1);
}

TEST(PsReaderQueueTest, MaxRemoteWritersExemptsTopicQueryWriters)
{
    LogCapture log;
    AllMasks masks;
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.remoteWriters = {1, 1, 1};
    Queue queue(&p);
    EXPECT_NE(queue.writer(WRITER_A), nullptr);
    EXPECT_EQ(queue.writer(WRITER_B), nullptr);
    EXPECT_TRUE(log.contains("exceeded max remoteWriters"));
    EXPECT_NE(queue.writer(WRITER_B, 1, 1), nullptr);
}

TEST(PsReaderQueueTest, RoleNamesOver64CharactersGoToTheHeap)
{
    Queue queue;
    const std::string r64(64, 'r'), r65(65, 'r');
    PRESReaderQueueRemoteWriterReliability rel = {2, {0, 0}};
    auto *a = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_A, nullptr,
                                                     nullptr, &INFINITE, 0, 0, r64.c_str(), &rel, 0, 0);
    auto *b = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_B, nullptr,
                                                     nullptr, &INFINITE, 0, 0, r65.c_str(), &rel, 0, 0);
    EXPECT_EQ(a->roleNameHeap, nullptr);
    EXPECT_EQ(std::string(a->roleNameInline), r64);
    ASSERT_NE(b->roleNameHeap, nullptr);
    EXPECT_EQ(std::string(b->roleNameHeap), r65);
}

TEST(PsReaderQueueTest, RemoteWriterQueueFailureSweepLeavesTheWritersAsTheyWere)
{
    /* A second writer, its queue's pool growing, with a short role name and
     * with one on the heap. A failure of the pool is reason 1; a role name
     * the heap cannot copy is logged and refused with the limit's 2. With a
     * virtual writer list whose acknowledgment asserts physical writers, a
     * physical writer's failure keeps the writer queue (logged), and one of
     * the virtual writer's gives 2, the list's pool not telling memory from
     * its maximum. */
    struct Case {
        const char *name;
        int32_t listKind;
        int32_t acknowledgmentKind;
        size_t roleLength;
    };
    const Case cases[] = {
        {"no list", 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, 4},
        {"role name on the heap", 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, 65},
        {"virtual writer list, acknowledged", 1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 4},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.remoteWriters = {1, -1, 1};
        p.virtualWriterListKind = c.listKind;
        p.remoteVirtualWriters = {1, -1, 1};
        p.acknowledgmentKind = c.acknowledgmentKind;
        const std::string role(c.roleLength, 'r');
        PRESReaderQueueRemoteWriterReliability rel = {2, {0, 0}};
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            Queue queue(&p);
            ASSERT_NE(queue.q, nullptr) << c.name;
            ASSERT_NE(queue.writer(WRITER_A), nullptr) << c.name;
            const auto assertB = [&](int32_t *reason) {
                return PRESPsReaderQueue_getRemoteWriterQueue(queue.q, reason, nullptr, &WRITER_B,
                                                              nullptr, nullptr, &INFINITE, 0, 0,
                                                              role.c_str(), &rel, 0, 0);
            };
            LogCapture log;
            int32_t reason = 0;
            sweep.arm();
            PRESPsReaderQueueRemoteWriterQueue *b = assertB(&reason);
            const bool complete = sweep.disarm();
            const std::string where = std::string(c.name) + " step " + std::to_string(sweep.step());
            if (b == nullptr) {
                EXPECT_FALSE(complete) << where;
                if (c.listKind == 0) {
                    const bool roleName = log.contains("no space on heap for string");
                    EXPECT_EQ(reason, roleName ? 2 : 1) << where;
                } else {
                    EXPECT_TRUE(reason == 1 || reason == 2) << where << ": " << reason;
                }
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                EXPECT_EQ(REDAInlineList_getSize(&queue.q->remoteWriterList), 1) << where;
                EXPECT_EQ(queue.q->remoteWriterCount, 1) << where;
                EXPECT_EQ(queue.q->aliveWriterCount, 1) << where;
                b = assertB(&reason);
                ASSERT_NE(b, nullptr) << where << ": again";
            } else if (complete && c.listKind != 0) {
                EXPECT_NE(
                    PRESReaderQueueVirtualWriter_findPhysicalWriter(b->virtualWriter, &WRITER_B),
                    nullptr)
                    << where;
            }
            EXPECT_EQ(std::string(b->roleNameHeap != nullptr ? b->roleNameHeap : b->roleNameInline),
                      role)
                << where;
            EXPECT_EQ(REDAInlineList_getSize(&queue.q->remoteWriterList), 2) << where;
            EXPECT_EQ(queue.q->remoteWriterCount, 2) << where;
            EXPECT_EQ(queue.q->aliveWriterCount, 2) << where;
            PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, nullptr, nullptr, &T0, &T0);
            EXPECT_EQ(queue.q->remoteWriterCount, 1) << where;
            EXPECT_EQ(queue.q->aliveWriterCount, 1) << where;
        }
    }
}

/* ------------------------------------------------------------------------
 * Acceptance */

TEST(PsReaderQueueTest, ExclusiveOwnership)
{
    struct Step {
        const MIGRtpsGuid *writer;
        int32_t strength;
        bool accepted;
    };
    struct Case {
        const char *name;
        bool deadline;
        std::vector<Step> steps;
    };
    const MIGRtpsGuid small = {0x00000001, 0xFFFFFFFF, 0, 0x102};
    const MIGRtpsGuid large = {0x80000000, 0, 0, 0x102};
    const std::vector<Case> cases = {
        {"stronger takes over", false,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_A, 5, false}}},
        {"equal: first owns, smaller GUID takes over", false,
         {{&large, 5, true}, {&small, 5, true}, {&large, 5, false}}},
        {"equal: larger GUID does not take over", false, {{&small, 5, true}, {&large, 5, false}}},
        {"owner lowers without deadline: stays until the other writes", false,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_A, 5, false}, {&WRITER_B, 3, true},
          {&WRITER_A, 5, true}, {&WRITER_B, 3, false}}},
        {"owner lowers with deadline: moves", true,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_B, 3, false}, {&WRITER_A, 5, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        p.historyKind = 1;
        if (c.deadline) p.deadlinePeriod = {10, 0};
        Queue queue(&p);
        std::map<const MIGRtpsGuid *, PRESPsReaderQueueRemoteWriterQueue *> writers;
        int64_t sn = 0;
        std::vector<int32_t> expected;
        for (const Step &s : c.steps) {
            if (writers.count(s.writer) == 0) writers[s.writer] = queue.writer(*s.writer, 0);
            ++sn;
            queue.deliverData(writers[s.writer], sn, static_cast<int32_t>(sn), T0, s.strength);
            if (s.accepted) expected.push_back(static_cast<int32_t>(sn));
            EXPECT_EQ(queue.readable(), expected) << "step " << sn;
        }
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(expected.size()));
    }
}

TEST(PsReaderQueueTest, OwnerRemovalClearsOrRecalculates)
{
    for (bool deadline : {false, true}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        if (deadline) p.deadlinePeriod = {10, 0};
        Queue queue(&p);
        auto *a = queue.writer(WRITER_A, 0);
        auto *b = queue.writer(WRITER_B, 0);
        queue.deliverData(a, 1, 1, T0, 5);
        queue.deliverData(b, 1, 1, T0, 7);
        int32_t strength = 0;
        EXPECT_EQ(MIGRtpsGuid_compare(PRESPsReaderQueue_getOwner(queue.q, &strength), &WRITER_B), 0);
        PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, nullptr, nullptr, &T0, &T0);
        const MIGRtpsGuid *owner = PRESPsReaderQueue_getOwner(queue.q, &strength);
        if (deadline) {
            EXPECT_EQ(MIGRtpsGuid_compare(owner, &WRITER_A), 0);
            EXPECT_EQ(strength, 5);
        } else {
            EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(*owner));
            EXPECT_EQ(strength, static_cast<int32_t>(0x80000000u));
        }
    }
}

TEST(PsReaderQueueTest, TimeBasedFilterKeepsOneSamplePerSeparation)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.minimumSeparation = {1, 0};
    p.historyKind = 1;
    Queue queue(&p);
    auto *w = queue.writer(WRITER_A, 0);
    queue.deliverData(w, 1, 1, at(0));
    queue.deliverData(w, 2, 2, at(0.5));
    queue.deliverData(w, 3, 3, at(1.2));
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 3}));
    PRESReaderQueueStatistics st;
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    EXPECT_EQ(st.counter[7], 1u);
    EXPECT_EQ(st.counter[8], 1u);

    Batch batch(true, {{0x08, 4, nullptr, 0}, {0x08, 5, nullptr, 0}, {0x08, 6, nullptr, 0}});
    queue.deliver(w, batch.sample(4), at(3), 0, true);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 3, 4}));
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    EXPECT_EQ(st.counter[7], 3u) << "two more of the batch";
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 3);
}

TEST(PsReaderQueueTest, DestinationOrderBySourceTimestamp)
{
    struct Case {
        const char *name;
        const MIGRtpsGuid *second;
        JIXNtpTime secondStamp;
        JIXNtpTime secondReception;
        bool accepted;
    } cases[] = {
        {"equal time, greater GUID", &WRITER_B, {100, 0}, {100, 0}, true},
        {"equal time, smaller GUID", &WRITER_A, {100, 0}, {100, 0}, false},
        {"earlier time", &WRITER_B, {99, 0}, {100, 0}, false},
        {"31 s in the future", &WRITER_B, {131, 0}, {100, 0}, false},
        {"29 s in the future", &WRITER_B, {129, 0}, {100, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.destinationOrderKind = 1;
        p.historyKind = 1;
        Queue queue(&p);
        /* The first sample comes from the middle GUID. */
        const MIGRtpsGuid middle = {0x01800000, 2, 3, 0x102};
        auto *m = queue.writer(middle, 0);
        auto *w = queue.writer(*c.second, 0);
        const JIXNtpTime first = {100, 0};
        queue.deliverData(m, 1, 1, first, 0, &first);
        queue.deliverData(w, 1, 2, c.secondReception, 0, &c.secondStamp);
        EXPECT_EQ(queue.readable().size(), c.accepted ? 2u : 1u);
    }
}

TEST(PsReaderQueueTest, KeepLastDepthGivesUpTheOldest)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyDepth = 2;
    Queue queue(&p);
    auto *w = queue.writer(WRITER_A, 0);
    for (int sn : {1, 2, 3}) queue.deliverData(w, sn, sn, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 2);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
    EXPECT_EQ(queue.q->notReadEntryCount, 2);
}

TEST(PsReaderQueueTest, DurableReaderWithoutDirectCommunicationTakesOnlyTheService)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.durabilityKind = 2;
    p.directCommunication = 0;
    p.historyKind = 1;
    Queue queue(&p);
    auto *ordinary = queue.writer(WRITER_A, 0);
    auto *service = queue.writer(WRITER_B, 0, 0, 1);
    queue.deliverData(ordinary, 1, 1, T0);
    queue.deliverData(service, 1, 2, T0);
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{2});
}

TEST(PsReaderQueueTest, ContentFilterCountsRefusedSamples)
{
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluate = [](int32_t, void *, void *, const void *sample, const void *) {
        return static_cast<const psrq::Data *>(sample)->a % 2 == 0 ? 1 : 0;
    };
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p, &policy);
    auto *w = queue.writer(WRITER_A, 0);
    for (int sn : {1, 2, 3, 4}) queue.deliverData(w, sn, sn, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 4}));
    PRESReaderQueueStatistics st;
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    EXPECT_EQ(st.counter[3], 2u);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2);
}

TEST(PsReaderQueueTest, VirtualOwnershipAcceptsTheOwnersRelayedSamples)
{
    const MIGRtpsGuid virtualGuid = {0x0E0E0E0E, 1, 1, 0x102};
    for (int virtualOwnership : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        p.virtualOwnership = virtualOwnership;
        p.historyKind = 1;
        Queue queue(&p);
        PRESReaderQueueRemoteWriterReliability r = {1, {0, 0}};
        auto *owner = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_A,
                                                             &virtualGuid, nullptr, &INFINITE, 0, 0,
                                                             "", &r, 0, 0);
        auto *relay = queue.writer(WRITER_B, 0);
        queue.deliverData(owner, 1, 1, T0, 7);
        const std::vector<char> relayed =
            Bytes(true).param(0x61, Bytes(true).guid(virtualGuid).sn(0, 1).v).sentinel().v;
        queue.deliverData(relay, 1, 2, T0, 5, nullptr, &relayed);
        queue.deliverData(relay, 2, 3, T0, 5);
        EXPECT_EQ(queue.readable(), virtualOwnership ? (std::vector<int32_t>{1, 2})
                                                     : (std::vector<int32_t>{1}))
            << "virtual ownership " << virtualOwnership;
    }
}

TEST(PsReaderQueueTest, LifespansExpireEntriesAndWarnWhenWritersDiffer)
{
    AllMasks masks;
    LogCapture log;
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    auto *a = queue.writer(WRITER_A, 0);
    auto *b = queue.writer(WRITER_B, 0);
    queue.deliverData(a, 1, 1, at(0));
    queue.deliverData(b, 1, 2, at(0));
    queue.deliverData(a, 2, 3, at(5));
    EXPECT_FALSE(log.contains("inconsistent lifespan"));
    const JIXNtpTime lifespan = {3, 0};
    const JIXNtpTime now = at(4);
    PRESPsReaderQueue_setRemoteWriterLifespan(queue.q, a, &lifespan, &now, nullptr);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 3})) << "A's entry of time 0 expired";
    EXPECT_TRUE(log.contains("inconsistent lifespan between writers of the same instance"));
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
    /* An entry accepted later takes the writer's lifespan. */
    queue.deliverData(a, 3, 4, at(6));
    const PRESPsReaderQueueEntry *last = PRESPsReaderQueue_getFirstEntry(queue.q);
    while (PRESPsReaderQueue_getNextEntry(const_cast<PRESPsReaderQueueEntry *>(last)) != nullptr) {
        last = PRESPsReaderQueue_getNextEntry(const_cast<PRESPsReaderQueueEntry *>(last));
    }
    EXPECT_EQ(last->expirationTime.sec, at(9).sec);
}

TEST(PsReaderQueueTest, NoWritersDelayPrunesOnceTheInstanceHasNoWriters)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    auto *a = queue.writer(WRITER_A, 0);
    queue.deliverData(a, 1, 1, at(0));
    queue.deliverData(a, 2, 2, at(1));
    const JIXNtpTime t2 = at(2);
    EXPECT_TRUE(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.q, a, nullptr, nullptr, &t2, &t2));
    EXPECT_EQ(queue.readable().size(), 2u) << "infinite delay keeps them";
    const JIXNtpTime policy[3] = {{0, 0}, INFINITE, INFINITE};
    const JIXNtpTime t3 = at(3);
    PRESPsReaderQueue_setReaderDataLifecyclePolicy(queue.q, policy, &t3, nullptr);
    EXPECT_TRUE(queue.readable().empty());
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
}

/* ------------------------------------------------------------------------
 * Model */

TEST(PsReaderQueueTest, SeededModelKeepsCountsExact)
{
    const unsigned seed = 20261228u;
    std::mt19937 rng(seed);
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.historyKind = 1;
    Queue queue(&p);
    struct Writer {
        MIGRtpsGuid guid;
        PRESPsReaderQueueRemoteWriterQueue *rwq = nullptr;
        int64_t next = 1;                 /* next committal in the model */
        std::map<int64_t, int> pending;   /* sn -> a */
    };
    std::vector<Writer> writers(3);
    for (int i = 0; i < 3; ++i) writers[i].guid = {static_cast<uint32_t>(i + 1), 0, 0, 0x102};
    int64_t readable = 0;
    for (int step = 0; step < 3000; ++step) {
        Writer &w = writers[rng() % writers.size()];
        if (w.rwq == nullptr) {
            w.rwq = queue.writer(w.guid);
            w.next = 1;
            w.pending.clear();
            continue;
        }
        const unsigned op = rng() % 10;
        if (op < 6) {
            const int64_t sn = w.next + static_cast<int64_t>(rng() % 4);
            const bool fresh = w.pending.count(sn) == 0;
            queue.deliverData(w.rwq, sn, static_cast<int32_t>(sn), T0);
            if (fresh) w.pending[sn] = 1;
        } else if (op < 8) {
            const int64_t lostTo = w.next + static_cast<int64_t>(rng() % 3);
            const REDASequenceNumber s = REDASequenceNumber_fromInt64(lostTo);
            PRESPsReaderQueue_lostData(queue.q, nullptr, nullptr, nullptr, nullptr, w.rwq, &s, -1, &T0,
                                       &T0, nullptr, nullptr);
            for (auto it = w.pending.begin(); it != w.pending.end() && it->first < lostTo;) {
                it = w.pending.erase(it);
            }
            if (w.next < lostTo) w.next = lostTo;
        } else {
            PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w.rwq, nullptr, nullptr, &T0, &T0);
            w.rwq = nullptr;
            w.pending.clear();
            continue;
        }
        /* Model committal: the contiguous run from next. */
        while (w.pending.count(w.next)) {
            w.pending.erase(w.next);
            ++readable;
            ++w.next;
        }
        int64_t pending = 0;
        for (const Writer &x : writers) pending += static_cast<int64_t>(x.pending.size());
        ASSERT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), readable) << "seed " << seed << " step " << step;
        ASSERT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), readable + pending) << "seed " << seed << " step " << step;
        ASSERT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), readable + pending) << "seed " << seed;
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
        ASSERT_EQ(st.counter[0], static_cast<uint64_t>(readable + pending)) << "seed " << seed;
        ASSERT_EQ(psrq::outstandingSamples(), 1 + readable + pending) << "seed " << seed;
    }
}

}  // namespace

namespace {

/* An ordered reliable queue of coherent sets holding two samples at most,
 * keep-last or keep-all. */
PRESPsReaderQueueProperty coherentAtTwoSamples(bool keepLast)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.coherentAccess = 1;
    p.historyKind = keepLast ? 0 : 1;
    p.samples = {2, 2, 0};
    return p;
}

}  // namespace

/* A coherent set larger than max samples can never be stored whole: the
 * DATA that finds its own set's pending samples filling the queue gives
 * the set up (handled, counted lost and rejected; the pending samples
 * counted lost) instead of being refused again at every repair while the
 * set holds the queue full, under KEEP_ALL and KEEP_LAST alike; the
 * writer's next set is delivered. A DATA refused while samples the
 * application can still take fill the queue stays refused. */
TEST(PsReaderQueueTest, ACoherentSetLargerThanMaxSamplesIsGivenUp)
{
    for (int keepLast : {0, 1}) {
        SCOPED_TRACE(keepLast ? "keep last" : "keep all");
        PRESPsReaderQueueProperty p = coherentAtTwoSamples(keepLast != 0);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set10 = coherentQos(10), set14 = coherentQos(14);
        w->nextCommittalSn = {0, 10};
        ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
        ASSERT_TRUE(queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10));
        EXPECT_TRUE(queue.deliverData(w, 12, 12, T0, 0, nullptr, &set10));
        EXPECT_EQ(queue.lost, 3);
        EXPECT_EQ(queue.lostReason, PRES_LOST_BY_INCOMPLETE_COHERENT_SET);
        EXPECT_EQ(queue.rejected, 1);
        EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
        /* the reliability layer commits past the handled DATA; the set's
         * end (a marker without data), then a set that fits */
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        const REDASequenceNumber thirteen = {0, 13};
        PRESPsReaderQueue_commitData(queue.q, &lost, &lostReason, &rejected, &rejectedReason, w,
                                     &thirteen, -1, &T0, &T0, nullptr, nullptr);
        EXPECT_EQ(lost, 0);
        const std::vector<char> none;
        EXPECT_TRUE(queue.deliver(w, psrq::received(true, 13, none, nullptr, false), T0));
        ASSERT_TRUE(queue.deliverData(w, 14, 14, T0, 0, nullptr, &set14));
        EXPECT_TRUE(queue.deliver(w, psrq::received(true, 15, none, nullptr, false), T0));
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{14}));
        ASSERT_TRUE(queue.deliverData(w, 16, 16, T0));

        /* the queue full of samples the application can take: a set
         * that fits waits for room (KEEP_ALL) */
        if (!keepLast) {
            const std::vector<char> set17 = coherentQos(17);
            EXPECT_FALSE(queue.deliverData(w, 17, 17, T0, 0, nullptr, &set17));
            EXPECT_EQ(queue.lost, 0);
            EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
            EXPECT_EQ(queue.readable(), (std::vector<int32_t>{14, 16}));
        }
    }
}

/* A coherent set of exactly max samples completes: the DATA after it (the
 * set's end, or the next set's first DATA) closes it before it is counted,
 * so the set becomes readable whole instead of that DATA being refused at
 * every repair behind a set that no take can free. Under KEEP_ALL the DATA
 * then waits for the application to make room; under KEEP_LAST it takes
 * the place of the oldest readable sample. */
TEST(PsReaderQueueTest, ACoherentSetOfExactlyMaxSamplesCompletes)
{
    for (int keepLast : {0, 1}) {
        for (int byNextSet : {0, 1}) {
            SCOPED_TRACE(keepLast ? "keep last" : "keep all");
            SCOPED_TRACE(byNextSet ? "closed by the next set" : "closed by its end");
            PRESPsReaderQueueProperty p = coherentAtTwoSamples(keepLast != 0);
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
            const std::vector<char> set10 = coherentQos(10), set12 = coherentQos(12);
            const std::vector<char> none;
            w->nextCommittalSn = {0, 10};
            ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
            ASSERT_TRUE(queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10));
            const bool admitted =
                byNextSet ? queue.deliverData(w, 12, 12, T0, 0, nullptr, &set12)
                          : queue.deliver(w, psrq::received(true, 12, none, nullptr, false), T0);
            EXPECT_EQ(queue.lost, 0);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
            if (keepLast) {
                EXPECT_TRUE(admitted);
                EXPECT_EQ(queue.rejected, 0);
                EXPECT_EQ(queue.readable(), (std::vector<int32_t>{11}));
                EXPECT_EQ(w->pendingCount, 1);
            } else {
                EXPECT_FALSE(admitted);
                EXPECT_EQ(queue.rejected, 1);
                EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
                EXPECT_EQ(queue.readable(), (std::vector<int32_t>{10, 11}));
                EXPECT_EQ(w->pendingCount, 0);
            }
        }
    }
}

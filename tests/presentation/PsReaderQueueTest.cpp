/* The keyless reader queue: creation and settings, the inline QoS it reads
 * and locally produced samples. Storing DATA and DATA_BATCH octets is in
 * PsReaderQueueBatchTest.cpp, remote-writer committal in
 * PsReaderQueueCommittalTest.cpp, the acceptance rules in
 * PsReaderQueueAcceptanceTest.cpp. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "presentation/SampleSignature.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Record, creation and settings */

TEST(PsReaderQueueTest, StateBitsFollowTheCombinationNumbering)
{
    // Read over the rows, a combination's bit is 12 for stream kind 2, plus 0, 4 or 8 for instance
    // state 1, 2 or 4, plus 2 for view 2, plus 1 for NOT_READ. A row that asks for several states
    // gets the union of their bits, and one with no state in a dimension gets 0.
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
    // Initial, maximal and increment. The two limits differ (10 and 3), so a mix-up between
    // samples and remote writers would show.
    p.samples = {4, 10, 0};
    p.remoteWriters = {1, 3, 0};
    Queue plain(&p);
    ASSERT_NE(plain.q, nullptr);
    EXPECT_EQ(plain.q->maxSamples, 10);
    // The limit lives on in maxSamples alone: the saved property's maximal becomes -1 and its
    // increment goes from 0 to 1. Code that needs the limit after creation has to read maxSamples.
    EXPECT_EQ(plain.q->property.samples.maximal, -1);
    EXPECT_EQ(plain.q->property.samples.increment, 1);
    EXPECT_EQ(plain.q->maxRemoteWriters, 3);
    EXPECT_EQ(plain.q->property.remoteWriters.increment, 1);
    EXPECT_EQ(PRESPsReaderQueue_getStreamKind(plain.q), PRES_STREAM_KIND_LIVE);
    EXPECT_EQ(plain.q->queryConditionFilterInfo, nullptr);
    EXPECT_EQ(plain.q->sampleFilterMemberNodePool, nullptr);

    // The same property with a nonzero topic query GUID is all it takes to change the stream kind
    // from live to topic query.
    p.topicQueryGuid = WRITER_B;
    p.maxQueryConditionFilters = 2;
    Queue query(&p);
    ASSERT_NE(query.q, nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getStreamKind(query.q), PRES_STREAM_KIND_TOPIC_QUERY);
    EXPECT_NE(query.q->queryConditionFilterInfo, nullptr);
    const PRESPsReaderQueueTopicQueryInfo *info = PRESPsReaderQueue_getTopicQueryQueueInfo(query.q);
    EXPECT_EQ(MIGRtpsGuid_compare(&info->topicQueryGuid, &WRITER_B), 0);
    EXPECT_EQ(info->link.inlineList, nullptr) << "not linked by creation";
    // p got its GUID after the plain queue was made, so a zero here also shows that the queue
    // keeps its own copy of the property.
    EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(
        PRESPsReaderQueue_getTopicQueryQueueInfo(plain.q)->topicQueryGuid));
}

TEST(PsReaderQueueTest, AGuidIsZeroOnlyWhenEveryWordIsZero)
{
    EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(MIGRtpsGuid{0, 0, 0, 0}));
    /* Each word alone set, at its lowest and its highest bit. */
    const uint32_t bits[] = {1u, 0x80000000u, 0x00010000u};
    // One word is set at a time, so a check that skips a word fails. The high bits catch one that
    // narrows a word or tests its sign.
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
    // The temporary queue is destroyed at the end of this statement, so deletion and the fixture's
    // leak check run for this setting too.
    EXPECT_NE(Queue(&p).q, nullptr);
    PRESPsReaderQueueProperty_setDefault(&p);
    p.acknowledgmentKind = 1; /* application acknowledgment is built */
    EXPECT_NE(Queue(&p).q, nullptr);
    PRESPsReaderQueueProperty_setDefault(&p);
    // 3 x 0x40000000 is 3221225472, above INT32_MAX at 2147483647, so the size of the read arrays
    // cannot be held in an int32_t.
    p.outstandingReads = {1, 0x40000000, -1}; /* 3 x this passes INT32_MAX */
    // Creation is called directly here because the fixture would report a NULL queue as a test
    // failure, and NULL is the expected result.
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
    // Nondefault settings, so the sweep also covers creation with query condition filters, a
    // buffer size limit and signature reading asked for.
    p.maxQueryConditionFilters = 3;
    p.poolBufferMaxSize = 128;
    p.deserializeSampleSignature = 1;
    // Each pass runs creation again with an allocation failure armed at another step, until a pass
    // completes without one.
    for (jixtest::AllocationFailureSweep sweep("PRESPsReaderQueue_new"); sweep.next();) {
        sweep.arm();
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
        const bool complete = sweep.disarm();
        // A pass hit by a failure has to give NULL, and the complete pass a queue. Anything
        // between the two would be a half-made queue handed to the caller.
        EXPECT_EQ(complete, q != nullptr) << "step " << sweep.step();
        // q is NULL on the passes that failed, so this also relies on deletion accepting NULL.
        PRESPsReaderQueue_delete(q);
        // The count is compared with 0, not with a count taken before the sweep, so it needs every
        // earlier test in the process to have given its samples back.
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
    // The macro wants exactly one nonfatal failure with this text. The checks inside must
    // therefore pass, and neither the helpers nor the fixture's destructor may add a failure of
    // their own.
    EXPECT_NONFATAL_FAILURE(
        {
            Queue queue(&p);
            EXPECT_EQ(nullptr, queue.q);
            EXPECT_EQ(nullptr, queue.writer(WRITER_A));
            EXPECT_TRUE(queue.readable().empty());
        },
        "the queue could not be made");

    // Armed before the queue is constructed, because the constructor asks whether a failure is
    // pending before it calls creation. That is what keeps it from reporting the NULL queue
    // itself.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    {
        Queue queue;
        // Reset before the check, so that no armed failure reaches the code after it.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(nullptr, queue.q) << "the armed failure";
    }
}

TEST(PsReaderQueueTest, FreeCountDividesByTheLargestBatch)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    // The per-writer limit is the number being divided below; the overall sample limit stays at
    // its default.
    p.maxSamplesPerRemoteWriter = 10;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    // With batches of up to 4 samples, 10 free samples hold 10 / 4 = 2 whole batches, and the
    // remaining 2 samples are not counted.
    w->largestBatch = 4;
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w), 2);
    // Zero means no batch size to divide by: the count comes back undivided as 10, and there is no
    // division by zero.
    w->largestBatch = 0;
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w), 10);

    // A maximal of 0 samples leaves nothing free, even though the writer's own limit is still 10.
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
    // T0 is 100 s, so at(5) is 105 s. With a period of 1 s, a queue enabled at T0 is due at 101 s
    // and well overdue by then.
    const JIXNtpTime t5 = at(5);
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5)) << "not enabled";
    PRESPsReaderQueue_enable(queue.q, &T0);
    EXPECT_TRUE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5));
    // The next deadline is counted from the time of the check, 105 + 1 = 106, and not from the
    // missed one, which would give 102. One late check thus reports one miss, not a series of
    // them.
    EXPECT_EQ(next.sec, 106);
    // 105.5 s lies before the rebased deadline of 106 s.
    const JIXNtpTime t55 = at(5.5);
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t55)) << "within the period";
    EXPECT_FALSE(PRESPsReaderQueue_setDeadlinePeriod(queue.q, &INFINITE));
    EXPECT_FALSE(PRESPsReaderQueue_checkDeadline(queue.q, &next, &t5));
    // An infinite period has no next deadline, so the caller is given an infinite time to wait
    // for.
    EXPECT_TRUE(JIXNtpTime_isInfinite(next));
}

TEST(PsReaderQueueTest, StatisticsClearTheChangeCountersOnlyForProtocolStatus)
{
    Queue queue;
    PRESReaderQueueStatistics in;
    // Every counter gets its own nonzero value, so a swapped, skipped or wrongly cleared counter
    // can be told apart.
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) in.counter[i] = 100 + i;
    PRESPsReaderQueue_setStatistics(queue.q, &in);
    PRESReaderQueueStatistics out;
    // The third argument selects the cache status and the fourth asks for a clear. This call asks
    // for both, and the plain read after it shows that nothing was cleared.
    PRESPsReaderQueue_getStatistics(queue.q, &out, 1, 1);
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 0);
    EXPECT_EQ(out.counter[4], 104u) << "cache status never clears";
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 1);
    EXPECT_EQ(out.counter[4], 104u) << "the copy comes before the clear";
    PRESPsReaderQueue_getStatistics(queue.q, &out, 0, 0);
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) {
        // These are indexes from 0; the failure message counts from 1, so index 4 is reported as
        // counter 5.
        const bool change = i == 4 || i == 6 || i == 8 || i == 10;
        EXPECT_EQ(out.counter[i], change ? 0u : 100u + i) << "counter " << i + 1;
    }
}

/* ------------------------------------------------------------------------
 * Inline QoS */

std::vector<char> guidValue(bool little, const MIGRtpsGuid &g)
{
    // The byte order has no effect on these octets, because guid() writes its words most
    // significant octet first. The parameter header around them does follow the list's order.
    return Bytes(little).guid(g).v;
}

TEST(PsReaderQueueTest, InlineQosTable)
{
    AllMasks masks;
    uint8_t signature[16];
    for (int i = 0; i < 16; ++i) signature[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<char> other(16, 0x11);
    // Builds a filter info value: the number of result words, the words, the number of signatures,
    // then 16 octets for each. The reader's own signature stands at index readerAt and fillers
    // elsewhere. For 1 word and 4 signatures that makes 4 + 4 + 4 + 64 = 76 octets.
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
    // stored tells whether the store step makes an entry, readable whether that entry survives the
    // commit. A rejected parameter list fails the first; a sample meant for others passes it and
    // fails the second. A NULL log means the log is not checked.
    struct Case {
        const char *name;
        std::function<std::vector<char>(bool)> qos;
        bool stored;
        bool readable;
        const char *log;
        uint32_t statusInfo;
    };
    // Differs from the queue's own topic query GUID, which is zero because this is a live queue.
    const MIGRtpsGuid foreign = {9, 9, 9, 9};
    // Filter results are counted from the top bit of the word: signature 0 is 0x80000000 and
    // signature 3 is 0x80000000 >> 3 = 0x10000000. The value 0x20000000 belongs to signature 2, so
    // a reader at index 3 finds its own bit clear.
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
             // A valid value of 28 octets has its first 12 overwritten, so that it announces 1000
             // signatures and holds one. That one is the reader's and its bit is set, so the
             // sample stays readable.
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
             // These GUID words go out in the list's own byte order, unlike those written by
             // guid().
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
    // The signature has to equal the one cfi places at readerAt, since that is how the reader
    // finds its result bit.
    std::memcpy(policy.signature, signature, 16);
    // Accepts every sample, so one that ends up unreadable was turned down because of its inline
    // QoS and not by this function.
    policy.evaluate = [](int32_t, void *, void *, const void *, const void *) { return 1; };
    for (bool little : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            LogCapture log;
            // A new queue for each case keeps the in-use and held counts below free of earlier
            // samples.
            Queue queue(nullptr, &policy);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
            // The received sample only points into qos and data, so both must stay alive until the
            // store call is done.
            const std::vector<char> qos = c.qos(little);
            const std::vector<char> data = psrq::payload(little, 5, 6);
            MIGGeneratorSample s = psrq::received(little, 1, data, &qos);
            REDAInlineList list;
            REDAInlineList_init(&list);
            int32_t reason = 0, count = 0;
            // The store step is called on its own, not through deliver(), so the entry can be
            // examined between storing and committing.
            const int ok = PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                                nullptr, nullptr, 0, 0, 1, 1, 1);
            /* A list that cannot be read drops the sample: a refusal would
             * have it asked for again, and it would fail the same way. */
            EXPECT_EQ(1, ok);
            if (c.log != nullptr) {
                EXPECT_TRUE(log.contains(c.log)) << log.text();
            }
            if (!c.stored) {
                // A dropped sample must leave neither an entry on the list nor a sample taken from
                // the queue's pool.
                EXPECT_EQ(REDAInlineList_getSize(&list), 0);
                EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
                continue;
            }
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
            ASSERT_NE(e, nullptr);
            // Checked before commitAll, which unlinks the entry and hands it over to the commit.
            EXPECT_EQ(e->firstSample.statusInfo, c.statusInfo);
            const JIXNtpTime now = T0;
            psrq::commitAll(queue.q, w, &list, now);
            EXPECT_EQ(queue.readable().size(), c.readable ? 1u : 0u);
            // commitAll counts the sample as held before it commits, so a 0 here shows that the
            // commit took an unreadable sample back out of the count.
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
    // The buffer is larger than needed; the stream's position gives the octets really written. The
    // zeros added next bring the length to a multiple of 4, as RTPS parameters require.
    value.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&st)));
    while (value.size() % 4) value.push_back(0);
    const std::vector<char> qos = Bytes(true).param(0x8019, value).sentinel().v;
    // Four octets are too few for a signature, which makes the value unreadable, but only to a
    // queue that tries to read it.
    const std::vector<char> shortQos = Bytes(true).param(0x8019, {1, 2, 3, 4}).sentinel().v;
    for (int deserialize : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.deserializeSampleSignature = deserialize;
        p.historyKind = 1;
        Queue queue(&p);
        auto *w = queue.writer(WRITER_A, 0);
        // Data value 1 under sequence number 1; the second delivery uses 2 for both, so the
        // readable values below tell which samples were kept.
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
        // With reading off, the short signature is never parsed and sample 2 is kept. With it on,
        // sample 2 is dropped although its delivery still returned success.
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
    // Two clear result words and a signature count of 0, so nothing in the value speaks for this
    // sample. It is readable only because a queue without a filter ignores the parameter.
    v.u32(2).u32(0).u32(0).u32(0);
    const std::vector<char> qos = Bytes(true).param(0x55, v.v).sentinel().v;
    EXPECT_TRUE(queue.deliverData(w, 1, 7, T0, 0, nullptr, &qos));
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{7});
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
    // An unknown number asks the queue to assign one. The same info is stored twice unchanged, so
    // the 1 and 2 expected below can come only from state kept between the calls.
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
        // The received sample is NULL and the local info is given in its place, which selects the
        // local path with no octets to deserialize.
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, nullptr,
                                                         &info, nullptr, 0, 0, 1, 1, 1));
        const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
        EXPECT_EQ(e->firstSample.sourceTimestamp.sec, 1);
        // Half a second is 0x80000000 in units of 2^-32 s. The expected value is one less, so the
        // conversion from nanoseconds comes out just below the exact fraction.
        EXPECT_EQ(e->firstSample.sourceTimestamp.frac, 0x7fffffffu);
        EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->a, 42);
        sn = REDASequenceNumber_toInt64(&e->firstSample.sn);
        // The entry is returned without a commit. The fixture's leak check needs this, and the
        // next number is still 2, so returning an entry does not free its number for reuse.
        PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
    }
    EXPECT_EQ(sns[0], 1);
    EXPECT_EQ(sns[1], 2);
}

}  // namespace

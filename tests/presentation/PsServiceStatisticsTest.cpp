/* Protocol and cache statuses on a real participant and service: writers
 * enabled by the service's own enabling with one or two channels, each
 * registered with the real best-effort and reliable writer services, and
 * readers registered with the real reader services over UDPv4 on
 * 127.0.0.1 (delegated ones with both). The services' own records are
 * written through their slots, so each sum is checked against known
 * counters: over channels and services, the fields of channel 0, a
 * best-effort writer's initial fields, set then get, a clearing get, a
 * delegated reader summing both services, a refusing best-effort reader
 * service that still succeeds, the cache over two topic-query queues, and
 * the last received sequence number of a best-effort reader. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceReaderQueue.h"

#include "PsServiceLinkReaderFixture.h"
#include "PsServiceWriterEnableFixture.h"
#include "StatusWordsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kCounters = 30;

bool isUnknown(const REDASequenceNumber &sn) { return sn.high == -1 && sn.low == 0xFFFFFFFFu; }

/* ------------------------------------------------------------------------
 * Writers */

class PsServiceStatisticsWriterTest : public PsServiceWriterEnableLocal {
protected:
    void SetUp() override
    {
        PsServiceWriterEnableLocal::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    }

    /* An enabled writer; its handle and registrations. */
    PRESPsWriter *writer(uint32_t oid, bool reliable, int32_t channels)
    {
        writerWR = makeWriter(oid, reliable, channels);
        LogCapture quiet;
        EXPECT_EQ(1, enable(writerWR)) << quiet.text();
        PRESPsWriter *handle = nullptr;
        withWriter(writerWR, [&](PRESPsServiceWriterRW *rw) {
            handle = &rw->writer;
            registrations.assign(rw->sessions.registration,
                                 rw->sessions.registration + rw->sessions.count);
        });
        return handle;
    }

    /* Writes s into one registration of the service directly. */
    void setInService(COMMENDWriterService *s, const REDAWeakReference &reg,
                      const COMMENDWriterProtocolStatistics &stats)
    {
        ASSERT_EQ(1, s->setLocalWriterStatistics(s, &stats, &reg, worker));
    }

    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<PRESPsServiceWriterSessionRegistration> registrations;
};

/* A reliable writer of two channels: every counter is the sum over both
 * channels and both services; window, sequence numbers and GUID are
 * channel 0's reliable registration's. */
TEST_F(PsServiceStatisticsWriterTest, CountersSumOverChannelsAndServicesOtherFieldsFromChannelZero)
{
    PRESPsWriter *w = writer(0x1003u, true, 2);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(2u, registrations.size());
    for (int i = 0; i < 2; ++i) {
        const uint64_t m = static_cast<uint64_t>(i + 1);
        COMMENDWriterProtocolStatistics be = {}, sr = {};
        fillWords(&be, kCounters, [&](int k) { return m * (k + 1); });
        fillWords(&sr, kCounters, [&](int k) { return 100 * m * (k + 1); });
        sr.send_window_size = 7 + i;
        sr.first_available_sample_sequence_number = {0, 5u + i};
        sr.last_available_sample_sequence_number = {0, 9u + i};
        sr.first_unacknowledged_sample_subscription_handle[3] = 0xC0u + i;
        sr.first_unelapsed_keep_duration_sample_sequence_number = {1, 2u + i};
        be.send_window_size = 99; /* never read from the best-effort side */
        setInService(service->beWriterService, registrations[i].bestEffort, be);
        setInService(service->srWriterService, registrations[i].reliable, sr);
    }
    PRESDataWriterProtocolStatus s;
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &s, 0, worker));
    for (int k = 0; k < kCounters; ++k) {
        EXPECT_EQ(303u * (k + 1), word(s, k)) << "counter " << k;
    }
    EXPECT_EQ(7, s.send_window_size);
    EXPECT_EQ(5u, s.first_available_sample_sequence_number.low);
    EXPECT_EQ(9u, s.last_available_sample_sequence_number.low);
    EXPECT_EQ(0xC0u, s.first_unacknowledged_sample_subscription_handle[3]);
    EXPECT_EQ(1, s.first_unelapsed_keep_duration_sample_sequence_number.high);
    EXPECT_EQ(2u, s.first_unelapsed_keep_duration_sample_sequence_number.low);

    /* a reader no service knows: the initial value */
    const MIGRtpsGuid unknown = {1, 2, 3, 4};
    PRESMatchedSubscriptionProtocolStatus m;
    ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &m, &unknown, 0,
                                                                              worker));
    EXPECT_EQ(0u, m.pushed_sample_count);
    EXPECT_TRUE(isUnknown(m.first_available_sample_sequence_number));
    EXPECT_TRUE(isUnknown(m.first_unelapsed_keep_duration_sample_sequence_number));
    const JIXNetioLocator nowhere = linkwriter::socketLocator(7);
    PRESMatchedSubscriptionLocatorProtocolStatus l;
    std::memset(&l, 0xAB, sizeof l);
    ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(w, &l, &nowhere,
                                                                                      0, worker));
    for (int k = 0; k < 20; ++k) EXPECT_EQ(0u, word(l, k)) << k;
}

/* A best-effort writer reports its counters with the initial window,
 * sequence numbers and GUID. */
TEST_F(PsServiceStatisticsWriterTest, BestEffortWriterHasTheInitialFields)
{
    PRESPsWriter *w = writer(0x2003u, false, 0);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(nullptr, registrations[0].reliable.manager);
    COMMENDWriterProtocolStatistics be = {};
    fillWords(&be, kCounters, [](int k) { return 2u * (k + 1); });
    be.send_window_size = 4;
    be.first_available_sample_sequence_number = {0, 3};
    setInService(service->beWriterService, registrations[0].bestEffort, be);
    PRESDataWriterProtocolStatus s;
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &s, 0, worker));
    EXPECT_EQ(2u, s.pushed_sample_count);
    EXPECT_EQ(60u, s.rejected_sample_count_change);
    EXPECT_EQ(0, s.send_window_size);
    EXPECT_TRUE(isUnknown(s.first_available_sample_sequence_number));
    EXPECT_TRUE(isUnknown(s.last_available_sample_sequence_number));
    EXPECT_TRUE(isUnknown(s.first_unacknowledged_sample_sequence_number));
    EXPECT_TRUE(isUnknown(s.first_available_sample_virtual_sequence_number));
    EXPECT_TRUE(isUnknown(s.last_available_sample_virtual_sequence_number));
    EXPECT_TRUE(isUnknown(s.first_unacknowledged_sample_virtual_sequence_number));
    EXPECT_TRUE(isUnknown(s.first_unelapsed_keep_duration_sample_sequence_number));
    for (uint32_t g : s.first_unacknowledged_sample_subscription_handle) EXPECT_EQ(0u, g);
}

/* Set then get on a one-channel reliable writer gives the counters set; a
 * clearing get returns them and the next get has every change 0 and the
 * totals unchanged. */
TEST_F(PsServiceStatisticsWriterTest, SetThenGetAndAClearingGet)
{
    PRESPsWriter *w = writer(0x3003u, true, 0);
    ASSERT_NE(nullptr, w);
    PRESDataWriterProtocolStatus set = {};
    fillWords(&set, kCounters, [](int k) { return 1000u + k; });
    ASSERT_EQ(1, PRESPsWriter_setDataWriterProtocolStatus(w, &set, worker));
    PRESDataWriterProtocolStatus first, second;
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &first, 1, worker));
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &second, 0, worker));
    for (int k = 0; k < kCounters; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(1000u + k, word(first, k));
        EXPECT_EQ(k % 2 == 0 ? 1000u + k : 0u, word(second, k)); /* odd words: changes */
    }
}

/* The writer cache status: the history's two values sign-extended; a set
 * truncates to 32 bits. A destroyed writer is refused. */
TEST_F(PsServiceStatisticsWriterTest, CacheStatusAndADestroyedWriter)
{
    PRESPsWriter *w = writer(0x4003u, true, 0);
    ASSERT_NE(nullptr, w);
    struct Case {
        int64_t set, peak;
        int64_t got, gotPeak;
    } const cases[] = {
        {5, 9, 5, 9},
        {-1, -2, -1, -2},
        {(int64_t{1} << 32) + 3, (int64_t{1} << 33) + 4, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        const PRESDataWriterCacheStatus in = {c.set, c.peak};
        ASSERT_EQ(1, PRESPsWriter_setDataWriterCacheStatus(w, &in, worker));
        PRESDataWriterCacheStatus out = {77, 77};
        ASSERT_EQ(1, PRESPsWriter_getDataWriterCacheStatus(w, &out, 1, worker));
        EXPECT_EQ(c.got, out.sampleCount);
        EXPECT_EQ(c.gotPeak, out.sampleCountPeak);
    }
    withWriter(writerWR, [](PRESPsServiceWriterRW *rw) {
        rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED;
    });
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        PRESDataWriterProtocolStatus s;
        EXPECT_EQ(0, PRESPsWriter_getDataWriterProtocolStatus(w, &s, 0, worker));
        EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    }
    withWriter(writerWR, [](PRESPsServiceWriterRW *rw) {
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
    });
}

/* ------------------------------------------------------------------------
 * Readers */

using namespace linkreader;

constexpr int32_t kTransient = 2;

class PsServiceStatisticsReaderTest : public PsServiceLinkReaderFixture {
protected:
    PRESPsReader *reader(uint32_t oid, bool reliable, int32_t durability = 0,
                         PRESProperty *properties = nullptr)
    {
        LocalReader d;
        d.oid = oid;
        d.reliable = reliable;
        d.durability = durability;
        d.properties = properties;
        readerWR = makeReader(d);
        PRESPsReader *handle = nullptr;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            reliableReg = rw->enabled.reliableRegistration;
            bestEffortReg = rw->enabled.bestEffortRegistration;
        });
        return handle;
    }

    void setLocal(COMMENDReaderService *s, const REDAWeakReference &reg, uint64_t factor)
    {
        COMMENDLocalReaderStatistics st;
        fillWords(&st, kCounters, [&](int k) { return factor * (k + 1); });
        ASSERT_EQ(1, s->setLocalReaderStatistics(s, &st, &reg, worker));
    }

    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reliableReg = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference bestEffortReg = REDA_WEAK_REFERENCE_INVALID;
};

/* A reliable TRANSIENT reader with delegated reliability is registered
 * with both reader services; each counter of its status is the sum of
 * both, and its queue's words follow. A set gives the reliable service
 * the status and the best-effort side zeros. */
TEST_F(PsServiceStatisticsReaderTest, ADelegatedReaderSumsBothServices)
{
    PRESPsReader *r = reader(0x80000004, true, kTransient, kDelegate);
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, reliableReg.manager);
    ASSERT_NE(nullptr, bestEffortReg.manager);
    setLocal(service->srReaderService, reliableReg, 1);
    setLocal(service->beReaderService, bestEffortReg, 10);
    PRESDataReaderProtocolStatus s;
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(r, &s, 0, worker));
    for (int k = 0; k < kCounters; ++k) EXPECT_EQ(11u * (k + 1), word(s, k)) << k;

    PRESDataReaderProtocolStatus set;
    fillWords(&set, 41, [](int k) { return 500u + k; });
    ASSERT_EQ(1, PRESPsReader_setDataReaderProtocolStatus(r, &set, worker));
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(r, &s, 0, worker));
    for (int k = 0; k < 41; ++k) EXPECT_EQ(500u + k, word(s, k)) << k;

    /* a clearing get, then the changes are 0: the services' and the queue's */
    PRESDataReaderProtocolStatus cleared;
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(r, &s, 1, worker));
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(r, &cleared, 0, worker));
    for (int k = 0; k < kCounters; ++k) {
        EXPECT_EQ(k % 2 == 0 ? 500u + k : 0u, word(cleared, k)) << k;
    }
    for (int k : {34, 36, 38, 40}) EXPECT_EQ(0u, word(cleared, k)) << k; /* queue changes */
    EXPECT_EQ(530u, word(cleared, 30));                                  /* sample count */

    /* a matched writer, served by the delegated best-effort side only:
     * the reliable service leaves the zeros, the delegated side's 13 pairs
     * and uncommitted count are added, its sequence numbers are not */
    RemoteWriter d;
    d.durability = kTransient;
    const REDAWeakReference w = addRemoteWriter(d);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &w, worker)) << quiet.text();
    }
    const MIGRtpsGuid writer = guidOf(0x80000003);
    COMMENDMatchedPublicationStatistics st;
    fillWords(&st, 26, [](int k) { return 7u * (k + 1); });
    st.firstAvailableSampleSn = {0, 4};
    st.uncommittedSampleCount = 6;
    COMMENDReaderService *be = service->beReaderService;
    ASSERT_EQ(1, be->setMatchedPublicationStatistics(be, &st, &writer, &bestEffortReg, worker));
    PRESMatchedPublicationProtocolStatus m;
    ASSERT_EQ(1, PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(r, &m, &writer, 0,
                                                                             worker));
    for (int k = 0; k < 26; ++k) EXPECT_EQ(7u * (k + 1), word(m, k)) << k;
    EXPECT_EQ(6, m.uncommittedSampleCount);
    EXPECT_EQ(0u, m.firstAvailableSampleSn.low);
}

/* A best-effort reader whose service refuses its statistics (here: a
 * registration gone stale) still succeeds with the queue's words; a
 * reliable reader's refusal fails. */
TEST_F(PsServiceStatisticsReaderTest, ARefusingBestEffortServiceStillSucceeds)
{
    struct Case {
        uint32_t oid;
        bool reliable;
        int result;
    } const cases[] = {{0x80000004, false, 1}, {0x80000104, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reliable);
        PRESPsReader *r = reader(c.oid, c.reliable);
        ASSERT_NE(nullptr, r);
        PRESDataReaderProtocolStatus set = {};
        set.queue.counter[0] = 3;
        ASSERT_EQ(1, PRESPsReader_setDataReaderProtocolStatus(r, &set, worker));
        REDAWeakReference *reg = nullptr;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
            reg = c.reliable ? &rw->enabled.reliableRegistration : &rw->enabled.bestEffortRegistration;
            ++reg->epoch;
        });
        PRESDataReaderProtocolStatus s;
        {
            LogCapture log;
            EXPECT_EQ(c.result, PRESPsReader_getDataReaderProtocolStatus(r, &s, 0, worker));
            EXPECT_TRUE(log.contains(c.reliable ? "!srr getLocalReaderStatistics"
                                                : "!ber getLocalReaderStatistics"))
                << log.text();
        }
        EXPECT_EQ(3u, s.queue.counter[0]);
        EXPECT_EQ(0, s.service.receivedSample.value);
        withReader(readerWR, [&](PRESPsServiceReaderRW *) { --reg->epoch; });
    }
}

/* The cache status: the reader's own queue's statistics plus the first
 * three words of each topic query's queue, up to the first topic query
 * without one; the other words are the reader's own. */
TEST_F(PsServiceStatisticsReaderTest, CacheSumsTheTopicQueryQueues)
{
    PRESPsReader *r = reader(0x80000004, true);
    ASSERT_NE(nullptr, r);
    PRESReaderQueueStatistics own = {};
    for (int k = 0; k < PRES_READER_QUEUE_STATISTICS_COUNT; ++k) own.counter[k] = 100 + k;
    ASSERT_EQ(1, PRESPsReader_setDataReaderCacheStatus(r, &own, worker));
    PRESPsReaderTopicQueryQueue tq[3] = {};
    withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
        for (int i = 0; i < 3; ++i) {
            tq[i].topicQueryGuid = {9, 9, 9, static_cast<uint32_t>(i + 1)};
            if (i < 2) {
                tq[i].queue = PRESPsService_createReaderQueue(service, nullptr, &tq[i].topicQueryGuid,
                                                              nullptr, nullptr, rw, worker);
                ASSERT_NE(nullptr, tq[i].queue);
                PRESReaderQueueStatistics st = {};
                for (int k = 0; k < PRES_READER_QUEUE_STATISTICS_COUNT; ++k) {
                    st.counter[k] = static_cast<uint64_t>(i + 1) * 10;
                }
                PRESPsReaderQueue_setStatistics(static_cast<PRESPsReaderQueue *>(tq[i].queue), &st);
            }
            REDAInlineList_addNodeToBackEA(&rw->topicQueryQueues, &tq[i].node);
        }
    });
    PRESReaderQueueStatistics s;
    ASSERT_EQ(1, PRESPsReader_getDataReaderCacheStatus(r, &s, 1, worker));
    for (int k = 0; k < PRES_READER_QUEUE_STATISTICS_COUNT; ++k) {
        EXPECT_EQ(k < 3 ? 100u + k + 30u : 100u + k, s.counter[k]) << k;
    }
    withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
        for (PRESPsReaderTopicQueryQueue &t : tq) {
            REDAInlineList_removeNodeEA(&rw->topicQueryQueues, &t.node);
            if (t.queue != nullptr) PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(t.queue));
        }
    });
}

/* The last received sequence number: a best-effort reader is
 * INCONSISTENT_STATE; a reliable reader's matched writer takes it. */
TEST_F(PsServiceStatisticsReaderTest, LastReceivedSnNeedsAReliableReader)
{
    PRESPsReader *be = reader(0x80000104, false);
    ASSERT_NE(nullptr, be);
    const MIGRtpsGuid writer = guidOf(0x80000003);
    const REDASequenceNumber sn = {0, 5};
    int reason = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_setLastReceivedSn(be, &reason, &writer, 0, &sn, worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
        EXPECT_TRUE(log.contains("!reliable reader")) << log.text();
    }
    PRESPsReader *rel = reader(0x80000004, true);
    ASSERT_NE(nullptr, rel);
    RemoteWriter d;
    const REDAWeakReference w = addRemoteWriter(d);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &w, worker)) << quiet.text();
    }
    EXPECT_EQ(1, PRESPsReader_setLastReceivedSn(rel, &reason, &writer, 0, &sn, worker));
}

}  // namespace

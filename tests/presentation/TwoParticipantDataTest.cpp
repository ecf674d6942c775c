/* Two participants in one process exchange samples as a user expects:
 * what the writers of one write through the write road is taken by the
 * matched readers of the other with equal content, the reliable pair in
 * the order written and acknowledged up to the last sample (the writer's
 * first unacknowledged number at N + 1), also over the seeded lossy
 * transport, where the best-effort pair takes what arrives once and in
 * order, counting the rest lost, and leaves nothing in the reader's queue; tshark reads DATA, HEARTBEAT and ACKNACK submessages in
 * both captures without a malformed packet or an expert error. With the
 * reader's ACKNACKs lost for a while the writer reports the reader
 * inactive (its history stops tracking it, the status report is printed),
 * and active again once they pass (its history tracks it again). */
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsWriterAckWait.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/PsWriterQueries.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/OrderedDataType.h"

#include "platform/HeapTestSupport.h"

#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int kSamples = 20;

struct Pair {
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    std::vector<uint32_t> written;
    std::vector<uint32_t> taken;
};

class TwoParticipantData : public TwoParticipantFixture {
protected:
    /* Makes, announces and matches the reliable and the best-effort pair;
     * without bestEffortReaderKnown the publishing side is not told of the
     * best-effort reader (announceBestEffortReader does it later). */
    void linkPairs(bool bestEffortReaderKnown = true)
    {
        uint32_t readerPort = 0;
        makePairsAnnouncingWriters(&reliable, &bestEffort, &readerPort, &beReaderPort);
        ASSERT_FALSE(HasFatalFailure());
        ReaderAnnouncement reliableReader("A", "T", true, readerPort);
        if (reliableReaderAppAck) {
            /* acknowledging by application under a virtual GUID of its own:
             * the writer's history tracks it */
            reliableReader.p.reliabilityQosPolicy.acknowledgmentKind = 1;
            reliableReader.p.virtualGuid = sub->guidOf(kReader);
        }
        ASSERT_EQ(1, announceReader(kReader, reliableReader));
        const size_t published = bestEffortReaderKnown ? 2u : 1u;
        if (bestEffortReaderKnown) announceBestEffortReader();
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == published && sub->matches().size() == 2u;
        })) << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
    }

    void announceBestEffortReader()
    {
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, beReaderPort)));
    }

    /* Writes count values through the write road, remembering them. */
    void writeSamples(Pair *pair, uint32_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            const uint32_t value = first + static_cast<uint32_t>(i);
            writeValue(pair->writer, value);
            if (HasFatalFailure()) return;
            pair->written.push_back(value);
        }
    }

    /* Takes what has arrived at the pair's reader. */
    void takeArrived(Pair *pair)
    {
        takeEachArrived(pair->reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
            pair->taken.push_back(static_cast<uint32_t>(d.a));
        });
    }

    /* Takes until the pair's reader has as many samples as were written. */
    bool takeAll(Pair *pair, std::chrono::milliseconds within)
    {
        return eventually(
            [&] {
                takeArrived(pair);
                return pair->taken.size() >= pair->written.size();
            },
            within);
    }

    /* The reliable writer's first unacknowledged sequence number, as the
     * reliable writer service keeps it. */
    REDASequenceNumber firstUnacknowledged(uint32_t oid)
    {
        REDASequenceNumber sn = {-1, 0};
        COMMENDSrWriterServiceWriterRW rw;
        if (copySrWriterRecord(pub->service->srWriterService, oid, pub->worker, &rw)) {
            sn = rw.firstUnackedSn;
        }
        return sn;
    }

    void expectAllAcknowledged(const Pair &pair)
    {
        expectFirstUnacknowledged(static_cast<uint32_t>(pair.written.size() + 1),
                                  std::chrono::milliseconds(10000));
    }

    /* The reliable writer's first unacknowledged number reaches first
     * within the time given. */
    void expectFirstUnacknowledged(uint32_t first, std::chrono::milliseconds within)
    {
        const REDASequenceNumber expected = {0, first};
        REDASequenceNumber sn = {0, 0};
        EXPECT_TRUE(eventually(
            [&] {
                sn = firstUnacknowledged(kWriter);
                return REDASequenceNumber_isEqual(sn, expected);
            },
            within))
            << "first unacknowledged " << sn.high << "." << sn.low << " " << wireCounts();
    }

    /* Every sample went out as DATA numbered 1 .. N; the reliable pair's
     * HEARTBEATs and ACKNACKs flow, the best-effort pair sends neither;
     * both captures are clean. */
    void expectCaptures(bool withBestEffort)
    {
        if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not available";
        const std::vector<std::string> numbers = dataNumbers(pubPcap, kWriter);
        for (int sn = 1; sn <= kSamples; ++sn) {
            EXPECT_NE(numbers.end(), std::find(numbers.begin(), numbers.end(), std::to_string(sn)))
                << "no DATA " << sn << " of the reliable writer";
        }
        EXPECT_EQ(0, std::count(numbers.begin(), numbers.end(), "0")) << "a DATA numbered 0";
        if (withBestEffort) {
            const std::vector<std::string> be = dataNumbers(pubPcap, kBeWriter);
            EXPECT_EQ(static_cast<size_t>(kSamples), be.size());
            for (size_t i = 0; i < be.size(); ++i) EXPECT_EQ(std::to_string(i + 1), be[i]);
        }
        const std::string published = submessages(pubPcap);
        const std::string subscribed = submessages(subPcap);
        EXPECT_TRUE(captureHas(pubPcap, kReliableHeartbeat)) << published;
        EXPECT_TRUE(captureHas(subPcap, kReliableAcknack)) << subscribed;
        EXPECT_EQ(std::string::npos, published.find("0x07\t0x80000103")) << published;
        EXPECT_EQ(std::string::npos, subscribed.find("0x80000103")) << subscribed;
        expectCleanCapture(pubPcap);
        expectCleanCapture(subPcap);
    }

    /* Both pairs linked, and kSamples written on each. */
    void linkAndWrite()
    {
        linkPairs();
        ASSERT_FALSE(HasFatalFailure());
        writeSamples(&reliable, 1000, kSamples);
        writeSamples(&bestEffort, 5000, kSamples);
    }

    Pair reliable;
    Pair bestEffort;
    uint32_t beReaderPort = 0;
    /* The reliable reader is announced as acknowledging by application. */
    bool reliableReaderAppAck = false;
};

/* Both pairs at once: every sample taken with its written value, the
 * reliable ones in order and all acknowledged. */
TEST_F(TwoParticipantData, BothPairsDeliverEverySampleWritten)
{
    LogCapture log;
    linkAndWrite();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(10000)));
    EXPECT_EQ(reliable.written, reliable.taken);
    EXPECT_TRUE(takeAll(&bestEffort, std::chrono::milliseconds(5000)));
    EXPECT_EQ(bestEffort.written, bestEffort.taken);
    expectAllAcknowledged(reliable);
    /* nothing more comes */
    pub->settleEvents();
    sub->settleEvents();
    takeArrived(&reliable);
    takeArrived(&bestEffort);
    EXPECT_EQ(static_cast<size_t>(kSamples), reliable.taken.size());
    EXPECT_EQ(static_cast<size_t>(kSamples), bestEffort.taken.size());
    expectCaptures(true);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* A periodic event of the subscribing participant's event thread, every
 * 100 ms while g_tickerRuns, as a live participant always has some
 * (announcements, liveliness): an answer due with an infinite window
 * fires at the thread's next wake-up, which nothing else here causes. */
std::atomic<bool> g_tickerRuns{false};

int tick(const JIXEventGeneratorListener *, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
         const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    if (!g_tickerRuns.load()) return 0;
    *newTime = JIXNtpTime_addSaturating(*now, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(100000000)});
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}

const JIXEventGeneratorListener kTicker = {tick};

/* A reliable reader whose maximum heartbeat response delay is infinite
 * (which the property check accepts) still answers the writer's
 * heartbeats from its minimum delay on: the writer finds every sample
 * acknowledged long before it would give the silent reader up as inactive
 * (its 100 unanswered heartbeats take 10 s), and with the reader's
 * periodic NACK an hour away. */
TEST_F(TwoParticipantData, AnInfiniteMaximumHeartbeatResponseDelayStillAcknowledges)
{
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->reliableSettings.minHeartbeatResponseDelay = {0, 0};
        p->reliableSettings.maxHeartbeatResponseDelay = {JIX_NTP_TIME_SEC_INFINITE,
                                                         JIX_NTP_TIME_FRAC_INFINITE};
        p->reliableSettings.nackPeriod = {3600, 0};
    };
    JIXEventGenerator *events = PRESParticipant_getFacade(sub->participant)->eventGenerator;
    struct Ticking {
        Ticking() { g_tickerRuns = true; }
        ~Ticking() { g_tickerRuns = false; }
    } ticking;
    const JIXNtpTime zero = {0, 0};
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    ASSERT_TRUE(events->postEvent(events, &zero, &zero, &kTicker, storage, 0));
    linkAndWrite();
    ASSERT_FALSE(HasFatalFailure());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(10000)));
    EXPECT_EQ(reliable.written, reliable.taken);
    expectAllAcknowledged(reliable);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 5000) << "taken and acknowledged only once the writer gave the "
                                     "reader up";
}

/* The same reader on a subscribing participant with nothing else for its
 * event thread to do: the answer, due from the minimum on with no bound,
 * still leaves on its own rather than at whatever wake-up some other
 * event happens to cause. */
TEST_F(TwoParticipantData, AnInfiniteMaximumHeartbeatResponseDelayAnswersWithNoOtherEventDue)
{
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->reliableSettings.minHeartbeatResponseDelay = {0, JIXNtpTime_fracFromNanosec(50000000)};
        p->reliableSettings.maxHeartbeatResponseDelay = {JIX_NTP_TIME_SEC_INFINITE,
                                                         JIX_NTP_TIME_FRAC_INFINITE};
        p->reliableSettings.nackPeriod = {3600, 0};
    };
    linkAndWrite();
    ASSERT_FALSE(HasFatalFailure());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(10000)));
    EXPECT_EQ(reliable.written, reliable.taken);
    expectFirstUnacknowledged(static_cast<uint32_t>(reliable.written.size() + 1),
                              std::chrono::milliseconds(5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 5000) << "acknowledged only once the writer gave the reader up";
}

/* A best-effort writer keeping all its samples never waits for room: no
 * acknowledgment comes for what it sends, so each sample is done once
 * written and stays in the history until a later write needs its room,
 * volatile or transient local. Three times its history goes through
 * without a failed write, the reader takes every value in order, and the
 * history still holds as many samples as it may. */
class TwoParticipantBestEffortKeepAll : public TwoParticipantData,
                                        public ::testing::WithParamInterface<int32_t> {};

TEST_P(TwoParticipantBestEffortKeepAll, TheWriterWritesPastItsHistory)
{
    pub->writerDurability = GetParam();
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kRound = kHistorySamples / 2;
    for (int round = 0; round < 6; ++round) {
        writeSamples(&bestEffort, 5000 + static_cast<uint32_t>(round * kRound), kRound);
        ASSERT_FALSE(HasFatalFailure()) << "round " << round;
        ASSERT_TRUE(takeAll(&bestEffort, std::chrono::milliseconds(5000)))
            << "round " << round << " taken " << bestEffort.taken.size();
    }
    EXPECT_EQ(bestEffort.written, bestEffort.taken);
    uint32_t held = 0;
    EXPECT_EQ(PRES_RETCODE_OK, PRESWriter_getSessionSampleCount(writerHandle(bestEffort.writer),
                                                                &held, 0, pub->worker));
    EXPECT_EQ(static_cast<uint32_t>(kHistorySamples), held);
}

INSTANTIATE_TEST_SUITE_P(Durability, TwoParticipantBestEffortKeepAll, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return std::string(i.param == 0 ? "volatile" : "transientLocal");
                         });

/* The protocol statuses count what really went over the wire: each
 * writer pushed every sample it wrote; the reliable writer sent
 * heartbeats and received acknowledgments, the best-effort one neither;
 * each reader received every sample, the reliable one heartbeats and sent
 * acknowledgments. A clearing get leaves the changes at 0 for the next. */
TEST_F(TwoParticipantData, TheProtocolStatusesCountTheRealTraffic)
{
    LogCapture log;
    linkAndWrite();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(takeAll(&reliable, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(takeAll(&bestEffort, std::chrono::milliseconds(5000)));
    expectAllAcknowledged(reliable);
    pub->settleEvents();
    sub->settleEvents();
    const auto samples = static_cast<uint64_t>(kSamples);

    PRESPsWriter *rw = nullptr;
    PRESPsWriter *bew = nullptr;
    pub->withWriter(reliable.writer, [&](PRESPsServiceWriterRW *w) { rw = &w->writer; });
    pub->withWriter(bestEffort.writer, [&](PRESPsServiceWriterRW *w) { bew = &w->writer; });
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, bew);
    PRESDataWriterProtocolStatus w = {};
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(rw, &w, 1, pub->worker));
    EXPECT_EQ(samples, w.pushed_sample_count);
    EXPECT_GE(w.pushed_sample_bytes, samples * 4) << "at least the value of each sample";
    EXPECT_GT(w.sent_heartbeat_count, 0u);
    EXPECT_GT(w.received_ack_count, 0u);
    EXPECT_EQ(0u, w.rejected_sample_count);
    PRESDataWriterProtocolStatus again = {};
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(rw, &again, 0, pub->worker));
    EXPECT_EQ(samples, again.pushed_sample_count);
    EXPECT_EQ(0u, again.pushed_sample_count_change) << "cleared by the first get";
    PRESDataWriterProtocolStatus be = {};
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(bew, &be, 0, pub->worker));
    EXPECT_EQ(samples, be.pushed_sample_count);
    EXPECT_EQ(0u, be.sent_heartbeat_count);
    EXPECT_EQ(0u, be.received_ack_count);

    PRESPsReader *rr = nullptr;
    PRESPsReader *ber = nullptr;
    sub->withReader(reliable.reader, [&](PRESPsServiceReaderRW *r) { rr = &r->reader; });
    sub->withReader(bestEffort.reader, [&](PRESPsServiceReaderRW *r) { ber = &r->reader; });
    ASSERT_NE(nullptr, rr);
    ASSERT_NE(nullptr, ber);
    PRESDataReaderProtocolStatus r = {};
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(rr, &r, 0, sub->worker));
    EXPECT_EQ(kSamples, r.service.receivedSample.value);
    EXPECT_GT(r.service.receivedHeartbeat.value, 0);
    EXPECT_GT(r.service.sentAck.value, 0);
    EXPECT_EQ(0, r.service.rejectedSample.value);
    PRESDataReaderProtocolStatus br = {};
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(ber, &br, 0, sub->worker));
    EXPECT_EQ(kSamples, br.service.receivedSample.value);
    EXPECT_EQ(0, br.service.receivedHeartbeat.value);
    EXPECT_EQ(0, br.service.sentAck.value);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Application threads of the publishing side write while the test's
 * thread takes on the subscribing side: two threads share the reliable
 * writer and a third writes the best-effort one, each with a worker of
 * its own, against the facades' receive and event threads, and the
 * publishing side learns of the best-effort reader meanwhile. The reliable
 * reader takes every value once, each thread's in the order it wrote
 * them, and the writer sees all acknowledged; the best-effort reader
 * takes each value at most once, each thread's in order. */
TEST_F(TwoParticipantData, ApplicationThreadsWriteWhileTheOtherSideTakes)
{
    constexpr int kPerThread = 20;
    struct Writing {
        Pair *pair;
        uint32_t first;
        int failures = 0;
    };
    LogCapture log;
    linkPairs(false);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Writing> writing = {{&reliable, 1000}, {&reliable, 3000}, {&bestEffort, 5000}};
    for (Writing &w : writing) {
        for (int i = 0; i < kPerThread; ++i) {
            w.pair->written.push_back(w.first + static_cast<uint32_t>(i));
        }
    }
    std::vector<std::thread> threads;
    for (Writing &w : writing) {
        PRESPsWriter *handle = writerHandle(w.pair->writer);
        ASSERT_NE(nullptr, handle);
        REDAWorker *worker = pub->newWorker("app");
        ASSERT_NE(nullptr, worker);
        threads.emplace_back([&w, handle, worker, this] {
            for (int i = 0; i < kPerThread; ++i) {
                uint32_t value = w.first + static_cast<uint32_t>(i);
                int32_t reason = 0;
                if (PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &value,
                                               nullptr, worker) != 1) {
                    ++w.failures;
                }
                /* spread the writes over the taking */
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            pub->destroyWorker(worker);
        });
    }
    /* the publishing side learns of the best-effort reader while they
     * write, so its event thread links the writer against their writes */
    announceBestEffortReader();
    /* the test's thread takes while they write */
    const bool all = takeAll(&reliable, std::chrono::milliseconds(20000));
    for (std::thread &t : threads) t.join();
    for (const Writing &w : writing) EXPECT_EQ(0, w.failures) << "from " << w.first;
    EXPECT_TRUE(all) << reliable.taken.size() << " of " << reliable.written.size();
    expectAllAcknowledged(reliable);
    pub->settleEvents();
    sub->settleEvents();
    takeArrived(&reliable);
    takeArrived(&bestEffort);
    std::vector<uint32_t> sorted = reliable.taken;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> expected = reliable.written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, sorted) << "every reliable value once";
    /* each thread's values in the order it wrote them */
    for (const Pair *pair : {&reliable, &bestEffort}) {
        std::map<uint32_t, uint32_t> lastOfThread;
        for (uint32_t v : pair->taken) {
            const uint32_t thread = v / 1000;
            auto it = lastOfThread.find(thread);
            if (it != lastOfThread.end()) {
                EXPECT_LT(it->second, v) << "thread " << thread;
            }
            lastOfThread[thread] = v;
        }
    }
    EXPECT_LE(bestEffort.taken.size(), static_cast<size_t>(kPerThread));
    for (uint32_t v : bestEffort.taken) EXPECT_TRUE(v >= 5000 && v < 5000 + kPerThread) << v;
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

class TwoParticipantLossyData : public TwoParticipantData {
protected:
    void SetUp() override
    {
        useLossyTransport(29);
        TwoParticipantData::SetUp();
    }

    /* Takes what the best-effort reader (handle) has until its queue is
     * drained, nothing polled or held (with noLoans, no loan outstanding
     * either), and from the first value taken to the last each number was
     * taken or counted lost. Returns: whether that came within 10 s;
     * *state what was seen last. */
    bool bestEffortDrains(PRESPsReader *handle, bool noLoans, std::string *state)
    {
        return eventually(
            [&] {
                takeArrived(&bestEffort);
                int32_t polled = -1, held = -1;
                bool loans = true;
                sub->withReader(bestEffort.reader, [&](PRESPsServiceReaderRW *rw) {
                    auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
                    polled = PRESPsReaderQueue_getPolledCount(q);
                    held = PRESPsReaderQueue_getSamplesHeld(q);
                    loans = PRESPsReaderQueue_hasOutstandingLoans(q) != 0;
                });
                PRESSampleLostStatus lost = {};
                if (!PRESPsReader_getSampleLostStatus(handle, &lost, 0, sub->worker)) {
                    return false;
                }
                if (bestEffort.taken.empty()) return false;
                /* Numbers before the first arrival are nobody's loss. */
                const int64_t first = bestEffort.taken.front(), last = bestEffort.taken.back();
                std::ostringstream o;
                o << "taken " << bestEffort.taken.size() << " from " << first << " to " << last
                  << " lost " << lost.totalCount << " polled " << polled << " held " << held;
                if (noLoans) o << " loans " << loans;
                *state = o.str();
                return polled == 0 && held == 0 && !(noLoans && loans) &&
                       static_cast<int64_t>(bestEffort.taken.size()) + lost.totalCount ==
                           last - first + 1;
            },
            std::chrono::milliseconds(10000));
    }

    /* Links the pairs, the reliable reader keeping all at max_samples 3
     * and its queue filtering out odd values. Returns: that reader's
     * handle (nullptr when it was not found or the link failed). */
    PRESPsReader *linkFullReaderOfEvenValues()
    {
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.initialSamples = 3;
            p->resourceLimits.maxSamples = 3;
            p->resourceLimits.maxSamplesPerInstance = 3;
        };
        linkPairs();
        if (HasFatalFailure()) return nullptr;
        static PRESContentFilterPolicy evenValues;
        std::memset(&evenValues, 0, sizeof evenValues);
        evenValues.doFilter = 1;
        evenValues.evaluate = [](int32_t, void *, void *, const void *sample, const void *) {
            return static_cast<const psrq::Data *>(sample)->a % 2 == 0 ? 1 : 0;
        };
        PRESPsReader *handle = nullptr;
        sub->withReader(reliable.reader, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            PRESPsReaderQueue_setContentFilterPolicy(static_cast<PRESPsReaderQueue *>(rw->queue),
                                                     &evenValues);
        });
        return handle;
    }
};

/* Through loss, duplicates and reordering the reliable pair still takes
 * every sample once and in order, and the writer sees them all
 * acknowledged; the best-effort reader takes a part of what was written,
 * each at most once and in the order written. */
TEST_F(TwoParticipantLossyData, TheReliablePairRepairsWhatIsLost)
{
    SCOPED_TRACE(lossySeeds());
    linkAndWrite();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(20000))) << wireCounts();
    EXPECT_EQ(reliable.written, reliable.taken);
    expectAllAcknowledged(reliable);
    takeArrived(&bestEffort);
    EXPECT_LE(bestEffort.taken.size(), bestEffort.written.size());
    for (size_t i = 1; i < bestEffort.taken.size(); ++i) {
        EXPECT_LT(bestEffort.taken[i - 1], bestEffort.taken[i]) << "at " << i;
    }
    for (uint32_t v : bestEffort.taken) {
        EXPECT_TRUE(v >= 5000 && v < 5000 + kSamples) << v;
    }
    expectCaptures(false);
}

/* A reliable keep-all reader at max_samples through loss, duplicates and
 * reordering, its queue filtering out odd values: while it holds the
 * three even values the application has not taken, each odd one written
 * after them (the writer's next sample) is dropped by its filter, not
 * refused for want of room: the writer sees it acknowledged (it is not
 * held back until the application takes), the reader counts no sample
 * rejected, and the application then takes the even values alone. */
TEST_F(TwoParticipantLossyData, AFullKeepAllReaderAcknowledgesTheSamplesItsFilterDrops)
{
    SCOPED_TRACE(lossySeeds());
    PRESPsReader *handle = linkFullReaderOfEvenValues();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(nullptr, handle);
    /* The even values fill it; then each odd one alone, so that it comes
     * as the writer's next sample whatever the link loses or reorders. */
    for (uint32_t value : {2u, 4u, 6u}) {
        writeValue(reliable.writer, value);
        ASSERT_FALSE(HasFatalFailure());
    }
    expectFirstUnacknowledged(4, std::chrono::milliseconds(10000));
    ASSERT_FALSE(HasFailure());
    uint32_t sn = 4;
    for (uint32_t value : {5u, 7u, 9u}) {
        SCOPED_TRACE(value);
        writeValue(reliable.writer, value);
        ASSERT_FALSE(HasFatalFailure());
        expectFirstUnacknowledged(++sn, std::chrono::milliseconds(10000));
        ASSERT_FALSE(HasFailure()) << "the writer is still asked for it";
    }
    PRESSampleRejectedStatus rejected = {};
    ASSERT_EQ(1, PRESPsReader_getSampleRejectedStatus(handle, &rejected, 0, sub->worker));
    EXPECT_EQ(0, rejected.totalCount);
    takeArrived(&reliable);
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 6}), reliable.taken);
}

/* The best-effort pair through loss, duplicates and reordering: the
 * reader commits each sample as it comes, so what the application takes
 * is the written values in order, each at most once; every number from
 * the first one taken to the last is either taken or counted lost, and
 * once the application has taken what arrived nothing is left in the
 * reader's queue (nothing held back waiting, no loan). */
TEST_F(TwoParticipantLossyData, TheBestEffortPairTakesWhatArrivesOnceAndInOrder)
{
    SCOPED_TRACE(lossySeeds());
    constexpr int kWritten = kHistorySamples - 4; /* the writer keeps them all */
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    writeSamples(&bestEffort, 5000, kWritten);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsReader *handle = nullptr;
    sub->withReader(bestEffort.reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    std::string state;
    /* Drained: nothing readable or held, and the numbers add up. */
    const bool settled = bestEffortDrains(handle, true, &state);
    EXPECT_TRUE(settled) << state << " " << wireCounts();
    ASSERT_FALSE(bestEffort.taken.empty()) << wireCounts();
    EXPECT_LT(bestEffort.taken.size(), static_cast<size_t>(kWritten)) << "nothing was lost";
    for (size_t i = 1; i < bestEffort.taken.size(); ++i) {
        EXPECT_LT(bestEffort.taken[i - 1], bestEffort.taken[i]) << "at " << i;
    }
    for (uint32_t v : bestEffort.taken) EXPECT_TRUE(v >= 5000 && v < 5000 + kWritten) << v;
}

/* A reliable batching writer (batches of four, flushed by their count
 * and at the end explicitly) through loss, duplicates and reordering:
 * the reader takes every sample once and in the order written after the
 * lost batches are repaired, and the writer's reliable service sees
 * every batch and sample acknowledged. */
TEST_F(TwoParticipantLossyData, RepairedBatchesAreTakenInOrder)
{
    SCOPED_TRACE(lossySeeds());
    pub->batchBySampleCount(4);
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *writer = writerHandle(reliable.writer);
    ASSERT_NE(nullptr, writer);
    constexpr uint32_t kBatched = 42; /* ten full batches and a partial one */
    for (uint32_t v = 1000; v < 1000 + kBatched; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE,
                                                     -1, nullptr, nullptr, &v, nullptr, nullptr,
                                                     pub->worker))
            << v << " " << std::hex << reason;
        reliable.written.push_back(v);
    }
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, pub->worker))
        << std::hex << reason;
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(30000))) << wireCounts();
    EXPECT_EQ(reliable.written, reliable.taken) << wireCounts();
    expectFirstUnacknowledged(12, std::chrono::milliseconds(30000)); /* 11 batches */
    if (tsharkAvailable()) {
        EXPECT_TRUE(captureHas(pubPcap, "rtps.sm.id == 0x18 && rtps.sm.wrEntityId == 0x80000003"))
            << submessages(pubPcap);
        expectCleanCapture(pubPcap);
        expectCleanCapture(subPcap);
    }
}

/* A best-effort batching writer (batches of four) through loss,
 * duplicates and reordering: a lost batch is lost for good, so the reader
 * takes the values of the batches that arrived, each once and in the
 * order written, and counts every sample of the lost batches lost: from
 * the first value taken to the last, each number is taken or counted
 * lost, and nothing is left in the reader's queue. */
TEST_F(TwoParticipantLossyData, BestEffortBatchesLostForGoodAreCountedSampleBySample)
{
    SCOPED_TRACE(lossySeeds());
    pub->batchBySampleCount(4);
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *writer = writerHandle(bestEffort.writer);
    ASSERT_NE(nullptr, writer);
    constexpr uint32_t kFirst = 5000;
    constexpr uint32_t kBatched = 4 * 15; /* the writer's history keeps them all */
    for (uint32_t v = kFirst; v < kFirst + kBatched; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE,
                                                     -1, nullptr, nullptr, &v, nullptr, nullptr,
                                                     pub->worker))
            << v << " " << std::hex << reason;
        bestEffort.written.push_back(v);
    }
    PRESPsReader *handle = nullptr;
    sub->withReader(bestEffort.reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    std::string state;
    const bool settled = bestEffortDrains(handle, false, &state);
    EXPECT_TRUE(settled) << state << " " << wireCounts();
    ASSERT_FALSE(bestEffort.taken.empty()) << wireCounts();
    EXPECT_LT(bestEffort.taken.size(), bestEffort.written.size()) << "nothing was lost";
    for (size_t i = 1; i < bestEffort.taken.size(); ++i) {
        EXPECT_LT(bestEffort.taken[i - 1], bestEffort.taken[i]) << "at " << i;
    }
    for (uint32_t v : bestEffort.taken) EXPECT_TRUE(v >= kFirst && v < kFirst + kBatched) << v;
    /* a batch arrives whole or not at all */
    std::map<uint32_t, int> perBatch;
    for (uint32_t v : bestEffort.taken) ++perBatch[(v - kFirst) / 4];
    for (const auto &b : perBatch) EXPECT_EQ(4, b.second) << "batch " << b.first;
}

/* The batched form of the full keep-all reader above: batches of three
 * through loss, duplicates and reordering into a reader at max_samples 3
 * that filters out odd values. With the first batch's three even values
 * untaken, a batch of odd values is dropped by the filter as a whole and
 * acknowledged; a batch mixing odd and even values needs room for its
 * even one and waits; once the application takes, it comes in and only
 * its even value is readable. */
TEST_F(TwoParticipantLossyData, AFullKeepAllReaderTakesWhatItsFilterPassesOfABatch)
{
    SCOPED_TRACE(lossySeeds());
    pub->batchBySampleCount(3);
    PRESPsReader *handle = linkFullReaderOfEvenValues();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(nullptr, handle);
    PRESPsWriter *writer = writerHandle(reliable.writer);
    ASSERT_NE(nullptr, writer);
    /* each batch of three flushes itself on its third sample */
    const auto writeBatchOf = [&](std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) {
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason,
                                                         PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                                         nullptr, &v, nullptr, nullptr,
                                                         pub->worker))
                << v << " " << std::hex << reason;
        }
    };
    writeBatchOf({2, 4, 6});
    ASSERT_FALSE(HasFatalFailure());
    expectFirstUnacknowledged(2, std::chrono::milliseconds(10000));
    ASSERT_FALSE(HasFailure());
    writeBatchOf({5, 7, 9});
    ASSERT_FALSE(HasFatalFailure());
    expectFirstUnacknowledged(3, std::chrono::milliseconds(10000));
    ASSERT_FALSE(HasFailure()) << "the filtered batch is still asked for";
    writeBatchOf({11, 12, 13});
    ASSERT_FALSE(HasFatalFailure());
    PRESSampleRejectedStatus rejected = {};
    EXPECT_TRUE(eventually(
        [&] {
            return PRESPsReader_getSampleRejectedStatus(handle, &rejected, 0, sub->worker) == 1 &&
                   rejected.totalCount > 0;
        },
        std::chrono::milliseconds(10000)))
        << "the mixed batch was not refused for room";
    EXPECT_EQ(3u, firstUnacknowledged(kWriter).low) << "no room for 12 yet";
    takeArrived(&reliable);
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 6}), reliable.taken);
    expectFirstUnacknowledged(4, std::chrono::milliseconds(10000));
    takeArrived(&reliable);
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 6, 12}), reliable.taken);
}

/* A reliable writer keeping all its samples, matched only with a
 * best-effort reader, through loss, duplicates and reordering: the reader
 * acknowledges nothing and holds nothing of the writer, so five times the
 * writer's history are written without a write waiting, a wait for
 * acknowledgments returns at once, every datagram the writer sends is one
 * sample's DATA (no heartbeat to answer, no repair), and the reader takes
 * the values in order, each once, the numbers it did not take from the
 * first to the last counted lost. */
TEST_F(TwoParticipantLossyData, AReliableWriterNeitherWaitsForNorRepairsABestEffortReader)
{
    SCOPED_TRACE(lossySeeds());
    constexpr uint32_t kBestEffortOfA = 0x80000404;
    constexpr int kWritten = 5 * kHistorySamples;
    reliable.writer = pub->makeWriter(kWriter, true, 0);
    /* the reader keeps what arrives until the test takes it */
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->resourceLimits.maxSamples = kWritten;
        p->resourceLimits.maxSamplesPerInstance = kWritten;
    };
    SubscribingSide::LocalReader d;
    d.oid = kBestEffortOfA;
    d.reliable = false;
    d.port = jixtest::allocateUdpPort();
    reliable.reader = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kBestEffortOfA, ReaderAnnouncement("A", "T", false, d.port)));
    awaitMatches(1u);
    ASSERT_FALSE(HasFatalFailure());
    const uint64_t sendsBefore = jixtest::LossyTransport_counts(pub->transport()).sends;
    const auto start = std::chrono::steady_clock::now();
    writeSamples(&reliable, 7000, kWritten);
    ASSERT_FALSE(HasFatalFailure());
    /* a write that waited for room (which no acknowledgment brings) fails
     * and stops the writes above; this generous bound catches slow ones */
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "a write waited for the best-effort reader";
    const JIXNtpTime none = {0, 0};
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAcknowledgments(writerHandle(reliable.writer),
                                                                   &none, pub->worker));
    PRESPsReader *handle = nullptr;
    sub->withReader(reliable.reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    std::string state;
    const bool settled = eventually(
        [&] {
            takeArrived(&reliable);
            PRESSampleLostStatus lost = {};
            if (!PRESPsReader_getSampleLostStatus(handle, &lost, 0, sub->worker)) return false;
            if (reliable.taken.empty()) return false;
            const int64_t first = reliable.taken.front(), last = reliable.taken.back();
            state = "taken " + std::to_string(reliable.taken.size()) + " from " +
                    std::to_string(first) + " to " + std::to_string(last) + " lost " +
                    std::to_string(lost.totalCount);
            return static_cast<int64_t>(reliable.taken.size()) + lost.totalCount ==
                   last - first + 1;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(settled) << state << " " << wireCounts();
    EXPECT_LT(reliable.taken.size(), static_cast<size_t>(kWritten)) << "nothing was lost";
    for (size_t i = 1; i < reliable.taken.size(); ++i) {
        EXPECT_LT(reliable.taken[i - 1], reliable.taken[i]) << "at " << i;
    }
    for (uint32_t v : reliable.taken) EXPECT_TRUE(v >= 7000 && v < 7000 + kWritten) << v;
    pub->settleEvents();
    EXPECT_EQ(static_cast<uint64_t>(kWritten),
              jixtest::LossyTransport_counts(pub->transport()).sends - sendsBefore)
        << wireCounts();
    if (tsharkAvailable()) {
        EXPECT_FALSE(captureHas(subPcap, "rtps.sm.id == 0x06")) << submessages(subPcap);
        EXPECT_FALSE(captureHas(pubPcap, "rtps.sm.id == 0x07 || rtps.sm.id == 0x08"))
            << submessages(pubPcap);
    }
}

/* The reliable pair with the subscribing side silenced for a while: with
 * its ACKNACKs lost the writer's unanswered heartbeats pass the retry
 * limit and the reader is reported inactive; once they pass again its
 * acknowledgment makes progress and the reader is reported active. The
 * writer asks for application acknowledgment and the reader is announced
 * as giving it (it never does), so the writer's history tracks it. */
class TwoParticipantReaderActivity : public TwoParticipantData {
protected:
    /* The reliable writer's reliable reader activity status (not cleared). */
    PRESReliableReaderActivityChangedStatus activity()
    {
        PRESReliableReaderActivityChangedStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getLivelinessChangedStatus(writerHandle(reliable.writer), &s, 0,
                                                             pub->worker));
        return s;
    }
    /* The state of the reliable writer's match (-1 without one). */
    int32_t reliableMatchState()
    {
        for (const linkwriter::Match &m : pub->matches()) {
            if (m.key.localOid == kWriter) return m.rw.state;
        }
        return -1;
    }
    /* The reliable writer's samples its history keeps for a reader's
     * application acknowledgment. */
    int32_t appAckPending()
    {
        int32_t count = -1;
        pub->withWriter(reliable.writer, [&](PRESPsServiceWriterRW *rw) {
            int32_t session = PRES_WRITERHISTORYDRIVER_SESSION_SUM;
            PRESWriterHistoryDriver_getAppAckNonReclaimableCount(rw->historyDriver, &count, 1,
                                                                 &session);
        });
        return count;
    }
    static std::string guidText(const MIGRtpsGuid &guid)
    {
        char text[48];
        REDABuffer b = {static_cast<int32_t>(sizeof text), text};
        return REDAOrderedDataType_toStringQuadInt(&guid, &b) != nullptr ? text : "?";
    }
};

TEST_F(TwoParticipantReaderActivity, LostAcknacksMakeTheReaderInactiveUntilTheyPassAgain)
{
    pub->writerHeartbeatRetries = 3;
    pub->writerAcknowledgmentKind = 1;
    reliableReaderAppAck = true;
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    PRESReliableReaderActivityChangedStatus s = activity();
    ASSERT_EQ(1, s.activeCount);
    ASSERT_EQ(0, s.inactiveCount);
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, reliableMatchState());
    /* the history tracks the reader: what it acknowledged by protocol
     * waits for its application acknowledgment */
    writeSamples(&reliable, 1, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(eventually([&] {
        return REDASequenceNumber_isEqual(REDASequenceNumber{0, 2}, firstUnacknowledged(kWriter));
    }));
    EXPECT_EQ(1, appAckPending());

    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    jixtest::LossyTransport_setDropPercent(sub->transport(), 100);
    writeSamples(&reliable, 2, 4);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(eventually(
        [&] {
            s = activity();
            return s.inactiveCount == 1;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts() << log.text();
    /* no listener takes the status: the changes add up since linking
     * counted the reader active */
    EXPECT_EQ(0, s.activeCount);
    EXPECT_EQ(0, s.activeCountChange);
    EXPECT_EQ(1, s.inactiveCountChange);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, reliableMatchState());
    EXPECT_NE(std::string::npos, log.text().find("writer liveliness change to BECAME_INACTIVE"));
    EXPECT_EQ(std::string::npos, log.text().find("BECAME_ACTIVE"));
    /* an inactive reader no longer holds the writer back: with no active
     * reader left nothing is waiting for an acknowledgment */
    EXPECT_TRUE(eventually([&] {
        return REDASequenceNumber_isEqual(REDASequenceNumber{0, 6}, firstUnacknowledged(kWriter));
    }));
    /* the history was told the reader is inactive: nothing waits for its
     * application acknowledgment any more */
    EXPECT_EQ(0, appAckPending());
    const uint64_t droppedWhileSilent = jixtest::LossyTransport_counts(sub->transport()).dropped;
    EXPECT_GT(droppedWhileSilent, 0u);
    /* the writer status report of the deactivation (remote-status bit on):
     * the writer's first available number, the reader's lowest
     * unacknowledged one (it acknowledged 1 before it fell silent) */
    const std::vector<std::string> printed = log.debugLines();
    std::string report;
    for (const std::string &t : printed) report += t;
    const std::string expected =
        "PRESPsService_logWriterStatusInfo:Deactivating remote reader\n"
        "\tLocal writer: (" + guidText(pub->guidOf(kWriter)) + ")\n"
        "\tWriter's first available sequence number: 1\n"
        "\tWriter's unacknowledged sample count: ";
    EXPECT_NE(std::string::npos, report.find(expected)) << report;
    const std::string reader = "\tRemote reader: (" + guidText(sub->guidOf(kReader)) + ")\n"
        "\tReader's lowest unacknowledged sequence number: 2\n"
        "\tReader's max samples: ";
    EXPECT_NE(std::string::npos, report.find(reader)) << report;
    EXPECT_NE(std::string::npos, report.find("\tReader's locators: udpv4://127.0.0.1:")) << report;
    EXPECT_EQ(1, std::count(printed.begin(), printed.end(),
                            "PRESPsService_logWriterStatusInfo:Deactivating remote reader\n"))
        << report;

    jixtest::LossyTransport_setDropPercent(sub->transport(), 0);
    EXPECT_TRUE(eventually(
        [&] {
            s = activity();
            return s.activeCount == 1 && s.inactiveCount == 0;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts() << log.text();
    EXPECT_EQ(1, s.activeCountChange);
    EXPECT_EQ(0, s.inactiveCountChange);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, reliableMatchState());
    EXPECT_NE(std::string::npos, log.text().find("writer liveliness change to BECAME_ACTIVE"));
    expectAllAcknowledged(reliable);
    /* the history was told the reader is active again: a new sample waits
     * for its application acknowledgment (untracked, it would not) */
    writeSamples(&reliable, 6, 1);
    ASSERT_FALSE(HasFatalFailure());
    expectAllAcknowledged(reliable);
    EXPECT_EQ(1, appAckPending());
    EXPECT_TRUE(takeAll(&reliable, std::chrono::milliseconds(20000)));
    EXPECT_EQ(reliable.written, reliable.taken);
    EXPECT_FALSE(log.contains("!assert")) << log.text();
}

/* A reliable writer with two reliable readers, one of which never answers
 * (its locator is a port nobody listens on): once the other has taken
 * and acknowledged every sample, the silent one alone holds the first
 * unacknowledged sample, and the writer's protocol status names it, not
 * the reader that acknowledged everything. The silent reader's object id
 * sorts before or after the answering one's. */
class TwoParticipantSilentReader : public TwoParticipantData,
                                   public ::testing::WithParamInterface<uint32_t> {
protected:
    /* The silent reader of object id silentOid announced and matched, the
     * reliable writer writes its samples and the answering reader takes
     * them all; the writer's handle in *writer. */
    void writeAllPastTheSilentReader(uint32_t silentOid, PRESPsWriter **writer)
    {
        ASSERT_EQ(1, announceReader(silentOid, ReaderAnnouncement("A", "T", true,
                                                                  jixtest::allocateUdpPort())));
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == 3u; }));
        pub->settleEvents();
        writeSamples(&reliable, 1000, kSamples);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(takeAll(&reliable, std::chrono::milliseconds(10000)));
        *writer = writerHandle(reliable.writer);
        ASSERT_NE(nullptr, *writer);
    }
    /* Whether the writer's protocol status, read into *w, has its first
     * unacknowledged number past the last sample. */
    bool statusPastTheLast(PRESPsWriter *writer, PRESDataWriterProtocolStatus *w)
    {
        const REDASequenceNumber pastLast = {0, static_cast<uint32_t>(kSamples + 1)};
        *w = {};
        return PRESPsWriter_getDataWriterProtocolStatus(writer, w, 0, pub->worker) == 1 &&
               REDASequenceNumber_isEqual(w->first_unacknowledged_sample_sequence_number, pastLast);
    }
};

TEST_P(TwoParticipantSilentReader, TheFirstUnacknowledgedSubscriptionIsTheReaderHoldingItBack)
{
    LogCapture log;
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t silentOid = GetParam();
    PRESPsWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeAllPastTheSilentReader(silentOid, &writer));
    const MIGRtpsGuid silent = sub->guidOf(silentOid);
    const MIGRtpsGuid answering = sub->guidOf(kReader);
    const REDASequenceNumber first = {0, 1};
    const REDASequenceNumber pastLast = {0, static_cast<uint32_t>(kSamples + 1)};
    /* the answering reader acknowledged everything */
    PRESMatchedSubscriptionProtocolStatus m = {};
    EXPECT_TRUE(eventually([&] {
        m = {};
        return PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(writer, &m, &answering,
                                                                           0, pub->worker) == 1 &&
               REDASequenceNumber_isEqual(m.first_unacknowledged_sample_sequence_number, pastLast);
    })) << m.first_unacknowledged_sample_sequence_number.low;
    /* within a few heartbeat periods the writer's status names the silent
     * reader as the one holding sample 1 */
    PRESDataWriterProtocolStatus w = {};
    const auto names = [&](const MIGRtpsGuid &g) {
        return std::memcmp(w.first_unacknowledged_sample_subscription_handle, &g, sizeof g) == 0;
    };
    EXPECT_TRUE(eventually(
        [&] {
            w = {};
            return PRESPsWriter_getDataWriterProtocolStatus(writer, &w, 0, pub->worker) == 1 &&
                   names(silent);
        },
        std::chrono::milliseconds(3000)))
        << std::hex << w.first_unacknowledged_sample_subscription_handle[3]
        << (names(answering) ? " (the reader that acknowledged everything)" : "");
    EXPECT_TRUE(REDASequenceNumber_isEqual(w.first_unacknowledged_sample_sequence_number, first))
        << w.first_unacknowledged_sample_sequence_number.low;

    /* the silent reader goes: nothing is unacknowledged any more, and the
     * status no longer names a reader that is gone */
    int reason = 0;
    ASSERT_EQ(
        1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &silent, pub->worker))
        << reason;
    EXPECT_TRUE(eventually([&] { return statusPastTheLast(writer, &w); }))
        << w.first_unacknowledged_sample_sequence_number.low;
    pub->settleEvents();
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(writer, &w, 0, pub->worker));
    EXPECT_FALSE(names(silent)) << "a reader that is gone";
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The same two readers with few heartbeat retries: the silent reader is
 * reported inactive and then holds nothing back, so the first
 * unacknowledged number moves past the last sample and the status names
 * the reader that acknowledged them all, or none, not the inactive one. */
TEST_P(TwoParticipantSilentReader, AnInactiveReaderIsNoLongerNamed)
{
    LogCapture log;
    pub->writerHeartbeatRetries = 3;
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t silentOid = GetParam();
    PRESPsWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeAllPastTheSilentReader(silentOid, &writer));
    PRESReliableReaderActivityChangedStatus a = {};
    ASSERT_TRUE(eventually(
        [&] {
            return PRESPsWriter_getLivelinessChangedStatus(writer, &a, 0, pub->worker) == 1 &&
                   a.inactiveCount == 1;
        },
        std::chrono::milliseconds(10000)));
    const MIGRtpsGuid answering = sub->guidOf(kReader);
    const MIGRtpsGuid none = {0, 0, 0, 0};
    PRESDataWriterProtocolStatus w = {};
    const auto names = [&](const MIGRtpsGuid &g) {
        return std::memcmp(w.first_unacknowledged_sample_subscription_handle, &g, sizeof g) == 0;
    };
    EXPECT_TRUE(eventually([&] { return statusPastTheLast(writer, &w); }))
        << w.first_unacknowledged_sample_sequence_number.low;
    pub->settleEvents();
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(writer, &w, 0, pub->worker));
    /* the reader that acknowledged everything, or none while no listed
     * reader is there */
    EXPECT_TRUE(names(answering) || names(none))
        << std::hex << w.first_unacknowledged_sample_subscription_handle[3];
    EXPECT_FALSE(log.contains("!assert")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(SilentReaderOid, TwoParticipantSilentReader,
                         ::testing::Values(0x00001004u, 0x80000404u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return std::string(i.param < kReader ? "SortsFirst" : "SortsLast");
                         });

}  // namespace

namespace {

using namespace twoparticipants;

/* Destination order by source timestamp on the keyless reader, the times
 * chosen by the writer and carried as INFO_TS over UDP. */
class TwoParticipantSourceOrder : public TwoParticipantFixture {
protected:
    /* The reliable pair on topic A, the reader ordering by source
     * timestamp (the writer's announcement offering it). */
    void link()
    {
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->destinationOrder.kind = 1;
            p->destinationOrder.sourceTimestampTolerance = {30, 0};
        };
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.destinationOrderQosPolicy.kind = 1;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
        ASSERT_TRUE(
            eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
        pub->settleEvents();
        sub->settleEvents();
    }
    /* Writes value stamped t (NULL: the writer's clock). */
    void write(uint32_t value, const JIXNtpTime *t)
    {
        PRESWriteParams p;
        PRESWriteParams_initialize(&p);
        p.sourceTimestamp = t;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writer), &reason, -1, nullptr, nullptr,
                                                &value, &p, pub->worker))
            << "value " << value << " reason " << reason;
    }
    struct Taken {
        uint32_t value;
        int32_t sec;
        uint32_t nanosec;
    };
    /* Takes what has arrived into taken. */
    void takeArrived(std::vector<Taken> *taken)
    {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &info) {
            taken->push_back(
                {static_cast<uint32_t>(d.a), info.sourceTimestampSec, info.sourceTimestampNanosec});
        });
    }
    /* Takes until the sample of value last is taken (or the wait ends). */
    std::vector<Taken> takeUntil(uint32_t last)
    {
        std::vector<Taken> taken;
        eventually([&] {
            takeArrived(&taken);
            return HasFatalFailure() || (!taken.empty() && taken.back().value == last);
        });
        return taken;
    }
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
};

/* The writer's clock stamps the first sample; the later ones are stamped
 * from it: two samples of one time both arrive, in the order written, and
 * each source timestamp reads back to the nanosecond; a sample stamped
 * further ahead of the reader's clock than the 30 s tolerance does not. */
TEST_F(TwoParticipantSourceOrder, SamplesOfOneWriterWithEqualTimesAreAllTaken)
{
    link();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(write(1, nullptr));
    std::vector<Taken> first = takeUntil(1);
    ASSERT_EQ(1u, first.size());
    const JIXNtpTime base = {first[0].sec + 10, JIXNtpTime_fracFromNanosec(123456789)};
    const JIXNtpTime later = {first[0].sec + 11, 0xFFFFFFFFu}; /* reads as + 12 s */
    const JIXNtpTime ahead = {first[0].sec + 60, 0};
    ASSERT_NO_FATAL_FAILURE(write(2, &base));
    ASSERT_NO_FATAL_FAILURE(write(3, &base));
    ASSERT_NO_FATAL_FAILURE(write(4, &later));
    ASSERT_NO_FATAL_FAILURE(write(5, &later));
    ASSERT_NO_FATAL_FAILURE(write(6, &ahead));
    ASSERT_NO_FATAL_FAILURE(write(7, &ahead));
    /* nothing comes after the samples stamped ahead: the last of the
     * others is waited for, then the stamped-ahead ones had their time */
    const std::vector<Taken> taken = takeUntil(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Taken> rest;
    takeArrived(&rest);
    const int32_t s = first[0].sec;
    const std::vector<std::vector<int64_t>> expected = {
        {2, s + 10, 123456789}, {3, s + 10, 123456789}, {4, s + 12, 0}, {5, s + 12, 0}};
    std::vector<std::vector<int64_t>> got;
    for (const Taken &t : taken) got.push_back({t.value, t.sec, t.nanosec});
    EXPECT_EQ(expected, got);
    EXPECT_TRUE(rest.empty()) << rest.size() << " taken stamped 60 s ahead";
}

/* A steady stream costs no heap allocation on either side once warm: a
 * reliable, a best-effort (keep-last) and a reliable batching writer each
 * stream rounds of samples that the reader takes, the reliable ones all
 * acknowledged; after a warm-up, no allocation of any thread (the writes
 * and takes of this one, both receive threads, both event threads) is
 * made while more rounds go from the write over UDP to the take. */
class TwoParticipantSteadyStream : public TwoParticipantData,
                                   public ::testing::WithParamInterface<const char *> {
protected:
    static constexpr int kRound = 16;
    static constexpr int kBatch = 4;

    /* rounds of kRound samples, each taken (and acknowledged when
     * reliable) before the next */
    void stream(Pair *pair, bool reliableWriter, bool batched, int rounds, uint32_t *next)
    {
        for (int r = 0; r < rounds; ++r) {
            if (batched) {
                PRESPsWriter *writer = writerHandle(pair->writer);
                for (int i = 0; i < kRound; ++i, ++*next) {
                    int32_t reason = 0;
                    uint32_t v = *next;
                    ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(
                                     writer, &reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                     nullptr, &v, nullptr, nullptr, pub->worker))
                        << v << " " << std::hex << reason;
                    pair->written.push_back(v);
                }
            } else {
                writeSamples(pair, *next, kRound);
                ASSERT_FALSE(HasFatalFailure());
                *next += kRound;
            }
            ASSERT_TRUE(takeAll(pair, std::chrono::milliseconds(10000))) << wireCounts();
            if (!reliableWriter) continue;
            const size_t sns = batched ? pair->written.size() / kBatch : pair->written.size();
            expectFirstUnacknowledged(static_cast<uint32_t>(sns + 1),
                                      std::chrono::milliseconds(10000));
            ASSERT_FALSE(HasFailure());
        }
    }
};

TEST_P(TwoParticipantSteadyStream, AllocatesNothingOnEitherSideOnceWarm)
{
    const std::string kind = GetParam();
    const bool batched = kind == "reliable batching";
    const bool bestEffortPair = kind == "best effort";
    if (batched) {
        pub->batchBySampleCount(kBatch);
    }
    /* the best-effort writer keeps the last few: nothing acknowledges its
     * samples, so a history keeping all of them would fill */
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        if (p->reliability.kind != PRES_RELIABILITY_BEST_EFFORT) return;
        p->history.kind = 0;
        p->history.depth = kRound;
    };
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    Pair *pair = bestEffortPair ? &bestEffort : &reliable;
    uint32_t next = 1000;
    /* warm: each thread's cursors are made on its first use, also those
     * of the paths a settled stream takes (acknowledgments caught up with
     * between rounds) */
    for (int warm = 0; warm < 2; ++warm) {
        ASSERT_NO_FATAL_FAILURE(stream(pair, !bestEffortPair, batched, 10, &next));
        pub->settleEvents();
        sub->settleEvents();
    }
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    stream(pair, !bestEffortPair, batched, 4, &next);
    const bool pending = JIXOsapiHeapTestSupport_failurePending() != 0;
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(pending) << "an allocation from the heap in the steady stream";
    EXPECT_EQ(pair->written, pair->taken);
}

INSTANTIATE_TEST_SUITE_P(Writers, TwoParticipantSteadyStream,
                         ::testing::Values("reliable", "best effort", "reliable batching"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name = i.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace

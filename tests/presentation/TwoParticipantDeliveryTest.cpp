/* Matched delivery end to end: the writers of one participant (a keyless
 * reliable, a keyless best-effort and a keyed reliable one), the readers
 * of the other on one subscriber, UDPv4 on 127.0.0.1 through the seeded
 * lossy transport. The application hears of the samples through its
 * listeners, called on the subscribing side's receive threads, and takes
 * them there (re-entering the reader whose delivery called it): the
 * reliable readers every sample once and in order (the keyed one in each
 * instance's order) through 20 % loss, the best-effort one an increasing
 * part. A subscriber listener for data on
 * readers is asked first: the readers' data-available listeners are then
 * not called, and the readers stay pending while the subscriber does not.
 * A subscriber listener that has the service notify its readers instead
 * runs beside an application thread taking from them. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/Waitset.h"

#include "datastruct/SequenceNumber.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int kSamples = 30;

/* What one reader's application saw: the values it took, on which
 * threads, and how often each listener was called. */
struct Heard {
    std::mutex mutex;
    bool keyed = false;
    /* keyless: the values; keyed: the writer's sequence numbers, with the
     * samples' keys beside them */
    std::vector<uint32_t> values;
    std::vector<int32_t> keys;
    int dataAvailableCalls = 0;
    int takesOnTestThread = 0;
    std::thread::id testThread;

    std::vector<uint32_t> taken()
    {
        std::lock_guard<std::mutex> g(mutex);
        return values;
    }
    std::vector<int32_t> takenKeys()
    {
        std::lock_guard<std::mutex> g(mutex);
        return keys;
    }
    int calls()
    {
        std::lock_guard<std::mutex> g(mutex);
        return dataAvailableCalls;
    }
};

/* Takes everything reader holds, with the calling thread's worker. */
void takeAllInto(PRESPsReader *reader, Heard *heard, REDAWorker *worker)
{
    for (;;) {
        psrq::Data d = {};
        jixtest::KeyedTestSample k = {};
        PRESLoanedSampleInfo info;
        int32_t count = 0;
        void *sample = heard->keyed ? static_cast<void *>(&k) : &d;
        if (PRESPsReader_takeNextSample(reader, &count, sample, &info, worker) != 1 || count == 0) {
            return;
        }
        std::lock_guard<std::mutex> g(heard->mutex);
        heard->values.push_back(heard->keyed ? info.publicationSn.low : static_cast<uint32_t>(d.a));
        heard->keys.push_back(heard->keyed ? k.key : 0);
        if (std::this_thread::get_id() == heard->testThread) ++heard->takesOnTestThread;
    }
}

/* A reader's listener: data available takes what arrived. */
struct TakingReaderListener {
    PRESPsReaderListener base = {};
    Heard *heard = nullptr;

    static TakingReaderListener *of(PRESPsReaderListener *l)
    {
        return reinterpret_cast<TakingReaderListener *>(l);
    }
    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
    {
        Heard *heard = of(l)->heard;
        {
            std::lock_guard<std::mutex> g(heard->mutex);
            ++heard->dataAvailableCalls;
        }
        takeAllInto(reader, heard, worker);
    }
    explicit TakingReaderListener(Heard *h) : heard(h)
    {
        base.onDataAvailable = onDataAvailable;
    }
};

/* The subscriber's listener: data on readers takes from each reader. */
struct TakingSubscriberListener {
    PRESPsReaderGroupListener base = {};
    std::vector<std::pair<PRESPsReader *, Heard *>> readers;
    std::mutex mutex;
    int dataOnReadersCalls = 0;

    static void onDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<TakingSubscriberListener *>(l);
        {
            std::lock_guard<std::mutex> g(self->mutex);
            ++self->dataOnReadersCalls;
        }
        for (auto &r : self->readers) takeAllInto(r.first, r.second, worker);
    }
    TakingSubscriberListener() { base.onDataOnReaders = onDataOnReaders; }
    int calls()
    {
        std::lock_guard<std::mutex> g(mutex);
        return dataOnReadersCalls;
    }
};

struct Pair {
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *readerHandle = nullptr;
    std::vector<uint32_t> written;
    Heard heard;
};

/* The keyed pair's endpoints and its topic "K" of the keyed test type
 * (an int32 key), topic 2 of either side. */
constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;

class TwoParticipantDelivery : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        if (dropPercent > 0) {
            const int32_t given = GTEST_FLAG_GET(random_seed);
            lossy.seed = static_cast<uint64_t>(given != 0 ? given : 1) + 77;
            lossy.dropPercent = dropPercent;
        }
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (Pair *p : {&reliable, &bestEffort, &keyed}) p->heard.testThread = std::this_thread::get_id();
        keyed.heard.keyed = true;
        linkPairs();
    }

    /* The reliable pair on topic "A", the best-effort pair on "B" and the
     * keyed reliable pair on "K", the readers on the subscribing side's
     * one subscriber. */
    void linkPairs()
    {
        linkreader::addKeyedTopic(pub->participant, &pub->writerEnds.topics, pub->worker);
        ASSERT_FALSE(HasFatalFailure());
        linkreader::addKeyedTopic(sub->participant, &sub->readerEnds.topics, sub->worker);
        ASSERT_FALSE(HasFatalFailure());
        reliable.writer = pub->makeWriter(kWriter, true, 0);
        bestEffort.writer = pub->makeWriter(kBeWriter, false, 1);
        keyed.writer = pub->makeWriter(kKeyedWriter, true, 2);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reliable.reader = sub->makeReader(d);
        const uint32_t reliablePort = d.port;
        d.oid = kBeReader;
        d.reliable = false;
        d.topic = 1;
        d.port = jixtest::allocateUdpPort();
        bestEffort.reader = sub->makeReader(d);
        const uint32_t bestEffortPort = d.port;
        d.oid = kKeyedReader;
        d.reliable = true;
        d.topic = 2;
        d.port = jixtest::allocateUdpPort();
        keyed.reader = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1,
                  announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
        ASSERT_EQ(1,
                  announceWriter(kKeyedWriter, WriterAnnouncement("K", "K", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, reliablePort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, bestEffortPort)));
        ASSERT_EQ(1, announceReader(kKeyedReader, ReaderAnnouncement("K", "K", true, d.port)));
        ASSERT_TRUE(eventually(
            [&] { return pub->matches().size() == 3u && sub->matches().size() == 3u; }))
            << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
        for (Pair *p : {&reliable, &bestEffort, &keyed}) {
            sub->withReader(p->reader, [&](PRESPsServiceReaderRW *rw) { p->readerHandle = &rw->reader; });
            ASSERT_NE(nullptr, p->readerHandle);
        }
    }

    void listenOnReader(Pair *p, TakingReaderListener *l, PRESStatusMask mask)
    {
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(
                         &sub->service->base, &reason,
                         reinterpret_cast<PRESLocalEndpoint *>(p->readerHandle), &l->base, mask,
                         sub->worker))
            << reason;
    }

    void write(Pair *p, uint32_t first)
    {
        for (int i = 0; i < kSamples; ++i) {
            const uint32_t v = first + static_cast<uint32_t>(i);
            writeValue(p->writer, v);
            if (HasFatalFailure()) return;
            p->written.push_back(v);
        }
    }

    /* Writes kSamples keyed samples, the keys 1 and 2 in turn; written
     * keeps the sequence numbers they go out with (1 .. kSamples). */
    void writeKeyed()
    {
        PRESPsWriter *handle = writerHandle(keyed.writer);
        ASSERT_NE(nullptr, handle);
        for (int i = 0; i < kSamples; ++i) {
            jixtest::KeyedTestSample sample = {};
            sample.key = 1 + i % 2;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &sample,
                                                    nullptr, pub->worker))
                << "sample " << i << " reason " << reason;
            keyed.written.push_back(static_cast<uint32_t>(i + 1));
        }
    }

    /* The keyed reader took every sample once, each instance's in the
     * order written, with its key. */
    void expectKeyedTakenOnceInOrder()
    {
        const std::vector<uint32_t> sns = keyed.heard.taken();
        const std::vector<int32_t> keys = keyed.heard.takenKeys();
        std::vector<uint32_t> sorted = sns;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(keyed.written, sorted);
        uint32_t last[3] = {0, 0, 0};
        for (size_t i = 0; i < sns.size() && i < keys.size(); ++i) {
            ASSERT_TRUE(keys[i] == 1 || keys[i] == 2) << keys[i];
            EXPECT_EQ(keys[i], static_cast<int32_t>(1 + (sns[i] - 1) % 2)) << "sn " << sns[i];
            EXPECT_LT(last[keys[i]], sns[i]) << "key " << keys[i];
            last[keys[i]] = sns[i];
        }
    }

    /* Waits until the pair's application has taken what was written. */
    bool allTaken(Pair *p, std::chrono::milliseconds within)
    {
        return eventually([&] { return p->heard.taken().size() >= p->written.size(); }, within);
    }

    /* What is left in the reader, taken on the test's thread. */
    std::vector<uint32_t> leftIn(Pair *p)
    {
        Heard left;
        takeAllInto(p->readerHandle, &left, sub->worker);
        return left.values;
    }

    /* An increasing part of what was written, each at most once. */
    static void expectIncreasingPartOf(const std::vector<uint32_t> &taken,
                                       const std::vector<uint32_t> &written)
    {
        EXPECT_LE(taken.size(), written.size());
        for (size_t i = 1; i < taken.size(); ++i) EXPECT_LT(taken[i - 1], taken[i]) << "at " << i;
        for (uint32_t v : taken) {
            EXPECT_NE(written.end(), std::find(written.begin(), written.end(), v)) << v;
        }
    }

    int32_t dropPercent = 0;
    Pair reliable;
    Pair bestEffort;
    Pair keyed;
};

class TwoParticipantLossyDelivery : public TwoParticipantDelivery {
protected:
    void SetUp() override
    {
        dropPercent = 20;
        TwoParticipantDelivery::SetUp();
    }
};

/* Each reader's data-available listener takes on the receive thread what
 * its delivery just stored: the reliable reader every sample once and in
 * the order written, repaired through the loss; the best-effort reader an
 * increasing part of its samples. Nothing is left for the application's
 * own thread, nothing is pending, and no lock was taken out of order. */
TEST_F(TwoParticipantLossyDelivery, ReaderListenersTakeOnTheReceiveThreadInOrder)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    TakingReaderListener onReliable(&reliable.heard);
    TakingReaderListener onBestEffort(&bestEffort.heard);
    TakingReaderListener onKeyed(&keyed.heard);
    listenOnReader(&reliable, &onReliable, PRES_STATUS_DATA_AVAILABLE);
    listenOnReader(&bestEffort, &onBestEffort, PRES_STATUS_DATA_AVAILABLE);
    listenOnReader(&keyed, &onKeyed, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_FALSE(HasFatalFailure());
    write(&reliable, 1000);
    write(&bestEffort, 5000);
    writeKeyed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(allTaken(&reliable, std::chrono::milliseconds(20000))) << wireCounts();
    EXPECT_TRUE(allTaken(&keyed, std::chrono::milliseconds(20000))) << wireCounts();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(reliable.written, reliable.heard.taken()) << wireCounts();
    expectKeyedTakenOnceInOrder();
    expectIncreasingPartOf(bestEffort.heard.taken(), bestEffort.written);
    EXPECT_GT(jixtest::LossyTransport_counts(pub->transport()).dropped, 0u) << wireCounts();
    for (Pair *p : {&reliable, &bestEffort, &keyed}) {
        EXPECT_GE(p->heard.calls(), 1);
        EXPECT_EQ(0, p->heard.takesOnTestThread) << "taken inside the listener only";
        EXPECT_TRUE(leftIn(p).empty());
        sub->withReader(p->reader,
                        [](PRESPsServiceReaderRW *rw) { EXPECT_EQ(0, rw->reader.dataAvailablePending); });
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* A reader's listener: data available reads the reader's protocol status
 * (clearing its changes every other call), then takes what arrived. */
struct StatusReadingListener {
    TakingReaderListener taking;
    std::atomic<int> reads{0};
    std::atomic<int> failedReads{0};
    std::atomic<int64_t> lastReceived{0};

    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<StatusReadingListener *>(l);
        PRESDataReaderProtocolStatus status;
        const int n = self->reads++;
        if (PRESPsReader_getDataReaderProtocolStatus(reader, &status, n % 2, worker)) {
            self->lastReceived = status.service.receivedSample.value;
        } else {
            ++self->failedReads;
        }
        TakingReaderListener::onDataAvailable(l, reader, worker);
    }
    explicit StatusReadingListener(Heard *h) : taking(h)
    {
        taking.base.onDataAvailable = onDataAvailable;
    }
};

/* A data-available listener that reads its reader's protocol status on
 * the receive thread (as the application asks for it from the listener)
 * gets it, with the reliability service's counts, while the service that
 * handed the sample over is in the middle of its DATA: the reliable and
 * the best-effort reader each take every sample, and the service's
 * records show the change of the service's read afterwards. */
TEST_F(TwoParticipantDelivery, AReaderListenerReadsItsProtocolStatusOnTheReceiveThread)
{
    LogCapture log;
    StatusReadingListener onReliable(&reliable.heard);
    StatusReadingListener onBestEffort(&bestEffort.heard);
    listenOnReader(&reliable, &onReliable.taking, PRES_STATUS_DATA_AVAILABLE);
    listenOnReader(&bestEffort, &onBestEffort.taking, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_FALSE(HasFatalFailure());
    write(&reliable, 1000);
    write(&bestEffort, 5000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(allTaken(&reliable, std::chrono::milliseconds(10000))) << wireCounts();
    EXPECT_TRUE(allTaken(&bestEffort, std::chrono::milliseconds(10000))) << wireCounts();
    sub->settleEvents();
    EXPECT_EQ(reliable.written, reliable.heard.taken());
    EXPECT_EQ(bestEffort.written, bestEffort.heard.taken());
    for (StatusReadingListener *l : {&onReliable, &onBestEffort}) {
        EXPECT_GE(l->reads.load(), 1);
        EXPECT_EQ(0, l->failedReads.load());
        EXPECT_GE(l->lastReceived.load(), 1);
    }
    for (Pair *p : {&reliable, &bestEffort}) {
        PRESDataReaderProtocolStatus status;
        ASSERT_EQ(
            1, PRESPsReader_getDataReaderProtocolStatus(p->readerHandle, &status, 0, sub->worker));
        EXPECT_EQ(static_cast<int64_t>(kSamples), status.service.receivedSample.value);
    }
    EXPECT_FALSE(log.contains("!modify")) << log.text();
}

/* One loan of the application's thread. */
struct Loan {
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0;
    int32_t infoCount = 0;
};

/* Read conditions over every sample, view and instance state selection and
 * query conditions of the special test filter on the reliable keyless
 * reader, then on the keyed one, all attached to one wait set the
 * application's thread waits on while the publishing side's thread writes
 * (the keyed writer also disposes and unregisters) through the loss. The
 * thread reads and takes with random masks, holds up to four loans and
 * gives them back in any order until the reader has committed the
 * writer's last sample; afterwards the remote writer goes with samples and
 * loans still held, and the thread takes the rest. After every wake and
 * every step each condition's trigger value is what a recount of the
 * reader's queues in the condition's masks gives, every wake lists some of
 * these conditions and no other, and no wait times out while one of them
 * is triggered. */
TEST_F(TwoParticipantLossyDelivery, ConditionTriggersFollowARecountThroughReceiveReadsAndLoans)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    REDAExclusiveArea *waitSetArea =
        REDADatabase_createExclusiveArea(sub->database, 70, sub->worker);
    ASSERT_NE(nullptr, waitSetArea);
    PRESWaitSet *waitSet = PRESWaitSet_new(waitSetArea, sub->worker);
    ASSERT_NE(nullptr, waitSet);
    for (Pair *p : {&reliable, &keyed}) {
        SCOPED_TRACE(p == &keyed ? "keyed" : "keyless");
        std::vector<PRESReadCondition *> reads;
        std::vector<PRESQueryCondition *> queries;
        for (int32_t s : {1, 2, 3}) {
            for (int32_t v : {1, 2, -1}) {
                for (int32_t i : {1, 2, 4, -1}) {
                    reads.push_back(PRESPsReader_createReadCondition(p->readerHandle, s, v, i, -1,
                                                                     sub->worker));
                    ASSERT_NE(nullptr, reads.back());
                }
            }
            queries.push_back(PRESPsReader_createQueryCondition(p->readerHandle, s, -1, -1, -1, "",
                                                                nullptr, 0, "PRESSpecialTestFilter",
                                                                sub->worker));
            ASSERT_NE(nullptr, queries.back());
        }
        /* each condition's user object is its read condition record */
        std::vector<PRESReadCondition *> all = reads;
        for (PRESQueryCondition *q : queries) all.push_back(&q->read);
        for (PRESReadCondition *c : all) {
            PRESCondition_setUserObject(&c->base, c);
            ASSERT_EQ(PRES_RETCODE_OK,
                      PRESWaitSet_attach_condition(waitSet, &c->base, sub->worker));
        }

        int mismatches = 0;
        auto check = [&](const char *step) {
            sub->withReader(p->reader, [&](PRESPsServiceReaderRW *rw) {
                const uint32_t readState =
                    PRESReadCondition_getReadConditionState(rw) & PRES_READ_CONDITION_TRIGGER_BITS;
                PRESReaderQueueQueryConditionState queryState;
                PRESReadCondition_getQueryConditionState(rw, &queryState);
                for (size_t n = 0; n < all.size(); ++n) {
                    const PRESReadCondition *c = all[n];
                    /* the keyless queue's pending no-writers notice is
                     * read through every query condition, so it counts in
                     * each slot even when no sample of its own is left */
                    const int32_t slot =
                        n < reads.size() ? -1 : queries[n - reads.size()]->slot->index;
                    const uint32_t state =
                        n < reads.size() ? readState
                        : p == &keyed
                            ? queryState.state[slot] & PRES_READ_CONDITION_TRIGGER_BITS
                            : PRESPsReaderQueue_getQuerySlotState(
                                  static_cast<const PRESPsReaderQueue *>(rw->queue), slot) &
                                  PRES_READ_CONDITION_TRIGGER_BITS;
                    const int expected = (c->bits & state) != 0 ? 1 : 0;
                    const int value = PRESCondition_get_trigger_value(&c->base, sub->worker);
                    if (expected != value && ++mismatches <= 5) {
                        ADD_FAILURE() << step << ": " << (n < reads.size() ? "read" : "query")
                                      << " condition " << c->sampleStateMask << "/"
                                      << c->viewStateMask << "/" << c->instanceStateMask << " is "
                                      << value << ", the samples say " << expected;
                    }
                }
            });
        };

        PRESPsWriter *writerHandleOfPair = writerHandle(p->writer);
        ASSERT_NE(nullptr, writerHandleOfPair);
        std::atomic<bool> written{false};
        std::thread writerThread([&] {
            /* a write may time out while the reader's queue is full of what
             * the application holds; the recount does not depend on it */
            for (uint32_t n = 0; n < 300; ++n) {
                int32_t reason = 0;
                if (p == &keyed) {
                    jixtest::KeyedTestSample sample = {};
                    sample.key = static_cast<int32_t>(1 + n % 3);
                    if (n % 10 == 7) {
                        PRESPsWriter_disposeInternal(writerHandleOfPair, &reason, nullptr, nullptr,
                                                     &sample, nullptr, pub->worker);
                    } else if (n % 10 == 9) {
                        PRESPsWriter_unregisterInstanceInternal(writerHandleOfPair, &reason,
                                                                nullptr, &sample, nullptr, nullptr,
                                                                pub->worker);
                    } else {
                        PRESPsWriter_writeInternal(writerHandleOfPair, &reason, -1, nullptr,
                                                   nullptr, &sample, nullptr, pub->worker);
                    }
                } else {
                    uint32_t value = 100 + n;
                    PRESPsWriter_writeInternal(writerHandleOfPair, &reason, -1, nullptr, nullptr,
                                               &value, nullptr, pub->worker);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            written = true;
        });

        /* Whether the reader committed the last sample the writer holds.
         * Through the loss the last samples may wait for a repair well
         * after the writer's thread is done (longer still under a slow
         * build), and only then reach the queue and the conditions. */
        const MIGRtpsGuid writerGuid = pub->guidOf(p == &keyed ? kKeyedWriter : kWriter);
        auto caughtUp = [&] {
            PRESDataWriterProtocolStatus w;
            PRESMatchedPublicationProtocolStatus r;
            return PRESPsWriter_getDataWriterProtocolStatus(writerHandleOfPair, &w, 0,
                                                            pub->worker) == 1 &&
                   PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
                       p->readerHandle, &r, &writerGuid, 0, sub->worker) == 1 &&
                   REDASequenceNumber_compare(&r.lastCommittedSampleSn,
                                              &w.last_available_sample_sequence_number) >= 0;
        };

        std::mt19937 random(20270102u);
        std::vector<Loan> loans;
        auto readOrTake = [&](int take, int32_t max, int32_t states, int32_t views,
                              int32_t instances) {
            Loan l;
            int32_t reason = 0;
            EXPECT_EQ(1,
                      PRESPsReader_readOrTakeI(p->readerHandle, &reason, &l.samples, &l.sampleCount,
                                               &l.infos, &l.infoCount, take, max, states, views,
                                               instances, -1, -1, nullptr, sub->worker))
                << reason;
            return l;
        };
        auto giveBack = [&](Loan &l) {
            PRESPsReader_finish(p->readerHandle, l.samples, l.sampleCount, l.infos, l.infoCount, 1,
                                sub->worker);
        };
        /* The loop ends after 3 timeouts or 500 rounds once the writer's
         * thread is done and the reader caught up with it, or at the
         * latest 10 s after the writer's thread is done. */
        int wakes = 0, emptyWakes = 0, strangers = 0, timeoutsAfter = 0, roundsAfter = 0;
        int lostWakes = 0;
        bool caughtUpInTime = false;
        std::chrono::steady_clock::time_point lastChance{};
        for (int round = 0; round < 20000 && timeoutsAfter < 3 && roundsAfter < 500; ++round) {
            bool settled = false;
            if (written.load()) {
                const auto now = std::chrono::steady_clock::now();
                if (lastChance == std::chrono::steady_clock::time_point{}) {
                    lastChance = now + std::chrono::seconds(10);
                }
                caughtUpInTime = caughtUpInTime || caughtUp();
                settled = caughtUpInTime || now >= lastChance;
            }
            /* only this thread takes samples out of the queue: a wait
             * that times out although a condition was triggered when it
             * began lost its wake-up */
            const bool triggered = std::any_of(all.begin(), all.end(), [&](PRESReadCondition *c) {
                return PRESCondition_get_trigger_value(&c->base, sub->worker) != 0;
            });
            const JIXNtpTime timeout = {0, JIXNtpTime_fracFromNanosec(20000000u)};
            const int rc = PRESWaitSet_wait(waitSet, &timeout, sub->worker);
            if (rc == PRES_RETCODE_OK) {
                ++wakes;
                int listed = 0;
                PRESWaitSet_start_conditions_iterator(waitSet, 1, sub->worker);
                while (void *o = PRESWaitSet_get_next_condition(waitSet, 1, sub->worker)) {
                    ++listed;
                    if (std::find(all.begin(), all.end(), o) == all.end()) ++strangers;
                }
                PRESWaitSet_end_conditions_iterator(waitSet, sub->worker);
                PRESWaitSet_end_wait(waitSet, sub->worker);
                if (listed == 0) ++emptyWakes;
            } else {
                ASSERT_EQ(PRES_RETCODE_TIMEOUT, rc);
                if (triggered) ++lostWakes;
                if (settled) ++timeoutsAfter;
            }
            if (settled) ++roundsAfter;
            check("wake");
            const int op = static_cast<int>(random() % 6);
            if (op <= 3 && loans.size() < 4) {
                const int32_t states[] = {1, 2, 3};
                const int32_t views[] = {1, 2, -1};
                const int32_t instances[] = {1, 2, 4, -1};
                const int32_t max = static_cast<int32_t>(random() % 5) + 1;
                const int32_t s = states[random() % 3];
                const int32_t v = views[random() % 3];
                const int32_t i = instances[random() % 4];
                Loan l = readOrTake(op >= 2 ? 1 : 0, max, s, v, i);
                check(op >= 2 ? "take" : "read");
                if (l.sampleCount > 0) loans.push_back(l);
            } else if (!loans.empty()) {
                const size_t which = random() % loans.size();
                giveBack(loans[which]);
                loans.erase(loans.begin() + static_cast<std::ptrdiff_t>(which));
                check("finish");
            }
        }
        writerThread.join();
        EXPECT_TRUE(caughtUpInTime) << "the reader committed the writer's last sample within 10 s";
        int reason = 0;
        EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writerGuid,
                                                        sub->worker));
        check("writer gone");
        Loan afterwards = readOrTake(0, 3, -1, -1, -1);
        check("read after the writer went");
        if (afterwards.sampleCount > 0) loans.push_back(afterwards);
        for (Loan &l : loans) giveBack(l);
        check("every loan back");
        Loan rest = readOrTake(1, -1, -1, -1, -1);
        check("take the rest");
        giveBack(rest);
        check("the rest back");
        EXPECT_EQ(0, mismatches);
        EXPECT_GT(wakes, 0);
        EXPECT_EQ(0, lostWakes) << "a wait timed out with a condition already triggered";
        EXPECT_EQ(0, emptyWakes) << "no condition is masked or detached during a wait";
        EXPECT_EQ(0, strangers);
        for (PRESReadCondition *c : reads) {
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESPsReader_deleteReadCondition(p->readerHandle, c, sub->worker));
        }
        for (PRESQueryCondition *q : queries) {
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESPsReader_deleteQueryCondition(p->readerHandle, q, sub->worker));
        }
        EXPECT_EQ(0, PRESWaitSet_start_conditions_iterator(waitSet, 0, sub->worker))
            << "a deleted condition leaves its wait set";
        PRESWaitSet_end_conditions_iterator(waitSet, sub->worker);
    }
    EXPECT_TRUE(PRESWaitSet_delete(waitSet, sub->worker));
    REDADatabase_destroyExclusiveArea(sub->database, waitSetArea, sub->worker);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* With a subscriber listener for data on readers beside the readers' own
 * data-available listeners, the subscriber's is asked first and takes from
 * both readers (on the receive thread, re-entering each); the readers'
 * listeners are never called. Afterwards each reader's data available is
 * still pending and the subscriber's data on readers is not. */
TEST_F(TwoParticipantDelivery, ASubscriberListenerHearsDataOnReadersFirst)
{
    LogCapture log;
    TakingReaderListener onReliable(&reliable.heard);
    TakingReaderListener onBestEffort(&bestEffort.heard);
    listenOnReader(&reliable, &onReliable, PRES_STATUS_DATA_AVAILABLE);
    listenOnReader(&bestEffort, &onBestEffort, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_FALSE(HasFatalFailure());
    TakingReaderListener onKeyed(&keyed.heard);
    listenOnReader(&keyed, &onKeyed, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_FALSE(HasFatalFailure());
    TakingSubscriberListener onSubscriber;
    onSubscriber.readers = {{reliable.readerHandle, &reliable.heard},
                            {bestEffort.readerHandle, &bestEffort.heard},
                            {keyed.readerHandle, &keyed.heard}};
    PRESPsReaderGroup *subscriber = sub->readerEnds.subscriberHandle();
    ASSERT_NE(nullptr, subscriber);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setGroupListener(&sub->service->base, &reason,
                                                reinterpret_cast<PRESGroup *>(subscriber),
                                                &onSubscriber.base, PRES_STATUS_DATA_ON_READERS,
                                                sub->worker))
        << reason;
    write(&reliable, 1000);
    write(&bestEffort, 5000);
    writeKeyed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(allTaken(&reliable, std::chrono::milliseconds(10000))) << wireCounts();
    EXPECT_TRUE(allTaken(&bestEffort, std::chrono::milliseconds(10000))) << wireCounts();
    EXPECT_TRUE(allTaken(&keyed, std::chrono::milliseconds(10000))) << wireCounts();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(reliable.written, reliable.heard.taken());
    EXPECT_EQ(bestEffort.written, bestEffort.heard.taken());
    expectKeyedTakenOnceInOrder();
    EXPECT_GE(onSubscriber.calls(), 1);
    /* one more sample of the reliable pair: its notice, taken by the
     * subscriber's listener, leaves that reader pending (the listener's
     * takes cleared every flag before) and the subscriber not */
    writeValue(reliable.writer, 2000);
    reliable.written.push_back(2000);
    EXPECT_TRUE(allTaken(&reliable, std::chrono::milliseconds(10000))) << wireCounts();
    sub->settleEvents();
    EXPECT_EQ(reliable.written, reliable.heard.taken());
    for (Pair *p : {&reliable, &bestEffort, &keyed}) {
        EXPECT_EQ(0, p->heard.calls()) << "the subscriber's listener took the notice";
        EXPECT_EQ(0, p->heard.takesOnTestThread);
        int32_t pending = -1;
        sub->withReader(p->reader,
                        [&](PRESPsServiceReaderRW *rw) { pending = rw->reader.dataAvailablePending; });
        EXPECT_EQ(p == &reliable ? 1 : 0, pending);
    }
    EXPECT_EQ(0, subscriber->dataOnReadersPending);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The subscriber's listener hands the data on to the readers (it asks
 * the service to notify them: the notice runs on the event thread and
 * calls each pending reader's own data-available listener, which takes)
 * while an application thread of its own takes from both readers and
 * reads the subscriber's status change round after round. Every sample of
 * both pairs is taken once, by one side or the other (run under
 * ThreadSanitizer: the notice's stores meet the takes' and the status
 * reads). */
TEST_F(TwoParticipantDelivery, ASubscriberNotifyingItsReadersRunsBesideTheApplicationsTakes)
{
    LogCapture log;
    TakingReaderListener onReliable(&reliable.heard);
    TakingReaderListener onBestEffort(&bestEffort.heard);
    listenOnReader(&reliable, &onReliable, PRES_STATUS_DATA_AVAILABLE);
    listenOnReader(&bestEffort, &onBestEffort, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_FALSE(HasFatalFailure());
    struct NotifyingSubscriberListener {
        PRESPsReaderGroupListener base = {};
        std::atomic<int> calls{0};
        std::atomic<int> refused{0};
        static void onDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *group,
                                    REDAWorker *worker)
        {
            auto *self = reinterpret_cast<NotifyingSubscriberListener *>(l);
            ++self->calls;
            if (PRESPsReaderGroup_notifyPsReaders(group, worker) != 1) ++self->refused;
        }
    } onSubscriber;
    onSubscriber.base.onDataOnReaders = NotifyingSubscriberListener::onDataOnReaders;
    PRESPsReaderGroup *subscriber = sub->readerEnds.subscriberHandle();
    ASSERT_NE(nullptr, subscriber);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setGroupListener(&sub->service->base, &reason,
                                                reinterpret_cast<PRESGroup *>(subscriber),
                                                &onSubscriber.base, PRES_STATUS_DATA_ON_READERS,
                                                sub->worker))
        << reason;
    std::atomic<bool> stop{false};
    std::atomic<int> statusReads{0};
    std::thread application([&] {
        REDAWorker *w = sub->newWorker("app");
        /* at least one round: under load the listeners may take every
         * sample before this thread first runs */
        do {
            takeAllInto(reliable.readerHandle, &reliable.heard, w);
            takeAllInto(bestEffort.readerHandle, &bestEffort.heard, w);
            const PRESStatusMask m = PRESPsReaderGroup_getStatusChange(subscriber, w);
            if ((m & ~PRES_STATUS_DATA_ON_READERS) == 0) ++statusReads;
            /* room for the notices between the rounds */
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (!stop.load());
        sub->destroyWorker(w);
    });
    for (uint32_t round = 0; round < 2; ++round) {
        write(&reliable, 1000 + 100 * round);
        write(&bestEffort, 5000 + 100 * round);
        if (HasFatalFailure()) break;
    }
    const bool reliableTaken = allTaken(&reliable, std::chrono::milliseconds(20000));
    const bool bestEffortTaken = allTaken(&bestEffort, std::chrono::milliseconds(20000));
    stop = true;
    application.join();
    sub->settleEvents();
    EXPECT_TRUE(reliableTaken) << wireCounts();
    EXPECT_TRUE(bestEffortTaken) << wireCounts();
    for (Pair *p : {&reliable, &bestEffort}) {
        std::vector<uint32_t> taken = p->heard.taken();
        std::sort(taken.begin(), taken.end());
        std::vector<uint32_t> written = p->written;
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, taken) << "each sample once";
    }
    EXPECT_GE(onSubscriber.calls.load(), 1);
    EXPECT_EQ(0, onSubscriber.refused.load());
    EXPECT_GT(statusReads.load(), 0) << "every status read gave data on readers or nothing";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* No listener: a wait set on the application's thread holds the three
 * readers' status conditions, enabled for data available only. Each wake
 * lists the readers whose data arrived, each at most once; the thread
 * takes from those after the wait ends (a take resets the condition) and
 * waits again, until every sample is taken: in order for the keyless
 * pairs, once and in each instance's order for the keyed one. Every
 * reader's condition woke the thread at least once. */
TEST_F(TwoParticipantDelivery, AWaitSetWakesTheApplicationForEachReadersData)
{
    LogCapture log;
    REDAExclusiveArea *waitSetArea = REDADatabase_createExclusiveArea(sub->database, 70, sub->worker);
    ASSERT_NE(nullptr, waitSetArea);
    PRESWaitSet *waitSet = PRESWaitSet_new(waitSetArea, sub->worker);
    ASSERT_NE(nullptr, waitSet);
    Pair *pairs[3] = {&reliable, &bestEffort, &keyed};
    for (Pair *p : pairs) {
        PRESStatusCondition *condition = nullptr;
        sub->withReader(p->reader, [&](PRESPsServiceReaderRW *rw) {
            condition = &rw->reader.statusCondition;
            PRESStatusCondition_setUserObject(condition, p);
            /* what linking raised is not this test's */
            EXPECT_EQ(PRES_RETCODE_OK, PRESStatusCondition_set_enabled_statuses(
                                           condition, PRES_STATUS_DATA_AVAILABLE, 0, sub->worker));
            PRESStatusCondition_reset_trigger(condition, ~PRES_STATUS_DATA_AVAILABLE, sub->worker);
        });
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(waitSet, &condition->base, sub->worker));
    }
    write(&reliable, 1000);
    write(&bestEffort, 5000);
    writeKeyed();
    ASSERT_FALSE(HasFatalFailure());
    int wakes = 0;
    int listed[3] = {0, 0, 0};
    int timeouts = 0;
    auto allTakenNow = [&] {
        for (Pair *p : pairs) {
            if (p->heard.taken().size() < p->written.size()) return false;
        }
        return true;
    };
    while (!allTakenNow() && timeouts < 3) {
        const JIXNtpTime timeout = {5, 0};
        if (PRESWaitSet_wait(waitSet, &timeout, sub->worker) != PRES_RETCODE_OK) {
            ++timeouts;
            continue;
        }
        ++wakes;
        std::vector<Pair *> fired;
        PRESWaitSet_start_conditions_iterator(waitSet, 1, sub->worker);
        while (void *object = PRESWaitSet_get_next_condition(waitSet, 1, sub->worker)) {
            fired.push_back(static_cast<Pair *>(object));
        }
        PRESWaitSet_end_conditions_iterator(waitSet, sub->worker);
        PRESWaitSet_end_wait(waitSet, sub->worker);
        EXPECT_FALSE(fired.empty());
        for (Pair *p : fired) {
            EXPECT_EQ(1, std::count(fired.begin(), fired.end(), p)) << "listed once per wake";
            const int at = static_cast<int>(std::find(pairs, pairs + 3, p) - pairs);
            ASSERT_LT(at, 3);
            ++listed[at];
            takeAllInto(p->readerHandle, &p->heard, sub->worker);
        }
    }
    EXPECT_TRUE(allTakenNow()) << wakes << " wakes, " << timeouts << " timeouts " << wireCounts();
    EXPECT_EQ(reliable.written, reliable.heard.taken());
    EXPECT_EQ(bestEffort.written, bestEffort.heard.taken());
    expectKeyedTakenOnceInOrder();
    for (int i = 0; i < 3; ++i) EXPECT_GE(listed[i], 1) << "reader " << i;
    EXPECT_TRUE(PRESWaitSet_delete(waitSet, sub->worker));
    REDADatabase_destroyExclusiveArea(sub->database, waitSetArea, sub->worker);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

}  // namespace

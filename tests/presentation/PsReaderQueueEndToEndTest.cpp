/* The keyless reader queue end to end: the real reliable writer and reader
 * services over UDP on 127.0.0.1 through the seeded lossy transport (loss,
 * duplicates, reordering; the seed is in every failure message), the
 * reader's sample listener a stand-in of the subscription side that maps
 * its calls to the queue's receive entry points, and an application thread
 * that takes and finishes. Samples 1..N must be taken once each, in order,
 * with intact payloads, also when a keep-all queue of 10 refuses what a
 * slow taker has not made room for (the reader asks for it again). With
 * explicit application acknowledgment the reader service carries the
 * queue's APP_ACK to the writer and its APP_ACK_CONF back, which ends the
 * virtual writer's wait; flushed every millisecond while the application
 * reads, takes and acknowledges and the receive thread confirms, every
 * APP_ACK the writer gets is one the queue's acknowledgments made. */
#include "reliability/ReliableLoopFixture.h"

#include "PsReaderQueueTestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace reliableloop;

/* The a field sample n carries beside b == n: never -1 (which the test
 * plug-in drops), different for neighbours. */
int32_t checkOf(int64_t n)
{
    return static_cast<int32_t>((n * 2654435761u) % 1000003u) + 1;
}

std::string serialized(int64_t n)
{
    const std::vector<char> v = psrq::payload(true, checkOf(n), n);
    return std::string(v.begin(), v.end());
}

/* The subscription side as the reader service sees it: each listener call
 * goes to the queue's entry point for it, the lead being the received
 * set's. The mutex stands for the subscriber's area, which the queue's
 * callers hold. */
class QueueFeeder {
public:
    QueueFeeder(psrq::Queue &queue, PRESPsReaderQueueRemoteWriterQueue *rwq)
        : queue_(queue), rwq_(rwq)
    {
        samples.onNewData = onNewData;
        samples.onLostData = onLostData;
        samples.onCommitData = onCommitData;
        samples.onGetFreeCount = onGetFreeCount;
        fillIdleReaderSlots(&samples, &activity, this);
        samples.onGetAppAck = onGetAppAck;
        samples.onAppAckConf = onAppAckConf;
    }
    QueueFeeder(const QueueFeeder &) = delete;
    QueueFeeder &operator=(const QueueFeeder &) = delete;

    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;
    std::mutex area;
    /* Under area. */
    int refused = 0;    /* newData returned 0 */
    int lostCalls = 0;  /* onLostData */
    int32_t lost = 0;   /* counted lost by the queue */

private:
    static QueueFeeder *of(const void *param)
    {
        return static_cast<QueueFeeder *>(const_cast<void *>(param));
    }

    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                         const REDASequenceNumber *next, MIGGeneratorSample *sample,
                         int reservedCount, const JIXNtpTime *now, const void *,
                         REDAWorker *worker)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        const REDASequenceNumber none = {0, 0};
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        const int stored = PRESPsReaderQueue_newData(
            me->queue_.q, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason, nullptr,
            me->rwq_, COMMENDBitmap_getLead(received), next != nullptr ? next : &none, 1, sample,
            nullptr, nullptr, 0, reservedCount, now, now, nullptr, nullptr, worker);
        me->lost += lost;
        if (!stored) ++me->refused;
        return stored;
    }
    static void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                           int reservedCount, const JIXNtpTime *now, int, const void *,
                           REDAWorker *)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        ++me->lostCalls;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESPsReaderQueue_lostData(me->queue_.q, &lost, &lostReason, &rejected, &rejectedReason,
                                   me->rwq_, COMMENDBitmap_getLead(received), reservedCount, now,
                                   now, nullptr, nullptr);
        me->lost += lost;
    }
    static void onCommitData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                             int reservedCount, const JIXNtpTime *now, const void *,
                             REDAWorker *)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESPsReaderQueue_commitData(me->queue_.q, &lost, &lostReason, &rejected, &rejectedReason,
                                     me->rwq_, COMMENDBitmap_getLead(received), reservedCount, now,
                                     now, nullptr, nullptr);
        me->lost += lost;
    }
    static uint32_t onGetFreeCount(const COMMENDReaderSampleListener *l, const void *,
                                   REDAWorker *)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        const int32_t free = PRESPsReaderQueue_getFreeCount(me->queue_.q, me->rwq_);
        return free < 0 ? 0u : static_cast<uint32_t>(free);
    }

    /* The reader service's periodic APP_ACK: what the writer's queue has
     * to send (nothing without application acknowledgment). */
    static int onGetAppAck(const COMMENDReaderSampleListener *l, const void *, MIGRtpsAppAck *out,
                           REDAWorker *)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        return PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(me->rwq_, out);
    }
    static int onAppAckConf(const COMMENDReaderSampleListener *l, const void *,
                            MIGRtpsAppAck *confirmation, const JIXNtpTime *now, REDAWorker *)
    {
        QueueFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        ++me->confirmations;
        return PRESPsReaderQueue_confirmAcknowledgement(me->queue_.q, &me->rwq_->writerGuid,
                                                        confirmation, now);
    }

    psrq::Queue &queue_;
    PRESPsReaderQueueRemoteWriterQueue *rwq_;

public:
    int confirmations = 0; /* under area */
};

/* The property of a reliable KEEP_ALL queue of the test's reader with no
 * sample limit. */
PRESPsReaderQueueProperty unlimitedReliableQueue()
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = {kReaderHost, kApp, kInstance, kReaderOid};
    p.reliabilityKind = 2;
    p.historyKind = 1; /* keep all */
    p.samples.maximal = -1;
    p.maxSamplesPerRemoteWriter = -1;
    return p;
}

/* One run. maxSamples -1: the queue's default limits. */
struct EndToEndCase {
    const char *name;
    uint64_t seed;
    int samples;
    int32_t maxSamples;
    int32_t takesPerRead; /* -1: all there are */
    int pauseMs;          /* the taker's pause after each take */
    int64_t snBase = 0;   /* the samples are numbered snBase + 1 on */
};

void PrintTo(const EndToEndCase &c, std::ostream *os) { *os << c.name; }

class PsReaderQueueEndToEnd : public ReliableLoopFixture,
                              public ::testing::WithParamInterface<EndToEndCase> {
protected:
    /* The queue, its record of the writer and the feeder in the reader's
     * listeners' place. */
    void makeQueue(const EndToEndCase &c)
    {
        PRESPsReaderQueueProperty p = unlimitedReliableQueue();
        if (c.maxSamples > 0) {
            p.samples.initial = c.maxSamples;
            p.samples.maximal = c.maxSamples;
            p.maxSamplesPerRemoteWriter = c.maxSamples;
        }
        queue.reset(new psrq::Queue(&p));
        ASSERT_NE(nullptr, queue->q);
        rwq = queue->writer({kWriterHost, kApp, kInstance, kWriterOid});
        ASSERT_NE(nullptr, rwq);
        feeder.reset(new QueueFeeder(*queue, rwq));
        readerSamples = &feeder->samples;
        readerActivity = &feeder->activity;
    }

    /* The application: takes (takesPerRead at a time) and finishes under
     * the area until count valid samples were taken or the time is up. */
    void takeAll(const EndToEndCase &c)
    {
        REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
        ASSERT_NE(nullptr, app);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (static_cast<int>(taken.size()) < c.samples &&
               std::chrono::steady_clock::now() < end) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0, infoCount = 0, reason = 0;
            {
                std::lock_guard<std::mutex> lock(feeder->area);
                ASSERT_EQ(1, PRESPsReaderQueue_readOrTake(queue->q, &reason, &data, &count, &infos,
                                                          &infoCount, c.takesPerRead, nullptr, -1,
                                                          -1, -1, -1, nullptr, nullptr, nullptr, 1,
                                                          app));
                for (int32_t i = 0; i < count; ++i) {
                    if (!infos[i]->validData) continue;
                    const psrq::Data *d = static_cast<const psrq::Data *>(data[i]);
                    taken.push_back(*d);
                }
            }
            /* The loans outlive the area, as an application's do. */
            if (infos != nullptr) {
                std::lock_guard<std::mutex> lock(feeder->area);
                PRESPsReaderQueue_finish(queue->q, data, count, infos, infoCount, nullptr, nullptr,
                                         app);
                PRESPsReaderQueue_returnSampleArrays(queue->q, &infos, &data);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(count > 0 ? c.pauseMs : 1));
        }
        REDAWorkerFactory_destroyWorker(factory, app);
    }

    void run()
    {
        const EndToEndCase &c = GetParam();
        snBase = c.snBase;
        ASSERT_NO_FATAL_FAILURE(makeQueue(c));
        LoopSettings s;
        s.lossy.seed = c.seed;
        s.lossy.dropPercent = 20;
        s.lossy.duplicatePercent = 10;
        s.lossy.reorderPercent = 10;
        ASSERT_NO_FATAL_FAILURE(startLoop(s));
        std::thread application([&] { takeAll(c); });
        writeSamples(c.samples, serialized);
        application.join();
        const std::string replay = jixtest::LossyTransport_describe(udp);
        waitAcknowledged(c.samples, replay);

        ASSERT_EQ(size_t(c.samples), taken.size()) << replay;
        for (int i = 0; i < c.samples; ++i) {
            ASSERT_EQ(i + 1, taken[i].b) << replay << ": taken #" << i;
            ASSERT_EQ(checkOf(i + 1), taken[i].a) << replay << ": payload of " << i + 1;
        }
        std::lock_guard<std::mutex> lock(feeder->area);
        EXPECT_EQ(0, feeder->lost) << replay;
        EXPECT_EQ(0, feeder->lostCalls) << replay;
        if (c.maxSamples > 0) {
            EXPECT_GT(feeder->refused, 0) << replay << ": the queue never was full";
        } else {
            EXPECT_EQ(0, feeder->refused) << replay;
        }
        EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(queue->q)) << replay;
        EXPECT_EQ(0, PRESPsReaderQueue_getSamplesInUse(queue->q)) << replay;
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue->q));
        const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
        EXPECT_GT(counts.dropped, 0u) << replay;
        EXPECT_GT(counts.duplicated, 0u) << replay;
        EXPECT_GT(counts.reordered, 0u) << replay;
    }

    void TearDown() override
    {
        ReliableLoopFixture::TearDown(); /* the reader is gone before the queue */
        feeder.reset();
        queue.reset();
    }

    std::unique_ptr<psrq::Queue> queue;
    PRESPsReaderQueueRemoteWriterQueue *rwq = nullptr;
    std::unique_ptr<QueueFeeder> feeder;
    std::vector<psrq::Data> taken; /* the application thread's */
};

TEST_P(PsReaderQueueEndToEnd, SamplesTakenOnceInOrderIntact) { run(); }

INSTANTIATE_TEST_SUITE_P(
    PsReaderQueueEndToEndTest, PsReaderQueueEndToEnd,
    ::testing::Values(EndToEndCase{"reliable_seed41", 41, 200, -1, -1, 0},
                      EndToEndCase{"reliable_seed43", 43, 200, -1, -1, 0},
                      EndToEndCase{"keepAll10_slowTaker_seed42", 42, 60, 10, 1, 5},
                      /* Numbers across the low word's wrap and up to
                       * just below the largest number. */
                      EndToEndCase{"lowWord_seed43", 43, 200, -1, -1, 0, 0xFFFFFFFFll - 100},
                      EndToEndCase{"lowWord_keepAll10_slowTaker_seed42", 42, 60, 10, 1, 5,
                                   0xFFFFFFFFll - 30},
                      EndToEndCase{"largest_seed41", 41, 200, -1, -1, 0, INT64_MAX - 201}),
    [](const ::testing::TestParamInfo<EndToEndCase> &info) {
        return std::string(info.param.name);
    });

/* A content filter passing every sample, in either form. */
int passAll(int32_t, void *, void *, const void *, const void *) { return 1; }

class PsReaderQueueUnreadableEndToEnd : public ReliableLoopFixture {
protected:
    void TearDown() override
    {
        ReliableLoopFixture::TearDown(); /* the reader is gone before the queue */
        feeder.reset();
        queue.reset();
    }
    std::unique_ptr<psrq::Queue> queue;
    std::unique_ptr<QueueFeeder> feeder;
};

/* A reliable keep-all reader that filters in serialized form, and so reads
 * each sample's encapsulation header first, meets sample 7 of 20 with an
 * identifier it does not know: the queue drops that sample as one it
 * cannot read, as it drops one its plug-in cannot read, instead of
 * refusing it. The reader then does not ask for it again and again, and
 * the samples after it are taken in order with the writer's every sample
 * acknowledged. */
TEST_F(PsReaderQueueUnreadableEndToEnd, ASampleWithAnUnknownEncapsulationIsDroppedNotAskedAgain)
{
    constexpr int kSamples = 20;
    constexpr int64_t kUnreadable = 7;
    PRESPsReaderQueueProperty p = unlimitedReliableQueue();
    p.filterOnSerializedOnly = 1;
    static PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluate = passAll;
    policy.evaluateOnSerialized = passAll;
    queue.reset(new psrq::Queue(&p, &policy));
    ASSERT_NE(nullptr, queue->q);
    PRESPsReaderQueueRemoteWriterQueue *rwq =
        queue->writer({kWriterHost, kApp, kInstance, kWriterOid});
    ASSERT_NE(nullptr, rwq);
    feeder.reset(new QueueFeeder(*queue, rwq));
    readerSamples = &feeder->samples;
    readerActivity = &feeder->activity;
    ASSERT_NO_FATAL_FAILURE(startLoop(LoopSettings()));
    writeSamples(kSamples, [](int64_t n) {
        std::string v = serialized(n);
        if (n == kUnreadable) v[0] = v[1] = 0x7F;
        return v;
    });
    waitAcknowledged(kSamples, "");

    std::vector<int64_t> taken;
    {
        std::lock_guard<std::mutex> lock(feeder->area);
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        const int ok = PRESPsReaderQueue_readOrTake(queue->q, &reason, &data, &count, &infos,
                                                    &infoCount, -1, nullptr, -1, -1, -1, -1,
                                                    nullptr, nullptr, nullptr, 1, worker);
        for (int32_t i = 0; ok && i < count; ++i) {
            if (infos[i]->validData) taken.push_back(static_cast<const psrq::Data *>(data[i])->b);
        }
        if (ok && infos != nullptr) {
            PRESPsReaderQueue_finish(queue->q, data, count, infos, infoCount, nullptr, nullptr,
                                     worker);
            PRESPsReaderQueue_returnSampleArrays(queue->q, &infos, &data);
        }
        EXPECT_EQ(0, feeder->refused) << "the unreadable sample was refused, so asked for again";
    }
    std::vector<int64_t> expected;
    for (int64_t n = 1; n <= kSamples; ++n) {
        if (n != kUnreadable) expected.push_back(n);
    }
    EXPECT_EQ(expected, taken);
}

/* The service's reader-queue listener, as a stand-in: it counts the calls
 * that ask for an APP_ACK to be sent (the reader service's periodic flush
 * sends it). */
int countAppAckRequest(const PRESReaderQueueListener *, void *const context[5])
{
    ++*static_cast<std::atomic<int> *>(context[0]);
    return 1;
}
int noTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *) { return 0; }
int noSampleTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *,
                  PRESReaderQueueVirtualSample *)
{
    return 0;
}

class PsReaderQueueAppAckEndToEnd : public ReliableLoopFixture {
protected:
    void TearDown() override
    {
        ReliableLoopFixture::TearDown();
        feeder.reset();
        queue.reset();
    }
    /* An explicitly acknowledging queue of writerGuid's samples (responses
     * up to responseLength octets), the feeder in the reader's listeners'
     * place, and the reader service flushing APP_ACKs every periodMs. */
    void makeQueue(const MIGRtpsGuid &writerGuid, int32_t responseLength, int periodMs)
    {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = {kReaderHost, kApp, kInstance, kReaderOid};
        p.reliabilityKind = 2;
        p.historyKind = 1;
        p.virtualWriterListKind = 1;
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        p.samplesPerAppAck = 1;
        p.maxAppAckResponseLength = responseLength;
        queue.reset(new psrq::Queue(&p, nullptr, nullptr, &listener, context));
        ASSERT_NE(nullptr, queue->q);
        PRESPsReaderQueueRemoteWriterQueue *rwq = queue->writer(writerGuid);
        ASSERT_NE(nullptr, rwq);
        feeder.reset(new QueueFeeder(*queue, rwq));
        readerSamples = &feeder->samples;
        readerActivity = &feeder->activity;
        tuneReader = [periodMs](COMMENDReaderServiceReaderProperty *r) {
            r->acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
            r->appAckPeriod = millis(periodMs);
        };
    }
    /* makeQueue with 16-octet responses flushed every millisecond, the
     * writer's onAppAck checking each APP_ACK against samples 1..n of
     * writerGuid (g_receivedAppAcks, cleared), and the loop started. */
    void startCheckedLoop(const MIGRtpsGuid &writerGuid, int64_t n);
    /* Waits up to 30 s until writerGuid's samples 1..n are acknowledged
     * and confirmed with nothing waiting or pending; *state tells where it
     * stood. */
    void waitConfirmed(const MIGRtpsGuid &writerGuid, int64_t n, bool *idle, std::string *state)
    {
        *idle = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!*idle && std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(feeder->area);
                PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
                    PRESPsReaderQueue_getVirtualWriterList(queue->q), &writerGuid);
                ASSERT_NE(nullptr, w);
                /* Intervals of different responses stay apart: they must
                 * cover 1..n without a hole. */
                int64_t next = 1;
                for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(&w->appAckIntervals);
                     i != nullptr && REDASequenceNumber_toInt64(&i->first) == next;
                     i = REDASequenceNumberIntervalList_getNextInterval(&w->appAckIntervals)) {
                    next = REDASequenceNumber_toInt64(&i->last) + 1;
                }
                *state = "waiting " + std::to_string(w->waitingForAppAckConf) + ", physical writers waiting " +
                         std::to_string(REDAInlineList_getSize(&w->appAckPhysicalWriters)) + ", confirmed up to " +
                         std::to_string(next - 1) + ", pending intervals " +
                         std::to_string(REDASequenceNumberIntervalList_getIntervalCount(&w->pendingAppAckIntervals));
                *idle = w->waitingForAppAckConf == 0 && REDAInlineList_getSize(&w->appAckPhysicalWriters) == 0 &&
                        next == n + 1 && REDASequenceNumberIntervalList_getIntervalCount(&w->pendingAppAckIntervals) == 0;
            }
            if (!*idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<int> appAckRequests{0};
    void *context[5] = {&appAckRequests, nullptr, nullptr, nullptr, nullptr};
    const PRESReaderQueueListener listener = {noTimer, noTimer, noSampleTimer, countAppAckRequest};
    std::unique_ptr<psrq::Queue> queue;
    std::unique_ptr<QueueFeeder> feeder;
};

TEST_F(PsReaderQueueAppAckEndToEnd, AnExplicitAcknowledgmentIsConfirmedByTheWriter)
{
    const MIGRtpsGuid writerGuid = {kWriterHost, kApp, kInstance, kWriterOid};
    ASSERT_NO_FATAL_FAILURE(makeQueue(writerGuid, 0, 20));
    ASSERT_NO_FATAL_FAILURE(startLoop(LoopSettings{}));
    constexpr int N = 5;
    writeSamples(N, serialized);

    /* The application takes the five and acknowledges everything read. */
    REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
    ASSERT_NE(nullptr, app);
    int takenCount = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (takenCount < N && std::chrono::steady_clock::now() < end) {
        std::lock_guard<std::mutex> lock(feeder->area);
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_readOrTake(queue->q, &reason, &data, &count, &infos, &infoCount,
                                                  -1, nullptr, -1, -1, -1, -1, nullptr, nullptr,
                                                  nullptr, 1, app));
        takenCount += count;
        if (infos != nullptr) {
            PRESPsReaderQueue_finish(queue->q, data, count, infos, infoCount, nullptr, nullptr, app);
            PRESPsReaderQueue_returnSampleArrays(queue->q, &infos, &data);
        }
        if (takenCount < N) {
            feeder->area.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            feeder->area.lock();
        }
    }
    ASSERT_EQ(N, takenCount);
    PRESReaderQueueVirtualWriter *w = nullptr;
    {
        std::lock_guard<std::mutex> lock(feeder->area);
        w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            PRESPsReaderQueue_getVirtualWriterList(queue->q), &writerGuid);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeAllReadSamples(queue->q, nullptr));
        EXPECT_EQ(1, w->waitingForAppAckConf);
        EXPECT_EQ(1, REDAInlineList_getSize(&w->appAckPhysicalWriters));
    }
    EXPECT_EQ(1, appAckRequests.load()) << "one acknowledgment of the period 1: one request";

    /* The periodic flush sends the APP_ACK; the writer confirms it. */
    bool idle = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!idle && std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(feeder->area);
            idle = w->waitingForAppAckConf == 0 && REDAInlineList_getSize(&w->appAckPhysicalWriters) == 0;
        }
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(idle) << "the APP_ACK_CONF never ended the wait";
    EXPECT_GE(publication.count(jixtest::StandInSlot::onAppAck), 1);
    std::lock_guard<std::mutex> lock(feeder->area);
    EXPECT_GE(feeder->confirmations, 1);
    REDASequenceNumberInterval *acked = REDASequenceNumberIntervalList_getFirstInterval(&w->appAckIntervals);
    ASSERT_NE(nullptr, acked);
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&acked->first));
    EXPECT_EQ(N, REDASequenceNumber_toInt64(&acked->last));
    EXPECT_EQ(1u, w->ackEpoch);
    REDAWorkerFactory_destroyWorker(factory, app);
}

/* What the writer receives in each APP_ACK, checked as it arrives on the
 * writer's receive thread: every interval within [1, last], of the one
 * virtual writer, with the response an acknowledgment gave ("ack" and a
 * number). */
struct ReceivedAppAcks {
    std::atomic<int> count{0};
    std::atomic<int> bad{0};
    std::atomic<int64_t> highest{0};
    MIGRtpsGuid virtualGuid{};
    int64_t last = 0;
};
ReceivedAppAcks *g_received = nullptr;
/* Outlives every test body: the writer's receive thread may deliver an
 * APP_ACK to checkAppAck until the tear-down stops it. */
ReceivedAppAcks g_receivedAppAcks;

bool wellFormedResponse(const REDASequenceNumberInterval *iv)
{
    if (!iv->userDataValid) return false;
    const std::string text(iv->userData.pointer, static_cast<size_t>(iv->userData.length));
    return text.size() > 3 && text.compare(0, 3, "ack") == 0 &&
           text.find_first_not_of("0123456789", 3) == std::string::npos;
}

int checkAppAck(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *, const void *appAck,
                const MIGRtpsGuid *, const MIGRtpsGuid *, const JIXNtpTime *, REDAWorker *)
{
    ReceivedAppAcks &r = *g_received;
    r.count.fetch_add(1);
    auto *ack = static_cast<MIGRtpsAppAck *>(const_cast<void *>(appAck));
    int writers = 0;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(ack); e != nullptr;
         e = MIGRtpsAppAck_getNextVirtualWriter(ack)) {
        ++writers;
        if (MIGRtpsGuid_compare(&e->virtualGuid, &r.virtualGuid) != 0) r.bad.fetch_add(1);
        int intervals = 0;
        for (REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e); iv != nullptr;
             iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            ++intervals;
            const int64_t first = REDASequenceNumber_toInt64(&iv->first);
            const int64_t last = REDASequenceNumber_toInt64(&iv->last);
            if (first < 1 || first > last || last > r.last || !wellFormedResponse(iv)) r.bad.fetch_add(1);
            int64_t seen = r.highest.load();
            while (last > seen && !r.highest.compare_exchange_weak(seen, last)) {
            }
        }
        if (intervals == 0) r.bad.fetch_add(1);
    }
    if (writers != 1) r.bad.fetch_add(1);
    return 1;
}

void PsReaderQueueAppAckEndToEnd::startCheckedLoop(const MIGRtpsGuid &writerGuid, int64_t n)
{
    ReceivedAppAcks &r = g_receivedAppAcks;
    r.count = 0;
    r.bad = 0;
    r.highest = 0;
    r.virtualGuid = writerGuid;
    r.last = n;
    g_received = &r;
    ASSERT_NO_FATAL_FAILURE(makeQueue(writerGuid, 16, 1));
    writerSamples.onAppAck = checkAppAck;
    ASSERT_NO_FATAL_FAILURE(startLoop(LoopSettings{}));
}

/* The reader service flushes APP_ACKs every millisecond on its event
 * thread while the application thread reads, takes and acknowledges with
 * a response under the area, and the receive thread applies the writer's
 * confirmations: what each APP_ACK carries was copied when the record was
 * handed out, so the send never walks lists that change under it (the
 * thread sanitizer runs this). In the end every sample is acknowledged,
 * confirmed, and nothing waits. */
TEST_F(PsReaderQueueAppAckEndToEnd, FlushesRaceWithConfirmationsReadsAndTakes)
{
    const MIGRtpsGuid writerGuid = {kWriterHost, kApp, kInstance, kWriterOid};
    constexpr int N = 400;
    ReceivedAppAcks &received = g_receivedAppAcks;
    ASSERT_NO_FATAL_FAILURE(startCheckedLoop(writerGuid, N));

    /* The application: a read, then a take of what is there, each sample
     * acknowledged after its take with a response naming the round. */
    std::atomic<int> taken{0};
    std::atomic<bool> failed{false};
    std::thread application([&] {
        REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
        if (app == nullptr) {
            failed = true;
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int round = 0; taken.load() < N && std::chrono::steady_clock::now() < end; ++round) {
            for (int take = 0; take <= 1; ++take) {
                std::lock_guard<std::mutex> lock(feeder->area);
                void **data = nullptr;
                PRESLoanedSampleInfo **infos = nullptr;
                int32_t count = 0, infoCount = 0, reason = 0;
                if (PRESPsReaderQueue_readOrTake(queue->q, &reason, &data, &count, &infos, &infoCount,
                                                 take ? -1 : 3, nullptr, -1, -1, -1, -1, nullptr,
                                                 nullptr, nullptr, take, app) != 1) {
                    failed = true;
                    break;
                }
                if (take) taken += count;
                if (infos != nullptr) {
                    PRESPsReaderQueue_finish(queue->q, data, count, infos, infoCount, nullptr, nullptr,
                                             app);
                    PRESPsReaderQueue_returnSampleArrays(queue->q, &infos, &data);
                }
                if (take && count > 0) {
                    std::string text = "ack" + std::to_string(round);
                    REDABuffer response = {static_cast<int32_t>(text.size()), &text[0]};
                    if (PRESPsReaderQueue_acknowledgeAllReadSamples(queue->q, &response) != 1) {
                        failed = true;
                    }
                }
            }
            if (failed) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        REDAWorkerFactory_destroyWorker(factory, app);
    });
    writeSamples(N, serialized);
    application.join();
    ASSERT_FALSE(failed.load());
    ASSERT_EQ(N, taken.load());

    bool idle = false;
    std::string state;
    ASSERT_NO_FATAL_FAILURE(waitConfirmed(writerGuid, N, &idle, &state));
    EXPECT_TRUE(idle) << "every sample acknowledged and confirmed, nothing waiting: " << state;
    EXPECT_GT(received.count.load(), 1);
    EXPECT_EQ(0, received.bad.load()) << "an APP_ACK carried what no acknowledgment gave";
    EXPECT_EQ(N, received.highest.load());
    std::lock_guard<std::mutex> lock(feeder->area);
    EXPECT_GT(feeder->confirmations, 1);
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(queue->q));
}

/* Every sample acknowledged on its own with a response of its own keeps
 * its interval apart: one APP_ACK of 320 intervals (9000 octets), more
 * than the generator's 8192-octet encoding buffer holds copied. The
 * periodic flush sends it whole and the writer confirms all of it. */
TEST_F(PsReaderQueueAppAckEndToEnd, AnAcknowledgmentLargerThanTheEncodingBufferIsConfirmed)
{
    const MIGRtpsGuid writerGuid = {kWriterHost, kApp, kInstance, kWriterOid};
    constexpr int N = 320;
    ReceivedAppAcks &received = g_receivedAppAcks;
    ASSERT_NO_FATAL_FAILURE(startCheckedLoop(writerGuid, N));
    writeSamples(N, serialized);

    REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
    ASSERT_NE(nullptr, app);
    int taken = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken < N && std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(feeder->area);
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0, infoCount = 0, reason = 0;
            ASSERT_EQ(1, PRESPsReaderQueue_readOrTake(queue->q, &reason, &data, &count, &infos,
                                                      &infoCount, -1, nullptr, -1, -1, -1, -1,
                                                      nullptr, nullptr, nullptr, 1, app));
            taken += count;
            if (infos != nullptr) {
                PRESPsReaderQueue_finish(queue->q, data, count, infos, infoCount, nullptr, nullptr,
                                         app);
                PRESPsReaderQueue_returnSampleArrays(queue->q, &infos, &data);
            }
        }
        if (taken < N) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    REDAWorkerFactory_destroyWorker(factory, app);
    ASSERT_EQ(N, taken);
    {
        /* All under the area: the next flush finds every interval. */
        std::lock_guard<std::mutex> lock(feeder->area);
        for (int64_t sn = 1; sn <= N; ++sn) {
            std::string text = "ack" + std::to_string(sn);
            REDABuffer response = {static_cast<int32_t>(text.size()), &text[0]};
            const REDASequenceNumber at = REDASequenceNumber_fromInt64(sn);
            ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(queue->q, nullptr, &writerGuid,
                                                                     &at, &at, &response))
                << sn;
        }
    }
    bool idle = false;
    std::string state;
    ASSERT_NO_FATAL_FAILURE(waitConfirmed(writerGuid, N, &idle, &state));
    EXPECT_TRUE(idle) << "the whole acknowledgment confirmed, nothing waiting: " << state;
    EXPECT_EQ(0, received.bad.load()) << "an APP_ACK carried what no acknowledgment gave";
    EXPECT_EQ(N, received.highest.load());
}

}  // namespace


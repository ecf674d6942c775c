/* The availability timeouts on a real event thread against a receive
 * thread: a keyless reader whose queue keeps a virtual writer list with a
 * data availability wait, the service's timers posted to an active event
 * generator, a receive thread handing a relay's DATA (copies of another
 * writer's samples with gaps in their virtual sequence numbers, so a
 * sample behind a gap waits for its timeout) to the service's reader
 * sample listener, and an application thread taking. Every sample must be
 * taken once, in order, some committed by the event thread (and, in
 * pairs, some by the receive thread), with nothing left waiting, held or
 * lent. The three threads meet only in the reader's subscriber area. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/ReaderQueueVirtualWriterList.h"

#include "event/ActiveGenerator.h"
#include "event/EventTimer.h"

#include "PsServiceReaderSampleListenerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rsl::RemoteWriterRO;

constexpr int kSamples = 400;
/* The writer whose samples the relay (the fixture's writer) forwards. */
const MIGRtpsGuid kOrigin = {0x0C0C0C0C, 4, 4, 0x202};
/* 20 ms as an NTP fraction. */
constexpr uint32_t kDataWaitFrac = 85899346u;

/* The thread the event generator runs its listeners on. */
std::atomic<std::thread::id> g_eventThread;
std::atomic<int> g_onEventThread{0};
std::atomic<int> g_onOtherThreads{0};

void onDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *)
{
    if (std::this_thread::get_id() == g_eventThread.load()) {
        ++g_onEventThread;
    } else {
        ++g_onOtherThreads;
    }
}

/* How the receive thread numbers and paces the origin's samples. */
struct Pattern {
    const char *name;
    int64_t (*virtualSn)(int i);  /* of the i-th delivery */
    bool waitForPredecessors; /* every 50th delivery waits until all
                                 before it were taken: it then continues
                                 the committed ones */
};

void PrintTo(const Pattern &p, std::ostream *os) { *os << p.name; }

class ReaderTimersThreadsTest : public rsl::DeliveryFixture,
                                public ::testing::WithParamInterface<Pattern> {
protected:
    void SetUp() override
    {
        rsl::DeliveryFixture::SetUp();
        service->enabled = 1; /* the timeout handlers run only for an enabled service */
        g_onEventThread = 0;
        g_onOtherThreads = 0;
        threadListener.onStarted = [](void *, void *, REDAWorker *) {
            g_eventThread = std::this_thread::get_id();
        };
        threadListener.onStopped = [](void *, void *param, REDAWorker *) {
            static_cast<ReaderTimersThreadsTest *>(param)->stopped = 1;
        };
        threadListener.onStoppedParam = this;
        timer = JIXEventSmartTimer_new();
        ASSERT_NE(nullptr, timer);
        generator = JIXEventActiveGenerator_new("timers", factory, clock, timer, &threadListener,
                                                nullptr, nullptr, worker);
        ASSERT_NE(nullptr, generator);
        savedGenerator = service->blocking.eventGenerator;
        service->blocking.eventGenerator = &generator->base;
    }
    void TearDown() override
    {
        /* The event thread stops before the reader and its queue go. */
        if (generator != nullptr) {
            EXPECT_EQ(1, JIXEventActiveGenerator_shutdown(generator, worker));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (stopped.load() == 0 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(1, stopped.load());
            EXPECT_EQ(1, JIXEventActiveGenerator_delete(generator, worker));
            generator = nullptr;
        }
        if (service != nullptr) {
            service->blocking.eventGenerator = savedGenerator;
            service->enabled = 0;
        }
        rsl::DeliveryFixture::TearDown();
        if (timer != nullptr) JIXEventSmartTimer_delete(timer);
    }

    /* The keyless reader of the data availability wait, its listener
     * counting where notifications run. */
    PRESPsServiceReaderRW *waitingReader()
    {
        PRESPsServiceReaderRW *rw =
            enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) {
                r->qos.reliable = 1;
                r->qos.availability.maxDataAvailabilityWaitingTime = {0, kDataWaitFrac};
                r->qos.availability.maxEndpointAvailabilityWaitingTime = {0, 0};
                r->qos.resourceLimits.maxSamples = -1;
                r->qos.readerResourceLimits.maxSamplesPerRemoteWriter = -1;
            });
        if (rw == nullptr) return nullptr;
        listener = {};
        listener.onDataAvailable = onDataAvailable;
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        return rw;
    }

    /* The reliable match of the relay's one channel. */
    bool reliableMatch(PRESPsServiceReaderRW *rw, RemoteWriterRO *ref)
    {
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, ref, false);
        if (m == nullptr) return false;
        void *rwq = remoteWriterQueue(rw->queue, rsl::kWriter, 2);
        if (rwq == nullptr) return false;
        linkQueue(m, rw->queue, rwq, true);
        return true;
    }

    /* As the reliable service hands the relay's DATA of sn, a copy of
     * the origin's virtualSn, on the given worker. */
    int deliver(const RemoteWriterRO &ref, int64_t sn, int64_t virtualSn, REDAWorker *w)
    {
        const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(virtualSn),
                                                     static_cast<int32_t>(virtualSn));
        const std::vector<char> qos = psrq::originalWriter(kOrigin, virtualSn);
        MIGGeneratorSample s = psrq::received(true, sn, data, &qos);
        const JIXNtpTime now = PRESPsService_externalNow(service);
        COMMENDBitmap window; /* everything up to sn received */
        std::memset(&window, 0, sizeof window);
        window.lead = REDASequenceNumber_fromInt64(sn);
        const REDASequenceNumber missing = REDASequenceNumber_fromInt64(sn + 1);
        return service->commendListeners.readerSampleListener.onNewData(
            &service->commendListeners.readerSampleListener, &window, &missing, &s, -1, &now, &ref,
            w);
    }

    JIXEventThreadListener threadListener = {};
    std::atomic<int> stopped{0};
    JIXEventTimer *timer = nullptr;
    JIXEventActiveGenerator *generator = nullptr;
    JIXEventGenerator *savedGenerator = nullptr;
    PRESPsReaderListener listener = {};
};

TEST_P(ReaderTimersThreadsTest, TimeoutsCommitWhileTheReceiveThreadDelivers)
{
    const Pattern &pattern = GetParam();
    PRESPsServiceReaderRW *rw = waitingReader();
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_TRUE(reliableMatch(rw, &ref));
    PRESReaderQueueVirtualWriterList *list =
        PRESPsReaderQueue_getVirtualWriterList(keyless(rw->queue));
    ASSERT_NE(nullptr, list) << "the availability wait keeps a virtual writer list";

    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(factory, "receive");
    REDAWorker *appWorker = REDAWorkerFactory_createWorker(factory, "app");
    ASSERT_TRUE(receiveWorker && appWorker);
    std::vector<int64_t> sent;
    for (int i = 0; i < kSamples; ++i) sent.push_back(pattern.virtualSn(i));

    std::atomic<int> refused{0};
    std::atomic<size_t> takenCount{0};
    std::thread receive([&] {
        for (size_t i = 0; i < sent.size(); ++i) {
            /* pauses let the timeouts fall between deliveries */
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (pattern.waitForPredecessors && i % 50 == 49) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (takenCount.load() < i && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (!deliver(ref, static_cast<int64_t>(i) + 1, sent[i], receiveWorker)) ++refused;
        }
    });

    std::vector<int32_t> taken;
    int failedTakes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        psread::Lent l;
        int32_t reason = 0;
        if (PRESPsReader_readOrTakeI(&rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos,
                                     &l.infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                     appWorker) != 1) {
            ++failedTakes;
            break;
        }
        for (int32_t i = 0; i < l.sampleCount; ++i) {
            if (l.infos[i]->validData) taken.push_back(static_cast<psrq::Data *>(l.samples[i])->a);
        }
        takenCount = taken.size();
        if (l.sampleCount > 0) {
            PRESPsReader_finish(&rw->reader, l.samples, l.sampleCount, l.infos, l.infoCount, 1,
                                appWorker);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    receive.join();
    EXPECT_EQ(0, failedTakes) << "a take failed";
    EXPECT_EQ(0, refused.load());

    ASSERT_EQ(sent.size(), taken.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i], taken[i]) << "taken #" << i << ": once each, in order";
    }
    EXPECT_GT(g_onEventThread.load(), 0) << "no sample was committed by a timeout";
    if (pattern.waitForPredecessors) {
        EXPECT_GT(g_onOtherThreads.load(), 0) << "no successor was committed on arrival";
    }
    EXPECT_LE(g_onEventThread.load() + g_onOtherThreads.load(), kSamples)
        << "at most one notification per commit";

    /* Nothing is left waiting, held or lent. */
    EXPECT_EQ(nullptr,
              PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list));
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(keyless(rw->queue)));
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesInUse(keyless(rw->queue)));
    EXPECT_FALSE(anyLoans(rw));
    REDAWorkerFactory_destroyWorker(factory, receiveWorker);
    REDAWorkerFactory_destroyWorker(factory, appWorker);
}

/* Every sample behind a gap of two waits for its timeout; in pairs, the
 * second continues the first, so it is committed with it by the timeout
 * or, when it comes after that (every 50th waits for it), at once by the
 * receive thread. */
INSTANTIATE_TEST_SUITE_P(
    PsServiceReaderTimersThreadsTest, ReaderTimersThreadsTest,
    ::testing::Values(Pattern{"everySampleBehindAGap",
                              [](int i) { return static_cast<int64_t>(3 * i + 1); },
                              false},
                      Pattern{"pairsTheReceiveThreadCompletes",
                              [](int i) { return static_cast<int64_t>(i + i / 2 + 1); },
                              true}),
    [](const ::testing::TestParamInfo<Pattern> &info) { return std::string(info.param.name); });

}  // namespace

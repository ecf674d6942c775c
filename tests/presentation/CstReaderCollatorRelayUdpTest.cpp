/* A relayed stream end to end: the reliable writer of one participant is a
 * relay whose every DATA (and every repair) carries the original writer
 * information of a writer that never appears on the wire; the keyed
 * reader queue of the other participant, fed over UDP on 127.0.0.1
 * through the real reliable writer and reader services and the seeded
 * lossy transport, holds the samples under that original writer's
 * virtual writer. An application thread takes instance by instance:
 * every sample arrives once, in the original writer's order within its
 * instance, with the original writer's GUID and number; the reliable
 * writer hears every number acknowledged, and the application's
 * acknowledgment of all it read covers the original writer's numbers
 * from 1 through the last, not the relay's, and reaches the relay writer
 * as an APP_ACK over the wire. */
#include "reliability/ReliableLoopFixture.h"

#include "CstReaderCollatorLoopFeeder.h"
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "CstReaderCollatorVirtualSupport.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace reliableloop;
using jixtest::KeyedFeeder;
using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

constexpr int32_t kInstances = 5;
constexpr int kSamples = 60;
/* the writer the relay copies; only its GUID travels, in the copies */
const MIGRtpsGuid kOriginal = {0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D, 0x302};
/* the relay's number n carries the original writer's number n + offset */
constexpr int64_t kOriginalOffset = 0;

int32_t keyOf(int64_t n)
{
    return static_cast<int32_t>((n - 1) % kInstances) + 1;
}

std::string payloadOf(int64_t n)
{
    jixtest::Octets o(true);
    o.encapsulation().sampleBody(keyOf(n));
    return std::string(o.v.begin(), o.v.end());
}

/* The relay's DATA go out little-endian: so does their inline QoS. */
std::string originalInfoOf(int64_t n)
{
    const jixtest::Octets qos = jixtest::originalWriterQos(
        true, kOriginal, static_cast<uint32_t>(n + kOriginalOffset));
    return std::string(qos.v.begin(), qos.v.end());
}

/* The APP_ACKs the relay writer was given: each virtual writer's GUID
 * and intervals as "host:first-last ...". */
std::mutex g_appAckMutex;
std::vector<std::string> *g_appAcks = nullptr;
int recordAppAck(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                 const void *appAck, const MIGRtpsGuid *, const MIGRtpsGuid *, const JIXNtpTime *,
                 REDAWorker *)
{
    auto *ack = static_cast<MIGRtpsAppAck *>(const_cast<void *>(appAck));
    std::string text;
    for (MIGRtpsAppAckPerVirtualWriter *w = MIGRtpsAppAck_getFirstVirtualWriter(ack); w != nullptr;
         w = MIGRtpsAppAck_getNextVirtualWriter(ack)) {
        text += (text.empty() ? "" : " ") + std::to_string(w->virtualGuid.hostId) + ":";
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(w);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(w)) {
            text += std::to_string(REDASequenceNumber_toInt64(&i->first)) + "-" +
                    std::to_string(REDASequenceNumber_toInt64(&i->last));
        }
    }
    std::lock_guard<std::mutex> lock(g_appAckMutex);
    if (g_appAcks != nullptr) g_appAcks->push_back(text);
    return 1;
}

/* What the application saw of one sample. */
struct Taken {
    int64_t virtualSn;
    int64_t relaySn;
    bool fromOriginal;
};

class CstReaderCollatorRelayUdp : public jixtest::KeyedLoopFixture,
                                  public ::testing::WithParamInterface<uint64_t> {
protected:
    void makeQueue()
    {
        KeyedLoopFixture::makeQueue([](PRESCstReaderCollatorProperty *p) {
            p->acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        });
    }

    /* The application: takes instance by instance under the area until
     * every sample was taken or the time is up. */
    void takeAll()
    {
        REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
        ASSERT_NE(nullptr, app);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int total = 0;
        while (total < kSamples && std::chrono::steady_clock::now() < end) {
            total += jixtest::takeEachInstanceOnce(
                queue, *feeder, app,
                [&](const KeyedTestSample *sample, const PRESLoanedSampleInfo *info) {
                    taken[sample->key].push_back(
                        {REDASequenceNumber_toInt64(&info->publicationVirtualSn),
                         REDASequenceNumber_toInt64(&info->publicationSn),
                         MIGRtpsGuid_compare(&info->publicationVirtualGuid, &kOriginal) == 0});
                },
                [] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        REDAWorkerFactory_destroyWorker(factory, app);
    }

    std::map<int32_t, std::vector<Taken>> taken; /* key -> what the application took */
};

TEST_P(CstReaderCollatorRelayUdp, RelayedSamplesArriveOnceInTheOriginalWritersOrder)
{
    ASSERT_NO_FATAL_FAILURE(makeQueue());
    LoopSettings s;
    s.lossy.seed = GetParam();
    s.lossy.dropPercent = 20;
    s.lossy.duplicatePercent = 10;
    s.lossy.reorderPercent = 10;
    std::vector<std::string> appAcks;
    {
        std::lock_guard<std::mutex> lock(g_appAckMutex);
        g_appAcks = &appAcks;
    }
    struct Forget {
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(g_appAckMutex);
            g_appAcks = nullptr;
        }
    } forget;
    writerSamples.onAppAck = recordAppAck; /* the relay writer's listener */
    ASSERT_NO_FATAL_FAILURE(startLoop(s));
    std::thread application([&] { takeAll(); });
    for (int64_t n = 1; n <= kSamples; ++n) {
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(n);
        const std::string payload = payloadOf(n), qos = originalInfoOf(n);
        publication.addSample(sn, payload, qos); /* repairs carry the copy's origin too */
        ASSERT_TRUE(relloop::writeSample(writerService, &writer, sn, payload, clock, worker, qos))
            << "sample " << n;
    }
    application.join();
    const std::string replay = jixtest::LossyTransport_describe(udp);
    waitAcknowledged(kSamples, replay);

    /* Once each, in the original writer's order within each instance, with
     * the original writer's identity and number. */
    ASSERT_EQ(size_t(kInstances), taken.size()) << replay;
    for (const auto &i : taken) {
        std::vector<int64_t> numbers, expected;
        for (const Taken &t : i.second) {
            numbers.push_back(t.virtualSn);
            EXPECT_TRUE(t.fromOriginal) << replay << ": instance " << i.first << " #" << t.virtualSn;
            EXPECT_EQ(t.virtualSn, t.relaySn + kOriginalOffset) << replay;
        }
        for (int64_t n = 1; n <= kSamples; ++n) {
            if (keyOf(n) == i.first) expected.push_back(n + kOriginalOffset);
        }
        EXPECT_EQ(expected, numbers) << replay << ": instance " << i.first;
    }

    std::unique_lock<std::mutex> lock(feeder->area);
    EXPECT_EQ(0, feeder->lost) << replay;
    EXPECT_EQ(0, feeder->lostCalls) << replay;
    EXPECT_EQ(0, rwq->pendingSampleCount) << replay;
    EXPECT_EQ(0, queue->polledCount) << replay;
    EXPECT_FALSE(PRESCstReaderCollator_hasOutstandingLoans(queue));
    /* the application's acknowledgment is the original writer's numbers */
    PRESReaderQueueVirtualWriter *original =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &kOriginal);
    ASSERT_NE(nullptr, original) << replay;
    EXPECT_EQ((std::vector<std::string>{}), jixtest::intervalsOf(&original->appAckIntervals))
        << "taking acknowledges nothing";
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1-" + std::to_string(kSamples + kOriginalOffset)}),
              jixtest::intervalsOf(&original->appAckIntervals))
        << replay;
    const MIGRtpsGuid relay = {kWriterHost, kApp, kInstance, kWriterOid};
    PRESReaderQueueVirtualWriter *own =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &relay);
    if (own != nullptr) {
        EXPECT_EQ((std::vector<std::string>{}), jixtest::intervalsOf(&own->readIntervals))
            << "nothing was read of the relay's own numbers";
    }
    lock.unlock();

    /* The reader sends that acknowledgment to the relay writer as an
     * APP_ACK over the lossy transport (again, until one arrives): it names
     * the original writer and its numbers 1 through the last. */
    const std::string wanted = std::to_string(kOriginal.hostId) + ":1-" +
                               std::to_string(kSamples + kOriginalOffset);
    const bool arrived = eventually(
        [&] {
            MIGRtpsAppAck ack;
            std::memset(&ack, 0, sizeof ack);
            {
                std::lock_guard<std::mutex> area(feeder->area);
                EXPECT_EQ(1, PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(rwq,
                                                                                           &ack));
            }
            /* sent without the queue's lock: the receive thread takes the
             * reader's area first and the queue's lock inside it */
            int failReason = 0;
            EXPECT_EQ(1, readerService->head.sendAppAck(&readerService->head, &failReason,
                                                        &readerRecord, &relay, &ack, worker))
                << failReason;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> acks(g_appAckMutex);
            return !appAcks.empty();
        },
        std::chrono::milliseconds(20000));
    ASSERT_TRUE(arrived) << replay;
    {
        std::lock_guard<std::mutex> acks(g_appAckMutex);
        /* (the relay's own numbers ride along under its own GUID: what the
         * stand-in's idle confirmation slot leaves of them is not this
         * test's concern) */
        for (const std::string &a : appAcks) {
            std::vector<std::string> entries;
            std::istringstream words(a);
            for (std::string w; words >> w;) entries.push_back(w);
            EXPECT_EQ(1, std::count(entries.begin(), entries.end(), wanted)) << replay << ": " << a;
        }
    }
    const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
    EXPECT_GT(counts.dropped, 0u) << replay;
}

/* The same relayed stream to a reader that waits for availability under
 * instance access scope (the duplicate test per instance) and no
 * application acknowledgment: the original writer's virtual writer
 * releases every virtual sample in turn as the reliable path brings it,
 * so the application takes all of them, once each and in the original
 * writer's order within each instance, though no data availability
 * timeout ever releases one (the wait is infinite). */
TEST_P(CstReaderCollatorRelayUdp, WaitingForAvailabilityUnderInstanceScopeDeliversEverySample)
{
    ASSERT_NO_FATAL_FAILURE(KeyedLoopFixture::makeQueue([](PRESCstReaderCollatorProperty *p) {
        p->virtualWriterMode = 2;
        p->accessScope = 0;
        p->maxDataAvailabilityWaitingTime = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }));
    LoopSettings s;
    s.lossy.seed = GetParam();
    s.lossy.dropPercent = 20;
    s.lossy.duplicatePercent = 10;
    s.lossy.reorderPercent = 10;
    ASSERT_NO_FATAL_FAILURE(startLoop(s));
    std::thread application([&] { takeAll(); });
    for (int64_t n = 1; n <= kSamples; ++n) {
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(n);
        const std::string payload = payloadOf(n), qos = originalInfoOf(n);
        publication.addSample(sn, payload, qos);
        ASSERT_TRUE(relloop::writeSample(writerService, &writer, sn, payload, clock, worker, qos))
            << "sample " << n;
    }
    application.join();
    const std::string replay = jixtest::LossyTransport_describe(udp);
    waitAcknowledged(kSamples, replay);

    ASSERT_EQ(size_t(kInstances), taken.size()) << replay;
    for (const auto &i : taken) {
        std::vector<int64_t> numbers, expected;
        for (const Taken &t : i.second) {
            numbers.push_back(t.virtualSn);
            EXPECT_TRUE(t.fromOriginal)
                << replay << ": instance " << i.first << " #" << t.virtualSn;
        }
        for (int64_t n = 1; n <= kSamples; ++n) {
            if (keyOf(n) == i.first) expected.push_back(n + kOriginalOffset);
        }
        EXPECT_EQ(expected, numbers) << replay << ": instance " << i.first;
    }
    std::unique_lock<std::mutex> lock(feeder->area);
    EXPECT_EQ(0, feeder->lost) << replay;
    EXPECT_EQ(0, jixtest::waitingCopiesOf(queue)) << replay;
    EXPECT_EQ(0, rwq->virtualQueuedCount) << replay;
    EXPECT_EQ(0, queue->polledCount) << replay;
    lock.unlock();
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u) << replay;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CstReaderCollatorRelayUdp, ::testing::Values(7u, 2027u));

}  // namespace

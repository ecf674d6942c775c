/* The keyed reader queue end to end through the real reliable writer and
 * reader services over UDP on 127.0.0.1 and the seeded lossy transport
 * (loss, duplicates, reordering; the seed is in every failure message).
 * The reader's sample listener is a stand-in of the subscription side that
 * maps its calls to the keyed queue's ordered entry points (newData,
 * commitData, lostData, the free count); an application thread takes
 * instance by instance and finishes, and retries committal after each
 * finish as the service does. Every sample must be taken once, in its
 * writer's order, in its own instance. */
#include "reliability/ReliableLoopFixture.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorLoopFeeder.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace reliableloop;
using jixtest::KeyedFeeder;
using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

constexpr int32_t kInstances = 10;

int32_t keyOf(int64_t n)
{
    return static_cast<int32_t>((n - 1) % kInstances) + 1;
}

/* Sample n of the writer: the keyed test type's octets of its key. */
std::string serialized(int64_t n)
{
    jixtest::Octets o(true);
    o.encapsulation().sampleBody(keyOf(n));
    return std::string(o.v.begin(), o.v.end());
}

struct Case {
    const char *name;
    uint64_t seed;
    int samples;
    int32_t maxSamplesPerInstance; /* -1: none */
    int pauseMs;                   /* the taker's pause after each take */
    int64_t snBase = 0;            /* the samples are numbered snBase + 1 on */
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CstReaderCollatorReliableUdp : public jixtest::KeyedLoopFixture,
                                     public ::testing::WithParamInterface<Case> {
protected:
    void makeQueue(const Case &c)
    {
        KeyedLoopFixture::makeQueue([&](PRESCstReaderCollatorProperty *p) {
            p->maxSamplesPerInstance = c.maxSamplesPerInstance;
        });
    }

    /* The application: takes instance by instance and finishes under the
     * area until every sample was taken or the time is up; a finish is
     * followed by the retry the service would run. */
    void takeAll(const Case &c)
    {
        REDAWorker *app = REDAWorkerFactory_createWorker(factory, "app");
        ASSERT_NE(nullptr, app);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int total = 0;
        while (total < c.samples && std::chrono::steady_clock::now() < end) {
            const int takenNow = jixtest::takeEachInstanceOnce(
                queue, *feeder, app,
                [&](const KeyedTestSample *sample, const PRESLoanedSampleInfo *info) {
                    taken[sample->key].push_back(REDASequenceNumber_toInt64(&info->publicationSn));
                },
                [&] {
                    const JIXNtpTime now = {1, 0};
                    int32_t lost = 0, rejected = 0;
                    PRESCstReaderCollator_retryCommittal(queue, &lost, nullptr, &rejected,
                                                         nullptr, nullptr, &now, &now, nullptr,
                                                         nullptr, app);
                    feeder->lost += lost;
                });
            total += takenNow;
            std::this_thread::sleep_for(std::chrono::milliseconds(takenNow > 0 ? c.pauseMs : 1));
        }
        REDAWorkerFactory_destroyWorker(factory, app);
    }

    void run()
    {
        const Case &c = GetParam();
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

        /* Each instance got its samples once each, in the writer's order. */
        ASSERT_EQ(size_t(kInstances), taken.size()) << replay;
        for (const auto &i : taken) {
            std::vector<int64_t> expected;
            for (int64_t n = 1; n <= c.samples; ++n) {
                if (keyOf(n) == i.first) expected.push_back(snBase + n);
            }
            EXPECT_EQ(expected, i.second) << replay << ": instance " << i.first;
        }
        std::lock_guard<std::mutex> lock(feeder->area);
        EXPECT_EQ(0, feeder->lost) << replay;
        EXPECT_EQ(0, feeder->lostCalls) << replay;
        if (c.maxSamplesPerInstance > 0) {
            EXPECT_GT(feeder->rejected, 0) << replay << ": no entry ever waited for room";
        }
        EXPECT_EQ(0, rwq->pendingSampleCount) << replay;
        EXPECT_EQ(0, queue->polledCount) << replay;
        EXPECT_FALSE(PRESCstReaderCollator_hasOutstandingLoans(queue));
        const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
        EXPECT_GT(counts.dropped, 0u) << replay;
        EXPECT_GT(counts.duplicated, 0u) << replay;
        EXPECT_GT(counts.reordered, 0u) << replay;
    }

    std::map<int32_t, std::vector<int64_t>> taken; /* key -> writer SNs, the application's */
};

TEST_P(CstReaderCollatorReliableUdp, SamplesTakenOncePerInstanceInOrder) { run(); }

INSTANTIATE_TEST_SUITE_P(
    CstReaderCollatorReliableUdpTest, CstReaderCollatorReliableUdp,
    ::testing::Values(Case{"reliable_seed41", 41, 200, -1, 0},
                      /* A slow taker and two samples per instance: entries
                       * wait for room and the retries commit them. */
                      Case{"perInstance2_slowTaker_seed42", 42, 80, 2, 5},
                      /* Numbers across the low word's wrap and up to
                       * just below the largest number. */
                      Case{"lowWord_seed41", 41, 200, -1, 0, 0xFFFFFFFFll - 100},
                      Case{"lowWord_perInstance2_slowTaker_seed42", 42, 80, 2, 5,
                           0xFFFFFFFFll - 40},
                      Case{"largest_seed41", 41, 200, -1, 0, INT64_MAX - 201}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace

/* The retry of committal of a keyed reader whose instance is full, end to
 * end and on the subscribing side's real threads, for a subscriber of
 * TOPIC and one of GROUP access scope: the reliable keyed writer of one
 * participant writes two samples of instance 1 and then one of instance
 * 2 over UDPv4 on 127.0.0.1; the reader of the other, one sample per
 * instance, refuses the second (samples-per-instance limit) and keeps it
 * for a retry. The delivery of the third makes samples available, so the
 * notification retries on the receive thread (under GROUP scope on the
 * reader's own keyed queue) and reports the refusal again. The retry
 * event, run by the facade's event thread, keeps the queue's flag while
 * the instance is full; once the application took the instance's sample
 * the loan's return posts it, and it commits the waiting sample, announces
 * it and clears the flag; a take of the next sample, a copy with no loan
 * to return, posts it itself. Its walk of the match table runs inside the
 * reader's subscriber area: no thread meets a "deadlock risk". */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kOtherKeyedWriter = 0x80000502;
constexpr uint32_t kKeyedReader = 0x80000407;

/* What the reader's listener heard, on the receive and event threads. */
struct Heard {
    PRESPsReaderListener base = {};
    std::mutex mutex;
    int dataAvailable = 0;
    int rejectedCalls = 0;
    PRESSampleRejectedStatus rejected = {};
    PRESSampleLostStatus lost = {};

    static Heard *of(PRESPsReaderListener *l) { return reinterpret_cast<Heard *>(l); }
    Heard()
    {
        base.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
            std::lock_guard<std::mutex> g(of(l)->mutex);
            ++of(l)->dataAvailable;
        };
        base.onSampleRejected = [](PRESPsReaderListener *l, PRESPsReader *,
                                   const PRESSampleRejectedStatus *s, REDAWorker *) {
            std::lock_guard<std::mutex> g(of(l)->mutex);
            ++of(l)->rejectedCalls;
            of(l)->rejected = *s;
        };
        base.onSampleLost = [](PRESPsReaderListener *l, PRESPsReader *,
                               const PRESSampleLostStatus *s, REDAWorker *) {
            std::lock_guard<std::mutex> g(of(l)->mutex);
            of(l)->lost = *s;
        };
    }
    int available()
    {
        std::lock_guard<std::mutex> g(mutex);
        return dataAvailable;
    }
    PRESSampleRejectedStatus lastRejected()
    {
        std::lock_guard<std::mutex> g(mutex);
        return rejected;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> g(mutex);
        return "data available " + std::to_string(dataAvailable) + ", rejected calls " +
               std::to_string(rejectedCalls) + " total " + std::to_string(rejected.totalCount) +
               " reason " + std::to_string(rejected.lastReason) + ", lost " +
               std::to_string(lost.totalCount);
    }
};

class TwoParticipantKeyedRetry : public TwoParticipantFixture,
                                 public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const int32_t scope = GetParam();
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        pub->writerLifespan = lifespan;
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        otherWriter = pub->makeWriter(kOtherKeyedWriter, true, 2);
        PRESPsReaderGroup *group = sub->readerEnds.subscriberHandle();
        ASSERT_NE(nullptr, group);
        group->accessScope = scope;
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.maxSamplesPerInstance = 1;
        };
        SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
        d.accessScope = scope;
        reader = sub->makeReader(d);
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        w.p.presentationQosPolicy.accessScope = scope;
        w.p.lifespanQosPolicy = lifespan;
        ASSERT_EQ(1, announceWriter(kKeyedWriter, w));
        ASSERT_EQ(1, announceWriter(kOtherKeyedWriter, w));
        ASSERT_EQ(1, announceReader(kKeyedReader, ReaderAnnouncement("K", "K", true, d.port)));
        awaitMatches(2u);
        ASSERT_FALSE(HasFatalFailure());
        keyedReaderQueue(reader, &handle, &queue);
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, queue);
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(
                         &sub->service->base, &reason, reinterpret_cast<PRESLocalEndpoint *>(handle),
                         &heard.base,
                         PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_REJECTED |
                             PRES_STATUS_SAMPLE_LOST,
                         sub->worker))
            << reason;
    }

    int retryFlag()
    {
        int flag = -1;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
            flag = PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue);
        });
        return flag;
    }

    /* Takes what the reader holds through a loan: each sample's writer
     * (its object id) and sequence number with its key; the loan's return
     * posts the retry when the queue keeps refused samples. */
    using Taken = std::vector<std::tuple<uint32_t, uint32_t, int32_t>>;
    Taken takeAll()
    {
        Taken got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                              &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                              sub->worker));
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            got.emplace_back(infos[i]->publicationVirtualGuid.objectId,
                             infos[i]->publicationSn.low,
                             static_cast<jixtest::KeyedTestSample *>(samples[i])->key);
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
        return got;
    }

    /* Posts the retry event of the reader's own queue on the subscribing
     * side's event generator, as the loan return posts it. */
    void postRetry()
    {
        unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &reader, sizeof reader);
        const JIXNtpTime zero = {0, 0};
        JIXEventGenerator *generator = PRESParticipant_getFacade(sub->participant)->eventGenerator;
        ASSERT_NE(nullptr, sub->service->readerRetryCommitListener);
        ASSERT_TRUE(generator->postEvent(generator, &zero, &zero,
                                         sub->service->readerRetryCommitListener, storage, 32));
    }

    /* The lifespan of both writers (infinite unless a test sets it
     * before SetUp). */
    JIXNtpTime lifespan = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference otherWriter = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
    Heard heard;
};

TEST_P(TwoParticipantKeyedRetry, AFullInstanceKeepsItsSampleUntilTheRetryFindsRoom)
{
    LogCapture log;
    constexpr int32_t kReason = PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT;

    /* 1 is stored; 2, of the same instance, is refused on the receive
     * thread and kept */
    writeKey(writer, 1);
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; }))
        << heard.text() << log.text();
    EXPECT_EQ(kReason, heard.lastRejected().lastReason);
    EXPECT_EQ(1, retryFlag());
    EXPECT_EQ(1, heard.available()) << heard.text();

    /* the other writer's sample of instance 2 makes samples available:
     * the notification retries the kept sample, which is refused again
     * and reported */
    int32_t before = heard.lastRejected().totalCount;
    writeKey(otherWriter, 2);
    ASSERT_TRUE(eventually([&] { return heard.available() >= 2; })) << heard.text();
    EXPECT_TRUE(eventually([&] { return heard.lastRejected().totalCount > before; }))
        << "the notification's retry is not reported: " << heard.text();
    EXPECT_EQ(kReason, heard.lastRejected().lastReason);
    EXPECT_EQ(1, retryFlag());

    /* the event thread's retry while the instance is still full: the
     * refusal stands for the same reason and the flag stays */
    before = heard.lastRejected().totalCount;
    postRetry();
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount > before; }))
        << heard.text();
    EXPECT_EQ(kReason, heard.lastRejected().lastReason);
    sub->settleEvents();
    EXPECT_EQ(1, retryFlag());
    EXPECT_EQ(2, heard.available()) << heard.text();

    /* the application takes both instances' samples; the loan's return
     * posts the retry, which commits the kept one on the event thread
     * and clears the flag */
    Taken taken = takeAll();
    EXPECT_EQ(2u, taken.size());
    ASSERT_TRUE(eventually([&] {
        const Taken more = takeAll();
        taken.insert(taken.end(), more.begin(), more.end());
        return taken.size() >= 3u;
    })) << heard.text();
    sub->settleEvents();
    EXPECT_EQ(0, retryFlag());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(Taken({{kKeyedWriter, 1, 1}, {kKeyedWriter, 2, 1}, {kOtherKeyedWriter, 1, 2}}),
              taken);
    EXPECT_EQ(3, heard.available()) << heard.text();
    EXPECT_TRUE(takeAll().empty());

    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The application takes the instance's stored sample as a copy (take
 * next sample): no loan comes back, but the room is there at once, so
 * the take asks for the retry itself; the writer writes nothing more, and
 * the kept sample is taken next (nothing else would bring it). */
TEST_P(TwoParticipantKeyedRetry, ATakeOfTheNextSampleLeavesRoomForTheKeptSample)
{
    LogCapture log;
    writeKey(writer, 1);
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; }))
        << heard.text() << log.text();
    sub->settleEvents();
    ASSERT_EQ(1, retryFlag());

    auto takeNext = [&](jixtest::KeyedTestSample *s, PRESLoanedSampleInfo *info) {
        int32_t count = 0;
        EXPECT_EQ(1, PRESPsReader_takeNextSample(handle, &count, s, info, sub->worker));
        return count;
    };
    jixtest::KeyedTestSample s = {};
    PRESLoanedSampleInfo info;
    ASSERT_EQ(1, takeNext(&s, &info));
    EXPECT_EQ(1u, info.publicationSn.low);
    /* nothing else would ever bring it: the bound only ends a failing run */
    EXPECT_TRUE(eventually([&] { return retryFlag() == 0; }, std::chrono::milliseconds(10000)))
        << "the kept sample still waits although its instance has room: " << heard.text();
    ASSERT_EQ(1, takeNext(&s, &info)) << heard.text();
    EXPECT_EQ(2u, info.publicationSn.low);
    EXPECT_EQ(1, s.key);
    EXPECT_EQ(0, takeNext(&s, &info));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The writers' samples live kLifespanMs; the kept sample is written
 * kGapMs after the stored one, so between the two expiries the room is
 * there and the kept sample still alive. */
constexpr int32_t kLifespanMs = 2000;
constexpr int32_t kGapMs = 1000;

class TwoParticipantKeyedRetryLifespan : public TwoParticipantKeyedRetry {
protected:
    TwoParticipantKeyedRetryLifespan()
    {
        lifespan = {kLifespanMs / 1000,
                    JIXNtpTime_fracFromNanosec((kLifespanMs % 1000) * 1000000u)};
    }

    /* Instance 1 holds a sample and keeps a second one refused for want
     * of room; returns once the first ran out of its lifespan, the second
     * not yet (false: too slow to tell). */
    bool keepOneUntilTheFirstExpires()
    {
        const auto start = std::chrono::steady_clock::now();
        writeKey(writer, 1);
        EXPECT_TRUE(eventually([&] { return heard.available() >= 1; })) << heard.text();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kGapMs));
        writeKey(writer, 1);
        EXPECT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; }))
            << heard.text();
        EXPECT_EQ(1, retryFlag());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kLifespanMs + 100));
        return !HasFailure() && std::chrono::steady_clock::now() <
                                    start + std::chrono::milliseconds(kGapMs + kLifespanMs - 400);
    }

    /* The retry commits the kept sample: the flag clears and the
     * application takes it. */
    void expectTheKeptSampleDelivered()
    {
        EXPECT_TRUE(eventually([&] { return retryFlag() == 0; }, std::chrono::milliseconds(400)))
            << "the kept sample still waits although its instance has room: " << heard.text();
        EXPECT_EQ(Taken({{kKeyedWriter, 2, 1}}), takeAll()) << heard.text();
    }
};

/* The instance's stored sample runs out of its lifespan and the room it
 * leaves is made by someone else than a loan's return; the writer writes
 * nothing more. The kept sample gets in all the same, taken before it
 * runs out in turn: the clean-up's prune, a take that finds only the
 * expired sample (it prunes it and lends nothing, so no loan comes back)
 * and the subscriber's walk by sample state ask for the retry as a loan's
 * return does. */
TEST_P(TwoParticipantKeyedRetryLifespan, TheCleanupsPruneLeavesRoomForTheKeptSample)
{
    LogCapture log;
    ASSERT_TRUE(keepOneUntilTheFirstExpires()) << heard.text() << log.text();
    PRESPsService_cleanup(sub->service, sub->worker);
    expectTheKeptSampleDelivered();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

TEST_P(TwoParticipantKeyedRetryLifespan, AnEmptyTakeLeavesRoomForTheKeptSample)
{
    LogCapture log;
    ASSERT_TRUE(keepOneUntilTheFirstExpires()) << heard.text() << log.text();
    EXPECT_TRUE(takeAll().empty());
    /* the clean-up finds nothing left to prune */
    PRESPsService_cleanup(sub->service, sub->worker);
    expectTheKeptSampleDelivered();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* A read or take of the next sample that meets only the expired sample
 * prunes it and copies nothing out: no loan comes back, so the call asks
 * for the retry itself, as an empty take does. */
TEST_P(TwoParticipantKeyedRetryLifespan, AnEmptyNextSampleLeavesRoomForTheKeptSample)
{
    LogCapture log;
    ASSERT_TRUE(keepOneUntilTheFirstExpires()) << heard.text() << log.text();
    jixtest::KeyedTestSample s = {};
    PRESLoanedSampleInfo info;
    int32_t count = -1;
    EXPECT_EQ(1, PRESPsReader_readNextSample(handle, &count, &s, &info, sub->worker));
    EXPECT_EQ(0, count) << "only the expired sample was there";
    /* the clean-up finds nothing left to prune */
    PRESPsService_cleanup(sub->service, sub->worker);
    expectTheKeptSampleDelivered();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* A take of the next instance walks instance 1, whose expired sample it
 * prunes without lending it, and goes on to a later instance whose only
 * sample it has read already: nothing is lent, and the room the first
 * walk made asks for the retry all the same. */
TEST_P(TwoParticipantKeyedRetryLifespan, AnEmptyNextInstanceWalkLeavesRoomForTheKeptSample)
{
    LogCapture log;
    /* a key walked after key 1 */
    const PRESCstReaderCollatorKeyHash first = jixtest::expectedHash(1);
    int32_t later = 2;
    while (std::memcmp(jixtest::expectedHash(later).value, first.value, 16) < 0) ++later;
    const auto start = std::chrono::steady_clock::now();
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.available() >= 1; })) << heard.text();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kGapMs));
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; })) << heard.text();
    writeKey(otherWriter, later);
    ASSERT_TRUE(eventually([&] { return heard.available() >= 2; })) << heard.text();
    jixtest::KeyedTestSample key = {};
    key.key = later;
    PRESInstanceHandle h = {};
    PRESPsReader_lookupInstance(handle, &key, &h, sub->worker);
    ASSERT_EQ(1, h.isValid);
    {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0, retcode = 0;
        ASSERT_EQ(
            1, PRESPsReader_readInstance(handle, &reason, &retcode, &samples, &sampleCount, &infos,
                                         &infoCount, -1, &h, -1, -1, -1, sub->worker));
        ASSERT_EQ(1, sampleCount);
        PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 0, sub->worker);
    }
    sub->settleEvents();
    ASSERT_EQ(1, retryFlag()) << heard.text();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kLifespanMs + 100));
    ASSERT_LT(std::chrono::steady_clock::now(),
              start + std::chrono::milliseconds(kGapMs + kLifespanMs - 400))
        << "too slow to tell";
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = -1, infoCount = -1, reason = 0;
    const PRESInstanceHandle nil = {};
    ASSERT_EQ(1, PRESPsReader_takeNextInstance(handle, &reason, &samples, &sampleCount, &infos,
                                               &infoCount, -1, &nil, PRES_SAMPLE_STATE_NOT_READ, -1,
                                               -1, sub->worker));
    EXPECT_EQ(0, sampleCount) << "nothing unread and alive";
    /* the clean-up finds nothing left to prune */
    PRESPsService_cleanup(sub->service, sub->worker);
    EXPECT_TRUE(eventually([&] { return retryFlag() == 0; }, std::chrono::milliseconds(400)))
        << "the kept sample still waits although its instance has room: " << heard.text();
    const Taken taken = takeAll();
    EXPECT_NE(taken.end(),
              std::find(taken.begin(), taken.end(), std::make_tuple(kKeyedWriter, 2u, int32_t{1})))
        << heard.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The subscriber's walk over its readers by sample state brings the
 * reader up to date first, and so prunes the expired sample. */
TEST_P(TwoParticipantKeyedRetryLifespan, TheSubscribersStateWalkLeavesRoomForTheKeptSample)
{
    LogCapture log;
    ASSERT_TRUE(keepOneUntilTheFirstExpires()) << heard.text() << log.text();
    int holds = -1;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        holds = PRESPsReader_matchesStateFilterEA(rw, ~0u, ~0u, ~0u, sub->worker);
    });
    EXPECT_EQ(0, holds);
    PRESPsService_cleanup(sub->service, sub->worker);
    expectTheKeptSampleDelivered();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The application shortens the reader's purge delay of a disposed
 * instance's samples: the change prunes the instance's stored sample at
 * once, and the room it leaves takes the sample kept for want of it, as
 * a loan's return would. */
TEST_P(TwoParticipantKeyedRetry, AShorterPurgeDelayLeavesRoomForTheKeptSample)
{
    LogCapture log;
    /* 1 is stored, the dispose ends the instance's life, and the next
     * sample of the instance is refused and kept */
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.available() >= 1; })) << heard.text();
    {
        PRESPsWriter *w = writerHandle(writer);
        ASSERT_NE(nullptr, w);
        jixtest::KeyedTestSample sample = {};
        sample.key = 1;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &sample, nullptr,
                                                  pub->worker))
            << reason;
    }
    ASSERT_TRUE(eventually([&] { return heard.available() >= 2; })) << heard.text();
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; }))
        << heard.text() << log.text();
    sub->settleEvents();
    ASSERT_EQ(1, retryFlag());

    PRESPsServiceReaderProperty p;
    std::memset(&p, 0, sizeof p);
    ASSERT_EQ(1, PRESPsService_getLocalEndpointProperty(sub->service, &p, handle, sub->worker))
        << log.text();
    p.readerDataLifecycle.autopurgeDisposedSamplesDelay = {0, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setLocalEndpointProperty(
                     sub->service, &reason, reinterpret_cast<PRESLocalEndpoint *>(handle), &p,
                     sub->worker))
        << reason << log.text();

    EXPECT_TRUE(eventually([&] { return retryFlag() == 0; }, std::chrono::milliseconds(1000)))
        << "the kept sample still waits although its instance has room: " << heard.text();
    Taken taken = takeAll();
    EXPECT_NE(taken.end(),
              std::find(taken.begin(), taken.end(), std::make_tuple(kKeyedWriter, 3u, int32_t{1})))
        << heard.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* A remote writer announces a lifespan shorter than its stored sample
 * has lived: the sample is pruned at once, and the room it leaves takes
 * the other writer's sample kept for want of it. */
TEST_P(TwoParticipantKeyedRetry, AShorterRemoteLifespanLeavesRoomForTheKeptSample)
{
    LogCapture log;
    writeKey(otherWriter, 1);
    ASSERT_TRUE(eventually([&] { return heard.available() >= 1; })) << heard.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    writeKey(writer, 1);
    ASSERT_TRUE(eventually([&] { return heard.lastRejected().totalCount >= 1; }))
        << heard.text() << log.text();
    sub->settleEvents();
    ASSERT_EQ(1, retryFlag());

    WriterAnnouncement w("K", "K", true, pub->writerPort);
    w.p.presentationQosPolicy.accessScope = GetParam();
    w.p.lifespanQosPolicy = {0, JIXNtpTime_fracFromNanosec(300000000u)};
    ASSERT_EQ(1, announceWriter(kOtherKeyedWriter, w));

    EXPECT_TRUE(eventually([&] { return retryFlag() == 0; }, std::chrono::milliseconds(1000)))
        << "the kept sample still waits although its instance has room: " << heard.text();
    EXPECT_EQ(Taken({{kKeyedWriter, 1, 1}}), takeAll()) << heard.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Scopes, TwoParticipantKeyedRetryLifespan,
                         ::testing::Values(PRES_ACCESS_SCOPE_TOPIC, PRES_ACCESS_SCOPE_GROUP),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return std::string(i.param == PRES_ACCESS_SCOPE_GROUP ? "Group"
                                                                                   : "Topic");
                         });

INSTANTIATE_TEST_SUITE_P(Scopes, TwoParticipantKeyedRetry,
                         ::testing::Values(PRES_ACCESS_SCOPE_TOPIC, PRES_ACCESS_SCOPE_GROUP),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return std::string(i.param == PRES_ACCESS_SCOPE_GROUP ? "Group"
                                                                                   : "Topic");
                         });

}  // namespace

/* The reliability loop with readers at different speeds behind one
 * reliable writer, end to end over UDP on 127.0.0.1: a reader that keeps
 * up, and a second one that is silent for a while (nobody there yet, or
 * its answers to heartbeats late) or whose application has no room. A
 * silent reader must be made inactive after the writer's heartbeat
 * retries, then stop holding the writer's first unacknowledged number
 * back, and once it answers again be active, count in the
 * acknowledgments and receive what the history still has, once. A slow
 * application's reader must be told of what the history replaced before
 * it took it, be repaired (alone) with the rest, and the fast reader
 * must never be held back or sent a sample twice. */
#include "reliability/ReliableLoopFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using namespace reliableloop;

constexpr uint32_t kSlowReaderOid = 0x207;

/* A reader's subscription side: onNewData counted by number, onLostData
 * counted. Guarded by a mutex (the reader facade's threads call it). */
class CountingSubscriber {
public:
    CountingSubscriber()
    {
        relloop::readerListeners(&samples, &activity, this);
        samples.onNewData = onNewData;
        samples.onLostData = onLostData;
        activity.onStateRequest = [](const COMMENDReaderActivityListener *l, JIXNtpTime *fire,
                                     JIXNtpTime *snooze, const JIXNtpTime *now, const void *,
                                     REDAWorker *) {
            CountingSubscriber *me = of(l->param);
            if (me->answerDelayMs.load() == 0) return 0;
            *fire = JIXNtpTime_addSaturating(*now, millis(me->answerDelayMs.load()));
            *snooze = JIXNtpTime{0, 0};
            return 1;
        };
    }
    CountingSubscriber(const CountingSubscriber &) = delete;
    CountingSubscriber &operator=(const CountingSubscriber &) = delete;

    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;
    /* Heartbeats are answered this much later (0: at once). */
    std::atomic<int> answerDelayMs{0};
    /* The application has no room: every sample is refused. */
    std::atomic<bool> full{false};

    std::map<int64_t, int> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    /* Returns: whether 1..count each came, once or more. */
    bool hasAll(int count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int n = 1; n <= count; ++n) {
            if (calls_.count(n) == 0) return false;
        }
        return true;
    }

    int lost()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }
    int lostCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lostCount_;
    }

private:
    static CountingSubscriber *of(const void *param)
    {
        return static_cast<CountingSubscriber *>(const_cast<void *>(param));
    }
    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                         const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                         const JIXNtpTime *, const void *, REDAWorker *)
    {
        CountingSubscriber *me = of(l->param);
        if (me->full.load()) return 0;
        std::lock_guard<std::mutex> lock(me->mutex_);
        ++me->calls_[REDASequenceNumber_toInt64(&sample->sn)];
        return 1;
    }
    static void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *, int,
                           const JIXNtpTime *, int lostCount, const void *, REDAWorker *)
    {
        CountingSubscriber *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->mutex_);
        ++me->lost_;
        me->lostCount_ += lostCount;
    }

    std::mutex mutex_;
    std::map<int64_t, int> calls_;
    int lost_ = 0;
    int lostCount_ = 0;
};

std::string payloadOf(int64_t n)
{
    std::string s("\x00\x01\x00\x00", 4);
    s += "sample " + std::to_string(n);
    while (s.size() % 4 != 0) s.push_back('.');
    return s;
}

class ReliableLoopReadersTest : public ReliableLoopFixture {
protected:
    void TearDown() override
    {
        if (slowCreated) {
            readerService->head.destroyReader(&readerService->head, kSlowReaderOid, worker);
            slowCreated = false;
        }
        ReliableLoopFixture::TearDown();
    }

    /* The slow reader comes to life on the reader facade, at the fast
     * one's port, and learns of the writer. */
    void startSlowReader(CountingSubscriber *slow)
    {
        COMMENDReaderServiceReaderProperty p;
        relloop::readerProperty(&p, static_cast<uint16_t>(slowPort));
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(1, readerService->head.createReader(&readerService->head, &wr, kSlowReaderOid,
                                                      &slow->samples, &slow->activity, nullptr, &p,
                                                      readerRecordArea, worker));
        slowCreated = true;
        const MIGRtpsGuid writerGuid = {kWriterHost, kApp, kInstance, kWriterOid};
        ASSERT_TRUE(relloop::matchRemoteWriter(readerService, kSlowReaderOid, writerGuid,
                                               static_cast<uint16_t>(writerPort), worker));
    }

    /* The loop up with fast as its reader, and the slow reader made at
     * a port of its own and matched with the writer. */
    void startWithSlowReader(CountingSubscriber *fast, CountingSubscriber *slow)
    {
        readerSamples = &fast->samples;
        readerActivity = &fast->activity;
        ASSERT_NO_FATAL_FAILURE(startLoop(LoopSettings{}));
        slowPort = jixtest::allocateUdpPort();
        ASSERT_NO_FATAL_FAILURE(startSlowReader(slow));
        ASSERT_NO_FATAL_FAILURE(matchSlowReader());
    }

    /* The writer learns of the slow reader, at slowPort. */
    void matchSlowReader()
    {
        const MIGRtpsGuid slowGuid = {kReaderHost, kApp, kInstance, kSlowReaderOid};
        int32_t existed = -1;
        ASSERT_TRUE(relloop::matchRemoteReader(writerService, &writer, slowGuid,
                                               static_cast<uint16_t>(slowPort), worker, 1,
                                               &existed));
    }

    /* The writer writes sample n (payloadOf(n)), the history holding it. */
    void writeOne(int64_t n)
    {
        publication.addSample(REDASequenceNumber_fromInt64(n), payloadOf(n));
        ASSERT_TRUE(relloop::writeSample(writerService, &writer, REDASequenceNumber_fromInt64(n),
                                         payloadOf(n), clock, worker));
    }

    /* Whether the writer's listener slot was called, once or more, within
     * the time given. */
    bool slotCalled(jixtest::StandInSlot slot, std::chrono::milliseconds within)
    {
        return eventually([&] { return publication.count(slot) >= 1; }, within);
    }

    /* The writer's statistics of the remote reader of object id oid. */
    COMMENDMatchedSubscriptionStatistics statisticsOf(uint32_t oid)
    {
        COMMENDMatchedSubscriptionStatistics s;
        std::memset(&s, 0, sizeof s);
        const MIGRtpsGuid guid = {kReaderHost, kApp, kInstance, oid};
        EXPECT_EQ(1, writerService->base.getMatchedSubscriptionStatistics(
                         &writerService->base, &s, &guid, &writer, 0, worker));
        return s;
    }

    bool slowCreated = false;
    uint32_t slowPort = 0;
};

TEST_F(ReliableLoopReadersTest, SilentReaderGoesInactiveReleasesTheWriterAndComesBack)
{
    CountingSubscriber fast;
    CountingSubscriber slow;
    readerSamples = &fast.samples;
    readerActivity = &fast.activity;
    tuneWriter = [](COMMENDSrWriterServiceWriterProperty *p) { p->maxHeartbeatRetries = 3; };
    ASSERT_NO_FATAL_FAILURE(startLoop(LoopSettings{}));
    slowPort = jixtest::allocateUdpPort();
    ASSERT_NO_FATAL_FAILURE(matchSlowReader());
    constexpr int kCount = 6;
    ASSERT_NO_FATAL_FAILURE(writeSamples(kCount, payloadOf));
    EXPECT_TRUE(eventually([&] { return fast.hasAll(kCount); }, std::chrono::milliseconds(5000)));
    /* The silent reader is made inactive once and holds nothing back. */
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderInactive, std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount, "silent reader made inactive");
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderInactive));
    EXPECT_EQ(0, publication.count(jixtest::StandInSlot::onRemoteReaderActive));

    /* It comes back: active again. What the history let go of while it
     * was away is gone (it joins at the writer's first heartbeat); what
     * comes next it receives once, and it holds the writer back again. */
    ASSERT_NO_FATAL_FAILURE(startSlowReader(&slow));
    ASSERT_NO_FATAL_FAILURE(writeOne(kCount + 1));
    EXPECT_TRUE(
        eventually([&] { return slow.calls().count(kCount + 1) == 1 && fast.hasAll(kCount + 1); },
                   std::chrono::milliseconds(5000)));
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderActive, std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount + 1, "both readers active");
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderActive));
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderInactive));
    EXPECT_EQ((std::map<int64_t, int>{{kCount + 1, 1}}), slow.calls());
    for (const auto &[sn, n] : fast.calls()) EXPECT_EQ(1, n) << "fast reader, sample " << sn;
}

}  // namespace

namespace {

TEST_F(ReliableLoopReadersTest, ReaderAnsweringLateGoesInactiveAndComesBackWithWhatItHas)
{
    CountingSubscriber fast;
    CountingSubscriber slow;
    slow.answerDelayMs = 3000;
    tuneWriter = [](COMMENDSrWriterServiceWriterProperty *p) { p->maxHeartbeatRetries = 3; };
    ASSERT_NO_FATAL_FAILURE(startWithSlowReader(&fast, &slow));
    constexpr int kCount = 6;
    ASSERT_NO_FATAL_FAILURE(writeSamples(kCount, payloadOf));
    EXPECT_TRUE(eventually([&] { return fast.hasAll(kCount) && slow.hasAll(kCount); },
                           std::chrono::milliseconds(5000)));
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderInactive, std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount, "late reader made inactive");
    slow.answerDelayMs = 0;
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderActive, std::chrono::milliseconds(8000)));
    ASSERT_NO_FATAL_FAILURE(writeOne(kCount + 1));
    EXPECT_TRUE(eventually([&] { return slow.hasAll(kCount + 1) && fast.hasAll(kCount + 1); },
                           std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount + 1, "both readers active");
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderInactive));
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderActive));
    for (const auto &[sn, n] : slow.calls()) EXPECT_EQ(1, n) << "slow reader, sample " << sn;
    for (const auto &[sn, n] : fast.calls()) EXPECT_EQ(1, n) << "fast reader, sample " << sn;
    EXPECT_EQ(0, slow.lost());
}

}  // namespace

namespace {

TEST_F(ReliableLoopReadersTest, SlowApplicationReaderLosesOnlyWhatTheHistoryReplaced)
{
    CountingSubscriber fast;
    CountingSubscriber slow;
    slow.full = true;
    ASSERT_NO_FATAL_FAILURE(startWithSlowReader(&fast, &slow));
    constexpr int kCount = 6;
    ASSERT_NO_FATAL_FAILURE(writeSamples(kCount, payloadOf));
    EXPECT_TRUE(eventually([&] { return fast.hasAll(kCount); }, std::chrono::milliseconds(5000)));
    usleep(200000);
    /* A history of depth 3 replaced 1..3 before the slow reader took them. */
    publication.removeBelow(REDASequenceNumber_fromInt64(4));
    /* A repair of 1..3 sent before the removal may still be on its way:
     * the slow reader takes again once a heartbeat told it they are gone,
     * so a late one is a duplicate below its lead. */
    EXPECT_TRUE(eventually([&] { return slow.lostCount() == 3; }, std::chrono::milliseconds(5000)));
    slow.full = false;
    EXPECT_TRUE(eventually(
        [&] {
            const auto c = slow.calls();
            return c.count(4) && c.count(5) && c.count(6);
        },
        std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount, "slow reader took what was left");
    for (const auto &[sn, n] : slow.calls()) {
        EXPECT_EQ(1, n) << "slow reader, sample " << sn;
    }
    EXPECT_EQ(0, slow.calls().count(1));
    EXPECT_EQ(3, slow.lostCount());
    /* The repairs went to the reader that asked, and nothing was pushed
     * twice. */
    const COMMENDMatchedSubscriptionStatistics fastStats = statisticsOf(kReaderOid);
    const COMMENDMatchedSubscriptionStatistics slowStats = statisticsOf(kSlowReaderOid);
    EXPECT_EQ(0u, fastStats.pulled_sample_count);
    EXPECT_EQ(static_cast<uint64_t>(kCount), fastStats.pushed_sample_count);
    EXPECT_EQ(static_cast<uint64_t>(kCount), slowStats.pushed_sample_count);
    EXPECT_LE(3u, slowStats.pulled_sample_count);
    for (const auto &[sn, n] : fast.calls()) EXPECT_EQ(1, n) << "fast reader, sample " << sn;
}

}  // namespace

namespace {

TEST_F(ReliableLoopReadersTest, StalledReaderMadeInactiveComesBackPastWhatTheHistoryLetGo)
{
    CountingSubscriber fast;
    CountingSubscriber slow;
    slow.full = true;
    tuneWriter = [](COMMENDSrWriterServiceWriterProperty *p) {
        p->maxHeartbeatRetries = 3;
        p->inactivateNonprogressingReaders = 1;
    };
    ASSERT_NO_FATAL_FAILURE(startWithSlowReader(&fast, &slow));
    constexpr int kCount = 6;
    ASSERT_NO_FATAL_FAILURE(writeSamples(kCount, payloadOf));
    EXPECT_TRUE(eventually([&] { return fast.hasAll(kCount); }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderInactive, std::chrono::milliseconds(5000)));
    /* The history let go of everything once the stalled reader was out. */
    waitAcknowledged(kCount, "stalled reader made inactive");
    slow.full = false;
    EXPECT_TRUE(
        slotCalled(jixtest::StandInSlot::onRemoteReaderActive, std::chrono::milliseconds(5000)));
    ASSERT_NO_FATAL_FAILURE(writeOne(kCount + 1));
    EXPECT_TRUE(eventually([&] { return slow.calls().count(kCount + 1) == 1; },
                           std::chrono::milliseconds(5000)));
    waitAcknowledged(kCount + 1, "both readers active");
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderInactive));
    EXPECT_EQ(1, publication.count(jixtest::StandInSlot::onRemoteReaderActive));
    /* What the history let go of while it was out came as a GAP, not
     * as silence; the fast reader was repaired nothing. */
    EXPECT_EQ((std::map<int64_t, int>{{kCount + 1, 1}}), slow.calls());
    EXPECT_LE(1u, statisticsOf(kSlowReaderOid).sent_gap_count);
    EXPECT_EQ(0u, statisticsOf(kReaderOid).pulled_sample_count);
    for (const auto &[sn, n] : fast.calls()) EXPECT_EQ(1, n) << "fast reader, sample " << sn;
}

}  // namespace

/* The purge listener on an active facade's event thread: a short lease sets
 * the period and an unregistered peer goes once its lease ran out; then
 * four receive-side threads assert, refresh, unregister and remove peers
 * while the purge runs every 100 ms, with the real area levels; and a peer
 * re-announcing other leases on a receive thread while the purge and a
 * reader of its lease (as the reader liveliness check reads it) run. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantRemove.h"

#include "ActiveParticipantFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class RemoteParticipantPurgeThreadsTest : public ActiveParticipantFixture {
protected:
    void TearDown() override
    {
        if (p != nullptr) {
            EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(p, worker));
            EXPECT_TRUE(PRESParticipant_delete(p, nullptr, worker));
        }
        ActiveParticipantFixture::TearDown();
    }
    void start(JIXNtpTime maximumPeriod)
    {
        PRESParticipantProperty property = PRESParticipantProperty_default();
        property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
        property.maxLivelinessLossDetectionPeriod = maximumPeriod;
        p = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock, clock,
                                tableEA, topicSemaphoreEA, &reports.listener, nullptr, &property,
                                nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(PRESParticipant_enable(p, nullptr, nullptr, nullptr, nullptr, nullptr, worker));
        ASSERT_EQ(1, __atomic_load_n(&p->remoteParticipantPurgeListener->started,
                                     __ATOMIC_ACQUIRE));
    }
    static MIGRtpsGuid prefixOf(uint32_t host) { return {host, 0x22, 0x33, 0x1c1}; }
    int add(uint32_t host, JIXNtpTime lease, REDAWorker *w)
    {
        Announcement a;
        a.property.participantLivelinessLeaseDuration = lease;
        const MIGRtpsGuid who = prefixOf(host);
        int reason = 0;
        return PRESParticipant_assertRemoteParticipant(p, &reason, &a.property, &who, &a.property,
                                                       w);
    }
    /* The record count, read through a table lock. */
    int records()
    {
        REDACursor *c = PRESTest_startCursor(p->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
    bool has(uint32_t host)
    {
        REDACursor *c =
            PRESTest_startCursor(p->remoteParticipantCursorPerWorker, "remoteParticipant", worker);
        if (c == nullptr) return false;
        const uint32_t key[3] = {host, 0x22, 0x33};
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, key) != 0;
        REDACursor_finish(c);
        return found;
    }

    MIGRtpsGuid guid = {0x7f000001, 0x41, 0x51, 0x1c1};
    PRESParticipant *p = nullptr;
};

TEST_F(RemoteParticipantPurgeThreadsTest, AnUnregisteredPeerGoesWithinTwoPeriods)
{
    start({100, 0});
    const JIXNtpTime never = {0x7FFFFFFF, 0};
    ASSERT_EQ(1, add(0xA1, never, worker));
    ASSERT_EQ(1, add(0xA2, {2, 0}, worker));
    const JIXNtpTime period =
        PRESRemoteParticipantPurgeListener_getDetectionPeriod(p->remoteParticipantPurgeListener);
    EXPECT_EQ(2, period.sec);
    EXPECT_EQ(0u, period.frac);
    const MIGRtpsGuid a1 = prefixOf(0xA1), a2 = prefixOf(0xA2);
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p, nullptr, &a1, worker));
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(p, nullptr, &a2, worker));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !has(0xA2); }, std::chrono::milliseconds(4500)));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500))
        << "not before the lease ran out";
    EXPECT_TRUE(has(0xA1)) << "an infinite lease never runs out";
}

TEST_F(RemoteParticipantPurgeThreadsTest, FourThreadsBesideAPurgeEvery100Milliseconds)
{
    constexpr int kThreads = 4;
    constexpr int kPeers = 50; /* per thread: 200 */
    constexpr int kRounds = 4;
    start({0, 429496730}); /* 100 ms */
    const JIXNtpTime lease = {0, 644245095}; /* 150 ms */
    LogCapture log;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, ("rp" + std::to_string(t)).c_str());
        threads.emplace_back([&, t, w] {
            for (int r = 0; r < kRounds; ++r) {
                for (int i = 0; i < kPeers; ++i) {
                    const uint32_t host = 0x1000u * (t + 1) + i;
                    const MIGRtpsGuid who = prefixOf(host);
                    int reason = 0;
                    if (add(host, lease, w) != 1) ++failures;
                    /* A peer unregistered the round before may be purged
                     * between its assertion and this refresh. */
                    if (!PRESParticipant_updateRemoteParticipantLiveliness(p, &reason, &who, i & 1,
                                                                           0, w) &&
                        i % 3 != 1) {
                        ++failures;
                    }
                    if (i % 3 == 0 && !PRESParticipant_removeRemoteParticipant(p, &reason, &who, w)) {
                        ++failures;
                    }
                    if (i % 3 == 1 &&
                        !PRESParticipant_unregisterRemoteParticipant(p, &reason, &who, w) &&
                        reason != PRES_RETCODE_NOT_FOUND) {
                        ++failures;
                    }
                }
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    /* The peers kept registered stay; the unregistered ones are purged. */
    int kept = 0;
    for (int i = 0; i < kPeers; ++i) kept += i % 3 == 2 ? kThreads : 0;
    EXPECT_TRUE(eventually([&] { return records() == kept; }, std::chrono::milliseconds(3000)))
        << records() << " records, " << kept << " expected";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

TEST_F(RemoteParticipantPurgeThreadsTest, AChangingLeaseIsReadWholeBesideThePurge)
{
    /* Leases whose seconds and fractions pair up one way only: a read torn
     * between two announcements would give a pair of none of them. */
    static const JIXNtpTime kLeases[] = {
        {5, 0x11111111u}, {9, 0x99999999u}, {7, 0x77777777u}, {11, 0xBBBBBBBBu}};
    auto isAnnounced = [](const JIXNtpTime &l) {
        for (const JIXNtpTime &k : kLeases) {
            if (l.sec == k.sec && l.frac == k.frac) return true;
        }
        return false;
    };
    start({0, 429496730}); /* the purge every 100 ms */
    constexpr uint32_t kHost = 0xB1;
    ASSERT_EQ(1, add(kHost, kLeases[0], worker));
    const MIGRtpsGuid who = prefixOf(kHost);
    LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, torn{0}, reads{0}, announced{0};
    REDAWorker *receive = REDAWorkerFactory_createWorker(factory, "leaseReceive");
    REDAWorker *check = REDAWorkerFactory_createWorker(factory, "leaseCheck");
    /* Long enough for a dozen walks of the purge. */
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    std::thread announcer([&] {
        int r = 1;
        for (; std::chrono::steady_clock::now() < until; ++r) {
            if (add(kHost, kLeases[r % 4], receive) != 1) ++failures;
        }
        announced.store(r - 1);
        stop.store(true);
    });
    std::thread reader([&] {
        while (!stop.load()) {
            JIXNtpTime lease = {0, 0};
            if (!PRESParticipant_getRemoteParticipantLeaseDuration(p, &lease, &who, check)) {
                ++failures;
            } else if (!isAnnounced(lease)) {
                ++torn;
            }
            ++reads;
        }
    });
    announcer.join();
    reader.join();
    REDAWorkerFactory_destroyWorker(factory, receive);
    REDAWorkerFactory_destroyWorker(factory, check);
    EXPECT_EQ(0, failures.load()) << log.text();
    EXPECT_EQ(0, torn.load()) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    /* The last announcement holds, and the purge left the live peer. */
    JIXNtpTime last = {0, 0};
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantLeaseDuration(p, &last, &who, worker));
    ASSERT_GT(announced.load(), 0);
    EXPECT_EQ(kLeases[announced.load() % 4].sec, last.sec);
    EXPECT_EQ(kLeases[announced.load() % 4].frac, last.frac);
    EXPECT_TRUE(has(kHost));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The liveliness channel while remote participants come and go: two
 * participants over UDPv4 on 127.0.0.1 with enabled channels know each
 * other; on A one thread asserts and removes 200 peers (each asserted on
 * the channel by its assertion, removed with its endpoints), a second one
 * asserts liveliness manually and changes the automatic rate, and the
 * event thread writes the automatic assertions, all with the real area
 * levels (table 10, groups 20 and 30, records 40). Afterwards A knows only
 * B, holds no endpoint of a removed peer, B's manual stamp of A advanced,
 * and no thread met a "deadlock risk". The participant's channel pointer,
 * which the assertion and removal read inside the table area, is set and
 * cleared on a third thread while peers come and go. Run under
 * ThreadSanitizer by scripts/tsan-threads. */
#include "presentation/CursorTestSupport.h"
#include "presentation/InterParticipantChannel.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantRemove.h"

#include "BuiltinChannelTestSupport.h"
#include "InterParticipantChannelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using builtinchannels::ChannelSide;
using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000031, 0x73, 0x83, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000032, 0x74, 0x84, 0x1c1};
constexpr int kPeers = 200;

/* A side whose worker factory the test's threads take workers from. */
class ThreadSide : public ChannelSide {
public:
    using ChannelSide::ChannelSide;
    REDAWorkerFactory *workerFactory() const { return factory; }
};

JIXNtpTime ms(uint32_t n)
{
    return {static_cast<int32_t>(n / 1000), JIXNtpTime_fracFromNanosec((n % 1000) * 1000000u)};
}

using builtinchannels::later;
class InterParticipantChannelThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = new ThreadSide(kGuidA);
        b = new ThreadSide(kGuidB);
        a->up();
        ASSERT_FALSE(HasFatalFailure());
        b->up();
        ASSERT_FALSE(HasFatalFailure());
        for (ThreadSide *s : {a, b}) {
            const PRESInterParticipantProperty p = builtinchannels::livelinessChannelProperty();
            PRESInterParticipant *c = PRESInterParticipant_new(
                s->participant, PRESParticipant_getFacade(s->participant), s->subscriberEA,
                s->publisherEA, &p, s->worker);
            ASSERT_NE(nullptr, c);
            (s == a ? channelA : channelB) = c;
            ASSERT_EQ(1, PRESInterParticipant_enable(c, s->worker));
        }
        ASSERT_EQ(1, a->learnOf(*b, &announcementOfB));
        ASSERT_EQ(1, b->learnOf(*a, &announcementOfA));
    }

    void TearDown() override
    {
        if (b != nullptr) builtinchannels::downWithLivelinessChannel(b, channelB);
        if (a != nullptr) builtinchannels::downWithLivelinessChannel(a, channelA);
        delete b;
        delete a;
    }

    /* The participant's liveliness changes, with its table area held. */
    static void underTableArea(ChannelSide *s, REDAWorker *w, const std::function<void()> &work)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, s->participant->tableEA));
        work();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, s->participant->tableEA));
    }

    /* The number of remote participants side s knows. */
    static int32_t knownPeers(ChannelSide *s)
    {
        REDACursor *c = PRESTest_startCursor(s->participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", s->worker);
        if (c == nullptr) return -1;
        const int32_t n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    /* On a worker of its own, asserts and removes kPeers peers at A,
     * counting both, then sets *done. */
    void comeAndGo(std::atomic<int> *asserted, std::atomic<int> *removed, std::atomic<bool> *done)
    {
        REDAWorker *w = REDAWorkerFactory_createWorker(a->workerFactory(), "peers");
        if (w == nullptr) {
            ADD_FAILURE() << "no worker";
            *done = true;
            return;
        }
        for (int i = 0; i < kPeers; ++i) {
            /* its own vendor: the liveliness and service request pairs */
            Announcement peer;
            peer.property.vendorId = MIG_RTPS_VENDOR_ID;
            peer.property.metatrafficUnicastLocators.count = 1;
            peer.property.metatrafficUnicastLocators.locators[0] =
                linkwriter::socketLocator(static_cast<uint32_t>(7800 + i % 16));
            peer.property.metatrafficMulticastLocators.count = 0;
            peer.property.defaultUnicastLocators.count = 0;
            peer.property.defaultMulticastLocators.count = 0;
            const MIGRtpsGuid g = {0x0a000100u + static_cast<uint32_t>(i), 0x55, 0x66, 0};
            int reason = 0;
            if (PRESParticipant_assertRemoteParticipant(a->participant, &reason, &peer.property, &g,
                                                        &peer.property, w)) {
                ++*asserted;
            }
            if (PRESParticipant_removeRemoteParticipantWithEndpoints(a->participant, &reason, &g,
                                                                     w)) {
                ++*removed;
            }
        }
        REDAWorkerFactory_destroyWorker(a->workerFactory(), w);
        *done = true;
    }

    /* Whether A holds a remote endpoint of a removed peer. */
    int leftoverEndpoints()
    {
        int leftovers = 0;
        for (REDACursorPerWorker *slot :
             {a->service->remoteWriterCursor[0], a->service->remoteReaderCursor[0]}) {
            for (const MIGRtpsGuid &g : a->guidsOf(slot)) {
                if (g.appId == 0x55 && g.instanceId == 0x66) ++leftovers;
            }
        }
        return leftovers;
    }

    ThreadSide *a = nullptr;
    ThreadSide *b = nullptr;
    PRESInterParticipant *channelA = nullptr;
    PRESInterParticipant *channelB = nullptr;
    Announcement announcementOfA;
    Announcement announcementOfB;
};

TEST_F(InterParticipantChannelThreads, PeersComeAndGoWhileTheChannelAsserts)
{
    LogCapture log;
    const MIGRtpsGuid pa = a->prefix();
    JIXNtpTime manual0, auto0;
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));
    const JIXNtpTime firstRate = ms(50);
    underTableArea(a, a->worker, [&] {
        PRESInterParticipant_changeAutomaticLivelinessRate(channelA, &firstRate, 0, a->worker);
    });
    std::atomic<bool> peersDone{false};
    std::atomic<int> asserted{0};
    std::atomic<int> removed{0};
    std::thread peers([&] { comeAndGo(&asserted, &removed, &peersDone); });
    std::thread liveliness([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(a->workerFactory(), "liveliness");
        if (w == nullptr) {
            ADD_FAILURE() << "no worker";
            return;
        }
        for (int i = 0; !peersDone || i < 20; ++i) {
            underTableArea(a, w, [&] {
                PRESInterParticipant_changeManualLivelinessAsserted(channelA, w);
                if (i % 10 == 0) {
                    const JIXNtpTime rate = ms(i % 20 == 0 ? 50 : 100);
                    PRESInterParticipant_changeAutomaticLivelinessRate(channelA, &rate, 0, w);
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        REDAWorkerFactory_destroyWorker(a->workerFactory(), w);
    });
    peers.join();
    liveliness.join();
    EXPECT_EQ(kPeers, asserted.load()) << log.text();
    EXPECT_EQ(kPeers, removed.load()) << log.text();
    a->waitForEvents();
    EXPECT_EQ(1, knownPeers(a)) << "only B";
    EXPECT_EQ(0, leftoverEndpoints()) << "no endpoint of a removed peer stays";
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(m, manual0);
    })) << "A's manual assertions reach B";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("builtin channels")) << log.text();
}

/* The channel is taken off the participant and put back on a thread of
 * its own while peers come and go: each assertion and removal sees the
 * channel or none, the counts hold, and nothing is left of a removed
 * peer. */
TEST_F(InterParticipantChannelThreads, TheChannelIsSetAndClearedWhilePeersComeAndGo)
{
    LogCapture log;
    std::atomic<bool> peersDone{false};
    std::atomic<int> asserted{0};
    std::atomic<int> removed{0};
    std::thread peers([&] { comeAndGo(&asserted, &removed, &peersDone); });
    std::thread setter([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(a->workerFactory(), "setter");
        if (w == nullptr) {
            ADD_FAILURE() << "no worker";
            return;
        }
        for (int i = 0; !peersDone || i < 20; ++i) {
            EXPECT_EQ(1, PRESParticipant_setInterParticipantChannel(
                             a->participant, i % 2 == 0 ? nullptr : channelA, w));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_EQ(1, PRESParticipant_setInterParticipantChannel(a->participant, channelA, w));
        REDAWorkerFactory_destroyWorker(a->workerFactory(), w);
    });
    peers.join();
    setter.join();
    EXPECT_EQ(kPeers, asserted.load()) << log.text();
    EXPECT_EQ(kPeers, removed.load()) << log.text();
    a->waitForEvents();
    EXPECT_EQ(1, knownPeers(a)) << "only B";
    EXPECT_EQ(0, leftoverEndpoints()) << "no endpoint of a removed peer stays";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

}  // namespace

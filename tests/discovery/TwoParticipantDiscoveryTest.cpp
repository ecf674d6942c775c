/* Two participants in one process discovering each other through simple
 * participant discovery alone (each with the other as its one peer on
 * 127.0.0.1): both find the other (the presentation participant's remote
 * participant table with the announced locators, the plug-in manager's
 * table, the remote announcer, the destinations); a deleted participant
 * is gone at the other side within 1 s with its locators; a changed
 * announcement moves its locators at the other side; one that stops
 * announcing goes by its lease (2 s) and not before, also when it stops
 * right after its first announcement; with endpoint
 * discovery on both sides too, a reliable writer and reader per side are
 * matched through the two discoveries alone and a sample goes each way;
 * one going down while the other's announcements keep arriving frees
 * nothing its threads still use; peers added and removed on
 * application threads while three participants come and go; and an
 * enabling an allocation failure stops is retried, its port free once
 * the participant is down, and a destination to the peer that a failed
 * allocation kept the enabling from making is made once the peer is
 * found; and a peer the hub refuses (ignored, or not among its peers)
 * holds no place of the participants it keeps. */
#include "AllocationCount.h"
#include "DiscoveryMilestoneSupport.h"
#include "TwoParticipantDiscoveryFixture.h"

#include "discovery/DiscLog.h"
#include "presentation/RemoteParticipantRemove.h"
#include "rtps/Interpreter.h"
#include "support/ScopedLogMasks.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using twodiscovery::Side;
using twodiscovery::within;

/* message, an RTPS message, with the sequence number of each DATA
 * submessage raised by n: a's announcement as a newer sample, which the
 * participant detector takes and hands to its plug-in. */
std::string renumbered(std::string message, uint32_t n)
{
    constexpr size_t kHeader = 20;
    constexpr size_t kSnLow = 4 + 16; /* the submessage header, then flags to the high word */
    for (size_t at = kHeader; at + 4 <= message.size();) {
        const bool le = (message[at + 1] & 1) != 0;
        /* where the octet of weight w (0: the least) of a field of width
         * octets at from lies, in the submessage's byte order */
        const auto octetAt = [le](size_t from, int width, int w) {
            return from + static_cast<size_t>(le ? w : width - 1 - w);
        };
        const auto read = [&](size_t from, int width) {
            uint32_t v = 0;
            for (int w = 0; w < width; ++w) {
                v |= static_cast<uint32_t>(static_cast<uint8_t>(message[octetAt(from, width, w)]))
                     << (8 * w);
            }
            return v;
        };
        const uint32_t length = read(at + 2, 2);
        if (message[at] == MIG_RTPS_DATA && at + kSnLow + 4 <= message.size()) {
            const uint32_t sn = read(at + kSnLow, 4) + n;
            for (int w = 0; w < 4; ++w) {
                message[octetAt(at + kSnLow, 4, w)] = static_cast<char>(sn >> (8 * w));
            }
        }
        if (length == 0) break; /* the last submessage reaches the end */
        at += 4 + length;
    }
    return message;
}

class TwoParticipantDiscoveryTest : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    /* b, silent since stopped, is still known to a 1.4 s later (not before
     * its lease), then gone within ms with its announcer, its locator
     * keeping references (the configured peer's, or none). */
    void goesByItsLease(const MIGRtpsGuid &silent, std::chrono::steady_clock::time_point stopped,
                        uint32_t ms, int32_t references, LogCapture &log)
    {
        usleep(1400000);
        EXPECT_TRUE(a->knows(silent)) << "not before its lease\n" << log.text();
        EXPECT_TRUE(within(ms, [&] { return !a->knows(silent); })) << log.text();
        const double gone = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - stopped)
                                .count();
        EXPECT_GE(gone, 1400.0);
        EXPECT_TRUE(within(500, [&] { return a->discovered() == 0; })) << log.text();
        EXPECT_FALSE(a->hasRemoteAnnouncer(silent));
        EXPECT_EQ(references, a->destinationReferences(b->own));
    }
};

/* Each finds the other: the remote participant with its metatraffic
 * locator in the presentation participant, one participant in the
 * manager under the plug-in's cookie, the other's announcer asserted,
 * and the other's locator among the destinations (the peer's reference
 * and the discovered participant's). */
TEST_F(TwoParticipantDiscoveryTest, EachFindsTheOther)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        PRESLocatorQosPolicy unicast = {};
        ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
        ASSERT_EQ(1, unicast.count);
        EXPECT_EQ(0, std::memcmp(&unicast.locators[0], &other->own, sizeof other->own));
        EXPECT_TRUE(self->hasRemoteAnnouncer(prefixOf(other)));
        EXPECT_EQ(2, self->destinationReferences(other->own));
    }
    /* announcing, each stays past several leases */
    usleep(4500000);
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        EXPECT_TRUE(self->knows(prefixOf(other)));
        EXPECT_EQ(1, self->discovered());
        EXPECT_TRUE(self->hasRemoteAnnouncer(prefixOf(other)));
    }
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* A deleted participant disposes its announcement: the other side drops
 * it within 1 s, with its announcer, its builtin-topic sample disposed,
 * and its locator keeps only the configured peer's reference. */
TEST_F(TwoParticipantDiscoveryTest, ADeletedParticipantIsGoneWithinASecond)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(a->openBuiltinParticipantReader());
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    const MIGRtpsGuid gone = prefixOf(b);
    b->deleteParticipant();
    EXPECT_TRUE(within(1000, [&] {
        return !a->knows(gone) && a->discovered() == 0 && !a->hasRemoteAnnouncer(gone);
    })) << log.text();
    EXPECT_TRUE(a->takesBuiltinStateOf(b->participant->guid, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                                       1000))
        << log.text();
    EXPECT_EQ(1, a->destinationReferences(b->own)) << "the configured peer stays";
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

/* A changed announcement travels: the second participant announces
 * another metatraffic locator (its property changed), and the first takes
 * the announcement its asserted announcer delivers as a modification: the
 * record holds the new locator, the new one is among its destinations and
 * the previous one keeps only the configured peer's reference. */
TEST_F(TwoParticipantDiscoveryTest, AChangedAnnouncementMovesTheLocatorsOverTheWire)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    /* past the initial announcements: what follows comes through the
     * asserted announcer */
    ASSERT_TRUE(within(2000, [&] { return a->hasRemoteAnnouncer(prefixOf(b)); }));
    usleep(700000);
    const JIXNetioLocator moved = twodiscovery::loopbackAt(jixtest::allocateUdpPort());
    PRESParticipantProperty q = PRESParticipantProperty_default();
    ASSERT_TRUE(PRESParticipant_getProperty(b->participant, &q, b->worker));
    q.metatrafficUnicastLocators.count = 1;
    q.metatrafficUnicastLocators.locators[0] = moved;
    b->change(q);
    EXPECT_TRUE(within(1500, [&] {
        PRESLocatorQosPolicy unicast = {};
        return a->knows(prefixOf(b), &unicast) && unicast.count == 1 &&
               std::memcmp(&unicast.locators[0], &moved, sizeof moved) == 0;
    })) << log.text();
    /* the record takes the new locator before the destinations move: on a
     * loaded machine the move may come a moment later */
    EXPECT_TRUE(within(1500, [&] {
        return a->destinationReferences(moved) == 1 && a->destinationReferences(b->own) == 1;
    })) << "the new locator is a destination and the configured peer stays; " << log.text();
    EXPECT_EQ(1, a->destinationReferences(moved)) << log.text();
    EXPECT_EQ(1, a->destinationReferences(b->own)) << "the configured peer stays";
    EXPECT_EQ(1, a->discovered());
    EXPECT_TRUE(a->hasRemoteAnnouncer(prefixOf(b)));
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

/* A participant that stops announcing (its transport entry closed and its
 * announcer silent: the facade's threads stopped) goes by the lease road:
 * its announcer lapses, the detector unregisters it and the purge removes
 * it with its locators, after its 2 s lease and within lease + the
 * detection period + 1 s. */
TEST_F(TwoParticipantDiscoveryTest, ASilentParticipantGoesByItsLease)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(1500)) << log.text();
    /* its announcements after the first reach the other through the
     * asserted announcer, whose lapse gives the detector a no-writers
     * sample */
    usleep(1000000);
    const MIGRtpsGuid silent = prefixOf(b);
    b->silence();
    const auto stopped = std::chrono::steady_clock::now();
    /* not before its lease: the last announcement may be up to one assert
     * period old, so 1.4 s after silence it must still be there */
    goesByItsLease(silent, stopped, 2000 + 2000 + 1000, 1, log);
    DISCLog_g_instrumentationMask = saved;
    EXPECT_NE(std::string::npos, log.text().find("plugin unregistered remote participant"))
        << "the detector unregisters it on its no-writers sample\n"
        << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

/* A participant silent right after its first announcement (which reached
 * the other through the unknown-writer road, before its announcer was
 * asserted there) goes by its lease too: its announcer's liveliness runs
 * from its assertion and its lapse unregisters it; not before the lease. */
TEST_F(TwoParticipantDiscoveryTest, ASilentParticipantAfterItsFirstAnnouncementGoesByItsLease)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    /* the first announces to no one until it learns the second; the
     * second, accepting no unknown peer, announces once and, before its
     * resends are due, goes silent: its peer gone, it refuses the first's
     * announcements and adds no destination */
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_removeDestinations(a->spdp, &a->peer, 1,
                                                                         a->worker));
    a->enable();
    b->spdp->acceptUnknownPeers = 0;
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    usleep(20000);
    b->silence();
    const MIGRtpsGuid silent = prefixOf(b);
    ASSERT_TRUE(within(1000, [&] { return a->knows(silent) && a->discovered() == 1; }))
        << log.text();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(within(1000, [&] { return a->hasRemoteAnnouncer(silent); })) << log.text();
    /* its locator goes with it: there is no configured peer */
    goesByItsLease(silent, stopped, 2000 + 1000 + 1000, 0, log);
    DISCLog_g_instrumentationMask = saved;
    EXPECT_NE(std::string::npos, log.text().find("plugin unregistered remote participant"))
        << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

/* A participant going down while the other's announcements keep arriving
 * at its port frees nothing its receive thread still uses: a's
 * announcement, as a sends it to a socket made one of its destinations,
 * is sent renumbered to b's metatraffic port over and over while b goes
 * down, so b's receive thread hands samples to b's participant detector
 * throughout the teardown, until the facade's threads stop. Rounds of a
 * fresh b each (a new participant on the same port), as the receive
 * thread meets an object freed too early only in part of them. (On the
 * old teardown the plug-in manager went before the threads stopped, and
 * the detector's plug-in reached it freed: ThreadSanitizer and
 * AddressSanitizer report a heap-use-after-free.) */
TEST_F(TwoParticipantDiscoveryTest, AParticipantGoingDownWhileAnnouncementsArriveFreesNothingInUse)
{
    LogCapture log;
    a->enable();
    b->enable();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bothFound(10000)) << log.text();
    jixtest::UdpSink sink;
    ASSERT_TRUE(sink.bound());
    const JIXNetioLocator tap = twodiscovery::loopbackAt(sink.port());
    ASSERT_TRUE(
        DISCSimpleParticipantDiscoveryPlugin_assertDestinations(a->spdp, &tap, 1, a->worker));
    std::vector<std::string> announcements;
    ASSERT_TRUE(within(10000, [&] {
        announcements = sink.messages(100);
        return !announcements.empty();
    })) << log.text();
    const uint32_t port = b->own.port;
    std::atomic<uint32_t> sent{0};
    constexpr uint32_t kRounds = 10;
    for (uint32_t round = 0; round < kRounds; ++round) {
        if (b == nullptr) {
            b = new Side({0x7f0000b2, 0x72, 0x82 + round, 0x1c1});
            b->up(port, a->own.port);
            ASSERT_FALSE(HasFatalFailure());
            b->enable();
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_TRUE(within(10000, [&] { return b->knows(prefixOf(a)); })) << round << log.text();
        const uint32_t before = sent.load();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop.load()) {
                jixtest::sendToLoopback(port, renumbered(announcements.front(), ++sent));
            }
        });
        b->down();
        delete b;
        b = nullptr;
        stop.store(true);
        sender.join();
        EXPECT_GT(sent.load(), before) << "sent throughout round " << round;
    }
}

/* The milestone: with endpoint discovery on both sides too, a reliable
 * writer of one and a reliable reader of the other are discovered and
 * matched through participant and endpoint discovery alone, both ways,
 * and a sample written on each side is taken on the other with its
 * value. */
class TwoParticipantEndpointExchangeTest : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        TwoParticipantDiscoveryFixture::SetUp();
    }
};

TEST_F(TwoParticipantEndpointExchangeTest, ASampleGoesEachWay)
{
    LogCapture log;
    milestone::meetAndExchange(a, b, log);
}

/* Each of the first allocations of a participant's discovery enabling
 * (its builtin readers' and writers' type plug-ins attaching to them,
 * their queues, the entry ports on the participant's port) failing in
 * turn: the enabling fails and a second one succeeds, and once the
 * participant is down its port is free again. */
TEST(DiscoveryEnableFailures, AFailedEnableIsRetriedAndFreesThePortOnceDown)
{
    constexpr int kSteps = 24;
    const uint32_t port = jixtest::allocateUdpPort();
    for (int step = 1; step <= kSteps; ++step) {
        Side *s = new Side({0x7f0000a1, 0x71, 0x81, 0x1c1});
        s->withoutPeer = true;
        s->up(port, 0);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << step;
        {
            LogCapture quiet;
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
            const bool enabled = s->enableDiscovery();
            const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            EXPECT_TRUE(reached) << "the enabling makes more than " << step << " allocations";
            EXPECT_FALSE(enabled) << step;
            EXPECT_TRUE(s->enableDiscovery()) << step << "\n" << quiet.text();
        }
        s->down();
        delete s;
        DISCBuiltinTopicParticipantDataPlugin_delete();
        const jixtest::UdpSink sink = jixtest::UdpSink::boundTo(port);
        EXPECT_EQ(port, sink.port()) << step;
    }
}

/* The last allocations of an enabling with a peer failing in turn (the
 * announcer's destinations, the first write and what follows it): where
 * the failure keeps the announcer from making its destination to the
 * peer (the sender's tables, the send resource) and the enabling still
 * succeeds, the peer, announcing to us, is found, and the destination is
 * made then: the peer finds us within a few announcement periods. (On the
 * old discovery the peer's locators were the configured peer's already,
 * so nothing applied the destinations again and the peer never heard of
 * us.) */
TEST(DiscoveryEnableFailures, ADestinationAFailedAllocationKeptFromThePeerIsMadeWhenThePeerIsFound)
{
    Side *a = nullptr;
    Side *b = nullptr;
    const auto freshPair = [&](bool withB) {
        const uint32_t portA = jixtest::allocateUdpPort();
        const uint32_t portB = jixtest::allocateUdpPort();
        a = new Side({0x7f0000a1, 0x71, 0x81, 0x1c1});
        a->up(portA, portB);
        if (!withB) return;
        b = new Side({0x7f0000b2, 0x72, 0x82, 0x1c1});
        b->up(portB, portA);
        b->enable();
    };
    const auto downPair = [&] {
        for (Side *s : {b, a}) {
            if (s == nullptr) continue;
            s->down();
            delete s;
        }
        a = b = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
    };
    freshPair(false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    int total = 0;
    {
        LogCapture quiet;
        total = jixtest::allocationsOf([&] { a->enableDiscovery(); },
                                       [&] {
                                           downPair();
                                           freshPair(false);
                                           return !::testing::Test::HasFatalFailure();
                                       });
    }
    downPair();
    ASSERT_GT(total, 32);
    int checked = 0;
    for (int step = total - 32; step <= total; ++step) {
        freshPair(true);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << step;
        bool enabled = false;
        std::string text;
        {
            LogCapture quiet;
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
            enabled = a->enableDiscovery();
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            text = quiet.text();
        }
        const bool destinationFailed =
            text.find("JIXNetioSender_addDestination") != std::string::npos ||
            text.find("create_sendresource") != std::string::npos;
        if (enabled && destinationFailed) {
            ++checked;
            EXPECT_TRUE(within(5000, [&] { return b->knows(prefixOf(a)); }))
                << "step " << step << "\n"
                << text;
            EXPECT_TRUE(a->knows(prefixOf(b))) << step;
        }
        downPair();
    }
    EXPECT_GT(checked, 0) << "no step of the last 33 failed a destination of the peer";
}

/* Peers added and removed on application threads while three participants
 * are being discovered, one of them deleted midway: a hub with the first
 * of three others as its peer (the others have the hub as theirs) runs
 * three threads, each with a worker of its own and locators of its own,
 * adding and removing them as destinations in a seeded order. Afterwards
 * each locator's reference count is what a model of the thread's steps
 * gives (an addition counts one more, a removal is forced), the two
 * participants left are known with the references discovery gives their
 * locators, the deleted one is gone with its locator, and no area was
 * refused. ThreadSanitizer runs it too (the threads script). */
TEST(PeersOnApplicationThreads, DestinationCountsFollowAModelWhileParticipantsComeAndGo)
{
    LogCapture log;
    const uint32_t hubPort = jixtest::allocateUdpPort();
    uint32_t ports[3];
    for (uint32_t &p : ports) p = jixtest::allocateUdpPort();
    Side *hub = new Side({0x7f0000d4, 0x74, 0x84, 0x1c1});
    Side *others[3] = {new Side({0x7f0000e5, 0x75, 0x85, 0x1c1}),
                       new Side({0x7f0000f6, 0x76, 0x86, 0x1c1}),
                       new Side({0x7f000107, 0x77, 0x87, 0x1c1})};
    hub->up(hubPort, ports[0]);
    for (int i = 0; i < 3 && !::testing::Test::HasFatalFailure(); ++i) {
        others[i]->up(ports[i], hubPort);
    }
    constexpr int kThreads = 3, kLocators = 4, kSteps = 200;
    std::vector<JIXNetioLocator> locators[kThreads];
    int32_t model[kThreads][kLocators] = {};
    for (auto &mine : locators) {
        for (int k = 0; k < kLocators; ++k) mine.push_back(twodiscovery::loopbackAt(jixtest::allocateUdpPort()));
    }
    if (!::testing::Test::HasFatalFailure()) {
        hub->enable();
        for (Side *s : others) s->enable();
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string name = "peers" + std::to_string(t);
                REDAWorker *w = hub->createWorker(name.c_str());
                if (w == nullptr) {
                    ++failures;
                    return;
                }
                std::mt19937 random(0x5eed + t);
                for (int step = 0; step < kSteps; ++step) {
                    /* one or two of the thread's locators at a time */
                    const int first = static_cast<int>(random() % kLocators);
                    const int count = 1 + static_cast<int>(random() % 2);
                    std::vector<JIXNetioLocator> given;
                    for (int k = 0; k < count; ++k) given.push_back(locators[t][(first + k) % kLocators]);
                    const bool add = random() % 3 != 0;
                    const auto op = add ? DISCSimpleParticipantDiscoveryPlugin_assertDestinations
                                        : DISCSimpleParticipantDiscoveryPlugin_removeDestinations;
                    if (!op(hub->spdp, given.data(), count, w)) ++failures;
                    for (int k = 0; k < count; ++k) {
                        int32_t &m = model[t][(first + k) % kLocators];
                        m = add ? m + 1 : 0;
                    }
                    if (step % 50 == 0) usleep(20000); /* let discovery interleave */
                }
                hub->destroyWorker(w);
            });
        }
        /* the third leaves as soon as the hub has found anyone */
        EXPECT_TRUE(within(3000, [&] { return hub->discovered() >= 1; })) << log.text();
        others[2]->deleteParticipant();
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(0, failures.load()) << log.text();
        for (int t = 0; t < kThreads; ++t) {
            for (int k = 0; k < kLocators; ++k) {
                EXPECT_EQ(model[t][k], hub->destinationReferences(locators[t][k]))
                    << "thread " << t << ", locator " << k;
            }
        }
        EXPECT_TRUE(within(5000, [&] {
            return hub->discovered() == 2 && hub->knows(prefixOf(others[0])) &&
                   hub->knows(prefixOf(others[1])) && !hub->knows(prefixOf(others[2]));
        })) << log.text();
        EXPECT_EQ(2, hub->destinationReferences(others[0]->own)) << "the peer's and discovery's";
        EXPECT_EQ(1, hub->destinationReferences(others[1]->own)) << "discovery's";
        EXPECT_EQ(0, hub->destinationReferences(others[2]->own)) << "gone with its participant";
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_FALSE(log.contains("!EA")) << log.text();
    }
    for (Side *s : {others[2], others[1], others[0], hub}) {
        s->down();
        delete s;
    }
    DISCBuiltinTopicParticipantDataPlugin_delete();
}

/* A reader with room for two remote writers, on a hub whose three peers
 * each have a writer of its topic: the hub matches two, and the third
 * stays unmatched (not counted, not reported, not acknowledged) while
 * the writers already in keep delivering; once one of them goes with its
 * participant, the refused writer is matched and its samples come. The
 * one that went comes back as a new participant and is refused in turn,
 * for several rounds; the counts stay those of a recount. */
TEST(RemoteWritersPastAReadersRoom, ARefusedWriterComesInOnceAnotherGoes)
{
    using milestone::kReader;
    using milestone::kWriter;
    LogCapture log;
    const uint32_t hubPort = jixtest::allocateUdpPort();
    uint32_t ports[3];
    for (uint32_t &p : ports) p = jixtest::allocateUdpPort();
    /* a participant that comes back has a new prefix (its writer numbers
     * from 1 again) */
    MIGRtpsGuid guids[3] = {{0x7f0000e5, 0x75, 0x85, 0x1c1},
                            {0x7f0000f6, 0x76, 0x86, 0x1c1},
                            {0x7f000107, 0x77, 0x87, 0x1c1}};
    Side *hub = new Side({0x7f0000d4, 0x74, 0x84, 0x1c1});
    Side *others[3] = {};
    PRESLocalEndpoint *writers[3] = {};
    hub->withEndpointDiscovery = true;
    hub->adjustReader = [](PRESPsServiceReaderProperty *r) {
        r->history.kind = 1; /* keep all */
        r->resourceLimits.initialSamples = 16;
        r->resourceLimits.maxSamples = 64;
        r->resourceLimits.maxSamplesPerInstance = 64;
        r->readerResourceLimits.initialRemoteWriters = 2;
        r->readerResourceLimits.maxRemoteWriters = 2;
    };
    const auto bringUp = [&](int i) {
        others[i] = new Side(guids[i]);
        others[i]->withEndpointDiscovery = true;
        others[i]->up(ports[i], hubPort);
        if (::testing::Test::HasFatalFailure()) return;
        others[i]->enable();
    };
    hub->up(hubPort, ports[0]);
    for (int i = 0; i < 3 && !::testing::Test::HasFatalFailure(); ++i) bringUp(i);
    PRESLocalEndpoint *reader = nullptr;
    const auto matchedAtHub = [&](int i) {
        return hub->matchedWith(kReader, prefixOf(others[i]), kWriter);
    };
    const auto hubMatches = [&] {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += matchedAtHub(i) ? 1 : 0;
        return n;
    };
    /* what the hub's reader takes within ms, until every value of want */
    const auto takeAll = [&](const std::vector<uint32_t> &want, uint32_t ms) {
        std::vector<uint32_t> got;
        within(ms, [&] {
            for (uint32_t v : hub->takeValues(reader, 50)) got.push_back(v);
            return std::all_of(want.begin(), want.end(), [&](uint32_t w) {
                return std::find(got.begin(), got.end(), w) != got.end();
            });
        });
        for (uint32_t v : hub->takeValues(reader, 300)) got.push_back(v);
        std::sort(got.begin(), got.end());
        return got;
    };
    if (!::testing::Test::HasFatalFailure()) {
        hub->enable();
        ASSERT_TRUE(within(5000, [&] { return hub->discovered() == 3; })) << log.text();
        reader = hub->makeEndpoint(kReader);
        ASSERT_NE(nullptr, reader);
        for (int i = 0; i < 3; ++i) writers[i] = others[i]->makeEndpoint(kWriter);
        for (int round = 0; round < 4 && !::testing::Test::HasFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            /* each writer knows the reader; the hub takes two of them */
            ASSERT_TRUE(within(8000,
                               [&] {
                                   int known = 0;
                                   for (Side *s : others)
                                       known += s->matchedWith(kWriter, prefixOf(hub), kReader);
                                   return known == 3 && hubMatches() == 2;
                               }))
                << hubMatches() << " matched\n"
                << log.text();
            usleep(300000);
            ASSERT_EQ(2, hubMatches()) << "the third stays out";
            int refused = -1;
            for (int i = 0; i < 3; ++i) {
                if (!matchedAtHub(i)) refused = i;
            }
            PRESMatchStatus matched = {};
            ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(
                reinterpret_cast<PRESPsReader *>(reader), &matched, 0, hub->worker));
            EXPECT_EQ(2, matched.currentCount);
            EXPECT_EQ(2, hub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
            /* the two in deliver; the refused one's sample waits with its
             * writer, unacknowledged */
            std::vector<uint32_t> want;
            uint32_t waiting = 0;
            for (int i = 0; i < 3; ++i) {
                int32_t reason = 0;
                const uint32_t value = 100u * (round + 1) + i;
                ASSERT_TRUE(others[i]->writeValue(writers[i], value, &reason)) << reason;
                (i != refused ? want.push_back(value) : void(waiting = value));
            }
            EXPECT_EQ(want, takeAll(want, 3000)) << log.text();
            /* one of the two goes: the refused one comes in */
            const int leaving = (refused + 1) % 3;
            others[leaving]->deleteParticipant();
            EXPECT_TRUE(within(5000, [&] {
                return matchedAtHub(refused) && hub->discovered() == 2;
            })) << log.text();
            int32_t reason = 0;
            const uint32_t late = 1000u + round;
            ASSERT_TRUE(others[refused]->writeValue(writers[refused], late, &reason)) << reason;
            /* the one it wrote while refused comes too, unless its writer
             * gave the silent reader up before (ten heartbeats) */
            const std::vector<uint32_t> got = takeAll({late}, 3000);
            EXPECT_TRUE(got == std::vector<uint32_t>{late} ||
                        got == (std::vector<uint32_t>{waiting, late}))
                << got.size() << " samples\n"
                << log.text();
            ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(
                reinterpret_cast<PRESPsReader *>(reader), &matched, 0, hub->worker));
            EXPECT_EQ(2, matched.currentCount);
            EXPECT_EQ(2, hub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
            /* and comes back as a new participant, past the reader's room */
            others[leaving]->stopTopicQueryThread();
            others[leaving]->down();
            delete others[leaving];
            others[leaving] = nullptr;
            guids[leaving].instanceId += 0x100;
            bringUp(leaving);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_TRUE(within(5000, [&] { return hub->discovered() == 3; })) << log.text();
            writers[leaving] = others[leaving]->makeEndpoint(kWriter);
        }
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_FALSE(log.contains("!EA")) << log.text();
    }
    for (Side *s : others) {
        if (s != nullptr) s->stopTopicQueryThread();
    }
    for (Side *s : {others[2], others[1], others[0], hub}) {
        if (s == nullptr) continue;
        s->down();
        delete s;
    }
    DISCBuiltinTopicParticipantDataPlugin_delete();
}

/* A hub with two peers, each with a writer and a reader matched with the
 * hub's, ignores one peer (by its participant GUID, as an application's
 * ignore gives it) while both write: the ignored peer's record and
 * endpoints go and its writer and reader are unmatched at once, the
 * hub's reader takes only what the other peer writes, and the ignored
 * peer's announcements, which go on, bring nothing back, also when it
 * comes back with the same GUID; it comes in again only with a new GUID.
 * The other peer stays matched throughout. */
TEST(IgnoringAPeer, TakesItOutForGoodAndLeavesTheOtherPeer)
{
    using milestone::kReader;
    using milestone::kWriter;
    LogCapture log;
    const uint32_t hubPort = jixtest::allocateUdpPort();
    uint32_t ports[2];
    for (uint32_t &p : ports) p = jixtest::allocateUdpPort();
    MIGRtpsGuid guids[2] = {{0x7f000118, 0x78, 0x88, 0x1c1}, {0x7f000129, 0x79, 0x89, 0x1c1}};
    Side *hub = new Side({0x7f000130, 0x7a, 0x8a, 0x1c1});
    Side *others[2] = {};
    PRESLocalEndpoint *writers[2] = {};
    hub->withEndpointDiscovery = true;
    hub->adjustReader = [](PRESPsServiceReaderProperty *r) {
        r->history.kind = 1; /* keep all */
        r->resourceLimits.initialSamples = 16;
        r->resourceLimits.maxSamples = 64;
        r->resourceLimits.maxSamplesPerInstance = 64;
    };
    const auto bringUp = [&](int i) {
        others[i] = new Side(guids[i]);
        others[i]->withEndpointDiscovery = true;
        others[i]->up(ports[i], hubPort);
        if (::testing::Test::HasFatalFailure()) return;
        others[i]->enable();
        writers[i] = others[i]->makeEndpoint(kWriter);
        others[i]->makeEndpoint(kReader);
    };
    const auto takeDown = [&](int i) {
        others[i]->stopTopicQueryThread();
        others[i]->down();
        delete others[i];
        others[i] = nullptr;
    };
    /* peer i's writer and reader both matched with the hub's, and the
     * peer's writer with the hub's reader on its own side too: the hub
     * can match first, and a value the writer writes before it has
     * matched the reader never goes to it */
    const auto matched = [&](int i) {
        return hub->matchedWith(kReader, prefixOf(others[i]), kWriter) &&
               hub->matchedWith(kWriter, prefixOf(others[i]), kReader) &&
               others[i]->matchedWith(kWriter, prefixOf(hub), kReader);
    };
    const auto heldEndpointsOf = [&](int i) {
        int n = 0;
        const MIGRtpsGuid prefix = prefixOf(others[i]);
        for (const MIGRtpsGuid &g : hub->remoteEndpoints()) n += std::memcmp(&g, &prefix, 12) == 0;
        return n;
    };
    hub->up(hubPort, ports[0]);
    for (int i = 0; i < 2 && !::testing::Test::HasFatalFailure(); ++i) bringUp(i);
    PRESLocalEndpoint *reader = nullptr;
    if (!::testing::Test::HasFatalFailure()) {
        hub->enable();
        reader = hub->makeEndpoint(kReader);
        ASSERT_NE(nullptr, reader);
        ASSERT_NE(nullptr, hub->makeEndpoint(kWriter));
        ASSERT_TRUE(within(8000, [&] {
            return hub->discovered() == 2 && matched(0) && matched(1);
        })) << log.text();
        const auto writeBoth = [&](uint32_t base) {
            for (int i = 0; i < 2; ++i) {
                int32_t reason = 0;
                ASSERT_TRUE(others[i]->writeValue(writers[i], base + i, &reason)) << reason;
            }
        };
        /* what the hub's reader takes: until it holds count values
         * (bounded by progress: a loaded machine delivers later), then for
         * quietMs more, in which a value that must not come would arrive */
        const auto takeFor = [&](size_t count, uint32_t quietMs) {
            std::vector<uint32_t> got;
            const auto take = [&] {
                for (uint32_t v : hub->takeValues(reader, 50)) got.push_back(v);
            };
            within(20000, [&] {
                take();
                return got.size() >= count;
            });
            within(quietMs, [&] {
                take();
                return false;
            });
            std::sort(got.begin(), got.end());
            return got;
        };
        writeBoth(10);
        EXPECT_EQ((std::vector<uint32_t>{10, 11}), takeFor(2, 500)) << log.text();

        const MIGRtpsGuid ignored = others[0]->participant->guid;
        ASSERT_EQ(1,
                  PRESParticipant_ignoreRemoteParticipant(hub->participant, &ignored, hub->worker));
        EXPECT_FALSE(hub->knows(prefixOf(others[0])));
        EXPECT_EQ(0, heldEndpointsOf(0));
        EXPECT_TRUE(within(3000, [&] {
            return !hub->matchedWith(kReader, prefixOf(others[0]), kWriter) &&
                   !hub->matchedWith(kWriter, prefixOf(others[0]), kReader);
        })) << log.text();
        EXPECT_TRUE(matched(1));
        EXPECT_EQ(1, hub->discovered());
        PRESMatchStatus status = {};
        ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(
            reinterpret_cast<PRESPsReader *>(reader), &status, 0, hub->worker));
        EXPECT_EQ(2, status.currentCount); /* the other peer's writer and the hub's own */
        writeBoth(20);
        /* its announcements go on (every 500 ms) and bring nothing back */
        EXPECT_EQ((std::vector<uint32_t>{21}), takeFor(1, 2000)) << log.text();
        EXPECT_FALSE(hub->knows(prefixOf(others[0])));
        EXPECT_EQ(0, heldEndpointsOf(0));

        /* back with the same GUID: still out. Its announcements reach the
         * hub (it learns of the hub, and the hub refuses it as ignored
         * once more), yet the hub neither takes it back nor holds its
         * endpoints. */
        {
            takeDown(0);
            /* the peer's tear-down ends the captures of the process; the
             * refusals are watched with one of the step's own */
            LogCapture seen;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> warnings{0xFFFF, 0x3};
            const auto refusals = [&] {
                size_t n = 0;
                for (const std::string &line : seen.lines()) {
                    n += line.find("remote entity ignored by user") != std::string::npos;
                }
                return n;
            };
            bringUp(0);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_TRUE(within(8000, [&] { return others[0]->knows(prefixOf(hub)); }))
                << seen.text();
            const size_t before = refusals();
            EXPECT_TRUE(within(8000, [&] { return refusals() > before; })) << seen.text();
        }
        /* the other peer's value still comes */
        writeBoth(30);
        EXPECT_EQ((std::vector<uint32_t>{31}), takeFor(1, 2000)) << log.text();
        EXPECT_FALSE(hub->knows(prefixOf(others[0])));
        EXPECT_EQ(0, heldEndpointsOf(0));
        EXPECT_EQ(1, hub->discovered());

        /* back with a new GUID: in again */
        takeDown(0);
        guids[0].instanceId += 0x100;
        bringUp(0);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(within(8000, [&] { return hub->discovered() == 2 && matched(0); }))
            << log.text();
        EXPECT_TRUE(matched(1));
        writeBoth(40);
        EXPECT_EQ((std::vector<uint32_t>{40, 41}), takeFor(2, 500)) << log.text();
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_FALSE(log.contains("!EA")) << log.text();
    }
    hub->stopTopicQueryThread();
    for (Side *s : others) {
        if (s != nullptr) s->stopTopicQueryThread();
    }
    for (Side *s : {others[1], others[0], hub}) {
        if (s == nullptr) continue;
        s->down();
        delete s;
    }
    DISCBuiltinTopicParticipantDataPlugin_delete();
}

/* A hub keeping one remote participant hears a peer it refuses, which
 * announces to it throughout: one it ignores (after finding it) or, with
 * no unknown peers accepted, one not among its peers. The refused peer
 * holds no place of the one the hub keeps: the peer on the hub's list,
 * enabled after, is found, and the refused one stays unknown. */
TEST(RefusedPeers, HoldNoPlaceOfTheParticipantsTheHubKeeps)
{
    const struct Row {
        const char *name;
        bool ignored; /* else: not among the peers, no unknown peers accepted */
    } rows[] = {{"ignored", true}, {"not among the peers", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        const uint32_t hubPort = jixtest::allocateUdpPort();
        const uint32_t refusedPort = jixtest::allocateUdpPort();
        const uint32_t welcomePort = jixtest::allocateUdpPort();
        Side *hub = new Side({0x7f000140, 0x7c, 0x8c, 0x1c1});
        Side *refused = new Side({0x7f000151, 0x7d, 0x8d, 0x1c1});
        Side *welcome = new Side({0x7f000162, 0x7e, 0x8e, 0x1c1});
        hub->remoteParticipantCapacity = 1;
        hub->up(hubPort, welcomePort);
        refused->up(refusedPort, hubPort);
        welcome->up(welcomePort, hubPort);
        if (!::testing::Test::HasFatalFailure()) {
            if (!row.ignored) hub->spdp->acceptUnknownPeers = 0;
            hub->enable();
            refused->enable();
            const MIGRtpsGuid refusedPrefix = prefixOf(refused);
            if (row.ignored) {
                ASSERT_TRUE(within(3000, [&] { return hub->knows(refusedPrefix); })) << log.text();
                const MIGRtpsGuid g = refused->participant->guid;
                ASSERT_EQ(
                    1, PRESParticipant_ignoreRemoteParticipant(hub->participant, &g, hub->worker));
            }
            /* its announcements go on (every 500 ms) */
            usleep(1200000);
            EXPECT_FALSE(hub->knows(refusedPrefix));
            welcome->enable();
            EXPECT_TRUE(within(4000, [&] {
                return hub->knows(prefixOf(welcome)) && hub->discovered() == 1;
            })) << log.text();
            EXPECT_FALSE(hub->knows(refusedPrefix));
            EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        }
        for (Side *s : {welcome, refused, hub}) {
            s->down();
            delete s;
        }
        DISCBuiltinTopicParticipantDataPlugin_delete();
    }
}

}  // namespace

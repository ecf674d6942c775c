/* The removal of a remote participant that discovery reports disposed, on
 * a real participant, publication service and plug-in manager (the
 * discovery assembly): the peer is asserted through a participant plug-in
 * handle, with a remote writer and a remote reader matched both ways to a
 * local reader and writer. The removal runs on a worker new to the tables
 * (each cursor start then allocates) with each of its allocations failing
 * in turn: whatever it answers, it never leaves the peer's endpoints
 * registered and matched without their participant, and a removal that
 * answers success leaves none of them. And a service whose endpoint
 * removal fails, once (the removal completes) or throughout (the peer is
 * kept whole, unregistered, until the purge or the next removal takes
 * it). */
#include "DiscoveryAssembly.h"
#include "PluginManagerTestSupport.h"

#include "discovery/PluginManager.h"

#include "presentation/FreshWorkerSweep.h"
#include "presentation/PsServiceLinkWriterFixture.h"
#include "presentation/PsServiceRemoteEndpointFixture.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantPurge.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLocalWriterOid = 0x1003u;
constexpr uint32_t kLocalReaderOid = 0x1004u;
constexpr uint32_t kRemoteWriterOid = 0x103u; /* keyless, as the local reader */
constexpr uint32_t kRemoteReaderOid = 0x204u;

/* The service's own removal slot, and how many of its next calls the
 * refusing slot below fails before it hands them on. */
int (*g_removal)(PRESService *, const MIGRtpsGuid *, int32_t, REDAWorker *) = nullptr;
int g_refusals = 0;

int refuseRemoval(PRESService *service, const MIGRtpsGuid *pattern, int32_t flags,
                  REDAWorker *worker)
{
    if (g_refusals > 0) {
        --g_refusals;
        return 0;
    }
    return g_removal(service, pattern, flags, worker);
}

bool ofPeer(const MIGRtpsGuid &g)
{
    return g.hostId == kHost && g.appId == kApp && g.instanceId == kInstance;
}

/* What is left of the peer. */
struct PeerState {
    bool participant = false; /* the presentation participant's record */
    int endpoints = 0;        /* its remote writer and reader records */
    int matches = 0;          /* match records of either side naming one of them */

    std::string text() const
    {
        return std::string("participant ") + (participant ? "held" : "gone") + ", " +
               std::to_string(endpoints) + " endpoint(s), " + std::to_string(matches) +
               " match(es)";
    }
};

}  // namespace

class RemoteParticipantRemovalTest : public DiscoveryAssembly {
protected:
    void SetUp() override
    {
        g_calls.take();
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        /* as the participant's enabling leaves it: user endpoints link */
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
        ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
        ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
        PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
        readerProperty.readerResourceLimits.maxRemoteWritersPerSample = 5;
        PRESLocalEndpoint *writer = create(publisher, kLocalWriterOid, nullptr);
        PRESLocalEndpoint *reader = create(subscriber, kLocalReaderOid, &readerProperty);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ(1, enableEndpoint(writer));
        ASSERT_EQ(1, enableEndpoint(reader));
        pdpProperty = RecordingPlugin_property("pdp");
        pdp = DISCPluginManager_registerParticipantDiscoveryPlugin(
            manager, RecordingPlugin_pdpListener(), &pdpProperty, worker);
        ASSERT_NE(nullptr, pdp);
        const DISCCookieValue value = {{7}};
        ASSERT_EQ(
            1, DISCParticipantDiscoveryPlugin_assertCookie(pdp, nullptr, &cookie, &value, worker));
        /* where the peer's endpoints are reached: a port of this test's on
         * 127.0.0.1 that nothing reads */
        sink = jixtest::allocateUdpPort();
    }

    void TearDown() override
    {
        g_calls.take();
        DiscoveryAssembly::TearDown();
    }

    void adjustTopicType(PRESTypePlugin *type) override { useValueType(type); }

    PRESLocalEndpoint *create(PRESGroup *group, uint32_t oid, const void *endpointProperty)
    {
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid,
                                                 endpointProperty, nullptr, 0, worker);
    }

    /* Asserts the peer through the plug-in handle, then its writer and
     * reader, and waits until both are matched with the local endpoints. */
    void assertPeer(JIXNtpTime lease = {30, 0})
    {
        LogCapture log;
        ParticipantAnnouncement announcement(remote(0x1c1));
        announcement.body.leaseDuration = lease;
        int reason = 0;
        int32_t notAccepted = -1;
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         pdp, &reason, &notAccepted, &announcement.data, nullptr, &cookie, nullptr,
                         worker))
            << reason;
        ASSERT_EQ(0, notAccepted);
        WriterAnnouncement w;
        w.p.unicastLocator.locators.locators[0] = linkwriter::socketLocator(sink);
        ReaderAnnouncement r;
        /* what the local writer's default offers */
        r.p.reliabilityQosPolicy.kind = PRES_RELIABILITY_BEST_EFFORT;
        r.p.unicastLocator.locators.count = 1;
        r.p.unicastLocator.locators.locators[0] = linkwriter::socketLocator(sink);
        const MIGRtpsGuid writerGuid = remote(kRemoteWriterOid);
        const MIGRtpsGuid readerGuid = remote(kRemoteReaderOid);
        ASSERT_EQ(1, PRESParticipant_assertRemoteEndpoint(participant, &reason, 0, &writerGuid,
                                                          &w.p, worker))
            << reason;
        ASSERT_EQ(1, PRESParticipant_assertRemoteEndpoint(participant, &reason, 0, &readerGuid,
                                                          &r.p, worker))
            << reason;
        ASSERT_TRUE(eventually([&] { return activeMatches() == 2; }))
            << "the peer's endpoints were not matched: " << state().text() << log.text();
    }

    /* The matches of the peer's endpoints that are active. */
    int activeMatches()
    {
        int active = 0;
        for (REDACursorPerWorker *slot :
             {service->writerReaderMatchCursor[0], service->readerWriterMatchCursor[0]}) {
            for (const linkwriter::Match &m : linkwriter::readMatches(slot, worker)) {
                if (ofPeer(m.key.remoteGuid) && m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                    ++active;
                }
            }
        }
        return active;
    }

    /* What is left of the peer once the events due now have run. */
    PeerState state()
    {
        waitForEvents();
        PeerState s;
        PRESParticipantProperty held = PRESParticipantProperty_default();
        const MIGRtpsGuid peer = remote(0x1c1);
        s.participant =
            PRESParticipant_getRemoteParticipantProperty(participant, &held, &peer, worker) != 0;
        for (const MIGRtpsGuid &g : remoteEndpoints()) {
            if (ofPeer(g)) ++s.endpoints;
        }
        for (REDACursorPerWorker *slot :
             {service->writerReaderMatchCursor[0], service->readerWriterMatchCursor[0]}) {
            for (const linkwriter::Match &m : linkwriter::readMatches(slot, worker)) {
                if (ofPeer(m.key.remoteGuid)) ++s.matches;
            }
        }
        return s;
    }

    /* The unregistered flag of the peer's record; -1 when there is none. */
    int32_t unregistered()
    {
        const uint32_t key[3] = {kHost, kApp, kInstance};
        REDACursor *c =
            PRESTest_startCursor(participant->remoteParticipantCursorPerWorker, "p", worker);
        if (c == nullptr) return -1;
        int32_t flag = -1;
        PRESRemoteParticipantRW rw;
        if (REDACursor_gotoKeyEqual(c, nullptr, key) &&
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0)) {
            flag = rw.unregistered;
        }
        REDACursor_finish(c);
        return flag;
    }

    /* One run of the purge, now. */
    void purge()
    {
        JIXNtpTime now = {0, 0};
        ASSERT_TRUE(clock->getTime(clock, &now));
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime next = {0, 0}, nextSnooze = {0, 0};
        ASSERT_NE(nullptr, participant->remoteParticipantPurgeListener);
        EXPECT_EQ(1, PRESRemoteParticipantPurgeListener_onEvent(
                         &participant->remoteParticipantPurgeListener->base, &next, &nextSnooze,
                         &now, &now, &zero, nullptr, worker));
    }

    /* The removal a disposal brings, on worker w; byCookie: the removal
     * of every participant of the plug-in's cookie. */
    int removePeer(REDAWorker *w, bool byCookie = false)
    {
        const MIGRtpsGuid peer = remote(0x1c1);
        int reason = 0;
        return byCookie ? DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                              pdp, &reason, &cookie, nullptr, nullptr, w)
                        : DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                              pdp, &reason, &peer, nullptr, nullptr, w);
    }

    /* plugin's announcement of participant g (named name when given),
     * under cookieOf when given, accepted. */
    void announce(DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid &g,
                  const DISCCookieHandle *cookieOf, char *name = nullptr)
    {
        LogCapture log;
        ParticipantAnnouncement announcement(g);
        if (name != nullptr) announcement.body.ParticipantName.name = name;
        int32_t notAccepted = -1;
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         plugin, nullptr, &notAccepted, &announcement.data, nullptr, cookieOf,
                         nullptr, worker));
        ASSERT_EQ(0, notAccepted);
    }

    /* removePeer(worker, byCookie) while the service refuses its next
     * refusals removals of remote endpoints, with the log captured (its
     * text in logText when given). */
    int removeRefusing(int refusals, bool byCookie = false, std::string *logText = nullptr)
    {
        g_removal = service->base.removeMatchingRemoteEndpoints;
        g_refusals = refusals;
        service->base.removeMatchingRemoteEndpoints = refuseRemoval;
        LogCapture log;
        const int removed = removePeer(worker, byCookie);
        service->base.removeMatchingRemoteEndpoints = g_removal;
        g_refusals = 0;
        if (logText != nullptr) *logText = log.text();
        return removed;
    }

    RecordingPluginProperty pdpProperty;
    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    DISCCookieHandle cookie = {}; /* the plug-in's, which the peer is asserted with */
    uint32_t sink = 0;
};

/* Each allocation of the removal on a fresh worker fails in turn, by key
 * and by cookie. A run may fail, but it leaves either the whole peer (its
 * participant, its endpoints and their matches) or nothing of it, and a
 * success leaves nothing; a removal on the fixture's worker then takes
 * whatever is left, and the peer is asserted afresh for the next step. */
TEST_F(RemoteParticipantRemovalTest, AFailedRemovalLeavesNoEndpointWithoutItsParticipant)
{
    for (bool byCookie : {false, true}) {
        SCOPED_TRACE(byCookie ? "by cookie" : "by key");
        ASSERT_NO_FATAL_FAILURE(assertPeer());
        const PeerState whole = state();
        ASSERT_TRUE(whole.participant);
        ASSERT_EQ(2, whole.endpoints);
        ASSERT_EQ(2, whole.matches);
        int failedRuns = 0;
        for (jixtest::AllocationFailureSweep sweep("remote participant removal", 2000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            const auto run = jixtest::sweepOnFreshWorker(
                sweep, factory, [&](REDAWorker *fresh) { return removePeer(fresh, byCookie); });
            ASSERT_TRUE(run.made);
            const PeerState left = state();
            SCOPED_TRACE(::testing::Message()
                         << "step " << sweep.step() << " ("
                         << (run.complete ? "complete" : "failed") << ", answered " << run.answer
                         << "): " << left.text());
            if (!run.complete) ++failedRuns;
            if (run.answer == 1) {
                EXPECT_FALSE(left.participant);
                EXPECT_EQ(0, left.endpoints);
                EXPECT_EQ(0, left.matches);
            }
            if (!left.participant) {
                EXPECT_EQ(0, left.endpoints) << "endpoints left without their participant";
                EXPECT_EQ(0, left.matches) << "matches left without their participant";
            }
            LogCapture quiet; /* what is gone already is told so */
            EXPECT_EQ(1, removePeer(worker));
            const PeerState retried = state();
            EXPECT_FALSE(retried.participant) << "removed again: " << retried.text();
            EXPECT_EQ(0, retried.endpoints) << "removed again: " << retried.text();
            EXPECT_EQ(0, retried.matches) << "removed again: " << retried.text();
            /* what a faulty run left behind, so the next step starts clean */
            const MIGRtpsGuid peer = remote(0x1c1);
            if (retried.participant) {
                PRESParticipant_removeRemoteParticipantWithEndpoints(participant, nullptr, &peer,
                                                                     worker);
            }
            PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(participant, &peer, worker);
            const PeerState cleared = state();
            ASSERT_FALSE(cleared.participant) << cleared.text();
            ASSERT_EQ(0, cleared.endpoints) << cleared.text();
            ASSERT_EQ(0, cleared.matches) << cleared.text();
            if (!run.complete) {
                ASSERT_NO_FATAL_FAILURE(assertPeer());
            }
            g_calls.take();
        }
        EXPECT_GT(failedRuns, 0) << "no allocation of the removal was made to fail";
    }
}

/* A removal whose endpoints the service fails to remove once removes
 * them again and completes. One whose endpoints the service cannot remove
 * fails and leaves the peer whole, its participant marked unregistered;
 * what takes it later takes all of it: the purge once its lease has run
 * out, or the next removal discovery reports. */
TEST_F(RemoteParticipantRemovalTest, ARemovalRefusedForItsEndpointsIsTakenWholeLater)
{
    enum class Later { None, Purge, NextRemoval };
    struct Case {
        const char *what;
        int refusals; /* calls of the service's removal that fail */
        Later later;
    } const cases[] = {
        {"refused once", 1, Later::None},
        {"refused, then purged", 1000, Later::Purge},
        {"refused, then removed again", 1000, Later::NextRemoval},
    };
    g_removal = service->base.removeMatchingRemoteEndpoints;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* a lease of a quarter second, which the purge finds run out */
        ASSERT_NO_FATAL_FAILURE(assertPeer({0, 0x40000000u}));
        ASSERT_EQ(0, unregistered());
        LogCapture log;
        g_refusals = c.refusals;
        service->base.removeMatchingRemoteEndpoints = refuseRemoval;
        const int removed = removePeer(worker);
        service->base.removeMatchingRemoteEndpoints = g_removal;
        EXPECT_TRUE(log.contains("!remove remote endpoints of remote participant")) << log.text();
        PeerState left = state();
        if (c.later == Later::None) {
            EXPECT_EQ(1, removed) << log.text();
            EXPECT_FALSE(left.participant) << left.text();
            EXPECT_EQ(0, left.endpoints) << left.text();
            EXPECT_EQ(0, left.matches) << left.text();
            EXPECT_EQ(1, removePeer(worker)) << "the manager's record is gone: " << log.text();
            continue;
        }
        EXPECT_EQ(0, removed);
        EXPECT_TRUE(left.participant) << left.text();
        EXPECT_EQ(2, left.endpoints) << left.text();
        EXPECT_EQ(2, activeMatches()) << left.text();
        EXPECT_EQ(1, unregistered()) << "the purge would never take it";
        if (c.later == Later::Purge) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_NO_FATAL_FAILURE(purge());
        } else {
            EXPECT_EQ(1, removePeer(worker)) << log.text();
        }
        left = state();
        EXPECT_FALSE(left.participant) << left.text();
        EXPECT_EQ(0, left.endpoints) << left.text();
        EXPECT_EQ(0, left.matches) << left.text();
        if (c.later == Later::Purge) {
            /* the manager's record, which the purge does not reach */
            EXPECT_EQ(1, removePeer(worker)) << log.text();
        }
        g_calls.take();
    }
}

/* A removal by cookie that cannot remove one of the cookie's participants
 * (the service refuses its endpoints) still removes the others and reports
 * the failure: the caller (the participant plug-in going away) drops the
 * cookie next, and no later call would reach them. */
TEST_F(RemoteParticipantRemovalTest, ARemovalByCookieRemovesThoseItCanAndFails)
{
    ASSERT_NO_FATAL_FAILURE(assertPeer());
    /* a second participant of the cookie, without endpoints */
    const MIGRtpsGuid other = {kHost + 1, kApp, kInstance, 0x1c1};
    ASSERT_NO_FATAL_FAILURE(announce(pdp, other, &cookie));
    const MIGRtpsGuid peer = remote(0x1c1);
    auto held = [&](const MIGRtpsGuid &g) {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        return PRESParticipant_getRemoteParticipantProperty(participant, &p, &g, worker) != 0;
    };
    ASSERT_TRUE(held(peer));
    ASSERT_TRUE(held(other));
    /* the first participant walked fails its endpoint removal and its retry */
    std::string logText;
    const int removed = removeRefusing(2, true, &logText);
    EXPECT_NE(std::string::npos, logText.find("!remove remote participant")) << logText;
    EXPECT_EQ(0, removed) << "the failure is not reported";
    const bool peerHeld = held(peer);
    const bool otherHeld = held(other);
    EXPECT_NE(peerHeld, otherHeld) << "the walk stopped at the refused participant";
    if (!peerHeld) {
        const PeerState left = state();
        EXPECT_EQ(0, left.endpoints) << left.text();
        EXPECT_EQ(0, left.matches) << left.text();
    }
    EXPECT_EQ(
        1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie, worker))
        << "the kept participant left its cookie";
    {
        /* the kept one, by key: its node of the cookie goes with it */
        LogCapture quiet;
        int reason = 0;
        EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                         pdp, &reason, peerHeld ? &peer : &other, nullptr, nullptr, worker));
    }
    EXPECT_EQ(
        0, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie, worker))
        << "a node of the cookie names no participant";
    EXPECT_FALSE(held(peer));
    EXPECT_FALSE(held(other));
    const PeerState cleared = state();
    EXPECT_EQ(0, cleared.endpoints) << cleared.text();
    EXPECT_EQ(0, cleared.matches) << cleared.text();
}

/* A removal by key that the service refuses for the peer's endpoints
 * keeps the peer under its cookie: the participant plug-in going away
 * removes its cookie's participants next, and that removal is what takes
 * the kept peer, whole, with the manager's record. */
TEST_F(RemoteParticipantRemovalTest, ARefusedRemovalByKeyKeepsThePeerInItsCookie)
{
    ASSERT_NO_FATAL_FAILURE(assertPeer());
    ASSERT_EQ(
        1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie, worker));
    ASSERT_EQ(0, removeRefusing(1000));
    ASSERT_TRUE(state().participant);
    EXPECT_EQ(
        1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie, worker))
        << "the kept peer left its cookie";
    EXPECT_EQ(1, removePeer(worker, true));
    const PeerState left = state();
    EXPECT_FALSE(left.participant) << "the removal by cookie missed it: " << left.text();
    EXPECT_EQ(0, left.endpoints) << left.text();
    EXPECT_EQ(0, left.matches) << left.text();
    {
        LogCapture log;
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
        EXPECT_EQ(1, removePeer(worker));
        EXPECT_TRUE(log.contains("remote participant not previously asserted by plugin"))
            << "the manager's record stays: " << log.text();
    }
}

/* The last unregistration of the peer runs on a worker new to the tables,
 * with each of its allocations failing in turn (among them the
 * presentation participant's cursor start of its unregistration). Whatever
 * it answers, a peer the presentation participant still holds alive is
 * still asserted here and under its cookie: the next unregistration
 * unregisters it there and takes the record. One that answers success has
 * been unregistered there and leaves no record. */
TEST_F(RemoteParticipantRemovalTest, AFailedUnregistrationLeavesThePeerAssertedAsItWas)
{
    const MIGRtpsGuid peer = remote(0x1c1);
    ASSERT_NO_FATAL_FAILURE(assertPeer());
    int failedRuns = 0;
    int keptAlive = 0;
    for (jixtest::AllocationFailureSweep sweep("remote participant unregistration", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                pdp, nullptr, &peer, nullptr, nullptr, fresh);
        });
        ASSERT_TRUE(run.made);
        SCOPED_TRACE(::testing::Message()
                     << "step " << sweep.step() << " (" << (run.complete ? "complete" : "failed")
                     << ", answered " << run.answer << ")");
        if (!run.complete) ++failedRuns;
        const int32_t flag = unregistered();
        if (run.answer == 1) {
            EXPECT_EQ(1, flag) << "answered success, still alive there";
        }
        if (flag == 0) {
            ++keptAlive;
            EXPECT_EQ(1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp,
                                                                        &cookie, worker))
                << "the kept peer left its cookie";
            LogCapture log;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                             pdp, nullptr, &peer, nullptr, nullptr, worker));
            EXPECT_FALSE(log.contains("remote participant not previously asserted"))
                << "the kept peer is asserted by no plug-in: " << log.text();
            EXPECT_EQ(1, unregistered()) << "the next unregistration never reached it";
        }
        {
            LogCapture log;
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                             pdp, nullptr, &peer, nullptr, nullptr, worker));
            EXPECT_TRUE(log.contains("remote participant not known by plugin"))
                << "the record stays: " << log.text();
        }
        /* the unregistered peer goes, so the next step starts afresh */
        PRESParticipant_removeRemoteParticipantWithEndpoints(participant, nullptr, &peer, worker);
        const PeerState cleared = state();
        ASSERT_FALSE(cleared.participant) << cleared.text();
        ASSERT_EQ(0, cleared.endpoints) << cleared.text();
        if (!run.complete) {
            ASSERT_NO_FATAL_FAILURE(assertPeer());
        }
        g_calls.take();
    }
    EXPECT_GT(failedRuns, 0) << "no allocation of the unregistration was made to fail";
    EXPECT_GT(keptAlive, 0) << "no failed run kept the peer alive";
}

/* Each allocation of the removal on a fresh worker fails in turn, by key
 * and by cookie. A peer that a failed run leaves in the presentation
 * participant is still asserted here, whatever the run had done: the
 * unregistration that comes next for it (its announcer lapsing) marks it
 * unregistered there, for the purge to take, and takes the record. */
TEST_F(RemoteParticipantRemovalTest, AFailedRemovalLeavesTheKeptPeerToTheNextUnregistration)
{
    const MIGRtpsGuid peer = remote(0x1c1);
    for (bool byCookie : {false, true}) {
        SCOPED_TRACE(byCookie ? "by cookie" : "by key");
        ASSERT_NO_FATAL_FAILURE(assertPeer());
        int kept = 0;
        for (jixtest::AllocationFailureSweep sweep("remote participant removal", 2000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            const auto run = jixtest::sweepOnFreshWorker(
                sweep, factory, [&](REDAWorker *fresh) { return removePeer(fresh, byCookie); });
            ASSERT_TRUE(run.made);
            PeerState left = state();
            SCOPED_TRACE(::testing::Message()
                         << "step " << sweep.step() << " ("
                         << (run.complete ? "complete" : "failed") << ", answered " << run.answer
                         << "): " << left.text());
            if (left.participant) {
                ++kept;
                LogCapture log;
                ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xFFFF};
                EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                 pdp, nullptr, &peer, nullptr, nullptr, worker));
                EXPECT_FALSE(log.contains("remote participant not previously asserted"))
                    << "the kept peer is asserted by no plug-in: " << log.text();
                EXPECT_EQ(1, unregistered()) << "nothing would take the kept peer";
            }
            /* what is left goes, so the next step starts afresh */
            {
                LogCapture quiet;
                removePeer(worker);
                PRESParticipant_removeRemoteParticipantWithEndpoints(participant, nullptr, &peer,
                                                                     worker);
            }
            left = state();
            ASSERT_FALSE(left.participant) << left.text();
            ASSERT_EQ(0, left.endpoints) << left.text();
            ASSERT_EQ(0, left.matches) << left.text();
            if (!run.complete) {
                ASSERT_NO_FATAL_FAILURE(assertPeer());
            }
            g_calls.take();
        }
        EXPECT_GT(kept, 0) << "no failed run kept the peer";
    }
}

/* A second participant plug-in asserts the peer under a cookie of its
 * own. A removal by the first that the service refuses for the peer's
 * endpoints keeps the peer, and with it the second plug-in's assertion and
 * its cookie node: that plug-in going away removes its cookie's
 * participants, which takes the peer. */
TEST_F(RemoteParticipantRemovalTest, ARefusedRemovalKeepsThePeerInTheOtherPluginsCookie)
{
    ASSERT_NO_FATAL_FAILURE(assertPeer());
    RecordingPluginProperty secondProperty = RecordingPlugin_property("pdp2");
    DISCParticipantDiscoveryPlugin *second = DISCPluginManager_registerParticipantDiscoveryPlugin(
        manager, RecordingPlugin_pdpListener(), &secondProperty, worker);
    ASSERT_NE(nullptr, second);
    DISCCookieHandle secondCookie = {};
    const DISCCookieValue value = {{8}};
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertCookie(second, nullptr, &secondCookie, &value,
                                                             worker));
    const MIGRtpsGuid peer = remote(0x1c1);
    ASSERT_NO_FATAL_FAILURE(announce(second, peer, &secondCookie));
    ASSERT_EQ(1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, second,
                                                                &secondCookie, worker));
    ASSERT_EQ(0, removeRefusing(1000));
    ASSERT_TRUE(state().participant);
    EXPECT_EQ(1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, second,
                                                                &secondCookie, worker))
        << "the kept peer left the other plug-in's cookie";
    int reason = 0;
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                     second, &reason, &secondCookie, nullptr, nullptr, worker));
    const PeerState left = state();
    EXPECT_FALSE(left.participant) << "the removal by cookie missed it: " << left.text();
    EXPECT_EQ(0, left.endpoints) << left.text();
    EXPECT_EQ(0, left.matches) << left.text();
    EXPECT_EQ(
        0, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie, worker))
        << "a node of the first plug-in's cookie names no participant";
}

/* On a manager that keeps each announcement until endpoint discovery of
 * the peer resumes, a removal the service refuses for the peer's endpoints
 * keeps the peer, and with it its announcement: the resumption hands it to
 * the endpoint plug-ins. */
TEST_F(RemoteParticipantRemovalTest, ARefusedRemovalKeepsTheAnnouncementForResumption)
{
    ASSERT_TRUE(DISCPluginManager_shutdown(manager, worker));
    ASSERT_TRUE(DISCPluginManager_delete(manager, worker));
    DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
    p.hostId = participant->guid.hostId;
    p.appId = participant->guid.appId;
    p.instanceId = participant->guid.instanceId;
    p.enableEndpointDiscovery = 0;
    manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &p, worker);
    ASSERT_NE(nullptr, manager);
    pdp = DISCPluginManager_registerParticipantDiscoveryPlugin(
        manager, RecordingPlugin_pdpListener(), &pdpProperty, worker);
    ASSERT_NE(nullptr, pdp);
    RecordingPluginProperty edpProperty = RecordingPlugin_property("e0");
    ASSERT_NE(nullptr, DISCPluginManager_registerEndpointDiscoveryPlugin(
                           manager, 0, RecordingPlugin_edpListener(), &edpProperty, worker));
    const MIGRtpsGuid peer = remote(0x1c1);
    char name[] = "kept-peer";
    ASSERT_NO_FATAL_FAILURE(announce(pdp, peer, nullptr, name));
    ASSERT_EQ(0, removeRefusing(1000));
    ASSERT_TRUE(state().participant);
    g_calls.take();
    EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &peer, worker));
    const std::vector<std::string> calls = g_calls.take();
    bool handed = false;
    for (const std::string &c : calls) {
        if (c.rfind("e0.4 ", 0) == 0 && c.find(" name=kept-peer") != std::string::npos) {
            handed = true;
        }
    }
    EXPECT_TRUE(handed) << "the resumption handed no announcement of the kept peer: "
                        << ::testing::PrintToString(calls);
}

/* A removal by cookie that cannot open one of the cookie's participant
 * records (held open through another cursor of the worker) goes on to the
 * cookie's other participants and reports the failure; the one it could
 * not open stays, under its cookie, for a later removal. Each of the two
 * participants is the held one in turn, so that the first walked is. */
TEST_F(RemoteParticipantRemovalTest, ARemovalByCookieGoesOnPastARecordItCannotOpen)
{
    const MIGRtpsGuid peer = remote(0x1c1);
    const MIGRtpsGuid other = {kHost + 1, kApp, kInstance, 0x1c1};
    auto held = [&](const MIGRtpsGuid &g) {
        PRESParticipantProperty p = PRESParticipantProperty_default();
        return PRESParticipant_getRemoteParticipantProperty(participant, &p, &g, worker) != 0;
    };
    for (const MIGRtpsGuid *open : {&peer, &other}) {
        SCOPED_TRACE(open == &peer ? "the peer's record held open"
                                   : "the other's record held open");
        const MIGRtpsGuid &taken = open == &peer ? other : peer;
        ASSERT_NO_FATAL_FAILURE(assertPeer());
        {
            LogCapture log;
            ParticipantAnnouncement announcement(other);
            int32_t notAccepted = -1;
            ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                             pdp, nullptr, &notAccepted, &announcement.data, nullptr, &cookie,
                             nullptr, worker));
            ASSERT_EQ(0, notAccepted);
        }
        ASSERT_EQ(2, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie,
                                                                    worker));
        REDACursor *holder = nullptr;
        ASSERT_EQ(1, REDACursorPerWorker_assertAndStartCursorFnc(
                         manager->_remoteParticipantCursors[1], &holder, nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(holder, nullptr, open));
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(holder, nullptr));
        int removed = -1;
        {
            LogCapture log;
            removed = removePeer(worker, true);
        }
        REDACursor_finish(holder);
        EXPECT_EQ(0, removed) << "the failure is not reported";
        EXPECT_TRUE(held(*open));
        EXPECT_FALSE(held(taken)) << "the walk stopped at the record it could not open";
        EXPECT_EQ(1, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie,
                                                                    worker))
            << "the kept participant left its cookie, or the taken one stayed";
        {
            LogCapture quiet;
            int reason = 0;
            EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                             pdp, &reason, open, nullptr, nullptr, worker));
            /* what a faulty walk left behind, so the next case starts clean */
            removePeer(worker, true);
            for (const MIGRtpsGuid *g : {&peer, &other}) {
                PRESParticipant_removeRemoteParticipantWithEndpoints(participant, nullptr, g,
                                                                     worker);
            }
        }
        EXPECT_EQ(0, DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, pdp, &cookie,
                                                                    worker));
        const PeerState cleared = state();
        ASSERT_FALSE(cleared.participant) << cleared.text();
        ASSERT_EQ(0, cleared.endpoints) << cleared.text();
        ASSERT_EQ(0, cleared.matches) << cleared.text();
        ASSERT_FALSE(held(other));
        g_calls.take();
    }
}

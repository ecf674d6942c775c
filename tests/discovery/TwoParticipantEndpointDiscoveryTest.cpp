/* Two participants in one process, each a discovery assembly of its own
 * (participant and service on UDPv4 127.0.0.1, plug-in manager, simple
 * endpoint discovery) with distinct GUID prefixes, learn each other's
 * endpoints over the wire. Participant discovery is a small test plug-in
 * on each side, as an application plug-in would be: its enable slot
 * keeps the local participant data it is handed, as the participant
 * announcement plug-in's octets, and the test reads those octets back
 * and asserts them into the other side through that side's plug-in
 * handle. From there on nothing is asserted by hand: the endpoint
 * discovery asserts the other side's builtin endpoints, the announcers
 * send, the detectors assert the user endpoints they hear of, and the
 * services match them; a sample written is taken on the other side. */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

/* The builtin endpoints match once each side asserts the other's
 * participant; a reliable writer of one and a reliable reader of the
 * other are announced, detected and matched both ways, and a sample the
 * writer writes is taken by the reader with its value. */
TEST_F(TwoParticipantEndpointDiscovery, UserEndpointsAreDiscoveredMatchedAndExchangeASample)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(exchangeOneSample(0x5eed1234u, log));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A writer enabled and changed twice: each announcement reaches the other
 * side's publication detector over the wire and is asserted there, the
 * manager's record of the remote writer counting one more assertion each
 * time, and the last change (its ownership strength) is what the other
 * side's service keeps. */
TEST_F(TwoParticipantEndpointDiscovery, AWritersChangesReachTheOtherSide)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    ASSERT_NE(nullptr, writer);
    const MIGRtpsGuid guid = reinterpret_cast<const PRESPsWriter *>(writer)->guid;
    ASSERT_NO_FATAL_FAILURE(expectChangesAsserted(
        a, b, writer, guid, true, [](int32_t step) { return Side::writerProperty(step + 1); },
        log));
    int32_t strength = -1;
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        b->withRemoteWriter(guid, [&](const PRESPsServiceRemoteWriterRW &rw) {
            strength = rw.strength;
        });
        return strength == 3;
    })) << strength;
    /* discovery's own lines (the service's matching tables log that the
     * modification of their records is not built yet) */
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("change notice is not built")) << log.text();
}

/* The last allocations of a writer's enable failing in turn, each on a
 * fresh pair of sides that found each other: where the enable succeeds
 * but the publication announcer's hand-off of the stored announcement to
 * the reliability services failed, the other side still learns of the
 * writer. Each kind of failure the sweep must meet:
 * - the best-effort hand-off: the reliable one was skipped after it, so
 *   the announcement sat in the announcer's history, never sent nor
 *   announced by a heartbeat;
 * - the reliable write, before it sent the sample anywhere (no
 *   destination array, no cursor): no reader was left pending, so no
 *   heartbeat announced the sample and no reader asked for it. */
TEST_F(TwoParticipantEndpointDiscovery, AnAnnouncementWhoseHandOffFailedStillReachesTheOtherSide)
{
    struct Failure {
        const char *line; /* the hand-off's failure line */
        int checked;      /* the steps that met it */
    } failures[] = {{"!bew->write", 0}, {"!srw->write", 0}};
    /* a side's making resets the log hooks: one capture per phase */
    PRESLocalEndpoint *writer = nullptr;
    const auto freshPair = [&] {
        TearDown();
        SetUp();
        LogCapture log;
        if (!HasFatalFailure()) discoverEachOther(log);
        if (HasFatalFailure()) return false;
        writer = a->createEndpoint(kWriterOid);
        return writer != nullptr;
    };
    ASSERT_TRUE(freshPair());
    const int total = jixtest::allocationsOf(
        [&] {
            LogCapture quiet;
            a->enableEndpoint(writer);
        },
        freshPair);
    ASSERT_GT(total, 32);
    for (int step = total - 31; step <= total; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(freshPair());
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
        const int enabled = a->enableEndpoint(writer);
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (enabled != 1 || !log.contains("failed to write sample in Commend")) continue;
        for (Failure &f : failures) {
            if (log.contains(f.line)) ++f.checked;
        }
        EXPECT_TRUE(within(patience, [&] {
            return b->hasRemote(prefixOf(a->participant), kWriterOid);
        })) << log.text();
    }
    for (const Failure &f : failures) {
        EXPECT_GT(f.checked, 0) << "no step failed with " << f.line;
    }
}

/* The other side's publication announcer removed while this side's
 * publication detector is matched with it: the removal's event leaves
 * the detector with the no-writers notice of the announced writer and
 * calls its listener once the reader's record is left, so the detector's
 * own take succeeds (no "!freeze read write area", no "!take") and the
 * notice is handled (the writer unregistered). */
TEST_F(TwoParticipantEndpointDiscovery, ARemovedAnnouncerLeavesItsDetectorTakingTheNotice)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefixOf(a->participant), kWriterOid); }))
        << log.text();
    b->settleEvents();
    RemoteLines remoteLines;
    log.clear();
    MIGRtpsGuid announcer = prefixOf(a->participant);
    announcer.objectId = DISC_SEDP_PUBLICATION_ANNOUNCER_OID;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteEndpoint(b->participant, &reason,
                                                      static_cast<int32_t>(b->sedp->_property.serviceId), &announcer,
                                                      b->worker))
        << reason;
    EXPECT_TRUE(within(patience, [&] {
        return !matchedWith(b, DISC_SEDP_PUBLICATION_DETECTOR_OID, a,
                            DISC_SEDP_PUBLICATION_ANNOUNCER_OID) &&
               log.contains("discovered unregistered publication");
    })) << log.text();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A reader enabled and changed twice (its time-based filter): as for a
 * writer, each announcement is asserted at the other side (one more
 * assertion in the manager's record each time) and the service there
 * keeps the last minimum separation. */
TEST_F(TwoParticipantEndpointDiscovery, AReadersChangesReachTheOtherSide)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *reader = b->makeEndpoint(kReaderOid);
    ASSERT_NE(nullptr, reader);
    const MIGRtpsGuid guid = reinterpret_cast<const PRESPsReader *>(reader)->guid;
    ASSERT_NO_FATAL_FAILURE(expectChangesAsserted(
        b, a, reader, guid, false,
        [&](int32_t step) { return b->readerProperty({step, 0}); }, log));
    int32_t separation = -1;
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        a->withRemote<PRESPsServiceRemoteReaderRW>(guid, [&](const PRESPsServiceRemoteReaderRW &rw) {
            separation = rw.minimumSeparation.sec;
        });
        return separation == 2;
    })) << separation;
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("change notice is not built")) << log.text();
}

/* A matched user writer, then a matched user reader, destroyed on its
 * side: the deletion is announced (registered by the endpoint's GUID, then
 * disposed, so the disposal's key hash names the endpoint), the other
 * side's detector takes the disposed sample and removes the endpoint, so
 * the manager's and the service's records of it and the match with it
 * go there, without a "!" line on either side. */
TEST_F(TwoParticipantEndpointDiscovery, ADeletedWriterOrReaderGoesOnTheOtherSide)
{
    for (const bool writerDeleted : {true, false}) {
        SCOPED_TRACE(writerDeleted ? "writer deleted" : "reader deleted");
        LogCapture log;
        PRESLocalEndpoint *writer = nullptr;
        PRESLocalEndpoint *reader = nullptr;
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        Side *owner = writerDeleted ? a : b;
        Side *other = writerDeleted ? b : a;
        const uint32_t deletedOid = writerDeleted ? kWriterOid : kReaderOid;
        const uint32_t keptOid = writerDeleted ? kReaderOid : kWriterOid;
        MIGRtpsGuid deleted = prefixOf(owner->participant);
        deleted.objectId = deletedOid;
        ASSERT_TRUE(within(patience, [&] { return other->remoteSerial(deleted, writerDeleted) >= 0; }));
        RemoteLines remoteLines;
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(
                         owner->participant, &reason,
                         writerDeleted ? owner->publisher : owner->subscriber,
                         writerDeleted ? writer : reader, owner->worker))
            << reason << log.text();
        const std::string disposed = std::string("discovered disposed ") +
                                     (writerDeleted ? "publication" : "subscription");
        EXPECT_TRUE(within(patience, [&] {
            return log.contains(disposed) && other->remoteSerial(deleted, writerDeleted) < 0 &&
                   !other->hasRemote(prefixOf(owner->participant), deletedOid) &&
                   other->matchesOf(keptOid).empty();
        })) << log.text();
        other->settleEvents();
        owner->settleEvents();
        EXPECT_FALSE(log.contains("!")) << log.text();
        if (HasFailure()) return;
        /* the next round on fresh sides */
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
    }
}

/* A writer and a reader made and destroyed without being enabled were
 * never announced, so their destruction announces no disposal (the
 * announcers would dispose of instances they never wrote); the enabled
 * writer destroyed next is disposed, and the other side drops it. */
TEST_F(TwoParticipantEndpointDiscovery, OnlyAnAnnouncedEndpointIsDisposed)
{
    LogCapture log;
    RemoteLines remoteLines;
    const int savedMask = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_LOCAL;
    struct RestoreMask {
        int mask;
        ~RestoreMask() { DISCLog_g_instrumentationMask = mask; }
    } restore{savedMask};
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
    int reason = 0;
    for (const uint32_t oid : {0x80000103u, 0x80000104u}) {
        PRESLocalEndpoint *e = a->makeUnenabledEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(
            1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, nullptr, e, a->worker))
            << reason << log.text();
    }
    EXPECT_FALSE(log.contains("announcing disposed")) << log.text();

    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, writer,
                                                      a->worker))
        << reason << log.text();
    EXPECT_TRUE(log.contains("announcing disposed publication")) << log.text();
    EXPECT_TRUE(within(patience, [&] {
        return !b->hasRemote(prefixOf(a->participant), kWriterOid) &&
               b->matchesOf(kReaderOid).empty();
    })) << log.text();
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
    (void)reader;
}

/* A participant's own writer and reader of one topic match each other as
 * they match the other side's reader: each is entered in its own
 * service's remote tables when enabled, a sample the writer writes is
 * taken once by both readers, and a change of the writer is entered in
 * its own entry too. Deleting the own reader takes it out of its own
 * remote table
 * and out of the writer's matches, leaving the peer's reader matched. */
TEST_F(TwoParticipantEndpointDiscovery, AParticipantsOwnWriterAndReaderMatchEachOther)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    PRESLocalEndpoint *ownReader = a->makeEndpoint(kReaderOid);
    PRESLocalEndpoint *peerReader = b->makeEndpoint(kReaderOid);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, ownReader);
    ASSERT_NE(nullptr, peerReader);
    const MIGRtpsGuid own = prefixOf(a->participant);
    EXPECT_TRUE(a->hasRemote(own, kWriterOid));
    EXPECT_TRUE(a->hasRemote(own, kReaderOid));
    ASSERT_TRUE(within(patience, [&] {
        return matchedWith(a, kWriterOid, a, kReaderOid) &&
               matchedWith(a, kReaderOid, a, kWriterOid) &&
               matchedWith(a, kWriterOid, b, kReaderOid) &&
               matchedWith(b, kReaderOid, a, kWriterOid);
    })) << log.text();
    EXPECT_EQ(2u, a->matchesOf(kWriterOid).size());
    EXPECT_EQ(1u, a->matchesOf(kReaderOid).size());
    /* the peer knows a's writer and reader from their announcements, and
     * its own reader from its own enabling */
    EXPECT_TRUE(within(patience, [&] { return b->hasRemote(own, kReaderOid); })) << log.text();
    EXPECT_TRUE(b->hasRemote(own, kWriterOid));
    EXPECT_TRUE(b->hasRemote(prefixOf(b->participant), kReaderOid));

    ASSERT_NO_FATAL_FAILURE(write(a, writer, 0x0a0b0c0du));
    ASSERT_NO_FATAL_FAILURE(expectTaken(a, ownReader, 0x0a0b0c0du, log));
    ASSERT_NO_FATAL_FAILURE(expectTaken(b, peerReader, 0x0a0b0c0du, log));

    /* a change of the writer reaches its own entry as the peer's */
    typedef int (*ChangeSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *,
                              REDAWorker *);
    auto change = reinterpret_cast<ChangeSlot>(a->service->base.setLocalEndpointProperty);
    const PRESPsServiceWriterProperty stronger = Side::writerProperty(7);
    int reason = 0;
    ASSERT_EQ(1, change(&a->service->base, &reason, writer, &stronger, a->worker)) << reason;
    MIGRtpsGuid writerGuid = own;
    writerGuid.objectId = kWriterOid;
    int32_t ownStrength = -1;
    a->withRemoteWriter(writerGuid,
                        [&](const PRESPsServiceRemoteWriterRW &rw) { ownStrength = rw.strength; });
    EXPECT_EQ(7, ownStrength);

    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->subscriber,
                                                      ownReader, a->worker))
        << reason << log.text();
    EXPECT_FALSE(a->hasRemote(own, kReaderOid));
    EXPECT_TRUE(within(patience, [&] {
        return a->matchesOf(kWriterOid).size() == 1u && matchedWith(a, kWriterOid, b, kReaderOid);
    })) << log.text();
    ASSERT_NO_FATAL_FAILURE(write(a, writer, 0x0e0f1011u));
    ASSERT_NO_FATAL_FAILURE(expectTaken(b, peerReader, 0x0e0f1011u, log));
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The announcers purge the instances of deleted endpoints once the peer
 * acknowledged their disposal. */
class TwoParticipantPurgingEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override { s->purgeReleasedAnnouncements = true; }
};

/* Writers of a's made and destroyed one after another, more than the
 * announcer's instance limit: b learns of each and of each deletion, and
 * once b acknowledged the disposals a's publication announcer holds no
 * instance of them any more. */
TEST_F(TwoParticipantPurgingEndpointDiscovery, DeletedEndpointsGoFromTheAnnouncerOnceAcknowledged)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESPsWriter *announcer = a->sedp->_publicationAnnouncer;
    const auto instances = [&] { return announcerInstances(announcer); };
    const int32_t limit = a->sedp->_property.publicationAnnouncer.resourceLimits.maxInstances;
    ASSERT_GT(limit, 0);
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (int32_t i = 0; i <= limit; ++i) {
        SCOPED_TRACE(i);
        const uint32_t oid = kWriterOid + (static_cast<uint32_t>(i + 1) << 8);
        PRESLocalEndpoint *e = a->makeEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, e,
                                                          a->worker))
            << reason;
        ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        /* b takes the disposal in before its acknowledgment reaches a: the
         * next writer's instance needs the purged one's room. */
        ASSERT_TRUE(within(patience, [&] { return instances() == 0; })) << instances();
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* With the endpoint discovery's default settings, a deleted endpoint's
 * announcement leaves a's announcer once b acknowledged its disposal: an
 * application that makes and deletes endpoints over a long life does not
 * pile them up there. */
TEST_F(TwoParticipantEndpointDiscovery, ADeletedEndpointsAnnouncementLeavesTheAnnouncerByDefault)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESPsWriter *announcer = a->sedp->_publicationAnnouncer;
    const auto instances = [&] { return announcerInstances(announcer); };
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t oid = kWriterOid + (static_cast<uint32_t>(i + 1) << 8);
        PRESLocalEndpoint *e = a->makeEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
        EXPECT_EQ(1, instances());
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, e,
                                                          a->worker))
            << reason;
        ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        EXPECT_TRUE(within(patience, [&] { return instances() == 0; })) << instances();
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

class TwoParticipantLimitedDetectorEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override
    {
        s->purgeReleasedAnnouncements = true;
        s->limitedDetectors = true;
    }
};

/* Writers and readers of a's made and destroyed one after another, twice
 * as many as b's detectors hold instances: a deleted endpoint's disposed
 * instance leaves b's detector once the disposal is taken, so every later
 * endpoint is still discovered (its announcement is not refused at the
 * instance limit) and forgotten again at its deletion. */
TEST_F(TwoParticipantLimitedDetectorEndpointDiscovery, DisposedEndpointsLeaveRoomInTheDetectors)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (const bool writers : {true, false}) {
        SCOPED_TRACE(writers ? "writers" : "readers");
        const PRESPsServiceReaderProperty &detector = writers
                                                          ? b->sedp->_property.publicationDetector
                                                          : b->sedp->_property.subscriptionDetector;
        const int32_t limit = detector.resourceLimits.maxInstances;
        ASSERT_GT(limit, 0);
        PRESPsWriter *announcer =
            writers ? a->sedp->_publicationAnnouncer : a->sedp->_subscriptionAnnouncer;
        const auto announced = [&] { return announcerInstances(announcer); };
        for (int32_t i = 0; i < 2 * limit; ++i) {
            SCOPED_TRACE(i);
            /* a's announcer has its own instance limit: the last deleted
             * endpoint's instance leaves it once b's acknowledgment of
             * the disposal came, which may be after b forgot it */
            ASSERT_TRUE(within(patience, [&] { return announced() == 0; })) << announced();
            const uint32_t oid =
                (writers ? kWriterOid : kReaderOid) + (static_cast<uint32_t>(i + 1) << 8);
            PRESLocalEndpoint *e = a->makeEndpoint(oid);
            ASSERT_NE(nullptr, e);
            ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
            int reason = 0;
            ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(
                             a->participant, &reason, writers ? a->publisher : a->subscriber, e,
                             a->worker))
                << reason;
            ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        }
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Both sides authenticate, so each has the secure announcers and
 * detectors as well. */
class TwoParticipantSecureEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override { s->authenticates = true; }

    /* Each secure announcer of local matched with the remote secure
     * detector of its kind, each secure detector with the remote secure
     * announcer. */
    static bool secureBuiltinsMatched(Side *local, const Side *remote)
    {
        const uint32_t pairs[][2] = {
            {DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID, DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID},
            {DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID,
             DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID},
            {DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID, DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID},
            {DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID,
             DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID},
        };
        const MIGRtpsGuid r = prefixOf(remote->participant);
        for (const auto &p : pairs) {
            bool found = false;
            for (const Match &m : local->matchesOf(p[0])) {
                if (std::memcmp(&m.key.remoteGuid, &r, 12) == 0 &&
                    m.key.remoteGuid.objectId == p[1] &&
                    m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }
};

/* Peers that announced identity tokens get each other's secure builtin
 * endpoints, which match over the wire; a writer or reader whose
 * announced security word says its discovery is protected is announced,
 * and its deletion disposed, by the secure announcer of its kind only,
 * and the other side learns of it and forgets it through its secure
 * detector. */
TEST_F(TwoParticipantSecureEndpointDiscovery, AProtectedEndpointGoesByTheSecureAnnouncerOnly)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    ASSERT_NO_FATAL_FAILURE(a->assertSecureEndpointsOf(*b));
    ASSERT_NO_FATAL_FAILURE(b->assertSecureEndpointsOf(*a));
    ASSERT_TRUE(within(patience, [&] {
        return secureBuiltinsMatched(a, b) && secureBuiltinsMatched(b, a);
    })) << log.text();
    /* A's protected writer and B's protected reader, each through its
     * side's secure announcer of its kind */
    struct Case {
        Side *owner;
        Side *other;
        uint32_t oid;
        PRESPsWriter *plainAnnouncer;
        PRESPsWriter *secureAnnouncer;
        PRESGroup *group;
    };
    const Case cases[] = {
        {a, b, kWriterOid, a->sedp->_publicationAnnouncer, a->sedp->_securePublicationAnnouncer,
         a->publisher},
        {b, a, kReaderOid, b->sedp->_subscriptionAnnouncer, b->sedp->_secureSubscriptionAnnouncer,
         b->subscriber},
    };
    a->writerSecurityWord = 0x2; /* discovery protected */
    b->readerSecurityWord = 0x2;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.oid == kWriterOid ? "writer" : "reader");
        const int64_t plain = k.owner->lastSn(k.plainAnnouncer);
        const int64_t secure = k.owner->lastSn(k.secureAnnouncer);
        PRESLocalEndpoint *e = k.owner->makeEndpoint(k.oid);
        ASSERT_NE(nullptr, e);
        const MIGRtpsGuid prefix = prefixOf(k.owner->participant);
        EXPECT_TRUE(within(patience, [&] { return k.other->hasRemote(prefix, k.oid); }))
            << log.text();
        EXPECT_EQ(secure + 1, k.owner->lastSn(k.secureAnnouncer));
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(k.owner->participant, &reason, k.group,
                                                          e, k.owner->worker))
            << reason;
        EXPECT_TRUE(within(patience, [&] { return !k.other->hasRemote(prefix, k.oid); }))
            << log.text();
        EXPECT_EQ(secure + 2, k.owner->lastSn(k.secureAnnouncer)) << "the disposal too";
        EXPECT_EQ(plain, k.owner->lastSn(k.plainAnnouncer)) << "nothing by the plain one";
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

}  // namespace

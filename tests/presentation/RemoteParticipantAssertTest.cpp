/* The assertion of remote participants on a real participant: new and
 * re-announced peers, refused changes, ignored peers and locators, the
 * table's maximum and an allocation-failure sweep over a new peer. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/RemoteParticipantAssert.h"

#include "rtps/RtpsWire.h"
#include "transport/Transport.h"
#include "transport/Udp.h"

#include "RemoteParticipantTestSupport.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

class RemoteParticipantAssertTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        // The log mask is global to the process. The warning bit is added because several cases
        // look for warning lines, and the old mask is put back in TearDown() so that other tests
        // see their own setting.
        savedMask = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    }
    void TearDown() override
    {
        PRESLog_g_instrumentationMask = savedMask;
        ParticipantFixture::TearDown();
    }

    /* Asserts a with received = announced; returns the result and *reason. */
    int assertPeer(const Announcement &a, int *reason, PRESLocatorQosPolicy *previousMulticast = nullptr,
                   PRESLocatorQosPolicy *previousUnicast = nullptr)
    {
        // The property the call hands back is dropped here; HashSignatureAndLivelinessAreStored
        // makes the call itself in order to look at it.
        PRESParticipantProperty out = PRESParticipantProperty_default();
        return PRESParticipant_assertRemoteParticipantI(participant, reason, &out,
                                                        previousMulticast, previousUnicast, nullptr,
                                                        nullptr, &a.property, &peer, &a.property,
                                                        worker);
    }

    /* Ignores the participant of prefix the way the ignore does: a record
     * in "ignoredEntity" linked at the tail of the participant's list. */
    REDAInlineListNode *ignore(const MIGRtpsGuid &prefix)
    {
        REDACursor *c = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                             "ignoredEntity", worker, true);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return nullptr;
        // The fourth word of the key is 0 whatever object id the prefix carries: peer has 0x1c1
        // and is still found as ignored by its first three words.
        const uint32_t key[4] = {prefix.hostId, prefix.appId, prefix.instanceId, 0};
        int existed = 0;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<PRESIgnoredEntityRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, key, nullptr, participant->tableEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            // The record is cleared before selfWR is stored and the node is linked; clearing it
            // later would wipe the reference and break the participant's list.
            std::memset(rw, 0, sizeof *rw);
            rw->selfWR = wr;
            REDAInlineList_addNodeToBackEA(&participant->ignoredEntityList, &rw->node);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        // The node lies inside the table's record and stays the table's; callers only compare its
        // address with the ends of the list.
        return rw != nullptr ? &rw->node : nullptr;
    }

    void ignoreLocator(const JIXNetioLocator &locator)
    {
        REDACursor *c = PRESTest_startCursor(participant->ignoredLocatorCursorPerWorker,
                                             "ignoredLocator", worker, true);
        ASSERT_NE(nullptr, c);
        // The whole locator is the record's key and there is no other content, which is why a
        // locator that differs only in its encapsulation is not matched.
        EXPECT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr, &locator,
                                                      nullptr, nullptr, participant->tableEA));
        REDACursor_finish(c);
    }

    int recordCount()
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        // A cursor that could not start gives -1, so that failure is not taken for an empty table.
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    // The remote participant table is keyed by the first three words only; the object id takes no
    // part in finding the record.
    MIGRtpsGuid peer = {0x11, 0x22, 0x33, 0x1c1};
    int savedMask = 0;
};

TEST_F(RemoteParticipantAssertTest, NewThenReannouncedThenReletThenRefusedChange)
{
    createParticipant();
    // The counts are compared as differences from this starting point, so buffers already out
    // before the first peer do not matter.
    const std::vector<int32_t> before = remoteBuffersOut(participant);
    Announcement a;
    int reason = 0;
    ASSERT_EQ(1, assertPeer(a, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(1, recordCount());
    // The fourth count rises by 2 because the name and the role name each take a buffer. Once the
    // role name is dropped below it stands at 1 above the start, and it returns to 2 when the role
    // name does.
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 2}),
              remoteBuffersOut(participant));

    /* Changed user data, properties, name and locators are accepted; the
     * previous metatraffic lists come back. */
    Announcement changed;
    changed.userData[0] = 'U';
    changed.setProperties(1);
    std::strcpy(changed.name, "renamed");
    changed.property.participantName.roleName = nullptr;
    changed.property.metatrafficUnicastLocators = listOf({9510});
    changed.property.metatrafficMulticastLocators = listOf({9500});
    // Both lists start out empty, so the comparisons below hold only if the assertion filled them
    // with the locators of the first announcement.
    PRESLocatorQosPolicy previousMulticast = {}, previousUnicast = {};
    ASSERT_EQ(1, assertPeer(changed, &reason, &previousMulticast, &previousUnicast));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(sameLocators(a.property.metatrafficMulticastLocators, previousMulticast));
    EXPECT_TRUE(sameLocators(a.property.metatrafficUnicastLocators, previousUnicast));
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 1}),
              remoteBuffersOut(participant))
        << "the role's buffer went back; the re-announcement's image was discarded";
    Receiver r;
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &r.property, &peer,
                                                             worker));
    EXPECT_STREQ("renamed", r.property.participantName.name);
    EXPECT_EQ('U', r.property.userData.octets[0]);
    EXPECT_EQ(1u, r.property.propertyList.length);
    EXPECT_EQ(9510u, r.property.metatrafficUnicastLocators.locators[0].port);

    /* A lease change is taken, with the rest of the announcement: the
     * peer is judged by the lease it announced last. The announcement is
     * a's again (the role name's buffer comes back). */
    Announcement lease;
    lease.property.participantLivelinessLeaseDuration = {30, 0};
    std::strcpy(lease.name, "relet");
    ASSERT_EQ(1, assertPeer(lease, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    // Each look at the record uses a new Receiver, so text left from an earlier read cannot pass
    // for the current one.
    Receiver relet;
    ASSERT_TRUE(
        PRESParticipant_getRemoteParticipantProperty(participant, &relet.property, &peer, worker));
    EXPECT_STREQ("relet", relet.property.participantName.name);
    EXPECT_EQ(30, relet.property.participantLivelinessLeaseDuration.sec);
    EXPECT_EQ(0u, relet.property.participantLivelinessLeaseDuration.frac);
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 2}),
              remoteBuffersOut(participant));

    /* Another immutable change is refused, the record unchanged. */
    Announcement mask;
    // The lease repeats the 30 seconds the record now holds. That leaves the endpoint mask, 0x7F
    // against the stored 0x3F, as the immutable change behind the refusal; the new name shows
    // whether any of the announcement was taken in spite of it.
    mask.property.participantLivelinessLeaseDuration = {30, 0};
    mask.property.builtinEndpointMask = 0x7F;
    std::strcpy(mask.name, "not taken");
    LogCapture log;
    EXPECT_EQ(0, assertPeer(mask, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("PRESParticipant_assertRemoteParticipant:!assert remote participant "
                             "11 22 33 due to different ro area"))
        << log.text();
    Receiver after;
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &after.property, &peer,
                                                             worker));
    EXPECT_STREQ("relet", after.property.participantName.name);
    EXPECT_EQ(30, after.property.participantLivelinessLeaseDuration.sec);
    EXPECT_EQ(0x3Fu, after.property.builtinEndpointMask);
    // A refused announcement must give back whatever buffers it took on the way, so the counts
    // equal those after the lease change.
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 2}),
              remoteBuffersOut(participant));
}

TEST_F(RemoteParticipantAssertTest, IgnoredPeersAndLocatorsAreRefused)
{
    struct Case {
        int32_t replacementKind;
        bool movesToTail;
    };
    // The list starts as peer, other. Asserting peer is refused under both kinds, but kind 0
    // leaves that order while kind 1 turns it into other, peer.
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.replacementKind);
        PRESParticipantProperty property = passiveProperty();
        property.discoverySettings.ignoredEntityReplacementKind = c.replacementKind;
        createParticipant(property);
        REDAInlineListNode *peerNode = ignore(peer);
        const MIGRtpsGuid other = {0x44, 0x55, 0x66, 0};
        REDAInlineListNode *otherNode = ignore(other);
        ASSERT_NE(nullptr, peerNode);
        ASSERT_NE(nullptr, otherNode);
        Announcement a;
        int reason = 0;
        EXPECT_EQ(0, assertPeer(a, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        // An ignored peer must be refused without leaving a record behind, not merely reported as
        // ignored.
        EXPECT_EQ(0, recordCount());
        /* The list's tail is the most recently heard ignored peer. */
        EXPECT_EQ(2, REDAInlineList_getSize(&participant->ignoredEntityList));
        EXPECT_EQ(c.movesToTail ? peerNode : otherNode,
                  REDAInlineList_getLast(&participant->ignoredEntityList));
        EXPECT_EQ(c.movesToTail ? otherNode : peerNode,
                  REDAInlineList_getFirst(&participant->ignoredEntityList));
        // The replacement kind is given when the participant is created, so each pass needs a
        // participant of its own, and the two nodes go with its tables.
        destroyParticipant();
    }

    /* A multicast metatraffic locator alone is enough. */
    createParticipant();
    Announcement a;
    // The second locator of the list is the ignored one, so a check that looked at the first entry
    // alone would let this peer in.
    ignoreLocator(a.property.metatrafficMulticastLocators.locators[1]);
    int reason = 0;
    EXPECT_EQ(0, assertPeer(a, &reason));
    EXPECT_EQ(PRES_RETCODE_IGNORED_LOCATOR, reason);
    EXPECT_EQ(0, recordCount());
    /* The same locator with an encapsulation is another locator. */
    a.property.metatrafficMulticastLocators.locators[1].encapsulationCount = 1;
    a.property.metatrafficMulticastLocators.locators[1].encapsulations[0] = 7;
    EXPECT_EQ(1, assertPeer(a, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
}

TEST_F(RemoteParticipantAssertTest, MaximumCountRefusesANewPeerOnly)
{
    PRESParticipantProperty property = passiveProperty();
    property.remoteParticipantTable.initial = 1;
    property.remoteParticipantTable.maximal = 1;
    createParticipant(property);
    Announcement a;
    int reason = 0;
    ASSERT_EQ(1, assertPeer(a, &reason));
    // Only the host id differs from peer, which is enough to make another key and so to need a
    // second record.
    const MIGRtpsGuid second = {0x99, 0x22, 0x33, 0x1c1};
    LogCapture log;
    PRESParticipantProperty out = PRESParticipantProperty_default();
    EXPECT_EQ(0, PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr,
                                                          nullptr, nullptr, nullptr, &a.property,
                                                          &second, &a.property, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("remoteParticipant exceed maximum count 1")) << log.text();
    // Refreshing a known peer needs no new record, so a full table does not stand in its way.
    EXPECT_EQ(1, assertPeer(a, &reason)) << "the known peer is still refreshed";
    EXPECT_EQ(1, recordCount());
}

TEST_F(RemoteParticipantAssertTest, HashSignatureAndLivelinessAreStored)
{
    createParticipant();
    Announcement a;
    JIXOsapiHash hash = {};
    hash.length = 16;
    hash.value[0] = 0xAB;
    // The two members are stored apart: the 64-bit value goes to the record's read-write area and
    // 0x99 to its read-only area, which is why both areas are read below.
    const PRESParticipantDiscoverySampleSignature signature = {0x1122334455667788ull, 0x99};
    PRESParticipantProperty out = PRESParticipantProperty_default();
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr,
                                                          nullptr, &hash, &signature, &a.property,
                                                          &peer, &a.property, worker));
    // Comparing the two pointers compares addresses, so an equal text in another buffer would not
    // do.
    EXPECT_EQ(a.property.participantName.name, out.participantName.name)
        << "property out receives the stored property";
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    ASSERT_NE(nullptr, c);
    const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
    const auto *ro = static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(c));
    // This gives the area in place instead of a copy, so it has to be ended with
    // REDACursor_finishReadWriteArea before the cursor itself is finished.
    const auto *rw =
        static_cast<const PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(0x99u, ro->discoverySampleSigned);
    EXPECT_EQ(0, ro->sharedMemoryCompatibility);
    EXPECT_EQ(0x1122334455667788ull, rw->discoverySampleSignatureData);
    EXPECT_EQ(0xAB, rw->lastDiscoverySampleHash.value[0]);
    EXPECT_EQ(PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED, rw->primarySecurity.state)
        << "without authentication every peer is allowed at once";
    EXPECT_EQ(0, rw->unregistered);
    // Either half of a time stamp may happen to be zero, for example the fraction on a full
    // second, so only both being zero counts as not refreshed.
    EXPECT_TRUE(rw->autoLivelinessTs.sec != 0 || rw->autoLivelinessTs.frac != 0)
        << "liveliness refreshed from the participant's clock";
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
}

TEST_F(RemoteParticipantAssertTest, AllocationFailuresLeaveNoRecord)
{
    createParticipant();
    Announcement a;
    // The sweep object ends with the loop, so the number of its last step is kept here for the
    // check after it.
    int steps = 0;
    for (jixtest::AllocationFailureSweep sweep("assert a new remote participant"); sweep.next();) {
        steps = sweep.step();
        int reason = 0;
        // The log capture and the snapshot of the worker's area are made before the sweep is
        // armed, so an injected failure falls on the assertion and not on their own allocations.
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = assertPeer(a, &reason);
        // The worker's area must be as it was after failed and successful rounds alike; an entry
        // left behind by an error path shows up here with the step that caused it.
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // The round for which disarm() returns true must succeed and leave one record. Each other
        // round must leave none, so the next one again asserts a new peer and goes through the
        // same allocations.
        if (sweep.disarm()) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            EXPECT_EQ(1, recordCount());
        } else {
            EXPECT_EQ(0, ok) << sweep.step();
            EXPECT_EQ(PRES_RETCODE_ERROR, reason) << sweep.step();
            EXPECT_EQ(0, recordCount()) << sweep.step();
        }
    }
    // A sweep that ended in its first round would have passed without a single failure, so at
    // least two rounds are required.
    EXPECT_GT(steps, 1) << "the new record's allocations were swept";
}

class RemoteParticipantAssertLimitedReferencesTest : public RemoteParticipantAssertTest {
protected:
    RemoteParticipantAssertLimitedReferencesTest()
    {
        // Set in the constructor, which gtest runs before SetUp(), so the property is in place
        // before any of the set-up code can use it.
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A new peer whose record gets no weak reference (the database ran out of
 * them) is refused with no record left and its transport-info buffer given
 * back once, by the table; with references back the peer is asserted anew,
 * as a new peer, with its buffers taken once. */
TEST_F(RemoteParticipantAssertLimitedReferencesTest, ANewPeerWithoutReferenceLeavesNoRecord)
{
    createParticipant();
    const std::vector<int32_t> before = remoteBuffersOut(participant);
    Announcement a;
    int reason = 0;
    {
        WeakReferencePadding padding(database, worker);
        // With no weak reference left, the assertion gets as far as making the record and fails on
        // the reference, as the log line below confirms.
        padding.leave(0);
        {
            LogCapture log;
            EXPECT_EQ(0, assertPeer(a, &reason));
            EXPECT_TRUE(log.contains("!create WR remoteParticipant")) << log.text();
        }
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_EQ(0, recordCount());
        // The references are given back before the cleanup and the second assertion, both of which
        // have to work with a normal database again.
        padding.release();
    }
    // A removed record's finalizer runs in the cleanup, so the buffers can be counted only after
    // it.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    // A leaked buffer would make a count higher than before and one returned twice would make it
    // lower; equality rules out both.
    EXPECT_EQ(before, remoteBuffersOut(participant)) << "nothing kept, nothing given back twice";

    ASSERT_EQ(1, assertPeer(a, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(1, recordCount());
    // These are the same increases as for a peer asserted without any failure before it, so the
    // refused attempt left nothing that is counted again.
    EXPECT_EQ((std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 2}),
              remoteBuffersOut(participant));
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    ASSERT_NE(nullptr, c);
    const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
    PRESRemoteParticipantRW rw;
    // Cleared first, so the state compared below has a defined value even when the record is not
    // found and the copy is skipped.
    std::memset(&rw, 0, sizeof rw);
    EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key) &&
                REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
    REDACursor_finish(c);
    EXPECT_EQ(PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED, rw.primarySecurity.state)
        << "made as a new peer, not found half made";
}

/* The transport check on a configurator with a UDPv4-class and a
 * shared-memory-class transport (message_size_max 9216 each). */
class RemoteParticipantTransportTest : public RemoteParticipantAssertTest {
protected:
    void SetUp() override
    {
        RemoteParticipantAssertTest::SetUp();
        // Both transports are installed before the participant is created, so the configurator
        // already has them when the participant starts to use it.
        install(makeTransport("udp", 1, 0, 9216, 1024));
        install(makeTransport("shmem", VEXA_TRANSPORT_CLASSID_SHMEM, 0, 9216, 1024));
        PRESParticipantProperty property = passiveProperty();
        // The property carries a pointer to the entries, so they are kept in a member of the
        // fixture and not in an array that ends with this function.
        property.transportInfo = {2, 2, local};
        createParticipant(property);
    }
    PRESTransportInfo local[2] = {{1, 9216}, {VEXA_TRANSPORT_CLASSID_SHMEM, 9216}};
};

TEST_F(RemoteParticipantTransportTest, ClassIdsSizesAndVersions)
{
    const char *const older = "dds.transport.use_510_compatible_locator_kinds";
    struct Case {
        const char *what;
        uint16_t vendorId;
        PRESProductVersion version;
        bool olderProperty;
        PRESTransportInfo announced;
        const char *name;
        int32_t incompatible;
        const char *log; /* a part of the one expected line, or NULL: none */
    };
    const PRESTransportInfo shmem = {VEXA_TRANSPORT_CLASSID_SHMEM, 9216};
    const uint16_t own = MIG_RTPS_VENDOR_ID;
    // A size mismatch is logged for both classes but makes only shared memory incompatible: 1000
    // for UDP gives 0, 4096 for shared memory gives 1. Class id 2 counts as the older shared
    // memory id for this vendor at 5.1, or at 5.2 with the property set. A name of 33 characters
    // is printed, one of 34 is replaced by the key. The key is spaced as "11, 22, 33" for a long
    // name and "11,22,33" for none, and both are matched literally.
    const Case cases[] = {
        {"same transports", own, {6, 0, '0', 0}, false, shmem, "peer", 0, nullptr},
        {"udp size", own, {6, 0, '0', 0}, false, {1, 1000}, "peer", 0,
         "Warning: the message_size_max, 1000, for "},
        {"shmem size", own, {6, 0, '0', 0}, false, {VEXA_TRANSPORT_CLASSID_SHMEM, 4096}, "peer", 1,
         "Warning: the message_size_max, 4096, for shared memory of the remote participant "
         "(peer), does not match the message_size_max, 9216, of the local participant "
         "(key: 1020304,a0b0c0d,11). These two participants will not communicate over shared "
         "memory.\n"},
        {"own 5.1 with class 2", own, {5, 1, '0', 0}, false, {2, 9216}, "peer", 1,
         "Warning: discovered remote participant 'peer' using the '"},
        {"own 5.2 with class 2", own, {5, 2, '0', 0}, false, {2, 9216}, "peer", 0, nullptr},
        {"own 5.2 with the property", own, {5, 2, '0', 0}, true, {2, 9216}, "peer", 1,
         "' transport with class ID 2.\nThis class ID does not match the class ID 16777216 of "
         "the same transport in the local participant 'key: 1020304,a0b0c0d,11'."},
        {"other vendor at 5.1", 0x0103, {5, 1, '0', 0}, false, {2, 9216}, "peer", 0, nullptr},
        {"34-character name", own, {6, 0, '0', 0}, false, {1, 1000},
         "abcdefghijabcdefghijabcdefghijabcd", 0, "of the remote participant (key: 11, 22, 33)"},
        {"33-character name", own, {6, 0, '0', 0}, false, {1, 1000},
         "abcdefghijabcdefghijabcdefghijabc", 0,
         "of the remote participant (abcdefghijabcdefghijabcdefghijabc)"},
        {"no name", own, {6, 0, '0', 0}, false, {1, 1000}, nullptr, 0,
         "of the remote participant (key: 11,22,33)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Announcement a;
        a.property.vendorId = c.vendorId;
        a.property.productVersion = c.version;
        // The property only points to announced, name and entry, so all three have to live until
        // the check has returned.
        PRESTransportInfo announced[1] = {c.announced};
        a.property.transportInfo = {1, 1, announced};
        char name[256] = {};
        if (c.name != nullptr) std::snprintf(name, sizeof name, "%s", c.name);
        // A row without a name must pass a null pointer; an empty text would be a different case.
        a.property.participantName = {c.name != nullptr ? name : nullptr, nullptr};
        PRESProperty entry = {const_cast<char *>(older), const_cast<char *>("true"), 1};
        if (c.olderProperty) a.property.propertyList = {1, 1, &entry, 0, 0, nullptr};
        LogCapture log;
        // The start value is neither of the two results, so a check that returned without setting
        // it would fail every row.
        int32_t incompatible = -1;
        // The return value tells that the check ran, not that the transports match: it is true for
        // the incompatible rows too, and the verdict comes back in incompatible.
        EXPECT_TRUE(PRESParticipant_checkTransportInfoMatching(participant, &a.property, &peer,
                                                               &incompatible, worker));
        EXPECT_EQ(c.incompatible, incompatible);
        if (c.log == nullptr) {
            // A matching row must log nothing at all, so any unexpected line fails it.
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
            EXPECT_TRUE(log.contains("PRESParticipant_checkTransportInfoMatching")) << log.text();
        }
    }
}

TEST_F(RemoteParticipantTransportTest, SharedMemoryOfAnotherHostAndTheAssertion)
{
    Announcement a;
    // Class id and size equal the local ones, so the address below is the only thing left that can
    // make the two incompatible.
    PRESTransportInfo announced[1] = {{VEXA_TRANSPORT_CLASSID_SHMEM, 9216}};
    a.property.transportInfo = {1, 1, announced};
    a.property.defaultUnicastLocators.count = 1;
    JIXNetioLocator &l = a.property.defaultUnicastLocators.locators[0];
    l = {};
    l.kind = VEXA_TRANSPORT_CLASSID_SHMEM;
    // The address is filled with 0xEE, which makes this shared memory locator differ from the
    // local host's.
    std::memset(l.address, 0xEE, sizeof l.address);
    int32_t incompatible = 0;
    EXPECT_TRUE(PRESParticipant_checkTransportInfoMatching(participant, &a.property, &peer,
                                                           &incompatible, worker));
    EXPECT_EQ(1, incompatible) << "another host's shared memory";

    /* A new record keeps the result for the shared-memory query. */
    int reason = 0;
    // Incompatible shared memory does not refuse the peer; the assertion succeeds and only keeps
    // the verdict.
    ASSERT_EQ(1, assertPeer(a, &reason));
    int32_t stored = -1;
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
        participant, &stored, &peer, worker));
    EXPECT_EQ(1, stored);
}

/* The loopback warning: a peer on this host without shared memory, while
 * the local UDP plug-in ignores the loopback interface. */
class RemoteParticipantLoopbackTest : public RemoteParticipantAssertTest {
protected:
    void shutdownLayers() override
    {
        RemoteParticipantAssertTest::shutdownLayers();
        // The configurator was given this plug-in and may use it until the base has shut its
        // layers down, so it is deleted only after that. The pointer is null when a test transport
        // was installed instead, and it is cleared so that another call deletes nothing.
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
        udp = nullptr;
    }
    /* Installs this implementation's UDPv4 plug-in, or a test transport of
     * its class id that is another plug-in. */
    void installClassOne(bool realUdp, int32_t ignoreLoopback)
    {
        if (!realUdp) {
            install(makeTransport("other", 1, 0, 9216, 1024));
            return;
        }
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        up.ignore_loopback_interface = ignoreLoopback;
        udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        // A failed ASSERT leaves only this helper, not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(nullptr, udp);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp,
                                                                aliases, zero, worker));
    }
    static JIXNetioLocator udpAt(uint8_t lastOctet)
    {
        JIXNetioLocator l = {};
        l.kind = 1;
        // An IPv4 address takes the last four of the sixteen octets, so udpAt(2) is 127.0.0.2. The
        // port is the same for each address, which leaves the last octet to decide whether two
        // locators agree.
        l.address[12] = 127;
        l.address[15] = lastOctet;
        l.port = 7410;
        return l;
    }
    static JIXNetioLocator shmem()
    {
        JIXNetioLocator l = {};
        // The address stays zero for both sides, so the two shared memory locators are equal and
        // look like those of one host.
        l.kind = VEXA_TRANSPORT_CLASSID_SHMEM;
        l.port = 7410;
        return l;
    }
    /* Asserts a peer named "neighbour" (the assertion must go on) and
     * tells whether the warning was logged. */
    bool warnsFor(bool localShmem, bool remoteShmem, uint8_t remoteOctet)
    {
        // The participant's stored locators are rewritten in place, so one participant serves all
        // the cases. The count goes back to 0 first, or the locators of the case before would
        // remain.
        PRESLocatorQosPolicy &mine = participant->property.defaultUnicastLocators;
        mine.count = 0;
        mine.locators[mine.count++] = udpAt(1);
        if (localShmem) mine.locators[mine.count++] = shmem();
        Announcement a;
        std::strcpy(a.name, "neighbour");
        PRESLocatorQosPolicy &theirs = a.property.defaultUnicastLocators;
        theirs.count = 0;
        if (remoteShmem) theirs.locators[theirs.count++] = shmem();
        theirs.locators[theirs.count++] = udpAt(remoteOctet);
        LogCapture log;
        int reason = 0;
        // The warning is only advice: the peer has to be accepted whether or not it is logged.
        EXPECT_EQ(1, assertPeer(a, &reason)) << "the assertion goes on";
        return log.contains("Warning: remote participant on same host (with name 'neighbour') "
                            "has disabled shared memory and this participant ignores UDP "
                            "loopback. To allow communication, set ignore_loopback_interface "
                            "to 0\n");
    }
    VEXA_Transport_Plugin *udp = nullptr;
};

TEST_F(RemoteParticipantLoopbackTest, WarnsWhenOnlyOneSideHasSharedMemoryOnACommonAddress)
{
    ASSERT_NO_FATAL_FAILURE(installClassOne(true, 1));
    createParticipant();
    struct Case {
        const char *what;
        bool localShmem, remoteShmem;
        uint8_t remoteOctet; /* the peer's UDP address: 127.0.0.<octet> */
        bool warns;
    };
    const Case cases[] = {
        {"the peer lacks shared memory", true, false, 1, true},
        {"this participant lacks it", false, true, 1, true},
        {"both have it", true, true, 1, false},
        {"neither has it", false, false, 1, false},
        {"no common address", true, false, 2, false},
    };
    uint32_t host = 0x40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The host id runs from 0x41 to 0x45, so each case asserts a peer the table does not hold
        // yet and none depends on the record left by the case before.
        peer.hostId = ++host;
        EXPECT_EQ(c.warns, warnsFor(c.localShmem, c.remoteShmem, c.remoteOctet));
    }
}

TEST_F(RemoteParticipantLoopbackTest, NoWarningWhenLoopbackIsUsed)
{
    ASSERT_NO_FATAL_FAILURE(installClassOne(true, 0));
    createParticipant();
    // These are the locators of the first warning case above; only the plug-in's
    // ignore_loopback_interface, now 0, differs.
    EXPECT_FALSE(warnsFor(true, false, 1));
}

TEST_F(RemoteParticipantLoopbackTest, AnotherPluginOfTheUdpClassIsNotAsked)
{
    /* Read as the UDP plug-in, the test transport's record would yield
     * whatever lies at the UDP property's offset. */
    ASSERT_NO_FATAL_FAILURE(installClassOne(false, 1));
    createParticipant();
    // The locators would bring the warning with the real plug-in set to ignore loopback, so its
    // absence shows that class id 1 alone is not enough.
    EXPECT_FALSE(warnsFor(true, false, 1));
}

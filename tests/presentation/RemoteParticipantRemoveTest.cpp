/* Removal and unregistration of remote participants on a real participant,
 * and the lease expiry rule with its carries. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantRemove.h"

#include "PresentationStandIns.h"
#include "RemoteParticipantTestSupport.h"
#include "reliability/WeakReferencePadding.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* Records the removals and the ignored peers the listener is told of. */
struct RemovalListener {
    // Value initialization leaves every slot that the constructor does not fill at null.
    PRESLocalParticipantConfigListener listener = {};
    std::vector<std::string> calls;   /* "<host> <object id> <mc port> <uc port>" */
    std::vector<std::string> ignored; /* "<host> <object id>" */
    RemovalListener()
    {
        // The slot is untyped, so the compiler cannot check the signature: a change to the
        // parameters of removed has to be made together with the callback the participant calls.
        listener.onBeforeRemoteParticipantRemoved =
            reinterpret_cast<PRESServiceUntypedSlot>(removed);
        listener.onBeforeRemoteParticipantIgnored =
            reinterpret_cast<PRESServiceUntypedSlot>(ignoredOne);
        // The static callbacks find their object through this pointer. A copied or moved
        // RemovalListener would still record into the one it came from, so the object has to stay
        // in place.
        listener.listenerData = this;
    }
    // Runs as a plain function pointer without an object, hence the way back through listenerData.
    // Ids are written in decimal, so host 0x11 and object 0x1c1 become "17 449".
    static void ignoredOne(PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *remote,
                           REDAWorker *)
    {
        static_cast<RemovalListener *>(l->listenerData)
            ->ignored.push_back(std::to_string(remote->hostId) + " " +
                                std::to_string(remote->objectId));
    }
    // Only the first port of each locator list goes into the string: host 0x11, object 0x1c1,
    // multicast port 9400 and unicast port 9410 give "17 449 9400 9410".
    static void removed(PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *remote,
                        const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
                        REDAWorker *)
    {
        static_cast<RemovalListener *>(l->listenerData)
            ->calls.push_back(std::to_string(remote->hostId) + " " +
                              std::to_string(remote->objectId) + " " +
                              std::to_string(multicast->locators[0].port) + " " +
                              std::to_string(unicast->locators[0].port));
    }
};

}  // namespace

class RemoteParticipantRemoveTest : public ParticipantFixture {
protected:
    // The property has to be complete before createParticipant takes it, while the listener is
    // attached to the participant that call made. A test may call start again after
    // destroyParticipant, which is how the case loops get a new participant per case.
    void start(int32_t purgeKind, int32_t ignoredMaximum = -1, int32_t replacementKind = 0)
    {
        PRESParticipantProperty property = passiveProperty();
        property.remoteParticipantPurgeKind = purgeKind;
        property.ignoredEntityTable.maximal = ignoredMaximum;
        // A limited table starts with one record, so that the initial size stays within a small
        // maximum such as 2 and the table still has to grow to reach it.
        if (ignoredMaximum >= 0) property.ignoredEntityTable.initial = 1;
        property.discoverySettings.ignoredEntityReplacementKind = replacementKind;
        createParticipant(property);
        PRESParticipantTestSupport_setConfigListener(participant, &removals.listener);
        savedMask = PRESLog_g_instrumentationMask;
        // Only the warning bit is added; the other bits of the mask stay as they were, and
        // messages at that level can reach a LogCapture.
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    }
    void TearDown() override
    {
        PRESLog_g_instrumentationMask = savedMask;
        ParticipantFixture::TearDown();
    }
    void add(const Announcement &a) { add(a, peer); }
    void add(const Announcement &a, const MIGRtpsGuid &who)
    {
        int reason = 0;
        // A fatal assertion in a void helper ends the helper and not the test, so after a failed
        // add the calling test runs on and its later checks fail as well.
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &who, &a.property, worker));
    }
    /* The assertion's reason for who announcing a. */
    int assertReason(const Announcement &a, const MIGRtpsGuid &who)
    {
        int reason = 0;
        // The return value is dropped because a refused announcement is an expected outcome here
        // and the reason tells it apart. An accepted one has the same effect as add: the peer is
        // known afterwards.
        PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property, &who,
                                                &a.property, worker);
        return reason;
    }
    /* -1 unknown, else the record's unregistered flag. */
    int unregisteredFlag() { return unregisteredFlag(peer); }
    // Returns -2 when no cursor could be started, so that a table that cannot be read does not
    // pass for an unknown peer in the checks for -1.
    int unregisteredFlag(const MIGRtpsGuid &who)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        if (c == nullptr) return -2;
        // Records are keyed by host, app and instance only. The object id is left out, so two
        // GUIDs that differ in nothing else lead to the same record.
        const uint32_t key[3] = {who.hostId, who.appId, who.instanceId};
        PRESRemoteParticipantRW rw = {};
        int flag = -1;
        // The copy is tried only after the key was found. If either step fails, flag keeps its -1.
        if (REDACursor_gotoKeyEqual(c, nullptr, key) &&
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0)) {
            flag = rw.unregistered;
        }
        // Reached whether or not the key was found, so a cursor that was started is finished on
        // both paths.
        REDACursor_finish(c);
        return flag;
    }
    // The participant is given a pointer to the listener in here, so it has to outlive the
    // participant. It also lives on across the participants of a case loop, which is why the loops
    // clear its vectors.
    RemovalListener removals;
    // The listener strings show this peer in decimal as "17 449", the log messages in hexadecimal
    // as "11 22 33".
    MIGRtpsGuid peer = {0x11, 0x22, 0x33, 0x1c1};
    int savedMask = 0;
};

TEST_F(RemoteParticipantRemoveTest, RemovalTellsTheListenerAndReturnsTheBuffers)
{
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    // Taken before the peer is added, as the level the buffer counts have to come back to.
    const std::vector<int32_t> before = remoteBuffersOut(participant);
    Announcement a;
    add(a);
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<std::string>{"17 449 9400 9410"}), removals.calls)
        << "the listener is told the removed peer's participant GUID";
    EXPECT_EQ(-1, unregisteredFlag());
    // The counts are compared after a cleanup pass, so buffers that a removed record gives back
    // only then are counted as returned.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_EQ(before, remoteBuffersOut(participant));

    LogCapture log;
    EXPECT_EQ(0, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    EXPECT_TRUE(log.contains("PRESParticipant_removeRemoteParticipant:!goto key remoteParticipant"))
        << log.text();
    // Still the one call from the first removal: a removal that finds no record tells the listener
    // nothing.
    EXPECT_EQ(1u, removals.calls.size());

    /* A thread that already holds the table's area may remove. */
    add(a);
    // The removal is called on the same worker that entered the area, and that worker also has to
    // leave it afterwards.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, participant->tableEA));
    EXPECT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, participant->tableEA));
    EXPECT_EQ(-1, unregisteredFlag());
}

TEST_F(RemoteParticipantRemoveTest, UnregisterMarksAndPurgesOnlyExpiredLeasesWithThePurge)
{
    struct Case {
        const char *what;
        int32_t purgeKind;
        JIXNtpTime lease;
        bool removed;
    };
    const Case cases[] = {
        {"purge, lease run out", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, {0, 0}, true},
        {"purge, infinite lease", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS,
         {0x7FFFFFFF, 0}, false},
        {"purge, lease running", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, {1000, 0}, false},
        {"no purge, lease run out", 0, {0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.purgeKind);
        RecordingService service("pub");
        // The service lives in this iteration's scope while the participant is given a pointer to
        // it, so it is removed again before the iteration ends.
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        Announcement a;
        // A lease of {0, 0} puts the deadline at the moment the peer was last heard, and a
        // deadline that is reached counts as expired, so the case needs no waiting. A lease of
        // 1000 seconds cannot run out during the test.
        a.property.participantLivelinessLeaseDuration = c.lease;
        add(a);
        EXPECT_EQ(0, unregisteredFlag());
        int reason = 0;
        EXPECT_EQ(1, PRESParticipant_unregisterRemoteParticipant(participant, &reason, &peer,
                                                                 worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        // The call reports success in both outcomes, so only the record tells them apart: -1 when
        // the peer was purged, 1 when it was kept and marked.
        EXPECT_EQ(c.removed ? -1 : 1, unregisteredFlag());
        EXPECT_EQ(
            c.removed ? std::vector<std::string>{"17 449 9400 9410"} : std::vector<std::string>{},
            removals.calls)
            << "a purged peer is told by its own GUID";
        EXPECT_EQ(c.removed ? std::vector<std::string>{"removeMatchingRemoteEndpoints"}
                            : std::vector<std::string>{},
                  service.calls)
            << "the endpoints go with an expired peer";
        // For a purged peer this makes a new record, for a kept one it finds the record with its
        // flag at 1. Both have to end at 0.
        add(a);
        EXPECT_EQ(0, unregisteredFlag()) << "a new announcement clears the flag";
        ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        removals.calls.clear();
        destroyParticipant();
    }
    // The new participant has heard of no peer, so there is no record to mark and the call fails.
    start(0);
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(0, PRESParticipant_unregisterRemoteParticipant(participant, &reason, &peer, worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    EXPECT_TRUE(log.contains("!goto key remoteParticipant")) << log.text();
}

TEST_F(RemoteParticipantRemoveTest, RemovalWithEndpointsAsksEveryServiceFirst)
{
    start(0);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    Announcement a;
    add(a);
    {
        /* A service that cannot remove the endpoints keeps the record. */
        service.removeResult = 0;
        LogCapture log;
        int reason = 0;
        // The service is asked before the record is touched. Its refusal therefore leaves the peer
        // registered, the listener untold and the whole removal open to be tried again.
        EXPECT_EQ(0, PRESParticipant_removeRemoteParticipantWithEndpoints(participant, &reason,
                                                                          &peer, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!remove endpoints of remote participant 11 22 33")) << log.text();
        EXPECT_EQ(0, unregisteredFlag());
        EXPECT_TRUE(removals.calls.empty());
    }
    service.removeResult = 1;
    int reason = 0;
    EXPECT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(participant, &reason, &peer,
                                                                      worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(-1, unregisteredFlag());
    EXPECT_EQ(1u, removals.calls.size());
    // One call from the refused attempt and one from the successful one: the retry asks the
    // service anew.
    EXPECT_EQ(2u, service.calls.size());
    {
        LogCapture log;
        // Now the service would agree but the record is gone, so both the reason and the message
        // differ from those of a refusing service.
        EXPECT_EQ(0, PRESParticipant_removeRemoteParticipantWithEndpoints(participant, &reason,
                                                                          &peer, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.contains("!remove remote participant 11 22 33")) << log.text();
    }
    ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

TEST_F(RemoteParticipantRemoveTest, IgnoringUnderBothReplacementKinds)
{
    const MIGRtpsGuid second = {0x12, 0x22, 0x33, 0x1c1};
    const MIGRtpsGuid third = {0x13, 0x22, 0x33, 0x1c1};
    struct Case {
        const char *what;
        int32_t replacementKind;
        bool firstHeardAgain; /* the first ignored peer announces itself once more */
        bool thirdIgnored;
        // What the first and the second ignored peer get when they announce themselves after the
        // third ignore was tried.
        int firstReason, secondReason;
    };
    const Case cases[] = {
        {"no replacement refuses a third", 0, false, false, PRES_RETCODE_IGNORED,
         PRES_RETCODE_IGNORED},
        {"the least recently ignored goes", 1, false, true, PRES_RETCODE_OK,
         PRES_RETCODE_IGNORED},
        {"the least recently heard goes", 1, true, true, PRES_RETCODE_IGNORED, PRES_RETCODE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Room for two ignored entries, so the third ignore either fails or has to push one out.
        start(0, 2, c.replacementKind);
        RecordingService service("pub");
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        Announcement a;
        add(a);
        /* A known peer: discovery hears of it, its endpoints and record go. */
        EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(participant, &peer, worker));
        EXPECT_EQ(-1, unregisteredFlag());
        EXPECT_EQ((std::vector<std::string>{"17 449"}), removals.ignored);
        EXPECT_EQ(1u, removals.calls.size());
        EXPECT_EQ(std::vector<std::string>{"removeMatchingRemoteEndpoints"}, service.calls);
        /* Twice: nothing more happens. */
        EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(participant, &peer, worker));
        // The repeated ignore also takes no second entry. If it did, the table of two would be
        // full and the second peer could not be ignored below.
        EXPECT_EQ(1u, removals.ignored.size());
        EXPECT_EQ(1u, service.calls.size());
        /* An unknown peer (NOT_FOUND on removal) is ignored all the same. */
        EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(participant, &second, worker));
        if (c.firstHeardAgain) {
            // The announcement is refused, yet it counts as hearing the peer. With replacement
            // kind 1 the order changes from first, second to second, first, so the third ignore
            // then drops the second peer.
            EXPECT_EQ(PRES_RETCODE_IGNORED, assertReason(a, peer));
        }
        LogCapture log;
        // With kind 1 and no new announcement the first peer is the oldest entry and makes room:
        // it is accepted again while the second stays ignored. With kind 0 nothing is dropped and
        // the third peer is not ignored.
        EXPECT_EQ(c.thirdIgnored ? 1 : 0,
                  PRESParticipant_ignoreRemoteParticipant(participant, &third, worker));
        if (!c.thirdIgnored) {
            EXPECT_TRUE(log.contains("PRESParticipant_ignoreRemoteParticipant:!assert ignoredEntity"))
                << log.text();
        }
        EXPECT_EQ(c.thirdIgnored ? PRES_RETCODE_IGNORED : PRES_RETCODE_OK, assertReason(a, third));
        // These announcements come after the last ignore because hearing an ignored peer can
        // change which entry is replaced next.
        EXPECT_EQ(c.firstReason, assertReason(a, peer));
        EXPECT_EQ(c.secondReason, assertReason(a, second));
        ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        removals.calls.clear();
        removals.ignored.clear();
        destroyParticipant();
    }
}

class RemoteParticipantRemoveLimitedReferencesTest : public RemoteParticipantRemoveTest {
protected:
    RemoteParticipantRemoveLimitedReferencesTest()
    {
        // Set in the constructor because gtest runs it before SetUp.
        databaseProperty = &kJixTestLimitedReferences;
    }
    /* The records of "ignoredEntity", or -1 when it cannot be read. */
    int ignoredCount()
    {
        REDACursor *c = PRESTest_startCursor(participant->ignoredEntityCursorPerWorker,
                                             "ignoredEntity", worker);
        // An unreadable table gives -1, so it cannot be mistaken for an empty one, which gives 0.
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
};

/* An ignore whose new entry gets no weak reference (the database ran out
 * of them) fails with no entry left and the peer still known, under both
 * replacement kinds; once references are there the same ignore is a first
 * one: the listener is told, the peer's record goes and the entry is
 * linked where the replacement needs it. */
TEST_F(RemoteParticipantRemoveLimitedReferencesTest, AnIgnoreWithoutReferenceLeavesNoEntry)
{
    for (const int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        start(0, -1, kind);
        Announcement a;
        // The peer is added while references can still be had; the shortage is meant to hit the
        // ignore alone.
        add(a);
        {
            WeakReferencePadding padding(database, worker);
            // Leaves no weak reference free, so the ignore fails at the step that creates one for
            // its new entry.
            padding.leave(0);
            {
                LogCapture log;
                EXPECT_EQ(0, PRESParticipant_ignoreRemoteParticipant(participant, &peer, worker));
                EXPECT_TRUE(log.contains("!create WR ignoredEntity")) << log.text();
            }
            padding.release();
        }
        // The failed ignore must take its entry back out. A leftover would make the next ignore
        // look like a repeated one, which tells the listener nothing and removes nothing.
        EXPECT_EQ(0, ignoredCount());
        EXPECT_EQ(0, unregisteredFlag()) << "the peer stays known";
        EXPECT_TRUE(removals.ignored.empty());

        EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(participant, &peer, worker));
        EXPECT_EQ((std::vector<std::string>{"17 449"}), removals.ignored);
        EXPECT_EQ(1u, removals.calls.size());
        EXPECT_EQ(-1, unregisteredFlag()) << "the peer's record went";
        EXPECT_EQ(1, ignoredCount());
        // Only kind 1 needs an order among the entries to choose which one goes, so only there is
        // the entry linked into the list. The table holds one record under both kinds.
        EXPECT_EQ(kind == 1 ? 1 : 0, REDAInlineList_getSize(&participant->ignoredEntityList));
        EXPECT_EQ(PRES_RETCODE_IGNORED, assertReason(a, peer));
        removals.calls.clear();
        removals.ignored.clear();
        destroyParticipant();
    }
}

TEST_F(RemoteParticipantRemoveTest, RemovalByLocatorRemovesEveryPeerThereAndIgnoresIt)
{
    start(0);
    const MIGRtpsGuid second = {0x12, 0x22, 0x33, 0x1c1};
    const MIGRtpsGuid elsewhere = {0x13, 0x22, 0x33, 0x1c1};
    Announcement shared;
    Announcement other;
    // All four lists get ports of their own, so that no locator of this peer matches the one
    // removed below.
    other.property.metatrafficUnicastLocators = listOf({7410});
    other.property.metatrafficMulticastLocators = listOf({7400});
    other.property.defaultUnicastLocators = listOf({7412});
    other.property.defaultMulticastLocators = listOf({7402});
    add(shared, peer);
    add(shared, second);
    add(other, elsewhere);
    /* A default unicast locator counts; its encapsulations do not. */
    JIXNetioLocator locator = shared.property.defaultUnicastLocators.locators[2];
    // The copy now differs from what the peers announced, so a comparison of the complete locator
    // would find neither of them.
    locator.encapsulationCount = 1;
    locator.encapsulations[0] = 9;
    MIGRtpsGuid out = {};
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantFromLocator(participant, &locator, &out,
                                                                    worker));
    EXPECT_EQ(-1, unregisteredFlag(peer));
    EXPECT_EQ(-1, unregisteredFlag(second));
    EXPECT_EQ(0, unregisteredFlag(elsewhere));
    EXPECT_EQ((std::vector<std::string>{"17 449 9400 9410", "18 449 9400 9410"}), removals.calls);
    EXPECT_EQ((std::vector<std::string>{"17 449", "18 449"}), removals.ignored);
    // Two peers were removed but there is one output GUID. It holds the one removed last, host
    // 0x12, in the order the listener recorded.
    EXPECT_EQ(0x12u, out.hostId);
    EXPECT_EQ(0x1C1u, out.objectId);

    /* The locator itself (as given) is ignored now: announcing it as
     * metatraffic is refused until it is accepted again. */
    const MIGRtpsGuid third = {0x14, 0x22, 0x33, 0x1c1};
    Announcement late;
    late.property.metatrafficUnicastLocators = listOf({9414});
    // The list is built only to get a count of one; its single entry is then replaced by the
    // ignored locator, changed encapsulation included.
    late.property.metatrafficUnicastLocators.locators[0] = locator;
    EXPECT_EQ(PRES_RETCODE_IGNORED_LOCATOR, assertReason(late, third));
    EXPECT_EQ(1, PRESParticipant_unignoreLocator(participant, &locator, worker));
    // The same announcement from the same peer is accepted now, so the refusal came from the
    // locator and not from the GUID.
    EXPECT_EQ(PRES_RETCODE_OK, assertReason(late, third));
    EXPECT_EQ(1, PRESParticipant_unignoreLocator(participant, &locator, worker))
        << "a locator not ignored";

    /* A locator nobody announces is ignored all the same. */
    const JIXNetioLocator unused = listOf({5555}).locators[0];
    // Cleared so that the host id of 0 checked below shows that nothing was written, and not a
    // leftover of the call before.
    out = {};
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantFromLocator(participant, &unused, &out,
                                                                    worker));
    EXPECT_EQ(0u, out.hostId);
    late.property.metatrafficUnicastLocators.locators[0] = unused;
    // A new host is used because 0x14 was accepted above and is already known.
    EXPECT_EQ(PRES_RETCODE_IGNORED_LOCATOR, assertReason(late, {0x15, 0x22, 0x33, 0x1c1}));
    EXPECT_EQ(0, unregisteredFlag(elsewhere));
}

// A lease is expired once now has reached last + lease. The sum is formed in seconds and 32-bit
// fractions, and a sum beyond the largest second counts as never.
TEST(RemoteParticipantLeaseTest, ExpiryWithCarries)
{
    // Half of the 2^32 fraction units in a second. Two halves overflow the fraction to 0 and carry
    // one second: {10, half} + {5, half} is {16, 0}, so {15, 0xFFFFFFFF} is one unit too early.
    const uint32_t half = 0x80000000u;
    struct Case {
        JIXNtpTime last, lease, now;
        int expired;
    };
    const Case cases[] = {
        {{10, 0}, {5, 0}, {14, 0xFFFFFFFFu}, 0},
        {{10, 0}, {5, 0}, {15, 0}, 1},           /* at the deadline */
        {{10, half}, {5, half}, {15, 0xFFFFFFFFu}, 0}, /* fractions carry */
        {{10, half}, {5, half}, {16, 0}, 1},
        {{10, 0}, {0x7FFFFFFF, 0}, {0x7FFFFFF0, 0}, 0}, /* never */
        {{0x7FFFFFF0, 0}, {0x10, 0}, {0x7FFFFFFF, 0}, 0}, /* past the largest: infinite */
        {{0x7FFFFFF0, 0}, {0xE, half}, {0x7FFFFFFE, half}, 1},
    };
    for (const Case &c : cases) {
        // In the last two cases 0x7FFFFFF0 + 0x10 is 0x80000000, one past the largest signed
        // second, and never expires, while 0x7FFFFFF0 + 0xE with a half still fits as {0x7FFFFFFE,
        // half} and expires at exactly that time.
        EXPECT_EQ(c.expired, PRESRemoteParticipant_isLeaseExpired(c.last, c.lease, c.now))
            << c.last.sec << "+" << c.lease.sec << " at " << c.now.sec << "." << c.now.frac;
    }
}

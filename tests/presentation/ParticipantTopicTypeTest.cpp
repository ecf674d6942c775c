/* The participant's topic-type pairs: remote endpoints' pairs, handles of
 * both forms and their rebuild, ignoring, names. */
#include "presentation/ParticipantTopic.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The by-topic slot of the recording service: records, removes 3. */
int byTopic(PRESService *s, int *, int32_t *count, const REDAWeakReference *, REDAWorker *)
{
    // The participant passes the service's base pointer, and of() gets the recording service back
    // from it, so the test can see the call in service.calls.
    RecordingService::of(s)->record("removeRemoteEndpointsByTopic");
    *count = 3;
    return 1;
}

// Each test starts with a participant that has the recording service registered as 1 and the one
// type T. Topics are left to the tests, so a pair begins either with a remote endpoint or with the
// enable of a local topic.
class ParticipantTopicTypeTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    RecordingService service{"ps"};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        // The slot is stored untyped, so the cast is sound only as long as the participant calls
        // it with the parameters byTopic() declares. It is filled in before the service is
        // registered.
        service.base.removeRemoteEndpointsByTopic = reinterpret_cast<PRESServiceUntypedSlot>(byTopic);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        const PRESTypePlugin p = plainPlugin();
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &p, "T", nullptr, worker));
    }

    void TearDown() override
    {
        int reason = 0;
        // The service is removed while the participant still exists; the base TearDown() comes
        // after it.
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
        ParticipantFixture::TearDown();
    }

    // Each call counts one remote endpoint on the pair and has to be matched by a
    // removeRemoteTopicType(). The type need not be registered: the tests also use U, which is
    // not.
    REDAWeakReference addRemote(const char *topic, const char *type)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_addRemoteTopicType(participant, &reason, &wr, topic, type,
                                                       worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        return wr;
    }
};

/* The table's print callbacks show a pair's key and area, every member
 * one level below the description. */
TEST(TopicTypePrintTest, KeyAndAreaShowEveryMemberInOrder)
{
    // The manager is an int whose address is all the test needs: the printers show the pointer and
    // must not look behind it.
    int manager = 0;
    REDAWeakReferenceManager *m = reinterpret_cast<REDAWeakReferenceManager *>(&manager);
    // The values are chosen to tell formats apart: 0x1a has to appear as 1A, and the index -1 in
    // the area below as FFFFFFFF, so both are printed as unsigned hexadecimal.
    const PRESTopicTypeKey key = {{m, 3, 5}, {m, 0x1a, 2}};
    const PRESTopicTypeRW rw = {2, {nullptr, -1, 0}, 1};
    char topic[64], type[64];
    // The text of a %p differs between platforms, so the expected lines are formatted here instead
    // of being written out.
    std::snprintf(topic, sizeof topic, "   topicStringWR: (%p,3,5)\n", static_cast<void *>(m));
    std::snprintf(type, sizeof type, "   typeStringWR: (%p,1A,2)\n", static_cast<void *>(m));
    char local[64];
    std::snprintf(local, sizeof local, "   localTopicWR: (%p,FFFFFFFF,0)\n",
                  static_cast<void *>(nullptr));
    const struct {
        const char *what;
        void (*print)(const void *, const char *, int);
        const void *area;
        std::string expected;
    } cases[] = {
        {"key", PRESParticipant_printTopicTypeKey, &key, std::string("pair:\n") + topic + type},
        {"area", PRESParticipant_printTopicTypeRW, &rw,
         std::string("pair:\n   numRemoteEndpoints = 2\n") + local + "   ignoreTopic = 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        c.print(c.area, "pair", 0);
        // The lines are joined before the comparison, so the test fixes their text and order but
        // not how they are split over log calls.
        std::string text;
        for (const std::string &line : log.debugLines()) text += line;
        EXPECT_EQ(c.expected, text);
    }
}

TEST_F(ParticipantTopicTypeTest, RemotePairsAndLocalTopics)
{
    // Two adds of the same names give the same reference. The pair now counts two remote
    // endpoints, while the name A still has the one count of the pair.
    const REDAWeakReference a = addRemote("A", "T");
    const REDAWeakReference again = addRemote("A", "T");
    EXPECT_EQ(0, REDAWeakReference_compare(&a, &again));
    EXPECT_EQ(1, stringCount("A")) << "one pair, one count";
    const REDAWeakReference b = addRemote("B", "T");
    EXPECT_TRUE(PRESParticipant_equalTypeName(participant, &a, &b, nullptr, worker));
    EXPECT_FALSE(PRESParticipant_equalTopicName(participant, &a, &b, nullptr, worker));

    /* a local topic A/T enabled joins the pair; the handle is its GUID */
    PRESTopic *topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                   worker);
    ASSERT_NE(nullptr, topic);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    DDS_InstanceHandle_t handle;
    PRESParticipant_getTopicTypeHandle(participant, &handle, &a, worker);
    MIGRtpsGuid g;
    PRESTopic_getGuid(topic, &g);
    // The handle holds the GUID's four words with the most significant byte first, so the low byte
    // of the object id is octet 15 and the top byte of the host id is octet 0.
    EXPECT_EQ(static_cast<uint8_t>(g.objectId), handle.keyHash[15]);
    EXPECT_EQ(static_cast<uint8_t>(g.hostId >> 24), handle.keyHash[0]);
    REDAWeakReference back;
    ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(participant, &back, &handle, worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&a, &back));

    /* both remote endpoints go: the local topic keeps the pair */
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &a, worker));
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &a, worker));
    EXPECT_TRUE(PRESParticipant_getTopicTypeByHandle(participant, &back, &handle, worker));
    /* and with a remote endpoint, destroying the topic keeps the pair with
     * the pair-form handle */
    addRemote("A", "T");
    // The remote endpoint has to be added before this destroy; without it the pair would go
    // together with the topic.
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
    PRESParticipant_getTopicTypeHandle(participant, &handle, &a, worker);
    // Without a local topic there is no GUID to use, so the handle takes the pair form, with 0 in
    // octet 0 and 0xFF in octet 8. It has to resolve to the same pair as before.
    EXPECT_EQ(0u, handle.keyHash[0]);
    EXPECT_EQ(0xFFu, handle.keyHash[8]);
    ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(participant, &back, &handle, worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&a, &back));
    int reason = 0;
    char name[8];
    // The call fails for want of topic data but still fills in the name, so a caller can get the
    // name from a remote-only pair.
    EXPECT_FALSE(PRESParticipant_getTopicPropertyByHandle(participant, &reason, nullptr, name,
                                                          sizeof name, nullptr, 0, &handle,
                                                          worker));
    EXPECT_EQ(PRES_RETCODE_UNSUPPORTED, reason) << "a remote-only pair has no topic data";
    EXPECT_STREQ("A", name);

    /* the pair goes: its handle no longer resolves, even once the slot is
     * reused */
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &a, worker));
    EXPECT_EQ(-1, stringCount("A"));
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &b, worker));
    // The clean-up lets the slot of the removed pair be used again, so that the pair C may take
    // it. The old handle must not resolve to C.
    REDADatabase_cleanup(PRESParticipant_getTableDatabase(participant), nullptr, worker);
    addRemote("C", "T");
    EXPECT_FALSE(PRESParticipant_getTopicTypeByHandle(participant, &back, &handle, worker));
}

TEST_F(ParticipantTopicTypeTest, IgnoreAndNameCopies)
{
    const REDAWeakReference a = addRemote("A", "T");
    const REDAWeakReference u = addRemote("A", "U");
    DDS_InstanceHandle_t handle;
    PRESParticipant_getTopicTypeHandle(participant, &handle, &a, worker);
    /* the pair form: its fourth word is an epoch, not looked at as a kind */
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(participant, &reason, &handle, worker));
    // The ignore has to reach the service exactly once, so that it drops the remote endpoints it
    // already has on the topic.
    EXPECT_EQ(std::vector<std::string>{"removeRemoteEndpointsByTopic"}, service.calls);
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &a, worker));
    // An ignore applies to a pair and not to a name: A with type U is still accepted.
    EXPECT_FALSE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &u, worker));
    // The one remote endpoint is gone after this, so without the count taken by the ignore the
    // pair, and the mark with it, would be lost.
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &a, worker));
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &a, worker))
        << "the ignore's count keeps the pair";

    // The first three ids are refused as handles. The last has the low byte 0x0a of a user topic
    // and passes that check, but no local topic exists here, so the ignore still fails, without
    // the message.
    const struct {
        uint32_t objectId;
        bool refused;
    } guids[] = {{0x0001003fu, true}, {0x0000203fu, true}, {0x000001cau, true},
                 {0x0000010au, false}};
    for (const auto &c : guids) {
        DDS_InstanceHandle_t h = {};
        const MIGRtpsGuid g = {guid.hostId, guid.appId, guid.instanceId, c.objectId};
        for (int i = 0; i < 4; ++i) {
            const uint32_t w = i == 0 ? g.hostId : i == 1 ? g.appId : i == 2 ? g.instanceId
                                                                             : g.objectId;
            // Writes each word with its most significant byte first. For the object id 0x0000010a,
            // with i = 3, octets 12 to 15 become 00, 00, 01 and 0a.
            for (int k = 0; k < 4; ++k) h.keyHash[4 * i + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
        }
        LogCapture log;
        // The result is a failure in all four cases, so the log line is what separates a refused
        // handle from one that merely finds no topic.
        EXPECT_FALSE(PRESParticipant_ignoreTopicByHandle(participant, &reason, &h, worker));
        EXPECT_EQ(c.refused, log.contains("!get invalid handle")) << std::hex << c.objectId;
    }

    /* a name of 255 characters fits a 256-octet buffer and not a 255 one */
    const std::string longName(255, 'n');
    const REDAWeakReference l = addRemote(longName.c_str(), "T");
    // 255 characters and the terminating zero need 256 octets, so the second buffer is one short.
    // The copy has to fail there instead of cutting the name.
    char fits[256], shortBuffer[255];
    std::memset(shortBuffer, 0x7e, sizeof shortBuffer);
    EXPECT_TRUE(PRESParticipant_copyStringsFromTopicType(participant, fits, sizeof fits, nullptr, 0,
                                                         nullptr, &l, nullptr, worker));
    EXPECT_EQ(longName, fits);
    EXPECT_FALSE(PRESParticipant_copyStringsFromTopicType(participant, shortBuffer,
                                                          sizeof shortBuffer, nullptr, 0, nullptr,
                                                          &l, nullptr, worker));
}

/* The discovered-topics listing: remote-only pairs and user topics, not
 * builtin or internal ones; tableEA held from begin to end. */
TEST_F(ParticipantTopicTypeTest, ListingHidesBuiltinAndInternalTopics)
{
    const REDAWeakReference remote = addRemote("Remote", "T");
    std::vector<PRESTopic *> topics;
    const struct {
        const char *name;
        uint32_t kind;
    } locals[] = {{"User", PRES_TOPIC_KIND_USER},
                  {"Vendor", PRES_TOPIC_KIND_USER_VENDOR},
                  {"DCPSStandard", PRES_TOPIC_KIND_BUILTIN_STANDARD},
                  {"Builtin", PRES_TOPIC_KIND_BUILTIN},
                  {"Internal", PRES_TOPIC_KIND_INTERNAL}};
    for (const auto &l : locals) {
        PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, l.name, "T",
                                                   l.kind, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, t) << l.name;
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
        topics.push_back(t);
    }

    // The second pass shows that ending a listing leaves nothing behind that would change the next
    // one.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first listing" : "second listing");
        REDACursor *cursor = nullptr;
        int32_t count = -1;
        ASSERT_TRUE(PRESParticipant_beginGetTopicTypes(participant, &cursor, &count, worker));
        // The count is one remote pair plus five enabled topics. It includes the builtin and
        // internal ones, so it is an upper bound for the listing, which yields three.
        EXPECT_EQ(6, count) << "every pair counts";
        EXPECT_EQ(worker, participant->tableEA->owner) << "held from begin to end";
        /* the worker's "topicType" cursor is the listing's: the handles
         * are resolved once it ended, as the C interface does */
        std::vector<DDS_InstanceHandle_t> handles;
        DDS_InstanceHandle_t handle;
        int reason = 0;
        while (PRESParticipant_getNextTopicType(participant, &reason, cursor, &handle, worker)) {
            handles.push_back(handle);
            // Stops the test if the listing does not come to an end.
            ASSERT_LT(handles.size(), 10u);
        }
        // The end of the listing is a false result with the reason OK, which is how a caller tells
        // it from an error.
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_TRUE(PRESParticipant_getNextTopicType(participant, &reason, cursor, &handle,
                                                     worker))
            << "after the end the cursor starts from the first pair again";
        // Gives back the table lock that the begin took, as the owner checked below shows.
        ASSERT_TRUE(PRESParticipant_endGetTopicTypes(participant, cursor, worker));
        EXPECT_EQ(nullptr, participant->tableEA->owner);
        std::vector<std::string> listed;
        for (const DDS_InstanceHandle_t &h : handles) {
            REDAWeakReference pair;
            ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(participant, &pair, &h, worker));
            char name[256];
            ASSERT_TRUE(PRESParticipant_copyStringsFromTopicType(
                participant, name, sizeof name, nullptr, 0, nullptr, &pair, nullptr, worker));
            listed.push_back(name);
            if (listed.back() == "Remote") {
                EXPECT_EQ(0, REDAWeakReference_compare(&remote, &pair));
                EXPECT_EQ(0xFFu, h.keyHash[8]) << "the pair form";
            }
        }
        // The order of the table is not part of what is tested, so the names are sorted before the
        // comparison.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ((std::vector<std::string>{"Remote", "User", "Vendor"}), listed);
    }

    // The same lock can be taken without a listing. A second unlock fails because the worker no
    // longer holds it.
    ASSERT_TRUE(PRESParticipant_lockTopicType(participant, worker));
    EXPECT_EQ(worker, participant->tableEA->owner);
    ASSERT_TRUE(PRESParticipant_unlockTopicType(participant, worker));
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_unlockTopicType(participant, worker)) << "not held";
        EXPECT_TRUE(log.contains("!give semaphore"));
    }
    for (PRESTopic *t : topics) EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &remote, worker));
}

class ParticipantTopicTypeLimitedReferencesTest : public ParticipantTopicTypeTest {
protected:
    // Set in the constructor, before SetUp() creates the participant, so the participant is made
    // under the limit.
    ParticipantTopicTypeLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* The records of "topicType". */
    int pairCount()
    {
        REDACursor *c =
            PRESTest_startCursor(participant->topicTypeCursorPerWorker, "topicType", worker, true);
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
};

/* An enable that the database's weak references run out in, at any of its
 * steps (the new pair's own reference among them), leaves the topic
 * created and no pair; with references back the enable makes the pair
 * with one count of each name, and the topic's destroy gives them back. */
TEST_F(ParticipantTopicTypeLimitedReferencesTest, AnEnableOutOfReferencesLeavesNoPair)
{
    PRESTopic *topic = PRESParticipant_createTopic(
        participant, nullptr, nullptr, "A", "T", PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, topic);
    // The registered type T already has counts of its own on its name, so the checks compare with
    // these starting values and not with fixed numbers.
    const int pairs = pairCount();
    const int typeCount = stringCount("T");
    int failed = 0;
    // One more reference is left in each pass, so the enable fails at a later step each time until
    // it succeeds. The same topic is used throughout, so each failure has to leave it fit for
    // another try.
    for (int32_t left = 0;; ++left) {
        ASSERT_LT(left, 16) << "an enable needs a few references only";
        int ok = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            ok = PRESTopic_enable(topic, nullptr, worker);
            // Given back before the checks, which start cursors of their own.
            padding.release();
        }
        if (ok) break;
        ++failed;
        EXPECT_FALSE(PRESTopic_isEnabled(topic)) << left;
        EXPECT_EQ(pairs, pairCount()) << left;
        // The name keeps the one count of the created topic; a count left by the failed pair would
        // make it 2.
        EXPECT_EQ(1, stringCount("A")) << left << ": the topic's";
        EXPECT_EQ(typeCount, stringCount("T")) << left;
    }
    EXPECT_GE(failed, 1);
    EXPECT_TRUE(PRESTopic_isEnabled(topic));
    // The successful enable adds one pair, and with it one count on each of the two names.
    EXPECT_EQ(pairs + 1, pairCount());
    EXPECT_EQ(2, stringCount("A")) << "the topic's and the pair's";
    EXPECT_EQ(typeCount + 1, stringCount("T"));
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
    EXPECT_EQ(pairs, pairCount());
    EXPECT_EQ(-1, stringCount("A"));
    EXPECT_EQ(typeCount, stringCount("T"));
}

/* A remote pair whose assertion the database's weak references run out
 * in, at any of its steps (the new pair's own reference among them),
 * leaves no pair and no name; with references back the pair is made with
 * one count of each name, and its removal gives them back. */
TEST_F(ParticipantTopicTypeLimitedReferencesTest, ARemotePairOutOfReferencesLeavesNothing)
{
    // Taken after SetUp(), so the loop compares with whatever pairs the participant already has.
    const int pairs = pairCount();
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    int failed = 0;
    for (int32_t left = 0;; ++left) {
        ASSERT_LT(left, 16) << "an assertion needs a few references only";
        int ok = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            // The type U is not registered, so its name has no other user. That is why a failed
            // pass can expect -1 for it, where the test above had to compare with a starting
            // count.
            ok = PRESParticipant_addRemoteTopicType(participant, nullptr, &wr, "A", "U", worker);
            padding.release();
        }
        if (ok) break;
        ++failed;
        EXPECT_EQ(pairs, pairCount()) << left;
        EXPECT_EQ(-1, stringCount("A")) << left;
        EXPECT_EQ(-1, stringCount("U")) << left;
    }
    // If no pass had failed, the padding would not have reached the assertion and the loop would
    // have shown nothing.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(pairs + 1, pairCount());
    EXPECT_EQ(1, stringCount("A"));
    EXPECT_EQ(1, stringCount("U"));
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    // The reference returned by the add has to be the one the table gives for the same names.
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &found, "A", "U", worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&wr, &found));
    // One add succeeded, so one removal is enough to take the pair and both names away.
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &wr, worker));
    EXPECT_EQ(pairs, pairCount());
    EXPECT_EQ(-1, stringCount("A"));
    EXPECT_EQ(-1, stringCount("U"));
}

}  // namespace

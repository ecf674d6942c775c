/* The participant's local topics: creation, finds, enable and destroy,
 * and finders waiting on threads of their own. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantTopic.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"
#include "UpperBlockTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test calls start() to get a participant with the types T1 and T2, so it can choose the
// duplicate setting and the topic limit. finish() takes everything down in a fixed order: topics,
// types, participant. A test may call finish() and then start() again, as the first one does in
// its loop, and TearDown() runs finish() once more at the end.
class ParticipantTopicTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    // The participant property is given a pointer to this array, so the array is a member and
    // outlives start().
    PRESProperty duplicateEntry[1] = {
        {const_cast<char *>("dds.participant.allow_duplicate_topic"), const_cast<char *>("true"),
         0}};

    // With a maximum of 2, an initial table size above 2 is lowered to 2, so that the two settings
    // agree. The default of -1 is negative and leaves the initial size as it is. A failed ASSERT
    // in here returns from start() alone; the calling test goes on.
    void start(bool duplicates, int32_t maximum = -1)
    {
        PRESParticipantProperty property = passiveProperty();
        if (duplicates) {
            property.propertyList.maximum = 1;
            property.propertyList.length = 1;
            property.propertyList.entries = duplicateEntry;
        }
        property.localTopicTable.maximal = maximum;
        if (maximum >= 0 && property.localTopicTable.initial > maximum) {
            property.localTopicTable.initial = maximum;
        }
        createParticipant(property);
        const PRESTypePlugin p = plainPlugin();
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &p, "T1", nullptr, worker));
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &p, "T2", nullptr, worker));
    }

    // Returns null on a refusal and asserts nothing, so tests can use it for expected failures and
    // on their own threads. A thread passes its own worker as w; without one the fixture's worker
    // is used. The reason is handed over on success and failure alike, and stays 0 unless the
    // create changes it.
    PRESTopic *create(const char *name, const char *type, uint32_t kind = PRES_TOPIC_KIND_USER,
                      int *reason = nullptr, REDAWorker *w = nullptr)
    {
        int r = 0;
        PRESTopic *t = PRESParticipant_createTopic(participant, &r, nullptr, name, type, kind,
                                                   nullptr, nullptr, 0, w ? w : worker);
        if (reason != nullptr) *reason = r;
        return t;
    }

    // Reads the record count of the topic table through a cursor, so it covers topics of every
    // kind, enabled or not. The cursor is finished before the return, so the worker can start it
    // again later.
    int topicCount()
    {
        REDACursor *c = PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic",
                                             worker, true);
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }


    void TearDown() override
    {
        finish();
        ParticipantFixture::TearDown();
    }

    /* What the participant's shutdown does: every topic (forced), then the
     * types; then the participant goes. */
    void finish()
    {
        // Without a participant there is no topic table to walk and no type to unregister.
        if (participant != nullptr) {
            REDACursor *c = PRESTest_startCursor(participant->localTopicCursorPerWorker,
                                                 "localTopic", worker, true);
            REDACursor_gotoTopFnc(c);
            // Destroys the record the cursor stands on and goes on from there. The read-write area
            // taken for a record is given back before the next step. Because the destroy is
            // forced, topics that a test left with finds outstanding go too.
            while (REDACursor_gotoNextFnc(c)) {
                void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
                EXPECT_TRUE(
                    PRESParticipant_destroyOneTopicWithCursor(participant, nullptr, c, rw, 1, worker));
                REDACursor_finishReadWriteArea(c);
            }
            REDACursor_finish(c);
            // Types come after the topics because a type refuses to go while a topic is attached
            // to it.
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        }
        destroyParticipant();
    }
};

TEST_F(ParticipantTopicTest, CreationUnderBothDuplicateSettings)
{
    for (bool duplicates : {false, true}) {
        SCOPED_TRACE(duplicates ? "duplicates allowed" : "duplicates refused");
        start(duplicates);
        ASSERT_NE(nullptr, create("A", "T1"));
        {
            LogCapture log;
            int reason = 0;
            // The same name with the same type is refused under either setting: allowing
            // duplicates does not permit a second topic of one pair.
            EXPECT_EQ(nullptr, create("A", "T1", PRES_TOPIC_KIND_USER, &reason));
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains("name 'A' is not unique"));
        }
        {
            LogCapture log;
            PRESTopic *second = create("A", "T2");
            // The same name with another type is the case the setting decides. The topic is made
            // when duplicates are allowed; otherwise it is refused with the uniqueness message.
            EXPECT_EQ(duplicates, second != nullptr);
            EXPECT_EQ(!duplicates, log.contains("name 'A' is not unique"));
        }
        // Neither topic is enabled, so no pair adds a count of its own: two topics give 2, one
        // topic gives 1.
        EXPECT_EQ(duplicates ? 2 : 1, stringCount("A")) << "one count per topic";
        {
            LogCapture log;
            // An unknown type makes the create fail without a log line. A stringCount() of -1
            // means the name has no entry at all, so the failed create left nothing interned.
            EXPECT_EQ(nullptr, create("B", "Unregistered"));
            EXPECT_TRUE(log.text().empty()) << log.text();
            EXPECT_EQ(-1, stringCount("B"));
        }
        /* the type of a topic cannot be unregistered */
        {
            LogCapture log;
            int fail = 0;
            EXPECT_FALSE(PRESParticipant_unregisterType(participant, &fail, "T1", worker));
            EXPECT_TRUE(log.contains("!still topics attached to type"));
        }
        // The first participant has to go before the second pass starts one with the other
        // setting.
        finish();
    }
}

TEST_F(ParticipantTopicTest, LimitAndObjectIds)
{
    start(false, 2);
    PRESTopic *a = create("A", "T1");
    PRESTopic *b = create("B", "T1", PRES_TOPIC_KIND_USER_VENDOR);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    MIGRtpsGuid g;
    PRESTopic_getGuid(a, &g);
    // An id made from the counter has the counter in its upper 24 bits and the kind in its low
    // byte. The first topic gets 1 << 8 | 0x0a = 0x10a, the second, of the vendor kind, 2 << 8 |
    // 0x4a = 0x24a.
    EXPECT_EQ((1u << 8) | 0x0au, g.objectId);
    EXPECT_EQ(guid.hostId, g.hostId);
    PRESTopic_getGuid(b, &g);
    EXPECT_EQ((2u << 8) | 0x4au, g.objectId);
    {
        LogCapture log;
        // A and B use up the limit of 2. The refused third topic must not leave its name interned.
        EXPECT_EQ(nullptr, create("C", "T1"));
        EXPECT_TRUE(log.contains("localTopic exceed maximum count 2"));
        EXPECT_EQ(-1, stringCount("C"));
    }
    /* builtin and internal kinds are not limited; a whole object id is kept */
    for (uint32_t kind : {PRES_TOPIC_KIND_BUILTIN_STANDARD, PRES_TOPIC_KIND_BUILTIN,
                          PRES_TOPIC_KIND_INTERNAL}) {
        const std::string name = "k" + std::to_string(kind);
        EXPECT_NE(nullptr, create(name.c_str(), "T1", kind)) << kind;
    }
    // This kind argument has bits above its low byte, so it is taken as the finished object id and
    // no counter value is put in front of it.
    PRESTopic *whole = create("W", "T1", 0x000201c4u);
    ASSERT_NE(nullptr, whole);
    PRESTopic_getGuid(whole, &g);
    EXPECT_EQ(0x000201c4u, g.objectId);
    /* the counter's 24 bits used up: refused, never a reused id */
    participant->topicObjectIdCounter = 0xFFFFFFu;
    // From 0xFFFFFF one more step gives 0x1000000, which needs a 25th bit. Shifted left by 8 in a
    // 32-bit id that bit is lost, and the ids would start over from the beginning.
    int reason = 0;
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create("Z", "T1", PRES_TOPIC_KIND_INTERNAL, &reason));
        EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
    }
    // A given id does not depend on the counter, so the exhausted counter does not stop this
    // create.
    EXPECT_NE(nullptr, create("Z", "T1", 0xff0202c4u)) << "a whole object id still works";
}

TEST_F(ParticipantTopicTest, FindsEnableAndDestroys)
{
    start(false);
    PRESTopic *a = create("A", "T1");
    ASSERT_NE(nullptr, a);
    const JIXNtpTime zero = {0, 0};
    const JIXNtpTime negative = {-1, 0};
    EXPECT_EQ(nullptr, PRESParticipant_findTopic(participant, "A", nullptr, &zero, worker))
        << "not enabled: not found";
    // No other thread will enable the topic, so a negative time-out has to return without it
    // instead of waiting for an enable.
    EXPECT_EQ(nullptr, PRESParticipant_findTopic(participant, "A", nullptr, &negative, worker));
    // Unlike a find, the lookup sees a topic that is not enabled yet. It also leaves nothing to
    // give back: the destroys further down are matched to the two finds alone.
    EXPECT_EQ(a, PRESParticipant_lookupTopic(participant, "A", worker));
    ASSERT_TRUE(PRESTopic_enable(a, nullptr, worker));
    EXPECT_TRUE(PRESTopic_isEnabled(a));
    // This find and the next each have to be given back by a destroy. The loop of two destroys
    // further down depends on that number.
    EXPECT_EQ(a, PRESParticipant_findTopic(participant, "A", nullptr, &zero, worker));
    EXPECT_EQ(a, PRESParticipant_findTopic(participant, "A", "T1", &zero, worker));
    EXPECT_STREQ("A", PRESTopic_getTopicName(a, worker));
    EXPECT_STREQ("T1", PRESTopic_getTypeName(a, worker));
    void *data = nullptr;
    ASSERT_TRUE(PRESParticipant_lookupTypePluginParticipantData(participant, *PRESTopic_getSelfWR(a),
                                                                &data, worker));
    EXPECT_NE(nullptr, data);
    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_TRUE(PRESParticipant_getTopicTypeWR(participant, &pair, PRESTopic_getSelfWR(a), worker));
    // The length starts at 1, so the 0 checked below shows that the call wrote it.
    PRESSequenceOctet topicData = {1, 1, nullptr};
    EXPECT_TRUE(PRESParticipant_getTopicDataFromLocalTopic(participant, &topicData,
                                                           PRESTopic_getSelfWR(a), worker));
    EXPECT_EQ(0u, topicData.length);
    /* the listing yields topics of the kind asked for */
    PRESTopic *internal = create("I", "T1", PRES_TOPIC_KIND_INTERNAL);
    ASSERT_NE(nullptr, internal);
    // The iterator is taken, used and returned while the topics are locked; the unlock comes last.
    ASSERT_TRUE(PRESParticipant_lockAllTopics(participant, nullptr, worker));
    // This count is 2 because it includes the internal topic. The iteration below filters by kind
    // and yields A alone.
    EXPECT_EQ(2, PRESParticipant_getUserTopicCount(participant, worker));
    REDACursor *it = PRESParticipant_getTopicIterator(participant, nullptr, worker);
    ASSERT_NE(nullptr, it);
    int listed = 0;
    while (PRESTopic *t = PRESParticipant_getNextTopic(participant, nullptr, it,
                                                       PRES_TOPIC_KIND_USER, worker)) {
        EXPECT_EQ(a, t);
        ++listed;
    }
    EXPECT_EQ(1, listed);
    PRESParticipant_returnUserTopicIterator(participant, it);
    ASSERT_TRUE(PRESParticipant_unlockAllTopics(participant, nullptr, worker));
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, internal, worker));
    EXPECT_EQ(1, stringCount("A") - 1) << "the topic's and the pair's counts";

    /* a local endpoint keeps it */
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
        participant, PRESTopic_getSelfWR(a), 1, worker));
    int reason = 0;
    // Each of these destroys takes back one find and returns true with the topic still enabled.
    // Once no find is left, the third destroy tries to remove the topic itself and is refused
    // because of the endpoint count of 1.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(PRESParticipant_destroyTopic(participant, &reason, a, worker))
            << "find " << i << " consumed";
        EXPECT_TRUE(PRESTopic_isEnabled(a));
    }
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyTopic(participant, &reason, a, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("has 1 endpoints on topic"));
    }
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
        participant, PRESTopic_getSelfWR(a), -1, worker));
    // With no find outstanding and the endpoint count back at 0, this call removes the topic and
    // its pair, so the name loses both of its counts.
    EXPECT_TRUE(PRESParticipant_destroyTopic(participant, &reason, a, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, topicCount());
    EXPECT_EQ(-1, stringCount("A")) << "topic and pair gave their counts back";
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyTopic(participant, &reason, a, worker));
        EXPECT_TRUE(log.contains("invalid topic"));
    }
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T1", worker));
}

/* The participant's enable of all its entities: one walk of the locked
 * table enables each record where the cursor stands, wakes a finder of
 * it, and goes on from there; a record enabled already stays as it is. */
TEST_F(ParticipantTopicTest, EnableWithTheCursorOnEachRecordOfAWalk)
{
    start(false);
    PRESTopic *a = create("A", "T1");
    PRESTopic *b = create("B", "T2");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // B is enabled beforehand, so the walk meets one record it has to enable and one it has to
    // leave alone. A second pair for B would show as a string count above 2.
    ASSERT_TRUE(PRESTopic_enable(b, nullptr, worker));
    // The finder blocks inside its call while the main thread goes on with the fixture's worker,
    // so it needs a worker of its own.
    REDAWorker *second = REDAWorkerFactory_createWorker(factory, "finder");
    ASSERT_NE(nullptr, second);
    std::atomic<PRESTopic *> found{nullptr};
    std::thread finder([&] {
        const JIXNtpTime wait = {10, 0};
        found = PRESParticipant_findTopic(participant, "A", nullptr, &wait, second);
    });
    // Gives the finder time to be waiting before the enable. Should it come late, it finds A
    // enabled on arrival and the checks below still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto began = std::chrono::steady_clock::now();
    REDACursor *c =
        PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic", worker, true);
    ASSERT_NE(nullptr, c);
    REDACursor_gotoTopFnc(c);
    int walked = 0;
    while (REDACursor_gotoNextFnc(c)) {
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_enableOneTopicWithCursor(participant, &reason, c, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ++walked;
    }
    REDACursor_finish(c);
    // The cursor is finished before the join, so the walk no longer holds the table when the main
    // thread blocks on the finder. This find is not given back here; the forced destroy in
    // finish() covers it.
    finder.join();
    EXPECT_EQ(2, walked) << "the cursor stayed on its record";
    // The finder's own time-out is 10 s, so an end within 5 s means the enable woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5))
        << "the finder was woken";
    REDAWorkerFactory_destroyWorker(factory, second);
    EXPECT_EQ(a, found.load());
    for (PRESTopic *t : {a, b}) {
        EXPECT_TRUE(PRESTopic_isEnabled(t));
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(
            PRESParticipant_getTopicTypeWR(participant, &pair, PRESTopic_getSelfWR(t), worker));
    }
    EXPECT_EQ(2, stringCount("A")) << "the topic's count and its pair's";
    EXPECT_EQ(2, stringCount("B")) << "enabled once: one pair";
}

TEST_F(ParticipantTopicTest, FindWithDuplicatesAndUnknownType)
{
    start(true);
    PRESTopic *a1 = create("A", "T1");
    PRESTopic *a2 = create("A", "T2");
    ASSERT_TRUE(PRESTopic_enable(a1, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(a2, nullptr, worker));
    const JIXNtpTime zero = {0, 0};
    // Without a type both topics match, and the test does not fix which one comes back. Giving the
    // type T2 narrows the find to one topic.
    PRESTopic *first = PRESParticipant_findTopic(participant, "A", nullptr, &zero, worker);
    EXPECT_TRUE(first == a1 || first == a2);
    EXPECT_EQ(a2, PRESParticipant_findTopic(participant, "A", "T2", &zero, worker));
    // The second word counts units of 2^-32 s. 0x20000000 is 2^29, and 2^29 / 2^32 is 1/8 s.
    const JIXNtpTime shortWait = {0, 0x20000000u}; /* 125 ms */
    const auto before = std::chrono::steady_clock::now();
    // A type that is not registered is no error for a find: it waits its time-out for such a
    // topic. The bound of 100 ms leaves 25 ms of slack.
    EXPECT_EQ(nullptr, PRESParticipant_findTopic(participant, "A", "T9", &shortWait, worker));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred interned names reach block 8, whose indices are
 * negative and sort below every reference of the first 8 blocks. */
class ParticipantTopicUpperBlockTest : public ParticipantTopicTest {
protected:
    // The constructor runs before SetUp(), so the property is already chosen when the fixture is
    // set up.
    ParticipantTopicUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(ParticipantTopicUpperBlockTest, TopicOfATypeNamedFromANegativeIndexIsFound)
{
    start(true);
    // The names have to be interned before TX is registered, so that the name TX gets its
    // reference from the upper block.
    PRESTestUpperBlockNames fillers(participant, worker);
    ASSERT_TRUE(fillers.fill());
    const PRESTypePlugin p = plainPlugin();
    ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &p, "TX", nullptr, worker));
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &typeWR, "TX", worker));
    // Checks the premise of the test: the index has to be negative and different from the -1 of an
    // invalid reference. Without it the finds below would pass without reaching the case.
    ASSERT_LT(typeWR.index, -1);
    PRESTopic *a = create("A", "TX");
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(PRESTopic_enable(a, nullptr, worker));
    EXPECT_EQ(a, PRESParticipant_lookupTopic(participant, "A", worker));
    const JIXNtpTime zero = {0, 0};
    // With no type given, the search has to begin below the lowest index a type name can have. A
    // search that began at 0 or -1 would pass over TX and miss the topic.
    EXPECT_EQ(a, PRESParticipant_findTopic(participant, "A", nullptr, &zero, worker))
        << "found with any type";
    EXPECT_EQ(a, PRESParticipant_findTopic(participant, "A", "TX", &zero, worker));
}

TEST_F(ParticipantTopicTest, CreationFailuresLeaveTheTablesAsTheyWere)
{
    start(false);
    // Repeats the create with allocations failing at one step after another, until a pass runs
    // through without a failure.
    for (jixtest::AllocationFailureSweep sweep("createTopic"); sweep.next();) {
        LogCapture log;
        // Taken before the failures are armed and compared after the create, so anything a failed
        // step leaves open on the worker shows as a change.
        jixtest::AreaEntries held(worker);
        // The failures are armed around the create alone; the checks and the clean-up allocate as
        // usual.
        sweep.arm();
        PRESTopic *t = create("Swept", "T1");
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // The topic of a complete pass is destroyed here, so the checks below expect an empty
        // table and no name after either outcome.
        if (t != nullptr) {
            EXPECT_TRUE(complete) << sweep.step();
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        }
        EXPECT_EQ(0, topicCount()) << sweep.step();
        EXPECT_EQ(-1, stringCount("Swept")) << sweep.step();
        int fail = 0;
        EXPECT_FALSE(PRESParticipant_unregisterType(participant, &fail, "Nope", worker));
    }
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T1", worker))
        << "the type's topic count is back to 0";
}

/* An enable that fails on a worker whose cursors are still to be made
 * (each start allocates) leaves the topic created and destroyable: the
 * pair it could not assert is gone, and the topic keeps no reference to
 * it. */
TEST_F(ParticipantTopicTest, EnableFailuresLeaveTheTopicDestroyable)
{
    start(false);
    for (jixtest::AllocationFailureSweep sweep("PRESTopic_enable"); sweep.next();) {
        LogCapture log;
        PRESTopic *t = create("Swept", "T1");
        ASSERT_NE(nullptr, t) << sweep.step();
        // A new worker in each pass has to make its cursors inside the armed call. A worker used
        // before would have them already, and those failure steps would not be reached.
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int enabled = PRESTopic_enable(t, nullptr, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // Works in both directions: an enable that met a failed allocation has to report failure,
        // and one that met none has to succeed.
        EXPECT_EQ(complete, enabled != 0) << sweep.step();
        EXPECT_EQ(enabled != 0, PRESTopic_isEnabled(t) != 0) << sweep.step();
        // Runs on the fixture's worker, so the clean-up does not depend on what the failed enable
        // left on the fresh one.
        EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker))
            << sweep.step() << log.text();
        EXPECT_EQ(0, topicCount()) << sweep.step();
        EXPECT_EQ(-1, stringCount("Swept")) << sweep.step();
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T1", worker))
        << "the type's topic count is back to 0";
}

/* A destroy on a worker whose cursors are still to be made either fails
 * with the topic untouched, or gives back the name and the type's topic
 * it reports destroyed. */
TEST_F(ParticipantTopicTest, DestroyFailuresGiveBackAllOrNothing)
{
    start(false);
    for (jixtest::AllocationFailureSweep sweep("PRESParticipant_destroyTopic"); sweep.next();) {
        LogCapture log;
        PRESTopic *t = create("Swept", "T1");
        ASSERT_NE(nullptr, t) << sweep.step();
        // The enable uses the fixture's worker, so the fresh one still has no cursors when the
        // destroy starts.
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int destroyed = PRESParticipant_destroyTopic(participant, nullptr, t, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        EXPECT_EQ(complete, destroyed != 0) << sweep.step();
        // A failed destroy has to leave the record and both counts of the name. The same topic is
        // then destroyed on the fixture's worker, so the checks after this block fit both
        // outcomes.
        if (!destroyed) {
            EXPECT_EQ(1, topicCount()) << sweep.step();
            EXPECT_EQ(2, stringCount("Swept")) << sweep.step() << ": the topic's and its pair's";
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker))
                << sweep.step();
        }
        EXPECT_EQ(0, topicCount()) << sweep.step();
        EXPECT_EQ(-1, stringCount("Swept")) << sweep.step() << log.text();
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T1", worker))
        << "the type's topic count is back to 0";
}

/* Finders on workers of their own against threads that create, then
 * enable: none returns a topic before its enable, none misses it, and a
 * timed-out worker's next find waits its whole time-out. */
TEST_F(ParticipantTopicTest, FindersOnThreadsSeeEveryEnable)
{
    start(false);
    constexpr int kNames = 4;
    constexpr int kFinders = 16;
    constexpr int kRounds = 1000;
    std::vector<REDAWorker *> workers;
    // Makes 20 workers: 0 to 15 serve the finders and 16 to 19 the creators. They are kept over
    // all rounds, so whatever a wait leaves on its worker meets the finds of the next round.
    for (int i = 0; i < kFinders + kNames; ++i) {
        workers.push_back(
            REDAWorkerFactory_createWorker(factory, ("f" + std::to_string(i)).c_str()));
    }
    for (int round = 0; round < kRounds; ++round) {
        // The threads refer to this array and the counters below, so they have to be joined before
        // the round's scope ends.
        std::atomic<int> enabled[kNames];
        PRESTopic *topics[kNames] = {};
        for (auto &e : enabled) e = 0;
        std::atomic<int> early{0}, missed{0};
        std::vector<std::thread> threads;
        for (int f = 0; f < kFinders; ++f) {
            threads.emplace_back([&, f] {
                const std::string name = "N" + std::to_string(f % kNames);
                // Four names against five modes spread the time-outs over the names. N0, for
                // example, is sought by finders 0, 4, 8 and 12, in modes 0, 4, 3 and 2.
                const int mode = f % 5;
                // Modes 0 and 1 do not wait. Mode 2 waits 0x0CCCCCCD / 2^32 s, which is 50 ms, and
                // mode 3 waits 1 s. Mode 4 lies outside the array and passes null for an endless
                // wait.
                const JIXNtpTime timeouts[] = {{0, 0}, {-1, 0}, {0, 0x0CCCCCCDu}, {1, 0}};
                const JIXNtpTime *timeout = mode == 4 ? nullptr : &timeouts[mode];
                PRESTopic *t = PRESParticipant_findTopic(participant, name.c_str(), nullptr, timeout,
                                                         workers[f]);
                if (t != nullptr) {
                    // The flag is set before the enable is called, so a 0 here means the topic was
                    // handed out before its enable began.
                    if (!enabled[f % kNames].load()) ++early;
                    // Gives the find back. Otherwise the single destroy at the end of the round
                    // would take back this find and leave the record, which the topic count there
                    // would show.
                    PRESParticipant_destroyTopic(participant, nullptr, t, workers[f]);
                } else if (mode == 4 || mode == 3) {
                    ++missed; /* a 1 s or endless wait outlives every enable */
                }
            });
        }
        for (int n = 0; n < kNames; ++n) {
            threads.emplace_back([&, n] {
                REDAWorker *w = workers[kFinders + n];
                const std::string name = "N" + std::to_string(n);
                topics[n] = create(name.c_str(), "T1", PRES_TOPIC_KIND_USER, nullptr, w);
                // Keeps the topic in the table but not enabled for 5 ms, the time in which a find
                // must not return it.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Set before the enable on purpose. If it were set afterwards, a finder woken by
                // the enable could still read 0 and be counted as early.
                enabled[n] = 1;
                PRESTopic_enable(topics[n], nullptr, w);
            });
        }
        // The joins also make the creators' writes to the plain array topics visible to this
        // thread before it reads them.
        for (auto &t : threads) t.join();
        EXPECT_EQ(0, early.load()) << round;
        EXPECT_EQ(0, missed.load()) << round;
        for (int n = 0; n < kNames; ++n) {
            ASSERT_NE(nullptr, topics[n]);
            ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topics[n], worker));
        }
        ASSERT_EQ(0, topicCount()) << "every find was given back, round " << round;
    }
    /* a timed-out worker's next find waits its whole time-out */
    const JIXNtpTime fifty = {0, 0x0CCCCCCDu};
    // Two finds in a row on one worker: a wake-up left over from the first would end the second
    // early. The bound of 45 ms leaves 5 ms of slack under the time-out.
    for (int i = 0; i < 2; ++i) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(nullptr, PRESParticipant_findTopic(participant, "Other", nullptr, &fifty, worker));
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45)) << i;
    }
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
}

class ParticipantTopicLimitedReferencesTest : public ParticipantTopicTest {
protected:
    // Chosen in the constructor so that the limit on weak references is known before SetUp() runs.
    ParticipantTopicLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* The records of waiting finds in "topicSemaphore". */
    int finderCount()
    {
        REDACursor *c = PRESTest_startCursor(participant->topicSemaphoreCursorPerWorker,
                                             "topicSemaphore", worker, true);
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
};

/* A create that the database's weak references run out in, at any of its
 * steps (the new record's own reference among them), leaves no topic: no
 * record, no count of its name, no topic on its type; with references
 * back the topic is made, and once it is destroyed its type can go. */
TEST_F(ParticipantTopicLimitedReferencesTest, ACreateOutOfReferencesLeavesNothing)
{
    start(false);
    /* The type's record gets its reference with its first topic and keeps
     * it, so that each step below runs short of one at some left. */
    PRESTopic *warm = create("Warm", "T1");
    ASSERT_NE(nullptr, warm);
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, warm, worker));
    int failed = 0;
    PRESTopic *t = nullptr;
    // The number of references left grows by one per pass, so the create gets further each time
    // until it has enough. The bound of 16 ends the test should it not succeed.
    for (int32_t left = 0;; ++left) {
        ASSERT_LT(left, 16) << "a create needs a few references only";
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            t = create("Short", "T1");
            // The references come back before the checks, so the cursors and lookups below do not
            // run short themselves.
            padding.release();
        }
        if (t != nullptr) break;
        ++failed;
        EXPECT_EQ(0, topicCount()) << left;
        EXPECT_EQ(-1, stringCount("Short")) << left;
        EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "Short", worker)) << left;
    }
    // Without a single failed pass the padding had no effect and the loop would have shown
    // nothing.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(1, topicCount());
    EXPECT_EQ(1, stringCount("Short"));
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
    EXPECT_EQ(0, topicCount());
    EXPECT_EQ(-1, stringCount("Short"));
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "T1", worker))
        << "the type's topic count is back to 0";
}

/* A find that would wait, when the database's weak references run out in
 * it, at any of its steps (the reference to its wait among them), leaves no
 * wait behind: no finder record, no count of the name; with references
 * back the find waits its time-out and fails without a log line. */
TEST_F(ParticipantTopicLimitedReferencesTest, AFindOutOfReferencesLeavesNoWait)
{
    start(false);
    // 0x028F5C29 / 2^32 is 0.01 s.
    const JIXNtpTime shortWait = {0, 0x028F5C29u}; /* 10 ms */
    int failed = 0;
    for (int32_t left = 0;; ++left) {
        ASSERT_LT(left, 16) << "a find needs a few references only";
        std::string logged;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            // No topic of this name exists, so the result is null in every pass and cannot tell a
            // shortage from a time-out. The log can: it stays empty when the find simply waited.
            EXPECT_EQ(nullptr,
                      PRESParticipant_findTopic(participant, "Absent", nullptr, &shortWait, worker))
                << left;
            logged = log.text();
            padding.release();
        }
        // Checked before the loop can break, so the find that waited its time-out is held to it as
        // well.
        EXPECT_EQ(0, finderCount()) << left << ": " << logged;
        EXPECT_EQ(-1, stringCount("Absent")) << left;
        if (logged.empty()) break; /* it waited: nothing failed */
        ++failed;
    }
    EXPECT_GE(failed, 1);
    /* a topic of the name is still found by a find of this worker */
    PRESTopic *t = create("Absent", "T1");
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    EXPECT_EQ(t, PRESParticipant_findTopic(participant, "Absent", nullptr, &shortWait, worker));
}

/* Finds that do not wait, on threads of their own, against a thread that
 * creates, enables and destroys one name over and over: a find either
 * misses the topic or gets one its destroy can give back, never a topic
 * whose record a concurrent destroy removes. */
TEST_F(ParticipantTopicTest, AFindRacingADestroyGetsADestroyableTopicOrNone)
{
    start(false);
    constexpr int kFinders = 3;
    constexpr int kRounds = 50000;
    REDAWorker *owner = REDAWorkerFactory_createWorker(factory, "owner");
    ASSERT_NE(nullptr, owner);
    std::vector<REDAWorker *> workers;
    for (int f = 0; f < kFinders; ++f) {
        workers.push_back(
            REDAWorkerFactory_createWorker(factory, ("f" + std::to_string(f)).c_str()));
        ASSERT_NE(nullptr, workers.back());
    }
    LogCapture log; /* the owner's creates meet the finders' topics */
    std::atomic<bool> stop{false};
    std::atomic<int> found{0}, lost{0};
    std::vector<std::thread> finders;
    for (int f = 0; f < kFinders; ++f) {
        finders.emplace_back([&, f] {
            const JIXNtpTime zero = {0, 0};
            while (!stop.load()) {
                PRESTopic *t =
                    PRESParticipant_findTopic(participant, "X", nullptr, &zero, workers[f]);
                // A miss is an allowed outcome, so the finder just tries again; what counts is the
                // destroy of each topic it did get.
                if (t == nullptr) continue;
                ++found;
                if (!PRESParticipant_destroyTopic(participant, nullptr, t, workers[f])) ++lost;
            }
        });
    }
    int made = 0, destroyed = 0;
    for (int round = 0; round < kRounds; ++round) {
        PRESTopic *t = nullptr;
        /* a finder may still hold the last one */
        while (t == nullptr) t = create("X", "T1", PRES_TOPIC_KIND_USER, nullptr, owner);
        ++made;
        // An enable that fails ends the loop with destroyed one behind made, so the comparison
        // below reports it.
        if (!PRESTopic_enable(t, nullptr, owner)) break;
        // Either side may be the one that removes the record. If a finder holds a find, the
        // owner's destroy takes that one back and the finder's destroy removes the record; in the
        // other order the owner removes it.
        if (PRESParticipant_destroyTopic(participant, nullptr, t, owner)) ++destroyed;
    }
    // The finders read the flag between finds. They are joined before the counts are compared and
    // their workers destroyed.
    stop = true;
    for (auto &t : finders) t.join();
    EXPECT_EQ(kRounds, made);
    EXPECT_EQ(made, destroyed);
    EXPECT_EQ(0, lost.load()) << "of " << found.load()
                              << " found topics, these were gone before their destroy";
    EXPECT_EQ(0, topicCount());
    EXPECT_EQ(-1, stringCount("X"));
    REDAWorkerFactory_destroyWorker(factory, owner);
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
}

}  // namespace

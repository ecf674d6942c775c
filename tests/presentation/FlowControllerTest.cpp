/* Flow controllers on an active participant: its facade's real job
 * dispatcher with a dispatcher thread of its own and the event thread that
 * posts token events. A scripted agent on the controller's bucket records
 * the bytes it is granted and spends them on its jobs. */
#include "presentation/CursorTestSupport.h"
#include "presentation/FlowController.h"

#include "presentation/ParticipantTestSupport.h"
#include "reliability/Orderings.h"

#include "ActiveParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/* The agent: spends its grant on the jobs in order, records each grant. */
struct GrantLog {
    // The agent runs on the dispatcher's thread while the test reads from its own, so both vectors
    // are touched under this mutex.
    std::mutex mutex;
    // Filled together with when: entry i of both belongs to the same call of run, which lets a
    // test measure the time between two grants.
    std::vector<int32_t> grants;
    std::vector<std::chrono::steady_clock::time_point> when;

    // The first bytes of the agent key hold the address of the GrantLog, put there by startFlow.
    // The walk gives each job as much as the budget allows and stops when the budget or the list
    // ends. The return value is the part of the grant left unspent.
    static int32_t run(const void *, const void *, const void *agentKey, int32_t granted,
                       REDASkiplist *jobs, REDAWorker *)
    {
        GrantLog *self = nullptr;
        std::memcpy(&self, agentKey, sizeof self);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->grants.push_back(granted);
        self->when.push_back(std::chrono::steady_clock::now());
        int64_t budget = granted;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(jobs); n != nullptr && budget > 0;
             n = REDASkiplistNode_getNext(n)) {
            auto *job = static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData);
            // For one job of 250 octets and grants of 100, the job goes 250, 150, 50, 0. The first
            // two calls return 0; the third uses 50 and returns the other 50.
            const int64_t used = budget < job->remainingSize ? budget : job->remainingSize;
            job->remainingSize -= static_cast<int32_t>(used);
            budget -= used;
        }
        return static_cast<int32_t>(budget);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return grants.size();
    }
};

/* The finalize listener's record of user objects. */
struct Finalized {
    std::vector<void *> userObjects;
    // Records the address only and does not look into the object, whose controller is being taken
    // down. Tests compare it with the pointer they fetched before the destroy.
    static void onFinalize(void *param, void *userObject, REDAWorker *)
    {
        static_cast<Finalized *>(param)->userObjects.push_back(userObject);
    }
};

// The largest seconds value with a full fraction, used as the period of a passive controller so
// that no token arrives by time.
constexpr JIXNtpTime kInfinite = {0x7FFFFFFF, 0xFFFFFFFFu};

class FlowControllerTest : public ActiveParticipantFixture {
protected:
    /* Warnings too: refusals are warnings. */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        ActiveParticipantFixture::SetUp();
        property = PRESParticipantProperty_default();
        // 24 octets are not a multiple of the alignment of 16, so size and alignment differ and
        // the address check in the first test has something to prove. The property must be
        // complete before make() hands it to the participant.
        property.flowControllerUserObjectSize = 24;
        property.flowControllerUserObjectAlignment = 16;
    }

    void TearDown() override
    {
        // Goes first because the dispatcher is reached through the participant. With no flow
        // started all four pointers are null and dispatcher() is not called, so this also holds
        // for a test without a participant.
        tearDownFlow();
        if (participant != nullptr) destroy();
        ActiveParticipantFixture::TearDown();
    }

    // Passes the fixture's own Finalized as the listener's parameter, so the record outlives the
    // participant, which TearDown deletes before the fixture itself goes.
    PRESParticipant *make()
    {
        const PRESEntityFinalizeListener listener = {Finalized::onFinalize, &finalized};
        return PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock, clock,
                                   tableEA, topicSemaphoreEA, &reports.listener, &listener,
                                   &property, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   worker);
    }
    void createParticipant()
    {
        participant = make();
        ASSERT_NE(nullptr, participant);
    }
    // Clears the member first, so that TearDown does not delete the participant a second time when
    // a test has already done so. The tables come off before the delete, and their number must
    // match PRES_TABLE_COUNT.
    void destroy()
    {
        PRESParticipant *p = participant;
        participant = nullptr;
        EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(p, worker));
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_delete(p, &reason, worker));
    }
    JIXEventJobDispatcher *dispatcher() { return PRESParticipant_getFacade(participant)->jobDispatcher; }

    // Returns null on refusal, with the reason passed on if the caller asked for it. The reason
    // starts from 0 on each call, so a value from an earlier create cannot show through.
    PRESFlowController *create(const char *name, const PRESFlowControllerProperty *fp,
                               int *reason = nullptr)
    {
        int r = 0;
        PRESFlowController *c =
            PRESParticipant_createFlowController(participant, &r, name, 0, fp, worker);
        if (reason != nullptr) *reason = r;
        return c;
    }
    // Reads how many references the participant's string table holds on name. A name that is not
    // in the table counts as 0, while a cursor or read that fails gives -1, so a failed lookup of
    // the count cannot pass for "no name left behind".
    int32_t nameCount(const char *name)
    {
        REDAWeakReference wr;
        if (!PRESParticipant_lookupStringWeakReference(participant, &wr, name, worker)) return 0;
        REDACursor *cursor =
            PRESTest_startCursor(participant->stringCursorPerWorker, "string", worker);
        int32_t count = -1;
        if (cursor != nullptr && REDACursor_gotoWeakReference(cursor, nullptr, &wr)) {
            PRESStringRW rw;
            if (REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) {
                count = rw.referenceCount;
            }
        }
        // Reached on the failing paths too, so that the cursor is given back whenever it was
        // started.
        if (cursor != nullptr) REDACursor_finish(cursor);
        return count;
    }

    /* A dispatcher thread of its own, an agent on controller's bucket and
     * one job of size octets scheduled on it. */
    void startFlow(PRESFlowController *controller, int32_t size)
    {
        // Builds in the order of dependence: thread, agent on that thread, group, job in that
        // group, and then the scheduling that ties job and agent. Each handle goes into the
        // fixture as soon as it exists, so tearDownFlow can undo a flow that broke off halfway.
        JIXEventJobDispatcherThreadProperty tp = {0, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x61};
        thread = JIXEventJobDispatcher_assertThread(dispatcher(), threadKey, nullptr, &tp, worker);
        ASSERT_NE(nullptr, thread);
        // Carries the address of the fixture's grant log to GrantLog::run, which copies it back
        // out of the key. The rest of the key stays zero.
        unsigned char agentKey[64] = {};
        GrantLog *self = &grants;
        std::memcpy(agentKey, &self, sizeof self);
        agent = JIXEventJobDispatcher_assertAgent(dispatcher(),
                                                  PRESFlowController_getTokenBucket(controller),
                                                  thread, GrantLog::run, agentKey, nullptr, worker);
        ASSERT_NE(nullptr, agent);
        const JIXEventJobDispatcherGroupProperty gp = {-1, 0, 0};
        unsigned char groupKey[64] = {0x62};
        group = JIXEventJobDispatcher_assertGroup(dispatcher(), nullptr, nullptr, groupKey, &gp,
                                                  worker);
        ASSERT_NE(nullptr, group);
        int32_t result = -1;
        unsigned char storage[64] = {0x63};
        job = JIXEventJobDispatcher_defineJob(dispatcher(), &result, group, size, nullptr, storage,
                                              worker);
        ASSERT_NE(nullptr, job);
        /* A deadline record, as the writer services post it. */
        unsigned char attribute[16] = {};
        // The dispatcher turns this record into the priority attribute for the given agent, and
        // the attribute is then what scheduleJob receives; the two calls must therefore name the
        // same agent.
        COMMENDWriterServiceJobSchedulingRecord record = {-1, {1, 0}};
        ASSERT_TRUE(JIXEventJobDispatcher_getJobPriorityAttribute(dispatcher(), agent, attribute,
                                                                  &record));
        JIXEventJobDispatcher_scheduleJob(dispatcher(), &result, agent, job, attribute, 0, nullptr,
                                          nullptr, worker);
        ASSERT_EQ(0, result);
    }
    // Takes the flow down in the order job, group, agent, thread, so that nothing is removed while
    // something built on it remains. Null pointers are skipped and all are cleared at the end,
    // which makes a second call from TearDown harmless after a test has called it. A test calls it
    // before destroying the controller, because the agent sits on that controller's bucket.
    void tearDownFlow()
    {
        if (job != nullptr) {
            EXPECT_TRUE(JIXEventJobDispatcher_finalizeJob(dispatcher(), job, worker));
        }
        if (group != nullptr) {
            EXPECT_TRUE(JIXEventJobDispatcher_removeGroup(dispatcher(), group, worker));
        }
        if (agent != nullptr) {
            EXPECT_TRUE(JIXEventJobDispatcher_removeAgent(dispatcher(), agent, worker));
        }
        if (thread != nullptr) {
            EXPECT_TRUE(JIXEventJobDispatcher_removeThread(dispatcher(), thread, worker));
        }
        job = nullptr;
        group = nullptr;
        agent = nullptr;
        thread = nullptr;
    }

    MIGRtpsGuid guid = {0x7f000001, 0x21, 0x31, 0x1c1};
    PRESParticipantProperty property{};
    PRESParticipant *participant = nullptr;
    // Filled by the finalize listener during a destroy; its size tells how often the listener was
    // called.
    Finalized finalized;
    // The agent keeps this object's address in its key, so it must stay in place until
    // tearDownFlow has removed the agent.
    GrantLog grants;
    JIXEventJobDispatcherThread *thread = nullptr;
    JIXEventJobDispatcherAgent *agent = nullptr;
    JIXEventJobDispatcherGroup *group = nullptr;
    JIXEventJobDispatcherDefinedJob *job = nullptr;
};

}  // namespace

TEST_F(FlowControllerTest, CreateWithoutPropertyTakesTheDefaultAndLookupFindsIt)
{
    createParticipant();
    int reason = 0;
    PRESFlowController *c = create("fc", nullptr, &reason);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    PRESFlowControllerProperty got = {};
    ASSERT_TRUE(PRESFlowController_getProperty(c, &got, worker));
    EXPECT_EQ(0, got.schedPolicy);
    EXPECT_EQ(0, got.tokenBucket.isPassive);
    // Together with the values below: 5 tokens of 2 octets for each period of 1 s give 10 octets
    // per second, the grant that the periodic test measures.
    EXPECT_EQ(2, got.tokenBucket.bytesPerToken);
    EXPECT_EQ(-1, got.tokenBucket.maxTokens);
    EXPECT_EQ(5, got.tokenBucket.tokensAddedPerPeriod);
    EXPECT_EQ(0, got.tokenBucket.tokensLeakedPerPeriod);
    EXPECT_EQ(1, got.tokenBucket.period.sec);
    EXPECT_EQ(0u, got.tokenBucket.period.frac);
    /* The dispatcher holds the same settings, and the user object sits
     * inside the record after the fields, on its alignment. */
    JIXEventJobDispatcherTokenBucketProperty held = {};
    // Reads the bucket back from the dispatcher itself, so that the record and the bucket that
    // really paces the jobs are shown to agree.
    ASSERT_TRUE(JIXEventJobDispatcher_getTokenBucketProperty(
        dispatcher(), PRESFlowController_getTokenBucket(c), &held));
    EXPECT_EQ(0, std::memcmp(&held, &got.tokenBucket, sizeof held));
    char *user = static_cast<char *>(PRESFlowController_getUserObject(c));
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(user) % 16);
    // Together with the alignment check this places the object behind the controller's fields, so
    // that a user writing to it cannot overwrite them.
    EXPECT_GE(user, reinterpret_cast<char *>(c) + sizeof(PRESFlowController));
    EXPECT_EQ(nullptr, PRESFlowController_getTokenBucket(nullptr));

    EXPECT_STREQ("fc", PRESFlowController_getName(c, worker));
    EXPECT_EQ(c, PRESParticipant_lookupFlowController(participant, &reason, "fc", worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    // An unknown name gives null with a reason of its own, which a caller can tell from a lookup
    // that failed.
    EXPECT_EQ(nullptr, PRESParticipant_lookupFlowController(participant, &reason, "no", worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    EXPECT_EQ(1, PRESParticipant_getFlowControllerCount(participant, worker));
    ASSERT_TRUE(PRESParticipant_destroyFlowController(participant, &reason, c, worker));
}

TEST_F(FlowControllerTest, DuplicateNameIsRefusedAndKeepsTheFirstNameCount)
{
    createParticipant();
    PRESFlowController *first = create("dup", nullptr);
    ASSERT_NE(nullptr, first);
    // The controller holds one reference on its name; this is the baseline for the check after the
    // refused create.
    EXPECT_EQ(1, nameCount("dup"));
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(nullptr, create("dup", nullptr, &reason));
    EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, reason);
    EXPECT_TRUE(log.contains("name 'dup' is not unique"));
    // The refused create must leave no reference of its own. A count of 2 here would keep the name
    // in the table after the first controller is destroyed.
    EXPECT_EQ(1, nameCount("dup"));
    EXPECT_EQ(1, PRESParticipant_getFlowControllerCount(participant, worker));
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, &reason, first, worker));
}

TEST_F(FlowControllerTest, MaximumCountBoundsTheTable)
{
    struct Case {
        int32_t maximum;
        // With a maximum of 2, fc0 and fc1 are made and fc2 and fc3 refused; with 0 all four are
        // refused; -1 sets no bound, so all four are made.
        int accepted; /* of four creates */
    } cases[] = {{2, 2}, {0, 0}, {-1, 4}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.maximum);
        /* The stored bound (a table pool cannot be made with a maximum
         * of 0, so the bound is set in the participant's own copy). */
        createParticipant();
        // Must come after the participant is made and before the first create, which is checked
        // against this stored value.
        participant->property.flowControllerTable.maximal = k.maximum;
        std::vector<PRESFlowController *> made;
        LogCapture log;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "fc" + std::to_string(i);
            int reason = 0;
            PRESFlowController *c = create(name.c_str(), nullptr, &reason);
            // The creates are refused only once the table is full, so the accepted ones are the
            // first k.accepted of the loop.
            if (i < k.accepted) {
                ASSERT_NE(nullptr, c);
                made.push_back(c);
            } else {
                EXPECT_EQ(nullptr, c);
                EXPECT_EQ(PRES_RETCODE_ERROR, reason);
                EXPECT_EQ(0, nameCount(name.c_str())); /* no name left behind */
            }
        }
        if (k.accepted < 4) {
            EXPECT_TRUE(log.contains("flowController exceed maximum count " +
                                     std::to_string(k.maximum)));
        }
        for (PRESFlowController *c : made) {
            EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
        }
        // Each case needs a participant of its own, because the next round makes a new one and
        // overwrites the pointer.
        destroy();
    }
}

TEST_F(FlowControllerTest, SetPropertyKeepsPolicyAndPassiveFixed)
{
    createParticipant();
    // The period's fraction 0x80000000 is half of 2^32, which makes 0.5 s. The non-default values
    // let the later comparison tell a kept property from a default one.
    PRESFlowControllerProperty fp = {1, {0, 100, 10, 3, 0, {0, 0x80000000u}}};
    PRESFlowController *c = create("hpf", &fp);
    ASSERT_NE(nullptr, c);
    JIXEventJobDispatcherTokenBucketProperty held = {};
    {
        LogCapture log;
        PRESFlowControllerProperty other = fp;
        other.schedPolicy = 2;
        // Mixes a change that would be allowed with the forbidden change of policy. The comparison
        // after this block then shows that a refused call applies nothing, not even its valid
        // part.
        other.tokenBucket.maxTokens = 99;
        EXPECT_FALSE(PRESFlowController_setProperty(c, &other, worker));
        EXPECT_TRUE(log.contains("!tokenBucket property schedPolicy immutable"));
        PRESFlowControllerProperty passive = fp;
        // Differs from the current property in this one field, so the refusal can only come from
        // it.
        passive.tokenBucket.isPassive = 1;
        EXPECT_FALSE(PRESFlowController_setProperty(c, &passive, worker));
        EXPECT_TRUE(log.contains("!tokenBucket property"));
    }
    PRESFlowControllerProperty got = {};
    ASSERT_TRUE(PRESFlowController_getProperty(c, &got, worker));
    // Compares against the property given at creation: neither refusal has altered it.
    EXPECT_EQ(0, std::memcmp(&fp, &got, sizeof fp));

    // Keeps the policy at 1 and the bucket non-passive, the two fixed settings, and changes the
    // others.
    PRESFlowControllerProperty changed = {1, {0, 50, 20, 7, -1, {2, 0}}};
    EXPECT_TRUE(PRESFlowController_setProperty(c, &changed, worker));
    ASSERT_TRUE(PRESFlowController_getProperty(c, &got, worker));
    EXPECT_EQ(0, std::memcmp(&changed, &got, sizeof changed));
    ASSERT_TRUE(JIXEventJobDispatcher_getTokenBucketProperty(
        dispatcher(), PRESFlowController_getTokenBucket(c), &held));
    // The new values must have reached the dispatcher's bucket too; a change made in the record
    // alone would leave the old pacing in force.
    EXPECT_EQ(0, std::memcmp(&held, &changed.tokenBucket, sizeof held));
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
}

/* A periodic controller with a period of zero would keep its bucket's
 * token event due at once: creation refuses it and leaves nothing behind,
 * and a change to it is refused with the property kept. */
TEST_F(FlowControllerTest, APeriodicControllerRefusesAZeroPeriod)
{
    createParticipant();
    // Periodic because isPassive, the first field of the bucket, is 0; the period at its end is
    // zero in both parts.
    PRESFlowControllerProperty zero = {2, {0, 100, 10, 3, 0, {0, 0}}};
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(nullptr, create("spin", &zero, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!create tokenBucket")) << log.text();
    }
    EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker));
    // The name is given back as well, so a failed create does not hold an entry in the string
    // table.
    EXPECT_EQ(0, nameCount("spin"));
    // Differs from the refused property in the period alone, so the success below shows that the
    // period was the cause of the refusal.
    PRESFlowControllerProperty fp = zero;
    fp.tokenBucket.period = {1, 0};
    PRESFlowController *c = create("paced", &fp);
    ASSERT_NE(nullptr, c);
    {
        LogCapture log;
        EXPECT_FALSE(PRESFlowController_setProperty(c, &zero, worker));
        EXPECT_TRUE(log.contains("!tokenBucket property")) << log.text();
    }
    PRESFlowControllerProperty got = {};
    ASSERT_TRUE(PRESFlowController_getProperty(c, &got, worker));
    // The refused change left the one-second period in place.
    EXPECT_EQ(0, std::memcmp(&fp, &got, sizeof fp));
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
}

TEST_F(FlowControllerTest, PassiveControllerHoldsItsJobUntilTriggered)
{
    createParticipant();
    /* On demand: one token of 100 octets per trigger. */
    PRESFlowControllerProperty fp = {0, {1, 100, 1, 1, -1, kInfinite}};
    PRESFlowController *c = create("onDemand", &fp);
    ASSERT_NE(nullptr, c);
    // 250 octets at 100 for each trigger need three grants: 100, 100 and a last one of which 50
    // are used.
    startFlow(c, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The job has been scheduled for 300 ms by now, so an empty log means that it is held back for
    // want of a token.
    EXPECT_EQ(0u, grants.count());
    for (size_t trigger = 1; trigger <= 3; ++trigger) {
        ASSERT_TRUE(PRESFlowController_triggerFlow(c, worker));
        // Waits for the grant of this trigger before the next one is sent, so that every trigger
        // is matched with a grant of its own. The lock below is taken only afterwards, because
        // count() locks the same mutex.
        EXPECT_TRUE(eventually([&] { return grants.count() == trigger; }));
        std::lock_guard<std::mutex> lock(grants.mutex);
        // The third grant is 100 too, though just 50 octets remain: the grant follows the token's
        // size, not what the job still needs.
        EXPECT_EQ(100, grants.grants.back());
    }
    /* 250 octets took three triggers; no token flows without one. */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(3u, grants.count());
    tearDownFlow();
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
}

TEST_F(FlowControllerTest, PeriodicControllerReleasesFiveTokensPerSecond)
{
    createParticipant();
    PRESFlowController *c = create("periodic", nullptr);
    ASSERT_NE(nullptr, c);
    // At 10 octets a period the job would last 100 periods, so it is still waiting for tokens when
    // the second grant is measured.
    startFlow(c, 1000);
    // The two grants are due about one second apart, so 5 s leaves room for a slow start.
    ASSERT_TRUE(eventually([&] { return grants.count() >= 2; }, std::chrono::milliseconds(5000)));
    {
        std::lock_guard<std::mutex> lock(grants.mutex);
        /* 5 tokens of 2 octets each period, spent at once (none leaked,
         * none left over), one period apart. */
        EXPECT_EQ(10, grants.grants[0]);
        EXPECT_EQ(10, grants.grants[1]);
        const auto apart = grants.when[1] - grants.when[0];
        // Below the nominal 1 s because the times are taken when the agent runs: a first grant
        // that is served late shortens the measured distance. Two grants out of the same period
        // would still fall well under 700 ms.
        EXPECT_GE(apart, std::chrono::milliseconds(700));
        /* an upper bound on the dispatcher's wake-up: scaled for loaded and
         * sanitizer runs */
        EXPECT_LE(apart, jixtest::scaled(std::chrono::milliseconds(1800)));
    }
    tearDownFlow();
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
}

TEST_F(FlowControllerTest, DestroyWaitsForWritersThenReleasesNameAndUserObject)
{
    createParticipant();
    PRESFlowController *c = create("used", nullptr);
    ASSERT_NE(nullptr, c);
    // Fetched while the controller exists; after the destroy it serves only as an address to
    // compare.
    void *user = PRESFlowController_getUserObject(c);
    // Stands in for a writer that uses the controller; while the count is above zero a destroy is
    // refused.
    ASSERT_TRUE(PRESFlowController_changeLocalWriterCount(c, 1, worker));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESParticipant_destroyFlowController(participant, &reason, c, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("has 1 writers on flowcontroller"));
        EXPECT_TRUE(log.contains("!delete flowController"));
    }
    // The refusal comes before anything is taken apart: the listener has not been called and the
    // name keeps its reference.
    EXPECT_TRUE(finalized.userObjects.empty());
    EXPECT_EQ(1, nameCount("used"));
    ASSERT_TRUE(PRESFlowController_changeLocalWriterCount(c, -1, worker));
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, &reason, c, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, nameCount("used"));
    // Exactly one call: the refused destroy added none and the successful one did not report the
    // object twice.
    ASSERT_EQ(1u, finalized.userObjects.size());
    EXPECT_EQ(user, finalized.userObjects[0]);
    EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker));
    EXPECT_EQ(nullptr, PRESParticipant_lookupFlowController(participant, &reason, "used", worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
}

TEST_F(FlowControllerTest, IteratorListsEveryControllerUnderTheLock)
{
    createParticipant();
    PRESFlowController *a = create("a", nullptr);
    PRESFlowController *b = create("b", nullptr);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    int reason = 0;
    // The lock goes around the whole walk: it is taken before the iterator is fetched and let go
    // only after the iterator has been returned.
    ASSERT_TRUE(PRESParticipant_lockAllFlowControllers(participant, &reason, worker));
    REDACursor *it = PRESParticipant_getFlowControllerIterator(participant, &reason, worker);
    ASSERT_NE(nullptr, it);
    std::vector<PRESFlowController *> seen;
    // Null ends the loop both at the end of the table and on an error, so the reason has to be
    // checked after it.
    while (PRESFlowController *c = PRESParticipant_getNextFlowController(participant, &reason, it,
                                                                         worker)) {
        seen.push_back(c);
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    PRESParticipant_returnFlowControllerIterator(participant, it);
    ASSERT_TRUE(PRESParticipant_unlockAllFlowControllers(participant, &reason, worker));
    ASSERT_EQ(2u, seen.size());
    // Either order is accepted; the test relies only on each controller being listed once.
    EXPECT_TRUE((seen[0] == a && seen[1] == b) || (seen[0] == b && seen[1] == a));
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, a, worker));
    EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, b, worker));
}

TEST_F(FlowControllerTest, AllocationFailureSweepOverCreate)
{
    createParticipant();
    // All passes share one participant, so anything a failed pass left behind, such as the name
    // "swept", would disturb the passes after it as well as fail the checks below.
    for (jixtest::AllocationFailureSweep sweep("flow controller", 10000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        // Taken before arming, so that only what create does to the worker is compared. The
        // comparison holds for successful creates too: a create must not keep entries on the
        // worker.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        int reason = 0;
        PRESFlowController *c = create("swept", nullptr, &reason);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, c);
            EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
        } else if (c != nullptr) {
            /* A failure the layers below absorbed. */
            EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
        } else {
            // A create that returned null must also say why, and must have undone each step: no
            // reference on the name and no record in the table.
            EXPECT_NE(PRES_RETCODE_OK, reason);
            EXPECT_EQ(0, nameCount("swept")) << "step " << sweep.step();
            EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker));
        }
    }
}

/* A destroy on a worker whose cursors are still to be made either fails
 * with the controller whole (its record, name and bucket kept, the user
 * object not yet finalized), or gives all of them back. */
TEST_F(FlowControllerTest, DestroyOnAFreshWorkerGivesBackAllOrNothing)
{
    createParticipant();
    for (jixtest::AllocationFailureSweep sweep("destroy flow controller", 10000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        // The record is shared by all passes; clearing it lets the count of 1 at the end speak for
        // this pass alone.
        finalized.userObjects.clear();
        // Made on the main worker and before the sweep is armed, so that the injected failures hit
        // the destroy and not this create.
        PRESFlowController *c = create("fresh", nullptr);
        ASSERT_NE(nullptr, c) << sweep.step();
        void *user = PRESFlowController_getUserObject(c);
        // A new worker for each pass: once a worker has made its cursors, a later destroy on it
        // would no longer go through those allocations.
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int destroyed = PRESParticipant_destroyFlowController(participant, nullptr, c, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // Stricter than the sweep over create, where a failure may be absorbed: here the destroy
        // succeeds in the complete pass and in no other.
        EXPECT_EQ(complete, destroyed != 0) << sweep.step();
        if (!destroyed) {
            EXPECT_EQ(1, PRESParticipant_getFlowControllerCount(participant, worker))
                << sweep.step();
            EXPECT_EQ(1, nameCount("fresh")) << sweep.step();
            EXPECT_NE(nullptr, PRESFlowController_getTokenBucket(c)) << sweep.step();
            EXPECT_TRUE(finalized.userObjects.empty()) << sweep.step();
            // Trying again on the main worker, which has no failure armed, proves that the failed
            // attempt left a controller that can still be destroyed.
            EXPECT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker))
                << sweep.step();
        }
        // From here on both paths have to agree: whether the first or the second destroy
        // succeeded, record and name are gone and the user object was finalized exactly once.
        EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker)) << sweep.step();
        EXPECT_EQ(0, nameCount("fresh")) << sweep.step() << log.text();
        ASSERT_EQ(1u, finalized.userObjects.size()) << sweep.step();
        EXPECT_EQ(user, finalized.userObjects[0]) << sweep.step();
        // Comes after the last use of fresh, and lets the next pass start again with a worker that
        // has no cursors.
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
}

namespace {

class FlowControllerLimitedReferencesTest : public FlowControllerTest {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp, so the property is in place
    // by the time the fixture is set up.
    FlowControllerLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

}  // namespace

/* A create that the database's weak references run out in, at any of its
 * steps (the new record's own reference among them), leaves no controller:
 * no record, no count of its name, nothing to look up; with references
 * back the controller is made, and its destroy gives everything back. */
TEST_F(FlowControllerLimitedReferencesTest, ACreateOutOfReferencesLeavesNothing)
{
    createParticipant();
    int failed = 0;
    PRESFlowController *c = nullptr;
    // Each round leaves the create one more reference than the last, so that it gets further
    // before it runs out. The first round that succeeds ends the loop, and all earlier stopping
    // points have then been checked.
    for (int32_t left = 0;; ++left) {
        // Bounds a loop that has no end condition of its own: a create that kept failing for
        // another cause would otherwise go on for ever.
        ASSERT_LT(left, 16) << "a create needs a few references only";
        {
            WeakReferencePadding padding(database, worker);
            // Uses up the database's weak references except for the given number, so that the
            // create alone meets the shortage.
            padding.leave(left);
            LogCapture log;
            c = create("short", nullptr);
            // Gives the references back before the checks below, which work on the same database
            // and must not fail for want of them.
            padding.release();
        }
        if (c != nullptr) break;
        ++failed;
        EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker)) << left;
        EXPECT_EQ(0, nameCount("short")) << left;
        int reason = 0;
        EXPECT_EQ(nullptr,
                  PRESParticipant_lookupFlowController(participant, &reason, "short", worker))
            << left;
        // A controller that was never handed out must not be reported to the finalize listener
        // either.
        EXPECT_TRUE(finalized.userObjects.empty()) << left;
    }
    // Guards the test itself: if the create had succeeded with no reference left, no failure would
    // have been tried at all.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(1, PRESParticipant_getFlowControllerCount(participant, worker));
    // Exactly 1 after several failed attempts with the same name: none of them left a reference
    // that would add to the count.
    EXPECT_EQ(1, nameCount("short"));
    void *user = PRESFlowController_getUserObject(c);
    ASSERT_TRUE(PRESParticipant_destroyFlowController(participant, nullptr, c, worker));
    EXPECT_EQ(0, PRESParticipant_getFlowControllerCount(participant, worker));
    EXPECT_EQ(0, nameCount("short"));
    // The failed creates reported nothing, so the single entry comes from this destroy.
    ASSERT_EQ(1u, finalized.userObjects.size());
    EXPECT_EQ(user, finalized.userObjects[0]);
}

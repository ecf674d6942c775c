/* Fixture of the in-memory writer history tests: a recording listener
 * (pool-backed allocator that can fail, counters of the callbacks), a
 * history built from a property the test adjusts, one-call adds and
 * acknowledgments, the invariant checker after every operation and a
 * snapshot of the history's records and pools that a failed call must
 * leave as it found them.
 * Threads: one test thread, except where a test says otherwise (those run
 * their threads through runRolesInExclusiveArea). */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYMEMORYTESTFIXTURE_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYMEMORYTESTFIXTURE_H

#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryTestSupport.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "datastruct/Worker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The listener's context: the allocator first (the support's allocator
 * callbacks read the context as one), then what the callbacks saw. */
struct Recorder {
    whtest::RecordingAllocator allocator;
    int initializeSampleCalls = 0;
    // Any non-zero value makes initializeSample return 1 on each call until the test sets it back
    // to 0; the failed calls still count in initializeSampleCalls.
    int failInitializeSample = 0;
    // Holds the cookies of accepted removals in callback order; a refused removal adds nothing
    // here.
    std::vector<std::string> removedCookies;
    int refuseRemove = 0;
    int finalizeInstanceCalls = 0;
    std::vector<uint8_t> replacedKeys; /* first key octet of each */
    // Bit n stands for session n, so 0x5 takes sessions 0 and 2 and turns session 1 away. A
    // session index has to stay within 0 to 31 for the shift.
    uint32_t passMask = 0xFFFFFFFFu;   /* sessions evaluateSample takes */
    bool rememberPassing = true;       /* evaluateSample asks to remember what it takes */
    int evaluateCalls = 0;
    int finalizeInBatchCalls = 0;
    // Overwritten by each call, so it tells the size of the latest one and not a sum.
    int32_t lastFinalizeInBatchCount = 0;
};

Recorder *recorderOf(VEXA_WriterHistory_Listener *l) { return static_cast<Recorder *>(l->context); }

inline int initializeSample(VEXA_WriterHistory_Listener *l, void *, void *, int32_t, int32_t,
                     const VEXA_WriterHistory_SampleIdentity *,
                     const VEXA_WriterHistory_SampleIdentity *, int32_t, void *, const void *)
{
    Recorder *r = recorderOf(l);
    // Counted before the result is chosen, so a test can tell that a failing call was really
    // reached.
    ++r->initializeSampleCalls;
    return r->failInitializeSample ? 1 : 0;
}
inline int finalizeInstance(VEXA_WriterHistory_Listener *l, void *)
{
    ++recorderOf(l)->finalizeInstanceCalls;
    return 0;
}
inline int onRemoveSample(VEXA_WriterHistory_Listener *l, const REDABuffer *cookie)
{
    Recorder *r = recorderOf(l);
    // The refusal comes before the cookie is noted, and its result 2 differs from the 1 of
    // initializeSample, so a test can tell the two failures apart.
    if (r->refuseRemove) return 2;
    // Copies exactly length bytes, so the cookie needs no terminator and the record does not
    // depend on the buffer after the callback returns.
    r->removedCookies.emplace_back(cookie->pointer, static_cast<size_t>(cookie->length));
    return 0;
}
inline int onReplaceInstance(VEXA_WriterHistory_Listener *l, const MIGRtpsKeyHash *key)
{
    // One octet is enough to name an instance here, because key() puts the test's number in octet
    // 0 and leaves the other octets zero.
    recorderOf(l)->replacedKeys.push_back(key->value[0]);
    return 0;
}
// SetUp does not put this callback into listener_; a test that wants filtering has to install it
// there itself. With passMask 0x2, session 1 gives (0x2 >> 1) & 1 = 1 and passes, while session 0
// gives 0.
inline int evaluateSample(VEXA_WriterHistory_Listener *l, const void *,
                   const VEXA_WriterHistory_FilterSampleInfo *, int32_t session, int *pass,
                   int32_t *remember)
{
    Recorder *r = recorderOf(l);
    ++r->evaluateCalls;
    *pass = (r->passMask >> session) & 1u;
    *remember = r->rememberPassing ? *pass : 0;
    return 0;
}
inline int finalizeSampleInBatch(VEXA_WriterHistory_Listener *l, void *batch, const uint32_t *,
                          int32_t count, int32_t)
{
    Recorder *r = recorderOf(l);
    ++r->finalizeInBatchCalls;
    r->lastFinalizeInBatchCount = count;
    WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(batch);
    // The callback takes the finalized samples off the batch's own count: a batch of 5 with count
    // 2 is left at 3. A batch without a status record is just counted in the recorder.
    if (s->batchStatus != nullptr) s->batchStatus->sampleCount -= count;
    return 0;
}

inline MIGRtpsKeyHash key(uint8_t k)
{
    MIGRtpsKeyHash h = {};
    h.value[0] = k;
    h.length = 16;
    return h;
}

const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

inline int64_t sn64(const REDASequenceNumber &sn) { return REDASequenceNumber_toInt64(&sn); }

// Splits the value into a signed high and an unsigned low half. For example, 4294967301 (2^32 + 5)
// gives high 1 and low 5, and -1 gives high -1 and low 0xFFFFFFFF, the same pair SetUp uses as
// initialSn.
inline REDASequenceNumber snOf(int64_t v)
{
    REDASequenceNumber sn;
    sn.high = static_cast<int32_t>(v >> 32);
    sn.low = static_cast<uint32_t>(v);
    return sn;
}

/* One step of a role: step is 0 .. steps - 1. Returns 0, or non-zero when
 * the step failed. Runs inside the shared exclusive area. */
using RoleStep = std::function<int(int step)>;

/* Runs every role on a thread of its own, steps times each, every step
 * inside one exclusive area (as the writer's area serializes the driver's
 * calls on a history), and checks history's invariants right after each
 * step, still inside the area. Returns per role the steps that failed or
 * left the invariants broken; the first broken invariant is kept in
 * *firstBroken when given. */
inline std::vector<int> runRolesInExclusiveArea(const WriterHistoryMemory *history,
                                                const std::vector<RoleStep> &roles, int steps,
                                                std::string *firstBroken = nullptr)
{
    // One slot per role. Each thread writes just its own slot and the slots are read after the
    // joins, so the write made outside the area when a worker is missing does not race.
    std::vector<int> failures(roles.size(), 0);
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    REDAExclusiveArea *area =
        factory == nullptr ? nullptr : REDAWorkerFactory_createExclusiveArea(factory, 30);
    if (area == nullptr) {
        ADD_FAILURE() << "no worker factory or exclusive area";
        if (factory != nullptr) REDAWorkerFactory_delete(factory);
        // Every role is reported as having failed all its steps, so a caller that expects zeros
        // fails too. *firstBroken is not written on this path.
        return std::vector<int>(roles.size(), steps);
    }
    std::string broken; /* under the area */
    // Captures the locals by reference, which holds because all threads are joined before this
    // function returns.
    auto run = [&](size_t role) {
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "wh");
        if (worker == nullptr) {
            // Without a worker the role cannot enter the area, so none of its steps run and all of
            // them count as failed.
            failures[role] = steps;
            return;
        }
        for (int i = 0; i < steps; ++i) {
            REDAWorker_enterExclusiveArea(worker, nullptr, area);
            // The result is kept instead of acted on at once, so the invariants are checked after
            // a failed step as well and the area is left before the next round.
            const int r = roles[role](i);
            const char *b = WriterHistoryMemory_checkInvariants(history);
            // A step adds at most 1 even when it both fails and breaks an invariant, so a slot
            // stays within 0 to steps. Damage that lasts is also counted against later steps of
            // other roles; *firstBroken tells what broke first.
            if (r != 0 || b != nullptr) ++failures[role];
            if (b != nullptr && broken.empty()) broken = b;
            REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        }
        // Each thread gives up its own worker before it ends, so no worker remains when the
        // factory is deleted.
        REDAWorkerFactory_destroyWorker(factory, worker);
    };
    std::vector<std::thread> threads;
    for (size_t role = 0; role < roles.size(); ++role) threads.emplace_back(run, role);
    // The joins must come before the area and the factory are destroyed, since the threads use
    // both until their last step.
    for (std::thread &t : threads) t.join();
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
    // Becomes an empty string when no invariant broke, so text from an earlier run does not
    // linger.
    if (firstBroken != nullptr) *firstBroken = broken;
    return failures;
}

/* What a failed call must leave as it was, by name. */
using State = std::map<std::string, int64_t>;

/* The names whose values differ, with both values; empty when none. */
inline std::string changes(const State &before, const State &after)
{
    std::string out;
    auto note = [&](const std::string &name, const std::string &was, const std::string &is) {
        out += name + ": " + was + " -> " + is + "; ";
    };
    // This pass finds names whose value changed or that vanished; the second finds names that are
    // new. Before {a: 1, b: 2} and after {a: 1, b: 3, c: 4} give "b: 2 -> 3; c: none -> 4; ".
    for (const auto &b : before) {
        const auto a = after.find(b.first);
        if (a == after.end()) {
            note(b.first, std::to_string(b.second), "none");
        } else if (a->second != b.second) {
            note(b.first, std::to_string(b.second), std::to_string(a->second));
        }
    }
    for (const auto &a : after) {
        if (before.count(a.first) == 0) note(a.first, "none", std::to_string(a.second));
    }
    return out;
}

// Tests adjust p_ and listener_ after SetUp and then call create(), which SetUp leaves to them so
// that each test can choose its property. Most helpers use h_ and so need a successful create()
// first.
class MemoryHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, VEXA_WriterHistory_MemoryPlugin_create(&plugin_));
        encapsulation_ = {0, 0, 0, 0};
        sampleSize_ = {64, 8};
        keySize_ = {16, 4};
        p_ = {};
        p_.initialSamples = 4;
        p_.maxSamples = -1;
        p_.sampleGrowthIncrement = -1;
        p_.initialInstances = 2;
        p_.maxInstances = -1;
        p_.instanceGrowthIncrement = -1;
        p_.maxSamplesPerInstance = -1;
        p_.instanceHashBuckets = 1;
        p_.deadlinePeriod = INFINITE;
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        p_.historyDepth = 1;
        p_.lifespan = INFINITE;
        p_.inlineQosSize = 16;
        p_.inlineQosAlignment = 4;
        p_.minKeepDuration = {0, 0};
        p_.maxKeepDuration = {0, 0};
        p_.sessionCount = 1;
        p_.maxSamplesPerBatch = 8;
        p_.maxBatchSerializedSize = 256;
        p_.batchSerializedAlignment = 8;
        p_.batchSampleInfoSize = 32;
        p_.batchSampleInfoAlignment = 8;
        p_.initialBatches = 2;
        p_.maxBatches = -1;
        p_.batchGrowthIncrement = -1;
        p_.sourceTimestampTolerance = {0, 0};
        // The encapsulation, sample size and key size pointers below each lead to a single fixture
        // member, which is enough for a count of 1. A test that raises the count has to point them
        // at longer arrays.
        p_.encapsulationCount = 1;
        p_.encapsulations = &encapsulation_;
        p_.sampleSizes = &sampleSize_;
        p_.keySizes = &keySize_;
        p_.maxInlineKeySize = -1;
        p_.maxCookieLength = 8;
        p_.initialSn = {-1, 0xFFFFFFFFu};
        p_.initialVirtualWriters = 1;
        p_.remoteReaderLimits[0] = -1;
        p_.remoteReaderLimits[1] = -1;
        p_.maxVirtualWriters = -1;
        p_.virtualWriterGrowthIncrement = -1;
        p_.autopurgeUnregisteredInstancesDelay = INFINITE;
        p_.autopurgeDisposedInstancesDelay = {0, 0};
        p_.filterStatusSize = -1;
        // Clears the callbacks first, so those not assigned below stay null.
        listener_ = {};
        // The history reaches rec_ through this pointer, so rec_ has to outlive it; TearDown
        // destroys the history while the fixture's members still exist.
        listener_.context = &rec_;
        listener_.newAllocator = whtest::newAllocator;
        listener_.deleteAllocator = whtest::deleteAllocator;
        listener_.getBuffer = whtest::getBuffer;
        listener_.returnBuffer = whtest::returnBuffer;
        listener_.initializeSample = initializeSample;
        listener_.finalizeInstance = finalizeInstance;
        listener_.onRemoveSample = onRemoveSample;
        listener_.onReplaceInstance = onReplaceInstance;
        listener_.finalizeSampleInBatch = finalizeSampleInBatch;
    }
    void TearDown() override
    {
        // The history goes first because destroying it is a call through the plugin.
        destroy();
        plugin_->destroy(plugin_);
    }
    // Returns the plugin's result unjudged, so a test can also expect a failure. It overwrites h_,
    // so a test that wants a second history calls destroy() before calling this again.
    int create()
    {
        void *handle = nullptr;
        const int r = plugin_->createHistory(plugin_, &handle, &p_, &listener_, &writer_, &writer_,
                                             nullptr, nullptr, nullptr);
        h_ = static_cast<WriterHistoryMemory *>(handle);
        return r;
    }
    // Clearing h_ lets a test destroy the history itself, after which TearDown skips it. Kept
    // loans are not given back here: returnLoans() needs h_, so it has to run before this.
    void destroy()
    {
        if (h_ != nullptr) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, h_));
        }
        h_ = nullptr;
    }
    void check() const
    {
        const char *broken = WriterHistoryMemory_checkInvariants(h_);
        // A failed expectation does not stop the test. The text is streamed only on failure, so
        // the null pointer of a good result is never printed.
        EXPECT_EQ(nullptr, broken) << broken;
    }
    /* A sample group for the batch in progress of session 1: kind 0,
     * sampleCount samples of instance k, with data unless withoutData. The
     * group points into the record, which stays where the test made it. */
    struct BatchGroup {
        int32_t session = 0;
        uint32_t locations[1][2] = {{0, 0}};
        // Just its address goes into the group, as the instance data.
        int data = 1;
        VEXA_WriterHistory_BatchSampleGroup g = {};
    };
    /* Starts b's batch (at begun, else now_) and fills its group. */
    ::testing::AssertionResult startBatchGroup(BatchGroup *b, int32_t sampleCount, uint8_t k,
                                               bool withoutData = false,
                                               const JIXNtpTime *begun = nullptr)
    {
        void *batch = nullptr;
        const int r = plugin_->getBatchInProgress(plugin_, &batch, h_, 1, &b->session, nullptr,
                                                  nullptr, 0, nullptr,
                                                  begun != nullptr ? begun : &now_);
        // A call that succeeds but hands out no batch is a failure here too, and the group is then
        // left as it was.
        if (r != 0 || batch == nullptr) {
            return ::testing::AssertionFailure() << "no batch in progress: " << r;
        }
        // Resets the whole group, so a record used a second time carries nothing over from its
        // earlier use.
        b->g = {};
        b->g.kind = 0;
        b->g.sampleCount = sampleCount;
        b->g.instanceKeyHash = key(k);
        b->g.instanceData = withoutData ? nullptr : &b->data;
        b->g.sessionCount = 1;
        b->g.sessionIds = &b->session;
        b->g.sessionLocations = b->locations;
        return ::testing::AssertionSuccess();
    }
    /* One add; the loans are kept in loans_ unless returnLoans. */
    int add(uint8_t k, int32_t kind = 0, int returnLoans = 1, const char *cookie = nullptr,
            const VEXA_WriterHistory_SampleIdentity *original = nullptr,
            const VEXA_WriterHistory_SampleIdentity *related = nullptr)
    {
        // Room for eight session samples, so a test that adds through this helper must not have
        // one add hand out more than that.
        void *samples[8] = {};
        int32_t ids[8] = {};
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(k);
        int data = 7;
        VEXA_WriterHistory_WriteParameters params = {};
        if (cookie != nullptr) {
            // The terminator is not counted: "ab" gives length 2, which is also the length
            // onRemoveSample will record. SetUp allows cookies of up to 8 bytes.
            params.cookieLength = static_cast<int32_t>(std::strlen(cookie));
            params.cookie = const_cast<char *>(cookie);
        }
        const JIXNtpTime now = now_;
        const int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, kind,
                                         &kh, nullptr, 0, &data, nullptr, nullptr, nullptr,
                                         original, related, &now, 0, 1, 0, &params);
        // Set after a failed add as well, so a test can check how many samples such a call
        // reported.
        lastCount_ = count;
        for (uint32_t i = 0; i < count; ++i) {
            if (returnLoans) {
                int changed = 0;
                EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[i], &now));
            } else {
                // The sample stays lent until returnLoans(), which lets a test see how the history
                // treats samples still in use.
                loans_.push_back(samples[i]);
            }
        }
        // Runs whatever the add returned, because a failed add must leave the invariants whole
        // too.
        check();
        return r;
    }
    void returnLoans()
    {
        for (void *s : loans_) {
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
        }
        // Emptied so that a later call does not return the same loans twice.
        loans_.clear();
        check();
    }
    // Gives the order of the history's own list, not a sorted one, so tests can check the order
    // itself.
    std::vector<int64_t> entrySns() const
    {
        std::vector<int64_t> sns;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h_->entryList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            sns.push_back(sn64(WriterHistoryMemory_entryOf(n)->sn));
        }
        return sns;
    }
    /* A repair's lookup: lends the session's sample of session SN sn (for
     * reader, or NULL) and gives it straight back. Returns: 0 also when
     * there is no such sample, else the failing call's result. */
    int lendAndReturn(int32_t session, int64_t sn, const MIGRtpsGuid *reader,
                      const JIXNtpTime &now)
    {
        // Like eventPass, this reports failure by its result and leaves the invariants to the
        // caller, which suits a RoleStep: runRolesInExclusiveArea checks them after each step. The
        // four sequence numbers are required by the call and then dropped.
        void *s = nullptr;
        REDASequenceNumber a = {}, b = {}, c = {}, d = {};
        const REDASequenceNumber want = snOf(sn);
        int r = plugin_->findSample(plugin_, &s, &a, &b, &c, &d, h_, session, &want, reader, &now);
        // Another role may have removed the sample in the meantime, so its absence is a normal
        // outcome and not a failed step.
        if (r == WRITERHISTORY_RETCODE_NO_SAMPLE) return 0;
        int changed = 0;
        if (r == 0 && s != nullptr) r = plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now);
        return r;
    }
    /* An event thread's pass at now: deadlines, then (keepDuration) the
     * keep duration of session 0, then the lifespan. Returns: 0 or the
     * failing call's result. */
    int eventPass(const JIXNtpTime &now, int keepDuration)
    {
        int changed = 0;
        int32_t missed = 0;
        MIGRtpsKeyHash last = {};
        JIXNtpTime next = {};
        const int32_t session = 0;
        // Each later stage runs only while r is 0, so the result is that of the first stage to
        // fail and the stages after it are skipped.
        int r = plugin_->checkDeadline(plugin_, &missed, &last, &next, h_, &now);
        if (r == 0 && keepDuration) {
            r = plugin_->checkSampleKeepDuration(plugin_, &changed, nullptr, nullptr, h_, 1,
                                                 &session, &now);
        }
        if (r == 0) r = plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &now, 0);
        return r;
    }
    // Null stands both for an instance that is not found and for a lookup that fails; a test that
    // must tell them apart calls the plugin directly.
    WriterHistoryMemoryKeyedEntry *instance(uint8_t k)
    {
        void *i = nullptr;
        MIGRtpsKeyHash kh = key(k);
        return plugin_->findInstance(plugin_, &i, h_, &kh, 1) == 0
                   ? static_cast<WriterHistoryMemoryKeyedEntry *>(i)
                   : nullptr;
    }

    /* The history's records, counts and every pool's buffers in use, for
     * a failed call to leave as they were. */
    static void notePoolInUse(State &s, const char *name, REDAFastBufferPool *pool,
                              int32_t kept = 0)
    {
        // A pool that does not exist leaves no name in the snapshot, so one that appears between
        // two snapshots shows up in changes() as "none -> n".
        if (pool == nullptr) return;
        REDAFastBufferPoolInfo info = {};
        REDAFastBufferPool_getInfo(pool, &info);
        // Takes off the buffers the caller knows to be kept on purpose: 5 in use with 2 kept is
        // noted as 3.
        s[std::string("in use: ") + name] = info.inUseCount - kept;
    }
    // Meant to be taken before and after a call and compared with changes(). It needs a created
    // history, as h_ and its session manager are read without a null check.
    State state()
    {
        State s;
        const std::vector<int64_t> sns = entrySns();
        s["entries"] = static_cast<int64_t>(sns.size());
        // Named by position, so order counts as well. Removing the first of 1, 2, 3 changes entry
        // 0 to 2 and entry 1 to 3, and entry 2 becomes "none".
        for (size_t i = 0; i < sns.size(); ++i) s["entry " + std::to_string(i)] = sns[i];
        s["entryCount"] = h_->entryCount;
        s["instanceCount"] = h_->instanceCount;
        s["unackedSampleCount"] = h_->unackedSampleCount;
        s["nextSn"] = sn64(h_->nextSn);
        s["inCoherentSet"] = h_->inCoherentSet;
        s["alive instances"] = REDAInlineList_getSize(&h_->aliveInstances);
        s["empty alive instances"] = REDAInlineList_getSize(&h_->emptyAliveInstances);
        // Complements the pool counts: it catches buffers taken from the listener's allocator,
        // which no pool here reports.
        s["allocator buffers"] = rec_.allocator.outstanding;
        for (int32_t i = 0; i < p_.sessionCount; ++i) {
            int32_t count = -1;
            EXPECT_EQ(0, plugin_->getSessionSampleCount(plugin_, &count, h_, i));
            s["session samples " + std::to_string(i)] = count;
            /* A session that numbers its samples itself gives a failed
             * add's number back, as the history does its nextSn. */
            REDASequenceNumber next = {};
            EXPECT_EQ(0, plugin_->getNextSn(plugin_, &next, h_, 1, &i));
            s["session next sn " + std::to_string(i)] = sn64(next);
            const WriterHistorySessionSample *batch =
                h_->sessionManager->sessions[i].sampleInProgress;
            /* A removal leaves its slot in the batch in progress empty. */
            if (batch != nullptr) {
                // The name exists only while a batch is in progress, so a call that starts or ends
                // one is seen even when the batch is empty.
                s["batch entries " + std::to_string(i)] = batch->nonNullEntryCount;
            }
            s["writer info records " + std::to_string(i)] = REDAInlineList_getSize(
                &h_->sessionManager->sessions[i].virtualWriterInfo.virtualWriters);
        }
        notePoolInUse(s, "entry", h_->entryPool);
        notePoolInUse(s, "virtual sample info", h_->virtualSampleInfoPool);
        /* The marker keeps its records, free ones too, for its next use. */
        notePoolInUse(s, "session sample info", h_->sessionSampleInfoPool,
                      REDAInlineList_getSize(&h_->coherentSetMarkerEntry.sessionSampleInfos));
        notePoolInUse(s, "marker", h_->markerPool);
        notePoolInUse(s, "session id array", h_->sessionIdArrayPool);
        notePoolInUse(s, "keyed entry", h_->keyedEntryPool);
        notePoolInUse(s, "key data array", h_->keyDataArrayPool);
        // Without key data pools the loop does not run; otherwise there is one pool per
        // encapsulation, told apart by its index in the name.
        for (int32_t i = 0; h_->keyDataPools != nullptr && i < p_.encapsulationCount; ++i) {
            notePoolInUse(s, ("key data " + std::to_string(i)).c_str(), h_->keyDataPools[i]);
        }
        notePoolInUse(s, "virtual writer info", h_->virtualWriterNodePool);
        notePoolInUse(s, "virtual sample identity", h_->virtualSampleIdentityPool);
        WriterHistorySessionManager *m = h_->sessionManager;
        notePoolInUse(s, "sample", m->samplePool);
        notePoolInUse(s, "serialized data", m->sampleSerializedDataPool);
        notePoolInUse(s, "reference count", m->refCountPool);
        notePoolInUse(s, "sample info", m->sampleInfoPool);
        notePoolInUse(s, "sample info array", m->sampleInfoArrayPool);
        notePoolInUse(s, "inline qos", m->sampleInlineQosPool);
        notePoolInUse(s, "virtual sample array", m->virtualSamplePtrArrayPool);
        notePoolInUse(s, "batch status", m->batchStatusPool);
        notePoolInUse(s, "batch encapsulation kind", m->batchEncapsulationKindPool);
        notePoolInUse(s, "cookie", m->cookiePool);
        // This list and the two managers below are optional; where one is null, its names are
        // missing from the snapshot.
        if (WriterHistoryVirtualWriterList *l = h_->virtualWriterList) {
            notePoolInUse(s, "list sample", l->samplePool);
            notePoolInUse(s, "list writer", l->virtualWriterPool);
            notePoolInUse(s, "list interval", l->intervalPool);
        }
        if (WriterHistoryRemoteReaderManager *r = h_->remoteReaderManager) {
            /* A walk gives the readers there records of their own, which
             * stay with them: only records and intervals no reader owns
             * count. */
            int32_t records = 0;
            // The two scratch lists draw on the same interval pool, so what they hold between
            // calls is taken off as well and does not look like a leak.
            int32_t intervals =
                REDASequenceNumberIntervalList_getIntervalCount(&r->scratchIntervals1) +
                REDASequenceNumberIntervalList_getIntervalCount(&r->scratchIntervals2);
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&r->readerList); n != nullptr;
                 n = REDASkiplistNode_getNext(n)) {
                auto *reader = static_cast<WriterHistoryRemoteReader *>(n->userData);
                // The record list of such a reader has not been set up, so it must not be walked.
                if (!reader->virtualWriterRecordsInitialized) continue;
                for (REDASkiplistNode *v = REDASkiplist_getFirstNode(&reader->virtualWriterRecords);
                     v != nullptr; v = REDASkiplistNode_getNext(v)) {
                    auto *x = static_cast<WriterHistoryRemoteReaderVirtualWriter *>(v->userData);
                    ++records;
                    // Each record owns two lists. With 7 intervals in use, 1 in the scratch lists
                    // and two records holding 2 + 1 and 3 + 0, the kept sum is 7 and the snapshot
                    // notes 0.
                    intervals +=
                        REDASequenceNumberIntervalList_getIntervalCount(&x->acknowledged) +
                        REDASequenceNumberIntervalList_getIntervalCount(&x->prefixIntersection);
                }
            }
            notePoolInUse(s, "reader", r->readerPool);
            notePoolInUse(s, "reader writer, no reader's", r->readerVirtualWriterPool, records);
            notePoolInUse(s, "reader interval, no list's", r->intervalPool, intervals);
        }
        if (WriterHistoryDurableSubscriptionManager *d = h_->durableSubscriptionManager) {
            // Unlike the reader pools, these are noted in full, so any subscription record or
            // interval that a call leaves behind shows as a change.
            notePoolInUse(s, "subscription", d->subscriptionPool);
            notePoolInUse(s, "subscription record", d->recordPool);
            notePoolInUse(s, "quorum", d->quorumPool);
            notePoolInUse(s, "subscription interval", d->intervalPool);
        }
        if (WriterHistoryRemoteReaderManager *r = h_->remoteReaderManager) {
            // The list lengths are noted next to the pool counts because a reader can move in or
            // out of a list without its buffer being taken or returned.
            s["readers"] = r->readerList.nodeCount;
            s["application-acknowledging readers"] = r->appAckReaderList.nodeCount;
        }
        return s;
    }
    VEXA_WriterHistory_Plugin *plugin_ = nullptr;
    // p_ points at this and at the two sizes below, so a test can change them in place before
    // create().
    WriterHistorySessionManagerEncapsulation encapsulation_;
    VEXA_WriterHistory_SizeAlignment sampleSize_;
    VEXA_WriterHistory_SizeAlignment keySize_;
    VEXA_WriterHistory_Property p_;
    VEXA_WriterHistory_Listener listener_;
    Recorder rec_;
    MIGRtpsGuid writer_ = {1, 2, 3, 0x102};
    // Null until create() succeeds and again after destroy().
    WriterHistoryMemory *h_ = nullptr;
    // The fixture's clock, which moves only when a test sets it; add(), ack() and returnLoans()
    // pass it to the plugin.
    JIXNtpTime now_ = {100, 0};
    uint32_t lastCount_ = 0;
    std::vector<void *> loans_;
};

class MemoryAckTest : public MemoryHistoryTest {
protected:
    // Passes below as the first sequence number that is not yet reclaimable: ack(0, 4, &changed)
    // covers the samples up to 3 in session 0. *firstUnacked is written even when the call fails,
    // from an output that starts at zero.
    int ack(int32_t session, int64_t below, int *changed, int64_t *firstUnacked = nullptr)
    {
        REDASequenceNumber s = snOf(below);
        REDASequenceNumber out = {};
        const int r = plugin_->changeFirstNonReclaimableSn(plugin_, changed, &out, h_, session,
                                                          nullptr, 0, &s, &now_);
        if (firstUnacked != nullptr) *firstUnacked = sn64(out);
        check();
        return r;
    }
    int32_t nonReclaimable(int32_t session)
    {
        // Starts negative, which no real count can be, so a call that succeeds without writing its
        // output is noticed.
        int32_t count = -5;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &count, h_, 1, &session));
        return count;
    }
    int32_t sessionSamples(int32_t session)
    {
        int32_t count = -1;
        EXPECT_EQ(0, plugin_->getSessionSampleCount(plugin_, &count, h_, session));
        return count;
    }
    // Runs the keep duration alone for one chosen session at a time the test gives, where
    // eventPass handles session 0 among other stages. The outputs sn and deadline may be null;
    // when given they are written on failure too, from values that start at zero.
    int keepPass(int32_t session, const JIXNtpTime &at, int *changed, int64_t *sn = nullptr,
                 JIXNtpTime *deadline = nullptr)
    {
        REDASequenceNumber out = {};
        JIXNtpTime d = {};
        const int r = plugin_->checkSampleKeepDuration(plugin_, changed, &out, &d, h_, 1, &session,
                                                       &at);
        if (sn != nullptr) *sn = sn64(out);
        if (deadline != nullptr) *deadline = d;
        check();
        return r;
    }
};

}  // namespace

#endif

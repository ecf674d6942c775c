/* Tests of the writer history's sample store: numbering in one or several
 * sessions, payload sharing between session copies, allocator edge cases,
 * lookup with its following SNs, iteration, keep-duration steps and
 * deadlines, allocation-failure sweeps and a heap-free warm write path. */
#include "writer_history/WriterHistorySessionManager.h"

#include "WriterHistoryTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// Defined in the global namespace, where REDASequenceNumber lives, so that argument-dependent
// lookup finds it from inside gtest's comparison templates. Moved into the unnamed namespace
// below, it would no longer be found there and EXPECT_EQ on two sequence numbers would not
// compile.
inline bool operator==(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return a.high == b.high && a.low == b.low;
}

namespace {

using whtest::RecordingAllocator;

/* Checks the store's invariants; every failure names the session. */
void checkInvariants(WriterHistorySessionManager *store)
{
    // Keyed by the address of the reference count, across all sessions, because copies of one
    // write in different sessions point to the same count.
    std::map<const uint32_t *, uint32_t> holders;
    for (uint32_t i = 0; i < store->sessionCount; ++i) {
        const WriterHistorySession *s = &store->sessions[i];
        int32_t nonReclaimable = 0;
        const WriterHistorySessionSample *previous = nullptr;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&s->sampleList);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            auto *sample = static_cast<WriterHistorySessionSample *>(n->userData);
            ASSERT_EQ(0, sample->notInSession) << "session " << i;
            ASSERT_EQ(static_cast<int32_t>(i), sample->sessionIndex);
            ASSERT_EQ(1, WriterHistorySessionManager_nodeKeyMatches(n)) << "session " << i;
            // The comparison is strict, so two samples with equal keys in one session fail here
            // just as a wrong order does.
            if (previous != nullptr) {
                ASSERT_LT(WriterHistorySample_compare(previous, sample), 0)
                    << "order in session " << i;
            }
            // A sample leaves the count only once it is both acknowledged and reclaimable; one of
            // the two flags is not enough. End-of-coherent-set samples are left out of the sum,
            // whatever their flags say.
            if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                !(sample->acknowledged && sample->reclaimable)) {
                ++nonReclaimable;
            }
            if (sample->serializedDataRefCount != nullptr) {
                ++holders[sample->serializedDataRefCount];
            }
            previous = sample;
        }
        EXPECT_EQ(nonReclaimable, s->nonReclaimableSampleCount) << "session " << i;
    }
    // Only listed samples are walked, while a sample that was taken but not yet added also holds a
    // reference. The count may therefore exceed the holders found, but a count below them would
    // free a payload still in use.
    for (const auto &h : holders) EXPECT_LE(h.second, *h.first) << "refcount";
}

// Owns one store, its allocator and the writer's counter. Tests go through create, take, write and
// drop; a test that deletes its store itself sets store_ to null so that TearDown does not delete
// it a second time.
class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording allocator is reached through the listener's context, so this has to be set
        // before a store is created from the listener.
        listener_.context = &allocator_;
        for (uint32_t i = 0; i < 2; ++i) {
            // The first value is the encapsulation id, 1 and 2, which the allocator records when
            // buffers are taken and returned. The key sizes come to 20 and 24 bytes, both with
            // alignment 4; the dispose cases expect exactly these lengths.
            encapsulations_[i] = {i + 1, 0, 0, 0};
            keySizes_[i] = {20 + 4 * i, 4};
        }
    }
    void TearDown() override
    {
        WriterHistorySessionManager_delete(store_);
        // Looked at after the store is gone: many tests leave samples in the lists, and deleting
        // the store has to hand their payload buffers back as well.
        EXPECT_EQ(0, allocator_.outstanding) << "payload buffers leaked";
    }

    WriterHistorySessionManagerProperty property(uint32_t sessions,
                                                 uint32_t encapsulations = 1)
    {
        return whtest::makeProperty(&listener_, encapsulations_, encapsulations,
                                    keySizes_, sessions);
    }
    // The ASSERT ends only this helper. A test that must stop when creation fails wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    void create(const WriterHistorySessionManagerProperty &p, int share)
    {
        // The store keeps the address of counter_, so a test that assigns counter_ later changes
        // what the store reports as the writer's next SN. The fixture, not the store, advances it.
        store_ = WriterHistorySessionManager_new(&p, &counter_, share);
        ASSERT_NE(nullptr, store_);
    }
    /* Takes a sample for session with writer SN counter_. */
    WriterHistorySessionSample *take(int32_t session, int useAllocator = 1,
                                     WriterHistorySessionSample *copyOf = nullptr,
                                     const WriterHistoryCookie *cookie = nullptr,
                                     int32_t kind = 0, int *reason = nullptr)
    {
        // One copy of the time serves as both timestamps of the sample. With copyOf given, its
        // payload and reference count are handed in, so the new sample shares them instead of
        // asking for buffers of its own.
        const JIXNtpTime t = now_;
        return WriterHistorySessionManager_getNewSample(
            store_, reason, session, &counter_, kind, &keyHash_, nullptr,
            nullptr, &t, &t, nullptr, nullptr, useAllocator,
            copyOf ? copyOf->serializedData : nullptr,
            copyOf ? copyOf->serializedDataRefCount : nullptr, nullptr, cookie);
    }
    // Takes and adds in one step. The sample then sits in the session's list and must leave
    // through drop, or stay until the store is deleted.
    WriterHistorySessionSample *write(int32_t session, int useAllocator = 1)
    {
        WriterHistorySessionSample *s = take(session, useAllocator);
        EXPECT_NE(nullptr, s);
        EXPECT_EQ(1, WriterHistorySessionManager_addSample(store_, s));
        return s;
    }
    // The order matters: the sample has to be off the list before it goes back to its pools, or
    // the list would keep a node for an element that can be handed out again.
    void drop(WriterHistorySessionSample *s)
    {
        EXPECT_EQ(1, WriterHistorySessionManager_removeSample(store_, s));
        WriterHistorySessionManager_returnSample(store_, s);
    }
    int inUse(REDAFastBufferPool *pool)
    {
        // A null pool counts as nothing in use, so callers need not know whether the store was
        // made with that pool.
        if (pool == nullptr) return 0;
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    }

    RecordingAllocator allocator_;
    VEXA_WriterHistory_Listener listener_ = {};
    WriterHistorySessionManagerEncapsulation encapsulations_[2];
    VEXA_WriterHistory_SizeAlignment keySizes_[2];
    MIGRtpsKeyHash keyHash_ = {{7}, 16};
    // Writer SN as high and low half. Nothing in the store increments it; a test that wants a new
    // writer SN calls REDASequenceNumber_plusplus or assigns it.
    REDASequenceNumber counter_ = {0, 1};
    // Every sample taken through the fixture is stamped 100 s unless a test changes this; the
    // expected deadlines of 101 s and 102 s are built on it.
    JIXNtpTime now_ = {100, 0};
    WriterHistorySessionManager *store_ = nullptr;
};

TEST_F(SessionStoreTest, SharedCounterGivesWriterSnsAndOwnCountersStartAtOne)
{
    struct Case {
        uint32_t sessions;
        int share;
        const char *name;
    };
    for (const Case &c : {Case{1, 1, "one session, shared"},
                          Case{2, 0, "two sessions, own"}}) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because the three writes of the case before have moved the counter
        // on to 13.
        counter_ = {0, 10};
        create(property(c.sessions), c.share);
        for (int w = 0; w < 3; ++w) {
            for (uint32_t s = 0; s < c.sessions; ++s) {
                WriterHistorySessionSample *sample = write(static_cast<int32_t>(s));
                // A shared counter makes the session SN equal the writer SN: 10, 11, 12. With own
                // counters each session counts 1, 2, 3 by itself, while virtualSn still carries
                // the writer SN 10, 11, 12.
                const uint32_t expected = c.share ? 10u + w : 1u + w;
                EXPECT_EQ(expected, sample->sn.low) << "session " << s;
                EXPECT_EQ(10u + w, sample->virtualSn.low);
            }
            // Advanced only after every session has its copy, so the copies of one write carry the
            // same virtual SN.
            REDASequenceNumber_plusplus(&counter_);
            checkInvariants(store_);
        }
        for (uint32_t s = 0; s < c.sessions; ++s) {
            const MIGRtpsGuid &g = store_->sessions[s].virtualWriterInfo.writerInfo.writerGuid;
            // Each session gets a writer GUID of its own, 256 apart in the object id: 0x102 for
            // session 0 and 0x202 for session 1.
            EXPECT_EQ(0x102u + 256u * s, g.objectId);
        }
        WriterHistorySessionManager_delete(store_);
        store_ = nullptr;
    }
}

TEST_F(SessionStoreTest, CopiesShareThePayloadAndCookieUntilTheLastReturn)
{
    // Two sessions and two encapsulations: one payload consists of two allocator buffers, which is
    // why the outstanding count is 2 however many copies share it.
    create(property(2, 2), 0);
    const char octets[] = "cookie";
    WriterHistoryCookie cookie = {6, const_cast<char *>(octets)};
    WriterHistorySessionSample *first = take(0, 1, nullptr, &cookie);
    ASSERT_NE(nullptr, first);
    // No cookie is passed here, yet the copy must show the first sample's cookie and length: they
    // come along with the shared payload.
    WriterHistorySessionSample *second = take(1, 1, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first->serializedData, second->serializedData);
    EXPECT_EQ(first->cookie, second->cookie);
    EXPECT_EQ(6u, second->cookieLength);
    EXPECT_EQ(2u, *first->serializedDataRefCount);
    EXPECT_EQ(2, allocator_.outstanding);
    EXPECT_EQ(1, inUse(store_->cookiePool));

    WriterHistorySessionManager_returnSample(store_, first);
    // Returning the first copy only lowers the count from 2 to 1. No buffer may reach the
    // allocator yet, since the second copy still points to them.
    EXPECT_EQ(1u, *second->serializedDataRefCount);
    EXPECT_EQ(2, allocator_.outstanding) << "payload kept by the second copy";
    EXPECT_TRUE(allocator_.returnedIds.empty());
    WriterHistorySessionManager_returnSample(store_, second);
    EXPECT_EQ(0, allocator_.outstanding);
    // The last return hands back one buffer per encapsulation, in the order of the ids 1 and 2,
    // and with them the cookie, the count and the buffer array.
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), allocator_.returnedIds);
    EXPECT_EQ(0, inUse(store_->cookiePool));
    EXPECT_EQ(0, inUse(store_->refCountPool));
    EXPECT_EQ(0, inUse(store_->sampleSerializedDataPool));
}

TEST_F(SessionStoreTest, AllocatorIsAskedOnlyWhereTheStoreOwnsTheBuffer)
{
    struct Case {
        int useAllocator;
        int32_t kind;
        // Values for the bufferOnDemand and bufferNotOwned flags, which are put on both
        // encapsulations before the store is made.
        uint32_t onDemand, notOwned;
        std::vector<int32_t> requested; /* lengths asked */
        const char *name;
    };
    // A requested length of 0 asks for the allocator's default size. Kinds 2 and 3 go to the
    // allocator even though useAllocator is 0, and ask for the largest key of each encapsulation
    // when no key data is given: 20 and 24.
    const Case cases[] = {
        {0, 0, 0, 0, {}, "history's buffers"},
        {1, 0, 0, 0, {0, 0}, "allocator, default size"},
        {0, 2, 0, 0, {20, 24}, "dispose: maximal key sizes"},
        {0, 3, 0, 0, {20, 24}, "dispose-unregister"},
        {1, 0, 1, 0, {}, "on demand"},
        {1, 0, 0, 1, {}, "not owned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so that the recorded lengths and the deletion count hold
        // this case's calls only.
        allocator_ = RecordingAllocator();
        for (auto &e : encapsulations_) {
            e.bufferOnDemand = c.onDemand;
            e.bufferNotOwned = c.notOwned;
        }
        create(property(1, 2), 1);
        WriterHistorySessionSample *s = take(0, c.useAllocator, nullptr, nullptr, c.kind);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.requested, allocator_.requestedLengths);
        EXPECT_EQ(c.kind, s->kind);
        // The reference count depends on the caller's choice or the kind, not on whether a buffer
        // was really fetched: the on-demand and not-owned cases have a count although the
        // allocator was not asked.
        EXPECT_EQ(c.useAllocator || c.kind != 0, s->serializedDataRefCount != nullptr);
        WriterHistorySessionManager_returnSample(store_, s);
        EXPECT_EQ(allocator_.gotIds.size(), allocator_.returnedIds.size());
        WriterHistorySessionManager_delete(store_);
        store_ = nullptr;
        // Deleting the store deletes the allocator it created, exactly once.
        EXPECT_EQ(1, allocator_.deleted);
    }
}

TEST_F(SessionStoreTest, KeyOnlySampleAsksForTheInstanceKeyLength)
{
    create(property(1, 2), 1);
    char k1[12] = {}, k2[16] = {};
    // With key data at hand the lengths of this instance, 12 and 16, replace the maximal 20 and 24
    // that the same kind asks for without it.
    WriterHistoryKeyData keys[2] = {{12, k1}, {16, k2}};
    const JIXNtpTime t = now_;
    WriterHistorySessionSample *s = WriterHistorySessionManager_getNewSample(
        store_, nullptr, 0, &counter_, 2, &keyHash_, keys, nullptr, &t, &t,
        nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((std::vector<int32_t>{12, 16}), allocator_.requestedLengths);
    WriterHistorySessionManager_returnSample(store_, s);
}

TEST_F(SessionStoreTest, CookieLongerThanItsPoolBufferIsRefused)
{
    create(property(1), 1); /* maxCookieLength 16 */
    char octets[17] = {};
    // One octet over the limit of 16, against one that fills the buffer exactly: the limit itself
    // is still allowed.
    WriterHistoryCookie tooLong = {17, octets};
    WriterHistoryCookie fits = {16, octets};
    LogCapture capture;
    int reason = -1;
    EXPECT_EQ(nullptr, take(0, 1, nullptr, &tooLong, 0, &reason));
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, reason);
    EXPECT_TRUE(capture.contains("maxCookieLength"));
    // The refusal must leave no trace: the sample element is back in its pool and the allocator
    // was not called, so the caller has nothing to undo.
    EXPECT_EQ(0, inUse(store_->samplePool));
    EXPECT_TRUE(allocator_.gotIds.empty()) << "nothing taken";
    WriterHistorySessionSample *s = take(0, 1, nullptr, &fits, 0, &reason);
    ASSERT_NE(nullptr, s);
    WriterHistorySessionManager_returnSample(store_, s);
}

TEST_F(SessionStoreTest, FailedBufferGivesBackEverythingTaken)
{
    struct Case {
        int emptyNth, failNth, expectedReason;
        bool logged;
        const char *name;
    };
    // Both cases strike at the second of two buffers, so one buffer is already held when the
    // failure comes. An empty success is reported as out of resources and stays silent; a refusal
    // is an error and is logged.
    const Case cases[] = {
        {2, 0, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, false, "success without buffer"},
        {0, 2, WRITERHISTORY_RETCODE_ERROR, true, "refused buffer"},
    };
    create(property(1, 2), 1);
    const char octets[] = "abc";
    WriterHistoryCookie cookie = {3, const_cast<char *>(octets)};
    // The same store serves both cases, so anything left over by the first failure would also show
    // up in the second.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        allocator_.emptyNthGet = c.emptyNth;
        allocator_.failNthGet = c.failNth;
        LogCapture capture;
        int reason = -1;
        EXPECT_EQ(nullptr, take(0, 1, nullptr, &cookie, 0, &reason));
        EXPECT_EQ(c.expectedReason, reason);
        EXPECT_EQ(c.logged, capture.contains("allocator.getBuffer"));
        // The sample, the cookie and the buffer array were taken along with the first buffer; each
        // has to be undone, not only the allocator's part.
        EXPECT_EQ(0, allocator_.outstanding) << "first buffer given back";
        EXPECT_EQ(0, inUse(store_->samplePool));
        EXPECT_EQ(0, inUse(store_->cookiePool));
        EXPECT_EQ(0, inUse(store_->sampleSerializedDataPool));
    }
}

TEST_F(SessionStoreTest, FindSampleReportsFirstAndFollowingSns)
{
    create(property(1), 0);
    REDASequenceNumber first, following, firstV, followingV;
    WriterHistorySessionSample *found = nullptr;
    /* Empty session: the counters, minus one with a borrow. */
    store_->sessions[0].ownSn = {1, 0};
    counter_ = {2, 0};
    const REDASequenceNumber any = {0, 5};
    // With no samples the first SNs are the counters themselves, (1, 0) and (2, 0). The following
    // ones lie one below, so the subtraction has to borrow from the high half: (0, 0xFFFFFFFF) and
    // (1, 0xFFFFFFFF).
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE,
              WriterHistorySessionManager_findSample(store_, &found, &first, &following,
                                                     &firstV, &followingV, 0, &any, nullptr));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ((REDASequenceNumber{1, 0}), first);
    EXPECT_EQ((REDASequenceNumber{0, 0xFFFFFFFFu}), following);
    EXPECT_EQ((REDASequenceNumber{2, 0}), firstV);
    EXPECT_EQ((REDASequenceNumber{1, 0xFFFFFFFFu}), followingV);

    /* Session SNs 1, 2 (writer SNs 10, 20), then 4 with writer SN
     * (0, 0xFFFFFFFE) covering three more. */
    store_->sessions[0].ownSn = {0, 1};
    // Assigning ownSn before a write picks the session SN directly. Jumping from 2 to 4 leaves the
    // gap at 3 that the lookups below aim at.
    WriterHistorySessionSample *a, *b, *c;
    counter_ = {0, 10};
    a = write(0);
    counter_ = {0, 20};
    b = write(0);
    store_->sessions[0].ownSn = {0, 4};
    counter_ = {0, 0xFFFFFFFEu};
    c = write(0);
    // Set by hand to make the sample cover a range: 0xFFFFFFFE plus three more passes the low half
    // and ends at (1, 1). The counter then goes to (1, 2), the next unused writer SN.
    c->batchVirtualSnCount = 3;
    counter_ = {1, 2};
    struct Case {
        REDASequenceNumber sought;
        int result;
        WriterHistorySessionSample *sample;
        REDASequenceNumber following, followingV;
    };
    // Looking for 1 finds a, and the following pair is that of b, (0, 2) and (0, 20). Looking for
    // 3 finds no sample, but the following pair is that of c. At 4 and beyond no later sample
    // exists, so the pair is the last one used: 4 and (1, 1).
    const Case cases[] = {
        {{0, 1}, 0, a, {0, 2}, {0, 20}},
        {{0, 3}, 7, nullptr, {0, 4}, {0, 0xFFFFFFFEu}},
        {{0, 4}, 0, c, {0, 4}, {1, 1}},
        {{0, 9}, 7, nullptr, {0, 4}, {1, 1}}, /* counters minus one */
    };
    for (const Case &k : cases) {
        EXPECT_EQ(k.result, WriterHistorySessionManager_findSample(
                                store_, &found, &first, &following, &firstV,
                                &followingV, 0, &k.sought, nullptr))
            << k.sought.low;
        EXPECT_EQ(k.sample, found) << k.sought.low;
        EXPECT_EQ((REDASequenceNumber{0, 1}), first);
        EXPECT_EQ((REDASequenceNumber{0, 10}), firstV);
        EXPECT_EQ(k.following, following) << k.sought.low;
        EXPECT_EQ(k.followingV, followingV) << k.sought.low;
    }
    /* Without the SN outputs only an exact match counts. */
    const REDASequenceNumber two = {0, 2}, three = {0, 3};
    EXPECT_EQ(0, WriterHistorySessionManager_findSample(store_, &found, nullptr, nullptr,
                                                        nullptr, nullptr, 0, &two, nullptr));
    EXPECT_EQ(b, found);
    EXPECT_EQ(7, WriterHistorySessionManager_findSample(store_, &found, nullptr, nullptr,
                                                        nullptr, nullptr, 0, &three, nullptr));
    int exact = -1;
    // Unlike findSample, this lookup settles for the next higher sample: asking for 3 yields c
    // with SN 4 and clears the exact flag.
    WriterHistorySessionManager_findSampleBySn(store_, &found, &three, 0, &exact);
    EXPECT_EQ(c, found);
    EXPECT_EQ(0, exact);
    checkInvariants(store_);
}

/* Lookups order SNs by their signed high half, then their low half: across
 * the carry into the high half, across the sign of the high half and over
 * gaps of whole high halves. */
TEST_F(SessionStoreTest, LookupsKeepTheOrderOfBothHalves)
{
    create(property(1), 0);
    // Ascending on purpose: the expectations name samples by their index here, so the index order
    // has to be the list order. High halves run from negative to the largest positive one, with
    // none at 2.
    const REDASequenceNumber stored[] = {
        {-2, 3}, {-1, 0xFFFFFFFFu}, {0, 0xFFFFFFFEu}, {0, 0xFFFFFFFFu},
        {1, 0},  {1, 1},            {3, 0},           {0x7FFFFFFF, 0xFFFFFFF0u}};
    std::vector<WriterHistorySessionSample *> samples;
    for (const REDASequenceNumber &sn : stored) {
        // Forces the SN of the next sample, overriding what the previous write left in the
        // session's counter.
        store_->sessions[0].ownSn = sn;
        samples.push_back(write(0));
    }
    checkInvariants(store_);
    struct Case {
        REDASequenceNumber sought;
        int atOrAbove; /* index in stored; -1 past the end */
        int exact;
    };
    // Compared as unsigned, (-2, 3) would sort behind (3, 0), and a comparison of the low halves
    // alone would put (1, 0) first. Asking for (1, 2) must skip the missing high half 2 and land
    // on (3, 0), index 6; one past the last SN finds nothing.
    const Case cases[] = {
        {{-3, 0xFFFFFFFFu}, 0, 0}, {{-2, 3}, 0, 1},          {{-2, 4}, 1, 0},
        {{-1, 0}, 1, 0},           {{-1, 0xFFFFFFFFu}, 1, 1}, {{0, 0}, 2, 0},
        {{0, 0xFFFFFFFFu}, 3, 1},  {{1, 0}, 4, 1},            {{1, 2}, 6, 0},
        {{2, 0xFFFFFFFFu}, 6, 0},  {{3, 0}, 6, 1},            {{3, 1}, 7, 0},
        {{0x7FFFFFFF, 0xFFFFFFF0u}, 7, 1}, {{0x7FFFFFFF, 0xFFFFFFF1u}, -1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.sought.high << ":" << k.sought.low);
        WriterHistorySessionSample *found = nullptr;
        int exact = -1;
        WriterHistorySessionManager_findSampleBySn(store_, &found, &k.sought, 0, &exact);
        EXPECT_EQ(k.atOrAbove < 0 ? nullptr : samples[static_cast<size_t>(k.atOrAbove)], found);
        EXPECT_EQ(k.exact, exact);
        // The same SN through the other lookup: it succeeds with 0 just where the first one called
        // the match exact, and gives 7 for the rest, even when a higher sample exists.
        EXPECT_EQ(k.exact ? 0 : 7,
                  WriterHistorySessionManager_findSample(store_, &found, nullptr, nullptr,
                                                         nullptr, nullptr, 0, &k.sought, nullptr));
    }
    /* Removal in the middle leaves the order of the rest. */
    drop(samples[4]);
    // The SN just removed, (1, 0), is sought again: the lookup must now move on to (1, 1) and
    // report it as not exact.
    const REDASequenceNumber carry = {1, 0};
    WriterHistorySessionSample *found = nullptr;
    int exact = -1;
    WriterHistorySessionManager_findSampleBySn(store_, &found, &carry, 0, &exact);
    EXPECT_EQ(samples[5], found);
    EXPECT_EQ(0, exact);
    checkInvariants(store_);
}

TEST_F(SessionStoreTest, IterationHoldsOneReferenceAndSurvivesRemoval)
{
    create(property(1), 0);
    WriterHistorySessionSample *s[4];
    for (auto &sample : s) sample = write(0); /* SNs 1, 2, 3, 4 */
    drop(s[1]);                               /* SNs 1, 3, 4 */
    const REDASequenceNumber two = {0, 2}, nine = {0, 9};
    // No sample at or above 9 exists, so the iteration does not start. SN 2 was removed as well,
    // but 3 lies above it and can serve as the start.
    EXPECT_EQ(7, WriterHistorySessionManager_beginSampleIteration(store_, 0, &nine));
    EXPECT_EQ(0, WriterHistorySessionManager_beginSampleIteration(store_, 0, &two));
    WriterHistorySessionSample *out = nullptr;
    WriterHistorySessionManager_nextSample(store_, &out, 0);
    EXPECT_EQ(s[2], out) << "starts on the next higher SN";
    // The iteration holds a reference on the sample it stands on and moves it along with each
    // step; the checks below follow it from sample to sample.
    EXPECT_EQ(1, s[2]->referenceCount);
    EXPECT_EQ(s[0], WriterHistorySessionManager_getPreviousNode(&store_->sessions[0]));
    /* Removing the sample under the iteration keeps the walk going. */
    drop(s[2]);
    // The sample that the iteration stood on is gone, so the step has to resume from its place in
    // the order: SN 4 comes next, and SN 1 is not visited.
    WriterHistorySessionManager_nextSample(store_, &out, 0);
    EXPECT_EQ(s[3], out);
    // No reference may stay behind on the sample before the removed one, or it would look in use
    // after the walk has passed it.
    EXPECT_EQ(0, s[0]->referenceCount);
    EXPECT_EQ(1, s[3]->referenceCount);
    // Stepping past the last sample yields null and also lets go of that last sample, before the
    // iteration is ended.
    WriterHistorySessionManager_nextSample(store_, &out, 0);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, s[3]->referenceCount);
    WriterHistorySessionManager_endSampleIteration(store_, 0);
    /* A full walk from the head. */
    int seen = 0;
    WriterHistorySessionManager_beginSampleIteration(store_, 0, nullptr);
    for (WriterHistorySessionManager_nextSample(store_, &out, 0); out != nullptr;
         WriterHistorySessionManager_nextSample(store_, &out, 0)) {
        ++seen;
    }
    WriterHistorySessionManager_endSampleIteration(store_, 0);
    // SNs 1 and 4 are what is left after the two removals.
    EXPECT_EQ(2, seen);
    EXPECT_EQ(0, s[0]->referenceCount);
    checkInvariants(store_);
}

// Needs no store and so no fixture: the step is computed from the property structure and a
// duration alone.
TEST(SessionStoreKeepStep, StepsFollowTheLimitsAndTheBatchShare)
{
    struct Case {
        int batching, maxSamples, maxBatchCount, perBatch;
        JIXNtpTime duration;
        uint32_t defaultFraction;
        JIXNtpTime expected;
        const char *name;
    };
    // The quotient is worked out in units of 1/65536 s and cut off: 65536 / 100 = 655.36 gives 655
    // in the upper 16 bits of the fraction. A batch count limit wins over the share, 2 s / 4 =
    // 0x8000. Without it the share 10/100 of 1 s gives 6553. If a needed limit is 0 or negative,
    // the default fraction is returned unchanged.
    const Case cases[] = {
        {0, 100, -1, 0, {1, 0}, 0xA7C5, {0, 655u << 16}, "1 s over 100 samples"},
        {0, 0, -1, 0, {1, 0}, 0xA7C5, {0, 0xA7C5}, "no limit, at creation"},
        {0, -1, -1, 0, {1, 0}, 0x68DB8, {0, 0x68DB8}, "no limit, dynamic"},
        {1, 100, 4, 10, {2, 0}, 0xA7C5, {0, 0x8000u << 16}, "2 s over 4 batches"},
        {1, 100, -1, 10, {1, 0}, 0xA7C5, {0, 6553u << 16}, "batch share of 10/100"},
        {1, 100, -1, 0, {1, 0}, 0xA7C5, {0, 0xA7C5}, "no per-batch limit"},
        {1, 0, -1, 10, {1, 0}, 0xA7C5, {0, 0xA7C5}, "no sample limit"},
    };
    for (const Case &c : cases) {
        WriterHistorySessionManagerProperty p = {};
        p.batchingEnabled = c.batching;
        p.maxSamples = c.maxSamples;
        p.maxBatchCount = c.maxBatchCount;
        p.maxSamplesPerBatch = c.perBatch;
        const JIXNtpTime step = WriterHistorySessionManager_computeKeepDurationStep(
            &p, &c.duration, c.defaultFraction);
        EXPECT_EQ(c.expected.sec, step.sec) << c.name;
        EXPECT_EQ(c.expected.frac, step.frac) << c.name;
    }
}

TEST_F(SessionStoreTest, KeepDeadlinesChainByTheStepAndElapseInOrder)
{
    WriterHistorySessionManagerProperty p = property(1);
    p.adaptiveKeepDuration = 1;
    // An adaptive duration starts halfway between the two bounds: (1 + 3) / 2 = 2 s.
    p.minKeepDuration = {1, 0};
    p.maxKeepDuration = {3, 0};
    p.maxSamples = 100;
    create(p, 0);
    WriterHistorySession *session = &store_->sessions[0];
    EXPECT_EQ((JIXNtpTime{2, 0}.sec), session->keepDuration.sec) << "halfway";
    EXPECT_EQ(0u, session->keepDuration.frac);
    // 2 s are 131072 units of 1/65536 s; over 100 samples that is 1310.72, cut to 1310.
    const JIXNtpTime step = store_->keepDurationStep; /* 2 s / 100 */
    EXPECT_EQ(1310u << 16, step.frac);

    // The last argument is the mode, the one before it the wish for positive acknowledgments. The
    // wish of 0 is overridden in mode 0 and takes effect only with the second call, in mode 1.
    WriterHistorySessionManager_setSampleKeepDurationMode(store_, 0, 0, 0);
    EXPECT_EQ(1, session->positiveAckExpected) << "mode 0 forces positive acks";
    WriterHistorySessionManager_setSampleKeepDurationMode(store_, 0, 0, 1);
    WriterHistorySessionSample *a = write(0);
    WriterHistorySessionSample *b = write(0);
    // The first deadline is the write time plus the minimum: 100 + 1 = 101 s. The second sample
    // has the same write time, so its deadline is chained to the first one, one step later.
    EXPECT_EQ(101, a->keepDeadline.sec);
    EXPECT_EQ(0u, a->keepDeadline.frac);
    EXPECT_EQ(101, b->keepDeadline.sec);
    EXPECT_EQ(step.frac, b->keepDeadline.frac);
    // Acknowledged at once, yet still not reclaimable because its time has to run out, so both
    // samples stay in the count.
    EXPECT_EQ(1, a->acknowledged) << "no positive ack expected";
    EXPECT_EQ(0, a->reclaimable);
    EXPECT_EQ(2, session->nonReclaimableSampleCount);

    /* Effective deadline: start + keepDuration (102 s) is later. */
    REDASequenceNumber sn;
    JIXNtpTime deadline;
    WriterHistorySessionManager_getFirstNonReclaimableSn(store_, &sn, &deadline, 0);
    EXPECT_EQ(1u, sn.low);
    EXPECT_EQ(102, deadline.sec);
    EXPECT_EQ(a, session->firstNonReclaimableSample);

    // The first time is the last fraction before 102 s, the second is 102 s sharp: a deadline
    // counts as elapsed when it is reached, not only when it is passed.
    const JIXNtpTime early = {101, 0xFFFFFFFFu}, late = {102, 0};
    WriterHistorySessionManager_assertAckDelayElapsed(store_, &sn, 0, &early);
    EXPECT_EQ(1u, sn.low);
    EXPECT_EQ(2, session->nonReclaimableSampleCount);
    WriterHistorySessionManager_assertAckDelayElapsed(store_, &sn, 0, &late);
    // Both samples elapse in this one call, so the SN reported is the session's next one, 3.
    EXPECT_EQ(3u, sn.low) << "the counter: nothing waits";
    EXPECT_EQ(0, session->nonReclaimableSampleCount);
    checkInvariants(store_);
    /* A second pass over the same samples (cache cleared by a removal)
     * counts nothing twice. */
    drop(b);
    // Sample a is still listed and already reclaimable. Counting it down again would take the
    // count below 0.
    WriterHistorySessionManager_assertAckDelayElapsed(store_, &sn, 0, &late);
    EXPECT_EQ(0, session->nonReclaimableSampleCount);
    WriterHistorySessionManager_getFirstNonReclaimableSn(store_, &sn, &deadline, 0);
    EXPECT_EQ(3u, sn.low);
    // With nothing waiting there is no deadline to wake up for, which is expressed as an infinite
    // one.
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, deadline.sec);

    const JIXNtpTime oneSecond = {1, 0};
    WriterHistorySessionManager_setDynamicSampleKeepDuration(store_, 0, &oneSecond);
    // A new keep duration also recomputes the step: 1 s over 100 samples is 655 units again.
    EXPECT_EQ(655u << 16, store_->keepDurationStep.frac);
}

TEST_F(SessionStoreTest, RemovingTheCachedSampleRestartsTheQuery)
{
    create(property(1), 0);
    WriterHistorySessionSample *a = write(0);
    WriterHistorySessionSample *b = write(0);
    REDASequenceNumber sn;
    JIXNtpTime deadline;
    WriterHistorySessionManager_getFirstNonReclaimableSn(store_, &sn, &deadline, 0);
    EXPECT_EQ(a, store_->sessions[0].firstNonReclaimableSample);
    drop(a);
    // The session remembers the sample that the query found. Removal has to clear that pointer,
    // because the sample goes back to its pool next and the query would otherwise read a returned
    // element.
    EXPECT_EQ(nullptr, store_->sessions[0].firstNonReclaimableSample);
    WriterHistorySessionManager_getFirstNonReclaimableSn(store_, &sn, &deadline, 0);
    EXPECT_EQ(b->sn, sn);
    // Taken but not added. Removing it is refused with 0, and it still has to be returned by the
    // caller, since it holds a payload.
    WriterHistorySessionSample *stray = take(0);
    EXPECT_EQ(0, WriterHistorySessionManager_removeSample(store_, stray))
        << "not in the list";
    WriterHistorySessionManager_returnSample(store_, stray);
    checkInvariants(store_);
}

TEST_F(SessionStoreTest, AppAckCountsSkipVolatileSessions)
{
    create(property(2), 0);
    WriterHistorySessionSample *live = write(0);
    WriterHistorySessionSample *vol = write(1);
    // Session 1 becomes volatile only after its sample was added, so the check is on the session's
    // present state and not on how the sample came in.
    WriterHistorySessionManager_makeSessionVolatile(store_, 1);
    WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(store_, live, 3);
    WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(store_, vol, 3);
    WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(store_, live);
    // 3 expected acknowledgments less one received leaves 2. The volatile session ignores the
    // increase altogether.
    EXPECT_EQ(2, store_->sessions[0].appAckNonReclaimableSampleCount);
    EXPECT_EQ(0, store_->sessions[1].appAckNonReclaimableSampleCount);
    drop(live);
    // Removing a sample also takes its 2 open acknowledgments off the session's sum, or the sum
    // could not get back to 0.
    EXPECT_EQ(0, store_->sessions[0].appAckNonReclaimableSampleCount);
}

TEST_F(SessionStoreTest, BatchSamplesTakeTheirRecordsFromThePools)
{
    WriterHistorySessionManagerProperty p = property(2, 2);
    p.batchingEnabled = 1;
    create(p, 0);
    WriterHistorySessionSample *s = take(1);
    ASSERT_NE(nullptr, s);
    // Kind 0 was asked for; a batching store turns it into a batch sample.
    EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_BATCH, s->kind);
    // Between taking and adding, the session points to the batch being filled, and adding it
    // clears that pointer. The pointer belongs to session 1 only.
    EXPECT_EQ(s, store_->sessions[1].sampleInProgress);
    // With two encapsulations the records form an array outside the sample, in place of the single
    // record built into it.
    EXPECT_NE(&s->inlineBatchSampleInfo, s->batchSampleInfo);
    EXPECT_NE(nullptr, s->batchSampleInfo[1].pointer);
    EXPECT_EQ(32u, s->batchSampleInfo[1].size);
    EXPECT_NE(nullptr, s->batchStatus->encapsulationKinds);
    EXPECT_EQ(1u, *s->serializedDataRefCount);
    ASSERT_EQ(1, WriterHistorySessionManager_addSample(store_, s));
    EXPECT_EQ(nullptr, store_->sessions[1].sampleInProgress);
    /* One left in progress: delete gives it back too. */
    ASSERT_NE(nullptr, take(0));
}

/* A batching store whose batch limit lies near the int32 range: the pools'
 * limits (batches x sessions plus one per session, the sample information
 * x encapsulations, the cookies plus one) are held at INT32_MAX where the
 * product passes it, exact below, and the store works. */
TEST_F(SessionStoreTest, PoolLimitsPastTheInt32RangeAreHeldThere)
{
    struct Case {
        int32_t maxBatches;
        uint32_t sessions;
        uint32_t encapsulations;
        int32_t samples, infos, cookies; /* the pools' expected maximal */
    };
    // First row: 1000 x 2 + 2 = 2002 samples, twice that for the information, 1000 + 1 cookies.
    // INT32_MAX - 1 plus one lands exactly on the maximum. 0x60000000 x 3 passes it while the
    // cookies stay exact, and 0x40000001 fits for the samples but not once doubled for the
    // information.
    const Case cases[] = {
        {1000, 2, 2, 2002, 4004, 1001},
        {INT32_MAX - 1, 1, 1, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX, 1, 1, INT32_MAX, INT32_MAX, INT32_MAX},
        {0x60000000, 3, 1, INT32_MAX, INT32_MAX, 0x60000001},
        {0x40000000, 1, 2, 0x40000001, INT32_MAX, 0x40000001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "max batches " << c.maxBatches << ", sessions "
                                          << c.sessions << ", encapsulations " << c.encapsulations);
        WriterHistorySessionManagerProperty p = property(c.sessions, c.encapsulations);
        p.batchingEnabled = 1;
        p.maxSampleCount = c.maxBatches;
        p.maxBatchCount = c.maxBatches;
        // Kept above zero so that cookies come from a pool whose limit can be read; a length of 0
        // puts them on the heap.
        p.maxCookieLength = 8;
        ASSERT_NO_FATAL_FAILURE(create(p, 0));
        const auto maximal = [](REDAFastBufferPool *pool) {
            REDAFastBufferPoolInfo info;
            REDAFastBufferPool_getInfo(pool, &info);
            return info.maximal;
        };
        EXPECT_EQ(c.samples, maximal(store_->samplePool));
        EXPECT_EQ(c.infos, maximal(store_->sampleInfoPool));
        EXPECT_EQ(c.cookies, maximal(store_->cookiePool));
        WriterHistorySessionSample *s = take(0);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(1, WriterHistorySessionManager_addSample(store_, s));
        WriterHistorySessionManager_delete(store_);
        store_ = nullptr;
    }
}

/* A batching store keeps one pointer per sample of a batch in a buffer of
 * its pointer array pool, whose size counts in int: a batch limit whose
 * array passes that is refused at creation (logged as the pool that cannot
 * be made), every limit whose array fits is made as before. */
TEST_F(SessionStoreTest, BatchLimitsWhosePointerArrayPassesABufferAreRefused)
{
    struct Case {
        int32_t maxSamplesPerBatch;
        bool made;
    };
    // At 8 bytes a pointer, 0x10000000 is the first multiple past the range: 0x80000000 bytes. The
    // next two would look harmless if the product were cut to 32 bits, 0x20000001 giving 8 and
    // 0x40000000 giving 0, so they show that the limit is tested before the multiplication can
    // wrap.
    const Case cases[] = {
        {1, true},           {1000, true},        {0x10000000, false},
        {0x20000001, false}, {0x40000000, false}, {INT32_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "max samples per batch " << c.maxSamplesPerBatch);
        WriterHistorySessionManagerProperty p = property(1);
        p.batchingEnabled = 1;
        p.maxSamplesPerBatch = c.maxSamplesPerBatch;
        LogCapture log;
        // Called directly instead of through create, because null is an expected result here.
        store_ = WriterHistorySessionManager_new(&p, &counter_, 0);
        if (!c.made) {
            EXPECT_EQ(nullptr, store_);
            EXPECT_TRUE(log.contains("virtualSamplePtrArrayPool")) << log.text();
            // A creation that is refused half way has to delete the allocators it had already
            // created.
            EXPECT_EQ(allocator_.created, allocator_.deleted);
            continue;
        }
        ASSERT_NE(nullptr, store_);
        EXPECT_EQ(8 * c.maxSamplesPerBatch,
                  REDAFastBufferPool_getBufferSize(store_->virtualSamplePtrArrayPool));
        WriterHistorySessionSample *s = take(0);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(1, WriterHistorySessionManager_addSample(store_, s));
        WriterHistorySessionManager_delete(store_);
        store_ = nullptr;
    }
}

TEST_F(SessionStoreTest, CreationAndSampleTakingFailCleanlyAtEveryAllocation)
{
    WriterHistorySessionManagerProperty p = property(3, 2);
    p.batchingEnabled = 1;
    p.maxCookieLength = 0; /* cookies from the heap */
    // Repeats the creation with a failure placed at one allocation after another until a run gets
    // through. The successful store is deleted by the second function.
    const int made = jixtest::sweepAllocationFailures(
        "store creation",
        [&] { return WriterHistorySessionManager_new(&p, &counter_, 0); },
        [](WriterHistorySessionManager *s) { WriterHistorySessionManager_delete(s); });
    // Guards the sweep itself: if the failures did not reach the creation's allocations, the
    // checks after it would prove nothing.
    EXPECT_GT(made, 5);
    EXPECT_EQ(allocator_.created, allocator_.deleted);

    p.initialSampleCount = 1; /* the second sample makes every pool grow */
    create(p, 0);
    // Stays taken during the whole sweep and uses up the one element each pool started with. It
    // belongs to session 0, while the swept samples use session 1.
    WriterHistorySessionSample *held = take(0);
    ASSERT_NE(nullptr, held);
    const char octets[] = "ck";
    WriterHistoryCookie cookie = {2, const_cast<char *>(octets)};
    // Keeps the errors logged by the provoked failures in the capture.
    LogCapture quiet;
    jixtest::AllocationFailureSweep sweep("getNewSample");
    while (sweep.next()) {
        sweep.arm();
        int reason = -1;
        WriterHistorySessionSample *s = take(1, 1, nullptr, &cookie, 0, &reason);
        // True when the call ran through without meeting the armed failure: then a sample is due.
        // In the other runs the call must report failure.
        const bool complete = sweep.disarm();
        if (complete) {
            ASSERT_NE(nullptr, s);
            WriterHistorySessionManager_returnSample(store_, s);
        } else {
            EXPECT_EQ(nullptr, s) << "step " << sweep.step();
            EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, reason) << "step " << sweep.step();
            // The one sample in use and the two outstanding buffers, one per encapsulation, are
            // those of the held sample; the failed attempt must leave nothing on top.
            EXPECT_EQ(1, inUse(store_->samplePool)) << "step " << sweep.step();
            EXPECT_EQ(2, allocator_.outstanding) << "step " << sweep.step();
        }
    }
    WriterHistorySessionManager_returnSample(store_, held);
}

TEST_F(SessionStoreTest, WarmWritesDoNotTouchTheHeap)
{
    WriterHistorySessionManagerProperty p = property(2, 1);
    /* Node levels are random; with 256 expected nodes every level's node
     * pool (256 / 2^level, levels up to log2 of 8 nodes a list) holds the
     * whole window, so no level can make a pool grow. */
    p.initialSampleCount = 256;
    create(p, 0);
    const char octets[] = "ck";
    WriterHistoryCookie cookie = {2, const_cast<char *>(octets)};
    // The last eight writes stay alive, two copies each, so samples are continually taken and
    // returned while the number in use stays level.
    WriterHistorySessionSample *window[8] = {};
    /* Warm: fill the window once so pools and skiplist nodes have grown. */
    auto cycle = [&](int i) {
        const int slot = i % 8;
        if (window[slot] != nullptr) {
            // Read before the drop, because the link sits inside the sample that is about to go
            // back to its pool.
            WriterHistorySessionSample *copy =
                static_cast<WriterHistorySessionSample *>(window[slot]->inlineEntry);
            drop(window[slot]);
            drop(copy);
        }
        WriterHistorySessionSample *a = take(0, 1, nullptr, &cookie);
        WriterHistorySessionSample *b = take(1, 1, a);
        // These ASSERTs leave only the lambda, so the long loop checks for a fatal failure itself.
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        ASSERT_EQ(1, WriterHistorySessionManager_addSample(store_, a));
        ASSERT_EQ(1, WriterHistorySessionManager_addSample(store_, b));
        a->inlineEntry = b; /* the test's link between the copies */
        window[slot] = a;
        REDASequenceNumber_plusplus(&counter_);
    };
    // Eight rounds over the window: the first fills it, the other seven also run the path that
    // removes and returns samples.
    for (int i = 0; i < 64; ++i) cycle(i);
    // Arms a failure for the next heap allocation. If any of the 100000 writes allocates, the
    // failure is used up and the pending check below sees it.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    for (int i = 64; i < 100064; ++i) {
        cycle(i);
        if (HasFatalFailure()) break;
    }
    EXPECT_EQ(1, JIXOsapiHeapTestSupport_failurePending()) << "heap was used";
    // Disarmed before anything else runs, so that the waiting failure does not hit the code after
    // the measured loop.
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    checkInvariants(store_);
}

}  // namespace

namespace {

TEST_F(SessionStoreTest, FilterStatusIsCopiedAndItsArrayKeptOverReuse)
{
    // The filter status size is set before creation because the store decides then whether samples
    // need an array of their own.
    WriterHistorySessionManagerProperty p = property(1);
    p.filterStatusEnabled = 1;
    p.filterStatusSize = 40; /* past the inline 32: an array per element */
    create(p, 1);
    ASSERT_EQ(1, store_->filterStatusOn);
    COMMENDFilterStatus given;
    ASSERT_EQ(1, COMMENDFilterStatus_init(&given, 40));
    given.status = 0x5;
    const JIXNtpTime t = now_;
    auto takeWith = [&] {
        return WriterHistorySessionManager_getNewSample(
            store_, nullptr, 0, &counter_, 0, &keyHash_, nullptr, nullptr, &t,
            &t, nullptr, &given, 0, nullptr, nullptr, nullptr, nullptr);
    };
    WriterHistorySessionSample *s = takeWith();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x5u, s->filterStatus.status);
    ASSERT_NE(nullptr, s->filterStatus.indexWords);
    // The words are copied, not borrowed: the caller's status is finalized on its own, so the
    // sample must not point into it.
    EXPECT_NE(given.indexWords, s->filterStatus.indexWords);
    // Remembered before the return so that it can be compared with the array of the next sample
    // taken from the pool.
    COMMENDFilterStatusWord *array = s->filterStatus.indexWords;
    WriterHistorySessionManager_returnSample(store_, s);
    s = takeWith(); /* the same element again */
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(array, s->filterStatus.indexWords) << "array reused";
    WriterHistorySessionManager_returnSample(store_, s);
    COMMENDFilterStatus_finalize(&given);
}

}  // namespace

#include <thread>
#include <vector>

namespace {

/* Stores share nothing but the heap and the log masks: eight stores
 * driven at once from eight threads each keep their own numbering,
 * payload counts and invariants. */
TEST(SessionStoreThreads, EightStoresOnEightThreadsStayIndependent)
{
    constexpr int kThreads = 8;
    constexpr int kWrites = 4000;
    // One int for each thread, written by that thread only and read after the joins, so no lock is
    // needed. Elements of a vector of bool could share a byte and would not allow this.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop variable goes on changing while the
        // thread runs.
        threads.emplace_back([t, &failures] {
            RecordingAllocator allocator;
            VEXA_WriterHistory_Listener listener = {};
            listener.context = &allocator;
            WriterHistorySessionManagerEncapsulation e = {1, 0, 0, 0};
            VEXA_WriterHistory_SizeAlignment key = {8, 4};
            WriterHistorySessionManagerProperty p =
                whtest::makeProperty(&listener, &e, 1, &key, 2);
            // The thread's index is the high half of the writer SN, so a virtual SN that came from
            // another thread's store would give itself away. The session SNs come from own
            // counters and must have a high half of 0.
            REDASequenceNumber counter = {t, 1};
            WriterHistorySessionManager *store =
                WriterHistorySessionManager_new(&p, &counter, 0);
            if (store == nullptr) {
                ++failures[t];
                return;
            }
            const JIXNtpTime now = {1, 0};
            const MIGRtpsKeyHash hash = {{1}, 16};
            std::vector<WriterHistorySessionSample *> live[2];
            for (int i = 0; i < kWrites; ++i) {
                WriterHistorySessionSample *a = WriterHistorySessionManager_getNewSample(
                    store, nullptr, 0, &counter, 0, &hash, nullptr, nullptr, &now,
                    &now, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
                // The second copy shares the payload of the first. If the first failed, nulls are
                // passed and the check below reports it.
                WriterHistorySessionSample *b = WriterHistorySessionManager_getNewSample(
                    store, nullptr, 1, &counter, 0, &hash, nullptr, nullptr, &now,
                    &now, nullptr, nullptr, 1, a ? a->serializedData : nullptr,
                    a ? a->serializedDataRefCount : nullptr, nullptr, nullptr);
                // The null tests come first, and the adds before the SN comparisons, so nothing is
                // read from a sample that was not obtained. For write i the session SN must be i +
                // 1, and the payload count 2 for the two copies.
                if (a == nullptr || b == nullptr ||
                    !WriterHistorySessionManager_addSample(store, a) ||
                    !WriterHistorySessionManager_addSample(store, b) ||
                    a->sn.low != static_cast<uint32_t>(i + 1) || a->sn.high != 0 ||
                    b->virtualSn.high != t || *a->serializedDataRefCount != 2) {
                    ++failures[t];
                    break;
                }
                live[0].push_back(a);
                live[1].push_back(b);
                REDASequenceNumber_plusplus(&counter);
                // Once 17 pairs are live the oldest is removed from both sessions, which leaves
                // 16. Its payload goes back with the second copy's return, so buffers are recycled
                // all through the run.
                if (live[0].size() > 16) {
                    for (auto &l : live) {
                        WriterHistorySessionManager_removeSample(store, l.front());
                        WriterHistorySessionManager_returnSample(store, l.front());
                        l.erase(l.begin());
                    }
                }
            }
            for (int s = 0; s < 2; ++s) {
                // The store's own node count must agree with the samples this thread still holds,
                // 16 in each session after a full run.
                if (store->sessions[s].sampleList.nodeCount !=
                    static_cast<int32_t>(live[s].size())) {
                    ++failures[t];
                }
            }
            // Deleting the store has to return the payloads of the samples still listed; the
            // allocator's count is read only after that.
            WriterHistorySessionManager_delete(store);
            if (allocator.outstanding != 0) ++failures[t];
        });
    }
    // All threads have to finish before the results are read, since the joins are what makes their
    // writes visible here.
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
}

}  // namespace

/* Tests of the durable subscription manager: quorum levels, the chain of
 * subscriptions in name order, protocol acknowledgment ranges and the
 * per-subscription query. */
#include "writer_history/WriterHistoryDurableSubscriptionManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// OWN is the identity given to both the virtual writer list and the manager; the tests acknowledge
// it through protocol ranges. OTHER is a different virtual writer and is acknowledged through
// interval lists.
const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {8, 8, 8, 0x102};

REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }
int64_t v(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

// Copies the list into plain pairs so that a whole set can be compared with one EXPECT_EQ. The
// walk's position is held by the list itself, since the next call takes nothing but the list, so
// two walks over the same list must not be nested.
Intervals intervals(REDASequenceNumberIntervalList *l)
{
    Intervals out;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(l);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(l)) {
        out.emplace_back(v(i->first), v(i->last));
    }
    return out;
}

class DurableSubscriptionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list_ = WriterHistoryVirtualWriterList_new(1, 1, &OWN, &OWN, nullptr, 64, 4, 1, -1, nullptr,
                                                   1, 1);
        ASSERT_NE(nullptr, list_);
        // The third field is 0 here; the last test gives it a nonzero value and expects the
        // manager to be refused.
        WriterHistoryDurableSubscriptionManagerProperty p = {4, 64, 0, OWN};
        m_ = WriterHistoryDurableSubscriptionManager_new(&p, list_, nullptr, nullptr);
        ASSERT_NE(nullptr, m_);
        REDAFastBufferPoolProperty pp = {{4, -1, -1}, 0, 0, 0};
        pool_ = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &pp);
        ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description_, 8, 4));
        // One list serves as the message of every acknowledgment. It is built from description_
        // and pool_, so both must exist before it and outlive it.
        message_ = REDASequenceNumberIntervalList_new(&description_, pool_, nullptr, 0);
    }
    void TearDown() override
    {
        // The order is the reverse of the dependencies: the message list goes before the skiplist
        // description and the pool it was built from, and the manager goes before the virtual
        // writer list it was given.
        REDASequenceNumberIntervalList_delete(message_);
        WriterHistoryDurableSubscriptionManager_delete(m_);
        WriterHistoryVirtualWriterList_delete(list_);
        REDASkiplist_deleteDefaultAllocator(&description_);
        REDAFastBufferPool_delete(pool_);
    }
    /* A member reader's newly acknowledged intervals of OTHER. */
    void appAck(WriterHistoryRemoteReader *member, const Intervals &acked,
                WriterHistoryDurableSubscription *direct = nullptr)
    {
        // The message is reused, so the intervals of the previous acknowledgment have to go first
        // or they would be reported again for this member.
        REDASequenceNumberIntervalList_clear(message_);
        for (const auto &i : acked) {
            const REDASequenceNumber f = sn(i.first), l = sn(i.second);
            REDASequenceNumberIntervalList_assertInterval(message_, nullptr, &f, &l, nullptr,
                                                          nullptr);
        }
        // Acknowledging takes two steps: this call records the intervals for one subscription, and
        // the next one derives the set common to all subscriptions for that virtual writer. The
        // sets checked by the tests are current only after the second. A failing ASSERT here
        // leaves just this helper, not the calling test.
        ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                         m_, direct, member, &OTHER, nullptr, message_));
        ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurAckState(m_, &OTHER));
    }
    void protocolAck(WriterHistoryRemoteReader *member, int64_t first, int64_t last)
    {
        // The range holds the first and last sequence number, both inclusive. It takes the place
        // of the interval list, which is null on this path.
        const REDASequenceNumber range[2] = {sn(first), sn(last)};
        ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                         m_, nullptr, member, &OWN, range, nullptr));
        ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurAckState(m_, &OWN));
    }
    static WriterHistoryRemoteReader member(const char *name)
    {
        // Zeroing the whole reader also terminates the name: strncpy copies at most one byte less
        // than the array, so the last byte stays 0 even for a name that is too long.
        WriterHistoryRemoteReader r = {};
        r.hasDurableSubscription = 1;
        std::strncpy(r.durableSubscriptionName, name, sizeof r.durableSubscriptionName - 1);
        return r;
    }
    // Gives null until something has been recorded for OTHER, so the tests dereference it only
    // after an acknowledgment that reached a known subscription.
    WriterHistoryVirtualWriter *other()
    {
        return WriterHistoryVirtualWriterList_findVirtualWriter(list_, &OTHER);
    }

    WriterHistoryVirtualWriterList *list_ = nullptr;
    WriterHistoryDurableSubscriptionManager *m_ = nullptr;
    REDAFastBufferPool *pool_ = nullptr;
    REDASkiplistDescription description_ = {};
    REDASequenceNumberIntervalList *message_ = nullptr;
};

TEST_F(DurableSubscriptionManagerTest, QuorumCountsEachMemberOnce)
{
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 2);
    ASSERT_NE(nullptr, a);
    // Two separate reader objects with the same subscription name stand for two members of "a",
    // which together can meet its quorum of 2.
    WriterHistoryRemoteReader r1 = member("a"), r2 = member("a");
    appAck(&r1, {{1, 5}});
    EXPECT_TRUE(intervals(other()->durAckSet).empty()) << "one of two acknowledgments";
    appAck(&r2, {{3, 8}});
    // The first member has [1,5] and the second [3,8], so only 3 to 5 have two acknowledgments.
    EXPECT_EQ((Intervals{{3, 5}}), intervals(other()->durAckSet));
    EXPECT_EQ((Intervals{{3, 5}}), intervals(other()->newDurAckSet));
    appAck(&r1, {{6, 8}});
    EXPECT_EQ((Intervals{{3, 8}}), intervals(other()->durAckSet));
    // The new set holds just what the latest computation added: the full set grew from [3,5] to
    // [3,8], which leaves [6,8].
    EXPECT_EQ((Intervals{{6, 8}}), intervals(other()->newDurAckSet));
    // 7 lies in [3,8], which both members have acknowledged, while 2 was acknowledged by the first
    // member alone and stays below the quorum.
    const REDASequenceNumber seven = sn(7), two = sn(2);
    EXPECT_EQ(
        1, WriterHistoryDurableSubscriptionManager_isSampleDurAck(m_, a, &OTHER, &seven, nullptr));
    EXPECT_EQ(0,
              WriterHistoryDurableSubscriptionManager_isSampleDurAck(m_, a, &OTHER, &two, nullptr));
}

TEST_F(DurableSubscriptionManagerTest, EverySubscriptionMustAcknowledge)
{
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    WriterHistoryDurableSubscription *b =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "b", 2);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    /* State set directly (no reader) counts at every level of "b". */
    appAck(nullptr, {{1, 10}}, b);
    EXPECT_TRUE(intervals(other()->durAckSet).empty()) << "\"a\" has acknowledged nothing";
    WriterHistoryRemoteReader ra = member("a");
    appAck(&ra, {{1, 5}, {7, 9}});
    // "b" has all of [1,10], so the common set is exactly what "a" acknowledged, including the gap
    // at 6.
    EXPECT_EQ((Intervals{{1, 5}, {7, 9}}), intervals(other()->durAckSet));
    /* Removing "a" leaves "b" alone: its [1,10] is the set. */
    WriterHistoryDurableSubscriptionManager_removeDurSub(m_, "a", nullptr);
    // Removal itself does not recompute; it leaves the subscription that followed "a" as the place
    // to start from. The update below, given a null virtual writer instead of a particular one,
    // then brings the set up to date.
    EXPECT_EQ(b, m_->recomputeFrom);
    ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurAckState(m_, nullptr));
    EXPECT_EQ((Intervals{{1, 10}}), intervals(other()->durAckSet));
    EXPECT_EQ(0, other()->durAckChanged);
    /* Re-asserting keeps the records' quorum levels. */
    int existed = 0;
    // The name already exists, so the same object comes back and the quorum of 3 passed here does
    // not take effect: the record for OTHER keeps the two levels it got from the quorum of 2.
    EXPECT_EQ(b, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, &existed, "b", 3));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(2, REDAInlineList_getSize(
                     &WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(m_, b, &OTHER)
                          ->quorumList));
}

TEST_F(DurableSubscriptionManagerTest, ProtocolRangesGiveTheEndOfTheFirstInterval)
{
    WriterHistoryDurableSubscription *a =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1);
    ASSERT_NE(nullptr, a);
    WriterHistoryRemoteReader r = member("a");
    struct Case {
        int64_t first, last, expected;
    } cases[] = {{1, 5, 5}, {7, 9, 5}, {6, 6, 9}};
    for (const Case &c : cases) {
        protocolAck(&r, c.first, c.last);
        EXPECT_EQ(c.expected, v(a->lastProtocolAckSn)) << c.first;
        // With "a" as the only subscription and a quorum of 1, the own virtual writer's durable
        // number equals that subscription's own.
        EXPECT_EQ(c.expected,
                  v(WriterHistoryVirtualWriterList_findVirtualWriter(list_, &OWN)->durableSn));
    }
    // Both calls ask about sample 10 and differ in the last argument alone. For the own virtual
    // writer that argument decides: 9 is within the acknowledged [1,9], 10 is not.
    const REDASequenceNumber nine = sn(9), ten = sn(10);
    EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_isSampleDurAck(m_, a, &OWN, &ten, &nine));
    EXPECT_EQ(0, WriterHistoryDurableSubscriptionManager_isSampleDurAck(m_, a, &OWN, &ten, &ten));
}

/* A subscription that joins the chain ahead of others has acknowledged
 * nothing: a later recomputation of any virtual writer, also after one of
 * another virtual writer has run in between, must not reuse what the
 * subscriptions after it had in common before it came. */
TEST_F(DurableSubscriptionManagerTest, ASubscriptionThatJoinsAheadHoldsEveryVirtualWriterBack)
{
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "a", 1));
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "b", 1));
    WriterHistoryRemoteReader ra = member("a"), rb = member("b");
    appAck(&ra, {{1, 10}});
    appAck(&rb, {{1, 5}});
    ASSERT_EQ((Intervals{{1, 5}}), intervals(other()->durAckSet));
    // "0" sorts before "a" and "b", so it enters at the head of the chain, after [1,5] has already
    // been computed for OTHER.
    ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "0", 1));
    /* The own writer's protocol acknowledgment is computed first. */
    protocolAck(&rb, 1, 3);
    EXPECT_EQ(0, v(WriterHistoryVirtualWriterList_findVirtualWriter(list_, &OWN)->durableSn));
    // Now "a" and "b" both have [1,10]. A result that left out "0" would be [1,10]; with "0"
    // counted the common set is empty, and even the earlier [1,5] is gone.
    appAck(&rb, {{6, 10}});
    EXPECT_TRUE(intervals(other()->newDurAckSet).empty()) << "\"0\" has acknowledged nothing";
    EXPECT_TRUE(intervals(other()->durAckSet).empty());
}

/* Seeded random acknowledgments by the members of subscriptions that join
 * and leave, each followed by the computation of its virtual writer as
 * the histories run it: the durably acknowledged set of a virtual writer
 * that changed must be what every subscription has from at least its
 * quorum of members, computed from scratch. */
TEST_F(DurableSubscriptionManagerTest, ComputedSetsEqualARecomputationFromScratch)
{
    const MIGRtpsGuid writers[] = {OTHER, {9, 9, 9, 0x102}, {7, 7, 7, 0x102}};
    const char *const names[] = {"c", "a", "e", "b", "d"};
    constexpr int64_t TOP = 24;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        // The modulo is taken directly from the generator, whose output the C++ standard fixes for
        // a given seed, so a reported seed and step replay the same sequence with any standard
        // library.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        // Builds intervals from numbers given in ascending order, extending the last one when the
        // number follows it directly: 3, 4, 6 become [3,4] and [6,6]. The lists then have the same
        // merged form as the ones read from the manager.
        auto append = [](Intervals &to, int64_t n) {
            if (!to.empty() && to.back().second == n - 1) {
                to.back().second = n;
            } else {
                to.emplace_back(n, n);
            }
        };
        struct Model {
            int32_t quorum;
            // Indexed by position in writers, then keyed by member, each holding every number that
            // member has acknowledged.
            std::vector<std::map<int, std::set<int64_t>>> members; /* per virtual writer */
        };
        std::map<std::string, Model> model;
        std::map<std::string, std::vector<WriterHistoryRemoteReader>> readers;
        for (int step = 0; step < 150; ++step) {
            const std::string name = names[pick(5)];
            const int action = pick(10);
            // A removal is drawn for one step in ten. If the name is not subscribed at that
            // moment, the step falls through and adds it instead.
            if (action == 0 && model.count(name) != 0) {
                WriterHistoryDurableSubscriptionManager_removeDurSub(m_, name.c_str(), nullptr);
                model.erase(name);
                if (!model.empty()) {
                    ASSERT_EQ(
                        1, WriterHistoryDurableSubscriptionManager_updateDurAckState(m_, nullptr));
                }
                continue;
            }
            if (model.count(name) == 0) {
                // The quorum is 1 or 2 and each subscription gets two members, so it can always be
                // reached.
                const int32_t quorum = 1 + pick(2);
                ASSERT_NE(nullptr, WriterHistoryDurableSubscriptionManager_assertDurSub(
                                       m_, nullptr, name.c_str(), quorum));
                model[name] = Model{quorum, std::vector<std::map<int, std::set<int64_t>>>(3)};
                // A name that rejoins gets fresh readers along with an empty model entry, so
                // nothing acknowledged before its removal carries over.
                readers[name] = {member(name.c_str()), member(name.c_str())};
                continue;
            }
            const int w = pick(3), reader = pick(2);
            std::set<int64_t> &has = model[name].members[w][reader];
            // A range covers one to four numbers and is cut at TOP: a start of 23 with an offset
            // of 3 gives [23,24].
            const int64_t first = 1 + pick(TOP), last = std::min<int64_t>(TOP, first + pick(4));
            Intervals fresh;
            for (int64_t n = first; n <= last; ++n) {
                // Only numbers this member has not acknowledged before go into the message. If it
                // already has 4, the range [3,5] is sent as [3,3] and [5,5].
                if (has.insert(n).second) append(fresh, n);
            }
            if (fresh.empty()) continue;
            // The lookup gives null as long as nothing has been recorded for this virtual writer,
            // and then there is no mark to clear.
            if (WriterHistoryVirtualWriter *v =
                    WriterHistoryVirtualWriterList_findVirtualWriter(list_, &writers[w])) {
                v->durAckChanged = 0; /* a removal's mark, not this change's */
            }
            REDASequenceNumberIntervalList_clear(message_);
            for (const auto &i : fresh) {
                const REDASequenceNumber f = sn(i.first), l = sn(i.second);
                REDASequenceNumberIntervalList_assertInterval(message_, nullptr, &f, &l, nullptr,
                                                              nullptr);
            }
            ASSERT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                             m_, nullptr, &readers[name][reader], &writers[w], nullptr, message_));
            ASSERT_EQ(1,
                      WriterHistoryDurableSubscriptionManager_updateDurAckState(m_, &writers[w]));
            /* Only a change is computed and handed to the history's pass,
             * which then takes the mark away. */
            WriterHistoryVirtualWriter *v =
                WriterHistoryVirtualWriterList_findVirtualWriter(list_, &writers[w]);
            if (!v->durAckChanged) continue;
            v->durAckChanged = 0;
            Intervals expected;
            for (int64_t n = 1; n <= TOP; ++n) {
                // The model holds at least the subscription that has just acknowledged, so
                // starting from true cannot let a number pass without being checked.
                bool all = true;
                for (const auto &sub : model) {
                    int count = 0;
                    // Each member holds a number at most once, so the sum is the number of
                    // distinct members that acknowledged n.
                    for (const auto &m : sub.second.members[w]) count += m.second.count(n);
                    all = all && count >= sub.second.quorum;
                }
                if (all) append(expected, n);
            }
            ASSERT_EQ(expected, intervals(v->durAckSet)) << "seed " << seed << " step " << step;
        }
        // All seeds share the fixture's one manager, so it is emptied to match the empty model the
        // next seed starts with. The first subscription is fetched anew each time because the
        // previous one has just been removed.
        while (WriterHistoryDurableSubscriptionManager_getDurSubCount(m_) > 0) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(
                m_, nullptr, WriterHistoryDurableSubscriptionManager_getFirstDurSub(m_));
        }
    }
}

TEST_F(DurableSubscriptionManagerTest, UnknownSubscriptionsAndEmptyQuorumsChangeNothing)
{
    WriterHistoryRemoteReader stranger = member("nobody");
    REDASequenceNumberIntervalList_clear(message_);
    const REDASequenceNumber f = sn(1), l = sn(3);
    REDASequenceNumberIntervalList_assertInterval(message_, nullptr, &f, &l, nullptr, nullptr);
    // An acknowledgment for a name nobody has asserted counts as success but leaves no trace:
    // OTHER does not even get a virtual writer.
    EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                     m_, nullptr, &stranger, &OTHER, nullptr, message_));
    EXPECT_EQ(nullptr, other());
    /* A quorum of 0 has no levels: nothing is ever acknowledged by it. */
    WriterHistoryDurableSubscription *z =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m_, nullptr, "z", 0);
    ASSERT_NE(nullptr, z);
    WriterHistoryRemoteReader rz = member("z");
    appAck(&rz, {{1, 3}});
    // Unlike the stranger's, this acknowledgment does create the virtual writer, so the set can be
    // read and is empty.
    EXPECT_TRUE(intervals(other()->durAckSet).empty());
    EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_getDurSubCount(m_));
}

TEST(DurableSubscriptionManagerModes, TheTableIsNotAvailable)
{
    // The capture must exist before the call so that it sees the message logged during the refused
    // creation.
    LogCapture capture;
    WriterHistoryDurableSubscriptionManagerProperty p = {4, 64, 2048, OWN};
    EXPECT_EQ(nullptr, WriterHistoryDurableSubscriptionManager_new(&p, nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("durable subscription table"));
}

}  // namespace

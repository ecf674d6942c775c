/* Tests of the remote reader manager: reference counts, the incremental
 * intersection of application acknowledgments over readers in GUID order,
 * protocol acknowledgment, the first SN not application-acknowledged and
 * the mended handling of peer input. */
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// OWN is the writer that the list and the manager are built for; the acknowledgments in these
// tests name the other two, so they concern virtual writers other than the history's own.
const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {8, 8, 8, 0x102};
const MIGRtpsGuid THIRD = {9, 9, 9, 0x102};

REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }
int64_t v(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }
// Readers differ only in the last GUID word, so a smaller n is a lower GUID. The intersection
// tests rely on this to know which reader the walk meets first.
MIGRtpsGuid reader(uint32_t n) { return MIGRtpsGuid{5, 5, 5, n}; }

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

// Runs the manager in memory: it gets no table suffix and no connection, so its answers come from
// the virtual writer list and the history counter. The pool and the skiplist description serve
// only the interval lists that the tests build as incoming messages.
class RemoteReaderManagerTest : public ::testing::Test {
protected:
    // The randomized test also calls this by hand after TearDown, so it has to rebuild whatever
    // TearDown released.
    void SetUp() override
    {
        list_ = WriterHistoryVirtualWriterList_new(1, 1, &OWN, &OWN, nullptr, 64, 4, 1, -1, nullptr,
                                                   1, 1);
        ASSERT_NE(nullptr, list_);
        WriterHistoryRemoteReaderManagerProperty p = {8, 8, 4, 64};
        m_ = WriterHistoryRemoteReaderManager_new(&p, list_, nullptr, &OWN, nullptr, &historySn_);
        ASSERT_NE(nullptr, m_);
        REDAFastBufferPoolProperty pp = {{4, -1, -1}, 0, 0, 0};
        pool_ = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &pp);
        ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description_, 8, 4));
    }
    // The manager was built on the list and is deleted before it. The description and the pool go
    // last, after the message lists made from them, which appAckOf has already deleted.
    void TearDown() override
    {
        WriterHistoryRemoteReaderManager_delete(m_);
        WriterHistoryVirtualWriterList_delete(list_);
        REDASkiplist_deleteDefaultAllocator(&description_);
        REDAFastBufferPool_delete(pool_);
    }
    /* One reader's application acknowledgment of OTHER. */
    Intervals appAck(uint32_t r, const Intervals &acked, int wantNew = 1)
    {
        return appAckOf(OTHER, r, acked, wantNew);
    }
    /* One reader's application acknowledgment of virtual writer w. */
    Intervals appAckOf(const MIGRtpsGuid &w, uint32_t r, const Intervals &acked, int wantNew = 1)
    {
        // The message gets a list of its own, apart from the manager's records, and is deleted
        // below; what the manager keeps must not depend on it.
        REDASequenceNumberIntervalList *message =
            REDASequenceNumberIntervalList_new(&description_, pool_, nullptr, 0);
        for (const auto &i : acked) {
            const REDASequenceNumber f = sn(i.first), l = sn(i.second);
            REDASequenceNumberIntervalList_assertInterval(message, nullptr, &f, &l, nullptr,
                                                          nullptr);
        }
        MIGRtpsAppAckPerVirtualWriter ack;
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &w, message, nullptr, 1);
        // Stays null when wantNew is 0, and intervals() turns null into an empty result.
        REDASequenceNumberIntervalList *newly = nullptr;
        const MIGRtpsGuid g = reader(r);
        EXPECT_EQ(1, WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                         m_, wantNew ? &newly : nullptr, nullptr, &g, &ack));
        // Copied into a plain vector at once, since later calls may change the list behind newly.
        // That list is not deleted here, only the message is.
        Intervals out = intervals(newly);
        REDASequenceNumberIntervalList_delete(message);
        return out;
    }
    /* A message carrying raw intervals, unchecked, as a peer may send. */
    int rawAppAck(uint32_t r, const REDASequenceNumberInterval &single)
    {
        MIGRtpsAppAckPerVirtualWriter ack;
        // The interval goes in as a plain pointer with a null list. Going through assertInterval,
        // as appAckOf does, would not hand the manager the interval exactly as written.
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &OTHER, nullptr, &single, 1);
        const MIGRtpsGuid g = reader(r);
        return WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(m_, nullptr, nullptr,
                                                                              &g, &ack);
    }
    // Flattens a list into pairs that EXPECT_EQ can compare. getNextInterval takes nothing but the
    // list, so the position is kept in the list itself: the parameter cannot be const, and two
    // walks of one list must not be nested.
    static Intervals intervals(REDASequenceNumberIntervalList *l)
    {
        Intervals out;
        if (l == nullptr) return out;
        for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(l);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(l)) {
            out.emplace_back(v(i->first), v(i->last));
        }
        return out;
    }
    // Each call takes one more reference, even when a test uses it just to look a reader up. A
    // test that later expects a plain removal to make the reader disappear has to give those
    // references back first.
    WriterHistoryRemoteReader *assertReader(uint32_t r, int appAck = 1, const char *name = nullptr)
    {
        const MIGRtpsGuid g = reader(r);
        return WriterHistoryRemoteReaderManager_assertRemoteReader(m_, nullptr, nullptr, nullptr,
                                                                   &g, name, appAck);
    }
    // SetUp does not add OTHER to the list. Callers use the result unchecked, so they must first
    // have sent an acknowledgment or added a sample that names OTHER.
    WriterHistoryVirtualWriter *other()
    {
        return WriterHistoryVirtualWriterList_findVirtualWriter(list_, &OTHER);
    }

    // The value 20, which is the answer expected when no sample follows the acknowledged ones.
    REDASequenceNumber historySn_ = {0, 20};
    WriterHistoryVirtualWriterList *list_ = nullptr;
    WriterHistoryRemoteReaderManager *m_ = nullptr;
    REDAFastBufferPool *pool_ = nullptr;
    REDASkiplistDescription description_ = {};
};

TEST_F(RemoteReaderManagerTest, ReferenceCountsAndTheFirstAssertStick)
{
    WriterHistoryRemoteReader *a = assertReader(3, 0, "sub");
    int known = 0;
    const MIGRtpsGuid g = reader(3);
    // Same GUID but another name and flag: the existing record comes back unchanged, with known
    // set to 1 and one more reference.
    EXPECT_EQ(a, WriterHistoryRemoteReaderManager_assertRemoteReader(m_, nullptr, &known, nullptr,
                                                                     &g, "other", 1));
    EXPECT_EQ(1, known);
    EXPECT_EQ(0, a->appAck) << "the first assert's flag sticks";
    EXPECT_STREQ("sub", a->durableSubscriptionName);
    // Two asserts took two references, so the first removal leaves the reader findable and the
    // second one ends it.
    WriterHistoryRemoteReaderManager_removeRemoteReader(m_, &g, nullptr, 0);
    EXPECT_EQ(a, WriterHistoryRemoteReaderManager_findRemoteReader(m_, &g, 0));
    WriterHistoryRemoteReaderManager_removeRemoteReader(m_, &g, nullptr, 0);
    EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(m_, &g, 0));
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(m_));
}

TEST_F(RemoteReaderManagerTest, IntersectionIsRecomputedFromTheChangedReader)
{
    for (uint32_t r : {1u, 2u, 3u}) ASSERT_NE(nullptr, assertReader(r));
    // What is new is measured against this reader's own earlier set, not against the intersection,
    // so a first message is new as a whole.
    EXPECT_EQ((Intervals{{1, 10}}), appAck(1, {{1, 10}}));
    EXPECT_EQ((Intervals{{1, 5}}), appAck(2, {{1, 5}}));
    EXPECT_EQ((Intervals{{3, 8}}), appAck(3, {{3, 8}}));
    // A null GUID brings all virtual writers up to date; passing a GUID limits the walk to that
    // one. Afterwards recomputeFrom is null, meaning nothing is pending.
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, nullptr));
    EXPECT_EQ(nullptr, m_->recomputeFrom);
    // [1,10] with [1,5] gives [1,5], and that with [3,8] gives [3,5].
    EXPECT_EQ((Intervals{{3, 5}}), intervals(other()->appAckSet));
    Intervals prefixes[3];
    for (uint32_t r = 1; r <= 3; ++r) {
        // Each reader's record keeps the intersection of the sets from the first reader up to
        // itself. A change at one reader can therefore start from its predecessor's prefix instead
        // of from the beginning.
        WriterHistoryRemoteReader *rr = assertReader(r);
        prefixes[r - 1] = intervals(
            &WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m_, rr, &OTHER)
                 ->prefixIntersection);
    }
    EXPECT_EQ((Intervals{{1, 10}}), prefixes[0]);
    EXPECT_EQ((Intervals{{1, 5}}), prefixes[1]);
    EXPECT_EQ((Intervals{{3, 5}}), prefixes[2]);
    /* The third reader now acknowledges [1,8]: [1,2] is new for it and for
     * the virtual writer, whose set becomes [1,5]. */
    EXPECT_EQ((Intervals{{1, 2}}), appAck(3, {{1, 8}}));
    EXPECT_EQ(assertReader(3), m_->recomputeFrom);
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, nullptr));
    // Only reader 3 is walked again: the prefix [1,5] of reader 2 with [1,8] gives [1,5]. The old
    // set was [3,5], so [1,2] is what the writer gains.
    EXPECT_EQ((Intervals{{1, 5}}), intervals(other()->appAckSet));
    EXPECT_EQ((Intervals{{1, 2}}), intervals(other()->newAppAckSet));
    /* Repeating a set: nothing new, recomputeFrom stays, the writer is
     * still marked. */
    other()->appAckChanged = 0;
    EXPECT_TRUE(appAck(2, {{1, 5}}).empty());
    EXPECT_EQ(nullptr, m_->recomputeFrom);
    EXPECT_EQ(1, other()->appAckChanged);
}

TEST_F(RemoteReaderManagerTest, RemovingAReaderMovesTheRecomputationStart)
{
    for (uint32_t r : {1u, 2u, 3u}) ASSERT_NE(nullptr, assertReader(r));
    appAck(1, {{1, 4}});
    appAck(2, {{1, 9}});
    appAck(3, {{1, 9}});
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, nullptr));
    EXPECT_EQ((Intervals{{1, 4}}), intervals(other()->appAckSet));
    /* Without the first reader the others' [1,9] remains. */
    const MIGRtpsGuid g1 = reader(1);
    WriterHistoryRemoteReaderManager_removeRemoteReader(m_, &g1, nullptr, 1);
    // The prefixes of the readers behind the removed one were built on its set, so the walk has to
    // restart at its successor.
    EXPECT_EQ(assertReader(2), m_->recomputeFrom);
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, nullptr));
    EXPECT_EQ((Intervals{{1, 9}}), intervals(other()->appAckSet));
    // The set grew from [1,4] to [1,9], and only the difference is reported.
    EXPECT_EQ((Intervals{{5, 9}}), intervals(other()->newAppAckSet));
    /* A new reader with a lower GUID becomes the start; a higher one not. */
    assertReader(0);
    // The newcomer sorts before reader 2, so the prefixes from there on no longer hold. Reader 9
    // sorts behind the pending start and is reached by the same walk anyway.
    EXPECT_EQ(assertReader(0), m_->recomputeFrom);
    assertReader(9);
    EXPECT_EQ(assertReader(0), m_->recomputeFrom);
}

TEST_F(RemoteReaderManagerTest, ProtocolAcknowledgmentOnlyRises)
{
    WriterHistoryRemoteReader *r = assertReader(1, 0);
    // The SN passed in is the first one not acknowledged, so 5 acknowledges 1 to 4 and a later 9
    // adds 5 to 8. A repeated or lower SN changes nothing and yields the empty range [5,4], whose
    // first is one above its last. The cases share one reader and depend on their order.
    struct Case {
        int64_t sn;
        int changed;
        int64_t first, last, after;
    } cases[] = {{5, 1, 1, 4, 5}, {5, 0, 5, 4, 5}, {3, 0, 5, 4, 5}, {9, 1, 5, 8, 9}};
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a call that left it unwritten would be noticed.
        int changed = -1;
        REDASequenceNumber range[2];
        const REDASequenceNumber s = sn(c.sn);
        WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(m_, &changed, range, &s,
                                                                            r);
        EXPECT_EQ(c.changed, changed) << c.sn;
        EXPECT_EQ(c.first, v(range[0])) << c.sn;
        EXPECT_EQ(c.last, v(range[1])) << c.sn;
        EXPECT_EQ(c.after, v(r->protocolAckSn)) << c.sn;
    }
}

TEST_F(RemoteReaderManagerTest, FirstSnNotApplicationAcknowledged)
{
    /* OTHER holds virtual SNs 1..6 as writer SNs 11..16. */
    for (int64_t i = 1; i <= 6; ++i) {
        // The offset of 10 keeps the two numberings apart, so an answer given as a virtual SN
        // instead of a writer SN would show.
        const REDASequenceNumber p = sn(10 + i), vs = sn(i);
        ASSERT_EQ(1, WriterHistoryVirtualWriterList_addVirtualSample(list_, nullptr, &p, &vs,
                                                                     &OTHER, 1, 1, nullptr));
    }
    WriterHistoryRemoteReader *r = assertReader(1);
    EXPECT_EQ(1, v(r->firstNonAppAckSn)) << "no record yet: the value is kept";
    // Virtual SNs 1 and 2 are still open, so nothing is acknowledged from the start. The value
    // stays at its initial 1 and does not even move to 11, the writer SN of the first sample.
    appAck(1, {{3, 4}});
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m_, r, nullptr));
    EXPECT_EQ(1, v(r->firstNonAppAckSn)) << "a first interval above 1: the cached 0 keeps it";
    appAck(1, {{1, 4}});
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m_, r, nullptr));
    EXPECT_EQ(15, v(r->firstNonAppAckSn)) << "the writer SN of virtual SN 5";
    appAck(1, {{1, 6}});
    ASSERT_EQ(1, WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(m_, r, nullptr));
    EXPECT_EQ(20, v(r->firstNonAppAckSn)) << "past the last sample: the history counter";
}

TEST_F(RemoteReaderManagerTest, PeerInputIsCheckedBeforeItIsStored)
{
    ASSERT_NE(nullptr, assertReader(1));
    LogCapture capture;
    /* Intervals that name no sample are skipped, with a warning. */
    REDASequenceNumberInterval backwards = {};
    backwards.first = sn(9);
    backwards.last = sn(3);
    // A bad interval does not fail the call: it returns 1 and just stores nothing.
    EXPECT_EQ(1, rawAppAck(1, backwards));
    REDASequenceNumberInterval zero = {};
    // SNs start at 1, so an interval beginning at 0 is dropped whole, not trimmed to [1,4].
    zero.first = sn(0);
    zero.last = sn(4);
    EXPECT_EQ(1, rawAppAck(1, zero));
    WriterHistoryRemoteReaderVirtualWriter *x =
        WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(m_, assertReader(1), &OTHER);
    // The reader's record for OTHER exists although both intervals were dropped; only its
    // acknowledged set is empty.
    ASSERT_NE(nullptr, x);
    EXPECT_TRUE(intervals(&x->acknowledged).empty());
    /* A subscription name too long for the record: no membership. */
    const std::string longName(256, 'n');
    // The reader is still accepted, only without its subscription. 255 characters are the longest
    // name that fits, as the last check shows, and 256 are one too many.
    WriterHistoryRemoteReader *r = assertReader(2, 0, longName.c_str());
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->hasDurableSubscription);
    EXPECT_STREQ("", r->durableSubscriptionName);
    const std::string fits(255, 'n');
    EXPECT_EQ(1, assertReader(3, 0, fits.c_str())->hasDurableSubscription);
}

TEST_F(RemoteReaderManagerTest, ReaderLimitGivesOutOfResources)
{
    // Readers 0 to 7 use up the eight that SetUp's property allows, so the ninth GUID gets null
    // and a reason.
    for (uint32_t r = 0; r < 8; ++r) ASSERT_NE(nullptr, assertReader(r, 0));
    int reason = 0;
    const MIGRtpsGuid g = reader(100);
    LogCapture capture;
    EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_assertRemoteReader(
                           m_, &reason, nullptr, nullptr, &g, nullptr, 0));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, reason);
}

/* The intersections are brought up to date in several ways (a set that
 * only grew updates its reader's prefix at once, a changed one is rebuilt
 * by the walk, readers come and go between others): whatever the order,
 * every prefix, every virtual writer's set and what each change adds must
 * equal a recomputation from scratch. Seeded random operations on two
 * virtual writers and up to 7 readers, checked against std::set. */
TEST_F(RemoteReaderManagerTest, IncrementalIntersectionsMatchAFullRecompute)
{
    using Set = std::set<int64_t>;
    const MIGRtpsGuid writers[] = {OTHER, THIRD};
    // Joins neighbouring SNs into runs: {1,2,3,7} becomes [1,3] and [7,7]. It relies on std::set
    // iterating in ascending order.
    auto toIntervals = [](const Set &set) {
        Intervals out;
        for (int64_t s : set) {
            if (!out.empty() && out.back().second + 1 == s) {
                out.back().second = s;
            } else {
                out.emplace_back(s, s);
            }
        }
        return out;
    };
    auto minus = [](const Set &a, const Set &b) {
        Set out;
        for (int64_t s : a)
            if (b.count(s) == 0) out.insert(s);
        return out;
    };
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        // Gives each seed a new manager and list. The test framework has already run SetUp once
        // and will run TearDown for the last seed, so the calls stay paired.
        TearDown();
        SetUp();
        std::mt19937 random(seed);
        // The standard fixes the numbers mt19937 yields for a seed, and a plain remainder keeps
        // them alike across libraries, so a failing seed can be replayed.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        // The map's key order is the readers' GUID order, which lets check() build the expected
        // prefixes by simply iterating.
        std::map<uint32_t, Set> sets[2]; /* per writer: reader -> acknowledged */
        Set acknowledged[2];
        /* One reader's message for writer w with set, walked as the
         * history does (that writer only); checks what is new. */
        auto send = [&](int w, uint32_t r, const Set &set) {
            // Indexing creates an empty set for a reader not seen before, which is how a joining
            // reader enters the model.
            const Set added = minus(set, sets[w][r]);
            EXPECT_EQ(toIntervals(added), appAckOf(writers[w], r, toIntervals(set)));
            /* A set that adds nothing is not taken. */
            if (!added.empty()) sets[w][r] = set;
            EXPECT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, &writers[w]));
            return !added.empty();
        };
        auto check = [&](const char *step) {
            SCOPED_TRACE(step);
            for (int w = 0; w < 2; ++w) {
                Set prefix;
                bool firstReader = true;
                for (const auto &entry : sets[w]) {
                    if (firstReader) {
                        prefix = entry.second;
                        firstReader = false;
                    } else {
                        // Taking away what b lacks leaves the intersection: {1,2,3} with {2,3,4}
                        // loses {1} and keeps {2,3}.
                        prefix = minus(prefix, minus(prefix, entry.second));
                    }
                    WriterHistoryRemoteReaderVirtualWriter *x =
                        WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(
                            m_, assertReader(entry.first), &writers[w]);
                    ASSERT_NE(nullptr, x);
                    /* assertReader above counted one more reference. */
                    const MIGRtpsGuid g = reader(entry.first);
                    WriterHistoryRemoteReaderManager_removeRemoteReader(m_, &g, nullptr, 0);
                    EXPECT_EQ(toIntervals(entry.second), intervals(&x->acknowledged))
                        << "writer " << w << " reader " << entry.first;
                    EXPECT_EQ(toIntervals(prefix), intervals(&x->prefixIntersection))
                        << "writer " << w << " reader " << entry.first;
                }
                WriterHistoryVirtualWriter *vw =
                    WriterHistoryVirtualWriterList_findVirtualWriter(list_, &writers[w]);
                ASSERT_NE(nullptr, vw);
                if (!sets[w].empty()) {
                    EXPECT_EQ(toIntervals(prefix), intervals(vw->appAckSet)) << "writer " << w;
                    // Remembered as the writer's set before the next step, from which the grow
                    // branch works out what was added.
                    acknowledged[w] = prefix;
                }
            }
        };
        // One to four runs of one to eight SNs each, between 1 and 47. They may overlap, and the
        // result is never empty.
        auto randomSet = [&]() {
            Set set;
            for (int i = pick(4); i >= 0; --i) {
                const int64_t first = 1 + pick(40);
                for (int64_t s = first, last = first + pick(8); s <= last; ++s) set.insert(s);
            }
            return set;
        };
        // Sends to both writers, so both maps hold the same readers and the list of present
        // readers can be taken from the first map alone.
        auto join = [&](uint32_t r) {
            ASSERT_NE(nullptr, assertReader(r));
            for (int w = 0; w < 2; ++w) send(w, r, randomSet());
        };
        // Leaves 1, 3, 5 and 7 free, so later readers can join before, between and behind these.
        for (uint32_t r : {2u, 4u, 6u}) join(r);
        check("start");
        for (int step = 0; step < 120; ++step) {
            const int w = pick(2);
            const int op = pick(10);
            std::vector<uint32_t> present;
            for (const auto &entry : sets[0]) present.push_back(entry.first);
            // There is something to pick from, because the remove branch leaves at least one
            // reader.
            const uint32_t r = present[static_cast<size_t>(pick(static_cast<int>(present.size())))];
            if (op < 6) {
                /* Grows: one more run of SNs, often touching what it has. */
                Set set = sets[w][r];
                // Either a random start from 1 to 45 or the SN right after the highest one held,
                // which extends its last run. The empty check comes first because rbegin() needs
                // an element.
                const int64_t from = set.empty() || pick(2) ? 1 + pick(45) : *set.rbegin() + 1;
                for (int64_t s = from, last = from + pick(5); s <= last; ++s) set.insert(s);
                const bool taken = send(w, r, set);
                // Must be copied before check(), which overwrites acknowledged[w] with the new
                // expectation.
                const Set before = acknowledged[w];
                check("grow");
                WriterHistoryVirtualWriter *vw =
                    WriterHistoryVirtualWriterList_findVirtualWriter(list_, &writers[w]);
                // The added run can lie wholly inside the old set. Such a message is not taken, so
                // there is no gain to compare.
                if (taken) {
                    EXPECT_EQ(toIntervals(minus(acknowledged[w], before)),
                              intervals(vw->newAppAckSet));
                }
            } else if (op < 8) {
                // Unlike growing, this can drop SNs the reader had acknowledged, so the
                // intersection may shrink. If the new set holds nothing new, the reader keeps its
                // old one.
                send(w, r, randomSet());
                check("replace");
            } else if (op == 8 && present.size() > 1) {
                const MIGRtpsGuid g = reader(r);
                WriterHistoryRemoteReaderManager_removeRemoteReader(m_, &g, nullptr, 1);
                for (auto &writerSets : sets) writerSets.erase(r);
                // Losing a reader can widen the sets of both writers, hence the walk over all of
                // them.
                ASSERT_EQ(1, WriterHistoryRemoteReaderManager_updateAppAckState(m_, nullptr));
                check("remove");
            } else {
                // Also reached when a removal was drawn with a single reader left. If the number
                // drawn is already present, the step does nothing.
                uint32_t absent = 1 + static_cast<uint32_t>(pick(7));
                if (sets[0].count(absent) == 0 && present.size() < 7) {
                    join(absent);
                    check("join");
                }
            }
        }
    }
}

}  // namespace

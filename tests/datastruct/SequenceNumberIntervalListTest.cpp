/*
 * Checks a list of sequence number intervals that is kept in a skiplist, where touching intervals
 * with equal user data are joined and others stay apart. Most tests build a list through the
 * fixture, run asserts, deletions or set operations on it, and compare its render() text with the
 * expected one. The fixture's lists share one skiplist allocator and two buffer pools, which must
 * outlive them. Some tests use small pools of their own or make chosen allocations fail, to see
 * that an operation without enough memory reports it and keeps the numbers. Two tests compare long
 * runs of operations with a model held in a standard container.
 */
#include "datastruct/SequenceNumberIntervalList.h"

#include "datastruct/PoolDrainSupport.h"
#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// The list functions take sequence numbers by address, so the tests keep the results in named
// variables before each call.
REDASequenceNumber sn(int64_t value) { return REDASequenceNumber_fromInt64(value); }

/* Renders a list as "{[f,l]data,...}": the user data bytes after an
 * interval that has some, "~" after an invalidated one. */
std::string render(const REDASequenceNumberIntervalList *list)
{
    std::string text = "{";
    // Follows the lowest level of the skiplist, which links all nodes in order. Reading the nodes
    // directly leaves out getFirstInterval and getNextInterval, so these are not needed to be
    // right for the other tests to mean something.
    for (const REDASkiplistNode *node = list->_skiplist.head->forward[0];
         node != nullptr; node = node->forward[0]) {
        const auto *interval = static_cast<const REDASequenceNumberInterval *>(node->userData);
        // The text starts as "{", so a length above 1 means that an interval has been written and
        // a comma is due.
        if (text.size() > 1) text += ",";
        text += "[" + std::to_string(REDASequenceNumber_toInt64(&interval->first)) + "," +
                std::to_string(REDASequenceNumber_toInt64(&interval->last)) + "]";
        if (interval->userData.length > 0) {
            // The data is a counted byte string with no closing zero, so its length has to be
            // given.
            text.append(interval->userData.pointer, size_t(interval->userData.length));
        }
        if (!interval->userDataValid) text += "~";
    }
    return text + "}";
}

// Lets a unique_ptr give a list back through its own delete function, which also covers tests that
// leave early through a failed assertion.
struct ListDeleter {
    void operator()(REDASequenceNumberIntervalList *list) const
    {
        REDASequenceNumberIntervalList_delete(list);
    }
};
using List = std::unique_ptr<REDASequenceNumberIntervalList, ListDeleter>;

// Owns what the lists of a test share: the skiplist allocator, a pool of interval buffers and a
// pool of 16-byte user data buffers. Lists made through make() belong to it as well.
class IntervalListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(REDASkiplist_newDefaultAllocator(&description_, 8, 64), 1);
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // Each buffer holds one interval, so the number of buffers in use equals the number of
        // intervals in all the lists that draw on the pool. The tests with small pools rely on
        // this count.
        intervals_ = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
        // The 16 bytes are also the limit for user data: FailureTexts asserts 17 bytes and is
        // refused.
        userData_ = REDAFastBufferPool_new(16, 8, &property);
        ASSERT_NE(intervals_, nullptr);
        ASSERT_NE(userData_, nullptr);
    }
    void TearDown() override
    {
        // The lists go first, because deleting a list returns its nodes, intervals and user data
        // copies to the allocator and pools that are deleted after it.
        lists_.clear();
        REDAFastBufferPool_delete(userData_);
        REDAFastBufferPool_delete(intervals_);
        REDASkiplist_deleteDefaultAllocator(&description_);
    }

    // The fixture keeps ownership, so callers must not delete the returned list. The pointer stays
    // good when lists_ grows, since just the unique_ptrs move, and ends with lists_.clear() or
    // TearDown. Without a user data pool the list refuses user data.
    REDASequenceNumberIntervalList *make(int ordered = 0, bool withUserData = true)
    {
        lists_.emplace_back(REDASequenceNumberIntervalList_new(
            &description_, intervals_, withUserData ? userData_ : nullptr, ordered));
        return lists_.back().get();
    }

    /* A list holding the given intervals, without user data. */
    REDASequenceNumberIntervalList *
    makeWith(const std::vector<std::pair<int64_t, int64_t>> &intervals)
    {
        // Intervals that touch or overlap would be joined here. A test that counts intervals
        // afterwards has to pass separate ones.
        REDASequenceNumberIntervalList *list = make();
        for (const auto &i : intervals) {
            REDASequenceNumber f = sn(i.first), l = sn(i.second);
            // EXPECT_EQ and not ASSERT_EQ, because the ASSERT macros return without a value and so
            // do not compile in a function that returns a list.
            EXPECT_EQ(REDASequenceNumberIntervalList_assertInterval(list, nullptr, &f, &l,
                                                                    nullptr, nullptr), 1);
        }
        return list;
    }

    // Shared by all lists of the test. The one test that changes its chooseLevel makes a separate
    // description, so the other lists keep the default.
    REDASkiplistDescription description_;
    REDAFastBufferPool *intervals_ = nullptr;
    REDAFastBufferPool *userData_ = nullptr;
    std::vector<List> lists_;
};

/* One step of a scripted case. kind: 'E' explicit assert of a, 'O' ordered
 * assert of a, 'I' interval assert [a, b], 'D' delete a. flag: the
 * alreadyPresent (E, O) or added (I) result; kFails when the call must fail. */
struct Step {
    char kind;
    int64_t a, b;
    // The length is taken with strlen, so the text cannot contain a zero byte.
    const char *data; /* user data text, or NULL */
    int flag;
    const char *expected; /* the list afterwards */
};
// Lies outside the 0 and 1 that the calls report, so one column can hold either a flag or the
// demand that the call fails.
constexpr int kFails = -1;

struct Script {
    const char *name;
    // In ordered mode an assert covers all numbers not yet held up to the given one, starting from
    // 1: 10 on an empty list gives [1,10]. An interval assert fills the gap before it too, so
    // [22,25] after [16,20] is stored as [21,25].
    int ordered;
    std::vector<Step> steps;
};

TEST_F(IntervalListTest, ScriptedOperations)
{
    // Numbers already present keep their data. Asserting [1,8] with X over [3,3]Y and [6,6]Y
    // therefore adds just [1,2], [4,5] and [7,8] with X. A deletion drops the data of what is left
    // of the interval: [1,5]X without 1 becomes [2,5].
    const std::vector<Script> scripts = {
        {"touching numbers merge", 0, {
            {'E', 5, 0, nullptr, 0, "{[5,5]}"},
            {'E', 7, 0, nullptr, 0, "{[5,5],[7,7]}"},
            {'E', 6, 0, nullptr, 0, "{[5,7]}"},
            {'E', 6, 0, nullptr, 1, "{[5,7]}"},
            {'E', 4, 0, nullptr, 0, "{[4,7]}"},
            {'E', 8, 0, nullptr, 0, "{[4,8]}"}}},
        {"user data keep touching intervals apart", 0, {
            {'E', 5, 0, "Y", 0, "{[5,5]Y}"},
            {'E', 6, 0, "X", 0, "{[5,5]Y,[6,6]X}"},
            {'E', 7, 0, "X", 0, "{[5,5]Y,[6,7]X}"},
            {'E', 4, 0, "Y", 0, "{[4,5]Y,[6,7]X}"},
            {'E', 8, 0, nullptr, 0, "{[4,5]Y,[6,7]X,[8,8]}"},
            {'E', 6, 0, "Z", 1, "{[4,5]Y,[6,7]X,[8,8]}"}}},
        {"delete splits and empties", 0, {
            {'I', 5, 7, nullptr, 1, "{[5,7]}"},
            {'D', 6, 0, nullptr, 0, "{[5,5],[7,7]}"},
            {'D', 5, 0, nullptr, 0, "{[7,7]}"},
            {'D', 9, 0, nullptr, 0, "{[7,7]}"},
            {'D', 7, 0, nullptr, 0, "{}"}}},
        {"delete drops the user data of the parts", 0, {
            {'I', 1, 5, "X", 1, "{[1,5]X}"},
            {'D', 1, 0, nullptr, 0, "{[2,5]}"}}},
        {"interval walk keeps other data", 0, {
            {'I', 1, 2, "X", 1, "{[1,2]X}"},
            {'I', 5, 6, "Y", 1, "{[1,2]X,[5,6]Y}"},
            {'E', 9, 0, "X", 0, "{[1,2]X,[5,6]Y,[9,9]X}"},
            {'I', 1, 10, "X", 1, "{[1,4]X,[5,6]Y,[7,10]X}"},
            {'I', 1, 10, "X", 0, "{[1,4]X,[5,6]Y,[7,10]X}"}}},
        {"walk creates gap intervals", 0, {
            {'E', 3, 0, "Y", 0, "{[3,3]Y}"},
            {'E', 6, 0, "Y", 0, "{[3,3]Y,[6,6]Y}"},
            {'I', 1, 8, "X", 1, "{[1,2]X,[3,3]Y,[4,5]X,[6,6]Y,[7,8]X}"}}},
        {"filling gaps is a change", 0, {
            {'E', 1, 0, nullptr, 0, "{[1,1]}"},
            {'E', 10, 0, nullptr, 0, "{[1,1],[10,10]}"},
            {'I', 1, 10, nullptr, 1, "{[1,10]}"}}},
        {"gap between present ends", 0, {
            {'I', 1, 3, nullptr, 1, "{[1,3]}"},
            {'I', 6, 9, nullptr, 1, "{[1,3],[6,9]}"},
            {'I', 2, 7, nullptr, 1, "{[1,9]}"},
            {'I', 3, 8, nullptr, 0, "{[1,9]}"}}},
        {"last interval grows", 0, {
            {'I', 1, 3, "X", 1, "{[1,3]X}"},
            {'I', 2, 8, "X", 1, "{[1,8]X}"},
            {'I', 2, 4, "X", 0, "{[1,8]X}"},
            {'I', 7, 9, "Y", 1, "{[1,8]X,[9,9]Y}"}}},
        {"first after last is refused", 0, {
            {'I', 5, 3, nullptr, kFails, "{}"}}},
        {"ordered mode covers from 1", 1, {
            {'O', 10, 0, nullptr, 0, "{[1,10]}"},
            {'O', 15, 0, nullptr, 0, "{[1,15]}"},
            {'O', 12, 0, nullptr, 1, "{[1,15]}"},
            {'O', 0, 0, nullptr, kFails, "{[1,15]}"},
            {'O', 20, 0, "X", 0, "{[1,15],[16,20]X}"},
            {'I', 22, 25, nullptr, 1, "{[1,15],[16,20]X,[21,25]}"},
            {'I', 3, 3, nullptr, 0, "{[1,15],[16,20]X,[21,25]}"}}},
        {"ordered assert below 1 on an empty list is refused", 1, {
            {'O', 0, 0, nullptr, kFails, "{}"},
            {'O', -4, 0, nullptr, kFails, "{}"},
            {'O', 1, 0, nullptr, 0, "{[1,1]}"}}},
        {"a run over a gap reaches the largest number", 0, {
            {'E', INT64_MAX - 4, 0, nullptr, 0, "{[9223372036854775803,9223372036854775803]}"},
            {'E', INT64_MAX - 2, 0, nullptr, 0,
             "{[9223372036854775803,9223372036854775803],"
             "[9223372036854775805,9223372036854775805]}"},
            {'I', INT64_MAX - 4, INT64_MAX, nullptr, 1,
             "{[9223372036854775803,9223372036854775807]}"}}},
        {"large numbers", 0, {
            {'E', 0xFFFFFFFFll, 0, nullptr, 0, "{[4294967295,4294967295]}"},
            {'E', 0x100000000ll, 0, nullptr, 0, "{[4294967295,4294967296]}"}}},
    };
    for (const Script &script : scripts) {
        // Each script starts with an empty list, while its steps build on each other, so a wrong
        // step can make the later ones fail too.
        REDASequenceNumberIntervalList *list = make(script.ordered);
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step &s = script.steps[i];
            SCOPED_TRACE(std::string(script.name) + ", step " + std::to_string(i + 1));
            REDABuffer data = {s.data ? int32_t(std::strlen(s.data)) : 0,
                               const_cast<char *>(s.data)};
            // Without a text the call gets a null pointer and not a buffer of length 0, which is
            // the form for "no user data".
            const REDABuffer *userData = s.data ? &data : nullptr;
            REDASequenceNumber a = sn(s.a), b = sn(s.b);
            // None of the calls reports -7, so a flag that was not written is noticed.
            int flag = -7;
            int ok = 1;
            // One capture per step, so a message belongs to the step that is being checked. A
            // successful step has to log nothing.
            LogCapture quiet;
            switch (s.kind) {
            case 'E':
                // The explicit and ordered asserts return the interval that holds the number, or
                // null on failure. The comparison turns this into the 1 or 0 that the other two
                // calls return directly.
                ok = REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                         list, &flag, &a, userData, nullptr) != nullptr;
                break;
            case 'O':
                ok = REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                         list, &flag, &a, userData, nullptr) != nullptr;
                break;
            case 'I':
                ok = REDASequenceNumberIntervalList_assertInterval(list, &flag, &a, &b,
                                                                   userData, nullptr);
                break;
            case 'D':
                // Deleting a number that is not in the list succeeds and changes nothing, as the
                // script that deletes 9 from {[7,7]} shows.
                ok = REDASequenceNumberIntervalList_deleteSequenceNumber(list, &a);
                // Deletion has no flag to report, so it is set to the 0 written in the table.
                flag = 0;
                break;
            }
            // For a failed call the flag is not looked at, just the result and the log.
            if (s.flag == kFails) {
                EXPECT_EQ(ok, 0);
                EXPECT_FALSE(quiet.lines().empty()) << "a failure is logged";
            } else {
                EXPECT_EQ(ok, 1);
                EXPECT_EQ(flag, s.flag);
                EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
            }
            // Runs after failed steps as well: a refused assert must leave the list as it was.
            EXPECT_EQ(render(list), s.expected);
        }
    }
}

/* Numbers asserted in shuffled order (windows of a run, with gaps, around
 * the 32-bit word boundaries and below zero) give exactly the maximal runs
 * of the numbers, as std::set holds them: the search, its predecessors and
 * the insertion at them agree with the order. */
TEST_F(IntervalListTest, ShuffledAssertsGiveTheMaximalRuns)
{
    // Each base puts a border inside the 600 numbers: 0xFFFFFF00 + 256 is the first number above
    // 32 bits, -300 crosses zero, and 0x7FFFFFFF00 + 256 carries from the low word into a high
    // word that is not zero.
    const int64_t bases[] = {1, 0xFFFFFF00ll, -300, 0x7FFFFFFF00ll};
    for (int64_t base : bases) {
        SCOPED_TRACE("base " + std::to_string(base));
        REDASequenceNumberIntervalList *list = make(0, false);
        std::mt19937 random(static_cast<uint32_t>(base));
        std::vector<int64_t> numbers;
        for (int64_t i = 0; i < 600; ++i) {
            // Leaves out about one number in four, so the result has many short runs and not a
            // single long one.
            if (random() % 4 != 0) numbers.push_back(base + i);
        }
        // Shuffles within windows of 50. The numbers arrive roughly ascending but out of order
        // nearby, so new ones land before, between and after the most recent intervals.
        for (size_t at = 0; at < numbers.size(); at += 50) {
            std::shuffle(numbers.begin() + long(at),
                         numbers.begin() + long(std::min(at + 50, numbers.size())), random);
        }
        std::set<int64_t> model;
        for (int64_t number : numbers) {
            REDASequenceNumber n = sn(number);
            int present = -1;
            ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                          list, &present, &n, nullptr, nullptr),
                      nullptr);
            // The model is asked before the number is added to it. Each number occurs once in the
            // sequence, so the flag has to come back as 0 each time.
            ASSERT_EQ(present, model.count(number) ? 1 : 0) << number;
            model.insert(number);
        }
        std::string expected = "{";
        for (auto it = model.begin(); it != model.end();) {
            // Joins consecutive numbers into the longest runs: 3, 4, 5, 8 become [3,5],[8,8]. The
            // inner loop leaves the iterator at the first number of the next run.
            int64_t first = *it, last = *it;
            while (++it != model.end() && *it == last + 1) last = *it;
            if (expected.size() > 1) expected += ",";
            expected += "[" + std::to_string(first) + "," + std::to_string(last) + "]";
        }
        EXPECT_EQ(render(list), expected + "}");
    }
}

TEST_F(IntervalListTest, FailureTexts)
{
    // Neither list has a user data pool, so any assert with data must fail on it. The three
    // functions report this with different texts.
    REDASequenceNumberIntervalList *plain = make(0, false);
    REDASequenceNumberIntervalList *ordered = make(1, false);
    // Sixteen characters and the closing zero byte make 17 bytes, one more than a buffer of the
    // fixture's user data pool holds.
    char bytes[17] = "0123456789abcdef";
    REDABuffer data = {4, bytes};
    REDABuffer big = {17, bytes};
    REDASequenceNumber five = sn(5), zero = sn(0), six = sn(6);
    const std::string context =
        "REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData";
    {
        LogCapture capture;
        EXPECT_EQ(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      plain, nullptr, &five, &data, nullptr), nullptr);
        EXPECT_EQ(REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                      ordered, nullptr, &five, &data, nullptr), nullptr);
        EXPECT_EQ(REDASequenceNumberIntervalList_assertInterval(plain, nullptr, &five, &six,
                                                                &data, nullptr), 0);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      context + ":!user data not enabled\n",
                      "REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData:"
                      "!precondition\n",
                      "assertIntervalI:!precondition\n"}));
    }
    {
        LogCapture capture;
        // This list does have a user data pool, so the size of the data is what makes the call
        // fail.
        REDASequenceNumberIntervalList *list = make();
        EXPECT_EQ(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list, nullptr, &five, &big, nullptr), nullptr);
        // The inner function logs first and its caller after it, so the order of the two lines
        // shows how the failure travels up.
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"newInterval:!user data is too big\n",
                                            "assertExplicit:!create interval\n"}));
        EXPECT_EQ(render(list), "{}");
    }
    {
        LogCapture capture;
        REDASequenceNumberIntervalList *list = make(1);
        // The list already holds [1,5] when 0 is asserted. Ordered mode starts at 1, so a lower
        // number is refused on a filled list as well as on an empty one.
        ASSERT_NE(REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                      list, nullptr, &five, nullptr, nullptr), nullptr);
        EXPECT_EQ(REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                      list, nullptr, &zero, nullptr, nullptr), nullptr);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      "assertOrdered:!create inconsistent interval list\n"});
    }
}

TEST_F(IntervalListTest, ExhaustedPoolLeavesWhatWasMerged)
{
    // Two interval buffers and no growth: the list can hold two separate intervals and no third
    // one.
    REDAFastBufferPoolProperty property = {{2, 2, 0}, 0, 0, 0};
    REDAFastBufferPool *small =
        REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    ASSERT_NE(small, nullptr);
    {
        // The inner block makes the lists go before the pools they draw from are deleted.
        List list(REDASequenceNumberIntervalList_new(&description_, small, nullptr, 0));
        ASSERT_NE(list, nullptr);
        REDASequenceNumber one = sn(1), three = sn(3), five = sn(5);
        ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list.get(), nullptr, &one, nullptr, nullptr), nullptr);
        ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list.get(), nullptr, &three, nullptr, nullptr), nullptr);
        LogCapture capture;
        // 5 touches neither [1,1] nor [3,3], so it needs a third interval and the pool has none.
        EXPECT_EQ(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list.get(), nullptr, &five, nullptr, nullptr), nullptr);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"newInterval:!get new interval\n",
                                            "assertExplicit:!create interval\n"}));
        EXPECT_EQ(render(list.get()), "{[1,1],[3,3]}");
        /* Deleting the middle of a full pool's interval needs a new one. */
        REDASequenceNumber two = sn(2), four = sn(4);
        // 2 joins its two neighbours, which works with an empty pool and gives a buffer back: two
        // intervals become [1,3].
        ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list.get(), nullptr, &two, nullptr, nullptr), nullptr);
        EXPECT_EQ(render(list.get()), "{[1,3]}");
        /* With both intervals of the pool in use, that deletion is refused
         * and every number stays. */
        ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list.get(), nullptr, &five, nullptr, nullptr), nullptr);
        // Taking 2 out of [1,3] leaves two parts where there was one interval, so it needs one
        // buffer more. A deletion can therefore fail for lack of memory, and its result has to be
        // checked.
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &two), 0);
        EXPECT_EQ(render(list.get()), "{[1,3],[5,5]}");
        // Removing all of [5,5] frees its buffer, and the split that was refused before now goes
        // through.
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &five), 1);
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &two), 1);
        EXPECT_EQ(render(list.get()), "{[1,1],[3,3]}");
        /* The interval taken for a copy that cannot be had goes back. */
        REDAFastBufferPoolProperty singleCopy = {{1, 1, 0}, 0, 0, 0};
        REDAFastBufferPool *copies = REDAFastBufferPool_new(8, 8, &singleCopy);
        // The intervals come from the fixture's large pool and the copies from a pool with a
        // single buffer, so just the copy can fail.
        List withData(REDASequenceNumberIntervalList_new(&description_, intervals_, copies, 0));
        REDABuffer x = {1, const_cast<char *>("X")};
        ASSERT_NE(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      withData.get(), nullptr, &four, &x, nullptr), nullptr);
        // Drops the messages of the refused assert and deletion above, so that the next comparison
        // sees just the new ones.
        capture.clear();
        REDASequenceNumber nine = sn(9);
        // 9 does not touch 4 and needs an interval and a copy of its own, but the only copy is
        // held by [4,4].
        EXPECT_EQ(REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      withData.get(), nullptr, &nine, &x, nullptr), nullptr);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"newInterval:!get user data copy\n",
                                            "assertExplicit:!create interval\n"}));
        EXPECT_EQ(render(withData.get()), "{[4,4]X}");
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(intervals_, &info);
        // A count of 2 would mean that the interval taken for 9 was kept after its copy had
        // failed.
        EXPECT_EQ(info.inUseCount, 1) << "only [4,4] holds an interval buffer";
        // Has to come before the copies pool is deleted: the list would otherwise live to the end
        // of the block and return its copy to a pool that is gone.
        withData.reset();
        REDAFastBufferPool_getInfo(copies, &info);
        EXPECT_EQ(info.inUseCount, 0) << "the copy went back with its list";
        REDAFastBufferPool_delete(copies);
    }
    REDAFastBufferPool_delete(small);
}

/* Splitting an interval that others follow, and asserting a run into a gap
 * between two intervals, need no more interval buffers than the result
 * holds: a pool with one buffer left is enough for either. */
TEST_F(IntervalListTest, SplitAndGapRunFitAPoolWithOneBufferLeft)
{
    // Room for three intervals. [1,9] and [20,20] take two, which leaves exactly the one that a
    // split needs.
    REDAFastBufferPoolProperty property = {{3, 3, 0}, 0, 0, 0};
    REDAFastBufferPool *small =
        REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    ASSERT_NE(small, nullptr);
    {
        List list(REDASequenceNumberIntervalList_new(&description_, small, nullptr, 0));
        ASSERT_NE(list, nullptr);
        REDASequenceNumber one = sn(1), nine = sn(9), twenty = sn(20), five = sn(5);
        ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &one, &nine,
                                                                nullptr, nullptr),
                  1);
        ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &twenty,
                                                                &twenty, nullptr, nullptr),
                  1);
        // The result holds three intervals and uses up the pool. A split that took a second buffer
        // for a while would fail here, although the result fits.
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &five), 1);
        EXPECT_EQ(render(list.get()), "{[1,4],[6,9],[20,20]}");

        REDASequenceNumber four = sn(4), six = sn(6), twelve = sn(12), fifteen = sn(15);
        // 4 ends its interval and 6 begins its own, so both deletions just move a bound and work
        // with the pool empty.
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &four), 1);
        EXPECT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &six), 1);
        EXPECT_EQ(render(list.get()), "{[1,3],[7,9],[20,20]}");
        int added = 0;
        LogCapture capture;
        // [12,15] touches none of the three intervals, so it needs a fourth buffer.
        EXPECT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), &added, &twelve,
                                                                &fifteen, nullptr, nullptr),
                  0)
            << "a fourth interval does not fit";
        EXPECT_EQ(render(list.get()), "{[1,3],[7,9],[20,20]}");
        // Frees the buffer of [20,20], so the same assert can succeed. It now adds a whole run of
        // four numbers with one buffer.
        REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &twenty);
        capture.clear();
        EXPECT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), &added, &twelve,
                                                                &fifteen, nullptr, nullptr),
                  1);
        EXPECT_EQ(added, 1);
        EXPECT_EQ(render(list.get()), "{[1,3],[7,9],[12,15]}");
        EXPECT_TRUE(capture.lines().empty());
    }
    REDAFastBufferPool_delete(small);
}

/* A run that ends just before an interval with other user data (the upper
 * part of a split next to it, or an asserted run up to it) widens the
 * interval made for its first number: with one interval buffer to spare it
 * succeeds, and a deletion keeps every other number. */
TEST_F(IntervalListTest, RunsUpToANeighbourWithOtherDataFitOneBuffer)
{
    using Intervals = std::vector<std::pair<int64_t, int64_t>>;
    // One starting list with its pool size, one operation and the list expected after it.
    struct Case {
        const char *name;
        // The pool has just enough buffers for the expected list, so an operation that takes an
        // extra one on the way fails.
        int poolSize;    /* interval buffers in all */
        Intervals plain; /* intervals without user data */
        Intervals withY; /* intervals with user data "Y" */
        char operation;  /* 'D' delete a, 'I' assert [a, b] without data */
        // b is used by the interval asserts alone; the deletion rows give 0 for it.
        int64_t a, b;
        const char *expected;
    };
    // In the first row [4,9] and [10,17]Y fill the pool of two, and deleting 4 must give [5,9]
    // without another buffer. In the second, deleting 5 from [1,9] needs one more buffer for
    // [6,9], which ends right before [10,12]Y and must stay apart from it.
    const Case cases[] = {
        {"delete the first number, full pool", 2, {{4, 9}}, {{10, 17}}, 'D', 4, 0,
         "{[5,9],[10,17]Y}"},
        {"delete inside, one buffer to spare", 3, {{1, 9}}, {{10, 12}}, 'D', 5, 0,
         "{[1,4],[6,9],[10,12]Y}"},
        {"delete the last but one number", 3, {{1, 9}}, {{10, 12}}, 'D', 8, 0,
         "{[1,7],[9,9],[10,12]Y}"},
        {"assert a run up to the neighbour", 2, {}, {{10, 12}}, 'I', 5, 9,
         "{[5,9],[10,12]Y}"},
        {"assert a run between two neighbours", 3, {{1, 2}}, {{10, 12}}, 'I', 5, 9,
         "{[1,2],[5,9],[10,12]Y}"},
    };
    REDABuffer y = {1, const_cast<char *>("Y")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own pool of exact size. The list lives in the block below, so its
        // buffers are back before the pool is deleted.
        REDAFastBufferPoolProperty property = {{c.poolSize, c.poolSize, 0}, 0, 0, 0};
        REDAFastBufferPool *small =
            REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
        ASSERT_NE(small, nullptr);
        {
            // The user data copies come from the fixture's roomy pool, so that interval buffers
            // are the only thing in short supply.
            List list(REDASequenceNumberIntervalList_new(&description_, small, userData_, 0));
            ASSERT_NE(list, nullptr);
            for (const auto &i : c.plain) {
                REDASequenceNumber f = sn(i.first), l = sn(i.second);
                ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &f,
                                                                        &l, nullptr, nullptr),
                          1);
            }
            for (const auto &i : c.withY) {
                REDASequenceNumber f = sn(i.first), l = sn(i.second);
                ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &f,
                                                                        &l, &y, nullptr),
                          1);
            }
            REDASequenceNumber a = sn(c.a), b = sn(c.b);
            LogCapture capture;
            int added = -1;
            const int result =
                c.operation == 'D'
                    ? REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &a)
                    : REDASequenceNumberIntervalList_assertInterval(list.get(), &added, &a, &b,
                                                                    nullptr, nullptr);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(render(list.get()), c.expected);
            // Success alone is not enough: an attempt that ran out of buffers and was then made
            // good would leave a message.
            EXPECT_TRUE(capture.lines().empty());
            if (c.operation == 'I') {
                // The row asserts numbers that were missing, so the call must report a change, and
                // the starting -1 must have been replaced.
                EXPECT_EQ(added, 1);
            }
        }
        REDAFastBufferPool_delete(small);
    }
}

// Stands in for the skiplist's choice of a node's level and gives each node the lowest one. All
// nodes then come from the first pool, and each pass of the sweep meets the same allocations in
// the same order.
int8_t levelZero(void *, int8_t, int) { return 0; }

/* A deletion whose parts cannot have a skiplist node leaves every number:
 * allocation N fails in turn (nodes of one level, the pools drained, so a
 * split grows them); a failed run reports 0 with the list as it was,
 * the complete one gives the parts, joined to a touching neighbour without
 * user data. */
TEST_F(IntervalListTest, DeletionWithoutANodeKeepsEveryNumber)
{
    using Intervals = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        const char *name;
        Intervals plain; /* intervals without user data */
        Intervals withX; /* intervals with user data "X" */
        int64_t deleted;
        const char *expected;
    };
    // The parts lose their user data and then join a touching interval that has none. Deleting 5
    // from [1,9]X next to [10,12] leaves [1,4], while [6,9] and [10,12] become [6,12].
    const Case cases[] = {
        {"inside", {{1, 9}, {20, 20}}, {}, 5, "{[1,4],[6,9],[20,20]}"},
        {"inside, with user data", {}, {{1, 9}}, 5, "{[1,4],[6,9]}"},
        {"the upper part joins the next", {{10, 12}}, {{1, 9}}, 5, "{[1,4],[6,12]}"},
        {"the lower part joins the previous", {{1, 3}}, {{4, 9}}, 6, "{[1,5],[7,9]}"},
        {"the first number", {{20, 20}}, {{1, 9}}, 1, "{[2,9],[20,20]}"},
        {"two numbers left join the next", {{10, 12}}, {{7, 9}}, 7, "{[8,12]}"},
        {"the last number", {{1, 9}}, {}, 9, "{[1,8]}"},
    };
    REDABuffer x = {1, const_cast<char *>("X")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A description for this test alone, because chooseLevel is replaced in it.
        REDASkiplistDescription description;
        ASSERT_EQ(REDASkiplist_newDefaultAllocator(&description, 4, 1), 1);
        description.chooseLevel = levelZero;
        // Each pass builds the list anew and lets another allocation of the deletion fail, so a
        // failed pass leaves nothing behind for the next.
        for (jixtest::AllocationFailureSweep sweep("deletion", 20); sweep.next();) {
            List list(REDASequenceNumberIntervalList_new(&description, intervals_, userData_, 0));
            ASSERT_NE(list, nullptr);
            for (const auto &i : c.plain) {
                REDASequenceNumber f = sn(i.first), l = sn(i.second);
                ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &f, &l,
                                                                        nullptr, nullptr),
                          1);
            }
            for (const auto &i : c.withX) {
                REDASequenceNumber f = sn(i.first), l = sn(i.second);
                ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list.get(), nullptr, &f, &l,
                                                                        &x, nullptr),
                          1);
            }
            // Kept as text, because the list itself is what a failed deletion could change.
            const std::string before = render(list.get());
            REDASequenceNumber deleted = sn(c.deleted);
            /* The default allocator's parameter is its pools, one per level. */
            jixtest::PoolsDrained drained(
                {static_cast<REDAFastBufferPool **>(description.createParam)[0], intervals_});
            // By now the pools are drained. This must happen after the list is built, which needs
            // their buffers, and before sweep.arm(), because draining sets and clears the
            // allocation failure itself. With nothing left in the pools the deletion has to
            // allocate.
            LogCapture capture;
            // Between arm and disarm just the deletion runs. The checks build strings, and an
            // allocation failing there would be counted as one of the deletion's.
            sweep.arm();
            const int result =
                REDASequenceNumberIntervalList_deleteSequenceNumber(list.get(), &deleted);
            // True when the deletion ran to its end without a refused allocation; the other branch
            // handles the passes in which one was refused.
            if (sweep.disarm()) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(render(list.get()), c.expected);
                // Each interval has exactly one place in the expiration list. A split that forgot
                // its new part, or a join that left the old entry behind, would make the two
                // counts differ.
                EXPECT_EQ(REDAInlineList_getSize(&list->_expirationList),
                          REDASequenceNumberIntervalList_getIntervalCount(list.get()));
            } else {
                EXPECT_EQ(result, 0) << "allocation " << sweep.step();
                EXPECT_EQ(render(list.get()), before) << "allocation " << sweep.step();
                ASSERT_FALSE(capture.lines().empty());
                // Just the last line is compared, since deeper functions may log their own
                // messages first, depending on which allocation failed.
                EXPECT_EQ(capture.lines().back(),
                          "REDASequenceNumberIntervalList_deleteSequenceNumber:!assert sn "
                          "interval\n");
            }
        }
        // Comes after the sweep, when the last list that took nodes from this allocator has been
        // destroyed.
        REDASkiplist_deleteDefaultAllocator(&description);
    }
}

/* Random explicit asserts, interval asserts and deletions near zero, the
 * 32-bit boundary and both ends of the range give the intervals a model of
 * numbers and their user data holds: the maximal runs of equal data.
 * Deletions run without user data, since their parts drop it. */
TEST_F(IntervalListTest, RandomOperationsMatchAModel)
{
    // Steps use the 40 numbers from the base on. INT64_MAX - 39 + 39 is the largest number itself
    // and INT64_MIN the smallest, so the arithmetic at both ends of the range is exercised.
    const int64_t bases[] = {1, 0xFFFFFFF0ll, -20, INT64_MAX - 39, INT64_MIN};
    for (int64_t base : bases) {
        for (uint32_t round = 0; round < 100; ++round) {
            SCOPED_TRACE("base " + std::to_string(base) + ", round " + std::to_string(round));
            REDASequenceNumberIntervalList *list = make();
            // The seed depends on the round and not on the base, so all bases go through the same
            // steps, shifted.
            std::mt19937 random(round * 7 + 1);
            // Odd rounds delete and use no user data. In even rounds the third kind of step does
            // nothing, and the list is simply compared again.
            const bool withDeletes = round % 2 != 0;
            std::map<int64_t, char> model; /* number -> user data, 0 for none */
            for (int step = 0; step < 40; ++step) {
                const uint32_t kind = random() % 3;
                const int64_t x = base + static_cast<int64_t>(random() % 40);
                const int64_t width = static_cast<int64_t>(random() % 6);
                // Cuts the end off at the largest number. The test is written as a subtraction
                // because x + width could itself overflow.
                const int64_t y = x > INT64_MAX - width ? INT64_MAX : x + width;
                // Indexes a literal of three characters, so no data, X and Y are equally likely.
                // The leading zero byte stands for no data.
                char c = withDeletes ? '\0' : "\0XY"[random() % 3];
                REDABuffer data = {1, &c};
                const REDABuffer *userData = c != '\0' ? &data : nullptr;
                REDASequenceNumber a = sn(x), b = sn(y);
                if (kind == 0) {
                    ASSERT_NE(
                        REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                            list, nullptr, &a, userData, nullptr),
                        nullptr);
                    // emplace leaves an existing entry alone, just as the list keeps the data of a
                    // number it already holds.
                    model.emplace(x, c);
                } else if (kind == 1) {
                    int added = -1;
                    ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(list, &added, &a, &b,
                                                                            userData, nullptr),
                              1);
                    bool anyNew = false;
                    // The loop ends inside its body, before v is raised again: with y equal to
                    // INT64_MAX a condition v <= y would hold for each value and ++v would
                    // overflow.
                    for (int64_t v = x;; ++v) {
                        // The emplace stands to the left of || so that it runs for each number.
                        // The other way round, the first new number would stop the rest from
                        // entering the model.
                        anyNew = model.emplace(v, c).second || anyNew;
                        if (v == y) break;
                    }
                    // One missing number anywhere in the run is enough for the call to report a
                    // change.
                    EXPECT_EQ(added, anyNew ? 1 : 0) << x << ".." << y;
                } else if (withDeletes) {
                    // The number may be absent, which counts as success in the list and does
                    // nothing in the model.
                    ASSERT_EQ(REDASequenceNumberIntervalList_deleteSequenceNumber(list, &a), 1);
                    model.erase(x);
                }
                std::string expected = "{";
                for (auto it = model.begin(); it != model.end();) {
                    const int64_t first = it->first;
                    const char d = it->second;
                    int64_t last = first;
                    // A run ends at a gap or where the data changes. The test for the end comes
                    // first, and this also guards last + 1: when last is INT64_MAX there is no
                    // entry after it.
                    while (++it != model.end() && it->first == last + 1 && it->second == d) {
                        last = it->first;
                    }
                    if (expected.size() > 1) expected += ",";
                    expected += "[" + std::to_string(first) + "," + std::to_string(last) + "]";
                    if (d != '\0') expected += d;
                }
                ASSERT_EQ(render(list), expected + "}") << "step " << step;
            }
            // Gives the buffers of this round's list back at once and not in TearDown, so the
            // lists of 500 rounds do not pile up.
            lists_.clear();
        }
    }
}

TEST_F(IntervalListTest, FlatBufferIsByteExact)
{
    // The second interval starts at 2 to the power of 32, so its bounds have a high word of 1 and
    // show which word is written first.
    REDASequenceNumberIntervalList *list = makeWith({{1, 4}, {0x100000000ll, 0x100000005ll}});
    char bytes[64];
    REDABuffer out = {0, bytes};
    ASSERT_EQ(REDASequenceNumberIntervalList_toBuffer(list, &out, 64, 0, 0), 1);
    ASSERT_EQ(out.length, 32);
    // One interval takes 16 bytes: first and then last, each as high word and low word in the
    // machine's byte order. The first number 0x100000000 becomes 1, 0 and the last one becomes 1,
    // 5.
    const uint32_t expected[8] = {0, 1, 0, 4, 1, 0, 1, 5};
    EXPECT_EQ(std::memcmp(bytes, expected, 32), 0);

    /* Touching intervals with different data: one record only when merged. */
    REDASequenceNumberIntervalList *touching = make();
    REDABuffer x = {1, const_cast<char *>("X")}, y = {1, const_cast<char *>("Y")};
    REDASequenceNumber five = sn(5), six = sn(6);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(touching, nullptr,
                                                                            &five, &y, nullptr);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(touching, nullptr,
                                                                            &six, &x, nullptr);
    ASSERT_EQ(render(touching), "{[5,5]Y,[6,6]X}");
    // merge writes touching intervals as one record even if their data differ. truncate makes a
    // full buffer a success with fewer records, where the call otherwise fails.
    struct Case { int maxLength, merge, truncate, result, length; const char *log; };
    // Two records need 32 bytes. With 24 just the first fits, so the length is 16 whether the call
    // succeeds or not. With 15 not even the merged record fits, and the truncated result is empty.
    const Case cases[] = {
        {64, 1, 0, 1, 16, nullptr},
        {64, 0, 0, 1, 32, nullptr},
        {24, 0, 1, 1, 16, nullptr},
        {24, 0, 0, 0, 16, "REDASequenceNumberIntervalList_toBuffer:!reached maximum buffer length\n"},
        {15, 1, 1, 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        // The 99 must be replaced by the call. The room is passed separately as maxLength, so the
        // incoming length carries no meaning.
        out = {99, bytes};
        EXPECT_EQ(REDASequenceNumberIntervalList_toBuffer(touching, &out, c.maxLength, c.merge,
                                                          c.truncate), c.result)
            << c.maxLength << "/" << c.merge << "/" << c.truncate;
        EXPECT_EQ(out.length, c.length) << c.maxLength << "/" << c.merge;
        EXPECT_EQ(capture.text(), c.log ? c.log : "");
    }
    // [5,5]Y and [6,6]X as one record, 5 to 6. The data itself is not written to the buffer.
    const uint32_t merged[4] = {0, 5, 0, 6};
    out = {0, bytes};
    REDASequenceNumberIntervalList_toBuffer(touching, &out, 64, 1, 0);
    EXPECT_EQ(std::memcmp(bytes, merged, 16), 0);

    out = {99, bytes};
    // No records need no room, so even a maximum of 0 succeeds without truncation.
    EXPECT_EQ(REDASequenceNumberIntervalList_toBuffer(make(), &out, 0, 0, 0), 1);
    EXPECT_EQ(out.length, 0) << "an empty list";
}

TEST_F(IntervalListTest, FlatBufferIsReadBack)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        // Given for the negative length; the other rows use -1 and take the size of their words.
        int32_t length; /* -1: all the words */
        int result;
        const char *expected;
        const char *log;
    };
    // The length must be a multiple of 16 and not negative, which is checked before anything is
    // added. A bad record is found later: the records before it stay in the list, so the last row
    // fails and still leaves [1,2].
    const Case cases[] = {
        {"two records", {0, 1, 0, 4, 0, 9, 0, 9}, -1, 1, "{[1,4],[9,9]}", ""},
        {"overlapping records merge", {0, 1, 0, 4, 0, 3, 0, 7}, -1, 1, "{[1,7]}", ""},
        {"unordered records", {0, 9, 0, 9, 0, 1, 0, 2}, -1, 1, "{[1,2],[9,9]}", ""},
        {"empty", {}, -1, 1, "{}", ""},
        {"24 bytes", {0, 1, 0, 4, 0, 9}, -1, 0, "{}",
         "REDASequenceNumberIntervalList_fromBuffer:!incorrect buffer length\n"},
        {"negative length", {0, 1, 0, 4}, -16, 0, "{}",
         "REDASequenceNumberIntervalList_fromBuffer:!incorrect buffer length\n"},
        {"first after last", {0, 1, 0, 2, 0, 9, 0, 5}, -1, 0, "{[1,2]}",
         "assertIntervalI:!precondition: first > last\n"
         "REDASequenceNumberIntervalList_fromBuffer:!assert sn interval\n"},
    };
    for (const Case &c : cases) {
        REDASequenceNumberIntervalList *list = make();
        std::vector<uint32_t> words = c.words;
        REDABuffer in = {c.length >= 0 ? c.length : int32_t(words.size() * 4),
                         words.empty() ? nullptr : reinterpret_cast<char *>(words.data())};
        // The line above treats each negative length as "all the words", so a real one such as -16
        // has to be put in afterwards.
        if (c.length < -1) in.length = c.length;
        LogCapture capture;
        EXPECT_EQ(REDASequenceNumberIntervalList_fromBuffer(list, &in), c.result) << c.name;
        EXPECT_EQ(render(list), c.expected) << c.name;
        // On success the expected text is empty, so this also checks that valid input logs
        // nothing.
        EXPECT_EQ(capture.text(), c.log) << c.name;
    }
    /* Read into a list that has intervals: they are merged, not replaced. */
    REDASequenceNumberIntervalList *list = makeWith({{5, 5}});
    // The record [6,8] touches the 5 that is already there, and the two become [5,8].
    uint32_t words[4] = {0, 6, 0, 8};
    REDABuffer in = {16, reinterpret_cast<char *>(words)};
    EXPECT_EQ(REDASequenceNumberIntervalList_fromBuffer(list, &in), 1);
    EXPECT_EQ(render(list), "{[5,8]}");
}

TEST_F(IntervalListTest, CountsAndContiguousRun)
{
    struct Case {
        std::vector<std::pair<int64_t, int64_t>> intervals;
        uint64_t samples;
        // The last number of the unbroken run that starts at 1, or 0 when 1 is missing: {[2,4]}
        // gives 0.
        int64_t highest;
        int64_t nextFirst; /* first of the interval after the run; 0: none */
    };
    // The intervals within a row must not touch, because the interval count is compared with the
    // number given. [-5,-3] and [1,4] hold 3 + 4 = 7 numbers, and all of them count as samples,
    // although the run itself begins at 1.
    const Case cases[] = {
        {{{1, 4}, {6, 9}}, 8, 4, 6},
        {{{2, 4}}, 3, 0, 2},
        {{}, 0, 0, 0},
        {{{0xFFFFFFFFll, 0x100000000ll}}, 2, 0, 0xFFFFFFFFll},
        {{{1, 9}}, 9, 9, 0},
        {{{0, 3}, {5, 5}}, 5, 3, 5},
        /* intervals below 1 lie before the run */
        {{{-5, -3}, {1, 4}}, 7, 4, 0},
        {{{-5, -3}, {1, 4}, {6, 6}}, 8, 4, 6},
        {{{-5, -3}, {2, 4}}, 6, 0, 2},
    };
    for (const Case &c : cases) {
        REDASequenceNumberIntervalList *list = makeWith(c.intervals);
        SCOPED_TRACE(render(list));
        EXPECT_EQ(REDASequenceNumberIntervalList_getSampleCount(list), c.samples);
        EXPECT_EQ(REDASequenceNumberIntervalList_getIntervalCount(list), int(c.intervals.size()));
        // Starts with an arbitrary value to prove that the call writes it, also for an empty list,
        // where it has to become 0.
        REDASequenceNumber out = {-1, 7};
        REDASequenceNumberInterval *after =
            REDASequenceNumberIntervalList_findHighestContiguousNumber(list, &out);
        EXPECT_EQ(REDASequenceNumber_toInt64(&out), c.highest);
        // When 1 is missing, the interval after the run is the first one above it, so {[2,4]}
        // returns [2,4] itself. A null result, nothing after the run, is written as 0.
        EXPECT_EQ(after == nullptr ? 0 : REDASequenceNumber_toInt64(&after->first), c.nextFirst);
    }
    /* A run over touching intervals with different user data. */
    REDASequenceNumberIntervalList *list = make();
    REDABuffer x = {1, const_cast<char *>("X")};
    REDASequenceNumber one = sn(1), three = sn(3), four = sn(4), seven = sn(7);
    // Data X keeps [1,3] apart from [4,7], yet the run goes on to 7: user data plays no part in
    // what counts as contiguous.
    REDASequenceNumberIntervalList_assertInterval(list, nullptr, &one, &three, &x, nullptr);
    REDASequenceNumberIntervalList_assertInterval(list, nullptr, &four, &seven, nullptr, nullptr);
    REDASequenceNumber out;
    EXPECT_EQ(REDASequenceNumberIntervalList_findHighestContiguousNumber(list, &out), nullptr);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 7);
    /* Numbers up to 0 before it, touching 1 with other user data. */
    REDABuffer y = {1, const_cast<char *>("Y")};
    REDASequenceNumber minusTwo = sn(-2), zero = sn(0);
    // 0 touches 1 but has other data, so it stays a separate interval in front. The search must
    // step over it and still start at 1.
    REDASequenceNumberIntervalList_assertInterval(list, nullptr, &minusTwo, &zero, &y, nullptr);
    ASSERT_EQ(render(list), "{[-2,0]Y,[1,3]X,[4,7]}");
    EXPECT_EQ(REDASequenceNumberIntervalList_findHighestContiguousNumber(list, &out), nullptr);
    EXPECT_EQ(REDASequenceNumber_toInt64(&out), 7);
}

TEST_F(IntervalListTest, SubstractAndIntersect)
{
    using Intervals = std::vector<std::pair<int64_t, int64_t>>;
    // The operands, then a minus b and the numbers found in both.
    struct Case { Intervals a, b; const char *minus, *both; };
    // In the first row [1,10] without [3,4] and [8,12] leaves [1,2] and [5,7], and the common part
    // is [3,4] and [8,10]. Bounds of b that lie outside a have no effect.
    const Case cases[] = {
        {{{1, 10}}, {{3, 4}, {8, 12}}, "{[1,2],[5,7]}", "{[3,4],[8,10]}"},
        {{{1, 3}, {5, 9}}, {}, "{[1,3],[5,9]}", "{}"},
        {{}, {{1, 3}}, "{}", "{}"},
        {{{1, 3}, {5, 9}}, {{0, 20}}, "{}", "{[1,3],[5,9]}"},
        {{{1, 3}, {5, 9}, {12, 12}}, {{2, 6}, {9, 12}}, "{[1,1],[7,8]}",
         "{[2,3],[5,6],[9,9],[12,12]}"},
        {{{5, 5}}, {{1, 4}, {6, 7}}, "{[5,5]}", "{}"},
    };
    for (const Case &c : cases) {
        REDASequenceNumberIntervalList *a = makeWith(c.a);
        REDASequenceNumberIntervalList *b = makeWith(c.b);
        // Starts with numbers that are in neither operand, so an expected text without [100,200]
        // proves that the old content is thrown away.
        REDASequenceNumberIntervalList *result = makeWith({{100, 200}});
        SCOPED_TRACE(render(a) + " and " + render(b));
        ASSERT_EQ(REDASequenceNumberIntervalList_substract(result, a, b), 1);
        EXPECT_EQ(render(result), c.minus);
        // Uses the list that still holds the difference, which must be replaced as well.
        ASSERT_EQ(REDASequenceNumberIntervalList_intersect(result, a, b), 1);
        EXPECT_EQ(render(result), c.both);
    }
    /* The result must be a third list. */
    REDASequenceNumberIntervalList *a = makeWith({{1, 5}});
    REDASequenceNumberIntervalList *b = makeWith({{2, 3}});
    LogCapture capture;
    // The result loses its content in each operation, so an operand used as result would be
    // destroyed as input. Both ways are refused, the first with a and the second with b, and both
    // lists stay whole.
    EXPECT_EQ(REDASequenceNumberIntervalList_substract(a, a, b), 0);
    EXPECT_EQ(REDASequenceNumberIntervalList_intersect(b, a, b), 0);
    EXPECT_EQ(render(a), "{[1,5]}");
    EXPECT_EQ(render(b), "{[2,3]}");
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>(2, "prepareResult:!precondition: result == a || "
                                          "result == b\n"));
}

TEST_F(IntervalListTest, MergeReportsChanges)
{
    // Both ends of the other list's interval are present already, so just the missing middle can
    // tell that there is something to add.
    REDASequenceNumberIntervalList *list = makeWith({{1, 1}, {10, 10}});
    REDASequenceNumberIntervalList *other = makeWith({{1, 10}});
    int changed = -1;
    ASSERT_EQ(REDASequenceNumberIntervalList_merge(list, &changed, other), 1);
    EXPECT_EQ(changed, 1) << "filling [2,9] is a change";
    EXPECT_EQ(render(list), "{[1,10]}");
    // The same merge again adds nothing, and the flag goes from 1 back to 0: it is written by each
    // call and not just set on a change.
    ASSERT_EQ(REDASequenceNumberIntervalList_merge(list, &changed, other), 1);
    EXPECT_EQ(changed, 0);

    REDABuffer x = {2, const_cast<char *>("XX")};
    REDASequenceNumberIntervalList *more = makeWith({{12, 14}, {20, 20}});
    // The given data goes to the intervals that are added. [1,10] is not touched by them and stays
    // without data.
    ASSERT_EQ(REDASequenceNumberIntervalList_mergeWithUserData(list, &changed, more, &x,
                                                               nullptr), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(render(list), "{[1,10],[12,14]XX,[20,20]XX}");
    /* Merging keeps the other list's own user data. */
    REDASequenceNumberIntervalList *copy = make();
    ASSERT_EQ(REDASequenceNumberIntervalList_merge(copy, &changed, list), 1);
    EXPECT_EQ(render(copy), "{[1,10],[12,14]XX,[20,20]XX}");
}

TEST_F(IntervalListTest, ExpirationInvalidatesInOrder)
{
    REDASequenceNumberIntervalList *list = make();
    REDABuffer x = {1, const_cast<char *>("X")}, y = {1, const_cast<char *>("Y")},
               z = {1, const_cast<char *>("Z")};
    // Seconds and a binary fraction of a second.
    const JIXNtpTime t10 = {10, 0}, t20 = {20, 0}, t30 = {30, 0};
    REDASequenceNumber one = sn(1), two = sn(2), three = sn(3), five = sn(5);
    // Three touching numbers with different data, so each stays an interval with an expiration of
    // its own, 10, 20 and 30. 5 has neither data nor an expiration.
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(list, nullptr, &one,
                                                                            &x, &t10);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(list, nullptr, &two,
                                                                            &y, &t20);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(list, nullptr, &three,
                                                                            &z, &t30);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(list, nullptr, &five,
                                                                            nullptr, nullptr);
    ASSERT_EQ(render(list), "{[1,1]X,[2,2]Y,[3,3]Z,[5,5]}");
    // The fraction counts in units of 1 / 2^32 second, so 0x80000000 is one half and the time is
    // 20.5 seconds: after the second expiration and before the third.
    const JIXNtpTime t5 = {5, 0}, t20half = {20, 0x80000000u};
    REDASequenceNumberIntervalList_invalidateExpiredUserData(list, &t5);
    EXPECT_EQ(render(list), "{[1,1]X,[2,2]Y,[3,3]Z,[5,5]}") << "nothing expired yet";
    // X and Y have expired and lose their data. Both are now invalid in the same way and nothing
    // keeps 1 and 2 apart any longer.
    REDASequenceNumberIntervalList_invalidateExpiredUserData(list, &t20half);
    EXPECT_EQ(render(list), "{[1,2]~,[3,3]Z,[5,5]}") << "two touching expired ones merge";
    /* An invalidated interval equals no new data: asserting next to it
     * makes a new interval. */
    REDASequenceNumber zero = sn(0);
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(list, nullptr, &zero,
                                                                            nullptr, nullptr);
    EXPECT_EQ(render(list), "{[0,0],[1,2]~,[3,3]Z,[5,5]}");
    // The time equals the expiration of 3 exactly, and this already counts as expired. 3 then
    // joins [1,2].
    REDASequenceNumberIntervalList_invalidateExpiredUserData(list, &t30);
    EXPECT_EQ(render(list), "{[0,0],[1,3]~,[5,5]}");
    /* The expiration list holds every interval once, invalidated last. */
    EXPECT_EQ(REDAInlineList_getSize(&list->_expirationList), 3);
    // The cast from list node to interval relies on the node standing at the very start of the
    // interval structure.
    const REDASequenceNumberInterval *back = reinterpret_cast<const REDASequenceNumberInterval *>(
        REDAInlineList_getLast(&list->_expirationList));
    EXPECT_EQ(REDASequenceNumber_toInt64(&back->last), 3);
    // The joined interval carries the latest expiration of its parts: 30 out of 10, 20 and 30.
    EXPECT_EQ(back->expiration.sec, 30);
    /* Updating an expiration moves the interval to the back. */
    REDASequenceNumberInterval *first = REDASequenceNumberIntervalList_getFirstInterval(list);
    const JIXNtpTime t40 = {40, 0};
    // [0,0] had no expiration. Setting one changes both the stored time and the place in the
    // expiration list, which is why it goes through this function and not through the field.
    REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, first, &t40);
    EXPECT_EQ(reinterpret_cast<REDASequenceNumberInterval *>(
                  REDAInlineList_getLast(&list->_expirationList)), first);
    EXPECT_EQ(first->expiration.sec, 40);
}

TEST_F(IntervalListTest, IterationAndRemoval)
{
    REDASequenceNumberIntervalList *list = makeWith({{1, 2}, {4, 4}, {8, 9}});
    std::string seen;
    // getNextInterval gets just the list, so the list itself remembers the position. The walk must
    // begin with getFirstInterval, and two walks over one list at the same time would disturb each
    // other.
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        seen += std::to_string(REDASequenceNumber_toInt64(&i->first)) + ";";
    }
    EXPECT_EQ(seen, "1;4;8;");
    REDASequenceNumberInterval *last = REDASequenceNumberIntervalList_getLastInterval(list);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(REDASequenceNumber_toInt64(&last->first), 8);
    REDASequenceNumber four = sn(4), five = sn(5);
    EXPECT_EQ(REDASequenceNumberIntervalList_containsSequenceNumber(list, &four), 1);
    EXPECT_EQ(REDASequenceNumberIntervalList_containsSequenceNumber(list, &five), 0);
    // Removes the whole interval [1,2], data and all, where deleteSequenceNumber takes out a
    // single number.
    REDASequenceNumberIntervalList_deleteInterval(
        list, REDASequenceNumberIntervalList_getFirstInterval(list));
    EXPECT_EQ(render(list), "{[4,4],[8,9]}");
    REDASequenceNumberIntervalList_clear(list);
    EXPECT_EQ(render(list), "{}");
    // Both ends of an empty list are null, which is also what ends the walk above at once.
    EXPECT_EQ(REDASequenceNumberIntervalList_getLastInterval(list), nullptr);
    EXPECT_EQ(REDASequenceNumberIntervalList_getFirstInterval(list), nullptr);

    // print writes to standard output and not to the log, so it is caught here by other means. Its
    // text has no comma between the intervals, unlike that of render().
    testing::internal::CaptureStdout();
    REDASequenceNumberIntervalList_print(makeWith({{1, 4}, {6, 0x100000000ll}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{[1,4][6,4294967296]}");
}

TEST_F(IntervalListTest, InitializeFinalizeAndFailedCreation)
{
    // The structure is the test's own storage: initialize and finalize work in place, where new
    // and delete also handle the memory of the list.
    REDASequenceNumberIntervalList list;
    ASSERT_EQ(REDASequenceNumberIntervalList_initialize(&list, &description_, intervals_,
                                                        userData_, 0), 1);
    // The mark is set while the list is usable and cleared by finalize; this lets the second
    // finalize below see that nothing is left to do.
    EXPECT_EQ(list._initialized, 0x7344);
    REDASequenceNumber one = sn(1);
    // Gives finalize an interval and a node to hand back, so it is not tried on an empty list
    // alone.
    REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(&list, nullptr, &one,
                                                                            nullptr, nullptr);
    REDASequenceNumberIntervalList_finalize(&list);
    EXPECT_EQ(list._initialized, 0);
    REDASequenceNumberIntervalList_finalize(&list); /* twice: nothing */

    // Fails the allocations of a list's creation one after the other. Each failed creation has to
    // return null and log something, and the first pass without a failure has to return a list.
    for (jixtest::AllocationFailureSweep sweep("interval list", 49); sweep.next();) {
        LogCapture capture;
        sweep.arm();
        REDASequenceNumberIntervalList *made =
            REDASequenceNumberIntervalList_new(&description_, intervals_, userData_, 0);
        if (sweep.disarm()) {
            EXPECT_NE(made, nullptr);
        } else {
            EXPECT_EQ(made, nullptr) << "allocation " << sweep.step();
            EXPECT_FALSE(capture.lines().empty()) << "allocation " << sweep.step();
        }
        // Runs for the failed passes too, so the delete function is also called with null here.
        REDASequenceNumberIntervalList_delete(made);
    }
}

}  // namespace

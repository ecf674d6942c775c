/* Tests of the COMMEND orderings: the table keys, the job-dispatcher
 * orderings and copies, the thread-key compare and the NACK-record
 * compares, as one table of examples. */
#include "reliability/Orderings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Leaves the first member null in each reference, so two references differ only in index and epoch
// and the expected results below can be read from those two numbers.
REDAWeakReference wr(int32_t index, int32_t epoch)
{
    return REDAWeakReference{nullptr, index, epoch};
}

// Zeroes the record first, so only the range and the whole seconds of the time vary between
// examples. Equal first and last make a range of one number, as in nack(7, 7).
COMMENDSrReaderNackInfo nack(int64_t first, int64_t last, int32_t sec = 0)
{
    COMMENDSrReaderNackInfo n = {};
    n.firstSn = REDASequenceNumber_fromInt64(first);
    n.lastSn = REDASequenceNumber_fromInt64(last);
    n.nackTime = {sec, 0};
    return n;
}

TEST(OrderingsTest, ExamplesAsOneTable)
{
    // The values pull against each other to pin the order of the fields. g2 beats g1 only if
    // 0x80000000 is read as unsigned. g1multicast has the lower reference but the higher kind, and
    // must win. g1bigger has 1400 against -1 yet loses to kind 1, so kind comes before that field.
    // g1 against g1bigger has the higher reference and still loses, so the reference comes last.
    const COMMENDWriterGroupKey g1 = {5, -1, wr(1, 1), 0};
    const COMMENDWriterGroupKey g1multicast = {5, -1, wr(0, 0), 1};
    const COMMENDWriterGroupKey g1bigger = {5, 1400, wr(0, 0), 0};
    const COMMENDWriterGroupKey g2 = {0x80000000u, -1, wr(0, 0), 1};
    // l1multi has the lower reference (1 against 9) and must still be greater, by its kind.
    // Between l1 and l1other the index 9 is below 10 while the epoch 9 is above 0, so the index
    // has to decide first.
    const COMMENDWriterServiceLocatorKey l1 = {7, wr(9, 9), 0};
    const COMMENDWriterServiceLocatorKey l1multi = {7, wr(1, 1), 1};
    const COMMENDWriterServiceLocatorKey l1other = {7, wr(10, 0), 0};
    const COMMENDWriterServiceWriterReaderLocatorKey r1 = {3, wr(1, 1), wr(5, 0)};
    const COMMENDWriterServiceWriterReaderLocatorKey r2 = {3, wr(1, 1), wr(6, 0)};
    // The second references point the other way (0 against 9), so the expected 1 can only come
    // from the first ones, 2 against 1.
    const COMMENDWriterServiceWriterReaderGroupKey rg1 = {3, wr(2, 0), wr(0, 0)};
    const COMMENDWriterServiceWriterReaderGroupKey rg2 = {3, wr(1, 0), wr(9, 0)};
    // An earlier deadline is the greater one: 1 s against 2 s gives 1, and one fraction unit more
    // than 2 s gives -1.
    const JIXNtpTime oneSecond = {1, 0}, twoSeconds = {2, 0}, twoAndBit = {2, 1};
    const JIXNtpTime negative = {-1, 0};
    const int32_t high = 10, low = -3;
    const COMMENDWriterServiceJobPriorityKey p10early = {10, {1, 0}};
    const COMMENDWriterServiceJobPriorityKey p10late = {10, {5, 0}};
    // Has the earliest deadline of the three keys and must still lose to priority 10, since the
    // deadline counts only between equal priorities.
    const COMMENDWriterServiceJobPriorityKey p3 = {3, {0, 0}};
    const uint8_t threadA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Differs from threadA in the last octet alone. Read as signed, 0x80 would be -128 and fall
    // below 8, which would turn the expected -1 around.
    const uint8_t threadB[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
    // Ranges that overlap compare as 0, so 0 does not mean equal here: [7,7] lies inside [5,9].
    // Otherwise the range with the lower numbers is the greater.
    const COMMENDSrReaderNackInfo n59 = nack(5, 9, 1), n77 = nack(7, 7, 2);
    const COMMENDSrReaderNackInfo n1010 = nack(10, 10, 1), n33 = nack(3, 3, 0);
    // Neighbouring numbers on both sides of the 32-bit boundary: high 0 with low 0xFFFFFFFF, then
    // high 1 with low 0. A compare of the low words alone would reverse them.
    const COMMENDSrReaderNackInfo wrapLow = nack(0xFFFFFFFFll, 0xFFFFFFFFll);
    const COMMENDSrReaderNackInfo wrapHigh = nack(0x100000000ll, 0x100000000ll);

    using Fn = std::function<int(const void *, const void *)>;
    const struct {
        const char *name;
        Fn fn;
        const void *a;
        const void *b;
        int expected;
    } cases[] = {
        {"group: oid decides, unsigned", COMMENDWriterGroupKey_compare, &g2, &g1, 1},
        {"group: kind 1 is the greater", COMMENDWriterGroupKey_compare, &g1multicast, &g1, 1},
        {"group: kind 0 below kind 1", COMMENDWriterGroupKey_compare, &g1bigger, &g1multicast, -1},
        {"group: reserved signed", COMMENDWriterGroupKey_compare, &g1, &g1bigger, -1},
        {"group: equal", COMMENDWriterGroupKey_compare, &g1, &g1, 0},
        {"locator: kind before reference", COMMENDWriterServiceLocatorKey_compare, &l1multi, &l1, 1},
        {"locator: reference", COMMENDWriterServiceLocatorKey_compare, &l1, &l1other, -1},
        {"writer-reader-locator: second reference", COMMENDWriterServiceWriterReaderLocatorKey_compare, &r1, &r2, -1},
        {"writer-reader-group: first reference", COMMENDWriterServiceWriterReaderGroupKey_compare, &rg1, &rg2, 1},
        {"deadline 1 s vs 2 s", COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, &oneSecond, &twoSeconds, 1},
        {"deadline by fraction", COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, &twoAndBit, &twoSeconds, -1},
        {"deadline signed seconds", COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, &negative, &oneSecond, 1},
        {"deadline equal", COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, &oneSecond, &oneSecond, 0},
        {"priority higher", COMMENDWriterServiceJobDispatcherPriorityCompareFnc, &high, &low, 1},
        {"priority lower", COMMENDWriterServiceJobDispatcherPriorityCompareFnc, &low, &high, -1},
        {"priority+deadline by priority", COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc, &p3, &p10late, -1},
        {"priority+deadline by deadline", COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc, &p10early, &p10late, 1},
        {"thread keys unsigned octets", COMMENDWriterServiceJobDispatcherThreadCompareFnc, threadA, threadB, -1},
        {"thread keys equal", COMMENDWriterServiceJobDispatcherThreadCompareFnc, threadA, threadA, 0},
        {"nack [5,9] vs [7,7]", COMMENDSrReader_nackInfoCompareBySN, &n59, &n77, 0},
        {"nack [5,9] vs [10,10]", COMMENDSrReader_nackInfoCompareBySN, &n59, &n1010, 1},
        {"nack [5,9] vs [3,3]", COMMENDSrReader_nackInfoCompareBySN, &n59, &n33, -1},
        {"nack across the low-word wrap", COMMENDSrReader_nackInfoCompareBySN, &wrapHigh, &wrapLow, -1},
        {"nack time later", COMMENDSrReader_nackInfoCompareByTime, &n77, &n59, 1},
        {"nack time equal", COMMENDSrReader_nackInfoCompareByTime, &n59, &n1010, 0},
    };
    // The results are matched exactly, so a compare that returned some other positive or negative
    // number would fail too.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, c.fn(c.a, c.b)) << c.name;
    }

    /* A missing argument compares the pointers. */
    const Fn withPointers[] = {COMMENDWriterServiceJobDispatcherDeadlineCompareFnc,
                               COMMENDWriterServiceJobDispatcherPriorityCompareFnc,
                               COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc,
                               COMMENDWriterServiceJobDispatcherThreadCompareFnc};
    // The address given is that of a single int32_t, smaller than a deadline or a thread key. The
    // calls rely on each compare settling a null argument before it reads through either pointer.
    for (const auto &fn : withPointers) {
        EXPECT_EQ(1, fn(&high, nullptr));
        EXPECT_EQ(-1, fn(nullptr, &high));
        EXPECT_EQ(0, fn(nullptr, nullptr));
    }
}

TEST(OrderingsTest, CopyFunctionsFillTheKey)
{
    const COMMENDWriterServiceJobSchedulingRecord record = {7, {3, 4}};
    // Priority -1 counts as not assigned, so the copy takes 7 from the record.
    COMMENDWriterServiceJobPriorityKey unset = {-1, {0, 0}};
    COMMENDWriterServiceJobDispatcherPriorityCopyFnc(&unset, &record);
    EXPECT_EQ(7, unset.priority);
    EXPECT_EQ(3, unset.deadline.sec);
    EXPECT_EQ(4u, unset.deadline.frac);
    // With priority 2 already set only the deadline is taken over; the next checks expect 2 and 3
    // s.
    COMMENDWriterServiceJobPriorityKey set = {2, {0, 0}};
    COMMENDWriterServiceJobDispatcherPriorityCopyFnc(&set, &record);
    EXPECT_EQ(2, set.priority); /* an assigned priority stays */
    EXPECT_EQ(3, set.deadline.sec);
    JIXNtpTime deadline = {0, 0};
    COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(&deadline, &record);
    EXPECT_EQ(3, deadline.sec);
    EXPECT_EQ(4u, deadline.frac);
}

}  // namespace

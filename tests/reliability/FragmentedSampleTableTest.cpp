/* Tests of COMMENDFragmentedSampleTable: fragment counts and nodes, out of
 * order and repeated reassembly, the missing-fragment report, the limits of
 * the pool and of a sample, and hostile wire values (run under ASan: any
 * access outside a buffer fails the test). */
#include "reliability/FragmentedSampleTable.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Drives the fragment table through its C interface and checks return values, reason codes,
// refusal counters and the reassembled octets. Most tests build a FragmentTable, which owns one
// resource pool and one table on it, with limits given by property(). The usual path is
// assertSample to announce a sample's size and fragment size, add to hand over runs of fragments
// cut from sampleBytes, then getBitmap or getData to see what is still open or finished. Fragment
// numbers count from 1, while the reported bitmaps count indices from 0.
REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

// Builds the pool limits in the field order of the property struct. A limit of -1 means none,
// which is also the default for the two buffer sizes.
COMMENDFragmentedSampleTableResourcePoolProperty property(
    int maxSamples, int perTable, int maxFragments, int sampleBuffer = -1,
    int paramsBuffer = -1)
{
    // The initial count is 2, or the maximum if that is smaller: maxSamples 1 gives 1 and 4 gives
    // 2. The value -1 has to be handled first, because std::min(2, -1) would yield -1 as a
    // starting count.
    const int initial = maxSamples == -1 ? 2 : std::min(2, maxSamples);
    return {initial, maxSamples, perTable, maxFragments, sampleBuffer, paramsBuffer};
}

/* The octets of a sample: octet i is a function of i. */
std::vector<char> sampleBytes(size_t size)
{
    std::vector<char> bytes(size);
    // i * 7 alone repeats after 256 octets, so blocks that far apart would look equal. Adding i /
    // 251 shifts them: octet 0 is 0, while octet 256 is 1792 + 1, stored as 1. A fragment copied
    // to the wrong place then shows up when the sample is compared.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Owns a pool and the one table on it for the length of a scope. Both pointers are public, so a
// test can read the counters and call the C functions with arguments the helpers cannot express.
class FragmentTable {
public:
    explicit FragmentTable(const COMMENDFragmentedSampleTableResourcePoolProperty &p)
    {
        pool = COMMENDFragmentedSampleTableResourcePool_new(&p);
        // gtest's fatal ASSERT macros cannot be used in a constructor or destructor, hence EXPECT
        // here.
        EXPECT_NE(nullptr, pool);
        table = COMMENDFragmentedSampleTable_new(pool);
        EXPECT_NE(nullptr, table);
    }
    ~FragmentTable()
    {
        // The table has to go first, since the pool refuses deletion while a table on it exists.
        // Expecting 1 from the pool makes each test that uses this class also check that the pool
        // could be given back.
        COMMENDFragmentedSampleTable_delete(table);
        EXPECT_EQ(1, COMMENDFragmentedSampleTableResourcePool_delete(pool));
    }
    /* Adds fragments first..first+count-1 (1-based) of bytes. */
    int add(uint32_t s, const std::vector<char> &bytes, int fragmentSize,
            uint32_t first, int count, const JIXNtpTime *time = nullptr)
    {
        // Turns the 1-based fragment number into an octet offset: fragment 3 of size 1000 starts
        // at 2000. The cast comes before the multiplication, so the product is computed in size_t.
        const size_t offset = static_cast<size_t>(first - 1) * fragmentSize;
        size_t length = static_cast<size_t>(count) * fragmentSize;
        // The last fragment may be shorter than the others. For 4500 octets in fragments of 1000,
        // fragment 5 starts at 4000 and its length is cut from 1000 to 500.
        if (offset + length > bytes.size()) length = bytes.size() - offset;
        REDABuffer data = {static_cast<int32_t>(length),
                           const_cast<char *>(bytes.data() + offset)};
        const REDASequenceNumber q = sn(s);
        return COMMENDFragmentedSampleTable_addFragments(table, &q, first, count,
                                                         &data, time);
    }
    // Announces sample s, or repeats its announcement. Tests that don't care about the failure
    // reason leave it out, and a local then takes it, so the table gets a valid pointer either
    // way.
    int assertSample(uint32_t s, uint32_t size, int fragmentSize,
                     const REDABuffer *params = nullptr, int *reason = nullptr)
    {
        const REDASequenceNumber q = sn(s);
        int ignored = -1;
        return COMMENDFragmentedSampleTable_assertSample(
            table, &q, size, fragmentSize, params,
            reason != nullptr ? reason : &ignored);
    }
    // Tells whether getData hands out the sample, which it does only once no fragment is missing.
    // out is filled on success and left untouched otherwise.
    bool complete(uint32_t s, std::vector<char> *out = nullptr)
    {
        const REDASequenceNumber q = sn(s);
        REDABuffer data, params;
        int hasParams, hasTime;
        JIXNtpTime time;
        if (!COMMENDFragmentedSampleTable_getData(table, &q, &data, &hasParams,
                                                  &params, &hasTime, &time)) {
            return false;
        }
        if (out != nullptr) out->assign(data.pointer, data.pointer + data.length);
        return true;
    }
    COMMENDFragmentedSampleTableResourcePool *pool = nullptr;
    COMMENDFragmentedSampleTable *table = nullptr;
};

TEST(FragmentedSampleTableTest, FragmentCountsAndNodesOf100000Octets)
{
    // The fragment count is the size divided by the fragment size, rounded up: 100000 / 600 gives
    // 167, the last one holding 400 octets. A bitmap node covers 256 fragments, so 1000 fragments
    // need 4 nodes and 167 need one.
    const struct { int fragmentSize; int fragments; int nodes; } cases[] = {
        {1000, 100, 1}, {600, 167, 1}, {100, 1000, 4}};
    const std::vector<char> bytes = sampleBytes(100000);
    for (const auto &c : cases) {
        /* One sample of at most 1000 fragments: exactly 4 bitmap nodes
         * exist, so a sample needing more could not be built. */
        FragmentTable t(property(1, 1, 1000));
        ASSERT_EQ(1, t.assertSample(1, 100000, c.fragmentSize)) << c.fragmentSize;
        /* A run past the last fragment is refused, the last is accepted. */
        EXPECT_EQ(0, t.add(1, bytes, c.fragmentSize, c.fragments + 1, 1));
        // The run starts at a valid fragment but its second one lies past the end, so the whole
        // run is refused. The bitmap read below would be the same had the last fragment been kept,
        // but the following add has to succeed in either case.
        EXPECT_EQ(0, t.add(1, bytes, c.fragmentSize, c.fragments, 2));
        ASSERT_EQ(1, t.add(1, bytes, c.fragmentSize, c.fragments, 1));
        MIGRtpsBitmap missing;
        const REDASequenceNumber q = sn(1);
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_getBitmap(t.table, &q, &missing));
        EXPECT_EQ(0u, missing.base.low) << c.fragmentSize;
        // Only the last fragment is there. With one node the open indices run from 0 to the one
        // before it, so 100 fragments report 99 bits. With 4 nodes the report stops at the end of
        // the first node, which is wholly open: 256 bits.
        EXPECT_EQ(c.nodes == 1 ? c.fragments - 1 : 256, missing.numBits);
        /* Everything but the last fragment, in runs of 7. */
        for (int f = 1; f < c.fragments; f += 7) {
            // Stops short of the last fragment, which was added above: with 1000 fragments the
            // final run is 995 to 999. Some runs also straddle two nodes, such as 253 to 259,
            // whose indices 252 to 258 cross the border at 256.
            const int n = std::min(7, c.fragments - f);
            ASSERT_EQ(1, t.add(1, bytes, c.fragmentSize, f, n)) << f;
        }
        std::vector<char> out;
        ASSERT_TRUE(t.complete(1, &out)) << c.fragmentSize;
        EXPECT_TRUE(out == bytes) << c.fragmentSize;
    }
}

TEST(FragmentedSampleTableTest, OutOfOrderAndRepeatedFragmentsReassemble)
{
    // With no limit on samples or fragments, buffers have to be sized by the sample rather than by
    // the pool's settings.
    FragmentTable t(property(-1, 4, -1));
    const std::vector<char> bytes = sampleBytes(4500);
    ASSERT_EQ(1, t.assertSample(9, 4500, 1000));
    const JIXNtpTime late = {7, 7}, first = {1, 2};
    // Fragments 3 to 5 arrive first, 2500 octets because the fifth holds 500. Their time, late,
    // must not become the sample's timestamp.
    ASSERT_EQ(1, t.add(9, bytes, 1000, 3, 3, &late));
    ASSERT_EQ(1, t.add(9, bytes, 1000, 4, 1, &late)); /* repeated */
    EXPECT_FALSE(t.complete(9));
    ASSERT_EQ(1, t.add(9, bytes, 1000, 2, 1));
    EXPECT_FALSE(t.complete(9));
    ASSERT_EQ(1, t.add(9, bytes, 1000, 1, 1, &first));
    // The sample is already complete here. A repeated run is still accepted, so a resent fragment
    // is no error for the caller.
    ASSERT_EQ(1, t.add(9, bytes, 1000, 1, 2, &first)); /* repeated again */

    const REDASequenceNumber q = sn(9);
    REDABuffer data, params;
    // Starting from 5, a value getData does not report, the checks for 0 and 1 below prove that
    // both flags were written.
    int hasParams = 5, hasTime = 5;
    JIXNtpTime time = {0, 0};
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getData(t.table, &q, &data, &hasParams,
                                                      &params, &hasTime, &time));
    EXPECT_EQ(4500, data.length);
    EXPECT_EQ(0, std::memcmp(data.pointer, bytes.data(), 4500));
    EXPECT_EQ(0, hasParams);
    EXPECT_EQ(1, hasTime);
    EXPECT_EQ(1, time.sec); /* only fragment 1 sets the timestamp */
    EXPECT_EQ(2u, time.frac);
    // Reading a complete sample does not use it up: the second call succeeds as the first did.
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getData(t.table, &q, &data, &hasParams,
                                                      &params, &hasTime, &time));
}

TEST(FragmentedSampleTableTest, MissingFragmentsOfTheFirstIncompleteNode)
{
    FragmentTable t(property(-1, 4, -1));
    const std::vector<char> bytes = sampleBytes(600);
    // One octet per fragment makes fragment f index f - 1. The nodes cover indices 0 to 255, 256
    // to 511 and 512 to 599.
    ASSERT_EQ(1, t.assertSample(3, 600, 1)); /* 600 fragments, 3 nodes */
    for (int f = 1; f <= 600; ++f) {
        // Leaves two gaps in the first node (indices 10 and 20), one in the second (299) and one
        // in the third (599), so the reports can be seen moving from node to node.
        if (f != 11 && f != 21 && f != 300 && f != 600) {
            ASSERT_EQ(1, t.add(3, bytes, 1, f, 1));
        }
    }
    const REDASequenceNumber q = sn(3);
    MIGRtpsBitmap m;
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getBitmap(t.table, &q, &m));
    EXPECT_EQ(10u, m.base.low); /* index of fragment 11 */
    EXPECT_EQ(11, m.numBits);   /* up to index 20 */
    // The highest bit stands for the base. Index 10 is bit 0, or 0x80000000, and index 20 is bit
    // 10, or 0x80000000 shifted right by 10, which is 0x00200000.
    EXPECT_EQ(0x80200000u, m.bits[0]);
    ASSERT_EQ(1, t.add(3, bytes, 1, 11, 1));
    ASSERT_EQ(1, t.add(3, bytes, 1, 21, 1));
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getBitmap(t.table, &q, &m));
    // Fragment 600 is missing as well, but it belongs to the third node and has to wait until the
    // second is full.
    EXPECT_EQ(299u, m.base.low); /* the second node only */
    EXPECT_EQ(1, m.numBits);
    ASSERT_EQ(1, t.add(3, bytes, 1, 300, 1));
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getBitmap(t.table, &q, &m));
    EXPECT_EQ(599u, m.base.low); /* the last node's part ends at 599 */
    EXPECT_EQ(1, m.numBits);

    /* The lowest incomplete sample is reported first. */
    ASSERT_EQ(1, t.assertSample(1, 10, 1));
    // Sample 1 now has the lowest number but is complete, so the search has to pass over it and
    // report sample 3.
    ASSERT_EQ(1, t.add(1, bytes, 1, 1, 10));
    int found = 0;
    REDASequenceNumber which;
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getFirstIncompleteSample(t.table, &found, &which, &m));
    EXPECT_EQ(1, found);
    EXPECT_EQ(3u, which.low);
    ASSERT_EQ(1, t.add(3, bytes, 1, 600, 1));
    // The two queries say "nothing missing" differently. getBitmap returns 0 for a complete
    // sample, while getFirstIncompleteSample returns 1 and sets found to 0, so its return value
    // alone tells the caller nothing about open samples.
    EXPECT_EQ(0, COMMENDFragmentedSampleTable_getBitmap(t.table, &q, &m));
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getFirstIncompleteSample(t.table, &found, &which, &m));
    EXPECT_EQ(0, found);
}

TEST(FragmentedSampleTableTest, OrderingLookupAndRemoval)
{
    FragmentTable t(property(-1, 8, -1));
    // Asserted out of order on purpose: the lowest number, 2, comes second, so a table that merely
    // appended would report 5.
    for (uint32_t s : {5u, 2u, 9u, 7u}) ASSERT_EQ(1, t.assertSample(s, 10, 4)) << s;
    REDASequenceNumber low;
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_lookupLowestSn(t.table, &low));
    EXPECT_EQ(2u, low.low);
    EXPECT_EQ(4, t.table->sampleCount);
    const REDASequenceNumber seven = sn(7), six = sn(6), hundred = sn(100);
    COMMENDFragmentedSampleTable_removeSample(t.table, &seven);
    COMMENDFragmentedSampleTable_removeSample(t.table, &six); /* not there */
    EXPECT_EQ(3, t.table->sampleCount);
    // The bound need not be in the table, as 7 was just removed. 2 and 5 lie below it and go; 9
    // stays.
    COMMENDFragmentedSampleTable_removeSamplesBelow(t.table, &seven);
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_lookupLowestSn(t.table, &low));
    EXPECT_EQ(9u, low.low);
    EXPECT_EQ(1, t.table->sampleCount);
    /* A chosen sample goes, wherever it lies; the others stay in order. */
    for (uint32_t s : {4u, 11u, 6u}) ASSERT_EQ(1, t.assertSample(s, 10, 4)) << s;
    // Captures nothing, so it converts to a plain function pointer. The unnamed first parameter is
    // the caller's context, passed as nullptr below.
    const auto even = [](void *, const REDASequenceNumber *q) { return q->low % 2 == 0 ? 1 : 0; };
    EXPECT_EQ(2, COMMENDFragmentedSampleTable_removeSamplesWhere(t.table, even, nullptr));
    EXPECT_EQ(2, t.table->sampleCount);
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_lookupLowestSn(t.table, &low));
    EXPECT_EQ(9u, low.low);
    EXPECT_EQ(1, t.assertSample(4, 10, 4)) << "4 was unlinked and can come again";
    EXPECT_EQ(3, t.table->sampleCount);
    COMMENDFragmentedSampleTable_removeSamplesBelow(t.table, &hundred);
    // Both ends of the list have to be cleared when the last sample goes; a tail left behind would
    // point at a removed sample.
    EXPECT_EQ(nullptr, t.table->head);
    EXPECT_EQ(nullptr, t.table->tail);
    EXPECT_EQ(0, COMMENDFragmentedSampleTable_lookupLowestSn(t.table, &low));
    /* The highest possible number is removed by delete too. */
    const REDASequenceNumber max = REDA_SEQUENCE_NUMBER_MAX;
    int reason;
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_assertSample(t.table, &max, 10, 4, nullptr, &reason));
}

TEST(FragmentedSampleTableTest, AssertRefusalsAndReasons)
{
    // The pool has room for 3 samples but a table may hold 2, so the refusal of a third sample
    // below comes from the table's own limit and not from an exhausted pool.
    FragmentTable t(property(3, 2, 512));
    int reason = -1;
    ASSERT_EQ(1, t.assertSample(1, 5000, 1000));
    /* The same sample with other sizes: reason 2, the sample stays. */
    EXPECT_EQ(0, t.assertSample(1, 5000, 500, nullptr, &reason));
    EXPECT_EQ(2, reason);
    EXPECT_EQ(0, t.assertSample(1, 4000, 1000, nullptr, &reason));
    EXPECT_EQ(2, reason);
    // Announcing a sample again with the sizes it already has succeeds and adds nothing: the count
    // stays at 1. Other sizes are refused, as the fragments already stored were placed by the old
    // ones.
    EXPECT_EQ(1, t.assertSample(1, 5000, 1000));
    EXPECT_EQ(1, t.table->sampleCount);
    /* Too many fragments: reason 3. */
    EXPECT_EQ(0, t.assertSample(2, 513000, 1000, nullptr, &reason));
    EXPECT_EQ(3, reason);
    ASSERT_EQ(1, t.assertSample(2, 512000, 1000));
    /* Table full: reason 1. */
    EXPECT_EQ(0, t.assertSample(3, 10, 1, nullptr, &reason));
    EXPECT_EQ(1, reason);

    /* 2500 octets at fragment 511 of 1000 each cover 510..512: refused. */
    const std::vector<char> bytes = sampleBytes(2500);
    REDABuffer data = {2500, const_cast<char *>(bytes.data())};
    const REDASequenceNumber two = sn(2);
    LogCapture log;
    EXPECT_EQ(0, COMMENDFragmentedSampleTable_addFragments(t.table, &two, 511, 3, &data, nullptr));
    // The number in the message is an index counted from 0: three fragments from index 510 end at
    // 512, while the last allowed index is 511.
    EXPECT_TRUE(log.contains("lastFragmentNum = 512 >maxfrags = 513")) << log.text();
    /* The last two fragments (512000 octets: both whole) need 2000 octets:
     * 1500 would leave half of fragment 512 unwritten. */
    data.length = 1500;
    EXPECT_EQ(0, COMMENDFragmentedSampleTable_addFragments(t.table, &two, 511, 2, &data, nullptr));
    data.length = 2000;
    EXPECT_EQ(1, COMMENDFragmentedSampleTable_addFragments(t.table, &two, 511, 2, &data, nullptr));
}

/* What one announcement may make the table allocate is bounded by the
 * reader's limits: its data buffer, maxFragmentsPerSample, and without
 * either the unlimited bounds. Refusals allocate nothing and are counted. */
TEST(FragmentedSampleTableTest, SizesBeyondTheReadersLimitsAreRefusedAndCounted)
{
    constexpr uint32_t CAP = COMMEND_FST_UNLIMITED_SAMPLE_SIZE_MAX;
    constexpr int32_t FRAGMENTS = COMMEND_FST_UNLIMITED_FRAGMENT_COUNT_MAX;
    // Rows come in pairs around a limit, the value just past it and the limit itself, so an
    // off-by-one in either direction fails. In the last row 512 fragments of 65535 octets are
    // accepted with no buffer size set, so there the fragment limit bounds the sample.
    const struct {
        const char *name;
        COMMENDFragmentedSampleTableResourcePoolProperty pool;
        uint32_t size;
        int32_t fragmentSize;
        int accepted;
    } cases[] = {
        {"unlimited: 2^31 - 1 in fragments of 1", property(-1, 4, -1), 0x7FFFFFFFu, 1, 0},
        {"unlimited: 2^31 - 1 in fragments of 64000", property(-1, 4, -1), 0x7FFFFFFFu, 64000, 0},
        {"unlimited: one octet over the size bound", property(-1, 4, -1), CAP + 1, 65535, 0},
        {"unlimited: the size bound", property(-1, 4, -1), CAP, 65535, 1},
        {"unlimited: one fragment over the count bound", property(-1, 4, -1), FRAGMENTS + 1, 1, 0},
        {"unlimited: the count bound", property(-1, 4, -1), FRAGMENTS, 1, 1},
        {"fixed buffer: one octet over it", property(4, 4, -1, 3000), 3001, 1, 0},
        {"fixed buffer: 3000 fragments of 1", property(4, 4, -1, 3000), 3000, 1, 1},
        {"512 fragments: 2^31 - 1 in fragments of 1", property(-1, 4, 512), 0x7FFFFFFFu, 1, 0},
        {"512 fragments: 512 x 65535", property(-1, 4, 512), 512u * 65535u, 65535, 1},
    };
    for (const auto &c : cases) {
        // A fresh pool for each row keeps its counter at 0, so the expected count is simply 0 or
        // 1.
        FragmentTable t(c.pool);
        int reason = -1;
        EXPECT_EQ(c.accepted, t.assertSample(1, c.size, c.fragmentSize, nullptr, &reason))
            << c.name;
        EXPECT_EQ(c.accepted ? 0 : 1, t.pool->refusedSampleCount) << c.name;
        EXPECT_EQ(c.accepted, t.table->sampleCount) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(COMMEND_FST_FAILURE_TOO_MANY, reason) << c.name;
        }
    }
}

/* A sample is complete only once every one of its octets was written:
 * data that stops inside a fragment does not mark it, whatever the
 * fragment limit. */
TEST(FragmentedSampleTableTest, ShortDataNeverCompletesASample)
{
    // Runs once without a fragment limit and once with 64, as the short-data rule must not depend
    // on which of the two is in use.
    for (int maxFragments : {-1, 64}) {
        SCOPED_TRACE(maxFragments);
        FragmentTable t(property(-1, 4, maxFragments));
        const std::vector<char> bytes = sampleBytes(3500);
        const REDASequenceNumber one = sn(1), two = sn(2);
        // The rows build on each other, so their order matters. Sample 1 is finished by its third
        // row; sample 2 gets its last fragment first and is finished by the final row, whose 3000
        // octets fill the first three fragments.
        const struct {
            const char *name;
            const REDASequenceNumber *sample;
            uint32_t first;
            int count;
            int32_t length;
            int accepted;
        } adds[] = {
            /* sample 1: 703 octets in one fragment of 9818 */
            {"258 of the 703 octets", &one, 1, 1, 258, 0},
            {"702 of the 703 octets", &one, 1, 1, 702, 0},
            {"all 703 octets", &one, 1, 1, 703, 1},
            /* sample 2: 3500 octets in fragments of 1000, the last 500 */
            {"a middle fragment one octet short", &two, 2, 1, 999, 0},
            {"two fragments and a half", &two, 1, 3, 2500, 0},
            {"the last fragment one octet short", &two, 4, 1, 499, 0},
            {"the last fragment", &two, 4, 1, 500, 1},
            {"the first three", &two, 1, 3, 3000, 1},
        };
        ASSERT_EQ(1, t.assertSample(1, 703, 9818));
        ASSERT_EQ(1, t.assertSample(2, 3500, 1000));
        int64_t refused = 0;
        for (const auto &a : adds) {
            // Uses the fragment size the sample was announced with. Fragment 4 of sample 2 starts
            // at 3000, where the remaining 500 octets are its full length.
            const size_t offset = static_cast<size_t>(a.first - 1) * (a.sample == &one ? 9818 : 1000);
            REDABuffer data = {a.length, const_cast<char *>(bytes.data() + offset)};
            if (!a.accepted) {
                // Looks at what earlier rows left behind: before the 702-octet row, the refused
                // 258 octets must not have completed the sample.
                EXPECT_FALSE(t.complete(a.sample->low)) << a.name;
            }
            EXPECT_EQ(a.accepted, COMMENDFragmentedSampleTable_addFragments(
                                      t.table, a.sample, a.first, a.count, &data, nullptr))
                << a.name;
            // The counter belongs to the pool, so refusals for both samples add up and it never
            // goes back within one pass.
            refused += a.accepted ? 0 : 1;
            EXPECT_EQ(refused, t.pool->refusedFragmentCount) << a.name;
        }
        std::vector<char> out;
        ASSERT_TRUE(t.complete(1, &out));
        EXPECT_TRUE(out == std::vector<char>(bytes.begin(), bytes.begin() + 703));
        ASSERT_TRUE(t.complete(2, &out));
        EXPECT_TRUE(out == bytes);
    }
}

TEST(FragmentedSampleTableTest, SamplePoolExhaustionGivesReason1AndLeaksNothing)
{
    // Here the pool is the tighter limit: 2 samples in all against 10 per table. Its exhaustion
    // gives the same reason 1 as a full table.
    FragmentTable t(property(2, 10, 300));
    int reason = -1;
    ASSERT_EQ(1, t.assertSample(1, 300, 1));
    ASSERT_EQ(1, t.assertSample(2, 300, 1));
    EXPECT_EQ(0, t.assertSample(3, 300, 1, nullptr, &reason));
    EXPECT_EQ(1, reason);
    const REDASequenceNumber one = sn(1);
    COMMENDFragmentedSampleTable_removeSample(t.table, &one);
    // A sample of 300 fragments needs a buffer and two bitmap nodes. Anything the refused attempt
    // had kept would be lacking now, so success with just one sample removed shows that it gave
    // everything back.
    EXPECT_EQ(1, t.assertSample(3, 300, 1));
}

TEST(FragmentedSampleTableTest, InlineQosIsCopiedOnceAndReplacedOnRequest)
{
    // The same steps run with buffers sized by the sample and with fixed ones of 100 octets for
    // data and 16 for inline QoS. The sample of 100 octets fills the fixed buffer exactly.
    const COMMENDFragmentedSampleTableResourcePoolProperty props[] = {
        property(-1, 4, -1), property(4, 4, 64, 100, 16)};
    for (const auto &p : props) {
        FragmentTable t(p);
        char q1[] = "abcdefgh", q2[] = "XYZ";
        REDABuffer b1 = {8, q1}, b2 = {3, q2};
        int reason = -1;
        ASSERT_EQ(1, t.assertSample(4, 100, 10, &b1));
        ASSERT_EQ(1, t.assertSample(4, 100, 10, &b2)); /* kept b1 */
        const REDASequenceNumber four = sn(4), five = sn(5);
        REDABuffer got;
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_getParams(t.table, &four, &got));
        EXPECT_EQ(8, got.length);
        EXPECT_EQ(0, std::memcmp(got.pointer, q1, 8));
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_assertSampleParams(t.table, &four, &b2, &reason));
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_getParams(t.table, &four, &got));
        // The replacement is shorter than the first QoS, so the stored length has to shrink from 8
        // to 3 along with the octets.
        EXPECT_EQ(3, got.length);
        EXPECT_EQ(0, std::memcmp(got.pointer, q2, 3));
        EXPECT_EQ(0, COMMENDFragmentedSampleTable_assertSampleParams(t.table, &five, &b2, &reason));
        // Reason 4 means the sample is unknown: sample 5 was never announced, and setting its QoS
        // must not create it.
        EXPECT_EQ(4, reason);
        EXPECT_EQ(0, COMMENDFragmentedSampleTable_getParams(t.table, &five, &got));
    }
}

/* An empty inline QoS (no octets, no pointer) replaces the sample's one
 * without reading through the missing pointer (run under UBSan). */
TEST(FragmentedSampleTableTest, EmptyInlineQosReplacesTheSamplesOne)
{
    const COMMENDFragmentedSampleTableResourcePoolProperty props[] = {
        property(-1, 4, -1), property(4, 4, 64, 100, 16)};
    for (const auto &p : props) {
        FragmentTable t(p);
        char q1[] = "abcdefgh";
        REDABuffer b1 = {8, q1}, empty = {0, nullptr};
        ASSERT_EQ(1, t.assertSample(4, 100, 100, &b1));
        const REDASequenceNumber four = sn(4);
        int reason = -1;
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_assertSampleParams(t.table, &four, &empty, &reason));
        // Starts at -1 so that the 0 expected below must have been written by getParams.
        REDABuffer got = {-1, nullptr};
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_getParams(t.table, &four, &got));
        EXPECT_EQ(0, got.length);
        const std::vector<char> bytes = sampleBytes(100);
        ASSERT_EQ(1, t.add(4, bytes, 100, 1, 1));
        REDABuffer data, params;
        int hasParams = 5, hasTime = 5;
        JIXNtpTime time;
        ASSERT_EQ(1, COMMENDFragmentedSampleTable_getData(t.table, &four, &data, &hasParams,
                                                          &params, &hasTime, &time));
        // An empty QoS counts as none here, although getParams still succeeds for the same sample
        // with length 0.
        EXPECT_EQ(0, hasParams);
    }
}

/* checkFragments decides on a run as addFragments does, before any
 * sample is there, and counts what it refuses alike; sizes assertSample
 * refuses are left to it. */
TEST(FragmentedSampleTableTest, CheckedRunsAreTheRunsAddFragmentsTakes)
{
    FragmentTable t(property(-1, 4, 512));
    const std::vector<char> bytes = sampleBytes(6000);
    const struct {
        const char *name;
        uint32_t size;
        int fragmentSize;
        uint32_t first;
        int count;
        int32_t length;
        int accepted;
    } runs[] = {
        {"the first fragment", 3500, 1000, 1, 1, 1000, 1},
        {"the short last fragment", 3500, 1000, 4, 1, 500, 1},
        {"the whole sample", 3500, 1000, 1, 4, 3500, 1},
        {"a fragment larger than the sample", 703, 9818, 1, 1, 703, 1},
        {"no fragment", 3500, 1000, 1, 0, 0, 0},
        {"fragment number 0", 3500, 1000, 0, 1, 1000, 0},
        {"a run past the last fragment", 3500, 1000, 4, 2, 1500, 0},
        {"a fragment after the last", 3500, 1000, 5, 1, 1000, 0},
        {"three fragments in 2500 octets", 3500, 1000, 1, 3, 2500, 0},
        {"data past the fragment limit", 600000, 1000, 511, 1, 2500, 0},
    };
    uint32_t s = 0;
    int64_t refused = 0;
    for (const auto &r : runs) {
        EXPECT_EQ(r.accepted, COMMENDFragmentedSampleTable_checkFragments(
                                  t.table, r.size, r.fragmentSize, r.first, r.count, r.length))
            << r.name;
        EXPECT_EQ(0, t.table->sampleCount) << r.name << ": nothing asserted";
        // A refused row raises the counter twice, once for checkFragments and once for
        // addFragments below, so the expected total is carried along instead of being computed
        // from the rows.
        refused += r.accepted ? 0 : 1;
        EXPECT_EQ(refused, t.pool->refusedFragmentCount) << r.name;
        ++s;
        // 600000 / 1000 is 600 fragments, which assertSample would refuse under the limit of 512,
        // so this row is tested with checkFragments alone. s was advanced before, so no number is
        // used twice.
        if (r.size / r.fragmentSize > 512) continue; /* no such sample can be asserted */
        ASSERT_EQ(1, t.assertSample(s, r.size, r.fragmentSize)) << r.name;
        const REDASequenceNumber q = sn(s);
        REDABuffer data = {r.length, const_cast<char *>(bytes.data())};
        EXPECT_EQ(r.accepted, COMMENDFragmentedSampleTable_addFragments(t.table, &q, r.first,
                                                                        r.count, &data, nullptr))
            << r.name;
        refused += r.accepted ? 0 : 1;
        EXPECT_EQ(refused, t.pool->refusedFragmentCount) << r.name;
        // Empties the table again, which the "nothing asserted" check of the next row relies on.
        COMMENDFragmentedSampleTable_removeSample(t.table, &q);
    }
    // With usable sizes, a first fragment and count of 0 are refused, as the rows above show.
    // Getting 1 here proves that bad sizes end the check before the run is looked at, and the
    // counter must not move.
    for (const auto &[size, fragmentSize] :
         {std::pair<uint32_t, int>{0, 1000}, {3500, 0}, {0x80000000u, 1000}}) {
        EXPECT_EQ(1,
                  COMMENDFragmentedSampleTable_checkFragments(t.table, size, fragmentSize, 0, 0, 0))
            << size << " in fragments of " << fragmentSize;
    }
    EXPECT_EQ(refused, t.pool->refusedFragmentCount);
}

TEST(FragmentedSampleTableTest, HostileValuesFailWithoutOutOfBoundsAccess)
{
    /* Fixed buffers of 4000 octets and inline QoS of 16: a sample or QoS
     * beyond them must be refused, not written past the buffer. */
    FragmentTable t(property(4, 4, 512, 4000, 16));
    char qos[64] = {};
    REDABuffer longQos = {17, qos};
    // The two huge sizes use fragments of 2^30 octets, so they need just 2 and 4 fragments and
    // cannot be caught by the fragment limit. Likewise 4001 octets make 5 fragments, and only the
    // data buffer of 4000 is exceeded.
    const struct {
        const char *name;
        uint32_t size;
        int32_t fragmentSize;
        const REDABuffer *params;
        int reason;
    } asserts[] = {
        {"fragment size 0", 100, 0, nullptr, 3},
        {"negative fragment size", 100, -5, nullptr, 3},
        {"sample size 0", 0, 10, nullptr, 3},
        {"sample size 2^31", 0x80000000u, 1 << 30, nullptr, 3},
        {"sample size 2^32 - 1", 0xFFFFFFFFu, 1 << 30, nullptr, 3},
        {"larger than the data buffer", 4001, 1000, nullptr, 3},
        {"qos longer than its buffer", 100, 10, &longQos, 3},
    };
    for (const auto &c : asserts) {
        int reason = -1;
        EXPECT_EQ(0, t.assertSample(1, c.size, c.fragmentSize, c.params, &reason)) << c.name;
        EXPECT_EQ(c.reason, reason) << c.name;
        EXPECT_EQ(0, t.table->sampleCount) << c.name;
    }

    ASSERT_EQ(1, t.assertSample(1, 3500, 1000)); /* 4 fragments, last 500 */
    std::vector<char> big(8000, 'x');
    // The extreme rows aim at the arithmetic: a first number of 2^32 - 1, or a count of 2^31 - 1,
    // would wrap if the end of the run were computed in 32 bits before the range check.
    const struct {
        const char *name;
        uint32_t first;
        int32_t count;
        int32_t length;
    } adds[] = {
        {"fragment number 0", 0, 1, 1000},
        {"count 0", 1, 0, 1000},
        {"negative count", 1, -3, 1000},
        {"run past the sample", 4, 2, 2000},
        {"first past the sample", 5, 1, 1000},
        {"first number 2^32 - 1", 0xFFFFFFFFu, 1, 1000},
        {"count 2^31 - 1", 1, 0x7FFFFFFF, 8000},
        {"data shorter than the run", 1, 3, 2000},
        {"no data", 2, 1, 0},
        {"negative length", 2, 1, -100},
    };
    for (const auto &c : adds) {
        REDABuffer data = {c.length, big.data()};
        const REDASequenceNumber one = sn(1);
        EXPECT_EQ(0, COMMENDFragmentedSampleTable_addFragments(t.table, &one, c.first, c.count, &data, nullptr))
            << c.name;
    }
    const REDASequenceNumber one = sn(1);
    MIGRtpsBitmap m;
    ASSERT_EQ(1, COMMENDFragmentedSampleTable_getBitmap(t.table, &one, &m));
    EXPECT_EQ(0u, m.base.low); /* nothing was marked */
    // All 4 fragments are still open, so none of the refused calls marked one before failing.
    EXPECT_EQ(4, m.numBits);

    /* Data longer than the sample is cut at its end. */
    REDABuffer data = {8000, big.data()};
    // 8000 octets from fragment 4 on would reach fragment 11, beyond the sample but within the
    // limit of 512, so the call is accepted and just the final 500 octets of the sample are taken.
    EXPECT_EQ(1, COMMENDFragmentedSampleTable_addFragments(t.table, &one, 4, 1, &data, nullptr));
    data.length = 3000;
    EXPECT_EQ(1, COMMENDFragmentedSampleTable_addFragments(t.table, &one, 1, 3, &data, nullptr));
    EXPECT_TRUE(t.complete(1));

    /* Unknown sample. */
    const REDASequenceNumber other = sn(2);
    EXPECT_EQ(0, COMMENDFragmentedSampleTable_addFragments(t.table, &other, 1, 1, &data, nullptr));
}

TEST(FragmentedSampleTableTest, PoolIsNotDeletedWhileATableExists)
{
    const auto p = property(2, 2, 10);
    // Managed by hand rather than through FragmentTable, since the test needs two tables on one
    // pool and deletions that fail.
    COMMENDFragmentedSampleTableResourcePool *pool =
        COMMENDFragmentedSampleTableResourcePool_new(&p);
    ASSERT_NE(nullptr, pool);
    COMMENDFragmentedSampleTable *a = COMMENDFragmentedSampleTable_new(pool);
    COMMENDFragmentedSampleTable *b = COMMENDFragmentedSampleTable_new(pool);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    {
        LogCapture log;
        EXPECT_EQ(0, COMMENDFragmentedSampleTableResourcePool_delete(pool));
        EXPECT_TRUE(log.contains("!delete COMMENDFragmentedSampleTableResourcePool"))
            << log.text();
    }
    COMMENDFragmentedSampleTable_delete(a);
    // One table is gone but the other still holds the pool. The refused deletions leave the pool
    // usable, and it goes only after the last table.
    EXPECT_EQ(0, COMMENDFragmentedSampleTableResourcePool_delete(pool));
    COMMENDFragmentedSampleTable_delete(b);
    EXPECT_EQ(1, COMMENDFragmentedSampleTableResourcePool_delete(pool));

    /* A bad property fails creation with the pool named, leaking nothing. */
    const auto bad = COMMENDFragmentedSampleTableResourcePoolProperty{0, 2, 2, 10, -1, -1};
    LogCapture log;
    EXPECT_EQ(nullptr, COMMENDFragmentedSampleTableResourcePool_new(&bad));
    EXPECT_TRUE(log.contains("!create sampleInfoNodePool")) << log.text();
}

/* The bitmap pool is sized as nodes per sample times samples; a product
 * past 2^31 - 1 (65536 x 32768) stays the largest count, not a wrapped one,
 * and a sample of 300000 fragments gets its 1172 nodes. */
TEST(FragmentedSampleTableTest, BitmapPoolLimitOfManyLargeSamplesDoesNotWrap)
{
    const COMMENDFragmentedSampleTableResourcePoolProperty large = {1, 32768, 4, 65535 * 256,
                                                                    -1, -1};
    FragmentTable t(large);
    ASSERT_NE(nullptr, t.pool);
    // 65536 times 32768 is 2^31, one more than a signed 32-bit count can hold. Wrapped, it would
    // come out negative instead of as a very large limit.
    EXPECT_EQ(0x7FFFFFFF,
              REDAFastBufferPool_getProperty(t.pool->bitmapNodePool)->growth.maximal);
    // The pool starts with one sample, so the nodes come from growth: 300000 / 256 is 1171.9,
    // rounded up to 1172.
    EXPECT_EQ(1, t.assertSample(1, 300000, 1));
}

}  // namespace

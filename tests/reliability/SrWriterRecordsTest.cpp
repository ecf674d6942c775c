/* The reliable writer's records: the fragment-job compare used to find a
 * queued job for the same fragments, the area compares' extents, the
 * prints and the per-worker destination arrays. */
#include "reliability/SrWriterRecords.h"

#include "support/LogCapture.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The sequence number decides first, and the fragment ranges count when the numbers are equal: a
// shared fragment gives 0, none gives 1 whichever range lies lower. For two jobs of one sample the
// result therefore tells match from mismatch and not which job comes first; swapping disjoint jobs
// gives 1 both ways.
TEST(SrWriterRecordsTest, FragmentJobCompareCallsOverlappingRangesEqual)
{
    struct Case {
        const char *name;
        // Each initializer is the sequence number as high and low word, then the first and last
        // fragment, both inclusive: 1 to 4 and 4 to 9 share fragment 4 and are equal, 1 to 3 and 4
        // to 9 are not.
        COMMENDSrWriterServiceFragmentJobStorage a, b;
        int expected;
    };
    const Case cases[] = {
        {"lower SN", {{0, 4}, 1, 9}, {{0, 5}, 1, 9}, -1},
        {"higher SN, high word", {{1, 0}, 1, 1}, {{0, 0xFFFFFFFFu}, 1, 1}, 1},
        {"same range", {{0, 5}, 3, 7}, {{0, 5}, 3, 7}, 0},
        {"one-fragment overlap at the end", {{0, 5}, 1, 4}, {{0, 5}, 4, 9}, 0},
        {"one-fragment overlap at the start", {{0, 5}, 4, 9}, {{0, 5}, 1, 4}, 0},
        {"contained", {{0, 5}, 2, 2}, {{0, 5}, 1, 9}, 0},
        {"disjoint, a first", {{0, 5}, 1, 3}, {{0, 5}, 4, 9}, 1},
        {"disjoint, b first", {{0, 5}, 4, 9}, {{0, 5}, 1, 3}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, COMMENDSrWriterServiceFragmentJobStorage_compare(&c.a, &c.b))
            << c.name;
    }
}

TEST(SrWriterRecordsTest, AreaComparesCoverTheirStatedExtent)
{
    /* The remote reader's compare stops before its statistics; the
     * writer's covers only the head up to the history range; the locator
     * record's covers everything, its statistics included. */
    COMMENDSrWriterServiceRemoteReaderRW r1, r2;
    // Clearing the whole structures, padding included, leaves the fields set below as the one
    // difference a compare can find.
    std::memset(&r1, 0, sizeof r1);
    std::memset(&r2, 0, sizeof r2);
    r2.statistics.pushed_sample_count = 7;
    EXPECT_EQ(0, COMMENDSrWriterServiceRemoteReaderRW_compare(&r1, &r2));
    // The differing statistics stay in place for the next two checks, so their -1 and 1 come from
    // groupCount alone, 0 against 1 and then swapped.
    r2.groupCount = 1;
    EXPECT_EQ(-1, COMMENDSrWriterServiceRemoteReaderRW_compare(&r1, &r2));
    EXPECT_EQ(1, COMMENDSrWriterServiceRemoteReaderRW_compare(&r2, &r1));

    COMMENDSrWriterServiceWriterRW w1, w2;
    std::memset(&w1, 0, sizeof w1);
    std::memset(&w2, 0, sizeof w2);
    // This count lies beyond the compared head, so it may differ between equal writers;
    // lastAvailableVirtualSn, set next, lies within it.
    w2.heartbeatCount = 3;
    EXPECT_EQ(0, COMMENDSrWriterServiceWriterRW_compare(&w1, &w2));
    w2.lastAvailableVirtualSn.low = 1;
    EXPECT_EQ(-1, COMMENDSrWriterServiceWriterRW_compare(&w1, &w2));

    COMMENDWriterServiceLocatorRW l1, l2;
    std::memset(&l1, 0, sizeof l1);
    std::memset(&l2, 0, sizeof l2);
    EXPECT_EQ(0, COMMENDWriterServiceLocatorRW_compare(&l1, &l2));
    l2.statisticsBlock.sent_gap_bytes_change = 1;
    EXPECT_EQ(-1, COMMENDWriterServiceLocatorRW_compare(&l1, &l2));

    const COMMENDSrWriterServiceSampleJobStorage s1 = {{0, 1}, 0, 0}, s2 = {{0, 2}, 0, 0};
    EXPECT_EQ(-1, COMMENDSrWriterServiceSampleJobStorage_compare(&s1, &s2));
    EXPECT_EQ(0, COMMENDSrWriterServiceSampleJobStorage_compare(&s1, &s1));
    /* Jobs are told apart by the sequence number alone. */
    const COMMENDSrWriterServiceSampleJobStorage s3 = {{0, 1}, 1, 1};
    EXPECT_EQ(0, COMMENDSrWriterServiceSampleJobStorage_compare(&s1, &s3));
}

TEST(SrWriterRecordsTest, HeartbeatStorageComparesWriterAndEpoch)
{
    // The compared part is a weak reference and four more bytes. With 8-byte pointers the
    // reference takes 8 for the manager and 4 each for index and epoch, so the length is 16 + 4 =
    // 20.
    EXPECT_EQ(static_cast<int>(sizeof(REDAWeakReference) + 4),
              COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH);
    if (sizeof(void *) == 8) {
        EXPECT_EQ(20, COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH);
    }
}

// Nothing is put between the pieces, so a needle is found even where a print builds one line from
// several of them, and a newline in a needle has to come from the print itself.
std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l;
    return all;
}

TEST(SrWriterRecordsTest, PrintsNameTheirFields)
{
    LogCapture log;
    COMMENDWriterServiceLocatorRW locator;
    std::memset(&locator, 0, sizeof locator);
    locator.refcount = -2;
    locator.usagecount = 3;
    locator.destinationMessageSizeMax = 65507;
    locator.designatedEncapsulation = 0xFFFF;
    locator.designatedEncapsulationCount = 1;
    locator.designatedEncapsulationIndex = 2;
    locator.remoteReaderCount = 2;
    locator.remoteReaderWR[0] = {nullptr, 5, 6};
    locator.remoteReaderWR[1] = {nullptr, 7, 8};
    locator.remoteReaderWR[2] = {nullptr, 99, 99}; /* not counted */
    COMMENDWriterServiceLocatorRW_print(&locator, "ignored", 0);
    const std::string text = joined(log.debugLines());
    for (const char *needle :
         {"- refcount : -2\n", "- usagecount : 3\n", "- destinationMessageSizeMax : 65507\n",
          "- designatedEncapsulation : 65535\n", "- designatedEncapsulationCount : 1\n",
          "- designatedEncapsulationIndex : 2\n", "- remoteReaderWR :\n"}) {
        EXPECT_NE(std::string::npos, text.find(needle)) << needle;
    }
    EXPECT_NE(std::string::npos, text.find(",5,6)"));
    EXPECT_NE(std::string::npos, text.find(",7,8)"));
    // Index and epoch are printed in hexadecimal, where 99 reads 63: a print that went past
    // remoteReaderCount would show this text.
    EXPECT_EQ(std::string::npos, text.find(",63,63)"));

    log.clear();
    COMMENDSrWriterServiceWriterReaderLocatorRW wrl;
    std::memset(&wrl, 0, sizeof wrl);
    wrl.pluginCount = 2;
    wrl.encapsulationCount = 3;
    wrl.useDesignatedEncapsulation = 1;
    COMMENDSrWriterServiceWriterReaderLocatorRW_print(&wrl, nullptr, 1);
    const std::string t2 = joined(log.debugLines());
    EXPECT_NE(std::string::npos, t2.find("Plugins: 2\n"));
    EXPECT_NE(std::string::npos, t2.find("Encapsulations: 3\n"));
    EXPECT_NE(std::string::npos, t2.find("Use designated encapsulation 1\n"));

    log.clear();
    COMMENDSrWriterServiceRemoteReaderRW reader;
    std::memset(&reader, 0, sizeof reader);
    reader.multicastCount = 1;
    reader.multicastLocators[0] = {nullptr, 11, 1};
    reader.multicastDestinations[0] = {nullptr, 12, 1};
    reader.unicastLocatorCount = 1;
    reader.unicastLocators[0] = {nullptr, 13, 1};
    reader.unicastDestinations[0] = {nullptr, 14, 1};
    COMMENDSrWriterServiceRemoteReaderRW_print(&reader, nullptr, 0);
    const std::string t3 = joined(log.debugLines());
    // Each search starts where the last needle was found, so the headings and references must come
    // in this order. The indices 11 to 14 print as B to E, which ties every reference to the
    // heading it belongs under.
    size_t at = 0;
    for (const char *needle :
         {"Multicast Locators:\n", ",B,1)", "Multicast Destinations:\n", ",C,1)",
          "Unicast Locators:\n", ",D,1)", "Unicast Destinations:\n", ",E,1)"}) {
        const size_t found = t3.find(needle, at);
        ASSERT_NE(std::string::npos, found) << needle;
        at = found;
    }
}

TEST(SrWriterRecordsTest, DestinationArraysStartInvalid)
{
    const int count = 5;
    int n = count;
    REDAWeakReference *array = static_cast<REDAWeakReference *>(
        COMMENDSrWriterService_createDestinationArray(&n, nullptr));
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(nullptr, array[i].manager) << i;
        // Zeroed memory would give index 0, so the creator has to write the entries one by one and
        // cannot rely on cleared storage.
        EXPECT_EQ(-1, array[i].index) << i;
        EXPECT_EQ(0, array[i].epoch) << i;
    }
    COMMENDSrWriterService_destroyDestinationArray(array, nullptr, nullptr);
    // A null array is accepted and does nothing; null is also what a failed creation returns, as
    // the check below shows.
    COMMENDSrWriterService_destroyDestinationArray(nullptr, nullptr, nullptr);

    LogCapture log;
    // Armed right before the creation and disarmed right after it, so that the allocations of the
    // checks that follow are not the ones to fail. The size in the message is the whole array's: 5
    // references, or 80 bytes where a reference takes 16.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(nullptr, COMMENDSrWriterService_createDestinationArray(&n, nullptr));
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(log.contains("no space on heap for structure of size " +
                             std::to_string(count * sizeof(REDAWeakReference)) + " bytes"))
        << log.text();
}

}  // namespace

/* The writer-service table and listener records are filled by services
 * and a publication service built separately: their slot positions are
 * part of the contract. Checks the positions and the opaque block sizes. */
#include "reliability/WriterService.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

constexpr size_t slot(size_t n) { return n * sizeof(void *); }

TEST(WriterServiceTest, SlotPositions)
{
    struct Case {
        const char *name;
        size_t offset;
        size_t slotIndex;
    };
    const Case cases[] = {
        {"createWriter", offsetof(COMMENDWriterService, createWriter), 0},
        {"invalidateRemoteReaderFilter",
         offsetof(COMMENDWriterService, invalidateRemoteReaderFilter), 5},
        {"write", offsetof(COMMENDWriterService, write), 6},
        {"stateChanged", offsetof(COMMENDWriterService, stateChanged), 7},
        {"delete", offsetof(COMMENDWriterService, deleteService), 10},
        {"setMatchedSubscriptionStatisticsByLocator",
         offsetof(COMMENDWriterService, setMatchedSubscriptionStatisticsByLocator), 17},
        {"onBeAsynchPubCompleted", offsetof(COMMENDWriterSampleListener, onBeAsynchPubCompleted),
         3},
        {"onDestinationUnreachable",
         offsetof(COMMENDWriterSampleListener, onDestinationUnreachable), 8},
        {"sample listenerData", offsetof(COMMENDWriterSampleListener, listenerData), 14},
        {"onRemoteReaderAckModeChanged",
         offsetof(COMMENDWriterActivityListener, onRemoteReaderAckModeChanged), 3},
        {"activity listenerData", offsetof(COMMENDWriterActivityListener, listenerData), 4},
        {"onDeletedWriterLocatorPair",
         offsetof(COMMENDWriterStatusListener, onDeletedWriterLocatorPair), 1},
        {"status listenerData", offsetof(COMMENDWriterStatusListener, listenerData), 2},
    };
    for (const Case &c : cases) EXPECT_EQ(slot(c.slotIndex), c.offset) << c.name;
    EXPECT_EQ(slot(18), sizeof(COMMENDWriterService));
    EXPECT_EQ(40u, sizeof(COMMENDWriterHandle));
    EXPECT_EQ(40u, sizeof(COMMENDRemoteReaderInfo));
}

TEST(WriterServiceTest, StatisticsRecordShapes)
{
    /* 30 counters, then the writer's send window, six numbers, the GUID
     * and the keep-duration number. */
    EXPECT_EQ(30 * 8u, offsetof(COMMENDWriterProtocolStatistics, send_window_size));
    EXPECT_EQ(30 * 8u, offsetof(COMMENDMatchedSubscriptionStatistics,
                                first_available_sample_sequence_number));
    EXPECT_EQ(20 * 8u, sizeof(COMMENDLocatorStatistics));
    EXPECT_EQ(30 * 8u + 7 * 8u + 16u, sizeof(COMMENDMatchedSubscriptionStatistics));
}

}  // namespace

/* The writer information a batching writer's driver answers for a virtual
 * heartbeat: a GROUP-scope writer with a batch in progress names the
 * batch's virtual SNs with an unknown last RTPS SN (the batch has none
 * before its flush); otherwise, and once flushed, the in-memory history's
 * own answer. Real in-memory history, no service. */
#include "WriterHistoryDriverTestSupport.h"

#include "rtps/RtpsContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace whdtest;

namespace {

/* The group's virtual writer the writes are numbered in. */
const MIGRtpsGuid kGroup = {0x01020304, 0, 0, 0x1c7};

struct GroupBatchStand : Stand {
    GroupBatchStand(int32_t scope, int32_t serviceKind, bool historyTracksVirtualWriters)
        : Stand(false)
    {
        type.serializeFnc = serializeValue;
        type.getSerializedSampleSizeFnc = sizeOfValue;
        property.sendWindowSize = 0;
        property.batch.enable = 1;
        property.batch.maxSamples = 8;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.historyProperty.virtualWriterInfoEnabled = historyTracksVirtualWriters ? 1 : 0;
        property.accessScope = scope;
        property.serviceKind = serviceKind;
        EXPECT_NE(nullptr, create());
        EXPECT_EQ(1, PRESWriterHistoryDriver_enable(driver, nullptr));
    }
    ~GroupBatchStand()
    {
        for (void *s : flushed) PRESWriterHistoryDriver_finish(driver, s, nullptr);
    }
    /* A batched write numbered groupSn in the group's virtual writer. */
    void write(uint32_t groupSn)
    {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        PRESOriginalWriterInfo identity;
        identity.writerGuid = kGroup;
        identity.sequenceNumber = {0, groupSn};
        int flushNeeded = 0;
        int32_t reason = 0;
        const uint32_t value = groupSn;
        ASSERT_EQ(1, PRESWriterHistoryDriver_serializeSampleInBatch(
                         driver, &reason, nullptr, &flushNeeded, 0, -1, nullptr, &identity,
                         nullptr, &value, &nil, nullptr, 0, 0, nullptr, nullptr))
            << reason;
    }
    void flush()
    {
        void *out[4] = {};
        int32_t sessions[4] = {};
        uint32_t count = 4;
        ASSERT_EQ(1, PRESWriterHistoryDriver_flush(driver, nullptr, nullptr, nullptr, out, &count,
                                                   sessions, nullptr, 1, nullptr));
        for (uint32_t i = 0; i < count; ++i) flushed.push_back(out[i]);
    }
    MIGRtpsWriterInfo *writerInfo()
    {
        void *list = nullptr;
        EXPECT_EQ(1, PRESWriterHistoryDriver_getWriterInfo(driver, &list, 0));
        return static_cast<MIGRtpsWriterInfo *>(list);
    }
    MIGRtpsWriterInfo *pluginsInfo()
    {
        void *list = nullptr;
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
                  plugin->getWriterInfo(plugin, &list, driver->history, 0));
        return static_cast<MIGRtpsWriterInfo *>(list);
    }
    std::vector<void *> flushed;
};

/* A virtual writer entry as a heartbeat reads it: object id, first and
 * last virtual SN, first and last RTPS SN (-1 for unknown). */
std::vector<int64_t> row(const MIGRtpsVirtualWriterInfo &v)
{
    return {v.virtualGuid.objectId,
            REDASequenceNumber_toInt64(&v.lastReceivedVirtualSn),
            REDASequenceNumber_toInt64(&v.lastAvailableVirtualSn),
            REDASequenceNumber_toInt64(&v.lastReceivedRtpsSn),
            REDASequenceNumber_toInt64(&v.lastAvailableRtpsSn)};
}

std::vector<std::vector<int64_t>> rowsOf(MIGRtpsWriterInfo *info)
{
    std::vector<std::vector<int64_t>> rows;
    if (info == nullptr) return rows;
    for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
         v != nullptr; v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info)) {
        rows.push_back(row(*v));
    }
    return rows;
}

constexpr int64_t kUnknown = -1;

}  // namespace

/* Which writers answer with the batch's entry, and what it says. The
 * writes are numbered in the group's virtual writer (5, 6, then 9: other
 * writers of the group took 7 and 8) and in the writer's own (1, 2, 3);
 * a history that keeps virtual-writer information lists both, own first.
 * The batch's entry is one virtual writer: the history's first, else the
 * writer's own, its last virtual SN raised to the batch's last own SN. */
TEST(WriterHistoryDriverBatchWriterInfo, AGroupWriterNamesItsBatchInProgress)
{
    using Rows = std::vector<std::vector<int64_t>>;
    const Rows tracked = {{0x102, 1, 2, 1, 1}, {0x1c7, 5, 6, 1, 1}};
    struct Case {
        const char *name;
        int32_t scope;
        int32_t serviceKind;
        bool tracked; /* the history keeps virtual-writer information */
        Rows before;  /* after one flushed batch (5, 6) */
        Rows during;  /* with 9 in the batch in progress */
    } cases[] = {
        {"group scope", PRES_WRITERHISTORYDRIVER_GROUP_SCOPE, 0, false, {},
         {{0x102, 3, 3, kUnknown, kUnknown}}},
        {"group scope, tracked", PRES_WRITERHISTORYDRIVER_GROUP_SCOPE, 0, true, tracked,
         {{0x102, 1, 3, 1, kUnknown}}},
        {"topic scope", PRES_WRITERHISTORYDRIVER_TOPIC_SCOPE, 0, true, tracked, tracked},
        {"group scope, persistence service", PRES_WRITERHISTORYDRIVER_GROUP_SCOPE, 1, true,
         tracked, tracked},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupBatchStand stand(c.scope, c.serviceKind, c.tracked);
        ASSERT_NO_FATAL_FAILURE(stand.write(5));
        ASSERT_NO_FATAL_FAILURE(stand.write(6));
        ASSERT_NO_FATAL_FAILURE(stand.flush());
        ASSERT_EQ(1u, stand.flushed.size());
        EXPECT_EQ(stand.pluginsInfo(), stand.writerInfo()) << "no batch in progress";
        EXPECT_EQ(c.before, rowsOf(stand.writerInfo()));
        ASSERT_NO_FATAL_FAILURE(stand.write(9));
        MIGRtpsWriterInfo *during = stand.writerInfo();
        ASSERT_NE(nullptr, during);
        EXPECT_EQ(0, MIGRtpsGuid_compare(&stand.guid, &during->writerGuid));
        EXPECT_EQ(c.during, rowsOf(during));
        /* asked twice, the same answer (rebuilt, not grown) */
        EXPECT_EQ(c.during, rowsOf(stand.writerInfo()));
        ASSERT_NO_FATAL_FAILURE(stand.flush());
        EXPECT_EQ(stand.pluginsInfo(), stand.writerInfo()) << "flushed";
    }
}

/* The batch's entry in a publisher's list when the driver goes: the
 * driver takes it out, so the list stays whole. */
TEST(WriterHistoryDriverBatchWriterInfo, TheBatchsEntryLeavesAListWithItsDriver)
{
    REDAInlineList inlineList;
    REDAInlineList_init(&inlineList);
    MIGRtpsWriterInfoList list;
    MIGRtpsWriterInfoList_initFromInlineList(&list, &inlineList);
    {
        GroupBatchStand stand(PRES_WRITERHISTORYDRIVER_GROUP_SCOPE, 0, false);
        ASSERT_NO_FATAL_FAILURE(stand.write(3));
        MIGRtpsWriterInfo *entry = stand.writerInfo();
        ASSERT_NE(stand.pluginsInfo(), entry);
        ASSERT_EQ(1, MIGRtpsWriterInfoList_addWriterInfo(&list, entry));
        EXPECT_EQ(1, MIGRtpsWriterInfoList_getWriterInfoListSize(&list));
    }
    EXPECT_EQ(0, MIGRtpsWriterInfoList_getWriterInfoListSize(&list));
    EXPECT_EQ(nullptr, REDAInlineList_getFirst(&inlineList));
}

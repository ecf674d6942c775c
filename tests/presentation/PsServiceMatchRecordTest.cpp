/* The match records: key order of both tables through the service's own
 * tables, the read-only order, a new record's zero fill and the initial
 * values linking gives it, and the print lines. */
#include "PsServiceTestSupport.h"

#include "presentation/PsServiceImpl.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/buffer.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class PsServiceMatchRecordTest : public PsServiceFixture {
protected:
    /* The keys of perWorker's table in table order. */
    std::vector<PRESPsServiceMatchKey> keysOf(REDACursorPerWorker *perWorker)
    {
        std::vector<PRESPsServiceMatchKey> keys;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker));
        if (c == nullptr) return keys;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            keys.push_back(*static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c)));
        }
        REDACursor_finish(c);
        return keys;
    }
};

TEST_F(PsServiceMatchRecordTest, KeysOrderWordByWordUnsignedAndChannelsFollowTheirWriter)
{
    /* RRW keys of a two-channel writer 0x107 and a writer 0x80000102 of
     * the same prefix for reader 0x4: the channel word sorts the channels
     * of 0x107 next to each other, before the high object id. */
    const MIGRtpsGuid prefix = {0xa0000001, 2, 3, 0};
    std::vector<PRESPsServiceMatchKey> inserted;
    for (uint32_t writerOid : {0x80000102u, 0x107u}) {
        for (int32_t j : {1, 0}) {
            MIGRtpsGuid g = prefix;
            g.objectId = PRESPsServiceMatchKey_channelOid(writerOid, j);
            inserted.push_back({g, 0x4});
        }
    }
    EXPECT_EQ(0x207u, inserted[2].remoteGuid.objectId);
    for (const PRESPsServiceMatchKey &key : inserted) {
        PRESPsServiceMatchingRO ro = {};
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(
            assertRecord(service->readerWriterMatchCursor[0], &key, &ro, remoteEndpointEA,
                         nullptr, &c));
        ASSERT_NE(nullptr, rw);
        /* The table zero-fills a new area. */
        PRESPsServiceMatchingRW zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(0, PRESPsServiceMatchingRW_compare(rw, &zero));
        REDACursor_finish(c);
    }
    const std::vector<PRESPsServiceMatchKey> keys = keysOf(service->readerWriterMatchCursor[0]);
    ASSERT_EQ(4u, keys.size());
    const uint32_t expected[] = {0x107, 0x207, 0x80000102, 0x80000202};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], keys[i].remoteGuid.objectId) << i;
    /* A WRR key: the reader's GUID, then the writer's object id, which
     * decides last. */
    const PRESPsServiceMatchKey a = {{1, 2, 3, 0x4}, 0x80000003};
    const PRESPsServiceMatchKey b = {{1, 2, 3, 0x7}, 0x3};
    EXPECT_LT(REDAOrderedDataType_compareFiveUInt(&a, &b), 0);
}

TEST_F(PsServiceMatchRecordTest, ReadOnlyAreasOrderLocalThenRemoteThenSignedFlag)
{
    REDAWeakReferenceManager *m = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
    const REDAWeakReference r1 = {m, 1, 5};
    const REDAWeakReference r2 = {m, 2, 0};
    struct Case {
        PRESPsServiceMatchingRO left, right;
        int order;
    } cases[] = {
        {{r1, r2, 0}, {r1, r2, 0}, 0},
        {{r1, r2, 0}, {r2, r1, 0}, -1}, /* the local reference first */
        {{r1, r1, 1}, {r1, r2, 0}, -1}, /* then the remote one */
        {{r1, r2, -1}, {r1, r2, 0}, -1}, /* then the flag, signed */
        {{r1, r2, 1}, {r1, r2, 0}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.order, PRESPsServiceMatchingRO_compare(&c.left, &c.right));
        EXPECT_EQ(-c.order, PRESPsServiceMatchingRO_compare(&c.right, &c.left));
    }
}

TEST_F(PsServiceMatchRecordTest, InitializeGivesTheLinkValuesAndPrintNamesThem)
{
    PRESPsServiceMatchingRW rw;
    std::memset(&rw, 0x5a, sizeof rw);
    PRESPsServiceMatchingRW_initialize(&rw);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, rw.state);
    EXPECT_FALSE(PRESPsService_isMatchedState(rw.state));
    EXPECT_EQ(0u, rw.compatible);
    EXPECT_EQ(0u, rw.serviceMask);
    EXPECT_EQ(nullptr, REDAInlineList_getFirst(&rw.remoteWriterQueues));
    EXPECT_EQ(-1, rw.historicalDataEnd.high);
    EXPECT_EQ(0xffffffffu, rw.historicalDataEnd.low);
    EXPECT_EQ(0, rw.commitPosition.high);
    EXPECT_EQ(1u, rw.commitPosition.low);
    EXPECT_EQ(nullptr, rw.reliableWriterReaderRef.manager);
    EXPECT_EQ(-1, rw.reliableWriterReaderRef.index);
    EXPECT_EQ(-1, rw.writerServiceReaderRef.index);
    EXPECT_EQ(-1, rw.filteredTypeWriterRef.index);
    EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, rw.filterIndex);
    EXPECT_EQ(nullptr, rw.locatorFilterMatchStatus.entries);
    EXPECT_EQ(nullptr, rw.unfilteredMatchNode.inlineList);
    EXPECT_EQ(nullptr, rw.contentFilterPolicy);
    EXPECT_EQ(nullptr, rw.remoteCryptoHandle);
    EXPECT_EQ(0, rw.matchReported);
    for (int32_t state : {1, 2}) EXPECT_TRUE(PRESPsService_isMatchedState(state));
    for (int32_t state : {0, 0x40000000, 0x40000004}) {
        EXPECT_FALSE(PRESPsService_isMatchedState(state));
    }
    PRESPsServiceMatchingRW other = rw;
    EXPECT_EQ(0, PRESPsServiceMatchingRW_compare(&rw, &other));
    other.matchReported = 1;
    EXPECT_EQ(-1, PRESPsServiceMatchingRW_compare(&rw, &other));

    LogCapture log;
    rw.state = 1;
    rw.serviceMask = PRES_PS_SERVICE_MATCH_RELIABLE;
    PRESPsServiceMatchingRW_print(&rw, "rw", 0);
    const PRESPsServiceMatchKey key = {{0x0a000001, 2, 3, 0x207}, 0x80000004};
    PRESPsServiceMatchKey_print(&key, nullptr, 0);
    PRESPsServiceMatchingRO_print(nullptr, "ro", 0);
    std::string all;
    for (const std::string &line : log.debugLines()) all += line;
    char guidText[48];
    REDABuffer buffer = {static_cast<int32_t>(sizeof guidText), guidText};
    ASSERT_NE(nullptr, REDAOrderedDataType_toStringQuadInt(&key.remoteGuid, &buffer));
    EXPECT_EQ("rw: state 0x00000001 compatible 0 mask 2 reported 0\n"
              "remote " + std::string(guidText) + " local 0x80000004\n"
              "ro: NULL\n",
              all);
}

} // namespace

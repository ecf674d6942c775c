/* Resolving a sample's original writer against the driver's virtual-writer
 * entries over both real histories, and the virtual-SN order check. */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace whdtest;

namespace {

class Identity : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { g_keyKind = PRES_TYPEPLUGIN_NO_KEY; }
};

PRESOriginalWriterInfo infoOf(uint32_t host, int32_t high, uint32_t low)
{
    PRESOriginalWriterInfo info;
    std::memset(&info, 0, sizeof info);
    info.writerGuid.hostId = host;
    info.writerGuid.objectId = host != 0 ? 0x103 : 0;
    info.sequenceNumber = {high, low};
    return info;
}

TEST_P(Identity, OwnAndForeignWritersAndTheOrderCheck)
{
    for (int allow = 0; allow < 2; ++allow) {
        Stand s(GetParam());
        s.property.allowOutOfOrderWrite = allow;
        PRESWriterHistoryDriver *d = s.create(1);
        ASSERT_NE(d, nullptr);
        int32_t reason = 0;

        /* No GUID: the writer's own entry; unknown SN takes its next. */
        PRESOriginalWriterInfo own = infoOf(0, -1, 0xFFFFFFFFu);
        EXPECT_EQ(PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &own, 0),
                  d->ownVirtualWriter);
        EXPECT_EQ(std::memcmp(&own.writerGuid, &s.guid, sizeof s.guid), 0);
        EXPECT_EQ(sn64(own.sequenceNumber), 1);

        /* The own GUID given explicitly resolves the same way. */
        PRESOriginalWriterInfo named = infoOf(0, 0, 4);
        named.writerGuid = s.guid;
        EXPECT_EQ(PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &named, 0),
                  d->ownVirtualWriter);
        /* at least next: accepted, but taken only once a change is stored */
        EXPECT_EQ(sn64(d->ownVirtualWriter->nextSn), 1);
        PRESWriterHistoryDriver_advanceVirtualSns(d, d->ownVirtualWriter, &named.sequenceNumber);
        EXPECT_EQ(sn64(d->ownVirtualWriter->nextSn), 5);

        /* A foreign writer gets an entry starting at 1. */
        PRESOriginalWriterInfo foreign = infoOf(0x99, -1, 0xFFFFFFFFu);
        PRESWriterHistoryDriverVirtualWriterInfo *e =
            PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &foreign, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e, d->ownVirtualWriter);
        EXPECT_EQ(sn64(foreign.sequenceNumber), 1);
        EXPECT_EQ(d->virtualWriterList.nodeCount, 2);
        /* The same writer again finds the same entry. */
        PRESOriginalWriterInfo again = infoOf(0x99, 0, 1);
        EXPECT_EQ(PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &again, 0), e);
        EXPECT_EQ(d->virtualWriterList.nodeCount, 2);

        /* Smaller than next: a warning, and reason 16 unless allowed. */
        e->nextSn = {1, 0};
        PRESOriginalWriterInfo late = infoOf(0x99, 0, 0xFFFFFFF0u);
        const int saved = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
        LogCapture log;
        PRESWriterHistoryDriverVirtualWriterInfo *r =
            PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &late, 0);
        PRESLog_g_instrumentationMask = saved;
        EXPECT_TRUE(log.contains("sequence number out of order. Expected greater or equal to (1,0)"))
            << log.text();
        if (allow) {
            EXPECT_EQ(r, e);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER);
        }
        EXPECT_EQ(sn64(e->nextSn), 0x100000000ll); /* a refused SN moves nothing */

        /* skipOrderCheck returns the entry without looking at the SN. */
        EXPECT_EQ(PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &late, 1), e);
        EXPECT_EQ(sn64(late.sequenceNumber), 0xFFFFFFF0ll);
    }
}

/* A history whose last available number of a virtual writer is the
 * largest sequence number (a stored row can carry it) leaves that writer
 * no next number: its entry does not wrap to the smallest, and a write
 * numbered from it is refused. */
int lastAvailableIsLargest(VEXA_WriterHistory_Plugin *, REDASequenceNumber *sn, void *,
                           const MIGRtpsGuid *)
{
    *sn = REDA_SEQUENCE_NUMBER_MAX;
    return WRITERHISTORY_RETCODE_OK;
}

TEST_P(Identity, NoNextNumberAfterTheLargestLastAvailable)
{
    Stand s(GetParam());
    PRESWriterHistoryDriver *d = s.create(1);
    ASSERT_NE(d, nullptr);
    auto *const saved = d->plugin->getLastAvailableVirtualSn;
    d->plugin->getLastAvailableVirtualSn = lastAvailableIsLargest;
    struct Case {
        int32_t high;
        uint32_t low;
    };
    const Case cases[] = {{-1, 0xFFFFFFFFu}, {INT32_MAX, 0xFFFFFFFFu}, {0, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.low);
        PRESOriginalWriterInfo info = infoOf(0x99, c.high, c.low);
        int32_t reason = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, &reason, &info, 0),
                  nullptr)
            << "numbered " << sn64(info.sequenceNumber);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
    }
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&d->virtualWriterList); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        const auto *e = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(n->userData);
        EXPECT_GT(sn64(e->nextSn), 0);
    }
    d->plugin->getLastAvailableVirtualSn = saved;
}

INSTANTIATE_TEST_SUITE_P(Plugins, Identity, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Odbc" : "Memory");
                         });

}  // namespace

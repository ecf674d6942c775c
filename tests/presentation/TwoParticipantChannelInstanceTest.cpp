/* A keyed instance written on one channel of a writer that announces
 * three channel filters, between two real participants over UDPv4
 * 127.0.0.1: the reader's filter first keeps another channel only (the
 * instance stays ALIVE while the writer's pair lives on that channel),
 * then the writer goes from this reader, by a partition change that
 * withdraws the staying channel, by a lapse of its liveliness or by the
 * subscribing side forgetting the writer: the
 * instance, whose writer is gone, reads NOT_ALIVE_NO_WRITERS, though the
 * channel that stayed never wrote it. Threads: the test's, plus both
 * facades'. */
#include "KeyedTestTypePlugin.h"
#include "PsServiceMatchModifyLocalFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace modifylocal;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
/* long enough for the steps before the lapse on a loaded machine */
constexpr JIXNtpTime kLease = {2, 0};

enum class Going { PARTITION, LIVELINESS, REMOVED };

class TwoParticipantChannelInstance : public ModifyLocalFixture,
                                      public ::testing::WithParamInterface<Going> {
protected:
    void adjustSides() override
    {
        if (GetParam() != Going::LIVELINESS) return;
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            p->liveliness.leaseDuration = kLease;
        };
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->liveliness.leaseDuration = kLease;
        };
    }

    /* The keyed writer, announced with three channel filters, and the
     * keyed reader, matched both ways: one record per channel on the
     * subscribing side. */
    void linkKeyedChannels()
    {
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
        reader = sub->makeReader(d);
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        linkwriter::fillChannelFilters(&w.p.locatorFilterQosProperty, channels, expressions, 3,
                                       "SQL");
        ReaderAnnouncement a("K", "K", true, d.port);
        if (GetParam() == Going::LIVELINESS) {
            w.p.livelinessQosPolicy.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            w.p.livelinessQosPolicy.leaseDuration = kLease;
            a.p.livelinessQosPolicy.leaseDuration = kLease;
        }
        ASSERT_EQ(1, announceWriter(kKeyedWriter, w));
        ASSERT_EQ(1, announceReader(kKeyedReader, a));
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == 1u && sub->matches().size() == 3u &&
                   channelState(0) == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        }));
        pub->settleEvents();
        sub->settleEvents();
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
    }

    /* The state of the subscribing side's record of channel j (-1: none). */
    int32_t channelState(int32_t j)
    {
        for (const linkwriter::Match &m : sub->matches()) {
            if (m.key.remoteGuid.objectId == PRESPsServiceMatchKey_channelOid(kKeyedWriter, j)) {
                return m.rw.state;
            }
        }
        return -1;
    }

    /* Everything the reader holds, taken: (key or -1 without data,
     * instance state). */
    std::vector<std::pair<int32_t, int32_t>> takeAll()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (;;) {
            jixtest::KeyedTestSample data = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            EXPECT_EQ(1, PRESPsReader_takeNextSample(handle, &count, &data, &info, sub->worker));
            if (count != 1) break;
            out.push_back({info.validData ? data.key : -1, info.instanceState});
        }
        return out;
    }

    /* What the reader takes until it took want (or 10 s passed). */
    std::vector<std::pair<int32_t, int32_t>> takeUntil(
        const std::vector<std::pair<int32_t, int32_t>> &want)
    {
        std::vector<std::pair<int32_t, int32_t>> got;
        eventually(
            [&] {
                for (const auto &t : takeAll()) got.push_back(t);
                return got.size() >= want.size();
            },
            std::chrono::milliseconds(10000));
        return got;
    }

    /* Posts the keyed reader's modify event and waits for the event thread. */
    void postKeyedReaderChange()
    {
        PRESPsService_postModifyLocalEndpointEvent(sub->service, reader, kKeyedReader & 0xffu,
                                                   "test");
        sub->settleEvents();
    }

    char expressions[3][8] = {"x < 10", "x > 50", "x = 5"};
    PRESLocatorFilterChannel channels[3];
    PRESPsReader *handle = nullptr;
};

TEST_P(TwoParticipantChannelInstance, AnInstanceOfAWithdrawnChannelHasNoWriterOnceTheWriterGoes)
{
    linkKeyedChannels();
    ASSERT_FALSE(HasFatalFailure());
    /* the writer's own GUID is channel 0: the instance is written there */
    writeKey(writer, 5);
    const std::vector<std::pair<int32_t, int32_t>> alive = {{5, PRES_INSTANCE_STATE_ALIVE}};
    ASSERT_EQ(alive, takeUntil(alive));

    /* the reader's filter now intersects the second channel only */
    static char sql[] = "SQL";
    static char above100[] = "x > 100";
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->contentFilterProperty.filterClassName = sql;
        r->contentFilterProperty.filterExpression = above100;
    });
    postKeyedReaderChange();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, channelState(0)) << log.text();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, channelState(1)) << log.text();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, channelState(2)) << log.text();
    /* the writer lives on its staying channel: nothing changes */
    EXPECT_TRUE(takeAll().empty()) << log.text();
    EXPECT_EQ(1, subscriptionMatched().currentCount);

    if (GetParam() == Going::PARTITION) {
        setSubscriberPartition("X");
        postKeyedReaderChange();
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, channelState(1)) << log.text();
        EXPECT_EQ(0, subscriptionMatched().currentCount);
    } else if (GetParam() == Going::REMOVED) {
        int reason = 0;
        const MIGRtpsGuid gone = pub->guidOf(kKeyedWriter);
        ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone,
                                                        sub->worker));
        EXPECT_TRUE(eventually([&] { return sub->matches().empty(); })) << log.text();
    }
    /* the change, the lapse of the writer's lease or its removal */
    const std::vector<std::pair<int32_t, int32_t>> noWriters = {
        {-1, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}};
    EXPECT_EQ(noWriters, takeUntil(noWriters)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Goings, TwoParticipantChannelInstance,
                         ::testing::Values(Going::PARTITION, Going::LIVELINESS, Going::REMOVED),
                         [](const ::testing::TestParamInfo<Going> &i) {
                             switch (i.param) {
                             case Going::PARTITION: return std::string("Partition");
                             case Going::LIVELINESS: return std::string("Liveliness");
                             default: return std::string("Removed");
                             }
                         });

}  // namespace

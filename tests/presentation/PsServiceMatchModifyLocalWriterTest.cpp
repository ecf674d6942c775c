/* A changed local writer's matches judged again, between two real
 * participants over UDPv4 127.0.0.1 (the two-participant fixture): the
 * publisher's partition or the writer's offered deadline changes, the
 * modify event the change posts runs on the event thread, and the pair
 * with the remote reader is withdrawn or linked again, reliable samples
 * flowing once it is matched. */
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServicePartition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

/* What the service's status listener was told. */
struct PairCalls {
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    static void onNew(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
    {
        ++static_cast<PairCalls *>(param)->created;
    }
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
    {
        ++static_cast<PairCalls *>(param)->deleted;
    }
};

class ModifyLocalWriter : public TwoParticipantFixture {
protected:
    ModifyLocalWriter() { partitionKeySize = 64; }

    /* The reliable writer of "A" and the reliable reader, matched both
     * ways; adjust changes the reader's announcement first. */
    template <typename Adjust>
    void linkReliablePair(Adjust adjust, bool expectMatched = true)
    {
        PRESPsServiceStatusListener &l = pub->service->statusListener;
        l.param = &calls;
        l.onNewMatchingPair = PairCalls::onNew;
        l.onDeletedMatchingPair = PairCalls::onDeleted;
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ReaderAnnouncement a("A", "T", true, d.port);
        adjust(&a.p);
        ASSERT_EQ(1, announceReader(kReader, a));
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == 1u && sub->matches().size() == 1u &&
                   sub->matches()[0].rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        }));
        pub->settleEvents();
        sub->settleEvents();
        EXPECT_EQ(expectMatched ? 1u : 0u, pub->matches()[0].rw.compatible);
    }
    void linkReliablePair()
    {
        linkReliablePair([](PRESPsServiceRemoteReaderProperty *) {});
    }

    /* The publisher's partition becomes names ("" the default one). */
    void setPublisherPartition(const char *names)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", names);
        const PRESPartitionQosPolicy policy = {sizeof buffer,
                                               static_cast<uint32_t>(std::strlen(buffer)), buffer};
        PRESPsService *s = pub->service;
        REDAWeakReference publisher = REDA_WEAK_REFERENCE_INVALID;
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *w) { publisher = w->writer.group->selfWR; });
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(pub->worker, nullptr, s->tableEA));
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESPsService_openRecord(
            s->writerGroupCursor[0], &publisher, "g", "test", &c, pub->worker));
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(1, PRESPsService_copyPartitionFromProperty(s, &g->common.partition, &policy,
                                                             pub->worker));
        REDACursor_finish(c);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(pub->worker, nullptr, s->tableEA));
    }

    /* The writer's offered deadline becomes seconds (0: infinite). */
    void setWriterDeadline(int32_t seconds)
    {
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.deadline =
                seconds == 0 ? JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}
                             : JIXNtpTime{seconds, 0};
            w->created.deadlineChanged = 1;
        });
    }

    /* Posts the writer's modify event, as a change of its properties
     * does, and waits until the event thread ran it. */
    void postWriterChange()
    {
        PRESPsService_postModifyLocalEndpointEvent(pub->service, writer, kWriter & 0xffu, "test");
        pub->settleEvents();
    }

    PRESPsServiceMatchingRW match() { return pub->matches().at(0).rw; }
    PRESMatchStatus publicationMatched() { return pub->publicationMatched(writer); }
    PRESIncompatibleQosStatus offeredIncompatible()
    {
        PRESIncompatibleQosStatus s = {};
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *w) { s = w->statuses.offeredIncompatibleQos; });
        return s;
    }
    int32_t deadlineChangedFlag()
    {
        int32_t flag = -1;
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *w) { flag = w->created.deadlineChanged; });
        return flag;
    }

    void write(uint32_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            writeValue(writer, first + static_cast<uint32_t>(i));
            if (HasFatalFailure()) return;
            written.push_back(first + static_cast<uint32_t>(i));
        }
    }
    /* Takes at the reader until it has every value written. */
    bool takeWritten()
    {
        PRESPsReader *handle = nullptr;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        return eventually(
            [&] {
                for (int32_t count = 1; count != 0;) {
                    psrq::Data d = {};
                    PRESLoanedSampleInfo info;
                    count = 0;
                    if (!PRESPsReader_takeNextSample(handle, &count, &d, &info, sub->worker)) {
                        return false;
                    }
                    if (count != 0) taken.push_back(static_cast<uint32_t>(d.a));
                }
                return taken.size() >= written.size();
            },
            std::chrono::milliseconds(10000));
    }

    PairCalls calls;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    std::vector<uint32_t> written;
    std::vector<uint32_t> taken;
};

TEST_F(ModifyLocalWriter, APartitionChangeWithdrawsThePairAndTheChangeBackLinksItAgain)
{
    linkReliablePair();
    write(1, 5);
    ASSERT_TRUE(takeWritten());
    EXPECT_EQ(1, calls.created.load());

    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    setPublisherPartition("X");
    postWriterChange();
    PRESPsServiceMatchingRW m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.state);
    EXPECT_EQ(0u, m.compatible);
    EXPECT_EQ(0u, m.serviceMask);
    EXPECT_EQ(1, m.matchReported); /* stays, so the next link is reported */
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, publicationMatched().totalCount);
    EXPECT_EQ(0, offeredIncompatible().totalCount); /* partitions are not a QoS refusal */
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* the same change again: nothing flips, nothing is said */
    log.clear();
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();

    /* undone: linked again, reported, and reliable samples reach the reader */
    log.clear();
    setPublisherPartition("");
    postWriterChange();
    m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state);
    EXPECT_EQ(1u, m.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m.serviceMask);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(2, publicationMatched().totalCount);
    EXPECT_EQ(2, calls.created.load());
    EXPECT_TRUE(log.contains("assert remote")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    write(6, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
}

TEST_F(ModifyLocalWriter, AnOfferedDeadlineChangeMatchesAPairRefusedAtLinkAndThenRefusesItAgain)
{
    /* the reader asks for a 5 s deadline; the writer offers none */
    linkReliablePair(
        [](PRESPsServiceRemoteReaderProperty *p) {
            p->deadlineQosPolicy = {5, 0};
        },
        false);
    EXPECT_EQ(1, offeredIncompatible().totalCount);
    EXPECT_EQ(0, publicationMatched().totalCount);

    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    setWriterDeadline(1);
    postWriterChange();
    EXPECT_EQ(0, deadlineChangedFlag()); /* the deadline was re-armed */
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(1, offeredIncompatible().totalCount);
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    write(1, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);

    /* a deadline the reader cannot accept: offered incompatible once,
     * with the deadline as the last policy, then the pair goes */
    log.clear();
    setWriterDeadline(10);
    postWriterChange();
    const PRESIncompatibleQosStatus s = offeredIncompatible();
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(4, s.lastPolicyId);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
}

TEST_F(ModifyLocalWriter, ChangesThatKeepThePairLoseNoReliableSample)
{
    linkReliablePair();
    const PRESPsServiceMatchingRW before = match();
    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    for (int round = 0; round < 10; ++round) {
        write(static_cast<uint32_t>(1 + 4 * round), 4);
        setWriterDeadline(round % 2 == 0 ? 30 : 0);
        postWriterChange();
    }
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
    const PRESPsServiceMatchingRW after = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, after.state);
    EXPECT_EQ(0, REDAWeakReference_compare(&before.reliableWriterReaderRef,
                                           &after.reliableWriterReaderRef));
    EXPECT_EQ(1, publicationMatched().totalCount);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(ModifyLocalWriter, AWriterGoneOrNoLongerEnabledIsASuccessWithNothingDone)
{
    linkReliablePair();
    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    PRESPsServiceEndpointEventStorage gone = {REDA_WEAK_REFERENCE_INVALID, kWriter};
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(pub->service, &gone, pub->worker));
    EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
    setPublisherPartition("X");
    pub->withWriter(
        writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    const PRESPsServiceEndpointEventStorage event = {writer, kWriter};
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(pub->service, &event, pub->worker));
    pub->withWriter(
        writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    setPublisherPartition("");
}

}  // namespace

/* Listeners that call back into the service while the subscribing side's
 * event thread judges a changed reader's matches again: the service's
 * deleted-pair listener walks the reader's matched writers from inside
 * the callback, on the event thread's own worker. Two remote writers
 * lose their pairs in one change, or one remote writer with two local
 * readers is removed: both pairs are told, each callback's walk works,
 * both pairs go, and neither a failure nor a "deadlock risk" line is
 * printed. Threads: the test's, the facades' (the event
 * thread runs the change and the callbacks). */
#include "PsServiceMatchModifyLocalFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using namespace modifylocal;

constexpr uint32_t kSecondWriter = 0x80000403;
constexpr uint32_t kSecondReader = 0x80000504;

/* What the re-entering listener saw. */
struct Reentry {
    PRESPsReader *reader = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> failedWalks{0};
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *worker)
    {
        auto *self = static_cast<Reentry *>(param);
        ++self->calls;
        PRESPsMatchIterator *it = nullptr;
        int32_t count = 0;
        if (!PRESPsReader_beginGetMatchingPsWriters(self->reader, &it, &count, worker)) {
            ++self->failedWalks;
            return;
        }
        PRESInstanceHandle handle;
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(self->reader, &reason, it, &handle, worker)) {
        }
        if (!PRESPsReader_endGetMatchingPsWriters(self->reader, it, worker)) ++self->failedWalks;
    }
};

class WalkListener : public ModifyLocalFixture {};

TEST_F(WalkListener, ADeletedPairListenerWalkingMatchesInsideTheChangeLeavesTheChangeWhole)
{
    linkReliablePair();
    ASSERT_EQ(1, announceWriter(kSecondWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_TRUE(eventually([&] { return sub->matches(kReader).size() == 2u; }));
    sub->settleEvents();
    ASSERT_EQ(2, subscriptionMatched().currentCount);

    Reentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.reader = &rw->reader; });
    ASSERT_NE(nullptr, reentry.reader);
    PRESPsServiceStatusListener &l = sub->service->statusListener;
    l.param = &reentry;
    l.onDeletedMatchingPair = Reentry::onDeleted;

    LogCapture log;
    setSubscriberPartition("X");
    postReaderChange();
    EXPECT_EQ(2, reentry.calls.load()) << log.text();
    EXPECT_EQ(0, reentry.failedWalks.load());
    const std::vector<linkwriter::Match> left = sub->matches(kReader);
    ASSERT_EQ(2u, left.size());
    for (const linkwriter::Match &m : left) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.rw.state);
        EXPECT_EQ(nullptr, m.rw.firstRemoteWriterQueue);
    }
    EXPECT_EQ(0, subscriptionMatched().currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    l.param = &readerCalls;
    l.onDeletedMatchingPair = PairCalls::onDeleted;
}

/* Removal's second stage walks the pairs of the removed writer: both
 * local readers' pairs go, and both are told. */
TEST_F(WalkListener, ADeletedPairListenerWalkingMatchesInsideRemovalLeavesTheRemovalWhole)
{
    linkReliablePair();
    SubscribingSide::LocalReader second;
    second.oid = kSecondReader;
    second.port = jixtest::allocateUdpPort();
    sub->makeReader(second);
    ASSERT_TRUE(eventually([&] { return sub->matches(kSecondReader).size() == 1u; }));
    sub->settleEvents();

    Reentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.reader = &rw->reader; });
    ASSERT_NE(nullptr, reentry.reader);
    PRESPsServiceStatusListener &l = sub->service->statusListener;
    l.param = &reentry;
    l.onDeletedMatchingPair = Reentry::onDeleted;

    LogCapture log;
    int reason = 0;
    const MIGRtpsGuid gone = pub->guidOf(kWriter);
    ASSERT_TRUE(PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone,
                                                   sub->worker));
    sub->settleEvents();
    EXPECT_EQ(2, reentry.calls.load()) << log.text();
    EXPECT_EQ(0, reentry.failedWalks.load());
    EXPECT_TRUE(sub->matches().empty());
    EXPECT_EQ(0, subscriptionMatched().currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    l.param = &readerCalls;
    l.onDeletedMatchingPair = PairCalls::onDeleted;
}

/* The writer side of removal: one remote reader matched with two local
 * writers goes; the writers' deleted-pair listener walks the first
 * writer's matched readers. */
struct WriterReentry {
    PRESPsWriter *writer = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> failedWalks{0};
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *worker)
    {
        auto *self = static_cast<WriterReentry *>(param);
        ++self->calls;
        PRESPsMatchIterator *it = nullptr;
        int32_t count = 0;
        if (!PRESPsWriter_beginGetMatchingPsReaders(self->writer, &it, &count, worker)) {
            ++self->failedWalks;
            return;
        }
        PRESInstanceHandle handle;
        int reason = 0;
        while (PRESPsWriter_getNextMatchingPsReader(self->writer, &reason, it, &handle, worker)) {
        }
        if (!PRESPsWriter_endGetMatchingPsReaders(self->writer, it, worker)) ++self->failedWalks;
    }
};

TEST_F(WalkListener, AWritersDeletedPairListenerWalkingMatchesInsideRemovalLeavesTheRemovalWhole)
{
    linkReliablePair();
    pub->makeWriter(kSecondWriter, true, 0);
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
    pub->settleEvents();

    WriterReentry reentry;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.writer = &rw->writer; });
    ASSERT_NE(nullptr, reentry.writer);
    PRESPsServiceStatusListener &l = pub->service->statusListener;
    l.param = &reentry;
    l.onDeletedMatchingPair = WriterReentry::onDeleted;

    LogCapture log;
    int reason = 0;
    const MIGRtpsGuid gone = sub->guidOf(kReader);
    ASSERT_TRUE(PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &gone,
                                                   pub->worker));
    pub->settleEvents();
    EXPECT_EQ(2, reentry.calls.load()) << log.text();
    EXPECT_EQ(0, reentry.failedWalks.load());
    EXPECT_TRUE(pub->matches().empty());
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    l.param = &calls;
    l.onDeletedMatchingPair = PairCalls::onDeleted;
}

/* A changed writer's matches judged again: two remote readers lose
 * their pairs in one change. */
TEST_F(WalkListener, AWritersDeletedPairListenerWalkingMatchesInsideTheChangeLeavesTheChangeWhole)
{
    linkReliablePair();
    ASSERT_EQ(1, announceReader(kSecondReader,
                                ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
    pub->settleEvents();

    WriterReentry reentry;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.writer = &rw->writer; });
    ASSERT_NE(nullptr, reentry.writer);
    PRESPsServiceStatusListener &l = pub->service->statusListener;
    l.param = &reentry;
    l.onDeletedMatchingPair = WriterReentry::onDeleted;

    LogCapture log;
    setPublisherPartition("X");
    postWriterChange();
    EXPECT_EQ(2, reentry.calls.load()) << log.text();
    EXPECT_EQ(0, reentry.failedWalks.load());
    for (const linkwriter::Match &m : pub->matches()) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.rw.state);
    }
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    l.param = &calls;
    l.onDeletedMatchingPair = PairCalls::onDeleted;
}

}  // namespace

/* Listeners that call back into the service while the subscribing side's
 * event thread judges a changed reader's matches again: the service's
 * deleted-pair listener walks the reader's matched writers from inside
 * the callback, on the event thread's own worker. Two remote writers
 * lose their pairs in one change, or one remote writer with two local
 * readers is removed: both pairs are told, each callback's walk works,
 * both pairs go, and neither a failure nor a "deadlock risk" line is
 * printed. The same holds for the new-pair listener while a changed
 * writer's pairs join again and while linking makes two pairs (a new
 * remote endpoint with two local ones, or a local writer enabled after
 * two remote readers). Threads: the test's, a watched thread of the
 * test's for the links, the facades' (the event thread runs the change,
 * the links and the callbacks). */
#include "PsServiceMatchModifyLocalFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

using namespace modifylocal;

constexpr uint32_t kSecondWriter = 0x80000403;
constexpr uint32_t kSecondReader = 0x80000504;

/* What the re-entering listener saw: each call walks the matches of
 * endpoint with Begin, Next and End on the calling worker. */
template <typename Handle,
          int (*Begin)(Handle *, PRESPsMatchIterator **, int32_t *, REDAWorker *),
          int (*Next)(Handle *, int *, PRESPsMatchIterator *, PRESInstanceHandle *, REDAWorker *),
          int (*End)(Handle *, PRESPsMatchIterator *, REDAWorker *)>
struct Reentry {
    Handle *endpoint = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> failedWalks{0};
    static void onNew(void *param, const MIGRtpsGuid *local, const MIGRtpsGuid *remote,
                      REDAWorker *worker)
    {
        onDeleted(param, local, remote, worker);
    }
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *worker)
    {
        auto *self = static_cast<Reentry *>(param);
        ++self->calls;
        PRESPsMatchIterator *it = nullptr;
        int32_t count = 0;
        if (!Begin(self->endpoint, &it, &count, worker)) {
            ++self->failedWalks;
            return;
        }
        PRESInstanceHandle handle;
        int reason = 0;
        while (Next(self->endpoint, &reason, it, &handle, worker)) {
        }
        if (!End(self->endpoint, it, worker)) ++self->failedWalks;
    }
};
using ReaderReentry =
    Reentry<PRESPsReader, PRESPsReader_beginGetMatchingPsWriters,
            PRESPsReader_getNextMatchingPsWriter, PRESPsReader_endGetMatchingPsWriters>;
using WriterReentry =
    Reentry<PRESPsWriter, PRESPsWriter_beginGetMatchingPsReaders,
            PRESPsWriter_getNextMatchingPsReader, PRESPsWriter_endGetMatchingPsReaders>;

/* Points service's deleted-pair listener at reentry for the scope, then
 * back at the fixture's counter. */
template <typename R>
class ListenerSwap {
public:
    ListenerSwap(PRESPsService *service, R *reentry, PairCalls *fixture)
        : l_(service->statusListener), fixture_(fixture)
    {
        l_.param = reentry;
        l_.onDeletedMatchingPair = R::onDeleted;
    }
    ~ListenerSwap()
    {
        l_.param = fixture_;
        l_.onNewMatchingPair = PairCalls::onNew;
        l_.onDeletedMatchingPair = PairCalls::onDeleted;
    }
    /* The new-pair listener too goes to the reentry. */
    void alsoNewPairs() { l_.onNewMatchingPair = R::onNew; }

private:
    PRESPsServiceStatusListener &l_;
    PairCalls *fixture_;
};

/* Both pairs were told, each walk inside worked, nothing was printed. */
template <typename R>
void expectBothToldQuietly(const R &reentry, const LogCapture &log)
{
    EXPECT_EQ(2, reentry.calls.load()) << log.text();
    EXPECT_EQ(0, reentry.failedWalks.load());
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

class WalkListener : public ModifyLocalFixture {};

/* Runs steps (announcements, their links on the event thread, the waits
 * and the reads after them) on a thread of its own: a link left with an
 * area entered hangs the next open of the record, and the watchdog then
 * fails the program instead of hanging the suite. */
template <typename Steps>
void withinBound(Steps steps)
{
    auto run = std::async(std::launch::async, steps);
    if (run.wait_for(jixtest::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
        ADD_FAILURE() << "watchdog: the link did not finish";
        std::abort();
    }
    run.get();
}

TEST_F(WalkListener, ADeletedPairListenerWalkingMatchesInsideTheChangeLeavesTheChangeWhole)
{
    linkReliablePair();
    ASSERT_EQ(1, announceWriter(kSecondWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_TRUE(eventually([&] { return sub->matches(kReader).size() == 2u; }));
    sub->settleEvents();
    ASSERT_EQ(2, subscriptionMatched().currentCount);

    ReaderReentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.endpoint = &rw->reader; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<ReaderReentry> swap(sub->service, &reentry, &readerCalls);

    LogCapture log;
    setSubscriberPartition("X");
    postReaderChange();
    expectBothToldQuietly(reentry, log);
    const std::vector<linkwriter::Match> left = sub->matches(kReader);
    ASSERT_EQ(2u, left.size());
    for (const linkwriter::Match &m : left) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.rw.state);
        EXPECT_EQ(nullptr, m.rw.firstRemoteWriterQueue);
    }
    EXPECT_EQ(0, subscriptionMatched().currentCount);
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

    ReaderReentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.endpoint = &rw->reader; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<ReaderReentry> swap(sub->service, &reentry, &readerCalls);

    LogCapture log;
    int reason = 0;
    const MIGRtpsGuid gone = pub->guidOf(kWriter);
    ASSERT_TRUE(PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone,
                                                   sub->worker));
    sub->settleEvents();
    expectBothToldQuietly(reentry, log);
    EXPECT_TRUE(sub->matches().empty());
    EXPECT_EQ(0, subscriptionMatched().currentCount);
}

/* The writer side of removal: one remote reader matched with two local
 * writers goes; the writers' deleted-pair listener walks the first
 * writer's matched readers. */
TEST_F(WalkListener, AWritersDeletedPairListenerWalkingMatchesInsideRemovalLeavesTheRemovalWhole)
{
    linkReliablePair();
    pub->makeWriter(kSecondWriter, true, 0);
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
    pub->settleEvents();

    WriterReentry reentry;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.endpoint = &rw->writer; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<WriterReentry> swap(pub->service, &reentry, &calls);

    LogCapture log;
    int reason = 0;
    const MIGRtpsGuid gone = sub->guidOf(kReader);
    ASSERT_TRUE(PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &gone,
                                                   pub->worker));
    pub->settleEvents();
    expectBothToldQuietly(reentry, log);
    EXPECT_TRUE(pub->matches().empty());
    EXPECT_EQ(0, publicationMatched().currentCount);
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
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.endpoint = &rw->writer; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<WriterReentry> swap(pub->service, &reentry, &calls);

    LogCapture log;
    setPublisherPartition("X");
    postWriterChange();
    expectBothToldQuietly(reentry, log);
    for (const linkwriter::Match &m : pub->matches()) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.rw.state);
    }
    EXPECT_EQ(0, publicationMatched().currentCount);
}

/* A changed writer's matches judged again the other way: two remote
 * readers separated by the publisher's partition join again in one
 * change, and the new-pair listener walks the writer's matched readers
 * from inside each call. */
TEST_F(WalkListener, AWritersNewPairListenerWalkingMatchesInsideTheChangeLeavesTheChangeWhole)
{
    linkReliablePair();
    ASSERT_EQ(1, announceReader(kSecondReader,
                                ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
    pub->settleEvents();
    setPublisherPartition("X");
    postWriterChange();
    ASSERT_EQ(0, publicationMatched().currentCount);

    WriterReentry reentry;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.endpoint = &rw->writer; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<WriterReentry> swap(pub->service, &reentry, &calls);
    swap.alsoNewPairs();

    LogCapture log;
    setPublisherPartition("");
    postWriterChange();
    expectBothToldQuietly(reentry, log);
    const std::vector<linkwriter::Match> joined = pub->matches();
    ASSERT_EQ(2u, joined.size());
    for (const linkwriter::Match &m : joined) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
    }
    EXPECT_EQ(2, publicationMatched().currentCount);
}

/* Linking: a new remote reader matching two local writers, the new-pair
 * listener walking the first writer's matched readers from inside each
 * call (an application's publication-matched callback asking for its
 * matched subscriptions). */
TEST_F(WalkListener, AWritersNewPairListenerWalkingMatchesInsideTheLinkLeavesTheLinkWhole)
{
    listenTo(pub->service, &calls);
    writer = pub->makeWriter(kWriter, true, 0);
    const REDAWeakReference second = pub->makeWriter(kSecondWriter, true, 0);
    pub->settleEvents();
    WriterReentry reentry;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { reentry.endpoint = &rw->writer; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<WriterReentry> swap(pub->service, &reentry, &calls);
    swap.alsoNewPairs();

    LogCapture log;
    std::vector<linkwriter::Match> linked;
    PRESMatchStatus first = {}, other = {};
    withinBound([&] {
        ASSERT_EQ(1, announceReader(
                         kReader, ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
        EXPECT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
        pub->settleEvents();
        linked = pub->matches();
        first = pub->publicationMatched(writer);
        other = pub->publicationMatched(second);
    });
    expectBothToldQuietly(reentry, log);
    ASSERT_EQ(2u, linked.size());
    for (const linkwriter::Match &m : linked) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
    }
    EXPECT_EQ(1, first.currentCount);
    EXPECT_EQ(1, other.currentCount);
}

/* The writer's own link: a local writer enabled after two remote readers
 * are known links both, its new-pair listener walking its matched
 * readers from inside each call. */
TEST_F(WalkListener, AWritersNewPairListenerWalkingMatchesInsideItsEnablingLinkLeavesTheLinkWhole)
{
    listenTo(pub->service, &calls);
    ASSERT_EQ(
        1, announceReader(kReader, ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    ASSERT_EQ(1, announceReader(kSecondReader,
                                ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    pub->settleEvents();
    WriterReentry reentry;
    /* the handle is known before the enabling posts the writer's link */
    pub->writerEnds.adjustWriterRecord = [&](PRESPsServiceWriterRW *rw) {
        reentry.endpoint = &rw->writer;
    };
    ListenerSwap<WriterReentry> swap(pub->service, &reentry, &calls);
    swap.alsoNewPairs();

    LogCapture log;
    std::vector<linkwriter::Match> linked;
    PRESMatchStatus matched = {};
    withinBound([&] {
        writer = pub->makeWriter(kWriter, true, 0);
        EXPECT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
        pub->settleEvents();
        linked = pub->matches();
        matched = pub->publicationMatched(writer);
    });
    pub->writerEnds.adjustWriterRecord = nullptr;
    expectBothToldQuietly(reentry, log);
    ASSERT_EQ(2u, linked.size());
    for (const linkwriter::Match &m : linked) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
    }
    EXPECT_EQ(2, matched.currentCount);
}

/* The reader side of linking: a new remote writer matching two local
 * readers, the new-pair listener walking the first reader's matched
 * writers from inside each call. */
TEST_F(WalkListener, AReadersNewPairListenerWalkingMatchesInsideTheLinkLeavesTheLinkWhole)
{
    listenTo(sub->service, &readerCalls);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    reader = sub->makeReader(d);
    SubscribingSide::LocalReader e;
    e.oid = kSecondReader;
    e.port = jixtest::allocateUdpPort();
    const REDAWeakReference second = sub->makeReader(e);
    sub->settleEvents();
    ReaderReentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.endpoint = &rw->reader; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<ReaderReentry> swap(sub->service, &reentry, &readerCalls);
    swap.alsoNewPairs();

    LogCapture log;
    size_t firstMatches = 0, secondMatches = 0;
    PRESMatchStatus first = {}, other = {};
    withinBound([&] {
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        EXPECT_TRUE(eventually([&] {
            return !sub->matches(kReader).empty() && !sub->matches(kSecondReader).empty();
        }));
        sub->settleEvents();
        firstMatches = sub->matches(kReader).size();
        secondMatches = sub->matches(kSecondReader).size();
        first = sub->subscriptionMatched(reader);
        other = sub->subscriptionMatched(second);
    });
    expectBothToldQuietly(reentry, log);
    EXPECT_EQ(1u, firstMatches);
    EXPECT_EQ(1u, secondMatches);
    EXPECT_EQ(1, first.currentCount);
    EXPECT_EQ(1, other.currentCount);
}

/* The reader's own link: a local reader enabled after two remote writers
 * are known links both, its new-pair listener walking its matched writers
 * from inside each call. */
TEST_F(WalkListener, AReadersNewPairListenerWalkingMatchesInsideItsEnablingLinkLeavesTheLinkWhole)
{
    listenTo(sub->service, &readerCalls);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_EQ(1,
              announceWriter(kSecondWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    sub->settleEvents();
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    d.enable = false;
    reader = sub->makeReader(d);
    ReaderReentry reentry;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { reentry.endpoint = &rw->reader; });
    ASSERT_NE(nullptr, reentry.endpoint);
    ListenerSwap<ReaderReentry> swap(sub->service, &reentry, &readerCalls);
    swap.alsoNewPairs();

    LogCapture log;
    size_t linked = 0;
    PRESMatchStatus matched = {};
    withinBound([&] {
        ASSERT_EQ(1, sub->readerEnds.enable(reader));
        EXPECT_TRUE(eventually([&] { return sub->matches(kReader).size() == 2u; }));
        sub->settleEvents();
        linked = sub->matches(kReader).size();
        matched = sub->subscriptionMatched(reader);
    });
    expectBothToldQuietly(reentry, log);
    EXPECT_EQ(2u, linked);
    EXPECT_EQ(2, matched.currentCount);
}

}  // namespace

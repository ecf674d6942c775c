/* The retry of committal for a keyed reader whose instance is full: a
 * reliable writer's DATA for one instance is delivered through the reader
 * sample listener while the instance holds its one sample, so the commit
 * is refused by the samples-per-instance limit and the queue flags a
 * retry; the service's retry event, called with chosen times, commits
 * again and keeps the flag while the refusal stands, and once the
 * application took the instance's sample commits the waiting one, tells
 * the reader's listener and clears the flag. */
#include "presentation/CstReaderCollator.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceTopicQuery.h"

#include "CstReaderCollatorOctets.h"
#include "PsServiceReaderSampleListenerFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using rsl::kWriter;
using rsl::RemoteWriterRO;

int g_dataAvailable = 0;

/* The name of an access scope in the parameterised tests' names. */
std::string scopeName(int32_t scope)
{
    return scope == PRES_ACCESS_SCOPE_GROUP   ? "Group"
           : scope == PRES_ACCESS_SCOPE_TOPIC ? "Topic"
                                              : "Instance";
}
PRESSampleRejectedStatus g_lastRejected{};
int g_rejected = 0;

/* An event generator that only counts the retry events posted to it
 * (and keeps the topic query's object id each names, 0 for none). */
struct PostCounter {
    JIXEventGenerator base = {};
    int count = 0;
    std::vector<uint32_t> topicQueryOids;
    PostCounter() { base.postEvent = post; }
    static int post(JIXEventGenerator *g, const JIXNtpTime *, const JIXNtpTime *,
                    const JIXEventGeneratorListener *, const void *storage, int)
    {
        auto *self = reinterpret_cast<PostCounter *>(g);
        ++self->count;
        const auto *s = static_cast<const unsigned char *>(storage);
        self->topicQueryOids.push_back(uint32_t{s[28]} << 24 | uint32_t{s[29]} << 16 |
                                       uint32_t{s[30]} << 8 | s[31]);
        return 1;
    }
};

class ReaderRetryTest : public rsl::DeliveryFixture {
protected:
    void SetUp() override
    {
        rsl::DeliveryFixture::SetUp();
        service->enabled = 1; /* the event runs only for an enabled service */
        g_dataAvailable = 0;
        g_rejected = 0;
        listener = {};
        listener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
            ++g_dataAvailable;
        };
        listener.onSampleRejected = [](PRESPsReaderListener *, PRESPsReader *,
                                       const PRESSampleRejectedStatus *s, REDAWorker *) {
            ++g_rejected;
            g_lastRejected = *s;
        };
    }
    void TearDown() override
    {
        if (service != nullptr) service->enabled = 0;
        rsl::DeliveryFixture::TearDown();
    }

    /* Runs the retry event for the reader's own queue. */
    void retry(PRESPsServiceReaderRW *rw)
    {
        alignas(8) unsigned char s[64] = {};
        std::memcpy(s, &rw->reader.selfWR, sizeof rw->reader.selfWR);
        const JIXNtpTime now = {400, 0}, zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        EXPECT_EQ(0, PRESPsService_onReaderRetryCommitEvent(service->readerRetryCommitListener,
                                                            &next, &snooze, &now, &zero, &zero, s,
                                                            worker));
    }

    /* The sequence numbers of what a take lends. */
    std::vector<uint32_t> takeSns(PRESPsServiceReaderRW *rw)
    {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<uint32_t> sns;
        for (int32_t i = 0; i < l.infoCount; ++i) sns.push_back(l.infos[i]->publicationSn.low);
        finish(rw, l);
        return sns;
    }

    /* Hands the listener writer's DATA of key and sn (reliable: its
     * window beginning at sn). */
    void deliver(const RemoteWriterRO &ref, int32_t key, uint32_t sn)
    {
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        jixtest::Datagram d = jixtest::dataOf(false, key, sn);
        const JIXNtpTime now = {200, sn};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        window.lead = {0, sn};
        const REDASequenceNumber missing = {0, sn + 1};
        l.onNewData(&l, &window, &missing, const_cast<MIGGeneratorSample *>(d.get()), -1, &now,
                    &ref, worker);
    }

    /* A reliable keyed reader keeping all, one sample per instance, with
     * the listener for data available and rejected samples. */
    PRESPsServiceReaderRW *fullInstanceReader()
    {
        return listenedReader([](PRESPsServiceReaderRW *r) {
            r->qos.reliable = 1;
            r->qos.resourceLimits.maxSamplesPerInstance = 1;
        });
    }

    /* The enabled keyed reader keeping all that adjust made, with the
     * listener for data available and rejected samples. */
    PRESPsServiceReaderRW *listenedReader(void (*adjust)(PRESPsServiceReaderRW *))
    {
        PRESPsServiceReaderRW *rw = enabledReader(0x107, 256, adjust, {1, 0, 100} /* keep all */);
        if (rw == nullptr) return nullptr;
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_REJECTED;
        return rw;
    }

    /* The keyed writer guid of one channel, its match with rw (fed into
     * no keyless queue) and its reliable remote writer queue in rw's
     * keyed queue, made the match's main queue. Returns: the writer's
     * queue (*match, when asked, the match), or NULL (the failure
     * reported) when any of them cannot be made. */
    PRESCstReaderCollatorRemoteWriterQueue *linkWriter(PRESPsServiceReaderRW *rw,
                                                       RemoteWriterRO *ref,
                                                       PRESPsServiceMatchingRW **match = nullptr,
                                                       const MIGRtpsGuid &guid = kWriter)
    {
        if (makeWriter(1, guid) == nullptr) {
            ADD_FAILURE() << "the remote writer's record";
            return nullptr;
        }
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, ref, false, guid);
        if (m == nullptr) {
            ADD_FAILURE() << "the match's record";
            return nullptr;
        }
        if (match != nullptr) *match = m;
        PRESCstReaderCollatorRemoteWriterQueue *w = linkKeyedQueue(m, keyed(rw->queue), guid);
        if (w == nullptr) ADD_FAILURE() << "the writer's remote writer queue";
        return w;
    }

    /* Hears the writer of ref again, with no DATA, as its lease's renewal
     * reports it, the events its reactivation posts counted by posts.
     * Returns: false (the failure reported) when the participant has no
     * facade to post through. */
    bool reactivate(const RemoteWriterRO &ref, PostCounter *posts)
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        if (facade == nullptr) {
            ADD_FAILURE() << "the participant's facade";
            return false;
        }
        JIXEventGenerator *real = facade->eventGenerator;
        facade->eventGenerator = &posts->base;
        const COMMENDReaderActivityListener &a = service->commendListeners.readerActivityListener;
        a.onRemoteWriterActive(&a, &ref, worker);
        facade->eventGenerator = real;
        return true;
    }

    /* Lapses the lease of m's writer as the liveliness check does: the
     * match inactive and the writer's queue w not alive, its instances
     * NOT_ALIVE_NO_WRITERS. Returns: the queue's inactivation's result. */
    static int lapse(PRESPsServiceMatchingRW *m, PRESCstReaderCollator *queue,
                     PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
        const JIXNtpTime at = {300, 0};
        return PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, w, nullptr, nullptr, &at,
                                                                 &at);
    }

    /* Takes w off its match m and gives it back to the queue, as the
     * writer's leaving does, what w keeps going back with it. */
    static void leave(PRESPsServiceMatchingRW *m, PRESCstReaderCollator *queue,
                      PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        REDAInlineList_removeNodeEA(&m->remoteWriterQueues,
                                    PRESCstReaderCollator_getRemoteWriterQueueNode(queue, w));
        m->firstRemoteWriterQueue = nullptr;
        m->keyedMainQueue = nullptr;
        const JIXNtpTime left = {350, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, w, nullptr, nullptr, &left, &left, 1);
    }

    PRESPsReaderListener listener;
};

TEST_F(ReaderRetryTest, AnInstanceLimitRefusalIsRetriedUntilItsSampleFits)
{
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, linkWriter(rw, &ref));

    LogCapture quiet; /* the refusal's warning is the queue's */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(ref, 5, sn);
    EXPECT_EQ(1, g_dataAvailable);
    EXPECT_EQ(1, g_rejected);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
              g_lastRejected.lastReason);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    /* the instance still full: refused again for the same reason, the
     * flag kept, nothing new available */
    retry(rw);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(1, g_dataAvailable);
    EXPECT_EQ(2, g_rejected);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
              g_lastRejected.lastReason);

    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(2, g_dataAvailable) << "the retried sample is announced";
    EXPECT_EQ(2, g_rejected);
    EXPECT_EQ(std::vector<uint32_t>({2}), takeSns(rw));

    /* nothing left to retry: the event changes nothing */
    retry(rw);
    EXPECT_EQ(2, g_dataAvailable);
    EXPECT_TRUE(takeSns(rw).empty());
}

/* A writer whose liveliness lapsed keeps its refused sample: room made
 * while it is inactive commits nothing of it (its sample would bring the
 * instance back to life with no live writer) but keeps the queue's retry
 * flag, so the writer's reactivation asks for the retry again, and that
 * retry commits the sample; the writer sends nothing more. */
TEST_F(ReaderRetryTest, ASampleKeptFromAnInactiveWriterIsCommittedOnceItIsActiveAgain)
{
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = nullptr;
    ASSERT_NE(nullptr, linkWriter(rw, &ref, &m));

    LogCapture log; /* the refusal's warning is the queue's */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(ref, 5, sn);
    ASSERT_EQ(1, g_rejected);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE; /* its lease lapsed */

    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    retry(rw);
    EXPECT_TRUE(takeSns(rw).empty()) << "nothing of an inactive writer is committed";
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue))
        << "the kept sample still waits for a retry";

    /* the writer is heard again (no DATA): its reactivation asks for the
     * retry, which, run here, commits the kept sample */
    PostCounter posts;
    ASSERT_TRUE(reactivate(ref, &posts));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
    ASSERT_EQ(1, posts.count) << "the reactivation asks for the retry";
    retry(rw);
    EXPECT_EQ(std::vector<uint32_t>({2}), takeSns(rw));
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(1, g_rejected);
}

/* An answer a topic query's queue kept for want of room from a writer
 * whose liveliness lapsed waits, like the reader's own queue's, for the
 * writer's reactivation to ask for its retry: the reactivation asks for
 * the retry of each live topic query's queue that keeps such a sample
 * (the queue's flag stands for the answer it kept), not only the
 * reader's own. */
TEST_F(ReaderRetryTest, AWritersReactivationAsksForTheRetryOfATopicQuerysQueue)
{
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = nullptr;
    ASSERT_NE(nullptr, linkWriter(rw, &ref, &m));
    const MIGRtpsGuid g = {0x0C0C0C0C, 4, 4, 0x1C1};
    PRESTopicQuery *q;
    {
        LogCapture log;
        q = PRESPsReader_createTopicQuery(&rw->reader, &g, nullptr, worker);
        ASSERT_NE(nullptr, q) << log.text();
        ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << log.text();
    }
    auto *answers = static_cast<PRESCstReaderCollator *>(PRESTopicQuery_getQueue(q));
    ASSERT_NE(nullptr, answers);
    answers->retryCommitForRejectedSamples = 1; /* an answer kept for room */
    ASSERT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyed(rw->queue)));
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE; /* its lease lapsed */

    PostCounter posts;
    ASSERT_TRUE(reactivate(ref, &posts));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
    EXPECT_EQ(std::vector<uint32_t>({0x1C1}), posts.topicQueryOids)
        << "the topic query's retry, and none of the reader's own queue";
    answers->retryCommitForRejectedSamples = 0;
    int reason = 0;
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(&rw->reader, &reason, q, worker));
}

/* A writer whose kept sample its next DATA committed (room made, no retry
 * event in between) keeps nothing: once its liveliness lapses, the retry
 * event clears the queue's flag, and the application's later takes ask
 * for no retry. A writer that still keeps a sample is the case above. */
TEST_F(ReaderRetryTest, AnInactiveWriterWhoseKeptSampleWasCommittedKeepsNoRetry)
{
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w = linkWriter(rw, &ref, &m);
    ASSERT_NE(nullptr, w);

    LogCapture log; /* the refusal's warning is the queue's */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(ref, 5, sn);
    ASSERT_EQ(1, g_rejected);
    ASSERT_EQ(1, w->pendingSampleCount);
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    ASSERT_NE(nullptr, facade);
    JIXEventGenerator *real = facade->eventGenerator;
    PostCounter posts;
    facade->eventGenerator = &posts.base;
    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    deliver(ref, 6, 3); /* commits the kept sample first */
    deliver(ref, 7, 4);
    EXPECT_EQ(0, w->pendingSampleCount);
    psread::Lent l = read(rw, 1, 2, -1);
    EXPECT_EQ(2, l.infoCount);
    finish(rw, l);

    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE; /* its lease lapsed */
    retry(rw);
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue))
        << "nothing is kept for the inactive writer";
    const int postsBefore = posts.count;
    EXPECT_EQ(std::vector<uint32_t>({4}), takeSns(rw));
    facade->eventGenerator = real;
    EXPECT_EQ(postsBefore, posts.count) << "a take asked for a retry with nothing kept";
    EXPECT_EQ(1, g_rejected);
}

/* The keyed retry inside the notification: another writer's sample makes
 * samples available while the full instance keeps the first writer's
 * second sample, so the notification retries the committal; the retry,
 * which commits nothing, refuses the kept sample again and that refusal
 * is reported (the record is handled again with the retry's results
 * before it leaves the list) while the queue keeps its retry flag. Each
 * retry counts the kept sample once, though both committal passes meet
 * it. Under GROUP scope the queue waits for availability and keeps the
 * refused copy in the writer's virtual writer: the refusal still reaches
 * the reader, and the retry event commits the copy once there is room. */
class ReaderRetryScopeTest : public ReaderRetryTest,
                             public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReaderRetryScopeTest, ARetryInsideTheNotificationReportsWhatItRefused)
{
    group->group.accessScope = GetParam();
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    const MIGRtpsGuid other = {0x0B0B0B0B, 3, 3, 0x1002};
    RemoteWriterRO first, second;
    ASSERT_NE(nullptr, linkWriter(rw, &first));
    ASSERT_NE(nullptr, linkWriter(rw, &second, nullptr, other));

    LogCapture quiet; /* the refusals' warnings are the queue's */
    deliver(first, 5, 1);
    deliver(first, 5, 2); /* the instance is full: kept */
    ASSERT_EQ(1, g_rejected);
    EXPECT_EQ(1, g_lastRejected.totalCount);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    deliver(second, 6, 1);
    EXPECT_EQ(2, g_dataAvailable);
    EXPECT_EQ(2, g_rejected) << "the retry's refusal is reported";
    EXPECT_EQ(2, g_lastRejected.totalCount);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
              g_lastRejected.lastReason);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    /* the event while the instance is full: one more refusal of the one
     * kept sample, the flag kept */
    retry(rw);
    EXPECT_EQ(3, g_rejected);
    EXPECT_EQ(3, g_lastRejected.totalCount);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    /* room made: the event commits the kept sample */
    EXPECT_EQ(std::vector<uint32_t>({1, 1}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(std::vector<uint32_t>({2}), takeSns(rw));
}

INSTANTIATE_TEST_SUITE_P(Scopes, ReaderRetryScopeTest,
                         ::testing::Values(PRES_ACCESS_SCOPE_TOPIC, PRES_ACCESS_SCOPE_GROUP),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return scopeName(i.param);
                         });

/* A retry event that commits nothing (the instance still full) leaves
 * the reader's read and query conditions as the samples it holds make
 * them: the unread first sample keeps both triggered whether the kept sample waits
 * in its writer's queue (TOPIC scope) or as a copy in the writer's
 * virtual writer (GROUP scope); the retry after the take commits the
 * kept one, and its take clears both. */
TEST_P(ReaderRetryScopeTest, ARetryCommittingNothingLeavesTheReadCondition)
{
    group->group.accessScope = GetParam();
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, linkWriter(rw, &ref));
    PRESReadCondition *unread = PRESPsReader_createReadCondition(
        &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
    ASSERT_NE(nullptr, unread);
    PRESQueryCondition *query =
        PRESPsReader_createQueryCondition(&rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1,
                                          "all", nullptr, 0, "PRESSpecialTestFilter", worker);
    ASSERT_NE(nullptr, query);

    LogCapture quiet; /* the refusals' warnings are the queue's */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(ref, 5, sn);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker));
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker));
    const uint16_t held = rw->readTrigger.state;

    retry(rw);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue))
        << "refused again, still kept";
    EXPECT_EQ(held, rw->readTrigger.state) << "the reader's read-condition state";
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker))
        << "the unread sample still triggers the read condition";
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker))
        << "and the query condition";

    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker))
        << "the retry committed the kept sample";
    EXPECT_EQ(std::vector<uint32_t>({2}), takeSns(rw));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&unread->base, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* Under GROUP scope a keyed reader keeps a sample refused for room as a
 * copy in its writer's virtual writer; under TOPIC and INSTANCE scope the
 * writer's queue parks it. When that writer's liveliness lapses (its
 * instance NOT_ALIVE_NO_WRITERS), the kept sample is not committed while
 * it is not alive, neither by the retry the notification of another
 * writer's data runs nor by the retry event after room was made: it
 * would bring the instance back to life with no live writer, for good
 * once the writer left. A live writer's sample kept beside it is
 * committed by the same retry; the queue keeps its retry flag. The lapsed
 * writer then is heard again, with no DATA, and the retry its
 * reactivation asks for commits the sample, or it leaves and gives the
 * sample back. */
enum class AfterLapse { Reactivated, Leaves };

class ReaderRetryLapseTest : public ReaderRetryTest,
                             public ::testing::WithParamInterface<std::tuple<int32_t, AfterLapse>> {
protected:
    struct Taken {
        uint32_t sn;
        uint32_t writerHost; /* of the writer's virtual GUID */
        int32_t instanceState;
        int32_t validData;
    };
    std::vector<Taken> take(PRESPsServiceReaderRW *rw)
    {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<Taken> out;
        for (int32_t i = 0; i < l.infoCount; ++i) {
            const PRESLoanedSampleInfo &info = *l.infos[i];
            out.push_back({info.publicationSn.low, info.publicationVirtualGuid.hostId,
                           info.instanceState, info.validData});
        }
        finish(rw, l);
        return out;
    }
};

TEST_P(ReaderRetryLapseTest, ACopyOfALapsedWriterIsNotCommittedUntilItIsActiveAgain)
{
    group->group.accessScope = std::get<0>(GetParam());
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    const MIGRtpsGuid other = {0x0B0B0B0B, 3, 3, 0x1002};
    RemoteWriterRO lapsing, live;
    PRESPsServiceMatchingRW *m = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w = linkWriter(rw, &lapsing, &m);
    ASSERT_NE(nullptr, w);
    ASSERT_NE(nullptr, linkWriter(rw, &live, nullptr, other));

    LogCapture log; /* the refusals' warnings are the queue's */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(lapsing, 5, sn);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    /* the lease lapses: the liveliness check makes the match inactive and
     * the writer's queue not alive, its instance NOT_ALIVE_NO_WRITERS */
    ASSERT_EQ(1, lapse(m, queue, w));
    std::vector<Taken> t = take(rw); /* the sample and the instance's notice */
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(1u, t[0].sn);
    EXPECT_EQ(0, t[1].validData);
    for (const Taken &x : t) EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, x.instanceState);

    /* the live writer's data: its notification retries the queue, which
     * has room for the kept copy now; its second sample is kept */
    for (uint32_t sn = 1; sn <= 2; ++sn) deliver(live, 6, sn);
    t = take(rw);
    ASSERT_EQ(1u, t.size()) << "a copy of a writer that is not alive was committed";
    EXPECT_EQ(other.hostId, t[0].writerHost);

    /* the retry event: the live writer's copy is committed, the lapsed
     * one's waits */
    retry(rw);
    t = take(rw);
    ASSERT_EQ(1u, t.size()) << "a copy of a writer that is not alive was committed";
    EXPECT_EQ(other.hostId, t[0].writerHost);
    EXPECT_EQ(2u, t[0].sn);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue))
        << "the kept copy still waits for a retry";

    if (std::get<1>(GetParam()) == AfterLapse::Reactivated) {
        /* heard again (no DATA): the reactivation asks for the retry,
         * which commits the kept copy, its instance alive again */
        PostCounter posts;
        ASSERT_TRUE(reactivate(lapsing, &posts));
        ASSERT_EQ(1, w->active);
        ASSERT_EQ(1, posts.count) << "the reactivation asks for the retry";
        retry(rw);
        t = take(rw);
        ASSERT_EQ(1u, t.size());
        EXPECT_EQ(kWriter.hostId, t[0].writerHost);
        EXPECT_EQ(2u, t[0].sn);
        EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, t[0].instanceState);
    } else {
        /* the writer leaves: its copy goes back with its queue, and its
         * instance stays without writers */
        leave(m, queue, w);
        retry(rw);
        t = take(rw);
        EXPECT_TRUE(t.empty()) << "the copy of a writer that left was committed, its instance "
                               << (t.empty() ? 0 : t[0].instanceState);
    }
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
}

INSTANTIATE_TEST_SUITE_P(
    ScopesAndCases, ReaderRetryLapseTest,
    ::testing::Combine(::testing::Values(PRES_ACCESS_SCOPE_INSTANCE, PRES_ACCESS_SCOPE_TOPIC,
                                         PRES_ACCESS_SCOPE_GROUP),
                       ::testing::Values(AfterLapse::Reactivated, AfterLapse::Leaves)),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, AfterLapse>> &i) {
        return scopeName(std::get<0>(i.param)) +
               (std::get<1>(i.param) == AfterLapse::Reactivated ? "WriterActiveAgain"
                                                                : "WriterLeaves");
    });

/* One room made, one refusal counted: a retry event whose commit stores
 * a kept sample and refuses the one kept behind it (the instance full
 * again) counts that refusal once, though the notification after the
 * commit retries the queue at once and meets it again; and a second
 * writer's sample kept for the same instance, which that retry refuses
 * and the walk's commit of its writer meets again, counts once too.
 * An event while the instance stays full still counts its try. Under
 * GROUP scope the queue waits for availability and keeps such samples in
 * virtual writers, whose commits and retries count the same way. */
struct RoundCase {
    const char *name;
    uint32_t firstWriterSamples; /* the first writer's, all of key 5 */
    bool secondWriterSample;     /* a second writer's sample of key 5 */
    int32_t triedWhileFull;      /* kept samples an event meets first */
};
const RoundCase kRoundCases[] = {
    {"OneWriterKeepingTwo", 3, false, 1},
    {"TwoWritersKeepingOneEach", 2, true, 2},
};

class ReaderRetryRoundTest : public ReaderRetryTest,
                             public ::testing::WithParamInterface<std::tuple<int32_t, int>> {};

TEST_P(ReaderRetryRoundTest, OneEventCountsEachKeptSampleItRefusesOnce)
{
    group->group.accessScope = std::get<0>(GetParam());
    const RoundCase &c = kRoundCases[std::get<1>(GetParam())];
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    const MIGRtpsGuid other = {0x0B0B0B0B, 3, 3, 0x1002};
    RemoteWriterRO first, second;
    ASSERT_NE(nullptr, linkWriter(rw, &first));
    if (c.secondWriterSample) {
        ASSERT_NE(nullptr, linkWriter(rw, &second, nullptr, other));
    }

    LogCapture quiet; /* the refusals' warnings are the queue's */
    for (uint32_t sn = 1; sn <= c.firstWriterSamples; ++sn) deliver(first, 5, sn);
    if (c.secondWriterSample) deliver(second, 5, 1);
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    auto rejected = [&] { return rw->statuses.sampleRejected.totalCount; };

    /* the instance full: the event counts its try of each writer's first
     * kept sample once */
    int32_t before = rejected();
    retry(rw);
    EXPECT_EQ(before + c.triedWhileFull, rejected());

    /* room for one: one kept sample is committed, the other refused and
     * counted once */
    EXPECT_EQ(1u, takeSns(rw).size());
    before = rejected();
    retry(rw);
    EXPECT_EQ(before + 1, rejected()) << "one refusal of the one sample still kept";
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
              g_lastRejected.lastReason);
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    /* room again: the last one is committed, nothing refused */
    EXPECT_EQ(1u, takeSns(rw).size());
    before = rejected();
    retry(rw);
    EXPECT_EQ(before, rejected());
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(1u, takeSns(rw).size()) << "every kept sample is delivered";
    EXPECT_TRUE(takeSns(rw).empty());
}

INSTANTIATE_TEST_SUITE_P(ScopesAndCases, ReaderRetryRoundTest,
                         ::testing::Combine(::testing::Values(PRES_ACCESS_SCOPE_INSTANCE,
                                                              PRES_ACCESS_SCOPE_TOPIC,
                                                              PRES_ACCESS_SCOPE_GROUP),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, int>> &i) {
                             return scopeName(std::get<0>(i.param)) +
                                    kRoundCases[std::get<1>(i.param)].name;
                         });

/* A writer's later DATA behind its kept sample makes no room for it: the
 * pass each DATA starts meets the kept sample again and refuses it, and
 * that refusal of the one sample already counted counts nothing more,
 * whatever instance the new DATA is for (one of key 6, which has room,
 * waits behind it all the same). The retry event still counts its try,
 * and once room is made the next kept sample is counted once, though a
 * DATA comes behind it; every sample is delivered in the end. */
class ReaderRetryArrivalTest : public ReaderRetryTest,
                               public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReaderRetryArrivalTest, LaterDataBehindAKeptSampleDoNotCountItAgain)
{
    group->group.accessScope = GetParam();
    PRESPsServiceReaderRW *rw = fullInstanceReader();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, linkWriter(rw, &ref));
    auto rejected = [&] { return rw->statuses.sampleRejected.totalCount; };

    LogCapture quiet; /* the refusals' warnings are the queue's */
    deliver(ref, 5, 1);
    deliver(ref, 5, 2); /* the instance is full: kept */
    ASSERT_EQ(1, rejected());
    ASSERT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    deliver(ref, 6, 3);
    deliver(ref, 5, 4);
    EXPECT_EQ(1, rejected()) << "the one kept sample, refused once";
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
              g_lastRejected.lastReason);

    /* the event's try while the instance is full counts */
    retry(rw);
    EXPECT_EQ(2, rejected());

    /* room made: 2 and 3 are committed, 4 is kept and counted once */
    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(3, rejected());
    deliver(ref, 7, 5);
    EXPECT_EQ(3, rejected()) << "4 kept, refused once since room was made";
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    EXPECT_EQ(std::vector<uint32_t>({2, 3}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(std::vector<uint32_t>({4, 5}), takeSns(rw)) << "every sample is delivered";
    EXPECT_EQ(3, rejected());
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
}

INSTANTIATE_TEST_SUITE_P(Scopes, ReaderRetryArrivalTest,
                         ::testing::Values(PRES_ACCESS_SCOPE_INSTANCE, PRES_ACCESS_SCOPE_TOPIC,
                                           PRES_ACCESS_SCOPE_GROUP),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return scopeName(i.param);
                         });

/* Under GROUP scope a virtual sample that does not follow the last one
 * committed (its writer's window began past a missing sample) waits for
 * the data availability timeout, and the timeout's handler commits it.
 * A copy that commit refuses for room (its instance full) stays in its
 * virtual writer, which waits on the copy's queue for its retry: once the
 * application made room, the retry event commits it. */
class ReaderRetryTimerTest : public ReaderRetryTest {
protected:
    /* fullInstanceReader's, its virtual samples waiting one second for
     * the data they do not follow. */
    PRESPsServiceReaderRW *waitingReader()
    {
        return listenedReader([](PRESPsServiceReaderRW *r) {
            r->qos.reliable = 1;
            r->qos.resourceLimits.maxSamplesPerInstance = 1;
            r->qos.availability.maxDataAvailabilityWaitingTime = {1, 0};
        });
    }

    /* Under GROUP scope, the waiting reader linked to the writer of *ref
     * (its match *m when asked, its queue *w) and handed the writer's samples 1 and
     * 3 of key 5, the first committed. Returns: the virtual sample of 3,
     * waiting for the missing 2, or NULL (the failure reported). */
    PRESReaderQueueVirtualSample *waitingCopy(PRESPsServiceReaderRW **rw, RemoteWriterRO *ref,
                                              PRESPsServiceMatchingRW **m,
                                              PRESCstReaderCollatorRemoteWriterQueue **w)
    {
        group->group.accessScope = PRES_ACCESS_SCOPE_GROUP;
        *rw = waitingReader();
        if (*rw == nullptr) {
            ADD_FAILURE() << "the waiting reader";
            return nullptr;
        }
        *w = linkWriter(*rw, ref, m);
        if (*w == nullptr) return nullptr;
        deliver(*ref, 5, 1);
        deliver(*ref, 5, 3); /* 2 missing: its virtual sample waits */
        if ((*w)->virtualWriter == nullptr) {
            ADD_FAILURE() << "the writer's virtual writer";
            return nullptr;
        }
        PRESReaderQueueVirtualSample *vs =
            PRESReaderQueueVirtualWriter_getFirstVirtualSample((*w)->virtualWriter);
        if (vs == nullptr) ADD_FAILURE() << "the waiting virtual sample";
        return vs;
    }

    /* Runs the data availability timeout of rw's queue once vs waited
     * longer than the timeout. */
    void expire(PRESPsServiceReaderRW *rw, const PRESReaderQueueVirtualSample &vs)
    {
        PRESPsServiceAvailabilityEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.reference = rw->reader.selfWR;
        s.keyed = 1;
        JIXNtpTime now = vs.dataTimerStart;
        now.sec += 2;
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        EXPECT_EQ(0, PRESPsService_onDataAvailabilityTimeoutListener(
                         &service->eventListeners.dataAvailabilityTimeout.listener, &next, &snooze,
                         &now, &zero, &zero, &s, worker));
    }
};

TEST_F(ReaderRetryTimerTest, ACopyTheTimeoutsCommitRefusesIsRetriedOnceThereIsRoom)
{
    LogCapture log; /* the refusal's warning is the queue's */
    PRESPsServiceReaderRW *rw = nullptr;
    RemoteWriterRO ref;
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    PRESReaderQueueVirtualSample *vs = waitingCopy(&rw, &ref, nullptr, &w);
    ASSERT_NE(nullptr, vs);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    ASSERT_EQ(3u, vs->virtualSn.low);
    ASSERT_EQ(0, g_rejected);

    expire(rw, *vs);
    EXPECT_EQ(1, g_rejected) << "the timeout's commit refuses the copy: its instance is full";
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    EXPECT_EQ(std::vector<uint32_t>({1}), takeSns(rw));
    retry(rw);
    EXPECT_EQ(std::vector<uint32_t>({3}), takeSns(rw)) << "the refused copy was never retried";
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(1, g_rejected);
}

/* The timeout's commit leaves a copy of a writer whose liveliness lapsed
 * while it waited (its instance NOT_ALIVE_NO_WRITERS) where it is, as the
 * retries do: committed, it would bring the instance back to life with no
 * live writer. The copy's queue keeps its retry flag, so the retry event
 * after room was made leaves it too, and the writer's reactivation (no
 * DATA) asks for the retry that commits it; a writer that leaves gives it
 * back. */
class ReaderRetryTimerLapseTest : public ReaderRetryTimerTest,
                                  public ::testing::WithParamInterface<AfterLapse> {};

TEST_P(ReaderRetryTimerLapseTest, TheTimeoutsCommitLeavesACopyOfALapsedWriter)
{
    LogCapture log;
    PRESPsServiceReaderRW *rw = nullptr;
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    PRESReaderQueueVirtualSample *vs = waitingCopy(&rw, &ref, &m, &w);
    ASSERT_NE(nullptr, vs);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    /* the states of what a take lends, valid data as +state, a notice as
     * -state */
    auto take = [&]() {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<int32_t> states;
        for (int32_t i = 0; i < l.infoCount; ++i) {
            states.push_back(l.infos[i]->validData ? l.infos[i]->instanceState
                                                   : -l.infos[i]->instanceState);
        }
        finish(rw, l);
        return states;
    };

    const JIXNtpTime start = vs->dataTimerStart;
    EXPECT_EQ(std::vector<int32_t>({PRES_INSTANCE_STATE_ALIVE}), take());

    /* the lease lapses: the liveliness check makes the match inactive and
     * the writer's queue not alive, its instance NOT_ALIVE_NO_WRITERS */
    ASSERT_EQ(1, lapse(m, queue, w));
    EXPECT_EQ(std::vector<int32_t>({-PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}), take());

    PRESReaderQueueVirtualSample waited = {};
    waited.dataTimerStart = start;
    expire(rw, waited);
    EXPECT_TRUE(take().empty()) << "a copy of a writer that is not alive was committed";
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue))
        << "the kept copy waits for a retry";
    retry(rw);
    EXPECT_TRUE(take().empty()) << "a copy of a writer that is not alive was committed";
    EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));

    if (GetParam() == AfterLapse::Reactivated) {
        PostCounter posts;
        ASSERT_TRUE(reactivate(ref, &posts));
        ASSERT_EQ(1, w->active);
        ASSERT_EQ(1, posts.count) << "the reactivation asks for the retry";
        retry(rw);
        EXPECT_EQ(std::vector<uint32_t>({3}), takeSns(rw));
    } else {
        leave(m, queue, w);
        retry(rw);
        EXPECT_TRUE(take().empty()) << "the copy of a writer that left was committed";
    }
    EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
    EXPECT_EQ(0, g_rejected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderRetryTimerLapseTest,
                         ::testing::Values(AfterLapse::Reactivated, AfterLapse::Leaves),
                         [](const ::testing::TestParamInfo<AfterLapse> &i) {
                             return std::string(i.param == AfterLapse::Reactivated
                                                    ? "WriterActiveAgain"
                                                    : "WriterLeaves");
                         });

}  // namespace

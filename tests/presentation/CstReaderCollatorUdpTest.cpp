/* The keyed reader queue end to end over UDP on 127.0.0.1: three scripted
 * writers' generators send DATA (samples, disposes, unregisters) to the
 * real best-effort reader service, whose facade parses each datagram and
 * hands every sample to a stand-in of the subscription side that feeds the
 * queue's receive path. Each instance's state, its one not-alive sample
 * and the queue's counts must equal a recount. */
#include "CstReaderCollatorUdpSupport.h"

#include "reliability/BeReaderTestSupport.h"

#include <string>
#include <vector>

namespace {

using jixtest::KeyedTestType;

constexpr int WRITERS = 3, INSTANCES = 10, ROUNDS = 2, DEPTH = 3;
constexpr int32_t KIND_UNREGISTER = 1, KIND_DISPOSE = 2;

class CstReaderCollatorUdpTest : public jixtest::KeyedQueueUdpFixture<BeReaderFixture> {
protected:
    void configure(PRESCstReaderCollatorProperty *p) override
    {
        p->reliabilityKind = 1;
        p->historyKind = 0;
        p->historyDepth = DEPTH;
    }
    void SetUp() override
    {
        KeyedQueueUdpFixture<BeReaderFixture>::SetUp();
        if (HasFatalFailure()) return;
        listener.onNewData = onNewData;
        listener.onLostData = onLostData;
        listener.onCommitData = onCommitData;
    }

    static CstReaderCollatorUdpTest *of(const COMMENDReaderSampleListener *l)
    {
        return static_cast<CstReaderCollatorUdpTest *>(const_cast<void *>(l->param));
    }
    /* The subscription side: the writer's reference names its queue. */
    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                         const REDASequenceNumber *, MIGGeneratorSample *sample, int reservedCount,
                         const JIXNtpTime *now, const void *remoteWriterRO, REDAWorker *worker)
    {
        CstReaderCollatorUdpTest *me = of(l);
        const auto *ro = static_cast<const COMMENDBeReaderServiceRemoteWriterRO *>(remoteWriterRO);
        PRESCstReaderCollatorRemoteWriterQueue *w = me->writers[ro->remoteWriterReference[0]];
        int available = 0;
        int32_t lost = 0, rejected = 0;
        const int stored = PRESCstReaderCollator_newData(
            me->queue, &available, &lost, nullptr, &rejected, nullptr, nullptr, nullptr, w,
            nullptr, nullptr, 1, sample, nullptr, nullptr, w->strength, reservedCount, now, now,
            nullptr, nullptr, worker);
        return me->tally(stored, lost, rejected);
    }
    static void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *, int,
                           const JIXNtpTime *, int, const void *, REDAWorker *)
    {
        ++of(l)->lostCalls;
    }
    static void onCommitData(const COMMENDReaderSampleListener *, COMMENDBitmap *, int,
                             const JIXNtpTime *, const void *, REDAWorker *)
    {
    }

    /* Matches writer i (its reference's first octet is i) and gives it a
     * queue. */
    void matchWriter(int i)
    {
        const MIGRtpsGuid g = guidOf(i);
        uint8_t reference[32] = {static_cast<uint8_t>(i)};
        ASSERT_EQ(1, be->head.assertRemoteWriter(&be->head, kReaderOid, &g, reference, nullptr,
                                                 nullptr, worker));
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        writers[i] = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &g, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliability, 0,
            0);
        ASSERT_NE(nullptr, writers[i]);
    }

    PRESCstReaderCollatorRemoteWriterQueue *writers[WRITERS] = {};
    int lostCalls = 0;
};

TEST_F(CstReaderCollatorUdpTest, ThreeWritersTenInstancesDisposesAndUnregisters)
{
    readers.push_back(kReaderOid);
    ASSERT_EQ(1, be->head.createReader(&be->head, &readerWR, kReaderOid, &listener, nullptr,
                                       nullptr, &readerProperty, recordArea, worker));
    for (int i = 0; i < WRITERS; ++i) ASSERT_NO_FATAL_FAILURE(matchWriter(i));
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < WRITERS; ++i) {
            for (int32_t key = 1; key <= INSTANCES; ++key) ASSERT_NO_FATAL_FAILURE(send(i, key, 0));
        }
    }
    /* 1-3 disposed by the first writer; 4-6 unregistered by every writer;
     * 7 unregistered by one writer only; the rest alive. */
    for (int32_t key = 1; key <= 3; ++key) send(0, key, KIND_DISPOSE);
    for (int32_t key = 4; key <= 6; ++key) {
        for (int i = 0; i < WRITERS; ++i) send(i, key, KIND_UNREGISTER);
    }
    send(2, 7, KIND_UNREGISTER);

    EXPECT_EQ(WRITERS * INSTANCES * ROUNDS + 3 + 3 * WRITERS + 1, received);
    EXPECT_EQ(0, refused);
    EXPECT_EQ(0, lostCalls);
    EXPECT_EQ(0, lostCount);
    EXPECT_EQ(0, rejectedCount);
    for (int32_t key = 1; key <= INSTANCES; ++key) {
        SCOPED_TRACE(key);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
        ASSERT_NE(nullptr, r);
        const uint32_t state = key <= 3   ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                               : key <= 6 ? PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS
                                          : PRES_INSTANCE_STATE_ALIVE;
        EXPECT_EQ(state, r->instanceState);
        EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
        EXPECT_EQ(DEPTH, r->historyDepthCount);
        EXPECT_EQ(key <= 3 ? WRITERS : key <= 6 ? 0 : key == 7 ? WRITERS - 1 : WRITERS,
                  r->aliveRemoteWriterCount);
        EXPECT_EQ(state != PRES_INSTANCE_STATE_ALIVE, r->notAliveEntry != nullptr);
        /* The last sample kept is the last writer's of the second round. */
        PRESCstReaderCollatorEntry *last = reinterpret_cast<PRESCstReaderCollatorEntry *>(
            REDAInlineList_getLast(&r->entries));
        ASSERT_NE(nullptr, last);
        if (state == PRES_INSTANCE_STATE_ALIVE) {
            EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(guidOf(WRITERS - 1), last->writerGuid));
        }
    }
    EXPECT_EQ(INSTANCES * DEPTH, queue->countedSampleCount);
    EXPECT_EQ(INSTANCES * DEPTH + 6, queue->polledCount);
    jixtest::expectRecount(queue);
}

}  // namespace

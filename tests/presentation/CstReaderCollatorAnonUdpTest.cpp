/* The keyed reader queue end to end over UDP on 127.0.0.1 for anonymous
 * writers: three scripted writers' generators send DATA (samples with
 * source timestamps, then disposes) to the real anonymous reader service,
 * whose facade parses each datagram and hands every sample to a stand-in
 * of the subscription side that feeds the queue's anonymous entrance. The
 * application side takes instance by instance: every sample arrives once,
 * in each writer's order, each instance's state is what was sent, and the
 * queue's counts equal a recount. */
#include "CstReaderCollatorUdpSupport.h"

#include "reliability/AnonReaderTestSupport.h"

#include <map>
#include <set>
#include <vector>

namespace {

using jixtest::KeyedTestSample;

constexpr int WRITERS = 3, INSTANCES = 10, ROUNDS = 4;
constexpr int32_t KIND_DISPOSE = 2;

class CstReaderCollatorAnonUdpTest : public jixtest::KeyedQueueUdpFixture<AnonReaderFixture> {
protected:
    void configure(PRESCstReaderCollatorProperty *p) override
    {
        p->historyKind = 1; /* keep all: every sample stays to be counted */
    }
    void SetUp() override
    {
        KeyedQueueUdpFixture<AnonReaderFixture>::SetUp();
        if (HasFatalFailure()) return;
        listener.onNewData = onNewData;
    }

    /* The subscription side: every DATA goes to the anonymous entrance. */
    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                         const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                         const JIXNtpTime *now, const void *, REDAWorker *worker)
    {
        auto *me = static_cast<CstReaderCollatorAnonUdpTest *>(const_cast<void *>(l->param));
        int available = 0;
        int32_t lost = 0, rejected = 0;
        const int stored = PRESCstReaderCollator_newAnonData(
            me->queue, &available, &lost, nullptr, &rejected, nullptr, nullptr, nullptr, sample,
            now, now, nullptr, nullptr, worker);
        return me->tally(stored, lost, rejected);
    }
    /* Writer i's DATA stamped with second 1000 * (i + 1) + seq, which tells
     * the writer and its order apart on the reading side. */
    void sendStamped(int i, int32_t key, int32_t kind, int32_t seq)
    {
        const JIXNtpTime ts = {1000 * (i + 1) + seq, 0};
        send(i, key, kind, &ts);
    }
};

TEST_F(CstReaderCollatorAnonUdpTest, ThreeWritersTenInstancesTakenInstanceByInstance)
{
    readers.push_back(kReaderOid);
    ASSERT_EQ(1, anon->head.createReader(&anon->head, &readerWR, kReaderOid, &listener, nullptr,
                                         nullptr, &readerProperty, recordArea, worker));
    for (int i = 0; i < WRITERS; ++i) ASSERT_EQ(1, assertAnonWriter(guidOf(i)));
    /* The writers interleave: round by round, writer by writer. */
    for (int32_t round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < WRITERS; ++i) {
            for (int32_t key = 1; key <= INSTANCES; ++key) {
                ASSERT_NO_FATAL_FAILURE(sendStamped(i, key, 0, round));
            }
        }
    }
    /* Keys 1-3 disposed by the second writer. */
    for (int32_t key = 1; key <= 3; ++key) ASSERT_NO_FATAL_FAILURE(sendStamped(1, key, KIND_DISPOSE, ROUNDS));
    EXPECT_EQ(WRITERS * INSTANCES * ROUNDS + 3, received);
    EXPECT_EQ(0, refused);
    EXPECT_EQ(0, lostCount);
    EXPECT_EQ(0, rejectedCount);
    EXPECT_EQ(1, queue->anonymousSamplesReceived);
    jixtest::expectRecount(queue);

    /* Taken instance by instance. */
    std::set<int32_t> seenKeys;
    PRESInstanceHandle previous = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
    PRESReadConditionStateMask rcs = 0;
    for (int guard = 0; guard <= INSTANCES; ++guard) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_takeNextInstance(queue, &fail, &data, &count, &infos,
                                                            &count, -1, &previous, -1, -1, -1, -1,
                                                            &rcs, nullptr, nullptr));
        if (count == 0) break;
        std::memcpy(previous.keyHash, infos[0]->instanceHandle.value, 16);
        previous.isValid = infos[0]->instanceHandle.isValid;
        int32_t key = -1;
        std::map<int, std::vector<int32_t>> perWriter; /* writer -> seqs in taken order */
        int notAlive = 0;
        for (int32_t n = 0; n < count; ++n) {
            const PRESLoanedSampleInfo &info = *infos[n];
            if (!info.validData) {
                ++notAlive;
                continue;
            }
            const int32_t k = static_cast<KeyedTestSample *>(data[n])->key;
            if (key < 0) key = k;
            EXPECT_EQ(key, k);
            perWriter[info.sourceTimestampSec / 1000 - 1].push_back(info.sourceTimestampSec % 1000);
        }
        SCOPED_TRACE(key);
        EXPECT_TRUE(seenKeys.insert(key).second);
        EXPECT_EQ(key <= 3 ? 1 : 0, notAlive);
        EXPECT_EQ(static_cast<size_t>(WRITERS), perWriter.size());
        for (const auto &w : perWriter) {
            std::vector<int32_t> expected;
            for (int32_t round = 0; round < ROUNDS; ++round) expected.push_back(round);
            EXPECT_EQ(expected, w.second) << "writer " << w.first;
        }
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(key <= 3 ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED : PRES_INSTANCE_STATE_ALIVE,
                  r->instanceState);
        PRESCstReaderCollator_finish(queue, data, count, infos, count, &rcs, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
    }
    EXPECT_EQ(static_cast<size_t>(INSTANCES), seenKeys.size());
    EXPECT_EQ(0, queue->countedSampleCount);
    EXPECT_EQ(0, queue->polledCount);
    jixtest::expectRecount(queue);
}

}  // namespace

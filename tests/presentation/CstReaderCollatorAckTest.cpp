/* Application acknowledgment through the keyed reader queue, samples
 * received through the real receive path: returned loans acknowledge
 * their samples (automatic kind), reads record what they lend and the
 * application acknowledges all of it (explicit kind), and a read whose
 * record fails leaves nothing lent and the queue as it was. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace {

using jixtest::Datagram;

const MIGRtpsGuid WA = {0x11, 0x22, 0x33, 0x0A};
const MIGRtpsGuid WB = {0x11, 0x22, 0x33, 0x0B};
constexpr int32_t ANY = -1;

/* The intervals of list as "first-last", in order. */
std::vector<std::string> intervals(REDASequenceNumberIntervalList *list)
{
    std::vector<std::string> v;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        v.push_back(std::to_string(i->first.low) + "-" + std::to_string(i->last.low));
    }
    return v;
}

/* One read or take of everything, given back at once unless kept. */
struct Loan {
    PRESCstReaderCollator *q;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, fail = 0;
    int result = -1;
    Loan(PRESCstReaderCollator *queue, int take, int32_t max = ANY) : q(queue)
    {
        result = (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
            q, &fail, &data, &count, &infos, &count, max, ANY, ANY, ANY, -1, nullptr, nullptr,
            nullptr, nullptr);
    }
    void giveBack()
    {
        if (count > 0) PRESCstReaderCollator_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
        count = 0;
    }
    ~Loan() { giveBack(); }
};

class CstReaderCollatorAckTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g)
    {
        return jixtest::remoteWriterOf(queue, g);
    }
    void deliver(PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key, uint32_t sn)
    {
        Datagram d = jixtest::dataOf(false, key, sn);
        ASSERT_EQ(1, jixtest::receiveAt10(queue, w, d.get()).available);
    }
    PRESReaderQueueVirtualWriter *virtualWriter(const MIGRtpsGuid &g)
    {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &g);
    }
    /* "N" or "R" per polled sample, in reception order. */
    std::string states()
    {
        std::string s;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                s += reinterpret_cast<PRESCstReaderCollatorSample *>(n)->state ==
                             PRES_SAMPLE_STATE_READ
                         ? "R"
                         : "N";
            }
        }
        return s;
    }
};

/* Automatic: the samples a returned loan held are acknowledged, read or
 * taken; nothing is acknowledged while they are lent. */
TEST_F(CstReaderCollatorAckTest, ReturnedLoansAcknowledgeTheirSamples)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
    ASSERT_NE(nullptr, a);
    deliver(a, 1, 1);
    deliver(a, 2, 2);
    deliver(a, 1, 3);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    {
        Loan read(queue, 0, 2);
        ASSERT_EQ(2, read.count);
        EXPECT_TRUE(intervals(&w->appAckIntervals).empty());
        EXPECT_TRUE(intervals(&w->readIntervals).empty()) << "automatic reads record nothing";
    }
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&w->appAckIntervals));
    {
        Loan take(queue, 1);
        EXPECT_EQ(3, take.count);
    }
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&w->appAckIntervals));
    jixtest::expectHeldCountsHold(queue);
}

/* Explicit: reads and takes record what they lend, per virtual writer;
 * acknowledging all of it moves it to the acknowledged intervals. */
TEST_F(CstReaderCollatorAckTest, ExplicitAcknowledgmentOfWhatWasRead)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(WB);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    deliver(a, 1, 1);
    deliver(b, 2, 1);
    deliver(a, 3, 2);
    PRESReaderQueueVirtualWriter *wa = virtualWriter(WA), *wb = virtualWriter(WB);
    ASSERT_NE(nullptr, wa);
    ASSERT_NE(nullptr, wb);
    {
        Loan read(queue, 0, 2);
        ASSERT_EQ(1, read.result);
        EXPECT_EQ(2, read.count);
    }
    EXPECT_TRUE(intervals(&wa->appAckIntervals).empty()) << "returning a loan acknowledges nothing";
    {
        Loan take(queue, 1);
        EXPECT_EQ(3, take.count);
    }
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&wa->readIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->readIntervals));
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&wa->appAckIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->appAckIntervals));
    EXPECT_EQ(0, REDAInlineList_getSize(
                     PRESReaderQueueVirtualWriterList_getPendingAppAckList(queue->virtualWriterList)));
    /* One sample acknowledged by itself. */
    deliver(a, 1, 3);
    {
        Loan read(queue, 0);
        ASSERT_EQ(1, read.count);
    }
    const REDASequenceNumber three = {0, 3};
    int changed = 0;
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(queue, &changed, wa, &three, nullptr, 1));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&wa->appAckIntervals));
    jixtest::expectHeldCountsHold(queue);
}

/* Numbers no sample presents are acknowledged at committal: one the time
 * filter drops, one the writer never sent; the application's
 * acknowledgment then closes the interval. */
TEST_F(CstReaderCollatorAckTest, NumbersNotPresentedAreAcknowledgedAtCommittal)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    property.minimumSeparation = {5, 0};
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
    ASSERT_NE(nullptr, a);
    deliver(a, 1, 1);
    Datagram filtered = jixtest::dataOf(false, 1, 2);
    EXPECT_EQ(0, jixtest::receiveAt10(queue, a, filtered.get()).available);
    deliver(a, 2, 4);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ((std::vector<std::string>{"2-3"}), intervals(&w->appAckIntervals));
    {
        Loan read(queue, 0);
        EXPECT_EQ(2, read.count);
    }
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1-4"}), intervals(&w->appAckIntervals));
}

/* A record that fails (the shared list's interval pool holds one
 * interval): the read or take fails, nothing stays lent, every sample is
 * NOT_READ and held, the read-condition state and the read records are as
 * before; once the interval is free again a read lends from the front. */
TEST_F(CstReaderCollatorAckTest, AFailedReadRecordUndoesTheRead)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take ? "take" : "read");
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        lp.sequenceNumberIntervalAllocation = {1, 1, -1};
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, list, nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
        PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
        PRESCstReaderCollatorRemoteWriterQueue *b = writer(WB);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        deliver(a, 1, 1);
        deliver(b, 1, 1);
        deliver(a, 2, 2);
        const PRESReadConditionStateMask before = PRESCstReaderCollator_getReadConditionState(queue);
        PRESReaderQueueVirtualWriter *wa = virtualWriter(WA);
        {
            LogCapture log;
            Loan loan(queue, take);
            EXPECT_EQ(0, loan.result);
            EXPECT_EQ(PRES_RETCODE_ERROR, loan.fail);
            EXPECT_EQ(0, loan.count);
            EXPECT_EQ(nullptr, loan.infos) << "the arrays it took went back";
            EXPECT_TRUE(log.contains("Assert sequence number of read sample")) << log.text();
        }
        EXPECT_EQ("NNN", states());
        EXPECT_EQ(3, queue->polledCount);
        EXPECT_EQ(0, queue->loanCount);
        EXPECT_EQ(before, PRESCstReaderCollator_getReadConditionState(queue));
        EXPECT_TRUE(intervals(&wa->readIntervals).empty());
        EXPECT_EQ(0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(list)));
        jixtest::expectRecount(queue);
        {
            Loan one(queue, take, 1);
            ASSERT_EQ(1, one.result);
            ASSERT_EQ(1, one.count);
            EXPECT_EQ(1u, one.infos[0]->publicationSn.low);
            EXPECT_TRUE(jixtest::same(jixtest::expectedHash(1), queue->polledHead->keyHash));
        }
        EXPECT_EQ(take ? "NN" : "RNN", states());
        EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wa->readIntervals));
        jixtest::expectHeldCountsHold(queue);
        destroy();
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

}  // namespace

/* Allocation-failure sweeps of the keyed reader queue's virtual writer
 * queues under availability waiting: a relayed copy joining the virtual
 * sample it waits in, committed once the gap before it closes. Samples go
 * through the real receive path (DATA octets into newData). */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "CstReaderCollatorVirtualSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace {

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
using Outcome = jixtest::NewDataOutcome;

/* A reliable reader committing on arrival (durable, delegated
 * reliability) whose virtual samples wait behind a gap for as long as it
 * takes; its pools grow from one record. */
class CstReaderCollatorVirtualSweepTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 2;
        property.historyKind = 1; /* keep all */
        property.virtualWriterMode = 2;
        property.durabilityKind = 2;
        property.delegateReliability = 1;
        property.maxDataAvailabilityWaitingTime = {JIX_NTP_TIME_SEC_INFINITE,
                                                   JIX_NTP_TIME_FRAC_INFINITE};
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.initialRemoteWriters = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue *reliableWriter(const MIGRtpsGuid &g)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
        int32_t reason = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &g, nullptr,
                                                          nullptr, nullptr, 0, 0, nullptr,
                                                          &reliability, 0, 0);
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, jixtest::Datagram d)
    {
        return jixtest::receiveAt10(queue, w, d.get());
    }
    /* The virtual SNs of the committed entries, oldest first. */
    std::vector<uint32_t> committed() const
    {
        std::vector<uint32_t> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(e->firstSample.virtualSn.low);
        }
        return v;
    }
};

/* W1's virtual SNs 2 to 4 wait behind 1 (filling the entry, virtual sample
 * and physical writer pools) and W2 relays 3 as its 13, every allocation
 * of the relayed arrival failing in turn; then W1's 1 closes the gap. Each
 * failed run keeps the held and stored counts over committed and waiting
 * copies, the relay's copy either waiting in its virtual sample (charged
 * to W2) or not there at all; in the end SNs 1 to 4 are committed once
 * each, in order, with nothing left waiting or reserved. */
TEST_F(CstReaderCollatorVirtualSweepTest, ARelayedCopySurvivesAllocationFailuresOfItsArrival)
{
    bool copyRefused = false;
    for (jixtest::AllocationFailureSweep sweep("relayed copy"); sweep.next();) {
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = reliableWriter(W1);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = reliableWriter(W2);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        for (uint32_t sn = 2; sn <= 4; ++sn) {
            ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, static_cast<int32_t>(sn % 2), sn)).result);
        }
        Outcome o;
        {
            LogCapture log;
            sweep.arm();
            o = receive(w2, jixtest::relayedOf(false, 1, 13, W1, 3));
            if (!sweep.disarm()) {
                EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
            }
        }
        SCOPED_TRACE("step " + std::to_string(sweep.step()));
        EXPECT_EQ(0, o.available);
        EXPECT_TRUE(committed().empty());
        const int32_t copies = jixtest::waitingCopiesOf(queue);
        EXPECT_TRUE(copies == 3 || copies == 4) << copies;
        if (copies == 3) copyRefused = true;
        EXPECT_EQ(copies - 3, w2->virtualQueuedCount);
        EXPECT_EQ(copies - 3, w2->reservedSampleCount);
        EXPECT_EQ(3, w1->reservedSampleCount);
        jixtest::expectVirtualStoredCountHolds(queue);
        /* The gap closes without failure. */
        const Outcome closing = receive(w1, jixtest::dataOf(false, 1, 1));
        EXPECT_EQ(1, closing.available);
        EXPECT_EQ(0, closing.lost);
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), committed());
        EXPECT_EQ(0, jixtest::waitingCopiesOf(queue));
        EXPECT_EQ(0, w1->virtualQueuedCount);
        EXPECT_EQ(0, w2->virtualQueuedCount);
        EXPECT_EQ(0, w1->reservedSampleCount);
        EXPECT_EQ(0, w2->reservedSampleCount);
        jixtest::expectVirtualStoredCountHolds(queue);
        jixtest::expectRecount(queue);
        destroy();
    }
    EXPECT_TRUE(copyRefused) << "no run failed in the copy";
}

}  // namespace

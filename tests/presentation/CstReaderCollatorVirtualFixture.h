/* CstReaderCollatorVirtualFixture: the keyed reader queue's virtual writer
 * list tests' fixture, a reliable keep-all queue with a virtual writer
 * list, its remote writer queues, a delivery through newData, the committed
 * entries as text and the checks of a taken or refused DATA. Used by the
 * virtual writer list and the availability waiting tests.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORVIRTUALFIXTURE_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORVIRTUALFIXTURE_H

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "CstReaderCollatorVirtualSupport.h"
#include "PsReaderQueueTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "rtps/RtpsParameterId.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::Octets;
using jixtest::expectedHash;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
const MIGRtpsGuid W3 = {0x11, 0x22, 0x33, 0x03};
const MIGRtpsGuid V9 = {0x11, 0x22, 0x33, 0x09};
constexpr int32_t KEEP_ALL = 1;

using jixtest::relayedOf;
using Outcome = jixtest::NewDataOutcome;

class CstReaderCollatorVirtualTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = KEEP_ALL;
        property.virtualWriterMode = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g, int32_t *reason = nullptr,
                                                   REDASequenceNumber *lastVirtualSn = nullptr,
                                                   const MIGRtpsGuid *additional = nullptr,
                                                   int32_t reliabilityKind = 1,
                                                   PRESCstReaderCollator *on = nullptr,
                                                   const MIGRtpsGuid *virtualGuid = nullptr,
                                                   int autopurgeVirtualGuid = 0)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind, {1, 0}};
        int32_t ignored = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(
            on != nullptr ? on : queue, reason != nullptr ? reason : &ignored, lastVirtualSn, &g,
            virtualGuid, additional, nullptr, 0, 0, nullptr, &reliability, autopurgeVirtualGuid, 0);
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d)
    {
        return jixtest::receiveAt10(queue, w, d.get());
    }
    /* A queue of property over the shared list. */
    PRESCstReaderCollator *overList(PRESReaderQueueVirtualWriterList *shared)
    {
        return PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, shared, nullptr, nullptr);
    }
    /* Each committed entry of q as "writer object id/virtual sn", oldest
     * first. */
    static std::vector<std::string> deliveredOf(const PRESCstReaderCollator *q)
    {
        std::vector<std::string> v;
        for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(std::to_string(e->virtualWriterGuid.objectId) + "/" +
                        std::to_string(e->firstSample.virtualSn.low));
        }
        return v;
    }
    /* Each committed entry as "key/sn/virtual sn", oldest first. */
    std::vector<std::string> committed()
    {
        std::vector<std::string> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            int32_t key = 0;
            for (int32_t k = 1; k <= 9 && key == 0; ++k) {
                if (jixtest::same(expectedHash(k), e->keyHash)) key = k;
            }
            v.push_back(std::to_string(key) + "/" +
                        std::to_string(e->firstSample.sn.low) + "/" +
                        std::to_string(e->firstSample.virtualSn.low));
        }
        return v;
    }
    /* Creates the queue of property with the remote writer queues of W1
     * and W2 of reliabilityKind. Returns: false (the failure reported)
     * when the queue or a writer's queue cannot be made. */
    bool createWithWriters(PRESCstReaderCollatorRemoteWriterQueue **w1,
                           PRESCstReaderCollatorRemoteWriterQueue **w2, int32_t reliabilityKind = 1)
    {
        create();
        if (queue == nullptr) return false;
        *w1 = writer(W1, nullptr, nullptr, nullptr, reliabilityKind);
        *w2 = writer(W2, nullptr, nullptr, nullptr, reliabilityKind);
        EXPECT_NE(nullptr, *w1) << "W1's queue";
        EXPECT_NE(nullptr, *w2) << "W2's queue";
        return *w1 != nullptr && *w2 != nullptr;
    }
    /* Under instance scope at one virtual writer per instance, the queue
     * and its writers W1 and W2, W1's sample 1 of key 1 committed.
     * Returns: false (the failure reported) when that cannot be made. */
    bool oneVirtualWriterPerInstance(PRESCstReaderCollatorRemoteWriterQueue **w1,
                                     PRESCstReaderCollatorRemoteWriterQueue **w2)
    {
        property.accessScope = 0;
        property.maxRemoteVirtualWritersPerInstance = 1;
        if (!createWithWriters(w1, w2)) return false;
        const int available = receive(*w1, jixtest::dataOf(false, 1, 1)).available;
        EXPECT_EQ(1, available) << "W1's sample 1";
        return available == 1;
    }
    /* o took its DATA: nothing lost, nothing rejected. */
    static void expectTaken(const Outcome &o)
    {
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
    }
    /* o refused one sample of key for a limit: counted lost and rejected
     * with the reasons, nothing available, the limit's log line. */
    static void expectLimitRefusal(const Outcome &o, int32_t lostReason, int32_t rejectedReason,
                                   int32_t key, const LogCapture &log, const char *line)
    {
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(1, o.lost);
        EXPECT_EQ(lostReason, o.lostReason);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(rejectedReason, o.rejectedReason);
        EXPECT_TRUE(jixtest::same(expectedHash(key), o.key));
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
};

}  // namespace

#endif

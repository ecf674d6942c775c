/* A reliable keep-all keyed reader with coherent access at max_samples: a
 * DATA whose samples the store discards all (a payload naming no
 * instance) takes no room and is handled, as at room and as without
 * coherent access, also when it closes the writer's parked set; a DATA
 * that takes room is still refused for the samples limit. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::Octets;
using Outcome = jixtest::NewDataOutcome;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
constexpr int32_t KEEP_ALL = 1;

/* d in the coherent set starting at set. */
Datagram inSet(Datagram d, uint32_t set)
{
    Octets qos(false);
    qos.u16(0x0056).u16(8).u32(0).u32(set).sentinel();
    d.qos = qos.v;
    d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    return d;
}

/* A DATA of key 1 at sn whose payload names no instance (an unknown
 * encapsulation): the store discards it. */
Datagram namingNoInstance(uint32_t sn)
{
    Datagram d = dataOf(false, 1, sn);
    d.payload[0] = d.payload[1] = 0x7F;
    return d;
}

class CstReaderCollatorCoherentKeepAllTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* newData of d at sn from w, in order, the reliability layer holding
     * that one sample of the writer. */
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn)
    {
        Outcome o;
        const JIXNtpTime at = {100, 0};
        const REDASequenceNumber f = {0, sn};
        const REDASequenceNumber nf = {0, sn + 1};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr,
                                                 w, &f, &nf, 1, d.get(), nullptr, nullptr, 0, 1,
                                                 &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
};

TEST_F(CstReaderCollatorCoherentKeepAllTest, ADataTheStoreDiscardsIsHandledAtTheSamplesLimit)
{
    struct Row {
        const char *name;
        bool firstInSet;  /* key 2's DATA parked in set 1, else committed */
        bool secondTakesRoom; /* a DATA of key 3, else one naming no instance */
        bool refused;
        int32_t polledAfter;
        int32_t coherentAccess = 1;
    };
    const Row rows[] = {
        {"after a committed sample", false, false, false, 1},
        {"closing the parked set", true, false, false, 1},
        {"a DATA that takes room, after a committed sample", false, true, true, 1},
        {"without coherent access, as before", false, false, false, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.coherentAccess = row.coherentAccess;
        property.maxSamples = 1;
        create();
        const PRESReaderQueueRemoteWriterReliability reliable = {2, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &W1, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliable, 0,
            0);
        ASSERT_NE(nullptr, w);
        const Datagram first = dataOf(false, 2, 1);
        ASSERT_EQ(1, receive(w, row.firstInSet ? inSet(first, 1) : first, 1).result);
        ASSERT_EQ(row.firstInSet ? 0 : 1, queue->polledCount);
        const Outcome o =
            receive(w, row.secondTakesRoom ? dataOf(false, 3, 2) : namingNoInstance(2), 2);
        EXPECT_EQ(row.refused ? 0 : 1, o.result);
        EXPECT_EQ(row.refused ? 1 : 0, o.rejected);
        if (row.refused) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        }
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(row.polledAfter, queue->polledCount);
        jixtest::expectInstanceEntryCountsHold(queue);
        destroy();
    }
}

}  // namespace

/* A complete coherent set fits max_samples_per_instance by the samples its
 * committal keeps, destination order by source timestamp among the steps
 * that leave samples out: a sample stamped before its instance's last
 * takes no place in the set, nor one stamped before an earlier sample of
 * its instance in the set, which the committal takes first. A keep-all
 * queue with coherent access at max_samples handles a DATA whose samples
 * the store discards all, also when it closes the writer's parked set. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::expectedHash;
using jixtest::Octets;
using Outcome = jixtest::NewDataOutcome;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
constexpr int32_t KEEP_ALL = 1;

/* A DATA of key at sn, stamped sec, in the coherent set starting at set. */
Datagram inSet(int32_t key, uint32_t sn, int32_t sec, uint32_t set)
{
    const JIXNtpTime at = {sec, 0};
    Datagram d = dataOf(false, key, sn, 0, &at);
    Octets qos(false);
    qos.u16(0x0056).u16(8).u32(0).u32(set).sentinel();
    d.qos = qos.v;
    d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    return d;
}

class CstReaderCollatorCoherentSetOrderTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* newData of d at sn from w, in order, at now seconds, the
     * reliability layer holding held samples of the writer (-1: not told). */
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn, int32_t now,
                    int32_t held = -1)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, sn};
        const REDASequenceNumber nf = {0, sn + 1};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr, w,
                                                 &f, &nf, 1, d.get(), nullptr, nullptr, 0, held,
                                                 &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
};

/* With one sample an instance, a set of two samples of key 2 after key
 * 2's last stamped 30: stamped 5 and 40, destination order keeps the one
 * at 40, so the set fits and is committed, nothing lost; stamped 35 and
 * 40 it never fits and is given up, counted lost. Without destination
 * order the set of 5 and 40 never fits either. Stamped 40 and then 35,
 * destination order or the old-sample filter keeps the one at 40 only,
 * the second being older than the first. */
TEST_F(CstReaderCollatorCoherentSetOrderTest, ACoherentSetFitsByTheSamplesDestinationOrderKeeps)
{
    struct Row {
        const char *name;
        int32_t destinationOrder;
        int32_t oldSamples;
        int32_t firstSec; /* of the set's first sample */
        int32_t secondSec;
        int32_t lost;
        std::vector<uint32_t> polled;
    };
    const Row rows[] = {
        {"destination order, one older", 1, 0, 5, 40, 0, {3}},
        {"destination order, both newer", 1, 0, 35, 40, 2, {}},
        {"reception order, one older", 0, 0, 5, 40, 2, {}},
        {"destination order, the second older than the first", 1, 0, 40, 35, 0, {2}},
        {"old samples, the second older than the first", 0, 1, 40, 35, 0, {2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.coherentAccess = 1;
        property.maxSamplesPerInstance = 1;
        property.destinationOrderKind = row.destinationOrder;
        property.filterOldSamples = row.oldSamples;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1, 2);
        ASSERT_NE(nullptr, w);
        /* Set 1: key 2 at 30, committed once set 2 starts, then taken. */
        ASSERT_EQ(1, receive(w, inSet(2, 1, 30, 1), 1, 100).result);
        ASSERT_EQ(1, receive(w, inSet(2, 2, row.firstSec, 2), 2, 100).result);
        ASSERT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(2)));
        ASSERT_EQ(1, receive(w, inSet(2, 3, row.secondSec, 2), 3, 100).result);
        /* Set 4 starts: set 2 is complete. */
        const Outcome o = receive(w, inSet(4, 4, 50, 4), 4, 100);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(row.lost, o.lost);
        std::vector<uint32_t> polled;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            polled.push_back(e->writerSn.low);
        }
        EXPECT_EQ(row.polled, polled);
        jixtest::expectInstanceEntryCountsHold(queue);
        destroy();
    }
}

/* A DATA of key 1 at sn whose payload names no instance (an unknown
 * encapsulation): the store discards it. */
Datagram namingNoInstance(uint32_t sn)
{
    Datagram d = dataOf(false, 1, sn);
    d.payload[0] = d.payload[1] = 0x7F;
    return d;
}

/* Keep-all at max_samples 1 with coherent access: a DATA whose samples
 * the store discards all takes no room and is handled, not refused, after
 * a committed sample and when it closes the writer's parked set (counted
 * again after the set's committal), as without coherent access; a DATA
 * that takes room is still refused for the samples limit. */
TEST_F(CstReaderCollatorCoherentSetOrderTest, ADataTheStoreDiscardsIsHandledAtTheSamplesLimit)
{
    struct Row {
        const char *name;
        bool firstInSet;      /* key 2's DATA parked in set 1, else committed */
        bool secondTakesRoom; /* a DATA of key 3, else one naming no instance */
        bool refused;
        int32_t coherentAccess = 1;
    };
    const Row rows[] = {
        {"after a committed sample", false, false, false},
        {"closing the parked set", true, false, false},
        {"a DATA that takes room, after a committed sample", false, true, true},
        {"without coherent access, as before", false, false, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.coherentAccess = row.coherentAccess;
        property.maxSamples = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1, 2);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1,
                  receive(w, row.firstInSet ? inSet(2, 1, 30, 1) : dataOf(false, 2, 1), 1, 100, 1)
                      .result);
        ASSERT_EQ(row.firstInSet ? 0 : 1, queue->polledCount);
        const Outcome o =
            receive(w, row.secondTakesRoom ? dataOf(false, 3, 2) : namingNoInstance(2), 2, 100, 1);
        EXPECT_EQ(row.refused ? 0 : 1, o.result);
        EXPECT_EQ(row.refused ? 1 : 0, o.rejected);
        if (row.refused) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        }
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(1, queue->polledCount) << "key 2's sample, committed";
        jixtest::expectInstanceEntryCountsHold(queue);
        destroy();
    }
}

}  // namespace

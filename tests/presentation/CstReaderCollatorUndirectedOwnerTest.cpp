/* The keyed reader queue's committal weighs exclusive ownership for data
 * directed at another reader before it drops that data, so the owner can
 * move; the verdict of what the committal passes on for entries it takes
 * in turn follows that owner to the later entries of the instance. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;

const MIGRtpsGuid SELF = {0x0A0A0A0A, 2, 3, 0x107};
const MIGRtpsGuid OTHER = {0x0B0B0B0B, 2, 3, 0x107};
const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
constexpr int32_t KEEP_ALL = 1;

using Outcome = jixtest::NewDataOutcome;

/* A DATA of key 2 at sn stamped sec, directed at reader to (NULL: to
 * every reader). */
Datagram ofKey2(uint32_t sn, int32_t sec, const MIGRtpsGuid *to)
{
    const JIXNtpTime at = {sec, 0};
    Datagram d = dataOf(false, 2, sn, 0, &at);
    if (to != nullptr) {
        jixtest::Octets qos(false);
        qos.u16(MIG_RTPS_PID_DIRECTED_WRITE).u16(16);
        for (uint32_t word : {to->hostId, to->appId, to->instanceId, to->objectId}) qos.u32(word);
        qos.sentinel();
        d.qos = qos.v;
        d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    }
    return d;
}

class CstReaderCollatorUndirectedOwnerTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* A queue where W2 (strength 6) owns key 2 and W1 writes at 5. */
    void prepare()
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.ownershipKind = 1;
        property.readerGuid = SELF;
        create();
        w1 = jixtest::remoteWriterOf(queue, W1, 2);
        w2 = jixtest::remoteWriterOf(queue, W2, 2);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        w1->strength = 5;
        w2->strength = 6;
        ASSERT_EQ(1, receive(6, w2, ofKey2(1, 10, nullptr), 1, 1, 100).available);
        ASSERT_EQ(1, queue->polledCount);
    }
    /* newData of d at sn from w carrying strength at now seconds, the
     * reliability layer's lead being lead (sn: d is next in order). */
    Outcome receive(int32_t strength, PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d,
                    uint32_t sn, uint32_t lead, int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, lead};
        const REDASequenceNumber nf = {0, lead == sn ? lead + 1 : lead};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr,
                                                 w, &f, &nf, 1, d.get(), nullptr, nullptr,
                                                 strength, -1, &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *w2 = nullptr;
};

/* In order: W1's DATA of key 2 at strength 7 directed at another reader
 * takes the instance from W2 (at 6) and is dropped; W1's next at 5 is
 * then the owner's and kept. */
TEST_F(CstReaderCollatorUndirectedOwnerTest, DataDirectedElsewhereMovesTheOwner)
{
    prepare();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1, receive(7, w1, ofKey2(1, 20, &OTHER), 1, 1, 101).result);
    EXPECT_EQ(1, queue->polledCount);
    EXPECT_EQ(1, receive(5, w1, ofKey2(2, 30, nullptr), 2, 2, 102).available);
    EXPECT_EQ(2, queue->polledCount);
    jixtest::expectRecount(queue);
}

/* The same DATAs held past a gap W1 then gives up: the committal would
 * take the first one's ownership and pass on the second, so one counts
 * lost; directed at this reader, both count. */
TEST_F(CstReaderCollatorUndirectedOwnerTest, AGivenUpGapFollowsTheOwnerDataDirectedElsewhereMoves)
{
    struct Row {
        const char *name;
        const MIGRtpsGuid *to;
        int32_t lost;
    };
    const Row rows[] = {
        {"directed at another reader", &OTHER, 1},
        {"directed at this reader", &SELF, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        ASSERT_FALSE(HasFatalFailure());
        /* 3 and 4 are held: 1 and 2 are missing. */
        ASSERT_EQ(1, receive(7, w1, ofKey2(3, 20, row.to), 3, 1, 101).result);
        ASSERT_EQ(1, receive(5, w1, ofKey2(4, 30, nullptr), 4, 1, 101).result);
        Outcome o;
        const JIXNtpTime now = {102, 0};
        const REDASequenceNumber five = {0, 5};
        o.available = PRESCstReaderCollator_lostData(queue, &o.lost, &o.lostReason, &o.rejected,
                                                     &o.rejectedReason, &o.key, w1, &five, -1,
                                                     &now, &now, nullptr, nullptr, nullptr);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace

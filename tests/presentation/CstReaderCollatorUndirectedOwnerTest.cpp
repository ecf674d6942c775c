/* The keyed reader queue's committal weighs exclusive ownership for data
 * directed at another reader before it drops that data, so the owner can
 * move; the verdict of what the committal passes on for entries it takes
 * in turn follows that owner to the later entries of the instance. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

const MIGRtpsGuid SELF = {0x0A0A0A0A, 2, 3, 0x107};
const MIGRtpsGuid OTHER = {0x0B0B0B0B, 2, 3, 0x107};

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

class CstReaderCollatorUndirectedOwnerTest : public VerdictFixture {
protected:
    /* A queue where W2 (strength 6) owns key 2 and W1 writes at 5. */
    void prepare()
    {
        ownershipProperty(false);
        property.readerGuid = SELF;
        create();
        w1 = writer(W1, 5);
        w2 = writer(W2, 6);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(6, w2, ofKey2(1, 10, nullptr), 1, 1, 100).available);
        ASSERT_EQ(1, queue->polledCount);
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
        const Outcome o = giveUp(w1, 5, 102);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace

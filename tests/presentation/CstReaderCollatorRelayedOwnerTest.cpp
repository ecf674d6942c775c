/* Under virtual ownership a writer keeps delivering an instance it loses
 * while it relays the new owner's samples: the keyed queue's verdict of
 * what its committal passes on keeps such a DATA as the committal does,
 * when the owner's strength drops under a deadline and the ownership,
 * weighed again, goes to the writer whose samples it relays. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

const MIGRtpsGuid W3 = {0x11, 0x22, 0x33, 0x03};

/* A DATA of key 2 at sn stamped sec, relaying writer original when not
 * NULL (its first writer's GUID and SN inline). */
Datagram ofKey2(uint32_t sn, int32_t sec, const MIGRtpsGuid *original)
{
    const JIXNtpTime at = {sec, 0};
    Datagram d = dataOf(false, 2, sn, 0, &at);
    if (original != nullptr) {
        Octets qos(false);
        qos.u16(0x0061).u16(24);
        /* GUIDs are octets on the wire: big-endian words. */
        for (uint32_t w : {original->hostId, original->appId, original->instanceId,
                           original->objectId}) {
            qos.u8(w >> 24).u8((w >> 16) & 0xFF).u8((w >> 8) & 0xFF).u8(w & 0xFF);
        }
        qos.u32(0).u32(sn).sentinel();
        d.qos = qos.v;
        d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    }
    return d;
}

class CstReaderCollatorRelayedOwnerTest : public VerdictFixture {};

/* Key 2 is written by W2 (strength 3) and owned by W1 (5). W1's DATA held
 * past a gap it then gives up carries strength 1: the ownership goes to
 * W2. Relaying W2's samples, the DATA is one the committal keeps under
 * virtual ownership, so it counts lost; relaying another writer, or
 * without virtual ownership, it counts nothing. */
TEST_F(CstReaderCollatorRelayedOwnerTest, AWeakerOwnerRelayingTheNewOwnerCountsWhatItKeeps)
{
    struct Row {
        const char *name;
        int32_t virtualOwnership;
        const MIGRtpsGuid *relayed;
        int32_t lost;
    };
    const Row rows[] = {
        {"relaying the new owner", 1, &W2, 1},
        {"relaying another writer", 1, &W3, 0},
        {"its own", 1, nullptr, 0},
        {"relaying the new owner, no virtual ownership", 0, &W2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ownershipProperty(true);
        property.virtualOwnership = row.virtualOwnership;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, 5);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 3);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(3, w2, ofKey2(1, 10, nullptr), 1, 1, 100).available);
        ASSERT_EQ(1, receive(5, w1, ofKey2(1, 20, nullptr), 1, 1, 101).available);
        ASSERT_EQ(2, queue->polledCount);
        /* 3 is held: 2 is missing, then given up. */
        ASSERT_EQ(1, receive(1, w1, ofKey2(3, 30, row.relayed), 3, 2, 102).result);
        const Outcome o = giveUp(w1, 4, 103);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* The same DATA in order is kept under virtual ownership when it relays
 * the new owner, and a full keep-last reader (at most the two samples it
 * holds) makes room for it rather than refusing it. */
TEST_F(CstReaderCollatorRelayedOwnerTest, AWeakerOwnerRelayingTheNewOwnerIsKeptAndGivenRoom)
{
    struct Row {
        const char *name;
        int32_t historyKind;
        int32_t maxSamples;
        int32_t polled;
    };
    const Row rows[] = {
        {"keep-all", KEEP_ALL, -1, 3},
        {"full keep-last", 0, 2, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ownershipProperty(true);
        property.historyKind = row.historyKind;
        property.historyDepth = 5;
        property.maxSamples = row.maxSamples;
        property.virtualOwnership = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, 5);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 3);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(3, w2, ofKey2(1, 10, nullptr), 1, 1, 100).available);
        ASSERT_EQ(1, receive(5, w1, ofKey2(1, 20, nullptr), 1, 1, 101).available);
        const Outcome o = receive(1, w1, ofKey2(2, 30, &W2), 2, 2, 102);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(row.polled, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace

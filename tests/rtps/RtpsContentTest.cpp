/*
 * Exercises the APP_ACK and HEARTBEAT_VIRTUAL content views, which offer the same walking calls
 * over received octets and over linked in-memory lists. The buffer tests build octets with Bytes,
 * hand them to a set or init call, then step writer by writer and, inside a writer, entry by
 * entry. The position of the walk is kept between calls, so their order matters: a getNext
 * continues from the step before it. Wrong counts and lengths are largely found while walking
 * rather than at setup, so several tests expect a successful setup followed by a null element.
 */
#include "rtps/RtpsContent.h"

#include "rtps/MigLog.h"
#include "rtps/RtpsTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* One interval: first, last, unused octet, flags, length, response. */
void interval(Bytes *b, uint32_t first, uint32_t last, uint8_t flags,
              const std::string &response, uint16_t lengthField)
{
    // The fixed part is 20 octets: two sequence numbers of 8, two single octets and the 16-bit
    // length. lengthField is separate from response so that a caller can write a length that
    // disagrees with the octets that follow.
    b->sn(0, first).sn(0, last).u8(0).u8(flags).u16(lengthField);
    b->raw(response);
    // The outer % 4 keeps an aligned response from gaining 4 octets: "hello" gets (4 - 1) % 4 = 3
    // zeros, an empty response (4 - 0) % 4 = 0.
    b->zeros((4 - response.size() % 4) % 4);
}

TEST(RtpsContentTest, AppAckViewWalksWritersAndIntervalsInBothOrders)
{
    for (int le = 0; le <= 1; ++le) {
        Bytes intervals(le);
        interval(&intervals, 1, 5, 0, "hello", 5);
        // No octets stand behind the length 12. With flag bit 0 set the reader ignores it, and the
        // interval ends after its 20 fixed octets instead of being refused.
        interval(&intervals, 7, 9, 0x01, "", 12); /* no response */
        Bytes body(le);
        body.u32(2);
        body.guid(1, 2, 3, 0x100);
        // L counts the intervals and the 4-octet cycle after them. The first interval takes 20 + 5
        // + 3 = 28 octets and the second 20, so L = 48 + 4 = 52.
        body.u16(2).u16(static_cast<uint16_t>(intervals.size() + 4));
        body.append(intervals).u32(77);
        body.guid(1, 2, 3, 0x200).u16(0).u16(4).u32(78); /* L = 4 refused */
        char *cursor = body.data();
        MIGRtpsAppAck ack;
        ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, body.size(),
                                                static_cast<uint8_t>(le)));
        // Setup consumes the whole body although its second writer is malformed; that surfaces at
        // getNextVirtualWriter below.
        EXPECT_EQ(cursor, body.data() + body.size());
        MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
        ASSERT_NE(e, nullptr) << le;
        EXPECT_EQ(e->virtualGuid.objectId, 0x100u);
        EXPECT_EQ(e->ackCycle, 77u);
        EXPECT_EQ(e->intervalCount, 2);
        REDASequenceNumberInterval *iv =
            MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->first.low, 1u);
        EXPECT_EQ(iv->last.low, 5u);
        EXPECT_EQ(iv->userDataValid, 1);
        ASSERT_EQ(iv->userData.length, 5);
        EXPECT_EQ(std::string(iv->userData.pointer, 5), "hello");
        iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e);
        ASSERT_NE(iv, nullptr);
        EXPECT_EQ(iv->first.low, 7u);
        EXPECT_EQ(iv->userDataValid, 0) << "flag bit 0: no response";
        EXPECT_EQ(iv->userData.pointer, nullptr);
        EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getNextInterval(e), nullptr);
        /* The second writer's L = 4 is below 16: refused with the warning. */
        LogCapture log;
        // Warnings are let through for the one call whose text is checked, then masked again so
        // that they do not stay on for the next pass.
        MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
        EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), nullptr);
        MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
        EXPECT_TRUE(log.contains("invalid APP_ACK message")) << log.text();
    }
}

TEST(RtpsContentTest, AppAckShortBodiesYieldNothing)
{
    /* No virtual writer; a body under 4 octets (no count at all); a count
     * larger than the content. */
    Bytes zero(1);
    zero.u32(0);
    char *cursor = zero.data();
    MIGRtpsAppAck ack;
    ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, zero.size(), 1));
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&ack), nullptr);

    Bytes tiny(1);
    tiny.u8(5).u8(0).u8(0);
    cursor = tiny.data();
    EXPECT_FALSE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, 3, 1));
    // A refused body is still consumed: the cursor moves by the 3 octets given, and walking the
    // view afterwards yields no writer.
    EXPECT_EQ(cursor, tiny.data() + 3);
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&ack), nullptr);

    Bytes lying(1);
    // The 16 octets after the count are too few even for one writer, which needs GUID, interval
    // count, L and cycle: 16 + 2 + 2 + 4 = 24. Setup accepts the count, so the refusal comes from
    // the first step.
    lying.u32(1000).guid(1, 2, 3, 4);
    cursor = lying.data();
    ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, lying.size(), 1));
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&ack), nullptr);

    /* A response longer than the interval part. */
    Bytes body(1);
    Bytes intervals(1);
    // The length claims 9 octets where 4 are present. L itself agrees with the body (24 + 4 = 28),
    // so the writer is returned and the interval step refuses.
    intervals.sn(0, 1).sn(0, 2).u8(0).u8(0).u16(9).raw("abcd");
    body.u32(1).guid(1, 2, 3, 4).u16(1).u16(static_cast<uint16_t>(intervals.size() + 4));
    body.append(intervals).u32(1);
    cursor = body.data();
    ASSERT_TRUE(MIGRtpsAppAck_setFromBuffer(&ack, &cursor, body.size(), 1));
    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e), nullptr);
}

TEST(RtpsContentTest, AppAckConfAndInMemoryForms)
{
    Bytes conf(0);
    // A confirmation has no interval count and no L. One writer takes 4 + 16 + 4 = 24 octets with
    // the leading count, and its interval walk is empty at once.
    conf.u32(1).guid(9, 9, 9, 0x300).u32(41);
    char *cursor = conf.data();
    MIGRtpsAppAck ack;
    ASSERT_TRUE(MIGRtpsAppAck_setConfFromBuffer(&ack, &cursor, conf.size(), 0));
    EXPECT_EQ(ack.isAppAck, 0);
    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ackCycle, 41u);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e), nullptr);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&ack), nullptr);

    REDAInlineList list;
    REDAInlineList_init(&list);
    MIGRtpsAppAck mem;
    MIGRtpsAppAck_setFromList(&mem, &list);
    REDASequenceNumberInterval single;
    std::memset(&single, 0, sizeof single);
    single.first = {0, 3};
    single.last = {0, 4};
    const MIGRtpsGuid g1 = {1, 1, 1, 1};
    const MIGRtpsGuid g2 = {2, 2, 2, 2};
    MIGRtpsAppAckPerVirtualWriter a, b;
    // The interval is passed by address and getFirstInterval below returns that same address, so
    // it must outlive the writer that refers to it.
    MIGRtpsAppAckPerVirtualWriter_initialize(&a, &g1, nullptr, &single, 5);
    MIGRtpsAppAckPerVirtualWriter_initialize(&b, &g2, nullptr, nullptr, 6);
    MIGRtpsAppAck_assertVirtualWriter(&mem, &a);
    MIGRtpsAppAck_assertVirtualWriter(&mem, &b);
    // An inline list keeps its links inside the element, so inserting the same node twice would
    // damage the list. The repeated call has to leave it alone.
    MIGRtpsAppAck_assertVirtualWriter(&mem, &a); /* already linked */
    EXPECT_EQ(REDAInlineList_getSize(&list), 2);
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&mem), &a);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getFirstInterval(&a), &single);
    EXPECT_EQ(MIGRtpsAppAckPerVirtualWriter_getNextInterval(&a), nullptr);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&mem), &b);
    EXPECT_EQ(MIGRtpsAppAck_getNextVirtualWriter(&mem), nullptr);
    MIGRtpsAppAckPerVirtualWriter_removeFromParent(&a);
    EXPECT_EQ(REDAInlineList_getSize(&list), 1);
    EXPECT_EQ(MIGRtpsAppAck_getFirstVirtualWriter(&mem), &b);
    // The writer still knows its parent after the removal, so it can be linked again without
    // naming the view.
    MIGRtpsAppAckPerVirtualWriter_assertToParent(&a);
    EXPECT_EQ(REDAInlineList_getSize(&list), 2);
}

/* In-memory writer infos for the size rule. */
struct Writers {
    // The members refer to one another, infoList to list and info[i] to vlist[i], so an object
    // must stay where it was built and not be copied.
    REDAInlineList list;
    MIGRtpsWriterInfo info[2];
    REDAInlineList vlist[2];
    MIGRtpsVirtualWriterInfo v[2];
    MIGRtpsWriterInfoList infoList;
    // Builds up to 2 writers and gives the first virtuals of them one virtual writer each; the
    // others keep an empty list. With sameGuid both use {7, 7, 7, 1}, otherwise the last word is
    // 1, then 2.
    Writers(int writers, int virtuals, int sameGuid)
    {
        // The zeroed lists serve as empty ones without REDAInlineList_init, so this has to run
        // before anything is linked.
        std::memset(this, 0, sizeof *this);
        MIGRtpsWriterInfoList_initFromInlineList(&infoList, &list);
        for (int i = 0; i < writers; ++i) {
            info[i].writerGuid = {1, 2, 3, 0x100u + i};
            info[i].virtualWriterList = &vlist[i];
            MIGRtpsWriterInfoList_addWriterInfo(&infoList, &info[i]);
            if (i < virtuals) {
                v[i].virtualGuid = {7, 7, 7, sameGuid ? 1u : 1u + i};
                v[i].lastAvailableVirtualSn = {0, 10u + i};
                REDAInlineList_addNodeToBackEA(&vlist[i], &v[i].node);
            }
        }
    }
};

TEST(RtpsContentTest, WriterInfoSizeAndFlags)
{
    // The sizes follow the layout in virtualContent. One shared GUID: 16 + 4 + 2 x (4 + 4 + 32) =
    // 100. A GUID per entry: 4 + 2 x (4 + 4 + 16 + 32) = 116. Without virtual writers the size is
    // 0 and the flag 0x08.
    const struct {
        int writers, virtuals, same;
        int size;
        uint8_t flags;
    } cases[] = {
        {2, 2, 1, 100, 0x04},
        {2, 2, 0, 116, 0x06},
        {1, 0, 1, 0, 0x08},
        {1, 1, 1, 4 + 16 + 32, 0x00},
        {0, 0, 1, 0, 0x08},
    };
    for (const auto &c : cases) {
        Writers w(c.writers, c.virtuals, c.same);
        // Starting with 0x02 and 0x04 set shows that the call also clears bits that do not apply:
        // one writer with one virtual writer ends at 0x00.
        uint8_t flags = 0x06;
        EXPECT_EQ(MIGRtpsWriterInfoList_getSerializedSizeAndFlags(&w.infoList,
                                                                  &flags),
                  c.size)
            << c.writers << c.virtuals << c.same;
        EXPECT_EQ(flags, c.flags) << c.writers << c.virtuals << c.same;
    }
    Writers w(2, 2, 0);
    REDASequenceNumber out;
    const MIGRtpsGuid second = {7, 7, 7, 2};
    ASSERT_TRUE(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&w.infoList,
                                                                &out, &second));
    EXPECT_EQ(out.low, 11u);
}

/* A HEARTBEAT_VIRTUAL content of two writers, one virtual writer each. */
Bytes virtualContent(int le, int withGuids, uint32_t secondCount)
{
    Bytes b(le);
    // A shared GUID stands ahead of the writer count; otherwise each entry carries its own.
    if (!withGuids) b.guid(7, 7, 7, 1);
    b.u32(2);
    // Writer ids are in network order whatever the stream order, unlike the counts and sequence
    // numbers around them.
    b.be32(0x00000102).u32(1);
    if (withGuids) b.guid(7, 7, 7, 1);
    b.sn(0, 1).sn(0, 2).sn(0, 3).sn(0, 4);
    // secondCount is a bare claim: one entry follows whatever its value, so a test can announce
    // more than is there.
    b.be32(0x00000202).u32(secondCount);
    if (withGuids) b.guid(7, 7, 7, 2);
    b.sn(0, 5).sn(0, 6).sn(0, 7).sn(0, 8);
    return b;
}

TEST(RtpsContentTest, WriterInfoViewInBothOrders)
{
    for (int le = 0; le <= 1; ++le) {
        for (int withGuids = 0; withGuids <= 1; ++withGuids) {
            Bytes b = virtualContent(le, withGuids, 1);
            const uint8_t flags = static_cast<uint8_t>(
                le | 0x04 | (withGuids ? 0x02 : 0));
            // The content holds object ids alone. The view takes the other three words from this
            // GUID and fills in the last one.
            const MIGRtpsGuid writer = {1, 2, 3, 0};
            MIGRtpsWriterInfoList list;
            MIGRtpsWriterInfoList_initFromBuffer(&list, b.data(), b.size(),
                                                 flags, &writer);
            MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->writerGuid.objectId, 0x00000102u) << le;
            EXPECT_EQ(w->writerGuid.hostId, 1u);
            MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->lastAvailableVirtualSn.low, 2u);
            EXPECT_TRUE(MIGRtpsWriterInfo_checkWriterId(w));
            /* The search leaves the running iteration where it was. */
            REDASequenceNumber out;
            const MIGRtpsGuid missing = {9, 9, 9, 9};
            ASSERT_TRUE(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(
                &list, &out, &missing));
            // A GUID that is not found is no failure: the call returns true and stores -1 as a
            // 64-bit number.
            EXPECT_EQ(out.high, -1);
            EXPECT_EQ(out.low, 0xFFFFFFFFu);
            const MIGRtpsGuid shared = {7, 7, 7, 1};
            ASSERT_TRUE(MIGRtpsWriterInfoList_getLastAvailableVirtualSn(
                &list, &out, &shared));
            // With a GUID per entry, the first writer alone matches and gives 2. With a shared
            // GUID both entries match, and the second writer's 6 is reported.
            EXPECT_EQ(out.low, withGuids ? 2u : 6u) << le << withGuids;
            EXPECT_EQ(MIGRtpsWriterInfo_getNextVirtualWriterInfo(w), nullptr);
            w = MIGRtpsWriterInfoList_getNextWriterInfo(&list);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->writerGuid.objectId, 0x00000202u);
            v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->lastReceivedVirtualSn.low, 5u);
            EXPECT_EQ(v->lastAvailableRtpsSn.low, 8u);
            EXPECT_EQ(MIGRtpsWriterInfoList_getNextWriterInfo(&list), nullptr);
        }
    }
}

TEST(RtpsContentTest, WriterInfoViewRefusesCountsPastTheContent)
{
    /* The second writer claims 0x08000000 entries: x 32 does not wrap in
     * 32 bits here, but 0x80000000 x 48 would; neither may move past the
     * end, and a third writer is never read from outside the content. */
    for (uint32_t count : {2u, 0x08000000u, 0x80000000u, 0xFFFFFFFFu}) {
        Bytes b = virtualContent(1, 1, count);
        // The low octet of the writer count is at offset 0 because the content is little-endian
        // and has a GUID per entry; a shared GUID would stand there instead.
        b.v[0] = 3; /* three writers */
        const MIGRtpsGuid writer = {1, 2, 3, 0};
        MIGRtpsWriterInfoList list;
        MIGRtpsWriterInfoList_initFromBuffer(&list, b.data(), b.size(), 0x07,
                                             &writer);
        MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
        ASSERT_NE(w, nullptr);
        w = MIGRtpsWriterInfoList_getNextWriterInfo(&list);
        ASSERT_NE(w, nullptr) << count;
        // The count is handed out as read and checked on the move past the entries. A count of 2
        // needs 2 x 48 = 96 octets, and 48 remain.
        EXPECT_EQ(w->virtualWriterCount, count);
        EXPECT_FALSE(MIGRtpsWriterInfoList_skipToNextWriterInfo(&list)) << count;
        EXPECT_EQ(MIGRtpsWriterInfoList_getNextWriterInfo(&list), nullptr);
    }
    /* 0x08 with one writer: one writer info, no virtual writers. */
    Bytes none(1);
    const MIGRtpsGuid writer = {1, 2, 3, 0x42};
    MIGRtpsWriterInfoList list;
    // With 0x08 nothing is read from the content, so the writer's whole GUID, object id included,
    // is the one passed in.
    MIGRtpsWriterInfoList_initFromBuffer(&list, none.data(), 0, 0x09, &writer);
    MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->writerGuid.objectId, 0x42u);
    EXPECT_EQ(MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w), nullptr);
    EXPECT_EQ(MIGRtpsWriterInfoList_getNextWriterInfo(&list), nullptr);
}

}  // namespace

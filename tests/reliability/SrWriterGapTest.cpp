/* GAPs from a reliable writer to one of its destinations, over the
 * service's real tables, sent by UDP to 127.0.0.1: the lazy GAP before a
 * new sample, one GAP per reader at a unicast destination (at most eight
 * per message), one to the zero GUID at a multicast one, readers gone
 * from their table pruned from the destination's list, and a caller's
 * message restarted around the GAPs. Golden bytes and tshark check the
 * wire. */
#include "reliability/SrWriterGap.h"
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterWireSupport.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x3c2;

REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

class SrWriterGapTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
        writer = makeWriter(kOid);
        setAvailable(writer, 10, 1);
    }

    /* Runs f with the writer's and the locator's areas open, as the
     * sending paths hold them, and a remote-reader cursor. */
    int withAreas(const FixtureLocator &l,
                  const std::function<int(COMMENDSrWriterServiceWriterRW &,
                                          const COMMENDWriterServiceLocatorKey &,
                                          COMMENDWriterServiceLocatorRW &, REDACursor *)> &f)
    {
        int result = -1;
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            ASSERT_TRUE(REDACursor_gotoWeakReference(lc, nullptr, &l.record));
            const auto *key =
                static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(lc));
            auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
                REDACursor_modifyReadWriteArea(lc, nullptr));
            ASSERT_NE(nullptr, rw);
            result = f(w, *key, *rw, rc);
            REDACursor_finishReadWriteArea(lc);
        });
        release(rc);
        release(lc);
        return result;
    }

    int gapToLocator(const FixtureLocator &l, int restart, const REDASequenceNumber &start,
                     const REDASequenceNumber *end)
    {
        const uint32_t oid = kOid;
        return withAreas(
            l, [&](COMMENDSrWriterServiceWriterRW &w, const COMMENDWriterServiceLocatorKey &key,
                   COMMENDWriterServiceLocatorRW &rw, REDACursor *rc) {
                return COMMENDSrWriterService_sendGapToLocator(service, &oid, &w, &key, &rw, rc,
                                                               restart, &start, end, worker);
            });
    }

    int lazyGap(const FixtureLocator &l, const REDASequenceNumber &sampleSn)
    {
        const uint32_t oid = kOid;
        MIGGeneratorSample sample;
        std::memset(&sample, 0, sizeof sample);
        sample.sn = sampleSn;
        return withAreas(
            l, [&](COMMENDSrWriterServiceWriterRW &w, const COMMENDWriterServiceLocatorKey &key,
                   COMMENDWriterServiceLocatorRW &rw, REDACursor *rc) {
                return COMMENDSrWriterService_sendLazyGapIfNeeded(service, &oid, &w, &key, &rw, rc,
                                                                  &sample, 0, worker);
            });
    }

    ReaderSetup readerAt(uint32_t objectId, const FixtureLocator &l)
    {
        ReaderSetup s;
        s.objectId = objectId;
        s.locators = {l};
        s.pending = false;
        return s;
    }

    int32_t poolInUse()
    {
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(service->weakReferencePool, &info);
        return info.inUseCount;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    UdpSink sink;
    std::vector<std::string> wire; /* every message of the test, for tshark */
};

TEST_F(SrWriterGapTest, LazyGapCoversOnlyWhatTheDestinationMissedAndLeavesAnnouncedAlone)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(writer, kOid, readerAt(0x000107c7, u));
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) { l.highestSnAnnounced = sn(5); });
    sink.drain(20);

    struct Case {
        uint32_t sample;
        bool gap;
    };
    const Case cases[] = {{6, false}, {5, false}, {9, true}};
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x1F);
    for (const Case &c : cases) {
        ASSERT_EQ(1, lazyGap(u, sn(c.sample))) << c.sample;
        const std::vector<std::string> m = sink.messages(c.gap ? 500 : 50);
        if (!c.gap) {
            EXPECT_TRUE(m.empty()) << "sample " << c.sample;
            continue;
        }
        ASSERT_EQ(1u, m.size());
        const std::vector<jixtest::WireSubmessage> gaps = jixtest::wireSubmessagesOf(m, 0x08);
        ASSERT_EQ(1u, gaps.size());
        /* [6, 9): start 6, set based at 9 without bits, to the reader. */
        EXPECT_EQ(
            "08011c00"
            "000107c7"
            "000003c2"
            "0000000006000000"
            "0000000009000000"
            "00000000",
            jixtest::hex(m[0].data() + gaps[0].at, 32));
        wire.insert(wire.end(), m.begin(), m.end());
    }
    bool printed = false;
    for (const std::string &line : log.debugLines()) {
        printed =
            printed || line.find(
                           "COMMENDSrWriterService_sendGapToLocator: writer oid 0x3c2 sends GAP "
                           "to reader (0x1,0x2,0x3,0x107c7) for sn "
                           "[(0000000000,00000006)-(0000000000,00000009))") != std::string::npos;
    }
    EXPECT_TRUE(printed) << "GAP line";
    /* The caller raises the announced number, not the GAP. */
    EXPECT_EQ(5u, locatorRW(u).highestSnAnnounced.low);
    const std::vector<uint64_t> one = {1, 1, 32, 32};
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_gap_count);
    EXPECT_EQ(32u, writerRW(writer).statistics.sent_gap_bytes);
    EXPECT_EQ(1u, locatorRW(u).statisticsBlock.sent_gap_count);
    EXPECT_EQ(1u, readerRW(reader).statistics.sent_gap_count);
    if (!decodesInTshark(wire, "0x08", "srw_lazy_gap")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

TEST_F(SrWriterGapTest, UnicastDestinationGetsOneGapPerReaderEightToAMessage)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    std::vector<REDAWeakReference> readers;
    for (uint32_t i = 0; i < 10; ++i) {
        readers.push_back(addReader(writer, kOid, readerAt(0x1000 + 0x100 * i + 0xc7, u)));
    }
    sink.drain(20);
    const REDASequenceNumber end = sn(8);
    ASSERT_EQ(1, gapToLocator(u, 0, sn(3), &end));
    const std::vector<std::string> m = sink.messages(500);
    ASSERT_EQ(2u, m.size());
    const std::vector<jixtest::WireGap> gaps = jixtest::wireGaps(m);
    ASSERT_EQ(10u, gaps.size());
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(i < 8 ? 0u : 1u, gaps[i].message) << i;
        EXPECT_EQ(3u, gaps[i].startLow);
        EXPECT_EQ(8u, gaps[i].baseLow);
        EXPECT_EQ(0u, gaps[i].numBits);
        EXPECT_EQ(kOid, gaps[i].writerId);
        seen.push_back(gaps[i].readerId);
    }
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), 0x1000 + 0x100 * i + 0xc7))
            << "reader " << i;
        EXPECT_EQ(1u, readerRW(readers[i]).statistics.sent_gap_count) << i;
    }
    EXPECT_EQ(10u, writerRW(writer).statistics.sent_gap_count);
    EXPECT_EQ(320u, writerRW(writer).statistics.sent_gap_bytes);
    EXPECT_EQ(10u, locatorRW(u).statisticsBlock.sent_gap_count);
    if (!decodesInTshark(m, "0x08", "srw_gap_unicast")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

TEST_F(SrWriterGapTest, ReaderGoneFromItsTableIsPrunedFromTheDestinationAndOthersStillGetTheirGap)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference a = addReader(writer, kOid, readerAt(0x2c7, u));
    const REDAWeakReference b = addReader(writer, kOid, readerAt(0x3c7, u));
    const REDAWeakReference c = addReader(writer, kOid, readerAt(0x4c7, u));
    /* b leaves its table while still listed at the destination. */
    REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    ASSERT_TRUE(REDACursor_lockTable(rc, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(rc, nullptr, &b));
    ASSERT_TRUE(REDACursor_removeRecord(rc, nullptr, nullptr));
    release(rc);
    const COMMENDWriterServiceLocatorRW before = locatorRW(u);
    ASSERT_EQ(3, REDAInlineList_getSize(&before.remoteReaderList));
    const int32_t inUse = poolInUse();
    sink.drain(20);

    ASSERT_EQ(1, gapToLocator(u, 0, sn(4), nullptr));
    const std::vector<jixtest::WireGap> gaps = jixtest::wireGaps(sink.messages(500));
    ASSERT_EQ(2u, gaps.size());
    EXPECT_EQ(0x2c7u, gaps[0].readerId);
    EXPECT_EQ(0x4c7u, gaps[1].readerId);
    /* A single number: based at the number after it. */
    EXPECT_EQ(4u, gaps[0].startLow);
    EXPECT_EQ(5u, gaps[0].baseLow);

    /* The node is unlinked (size and last node follow) and back in the
     * pool; a second GAP meets only the two readers. */
    const COMMENDWriterServiceLocatorRW l = locatorRW(u);
    EXPECT_EQ(2, REDAInlineList_getSize(&l.remoteReaderList));
    EXPECT_EQ(inUse - 1, poolInUse());
    const auto *last =
        reinterpret_cast<const COMMENDWriterServiceLocatorReaderNode *>(l.remoteReaderList.last);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(c.index, last->reader.index);
    ASSERT_EQ(1, gapToLocator(u, 0, sn(5), nullptr));
    EXPECT_EQ(2u, jixtest::wireGaps(sink.messages(500)).size());
    EXPECT_EQ(2u, readerRW(a).statistics.sent_gap_count);
    EXPECT_EQ(2u, readerRW(c).statistics.sent_gap_count);

    /* The last node gone: the list's last mark moves back. */
    rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    ASSERT_TRUE(REDACursor_lockTable(rc, nullptr));
    ASSERT_TRUE(REDACursor_gotoWeakReference(rc, nullptr, &c));
    ASSERT_TRUE(REDACursor_removeRecord(rc, nullptr, nullptr));
    release(rc);
    ASSERT_EQ(1, gapToLocator(u, 0, sn(6), nullptr));
    const COMMENDWriterServiceLocatorRW after = locatorRW(u);
    EXPECT_EQ(1, REDAInlineList_getSize(&after.remoteReaderList));
    EXPECT_EQ(REDAInlineList_getFirst(&after.remoteReaderList), after.remoteReaderList.last);
    EXPECT_EQ(1u, jixtest::wireGaps(sink.messages(500)).size());
}

TEST_F(SrWriterGapTest, MulticastDestinationGetsOneGapToTheZeroGuidCountedOnItsCachedReaders)
{
    FixtureLocator m = addLocator(writer, kOid, sink.port(), true);
    onLocator(m, [](COMMENDWriterServiceLocatorRW &l) { l.refcount = -2; });
    const REDAWeakReference a = addReader(writer, kOid, readerAt(0x5c7, m));
    const REDAWeakReference b = addReader(writer, kOid, readerAt(0x6c7, m));
    sink.drain(20);
    const REDASequenceNumber end = sn(7);
    ASSERT_EQ(1, gapToLocator(m, 0, sn(2), &end));
    const std::vector<std::string> msgs = sink.messages(500);
    ASSERT_EQ(1u, msgs.size());
    const std::vector<jixtest::WireSubmessage> subs = jixtest::wireSubmessages(msgs);
    const std::vector<jixtest::WireSubmessage> gaps = jixtest::wireSubmessagesOf(msgs, 0x08);
    ASSERT_EQ(1u, gaps.size());
    EXPECT_EQ(
        "08011c00"
        "00000000"
        "000003c2"
        "0000000002000000"
        "0000000007000000"
        "00000000",
        jixtest::hex(msgs[0].data() + gaps[0].at, 32));
    /* No INFO_DST: the GAP is for every reader there. */
    for (const jixtest::WireSubmessage &s : subs) EXPECT_NE(0x0e, s.id);
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_gap_count);
    EXPECT_EQ(1u, locatorRW(m).statisticsBlock.sent_gap_count);
    EXPECT_EQ(1u, readerRW(a).statistics.sent_gap_count);
    EXPECT_EQ(1u, readerRW(b).statistics.sent_gap_count);
    if (!decodesInTshark(msgs, "0x08", "srw_gap_multicast")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

TEST_F(SrWriterGapTest, RestartFinishesTheCallersMessageAndLeavesANewOneBegun)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    addReader(writer, kOid, readerAt(0x7c7, u));
    sink.drain(20);
    MIGGenerator *g = facade->head.generator;
    const REDASequenceNumber first = sn(1), last = sn(10);
    const MIGRtpsGuid reader = {1, 2, 3, 0x7c7};
    auto heartbeat = [&](int count) {
        return MIGGenerator_addHeartbeat(g, 0, &reader, kOid, &first, &last, &first, &last, count,
                                         1, worker);
    };
    ASSERT_TRUE(MIGGenerator_beginMessage(g, -1, nullptr, &u.destination, 1, 0, nullptr, worker));
    ASSERT_TRUE(heartbeat(1));
    const REDASequenceNumber end = sn(3);
    ASSERT_EQ(1, gapToLocator(u, 1, sn(2), &end));
    ASSERT_TRUE(heartbeat(2));
    ASSERT_TRUE(MIGGenerator_finishMessage(g, worker));
    const std::vector<std::string> m = sink.messages(500);
    ASSERT_EQ(3u, m.size());
    const std::vector<int> expected[3] = {{0x07}, {0x08}, {0x07}};
    for (size_t i = 0; i < 3; ++i) {
        std::vector<int> ids;
        for (const jixtest::WireSubmessage &s : jixtest::wireSubmessages({m[i]})) {
            if (s.id != 0x0e && s.id != 0x09) ids.push_back(s.id);
        }
        EXPECT_EQ(expected[i], ids) << "message " << i;
    }
}

}  // namespace

/* Designated encapsulation of the reliable writer's destinations: the
 * first allowed choice, a reader listing the designated one, the vote a
 * later reader wins, and an unreachable reader; with readers and locator
 * records in the service's tables on 127.0.0.1 and the UDPv4 plug-in as
 * the readers' transport. */
#include "reliability/SrWriterEncapsulation.h"

#include "reliability/BeWriterService.h"
#include "reliability/SrWriterTableFixture.h"

#include "datastruct/fastBuffer.h"
#include "support/UpperReferenceBlocks.h"

#include <cstring>

namespace {

using jixtest::StandInSlot;

constexpr uint32_t kOid = 0x5c2;

}  // namespace

class SrWriterEncapsulationTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        wr = makeWriter(kOid);
        ASSERT_TRUE(readWriter(wr, &ro, &rw));
        /* The writer serializes ids 0 and 1 (1 at index 1) and allows only
         * 1 on UDPv4. */
        encapsulations[0].encapsulationId = 0;
        encapsulations[1].encapsulationId = 1;
        ro.encapsulations = encapsulations;
        ro.encapsulationCount = 2;
        COMMENDBeWriterServiceTransportEncapsulation allow;
        std::memset(&allow, 0, sizeof allow);
        allow.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        allow.count = 1;
        allow.encapsulations[0] = 1;
        std::memcpy(&transport, &allow, sizeof allow);
        ro.transportEncapsulations = &transport;
        ro.transportEncapsulationCount = 1;
    }

    struct Outcome {
        int result = -1;
        uint16_t id = 0x7777;
        int32_t index = -7;
    };

    /* Attaches reader objectId at locator record l with locator ids. */
    Outcome choose(uint32_t objectId, const FixtureLocator &l, std::vector<uint16_t> ids)
    {
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.pending = false;
        const REDAWeakReference r = addReader(wr, kOid, setup);
        const MIGRtpsGuid guid = {0x01, 0x02, 0x03, objectId};
        JIXNetioLocator locator = loopback(7700);
        locator.encapsulationCount = static_cast<uint32_t>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) locator.encapsulations[i] = ids[i];
        COMMENDSrWriterServicePluginList plugins;
        plugins.plugins =
            static_cast<void **>(REDAFastBufferPool_getBuffer(ro.transportPluginPool));
        plugins.plugins[0] = udp;
        plugins.count = 1;
        plugins.owned = 1;
        REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        REDACursor *wc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR);
        EXPECT_TRUE(REDACursor_lockTable(lc, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(wc, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(rc, nullptr, &r));
        Outcome o;
        o.result = COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
            &o.id, &o.index, kOid, &ro, &rw, &guid, &l.record, &locator, &plugins, rc, lc, wc,
            worker, worker);
        EXPECT_EQ(0, plugins.owned) << "the record took the buffer";
        release(wc);
        release(lc);
        release(rc);
        readers.push_back(r);
        return o;
    }

    /* useDesignatedEncapsulation of the reader's record at l. */
    int32_t uses(const REDAWeakReference &reader, const FixtureLocator &l)
    {
        COMMENDWriterServiceWriterReaderLocatorKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = kOid;
        key.remoteReaderWR = reader;
        key.locatorWR = l.record;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR);
        COMMENDSrWriterServiceWriterReaderLocatorRW out;
        std::memset(&out, 0, sizeof out);
        out.useDesignatedEncapsulation = -1;
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_copyReadWriteArea(c, nullptr, &out, static_cast<int>(sizeof out), 0, 0);
        }
        release(c);
        return out.useDesignatedEncapsulation;
    }

    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    COMMENDSrWriterServiceWriterRO ro;
    COMMENDSrWriterServiceWriterRW rw;
    COMMENDWriterEncapsulationInfo encapsulations[2] = {};
    COMMENDWriterTransportEncapsulationInfo transport;
    std::vector<REDAWeakReference> readers;
};

TEST_F(SrWriterEncapsulationTest, FirstChoiceListedVoteAndUnreachable)
{
    const FixtureLocator one = addLocator(wr, kOid, 7701, false);
    const FixtureLocator two = addLocator(wr, kOid, 7702, false);
    const FixtureLocator three = addLocator(wr, kOid, 7703, false);
    struct Case {
        const char *name;
        const FixtureLocator *at;
        std::vector<uint16_t> ids;
        uint16_t id;   /* output, 0x7777: untouched */
        int32_t index; /* output, -7: untouched */
        uint16_t designated;
        int32_t count;
    } cases[] = {
        /* [2, 1]: 2 is not allowed, 1 is. */
        {"first allowed", &one, {2, 1}, 1, 1, 1, 1},
        {"lists the designated", &one, {1}, 1, 1, 1, 2},
        {"first of its own", &two, {1, 2}, 1, 1, 1, 1},
        /* 2 is listed by the reader already counted, over the same plug-in:
         * 2 votes against a count of 1. */
        {"wins the vote", &two, {2}, 2, 0, 2, 2},
        /* 0 is listed by nobody else: 1 vote, not above 2. */
        {"loses the vote", &two, {0}, 0x7777, -7, 2, 2},
        {"none allowed", &three, {0, 7}, 0x7777, -7, COMMEND_SR_WRITER_NO_ENCAPSULATION, 0},
    };
    uint32_t objectId = 0x107;
    for (const Case &c : cases) {
        standIn.clearCalls();
        const Outcome o = choose(objectId, *c.at, c.ids);
        objectId += 0x100;
        EXPECT_EQ(1, o.result) << c.name;
        EXPECT_EQ(c.id, o.id) << c.name;
        EXPECT_EQ(c.index, o.index) << c.name;
        const COMMENDWriterServiceLocatorRW l = locatorRW(*c.at);
        EXPECT_EQ(c.designated, l.designatedEncapsulation) << c.name;
        EXPECT_EQ(c.count, l.designatedEncapsulationCount) << c.name;
        const bool unreachable = c.id == 0x7777;
        EXPECT_EQ(unreachable ? 0 : 1, uses(readers.back(), *c.at)) << c.name;
        int calls = 0;
        for (const auto &call : standIn.calls()) {
            calls += call.slot == StandInSlot::onDestinationUnreachable ? 1 : 0;
        }
        EXPECT_EQ(unreachable ? 1 : 0, calls) << c.name;
    }
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few dozen locator records reach block 8, whose indices are
 * negative and sort below the all-zero reference. */
class SrWriterEncapsulationUpperBlockTest : public SrWriterEncapsulationTest {
protected:
    SrWriterEncapsulationUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

/* The reader already counted at the record lists 2 as well, so the second
 * reader's 2 wins the vote: also when the first reader's reference index
 * is negative. */
TEST_F(SrWriterEncapsulationUpperBlockTest, AReaderOfANegativeIndexVotes)
{
    for (uint32_t port = 7800;
         port < 8100 && addLocator(wr, kOid, port, false).record.index >= -1; ++port) {
    }
    const FixtureLocator two = addLocator(wr, kOid, 7702, false);
    const Outcome first = choose(0x107, two, {1, 2});
    ASSERT_LT(readers.back().index, -1);
    EXPECT_EQ(1, first.id);
    const Outcome second = choose(0x207, two, {2});
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(2, second.id);
    EXPECT_EQ(2, locatorRW(two).designatedEncapsulation);
    EXPECT_EQ(2, locatorRW(two).designatedEncapsulationCount);
}

TEST_F(SrWriterEncapsulationTest, LocatorRecordThatIsGoneIsATableFailure)
{
    FixtureLocator gone;
    gone.destination = addLocator(wr, kOid, 7711, false).destination;
    LogCapture log;
    const Outcome o = choose(0x107, gone, {1});
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(0x7777, o.id);
    EXPECT_TRUE(log.contains("!goto WR srw writer locator table")) << log.text();
}

/* The anonymous writer service over a passive facade with a manual clock:
 * its records and remote readers, the announcement events and their
 * epochs, liveliness, and directed writes. The transport captures every
 * datagram with its destination, so nothing leaves the process. */
#include "AnonWriterServiceTestSupport.h"
#include "WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>



namespace {

using namespace anontest;

class AnonWriterServiceTest : public AnonWriterFixture {
protected:
    /* Creates the announcer with *p: a domain broadcast every 20 s to
     * 239.255.0.1, one reader at 127.0.0.1:7440 and sample 1 as its
     * newest; nothing captured yet. */
    void domainAnnouncer(COMMENDAnonWriterServiceWriterProperty *p, REDAWeakReference *w)
    {
        *p = COMMENDAnonWriterServiceWriterProperty_default();
        p->domainBroadcastPeriod.sec = 20;
        p->domainBroadcastLocator = udp(239, 255, 0, 1, 7400);
        *w = create(kAnnouncer, p);
        ASSERT_TRUE(assertAnon(*w, zeroPrefix(0x000100c7), {udp(127, 0, 0, 1, 7440)}));
        listeners.history.push_back(newest.base());
        const REDASequenceNumber one = {0, 1};
        ASSERT_TRUE(anon->table.stateChanged(&anon->table, w, &one, &one, &one, &one, worker));
        takeCaptured();
    }

    /* The receiver's entry-port records, once removed ones are cleaned up. */
    int entryports()
    {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDADatabase_findTable(database, &table, "NetioReceiver_Entryport", worker));
        REDADatabase_cleanup(database, nullptr, worker);
        REDACursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        EXPECT_TRUE(REDADatabase_bindCursor(database, &cursor, &table, worker));
        EXPECT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        const int n = REDACursor_getTableRecordCountFnc(&cursor);
        REDACursor_finish(&cursor);
        REDACursor_unbind(&cursor, worker);
        return n;
    }

    /* Whether writer oid's reader record for guid is in the table. */
    bool readerExists(uint32_t oid, const MIGRtpsGuid &guid)
    {
        COMMENDAnonWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = oid;
        key.guid = guid;
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(anon->remoteReaderCursor, &c, nullptr,
                                                         worker)) {
            ADD_FAILURE() << "the reader table's cursor";
            return false;
        }
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) != 0;
        REDACursor_finish(c);
        return found;
    }

    /* Sweeps the allocations of asserting kNewReader to the announcer w
     * with the locator 127.0.0.1:7448, which kKnownReader, the designated
     * reader, holds among knownPorts. A failed run leaves no record and
     * the known reader designated; after each run the new reader,
     * asserted at 7449, is sent to beside the known one and is removed.
     * *refused tells whether a failed run logged refusal. */
    void sweepNewReader(const REDAWeakReference &w, const std::multiset<uint32_t> &knownPorts,
                        const char *refusal, bool *refused)
    {
        const MIGRtpsGuid g = kNewReader;
        JIXNetioDestinationList one = {};
        ASSERT_TRUE(JIXNetioDestinationList_init(&one, rig.listArea));
        const JIXNetioLocator locator = udp(127, 0, 0, 1, 7448);
        int changed = 0;
        ASSERT_TRUE(JIXNetioDestinationList_assert(&one, &locator, 1, &changed, worker));
        const COMMENDAnonWriterServiceRemoteReaderProperty oneProperty = {&one};
        std::multiset<uint32_t> bothPorts = knownPorts;
        bothPorts.insert(7449);

        *refused = false;
        for (jixtest::AllocationFailureSweep sweep("assertRemoteReader"); sweep.next();) {
            int ok = 0;
            {
                LogCapture log;
                jixtest::AreaEntries held(worker);
                sweep.arm();
                ok = anon->table.assertRemoteReader(&anon->table, nullptr, nullptr, &w, nullptr, &g,
                                                    nullptr, 0, nullptr, &oneProperty, worker);
                sweep.disarm();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                if (!ok && log.contains(refusal)) *refused = true;
            }
            if (!ok) {
                EXPECT_FALSE(readerExists(kAnnouncer, g)) << sweep.step();
                /* The known reader is the designated one again. */
                AnonSample s(1);
                s.to({udp(127, 0, 0, 1, 7448)});
                EXPECT_TRUE(write(w, s)) << sweep.step();
                EXPECT_EQ((std::multiset<uint32_t>{7448}), ports(takeCaptured())) << sweep.step();
            }
            ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7449)})) << sweep.step();
            takeCaptured();
            ASSERT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
            EXPECT_EQ(bothPorts, ports(takeCaptured())) << sweep.step();
            LogCapture log;
            EXPECT_TRUE(anon->table.removeRemoteReader(&anon->table, kAnnouncer, &g, worker))
                << sweep.step() << " " << log.text();
        }
        JIXNetioDestinationList_finalize(&one);
    }

    const MIGRtpsGuid kKnownReader = zeroPrefix(0x000100c7);
    const MIGRtpsGuid kNewReader = readerGuid(3);
    AnonSample newest{1};
};

TEST_F(AnonWriterServiceTest, SlotsDefaultsAndDuplicateWriter)
{
    const COMMENDWriterService &t = anon->table;
    const void *filled[] = {reinterpret_cast<const void *>(t.createWriter),
                            reinterpret_cast<const void *>(t.setWriterProperty),
                            reinterpret_cast<const void *>(t.destroyWriter),
                            reinterpret_cast<const void *>(t.assertRemoteReader),
                            reinterpret_cast<const void *>(t.removeRemoteReader),
                            reinterpret_cast<const void *>(t.write),
                            reinterpret_cast<const void *>(t.stateChanged),
                            reinterpret_cast<const void *>(t.assertLiveliness),
                            reinterpret_cast<const void *>(t.shutdown),
                            reinterpret_cast<const void *>(t.deleteService)};
    for (const void *slot : filled) EXPECT_NE(nullptr, slot);
    const void *empty[] = {reinterpret_cast<const void *>(t.invalidateRemoteReaderFilter),
                           reinterpret_cast<const void *>(t.getMatchedDestinations),
                           reinterpret_cast<const void *>(t.getLocalWriterStatistics),
                           reinterpret_cast<const void *>(t.getMatchedSubscriptionStatistics),
                           reinterpret_cast<const void *>(t.setLocalWriterStatistics)};
    for (const void *slot : empty) EXPECT_EQ(nullptr, slot);
    for (const char *name : {"commend anon writer", "commend anon remote reader"}) {
        EXPECT_TRUE(REDADatabase_findTable(database, nullptr, name, worker)) << name;
    }

    create(kOid, nullptr);
    const COMMENDAnonWriterServiceWriterRW rw = writerRW(kOid);
    EXPECT_EQ(30, rw.broadcastPeriod.sec);
    EXPECT_EQ(5000, rw.maxBytesPerNackResponse);
    EXPECT_EQ(-1, rw.domainBroadcastLocator.kind);
    EXPECT_EQ(1u, rw.firstAvailableSn.low);
    EXPECT_EQ(0u, rw.lastAvailableSn.low);
    {
        LogCapture log;
        COMMENDAnonWriterServiceWriterProperty other =
            COMMENDAnonWriterServiceWriterProperty_default();
        other.maxBytesPerNackResponse = 7;
        create(kOid, &other, 0);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    EXPECT_EQ(5000, writerRW(kOid).maxBytesPerNackResponse);
    EXPECT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    EXPECT_FALSE(writerExists(kOid));
}

TEST_F(AnonWriterServiceTest, BroadcastsNewestSampleEveryPeriodToTheReaderLocators)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000100c7),
                           {udp(127, 0, 0, 1, 7410), udp(127, 0, 0, 1, 7411)}));
    AnonSample s1(1);
    listeners.history.push_back(s1.base());
    const REDASequenceNumber one = {0, 1};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    takeCaptured();

    fireAt(1029);
    EXPECT_TRUE(takeCaptured().empty()) << "not before the period";
    for (int32_t at : {1030, 1060}) {
        fireAt(at);
        const std::vector<Datagram> d = takeCaptured();
        EXPECT_EQ((std::multiset<uint32_t>{7410, 7411}), ports(d)) << at;
        for (const Datagram &g : d) EXPECT_EQ(1, countOf(submessagesOf(g.octets), SM_DATA));
    }
    EXPECT_EQ(listeners.requests, listeners.loansReturned);

    /* An empty history sends nothing but keeps the event. */
    const REDASequenceNumber two = {0, 2};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &two, &one, &two, &one, worker));
    fireAt(1090);
    EXPECT_TRUE(takeCaptured().empty());
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    fireAt(1120);
    EXPECT_EQ(2u, takeCaptured().size());

    /* A shorter period retires the pending event by epoch: it runs its
     * last time when due (at 1150) and is not rescheduled; the new one
     * repeats every 5 s. */
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.broadcastPeriod.sec = 5;
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    for (int32_t at = 1125; at <= 1185; at += 5) {
        fireAt(at);
        EXPECT_EQ(at == 1150 ? 4u : 2u, takeCaptured().size()) << at;
    }

    /* After destruction the pending event finds nothing and ends. */
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker));
    const int before = listeners.requests;
    fireAt(1190);
    fireAt(1195);
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(before, listeners.requests);
}

TEST_F(AnonWriterServiceTest, HeartbeatsWhenNotAnnouncingAndLivelinessSharesTheCount)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.announceData = 0;
    p.broadcastPeriod.sec = 10;
    const REDAWeakReference w = create(kOid, &p);
    ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000003c7), {udp(127, 0, 0, 1, 7420)}));
    takeCaptured();
    struct Step {
        int32_t at;  /* 0: assertLiveliness */
        int flags;
    };
    const Step steps[] = {{1010, 0x2}, {0, 0x6}, {1020, 0x2}};
    uint32_t count = 0;
    for (const Step &st : steps) {
        if (st.at == 0) {
            ASSERT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
        } else {
            fireAt(st.at);
        }
        const std::vector<Datagram> d = takeCaptured();
        ASSERT_EQ(1u, d.size()) << st.at;
        const std::vector<Submessage> sm = submessagesOf(d[0].octets);
        ASSERT_EQ(1, countOf(sm, SM_HEARTBEAT));
        for (const Submessage &m : sm) {
            if (m.id != SM_HEARTBEAT) continue;
            EXPECT_EQ(st.flags | 0x1, m.flags) << st.at;
            const uint32_t c = le32(m.body, m.body.size() - 4);
            EXPECT_EQ(count + 1, c);
            count = c;
        }
    }
    EXPECT_EQ(0, listeners.requests);
}

TEST_F(AnonWriterServiceTest, ZeroPeriodPostsNoEventAndOwnEntryportsSkipPeriodicWork)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.broadcastPeriod.sec = 0;
    p.domainBroadcastPeriod.sec = 1;
    p.domainBroadcastLocator = udp(239, 255, 0, 1, 7400);
    const REDAWeakReference w = create(kOid, &p);
    ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000003c7), {udp(127, 0, 0, 1, 7430)}));
    AnonSample s1(1);
    listeners.history.push_back(s1.base());
    const REDASequenceNumber one = {0, 1};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    EXPECT_EQ(-1, writerRW(kOid).domainBroadcastLocator.kind) << "periodic work disabled";
    takeCaptured();
    for (int32_t at : {1000, 1001, 1100}) fireAt(at);
    EXPECT_TRUE(takeCaptured().empty());
    p.broadcastPeriod.sec = 3;
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    fireAt(1200);
    EXPECT_TRUE(takeCaptured().empty()) << "a disabled writer stays without events";
    EXPECT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
    EXPECT_TRUE(takeCaptured().empty());
}

/* A period too long to add to the clock's time without passing the
 * largest time (decades, not infinite) schedules the announcement at the
 * end of time: it does not run soon, at creation, after a property change
 * or when it is rescheduled. */
TEST_F(AnonWriterServiceTest, PeriodsBeyondTheLargestTimeEndThere)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.broadcastPeriod.sec = 0x7FFFFF00;
    const REDAWeakReference w = create(kAnnouncer, &p);
    ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000100c7), {udp(127, 0, 0, 1, 7445)}));
    AnonSample s1(1);
    listeners.history.push_back(s1.base());
    const REDASequenceNumber one = {0, 1};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    takeCaptured();
    fireAt(2000);
    EXPECT_TRUE(takeCaptured().empty());
    p.broadcastPeriod.sec = 5;
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    fireAt(2010);
    EXPECT_EQ(1u, takeCaptured().size());
    /* The retired 5 s event runs its last time at 2020; nothing after. */
    p.broadcastPeriod.sec = 0x7FFFFFF0;
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    fireAt(2020);
    EXPECT_EQ(1u, takeCaptured().size());
    for (int32_t at : {2030, 100000}) fireAt(at);
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
}

TEST_F(AnonWriterServiceTest, DomainBroadcastRunsAtOnceWithExtendedHeaderAndFollowsItsLocator)
{
    COMMENDAnonWriterServiceWriterProperty p;
    REDAWeakReference w;
    ASSERT_NO_FATAL_FAILURE(domainAnnouncer(&p, &w));
    fireAt(1000);
    std::vector<Datagram> d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0xEFFF0001u, d[0].address);
    EXPECT_EQ(0, d[0].octets.compare(0, 4, "RTPX"));
    fireAt(1020);
    EXPECT_EQ(1u, takeCaptured().size());

    /* The same locator again changes nothing; a new one replaces the
     * destination and broadcasts at once, the old event retired. */
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    fireAt(1021);
    EXPECT_TRUE(takeCaptured().empty());
    const int32_t epoch = writerRW(kAnnouncer).domainBroadcastEpoch;
    p.domainBroadcastLocator = udp(239, 255, 0, 2, 7400);
    ASSERT_TRUE(anon->table.setWriterProperty(&anon->table, &w, &p, worker));
    EXPECT_LT(epoch, writerRW(kAnnouncer).domainBroadcastEpoch);
    fireAt(1022);
    d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0xEFFF0002u, d[0].address);
    /* The retired event runs once more when due and ends. */
    for (int32_t at : {1040, 1042, 1060, 1062, 1082}) {
        fireAt(at);
        size_t broadcasts = 0;
        for (const Datagram &g : takeCaptured()) broadcasts += g.address == 0xEFFF0002u;
        EXPECT_EQ(at == 1060 ? 0u : 1u, broadcasts) << at;
    }
}

/* A participant going away shuts the service down while its event thread
 * still holds the writer's announcement events: when they fire, the
 * writer table is gone, and they end without a word or a datagram. */
TEST_F(AnonWriterServiceTest, EventsFiringAfterTheTablesAreGoneEndSilently)
{
    COMMENDAnonWriterServiceWriterProperty p;
    REDAWeakReference w;
    ASSERT_NO_FATAL_FAILURE(domainAnnouncer(&p, &w));
    fireAt(1000);
    ASSERT_FALSE(takeCaptured().empty()) << "the domain broadcast runs at once";

    COMMENDAnonWriterService_shutdown(&anon->table, worker);
    LogCapture log;
    for (int32_t at : {1020, 1030, 1040, 1060}) fireAt(at);
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ("", log.text());
    EXPECT_EQ(listeners.requests, listeners.loansReturned);
    /* done here: the rig's close would shut the service down again */
    REDADatabase_cleanup(database, nullptr, worker);
    COMMENDAnonWriterService_delete(&anon->table, worker);
    anon = nullptr;
}

TEST_F(AnonWriterServiceTest, ReassertReplacesDestinationsAndRemovalUnsetsDesignatedReader)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    const MIGRtpsGuid g = zeroPrefix(0x000100c7);
    struct Case {
        std::vector<JIXNetioLocator> locators;
        std::multiset<uint32_t> expected;
    };
    const Case cases[] = {
        {{udp(127, 0, 0, 1, 7450), udp(127, 0, 0, 1, 7451)}, {7450, 7451}},
        {{udp(127, 0, 0, 1, 7450), udp(127, 0, 0, 1, 7451)}, {7450, 7451}},
        {{udp(127, 0, 0, 1, 7452)}, {7452}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(assertAnon(w, g, c.locators));
        takeCaptured();
        ASSERT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
        EXPECT_EQ(c.expected, ports(takeCaptured()));
    }
    {
        LogCapture log;
        const JIXNetioLocator unreachable = locatorInfo(77, 10, 0, 0, 1, 7400).locator;
        EXPECT_TRUE(assertAnon(w, g, {unreachable}));
        EXPECT_TRUE(log.contains("non-addressable locator")) << log.text();
    }
    EXPECT_NE(nullptr, writerRW(kAnnouncer).designatedRemoteReader.manager);
    ASSERT_TRUE(anon->table.removeRemoteReader(&anon->table, kAnnouncer, &g, worker));
    EXPECT_EQ(-1, writerRW(kAnnouncer).designatedRemoteReader.index);
}

TEST_F(AnonWriterServiceTest, DirectedWrites)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    const MIGRtpsGuid peers = zeroPrefix(0x000100c7);
    ASSERT_TRUE(assertAnon(w, peers,
                           {udp(127, 0, 0, 1, 7460), udp(127, 0, 0, 1, 7461),
                            udp(127, 0, 0, 1, 7462)}));
    const MIGRtpsGuid wide = readerGuid(5);
    std::vector<JIXNetioLocator> many;
    std::multiset<uint32_t> manyPorts;
    for (uint32_t i = 0; i < 20; ++i) {
        many.push_back(udp(127, 0, 0, 1, 7500 + i));
        manyPorts.insert(7500 + i);
    }
    /* Asserting the wide reader made it the designated one; the peers
     * take that place back. */
    ASSERT_TRUE(assertAnon(w, wide, many));
    ASSERT_TRUE(assertAnon(w, peers,
                           {udp(127, 0, 0, 1, 7460), udp(127, 0, 0, 1, 7461),
                            udp(127, 0, 0, 1, 7462)}));
    takeCaptured();

    struct Case {
        const char *name;
        MIGRtpsGuid reader;
        std::vector<JIXNetioLocator> locators;
        std::multiset<uint32_t> expected;
    };
    const Case cases[] = {
        {"group", {}, {}, {7460, 7461, 7462, 7500, 7501, 7502, 7503, 7504, 7505, 7506, 7507,
                           7508, 7509, 7510, 7511, 7512, 7513, 7514, 7515, 7516, 7517, 7518, 7519}},
        {"by GUID, more than 16", wide, {}, manyPorts},
        {"unmatched GUID", readerGuid(9), {}, {}},
        {"two of three locators",
         {},
         {udp(127, 0, 0, 1, 7461), udp(127, 0, 0, 1, 7999), udp(127, 0, 0, 1, 7462)},
         {7461, 7462}},
        {"unknown locator", {}, {udp(127, 0, 0, 1, 7999)}, {}},
    };
    uint32_t sn = 1;
    for (const Case &c : cases) {
        AnonSample s(sn++);
        s.s.base.directedReader = c.reader;
        if (!c.locators.empty()) s.to(c.locators);
        EXPECT_TRUE(write(w, s)) << c.name;
        EXPECT_EQ(c.expected, ports(takeCaptured())) << c.name;
    }
    const COMMENDAnonWriterServiceWriterRW rw = writerRW(kAnnouncer);
    EXPECT_EQ(5u, rw.lastAvailableSn.low);
    EXPECT_EQ(5u, rw.lastAvailableVirtualSn.low);
    AnonSample older(2);
    const REDASequenceNumber first = {0, 3};
    EXPECT_TRUE(anon->table.write(&anon->table, nullptr, &w, &first, &first, older.base(), nullptr,
                                  nullptr, nullptr, worker));
    const COMMENDAnonWriterServiceWriterRW after = writerRW(kAnnouncer);
    EXPECT_EQ(5u, after.lastAvailableSn.low) << "never lowered";
    EXPECT_EQ(3u, after.firstAvailableSn.low);
    takeCaptured();

    /* Locators without a designated reader fail. */
    ASSERT_TRUE(anon->table.removeRemoteReader(&anon->table, kAnnouncer, &peers, worker));
    LogCapture log;
    AnonSample s(9);
    s.to({udp(127, 0, 0, 1, 7460)});
    EXPECT_FALSE(write(w, s));
    EXPECT_TRUE(log.contains("!goto WR commend anon remote reader")) << log.text();
}

TEST_F(AnonWriterServiceTest, DomainBroadcastLocatorOfASampleAndInlineQosSentinel)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.domainBroadcastLocator = udp(239, 255, 0, 1, 7400);
    const REDAWeakReference w = create(kAnnouncer, &p);
    ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000100c7), {udp(127, 0, 0, 1, 7470)}));
    takeCaptured();
    AnonSample s(1);
    s.to({udp(239, 255, 0, 1, 7400)});
    ASSERT_TRUE(write(w, s));
    std::vector<Datagram> d = takeCaptured();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(0xEFFF0001u, d[0].address);
    EXPECT_EQ(0, d[0].octets.compare(0, 4, "RTPX"));

    /* Inline QoS ending at the per-destination offset gets {1, 1} there
     * in the sample's byte order. */
    for (int little : {1, 0}) {
        AnonSample q(2);
        q.s.base.flags = static_cast<uint8_t>(0x04 | 0x02 | little);
        q.s.base.inlineQos.pointer = q.qos;
        q.s.base.inlineQos.length = 7;
        q.s.inlineQosPerDestinationOffset = 7;
        q.s.inlineQosBufferSize = sizeof q.qos;
        ASSERT_TRUE(write(w, q));
        EXPECT_EQ(12, q.s.base.inlineQos.length);
        const uint8_t *v = reinterpret_cast<const uint8_t *>(q.qos) + 8;
        const uint8_t expected[2][4] = {{0, 1, 0, 1}, {1, 0, 1, 0}};
        EXPECT_EQ(0, std::memcmp(v, expected[little], 4)) << little;
        takeCaptured();
    }
}

/* An assert that fails after some of the reader's new destinations were
 * added leaves the reader its earlier set alone, so the next assert
 * replaces exactly that: no destination of the failed call stays in the
 * writer's group. */
TEST_F(AnonWriterServiceTest, AFailedReassertLeavesNoDestinationBehind)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    const MIGRtpsGuid g = zeroPrefix(0x000100c7);
    /* Five nodes at once: the pool of two must grow. */
    JIXNetioDestinationList wide = {};
    ASSERT_TRUE(JIXNetioDestinationList_init(&wide, rig.listArea));
    const JIXNetioLocator wideLocators[4] = {udp(127, 0, 0, 1, 7490), udp(127, 0, 0, 1, 7491),
                                             udp(127, 0, 0, 1, 7492), udp(127, 0, 0, 1, 7493)};
    int changed = 0;
    ASSERT_TRUE(JIXNetioDestinationList_assert(&wide, wideLocators, 4, &changed, worker));
    const COMMENDAnonWriterServiceRemoteReaderProperty wideProperty = {&wide};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assertRemoteReader"); sweep.next();) {
        ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7489)})) << sweep.step();
        int ok = 0;
        {
            LogCapture quiet;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            ok = anon->table.assertRemoteReader(&anon->table, nullptr, nullptr, &w, nullptr, &g,
                                                nullptr, 0, nullptr, &wideProperty, worker);
            sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        }
        failures += ok ? 0 : 1;
        ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7494)})) << sweep.step();
        takeCaptured();
        ASSERT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
        EXPECT_EQ((std::multiset<uint32_t>{7494}), ports(takeCaptured())) << sweep.step();
    }
    EXPECT_LT(0, failures);
    JIXNetioDestinationList_finalize(&wide);
}

TEST_F(AnonWriterServiceTest, FailedCreationReleasesItsEntryportsAndGroup)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.ownEntryports = 1;
    p.unicastLocators[0] = udp(127, 0, 0, 1, 7480);
    p.unicastLocators[1] = udp(127, 0, 0, 1, 7481);
    p.unicastLocatorCount = 2;
    const int none = entryports();
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("createWriter"); sweep.next();) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        COMMENDWriterHandle handle = {};
        LogCapture quiet;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = anon->table.createWriter(&anon->table, &wr, kOid, &listeners.sample,
                                                nullptr, nullptr, &handle, &p, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, tableArea, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_TRUE(ok);
            EXPECT_LT(none, entryports());
            ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
        } else if (!ok) {
            ++failures;
            EXPECT_FALSE(writerExists(kOid)) << sweep.step();
        } else {
            ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
        }
        EXPECT_EQ(none, entryports()) << sweep.step();
    }
    EXPECT_LT(0, failures);
}

class AnonWriterLimitedReferencesTest : public AnonWriterServiceTest {
protected:
    AnonWriterLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
    int32_t referencesInUse() const
    {
        return __atomic_load_n(&database->weakReferenceManager->inUseCount, __ATOMIC_ACQUIRE);
    }
};

/* A creation whose references run out at any of its steps, up to the
 * writer's own record, leaves neither the record nor an entry port: with
 * the last reference missing the record was inserted, and it goes again
 * with its destination group, so nothing is given back twice; once the
 * references are there the writer is made and destroyed whole. */
TEST_F(AnonWriterLimitedReferencesTest, AWriterRecordWithoutReferenceLeavesNothingBehind)
{
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.ownEntryports = 1;
    p.unicastLocators[0] = udp(127, 0, 0, 1, 7484);
    p.unicastLocators[1] = udp(127, 0, 0, 1, 7485);
    p.unicastLocatorCount = 2;
    WeakReferencePadding padding(database, worker);
    const int none = entryports();
    /* The entry ports' references, then the record's, the last one. */
    const int32_t before = referencesInUse();
    create(kOid, &p);
    const int32_t taken = referencesInUse() - before;
    ASSERT_GE(taken, 1);
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    ASSERT_EQ(none, entryports());

    bool recordRefused = false;
    for (int32_t left = 0; left < taken; ++left) {
        padding.leave(left);
        {
            LogCapture log;
            create(kOid, &p, 0);
            if (log.contains("!create WR commend anon writer")) recordRefused = true;
        }
        padding.release();
        EXPECT_FALSE(writerExists(kOid)) << left << " references left";
        EXPECT_EQ(none, entryports()) << left << " references left";
    }
    EXPECT_TRUE(recordRefused) << "the record's own reference was refused once";
    create(kOid, &p);
    EXPECT_LT(none, entryports());
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    EXPECT_EQ(none, entryports());
}

/* A new remote-reader record inserted without a weak reference goes
 * again: the reader asserted once references are there is a new one,
 * with its interpreter listener, so it is sent to, removed, and its writer
 * destroyed, each succeeding. */
TEST_F(AnonWriterLimitedReferencesTest, AReaderRecordWithoutReferenceIsMadeAnewWhole)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    const MIGRtpsGuid g = zeroPrefix(0x000100c7);
    WeakReferencePadding padding(database, worker);
    padding.leave(0);
    {
        LogCapture log;
        EXPECT_FALSE(assertAnon(w, g, {udp(127, 0, 0, 1, 7445)}));
        EXPECT_TRUE(log.contains("!create WR commend anon remote reader")) << log.text();
    }
    padding.release();
    ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7445)}));
    takeCaptured();
    ASSERT_TRUE(anon->table.assertLiveliness(&anon->table, &w, worker));
    EXPECT_EQ((std::multiset<uint32_t>{7445}), ports(takeCaptured()));
    {
        LogCapture log;
        EXPECT_TRUE(anon->table.removeRemoteReader(&anon->table, kAnnouncer, &g, worker))
            << log.text();
        ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7446)}));
        EXPECT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker)) << log.text();
    }
    EXPECT_FALSE(writerExists(kAnnouncer));
}

/* The interpreter's listener records: fills the table to the capacity it
 * was created with, so that the next registration must grow it. */
void fillListenerTable(COMMENDPassiveFacade *facade, REDADatabase *database, REDAWorker *worker)
{
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(database, &table, MIG_INTERPRETER_TABLE_NAME, worker));
    REDACursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &table, worker));
    ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
    const int32_t held = REDACursor_getTableRecordCountFnc(&cursor);
    REDACursor_finish(&cursor);
    REDACursor_unbind(&cursor, worker);
    const int32_t capacity = facade->property.interpreterProperty.listenerTableGrowth.initial;
    ASSERT_LT(held, capacity) << "the table has not grown yet";
    static MIGInterpreterListener idle = {nullptr, nullptr};
    const uint8_t peer[64] = {};
    for (int32_t i = held; i < capacity; ++i) {
        const uint32_t key[5] = {0x7e57, 0, 0, static_cast<uint32_t>(i), 0};
        ASSERT_TRUE(
            MIGInterpreter_assertListener(facade->head.interpreter, key, &idle, peer, worker));
    }
}

/* A new remote reader whose interpreter listener cannot be registered
 * (the listener table full, its growth refused by the heap) goes again
 * with its destination: asserted once more it is new and gets its
 * listener, so its removal and its writer's destruction succeed. */
TEST_F(AnonWriterServiceTest, AReaderWithoutInterpreterListenerIsMadeAnewWhole)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    /* The known reader holds the locator's destination already, so the
     * new reader's assertion allocates only in the interpreter. */
    ASSERT_TRUE(assertAnon(w, kKnownReader, {udp(127, 0, 0, 1, 7448)}));
    ASSERT_NO_FATAL_FAILURE(fillListenerTable(facade, database, worker));
    bool listenerRefused = false;
    ASSERT_NO_FATAL_FAILURE(
        sweepNewReader(w, {7448}, "assert interpreter listener", &listenerRefused));
    EXPECT_TRUE(listenerRefused) << "the listener's registration failed once";
    const MIGRtpsGuid g = kNewReader;
    ASSERT_TRUE(assertAnon(w, g, {udp(127, 0, 0, 1, 7449)}));
    {
        LogCapture log;
        EXPECT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker)) << log.text();
    }
    EXPECT_FALSE(writerExists(kAnnouncer));
}

/* A new remote reader whose destination node cannot be had (the pool's
 * nodes all held, its growth refused by the heap) goes again as well:
 * asserted once more it is new and gets its listener, so its removal and
 * its writer's destruction succeed. */
TEST_F(AnonWriterServiceTest, AReaderWithoutDestinationNodeIsMadeAnewWhole)
{
    const REDAWeakReference w = create(kAnnouncer, nullptr);
    /* The known reader holds both nodes the pool starts with, 7448 among
     * them, so the new reader's node makes the pool grow. */
    ASSERT_TRUE(assertAnon(w, kKnownReader, {udp(127, 0, 0, 1, 7447), udp(127, 0, 0, 1, 7448)}));
    bool nodeRefused = false;
    ASSERT_NO_FATAL_FAILURE(sweepNewReader(w, {7447, 7448}, "!create destination\n", &nodeRefused));
    EXPECT_TRUE(nodeRefused) << "the destination node was refused once";
    ASSERT_TRUE(assertAnon(w, kNewReader, {udp(127, 0, 0, 1, 7449)}));
    {
        LogCapture log;
        EXPECT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker)) << log.text();
    }
    EXPECT_FALSE(writerExists(kAnnouncer));
}

/* An event generator of the test's own: refuses its refused-th post and
 * hands every other one to the facade's generator. */
struct RefusingGenerator {
    JIXEventGenerator head; /* first: the service posts through it */
    JIXEventGenerator *real;
    int refused; /* the post refused, 1 for the first */
    int posts = 0;

    RefusingGenerator(JIXEventGenerator *generator, int refusedPost)
            : head{post}, real(generator), refused(refusedPost)
    {
    }
    static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        RefusingGenerator *me = reinterpret_cast<RefusingGenerator *>(g);
        if (++me->posts == me->refused) return 0;
        return me->real->postEvent(me->real, time, snooze, listener, storage, compareLength);
    }
};

/* A writer whose announcement event cannot be posted is not made: the
 * creation fails with no record and no reference handed out, and the
 * writer created again is a new one that broadcasts at once. */
TEST_F(AnonWriterServiceTest, AWriterWhoseEventIsRefusedIsNotMade)
{
    struct Case {
        const char *name;
        int refused; /* the broadcast's event is posted first */
    };
    const Case cases[] = {{"broadcast event", 1}, {"domain broadcast event", 2}};
    int32_t now = 1000;
    for (const Case &c : cases) {
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.domainBroadcastPeriod.sec = 20;
        p.domainBroadcastLocator = udp(239, 255, 0, 1, 7400);
        RefusingGenerator refusing(facade->head.eventGenerator, c.refused);
        facade->head.eventGenerator = &refusing.head;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        {
            LogCapture log;
            COMMENDWriterHandle handle = {};
            EXPECT_FALSE(anon->table.createWriter(&anon->table, &wr, kAnnouncer, &listeners.sample,
                                                  nullptr, nullptr, &handle, &p, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, tableArea, worker))
                << c.name;
            EXPECT_TRUE(log.contains("!add event")) << c.name << " " << log.text();
        }
        facade->head.eventGenerator = refusing.real;
        EXPECT_EQ(c.refused, refusing.posts) << c.name;
        EXPECT_EQ(nullptr, wr.manager) << c.name;
        EXPECT_FALSE(writerExists(kAnnouncer)) << c.name;
        {
            /* an event posted before the refused one finds nothing */
            LogCapture quiet;
            fireAt(now += 100);
        }
        EXPECT_TRUE(takeCaptured().empty()) << c.name;

        const REDAWeakReference w = create(kAnnouncer, &p);
        ASSERT_TRUE(assertAnon(w, zeroPrefix(0x000100c7), {udp(127, 0, 0, 1, 7476)})) << c.name;
        AnonSample newest(1);
        listeners.history.push_back(newest.base());
        const REDASequenceNumber one = {0, 1};
        ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
        takeCaptured();
        fireAt(now);
        const std::vector<Datagram> d = takeCaptured();
        ASSERT_EQ(1u, d.size()) << c.name;
        EXPECT_EQ(0xEFFF0001u, d[0].address) << c.name;
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker)) << c.name;
        listeners.history.clear();
        EXPECT_EQ(listeners.requests, listeners.loansReturned) << c.name;
    }
}

}  // namespace

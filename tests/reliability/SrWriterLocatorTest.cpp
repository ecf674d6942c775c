/* Writer locators of the reliable writer service: records shared by the
 * readers at one destination, their counts in both directions, their
 * removal with the last reader, and the writer-reader-locator records;
 * with writers made by the service, readers written into its tables and
 * sender destinations on 127.0.0.1. */
#include "reliability/SrWriterLocator.h"

#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterTableFixture.h"

#include "event/JobDispatcher.h"

#include "datastruct/fastBuffer.h"

#include <cstring>

namespace {

using jixtest::StandInCall;
using jixtest::StandInSlot;

constexpr uint32_t kOid = 0x4c2;

int countOf(const std::vector<StandInCall> &calls, StandInSlot slot)
{
    int n = 0;
    for (const StandInCall &c : calls) n += c.slot == slot ? 1 : 0;
    return n;
}

}  // namespace

class SrWriterLocatorTest : public SrWriterTableFixture {
protected:
    /* One more user of the sender destination to 127.0.0.1:port, as the
     * reader's destinations are added. */
    REDAWeakReference destinationTo(uint32_t port)
    {
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, port);
        EXPECT_TRUE(JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                                  &d, nullptr, &info, worker));
        destinations.push_back(d);
        return d;
    }

    /* A reader record of the writer, no locators, not in a pending list,
     * with callerValue, multicastCount and groupCount as given. */
    REDAWeakReference reader(const REDAWeakReference &writer, uint32_t objectId,
                             bool inlineQos = false, int32_t callerValue = 0,
                             int32_t multicastCount = 0)
    {
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.pending = false;
        setup.expectsInlineQos = inlineQos;
        const REDAWeakReference r = addReader(writer, kOid, setup);
        onReader(r, [&](COMMENDSrWriterServiceRemoteReaderRW &rw) {
            rw.callerValue = callerValue;
            rw.multicastCount = multicastCount;
            rw.groupCount = multicastCount;
        });
        return r;
    }

    /* Runs f with the writer's and the reader's areas open, the reader's
     * cursor on it and a locked writer-locator cursor. */
    void with(const REDAWeakReference &writer, const REDAWeakReference &r,
              const std::function<
                  void(const COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &,
                       const COMMENDSrWriterServiceRemoteReaderRO &,
                       COMMENDSrWriterServiceRemoteReaderRW &, REDACursor *, REDACursor *)> &f)
    {
        /* Tables are locked before the writer's record area is entered. */
        REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        ASSERT_NE(nullptr, rc);
        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        ASSERT_NE(nullptr, lc);
        ASSERT_TRUE(REDACursor_lockTable(lc, nullptr));
        onWriter(writer,
                 [&](COMMENDSrWriterServiceWriterRO &wro, COMMENDSrWriterServiceWriterRW &wrw) {
                     ASSERT_TRUE(REDACursor_gotoWeakReference(rc, nullptr, &r));
                     const auto *rro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
                         REDACursor_getReadOnlyAreaFnc(rc));
                     auto *rrw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                         REDACursor_modifyReadWriteArea(rc, nullptr));
                     ASSERT_NE(nullptr, rrw);
                     f(wro, wrw, *rro, *rrw, rc, lc);
                     REDACursor_finishReadWriteArea(rc);
                 });
        release(lc);
        release(rc);
    }

    int attach(const REDAWeakReference &writer, const REDAWeakReference &r,
               const REDAWeakReference &destination, bool multicast, FixtureLocator *out)
    {
        int ok = -1;
        with(writer, r,
             [&](const COMMENDSrWriterServiceWriterRO &wro, COMMENDSrWriterServiceWriterRW &wrw,
                 const COMMENDSrWriterServiceRemoteReaderRO &rro,
                 COMMENDSrWriterServiceRemoteReaderRW &rrw, REDACursor *, REDACursor *lc) {
                 out->destination = destination;
                 out->multicast = multicast;
                 ok = multicast ? COMMENDSrWriterService_assertMulticastLocator(
                                      service, &out->record, kOid, &wro, &wrw, &rro, &rrw,
                                      &destination, lc, worker)
                                : COMMENDSrWriterService_assertUnicastLocator(
                                      service, &out->record, kOid, &wro, &wrw, &rro, &rrw,
                                      &destination, lc, worker);
             });
        if (ok == 1) {
            /* What the caller does next: list the reader at the record. */
            const COMMENDSrWriterServiceRemoteReaderRW rw = readerRW(r);
            REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            REDACursor_gotoWeakReference(rc, nullptr, &r);
            const auto *ro = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(rc));
            REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
            EXPECT_EQ(1, COMMENDSrWriterService_addRemoteReaderToLocator(service, &r, ro, &rw,
                                                                         &out->record, lc));
            release(lc);
            release(rc);
        }
        return ok;
    }

    int detach(const REDAWeakReference &writer, const REDAWeakReference &r, const FixtureLocator &l)
    {
        int ok = -1;
        with(writer, r,
             [&](const COMMENDSrWriterServiceWriterRO &wro, COMMENDSrWriterServiceWriterRW &wrw,
                 const COMMENDSrWriterServiceRemoteReaderRO &rro,
                 COMMENDSrWriterServiceRemoteReaderRW &rrw, REDACursor *rc, REDACursor *lc) {
                 ok = l.multicast ? COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                                        service, &l.destination, kOid, &wro, &wrw, &rro, &rrw, rc,
                                        lc, worker)
                                  : COMMENDSrWriterService_removeRemoteReaderLocator(
                                        service, &l.destination, kOid, &wro, &wrw, &rro, &rrw, rc,
                                        lc, worker);
             });
        return ok;
    }

    bool locatorExists(const FixtureLocator &l)
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        const bool found = REDACursor_gotoWeakReference(c, nullptr, &l.record) != 0;
        release(c);
        return found;
    }

    bool cached(const COMMENDWriterServiceLocatorRW &l, const REDAWeakReference &r)
    {
        for (int i = 0; i < l.remoteReaderCount; ++i) {
            const REDAWeakReference &e = l.remoteReaderWR[i];
            if (e.manager == r.manager && e.index == r.index && e.epoch == r.epoch) return true;
        }
        return false;
    }
};

TEST_F(SrWriterLocatorTest, UnicastRecordIsSharedCountedAndRemovedWithItsLastReader)
{
    const REDAWeakReference wr = makeWriter(kOid);
    onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.lastAvailableSn = {0, 9};
        w.lastAvailableVirtualSn = {0, 7};
    });
    const REDAWeakReference a = reader(wr, 0x107, false, 1);
    const REDAWeakReference b = reader(wr, 0x207);
    standIn.clearCalls();

    FixtureLocator la, lb;
    ASSERT_EQ(1, attach(wr, a, destinationTo(7601), false, &la));
    COMMENDWriterServiceLocatorRW first = locatorRW(la);
    EXPECT_EQ(1, first.refcount);
    EXPECT_EQ(1, first.usagecount);
    EXPECT_EQ(1, first.virtualHeartbeatReaderCount);
    EXPECT_EQ(9u, first.highestSnAnnounced.low);
    EXPECT_EQ(9u, first.highestSnSent.low);
    EXPECT_EQ(7u, first.highestVirtualSnAnnounced.low);
    EXPECT_GT(first.destinationMessageSizeMax, 0);
    EXPECT_EQ(COMMEND_SR_WRITER_NO_ENCAPSULATION, first.designatedEncapsulation);
    EXPECT_EQ(1, writerRW(wr).unicastLocatorCount);

    /* Counters of the record are cleared by the next assertion. */
    onLocator(la, [](COMMENDWriterServiceLocatorRW &l) { l.statistics->pushed_sample_count = 5; });
    ASSERT_EQ(1, attach(wr, b, destinationTo(7601), false, &lb));
    EXPECT_EQ(0, std::memcmp(&la.record, &lb.record, sizeof la.record)) << "one record";
    const COMMENDWriterServiceLocatorRW shared = locatorRW(la);
    EXPECT_EQ(2, shared.refcount);
    EXPECT_EQ(2, shared.usagecount);
    EXPECT_EQ(1, shared.virtualHeartbeatReaderCount);
    EXPECT_EQ(0u, shared.statistics->pushed_sample_count);
    EXPECT_EQ(1, writerRW(wr).unicastLocatorCount);
    EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR));
    EXPECT_EQ(1, countOf(standIn.calls(), StandInSlot::onNewWriterLocatorPair));

    /* One reader leaves: the record stays, that reader is no longer cached
     * and its filter index is none. */
    onReader(a, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.filterIndex = 3; });
    ASSERT_EQ(1, detach(wr, a, la));
    const COMMENDWriterServiceLocatorRW left = locatorRW(la);
    EXPECT_EQ(1, left.refcount);
    EXPECT_EQ(1, left.usagecount);
    EXPECT_EQ(0, left.virtualHeartbeatReaderCount);
    EXPECT_FALSE(cached(left, a));
    EXPECT_TRUE(cached(left, b));
    EXPECT_EQ(COMMEND_SR_WRITER_NO_FILTER_INDEX, readerRW(a).filterIndex);
    EXPECT_EQ(0, countOf(standIn.calls(), StandInSlot::onDeletedWriterLocatorPair));

    ASSERT_EQ(1, detach(wr, b, lb));
    EXPECT_FALSE(locatorExists(la));
    EXPECT_EQ(0, writerRW(wr).unicastLocatorCount);
    EXPECT_EQ(1, countOf(standIn.calls(), StandInSlot::onDeletedWriterLocatorPair));

    /* Detaching again while the destination is still in use elsewhere:
     * the record is missing; logged, still success. */
    lb.destination = destinationTo(7601);
    LogCapture log;
    EXPECT_EQ(1, detach(wr, b, lb));
    EXPECT_TRUE(log.contains("!goto key srw writer locator table")) << log.text();
}

TEST_F(SrWriterLocatorTest, UnicastReadersThatHaveMulticastDoNotUseTheDestination)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference a = reader(wr, 0x107, false, 0, 1);
    const REDAWeakReference b = reader(wr, 0x207, false, 0, 1);
    FixtureLocator la, lb;
    ASSERT_EQ(1, attach(wr, a, destinationTo(7611), false, &la));
    ASSERT_EQ(1, attach(wr, b, destinationTo(7611), false, &lb));
    const COMMENDWriterServiceLocatorRW l = locatorRW(la);
    EXPECT_EQ(2, l.refcount);
    EXPECT_EQ(0, l.usagecount);
    EXPECT_EQ(0, writerRW(wr).unicastLocatorCount);
    /* A reader without multicast makes it used and counted. */
    const REDAWeakReference c = reader(wr, 0x307);
    FixtureLocator lc;
    ASSERT_EQ(1, attach(wr, c, destinationTo(7611), false, &lc));
    EXPECT_EQ(1, locatorRW(la).usagecount);
    EXPECT_EQ(1, writerRW(wr).unicastLocatorCount);
    ASSERT_EQ(1, detach(wr, c, lc));
    EXPECT_EQ(0, locatorRW(la).usagecount);
    EXPECT_EQ(0, writerRW(wr).unicastLocatorCount);
    EXPECT_EQ(2, locatorRW(la).refcount);
}

/* A record counts every reader it lists that has a filter index, cached
 * or not (a fifth reader is listed only): the count goes down with such a
 * reader's detachment, so no reader gone stays counted. */
TEST_F(SrWriterLocatorTest, FilteredReaderBeyondTheCacheLeavesTheCountWithItsDetachment)
{
    const REDAWeakReference wr = makeWriter(kOid);
    std::vector<REDAWeakReference> readers;
    std::vector<FixtureLocator> at(5);
    for (uint32_t i = 0; i < 5; ++i) {
        readers.push_back(reader(wr, 0x107 + 0x100 * i));
        if (i == 4) {
            onReader(readers[i],
                     [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.filterIndex = 3; });
        }
        ASSERT_EQ(1, attach(wr, readers[i], destinationTo(7631), false, &at[i])) << i;
    }
    COMMENDWriterServiceLocatorRW l = locatorRW(at[0]);
    ASSERT_EQ(4, l.remoteReaderCount);
    ASSERT_EQ(1, l.filteredReaderCount);
    ASSERT_EQ(1, detach(wr, readers[4], at[4]));
    l = locatorRW(at[0]);
    EXPECT_EQ(0, l.filteredReaderCount) << "the reader gone is not counted";
    EXPECT_EQ(4, l.refcount);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(1, detach(wr, readers[i], at[i])) << i;
    EXPECT_FALSE(locatorExists(at[0]));
}

TEST_F(SrWriterLocatorTest, MulticastRecordCountsDownAndDetachUndoesBothInlineQosCounts)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference a = reader(wr, 0x107, true, 1, 1);
    const REDAWeakReference b = reader(wr, 0x207, false, 1, 1);
    const REDAWeakReference c = reader(wr, 0x307, false, 0, 1);
    FixtureLocator l[3];
    const REDAWeakReference readers[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, attach(wr, readers[i], destinationTo(7621), true, &l[i])) << i;
    }
    COMMENDWriterServiceLocatorRW m = locatorRW(l[0]);
    EXPECT_EQ(-3, m.refcount);
    EXPECT_EQ(3, m.usagecount);
    EXPECT_EQ(-2, m.virtualHeartbeatReaderCount);
    /* a is counted by the assertion and again when cached. */
    EXPECT_EQ(2, m.inlineQosReaderCount);
    EXPECT_EQ(3, m.remoteReaderCount);
    EXPECT_EQ(1, writerRW(wr).multicastLocatorCount);

    ASSERT_EQ(1, detach(wr, a, l[0]));
    m = locatorRW(l[0]);
    EXPECT_EQ(-2, m.refcount);
    EXPECT_EQ(-1, m.virtualHeartbeatReaderCount);
    EXPECT_EQ(0, m.inlineQosReaderCount) << "both counts a raised are undone";
    EXPECT_FALSE(cached(m, a)) << "a gone reader stays listed";
    EXPECT_EQ(2, m.remoteReaderCount);
    EXPECT_EQ(3, m.usagecount) << "never lowered";

    ASSERT_EQ(1, detach(wr, b, l[1]));
    ASSERT_EQ(1, detach(wr, c, l[2]));
    EXPECT_FALSE(locatorExists(l[0]));
    EXPECT_EQ(0, writerRW(wr).multicastLocatorCount);

    /* A null destination ends a multicast detachment with success. */
    FixtureLocator none;
    none.multicast = true;
    EXPECT_EQ(1, detach(wr, c, none));
}

/* A multicast record the assertion makes gets the periodic heartbeat of
 * the next run, whatever value the writer's count (which starts at the
 * user's epoch) takes in that run, zero too. */
class SrWriterLocatorEpochTest : public SrWriterLocatorTest,
                                 public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SrWriterLocatorEpochTest, NewMulticastRecordTakesTheNextRunsHeartbeat)
{
    const REDAWeakReference wr = makeWriter(kOid, [&](COMMENDSrWriterServiceWriterProperty &p) {
        p.heartbeatPeriod = {2, 0};
        p.sendMulticastPeriodicHeartbeats = 1;
        p.initialHeartbeatEpoch = GetParam();
    });
    setAvailable(wr, 10, 3);
    jixtest::UdpSink sink;
    /* The record as the assertion leaves it, for a reader of the writer's
     * pending list. */
    ReaderSetup setup;
    setup.objectId = 0x407;
    setup.ackedSn = {0, 3};
    const REDAWeakReference r = addReader(wr, kOid, setup);
    FixtureLocator m;
    m.destination = destinationTo(sink.port());
    m.multicast = true;
    int ok = -1;
    with(wr, r,
         [&](const COMMENDSrWriterServiceWriterRO &wro, COMMENDSrWriterServiceWriterRW &wrw,
             const COMMENDSrWriterServiceRemoteReaderRO &rro,
             COMMENDSrWriterServiceRemoteReaderRW &rrw, REDACursor *, REDACursor *lc) {
             ok = COMMENDSrWriterService_assertMulticastLocator(
                 service, &m.record, kOid, &wro, &wrw, &rro, &rrw, &m.destination, lc, worker);
             if (ok == 1) {
                 rrw.multicastLocators[0] = m.record;
                 rrw.multicastDestinations[0] = m.destination;
                 rrw.multicastCount = 1;
             }
         });
    ASSERT_EQ(1, ok);
    sink.drain(20);
    fireAt(102);
    const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_EQ(1u, w.statistics.sent_heartbeat_count);
    EXPECT_EQ(w.heartbeatCount, locatorRW(m).heartbeatEpochStamp);
    EXPECT_EQ(1u, sink.messages(200).size());
}

INSTANTIATE_TEST_SUITE_P(AnyEpoch, SrWriterLocatorEpochTest,
                         ::testing::Values(0u, 0x7fffffffu, 0xffffffffu));

TEST_F(SrWriterLocatorTest, DesignatedEncapsulationCountFallsWithDetachedReaders)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference a = reader(wr, 0x107);
    const REDAWeakReference b = reader(wr, 0x207);
    FixtureLocator la, lb;
    ASSERT_EQ(1, attach(wr, a, destinationTo(7631), false, &la));
    ASSERT_EQ(1, attach(wr, b, destinationTo(7631), false, &lb));
    onLocator(la, [](COMMENDWriterServiceLocatorRW &l) {
        l.designatedEncapsulation = 1;
        l.designatedEncapsulationCount = 1;
    });
    ASSERT_EQ(1, detach(wr, a, la));
    EXPECT_EQ(COMMEND_SR_WRITER_NO_ENCAPSULATION, locatorRW(la).designatedEncapsulation);
    EXPECT_EQ(0, locatorRW(la).designatedEncapsulationCount);
}

TEST_F(SrWriterLocatorTest, AsynchronousWriterGetsOneSendAgentPerDestinationRecord)
{
    JIXEventJobDispatcher *dispatcher = facade->head.jobDispatcher;
    const JIXEventJobDispatcherTokenBucketProperty bp = {1, 1000, 1, 1, -1, {1, 0}};
    unsigned char bucketKey[64] = {0x61};
    JIXEventJobDispatcherTokenBucket *bucket = JIXEventJobDispatcher_assertTokenBucket(
        dispatcher, nullptr, nullptr, nullptr, nullptr, bucketKey, &bp, worker);
    ASSERT_NE(nullptr, bucket);
    const JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
    unsigned char threadKey[64] = {0x62};
    JIXEventJobDispatcherThread *thread =
        JIXEventJobDispatcher_assertThread(dispatcher, threadKey, recordArea, &tp, worker);
    ASSERT_NE(nullptr, thread);
    const REDAWeakReference wr = makeWriter(kOid, [&](COMMENDSrWriterServiceWriterProperty &p) {
        p.tokenBucket = bucket;
        p.asyncPublisherThread = thread;
        p.jobGroupSize = -1;
    });
    const REDAWeakReference a = reader(wr, 0x107);
    const REDAWeakReference b = reader(wr, 0x207);
    struct Case {
        const char *name;
        bool multicast;
        uint32_t port;
    };
    const Case cases[] = {{"unicast", false, 7641}, {"multicast", true, 7642}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureLocator la, lb;
        ASSERT_EQ(1, attach(wr, a, destinationTo(c.port), c.multicast, &la));
        ASSERT_EQ(1, attach(wr, b, destinationTo(c.port), c.multicast, &lb));
        /* One record, one agent: the agent function with the parameter
         * {service, record}, on the writer's bucket and thread. */
        const COMMENDWriterServiceLocatorRW l = locatorRW(la);
        ASSERT_NE(nullptr, l.agent);
        EXPECT_EQ(c.multicast ? -2 : 2, l.refcount);
        EXPECT_EQ(&COMMENDSrWriterService_agentFunction, l.agent->agentFunction);
        EXPECT_EQ(bucket, l.agent->bucket);
        EXPECT_EQ(thread, l.agent->thread);
        EXPECT_EQ(1, l.agent->referenceCount);
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        COMMENDSrWriterService_makeAgentKey(key, service, &la.record);
        EXPECT_EQ(0, std::memcmp(key, l.agent->key, sizeof key));
        /* The last reader gone takes the agent with the record. */
        ASSERT_EQ(1, detach(wr, a, la));
        EXPECT_EQ(1, bucket->agents->nodeCount);
        ASSERT_EQ(1, detach(wr, b, lb));
        EXPECT_EQ(0, bucket->agents->nodeCount);
    }
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR));
    ASSERT_EQ(1, service->base.destroyWriter(&service->base, kOid, worker));
    writers.clear();
    EXPECT_TRUE(JIXEventJobDispatcher_removeTokenBucket(dispatcher, bucket, worker));
    EXPECT_TRUE(JIXEventJobDispatcher_removeThread(dispatcher, thread, worker));
}

TEST_F(SrWriterLocatorTest, WriterReaderLocatorRecordTakesThePluginsAndIsReplacedAndRemoved)
{
    const REDAWeakReference wr = makeWriter(kOid);
    const REDAWeakReference a = reader(wr, 0x107);
    FixtureLocator la;
    ASSERT_EQ(1, attach(wr, a, destinationTo(7651), true, &la));
    COMMENDSrWriterServiceWriterRO ro;
    ASSERT_TRUE(readWriter(wr, &ro, nullptr));
    ASSERT_NE(nullptr, ro.transportPluginPool);

    JIXNetioLocator locator = loopback(7651);
    locator.encapsulationCount = 2;
    locator.encapsulations[0] = 2;
    locator.encapsulations[1] = 1;
    REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    for (int round = 0; round < 2; ++round) {
        COMMENDSrWriterServicePluginList plugins;
        plugins.plugins =
            static_cast<void **>(REDAFastBufferPool_getBuffer(ro.transportPluginPool));
        ASSERT_NE(nullptr, plugins.plugins);
        plugins.plugins[0] = udp;
        plugins.count = 1;
        plugins.owned = 1;
        locator.encapsulationCount = static_cast<uint32_t>(2 - round);
        ASSERT_EQ(1, COMMENDSrWriterService_assertReaderWriterMulticastLocator(
                         kOid, &ro, &plugins, &locator, &a, &la.record, c, worker));
        EXPECT_EQ(0, plugins.owned);
        EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
        COMMENDWriterServiceWriterReaderLocatorKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = kOid;
        key.remoteReaderWR = a;
        key.locatorWR = la.record;
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        COMMENDSrWriterServiceWriterReaderLocatorRW rw;
        REDACursor_copyReadWriteArea(c, nullptr, &rw, static_cast<int>(sizeof rw), 0, 0);
        EXPECT_EQ(1, rw.pluginCount);
        EXPECT_EQ(plugins.plugins, rw.plugins);
        EXPECT_EQ(2 - round, rw.encapsulationCount);
        EXPECT_EQ(2, rw.encapsulations[0]);
        EXPECT_EQ(0, rw.useDesignatedEncapsulation);
    }
    ASSERT_EQ(1, COMMENDSrWriterService_removeWriterReaderLocator(kOid, &ro, &a, &la.record, c));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR));
    LogCapture log;
    EXPECT_EQ(0, COMMENDSrWriterService_removeWriterReaderLocator(kOid, &ro, &a, &la.record, c));
    EXPECT_TRUE(log.contains("srw writer reader locator table")) << log.text();
    release(c);
}

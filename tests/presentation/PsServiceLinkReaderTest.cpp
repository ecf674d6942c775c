/* Linking on the reader side, on a real participant and service whose
 * readers are enabled through the service's own enabling (registered with
 * the real reliable and best-effort reader services of a facade over
 * UDPv4 on 127.0.0.1): a discovered remote writer linked with the local
 * readers, and an enabled reader linked with the known writers by its
 * event. The remote writers are records the test puts in "pres
 * psRemoteWriter" as the remote endpoint assertion does (channel count
 * included); their unicast locator may be a UDP socket of the test, which
 * sees what the reader services send them. */
#include "presentation/PsServiceLink.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "PsReaderQueueTestSupport.h"
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceParticipantFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;
using linkwriter::Match;
using linkwriter::ReaderSocket; /* a socket standing for a remote endpoint */
using linkwriter::socketLocator;

constexpr uint32_t kSubscriber = 0x00000109u;
constexpr MIGRtpsGuid kPrefix = {0x7f000001, 0x51, 0x61, 0};

PRESProperty kTakeSnapshot[1] = {
    {const_cast<char *>("dds.data_reader.take_snapshot"), const_cast<char *>("1"), 0}};
PRESProperty kDelegate[1] = {
    {const_cast<char *>("dds.data_reader.reliability.delegate_reliability"),
     const_cast<char *>("1"), 0}};

class PsServiceLinkReaderTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        groupEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
        property.allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth.maximal =
            maxMatches;
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        PRESTypePlugin type = psrq::makePlugin();
        type.onParticipantAttached = linkwriter::attachParticipant;
        type.onParticipantDetached = linkwriter::detachParticipant;
        type.onEndpointAttached = linkwriter::attachEndpoint;
        type.onEndpointDetached = linkwriter::detachEndpoint;
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &type, "U", nullptr, worker));
        for (const char *name : {"A", "B"}) {
            PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, name, "U",
                                                       PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                       worker);
            ASSERT_NE(nullptr, t);
            ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
            topics.push_back(t);
        }
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerGroupCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group =
            static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, &subscriberWR, &kSubscriber, nullptr, groupEA));
        ASSERT_NE(nullptr, group);
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = guidOf(kSubscriber);
        group->group.service = service;
        group->group.selfWR = subscriberWR;
        group->group.accessScope = PRES_ACCESS_SCOPE_TOPIC;
        group->common.partition = REDA_WEAK_REFERENCE_INVALID;
        REDACursor_finish(c);
    }

    void TearDown() override
    {
        {
            LogCapture quiet;
            removeAll(service->readerWriterMatchCursor[0]);
            removeAll(service->remoteWriterCursor[0]);
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
            for (const REDAWeakReference &wr : readers) {
                REDACursor *c = nullptr;
                auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecord(
                    service->readerCursor[0], &wr, "pres psReader", "test", &c, worker));
                if (rw == nullptr) continue;
                PRESPsService_finalizeEnabledReader(service, rw, worker);
                PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
                REDACursor_finishReadWriteArea(c);
                EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
                REDACursor_finish(c);
            }
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
            removeAll(service->readerGroupCursor[0]);
        }
        for (PRESTopic *t : topics) {
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        shutdownAndDeleteService();
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    static MIGRtpsGuid guidOf(uint32_t oid)
    {
        MIGRtpsGuid g = kPrefix;
        g.objectId = oid;
        return g;
    }

    void removeAll(REDACursorPerWorker *slot) { linkwriter::removeAllRecords(slot, worker); }

    struct LocalReader {
        uint32_t oid = 0x80000004;
        bool reliable = true;
        int topic = 0;
        int32_t durability = 0;
        int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC;
        PRESProperty *properties = nullptr; /* one entry */
        bool enable = true;
    };

    /* A reader record as creation leaves it, enabled by the service's own
     * enabling unless asked otherwise. */
    REDAWeakReference makeReader(const LocalReader &d)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kSubscriber, d.oid};
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, groupEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            std::memset(rw, 0, sizeof *rw);
            rw->reader.guid = guidOf(d.oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->reader.statusCondition, groupEA, worker));
            rw->reader.service = service;
            rw->reader.selfWR = wr;
            PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
            p.readerResourceLimits.maxRemoteWritersPerSample = 5;
            p.reliability.kind = d.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
            p.durability.kind = d.durability;
            if (d.properties != nullptr) {
                p.propertyList.length = 1;
                p.propertyList.maximum = 1;
                p.propertyList.entries = d.properties;
            }
            const PRESPsPresentationQos presentation = {d.accessScope, 0, 0};
            int reason = 0;
            EXPECT_TRUE(PRESPsServiceReaderRW_copyFromProperty(
                &reason, &rw->qos, &rw->reader.guid, &p, &presentation,
                &topics[static_cast<size_t>(d.topic)]->selfWR, 0));
            rw->qos.propertyList = p.propertyList;
            PRESPsService_initializeIncompatibleQosStatus(&rw->statuses.requestedIncompatibleQos);
            REDAInlineList_init(&rw->queryFilters);
            REDAInlineList_init(&rw->topicQueryQueues);
            REDAInlineList_init(&rw->readConditions);
            readers.push_back(wr);
        }
        REDACursor_finish(c);
        if (d.enable) {
            EXPECT_EQ(1, enable(wr, d.accessScope));
        }
        return wr;
    }

    int enable(const REDAWeakReference &reader, int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC)
    {
        const PRESPsPresentationQos presentation = {accessScope, 0, 0};
        return linkwriter::enableEndpoint(service, 1, service->readerGroupCursor[1],
                                          service->readerCursor[1], subscriberWR, reader,
                                          presentation, worker);
    }

    template <typename Look>
    void withReader(const REDAWeakReference &wr, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecord(
            service->readerCursor[0], &wr, "pres psReader", "test", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finish(c);
    }

    /* The remote writer's discovery data as the assertion stores them. */
    struct RemoteWriter {
        uint32_t oid = 0x80000003;
        bool reliable = true;
        int asserted = 1;
        int topic = 0;
        int32_t channels = 0; /* 0: as the assertion leaves it */
        int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC;
        int32_t isIncompatible = 0;
        int32_t durability = 0;
        uint32_t port = 0;
    };

    REDAWeakReference addRemoteWriter(const RemoteWriter &d)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.topicType = topicTypeOf(d.topic);
        ro.reliable = d.reliable ? 1 : 0;
        ro.sendQueueSize = 64;
        ro.durability.kind = d.durability;
        ro.durability.directCommunication = 1;
        ro.liveliness.leaseDuration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        ro.presentation.accessScope = d.accessScope;
        ro.vendorId = MIG_RTPS_VENDOR_ID;
        ro.productVersion = {6, 1, 0, 0};
        ro.securityAttributeMask = 0x80000000u;
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw.typeObjectRef = REDA_WEAK_REFERENCE_INVALID;
        rw.asserted = d.asserted;
        rw.channelCount = d.channels;
        rw.isIncompatible = d.isIncompatible;
        if (d.port != 0) {
            rw.unicastLocator.locators.count = 1;
            rw.unicastLocator.locators.locators[0] = socketLocator(d.port);
        }
        const MIGRtpsGuid key = guidOf(d.oid);
        return linkwriter::addRemoteRecord(service->remoteWriterCursor[0], key, ro, rw,
                                           remoteEndpointEA, worker);
    }

    /* The participant's topic-type pair of topic (0 "A", 1 "B"). */
    REDAWeakReference topicTypeOf(int topic)
    {
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(1, PRESParticipant_getTopicTypeWR(participant, &pair,
                                                    PRESTopic_getSelfWR(topics[static_cast<size_t>(topic)]),
                                                    worker));
        return pair;
    }

    /* The records of reader oid (0: all) in table order. */
    std::vector<Match> matches(uint32_t oid = 0)
    {
        return linkwriter::readMatches(service->readerWriterMatchCursor[0], worker, oid);
    }

    PRESMatchStatus subscriptionMatched(const REDAWeakReference &reader)
    {
        PRESMatchStatus s = {};
        withReader(reader, [&](PRESPsServiceReaderRW *r) { s = r->statuses.subscriptionMatched; });
        return s;
    }

    PRESPsServiceRemoteWriterRW remoteWriter(const REDAWeakReference &wr)
    {
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return rw;
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
        REDACursor_finish(c);
        return rw;
    }

    int32_t maxMatches = -1;
    REDAExclusiveArea *groupEA = nullptr;
    std::vector<PRESTopic *> topics;
    REDAWeakReference subscriberWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> readers;
};

TEST_F(PsServiceLinkReaderTest, AReliableWriterIsMatchedWithTheReaderAndAcknowledged)
{
    ReaderSocket socket; /* stands for the writer's locator */
    ASSERT_TRUE(socket.bound());
    LocalReader rd;
    const REDAWeakReference reader = makeReader(rd);
    rd.oid = 0x80000104;
    rd.topic = 1;
    const REDAWeakReference other = makeReader(rd);
    RemoteWriter d;
    d.port = socket.port();
    const REDAWeakReference writer = addRemoteWriter(d);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    const std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(1u, m.size()) << log.text();
    EXPECT_EQ(0u, matches(0x80000104).size()); /* the reader of "B" is skipped */
    EXPECT_EQ(0, std::memcmp(&kPrefix, &m[0].key.remoteGuid, 12));
    EXPECT_EQ(0x80000003u, m[0].key.remoteGuid.objectId);
    EXPECT_EQ(0, REDAWeakReference_compare(&reader, &m[0].ro.localEndpoint));
    EXPECT_EQ(0, REDAWeakReference_compare(&writer, &m[0].ro.remoteEndpoint));
    EXPECT_EQ(0, m[0].ro.extraChannel);
    /* what delivery reads */
    const PRESPsServiceMatchingRW &rw = m[0].rw;
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, rw.state);
    EXPECT_EQ(1u, rw.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, rw.serviceMask);
    EXPECT_EQ(0x80000003u, rw.remoteWriterGuid.objectId);
    EXPECT_EQ(1, rw.firstChannel);
    EXPECT_EQ(1, rw.matchReported);
    EXPECT_EQ(1, rw.countedForReader);
    EXPECT_EQ(0, rw.bestEffortOnly);
    EXPECT_EQ(1, rw.activePairChannelCount);
    EXPECT_NE(nullptr, rw.keylessMainQueue);
    EXPECT_EQ(rw.firstRemoteWriterQueue, static_cast<void *>(rw.keylessMainQueue));
    EXPECT_TRUE(REDASequenceNumber_isUnknown(rw.historicalDataEnd));
    EXPECT_EQ(1u, rw.commitPosition.low);
    EXPECT_EQ(nullptr, rw.remoteCryptoHandle);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    const PRESPsServiceRemoteWriterRW w = remoteWriter(writer);
    EXPECT_EQ(1, w.channelCount);
    EXPECT_EQ(1, w.activeChannelCount);
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, r->pendingHistoricalDataCount);
        EXPECT_EQ(1, r->link.matchRecordCount);
        EXPECT_EQ(1, r->statuses.subscriptionMatched.totalCount);
        EXPECT_EQ(1, r->statuses.subscriptionMatched.currentCount);
        EXPECT_EQ(1, r->statuses.livelinessChanged.aliveCount);
    });
    EXPECT_EQ(0, subscriptionMatched(other).totalCount);
    EXPECT_TRUE(log.contains("local 0x80000004 in reliable reader service")) << log.text();
    EXPECT_TRUE(log.contains("reader liveliness change to NEW ACTIVE")) << log.text();
    /* the reliable reader service now talks to the writer: an ACKNACK
     * from the reader to the writer's object id on its locator */
    EXPECT_TRUE(socket.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));

    /* linked again, nothing changes */
    log.clear();
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    EXPECT_EQ(1u, matches(0x80000004).size());
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
}

/* A writer with two channels: a record per channel (object id + 0x100),
 * one report per pair, the pair's active channels on its first record. */
TEST_F(PsServiceLinkReaderTest, EachChannelOfAWriterIsARecordAndThePairIsReportedOnce)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    RemoteWriter d;
    d.channels = 2;
    const REDAWeakReference writer = addRemoteWriter(d);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    const std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(0x80000003u, m[0].key.remoteGuid.objectId);
    EXPECT_EQ(0x80000103u, m[1].key.remoteGuid.objectId);
    for (const Match &x : m) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state);
        EXPECT_EQ(0x80000003u, x.rw.remoteWriterGuid.objectId);
    }
    EXPECT_EQ(1, m[0].rw.firstChannel);
    EXPECT_EQ(0, m[1].rw.firstChannel);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(0, m[1].rw.matchReported);
    EXPECT_EQ(2, m[0].rw.activePairChannelCount);
    EXPECT_TRUE(log.contains("local 0x80000004 in reliable reader service")) << log.text();
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(2, remoteWriter(writer).activeChannelCount);
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, r->statuses.subscriptionMatched.totalCount);
        EXPECT_EQ(2, r->pendingHistoricalDataCount);
        EXPECT_EQ(2, r->link.matchRecordCount);
    });
}

/* A reliable reader of a best-effort two-channel writer: both records
 * unmatched, the requested incompatible QoS counted once; the writer's
 * incompatibility mark: unmatched and no status at all. */
TEST_F(PsServiceLinkReaderTest, AnIncompatiblePairIsCountedOnceAndTheMarkIsSilent)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    RemoteWriter d;
    d.reliable = false;
    d.channels = 2;
    const REDAWeakReference writer = addRemoteWriter(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(2u, m.size());
    for (const Match &x : m) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, x.rw.state);
        EXPECT_EQ(0u, x.rw.compatible);
        EXPECT_EQ(0u, x.rw.serviceMask);
    }
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        const PRESIncompatibleQosStatus &s = r->statuses.requestedIncompatibleQos;
        EXPECT_EQ(1, s.totalCount);
        EXPECT_EQ(11, s.lastPolicyId);
        EXPECT_EQ(0, r->statuses.subscriptionMatched.totalCount);
    });
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    /* asserting twice counts nothing more */
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, r->statuses.requestedIncompatibleQos.totalCount);
    });

    RemoteWriter marked;
    marked.oid = 0x80000203;
    marked.isIncompatible = 1;
    const REDAWeakReference markedWriter = addRemoteWriter(marked);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &markedWriter, worker));
    m = matches(0x80000004);
    ASSERT_EQ(3u, m.size());
    EXPECT_EQ(0x80000203u, m[2].key.remoteGuid.objectId);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[2].rw.state);
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, r->statuses.requestedIncompatibleQos.totalCount);
        EXPECT_EQ(0, r->statuses.subscriptionMatched.totalCount);
    });
}

/* Pairs that make no record: a writer not ready, inconsistent kinds (one
 * inconsistent topic), a vanished writer (success). */
TEST_F(PsServiceLinkReaderTest, WritersThatCannotMatchLeaveNoRecord)
{
    makeReader(LocalReader());
    struct Case {
        const char *what;
        RemoteWriter writer;
        int inconsistent;
    } cases[3];
    cases[0] = {"not ready", RemoteWriter(), 0};
    cases[0].writer.asserted = 0;
    cases[1] = {"keyed writer, keyless reader", RemoteWriter(), 1};
    cases[1].writer.oid = 0x80000102;
    cases[2] = {"builtin writer", RemoteWriter(), 1};
    cases[2].writer.oid = 0x800002c3;
    int inconsistent = 0;
    for (const Case &c : cases) {
        const REDAWeakReference w = addRemoteWriter(c.writer);
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &w, worker)) << c.what;
        EXPECT_EQ(0u, matches().size()) << c.what;
        EXPECT_FALSE(log.contains("assert remote")) << c.what << log.text();
        inconsistent += c.inconsistent;
        PRESInconsistentTopicStatus s = {};
        ASSERT_EQ(1, PRESTopic_getInconsistentTopicStatus(topics[0], &s, 0, worker));
        EXPECT_EQ(inconsistent, s.totalCount) << c.what;
    }
    const REDAWeakReference gone = addRemoteWriter(RemoteWriter());
    removeAll(service->remoteWriterCursor[0]);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_linkToLocalReader(service, &gone, worker));
    EXPECT_TRUE(log.contains("!goto WR pres psRemoteWriter")) << log.text();
}

/* Which service a reader's channel is registered with and how it counts
 * for historical data, by reliability, delegation and take_snapshot. */
TEST_F(PsServiceLinkReaderTest, ReadersGoToTheirServiceAndCountForHistoricalData)
{
    struct Case {
        const char *what;
        bool reliable;
        int32_t durability;
        PRESProperty *properties;
        uint32_t mask;
        const char *serviceName;
        int32_t bestEffortOnly, counted;
    } const cases[] = {
        {"best effort", false, 0, nullptr, PRES_PS_SERVICE_MATCH_BEST_EFFORT, "best effort reader",
         0, 1},
        {"delegated TRANSIENT", true, 2, kDelegate, PRES_PS_SERVICE_MATCH_BEST_EFFORT,
         "best effort reader", 1, 0},
        {"take_snapshot", true, 0, kTakeSnapshot, PRES_PS_SERVICE_MATCH_RELIABLE,
         "reliable reader", 0, 0},
    };
    uint32_t oid = 0x80000004;
    for (const Case &c : cases) {
        LocalReader rd;
        rd.oid = oid;
        rd.reliable = c.reliable;
        rd.durability = c.durability;
        rd.properties = c.properties;
        const REDAWeakReference reader = makeReader(rd);
        RemoteWriter d;
        d.oid = oid - 1;
        d.durability = c.durability;
        const REDAWeakReference writer = addRemoteWriter(d);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << c.what;
        std::vector<Match> m;
        for (const Match &x : matches(oid)) {
            if (x.key.remoteGuid.objectId == oid - 1) m.push_back(x);
        }
        ASSERT_EQ(1u, m.size()) << c.what;
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state) << c.what;
        EXPECT_EQ(c.mask, m[0].rw.serviceMask) << c.what;
        EXPECT_EQ(c.bestEffortOnly, m[0].rw.bestEffortOnly) << c.what;
        EXPECT_EQ(c.counted, m[0].rw.countedForReader) << c.what;
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(c.counted, r->pendingHistoricalDataCount) << c.what;
        });
        char local[16];
        std::snprintf(local, sizeof local, "0x%08X", oid);
        EXPECT_TRUE(log.contains(std::string("local ") + local + " in " + c.serviceName + " service"))
            << c.what << log.text();
        oid += 0x100;
    }
}

/* An enabled reader is linked with the known writers by its event: the
 * records, one report per pair; a GROUP-scope reader gets a GROUP-scope
 * writer of another topic in its virtual writer list, and no record. */
TEST_F(PsServiceLinkReaderTest, AnEnabledReaderIsLinkedWithTheKnownWritersByItsEvent)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    RemoteWriter d;
    d.port = socket.port();
    d.channels = 2;
    d.accessScope = PRES_ACCESS_SCOPE_GROUP;
    addRemoteWriter(d);
    d.oid = 0x80000103;
    d.channels = 1;
    d.topic = 1; /* another topic */
    addRemoteWriter(d);
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture threadLog;
    LocalReader rd;
    rd.accessScope = PRES_ACCESS_SCOPE_GROUP;
    const REDAWeakReference reader = makeReader(rd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (matches(0x80000004).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settleEvents();
    const std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(2u, m.size()) << threadLog.text();
    EXPECT_EQ(0x80000003u, m[0].key.remoteGuid.objectId);
    EXPECT_EQ(0x80000103u, m[1].key.remoteGuid.objectId);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_TRUE(socket.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        PRESReaderQueueVirtualWriterList *list =
            PRESPsReaderQueue_getVirtualWriterList(static_cast<PRESPsReaderQueue *>(r->queue));
        ASSERT_NE(nullptr, list);
        for (uint32_t oid : {0x80000003u, 0x80000103u}) {
            const MIGRtpsGuid g = guidOf(oid);
            EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_existsRemoteWriter(list, &g)) << oid;
        }
    });
    EXPECT_FALSE(threadLog.contains("deadlock risk")) << threadLog.text();
    EXPECT_FALSE(threadLog.contains("!")) << threadLog.text();

    /* the link again: nothing changes; a reader no longer enabled and a
     * gone one are successes */
    threadLog.clear();
    ASSERT_EQ(1, PRESPsService_linkToRemoteWriter(service, &reader, worker));
    EXPECT_EQ(2u, matches(0x80000004).size());
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    withReader(reader, [&](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    EXPECT_EQ(1, PRESPsService_linkToRemoteWriter(service, &reader, worker));
    EXPECT_TRUE(threadLog.contains("pres psReader already destroyed")) << threadLog.text();
    withReader(reader, [&](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* A remote writer asserted through the real assertion: with deferLink 0
 * it is linked before the call returns; with 1 its link waits for the
 * event (which waits for the participant's post-enable step). */
TEST_F(PsServiceLinkReaderTest, TheAssertionLinksAtOnceOrByItsEvent)
{
    makeReader(LocalReader());
    char topic[] = "A";
    char type[] = "U";
    PRESPsServiceRemoteWriterProperty p;
    std::memset(&p, 0, sizeof p);
    p.topic = topic;
    p.typeName = type;
    p.groupOid = 0x80000008;
    p.reliabilityQosPolicy = {PRES_RELIABILITY_RELIABLE, {0, 100}, 0};
    p.sendQueueSize = 32;
    p.livelinessQosPolicy = {0, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 3};
    p.durabilityQosPolicy = {0, 1};
    p.presentationQosPolicy = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
    p.deadlineQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    p.lifespanQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    p.protocolVersion = 0x0201;
    p.vendorId = MIG_RTPS_VENDOR_ID;
    p.productVersion = {6, 1, 0, 0};
    p.securityAttributes = 0x80000000u;
    ReaderSocket socket;
    p.unicastLocator.locators.count = 1;
    p.unicastLocator.locators.locators[0] = socketLocator(socket.port());
    LogCapture log;
    const MIGRtpsGuid now = guidOf(0x80000003);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpointEx(service, &reason, &now, &p, 0, worker))
        << log.text();
    std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(1u, m.size()) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m[0].rw.serviceMask);
    EXPECT_TRUE(socket.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));

    const MIGRtpsGuid later = guidOf(0x80000103);
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpointEx(service, &reason, &later, &p, 1, worker));
    EXPECT_EQ(1u, matches(0x80000004).size()); /* the event waits */
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(eventually([&] { return matches(0x80000004).size() == 2u; })) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

class PsServiceLinkReaderMaximumTest : public PsServiceLinkReaderTest {
protected:
    void SetUp() override
    {
        maxMatches = 1;
        PsServiceLinkReaderTest::SetUp();
    }
};

/* The RRW maximum counts pairs of user readers. */
TEST_F(PsServiceLinkReaderMaximumTest, TheMaximumRefusesASecondPair)
{
    makeReader(LocalReader());
    RemoteWriter d;
    d.channels = 2;
    const REDAWeakReference first = addRemoteWriter(d);
    d.oid = 0x80000203;
    const REDAWeakReference second = addRemoteWriter(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &first, worker));
    ASSERT_EQ(2u, matches(0x80000004).size()); /* both channels of the first pair */
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &second, worker));
    EXPECT_EQ(2u, matches(0x80000004).size());
    EXPECT_TRUE(log.contains("pres reader matching remote writer exceed maximum count 1"))
        << log.text();
}

}  // namespace

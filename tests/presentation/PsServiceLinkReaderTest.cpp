/* Linking on the reader side, on a real participant and service whose
 * readers are enabled through the service's own enabling (registered with
 * the real reliable and best-effort reader services of a facade over
 * UDPv4 on 127.0.0.1): a discovered remote writer linked with the local
 * readers, and an enabled reader linked with the known writers by its
 * event. The remote writers are records the test puts in "pres
 * psRemoteWriter" as the remote endpoint assertion does (channel count
 * included); their unicast locator may be a UDP socket of the test, which
 * sees what the reader services send them. */
#include "AssignabilityOptionTypes.h"
#include "CountedMatchCrypto.h"
#include "EndpointTokenExchange.h"
#include "FreshWorkerSweep.h"
#include "PsServiceLinkReaderFixture.h"
#include "RecordCopierSupport.h"
#include "SecurityTestSupport.h"

#include "datastruct/RedaLog.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceTopicQuery.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkreader;
constexpr MIGRtpsGuid kPrefix = {0x7f000001, 0x51, 0x61, 0};

class PsServiceLinkReaderTest : public PsServiceLinkReaderFixture {};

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

/* The reliable reader service refusing the registration of one channel
 * (as it does past its remote writer maximum): the link fails, but the
 * pair's count, its report and its first-channel mark stay with the
 * channels that were registered, so that the pair's removal brings the
 * counts back to 0. The refusal is the row's registration (0 the first). */
int g_srrCallsLeft = -1; /* calls still accepted; -1: all */
COMMENDReaderService_assertRemoteWriterFunction g_srrAssert = nullptr;
int refusingAssertRemoteWriter(COMMENDReaderService *srr, uint32_t readerOid,
                               const MIGRtpsGuid *writerGuid, const void *ref1, const void *ref2,
                               const void *property, REDAWorker *worker)
{
    if (g_srrCallsLeft == 0) return 0;
    if (g_srrCallsLeft > 0) --g_srrCallsLeft;
    return g_srrAssert(srr, readerOid, writerGuid, ref1, ref2, property, worker);
}

TEST_F(PsServiceLinkReaderTest, ARefusedChannelKeepsThePairsCountsConsistent)
{
    struct Row {
        int32_t channels;
        int refusedAt;
        int32_t countAfterLink; /* RRW count and subscription matched */
    };
    const Row rows[] = {
        {1, 0, 0}, /* nothing registered: neither counted nor marked first */
        {2, 1, 1}, /* the first channel registered: the pair counts */
    };
    const REDAWeakReference reader = makeReader(LocalReader());
    uint32_t oid = 0x80000003;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.channels);
        RemoteWriter d;
        d.oid = oid;
        d.channels = row.channels;
        const REDAWeakReference writer = addRemoteWriter(d);
        COMMENDReaderService *srr = service->srReaderService;
        g_srrAssert = srr->assertRemoteWriter;
        g_srrCallsLeft = row.refusedAt;
        srr->assertRemoteWriter = refusingAssertRemoteWriter;
        LogCapture log;
        const int linked = PRESPsService_linkToLocalReader(service, &writer, worker);
        srr->assertRemoteWriter = g_srrAssert;
        EXPECT_EQ(0, linked);
        EXPECT_TRUE(log.contains("srr->assertRemoteWriter")) << log.text();
        const std::vector<Match> m = matches(0x80000004);
        ASSERT_EQ(static_cast<size_t>(row.refusedAt + 1), m.size());
        for (int j = 0; j <= row.refusedAt; ++j) {
            EXPECT_EQ(j == 0 && j < row.refusedAt ? 1 : 0, m[j].rw.firstChannel) << j;
        }
        EXPECT_EQ(row.countAfterLink, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        EXPECT_EQ(row.countAfterLink, subscriptionMatched(reader).currentCount);
        ASSERT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test",
                                                              worker))
            << log.text();
        EXPECT_EQ(0u, matches(0x80000004).size());
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        EXPECT_EQ(0, subscriptionMatched(reader).currentCount);
        EXPECT_EQ(0, remoteWriter(writer).activeChannelCount);
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(0, r->pendingHistoricalDataCount);
            EXPECT_EQ(0, r->link.matchRecordCount);
        });
        oid += 0x1000;
    }
}

/* Every allocation of linking a remote writer with its topic's reader
 * failing in turn (a reliable writer of one channel and one of two, a
 * keyed one with a keyed reader), on a worker new to the tables: the
 * worker's areas as they were, and what the failed link kept goes
 * with the reader's matches (no record left, the pair's counts, the
 * writer's active channels and the reader's pending historical data back
 * to 0); linked again without failure the pair is matched as in a
 * complete run. */
TEST_F(PsServiceLinkReaderTest, AFailedLinkLeavesNothingTheMatchesRemovalDoesNotTakeBack)
{
    struct Case {
        const char *what;
        uint32_t oid, readerOid;
        int topic; /* "A", "B", "K" (keyed) */
        int32_t channels;
    } cases[] = {
        {"reliable writer", 0x80000003, 0x80000004, 0, 1},
        {"two channels", 0x80001003, 0x80000104, 1, 2},
        {"keyed writer and reader", 0x80002002, 0x80000007, 2, 1},
    };
    addKeyedTopic();
    for (const Case &c : cases) {
        LocalReader rd;
        rd.oid = c.readerOid;
        rd.topic = c.topic;
        const REDAWeakReference reader = makeReader(rd);
        RemoteWriter d;
        d.oid = c.oid;
        d.topic = c.topic;
        d.channels = c.channels;
        const REDAWeakReference writer = addRemoteWriter(d);
        auto expectLinked = [&](const char *when, int step) {
            const std::vector<Match> m = matches(c.readerOid);
            ASSERT_EQ(static_cast<size_t>(c.channels), m.size()) << c.what << when << step;
            for (const Match &x : m) {
                EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state) << c.what << when << step;
                EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, x.rw.serviceMask)
                    << c.what << when << step;
            }
            EXPECT_EQ(1, m[0].rw.matchReported) << c.what << when << step;
            EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH])
                << c.what << when << step;
            EXPECT_EQ(c.channels, remoteWriter(writer).activeChannelCount)
                << c.what << when << step;
            withReader(reader, [&](PRESPsServiceReaderRW *r) {
                EXPECT_EQ(1, r->statuses.subscriptionMatched.currentCount)
                    << c.what << when << step;
                EXPECT_EQ(c.channels, r->link.matchRecordCount) << c.what << when << step;
            });
        };
        auto expectRemoved = [&](const char *when, int step) {
            ASSERT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, c.readerOid,
                                                                  "test", worker))
                << c.what << when << step;
            EXPECT_TRUE(matches(c.readerOid).empty()) << c.what << when << step;
            EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH])
                << c.what << when << step;
            EXPECT_EQ(0, remoteWriter(writer).activeChannelCount) << c.what << when << step;
            withReader(reader, [&](PRESPsServiceReaderRW *r) {
                EXPECT_EQ(0, r->statuses.subscriptionMatched.currentCount)
                    << c.what << when << step;
                EXPECT_EQ(0, r->pendingHistoricalDataCount) << c.what << when << step;
                EXPECT_EQ(0, r->link.matchRecordCount) << c.what << when << step;
            });
        };
        /* a worker new to the tables: each cursor is made at its first use */
        jixtest::sweepLinkOnFreshWorker(
            c.what, factory,
            [&](REDAWorker *fresh) {
                return PRESPsService_linkToLocalReader(service, &writer, fresh);
            },
            expectLinked, expectRemoved);
        if (HasFailure()) return;
    }
}

/* With security plug-ins every channel of a protected writer is
 * registered with the crypto plug-in and the pair waits, unreported, for
 * the crypto exchange; an unprotected writer is matched and reported at
 * once; the channels' handles go back once when the writer goes. */
TEST_F(PsServiceLinkReaderTest, WithSecurityEveryChannelGoesThroughItsMatchSecurity)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    CountedMatchCrypto crypto;
    crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);

    struct Case {
        const char *name;
        uint32_t oid;
        uint32_t mask;
        bool registered;
        int32_t matchedAfter; /* the reader's subscription matched total */
    };
    const Case cases[] = {
        {"an unprotected writer", 0x80000003, 0x80000000u, false, 1},
        {"a protected writer", 0x80000203, 0x04, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoteWriter d;
        d.oid = c.oid;
        d.channels = 2;
        d.securityMask = c.mask;
        const REDAWeakReference writer = addRemoteWriter(d);
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        int channels = 0;
        for (const Match &m : matches(0x80000004)) {
            if (m.rw.remoteWriterGuid.objectId != c.oid) continue;
            ++channels;
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(c.registered, m.rw.remoteCryptoHandle != nullptr);
            EXPECT_EQ(m.rw.firstChannel != 0 && !c.registered ? 1 : 0, m.rw.matchReported);
        }
        EXPECT_EQ(2, channels);
        EXPECT_FALSE(log.contains("process match security")) << log.text();
        EXPECT_EQ(c.matchedAfter, subscriptionMatched(reader).totalCount);
    }
    ASSERT_EQ(2u, crypto.live.size()) << "one per channel of the protected writer";
    for (const int *h : crypto.live) EXPECT_EQ(PRES_SECURITY_ENDPOINT_CLASS_WRITER, *h);

    const std::vector<int *> live = crypto.live;
    const JIXNtpTime now = {1, 0};
    for (const Case &c : cases) {
        const MIGRtpsGuid guid = guidOf(c.oid);
        ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &guid, &now, 2, worker))
            << c.name;
    }
    EXPECT_TRUE(crypto.live.empty()) << "every channel's handle given back";
    std::vector<int *> released = crypto.released;
    std::vector<int *> expected = live;
    std::sort(released.begin(), released.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, released) << "each once";
    crypto.uninstall(participant);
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

/* A writer's type is judged assignable to each reader's under that
 * reader's own type consistency options: a renamed member is accepted only
 * by the reader that ignores member names, a larger string bound only by
 * the one that ignores bounds; each refused pair is an inconsistent topic. */
class PsServiceLinkReaderTypeTest : public PsServiceLinkReaderFixture {
protected:
    void adjustParticipantProperty(PRESParticipantProperty *p) override
    {
        p->typeObjectMaxDeserializedLength = 1 << 16;
    }
};

TEST_F(PsServiceLinkReaderTypeTest, EachReadersTypeConsistencyOptionsDecideTheWritersType)
{
    AssignabilityOptionTypes types(participant, worker);
    static PRESProperty ignoreNames[1] = {
        {const_cast<char *>("dds.type_consistency.ignore_member_names"), const_cast<char *>("1"),
         0}};
    static PRESProperty ignoreBounds[1] = {
        {const_cast<char *>("dds.type_consistency.ignore_sequence_bounds"), const_cast<char *>("1"),
         0}};
    const uint32_t readerOids[3] = {0x80000004, 0x80000104, 0x80000204};
    PRESProperty *options[3] = {nullptr, ignoreNames, ignoreBounds};
    for (int i = 0; i < 3; ++i) {
        LocalReader d;
        d.oid = readerOids[i];
        d.properties = options[i];
        const REDAWeakReference reader = makeReader(d);
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            r->qos.typeConsistency.kind = 1;
            r->created.typeObject = types.base;
        });
    }
    struct Case {
        const char *what;
        uint32_t writerOid;
        REDAWeakReference typeObject;
        bool matched[3]; /* by reader: no option, names ignored, bounds ignored */
    } const cases[] = {
        {"the same type", 0x80000003, types.base, {true, true, true}},
        {"a member renamed", 0x80000103, types.renamed, {false, true, false}},
        {"a larger string bound", 0x80000203, types.wide, {false, false, true}},
    };
    int refused = 0;
    for (const Case &c : cases) {
        RemoteWriter writer;
        writer.oid = c.writerOid;
        writer.typeObject = c.typeObject;
        const REDAWeakReference w = addRemoteWriter(writer);
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &w, worker)) << c.what;
        for (int i = 0; i < 3; ++i) {
            int pairs = 0;
            for (const Match &m : matches(readerOids[i])) {
                if (m.key.remoteGuid.objectId == c.writerOid) ++pairs;
            }
            EXPECT_EQ(c.matched[i] ? 1 : 0, pairs) << c.what << ", reader " << i;
            if (!c.matched[i]) ++refused;
        }
        PRESInconsistentTopicStatus s = {};
        ASSERT_EQ(1, PRESTopic_getInconsistentTopicStatus(topics[0], &s, 0, worker));
        EXPECT_EQ(refused, s.totalCount) << c.what;
    }
}

/* A writer of a type the reader refuses is one inconsistent topic on every
 * road to the pair: from the writer's side, from the reader's side and for
 * the one pair, the last two with the writer's record open meanwhile. */
TEST_F(PsServiceLinkReaderTypeTest, EveryRoadCountsARefusedWriterOnce)
{
    AssignabilityOptionTypes types(participant, worker);
    LocalReader d;
    const REDAWeakReference reader = makeReader(d);
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->qos.typeConsistency.kind = 1;
        r->created.typeObject = types.base;
    });
    RemoteWriter writer;
    writer.typeObject = types.renamed;
    const REDAWeakReference w = addRemoteWriter(writer);
    struct Road {
        const char *what;
        std::function<int()> link;
    } const roads[] = {
        {"from the writer", [&] { return PRESPsService_linkToLocalReader(service, &w, worker); }},
        {"from the reader",
         [&] { return PRESPsService_linkToRemoteWriter(service, &reader, worker); }},
        {"the one pair",
         [&] {
             return PRESPsService_linkRemoteWriterWithLocalReader(service, &w, &reader, "pair",
                                                                  worker);
         }},
    };
    ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps> reda{0xFFFF, 0x3};
    PresMasks masks{0xFFFF, 0x3};
    for (const Road &road : roads) {
        PRESInconsistentTopicStatus before = {};
        ASSERT_EQ(1, PRESTopic_getInconsistentTopicStatus(topics[0], &before, 0, worker));
        LogCapture log;
        ASSERT_EQ(1, road.link()) << road.what;
        EXPECT_EQ(0u, matches().size()) << road.what;
        PRESInconsistentTopicStatus after = {};
        ASSERT_EQ(1, PRESTopic_getInconsistentTopicStatus(topics[0], &after, 0, worker));
        EXPECT_EQ(1, after.totalCount - before.totalCount) << road.what;
        EXPECT_FALSE(log.contains("deadlock risk")) << road.what << log.text();
        EXPECT_FALSE(log.contains("!modify localTopic")) << road.what << log.text();
    }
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
    ReaderSocket socket;
    const WriterAnnouncement a("A", "U", true, socket.port());
    LogCapture log;
    const MIGRtpsGuid now = guidOf(0x80000003);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpointEx(service, &reason, &now, &a.p, 0, worker))
        << log.text();
    std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(1u, m.size()) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m[0].rw.serviceMask);
    EXPECT_TRUE(socket.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));

    const MIGRtpsGuid later = guidOf(0x80000103);
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpointEx(service, &reason, &later, &a.p, 1, worker));
    EXPECT_EQ(1u, matches(0x80000004).size()); /* the event waits */
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(eventually([&] { return matches(0x80000004).size() == 2u; })) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

class PsServiceLinkReaderMaximumTest : public PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        maxMatches = 1;
        PsServiceLinkReaderFixture::SetUp();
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

/* A reader with room for one remote writer, holding one: a second writer
 * with two channels is refused on both, rather than matched on its later
 * channel alone past the room (counted and reported while its first
 * channel has no queue, and the reader holding more writers than its
 * room). Once the first writer goes, both channels of the second come in. */
class PsServiceLinkReaderRoomTest : public PsServiceLinkReaderFixture {
protected:
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->readerResourceLimits.initialRemoteWriters = 1;
        p->readerResourceLimits.maxRemoteWriters = 1;
    }
    /* The channels of writer oid registered with a reader service. */
    int registeredChannels(uint32_t writerOid)
    {
        int n = 0;
        for (const Match &m : matches(0x80000004)) {
            if (m.rw.remoteWriterGuid.objectId != writerOid) continue;
            n += m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE && m.rw.serviceMask != 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(PsServiceLinkReaderRoomTest, AWriterPastTheRoomIsRefusedOnEveryChannel)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    RemoteWriter d;
    const REDAWeakReference first = addRemoteWriter(d);
    d.oid = 0x80000203;
    d.channels = 2;
    const REDAWeakReference second = addRemoteWriter(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &first, worker)) << log.text();
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &second, worker)) << log.text();
    EXPECT_EQ(1, registeredChannels(0x80000003));
    EXPECT_EQ(0, registeredChannels(0x80000203)) << "no channel of the second writer";
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(1, subscriptionMatched(reader).currentCount);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    /* the first goes: the second comes in on both channels */
    const JIXNtpTime now = {1, 0};
    const MIGRtpsGuid gone = guidOf(0x80000003);
    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &gone, &now, 1, worker));
    settleEvents();
    EXPECT_EQ(2, registeredChannels(0x80000203)) << log.text();
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    EXPECT_EQ(1, subscriptionMatched(reader).currentCount);
    EXPECT_EQ(2, subscriptionMatched(reader).totalCount);
}

/* A local reader's matches removed while the remote writer stays (the
 * reader's destruction): the writer's count of active matched reader
 * channels falls with each active channel, and linking the reader again
 * counts it once. */
TEST_F(PsServiceLinkReaderTest, ALocalReadersRemovalLowersTheWritersActiveChannels)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    LocalReader rd;
    const REDAWeakReference reader = makeReader(rd);
    rd.oid = 0x80000104;
    const REDAWeakReference second = makeReader(rd);
    RemoteWriter d;
    d.port = socket.port();
    const REDAWeakReference writer = addRemoteWriter(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    ASSERT_EQ(2, remoteWriter(writer).activeChannelCount);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, 0x80000104, "test",
                                                          worker))
        << log.text();
    EXPECT_EQ(0u, matches(0x80000104).size());
    EXPECT_EQ(1, remoteWriter(writer).activeChannelCount) << "the other reader's channel stays";
    ASSERT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test",
                                                          worker));
    EXPECT_EQ(0, remoteWriter(writer).activeChannelCount);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    EXPECT_EQ(2, remoteWriter(writer).activeChannelCount) << "each reader counted once";
    (void)reader;
    (void)second;
}

/* A reader linked with a known remote writer and its matches removed,
 * round after round, while another thread copies the writer's record as
 * the walks do (the activity check, the assertion's copy of the previous
 * locators), without its area, checked by the modification epoch: every
 * copy holds the writer's active channels as one or none, and every field
 * the link stores with the writer's record open is an atomic word (run
 * under ThreadSanitizer, which checks the copies against the stores). */
class PsServiceLinkReaderCopyThreads : public PsServiceLinkReaderFixture {};

TEST_F(PsServiceLinkReaderCopyThreads, ACopiedWriterSeesEachLinkOfAReaderWhole)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    makeReader(LocalReader());
    RemoteWriter d;
    d.port = socket.port();
    d.channels = 1;
    const REDAWeakReference writer = addRemoteWriter(d);
    LogCapture log;
    /* known: linked once and unlinked before the copies begin */
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    ASSERT_EQ(1,
              PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test", worker));
    ASSERT_EQ(0, remoteWriter(writer).activeChannelCount);
    jixtest::RecordCopier<PRESPsServiceRemoteWriterRW> walk(
        factory, service->remoteWriterCursor[0], {writer},
        [](const PRESPsServiceRemoteWriterRW &rw) {
            return rw.activeChannelCount == 0 || rw.activeChannelCount == 1;
        });
    /* the walk is copying before the links begin */
    ASSERT_TRUE(walk.start());
    int linked = 0;
    for (int round = 0; round < 20; ++round) {
        if (PRESPsService_linkToLocalReader(service, &writer, worker) != 1) break;
        if (remoteWriter(writer).activeChannelCount == 1) ++linked;
        if (PRESPsService_removeLocalEndpointMatches(service, false, 0x80000004, "test", worker) !=
            1) {
            break;
        }
    }
    walk.stop();
    EXPECT_EQ(20, linked) << log.text();
    EXPECT_EQ(0, walk.torn());
    EXPECT_EQ(0, remoteWriter(writer).activeChannelCount);
}

/* Writers linked for the first time while another worker copies their
 * records: the link's first reception time and the channel count it sets
 * for a writer the assertion left without one are stored whole. */
TEST_F(PsServiceLinkReaderCopyThreads, ACopiedWriterSeesItsFirstLinkWhole)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    makeReader(LocalReader());
    std::vector<REDAWeakReference> writers;
    for (uint32_t i = 0; i < 10; ++i) {
        RemoteWriter d;
        d.oid = 0x80000003 + (i << 8);
        d.port = socket.port();
        writers.push_back(addRemoteWriter(d));
        ASSERT_EQ(0, remoteWriter(writers.back()).channelCount);
    }
    LogCapture log;
    jixtest::RecordCopier<PRESPsServiceRemoteWriterRW> walk(
        factory, service->remoteWriterCursor[0], writers,
        [](const PRESPsServiceRemoteWriterRW &rw) {
            return rw.channelCount == 0 || rw.channelCount == 1;
        });
    /* the walk is copying before the links begin */
    ASSERT_TRUE(walk.start());
    int linked = 0;
    for (const REDAWeakReference &writer : writers) {
        if (PRESPsService_linkToLocalReader(service, &writer, worker) != 1) break;
        const PRESPsServiceRemoteWriterRW rw = remoteWriter(writer);
        if (rw.channelCount == 1 && rw.activeChannelCount == 1) ++linked;
    }
    walk.stop();
    EXPECT_EQ(10, linked) << log.text();
    EXPECT_EQ(0, walk.torn());
}

/* A writer of three channels, each with a filter, and a reader whose own
 * filter intersects some of them: every channel is a record, but only the
 * channels the reader's filter selects are registered and active; the
 * pair is reported once, on its first registered channel, which also
 * keeps the pair's channel count. */
TEST_F(PsServiceLinkReaderTest, AReadersFilterSelectsTheWritersChannelsAtTheLink)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    char expressions[3][8] = {"x < 10", "x > 50", "x = 30"};
    PRESLocatorFilterChannel channels[3];
    PRESLocatorFilterQosProperty filters;
    linkwriter::fillChannelFilters(&filters, channels, expressions, 3, "SQL");
    static char sql[] = "SQL";
    static char thirty[] = "x = 30", below[] = "x < 40";
    struct Case {
        const char *what;
        char *expression; /* NULL: the reader has no filter */
        bool channel[3];
        int32_t first;
    } const cases[] = {
        {"channel 2 only", thirty, {false, false, true}, 2},
        {"channels 0 and 2", below, {true, false, true}, 0},
        {"no filter", nullptr, {true, true, true}, 0},
    };
    uint32_t writerOid = 0x80000003;
    int32_t pairs = 0;
    std::vector<REDAWeakReference> writers;
    /* the channels are the test's, not the remote writer pools' */
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } forgetChannels{[&] {
        for (const REDAWeakReference &w : writers) {
            withRemoteWriter(w, [](PRESPsServiceRemoteWriterRW *rw) {
                std::memset(&rw->locatorFilterQosProperty, 0, sizeof rw->locatorFilterQosProperty);
            });
        }
    }};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            std::memset(&r->contentFilterProperty, 0, sizeof r->contentFilterProperty);
            if (c.expression != nullptr) {
                r->contentFilterProperty.filterClassName = sql;
                r->contentFilterProperty.filterExpression = c.expression;
            }
        });
        RemoteWriter d;
        d.oid = writerOid;
        d.channels = 3;
        d.channelFilters = &filters;
        const REDAWeakReference writer = addRemoteWriter(d);
        writers.push_back(writer);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        ++pairs;
        std::vector<Match> m;
        for (const Match &x : matches(0x80000004)) {
            if (x.rw.remoteWriterGuid.objectId == writerOid) m.push_back(x);
        }
        ASSERT_EQ(3u, m.size());
        int32_t selected = 0;
        for (int32_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(PRESPsServiceMatchKey_channelOid(writerOid, j), m[j].key.remoteGuid.objectId);
            EXPECT_EQ(c.channel[j] ? 1u : 0u, m[j].rw.compatible);
            EXPECT_EQ(c.channel[j], m[j].rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
            EXPECT_EQ(j == c.first ? 1 : 0, m[j].rw.firstChannel);
            EXPECT_EQ(j == c.first ? 1 : 0, m[j].rw.matchReported);
            char line[96];
            std::snprintf(line, sizeof line,
                          "0X%X, local 0x80000004 in reliable reader service",
                          static_cast<unsigned>(m[j].key.remoteGuid.objectId));
            EXPECT_EQ(c.channel[j], log.contains(line)) << log.text();
            if (c.channel[j]) ++selected;
        }
        EXPECT_EQ(selected, m[static_cast<size_t>(c.first)].rw.activePairChannelCount);
        EXPECT_EQ(selected, remoteWriter(writer).activeChannelCount);
        EXPECT_EQ(pairs, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        EXPECT_EQ(pairs, subscriptionMatched(reader).totalCount);
        writerOid += 0x10000;
    }
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        std::memset(&r->contentFilterProperty, 0, sizeof r->contentFilterProperty);
    });
}


/* A writer announcing topic-query publication: its channels past its
 * live-data ones (its channel filters, one without any) are extra, each
 * best effort only for delivery, not counted for the reader's historical
 * data, and without the reader's own queue (they carry topic-query answers
 * only). For a writer of this side's shape (sessions as a writer enabled
 * with that many channels and topic-query dispatch makes) the extra
 * channel is its topic-query answers' session; a writer announcing two
 * such sessions has both extra. Every channel of the reliable pair is
 * registered with the reliable reader service and the pair is still
 * one. */
TEST_F(PsServiceLinkReaderTest, ChannelsPastTheLiveDataOnesOfATopicQueryWriterAreExtra)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    struct Case {
        const char *name;
        int32_t filters;
        int32_t channels;
    } const cases[] = {
        {"no channel filter", 0, PRESPsService_writerSessionCount(0, 1)},
        {"one channel filter", 1, PRESPsService_writerSessionCount(1, 1)},
        {"two channel filters", 2, PRESPsService_writerSessionCount(2, 1)},
        {"three channel filters", 3, PRESPsService_writerSessionCount(3, 1)},
        {"one channel filter, two answer sessions", 1, 3},
    };
    uint32_t writerOid = 0x80000003;
    int32_t pairs = 0;
    int32_t counted = 0; /* the live channels of the writers so far */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PRESLocatorFilterChannel> channel(static_cast<size_t>(c.filters) + 1);
        std::memset(channel.data(), 0, channel.size() * sizeof channel[0]);
        PRESLocatorFilterQosProperty filters;
        std::memset(&filters, 0, sizeof filters);
        filters.maximum = static_cast<uint32_t>(c.filters);
        filters.length = static_cast<uint32_t>(c.filters);
        filters.channels = channel.data();
        std::snprintf(filters.filterName, sizeof filters.filterName, "%s", "SQL");
        RemoteWriter d;
        d.oid = writerOid;
        d.channels = c.channels;
        d.channelFilters = c.filters > 0 ? &filters : nullptr;
        d.topicQueryPublication = true;
        const REDAWeakReference writer = addRemoteWriter(d);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        const int linked = PRESPsService_linkToLocalReader(service, &writer, worker);
        withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
            std::memset(&rw->locatorFilterQosProperty, 0, sizeof rw->locatorFilterQosProperty);
        });
        ASSERT_EQ(1, linked) << log.text();
        ++pairs;
        std::vector<Match> m;
        for (const Match &one : matches(0x80000004)) {
            if ((one.key.remoteGuid.objectId & 0xffff00ffu) == writerOid) m.push_back(one);
        }
        ASSERT_EQ(static_cast<size_t>(c.channels), m.size());
        const int32_t live = c.filters > 0 ? c.filters : 1;
        for (int32_t j = 0; j < c.channels; ++j) {
            SCOPED_TRACE(j);
            const bool extra = j >= live;
            if (c.channels == PRESPsService_writerSessionCount(c.filters, 1)) {
                EXPECT_EQ(extra, PRESPsService_isTopicQuerySession(c.filters, 1, j))
                    << "the writer's own sessions";
            }
            EXPECT_EQ(PRESPsServiceMatchKey_channelOid(writerOid, j), m[j].key.remoteGuid.objectId);
            EXPECT_EQ(extra ? 1 : 0, m[j].ro.extraChannel);
            EXPECT_EQ(extra ? 1 : 0, m[j].rw.bestEffortOnly);
            EXPECT_EQ(extra ? 0 : 1, m[j].rw.countedForReader);
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[j].rw.state);
            char line[96];
            std::snprintf(line, sizeof line, "0X%X, local 0x80000004 in reliable reader service",
                          static_cast<unsigned>(m[j].key.remoteGuid.objectId));
            EXPECT_TRUE(log.contains(line)) << line << log.text();
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m[j].rw.serviceMask);
            EXPECT_EQ(extra, m[j].rw.firstRemoteWriterQueue == nullptr);
        }
        EXPECT_EQ(1, m[0].rw.matchReported);
        EXPECT_EQ(c.channels, m[0].rw.activePairChannelCount);
        EXPECT_EQ(pairs, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        counted += live;
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(counted, r->pendingHistoricalDataCount);
            EXPECT_EQ(pairs, r->statuses.subscriptionMatched.totalCount);
        });
        writerOid += 0x10000;
    }
}

/* Injected samples carry no virtual sequence number, which a queue that
 * filters redundant samples would drop. */
PRESProperty kKeepRedundantSamples[1] = {
    {const_cast<char *>("dds.data_reader.state.filter_redundant_samples"), const_cast<char *>("0"),
     0}};

/* A topic query deleted while a sample of its queue is lent out leaves its
 * queue retired until the loan comes back: a topic-query writer linked in
 * that time gives that queue no remote writer queue (its topic-query
 * channel feeds only live queries), so the loan's return, which deletes
 * the queue, leaves the channel's match nothing to give back, and the
 * writer's removal finds every match whole. */
TEST_F(PsServiceLinkReaderTest, ARetiredTopicQueryQueueGetsNoChannelOfANewWriter)
{
    LocalReader d;
    d.properties = kKeepRedundantSamples;
    const REDAWeakReference wr = makeReader(d);
    PRESPsReader *reader = nullptr;
    withReader(wr, [&](PRESPsServiceReaderRW *r) { reader = &r->reader; });
    ASSERT_NE(nullptr, reader);
    MIGRtpsGuid queryGuid = guidOf(0x000001c1u);
    queryGuid.instanceId = 0x77;
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &queryGuid, nullptr, worker);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, worker));
    withReader(wr, [&](PRESPsServiceReaderRW *) {
        const psrq::Data data = {42, 7};
        const MIGRtpsGuid writers[2] = {guidOf(0x80000103u), guidOf(0x80000103u)};
        const JIXNtpTime now = PRESPsService_externalNow(service);
        int available = 0;
        int32_t rejected = 0, why = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                         static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q)), &available,
                         &rejected, &why, jixtest::copyPlainSampleIn<psrq::Data>, &data, nullptr, writers, &now, 0, &now,
                         &now, nullptr, nullptr, nullptr));
    });
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0, reason = 0;
    ASSERT_TRUE(PRESPsReader_read(reader, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                                  0xffff, 0xffff, 0xffff, worker));
    ASSERT_EQ(1, sampleCount);
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));

    /* one channel of the writer's own, one extra */
    RemoteWriter w;
    w.channels = 2;
    w.topicQueryPublication = true;
    const REDAWeakReference writer = addRemoteWriter(w);
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    }
    const std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(1, m[0].rw.remoteWriterQueues.size) << "the reader's own queue";
    EXPECT_EQ(1, m[1].ro.extraChannel);
    EXPECT_EQ(0, m[1].rw.remoteWriterQueues.size) << "no live topic query";
    EXPECT_EQ(nullptr, m[1].rw.firstRemoteWriterQueue);

    PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 0, worker);
    withReader(wr, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(0, REDAInlineList_getSize(&r->topicQueryQueues)) << "gone with the loan";
        /* the node, as the release of the reader's record frees it */
        PRESPsService_releaseRetiredTopicQueryQueues(r);
    });
    const MIGRtpsGuid writerGuid = guidOf(0x80000003u);
    const JIXNtpTime now = {1, 0};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 2, worker))
        << log.text();
    EXPECT_TRUE(matches(0x80000004).empty());
}

/* Readers protected by their property's security attribute word. */
class PsServiceLinkProtectedReaderTest : public PsServiceLinkReaderFixture {
protected:
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->securityAttributeMask = 0x04;
    }
};

/* A reader protected by its property registers a protected writer with
 * the crypto plug-in for its own handle when they are linked, sends its
 * tokens to the writer and keeps the pair unreported; the writer's
 * tokens, arriving through the dispatch, are applied with both handles
 * and the pair is reported once; removing the writer gives its handle
 * and the token message back, and the reader's own handle goes back
 * once with it. */
TEST_F(PsServiceLinkProtectedReaderTest, AProtectedReaderExchangesTokensWithAProtectedWriter)
{
    CountedMatchCrypto crypto;
    crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
    EndpointTokenExchange exchange;
    exchange.install(&crypto.forwarder, service, false);
    const REDAWeakReference reader = makeReader(LocalReader());
    MIGRtpsGuid readerGuid = {};
    /* what the reader's creation does with its word (the fixture lays
     * the record out itself) */
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(0x04u, r->qos.securityAttributeMask) << "carried from the property";
        EXPECT_EQ(1, PRESPsService_registerLocalEndpointCrypto(
                         service, r->reader.guid.objectId, r->qos.securityAttributeMask,
                         &r->qos.propertyList, &r->cryptoHandle, "test"));
        EXPECT_EQ(&exchange.ownHandle, r->cryptoHandle);
        readerGuid = r->reader.guid;
    });

    RemoteWriter d;
    d.securityMask = 0x04;
    const REDAWeakReference writer = addRemoteWriter(d);
    const MIGRtpsGuid writerGuid = guidOf(d.oid);
    PresMasks masks{0xFFFF, 0xFF};
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        EXPECT_FALSE(log.contains("process match security")) << log.text();
        EXPECT_TRUE(log.contains("sending datareader crypto tokens")) << log.text();
    }
    std::vector<Match> m = matches(0x80000004);
    ASSERT_EQ(1u, m.size());
    ASSERT_EQ(1u, crypto.live.size());
    EXPECT_EQ(PRES_SECURITY_ENDPOINT_CLASS_WRITER, *crypto.live[0]);
    void *const remoteHandle = crypto.live[0];
    EXPECT_EQ(remoteHandle, m[0].rw.remoteCryptoHandle);
    EXPECT_EQ(0, m[0].rw.cryptoReady);
    EXPECT_EQ(0, m[0].rw.matchReported) << "waiting for the writer's tokens";
    EXPECT_NE(nullptr, m[0].rw.tokenMessage);
    EXPECT_EQ(0, subscriptionMatched(reader).totalCount);
    ASSERT_EQ(1u, exchange.created.size());
    EXPECT_EQ(&exchange.ownHandle, exchange.created[0].local);
    EXPECT_EQ(remoteHandle, exchange.created[0].remote);
    EXPECT_EQ(0, std::memcmp(&readerGuid, &exchange.created[0].from, sizeof readerGuid));
    EXPECT_EQ(0, std::memcmp(&writerGuid, &exchange.created[0].to, sizeof writerGuid));
    EXPECT_EQ(std::vector<int32_t>{PRES_PS_SERVICE_DATAREADER_CRYPTO_TOKENS_SERVICE_ID},
              exchange.written);
    ASSERT_EQ(1u, exchange.sentTo.size());
    EXPECT_EQ(0, std::memcmp(&writerGuid, &exchange.sentTo[0], sizeof writerGuid));

    /* the writer's tokens come back */
    const PRESParticipantGenericMessage message =
        EndpointTokenExchange::tokensFrom(writerGuid, readerGuid);
    const PRESLoanedSampleInfo info =
        SecurityTestSupport_infoFrom(message.messageIdentity.sourceGuid);
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(
                         &service->base, &reason, "[ParticipantGenericMessage]",
                         PRES_SECURITY_SERVICE_WRITER_CRYPTO, 0, &message, &info, worker));
        EXPECT_TRUE(log.contains("reader liveliness change to NEW_ACTIVE")) << log.text();
    }
    ASSERT_EQ(1u, exchange.applied.size());
    EXPECT_EQ(&exchange.ownHandle, exchange.applied[0].first);
    EXPECT_EQ(remoteHandle, exchange.applied[0].second);
    m = matches(0x80000004);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(1, m[0].rw.cryptoReady);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);

    const JIXNtpTime now = {1, 0};
    ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 2, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(std::vector<int *>{static_cast<int *>(remoteHandle)}, crypto.released);
    EXPECT_EQ(0, exchange.liveSamples) << "the token message given back";
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, PRESPsService_releaseLocalEndpointCrypto(service, r->reader.guid.objectId,
                                                              &r->cryptoHandle, "test"));
        EXPECT_EQ(nullptr, r->cryptoHandle);
    });
    EXPECT_EQ(1, exchange.ownReleased);
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

/* A security step that could not be made for want of resources (the
 * plug-in's registration of the writer, the token message) fails the
 * link, leaving nothing behind, and the retried link matches the pair. */
TEST_F(PsServiceLinkProtectedReaderTest, ASecurityStepWantingResourcesFailsTheLink)
{
    CountedMatchCrypto crypto;
    crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
    EndpointTokenExchange exchange;
    exchange.install(&crypto.forwarder, service, false);
    const REDAWeakReference reader = makeReader(LocalReader());
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, PRESPsService_registerLocalEndpointCrypto(
                         service, r->reader.guid.objectId, r->qos.securityAttributeMask,
                         &r->qos.propertyList, &r->cryptoHandle, "test"));
    });
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    const auto getSample = exchange.channel.getSample;
    struct Case {
        const char *name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"registration not made",
         [&] {
             registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * {
                     return nullptr;
                 });
         }},
        {"no token message",
         [&] {
             exchange.channel.getSample = [](PRESPsServiceTokenChannel *, int32_t, const void *,
                                             REDAWorker *) -> void * { return nullptr; };
         }},
    };
    PresMasks masks{0xFFFF, 0xFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoteWriter d;
        d.securityMask = 0x04;
        const REDAWeakReference writer = addRemoteWriter(d);
        const MIGRtpsGuid writerGuid = guidOf(d.oid);
        c.fail();
        {
            LogCapture log;
            EXPECT_EQ(0, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
            EXPECT_TRUE(log.contains("process match security")) << log.text();
        }
        for (const Match &m : matches(0x80000004)) {
            EXPECT_NE(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(nullptr, m.rw.remoteCryptoHandle);
            EXPECT_EQ(nullptr, m.rw.tokenMessage);
        }
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        /* what failed is there again: the retried link event links and
         * judges the pairs again */
        registerSlot = registering;
        exchange.channel.getSample = getSample;
        {
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
            const PRESPsServiceEndpointEventStorage retry = {writer, d.oid};
            const JIXNtpTime now = {1, 0};
            ASSERT_EQ(1, PRESPsService_modifyRemoteWriterInRrwTable(service, &retry, &now, worker))
                << log.text();
            EXPECT_TRUE(log.contains("sending datareader crypto tokens")) << log.text();
        }
        const std::vector<Match> m = matches(0x80000004);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        ASSERT_EQ(1u, crypto.live.size());
        EXPECT_EQ(crypto.live[0], m[0].rw.remoteCryptoHandle);
        EXPECT_EQ(1, exchange.liveSamples) << "the match's token message";
        const JIXNtpTime now = {2, 0};
        ASSERT_EQ(
            1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 2, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
    }
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, PRESPsService_releaseLocalEndpointCrypto(service, r->reader.guid.objectId,
                                                              &r->cryptoHandle, "test"));
    });
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

}  // namespace

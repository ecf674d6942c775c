/* Linking a discovered remote reader with the local writers, on a real
 * participant and service whose writers are enabled through the service's
 * own enabling (their sessions registered with the real reliable and
 * best-effort writer services of a facade over UDPv4 on 127.0.0.1). The
 * remote readers are records the test puts in "pres psRemoteReader", as
 * the remote endpoint assertion does; their unicast locator is a UDP
 * socket of the test, which sees what the writer services send them. */
#include "AssignabilityOptionTypes.h"
#include "CountedMatchCrypto.h"
#include "EndpointTokenExchange.h"
#include "FreshWorkerSweep.h"
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "SecurityTestSupport.h"
#include "ValueIsFilter.h"
#include "datastruct/WorkerAreaSupport.h"
#include "reliability/SrWriterService.h"
#include "reliability/WeakReferencePadding.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"

#include "rtps/Interpreter.h"
#include "rtps/RtpsContent.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkwriter;

/* Refreshes the matched pair of reader and writer rounds times over the
 * reader changes change(0), change(1), ... change(changes - 1) while
 * another thread copies the match records, as the remote-endpoint change
 * paths and the activity check do (checked by the record's epoch): every
 * field the refresh changes in the open match is stored while a copy may
 * read it. A plain store there is a data race ThreadSanitizer reports. */
void refreshWhileMatchesAreCopied(PRESPsService *service, REDAWorkerFactory *factory,
                                  REDAWorker *worker, const REDAWeakReference &reader,
                                  const REDAWeakReference &writer, int changes,
                                  const std::function<void(int)> &change, int rounds = 20)
{
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    for (int k = 0; k < rounds * changes && !testing::Test::HasFatalFailure(); ++k) {
        change(k % changes);
        log.clear();
        EXPECT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer,
                                                                      "test", worker))
            << log.text();
    }
    copier.stop();
}

class PsServiceLinkWriterTest : public PsServiceLinkWriterFixture {};

/* The steps several of the link tests share, over whichever link writer
 * fixture they build on. */
template <class Fixture>
class LinkWriterSteps : public Fixture {
protected:
    /* Adds the reader of d's kind that expects virtual heartbeats
     * (0x80000004, at expecting) as *first and the one that does not
     * (0x80000104, at plain) as *second. */
    void addHeartbeatReaders(PsServiceLinkWriterFixture::RemoteReader d,
                             const ReaderSocket &expecting, const ReaderSocket &plain,
                             REDAWeakReference *first, REDAWeakReference *second)
    {
        d.oid = 0x80000004;
        d.port = expecting.port();
        d.expectsVirtualHB = true;
        *first = this->addRemoteReader(d);
        d.oid = 0x80000104;
        d.port = plain.port();
        d.expectsVirtualHB = false;
        *second = this->addRemoteReader(d);
    }

    /* Sweeps the allocations of linking reader (of guid) with the local
     * writers on a worker new to the tables (sweepLinkOnFreshWorker):
     * linked, the pair is one active match, which expectMatch(match, when,
     * step) checks further, counted once and the writer matched once; the
     * reader's removal then leaves no match, none counted and the writer
     * matched by none. Failures name what. */
    template <typename ExpectMatch>
    void sweepReaderLink(const char *what, const REDAWeakReference &reader,
                         const MIGRtpsGuid &guid, const REDAWeakReference &writer,
                         ExpectMatch expectMatch)
    {
        auto expectLinked = [&](const char *when, int step) {
            const std::vector<Match> m = this->matches();
            ASSERT_EQ(1u, m.size()) << what << when << step;
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state) << what << when << step;
            expectMatch(m[0], when, step);
            EXPECT_EQ(1, this->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
                << what << when << step;
            EXPECT_EQ(1, this->publicationMatched(writer).currentCount) << what << when << step;
        };
        auto expectRemoved = [&](const char *when, int step) {
            ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(this->service, &guid,
                                                                    this->worker))
                << what << when << step;
            EXPECT_TRUE(this->matches().empty()) << what << when << step;
            EXPECT_EQ(0, this->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
                << what << when << step;
            EXPECT_EQ(0, this->publicationMatched(writer).currentCount) << what << when << step;
        };
        /* a worker new to the tables: each cursor is made at its first use */
        jixtest::sweepLinkOnFreshWorker(
            what, this->factory,
            [&](REDAWorker *fresh) {
                return PRESPsService_linkToLocalWriter(this->service, &reader, fresh);
            },
            expectLinked, expectRemoved);
    }
};

TEST_F(PsServiceLinkWriterTest, AReliablePairIsMatchedOnceAndTheWriterHeartbeatsTheReader)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    const REDAWeakReference other = makeWriter(0x80000103, true, 1); /* topic "B" */
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size()); /* the writer of "B" is skipped silently */
    EXPECT_EQ(0x80000004u, m[0].key.remoteGuid.objectId);
    EXPECT_EQ(0x80000003u, m[0].key.localOid);
    EXPECT_EQ(0, std::memcmp(&kPrefix, &m[0].key.remoteGuid, 12));
    EXPECT_EQ(0, REDAWeakReference_compare(&writer, &m[0].ro.localEndpoint));
    EXPECT_EQ(0, REDAWeakReference_compare(&reader, &m[0].ro.remoteEndpoint));
    EXPECT_EQ(0, m[0].ro.extraChannel);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(1u, m[0].rw.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m[0].rw.serviceMask);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_TRUE(PRESPsService_isValidReference(&m[0].rw.reliableWriterReaderRef));
    EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, m[0].rw.filterIndex);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    PRESMatchStatus s = publicationMatched(writer);
    EXPECT_EQ(1, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    EXPECT_EQ(0, publicationMatched(other).totalCount);
    /* the reliable writer service now talks to the reader: HEARTBEATs from
     * the writer to the reader's object id on the reader's locator */
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    /* a second assertion of the same reader changes nothing */
    log.clear();
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    EXPECT_EQ(1u, matches().size());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1, publicationMatched(writer).totalCount);
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
}

/* Writers that send virtual heartbeats (every 100 ms), of a publisher
 * whose writer-information list is ready as creation makes it. */
class PsServiceLinkWriterVirtualHeartbeatTest : public LinkWriterSteps<PsServiceLinkWriterFixture> {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        ASSERT_NE(nullptr, g);
        REDAInlineList_init(&g->writerInfoInlineList);
        MIGRtpsWriterInfoList_initFromInlineList(&g->writerInfoList, &g->writerInfoInlineList);
        REDACursor_finish(c);
    }
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->protocol.reliable.virtualHeartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
    }
};

/* A reader that announces it expects virtual heartbeats gets the writer's
 * HEARTBEAT_VIRTUAL (its writer information) as well as its HEARTBEATs; one
 * that does not gets the HEARTBEATs only. */
TEST_F(PsServiceLinkWriterVirtualHeartbeatTest, OnlyAReaderThatExpectsThemGetsVirtualHeartbeats)
{
    ReaderSocket expecting, plain;
    ASSERT_TRUE(expecting.bound() && plain.bound());
    makeWriter(0x80000003, true);
    REDAWeakReference first, second;
    addHeartbeatReaders(RemoteReader(), expecting, plain, &first, &second);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &first, worker)) << log.text();
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &second, worker)) << log.text();
    ASSERT_EQ(2u, matches().size());
    EXPECT_TRUE(expecting.waitForSubmessage(0x1E, 0x80000004, 0x80000003, 5))
        << "no HEARTBEAT_VIRTUAL for the reader that expects them" << log.text();
    EXPECT_TRUE(plain.waitForSubmessage(0x07, 0x80000104, 0x80000003, 5));
    EXPECT_FALSE(plain.waitForSubmessage(0x1E, 0x80000104, 0x80000003, 1))
        << "a HEARTBEAT_VIRTUAL for a reader that does not expect them";
}

/* What the link hands the reliable writer service for each reader it
 * asserts, as the service's assertRemoteReader sees it. */
struct SeenReliableReader {
    uint32_t oid;
    bool reported;
    MIGRtpsGuid reportedGuid;
    int32_t callerFlag;
    int32_t callerValue;
};
std::vector<SeenReliableReader> g_seenReliableReaders;
COMMENDWriterService_assertRemoteReaderFunction g_realSrwAssert = nullptr;
int seeingSrwAssert(COMMENDWriterService *service, REDAWeakReference *out, int32_t *existed,
                    const REDAWeakReference *writer, const void *unused, const MIGRtpsGuid *reader,
                    const MIGRtpsGuid *reported, int32_t reportAcknowledgments,
                    const COMMENDRemoteReaderInfo *info, const void *property, REDAWorker *worker)
{
    const auto *p = static_cast<const COMMENDSrWriterServiceRemoteReaderProperty *>(property);
    SeenReliableReader seen = {
        reader->objectId, reported != nullptr, {}, p->callerFlag, p->callerValue};
    if (reported != nullptr) seen.reportedGuid = *reported;
    g_seenReliableReaders.push_back(seen);
    return g_realSrwAssert(service, out, existed, writer, unused, reader, reported,
                           reportAcknowledgments, info, property, worker);
}

/* The reliable writer's repairs withhold from a reader what it already
 * acknowledged by application only when they name the reader to the
 * history: every reliable reader's record asks for its reader reference
 * (its virtual GUID) to be handed on, whether or not it expects virtual
 * heartbeats, which stay only for those that announce them. */
class PsServiceLinkWriterAppAckTest : public LinkWriterSteps<PsServiceLinkWriterFixture> {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->reliability.acknowledgmentKind = 1;
    }
};

TEST_F(PsServiceLinkWriterAppAckTest, EveryReliableReaderIsNamedToTheHistoryByTheRepairs)
{
    ReaderSocket expecting, plain;
    ASSERT_TRUE(expecting.bound() && plain.bound());
    makeWriter(0x80000003, true);
    RemoteReader d;
    d.appAck = true;
    d.historyTracking = 1;
    REDAWeakReference first, second;
    addHeartbeatReaders(d, expecting, plain, &first, &second);
    g_seenReliableReaders.clear();
    g_realSrwAssert = service->srWriterService->assertRemoteReader;
    service->srWriterService->assertRemoteReader = seeingSrwAssert;
    LogCapture log;
    const int linked = PRESPsService_linkToLocalWriter(service, &first, worker) &&
                       PRESPsService_linkToLocalWriter(service, &second, worker);
    service->srWriterService->assertRemoteReader = g_realSrwAssert;
    ASSERT_EQ(1, linked) << log.text();
    ASSERT_EQ(2u, g_seenReliableReaders.size());
    for (const SeenReliableReader &seen : g_seenReliableReaders) {
        const bool expects = seen.oid == 0x80000004u;
        SCOPED_TRACE(expects ? "expects virtual heartbeats" : "expects none");
        EXPECT_NE(0, seen.callerFlag) << "repairs hand no reader reference to the history";
        ASSERT_TRUE(seen.reported);
        const MIGRtpsGuid virtualGuid = guidOf(seen.oid);
        EXPECT_EQ(0, std::memcmp(&virtualGuid, &seen.reportedGuid, sizeof virtualGuid));
        EXPECT_EQ(expects ? 1 : 0, seen.callerValue);
    }
}

/* With security plug-ins each pair goes through its match's security: a
 * protected reader is registered with the crypto plug-in and stays
 * unreported until the crypto exchange completes, an unprotected one is
 * matched at once, a protected writer without a crypto handle of its own
 * is refused; removing the reader gives its handle back once. */
TEST_F(PsServiceLinkWriterTest, WithSecurityEachPairGoesThroughItsMatchSecurity)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    const REDAWeakReference guarded = makeWriter(0x80000203, true);
    withWriter(guarded, [](PRESPsServiceWriterRW *w) { w->qos.securityAttributeMask = 0x04; });
    CountedMatchCrypto crypto;
    crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAREADER);

    struct Case {
        const char *name;
        uint32_t oid;
        uint32_t mask;
        bool registered; /* with the crypto plug-in, as a reader */
        bool reported;
        bool guardedCompatible; /* else the protected writer's pair fails matching first */
    };
    const Case cases[] = {
        {"no attributes announced", 0x80000004, 0x80000000u, false, true, true},
        {"unprotected attributes", 0x80000104, 0x01, false, true, true},
        {"submessage protection", 0x80000204, 0x04, true, false, true},
        {"payload protection", 0x80000304, 0x10, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoteReader d;
        d.oid = c.oid;
        d.securityMask = c.mask;
        const REDAWeakReference reader = addRemoteReader(d);
        LogCapture log;
        const size_t before = crypto.live.size();
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        bool found = false, refused = false;
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId != c.oid) continue;
            if (m.key.localOid == 0x80000203u) {
                refused = m.rw.state != PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                          m.rw.remoteCryptoHandle == nullptr && m.rw.matchReported == 0;
                continue;
            }
            found = true;
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(c.registered, m.rw.remoteCryptoHandle != nullptr);
            EXPECT_EQ(0, m.rw.cryptoReady) << "no tokens exchanged";
            EXPECT_EQ(c.reported ? 1 : 0, m.rw.matchReported);
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(refused) << "the protected writer has no crypto handle of its own";
        EXPECT_EQ(c.guardedCompatible, log.contains("local endpoint crypto handle")) << log.text();
        ASSERT_EQ(before + (c.registered ? 1 : 0), crypto.live.size());
        if (c.registered) {
            EXPECT_EQ(PRES_SECURITY_ENDPOINT_CLASS_READER, *crypto.live.back());
        }
    }
    EXPECT_EQ(2, publicationMatched(writer).totalCount) << "only the unprotected readers";
    EXPECT_EQ(0, publicationMatched(guarded).totalCount);

    const std::vector<int *> live = crypto.live;
    ASSERT_EQ(2u, live.size());
    for (const Case &c : cases) {
        const MIGRtpsGuid guid = guidOf(c.oid);
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << c.name;
    }
    EXPECT_TRUE(crypto.live.empty()) << "every registered reader given back";
    EXPECT_EQ(live, crypto.released) << "each once";
    crypto.uninstall(participant);
}

TEST_F(PsServiceLinkWriterTest, ReadersThatCannotMatchLeaveNoRecordOrAnUnmatchedOne)
{
    const REDAWeakReference reliableWriter = makeWriter(0x80000003, true);
    const REDAWeakReference bestEffortWriter = makeWriter(0x80000103, false);
    struct Case {
        const char *what;
        RemoteReader reader;
        size_t records;  /* match records made */
        int inconsistent; /* inconsistent topics counted on "A" */
    } cases[] = {
        {"not ready", {0x80000204, true, 0}, 0, 0},
        {"isolated kind 60", {0x8000033c, false}, 0, 2},
        {"keyed reader of a keyless topic", {0x80000407, false}, 0, 2},
        {"builtin bit of one side only", {0x80000584, false}, 0, 2},
    };
    for (const Case &c : cases) {
        removeAll(service->writerReaderMatchCursor[0], nullptr);
        PRESInconsistentTopicStatus before = {};
        ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(topics[0], &before, 0, worker));
        const REDAWeakReference reader = addRemoteReader(c.reader);
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << c.what;
        EXPECT_EQ(c.records, matches().size()) << c.what;
        PRESInconsistentTopicStatus after = {};
        ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(topics[0], &after, 0, worker));
        EXPECT_EQ(c.inconsistent, after.totalCount - before.totalCount) << c.what;
        EXPECT_FALSE(log.contains("assert remote")) << c.what << log.text();
    }
    EXPECT_EQ(0, publicationMatched(reliableWriter).totalCount);
    EXPECT_EQ(0, publicationMatched(bestEffortWriter).totalCount);

    /* a reader removed before its deferred link: success, nothing made */
    RemoteReader gone;
    gone.oid = 0x80000604;
    const REDAWeakReference goneWR = addRemoteReader(gone);
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteReaderCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &goneWR));
        ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }
    removeAll(service->writerReaderMatchCursor[0], nullptr);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &goneWR, worker));
    EXPECT_TRUE(log.contains("!goto WR pres psRemoteReader")) << log.text();
    EXPECT_EQ(0u, matches().size());
}

class PsServiceLinkWriterTypeTest : public PsServiceLinkWriterFixture {
protected:
    void adjustParticipantProperty(PRESParticipantProperty *p) override
    {
        p->typeObjectMaxDeserializedLength = 1 << 16;
    }
};

/* A remote reader's type is judged under the reader's announced kind and
 * each local writer's own type consistency options: a reader with a
 * renamed member is matched only by the writer that ignores member names,
 * one with a smaller string bound only by the one that ignores bounds;
 * each refused pair is an inconsistent topic. */
TEST_F(PsServiceLinkWriterTypeTest, EachWritersTypeConsistencyOptionsDecideTheReadersType)
{
    AssignabilityOptionTypes types(participant, worker);
    const uint32_t writerOids[3] = {0x80000003, 0x80000103, 0x80000203};
    for (int i = 0; i < 3; ++i) {
        const REDAWeakReference writer = makeWriter(writerOids[i], true);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->created.typeObject = types.base;
            w->enabled.properties.ignoreMemberNames = i == 1;
            w->enabled.properties.ignoreSequenceBounds = i == 2;
        });
    }
    struct Case {
        const char *what;
        uint32_t readerOid;
        REDAWeakReference typeObject;
        bool matched[3]; /* by writer: no option, names ignored, bounds ignored */
    } const cases[] = {
        {"the same type", 0x80000204, types.base, {true, true, true}},
        {"a member renamed", 0x80000304, types.renamed, {false, true, false}},
        {"a smaller string bound", 0x80000404, types.narrow, {false, false, true}},
    };
    int refused = 0;
    for (const Case &c : cases) {
        RemoteReader reader;
        reader.oid = c.readerOid;
        reader.typeConsistencyKind = 1;
        reader.typeObject = c.typeObject;
        const REDAWeakReference r = addRemoteReader(reader);
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &r, worker)) << c.what;
        for (int i = 0; i < 3; ++i) {
            int pairs = 0;
            for (const Match &m : matches()) {
                if (m.key.remoteGuid.objectId == c.readerOid && m.key.localOid == writerOids[i]) {
                    ++pairs;
                }
            }
            EXPECT_EQ(c.matched[i] ? 1 : 0, pairs) << c.what << ", writer " << i;
            if (!c.matched[i]) ++refused;
        }
        PRESInconsistentTopicStatus s = {};
        ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(topics[0], &s, 0, worker));
        EXPECT_EQ(refused, s.totalCount) << c.what;
    }
}

TEST_F(PsServiceLinkWriterTest, AReliableReaderOfABestEffortWriterIsOfferedIncompatibleOnce)
{
    ReaderSocket socket;
    const REDAWeakReference writer = makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[0].rw.state);
    EXPECT_EQ(0u, m[0].rw.compatible);
    EXPECT_EQ(0u, m[0].rw.serviceMask);
    EXPECT_EQ(0, m[0].rw.matchReported);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        const PRESIncompatibleQosStatus &s = w->statuses.offeredIncompatibleQos;
        EXPECT_EQ(PRES_QOS_POLICY_ID_RELIABILITY, s.lastPolicyId);
        EXPECT_EQ(1, s.totalCount);
        /* no listener took it: the condition is triggered and the change
         * stays for the application to read */
        EXPECT_EQ(1, s.totalCountChange);
        EXPECT_NE(0u, w->writer.statusCondition.changedStatuses & PRES_STATUS_OFFERED_INCOMPATIBLE_QOS);
        EXPECT_EQ(0, w->statuses.publicationMatched.totalCount);
    });
    /* linked again (the reader asserted twice): the unmatched record is
     * left to the change operations, nothing is counted twice */
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    EXPECT_EQ(1u, matches().size());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->statuses.offeredIncompatibleQos.totalCount);
    });
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
}

TEST_F(PsServiceLinkWriterTest, BestEffortAndDelegatedReadersGoToTheBestEffortService)
{
    ReaderSocket socket;
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->enabled.properties.delegateReliability = 1;
        w->qos.durability.kind = 2; /* TRANSIENT: offers what every reader asks */
    });
    struct Case {
        const char *what;
        uint32_t oid;
        bool reliable;
        int32_t durability;
        uint32_t mask;
        const char *service;
    } cases[] = {
        {"best-effort reader", 0x80000004, false, 0, PRES_PS_SERVICE_MATCH_BEST_EFFORT,
         "best effort writer"},
        {"TRANSIENT reader, delegated reliability", 0x80000104, true, 2,
         PRES_PS_SERVICE_MATCH_BEST_EFFORT, "best effort writer"},
        {"VOLATILE reliable reader", 0x80000204, true, 0, PRES_PS_SERVICE_MATCH_RELIABLE,
         "reliable writer"},
    };
    int32_t expectedMatched = 0;
    for (const Case &c : cases) {
        RemoteReader d;
        d.oid = c.oid;
        d.reliable = c.reliable;
        d.durability = c.durability;
        d.port = socket.port();
        const REDAWeakReference reader = addRemoteReader(d);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << c.what << log.text();
        ++expectedMatched;
        bool found = false;
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId != c.oid) continue;
            found = true;
            EXPECT_EQ(c.mask, m.rw.serviceMask) << c.what;
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state) << c.what;
        }
        EXPECT_TRUE(found) << c.what;
        EXPECT_TRUE(log.contains(std::string("local 0x80000003 in ") + c.service + " service"))
            << c.what << log.text();
        EXPECT_EQ(expectedMatched, publicationMatched(writer).currentCount) << c.what;
    }
}

/* The reliable reader activity counts the pairs the reliable writer
 * service keeps, whose activity it reports: a reliable TRANSIENT reader
 * the writer delegates to the best-effort service is matched and
 * unmatched without moving it, whichever way it goes (its removal, its
 * change that unmatches it, the local writer's change that unmatches
 * it), while a VOLATILE reliable reader beside it counts as active. */
TEST_F(PsServiceLinkWriterTest, ADelegatedReaderLeavesTheReliableReaderActivityAsItFoundIt)
{
    enum class Way { REMOVED, CHANGED, WRITER_CHANGED };
    const struct {
        const char *what;
        Way way;
    } cases[] = {{"the reader removed", Way::REMOVED},
                 {"the reader unmatched by its change", Way::CHANGED},
                 {"the writer unmatched by its change", Way::WRITER_CHANGED}};
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    uint32_t i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ++i;
        const uint32_t writerOid = 0x80000003 + (i << 8);
        const REDAWeakReference writer = makeWriter(writerOid, true);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->enabled.properties.delegateReliability = 1;
            w->qos.durability.kind = 2; /* TRANSIENT: offers what every reader asks */
        });
        const auto activity = [&] {
            PRESReliableReaderActivityChangedStatus a = {};
            withWriter(writer, [&](PRESPsServiceWriterRW *w) {
                a = w->statuses.reliableReaderActivityChanged;
            });
            return a;
        };
        RemoteReader volatileReader;
        volatileReader.oid = 0x80000004 + (i << 16);
        volatileReader.port = socket.port();
        RemoteReader delegated = volatileReader;
        delegated.oid += 0x100;
        delegated.durability = 2;
        const REDAWeakReference first = addRemoteReader(volatileReader);
        const REDAWeakReference second = addRemoteReader(delegated);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &first, worker)) << log.text();
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &second, worker)) << log.text();
        ASSERT_EQ(2, publicationMatched(writer).currentCount) << log.text();
        EXPECT_EQ(1, activity().activeCount) << "the VOLATILE reader only";
        EXPECT_EQ(0, activity().inactiveCount);

        const MIGRtpsGuid delegatedGuid = guidOf(delegated.oid);
        const auto refuseDeadline = [&] {
            modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
                service->remoteReaderCursor[0], second,
                [](PRESPsServiceRemoteReaderRW *rw) {
                    rw->deadline = {1, 0};
                },
                worker);
            withWriter(writer, [](PRESPsServiceWriterRW *w) { w->qos.deadline = {5, 0}; });
        };
        switch (c.way) {
        case Way::REMOVED:
            ASSERT_EQ(1,
                      PRESPsService_removeRemoteReaderInWrrTable(service, &delegatedGuid, worker))
                << log.text();
            break;
        case Way::CHANGED: {
            refuseDeadline();
            const PRESPsServiceEndpointEventStorage event = {second, delegated.oid};
            ASSERT_EQ(1, PRESPsService_modifyRemoteReaderInWrrTable(service, &event, worker))
                << log.text();
            break;
        }
        case Way::WRITER_CHANGED: {
            refuseDeadline();
            const PRESPsServiceEndpointEventStorage event = {writer, writerOid};
            ASSERT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker))
                << log.text();
            break;
        }
        }
        EXPECT_EQ(1, publicationMatched(writer).currentCount) << log.text();
        EXPECT_EQ(1, activity().activeCount) << log.text();
        EXPECT_EQ(0, activity().inactiveCount) << log.text();
    }
}

TEST_F(PsServiceLinkWriterTest, AnEnabledWriterIsLinkedWithTheKnownReadersByItsEvent)
{
    ReaderSocket socket;
    /* the first writer gives the readers their topic-type pair */
    const REDAWeakReference first = makeWriter(0x80000003, true);
    makeWriter(0x80000103, true, 1); /* topic "B" */
    RemoteReader d;
    d.port = socket.port();
    d.oid = 0x80000004;
    addRemoteReader(d);
    d.oid = 0x80000104;
    addRemoteReader(d);
    d.oid = 0x80000204;
    d.topic = 1;
    addRemoteReader(d);
    EXPECT_EQ(0u, matches().size()); /* the link events wait for the post-enable step */
    LogCapture threadLog;
    const REDAWeakReference second = makeWriter(0x80000303, true);
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    /* every writer's event runs on the event thread: "A" writers with two
     * readers each, the "B" writer with its one */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (matches().size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<Match> m = matches();
    ASSERT_EQ(5u, m.size());
    for (const Match &match : m) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match.rw.state);
        EXPECT_EQ(match.key.remoteGuid.objectId == 0x80000204, match.key.localOid == 0x80000103);
    }
    EXPECT_EQ(2, publicationMatched(first).currentCount);
    EXPECT_EQ(2, publicationMatched(second).currentCount);
    EXPECT_EQ(5, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000104, 0x80000303, 5));
    EXPECT_FALSE(threadLog.contains("deadlock risk")) << threadLog.text();
    EXPECT_FALSE(threadLog.contains("!")) << threadLog.text();

    /* linked again, nothing changes; a writer no longer enabled and one
     * whose record is gone are successes */
    PresMasks masks{0xFFFF, 0xFF};
    threadLog.clear();
    LogCapture &log = threadLog;
    EXPECT_EQ(1, PRESPsService_linkToRemoteReader(service, &second, worker));
    EXPECT_EQ(5u, matches().size());
    EXPECT_EQ(2, publicationMatched(second).totalCount);
    withWriter(second, [&](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    EXPECT_EQ(1, PRESPsService_linkToRemoteReader(service, &second, worker));
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    withWriter(second, [&](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    const REDAWeakReference gone = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(1, PRESPsService_linkToRemoteReader(service, &gone, worker));
    EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
}

class PsServiceLinkWriterMaximumTest : public PsServiceLinkWriterTest {
protected:
    PsServiceLinkWriterMaximumTest() { maxMatches = 2; }
};

TEST_F(PsServiceLinkWriterMaximumTest, TheMaximumHoldsForUserReadersOnly)
{
    ReaderSocket socket;
    makeWriter(0x80000003, true);
    makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004; /* matched with the reliable writer, unmatched with the other */
    d.port = socket.port();
    const REDAWeakReference first = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &first, worker));
    ASSERT_EQ(2u, matches().size());
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    d.oid = 0x80000104;
    const REDAWeakReference third = addRemoteReader(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &third, worker));
    EXPECT_EQ(2u, matches().size());
    EXPECT_TRUE(log.contains("pres writer matching remote reader exceed maximum count 2"))
        << log.text();
    EXPECT_TRUE(PRESPsService_isUserReaderKind(0x80000104));
    for (uint32_t builtin : {0x000100c4u, 0x000100c7u, 0x0001003cu, 0x0001003fu}) {
        EXPECT_FALSE(PRESPsService_isUserReaderKind(builtin)) << std::hex << builtin;
    }
}

class PsServiceLinkWriterLimitedReferencesTest : public PsServiceLinkWriterTest {
protected:
    PsServiceLinkWriterLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A writer-reader match whose record gets no weak reference (the database
 * ran out of them) fails the link and leaves no record or count, so the
 * reader linked again once references are there is matched, counted and
 * reported once, and the writer heartbeats it. */
TEST_F(PsServiceLinkWriterLimitedReferencesTest, AMatchWithoutReferenceIsMadeAnewByTheNextLink)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    {
        WeakReferencePadding padding(database, worker);
        padding.leave(0);
        {
            LogCapture log;
            EXPECT_EQ(0, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        }
        padding.release();
    }
    EXPECT_TRUE(matches().empty()) << "a record of the failed link";
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(0, publicationMatched(writer).totalCount);

    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m[0].rw.serviceMask);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1, publicationMatched(writer).totalCount);
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));
}

TEST(PsServiceLinkRules, KindsAndLegacyPeers)
{
    struct Case {
        uint32_t writer, reader;
        bool consistent;
    } cases[] = {
        {0x103, 0x104, true},  {0x102, 0x107, true},  {0x103, 0x107, false}, {0x102, 0x104, false},
        {0x103, 0x13c, false}, {0x102, 0x13d, false}, {0x1c3, 0x104, false}, {0x1c3, 0x1c4, true},
        {0x143, 0x104, true},  {0x142, 0x107, true},  {0x103, 0x144, true},  {0x102, 0x147, true},
        {0x103, 0x14c, false}, {0x105, 0x104, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.consistent, PRESPsService_areKindsConsistent(c.writer, c.reader))
            << std::hex << c.writer << " " << c.reader;
    }
    const PRESProductVersion v4 = {0x33, 0x34, 0x62, 0};
    const PRESProductVersion newer = {0x33, 0x35, 0x00, 0};
    const PRESProductVersion negative = {-1, 0x40, 0x00, 0};
    EXPECT_TRUE(PRESPsService_isLegacyPeer(MIG_RTPS_VENDOR_ID, &v4));
    EXPECT_FALSE(PRESPsService_isLegacyPeer(MIG_RTPS_VENDOR_ID, &newer));
    EXPECT_FALSE(PRESPsService_isLegacyPeer(MIG_RTPS_VENDOR_ID, &negative)); /* minor 0x40 */
    EXPECT_FALSE(PRESPsService_isLegacyPeer(static_cast<uint16_t>(MIG_RTPS_VENDOR_ID + 1), &v4));
}

/* A writer's further readers join its list of unfiltered matches (neither
 * announces a multicast locator), whose links lie in the match records of
 * the readers before them, while another thread copies those records
 * optimistically, as the statuses and the tests do: the links are stored
 * as the copies read them (ThreadSanitizer, scripts/tsan-threads), and
 * the list holds every reader. */
TEST_F(PsServiceLinkWriterTest, FurtherReadersJoinTheUnfilteredListWhileMatchesAreCopied)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    constexpr int kReaders = 12;
    RemoteReader d;
    d.port = socket.port();
    d.oid = 0x80000004;
    const REDAWeakReference first = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &first, worker));
    std::atomic<int> copies{0};
    jixtest::MatchCopyThread copier(factory, [&](REDAWorker *w) {
        copies += static_cast<int>(readMatches(service->writerReaderMatchCursor[0], w).size());
        return true;
    });
    /* the copies run before the first further reader comes */
    copier.expectCopying();
    for (int i = 1; i < kReaders; ++i) {
        d.oid = 0x80000004u + static_cast<uint32_t>(i) * 0x100u;
        const REDAWeakReference reader = addRemoteReader(d);
        EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    }
    copier.stop();
    EXPECT_GT(copies.load(), 0) << copier.passes() << " passes";
    EXPECT_EQ(static_cast<size_t>(kReaders), matches().size());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_TRUE(w->enabled.properties.filterOptimization) << "the readers need the list";
        REDAInlineList &list = w->link.unfilteredMatches;
        EXPECT_EQ(kReaders, list.size);
        int linked = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            EXPECT_EQ(&list, n->inlineList);
            ++linked;
        }
        EXPECT_EQ(kReaders, linked);
    });
}


/* A writer of three channels (one history session each, every channel on
 * a socket of its own) and readers with and without a filter: a reader is
 * registered with the writer services on exactly the channels its filter
 * intersects, under the channel's object id, in one match record and one
 * report, and the channels' sessions heartbeat it only on those channels'
 * locators. */
class PsServiceLinkWriterChannelTest : public LinkWriterSteps<PsServiceLinkWriterFixture> {
protected:
    void SetUp() override
    {
        channelSeqMax = 4;
        fillChannelFilters(&filter, channels, expressions, 3, kSql);
        for (int j = 0; j < 3; ++j) {
            channels[j].locators.count = 1;
            channels[j].locators.locators[0] = socketLocator(sockets[j].port());
        }
        writerEnds.adjustWriterRecord = [this](PRESPsServiceWriterRW *w) {
            w->enabled.channelCount = 3;
            w->link.locatorFilter = &filter;
        };
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        /* the channels' and readers' filter class, which the writer
         * compiles its channel filters with */
        const PRESContentFilterTypeFunctions f = filterType;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, kSql, &f, 0,
                                                              worker));
        registered = true;
    }
    void TearDown() override
    {
        if (registered) {
            /* the readers' filters linking compiled, the writers, then the type */
            REDACursor *c = nullptr;
            EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
                service->writerReaderMatchCursor[0], &c, nullptr, worker));
            if (c != nullptr) {
                REDACursor_gotoTopFnc(c);
                while (REDACursor_gotoNextFnc(c)) {
                    auto *m = static_cast<PRESPsServiceMatchingRW *>(
                        REDACursor_modifyReadWriteArea(c, nullptr));
                    if (m != nullptr && m->contentFilterPolicy != nullptr) {
                        PRESParticipant_finalizeContentFilteredTopicPolicy(m->contentFilterPolicy);
                        REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool,
                                                        m->contentFilterPolicy);
                        m->contentFilterPolicy = nullptr;
                    }
                    if (m != nullptr) REDACursor_finishReadWriteArea(c);
                }
                REDACursor_finish(c);
            }
            /* the writers' channel filters hold the type until the
             * writers go */
            {
                LogCapture quiet;
                writerEnds.tearDown();
            }
            int reason = 0;
            void *object = nullptr;
            EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, kSql,
                                                                    &object, worker));
        }
        PsServiceLinkWriterFixture::TearDown();
    }

    /* Adds a reader oid (its unicast locator a socket nobody reads)
     * filtered by expression of the channels' class. */
    REDAWeakReference addReader(uint32_t oid, char *expression)
    {
        static char className[] = "VALUE_IS";
        RemoteReader d;
        d.oid = oid;
        d.filterClass = className;
        d.filterExpression = expression;
        d.port = unread.port();
        return addRemoteReader(d);
    }

    /* Links a reader oid (its unicast locator a socket nobody reads) with
     * the writers, filtered by expression. */
    void linkReader(uint32_t oid, char *expression)
    {
        const REDAWeakReference reader = addReader(oid, expression);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    }

    /* Whether a DATA or session DATA from writerOid reaches socket within
     * seconds. */
    static bool dataArrives(ReaderSocket &socket, uint32_t writerOid, double seconds)
    {
        return socket.visitSubmessages(static_cast<int>(seconds * 1000),
                                       [&](const uint8_t *s, size_t length, bool) {
                                           return (s[0] == MIG_RTPS_DATA_SESSION || s[0] == 0x15) &&
                                                  length >= 12 &&
                                                  ReaderSocket::word(s + 12) == writerOid;
                                       });
    }

    /* Registers kOtherClass, a filter class other than the channels'.
     * Returns: whether it was registered. */
    bool registerOtherClass()
    {
        const PRESContentFilterTypeFunctions f = valueis::functions();
        return PRESParticipant_registerContentFilterType(participant, nullptr, kOtherClass, &f, 0,
                                                         worker) != 0;
    }
    static char kOtherClass[];

    /* The body of ASampleGoesOnTheChannelsWhoseFilterItPasses (below). */
    void sampleGoesOnTheChannelsWhoseFilterItPasses();

    /* Reads what the sockets hold until they are quiet. */
    void drain()
    {
        for (ReaderSocket &s : sockets) (void)dataArrives(s, 0, 0.3);
    }

    /* the filter class's operations (set before SetUp) */
    PRESContentFilterTypeFunctions filterType = valueis::functions();
    bool registered = false;
    ReaderSocket unread;
    static constexpr const char *kSql = "VALUE_IS";
    char expressions[3][8] = {"id = 0", "id = 1", "id = 2"};
    /* one socket per channel, which the filter's channels name */
    ReaderSocket sockets[3];
    PRESLocatorFilterChannel channels[3];
    PRESLocatorFilterQosProperty filter;
};

char PsServiceLinkWriterChannelTest::kOtherClass[] = "VALUE_IS_ELSEWHERE";

TEST_F(PsServiceLinkWriterChannelTest, AReaderIsRegisteredOnTheChannelsItsFilterSelects)
{
    for (const ReaderSocket &s : sockets) ASSERT_TRUE(s.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(3, w->sessions.count); });
    static char sql[] = "VALUE_IS";
    static char second[] = "id = 2", none[] = "", other[] = "id = 1 OR id = 0";
    struct Case {
        const char *what;
        char *filterClass, *expression;
        bool channel[3]; /* registered on channel j */
    } const cases[] = {
        {"the filter selects channel 2", sql, second, {false, false, true}},
        {"channels 0 and 1", sql, other, {true, true, false}},
        {"an empty expression", sql, none, {true, true, true}},
        {"no filter", nullptr, nullptr, {true, true, true}},
    };
    uint32_t readerOid = 0x80000004;
    int32_t matched = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoteReader d;
        d.oid = readerOid;
        d.filterClass = c.filterClass;
        d.filterExpression = c.expression;
        const REDAWeakReference reader = addRemoteReader(d);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        ++matched;
        std::vector<Match> pair;
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId == readerOid) pair.push_back(m);
        }
        ASSERT_EQ(1u, pair.size());
        EXPECT_EQ(kWriter, pair[0].key.localOid);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, pair[0].rw.state);
        EXPECT_EQ(1, pair[0].rw.matchReported);
        const PRESPsServiceLocatorFilterMatchStatus &status = pair[0].rw.locatorFilterMatchStatus;
        if (c.filterClass != nullptr && c.expression[0] != '\0') {
            ASSERT_EQ(3, status.length);
            ASSERT_NE(nullptr, status.entries);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(c.channel[j] ? 1 : 0, status.entries[j].matches) << j;
        }
        for (uint32_t j = 0; j < 3; ++j) {
            char line[64];
            std::snprintf(line, sizeof line, "local 0x%x in reliable writer service",
                          static_cast<unsigned>(kWriter + (j << 8)));
            EXPECT_EQ(c.channel[j], log.contains(line)) << j << log.text();
        }
        EXPECT_EQ(matched, publicationMatched(writer).totalCount);
        EXPECT_EQ(matched, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
        /* each registered channel's session heartbeats the reader
         * (HEARTBEAT_SESSION, from the channel's object id) on the
         * channel's own locator; the others stay silent */
        for (int j = 0; j < 3; ++j) {
            if (c.channel[j]) {
                EXPECT_TRUE(sockets[j].waitForSubmessage(MIG_RTPS_HEARTBEAT_SESSION, readerOid,
                                                         kWriter + (uint32_t(j) << 8), 5))
                    << j;
            }
        }
        for (int j = 0; j < 3; ++j) {
            if (!c.channel[j]) {
                EXPECT_FALSE(sockets[j].waitForSubmessage(MIG_RTPS_HEARTBEAT_SESSION, readerOid,
                                                          kWriter + (uint32_t(j) << 8), 1))
                    << j;
            }
        }
        readerOid += 0x100;
    }
}

/* A reader linked on the one channel its filter selects changes its
 * filter to another class than the channels': every channel then passes
 * it (the channels cannot judge a filter of another class), so the
 * refresh registers it on all three and its removal takes it off all
 * three; what its earlier filter selected no longer holds any back. */
TEST_F(PsServiceLinkWriterChannelTest, AFilterOfAnotherClassTakesEveryChannel)
{
    ASSERT_TRUE(registerOtherClass());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char second[] = "id = 2", first[] = "id = 1";
    const REDAWeakReference reader = addReader(0x80000004, second);
    const auto registeredOn = [](const std::string &text) {
        std::vector<bool> on;
        for (uint32_t j = 0; j < 3; ++j) {
            char line[64];
            std::snprintf(line, sizeof line, "local 0x%x in reliable writer service",
                          static_cast<unsigned>(kWriter + (j << 8)));
            on.push_back(text.find(line) != std::string::npos);
        }
        return on;
    };
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ((std::vector<bool>{false, false, true}), registeredOn(log.text())) << log.text();

    log.clear();
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) {
            rw->contentFilterProperty.filterClassName = kOtherClass;
            rw->contentFilterProperty.filterExpression = first;
        },
        worker);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_EQ((std::vector<bool>{true, true, true}), registeredOn(log.text())) << log.text();
    EXPECT_EQ(0u, modifyremote::countOf(log.text(), "remove remote")) << log.text();

    log.clear();
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(3u, modifyremote::countOf(log.text(), "remove remote")) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    void *object = nullptr;
    EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, nullptr, kOtherClass,
                                                            &object, worker));
}

/* A reader of a writer of three channels refreshed again and again while
 * its match records are copied, its filter moving from channel to
 * channel, to another class (every channel) and to none: the channels'
 * judgement in the match is stored while a copy may read it, and the
 * reader ends on the channel of its last filter. */
TEST_F(PsServiceLinkWriterChannelTest, RefreshesWhileMatchesAreCopiedLeaveTheChannelsWhole)
{
    ASSERT_TRUE(registerOtherClass());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char sql[] = "VALUE_IS";
    static char zero[] = "id = 0", one[] = "id = 1", two[] = "id = 2";
    const REDAWeakReference reader = addReader(0x80000004, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    struct Change {
        char *className; /* none: no filter */
        char *expression;
    };
    const Change changes[] = {{sql, one},         {kOtherClass, zero}, {sql, two},
                              {nullptr, nullptr}, {sql, zero},        {sql, one}};
    refreshWhileMatchesAreCopied(service, factory, worker, reader, writer, 6, [&](int k) {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->contentFilterProperty.filterClassName = changes[k].className;
                rw->contentFilterProperty.filterExpression = changes[k].expression;
            },
            worker);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    const PRESPsServiceLocatorFilterMatchStatus &status = m[0].rw.locatorFilterMatchStatus;
    ASSERT_NE(nullptr, status.entries);
    ASSERT_EQ(3, status.length);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0}),
              (std::vector<int32_t>{status.entries[0].matches, status.entries[1].matches,
                                    status.entries[2].matches}));
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
}

/* Every allocation of linking a filtered reader with the writer of three
 * channels failing in turn, on a worker new to the tables (a reader of
 * channel 2, one of channels 0 and 1): the worker's areas as they were,
 * and what the failed link kept goes with the reader's removal (no
 * record, the match count and the writer's matched count at 0); linked
 * again without failure the pair is matched on the channels its filter
 * selects, as in a complete run. */
TEST_F(PsServiceLinkWriterChannelTest, AFailedLinkOfAFilteredReaderLeavesNothingTheRemovalKeeps)
{
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char sql[] = "VALUE_IS";
    static char second[] = "id = 2", firstTwo[] = "id = 1 OR id = 0";
    struct Case {
        const char *what;
        uint32_t oid;
        char *expression;
        int32_t channel[3]; /* the filter's verdict on channel j */
    } const cases[] = {
        {"a reader of channel 2", 0x80000004, second, {0, 0, 1}},
        {"a reader of channels 0 and 1", 0x80000104, firstTwo, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        RemoteReader d;
        d.oid = c.oid;
        d.filterClass = sql;
        d.filterExpression = c.expression;
        d.port = unread.port();
        const REDAWeakReference reader = addRemoteReader(d);
        /* the pair on the channels its filter selects */
        sweepReaderLink(c.what, reader, guidOf(c.oid), writer,
                        [&](const Match &m, const char *when, int step) {
                            const PRESPsServiceLocatorFilterMatchStatus &status =
                                m.rw.locatorFilterMatchStatus;
                            ASSERT_EQ(3, status.length) << c.what << when << step;
                            ASSERT_NE(nullptr, status.entries) << c.what << when << step;
                            for (int j = 0; j < 3; ++j) {
                                EXPECT_EQ(c.channel[j], status.entries[j].matches)
                                    << c.what << when << step << j;
                            }
                        });
        if (HasFailure()) return;
    }
}

/* Readers of the vendor-specific kinds are not counted against the
 * writer-reader match maximum, yet each of them filtered by a channelled
 * writer holds a channel status buffer: with both match maxima set, a
 * user reader that comes after them still gets its status and is matched
 * on the channels its filter selects. */
class PsServiceLinkWriterChannelStatusTest : public PsServiceLinkWriterChannelTest {
protected:
    PsServiceLinkWriterChannelStatusTest()
    {
        maxMatches = 1;
        remoteWriterMaxMatches = 1;
    }
};

TEST_F(PsServiceLinkWriterChannelStatusTest, AUserReaderAfterUncountedFilteredReadersGetsItsStatus)
{
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char second[] = "id = 2";
    for (uint32_t vendorReader : {0x80000144u, 0x80000244u, 0x80000344u}) {
        linkReader(vendorReader, second);
    }
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    constexpr uint32_t kUserReader = 0x80000004;
    linkReader(kUserReader, second);
    int matched = 0;
    for (const Match &m : matches()) {
        SCOPED_TRACE(m.key.remoteGuid.objectId);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
        const PRESPsServiceLocatorFilterMatchStatus &status = m.rw.locatorFilterMatchStatus;
        ASSERT_EQ(3, status.length);
        ASSERT_NE(nullptr, status.entries);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(j == 2 ? 1 : 0, status.entries[j].matches) << j;
        ++matched;
    }
    EXPECT_EQ(4, matched);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(4, publicationMatched(writer).currentCount);
}

/* Each sample goes into the sessions of the channels whose filter it
 * passes, and each channel's session sends it on that channel's locator:
 * with a reader of channel 2 only, a value of 2 is sent on channel 2 and
 * the others on none (no reader listens to channels 0 and 1); once a
 * reader of channels 0 and 1 is linked too, 0 and 1 go on their own
 * channels only. */
/* The same writer of a type without a sample the filters can read (a
 * dynamic-data plug-in: no sample creation, no deserialization), whose
 * filter class evaluates serialized data only: the channels judge each
 * write by its serialized form. */
class PsServiceLinkWriterSerializedChannelTest : public PsServiceLinkWriterChannelTest {
protected:
    void SetUp() override
    {
        filterType = valueis::serializedFunctions();
        writerEnds.adjustType = [](PRESTypePlugin *t) {
            t->kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
            t->createSampleFnc = nullptr;
            t->destroySampleFnc = nullptr;
            t->deserializeFnc = nullptr;
        };
        PsServiceLinkWriterChannelTest::SetUp();
    }
};

TEST_F(PsServiceLinkWriterChannelTest, ASampleGoesOnTheChannelsWhoseFilterItPasses)
{
    sampleGoesOnTheChannelsWhoseFilterItPasses();
}

TEST_F(PsServiceLinkWriterSerializedChannelTest, ASampleGoesOnTheChannelsWhoseFilterItPasses)
{
    sampleGoesOnTheChannelsWhoseFilterItPasses();
}

void PsServiceLinkWriterChannelTest::sampleGoesOnTheChannelsWhoseFilterItPasses()
{
    for (const ReaderSocket &s : sockets) ASSERT_TRUE(s.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    PRESPsWriter *h = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(3, w->sessions.count);
        h = &w->writer;
    });
    ASSERT_NE(nullptr, h);
    static char second[] = "id = 2", firstTwo[] = "id = 1 OR id = 0";
    struct Step {
        char *link;       /* a reader linked before the writes (NULL: none) */
        uint32_t value;   /* written */
        bool channel[3];  /* the channels that send it */
    };
    const Step steps[] = {
        {second, 2, {false, false, true}},
        {nullptr, 0, {false, false, false}},
        {nullptr, 7, {false, false, false}},
        {firstTwo, 0, {true, false, false}},
        {nullptr, 1, {false, true, false}},
        {nullptr, 2, {false, false, true}},
    };
    uint32_t readerOid = 0x80000004;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.value);
        if (step.link != nullptr) {
            linkReader(readerOid, step.link);
            readerOid += 0x100;
        }
        drain();
        LogCapture log;
        uint32_t value = step.value;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr,
                                                worker))
            << reason << log.text();
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(step.channel[j], dataArrives(sockets[j], kWriter + (uint32_t(j) << 8),
                                                   step.channel[j] ? 5.0 : 1.0))
                << "channel " << j;
        }
    }
}

/* A writer of more channels than a remote writer may have (ten, every
 * channel filtered on "id = j" and sent to one socket nobody reads). */
class PsServiceLinkWriterManyChannelTest : public PsServiceLinkWriterChannelTest {
protected:
    static constexpr int kChannels = 10;
    void SetUp() override
    {
        channelSeqMax = kChannels;
        for (int j = 0; j < kChannels; ++j) {
            std::snprintf(manyExpressions[j], sizeof manyExpressions[j], "id = %c",
                          static_cast<char>('0' + j));
        }
        fillChannelFilters(&manyFilter, manyChannels, manyExpressions, kChannels, kSql);
        for (PRESLocatorFilterChannel &c : manyChannels) {
            c.locators.count = 1;
            c.locators.locators[0] = socketLocator(unread.port());
        }
        writerEnds.adjustWriterRecord = [this](PRESPsServiceWriterRW *w) {
            w->enabled.channelCount = kChannels;
            w->link.locatorFilter = &manyFilter;
        };
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = filterType;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, kSql, &f, 0,
                                                              worker));
        registered = true;
    }
    char manyExpressions[kChannels][8];
    PRESLocatorFilterChannel manyChannels[kChannels];
    PRESLocatorFilterQosProperty manyFilter;
};

/* A remote reader whose changed filter leaves a channel past the eighth
 * for the first one: the refresh withdraws it from the writer services,
 * and the removal of the reader then finds nothing left on it. */
TEST_F(PsServiceLinkWriterManyChannelTest, ARefreshWithdrawsALateChannelTheFilterNoLongerPasses)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(kChannels, w->sessions.count); });
    static char late[] = "id = 9", first[] = "id = 0";
    RemoteReader d;
    d.oid = 0x80000004;
    d.filterClass = const_cast<char *>(kSql);
    d.filterExpression = late;
    d.port = unread.port();
    const REDAWeakReference reader = addRemoteReader(d);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000903 in reliable writer service")) << log.text();
    EXPECT_FALSE(log.contains("local 0x80000003 in reliable writer service")) << log.text();

    log.clear();
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [&](PRESPsServiceRemoteReaderRW *rw) { rw->contentFilterProperty.filterExpression = first; },
        worker);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_TRUE(log.contains("assert remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_TRUE(log.contains("remove remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000903 in reliable writer service")) << log.text();

    /* the removal withdraws the channel the reader now has, and only it */
    log.clear();
    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(1u, modifyremote::countOf(log.text(), "remove remote")) << log.text();
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* The many-channel writer asking for application acknowledgment, so that
 * its history counts each channel a reader with a virtual GUID is on. */
class PsServiceLinkWriterManyChannelAckingTest : public PsServiceLinkWriterManyChannelTest {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->reliability.acknowledgmentKind = 1;
    }
    /* The references the writer's history holds to reader (0: none). */
    int32_t historyReferences(const REDAWeakReference &writer, const MIGRtpsGuid &reader)
    {
        int32_t count = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            if (w->historyDriver == nullptr) return;
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            const WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_findRemoteReader(
                h->remoteReaderManager, &reader, 0);
            count = r != nullptr ? r->referenceCount : 0;
        });
        return count;
    }
    /* An application-acknowledging reader of the SQL class on the unread
     * port, filtered by expression (kept by the caller). */
    RemoteReader ackingReader(char *expression)
    {
        RemoteReader d;
        d.oid = 0x80000004;
        d.filterClass = const_cast<char *>(kSql);
        d.filterExpression = expression;
        d.port = unread.port();
        d.appAck = true;
        return d;
    }
    /* The reader's filter becomes expression (kept by the caller) and the
     * reader is refreshed with writer. */
    int refilter(const REDAWeakReference &reader, const REDAWeakReference &writer, char *expression)
    {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                rw->contentFilterProperty.filterExpression = expression;
            },
            worker);
        return PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                worker);
    }
};

/* An application-acknowledging reader whose changed filters move it from
 * channel to channel and back is known to the writer's history once, for
 * the channel it is on: a channel a refresh withdraws gives its reference
 * back, so the one passing again is not counted twice and the reader's
 * removal leaves no record of it in the history. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AWithdrawnChannelGivesItsHistoryReferenceBack)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char late[] = "id = 9", first[] = "id = 0";
    RemoteReader d = ackingReader(late);
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1, historyReferences(writer, guid)) << log.text();
    for (char *expression : {first, late, first}) {
        SCOPED_TRACE(expression);
        ASSERT_EQ(1, refilter(reader, writer, expression)) << log.text();
        EXPECT_EQ(1, historyReferences(writer, guid)) << log.text();
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid)) << "the history keeps a reader that is gone";
}

/* A reader announcing a virtual GUID other than its own GUID is known to
 * the writer's history by the virtual GUID, the one the reliable writer
 * names it by when it asks for samples to send it and when it hands on
 * its APP_ACKs: linking, the activity reports, its APP_ACK and its
 * removal all reach that one record of the history, and none is made
 * under the reader's own GUID. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AReaderIsKnownToTheHistoryByItsVirtualGuid)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char one[] = "id = 0";
    RemoteReader d = ackingReader(one);
    d.historyTracking = 1;
    d.virtualOid = 0x80000A04;
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid), virtualGuid = guidOf(d.virtualOid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ(1, historyReferences(writer, virtualGuid)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid));

    const REDAWeakReference match = modifyremote::matchReference(
        service->writerReaderMatchCursor[0],
        [&](const PRESPsServiceMatchKey &k) { return k.remoteGuid.objectId == d.oid; }, worker);
    ASSERT_NE(nullptr, match.manager);
    COMMENDRemoteReaderInfo info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.octet, &match, sizeof match);
    const COMMENDWriterActivityListener *l = &service->commendListeners.writerActivityListener;
    ASSERT_EQ(1, PRESPsService_writerActivityListenerOnRemoteReaderInactive(l, &info, worker))
        << log.text();
    EXPECT_EQ(0, historyReferences(writer, virtualGuid)) << "inactive, still held";
    ASSERT_EQ(1, PRESPsService_writerActivityListenerOnRemoteReaderActive(l, &info, worker))
        << log.text();
    EXPECT_EQ(1, historyReferences(writer, virtualGuid)) << "active again, not held";
    EXPECT_EQ(0, historyReferences(writer, guid));

    /* the reliable writer hands the APP_ACK of the sample written on with
     * the reader's GUID and the one it reports; the history knows the
     * reader */
    MIGRtpsGuid ownVirtualGuid = {};
    PRESPsWriter *h = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ownVirtualGuid = w->qos.virtualGuid;
        h = &w->writer;
    });
    uint32_t value = 0;
    int32_t reason = 0;
    ASSERT_EQ(1,
              PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr, worker))
        << reason << log.text();
    REDASequenceNumberInterval interval;
    std::memset(&interval, 0, sizeof interval);
    interval.first = {0, 1};
    interval.last = {0, 1};
    MIGRtpsAppAckPerVirtualWriter part;
    MIGRtpsAppAckPerVirtualWriter_initialize(&part, &ownVirtualGuid, nullptr, &interval, 1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    MIGRtpsAppAck ack;
    std::memset(&ack, 0, sizeof ack);
    MIGRtpsAppAck_setFromList(&ack, &list);
    MIGRtpsAppAck_assertVirtualWriter(&ack, &part);
    COMMENDWriterHandle handle;
    std::memset(&handle, 0, sizeof handle);
    std::memcpy(handle.word, &writer, sizeof writer);
    const JIXNtpTime now = {0, 0};
    /* the virtual writers the history's record of the reader holds
     * application acknowledgments of (-1: no such record) */
    auto acknowledgedWriters = [&] {
        int32_t count = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            const WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_findRemoteReader(
                h->remoteReaderManager, &virtualGuid, 0);
            if (r != nullptr) {
                count = r->virtualWriterRecordsInitialized ? r->virtualWriterRecords.nodeCount : 0;
            }
        });
        return count;
    };
    ASSERT_EQ(0, acknowledgedWriters());
    const COMMENDWriterSampleListener &sl = service->commendListeners.writerSampleListener;
    EXPECT_EQ(1, sl.onAppAck(&sl, &handle, &ack, &guid, &virtualGuid, &now, worker));
    EXPECT_EQ(1, acknowledgedWriters()) << "the APP_ACK missed the history's record of the reader\n"
                                        << log.text();

    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, virtualGuid))
        << "the history keeps a reader that is gone";
}

/* An application-acknowledging reader on two of the writer's channels
 * that stops making progress leaves the writer's history (which then no
 * longer holds samples for it) and comes back to it for both when it makes
 * progress again. The reliable service reports each channel on its own;
 * the pair's state, and the history, change with the first report. A
 * channel its filter gains meanwhile is told with the others. */
TEST_F(PsServiceLinkWriterManyChannelAckingTest, AnInactiveReaderLeavesTheHistoryForEveryChannel)
{
    ASSERT_TRUE(unread.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char two[] = "id = 0 OR id = 9", three[] = "id = 0 OR id = 5 OR id = 9";
    RemoteReader d = ackingReader(two);
    d.historyTracking = 1;
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(2, historyReferences(writer, guid)) << log.text();
    withWriter(writer,
               [](PRESPsServiceWriterRW *w) { ASSERT_TRUE(w->historyTracksRemoteReaders); });
    const REDAWeakReference match = modifyremote::matchReference(
        service->writerReaderMatchCursor[0],
        [&](const PRESPsServiceMatchKey &k) { return k.remoteGuid.objectId == d.oid; }, worker);
    ASSERT_NE(nullptr, match.manager);
    const COMMENDWriterActivityListener *l = &service->commendListeners.writerActivityListener;
    enum Kind { INACTIVE, ACTIVE, FILTER };
    struct Step {
        Kind kind;
        int32_t channel;    /* reported (INACTIVE, ACTIVE) */
        char *expression;   /* the reader's new filter (FILTER) */
        int32_t references; /* the history's afterwards */
    };
    const Step steps[] = {
        {INACTIVE, 0, nullptr, 0}, {INACTIVE, 9, nullptr, 0}, {ACTIVE, 9, nullptr, 2},
        {ACTIVE, 0, nullptr, 2},   {INACTIVE, 9, nullptr, 0}, {FILTER, 0, three, 0},
        {ACTIVE, 9, nullptr, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << (&step - steps));
        if (step.kind == FILTER) {
            ASSERT_EQ(1, refilter(reader, writer, step.expression)) << log.text();
        } else {
            /* the reader information the writer service hands back: the
             * match's reference, then the channel */
            COMMENDRemoteReaderInfo info;
            std::memset(&info, 0, sizeof info);
            std::memcpy(info.octet, &match, sizeof match);
            std::memcpy(info.octet + sizeof match, &step.channel, sizeof step.channel);
            EXPECT_EQ(1, step.kind == ACTIVE
                             ? PRESPsService_writerActivityListenerOnRemoteReaderActive(
                                   l, info.octet, worker)
                             : PRESPsService_writerActivityListenerOnRemoteReaderInactive(
                                   l, info.octet, worker))
                << log.text();
        }
        EXPECT_EQ(step.references, historyReferences(writer, guid)) << log.text();
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, historyReferences(writer, guid)) << "the history keeps a reader that is gone";
}

/* A writer and remote readers filtered by the VALUE_IS class, whose
 * compile takes over the filter it is handed when the new expression
 * compiles (a failed compile leaves it to the caller). */
class PsServiceLinkWriterReaderFilterTest
    : public LinkWriterSteps<valueis::Registered<PsServiceLinkWriterFixture>> {
protected:
    /* The reader's filter becomes expression (kept by the caller). */
    void setReaderFilter(const REDAWeakReference &reader, char *expression)
    {
        static char topic[] = "FilteredA", related[] = "A";
        static char className[] = "VALUE_IS";
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                PRESContentFilterProperty &p = rw->contentFilterProperty;
                std::memset(&p, 0, sizeof p);
                p.contentFilterTopicName = topic;
                p.relatedTopicName = related;
                p.filterClassName = className;
                p.filterExpression = expression;
            },
            worker);
    }
};

/* A matched reader whose changed filter does not compile for the writer
 * is served without a filter: the pair keeps no policy of its old filter,
 * which the failed compile left to be finalized, and removing the reader
 * finalizes nothing twice. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AChangedFilterThatDoesNotCompileLeavesNoOldPolicy)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    static char two[] = "id = 2", unreadable[] = "id is two";
    setReaderFilter(reader, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    ASSERT_NE(nullptr, matches()[0].rw.contentFilterPolicy) << log.text();

    log.clear();
    setReaderFilter(reader, unreadable);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_TRUE(log.contains("failed to create a content filter policy")) << log.text();
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(nullptr, m[0].rw.contentFilterPolicy);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* A matched reader refreshed again and again while its match records are
 * copied, its filter kept, changed, refused, gained and dropped in turn:
 * the pair ends as the last filter has it. */
TEST_F(PsServiceLinkWriterReaderFilterTest, RefreshesWhileMatchesAreCopiedLeaveThePairWhole)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    static char one[] = "id = 1", two[] = "id = 2", unreadable[] = "id is two";
    setReaderFilter(reader, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    /* kept, changed, refused, gained, dropped (no filter at all), gained */
    char *const filters[] = {two, one, unreadable, two, nullptr, one};
    refreshWhileMatchesAreCopied(service, factory, worker, reader, writer, 6, [&](int k) {
        if (filters[k] != nullptr) {
            setReaderFilter(reader, filters[k]);
            return;
        }
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [](PRESPsServiceRemoteReaderRW *rw) {
                std::memset(&rw->contentFilterProperty, 0, sizeof rw->contentFilterProperty);
            },
            worker);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    ASSERT_NE(nullptr, m[0].rw.contentFilterPolicy);
    EXPECT_TRUE(m[0].rw.contentFilterPolicy->doFilter);
    EXPECT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, m[0].rw.filterIndex);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* Every allocation of linking a remote reader with the writer failing in
 * turn (a best-effort, a reliable and a filtered reader), on a worker
 * new to the tables: the worker's
 * areas as they were, and what the failed link kept goes with the
 * reader's removal (no match left, the writer's matched count back to
 * 0); linked again without failure the pair is matched as in a complete
 * run. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AFailedLinkLeavesNothingTheRemovalDoesNotTakeBack)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    static char two[] = "id = 2";
    struct Case {
        const char *what;
        uint32_t oid;
        bool reliable;
        char *filter;
        uint32_t mask;
    } cases[] = {
        {"best-effort reader", 0x80000004, false, nullptr, PRES_PS_SERVICE_MATCH_BEST_EFFORT},
        {"reliable reader", 0x80000104, true, nullptr, PRES_PS_SERVICE_MATCH_RELIABLE},
        {"filtered reliable reader", 0x80000204, true, two, PRES_PS_SERVICE_MATCH_RELIABLE},
    };
    for (const Case &c : cases) {
        RemoteReader d;
        d.oid = c.oid;
        d.reliable = c.reliable;
        d.port = socket.port();
        const REDAWeakReference reader = addRemoteReader(d);
        if (c.filter != nullptr) setReaderFilter(reader, c.filter);
        /* the pair as a complete link leaves it */
        sweepReaderLink(c.what, reader, guidOf(c.oid), writer,
                        [&](const Match &m, const char *when, int step) {
                            EXPECT_EQ(c.mask, m.rw.serviceMask) << c.what << when << step;
                            EXPECT_EQ(c.filter != nullptr, m.rw.contentFilterPolicy != nullptr)
                                << c.what << when << step;
                        });
        if (HasFailure()) return;
    }
}

/* Every allocation of linking an enabled writer with the known remote
 * readers (a best-effort, a reliable and a filtered one) failing in
 * turn, on a worker new to the tables: the worker's areas as they were, and what the failed link kept
 * goes with the writer's matches (no record left, the match count and
 * the writer's matched count back to 0); linked again without failure
 * every pair is matched as in a complete run. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AFailedWriterLinkLeavesNothingItsRemovalDoesNotTakeBack)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char two[] = "id = 2";
    const struct {
        uint32_t oid;
        bool reliable;
        char *filter;
    } readers[] = {
        {0x80000004, false, nullptr}, {0x80000104, true, nullptr}, {0x80000204, true, two}};
    for (const auto &r : readers) {
        RemoteReader d;
        d.oid = r.oid;
        d.reliable = r.reliable;
        d.port = socket.port();
        const REDAWeakReference wr = addRemoteReader(d);
        if (r.filter != nullptr) setReaderFilter(wr, r.filter);
    }
    const int32_t pairs = static_cast<int32_t>(sizeof readers / sizeof readers[0]);
    auto expectLinked = [&](const char *when, int step) {
        const std::vector<Match> m = matches();
        ASSERT_EQ(static_cast<size_t>(pairs), m.size()) << when << step;
        for (const Match &x : m) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state)
                << when << step << " reader " << x.key.remoteGuid.objectId;
        }
        EXPECT_EQ(pairs, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]) << when << step;
        EXPECT_EQ(pairs, publicationMatched(writer).currentCount) << when << step;
    };
    auto expectRemoved = [&](const char *when, int step) {
        ASSERT_EQ(1,
                  PRESPsService_removeLocalEndpointMatches(service, true, kWriter, "test", worker))
            << when << step;
        EXPECT_TRUE(matches().empty()) << when << step;
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]) << when << step;
        EXPECT_EQ(0, publicationMatched(writer).currentCount) << when << step;
    };
    for (jixtest::AllocationFailureSweep sweep("linkToRemoteReader", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        /* a worker new to the tables: each cursor is made at its first use */
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int linked = PRESPsService_linkToRemoteReader(service, &writer, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, linked) << log.text();
            expectLinked("complete run ", sweep.step());
            expectRemoved("complete run ", sweep.step());
        } else {
            expectRemoved("failed at ", sweep.step());
            EXPECT_EQ(1, PRESPsService_linkToRemoteReader(service, &writer, fresh))
                << "again after " << sweep.step() << log.text();
            expectLinked("again after ", sweep.step());
            expectRemoved("again after ", sweep.step());
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
        if (HasFailure()) return;
    }
}

/* A protected writer 0x80000003 with its own crypto handle, its
 * security word set as its creation would, and a protected remote
 * reader of it, on an authenticating participant with the exchange's
 * crypto plug-in. */
class PsServiceLinkProtectedWriterTest : public PsServiceLinkWriterFixture {
protected:
    PsServiceLinkProtectedWriterTest() { withAuthentication = true; }
    void protect()
    {
        writer = makeWriter(0x80000003, true);
        crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAREADER);
        exchange.install(&crypto.forwarder, service, true);
        /* what the writer's creation does with a protected word (the
         * fixture lays the record out itself) */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.securityAttributeMask = 0x04;
            EXPECT_EQ(1, PRESPsService_registerLocalEndpointCrypto(
                             service, w->writer.guid.objectId, w->qos.securityAttributeMask,
                             &w->qos.propertyList, &w->cryptoHandle, "test"));
            EXPECT_EQ(&exchange.ownHandle, w->cryptoHandle);
            writerGuid = w->writer.guid;
        });
        RemoteReader d;
        d.oid = 0x80000004; /* keyless, as the writer */
        d.securityMask = 0x04;
        reader = addRemoteReader(d);
        readerGuid = guidOf(d.oid);
    }
    /* The retried link event: the link, then the pairs judged again; its
     * log shows line. */
    void retryLink(const char *line)
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        const PRESPsServiceEndpointEventStorage retry = {reader, readerGuid.objectId};
        ASSERT_EQ(1, PRESPsService_modifyRemoteReaderInWrrTable(service, &retry, worker))
            << log.text();
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
    /* The link tried again (its log showing line) makes the pair's one
     * match, active and ready, with the one remote crypto handle out,
     * which the reader's tokens were applied to last; only the match's
     * own token message is out. */
    void expectRetryMakesAReadyMatch(const char *line, void **remoteHandle)
    {
        retryLink(line);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1u, crypto.live.size());
        *remoteHandle = crypto.live[0];
        ASSERT_FALSE(exchange.applied.empty());
        EXPECT_EQ(*remoteHandle, exchange.applied.back().second) << "applied to the match made";
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        EXPECT_EQ(1, m[0].rw.cryptoReady);
        EXPECT_EQ(1, exchange.liveSamples) << "only the match's own token message";
    }
    /* The remote reader's tokens for the writer, through the dispatch. */
    int deliverReaderTokens()
    {
        const PRESParticipantGenericMessage message =
            EndpointTokenExchange::tokensFrom(readerGuid, writerGuid);
        const PRESLoanedSampleInfo info =
            SecurityTestSupport_infoFrom(message.messageIdentity.sourceGuid);
        int reason = 0;
        return PRESPsService_dispatchBuiltinChannelSample(
            &service->base, &reason, "[ParticipantGenericMessage]",
            PRES_SECURITY_SERVICE_READER_CRYPTO, 0, &message, &info, worker);
    }
    /* Removes the reader and gives the writer's own handle back: every
     * handle and token message once. */
    void unprotect(void *remoteHandle)
    {
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(std::vector<int *>{static_cast<int *>(remoteHandle)}, crypto.released);
        EXPECT_EQ(0, exchange.liveSamples) << "every token message given back";
        releaseWriterCrypto();
        EXPECT_EQ(1, exchange.ownReleased);
        exchange.uninstall(service);
        crypto.uninstall(participant);
    }
    /* Gives the writer's own crypto handle back, as its deletion does. */
    void releaseWriterCrypto()
    {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(1, PRESPsService_releaseLocalEndpointCrypto(service, w->writer.guid.objectId,
                                                                  &w->cryptoHandle, "test"));
        });
    }
    /* The link with the reader's tokens parked fails (its log showing
     * line), making no remote crypto handle and keeping the parked copy. */
    void expectFailedLinkKeepsTheParkedCopy(const char *line)
    {
        {
            LogCapture log;
            EXPECT_EQ(0, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
            EXPECT_TRUE(log.contains(line)) << log.text();
        }
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(1, exchange.liveSamples) << "the parked copy is kept for the next try";
    }

    void TearDown() override
    {
        /* after a failed assertion: off the participant before it goes */
        if (crypto.installedOn != nullptr) {
            exchange.uninstall(service);
            crypto.uninstall(participant);
        }
        PsServiceLinkWriterFixture::TearDown();
    }

    CountedMatchCrypto crypto;
    EndpointTokenExchange exchange;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    MIGRtpsGuid writerGuid = {};
    MIGRtpsGuid readerGuid = {};
    PresMasks masks{0xFFFF, 0xFF};
};

/* Linking registers the reader for the writer's handle, sends the
 * writer's tokens once per session and keeps the pair unreported; the
 * reader's tokens, arriving through the dispatch, are applied with both
 * handles and the pair is matched once (NEW_ACTIVE); a second message
 * changes nothing. */
TEST_F(PsServiceLinkProtectedWriterTest, AProtectedWriterExchangesTokensWithAProtectedReader)
{
    protect();
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        EXPECT_TRUE(log.contains("sending datawriter crypto tokens")) << log.text();
    }
    std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    ASSERT_EQ(1u, crypto.live.size());
    EXPECT_EQ(PRES_SECURITY_ENDPOINT_CLASS_READER, *crypto.live[0]);
    void *const remoteHandle = crypto.live[0];
    EXPECT_EQ(remoteHandle, m[0].rw.remoteCryptoHandle);
    EXPECT_EQ(0, m[0].rw.cryptoReady);
    EXPECT_EQ(0, m[0].rw.matchReported) << "waiting for the reader's tokens";
    EXPECT_EQ(0, publicationMatched(writer).totalCount);
    ASSERT_EQ(1u, exchange.created.size()) << "one session";
    EXPECT_EQ(&exchange.ownHandle, exchange.created[0].local);
    EXPECT_EQ(remoteHandle, exchange.created[0].remote);
    EXPECT_EQ(0, std::memcmp(&writerGuid, &exchange.created[0].from, sizeof writerGuid));
    EXPECT_EQ(0, std::memcmp(&readerGuid, &exchange.created[0].to, sizeof readerGuid));
    EXPECT_EQ(std::vector<int32_t>{PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID},
              exchange.written);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first message" : "second message");
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_EQ(round == 0, log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        ASSERT_EQ(static_cast<size_t>(round + 1), exchange.applied.size());
        EXPECT_EQ(&exchange.ownHandle, exchange.applied.back().first);
        EXPECT_EQ(remoteHandle, exchange.applied.back().second);
        m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(1, m[0].rw.cryptoReady);
        EXPECT_EQ(1, m[0].rw.matchReported);
        EXPECT_EQ(1, publicationMatched(writer).totalCount);
    }
    unprotect(remoteHandle);
}

/* The reader's tokens that come before the pair is linked wait in the
 * writer's pending table; linking applies them (with the handle it has
 * just registered), so the pair is matched at once and the parked copy
 * goes back to the channel; the writer still sends its own tokens. */
TEST_F(PsServiceLinkProtectedWriterTest, ReaderTokensBeforeLinkingAreAppliedByIt)
{
    protect();
    {
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_TRUE(exchange.applied.empty());
    EXPECT_EQ(1, exchange.liveSamples) << "the parked copy";
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    }
    ASSERT_EQ(1u, crypto.live.size());
    void *const remoteHandle = crypto.live[0];
    ASSERT_EQ(1u, exchange.applied.size());
    EXPECT_EQ(&exchange.ownHandle, exchange.applied[0].first);
    EXPECT_EQ(remoteHandle, exchange.applied[0].second);
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(1, m[0].rw.cryptoReady);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(1, publicationMatched(writer).totalCount);
    EXPECT_EQ(1u, exchange.created.size());
    EXPECT_EQ(1, exchange.liveSamples) << "only the match's own token message";
    unprotect(remoteHandle);
}

/* The reader's tokens parked before the link outlive a link whose
 * security step found no token message for the writer's own tokens: the
 * link fails for want of resources, the parked copy stays, and the link
 * tried again applies it to the match it makes, which is then ready. */
TEST_F(PsServiceLinkProtectedWriterTest, ParkedTokensOutliveALinkThatWantedATokenMessage)
{
    protect();
    ASSERT_EQ(1, deliverReaderTokens());
    ASSERT_EQ(1, exchange.liveSamples) << "the parked copy";
    const auto getSample = exchange.channel.getSample;
    /* copies of received tokens are made, fresh token messages are not */
    exchange.channel.getSample = [](PRESPsServiceTokenChannel *c, int32_t id, const void *message,
                                    REDAWorker *w) -> void * {
        return message != nullptr ? EndpointTokenExchange::getSample(c, id, message, w) : nullptr;
    };
    expectFailedLinkKeepsTheParkedCopy("get crypto tokens sample for security channel");
    exchange.channel.getSample = getSample;
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    /* the released handle of the failed try, then the match's */
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

/* The reader's tokens parked before the link outlive a link whose
 * security step could not send the writer's own tokens (the channel could
 * not hand the message on): the link fails for want of resources, as for
 * a token message it could not have, the parked copy stays, and the link
 * tried again sends the writer's tokens and applies the parked ones to the
 * match it makes, which is then ready. */
TEST_F(PsServiceLinkProtectedWriterTest, ParkedTokensOutliveALinkThatCouldNotSendItsTokens)
{
    protect();
    ASSERT_EQ(1, deliverReaderTokens());
    ASSERT_EQ(1, exchange.liveSamples) << "the parked copy";
    const auto write = exchange.channel.write;
    exchange.channel.write = [](PRESPsServiceTokenChannel *, int32_t, const MIGRtpsGuid *, void *,
                                REDAWorker *) { return 0; };
    expectFailedLinkKeepsTheParkedCopy("send datawriter crypto tokens");
    exchange.channel.write = write;
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    EXPECT_FALSE(exchange.written.empty());
    /* the released handle of the failed try, then the match's */
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(2u, crypto.released.size());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

/* The reader's tokens that come while the pair's match is left
 * unmatched by a link that wanted resources (its record there, no remote
 * crypto handle) wait for the link tried again, which applies them to the
 * match it makes: the reader sends them once. */
TEST_F(PsServiceLinkProtectedWriterTest, TokensBetweenAFailedLinkAndItsRetryWaitForIt)
{
    protect();
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
        +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * { return nullptr; });
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    }
    registerSlot = registering;
    {
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size()) << "the pair's record stays for the retry";
        EXPECT_FALSE(PRESPsService_isMatchedState(m[0].rw.state));
        EXPECT_EQ(nullptr, m[0].rw.remoteCryptoHandle);
    }
    {
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
    }
    EXPECT_TRUE(exchange.applied.empty());
    EXPECT_EQ(1, exchange.liveSamples) << "the parked copy";
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    ASSERT_EQ(1u, exchange.applied.size());
    unprotect(remoteHandle);
}

/* A security step that could not be made for want of resources (the
 * plug-in's registration of the reader, the token message) fails the
 * link, leaving nothing behind, and the link tried again matches the
 * pair; a refusal of the match's permissions stays a refusal the link
 * goes past with success. */
TEST_F(PsServiceLinkProtectedWriterTest, ASecurityStepWantingResourcesFailsTheLinkARefusalDoesNot)
{
    protect();
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    PRESTrustForwardSlot &checkSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    const auto getSample = exchange.channel.getSample;
    void *const ownPermissions = participant->security.permissionsHandle;
    int permissions = 0;
    struct Case {
        const char *name;
        bool refusal;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"registration not made", false,
         [&] {
             registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * {
                     return nullptr;
                 });
         }},
        {"no token message", false,
         [&] {
             exchange.channel.getSample = [](PRESPsServiceTokenChannel *, int32_t, const void *,
                                             REDAWorker *) -> void * { return nullptr; };
         }},
        {"permissions refused", true,
         [&] {
             withWriter(writer,
                        [](PRESPsServiceWriterRW *w) { w->qos.securityAttributeMask = 0x05; });
             participant->security.permissionsHandle = &permissions;
             checkSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, int32_t) { return 0; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fail();
        {
            LogCapture log;
            EXPECT_EQ(c.refusal ? 1 : 0, PRESPsService_linkToLocalWriter(service, &reader, worker))
                << log.text();
            EXPECT_TRUE(log.contains("process match security")) << log.text();
            EXPECT_EQ(c.refusal, log.contains("check local endpoint match failed")) << log.text();
        }
        for (const Match &m : matches()) {
            EXPECT_NE(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(nullptr, m.rw.remoteCryptoHandle);
            EXPECT_EQ(nullptr, m.rw.tokenMessage);
        }
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        EXPECT_EQ(0, publicationMatched(writer).totalCount);
        /* what failed is there again: the link's next try matches */
        registerSlot = registering;
        exchange.channel.getSample = getSample;
        checkSlot = nullptr;
        participant->security.permissionsHandle = ownPermissions;
        withWriter(writer, [](PRESPsServiceWriterRW *w) { w->qos.securityAttributeMask = 0x04; });
        if (c.refusal) continue;
        retryLink("sending datawriter crypto tokens");
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        ASSERT_EQ(1u, crypto.live.size());
        EXPECT_EQ(crypto.live[0], m[0].rw.remoteCryptoHandle);
        EXPECT_EQ(1, exchange.liveSamples) << "the match's token message";
        /* unmatched again for the next case */
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        RemoteReader d;
        d.oid = 0x80000004;
        d.securityMask = 0x04;
        reader = addRemoteReader(d);
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

}  // namespace

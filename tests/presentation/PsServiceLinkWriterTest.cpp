/* Linking a discovered remote reader with the local writers, on a real
 * participant and service whose writers are enabled through the service's
 * own enabling (their sessions registered with the real reliable and
 * best-effort writer services of a facade over UDPv4 on 127.0.0.1). The
 * remote readers are records the test puts in "pres psRemoteReader", as
 * the remote endpoint assertion does; their unicast locator is a UDP
 * socket of the test, which sees what the writer services send them. */
#include "PsServiceLinkWriterSteps.h"

#include <gtest/gtest.h>

namespace {

class PsServiceLinkWriterTest : public PsServiceLinkWriterFixture {};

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

}  // namespace

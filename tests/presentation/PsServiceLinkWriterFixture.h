/* PsServiceLinkWriterFixture: a real participant and service whose
 * writers are enabled through the service's own enabling (their sessions
 * registered with the real reliable and best-effort writer services of a
 * facade over UDPv4 on 127.0.0.1), and remote readers the test puts in
 * "pres psRemoteReader" as the remote endpoint assertion does; a reader's
 * unicast locator may be a UDP socket of the test (ReaderSocket), which
 * sees what the writer services send it. Used by the linking and the
 * writer activity tests. Threads: the test's, plus the facade's. */
#ifndef TESTS_PRESENTATION_PSSERVICELINKWRITERFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICELINKWRITERFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceLink.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"

#include "MatchCopyThread.h"
#include "PsServiceParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace linkwriter {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

constexpr uint32_t kPublisher = 0x00000108u;
/* The remote readers share the participant's prefix: the shared-memory
 * question then needs no remote participant record. */
constexpr MIGRtpsGuid kPrefix = {0x7f000001, 0x51, 0x61, 0};

void *attachParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                        const JIXCdrTypeCode *)
{
    static int token;
    return &token;
}
void detachParticipant(void *) {}
PRESTypePluginEndpointData attachEndpoint(PRESTypePluginParticipantData data,
                                          const PRESTypePluginEndpointInfo *, int, void *)
{
    return data;
}
void detachEndpoint(PRESTypePluginEndpointData) {}

/* A UDP socket on 127.0.0.1 standing for the remote reader's locator: the
 * loopback sink on a port of allocateUdpPort, reading with a 100 ms
 * receive time-out. */
class ReaderSocket {
public:
    ReaderSocket() : sink_(jixtest::UdpSink::boundTo(jixtest::allocateUdpPort()))
    {
        timeval t = {0, 100000};
        if (sink_.fd() >= 0) ::setsockopt(sink_.fd(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    bool bound() const { return sink_.bound(); }
    uint32_t port() const { return sink_.port(); }
    /* The bound socket (100 ms receive timeout), for tests that read it
     * themselves. */
    int fd() const { return sink_.fd(); }
    /* Reads RTPS messages for up to milliseconds and hands each whole
     * submessage to visit(submessage, its length after the header,
     * little endian), until visit answers true. Returns: whether it did. */
    template <typename Visit>
    bool visitSubmessages(int milliseconds, Visit visit)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        uint8_t m[65536];
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t got = ::recv(sink_.fd(), m, sizeof m, 0);
            if (got < 20 || std::memcmp(m, "RTPS", 4) != 0) continue;
            const size_t n = static_cast<size_t>(got);
            for (size_t at = 20; at + 4 <= n;) {
                const bool little = (m[at + 1] & 1) != 0;
                const size_t length = little ? (m[at + 2] | (m[at + 3] << 8))
                                             : ((m[at + 2] << 8) | m[at + 3]);
                if (at + 4 + length > n) break;
                if (visit(m + at, length, little)) return true;
                if (length == 0) break;
                at += 4 + length;
            }
        }
        return false;
    }
    /* Waits up to seconds for an RTPS message with a submessage of id
     * (HEARTBEAT 0x07) addressed to readerOid from writerOid. */
    bool waitForSubmessage(uint8_t id, uint32_t readerOid, uint32_t writerOid, int seconds)
    {
        return visitSubmessages(seconds * 1000, [&](const uint8_t *s, size_t length, bool) {
            return s[0] == id && length >= 8 && word(s + 4) == readerOid && word(s + 8) == writerOid;
        });
    }
    /* The 32-bit big-endian word at p (entity ids). */
    static uint32_t word(const uint8_t *p)
    {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }

private:
    jixtest::UdpSink sink_;
};

/* UDPv4 127.0.0.1:port. */
inline JIXNetioLocator socketLocator(uint32_t port)
{
    JIXNetioLocator l = {};
    l.kind = JIX_NETIO_LOCATOR_KIND_UDPv4;
    l.address[12] = 127;
    l.address[15] = 1;
    l.port = port;
    return l;
}

/* Fills filters with count channels (channels, zeroed first), channel j
 * filtering by expressions[j] (NUL-terminated, borrowed), under the
 * filter name name; no locators. */
inline void fillChannelFilters(PRESLocatorFilterQosProperty *filters, PRESLocatorFilterChannel *channels,
                               char (*expressions)[8], int count, const char *name)
{
    std::memset(channels, 0, sizeof *channels * static_cast<size_t>(count));
    std::memset(filters, 0, sizeof *filters);
    for (int j = 0; j < count; ++j) {
        PRESSequenceOctet &e = channels[j].filterExpression;
        e.octets = reinterpret_cast<uint8_t *>(expressions[j]);
        e.length = static_cast<uint32_t>(std::strlen(expressions[j]) + 1);
        e.maximum = e.length;
    }
    filters->maximum = static_cast<uint32_t>(count);
    filters->length = static_cast<uint32_t>(count);
    filters->channels = channels;
    std::snprintf(filters->filterName, sizeof filters->filterName, "%s", name);
}

/* Removes every record of the table of slot, its table locked. */
inline void removeAllRecords(REDACursorPerWorker *slot, REDAWorker *worker)
{
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) REDACursor_removeRecord(c, nullptr, nullptr);
    REDACursor_finish(c);
}

/* Enables the endpoint (kind 2 writer, 1 reader) of group as the group's
 * enable does: under the table area, both cursors (slot 1 of each)
 * positioned. Returns: the enabling's answer, -1 when a record is gone. */
inline int enableEndpoint(PRESPsService *service, int kind, REDACursorPerWorker *groupSlot,
                          REDACursorPerWorker *endpointSlot, const REDAWeakReference &group,
                          const REDAWeakReference &endpoint, const PRESPsPresentationQos &presentation,
                          REDAWorker *worker)
{
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    REDACursor *g = PRESTest_startCursor(groupSlot, "g", worker);
    REDACursor *e = PRESTest_startCursor(endpointSlot, "e", worker);
    int ok = -1;
    if (g != nullptr && e != nullptr && REDACursor_gotoWeakReference(g, nullptr, &group) &&
        REDACursor_gotoWeakReference(e, nullptr, &endpoint)) {
        ok = PRESPsService_enableLocalEndpointWithCursor(service, kind, nullptr, nullptr,
                                                         &presentation, nullptr, g, e, worker);
    }
    if (e != nullptr) REDACursor_finish(e);
    if (g != nullptr) REDACursor_finish(g);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    return ok;
}

/* Puts a remote endpoint's record (key, read-only area ro, read-write
 * area rw) in the remote table of slot in area, as the remote endpoint
 * assertion does. Returns: its reference. */
template <typename RO, typename RW>
REDAWeakReference addRemoteRecord(REDACursorPerWorker *slot, const MIGRtpsGuid &key, const RO &ro,
                                  const RW &rw, REDAExclusiveArea *area, REDAWorker *worker)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    if (c == nullptr) return wr;
    EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
    int existed = 0;
    void *rwArea =
        REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, &wr, &key, &ro, area);
    EXPECT_NE(nullptr, rwArea);
    if (rwArea != nullptr) std::memcpy(rwArea, &rw, sizeof rw);
    REDACursor_finish(c);
    return wr;
}

/* A match record as read from either match table. */
struct Match {
    PRESPsServiceMatchKey key;
    PRESPsServiceMatchingRO ro;
    PRESPsServiceMatchingRW rw;
};
/* The records of the match table of slot in table order whose local
 * object id is localOid (0: all). */
inline std::vector<Match> readMatches(REDACursorPerWorker *slot, REDAWorker *worker,
                                      uint32_t localOid = 0)
{
    std::vector<Match> out;
    REDACursor *c = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    if (c == nullptr) return out;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        Match m;
        m.key = *static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
        m.ro = *static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(c));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &m.rw, sizeof m.rw, 0, 0));
        if (localOid == 0 || m.key.localOid == localOid) out.push_back(m);
    }
    REDACursor_finish(c);
    return out;
}
/* A pass of a copying thread reading every match record of slot, each
 * expected in a matched state. */
inline jixtest::MatchCopyThread::Pass readEachMatchMatched(REDACursorPerWorker *slot)
{
    return [slot](REDAWorker *w) {
        for (const Match &m : readMatches(slot, w)) {
            EXPECT_TRUE(PRESPsService_isMatchedState(m.rw.state)) << m.rw.state;
        }
        return true;
    };
}

/* The publishing endpoints of one participant stack (participant,
 * service, database and worker of the stack, which outlives them): a
 * publisher group (kPublisher, enabled) in an area of its own at the
 * publisher level, the type "T" (one 32-bit value, no key) and its two
 * topics, and writers made and enabled by the service's own enabling.
 * Used by the link writer fixture and by either side of the
 * two-participant fixture. Order: openArea, setUp, (makeWriter...),
 * tearDown before the stack's types and service go, closeArea after the
 * service is gone. Threads: the stack's worker's. */
struct WriterEndpoints {
    PRESParticipant *participant = nullptr;
    PRESPsService *service = nullptr;
    REDAWorker *worker = nullptr;
    /* the GUID prefix of the group and its writers */
    MIGRtpsGuid prefix = kPrefix;
    REDAExclusiveArea *groupEA = nullptr;
    std::vector<PRESTopic *> topics;
    REDAWeakReference publisherWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> writers;
    /* changes to the property makeWriter makes writers with (may be empty) */
    std::function<void(PRESPsServiceWriterProperty *)> adjustWriterProperty;
    /* changes to a writer's record before it is enabled (may be empty) */
    std::function<void(PRESPsServiceWriterRW *)> adjustWriterRecord;
    /* changes to type "T" before it is registered (may be empty) */
    std::function<void(PRESTypePlugin *)> adjustType;
    /* the publisher's presentation, set before setUp: its record keeps
     * it and its writers are made and enabled with it */
    PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};

    void openArea(REDADatabase *database, REDAWorker *w)
    {
        worker = w;
        groupEA = REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_PUBLISHER_EA_LEVEL,
                                                   worker);
    }
    void closeArea(REDADatabase *database)
    {
        if (groupEA != nullptr) REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        groupEA = nullptr;
    }

    /* Registers "T", creates topicNames (two) and the group. */
    void setUp(PRESParticipant *p, PRESPsService *s, const char *const (&topicNames)[2])
    {
        participant = p;
        service = s;
        PRESTypePlugin type;
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.onParticipantAttached = attachParticipant;
        type.onParticipantDetached = detachParticipant;
        type.onEndpointAttached = attachEndpoint;
        type.onEndpointDetached = detachEndpoint;
        whdtest::useValueType(&type);
        if (adjustType) adjustType(&type);
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &type, "T", nullptr, worker));
        for (const char *name : topicNames) {
            PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, name, "T",
                                                       PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                       worker);
            ASSERT_NE(nullptr, t);
            ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
            topics.push_back(t);
        }
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerGroupCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &publisherWR, &kPublisher, nullptr, groupEA));
        ASSERT_NE(nullptr, group);
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = guidOf(kPublisher);
        group->group.service = service;
        group->group.selfWR = publisherWR;
        group->common.partition = REDA_WEAK_REFERENCE_INVALID;
        /* as the publisher's creation: its presentation, a group virtual
         * GUID of its own and the writer-info list over its storage */
        group->presentation = presentation;
        group->virtualGuid = guidOf(kPublisher);
        group->virtualGuid.hostId ^= 0x5a5a5a5au;
        REDAInlineList_init(&group->writerInfoInlineList);
        ASSERT_TRUE(MIGRtpsWriterInfoList_initFromInlineList(&group->writerInfoList,
                                                             &group->writerInfoInlineList));
        REDACursor_finish(c);
    }

    /* Removes the writer-reader matches, the remote readers, the writers
     * (finalized as destruction does), the group and the topics. The
     * caller captures the lines this prints. */
    void tearDown()
    {
        if (service == nullptr) return;
        /* a topic-query writer's thread, as the publisher's destruction stops it */
        stopTopicQueryThread();
        removeAllRecords(service->writerReaderMatchCursor[0], worker);
        removeAllRecords(service->remoteReaderCursor[0], worker);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        for (const REDAWeakReference &wr : writers) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
            ASSERT_NE(nullptr, rw);
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
            PRESPsServiceWriterQos_finalize(&rw->qos);
            PRESStatusCondition_finalize(&rw->writer.statusCondition, worker);
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
            REDACursor_finish(c);
        }
        writers.clear();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        removeAllRecords(service->writerGroupCursor[0], worker);
        for (PRESTopic *t : topics) EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        topics.clear();
    }

    void stopTopicQueryThread()
    {
        stopPublisherEventThread(service, publisherWR, &PRESPsServiceWriterGroupRW::topicQueryThread,
                                 worker);
    }

    MIGRtpsGuid guidOf(uint32_t oid) const
    {
        MIGRtpsGuid g = prefix;
        g.objectId = oid;
        return g;
    }

    /* Makes and enables writer oid on topic (0 and 1 of topicNames);
     * enabled is what the enable is expected to return. */
    REDAWeakReference makeWriter(uint32_t oid, bool reliable, int topic = 0, int enabled = 1)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kPublisher, oid};
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, groupEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            rw->writer.guid = guidOf(oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->writer.statusCondition, groupEA, worker));
            rw->writer.service = service;
            rw->writer.selfWR = wr;
            rw->writer.group = &group()->group;
            PRESPsServiceWriterProperty p = writerPropertyOf(reliable);
            if (adjustWriterProperty) adjustWriterProperty(&p);
            /* a batching writer of a GROUP-scope publisher offers the
             * group's virtual GUID, as its creation has it */
            PRESPsServiceWriterGroupRW *g = group();
            const bool groupVirtual = g != nullptr &&
                                      presentation.accessScope == PRES_ACCESS_SCOPE_GROUP &&
                                      p.batch.enable;
            EXPECT_TRUE(PRESPsServiceWriterRW_copyFromProperty(
                nullptr, &rw->qos, &rw->writer.guid, &p, &presentation,
                PRESTopic_getSelfWR(topics[static_cast<size_t>(topic)]),
                groupVirtual ? &g->virtualGuid : nullptr, 0, worker));
            if (adjustWriterRecord) adjustWriterRecord(rw);
            writers.push_back(wr);
        }
        REDACursor_finish(c);
        EXPECT_EQ(enabled, enable(wr));
        return wr;
    }

    /* The property makeWriter makes a writer with: heartbeats every 100 ms,
     * watermarks 0 and 1. */
    static PRESPsServiceWriterProperty writerPropertyOf(bool reliable)
    {
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        p.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        PRESPsReliableWriterSettings &r = p.protocol.reliable;
        r.lowWatermark = 0;
        r.highWatermark = 1;
        r.heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
        r.fastHeartbeatPeriod = r.heartbeatPeriod;
        r.lateJoinerHeartbeatPeriod = r.heartbeatPeriod;
        r.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        r.samplesPerVirtualHeartbeat = -1;
        r.maxHeartbeatRetries = 10;
        r.maxNackResponseDelay = {0, JIXNtpTime_fracFromNanosec(200000000)};
        return p;
    }

    PRESPsServiceWriterGroupRW *group()
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(
            PRESTest_openRecord(service->writerGroupCursor[0], &publisherWR, "g", &c, worker));
        if (c != nullptr) REDACursor_finish(c);
        return g;
    }

    int enable(const REDAWeakReference &writer)
    {
        return enableEndpoint(service, 2, service->writerGroupCursor[1], service->writerCursor[1],
                              publisherWR, writer, presentation, worker);
    }

    template <typename Look>
    void withWriter(const REDAWeakReference &wr, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finish(c);
    }

    /* The writer-reader match records in table order. */
    std::vector<Match> matches() { return readMatches(service->writerReaderMatchCursor[0], worker); }
};

class PsServiceLinkWriterFixture : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        writerEnds.openArea(database, worker);
        property.allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH].growth.maximal =
            maxMatches;
        property.allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth.maximal =
            remoteWriterMaxMatches;
        if (partitionKeySize > 0) property.maxPartitionCumulativeCharacters = partitionKeySize;
        if (channelSeqMax > 0) property.channelSeqMaxLength = channelSeqMax;
        if (withAuthentication) participant->property.securityEnabled = 1;
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        writerEnds.adjustWriterProperty = [this](PRESPsServiceWriterProperty *p) {
            adjustWriterProperty(p);
        };
        writerEnds.setUp(participant, service, {"A", "B"});
    }

    void TearDown() override
    {
        LogCapture quiet;
        writerEnds.tearDown();
        tearDownMoreEndpoints();
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        shutdownAndDeleteService();
        writerEnds.closeArea(database);
        closeMoreAreas();
        PsServiceParticipantFixture::TearDown();
    }

    /* A derived fixture's endpoints of its own, gone before the types and
     * the service, and their areas, after the service. */
    virtual void tearDownMoreEndpoints() {}
    virtual void closeMoreAreas() {}

    static MIGRtpsGuid guidOf(uint32_t oid)
    {
        MIGRtpsGuid g = kPrefix;
        g.objectId = oid;
        return g;
    }

    void removeAll(REDACursorPerWorker *slot, void (*)(void *))
    {
        removeAllRecords(slot, worker);
    }

    static PRESPsServiceWriterProperty writerPropertyOf(bool reliable)
    {
        return WriterEndpoints::writerPropertyOf(reliable);
    }

    /* A derived fixture's changes to the property makeWriter makes writers with. */
    virtual void adjustWriterProperty(PRESPsServiceWriterProperty *) {}

    /* Makes and enables writer oid on topic (0 "A", 1 "B"); enabled is
     * what the enable is expected to return. */
    REDAWeakReference makeWriter(uint32_t oid, bool reliable, int topic = 0, int enabled = 1)
    {
        return writerEnds.makeWriter(oid, reliable, topic, enabled);
    }

    PRESPsServiceWriterGroupRW *group() { return writerEnds.group(); }

    int enable(const REDAWeakReference &writer) { return writerEnds.enable(writer); }

    template <typename Look>
    void withWriter(const REDAWeakReference &wr, Look look)
    {
        writerEnds.withWriter(wr, look);
    }

    /* The remote reader's discovery data as the assertion stores them. */
    struct RemoteReader {
        uint32_t oid = 0x107;
        bool reliable = true;
        int asserted = 1;
        int topic = 0;
        int32_t durability = 0;
        uint32_t port = 0;
        /* acknowledges by application under a virtual GUID of its own,
         * with this tracking value in its record */
        bool appAck = false;
        int32_t historyTracking = 0;
        /* the object id of that virtual GUID (0: the reader's own) */
        uint32_t virtualOid = 0;
        /* the reader's content filter (NULL: none); not copied */
        char *filterClass = nullptr;
        char *filterExpression = nullptr;
        /* the announced security attributes (top bit: none announced) */
        uint32_t securityMask = 0x80000000u;
        /* the announced type consistency kind and the stored TypeObject of
         * its announced type (unset: none) */
        int32_t typeConsistencyKind = 0;
        REDAWeakReference typeObject = REDA_WEAK_REFERENCE_INVALID;
        /* announces it expects virtual heartbeats */
        bool expectsVirtualHB = false;
        /* its durability's direct communication flag and its service kind
         * (1: a persistence service) */
        int32_t directCommunication = 1;
        int32_t serviceKind = 0;
    };

    REDAWeakReference addRemoteReader(const RemoteReader &d)
    {
        PRESPsServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        /* the writer's topic-type pair is the participant's record of the
         * topic name and type the reader announced */
        withWriter(writers.at(static_cast<size_t>(d.topic)), [&](PRESPsServiceWriterRW *w) {
            ro.topicType = w->enabled.topicType;
        });
        ro.reliable = d.reliable ? 1 : 0;
        ro.durability.kind = d.durability;
        ro.durability.directCommunication = d.directCommunication;
        ro.serviceKind = d.serviceKind;
        ro.liveliness.leaseDuration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        ro.vendorId = MIG_RTPS_VENDOR_ID;
        ro.productVersion = {6, 1, 0, 0};
        ro.securityAttributeMask = d.securityMask;
        if (d.appAck) {
            ro.acknowledgmentKind = 1;
            ro.virtualGuid = guidOf(d.virtualOid != 0 ? d.virtualOid : d.oid);
        }
        ro.historyTracking = d.historyTracking;
        ro.typeConsistencyKind = d.typeConsistencyKind;
        PRESPsServiceRemoteReaderRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw.typeObjectRef = d.typeObject;
        rw.asserted = d.asserted;
        rw.expectsVirtualHB = d.expectsVirtualHB ? 1 : 0;
        rw.contentFilterProperty.filterClassName = d.filterClass;
        rw.contentFilterProperty.filterExpression = d.filterExpression;
        if (d.port != 0) {
            rw.unicastLocator.locators.count = 1;
            rw.unicastLocator.locators.locators[0] = socketLocator(d.port);
        }
        const MIGRtpsGuid key = guidOf(d.oid);
        return addRemoteRecord(service->remoteReaderCursor[0], key, ro, rw, remoteEndpointEA, worker);
    }

    /* The match records in table order. */
    std::vector<Match> matches() { return writerEnds.matches(); }

    PRESMatchStatus publicationMatched(const REDAWeakReference &writer)
    {
        PRESMatchStatus s = {};
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { s = w->statuses.publicationMatched; });
        return s;
    }

    int32_t maxMatches = -1;
    /* the reader-writer match table's maximum */
    int32_t remoteWriterMaxMatches = -1;
    /* the partition table's key size (0: the service has no partition table) */
    int32_t partitionKeySize = 0;
    /* channels of a writer's multi-channel setting the service has room
     * for (0: the service default) */
    int32_t channelSeqMax = 0;
    /* the participant authenticates when the service is made (the service
     * then has its pending-match tables) */
    bool withAuthentication = false;
    WriterEndpoints writerEnds;
    /* the endpoints' state under the names the tests use */
    REDAExclusiveArea *&groupEA = writerEnds.groupEA;
    std::vector<PRESTopic *> &topics = writerEnds.topics;
    REDAWeakReference &publisherWR = writerEnds.publisherWR;
    std::vector<REDAWeakReference> &writers = writerEnds.writers;
};

}  // namespace linkwriter

#endif

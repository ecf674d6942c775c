/* Topic queries of local readers: on a real participant and service,
 * queries created on readers the service made (list, lookups, limits,
 * selections, deletion and its listener, allocation failures, the
 * reader's destruction refused while it has queries and the group pass
 * that deletes them); and, on readers enabled by the service's own
 * enabling and linked with remote writers, the query's queue with the
 * remote writer queues of the reader's topic-query channels, given back
 * on deletion or when enabling fails. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "reliability/Facade.h"

#include "FreshWorkerSweep.h"
#include "PsServiceEndpointFixture.h"
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

MIGRtpsGuid queryGuid(uint32_t n)
{
    MIGRtpsGuid g = {};
    g.hostId = 0x0a0b0c0du;
    g.appId = 0x01020304u;
    g.instanceId = n;
    g.objectId = 0x000001c1u;
    return g;
}

/* A selection whose strings and parameters live in the test. */
struct Selection {
    char className[16] = "DDSSQL";
    char expression[16] = "x > %0";
    char parameters[8] = {'5', 0, '1', '0', 0};
    PRESTopicQuerySelection s;
    Selection()
    {
        s.filterClassName = className;
        s.filterExpression = expression;
        s.filterParameters.totalLength = 5;
        s.filterParameters.bufferSize = 5;
        s.filterParameters.buffer = parameters;
    }
};

/* What the service's topic-query listener heard. */
struct Heard {
    std::vector<void *> enabled;
    std::vector<void *> finalized;
    std::vector<PRESPsReader *> finalizedReaders;
    int enableResult = 1;
};

PRESPsServiceTopicQueryListener listenerOf(Heard *heard)
{
    PRESPsServiceTopicQueryListener l = {};
    l.param = heard;
    l.onEnabled = [](void *param, void *userObject, REDAWorker *) {
        auto *h = static_cast<Heard *>(param);
        h->enabled.push_back(userObject);
        return h->enableResult;
    };
    l.onFinalize = [](void *param, void *userObject, PRESPsReader *reader, REDAWorker *) {
        auto *h = static_cast<Heard *>(param);
        h->finalized.push_back(userObject);
        h->finalizedReaders.push_back(reader);
    };
    return l;
}

/* ------------------------------------------------------------------------
 * Readers the service created (not enabled) */

class PsServiceTopicQueryTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        setUpServiceWithGroups();
        service->topicQueryListener = listenerOf(&heard);
    }
    void TearDown() override { tearDownServiceWithGroups(); }

    PRESPsReader *makeReader(uint32_t oid = 0x04, int32_t maxTopicQueries = -1)
    {
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, subscriber, PRESTopic_getSelfWR(topic), &plugin, oid,
            nullptr, nullptr, 0, worker);
        EXPECT_NE(nullptr, e);
        auto *reader = reinterpret_cast<PRESPsReader *>(e);
        if (reader != nullptr) recordOf(reader)->qos.readerResourceLimits.maxTopicQueries =
            maxTopicQueries;
        return reader;
    }
    static PRESPsServiceReaderRW *recordOf(PRESPsReader *reader)
    {
        return reinterpret_cast<PRESPsServiceReaderRW *>(reinterpret_cast<char *>(reader) -
                                                         offsetof(PRESPsServiceReaderRW, reader));
    }
    std::vector<uint32_t> listed(PRESPsReader *reader)
    {
        std::vector<uint32_t> out;
        for (PRESTopicQuery *q = PRESPsReader_getFirstTopicQuery(reader, worker); q != nullptr;
             q = PRESPsReader_getNextTopicQuery(reader, q, worker)) {
            out.push_back(PRESTopicQuery_getGuid(q)->instanceId);
        }
        return out;
    }

    uint32_t readersInSubscriber()
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(PRESTest_openRecord(
            service->readerGroupCursor[0],
            &reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR, "g", &c, worker));
        const uint32_t n = rw != nullptr ? rw->endpointCount : 0xffffffffu;
        if (c != nullptr) REDACursor_finish(c);
        return n;
    }

    Heard heard;
};

/* Queries keep creation order; each is found by its GUID, none by another;
 * the selection is a deep copy; deleting one keeps the others in order and
 * tells the listener with its user object and reader. */
TEST_F(PsServiceTopicQueryTest, QueriesAreListedFoundAndDeletedInCreationOrder)
{
    PRESPsReader *reader = makeReader();
    ASSERT_NE(nullptr, reader);
    Selection sel;
    std::vector<PRESTopicQuery *> made;
    for (uint32_t n = 1; n <= 3; ++n) {
        const MIGRtpsGuid g = queryGuid(n);
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, &sel.s, worker);
        ASSERT_NE(nullptr, q) << n;
        EXPECT_EQ(0, PRESTopicQuery_isEnabled(q));
        EXPECT_EQ(nullptr, PRESTopicQuery_getQueue(q));
        PRESTopicQuery_setUserObject(q, &made);
        made.push_back(q);
    }
    EXPECT_EQ(3, PRESPsReader_getTopicQueryCount(reader, worker));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), listed(reader));
    for (uint32_t n = 1; n <= 3; ++n) {
        const MIGRtpsGuid g = queryGuid(n);
        EXPECT_EQ(made[n - 1], PRESPsReader_lookupTopicQueryByGuid(reader, &g, worker)) << n;
        EXPECT_EQ(made[n - 1], PRESPsReader_findTopicQuery(recordOf(reader), &g)) << n;
    }
    MIGRtpsGuid other = queryGuid(2);
    other.objectId ^= 0x100u; /* differs in one octet only */
    EXPECT_EQ(nullptr, PRESPsReader_lookupTopicQueryByGuid(reader, &other, worker));
    EXPECT_EQ(nullptr, PRESPsReader_getFirstTopicQueryEnabledEA(recordOf(reader)))
        << "none is enabled";

    const PRESTopicQuerySelection *copy = PRESTopicQuery_getSelection(made[1]);
    ASSERT_NE(nullptr, copy->filterExpression);
    EXPECT_NE(sel.expression, copy->filterExpression) << "a copy, not the caller's text";
    EXPECT_STREQ("x > %0", copy->filterExpression);
    EXPECT_STREQ("DDSSQL", copy->filterClassName);
    EXPECT_EQ(2, PRESSequenceString_getStringCount(&copy->filterParameters));
    EXPECT_EQ(0, std::memcmp(sel.parameters, copy->filterParameters.buffer, 5));

    int reason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, made[1], worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<uint32_t>{1, 3}), listed(reader));
    ASSERT_EQ(1u, heard.finalized.size());
    EXPECT_EQ(&made, heard.finalized[0]);
    EXPECT_EQ(reader, heard.finalizedReaders[0]);

    ASSERT_TRUE(PRESPsReader_destroyAllTopicQueries(reader, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, PRESPsReader_getTopicQueryCount(reader, worker));
    EXPECT_EQ(nullptr, PRESPsReader_getFirstTopicQuery(reader, worker));
    EXPECT_EQ(3u, heard.finalized.size());
}

/* A selection without strings copies as one without strings; a query made
 * without a selection has an empty one; a query without a user object is
 * deleted without telling the listener; another reader's query is
 * refused. */
TEST_F(PsServiceTopicQueryTest, MissingStringsStayMissingAndAForeignQueryIsRefused)
{
    PRESPsReader *reader = makeReader(0x04);
    PRESPsReader *second = makeReader(0x104);
    ASSERT_NE(nullptr, reader);
    ASSERT_NE(nullptr, second);
    PRESTopicQuerySelection empty;
    PRESTopicQuerySelection_initialize(&empty);
    const MIGRtpsGuid g1 = queryGuid(1);
    const MIGRtpsGuid g2 = queryGuid(2);
    PRESTopicQuery *a = PRESPsReader_createTopicQuery(reader, &g1, &empty, worker);
    PRESTopicQuery *b = PRESPsReader_createTopicQuery(reader, &g2, nullptr, worker);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    for (PRESTopicQuery *q : {a, b}) {
        EXPECT_EQ(nullptr, PRESTopicQuery_getSelection(q)->filterClassName);
        EXPECT_EQ(nullptr, PRESTopicQuery_getSelection(q)->filterExpression);
        EXPECT_EQ(0, PRESTopicQuery_getSelection(q)->filterParameters.totalLength);
    }
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESPsReader_deleteTopicQuery(second, &reason, a, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("PRESPsReader_deleteTopicQuery")) << log.text();
    }
    EXPECT_EQ(2, PRESPsReader_getTopicQueryCount(reader, worker));
    EXPECT_EQ(0, PRESPsReader_getTopicQueryCount(second, worker));
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, a, worker));
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, b, worker));
    EXPECT_TRUE(heard.finalized.empty()) << "neither had a user object";
}

/* max_topic_queries: that many queries, the next refused (logged with the
 * maximum) and the list unchanged; -1 without limit. */
TEST_F(PsServiceTopicQueryTest, TheMaximumRefusesTheNextQuery)
{
    struct Case {
        int32_t maximum;
        int creations;
        int allowed;
    };
    const Case cases[] = {{2, 3, 2}, {0, 1, 0}, {1, 2, 1}, {-1, 6, 6}};
    uint32_t oid = 0x04;
    for (const Case &c : cases) {
        PRESPsReader *reader = makeReader(oid, c.maximum);
        oid += 0x100;
        ASSERT_NE(nullptr, reader);
        int made = 0;
        LogCapture log;
        for (int i = 0; i < c.creations; ++i) {
            const MIGRtpsGuid g = queryGuid(static_cast<uint32_t>(i + 1));
            if (PRESPsReader_createTopicQuery(reader, &g, nullptr, worker) != nullptr) ++made;
        }
        EXPECT_EQ(c.allowed, made) << "maximum " << c.maximum;
        EXPECT_EQ(c.allowed, PRESPsReader_getTopicQueryCount(reader, worker)) << c.maximum;
        const std::string line = "TopicQuery exceed maximum count " + std::to_string(c.maximum);
        EXPECT_EQ(c.allowed < c.creations, log.contains(line)) << c.maximum << log.text();
        int reason = 0;
        EXPECT_TRUE(PRESPsReader_destroyAllTopicQueries(reader, &reason, worker));
    }
}

/* A reader being destroyed makes, lists and deletes no query. */
TEST_F(PsServiceTopicQueryTest, AReaderBeingDestroyedRefusesItsQueries)
{
    PRESPsReader *reader = makeReader();
    ASSERT_NE(nullptr, reader);
    const MIGRtpsGuid g = queryGuid(1);
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
    ASSERT_NE(nullptr, q);
    PRESPsServiceReaderRW *rw = recordOf(reader);
    const int32_t state = rw->reader.state;
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    {
        LogCapture log;
        const MIGRtpsGuid g2 = queryGuid(2);
        EXPECT_EQ(nullptr, PRESPsReader_createTopicQuery(reader, &g2, nullptr, worker));
        EXPECT_EQ(nullptr, PRESPsReader_getFirstTopicQuery(reader, worker));
        int reason = 0;
        EXPECT_FALSE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("pres psReader already destroyed")) << log.text();
        EXPECT_TRUE(log.contains("!delete topic query")) << log.text();
    }
    rw->reader.state = state;
    EXPECT_EQ(q, PRESPsReader_getFirstTopicQuery(reader, worker));
    int reason = 0;
    EXPECT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
}

/* A reader with a query is refused with INCONSISTENT_STATE and keeps
 * working; its group's destroy-all pass deletes its queries (the listener
 * told) and then the reader. */
TEST_F(PsServiceTopicQueryTest, AReaderWithQueriesIsRefusedAndTheGroupPassDeletesThem)
{
    PRESPsReader *reader = makeReader();
    ASSERT_NE(nullptr, reader);
    const MIGRtpsGuid g = queryGuid(7);
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
    ASSERT_NE(nullptr, q);
    int marker = 0;
    PRESTopicQuery_setUserObject(q, &marker);
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(
            participant, &reason, subscriber, reinterpret_cast<PRESLocalEndpoint *>(reader),
            worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    }
    EXPECT_EQ(1, PRESPsReader_getTopicQueryCount(reader, worker)) << "the reader still works";
    const MIGRtpsGuid g2 = queryGuid(8);
    EXPECT_NE(nullptr, PRESPsReader_createTopicQuery(reader, &g2, nullptr, worker));

    LogCapture log;
    ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason,
                                                              subscriber, worker))
        << log.text();
    ASSERT_EQ(1u, heard.finalized.size()) << "told only for the query with a user object";
    EXPECT_EQ(&marker, heard.finalized[0]);
    EXPECT_EQ(reader, heard.finalizedReaders[0]);
    EXPECT_EQ(0u, readersInSubscriber()) << "then the reader went";
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* Every allocation of a creation failing in turn: no query, the list
 * unchanged, the failure logged, nothing leaked; the complete run makes
 * the query with its whole selection. */
TEST_F(PsServiceTopicQueryTest, AnAllocationFailureLeavesTheListUnchanged)
{
    PRESPsReader *reader = makeReader();
    ASSERT_NE(nullptr, reader);
    Selection sel;
    const MIGRtpsGuid g = queryGuid(1);
    for (jixtest::AllocationFailureSweep sweep("createTopicQuery"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, &sel.s, worker);
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (sweep.disarm()) {
            ASSERT_NE(nullptr, q);
            EXPECT_STREQ("x > %0", PRESTopicQuery_getSelection(q)->filterExpression);
            EXPECT_EQ(1, PRESPsReader_getTopicQueryCount(reader, worker));
            int reason = 0;
            EXPECT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
        } else {
            EXPECT_EQ(nullptr, q) << "step " << sweep.step();
            EXPECT_EQ(0, PRESPsReader_getTopicQueryCount(reader, worker)) << sweep.step();
            EXPECT_TRUE(log.contains("TopicQuery")) << sweep.step() << log.text();
        }
    }
}

/* ------------------------------------------------------------------------
 * Enabled readers linked with remote writers */

/* The facade's event generator replaced while in scope: every post
 * succeeds, and those of listener are recorded (their storage). */
struct RecordedPosts {
    RecordedPosts(COMMENDFacade *f, const JIXEventGeneratorListener *l) : facade(f), listener(l)
    {
        base.postEvent = post;
        real = facade->eventGenerator;
        facade->eventGenerator = &base;
    }
    ~RecordedPosts() { facade->eventGenerator = real; }
    static int post(JIXEventGenerator *g, const JIXNtpTime *, const JIXNtpTime *,
                    const JIXEventGeneratorListener *l, const void *storage, int)
    {
        auto *self = reinterpret_cast<RecordedPosts *>(g);
        const auto *s = static_cast<const unsigned char *>(storage);
        if (l == self->listener) self->storages.emplace_back(s, s + JIX_EVENT_STORAGE_SIZE);
        return 1;
    }
    JIXEventGenerator base; /* first member */
    COMMENDFacade *facade;
    const JIXEventGeneratorListener *listener;
    JIXEventGenerator *real = nullptr;
    std::vector<std::vector<unsigned char>> storages;
};

class PsServiceTopicQueryLinkTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        linkreader::PsServiceLinkReaderFixture::SetUp();
        service->topicQueryListener = listenerOf(&heard);
    }

    PRESPsReader *handleOf(const REDAWeakReference &wr)
    {
        PRESPsReader *h = nullptr;
        withReader(wr, [&](PRESPsServiceReaderRW *r) { h = &r->reader; });
        return h;
    }

    /* Marks the match record of reader oid and writer channel object id
     * channelOid as a topic-query channel, as an announcement of a
     * multi-channel writer would have it. */
    void markExtraChannel(uint32_t readerOid, uint32_t channelOid)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                                &c, nullptr, worker));
        REDACursor_gotoTopFnc(c);
        bool marked = false;
        while (REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
            if (key->localOid != readerOid || key->remoteGuid.objectId != channelOid) continue;
            static_cast<PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(c))->extraChannel =
                1;
            marked = true;
        }
        REDACursor_finish(c);
        ASSERT_TRUE(marked);
    }

    int32_t topicQueryQueues(const REDAWeakReference &reader)
    {
        int32_t n = -1;
        withReader(reader,
                   [&](PRESPsServiceReaderRW *r) { n = REDAInlineList_getSize(&r->topicQueryQueues); });
        return n;
    }

    /* Reader 0x80000004 linked with writer 0x80000003 (linkedReader,
     * *wr, its handle *reader) and a query created on it, not enabled.
     * Returns: the query, or NULL (the failure reported). */
    PRESTopicQuery *linkedQuery(REDAWeakReference *wr, PRESPsReader **reader)
    {
        *wr = linkedReader(0x80000004u, 0x80000003u);
        *reader = handleOf(*wr);
        EXPECT_NE(nullptr, *reader);
        if (*reader == nullptr) return nullptr;
        const MIGRtpsGuid g = queryGuid(1);
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(*reader, &g, nullptr, worker);
        EXPECT_NE(nullptr, q);
        return q;
    }

    /* A reader of oid linked with a two-channel remote writer of
     * writerOid whose second channel carries topic-query answers. */
    REDAWeakReference linkedReader(uint32_t readerOid, uint32_t writerOid)
    {
        LocalReader d;
        d.oid = readerOid;
        const REDAWeakReference reader = makeReader(d);
        RemoteWriter w;
        w.oid = writerOid;
        w.channels = 2;
        const REDAWeakReference writer = addRemoteWriter(w);
        {
            LogCapture quiet;
            EXPECT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
        }
        markExtraChannel(readerOid, writerOid + 0x100);
        return reader;
    }

    /* Enabling gives the query one queue of the reader's kind, holding a
     * remote writer queue for the topic-query channel only (keyless:
     * committed past what the reader service committed), and announces
     * it; a second enable changes nothing; deletion gives the remote
     * writer queue back and leaves the reader's own queues chained. */
    void checkEnabling(uint32_t readerOid, uint32_t writerOid, bool keyless)
    {
        SCOPED_TRACE(readerOid);
        const REDAWeakReference wr = linkedReader(readerOid, writerOid);
        PRESPsReader *reader = handleOf(wr);
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ((std::vector<int32_t>{1, 1}), chained(readerOid)) << "the reader's own queue";
        const MIGRtpsGuid g = queryGuid(readerOid);
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
        ASSERT_NE(nullptr, q);
        int user = 0;
        PRESTopicQuery_setUserObject(q, &user);
        heard.enabled.clear();
        LogCapture log;
        ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << log.text();
        EXPECT_EQ(1, PRESTopicQuery_isEnabled(q));
        ASSERT_NE(nullptr, PRESTopicQuery_getQueue(q));
        ASSERT_EQ(1u, heard.enabled.size());
        EXPECT_EQ(&user, heard.enabled[0]);
        EXPECT_EQ(1, topicQueryQueues(wr));
        EXPECT_EQ((std::vector<int32_t>{1, 2}), chained(readerOid));
        withReader(wr, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(q, PRESPsReader_getFirstTopicQueryEnabledEA(r));
        });
        MIGRtpsGuid channel = guidOf(writerOid + 0x100);
        MIGRtpsGuid own = guidOf(writerOid);
        if (keyless) {
            auto *queue = static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q));
            PRESPsReaderQueueRemoteWriterQueue *rwq =
                PRESPsReaderQueue_findRemoteWriterQueue(queue, &channel);
            ASSERT_NE(nullptr, rwq);
            EXPECT_EQ(nullptr, PRESPsReaderQueue_findRemoteWriterQueue(queue, &own))
                << "the reader's own channel does not feed the query";
            REDASequenceNumber next = {};
            PRESPsReaderQueue_getRemoteWriterNextCommittalSn(queue, &next, rwq);
            EXPECT_EQ(0, next.high);
            EXPECT_EQ(1u, next.low) << "nothing committed yet: the first sample next";
        }

        ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << "a second enable";
        EXPECT_EQ(1, topicQueryQueues(wr)) << "no second queue";
        EXPECT_EQ((std::vector<int32_t>{1, 2}), chained(readerOid));
        EXPECT_EQ(1u, heard.enabled.size()) << "announced once";

        int reason = 0;
        ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker)) << log.text();
        EXPECT_EQ(0, topicQueryQueues(wr));
        EXPECT_EQ((std::vector<int32_t>{1, 1}), chained(readerOid));
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }

    /* A lifespan change of a two-channel writer of writerOid reaches the
     * remote writer queue of reader oid's topic query on the topic-query
     * channel and the reader's own queue. */
    void checkLifespanChange(uint32_t readerOid, uint32_t writerOid, bool keyless)
    {
        LocalReader d;
        d.oid = readerOid;
        const REDAWeakReference wr = makeReader(d);
        RemoteWriter w;
        w.oid = writerOid;
        w.channels = 2;
        const REDAWeakReference writer = addRemoteWriter(w);
        modifyremote::changeRecord<PRESPsServiceRemoteWriterRW>(
            service->remoteWriterCursor[0], writer,
            [](PRESPsServiceRemoteWriterRW *rw) {
                rw->lifespanQosPolicy = {10, 0};
            },
            worker);
        {
            LogCapture quiet;
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
        }
        markExtraChannel(readerOid, writerOid + 0x100);
        const MIGRtpsGuid g = queryGuid(readerOid);
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(handleOf(wr), &g, nullptr, worker);
        ASSERT_NE(nullptr, q);
        {
            LogCapture log;
            ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << log.text();
        }
        const MIGRtpsGuid channel = guidOf(writerOid + 0x100);
        void *queue = PRESTopicQuery_getQueue(q);
        ASSERT_NE(nullptr, queue);
        auto lifespanOfQuery = [&]() -> int32_t {
            if (keyless) {
                const PRESPsReaderQueueRemoteWriterQueue *rwq =
                    PRESPsReaderQueue_findRemoteWriterQueue(static_cast<PRESPsReaderQueue *>(queue),
                                                            &channel);
                return rwq != nullptr ? rwq->lifespan.sec : -1;
            }
            const PRESCstReaderCollatorRemoteWriterQueue *rwq =
                PRESCstReaderCollator_findRemoteWriterQueue(
                    static_cast<PRESCstReaderCollator *>(queue), &channel);
            return rwq != nullptr ? rwq->lifespan.sec : -1;
        };
        EXPECT_EQ(10, lifespanOfQuery());
        /* keyed: an answer that arrived at 90 s, and an answer kept for
         * want of room that the shorter lifespan makes room for */
        auto *keyedQueue = static_cast<PRESCstReaderCollator *>(queue);
        if (!keyless) {
            const psrq::Data answer = {1, 1};
            const PRESCstReaderCollatorKeyHash key = {{1}, 16};
            const JIXNtpTime arrival = {90, 0};
            int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash rejectedKey;
            ASSERT_EQ(
                1, PRESCstReaderCollator_addSample(
                       keyedQueue, &available, &lost, &lostReason, &rejected, &rejectedReason,
                       &rejectedKey,
                       jixtest::copyPlainSampleIn<psrq::Data>,
                       &answer, nullptr, &channel, &key, nullptr, PRES_CST_READER_COLLATOR_ADD_DATA,
                       &arrival, &arrival, nullptr, nullptr, nullptr));
            ASSERT_EQ(1, keyedQueue->storedSampleCount);
            keyedQueue->retryCommitForRejectedSamples = 1;
        }
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        ASSERT_NE(nullptr, facade);
        RecordedPosts retries(facade, service->readerRetryCommitListener);

        modifyremote::changeRecord<PRESPsServiceRemoteWriterRW>(
            service->remoteWriterCursor[0], writer,
            [](PRESPsServiceRemoteWriterRW *rw) {
                rw->lifespanQosPolicy = {5, 0};
                rw->lifespanChanged = 1;
            },
            worker);
        PRESPsServiceEndpointEventStorage e = {};
        e.record = writer;
        e.objectId = writerOid;
        const JIXNtpTime now = {100, 0};
        {
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_modifyRemoteWriterInRrwTable(service, &e, &now, worker))
                << log.text();
        }
        EXPECT_EQ(5, lifespanOfQuery()) << "the query's queue";
        if (!keyless) {
            EXPECT_EQ(0, keyedQueue->storedSampleCount) << "expired at 95 s";
            ASSERT_EQ(1u, retries.storages.size()) << "the query's retry";
            const std::vector<unsigned char> &st = retries.storages[0];
            EXPECT_EQ(0x1C1u, uint32_t{st[28]} << 24 | uint32_t{st[29]} << 16 |
                                  uint32_t{st[30]} << 8 | st[31]);
        }
        for (const linkwriter::Match &m : matches(readerOid)) {
            if (m.rw.keylessMainQueue != nullptr) {
                EXPECT_EQ(5, m.rw.keylessMainQueue->lifespan.sec) << "the reader's own queue";
            }
            if (m.rw.keyedMainQueue != nullptr) {
                EXPECT_EQ(5, m.rw.keyedMainQueue->lifespan.sec) << "the reader's own queue";
            }
        }
        int reason = 0;
        ASSERT_TRUE(PRESPsReader_deleteTopicQuery(handleOf(wr), &reason, q, worker));
    }

    Heard heard;
};

/* The same with a keyed type, for keyed readers. */
class PsServiceTopicQueryKeyedLinkTest : public PsServiceTopicQueryLinkTest {
protected:
    void adjustType(PRESTypePlugin *type) override
    {
        type->getKeyKindFnc = []() -> int32_t { return PRES_TYPEPLUGIN_USER_KEY; };
    }
};

TEST_F(PsServiceTopicQueryLinkTest, EnablingGivesTheQueryTheTopicQueryChannelsQueues)
{
    checkEnabling(0x80000004u, 0x80000003u, true);
}

TEST_F(PsServiceTopicQueryKeyedLinkTest, EnablingGivesTheQueryTheTopicQueryChannelsQueues)
{
    checkEnabling(0x80000007u, 0x80000002u, false);
}

/* A writer whose lifespan changes hands it to the remote writer queue of
 * every topic query's queue it answers, as to the reader's own: an answer
 * kept after the change expires by the writer's lifespan of now. */
TEST_F(PsServiceTopicQueryLinkTest, ALifespanChangeReachesTheQueriesQueues)
{
    checkLifespanChange(0x80000004u, 0x80000003u, true);
}

TEST_F(PsServiceTopicQueryKeyedLinkTest, ALifespanChangeReachesTheQueriesQueues)
{
    checkLifespanChange(0x80000007u, 0x80000002u, false);
}

/* A query made before its reader is enabled gets its queue with the
 * reader's enabling, once: its own enable before waits for the reader,
 * its own enable after changes nothing. */
TEST_F(PsServiceTopicQueryLinkTest, AQueryMadeBeforeItsReaderIsEnabledGetsOneQueue)
{
    LocalReader d;
    d.enable = false;
    const REDAWeakReference wr = makeReader(d);
    PRESPsReader *reader = handleOf(wr);
    ASSERT_NE(nullptr, reader);
    const MIGRtpsGuid g = queryGuid(1);
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << "waits for the reader";
    EXPECT_EQ(0, PRESTopicQuery_isEnabled(q));
    EXPECT_EQ(0, topicQueryQueues(wr));
    EXPECT_TRUE(heard.enabled.empty());
    {
        LogCapture log;
        ASSERT_EQ(1, enable(wr)) << log.text();
    }
    EXPECT_EQ(1, PRESTopicQuery_isEnabled(q));
    EXPECT_EQ(1, topicQueryQueues(wr));
    EXPECT_EQ(1u, heard.enabled.size());
    ASSERT_TRUE(PRESTopicQuery_enable(q, worker));
    EXPECT_EQ(1, topicQueryQueues(wr)) << "enabled once";
    int reason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
    EXPECT_EQ(0, topicQueryQueues(wr));
}

/* An announcement that fails, and every allocation of an enable failing
 * in turn, leave the query disabled, without a queue, and the matches as
 * they were; the complete run enables it. */
TEST_F(PsServiceTopicQueryLinkTest, AFailedEnableUndoesWhatItMade)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *reader = nullptr;
    PRESTopicQuery *q = linkedQuery(&wr, &reader);
    ASSERT_NE(nullptr, q);
    heard.enableResult = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESTopicQuery_enable(q, worker));
        EXPECT_TRUE(log.contains("!enable listener notification")) << log.text();
        EXPECT_TRUE(log.contains("!enable topic query")) << log.text();
    }
    EXPECT_EQ(0, PRESTopicQuery_isEnabled(q));
    EXPECT_EQ(nullptr, PRESTopicQuery_getQueue(q));
    EXPECT_EQ(0, topicQueryQueues(wr));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), chained(0x80000004u));
    heard.enableResult = 1;

    for (jixtest::AllocationFailureSweep sweep("enableTopicQuery"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = PRESTopicQuery_enable(q, worker);
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (sweep.disarm()) {
            ASSERT_EQ(1, ok) << log.text();
            EXPECT_EQ(1, topicQueryQueues(wr));
            EXPECT_EQ((std::vector<int32_t>{1, 2}), chained(0x80000004u));
        } else {
            EXPECT_EQ(0, ok) << "step " << sweep.step();
            EXPECT_EQ(0, PRESTopicQuery_isEnabled(q)) << sweep.step();
            EXPECT_EQ(0, topicQueryQueues(wr)) << sweep.step();
            EXPECT_EQ((std::vector<int32_t>{1, 1}), chained(0x80000004u)) << sweep.step();
        }
    }
    int reason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), chained(0x80000004u));
}

/* Every allocation of a deletion failing in turn on a worker new to the
 * tables (each cursor start then allocates): a deletion that cannot take
 * the query's remote writer queues off the matches fails and leaves the
 * query as it was, queue and chained queues included, rather than delete
 * a queue the matches still chain; the complete run takes them all. */
TEST_F(PsServiceTopicQueryLinkTest, AFailedDeletionLeavesTheQueryAndItsQueues)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *reader = nullptr;
    PRESTopicQuery *q = linkedQuery(&wr, &reader);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, worker));
    ASSERT_EQ((std::vector<int32_t>{1, 2}), chained(0x80000004u));
    bool deleted = false;
    for (jixtest::AllocationFailureSweep sweep("deleteTopicQuery"); !deleted && sweep.next();) {
        int reason = 0;
        const auto run =
            jixtest::sweepOnFreshWorker(sweep, service->workerFactory, [&](REDAWorker *fresh) {
                return PRESPsReader_deleteTopicQuery(reader, &reason, q, fresh);
            });
        ASSERT_TRUE(run.made);
        deleted = run.answer == 1;
        if (deleted) {
            EXPECT_TRUE(run.complete) << "step " << sweep.step();
            EXPECT_EQ(0, topicQueryQueues(wr)) << sweep.step();
            EXPECT_EQ((std::vector<int32_t>{1, 1}), chained(0x80000004u)) << sweep.step();
        } else {
            EXPECT_EQ(1, PRESTopicQuery_isEnabled(q)) << sweep.step();
            EXPECT_NE(nullptr, PRESTopicQuery_getQueue(q)) << sweep.step();
            EXPECT_EQ(1, topicQueryQueues(wr)) << sweep.step();
            EXPECT_EQ((std::vector<int32_t>{1, 2}), chained(0x80000004u)) << sweep.step();
        }
        if (HasFailure()) break;
    }
    ASSERT_TRUE(deleted);
}

/* Injected samples carry no virtual sequence number, which a queue that
 * filters redundant samples would drop. */
PRESProperty kKeepRedundant[1] = {
    {const_cast<char *>("dds.data_reader.state.filter_redundant_samples"), const_cast<char *>("0"),
     0}};

/* A query deleted while a sample of its queue is lent out keeps its queue
 * (retired: reads and conditions no longer see it) until the loan comes
 * back, which deletes it; its node is freed by the next topic query
 * operation, or with the reader's record. */
TEST_F(PsServiceTopicQueryLinkTest, ALoanedQueueOutlivesItsQuery)
{
    LocalReader d;
    d.properties = kKeepRedundant;
    const REDAWeakReference wr = makeReader(d);
    PRESPsReader *reader = handleOf(wr);
    ASSERT_NE(nullptr, reader);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const MIGRtpsGuid g = queryGuid(static_cast<uint32_t>(round + 1));
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
        ASSERT_NE(nullptr, q);
        ASSERT_TRUE(PRESTopicQuery_enable(q, worker));
        withReader(wr, [&](PRESPsServiceReaderRW *) {
            const psrq::Data data = {42, 7};
            const MIGRtpsGuid writers[2] = {guidOf(0x80000003u), guidOf(0x80000003u)};
            const JIXNtpTime now = PRESPsService_externalNow(service);
            int available = 0;
            int32_t rejected = 0, why = 0;
            ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                             static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q)),
                             &available, &rejected, &why, jixtest::copyPlainSampleIn<psrq::Data>, &data, nullptr, writers, &now,
                             0, &now, &now, nullptr, nullptr, nullptr));
        });
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        ASSERT_TRUE(PRESPsReader_read(reader, &reason, &samples, &sampleCount, &infos, &infoCount,
                                      -1, 0xffff, 0xffff, 0xffff, worker));
        ASSERT_EQ(1, sampleCount) << "the query's sample";
        EXPECT_EQ(42, static_cast<psrq::Data *>(samples[0])->a);

        int deleteReason = 0;
        ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &deleteReason, q, worker));
        EXPECT_EQ(0, PRESPsReader_getTopicQueryCount(reader, worker));
        withReader(wr, [&](PRESPsServiceReaderRW *r) {
            ASSERT_EQ(1, REDAInlineList_getSize(&r->topicQueryQueues)) << "kept for the loan";
            const auto *node = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(
                REDAInlineList_getFirst(&r->topicQueryQueues));
            EXPECT_EQ(1, node->retired);
            EXPECT_EQ(0, PRESReadCondition_getReadConditionState(r))
                << "its sample no longer counts";
            EXPECT_EQ(1, REDAInlineList_getSize(&r->retiredTopicQueryQueues));
        });
        PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 0, worker);
        EXPECT_EQ(0, topicQueryQueues(wr)) << "the last return deleted it";
        if (round == 0) {
            /* any topic query operation frees the node */
            EXPECT_EQ(0, PRESPsReader_getTopicQueryCount(reader, worker));
            withReader(wr, [&](PRESPsServiceReaderRW *r) {
                EXPECT_EQ(0, REDAInlineList_getSize(&r->retiredTopicQueryQueues));
            });
        } else {
            /* the release of the reader's record calls this too */
            withReader(wr, [&](PRESPsServiceReaderRW *r) {
                EXPECT_EQ(1, REDAInlineList_getSize(&r->retiredTopicQueryQueues));
                PRESPsService_releaseRetiredTopicQueryQueues(r);
                EXPECT_EQ(0, REDAInlineList_getSize(&r->retiredTopicQueryQueues));
            });
        }
    }
}

/* A writer unmatched from a reader whose topic query holds an answer
 * leaves the reader's conditions over all its queues: its own queue holds
 * the no-writers notice only, but the alive answer is still read, so a
 * read condition on alive instances stays set and one made after starts
 * set. */
TEST_F(PsServiceTopicQueryLinkTest, AnUnmatchedWriterLeavesTheConditionsOverTheQueriesAnswers)
{
    const int32_t kAlive = PRES_INSTANCE_STATE_ALIVE;
    LocalReader d;
    d.properties = kKeepRedundant;
    const REDAWeakReference wr = makeReader(d);
    PRESPsReader *reader = handleOf(wr);
    ASSERT_NE(nullptr, reader);
    RemoteWriter w;
    const REDAWeakReference writer = addRemoteWriter(w);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
    }
    const MIGRtpsGuid g = queryGuid(1);
    PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
    ASSERT_NE(nullptr, q);
    ASSERT_TRUE(PRESTopicQuery_enable(q, worker));
    /* an answer in the query's queue, the conditions brought up to date
     * as its reception does */
    withReader(wr, [&](PRESPsServiceReaderRW *r) {
        const psrq::Data data = {42, 7};
        const MIGRtpsGuid writers[2] = {guidOf(0x80000003u), guidOf(0x80000003u)};
        const JIXNtpTime now = PRESPsService_externalNow(service);
        int available = 0;
        int32_t rejected = 0, why = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                         static_cast<PRESPsReaderQueue *>(PRESTopicQuery_getQueue(q)), &available,
                         &rejected, &why, jixtest::copyPlainSampleIn<psrq::Data>, &data, nullptr, writers, &now, 0, &now, &now,
                         nullptr, nullptr, nullptr));
        PRESReaderQueueQueryConditionState queryState;
        PRESReadCondition_getQueryConditionState(r, &queryState);
        PRESPsReader_updateConditionStatesEA(r, PRESReadCondition_getReadConditionState(r),
                                             &queryState, worker);
    });
    PRESReadCondition *before =
        PRESPsReader_createReadCondition(reader, -1, -1, kAlive, -1, worker);
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&before->base, worker)) << "the answer";

    ASSERT_EQ(1u, matches(d.oid).size());
    const MIGRtpsGuid writerGuid = guidOf(w.oid);
    const JIXNtpTime now = PRESPsService_externalNow(service);
    {
        LogCapture log;
        ASSERT_EQ(1,
                  PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker))
            << log.text();
    }
    EXPECT_TRUE(matches(d.oid).empty());
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&before->base, worker)) << "still readable";
    PRESReadCondition *after = PRESPsReader_createReadCondition(reader, -1, -1, kAlive, -1, worker);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&after->base, worker)) << "starts set";

    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0, reason = 0;
    ASSERT_TRUE(PRESPsReader_read(reader, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                                  0xffff, 0xffff, kAlive, worker));
    ASSERT_EQ(1, sampleCount) << "what the conditions tell";
    EXPECT_EQ(42, static_cast<psrq::Data *>(samples[0])->a);
    PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 0, worker);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(reader, before, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(reader, after, worker));
    int deleteReason = 0;
    ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &deleteReason, q, worker));
}

/* A topic query made while one of its writers is judged not alive:
 * writers A and B, MANUAL_BY_TOPIC with a lease of 1 s and a topic-query
 * channel each; A silent past its lease when the query is enabled, B then
 * answering (keyless) and falling silent too. The query's queue for A
 * starts inactive as A's match is, so B's going leaves the query without
 * alive writers: the answer reads NOT_ALIVE_NO_WRITERS. A heard again
 * counts alive again. A keyed queue's instances count only the writers
 * that wrote them, so there the queue's flag alone shows the start. */
class PsServiceTopicQueryInactiveMatchTest : public PsServiceTopicQueryLinkTest {
protected:
    void run(uint32_t readerOid, bool keyless)
    {
        /* the check runs only for an enabled service */
        const linkreader::ServiceEnabledScope enabled(service);
        LocalReader d;
        d.oid = readerOid;
        d.properties = kKeepRedundant;
        const REDAWeakReference wr = makeReader(d);
        PRESPsReader *reader = handleOf(wr);
        ASSERT_NE(nullptr, reader);
        /* writers of the reader's kind (keyless 3, keyed 2) */
        const uint32_t writerA = keyless ? 0x80000003u : 0x80000002u;
        const uint32_t writerB = writerA + 0x10000u;
        const JIXNtpTime heard[2] = {{100, 0}, {101, 0}};
        REDAWeakReference writers[2];
        for (int i = 0; i < 2; ++i) {
            RemoteWriter w;
            w.oid = i == 0 ? writerA : writerB;
            w.channels = 2;
            w.livelinessKind = 2; /* MANUAL_BY_TOPIC */
            w.lease = {1, 0};
            writers[i] = addRemoteWriter(w);
            withRemoteWriter(writers[i], [&](PRESPsServiceRemoteWriterRW *rw) {
                rw->lastReceptionTime = heard[i];
            });
            LogCapture quiet;
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writers[i], worker))
                << quiet.text();
            markExtraChannel(readerOid, w.oid + 0x100);
        }
        /* at 101.5 s A is past its lease, B within it */
        {
            LogCapture log;
            ASSERT_EQ(1, checkReaderLiveliness({101, 0x80000000u})) << log.text();
        }
        for (const linkwriter::Match &m : matches(readerOid)) {
            const bool ofA = (m.key.remoteGuid.objectId & ~0x100u) == writerA;
            EXPECT_EQ(
                ofA ? PRES_PS_SERVICE_MATCH_STATE_INACTIVE : PRES_PS_SERVICE_MATCH_STATE_ACTIVE,
                m.rw.state)
                << std::hex << m.key.remoteGuid.objectId;
        }

        const MIGRtpsGuid g = queryGuid(readerOid);
        PRESTopicQuery *q = PRESPsReader_createTopicQuery(reader, &g, nullptr, worker);
        ASSERT_NE(nullptr, q);
        {
            LogCapture log;
            ASSERT_TRUE(PRESTopicQuery_enable(q, worker)) << log.text();
        }
        void *queue = PRESTopicQuery_getQueue(q);
        ASSERT_NE(nullptr, queue);
        const MIGRtpsGuid channelA = guidOf(writerA + 0x100), channelB = guidOf(writerB + 0x100);
        auto activeOf = [&](const MIGRtpsGuid &channel) -> int32_t {
            if (keyless) {
                const PRESPsReaderQueueRemoteWriterQueue *rwq =
                    PRESPsReaderQueue_findRemoteWriterQueue(static_cast<PRESPsReaderQueue *>(queue),
                                                            &channel);
                return rwq != nullptr ? rwq->active : -1;
            }
            const PRESCstReaderCollatorRemoteWriterQueue *rwq =
                PRESCstReaderCollator_findRemoteWriterQueue(
                    static_cast<PRESCstReaderCollator *>(queue), &channel);
            return rwq != nullptr ? rwq->active : -1;
        };
        EXPECT_EQ(0, activeOf(channelA)) << "A's match is inactive";
        EXPECT_EQ(1, activeOf(channelB));

        if (keyless) {
            /* B answers the query */
            withReader(wr, [&](PRESPsServiceReaderRW *) {
                const psrq::Data data = {42, 7};
                const MIGRtpsGuid from[2] = {channelB, channelB};
                const JIXNtpTime now = PRESPsService_externalNow(service);
                int available = 0;
                int32_t rejected = 0, why = 0;
                ASSERT_EQ(1, PRESPsReaderQueue_addSample(
                                 static_cast<PRESPsReaderQueue *>(queue), &available, &rejected,
                                 &why, jixtest::copyPlainSampleIn<psrq::Data>, &data, nullptr, from,
                                 &now, 0, &now, &now, nullptr, nullptr, nullptr));
            });
        }
        /* at 102.5 s B is past its lease too */
        {
            LogCapture log;
            ASSERT_EQ(1, checkReaderLiveliness({102, 0x80000000u})) << log.text();
        }
        EXPECT_EQ(0, activeOf(channelB));
        if (keyless) {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            ASSERT_TRUE(PRESPsReader_read(reader, &reason, &samples, &sampleCount, &infos,
                                          &infoCount, -1, 0xffff, 0xffff, 0xffff, worker));
            int answers = 0;
            for (int32_t i = 0; i < sampleCount; ++i) {
                if (!infos[i]->validData || static_cast<psrq::Data *>(samples[i])->a != 42)
                    continue;
                ++answers;
                EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, infos[i]->instanceState)
                    << "no alive writer of the query is left";
            }
            EXPECT_EQ(1, answers);
            PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 0, worker);
        }

        /* A heard again: its query queue counts alive again */
        withRemoteWriter(writers[0], [&](PRESPsServiceRemoteWriterRW *rw) {
            rw->lastReceptionTime = {103, 0};
        });
        {
            LogCapture log;
            ASSERT_EQ(1, checkReaderLiveliness({103, 0x80000000u})) << log.text();
        }
        EXPECT_EQ(1, activeOf(channelA));
        int reason = 0;
        ASSERT_TRUE(PRESPsReader_deleteTopicQuery(reader, &reason, q, worker));
    }
};

class PsServiceTopicQueryKeyedInactiveMatchTest : public PsServiceTopicQueryInactiveMatchTest {
protected:
    void adjustType(PRESTypePlugin *type) override
    {
        type->getKeyKindFnc = []() -> int32_t { return PRES_TYPEPLUGIN_USER_KEY; };
    }
};

TEST_F(PsServiceTopicQueryInactiveMatchTest, AQueryOnAnInactiveMatchCountsItsWriterNotAlive)
{
    run(0x80000004u, true);
}

TEST_F(PsServiceTopicQueryKeyedInactiveMatchTest, AQueryOnAnInactiveMatchCountsItsWriterNotAlive)
{
    run(0x80000007u, false);
}

}  // namespace

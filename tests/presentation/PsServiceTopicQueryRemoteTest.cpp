/* The queries remote readers sent, on a real participant and service:
 * the dispatch state tables, the records of "pres remote topicQuery"
 * (assertion, the duplicate GUID, the limit, lookup, iteration, removal,
 * allocation failures, references run out, records left to the service's
 * deletion) and the reception of service-request samples (another
 * participant's request dropped, cancellation, a reader not yet known,
 * off sync, and an on-sync query dispatched to the writers matched with
 * its reader), and the service's builtin channel dispatch (routing by
 * topic and kind, the forwarder's loans, a withdrawn request carrying
 * only its key). The writers' answers are PsWriterHistoricalTest's. */
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"

#include "PsServiceLinkWriterFixture.h"
#include "PsServiceParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

MIGRtpsGuid guidOf(uint32_t host, uint32_t oid)
{
    MIGRtpsGuid g = {};
    g.hostId = host;
    g.appId = 0x0a0a0a0au;
    g.instanceId = 0x0b0b0b0bu;
    g.objectId = oid;
    return g;
}

const MIGRtpsGuid kReader = guidOf(0x11111111u, 0x00000107u);

MIGRtpsGuid queryGuid(uint32_t n) { return guidOf(0x11111111u, 0x000001c1u + (n << 8)); }

/* The sample information of a service request written by writer. */
PRESLoanedSampleInfo infoOf(const MIGRtpsGuid &writer, int32_t instanceState, int32_t validData)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.instanceState = instanceState;
    info.validData = validData;
    const uint32_t words[4] = {writer.hostId, writer.appId, writer.instanceId, writer.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) {
            info.publicationHandle.value[4 * w + i] =
                static_cast<uint8_t>(words[w] >> (24 - 8 * i));
        }
    }
    info.publicationHandle.length = 16;
    info.publicationHandle.isValid = 1;
    return info;
}

class PsServiceTopicQueryRemoteTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        property.remoteTopicQueryAllocation.growth.maximal = limit();
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        std::memcpy(expression, "x > 5", 6);
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = className;
        selection.filterExpression = expression;
        selection.filterParameters.totalLength = 2;
        selection.filterParameters.bufferSize = 2;
        selection.filterParameters.buffer = parameters;
    }
    void TearDown() override
    {
        if (service != nullptr) {
            LogCapture quiet;
            linkwriter::removeAllRecords(service->remoteReaderCursor[0], worker);
        }
        shutdownAndDeleteService();
        PsServiceParticipantFixture::TearDown();
    }
    virtual int32_t limit() const { return -1; }

    int assertQuery(uint32_t n, int64_t syncSn = 0, int *reason = nullptr)
    {
        const MIGRtpsGuid q = queryGuid(n);
        PRESInstanceHandle request = {};
        request.keyHash[0] = static_cast<uint8_t>(n);
        request.length = 16;
        request.isValid = 1;
        return PRESPsService_assertRemoteTopicQuery(service, reason, nullptr, &selection, &q,
                                                    &kReader, &request, syncSn, worker);
    }

    /* The records in key order: query GUID instance, state. */
    struct Row {
        MIGRtpsGuid key;
        MIGRtpsGuid reader;
        int32_t state;
        int64_t syncSn;
        std::string expression;
    };
    std::vector<Row> rows()
    {
        std::vector<Row> out;
        PRESPsServiceRemoteTopicQueryIterator *it =
            PRESPsService_getRemoteTopicQueryIterator(service, worker);
        EXPECT_NE(nullptr, it);
        if (it == nullptr) return out;
        const MIGRtpsGuid *key = nullptr;
        const PRESPsServiceRemoteTopicQueryRO *ro = nullptr;
        while (PRESPsServiceRemoteTopicQueryIterator_next(it, &key, &ro, worker)) {
            PRESPsServiceRemoteTopicQueryRW *rw = nullptr;
            EXPECT_TRUE(PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &rw));
            if (rw == nullptr || key == nullptr || ro == nullptr) break;
            out.push_back({*key, ro->readerGuid, rw->dispatchState, rw->syncSn,
                           rw->selection.filterExpression != nullptr ? rw->selection.filterExpression
                                                                     : "(none)"});
        }
        PRESPsServiceRemoteTopicQueryIterator_finish(it);
        return out;
    }

    /* Puts the remote reader reader in "pres psRemoteReader" with epoch. */
    void addRemoteReader(const MIGRtpsGuid &reader, int64_t epoch)
    {
        PRESPsServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        PRESPsServiceRemoteReaderRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw._propertyChangeEpoch = epoch;
        linkwriter::addRemoteRecord(service->remoteReaderCursor[0], reader, ro, rw, remoteEndpointEA,
                                    worker);
    }

    PRESPsServiceIncomingTopicQuery incoming(uint32_t n, int64_t syncSn)
    {
        PRESPsServiceIncomingTopicQuery q;
        std::memset(&q, 0, sizeof q);
        q.selection = selection;
        q.topicQueryGuid = queryGuid(n);
        q.readerGuid = kReader;
        q.requestHandle.length = 16;
        q.requestHandle.isValid = 1;
        q.syncSn = syncSn;
        return q;
    }

    PresMasks masks{0xFFFF, 0xFF}; /* warnings and local status lines too */
    char className[8] = "DDSSQL";
    char expression[16] = {};
    char parameters[2] = {'5', 0};
    PRESTopicQuerySelection selection;
};

class PsServiceTopicQueryRemoteLimitTest : public PsServiceTopicQueryRemoteTest {
protected:
    int32_t limit() const override { return 2; }
};

/* The tables, entry by entry: on sync (epoch 0, equal to or above the sync
 * number) state 0 always dispatches and goes to 1, state 1 dispatches on
 * reception and new matches only; off sync (epoch below it) nothing
 * moves and everything goes back to 0. */
TEST(PsServiceTopicQueryStateTest, TheTablesDecideStateAndDispatch)
{
    struct Case {
        int32_t state;
        int32_t event;
        int64_t epoch;
        int32_t newState;
        int32_t dispatch;
    };
    const int64_t sync = 5;
    const Case cases[] = {
        {0, 0, 0, 1, 1}, {0, 1, 0, 1, 1}, {0, 2, 0, 1, 1},
        {1, 0, 0, 1, 1}, {1, 1, 0, 1, 1}, {1, 2, 0, 1, 0},
        {0, 0, 5, 1, 1}, {1, 2, 5, 1, 0}, {0, 1, 6, 1, 1}, {1, 1, 9, 1, 1},
        {0, 0, 4, 0, 0}, {0, 1, 4, 0, 0}, {0, 2, 4, 0, 0},
        {1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}, {1, 2, -3, 0, 0},
    };
    for (const Case &c : cases) {
        PRESPsServiceRemoteTopicQueryRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.dispatchState = c.state;
        rw.syncSn = sync;
        PRESPsServiceRemoteTopicQueryTransition t = {-1, -1};
        const int32_t next = PRESPsServiceRemoteTopicQueryState_getNextState(&t, &rw, c.event,
                                                                             c.epoch);
        const std::string name = "state " + std::to_string(c.state) + " event " +
                                 std::to_string(c.event) + " epoch " + std::to_string(c.epoch);
        EXPECT_EQ(c.newState, next) << name;
        EXPECT_EQ(c.newState, rw.dispatchState) << name;
        EXPECT_EQ(c.dispatch, t.dispatch) << name;
    }
    PRESPsServiceRemoteTopicQueryRW rw;
    std::memset(&rw, 0, sizeof rw);
    rw.dispatchState = 1;
    LogCapture log;
    PRESPsServiceRemoteTopicQueryTransition t = {-1, -1};
    EXPECT_EQ(1, PRESPsServiceRemoteTopicQueryState_getNextState(&t, &rw, 3, 0));
    EXPECT_EQ(0, t.dispatch) << "an unknown event";
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

/* Records are kept by query GUID with the reader, request and a copy of
 * the selection; a known GUID changes nothing; lookups give the reader
 * and the selection; removal reports whether there was a record. */
TEST_F(PsServiceTopicQueryRemoteTest, RecordsAreAssertedLookedUpIteratedAndRemoved)
{
    int reason = 0;
    ASSERT_TRUE(assertQuery(2, 7, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    ASSERT_TRUE(assertQuery(1, 3));
    expression[0] = 'y'; /* the record has its own copy */
    {
        LogCapture log;
        ASSERT_TRUE(assertQuery(2, 99, &reason));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(log.contains("unexpected TopicQuery with already existing GUID received"))
            << log.text();
    }
    const std::vector<Row> r = rows();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(queryGuid(1).objectId, r[0].key.objectId) << "key order";
    EXPECT_EQ(queryGuid(2).objectId, r[1].key.objectId);
    EXPECT_EQ(7, r[1].syncSn) << "the duplicate changed nothing";
    EXPECT_EQ("x > 5", r[1].expression);
    EXPECT_EQ(0, r[1].state);
    EXPECT_EQ(0, std::memcmp(&kReader, &r[1].reader, sizeof kReader));

    PRESTopicQuerySelection found;
    MIGRtpsGuid reader = {};
    REDACursor *c = nullptr;
    const MIGRtpsGuid q1 = queryGuid(1);
    ASSERT_TRUE(PRESPsService_lookupRemoteTopicQuery(service, &found, &reader, &c, &q1, worker));
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("x > 5", found.filterExpression);
    EXPECT_STREQ("DDSSQL", found.filterClassName);
    EXPECT_EQ(1, PRESSequenceString_getStringCount(&found.filterParameters));
    EXPECT_EQ(0, std::memcmp(&kReader, &reader, sizeof reader));
    REDACursor_finish(c);
    const MIGRtpsGuid q9 = queryGuid(9);
    EXPECT_FALSE(PRESPsService_lookupRemoteTopicQuery(service, nullptr, nullptr, &c, &q9, worker));
    EXPECT_EQ(nullptr, c);

    int removed = -1;
    ASSERT_TRUE(PRESPsService_removeRemoteTopicQuery(service, &removed, &q1, worker));
    EXPECT_EQ(1, removed);
    {
        LogCapture log;
        ASSERT_TRUE(PRESPsService_removeRemoteTopicQuery(service, &removed, &q1, worker));
        EXPECT_EQ(0, removed);
        EXPECT_TRUE(log.contains("topic query does not exist")) << log.text();
        reason = 0;
        EXPECT_TRUE(PRESPsService_cancelTopicQuery(service, &reason, &q9, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "nothing cancelled";
    }
    ASSERT_EQ(1u, rows().size());
    /* the last record stays for the service's deletion to release */
}

/* The table's limit refuses the next query with OUT_OF_RESOURCES; a
 * known GUID is still accepted at the limit, and a removal makes room. */
TEST_F(PsServiceTopicQueryRemoteLimitTest, TheLimitRefusesTheNextQuery)
{
    ASSERT_TRUE(assertQuery(1));
    ASSERT_TRUE(assertQuery(2));
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(assertQuery(3, 0, &reason));
        EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
        EXPECT_TRUE(log.contains("pres remote topicQuery exceed maximum count 2")) << log.text();
        EXPECT_TRUE(assertQuery(2, 0, &reason)) << "a known query";
    }
    EXPECT_EQ(2u, rows().size());
    int removed = 0;
    const MIGRtpsGuid q1 = queryGuid(1);
    ASSERT_TRUE(PRESPsService_removeRemoteTopicQuery(service, &removed, &q1, worker));
    EXPECT_TRUE(assertQuery(3, 0, &reason));
    EXPECT_EQ(2u, rows().size());
}

/* Every allocation of an assertion failing in turn: no record, logged;
 * the complete run keeps the query with its selection. */
TEST_F(PsServiceTopicQueryRemoteTest, AnAllocationFailureLeavesNoRecord)
{
    for (jixtest::AllocationFailureSweep sweep("assertRemoteTopicQuery"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int ok = assertQuery(1);
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (sweep.disarm()) {
            ASSERT_EQ(1, ok);
            const std::vector<Row> r = rows();
            ASSERT_EQ(1u, r.size());
            EXPECT_EQ("x > 5", r[0].expression);
        } else {
            EXPECT_EQ(0, ok) << "step " << sweep.step();
            EXPECT_TRUE(rows().empty()) << sweep.step();
            EXPECT_TRUE(log.contains("PRESPsService_assertRemoteTopicQuery")) << log.text();
        }
    }
}

class PsServiceTopicQueryRemoteLimitedReferencesTest : public PsServiceTopicQueryRemoteTest {
protected:
    PsServiceTopicQueryRemoteLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A reception that the database's weak references run out in (the new
 * record's own reference among them) fails and keeps no record; the
 * same query received again once references are there is stored with
 * its selection and sync number, and steps its state when its reader is
 * known. */
TEST_F(PsServiceTopicQueryRemoteLimitedReferencesTest, AReceptionOutOfReferencesKeepsNoRecord)
{
    const PRESLoanedSampleInfo alive = infoOf(guidOf(kReader.hostId, 0x000100c2u), 1, 1);
    struct Case {
        const char *name;
        uint32_t query;
        bool readerKnown;
        int32_t state; /* after the reception that succeeds */
    };
    const Case cases[] = {{"reader not known", 1, false, 0}, {"reader on sync", 2, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readerKnown) addRemoteReader(kReader, 10);
        const size_t before = rows().size();
        const PRESPsServiceIncomingTopicQuery q = incoming(c.query, 10);
        int ok = 0;
        int failed = 0;
        for (int32_t left = 0; !ok; ++left) {
            ASSERT_LT(left, 16) << "the reception needs a few references only";
            {
                WeakReferencePadding padding(database, worker);
                padding.leave(left);
                LogCapture log;
                int reason = 0;
                ok = PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, worker);
                padding.release();
            }
            if (ok) break;
            ++failed;
            EXPECT_EQ(before, rows().size()) << left;
        }
        EXPECT_GE(failed, 1);
        const std::vector<Row> r = rows();
        ASSERT_EQ(before + 1, r.size());
        const Row &made = r.back();
        EXPECT_EQ(queryGuid(c.query).objectId, made.key.objectId);
        EXPECT_EQ("x > 5", made.expression);
        EXPECT_EQ(10, made.syncSn);
        EXPECT_EQ(c.state, made.state);
    }
}

/* Reception, case by case: another participant's request is dropped; a
 * request without valid data does nothing; a query of a reader not yet
 * known, or off sync, is kept unanswered (state 0); one on sync would be
 * answered, which local writers cannot do yet: that fails loudly, the
 * record kept in state 1; a request no longer alive cancels the query. */
TEST_F(PsServiceTopicQueryRemoteTest, ReceptionStoresCancelsOrDropsByTheSampleInformation)
{
    const MIGRtpsGuid ownWriter = guidOf(kReader.hostId, 0x000100c2u);
    const MIGRtpsGuid otherWriter = guidOf(0x22222222u, 0x000100c2u);
    int reason = 0;
    {
        LogCapture log;
        const PRESPsServiceIncomingTopicQuery q = incoming(1, 0);
        const PRESLoanedSampleInfo info = infoOf(otherWriter, 1, 1);
        EXPECT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &info, worker));
        EXPECT_TRUE(rows().empty()) << "another participant's request";
        EXPECT_TRUE(log.contains("reader of another participant")) << log.text();
        const PRESLoanedSampleInfo noData = infoOf(ownWriter, 1, 0);
        EXPECT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &noData, worker));
        EXPECT_TRUE(rows().empty()) << "alive without data";
    }
    const PRESLoanedSampleInfo alive = infoOf(ownWriter, 1, 1);
    {
        const PRESPsServiceIncomingTopicQuery q = incoming(1, 0);
        ASSERT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_EQ(1u, rows().size());
        EXPECT_EQ(0, rows()[0].state) << "its reader is not known yet";
    }
    addRemoteReader(kReader, 10);
    {
        const PRESPsServiceIncomingTopicQuery q = incoming(2, 20);
        ASSERT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, worker));
        const std::vector<Row> r = rows();
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(0, r[1].state) << "off sync: epoch 10 below 20";
    }
    {
        LogCapture log;
        const PRESPsServiceIncomingTopicQuery q = incoming(3, 10);
        /* dispatched to the writers matched with the reader: none here */
        EXPECT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(log.contains("with filter expression x > 5")) << log.text();
        const std::vector<Row> r = rows();
        ASSERT_EQ(3u, r.size());
        EXPECT_EQ(1, r[2].state) << "on sync";
    }
    {
        LogCapture log;
        const PRESPsServiceIncomingTopicQuery q = incoming(2, -1);
        const PRESLoanedSampleInfo foreignDispose = infoOf(otherWriter, 2, 0);
        const PRESLoanedSampleInfo dispose = infoOf(ownWriter, 2, 0);
        EXPECT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &foreignDispose,
                                                             worker));
        EXPECT_EQ(3u, rows().size()) << "another participant cannot cancel it";
        ASSERT_TRUE(
            PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &dispose, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(log.contains("participant received a Topic Query cancellation")) << log.text();
        const std::vector<Row> r = rows();
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(queryGuid(1).objectId, r[0].key.objectId);
        EXPECT_EQ(queryGuid(3).objectId, r[1].key.objectId);
    }
}

/* A query GUID names one reader's query, and its record keeps what the
 * first request gave. A request under a held GUID that names another
 * reader (here another participant's, sent by that participant's own
 * writer) is refused by the record's assertion and leaves the record as
 * it was: an off-sync query stays unanswered (state 0) rather than being
 * stepped by the other reader's epoch. The query's own reader sending it
 * again, with another filter, is stepped with its stored selection. */
TEST_F(PsServiceTopicQueryRemoteTest, ARequestUnderAHeldGuidLeavesItsRecordAsItWas)
{
    const MIGRtpsGuid otherReader = guidOf(0x22222222u, 0x00000107u);
    addRemoteReader(kReader, 10);
    addRemoteReader(otherReader, 0); /* on sync with every query */
    int reason = 0;
    const PRESLoanedSampleInfo own = infoOf(guidOf(kReader.hostId, 0x000100c2u), 1, 1);
    const PRESLoanedSampleInfo others = infoOf(guidOf(otherReader.hostId, 0x000100c2u), 1, 1);
    {
        const PRESPsServiceIncomingTopicQuery q = incoming(1, 20);
        ASSERT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &own, worker));
        ASSERT_EQ(1u, rows().size());
        ASSERT_EQ(0, rows()[0].state) << "off sync: epoch 10 below 20";
    }
    {
        LogCapture log;
        PRESPsServiceIncomingTopicQuery q = incoming(1, 0);
        q.readerGuid = otherReader;
        EXPECT_FALSE(
            PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &others, worker));
        EXPECT_NE(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(log.contains("!add remote topic query")) << log.text();
        const std::vector<Row> r = rows();
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(0, r[0].state) << "another reader's request stepped the held query";
        EXPECT_EQ(kReader.hostId, r[0].reader.hostId);
        EXPECT_EQ(20, r[0].syncSn);
    }
    {
        /* its own reader, caught up, sends it again with another filter */
        addRemoteReader(kReader, 20);
        PRESPsServiceIncomingTopicQuery q = incoming(1, 30);
        char other[8] = "x < 2";
        q.selection.filterExpression = other;
        LogCapture log;
        ASSERT_TRUE(PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &own, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(log.contains("already existing GUID")) << log.text();
        const std::vector<Row> r = rows();
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(1, r[0].state) << "on sync with the stored sync number";
        EXPECT_EQ(20, r[0].syncSn);
        EXPECT_EQ("x > 5", r[0].expression) << "the stored selection";
    }
}

/* Every allocation of receiving a query of a known reader on sync
 * failing in turn, on a worker new to the tables: each run leaves the
 * worker's areas as they were; it fails logged, the query received again
 * then being stepped as a complete run steps it, or it ends as a
 * complete run: one record, dispatched (state 1). */
TEST_F(PsServiceTopicQueryRemoteTest, AReceptionThatFailsIsLoggedAndTheQueryReceivedAgainIsStepped)
{
    addRemoteReader(kReader, 10);
    const PRESLoanedSampleInfo alive = infoOf(guidOf(kReader.hostId, 0x000100c2u), 1, 1);
    for (jixtest::AllocationFailureSweep sweep("reception", 1000); sweep.next();) {
        const PRESPsServiceIncomingTopicQuery q = incoming(static_cast<uint32_t>(sweep.step()), 10);
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh);
        int ok = 0;
        {
            LogCapture log;
            jixtest::AreaEntries held(fresh);
            int reason = 0;
            sweep.arm();
            ok = PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, fresh);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            EXPECT_TRUE(ok == 1 || !complete) << "step " << sweep.step() << log.text();
            if (ok == 0) {
                EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                ok = PRESPsService_dispatchIncomingTopicQuery(service, &reason, &q, &alive, fresh);
            }
        }
        EXPECT_EQ(1, ok) << "step " << sweep.step();
        const std::vector<Row> r = rows();
        ASSERT_EQ(1u, r.size()) << "step " << sweep.step();
        EXPECT_EQ(q.topicQueryGuid.objectId, r[0].key.objectId) << "step " << sweep.step();
        EXPECT_EQ(1, r[0].state) << "step " << sweep.step() << ": dispatched on sync";
        int removed = 0;
        EXPECT_TRUE(
            PRESPsService_removeRemoteTopicQuery(service, &removed, &q.topicQueryGuid, worker));
        EXPECT_EQ(1, removed);
        REDAWorkerFactory_destroyWorker(factory, fresh);
        if (HasFailure()) return;
    }
}

/* The forwarder of the builtin dispatch: lends form (or refuses when
 * refuse is set) and counts what it lent and took back. */
struct CountingForwarder {
    PRESPsServiceBuiltinChannelForwarder base; /* first */
    PRESPsServiceIncomingTopicQuery form = {};
    bool refuse = false;
    int lent = 0;
    int returned = 0;
    CountingForwarder()
    {
        base.createSample = [](void *) -> void * { return nullptr; };
        base.deleteSample = [](void *, void *) {};
        base.transformSampleFromPres = [](void *, void **, const void *) -> int { return 0; };
        base.returnSampleLoan = [](void *, void *) {};
        base.transformSampleToPres = [](void *param, void **out, const void *) -> int {
            auto *f = static_cast<CountingForwarder *>(param);
            if (f->refuse) return 0;
            ++f->lent;
            *out = &f->form;
            return 1;
        };
        base.returnPresSampleLoan = [](void *param, void *) {
            ++static_cast<CountingForwarder *>(param)->returned;
        };
    }
};

/* The service's builtin channel dispatch routes by topic name and kind;
 * a topic-query request's lent form always goes back; a withdrawn request
 * (its key only: no reader GUID) cancels the stored query of its own
 * participant's reader. */
TEST_F(PsServiceTopicQueryRemoteTest, TheBuiltinChannelDispatchRoutesByTopicAndKind)
{
    const MIGRtpsGuid ownWriter = guidOf(kReader.hostId, 0x00020082u);
    const PRESLoanedSampleInfo alive = infoOf(ownWriter, 1, 1);
    CountingForwarder forwarder;
    service->builtinChannelForwarder = &forwarder.base;
    const int sample = 0;
    struct Case {
        const char *name;
        const char *topic;
        int32_t kind;
        bool refuse;
        int result;
        int lent; /* forms lent (each returned) */
        const char *line;
    } const cases[] = {
        {"unknown topic", "Other", 1, false, 1, 0, "unknown builtin channel topic name Other"},
        {"unknown service", "DDSServiceRequest", 7, false, 1, 0, "unknown service request 7"},
        {"locator reachability without a ping channel", "DDSServiceRequest", 2, false, 1, 0,
         "received sample for builtin channel DDSServiceRequest(2)"},
        {"a request that cannot be transformed", "DDSServiceRequest", 1, true, 0, 0,
         "Failed to dispatch DDSServiceRequest request"},
        {"a topic query", "DDSServiceRequest", 1, false, 1, 1,
         "with filter expression x > 5"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        forwarder.refuse = c.refuse;
        forwarder.lent = forwarder.returned = 0;
        forwarder.form = incoming(1, 0);
        int reason = 0;
        EXPECT_EQ(c.result, PRESPsService_dispatchBuiltinChannelSample(
                                &service->base, &reason, c.topic, c.kind, 0, &sample, &alive,
                                worker))
            << c.name;
        EXPECT_EQ(c.lent, forwarder.lent) << c.name;
        EXPECT_EQ(forwarder.lent, forwarder.returned) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
    }
    ASSERT_EQ(1u, rows().size()) << "the topic query was stored";
    /* a generic message without data is ignored */
    const PRESLoanedSampleInfo gone = infoOf(ownWriter, 2, 0);
    int reason = 0;
    EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(&service->base, &reason,
                                                           "[ParticipantGenericMessage]", 3, 0,
                                                           &sample, &gone, worker));
    /* the withdrawn request: the key alone */
    forwarder.refuse = false;
    forwarder.form = incoming(1, -1);
    std::memset(&forwarder.form.readerGuid, 0, sizeof forwarder.form.readerGuid);
    forwarder.form.selection = PRESTopicQuerySelection{};
    const PRESLoanedSampleInfo foreign = infoOf(guidOf(0x22222222u, 0x00020082u), 2, 0);
    EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(&service->base, &reason,
                                                           "DDSServiceRequest", 1, 0, &sample,
                                                           &foreign, worker));
    EXPECT_EQ(1u, rows().size()) << "another participant cannot withdraw it";
    EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(&service->base, &reason,
                                                           "DDSServiceRequest", 1, 0, &sample,
                                                           &gone, worker));
    EXPECT_TRUE(rows().empty()) << "the withdrawal cancelled it";
    EXPECT_EQ(forwarder.lent, forwarder.returned);
    service->builtinChannelForwarder = nullptr;
}

}  // namespace

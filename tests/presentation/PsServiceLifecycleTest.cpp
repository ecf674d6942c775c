/* The service's life on a real presentation participant: enabling the
 * reliability services, shutting down with and without groups, the group
 * passes and the cleanup pass. */
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"

#include "reliability/SrWriterService.h"

#include "PsServiceParticipantFixture.h"
#include "PsServiceReaderQueueFixture.h"
#include "support/FailureSweep.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class PsServiceLifecycleTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        groupEA = REDADatabase_createExclusiveArea(database, 30, worker);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
    }

    void TearDown() override
    {
        if (service != nullptr) {
            EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    /* Inserts a record (zero-filled read-write area, then fill) into the
     * table of slot. Returns: its weak reference. */
    template <typename Fill>
    REDAWeakReference insert(REDACursorPerWorker *slot, const void *key, const void *readOnly,
                             REDAExclusiveArea *area, Fill fill)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        void *rw =
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, &wr, key, readOnly, area);
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) fill(rw);
        REDACursor_finish(c);
        return wr;
    }

    REDAWeakReference addPublisher(uint32_t oid, int32_t vendorSpecific)
    {
        return insert(service->writerGroupCursor[0], &oid, nullptr, groupEA, [&](void *rw) {
            static_cast<PRESPsServiceWriterGroupRW *>(rw)->vendorSpecificEntity = vendorSpecific;
        });
    }

    REDAWeakReference addSubscriber(uint32_t oid, int32_t vendorSpecific)
    {
        return insert(service->readerGroupCursor[0], &oid, nullptr, groupEA, [&](void *rw) {
            static_cast<PRESPsServiceReaderGroupRW *>(rw)->vendorSpecificEntity = vendorSpecific;
        });
    }


    REDAExclusiveArea *groupEA = nullptr;
};

TEST_F(PsServiceLifecycleTest, EnableMakesTheSixServicesOnce)
{
    int reason = 0;
    ASSERT_TRUE(PRESPsService_enable(service, &reason, worker));
    EXPECT_EQ(1, service->enabled);
    void *const made[6] = {service->beReaderService, service->beWriterService,
                           service->srReaderService, service->srWriterService,
                           service->anonReaderService, service->anonWriterService};
    for (void *s : made) EXPECT_NE(nullptr, s);
    /* The services' tables live in the participant's database. */
    EXPECT_TRUE(hasTable(COMMEND_SR_WRITER_TABLE_NAME_GROUP));

    /* Through the slot table, a second time: nothing new. */
    auto enable = reinterpret_cast<PRESPsServiceLifecycleFunction>(service->base.enable);
    EXPECT_TRUE(enable(service, &reason, worker));
    void *const again[6] = {service->beReaderService, service->beWriterService,
                            service->srReaderService, service->srWriterService,
                            service->anonReaderService, service->anonWriterService};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(made[i], again[i]) << i;
}

TEST_F(PsServiceLifecycleTest, ShutdownWithAGroupTouchesNothing)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "publisher" : "subscriber");
        const REDAWeakReference group = kind == 0 ? addPublisher(0x107, 0) : addSubscriber(0x108, 0);
        int reason = 0;
        LogCapture log;
        EXPECT_FALSE(PRESPsService_shutdown(service, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("group tables empty")) << log.text();
        EXPECT_EQ(1, service->enabled);
        EXPECT_NE(nullptr, service->srWriterService);
        for (uint32_t sequence : service->livelinessSequence) EXPECT_EQ(0u, sequence);
        EXPECT_TRUE(hasTable("pres psWriter"));
        EXPECT_TRUE(hasTable("pres remote topicQuery"));
        /* The slot the participant asks answers the same. */
        EXPECT_TRUE(service->base.hasGroup(&service->base, worker));
        removeRecord(kind == 0 ? service->writerGroupCursor[0] : service->readerGroupCursor[0],
                     group);
        EXPECT_FALSE(service->base.hasGroup(&service->base, worker));
    }
}

TEST_F(PsServiceLifecycleTest, ShutdownTakesRemoteEndpointsAndMatchesWithTheTables)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    const MIGRtpsGuid writerGuid = {9, 8, 7, 0x102};
    const MIGRtpsGuid readerGuid = {9, 8, 7, 0x107};
    const PRESPsServiceRemoteWriterRO remoteWriter{};
    const PRESPsServiceRemoteReaderRO remoteReader{};
    insert(service->remoteWriterCursor[0], &writerGuid, &remoteWriter, remoteEndpointEA,
           [](void *rw) { static_cast<PRESPsServiceRemoteWriterRW *>(rw)->asserted = 1; });
    insert(service->remoteReaderCursor[0], &readerGuid, &remoteReader, remoteEndpointEA,
           [](void *rw) { static_cast<PRESPsServiceRemoteReaderRW *>(rw)->asserted = 1; });
    const PRESPsServiceMatchKey writerMatch = {readerGuid, 0x80000003};
    const PRESPsServiceMatchKey readerMatch = {writerGuid, 0x80000004};
    const PRESPsServiceMatchRO matchRO = {};
    auto established = [](void *rw) {
        static_cast<PRESPsServiceMatchRW *>(rw)->state = PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED;
    };
    insert(service->writerReaderMatchCursor[0], &writerMatch, &matchRO, remoteEndpointEA,
           established);
    insert(service->readerWriterMatchCursor[0], &readerMatch, &matchRO, remoteEndpointEA,
           established);
    EXPECT_EQ(1, recordCount(service->remoteWriterCursor[0]));
    EXPECT_EQ(1, recordCount(service->readerWriterMatchCursor[0]));

    int reason = 0;
    ASSERT_TRUE(PRESPsService_shutdown(service, &reason, worker));
    EXPECT_EQ(0, service->enabled);
    for (uint32_t sequence : service->livelinessSequence) EXPECT_EQ(1u, sequence);
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    const char *names[] = {"pres psWriter", "pres psRemoteWriter", "pres psRemoteReader",
                           "pres writer matching remote reader",
                           "pres reader matching remote writer", "pres psWriterGroup",
                           "pres filtered type writer", "pres remote topicQuery"};
    for (const char *name : names) EXPECT_FALSE(hasTable(name)) << name;
    /* A cursor on a removed table no longer starts. */
    LogCapture log;
    EXPECT_EQ(-1, recordCount(service->writerCursor[0]));
    PRESPsService_delete(service, worker);
    service = nullptr;
}

/* The security channel's stand-in: each sample a heap copy of the
 * message (a C string), counted while out and when given back. */
struct TokenChannel {
    PRESPsServiceTokenChannel base;
    std::set<std::string *> live;
    std::vector<std::string> returned;
    static void *get(PRESPsServiceTokenChannel *c, int32_t, const void *message, REDAWorker *)
    {
        auto *copy = new std::string(static_cast<const char *>(message));
        reinterpret_cast<TokenChannel *>(c)->live.insert(copy);
        return copy;
    }
    static int give(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
    {
        auto *self = reinterpret_cast<TokenChannel *>(c);
        auto *copy = static_cast<std::string *>(sample);
        if (self->live.erase(copy) != 1) return 0;
        self->returned.push_back(*copy);
        delete copy;
        return 1;
    }
    TokenChannel() : base{get, give, nullptr} {}
    ~TokenChannel()
    {
        for (std::string *s : live) delete s;
    }
};

/* Tokens parked for pairs not matched yet (with authentication) go back
 * to the security channel when the service shuts down with them still
 * parked: the pending tables go with their records, as the remote
 * tables do, and each record gives its message back once. */
TEST_F(PsServiceLifecycleTest, ShutdownGivesParkedTokensBackToTheChannel)
{
    PRESPsService_shutdown(service, nullptr, worker);
    PRESPsService_delete(service, worker);
    participant->property.securityEnabled = 1; /* the pending tables */
    service = PRESPsService_new(&property, worker);
    ASSERT_NE(nullptr, service);
    ASSERT_NE(nullptr, service->writerReaderPendingCursor);
    TokenChannel channel;
    service->tokenChannel = &channel.base;
    const PRESPsServiceMatchKey toWriter = {{9, 8, 7, 0x107}, 0x80000003};
    const PRESPsServiceMatchKey toReader = {{9, 8, 7, 0x102}, 0x80000004};
    ASSERT_EQ(
        1, PRESPsService_assertPendingMatch(service, &toWriter, "reader tokens", groupEA, worker));
    ASSERT_EQ(
        1, PRESPsService_assertPendingMatch(service, &toReader, "writer tokens", groupEA, worker));
    ASSERT_EQ(2u, channel.live.size());

    LogCapture log;
    ASSERT_TRUE(PRESPsService_shutdown(service, nullptr, worker)) << log.text();
    PRESPsService_delete(service, worker);
    service = nullptr;
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_FALSE(hasTable("pres writer matching remote reader pending"));
    EXPECT_TRUE(channel.live.empty()) << channel.live.size() << " parked messages never given back";
    std::vector<std::string> back = channel.returned;
    std::sort(back.begin(), back.end());
    EXPECT_EQ((std::vector<std::string>{"reader tokens", "writer tokens"}), back);
    EXPECT_FALSE(log.contains("!")) << log.text();
    participant->property.securityEnabled = 0;
}

TEST_F(PsServiceLifecycleTest, ShutdownRefusesANullWorker)
{
    LogCapture log;
    int reason = 0;
    EXPECT_FALSE(PRESPsService_shutdown(service, &reason, nullptr));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
    EXPECT_FALSE(PRESPsService_shutdown(nullptr, &reason, worker));
    EXPECT_TRUE(hasTable("pres psWriter"));
}

/* The middleware's own groups are left where they are (the destruction
 * of application groups is tested on groups the service made:
 * PsServiceLocalEndpointDestroyTest). */
TEST_F(PsServiceLifecycleTest, DestroyAllEntitiesKeepsTheMiddlewaresOwnGroups)
{
    const REDAWeakReference publisher = addPublisher(0x1c7, 1);
    const REDAWeakReference subscriber = addSubscriber(0x1c8, 1);
    int reason = 0;
    LogCapture log;
    EXPECT_TRUE(PRESPsService_destroyAllEntities(service, &reason, worker)) << log.text();
    EXPECT_EQ(1, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0]));
    removeRecord(service->writerGroupCursor[0], publisher);
    removeRecord(service->readerGroupCursor[0], subscriber);
}

TEST_F(PsServiceLifecycleTest, CleanupLeavesDisabledEndpointsAlone)
{
    /* A disabled writer and reader whose history and queue pointers would
     * fault if the pass used them. */
    const PRESPsServiceEndpointKey writerKey = {0x107, 0x102};
    const PRESPsServiceEndpointKey readerKey = {0x108, 0x104};
    int bogus = 0;
    const REDAWeakReference w =
        insert(service->writerCursor[0], &writerKey, nullptr, groupEA, [&](void *rw) {
            auto *writer = static_cast<PRESPsServiceWriterRW *>(rw);
            writer->writer.state = PRES_PS_ENTITY_STATE_CREATED;
            writer->historyDriver = reinterpret_cast<PRESWriterHistoryDriver *>(&bogus);
        });
    const REDAWeakReference r =
        insert(service->readerCursor[0], &readerKey, nullptr, groupEA, [&](void *rw) {
            auto *reader = static_cast<PRESPsServiceReaderRW *>(rw);
            reader->reader.state = PRES_PS_ENTITY_STATE_CREATED;
            reader->reader.guid.objectId = 0x104;
            reader->queue = &bogus;
        });
    LogCapture log;
    service->base.cleanup(&service->base, worker);
    EXPECT_EQ("", log.text());
    EXPECT_EQ(0, bogus);
    removeRecord(service->writerCursor[0], w);
    removeRecord(service->readerCursor[0], r);
}

/* The cleanup pass on readers whose queues the service made. */
class PsServiceCleanupTest : public ReaderQueueFixture {};

/* A reader's sample whose lifespan has run out goes with the pass, and
 * its read condition state goes with it: the conditions follow the
 * queue, as after a take. */
TEST_F(PsServiceCleanupTest, ConditionsFollowTheQueueAfterThePrune)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *rw = makeReader(group, 0x80000104);
    ASSERT_NE(nullptr, rw);
    rw->queue = createQueue(rw, group);
    ASSERT_NE(nullptr, rw->queue);
    PRESPsReaderQueue *q = keyless(rw->queue);

    /* one sample received at time 0 from a writer whose lifespan is 1 s */
    const MIGRtpsGuid writer = {0x0a, 0x0b, 0x0c, 0x102};
    const JIXNtpTime lifespan = {1, 0};
    const PRESReaderQueueRemoteWriterReliability reliability = {2, {0, 0}};
    int32_t reason = 0;
    PRESPsReaderQueueRemoteWriterQueue *w =
        PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &writer, nullptr, nullptr,
                                               &lifespan, 0, 0, "role", &reliability, 0, 0);
    ASSERT_NE(nullptr, w);
    const std::vector<char> data = psrq::payload(true, 5, 1);
    const MIGGeneratorSample sample = psrq::received(true, 1, data);
    const REDASequenceNumber lead = w->nextCommittalSn;
    const REDASequenceNumber none = {0, 0};
    const JIXNtpTime arrival = {0, 0};
    int available = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESReadConditionStateMask state = 0;
    ASSERT_TRUE(PRESPsReaderQueue_newData(
        q, &available, &lost, &lostReason, &rejected, &rejectedReason, nullptr, w, &lead, &none, 1,
        &sample, nullptr, nullptr, 0, -1, &arrival, &arrival, &state, nullptr, nullptr));
    ASSERT_EQ(1, PRESPsReaderQueue_getSamplesHeld(q));
    /* the state the sample listener gave the conditions, and a read
     * condition for any sample, which that state triggers */
    ASSERT_NE(0u, state & PRES_READ_CONDITION_TRIGGER_BITS);
    rw->readTrigger.state = static_cast<uint16_t>(state & PRES_READ_CONDITION_TRIGGER_BITS);
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    ASSERT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_initialize(&rw->reader.statusCondition, subscriberEA, worker));
    PRESReadCondition *condition =
        PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, condition);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&condition->base, worker));

    LogCapture log;
    service->base.cleanup(&service->base, worker);
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(q));
    EXPECT_EQ(0, rw->readTrigger.state);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&condition->base, worker));
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, condition, worker));
    PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
    rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
}

TEST_F(PsServiceLifecycleTest, QueueChoiceFollowsTheBaseKind)
{
    struct {
        uint32_t objectId;
        bool keyless;
    } cases[] = {{0x104, true},  {0x103, true},   {0x13c, true},  {0x1c4, true},
                 {0x107, false}, {0x102, false},  {0x13d, false}, {0x147, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.keyless, PRESPsService_isKeylessQueueKind(c.objectId)) << std::hex << c.objectId;
    }
    /* any other kind is keyed, as a reader of it would be */
    EXPECT_FALSE(PRESPsService_isKeylessQueueKind(0x105));
}

TEST_F(PsServiceLifecycleTest, EnableFailsCleanlyAtEveryAllocation)
{
    PRESPsService_shutdown(service, nullptr, worker);
    PRESPsService_delete(service, worker);
    service = nullptr;
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("PRESPsService_enable", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        PRESPsService *s = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, s);
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int enabled = PRESPsService_enable(s, nullptr, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_TRUE(enabled);
        } else {
            ++failures;
            EXPECT_FALSE(enabled) << "step " << sweep.step();
            EXPECT_EQ(0, s->enabled);
            EXPECT_TRUE(log.contains("!create")) << log.text();
        }
        /* The services made so far go with the service. */
        EXPECT_TRUE(PRESPsService_shutdown(s, nullptr, worker));
        PRESPsService_delete(s, worker);
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    }
    EXPECT_GT(failures, 6) << "each of the six services allocates";
}

}  // namespace

/* Local writer and reader destruction through the participant and the
 * service's destroyLocalEndpoint slot, on a real participant and service:
 * endpoints the service created go with every count they raised, the
 * refusals leave them working and a handle whose record is gone is
 * refused. TwoParticipantLocalEndpointDestroyTest destroys matched
 * endpoints between two participants. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilteredTopic.h"
#include "presentation/ContentFilterType.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsReadCondition.h"
#include "presentation/Waitset.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/SecurityChannel.h"

#include "PsServiceEndpointFixture.h"
#include "RecordCopierSupport.h"
#include "SecurityTestSupport.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class PsServiceLocalEndpointDestroyTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }

    PRESLocalEndpoint *create(uint32_t oid)
    {
        const bool writer = (oid & 0x3f) == 2 || (oid & 0x3f) == 3;
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr,
                                                 writer ? publisher : subscriber,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid, nullptr,
                                                 nullptr, 0, worker);
    }

    int32_t topicEndpoints() const
    {
        const auto *rw = reinterpret_cast<const PRESLocalTopicRW *>(
            reinterpret_cast<const char *>(topic) - offsetof(PRESLocalTopicRW, topicRecord));
        return rw->localEndpointCount;
    }

    template <typename RW>
    uint32_t endpointCountOf(REDACursorPerWorker *slot, const REDAWeakReference &group)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<RW *>(PRESTest_openRecord(slot, &group, "g", &c, worker));
        const uint32_t n = rw != nullptr ? rw->endpointCount : 0xffffffffu;
        if (c != nullptr) REDACursor_finish(c);
        return n;
    }
    /* Attaches a read condition to reader (*condition) and sees its
     * destruction refused. */
    void refuseWithACondition(PRESLocalEndpoint *reader, PRESReadCondition **condition)
    {
        *condition = PRESPsReader_createReadCondition(reinterpret_cast<PRESPsReader *>(reader),
                                                      0xffff, 0xffff, 0xffff, 0xffff, worker);
        ASSERT_NE(nullptr, *condition);
        int reason = 0;
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader,
                                                          worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
        EXPECT_TRUE(log.contains("!delete local reader")) << log.text();
        EXPECT_TRUE(log.contains("!delete read conditions attached")) << log.text();
    }
    uint32_t writersInPublisher()
    {
        return endpointCountOf<PRESPsServiceWriterGroupRW>(
            service->writerGroupCursor[0], reinterpret_cast<PRESPsWriterGroup *>(publisher)->selfWR);
    }
    uint32_t readersInSubscriber()
    {
        return endpointCountOf<PRESPsServiceReaderGroupRW>(
            service->readerGroupCursor[0],
            reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR);
    }
};

/* The participant sees both kinds through its local endpoint head: a
 * writer's head once named its selfWR as the service. */
TEST_F(PsServiceLocalEndpointDestroyTest, WritersAndReadersBeginWithTheParticipantsHead)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    for (PRESLocalEndpoint *e : {writer, reader}) {
        EXPECT_EQ(&service->base, e->service);
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, e->state);
        EXPECT_EQ(participant->guid.hostId, e->guid.hostId);
    }
    EXPECT_EQ(participant, writer->participant);
    EXPECT_EQ(&reinterpret_cast<PRESPsWriter *>(writer)->statusCondition, &writer->statusCondition);
}

/* With creator space for readers and writers, the participant reads a
 * reader's status condition and user object through the head as it does
 * a writer's: a reader's head once ended at its GUID, its status
 * condition lay where the head keeps the participant and no user object
 * was there. */
class PsServiceLocalEndpointHeadTest : public PsServiceLocalEndpointDestroyTest {
protected:
    void SetUp() override
    {
        setUpServiceWithGroups([](PRESPsServiceProperty *p) {
            p->extraSpace[PRES_PS_SERVICE_SPACE_WRITER] = {24, 16};
            p->extraSpace[PRES_PS_SERVICE_SPACE_READER] = {40, 16};
        });
    }
};

TEST_F(PsServiceLocalEndpointHeadTest, ReadersShowTheirStatusConditionAndUserObjectInTheHead)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    auto *readerRecord = reinterpret_cast<PRESPsReader *>(reader);
    const auto *readerRW = reinterpret_cast<const PRESPsServiceReaderRW *>(
        reinterpret_cast<const char *>(readerRecord) - offsetof(PRESPsServiceReaderRW, reader));
    for (PRESLocalEndpoint *e : {writer, reader}) {
        EXPECT_EQ(participant, e->participant);
        ASSERT_NE(nullptr, e->userObject);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(e->userObject) % 16) << "its alignment";
        EXPECT_EQ(e->userObject, PRESEntity_getUserObject(e));
        EXPECT_EQ(e->userObject, e->statusCondition.base.userObject);
    }
    EXPECT_NE(writer->userObject, reader->userObject);
    EXPECT_EQ(readerRW->userObject, reader->userObject) << "the record's own copy";

    /* the head's status condition is the one the reader raises */
    ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_set_enabled_statuses(
                                   &reader->statusCondition, PRES_STATUS_DATA_AVAILABLE, 0, worker));
    EXPECT_EQ(PRES_STATUS_DATA_AVAILABLE,
              PRESStatusCondition_get_enabled_statuses(&readerRecord->statusCondition, worker));
    REDAExclusiveArea *area = reader->statusCondition.base.exclusiveArea;
    ASSERT_NE(nullptr, area);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    PRESStatusCondition_trigger(&readerRecord->statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                worker);
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&reader->statusCondition.base, worker));
    EXPECT_EQ(PRES_STATUS_DATA_AVAILABLE, reader->statusCondition.changedStatuses);
}

/* Destroying all entities takes every application group with its
 * endpoints (a reader's read condition first) and leaves the middleware's
 * own group and its reader; the group slot then takes that reader and
 * leaves the group, which its own destruction takes. */
TEST_F(PsServiceLocalEndpointDestroyTest, DestroyAllTakesApplicationGroupsWithTheirEndpoints)
{
    PRESPsServiceGroupProperty own = *PRESPsServiceGroupProperty_getDefault();
    own.vendorSpecificEntity = 1;
    PRESGroup *ownSubscriber = PRESPsService_createGroup(
        &service->base, nullptr, nullptr, 0x09, &own, nullptr, 0, subscriberEA, worker);
    ASSERT_NE(nullptr, ownSubscriber);
    PRESLocalEndpoint *writers[] = {create(0x02), create(0x02)};
    PRESLocalEndpoint *reader = create(0x04);
    PRESLocalEndpoint *ownReader = PRESPsService_createLocalEndpoint(
        &service->base, nullptr, nullptr, ownSubscriber, PRESTopic_getSelfWR(topic), &plugin, 0x04,
        nullptr, nullptr, 0, worker);
    for (PRESLocalEndpoint *e : {writers[0], writers[1], reader, ownReader}) ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, PRESPsReader_createReadCondition(reinterpret_cast<PRESPsReader *>(reader),
                                                        0xffff, 0xffff, 0xffff, 0xffff, worker));
    EXPECT_EQ(4, topicEndpoints());

    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESPsService_destroyAllEntities(service, &reason, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0])) << "the middleware's own";
    EXPECT_EQ(0, recordCount(service->writerCursor[0]));
    EXPECT_EQ(1, recordCount(service->readerCursor[0]));
    EXPECT_EQ(1, topicEndpoints());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_TRUE(PRESPsService_destroyAllEntities(service, &reason, worker)) << "nothing to do";

    ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason,
                                                              ownSubscriber, worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
    EXPECT_EQ(0, topicEndpoints());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0])) << "the group stays";
    ASSERT_TRUE(PRESPsService_destroyGroup(&service->base, &reason, ownSubscriber, worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->readerGroupCursor[0]));
}

/* A reader that must stay (here one with a topic-query queue, which the
 * pass does not delete) keeps its group: the pass goes on with the other
 * groups and fails with that reader's reason. */
TEST_F(PsServiceLocalEndpointDestroyTest, DestroyAllKeepsAGroupWhoseEndpointStays)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    auto *rw = reinterpret_cast<PRESPsServiceReaderRW *>(
        reinterpret_cast<char *>(reader) - offsetof(PRESPsServiceReaderRW, reader));
    PRESPsReaderTopicQueryQueue queued = {};
    REDAInlineList_addNodeToBackEA(&rw->topicQueryQueues, &queued.node);

    int reason = 0;
    LogCapture log;
    EXPECT_FALSE(PRESPsService_destroyAllEntities(service, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    EXPECT_TRUE(log.contains("destroyAllLocalEndpointsInGroupWithCursor")) << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0])) << "the other group went";
    EXPECT_EQ(0, recordCount(service->writerCursor[0]));
    EXPECT_EQ(1, readersInSubscriber());
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0]));

    /* once it may go, a second pass takes it and its group */
    REDAInlineList_removeNodeEA(&rw->topicQueryQueues, &queued.node);
    ASSERT_TRUE(PRESPsService_destroyAllEntities(service, &reason, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->readerGroupCursor[0]));
    EXPECT_EQ(0, topicEndpoints());
}

/* Readers of a type that makes samples, so that enabling them builds
 * their queues. */
class PsServiceEnableAllTest : public PsServiceLocalEndpointDestroyTest {
protected:
    void adjustTopicType(PRESTypePlugin *type) override
    {
        whdtest::useValueType(type);
    }
};

/* Enabling all entities enables every group and, where the group
 * autoenables, its endpoints; a group that does not autoenable is enabled
 * alone; a second pass changes nothing. */
TEST_F(PsServiceEnableAllTest, EnableAllEnablesGroupsAndTheirEndpoints)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    PRESPsServiceGroupProperty manual = *PRESPsServiceGroupProperty_getDefault();
    manual.autoenableCreatedEntities = 0;
    PRESGroup *manualSubscriber = PRESPsService_createGroup(
        &service->base, nullptr, nullptr, 0x09, &manual, nullptr, 0, subscriberEA, worker);
    ASSERT_NE(nullptr, manualSubscriber);
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5;
    twoparticipants::keepAll(&p.history, &p.resourceLimits);
    auto reader = [&](PRESGroup *group) {
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, 0x04, &p,
                                                 nullptr, 0, worker);
    };
    PRESLocalEndpoint *readers[] = {reader(subscriber), reader(subscriber)};
    PRESLocalEndpoint *manualReader = reader(manualSubscriber);
    for (PRESLocalEndpoint *e : {readers[0], readers[1], manualReader}) ASSERT_NE(nullptr, e);

    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESPsService_enableAllEntities(service, &reason, worker)) << log.text();
    for (PRESGroup *g : {publisher, subscriber, manualSubscriber}) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, g->state);
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, readers[0]->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, readers[1]->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, manualReader->state);
    ASSERT_TRUE(PRESPsService_enableAllEntities(service, &reason, worker)) << log.text();
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, manualReader->state);

    /* enabled readers go with destroying all as well */
    ASSERT_TRUE(PRESPsService_destroyAllEntities(service, &reason, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
    EXPECT_EQ(0, recordCount(service->readerGroupCursor[0]));
    EXPECT_EQ(0, topicEndpoints());
}

/* Discovery hears of an endpoint's end only when it heard of its
 * enabling: a builtin-topic reader (kinds 0x3C and 0x3D) is enabled
 * without being announced, so its destruction tells nothing either,
 * while a user reader's does. */
TEST_F(PsServiceEnableAllTest, OnlyAnnouncedReadersAreToldDeleted)
{
    struct Recorder {
        PRESLocalEndpointConfigListener listener = {};
        std::vector<uint32_t> enabled;
        std::vector<uint32_t> deleted;
    } told;
    told.listener.listenerData = &told;
    told.listener.onAfterLocalEndpointEnabled =
        [](PRESLocalEndpointConfigListener *l, const MIGRtpsGuid *guid,
           const PRESLocalEndpointConfigProperty *, REDAWorker *) {
            static_cast<Recorder *>(l->listenerData)->enabled.push_back(guid->objectId);
        };
    told.listener.onAfterLocalEndpointDeleted = [](PRESLocalEndpointConfigListener *l,
                                                   const MIGRtpsGuid *guid, int32_t, REDAWorker *) {
        static_cast<Recorder *>(l->listenerData)->deleted.push_back(guid->objectId);
    };
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    ASSERT_TRUE(PRESPsService_enableGroup(service, nullptr, subscriber, worker));
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5;
    twoparticipants::keepAll(&p.history, &p.resourceLimits);
    service->localEndpointConfigListener = &told.listener;
    LogCapture log;
    for (uint32_t kind : {0x3Cu, 0x3Du, 0x04u}) {
        SCOPED_TRACE(kind);
        told.enabled.clear();
        told.deleted.clear();
        PRESLocalEndpoint *reader = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, subscriber, PRESTopic_getSelfWR(topic), &plugin, kind,
            &p, nullptr, 0, worker);
        ASSERT_NE(nullptr, reader) << log.text();
        int reason = 0;
        ASSERT_TRUE(PRESPsService_enableLocalEndpoint(service, &reason, reader, worker))
            << log.text();
        ASSERT_EQ(PRES_PS_ENTITY_STATE_ENABLED, reader->state);
        const uint32_t oid = reader->guid.objectId;
        ASSERT_TRUE(
            PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader, worker))
            << log.text();
        const bool announced = kind == 0x04u;
        EXPECT_EQ(announced ? std::vector<uint32_t>{oid} : std::vector<uint32_t>{}, told.enabled);
        EXPECT_EQ(told.enabled, told.deleted);
    }
    service->localEndpointConfigListener = nullptr;
}

/* The participant reaches both kinds' service through the handle head:
 * before the writer shared the head, a writer's destruction read its
 * group pointer as the service. */
TEST_F(PsServiceLocalEndpointDestroyTest, TheParticipantDestroysWritersAndReadersWithTheirCounts)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(&service->base, writer->service);
    EXPECT_EQ(&service->base, reader->service);
    EXPECT_EQ(participant, writer->participant);
    EXPECT_EQ(2, topicEndpoints());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    const PRESPsWriter writerCopy = *reinterpret_cast<PRESPsWriter *>(writer);
    const PRESPsReader readerCopy = *reinterpret_cast<PRESPsReader *>(reader);

    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, writer,
                                                     worker))
        << log.text();
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, recordCount(service->writerCursor[0]));
    EXPECT_EQ(0u, writersInPublisher());
    EXPECT_EQ(1, topicEndpoints());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader,
                                                     worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
    EXPECT_EQ(0u, readersInSubscriber());
    EXPECT_EQ(0, topicEndpoints());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);

    /* the handles' records are gone: copies of them name nothing */
    struct Case {
        const void *handle;
        const char *line;
    } const gone[] = {{&writerCopy, "!goto WR pres psWriter"},
                      {&readerCopy, "!goto WR pres psReader"}};
    for (const Case &c : gone) {
        LogCapture refused;
        reason = 0;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(
            participant, &reason, nullptr,
            const_cast<PRESLocalEndpoint *>(static_cast<const PRESLocalEndpoint *>(c.handle)),
            worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(refused.contains(c.line)) << refused.text();
    }
    /* a new writer is admitted as before */
    EXPECT_NE(nullptr, create(0x02));
    EXPECT_EQ(1, topicEndpoints());
}

/* Readers made in a subscriber and destroyed again, round after round,
 * while another worker copies the subscriber's record as the readers'
 * notice does (without its area, checked by the modification epoch): the
 * endpoint count the creation and the destruction store with the record
 * open is an atomic word (run under ThreadSanitizer, which checks the
 * copies against the stores). A whole copy counts no reader or one. */
TEST_F(PsServiceLocalEndpointDestroyTest, ACopiedSubscriberSeesEachReaderCountWhole)
{
    jixtest::RecordCopier<PRESPsServiceReaderGroupRW> copies(
        factory, service->readerGroupCursor[0],
        {reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR},
        [](const PRESPsServiceReaderGroupRW &rw) { return rw.endpointCount <= 1; });
    ASSERT_TRUE(copies.start());
    LogCapture log;
    int rounds = 0;
    for (int round = 0; round < 20; ++round) {
        PRESLocalEndpoint *reader = create(0x04);
        if (reader == nullptr || readersInSubscriber() != 1) break;
        int reason = 0;
        if (!PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader,
                                                  worker) ||
            readersInSubscriber() != 0) {
            break;
        }
        ++rounds;
    }
    copies.stop();
    EXPECT_EQ(20, rounds) << log.text();
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

/* Subscribers enabled one after another while another worker copies
 * their records as the readers' notice does (without their areas, checked
 * by the modification epoch): the enabled state is stored in an atomic
 * word (run under ThreadSanitizer, which checks the copies against the
 * stores). A whole copy holds the created or the enabled state. */
TEST_F(PsServiceLocalEndpointDestroyTest, ACopiedSubscriberSeesItsEnablingWhole)
{
    constexpr int ROUNDS = 20;
    PRESGroup *groups[ROUNDS] = {};
    std::vector<REDAWeakReference> records;
    for (PRESGroup *&g : groups) {
        g = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, nullptr, nullptr, 0,
                                      subscriberEA, worker);
        ASSERT_NE(nullptr, g);
        ASSERT_EQ(PRES_PS_ENTITY_STATE_CREATED, g->state);
        records.push_back(reinterpret_cast<PRESPsReaderGroup *>(g)->selfWR);
    }
    jixtest::RecordCopier<PRESPsServiceReaderGroupRW> copies(
        factory, service->readerGroupCursor[0], records, [](const PRESPsServiceReaderGroupRW &rw) {
            return rw.group.state == PRES_PS_ENTITY_STATE_CREATED ||
                   rw.group.state == PRES_PS_ENTITY_STATE_ENABLED;
        });
    ASSERT_TRUE(copies.start());
    LogCapture log;
    int enabled = 0;
    for (PRESGroup *g : groups) {
        int reason = 0;
        if (!PRESPsService_enableGroup(service, &reason, g, worker)) break;
        REDACursor *c = nullptr;
        const REDAWeakReference &wr = reinterpret_cast<PRESPsReaderGroup *>(g)->selfWR;
        const auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(
            PRESTest_openRecord(service->readerGroupCursor[0], &wr, "g", &c, worker));
        if (rw != nullptr && rw->group.state == PRES_PS_ENTITY_STATE_ENABLED) ++enabled;
        if (c != nullptr) REDACursor_finish(c);
    }
    copies.stop();
    EXPECT_EQ(ROUNDS, enabled) << log.text();
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

/* A destruction that an allocation fails in, at any of its steps, leaves
 * the worker's areas as they were and the endpoint either in place, with
 * every count it raised and a destruction that then succeeds, or gone
 * with every count given back (the teardown goes on past a failure); the
 * complete run takes it and its counts. */
TEST_F(PsServiceLocalEndpointDestroyTest, AllocationFailureLeavesTheEndpointOrNothing)
{
    for (const uint32_t oid : {0x02u, 0x04u}) {
        SCOPED_TRACE(oid);
        const bool writer = oid == 0x02u;
        REDACursorPerWorker *slot = writer ? service->writerCursor[0] : service->readerCursor[0];
        const int counter =
            writer ? PRES_PS_SERVICE_COUNT_USER_WRITER : PRES_PS_SERVICE_COUNT_USER_READER;
        PRESGroup *group = writer ? publisher : subscriber;
        const auto inGroup = [&] { return writer ? writersInPublisher() : readersInSubscriber(); };
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("destroyLocalEndpoint", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            PRESLocalEndpoint *e = create(oid);
            ASSERT_NE(nullptr, e) << "step " << sweep.step();
            int ok = 0;
            int reason = 0;
            jixtest::AreaEntries held(worker);
            {
                LogCapture log;
                sweep.arm();
                ok = PRESParticipant_destroyLocalEndpoint(participant, &reason, group, e, worker);
                if (sweep.disarm()) {
                    EXPECT_EQ(1, ok) << log.text();
                    break;
                }
            }
            ++failures;
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (!ok && recordCount(slot) == 1) {
                /* still in place: every count it raised, and it goes */
                EXPECT_EQ(1u, inGroup()) << "step " << sweep.step();
                EXPECT_EQ(1, topicEndpoints()) << "step " << sweep.step();
                EXPECT_EQ(1, service->count[counter]) << "step " << sweep.step();
                LogCapture log;
                ASSERT_TRUE(
                    PRESParticipant_destroyLocalEndpoint(participant, &reason, group, e, worker))
                    << "step " << sweep.step() << log.text();
            }
            EXPECT_EQ(0, recordCount(slot)) << "step " << sweep.step();
            EXPECT_EQ(0u, inGroup()) << "step " << sweep.step();
            EXPECT_EQ(0, topicEndpoints()) << "step " << sweep.step();
            EXPECT_EQ(0, service->count[counter]) << "step " << sweep.step();
        }
        EXPECT_GT(failures, 0);
        EXPECT_EQ(0, recordCount(slot));
        EXPECT_EQ(0u, inGroup());
        EXPECT_EQ(0, topicEndpoints());
        EXPECT_EQ(0, service->count[counter]);
    }
}

TEST_F(PsServiceLocalEndpointDestroyTest, RefusalsLeaveTheEndpointInPlace)
{
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, reader);
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    PRESReadCondition *condition = nullptr;
    refuseWithACondition(reader, &condition);
    int reason = 0;
    EXPECT_EQ(1, recordCount(service->readerCursor[0]));
    EXPECT_EQ(1u, readersInSubscriber());
    EXPECT_EQ(1, topicEndpoints());
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, handle->state);
    /* the reader still answers for its condition */
    EXPECT_EQ(condition, PRESPsReader_getFirstReadCondition(handle, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(handle, condition, worker));

    /* an endpoint of a destroyed group stays */
    auto *group = reinterpret_cast<PRESPsReaderGroup *>(subscriber);
    group->state = PRES_PS_ENTITY_STATE_DESTROYED;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber,
                                                          reader, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("pres psReaderGroup already destroyed")) << log.text();
    }
    group->state = PRES_PS_ENTITY_STATE_CREATED;
    /* a handle already being destroyed is not destroyed twice */
    handle->state = PRES_PS_ENTITY_STATE_DESTROYING;
    {
        LogCapture log;
        EXPECT_FALSE(
            PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader, worker));
        EXPECT_TRUE(log.contains("!delete local reader (already destroyed)")) << log.text();
    }
    handle->state = PRES_PS_ENTITY_STATE_CREATED;
    EXPECT_EQ(1, recordCount(service->readerCursor[0]));
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader,
                                                     worker));
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
}

/* A reader associated with a content-filtered topic leaves it with its
 * destruction, alone or with all of its subscriber's readers: the topic
 * no longer finds it, a filter change no longer reaches for it, and the
 * topic can be deleted once its last reader is gone. The association once
 * stayed behind with the freed reader handle, so the topic's deletion was
 * refused for good ("has 1 endpoints") and its lookup handed out the
 * destroyed reader. */
void *compileEverything(int32_t, void *, const char *, const char **, int32_t, void *, const char *,
                        void *, int32_t *error)
{
    static char compiled;
    *error = 0;
    return &compiled;
}
int passEverything(int32_t, void *, void *, const void *, const void *) { return 1; }
void finalizeCompiled(int32_t, void *, void *) {}

class PsServiceLocalEndpointDestroyFilteredTest : public PsServiceLocalEndpointDestroyTest {
protected:
    void SetUp() override
    {
        PsServiceLocalEndpointDestroyTest::SetUp();
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileEverything;
        f.evaluate = passEverything;
        f.evaluateOnSerialized = passEverything;
        f.finalize = finalizeCompiled;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr, "Everything",
                                                              &f, 0, worker));
    }

    PRESContentFilteredTopic *createFiltered(const char *name)
    {
        return PRESParticipant_createContentFilteredTopic(
            participant, nullptr, name, topic, "x > 1", nullptr, 0, "Everything", nullptr, worker);
    }

    /* Gives the topic the expression text. Returns: the operation's answer. */
    int changeExpression(PRESContentFilteredTopic *t, const char *text)
    {
        char *expression = nullptr;
        if (JIXOsapiHeap_allocateString(&expression, std::strlen(text)) == nullptr) return 0;
        std::memcpy(expression, text, std::strlen(text) + 1);
        return PRESContentFilteredTopic_updateFilterExpression(t, nullptr, expression, nullptr, 0,
                                                               worker);
    }
};

TEST_F(PsServiceLocalEndpointDestroyFilteredTest, ADestroyedReaderLeavesItsContentFilteredTopic)
{
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "destroyed alone" : "destroyed with its subscriber's readers");
        const char *name = alone ? "F" : "G";
        PRESContentFilteredTopic *filtered = createFiltered(name);
        ASSERT_NE(nullptr, filtered);
        PRESLocalEndpoint *first = create(0x04);
        PRESLocalEndpoint *second = create(0x04);
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        for (PRESLocalEndpoint *e : {first, second}) {
            int reason = 0;
            ASSERT_TRUE(PRESContentFilteredTopic_associateReader(
                filtered, reinterpret_cast<PRESPsReader *>(e), &reason, worker));
        }
        int through = -1;
        ASSERT_NE(nullptr,
                  PRESContentFilteredTopic_lookupDataReader(participant, name, &through, worker));

        LogCapture log;
        int reason = 0;
        if (alone) {
            ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber,
                                                             first, worker))
                << log.text();
            /* the other reader is still the topic's, and keeps it */
            EXPECT_EQ(
                reinterpret_cast<PRESPsReader *>(second),
                PRESContentFilteredTopic_lookupDataReader(participant, name, &through, worker));
            EXPECT_FALSE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, filtered,
                                                                     worker));
            EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
            ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber,
                                                             second, worker))
                << log.text();
        } else {
            ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason,
                                                                      subscriber, worker))
                << log.text();
        }
        EXPECT_EQ(0, recordCount(service->readerCursor[0]));
        EXPECT_EQ(nullptr,
                  PRESContentFilteredTopic_lookupDataReader(participant, name, &through, worker));
        EXPECT_EQ(nullptr,
                  PRESContentFilteredTopic_lookupDataReader(participant, "A", &through, worker));
        /* a filter change has no reader left to tell */
        EXPECT_TRUE(changeExpression(filtered, "x > 2")) << log.text();
        EXPECT_FALSE(log.contains("failed to update reader's filter parameters")) << log.text();
        EXPECT_FALSE(log.contains("failed to disassociate")) << log.text();
        EXPECT_TRUE(
            PRESParticipant_destroyContentFilteredTopic(participant, &reason, filtered, worker))
            << log.text();
        EXPECT_EQ(nullptr, PRESParticipant_lookupContentFilteredTopic(participant, name, worker));
        EXPECT_EQ(0, topicEndpoints());
    }
}

/* With authentication on, an endpoint's parked matches (crypto tokens
 * waiting for their match) go before anything else, their messages back
 * to the security channel, even when the destruction is then refused. */
struct CountingTokenChannel {
    PRESPsServiceTokenChannel base;
    int live = 0;
};
void *copyToken(PRESPsServiceTokenChannel *c, int32_t, const void *, REDAWorker *)
{
    ++reinterpret_cast<CountingTokenChannel *>(c)->live;
    static int sample;
    return &sample;
}
int returnToken(PRESPsServiceTokenChannel *c, void *, REDAWorker *)
{
    --reinterpret_cast<CountingTokenChannel *>(c)->live;
    return 1;
}

class PsServiceLocalEndpointDestroyAuthenticatedTest : public PsServiceLocalEndpointDestroyTest {
protected:
    void SetUp() override
    {
        setUpServiceWithGroups([](PRESPsServiceProperty *p) {
            p->participant->property.securityEnabled = 1; /* the pending tables */
        });
        if (service != nullptr) service->tokenChannel = &channel.base;
    }
    int park(const MIGRtpsGuid &remote, const PRESLocalEndpoint *local, REDAExclusiveArea *area)
    {
        const PRESPsServiceMatchKey key = {remote, local->guid.objectId};
        return PRESPsService_assertPendingMatch(service, &key, "tokens", area, worker);
    }
    CountingTokenChannel channel{{copyToken, returnToken, nullptr}};
    /* Two peers' readers and the first peer's writer, parked against. */
    const MIGRtpsGuid x = {0x7f000009, 1, 2, 0x80000004};
    const MIGRtpsGuid y = {0x7f00000a, 1, 2, 0x80000004};
    const MIGRtpsGuid z = {0x7f000009, 1, 2, 0x80000003};
};

TEST_F(PsServiceLocalEndpointDestroyAuthenticatedTest, ParkedMatchesGoFirstEvenWhenRefused)
{
    ASSERT_NE(nullptr, service->writerReaderPendingCursor);
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *other = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, other);
    ASSERT_NE(nullptr, reader);
    ASSERT_TRUE(park(x, writer, publisherEA));
    ASSERT_TRUE(park(y, writer, publisherEA));
    ASSERT_TRUE(park(x, other, publisherEA));
    ASSERT_TRUE(park(z, reader, subscriberEA));
    EXPECT_EQ(3, recordCount(service->writerReaderPendingCursor));
    EXPECT_EQ(1, recordCount(service->readerWriterPendingCursor));
    EXPECT_EQ(4, channel.live);

    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    PRESReadCondition *condition = nullptr;
    refuseWithACondition(reader, &condition);
    int reason = 0;
    EXPECT_EQ(0, recordCount(service->readerWriterPendingCursor));
    EXPECT_EQ(3, channel.live);
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, writer,
                                                     worker));
    EXPECT_EQ(1, recordCount(service->writerReaderPendingCursor)); /* the other writer's */
    EXPECT_EQ(1, channel.live);
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, other,
                                                     worker));
    EXPECT_EQ(0, recordCount(service->writerReaderPendingCursor));
    EXPECT_EQ(0, channel.live);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(handle, condition, worker));
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, subscriber, reader,
                                                     worker));
}

/* Destroying all endpoints of a group (as destroying all entities does
 * for each group) gives back each destroyed endpoint's parked matches,
 * their messages back to the security channel, as the single destruction
 * does; a reader's condition goes with it first. */
TEST_F(PsServiceLocalEndpointDestroyAuthenticatedTest, DestroyingAllOfAGroupTakesTheirParkedMatches)
{
    PRESLocalEndpoint *writer = create(0x02);
    PRESLocalEndpoint *other = create(0x02);
    PRESLocalEndpoint *reader = create(0x04);
    PRESLocalEndpoint *kept = create(0x04);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, other);
    ASSERT_NE(nullptr, reader);
    ASSERT_NE(nullptr, kept);
    ASSERT_TRUE(park(x, writer, publisherEA));
    ASSERT_TRUE(park(y, other, publisherEA));
    ASSERT_TRUE(park(z, reader, subscriberEA));
    ASSERT_TRUE(park(z, kept, subscriberEA));
    ASSERT_EQ(2, recordCount(service->writerReaderPendingCursor));
    ASSERT_EQ(2, recordCount(service->readerWriterPendingCursor));
    ASSERT_EQ(4, channel.live);
    PRESReadCondition *condition = PRESPsReader_createReadCondition(
        reinterpret_cast<PRESPsReader *>(kept), 0xffff, 0xffff, 0xffff, 0xffff, worker);
    ASSERT_NE(nullptr, condition);

    LogCapture log;
    int reason = 0;
    EXPECT_TRUE(
        PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason, publisher, worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->writerReaderPendingCursor));
    EXPECT_EQ(2, channel.live);
    EXPECT_EQ(0, recordCount(service->writerCursor[0]));
    EXPECT_TRUE(
        PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason, subscriber, worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->readerWriterPendingCursor));
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
    EXPECT_EQ(0, channel.live);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

}  // namespace

/* Enabling a local reader end to end on a real participant and service:
 * the registrations in the reliable, best-effort and anonymous reader
 * services by reliability, durability, delegation and the stateless flags,
 * a builtin-topic reader without any, the reassembly sizes, the loss,
 * round-trip and window properties reaching the service property, a
 * second enable that does nothing, and a heap-failure sweep; the value
 * rules as tables. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/ParticipantImpl.h"
#include "reliability/SrReaderImpl.h"
#include "reliability/SrReaderService.h"

#include "presentation/InterParticipantData.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderQueue.h"

#include "KeyedTestTypePlugin.h"
#include "PsReaderQueueTestSupport.h"
#include "PsServiceParticipantFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

// The address of this counter also serves as the endpoint data: attachEndpoint returns it and
// detachEndpoint checks that the same pointer comes back. TearDown expects the count to be 0 once
// the readers are finalized.
int g_attached = 0; /* endpoints attached and not detached */
// What matters is the address, which stands for the participant data. attachEndpoint compares it
// with what it is handed, so a mix-up between participant and endpoint data fails there.
int g_participantToken = 0;
// Overwritten by each attach, so a test has to read it right after the enable it is about.
int32_t g_lastMaxSamples = 0;
// What the plug-ins report as the largest serialized sample. 61 is chosen so that rounding shows:
// the reassembly buffer expected for it is 64. One test raises it to 200, and SetUp puts 61 back.
uint32_t g_sampleSize = 61;
// The encapsulation ids for which the enable asked a size, in the order of asking; SetUp empties
// it so that a test sees the calls of its own readers.
std::vector<uint16_t> g_askedEncapsulations;

void *attachParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                        const JIXCdrTypeCode *)
{
    return &g_participantToken;
}
void detachParticipant(void *) {}
// Checks with EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one.
PRESTypePluginEndpointData attachEndpoint(PRESTypePluginParticipantData participantData,
                                          const PRESTypePluginEndpointInfo *info, int, void *)
{
    EXPECT_EQ(&g_participantToken, participantData);
    EXPECT_EQ(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, info->endpointKind);
    g_lastMaxSamples = info->maxSamples;
    ++g_attached;
    return &g_attached;
}
// TearDown finalizes its readers twice; if the second call detached again, the count would fall to
// -1 and the final check for 0 would fail.
void detachEndpoint(PRESTypePluginEndpointData data)
{
    EXPECT_EQ(&g_attached, data);
    --g_attached;
}
uint32_t sampleMaxSize(PRESTypePluginEndpointData, int, uint16_t encapsulation, uint32_t)
{
    g_askedEncapsulations.push_back(encapsulation);
    return g_sampleSize;
}

// The subscriber's object id. It is the key of the group record made in SetUp and the first half
// of the key of the readers that makeReader enters.
constexpr uint32_t kSubscriber = 0x00000109u;

// Adds to the participant fixture a real enabled service, a keyless and a keyed topic, and one
// enabled subscriber record. A test makes a disabled reader with makeReader, enables it with
// enable, looks into its record with withReader and asks a reader service about it with holds.
// Readers are remembered in a list, so TearDown can release them whether or not the test enabled
// them.
class PsServiceReaderEnable : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the database, worker, participant and property used below belong to
        // the base fixture.
        PsServiceParticipantFixture::SetUp();
        g_askedEncapsulations.clear();
        g_sampleSize = 61;
        // Group and reader records, and the readers' status conditions, are created with this
        // area. That is why TearDown destroys it after the service is deleted.
        groupEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));

        // Both plug-ins start as ordinary test plug-ins, and the loop swaps in the counting
        // callbacks and the settable size. The rest of each plug-in stays, so keyed and keyless
        // readers still differ in their key handling.
        PRESTypePlugin keyless = psrq::makePlugin();
        PRESTypePlugin keyed = jixtest::KeyedTestType::plugin();
        for (PRESTypePlugin *type : {&keyless, &keyed}) {
            type->onParticipantAttached = attachParticipant;
            type->onParticipantDetached = detachParticipant;
            type->onEndpointAttached = attachEndpoint;
            type->onEndpointDetached = detachEndpoint;
            type->getSerializedSampleMaxSizeFnc = sampleMaxSize;
        }
        ASSERT_TRUE(
            PRESParticipant_registerType(participant, nullptr, &keyless, "U", nullptr, worker));
        ASSERT_TRUE(
            PRESParticipant_registerType(participant, nullptr, &keyed, "K", nullptr, worker));
        keylessTopic =
            PRESParticipant_createTopic(participant, nullptr, nullptr, "Plain", "U",
                                        PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        keyedTopic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Keyed", "K",
                                                 PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, keylessTopic);
        ASSERT_NE(nullptr, keyedTopic);
        // A reader on a topic that is not enabled is refused, as TopicNotEnabledIsRefused shows,
        // so both topics are enabled before a test makes its first reader.
        ASSERT_TRUE(PRESTopic_enable(keylessTopic, nullptr, worker));
        ASSERT_TRUE(PRESTopic_enable(keyedTopic, nullptr, worker));

        // The subscriber is entered straight into the group table, already in the enabled state.
        // subscriberWR receives the reference by which enable finds the group again and TearDown
        // removes it.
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
        REDACursor_finish(c);
    }

    void TearDown() override
    {
        {
            LogCapture quiet; /* registrations the tests already took are logged missing */
            // The readers are finalized inside the service's table area, the same one that enable
            // holds while it registers them.
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
            for (const REDAWeakReference &wr : readers) {
                REDACursor *c = nullptr;
                auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESTest_openRecord(
                    service->readerCursor[0], &wr, "pres psReader", &c, worker));
                ASSERT_NE(nullptr, rw);
                PRESPsService_finalizeEnabledReader(service, rw, worker);
                PRESPsService_finalizeEnabledReader(service, rw, worker); /* harmless */
                // Pairs with the initialize in makeReader. The condition belongs to the record and
                // not to the enable, so it is released here even for a reader that a test left
                // disabled.
                PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
                /* the creator's property buffers: not the record finalizer's */
                rw->qos.propertyList.entries = nullptr;
                REDACursor_finishReadWriteArea(c);
                EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
                REDACursor_finish(c);
            }
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        }
        // Checked after the loop because the detach happens when a reader is finalized. A leaked
        // attach leaves the count above 0.
        EXPECT_EQ(0, g_attached);
        // From here on things go in order of dependence: the group after its readers, the topics
        // after the readers that used them, the types after the topics, then the service, and the
        // area last.
        removeRecord(service->readerGroupCursor[0], subscriberWR);
        for (PRESTopic *t : {keylessTopic, keyedTopic}) {
            // gtest runs TearDown even when SetUp stopped at an ASSERT, so a topic that could not
            // be created may still be null here.
            if (t != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
            }
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        shutdownAndDeleteService();
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    // The first three words are the same for the subscriber and the readers, so their GUIDs differ
    // in the entity id alone.
    MIGRtpsGuid guidOf(uint32_t oid) const
    {
        MIGRtpsGuid g = {0x7f000001, 0x51, 0x61, oid};
        return g;
    }

    /* A disabled reader record as creation leaves it, from the default
     * property adjusted by adjust, on the topic of its kind. */
    REDAWeakReference makeReader(uint32_t oid,
                                 void (*adjust)(PRESPsServiceReaderProperty *) = nullptr)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kSubscriber, oid};
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[0], &c,
                                                                nullptr, worker));
        // The EXPECT above does not stop the function, so a cursor that failed to start has to be
        // caught here. The caller then gets the invalid reference.
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, groupEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            // The zeroed record is what the tests read as created: state
            // PRES_PS_ENTITY_STATE_CREATED, no queue, no registrations and a property change epoch
            // of 0.
            std::memset(rw, 0, sizeof *rw);
            rw->reader.guid = guidOf(oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->reader.statusCondition, groupEA, worker));
            rw->reader.service = service;
            rw->reader.selfWR = wr;
            // A copy of the shared default, so what adjust changes stays with this one reader.
            PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
            /* the C interface's default (the presentation one is refused by
             * the virtual writer list) */
            p.readerResourceLimits.maxRemoteWritersPerSample = 5;
            // adjust is a plain function pointer, so a lambda passed here cannot capture. Tests
            // that need a varying value pass it through a static variable, set before makeReader
            // is called.
            if (adjust != nullptr) adjust(&p);
            // The last value, ordered access, is 0 here while enable passes 1 for the subscriber.
            // The difference lets a test see that the enable replaces the reader's presentation
            // with the subscriber's.
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
            // The topic follows from the low octet of the id: 0x1007 gets the keyed topic, 0x7004
            // the keyless one. A test picks the queue kind simply by choosing the id.
            PRESTopic *topic = PRESPsService_isKeylessQueueKind(oid) ? keylessTopic : keyedTopic;
            int reason = 0;
            EXPECT_TRUE(PRESPsServiceReaderRW_copyFromProperty(
                &reason, &rw->qos, &rw->reader.guid, &p, &presentation, &topic->selfWR, 0));
            rw->qos.propertyList = p.propertyList; /* the creator's buffers */
            REDAInlineList_init(&rw->queryFilters);
            REDAInlineList_init(&rw->topicQueryQueues);
            REDAInlineList_init(&rw->readConditions);
            // TearDown walks this list, so a reader is released even when its test stops early.
            readers.push_back(wr);
        }
        REDACursor_finish(c);
        return wr;
    }

    /* Enables the reader as the group's enable does: under the table area,
     * both cursors positioned. */
    int enable(const REDAWeakReference &reader)
    {
        // The area is entered before the cursors start and left after they finish, so the whole
        // enable runs inside it.
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *g = PRESTest_startCursor(service->readerGroupCursor[1], "g", worker);
        REDACursor *r = PRESTest_startCursor(service->readerCursor[1], "r", worker);
        // Three results can be told apart: 1 for enabled, 0 for refused by the service, and -1
        // when a cursor could not be started or positioned and the enable was not called at all.
        int ok = -1;
        if (g != nullptr && r != nullptr &&
            REDACursor_gotoWeakReference(g, nullptr, &subscriberWR) &&
            REDACursor_gotoWeakReference(r, nullptr, &reader)) {
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 1};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, 1, nullptr, nullptr,
                                                             &presentation, nullptr, g, r, worker);
        }
        if (r != nullptr) REDACursor_finish(r);
        if (g != nullptr) REDACursor_finish(g);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    template <typename Look>
    void withReader(const REDAWeakReference &wr, Look look)
    {
        // look gets a writable record, and tests use it both to inspect and to change fields such
        // as the state or the crypto handle. An ASSERT that fails inside look leaves look alone:
        // the cursor is still finished and the test goes on.
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &wr, "pres psReader", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finish(c);
    }

    /* Whether s holds reader oid; a reader found is destroyed. */
    bool holds(COMMENDReaderService *s, uint32_t oid)
    {
        // The answer comes from trying to destroy the reader, so asking changes the service: a
        // second question about the same id gives false. Tests therefore ask last, after the
        // checks that need the registration.
        LogCapture quiet; /* an id not found is logged */
        return s->destroyReader(s, oid, worker) != 0;
    }

    REDAExclusiveArea *groupEA = nullptr;
    PRESTopic *keylessTopic = nullptr;
    PRESTopic *keyedTopic = nullptr;
    REDAWeakReference subscriberWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> readers;
};

// Kept at namespace scope because a reader record keeps the pointer to these entries and not a
// copy, from makeReader until TearDown clears it.
PRESProperty kDelegate[1] = {
    {const_cast<char *>("dds.data_reader.reliability.delegate_reliability"),
     const_cast<char *>("1"), 0}};

}  // namespace

/* Which services a reader is registered with, by kind, reliability,
 * durability, delegation, service kind and the stateless flags. */
TEST_F(PsServiceReaderEnable, RegistrationsFollowKindAndQos)
{
    PresMasks masks{0xFFFF, 0x3};
    // The ids differ from case to case because the readers stay in the service's table together
    // until TearDown. The three flags say in which service the reader must be found.
    struct Case {
        const char *name;
        uint32_t oid;
        void (*adjust)(PRESPsServiceReaderProperty *);
        bool reliable, bestEffort, anonymous;
    } cases[] = {
        {"reliable volatile", 0x1007u,
         [](PRESPsServiceReaderProperty *p) { p->reliability.kind = PRES_RELIABILITY_RELIABLE; },
         true, false, false},
        {"reliable transient delegated", 0x2007u,
         [](PRESPsServiceReaderProperty *p) {
             // Delegation adds the best-effort registration to the reliable one. Taken together,
             // the cases show what it needs: the property set to 1, durability 2 or 3, and a
             // service kind other than 1. The three cases that lack one of these expect the
             // reliable registration alone.
             p->reliability.kind = PRES_RELIABILITY_RELIABLE;
             p->durability.kind = 2;
             p->propertyList.maximum = p->propertyList.length = 1;
             p->propertyList.entries = kDelegate;
         },
         true, true, false},
        {"reliable persistent delegated", 0x3004u,
         [](PRESPsServiceReaderProperty *p) {
             p->reliability.kind = PRES_RELIABILITY_RELIABLE;
             p->durability.kind = 3;
             p->propertyList.maximum = p->propertyList.length = 1;
             p->propertyList.entries = kDelegate;
         },
         true, true, false},
        {"reliable transient not delegated", 0x4007u,
         [](PRESPsServiceReaderProperty *p) {
             // Same reliability and durability as the delegated case 0x2007, but without the
             // property, so there is no best-effort registration.
             p->reliability.kind = PRES_RELIABILITY_RELIABLE;
             p->durability.kind = 2;
         },
         true, false, false},
        {"reliable volatile delegated", 0x5007u,
         [](PRESPsServiceReaderProperty *p) {
             // Has the property but keeps the default durability, which is not enough for the
             // second registration.
             p->reliability.kind = PRES_RELIABILITY_RELIABLE;
             p->propertyList.maximum = p->propertyList.length = 1;
             p->propertyList.entries = kDelegate;
         },
         true, false, false},
        {"reliable transient delegated, service kind 1", 0x6007u,
         [](PRESPsServiceReaderProperty *p) {
             p->reliability.kind = PRES_RELIABILITY_RELIABLE;
             p->durability.kind = 2;
             // The one difference from case 0x2007, and it alone removes the best-effort
             // registration.
             p->serviceKind = 1;
             p->propertyList.maximum = p->propertyList.length = 1;
             p->propertyList.entries = kDelegate;
         },
         true, false, false},
        {"best effort", 0x7004u,
         [](PRESPsServiceReaderProperty *p) { p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT; },
         false, true, false},
        {"stateless", 0x80C4u,
         [](PRESPsServiceReaderProperty *p) {
             p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
             p->flags = PRES_PS_ENDPOINT_FLAG_STATELESS;
             // The writer to listen to is the id just below the reader's, 0x80C3 for 0x80C4. The
             // check near the end of the loop relies on this and computes it as oid - 1.
             p->pairedObjectId = 0x80C3u;
         },
         false, false, true},
        {"stateless and matched", 0x90C4u,
         [](PRESPsServiceReaderProperty *p) {
             p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
             // With both flags the reader is registered twice, as an anonymous and as a
             // best-effort reader; with the stateless flag alone the best-effort registration is
             // absent.
             p->flags = PRES_PS_ENDPOINT_FLAG_STATELESS | PRES_PS_ENDPOINT_FLAG_STATEFUL;
             p->pairedObjectId = 0x90C3u;
         },
         false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference r = makeReader(c.oid, c.adjust);
        {
            LogCapture log;
            ASSERT_EQ(1, enable(r)) << log.text();
            EXPECT_FALSE(log.contains("updateReaderMinLeaseDuration")) << log.text();
        }
        // Remembered so that the second enable can be shown to keep the first queue and not build
        // another one.
        void *queue = nullptr;
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->reader.state);
            ASSERT_NE(nullptr, rw->queue);
            queue = rw->queue;
            EXPECT_EQ(1, rw->enabled.typePluginAttached);
            // makeReader stored 0, so a 1 here can have come only from the presentation passed to
            // the enable.
            EXPECT_EQ(1, rw->qos.presentation.orderedAccess); /* the subscriber's */
            // A registration counts as present when its manager pointer is set; the holds calls
            // further down confirm the same from the services' side.
            EXPECT_EQ(c.reliable, rw->enabled.reliableRegistration.manager != nullptr);
            EXPECT_EQ(c.bestEffort, rw->enabled.bestEffortRegistration.manager != nullptr);
            EXPECT_EQ(c.anonymous, rw->enabled.anonymousRegistration.manager != nullptr);
        });
        {
            LogCapture log;
            EXPECT_EQ(1, enable(r)); /* a second does nothing */
            EXPECT_FALSE(log.contains("skipped")) << log.text();
        }
        withReader(r, [&](PRESPsServiceReaderRW *rw) { EXPECT_EQ(queue, rw->queue); });
        if (c.anonymous) {
            /* the listened-to writer {0, 0, 0, entity id} was asserted */
            const MIGRtpsGuid writer = {0, 0, 0, c.oid - 1u};
            // Removing the writer succeeds only if the enable had asserted it. This has to run
            // before holds, which destroys the anonymous reader itself.
            COMMENDReaderService *anon = service->anonReaderService;
            EXPECT_EQ(1, anon->removeRemoteWriter(anon, c.oid, &writer, worker));
        }
        EXPECT_EQ(c.reliable, holds(service->srReaderService, c.oid));
        EXPECT_EQ(c.bestEffort, holds(service->beReaderService, c.oid));
        EXPECT_EQ(c.anonymous, holds(service->anonReaderService, c.oid));
    }
}

/* A builtin-topic reader gets its queue, enabled, and no registration,
 * link or announcement. */
TEST_F(PsServiceReaderEnable, BuiltinTopicReaderSkipsTheServices)
{
    PresMasks masks{0xFFFF, 0x3};
    // Reliability is set to reliable below, which would register an ordinary reader, so it is the
    // entity kind in the id that keeps these two out of the services.
    for (uint32_t oid : {0x10003Du, 0x20003Cu}) {
        SCOPED_TRACE(oid);
        const REDAWeakReference r = makeReader(oid, [](PRESPsServiceReaderProperty *p) {
            p->reliability.kind = PRES_RELIABILITY_RELIABLE;
        });
        LogCapture log;
        ASSERT_EQ(1, enable(r)) << log.text();
        EXPECT_FALSE(log.contains("skipped")) << log.text();
        withReader(r, [](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->reader.state);
            EXPECT_NE(nullptr, rw->queue);
            EXPECT_EQ(nullptr, rw->enabled.reliableRegistration.manager);
            EXPECT_EQ(nullptr, rw->enabled.bestEffortRegistration.manager);
            EXPECT_EQ(nullptr, rw->enabled.anonymousRegistration.manager);
        });
        EXPECT_FALSE(holds(service->srReaderService, oid));
        EXPECT_FALSE(holds(service->beReaderService, oid));
    }
}

/* A reader's property change epoch counts its enables: 0 while created,
 * 1 once enabled, and an enable of an enabled reader adds nothing; a
 * destroyed reader and a writer are refused with their reasons; a handle
 * of any other kind succeeds with nothing written. */
TEST_F(PsServiceReaderEnable, PropertyChangeEpochCountsTheReadersEnables)
{
    PresMasks masks{0xFFFF, 0x3};
    // The reason pointer is passed through as given and may be null, as the last successful call
    // in the loop below does.
    const auto epochOf = [&](const void *handle, int *reason, int64_t *epoch) {
        return PRESPsService_getLocalEndpointPropertyChangeEpoch(service, reason, epoch, handle,
                                                                 worker);
    };
    // One keyless, one keyed and one builtin-topic reader, so the epoch is shown to count even
    // where an enable makes no registration.
    for (uint32_t oid : {0x1004u, 0x2007u, 0x30003Du}) {
        SCOPED_TRACE(oid);
        const REDAWeakReference r = makeReader(oid);
        const PRESPsReader *handle = nullptr;
        // The address of the record's reader member is the handle that the service call takes. It
        // is kept across the enables that follow, so the test relies on the record staying where
        // it is.
        withReader(r, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        int reason = 0;
        // -7 is no count of enables, so finding it unchanged after a refused call proves that the
        // output was not written.
        int64_t epoch = -7;
        ASSERT_EQ(1, epochOf(handle, &reason, &epoch));
        EXPECT_EQ(0, epoch);
        LogCapture log;
        ASSERT_EQ(1, enable(r)) << log.text();
        ASSERT_EQ(1, epochOf(handle, &reason, &epoch));
        EXPECT_EQ(1, epoch);
        ASSERT_EQ(1, enable(r)) << log.text(); /* already enabled: nothing done */
        ASSERT_EQ(1, epochOf(handle, nullptr, &epoch));
        EXPECT_EQ(1, epoch);
        for (int32_t state : {PRES_PS_ENTITY_STATE_DESTROYING, PRES_PS_ENTITY_STATE_DESTROYED}) {
            // The state is written straight into the record, with no real destruction, so that the
            // epoch call alone is tested against it.
            withReader(r, [&](PRESPsServiceReaderRW *rw) { rw->reader.state = state; });
            LogCapture refused;
            reason = 0;
            epoch = -7;
            EXPECT_EQ(0, epochOf(handle, &reason, &epoch));
            EXPECT_EQ(PRES_RETCODE_BAD_ORDER, reason);
            EXPECT_EQ(-7, epoch);
            EXPECT_TRUE(refused.contains("pres psReader already destroyed")) << refused.text();
        }
        // Puts back the state that the enable had left, so TearDown meets an ordinary enabled
        // reader.
        withReader(r, [](PRESPsServiceReaderRW *rw) {
            rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        });
    }
    /* Writers (kinds 2 and 3) have none; a group (kind 8) is no endpoint. */
    const struct {
        uint32_t oid;
        int result;
        int reason;
    } others[] = {{0x4002u, 0, PRES_RETCODE_UNSUPPORTED},
                  {0x5003u, 0, PRES_RETCODE_UNSUPPORTED},
                  {0x6008u, 1, 0}};
    for (const auto &o : others) {
        SCOPED_TRACE(o.oid);
        // One zeroed structure with nothing but a GUID serves as handle for the two writers and
        // the group, so the outcome can depend only on the entity kind in the GUID.
        PRESPsWriter writer = {};
        writer.guid = guidOf(o.oid);
        LogCapture log;
        int reason = 0;
        int64_t epoch = -7;
        EXPECT_EQ(o.result, epochOf(&writer, &reason, &epoch));
        EXPECT_EQ(o.reason, reason);
        EXPECT_EQ(-7, epoch);
        EXPECT_EQ(o.result == 0,
                  log.contains("property change epoch not available for writer endpoints"))
            << log.text();
    }
}

/* An enabled reader's lease joins the service's minimum reader lease; the
 * liveliness check of remote writers runs at the smaller of it and the
 * maximum detection period; a longer lease leaves both. */
TEST_F(PsServiceReaderEnable, TheReaderLeaseSetsTheLivelinessCheckPeriod)
{
    // One second, which bounds the check period from above whatever the readers' leases are.
    service->maxLivelinessLossDetectionPeriod = {1, 0};
    struct Case {
        uint32_t oid;
        JIXNtpTime lease;
        JIXNtpTime minimum;
        JIXNtpTime check;
    };
    // The order matters, as the service keeps its minimum from case to case. A lease of 5 s gives
    // a minimum of 5 s and a check at min(5, 1) = 1 s. 0x40000000 is a quarter of a second and
    // becomes both. The 3 s lease then changes neither.
    const Case cases[] = {
        {0x7104u, {5, 0}, {5, 0}, {1, 0}},
        {0x7204u, {0, 0x40000000u}, {0, 0x40000000u}, {0, 0x40000000u}},
        {0x7304u, {3, 0}, {0, 0x40000000u}, {0, 0x40000000u}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        // Static so that the lambda below can read it without a capture; makeReader calls the
        // lambda at once, so the value is in place in time.
        static JIXNtpTime lease;
        lease = c.lease;
        const REDAWeakReference r = makeReader(c.oid, [](PRESPsServiceReaderProperty *p) {
            p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
            p->liveliness.leaseDuration = lease;
        });
        LogCapture log;
        ASSERT_EQ(1, enable(r)) << log.text();
        EXPECT_EQ(0, JIXNtpTime_compare(c.minimum,
                                        service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE]));
        EXPECT_EQ(0, JIXNtpTime_compare(c.check,
                                        service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD]));
    }
}

namespace {

// Some of these lie outside the range of the field they fill: the loss fields 150, 70000 and 300
// get clipped, and 4000000000 does not fit a signed 32-bit integer.
PRESProperty kTuning[5] = {
    {const_cast<char *>("dds.data_reader.loss_percentage"), const_cast<char *>("R,150,70000,300"),
     0},
    {const_cast<char *>("dds.data_reader.protocol.round_trip_time_nanosec"),
     const_cast<char *>("500000000"), 0},
    {const_cast<char *>("dds.data_reader.protocol.receive_window_size"), const_cast<char *>("64"),
     0},
    {const_cast<char *>("dds.data_reader.initial_ack_epoch"), const_cast<char *>("4000000000"), 0},
    {const_cast<char *>("dds.data_reader.timestamp_first_frag_only"), const_cast<char *>("1"), 0},
};

}  // namespace

/* The service property the registrations got: the reassembly sizes of a
 * 61-octet type, with and without inline QoS or dynamic allocation, and
 * the tuning properties. */
TEST_F(PsServiceReaderEnable, ServicePropertyFromQosAndProperties)
{
    PresMasks masks{0xFFFF, 0x3};
    const REDAWeakReference tuned = makeReader(0x1007u, [](PRESPsServiceReaderProperty *p) {
        p->reliability.kind = PRES_RELIABILITY_RELIABLE;
        p->propertyList.maximum = p->propertyList.length = 5;
        p->propertyList.entries = kTuning;
    });
    ASSERT_EQ(1, enable(tuned));
    withReader(tuned, [](PRESPsServiceReaderRW *rw) {
        const COMMENDReaderServiceReaderProperty &sp = rw->enabled.serviceProperty;
        EXPECT_EQ(64, sp.fragmentPoolProperty.sampleBufferSize);
        EXPECT_EQ(1112, sp.fragmentPoolProperty.paramsBufferSize);
        // Text R,150,70000,300: the percentage is clipped to 100 in the low octet, 300 to 255 in
        // the next one, and 70000 to 65535 in the upper half. Together that is 0xFFFFFF64, which
        // is negative as a signed value, hence the cast.
        EXPECT_EQ(static_cast<int32_t>(100u | 0xFFFF0000u | 0xFF00u), sp.lossSetting);
        EXPECT_EQ(1, sp.lossRandom);
        // Half a second is 0x80000000 in units of 1/2^32 s; the conversion comes out one unit
        // below that.
        EXPECT_EQ(0x7FFFFFFFu, sp.roundTripTime.frac);
        EXPECT_EQ(64, sp.receiveWindowSize);
        // The value is carried over by its bits: 4000000000 reads as -294967296 in the signed
        // field.
        EXPECT_EQ(static_cast<int32_t>(4000000000u), sp.initialAckEpoch);
        EXPECT_EQ(1, sp.timestampFirstFragOnly);
        EXPECT_EQ(rw->qos.readerResourceLimits.initialRemoteWriters, sp.initialRemoteWriters);
    });
    /* every listed encapsulation was asked */
    EXPECT_FALSE(g_askedEncapsulations.empty());

    // Changed after the first reader was enabled, so it reaches the next ones only. 200 needs no
    // rounding and comes back unchanged as the buffer size.
    g_sampleSize = 200;
    const REDAWeakReference inlineQos = makeReader(0x2004u, [](PRESPsServiceReaderProperty *p) {
        p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        p->expectsInlineQos = 1;
    });
    ASSERT_EQ(1, enable(inlineQos));
    withReader(inlineQos, [](PRESPsServiceReaderRW *rw) {
        const COMMENDReaderServiceReaderProperty &sp = rw->enabled.serviceProperty;
        EXPECT_EQ(200, sp.fragmentPoolProperty.sampleBufferSize);
        EXPECT_EQ(420, sp.fragmentPoolProperty.paramsBufferSize);
        EXPECT_EQ(0, sp.lossSetting); /* no loss text: no loss */
        EXPECT_EQ(0, sp.lossRandom);
    });
    const REDAWeakReference dynamic = makeReader(0x3004u, [](PRESPsServiceReaderProperty *p) {
        p->reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        // With dynamic allocation the fragment pool gets no fixed sizes: both buffer sizes are
        // expected as -1, although the type still reports 200.
        p->readerResourceLimits.dynamicallyAllocateFragmentedSamples = 1;
        p->readerResourceLimits.maxTopicQueries = 2;
        p->readerResourceLimits.maxOutstandingReads = 3;
        p->resourceLimits.maxSamples = 10;
        p->resourceLimits.maxInstances = 1;
    });
    ASSERT_EQ(1, enable(dynamic));
    // Ten samples, plus one instance times three outstanding reads and one more, make 14; two
    // topic queries double that to 28. It is read before another reader attaches and overwrites
    // it.
    EXPECT_EQ((10 + 1 * (3 + 1)) * 2, g_lastMaxSamples);
    withReader(dynamic, [](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(-1, rw->enabled.serviceProperty.fragmentPoolProperty.sampleBufferSize);
        EXPECT_EQ(-1, rw->enabled.serviceProperty.fragmentPoolProperty.paramsBufferSize);
    });
}

/* With authentication, a reliable reader's acknowledgments go out as its
 * attributes and the participant's RTPS protection ask, with its own
 * crypto handle; payload bits alone do not protect its submessages. */
TEST_F(PsServiceReaderEnable, AReliableReaderHandsItsProtectionToItsService)
{
    PresMasks masks{0xFFFF, 0x3};
    static int handle = 0;
    // Both cases run with RTPS protection on, so messageProtected is 1 in each. Attribute 0x04
    // also sets submessageProtected, while 0x10 leaves it at 0.
    struct Case {
        uint32_t oid;
        uint64_t attributes;
        int32_t submessage;
    } const cases[] = {{0x5007u, 0x04u, 1}, {0x6007u, 0x10u, 0}};
    // Switched on directly in the participant, after SetUp has built the service and topics, and
    // set back to 0 at the end of the test.
    participant->property.securityEnabled = 1;
    participant->security.flag3 = 1; /* RTPS protected */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        static uint64_t attributes = 0;
        attributes = c.attributes;
        const REDAWeakReference r = makeReader(c.oid, [](PRESPsServiceReaderProperty *p) {
            p->reliability.kind = PRES_RELIABILITY_RELIABLE;
            p->securityAttributes.words[0] = attributes;
        });
        // Has to be in place before the enable, which hands the handle on to the reliable service.
        // The record's copy is cleared right after, since it is merely the address of a static int
        // that the teardown should not meet.
        withReader(r, [](PRESPsServiceReaderRW *rw) { rw->cryptoHandle = &handle; });
        {
            LogCapture log;
            ASSERT_EQ(1, enable(r)) << log.text();
        }
        withReader(r, [](PRESPsServiceReaderRW *rw) { rw->cryptoHandle = nullptr; });
        // The reader service is known to the rest of the code through its interface. The cast
        // reaches the structure behind it, which holds the table of registered readers, keyed by
        // object id alone.
        auto *srr = reinterpret_cast<COMMENDSrReaderService *>(service->srReaderService);
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srr->readerCursor, &cursor, nullptr,
                                                                worker));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &c.oid));
        const auto *rw = static_cast<const COMMENDSrReaderServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        ASSERT_NE(nullptr, rw);
        EXPECT_EQ(c.submessage, rw->securityInfo.submessageProtected);
        EXPECT_EQ(1, rw->securityInfo.messageProtected);
        EXPECT_EQ(0, rw->securityInfo.corruptPayload);
        // encodeParam is an integer that carries the handle's address, so the two are compared as
        // integers.
        EXPECT_EQ(reinterpret_cast<intptr_t>(&handle), rw->securityInfo.encodeParam);
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
    }
    participant->security.flag3 = 0;
    participant->property.securityEnabled = 0;
}

TEST_F(PsServiceReaderEnable, TopicNotEnabledIsRefused)
{
    PresMasks masks{0xFFFF, 0x3};
    // The fixture's topic is already enabled, so it is replaced by a fresh one of the same name
    // and type that stays disabled. Storing it in keyedTopic makes makeReader use it and TearDown
    // destroy it.
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, keyedTopic, worker));
    keyedTopic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Keyed", "K",
                                             PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, keyedTopic);
    const REDAWeakReference r = makeReader(0x1007u);
    LogCapture log;
    EXPECT_EQ(0, enable(r));
    EXPECT_TRUE(log.contains("!topic enabled")) << log.text();
    // The refusal must come before anything is built: the reader is still in its created state and
    // has no queue, so it could be enabled later.
    withReader(r, [](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->reader.state);
        EXPECT_EQ(nullptr, rw->queue);
    });
}

TEST_F(PsServiceReaderEnable, HeapFailureSweepLeavesNothingBehind)
{
    PresMasks masks{0x0, 0x0};
    uint32_t oid = 0x10007u;
    int failures = 0;
    // Each pass makes a new reader and lets an allocation fail during its enable, until a pass
    // gets through with no failure. That last pass must succeed.
    for (jixtest::AllocationFailureSweep sweep("enable reader", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        // Created before the sweep is armed, so the failures fall into the enable alone. Reliable,
        // durable and delegated together lead through both the reliable and the best-effort
        // registration, so both are put to the test.
        const REDAWeakReference r = makeReader(oid, [](PRESPsServiceReaderProperty *p) {
            p->reliability.kind = PRES_RELIABILITY_RELIABLE;
            p->durability.kind = 2;
            p->propertyList.maximum = p->propertyList.length = 1;
            p->propertyList.entries = kDelegate;
        });
        int ok = 0;
        bool complete = false;
        {
            LogCapture quiet;
            // Records which exclusive areas the worker holds. After the enable, failed or not, the
            // worker must hold the same ones: an early return that forgot to leave an area would
            // show here.
            jixtest::AreaEntries held(worker);
            sweep.arm();
            ok = enable(r);
            complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        }
        if (complete) {
            EXPECT_EQ(1, ok);
        } else {
            ++failures;
            // An enable may lose an allocation and still succeed, and then there is nothing to
            // repeat. If it was refused, the reader must be back in its created state, and a
            // second enable with memory available must work.
            if (ok != 1) {
                withReader(r, [](PRESPsServiceReaderRW *rw) {
                    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->reader.state);
                });
                LogCapture log;
                EXPECT_EQ(1, enable(r)) << "after failure " << sweep.step() << ": " << log.text();
            }
        }
        // Reached both after a first success and after a repeated enable, so the result must be
        // the same: a reader with both registrations.
        withReader(r, [](PRESPsServiceReaderRW *rw) {
            EXPECT_NE(nullptr, rw->enabled.reliableRegistration.manager);
            EXPECT_NE(nullptr, rw->enabled.bestEffortRegistration.manager);
        });
        // Finalized here and not left to TearDown, so that the next lines can check that both
        // services have forgotten the reader and that its endpoint was detached. TearDown
        // finalizes it once more without effect.
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            PRESPsService_finalizeEnabledReader(service, rw, worker);
        });
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_FALSE(holds(service->srReaderService, oid));
        EXPECT_FALSE(holds(service->beReaderService, oid));
        EXPECT_EQ(0, g_attached);
        // The step leaves the low octet alone, so each pass gets a new id of the same kind:
        // 0x10007, 0x20007, 0x30007 and so on.
        oid += 0x10000u;
    }
    // Guards the test itself: if the sweep stopped reaching the allocations of the enable, the
    // loop would pass without having tested much.
    EXPECT_GT(failures, 10);
}

/* The liveliness channel's plug-in has no type code, and its endpoint
 * attach gives NULL when memory fails; its sample slots lend from that
 * endpoint data. An enable whose attach failed so fails, for the keyed and
 * the keyless queue, and a second enable attaches again: a reader enabled
 * without the data would crash on its first sample. */
TEST_F(PsServiceReaderEnable, AnAttachThatRanOutOfMemoryFailsTheEnable)
{
    PresMasks masks{0x0, 0x0};
    PRESTypePlugin *made = PRESInterParticipantDataTypePlugin_new();
    ASSERT_NE(nullptr, made);
    // The plug-in is copied by value so that the original can be deleted at once. Its own attach
    // callbacks stay in place, unlike in SetUp, because their behaviour on failing memory is the
    // subject here, and g_attached does not move.
    PRESTypePlugin liveliness = *made;
    PRESInterParticipantDataPlugin_delete(made);
    ASSERT_TRUE(
        PRESParticipant_registerType(participant, nullptr, &liveliness, "L", nullptr, worker));
    PRESTopic *topic =
        PRESParticipant_createTopic(participant, nullptr, nullptr, "Liveliness", "L",
                                    PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, topic);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    const REDAWeakReference topicWR = topic->selfWR;

    for (uint32_t oid : {0x20007u, 0x20004u}) { /* keyed, keyless */
        SCOPED_TRACE(oid);
        int withoutData = 0;
        for (jixtest::AllocationFailureSweep sweep("enable liveliness reader", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            const REDAWeakReference r = makeReader(oid);
            // makeReader put the reader on one of the fixture's topics; before the enable it is
            // moved to the liveliness topic, whatever its key kind.
            withReader(r, [&](PRESPsServiceReaderRW *rw) { rw->qos.topic = topicWR; });
            int ok = 0;
            bool complete = false;
            {
                LogCapture quiet;
                sweep.arm();
                ok = enable(r);
                complete = sweep.disarm();
            }
            bool attached = false;
            withReader(r,
                       [&](PRESPsServiceReaderRW *rw) { attached = rw->endpointData != nullptr; });
            // Counts the passes in which the attach gave nothing. The check after the sweep wants
            // at least one, or the case this test is about did not occur.
            if (!attached) ++withoutData;
            // Reads as an implication: an enable that reports success must have left endpoint
            // data. A refused enable may leave it null.
            EXPECT_TRUE(ok != 1 || attached) << "step " << sweep.step() << " enabled without data";
            if (!complete && ok != 1) {
                LogCapture log;
                EXPECT_EQ(1, enable(r)) << "after failure " << sweep.step() << ": " << log.text();
            }
            withReader(r, [&](PRESPsServiceReaderRW *rw) {
                ASSERT_NE(nullptr, rw->endpointData) << "step " << sweep.step();
                void *handle = nullptr;
                // Borrows a sample from the endpoint data and gives it back, which is the use that
                // a reader without that data could not survive.
                void *sample = rw->typePlugin->getSampleFnc(rw->endpointData, &handle);
                EXPECT_NE(nullptr, sample);
                if (sample != nullptr) {
                    rw->typePlugin->returnSampleFnc(rw->endpointData, sample, handle);
                }
            });
            // The reader lets go of its endpoint data and topic here, so the topic can be
            // destroyed at the end of the test while the reader records stay until TearDown.
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
            withReader(r, [&](PRESPsServiceReaderRW *rw) {
                PRESPsService_finalizeEnabledReader(service, rw, worker);
            });
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
            oid += 0x10000u;
        }
        EXPECT_GT(withoutData, 0) << "no step left the reader without endpoint data";
    }
    EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
}

/* The value rules. */
TEST(ReaderEnableValues, LossPercentageText)
{
    struct Case {
        const char *text;
        // The percentage is in the low octet, the third number in the next octet and the second
        // number in the upper half. For D,20,300,4 that is 20 | 300 << 16 | 4 << 8 = 0x012C0414.
        // The random flag is 1 for texts that begin with R. A field that is no number ends the
        // reading, so the 5 in R,30,x,5 is lost.
        uint32_t setting;
        int32_t random;
    } cases[] = {
        {"R,150,70000,300", 100u | 0xFFFF0000u | 0xFF00u, 1},
        {"R,150,70000,300,", 100u | 0xFFFF0000u | 0xFF00u, 1},
        {"F,-5,1,2", 100u | (1u << 16) | (2u << 8), 0}, /* -5 is above 100 unsigned */
        {"R,10,-1,-1", 10u | 0xFFFF0000u | 0xFF00u, 1},
        {"D,20,300,4", 20u | (300u << 16) | (4u << 8), 0},
        {"R,30", 30u, 1}, /* the missing fields read 0 */
        {"R,30,x,5", 30u, 1},
        {"R", 0u, 1},
        {"", 0u, 0},
        {"R,99999999999999999999,0,0", 100u, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting both at -1 shows that the parser writes them for each text, even for the empty
        // one.
        int32_t setting = -1, random = -1;
        PRESPsService_parseLossPercentage(c.text, &setting, &random);
        EXPECT_EQ(c.setting, static_cast<uint32_t>(setting));
        EXPECT_EQ(c.random, random);
    }
    int32_t setting = -1, random = -1;
    // No text at all, as for a reader without the property, means no loss and must still clear
    // both outputs.
    PRESPsService_parseLossPercentage(nullptr, &setting, &random);
    EXPECT_EQ(0, setting);
    EXPECT_EQ(0, random);
}

TEST(ReaderEnableValues, RoundTripReassemblyAndPluginMaximum)
{
    EXPECT_EQ(0x7FFFFFFFu, PRESPsService_nanosecToFraction(500000000u));
    // A millisecond is 4294967.296 units of 1/2^32 s, and the fraction is cut off: 0x418937 is
    // 4294967.
    EXPECT_EQ(0x418937u, PRESPsService_nanosecToFraction(1000000u));
    EXPECT_EQ(0u, PRESPsService_nanosecToFraction(0u));
    // Anything from one second up does not fit a fraction and is held at the value for 999999999.
    EXPECT_EQ(PRESPsService_nanosecToFraction(999999999u),
              PRESPsService_nanosecToFraction(0xFFFFFFFFu));

    EXPECT_EQ(64, PRESPsService_readerReassemblySize(61));
    EXPECT_EQ(64, PRESPsService_readerReassemblySize(64));
    EXPECT_EQ(0, PRESPsService_readerReassemblySize(0));
    // Rounding this size up would pass the largest signed 32-bit value, so the answer is -1, the
    // same that stands for no fixed size in the fragment pool.
    EXPECT_EQ(-1, PRESPsService_readerReassemblySize(0x7FFFFFFEu));
    EXPECT_EQ(-1, PRESPsService_readerReassemblySize(0xFFFFFFFFu));

    struct Case {
        // Expected is (samples + instances * (reads + 1)) * queries, so the last row gives (1000 +
        // 100 * 10) * 1000 = 2000000. A -1 in one of the four inputs makes the result -1, while 0
        // queries make it 0. The row of powers of two is just too large: 2098176 * 1024 =
        // 2148532224, above 2147483647.
        int32_t samples, instances, reads, queries, expected;
    } cases[] = {
        {10, 1, 3, 2, 28},
        {10, 1, 3, 0, 0},
        {-1, 1, 3, 2, -1},
        {10, -1, 3, 2, -1},
        {10, 1, -1, 2, -1},
        {10, 1, 3, -1, -1},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, -1}, /* 64-bit, does not fit */
        {1 << 20, 1 << 10, 1 << 10, 1 << 10, -1},
        {1000, 100, 9, 1000, 2000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  PRESPsService_readerPluginMaxSamples(c.samples, c.instances, c.reads, c.queries));
    }
}

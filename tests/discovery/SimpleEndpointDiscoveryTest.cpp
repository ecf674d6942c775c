/* The simple endpoint discovery plug-in on a real participant and
 * publication service (the discovery assembly): what creation leaves in
 * the service, read back from its tables; creation under allocation
 * failures; the remote participant slots' origin rules and what they
 * assert and remove; the detectors' handling of announcements built with
 * the announcement plug-ins; the helpers; the lost and rejected lines. */
#include "AllocationCount.h"
#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/CstReaderCollatorApplication.h"
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/WriterHistoryDriver.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/RemoteParticipantAssert.h"

#include "datastruct/WorkerAreaSupport.h"
#include "writer_history/WriterHistoryMemory.h"
#include "presentation/RemoteParticipantTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These three values are repeated as literals further down: infoOf spells them as big-endian
// octets and the log checks expect "0XA000002,0X22,0X33,0X102". A change here has to be made there
// too. They must also differ from the local participant's prefix, because an announcement whose
// key carries the local prefix is dropped by the detector handling instead of reaching the
// manager.
constexpr uint32_t kHost = 0x0a000002, kApp = 0x22, kInstance = 0x33;
MIGRtpsGuid remote(uint32_t oid) { return {kHost, kApp, kInstance, oid}; }

// Keeps the input order, so a comparison with a literal vector checks the order in which the
// endpoints are listed as well as which ones exist. A test that does not care about order sorts
// the result first.
std::vector<uint32_t> oids(const std::vector<MIGRtpsGuid> &guids)
{
    std::vector<uint32_t> out;
    for (const MIGRtpsGuid &g : guids) out.push_back(g.objectId);
    return out;
}

/* A remote participant's announcement body built by hand. */
struct RemoteParticipant {
    // data.parameter points at this member of the same object. A RemoteParticipant is therefore
    // built in place and passed by reference; a copied one would still point into the object it
    // was copied from.
    DISCBuiltinTopicParticipantParameter parameter;
    DISCBuiltinTopicParticipantData data;
    explicit RemoteParticipant(uint32_t builtinEndpoints)
    {
        // Zeroing first means that whatever is not set below reads as absent. In particular the
        // identity token's class_id stays null, which is what makes the secure bits of the
        // endpoint mask ignored until a test sets a token by hand.
        std::memset(&parameter, 0, sizeof parameter);
        parameter.builtinEndpointMask = builtinEndpoints;
        PRESLocatorQosPolicy &u = parameter.metatrafficUnicastLocator;
        // One unicast locator, with the loopback address in the last four of its address octets;
        // octets 13 and 14 stay zero from the memset above.
        u.count = 1;
        u.locators[0].kind = 1;
        u.locators[0].address[12] = 127;
        u.locators[0].address[15] = 1;
        u.locators[0].port = 7410;
        std::memset(&data, 0, sizeof data);
        // The same GUID that assertRemoteParticipantInPresentation and removeRemote use, so that
        // the assertion, the enable slot and the removal all speak of one participant.
        data.guid = remote(0x1c1);
        data.parameter = &parameter;
    }
};

/* A publication announcement (body from the plug-in's heap). */
struct Publication {
    // The body behind head.parameter is allocated by the constructor and belongs to this object.
    // Tests hand out &head, never a copy of the whole struct, since a copy's destructor would
    // finalize the same body a second time.
    DISCBuiltinTopicPublicationData head = {};
    explicit Publication(uint32_t oid)
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from the enclosing function in
        // a way a constructor does not allow. The parameter pointer used two lines below comes
        // from this call.
        EXPECT_EQ(1, DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1));
        // The GUID carries the remote prefix by default. Tests that announce a local endpoint
        // overwrite head.guid and head.participantGuid afterwards with the participant's own
        // prefix.
        head.guid = remote(oid);
        std::strcpy(head.parameter->topic, "A");
        std::strcpy(head.parameter->typeName, "T");
    }
    // The second argument matches the one given to the initialization, so what was allocated there
    // is released here at the end of the scope. Samples handed to a detector must therefore have
    // been consumed or copied before the Publication goes out of scope.
    ~Publication() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
};

/* A detector's copy of a publication announcement: its key and names, the
 * rest of the body as a peer that announced nothing else of it. */
int copyKeyAndNames(void *to, const void *from, void *)
{
    auto *d = static_cast<DISCBuiltinTopicPublicationData *>(to);
    const auto *f = static_cast<const DISCBuiltinTopicPublicationData *>(from);
    // Defaults come first so that they cannot overwrite the key and names copied next. The
    // destination's parameter body must already exist, since the names are copied into it and
    // nothing is allocated here.
    DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(d);
    d->guid = f->guid;
    std::strcpy(d->parameter->topic, f->parameter->topic);
    std::strcpy(d->parameter->typeName, f->parameter->typeName);
    return 1;
}

// Builds the info of one taken sample. The rank says how many later samples of the instance follow
// in the same take, so the default 0 describes the last word on the instance; the disposal cases
// depend on that difference. The source time is 5.5 seconds, split into 5 and 500000000
// nanoseconds.
PRESLoanedSampleInfo infoOf(int32_t instanceState, int32_t rank = 0)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.instanceState = instanceState;
    info.sampleRank = rank;
    info.sourceTimestampSec = 5;
    info.sourceTimestampNanosec = 500000000;
    // The GUID of remote(0x3c2) written out most significant octet first: 0a 00 00 02 is kHost,
    // then 0x22, 0x33 and the object id 0x3c2. It names the remote publication announcer as the
    // sample's writer.
    const uint8_t writer[16] = {0x0a, 0, 0, 2, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 3, 0xc2};
    std::memcpy(info.publicationHandle.value, writer, 16);
    info.publicationHandle.length = 16;
    info.publicationHandle.isValid = 1;
    return info;
}

}  // namespace

// Fixture for the plain, unsecured plug-in. After SetUp the plug-in exists and its endpoints are
// in the service, but nothing is enabled: a test that needs working announcers or detectors has to
// enable the topics first and then the endpoints, through the helpers below or through the
// listener slots.
class SimpleEndpointDiscoveryTest : public DiscoveryAssembly {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns only from that function, so the check on the
        // next line is what keeps the plug-in from being created on a half-built assembly.
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        /* announcers of the plain writer's small instance limit, which
         * the tests reach */
        DISCSimpleEndpointDiscoveryPluginProperty p = sedpProperty();
        // Both announcers get the same limits, and they must be set before creation, because the
        // property is what the plug-in is created from. The instance limit test later reads the
        // value back from the plug-in's own property and scales its loop by it.
        p.publicationAnnouncer.resourceLimits =
            PRESPsServiceWriterProperty_getDefault()->resourceLimits;
        p.subscriptionAnnouncer.resourceLimits = p.publicationAnnouncer.resourceLimits;
        ASSERT_NE(nullptr, createSedp(p));
    }

    /* The endpoint object ids of a local endpoint table, in key order. */
    std::vector<uint32_t> localOids(REDACursorPerWorker *slot)
    {
        // An empty result can also mean that the cursor could not be started; comparing with a
        // non-empty list, as the callers do, tells the two apart. The table is walked with the
        // top, next, key pattern and the cursor is given back before returning.
        std::vector<uint32_t> out;
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return out;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            out.push_back(static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c))
                              ->endpointOid);
        }
        REDACursor_finish(c);
        return out;
    }

    // Calls the plug-in's slot directly through its listener and returns the slot's own result.
    // That result says whether the origin was accepted, not whether endpoints were asserted: a
    // relayed origin yields 1 and asserts nothing.
    int remoteParticipantEnabled(const RemoteParticipant &r, const DISCParticipantOrigin *o)
    {
        return sedp->_listener.onAfterRemoteParticipantEnabled(&sedp->_listener, sedp->_handle,
                                                                &r.data, o, nullptr, worker);
    }

    void removeRemote(const DISCParticipantOrigin *o)
    {
        // The slot is told the participant's GUID by pointer, so a local is enough for the
        // duration of the call. Waiting for events afterwards lets work the removal left to the
        // event side finish before a caller counts the remaining endpoints.
        const MIGRtpsGuid g = remote(0x1c1);
        sedp->_listener.onBeforeRemoteParticipantDeleted(&sedp->_listener, sedp->_handle, &g, 1, o,
                                                         nullptr, worker);
        waitForEvents();
    }

    /* Turns on the detector group's autoenable in its record (the
     * plug-in makes it off). */
    void autoenableDetectorGroup()
    {
        // The flag is changed in the group's record inside the service, not in the plug-in's
        // property, since the group exists by now. The function holds a fatal assertion, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise a failure here would go on into
        // the rest of their test.
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(PRESTest_openRecord(
            service->readerGroupCursor[0],
            &reinterpret_cast<PRESPsReaderGroup *>(sedp->_detectorGroup)->selfWR, "g", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->common.autoenableCreatedEntities = 1;
        REDACursor_finish(c);
    }

    /* Enables a builtin endpoint as its group's enable does, without
     * enabling the group first: under the table area, the group's and the
     * endpoint's cursors positioned. */
    int enableEndpoint(int32_t kind, REDACursorPerWorker *groups, const REDAWeakReference &group,
                       REDACursorPerWorker *endpoints, const REDAWeakReference &endpoint)
    {
        // Entering the table's exclusive area comes before any cursor is started, and both cursors
        // are finished before it is left. Keep that nesting when changing this helper.
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *g = PRESTest_startCursor(groups, "g", worker);
        REDACursor *e = PRESTest_startCursor(endpoints, "e", worker);
        // The initial -1 keeps a failed preparation (no cursor, or a weak reference that leads
        // nowhere) apart from an enable that the service refused with 0. Callers compare with 1,
        // so either shows up as a failure with its own value.
        int ok = -1;
        if (g != nullptr && e != nullptr && REDACursor_gotoWeakReference(g, nullptr, &group) &&
            REDACursor_gotoWeakReference(e, nullptr, &endpoint)) {
            // Presentation is passed as instance scope with the other two members 0, in place of
            // what the group's own enable would hand down. This is what lets an endpoint be
            // enabled here although its group is not.
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_INSTANCE, 0, 0};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, kind, nullptr, nullptr,
                                                             &presentation, nullptr, g, e, worker);
        }
        // Reached on both the good and the failed path; each cursor is tested on its own because
        // one may have started while the other did not. They are finished in the reverse order of
        // their start.
        if (e != nullptr) REDACursor_finish(e);
        if (g != nullptr) REDACursor_finish(g);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }
    int enableAnnouncer(PRESPsWriter *announcer)
    {
        // Kind 2 goes with the writer tables and the writer group, kind 1 in enableDetector with
        // the reader tables. The kind, the group cursor and the endpoint cursor must agree, since
        // the helper passes them on without checking.
        return enableEndpoint(
            2, service->writerGroupCursor[1],
            reinterpret_cast<const PRESPsWriterGroup *>(sedp->_announcerGroup)->selfWR,
            service->writerCursor[1], announcer->selfWR);
    }
    int enableDetector(PRESPsReader *detector)
    {
        return enableEndpoint(
            1, service->readerGroupCursor[1],
            reinterpret_cast<const PRESPsReaderGroup *>(sedp->_detectorGroup)->selfWR,
            service->readerCursor[1], detector->selfWR);
    }

    void assertRemoteParticipantInPresentation()
    {
        // Records the remote participant in the presentation layer, as a real discovery would have
        // done before the endpoint plug-in hears of it. The tests that assert remote endpoints
        // call this first or do the same inline. The same property is given for both property
        // arguments, and a fatal failure stays within this helper.
        Announcement a;
        const MIGRtpsGuid prefix = remote(0x1c1);
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &prefix, &a.property, worker));
    }
};

// Reads the result of creation from the service's own tables and not from the plug-in's property,
// so it catches a setting that was lost on the way. Changing a default of the builtin endpoints is
// expected to break the field checks below.
TEST_F(SimpleEndpointDiscoveryTest, CreationLeavesTwoTopicsTwoGroupsAndTheFourEndpointsInTheService)
{
    const MIGRtpsGuid &me = participant->guid;
    for (const char *name : {"DISCPublication", "DISCSubscription"}) {
        EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, name, worker)) << name;
    }
    for (const char *name : {"DISCPublicationsSecure", "DISCSubscriptionSecure"}) {
        EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, name, worker)) << name;
    }
    // Without security on the participant the secure pointers stay null and the secure topics are
    // not registered. Code that picks an announcer for a protected endpoint has to cope with that,
    // as the local announcement test shows.
    EXPECT_EQ(nullptr, sedp->_securePublicationDetector);
    EXPECT_EQ(nullptr, sedp->_secureSubscriptionAnnouncer);
    EXPECT_EQ(1, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0]));
    // The low octet tells the kinds apart: c2 for the announcers, which are writers, and c7 for
    // the detectors, which are readers. The upper part pairs them: 3 for publications, 4 for
    // subscriptions.
    EXPECT_EQ((std::vector<uint32_t>{0x3c2, 0x4c2}), localOids(service->writerCursor[0]));
    EXPECT_EQ((std::vector<uint32_t>{0x3c7, 0x4c7}), localOids(service->readerCursor[0]));
    EXPECT_EQ(me.hostId, sedp->_publicationAnnouncer->guid.hostId);

    /* The writers' settings as the service keeps them. */
    REDACursor *c = PRESTest_startCursor(service->writerCursor[0], "t", worker);
    ASSERT_NE(nullptr, c);
    // The table is locked before the walk because the loop opens each record's read-write area.
    // Every area opened has to be closed with finishReadWriteArea before the cursor moves to the
    // next record.
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *rw = static_cast<const PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        SCOPED_TRACE(rw->writer.guid.objectId);
        EXPECT_EQ(1, rw->qos.reliable);
        EXPECT_EQ(1, rw->qos.durability.kind);
        EXPECT_EQ(0, rw->qos.history.kind);
        EXPECT_EQ(1, rw->qos.history.depth);
        // Masking with both flags checks two things at once: the stateful flag is set and the
        // stateless one is clear. Comparing with the stateful flag alone would miss a writer
        // carrying both.
        EXPECT_EQ(PRES_PS_ENDPOINT_FLAG_STATEFUL,
                  rw->qos.flags & (PRES_PS_ENDPOINT_FLAG_STATEFUL | PRES_PS_ENDPOINT_FLAG_STATELESS));
        EXPECT_EQ(1, rw->qos.writerResourceLimits.initialConcurrentBlockingThreads);
        EXPECT_EQ(1, rw->qos.writerResourceLimits.maxConcurrentBlockingThreads);
        EXPECT_EQ(1, rw->qos.reliableSettings.pushOnWrite);
        EXPECT_EQ(1, rw->qos.serviceWords[0]);
        EXPECT_EQ(0, rw->qos.serviceWords[2]);
        // The announcers are created without a listener and with an empty mask; only the detectors
        // call back into the plug-in, which the reader walk below checks.
        EXPECT_EQ(nullptr, rw->listener);
        EXPECT_EQ(0u, static_cast<uint32_t>(rw->listenerMask));
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);

    c = PRESTest_startCursor(service->readerCursor[0], "t", worker);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *rw = static_cast<const PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        SCOPED_TRACE(rw->reader.guid.objectId);
        EXPECT_EQ(1, rw->qos.reliable);
        EXPECT_EQ(1, rw->qos.durability.kind);
        EXPECT_EQ(0, rw->qos.history.kind);
        EXPECT_EQ(1, rw->qos.history.depth);
        EXPECT_EQ(0, rw->qos.expectsInlineQos);
        EXPECT_EQ(1, rw->qos.statelessSpecial);
        EXPECT_EQ(0, rw->qos.serviceWord2);
        EXPECT_EQ(DISC_SEDP_DETECTOR_LISTENER_MASK, static_cast<uint32_t>(rw->listenerMask));
        // Each detector has its own listener object in the plug-in: 0x3c7 must point at the
        // publication one and the other reader, 0x4c7, at the subscription one. Swapping them
        // would hand announcements to the handler of the wrong body type.
        const PRESPsReaderListener *expected = rw->reader.guid.objectId == 0x3c7
                                                   ? &sedp->_publicationDetectorListener.base
                                                   : &sedp->_subscriptionDetectorListener.base;
        EXPECT_EQ(expected, rw->listener);
        EXPECT_NE(nullptr, rw->listener->onDataAvailable);
        EXPECT_NE(nullptr, rw->listener->onSampleLost);
        EXPECT_NE(nullptr, rw->listener->onSampleRejected);
        EXPECT_EQ(nullptr, rw->listener->onSubscriptionMatched);
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);

    /* Registered as the manager's one EDP of service 0, reporting 0xF003C;
     * the property lists were given back. */
    EXPECT_EQ(1, DISCPluginManager_getEdpCount(manager));
    uint32_t bits = 0;
    // The reported set is the same with and without security: 0x3c stands for the four plain
    // endpoints and 0xF0000 for the secure ones. It is the same mask that a remote participant's
    // announcement carries in the tests below.
    sedp->_listener.getPluginInformation(&sedp->_listener, sedp->_handle, &bits, nullptr, worker);
    EXPECT_EQ(0xF003Cu, bits);
    EXPECT_EQ(0, sedp->_property.publicationDetector.propertyList.length);
    EXPECT_EQ(DISC_SEDP_PUBLICATION_DETECTOR_OID, sedp->_publicationDetector->guid.objectId);
    EXPECT_EQ(sedp->_publicationDetector, DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(sedp));
    EXPECT_EQ(sedp->_subscriptionDetector,
              DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(sedp));
    // The plug-in's own enable and shutdown both report success, and after the shutdown the
    // enabled flag reads 0. Enabling the builtin endpoints is a separate matter, done by the
    // participant-enabled slot.
    EXPECT_EQ(1, DISCSimpleEndpointDiscoveryPlugin_enable(sedp, worker));
    EXPECT_EQ(1, DISCSimpleEndpointDiscoveryPlugin_shutdown(sedp, worker));
    EXPECT_EQ(0, sedp->_enabled);
}

/* Each allocation of creation fails in turn, each step with a manager of
 * its own: NULL, the step's error line, nothing of the plug-in left
 * (LeakSanitizer); what the presentation participant holds goes back
 * before the next step, and the database is cleaned, so that every run
 * makes the same allocations and the sweep fails each allocation of a
 * complete creation (counted before the sweep). A type whose participant
 * attachment failed (its data NULL) is refused by the participant's type
 * registration, so no failure is absorbed beneath creation. */
TEST_F(SimpleEndpointDiscoveryTest, CreationUnderAllocationFailureReturnsNullWithTheStepsLine)
{
    // The fixture's plug-in and manager are taken down first, the plug-in before the manager it is
    // registered with, so that the sweep starts from a participant without discovery. Both
    // pointers are cleared because the fixture uses them again later.
    DISCSimpleEndpointDiscoveryPlugin_delete(sedp);
    sedp = nullptr;
    EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
    EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
    manager = nullptr;
    // The order is fixed: endpoints and groups go first, since a topic still used by an endpoint
    // cannot be destroyed, then the group areas are made anew for the next creation, then topics
    // and types go. Only after that can the cleanup reclaim the records.
    auto releaseAll = [&] {
        releaseEndpointsAndGroups();
        makeGroupAreas();
        releaseTopicsAndTypes();
        /* the records given back are reclaimed: no table grows from one
         * step to the next */
        EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    };
    releaseAll();
    DISCPluginManagerProperty mp = DISCPluginManagerProperty_default();
    // The manager takes its identity from the participant, so every manager made in this test has
    // the same one and the steps stay comparable.
    mp.hostId = participant->guid.hostId;
    mp.appId = participant->guid.appId;
    mp.instanceId = participant->guid.instanceId;
    // Used after the count and after each failed step. The manager goes before the presentation
    // entities, so nothing of discovery refers to them when they are released.
    const auto dropManager = [&] {
        EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
        EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
        manager = nullptr;
        releaseAll();
    };
    /* each step's state: a manager made, nothing else of discovery */
    manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &mp, worker);
    ASSERT_NE(nullptr, manager);
    // Counts the allocations of an undisturbed creation. The first lambda is the measured work,
    // the second puts everything back so that the work can be run again from the same state, and
    // reports whether it could. The number is compared with the sweep's own at the end.
    const int counted = jixtest::allocationsOf(
        [&] {
            const DISCSimpleEndpointDiscoveryPluginProperty p = sedpProperty();
            LogCapture quiet; /* the failed creation logs */
            createSedp(p);
        },
        [&] {
            DISCSimpleEndpointDiscoveryPlugin_delete(sedp);
            sedp = nullptr;
            dropManager();
            manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &mp,
                                            worker);
            return manager != nullptr;
        });
    ASSERT_NE(nullptr, manager);
    dropManager();
    // A failure is a step where creation returned null; an absorbed one is a step where an
    // allocation failed and creation still succeeded. The second count is expected to stay 0, and
    // its branch only helps to say where the failure went if it does not.
    int failures = 0, absorbed = 0;
    // Allocations fail only on the calling thread, so background threads of the participant cannot
    // use up a step. The 5000 bounds the number of steps; a normal run ends earlier, at the first
    // complete creation.
    jixtest::AllocationFailureSweep sweep("sedp new", 5000, jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        // The manager, the property and the log capture are made before the sweep is armed. Their
        // allocations are therefore neither failed nor counted, and the window between arm and
        // disarm holds creation alone. Moving any of them inside would change the final count.
        manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &mp,
                                        worker);
        ASSERT_NE(nullptr, manager);
        const DISCSimpleEndpointDiscoveryPluginProperty p = sedpProperty();
        LogCapture log;
        // Remembers the exclusive areas the worker is in, and the check after disarming demands
        // that creation left the same set. A failing path that returns without leaving an area
        // would otherwise show up much later as a deadlock or an ordering error.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        DISCSimpleEndpointDiscoveryPlugin *made = createSedp(p);
        // True once creation ran through without reaching the allocation chosen to fail. With n
        // allocations in a creation, steps 1 to n each lose one and step n + 1 is the complete run
        // that ends the loop.
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(1, DISCPluginManager_getEdpCount(manager));
            break; /* the complete run is the test's plug-in from here on */
        }
        if (made != nullptr) {
            ++absorbed;
            EXPECT_TRUE(log.contains("PRESTypePluginDefaultParticipantData_new")) << sweep.step();
        } else {
            ++failures;
            EXPECT_TRUE(log.contains("DISCSimpleEndpointDiscoveryPlugin_")) << log.text();
        }
        // Called with null on the usual failing step and with the plug-in on an absorbed one. The
        // fixture's pointer is cleared with it, since createSedp's result is also what the fixture
        // would clean up.
        DISCSimpleEndpointDiscoveryPlugin_delete(made);
        sedp = nullptr;
        dropManager();
    }
    // Guards against a sweep that passes because it hardly ran: creation makes far more than ten
    // allocations. The equality below is the stronger check, but this one gives a plainer message
    // if creation fails early for another reason.
    EXPECT_GT(failures, 10);
    EXPECT_EQ(0, absorbed);
    EXPECT_EQ(counted, sweep.allocations()) << "the steps failed every allocation of a creation";
}

// Plain functions without a participant behind them, except for the source information at the end,
// which needs the participant's facade.
TEST_F(SimpleEndpointDiscoveryTest, HelpersOrderCookiesTellZvdAndTurnNanosecondsIntoFractions)
{
    // Both bits, 0x200 and 0x40, have to be set: 0x240 and the full mask answer 1, while either
    // bit alone answers 0. A test for any of the bits instead of all of them would fail the second
    // loop.
    for (uint32_t set : {0x240u, 0xFFFFFFFFu}) EXPECT_EQ(1, DISCSimpleDiscoveryPlugin_isZVD(set));
    for (uint32_t set : {0x40u, 0x200u, 0u}) EXPECT_EQ(0, DISCSimpleDiscoveryPlugin_isZVD(set));

    DISCCookieValue a = {}, b = {};
    EXPECT_EQ(0, DISCSimpleDiscoveryPluginPDFListener_compareCookies(nullptr, &a, &b));
    /* Octet 0 decides before octet 5, whatever the words say. */
    reinterpret_cast<uint8_t *>(a.value)[0] = 0x01;
    reinterpret_cast<uint8_t *>(b.value)[5] = 0xFF;
    // The pair of calls with swapped arguments checks that the order is antisymmetric, which a
    // sorted list using this comparison relies on.
    EXPECT_EQ(1, DISCSimpleDiscoveryPluginPDFListener_compareCookies(nullptr, &a, &b));
    EXPECT_EQ(-1, DISCSimpleDiscoveryPluginPDFListener_compareCookies(nullptr, &b, &a));
    /* Unsigned octets: 0x80 above 0x7F. */
    DISCCookieValue c = {}, d = {};
    // Octet 31 is the last one and the 31 before it are equal, so the comparison must run to the
    // end to decide. Compared as signed characters 0x80 would be -128 and the result would turn
    // around.
    reinterpret_cast<uint8_t *>(c.value)[31] = 0x80;
    reinterpret_cast<uint8_t *>(d.value)[31] = 0x7F;
    EXPECT_EQ(1, DISCSimpleDiscoveryPluginPDFListener_compareCookies(nullptr, &c, &d));

    for (uint32_t ns : {0u, 1u, 500000000u, 999999999u, 123456789u}) {
        // The fraction counts units of 2^-32 second, so 500000000 ns gives 2147483648, exactly
        // half, and 999999999 ns gives 4294967291. The widening to 64 bits comes before the shift,
        // since shifting a 32-bit value by 32 would lose it. One unit of difference is allowed for
        // a function that rounds differently.
        const uint64_t exact = (static_cast<uint64_t>(ns) << 32) / 1000000000ull;
        EXPECT_NEAR(static_cast<double>(exact),
                    static_cast<double>(DISCSimpleDiscoveryPlugin_nanosecToFrac(ns)), 1.0)
            << ns;
    }

    DISCSourceInfo info = {};
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    // The three numbers become the GUID prefix and the function adds the participant object id
    // 0x1c1 itself. The time cannot be foreseen, so it is only checked to be set.
    EXPECT_TRUE(DISCSimpleDiscoveryPlugin_initializeSourceInfo(facade, 1, 2, 3, &info));
    EXPECT_EQ(1u, info.sourceGuid.hostId);
    EXPECT_EQ(0x1c1u, info.sourceGuid.objectId);
    EXPECT_NE(0, info.timestamp.sec);
}

/* Slot 4's origin rules and what it asserts; slot 6 takes it away. */
TEST_F(SimpleEndpointDiscoveryTest, RemoteParticipantSlotFollowsTheOriginRules)
{
    // Needed once for the whole table: the cases below assert and remove endpoints of this
    // participant but leave the participant itself in the presentation.
    assertRemoteParticipantInPresentation();
    // The first member is the kind and the third the relayed flag, which are the two that the
    // cases vary. Announced and relayed differ in that flag alone, so a difference between their
    // results can come from nothing else.
    const DISCParticipantOrigin none = {0, 0, 0, {}};
    const DISCParticipantOrigin announced = {2, 1, 0, {}};
    const DISCParticipantOrigin relayed = {2, 1, 1, {}};
    const DISCParticipantOrigin kind1 = {1, 1, 0, {}};
    // The order is that of the read-back, remote writers first and then remote readers, each in
    // key order, and not the order in which the plug-in asserts them.
    const std::vector<uint32_t> all = {0x3c2, 0x4c2, 0x3c7, 0x4c7};
    struct Case {
        int32_t rely;
        const DISCParticipantOrigin *origin;
        int accepted;
        bool asserted;
    };
    // With rely 0 every origin here is accepted and only a relayed one asserts nothing. With rely
    // 1 just kind 2 is accepted: a missing origin and kind 1 answer 0. The relayed origin is still
    // accepted there, result 1, but leaves the tables empty, so acceptance and assertion have to
    // be checked separately.
    const Case cases[] = {
        {0, nullptr, 1, true}, {0, &announced, 1, true}, {0, &relayed, 1, false},
        {0, &kind1, 1, true},  {0, &none, 1, true},      {1, nullptr, 0, false},
        {1, &announced, 1, true}, {1, &relayed, 1, false}, {1, &kind1, 0, false},
    };
    RemoteParticipant r(0x3c);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rely " << c.rely << " kind "
                                        << (c.origin ? c.origin->kind : -1) << " relayed "
                                        << (c.origin ? c.origin->relayed : -1));
        // Changed in the plug-in's live property, which the slots consult on each call, so one
        // plug-in serves all cases.
        sedp->_property.sedpRelyOnSpdpOnly = c.rely;
        EXPECT_EQ(c.accepted, remoteParticipantEnabled(r, c.origin));
        waitForEvents();
        EXPECT_EQ(c.asserted ? all : std::vector<uint32_t>{}, oids(remoteEndpoints()));
        /* Removed again by the deletion slot under the rules that hold for
         * an announced origin. */
        LogCapture log;
        // The announced origin is one that the rules let through with rely 0 and with rely 1, so
        // the same call cleans up after each case. In the cases that asserted nothing it finds
        // nothing to remove, and that must not be logged as an error.
        removeRemote(&announced);
        EXPECT_TRUE(remoteEndpoints().empty());
        EXPECT_FALSE(log.contains("!remove remote endpoint")) << log.text(); /* NOT_FOUND tolerated */
    }
}

// The remote participant's endpoint mask is mapped bit by bit: an endpoint is asserted only if its
// peer bit is set. The last part then uses a single bit to look at the settings of one remote
// record.
TEST_F(SimpleEndpointDiscoveryTest, BuiltinEndpointSetDecidesWhatIsAssertedAndQueuesAreBounded)
{
    assertRemoteParticipantInPresentation();
    {
        SCOPED_TRACE("two detectors");
        // 0x28 is 0x20 and 0x08, the bits of the two detectors. The remote side then has readers
        // but no writers, so only 0x3c7 and 0x4c7 appear.
        RemoteParticipant r(0x28);
        EXPECT_EQ(1, remoteParticipantEnabled(r, nullptr));
        waitForEvents();
        EXPECT_EQ((std::vector<uint32_t>{0x3c7, 0x4c7}), oids(remoteEndpoints()));
        removeRemote(nullptr);
    }
    {
        SCOPED_TRACE("secure bits without identity token");
        // 0xF003C holds the four plain bits and the four secure ones. Without an identity token
        // the 0xF0000 part is ignored and the outcome is the same as for 0x3c.
        RemoteParticipant r(0xF003C);
        EXPECT_EQ(1, remoteParticipantEnabled(r, nullptr));
        waitForEvents();
        EXPECT_EQ((std::vector<uint32_t>{0x3c2, 0x4c2, 0x3c7, 0x4c7}), oids(remoteEndpoints()));
        removeRemote(nullptr);
    }
    /* The remote announcers' send queue: min(256, the detector's maximum
     * per remote writer), compared unsigned. */
    for (auto [max, expected] : std::vector<std::pair<int32_t, int32_t>>{{-1, 256}, {100, 100}, {300, 256}}) {
        // The value -1 stands for no limit. Taken as unsigned it is the largest number, so the
        // minimum with 256 is 256; a signed comparison would give -1 instead. 100 is below the
        // bound and stays, 300 is cut to 256.
        SCOPED_TRACE(max);
        sedp->_property.publicationDetector.readerResourceLimits.maxSamplesPerRemoteWriter = max;
        // 0x4 announces the publication announcer alone, which becomes the remote writer 0x3c2
        // looked up below. Its queue follows the limits of the local publication detector, the
        // reader it is matched with.
        RemoteParticipant r(0x4);
        EXPECT_EQ(1, remoteParticipantEnabled(r, nullptr));
        waitForEvents();
        REDACursor *c = PRESTest_startCursor(service->remoteWriterCursor[0], "t", worker);
        ASSERT_NE(nullptr, c);
        const MIGRtpsGuid g = remote(0x3c2);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &g));
        const auto *ro = static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
        EXPECT_EQ(expected, ro->sendQueueSize);
        EXPECT_EQ(1, ro->reliable);
        EXPECT_EQ(1, ro->durability.kind);
        REDACursor_finish(c);
        // The record has to go before the next value is tried, so that the next assertion creates
        // it anew with the new queue size.
        removeRemote(nullptr);
    }
}

// Covers both ways in which a remote participant leaves: deletion, and unregistration with its
// extra argument telling whether it is complete. The case table crosses them with the origin
// rules.
TEST_F(SimpleEndpointDiscoveryTest, RemovalRulesOfTheUnregistrationAndDeletionSlots)
{
    assertRemoteParticipantInPresentation();
    const DISCParticipantOrigin announced = {2, 1, 0, {}};
    const DISCParticipantOrigin relayed = {2, 1, 1, {}};
    const DISCParticipantOrigin other = {1, 0, 0, {}};
    struct Case {
        int32_t rely;
        const DISCParticipantOrigin *origin;
        bool unregistration;
        int32_t fully;
        bool removed;
    };
    // With rely 0 any origin but a relayed one removes, and an unregistration does so only if it
    // is full: fully 0 leaves the endpoints. With rely 1 only the announced kind removes, and then
    // even with fully 0; a missing origin, a relayed one and kind 1 leave them in place.
    const Case cases[] = {
        {0, nullptr, false, 1, true},   {0, &other, false, 1, true},
        {0, &relayed, false, 1, false}, {0, nullptr, true, 1, true},
        {0, nullptr, true, 0, false},   {0, &relayed, true, 1, false},
        {1, &announced, false, 1, true}, {1, &announced, true, 0, true},
        {1, nullptr, false, 1, false},  {1, &relayed, true, 1, false},
        {1, &other, false, 1, false},
    };
    RemoteParticipant r(0x3c);
    const MIGRtpsGuid g = remote(0x1c1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rely " << c.rely << " unregistration "
                                        << c.unregistration << " fully " << c.fully);
        // Assertion always runs with rely 0, where a null origin is accepted; with rely 1 it would
        // be refused and there would be nothing to remove. The case's own value is set only after
        // the endpoints are there.
        sedp->_property.sedpRelyOnSpdpOnly = 0;
        ASSERT_EQ(1, remoteParticipantEnabled(r, nullptr));
        waitForEvents();
        sedp->_property.sedpRelyOnSpdpOnly = c.rely;
        if (c.unregistration) {
            sedp->_listener.onBeforeRemoteParticipantUnregistered(
                &sedp->_listener, sedp->_handle, &g, 1, c.fully, c.origin, nullptr, worker);
        } else {
            sedp->_listener.onBeforeRemoteParticipantDeleted(&sedp->_listener, sedp->_handle, &g,
                                                             1, c.origin, nullptr, worker);
        }
        waitForEvents();
        EXPECT_EQ(c.removed, remoteEndpoints().empty());
        // Half of the cases leave the endpoints behind on purpose, so they are removed here under
        // the rule that accepts a null origin. The assertion is fatal because a leftover would
        // make the next case's result meaningless.
        sedp->_property.sedpRelyOnSpdpOnly = 0;
        removeRemote(nullptr);
        ASSERT_TRUE(remoteEndpoints().empty());
    }
}

/* The detectors' handling of one taken sample, with samples built here. */
TEST_F(SimpleEndpointDiscoveryTest, DetectorSamplesReachTheEndpointHandle)
{
    assertRemoteParticipantInPresentation();
    // The wide masks are needed because the "discovered" lines are informational. In the first
    // case they also make the silence meaningful: a dropped own announcement must not write even
    // such a line.
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    // Passed as the time of handling and printed in hexadecimal, which is why the line below is
    // expected to contain {00000007,00000000}.
    const JIXNtpTime now = {7, 0};
    const MIGRtpsGuid writer = remote(0x102);
    const uint32_t pub = DISC_BUILTIN_TOPIC_KIND_PUBLICATION;
    {
        SCOPED_TRACE("own announcement: dropped without a line");
        Publication own(0x202);
        // Only this key carries the local prefix; the body built by Publication still says
        // remote(0x202). The drop is therefore decided by the key and not by the GUID inside the
        // body.
        const MIGRtpsGuid key = {participant->guid.hostId, participant->guid.appId,
                                 participant->guid.instanceId, 0x202};
        const PRESLoanedSampleInfo info = infoOf(PRES_INSTANCE_STATE_ALIVE);
        LogCapture log;
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &key, &own.head, &info,
                                                               now, worker);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        EXPECT_FALSE(inManager(pub, key));
    }
    {
        SCOPED_TRACE("alive: asserted with the participant key");
        Publication p(0x102);
        // Cleared to show that the handling fills it in from the key: the prefix of the writer
        // with the object id 0x1c1. The caller's sample is changed in place, which the checks on
        // p.head rely on.
        p.head.participantGuid = {0, 0, 0, 0};
        const PRESLoanedSampleInfo info = infoOf(PRES_INSTANCE_STATE_ALIVE);
        LogCapture log;
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, &p.head, &info,
                                                               now, worker);
        EXPECT_TRUE(log.contains("discovered publication: 0XA000002,0X22,0X33,0X102")) << log.text();
        EXPECT_TRUE(log.contains("at {00000007,00000000}")) << log.text();
        EXPECT_EQ(0x1c1u, p.head.participantGuid.objectId);
        EXPECT_EQ(kHost, p.head.participantGuid.hostId);
        EXPECT_TRUE(inManager(pub, writer));
    }
    {
        SCOPED_TRACE("disposed with a later sample in the take: ignored");
        // A disposal comes without a body, hence the null data pointer: the key alone names the
        // endpoint. Rank 1 says that a newer sample of the instance is in the same take, and that
        // one decides.
        const PRESLoanedSampleInfo info = infoOf(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 1);
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, nullptr, &info,
                                                               now, worker);
        EXPECT_TRUE(inManager(pub, writer));
    }
    {
        SCOPED_TRACE("disposed at rank 0: removed");
        const PRESLoanedSampleInfo info = infoOf(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 0);
        LogCapture log;
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, nullptr, &info,
                                                               now, worker);
        EXPECT_TRUE(log.contains("discovered disposed publication: 0XA000002,0X22,0X33,0X102"))
            << log.text();
        EXPECT_FALSE(inManager(pub, writer));
    }
    {
        SCOPED_TRACE("a disposal, then a new announcement in one take: asserted");
        Publication p(0x102);
        // The two infos follow the order of a take: the older sample has the higher rank. Acting
        // on the disposal would be wasted work and could remove a writer that is announced again
        // right after it.
        const PRESLoanedSampleInfo disposed = infoOf(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 1);
        const PRESLoanedSampleInfo alive = infoOf(PRES_INSTANCE_STATE_ALIVE, 0);
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, nullptr,
                                                               &disposed, now, worker);
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, &p.head, &alive,
                                                               now, worker);
        EXPECT_TRUE(inManager(pub, writer));
    }
    {
        SCOPED_TRACE("disposal of a reader never asserted: no error");
        // Uses the subscription kind and a key not asserted before in this test. The disposal is
        // still reported as discovered, but finding no record is a normal outcome and not an error
        // line.
        const MIGRtpsGuid reader = remote(0x207);
        const PRESLoanedSampleInfo info = infoOf(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 0);
        LogCapture log;
        DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(
            sedp, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, &reader, nullptr, &info, now, worker);
        EXPECT_TRUE(log.contains("discovered disposed subscription")) << log.text();
        EXPECT_FALSE(log.contains("!remove remote endpoint")) << log.text();
    }
    // Lets the events raised by the assertions and removals run out while the plug-in and its
    // manager still exist.
    waitForEvents();
}

namespace {

/* The service's unregistration slot failing its first g_unregistrationsToFail
 * calls, counting every call. */
int g_unregistrationsToFail = 0;
int g_unregistrationCalls = 0;
int failingUnregistration(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                          REDAWorker *worker)
{
    // Counted before the decision, so a refused call counts as well: one failure and one
    // successful retry make 2.
    ++g_unregistrationCalls;
    if (g_unregistrationsToFail > 0) {
        --g_unregistrationsToFail;
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        return 0;
    }
    // Once the failures are used up the real service function does the work, so the retry changes
    // the tables for real and the manager's record can be checked. The reason is written only on
    // the failing path, and only if the caller asked for it.
    return PRESPsService_unregisterRemoteEndpoint(reinterpret_cast<PRESPsService *>(service),
                                                  failReason, guid, worker);
}

}  // namespace

/* An unregistration the service fails is kept in the detector, like a
 * failed assertion or removal (the peer does not send it again), and the
 * detector's retry of it unregisters the writer: the manager's record
 * goes. */
TEST_F(SimpleEndpointDiscoveryTest, AnUnregistrationThatFailedIsKeptAndDoneByItsRetry)
{
    assertRemoteParticipantInPresentation();
    const JIXNtpTime now = {7, 0};
    const MIGRtpsGuid writer = remote(0x102);
    const uint32_t pub = DISC_BUILTIN_TOPIC_KIND_PUBLICATION;
    Publication p(0x102);
    const PRESLoanedSampleInfo alive = infoOf(PRES_INSTANCE_STATE_ALIVE);
    // The writer has to be known first; otherwise the unregistration would have nothing to act on
    // and the slot might not be reached at all.
    ASSERT_EQ(1, DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, &p.head,
                                                                        &alive, now, worker));
    ASSERT_TRUE(inManager(pub, writer));
    // The original slot is kept so that it can be put back before the fixture tears the service
    // down, which must not run through the counting function.
    const PRESServiceUntypedSlot slot = service->base.unregisterRemoteEndpoint;
    service->base.unregisterRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(failingUnregistration);
    g_unregistrationsToFail = 1;
    g_unregistrationCalls = 0;
    // No writers left is a different state from disposed: it leads to the service's unregister
    // slot, the one replaced above, and not to a removal.
    const PRESLoanedSampleInfo gone = infoOf(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
    {
        LogCapture log;
        // The result 0 tells the detector that the sample was not dealt with, which keeps it for
        // another attempt. Returning 1 here would lose the unregistration for good.
        EXPECT_EQ(0, DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(
                         sedp, pub, &writer, nullptr, &gone, now, worker))
            << "a failed unregistration is taken";
    }
    EXPECT_TRUE(inManager(pub, writer));
    // The same arguments as before stand for the detector's retry of the kept sample. This time
    // the service function is reached and the manager's record goes.
    EXPECT_EQ(1, DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(sedp, pub, &writer, nullptr,
                                                                        &gone, now, worker));
    EXPECT_EQ(2, g_unregistrationCalls) << "the retry never reached the service";
    EXPECT_FALSE(inManager(pub, writer)) << "the record outlives the writer's unregistration";
    service->base.unregisterRemoteEndpoint = slot;
    waitForEvents();
}

// The callbacks are called directly with made-up status values, so no traffic is needed to see the
// lines. The mask 0x3 lets them through and 0x1 does not, so bit 0x2 is the one that governs them.
TEST_F(SimpleEndpointDiscoveryTest, LostAndRejectedLinesUnderTheWarningBit)
{
    PRESSampleLostStatus lost = {3, 1, 0};
    PRESSampleRejectedStatus rejected = {};
    rejected.totalCount = 4;
    rejected.totalCountChange = 2;
    // With reason 1 the line is written with a zero key straight away: the exact list of lines in
    // this block leaves no room for a warning about the key.
    rejected.lastReason = 1;
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x3};
        LogCapture log;
        sedp->_publicationDetectorListener.base.onSampleLost(
            &sedp->_publicationDetectorListener.base, sedp->_publicationDetector, &lost, worker);
        sedp->_subscriptionDetectorListener.base.onSampleRejected(
            &sedp->_subscriptionDetectorListener.base, sedp->_subscriptionDetector, &rejected,
            worker);
        EXPECT_EQ((std::vector<std::string>{
                      "DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost: 3c7; total 3, "
                      "delta 1\n",
                      "DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected: 4c7 "
                      "{0,0,0,0}; reason 1, total 4, delta 2\n"}),
                  log.debugLines());
    }
    {
        /* Another reason names the instance; a key that cannot be had
         * warns and prints zeros. */
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x3};
        // Any other reason makes the callback ask the reader for the key of the rejected instance.
        // The status carries an all-zero handle that no instance has, so the lookup fails: one
        // warning, and then the line itself with zeros in place of the key.
        rejected.lastReason = 2;
        LogCapture log;
        sedp->_publicationDetectorListener.base.onSampleRejected(
            &sedp->_publicationDetectorListener.base, sedp->_publicationDetector, &rejected, worker);
        EXPECT_TRUE(log.contains(
            "DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected:!get key"))
            << log.text();
        EXPECT_EQ((std::vector<std::string>{
                      "DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected: 3c7 "
                      "{0,0,0,0}; reason 2, total 4, delta 2\n"}),
                  log.debugLines());
    }
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
        LogCapture log;
        sedp->_subscriptionDetectorListener.base.onSampleLost(
            &sedp->_subscriptionDetectorListener.base, sedp->_subscriptionDetector, &lost, worker);
        EXPECT_TRUE(log.debugLines().empty());
    }
}

/* A local writer enabled, changed twice and deleted: four samples of its
 * instance in the publication announcer (three announcements, then the
 * disposal), none in the subscription announcer; a reader's go to the
 * subscription announcer. Without the secure announcers a protected
 * endpoint is refused loudly. */
TEST_F(SimpleEndpointDiscoveryTest, LocalEndpointAnnouncementsWriteTheirInstanceInTheAnnouncer)
{
    // An endpoint can only be enabled once its topic is; the service refuses it otherwise with a
    // "!topic enabled" line, as the last test shows.
    for (PRESTopic *t : {sedp->_publicationTopic, sedp->_subscriptionTopic}) {
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    }
    ASSERT_EQ(1, enableAnnouncer(sedp->_publicationAnnouncer));
    ASSERT_EQ(1, enableAnnouncer(sedp->_subscriptionAnnouncer));
    const MIGRtpsGuid me = participant->guid;
    const MIGRtpsGuid writerGuid = {me.hostId, me.appId, me.instanceId, 0x80000002};
    // Publication sets a remote GUID, so the two GUIDs are replaced by local ones below. The body
    // lives in pub, and data merely points at it, so pub has to outlive the calls.
    Publication pub(0x80000002);
    pub.head.guid = writerGuid;
    pub.head.participantGuid = {me.hostId, me.appId, me.instanceId, 0x1c1};
    const DISCLocalEndpointData data = {pub.head.participantGuid, writerGuid, &pub.head};
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    // Numbers are compared with this starting point and not with fixed values. Each written sample
    // takes one sequence number, so the difference is the number of samples written.
    const int64_t before = lastSn(sedp->_publicationAnnouncer);
    const int64_t subscriptionsBefore = lastSn(sedp->_subscriptionAnnouncer);
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x7};
        LogCapture log;
        // The running count is 1 after the enable, 3 after the two changes and 4 after the
        // deletion. The deletion slot gets just the GUID, since a disposal needs no body.
        l.onAfterLocalWriterEnabled(&l, sedp->_handle, &data, 0, nullptr, worker);
        EXPECT_EQ(before + 1, lastSn(sedp->_publicationAnnouncer));
        l.onAfterLocalWriterChanged(&l, sedp->_handle, &data, 0, nullptr, worker);
        l.onAfterLocalWriterChanged(&l, sedp->_handle, &data, 0, nullptr, worker);
        EXPECT_EQ(before + 3, lastSn(sedp->_publicationAnnouncer));
        l.onAfterLocalWriterDeleted(&l, sedp->_handle, &writerGuid, 0, nullptr, worker);
        EXPECT_EQ(before + 4, lastSn(sedp->_publicationAnnouncer));
        EXPECT_TRUE(log.contains("announcing new publication: 0X7F000001,0X51,0X61,0X80000002"))
            << log.text();
        EXPECT_TRUE(log.contains("announcing modified publication")) << log.text();
        EXPECT_TRUE(log.contains("announcing disposed publication")) << log.text();
        // Failure lines in this code base carry an exclamation mark before the failed step, so its
        // absence in the captured text means that nothing went wrong on the way.
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    const int64_t subBefore = lastSn(sedp->_subscriptionAnnouncer);
    // Read again after the writer's slots and compared with the number from before them: a
    // writer's announcements must leave the subscription announcer untouched.
    EXPECT_EQ(subscriptionsBefore, subBefore);

    DISCBuiltinTopicSubscriptionData sub = {};
    // Initialized by hand because there is no helper struct for subscriptions; the matching
    // finalize at the end of the test releases the body.
    ASSERT_EQ(1, DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&sub, 1));
    const MIGRtpsGuid readerGuid = {me.hostId, me.appId, me.instanceId, 0x80000007};
    sub.guid = readerGuid;
    sub.participantGuid = pub.head.participantGuid;
    std::strcpy(sub.parameter->topic, "A");
    std::strcpy(sub.parameter->typeName, "T");
    const DISCLocalEndpointData readerData = {sub.participantGuid, readerGuid, &sub};
    {
        LogCapture log;
        l.onAfterLocalReaderEnabled(&l, sedp->_handle, &readerData, 0, nullptr, worker);
        l.onAfterLocalReaderDeleted(&l, sedp->_handle, &readerGuid, 0, nullptr, worker);
        EXPECT_EQ(subBefore + 2, lastSn(sedp->_subscriptionAnnouncer));
        EXPECT_EQ(before + 4, lastSn(sedp->_publicationAnnouncer));
        // The masks are not widened in this block, so the announcing lines stay hidden and a
        // silent log means success.
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    {
        LogCapture log;
        // The fourth argument 1 marks the endpoint as protected. There is no secure announcer to
        // write it with, so registering the instance fails and is logged, and the plain
        // announcer's number stays at 2 more than before: the endpoint is not announced in the
        // clear.
        l.onAfterLocalReaderEnabled(&l, sedp->_handle, &readerData, 1, nullptr, worker);
        EXPECT_TRUE(log.contains("!register instance")) << log.text();
        EXPECT_EQ(subBefore + 2, lastSn(sedp->_subscriptionAnnouncer));
    }
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&sub, 1);
}

/* Endpoints enabled and deleted one after another, three times as many as
 * the announcer's instance limit: each deletion disposes the endpoint's
 * instance (one sample) and releases it, so the history may let it go, and
 * every later endpoint is still announced. */
TEST_F(SimpleEndpointDiscoveryTest, DeletedEndpointsLeaveTheAnnouncerRoomForNewOnes)
{
    for (PRESTopic *t : {sedp->_publicationTopic, sedp->_subscriptionTopic}) {
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    }
    PRESPsWriter *announcer = sedp->_publicationAnnouncer;
    ASSERT_EQ(1, enableAnnouncer(announcer));
    // Reads the number of instances straight from the writer's in-memory history behind its
    // driver. The cursor is given back after each reading, so the announcer can be written to
    // between two calls.
    const auto instances = [&] {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &announcer->selfWR, "w", &c, worker));
        if (rw == nullptr) return -1;
        const int32_t n =
            static_cast<WriterHistoryMemory *>(rw->historyDriver->history)->instanceCount;
        REDACursor_finish(c);
        return n;
    };
    // Taken from the plug-in's property, where SetUp put the default writer limits. An unlimited
    // value would make the loop below empty, hence the check that it is positive.
    const int32_t limit = sedp->_property.publicationAnnouncer.resourceLimits.maxInstances;
    ASSERT_GT(limit, 0) << "the fixture's announcer has an instance limit";
    const MIGRtpsGuid me = participant->guid;
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    for (int32_t i = 0; i < 3 * limit; ++i) {
        SCOPED_TRACE(i);
        // The index goes in above the low octet, which keeps the entity kind 02: i = 0 gives
        // 0x80000002, i = 1 gives 0x80000102, i = 2 gives 0x80000202. Each round therefore uses an
        // instance that was not used before.
        const MIGRtpsGuid guid = {me.hostId, me.appId, me.instanceId,
                                  0x80000002u + (static_cast<uint32_t>(i) << 8)};
        Publication pub(guid.objectId);
        pub.head.guid = guid;
        pub.head.participantGuid = {me.hostId, me.appId, me.instanceId, 0x1c1};
        const DISCLocalEndpointData data = {pub.head.participantGuid, guid, &pub.head};
        const int64_t before = lastSn(announcer);
        LogCapture log;
        l.onAfterLocalWriterEnabled(&l, sedp->_handle, &data, 0, nullptr, worker);
        // This is the check that fails if deleted endpoints keep their instances: after limit
        // rounds there would be no room, and the enable would write no sample.
        EXPECT_EQ(before + 1, lastSn(announcer));
        l.onAfterLocalWriterDeleted(&l, sedp->_handle, &guid, 0, nullptr, worker);
        EXPECT_EQ(before + 2, lastSn(announcer)) << "the disposal";
        EXPECT_FALSE(log.contains("!")) << log.text();
        EXPECT_LE(instances(), limit);
    }
}

namespace {

/* Stand-ins of the service's enable slots, so that any one step can be
 * refused: they record what they enable and refuse the object id set. */
std::vector<std::string> g_enabled;
uint32_t g_refuse = 0;

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

int enableGroupStandIn(PRESService *, int *, PRESGroup *group, REDAWorker *)
{
    // Recorded before the decision, so a refused group is in the list too. That is how a test can
    // see that the plug-in stopped right after the refusal and did not try the next step.
    g_enabled.push_back("group " + hex(group->guid.objectId));
    return group->guid.objectId != g_refuse;
}

int enableEndpointStandIn(PRESService *, int *, PRESLocalEndpoint *endpoint, REDAWorker *)
{
    // Readers come through this function as well and are read through the writer type for their
    // GUID. The expected lists, with 3c7 and 4c7 in them, depend on the GUID being in the same
    // place in both.
    const uint32_t oid = reinterpret_cast<const PRESPsWriter *>(endpoint)->guid.objectId;
    g_enabled.push_back(hex(oid));
    return oid != g_refuse;
}

}  // namespace

/* The participant's enable: topics, the detector group, then the
 * announcer group, the detectors, then the announcers; the first failure
 * stops it with its line and leaves the plug-in disabled. */
TEST_F(SimpleEndpointDiscoveryTest, ParticipantEnableGoesInOrderAndStopsAtTheFirstFailure)
{
    service->base.enableGroup = reinterpret_cast<PRESServiceUntypedSlot>(enableGroupStandIn);
    service->base.enableLocalEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(enableEndpointStandIn);
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    const uint32_t detectorGroup = sedp->_detectorGroup->guid.objectId;
    const uint32_t announcerGroup = sedp->_announcerGroup->guid.objectId;
    struct Case {
        uint32_t refuse;
        std::vector<std::string> calls;
        const char *line;
    };
    // Refusing the detector group ends the sequence after a single call. Refusing 0x4c7 lets both
    // groups and 3c7 through and stops there, so neither announcer is tried. The complete run
    // comes last, because it sets the enabled flag that the two before it expect to be 0.
    const Case cases[] = {
        {detectorGroup, {"group " + hex(detectorGroup)}, "!enable group"},
        {0x4c7,
         {"group " + hex(detectorGroup), "group " + hex(announcerGroup), "3c7", "4c7"},
         "!enable endpoint"},
        {0,
         {"group " + hex(detectorGroup), "group " + hex(announcerGroup), "3c7", "4c7", "3c2", "4c2"},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refuse);
        g_enabled.clear();
        g_refuse = c.refuse;
        LogCapture log;
        l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
        EXPECT_EQ(c.calls, g_enabled);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
            EXPECT_EQ(0, sedp->_enabled);
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.text();
            EXPECT_EQ(1, sedp->_enabled);
        }
    }
    /* The topics were enabled first. */
    EXPECT_NE(nullptr, PRESParticipant_findTopic(participant, "DISCPublication", nullptr,
                                                 nullptr, worker));
}

/* With authentication the secure topics and endpoints exist too; with
 * protected discovery only the secure ones carry the attribute word 4
 * (the plain ones were created before it was set). */
class SimpleEndpointDiscoverySecureTest : public SimpleEndpointDiscoveryTest {
protected:
    void SetUp() override
    {
        // The base of the base is called, not the plain fixture's SetUp: that one would create the
        // plug-in before the security settings below are made, and creation is what decides
        // whether the secure endpoints exist.
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        participant->property.securityEnabled = 1;
        participant->security.discoveryProtected = 1;
        /* The peers announce no identity token: with authentication on
         * they are accepted only as unauthenticated peers. */
        participant->security.unauthenticatedParticipantsAllowed = 1;
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
    }
};

/* Each builtin writer's or reader's object id, attribute word and
 * whether it holds a crypto handle of its own, read back from the
 * service's tables in object-id order. */
struct BuiltinSecurity {
    // The three values form one comparable row, so a whole table can be checked against a literal
    // list and a difference shows the complete contents and not just the first wrong field.
    uint32_t oid;
    uint32_t mask;
    bool crypto;
    bool operator==(const BuiltinSecurity &o) const
    {
        return oid == o.oid && mask == o.mask && crypto == o.crypto;
    }
};
// Found by GoogleTest when an expectation on these rows fails; object ids and masks are printed in
// hexadecimal, as the expected lists write them.
std::ostream &operator<<(std::ostream &os, const BuiltinSecurity &b)
{
    return os << std::hex << "{0x" << b.oid << ", 0x" << b.mask << ", " << b.crypto << "}";
}
// The two overloads hide that the records keep their GUID under different member names, so that
// one template can read the writer and the reader tables.
const MIGRtpsGuid &guidOf(const PRESPsServiceWriterRW &rw) { return rw.writer.guid; }
const MIGRtpsGuid &guidOf(const PRESPsServiceReaderRW &rw) { return rw.reader.guid; }
template <typename RW>
std::vector<BuiltinSecurity> readSecurity(REDACursorPerWorker *table, REDAWorker *worker)
{
    std::vector<BuiltinSecurity> out;
    REDACursor *c = PRESTest_startCursor(table, "t", worker);
    EXPECT_NE(nullptr, c);
    if (c == nullptr) return out;
    EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        EXPECT_NE(nullptr, rw);
        if (rw == nullptr) break;
        // Copies the values while the record's area is open. The crypto handle is reduced to
        // whether there is one, since its value belongs to the crypto plug-in.
        out.push_back({guidOf(*rw).objectId, rw->qos.securityAttributeMask,
                       rw->cryptoHandle != nullptr});
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    std::sort(out.begin(), out.end(),
              [](const BuiltinSecurity &a, const BuiltinSecurity &b) { return a.oid < b.oid; });
    return out;
}

// Security is on in this fixture but no crypto plug-in is installed, so the secure endpoints carry
// the attribute word while the crypto column stays false. The next fixture adds the plug-in and
// turns exactly that column.
TEST_F(SimpleEndpointDiscoverySecureTest, SecureEndpointsExistAndOnlyTheyCarryProtection)
{
    for (const char *name : {"DISCPublication", "DISCSubscription", "DISCPublicationsSecure",
                             "DISCSubscriptionSecure"}) {
        EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, name, worker)) << name;
    }
    using V = std::vector<BuiltinSecurity>;
    /* The plain ones keep the property's "none available" default. */
    EXPECT_EQ((V{{0x3c2, 0x80000000u, false},
                 {0x4c2, 0x80000000u, false},
                 {0xff0003c2, 4, false},
                 {0xff0004c2, 4, false}}),
              readSecurity<PRESPsServiceWriterRW>(service->writerCursor[0], worker));
    EXPECT_EQ((V{{0x3c7, 0x80000000u, false},
                 {0x4c7, 0x80000000u, false},
                 {0xff0003c7, 4, false},
                 {0xff0004c7, 4, false}}),
              readSecurity<PRESPsServiceReaderRW>(service->readerCursor[0], worker));
    uint32_t bits = 0;
    sedp->_listener.getPluginInformation(&sedp->_listener, sedp->_handle, &bits, nullptr, worker);
    EXPECT_EQ(0xF003Cu, bits);
}

/* With a crypto plug-in, protected discovery's secure announcers and
 * detectors register crypto handles of their own at creation (the word
 * they carry asks for submessage protection) and give each back when it
 * is destroyed; the plain ones register none. */
class SimpleEndpointDiscoveryProtectedCryptoTest : public DiscoveryAssembly {
protected:
    // A function-local static, because the register and unregister functions are static and get no
    // pointer to the fixture. It outlives a test and is therefore set to 0 in SetUp.
    static int &live() { static int count = 0; return count; }
    static void *registerLocal(PRESParticipant *, void *, const PRESPropertyQosPolicy *)
    {
        ++live();
        // The same address is returned to all endpoints: it only has to be non-null. Which
        // endpoint holds a handle is read from the service's records, and how many are out is told
        // by the counter.
        static int handle = 0;
        return &handle;
    }
    static int unregisterLocal(PRESParticipant *, void *handle)
    {
        // A null handle is refused without touching the counter, so an unregistration on behalf of
        // an endpoint that never had a handle cannot pass for a real one.
        if (handle == nullptr) return 0;
        --live();
        return 1;
    }
    void SetUp() override
    {
        live() = 0;
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        participant->property.securityEnabled = 1;
        participant->security.discoveryProtected = 1;
        participant->security.unauthenticatedParticipantsAllowed = 1;
        // The forwarder's array begins at the first untyped slot, so the slot number is shifted by
        // that constant to get the index. The four slots set here are the ones that the creation
        // and destruction of the secure endpoints use.
        auto slot = [&](int n, PRESTrustForwardSlot f) {
            forwarder.slots[n - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] = f;
        };
        slot(PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER,
             reinterpret_cast<PRESTrustForwardSlot>(registerLocal));
        slot(PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER,
             reinterpret_cast<PRESTrustForwardSlot>(registerLocal));
        slot(PRES_TRUST_SLOT_UNREGISTER_DATAWRITER,
             reinterpret_cast<PRESTrustForwardSlot>(unregisterLocal));
        slot(PRES_TRUST_SLOT_UNREGISTER_DATAREADER,
             reinterpret_cast<PRESTrustForwardSlot>(unregisterLocal));
        // Installed before the plug-in is created, since the handles are registered during
        // creation. The participant keeps only the pointers, so the forwarder and the dummy handle
        // are members of the fixture and live as long as the test.
        participant->security.forwarder = &forwarder;
        participant->security.cryptoHandle = &participantCrypto;
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
    }
    PRESTrustPluginsForwarder forwarder = {};
    int participantCrypto = 0;
};

TEST_F(SimpleEndpointDiscoveryProtectedCryptoTest, SecureEndpointsHoldTheirOwnCryptoHandles)
{
    using V = std::vector<BuiltinSecurity>;
    EXPECT_EQ((V{{0x3c2, 0x80000000u, false},
                 {0x4c2, 0x80000000u, false},
                 {0xff0003c2, 4, true},
                 {0xff0004c2, 4, true}}),
              readSecurity<PRESPsServiceWriterRW>(service->writerCursor[0], worker));
    EXPECT_EQ((V{{0x3c7, 0x80000000u, false},
                 {0x4c7, 0x80000000u, false},
                 {0xff0003c7, 4, true},
                 {0xff0004c7, 4, true}}),
              readSecurity<PRESPsServiceReaderRW>(service->readerCursor[0], worker));
    // Four registrations for eight endpoints: the secure ones and no others. It confirms from the
    // plug-in's side what the two tables above say.
    EXPECT_EQ(4, live());
    /* Destroyed through the participant, each gives its handle back. */
    struct Secure {
        PRESGroup *group;
        // A pointer to the plug-in's own member, so that it can be cleared once the endpoint is
        // destroyed. Otherwise the plug-in would still refer to it when the fixture takes it down.
        PRESLocalEndpoint **endpoint;
    };
    const Secure secure[] = {
        {sedp->_announcerGroup, reinterpret_cast<PRESLocalEndpoint **>(&sedp->_securePublicationAnnouncer)},
        {sedp->_announcerGroup, reinterpret_cast<PRESLocalEndpoint **>(&sedp->_secureSubscriptionAnnouncer)},
        {sedp->_detectorGroup, reinterpret_cast<PRESLocalEndpoint **>(&sedp->_securePublicationDetector)},
        {sedp->_detectorGroup, reinterpret_cast<PRESLocalEndpoint **>(&sedp->_secureSubscriptionDetector)},
    };
    int left = 4;
    for (const Secure &e : secure) {
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(participant, &reason, e.group,
                                                          *e.endpoint, worker))
            << reason;
        *e.endpoint = nullptr;
        // The count goes 3, 2, 1, 0, checked after each destruction, so a handle given back late
        // or twice is seen at the endpoint that caused it.
        EXPECT_EQ(--left, live());
    }
}

/* A remote participant with an identity token gets its secure builtin
 * endpoints too, in the order subscription detector, publication
 * detector, subscription announcer, publication announcer, each plain
 * set before the secure one; with protected discovery the secure remote
 * records carry the word 4. */
TEST_F(SimpleEndpointDiscoverySecureTest, IdentityTokenBringsTheSecureRemoteEndpoints)
{
    Announcement a;
    const MIGRtpsGuid prefix = remote(0x1c1);
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                         &prefix, &a.property, worker));
    RemoteParticipant r(0xF003C);
    char classId[] = "stub identity";
    // A non-null class id is enough for the token to count as present. The text itself is not
    // looked at here, and the array stays in scope until the pointer is cleared below.
    r.parameter.identityToken.class_id = classId;
    EXPECT_EQ(1, sedp->_listener.onAfterRemoteParticipantEnabled(&sedp->_listener, sedp->_handle,
                                                                 &r.data, nullptr, nullptr, worker));
    waitForEvents();
    std::vector<uint32_t> got = oids(remoteEndpoints());
    // Sorted, so this test checks which endpoints exist and leaves their order aside. The secure
    // ids start with the octet ff and therefore follow the plain ones.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<uint32_t>{0x3c2, 0x3c7, 0x4c2, 0x4c7, 0xff0003c2, 0xff0003c7,
                                     0xff0004c2, 0xff0004c7}),
              got);
    /* The announced attribute word each remote record keeps. */
    std::vector<std::pair<uint32_t, uint32_t>> masks;
    for (REDACursorPerWorker *slot : {service->remoteWriterCursor[0], service->remoteReaderCursor[0]}) {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        ASSERT_NE(nullptr, c);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto oid = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c))->objectId;
            // The attribute word has the same name in both record types but not the same type
            // around it, so the table being walked picks the cast. The read-only area is used, so
            // no lock on the table is needed here.
            const uint32_t mask =
                slot == service->remoteWriterCursor[0]
                    ? static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(c))
                          ->securityAttributeMask
                    : static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(c))
                          ->securityAttributeMask;
            masks.emplace_back(oid, mask);
        }
        REDACursor_finish(c);
    }
    std::sort(masks.begin(), masks.end());
    for (const auto &m : masks) {
        SCOPED_TRACE(m.first);
        // The top octet tells the two sets apart: 0xff0003c2 shifted right by 24 is 0xff and must
        // carry 4, while 0x3c2 gives 0 and must carry 0x80000000.
        EXPECT_EQ((m.first >> 24) == 0xff ? 4u : 0x80000000u, m.second);
    }
    /* Without the token the secure bits are ignored. */
    const MIGRtpsGuid g = remote(0x1c1);
    sedp->_listener.onBeforeRemoteParticipantDeleted(&sedp->_listener, sedp->_handle, &g, 1,
                                                     nullptr, nullptr, worker);
    waitForEvents();
    EXPECT_TRUE(remoteEndpoints().empty());
    // Only the token is taken away; the mask still announces the secure bits. The count of 4 after
    // the repeat therefore comes from the missing token alone.
    r.parameter.identityToken.class_id = nullptr;
    EXPECT_EQ(1, sedp->_listener.onAfterRemoteParticipantEnabled(&sedp->_listener, sedp->_handle,
                                                                 &r.data, nullptr, nullptr, worker));
    waitForEvents();
    EXPECT_EQ(4u, remoteEndpoints().size());
    sedp->_listener.onBeforeRemoteParticipantDeleted(&sedp->_listener, sedp->_handle, &g, 1,
                                                     nullptr, nullptr, worker);
    waitForEvents();
}

namespace {

/* Stand-ins of the service's destroy slots (not built in the service):
 * they record what they are asked to destroy, refuse g_refuse, and leave
 * the records for the fixture to give back. */
std::vector<std::string> g_destroyed;

int destroyEndpointStandIn(PRESService *, int *, PRESGroup *group, PRESLocalEndpoint *endpoint,
                           REDAWorker *)
{
    const uint32_t oid = reinterpret_cast<const PRESPsWriter *>(endpoint)->guid.objectId;
    // The group is recorded with the endpoint, so the expected lists also check that each endpoint
    // is destroyed through the group it was created in.
    g_destroyed.push_back(hex(oid) + " in " + hex(group->guid.objectId));
    return oid != g_refuse;
}

/* The service's removal of matching remote endpoints (not built): it
 * records the object id of each pattern. */
int removeMatchingStandIn(PRESService *, const MIGRtpsGuid *pattern, int32_t, REDAWorker *)
{
    g_destroyed.push_back("remote " + hex(pattern->objectId));
    // Uses the same g_refuse as the local endpoints. A value such as 0x3c2 thus refuses both the
    // remote pattern and the local announcer with that id, which the second half of the next test
    // makes use of.
    return pattern->objectId != g_refuse;
}

int destroyGroupStandIn(PRESService *, int *, PRESGroup *group, REDAWorker *)
{
    g_destroyed.push_back("group " + hex(group->guid.objectId));
    return group->guid.objectId != g_refuse;
}

}  // namespace

/* The participant's deletion: the remote builtin endpoints with the eight
 * object ids go (only once the plug-in was enabled), then the announcers
 * and detectors, the groups and the topics, each failure logged and the
 * next going on. */
TEST_F(SimpleEndpointDiscoveryTest, ParticipantDeletionRemovesAndDestroysGoingOnPastFailures)
{
    service->base.destroyLocalEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(destroyEndpointStandIn);
    service->base.destroyGroup = reinterpret_cast<PRESServiceUntypedSlot>(destroyGroupStandIn);
    service->base.removeMatchingRemoteEndpoints = removeMatchingStandIn;
    const std::string detectors = hex(sedp->_detectorGroup->guid.objectId);
    const std::string announcers = hex(sedp->_announcerGroup->guid.objectId);
    // Announcers before detectors, but the detector group before the announcer group. Endpoints
    // have to precede their groups; the rest is the order the plug-in keeps, and the test pins it.
    const std::vector<std::string> destruction = {
        "3c2 in " + announcers, "4c2 in " + announcers, "3c7 in " + detectors,
        "4c7 in " + detectors,  "group " + detectors,   "group " + announcers};
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    const MIGRtpsGuid me = participant->guid;
    {
        SCOPED_TRACE("not enabled: no remote removal");
        g_destroyed.clear();
        g_refuse = 0;
        LogCapture log;
        l.onBeforeLocalParticipantDeleted(&l, sedp->_handle, &me, nullptr, worker);
        EXPECT_EQ(destruction, g_destroyed);
        EXPECT_FALSE(log.contains("!destroy local endpoint")) << log.text();
    }
    // Set by hand in place of a real enable. It is the one condition that adds the eight remote
    // removals to the sequence.
    sedp->_enabled = 1;
    g_destroyed.clear();
    // Two steps fail in this run, the remote pattern 3c2 and the local announcer 3c2. The recorded
    // list must still hold all 8 + 6 = 14 entries, which shows that neither failure cut the
    // sequence short.
    g_refuse = 0x3c2;
    LogCapture log;
    l.onBeforeLocalParticipantDeleted(&l, sedp->_handle, &me, nullptr, worker);
    std::vector<std::string> expected = {"remote 3c7",       "remote 4c7",       "remote ff0003c7",
                                         "remote ff0004c7",  "remote 3c2",       "remote 4c2",
                                         "remote ff0003c2",  "remote ff0004c2"};
    expected.insert(expected.end(), destruction.begin(), destruction.end());
    EXPECT_EQ(expected, g_destroyed);
    EXPECT_TRUE(log.contains("!remove remote endpoint")) << log.text();
    EXPECT_TRUE(log.contains("!destroy local endpoint")) << log.text();
    /* The stand-ins left the endpoints, so the topics are still in use. */
    EXPECT_TRUE(log.contains("!destroy topic")) << log.text();
    // The flag is cleared although steps failed, so a further deletion would not try the remote
    // removals again.
    EXPECT_EQ(0, sedp->_enabled);
}

/* A protected endpoint is announced by the secure announcer only. */
TEST_F(SimpleEndpointDiscoverySecureTest, ProtectedEndpointGoesByTheSecureAnnouncerOnly)
{
    // Just the two publication topics and their announcers are enabled, since a local writer is
    // announced there and the subscription side takes no part.
    for (PRESTopic *t : {sedp->_publicationTopic, sedp->_securePublicationTopic}) {
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    }
    ASSERT_EQ(1, enableAnnouncer(sedp->_publicationAnnouncer));
    ASSERT_EQ(1, enableAnnouncer(sedp->_securePublicationAnnouncer));
    const MIGRtpsGuid me = participant->guid;
    const MIGRtpsGuid writerGuid = {me.hostId, me.appId, me.instanceId, 0x80000102};
    Publication pub(0x80000102);
    pub.head.guid = writerGuid;
    pub.head.participantGuid = {me.hostId, me.appId, me.instanceId, 0x1c1};
    const DISCLocalEndpointData data = {pub.head.participantGuid, writerGuid, &pub.head};
    const int64_t plain = lastSn(sedp->_publicationAnnouncer);
    const int64_t secure = lastSn(sedp->_securePublicationAnnouncer);
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    LogCapture log;
    // The protection argument is 1 in both calls. It has to be the same for the deletion as for
    // the enable, as it selects the announcer that holds the instance to dispose of.
    l.onAfterLocalWriterEnabled(&l, sedp->_handle, &data, 1, nullptr, worker);
    l.onAfterLocalWriterDeleted(&l, sedp->_handle, &writerGuid, 1, nullptr, worker);
    // One announcement and one disposal, both in the secure announcer. The unchanged number of the
    // plain one is the point of the test: nothing about a protected endpoint goes out unprotected.
    EXPECT_EQ(secure + 2, lastSn(sedp->_securePublicationAnnouncer));
    EXPECT_EQ(plain, lastSn(sedp->_publicationAnnouncer));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The data-available callback takes from its detector: a detector not
 * enabled refuses the take ("!take", nothing else); an enabled one with
 * nothing received takes nothing and says nothing. */
TEST_F(SimpleEndpointDiscoveryTest, DataAvailableTakesFromTheDetector)
{
    PRESPsReaderListener *l = &sedp->_publicationDetectorListener.base;
    {
        LogCapture log;
        l->onDataAvailable(l, sedp->_publicationDetector, worker);
        EXPECT_TRUE(log.contains(
            "DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable:!take"))
            << log.text();
    }
    // Topic first, then the reader. The group stays disabled, which the helper allows, so only
    // this detector becomes able to take.
    ASSERT_TRUE(PRESTopic_enable(sedp->_publicationTopic, nullptr, worker));
    ASSERT_EQ(1, enableDetector(sedp->_publicationDetector));
    {
        // The masks are opened wide so that the expected silence covers informational lines too
        // and not just errors.
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        l->onDataAvailable(l, sedp->_publicationDetector, worker);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

/* More announcements in the detector than one take lends (its
 * max_samples_per_read): one data-available call still hands every one of
 * them to the endpoint handle, since the take resets data available and
 * nothing would call it again for those left in the detector. */
TEST_F(SimpleEndpointDiscoveryTest, DataAvailableHandsOnMoreAnnouncementsThanOneTakeLends)
{
    assertRemoteParticipantInPresentation();
    ASSERT_TRUE(PRESTopic_enable(sedp->_publicationTopic, nullptr, worker));
    ASSERT_EQ(1, enableDetector(sedp->_publicationDetector));
    const uint32_t pub = DISC_BUILTIN_TOPIC_KIND_PUBLICATION;
    /* as many as the detector's default limits hold (4 samples, 4
     * instances), one take lending 3 */
    const std::vector<uint32_t> writers = {0x102, 0x202, 0x302, 0x402};
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESTest_openRecord(
            service->readerCursor[0], &sedp->_publicationDetector->selfWR, "d", &c, worker));
        ASSERT_NE(nullptr, rw);
        // Lowered in the record of the enabled reader. With four announcements waiting, the first
        // take lends 3 and a second is needed for the last one, so a callback that takes once
        // would leave 0x402 behind.
        rw->qos.readerResourceLimits.maxSamplesPerRead = 3;
        const MIGRtpsGuid announcer = remote(DISC_SEDP_PUBLICATION_ANNOUNCER_OID);
        for (uint32_t oid : writers) {
            // Lives for one round only. The collator has its own copy, made by copyKeyAndNames, by
            // the time the body is released here.
            Publication p(oid);
            const MIGRtpsGuid g = p.head.guid;
            PRESCstReaderCollatorKeyHash k = {};
            const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
            // Writes the GUID as 16 octets, most significant first. For i = 0 the shift is 24 and
            // gives 0x0a of the host; for i = 3 it is 0 and gives 0x02; i = 14 and 15 give 01 and
            // 02 for the object id 0x102. Each announcement thereby gets an instance of its own.
            for (int i = 0; i < 16; ++i) {
                k.value[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
            }
            k.length = 16;
            const JIXNtpTime t = {10, 0};
            int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash rejectedKey;
            EXPECT_EQ(1, PRESCstReaderCollator_addSample(
                             static_cast<PRESCstReaderCollator *>(rw->queue), &available, &lost,
                             &lostReason, &rejected, &rejectedReason, &rejectedKey, copyKeyAndNames,
                             &p.head, nullptr, &announcer, &k, &t,
                             PRES_CST_READER_COLLATOR_ADD_DATA, &t, &t, nullptr, nullptr, worker))
                << std::hex << oid;
        }
        // The record is given back before the callback runs, since the callback's take has to work
        // on the same reader.
        REDACursor_finish(c);
    }
    PRESPsReaderListener *l = &sedp->_publicationDetectorListener.base;
    LogCapture log;
    l->onDataAvailable(l, sedp->_publicationDetector, worker);
    // An error line would mean a failed take or a failed assertion, either of which could leave
    // announcements behind without the checks below saying why.
    EXPECT_FALSE(log.contains("!")) << log.text();
    for (uint32_t oid : writers) {
        EXPECT_TRUE(inManager(pub, remote(oid))) << std::hex << oid;
    }
    waitForEvents();
}

namespace {

// The service keeps its slots as untyped function pointers. They must be cast back to the exact
// signature before the call, which these two types spell out.
typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);

}  // namespace

/* The service's enable slots on the builtin groups: a group whose factory
 * autoenables enables its readers; one that does not becomes enabled with
 * its writers left alone; an endpoint of a group not yet enabled is
 * refused; a second enable of a group walks nothing. */
TEST_F(SimpleEndpointDiscoveryTest, ServiceEnableSlotsFollowTheGroupsAutoenable)
{
    for (PRESTopic *t : {sedp->_publicationTopic, sedp->_subscriptionTopic}) {
        ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    }
    auto enableGroup = reinterpret_cast<EnableGroupSlot>(service->base.enableGroup);
    auto enableEndpoint = reinterpret_cast<EnableEndpointSlot>(service->base.enableLocalEndpoint);
    PRESLocalEndpoint *announcer =
        reinterpret_cast<PRESLocalEndpoint *>(sedp->_publicationAnnouncer);
    {
        LogCapture log;
        int reason = 0;
        // The topic is enabled, so the refusal can only come from the group. The reason is set and
        // the state stays 0, so the endpoint can be enabled later, as happens further down.
        EXPECT_EQ(0, enableEndpoint(&service->base, &reason, announcer, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!group enabled")) << log.text();
        EXPECT_EQ(0, sedp->_publicationAnnouncer->state);
    }
    /* The detector group is made not to autoenable; turned on here so its
     * readers come with it. */
    ASSERT_NO_FATAL_FAILURE(autoenableDetectorGroup());
    int reason = 0;
    ASSERT_EQ(1, enableGroup(&service->base, &reason, sedp->_detectorGroup, worker));
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_detectorGroup->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_publicationDetector->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_subscriptionDetector->state);
    /* A reader made in the enabled group afterwards: a second enable of
     * the group leaves it alone; it is enabled on its own. */
    int made = 0;
    // Created with the publication detector's property on the same topic, but after the group was
    // enabled. Creation does not enable it, although the group's record says autoenable.
    PRESLocalEndpoint *late = PRESParticipant_createLocalEndpoint(
        participant, &made, nullptr, sedp->_detectorGroup, sedp->_publicationTopic, 0xC7,
        &sedp->_property.publicationDetector, nullptr, 0, worker);
    ASSERT_NE(nullptr, late);
    // Success with no effect: the group is already enabled, so its readers are not walked again
    // and the late one keeps the state 0.
    EXPECT_EQ(1, enableGroup(&service->base, &reason, sedp->_detectorGroup, worker));
    EXPECT_EQ(0, late->state);
    EXPECT_EQ(1, enableEndpoint(&service->base, &reason, late, worker));
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, late->state);
    // The announcer group was left as the plug-in made it, without autoenable, so it becomes
    // enabled while both its writers stay at 0. The plug-in relies on this when it enables its
    // announcers last and one by one.
    ASSERT_EQ(1, enableGroup(&service->base, &reason, sedp->_announcerGroup, worker));
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_announcerGroup->state);
    EXPECT_EQ(0, sedp->_publicationAnnouncer->state);
    EXPECT_EQ(0, sedp->_subscriptionAnnouncer->state);
    EXPECT_EQ(1, enableEndpoint(&service->base, &reason, announcer, worker));
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_publicationAnnouncer->state);
    EXPECT_EQ(0, sedp->_subscriptionAnnouncer->state);
    /* Enabled already: nothing to do, success. */
    EXPECT_EQ(1, enableEndpoint(&service->base, &reason,
                                reinterpret_cast<PRESLocalEndpoint *>(sedp->_subscriptionDetector),
                                worker));
    {
        LogCapture log;
        // A null group and a null endpoint are both refused with one line each, which makes the
        // two lines counted below.
        EXPECT_EQ(0, enableGroup(&service->base, &reason, nullptr, worker));
        EXPECT_EQ(0, enableEndpoint(&service->base, &reason, nullptr, worker));
        EXPECT_EQ(2, static_cast<int>(log.lines().size())) << log.text();
    }
}

/* The participant's enable of the plug-in through the service's real
 * slots: every builtin endpoint enabled, the plug-in enabled; the
 * configuration listener slots reached through the participant's
 * forwarders store and give back what was set. */
TEST_F(SimpleEndpointDiscoveryTest, ParticipantEnableThroughTheServiceEnablesTheBuiltinEndpoints)
{
    const DISCEndpointDiscoveryListener &l = sedp->_listener;
    {
        LogCapture log;
        l.onAfterLocalParticipantEnabled(&l, sedp->_handle, nullptr, nullptr, worker);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(1, sedp->_enabled);
    for (PRESGroup *g : {sedp->_detectorGroup, sedp->_announcerGroup}) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, g->state);
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_publicationDetector->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_subscriptionDetector->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_publicationAnnouncer->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_subscriptionAnnouncer->state);

    /* The manager registered its listener through the forwarder. */
    void *managers = PRESParticipant_getLocalEndpointConfigListener(participant, 0, worker);
    EXPECT_NE(nullptr, managers);
    EXPECT_EQ(managers, PRESPsService_getLocalEndpointConfigListener(service));
    // Only the address matters; the listener is not called in this test.
    int token = 0;
    EXPECT_EQ(1, PRESParticipant_setRemoteEndpointConfigListener(participant, 0, &token, worker));
    EXPECT_EQ(&token, PRESParticipant_getRemoteEndpointConfigListener(participant, 0, worker));
    EXPECT_EQ(&token, PRESPsService_getRemoteEndpointConfigListener(service));
    // Set back to null because the token is a local variable, and the service would otherwise keep
    // a pointer to it after the test returns.
    EXPECT_EQ(1, PRESParticipant_setRemoteEndpointConfigListener(participant, 0, nullptr, worker));
    EXPECT_EQ(nullptr, PRESParticipant_getRemoteEndpointConfigListener(participant, 0, worker));
}

/* A group whose factory autoenables, with three readers of which the
 * first cannot be enabled (its topic is not enabled): the other two are
 * enabled, the group is enabled, the result is failure with the endpoint's
 * line. */
TEST_F(SimpleEndpointDiscoveryTest, GroupEnableGoesOnPastAnEndpointThatFails)
{
    // The publication topic is left disabled on purpose. That is what makes the publication
    // detector fail while the two readers on the subscription topic can be enabled.
    ASSERT_TRUE(PRESTopic_enable(sedp->_subscriptionTopic, nullptr, worker));
    int made = 0;
    PRESLocalEndpoint *third = PRESParticipant_createLocalEndpoint(
        participant, &made, nullptr, sedp->_detectorGroup, sedp->_subscriptionTopic, 0xC7,
        &sedp->_property.subscriptionDetector, nullptr, 0, worker);
    ASSERT_NE(nullptr, third);
    // Without autoenable the group would not walk its readers at all, and there would be no
    // failure to go past.
    ASSERT_NO_FATAL_FAILURE(autoenableDetectorGroup());
    auto enableGroup = reinterpret_cast<EnableGroupSlot>(service->base.enableGroup);
    LogCapture log;
    int reason = 0;
    // The result 0 does not mean that nothing happened: the group is enabled afterwards, and a
    // caller that tries again would find it so and walk no readers.
    EXPECT_EQ(0, enableGroup(&service->base, &reason, sedp->_detectorGroup, worker));
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_detectorGroup->state);
    EXPECT_EQ(0, sedp->_publicationDetector->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, sedp->_subscriptionDetector->state);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, third->state);
    // Four lines, from the innermost step to the outermost: the topic check, the endpoint, the
    // walk over the group and the group itself. Each level reports the failure of the one beneath
    // it.
    EXPECT_TRUE(log.contains("!topic enabled")) << log.text();
    EXPECT_TRUE(log.contains("!enable endpoint")) << log.text();
    EXPECT_TRUE(log.contains("!enableAllLocalEndpointsInGroupWithCursor")) << log.text();
    EXPECT_TRUE(log.contains("!enableGroupWithCursor")) << log.text();
}

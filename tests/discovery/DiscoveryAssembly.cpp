/*
 * Builds the discovery stack under a test, gives the test ways to enable and inspect it, and takes
 * it apart again. SetUp makes the service and the manager on the fixture's participant, while the
 * endpoint plug-in exists only once a test calls createSedp, which needs the manager. The helpers
 * share the fixture's one worker and look into the service's and the manager's tables through
 * cursors. TearDown depends on its order: remote endpoints, enabled records, topics and types,
 * then the threads, and only then the objects those threads can reach.
 */
#include "DiscoveryAssembly.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/TableGuidsTestSupport.h"
#include "presentation/TypePluginTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/WriterHistoryDriver.h"

#include "presentation/WriterHistoryDriverTestSupport.h"
#include "presentation/WriterLastSn.h"
#include "support/LogCapture.h"

#include <initializer_list>
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceRemoteEndpoint.h"

// Walks the writer table and then the reader table with the same loop, holding the table area over
// both walks so that no other worker in that area changes the records in between.
void DiscoveryAssembly::finalizeEnabledEndpoints()
{
    LogCapture quiet; /* registrations an endpoint never took are logged missing */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
    for (REDACursorPerWorker *slot : {service->writerCursor[0], service->readerCursor[0]}) {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        ASSERT_NE(nullptr, c);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
            ASSERT_NE(nullptr, rw);
            // The record's area comes back untyped, and the cursor slot is the only thing that
            // tells a writer from a reader, so the cast must follow it.
            if (slot == service->writerCursor[0]) {
                PRESPsService_finalizeEnabledWriter(service, static_cast<PRESPsServiceWriterRW *>(rw),
                                                    worker);
            } else {
                PRESPsService_finalizeEnabledReader(service, static_cast<PRESPsServiceReaderRW *>(rw),
                                                    worker);
            }
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
    }
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
}

// Call this only after the endpoints' records are released. It sets each topic's endpoint count to
// 0 instead of having it counted down, so with endpoints still present it would destroy topics in
// use.
void DiscoveryAssembly::releaseTopicsAndTypes()
{
    REDACursor *c =
        PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic", worker, true);
    ASSERT_NE(nullptr, c);
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        rw->localEndpointCount = 0; /* their records went back above */
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_destroyOneTopicWithCursor(participant, &reason, c, rw, 1,
                                                              worker))
            << reason;
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    int reason = 0;
    // The types come after the loop, when the topics made with them are destroyed and the cursor
    // on the topic table is finished.
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, &reason, worker)) << reason;
}

// A fatal failure at any step skips the test body, but TearDown still runs, which is why it tests
// service and manager for NULL.
void DiscoveryAssembly::SetUp()
{
    PsServiceParticipantFixture::SetUp();
    makeGroupAreas();
    // Set before the service is created from this property; sedpProperty later copies the same 64,
    // so both sides work with one limit.
    property.maxPartitionCumulativeCharacters = 64;
    service = PRESPsService_new(&property, worker);
    ASSERT_NE(nullptr, service);
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    // The service is registered under id 0, the id that sedpProperty names and that TearDown
    // removes.
    ASSERT_EQ(1, PRESParticipant_assertService(participant, 0, &service->base, worker));
    DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
    // The manager gets the participant's own GUID prefix, as the plug-in does in sedpProperty.
    p.hostId = participant->guid.hostId;
    p.appId = participant->guid.appId;
    p.instanceId = participant->guid.instanceId;
    manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &p, worker);
    ASSERT_NE(nullptr, manager);
}

// Takes the value operations from the shared helper, then replaces the three sample functions so
// that samples are made one by one instead of coming from an endpoint's pool. The lambdas capture
// nothing and so convert to plain function pointers.
void DiscoveryAssembly::useValueType(PRESTypePlugin *type)
{
    whdtest::useValueType(type);
    // The handle is cleared because the sample pointer alone is enough to give the sample back;
    // the return function below ignores its handle. The two must stay a pair, as one creates the
    // value that the other destroys.
    type->getSampleFnc = [](PRESTypePluginEndpointData ed, void **handle) -> void * {
        *handle = nullptr;
        return whdtest::createValue(ed);
    };
    type->returnSampleFnc = [](PRESTypePluginEndpointData ed, void *sample, void *) {
        whdtest::destroyValue(ed, sample);
    };
    type->copySampleFnc = jixtest::copyPlainSample<uint32_t>;
}

// Starts from the defaults and overrides the identity and the length limits. The limits come from
// the property the service was created with, so the plug-in does not announce under other bounds
// than the service's. A test can change the returned copy before it calls createSedp.
DISCSimpleEndpointDiscoveryPluginProperty DiscoveryAssembly::sedpProperty() const
{
    DISCSimpleEndpointDiscoveryPluginProperty p = DISCSimpleEndpointDiscoveryPluginProperty_default();
    p.hostId = participant->guid.hostId;
    p.appId = participant->guid.appId;
    p.instanceId = participant->guid.instanceId;
    p.serviceId = 0;
    p.topicDataMaxLength = property.topicDataMaxLength;
    p.publisherGroupDataMaxLength = property.publisherGroupDataMaxLength;
    p.writerUserDataMaxLength = property.writerUserDataMaxLength;
    p.subscriberGroupDataMaxLength = property.subscriberGroupDataMaxLength;
    p.readerUserDataMaxLength = property.readerUserDataMaxLength;
    p.maxPartitionCumulativeCharacters = property.maxPartitionCumulativeCharacters;
    p.contentfilterPropertyMaxLength = property.contentFilterPropertyMaxLength;
    p.channelSeqMaxLength = property.channelSeqMaxLength;
    p.channelFilterExpressionMaxLength = property.channelFilterExpressionMaxLength;
    p.writerPropertyListMaxLength = property.writerPropertyListMaxLength;
    p.writerPropertyStringMaxLength = property.writerPropertyStringMaxLength;
    p.readerPropertyListMaxLength = property.readerPropertyListMaxLength;
    p.readerPropertyStringMaxLength = property.readerPropertyStringMaxLength;
    return p;
}

// Call it once per test: sedp keeps only the latest plug-in, and that is the one TearDown deletes.
// The table area is passed for both groups, and the result may be NULL, which the caller has to
// check.
DISCSimpleEndpointDiscoveryPlugin *DiscoveryAssembly::createSedp(
    const DISCSimpleEndpointDiscoveryPluginProperty &p)
{
    sedp = DISCSimpleEndpointDiscoveryPlugin_new(participant, tableEA, tableEA, &p, manager, worker);
    return sedp;
}

void DiscoveryAssembly::enableTopicAndGroups()
{
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
    // The service keeps this slot under a general function type. The cast must name the function's
    // real signature, since a call through any other type is undefined; a change to the slot's
    // parameters has to be repeated here by hand.
    auto enableGroup = reinterpret_cast<EnableGroupSlot>(service->base.enableGroup);
    int reason = 0;
    ASSERT_EQ(1, enableGroup(&service->base, &reason, publisher, worker)) << reason;
    ASSERT_EQ(1, enableGroup(&service->base, &reason, subscriber, worker)) << reason;
}

// Hands the result back instead of asserting it, so a test can also expect a refusal. The reason
// is dropped.
int DiscoveryAssembly::enableEndpoint(PRESLocalEndpoint *endpoint)
{
    typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);
    auto slot = reinterpret_cast<EnableEndpointSlot>(service->base.enableLocalEndpoint);
    int reason = 0;
    return slot(&service->base, &reason, endpoint, worker);
}

std::vector<MIGRtpsGuid> DiscoveryAssembly::guidsOf(REDACursorPerWorker *slot)
{
    return PRESTest_guidsOf(slot, worker);
}

// Writers come first and readers after them, so the key order holds within each part and not over
// the whole list. The result is a copy, which lets TearDown remove records while it goes through
// it.
std::vector<MIGRtpsGuid> DiscoveryAssembly::remoteEndpoints()
{
    std::vector<MIGRtpsGuid> all = guidsOf(service->remoteWriterCursor[0]);
    for (const MIGRtpsGuid &g : guidsOf(service->remoteReaderCursor[0])) all.push_back(g);
    return all;
}

int64_t DiscoveryAssembly::lastSn(PRESPsWriter *writer)
{
    return PRESPsServiceTest_lastSn(service, writer, worker);
}

void DiscoveryAssembly::TearDown()
{
    /* The remote endpoints go first: their removal reaches the detectors'
     * listeners (the plug-in's) and through them the manager. */
    if (service != nullptr) {
        // Waits before the list of remote endpoints is taken, and again after the removals, so
        // that the work they set off is not still under way when the enabled records are
        // finalized.
        waitForEvents();
        for (const MIGRtpsGuid &g : remoteEndpoints()) {
            /* one already gone is no failure: removing a participant's
             * announcer takes the rest of its endpoints with it, on the
             * receive thread's time */
            int reason = 0;
            EXPECT_TRUE(PRESPsService_removeRemoteEndpoint(&service->base, &reason, &g, worker) ||
                        reason == PRES_RETCODE_NOT_FOUND)
                << reason;
        }
        waitForEvents();
        finalizeEnabledEndpoints();
    }
    // From here on the steps also run when SetUp failed before it had a service.
    releaseEndpointsAndGroups();
    releaseTopicsAndTypes();
    /* The manager goes only once the facade's threads have stopped, as the
     * participant's shutdown stops them before it removes its tables: until
     * then a receive thread may hand the participant detector an
     * announcement the other side still sends, and the plug-in asserts it
     * through the manager. The service goes after them too, its events
     * never to fire. */
    stopFacadeThreads();
    if (manager != nullptr) {
        EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
        EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
    }
    manager = nullptr;
    if (service != nullptr) {
        int reason = 0;
        // The participant lets go of the service first, and only then is it shut down and deleted,
        // the reverse of the order in SetUp.
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 0, worker)) << reason;
        EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
        PRESPsService_delete(service, worker);
        service = nullptr;
    }
    PsServiceParticipantFixture::TearDown();
    participant = nullptr;
    /* The plug-in holds the listeners of its announcement readers. */
    DISCSimpleEndpointDiscoveryPlugin_delete(sedp);
    sedp = nullptr;
}

// Any kind other than publication looks in the reader table. A false result can also mean that the
// cursor did not start, so a check for absence is stronger beside one that found a GUID in the
// same table.
bool DiscoveryAssembly::inManager(uint32_t kind, const MIGRtpsGuid &guid)
{
    REDACursor *c = nullptr;
    REDACursorPerWorker *slot = kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION
                                    ? manager->_remoteWriterCursor
                                    : manager->_remoteReaderCursor;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker)) return false;
    const bool found = REDACursor_gotoKeyEqual(c, nullptr, &guid) != 0;
    // The cursor is finished whether or not the key was found, so the search result is saved
    // before it.
    REDACursor_finish(c);
    return found;
}

/* The discovery plug-in manager on a real presentation participant:
 * creation, registration, builtin topics, shutdown, the disabled state,
 * the allocation-failure sweep of creation and the log masks. */
#include "PluginManagerTestSupport.h"

#include "AllocationCount.h"

#include "datastruct/HashedSkiplist.h"
#include "datastruct/Table.h"
#include "datastruct/WorkerAreaSupport.h"
#include "platform/Heap.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "support/FailureSweep.h"

#include <algorithm>

namespace {

bool hasLine(const LogCapture &log, const std::string &text) { return log.contains(text); }

}  // namespace

class PluginManagerTest : public PluginManagerFixture {
protected:
    // The fixture's log masks let the first two instrumentation bits through. A test that expects
    // a line from a further bit has to widen them itself.
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x3};
};

TEST_F(PluginManagerTest, CreationInstallsTheParticipantListenerAndMakesPoolsOnlyWhenAsked)
{
    createParticipant();
    // Both rounds use the same participant. The second creation therefore also shows that
    // destroying the first manager left the participant ready to take another.
    for (int enable : {0, 1}) {
        SCOPED_TRACE(enable);
        DISCPluginManagerProperty property = DISCPluginManagerProperty_default();
        property.enableEndpointDiscovery = enable;
        ASSERT_NE(nullptr, createManager(property));
        EXPECT_EQ(&manager->_localParticipantConfigListener,
                  PRESParticipant_getLocalParticipantConfigListener(participant));
        EXPECT_EQ(manager, manager->_localParticipantConfigListener.listenerData);
        // The pools go with the setting being 0, not 1: the first round expects a parameter pool
        // and the second expects none.
        EXPECT_EQ(enable == 0, manager->_participantDataPools.parameterPool != nullptr);
        EXPECT_EQ(0, manager->_verifyParticipantDiscoverySampleSignature)
            << "no authentication: no forwarder, no verification";
        // The cursors are expected in both rounds, as the tables exist whether or not endpoint
        // discovery is enabled.
        for (REDACursorPerWorker *c :
             {manager->_remoteParticipantCursors[0], manager->_remoteParticipantCursors[1],
              manager->_remoteWriterCursor, manager->_remoteReaderCursor,
              manager->_cookieCursors[0], manager->_cookieCursors[1]}) {
            EXPECT_NE(nullptr, c);
        }
        /* No endpoint listener before the first EDP. */
        EXPECT_TRUE(services[0].installed.empty());
        // The manager is destroyed within the loop so that the removal of its listener can be
        // checked while the participant is still there.
        destroyManager();
        EXPECT_EQ(nullptr, PRESParticipant_getLocalParticipantConfigListener(participant));
    }
}

TEST_F(PluginManagerTest, TablesTakeTheirBucketCountsAndFewerThanFourGiveOneList)
{
    createParticipant();
    DISCPluginManagerProperty property = DISCPluginManagerProperty_default();
    // The four values cover both sides of the limit: 7 and 64 are taken as they are, while 3 and
    // -1 both end as one bucket. A count that is too small, even a negative one, does not make
    // creation fail.
    property.remoteParticipantHashBuckets = 7;
    property.remoteWriterHashBuckets = 3;
    property.remoteReaderHashBuckets = 64;
    property.cookieHashBuckets = -1;
    ASSERT_NE(nullptr, createManager(property));
    const std::pair<REDACursorPerWorker *, int32_t> expected[] = {
        {manager->_remoteParticipantCursors[0], 7},
        {manager->_remoteWriterCursor, 1},
        {manager->_remoteReaderCursor, 64},
        {manager->_cookieCursors[0], 1}};
    for (const auto &[perWorker, buckets] : expected) {
        REDACursor *cursor = nullptr;
        // The count is not kept in the manager, so the test opens a cursor and reads it from the
        // table behind it. Each cursor is finished before the next one is started.
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker));
        EXPECT_EQ(buckets, cursor->table->records->bucketCount)
            << cursor->table->name;
        REDACursor_finish(cursor);
    }
}

// The two kinds have separate arrays and separate limits, so eight of one kind do not use up room
// for the other.
TEST_F(PluginManagerTest, EightRegistrationsOfEachKindAndTheNinthRefused)
{
    createParticipant();
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    const char *names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    for (int i = 0; i < 8; ++i) {
        // Each participant plug-in brings one bit of its own, bits 0 to 7, and the endpoint
        // plug-ins below bring bits 8 to 15. Together they make 0xFFFF, so a lost bit would show.
        DISCParticipantDiscoveryPlugin *h = addPdp(names[i], 1u << i);
        ASSERT_NE(nullptr, h);
        // The handle is the address of the array element, and its index equals the order of
        // registration. It is valid only as long as the manager is.
        EXPECT_EQ(&manager->_pdpPlugins[i], h) << "the handle lives in the manager";
        EXPECT_EQ(i, h->_index);
        EXPECT_EQ(manager, h->_manager);
        EXPECT_EQ(0, std::memcmp(h->_property, &properties.back(), DISC_PLUGIN_PROPERTY_SIZE));
        EXPECT_EQ(RecordingPlugin_compareCookies, h->_compareCookies);
    }
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(nullptr, addEdp(names[i], 0, 1, 0x100u << i));
    }
    EXPECT_EQ(0xFFFFu, manager->_pluginBuiltinEndpoints) << "every plug-in's bits ORed";
    {
        LogCapture log;
        // The refused plug-ins carry bit 16, which no accepted one has. Had a refusal come after
        // the bits were merged, the mask below would be 0x1FFFF.
        EXPECT_EQ(nullptr, addPdp("p8", 0x10000));
        EXPECT_TRUE(hasLine(log, "_numPdpPlugins exceeded maximum count 8")) << log.text();
        EXPECT_EQ(nullptr, addEdp("e8", 0, 1, 0x10000));
        EXPECT_TRUE(hasLine(log, "_numEdpPlugins exceeded maximum count 8")) << log.text();
    }
    EXPECT_EQ(8, DISCPluginManager_getPdpCount(manager));
    EXPECT_EQ(8, DISCPluginManager_getEdpCount(manager));
    EXPECT_EQ(0xFFFFu, manager->_pluginBuiltinEndpoints) << "refused plug-ins add nothing";
    // Eight registrations of each kind make 16 calls. The two refused ones add none, so the limit
    // is applied before the plug-in is called.
    const std::vector<std::string> calls = g_calls.take();
    EXPECT_EQ(16u, calls.size()) << "slot 1 once per accepted registration";
}

TEST_F(PluginManagerTest, EndpointListenersAreInstalledOncePerServiceAndRemovedAtShutdown)
{
    createParticipant();
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    // Both plug-ins serve service 0. The first one brings the listener in; the second only raises
    // that service's count to 2.
    ASSERT_NE(nullptr, addEdp("a", 0));
    ASSERT_NE(nullptr, addEdp("b", 0));
    ASSERT_EQ(1u, services[0].installed.size()) << "the second EDP of service 0 installs nothing";
    EXPECT_EQ(&manager->_localEndpointConfigListeners[0].listener, services[0].installed[0]);
    EXPECT_TRUE(services[1].installed.empty());
    // The first plug-in of service 1 installs that service's own listener. Each service has its
    // own listener and count in the manager.
    DISCEndpointDiscoveryPlugin *c = addEdp("c", 1);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1u, c->_serviceId);
    ASSERT_EQ(1u, services[1].installed.size());
    EXPECT_EQ(&manager->_localEndpointConfigListeners[1].listener, services[1].installed[0]);
    EXPECT_EQ(2, manager->_localEndpointConfigListeners[0].count);
    EXPECT_EQ(1, manager->_localEndpointConfigListeners[1].count);
    {
        LogCapture log;
        // Services 0 and 1 were accepted above, so 2 is the first id past the range, and the
        // failed call must leave the count of plug-ins at 3.
        EXPECT_EQ(nullptr, addEdp("d", 2));
        EXPECT_TRUE(hasLine(log, "bad parameter serviceId")) << log.text();
        // An int lends its address as the reader, because the call wants a pointer and is refused
        // over the kind.
        int reader = 0;
        EXPECT_FALSE(DISCPluginManager_registerBuiltinTopic(
            manager, 4, reinterpret_cast<PRESPsReader *>(&reader), nullptr, worker));
        EXPECT_TRUE(hasLine(log, "bad parameter kind")) << log.text();
    }
    EXPECT_EQ(3, DISCPluginManager_getEdpCount(manager));
    destroyManager();
    // Both services had a listener, so both are checked; a shutdown that looked only at the first
    // would leave the second pointing into a deleted manager.
    for (ListenerService &s : services) {
        EXPECT_EQ(nullptr, s.current) << "shutdown unhooked the endpoint listener";
    }
    EXPECT_EQ(nullptr, PRESParticipant_getLocalParticipantConfigListener(participant));
}

TEST_F(PluginManagerTest, AFailedEndpointListenerInstallationUndoesTheRegistration)
{
    createParticipant();
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    // The service's setter is replaced by one that returns 0, its answer for failure. The unary
    // plus turns the lambda into a plain function pointer, which the cast needs.
    services[0].service.base.setLocalEndpointConfigListener =
        reinterpret_cast<PRESServiceUntypedSlot>(+[](PRESService *, void *, REDAWorker *) {
            return 0;
        });
    {
        LogCapture log;
        // The plug-in brings the bits 0x30, so the mask checked below would be non-zero if the
        // registration were undone only in part.
        EXPECT_EQ(nullptr, addEdp("a", 0, 1, 0x30));
        EXPECT_TRUE(hasLine(log, "!set local endpoint config listener")) << log.text();
    }
    EXPECT_EQ(0, DISCPluginManager_getEdpCount(manager));
    EXPECT_EQ(0u, manager->_pluginBuiltinEndpoints);
    EXPECT_EQ(0, manager->_localEndpointConfigListeners[0].count);
    // Service 1 still has its working setter. The new plug-in gets index 0, which shows that the
    // failed one no longer holds its place.
    DISCEndpointDiscoveryPlugin *b = addEdp("b", 1, 1, 0x40);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, b->_index) << "the freed position is taken again";
}

TEST_F(PluginManagerTest, ASecondBuiltinTopicRegistrationKeepsTheFirst)
{
    createParticipant();
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    int first = 0;
    int second = 0;
    // The plus makes this a function pointer, so the stored transform can be compared with it at
    // the end.
    auto transform = +[](void *, const void *, void *) { return 1; };
    ASSERT_TRUE(DISCPluginManager_registerBuiltinTopic(
        manager, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, reinterpret_cast<PRESPsReader *>(&first),
        transform, worker));
    LogCapture log;
    // The second call reports success although it changes nothing, so a caller cannot tell from
    // the result that its reader was not taken. It passes a null transform, which would be found
    // below if it had replaced the first.
    EXPECT_TRUE(DISCPluginManager_registerBuiltinTopic(
        manager, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, reinterpret_cast<PRESPsReader *>(&second),
        nullptr, worker));
    EXPECT_TRUE(hasLine(log, "builtin topic already registered")) << log.text();
    EXPECT_EQ(reinterpret_cast<PRESPsReader *>(&first),
              manager->_builtinTopicReaders[DISC_BUILTIN_TOPIC_KIND_PUBLICATION]);
    EXPECT_EQ(transform, manager->_builtinTopicTransforms[DISC_BUILTIN_TOPIC_KIND_PUBLICATION]);
}

TEST_F(PluginManagerTest, AfterBeforeDeletedEveryEntryPointRefuses)
{
    createParticipant();
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    // The handle is obtained before the manager is disabled, since no plug-in can be registered
    // afterwards and the cookie call needs one.
    DISCParticipantDiscoveryPlugin *pdp = addPdp("p");
    ASSERT_NE(nullptr, pdp);
    PRESLocalParticipantConfigListener *l = &manager->_localParticipantConfigListener;
    // The listener's callback is called directly, which disables the manager while the participant
    // stays alive for the calls that follow.
    DISCPluginManager_onBeforeLocalParticipantDeleted(l, &guid, worker);
    ASSERT_EQ(1, manager->_disabled);
    // The calls recorded up to here, by the registration and the shutdown, are dropped, so that
    // the check at the end sees only what came after.
    g_calls.take();
    // The masks add bit 0x4 to the fixture's 0x3, because the refusals are counted by their log
    // lines.
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> all{0xFFFF, 0x7};
    const std::string refusal = "Plugin manager already disabled, call has no effect";
    LogCapture log;
    EXPECT_EQ(nullptr, addPdp("q"));
    EXPECT_EQ(nullptr, addEdp("e"));
    int reader = 0;
    EXPECT_FALSE(DISCPluginManager_registerBuiltinTopic(manager, 0,
                                                        reinterpret_cast<PRESPsReader *>(&reader),
                                                        nullptr, worker));
    DISCCookieHandle cookie;
    const DISCCookieValue value = {{1}};
    EXPECT_FALSE(DISCPluginManager_assertCookie(manager, nullptr, &cookie, 0, pdp, &value, worker));
    EXPECT_FALSE(DISCPluginManager_resumeEndpointDiscovery(manager, &guid, worker));
    DISCPluginManager_onAfterLocalParticipantEnabled(l, &guid, &participant->property, worker);
    DISCPluginManager_onAfterLocalParticipantPropertyChanged(l, &guid, &participant->property,
                                                             worker);
    DISCPluginManager_onBeforeRemoteParticipantIgnored(l, &guid, worker);
    const std::vector<std::string> lines = log.lines();
    // Eight calls were made, each of which must log the refusal once: two registrations of
    // plug-ins, one of a builtin topic, the cookie, the resumption and three listener callbacks.
    EXPECT_EQ(8, std::count_if(lines.begin(), lines.end(), [&](const std::string &s) {
                  return s.find(refusal) != std::string::npos;
              })) << log.text();
    EXPECT_TRUE(g_calls.take().empty()) << "nobody is called once disabled";
}

/* Each step starts from the same database: the manager of a complete
 * run deleted and the database cleaned after every run, so that no table
 * keeps records given back and every run makes the same allocations; the
 * sweep's steps are checked against a complete creation's allocations. */
TEST_F(PluginManagerTest, CreationFailsCleanlyAtEveryAllocation)
{
    createParticipant();
    DISCPluginManagerProperty property = DISCPluginManagerProperty_default();
    // With the setting at 0 the manager also makes its data pools, so their allocations are among
    // those the sweep lets fail.
    property.enableEndpointDiscovery = 0;
    // The first function makes the manager and the second takes it away again and cleans the
    // database. The number this gives is what the sweep has to arrive at.
    const int counted = jixtest::allocationsOf(
        [&] {
            LogCapture quiet; /* the failed creation logs */
            manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA,
                                            &property, worker);
        },
        [&] {
            destroyManager();
            return REDADatabase_cleanup(database, nullptr, worker) != 0;
        });
    jixtest::AllocationFailureSweep sweep("DISCPluginManager_new", 100000,
                                          jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        LogCapture log;
        // The worker's area entries are noted before the creation, so that entries left behind by
        // a failed one can be found.
        jixtest::AreaEntries held(worker);
        // The sweep is armed just before the creation and disarmed just after it, so that
        // allocations made by the log capture or the checks are neither failed nor counted.
        sweep.arm();
        DISCPluginManager *m = DISCPluginManager_new(participant, database, tableEA,
                                                     topicSemaphoreEA, &property, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // A run in which no allocation was made to fail must yield a manager. It is put in the
        // fixture's field because destroyManager works on that.
        if (complete) {
            ASSERT_NE(nullptr, m);
            manager = m;
            destroyManager();
        } else {
            // A failed creation has to return null, say so in the log and leave no listener on the
            // participant, which would otherwise point at memory already given back.
            EXPECT_EQ(nullptr, m) << "step " << sweep.step();
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
            EXPECT_EQ(nullptr, PRESParticipant_getLocalParticipantConfigListener(participant))
                << "step " << sweep.step() << " left the listener installed";
            // A manager returned in spite of the failure has been reported above; it is still
            // destroyed so that the next step starts without it.
            if (m != nullptr) {
                manager = m;
                destroyManager();
            }
        }
        EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker)) << "step " << sweep.step();
    }
    EXPECT_GT(sweep.allocations(), 0);
    // A creation that made fewer allocations in the sweep than in the counted run would mean that
    // some failure was never tried.
    EXPECT_EQ(counted, sweep.allocations()) << "the steps failed every allocation of a creation";
}

TEST_F(PluginManagerTest, AuthenticationInstallsTheForwarderThatSerializesTheAnnouncement)
{
    createParticipant(true);
    ASSERT_NE(nullptr, createManager(DISCPluginManagerProperty_default()));
    EXPECT_EQ(&DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER,
              participant->builtinChannelDiscoveryForwarder);
    // The default property is the same as in the tests without security. It is the participant's
    // authentication that turns the verification on.
    EXPECT_EQ(1, manager->_verifyParticipantDiscoverySampleSignature);

    uint32_t length = 0;
    // With no buffer the call only reports the length the announcement needs; the second call then
    // writes into a buffer of that size.
    ASSERT_TRUE(DISCPluginManager_transformSampleToCdr("DISCParticipant", 1, &guid, &length,
                                                       nullptr, &participant->property, 1));
    ASSERT_GT(length, 0u);
    // The buffer has eight bytes more than needed, all set to 0xEE, so a write past the stated
    // length changes a known value.
    std::vector<uint8_t> out(length + 8, 0xEE);
    // The length goes in as the room available and comes back as the number of bytes written.
    uint32_t written = length;
    ASSERT_TRUE(DISCPluginManager_transformSampleToCdr("DISCParticipant", 1, &guid, &written,
                                                       out.data(), &participant->property, 1));
    EXPECT_EQ(length, written);
    /* The announcement plug-in's own bytes for the same body. */
    DISCBuiltinTopicParticipantData data = {};
    DISCBuiltinTopicParticipantParameter body = {};
    data.parameter = &body;
    // The body starts from the plug-in's defaults and then takes seven values from the
    // participant's property. A further field taken over by the forwarder has to be added here
    // too, or the bytes will differ.
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&data);
    body.protocolVersion = participant->property.protocolVersion;
    body.vendorId = participant->property.vendorId;
    body.leaseDuration = participant->property.participantLivelinessLeaseDuration;
    body.ProductVersion = participant->property.productVersion;
    body.pluginPromiscuityKind = participant->property.pluginPromiscuityKind;
    body.builtinEndpointMask = participant->property.builtinEndpointMask;
    body.vendorBuiltinEndpointMask =
        participant->property.discoverySettings.vendorBuiltinEndpointMask;
    std::vector<uint8_t> expected(length, 0);
    uint32_t expectedLength = length;
    ASSERT_TRUE(DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
        reinterpret_cast<char *>(expected.data()), &expectedLength, &guid, &body, 1));
    // The lengths must agree before the bytes are compared, since the comparison runs over the
    // expected buffer and reads as many bytes from the other.
    ASSERT_EQ(length, expectedLength);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(0xEE, out[length]) << "nothing written past the length";

    /* The participant's own serialization goes through it. */
    PRESParticipantOctetBuffer buffer = {};
    // This call names no forwarder: the participant uses the one installed on it. The buffer it
    // fills is the caller's to free.
    ASSERT_TRUE(PRESParticipant_serializeParticipantBuiltinTopicData(
        participant, &buffer, &guid, &participant->property, 1));
    EXPECT_EQ(length, buffer.length);

    struct Case {
        const char *name;
        int32_t service;
        const char *text;
    };
    // Each case has one wrong argument. The first keeps service 1 with another topic name, the
    // second keeps the right name with service 0, so each message belongs to one check.
    for (const Case &c : {Case{"DISCParticipantState", 1, "!unexpected channel topic name"},
                          Case{"DISCParticipant", 0, "!unexpected service-id"}}) {
        LogCapture log;
        uint32_t n = 0;
        EXPECT_FALSE(DISCPluginManager_transformSampleToCdr(c.name, c.service, &guid, &n, nullptr,
                                                            &participant->property, 1));
        EXPECT_TRUE(hasLine(log, c.text)) << log.text();
    }
    // The manager is destroyed here, not in the teardown, so that the removal of the forwarder can
    // be seen. The serialized buffer does not depend on the manager and is freed afterwards.
    destroyManager();
    EXPECT_EQ(nullptr, participant->builtinChannelDiscoveryForwarder);
    JIXOsapiHeap_freeBufferAligned(buffer.pointer);
}

TEST(PluginManagerLogTest, VerbosityMasks)
{
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> keep{0xFFFF, 1};
    struct Case {
        int verbosity;
        int mask;
    };
    // Verbosity v sets the lowest v + 1 bits: 0 gives 0x1, 1 gives 0x3 and 30 gives 0x7FFFFFFF.
    // From 31 on all 32 bits are set, which reads as -1, and a negative verbosity gives 0. The
    // cases 30, 31 and 40 guard the edge where a plain shift would overflow.
    for (const Case &c : {Case{-1, 0}, Case{0, 0x1}, Case{1, 0x3}, Case{30, 0x7FFFFFFF},
                          Case{31, -1}, Case{40, -1}}) {
        // The submodule mask is passed through as given; only the instrumentation mask is derived
        // from the verbosity.
        DISCLog_setVerbosity(0x6, c.verbosity);
        int submodule = 0;
        int instrumentation = 0;
        DISCLog_getBitmaps(&submodule, &instrumentation);
        EXPECT_EQ(0x6, submodule);
        EXPECT_EQ(c.mask, instrumentation) << c.verbosity;
    }
}

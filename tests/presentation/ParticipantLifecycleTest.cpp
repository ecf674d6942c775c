/* The participant's life on a passive facade: enable (idempotent, all or
 * nothing for the transport information, the purge listener's start),
 * post-enable, enable-all, preShutdown, destroy-all (vendor-specific and
 * builtin topics stay), the wake-up and the shutdown's refusals, which
 * change nothing and may be retried. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantLifecycle.h"

#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/RemoteParticipantPurge.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "ProcessThreads.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Looked up by name in everyTable. A wrong name here fails the check for presence, but would pass
// the check for absence unnoticed, so the shutdown test asks for presence first and for absence
// only after the cleanup.
const char *const kTables[] = {"string", "typeObject", "localType", "localTopic",
                               "flowController", "contentFilteredTopic", "contentFilterType",
                               "contentFilteredGroup", "topicType", "remoteParticipant",
                               "ignoredEntity", "ignoredLocator", "topicSemaphore",
                               "locatorRemoteParticipant"};

/* Discovery's listener double: counts each slot the participant calls. */
struct ConfigListener {
    // Has to stay the first member: of() turns the address of this base back into the address of
    // the whole double, which holds only at offset zero. The empty initializer leaves null the
    // slots that the constructor does not set.
    PRESLocalParticipantConfigListener base = {};
    int enabled = 0;
    int beforeDeleted = 0;
    int afterDeleted = 0;
    MIGRtpsGuid lastGuid = {};

    // The lambdas capture nothing, so that they convert to plain function pointers. Each finds its
    // counters through the listener pointer it is handed.
    ConfigListener()
    {
        base.onAfterLocalParticipantEnabled = [](PRESLocalParticipantConfigListener *l,
                                                 const MIGRtpsGuid *guid,
                                                 const PRESParticipantProperty *, REDAWorker *) {
            of(l)->lastGuid = *guid;
            ++of(l)->enabled;
        };
        // The two deletion slots are stored under an untyped function pointer. The inner
        // static_cast turns the lambda into a pointer of the real signature, which the compiler
        // checks; only then may reinterpret_cast change the type. A change to the signature must
        // be made in the lambda and in PRESLocalParticipantDeletedFunction alike.
        base.onBeforeLocalParticipantDeleted = reinterpret_cast<PRESServiceUntypedSlot>(
            static_cast<PRESLocalParticipantDeletedFunction>(
                [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *, REDAWorker *) {
                    ++of(l)->beforeDeleted;
                }));
        base.onAfterLocalParticipantDeleted = reinterpret_cast<PRESServiceUntypedSlot>(
            static_cast<PRESLocalParticipantDeletedFunction>(
                [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *, REDAWorker *) {
                    ++of(l)->afterDeleted;
                }));
    }
    // Valid only for a pointer to the base member of a ConfigListener; any other listener would be
    // read as counters that are not there.
    static ConfigListener *of(PRESLocalParticipantConfigListener *l)
    {
        return reinterpret_cast<ConfigListener *>(l);
    }
};

// Makes a list of one loopback locator. The port is all that differs between two lists, so a test
// tells by it which list was stored: locatorList(7410) and locatorList(7411) are otherwise equal.
PRESLocatorQosPolicy locatorList(int32_t port)
{
    PRESLocatorQosPolicy list;
    // Clears the unused locators and the address bytes not set below. Bytes 12 to 15 then read
    // 127, 0, 0, 1, where the two zeros come from here.
    std::memset(&list, 0, sizeof list);
    list.count = 1;
    list.locators[0].kind = 1;
    list.locators[0].port = static_cast<uint32_t>(port);
    list.locators[0].address[12] = 127;
    list.locators[0].address[15] = 1;
    return list;
}

class ParticipantLifecycleTest : public ParticipantFixture {
protected:
    // A member and not a local of SetUp, so that it exists from before SetUp until after the
    // tear-down, and thus around each LogCapture of the tests.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    /* 1 once the purge listener's event was posted. */
    int purgeStarted() const
    {
        // The acquire load keeps the read well defined even while another thread writes the flag.
        // The participant has to exist, as the pointers are followed unchecked.
        return __atomic_load_n(&participant->remoteParticipantPurgeListener->started,
                               __ATOMIC_ACQUIRE);
    }

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        // The channel double is a global, so what an earlier test left in it would otherwise be
        // seen by this one.
        g_livelinessChannel.reset();
    }

    // Needs a created participant, and has to be called again for each new one. The listener
    // belongs to the fixture, so its counts run on from one participant to the next.
    void attachListener()
    {
        PRESParticipantTestSupport_setConfigListener(participant, &listener.base);
    }

    // Uses the type name "T", so registerType comes first in each test that makes topics. The
    // reason is dropped: a caller sees a refusal as a null result. The topic is not enabled yet
    // when it is returned.
    PRESTopic *topic(const char *name, uint32_t kind, int vendorSpecific = 0)
    {
        int reason = 0;
        PRESTopicProperty property = PRESTopicProperty_default();
        property.vendorSpecificEntity = vendorSpecific;
        return PRESParticipant_createTopic(participant, &reason, nullptr, name, "T", kind,
                                           &property, nullptr, 0, worker);
    }
    // The expression is the same for all filters, since the tests look at which filters are left
    // and not at what they let through.
    PRESContentFilteredTopic *filtered(const char *name, PRESTopic *related, int vendorSpecific)
    {
        int reason = 0;
        PRESContentFilteredTopicProperty property;
        // Starts from the participant's defaults and changes only the vendor-specific flag, which
        // decides whether destroy-all takes the filter.
        PRESParticipant_getDefaultContentFilteredTopicProperty(&property);
        property.immutable.vendorSpecificEntity = vendorSpecific;
        return PRESParticipant_createContentFilteredTopic(participant, &reason, name, related,
                                                          "x > 1", nullptr, 0, nullptr, &property,
                                                          worker);
    }
    // Returns -1 when no cursor could be started, so that a failure is not mistaken for an empty
    // table. The count is read before the cursor is finished.
    int filteredCount()
    {
        REDACursor *c = PRESTest_startCursor(participant->contentFilteredTopicCursorPerWorker,
                                             "contentFilteredTopic", worker);
        if (c == nullptr) return -1;
        const int count = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return count;
    }
    // A failed ASSERT here ends only this helper and not the calling test, which then goes on and
    // fails at its first topic.
    void registerType()
    {
        PRESTypePlugin plugin = plainPlugin();
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerType(participant, &reason, &plugin, "T", nullptr,
                                                 worker));
    }
    // Stops at the first table that does not match and names it. The pointer is turned into a bool
    // to be compared with the wanted state: with present false, a table that is found counts as a
    // mismatch and is reported as left.
    bool everyTable(bool present)
    {
        for (const char *name : kTables) {
            if (static_cast<bool>(REDADatabase_findTable(database, nullptr, name, worker)) !=
                present) {
                ADD_FAILURE() << name << (present ? " missing" : " left");
                return false;
            }
        }
        return true;
    }
    /* Deletes a participant whose shutdown removed its tables. */
    void deleteShutDown()
    {
        // The pointer is cleared after the delete, so that nothing later reaches the deleted
        // participant through it.
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
        participant = nullptr;
    }

    // A member, so that it is still alive while the fixture tears down a participant that it was
    // attached to; a local of the test body would be gone by then.
    ConfigListener listener;
};

TEST_F(ParticipantLifecycleTest, EnableCopiesOnceAndTwiceChangesNothing)
{
    PRESParticipantProperty property = passiveProperty();
    // Room for just the two entries that are passed below; the next test passes one more than
    // fits.
    property.transportInfoListMaxLength = 2;
    createParticipant(property);
    // Kept from before the enable, so that the check below shows which bits were added, whatever
    // the mask started with.
    const uint32_t maskBefore = participant->property.discoverySettings.vendorBuiltinEndpointMask;
    // Three different ports, so that lists stored in each other's place would show.
    const PRESLocatorQosPolicy unicast = locatorList(7410);
    const PRESLocatorQosPolicy metaUnicast = locatorList(7411);
    const PRESLocatorQosPolicy metaMulticast = locatorList(7400);
    PRESTransportInfo infos[3] = {{1, 9000}, {2, 65000}, {3, 1024}};
    // Covers the first two of the three entries; the third lies outside the sequence.
    const PRESTransportInfoSeq two = {2, 2, infos};
    // Neither of the two values the call writes, 1 for a first enable and 0 for a repeated one, so
    // an untouched variable cannot pass.
    int32_t autoEnable = -1;
    ASSERT_TRUE(PRESParticipant_enable(participant, &autoEnable, &unicast, &metaUnicast,
                                       &metaMulticast, &two, worker));
    EXPECT_EQ(1, autoEnable);
    EXPECT_TRUE(PRESParticipant_isEnabled(participant));
    // A reference and not a copy, so that the checks after the second enable read the
    // participant's present state.
    const PRESParticipantProperty &s = participant->property;
    EXPECT_EQ(7410u, s.defaultUnicastLocators.locators[0].port);
    EXPECT_EQ(7411u, s.metatrafficUnicastLocators.locators[0].port);
    EXPECT_EQ(7400u, s.metatrafficMulticastLocators.locators[0].port);
    EXPECT_EQ(maskBefore | 0x3u, s.discoverySettings.vendorBuiltinEndpointMask);
    ASSERT_EQ(2u, s.transportInfo.length);
    EXPECT_EQ(65000, s.transportInfo.elements[1].messageSizeMax);
    // Seconds and fraction are added, so that a time counts as set when just one of the two parts
    // is not zero. The enable itself leaves this refresh time, as no refresh is called here.
    EXPECT_NE(0, PRESParticipant_loadRefreshTime(participant).sec +
                     static_cast<int64_t>(PRESParticipant_loadRefreshTime(participant).frac));
    EXPECT_EQ(1, purgeStarted()) << "purging on liveliness by default";

    /* Again with other lists: nothing changes, the out-parameter reads 0. */
    const PRESLocatorQosPolicy other = locatorList(9999);
    autoEnable = -1;
    // A repeated enable succeeds too, so callers learn only from the out-parameter whether this
    // call did the work. Had port 9999 been copied, the 7410 below would be gone.
    ASSERT_TRUE(PRESParticipant_enable(participant, &autoEnable, &other, &other, &other, &two,
                                       worker));
    EXPECT_EQ(0, autoEnable);
    EXPECT_EQ(7410u, s.defaultUnicastLocators.locators[0].port);
    EXPECT_EQ(1, purgeStarted());
}

TEST_F(ParticipantLifecycleTest, SurplusTransportInformationIsNotStored)
{
    PRESParticipantProperty property = passiveProperty();
    property.transportInfoListMaxLength = 2;
    // Class 5 occurs in none of the entries offered to the enable, so the check below can tell the
    // old entry from a new one.
    PRESTransportInfo initial = {5, 100};
    property.transportInfo = {1, 1, &initial};
    createParticipant(property);
    PRESTransportInfo infos[3] = {{1, 9000}, {2, 65000}, {3, 1024}};
    const PRESTransportInfoSeq three = {3, 3, infos};
    // Three entries against room for two: the list is neither cut to two nor does it fail the
    // enable. The participant becomes enabled with the transport information it had.
    ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr, &three,
                                       worker));
    EXPECT_TRUE(PRESParticipant_isEnabled(participant));
    ASSERT_EQ(1u, participant->property.transportInfo.length);
    EXPECT_EQ(5, participant->property.transportInfo.elements[0].classId);
    // The initial sequence had a maximum of 1, so the 2 comes from transportInfoListMaxLength: the
    // room is set by the property and not by the first list.
    EXPECT_EQ(2u, participant->property.transportInfo.maximum);
}

TEST_F(ParticipantLifecycleTest, PurgeListenerStartsOnlyWhenAskedFor)
{
    // Each case fixes the purge kind, whether posting the event is made to fail, and the expected
    // value of the started flag. A text is given only where a log line is expected.
    struct Case {
        const char *what;
        int32_t purgeKind;
        int failStart;
        int expectStarts;
        const char *text;
    } cases[] = {
        {"no purging, no stateless discovery", 0, 0, 0, nullptr},
        {"purging on liveliness", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, 0, 1, nullptr},
        {"start refused", PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, 1, 0,
         "!start checking remote participant liveliness"},
    };
    for (const Case &c : cases) {
        g_livelinessChannel.reset();
        PRESParticipantProperty property = passiveProperty();
        property.remoteParticipantPurgeKind = c.purgeKind;
        createParticipant(property);
        /* Without an event generator the listener's event cannot be posted. */
        JIXEventGenerator *generator = participant->facade->eventGenerator;
        // Taken away only after creation, so that the participant itself is built normally and
        // only the start within the enable fails.
        if (c.failStart) participant->facade->eventGenerator = nullptr;
        LogCapture capture;
        // The enable is expected to succeed in all three cases: a purge listener that could not be
        // started is logged but does not undo or fail the enable.
        EXPECT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, worker))
            << c.what;
        // Put back straight after the call, before destroyParticipant uses the facade again.
        participant->facade->eventGenerator = generator;
        EXPECT_EQ(c.expectStarts, purgeStarted()) << c.what;
        if (c.text != nullptr) {
            EXPECT_TRUE(capture.contains(c.text)) << c.what << ": " << capture.text();
        }
        // The next case creates its own participant in the same fixture member, so this one has to
        // go first.
        destroyParticipant();
    }
    /* Stateless participant discovery starts it without purging. */
    g_livelinessChannel.reset();
    PRESParticipantProperty property = passiveProperty();
    property.remoteParticipantPurgeKind = 0;
    createParticipant(property);
    // Set directly on the participant, after creation and before the enable, which reads it. With
    // the purge kind at 0 this flag is the only ground left for starting the listener.
    participant->participantDiscoveryStateless = 1;
    EXPECT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       worker));
    EXPECT_EQ(1, purgeStarted());
}

TEST_F(ParticipantLifecycleTest, PostEnableTellsDiscoveryAndMakesTheTrustedState)
{
    createParticipant();
    attachListener();
    ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       worker));
    ASSERT_TRUE(PRESParticipant_postEnable(participant, worker));
    EXPECT_EQ(1, participant->postEnabled);
    EXPECT_EQ(1, listener.enabled);
    // Shows that the listener was handed this participant's own guid and not an empty one.
    EXPECT_EQ(guid.hostId, listener.lastGuid.hostId);
    destroyParticipant();

    /* With authentication, a refused trusted state fails the post-enable. */
    g_trustForwarder.reset();
    // Makes the forwarder double refuse the trusted state; the reset before it drops what earlier
    // tests had set.
    g_trustForwarder.trustedStateResult = 0;
    PRESParticipantSecurity security = {};
    security.forwarder = &g_trustForwarder.table;
    PRESParticipantProperty property = passiveProperty();
    property.securityEnabled = 1;
    // Created directly, so that the security argument can be passed along with the property. It
    // takes the same guid and tables as the first participant, which was destroyed above.
    participant = PRESParticipant_new(&guid, configurator, factory, database, clock, clock, tableEA,
                                      topicSemaphoreEA, nullptr, nullptr, &property, nullptr, 0,
                                      &security, nullptr, nullptr, nullptr, worker);
    ASSERT_NE(nullptr, participant);
    LogCapture capture;
    // Called without an enable before it: the call still gets as far as the trusted state, and the
    // log text shows that this is the step that failed.
    EXPECT_FALSE(PRESParticipant_postEnable(participant, worker));
    EXPECT_TRUE(capture.contains("!update trusted state")) << capture.text();
    // The flag reads 1 although the call failed, so it tells that post-enable was run and not that
    // it succeeded.
    EXPECT_EQ(1, participant->postEnabled);
    EXPECT_EQ(0, worker->level) << "tableEA left";
}

TEST_F(ParticipantLifecycleTest, EnableAllEnablesTopicsThenServices)
{
    createParticipant();
    registerType();
    std::vector<std::string> order;
    RecordingService service("ps");
    // The double writes its name and the called operation into the shared vector. A second
    // enableAllEntities call, or any other recorded call, would make the comparison below fail.
    service.shared = &order;
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    PRESTopic *a = topic("A", PRES_TOPIC_KIND_USER);
    PRESTopic *b = topic("B", PRES_TOPIC_KIND_USER);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_FALSE(PRESTopic_isEnabled(a));
    // Starts at a value that is not the expected code, so that the OK below must have been written
    // by the call.
    int reason = -1;
    ASSERT_TRUE(PRESParticipant_enableAllEntities(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(PRESTopic_isEnabled(a));
    EXPECT_TRUE(PRESTopic_isEnabled(b));
    EXPECT_EQ((std::vector<std::string>{"ps.enableAllEntities"}), order);

    /* A refusing service: the walk reports its reason. */
    service.enableAllResult = 0;
    // A reason the walk would hardly make up itself, so finding it below shows that the service's
    // own reason was handed through. Both topics are enabled by now, which leaves the service as
    // the cause of the failure.
    service.refusalReason = PRES_RETCODE_OUT_OF_RESOURCES;
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_enableAllEntities(participant, &reason, worker));
        EXPECT_TRUE(capture.contains("!enable service")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);

    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, &reason, a, worker));
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, &reason, b, worker));
    // The service is a local of this test while the participant outlives the body, so it has to be
    // removed before it goes out of scope.
    ASSERT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
}

TEST_F(ParticipantLifecycleTest, PreShutdownTellsOnce)
{
    createParticipant();
    attachListener();
    ASSERT_TRUE(PRESParticipant_preShutdown(participant, worker));
    // The second call succeeds as well but does not reach the listener again, which keeps
    // beforeDeleted at 1.
    ASSERT_TRUE(PRESParticipant_preShutdown(participant, worker));
    EXPECT_EQ(1, listener.beforeDeleted);
    // preShutdown leaves the state alone; in the shutdown test below it is preShutdownWakeup that
    // brings the participant to WOKEN.
    EXPECT_EQ(PRES_PARTICIPANT_STATE_CREATED, participant->state);
}

TEST_F(ParticipantLifecycleTest, DestroyAllLeavesTheMiddlewaresTopics)
{
    createParticipant();
    registerType();
    RecordingService service("ps");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    PRESTopic *user = topic("user", PRES_TOPIC_KIND_USER);
    ASSERT_NE(nullptr, user);
    PRESTopic *found = topic("found", PRES_TOPIC_KIND_USER);
    ASSERT_NE(nullptr, found);
    int reason = 0;
    ASSERT_TRUE(PRESTopic_enable(found, &reason, worker));
    // No waiting time: the topic exists already, so the search has to answer at once, and with the
    // very pointer that creation returned.
    const JIXNtpTime noWait = {0, 0};
    ASSERT_EQ(found, PRESParticipant_findTopic(participant, "found", nullptr, &noWait, worker));
    PRESTopic *vendor = topic("vendor", PRES_TOPIC_KIND_USER_VENDOR, 1);
    ASSERT_NE(nullptr, vendor);
    ASSERT_NE(nullptr, topic("builtin", PRES_TOPIC_KIND_BUILTIN, 1));
    ASSERT_NE(nullptr, topic("internal", PRES_TOPIC_KIND_INTERNAL, 1));

    /* The application's filtered topic goes before its related topic; the
     * middleware's stays. */
    ASSERT_NE(nullptr, filtered("user filter", user, 0));
    // Two filters exist from here on. Destroy-all takes the one over "user" and keeps this one,
    // which filteredCount shows as 1 afterwards.
    ASSERT_NE(nullptr, filtered("own filter", vendor, 1));

    ASSERT_TRUE(PRESParticipant_destroyAllEntities(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "user", worker))
        << "the filtered topic over it went first";
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "found", worker))
        << "a found topic goes as well";
    EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, "vendor", worker));
    EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, "builtin", worker));
    EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, "internal", worker));
    EXPECT_EQ(1, std::count(service.calls.begin(), service.calls.end(), "destroyAllEntities"));
    EXPECT_EQ(1, filteredCount()) << "the middleware's filter stays";

    /* A failing service is reported and the walk goes on. */
    PRESTopic *second = topic("second", PRES_TOPIC_KIND_USER);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, filtered("second filter", second, 0));
    // The service now refuses, yet the second topic and its filter still have to go: the count
    // stays at 1, for the middleware's filter alone.
    service.destroyAllResult = 0;
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_destroyAllEntities(participant, &reason, worker));
        EXPECT_TRUE(capture.contains("!delete service entities")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason) << "the last failure's reason";
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "second", worker));
    EXPECT_EQ(1, filteredCount());
    EXPECT_EQ(0, worker->level);
    // The service double lives on this test's stack, so the participant must let go of it before
    // the body ends.
    ASSERT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
}

/* A topic record that cannot be opened (here: held open through another
 * cursor of the same worker, as a caller inside an operation on it would,
 * with the table locked)
 * stays, and destroy-all reports that it left it. Once the record is free
 * again a second destroy-all takes it. */
TEST_F(ParticipantLifecycleTest, DestroyAllReportsATopicItCouldNotOpen)
{
    createParticipant();
    registerType();
    PRESTopic *held = topic("held", PRES_TOPIC_KIND_USER);
    ASSERT_NE(nullptr, held);
    ASSERT_NE(nullptr, topic("free", PRES_TOPIC_KIND_USER));
    /* the table locked, then the record opened: the areas in their order */
    REDACursor *cursor = PRESTest_startCursor(participant->localTopicSecondCursorPerWorker,
                                              "localTopic", worker, true);
    ASSERT_NE(nullptr, cursor);
    // Reaches the record through the weak reference the topic keeps to itself, so the cursor
    // stands on exactly this topic.
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, PRESTopic_getSelfWR(held)));
    // Opening the area for modification is what holds the record: until the cursor is finished,
    // the walk cannot open it a second time.
    ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(cursor, nullptr));
    int reason = PRES_RETCODE_OK;
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_destroyAllEntities(participant, &reason, worker));
        EXPECT_TRUE(capture.contains("!modify localTopic")) << capture.text();
    }
    // A record that could not be opened gives the general error, unlike the failing service in the
    // test before, which gave PRECONDITION_NOT_MET.
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    // Lets go of the record and the table. It has to come before the second destroy-all, which
    // would otherwise fail on the same record again.
    REDACursor_finish(cursor);
    EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, "held", worker));
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "free", worker))
        << "the walk went on past the held record";

    ASSERT_TRUE(PRESParticipant_destroyAllEntities(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "held", worker));
    EXPECT_EQ(0, worker->level);
}

/* Discovery and the participant channels make their topics of the
 * internal kind with the default topic property, which carries no
 * vendor-specific flag, and hold them until their own shutdown: destroy-all
 * leaves them, with the owner's endpoints on them or before it made any,
 * and succeeds. */
TEST_F(ParticipantLifecycleTest, DestroyAllLeavesInternalTopicsMadeWithTheDefaultProperty)
{
    createParticipant();
    registerType();
    const struct {
        const char *name;
        int32_t endpoints;
    } cases[] = {{"channel topic with its endpoints", 2},
                 {"discovery topic before its endpoints", 0}};
    for (const auto &c : cases) {
        PRESTopic *internal = topic(c.name, PRES_TOPIC_KIND_INTERNAL); /* as they make it */
        ASSERT_NE(nullptr, internal) << c.name;
        if (c.endpoints != 0) {
            // Raises the count in the topic's record directly, so that no endpoints have to be
            // created. The count of 2 stands for an owner that still uses the topic.
            ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
                participant, PRESTopic_getSelfWR(internal), c.endpoints, worker))
                << c.name;
        }
    }
    ASSERT_NE(nullptr, topic("user", PRES_TOPIC_KIND_USER));
    // Starts as an error, so that the OK checked below must have been written by the call.
    int reason = PRES_RETCODE_ERROR;
    {
        LogCapture capture;
        EXPECT_TRUE(PRESParticipant_destroyAllEntities(participant, &reason, worker))
            << capture.text();
        // A topic in use would be refused with this text. Its absence shows that internal topics
        // are passed over and not tried and refused.
        EXPECT_FALSE(capture.contains("endpoints on topic")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "user", worker));
    for (const auto &c : cases) {
        EXPECT_NE(nullptr, PRESParticipant_lookupTopic(participant, c.name, worker))
            << c.name << " was taken from its owner";
    }
    EXPECT_EQ(0, worker->level);
}

TEST_F(ParticipantLifecycleTest, ShutdownRefusalsChangeNothingAndMayBeRetried)
{
    struct Case {
        const char *what;
        bool topicLeft;
        bool serviceLeft;
        const char *warning;
    } cases[] = {
        {"a topic left", true, false, "has 1 topics on participant"},
        {"a service left", false, true, "has 1 services on participant"},
    };
    for (const Case &c : cases) {
        // Counted before the participant exists, so that the comparison after the shutdown covers
        // its whole life.
        const int threadsBefore = processThreadCount();
        createParticipant();
        attachListener();
        // The listener is shared by both cases and ends the first one at 2; without this the
        // second case would start from there.
        listener.afterDeleted = 0;
        registerType();
        PRESTopic *left = c.topicLeft ? topic("left", PRES_TOPIC_KIND_USER) : nullptr;
        RecordingService service("ps");
        if (c.serviceLeft) {
            ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        }
        ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, worker));
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker)) << c.what;
        EXPECT_EQ(PRES_PARTICIPANT_STATE_WOKEN, participant->state) << c.what;
        {
            LogCapture capture;
            // The refused shutdown still calls the listener, hence 1 here and 2 after the retry.
            // The tables, the registered type and the WOKEN state must be as they were, or the
            // retry would find half a participant.
            EXPECT_FALSE(PRESParticipant_shutdown(participant, &reason, worker)) << c.what;
            EXPECT_TRUE(capture.contains(c.warning)) << c.what << ": " << capture.text();
        }
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason) << c.what;
        EXPECT_EQ(1, listener.afterDeleted) << c.what << ": told also on refusal";
        EXPECT_TRUE(everyTable(true)) << c.what;
        EXPECT_NE(nullptr, PRESParticipant_lookupTypePlugin(participant, "T", worker))
            << c.what << ": the type stays registered";
        EXPECT_EQ(PRES_PARTICIPANT_STATE_WOKEN, participant->state) << c.what;
        EXPECT_EQ(0, worker->level) << c.what;

        // Clears away exactly what caused the refusal. Nothing else is repeated, neither the
        // enable nor the wake-up, before shutdown is called again.
        if (left != nullptr) {
            ASSERT_TRUE(PRESParticipant_destroyTopic(participant, &reason, left, worker));
        }
        if (c.serviceLeft) {
            ASSERT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
        }
        ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker)) << c.what;
        // The reason reads ERROR even though the call succeeded, so it means something only when
        // the result is false.
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << c.what << ": callers go by the result";
        EXPECT_EQ(PRES_PARTICIPANT_STATE_SHUT_DOWN, participant->state) << c.what;
        EXPECT_EQ(2, listener.afterDeleted) << c.what;
        EXPECT_EQ(threadsBefore, processThreadCount())
            << c.what << ": a passive participant runs none";
        deleteShutDown();
        /* Removed tables go at the database's next cleanup. */
        int empty = 0;
        // The shutdown only marks the tables for removal; they can still be found until this
        // cleanup has run, so the check for absence has to follow it.
        REDADatabase_cleanup(database, &empty, worker);
        EXPECT_TRUE(everyTable(false)) << c.what;
    }
}

}  // namespace

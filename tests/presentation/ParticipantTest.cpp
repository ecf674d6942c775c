/* The presentation participant's creation and deletion: on a real active
 * database with the active facade's threads over UDPv4, and passive; the
 * fourteen tables and their bucket counts, the builtin filter, the user
 * object layout, the optional pools, and the allocation-failure sweeps. */
#include "presentation/Participant.h"

#include "presentation/ContentFilterType.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/RemoteParticipantPurge.h"

#include "ActiveParticipantFixture.h"
#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "ProcessThreads.h"
#include "reliability/ActiveFacadeTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

namespace {

/* Bucket count of the table a per-worker cursor is bound to. */
int bucketsOf(REDACursorPerWorker *perWorker, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    // A cursor that cannot be started gives -1, which matches no expected bucket count, so the
    // caller's comparison fails.
    if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker)) return -1;
    // The table is reached through the cursor, so the count is read before the cursor is finished.
    const int buckets = cursor->table->records->bucketCount;
    REDACursor_finish(cursor);
    return buckets;
}

/* The placeholder filter answers as it should. */
void expectDefaultFilter(PRESParticipant *p, REDAWorker *worker)
{
    PRESContentFilterTypeFunctions f = {};
    // A failed ASSERT leaves only this helper. The calling test goes on, and the null function
    // pointers below are not called.
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(p, "JIXSQLFILTER", &f, nullptr, 0, worker));
    // Starts at a value other than 0, so that a compile which never writes its error output is
    // noticed.
    int32_t error = 7;
    // The compiled form is a fixed marker and not a real object: it is compared as an address and
    // must not be read.
    EXPECT_EQ(reinterpret_cast<void *>(0xDEADC0DEu),
              f.compile(0, f.filterObject, "x > 1", nullptr, 0, nullptr, "T", nullptr, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(1, f.evaluate(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, f.evaluateOnSerialized(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, f.query(0, nullptr, nullptr, nullptr));
    // This type counts as builtin, while the types that the service tests register with 0 in that
    // argument do not.
    EXPECT_EQ(1, f.isBuiltin);
    EXPECT_EQ(nullptr, f.writerCompile);
}

// Creates participants over the active database and deletes them again within each test. A test
// calls destroy itself for each participant that create gave it.
class ActiveParticipantTest : public ActiveParticipantFixture {
protected:
    PRESParticipant *create(const PRESParticipantProperty *property)
    {
        // A null property is passed straight on and makes the participant take its defaults.
        return PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock, clock,
                                   tableEA, topicSemaphoreEA, &reports.listener, nullptr, property,
                                   nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker);
    }

    void destroy(PRESParticipant *p)
    {
        // The tables are removed first and the participant is deleted afterwards. The number
        // removed has to be the full table count, so a table that was never made shows up here.
        EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(p, worker));
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_delete(p, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
    }

    MIGRtpsGuid guid = {0x7f000001, 0x20, 0x30, 0x1c1};
};

TEST_F(ActiveParticipantTest, DefaultsOnAnActiveDatabaseRunTheFacadeThreads)
{
    PRESParticipant *p = create(nullptr);
    ASSERT_NE(nullptr, p);
    // The event thread starts on its own time, so the test waits for its report and does not look
    // just once.
    EXPECT_TRUE(eventually([&] { return reports.startedWithPrefix("rEvt") == 1; }));
    /* The event thread runs: it is a thread of the process beside this one,
     * named by the thread factory as the reports show. Dispatcher threads
     * start with the first flow controller's token bucket, not here. */
    EXPECT_GE(processThreadCount(), 2);
    EXPECT_EQ(1u, reports.snapshot().count("rEvt0000"));

    EXPECT_EQ(PRES_PARTICIPANT_STATE_CREATED, p->state);
    EXPECT_EQ(p, p->participant);
    EXPECT_EQ(database, PRESParticipant_getDatabase(p));
    EXPECT_EQ(0, p->property.isPassive);
    EXPECT_EQ(0x0201, p->property.protocolVersion);
    EXPECT_EQ(0x0177, p->property.vendorId);
    EXPECT_EQ(nullptr, p->userObject);
    EXPECT_EQ(nullptr, p->sampleHashFastBufferPool);
    EXPECT_EQ(0, p->participantDiscoveryStateless);
    EXPECT_NE(nullptr, p->typeObjectFactory);
    EXPECT_NE(nullptr, p->typeObjectSerializationBuffer);
    // The nonce is never 0 and fits a positive signed 32-bit number, which gives the range 1 to
    // 0x7fffffff.
    EXPECT_GE(p->sessionNonce, 1u);
    EXPECT_LE(p->sessionNonce, 0x7fffffffu);
    EXPECT_EQ(60, p->authenticationTimeout.sec);
    EXPECT_EQ(5, p->authenticationRequestDelay.sec);
    EXPECT_EQ(PRES_STATUS_MASK_DEFAULT_ENABLED, p->statusCondition.enabledStatuses);
    ASSERT_NE(nullptr, p->remoteParticipantPurgeListener);
    // Creation makes the purge listener with its detection period already set, but does not start
    // it.
    EXPECT_EQ(0, p->remoteParticipantPurgeListener->started);
    EXPECT_EQ(p->property.maxLivelinessLossDetectionPeriod.sec,
              PRESRemoteParticipantPurgeListener_getDetectionPeriod(
                  p->remoteParticipantPurgeListener).sec);
    /* The user-data pool's buffers hold one octet more than the limit;
     * the stored data holds the limit. */
    EXPECT_EQ(256u, p->property.userData.maximum);
    EXPECT_EQ(32u, p->property.propertyList.maximum);
    EXPECT_EQ(1024u + 64u, p->property.propertyList.stringCapacity);
    EXPECT_EQ(12u, p->property.transportInfo.maximum);

    const char *tables[] = {"string", "typeObject", "localType", "localTopic", "flowController",
                            "contentFilteredTopic", "contentFilterType", "contentFilteredGroup",
                            "topicType", "remoteParticipant", "ignoredEntity", "ignoredLocator",
                            "topicSemaphore", "locatorRemoteParticipant"};
    for (const char *name : tables) {
        EXPECT_TRUE(REDADatabase_findTable(database, nullptr, name, worker)) << name;
    }
    // One bucket is the default for the string table; the passive test below asks for 16 and gets
    // them.
    EXPECT_EQ(1, bucketsOf(p->stringCursorPerWorker, worker));
    expectDefaultFilter(p, worker);

    /* The default pause between shut-down checks is a second; the test
     * shortens it in the facade's copy so that deletion is quick. */
    reinterpret_cast<COMMENDActiveFacade *>(p->facade)->property.shutdownCleanupPeriod = {0, 42949673};
    destroy(p);
    EXPECT_EQ(1, g_remoteParticipants.securityFinalized);
    EXPECT_EQ(1, reports.snapshot()["rEvt0000"].second) << "the event thread ended";
}

TEST_F(ActiveParticipantTest, CorruptionDurationReachesTheFacade)
{
    PRESParticipantProperty property = PRESParticipantProperty_default();
    // The property's fields are not const, hence the casts on literals. The entry is a local, and
    // the list built below only points to it.
    PRESProperty entry = {const_cast<char *>("dds.participant.protocol.rtps_corruption_duration"),
                          const_cast<char *>("7"), 0};
    property.propertyList = {1, 1, &entry, 0, 0, nullptr};
    // The limits leave room for the list: 1 of 4 properties, and about 50 of 128 characters for
    // the name and its value.
    property.participantPropertyListMaxLength = 4;
    property.participantPropertyStringMaxLength = 128;
    // Set before creation here, since this test passes a property of its own. The defaults test
    // has to change the facade's copy afterwards.
    property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
    PRESParticipant *p = create(&property);
    ASSERT_NE(nullptr, p);
    COMMENDActiveFacadeProperty facade;
    ASSERT_TRUE(COMMENDActiveFacade_getProperty(
        reinterpret_cast<COMMENDActiveFacade *>(p->facade), &facade));
    // The text "7" from the property list arrives as the number 7 in the facade's settings, so it
    // was parsed on the way.
    EXPECT_EQ(7, facade.generatorProperty.corruptionDuration);
    EXPECT_EQ(guid.hostId, facade.hostId) << "ids from the participant's GUID";
    // The participant's own list still gives the value as text, apart from the number handed to
    // the facade.
    EXPECT_STREQ("7", PRESSequenceProperty_getValue(
                          &p->property.propertyList,
                          "dds.participant.protocol.rtps_corruption_duration"));
    destroy(p);
}

/* Every failing allocation of a creation over the real facade: NULL, a
 * line logged, nothing leaked, the threads ended. */
TEST_F(ActiveParticipantTest, AllocationFailureSweep)
{
    PRESParticipantProperty property = PRESParticipantProperty_default();
    property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
    int tolerated = 0;
    int steps = 0;
    // Each step makes a creation fail at another allocation, until a step completes with none
    // failed. That last step has to give a participant.
    for (jixtest::AllocationFailureSweep sweep("active participant", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        ++steps;
        // Notes the worker's entries before the creation. They must be the same afterwards,
        // whether the creation failed or not, so the check comes before any destroy.
        jixtest::AreaEntries held(worker);
        // Only the creation runs armed. The checks and destroy come after disarm, so their own
        // allocations are not made to fail.
        sweep.arm();
        PRESParticipant *p = create(&property);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, p);
            destroy(p);
        } else {
            /* The facade tolerates a few failures of its own (a count it
             * reads for its receive threads): the creation then completes. */
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
            if (p != nullptr) {
                ++tolerated;
                destroy(p);
            }
        }
    }
    // At most three steps may complete in spite of a failed allocation, however many steps there
    // are. More would mean that creation ignores failures it should report.
    EXPECT_LT(tolerated, 4) << "of " << steps << " steps";
}

class PassiveParticipantTest : public ParticipantFixture {};

TEST_F(PassiveParticipantTest, SettingsUserObjectAndOptionalPools)
{
    PRESParticipantProperty property = passiveProperty();
    // An alignment of 16 means that the user object cannot simply follow the participant: its
    // offset is rounded up, as checked below.
    property.participantUserObjectSize = 24;
    property.participantUserObjectAlignment = 16;
    // Lengths of 0 switch type objects off: the factory and the serialization buffer stay null,
    // while the defaults create both.
    property.typeObjectMaxSerializedLength = 0;
    property.typeObjectMaxDeserializedLength = 0;
    property.stringTable.hashBucketCount = 16;
    property.ignoredEntityTable.hashBucketCount = 8;
    property.localTopicTable.hashBucketCount = 8;
    // The last number is the bucket count, found again as 4 below. The first is the 2 from which
    // the name pool gets its 3 buffers.
    property.remoteParticipantTable = {2, 10, 1, 4};
    createParticipant(property);
    PRESParticipant *p = participant;

    ASSERT_NE(nullptr, p->userObject);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignof(PRESParticipant));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p->userObject) % 16);
    // The offset is the participant's size rounded up to a multiple of 16. A size of 1000 would
    // give 1015 / 16 = 63 and so 1008, while 1008 itself would stay 1008.
    EXPECT_EQ((sizeof(PRESParticipant) + 15) / 16 * 16,
              static_cast<size_t>(static_cast<char *>(p->userObject) -
                                  reinterpret_cast<char *>(p)));
    // Both getters, the participant's own and the general one for entities, have to find the same
    // object.
    EXPECT_EQ(p->userObject, PRESParticipant_getUserObject(p));
    EXPECT_EQ(p->userObject, PRESEntity_getUserObject(p));
    std::memset(p->userObject, 0xab, 24); /* the 24 octets are the caller's (ASan) */

    EXPECT_EQ(nullptr, p->typeObjectFactory);
    EXPECT_EQ(nullptr, p->typeObjectSerializationBuffer);
    EXPECT_EQ(nullptr, p->sampleHashFastBufferPool);
    EXPECT_EQ(1, p->property.isPassive);

    EXPECT_EQ(16, bucketsOf(p->stringCursorPerWorker, worker));
    EXPECT_EQ(8, bucketsOf(p->ignoredEntityCursorPerWorker, worker));
    EXPECT_EQ(8, bucketsOf(p->localTopicCursorPerWorker, worker));
    EXPECT_EQ(4, bucketsOf(p->remoteParticipantCursorPerWorker, worker));
    EXPECT_EQ(1, bucketsOf(p->topicSemaphoreCursorPerWorker, worker)) << "always one bucket";
    EXPECT_EQ(1, bucketsOf(p->locatorRemoteParticipantCursorPerWorker, worker))
        << "always one bucket";

    /* Remote-participant pools: one more buffer than the counts. */
    EXPECT_EQ(3, p->remoteParticipantParticipantNameFastBufferPool->allocatedCount);
    // The limit of 256 octets for user data plus the one extra octet.
    EXPECT_EQ(257, p->remoteParticipantUserDataFastBufferPool->bufferSize);
    expectDefaultFilter(p, worker);
}

TEST_F(PassiveParticipantTest, AuthenticationSetsStatelessAndSecurity)
{
    struct Case {
        int securityEnabled;
        const char *stateless;
        int expected;
    };
    // Stateless discovery needs both security and the property: without security "1" has no
    // effect, and with security a missing property means 0.
    const Case cases[] = {{0, "1", 0}, {1, "1", 1}, {1, nullptr, 0}};
    for (const Case &c : cases) {
        PRESParticipantProperty property = passiveProperty();
        PRESProperty entry = {
            const_cast<char *>("dds.participant.discovery_config.use_stateless_participant_discovery_reader"),
            const_cast<char *>(c.stateless != nullptr ? c.stateless : "0"), 0};
        // The null row gives a list of length 0. The entry is still pointed to, but its filler
        // text "0" lies beyond the length and is not part of the list.
        property.propertyList = {1, c.stateless != nullptr ? 1u : 0u, &entry, 0, 0, nullptr};
        property.securityEnabled = c.securityEnabled;
        int token = 0;
        PRESParticipantSecurity security = {};
        // The handles are only addresses for the test to recognise. It compares them and never
        // reads through them.
        security.cryptoHandle = &token;
        security.identityHandle = &token + 1;
        PRESParticipant *p = PRESParticipant_new(&guid, configurator, factory, database, clock,
                                                 clock, tableEA, topicSemaphoreEA, nullptr,
                                                 nullptr, &property, nullptr, 0, &security,
                                                 nullptr, nullptr, nullptr, worker);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.expected, p->participantDiscoveryStateless) << c.securityEnabled;
        // The pool for sample hashes exists exactly when security is enabled.
        EXPECT_EQ(c.securityEnabled != 0, p->sampleHashFastBufferPool != nullptr);
        // Handles passed in while security is disabled are not kept: the participant holds null,
        // and deletion below passes on null as well.
        EXPECT_EQ(c.securityEnabled ? &token : nullptr, p->security.cryptoHandle);
        // This participant is made by a direct call, because it needs the security argument.
        // Storing it in the fixture's member lets destroyParticipant delete it.
        participant = p;
        destroyParticipant();
        EXPECT_EQ(c.securityEnabled ? &token : nullptr, g_remoteParticipants.lastHandles.cryptoHandle);
    }
}

TEST_F(PassiveParticipantTest, FailedPurgeListenerUndoesCreation)
{
    /* The step of the sweep that fails the listener's allocation. */
    bool reached = false;
    for (jixtest::AllocationFailureSweep sweep("purge listener"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESParticipant *p = create(passiveProperty());
        // True only for a step in which no allocation failed. The participant is then deleted, so
        // the sweep leaves nothing behind.
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            participant = p;
            destroyParticipant();
        } else if (log.contains("PRESRemoteParticipantPurgeListener_initialize:!create "
                                "participant liveliness check listener")) {
            reached = true;
            EXPECT_EQ(nullptr, p);
            EXPECT_TRUE(log.contains("!create remote participant purge listener")) << log.text();
        }
        int empty = 0;
        // Runs after failed and completed steps alike, so that each step starts from a database
        // already cleaned up.
        REDADatabase_cleanup(database, &empty, worker);
    }
    // The wanted step is recognised by its log line and not by a number, so this check is needed
    // to show that the sweep came across it at all.
    EXPECT_TRUE(reached);
}

TEST_F(PassiveParticipantTest, AllocationFailureSweep)
{
    PRESParticipantProperty property = passiveProperty();
    // A user object is asked for so that the sweep also covers a creation with the extended
    // layout.
    property.participantUserObjectSize = 24;
    property.participantUserObjectAlignment = 16;
    for (jixtest::AllocationFailureSweep sweep("passive participant"); sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESParticipant *p = create(property);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, p);
            participant = p;
            destroyParticipant();
        } else {
            // No failure is tolerated here, unlike in the active sweep: a step that does not
            // complete must give no participant and must log a line.
            EXPECT_EQ(nullptr, p) << "step " << sweep.step();
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
        }
        /* A failed creation removed the tables it made. */
        int empty = 0;
        REDADatabase_cleanup(database, &empty, worker);
        // The look-up follows the cleanup and is made after completed steps too, so deletion has
        // to remove the string table just as a failed creation does.
        EXPECT_FALSE(REDADatabase_findTable(database, nullptr, "string", worker))
            << "a table left by step " << sweep.step();
    }
}

}  // namespace

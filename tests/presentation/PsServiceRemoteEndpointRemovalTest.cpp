/* Remote endpoint removal on a real participant and an enabled service
 * (PsServiceRemoteEndpointFixture.h): every buffer and reference given
 * back, NOT_FOUND, the remove event's record, ignoring held and unknown
 * endpoints and whole topics, removal by topic with its count, a removal
 * on a worker new to the tables failing at each of its allocations, a
 * failing ping destination removal, a refused remove event and a failed
 * table removal. */
#include "ContentFilterPropertySupport.h"
#include "FreshWorkerSweep.h"
#include "PsServiceRemoteEndpointFixture.h"
#include "RecordingEventGenerator.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "event/ActiveGenerator.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/RemoteEndpointPermission.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"

#include <functional>

TEST_F(PsServiceRemoteEndpointTest, RemovalGivesEveryBufferAndReferenceBack)
{
    startWithEveryRemotePool();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    const std::vector<int32_t> before = buffersInUse();

    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertEndpointsHoldingEveryBuffer(w, true));
    ASSERT_NE(before, buffersInUse());
    ASSERT_EQ(1, recordCount(service->partitionCursor[0]));
    events();

    int reason = 0;
    EXPECT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(1, removeEndpoint(0x204, &reason));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));
    EXPECT_EQ(0, recordCount(service->partitionCursor[0]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ((std::vector<std::string>{"new 258", "new 516", "removed 258", "removed 516"}),
              listener.calls);
    EXPECT_EQ(2u, removeEvents().size());

    /* Removed, the endpoint is new again: linked, counted, and under a
     * limit of one admitted again. */
    service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth.maximal = 1;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ASSERT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(1, assertWriter(0x202, w));
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(2u, caught.size());
    EXPECT_EQ("link", caught[0].kind);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
}

TEST_F(PsServiceRemoteEndpointTest, TheRemoveEventCarriesKindCountAndEffectiveScope)
{
    start();
    assertRemoteParticipant();
    struct Case {
        const char *what;
        uint32_t oid;
        uint32_t serviceKind;
        int32_t accessScope;
        int32_t expectedScope;
        /* as discovery announces a writer: its channels counted, no
         * sequence-number list (else three entries, no channel count) */
        int32_t announcedChannels;
        int32_t expectedCount;
    };
    const Case cases[] = {
        {"instance scope", 0x102, 0, 0, 0, 0, 3},
        {"group scope", 0x202, 0, PRES_ACCESS_SCOPE_GROUP, PRES_ACCESS_SCOPE_GROUP, 0, 3},
        {"group scope of service kind 1", 0x302, 1, PRES_ACCESS_SCOPE_GROUP, 1, 0, 3},
        {"topic scope of service kind 1", 0x403, 1, 1, 1, 0, 3},
        {"discovered, answering topic queries", 0x602, 0, PRES_ACCESS_SCOPE_GROUP,
         PRES_ACCESS_SCOPE_GROUP, 2, 2},
        {"discovered, one channel", 0x702, 0, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriterAnnouncement w;
        w.p.serviceQosPolicy = c.serviceKind;
        w.p.presentationQosPolicy.accessScope = c.accessScope;
        if (c.announcedChannels > 0) {
            w.p.channelCount = c.announcedChannels;
        } else {
            w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}});
        }
        ASSERT_EQ(1, assertWriter(c.oid, w));
        int reason = 0;
        ASSERT_EQ(1, removeEndpoint(c.oid, &reason));
        const std::vector<PRESPsServiceRemoveRemoteEventStorage> posted = removeEvents();
        ASSERT_EQ(1u, posted.size());
        const MIGRtpsGuid guid = remote(c.oid);
        EXPECT_EQ(0, std::memcmp(&guid, &posted[0].guid, sizeof guid));
        EXPECT_EQ(c.oid & 0xffu, posted[0].objectId);
        EXPECT_EQ(c.expectedCount, posted[0].count);
        EXPECT_EQ(c.expectedScope, posted[0].scope);
        for (int32_t i = 0; i < posted[0].count; ++i) {
            const MIGRtpsGuid derived = PRESPsService_removedVirtualWriterGuid(&posted[0], i);
            EXPECT_EQ(c.oid + 256u * static_cast<uint32_t>(i), derived.objectId);
            EXPECT_EQ(kHost, derived.hostId);
            EXPECT_EQ(kInstance, derived.instanceId);
        }
    }
    /* A reader: its GUID and kind only. */
    ReaderAnnouncement r;
    r.p.presentationQosPolicy.accessScope = PRES_ACCESS_SCOPE_GROUP;
    ASSERT_EQ(1, assertReader(0x507, r));
    int reason = 0;
    ASSERT_EQ(1, removeEndpoint(0x507, &reason));
    const std::vector<PRESPsServiceRemoveRemoteEventStorage> posted = removeEvents();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(0x07u, posted[0].objectId);
    EXPECT_EQ(0, posted[0].count);
    EXPECT_EQ(0, posted[0].scope);
}

TEST_F(PsServiceRemoteEndpointTest, UnknownEndpointsAreNotFoundAndIgnoringThemSucceeds)
{
    start();
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, removeEndpoint(0x202, &reason));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_EQ(0, removeEndpoint(0x204, &reason)); /* the reader table */
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, removeEndpoint(0x305, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    /* Removal is once: the second one is not found. */
    int reason = 0;
    ASSERT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(0, removeEndpoint(0x102, &reason));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);

    const MIGRtpsGuid unknown = remote(0x602);
    EXPECT_EQ(1, PRESPsService_ignoreRemoteEndpoint(service, &unknown, worker));
    EXPECT_EQ(1, PRESParticipant_isEndpointIgnored(participant, &unknown, worker));
    EXPECT_EQ(1u, removeEvents().size()); /* only the real removal's */
}

TEST_F(PsServiceRemoteEndpointTest, AnIgnoredHeldEndpointIsRemovedAndItsAssertionsRefused)
{
    start();
    assertRemoteParticipant();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    const MIGRtpsGuid held = remote(0x102);
    ASSERT_EQ(1, PRESPsService_ignoreRemoteEndpoint(service, &held, worker));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_FALSE(pairExists("A", "T"));
    int reason = 0;
    EXPECT_EQ(0, assertWriter(0x102, w, &reason));
    EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));

    /* Access control refusing an endpoint the service already holds. */
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertReader(0x204, r));
    Access access;
    access.base.checkRemoteEndpoint = checkAccess;
    access.refuse = 1;
    service->remoteEndpointAccess = &access.base;
    {
        LogCapture log;
        EXPECT_EQ(0, assertReader(0x204, r, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ((std::vector<std::string>{"new 258", "removed 258", "new 516", "removed 516"}),
              listener.calls);
    EXPECT_EQ(2u, removeEvents().size());
}

TEST_F(PsServiceRemoteEndpointTest, RemovalByTopicTakesEveryEndpointOfTheTopicAndCountsThem)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement a1, a2, b;
    std::strcpy(b.topic, "B");
    ReaderAnnouncement ra;
    std::strcpy(ra.type, "U"); /* same topic, other type */
    ASSERT_EQ(1, assertWriter(0x102, a1));
    ASSERT_EQ(1, assertWriter(0x202, a2));
    ASSERT_EQ(1, assertWriter(0x302, b));
    ASSERT_EQ(1, assertReader(0x404, ra));
    const std::vector<int32_t> names = buffersInUse();

    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
    int reason = 0;
    int32_t count = -1;
    ASSERT_EQ(1, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                              worker));
    EXPECT_EQ(3, count);
    EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_EQ(names[0] - 4, buffersInUse()[0]); /* two writers' name and role back */
    /* The removed endpoints' pairs are given back: no endpoint holds them. */
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_FALSE(pairExists("A", "U"));
    EXPECT_TRUE(pairExists("B", "T"));
    EXPECT_EQ(3u, removeEvents().size());

    /* Nothing left on the topic: true with 0. */
    count = -1;
    EXPECT_EQ(1, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                              worker));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(removeEvents().empty());
}

/* The removal by topic on a worker new to the tables, its allocations
 * failing in turn: a removal that answers success has taken every
 * endpoint of the topic (a topic name it could not compare is not taken
 * for another's), and one that fails leaves what it could not take for a
 * later removal. */
TEST_F(PsServiceRemoteEndpointTest, RemovalByTopicSucceedsOnlyWhenItTookEveryEndpointOfTheTopic)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement a, b;
    std::strcpy(b.topic, "B");
    ReaderAnnouncement ra;
    std::strcpy(ra.type, "U"); /* same topic, other type */
    ASSERT_EQ(1, assertWriter(0x302, b));
    for (jixtest::AllocationFailureSweep sweep("removeRemoteEndpointsByTopic", 3000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        ASSERT_EQ(1, assertWriter(0x102, a)) << "step " << sweep.step();
        ASSERT_EQ(1, assertWriter(0x202, a)) << "step " << sweep.step();
        ASSERT_EQ(1, assertReader(0x404, ra)) << "step " << sweep.step();
        waitForEvents();
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
        int reason = 0;
        int32_t count = -1;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                                fresh);
        });
        ASSERT_TRUE(run.made);
        if (run.complete || run.answer == 1) {
            EXPECT_EQ(1, run.answer) << "step " << sweep.step();
            EXPECT_EQ(3, count) << "step " << sweep.step();
            EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1])) << "step " << sweep.step();
            EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1])) << "step " << sweep.step();
            EXPECT_FALSE(pairExists("A", "T")) << "step " << sweep.step();
        }
        /* what a failed run left goes on the test's own worker */
        for (uint32_t oid : {0x102u, 0x202u, 0x404u}) {
            LogCapture quiet;
            const int removed = removeEndpoint(oid, &reason);
            EXPECT_TRUE(removed == 1 || reason == PRES_RETCODE_NOT_FOUND)
                << "step " << sweep.step() << " endpoint " << oid;
        }
        EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1])) << "step " << sweep.step();
        EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1])) << "step " << sweep.step();
        waitForEvents();
        removeEvents();
        if (HasFailure()) break;
    }
    EXPECT_TRUE(pairExists("B", "T"));
}

/* The removal of a writer and of a reader, each in a partition, on a
 * worker new to the tables, each of its allocations failing in turn (the
 * worker's cursors are made at their first start, those that give back
 * the partition, the topic-type pair with its names and the TypeObject
 * among them): a run that answers success has given everything back, a
 * failed one leaves the record, which a later removal takes with
 * everything it holds. */
TEST_F(PsServiceRemoteEndpointTest, ARemovalOnAFreshWorkerAnswersSuccessOnlyWithEverythingBack)
{
    start();
    assertRemoteParticipant();
    struct Case {
        const char *what;
        uint32_t oid;
        REDACursorPerWorker *table;
    };
    const Case cases[] = {{"writer", 0x102, service->remoteWriterCursor[1]},
                          {"reader", 0x204, service->remoteReaderCursor[1]}};
    WriterAnnouncement w;
    w.withPartition();
    ReaderAnnouncement r;
    r.p.partitionQosPolicy = {sizeof w.partition, 2, w.partition};
    for (const Case &c : cases) {
        const MIGRtpsGuid guid = remote(c.oid);
        for (jixtest::AllocationFailureSweep sweep(c.what, 3000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            ASSERT_EQ(1, c.oid == 0x102 ? assertWriter(c.oid, w) : assertReader(c.oid, r))
                << c.what << " step " << sweep.step();
            waitForEvents();
            int reason = 0;
            const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
                return PRESParticipant_removeRemoteEndpoint(participant, &reason, 1, &guid, fresh);
            });
            ASSERT_TRUE(run.made);
            if (run.complete || run.answer == 1) {
                EXPECT_EQ(1, run.answer) << c.what << " step " << sweep.step();
                EXPECT_EQ(0, recordCount(c.table)) << c.what << " step " << sweep.step();
                EXPECT_FALSE(pairExists("A", "T")) << c.what << " step " << sweep.step();
                EXPECT_EQ(0, recordCount(service->partitionCursor[0]))
                    << c.what << " step " << sweep.step();
            } else {
                EXPECT_EQ(1, recordCount(c.table)) << c.what << " step " << sweep.step();
            }
            {
                LogCapture quiet;
                const int removed = removeEndpoint(c.oid, &reason);
                EXPECT_TRUE(removed == 1 || reason == PRES_RETCODE_NOT_FOUND)
                    << c.what << " step " << sweep.step();
            }
            EXPECT_FALSE(pairExists("A", "T")) << c.what << " step " << sweep.step();
            EXPECT_EQ(0, recordCount(service->partitionCursor[0]))
                << c.what << " step " << sweep.step();
            waitForEvents();
            removeEvents();
            if (HasFailure()) return;
        }
    }
}

TEST_F(PsServiceRemoteEndpointTest, AFailedPingDestinationRemovalStillRemovesEverything)
{
    start();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    const std::vector<int32_t> before = buffersInUse();
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    /* A channel whose destination list cannot be entered: its area's
     * level is below the service's table area the removal holds. */
    REDAExclusiveArea *low = REDADatabase_createExclusiveArea(database, 1, worker);
    ASSERT_NE(nullptr, low);
    PRESLocatorPingChannel channel;
    std::memset(&channel, 0, sizeof channel);
    ASSERT_TRUE(JIXNetioDestinationList_init(&channel.destinationList, low));
    participant->locatorPingChannel = &channel;
    int reason = 0;
    int removed = 0;
    {
        LogCapture log;
        removed = removeEndpoint(0x102, &reason);
        EXPECT_TRUE(log.contains("Failed to remove destination locator")) << log.text();
    }
    participant->locatorPingChannel = nullptr;
    JIXNetioDestinationList_finalize(&channel.destinationList);
    REDADatabase_destroyExclusiveArea(database, low, worker);
    EXPECT_EQ(0, removed);
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ(1u, removeEvents().size());
    EXPECT_EQ((std::vector<std::string>{"new 258", "removed 258"}), listener.calls);
}

/* A removal whose remove event the generator refuses leaves the local
 * endpoints matched with an endpoint that is gone: the single removal
 * and the removal by topic report it, after the whole removal was done. */
TEST_F(PsServiceRemoteEndpointTest, ARemovalWhoseRemoveEventIsRefusedFails)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement w;
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ASSERT_EQ(1, assertReader(0x204, r));
    waitForEvents();
    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
    RecordingEventGenerator refusing;
    refusing.answer = 0;
    int single = -1, byTopic = -1;
    int singleReason = 0, byTopicReason = 0;
    int32_t count = -1;
    {
        RecordingEventGeneratorInstalled installed(service->facade, &refusing);
        LogCapture log;
        single = removeEndpoint(0x102, &singleReason);
        byTopic = PRESParticipant_removeRemoteEndpointsByTopic(participant, &byTopicReason, &count,
                                                               &pair, worker);
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    EXPECT_EQ(0, single);
    EXPECT_EQ(PRES_RETCODE_ERROR, singleReason);
    EXPECT_EQ(0, byTopic);
    EXPECT_EQ(PRES_RETCODE_ERROR, byTopicReason);
    ASSERT_EQ(2u, refusing.posts.size());
    for (const RecordingEventGenerator::Post &post : refusing.posts) {
        EXPECT_EQ(&service->eventListeners.removeRemoteEndpointInMatchingTable.listener,
                  post.listener);
    }
    /* the records went all the same */
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
}
/* Ignoring a topic removes every remote endpoint of its name from the
 * service, those of other types too. The pairs they held are given back:
 * a pair of another type goes with its last endpoint (and its names),
 * and comes back with the next endpoint, counted once; the ignored pair
 * stays with the ignore's own count, its assertions refused. */
TEST_F(PsServiceRemoteEndpointTest, IgnoringATopicGivesBackThePairsOfTheEndpointsItRemoves)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement t1, t2;
    ReaderAnnouncement u;
    std::strcpy(u.type, "U");
    ASSERT_EQ(1, assertWriter(0x102, t1));
    ASSERT_EQ(1, assertWriter(0x202, t2));
    ASSERT_EQ(1, assertReader(0x404, u));
    REDAWeakReference ignored = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &ignored, "A", "T", worker));
    DDS_InstanceHandle_t handle;
    PRESParticipant_getTopicTypeHandle(participant, &handle, &ignored, worker);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(participant, &reason, &handle, worker));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(3u, removeEvents().size());
    auto hasName = [&](const char *name) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        return PRESParticipant_lookupStringWeakReference(participant, &wr, name, worker) != 0;
    };
    EXPECT_FALSE(pairExists("A", "U")) << "no endpoint holds it any more";
    EXPECT_FALSE(hasName("U"));
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &ignored, worker));

    /* the other type's reader comes back, and goes for good */
    ASSERT_EQ(1, assertReader(0x404, u));
    EXPECT_TRUE(pairExists("A", "U"));
    EXPECT_EQ(1, removeEndpoint(0x404, &reason));
    EXPECT_FALSE(pairExists("A", "U"));
    EXPECT_FALSE(hasName("U"));
    /* the ignored pair stays with the ignore's count, and its removed
     * writers announced again are refused as new, silently */
    EXPECT_TRUE(pairExists("A", "T"));
    EXPECT_TRUE(hasName("T"));
    events();
    {
        LogCapture log;
        EXPECT_EQ(0, assertWriter(0x102, t1, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_TRUE(events().empty()) << "no link event for a refused writer";
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &ignored, worker));
}

/* A removal whose table removal fails (here: the database's area cannot
 * be entered while the caller holds an area of its level) leaves the
 * record in the table whole: it answers failure and gives nothing back,
 * and the next removal finds the partition reference and the count the
 * record held and gives them back, so neither outlives it. */
TEST_F(PsServiceRemoteEndpointTest, AFailedTableRemovalLeavesTheRecordWholeForTheNext)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement w;
    w.withPartition();
    ASSERT_EQ(1, assertWriter(0x102, w));
    waitForEvents();
    ASSERT_EQ(1, recordCount(service->partitionCursor[0]));
    /* the worker's cursors made before, so that only the table removal
     * needs the database's area */
    for (REDACursorPerWorker *slot :
         {service->partitionCursor[0], participant->topicTypeCursorPerWorker,
          participant->stringCursorPerWorker, participant->typeObjectCursorPerWorker}) {
        ASSERT_NE(nullptr, REDAWorker_assertObject(worker, slot->registration));
    }
    REDAExclusiveArea *blocking =
        REDAWorkerFactory_createExclusiveArea(factory, REDAExclusiveArea_getLevel(databaseArea));
    ASSERT_NE(nullptr, blocking);
    int reason = 0;
    int removed = -1;
    {
        LogCapture log;
        /* the record's own area is entered ahead, as the removal
         * re-enters it */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, remoteEndpointEA));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, blocking));
        removed = removeEndpoint(0x102, &reason);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, blocking));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, remoteEndpointEA));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_TRUE(log.contains("!remove record")) << log.text();
    }
    REDAWorkerFactory_destroyExclusiveArea(factory, blocking);
    EXPECT_EQ(0, removed);
    EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1])) << "the record stays";
    EXPECT_EQ(1, recordCount(service->partitionCursor[0]));
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    waitForEvents();
    EXPECT_TRUE(removeEvents().empty()) << "nothing is undone for a record that stays";

    ASSERT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->partitionCursor[0])) << "the partition outlived its holder";
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    waitForEvents();
    EXPECT_EQ(1u, removeEvents().size()) << "the matches are undone";
}

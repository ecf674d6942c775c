/* The service's small operations: listener posts on a real passive event
 * generator, the app-ack event's replacement, the reliability parameter
 * steps, group counts and locks, the property read-back from the pools,
 * the unregistration slots and the writer-history plug-in registry. */
#include "presentation/PsServiceAccessor.h"

#include "presentation/WriterHistoryDriverPluginList.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"

#include "event/PassiveGenerator.h"
#include "platform/SystemClock.h"
#include "writer_history/WriterHistoryMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives the service a real clock and passive event generator, reached through a facade, so that
// posted events stay pending where a test can count them and read their storage. The tests call
// the service's functions directly and compare the results with the fields of the service, the
// generator's list and the owner of the table area. Many set service fields by hand first, and
// some put them back before teardown. SetUp builds on the base fixture's service, and TearDown
// detaches the facade before deleting the generator behind it.
class PsServiceAccessorTest : public PsServiceFixture {
protected:
    JIXClock *clock = nullptr;
    JIXEventPassiveGenerator *generator = nullptr;
    COMMENDFacade facade{};

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        clock = JIXSystemClock_new();
        ASSERT_NE(clock, nullptr);
        const JIXEventPassiveGeneratorProperty p = JIX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
        generator = JIXEventPassiveGenerator_new(clock, &p);
        ASSERT_NE(generator, nullptr);
        facade.eventGenerator = &generator->base;
        service->facade = &facade;
    }

    void TearDown() override
    {
        service->facade = nullptr;
        /* The events are never fired: their listeners belong to enabling. */
        JIXEventPassiveGenerator_delete(generator);
        JIXSystemClock_delete(clock);
        PsServiceFixture::TearDown();
    }

    int pending() const { return generator->pending.size; }

    /* The storage of the pending event at the head of the stack. */
    const unsigned char *headStorage() const
    {
        // Needs at least one pending event, since on an empty list there is no event behind the
        // sentinel. The cast takes the list node for the whole event, which holds only while the
        // node comes first in it. The newest post is at the head.
        const auto *e =
            reinterpret_cast<const JIXEventGeneratorEvent *>(generator->pending.sentinel.next);
        return e->storage;
    }
};

PRESPsServiceListener someListener()
{
    PRESPsServiceListener l;
    // Leaves every callback null except the one set next, which the tests use to tell a stored
    // listener from a cleared one.
    std::memset(&l, 0, sizeof l);
    l.writerSection.onOfferedDeadlineMissed = [](PRESPsWriterListener *, PRESPsWriter *,
                                                 const PRESDeadlineMissedStatus *, REDAWorker *) {};
    return l;
}

}  // namespace

// Takes away one condition at a time: first enabled, then the listener, then the mask. Each call
// still succeeds and stores its arguments, but only the call with all three leaves an event.
TEST_F(PsServiceAccessorTest, ServiceListenerPostsOnlyWhenEnabledSetAndMasked)
{
    const PRESPsServiceListener listener = someListener();
    service->enabled = 0;
    EXPECT_TRUE(PRESPsService_setServiceListener(service, &listener, 0x7));
    EXPECT_EQ(service->serviceListenerMask, 0x7u);
    EXPECT_EQ(pending(), 0);
    service->enabled = 1;
    // A null listener is a valid argument that clears the stored callbacks.
    EXPECT_TRUE(PRESPsService_setServiceListener(service, nullptr, 0x7));
    EXPECT_EQ(service->serviceListener.writerSection.onOfferedDeadlineMissed, nullptr);
    EXPECT_TRUE(PRESPsService_setServiceListener(service, &listener, 0));
    EXPECT_EQ(pending(), 0);

    EXPECT_TRUE(PRESPsService_setServiceListener(service, &listener, 0x30));
    ASSERT_EQ(pending(), 1);
    // The mask lies at the start of the event's storage. It is copied out because the storage is
    // raw bytes.
    PRESStatusMask stored = 0;
    std::memcpy(&stored, headStorage(), sizeof stored);
    EXPECT_EQ(stored, 0x30u);
    EXPECT_EQ(service->serviceListener.writerSection.onOfferedDeadlineMissed,
              listener.writerSection.onOfferedDeadlineMissed);
    /* No replacement: each setting is offered its own notification. */
    EXPECT_TRUE(PRESPsService_setServiceListener(service, &listener, 0x40));
    EXPECT_EQ(pending(), 2);

    /* Without a generator the post fails, the listener stays stored. */
    service->facade = nullptr;
    LogCapture log;
    EXPECT_FALSE(PRESPsService_setServiceListener(service, &listener, 0x1));
    EXPECT_TRUE(log.contains("!add event")) << log.text();
    // The new mask 0x1 has replaced 0x40 although the call answered false, so a failed post does
    // not roll the setting back.
    EXPECT_EQ(service->serviceListenerMask, 0x1u);
}

TEST_F(PsServiceAccessorTest, AppAckEventForOneReaderIsPendingOnce)
{
    uint8_t first[16];
    uint8_t second[16];
    for (int i = 0; i < 16; ++i) {
        first[i] = static_cast<uint8_t>(i);
        second[i] = static_cast<uint8_t>(i);
    }
    // Differs from first in the last byte alone, so the two count as different readers only if all
    // 16 bytes are compared.
    second[15] = 0xff;
    EXPECT_TRUE(PRESPsService_postReaderImmediateAppAckSendEvent(service, first));
    EXPECT_TRUE(PRESPsService_postReaderImmediateAppAckSendEvent(service, first));
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(std::memcmp(headStorage(), first, 16), 0);
    EXPECT_TRUE(PRESPsService_postReaderImmediateAppAckSendEvent(service, second));
    EXPECT_EQ(pending(), 2);
}

// Each row runs one writer configuration through the calculation. The depth is the smaller of the
// sample or batch limit and the send window limit, and the current window is then set against that
// depth to scale the results.
TEST_F(PsServiceAccessorTest, ReliabilityParameterSteps)
{
    struct Case {
        const char *what;
        // In the limits -1 means unlimited, and as the window it means that none is set yet.
        int32_t maxSamples, maxBatches, batching, maxSendWindow, heartbeatsPerMax, low, high,
            window;
        // For the window half the depth, 10 and 30 times 50/100 give watermarks 5 and 15, and
        // 100/10 heartbeat samples halve to 5. For the scaled watermarks that meet, 1 and 2 times
        // 10/100 both truncate to 0, so the high one becomes 1. A heartbeatsPerMax of 0 gives 0
        // samples instead of a division by zero.
        int32_t expectHigh, expectLow, expectSamples;
    } cases[] = {
        /* c = min(100, 40) = 40; w = c: as configured, even when equal */
        {"window equals depth", 100, -1, 0, 40, 4, 5, 5, 40, 5, 5, 10},
        /* w = 0: watermarks 0, then the high one raised; no sample scaling */
        {"window 0", 100, -1, 0, -1, 4, 10, 20, 0, 1, 0, 25},
        /* both unlimited: depth 100000000 */
        {"both unlimited", -1, -1, 0, -1, 100, 10, 20, -1, 20, 10, 1000000},
        /* w = 50 of c = 100: halved */
        {"window half the depth", 100, -1, 0, -1, 10, 10, 30, 50, 15, 5, 5},
        /* scaling truncates; equal results raise the high one */
        {"scaled watermarks meet", 100, -1, 0, -1, 0, 1, 2, 10, 1, 0, 0},
        /* batching counts batches; the send window bounds them */
        {"batches bounded by the window", 100, 60, 1, 30, 3, 2, 4, 30, 4, 2, 10},
        /* turbo mode (batching 2) batches too, without the batch policy */
        {"turbo mode counts batches", 100, 60, 2, -1, 3, 2, 4, 30, 2, 1, 10},
        {"unlimited max samples, window limit", -1, -1, 0, 64, 8, 4, 8, 64, 8, 4, 8},
        /* a depth of 0 scales nothing */
        {"depth 0", 0, -1, 0, -1, 1, 3, 3, 5, 4, 3, 0},
        {"send window limit 0", 100, -1, 0, 0, 1, 3, 7, 9, 7, 3, 0},
        /* negative window: configured values, equal ones raised */
        {"no window yet", 100, -1, 0, -1, 1, 6, 6, -1, 7, 6, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterRW rw;
        // Starts every row from zeros, so nothing carries over from the row before.
        std::memset(&rw, 0, sizeof rw);
        rw.qos.resourceLimits.maxSamples = c.maxSamples;
        rw.qos.writerResourceLimits.maxBatches = c.maxBatches;
        /* 1: the batch policy; 2: turbo mode, which batches without it */
        rw.qos.batch.enable = c.batching == 1;
        // This flag, not the policy, must decide whether batches are counted. In the turbo row the
        // depth is then 60 and the window 30 halves the watermarks 4 and 2 to 2 and 1; a depth of
        // 100 samples would give 1 and 0.
        rw.effectiveBatch.enable = c.batching != 0;
        rw.qos.reliableSettings.maxSendWindowSize = c.maxSendWindow;
        rw.qos.reliableSettings.heartbeatsPerMaxSamples = c.heartbeatsPerMax;
        rw.qos.reliableSettings.lowWatermark = c.low;
        rw.qos.reliableSettings.highWatermark = c.high;
        rw.sendWindowSize = c.window;
        // No row expects -99, so a result the call did not write shows up.
        int32_t high = -99, low = -99, samples = -99;
        PRESPsService_updateReliabilityParameter(&rw, &high, &low, &samples);
        EXPECT_EQ(high, c.expectHigh);
        EXPECT_EQ(low, c.expectLow);
        EXPECT_EQ(samples, c.expectSamples);
        /* The watermarks only come as a pair. */
        high = -99;
        // With the low pointer null the high value must stay unwritten, and a null samples pointer
        // is accepted too.
        PRESPsService_updateReliabilityParameter(&rw, &high, nullptr, nullptr);
        EXPECT_EQ(high, -99);
    }
}

TEST_F(PsServiceAccessorTest, GroupCountsAndTheTableLock)
{
    service->count[PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER] = 3;
    service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER] = 5;
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, 1), 3);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, 2), 5);
    // Kinds other than 1 and 2 answer 0 while both counts are still nonzero, so an unknown kind
    // does not fall through to either of them.
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, 0), 0);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, 3), 0);
    // No groups stand behind these numbers, so they go back to 0 before the service is torn down.
    service->count[PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER] = 0;
    service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER] = 0;

    int reason = 0;
    ASSERT_TRUE(PRESPsService_lockAllGroups(service, &reason, 2, worker));
    // Locking all groups means owning the one table area, so its owner field shows whether the
    // lock is held.
    EXPECT_EQ(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), worker);
    EXPECT_TRUE(PRESPsService_unlockAllGroups(service, &reason, 2, worker));
    EXPECT_EQ(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), nullptr);
    LogCapture log;
    // The worker no longer holds the area, so a second unlock must be refused.
    EXPECT_FALSE(PRESPsService_unlockAllGroups(service, &reason, 2, worker));

    // The value does not fit in 32 bits, so a truncating setter or field would fail the
    // comparison.
    PRESPsService_setSpinPerMicrosecond(service, 1234567890123ull);
    EXPECT_EQ(service->spinPerMicrosecond, 1234567890123ull);
}

TEST_F(PsServiceAccessorTest, ListenerSettersHoldTheTableArea)
{
    PRESLocalEndpointConfigListener local{};
    EXPECT_TRUE(PRESPsService_setLocalEndpointConfigListener(service, &local, worker));
    EXPECT_EQ(PRESPsService_getLocalEndpointConfigListener(service), &local);
    // Any address will do here, because the listener is only stored and handed back, not called.
    int remote = 0;
    EXPECT_TRUE(PRESPsService_setRemoteEndpointConfigListener(service, &remote, worker));
    EXPECT_EQ(PRESPsService_getRemoteEndpointConfigListener(service), &remote);
    PRESPsServiceStatusListener status{};
    status.param = &remote;
    EXPECT_TRUE(PRESPsService_setStatusListener(service, &status, worker));
    EXPECT_EQ(service->statusListener.param, &remote);
    // The status listener is held by value in the service, so null clears the copy instead of
    // storing a pointer.
    EXPECT_TRUE(PRESPsService_setStatusListener(service, nullptr, worker));
    EXPECT_EQ(service->statusListener.param, nullptr);
    EXPECT_EQ(PRESPsService_getServiceListener(service), &service->serviceListener);
    /* The area is free again. */
    EXPECT_EQ(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), nullptr);

    /* A worker already holding a higher area cannot take the table area:
     * nothing is stored. */
    REDAExclusiveArea *higher = REDADatabase_createExclusiveArea(database, 50, worker);
    ASSERT_NE(higher, nullptr);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, higher));
    {
        LogCapture log;
        EXPECT_FALSE(PRESPsService_setLocalEndpointConfigListener(service, nullptr, worker));
        EXPECT_TRUE(log.contains("!take semaphore")) << log.text();
    }
    // The refused call passed null, so finding the old pointer shows that the setter stores only
    // after it has the area.
    EXPECT_EQ(PRESPsService_getLocalEndpointConfigListener(service), &local);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, higher));
    REDADatabase_destroyExclusiveArea(database, higher, worker);
}

TEST_F(PsServiceAccessorTest, PropertyReadsTheDataLengthsFromThePools)
{
    REDAFastBufferPoolProperty pp = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pools[5];
    // Five different sizes make a length read from the wrong pool visible.
    const int sizes[5] = {16, 24, 32, 40, 48};
    for (int i = 0; i < 5; ++i) {
        pools[i] = REDAFastBufferPool_new(sizes[i], 1, &pp);
        ASSERT_NE(pools[i], nullptr);
    }
    service->publisherGroupDataPool = pools[0];
    service->subscriberGroupDataPool = pools[1];
    service->writerUserDataPool = pools[2];
    service->readerUserDataPool = pools[3];
    service->remoteWriterTopicDataPool = pools[4];
    service->channelSeqMaxLength = 7;
    service->maxGatherDestinations = 9;
    service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].hashBucketCount = 31;

    PRESPsServiceProperty p;
    std::memset(&p, 0, sizeof p);
    // A marker address that is only compared, never followed. It shows that the call fills in the
    // resource fields and leaves the rest of the caller's structure alone.
    p.participant = reinterpret_cast<PRESParticipant *>(0x10);
    PRESPsService_getProperty(service, &p, worker);
    EXPECT_EQ(p.publisherGroupDataMaxLength, 16);
    EXPECT_EQ(p.subscriberGroupDataMaxLength, 24);
    EXPECT_EQ(p.writerUserDataMaxLength, 32);
    EXPECT_EQ(p.readerUserDataMaxLength, 40);
    EXPECT_EQ(p.topicDataMaxLength, 48);
    EXPECT_EQ(p.channelSeqMaxLength, 7);
    EXPECT_EQ(p.maxGatherDestinations, 9);
    EXPECT_EQ(p.allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].hashBucketCount, 31);
    /* Not part of the resource part: untouched. */
    EXPECT_EQ(p.participant, reinterpret_cast<PRESParticipant *>(0x10));

    // The test owns these pools, so it takes them out of the service before deleting them. The
    // second read also shows that a missing pool gives length 0, overwriting the 16 and 48 left in
    // p.
    service->publisherGroupDataPool = nullptr;
    service->subscriberGroupDataPool = nullptr;
    service->writerUserDataPool = nullptr;
    service->readerUserDataPool = nullptr;
    service->remoteWriterTopicDataPool = nullptr;
    PRESPsService_getProperty(service, &p, worker);
    EXPECT_EQ(p.publisherGroupDataMaxLength, 0);
    EXPECT_EQ(p.topicDataMaxLength, 0);
    for (REDAFastBufferPool *pool : pools) REDAFastBufferPool_delete(pool);
}

TEST_F(PsServiceAccessorTest, UnregistrationSlotsAcceptAndDoNothing)
{
    int reason = 0;
    const MIGRtpsGuid guid = guidOf(0x102);
    EXPECT_TRUE(PRESPsService_unregisterRemoteEndpoint(service, &reason, &guid, worker));
    EXPECT_EQ(reason, PRES_RETCODE_OK);
    // The reason pointer is optional.
    EXPECT_TRUE(PRESPsService_unregisterRemoteEndpoint(service, nullptr, &guid, worker));
    // Unlike the call for a single endpoint, which reports OK, the matching variant does not write
    // the reason, so the marker 77 survives.
    reason = 77;
    EXPECT_TRUE(PRESPsService_unregisterMatchingRemoteEndpoints(service, &reason, &guid, worker));
    EXPECT_EQ(reason, 77);
}

TEST_F(PsServiceAccessorTest, PluginRegistryRefusesNamesAndObjectsTwice)
{
    /* The service's creation made the registry; its deletion finalizes it. */
    service->clock = clock;
    VEXA_WriterHistory_Plugin *a = nullptr;
    VEXA_WriterHistory_Plugin *b = nullptr;
    // The plug-in's create function answers 0 on success, the reverse of the service calls, which
    // answer true.
    ASSERT_EQ(VEXA_WriterHistory_MemoryPlugin_create(&a), 0);
    ASSERT_EQ(VEXA_WriterHistory_MemoryPlugin_create(&b), 0);
    int reason = 0;
    EXPECT_TRUE(PRESPsService_registerWriterHistoryPlugin(service, &reason, "one", a, worker));
    EXPECT_EQ(reason, PRES_RETCODE_OK);
    {
        LogCapture log;
        // The name is taken but the object is new; the next call has a free name with an object
        // already registered. Either clash alone is enough for ALREADY_EXISTS.
        EXPECT_FALSE(PRESPsService_registerWriterHistoryPlugin(service, &reason, "one", b, worker));
        EXPECT_EQ(reason, PRES_RETCODE_ALREADY_EXISTS);
        EXPECT_FALSE(PRESPsService_registerWriterHistoryPlugin(service, &reason, "two", a, worker));
        EXPECT_EQ(reason, PRES_RETCODE_ALREADY_EXISTS);
        EXPECT_TRUE(log.contains("registerWriterHistoryPlugin")) << log.text();
    }
    EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service, "one", worker), a);
    {
        LogCapture log;
        // Names are compared with case, so "One" does not find "one". That "two" is missing shows
        // the refused registration left no entry behind.
        EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service, "One", worker), nullptr);
        EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service, "two", worker), nullptr);
        EXPECT_TRUE(log.contains("getPlugin")) << log.text();
    }
    // Both the name "two" and the object b were part of a refused call, and both are still free to
    // register.
    EXPECT_TRUE(PRESPsService_registerWriterHistoryPlugin(service, &reason, "two", b, worker));
    EXPECT_EQ(PRESPsService_getWriterHistoryPlugin(service, "two", worker), b);
    // Registrations and lookups, the refused ones included, have all given the table area back.
    EXPECT_EQ(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), nullptr);
}

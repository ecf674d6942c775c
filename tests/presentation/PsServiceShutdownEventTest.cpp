/* Events still queued on the facade's real event thread when the service
 * shuts down: a writer liveliness event of either manual kind, due after
 * the shutdown, fires and drops itself without touching the removed
 * endpoint tables (a walk would log "!start pres psWriter") and is not
 * rescheduled; the same event on a live service runs and rearms. The
 * handler is the service's own, called through a wrapper that records
 * each firing. Threads: the test's and the facade's event thread. */
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceImpl.h"

#include "PsServiceParticipantFixture.h"
#include "support/LogCapture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> g_firings{0};
std::atomic<int> g_lastResult{-1};
std::atomic<int> g_rearmed{0}; /* firings whose handler rearmed the event */

int recordFiring(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                 JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
                 const JIXNtpTime *snooze, const void *storage, REDAWorker *worker)
{
    const int result = PRESPsService_onWriterLivelinessEvent(listener, newTime, newSnooze, now,
                                                             time, snooze, storage, worker);
    g_lastResult.store(result);
    if (result != 0) g_rearmed.fetch_add(1);
    g_firings.fetch_add(1);
    return result;
}

class PsServiceShutdownEventTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        g_firings.store(0);
        g_lastResult.store(-1);
        g_rearmed.store(0);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        service->eventListeners.writerLiveliness.listener.onEvent = recordFiring;
    }

    /* Posts the writer liveliness event of kind with the kind's current
     * epoch, due after delay. */
    void post(int32_t kind, std::chrono::milliseconds delay)
    {
        const int epochSlot = kind == PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT
                                  ? PRES_PS_SERVICE_MANUAL_PARTICIPANT_EPOCH
                                  : PRES_PS_SERVICE_MANUAL_TOPIC_EPOCH;
        const int32_t storage[2] = {static_cast<int32_t>(__atomic_load_n(
                                        &service->livelinessSequence[epochSlot], __ATOMIC_ACQUIRE)),
                                    kind};
        JIXNtpTime now = {0, 0};
        ASSERT_TRUE(clock->getTime(clock, &now));
        const JIXNtpTime due = JIXNtpTime_addSaturating(
            now, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(delay.count()) *
                                                          1000000u)});
        ASSERT_TRUE(PRESPsService_postTimedEvent(service, due,
                                                 &service->eventListeners.writerLiveliness.listener,
                                                 storage, sizeof storage, "test"));
    }
};

TEST_F(PsServiceShutdownEventTest, AQueuedLivelinessEventIsDroppedAfterShutdown)
{
    const int32_t kinds[] = {PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC,
                             PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT};
    LogCapture log;
    uint32_t before[PRES_PS_SERVICE_LIVELINESS_SEQUENCE_COUNT];
    std::memcpy(before, service->livelinessSequence, sizeof before);
    for (int32_t kind : kinds) {
        ASSERT_NO_FATAL_FAILURE(post(kind, std::chrono::milliseconds(300)));
    }
    ASSERT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
    EXPECT_EQ(0, g_firings.load()) << "both were still queued at shutdown";
    for (int i = 0; i < PRES_PS_SERVICE_LIVELINESS_SEQUENCE_COUNT; ++i) {
        EXPECT_EQ(before[i] + 1, service->livelinessSequence[i]) << i;
    }
    ASSERT_TRUE(eventually([] { return g_firings.load() == 2; }));
    EXPECT_EQ(0, g_lastResult.load()) << "dropped, not rearmed";
    EXPECT_EQ(0, g_rearmed.load());
    /* neither runs again, and neither reached for the removed tables */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    settleEvents();
    EXPECT_EQ(2, g_firings.load());
    EXPECT_EQ("", log.text());
    stopFacadeThreads();
    PRESPsService_delete(service, worker);
    service = nullptr;
}

/* The contrast: on a live service the same event walks the writers (none
 * here) and rearms. */
TEST_F(PsServiceShutdownEventTest, TheSameEventOnALiveServiceRunsAndRearms)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(
        post(PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, std::chrono::milliseconds(0)));
    ASSERT_TRUE(eventually([] { return g_firings.load() == 1; }));
    EXPECT_EQ(1, g_lastResult.load());
    EXPECT_EQ(1, g_rearmed.load());
    EXPECT_EQ("", log.text());
}

}  // namespace

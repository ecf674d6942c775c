/* The liveliness of local writers on the participant's real event thread,
 * from enabling on: enabling puts each writer's assert period or lease
 * into the service's minima (the recompute runs on the event thread);
 * a MANUAL_BY_PARTICIPANT writer whose participant asserts well within
 * its lease is never examined, and loses its liveliness once the
 * assertions stop; a MANUAL_BY_TOPIC writer loses it once per lapse, and
 * again only after assert_liveliness and a new lapse; a writer's offered
 * deadline is reported missed while its instance stays silent, and a
 * batching writer's deadline check whose flush finds no room comes back
 * one period later. Waits are bounded generously; no upper time bound is
 * asserted. */
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/PsWriterQueries.h"

#include "PsWriterWriteFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr JIXNtpTime kFarFuture = {0x7ffffff0, 0};

JIXNtpTime seconds(int32_t s, uint32_t ms = 0)
{
    return JIXNtpTime{s, JIXNtpTime_fracFromNanosec(ms * 1000000u)};
}

int32_t g_kind = 0;
JIXNtpTime g_lease = {0, 0};
int32_t g_assertions = 1;
uint64_t g_security = 0;
JIXNtpTime g_deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

class PsServiceLivelinessTimingTest : public PsWriterWrite {
protected:
    /* An enabled writer of liveliness kind with lease (divided into
     * assertions) and deadline. */
    PRESPsWriter *writerOf(uint32_t oid, int32_t kind, const JIXNtpTime &lease,
                           int32_t assertions = 1,
                           const JIXNtpTime &deadline = {JIX_NTP_TIME_SEC_INFINITE,
                                                         JIX_NTP_TIME_FRAC_INFINITE})
    {
        g_kind = kind;
        g_lease = lease;
        g_assertions = assertions;
        g_deadline = deadline;
        return enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            rw->qos.liveliness.kind = g_kind;
            rw->qos.liveliness.leaseDuration = g_lease;
            rw->qos.liveliness.assertionsPerLeaseDuration = g_assertions;
            rw->qos.livelinessAssertionPeriod =
                PRESPsService_getLivelinessAssertionPeriod(&g_lease, g_assertions);
            rw->qos.deadline = g_deadline;
            rw->qos.securityAttributes.words[0] = g_security;
        });
    }

    /* The service's liveliness value at index, read under its area. */
    JIXNtpTime minimum(int index)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const JIXNtpTime v = service->livelinessDuration[index];
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return v;
    }

    template <typename Look>
    auto read(PRESPsWriter *w, Look look) -> decltype(look(static_cast<PRESPsServiceWriterRW *>(nullptr)))
    {
        decltype(look(static_cast<PRESPsServiceWriterRW *>(nullptr))) v{};
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) { v = look(rw); });
        return v;
    }

    int32_t lost(PRESPsWriter *w)
    {
        return read(w, [](PRESPsServiceWriterRW *rw) { return rw->statuses.livelinessLost.totalCount; });
    }

    static void sleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(PsServiceLivelinessTimingTest, EnablingKeepsTheAutomaticMinimum)
{
    /* three automatic writers: leases 3, 6 and 9 s in 3 assertions give
     * periods of 1, 2 and 3 s; the minimum is the first's, whatever the
     * order they are enabled in */
    ASSERT_NE(nullptr, writerOf(0x00000202, PRES_LIVELINESS_KIND_AUTOMATIC, seconds(6), 3));
    ASSERT_TRUE(eventually([&] {
        return JIXNtpTime_compare(minimum(PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD),
                                  PRESPsService_getLivelinessAssertionPeriod(&g_lease, 3)) == 0;
    }));
    ASSERT_NE(nullptr, writerOf(0x00000102, PRES_LIVELINESS_KIND_AUTOMATIC, seconds(3), 3));
    const JIXNtpTime shortest = PRESPsService_getLivelinessAssertionPeriod(&g_lease, 3);
    ASSERT_NE(nullptr, writerOf(0x00000302, PRES_LIVELINESS_KIND_AUTOMATIC, seconds(9), 3));
    ASSERT_TRUE(eventually([&] {
        return JIXNtpTime_compare(minimum(PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD), shortest) ==
               0;
    })) << minimum(PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD).sec;
    /* the secure class is untouched by writers outside it */
    EXPECT_TRUE(JIXNtpTime_isInfinite(minimum(PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD)));
    /* a writer of the secure class (bit 0x20) keeps its own minimum, also
     * when the recompute walks the writers */
    g_security = PRES_PS_SERVICE_SECURE_LIVELINESS_BIT;
    ASSERT_NE(nullptr, writerOf(0x00000402, PRES_LIVELINESS_KIND_AUTOMATIC, seconds(6), 3));
    g_security = 0;
    const JIXNtpTime secure = PRESPsService_getLivelinessAssertionPeriod(&g_lease, 3);
    ASSERT_TRUE(eventually([&] {
        return JIXNtpTime_compare(minimum(PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD),
                                  secure) == 0;
    }));
    EXPECT_EQ(0, JIXNtpTime_compare(minimum(PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD), shortest));
}

TEST_F(PsServiceLivelinessTimingTest, ManualByParticipantAssertedInTimeIsNeverExamined)
{
    ASSERT_TRUE(PRESParticipant_assertLiveliness(participant, worker));
    PRESPsWriter *w = writerOf(0x00000102, PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT, seconds(1));
    ASSERT_NE(nullptr, w);
    /* enabling's recompute ran on the event thread */
    ASSERT_TRUE(eventually([&] {
        return JIXNtpTime_compare(minimum(PRES_PS_SERVICE_MIN_PARTICIPANT_LEASE), seconds(1)) == 0;
    }));
    /* a probe: a walk over the writer would move its reference time to
     * now (a participant assertion older than the reference) */
    JIXNtpTime reference = {0, 0};
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        reference = rw->enabled.livelinessReference;
        rw->enabled.livelinessReference = kFarFuture;
    });
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(PRESParticipant_assertLiveliness(participant, worker));
        sleepFor(400);
    }
    EXPECT_EQ(0, lost(w));
    EXPECT_EQ(0, JIXNtpTime_compare(kFarFuture, read(w, [](PRESPsServiceWriterRW *rw) {
                                        return rw->enabled.livelinessReference;
                                    })))
        << "the writer was examined while its participant was alive";
    /* the participant falls silent (the reference back at the enabling
     * time, before its last assertion): the writer is examined and lost
     * once for the lapse */
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) { rw->enabled.livelinessReference = reference; });
    ASSERT_TRUE(eventually([&] { return lost(w) == 1; }, std::chrono::milliseconds(20000)));
    sleepFor(1500);
    EXPECT_EQ(1, lost(w));
}

TEST_F(PsServiceLivelinessTimingTest, ManualByTopicLostOncePerLapse)
{
    PRESPsWriter *w =
        writerOf(0x00000102, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, seconds(0, 500));
    ASSERT_NE(nullptr, w);
    ASSERT_TRUE(eventually([&] { return lost(w) == 1; }, std::chrono::milliseconds(20000)));
    /* no assertion since: the same lapse is not reported again */
    sleepFor(1500);
    EXPECT_EQ(1, lost(w));
    ASSERT_EQ(1, PRESPsWriter_assertLiveliness(w, nullptr, worker));
    ASSERT_TRUE(eventually([&] { return lost(w) == 2; }, std::chrono::milliseconds(20000)));
    sleepFor(1500);
    EXPECT_EQ(2, lost(w));
    /* the change counts were left for the application (nobody listens) */
    EXPECT_EQ(2, read(w, [](PRESPsServiceWriterRW *rw) {
                  return rw->statuses.livelinessLost.totalCountChange;
              }));
}

/* Every write asserts a MANUAL_BY_TOPIC writer's liveliness as
 * assert_liveliness does: a writer that writes well within its lease
 * never loses it, and loses it once after it falls silent. */
TEST_F(PsServiceLivelinessTimingTest, ManualByTopicWritesAssertTheLiveliness)
{
    PRESPsWriter *w = writerOf(0x00000102, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, seconds(0, 800));
    ASSERT_NE(nullptr, w);
    /* only while every two writes come within the lease can nothing be
     * lost: a loaded machine may hold a write back longer */
    auto last = std::chrono::steady_clock::now();
    auto longest = std::chrono::steady_clock::duration::zero();
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(1, write(w, i)) << i;
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        sleepFor(150);
    }
    if (longest < std::chrono::milliseconds(800)) {
        EXPECT_EQ(0, lost(w)) << "a writer writing every 150 ms lost a lease of 800 ms";
    }
    ASSERT_TRUE(eventually([&] { return lost(w) == 1; }, std::chrono::milliseconds(20000)));
    sleepFor(1500);
    EXPECT_EQ(1, lost(w));
}

TEST_F(PsServiceLivelinessTimingTest, OfferedDeadlineMissedOnTheEventThread)
{
    PRESPsWriter *w = writerOf(0x00000102, PRES_LIVELINESS_KIND_AUTOMATIC,
                               {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 1,
                               seconds(0, 300));
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, write(w, 1));
    /* armed as a deadline change of the writer arms it */
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER, worker));
    });
    ASSERT_TRUE(eventually([&] {
        return read(w, [](PRESPsServiceWriterRW *rw) {
                   return rw->statuses.offeredDeadlineMissed.totalCount;
               }) >= 2;
    }, std::chrono::milliseconds(20000)));
    /* the status is pending for the application: the condition is raised */
    EXPECT_NE(0u, read(w, [](PRESPsServiceWriterRW *rw) {
                  return static_cast<unsigned>(rw->writer.statusCondition.changedStatuses &
                                               PRES_STATUS_OFFERED_DEADLINE_MISSED);
              }));
}

/* A batching writer whose history is full (room for one batch, a
 * reliable reader that never acknowledges) has its partial batch's flush
 * find no room at its offered-deadline check: the check is left for the
 * next period, and the event stays armed instead of ending the deadline
 * checks of the writer for good. */
TEST_F(PsServiceLivelinessTimingTest, ADeadlineCheckWhoseFlushFindsNoRoomComesBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = enabledWriter(0x2003u, true, [](PRESPsServiceWriterRW *rw) {
        /* keep all in room for one batch of four, flushed only when full */
        rw->qos.history.kind = 1;
        rw->qos.resourceLimits.maxSamples = -1;
        rw->qos.writerResourceLimits.initialBatches = 1;
        rw->qos.writerResourceLimits.maxBatches = 1;
        PRESPsBatchQos &batch = rw->qos.batch;
        batch.enable = 1;
        batch.threadSafeWrite = 1;
        batch.maxSamples = 4;
        batch.maxDataBytes = batch.maxMetaDataBytes = -1;
        batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rw->qos.deadline = seconds(30);
    });
    ASSERT_NE(nullptr, w);
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        auto *sr = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
        const MIGRtpsGuid silent = {kReaderHost, 0x20, 0x30, kReaderOid};
        EXPECT_TRUE(
            relloop::matchRemoteReader(sr, &recordOf(w)->sessions.registration[0].reliable, silent,
                                       static_cast<uint16_t>(jixtest::allocateUdpPort()), worker));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }
    /* batches until the history is full: the last one's flush is pending */
    bool full = false;
    for (uint32_t v = 1; !full && v <= 64; ++v) {
        int32_t reason = 0;
        if (!PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                             nullptr, &v, nullptr, nullptr, worker)) {
            ASSERT_EQ(PRES_RETCODE_TIMEOUT, reason) << v;
        }
        full = read(w, [](PRESPsServiceWriterRW *rw) { return rw->queue.lastFlushFull != 0; });
    }
    ASSERT_TRUE(full) << "the history never filled";
    /* the writer's current deadline event, fired as the event thread would */
    PRESPsServiceDeadlineEventStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.endpoint = w->selfWR;
    storage.epoch = read(w, [](PRESPsServiceWriterRW *rw) { return rw->deadlineEpoch; });
    JIXNtpTime now = {0, 0};
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    ASSERT_TRUE(facade->clock->getTime(facade->clock, &now));
    const JIXNtpTime snooze = {0, 0};
    JIXNtpTime next = {0, 0};
    JIXNtpTime nextSnooze = {-1, 0};
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_onWriterDeadlineEvent(
                     &service->eventListeners.writerDeadline.listener, &next, &nextSnooze, &now,
                     &now, &snooze, &storage, worker))
        << log.text();
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime_addSaturating(now, seconds(30)), next));
    EXPECT_EQ(0, JIXNtpTime_compare(snooze, nextSnooze));
    /* the check was not made: nothing is reported missed */
    EXPECT_EQ(0, read(w, [](PRESPsServiceWriterRW *rw) {
                  return rw->statuses.offeredDeadlineMissed.totalCount;
              }));
}

}  // namespace

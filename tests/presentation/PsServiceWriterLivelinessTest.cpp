/* The liveliness of a MANUAL_BY_TOPIC writer the real service enabled,
 * its events fired with chosen times (the facade's generator replaced by
 * a recording one): the recompute arms the event of a new epoch at the
 * writer's last assertion plus its lease; a silent writer loses its
 * liveliness once per lapse, and again only after a newer assertion
 * lapsed; an older event stops once the epoch moved; a writer of an
 * infinite lease is never examined; an event that found no writer left
 * does not keep a later writer from being checked. Then the writer's deadline event over
 * the real memory history: armed with the new epoch, a silent instance
 * reported missed (pending, nobody listening) with the event rerunning
 * within a period, retired by a period made infinite. */
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointEvents.h"

#include "PsServiceLinkWriterFixture.h"
#include "RecordingEventGenerator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace linkwriter;

constexpr uint32_t kWriterOid = 0x80000003;

JIXNtpTime at(int32_t s, uint32_t frac = 0) { return JIXNtpTime{s, frac}; }

class PsServiceWriterLivelinessTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        writer = makeWriter(kWriterOid, true);
        installed.reset(new RecordingEventGeneratorInstalled(participant->facade, &recorder));
    }
    void TearDown() override
    {
        installed.reset();
        PsServiceLinkWriterFixture::TearDown();
    }

    int fire(const RecordingEventGenerator::Post &p, const JIXNtpTime &now, JIXNtpTime *next)
    {
        const JIXNtpTime snooze = {0, 0};
        JIXNtpTime newSnooze = {0, 0};
        return p.listener->onEvent(p.listener, next, &newSnooze, &now, &p.time, &snooze,
                                   p.storage.data(), worker);
    }
    int32_t lostCount()
    {
        int32_t n = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            n = w->statuses.livelinessLost.totalCount;
        });
        return n;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    RecordingEventGenerator recorder;
    std::unique_ptr<RecordingEventGeneratorInstalled> installed;
};

TEST_F(PsServiceWriterLivelinessTest, ManualByTopicLostOncePerLapse)
{
    EXPECT_EQ(&PRESPsService_onWriterLivelinessEvent,
              service->eventListeners.writerLiveliness.listener.onEvent);
    EXPECT_EQ(&PRESPsService_onFindMinimumEvent,
              service->eventListeners.findMinAssertPeriodOrLeaseDuration.listener.onEvent);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->qos.liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
        w->qos.liveliness.leaseDuration = at(1);
        w->enabled.lastLivelinessAssertion = at(100);
        w->enabled.livelinessReference = at(100);
    });
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_WRITERS,
                     PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 0, worker));
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post first = recorder.posts[0];
    EXPECT_EQ(&service->eventListeners.writerLiveliness.listener, first.listener);
    EXPECT_EQ(0, first.compareLength);
    /* the writer's lease ran out long before the clock's now: at once */
    JIXNtpTime clockNow = {0, 0};
    ASSERT_TRUE(clock->getTime(clock, &clockNow));
    EXPECT_LE(JIXNtpTime_compare(first.time, clockNow), 0);

    struct Step {
        const char *name;
        JIXNtpTime now;
        JIXNtpTime assertion; /* {-1, 0}: none new */
        int32_t lost;
        JIXNtpTime next;
    } const steps[] = {
        {"within the lease", at(100, 0x80000000u), {-1, 0}, 0, at(101)},
        {"silent 1.5 s: lost", at(101, 0x80000000u), {-1, 0}, 1, at(102, 0x80000000u)},
        {"still silent: not again", at(103), {-1, 0}, 1, at(104)},
        {"asserted, then lapsed: again", at(106), at(104, 0x80000000u), 2, at(107)},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.assertion.sec >= 0) {
            withWriter(writer, [&](PRESPsServiceWriterRW *w) {
                w->enabled.lastLivelinessAssertion = s.assertion;
            });
        }
        JIXNtpTime next = {0, 0};
        ASSERT_EQ(1, fire(first, s.now, &next));
        EXPECT_EQ(s.lost, lostCount());
        EXPECT_EQ(0, JIXNtpTime_compare(s.next, next)) << next.sec << "." << next.frac;
    }
    /* a recompute retires the older event; an infinite lease then is
     * never examined and arms nothing */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->qos.liveliness.leaseDuration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    });
    recorder.posts.clear();
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_WRITERS,
                     PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 0, worker));
    EXPECT_TRUE(recorder.posts.empty());
    JIXNtpTime next = {0, 0};
    EXPECT_EQ(0, fire(first, at(200), &next));
    EXPECT_EQ(2, lostCount());
}

/* The event fires between a writer's leaving the examined ones (here its
 * lease made infinite, as its removal would) and the recompute: it finds
 * no writer, is kept at infinity with its epoch still current and the
 * recompute then arms nothing. A later writer's recompute arms an event
 * of a newer epoch all the same, which checks it; the older one drops at
 * any firing. */
TEST_F(PsServiceWriterLivelinessTest, AnEventFiringWithNoWriterLeftStillLetsALaterWriterBeChecked)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    auto byTopic = [&](const REDAWeakReference &wr, JIXNtpTime lease, JIXNtpTime asserted) {
        withWriter(wr, [&](PRESPsServiceWriterRW *w) {
            w->qos.liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            w->qos.liveliness.leaseDuration = lease;
            w->enabled.lastLivelinessAssertion = asserted;
            w->enabled.livelinessReference = asserted;
        });
    };
    auto recompute = [&] {
        return PRESPsService_findMinAssertPeriodOrLeaseDuration(
            service, PRES_PS_SERVICE_RECOMPUTE_WRITERS, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 0,
            worker);
    };
    byTopic(writer, at(1), at(100));
    ASSERT_EQ(1, recompute());
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post first = recorder.posts[0];

    byTopic(writer, infinite, at(100));
    JIXNtpTime next = {0, 0};
    ASSERT_EQ(1, fire(first, at(100, 0x80000000u), &next));
    EXPECT_TRUE(JIXNtpTime_isInfinite(next));
    recorder.posts.clear();
    ASSERT_EQ(1, recompute());
    EXPECT_TRUE(recorder.posts.empty());

    const REDAWeakReference later = makeWriter(kWriterOid + 0x200, true);
    byTopic(later, at(1), at(100));
    recorder.posts.clear(); /* what making it posted */
    ASSERT_EQ(1, recompute());
    ASSERT_EQ(1u, recorder.posts.size()) << "the later writer is never checked";
    const RecordingEventGenerator::Post second = recorder.posts[0];
    EXPECT_FALSE(JIXNtpTime_isInfinite(second.time));
    ASSERT_EQ(1, fire(second, at(101, 0x80000000u), &next));
    int32_t lost = -1;
    withWriter(later,
               [&](PRESPsServiceWriterRW *w) { lost = w->statuses.livelinessLost.totalCount; });
    EXPECT_EQ(1, lost);
    EXPECT_EQ(0, fire(first, at(102), &next)) << "the older event took over again";
}

/* A listener that reads (and clears) its writer's liveliness lost status
 * from inside the call, as an application's listener does. */
std::vector<std::string> *g_lostReadings = nullptr;

void onLivelinessLostReading(PRESPsWriterListener *, PRESPsWriter *w,
                             const PRESLivelinessLostStatus *s, REDAWorker *worker)
{
    PRESLivelinessLostStatus read = {};
    const int result = PRESPsWriter_getLivelinessLostStatus(w, &read, 1, worker);
    g_lostReadings->push_back("given " + std::to_string(s->totalCountChange) + " read " +
                              std::to_string(result) + " " +
                              std::to_string(result == 1 ? read.totalCountChange : -99));
}

/* The liveliness event calls the lost liveliness's listener with the
 * writer's record closed: its read of its own status succeeds and finds
 * the change it was given taken out. */
TEST_F(PsServiceWriterLivelinessTest, ALivelinessLostListenerReadsItsOwnStatusInsideTheCall)
{
    PRESPsWriterListener reading = {};
    reading.onLivelinessLost = onLivelinessLostReading;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->qos.liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
        w->qos.liveliness.leaseDuration = at(1);
        w->enabled.lastLivelinessAssertion = at(100);
        w->enabled.livelinessReference = at(100);
        w->listener = &reading;
        w->listenerMask = PRES_STATUS_LIVELINESS_LOST;
    });
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_WRITERS,
                     PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 0, worker));
    ASSERT_EQ(1u, recorder.posts.size());
    std::vector<std::string> readings;
    g_lostReadings = &readings;
    JIXNtpTime next = {0, 0};
    {
        LogCapture log;
        ASSERT_EQ(1, fire(recorder.posts[0], at(101, 0x80000000u), &next));
        EXPECT_FALSE(log.contains("!modify")) << log.text();
    }
    g_lostReadings = nullptr;
    EXPECT_EQ(std::vector<std::string>{"given 1 read 1 0"}, readings);
    EXPECT_EQ(1, lostCount());
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        w->listener = nullptr;
        w->listenerMask = 0;
    });
}

/* The MANUAL_BY_PARTICIPANT minimum lease is taken over every writer of
 * the kind, also when the recompute finds the first of them already
 * lapsed: the 1 s writer after the lapsed 10 s one still paces the event,
 * so two seconds after the participant's next assertion it has lost its
 * liveliness. */
TEST_F(PsServiceWriterLivelinessTest, ParticipantLeaseMinimumOverEveryWriter)
{
    const REDAWeakReference shorter = makeWriter(kWriterOid + 0x100, true);
    auto manual = [&](const REDAWeakReference &wr, int32_t lease) {
        withWriter(wr, [&](PRESPsServiceWriterRW *w) {
            w->qos.liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT;
            w->qos.liveliness.leaseDuration = at(lease);
            w->enabled.livelinessReference = at(0);
        });
    };
    manual(writer, 10);
    manual(shorter, 1);
    participant->liveliness.lastLivelinessUpdate = at(0); /* long lapsed */
    recorder.posts.clear();
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_WRITERS,
                     PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT, 0, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(
                     at(1), service->livelinessDuration[PRES_PS_SERVICE_MIN_PARTICIPANT_LEASE]));
    ASSERT_EQ(1u, recorder.posts.size());
    JIXNtpTime asserted = {0, 0};
    ASSERT_TRUE(clock->getTime(clock, &asserted));
    participant->liveliness.lastLivelinessUpdate = asserted;
    JIXNtpTime next = {0, 0};
    ASSERT_EQ(1, fire(recorder.posts[0], JIXNtpTime_addSaturating(asserted, at(2)), &next));
    withWriter(shorter, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->statuses.livelinessLost.totalCount);
    });
    EXPECT_EQ(0, lostCount()) << "the 10 s writer asserted 2 s ago";
}

TEST_F(PsServiceWriterLivelinessTest, WriterDeadlineMissedRescheduledAndRetired)
{
    PRESPsServiceWriterRW *w = nullptr;
    int32_t epoch = 0;
    withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->qos.deadline = at(1);
        ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER, worker));
        epoch = rw->deadlineEpoch;
        w = rw;
    });
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(1, epoch);
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post armed = recorder.posts[0];
    EXPECT_EQ(&service->eventListeners.writerDeadline.listener, armed.listener);
    EXPECT_EQ(0, armed.compareLength);
    PRESPsServiceDeadlineEventStorage s;
    std::memcpy(&s, armed.storage.data(), sizeof s);
    EXPECT_EQ(1, s.epoch);
    EXPECT_EQ(0, std::memcmp(&writer, &s.endpoint, sizeof writer));
    /* the writer's instance, silent far past its period: missed, raised,
     * and the event reruns within a period of the firing */
    JIXNtpTime clockNow = {0, 0};
    ASSERT_TRUE(clock->getTime(clock, &clockNow));
    const JIXNtpTime late = JIXNtpTime_addSaturating(clockNow, at(100));
    JIXNtpTime next = {0, 0};
    ASSERT_EQ(1, fire(armed, late, &next));
    EXPECT_LT(JIXNtpTime_compare(late, next), 0);
    EXPECT_LE(JIXNtpTime_compare(next, JIXNtpTime_addSaturating(late, at(1))), 0)
        << next.sec << "." << next.frac;
    withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, rw->statuses.offeredDeadlineMissed.totalCount);
        EXPECT_EQ(1, rw->statuses.offeredDeadlineMissed.totalCountChange) << "nobody listens";
        EXPECT_NE(0u, rw->writer.statusCondition.changedStatuses &
                          PRES_STATUS_OFFERED_DEADLINE_MISSED);
        rw->qos.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        recorder.posts.clear();
        EXPECT_EQ(1, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER, worker));
        EXPECT_EQ(2, rw->deadlineEpoch);
    });
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_EQ(0, fire(armed, at(600), &next));
}

}  // namespace

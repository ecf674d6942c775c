/* Deadline events of a local reader on a service, the facade's generator
 * replaced by a recording one: arming posts the event of the new epoch
 * without a compare length; the event reports a missed deadline through
 * the reader's listener (pulse) or, without one, leaves the status pending
 * on a set condition; a keyless reader without a matched writer is not
 * checked by its event; a finite period turned infinite retires the
 * pending event by its epoch; the common frame drops events of a deleted
 * or disabled reader and of a service not enabled. */
#include "presentation/PsServiceEndpointEvents.h"

#include "presentation/Condition.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceActivity.h"
#include "reliability/AnonReaderService.h"

#include "PsReaderQueueTestFixture.h"
#include "PsReaderReadFixture.h"
#include "RecordingEventGenerator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <memory>

namespace {

struct Missed {
    int calls = 0;
    PRESDeadlineMissedStatus last = {};
};
Missed *g_missed = nullptr;

void onMissed(PRESPsReaderListener *, PRESPsReader *, const PRESDeadlineMissedStatus *s,
              REDAWorker *)
{
    ++g_missed->calls;
    g_missed->last = *s;
}

/* A listener that reads (and clears) its reader's status from inside the
 * call, as an application's listener does. */
struct ReadInside {
    int calls = 0;
    int readResult = -1;
    PRESDeadlineMissedStatus given = {};
    PRESDeadlineMissedStatus read = {};
};
ReadInside *g_readInside = nullptr;

void onMissedReading(PRESPsReaderListener *, PRESPsReader *r, const PRESDeadlineMissedStatus *s,
                     REDAWorker *worker)
{
    ++g_readInside->calls;
    g_readInside->given = *s;
    g_readInside->readResult =
        PRESPsReader_getRequestedDeadlineMissedStatus(r, &g_readInside->read, 1, worker);
}

class PsServiceEndpointEventsTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        if (HasFatalFailure()) return;
        facade = PRESParticipant_getFacade(participant);
        ASSERT_NE(nullptr, facade);
        installed.reset(new RecordingEventGeneratorInstalled(facade, &recorder));
        /* the fixture's service is never enabled; its events run only
         * while it is */
        __atomic_store_n(&service->enabled, 1, __ATOMIC_RELEASE);
        g_missed = &missed;
        listener = {};
        listener.onRequestedDeadlineMissed = onMissed;
    }
    void TearDown() override
    {
        g_missed = nullptr;
        if (service != nullptr) __atomic_store_n(&service->enabled, 0, __ATOMIC_RELEASE);
        installed.reset();
        psread::ReaderReadFixture::TearDown();
    }

    JIXNtpTime now()
    {
        JIXNtpTime t = {0, 0};
        EXPECT_TRUE(facade->clock->getTime(facade->clock, &t));
        return t;
    }

    /* Fires the event of post p at time at, as the event thread would.
     * Returns: the handler's result, *next its new time. */
    int fire(const RecordingEventGenerator::Post &p, const JIXNtpTime &at, JIXNtpTime *next)
    {
        const JIXNtpTime snooze = {0, 0};
        JIXNtpTime newSnooze = {-1, 0};
        return p.listener->onEvent(p.listener, next, &newSnooze, &at, &p.time, &snooze,
                                   p.storage.data(), worker);
    }

    COMMENDFacade *facade = nullptr;
    std::unique_ptr<RecordingEventGeneratorInstalled> installed;
    RecordingEventGenerator recorder;
    Missed missed;
    PRESPsReaderListener listener;
};

TEST_F(PsServiceEndpointEventsTest, ReaderDeadlineArmedReportedAndRetired)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(&PRESPsService_onReaderDeadlineEvent,
              service->eventListeners.readerDeadline.listener.onEvent);
    rw->qos.deadline = {1, 0};
    const JIXNtpTime start = now();
    PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(rw->queue), &start);
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post armed = recorder.posts[0];
    EXPECT_EQ(&service->eventListeners.readerDeadline.listener, armed.listener);
    EXPECT_EQ(0, armed.compareLength);
    PRESPsServiceDeadlineEventStorage s;
    std::memcpy(&s, armed.storage.data(), sizeof s);
    EXPECT_EQ(1, s.epoch);
    EXPECT_EQ(1, rw->deadlineEpoch);
    EXPECT_EQ(0, std::memcmp(&rw->reader.selfWR, &s.endpoint, sizeof s.endpoint));
    /* due one period after the queue's start */
    EXPECT_LE(JIXNtpTime_compare(JIXNtpTime_addSaturating(start, {1, 0}), armed.time), 0);
    EXPECT_LT(JIXNtpTime_compare(armed.time, JIXNtpTime_addSaturating(start, {2, 0})), 0);

    /* without a matched writer the keyless queue is not checked */
    const JIXNtpTime late = JIXNtpTime_addSaturating(start, {10, 0});
    JIXNtpTime next = {0, 0};
    EXPECT_EQ(1, fire(armed, late, &next));
    EXPECT_EQ(0, rw->statuses.requestedDeadlineMissed.totalCount);
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime_addSaturating(late, {1, 0}), next));

    /* with one, and nobody listening: counted, pending, condition set */
    rw->statuses.subscriptionMatched.currentCount = 1;
    EXPECT_EQ(1, fire(armed, late, &next));
    EXPECT_EQ(1, rw->statuses.requestedDeadlineMissed.totalCount);
    EXPECT_EQ(1, rw->statuses.requestedDeadlineMissed.totalCountChange);
    EXPECT_EQ(0, rw->statuses.requestedDeadlineMissed.lastInstanceHandle.isValid);
    EXPECT_NE(0u, rw->reader.statusCondition.changedStatuses & PRES_STATUS_REQUESTED_DEADLINE_MISSED);

    /* with the reader's listener: called with the change, which then is 0 */
    rw->listener = &listener;
    rw->listenerMask = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    const JIXNtpTime later = JIXNtpTime_addSaturating(late, {10, 0});
    EXPECT_EQ(1, fire(armed, later, &next));
    EXPECT_EQ(1, missed.calls);
    EXPECT_EQ(2, missed.last.totalCount);
    EXPECT_EQ(2, missed.last.totalCountChange);
    EXPECT_EQ(0, rw->statuses.requestedDeadlineMissed.totalCountChange);

    /* finite to infinite: only the epoch moves; the pending event retires */
    rw->qos.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    recorder.posts.clear();
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_EQ(2, rw->deadlineEpoch);
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> local{0xFFFF, 0x7};
        LogCapture log;
        EXPECT_EQ(0, fire(armed, later, &next));
        EXPECT_TRUE(log.contains("event epoch")) << log.text();
    }
    EXPECT_EQ(1, missed.calls);
    /* a re-armed period retires the older event too */
    rw->qos.deadline = {1, 0};
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    ASSERT_EQ(1u, recorder.posts.size());
    {
        LogCapture log;
        EXPECT_EQ(0, fire(armed, later, &next));
    }
    JIXNtpTime again = {0, 0};
    EXPECT_EQ(1, fire(recorder.posts[0], later, &again));

    /* the frame: a disabled reader and a service shut off drop silently */
    rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    EXPECT_EQ(0, fire(recorder.posts[0], later, &again));
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    const int32_t enabled = service->enabled;
    service->enabled = 0;
    EXPECT_EQ(0, fire(recorder.posts[0], later, &again));
    service->enabled = enabled;
    /* a failed post is reported */
    recorder.answer = 0;
    LogCapture log;
    EXPECT_EQ(0, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    EXPECT_TRUE(log.contains("!add event")) << log.text();
    /* other kinds do nothing */
    EXPECT_EQ(1, PRESPsService_updateDeadline(service, rw, 7, worker));
}

/* The deadline listener runs with the reader's record closed: a listener
 * reading its own status (with clearing) from the call gets it, with the
 * counts the call was given already taken out, and nothing is logged. */
TEST_F(PsServiceEndpointEventsTest, ADeadlineListenerReadsItsOwnStatusInsideTheCall)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    rw->qos.deadline = {1, 0};
    const JIXNtpTime start = now();
    PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(rw->queue), &start);
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    ASSERT_EQ(1u, recorder.posts.size());
    rw->statuses.subscriptionMatched.currentCount = 1;
    ReadInside inside;
    g_readInside = &inside;
    PRESPsReaderListener reading = {};
    reading.onRequestedDeadlineMissed = onMissedReading;
    rw->listener = &reading;
    rw->listenerMask = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    JIXNtpTime next = {0, 0};
    {
        LogCapture log;
        EXPECT_EQ(1, fire(recorder.posts[0], JIXNtpTime_addSaturating(start, {10, 0}), &next));
        EXPECT_FALSE(log.contains("!modify")) << log.text();
    }
    g_readInside = nullptr;
    EXPECT_EQ(1, inside.calls);
    EXPECT_EQ(1, inside.given.totalCount);
    EXPECT_EQ(1, inside.given.totalCountChange);
    EXPECT_EQ(1, inside.readResult) << "the listener's read of its own reader";
    EXPECT_EQ(1, inside.read.totalCount);
    EXPECT_EQ(0, inside.read.totalCountChange);
    EXPECT_EQ(0, rw->statuses.requestedDeadlineMissed.totalCountChange);
    EXPECT_EQ(0u,
              rw->reader.statusCondition.changedStatuses & PRES_STATUS_REQUESTED_DEADLINE_MISSED);
}

/* A re-arming whose post fails leaves the pending event current (the
 * epoch unmoved), so the next firing still checks the reader with the new
 * period, and the miss the re-arming found (its base moved to now) is
 * raised all the same. */
TEST_F(PsServiceEndpointEventsTest, FailedDeadlinePostKeepsPendingEventAndRaisesMiss)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    /* timing started 5 s ago: nothing missed under 100 s */
    rw->qos.deadline = {100, 0};
    const JIXNtpTime t = now();
    const JIXNtpTime start = {t.sec - 5, t.frac};
    PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(rw->queue), &start);
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post armed = recorder.posts[0];
    ASSERT_EQ(1, rw->deadlineEpoch);
    ASSERT_EQ(0, rw->statuses.requestedDeadlineMissed.totalCount);

    /* under 1 s the re-arming finds one miss; its post fails */
    rw->qos.deadline = {1, 0};
    recorder.answer = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_READER, worker));
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    recorder.answer = 1;
    ASSERT_EQ(2u, recorder.posts.size()) << "the post was tried";
    EXPECT_EQ(1, rw->deadlineEpoch) << "the pending event stays current";
    EXPECT_EQ(1, rw->statuses.requestedDeadlineMissed.totalCount) << "the miss found is raised";
    EXPECT_EQ(1, rw->statuses.requestedDeadlineMissed.totalCountChange);

    /* the pending event still checks the reader, at the new period */
    rw->statuses.subscriptionMatched.currentCount = 1;
    const JIXNtpTime late = JIXNtpTime_addSaturating(now(), {10, 0});
    JIXNtpTime next = {0, 0};
    EXPECT_EQ(1, fire(armed, late, &next));
    EXPECT_EQ(2, rw->statuses.requestedDeadlineMissed.totalCount);
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime_addSaturating(late, {1, 0}), next));
}

/* A keyed reader with three instances whose deadlines passed: one report,
 * n 3, the last instance's handle, the total grown by 3. The samples come
 * in through the anonymous reader slot, as a stateless writer's would. */
TEST_F(PsServiceEndpointEventsTest, KeyedReaderThreeMissedInstancesOneReport)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x107);
    ASSERT_NE(nullptr, rw);
    /* what the anonymous reader service hands over: the reader's
     * reference, then the sender's GUIDs */
    COMMENDAnonReaderServiceDelivery delivery = {};
    std::memcpy(delivery.remoteWriter.remoteWriterReference, &rw->reader.selfWR,
                sizeof rw->reader.selfWR);
    delivery.writerGuid = {0x0a0b0c0d, 1, 2, 0x102};
    const JIXNtpTime start = now();
    const COMMENDReaderSampleListener *anon = &service->commendListeners.anonReaderSampleListener;
    for (int32_t key = 1; key <= 3; ++key) {
        std::vector<char> data = {0, 1, 0, 0};
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((key >> (8 * i)) & 0xff));
        for (int i = 0; i < 4; ++i) data.push_back(0);
        MIGGeneratorSample sample = psrq::received(true, key, data);
        ASSERT_EQ(1,
                  anon->onNewData(anon, nullptr, nullptr, &sample, -1, &start, &delivery, worker))
            << key;
    }
    rw->qos.deadline = {1, 0};
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    EXPECT_EQ(0, rw->statuses.requestedDeadlineMissed.totalCount) << "none missed yet";
    ASSERT_EQ(1u, recorder.posts.size());
    rw->listener = &listener;
    rw->listenerMask = PRES_STATUS_REQUESTED_DEADLINE_MISSED;
    JIXNtpTime next = {0, 0};
    const JIXNtpTime late = JIXNtpTime_addSaturating(start, {10, 0});
    ASSERT_EQ(1, fire(recorder.posts[0], late, &next));
    ASSERT_EQ(1, missed.calls);
    EXPECT_EQ(3, missed.last.totalCount);
    EXPECT_EQ(3, missed.last.totalCountChange);
    EXPECT_NE(0, missed.last.lastInstanceHandle.isValid);
    /* the last instance of the iteration is the one reported */
    PRESCstReaderCollator *q = static_cast<PRESCstReaderCollator *>(rw->queue);
    PRESCstReaderCollator_beginInstanceIteration(q);
    PRESCstReaderCollatorRegisteredInstanceEntry *last = nullptr, *i = nullptr;
    while ((i = PRESCstReaderCollator_getInstanceIteration(q)) != nullptr) last = i;
    PRESCstReaderCollator_endInstanceIteration(q);
    ASSERT_NE(nullptr, last);
    PRESInstanceHandle expected;
    PRESCstReaderCollator_getInstanceHandle(q, &expected, last);
    EXPECT_EQ(0, std::memcmp(expected.keyHash, missed.last.lastInstanceHandle.keyHash, 16));
    /* each instance restarted its period at the firing: the next check */
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime_addSaturating(late, {1, 0}), next));
}

/* A reader's deadline turned infinite reaches its queue, keyless or keyed:
 * the queue then decides ownership as a queue made without a deadline
 * does (a weaker owner keeps its instances, a leaving owner leaves none),
 * not by the deadline rules of a period no event checks any more. */
TEST_F(PsServiceEndpointEventsTest, AnInfiniteDeadlineTurnsTheQueuesDeadlineRulesOff)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    for (const uint32_t oid : {0x104u, 0x107u}) {
        SCOPED_TRACE(oid);
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        ASSERT_NE(nullptr, rw);
        const bool keyless = (oid & 0x3fu) == 4;
        auto deadlineRules = [&] {
            return keyless ? static_cast<PRESPsReaderQueue *>(rw->queue)->deadlineEnabled
                           : static_cast<PRESCstReaderCollator *>(rw->queue)->deadlineEnabled;
        };
        auto queuePeriod = [&] {
            return keyless
                       ? static_cast<PRESPsReaderQueue *>(rw->queue)->property.deadlinePeriod
                       : static_cast<PRESCstReaderCollator *>(rw->queue)->property.deadlinePeriod;
        };
        rw->qos.deadline = {1, 0};
        ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_READER, worker));
        ASSERT_EQ(1, deadlineRules());
        rw->qos.deadline = infinite;
        recorder.posts.clear();
        ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw,
                                                  PRES_PS_SERVICE_ENDPOINT_EVENT_READER, worker));
        EXPECT_TRUE(recorder.posts.empty());
        EXPECT_EQ(0, deadlineRules());
        EXPECT_EQ(0, JIXNtpTime_compare(infinite, queuePeriod()));
    }
}

/* What the queue's deadline mode decides: an exclusive keyless reader
 * whose deadline went from 1 s to infinite lets its owner lower its
 * strength and keep writing, as a reader made without a deadline does; the
 * deadline rules would hand the instance at once to the other, weaker
 * writer, whose loss of ownership no deadline check reports any more. */
TEST_F(PsServiceEndpointEventsTest, AnOwnerLoweringItsStrengthAfterTheDeadlineWentInfiniteKeepsIt)
{
    PRESPsServiceReaderRW *rw =
        enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) { r->qos.ownershipKind = 1; });
    ASSERT_NE(nullptr, rw);
    auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
    const JIXNtpTime start = now();
    PRESPsReaderQueue_enable(q, &start);
    rw->qos.deadline = {1, 0};
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    rw->qos.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    ASSERT_EQ(1, PRESPsService_updateDeadline(service, rw, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                              worker));
    auto writer = [&](const MIGRtpsGuid &guid) {
        const PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
        int32_t reason = 0;
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, nullptr, nullptr,
                                                      &psrq::INFINITE, 0, 0, "role", &r, 0, 0);
    };
    PRESPsReaderQueueRemoteWriterQueue *a = writer(psrq::WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *b = writer(psrq::WRITER_B);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    auto deliver = [&](PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int32_t strength) {
        const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
        const MIGGeneratorSample sample = psrq::received(true, sn, data);
        const REDASequenceNumber lead = w->nextCommittalSn;
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESReadConditionStateMask rcs = 0;
        const JIXNtpTime at = now();
        EXPECT_NE(0, PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                               &rejectedReason, nullptr, w, &lead, &lead, 1,
                                               &sample, nullptr, nullptr, strength, -1, &at, &at,
                                               &rcs, nullptr, nullptr));
    };
    deliver(a, 1, 5);
    deliver(b, 1, 7); /* the stronger one owns */
    deliver(b, 2, 3); /* and lowers its strength: no deadline, it stays */
    EXPECT_EQ(3, PRESPsReaderQueue_getSamplesHeld(q));
    int32_t strength = 0;
    EXPECT_EQ(0, MIGRtpsGuid_compare(PRESPsReaderQueue_getOwner(q, &strength), &psrq::WRITER_B));
    EXPECT_EQ(3, strength);
}

/* The recompute of the reader lease minimum over every reader: the
 * smallest lease, the check period bounded by the service's maximum, a
 * new epoch and the reader liveliness check posted at now + period. */
TEST_F(PsServiceEndpointEventsTest, RecomputedReaderLeaseMinimum)
{
    PRESPsServiceReaderRW *a = enabledReader(0x104);
    PRESPsServiceReaderRW *b = enabledReader(0x204);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    a->qos.liveliness.leaseDuration = {5, 0};
    b->qos.liveliness.leaseDuration = {2, 0};
    service->maxLivelinessLossDetectionPeriod = {3, 0};
    const uint32_t epoch = service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH];
    const JIXNtpTime before = now();
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_READERS, 0, 0, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime{2, 0},
                                    service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE]));
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime{2, 0},
                                    service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD]));
    EXPECT_EQ(epoch + 1, service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH]);
    ASSERT_EQ(1u, recorder.posts.size());
    const RecordingEventGenerator::Post &p = recorder.posts[0];
    EXPECT_EQ(&service->eventListeners.readerLiveliness.listener, p.listener);
    int32_t stored = 0;
    std::memcpy(&stored, p.storage.data(), sizeof stored);
    EXPECT_EQ(epoch + 1, static_cast<uint32_t>(stored));
    EXPECT_LE(JIXNtpTime_compare(JIXNtpTime_addSaturating(before, {2, 0}), p.time), 0);
    /* a bound below every lease is the period */
    b->qos.liveliness.leaseDuration = {10, 0};
    recorder.posts.clear();
    ASSERT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_READERS, 0, 0, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime{3, 0},
                                    service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD]));
    EXPECT_EQ(1u, recorder.posts.size());
    /* other types and kinds do nothing */
    recorder.posts.clear();
    EXPECT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(service, 3, 0, 0, worker));
    EXPECT_EQ(1, PRESPsService_findMinAssertPeriodOrLeaseDuration(
                     service, PRES_PS_SERVICE_RECOMPUTE_WRITERS, 5, 0, worker));
    EXPECT_TRUE(recorder.posts.empty());
}

}  // namespace

/* The reader-side protocol-state callbacks and the lease bookkeeping, on a
 * service with a reader and its match records as linking leaves them:
 * the state request's delays through the reader activity slot, the first
 * heartbeat (pending historical data released once, a second heartbeat
 * and a pair not matched changing nothing), the slot no service calls,
 * and the lease and assert-period rules as tables, every event the
 * bookkeeping posts recorded with its time and storage. */
#include "presentation/PsServiceActivity.h"

#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "platform/Semaphore.h"

#include "PsReaderReadFixture.h"
#include "RecordingEventGenerator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const MIGRtpsGuid kWriter = {0x0A0A0A0A, 2, 2, 0x1002};
constexpr JIXNtpTime kInfinite = {0x7fffffff, 0xffffffffu};

JIXNtpTime seconds(int32_t s) { return JIXNtpTime{s, 0}; }

using Recorder = RecordingEventGenerator;

class PsServiceActivityTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        if (HasFatalFailure()) return;
        facade = PRESParticipant_getFacade(participant);
        ASSERT_NE(nullptr, facade);
        installed.reset(new RecordingEventGeneratorInstalled(facade, &recorder));
    }
    void TearDown() override
    {
        installed.reset();
        psread::ReaderReadFixture::TearDown();
    }

    /* The match of the writer and rw, as linking leaves it (active, no
     * heartbeat yet); *reference receives what the reliability service
     * hands the activity callbacks. */
    PRESPsServiceMatchingRW *makeMatch(PRESPsServiceReaderRW *rw, uint8_t *reference,
                                       uint32_t writerOid = kWriter.objectId)
    {
        PRESPsServiceMatchKey key = {kWriter, rw->reader.guid.objectId};
        key.remoteGuid.objectId = writerOid;
        PRESPsServiceMatchingRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.localEndpoint = rw->reader.selfWR;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(newRecord(
            service->readerWriterMatchCursor[0], &key, &wr, sizeof(PRESPsServiceMatchingRW), &ro));
        if (m == nullptr) return nullptr;
        PRESPsServiceMatchingRW_initialize(m);
        m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        m->compatible = 1;
        m->remoteWriterGuid = key.remoteGuid;
        m->firstChannel = 1;
        std::memset(reference, 0, COMMEND_READER_REFERENCE_SIZE);
        std::memcpy(reference, &wr, sizeof wr);
        return m;
    }

    const COMMENDReaderActivityListener *activity() const
    {
        return &service->commendListeners.readerActivityListener;
    }

    void firstHeartbeat(const uint8_t *reference, int64_t sn)
    {
        const REDASequenceNumber last = REDASequenceNumber_fromInt64(sn);
        activity()->onFirstHeartbeat(activity(), reference, &last, worker);
    }

    COMMENDFacade *facade = nullptr;
    std::unique_ptr<RecordingEventGeneratorInstalled> installed;
    Recorder recorder;
};

/* When the reader answers a heartbeat: at once without delays, else in
 * [now + min, now + max]; the two mends: a maximum below the minimum gives
 * no window, an infinite minimum answers never and has none. A match or
 * reader that cannot be reached answers at once, logged. */
TEST_F(PsServiceActivityTest, StateRequestFromTheHeartbeatResponseDelays)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    uint8_t reference[COMMEND_READER_REFERENCE_SIZE];
    ASSERT_NE(nullptr, makeMatch(rw, reference));
    EXPECT_EQ(&PRESPsService_readerActivityListenerOnStateRequest, activity()->onStateRequest);
    const JIXNtpTime ms200 = {0, 858993459}; /* 0.2 s */
    const JIXNtpTime now = {100, 0};
    struct Case {
        const char *name;
        JIXNtpTime min, max;
        int later;
        JIXNtpTime first, window;
    } const cases[] = {
        {"0/0", {0, 0}, {0, 0}, 0, {0, 0}, {0, 0}},
        {"0/200 ms", {0, 0}, ms200, 1, now, ms200},
        {"1 s/3 s", seconds(1), seconds(3), 1, seconds(101), seconds(2)},
        {"max below min", seconds(3), seconds(1), 1, seconds(103), {0, 0}},
        {"infinite min", kInfinite, kInfinite, 1, kInfinite, {0, 0}},
        /* the heartbeat is answered, from now on */
        {"0/infinite", {0, 0}, kInfinite, 1, now, kInfinite},
        {"1 s/infinite", seconds(1), kInfinite, 1, seconds(101),
         JIXNtpTime_subtract(kInfinite, seconds(1))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rw->qos.reliableSettings.minHeartbeatResponseDelay = c.min;
        rw->qos.reliableSettings.maxHeartbeatResponseDelay = c.max;
        JIXNtpTime first = {-1, 0}, window = {-1, 0};
        EXPECT_EQ(c.later, activity()->onStateRequest(activity(), &first, &window, &now, reference,
                                                      worker));
        if (!c.later) continue;
        EXPECT_EQ(0, JIXNtpTime_compare(c.first, first)) << first.sec << "." << first.frac;
        EXPECT_EQ(0, JIXNtpTime_compare(c.window, window)) << window.sec << "." << window.frac;
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYED;
    {
        LogCapture log;
        JIXNtpTime first, window;
        EXPECT_EQ(0, activity()->onStateRequest(activity(), &first, &window, &now, reference,
                                                worker));
        EXPECT_TRUE(log.contains("pres psReader already destroyed")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    uint8_t none[COMMEND_READER_REFERENCE_SIZE] = {};
    const REDAWeakReference invalid = REDA_WEAK_REFERENCE_INVALID;
    std::memcpy(none, &invalid, sizeof invalid);
    LogCapture log;
    JIXNtpTime first, window;
    EXPECT_EQ(0, activity()->onStateRequest(activity(), &first, &window, &now, none, worker));
    EXPECT_TRUE(log.contains("!goto WR")) << log.text();
}

/* The first heartbeat stores the writer's last number; a match counted
 * for the historical data whose commit position passed it stops being
 * pending, and the last one gives the waiter once. A second heartbeat, a
 * match not counted, a commit position not past the number, a pair not
 * matched and an inactive match leave the count as it is. */
TEST_F(PsServiceActivityTest, FirstHeartbeatReleasesPendingHistoricalData)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    JIXOsapiSemaphore *waiter = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(nullptr, waiter);
    rw->historicalDataSemaphore = waiter;
    EXPECT_EQ(&PRESPsService_readerActivityListenerOnFirstHeartbeat, activity()->onFirstHeartbeat);
    const JIXNtpTime none = {0, 0};
    struct Case {
        const char *name;
        int32_t state;
        int32_t counted;
        int64_t commitPosition;
        int64_t announced;
        int64_t storedEnd; /* -1: still unknown */
        int32_t pendingAfter;
        bool given;
        int32_t activePairChannels = 0; /* on the pair's first record */
    } const cases[] = {
        {"counted, committed past", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 1, 6, 5, 5, 0, true},
        {"counted, not past", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 1, 5, 5, 5, 1, false},
        {"not counted", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 0, 6, 5, 5, 1, false},
        {"not matched", PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, 1, 6, 5, -1, 1, false},
        /* inactive: it left the count when it became inactive, though
         * another channel of its pair is still active; the count left is
         * another writer's */
        {"counted, inactive", PRES_PS_SERVICE_MATCH_STATE_INACTIVE, 1, 6, 5, 5, 1, false},
        {"counted, inactive, pair active", PRES_PS_SERVICE_MATCH_STATE_INACTIVE, 1, 6, 5, 5, 1,
         false, 1},
    };
    uint32_t writerOid = 0x2002;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t reference[COMMEND_READER_REFERENCE_SIZE];
        PRESPsServiceMatchingRW *m = makeMatch(rw, reference, writerOid += 0x1000);
        ASSERT_NE(nullptr, m);
        m->state = c.state;
        m->countedForReader = c.counted;
        m->commitPosition = REDASequenceNumber_fromInt64(c.commitPosition);
        m->activePairChannelCount = c.activePairChannels;
        rw->pendingHistoricalDataCount = 1;
        firstHeartbeat(reference, c.announced);
        if (c.storedEnd < 0) {
            EXPECT_EQ(-1, m->historicalDataEnd.high);
            EXPECT_EQ(0xFFFFFFFFu, m->historicalDataEnd.low);
        } else {
            EXPECT_EQ(0, m->historicalDataEnd.high);
            EXPECT_EQ(static_cast<uint32_t>(c.storedEnd), m->historicalDataEnd.low);
        }
        EXPECT_EQ(c.pendingAfter, rw->pendingHistoricalDataCount);
        EXPECT_EQ(c.given ? JIX_OSAPI_SEMAPHORE_STATUS_OK : JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT,
                  JIXOsapiSemaphore_take(waiter, &none));
        /* a second heartbeat changes nothing */
        m->commitPosition = REDASequenceNumber_fromInt64(100);
        firstHeartbeat(reference, 9);
        if (c.storedEnd >= 0) {
            EXPECT_EQ(static_cast<uint32_t>(c.storedEnd), m->historicalDataEnd.low);
        }
        EXPECT_EQ(c.pendingAfter, rw->pendingHistoricalDataCount);
        EXPECT_EQ(JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, JIXOsapiSemaphore_take(waiter, &none));
    }
    rw->historicalDataSemaphore = nullptr;
    JIXOsapiSemaphore_delete(waiter);
}

/* The slot no reliability service calls says so and does nothing. */
TEST_F(PsServiceActivityTest, RemoteWriterInactiveIsNotExpected)
{
    EXPECT_EQ(&PRESPsService_readerActivityListenerOnRemoteWriterInactive,
              activity()->onRemoteWriterInactive);
    LogCapture log;
    activity()->onRemoteWriterInactive(activity(), nullptr, worker);
    EXPECT_TRUE(log.contains("shouldn't called")) << log.text();
}

/* The reader lease minimum, with a 5 s maximum check period: a first
 * lease of 10 s makes the minimum 10 s, the check period 5 s and posts the
 * check at now + 5 s with the new epoch; 2 s lowers both and posts at
 * now + 2 s; back to 10 s only asks for the recompute, the period stays.
 * A maximum lowered under the period takes its place and restarts the
 * check. A period near the end of time saturates (mend). */
TEST_F(PsServiceActivityTest, ReaderLeaseMinimum)
{
    service->maxLivelinessLossDetectionPeriod = seconds(5);
    const JIXEventGeneratorListener *check = &service->eventListeners.readerLiveliness.listener;
    const JIXEventGeneratorListener *recompute =
        &service->eventListeners.findMinAssertPeriodOrLeaseDuration.listener;
    const uint32_t epoch0 = service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH];
    JIXNtpTime now = {0, 0};
    auto epochOf = [](const Recorder::Post &p) {
        int32_t e = 0;
        std::memcpy(&e, p.storage.data(), sizeof e);
        return static_cast<uint32_t>(e);
    };
    auto near = [&](const JIXNtpTime &at, int32_t after) {
        /* within a second of now + after */
        const JIXNtpTime low = JIXNtpTime_addSaturating(now, seconds(after));
        const JIXNtpTime high = JIXNtpTime_addSaturating(now, seconds(after + 1));
        return JIXNtpTime_compare(low, at) <= 0 && JIXNtpTime_compare(at, high) < 0;
    };
    struct Step {
        const char *name;
        JIXNtpTime previous, next;
        JIXNtpTime minimum, period;
        uint32_t epochRise;
        int checkAfter;     /* -1: no check posted */
        bool recomputes;
    } const steps[] = {
        {"enabled with 10 s", kInfinite, seconds(10), seconds(10), seconds(5), 1, 5, false},
        {"lowered to 2 s", seconds(10), seconds(2), seconds(2), seconds(2), 2, 2, false},
        {"back to 10 s", seconds(2), seconds(10), seconds(2), seconds(2), 2, -1, true},
        {"another at 10 s", kInfinite, seconds(10), seconds(2), seconds(2), 2, -1, false},
        {"one at 3 s leaves", seconds(3), kInfinite, seconds(2), seconds(2), 2, -1, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        recorder.posts.clear();
        ASSERT_TRUE(clock->getTime(clock, &now));
        ASSERT_EQ(1, PRESPsService_updateReaderMinLeaseDuration(service, &s.previous, &s.next, 2,
                                                                0, worker));
        EXPECT_EQ(0, JIXNtpTime_compare(
                         s.minimum, service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE]));
        EXPECT_EQ(0, JIXNtpTime_compare(
                         s.period, service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD]));
        EXPECT_EQ(epoch0 + s.epochRise,
                  service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_EPOCH]);
        const size_t expected = (s.checkAfter >= 0 ? 1u : 0u) + (s.recomputes ? 1u : 0u);
        ASSERT_EQ(expected, recorder.posts.size());
        for (const Recorder::Post &p : recorder.posts) {
            EXPECT_EQ(0, p.compareLength);
            if (p.listener == check) {
                EXPECT_TRUE(near(p.time, s.checkAfter)) << p.time.sec;
                EXPECT_EQ(epoch0 + s.epochRise, epochOf(p));
            } else {
                EXPECT_EQ(recompute, p.listener);
                EXPECT_TRUE(s.recomputes);
                EXPECT_EQ(0, JIXNtpTime_compare(JIXNtpTime{0, 0}, p.time));
                PRESPsServiceRecomputeEventStorage r;
                std::memcpy(&r, p.storage.data(), sizeof r);
                EXPECT_EQ(PRES_PS_SERVICE_RECOMPUTE_READERS, r.entity);
                EXPECT_EQ(2, r.livelinessKind);
                EXPECT_EQ(0, r.secure);
            }
        }
    }
    /* the maximum lowered under the period */
    recorder.posts.clear();
    service->maxLivelinessLossDetectionPeriod = seconds(1);
    ASSERT_TRUE(clock->getTime(clock, &now));
    const JIXNtpTime ten = seconds(10);
    ASSERT_EQ(1, PRESPsService_updateReaderMinLeaseDuration(service, &ten, &ten, 0, 0, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(seconds(1),
                                    service->livelinessDuration[PRES_PS_SERVICE_READER_CHECK_PERIOD]));
    ASSERT_EQ(1u, recorder.posts.size());
    EXPECT_EQ(check, recorder.posts[0].listener);
    EXPECT_TRUE(near(recorder.posts[0].time, 1));
    /* saturating, and a post that fails */
    recorder.posts.clear();
    service->maxLivelinessLossDetectionPeriod = {0x7ffffff0, 0};
    service->livelinessDuration[PRES_PS_SERVICE_MIN_READER_LEASE] = kInfinite;
    const JIXNtpTime huge = {0x7ffffff0, 0};
    ASSERT_EQ(1, PRESPsService_updateReaderMinLeaseDuration(service, &kInfinite, &huge, 0, 0,
                                                            worker));
    ASSERT_EQ(1u, recorder.posts.size());
    EXPECT_TRUE(JIXNtpTime_isInfinite(recorder.posts[0].time));
    recorder.answer = 0;
    const JIXNtpTime one = seconds(1);
    LogCapture log;
    EXPECT_EQ(0, PRESPsService_updateReaderMinLeaseDuration(service, &huge, &one, 0, 0, worker));
    EXPECT_TRUE(log.contains("!add event")) << log.text();
}

/* Writers: automatic writers of 1, 2 and 3 s (the minimum 1 s, as the
 * recompute found it): 3 to 4 s posts nothing, 1 to 5 s the recompute, a
 * period below the minimum too, an unchanged one nothing; the secure class
 * has its own minimum. Manual writers post when their lease changes;
 * other kinds never. */
TEST_F(PsServiceActivityTest, WriterAssertPeriodMinimum)
{
    service->livelinessDuration[PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD] = seconds(1);
    service->livelinessDuration[PRES_PS_SERVICE_MIN_SECURE_WRITER_ASSERT_PERIOD] = kInfinite;
    struct Case {
        const char *name;
        int32_t kind, secure;
        JIXNtpTime previousPeriod, newPeriod, previousLease, newLease;
        bool posts;
    } const cases[] = {
        {"3 s to 4 s", 0, 0, seconds(3), seconds(4), kInfinite, kInfinite, false},
        {"1 s to 5 s", 0, 0, seconds(1), seconds(5), kInfinite, kInfinite, true},
        {"2 s to 0.5 s", 0, 0, seconds(2), {0, 0x80000000u}, kInfinite, kInfinite, true},
        {"unchanged 1 s", 0, 0, seconds(1), seconds(1), seconds(1), seconds(2), false},
        {"enabled at 2 s", 0, 0, kInfinite, seconds(2), kInfinite, kInfinite, false},
        {"secure, first at 3 s", 0, 1, kInfinite, seconds(3), kInfinite, kInfinite, true},
        {"by topic, lease changed", 2, 0, seconds(1), seconds(1), seconds(1), seconds(2), true},
        {"by participant, same lease", 1, 0, seconds(1), seconds(3), seconds(2), seconds(2),
         false},
        {"unknown kind", 7, 0, seconds(1), seconds(5), seconds(1), seconds(2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.posts.clear();
        ASSERT_EQ(1, PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                         service, &c.previousPeriod, &c.newPeriod, &c.previousLease, &c.newLease,
                         c.kind, c.secure, worker));
        ASSERT_EQ(c.posts ? 1u : 0u, recorder.posts.size());
        if (!c.posts) continue;
        const Recorder::Post &p = recorder.posts[0];
        EXPECT_EQ(&service->eventListeners.findMinAssertPeriodOrLeaseDuration.listener, p.listener);
        PRESPsServiceRecomputeEventStorage r;
        std::memcpy(&r, p.storage.data(), sizeof r);
        EXPECT_EQ(PRES_PS_SERVICE_RECOMPUTE_WRITERS, r.entity);
        EXPECT_EQ(c.kind, r.livelinessKind);
        EXPECT_EQ(c.secure, r.secure);
    }
    /* the minimum itself is the recompute's to change */
    EXPECT_EQ(0, JIXNtpTime_compare(
                     seconds(1), service->livelinessDuration[PRES_PS_SERVICE_MIN_WRITER_ASSERT_PERIOD]));
    recorder.answer = 0;
    const JIXNtpTime one = seconds(1), five = seconds(5);
    LogCapture log;
    EXPECT_EQ(0, PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                     service, &one, &five, &kInfinite, &kInfinite, 0, 0, worker));
    EXPECT_TRUE(log.contains("!add event")) << log.text();
}

}  // namespace

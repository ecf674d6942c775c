/* Liveliness under threads: eight writer threads record writes while the
 * facade's event thread checks liveliness periodically and another thread
 * reads the timestamps. No read is torn and every write is seen. Runs under
 * ThreadSanitizer. */
#include "presentation/ParticipantLiveliness.h"

#include "presentation/ParticipantTestSupport.h"

#include "ActiveParticipantFixture.h"
#include "PresentationStandIns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Thread t writes the numbers t * 3000 + 1 to (t + 1) * 3000, so no two writes carry the same
// time: thread 0 covers 1 to 3000, thread 7 ends at 24000.
constexpr int kWriters = 8;
constexpr int kWrites = 3000;

/* The periodic check on the facade's event thread. */
struct CheckEvent {
    JIXEventGeneratorListener listener; /* first: the generator passes it */
    PRESParticipant *participant = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> checks{0};
    std::atomic<int> failures{0};

    // One posted event becomes a periodic check because each call that returns 1 also sets the
    // next time. Returning 0 ends the series.
    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *newTime,
                       JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *,
                       const JIXNtpTime *, const void *, REDAWorker *worker)
    {
        // The cast holds only while the listener is the first member, since both then share one
        // address.
        CheckEvent *me = reinterpret_cast<CheckEvent *>(const_cast<JIXEventGeneratorListener *>(l));
        // After stopped is set, this function touches no member again, which lets the test end the
        // lifetime of the object once it has seen the flag.
        if (me->stop.load()) {
            me->stopped = true;
            return 0;
        }
        JIXNtpTime refreshed = {0, 0};
        if (!PRESParticipant_checkLiveliness(me->participant, &refreshed, worker)) ++me->failures;
        ++me->checks;
        *newTime = JIXNtpTime_addSaturating(*now, JIXNtpTime{0, 4294967}); /* 1 ms */
        *newSnooze = {0, 0};
        return 1;
    }
};

class ParticipantLivelinessThreadsTest : public ActiveParticipantFixture {};

TEST_F(ParticipantLivelinessThreadsTest, WritersCheckerAndReader)
{
    g_livelinessChannel.reset();
    MIGRtpsGuid guid = {0x7f000001, 0x21, 0x31, 0x1c1};
    PRESParticipantProperty property = PRESParticipantProperty_default();
    // The fraction counts units of 1/2^32 second, so 42949673 is about 10 ms.
    property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
    PRESParticipant *p = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock,
                                             clock, tableEA, topicSemaphoreEA, &reports.listener,
                                             nullptr, &property, nullptr, 0, nullptr, nullptr,
                                             nullptr, nullptr, worker);
    ASSERT_NE(nullptr, p);
    int channel = 0;
    // The address of a local int serves as the channel pointer. It is set before the event is
    // posted and the threads start, so none of them can see it change.
    p->interParticipantChannel = &channel;
    ASSERT_TRUE(PRESParticipant_refresh(p, worker));

    CheckEvent check;
    check.listener.onEvent = CheckEvent::onEvent;
    check.participant = p;
    JIXEventGenerator *generator = p->facade->eventGenerator;
    JIXNtpTime now = {0, 0};
    clock->getTime(clock, &now);
    const JIXNtpTime zero = {0, 0};
    ASSERT_TRUE(generator->postEvent(generator, &now, &zero, &check.listener, nullptr, 0));

    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        // Each thread gets a worker of its own, created here and destroyed by the thread after its
        // last write. The lambda takes t and w by value because both change or end with the loop
        // round.
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, ("w" + std::to_string(t)).c_str());
        writers.emplace_back([&, t, w] {
            for (int i = 1; i <= kWrites; ++i) {
                /* Seconds and fraction carry the same number: a torn read
                 * would show two. */
                const uint32_t n = static_cast<uint32_t>(t * kWrites + i);
                const JIXNtpTime time = {static_cast<int32_t>(n), n};
                if (!PRESParticipant_updateLiveliness(p, &time, w)) ++failures;
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    REDAWorker *readerWorker = REDAWorkerFactory_createWorker(factory, "reader");
    std::thread reader([&] {
        // The reader passes its own copy of the guid, so the call gets no pointer into shared
        // data.
        MIGRtpsGuid own = guid;
        JIXNtpTime previous = {0, 0};
        while (writing.load()) {
            JIXNtpTime last = {0, 0};
            if (!PRESParticipant_getLastLivelinessUpdate(p, &last, readerWorker) ||
                static_cast<uint32_t>(last.sec) != last.frac) {
                ++failures;
            }
            JIXNtpTime manual = {0, 0};
            JIXNtpTime automatic = {0, 0};
            // Equal times pass, because the reader may look several times between two refreshes.
            if (!PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(p, &manual, &automatic,
                                                                         &own, 0, readerWorker) ||
                JIXNtpTime_compare(manual, previous) < 0) {
                ++failures; /* a refresh time never goes back */
            }
            previous = manual;
        }
    });
    // The order matters: the reader keeps running until the last write is done, and its worker is
    // destroyed only after its thread has ended.
    for (std::thread &w : writers) w.join();
    writing = false;
    reader.join();
    REDAWorkerFactory_destroyWorker(factory, readerWorker);

    /* The checker consumes the last assertion. */
    EXPECT_TRUE(eventually([&] { return __atomic_load_n(&p->liveliness.livelinessAsserted, __ATOMIC_ACQUIRE) == 0 &&
                                  check.checks.load() > 2; }));
    // The event must have seen stop before the participant is deleted and check leaves scope,
    // because the callback uses both. The failure counts are read after that too, when no check
    // can still add to them.
    check.stop = true;
    EXPECT_TRUE(eventually([&] { return check.stopped.load(); }));
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, check.failures.load());
    EXPECT_GE(g_livelinessChannel.manualCount(), 2) << "refreshes told the channel";

    EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(p, worker));
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_delete(p, &reason, worker));
}

}  // namespace

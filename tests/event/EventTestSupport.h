/* Test fixtures of the event layer: a clock the test sets by hand, and a
 * listener that records every call and answers from a per-event plan.
 * Threads: ManualClock is read from any thread (atomic words);
 * RecordingListener records under a mutex. */
#ifndef TESTS_EVENT_EVENTTESTSUPPORT_H
#define TESTS_EVENT_EVENTTESTSUPPORT_H

#include "event/EventGenerator.h"
#include "event/EventLog.h"

#include "platform/Clock.h"

#include "support/ScopedLogMasks.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ScopedEventMasks = ScopedLogMasks<JIXEventLog_getBitmaps, JIXEventLog_setBitmaps>;

/* Polls done every millisecond for at most seconds.
 * Returns: true once done() holds, false at the time limit. */
template <typename F>
bool waitUntil(F done, double seconds = 10.0)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* A clock whose time the test sets. */
struct ManualClock {
    JIXClock clock;             /* first: the record handed out */
    std::atomic<int32_t> sec{0};
    std::atomic<uint32_t> frac{0};
    std::atomic<int> fail{0};   /* non-zero: getTime fails */

    ManualClock()
    {
        std::memset(&clock, 0, sizeof clock);
        clock.getTime = &ManualClock::getTime;
    }
    void set(int32_t s, uint32_t f = 0)
    {
        sec = s;
        frac = f;
    }
    static int getTime(JIXClock *c, JIXNtpTime *now)
    {
        ManualClock *self = reinterpret_cast<ManualClock *>(c);
        if (self->fail) return 0;
        now->sec = self->sec;
        now->frac = self->frac;
        return 1;
    }
};

/* Storage of a test event: a name tag first (compared), then a value. */
struct TestStorage {
    char tag[16];
    int32_t value;
    unsigned char rest[44];
};
static_assert(sizeof(TestStorage) == JIX_EVENT_STORAGE_SIZE, "64 octets");

inline TestStorage makeStorage(const char *tag, int32_t value = 0)
{
    TestStorage s;
    std::memset(&s, 0, sizeof s);
    std::strncpy(s.tag, tag, sizeof s.tag - 1);
    s.value = value;
    return s;
}

/* One call seen by the listener. */
struct FiredCall {
    std::string tag;
    int32_t value;
    JIXNtpTime time;
    JIXNtpTime snooze;
    JIXNtpTime now;
};

/* Records every onEvent call; answer decides what each call returns (and
 * the new time); the default drops the event. */
struct RecordingListener {
    JIXEventGeneratorListener base; /* first: handed to the generator */
    std::mutex mutex;
    std::vector<FiredCall> calls;
    std::function<int(const TestStorage &, const JIXNtpTime &now,
                      JIXNtpTime *newTime, JIXNtpTime *newSnooze)>
        answer;

    RecordingListener() { base.onEvent = &RecordingListener::onEvent; }

    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *newTime,
                       JIXNtpTime *newSnooze, const JIXNtpTime *now,
                       const JIXNtpTime *time, const JIXNtpTime *snooze,
                       const void *storage, REDAWorker *)
    {
        RecordingListener *self =
            reinterpret_cast<RecordingListener *>(const_cast<JIXEventGeneratorListener *>(l));
        TestStorage s;
        std::memcpy(&s, storage, sizeof s);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->calls.push_back({s.tag, s.value, *time, *snooze, *now});
        }
        if (!self->answer) return 0;
        return self->answer(s, *now, newTime, newSnooze);
    }
    std::vector<std::string> tags()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const FiredCall &c : calls) out.push_back(c.tag);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
};

#endif

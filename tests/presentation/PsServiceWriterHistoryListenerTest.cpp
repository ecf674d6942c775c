/* The reliable-queue status of a writer, delivered on a real event thread
 * (an active event generator of the service's worker factory), the
 * heartbeat-mode switch, and the writer history driver's direct
 * callbacks with their listener chain. */
#include "PsServiceTestSupport.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PsServiceSemaphore.h"

#include "event/ActiveGenerator.h"
#include "event/EventTimer.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <atomic>
#include <cstring>
#include <string>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/* A writer listener recording what each slot received and where. */
struct Recorder {
    // The callbacks get a PRESPsWriterListener pointer and cast it straight back to Recorder,
    // which works only while base sits at offset 0. A member placed ahead of it would make each
    // cast point at the wrong bytes.
    PRESPsWriterListener base; /* first member */
    // Guards the vectors below: deferred callbacks fill them on the event thread while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<PRESReliableWriterCacheChangedStatus> cache;
    std::vector<std::thread::id> cacheThreads;
    std::vector<std::string> cacheWorkers;
    std::vector<std::vector<uint8_t>> cookies;
    std::vector<PRESInstanceHandle> instances;
    std::vector<PRESPsWriterApplicationAcknowledgment> acks;

    Recorder()
    {
        // Slots not assigned below stay null, so the listener holds no stray function pointers.
        std::memset(&base, 0, sizeof base);
        base.onReliableWriterCacheChanged = [](PRESPsWriterListener *l, PRESPsWriter *,
                                               const PRESReliableWriterCacheChangedStatus *s,
                                               REDAWorker *w) {
            Recorder *r = reinterpret_cast<Recorder *>(l);
            std::lock_guard<std::mutex> lock(r->mutex);
            r->cache.push_back(*s);
            r->cacheThreads.push_back(std::this_thread::get_id());
            r->cacheWorkers.push_back(REDAWorker_getName(w));
        };
        // The inner static_cast turns the captureless lambda into a plain function pointer of the
        // slot's exact type, since a lambda object cannot be reinterpret_cast itself. The outer
        // cast only stores it in the untyped slot, so the compiler does not check that the
        // signature matches what the caller uses.
        base.onSampleRemoved = reinterpret_cast<PRESListenerUntypedSlot>(
            static_cast<PRESPsWriterListener_onSampleRemovedFunction>(
                [](PRESPsWriterListener *l, PRESPsWriter *, const PRESPsWriterCookie *c,
                   REDAWorker *) {
                    Recorder *r = reinterpret_cast<Recorder *>(l);
                    std::lock_guard<std::mutex> lock(r->mutex);
                    EXPECT_EQ(c->length, c->maximum);
                    // Copies the bytes rather than keeping the pointer: a deferred cookie lives in
                    // a pool buffer that goes back once the event is done, so a kept pointer would
                    // dangle.
                    r->cookies.emplace_back(c->octets, c->octets + c->length);
                }));
        base.onInstanceReplaced = reinterpret_cast<PRESListenerUntypedSlot>(
            static_cast<PRESPsWriterListener_onInstanceReplacedFunction>(
                [](PRESPsWriterListener *l, PRESPsWriter *, const PRESInstanceHandle *h,
                   REDAWorker *) {
                    Recorder *r = reinterpret_cast<Recorder *>(l);
                    std::lock_guard<std::mutex> lock(r->mutex);
                    r->instances.push_back(*h);
                }));
        base.onApplicationAcknowledgment = reinterpret_cast<PRESListenerUntypedSlot>(
            static_cast<PRESPsWriterListener_onApplicationAcknowledgmentFunction>(
                [](PRESPsWriterListener *l, PRESPsWriter *,
                   const PRESPsWriterApplicationAcknowledgment *a, REDAWorker *) {
                    Recorder *r = reinterpret_cast<Recorder *>(l);
                    std::lock_guard<std::mutex> lock(r->mutex);
                    r->acks.push_back(*a);
                }));
    }
    // Takes the mutex itself, so it must not be called with that mutex already held; std::mutex is
    // not recursive. That is why the tests wait on this count first and lock afterwards.
    size_t cacheCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cache.size();
    }
};

/* Heartbeat-mode switches the status event asked for. */
struct ModeSwitches {
    std::mutex mutex;
    std::vector<int32_t> modes;
    // Static, so that its address fits the queue's setHeartbeatMode slot. The object comes back
    // through param, which SetUp sets to &switches.
    static int apply(void *param, PRESPsServiceWriterRW *, int32_t fast, REDAWorker *)
    {
        ModeSwitches *m = static_cast<ModeSwitches *>(param);
        std::lock_guard<std::mutex> lock(m->mutex);
        m->modes.push_back(fast);
        return 1;
    }
    // Returns a copy made under the lock, so the caller can compare it while the event thread goes
    // on appending.
    std::vector<int32_t> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return modes;
    }
};

/* Sample removals the participant's level took. */
std::atomic<int> g_participantSampleRemovals{0};

// Polls done about once a millisecond for up to 10 seconds, scaled by the test timing, and returns
// false on timeout so that the caller's assertion reports it. The predicate must release any lock
// before it returns, or the event thread could not make the progress being waited for.
template <typename F>
bool waitUntil(F done)
{
    const auto end =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::milliseconds(10000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached as soon as the condition holds, even past the deadline, because done is tested
    // before the time.
    return true;
}

class PsServiceWriterHistoryListenerTest : public PsServiceFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first: the factory, worker and service used below come from it.
        PsServiceFixture::SetUp();
        clock = JIXMonotonicClock_new();
        timer = JIXEventSmartTimer_new();
        threadListener.onStopped = [](void *, void *param, REDAWorker *) {
            static_cast<PsServiceWriterHistoryListenerTest *>(param)->stopped = 1;
        };
        // Both the callback and its parameter are in place before the generator is created with
        // this listener, so a stop finds a valid fixture pointer.
        threadListener.onStoppedParam = this;
        generator = JIXEventActiveGenerator_new("rEvtTest", factory, clock, timer, &threadListener,
                                                nullptr, nullptr, worker);
        // If this fails, the test body is skipped but TearDown still runs, hence the null check on
        // the generator there.
        ASSERT_NE(nullptr, generator);
        // Routes the service's deferred events to this generator. Its name, rEvtTest, is also the
        // worker name that the queue test expects inside the callbacks.
        service->blocking.eventGenerator = &generator->base;
        service->enabled = 1;
        publisher = makeWriterGroup(0x100);
        ASSERT_NE(nullptr, publisher);
        writer = makeWriter(publisher, 0x102);
        ASSERT_NE(nullptr, writer);
        update([&](PRESPsServiceWriterRW *rw) {
            rw->listener = &recorder.base;
            rw->listenerMask = PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED |
                               PRES_STATUS_SAMPLE_REMOVED | PRES_STATUS_INSTANCE_REPLACED |
                               PRES_STATUS_APPLICATION_ACKNOWLEDGMENT;
            // The tests' count steps are built around these limits: 2 and below is low, 10 and
            // above is high, and 20 is full.
            rw->queue.lowWatermark = 2;
            rw->queue.highWatermark = 10;
            rw->queue.capacity = 20;
            rw->queue.setHeartbeatMode = ModeSwitches::apply;
            rw->queue.setHeartbeatModeParam = &switches;
        });
        // The context the direct callbacks receive. It points at the writer's own selfWR instead
        // of copying it, so the writer object must stay alive while param is in use.
        param = {service, &writer->selfWR, nullptr};
    }

    void TearDown() override
    {
        if (generator != nullptr) {
            // The order matters: ask for shutdown, wait until onStopped has set the flag, and only
            // then delete the generator. All this precedes the base TearDown because event
            // callbacks use the service, and the timer and clock go last because the generator was
            // built on them.
            EXPECT_EQ(1, JIXEventActiveGenerator_shutdown(generator, worker));
            EXPECT_TRUE(waitUntil([&] { return stopped.load() != 0; }));
            EXPECT_EQ(1, JIXEventActiveGenerator_delete(generator, worker));
        }
        PsServiceFixture::TearDown();
        JIXEventSmartTimer_delete(timer);
        JIXMonotonicClock_delete(clock);
    }

    template <typename Change>
    void update(Change change)
    {
        // Looks the writer's record up through the service's cursor and lends it to change. The
        // pointer is meant for use inside the callable only; snapshot is there for reading values
        // afterwards.
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR, change);
    }
    PRESPsServiceWriterRW snapshot()
    {
        PRESPsServiceWriterRW copy;
        // A shallow copy: counts and states are frozen at this moment, but pointers in the copy
        // still refer to the live objects.
        update([&](PRESPsServiceWriterRW *rw) { std::memcpy(&copy, rw, sizeof copy); });
        return copy;
    }
    /* A change of both counts from before to after. */
    void check(int32_t before, int32_t after)
    {
        // Feeds the status check directly, without touching real samples. The counts are therefore
        // whatever the caller states, and successive steps need not join up: 10 to 11 may be
        // followed by 9 to 10.
        update([&](PRESPsServiceWriterRW *rw) {
            PRESPsService_checkReliableQueueStatus(service, rw, before, after, before, after,
                                                   worker);
        });
    }
    /* Runs a direct callback as the history does: on a thread holding
     * the writer's area, the record's mark released. */
    template <typename Call>
    int asHistory(Call call)
    {
        // The sample-removed and instance-replaced callbacks take no worker argument and find it
        // through the thread holding this area. Called without it they fail, as the end of
        // SampleRemovedFollowsTheChainAndSkipsEmptyCookies shows.
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, publisherEA));
        const int rc = call();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, publisherEA));
        return rc;
    }

    JIXClock *clock = nullptr;
    JIXEventTimer *timer = nullptr;
    JIXEventThreadListener threadListener{};
    // Atomic because onStopped sets it while TearDown polls it from the test thread.
    std::atomic<int> stopped{0};
    JIXEventActiveGenerator *generator = nullptr;
    PRESPsWriterGroup *publisher = nullptr;
    PRESPsWriter *writer = nullptr;
    // The writer's record holds a plain pointer to recorder.base, so the recorder has to outlive
    // the event thread. It does, because members are destroyed only after TearDown has deleted the
    // generator.
    Recorder recorder;
    ModeSwitches switches;
    PRESPsServiceWriterHistoryListenerParam param{};
};

TEST_F(PsServiceWriterHistoryListenerTest, QueueEventsAreCountedAndDeliveredOnTheEventThread)
{
    struct Step {
        const char *name;
        int32_t before, after;
        int32_t kind; /* delivered kind; NONE: nothing posted */
        std::vector<int32_t> modes; /* heartbeat switches so far */
    };
    // An event belongs to crossing a limit, not to being beyond it. With the high watermark at 10,
    // 9 to 10 crosses it, while 10 to 11 starts on it and posts nothing. Likewise 3 to 2 reaches
    // the low watermark, and 19 to 20 reaches the capacity without counting as high again.
    const Step steps[] = {
        {"9 to 10: high watermark, fast heartbeats", 9, 10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK,
         {1}},
        {"10 to 11: nothing", 10, 11, PRES_RELIABLE_CACHE_EVENT_NONE, {1}},
        {"9 to 10 again: high, already fast", 9, 10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK, {1}},
        {"3 to 2: low watermark, normal heartbeats", 3, 2, PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK,
         {1, 0}},
        {"2 to 0: empty", 2, 0, PRES_RELIABLE_CACHE_EVENT_EMPTY, {1, 0}},
        {"19 to 20: full at the capacity", 19, 20, PRES_RELIABLE_CACHE_EVENT_FULL, {1, 0}},
        {"20 to 20: nothing more", 20, 20, PRES_RELIABLE_CACHE_EVENT_NONE, {1, 0}},
    };
    size_t delivered = 0;
    for (const Step &s : steps) {
        check(s.before, s.after);
        if (s.kind != PRES_RELIABLE_CACHE_EVENT_NONE) {
            ++delivered;
            // Waiting for each delivery before the next step keeps events from merging. Delivery
            // takes the change counts, so each status must show a change of exactly 1; two steps
            // in one delivery could show more.
            ASSERT_TRUE(waitUntil([&] { return recorder.cacheCount() == delivered; })) << s.name;
            // Held while got is in use, since a push_back from the event thread could reallocate
            // the vector and leave the reference dangling.
            std::lock_guard<std::mutex> lock(recorder.mutex);
            const PRESReliableWriterCacheChangedStatus &got = recorder.cache.back();
            EXPECT_EQ(s.kind, got.latestEventKind) << s.name;
            EXPECT_EQ(1, got.events[s.kind].totalCountChange) << s.name;
            EXPECT_EQ(s.after, got.unacknowledgedSampleCount) << s.name;
            EXPECT_NE(std::this_thread::get_id(), recorder.cacheThreads.back()) << s.name;
            EXPECT_EQ("rEvtTest", recorder.cacheWorkers.back()) << s.name;
        }
        // Compared on quiet steps too, so an unwanted switch shows up. There is no wait of its own
        // here: the check relies on the switch being applied before the listener is called.
        EXPECT_EQ(s.modes, switches.get()) << s.name;
    }
    /* Nothing else arrives, and the totals add up. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Five of the seven steps post an event, so delivered is 5 here. The pause before this line
    // gives a surplus event time to show itself.
    EXPECT_EQ(delivered, recorder.cacheCount());
    const PRESPsServiceWriterRW rw = snapshot();
    const PRESReliableWriterCacheChangedStatus &status = rw.statuses.reliableWriterCacheChanged;
    // Two, from the first and third steps. The second rise found fast heartbeats already on, which
    // is why it counted as an event but added no entry to the mode list.
    EXPECT_EQ(2, status.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK].totalCount);
    EXPECT_EQ(1, status.events[PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK].totalCount);
    EXPECT_EQ(1, status.events[PRES_RELIABLE_CACHE_EVENT_EMPTY].totalCount);
    EXPECT_EQ(1, status.events[PRES_RELIABLE_CACHE_EVENT_FULL].totalCount);
    EXPECT_EQ(20, status.unacknowledgedSampleCountPeak);
    EXPECT_EQ(0, status.events[PRES_RELIABLE_CACHE_EVENT_FULL].totalCountChange); /* taken */
    // The 3 to 2 step switched it off, and 19 to 20 does not turn it on again because 19 is
    // already above the high watermark.
    EXPECT_EQ(0, rw.queue.fastHeartbeat);
}

TEST_F(PsServiceWriterHistoryListenerTest, FullKeepsItsKindWhenAWatermarkIsCrossedToo)
{
    // Puts the capacity on the high watermark, so that the single step 9 to 10 crosses both limits
    // at once. One delivery is expected, carrying both counts but naming FULL as the latest kind.
    update([&](PRESPsServiceWriterRW *rw) { rw->queue.capacity = 10; });
    check(9, 10);
    ASSERT_TRUE(waitUntil([&] { return recorder.cacheCount() == 1; }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(PRES_RELIABLE_CACHE_EVENT_FULL, recorder.cache[0].latestEventKind);
    EXPECT_EQ(1, recorder.cache[0].events[PRES_RELIABLE_CACHE_EVENT_FULL].totalCount);
    EXPECT_EQ(1, recorder.cache[0].events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK].totalCount);
}

TEST_F(PsServiceWriterHistoryListenerTest, QueueEventCountsStopAtTheLargestCount)
{
    struct Step {
        const char *name;
        int32_t before, after, kind;
    };
    const Step steps[] = {
        {"high watermark", 9, 10, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK},
        {"low watermark", 3, 2, PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK},
        {"empty", 2, 0, PRES_RELIABLE_CACHE_EVENT_EMPTY},
        {"full", 19, 20, PRES_RELIABLE_CACHE_EVENT_FULL},
    };
    size_t delivered = 0;
    for (const Step &s : steps) {
        update([&](PRESPsServiceWriterRW *rw) {
            PRESReliableCacheEventCount &c = rw->statuses.reliableWriterCacheChanged.events[s.kind];
            // Both counts start at the top of their range, where one more increment would overflow
            // a signed int32. They are set again for each step's own kind, because a delivery
            // takes the change count back to 0.
            c.totalCount = INT32_MAX;
            c.totalCountChange = INT32_MAX;
        });
        check(s.before, s.after);
        ++delivered;
        ASSERT_TRUE(waitUntil([&] { return recorder.cacheCount() == delivered; })) << s.name;
        std::lock_guard<std::mutex> lock(recorder.mutex);
        const PRESReliableWriterCacheChangedStatus &got = recorder.cache.back();
        EXPECT_EQ(s.kind, got.latestEventKind) << s.name;
        EXPECT_EQ(INT32_MAX, got.events[s.kind].totalCount) << s.name;
        EXPECT_EQ(INT32_MAX, got.events[s.kind].totalCountChange) << s.name;
    }
}

TEST_F(PsServiceWriterHistoryListenerTest, AStatusEventWithoutChangesOrWriterDeliversNothing)
{
    /* Run on this thread, as the event thread would: no change count set. */
    uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
    // Builds the event's storage by hand: the writer's selfWR at the start and the watermark kind
    // at byte 16. This must match the layout the handler reads, so a change to the posted event's
    // layout has to be repeated here.
    std::memcpy(storage, &writer->selfWR, sizeof writer->selfWR);
    const int32_t high = PRES_PS_WRITER_WATERMARK_HIGH;
    std::memcpy(storage + 16, &high, sizeof high);
    const JIXEventGeneratorListener *l = &service->eventListeners.writerCallReliableQueueStatus.listener;
    JIXNtpTime t = {0, 0}, s = {0, 0};
    EXPECT_EQ(0, l->onEvent(l, &t, &s, &t, &t, &t, storage, worker));
    // The handler does two separate jobs. With no change count pending there is nothing to tell
    // the listener, yet the watermark kind in the storage still switches the heartbeat mode.
    EXPECT_EQ(0u, recorder.cacheCount());
    EXPECT_EQ(std::vector<int32_t>{1}, switches.get()); /* the mode still follows */

    /* A writer that went: a warning only. */
    removeRecord(service->writerCursor[0], writer->selfWR);
    const int32_t savedMask = PRESLog_g_instrumentationMask;
    // Opened up so that the warning is logged and can be captured. The mask is a global, so the
    // old value is put back right after the call to leave later tests unaffected.
    PRESLog_g_instrumentationMask = 0xff;
    LogCapture log;
    EXPECT_EQ(0, l->onEvent(l, &t, &s, &t, &t, &t, storage, worker));
    PRESLog_g_instrumentationMask = savedMask;
    EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
    EXPECT_EQ(0u, recorder.cacheCount());
}

TEST_F(PsServiceWriterHistoryListenerTest, SampleRemovedFollowsTheChainAndSkipsEmptyCookies)
{
    const char octets[] = "cookie";
    const REDABuffer empty = {0, nullptr};
    // Length 6 leaves out the terminating zero of the string, and the recorded vector must hold
    // exactly those six bytes.
    const REDABuffer cookie = {6, const_cast<char *>(octets)};
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &empty,
                                                                                  &param);
              }));
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie,
                                                                                  &param);
              }));
    // The empty cookie also returned 0 but reached nobody, so only one entry exists. No wait or
    // lock is needed, because the direct callback runs the listener on this thread before it
    // returns.
    ASSERT_EQ(1u, recorder.cookies.size());
    EXPECT_EQ(std::vector<uint8_t>(octets, octets + 6), recorder.cookies[0]);

    /* The writer's own mask has the bit but no listener: nobody further
     * up is asked, not even a participant listener that would take it. */
    service->serviceListener.writerSection.onSampleRemoved =
        reinterpret_cast<PRESListenerUntypedSlot>(
            static_cast<PRESPsWriterListener_onSampleRemovedFunction>(
                [](PRESPsWriterListener *, PRESPsWriter *, const PRESPsWriterCookie *,
                   REDAWorker *) { ++g_participantSampleRemovals; }));
    service->serviceListenerMask = PRES_STATUS_SAMPLE_REMOVED;
    // Only the listener goes; listenerMask still has the SAMPLE_REMOVED bit from SetUp. The mask
    // bit alone ends the search at the writer's level, even with nothing there to call.
    update([&](PRESPsServiceWriterRW *rw) { rw->listener = nullptr; });
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie,
                                                                                  &param);
              }));
    EXPECT_EQ(1u, recorder.cookies.size());
    EXPECT_EQ(0, g_participantSampleRemovals.load());
    /* Without the bit there, the participant's level takes it. */
    update([&](PRESPsServiceWriterRW *rw) { rw->listenerMask = 0; });
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie,
                                                                                  &param);
              }));
    EXPECT_EQ(1, g_participantSampleRemovals.load());

    /* No thread holding the writer's area: no worker to run on. */
    LogCapture log;
    // Called without asHistory on purpose, so this thread does not hold the writer's area.
    EXPECT_NE(0, PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie, &param));
    EXPECT_TRUE(log.contains("get worker")) << log.text();
}

TEST_F(PsServiceWriterHistoryListenerTest, ARealDriverReachesTheWriterThroughItsContext)
{
    /* Installed as enabling does: the driver copies the context and calls
     * with it when its history drops a sample or replaces an instance. */
    whdtest::Stand stand(false);
    // The context must be filled before create, because the driver takes its copy there; a later
    // change to stand.context would not reach it.
    std::memcpy(stand.context, &param, sizeof param);
    ASSERT_NE(nullptr, stand.create());
    const PRESWriterHistoryDriverListener callbacks = {
        PRESPsService_writerHistoryDriverListenerOnSampleRemoved,
        PRESPsService_writerHistoryDriverListenerOnInstanceReplaced, nullptr};
    PRESWriterHistoryDriver_setListener(stand.driver, &callbacks);
    char octets[] = "abc";
    const REDABuffer cookie = {3, octets};
    MIGRtpsKeyHash key = {};
    key.length = 16;
    EXPECT_EQ(0, asHistory([&] {
                  return PRESWriterHistoryDriver_onRemoveSample(&stand.driver->pluginListener,
                                                                &cookie);
              }));
    EXPECT_EQ(0, asHistory([&] {
                  return PRESWriterHistoryDriver_onReplaceInstance(&stand.driver->pluginListener,
                                                                   &key);
              }));
    ASSERT_EQ(1u, recorder.cookies.size());
    EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c'}), recorder.cookies[0]);
    EXPECT_EQ(1u, recorder.instances.size());
    /* A writer no longer enabled: the driver reports the failure. */
    update([&](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    LogCapture log;
    // The writer callback fails for the destroyed state, and the driver turns that into its own
    // result, 2, and a log message naming the callback.
    EXPECT_EQ(2, asHistory([&] {
                  return PRESWriterHistoryDriver_onRemoveSample(&stand.driver->pluginListener,
                                                                &cookie);
              }));
    EXPECT_TRUE(log.contains("onSampleRemoved")) << log.text();
}

TEST_F(PsServiceWriterHistoryListenerTest, InstanceReplacedMarksSecureWritersAndTriggers)
{
    MIGRtpsKeyHash key;
    // Bytes 1 to 16 are all different, so a shifted, swapped or shortened copy of the key would
    // fail the comparison.
    for (int i = 0; i < 16; ++i) key.value[i] = static_cast<uint8_t>(i + 1);
    key.length = 16;
    update([&](PRESPsServiceWriterRW *rw) {
        rw->writer.statusCondition.enabledStatuses = PRES_STATUS_INSTANCE_REPLACED;
    });
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &key,
                                                                                     &param);
              }));
    // Set between the two notifications so that they differ: the first handle arrives with isValid
    // 1, the second, with this mask set, with isValid 2.
    update([&](PRESPsServiceWriterRW *rw) { rw->queue.endpointSecurityMask = 0x10; });
    /* The deferred form, on the event thread. */
    ASSERT_EQ(1, PRESPsService_postInstanceReplacedEvent(service, &writer->selfWR, &key));
    // Waits for two entries because the direct call above has already recorded the first one
    // synchronously.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.instances.size() == 2;
    }));
    EXPECT_EQ(0, std::memcmp(key.value, recorder.instances[0].keyHash, 16));
    EXPECT_EQ(16, recorder.instances[0].length);
    EXPECT_EQ(1, recorder.instances[0].isValid);
    EXPECT_EQ(2, recorder.instances[1].isValid);
    /* Taken: pulsed, not raised. */
    EXPECT_EQ(0u, snapshot().writer.statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED);

    /* Nobody takes it: raised. */
    update([&](PRESPsServiceWriterRW *rw) { rw->listener = nullptr; });
    // The mask bit is still set but there is no listener, so the status is left in changedStatuses
    // for the status condition instead of being handed over.
    EXPECT_EQ(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &key,
                                                                                     &param);
              }));
    EXPECT_NE(0u, snapshot().writer.statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED);

    /* A writer no longer enabled gets nothing and fails the callback. */
    update([&](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    LogCapture log;
    EXPECT_NE(0, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &key,
                                                                                     &param);
              }));
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
}

TEST_F(PsServiceWriterHistoryListenerTest, ApplicationAcknowledgmentReadsTheReaderGuidInNetworkOrder)
{
    // Each group of four bytes is one word, most significant byte first: 01 02 03 04 must be read
    // as 0x01020304, and the last group, 00 00 01 07, as 0x00000107. A plain byte copy would give
    // reversed words on a little-endian host.
    const uint8_t reader[16] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14,
                                0x21, 0x22, 0x23, 0x24, 0x00, 0x00, 0x01, 0x07};
    const MIGRtpsGuid writerGuid = guidOf(0x102);
    const REDASequenceNumber sn = {0, 42};
    char response[] = "ok";
    const REDABuffer responseData = {2, response};
    // Unlike the other two direct callbacks, this one returns 1 on success and is given its worker
    // as an argument.
    EXPECT_EQ(1, asHistory([&] {
                  return PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
                      &param, &writerGuid, &sn, nullptr, &responseData, 1, reader, worker);
              }));
    ASSERT_EQ(1u, recorder.acks.size());
    const PRESPsWriterApplicationAcknowledgment &a = recorder.acks[0];
    uint32_t words[4];
    std::memcpy(words, a.subscriptionHandle.keyHash, sizeof words);
    EXPECT_EQ(0x01020304u, words[0]);
    EXPECT_EQ(0x11121314u, words[1]);
    EXPECT_EQ(0x21222324u, words[2]);
    EXPECT_EQ(0x00000107u, words[3]);
    EXPECT_EQ(16, a.subscriptionHandle.length);
    EXPECT_EQ(1, a.subscriptionHandle.isValid);
    EXPECT_EQ(0x102u, a.writerGuid.objectId);
    EXPECT_EQ(42u, a.sequenceNumber.low);
    // A null cookie argument must reach the listener as an empty cookie, with length 0 and null
    // octets, not as leftover contents.
    EXPECT_EQ(0, a.cookie.length);
    EXPECT_EQ(nullptr, a.cookie.octets);
    EXPECT_EQ(1, a.validResponse);
    EXPECT_EQ(2, a.responseData.maximum);
    EXPECT_EQ(0, std::memcmp("ok", a.responseData.octets, 2));
}

TEST_F(PsServiceWriterHistoryListenerTest, DeferredSampleRemovalsEachArriveWithTheirCookie)
{
    const REDAFastBufferPoolProperty growth = {{2, -1, -1}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(8, 8, &growth);
    ASSERT_NE(nullptr, pool);
    update([&](PRESPsServiceWriterRW *rw) {
        // The pool has to be in the record before the first post, since the cookie copies are
        // taken from it. The test keeps ownership and must detach the pool again before deleting
        // it.
        rw->enabled.cookiePool = pool;
        rw->qos.writerResourceLimits.cookieMaxLength = 8;
    });
    const char *const cookies[] = {"one", "second", "3"};
    update([&](PRESPsServiceWriterRW *rw) {
        for (const char *c : cookies) {
            const REDABuffer b = {static_cast<int32_t>(std::strlen(c)), const_cast<char *>(c)};
            EXPECT_EQ(1, PRESPsService_postSampleRemovedEvent(service, rw, &b));
        }
        /* an empty cookie tells nobody; a longer one than the limit is refused */
        const REDABuffer empty = {0, nullptr};
        // Returns 1 like a real post although no event follows; the later count of exactly three
        // cookies confirms that nothing was delivered for it.
        EXPECT_EQ(1, PRESPsService_postSampleRemovedEvent(service, rw, &empty));
        LogCapture log;
        const REDABuffer tooLong = {9, const_cast<char *>("123456789")};
        // Nine bytes against a cookieMaxLength of 8: the post reports 0. The LogCapture above is
        // in place while the refusal happens.
        EXPECT_EQ(0, PRESPsService_postSampleRemovedEvent(service, rw, &tooLong));
    });
    /* every removal is its own event, delivered in order with its copy */
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.cookies.size() == 3;
    }));
    for (size_t i = 0; i < 3; ++i) {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(std::string(cookies[i]),
                  std::string(recorder.cookies[i].begin(), recorder.cookies[i].end()));
    }
    /* the copies went back to the writer's pool */
    ASSERT_TRUE(waitUntil([&] {
        REDAFastBufferPoolInfo info;
        bool idle = false;
        update([&](PRESPsServiceWriterRW *) {
            REDAFastBufferPool_getInfo(pool, &info);
            idle = info.inUseCount == 0;
        });
        return idle;
    }));
    /* a writer not enabled when the event runs hears nothing, the copy
     * still goes back */
    update([&](PRESPsServiceWriterRW *rw) {
        // The state changes before the post, within the same update, so the event finds the writer
        // not enabled when it runs.
        rw->writer.state = PRES_PS_ENTITY_STATE_CREATED;
        const REDABuffer b = {4, const_cast<char *>("late")};
        EXPECT_EQ(1, PRESPsService_postSampleRemovedEvent(service, rw, &b));
    });
    // With no listener call to wait for, the pool becoming idle again is the sign that the event
    // has run. Only then does the unchanged count of three below prove anything.
    ASSERT_TRUE(waitUntil([&] {
        REDAFastBufferPoolInfo info;
        bool idle = false;
        update([&](PRESPsServiceWriterRW *) {
            REDAFastBufferPool_getInfo(pool, &info);
            idle = info.inUseCount == 0;
        });
        return idle;
    }));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(3u, recorder.cookies.size());
    }
    update([&](PRESPsServiceWriterRW *rw) {
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
        // Cleared before the pool is deleted, so that the record does not keep a dangling pointer
        // into the teardown.
        rw->enabled.cookiePool = nullptr;
    });
    REDAFastBufferPool_delete(pool);
}

}  // namespace

/* A reader destroyed while its data-available listener runs, over UDPv4
 * on 127.0.0.1: the reliable writer of the publishing side writes, the
 * subscribing side's receive thread calls the reader's listener, which
 * waits there; meanwhile an application thread destroys the reader. The
 * destruction ends (once the listener is done, or before), the listener
 * finishes with its reader's handle without touching freed memory, and
 * no listener call comes after the destruction returned. */
#include "TwoParticipantFixture.h"

#include "presentation/Condition.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace twoparticipants;

using Clock = std::chrono::steady_clock;

constexpr uint32_t kListenedReader = 0x80003004;

/* The listener: the first call waits until released (at most 10 s), then
 * takes what its reader holds. */
struct WaitingListener {
    // Must stay the first member: onDataAvailable gets a pointer to this base and casts it back to
    // the whole WaitingListener.
    PRESPsReaderListener base = {};
    // Guards the plain fields below, which the thread calling the listener and the test's thread
    // share. destroyReturned is atomic instead, since the destroying thread sets it without the
    // mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    int calls = 0;
    // Stays -1 until the first call has come back from its take, so the test can tell a finished
    // listener from one that never got that far.
    int takeResult = -1;
    std::atomic<bool> destroyReturned{false};
    int callsAfterDestroy = 0;

    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<WaitingListener *>(l);
        std::unique_lock<std::mutex> lock(self->mutex);
        // Counted ahead of the early return below, so that a late second or third call is noticed
        // although it does nothing else.
        if (self->destroyReturned.load()) ++self->callsAfterDestroy;
        if (++self->calls > 1) return;
        self->inside = true;
        self->changed.notify_all();
        // The wait gives up the mutex, which lets the test see inside and set released. After 10 s
        // without a release the call goes on to the take anyway, so a failed test does not leave
        // this thread waiting for good.
        self->changed.wait_for(lock, std::chrono::seconds(10), [&] { return self->released; });
        lock.unlock();
        psrq::Data d = {};
        PRESLoanedSampleInfo info;
        int32_t count = 0;
        // Uses the handle the call was given, which by now may belong to a reader already
        // destroyed; the result is kept and judged by the test.
        const int took = PRESPsReader_takeNextSample(reader, &count, &d, &info, worker);
        lock.lock();
        self->takeResult = took;
    }
    WaitingListener() { base.onDataAvailable = onDataAvailable; }
};

class TwoParticipantReaderListenerLifecycle : public TwoParticipantFixture {};

// The steps hand over in a fixed order: the listener sets inside, the destruction starts, the test
// sets released, the destroying thread is joined, and then the results are read.
TEST_F(TwoParticipantReaderListenerLifecycle, AReaderDestroyedWhileItsListenerWaitsGoesCleanly)
{
    LogCapture log;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    const uint32_t port = jixtest::allocateUdpPort();
    PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
    rp.readerResourceLimits.maxRemoteWritersPerSample = 5;
    rp.reliability.kind = PRES_RELIABILITY_RELIABLE;
    keepAll(&rp.history, &rp.resourceLimits);
    rp.unicastLocators.locators.count = 1;
    // The same port goes into the reader's announcement below, which is how the publishing side
    // learns where to send.
    rp.unicastLocators.locators.locators[0] = linkreader::socketLocator(port);
    int reason = 0;
    PRESLocalEndpoint *reader = PRESParticipant_createLocalEndpoint(
        sub->participant, &reason, nullptr,
        reinterpret_cast<PRESGroup *>(sub->readerEnds.subscriberHandle()),
        sub->readerEnds.topics[0], kListenedReader, &rp, nullptr, 0, sub->worker);
    ASSERT_NE(nullptr, reader) << reason;
    auto *r = reinterpret_cast<PRESPsReader *>(reader);
    const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
    ASSERT_EQ(1, linkwriter::enableEndpoint(sub->service, 1, sub->service->readerGroupCursor[1],
                                            sub->service->readerCursor[1],
                                            sub->readerEnds.subscriberWR, r->selfWR, presentation,
                                            sub->worker));
    WaitingListener listener;
    // Set before either endpoint is announced, so the listener is in place when sample 1 arrives.
    ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(&sub->service->base, &reason, reader,
                                                        &listener.base, PRES_STATUS_DATA_AVAILABLE,
                                                        sub->worker))
        << reason;
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kListenedReader, ReaderAnnouncement("A", "T", true, port)));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());

    writeValue(writer, 1);
    {
        // The destruction may start only once the listener is known to be waiting. The predicate
        // also covers a notification sent before this wait began.
        std::unique_lock<std::mutex> lock(listener.mutex);
        ASSERT_TRUE(listener.changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return listener.inside; }))
            << wireCounts();
    }
    /* the application destroys the reader while its listener waits */
    std::atomic<int> destroyed{-1};
    // This and destroyedAt are plain variables: the destroying thread writes them and the test
    // reads them only after the join.
    int destroyReason = 0;
    Clock::time_point destroyedAt;
    std::thread app([&] {
        REDAWorker *w = sub->newWorker("app");
        destroyed = PRESParticipant_destroyLocalEndpoint(sub->participant, &destroyReason, nullptr,
                                                         reader, w);
        destroyedAt = Clock::now();
        // Set after the destruction returned, so a call that finds it true certainly came later.
        listener.destroyReturned = true;
        sub->destroyWorker(w);
    });
    // Gives the destruction time to return early or to start waiting for the listener; the checks
    // below accept both.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before released is set, so a smaller destroyedAt proves that the destruction returned
    // while the listener still waited. If it returned after 50 ms, the take came later and must
    // give 0; if after 310 ms, only a result other than -1 is asked for.
    const Clock::time_point releasedAt = Clock::now();
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        listener.released = true;
    }
    listener.changed.notify_all();
    app.join();
    EXPECT_EQ(1, destroyed.load()) << destroyReason << log.text();
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        EXPECT_NE(-1, listener.takeResult) << "the listener finished";
        if (destroyedAt < releasedAt) {
            EXPECT_EQ(0, listener.takeResult) << "a take on a destroyed reader fails";
        }
    }
    const MIGRtpsGuid readerGuid = sub->guidOf(kListenedReader);
    // The reader was announced to the publishing side by hand, so it is removed there by hand too,
    // under the same guid, before the writer goes on.
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &readerGuid,
                                                    pub->worker));
    /* more samples, the records freed: nothing reaches the listener */
    for (uint32_t v = 2; v <= 5; ++v) writeValue(writer, v);
    // Three rounds of cleanup and pauses give a stray listener call some 300 ms to show up before
    // the count is read.
    for (int i = 0; i < 3; ++i) {
        sub->wakeCleanup();
        sub->settleEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_EQ(0, listener.callsAfterDestroy);
}

}  // namespace

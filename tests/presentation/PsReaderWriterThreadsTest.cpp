/* Statuses under real threads: a receive thread counts sample-lost events
 * into a reader's record while one application thread takes them with
 * clearing gets and another hands them to a listener; every change is
 * consumed exactly once. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsReaderWriter.h"

#include "PsServiceTestSupport.h"

#include <atomic>
#include <thread>

namespace {

// Proves by balance that the sample-lost status stays consistent when three threads share one
// reader record. The receive thread raises the total and the change together, the get thread adds
// the changes it clears to taken, and the listener adds its own to g_listened. After the joins a
// last get fetches what neither consumed, and the three sums must come to kEvents.
constexpr int kEvents = 20000;

// The listener is a plain function and cannot capture a test's locals, so its sum lives here and
// is set to 0 before the threads start.
std::atomic<int64_t> g_listened{0};

void onSampleLost(PRESPsReaderListener *, PRESPsReader *, const PRESSampleLostStatus *s,
                  REDAWorker *)
{
    // Sums the change, not the total: deliveries with totals 3 and 5 carry changes 3 and 2, which
    // add up to 5, where the totals would give 8.
    g_listened += s->totalCountChange;
}

class PsReaderWriterThreadsTest : public PsServiceFixture {};

TEST_F(PsReaderWriterThreadsTest, ClearingGetsAndDispatchNeitherLoseNorDoubleAChange)
{
    PRESPsReaderGroup *sub = makeReaderGroup(0x200);
    PRESPsReader *reader = makeReader(sub, 0x204);
    ASSERT_TRUE(sub && reader);
    PRESPsReaderListener listener = {};
    listener.onSampleLost = onSampleLost;
    withRecord<PRESPsServiceReaderRW>(service->readerCursor[0], reader->selfWR,
                                      [&](PRESPsServiceReaderRW *rw) {
                                          rw->listener = &listener;
                                          rw->listenerMask = PRES_STATUS_SAMPLE_LOST;
                                      });
    g_listened = 0;
    // Each thread gets a worker of its own, and the main thread keeps the fixture's.
    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(factory, "receive");
    REDAWorker *getWorker = REDAWorkerFactory_createWorker(factory, "get");
    REDAWorker *dispatchWorker = REDAWorkerFactory_createWorker(factory, "dispatch");
    ASSERT_TRUE(receiveWorker && getWorker && dispatchWorker);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    // Holds each thread until all three have arrived, so that the loops overlap instead of one
    // finishing before another starts.
    auto startTogether = [&ready] {
        ++ready;
        while (ready.load() < 3) std::this_thread::yield();
    };
    std::thread receive([&] {
        startTogether();
        for (int i = 0; i < kEvents; ++i) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESTest_openRecord(
                service->readerCursor[0], &reader->selfWR, "t", &c, receiveWorker));
            if (rw == nullptr) {
                ++failures;
                continue;
            }
            // Both counters and the trigger stay between opening the record and REDACursor_finish,
            // so one event is one step to the other threads.
            ++rw->statuses.sampleLost.totalCount;
            ++rw->statuses.sampleLost.totalCountChange;
            PRESStatusCondition_trigger(&rw->reader.statusCondition, PRES_STATUS_SAMPLE_LOST, 0,
                                        receiveWorker);
            REDACursor_finish(c);
        }
        done = true;
    });
    // Needs no atomic: only the get thread writes it, and the main thread reads it after the join.
    int64_t taken = 0;
    std::thread get([&] {
        startTogether();
        int32_t lastTotal = 0;
        while (!done) {
            PRESSampleLostStatus s = {};
            if (!PRESPsReader_getSampleLostStatus(reader, &s, 1, getWorker)) ++failures;
            if (s.totalCount < lastTotal) ++failures; /* totals only grow */
            lastTotal = s.totalCount;
            taken += s.totalCountChange;
        }
    });
    std::thread dispatch([&] {
        startTogether();
        while (!done) {
            if (!PRESPsReader_callListener(reader, nullptr, PRES_STATUS_SAMPLE_LOST,
                                           dispatchWorker)) {
                ++failures;
            }
        }
    });
    receive.join();
    get.join();
    dispatch.join();

    // Events counted after the other two loops made their last pass are still unconsumed here.
    PRESSampleLostStatus rest = {};
    ASSERT_TRUE(PRESPsReader_getSampleLostStatus(reader, &rest, 1, worker));
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kEvents, rest.totalCount);
    EXPECT_EQ(kEvents, taken + g_listened.load() + rest.totalCountChange)
        << "cleared " << taken << ", listened " << g_listened.load() << ", left "
        << rest.totalCountChange;
    REDAWorkerFactory_destroyWorker(factory, receiveWorker);
    REDAWorkerFactory_destroyWorker(factory, getWorker);
    REDAWorkerFactory_destroyWorker(factory, dispatchWorker);
}

}  // namespace

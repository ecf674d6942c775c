/* The keyless reader queue under threads: a receive thread delivers while two
 * application threads with their own workers read, take and give back
 * loans, everything under the subscriber's exclusive area as the service and
 * the reader call the queue. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "datastruct/Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;

// Must be even: the receive loop delivers pair + 1 as well as pair, so an odd count would deliver
// one sample more than the final checks expect.
constexpr int64_t SAMPLES = 3000;

/* Holds the area for one scope of a worker. */
class Area {
public:
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor or destructor.
    Area(REDAWorker *worker, REDAExclusiveArea *area) : worker_(worker), area_(area)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, area_));
    }
    ~Area() { EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, area_)); }

private:
    REDAWorker *worker_;
    REDAExclusiveArea *area_;
};

TEST(PsReaderQueueThreadsTest, ReceiveThreadDeliversWhileTwoReadersTakeAndFinish)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 2;
    p.historyKind = 1;
    // Far below SAMPLES, so the receive thread depends on the readers giving samples back.
    p.samples.maximal = 64;
    p.maxSamplesPerRead = 8;
    Queue queue(&p);
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    ASSERT_NE(factory, nullptr);
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10);
    ASSERT_NE(area, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    ASSERT_NE(w, nullptr);

    std::atomic<bool> receiving(true);
    // Each reader appends to its own element only, so the vectors need no lock; the main thread
    // looks at them after the joins.
    std::vector<int64_t> taken[2];
    std::thread receiver([&]() {
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "receive");
        /* Pairs out of order (2, 1, 4, 3, ...): the second of each pair
         * waits for the first. A refusal at a full queue is asked for again
         * after the readers made room, as the reliability layer would. */
        for (int64_t pair = 1; pair <= SAMPLES; pair += 2) {
            for (int64_t sn : {pair + 1, pair}) {
                const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
                const MIGGeneratorSample s = psrq::received(true, sn, data);
                for (;;) {
                    int stored;
                    {
                        // The area is left before the yield below. Retrying while holding it would
                        // keep out the readers that have to make room.
                        Area held(worker, area);
                        const REDASequenceNumber lead = {0, static_cast<uint32_t>(pair)};
                        // The first number still missing once this sample is in. For pair 3,
                        // sample 4 goes in with next 3, because 3 is outstanding; sample 3 then
                        // goes in with next 5.
                        const REDASequenceNumber next = {0, static_cast<uint32_t>(
                                                                sn == pair ? pair + 2 : pair)};
                        int dataAvailable = 0;
                        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                        stored = PRESPsReaderQueue_newData(
                            queue.q, &dataAvailable, &lost, &lostReason, &rejected,
                            &rejectedReason, nullptr, w, &lead, &next, 1, &s, nullptr, nullptr, 0,
                            -1, &T0, &T0, nullptr, nullptr, worker);
                        // A full queue may refuse a sample but not count it as lost, since the
                        // same sample is offered again.
                        EXPECT_EQ(lost, 0);
                    }
                    if (stored) break;
                    std::this_thread::yield();
                }
            }
        }
        // Set only after the last sample is stored, so a reader that sees false knows nothing more
        // will arrive.
        receiving = false;
        REDAWorkerFactory_destroyWorker(factory, worker);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r]() {
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory, r ? "app2" : "app1");
            // Fixed seeds that differ per reader: each draws its own repeatable mix, about two
            // takes to one read.
            std::mt19937 random(20261228u + r);
            for (;;) {
                // Loaded before the read, not after it. Otherwise the last samples could arrive
                // between an empty read and the load, and the reader would stop with them still
                // queued.
                const bool last = !receiving.load();
                void **data = nullptr;
                PRESLoanedSampleInfo **infos = nullptr;
                int32_t count = 0, infoCount = 0, reason = 0;
                const int take = random() % 3 != 0;
                {
                    Area held(worker, area);
                    EXPECT_EQ(PRESPsReaderQueue_readOrTake(queue.q, &reason, &data, &count, &infos,
                                                           &infoCount, -1, nullptr, -1, -1, -1, -1,
                                                           nullptr, nullptr, nullptr, take, worker),
                              1);
                    for (int32_t i = 0; i < count; ++i) {
                        // Only takes are recorded: a sample that was merely read stays in the
                        // queue and may be returned again, which would count it twice.
                        if (take && infos[i]->validData) {
                            taken[r].push_back(static_cast<const psrq::Data *>(data[i])->b);
                        }
                    }
                }
                /* The loans outlive the area, as an application's do. */
                std::this_thread::yield();
                if (infos != nullptr) {
                    Area held(worker, area);
                    // The loans are finished first because this call still needs both arrays,
                    // which the next call hands back.
                    PRESPsReaderQueue_finish(queue.q, data, count, infos, infoCount, nullptr,
                                             nullptr, worker);
                    PRESPsReaderQueue_returnSampleArrays(queue.q, &infos, &data);
                }
                if (last && count == 0) break;
            }
            REDAWorkerFactory_destroyWorker(factory, worker);
        });
    }
    // The readers must still be running here, as the receiver retries until they free space.
    receiver.join();
    for (std::thread &t : readers) t.join();

    std::vector<int64_t> all(taken[0]);
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    // Fatal, because the loop below indexes all up to SAMPLES. With the size right, the sorted
    // values must be exactly 1 to 3000, so a loss or a duplicate shows up.
    ASSERT_EQ(static_cast<int64_t>(all.size()), SAMPLES) << "each sample taken once";
    for (int64_t i = 0; i < SAMPLES; ++i) ASSERT_EQ(all[i], i + 1);
    for (const std::vector<int64_t> &mine : taken) {
        // Order is checked per reader only; how the two readers' takes interleave is left open.
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "each reader sees them in order";
    }
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
    EXPECT_EQ(queue.q->readEntryCount, 0);
    EXPECT_EQ(queue.q->notReadEntryCount, 0);
    EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    // Both threads' workers are already destroyed by now, and the area goes before the factory
    // that created it.
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

}  // namespace

/* The keyed reader queue under threads: a discovery thread adds samples of
 * ten instances (refused at a full queue and added again once the readers
 * made room) while two application threads with their own workers take,
 * one instance after another and in reception order, giving their loans
 * back after leaving the subscriber's exclusive area. Every sample is taken
 * once, each reader sees each instance's samples in order, and the queue's
 * counts equal a recount at the end. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "datastruct/Worker.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

// Ten instances of 300 samples make 3000 additions, far above the 64 samples the queue is set to
// hold, so the adding thread depends on the readers making room.
constexpr int INSTANCES = 10;
constexpr int PER_INSTANCE = 300;


/* Holds the area for one scope of a worker. */
class Area {
public:
    // Entering and leaving are tied to the scope, so the inner braces in the test decide how long
    // a thread keeps the others out. The worker has to outlive the scope, because the destructor
    // leaves with it.
    Area(REDAWorker *worker, REDAExclusiveArea *area) : worker_(worker), area_(area)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, area_));
    }
    ~Area() { EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, area_)); }

private:
    REDAWorker *worker_;
    REDAExclusiveArea *area_;
};

class CstReaderCollatorThreadsTest : public jixtest::CstReaderCollatorFixture {};

TEST_F(CstReaderCollatorThreadsTest, DiscoveryAddsWhileTwoReadersTakeAndFinish)
{
    property.historyKind = 1;
    property.maxSamples = 64;
    property.maxSamplesPerRead = 16;
    property.orderedAccess = 0;
    property.instanceHashBuckets = 16;
    // The queue is made from property, so the settings above have to be in place first.
    create();
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    ASSERT_NE(factory, nullptr);
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 10);
    ASSERT_NE(area, nullptr);

    // True before any thread starts, so a reader that finds the queue still empty does not take
    // that for the end.
    std::atomic<bool> adding(true);
    std::thread discovery([&]() {
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "discovery");
        const MIGRtpsGuid writer = {1, 2, 3, 0x1c2};
        for (int seq = 0; seq < PER_INSTANCE; ++seq) {
            for (int key = 0; key < INSTANCES; ++key) {
                KeyedTestSample s = jixtest::keyedTestSample(key);
                // The text carries the sequence number, which the readers turn back into an int to
                // check order and completeness.
                std::snprintf(s.text, sizeof s.text, "%d", seq);
                const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
                // Times rise with every new sample: key 9 of round 0 gets {10, 9} and key 0 of
                // round 1 gets {11, 0}. A retry keeps its time.
                const JIXNtpTime now = {10 + seq, static_cast<uint32_t>(key)};
                // The same sample is offered until it is accepted. Moving on after a refusal would
                // leave a gap in the instance's sequence and fail the final check.
                for (;;) {
                    int result, rejected = 0;
                    {
                        // The area is left before the yield below; holding it while retrying would
                        // keep the readers from making room.
                        Area held(worker, area);
                        int32_t available = 0, lost = 0, lostReason = 0, rejectedFlag = 0,
                                rejectedReason = 0;
                        PRESCstReaderCollatorKeyHash rejectedKey;
                        result = PRESCstReaderCollator_addSample(
                            queue, &available, &lost, &lostReason, &rejectedFlag, &rejectedReason,
                            &rejectedKey, jixtest::copyPlainSampleIn<KeyedTestSample>, &s, nullptr, &writer, &k, nullptr,
                            PRES_CST_READER_COLLATOR_ADD_DATA, &now, &now, nullptr, nullptr,
                            worker);
                        EXPECT_EQ(0, lost);
                        rejected = rejectedFlag;
                    }
                    if (result) break;
                    EXPECT_EQ(1, rejected); /* only the sample limit refuses */
                    std::this_thread::yield();
                }
            }
        }
        // Cleared only after the last sample was accepted, so a reader that sees false knows
        // nothing more will arrive.
        adding = false;
        REDAWorkerFactory_destroyWorker(factory, worker);
    });

    std::vector<std::pair<int, int>> taken[2]; /* (key, seq) in taking order */
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        // r is captured by value because the loop changes it while the threads run. Each thread
        // appends only to its own taken[r].
        readers.emplace_back([&, r]() {
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory, r ? "app2" : "app1");
            PRESInstanceHandle previous = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
            for (;;) {
                // Read before the take. Read afterwards, a sample added between an empty take and
                // the load could be left behind.
                const bool last = !adding.load();
                void **data = nullptr;
                PRESLoanedSampleInfo **infos = nullptr;
                int32_t count = 0, fail = 0;
                // Noted before previous changes. An empty result after a given instance only shows
                // that none follows it: past key 7, samples of key 3 may remain. Only an empty
                // take from the nil handle ends this reader.
                const bool fromStart = previous.isValid == PRES_INSTANCE_HANDLE_NIL_VALIDITY;
                {
                    Area held(worker, area);
                    if (r == 0) {
                        /* One instance after another, round and round. */
                        EXPECT_EQ(1, PRESCstReaderCollator_takeNextInstance(
                                         queue, &fail, &data, &count, &infos, &count, -1,
                                         &previous, -1, -1, -1, -1, nullptr, nullptr, worker));
                        if (count > 0) {
                            std::memcpy(previous.keyHash, infos[0]->instanceHandle.value, 16);
                            previous.isValid = infos[0]->instanceHandle.isValid;
                        } else {
                            previous = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
                        }
                    } else {
                        EXPECT_EQ(1, PRESCstReaderCollator_take(queue, &fail, &data, &count,
                                                                &infos, &count, 5, -1, -1, -1, -1,
                                                                nullptr, nullptr, nullptr, worker));
                    }
                    // Key and number are copied out while the loan is held, since data belongs to
                    // the queue once finish has run.
                    for (int32_t i = 0; i < count; ++i) {
                        const auto *s = static_cast<const KeyedTestSample *>(data[i]);
                        taken[r].emplace_back(s->key, std::atoi(s->text));
                    }
                }
                /* The loans outlive the area, as an application's do. */
                std::this_thread::yield();
                if (infos != nullptr) {
                    Area held(worker, area);
                    // The samples go back before the arrays that list them, as finish still needs
                    // both arrays.
                    PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                                 worker);
                    PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
                }
                if (last && count == 0 && r == 1) break;
                if (last && count == 0 && r == 0 && fromStart) break;
            }
            REDAWorkerFactory_destroyWorker(factory, worker);
        });
    }
    // The readers are still running here, as discovery can finish only while they drain the queue.
    // After all joins the results and the queue are read without the area.
    discovery.join();
    for (std::thread &t : readers) t.join();

    std::map<int, std::vector<int>> all;
    for (const auto &mine : taken) {
        // Order is checked per reader, since the two may share an instance: one may hold 0, 1, 4
        // and the other 2, 3.
        std::map<int, int> lastSeen;
        for (const auto &[key, seq] : mine) {
            auto it = lastSeen.find(key);
            EXPECT_TRUE(it == lastSeen.end() || it->second < seq) << "in order per instance";
            lastSeen[key] = seq;
            all[key].push_back(seq);
        }
    }
    ASSERT_EQ(static_cast<size_t>(INSTANCES), all.size());
    for (auto &[key, seqs] : all) {
        std::sort(seqs.begin(), seqs.end());
        // The size check keeps the index below in range. After sorting, a duplicate shows as a
        // mismatch: 0, 1, 1 fails at i = 2.
        ASSERT_EQ(static_cast<size_t>(PER_INSTANCE), seqs.size()) << "key " << key;
        for (int i = 0; i < PER_INSTANCE; ++i) ASSERT_EQ(i, seqs[i]) << "each taken once";
    }
    jixtest::expectHeldCountsHold(queue);
    // Matching recounts would also hold for a queue with samples left, so the zeros show that it
    // was drained and every loan came back.
    EXPECT_EQ(0, queue->polledCount);
    EXPECT_EQ(0, queue->loanCount);
    EXPECT_EQ(0, queue->countedSampleCount);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

}  // namespace

/* The database history's write path under threads, on one SQLite file: four writers, each
 * with its own history, exclusive area and connection, committing every add, and two
 * writers sharing one connection under one exclusive area, committed every 5 ms by the
 * plug-in's event thread (which enters the connection's area) while they add and return
 * samples. Afterwards every history's counters match its tables and every SN it handed out
 * is accounted for.
 *
 * Only one connection checkpoints, and the instances are registered before the threads
 * start: on SQLite a transaction that read before it writes is refused at once ("database
 * is locked", no busy wait) when another connection committed in between, which several
 * checkpointing connections on one file meet at random. */
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

constexpr int ADDS = 150;
constexpr int INSTANCES = 4;

struct Lane {
    std::unique_ptr<Writer> writer;
    WriterHistoryOdbc *h = nullptr;
    REDAExclusiveArea *area = nullptr;
    int added = 0;
    int failures = 0;
};

/* Adds ADDS samples to lane's history over INSTANCES instances, each inside the lane's
 * area, returning every loan at once. */
void writeLane(Harness &harness, Lane &lane, REDAWorker *worker, int seed)
{
    VEXA_WriterHistory_Plugin *p = harness.base;
    JIXNtpTime now = {1000, static_cast<uint32_t>(seed)};
    for (int i = 0; i < ADDS; ++i) {
        MIGRtpsKeyHash key{};
        key.value[0] = static_cast<uint8_t>(1 + (i * 7 + seed) % INSTANCES);
        key.length = 16;
        now.sec += 1;
        uint32_t count = 0;
        void *sample = nullptr;
        REDAWorker_enterExclusiveArea(worker, nullptr, lane.area);
        int rc = p->addSample(p, &count, &sample, nullptr, nullptr, nullptr, lane.h,
                              WRITERHISTORY_SAMPLE_KIND_WRITE, &key, &now, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr);
        if (rc == WRITERHISTORY_RETCODE_OK) {
            ++lane.added;
            int changed = 0;
            rc = p->returnSampleLoan(p, &changed, lane.h, sample, &now);
        }
        if (rc != WRITERHISTORY_RETCODE_OK) ++lane.failures;
        REDAWorker_leaveExclusiveArea(worker, nullptr, lane.area);
        if (i % 16 == 0) std::this_thread::yield();
    }
}

class AddThreadsTest : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(InMemoryState, AddThreadsTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("InMemory") : std::string("Tables");
                         });

}  // namespace

TEST_P(AddThreadsTest, OwnAndSharedConnectionsCommittingEveryFiveMilliseconds)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("threads" + std::to_string(GetParam()));
    Harness harness(true);
    LogCapture log;
    std::vector<Lane> lanes(6);
    REDAExclusiveArea *sharedArea = REDAWorkerFactory_createExclusiveArea(harness.factory, 20);
    for (size_t i = 0; i < lanes.size(); ++i) {
        Lane &lane = lanes[i];
        const bool shared = i >= 4;
        lane.area = shared ? sharedArea : REDAWorkerFactory_createExclusiveArea(harness.factory, 20);
        lane.writer.reset(new Writer);
        Writer &w = *lane.writer;
        w.guid.objectId = 0x1000u + static_cast<uint32_t>(i) * 0x100u;
        w.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn},
                             {"checkpoint_period", shared ? "5" : "0"},
                             {"ack_period", "5"},
                             {"shared", shared ? "1" : "0"},
                             {"in_memory_state", std::to_string(GetParam())}};
        /* The event thread commits this connection inside its area from now on. */
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, lane.area);
        int rc = whodbc::createHistory(harness, w, pairs, &lane.h, lane.area);
        for (int k = 1; k <= INSTANCES && rc == WRITERHISTORY_RETCODE_OK; ++k) {
            MIGRtpsKeyHash key{};
            key.value[0] = static_cast<uint8_t>(k);
            key.length = 16;
            rc = harness.base->registerInstance(harness.base, lane.h, &key, nullptr, nullptr,
                                                nullptr);
        }
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, lane.area);
        ASSERT_EQ(rc, WRITERHISTORY_RETCODE_OK) << log.text();
    }
    EXPECT_EQ(lanes[4].h->connection, lanes[5].h->connection);
    EXPECT_NE(lanes[0].h->connection, lanes[1].h->connection);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < lanes.size(); ++i) {
            threads.emplace_back([&, i] {
                REDAWorker *worker = REDAWorkerFactory_createWorker(harness.factory, "writer");
                writeLane(harness, lanes[i], worker, static_cast<int>(i));
            });
        }
        for (std::thread &t : threads) t.join();
    }
    for (size_t i = 0; i < lanes.size(); ++i) {
        SCOPED_TRACE("writer " + std::to_string(i));
        Lane &lane = lanes[i];
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, lane.area);
        EXPECT_EQ(lane.failures, 0) << log.text();
        EXPECT_EQ(lane.added, ADDS);
        EXPECT_EQ(lane.h->nextSn.low, static_cast<uint32_t>(ADDS + 1));
        EXPECT_EQ(lane.h->sampleCount, ADDS);
        EXPECT_EQ(lane.h->instanceCount, INSTANCES);
        EXPECT_EQ(whodbc::query(lane.h, "SELECT COUNT(*) FROM WS" + std::string(lane.h->tableSuffix)),
                  std::vector<std::string>{std::to_string(ADDS)});
        EXPECT_HISTORY_INVARIANTS(lane.h);
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, lane.area);
    }
    for (Lane &lane : lanes) {
        REDAWorker_enterExclusiveArea(harness.worker, nullptr, lane.area);
        EXPECT_EQ(whodbc::destroyHistory(harness, lane.h), 0);
        REDAWorker_leaveExclusiveArea(harness.worker, nullptr, lane.area);
    }
    /* The areas outlive the plug-in's event thread (it may still hold a pending commit). */
    EXPECT_EQ(harness.base->destroy(harness.base), 0) << log.text();
    harness.base = nullptr;
    for (size_t i = 0; i < 4; ++i)
        REDAWorkerFactory_destroyExclusiveArea(harness.factory, lanes[i].area);
    REDAWorkerFactory_destroyExclusiveArea(harness.factory, sharedArea);
}

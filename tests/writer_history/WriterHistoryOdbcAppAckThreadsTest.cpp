/* Threads around one database history under its real exclusive area: a
 * repair thread looks samples up (through a reader's cursor and without
 * one) and returns their loans, an acknowledger sends four readers'
 * application acknowledgments, and the plug-in's event thread applies them
 * to the table every millisecond. The history must end with every row
 * acknowledged and deleted (it is volatile), its counters equal to the
 * tables', and no failure. */
#include "writer_history/WriterHistoryOdbcAppAck.h"

#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "datastruct/SequenceNumberIntervalList.h"
#include "rtps/RtpsContent.h"

#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

const MIGRtpsGuid OTHER = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000102};
const MIGRtpsGuid READERS[4] = {
    {0x21, 1, 1, 0x107}, {0x22, 1, 1, 0x107}, {0x23, 1, 1, 0x107}, {0x24, 1, 1, 0x107}};
constexpr int64_t ROWS = 10000;

/* Holds the history's exclusive area for one worker. */
class InArea {
public:
    InArea(REDAWorker *worker, REDAExclusiveArea *area) : worker_(worker), area_(area)
    {
        entered_ = REDAWorker_enterExclusiveArea(worker_, nullptr, area_) != 0;
        EXPECT_TRUE(entered_);
    }
    ~InArea()
    {
        if (entered_) REDAWorker_leaveExclusiveArea(worker_, nullptr, area_);
    }
    InArea(const InArea &) = delete;

private:
    REDAWorker *worker_;
    REDAExclusiveArea *area_;
    bool entered_ = false;
};

}  // namespace

TEST(WriterHistoryOdbcAppAckThreadsTest, RepairsAcknowledgmentsAndTheAckEventShareOneHistory)
{
    AllMasks masks;
    OdbcDataSources sources;
    Harness harness(true);
    Writer writer(false);
    writer.property.appAckEnabled = 1;
    writer.property.keepAcknowledgedSamples = 0; /* volatile: acknowledged rows go */
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 8;
    writer.property.maxVirtualWriters = -1;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              whodbc::createHistory(
                  harness, writer,
                  {{"dsn", sources.addSqlite("appackthreads")}, {"ack_period", "1"}}, &h));
    VEXA_WriterHistory_Plugin *p = harness.base;
    REDAExclusiveArea *area = harness.area;
    REDAWorker *repairWorker = REDAWorkerFactory_createWorker(harness.factory, "repair");
    REDAWorker *ackWorker = REDAWorkerFactory_createWorker(harness.factory, "acknowledger");
    {
        InArea in(harness.worker, area);
        /* 10000 rows of OTHER, protocol- and durably acknowledged, each
         * waiting for the four readers; counted as the add path counts. */
        ASSERT_TRUE(whodbc::insertSampleRange(h, 1, ROWS, OTHER, 4, 0, 1));
        h->sampleCount = h->statistics.sampleCount = static_cast<int32_t>(ROWS);
        h->nonReclaimableSamples = static_cast<int32_t>(ROWS);
        h->scratchInstance->sampleCount = static_cast<int32_t>(ROWS);
        h->scratchInstance->nonReclaimableSampleCount = static_cast<int32_t>(ROWS);
        h->nextSn = REDASequenceNumber_fromInt64(ROWS + 1);
        h->lastAvailableSn = REDASequenceNumber_fromInt64(ROWS);
        h->firstAvailableSn = {-1, 0xFFFFFFFFu};
        for (const MIGRtpsGuid &r : READERS) {
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      p->assertRemoteReader(p, &changed, h, nullptr, &r, nullptr, 1, 0, 1));
        }
        EXPECT_TRUE(whodbc::historyInvariants(h));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> lastRc{0};
    std::atomic<int> found{0};
    std::thread repair([&] {
        std::mt19937 random(1107);
        std::uniform_int_distribution<int64_t> pick(1, ROWS);
        while (!stop.load()) {
            /* The area is a plain mutex, not a fair one: give the other
             * threads a moment to take it between bursts, or this loop can
             * re-enter it at once every time and starve them. */
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            InArea in(repairWorker, area);
            /* A burst through the first reader's cursor, then a lookup of
             * its own. */
            for (int i = 0; i < 8; ++i) {
                const REDASequenceNumber sn = REDASequenceNumber_fromInt64(pick(random));
                void *sample = nullptr;
                REDASequenceNumber first, following, firstVirtual, followingVirtual;
                const MIGRtpsGuid *reader = i % 2 == 0 ? &READERS[0] : nullptr;
                const int rc = p->findSample(p, &sample, &first, &following, &firstVirtual,
                                             &followingVirtual, h, 0, &sn, reader, nullptr);
                /* A sample acknowledged away meanwhile is no failure. */
                if (rc == WRITERHISTORY_RETCODE_NO_SAMPLE) continue;
                if (rc != WRITERHISTORY_RETCODE_OK) {
                    ++failures;
                    lastRc = rc;
                    continue;
                }
                if (sample == nullptr) continue;
                ++found;
                int changed = 0;
                const int returned = p->returnSampleLoan(p, &changed, h, sample, nullptr);
                if (returned != WRITERHISTORY_RETCODE_OK) {
                    ++failures;
                    lastRc = returned;
                }
            }
        }
    });
    std::thread acknowledger([&] {
        for (int64_t upTo = 500; upTo <= ROWS; upTo += 500) {
            for (const MIGRtpsGuid &r : READERS) {
                InArea in(ackWorker, area);
                REDASequenceNumberInterval interval = {};
                interval.first = {0, 1};
                interval.last = REDASequenceNumber_fromInt64(upTo);
                MIGRtpsAppAckPerVirtualWriter ack = {};
                MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &OTHER, nullptr, &interval, 0);
                int changed = 0;
                const int rc =
                    p->assertAppAck(p, &changed, h, &ack, nullptr, &r, 0, nullptr, nullptr);
                if (rc != WRITERHISTORY_RETCODE_OK) {
                    ++failures;
                    lastRc = rc;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    acknowledger.join();

    /* The event thread applies the last acknowledgments. */
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(30));
    int32_t left = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            InArea in(harness.worker, area);
            left = h->sampleCount;
        }
        if (left == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    repair.join();
    EXPECT_EQ(0, failures.load()) << "last result " << lastRc.load();
    EXPECT_GT(found.load(), 0);
    {
        InArea in(harness.worker, area);
        EXPECT_EQ(0, h->failed);
        EXPECT_EQ(0, left);
        EXPECT_EQ("0", whodbc::query(h, "SELECT CAST(COUNT(*) AS TEXT) FROM WS" +
                                            std::string(h->tableSuffix))[0]);
        EXPECT_TRUE(whodbc::historyInvariants(h));
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, h));
    }
    REDAWorkerFactory_destroyWorker(harness.factory, repairWorker);
    REDAWorkerFactory_destroyWorker(harness.factory, ackWorker);
}

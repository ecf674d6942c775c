/* WriterHistoryOdbcAppAckFixture: the database history's acknowledgment
 * tests' fixture, one history of a keyless writer with durable
 * subscriptions (and optionally application acknowledgment) over its own
 * SQLite file, with staged rows and the remote readers' and subscriptions'
 * calls. Used by the acknowledgment and the slot tests.
 * Threads: the test's, and the history's event thread when asked for. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYODBCAPPACKFIXTURE_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYODBCAPPACKFIXTURE_H

#include "writer_history/WriterHistoryOdbcAppAck.h"

#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

const MIGRtpsGuid OTHER = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000102};
const MIGRtpsGuid READER = {0x11111111, 0x22222222, 0x33333333, 0x00000107};

// One staged row. A state of 4 or more counts as protocol acknowledged, and appack and durack go
// into is_appack and is_durack as 0 or 1. {3, 4, 0, 1} is row 3 waiting for nothing but the
// application acknowledgment.
struct Row {
    int64_t sn;
    int state;
    int appack;
    int durack;
};

/* One history of a keyless writer with durable subscriptions (and optionally
 * application acknowledgment) over its own SQLite file. */
class WriterHistoryOdbcAppAckTest : public ::testing::Test {
protected:
    // May be called again within a test, but only once the previous history is destroyed and h_ is
    // null, because the old harness is released here. A failed ASSERT returns from this function
    // alone; the caller goes on unless it checks for it.
    void open(bool appAck, bool durable, bool keepAcknowledged, const Pairs &more = {},
              bool eventThread = false)
    {
        // The new number gives each call a file of its own. counter_ then stays at the number of
        // the last open, from which the restart test rebuilds the file's name.
        dsn_ = sources_.addSqlite("appack" + std::to_string(++counter_));
        harness_.reset(new Harness(eventThread));
        // writer_ lives as long as the test, so properties not assigned here, such as a
        // maxSamplesPerInstance set beforehand, keep their value from one open to the next.
        writer_.property.appAckEnabled = appAck ? 1 : 0;
        writer_.property.durableSubscriptionsEnabled = durable ? 1 : 0;
        writer_.property.keepAcknowledgedSamples = keepAcknowledged ? 1 : 0;
        writer_.property.remoteReaderLimits[0] = 8;
        writer_.property.remoteReaderLimits[1] = 8;
        writer_.property.initialVirtualWriters = 2;
        writer_.property.maxVirtualWriters = -1;
        Pairs pairs = {{"dsn", dsn_}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(*harness_, writer_, pairs, &h_));
        ASSERT_NE(nullptr, h_);
    }
    // The history goes before the harness it was created on, and the allocator's counts are
    // compared only when both are gone. A test that destroyed its history leaves h_ null and skips
    // the first step.
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
        }
        h_ = nullptr;
        harness_.reset();
        EXPECT_EQ(writer_.allocator.created, writer_.allocator.deleted);
    }

    std::string table() const { return std::string("WS") + h_->tableSuffix; }
    // This and the next two accessors read the pointer from h_ at each call, so they follow a
    // reopened history; a result kept by the caller ends with its history.
    WriterHistoryVirtualWriterList *list() const
    {
        return static_cast<WriterHistoryVirtualWriterList *>(h_->virtualWriterList);
    }
    WriterHistoryRemoteReaderManager *readers() const
    {
        return static_cast<WriterHistoryRemoteReaderManager *>(h_->remoteReaderManager);
    }
    WriterHistoryDurableSubscriptionManager *subscriptions() const
    {
        return static_cast<WriterHistoryDurableSubscriptionManager *>(
            h_->durableSubscriptionManager);
    }

    /* Rows of guid with virtual SN = SN, counted as the add path counts. */
    void stage(const MIGRtpsGuid &guid, const std::vector<Row> &rows)
    {
        // The table holds virtual GUIDs in network byte order, so the literal is built from the
        // converted copy.
        MIGRtpsGuid network;
        MIGRtpsGuid_htoncopy(&network, &guid);
        for (const Row &r : rows) {
            const std::string n = std::to_string(r.sn);
            ASSERT_EQ(
                1,
                whodbc::execute(
                    h_, "INSERT INTO " + table() +
                            " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,"
                            "writer_timestamp,deadline,flags,signature_offset,bitmap,"
                            "kind,sample_state,priority,status_info_flags,is_appack,"
                            "is_durack,filter_status_status,filter_status_state) VALUES (" +
                            n + ",1," + n + "," + whodbc::binaryLiteral(&network, sizeof network) +
                            ",0,0,0,0,0,0,0," + std::to_string(r.state) + ",0,0," +
                            std::to_string(r.appack) + "," + std::to_string(r.durack) + ",0,0)"));
        }
        /* The counters as the add path keeps them. */
        int64_t last = 0;
        for (const Row &r : rows) {
            // A row is held back while any acknowledgment it needs is absent. With application
            // acknowledgment on, {1, 4, 0, 1} counts 1; with it off, 0. durack is needed even when
            // durable subscriptions are off, hence the 1 in rows that should wait for readers
            // only.
            const int nonReclaimable =
                r.state < 4 || !r.durack || (h_->appAckEnabled && !r.appack) ? 1 : 0;
            // The counters are added to, not set, so several calls accumulate: 20 rows of one
            // writer and then 1 of another give 21.
            ++h_->sampleCount;
            h_->nonReclaimableSamples += nonReclaimable;
            h_->protocolUnackedSamples += r.state < 4 ? 1 : 0;
            ++h_->scratchInstance->sampleCount;
            h_->scratchInstance->nonReclaimableSampleCount += nonReclaimable;
            // The highest SN is kept, so the rows may come in any order.
            last = r.sn > last ? r.sn : last;
        }
        h_->statistics.sampleCount = h_->sampleCount;
        // The SNs only move forward. With nextSn at 21, staging row 21 makes the last available SN
        // 21 and the next 22; staging lower rows leaves both alone.
        if (last >= REDASequenceNumber_toInt64(&h_->nextSn)) {
            h_->lastAvailableSn = REDASequenceNumber_fromInt64(last);
            h_->nextSn = REDASequenceNumber_fromInt64(last + 1);
        }
        h_->firstAvailableSn = {-1, 0xFFFFFFFFu};
    }
    /* The durable pass without the walk leaves the commit to its caller. */
    int pass(int *changed, int force = 0)
    {
        const int rc = WriterHistoryOdbcPlugin_changeDurAckState(h_, changed, 0, force);
        const WriterHistoryOdbcConnection *c = h_->connection;
        // The commit runs whatever the pass answered, and its own failure is recorded without
        // hiding rc. With a null environment, SQLTransact ends the transaction of this one
        // connection.
        EXPECT_TRUE(SQL_SUCCEEDED(
            c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT)));
        return rc;
    }
    /* "sn:appack:durack" of every row, by SN. */
    std::vector<std::string> rows()
    {
        // The output column is an unnamed expression, so ORDER BY sn means the table's number and
        // 10 sorts after 9. An acknowledged row 3 reads "3:1:1".
        return whodbc::query(h_,
                             "SELECT CAST(sn AS TEXT) || ':' || is_appack || ':' || "
                             "is_durack FROM " +
                                 table() + " ORDER BY sn");
    }
    std::vector<std::string> whRow()
    {
        return whodbc::query(h_, "SELECT CAST(last_available_sn AS TEXT) FROM WH WHERE id='" +
                                     std::string(h_->tableSuffix) + "'");
    }

    /* A subscription named name of quorum 1, set through the slot. */
    void subscribe(const std::vector<const char *> &names)
    {
        // The entries hold the callers' name pointers, which must stay valid through the call.
        std::vector<VEXA_WriterHistory_DurableSubscription> list;
        for (const char *n : names) list.push_back({n, 1});
        int changed = 0;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, h_->plugin->base.setDurableSubscriptions(
                                                &h_->plugin->base, &changed, h_, list.data(),
                                                static_cast<int32_t>(list.size())));
    }
    /* Every subscription acknowledges [first, last] of guid (no reader),
     * and the durable state is recomputed, as an acknowledging operation
     * leaves it for the pass. */
    void durablyAcknowledge(const char *name, const MIGRtpsGuid &guid, int64_t first, int64_t last)
    {
        // The name must have been given to subscribe before. It is looked up ahead of the interval
        // list, so that a failed lookup returns with nothing to free.
        WriterHistoryDurableSubscription *s =
            WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), name);
        ASSERT_NE(nullptr, s);
        REDASequenceNumberIntervalList *set = REDASequenceNumberIntervalList_new(
            &subscriptions()->intervalListDescription, subscriptions()->intervalPool, nullptr, 0);
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        REDASequenceNumberIntervalList_assertInterval(set, nullptr, &f, &l, nullptr, nullptr);
        // EXPECT rather than ASSERT: a fatal failure would return before the set goes back to the
        // manager's pool.
        EXPECT_EQ(1, WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                         subscriptions(), s, nullptr, &guid, nullptr, set));
        REDASequenceNumberIntervalList_delete(set);
        EXPECT_EQ(
            1, WriterHistoryDurableSubscriptionManager_updateDurAckState(subscriptions(), nullptr));
    }

    // Static because gtest builds a new fixture object for each test; an ordinary member would
    // start over and repeat file names.
    static int counter_;
    AllMasks masks_;
    OdbcDataSources sources_;
    std::string dsn_;
    // Declared after sources_ and therefore destroyed before it. writer_ comes later still and
    // would be destroyed first, which is why TearDown resets the harness explicitly.
    std::unique_ptr<Harness> harness_;
    Writer writer_{false};
    // Null means no history is open. A test that destroys the history itself must null this, or
    // TearDown would destroy it a second time.
    WriterHistoryOdbc *h_ = nullptr;
};

// The unnamed namespace gives each source file that includes this header its own fixture class and
// its own count, so the definition does not clash at link time.
int WriterHistoryOdbcAppAckTest::counter_ = 0;

}  // namespace

#endif

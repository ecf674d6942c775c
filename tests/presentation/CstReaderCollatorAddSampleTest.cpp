/* The keyed reader queue's samples that come without a remote writer
 * queue: discovery's locally produced samples, disposes and unregisters of
 * a builtin-topic reader (refusals and their reasons, destination order,
 * the time-based filter, history depth, the instance state changes with
 * their not-alive samples and prunes, and the instances a refused call
 * made), and anonymous writers' DATA committed at once (the sample limit,
 * a refused committal, undecodable octets, the sender as the publication
 * handle). Each case reads the queue back
 * through take and recounts it. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <climits>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::dataOf;

constexpr int32_t DATA = PRES_CST_READER_COLLATOR_ADD_DATA;
constexpr int32_t DISPOSE = PRES_CST_READER_COLLATOR_ADD_DISPOSE;
constexpr int32_t UNREGISTER = PRES_CST_READER_COLLATOR_ADD_UNREGISTER;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;

int refuse(void *, const void *, void *) { return 0; }

/* What one addSample call reported. */
struct Added {
    int result = -1;
    int32_t available = -1, lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash rejectedKey{};
};

class CstReaderCollatorAddSampleTest : public jixtest::CstReaderCollatorFixture {
protected:
    PRESCstReaderCollatorKeyHash keyHashOf(int32_t key) { return jixtest::expectedHash(key); }
    /* Adds kind for key at now (seconds) with source timestamp ts (seconds;
     * -1: none), text "key@now". */
    Added add(int32_t key, int32_t kind, int32_t at, int32_t ts = -1,
              PRESCstReaderCollatorSerializeFunction serialize = jixtest::copyPlainSampleIn<KeyedTestSample>)
    {
        KeyedTestSample s = jixtest::keyedTestSample(key);
        std::snprintf(s.text, sizeof s.text, "%d@%d", key, at);
        const PRESCstReaderCollatorKeyHash k = keyHashOf(key);
        const JIXNtpTime now = {at, 0}, source = {ts, 0};
        Added a;
        a.result = PRESCstReaderCollator_addSample(
            queue, &a.available, &a.lost, &a.lostReason, &a.rejected, &a.rejectedReason,
            &a.rejectedKey, serialize, &s, nullptr, &writer, &k, ts < 0 ? nullptr : &source, kind,
            &now, &now, &rcs, nullptr, nullptr);
        return a;
    }
    /* Takes everything: the texts of samples with data, "-" for each
     * not-alive sample, in reception order. */
    std::vector<std::string> takeAll()
    {
        return takeEach([](const KeyedTestSample &s) { return std::string(s.text); });
    }
    /* The same with each data sample's key written out (received samples
     * carry no text). */
    std::vector<std::string> takeKeys()
    {
        return takeEach([](const KeyedTestSample &s) { return std::to_string(s.key); });
    }
    template <class Describe>
    std::vector<std::string> takeEach(Describe describe)
    {
        return takeWithInfo([&](const KeyedTestSample &s, const PRESLoanedSampleInfo &info) {
            return info.validData ? describe(s) : std::string("-");
        });
    }
    /* Takes everything, describing each sample with its information. */
    template <class Describe>
    std::vector<std::string> takeWithInfo(Describe describe)
    {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0;
        EXPECT_EQ(1, PRESCstReaderCollator_take(queue, &fail, &data, &count, &infos, &count, -1,
                                                -1, -1, -1, -1, nullptr, &rcs, nullptr, nullptr));
        std::vector<std::string> texts;
        for (int32_t i = 0; i < count; ++i) {
            texts.push_back(describe(*static_cast<KeyedTestSample *>(data[i]), *infos[i]));
        }
        PRESCstReaderCollator_finish(queue, data, count, infos, count, &rcs, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        jixtest::expectHeldCountsHold(queue);
        return texts;
    }

    /* One anonymous DATA at now (seconds), sent by from (NULL: unknown). */
    Added anon(Datagram d, int32_t at = 10, const MIGRtpsGuid *from = nullptr)
    {
        const JIXNtpTime now = {at, 0};
        Added a;
        int available = -1;
        a.result = PRESCstReaderCollator_newAnonData(
            queue, &available, &a.lost, &a.lostReason, &a.rejected, &a.rejectedReason,
            &a.rejectedKey, from, d.get(), &now, &now, &rcs, nullptr, nullptr);
        a.available = available;
        return a;
    }

    /* A row of the half-added sweeps: what is added for key, the state of
     * the key's instance in the end and what a take then finds. */
    struct HalfAddedRow {
        const char *name;
        int32_t key, kind;
        uint32_t state;
        std::vector<std::string> left;
    };

    /* Makes every allocation of addOnce(row) fail in turn, on a queue whose
     * pools start at one record (growing by one with growByOne) and hold
     * keys 1 and 2: a run that kept nothing leaves no instance it made, the
     * known instance ALIVE and every count as a recount finds them, and
     * the same call then succeeds; in the end the key's instance is in
     * the row's state, and then checkEnd(row) reads the queue back. */
    template <size_t N, typename AddOnce, typename CheckEnd>
    void sweepHalfAdded(const HalfAddedRow (&rows)[N], bool growByOne, AddOnce addOnce,
                        CheckEnd checkEnd)
    {
        for (const HalfAddedRow &row : rows) {
            SCOPED_TRACE(row.name);
            bool refused = false;
            for (jixtest::AllocationFailureSweep sweep(row.name); sweep.next();) {
                PRESCstReaderCollatorProperty_setDefault(&property);
                property.historyKind = 1;
                property.initialSamples = 1;
                property.initialInstances = 1;
                property.initialTotalInstances = 1;
                property.initialOutstandingReads = 0; /* two entries */
                if (growByOne) property.sampleGrowthIncrement = 1;
                create();
                ASSERT_EQ(1, add(1, DATA, 10).result);
                ASSERT_EQ(1, add(2, DATA, 11).result);
                const int32_t polled = queue->polledCount, stored = queue->storedSampleCount;
                const int32_t instances = queue->registeredInstanceCount;
                Added a;
                bool complete = false;
                {
                    LogCapture log;
                    sweep.arm();
                    a = addOnce(row);
                    complete = sweep.disarm();
                    if (!complete) {
                        EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                    }
                }
                SCOPED_TRACE("step " + std::to_string(sweep.step()));
                jixtest::expectRecount(queue);
                if (!complete && a.available != 1) {
                    /* Nothing kept: the queue as it was. */
                    refused = true;
                    EXPECT_EQ(polled, queue->polledCount);
                    EXPECT_EQ(stored, queue->storedSampleCount);
                    EXPECT_EQ(instances, queue->registeredInstanceCount);
                    if (row.key == 1) {
                        ASSERT_NE(nullptr, registeredOrNull(1));
                        EXPECT_EQ(ALIVE, registeredOrNull(1)->instanceState);
                    } else {
                        EXPECT_EQ(nullptr, registeredOrNull(row.key));
                    }
                    LogCapture quiet;
                    a = addOnce(row);
                }
                EXPECT_EQ(1, a.result);
                EXPECT_EQ(1, a.available);
                ASSERT_NE(nullptr, registeredOrNull(row.key));
                EXPECT_EQ(row.state, registeredOrNull(row.key)->instanceState);
                checkEnd(row);
                jixtest::expectRecount(queue);
                destroy();
            }
            EXPECT_TRUE(refused) << "no run failed";
        }
    }

    MIGRtpsGuid writer = {7, 7, 7, 0x1c2};
    PRESReadConditionStateMask rcs = 0;
};

TEST_F(CstReaderCollatorAddSampleTest, DataDisposeAndUnregister)
{
    property.autopurgeNoWriterSamplesDelay = {50, 0};
    property.historyKind = 1;
    create();
    Added a = add(1, DATA, 10);
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(1, a.available);
    EXPECT_EQ(0, a.lost);
    EXPECT_EQ(0, a.rejected);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ALIVE, r->instanceState);
    EXPECT_EQ(1, queue->countedSampleCount);
    EXPECT_NE(0u, rcs);

    /* Unregister: NO_WRITERS, the entry its uncounted not-alive sample,
     * the data pruned under the no-writers delay. */
    a = add(1, UNREGISTER, 20);
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(1, a.available);
    EXPECT_EQ(NO_WRITERS, r->instanceState);
    ASSERT_NE(nullptr, r->notAliveEntry);
    EXPECT_EQ(1, r->notAliveEntry->kind); /* unregister */
    EXPECT_EQ(0, r->notAliveEntry->counted);
    EXPECT_EQ(1, queue->countedSampleCount);
    EXPECT_EQ(70, queue->polledHead->expirationTime.sec);

    /* Data again: a new no-writers generation, NEW and ALIVE. */
    a = add(1, DATA, 30);
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(ALIVE, r->instanceState);
    EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
    EXPECT_EQ(1, r->noWritersGenerationCount);
    EXPECT_EQ(nullptr, r->notAliveEntry);

    a = add(1, DISPOSE, 40);
    EXPECT_EQ(DISPOSED, r->instanceState);
    EXPECT_EQ(2, r->notAliveEntry->kind); /* dispose */
    /* A second dispose of a disposed instance is ignored. */
    a = add(1, DISPOSE, 41);
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(0, a.available);
    EXPECT_EQ((std::vector<std::string>{"1@10", "1@30", "-"}), takeAll());
    /* Disposed, without writers or samples: gone with its last loan. */
    EXPECT_EQ(nullptr, registeredOrNull(1));
    EXPECT_EQ(0, queue->countedSampleCount);
    EXPECT_EQ(0, queue->storedSampleCount);
}

TEST_F(CstReaderCollatorAddSampleTest, KeepLastReplacesTheOldest)
{
    property.historyDepth = 1;
    create();
    EXPECT_EQ(1, add(1, DATA, 10).result);
    EXPECT_EQ(1, add(2, DATA, 11).result);
    EXPECT_EQ(1, add(1, DATA, 12).result);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
    EXPECT_EQ(1, r->entryCount);
    EXPECT_EQ(ALIVE, r->instanceState);
    EXPECT_EQ(2, queue->storedSampleCount);
    EXPECT_EQ((std::vector<std::string>{"2@11", "1@12"}), takeAll());
}

TEST_F(CstReaderCollatorAddSampleTest, Refusals)
{
    struct Row {
        const char *name;
        int32_t historyKind, maxSamples, maxInstances, maxPerInstance;
        int32_t result, lost, lostReason, rejected, rejectedReason;
        std::vector<std::string> left;
    } rows[] = {
        {"keep-all sample limit", 1, 1, -1, -1, 0, 0, 0, 1, 2, {"1@10"}},
        {"keep-last sample limit drops one and retries", 0, 1, -1, -1, 1, 0, 0, 0, 0, {"2@20"}},
        {"instance limit", 1, -1, 1, -1, 1, 1, 2, 1, 1, {"1@10"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.historyKind = row.historyKind;
        property.historyDepth = 5;
        property.maxSamples = row.maxSamples;
        property.maxInstances = row.maxInstances;
        create();
        ASSERT_EQ(1, add(1, DATA, 10).result);
        Added a;
        {
            LogCapture capture;
            a = add(2, DATA, 20);
        }
        EXPECT_EQ(row.result, a.result);
        EXPECT_EQ(row.lost, a.lost);
        EXPECT_EQ(row.lostReason, a.lostReason);
        EXPECT_EQ(row.rejected, a.rejected);
        EXPECT_EQ(row.rejectedReason, a.rejectedReason);
        if (row.rejected) {
            const PRESCstReaderCollatorKeyHash k = keyHashOf(2);
            EXPECT_EQ(0, std::memcmp(k.value, a.rejectedKey.value, 16));
        }
        EXPECT_EQ(row.left, takeAll());
        destroy();
    }
    /* max_samples_per_instance refuses data, with the instance's key hash. */
    property.historyKind = 1;
    property.maxSamples = -1;
    property.maxInstances = -1;
    property.maxSamplesPerInstance = 1;
    create();
    ASSERT_EQ(1, add(3, DATA, 10).result);
    Added a;
    {
        LogCapture capture;
        a = add(3, DATA, 11);
        EXPECT_TRUE(capture.contains("keyed entry"));
    }
    EXPECT_EQ(0, a.result);
    EXPECT_EQ(1, a.rejected);
    EXPECT_EQ(3, a.rejectedReason);
    EXPECT_EQ(1, queue->storedSampleCount);
    /* A failed transform keeps nothing and makes no instance. */
    {
        LogCapture capture;
        EXPECT_EQ(0, add(4, DATA, 12, -1, refuse).result);
        EXPECT_TRUE(capture.contains("transform"));
    }
    EXPECT_EQ(nullptr, registeredOrNull(4));
    EXPECT_EQ((std::vector<std::string>{"3@10"}), takeAll());
}

/* Under keep-last at the sample limit, a sample the instance's record
 * refuses (a new instance beyond the instance limit), ignores (a dispose
 * or unregister of an instance that is not ALIVE), finds not newer under
 * destination order by source timestamp or filters (within the minimum
 * separation) drops no other sample to make room for it; an accepted one
 * drops one, and expired samples that free an instance make room without
 * a drop. */
TEST_F(CstReaderCollatorAddSampleTest, KeepLastDropsNothingForASampleItsInstanceRefuses)
{
    struct Step {
        int32_t key, kind, at, ts;
    };
    const std::vector<Step> alive = {{1, DATA, 10, -1}, {2, DATA, 11, -1}, {2, DATA, 12, -1}};
    const std::vector<Step> disposed = {
        {1, DATA, 10, -1}, {2, DATA, 11, -1}, {1, DISPOSE, 12, -1}, {2, DATA, 13, -1}};
    const std::vector<Step> stamped = {{1, DATA, 10, 10}, {2, DATA, 11, 11}, {2, DATA, 12, 12}};
    const std::vector<Step> spread = {{1, DATA, 16, -1}, {2, DATA, 17, -1}, {3, DATA, 18, -1}};
    /* Each row adds kind for key at 20 s (source timestamp ts, -1: none) to
     * a queue of three samples. */
    struct Row {
        const char *name;
        int32_t maxInstances, disposedDelay; /* seconds */
        const std::vector<Step> &before;
        int32_t key, kind;
        int refused, available;
        const char *left; /* what a take finds, as takeAll's texts joined */
        int32_t ts = -1;
        int32_t order = 0, scope = 0, separation = 0; /* separation in seconds */
        int outOfOrder = 0, filtered = 0;
    } const rows[] = {
        {"data past the instance limit", 2, 100, alive, 3, DATA, 1, 0, "1@10 2@11 2@12"},
        {"a dispose past the instance limit", 2, 100, alive, 3, DISPOSE, 1, 0, "1@10 2@11 2@12"},
        {"a dispose of an unknown instance", -1, 100, alive, 3, DISPOSE, 0, 0, "1@10 2@11 2@12"},
        {"an unregister of a disposed one", -1, 100, disposed, 1, UNREGISTER, 0, 0,
         "1@10 2@11 - 2@13"},
        {"data of a known instance", 2, 100, alive, 1, DATA, 0, 1, "2@11 2@12 1@20"},
        {"data past expired samples", 2, 5, disposed, 3, DATA, 0, 1, "2@11 2@13 3@20"},
        {"data older than its instance's last", -1, 100, stamped, 1, DATA, 0, 0, "1@10 2@11 2@12",
         5, 1, 0, 0, 1},
        {"data without a timestamp under the order", -1, 100, stamped, 1, DATA, 0, 0,
         "1@10 2@11 2@12", -1, 1, 0, 0, 1},
        {"data older than the topic's last", -1, 100, stamped, 1, DATA, 0, 0, "1@10 2@11 2@12", 11,
         1, 1, 0, 1},
        {"data newer than its instance's last", -1, 100, stamped, 1, DATA, 0, 1, "2@11 2@12 1@20",
         11, 1, 0},
        {"data within the minimum separation", -1, 100, spread, 1, DATA, 0, 0, "1@16 2@17 3@18", -1,
         0, 0, 15, 0, 1},
        {"data past the minimum separation", -1, 100, spread, 1, DATA, 0, 1, "2@17 3@18 1@20", -1,
         0, 0, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.historyKind = 0;
        property.historyDepth = 5;
        property.maxSamples = 3;
        property.maxInstances = row.maxInstances;
        property.autopurgeDisposedSamplesDelay = {row.disposedDelay, 0};
        property.destinationOrderKind = row.order;
        property.destinationOrderScope = row.scope;
        property.minimumSeparation = {row.separation, 0};
        create();
        for (const Step &step : row.before) {
            ASSERT_EQ(1, add(step.key, step.kind, step.at, step.ts).result);
        }
        ASSERT_EQ(3, queue->countedSampleCount);
        Added a;
        {
            LogCapture capture;
            a = add(row.key, row.kind, 20, row.ts);
            if (row.refused) {
                EXPECT_TRUE(capture.contains("instance"));
            }
        }
        EXPECT_EQ(1, a.result);
        EXPECT_EQ(row.available, a.available);
        EXPECT_EQ(row.refused || row.outOfOrder ? 1 : 0, a.lost);
        EXPECT_EQ(row.refused ? PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT : 0, a.lostReason);
        EXPECT_EQ(row.refused, a.rejected);
        EXPECT_EQ(row.refused ? PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT : 0,
                  a.rejectedReason);
        if (row.refused) {
            EXPECT_TRUE(jixtest::same(keyHashOf(row.key), a.rejectedKey));
            EXPECT_EQ(nullptr, registeredOrNull(row.key));
        }
        /* Filtered samples, total and since last read, and their octets
         * (none: serialize records no size). */
        const PRESReaderQueueStatistics &st = *queue->statistics;
        EXPECT_EQ(static_cast<uint64_t>(row.filtered), st.counter[7]);
        EXPECT_EQ(static_cast<uint64_t>(row.filtered), st.counter[8]);
        EXPECT_EQ(0u, st.counter[9]);
        EXPECT_EQ(0u, st.counter[10]);
        jixtest::expectRecount(queue);
        std::string left;
        for (const std::string &text : takeAll()) left += (left.empty() ? "" : " ") + text;
        EXPECT_EQ(row.left, left);
        destroy();
    }
}

/* Every allocation of an added sample failing in turn (the pools grow
 * from one record), for data of a new instance, data of a known one and a
 * dispose: a run that kept nothing left no instance it made, the known
 * instance's state and every count as a recount finds them, and the same
 * call then succeeds; in the end the queue holds what the call adds. */
TEST_F(CstReaderCollatorAddSampleTest, AllocationFailuresKeepNothingHalfAdded)
{
    const HalfAddedRow rows[] = {
        {"data of a new instance", 5, DATA, ALIVE, {"1@10", "2@11", "5@20"}},
        {"data of a known instance", 1, DATA, ALIVE, {"1@10", "2@11", "1@20"}},
        {"dispose", 1, DISPOSE, DISPOSED, {"1@10", "2@11", "-"}},
    };
    sweepHalfAdded(
        rows, false, [this](const HalfAddedRow &row) { return add(row.key, row.kind, 20); },
        [this](const HalfAddedRow &row) { EXPECT_EQ(row.left, takeAll()); });
}

TEST_F(CstReaderCollatorAddSampleTest, DestinationOrderAndTimeFilter)
{
    property.destinationOrderKind = 1;
    property.historyKind = 1;
    create();
    EXPECT_EQ(1, add(1, DATA, 10, 5).available);
    Added older = add(1, DATA, 11, 4);
    EXPECT_EQ(1, older.result);
    EXPECT_EQ(1, older.lost);
    EXPECT_EQ(0, older.available);
    /* Without a timestamp data are not ordered; a new instance made for
     * it goes again. */
    EXPECT_EQ(1, add(2, DATA, 12).lost);
    EXPECT_EQ(nullptr, registeredOrNull(2));
    /* A source timestamp past the reception time plus the tolerance. */
    EXPECT_EQ(1, add(1, DATA, 13, 44).lost);
    EXPECT_EQ(1, add(1, DATA, 13, 6).available);
    EXPECT_EQ((std::vector<std::string>{"1@10", "1@13"}), takeAll());
    destroy();

    property.destinationOrderKind = 0;
    property.minimumSeparation = {10, 0};
    create();
    EXPECT_EQ(1, add(1, DATA, 100).available);
    EXPECT_EQ(0, add(1, DATA, 105).available); /* within 10 s of the last */
    EXPECT_EQ(1u, queue->statistics->counter[7]);
    EXPECT_EQ(1u, queue->statistics->counter[8]);
    EXPECT_EQ(1, add(1, DATA, 111).available);
    EXPECT_EQ((std::vector<std::string>{"1@100", "1@111"}), takeAll());
}

TEST_F(CstReaderCollatorAddSampleTest, AnonymousDataIsCommittedWithoutAWriterQueue)
{
    property.historyKind = 1;
    create();
    EXPECT_EQ(0, queue->anonymousSamplesReceived);
    const JIXNtpTime ts = {5, 0};
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const int32_t key = little ? 1 : 2;
        Added a = anon(dataOf(little, key, 7, 0, &ts));
        EXPECT_EQ(1, a.result);
        EXPECT_EQ(1, a.available);
        EXPECT_EQ(0, a.lost);
        EXPECT_EQ(0, a.rejected);
        EXPECT_EQ(1, queue->anonymousSamplesReceived);
        const PRESCstReaderCollatorEntry *e = queue->polledTail;
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(nullptr, e->remoteWriterQueue);
        EXPECT_EQ(INT32_MIN, e->strength);
        EXPECT_EQ(7u, e->writerSn.low);
        EXPECT_EQ(7u, e->firstSample.sn.low);
        EXPECT_EQ(7u, e->firstSample.virtualSn.low);
        EXPECT_EQ(1, e->firstSample.sourceTimestampPresent);
        EXPECT_EQ(5, e->firstSample.sourceTimestamp.sec);
        ASSERT_NE(nullptr, registeredOrNull(key));
        EXPECT_EQ(ALIVE, registeredOrNull(key)->instanceState);
    }
    /* A dispose of an anonymous writer disposes the instance. */
    Added a = anon(dataOf(true, 1, 8, 2));
    EXPECT_EQ(1, a.result);
    EXPECT_EQ(DISPOSED, registeredOrNull(1)->instanceState);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "-"}), takeKeys());
    /* Once set the mark stays, with the queue empty. */
    EXPECT_EQ(1, queue->anonymousSamplesReceived);
}

/* Every allocation of an anonymous writer's DATA or dispose failing in turn
 * (the pools grow from one record): a call that kept nothing left no
 * instance it made, the known instance ALIVE and every count as a
 * recount finds them, and the same DATA then commits; in the end the
 * queue holds what the call adds, with the anonymous mark set. */
TEST_F(CstReaderCollatorAddSampleTest, AnonymousDataKeepsNothingHalfAddedUnderAllocationFailures)
{
    const HalfAddedRow rows[] = {
        {"data of a new instance", 5, 0, ALIVE, {"1", "2", "5"}},
        {"data of a known instance", 1, 0, ALIVE, {"1", "2", "1"}},
        {"dispose", 1, 2, DISPOSED, {"1", "2", "-"}},
    };
    sweepHalfAdded(
        rows, true,
        [this](const HalfAddedRow &row) { return anon(dataOf(false, row.key, 3, row.kind), 20); },
        [this](const HalfAddedRow &row) {
            EXPECT_EQ(1, queue->anonymousSamplesReceived);
            EXPECT_EQ(row.left, takeKeys());
        });
}

/* The sender the message named is the writer take reports as an anonymous
 * sample's publication handle (its GUID, each word most significant
 * octet first), as for a matched writer's; an unknown sender leaves the
 * handle invalid and zero. */
TEST_F(CstReaderCollatorAddSampleTest, AnonymousDataReportsItsSenderAsThePublicationHandle)
{
    const MIGRtpsGuid other = {0x7f000031, 0xA2, 0x1234, 0x20182};
    struct Row {
        const char *name;
        const MIGRtpsGuid *from;
        const char *handle; /* validity, then the 16 octets in hex */
    } const rows[] = {
        {"a writer", &writer, "1 000000070000000700000007000001c2"},
        {"another participant's writer", &other, "1 7f000031000000a20000123400020182"},
        {"an unknown sender", nullptr, "0 00000000000000000000000000000000"},
    };
    property.historyKind = 1;
    create();
    std::vector<std::string> expected;
    for (const Row &row : rows) {
        ASSERT_EQ(
            1, anon(dataOf(true, 1, 1 + static_cast<uint32_t>(&row - rows)), 10, row.from).result)
            << row.name;
        expected.push_back(row.handle);
    }
    const std::vector<std::string> handles =
        takeWithInfo([](const KeyedTestSample &, const PRESLoanedSampleInfo &info) {
            std::string text = std::to_string(info.publicationHandle.isValid) + " ";
            for (uint8_t octet : info.publicationHandle.value) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", octet);
                text += hex;
            }
            return text;
        });
    EXPECT_EQ(expected, handles);
}

TEST_F(CstReaderCollatorAddSampleTest, AnonymousDataRefusals)
{
    struct Row {
        const char *name;
        int32_t maxSamples, maxPerInstance, secondKey;
        int32_t rejected, rejectedReason;
        const char *logged;
    } rows[] = {
        /* No entry under the sample limit: the DATA's own key hash. */
        {"sample limit", 1, -1, 2, 1, 2, "entry"},
        /* The committal refuses for the instance's limit. */
        {"samples per instance", -1, 1, 1, 1, 3, "to polled"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.historyKind = 1;
        property.maxSamples = row.maxSamples;
        property.maxSamplesPerInstance = row.maxPerInstance;
        create();
        ASSERT_EQ(1, anon(dataOf(true, 1, 1)).result);
        Added a;
        {
            LogCapture capture;
            a = anon(dataOf(false, row.secondKey, 2));
            EXPECT_TRUE(capture.contains(row.logged));
        }
        EXPECT_EQ(0, a.result);
        EXPECT_EQ(0, a.available);
        EXPECT_EQ(0, a.lost);
        EXPECT_EQ(row.rejected, a.rejected);
        EXPECT_EQ(row.rejectedReason, a.rejectedReason);
        EXPECT_TRUE(jixtest::same(keyHashOf(row.secondKey), a.rejectedKey));
        EXPECT_EQ(1, queue->storedSampleCount);
        if (row.secondKey != 1) {
            EXPECT_EQ(nullptr, registeredOrNull(row.secondKey));
        }
        EXPECT_EQ((std::vector<std::string>{"1"}), takeKeys());
        destroy();
    }

    /* Octets that cannot be stored count nothing, and a batch is refused. */
    property.maxSamples = -1;
    property.maxSamplesPerInstance = -1;
    create();
    Datagram truncated = dataOf(true, 3, 1);
    truncated.payload.resize(6);
    Datagram badQos = dataOf(true, 3, 1, 2);
    badQos.qos.resize(3);
    Datagram batch = jixtest::batchOf(true, {{3, false, false}}, 1);
    for (Datagram *d : {&truncated, &badQos, &batch}) {
        LogCapture capture;
        Added a = anon(*d);
        EXPECT_EQ(0, a.result);
        EXPECT_EQ(0, a.rejected);
        EXPECT_EQ(0, a.lost);
        EXPECT_EQ(0, queue->countedSampleCount);
        EXPECT_EQ(0, queue->storedSampleCount);
        EXPECT_EQ(nullptr, registeredOrNull(3));
    }
    EXPECT_EQ(0, queue->anonymousSamplesReceived);
    EXPECT_TRUE(takeKeys().empty());
}

}  // namespace

/* The source timestamps of a batch's samples follow the writer's batch
 * timestamp resolution: with a finite lifespan a sample carries its own
 * timestamp only when it is later than the last carried one by more than
 * the resolution, and takes the last carried one's reception time for
 * its lifespan otherwise. The bytes of the flushed sample-information
 * list on the real in-memory history, and the resolution a writer's batch
 * QoS gives its history driver when the writer is enabled. */
#include "PsServiceWriterEnableFixture.h"
#include "WriterHistoryDriverTestSupport.h"

#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace whdtest;

namespace {

using Sample = WriterHistorySessionSample;

constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr uint32_t kHalf = 0x80000000u; /* half a second */

/* A little-endian batching writer on the in-memory history. */
struct TimestampStand : Stand {
    TimestampStand() : Stand(false)
    {
        type.serializeFnc = serializeValue;
        type.getSerializedSampleSizeFnc = sizeOfValue;
        property.sendWindowSize = 0;
        property.batch.enable = 1;
        property.batch.maxSamples = 10;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.historyEndianness = -1;
    }
    ~TimestampStand()
    {
        for (Sample *s : batches) PRESWriterHistoryDriver_finish(driver, s, nullptr);
    }
    int write(uint32_t value, const JIXNtpTime &stamp, int32_t *reason)
    {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        int flushNeeded = 0;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            driver, reason, nullptr, &flushNeeded, 0, -1, nullptr, nullptr, nullptr, &value, &nil,
            &stamp, 0, 0, nullptr, nullptr);
    }
    int flush(int32_t *reason)
    {
        void *out[4] = {};
        int32_t sessions[4] = {};
        uint32_t count = 0;
        const int ok = PRESWriterHistoryDriver_flush(driver, reason, nullptr, nullptr, out, &count,
                                                     sessions, nullptr, 1, nullptr);
        for (uint32_t i = 0; ok && i < count; ++i) batches.push_back(static_cast<Sample *>(out[i]));
        return ok;
    }
    std::vector<Sample *> batches;
};

void append(std::vector<uint8_t> &to, uint32_t v)
{
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* The list entry of a plain write of 4 octets, with or without its own
 * timestamp (little endian). */
void appendEntry(std::vector<uint8_t> &to, const JIXNtpTime *stamp)
{
    to.push_back(0);
    to.push_back(stamp != nullptr ? 0x09 : 0x08);
    to.push_back(stamp != nullptr ? 12 : 4);
    to.push_back(0);
    append(to, 4);
    if (stamp != nullptr) {
        append(to, static_cast<uint32_t>(stamp->sec));
        append(to, stamp->frac);
    }
}

/* Four writes at 10, 10.5, 11 and 12 s: which carry their own timestamp
 * (the first never does: the batch carries it), by resolution, with a
 * finite lifespan; without one no sample carries its own. */
TEST(WriterHistoryDriverBatchTimestamp, SamplesCarryTheirTimestampsByTheResolution)
{
    const JIXNtpTime stamps[] = {{10, 0}, {10, kHalf}, {11, 0}, {12, 0}};
    struct Case {
        const char *name;
        JIXNtpTime resolution;
        JIXNtpTime lifespan;
        bool own[4]; /* the sample carries its own timestamp */
        int lastCarried[4]; /* index of the stamp whose reception time it takes */
    } cases[] = {
        {"zero: every later one", {0, 0}, {100, 0}, {false, true, true, true}, {0, 1, 2, 3}},
        /* 10.5 - 10 and 11 - 10 are not more than 1 s; 12 - 10 is */
        {"one second", {1, 0}, {100, 0}, {false, false, false, true}, {0, 0, 0, 3}},
        /* 10.5 - 10 is not more than half a second; 11 - 10 is; 12 - 11 too */
        {"half a second", {0, kHalf}, {100, 0}, {false, false, true, true}, {0, 0, 2, 3}},
        {"infinite: none", kInfinite, {100, 0}, {false, false, false, false}, {0, 0, 0, 0}},
        {"zero without a lifespan", {0, 0}, kInfinite, {false, false, false, false}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimestampStand st;
        st.property.lifespan = c.lifespan;
        st.property.batch.sourceTimestampResolution = c.resolution;
        ASSERT_NE(st.create(), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        int32_t reason = 0;
        std::vector<JIXNtpTime> before;
        for (uint32_t k = 0; k < 4; ++k) {
            JIXNtpTime now = {0, 0};
            st.clock->getTime(st.clock, &now);
            before.push_back(now);
            ASSERT_EQ(st.write(k + 1, stamps[k], &reason), 1) << k << " " << reason;
        }
        ASSERT_EQ(st.flush(&reason), 1) << reason;
        ASSERT_EQ(st.batches.size(), 1u);
        const Sample *batch = st.batches[0];
        EXPECT_EQ(JIXNtpTime_compare(batch->sourceTimestamp, stamps[0]), 0);
        std::vector<uint8_t> entries;
        for (int k = 0; k < 4; ++k) appendEntry(entries, c.own[k] ? &stamps[k] : nullptr);
        std::vector<uint8_t> expected;
        append(expected, static_cast<uint32_t>(entries.size()));
        expected.insert(expected.end(), entries.begin(), entries.end());
        const auto *list = static_cast<const uint8_t *>(batch->batchSampleInfo[0].pointer);
        ASSERT_GE(batch->batchSampleInfo[0].size, expected.size());
        EXPECT_EQ(std::vector<uint8_t>(list, list + expected.size()), expected);

        if (JIXNtpTime_isInfinite(c.lifespan)) continue;
        /* each sample's lifespan runs from the reception time of the
         * write whose timestamp it carries or takes */
        ASSERT_EQ(batch->entryCount, 1u);
        const auto *entry = static_cast<const WriterHistoryMemoryEntry *>(batch->entries[0]);
        std::vector<JIXNtpTime> added;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            added.push_back(
                WriterHistoryMemory_virtualSampleInfoOf(const_cast<REDAInlineListNode *>(n))
                    ->addTime);
        }
        ASSERT_EQ(added.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const int from = c.lastCarried[k];
            EXPECT_EQ(JIXNtpTime_compare(added[k], added[from]), 0);
            EXPECT_LE(JIXNtpTime_compare(before[from], added[k]), 0);
            if (from + 1 < 4) {
                EXPECT_LE(JIXNtpTime_compare(added[k], before[from + 1]), 0);
            }
        }
    }
}

}  // namespace

/* A writer's batch QoS gives its history driver the timestamp resolution
 * it was enabled with, a finite one as the default infinite one. */
TEST_F(PsServiceWriterEnableLocal, TheBatchTimestampResolutionReachesTheHistoryDriver)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    static JIXNtpTime resolution;
    uint32_t oid = 0x5003u;
    for (const JIXNtpTime r : {JIXNtpTime{0, kHalf}, JIXNtpTime{0, 0}, kInfinite}) {
        SCOPED_TRACE(r.sec);
        resolution = r;
        const REDAWeakReference w = makeEnabledWriter(&oid, 0, [](PRESPsServiceWriterRW *rw) {
            rw->qos.batch.enable = 1;
            rw->qos.batch.maxSamples = 4;
            rw->qos.batch.maxFlushDelay = kInfinite;
            rw->qos.batch.sourceTimestampResolution = resolution;
            rw->qos.batch.threadSafeWrite = 1;
        });
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_NE(rw->historyDriver, nullptr);
            const JIXNtpTime got = rw->historyDriver->property.batch.sourceTimestampResolution;
            EXPECT_EQ(got.sec, r.sec);
            EXPECT_EQ(got.frac, r.frac);
        });
    }
}

/* A stored batch asked for by a reader whose filter the writer evaluates
 * (a repair, a late joiner): the batch holds several application samples,
 * so no single verdict of the reader's filter describes it. The request
 * leaves the reader's index not evaluated and the reader filters each
 * sample itself; the batch is neither dropped for it nor marked so in the
 * stored status. A topic query takes a stored batch whole for the same
 * reason. */
#include "WriterHistoryDriverAboveTenFilter.h"
#include "WriterHistoryDriverTestSupport.h"

#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace whdtest;

namespace {

using Sample = WriterHistorySessionSample;

using namespace aboveten; /* values above 10 pass; calls are counted */

/* Index 40: pair 1, bit 8 (index 3: the inline pair). */
struct Case {
    const char *name;
    int32_t refilterKind;
    int32_t filters; /* maxRemoteReaderFilters; -1 no per-sample status */
    int onSerialized;
    int32_t index;
};

const Case kCases[] = {
    {"on demand, deserialized", PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND, 64, 0, 40},
    {"on demand, serialized", PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND, 64, 1, 40},
    {"on demand, inline pair", PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND, 64, 1, 3},
    {"no per-sample status", PRES_WRITERHISTORYDRIVER_REFILTER_NONE, -1, 0, 40},
    {"no per-sample status, serialized", PRES_WRITERHISTORYDRIVER_REFILTER_NONE, -1, 1, 3},
};

COMMENDFilterStatusWord *pair(COMMENDFilterStatus *s, int32_t index)
{
    return COMMENDFilterStatus_getPair(s, index);
}

/* A keyless batching writer on the in-memory history with one stored
 * batch of 3, 11 and 12: its first sample fails the filter, the other two
 * pass. */
struct BatchFilterStand : Stand {
    BatchFilterStand(int32_t refilterKind, int32_t filters, int onSerialized) : Stand(false)
    {
        useValueType(&type);
        property.sendWindowSize = 0;
        property.batch.enable = 1;
        property.batch.maxSamples = 3;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.refilterKind = refilterKind;
        property.maxRemoteReaderFilters = filters;
        property.filterOnSerializedData = onSerialized;
    }
    /* Returns: the stored batch (held by the history), or NULL. */
    Sample *storeBatch()
    {
        if (create() == nullptr || PRESWriterHistoryDriver_enable(driver, nullptr) != 1) {
            return nullptr;
        }
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        for (uint32_t v : {3u, 11u, 12u}) {
            int flushNeeded = 0;
            int32_t reason = 0;
            if (PRESWriterHistoryDriver_serializeSampleInBatch(
                    driver, &reason, nullptr, &flushNeeded, 0, -1, nullptr, nullptr, nullptr, &v,
                    &nil, nullptr, 0, 0, nullptr, nullptr) != 1) {
                return nullptr;
            }
        }
        void *out[1] = {};
        int32_t sessions[1] = {};
        uint32_t count = 0;
        if (PRESWriterHistoryDriver_flush(driver, nullptr, nullptr, nullptr, out, &count, sessions,
                                          nullptr, 1, nullptr) != 1 ||
            count != 1) {
            return nullptr;
        }
        auto *batch = static_cast<Sample *>(out[0]);
        PRESWriterHistoryDriver_finish(driver, batch, nullptr);
        return batch->kind == WRITERHISTORY_SAMPLE_KIND_BATCH ? batch : nullptr;
    }
};

TEST(WriterHistoryDriverBatchFilter, ARequestedBatchIsNotJudgedByItsFirstSample)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        BatchFilterStand st(c.refilterKind, c.filters, c.onSerialized);
        Sample *batch = st.storeBatch();
        ASSERT_NE(batch, nullptr);
        const REDASequenceNumber sn = batch->sn;

        COMMENDFilterStatus caller;
        ASSERT_EQ(COMMENDFilterStatus_init(&caller, 64), 1);
        const uint32_t bit = 1u << (c.index % 32);
        /* the caller's bit as a service leaves it: settled, passing */
        pair(&caller, c.index)->state &= ~bit;
        g_calls = 0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            void *sample = nullptr;
            int found = 0;
            ASSERT_EQ(PRESWriterHistoryDriver_requestData(st.driver, &sample, &found, nullptr,
                                                          nullptr, nullptr, nullptr, 0, c.index,
                                                          &caller, &kFilter, &sn, nullptr, nullptr),
                      1);
            ASSERT_EQ(found, 1);
            ASSERT_EQ(sample, static_cast<void *>(batch));
            /* no verdict: the reader's index is left not evaluated, so the
             * batch goes to it and it filters each sample itself */
            EXPECT_NE(pair(&caller, c.index)->state & bit, 0u);
            EXPECT_EQ(pair(&caller, c.index)->status & bit, 0u);
            if (c.filters != -1) {
                COMMENDFilterStatusWord *own = pair(&batch->filterStatus, c.index);
                ASSERT_NE(own, nullptr);
                EXPECT_EQ(own->status & bit, 0u) << "the stored batch is not marked dropped";
            }
            PRESWriterHistoryDriver_finish(st.driver, sample, nullptr);
        }
        EXPECT_EQ(g_calls, 0) << "the filter saw one of the batch's samples as the whole batch";
        COMMENDFilterStatus_finalize(&caller);
    }
}

/* A topic query over a batching writer's history: the batch is an answer
 * as a whole (its later samples pass the query's filter), not skipped for
 * its first sample, with the filter on the deserialized sample or on the
 * serialized data. */
TEST(WriterHistoryDriverBatchFilter, ATopicQueryAnswersABatchWhoseFirstSampleFails)
{
    for (int onSerialized : {0, 1}) {
        SCOPED_TRACE(onSerialized ? "serialized" : "deserialized");
        BatchFilterStand st(PRES_WRITERHISTORYDRIVER_REFILTER_NONE, -1, onSerialized);
        Sample *batch = st.storeBatch();
        ASSERT_NE(batch, nullptr);
        PRESWriterHistoryQueryIterator it;
        ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(st.driver, &it, &kFilter, 0), 1);
        g_calls = 0;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it), 1);
        void *sample = nullptr;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_next(&it, &sample), 1);
        EXPECT_EQ(sample, static_cast<void *>(batch));
        EXPECT_EQ(g_calls, 0);
        ASSERT_EQ(PRESWriterHistoryQueryIterator_next(&it, &sample), 1);
        EXPECT_EQ(sample, nullptr);
        EXPECT_EQ(PRESWriterHistoryQueryIterator_finish(&it), 1);
    }
}

}  // namespace

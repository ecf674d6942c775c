/* The writer's own evaluation of its readers' content filters when its
 * serialization buffers are got lazily ("...buffer_get_mode" LAZY): the
 * in-memory history keeps no serialized form of the sample a write
 * stores, so a filter that would run on the stored form runs on the
 * write's own sample instead (PsWriterFilterFixture.h). */
#include "PsWriterFilterFixture.h"

#include "presentation/PsServiceEndpointSettings.h"

#include <gtest/gtest.h>

namespace {

PRESProperty g_lazyGet;

/* The writer record's property list: LAZY buffers. */
void useLazyBuffers(PRESPsServiceWriterRW *rw)
{
    g_lazyGet.name = const_cast<char *>(PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE);
    g_lazyGet.value = const_cast<char *>("LAZY");
    g_lazyGet.propagate = 0;
    rw->qos.propertyList.maximum = 1;
    rw->qos.propertyList.length = 1;
    rw->qos.propertyList.entries = &g_lazyGet;
}

struct LazyCase {
    const char *what;
    bool optimizations;
    bool onSerialized;
};
class PsWriterFilterLazy : public PsWriterFilterTest,
                           public ::testing::WithParamInterface<LazyCase> {
protected:
    void TearDown() override
    {
        /* the list is the test's, not from the service's pool */
        for (const REDAWeakReference &wr : writerEnds.writers) {
            withWriter(wr, [](PRESPsServiceWriterRW *w) {
                if (w->qos.propertyList.entries != &g_lazyGet) return;
                w->qos.propertyList.entries = nullptr;
                w->qos.propertyList.length = w->qos.propertyList.maximum = 0;
            });
        }
        PsWriterFilterTest::TearDown();
    }
};

/* Each write of a LAZY writer succeeds and each reader receives what its
 * filter passes, whether filters run on serialized data or not, with and
 * without the pass lists; the stored samples hold no serialized form. */
TEST_P(PsWriterFilterLazy, EachReaderReceivesWhatItsFilterPasses)
{
    const LazyCase &c = GetParam();
    DataSocket even, atLeast3, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
    writerEnds.adjustWriterRecord = useLazyBuffers;
    const REDAWeakReference writer = makeFilteringWriter(c.optimizations, c.onSerialized);
    writerEnds.adjustWriterRecord = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        EXPECT_EQ(c.onSerialized,
                  PRESWriterHistoryDriver_filterOnSerializeData(w->historyDriver) != 0);
        EXPECT_NE(0, w->historyDriver->hasOnDemandEncapsulation) << "the writer is LAZY";
    });
    addReader(0x80000104u, even, "even");
    addReader(0x80000204u, atLeast3, "atleast 3");
    addReader(0x80000304u, all, nullptr);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    const int evaluationsBefore = g_evaluations;
    for (uint32_t v = 1; v <= 4; ++v) {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(1, write(h, v, &reason)) << "value " << v << " reason " << reason << "\n"
                                           << log.text();
    }
    EXPECT_EQ(8, g_evaluations - evaluationsBefore) << "two filters, four writes";
    EXPECT_EQ((std::vector<uint32_t>{2, 4}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), atLeast3.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), all.values(kWriter, 1.0));
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(4u, w->write.highestSn[0].low) << "every write handed on";
    });
}

INSTANTIATE_TEST_SUITE_P(Writers, PsWriterFilterLazy,
                         ::testing::Values(LazyCase{"OnSerializedData", false, true},
                                           LazyCase{"OnSerializedDataWithPassLists", true, true},
                                           LazyCase{"OnTheSample", false, false}),
                         [](const ::testing::TestParamInfo<LazyCase> &i) {
                             return std::string(i.param.what);
                         });

}  // namespace

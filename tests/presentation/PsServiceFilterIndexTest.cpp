/* A writer's filter indices: the lowest free one handed out, a limited
 * maximum that refuses, an unlimited one that grows by its step, indices
 * given back, all against a set model under random take and free; and the
 * refilter of the stored samples of a real in-memory history. */
#include "presentation/PsServiceMatching.h"

#include "WriterHistoryDriverAboveTenFilter.h"
#include "WriterHistoryDriverTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

using namespace whdtest;

namespace {

/* A writer record whose filter status is set up as enabling does. */
struct FilteringWriter {
    // Order matters here: the record is zeroed first, then the limits are set, and only then is
    // the status sized from filterCapacity. A limited maximum is used as the capacity at once,
    // while an unlimited one starts at a single step, so (2, 32) gives 2 and (unlimited, 32) gives
    // 32.
    FilteringWriter(int32_t maxFilters, int32_t step, int32_t refilter = PRES_PS_REFILTER_NONE)
    {
        // Zeroing leaves assignedFilterCount at 0 and historyDriver null, so a test that needs a
        // history has to attach its driver afterwards.
        std::memset(&rw, 0, sizeof rw);
        rw.qos.writerResourceLimits.maxRemoteReaderFilters = maxFilters;
        rw.qos.writerResourceLimits.serviceLimit2 = step;
        rw.qos.history.refilter = refilter;
        rw.filterCapacity = static_cast<uint32_t>(maxFilters == PRES_PS_SERVICE_FILTERS_UNLIMITED
                                                      ? step
                                                      : maxFilters);
        EXPECT_EQ(1, COMMENDFilterStatus_init(&rw.filterStatus,
                                              static_cast<int>(rw.filterCapacity)));
    }
    ~FilteringWriter() { COMMENDFilterStatus_finalize(&rw.filterStatus); }

    // Passes no filter, so it exercises index assignment alone. A refusal is requested with
    // expectedResult 0, and the caller then compares the returned index with NONE.
    int32_t take(int expectedResult = 1)
    {
        // A valid index is not negative, so getting the expected index back proves that the call
        // wrote it.
        int32_t index = -5;
        EXPECT_EQ(expectedResult, PRESPsService_getFilterIndex(&rw, nullptr, &index));
        return index;
    }

    PRESPsServiceWriterRW rw;
};

constexpr int32_t NONE = PRES_PS_SERVICE_FILTER_INDEX_NONE;

TEST(PsServiceFilterIndex, LimitedMaximumRefusesAndReusesFreedIndices)
{
    FilteringWriter w(2, 32);
    EXPECT_EQ(0, w.take());
    EXPECT_EQ(1, w.take());
    EXPECT_EQ(NONE, w.take(0)) << "the third filtered reader goes without writer-side filtering";
    EXPECT_EQ(2u, w.rw.filterCapacity) << "a limited capacity never grows";
    EXPECT_EQ(2, w.rw.assignedFilterCount);
    // Index 1 stays taken, so the next take has to go back below it instead of continuing upwards.
    PRESPsService_freeFilterIndex(&w.rw, 0);
    EXPECT_EQ(1, w.rw.assignedFilterCount);
    EXPECT_EQ(0, w.take()) << "a fourth reader gets the freed index";
    EXPECT_EQ(0u, w.rw.filterStatus.status & 0x3u) << "status bits of taken indices cleared";
}

TEST(PsServiceFilterIndex, UnlimitedMaximumGrowsByTheStep)
{
    FilteringWriter w(PRES_PS_SERVICE_FILTERS_UNLIMITED, 32);
    // Takes 0 to 31 fill the first step exactly, so the capacity must still be 32 after the loop.
    // The next take is the one that forces growth, to 32 + 32 = 64.
    for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(i, w.take());
    EXPECT_EQ(32u, w.rw.filterCapacity);
    EXPECT_EQ(32, w.take()) << "the 33rd reader";
    EXPECT_EQ(64u, w.rw.filterCapacity);
    for (int32_t i = 33; i <= 40; ++i) ASSERT_EQ(i, w.take());
    EXPECT_EQ(41, w.rw.assignedFilterCount);

    /* Freeing 40 sets bit 8 of element 1's state and nothing else. */
    w.rw.filterStatus.indexWords[1].status = 0xffffffffu; /* must survive */
    // These snapshots are taken after the status word is overwritten and before the free, so a
    // difference found later can only come from freeing index 40.
    const uint32_t inlineStatus = w.rw.filterStatus.status;
    const uint32_t inlineState = w.rw.filterStatus.state;
    const uint32_t before = w.rw.filterStatus.indexWords[1].state;
    // A clear state bit means the index is taken; freeing sets it. Index 40 is 32 + 8, hence bit 8
    // of element 1.
    EXPECT_EQ(0u, before & (1u << 8));
    PRESPsService_freeFilterIndex(&w.rw, 40);
    EXPECT_EQ(before | (1u << 8), w.rw.filterStatus.indexWords[1].state);
    EXPECT_EQ(0xffffffffu, w.rw.filterStatus.indexWords[1].status);
    EXPECT_EQ(inlineStatus, w.rw.filterStatus.status);
    EXPECT_EQ(inlineState, w.rw.filterStatus.state);
    EXPECT_EQ(40, w.rw.assignedFilterCount);

    /* No index given back changes nothing. */
    const COMMENDFilterStatusWord element1 = w.rw.filterStatus.indexWords[1];
    // The count is compared as well as the words, because a free that ignored NONE in the bits but
    // still decremented would leave 39 here.
    PRESPsService_freeFilterIndex(&w.rw, NONE);
    EXPECT_EQ(40, w.rw.assignedFilterCount);
    EXPECT_EQ(element1.state, w.rw.filterStatus.indexWords[1].state);
    EXPECT_EQ(inlineState, w.rw.filterStatus.state);
    EXPECT_EQ(40, w.take()) << "40 is the lowest free index again";
}

TEST(PsServiceFilterIndex, ZeroStepCannotGrow)
{
    // With an unlimited maximum the capacity starts at the step, here 0, and growing by 0 adds no
    // room. The take must therefore be refused, not retried without end.
    FilteringWriter w(PRES_PS_SERVICE_FILTERS_UNLIMITED, 0);
    EXPECT_EQ(NONE, w.take(0));
    EXPECT_EQ(0, w.rw.assignedFilterCount);
}

// The set holds the indices that should be taken, and the real record must agree with it on index,
// count and capacity after every operation.
TEST(PsServiceFilterIndex, RandomTakeAndFreeFollowASetModel)
{
    struct Config {
        int32_t maxFilters, step;
    };
    // A maximum of 5 fills quickly and so tests refusals. A step of 7 does not divide 32, so the
    // capacity goes 28, 35 and growth crosses a word boundary in the middle of a step.
    for (const Config c : {Config{5, 32}, Config{PRES_PS_SERVICE_FILTERS_UNLIMITED, 32},
                           Config{PRES_PS_SERVICE_FILTERS_UNLIMITED, 7}}) {
        SCOPED_TRACE(::testing::Message() << "max " << c.maxFilters << " step " << c.step);
        FilteringWriter w(c.maxFilters, c.step);
        std::set<int32_t> taken;
        // Read from the record once; from then on the model advances it alone, so growth that is
        // missing or comes too early shows up as a mismatch.
        uint32_t capacity = w.rw.filterCapacity;
        // The fixed seed, restarted for each configuration, makes a failing operation number
        // reproducible.
        std::mt19937 random(1234);
        for (int op = 0; op < 3000; ++op) {
            // An empty set forces a take, which also keeps the modulo by taken.size() below from
            // dividing by zero. At 60 percent takes, an unlimited writer gains about 0.2 indices
            // per operation, ending near 600 taken.
            const bool take = taken.empty() || random() % 100 < 60;
            if (take) {
                // The lowest number missing from the set is the expected index: with 0, 1 and 3
                // taken it is 2.
                int32_t expected = 0;
                while (taken.count(expected)) ++expected;
                const bool limited = c.maxFilters != PRES_PS_SERVICE_FILTERS_UNLIMITED;
                // With a maximum of 5 and 0 to 4 taken, the search ends at 5, which becomes a
                // refusal.
                if (limited && expected >= c.maxFilters) expected = NONE;
                // One step is enough, since the taken indices all lie below the capacity and the
                // lowest free one can at most equal it. With step 7 and 0 to 6 taken, expected is
                // 7 and the capacity becomes 14.
                if (!limited && static_cast<uint32_t>(expected) >= capacity) capacity += c.step;
                const int32_t got = w.take(expected == NONE ? 0 : 1);
                ASSERT_EQ(expected, got) << "operation " << op;
                if (got != NONE) taken.insert(got);
            } else {
                auto it = taken.begin();
                std::advance(it, random() % taken.size());
                // The index is read through the iterator before erase invalidates it.
                PRESPsService_freeFilterIndex(&w.rw, *it);
                taken.erase(it);
            }
            ASSERT_EQ(static_cast<int32_t>(taken.size()), w.rw.assignedFilterCount);
            ASSERT_EQ(capacity, w.rw.filterCapacity);
        }
    }
}

/* ------------------------------------------------------------------------
 * Refiltering the stored samples on a real in-memory history */

using namespace aboveten; /* values above 10 pass; calls are counted */

/* A history holding the values 11 and 3. */
struct HistoryStand : Stand {
    // Callbacks and properties are filled in before create(), and the driver is enabled before the
    // first write.
    explicit HistoryStand(int32_t refilterKind) : Stand(false)
    {
        type.serializeFnc = serializeValue;
        type.getSerializedSampleSizeFnc = sizeOfValue;
        type.createSampleFnc = createValue;
        type.destroySampleFnc = destroyValue;
        type.deserializeFnc = deserializeValue;
        property.sendWindowSize = 0;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.refilterKind = refilterKind;
        property.maxRemoteReaderFilters = 64;
        EXPECT_NE(create(), nullptr);
        EXPECT_EQ(PRESWriterHistoryDriver_enable(driver, nullptr), 1);
        for (uint32_t v : {11u, 3u}) {
            void *samples[1] = {};
            uint32_t count = 0;
            int32_t reason = 0;
            const JIXNtpTime ts = {1, 0};
            EXPECT_EQ(PRESWriterHistoryDriver_addWrite(driver, &reason, nullptr, samples, &count,
                                                       1, nullptr, nullptr, &v, nullptr, &ts, 1,
                                                       0, nullptr, nullptr),
                      1);
            stored.push_back(static_cast<WriterHistorySessionSample *>(samples[0]));
            PRESWriterHistoryDriver_finish(driver, samples[0], nullptr);
        }
        // Drops any filter calls made while writing, so tests count from zero.
        g_calls = 0;
    }
    // In write order: element 0 holds 11 and element 1 holds 3. The pointers are borrowed, and
    // tests read them after the write is finished, so both samples must stay in the history.
    std::vector<WriterHistorySessionSample *> stored;
};

TEST(PsServiceFilterIndex, NewIndexRefiltersTheStoredSamples)
{
    // evaluated tells whether handing out the new index should run the filter over the stored
    // samples.
    struct Case {
        int32_t refilter, maxFilters;
        bool evaluated;
    };
    // Only refiltering of all samples combined with a limited maximum evaluates them; the last row
    // shows that an unlimited maximum turns it off even then.
    const Case cases[] = {
        {PRES_PS_REFILTER_ALL, 64, true},
        {PRES_PS_REFILTER_NONE, 64, false},
        {PRES_PS_REFILTER_ON_DEMAND, 64, false},
        {PRES_PS_REFILTER_ALL, PRES_PS_SERVICE_FILTERS_UNLIMITED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "refilter " << c.refilter << " max " << c.maxFilters);
        HistoryStand st(c.refilter);
        // The step equals the limited maximum, so the capacity is 64 in every case and index 40 is
        // reached without growth.
        FilteringWriter w(c.maxFilters, 64, c.refilter);
        w.rw.historyDriver = st.driver;
        /* indices 0 to 39 are taken by earlier readers */
        for (int32_t i = 0; i < 40; ++i) {
            int32_t index = -1;
            ASSERT_EQ(1, PRESPsService_getFilterIndex(&w.rw, nullptr, &index));
        }
        g_calls = 0;
        int32_t index = -1;
        ASSERT_EQ(1, PRESPsService_getFilterIndex(&w.rw, &kFilter, &index));
        ASSERT_EQ(40, index);
        // One call for each of the two stored samples.
        EXPECT_EQ(c.evaluated ? 2 : 0, g_calls);
        for (int i : {0, 1}) {
            const COMMENDFilterStatus &own = st.stored[i]->filterStatus;
            const uint32_t bit = 1u << 8;
            // In a sample, a clear state bit means a verdict is held for that index, and a set one
            // means there is none. Index 40 is again bit 8 of word 1.
            EXPECT_EQ((own.indexWords[1].state & bit) == 0, c.evaluated) << "sample " << i;
            if (c.evaluated) {
                // A set status bit is a rejection, so it must be clear for 11 and set for 3.
                EXPECT_EQ((own.indexWords[1].status & bit) != 0, i == 1) << "3 does not pass";
            }
        }
        w.rw.historyDriver = nullptr;
    }
}

/* A multi-channel writer keeps each channel's samples in a session of
 * its own, and a write's verdicts go with its first sample, whichever
 * session that is. An index a reader that left held, taken by a new
 * reader: the writes of every channel, not only the first channel's, lose
 * the old reader's verdicts (the topic-query answers' session holds
 * answers only, for the one reader each was for, and is left alone). */
TEST(PsServiceFilterIndex, ANewIndexRefiltersEveryChannelsSamples)
{
    // Without refiltering the old verdict must simply vanish; with it, a fresh one must replace
    // it.
    for (int32_t refilter : {PRES_PS_REFILTER_NONE, PRES_PS_REFILTER_ALL}) {
        SCOPED_TRACE(refilter);
        // Declared before the stand whose property it is installed into, so it is destroyed after
        // it.
        ThreeChannels channels(channelTakesValue);
        Stand st(false);
        st.type.serializeFnc = serializeValue;
        st.type.getSerializedSampleSizeFnc = sizeOfValue;
        st.type.createSampleFnc = createValue;
        st.type.destroySampleFnc = destroyValue;
        st.type.deserializeFnc = deserializeValue;
        st.property.sendWindowSize = 0;
        st.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        st.property.historyProperty.lastSessionIsVolatile = 1;
        st.property.refilterKind = PRESPsService_toDriverRefilterKind(refilter);
        st.property.maxRemoteReaderFilters = 64;
        channels.install(&st.property);
        // Three channel sessions plus the last one, for topic-query answers.
        constexpr int32_t kSessions = ThreeChannels::kCount + 1;
        ASSERT_NE(st.create(kSessions), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        /* 3 goes to channel 0, 4 to channel 1, 5 to channel 2; the filter
         * above 10 rejects them all, the old reader passed them all */
        std::vector<WriterHistorySessionSample *> stored;
        for (uint32_t v : {3u, 4u, 5u}) {
            void *samples[kSessions] = {};
            uint32_t count = 0;
            int32_t reason = 0;
            const JIXNtpTime ts = {1, 0};
            ASSERT_EQ(PRESWriterHistoryDriver_addWrite(st.driver, &reason, nullptr, samples, &count,
                                                       1, nullptr, nullptr, &v, nullptr, &ts, 1, 0,
                                                       nullptr, nullptr),
                      1);
            ASSERT_EQ(count, 1u) << v;
            auto *sample = static_cast<WriterHistorySessionSample *>(samples[0]);
            EXPECT_EQ(sample->sessionIndex, static_cast<int32_t>(v - 3));
            // Plants the old reader's verdict at index 40: state clear for "evaluated", status
            // clear for "passed". Both outcomes checked at the end differ from this, so a sample
            // that was skipped fails either way.
            sample->filterStatus.indexWords[1].state &= ~(1u << 8);
            sample->filterStatus.indexWords[1].status &= ~(1u << 8);
            stored.push_back(sample);
            PRESWriterHistoryDriver_finish(st.driver, samples[0], nullptr);
        }
        FilteringWriter w(64, 64, refilter);
        // The record has to describe the same sessions as the driver: three channels, and topic
        // queries enabled for the extra one.
        w.rw.enabled.channelCount = ThreeChannels::kCount;
        w.rw.qos.topicQueryDispatch.enable = 1;
        w.rw.historyDriver = st.driver;
        for (int32_t i = 0; i < 40; ++i) {
            int32_t index = -1;
            ASSERT_EQ(1, PRESPsService_getFilterIndex(&w.rw, nullptr, &index));
        }
        g_calls = 0;
        int32_t index = -1;
        ASSERT_EQ(1, PRESPsService_getFilterIndex(&w.rw, &kFilter, &index));
        ASSERT_EQ(40, index);
        const bool evaluated = refilter == PRES_PS_REFILTER_ALL;
        // One call per channel's write; a count of 1 would mean that only the first channel was
        // visited.
        EXPECT_EQ(evaluated ? 3 : 0, g_calls);
        for (const WriterHistorySessionSample *s : stored) {
            SCOPED_TRACE(s->sessionIndex);
            const COMMENDFilterStatusWord &pair = s->filterStatus.indexWords[1];
            // Without refiltering the state bit is set again, meaning no verdict; with it the bit
            // stays clear and the status bit turns to rejected, as 3, 4 and 5 are not above 10.
            EXPECT_EQ((pair.state & (1u << 8)) == 0, evaluated);
            /* evaluated: the new reader's rejection; else no verdict */
            EXPECT_EQ((pair.status & (1u << 8)) != 0, evaluated);
        }
        w.rw.historyDriver = nullptr;
    }
}

}  // namespace

/* Data requests and refiltering on the real in-memory history: one reader's
 * filter index settled in the caller's status (on demand, copied from the
 * sample, or left not evaluated), a second on-demand request that does not
 * evaluate again, an index beyond the status's pairs refused (its loan
 * given back on the caller's worker), refiltering every stored write, the
 * copy of a sample's status, and the database history's stored results
 * (its rows keep the first pair only). */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"
#include "support/LogCapture.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace whdtest;

namespace {

/* The filter: values above 10 pass; calls are counted. */
int g_calls = 0;
int above(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    ++g_calls;
    return *static_cast<const uint32_t *>(sample) > 10;
}
int aboveSerialized(int32_t c, void *u, void *f, JIXCdrStream *stream, const PRESFilterSampleInfo *i)
{
    uint32_t value = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(stream, &value, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) return 0;
    return above(c, u, f, &value, i);
}
const PRESWriterHistoryDriverFilter kFilter = {0, nullptr, above, aboveSerialized, nullptr, 1};

/* Index 40: pair 1, bit 8. */
constexpr int32_t kIndex = 40;
constexpr uint32_t kBit = 1u << 8;

struct RequestStand : Stand {
    RequestStand(int32_t refilterKind, int onSerialized, int32_t filters = 64, bool odbc = false)
        : Stand(odbc)
    {
        type.serializeFnc = serializeValue;
        type.getSerializedSampleSizeFnc = sizeOfValue;
        type.createSampleFnc = createValue;
        type.destroySampleFnc = destroyValue;
        type.deserializeFnc = deserializeValue;
        property.sendWindowSize = 0;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.refilterKind = refilterKind;
        property.maxRemoteReaderFilters = filters;
        property.filterOnSerializedData = onSerialized;
        EXPECT_NE(create(), nullptr);
        EXPECT_EQ(PRESWriterHistoryDriver_enable(driver, nullptr), 1);
        COMMENDFilterStatus_init(&caller, 64);
        for (uint32_t v : {11u, 3u}) {
            void *samples[1] = {};
            uint32_t count = 0;
            int32_t reason = 0;
            const JIXNtpTime ts = {1, 0};
            EXPECT_EQ(PRESWriterHistoryDriver_addWrite(driver, &reason, nullptr, samples, &count, 1,
                                                       nullptr, nullptr, &v, nullptr, &ts, 1, 0,
                                                       nullptr, nullptr),
                      1);
            EXPECT_EQ(count, 1u);
            stored.push_back(static_cast<WriterHistorySessionSample *>(samples[0]));
            sns.push_back(stored.back()->sn);
            PRESWriterHistoryDriver_finish(driver, samples[0], nullptr);
        }
        g_calls = 0;
    }
    ~RequestStand() { COMMENDFilterStatus_finalize(&caller); }
    /* Requests stored sample i for index; returns the driver's result. */
    int request(int i, int32_t index, int *found, const PRESWriterHistoryDriverFilter *filter = &kFilter)
    {
        void *sample = nullptr;
        const int ok = PRESWriterHistoryDriver_requestData(driver, &sample, found, nullptr, nullptr,
                                                           nullptr, nullptr, 0, index, &caller,
                                                           filter, &sns[i], nullptr, nullptr);
        if (*found) {
            EXPECT_EQ(sample, stored[i]);
            PRESWriterHistoryDriver_finish(driver, sample, nullptr);
        }
        return ok;
    }
    COMMENDFilterStatus caller;
    std::vector<WriterHistorySessionSample *> stored;
    std::vector<REDASequenceNumber> sns;
};

TEST(WriterHistoryDriverRequestData, OnDemandEvaluationSettlesBothStatuses)
{
    for (int onSerialized : {1, 0}) {
        SCOPED_TRACE(onSerialized ? "on serialized data" : "deserialized");
        RequestStand st(2, onSerialized);
        ASSERT_TRUE(PRESWriterHistoryDriver_hasPerSampleFilterStatus(st.driver));
        for (int i : {0, 1}) {
            int found = 0;
            ASSERT_EQ(st.request(i, kIndex, &found), 1);
            ASSERT_EQ(found, 1);
            const bool dropped = i == 1; /* 3 does not pass */
            EXPECT_EQ((st.caller.indexWords[1].status & kBit) != 0, dropped);
            EXPECT_EQ(st.caller.indexWords[1].state & kBit, 0u);
            const COMMENDFilterStatus &own = st.stored[i]->filterStatus;
            EXPECT_EQ((own.indexWords[1].status & kBit) != 0, dropped);
            /* Serialized filtering settles the sample's own bit. */
            EXPECT_EQ((own.indexWords[1].state & kBit) == 0, onSerialized == 1);
            EXPECT_EQ(own.indexWords[0].state, onSerialized ? 1u : 0u);
        }
        EXPECT_EQ(g_calls, 2);
        /* A second request evaluates again only while the sample's bit is
         * not settled. */
        int found = 0;
        ASSERT_EQ(st.request(1, kIndex, &found), 1);
        EXPECT_EQ(g_calls, onSerialized ? 2 : 3);
        EXPECT_NE(st.caller.indexWords[1].status & kBit, 0u);
    }
}

/* The database history keeps the status the write settled with its
 * samples: a request copies a reader's stored result into the caller's
 * status. Its rows hold the first pair only, so a later index finds no
 * stored result and is judged as without a status (not refused), and a
 * refilter of such an index leaves the samples as they are. */
TEST(WriterHistoryDriverRequestData, TheDatabaseHistoryKeepsTheFirstPairOfTheStatus)
{
    RequestStand st(0, 1, 64, true);
    ASSERT_TRUE(PRESWriterHistoryDriver_hasPerSampleFilterStatus(st.driver));
    constexpr int32_t kInline = 3;
    constexpr uint32_t kInlineBit = 1u << kInline;
    /* as the write settles it: index 3 evaluated, 3 (the second value)
     * dropped, 11 passed */
    for (int i : {0, 1}) {
        WriterHistorySessionSample *s = st.stored[static_cast<size_t>(i)];
        s->filterStatus.state &= ~kInlineBit;
        if (i == 1) {
            s->filterStatus.status |= kInlineBit;
        } else {
            s->filterStatus.status &= ~kInlineBit;
        }
    }
    LogCapture log;
    for (int i : {0, 1}) {
        SCOPED_TRACE(i == 0 ? "passed" : "dropped");
        st.caller.state |= kInlineBit;
        int found = 0;
        ASSERT_EQ(st.request(i, kInline, &found, nullptr), 1) << log.text();
        ASSERT_EQ(found, 1);
        EXPECT_EQ(st.caller.state & kInlineBit, 0u) << "judged";
        EXPECT_EQ((st.caller.status & kInlineBit) != 0, i == 1);
        const uint32_t stateBefore = st.caller.indexWords[1].state;
        ASSERT_EQ(st.request(i, kIndex, &found, nullptr), 1) << log.text();
        EXPECT_EQ(found, 1);
        EXPECT_EQ(st.caller.indexWords[1].state, stateBefore) << "no stored result to copy";
    }
    EXPECT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, &kFilter, 1, st.ids), 1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_FALSE(log.contains("filter index")) << log.text();
}

TEST(WriterHistoryDriverRequestData, WithoutOnDemandRefilterTheIndexStaysNotEvaluated)
{
    RequestStand st(0, 1);
    /* The caller's highest evaluated pair was 1; pair 2 holds an evaluated
     * index, so it becomes the highest. */
    st.caller.indexWords[0].state = 1;
    st.caller.indexWords[1].state = 0;
    st.caller.indexWords[2].state = ~1u;
    int found = 0;
    ASSERT_EQ(st.request(0, kIndex, &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_NE(st.caller.indexWords[1].state & kBit, 0u);
    EXPECT_EQ(st.caller.indexWords[0].state, 2u);
    /* Once a refilter settled the sample, its result is copied. */
    ASSERT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, &kFilter, 1, st.ids), 1);
    ASSERT_EQ(st.request(1, kIndex, &found), 1);
    EXPECT_NE(st.caller.indexWords[1].status & kBit, 0u);
    EXPECT_EQ(st.caller.indexWords[1].state & kBit, 0u);
}

TEST(WriterHistoryDriverRequestData, EdgeCases)
{
    /* An index past the pairs of the statuses is refused, logged. */
    {
        RequestStand st(2, 1);
        LogCapture log;
        int found = 0;
        EXPECT_EQ(st.request(0, 200, &found), 0);
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(log.contains("filter index")) << log.text();
        EXPECT_EQ(g_calls, 0);
    }
    /* No filter index, and a sample that is not there. */
    {
        RequestStand st(2, 1);
        int found = 0;
        ASSERT_EQ(st.request(0, PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX, &found), 1);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(g_calls, 0);
        st.sns[0] = {0, 99};
        ASSERT_EQ(st.request(0, kIndex, &found), 1);
        EXPECT_EQ(found, 0);
    }
    /* Without per-sample status the filter goes straight into the caller's. */
    {
        RequestStand st(2, 1, -1);
        EXPECT_FALSE(PRESWriterHistoryDriver_hasPerSampleFilterStatus(st.driver));
        int found = 0;
        ASSERT_EQ(st.request(1, kIndex, &found), 1);
        EXPECT_NE(st.caller.indexWords[1].status & kBit, 0u);
        EXPECT_EQ(st.caller.indexWords[1].state & kBit, 0u);
        COMMENDFilterStatus copy;
        COMMENDFilterStatus_init(&copy, 64);
        EXPECT_EQ(PRESWriterHistoryDriver_updateFilterStatus(st.driver, st.stored[0], &copy), 0);
        COMMENDFilterStatus_finalize(&copy);
    }
}

/* The history's own loan return, which then reports a reclaim. */
int (*g_realReturnLoan)(VEXA_WriterHistory_Plugin *, int *, void *, void *,
                        const JIXNtpTime *) = nullptr;
int returnLoanReclaiming(VEXA_WriterHistory_Plugin *p, int *changed, void *history, void *sample,
                         const JIXNtpTime *now)
{
    const int rc = g_realReturnLoan(p, changed, history, sample, now);
    *changed = 1;
    return rc;
}

/* A blocked writer's request: the worker each serving handed it. */
struct Blocked {
    PRESWriterHistoryDriverUnblockListener listener = {served};
    std::vector<void *> workers;
    static void served(PRESWriterHistoryDriverUnblockListener *l, void *, void *worker)
    {
        reinterpret_cast<Blocked *>(l)->workers.push_back(worker);
    }
};

/* The loan given back on a refused index serves the blocked writers with
 * the request's worker (they start cursors on it). */
TEST(WriterHistoryDriverRequestData, ARefusedIndexServesTheBlockedWritersWithTheWorker)
{
    RequestStand st(2, 1);
    VEXA_WriterHistory_Plugin scripted = *st.plugin;
    g_realReturnLoan = st.plugin->returnSampleLoan;
    scripted.returnSampleLoan = returnLoanReclaiming;
    st.driver->plugin = &scripted;
    Blocked blocked;
    uint8_t parameter[32] = {3};
    int worker = 0;
    EXPECT_EQ(
        PRESWriterHistoryDriver_addUnblockRequest(st.driver, &blocked.listener, parameter, &worker),
        1);
    const int32_t held = st.stored[0]->referenceCount;
    void *sample = nullptr;
    int found = 0;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(st.driver, &sample, &found, nullptr, nullptr,
                                                  nullptr, nullptr, 0, 200, &st.caller, &kFilter,
                                                  &st.sns[0], nullptr, &worker),
              0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(sample, nullptr);
    EXPECT_TRUE(log.contains("filter index")) << log.text();
    EXPECT_EQ(blocked.workers, std::vector<void *>{&worker});
    EXPECT_EQ(st.stored[0]->referenceCount, held);
    st.driver->plugin = st.plugin;
}

TEST(WriterHistoryDriverRefilter, AllStoredWritesAreEvaluatedOrReset)
{
    RequestStand st(1, 0);
    ASSERT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, &kFilter, 1, st.ids), 1);
    EXPECT_EQ(g_calls, 2);
    for (int i : {0, 1}) {
        const COMMENDFilterStatus &own = st.stored[i]->filterStatus;
        EXPECT_EQ((own.indexWords[1].status & kBit) != 0, i == 1) << i;
        EXPECT_EQ(own.indexWords[1].state & kBit, 0u) << i;
        EXPECT_EQ(own.indexWords[0].state, 1u) << i;
    }
    COMMENDFilterStatus copy;
    COMMENDFilterStatus_init(&copy, 64);
    ASSERT_EQ(PRESWriterHistoryDriver_updateFilterStatus(st.driver, st.stored[1], &copy), 1);
    EXPECT_NE(copy.indexWords[1].status & kBit, 0u);
    COMMENDFilterStatus_finalize(&copy);
    /* The reader dropped its filter: the index is not evaluated any more
     * and no pair above 0 is left evaluated. */
    ASSERT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, nullptr, 1, st.ids), 1);
    for (int i : {0, 1}) {
        const COMMENDFilterStatus &own = st.stored[i]->filterStatus;
        EXPECT_NE(own.indexWords[1].state & kBit, 0u) << i;
        EXPECT_EQ(own.indexWords[0].state, 0u) << i;
    }
    EXPECT_EQ(g_calls, 2);
}

TEST(WriterHistoryDriverRefilter, AWriteWithoutCdrDataStopsIt)
{
    RequestStand st(1, 0);
    st.stored[0]->serializedData[0].buffer.length = 0;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, &kFilter, 1, st.ids), 0);
    EXPECT_TRUE(log.contains("Lazy serialization is not supported with REFILTER_ALL")) << log.text();
    EXPECT_EQ(g_calls, 0);
    st.stored[0]->serializedData[0].buffer.length = 8;
}

}  // namespace

/* An index a reader that left held, taken again by a new reader: the
 * stored writes carry the old reader's verdicts. A refilter that stops at
 * a write without CDR data (lazily serialized) leaves none of them for
 * the new reader: every write it did not evaluate, the one without data
 * included, is marked not evaluated, so its requests go unfiltered to the
 * new reader instead of dropped on the old reader's verdict. Either
 * stored write may be the one without data. */
TEST(WriterHistoryDriverRefilter, AStoppedRefilterLeavesNoStaleVerdict)
{
    for (int lazy : {0, 1}) {
        SCOPED_TRACE(lazy);
        RequestStand st(1, 0);
        for (int i : {0, 1}) {
            COMMENDFilterStatusWord &pair = st.stored[i]->filterStatus.indexWords[1];
            pair.status |= kBit; /* the old reader rejected both */
            pair.state &= ~kBit;
            st.stored[i]->filterStatus.indexWords[0].state = 1;
        }
        const int32_t kept = st.stored[lazy]->serializedData[0].buffer.length;
        st.stored[lazy]->serializedData[0].buffer.length = 0;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_refilter(st.driver, kIndex, &kFilter, 1, st.ids), 0);
        EXPECT_TRUE(log.contains("Lazy serialization is not supported with REFILTER_ALL"))
            << log.text();
        st.stored[lazy]->serializedData[0].buffer.length = kept;
        for (int i : {0, 1}) {
            const COMMENDFilterStatusWord &pair = st.stored[i]->filterStatus.indexWords[1];
            if (i < lazy) {
                /* evaluated before the stop: 11 passes */
                EXPECT_EQ(pair.state & kBit, 0u) << i;
                EXPECT_EQ(pair.status & kBit, 0u) << i;
                continue;
            }
            EXPECT_NE(pair.state & kBit, 0u) << i << ": the old reader's verdict is left";
        }
        /* The new reader's request of the later write is not dropped. */
        int found = 0;
        st.caller.indexWords[1].state &= ~kBit;
        ASSERT_EQ(st.request(1, kIndex, &found), 1);
        ASSERT_EQ(found, 1);
        EXPECT_NE(st.caller.indexWords[1].state & kBit, 0u);
    }
}

/* The key hash of the stand-in value: its four octets, most significant
 * first. */
int valueKeyHash(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash, const void *instance)
{
    std::memset(keyHash->value, 0, sizeof keyHash->value);
    const uint32_t v = *static_cast<const uint32_t *>(instance);
    for (int i = 0; i < 4; ++i) keyHash->value[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    keyHash->length = 16;
    return 1;
}

/* A write sends a disposal or unregistration to every reader, whatever
 * their filters (only writes are filtered): asked for again by a filtered
 * reader, such a change is not judged by the reader's filter either (here
 * the disposal's key payload, which the filter rejects), so a reader that
 * missed its first sending is not answered with a GAP and never learns of
 * it. Its index is left not evaluated, in the caller's status and in the
 * stored change's, with the filter on the sample or on serialized data and
 * without a per-sample status. */
TEST(WriterHistoryDriverRequestData, AChangeThatIsNotAWriteGetsNoVerdict)
{
    struct Case {
        const char *name;
        int32_t refilterKind;
        int onSerialized;
        int32_t filters;
        bool unregister;
    };
    const Case cases[] = {
        {"disposal, on demand", 2, 0, 64, false},
        {"disposal, on demand, serialized", 2, 1, 64, false},
        {"disposal, no per-sample status", 0, 0, -1, false},
        {"unregistration, on demand, serialized", 2, 1, 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
        Stand st(false);
        useValueType(&st.type);
        g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
        st.type.serializeKeyFnc = serializeValue;
        st.type.instanceToKeyHashFnc = valueKeyHash;
        st.property.sendWindowSize = 0;
        st.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        st.property.refilterKind = c.refilterKind;
        st.property.maxRemoteReaderFilters = c.filters;
        st.property.filterOnSerializedData = c.onSerialized;
        ASSERT_NE(st.create(), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        const uint32_t key = 3; /* the filter rejects 3 */
        const JIXNtpTime ts = {1, 0};
        void *samples[1] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(st.driver, &reason, nullptr, samples, &count, 1,
                                                   nullptr, nullptr, &key, &nil, &ts, 1, 0, nullptr,
                                                   nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        PRESWriterHistoryDriver_finish(st.driver, samples[0], nullptr);
        count = 0;
        const int added = c.unregister ? PRESWriterHistoryDriver_unregisterInstance(
                                             st.driver, &reason, nullptr, samples, &count, nullptr,
                                             nullptr, &key, &nil, &ts, 1, 0, nullptr, nullptr)
                                       : PRESWriterHistoryDriver_addDispose(
                                             st.driver, &reason, nullptr, samples, &count, nullptr,
                                             nullptr, &key, &nil, &ts, 1, 0, nullptr, nullptr);
        ASSERT_EQ(added, 1);
        ASSERT_EQ(count, 1u);
        auto *change = static_cast<WriterHistorySessionSample *>(samples[0]);
        ASSERT_NE(change->kind, WRITERHISTORY_SAMPLE_KIND_WRITE);
        const REDASequenceNumber sn = change->sn;
        PRESWriterHistoryDriver_finish(st.driver, samples[0], nullptr);

        COMMENDFilterStatus caller;
        ASSERT_EQ(COMMENDFilterStatus_init(&caller, 64), 1);
        caller.indexWords[1].state &= ~kBit;
        g_calls = 0;
        void *sample = nullptr;
        int found = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_requestData(st.driver, &sample, &found, nullptr, nullptr,
                                                      nullptr, nullptr, 0, kIndex, &caller,
                                                      &kFilter, &sn, nullptr, nullptr),
                  1);
        ASSERT_EQ(found, 1);
        ASSERT_EQ(sample, static_cast<void *>(change));
        EXPECT_NE(caller.indexWords[1].state & kBit, 0u);
        EXPECT_EQ(caller.indexWords[1].status & kBit, 0u) << "dropped for the reader";
        if (c.filters != -1) {
            EXPECT_NE(change->filterStatus.indexWords[1].state & kBit, 0u);
            EXPECT_EQ(change->filterStatus.indexWords[1].status & kBit, 0u);
        }
        EXPECT_EQ(g_calls, 0);
        PRESWriterHistoryDriver_finish(st.driver, sample, nullptr);
        COMMENDFilterStatus_finalize(&caller);
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }
}

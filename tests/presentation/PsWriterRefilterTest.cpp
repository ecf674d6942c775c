/* The writer's filtering of samples it stored (PsWriterFilterFixture.h):
 * the configured refilter kind, the verdicts a repair reports, changed,
 * failed and dropped filters and the stored samples they judge again. */
#include "PsWriterFilterFixture.h"

#include <gtest/gtest.h>

namespace {

/* The refilter kind a writer is configured with reaches its history in
 * the history's own numbering, and a reader that matches after samples
 * were stored finds them judged (ALL) or unjudged (NONE) for it; on
 * demand, the repair judges them. */
struct RefilterCase {
    const char *what;
    int32_t refilter;   /* the writer's history QoS */
    int32_t driverKind; /* what its history driver holds */
    int verdicts[3];    /* of the stored values 1 to 3 for "even": 1 dropped, -1 none */
};
void PrintTo(const RefilterCase &c, std::ostream *os) { *os << c.what; }
class PsWriterRefilterKind : public PsWriterFilterTest,
                             public ::testing::WithParamInterface<RefilterCase> {};

TEST_P(PsWriterRefilterKind, TheConfiguredKindIsTheHistorysAndHasItsEffect)
{
    const RefilterCase &c = GetParam();
    transientLocal = true;
    historyDepth = 4;
    refilter = c.refilter;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        EXPECT_EQ(c.driverKind, w->historyDriver->property.refilterKind);
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(h, v));
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    g_evaluations = 0;
    addReader(oid, socket, "even");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* ALL judged every stored sample at the match, the others none */
    EXPECT_EQ(c.refilter == PRES_PS_REFILTER_ALL ? 3 : 0, g_evaluations);
    for (int64_t sn = 1; sn <= 3; ++sn) {
        EXPECT_EQ(c.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PsWriterRefilterKind,
    ::testing::Values(
        RefilterCase{"All", PRES_PS_REFILTER_ALL, PRES_WRITERHISTORYDRIVER_REFILTER_ALL, {1, 0, 1}},
        RefilterCase{"None", PRES_PS_REFILTER_NONE, PRES_WRITERHISTORYDRIVER_REFILTER_NONE,
                     {-1, -1, -1}},
        RefilterCase{"OnDemand", PRES_PS_REFILTER_ON_DEMAND,
                     PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND, {1, 0, 1}}),
    [](const ::testing::TestParamInfo<RefilterCase> &i) { return std::string(i.param.what); });

/* A repair reports the verdict of a reader whatever its filter index:
 * 31 (the last inline one), 32 (the first of the status's array) and the
 * last the writer allows. The indices below are taken by stand-ins for
 * other filtered readers, so that each reader gets the index asked. */
TEST_F(PsWriterFilterTest, ARepairReportsTheVerdictOfEveryFilterIndex)
{
    constexpr int32_t kFilters = 64;
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_ALL;
    maxFilters = kFilters;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(h, v)); /* numbers 1 to 3 */
    /* Takes every free index below index in the writer's status. */
    auto takeBelow = [&](int32_t index) {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            ASSERT_EQ(static_cast<uint32_t>(kFilters), w->filterCapacity);
            COMMENDFilterStatusWord *pair = nullptr;
            for (int32_t i = 0; i < index; ++i) {
                pair = COMMENDFilterStatus_getPair(&w->filterStatus, i);
                ASSERT_NE(nullptr, pair) << i;
                pair->state &= ~(1u << (i % 32));
            }
        });
    };
    struct Case {
        int32_t index;
        const char *expression;
        int verdicts[3]; /* of the values 1 to 3: 1 dropped */
    } const cases[] = {
        {31, "even", {1, 0, 1}},
        {32, "atleast 3", {1, 1, 0}},
        {kFilters - 1, "atleast 2", {1, 0, 0}},
    };
    std::deque<DataSocket> sockets;
    uint32_t oid = 0x80000104u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        takeBelow(c.index);
        sockets.emplace_back();
        ASSERT_TRUE(sockets.back().bound());
        addReader(oid, sockets.back(), c.expression);
        ASSERT_EQ(static_cast<uint32_t>(c.index), filterIndexOf(oid));
        for (int64_t sn = 1; sn <= 3; ++sn) {
            EXPECT_EQ(c.verdicts[sn - 1], storedVerdict(writer, static_cast<uint32_t>(c.index), oid, sn))
                << "sn " << sn;
        }
        /* the request leaves the index in use */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            const COMMENDFilterStatusWord *pair = COMMENDFilterStatus_getPair(&w->filterStatus, c.index);
            ASSERT_NE(nullptr, pair);
            EXPECT_EQ(0u, pair->state & (1u << (c.index % 32)));
        });
        oid += 0x100;
    }
}

/* A reader that changes its filter expression keeps its filter index,
 * and the writer's stored samples are filtered again with the new
 * expression, for a writer that refilters its whole history: a repair
 * of each stored sample gets the new filter's verdict (without the
 * refilter, each would get the writer's last verdict). */
TEST_F(PsWriterFilterTest, AChangedFilterRefiltersTheStoredSamplesForItsKeptIndex)
{
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_ALL;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        EXPECT_EQ(PRES_WRITERHISTORYDRIVER_REFILTER_ALL, w->historyDriver->property.refilterKind);
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(1, write(h, v)); /* numbers 1 to 4 */
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "atleast 9");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* the reader's first filter already judged the stored samples */
    for (int64_t sn = 1; sn <= 4; ++sn) {
        EXPECT_EQ(1, storedVerdict(writer, index, oid, sn)) << "sn " << sn;
    }

    struct Step {
        const char *expression;
        int verdicts[4]; /* of the values 1 to 4: 1 dropped */
    };
    const Step steps[] = {{"even", {1, 0, 1, 0}}, {"atleast 3", {1, 1, 0, 0}}, {"even", {1, 0, 1, 0}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression);
        setReaderFilter(reader, step.expression);
        g_evaluations = 0;
        ASSERT_EQ(1, modifyReader(reader, oid));
        EXPECT_EQ(4, g_evaluations); /* each stored sample once */
        EXPECT_EQ(index, filterIndexOf(oid));
        EXPECT_EQ(1, filteredRecordCount());
        for (int64_t sn = 1; sn <= 4; ++sn) {
            EXPECT_EQ(step.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
        }
    }
}

/* A second filter type, "Window": "low high" passes low <= v <= high.
 * Its compiled filter is of its own kind; its compile notes any previous
 * filter it is handed (a Parity filter would be taken for a Window). */
struct Window {
    uint32_t low;
    uint32_t high;
};
int g_windowHandedPrevious = 0;
int g_windowFinalizes = 0;

void *compileWindow(int32_t, void *, const char *expression, const char **, int32_t, void *,
                    const char *, void *previous, int32_t *error)
{
    if (previous != nullptr) ++g_windowHandedPrevious; /* left alone: not ours to read */
    *error = 0;
    auto *w = new Window{0, 0};
    if (std::sscanf(expression, "%u %u", &w->low, &w->high) != 2) *error = 1;
    if (*error != 0) {
        delete w;
        return nullptr;
    }
    return w;
}

int evaluateWindow(int32_t, void *, void *compiled, const void *sample, const void *)
{
    const auto *w = static_cast<const Window *>(compiled);
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    return v >= w->low && v <= w->high;
}

void finalizeWindow(int32_t, void *, void *compiled)
{
    ++g_windowFinalizes;
    delete static_cast<Window *>(compiled);
}

/* A matched reader whose re-announced filter names another filter type:
 * the new type compiles it afresh and the old filter is finalized by its
 * own type, after a compile that succeeded and after one that failed;
 * the reader then gets what the new filter passes. (The old filter was
 * handed to the new type's compile as its previous one, which takes it
 * for one of its own.) */
TEST_F(PsWriterFilterTest, AFilterOfAnotherTypeIsNotHandedToTheNewTypesCompile)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Window", compileWindow, evaluateWindow, finalizeWindow));
    moreTypes.push_back("Window");
    g_windowHandedPrevious = 0;
    g_windowFinalizes = 0;
    g_finalizes = 0;

    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid));

    struct Step {
        const char *expression;
        const char *className;
        int parityFinalizes; /* of the Parity filters, by this step */
        int windowFinalizes;
        std::vector<uint32_t> received; /* of the values 1 to 6 */
    };
    const Step steps[] = {
        {"2 4", "Window", 1, 0, {2, 3, 4}},
        {"atleast 5", "Parity", 1, 1, {5, 6}},
        {"no window", "Window", 2, 1, {1, 2, 3, 4, 5, 6}}, /* does not compile */
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.className) + " " + step.expression);
        setReaderFilter(reader, step.expression, step.className);
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(0, g_windowHandedPrevious);
        EXPECT_EQ(step.parityFinalizes, g_finalizes);
        EXPECT_EQ(step.windowFinalizes, g_windowFinalizes);
        for (uint32_t v = 1; v <= 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* A third filter type, "Keeper", with Parity's expressions ("even",
 * "atleast N"; anything else does not compile). Its compile takes the
 * previous filter it is handed only when it compiles: after a failed
 * compile the previous filter is still the caller's, as a content-filtered
 * topic's rollback keeps it. g_keepersLive counts its compiled filters. */
int g_keepersLive = 0;

void *compileKeeper(int32_t, void *, const char *expression, const char **, int32_t, void *,
                    const char *, void *previous, int32_t *error)
{
    *error = 0;
    if (std::strcmp(expression, "even") != 0 && std::strncmp(expression, "atleast ", 8) != 0) {
        *error = 1;
        return nullptr;
    }
    if (previous != nullptr) {
        --g_keepersLive;
        delete static_cast<Compiled *>(previous);
    }
    ++g_keepersLive;
    return compile(0, nullptr, expression, nullptr, 0, nullptr, nullptr, nullptr, error);
}

void finalizeKeeper(int32_t, void *, void *compiled)
{
    --g_keepersLive;
    delete static_cast<Compiled *>(compiled);
}

/* A matched reader whose re-announced filter of the same type does not
 * compile is served without a filter, and its old filter, which the
 * failed compile left to the writer, is finalized; a filter it gains
 * again is compiled as a new one. (The writer took the old filter for
 * taken over by the failed compile and never finalized it.) */
TEST_F(PsWriterFilterTest, AFailedCompileOfTheSameTypeLeavesTheOldFilterToBeFinalized)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Keeper", compileKeeper, evaluateSample, finalizeKeeper));
    moreTypes.push_back("Keeper");
    g_keepersLive = 0;

    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Keeper");
    ASSERT_EQ(1, g_keepersLive);

    struct Step {
        const char *expression;
        int live;                       /* Keeper filters left after the change */
        std::vector<uint32_t> received; /* of the values 1 to 6 */
    };
    const Step steps[] = {
        {"atleast 4", 1, {4, 5, 6}},
        {"no filter here", 0, {1, 2, 3, 4, 5, 6}}, /* does not compile */
        {"even", 1, {2, 4, 6}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression);
        setReaderFilter(reader, step.expression, "Keeper");
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(step.live, g_keepersLive);
        for (uint32_t v = 1; v <= 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* With the writer's pass lists in use, a reader that drops its filter
 * joins the writer's unfiltered list and receives every sample again;
 * taking a filter back puts it under the writer's filtering again. */
TEST_F(PsWriterFilterTest, ADroppedOrTakenFilterMovesTheReaderOnOrOffTheUnfilteredList)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket, other;
    ASSERT_TRUE(socket.bound() && other.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    addReader(0x80000204u, other, "atleast 2");
    auto inUnfilteredList = [&] {
        bool in = false;
        const Match m = matchOf(oid);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            in = m.rw.unfilteredMatchNode.inlineList == &w->link.unfilteredMatches;
        });
        return in;
    };
    struct Step {
        const char *expression; /* the reader's filter from now on (none: dropped) */
        bool unfiltered;
        std::vector<uint32_t> received; /* of the next values 0 to 3 */
    };
    const Step steps[] = {{"even", false, {0, 2}},
                          {nullptr, true, {0, 1, 2, 3}},
                          {"even", false, {0, 2}},
                          {"atleast 2", false, {2, 3}}};
    bool first = true;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        if (!first) {
            setReaderFilter(reader, step.expression);
            ASSERT_EQ(1, modifyReader(reader, oid));
        }
        first = false;
        EXPECT_EQ(step.unfiltered, inUnfilteredList());
        EXPECT_EQ(step.expression != nullptr ? 2 : 1, filteredRecordCount());
        LogCapture log;
        for (uint32_t v = 0; v < 4; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{2, 3}), other.values(kWriter, 0.3));
    }
}

/* The writer services forget a reader's filter state before the reader
 * is asserted again, when the reader dropped its filter; a changed or
 * taken filter asserts the reader again without that. */
TEST_F(PsWriterFilterTest, ADroppedFilterIsInvalidatedBeforeTheReaderIsAssertedAgain)
{
    makeFilteringWriter(false, false);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    recordServiceCalls();
    struct Step {
        const char *expression; /* the reader's filter from now on (none: dropped) */
        std::vector<std::string> calls;
    };
    const Step steps[] = {{"atleast 3", {"assert 80000104"}},
                          {nullptr, {"invalidate 80000104", "assert 80000104"}},
                          {"even", {"assert 80000104"}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        g_serviceCalls.clear();
        setReaderFilter(reader, step.expression);
        ASSERT_EQ(1, modifyReader(reader, oid));
        EXPECT_EQ(step.calls, g_serviceCalls);
    }
}

}  // namespace

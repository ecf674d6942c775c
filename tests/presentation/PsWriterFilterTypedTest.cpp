/* A writer-side content filter type that evaluates the readers it compiled
 * for the writer (PsWriterFilterFixture.h): its records, refreshes and
 * writes while matches are copied, readers it does not take, and the
 * removal of the matches it compiled. */
#include "PsWriterFilterFixture.h"

#include <gtest/gtest.h>

namespace {

/* A filter type with writer-side operations: its writer compile keeps
 * each reader's compiled filter under the reader's cookie ("bad..." does
 * not compile), and its writer evaluate names the cookies whose filters
 * pass the sample. selfEvaluates: whether its compile takes the readers
 * (writer_side_optimizable). The type's state is its filter object (none:
 * g_type), which its writer attach makes the writer's attachment. */
struct WriterSideType {
    std::map<std::string, Compiled> readers; /* by cookie octets */
    bool selfEvaluates = true;
    int evaluations = 0;
    int finalizes = 0;
    int attaches = 0;
};
WriterSideType g_type;

std::string cookieOf(const void *cookie)
{
    return std::string(static_cast<const char *>(cookie), sizeof(REDAWeakReference));
}

void *writerAttach(void *filterObject, const PRESPsServiceFilterWriterAttachSizing *,
                   int32_t *error)
{
    auto *type = filterObject != nullptr ? static_cast<WriterSideType *>(filterObject) : &g_type;
    ++type->attaches;
    *error = 0;
    return type;
}
void writerDetach(void *, void *) {}
void writerCompile(void *, void *attachment, PRESPsServiceFilterWriterCompileFlags *flags,
                   const char *expression, const char *, int32_t, void *, const char *,
                   const void *cookie, int32_t *status)
{
    auto *type = static_cast<WriterSideType *>(attachment);
    EXPECT_NE(nullptr, type);
    if (std::strncmp(expression, "bad", 3) == 0) {
        *status = 1;
        return;
    }
    Compiled *c = static_cast<Compiled *>(compile(0, nullptr, expression, nullptr, 0, nullptr,
                                                  nullptr, nullptr, status));
    type->readers[cookieOf(cookie)] = *c;
    delete c;
    flags->keyOnly = 0;
    flags->writerSideOptimizable = type->selfEvaluates ? 1 : 0;
    *status = 0;
}
/* One writer evaluate's answer, lent until its return. */
struct LentCookies {
    PRESDDSSequence seq; /* first: the address the type hands out */
    std::vector<REDAWeakReference> *cookies;
};
PRESDDSSequence *writerEvaluate(void *, void *attachment, const void *sample,
                                const PRESFilterSampleInfo *, int32_t serialized)
{
    EXPECT_EQ(0, serialized);
    auto *type = static_cast<WriterSideType *>(attachment);
    ++type->evaluations;
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    auto *lent = new LentCookies{PRESDDSSequence(), new std::vector<REDAWeakReference>};
    for (const auto &r : type->readers) {
        if (!passes(&r.second, v)) continue;
        REDAWeakReference wr;
        std::memcpy(&wr, r.first.data(), sizeof wr);
        lent->cookies->push_back(wr);
    }
    PRESDDSSequence_loanContiguous(&lent->seq, lent->cookies->data(),
                                   static_cast<int32_t>(lent->cookies->size()));
    return &lent->seq;
}
void writerFinalize(void *, void *attachment, const void *cookie)
{
    auto *type = static_cast<WriterSideType *>(attachment);
    ++type->finalizes;
    type->readers.erase(cookieOf(cookie));
}
void writerReturnLoan(void *, void *, PRESDDSSequence *seq)
{
    auto *lent = reinterpret_cast<LentCookies *>(seq);
    delete lent->cookies;
    delete lent;
}

/* The filter type "Typed" with writer-side operations, registered for
 * this test. */
class PsWriterFilterTypedTest : public PsWriterFilterTest {
protected:
    void SetUp() override
    {
        PsWriterFilterTest::SetUp();
        g_type = WriterSideType();
        registerWriterSideType("Typed");
    }
    /* Registers the writer-side type under name, its state in type (none:
     * g_type). */
    void registerWriterSideType(const char *name, WriterSideType *type = nullptr)
    {
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.filterObject = type;
        f.compile = compile;
        f.evaluate = evaluateSample;
        f.finalize = finalize;
        f.writerAttach = reinterpret_cast<PRESContentFilterWriterFunction>(writerAttach);
        f.writerDetach = reinterpret_cast<PRESContentFilterWriterFunction>(writerDetach);
        f.writerCompile = reinterpret_cast<PRESContentFilterWriterFunction>(writerCompile);
        f.writerEvaluate = reinterpret_cast<PRESContentFilterWriterFunction>(writerEvaluate);
        f.writerFinalize = reinterpret_cast<PRESContentFilterWriterFunction>(writerFinalize);
        f.writerReturnLoan = reinterpret_cast<PRESContentFilterWriterFunction>(writerReturnLoan);
        int reason = 0;
        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, name, &f, 0, worker));
        moreTypes.push_back(name);
    }
    /* The writer-compiled flag of reader oid's filtered record (-1: none). */
    int writerCompiledOf(uint32_t oid)
    {
        const uint32_t index = filterIndexOf(oid);
        for (const PRESPsServiceFilteredKey &k : filteredKeys()) {
            if (k.filterIndex == index) return k.notWriterCompiled == 0 ? 1 : 0;
        }
        return -1;
    }
};

/* The writer has the filter type compile its readers' filters, and the
 * type evaluates them at each write (once per write for all its readers,
 * no per-reader evaluation); each reader receives what its filter passes.
 * A changed expression is compiled again under the same index and
 * record; a dropped filter is finalized at the type and the reader
 * receives everything. */
TEST_F(PsWriterFilterTypedTest, TheFilterTypeEvaluatesTheReadersItCompiledForTheWriter)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
    const uint32_t evenOid = 0x80000104u;
    const REDAWeakReference evenReader = addReader(evenOid, even, "even", "Typed");
    addReader(0x80000204u, atLeast3, "atleast 3", "Typed");
    addReader(0x80000304u, all, nullptr);
    EXPECT_EQ(1, g_type.attaches); /* one record per writer and type */
    EXPECT_EQ(2u, g_type.readers.size());
    EXPECT_EQ(1, writerCompiledOf(evenOid));
    EXPECT_EQ(1, writerCompiledOf(0x80000204u));
    const uint32_t index = filterIndexOf(evenOid);

    struct Step {
        const char *expression; /* the first reader's filter from now on (none: dropped) */
        std::vector<uint32_t> received; /* of the values 0 to 5 */
        size_t compiledReaders;
        int finalizes;
    };
    const Step steps[] = {{"even", {0, 2, 4}, 2, 0},
                          {"atleast 5", {5}, 2, 0},
                          {nullptr, {0, 1, 2, 3, 4, 5}, 1, 1}};
    bool first = true;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        if (!first) {
            setReaderFilter(evenReader, step.expression, "Typed");
            ASSERT_EQ(1, modifyReader(evenReader, evenOid));
        }
        first = false;
        EXPECT_EQ(step.compiledReaders, g_type.readers.size());
        EXPECT_EQ(step.finalizes, g_type.finalizes);
        EXPECT_EQ(step.expression != nullptr ? 2 : 1, filteredRecordCount());
        if (step.expression != nullptr) {
            EXPECT_EQ(index, filterIndexOf(evenOid));
        }
        g_evaluations = 0;
        g_type.evaluations = 0;
        LogCapture log;
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(6, g_type.evaluations);
        EXPECT_EQ(0, g_evaluations);
        EXPECT_EQ(step.received, even.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
    }
}

/* A writer-compiled reader whose re-announced filter names another
 * writer-side type: the old type forgets the reader (its writer finalize,
 * once) before the new one compiles it, and the reader receives only
 * what its new filter passes. (The old type kept its compile of the
 * reader and went on naming it at each write, so the reader also got
 * what its old filter passed.) */
TEST_F(PsWriterFilterTypedTest, AFilterOfAnotherWriterSideTypeIsForgottenByTheOldType)
{
    WriterSideType other;
    registerWriterSideType("Other", &other);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    ASSERT_EQ(1, writerCompiledOf(oid));
    const uint32_t index = filterIndexOf(oid);

    struct Step {
        const char *expression;
        const char *className;
        size_t typedReaders, otherReaders; /* the readers each type compiled */
        int typedFinalizes, otherFinalizes;
        std::vector<uint32_t> received; /* of the values 0 to 5 */
    };
    const Step steps[] = {
        {"atleast 4", "Other", 0, 1, 1, 0, {4, 5}},
        {"atleast 5", "Typed", 1, 0, 1, 1, {5}},
        {"even", "Typed", 1, 0, 1, 1, {0, 2, 4}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.className) + " " + step.expression);
        setReaderFilter(reader, step.expression, step.className);
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(index, filterIndexOf(oid));
        EXPECT_EQ(1, writerCompiledOf(oid));
        EXPECT_EQ(step.typedReaders, g_type.readers.size());
        EXPECT_EQ(step.otherReaders, other.readers.size());
        EXPECT_EQ(step.typedFinalizes, g_type.finalizes);
        EXPECT_EQ(step.otherFinalizes, other.finalizes);
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* A writer-compiled reader re-announced again and again, its filter
 * moving between two writer-side types, kept and dropped, while another
 * thread copies the match records (as the remote-endpoint change paths
 * and the activity check do, checked by the record's epoch): every field
 * the refresh changes in the open match, the filter type's reference
 * too, is stored while a copy may read it, and the pair ends as its last
 * filter has it. (A plain store there is a data race ThreadSanitizer
 * reports.) */
TEST_F(PsWriterFilterTypedTest, RefreshesWhileMatchesAreCopiedLeaveThePairWhole)
{
    WriterSideType other;
    registerWriterSideType("Other", &other);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    ASSERT_EQ(1, writerCompiledOf(oid));
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    struct Step {
        const char *expression; /* none: dropped */
        const char *className;
    };
    const Step steps[] = {{"atleast 4", "Other"}, {"atleast 5", "Typed"}, {nullptr, "Typed"},
                          {"even", "Typed"},      {"atleast 3", "Typed"}, {"even", "Other"},
                          {"atleast 2", "Typed"}};
    for (int k = 0; k < 10 && !HasFailure(); ++k) {
        for (const Step &step : steps) {
            setReaderFilter(reader, step.expression, step.className);
            (void)modifyReader(reader, oid);
        }
    }
    copier.stop();
    EXPECT_EQ(1, writerCompiledOf(oid));
    EXPECT_EQ(1u, g_type.readers.size());
    EXPECT_EQ(0u, other.readers.size());
    (void)socket.values(kWriter, 0.3);
    ASSERT_EQ(1, write(h, 1));
    ASSERT_EQ(1, write(h, 2));
    EXPECT_EQ((std::vector<uint32_t>{2}), socket.values(kWriter, 0.5));
}

/* Writes through two writer-compiled readers, a reader the writer
 * evaluates itself and an unfiltered one, while another thread copies the
 * match records (as the remote-endpoint change paths and the activity
 * check do, checked by the record's epoch): each write links the passing
 * readers' match nodes into its pass list and unlinks them after, storing
 * the links of match records a copy may read (the node of the next reader
 * too, which is not open then). Each reader receives what its filter
 * passes, write after write. (A plain store there is a data race
 * ThreadSanitizer reports.) */
TEST_F(PsWriterFilterTypedTest, WritesWhileMatchesAreCopiedSendEachReaderWhatPasses)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3, parity, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && parity.bound() && all.bound());
    addReader(0x80000104u, even, "even", "Typed");
    addReader(0x80000204u, atLeast3, "atleast 3", "Typed");
    addReader(0x80000304u, parity, "even");
    addReader(0x80000404u, all, nullptr);
    ASSERT_EQ(1, writerCompiledOf(0x80000104u));
    ASSERT_EQ(1, writerCompiledOf(0x80000204u));
    ASSERT_EQ(0, writerCompiledOf(0x80000304u));
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    constexpr int kRounds = 20;
    LogCapture log;
    for (int k = 0; k < kRounds && !HasFailure(); ++k) {
        for (uint32_t v = 0; v < 6; ++v) EXPECT_EQ(1, write(h, v)) << log.text();
    }
    copier.stop();
    ASSERT_FALSE(HasFailure());
    std::vector<uint32_t> evens, fromThree, every;
    for (int k = 0; k < kRounds; ++k) {
        for (uint32_t v = 0; v < 6; ++v) {
            if (v % 2 == 0) evens.push_back(v);
            if (v >= 3) fromThree.push_back(v);
            every.push_back(v);
        }
    }
    EXPECT_EQ(evens, even.values(kWriter, 1.0));
    EXPECT_EQ(fromThree, atLeast3.values(kWriter, 0.3));
    EXPECT_EQ(evens, parity.values(kWriter, 0.3));
    EXPECT_EQ(every, all.values(kWriter, 0.3));
    /* the writer's lists are whole: the readers are still reached */
    ASSERT_EQ(1, write(h, 4));
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 0.5));
    EXPECT_EQ((std::vector<uint32_t>{4}), atLeast3.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{4}), parity.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{4}), all.values(kWriter, 0.3));
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred interned names reach block 8, whose indices are
 * negative and sort below the empty reference. */
class PsWriterFilterUpperBlockTest : public PsWriterFilterTypedTest {
protected:
    PsWriterFilterUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

/* A type whose name has a negative reference index still evaluates the
 * readers it compiled for the writer at each write. */
TEST_F(PsWriterFilterUpperBlockTest, ATypeNamedFromANegativeIndexEvaluatesItsReaders)
{
    PRESTestUpperBlockNames fillers(participant, worker);
    ASSERT_TRUE(fillers.fill());
    registerWriterSideType("Late");
    REDAWeakReference name = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "Late", worker));
    ASSERT_LT(name.index, -1);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, all;
    ASSERT_TRUE(even.bound() && all.bound());
    addReader(0x80000104u, even, "even", "Late");
    addReader(0x80000304u, all, nullptr);
    EXPECT_EQ(1, g_type.attaches);
    EXPECT_EQ(1, writerCompiledOf(0x80000104u));
    g_evaluations = 0;
    g_type.evaluations = 0;
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ(6, g_type.evaluations);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
}

/* A kept index whose filtered record must be made again (the type now
 * takes the reader) and cannot be (a record of that key is there): the
 * compile is undone at the type, the index goes back to the writer and
 * the refresh goes on with the reader unfiltered, on the writer's
 * unfiltered list, receiving every sample. */
TEST_F(PsWriterFilterTypedTest, ARecordThatCannotBeMadeAgainLeavesTheReaderUnfiltered)
{
    g_type.selfEvaluates = false;
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket, plain;
    ASSERT_TRUE(socket.bound() && plain.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    const REDAWeakReference other = addReader(0x80000204u, plain, nullptr);
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    ASSERT_EQ(0, writerCompiledOf(oid));
    /* the key the writer-compiled record would take, held by another */
    const PRESPsServiceEndpointKey writerKey = {kPublisher, kWriter};
    const REDAWeakReference otherMatch = matchWROf(0x80000204u);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_assertFilteredwrrRecord(service, &writerKey, &other, &otherMatch,
                                                           static_cast<int32_t>(index), groupEA, 0,
                                                           1, 0, worker));
    }
    g_type.selfEvaluates = true;
    setReaderFilter(reader, "atleast 2", "Typed");
    recordServiceCalls();
    {
        PRESPsServiceEndpointEventStorage e = {};
        e.record = reader;
        e.objectId = oid;
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_modifyRemoteReaderInWrrTable(service, &e, worker));
        EXPECT_TRUE(log.contains("PRESPsService_assertFilteredwrrRecord")) << log.text();
    }
    EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid));
    EXPECT_EQ((std::vector<std::string>{"invalidate 80000104", "assert 80000104"}),
              g_serviceCalls);
    EXPECT_EQ(1, g_type.finalizes);
    EXPECT_TRUE(g_type.readers.empty());
    EXPECT_EQ(1, filteredRecordCount()); /* the other's only */
    const Match m = matchOf(oid);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(&w->link.unfilteredMatches, m.rw.unfilteredMatchNode.inlineList);
        EXPECT_EQ(0, w->assignedFilterCount);
    });
    EXPECT_EQ(0, m.rw.writerCompiled);
    LogCapture log;
    for (uint32_t v = 0; v < 4; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), socket.values(kWriter, 1.0));
}

/* A writer-side type with a writer compile but no writer evaluate does
 * not take the reader: the writer evaluates the reader's filter itself and
 * the reader receives what it passes. (The type took it, nothing judged it
 * at the write, and the write's preset left it filtered out of every
 * sample: it received nothing.) */
TEST_F(PsWriterFilterTypedTest, ATypeWithoutWriterEvaluateLeavesItsReadersUnfiltered)
{
    PRESContentFilterTypeFunctions f;
    std::memset(&f, 0, sizeof f);
    f.compile = compile;
    f.evaluate = evaluateSample;
    f.finalize = finalize;
    f.writerAttach = reinterpret_cast<PRESContentFilterWriterFunction>(writerAttach);
    f.writerDetach = reinterpret_cast<PRESContentFilterWriterFunction>(writerDetach);
    f.writerCompile = reinterpret_cast<PRESContentFilterWriterFunction>(writerCompile);
    f.writerFinalize = reinterpret_cast<PRESContentFilterWriterFunction>(writerFinalize);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "Unevaluated", &f,
                                                          0, worker));
    moreTypes.push_back("Unevaluated");
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket taken, all;
    ASSERT_TRUE(taken.bound() && all.bound());
    addReader(0x80000104u, taken, "even", "Unevaluated");
    addReader(0x80000204u, all, nullptr);
    EXPECT_EQ(0, writerCompiledOf(0x80000104u));
    EXPECT_TRUE(g_type.readers.empty()) << "the type compiled a reader it cannot evaluate";
    g_evaluations = 0;
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ(6, g_evaluations);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), taken.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
}

/* A compile the type refuses, or one that leaves the reader to the
 * writer: the writer evaluates that reader's filter itself (and a type
 * that still names the reader at its writer evaluate, as the test's
 * does, sends it nothing twice). */
struct UntakenCase {
    const char *name;
    const char *expression;
    bool selfEvaluates;
    std::vector<uint32_t> received; /* of the values 0 to 5 */
    bool compileError;
};
class PsWriterFilterUntaken : public PsWriterFilterTypedTest,
                              public ::testing::WithParamInterface<UntakenCase> {};

TEST_P(PsWriterFilterUntaken, TheWriterEvaluatesAReaderTheTypeDoesNotTake)
{
    const UntakenCase &c = GetParam();
    g_type.selfEvaluates = c.selfEvaluates;
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    {
        /* linked here, not through addReader, whose own capture would take
         * the compile's line */
        RemoteReader d;
        d.oid = 0x80000104u;
        d.port = socket.port();
        const REDAWeakReference wr = addRemoteReader(d);
        setReaderFilter(wr, c.expression, "Typed");
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture linkLog;
        EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &wr, worker)) << linkLog.text();
        EXPECT_EQ(c.compileError, linkLog.contains("content filter compile error 1"))
            << linkLog.text();
    }
    EXPECT_EQ(0, writerCompiledOf(0x80000104u));
    g_evaluations = 0;
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ(6, g_evaluations);
    EXPECT_EQ(c.received, socket.values(kWriter, 1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Compiles, PsWriterFilterUntaken,
    ::testing::Values(UntakenCase{"CompileError", "bad", true, {0, 1, 2, 3, 4, 5}, true},
                      UntakenCase{"LeftToTheWriter", "even", false, {0, 2, 4}, false}),
    [](const ::testing::TestParamInfo<UntakenCase> &i) { return std::string(i.param.name); });

/* Each road that removes a writer-compiled match has the filter type
 * finalize that reader's compile exactly once, under the match's cookie;
 * the other readers' compiles stay and they go on receiving. */
struct RemovalCase {
    const char *name;
    int (*remove)(PRESPsService *service, const MIGRtpsGuid &reader, REDAWorker *worker);
    bool allReaders; /* the road removes every match of the writer */
};
class PsWriterFilterRemoval : public PsWriterFilterTypedTest,
                              public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(PsWriterFilterRemoval, RemovingAWriterCompiledMatchFinalizesItsCompileOnce)
{
    const RemovalCase &c = GetParam();
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3;
    ASSERT_TRUE(even.bound() && atLeast3.bound());
    const uint32_t evenOid = 0x80000104u, otherOid = 0x80000204u;
    addReader(evenOid, even, "even", "Typed");
    addReader(otherOid, atLeast3, "atleast 3", "Typed");
    ASSERT_EQ(2u, g_type.readers.size());
    const REDAWeakReference otherMatch = matchWROf(otherOid);
    const std::string otherCookie = cookieOf(&otherMatch);
    const MIGRtpsGuid gone = guidOf(evenOid);
    for (int round = 0; round < 2; ++round) { /* the second finds nothing to undo */
        SCOPED_TRACE(round);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, c.remove(service, gone, worker)) << log.text();
        EXPECT_EQ(c.allReaders ? 2 : 1, g_type.finalizes);
    }
    if (c.allReaders) {
        EXPECT_TRUE(g_type.readers.empty());
        return;
    }
    ASSERT_EQ(1u, g_type.readers.size());
    EXPECT_EQ(otherCookie, g_type.readers.begin()->first);
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 1.0));
    EXPECT_TRUE(even.values(kWriter, 0.3).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PsWriterFilterRemoval,
    ::testing::Values(
        RemovalCase{"TheRemoteReader",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        return PRESPsService_removeRemoteReaderInWrrTable(s, &r, w);
                    },
                    false},
        RemovalCase{"ThePair",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        return PRESPsService_removeRemoteReaderPairInWrrTable(s, &r, kWriter,
                                                                              "test", w);
                    },
                    false},
        RemovalCase{"AnObjectIdPattern",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        const MIGRtpsGuid pattern = {0, 0, 0, r.objectId};
                        const JIXNtpTime now = {0, 0};
                        return PRESPsService_internalRemoveMatchingRemoteEndpoints(s, &pattern, 0,
                                                                                   &now, w);
                    },
                    false},
        RemovalCase{"TheRemoteParticipant",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        const JIXNtpTime now = {0, 0};
                        return PRESPsService_internalRemoveMatchingRemoteEndpoints(s, &r, 0, &now,
                                                                                   w);
                    },
                    true},
        RemovalCase{"TheLocalWriter",
                    [](PRESPsService *s, const MIGRtpsGuid &, REDAWorker *w) {
                        return PRESPsService_removeLocalEndpointMatches(s, true, kWriter, "test",
                                                                        w);
                    },
                    true}),
    [](const ::testing::TestParamInfo<RemovalCase> &i) { return std::string(i.param.name); });

}  // namespace

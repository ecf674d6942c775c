/* The writer's own evaluation of its remote readers' content filters
 * (PsWriterFilterFixture.h): each reader receives what its filter passes,
 * a reader that vanished after matching gives its index back, a filter
 * type going away unfilters its readers, and a filter the writer's
 * history cannot run fails the write. */
#include "PsWriterFilterFixture.h"

#include <gtest/gtest.h>

namespace {

/* Two readers of different filters and one without: each receives what
 * its filter passes; the writer's status holds the last verdicts. With
 * and without the pass lists, and with the filters run on the stored
 * serialized sample by the history driver. */
struct FilterCase {
    const char *what;
    bool optimizations;
    bool onSerialized;
};
class PsWriterFilterCases : public PsWriterFilterTest,
                            public ::testing::WithParamInterface<FilterCase> {};

TEST_P(PsWriterFilterCases, EachReaderReceivesTheSamplesItsFilterPasses)
{
    const FilterCase &c = GetParam();
    {
        SCOPED_TRACE(c.what);
        DataSocket even, atLeast3, all;
        ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
        const REDAWeakReference writer = makeFilteringWriter(c.optimizations, c.onSerialized);
        bool serialized = false;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            ASSERT_NE(nullptr, w->historyDriver);
            serialized = PRESWriterHistoryDriver_filterOnSerializeData(w->historyDriver) != 0;
        });
        EXPECT_EQ(c.onSerialized, serialized);
        addReader(0x80000104u, even, "even");
        addReader(0x80000204u, atLeast3, "atleast 3");
        addReader(0x80000304u, all, nullptr);
        const uint32_t evenIndex = filterIndexOf(0x80000104u);
        const uint32_t atLeastIndex = filterIndexOf(0x80000204u);
        ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, evenIndex);
        ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, atLeastIndex);
        ASSERT_NE(evenIndex, atLeastIndex);
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000304u));

        PRESPsWriter *h = handleOf(writer);
        ASSERT_NE(nullptr, h);
        g_evaluations = 0;
        LogCapture log;
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(12, g_evaluations); /* two filtered readers, six writes */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            int32_t dropped = -1;
            ASSERT_EQ(1, COMMENDFilterStatus_getResult(&w->filterStatus,
                                                       static_cast<int32_t>(evenIndex), &dropped));
            EXPECT_EQ(1, dropped); /* 5 is odd */
            ASSERT_EQ(1, COMMENDFilterStatus_getResult(
                             &w->filterStatus, static_cast<int32_t>(atLeastIndex), &dropped));
            EXPECT_EQ(0, dropped);
            EXPECT_EQ(nullptr, w->filterStatus.directedReaders); /* the write's own list */
        });
        EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), even.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PsWriterFilterCases,
                         ::testing::Values(FilterCase{"status bits only", false, false},
                                           FilterCase{"with the pass lists", true, false},
                                           FilterCase{"on serialized data through the driver",
                                                      false, true}),
                         [](const ::testing::TestParamInfo<FilterCase> &i) {
                             return std::string(i.param.optimizations  ? "PassLists"
                                                : i.param.onSerialized ? "SerializedThroughDriver"
                                                                       : "StatusBitsOnly");
                         });

/* Writes to filtered readers leave the service's inline-QoS pool as
 * they found it, for a writer without a list of its own (the filter
 * information then goes into a buffer of the pool), to a best-effort and
 * to a reliable reader: the reliable write left the filter information
 * in a pool buffer that the sample record went back without, one buffer
 * per write. Each reader still gets what its filter passes. */
TEST_F(PsWriterFilterTest, FilteredWritesGiveTheInlineQosBuffersBack)
{
    DataSocket bestEffort, reliable;
    ASSERT_TRUE(bestEffort.bound() && reliable.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->inlineQos.part.length = 0; });
    addReader(0x80000104u, bestEffort, "even");
    addReader(0x80000204u, reliable, "even", "Parity", true);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000104u));
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000204u));
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(service->writerInlineQosPool, &before);
    LogCapture log;
    std::vector<uint32_t> passed;
    for (uint32_t v = 0; v < 10; ++v) { /* more than the pool's first buffers */
        ASSERT_EQ(1, write(h, v)) << v << " " << log.text();
        REDAFastBufferPoolInfo after;
        REDAFastBufferPool_getInfo(service->writerInlineQosPool, &after);
        EXPECT_EQ(before.inUseCount, after.inUseCount) << "after the write of " << v;
        if (v % 2 == 0) passed.push_back(v);
    }
    EXPECT_EQ(passed, bestEffort.values(kWriter, 1.0));
    EXPECT_EQ(passed, reliable.values(kWriter, 0.3));
}

/* A reader whose record went away after matching gives its filter index
 * back at the next write, once, and the others keep being filtered; a
 * reader linked later takes the index in place of the vanished one. */
TEST_F(PsWriterFilterTest, AVanishedReaderGivesItsIndexBackOnce)
{
    DataSocket gone, kept;
    ASSERT_TRUE(gone.bound() && kept.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    const REDAWeakReference goneReader = addReader(0x80000104u, gone, "even");
    addReader(0x80000204u, kept, "atleast 3");
    const uint32_t goneIndex = filterIndexOf(0x80000104u);
    int32_t before = 0;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { before = w->assignedFilterCount; });
    ASSERT_EQ(2, before);

    removeRemoteReaderRecord(goneReader);

    PRESPsWriter *h = handleOf(writer);
    g_evaluations = 0;
    ASSERT_EQ(1, write(h, 4));
    ASSERT_EQ(1, write(h, 1));
    EXPECT_EQ(2, g_evaluations); /* the kept reader only */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->assignedFilterCount);
        int32_t dropped = 0;
        EXPECT_EQ(0, COMMENDFilterStatus_getResult(&w->filterStatus,
                                                   static_cast<int32_t>(goneIndex), &dropped));
    });
    EXPECT_EQ((std::vector<uint32_t>{4}), kept.values(kWriter, 1.0));

    /* the next reader takes the index, its record replaces the vanished
     * reader's, and it is linked and filtered with it */
    DataSocket late;
    ASSERT_TRUE(late.bound());
    addReader(0x80000304u, late, "even");
    EXPECT_EQ(goneIndex, filterIndexOf(0x80000304u));
    EXPECT_EQ(2, filteredRecordCount());
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(12, g_evaluations);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(2, w->assignedFilterCount); });
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), late.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), kept.values(kWriter, 0.3));
}

/* The match of a vanished reader going away after a write gave its index
 * back does not give the index back a second time: the writer goes on
 * counting the index of the reader that keeps it, and so on filtering for
 * it. */
TEST_F(PsWriterFilterTest, AVanishedReadersMatchGoingAwayLeavesTheOtherIndicesCounted)
{
    DataSocket gone, kept;
    ASSERT_TRUE(gone.bound() && kept.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    const REDAWeakReference goneReader = addReader(0x80000104u, gone, "even");
    addReader(0x80000204u, kept, "atleast 3");
    removeRemoteReaderRecord(goneReader);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_EQ(1, write(h, 4));
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });

    const MIGRtpsGuid guid = guidOf(0x80000104u);
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderPairInWrrTable(service, &guid, kWriter, "test",
                                                                    worker))
            << log.text();
    }
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(6, g_evaluations);
    EXPECT_EQ((std::vector<uint32_t>{4, 3, 4, 5}), kept.values(kWriter, 1.0));
}

/* A filter type going away takes its readers' filters with it: their
 * matches lose the compiled filter and the index, the writer frees the
 * index and forgets the filtered record, and the readers receive every
 * sample; readers of another type stay filtered. A writer being destroyed
 * keeps its index and record. */
TEST_F(PsWriterFilterTest, AFilterTypeGoingAwayUnfiltersItsReadersOnly)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Range", compile, evaluateSample, finalize, evaluateSerialized));
    int reason = 0;
    DataSocket even, atLeast3, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    addReader(0x80000104u, even, "even");
    addReader(0x80000204u, atLeast3, "atleast 3", "Range");
    addReader(0x80000304u, all, nullptr);
    const uint32_t rangeIndex = filterIndexOf(0x80000204u);
    const uint32_t parityIndex = filterIndexOf(0x80000104u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, parityIndex);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, rangeIndex);
    ASSERT_EQ(2, filteredRecordCount());

    const REDAWeakReference parity = typeOf("Parity");
    for (int round = 0; round < 2; ++round) { /* the second finds nothing more to do */
        SCOPED_TRACE(round);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_FALSE(log.contains("!")) << log.text();
        const Match gone = matchOf(0x80000104u);
        EXPECT_EQ(nullptr, gone.rw.contentFilterPolicy);
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, gone.rw.filterIndex);
        const Match kept = matchOf(0x80000204u);
        EXPECT_NE(nullptr, kept.rw.contentFilterPolicy);
        EXPECT_EQ(rangeIndex, kept.rw.filterIndex);
        EXPECT_EQ(1, filteredRecordCount());
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });
    }

    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(6, g_evaluations); /* the Range reader only */
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));

    /* the freed index goes to the next filtered reader; the writer service
     * forgot it for the unfiltered one, which still receives everything */
    DataSocket atLeast5;
    ASSERT_TRUE(atLeast5.bound());
    addReader(0x80000404u, atLeast5, "atleast 5", "Range");
    EXPECT_EQ(parityIndex, filterIndexOf(0x80000404u));
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{5}), atLeast5.values(kWriter, 0.3));

    /* a writer being destroyed: the policy goes, the index and the record
     * stay for the destruction */
    int32_t state = 0;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        state = w->writer.state;
        w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING;
    });
    const REDAWeakReference range = typeOf("Range");
    EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, nullptr, &range, worker));
    EXPECT_EQ(nullptr, matchOf(0x80000204u).rw.contentFilterPolicy);
    EXPECT_EQ(nullptr, matchOf(0x80000404u).rw.contentFilterPolicy);
    EXPECT_EQ(2, filteredRecordCount());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(2, w->assignedFilterCount);
        w->writer.state = state;
    });
    void *object = nullptr;
    EXPECT_TRUE(
        PRESParticipant_unregisterContentFilterType(participant, &reason, "Range", &object, worker));
}

/* A filter type going away while another thread copies the match records
 * (as the remote-endpoint change paths and the activity check do, checked
 * by the record's epoch): the compiled filter and the index it takes from
 * each of its readers' matches are stored while a copy may read them (a
 * plain store there is a data race ThreadSanitizer reports), and every
 * such reader is left unfiltered, the other type's reader filtered. */
TEST_F(PsWriterFilterTest, AFilterTypeGoingAwayWhileMatchesAreCopiedUnfiltersItsReaders)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Range", compile, evaluateSample, finalize, evaluateSerialized));
    makeFilteringWriter(false, false);
    DataSocket sockets[4];
    const uint32_t parityOids[3] = {0x80000104u, 0x80000204u, 0x80000304u};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sockets[i].bound());
        addReader(parityOids[i], sockets[i], "even");
    }
    ASSERT_TRUE(sockets[3].bound());
    addReader(0x80000404u, sockets[3], "atleast 3", "Range");
    const uint32_t rangeIndex = filterIndexOf(0x80000404u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, rangeIndex);
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    const REDAWeakReference parity = typeOf("Parity");
    int reason = PRES_RETCODE_ERROR;
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    copier.stop();
    for (uint32_t oid : parityOids) {
        const Match m = matchOf(oid);
        EXPECT_EQ(nullptr, m.rw.contentFilterPolicy) << std::hex << oid;
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, m.rw.filterIndex) << std::hex << oid;
    }
    EXPECT_NE(nullptr, matchOf(0x80000404u).rw.contentFilterPolicy);
    EXPECT_EQ(rangeIndex, filterIndexOf(0x80000404u));
    void *object = nullptr;
    EXPECT_TRUE(
        PRESParticipant_unregisterContentFilterType(participant, &reason, "Range", &object, worker));
}

/* A filter type going away also takes the compiled filters of its
 * readers that hold no filter index (their writer does not filter itself,
 * or its indices are all taken): each is finalized during the type's
 * fan-out and its match left without a policy, so a later removal of the
 * reader no longer calls the finalize of a type that is gone. */
struct IndexlessCase {
    const char *name;
    bool writerFilters;
    int32_t maxFilters; /* 0: the default */
    int indexed;        /* the readers that got an index */
};
class PsWriterFilterIndexless : public PsWriterFilterTest,
                                public ::testing::WithParamInterface<IndexlessCase> {};

TEST_P(PsWriterFilterIndexless, AFilterTypeGoingAwayFinalizesTheReadersItCompiled)
{
    const IndexlessCase &c = GetParam();
    maxFilters = c.maxFilters;
    DataSocket first, second;
    ASSERT_TRUE(first.bound() && second.bound());
    if (c.writerFilters) {
        makeFilteringWriter(false, false);
    } else {
        makeWriter(kWriter, true);
    }
    const uint32_t oids[2] = {0x80000104u, 0x80000204u};
    addReader(oids[0], first, "even");
    addReader(oids[1], second, "atleast 3");
    int indexed = 0;
    for (uint32_t oid : oids) {
        ASSERT_NE(nullptr, matchOf(oid).rw.contentFilterPolicy);
        if (filterIndexOf(oid) != PRES_PS_SERVICE_NO_FILTER_INDEX) ++indexed;
    }
    ASSERT_EQ(c.indexed, indexed);

    g_finalizes = 0;
    const REDAWeakReference parity = typeOf("Parity");
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        int reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    for (uint32_t oid : oids) {
        EXPECT_EQ(nullptr, matchOf(oid).rw.contentFilterPolicy) << std::hex << oid;
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid)) << std::hex << oid;
    }
    EXPECT_EQ(2, g_finalizes);
    EXPECT_EQ(0, filteredRecordCount());

    const MIGRtpsGuid gone = guidOf(oids[1]);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &gone, worker));
    EXPECT_EQ(2, g_finalizes);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PsWriterFilterIndexless,
    ::testing::Values(IndexlessCase{"AWriterThatDoesNotFilter", false, 0, 0},
                      IndexlessCase{"AWriterWhoseIndicesAreTaken", true, 1, 1}),
    [](const ::testing::TestParamInfo<IndexlessCase> &i) { return std::string(i.param.name); });

/* A filter the history cannot run fails the write with the step's
 * message and nothing is sent; later writes are filtered again. */
TEST_F(PsWriterFilterTest, AFilterThatCannotRunFailsTheWrite)
{
    DataSocket even;
    ASSERT_TRUE(even.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, true);
    addReader(0x80000104u, even, "even");
    REDASequenceNumber lastBefore = {0, 0};
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->historyDriver->hasPlainCdrEncapsulation = 0; /* no plain CDR to filter on */
        lastBefore = w->write.highestSn[0];
    });
    PRESPsWriter *h = handleOf(writer);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    int32_t reason = 0;
    EXPECT_EQ(0, write(h, 2, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("filter remote readers (unkeyed)")) << log.text();
    EXPECT_TRUE(log.contains("CDR encapsulation support is required")) << log.text();
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(lastBefore.high, w->write.highestSn[0].high);
        EXPECT_EQ(lastBefore.low, w->write.highestSn[0].low); /* nothing handed on */
        w->historyDriver->hasPlainCdrEncapsulation = 1;
    });
    EXPECT_TRUE(even.values(kWriter, 0.5).empty());
    /* the writer goes on: the next write is filtered and sent */
    ASSERT_EQ(1, write(h, 3)) << log.text();
    ASSERT_EQ(1, write(h, 4)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 1.0));
}

/* A repair request for a filtered reader that matched after the sample
 * was written, from a writer that refilters on demand: the writer
 * service's data request finds the reader's filtered record (under the
 * selectors linking gave it) and hands the reader's filter to the
 * history, which evaluates it on the stored sample. */
TEST_F(PsWriterFilterTest, ADataRequestRefiltersWithTheReadersFilter)
{
    transientLocal = true; /* the sample stays for the late reader */
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        w->qos.history.refilter = 2;
        w->historyDriver->property.refilterKind = 2;
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, write(h, 3)); /* number 1, before any reader */
    DataSocket even;
    ASSERT_TRUE(even.bound());
    addReader(0x80000104u, even, "even");
    const uint32_t index = filterIndexOf(0x80000104u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* the record linking made, and its selectors */
    bool recorded = false;
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            service->filteredWriterRemoteReaderCursor[0], &c, nullptr, worker));
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(c));
            if (key->filterIndex == index) recorded = true;
        }
        REDACursor_finish(c);
    }
    ASSERT_TRUE(recorded);

    g_evaluations = 0;
    LogCapture log;
    const DataRequest r = requestStored(writer, index, 0x80000104u, 1, {0, 0});
    ASSERT_EQ(1, r.requested) << log.text();
    ASSERT_EQ(1, r.found) << log.text();
    EXPECT_TRUE(r.sample);
    EXPECT_EQ(1, r.returned);
    EXPECT_EQ(1, r.evaluations) << log.text();
    EXPECT_FALSE(log.contains("no policy to refilter")) << log.text();
    EXPECT_EQ(0u, r.result.state & 1u);  /* a verdict for this reader */
    EXPECT_EQ(1u, r.result.status & 1u); /* 3 is odd: dropped */
}

/* A writer that refilters nothing leaves the samples it stored before a
 * filtered reader matched unjudged for that reader: a repair of one gets
 * no verdict, whatever the writer's last write decided for the reader;
 * the samples written since carry their own verdicts. */
TEST_F(PsWriterFilterTest, ASampleTheHistoryNeverJudgedGetsNoVerdict)
{
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_NONE;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, write(h, 2)); /* number 1, before the reader */
    DataSocket even;
    ASSERT_TRUE(even.bound());
    const uint32_t oid = 0x80000104u;
    addReader(oid, even, "even");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    struct Step {
        uint32_t value;    /* written next, as number 2, then 3 */
        int verdicts[3];   /* of numbers 1 to 3: 1 dropped, 0 passed, -1 none */
    };
    const Step steps[] = {{3, {-1, 1, -1}}, {4, {-1, 1, 0}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.value);
        LogCapture log;
        ASSERT_EQ(1, write(h, step.value)) << log.text();
        for (int64_t sn = 1; sn <= 3; ++sn) {
            EXPECT_EQ(step.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 1.0));
}

}  // namespace

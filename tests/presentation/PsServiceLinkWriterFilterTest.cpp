/* Linking remote readers whose content filter the writer evaluates, on a
 * real participant and service (PsServiceLinkWriterFixture.h): changed
 * filters, refreshes while matches are copied and failed links leave the
 * pair whole or nothing behind. */
#include "PsServiceLinkWriterSteps.h"

#include <gtest/gtest.h>

namespace {

/* A writer and remote readers filtered by the VALUE_IS class, whose
 * compile takes over the filter it is handed when the new expression
 * compiles (a failed compile leaves it to the caller). */
class PsServiceLinkWriterReaderFilterTest
    : public LinkWriterSteps<valueis::Registered<PsServiceLinkWriterFixture>> {
protected:
    /* The reader's filter becomes expression (kept by the caller). */
    void setReaderFilter(const REDAWeakReference &reader, char *expression)
    {
        static char topic[] = "FilteredA", related[] = "A";
        static char className[] = "VALUE_IS";
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [&](PRESPsServiceRemoteReaderRW *rw) {
                PRESContentFilterProperty &p = rw->contentFilterProperty;
                std::memset(&p, 0, sizeof p);
                p.contentFilterTopicName = topic;
                p.relatedTopicName = related;
                p.filterClassName = className;
                p.filterExpression = expression;
            },
            worker);
    }
};

/* A matched reader whose changed filter does not compile for the writer
 * is served without a filter: the pair keeps no policy of its old filter,
 * which the failed compile left to be finalized, and removing the reader
 * finalizes nothing twice. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AChangedFilterThatDoesNotCompileLeavesNoOldPolicy)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    static char two[] = "id = 2", unreadable[] = "id is two";
    setReaderFilter(reader, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    ASSERT_NE(nullptr, matches()[0].rw.contentFilterPolicy) << log.text();

    log.clear();
    setReaderFilter(reader, unreadable);
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    EXPECT_TRUE(log.contains("failed to create a content filter policy")) << log.text();
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(nullptr, m[0].rw.contentFilterPolicy);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* A matched reader refreshed again and again while its match records are
 * copied, its filter kept, changed, refused, gained and dropped in turn:
 * the pair ends as the last filter has it. */
TEST_F(PsServiceLinkWriterReaderFilterTest, RefreshesWhileMatchesAreCopiedLeaveThePairWhole)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    static char one[] = "id = 1", two[] = "id = 2", unreadable[] = "id is two";
    setReaderFilter(reader, two);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    /* kept, changed, refused, gained, dropped (no filter at all), gained */
    char *const filters[] = {two, one, unreadable, two, nullptr, one};
    refreshWhileMatchesAreCopied(service, factory, worker, reader, writer, 6, [&](int k) {
        if (filters[k] != nullptr) {
            setReaderFilter(reader, filters[k]);
            return;
        }
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], reader,
            [](PRESPsServiceRemoteReaderRW *rw) {
                std::memset(&rw->contentFilterProperty, 0, sizeof rw->contentFilterProperty);
            },
            worker);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    ASSERT_NE(nullptr, m[0].rw.contentFilterPolicy);
    EXPECT_TRUE(m[0].rw.contentFilterPolicy->doFilter);
    EXPECT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, m[0].rw.filterIndex);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
}

/* Every allocation of linking a remote reader with the writer failing in
 * turn (a best-effort, a reliable and a filtered reader), on a worker
 * new to the tables: the worker's
 * areas as they were, and what the failed link kept goes with the
 * reader's removal (no match left, the writer's matched count back to
 * 0); linked again without failure the pair is matched as in a complete
 * run. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AFailedLinkLeavesNothingTheRemovalDoesNotTakeBack)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    static char two[] = "id = 2";
    struct Case {
        const char *what;
        uint32_t oid;
        bool reliable;
        char *filter;
        uint32_t mask;
    } cases[] = {
        {"best-effort reader", 0x80000004, false, nullptr, PRES_PS_SERVICE_MATCH_BEST_EFFORT},
        {"reliable reader", 0x80000104, true, nullptr, PRES_PS_SERVICE_MATCH_RELIABLE},
        {"filtered reliable reader", 0x80000204, true, two, PRES_PS_SERVICE_MATCH_RELIABLE},
    };
    for (const Case &c : cases) {
        RemoteReader d;
        d.oid = c.oid;
        d.reliable = c.reliable;
        d.port = socket.port();
        const REDAWeakReference reader = addRemoteReader(d);
        if (c.filter != nullptr) setReaderFilter(reader, c.filter);
        /* the pair as a complete link leaves it */
        sweepReaderLink(c.what, reader, guidOf(c.oid), writer,
                        [&](const Match &m, const char *when, int step) {
                            EXPECT_EQ(c.mask, m.rw.serviceMask) << c.what << when << step;
                            EXPECT_EQ(c.filter != nullptr, m.rw.contentFilterPolicy != nullptr)
                                << c.what << when << step;
                        });
        if (HasFailure()) return;
    }
}

/* Every allocation of linking an enabled writer with the known remote
 * readers (a best-effort, a reliable and a filtered one) failing in
 * turn, on a worker new to the tables: the worker's areas as they were, and what the failed link kept
 * goes with the writer's matches (no record left, the match count and
 * the writer's matched count back to 0); linked again without failure
 * every pair is matched as in a complete run. */
TEST_F(PsServiceLinkWriterReaderFilterTest, AFailedWriterLinkLeavesNothingItsRemovalDoesNotTakeBack)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    constexpr uint32_t kWriter = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriter, true);
    static char two[] = "id = 2";
    const struct {
        uint32_t oid;
        bool reliable;
        char *filter;
    } readers[] = {
        {0x80000004, false, nullptr}, {0x80000104, true, nullptr}, {0x80000204, true, two}};
    for (const auto &r : readers) {
        RemoteReader d;
        d.oid = r.oid;
        d.reliable = r.reliable;
        d.port = socket.port();
        const REDAWeakReference wr = addRemoteReader(d);
        if (r.filter != nullptr) setReaderFilter(wr, r.filter);
    }
    const int32_t pairs = static_cast<int32_t>(sizeof readers / sizeof readers[0]);
    auto expectLinked = [&](const char *when, int step) {
        const std::vector<Match> m = matches();
        ASSERT_EQ(static_cast<size_t>(pairs), m.size()) << when << step;
        for (const Match &x : m) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state)
                << when << step << " reader " << x.key.remoteGuid.objectId;
        }
        EXPECT_EQ(pairs, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]) << when << step;
        EXPECT_EQ(pairs, publicationMatched(writer).currentCount) << when << step;
    };
    auto expectRemoved = [&](const char *when, int step) {
        ASSERT_EQ(1,
                  PRESPsService_removeLocalEndpointMatches(service, true, kWriter, "test", worker))
            << when << step;
        EXPECT_TRUE(matches().empty()) << when << step;
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]) << when << step;
        EXPECT_EQ(0, publicationMatched(writer).currentCount) << when << step;
    };
    for (jixtest::AllocationFailureSweep sweep("linkToRemoteReader", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        /* a worker new to the tables: each cursor is made at its first use */
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int linked = PRESPsService_linkToRemoteReader(service, &writer, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, linked) << log.text();
            expectLinked("complete run ", sweep.step());
            expectRemoved("complete run ", sweep.step());
        } else {
            expectRemoved("failed at ", sweep.step());
            EXPECT_EQ(1, PRESPsService_linkToRemoteReader(service, &writer, fresh))
                << "again after " << sweep.step() << log.text();
            expectLinked("again after ", sweep.step());
            expectRemoved("again after ", sweep.step());
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
        if (HasFailure()) return;
    }
}

}  // namespace

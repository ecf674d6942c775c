/* A changed remote reader judged again against the local writers it is
 * linked with, on the writer-side linking fixture (a real participant and
 * service, writers registered with the real reliable and best-effort
 * writer services of a facade over UDPv4 on 127.0.0.1). The remote
 * reader's record is changed in place as its assertion would change it,
 * then the modify-remote event is run as the event thread runs it; the
 * reader's locators are UDP sockets of the test, which see the writer
 * services' HEARTBEATs. */
#include "PsServiceLinkWriterFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilterType.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"

#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace linkwriter;

using modifyremote::countOf;
class PsServiceMatchModifyRemoteReaderTest : public PsServiceLinkWriterFixture {
protected:
    template <typename Change>
    void changeReader(const REDAWeakReference &wr, Change change)
    {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(service->remoteReaderCursor[0], wr, change, worker);
    }
    void runModifyEvent(const REDAWeakReference &wr, uint32_t oid)
    {
        modifyremote::runModifyEvent(service, wr, oid, worker);
    }

    int modify(const REDAWeakReference &wr, uint32_t oid = 0x80000004)
    {
        PRESPsServiceEndpointEventStorage e = {};
        e.record = wr;
        e.objectId = oid;
        return PRESPsService_modifyRemoteReaderInWrrTable(service, &e, worker);
    }
};

/* A reader that moves to another locator: every matched writer asserts it
 * again (one line per writer and service) and talks to the new port; no
 * status moves. */
TEST_F(PsServiceMatchModifyRemoteReaderTest, NewUnicastLocatorsAreAssertedAgainByEveryWriter)
{
    ReaderSocket before, after;
    ASSERT_TRUE(before.bound() && after.bound());
    const REDAWeakReference reliable = makeWriter(0x80000003, true);
    const REDAWeakReference bestEffort = makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = before.port();
    const REDAWeakReference reader = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(2u, matches().size()); /* the best-effort writer's record is unmatched */
    ASSERT_TRUE(before.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    changeReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) {
        rw->unicastLocator.locators.locators[0] = socketLocator(after.port());
    });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    runModifyEvent(reader, 0x80000004);
    const std::string text = log.text();
    EXPECT_EQ(1u, countOf(text, "local 0x80000003 in reliable writer service")) << text;
    EXPECT_EQ(0u, countOf(text, "local 0x80000103")) << text;
    EXPECT_FALSE(log.contains("liveliness change")) << text;
    EXPECT_FALSE(log.contains("remove remote")) << text;
    /* the next sample (never acknowledged) is announced at the new port */
    PRESPsWriter *h = nullptr;
    withWriter(reliable, [&](PRESPsServiceWriterRW *w) { h = &w->writer; });
    uint32_t value = 7;
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr,
                                            worker));
    EXPECT_TRUE(after.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));
    const std::vector<Match> m = matches();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[1].rw.state);
    EXPECT_EQ(1, publicationMatched(reliable).totalCount);
    EXPECT_EQ(1, publicationMatched(reliable).currentCount);
    EXPECT_EQ(0, publicationMatched(bestEffort).totalCount);
    withWriter(bestEffort, [](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->statuses.offeredIncompatibleQos.totalCount); /* from linking only */
    });
}

/* A requested deadline shorter than the offered one: OFFERED_INCOMPATIBLE_QOS
 * with the deadline policy and ACTIVE_DELETED at that writer, the other
 * writer's pair refreshed; undone, the pair returns as NEW_ACTIVE. */
TEST_F(PsServiceMatchModifyRemoteReaderTest, AnIncompatibleDeadlineUnmatchesOneWriterAndUndoneReturns)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference slow = makeWriter(0x80000003, true);
    const REDAWeakReference fast = makeWriter(0x80000103, true);
    withWriter(slow, [](PRESPsServiceWriterRW *w) { w->qos.deadline = {5, 0}; });
    withWriter(fast, [](PRESPsServiceWriterRW *w) { w->qos.deadline = {1, 0}; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(2u, matches().size());
    ASSERT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);

    changeReader(reader, [](PRESPsServiceRemoteReaderRW *rw) { rw->deadline = {2, 0}; });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, modify(reader)) << log.text();
    std::vector<Match> m = matches();
    ASSERT_EQ(2u, m.size()) << log.text();
    EXPECT_EQ(0x80000003u, m[0].key.localOid);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[0].rw.state);
    EXPECT_EQ(0u, m[0].rw.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
    EXPECT_EQ(1u, countOf(log.text(), "writer liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_EQ(1u, countOf(log.text(), "local 0x80000103 in reliable writer service")) << log.text();
    withWriter(slow, [](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->statuses.offeredIncompatibleQos.totalCount);
        EXPECT_EQ(PRES_QOS_POLICY_ID_DEADLINE, w->statuses.offeredIncompatibleQos.lastPolicyId);
        EXPECT_EQ(0, w->statuses.publicationMatched.currentCount);
    });
    withWriter(fast, [](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(0, w->statuses.offeredIncompatibleQos.totalCount);
        EXPECT_EQ(1, w->statuses.publicationMatched.currentCount);
    });
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);

    changeReader(reader, [](PRESPsServiceRemoteReaderRW *rw) {
        rw->deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    });
    log.clear();
    ASSERT_EQ(1, modify(reader)) << log.text();
    m = matches();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
    EXPECT_EQ(1u, countOf(log.text(), "writer liveliness change to NEW_ACTIVE")) << log.text();
    EXPECT_EQ(2, publicationMatched(slow).totalCount);
    EXPECT_EQ(1, publicationMatched(slow).currentCount);
    EXPECT_EQ(1, publicationMatched(fast).totalCount);
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));
}

/* Every allocation of judging a changed remote reader again failing in
 * turn, the change unmatching one of two writers (each run starts from
 * both matched): each run leaves the worker's areas as they were, and a
 * failed run judged again without failure ends as a complete run does
 * (the records' states, both writers' matched counts and the service's
 * match count); the reader's removal then takes every pair out. */
TEST_F(PsServiceMatchModifyRemoteReaderTest, AFailedJudgementJudgedAgainEndsAsACompleteOne)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference slow = makeWriter(0x80000003, true);
    const REDAWeakReference fast = makeWriter(0x80000103, true);
    withWriter(slow, [](PRESPsServiceWriterRW *w) { w->qos.deadline = {5, 0}; });
    withWriter(fast, [](PRESPsServiceWriterRW *w) { w->qos.deadline = {1, 0}; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(2u, matches().size());
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const JIXNtpTime shorter = {2, 0};
    struct Case {
        const char *what;
        JIXNtpTime from, to;
        int32_t slowState; /* after the change */
    } cases[] = {
        {"unmatch", infinite, shorter, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED},
    };
    auto setDeadline = [&](const JIXNtpTime &t) {
        changeReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) { rw->deadline = t; });
    };
    for (const Case &c : cases) {
        const bool slowMatched = c.slowState == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        for (jixtest::AllocationFailureSweep sweep(c.what, 2000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            LogCapture log;
            setDeadline(c.from);
            ASSERT_EQ(1, modify(reader)) << c.what << " set-up " << sweep.step() << log.text();
            setDeadline(c.to);
            jixtest::AreaEntries held(worker);
            sweep.arm();
            const int judged = modify(reader);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged())
                << c.what << " step " << sweep.step() << ": " << held.now();
            if (complete) {
                EXPECT_EQ(1, judged) << c.what << log.text();
            } else {
                ASSERT_EQ(1, modify(reader))
                    << c.what << " again after " << sweep.step() << log.text();
            }
            const std::vector<Match> m = matches();
            ASSERT_EQ(2u, m.size()) << c.what << " step " << sweep.step();
            EXPECT_EQ(c.slowState, m[0].rw.state) << c.what << " step " << sweep.step();
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state)
                << c.what << " step " << sweep.step();
            EXPECT_EQ(slowMatched ? 1 : 0, publicationMatched(slow).currentCount)
                << c.what << " step " << sweep.step();
            EXPECT_EQ(1, publicationMatched(fast).currentCount)
                << c.what << " step " << sweep.step();
            EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
                << c.what << " step " << sweep.step();
            if (HasFatalFailure()) return;
        }
    }
    LogCapture log;
    const MIGRtpsGuid guid = guidOf(d.oid);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_TRUE(matches().empty());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(0, publicationMatched(slow).currentCount);
    EXPECT_EQ(0, publicationMatched(fast).currentCount);
}

/* Nothing to judge: a reader not ready, a vanished reader, a reader
 * without match records. */
TEST_F(PsServiceMatchModifyRemoteReaderTest, NothingToJudgeIsASuccess)
{
    makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    const REDAWeakReference reader = addRemoteReader(d);
    EXPECT_EQ(1, modify(reader)); /* no records yet */
    EXPECT_EQ(0u, matches().size());
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    changeReader(reader, [](PRESPsServiceRemoteReaderRW *rw) {
        rw->asserted = 0;
        rw->deadline = {0, 1};
    });
    LogCapture log;
    EXPECT_EQ(1, modify(reader));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches().at(0).rw.state);
    REDAWeakReference gone = reader;
    gone.epoch += 1000;
    EXPECT_EQ(1, modify(gone));
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
}

/* A filter type whose compiled filters pass everything. */
void *compilePassAll(int32_t, void *, const char *, const char **, int32_t, void *, const char *,
                     void *previous, int32_t *error)
{
    delete static_cast<int *>(previous);
    *error = 0;
    return new int(1);
}
int evaluatePassAll(int32_t, void *, void *, const void *, const void *) { return 1; }
void finalizePassAll(int32_t, void *, void *compiled) { delete static_cast<int *>(compiled); }

class PsServiceMatchModifyFilteredReaderTest : public PsServiceMatchModifyRemoteReaderTest {
protected:
    void SetUp() override
    {
        PsServiceMatchModifyRemoteReaderTest::SetUp();
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compilePassAll;
        f.evaluate = evaluatePassAll;
        f.finalize = finalizePassAll;
        int reason = 0;
        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, "All", &f, 0, worker));
    }
    void TearDown() override
    {
        int reason = 0;
        void *object = nullptr;
        EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, "All",
                                                                &object, worker));
        PsServiceMatchModifyRemoteReaderTest::TearDown();
    }
    /* The reader's filter, packed as the remote endpoint assertion stores it. */
    void setFilter(PRESPsServiceRemoteReaderRW *rw)
    {
        packed.push_back(std::string("FilteredA") + '\0' + "A" + '\0' + "All" + '\0' + "x > 1" +
                         '\0');
        char *base = &packed.back()[0];
        PRESContentFilterProperty &p = rw->contentFilterProperty;
        std::memset(&p, 0, sizeof p);
        p.contentFilterTopicName = base;
        p.relatedTopicName = base + 10;
        p.filterClassName = base + 12;
        p.filterExpression = base + 16;
        p.totalLength = static_cast<uint32_t>(packed.back().size());
    }
    int32_t filteredRecords()
    {
        REDACursor *c =
            PRESTest_startCursor(service->filteredWriterRemoteReaderCursor[1], "f", worker);
        if (c == nullptr) return -1;
        const int32_t n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }
    std::deque<std::string> packed;
};

/* A reader that drops its content filter: the pair's filter index goes
 * back to the writer, its filtered record and policy go, and the reader
 * is asserted again with the writer service, still matched. */
TEST_F(PsServiceMatchModifyFilteredReaderTest, ADroppedFilterGivesTheIndexAndRecordBack)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    changeReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) { setFilter(rw); });
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << quiet.text();
    }
    std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, m[0].rw.filterIndex);
    ASSERT_NE(nullptr, m[0].rw.contentFilterPolicy);
    ASSERT_EQ(1, filteredRecords());

    changeReader(reader, [](PRESPsServiceRemoteReaderRW *rw) {
        std::memset(&rw->contentFilterProperty, 0, sizeof rw->contentFilterProperty);
    });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, modify(reader)) << log.text();
    m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, m[0].rw.filterIndex);
    EXPECT_EQ(nullptr, m[0].rw.contentFilterPolicy);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_EQ(0, filteredRecords());
    EXPECT_EQ(1u, countOf(log.text(), "local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();
    EXPECT_EQ(1, publicationMatched(writer).currentCount);

    /* the index is free again: the filter back takes one */
    changeReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) { setFilter(rw); });
    ASSERT_EQ(1, modify(reader)) << log.text();
    m = matches();
    EXPECT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, m.at(0).rw.filterIndex);
    EXPECT_EQ(1, filteredRecords());
    changeReader(reader, [](PRESPsServiceRemoteReaderRW *rw) {
        std::memset(&rw->contentFilterProperty, 0, sizeof rw->contentFilterProperty);
    });
    ASSERT_EQ(1, modify(reader)) << log.text();
    EXPECT_EQ(0, filteredRecords());
}

}  // namespace

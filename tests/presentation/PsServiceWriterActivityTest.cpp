/* The writer activity callbacks the reliable writer service makes into the
 * service, on a real participant and service: a reliable writer enabled
 * by the service's enabling and a remote reader linked with it through the
 * real reliable writer service (which itself reports the writer's first
 * acknowledgment mode through the callback), then the slots of the
 * service's writer activity listener called as that service calls them,
 * also under allocation failures. */
#include "FreshWorkerSweep.h"
#include "PsServiceLinkWriterFixture.h"
#include "support/FailureSweep.h"

#include "datastruct/OrderedDataType.h"
#include "presentation/PsServiceMatchRemove.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace linkwriter;

constexpr uint32_t kWriterOid = 0x80000003;
constexpr uint32_t kReaderOid = 0x80000004;

/* A listener that reads (and clears) its writer's activity status from
 * inside the call, as an application's listener does. */
struct ActivityReadings {
    std::vector<std::string> calls; /* "given <change> read <result> <change>" */
};
ActivityReadings *g_readings = nullptr;

void onActivityReading(PRESPsWriterListener *, PRESPsWriter *w,
                       const PRESReliableReaderActivityChangedStatus *s, REDAWorker *worker)
{
    PRESReliableReaderActivityChangedStatus read = {};
    const int result = PRESPsWriter_getLivelinessChangedStatus(w, &read, 1, worker);
    g_readings->calls.push_back("given " + std::to_string(s->inactiveCountChange) + " read " +
                                std::to_string(result) + " " +
                                std::to_string(result == 1 ? read.inactiveCountChange : -99));
}

class PsServiceWriterActivityTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        ASSERT_TRUE(socket.bound());
        writer = makeWriter(kWriterOid, true);
        RemoteReader d;
        d.oid = kReaderOid;
        d.port = socket.port();
        d.appAck = appAckReader;
        d.historyTracking = readerTracking;
        reader = addRemoteReader(d);
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << quiet.text();
        ASSERT_EQ(1u, matches().size());
        ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches()[0].rw.state);
        /* the reader information the writer service was given */
        const PRESPsServiceMatchKey key = {guidOf(kReaderOid), kWriterOid};
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        REDAWeakReference match;
        ASSERT_TRUE(REDACursor_getWeakReference(c, nullptr, &match));
        REDACursor_finish(c);
        std::memset(&info, 0, sizeof info);
        std::memcpy(info.octet, &match, sizeof match);
    }

    const COMMENDWriterActivityListener &slots()
    {
        return service->commendListeners.writerActivityListener;
    }

    PRESReliableReaderActivityChangedStatus activity()
    {
        PRESReliableReaderActivityChangedStatus s = {};
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            s = w->statuses.reliableReaderActivityChanged;
        });
        return s;
    }

    void setMatchState(int32_t state)
    {
        const PRESPsServiceMatchKey key = {guidOf(kReaderOid), kWriterOid};
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        rw->state = state;
        REDACursor_finish(c);
    }

    COMMENDWriterHandle handle(int32_t session)
    {
        COMMENDWriterHandle h;
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.word, &writer, sizeof writer);
        h.word[4] = session;
        return h;
    }

    /* The real memory history's session 0. */
    WriterHistorySession session0()
    {
        WriterHistorySession s = {};
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            s = h->sessionManager->sessions[0];
        });
        return s;
    }

    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        if (appAckWriter) p->reliability.acknowledgmentKind = 1;
        if (answersTopicQueries) {
            /* a second history session for the answers */
            p->durability.kind = 1;
            p->topicQueryDispatch.enable = 1;
            p->topicQueryDispatch.publicationPeriod = {3600, 0};
            p->topicQueryDispatch.samplesPerPeriod = -1;
        }
    }

    /* The application-acknowledging readers the writer's history tracks. */
    int32_t trackedReaders()
    {
        int32_t n = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            auto *h = static_cast<WriterHistoryMemory *>(w->historyDriver->history);
            n = h->remoteReaderManager == nullptr
                    ? 0
                    : WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
                          h->remoteReaderManager);
        });
        return n;
    }

    /* What the fixture makes, set before SetUp. */
    bool answersTopicQueries = false;
    bool appAckWriter = false;
    bool appAckReader = false;
    int32_t readerTracking = 0;
    ReaderSocket socket;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    COMMENDRemoteReaderInfo info;
};

/* The writer asks for application acknowledgment; the reader gives it
 * (as it announced) with a tracking value of the case (1 without one). */
class PsServiceWriterActivityTrackingTest : public PsServiceWriterActivityTest,
                                            public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override
    {
        appAckWriter = true;
        appAckReader = true;
        readerTracking = tracking();
        PsServiceWriterActivityTest::SetUp();
    }
    virtual int32_t tracking() { return GetParam(); }
};
class PsServiceWriterActivityTrackedTest : public PsServiceWriterActivityTrackingTest {
protected:
    int32_t tracking() override { return 1; }
};

/* One step of a reliable reader's activity: the slot called, its result,
 * the match state and the writer's reliable-reader activity status after
 * it, and the liveliness line printed (empty: none). */
struct ActivityStep {
    bool active;
    int result;
    int32_t state;
    int32_t activeCount, inactiveCount, activeChange, inactiveChange;
    const char *line;
};

TEST_F(PsServiceWriterActivityTest, InactiveAndActiveTransitionsReachTheReliableReaderActivity)
{
    /* Linking reported the match as a new active reader. */
    PRESReliableReaderActivityChangedStatus s = activity();
    EXPECT_EQ(1, s.activeCount);
    EXPECT_EQ(0, s.inactiveCount);
    const ActivityStep steps[] = {
        {true, 1, 1, 1, 0, 1, 0, ""}, /* already active: nothing */
        {false, 1, 2, 0, 1, 0, 1, "writer liveliness change to BECAME_INACTIVE"},
        {false, 1, 2, 0, 1, 0, 1, ""}, /* already inactive: nothing */
        {true, 1, 1, 1, 0, 1, 0, "writer liveliness change to BECAME_ACTIVE"},
    };
    PresMasks masks{0xFFFF, 0xFF};
    for (const ActivityStep &step : steps) {
        LogCapture log;
        const COMMENDWriterActivityListener &l = slots();
        const int result = step.active ? l.onRemoteReaderActive(&l, &info, worker)
                                       : l.onRemoteReaderInactive(&l, &info, worker);
        SCOPED_TRACE(std::string(step.active ? "active" : "inactive") + " " + log.text());
        EXPECT_EQ(step.result, result);
        EXPECT_EQ(step.state, matches()[0].rw.state);
        s = activity();
        EXPECT_EQ(step.activeCount, s.activeCount);
        EXPECT_EQ(step.inactiveCount, s.inactiveCount);
        /* no listener takes the status: its changes add up since the
         * match (linking's new reader counted one active) */
        EXPECT_EQ(step.activeChange, s.activeCountChange);
        EXPECT_EQ(step.inactiveChange, s.inactiveCountChange);
        if (step.line[0] != '\0') {
            EXPECT_NE(std::string::npos, log.text().find(step.line));
        } else {
            EXPECT_EQ(std::string::npos, log.text().find("liveliness change"));
        }
    }
    /* A state with bit 0x2 counts as inactive. */
    setMatchState(PRES_PS_SERVICE_MATCH_STATE_INACTIVE | 0x4);
    EXPECT_EQ(1, slots().onRemoteReaderActive(&slots(), &info, worker));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches()[0].rw.state);
    EXPECT_EQ(2, activity().activeCount);
}

/* The activity listener runs once the activity change has finished its
 * cursors: reading its own status from the call succeeds and finds the
 * change it was given taken out. */
TEST_F(PsServiceWriterActivityTest, AnActivityListenerReadsItsOwnStatusInsideTheCall)
{
    PRESPsWriterListener reading = {};
    reading.onReliableReaderActivityChanged = onActivityReading;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->listener = &reading;
        w->listenerMask = PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED;
    });
    ActivityReadings readings;
    g_readings = &readings;
    LogCapture log;
    const COMMENDWriterActivityListener &l = slots();
    EXPECT_EQ(1, l.onRemoteReaderInactive(&l, &info, worker));
    EXPECT_EQ(1, l.onRemoteReaderActive(&l, &info, worker));
    g_readings = nullptr;
    const std::vector<std::string> expected = {"given 1 read 1 0", "given -1 read 1 0"};
    EXPECT_EQ(expected, readings.calls);
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    EXPECT_EQ(0, activity().inactiveCountChange);
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        w->listener = nullptr;
        w->listenerMask = 0;
    });
}

/* Linking told the history of the reader (it has a virtual GUID and
 * acknowledges by application). With a tracking value the history stops
 * tracking it when it turns inactive and tracks it again when it is
 * active; with tracking value 0 it is never told of its activity. A call
 * that changes no state tells nothing either. */
TEST_P(PsServiceWriterActivityTrackingTest, TheHistoryFollowsATrackedReadersActivity)
{
    const bool tracked = GetParam() != 0;
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->historyTracksRemoteReaders); });
    ASSERT_EQ(1, trackedReaders());
    const COMMENDWriterActivityListener &l = slots();
    const struct {
        bool active;
        int32_t readers;
    } steps[] = {
        {true, 1},                /* already active */
        {false, tracked ? 0 : 1}, /* told 0 */
        {false, tracked ? 0 : 1}, /* already inactive: not told again */
        {true, 1},                /* told 1 */
        {true, 1},
    };
    for (const auto &step : steps) {
        LogCapture log;
        EXPECT_EQ(1, step.active ? l.onRemoteReaderActive(&l, &info, worker)
                                 : l.onRemoteReaderInactive(&l, &info, worker))
            << log.text();
        EXPECT_EQ(step.readers, trackedReaders()) << (step.active ? "active" : "inactive");
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(TrackingValues, PsServiceWriterActivityTrackingTest,
                         ::testing::Values(1, 0));

/* The remote reader's announcement changes and linking refreshes the
 * pair: the writer services are asserted again, the history is not told
 * again. One unmatch or one inactive call then stops the history tracking
 * the reader. A refresh while it is inactive keeps the pair inactive and
 * untracked; the activity callback brings both back. */
TEST_F(PsServiceWriterActivityTrackedTest, ARefreshedReaderIsTrackedOnceAndLeavesAtOnce)
{
    const COMMENDWriterActivityListener &l = slots();
    enum Step { REFRESH, INACTIVE, ACTIVE, UNMATCH };
    constexpr int32_t A = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    constexpr int32_t I = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    const struct {
        Step step;
        int32_t readers;
        int32_t state; /* 0: not checked */
        int32_t activeCount;
    } steps[] = {
        {REFRESH, 1, A, 1}, {REFRESH, 1, A, 1}, {INACTIVE, 0, I, 0}, {REFRESH, 0, I, 0},
        {ACTIVE, 1, A, 1},  {REFRESH, 1, A, 1}, {UNMATCH, 0, 0, 0},
    };
    const char *const names[] = {"refresh", "inactive", "active", "unmatch"};
    const MIGRtpsGuid readerGuid = guidOf(kReaderOid);
    ASSERT_EQ(1, trackedReaders());
    for (const auto &s : steps) {
        LogCapture log;
        int ok = 0;
        switch (s.step) {
        case REFRESH:
            ok = PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer,
                                                                  "refresh", worker);
            break;
        case INACTIVE: ok = l.onRemoteReaderInactive(&l, &info, worker); break;
        case ACTIVE: ok = l.onRemoteReaderActive(&l, &info, worker); break;
        case UNMATCH:
            ok = PRESPsService_removeRemoteReaderPairInWrrTable(service, &readerGuid, kWriterOid,
                                                                "unmatch", worker);
            break;
        }
        SCOPED_TRACE(names[s.step]);
        EXPECT_EQ(1, ok) << log.text();
        EXPECT_EQ(s.readers, trackedReaders());
        if (s.state != 0) {
            EXPECT_EQ(s.state, matches()[0].rw.state);
            EXPECT_EQ(s.activeCount, activity().activeCount);
        }
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
}

/* The history's slot refusing, swapped in for the test. */
decltype(VEXA_WriterHistory_Plugin::assertRemoteReader) g_realAssertRemoteReader = nullptr;
int refusingAssertRemoteReader(VEXA_WriterHistory_Plugin *, int *changed, void *, void *,
                               const MIGRtpsGuid *, const char *, int, int32_t, int)
{
    *changed = 0;
    return WRITERHISTORY_RETCODE_ERROR;
}

/* A history refusing to be told: the call fails with its message and the
 * new state stays, as the reliable writer service already acts on it. */
TEST_F(PsServiceWriterActivityTrackedTest, AHistoryRefusingToBeToldFailsTheCall)
{
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { plugin = w->enabled.historyPlugin; });
    ASSERT_NE(nullptr, plugin);
    g_realAssertRemoteReader = plugin->assertRemoteReader;
    plugin->assertRemoteReader = refusingAssertRemoteReader;
    const COMMENDWriterActivityListener &l = slots();
    const struct {
        bool active;
        int32_t state;
        const char *message;
    } steps[] = {
        {false, PRES_PS_SERVICE_MATCH_STATE_INACTIVE, "!assert inactive remote reader"},
        {true, PRES_PS_SERVICE_MATCH_STATE_ACTIVE, "!assert active remote reader"},
    };
    for (const auto &step : steps) {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, step.active ? l.onRemoteReaderActive(&l, &info, worker)
                                 : l.onRemoteReaderInactive(&l, &info, worker));
        EXPECT_EQ(step.state, matches()[0].rw.state);
        EXPECT_TRUE(log.contains(step.message)) << log.text();
        EXPECT_TRUE(log.debugLines().empty()) << "no status report after the failure";
    }
    plugin->assertRemoteReader = g_realAssertRemoteReader;
    EXPECT_EQ(1, trackedReaders());
}

/* A tracked reader turning inactive on a worker whose cursors are still
 * to be made, with each allocation failing in turn: the match's state, the
 * writer's reliable-reader activity status and the history's tracking of
 * the reader move together or not at all, and the worker's areas are as
 * before; the calls on the test's worker then take the pair inactive and
 * back, tracked once. */
TEST_F(PsServiceWriterActivityTrackedTest, AllocationFailuresMoveStateAndStatusTogether)
{
    const COMMENDWriterActivityListener &l = slots();
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("remote reader inactive", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        SCOPED_TRACE(sweep.step());
        ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches()[0].rw.state);
        ASSERT_EQ(1, trackedReaders());
        const PRESReliableReaderActivityChangedStatus before = activity();
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return l.onRemoteReaderInactive(&l, &info, fresh);
        });
        ASSERT_TRUE(run.made);
        const int ok = run.answer;
        const bool complete = run.complete;
        const bool inactive = matches()[0].rw.state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
        const PRESReliableReaderActivityChangedStatus after = activity();
        EXPECT_EQ(before.activeCount - (inactive ? 1 : 0), after.activeCount);
        EXPECT_EQ(before.inactiveCount + (inactive ? 1 : 0), after.inactiveCount);
        EXPECT_EQ(inactive ? 0 : 1, trackedReaders()) << "the history follows the state";
        if (ok) {
            EXPECT_TRUE(inactive);
        }
        if (complete) {
            EXPECT_EQ(1, ok);
        } else {
            ++failures;
        }
        LogCapture quiet;
        if (!inactive) {
            ASSERT_EQ(1, l.onRemoteReaderInactive(&l, &info, worker)) << quiet.text();
            EXPECT_EQ(0, trackedReaders());
        }
        ASSERT_EQ(1, l.onRemoteReaderActive(&l, &info, worker)) << quiet.text();
        EXPECT_EQ(1, trackedReaders());
        EXPECT_EQ(before.activeCount, activity().activeCount);
    }
    EXPECT_GT(failures, 1);
}

/* The writer status report comes with every inactive call while the
 * remote-status bit is on, also for a reader that was inactive already;
 * the active call and a log without the bit print none. */
TEST_F(PsServiceWriterActivityTest, TheStatusReportTellsOfEachDeactivation)
{
    /* two samples the reader (a bare socket) never acknowledges; the
     * writer keeps the last (depth 1) */
    PRESPsWriter *handle = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { handle = &w->writer; });
    ASSERT_NE(nullptr, handle);
    for (uint32_t value : {7u, 8u}) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &value,
                                                nullptr, worker))
            << reason;
    }
    const COMMENDWriterActivityListener &l = slots();
    char text[48];
    REDABuffer b = {static_cast<int32_t>(sizeof text), text};
    const MIGRtpsGuid writerGuid = guidOf(kWriterOid);
    ASSERT_NE(nullptr, REDAOrderedDataType_toStringQuadInt(&writerGuid, &b));
    const std::string writerText = text;
    b = {static_cast<int32_t>(sizeof text), text};
    const MIGRtpsGuid readerGuid = guidOf(kReaderOid);
    ASSERT_NE(nullptr, REDAOrderedDataType_toStringQuadInt(&readerGuid, &b));
    const std::string report = "PRESPsService_logWriterStatusInfo:Deactivating remote reader\n"
                               "\tLocal writer: (" + writerText + ")\n"
                               "\tWriter's first available sequence number: 2\n"
                               "\tWriter's unacknowledged sample count: 1\n"
                               "\tRemote reader: (" + std::string(text) + ")\n"
                               /* no acknowledgment yet: unknown */
                               "\tReader's lowest unacknowledged sequence number: -1\n"
                               "\tReader's max samples: 0\n"
                               "\tReader's locators: udpv4://127.0.0.1:" +
                               std::to_string(socket.port()) + "\n";
    const struct {
        bool active;
        int instrumentation;
        bool printed;
    } steps[] = {
        {false, 0xFF, true},
        {false, 0xFF, true}, /* already inactive */
        {true, 0xFF, false},
        {false, 0xF7, false}, /* without the remote-status bit */
    };
    for (const auto &step : steps) {
        PresMasks masks{0xFFFF, step.instrumentation};
        LogCapture log;
        EXPECT_EQ(1, step.active ? l.onRemoteReaderActive(&l, &info, worker)
                                 : l.onRemoteReaderInactive(&l, &info, worker));
        std::string printed;
        for (const std::string &t : log.debugLines()) printed += t;
        EXPECT_EQ(step.printed ? report : std::string(), printed)
            << (step.active ? "active " : "inactive ") << step.instrumentation;
    }
}

class PsServiceWriterActivityTwoSessionsTest : public PsServiceWriterActivityTest {
protected:
    void SetUp() override
    {
        answersTopicQueries = true;
        PsServiceWriterActivityTest::SetUp();
    }
};

/* A writer of two sessions (its own samples and topic query answers):
 * the report lists each session's numbers, separated by a comma. */
TEST_F(PsServiceWriterActivityTwoSessionsTest, TheReportListsEverySession)
{
    withWriter(writer, [](PRESPsServiceWriterRW *w) { ASSERT_EQ(2, w->sessions.count); });
    PRESPsWriter *handle = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { handle = &w->writer; });
    ASSERT_NE(nullptr, handle);
    for (uint32_t value : {7u, 8u, 9u}) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &value,
                                                nullptr, worker))
            << reason;
    }
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    const COMMENDWriterActivityListener &l = slots();
    EXPECT_EQ(1, l.onRemoteReaderInactive(&l, &info, worker));
    std::string printed;
    for (const std::string &t : log.debugLines()) printed += t;
    /* the writer keeps its last sample (depth 1); no answer was sent */
    EXPECT_NE(std::string::npos, printed.find("\tWriter's first available sequence number: 3,1\n"))
        << printed;
    EXPECT_NE(std::string::npos,
              printed.find("\tReader's lowest unacknowledged sequence number: -1,-1\n"))
        << printed;
}

TEST_F(PsServiceWriterActivityTest, UnmatchedGoneAndDisabledEndpointsAreRefused)
{
    PresMasks masks{0xFFFF, 0xFF};
    const COMMENDWriterActivityListener &l = slots();
    /* Bit 0x40000000: left alone, silently, by both. */
    setMatchState(PRES_PS_SERVICE_MATCH_STATE_REMOVING);
    {
        LogCapture log;
        EXPECT_EQ(0, l.onRemoteReaderInactive(&l, &info, worker));
        EXPECT_EQ(0, l.onRemoteReaderActive(&l, &info, worker));
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_REMOVING, matches()[0].rw.state);
        EXPECT_EQ("", log.text());
    }
    setMatchState(PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    /* A writer no longer enabled. */
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = 2; });
    {
        LogCapture log;
        EXPECT_EQ(0, l.onRemoteReaderInactive(&l, &info, worker));
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches()[0].rw.state);
        const COMMENDWriterHandle h = handle(0);
        EXPECT_EQ(0, l.onRemoteReaderAckModeChanged(&l, &h, 1, 1, worker));
        EXPECT_NE(std::string::npos, log.text().find("pres psWriter already destroyed"));
    }
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    /* A gone writer: a handle whose reference names no record. */
    {
        LogCapture log;
        COMMENDWriterHandle h = handle(0);
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        std::memcpy(h.word, &none, sizeof none);
        EXPECT_EQ(0, l.onRemoteReaderAckModeChanged(&l, &h, 1, 1, worker));
        EXPECT_NE(std::string::npos, log.text().find("!goto WR pres psWriter")) << log.text();
    }
    /* A gone match. */
    removeAll(service->writerReaderMatchCursor[0], nullptr);
    {
        LogCapture log;
        EXPECT_EQ(0, l.onRemoteReaderActive(&l, &info, worker));
        EXPECT_NE(std::string::npos,
                  log.text().find("!goto WR pres writer matching remote reader"))
            << log.text();
    }
}

TEST_F(PsServiceWriterActivityTest, TheAckModeSwitchesTheRealHistory)
{
    /* The reader acknowledges positively: linking's report left the
     * history out of keep-duration mode. */
    EXPECT_EQ(0, session0().keepDurationMode);
    const COMMENDWriterActivityListener &l = slots();
    const COMMENDWriterHandle h = handle(0);
    EXPECT_EQ(1, l.onRemoteReaderAckModeChanged(&l, &h, 0, 1, worker));
    WriterHistorySession s = session0();
    EXPECT_EQ(1, s.keepDurationMode);
    EXPECT_EQ(0, s.positiveAckExpected);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->keepDurationMode); });
    EXPECT_EQ(1, l.onRemoteReaderAckModeChanged(&l, &h, 1, 0, worker));
    s = session0();
    EXPECT_EQ(0, s.keepDurationMode);
    EXPECT_EQ(1, s.positiveAckExpected);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(0, w->keepDurationMode); });
    /* A session the history does not have is refused; the mode stays
     * stored as the writer service reported it. */
    LogCapture log;
    const COMMENDWriterHandle bad = handle(7);
    EXPECT_EQ(0, l.onRemoteReaderAckModeChanged(&l, &bad, 1, 1, worker));
    EXPECT_NE(std::string::npos, log.text().find("!setAckMode")) << log.text();
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->keepDurationMode); });
    EXPECT_EQ(0, session0().keepDurationMode);
}

TEST_F(PsServiceWriterActivityTest, TheStateRequestAnswersWithTheWritersNackResponseDelays)
{
    const COMMENDWriterActivityListener &l = slots();
    const JIXNtpTime now = {100, 0x80000000u};
    JIXNtpTime first = {-1, 0}, window = {-1, 0};
    /* The fixture's writer: min 0, max 200 ms. */
    JIXNtpTime minimum = {}, maximum = {};
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        minimum = w->qos.reliableSettings.minNackResponseDelay;
        maximum = w->qos.reliableSettings.maxNackResponseDelay;
    });
    ASSERT_EQ(0, JIXNtpTime_compare(minimum, JIXNtpTime{0, 0}));
    EXPECT_EQ(1, l.onStateRequest(&l, &first, &window, &now, &info, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(first, now));
    EXPECT_EQ(0, JIXNtpTime_compare(window, maximum));
    /* Both delays 0: answer at once. */
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        w->qos.reliableSettings.maxNackResponseDelay = {0, 0};
    });
    EXPECT_EQ(0, l.onStateRequest(&l, &first, &window, &now, &info, worker));
    /* A gone match fails (logged). */
    removeAll(service->writerReaderMatchCursor[0], nullptr);
    LogCapture log;
    EXPECT_EQ(0, l.onStateRequest(&l, &first, &window, &now, &info, worker));
    EXPECT_NE(std::string::npos, log.text().find("!goto WR")) << log.text();
}

/* The monitoring listener's writer-locator pairs. */
struct PairRecord {
    int created = 0;
    int deleted = 0;
    MIGRtpsGuid writer = {};
    JIXNetioLocator locator = {};
};
void recordNewPair(void *param, const MIGRtpsGuid *writer, const JIXNetioLocator *locator,
                   REDAWorker *)
{
    auto *r = static_cast<PairRecord *>(param);
    ++r->created;
    r->writer = *writer;
    r->locator = *locator;
}
void recordDeletedPair(void *param, const MIGRtpsGuid *, const JIXNetioLocator *, REDAWorker *)
{
    ++static_cast<PairRecord *>(param)->deleted;
}

TEST_F(PsServiceWriterActivityTest, NewWriterLocatorPairsReachTheStatusListener)
{
    PairRecord pairs;
    service->statusListener.param = &pairs;
    service->statusListener.onNewWriterLocatorPair = recordNewPair;
    service->statusListener.onDeletedWriterLocatorPair = recordDeletedPair;
    /* A second reader on a new locator: the reliable writer service makes
     * the pair while linking registers the reader. */
    ReaderSocket second;
    ASSERT_TRUE(second.bound());
    RemoteReader d;
    d.oid = 0x80000104;
    d.port = second.port();
    const REDAWeakReference reader = addRemoteReader(d);
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    }
    EXPECT_EQ(1, pairs.created);
    const MIGRtpsGuid expected = guidOf(kWriterOid);
    EXPECT_EQ(0, std::memcmp(&expected, &pairs.writer, sizeof expected));
    EXPECT_EQ(second.port(), pairs.locator.port);
    /* Built-in writers (object id bit 0x80) report nothing. */
    const COMMENDWriterStatusListener &l = service->commendListeners.writerStatusListener;
    const COMMENDWriterHandle h = handle(0);
    const JIXNetioLocator locator = socketLocator(socket.port());
    EXPECT_EQ(1, l.onDeletedWriterLocatorPair(&l, &h, 0x000003c2, &locator, worker));
    EXPECT_EQ(0, pairs.deleted);
    EXPECT_EQ(1, l.onDeletedWriterLocatorPair(&l, &h, kWriterOid, &locator, worker));
    EXPECT_EQ(1, pairs.deleted);
    /* A disabled writer is refused. */
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = 2; });
    {
        LogCapture log;
        EXPECT_EQ(0, l.onNewWriterLocatorPair(&l, &h, kWriterOid, &locator, worker));
        EXPECT_NE(std::string::npos, log.text().find("already destroyed"));
    }
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    EXPECT_EQ(1, pairs.created);
}

TEST(PsServiceResponseDelay, FirstTimeAndWindowFromTheTwoDelays)
{
    constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const JIXNtpTime ms200 = {0, JIXNtpTime_fracFromNanosec(200000000)};
    const JIXNtpTime ms800 = {0, JIXNtpTime_fracFromNanosec(800000000)};
    const JIXNtpTime now = {100, JIXNtpTime_fracFromNanosec(500000000)};
    struct Case {
        const char *name;
        JIXNtpTime now, minimum, maximum;
        bool delayed;
        JIXNtpTime first, window;
    } cases[] = {
        {"0/0 answers at once", now, {0, 0}, {0, 0}, false, {}, {}},
        {"0/200 ms starts now", now, {0, 0}, ms200, true, now, ms200},
        /* the fraction sum wraps: a carry of one second */
        {"800/800 ms carries",
         now,
         ms800,
         ms800,
         true,
         {101, JIXNtpTime_fracFromNanosec(500000000) + ms800.frac},
         {0, 0}},
        {"200 ms/1 s borrows",
         now,
         ms200,
         {1, 0},
         true,
         {100, JIXNtpTime_fracFromNanosec(500000000) + ms200.frac},
         {0, 0u - ms200.frac}},
        {"infinite minimum", now, kInfinite, kInfinite, true, kInfinite, {0, 0}},
        /* an infinite maximum bounds nothing: the answer may come from
         * the minimum on, never "not at all" */
        {"infinite maximum starts at the minimum",
         now,
         ms200,
         kInfinite,
         true,
         {100, JIXNtpTime_fracFromNanosec(500000000) + ms200.frac},
         JIXNtpTime_subtract(kInfinite, ms200)},
        {"0/infinite starts now", now, {0, 0}, kInfinite, true, now, kInfinite},
        {"maximum below the minimum has no window",
         now,
         {1, 0},
         ms200,
         true,
         {101, now.frac},
         {0, 0}},
        {"now + minimum past the largest time",
         {0x7FFFFFFE, 0},
         {2, 0},
         {3, 0},
         true,
         kInfinite,
         {1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXNtpTime first = {-5, 5}, window = {-5, 5};
        EXPECT_EQ(c.delayed, PRESPsService_getResponseDelay(&first, &window, c.now, c.minimum,
                                                            c.maximum));
        if (!c.delayed) continue;
        EXPECT_EQ(c.first.sec, first.sec);
        EXPECT_EQ(c.first.frac, first.frac);
        EXPECT_EQ(c.window.sec, window.sec);
        EXPECT_EQ(c.window.frac, window.frac);
    }
}

}  // namespace

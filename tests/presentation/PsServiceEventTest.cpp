/* The service's deferred events: the security gate of link events with a
 * chosen now (the retry time, its carry, the endpoints that always go
 * through), a disabled service, the notify events delivering only pending
 * statuses in the mask in cascade order to test listeners (data on readers
 * before data available, empty operations passed over), group and service
 * walks, and the same events run by a real event generator's thread. */
#include "presentation/PsServiceMatching.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "PsServiceTestSupport.h"
#include "SubscriberPendingFlagCopier.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "event/ActiveGenerator.h"
#include "event/EventTimer.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class PsServiceEventTest;
PsServiceEventTest *g_test = nullptr;

using Handler = JIXEventGeneratorListener_onEventFunction;

class PsServiceEventTest : public PsServiceFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xB};

    void configure(PRESPsServiceProperty *p) override
    {
        g_test = this;
        PRESPsReaderListener &r = p->serviceListener.readerSection.readerListener;
        r.onDataAvailable = onDataAvailable;
        r.onSubscriptionMatched = onSubscriptionMatched;
        p->serviceListener.readerSection.onDataOnReaders = onDataOnReaders;
        p->serviceListener.writerSection.onPublicationMatched = onPublicationMatched;
        p->serviceListenerMask = 0;
    }

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        participant.reset(new PRESParticipant());
        participant->guid = {0x0a0b0c0d, 0x11, 0x22, 0x1c1};
        service->participant = participant.get();
        service->enabled = 1;
        for (PRESPsWriterListener *l : {&ownWriter, &groupWriter}) {
            l->onPublicationMatched = onPublicationMatched;
            l->onOfferedDeadlineMissed = onDeadline;
            l->onLivelinessLost = onLivelinessLost;
        }
        ownReader.onDataAvailable = onDataAvailable;
        ownReader.onSubscriptionMatched = onSubscriptionMatched;
        groupReader.readerListener.onDataAvailable = onDataAvailable;
        groupReader.onDataOnReaders = onDataOnReaders;
        pub = makeWriterGroup(0x100);
        sub = makeReaderGroup(0x200);
        ASSERT_TRUE(pub && sub);
        writer = makeWriter(pub, 0x302);
        reader = makeReader(sub, 0x407);
        ASSERT_TRUE(writer && reader);
        listeners.writerLiveliness.service = service;
    }

    void TearDown() override
    {
        service->participant = nullptr;
        PsServiceFixture::TearDown();
    }

    void record(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back(call);
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    size_t callCount()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return calls.size();
    }

    std::string levelOf(const void *l) const
    {
        if (l == &ownWriter || l == &ownReader) return "own";
        if (l == &groupWriter || l == &groupReader || l == &groupReader.readerListener) {
            return "group";
        }
        if (l == &service->serviceListener.writerSection ||
            l == &service->serviceListener.readerSection ||
            l == &service->serviceListener.readerSection.readerListener) {
            return "participant";
        }
        return "?";
    }
    static void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *w,
                                     const PRESMatchStatus *s, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " publicationMatched " +
                       std::to_string(w->guid.objectId) + " " +
                       std::to_string(s->totalCountChange));
    }
    static void onDeadline(PRESPsWriterListener *l, PRESPsWriter *,
                           const PRESDeadlineMissedStatus *s, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " deadline " + std::to_string(s->totalCountChange));
    }
    static void onLivelinessLost(PRESPsWriterListener *l, PRESPsWriter *,
                                 const PRESLivelinessLostStatus *s, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " livelinessLost " +
                       std::to_string(s->totalCountChange));
    }
    static void onSubscriptionMatched(PRESPsReaderListener *l, PRESPsReader *r,
                                      const PRESMatchStatus *, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " subscriptionMatched " +
                       std::to_string(r->guid.objectId));
    }
    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *r, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " dataAvailable " + std::to_string(r->guid.objectId));
    }
    static void onDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *g, REDAWorker *)
    {
        g_test->record(g_test->levelOf(l) + " dataOnReaders " + std::to_string(g->guid.objectId));
    }

    template <typename Change>
    void onWriter(PRESPsWriter *w, Change change)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], w->selfWR, change);
    }
    template <typename Change>
    void onReader(PRESPsReader *r, Change change)
    {
        withRecord<PRESPsServiceReaderRW>(service->readerCursor[0], r->selfWR, change);
    }

    /* Runs handler with now as the generator would; returns its result. */
    int run(Handler handler, const void *storage, JIXNtpTime now = {100, 0})
    {
        newTime = {-1, 0};
        newSnooze = {-1, 0};
        const JIXNtpTime zero = {0, 0};
        return handler(&listeners.writerLiveliness.listener, &newTime, &newSnooze, &now, &zero,
                       &zero, storage, worker);
    }
    int runLink(uint32_t objectId, JIXNtpTime now = {100, 0},
                Handler handler = PRESPsService_onLinkToRemoteEndpointEvent)
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        PRESPsServiceEndpointEventStorage s = {REDA_WEAK_REFERENCE_INVALID, objectId};
        std::memcpy(storage, &s, sizeof s);
        return run(handler, storage, now);
    }
    PRESPsServiceNotifyEventStorage notifyOf(const REDAWeakReference &wr, PRESStatusMask mask)
    {
        PRESPsServiceNotifyEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.record = wr;
        s.mask = mask;
        return s;
    }

    /* The event listener records, as the service holds them; one serves
     * every handler here. */
    PRESPsServiceEventListeners listeners = {};
    std::unique_ptr<PRESParticipant> participant;
    JIXNtpTime newTime = {0, 0}, newSnooze = {0, 0};
    PRESPsWriterListener ownWriter = {};
    PRESPsWriterListener groupWriter = {};
    PRESPsReaderListener ownReader = {};
    PRESPsReaderGroupListener groupReader = {};
    PRESPsWriterGroup *pub = nullptr;
    PRESPsReaderGroup *sub = nullptr;
    PRESPsWriter *writer = nullptr;
    PRESPsReader *reader = nullptr;
    std::mutex callsMutex;
    std::vector<std::string> calls;
};

TEST_F(PsServiceEventTest, LinkEventsWaitForThePostEnableStep)
{
    struct Case {
        uint32_t objectId;
        bool waits;
    };
    const Case cases[] = {
        {0x00000102, true},                 /* user writer id */
        {0x00001207, true},                 /* user reader id */
        {0xff0200c2, true},                 /* builtin, 0xff prefix */
        /* writers and readers link at once (their record here is gone:
         * a success) */
        {0xff0202c3, false},                /* volatile secure writer */
        {0xff0202c4, false},                /* volatile secure reader */
        {0x000100c2, false},                /* builtin, other prefix */
        {0x000100c1, false},                /* builtin participant kind: no link */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.objectId);
        LogCapture log;
        const int rerun = runLink(c.objectId);
        EXPECT_EQ(c.waits ? 1 : 0, rerun);
        if (c.waits) {
            EXPECT_EQ(100, newTime.sec);
            EXPECT_EQ(43000000u, newTime.frac);
            EXPECT_EQ(0, newSnooze.sec);
            EXPECT_EQ(0u, newSnooze.frac);
            char line[160];
            std::snprintf(line, sizeof line,
                          "[Local Participant: a0b0c0d 11 22 | Endpoint: %x] security channel not "
                          "ready: delaying event",
                          c.objectId);
            EXPECT_TRUE(log.contains(line)) << log.text();
        } else {
            EXPECT_TRUE(log.text().empty()) << log.text();
        }
    }
    /* the addition carries into the seconds */
    EXPECT_EQ(1, runLink(0x102, {7, 0xffffffffu - 1000u}));
    EXPECT_EQ(8, newTime.sec);
    EXPECT_EQ(43000000u - 1001u, newTime.frac);

    /* once post-enabled, every id links at once */
    participant->postEnabled = 1;
    LogCapture log;
    /* a remote writer links with the local readers, a remote reader
     * with the local writers: the endpoint of each event is gone, which
     * is a success with nothing linked */
    EXPECT_EQ(0, runLink(0x102, {100, 0}, PRESPsService_onLinkToLocalEndpointEvent));
    EXPECT_FALSE(log.contains("linkToLocalReader")) << log.text();
    /* a remote reader links with the local writers: the reader of this
     * event is gone, which is a success with nothing linked */
    EXPECT_EQ(0, runLink(0x1207, {100, 0}, PRESPsService_onLinkToLocalEndpointEvent));
    EXPECT_FALSE(log.contains("linkToLocalWriter")) << log.text();
}

TEST_F(PsServiceEventTest, ADisabledServiceDropsEveryKindButTheServiceNotify)
{
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &ownWriter;
        rw->listenerMask = PRES_STATUS_PUBLICATION_MATCHED;
        rw->statuses.publicationMatched.totalCountChange = 1;
    });
    service->enabled = 0;
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceNotifyEventStorage n = notifyOf(writer->selfWR, 0xffffffffu);
    std::memcpy(storage, &n, sizeof n);
    const Handler dropped[] = {
        PRESPsService_onLinkToRemoteEndpointEvent,
        PRESPsService_onLinkToLocalEndpointEvent,
        PRESPsService_onModifyRemoteEndpointInMatchingTableEvent,
        PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent,
        PRESPsService_onModifyLocalEndpointInMatchingTableEvent,
        PRESPsService_onRemoveMatchingRemoteEndpointsListener,
        PRESPsService_onNotifyPsReadersListener,
        PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener,
        PRESPsService_onNotifyPsReaderGroupListener,
        PRESPsService_onNotifyPsWriterGroupListener,
        PRESPsService_onNotifyPsReaderEndPointListener,
        PRESPsService_onNotifyPsWriterEndPointListener,
    };
    {
        LogCapture log;
        for (Handler h : dropped) EXPECT_EQ(0, run(h, storage));
        EXPECT_TRUE(log.text().empty()) << log.text();
        EXPECT_TRUE(takeCalls().empty());
    }
    const PRESPsServiceNotifyServiceEventStorage all = {PRES_STATUS_PUBLICATION_MATCHED};
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsServiceListener, &all));
    EXPECT_EQ((std::vector<std::string>{"own publicationMatched 770 1"}), takeCalls());
}

TEST_F(PsServiceEventTest, ForwardingEventsRunTheirOperations)
{
    /* the find-minimum event runs the liveliness recompute: a kind it does
     * not know changes nothing and is no failure */
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const PRESPsServiceRecomputeEventStorage s = {0, 0, 0};
        std::memcpy(storage, &s, sizeof s);
        LogCapture log;
        EXPECT_EQ(0, run(PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener, storage));
        EXPECT_TRUE(log.text().empty()) << log.text();
    }
    /* a local endpoint's modify event judges its matches again: one whose
     * record is gone is a success with nothing done */
    for (const uint32_t oid : {0x103u, 0x13cu}) {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const PRESPsServiceEndpointEventStorage s = {REDA_WEAK_REFERENCE_INVALID, oid};
        std::memcpy(storage, &s, sizeof s);
        LogCapture log;
        EXPECT_EQ(0, run(PRESPsService_onModifyLocalEndpointInMatchingTableEvent, storage));
        EXPECT_FALSE(log.contains("modifyLocal")) << log.text();
    }
    /* the modify-remote event runs the re-evaluation: an endpoint gone
     * meanwhile is nothing to do and no failure */
    for (const uint32_t objectId : {0x102u, 0x107u}) {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const PRESPsServiceEndpointEventStorage s = {REDA_WEAK_REFERENCE_INVALID, objectId};
        std::memcpy(storage, &s, sizeof s);
        LogCapture log;
        EXPECT_EQ(0, run(PRESPsService_onModifyRemoteEndpointInMatchingTableEvent, storage));
        EXPECT_FALSE(log.contains("is not available")) << log.text();
        EXPECT_FALSE(log.contains("!modifyRemote")) << log.text();
    }
    /* the remove-remote event's layout: GUID, object id, count, scope */
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceRemoveRemoteEventStorage r = {{1, 2, 3, 0x207}, 0x207, 1, 0};
    std::memcpy(storage, &r, sizeof r);
    /* the remove events run the match removal: a reader without matches and
     * a pattern standing for no endpoint remove nothing and fail nothing */
    LogCapture log;
    EXPECT_EQ(0, run(PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent, storage));
    alignas(8) unsigned char pattern[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceRemoveMatchingEventStorage m = {{9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0},
                                                       1};
    std::memcpy(pattern, &m, sizeof m);
    EXPECT_EQ(0, run(PRESPsService_onRemoveMatchingRemoteEndpointsListener, pattern));
    EXPECT_FALSE(log.contains("!removeRemoteReaderInWrrTable")) << log.text();
    EXPECT_FALSE(log.contains("!PRESPsService_internalRemoveMatchingRemoteEndpoints"))
        << log.text();
    EXPECT_FALSE(log.contains("is not available")) << log.text();
}

TEST_F(PsServiceEventTest, EndpointNotifyDeliversPendingStatusesOfTheMaskInOrder)
{
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &ownWriter;
        rw->listenerMask = 0xffffffffu;
        rw->statuses.publicationMatched.totalCountChange = 2;
        rw->statuses.offeredDeadlineMissed.totalCountChange = 1;
        rw->statuses.livelinessLost.totalCountChange = 3;
        rw->statuses.offeredIncompatibleQos.totalCount = 4; /* not pending */
    });
    const PRESPsServiceNotifyEventStorage s =
        notifyOf(writer->selfWR, PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_LIVELINESS_LOST |
                                     PRES_STATUS_OFFERED_INCOMPATIBLE_QOS);
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsWriterEndPointListener, &s));
    EXPECT_EQ((std::vector<std::string>{"own livelinessLost 3", "own publicationMatched 770 2"}),
              takeCalls())
        << "the deadline is pending but not in the mask";
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.publicationMatched.totalCountChange);
        EXPECT_EQ(0, rw->statuses.livelinessLost.totalCountChange);
        EXPECT_EQ(1, rw->statuses.offeredDeadlineMissed.totalCountChange);
    });

    /* nothing pending in the mask: nothing delivered */
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsWriterEndPointListener, &s));
    EXPECT_TRUE(takeCalls().empty());

    /* an endpoint that is not enabled is left alone */
    PRESPsWriter *created = makeWriter(pub, 0x402, PRES_PS_ENTITY_STATE_CREATED);
    onWriter(created, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &ownWriter;
        rw->listenerMask = 0xffffffffu;
        rw->statuses.publicationMatched.totalCountChange = 1;
    });
    const PRESPsServiceNotifyEventStorage c = notifyOf(created->selfWR, 0xffffffffu);
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsWriterEndPointListener, &c));
    EXPECT_TRUE(takeCalls().empty());

    /* a record gone: dropped with the message */
    REDAWeakReference stale = writer->selfWR;
    stale.epoch += 1000;
    const PRESPsServiceNotifyEventStorage g = notifyOf(stale, 0xffffffffu);
    LogCapture log;
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsWriterEndPointListener, &g));
    EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
}

TEST_F(PsServiceEventTest, EmptyOperationsAreNeverCalled)
{
    /* The participant's record has no service-request operation, the
     * publisher's none for publication matched here. */
    service->serviceListenerMask = PRES_STATUS_SERVICE_REQUEST_ACCEPTED;
    PRESPsWriterListener emptyGroup = {};
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->groupListener = &emptyGroup;
        rw->groupListenerMask = PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_SERVICE_REQUEST_ACCEPTED;
        rw->statuses.serviceRequestAccepted.totalCountChange = 1;
        rw->statuses.publicationMatched.totalCountChange = 1;
        PRESStatusCondition_reset_trigger(&rw->writer.statusCondition, 0xffffffffu, worker);
    });
    service->serviceListenerMask |= PRES_STATUS_PUBLICATION_MATCHED;
    const PRESPsServiceNotifyEventStorage s = notifyOf(writer->selfWR, 0xffffffffu);
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsWriterEndPointListener, &s));
    EXPECT_EQ((std::vector<std::string>{"participant publicationMatched 770 1"}), takeCalls())
        << "passed over the empty group operation";
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(1, rw->statuses.serviceRequestAccepted.totalCountChange) << "nobody took it";
        EXPECT_NE(0u, rw->writer.statusCondition.changedStatuses &
                          PRES_STATUS_SERVICE_REQUEST_ACCEPTED);
    });
    service->serviceListenerMask = 0;
}

TEST_F(PsServiceEventTest, DataOnReadersBeforeDataAvailable)
{
    struct Case {
        const char *name;
        bool groupListener;
        int32_t excluded;
        PRESStatusMask participantMask;
        std::vector<std::string> calls;
        int32_t readerPending, groupPending;
    };
    const std::vector<Case> cases = {
        {"subscriber takes data on readers", true, 0, 0, {"group dataOnReaders 512"}, 1, 0},
        {"excluded reader: data available", true, 1, 0, {"own dataAvailable 1031"}, 0, 0},
        {"participant takes data on readers", false, 0, PRES_STATUS_DATA_ON_READERS,
         {"participant dataOnReaders 512"}, 1, 0},
        {"own data available", false, 0, 0, {"own dataAvailable 1031"}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->serviceListenerMask = c.participantMask;
        onReader(reader, [&](PRESPsServiceReaderRW *rw) {
            rw->listener = &ownReader;
            rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
            rw->groupListener = c.groupListener ? &groupReader : nullptr;
            rw->groupListenerMask = c.groupListener ? PRES_STATUS_DATA_ON_READERS : 0;
            rw->groupNotNotified = c.excluded;
            rw->reader.dataAvailablePending = 1;
            rw->reader.group->dataOnReadersPending = 1;
        });
        const PRESPsServiceNotifyEventStorage s = notifyOf(reader->selfWR, PRES_STATUS_DATA_AVAILABLE);
        EXPECT_EQ(0, run(PRESPsService_onNotifyPsReaderEndPointListener, &s));
        EXPECT_EQ(c.calls, takeCalls());
        onReader(reader, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(c.readerPending, rw->reader.dataAvailablePending);
            EXPECT_EQ(c.groupPending, rw->reader.group->dataOnReadersPending);
        });
    }
    /* not pending: not offered */
    onReader(reader, [&](PRESPsServiceReaderRW *rw) { rw->reader.dataAvailablePending = 0; });
    const PRESPsServiceNotifyEventStorage s = notifyOf(reader->selfWR, PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsReaderEndPointListener, &s));
    EXPECT_TRUE(takeCalls().empty());
    /* nobody takes it: both pending, both conditions set */
    onReader(reader, [&](PRESPsServiceReaderRW *rw) {
        rw->listener = nullptr;
        rw->groupListener = nullptr;
        rw->reader.dataAvailablePending = 1;
    });
    service->serviceListenerMask = 0;
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsReaderEndPointListener, &s));
    EXPECT_TRUE(takeCalls().empty());
    onReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(1, rw->reader.dataAvailablePending);
        EXPECT_EQ(1, rw->reader.group->dataOnReadersPending);
        EXPECT_EQ(1, rw->reader.statusCondition.base.triggerValue);
        EXPECT_EQ(1, rw->reader.group->statusCondition.base.triggerValue);
    });
}

/* A reader's pending data available delivered round after round, taken
 * by the participant's data on readers or by nobody, while another worker
 * copies the subscriber's pending flag as the readers' notice's copy of
 * the whole record does (without its area, checked by the modification
 * epoch): the flag the delivery stores with only the area held is an
 * atomic word (run under ThreadSanitizer, which checks the copies against
 * the stores). A whole copy holds 0 or 1. */
TEST_F(PsServiceEventTest, ACopiedSubscriberSeesEachDataAvailableOutcomeWhole)
{
    onReader(reader, [&](PRESPsServiceReaderRW *rw) {
        rw->listener = nullptr;
        rw->listenerMask = 0;
        rw->groupListener = nullptr;
        rw->groupListenerMask = 0;
        rw->groupNotNotified = 0;
    });
    auto copies =
        jixtest::subscriberPendingFlagCopier(factory, service->readerGroupCursor[0], sub->selfWR);
    ASSERT_TRUE(copies.start());
    const PRESPsServiceNotifyEventStorage s = notifyOf(reader->selfWR, PRES_STATUS_DATA_AVAILABLE);
    int delivered = 0;
    for (int round = 0; round < 20; ++round) {
        const bool taken = round % 2 == 0;
        service->serviceListenerMask = taken ? PRES_STATUS_DATA_ON_READERS : 0;
        onReader(reader, [&](PRESPsServiceReaderRW *rw) { rw->reader.dataAvailablePending = 1; });
        if (run(PRESPsService_onNotifyPsReaderEndPointListener, &s) != 0) break;
        int32_t pending = -1;
        onReader(reader, [&](PRESPsServiceReaderRW *rw) {
            pending = rw->reader.group->dataOnReadersPending;
        });
        if (pending != (taken ? 0 : 1)) break;
        ++delivered;
    }
    copies.stop();
    EXPECT_EQ(20, delivered);
    EXPECT_EQ(10u, takeCalls().size());
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

/* The readers' notice (PRESPsService_notifyPsReaders) run round after
 * round by another worker while the reader's data available is delivered
 * round after round, triggering the subscriber's status condition with
 * only the subscriber's area held: the notice copies only what it uses of
 * the subscriber's record before it enters that area, nothing the
 * delivery stores there (run under ThreadSanitizer, which checks the
 * notice's copies against the triggers). Nobody takes the data: each
 * notice and each delivery succeeds. */
TEST_F(PsServiceEventTest, TheReadersNoticeRunsBesideEachDataAvailableDelivery)
{
    onReader(reader, [&](PRESPsServiceReaderRW *rw) {
        rw->listener = nullptr;
        rw->listenerMask = 0;
        rw->groupListener = nullptr;
        rw->groupListenerMask = 0;
        rw->groupNotNotified = 0;
    });
    constexpr int ROUNDS = 200;
    REDAWorker *noticeWorker = REDAWorkerFactory_createWorker(factory, "notice");
    ASSERT_NE(nullptr, noticeWorker);
    std::atomic<bool> go{false};
    std::atomic<int> noticed{0};
    std::thread notices([&] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < ROUNDS; ++round) {
            if (PRESPsService_notifyPsReaders(service, &sub->selfWR, noticeWorker) != 1) break;
            ++noticed;
        }
    });
    const PRESPsServiceNotifyEventStorage s = notifyOf(reader->selfWR, PRES_STATUS_DATA_AVAILABLE);
    int delivered = 0;
    go = true;
    for (int round = 0; round < ROUNDS; ++round) {
        onReader(reader, [&](PRESPsServiceReaderRW *rw) { rw->reader.dataAvailablePending = 1; });
        if (run(PRESPsService_onNotifyPsReaderEndPointListener, &s) != 0) break;
        ++delivered;
    }
    notices.join();
    REDAWorkerFactory_destroyWorker(factory, noticeWorker);
    EXPECT_EQ(ROUNDS, delivered);
    EXPECT_EQ(ROUNDS, noticed.load());
    EXPECT_TRUE(takeCalls().empty());
}

/* The readers' notice delivering two readers' pending data available to
 * their own listener round after round, while another worker copies the
 * subscriber's pending flag without its area (checked by the
 * modification epoch): the notice clears that flag with the subscriber's
 * area held, so it stores an atomic word as the deliveries and the reads
 * do (run under ThreadSanitizer, which checks the copies against the
 * stores). Each round both readers are called and both flags end clear. */
TEST_F(PsServiceEventTest, ACopiedSubscriberSeesEachNoticeClearingWhole)
{
    PRESPsReader *second = makeReader(sub, 0x507);
    ASSERT_NE(nullptr, second);
    for (PRESPsReader *r : {reader, second}) {
        onReader(r, [&](PRESPsServiceReaderRW *rw) {
            rw->listener = &ownReader;
            rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
            rw->groupListener = nullptr;
            rw->groupListenerMask = 0;
        });
    }
    auto copies =
        jixtest::subscriberPendingFlagCopier(factory, service->readerGroupCursor[0], sub->selfWR);
    ASSERT_TRUE(copies.start());
    constexpr int ROUNDS = 50;
    int cleared = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (PRESPsReader *r : {reader, second}) {
            onReader(r, [&](PRESPsServiceReaderRW *rw) {
                rw->reader.dataAvailablePending = 1;
                const int32_t pending = 1;
                REDACursor_storeReadWriteWords(&rw->reader.group->dataOnReadersPending, &pending,
                                               static_cast<int>(sizeof pending));
            });
        }
        if (PRESPsService_notifyPsReaders(service, &sub->selfWR, worker) != 1) break;
        int32_t left = 0;
        for (PRESPsReader *r : {reader, second}) {
            onReader(r, [&](PRESPsServiceReaderRW *rw) {
                left += rw->reader.dataAvailablePending + rw->reader.group->dataOnReadersPending;
            });
        }
        if (left != 0) break;
        ++cleared;
    }
    copies.stop();
    EXPECT_EQ(ROUNDS, cleared);
    EXPECT_EQ(static_cast<size_t>(2 * ROUNDS), takeCalls().size());
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

TEST_F(PsServiceEventTest, GroupAndServiceNotifyWalkEnabledEndpoints)
{
    PRESPsReader *second = makeReader(sub, 0x507);
    PRESPsReader *created = makeReader(sub, 0x607, PRES_PS_ENTITY_STATE_CREATED);
    ASSERT_TRUE(second && created);
    for (PRESPsReader *r : {reader, second, created}) {
        onReader(r, [&](PRESPsServiceReaderRW *rw) {
            rw->listener = &ownReader;
            rw->listenerMask = PRES_STATUS_SUBSCRIPTION_MATCHED;
            rw->statuses.subscriptionMatched.totalCountChange = 1;
        });
    }
    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &ownWriter;
        rw->listenerMask = PRES_STATUS_PUBLICATION_MATCHED;
        rw->statuses.publicationMatched.totalCountChange = 1;
    });
    const PRESPsServiceNotifyEventStorage g =
        notifyOf(sub->selfWR, PRES_STATUS_SUBSCRIPTION_MATCHED);
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsReaderGroupListener, &g));
    EXPECT_EQ((std::vector<std::string>{"own subscriptionMatched 1031",
                                        "own subscriptionMatched 1287"}),
              takeCalls());

    for (PRESPsReader *r : {reader, second}) {
        onReader(r, [&](PRESPsServiceReaderRW *rw) {
            rw->statuses.subscriptionMatched.totalCountChange = 1;
        });
    }
    const PRESPsServiceNotifyServiceEventStorage all = {PRES_STATUS_SUBSCRIPTION_MATCHED |
                                                        PRES_STATUS_PUBLICATION_MATCHED};
    EXPECT_EQ(0, run(PRESPsService_onNotifyPsServiceListener, &all));
    EXPECT_EQ((std::vector<std::string>{"own publicationMatched 770 1",
                                        "own subscriptionMatched 1031",
                                        "own subscriptionMatched 1287"}),
              takeCalls())
        << "writer groups first";
}

/* ------------------------------------------------------------------------
 * On a real event generator's thread */

template <typename Done>
bool waitFor(Done done)
{
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST_F(PsServiceEventTest, OnTheEventThread)
{
    JIXClock *clock = JIXMonotonicClock_new();
    JIXEventTimer *timer = JIXEventSmartTimer_new();
    std::atomic<int> stopped{0};
    JIXEventThreadListener threadListener = {};
    threadListener.onStopped = [](void *, void *param, REDAWorker *) {
        ++*static_cast<std::atomic<int> *>(param);
    };
    threadListener.onStoppedParam = &stopped;
    JIXEventActiveGenerator *generator = JIXEventActiveGenerator_new(
        "psEvents", factory, clock, timer, &threadListener, nullptr, nullptr, worker);
    ASSERT_NE(nullptr, generator);
    JIXEventGenerator *g = &generator->base;
    const JIXNtpTime zero = {0, 0};

    listeners.notifyPsWriterEndPoint.listener.onEvent =
        PRESPsService_onNotifyPsWriterEndPointListener;
    listeners.notifyPsWriterEndPoint.service = service;
    listeners.linkToRemoteEndpoint.listener.onEvent = PRESPsService_onLinkToRemoteEndpointEvent;
    listeners.linkToRemoteEndpoint.service = service;

    onWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &ownWriter;
        rw->listenerMask = PRES_STATUS_PUBLICATION_MATCHED;
        rw->statuses.publicationMatched.totalCountChange = 1;
    });
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceNotifyEventStorage n = notifyOf(writer->selfWR, 0xffffffffu);
    std::memcpy(storage, &n, sizeof n);
    ASSERT_EQ(1, g->postEvent(g, &zero, &zero, &listeners.notifyPsWriterEndPoint.listener,
                              storage, 0));
    EXPECT_TRUE(waitFor([&] { return callCount() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"own publicationMatched 770 1"}), takeCalls());

    /* a link event before the post-enable step runs again about every
     * 10 ms until the step is done */
    {
        LogCapture log;
        std::memset(storage, 0, sizeof storage);
        const PRESPsServiceEndpointEventStorage link = {REDA_WEAK_REFERENCE_INVALID, 0x102};
        std::memcpy(storage, &link, sizeof link);
        ASSERT_EQ(1, g->postEvent(g, &zero, &zero, &listeners.linkToRemoteEndpoint.listener,
                                  storage, 0));
        auto delays = [&] {
            int n = 0;
            for (const std::string &line : log.lines()) {
                n += line.find("delaying event") != std::string::npos;
            }
            return n;
        };
        EXPECT_TRUE(waitFor([&] { return delays() >= 3; })) << log.text();
        EXPECT_FALSE(log.contains("!create")) << "not linked before the step";
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> all{0xFFFF, 0xFF};
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
        /* the writer's link runs; its record is gone, which it reports */
        EXPECT_TRUE(waitFor([&] { return log.contains("!goto WR pres psWriter"); }))
            << log.text();
    }

    ASSERT_EQ(1, JIXEventActiveGenerator_shutdown(generator, worker));
    EXPECT_TRUE(waitFor([&] { return stopped.load() > 0; }));
    ASSERT_EQ(1, JIXEventActiveGenerator_delete(generator, worker));
    JIXEventSmartTimer_delete(timer);
    JIXMonotonicClock_delete(clock);
}

}  // namespace

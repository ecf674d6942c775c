/* Setting a local endpoint's listener and parking crypto-token messages,
 * on a real participant and an enabled service whose events run on the
 * facade's event thread: which listener changes post the notify event, that
 * the listener is called there and not in the setting thread, and how the
 * pending tables keep one parked message per match, also when an
 * allocation fails. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "PsServiceEndpointFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A writer listener that counts publication-matched calls and remembers
 * the calling thread and the status it was given. */
struct CountingWriterListener {
    PRESPsWriterListener base = {};
    std::atomic<int> matched{0};
    std::atomic<int> deadline{0};
    std::mutex mutex;
    std::thread::id thread;
    PRESMatchStatus status = {};
};
CountingWriterListener *counterOf(PRESPsWriterListener *l)
{
    return reinterpret_cast<CountingWriterListener *>(l);
}
void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *, const PRESMatchStatus *s,
                          REDAWorker *)
{
    CountingWriterListener *c = counterOf(l);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->thread = std::this_thread::get_id();
        c->status = *s;
    }
    ++c->matched;
}
void onDeadlineMissed(PRESPsWriterListener *l, PRESPsWriter *, const PRESDeadlineMissedStatus *,
                      REDAWorker *)
{
    ++counterOf(l)->deadline;
}

/* Listeners that read (and clear) their endpoint's status from inside the
 * call, as an application's listener does, and note what they were given,
 * what the read returned and the order of the calls. */
struct ReadingListeners {
    PRESPsWriterListener writer = {};
    PRESPsReaderListener reader = {};
    std::mutex mutex;
    std::vector<std::string> calls; /* "<status> given <change> read <result> <change>" */
};
ReadingListeners *g_reading = nullptr;

void noteReading(const char *name, int32_t given, int result, int32_t change)
{
    std::lock_guard<std::mutex> lock(g_reading->mutex);
    g_reading->calls.push_back(std::string(name) + " given " + std::to_string(given) + " read " +
                               std::to_string(result) + " " +
                               std::to_string(result == 1 ? change : -1));
}
void onPublicationMatchedReading(PRESPsWriterListener *, PRESPsWriter *w, const PRESMatchStatus *s,
                                 REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsWriter_getPublicationMatchStatus(w, &read, 1, worker);
    noteReading("publication matched", s->totalCountChange, result, read.totalCountChange);
}
void onSubscriptionMatchedReading(PRESPsReaderListener *, PRESPsReader *r, const PRESMatchStatus *s,
                                  REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsReader_getSubscriptionMatchStatus(r, &read, 1, worker);
    noteReading("subscription matched", s->totalCountChange, result, read.totalCountChange);
}
void onLivelinessChangedReading(PRESPsReaderListener *, PRESPsReader *r,
                                const PRESLivelinessChangedStatus *s, REDAWorker *worker)
{
    PRESLivelinessChangedStatus read = {};
    const int result = PRESPsReader_getLivelinessChangedStatus(r, &read, 1, worker);
    noteReading("liveliness changed", s->aliveCountChange, result, read.aliveCountChange);
}
void onDataAvailableReading(PRESPsReaderListener *, PRESPsReader *r, REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsReader_getSubscriptionMatchStatus(r, &read, 1, worker);
    noteReading("data available", 0, result, read.totalCountChange);
}

/* The writer notify events that reach the event thread, counted before
 * the service's own handler runs them. */
std::atomic<int> g_writerNotifyEvents{0};
std::atomic<uint32_t> g_writerNotifyMask{0};
JIXEventGeneratorListener_onEventFunction g_writerNotifyHandler = nullptr;
int countWriterNotify(const JIXEventGeneratorListener *l, JIXNtpTime *newTime,
                      JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
                      const JIXNtpTime *snooze, const void *storage, REDAWorker *worker)
{
    ++g_writerNotifyEvents;
    g_writerNotifyMask = static_cast<const PRESPsServiceNotifyEventStorage *>(storage)->mask;
    return g_writerNotifyHandler(l, newTime, newSnooze, now, time, snooze, storage, worker);
}

/* The security channel's stand-in: copies a message (a C string) into a
 * heap string per sample, and counts what is live and what came back. */
struct StandInChannel {
    PRESPsServiceTokenChannel base;
    std::set<std::string *> live;
    std::vector<std::string> returned;
    std::vector<int32_t> serviceIds;
    bool refuseCopy = false;
    /* the next give-back is refused, the sample left live (the channel
     * keeps it); one-shot */
    bool refuseReturn = false;
};
StandInChannel *standInOf(PRESPsServiceTokenChannel *c) { return reinterpret_cast<StandInChannel *>(c); }
void *getSample(PRESPsServiceTokenChannel *c, int32_t serviceId, const void *message, REDAWorker *)
{
    StandInChannel *s = standInOf(c);
    if (s->refuseCopy) return nullptr;
    s->serviceIds.push_back(serviceId);
    auto *copy = new std::string(static_cast<const char *>(message));
    s->live.insert(copy);
    return copy;
}
int returnSample(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
{
    StandInChannel *s = standInOf(c);
    auto *copy = static_cast<std::string *>(sample);
    if (s->refuseReturn) {
        s->refuseReturn = false;
        return 0;
    }
    if (s->live.erase(copy) != 1) return 0; /* not one of ours: a fault */
    s->returned.push_back(*copy);
    delete copy;
    return 1;
}

class PsServiceEndpointListenerTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        makeGroupAreas();
        participant->property.securityEnabled = 1; /* the pending tables */
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        g_writerNotifyEvents = 0;
        g_writerNotifyHandler = service->eventListeners.notifyPsWriterEndPoint.listener.onEvent;
        service->eventListeners.notifyPsWriterEndPoint.listener.onEvent = countWriterNotify;
        channel.base = {getSample, returnSample, nullptr};
        makeTopicAndGroups();
        writer = reinterpret_cast<PRESPsWriter *>(create(0x02, publisher));
        reader = reinterpret_cast<PRESPsReader *>(create(0x04, subscriber));
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
        listener.base.onPublicationMatched = onPublicationMatched;
        listener.base.onOfferedDeadlineMissed = onDeadlineMissed;
    }

    void TearDown() override
    {
        if (service != nullptr) {
            /* what the event thread may still hold goes before the records */
            waitForEvents();
            auto finalize = [&](void *rw) {
                PRESPsService_finalizePendingMatchRecord(service, nullptr, nullptr, rw, worker);
            };
            removeRecords(service->writerReaderPendingCursor, finalize);
            removeRecords(service->readerWriterPendingCursor, finalize);
            EXPECT_TRUE(channel.live.empty());
        }
        releaseEndpointsAndGroups();
        PsServiceParticipantFixture::TearDown();
    }

    PRESLocalEndpoint *create(uint32_t oid, PRESGroup *group)
    {
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid,
                                                 nullptr, nullptr, 0, worker);
    }

    /* Opens the writer's record and hands it to change, under its area. */
    template <typename Change>
    void changeWriter(Change change)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        change(rw);
        REDACursor_finish(c);
    }

    int setWriterListener(uint32_t mask, int *reason = nullptr)
    {
        return PRESPsService_setLocalEndpointListener(
            &service->base, reason, reinterpret_cast<PRESLocalEndpoint *>(writer), &listener.base,
            mask, worker);
    }

    int park(const PRESPsServiceMatchKey &key, const char *message, REDAWorker *on = nullptr)
    {
        return PRESPsService_assertPendingMatch(service, &key, message, publisherEA,
                                                on != nullptr ? on : worker);
    }

    /* The parked message of key in the table of slot: its text, "" for a
     * record holding none, "absent" without a record. */
    std::string parked(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return "no cursor";
        std::string text = "absent";
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            const auto *rw =
                static_cast<const PRESPsServicePendingMatchRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw == nullptr) {
                text = "no area";
            } else {
                text = rw->pendingMatch != nullptr ? *static_cast<std::string *>(rw->pendingMatch)
                                                   : "";
            }
        }
        REDACursor_finish(c);
        return text;
    }

    PRESPsWriter *writer = nullptr;
    PRESPsReader *reader = nullptr;
    CountingWriterListener listener;
    StandInChannel channel = {};
};

/* The writer is put in the enabled state directly (enabling it would make
 * its history driver and writer-service registrations, which play no part
 * here): the operation reads that state only. */
TEST_F(PsServiceEndpointListenerTest, OnlyAnEnabledEndpointWithAMaskPostsItsPendingStatuses)
{
    changeWriter([](PRESPsServiceWriterRW *rw) {
        rw->statuses.publicationMatched.totalCount = 1;
        rw->statuses.publicationMatched.totalCountChange = 1;
        rw->statuses.publicationMatched.currentCount = 1;
        rw->statuses.publicationMatched.currentCountChange = 1;
        rw->statuses.offeredDeadlineMissed.totalCount = 2;
        rw->statuses.offeredDeadlineMissed.totalCountChange = 2;
    });

    /* disabled: stored, nothing posted even with the bits pending */
    int reason = 0;
    EXPECT_EQ(1, setWriterListener(PRES_STATUS_PUBLICATION_MATCHED |
                                       PRES_STATUS_OFFERED_DEADLINE_MISSED,
                                   &reason));
    EXPECT_EQ(0x20d1001, reason); /* set on entry; the caller sets OK */
    waitForEvents();
    EXPECT_EQ(0, g_writerNotifyEvents);
    EXPECT_EQ(0, listener.matched);
    EXPECT_EQ(0, listener.deadline);
    changeWriter([&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(&listener.base, rw->listener);
        EXPECT_EQ(PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_OFFERED_DEADLINE_MISSED,
                  rw->listenerMask);
        EXPECT_EQ(1, rw->statuses.publicationMatched.totalCountChange); /* untouched */
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
    });

    /* enabled, mask 0: stored, nothing posted */
    EXPECT_EQ(1, setWriterListener(0));
    waitForEvents();
    EXPECT_EQ(0, g_writerNotifyEvents);
    EXPECT_EQ(0, listener.matched);
    changeWriter([](PRESPsServiceWriterRW *rw) { EXPECT_EQ(0u, rw->listenerMask); });

    /* enabled, mask with publication matched only: one event, on the event
     * thread, carrying that status alone */
    EXPECT_EQ(1, setWriterListener(PRES_STATUS_PUBLICATION_MATCHED));
    waitForEvents();
    EXPECT_EQ(1, g_writerNotifyEvents);
    EXPECT_EQ(PRES_STATUS_PUBLICATION_MATCHED, g_writerNotifyMask);
    EXPECT_EQ(1, listener.matched);
    EXPECT_EQ(0, listener.deadline); /* pending but not in the mask */
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        EXPECT_NE(std::this_thread::get_id(), listener.thread);
        EXPECT_EQ(1, listener.status.totalCount);
        EXPECT_EQ(1, listener.status.currentCountChange);
    }
    changeWriter([](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.publicationMatched.totalCountChange); /* delivered */
        EXPECT_EQ(2, rw->statuses.offeredDeadlineMissed.totalCountChange);
    });

    /* delivered changes are no longer pending: setting again posts nothing */
    EXPECT_EQ(1, setWriterListener(PRES_STATUS_PUBLICATION_MATCHED));
    waitForEvents();
    EXPECT_EQ(1, g_writerNotifyEvents);
    EXPECT_EQ(1, listener.matched);

    /* a NULL listener with a mask posts nothing */
    EXPECT_EQ(1, PRESPsService_setLocalEndpointListener(
                     &service->base, nullptr, reinterpret_cast<PRESLocalEndpoint *>(writer),
                     nullptr, PRES_STATUS_OFFERED_DEADLINE_MISSED, worker));
    waitForEvents();
    EXPECT_EQ(1, g_writerNotifyEvents);
    EXPECT_EQ(0, listener.deadline);
}

/* The statuses a newly set listener finds pending are delivered on the
 * event thread with the endpoint's record closed: each listener reads its
 * own status from inside the call and gets it, its change already taken by
 * the call; a reader's data available still comes after its statuses, and
 * its listener too reads the reader's status from inside the call. */
TEST_F(PsServiceEndpointListenerTest, PendingStatusListenersReadTheirOwnStatusInsideTheCall)
{
    ReadingListeners reading;
    g_reading = &reading;
    reading.writer.onPublicationMatched = onPublicationMatchedReading;
    reading.reader.onSubscriptionMatched = onSubscriptionMatchedReading;
    reading.reader.onLivelinessChanged = onLivelinessChangedReading;
    reading.reader.onDataAvailable = onDataAvailableReading;
    changeWriter([](PRESPsServiceWriterRW *rw) {
        rw->statuses.publicationMatched.totalCount = 1;
        rw->statuses.publicationMatched.totalCountChange = 1;
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
    });
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &reader->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->statuses.subscriptionMatched.totalCount = 2;
        rw->statuses.subscriptionMatched.totalCountChange = 2;
        rw->statuses.livelinessChanged.aliveCount = 3;
        rw->statuses.livelinessChanged.aliveCountChange = 3;
        rw->reader.dataAvailablePending = 1;
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        REDACursor_finish(c);
    }
    {
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_setLocalEndpointListener(
                         &service->base, nullptr, reinterpret_cast<PRESLocalEndpoint *>(writer),
                         &reading.writer, PRES_STATUS_PUBLICATION_MATCHED, worker));
        waitForEvents();
        EXPECT_EQ(1, PRESPsService_setLocalEndpointListener(
                         &service->base, nullptr, reinterpret_cast<PRESLocalEndpoint *>(reader),
                         &reading.reader,
                         PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED |
                             PRES_STATUS_DATA_AVAILABLE,
                         worker));
        waitForEvents();
        EXPECT_FALSE(log.contains("!modify")) << log.text();
    }
    std::lock_guard<std::mutex> lock(reading.mutex);
    const std::vector<std::string> expected = {
        "publication matched given 1 read 1 0",
        "liveliness changed given 3 read 1 0",
        "subscription matched given 2 read 1 0",
        "data available given 0 read 1 0",
    };
    EXPECT_EQ(expected, reading.calls);
    g_reading = nullptr;
}

TEST_F(PsServiceEndpointListenerTest, TheSlotTableCarriesTheOperation)
{
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(PRESPsService_setLocalEndpointListener),
              service->base.setLocalEndpointListener);
}

TEST_F(PsServiceEndpointListenerTest, ReadersStoreTheirListenerAndOtherKindsOrStatesAreRefused)
{
    PRESPsReaderListener readerListener = {};
    EXPECT_EQ(1, PRESPsService_setLocalEndpointListener(
                     &service->base, nullptr, reinterpret_cast<PRESLocalEndpoint *>(reader),
                     &readerListener, PRES_STATUS_SUBSCRIPTION_MATCHED, worker));
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &reader->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        EXPECT_EQ(&readerListener, rw->listener);
        EXPECT_EQ(PRES_STATUS_SUBSCRIPTION_MATCHED, rw->listenerMask);
        REDACursor_finish(c);
    }

    /* a handle of kind 5 is no endpoint */
    PRESPsWriter other = *writer;
    other.guid.objectId = (writer->guid.objectId & ~0xffu) | 0x05;
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, PRESPsService_setLocalEndpointListener(
                         &service->base, &reason, reinterpret_cast<PRESLocalEndpoint *>(&other),
                         &listener.base, PRES_STATUS_PUBLICATION_MATCHED, worker));
        EXPECT_EQ(0x20d1001, reason);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }

    /* a writer being destroyed keeps its listener */
    changeWriter([](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    {
        LogCapture log;
        EXPECT_EQ(0, setWriterListener(PRES_STATUS_PUBLICATION_MATCHED));
        EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    }
    changeWriter([](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(nullptr, rw->listener);
        rw->writer.state = PRES_PS_ENTITY_STATE_CREATED;
    });
}

/* A writer's and a reader's own listener changed between two listeners,
 * round after round, while another worker reads it
 * (PRESPsService_getLocalEndpointListener, which copies the listener
 * without the record's area, checked by the modification epoch): the
 * listener is stored in an atomic word (run under ThreadSanitizer, which
 * checks the reads against the stores). Every read returns one of the
 * two. */
TEST_F(PsServiceEndpointListenerTest, AnEndpointsListenerReadMeanwhileIsAStoredOne)
{
    PRESPsWriterListener otherWriter = {};
    PRESPsReaderListener readerListeners[2] = {};
    struct Case {
        const char *name;
        PRESLocalEndpoint *endpoint;
        const void *listeners[2];
        PRESStatusMask mask;
    };
    const Case cases[] = {
        {"writer",
         reinterpret_cast<PRESLocalEndpoint *>(writer),
         {&listener.base, &otherWriter},
         PRES_STATUS_PUBLICATION_MATCHED},
        {"reader",
         reinterpret_cast<PRESLocalEndpoint *>(reader),
         {&readerListeners[0], &readerListeners[1]},
         PRES_STATUS_SUBSCRIPTION_MATCHED},
    };
    REDAWorker *reading = REDAWorkerFactory_createWorker(factory, "reading");
    ASSERT_NE(nullptr, reading);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(&service->base, nullptr, c.endpoint,
                                                            c.listeners[0], c.mask, worker));
        std::atomic<bool> running{true};
        std::atomic<int> reads{0}, strange{0};
        std::thread readerThread([&]() {
            while (running.load() || reads.load() == 0) {
                void *l =
                    PRESPsService_getLocalEndpointListener(&service->base, c.endpoint, reading);
                if (l != c.listeners[0] && l != c.listeners[1]) ++strange;
                ++reads;
            }
        });
        while (reads.load() == 0) std::this_thread::yield();
        LogCapture log;
        int stored = 0;
        for (int round = 0; round < 20; ++round) {
            const void *next = c.listeners[(round + 1) % 2];
            if (PRESPsService_setLocalEndpointListener(&service->base, nullptr, c.endpoint, next,
                                                       c.mask, worker) != 1 ||
                PRESPsService_getLocalEndpointListener(&service->base, c.endpoint, worker) !=
                    next) {
                break;
            }
            ++stored;
        }
        running = false;
        readerThread.join();
        EXPECT_EQ(20, stored) << log.text();
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(0, strange.load());
    }
    REDAWorkerFactory_destroyWorker(factory, reading);
}

TEST_F(PsServiceEndpointListenerTest, ASecondTokenMessageReplacesTheFirst)
{
    service->tokenChannel = &channel.base;
    const PRESPsServiceMatchKey toWriter = {{0x0a000001, 2, 3, 0x107}, writer->guid.objectId};
    const PRESPsServiceMatchKey toReader = {{0x0a000001, 2, 3, 0x102}, reader->guid.objectId};
    const PRESPsServiceMatchKey otherReader = {{0x0a000001, 2, 3, 0x207}, writer->guid.objectId};

    EXPECT_EQ(1, park(toWriter, "first"));
    EXPECT_EQ(1, park(toWriter, "second"));
    EXPECT_EQ(1, recordCount(service->writerReaderPendingCursor));
    EXPECT_EQ("second", parked(service->writerReaderPendingCursor, toWriter));
    ASSERT_EQ(1u, channel.returned.size());
    EXPECT_EQ("first", channel.returned[0]); /* back in the channel */
    EXPECT_EQ(1u, channel.live.size());

    /* a reader's match goes to the other table as a datawriter-token sample */
    EXPECT_EQ(1, park(toReader, "reader tokens"));
    EXPECT_EQ(1, recordCount(service->readerWriterPendingCursor));
    EXPECT_EQ("absent", parked(service->writerReaderPendingCursor, toReader));
    EXPECT_EQ("reader tokens", parked(service->readerWriterPendingCursor, toReader));
    /* another remote reader of the same writer is a match of its own */
    EXPECT_EQ(1, park(otherReader, "other"));
    EXPECT_EQ(2, recordCount(service->writerReaderPendingCursor));
    EXPECT_EQ((std::vector<int32_t>{5, 5, 4, 5}), channel.serviceIds);

    /* a failed copy: the old message is back and no record is left
     * without a message */
    channel.refuseCopy = true;
    {
        LogCapture log;
        EXPECT_EQ(0, park(toWriter, "third"));
        EXPECT_TRUE(log.contains("copy crypto tokens sample")) << log.text();
    }
    channel.refuseCopy = false;
    EXPECT_EQ("absent", parked(service->writerReaderPendingCursor, toWriter));
    EXPECT_EQ("second", channel.returned.back());

    /* the finalizer gives a parked message back */
    {
        REDACursor *c = PRESTest_startCursor(service->readerWriterPendingCursor, "t", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &toReader));
        void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
        ASSERT_NE(nullptr, rw);
        PRESPsService_finalizePendingMatchRecord(service, nullptr, nullptr, rw, worker);
        EXPECT_EQ(nullptr, static_cast<PRESPsServicePendingMatchRW *>(rw)->pendingMatch);
        REDACursor_finish(c);
    }
    EXPECT_EQ("reader tokens", channel.returned.back());
}

/* A second token message whose predecessor the channel will not take
 * back is parked all the same: the record holds the new message, never
 * none (a record without a message fails the pair's security step, which
 * then refuses the pair for good, and the tokens come once). The sample
 * the channel kept is the channel's. */
TEST_F(PsServiceEndpointListenerTest, ASecondTokenMessageIsParkedWhenTheFirstIsNotTakenBack)
{
    service->tokenChannel = &channel.base;
    struct Case {
        const char *name;
        PRESPsServiceMatchKey key;
        REDACursorPerWorker *slot;
    } const cases[] = {
        {"writer", {{0x0a000001, 2, 3, 0x107}, writer->guid.objectId},
         service->writerReaderPendingCursor},
        {"reader", {{0x0a000001, 2, 3, 0x102}, reader->guid.objectId},
         service->readerWriterPendingCursor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t liveBefore = channel.live.size();
        ASSERT_EQ(1, park(c.key, "first"));
        std::string *kept = nullptr;
        for (std::string *l : channel.live) {
            if (*l == "first") kept = l;
        }
        ASSERT_NE(nullptr, kept);
        channel.refuseReturn = true;
        {
            LogCapture log;
            EXPECT_EQ(1, park(c.key, "second")) << log.text();
            EXPECT_TRUE(log.contains("return generic message sample")) << log.text();
        }
        EXPECT_EQ("second", parked(c.slot, c.key));
        EXPECT_EQ(1, recordCount(c.slot));
        /* the channel's own sample, which it kept */
        ASSERT_EQ(1u, channel.live.erase(kept));
        delete kept;
        EXPECT_EQ(liveBefore + 1, channel.live.size()) << "the parked message alone";
    }
}

/* Tokens parked for endpoints that were never discovered leave with their
 * remote participant, whatever bucket each endpoint's GUID hashes to; a
 * removal that keeps the builtin endpoints, another participant's tokens
 * and a single endpoint's removal keep the others. */
TEST_F(PsServiceEndpointListenerTest, ParkedTokensLeaveWithTheirParticipant)
{
    service->tokenChannel = &channel.base;
    const MIGRtpsGuid peer = {0x0a000001, 2, 3, 0x1c1};
    const MIGRtpsGuid other = {0x0a000001, 2, 4, 0x1c1};
    const PRESPsServiceMatchKey keys[] = {
        {{peer.hostId, peer.appId, peer.instanceId, 0x107}, writer->guid.objectId},
        {{peer.hostId, peer.appId, peer.instanceId, 0x207}, writer->guid.objectId},
        {{peer.hostId, peer.appId, peer.instanceId, 0x302}, reader->guid.objectId},
        {{other.hostId, other.appId, other.instanceId, 0x107}, writer->guid.objectId},
    };
    const char *texts[] = {"a", "b", "c", "other"};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, park(keys[i], texts[i]));

    /* one endpoint of the peer: only its record */
    EXPECT_EQ(1, PRESPsService_removeRemoteEndpointPendingMatches(service, &keys[1].remoteGuid,
                                                                  nullptr, worker));
    EXPECT_EQ("absent", parked(service->writerReaderPendingCursor, keys[1]));
    EXPECT_EQ("a", parked(service->writerReaderPendingCursor, keys[0]));
    /* keeping the builtin endpoints keeps the parked tokens */
    EXPECT_EQ(1, PRESPsService_removeMatchingRemoteEndpoints(&service->base, &peer, 0, worker));
    EXPECT_EQ("a", parked(service->writerReaderPendingCursor, keys[0]));
    /* the participant's removal takes the rest of its tokens */
    EXPECT_EQ(1, PRESPsService_removeMatchingRemoteEndpoints(&service->base, &peer, 1, worker));
    EXPECT_EQ("absent", parked(service->writerReaderPendingCursor, keys[0]));
    EXPECT_EQ("absent", parked(service->readerWriterPendingCursor, keys[2]));
    EXPECT_EQ("other", parked(service->writerReaderPendingCursor, keys[3]));
    std::vector<std::string> back = channel.returned;
    std::sort(back.begin(), back.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), back) << "each given back once";
}

TEST_F(PsServiceEndpointListenerTest, ParkingWithoutAChannelIsRefused)
{
    const PRESPsServiceMatchKey key = {{0x0a000001, 2, 3, 0x107}, writer->guid.objectId};
    LogCapture log;
    EXPECT_EQ(0, park(key, "tokens"));
    EXPECT_TRUE(log.contains("no security channel")) << log.text();
    EXPECT_EQ(0, recordCount(service->writerReaderPendingCursor));
}

/* Parking on a worker whose cursors are still to be made, with each
 * allocation failing in turn, for a new match of a writer and of a
 * reader and for a match holding a message: a failed run parks nothing
 * (no record for a new match, the old message kept), copies nothing and
 * leaves the worker's areas as before; parking again on the test's worker
 * then succeeds. */
TEST_F(PsServiceEndpointListenerTest, AllocationFailuresParkAllOrNothing)
{
    service->tokenChannel = &channel.base;
    const PRESPsServiceMatchKey held = {{0x0a000001, 2, 3, 0x7007}, writer->guid.objectId};
    ASSERT_EQ(1, park(held, "held"));
    struct Case {
        const char *name;
        bool writerSide; /* a local writer's match */
        bool existing;   /* the match holds "held" */
    } const cases[] = {{"new writer match", true, false},
                       {"new reader match", false, false},
                       {"message replaced", true, true}};
    uint32_t remoteOid = 0x10007;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        REDACursorPerWorker *slot =
            c.writerSide ? service->writerReaderPendingCursor : service->readerWriterPendingCursor;
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep(c.name, 100000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            SCOPED_TRACE(sweep.step());
            PRESPsServiceMatchKey key = {
                {0x0a000001, 2, 3, remoteOid += 0x100},
                c.writerSide ? writer->guid.objectId : reader->guid.objectId};
            if (c.existing) key = held;
            const std::string before = c.existing ? parked(slot, key) : "absent";
            const int records = recordCount(slot);
            const size_t live = channel.live.size();
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            int ok = 0;
            bool complete = false;
            {
                LogCapture quiet;
                jixtest::AreaEntries areas(fresh);
                sweep.arm();
                ok = park(key, "swept", fresh);
                complete = sweep.disarm();
                EXPECT_TRUE(areas.unchanged()) << areas.now();
            }
            REDAWorkerFactory_destroyWorker(factory, fresh);
            if (complete) {
                EXPECT_EQ(1, ok);
            }
            if (ok) {
                EXPECT_EQ("swept", parked(slot, key));
                EXPECT_EQ(records + (c.existing ? 0 : 1), recordCount(slot));
                EXPECT_EQ(live + (c.existing ? 0 : 1), channel.live.size());
            } else {
                ++failures;
                EXPECT_EQ(before, parked(slot, key));
                EXPECT_EQ(records, recordCount(slot));
                EXPECT_EQ(live, channel.live.size());
                LogCapture quiet;
                EXPECT_EQ(1, park(key, "swept"));
                EXPECT_EQ("swept", parked(slot, key));
            }
            if (c.existing) {
                LogCapture quiet;
                ASSERT_EQ(1, park(held, "held"));
            }
        }
        EXPECT_GT(failures, 0);
    }
}

}  // namespace

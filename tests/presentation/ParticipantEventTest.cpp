/* The participant's events: inconsistent-topic delivery on the active
 * facade's event thread, and the security writes and authentication
 * time-outs fired by hand on a passive facade with a manual clock. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEvent.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "reliability/PassiveFacade.h"

#include "ActiveParticipantFixture.h"
#include "ParticipantFixture.h"
#include "event/EventTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* What a listener heard: the topic, the status and where it ran. */
struct Heard {
    PRESTopic *topic;
    // Copied inside the callback, so the counts stay as the listener saw them even after the
    // topic's record is reset.
    PRESInconsistentTopicStatus status;
    std::thread::id thread;
    std::string workerName;
};

struct RecordingListeners {
    PRESTopicListener topicListener;
    PRESParticipantListener participantListener;
    // The callbacks run on the event thread while the test polls from its own, so both vectors are
    // touched only with this held once events can run.
    std::mutex mutex;
    std::vector<Heard> byTopic;
    std::vector<Heard> byParticipant;

    // The callbacks are static functions that find their recorder through this pointer, so one
    // instance can be in use at a time. The constructor sets it and the destructor clears it.
    static RecordingListeners *self;

    RecordingListeners()
    {
        self = this;
        topicListener.onInconsistentTopic = onTopic;
        participantListener.onInconsistentTopic = onParticipant;
    }
    ~RecordingListeners() { self = nullptr; }
    static void onTopic(PRESTopicListener *, PRESTopic *topic,
                        const PRESInconsistentTopicStatus *status, REDAWorker *worker)
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->byTopic.push_back(
            {topic, *status, std::this_thread::get_id(), REDAWorker_getName(worker)});
    }
    static void onParticipant(PRESParticipantListener *, PRESTopic *topic, const void *status,
                              REDAWorker *worker)
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        // The participant's listener gets the status as an untyped pointer, unlike the topic's
        // listener, so it is cast before it is copied.
        self->byParticipant.push_back(
            {topic, *static_cast<const PRESInconsistentTopicStatus *>(status),
             std::this_thread::get_id(), REDAWorker_getName(worker)});
    }
    size_t topicCalls()
    {
        // Takes the lock on each call, which makes it fit for polling while the event thread is
        // still appending.
        std::lock_guard<std::mutex> lock(mutex);
        return byTopic.size();
    }
    size_t participantCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return byParticipant.size();
    }
};
RecordingListeners *RecordingListeners::self = nullptr;

/* Counts per topic, read or changed through the topic's record. */
struct TopicCounts {
    int32_t total;
    int32_t change;
    PRESStatusMask changedStatuses;
};

TopicCounts readCounts(PRESParticipant *p, PRESTopic *topic, REDAWorker *worker)
{
    // Returned as it is when the record cannot be reached. No case expects -1, so a missing record
    // shows up as a failed comparison rather than as a plausible zero.
    TopicCounts counts = {-1, -1, 0};
    REDACursor *c = PRESTest_startCursor(p->localTopicCursorPerWorker, "localTopic", worker, true);
    if (c != nullptr && REDACursor_gotoWeakReference(c, nullptr, PRESTopic_getSelfWR(topic))) {
        PRESLocalTopicRW *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            counts = {rw->totalCount, rw->totalCountChange,
                      rw->topicRecord.statusCondition.changedStatuses};
            // The read-write area is given back before the cursor itself is finished. The cursor
            // is finished on each path on which it was started, also when the topic's record is
            // not found.
            REDACursor_finishReadWriteArea(c);
        }
    }
    if (c != nullptr) REDACursor_finish(c);
    return counts;
}

/* Adds n to both counts, as a remote topic of another type would. */
void bumpCounts(PRESParticipant *p, PRESTopic *topic, int32_t n, REDAWorker *worker)
{
    REDACursor *c = PRESTest_startCursor(p->localTopicCursorPerWorker, "localTopic", worker, true);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, PRESTopic_getSelfWR(topic)));
    PRESLocalTopicRW *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    // The two counts behave differently later on: a delivery sets totalCountChange back to 0 and
    // leaves totalCount as it is.
    rw->totalCount += n;
    rw->totalCountChange += n;
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
}

/* Runs the participant's invoke event (the real function) on the event
 * thread and counts its runs, so the test knows when it is over. */
struct InvokeProbe {
    // onEvent casts the listener pointer back to the probe, so this has to stay the first member.
    JIXEventGeneratorListener base;
    PRESParticipant *participant;
    // Atomic because the event thread increments it while the test thread polls it.
    std::atomic<int> runs{0};

    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *newTime,
                       JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
                       const JIXNtpTime *snooze, const void *storage, REDAWorker *worker)
    {
        InvokeProbe *me = reinterpret_cast<InvokeProbe *>(const_cast<JIXEventGeneratorListener *>(l));
        // The real function is handed the participant's own listener, not the probe, while the
        // times, the storage and the worker are passed through untouched.
        const int again = PRESParticipant_onInvokeInconsistentTopicListenerEvent(
            &me->participant->inconsistentTopicInvokeListener.base, newTime, newSnooze, now, time,
            snooze, storage, worker);
        // Counted after the real function has returned. Once the test sees the number rise, the
        // listeners have been called and the topic's record has been updated.
        ++me->runs;
        return again;
    }
};

/* ========================================================================
 * Delivery on the active facade's event thread */

class ParticipantEventActiveTest : public ActiveParticipantFixture {
protected:
    void SetUp() override
    {
        ActiveParticipantFixture::SetUp();
        PRESParticipantProperty property = PRESParticipantProperty_default();
        property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
        p = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock, clock,
                                tableEA, topicSemaphoreEA, &reports.listener, nullptr, &property,
                                nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker);
        ASSERT_NE(nullptr, p);
        PRESTypePlugin plugin;
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.onParticipantAttached = ParticipantFixture_attach;
        plugin.onParticipantDetached = ParticipantFixture_detach;
        ASSERT_TRUE(PRESParticipant_registerType(p, nullptr, &plugin, "T", nullptr, worker));
        probe.base.onEvent = InvokeProbe::onEvent;
        probe.participant = p;
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, in which case p can still be null. Otherwise
        // the order goes from the users to the used: topics, their type, the tables and at last
        // the participant.
        if (p != nullptr) {
            for (PRESTopic *t : topics) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(p, nullptr, t, worker));
            }
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(p, nullptr, worker));
            // The helper answers how many tables it removed, so a table left behind is reported
            // here.
            EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(p, worker));
            EXPECT_TRUE(PRESParticipant_delete(p, nullptr, worker));
        }
        ActiveParticipantFixture::TearDown();
    }

    PRESTopic *enabledTopic(const char *name, uint32_t kind, PRESTopicListener *listener,
                            uint32_t mask)
    {
        PRESTopic *t = PRESParticipant_createTopic(p, nullptr, nullptr, name, "T", kind, nullptr,
                                                   listener, mask, worker);
        EXPECT_NE(nullptr, t);
        // EXPECT is used above because ASSERT cannot return from a function with a result. The
        // null is passed on, and each caller checks it.
        if (t == nullptr) return nullptr;
        EXPECT_TRUE(PRESTopic_enable(t, nullptr, worker));
        // TearDown destroys what is listed here, so tests do not destroy topics obtained from this
        // method themselves.
        topics.push_back(t);
        return t;
    }

    /* Posts the invoke event for topic and waits until it ran. */
    void invokeOnEventThread(PRESTopic *topic)
    {
        // Read before posting: the event may already have run by the time postEvent returns, and
        // its run would then be missed.
        const int before = probe.runs;
        const JIXNtpTime now = {0, 0};
        // The topic travels as a weak reference in the event's storage, not as a pointer, and the
        // event finds the topic's record through it.
        ASSERT_TRUE(PRESParticipant_postEvent(p, &probe.base, now, PRESTopic_getSelfWR(topic),
                                              sizeof(REDAWeakReference), "test"));
        ASSERT_TRUE(eventually([&] { return probe.runs > before; }));
    }

    MIGRtpsGuid guid = {0x7f000001, 0x21, 0x31, 0x1c1};
    PRESParticipant *p = nullptr;
    std::vector<PRESTopic *> topics;
    InvokeProbe probe;
    RecordingListeners heard;
};

TEST_F(ParticipantEventActiveTest, DeliveryCasesOnTheEventThread)
{
    // Each case creates a topic of its own, adds 2 to its counts and runs the invoke event once.
    // It then checks who was called and whether the counted change was used up.
    struct Case {
        const char *name;
        uint32_t kind;
        bool topicListener;
        uint32_t topicMask;
        uint32_t participantMask;
        int topicCalls;       /* expected calls of each listener */
        int participantCalls;
        bool conditionSet;    /* set (not consumed) rather than pulsed */
    };
    // The topic's mask decides first. With 0x1 set and no listener the status stays unread,
    // although the participant's listener has its bit set too. With the topic's mask at 0x0 the
    // participant's listener is tried, even where the topic has a listener. A builtin topic stops
    // before that step.
    const Case cases[] = {
        {"topic listener consumes", PRES_TOPIC_KIND_USER, true, 0x1, 0x1, 1, 0, false},
        {"mask without listener silences", PRES_TOPIC_KIND_USER, false, 0x1, 0x1, 0, 0, true},
        {"participant listener hears", PRES_TOPIC_KIND_USER, true, 0x0, 0x1, 0, 1, false},
        {"builtin topic never reaches participant", PRES_TOPIC_KIND_BUILTIN_STANDARD, false, 0x0,
         0x1, 0, 0, true},
        {"participant mask off", PRES_TOPIC_KIND_USER, false, 0x0, 0x0, 0, 0, true},
    };
    PRESTopicListener *const topicListener = &heard.topicListener;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Done while the participant is not enabled, so the listener is only stored. The calls
        // counted below then come from the single event posted by this case.
        ASSERT_TRUE(PRESParticipant_setListener(p, &heard.participantListener, c.participantMask,
                                                worker));
        const std::string name = "Topic" + std::to_string(n++);
        PRESTopic *t = enabledTopic(name.c_str(), c.kind, c.topicListener ? topicListener : nullptr,
                                    c.topicMask);
        ASSERT_NE(nullptr, t);
        PRESParticipantTestSupport_setState(p, PRES_PARTICIPANT_STATE_ENABLED);
        bumpCounts(p, t, 2, worker);
        // The recorder collects over all cases, so each case compares with the numbers from before
        // its own event.
        const size_t topicBefore = heard.topicCalls();
        const size_t participantBefore = heard.participantCalls();
        invokeOnEventThread(t);
        EXPECT_EQ(topicBefore + c.topicCalls, heard.topicCalls());
        EXPECT_EQ(participantBefore + c.participantCalls, heard.participantCalls());
        const TopicCounts counts = readCounts(p, t, worker);
        EXPECT_EQ(2, counts.total);
        const bool consumed = c.topicCalls + c.participantCalls > 0;
        // A delivery to either listener resets the change from 2 to 0, while total stays 2.
        // Without a delivery the change is kept for a later listener.
        EXPECT_EQ(consumed ? 0 : 2, counts.change);
        // An undelivered status stays set in the topic's record and triggers its condition. A
        // delivered one leaves neither behind.
        EXPECT_EQ(c.conditionSet ? PRES_STATUS_INCONSISTENT_TOPIC : 0u,
                  counts.changedStatuses & PRES_STATUS_INCONSISTENT_TOPIC);
        EXPECT_EQ(c.conditionSet ? 1 : 0, t->statusCondition.base.triggerValue);
        // Back to not enabled, so that setListener in the next case does not post events of its
        // own.
        PRESParticipantTestSupport_setState(p, PRES_PARTICIPANT_STATE_CREATED);
    }
    std::lock_guard<std::mutex> lock(heard.mutex);
    for (const std::vector<Heard> *calls : {&heard.byTopic, &heard.byParticipant}) {
        for (const Heard &h : *calls) {
            EXPECT_NE(std::this_thread::get_id(), h.thread);
            // rfind with position 0 can match only at the start, so this asks for a worker name
            // that begins with "rEvt".
            EXPECT_EQ(0u, h.workerName.rfind("rEvt", 0)) << h.workerName;
            EXPECT_EQ(2, h.status.totalCount);
            EXPECT_EQ(2, h.status.totalCountChange) << "the copy taken before the reset";
        }
    }
}

// Listener and mask are both in place here, so the participant's state is all that stops the
// delivery. Unlike a silenced delivery, this leaves even the status bit unset: the event ends
// before it touches the topic's record, and the change of 1 is kept.
TEST_F(ParticipantEventActiveTest, NothingIsDeliveredWhileTheParticipantIsNotEnabled)
{
    ASSERT_TRUE(PRESParticipant_setListener(p, &heard.participantListener, 0x1, worker));
    PRESTopic *t = enabledTopic("A", PRES_TOPIC_KIND_USER, &heard.topicListener, 0x1);
    ASSERT_NE(nullptr, t);
    bumpCounts(p, t, 1, worker);
    invokeOnEventThread(t);
    EXPECT_EQ(0u, heard.topicCalls());
    EXPECT_EQ(0u, heard.participantCalls());
    const TopicCounts counts = readCounts(p, t, worker);
    EXPECT_EQ(1, counts.change);
    EXPECT_EQ(0u, counts.changedStatuses);
}

TEST_F(ParticipantEventActiveTest, SetListenerDeliversWhatWasCountedBefore)
{
    PRESTopic *a = enabledTopic("A", PRES_TOPIC_KIND_USER, nullptr, 0);
    PRESTopic *b = enabledTopic("B", PRES_TOPIC_KIND_USER, nullptr, 0);
    // Has no counted change, so it must not appear among the deliveries below.
    PRESTopic *quiet = enabledTopic("C", PRES_TOPIC_KIND_USER, nullptr, 0);
    ASSERT_TRUE(a != nullptr && b != nullptr && quiet != nullptr);
    bumpCounts(p, a, 1, worker);
    bumpCounts(p, b, 3, worker);

    /* Not enabled: stored, nothing posted. */
    ASSERT_TRUE(PRESParticipant_setListener(p, &heard.participantListener, 0x1, worker));
    EXPECT_EQ(&p->listener, PRESParticipant_getListener(p));
    EXPECT_EQ(0x1u, PRESParticipant_getListenerMask(p));
    // There is no event to wait for when nothing should happen, so the event thread just gets a
    // little time in which a wrong delivery could show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0u, heard.participantCalls());

    PRESParticipantTestSupport_setState(p, PRES_PARTICIPANT_STATE_ENABLED);
    // The same listener is set a second time. What differs is the state: now that the participant
    // is enabled, the call posts events for the topics with a change, which makes one delivery for
    // a and one for b.
    ASSERT_TRUE(PRESParticipant_setListener(p, &heard.participantListener, 0x1, worker));
    ASSERT_TRUE(eventually([&] { return heard.participantCalls() == 2; }));
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        for (const Heard &h : heard.byParticipant) {
            EXPECT_NE(std::this_thread::get_id(), h.thread);
            EXPECT_TRUE(h.topic == a || h.topic == b) << "the quiet topic has nothing to tell";
            // The deliveries may come in either order, so each is checked by its topic: 1 was
            // added to a and 3 to b. The comparison after the loop rules out two calls for the
            // same topic.
            EXPECT_EQ(h.topic == a ? 1 : 3, h.status.totalCountChange);
        }
        EXPECT_NE(heard.byParticipant[0].topic, heard.byParticipant[1].topic);
    }
    EXPECT_EQ(0, readCounts(p, a, worker).change);
    EXPECT_EQ(0, readCounts(p, b, worker).change);

    /* A listener without bit 0x1, or none, posts nothing. */
    bumpCounts(p, a, 1, worker);
    // Mask 0x2 lacks the bit for inconsistent topics, and the next call has the bit but no
    // listener. Both leave the new change of 1 in the record and the number of deliveries at 2.
    ASSERT_TRUE(PRESParticipant_setListener(p, &heard.participantListener, 0x2, worker));
    ASSERT_TRUE(PRESParticipant_setListener(p, nullptr, 0x1, worker));
    EXPECT_EQ(nullptr, PRESParticipant_getListener(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(2u, heard.participantCalls());
    EXPECT_EQ(1, readCounts(p, a, worker).change);
    PRESParticipantTestSupport_setState(p, PRES_PARTICIPANT_STATE_CREATED);
}

/* An event that, once on the event thread, keeps reading the participant's
 * state (the invoke event's first check) until told to stop or a bound
 * passes; it tells the test it has begun before its first read. */
struct StateReader {
    // Has to stay the first member, since onEvent casts the listener pointer back to the reader.
    JIXEventGeneratorListener base;
    PRESParticipant *participant;
    std::atomic<bool> inside{false};
    std::atomic<bool> stop{false};
    // Written as the last access of the event to this object. Until it is true the reader must
    // stay alive.
    std::atomic<bool> over{false};

    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *newTime,
                       JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
                       const JIXNtpTime *snooze, const void *storage, REDAWorker *worker)
    {
        StateReader *me =
            reinterpret_cast<StateReader *>(const_cast<JIXEventGeneratorListener *>(l));
        me->inside = true;
        // The bound keeps a test that failed before setting stop from holding the event thread for
        // good.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // A relaxed load adds no ordering between the two threads. A stronger one could order the
        // accesses to the participant's state and so hide a race from ThreadSanitizer.
        while (!me->stop.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until) {
            PRESParticipant_onInvokeInconsistentTopicListenerEvent(
                &me->participant->inconsistentTopicInvokeListener.base, newTime, newSnooze, now,
                time, snooze, storage, worker);
        }
        me->over = true;
        return 0;
    }
};

/* The event thread reads the state without the table area while enable
 * changes it (nothing else posted between them: no liveliness purge to
 * start); both sides must be atomic or ThreadSanitizer reports the race. */
TEST_F(ParticipantEventActiveTest, EnableWhileAnEventReadsTheState)
{
    p->property.remoteParticipantPurgeKind = 0; /* no purge on liveliness loss */
    StateReader reader;
    reader.base.onEvent = StateReader::onEvent;
    reader.participant = p;
    // Refers to no topic, so the reading event has nothing to deliver even after the participant
    // has become enabled.
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const JIXNtpTime now = {0, 0};
    ASSERT_TRUE(PRESParticipant_postEvent(p, &reader.base, now, &none, sizeof none, "test"));
    while (!reader.inside.load(std::memory_order_relaxed)) std::this_thread::yield();
    // The short waits on both sides of enable let the event thread read the state before, during
    // and after the change, well within its 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(PRESParticipant_enable(p, nullptr, nullptr, nullptr, nullptr, nullptr, worker));
    EXPECT_TRUE(PRESParticipant_isEnabled(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reader.stop = true;
    // reader lives on this test's stack, so the test must not return while the event is still
    // using it.
    ASSERT_TRUE(eventually([&] { return reader.over.load(); }));
    PRESParticipantTestSupport_setState(p, PRES_PARTICIPANT_STATE_CREATED);
}

/* ========================================================================
 * Security events on a passive facade with a manual clock */

class ParticipantEventPassiveTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        // The manual clock has to be in place before createParticipant, which is what hands it to
        // the participant. The fixture's own clock is kept so that shutdownLayers can put it back.
        ownClock = clock;
        clock = &manual.clock;
        createParticipant();
        /* A removal of the remote participant is told to discovery's
         * listener: it lands in the same record of calls. */
        removals.onBeforeRemoteParticipantRemoved = reinterpret_cast<PRESServiceUntypedSlot>(
            +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                const PRESLocatorQosPolicy *, const PRESLocatorQosPolicy *, REDAWorker *) {
                g_remoteParticipants.recordSecurity("remove");
            });
        /* So is an authorized peer handed to discovery (" token" when it
         * is handed on with an identity token). */
        removals.onAfterRemoteParticipantAuthenticated = reinterpret_cast<PRESServiceUntypedSlot>(
            +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *guid,
                const PRESParticipantProperty *property, REDAWorker *) {
                // The host id is printed in decimal, so a peer with host 0x201 is recorded as
                // "authorized 513", with " token" behind it if a token came along.
                g_remoteParticipants.recordSecurity(
                    "authorized " + std::to_string(guid->hostId) +
                    (property->identityToken != nullptr ? " token" : ""));
                return 1;
            });
        PRESParticipantTestSupport_setConfigListener(participant, &removals);
    }
    // Starts zeroed, so the two slots filled in SetUp are the only ones set.
    PRESLocalParticipantConfigListener removals = {};

    void shutdownLayers() override
    {
        if (participant != nullptr) {
            REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                                 "remoteParticipant", worker, true);
            // Removes the remote participants a test left behind, so that the participant is
            // destroyed with this table empty. The walk starts before the first record, and each
            // step removes the record it reached.
            REDACursor_gotoTopFnc(c);
            while (REDACursor_gotoNextFnc(c)) REDACursor_removeRecord(c, nullptr, nullptr);
            REDACursor_finish(c);
        }
        destroyParticipant();
        // Restored only after the participant that used the manual clock is gone, and before the
        // base class shuts down its own layers.
        clock = ownClock;
        ParticipantFixture::shutdownLayers();
    }

    /* Inserts remote participant hostId with both security state records
     * in state (messages the record's own fields' addresses, as tokens)
     * and identityToken as its announced token's sample (not dereferenced:
     * this participant has no security channel to give it back to). */
    REDAWeakReference addRemote(uint32_t hostId, int32_t state, int32_t handshakeResend = 1,
                                void *identityToken = nullptr)
    {
        // Stays invalid if no cursor can be had, and the failed expectation has then already been
        // reported.
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return wr;
        // Only the host id varies between the peers, so two peers alive at the same time need
        // different ones. In log texts the key appears in hex, for example as "201 22 33".
        const uint32_t key[3] = {hostId, 0x22, 0x33};
        PRESRemoteParticipantRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.identityTokenSample = identityToken;
        int existed = 0;
        PRESRemoteParticipantRW *rw = static_cast<PRESRemoteParticipantRW *>(
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, &wr, key, &ro,
                                                    participant->topicSemaphoreEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            // Both security records start from the defaults and then get the same state and flag,
            // so a test can pick either one by its selector without further preparation.
            std::memset(rw, 0, sizeof *rw);
            for (PRESRemoteParticipantSecurity *s : {&rw->primarySecurity, &rw->secondarySecurity}) {
                *s = PRESRemoteParticipantSecurity_default();
                s->state = state;
                s->handshakeResendEnabled = handshakeResend;
                // Three different addresses, so a test can tell which of the messages was written.
                // The values behind them are not used.
                s->authRequestMessage = &messages[0];
                s->handshakeMessage = &messages[1];
                s->participantCryptoTokensMessage = &messages[2];
            }
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return wr;
    }

    /* Changes one security state record of the remote participant wr. */
    template <typename F>
    void changeRemote(const REDAWeakReference &wr, int selector, F change)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        PRESRemoteParticipantRW *rw =
            static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        // Selector 0 picks the primary record and 1 the secondary one. change runs while the
        // read-write area is held, and what it alters is in the record as soon as the area is
        // finished.
        change(*PRESRemoteParticipantRW_getSecurity(rw, selector));
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }

    PRESRemoteParticipantSecurity remoteState(const REDAWeakReference &wr, int selector)
    {
        PRESRemoteParticipantSecurity copy = {};
        // Reads through changeRemote with a function that only copies. If the record cannot be
        // reached the failure is reported and the zeroed copy is returned.
        changeRemote(wr, selector, [&](PRESRemoteParticipantSecurity &s) { copy = s; });
        return copy;
    }

    /* 1 while the remote participant wr has its record. */
    bool hasRemote(const REDAWeakReference &wr)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        const bool found = c != nullptr && REDACursor_gotoWeakReference(c, nullptr, &wr);
        if (c != nullptr) REDACursor_finish(c);
        return found;
    }

    // The weak reference outlives the record. Events posted earlier still carry it and have to
    // cope with finding nothing, which several tests rely on.
    void removeRemote(const REDAWeakReference &wr)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    void postWrite(int32_t serviceId, const REDAWeakReference &wr, int32_t at, int32_t period,
                   int32_t cancelled = 0, int32_t selector = 0)
    {
        PRESParticipantSecurityWriteParam param;
        // The event gets the parameters as a block of bytes with a size, so the fields not set
        // below, and any padding, are given a defined value first.
        std::memset(&param, 0, sizeof param);
        param.serviceId = serviceId;
        param.remoteParticipantWR = wr;
        param.stateSelector = selector;
        param.resendPeriod = period;
        param.cancelled = cancelled;
        const JIXNtpTime time = {at, 0};
        ASSERT_TRUE(PRESParticipant_postEvent(participant,
                                              &participant->securityChannelWriteListener.base,
                                              time, &param, sizeof param, "test"));
    }

    void postCheck(const REDAWeakReference &wr, int32_t selector, int32_t allow, int32_t at)
    {
        // allowUnauthenticated travels with the event, so the choice between letting a peer in and
        // refusing it is fixed when the check is posted, not when it fires.
        PRESParticipantAuthenticationCheckParam param;
        std::memset(&param, 0, sizeof param);
        param.remoteParticipantWR = wr;
        param.stateSelector = selector;
        param.allowUnauthenticated = allow;
        const JIXNtpTime time = {at, 0};
        ASSERT_TRUE(PRESParticipant_postEvent(participant,
                                              &participant->authenticationInProgressListener.base,
                                              time, &param, sizeof param, "test"));
    }

    /* Sets the clock and fires what is due on this thread. */
    void fireAt(int32_t sec)
    {
        // The clock has to be moved first, since it decides what is due. The events then run
        // inside this call on the test's thread, so calls() can be read right afterwards without
        // waiting.
        manual.set(sec);
        COMMENDPassiveFacade_fireEvent(reinterpret_cast<COMMENDPassiveFacade *>(participant->facade),
                                       worker);
    }

    std::vector<std::string> calls() { return g_remoteParticipants.securitySnapshot(); }

    ManualClock manual;
    JIXClock *ownClock = nullptr;
    int messages[3] = {};
};

TEST_F(ParticipantEventPassiveTest, AuthenticationRequestIsResentEachPeriodWhileRequesting)
{
    const REDAWeakReference remote = addRemote(0x51, PRES_SECURITY_STATE_HANDSHAKE_PENDING);
    // First due at 10 and then each 3 seconds: the runs at 10, 13 and 16 write, while 9 is too
    // early and 12 falls between two runs. In the expected text 81 is the host id 0x51 in decimal.
    postWrite(PRES_SECURITY_SERVICE_AUTH_REQUEST, remote, 10, 3);
    fireAt(9);
    EXPECT_TRUE(calls().empty()) << "not due yet";
    fireAt(10);
    fireAt(12);
    fireAt(13);
    fireAt(16);
    EXPECT_EQ((std::vector<std::string>{"write 2 81", "write 2 81", "write 2 81"}), calls());
    EXPECT_EQ(&messages[0], g_remoteParticipants.writtenMessages.at(0));

    // The event is not cancelled from outside. The run at 19 finds the state changed, writes
    // nothing and does not renew itself, so nothing is left to fire at 22 or 100.
    changeRemote(remote, 0, [](PRESRemoteParticipantSecurity &s) { s.state = 4; });
    fireAt(19);
    fireAt(22);
    fireAt(100);
    EXPECT_EQ(3u, calls().size()) << "stopped at the first run after the change";
}

TEST_F(ParticipantEventPassiveTest, SecurityWriteByServiceId)
{
    struct Case {
        const char *name;
        int32_t serviceId;
        int32_t state;
        int32_t handshakeResend;
        int32_t cancelled;
        // With period 1 an event that keeps repeating writes at each of the three times and gives
        // 3. One that ends after its first write gives 1.
        int writes; /* over runs at 10, 11 and 12 (period 1) */
        const char *log;
    };
    // The handshake depends on its resend flag and the request on the state, while the crypto
    // tokens go out once without repeating. A cancelled event writes nothing although its state
    // and flag would allow it.
    const Case cases[] = {
        {"handshake while resend flag", 1, 1, 1, 0, 3, nullptr},
        {"handshake without resend flag", 1, 1, 0, 0, 0, nullptr},
        {"request outside state 2", 2, 1, 1, 0, 0, nullptr},
        {"crypto tokens once", 3, 4, 0, 0, 1, nullptr},
        {"writer tokens nothing", 4, 4, 0, 0, 0, nullptr},
        {"reader tokens nothing", 5, 4, 0, 0, 0, nullptr},
        {"unknown id", 9, 4, 0, 0, 0, "not supported serviceId 9 (UNKNOWN)"},
        {"cancelled", 2, 2, 1, 1, 0, nullptr},
    };
    // Raised before each use, so each case has a peer of its own and no leftover event of an
    // earlier case can find the new record.
    uint32_t host = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_remoteParticipants.securityCalls.clear();
        const REDAWeakReference remote = addRemote(++host, c.state, c.handshakeResend);
        LogCapture log;
        postWrite(c.serviceId, remote, 10, 1, c.cancelled);
        fireAt(10);
        fireAt(11);
        fireAt(12);
        EXPECT_EQ(static_cast<size_t>(c.writes), calls().size());
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
        removeRemote(remote);
        fireAt(13); /* a repeating event ends once its record is gone */
        fireAt(14);
        EXPECT_EQ(static_cast<size_t>(c.writes), calls().size());
        // The next case posts for 10 again. With the clock left at 14 its first run would be
        // overdue from the start.
        manual.set(0);
    }
}

TEST_F(ParticipantEventPassiveTest, FailedWriteIsLoggedAndKeepsRepeating)
{
    // Makes the channel refuse each write. The attempts are still recorded, which is how the
    // repetition can be counted.
    g_remoteParticipants.writeResult = 0;
    const REDAWeakReference remote = addRemote(0x61, PRES_SECURITY_STATE_HANDSHAKE_PENDING);
    LogCapture log;
    postWrite(PRES_SECURITY_SERVICE_AUTH_REQUEST, remote, 5, 2);
    fireAt(5);
    fireAt(7);
    // Attempts at 5 and at 5 + 2 = 7: a failed write neither ends the event nor changes its
    // period.
    EXPECT_EQ(2u, calls().size());
    EXPECT_TRUE(log.contains("!security channel write com.jix.sec.auth.request message"));
}

TEST_F(ParticipantEventPassiveTest, AuthenticationTimeOutByState)
{
    struct Case {
        int32_t state;
        int32_t selector;
        int32_t allow;
        std::vector<std::string> calls;
        // -1 means the whole peer record is expected to be gone, so there is no state left to
        // compare.
        int32_t stateAfter;
        // The flag starts at 1 in each case, so an expected 0 means the check cleared it or reset
        // the record, and 1 means it was left alone.
        int32_t resendAfter;
        const char *log;
    };
    // In the first three rows the check changes nothing but the resend flag, from 1 to 0. State 1
    // shows how the choice is made: with selector 1 the record is released and ends in state 0,
    // while with selector 0 and allow 1 the peer is authorized and moves to state 5. Rows {2, 1,
    // 1} and {3, 1, 1} show that the selector outweighs allow.
    const std::vector<Case> cases = {
        {4, 0, 0, {}, 4, 0, nullptr},
        {5, 1, 0, {}, 5, 0, nullptr},
        {7, 0, 1, {}, 7, 0, nullptr},
        {0, 0, 0, {}, 0, 1, nullptr},
        /* a secondary record is released: its messages go back to the
         * channel (tokens, request, handshake) and it is idle again */
        {1, 1, 0, {"return 3", "return 2", "return 1"}, 0, 0, nullptr},
        {2, 1, 1, {"return 3", "return 2", "return 1"}, 0, 0, nullptr},
        {1, 0, 1, {"authorized 513"}, 5, 0, nullptr},
        /* refused: the peer goes with its endpoints (stateAfter -1) */
        {2, 0, 0, {"remove"}, -1, 0, "security: removing remote participant"},
        /* a trusted-state mismatch is a refusal: never let in
         * unauthenticated, a secondary one released */
        {3, 0, 0, {"remove"}, -1, 0, "security: removing remote participant"},
        {3, 0, 1, {"remove"}, -1, 0, "security: removing remote participant"},
        {3, 1, 1, {"return 3", "return 2", "return 1"}, 0, 0, nullptr},
        {6, 1, 0, {}, 6, 1, "!unexpected remote participant security status"},
        {8, 0, 1, {}, 8, 1, "!unexpected remote participant security status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " selector " << c.selector
                                        << " allow " << c.allow);
        g_remoteParticipants.securityCalls.clear();
        // Each case uses the same host id, so the record of the case before must be gone by now,
        // either removed below or by the refusal itself.
        const REDAWeakReference remote = addRemote(0x201, c.state, 1);
        LogCapture log;
        postCheck(remote, c.selector, c.allow, 60);
        fireAt(60);
        fireAt(61);
        fireAt(200); /* never repeated */
        EXPECT_EQ(c.calls, calls());
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
        if (c.stateAfter == -1) {
            // This branch must not reach remoteState or removeRemote, since both assert that the
            // record exists. The log has to name both sides, with the key fields in hex.
            EXPECT_FALSE(hasRemote(remote)) << "the refused peer's record is gone";
            EXPECT_TRUE(log.contains("[Local Participant: 1020304 a0b0c0d 11] "
                                     "[Remote Participant: 201 22 33]"));
            manual.set(0);
            continue;
        }
        // Only the record named by the selector is looked at. addRemote gave the other one the
        // same start state.
        const PRESRemoteParticipantSecurity after = remoteState(remote, c.selector);
        EXPECT_EQ(c.stateAfter, after.state);
        EXPECT_EQ(c.resendAfter, after.handshakeResendEnabled);
        removeRemote(remote);
        manual.set(0);
    }
}

/* A peer the time-out lets in unauthenticated is handed on without the
 * identity token it announced, as one let in when it is asserted: with the
 * token the builtin channels take it for a secure peer. */
TEST_F(ParticipantEventPassiveTest, APeerLetInAtTheTimeOutIsHandedOnWithoutItsToken)
{
    int token = 0;
    for (int32_t state :
         {PRES_SECURITY_STATE_NOT_AUTHENTICATED, PRES_SECURITY_STATE_HANDSHAKE_PENDING}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        g_remoteParticipants.securityCalls.clear();
        const REDAWeakReference remote = addRemote(0x202, state, 1, &token);
        postCheck(remote, 0, 1, 60);
        fireAt(60);
        // 514 is host id 0x202. The peer was added with a token, so had it been handed on the
        // recorded text would be "authorized 514 token".
        EXPECT_EQ((std::vector<std::string>{"authorized 514"}), calls());
        EXPECT_EQ(PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED, remoteState(remote, 0).state);
        removeRemote(remote);
        manual.set(0);
    }
}

TEST_F(ParticipantEventPassiveTest, EventsOfAGoneRemoteParticipantEndQuietly)
{
    // The reference is valid when it is made and stale before either event is posted, so both
    // events fail at their first step, finding the record.
    const REDAWeakReference remote = addRemote(0x71, PRES_SECURITY_STATE_NOT_AUTHENTICATED);
    removeRemote(remote);
    LogCapture log;
    postCheck(remote, 0, 0, 1);
    postWrite(PRES_SECURITY_SERVICE_AUTH_HANDSHAKE, remote, 1, 1);
    fireAt(1);
    // The write was posted with period 1, so a run at 2 would happen if the event had renewed
    // itself without its record.
    fireAt(2);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.contains("!goto WR remoteParticipant"));
}

TEST_F(ParticipantEventPassiveTest, EndpointConfigListenersForwardToTheService)
{
    RecordingService service("pub");
    // The slots are lambdas turned into plain function pointers, so they cannot capture. A static
    // variable can be used by both without a capture.
    static void *stored = nullptr;
    service.base.setLocalEndpointConfigListener = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESService *, void *l, REDAWorker *) {
            stored = l;
            return 1;
        });
    service.base.getRemoteEndpointConfigListener = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESService *, REDAWorker *) { return stored; });
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    int token = 0;
    EXPECT_TRUE(PRESParticipant_setLocalEndpointConfigListener(participant, 1, &token, worker));
    EXPECT_EQ(&token, PRESParticipant_getRemoteEndpointConfigListener(participant, 1, worker));
    EXPECT_EQ(nullptr, PRESParticipant_getLocalEndpointConfigListener(participant, 1, worker))
        << "an empty slot gives none";
    {
        LogCapture log;
        // For an id without a service the setter fails and the getter gives null, and neither
        // touches the stored value.
        EXPECT_FALSE(PRESParticipant_setRemoteEndpointConfigListener(participant, 7, &token, worker));
        EXPECT_EQ(nullptr, PRESParticipant_getLocalEndpointConfigListener(participant, 7, worker));
        EXPECT_TRUE(log.contains("no service with ID 7"));
    }
    PRESLocalParticipantConfigListener config = {};
    EXPECT_TRUE(PRESParticipant_setLocalParticipantConfigListener(participant, &config, worker));
    // The participant's own configuration listener needs no service: the same address comes back,
    // in place of the one installed in SetUp.
    EXPECT_EQ(&config, PRESParticipant_getLocalParticipantConfigListener(participant));
    // service is a local variable, so it has to leave the participant's list before this test
    // returns.
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

}  // namespace

/* The reader liveliness check and the remote-writer-active callback over
 * enabled keyless readers and match records made directly in the
 * service's tables, the handler called with chosen times: a silent
 * MANUAL_BY_TOPIC writer turns inactive once per reader (also for two
 * readers and a writer of three channels), AUTOMATIC, infinite leases and
 * service mask 0 stay, the event reschedules only for its generation (also
 * after a walk that failed), a writer of an unknown participant is skipped
 * without ending the walk, and
 * activity refreshes the writer and delivers the 0x1000 notice (to the
 * first level of the cascade that asks for it), and an
 * announcer's refreshes its participant unless that one is unregistered
 * (its purge stays due) or gone (no error line); both
 * under allocation failures on a worker whose cursors are still to be
 * made; and the match and the writer's record copied whole by another
 * thread while the check and the activity change them. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantRemove.h"

#include "FreshWorkerSweep.h"
#include "PsReaderReadFixture.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "event/EventTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Reports {
    int liveliness = 0;
    PRESLivelinessChangedStatus last{};
    int active = 0;
    MIGRtpsGuid activeGuid{};
};
Reports *g_reports = nullptr;

void onLiveliness(PRESPsReaderListener *, PRESPsReader *, const PRESLivelinessChangedStatus *s,
                  REDAWorker *)
{
    ++g_reports->liveliness;
    g_reports->last = *s;
}
void onRemoteWriterActive(PRESPsReaderListener *, PRESPsReader *, const MIGRtpsGuid *writer,
                          REDAWorker *)
{
    ++g_reports->active;
    g_reports->activeGuid = *writer;
}

struct Reader {
    PRESPsServiceReaderRW *rw;
    Reports reports;
    PRESPsReaderListener listener;
};

class ReaderActivityTest : public psread::ReaderReadFixture {
protected:
    /* What the activity listener is handed for a match: its weak
     * reference, then the rest of the reader's reference record. */
    struct ActivityReference {
        REDAWeakReference match;
        char rest[32];
    };

    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        writerGuid = {guid.hostId, guid.appId, guid.instanceId, 0x2002};
        service->enabled = 1; /* the check runs only for an enabled service */
    }
    void TearDown() override
    {
        if (service != nullptr) service->enabled = 0;
        g_reports = nullptr;
        psread::ReaderReadFixture::TearDown();
    }

    /* A writer of the own participant (its liveliness times need no
     * remote record) of kind, lease and channels, ready, last heard at
     * heard. */
    PRESPsServiceRemoteWriterRW *makeWriter(int32_t kind, JIXNtpTime lease, int32_t channels,
                                            JIXNtpTime heard)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro); /* compared octet by octet */
        ro.liveliness.kind = kind;
        ro.liveliness.leaseDuration = lease;
        auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(
            newRecord(service->remoteWriterCursor[0], &writerGuid, &writerWR,
                      sizeof(PRESPsServiceRemoteWriterRW), &ro));
        if (w == nullptr) return nullptr;
        w->asserted = 1;
        w->channelCount = channels;
        w->lastReceptionTime = heard;
        return w;
    }

    /* A reader with a liveliness listener and slot 7 for the notice. */
    Reader *makeReader(uint32_t oid)
    {
        readers.emplace_back();
        Reader &r = readers.back();
        r.rw = enabledReader(oid);
        if (r.rw == nullptr) return nullptr;
        r.listener = {};
        r.listener.onLivelinessChanged = onLiveliness;
        r.listener.empty = reinterpret_cast<PRESListenerUntypedSlot>(onRemoteWriterActive);
        r.rw->listener = &r.listener;
        r.rw->listenerMask = PRES_STATUS_LIVELINESS_CHANGED | PRES_STATUS_REMOTE_WRITER_ACTIVE;
        r.rw->statuses.livelinessChanged.aliveCount = 1;
        return &r;
    }

    /* A new reader at *readerOid (moved on for the next), reporting to
     * g_reports, with one active match of w's one channel.
     * Returns: NULL (a failure added) where it could not be made. */
    Reader *matchedReader(uint32_t *readerOid, PRESPsServiceRemoteWriterRW *w)
    {
        Reader *r = makeReader(*readerOid);
        *readerOid += 0x100;
        if (r == nullptr) {
            ADD_FAILURE() << "no reader";
            return nullptr;
        }
        g_reports = &r->reports;
        if (makeMatches(r, 1, w).size() != 1u) {
            ADD_FAILURE() << "not matched";
            return nullptr;
        }
        return r;
    }

    /* Active, reported, registered matches of the writer's channels with
     * the reader; the pair's count on the primary record. */
    std::vector<PRESPsServiceMatchingRW *> makeMatches(Reader *r, int32_t channels,
                                                       PRESPsServiceRemoteWriterRW *w)
    {
        std::vector<PRESPsServiceMatchingRW *> out;
        for (int32_t j = 0; j < channels; ++j) {
            PRESPsServiceMatchKey key = {writerGuid, r->rw->reader.guid.objectId};
            key.remoteGuid.objectId += static_cast<uint32_t>(j) << 8;
            PRESPsServiceMatchingRO ro;
            std::memset(&ro, 0, sizeof ro);
            ro.localEndpoint = r->rw->reader.selfWR;
            ro.remoteEndpoint = writerWR;
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            auto *m = static_cast<PRESPsServiceMatchingRW *>(
                newRecord(service->readerWriterMatchCursor[0], &key, &wr,
                          sizeof(PRESPsServiceMatchingRW), &ro));
            if (m == nullptr) return out;
            PRESPsServiceMatchingRW_initialize(m);
            m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
            m->compatible = 1;
            m->remoteWriterGuid = writerGuid;
            m->firstChannel = j == 0;
            m->matchReported = 1;
            m->serviceMask = 1;
            m->activePairChannelCount = j == 0 ? channels : 0;
            out.push_back(m);
            references.push_back(wr);
        }
        w->activeChannelCount += channels;
        return out;
    }

    /* Runs the check at now (on the test's worker unless on is given).
     * Returns: its result, *newTime set. */
    int check(JIXNtpTime now, JIXNtpTime *newTime, int32_t generation = 0, REDAWorker *on = nullptr)
    {
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime snooze = {0, 0};
        alignas(8) unsigned char storage[64] = {};
        std::memcpy(storage, &generation, sizeof generation);
        return PRESPsService_onReaderLivelinessEvent(
            &service->eventListeners.readerLiveliness.listener, newTime, &snooze, &now, &zero,
            &zero, storage, on != nullptr ? on : worker);
    }

    MIGRtpsGuid writerGuid{};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    std::deque<Reader> readers;
    std::vector<REDAWeakReference> references;
};

/* Dispatches the listener calls to the reader whose record they name. */
struct Dispatch {
    static Reports *of(std::deque<Reader> &readers, const PRESPsReader *reader)
    {
        for (Reader &r : readers) {
            if (&r.rw->reader == reader) return &r.reports;
        }
        return nullptr;
    }
};

std::deque<Reader> *g_readers = nullptr;

void onLivelinessPerReader(PRESPsReaderListener *, PRESPsReader *reader,
                           const PRESLivelinessChangedStatus *s, REDAWorker *)
{
    Reports *r = Dispatch::of(*g_readers, reader);
    ASSERT_NE(nullptr, r);
    ++r->liveliness;
    r->last = *s;
}

const JIXNtpTime LEASE_1S = {1, 0};
const JIXNtpTime HEARD = {100, 0};
const JIXNtpTime SILENT_1_5S = {101, 0x80000000u};

/* A MANUAL_BY_TOPIC writer with a lease of 1 s, silent for 1.5 s: for one
 * reader, for two readers and for a writer of three channels, every match
 * turns inactive and each reader hears BECAME_INACTIVE exactly once. */
TEST_F(ReaderActivityTest, SilentManualByTopicWriterOneReportPerReader)
{
    struct Case {
        const char *name;
        int readers;
        int32_t channels;
    } cases[] = {{"one reader", 1, 1}, {"two readers", 2, 1}, {"three channels", 1, 3}};
    uint32_t nextOid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writerGuid.objectId += 0x10000; /* a writer of its own */
        PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, c.channels, HEARD);
        ASSERT_NE(nullptr, w);
        std::vector<Reader *> mine;
        std::vector<PRESPsServiceMatchingRW *> matches;
        for (int i = 0; i < c.readers; ++i) {
            Reader *r = makeReader(nextOid);
            nextOid += 0x100;
            ASSERT_NE(nullptr, r);
            r->listener.onLivelinessChanged = onLivelinessPerReader;
            mine.push_back(r);
            for (PRESPsServiceMatchingRW *m : makeMatches(r, c.channels, w)) matches.push_back(m);
        }
        g_readers = &readers;
        JIXNtpTime next;
        /* within the lease: nothing moves */
        EXPECT_EQ(1, check({100, 0x80000000u}, &next));
        for (Reader *r : mine) EXPECT_EQ(0, r->reports.liveliness);
        EXPECT_EQ(1, check(SILENT_1_5S, &next));
        for (PRESPsServiceMatchingRW *m : matches) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, m->state);
        }
        for (Reader *r : mine) {
            EXPECT_EQ(1, r->reports.liveliness);
            EXPECT_EQ(0, r->reports.last.aliveCount);
            EXPECT_EQ(1, r->reports.last.notAliveCount);
            EXPECT_EQ(1, r->reports.last.notAliveCountChange);
        }
        EXPECT_EQ(0, w->activeChannelCount);
        /* a second run changes nothing more */
        EXPECT_EQ(1, check({102, 0}, &next));
        for (Reader *r : mine) EXPECT_EQ(1, r->reports.liveliness);
        /* the writer speaks again: active, one BECAME_ACTIVE per reader */
        w->lastReceptionTime = {102, 0};
        EXPECT_EQ(1, check({102, 0x40000000u}, &next));
        for (Reader *r : mine) {
            EXPECT_EQ(2, r->reports.liveliness);
            EXPECT_EQ(1, r->reports.last.aliveCount);
        }
        /* out of the walk's way for the next case */
        for (PRESPsServiceMatchingRW *m : matches) m->serviceMask = 0;
    }
}

/* What the check leaves alone: an AUTOMATIC writer of a participant that
 * is alive, an active match of an infinite lease, and a match of service
 * mask 0, however long their writers were silent. */
TEST_F(ReaderActivityTest, AutomaticInfiniteAndUnregisteredStay)
{
    struct Case {
        const char *name;
        int32_t kind;
        JIXNtpTime lease;
        uint32_t serviceMask;
    } cases[] = {{"automatic", 0, LEASE_1S, 1},
                 {"infinite lease", 2, {0x7fffffff, 0xffffffffu}, 1},
                 {"service mask 0", 2, LEASE_1S, 0}};
    uint32_t oid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writerGuid.objectId += 0x10000;
        PRESPsServiceRemoteWriterRW *w = makeWriter(c.kind, c.lease, 1, {0, 0});
        ASSERT_NE(nullptr, w);
        Reader *r = makeReader(oid);
        oid += 0x100;
        ASSERT_NE(nullptr, r);
        g_reports = &r->reports;
        PRESPsServiceMatchingRW *m = makeMatches(r, 1, w).at(0);
        m->serviceMask = c.serviceMask;
        /* An AUTOMATIC writer of the own participant lives as long as the
         * participant does: its time is the participant's clock now, which
         * may be anywhere (a clock since boot is small on a young machine). */
        JIXNtpTime now{5000, 0};
        if (c.kind == 0) service->participant->clock->getTime(service->participant->clock, &now);
        JIXNtpTime next;
        EXPECT_EQ(1, check(now, &next));
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
        EXPECT_EQ(0, r->reports.liveliness);
        m->serviceMask = 0;
    }
}

/* The event runs again at now + the smaller reader period while its
 * generation is current (saturating at infinite), and stops once a newer
 * generation exists or the service is disabled. */
TEST_F(ReaderActivityTest, ReschedulesOnlyForTheCurrentGeneration)
{
    service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_FIRST] = {3, 0};
    service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_SECOND] = {2, 0x80000000u};
    const int32_t generation =
        static_cast<int32_t>(service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_GENERATION]);
    JIXNtpTime next = {0, 0};
    EXPECT_EQ(1, check({10, 0x80000000u}, &next, generation));
    EXPECT_EQ(13, next.sec);
    EXPECT_EQ(0u, next.frac);
    EXPECT_EQ(1, check({0x7ffffffe, 0}, &next, generation));
    EXPECT_EQ(0x7fffffff, next.sec) << "saturated";
    EXPECT_EQ(0xffffffffu, next.frac);
    EXPECT_EQ(0, check({10, 0}, &next, generation + 1));
    service->enabled = 0;
    EXPECT_EQ(0, check({10, 0}, &next, generation));
}

/* A run whose walk fails (allocations failing on a worker whose cursors
 * are still to be made) keeps the event all the same while its generation
 * is current: nothing else posts it again until a local reader changes,
 * so a dropped event would leave every writer that lapses afterwards alive
 * for good. */
TEST_F(ReaderActivityTest, AFailedWalkKeepsTheEventRunning)
{
    service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_FIRST] = {3, 0};
    service->livelinessDuration[PRES_PS_SERVICE_READER_LIVELINESS_PERIOD_SECOND] = {2, 0};
    const int32_t generation = static_cast<int32_t>(
        service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_GENERATION]);
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = makeReader(0x104);
    ASSERT_NE(nullptr, r);
    g_reports = &r->reports;
    std::vector<PRESPsServiceMatchingRW *> m = makeMatches(r, 1, w);
    ASSERT_EQ(1u, m.size());
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("failed reader liveliness check"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        m[0]->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        m[0]->activePairChannelCount = 1;
        w->activeChannelCount = 1;
        r->rw->statuses.livelinessChanged = {1, 0, 0, 0, {}};
        r->reports = {};
        JIXNtpTime next = {0, 0};
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return check(SILENT_1_5S, &next, generation, fresh);
        });
        ASSERT_TRUE(run.made);
        EXPECT_EQ(1, run.answer) << "the event is kept";
        EXPECT_EQ(103, next.sec);
        EXPECT_EQ(0x80000000u, next.frac);
        if (!run.complete) ++failures;
    }
    EXPECT_GT(failures, 0);
}

/* A writer whose participant has no record (its announcement gone while
 * the writer's record stays) is skipped, as one whose own record vanished
 * is: the walk goes on, so the silent writers of other participants, on
 * either side of it in table order, still turn inactive. */
TEST_F(ReaderActivityTest, AWriterOfAnUnknownParticipantIsSkipped)
{
    const MIGRtpsGuid own = writerGuid;
    uint32_t oid = 0x104;
    std::vector<PRESPsServiceRemoteWriterRW *> unknown;
    std::vector<Reader *> unknownReaders;
    for (uint32_t host : {0u, 0xffffffffu}) {
        writerGuid = {host, own.appId, own.instanceId, 0x2002};
        PRESPsServiceRemoteWriterRW *u = makeWriter(2, LEASE_1S, 1, HEARD);
        ASSERT_NE(nullptr, u);
        Reader *r = matchedReader(&oid, u);
        ASSERT_NE(nullptr, r);
        unknown.push_back(u);
        unknownReaders.push_back(r);
    }
    writerGuid = own;
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = matchedReader(&oid, w);
    ASSERT_NE(nullptr, r);
    for (Reader &each : readers) each.listener.onLivelinessChanged = onLivelinessPerReader;
    g_readers = &readers;
    JIXNtpTime next = {0, 0};
    LogCapture log;
    EXPECT_EQ(1, check(SILENT_1_5S, &next));
    EXPECT_TRUE(log.contains("getLocalOrRemoteParticipantLivelinessTs"));
    EXPECT_EQ(1, r->reports.liveliness) << "the known participant's writer is checked";
    EXPECT_EQ(1, r->reports.last.notAliveCount);
    EXPECT_EQ(0, w->activeChannelCount);
    for (size_t i = 0; i < unknown.size(); ++i) {
        EXPECT_EQ(1, unknown[i]->activeChannelCount) << "skipped, unchanged";
        EXPECT_EQ(0, unknownReaders[i]->reports.liveliness);
    }
}

/* Activity on an inactive match makes it active with one BECAME_ACTIVE;
 * on an active one it changes nothing but the writer's last reception
 * time; both deliver the 0x1000 notice with the match's GUID. */
TEST_F(ReaderActivityTest, RemoteWriterActive)
{
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 2, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = makeReader(0x104);
    ASSERT_NE(nullptr, r);
    g_reports = &r->reports;
    std::vector<PRESPsServiceMatchingRW *> m = makeMatches(r, 2, w);
    ASSERT_EQ(2u, m.size());
    m[1]->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m[0]->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m[0]->activePairChannelCount = 0;
    w->activeChannelCount = 0;
    r->rw->statuses.livelinessChanged = {0, 1, 0, 0, {}};
    const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
    ActivityReference ref = {references[1], {}};
    l.onRemoteWriterActive(&l, &ref, worker);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1]->state);
    EXPECT_EQ(1, m[0]->activePairChannelCount);
    EXPECT_EQ(1, r->reports.liveliness);
    EXPECT_EQ(1, r->reports.last.aliveCount);
    EXPECT_EQ(1, r->reports.active);
    EXPECT_EQ(writerGuid.objectId + 0x100, r->reports.activeGuid.objectId);
    EXPECT_NE(0, JIXNtpTime_compare(w->lastReceptionTime, HEARD)) << "refreshed";
    w->lastReceptionTime = {0, 0};
    l.onRemoteWriterActive(&l, &ref, worker);
    EXPECT_EQ(1, r->reports.liveliness) << "already active";
    EXPECT_EQ(2, r->reports.active);
    EXPECT_NE(0, JIXNtpTime_compare(w->lastReceptionTime, JIXNtpTime{0, 0})) << "refreshed";
}

/* Which level of the cascade took the remote-writer-active notice. */
int g_noticeLevel = 0;
void noticeAtReader(PRESPsReaderListener *, PRESPsReader *, const MIGRtpsGuid *, REDAWorker *)
{
    g_noticeLevel = 1;
}
void noticeAtSubscriber(PRESPsReaderListener *, PRESPsReader *, const MIGRtpsGuid *, REDAWorker *)
{
    g_noticeLevel = 2;
}
void noticeAtParticipant(PRESPsReaderListener *, PRESPsReader *, const MIGRtpsGuid *, REDAWorker *)
{
    g_noticeLevel = 3;
}

/* The notice goes to the first level whose mask holds 0x1000: the reader,
 * its subscriber's listener copy, then the participant (never for a
 * builtin-topic reader); a level with the bit but no listener ends it.
 * Taken, the reader's status condition is only pulsed; untaken, it is set
 * with 0x1000 among its changes (once the application enabled it). */
TEST_F(ReaderActivityTest, TheRemoteWriterActiveNoticeFollowsTheCascade)
{
    constexpr PRESStatusMask BIT = PRES_STATUS_REMOTE_WRITER_ACTIVE;
    struct Case {
        const char *name;
        uint32_t kind; /* of the reader's object id */
        bool readerListener;
        PRESStatusMask readerMask;
        bool subscriberListener;
        PRESStatusMask subscriberMask;
        PRESStatusMask participantMask;
        int taker; /* 0 none, 1 reader, 2 subscriber, 3 participant */
    } const cases[] = {
        {"reader", 0x04, true, BIT, true, BIT, BIT, 1},
        {"subscriber", 0x04, true, 0, true, BIT, BIT, 2},
        {"participant", 0x04, true, 0, true, 0, BIT, 3},
        {"keyed reader, participant", 0x07, false, 0, false, 0, BIT, 3},
        {"builtin-topic reader skips the participant", 0x3c, true, 0, true, 0, BIT, 0},
        {"keyed builtin-topic reader skips the participant", 0x3d, false, 0, false, 0, BIT, 0},
        {"no level asks", 0x04, true, 0, true, 0, 0, 0},
        {"reader without listener ends it", 0x04, false, BIT, true, BIT, BIT, 0},
        {"subscriber without listener ends it", 0x04, true, 0, false, BIT, BIT, 0},
    };
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
    ASSERT_NE(nullptr, w);
    PRESPsReaderGroupListener subscriber = {};
    subscriber.readerListener.empty = reinterpret_cast<PRESListenerUntypedSlot>(noticeAtSubscriber);
    const PRESPsServiceListener savedParticipant = service->serviceListener;
    const PRESStatusMask savedParticipantMask = service->serviceListenerMask;
    service->serviceListener.readerSection.readerListener.empty =
        reinterpret_cast<PRESListenerUntypedSlot>(noticeAtParticipant);
    uint32_t oid = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader *r = makeReader(oid | c.kind);
        oid += 0x100;
        ASSERT_NE(nullptr, r);
        g_reports = &r->reports;
        ASSERT_EQ(1u, makeMatches(r, 1, w).size());
        r->listener.empty = reinterpret_cast<PRESListenerUntypedSlot>(noticeAtReader);
        r->rw->listener = c.readerListener ? &r->listener : nullptr;
        r->rw->listenerMask = c.readerMask;
        r->rw->groupListener = c.subscriberListener ? &subscriber : nullptr;
        r->rw->groupListenerMask = c.subscriberMask;
        service->serviceListenerMask = c.participantMask;
        /* the notice is not among the default enabled statuses */
        r->rw->reader.statusCondition.enabledStatuses |= BIT;
        r->rw->reader.statusCondition.changedStatuses = 0;
        g_noticeLevel = 0;
        const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
        ActivityReference ref = {references.back(), {}};
        l.onRemoteWriterActive(&l, &ref, worker);
        EXPECT_EQ(c.taker, g_noticeLevel);
        EXPECT_EQ(c.taker == 0, (r->rw->reader.statusCondition.changedStatuses & BIT) != 0)
            << "set only when untaken";
        EXPECT_NE(0, JIXNtpTime_compare(w->lastReceptionTime, HEARD)) << "refreshed all the same";
        w->lastReceptionTime = HEARD;
        r->rw->groupListener = nullptr;
        r->rw->groupListenerMask = 0;
    }
    service->serviceListener = savedParticipant;
    service->serviceListenerMask = savedParticipantMask;
}

/* A remote participant resends its announcement under one sequence
 * number, so its announcer's reader reports activity and no sample: that
 * activity refreshes the participant's automatic liveliness time, which
 * keeps its AUTOMATIC writers alive at the check; another writer's
 * activity does not. */
TEST_F(ReaderActivityTest, AnnouncerActivityRefreshesItsParticipantsAutomaticLiveliness)
{
    const MIGRtpsGuid peer = {0x51, 0x52, 0x53, 0x1c1};
    PRESParticipantProperty announced = PRESParticipantProperty_default();
    announced.participantLivelinessLeaseDuration = {100, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &announced, &peer,
                                                         &announced, worker))
        << reason;
    auto automaticOf = [&]() {
        JIXNtpTime manual = {0, 0}, automatic = {0, 0};
        EXPECT_EQ(1, PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                         participant, &manual, &automatic, &peer, 0, worker));
        return automatic;
    };
    const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
    struct Case {
        const char *name;
        uint32_t oid;
        bool refreshes;
    } cases[] = {{"a user writer", 0x2002, false}, {"the announcer", 0x000100c2, true}};
    uint32_t readerOid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writerGuid = {peer.hostId, peer.appId, peer.instanceId, c.oid};
        PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
        ASSERT_NE(nullptr, w);
        Reader *r = matchedReader(&readerOid, w);
        ASSERT_NE(nullptr, r);
        const JIXNtpTime before = automaticOf();
        /* the participant clock moves on before the activity */
        JIXNtpTime now = before;
        while (JIXNtpTime_compare(now, before) <= 0) {
            usleep(1000);
            participant->clock->getTime(participant->clock, &now);
        }
        ActivityReference ref = {references.back(), {}};
        l.onRemoteWriterActive(&l, &ref, worker);
        EXPECT_EQ(1, r->reports.active);
        EXPECT_EQ(c.refreshes, JIXNtpTime_compare(automaticOf(), before) > 0);
    }
}

/* What announcer activity leaves alone, on a manual participant clock
 * with the liveliness purge: an unregistered participant's lease still
 * runs from its last assertion, so activity of an announcer still matched
 * (repeats, heartbeats) does not put off its purge for ever; and the
 * announcer of a participant that is gone is no failure: no error line. */
TEST_F(ReaderActivityTest, AnnouncerActivityLeavesUnregisteredAndGoneParticipantsAlone)
{
    ManualClock manual;
    manual.set(100);
    struct Restore {
        PRESParticipant *p;
        JIXClock *clock;
        int32_t purge;
        ~Restore()
        {
            p->clock = clock;
            p->property.remoteParticipantPurgeKind = purge;
        }
    } restore = {participant, participant->clock, participant->property.remoteParticipantPurgeKind};
    participant->clock = &manual.clock;
    participant->property.remoteParticipantPurgeKind = PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS;
    const JIXNtpTime lease = {1, 0};
    const MIGRtpsGuid unregistered = {0x61, 0x62, 0x63, 0x1c1};
    const MIGRtpsGuid gone = {0x71, 0x72, 0x73, 0x1c1};
    PRESParticipantProperty announced = PRESParticipantProperty_default();
    announced.participantLivelinessLeaseDuration = lease;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &announced,
                                                         &unregistered, &announced, worker))
        << reason;
    manual.set(100, 0x40000000u);
    ASSERT_EQ(1, PRESParticipant_unregisterRemoteParticipant(participant, &reason, &unregistered,
                                                             worker))
        << reason;
    const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
    struct Case {
        const char *name;
        MIGRtpsGuid participant;
    } cases[] = {{"unregistered", unregistered}, {"gone", gone}};
    uint32_t readerOid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writerGuid = {c.participant.hostId, c.participant.appId, c.participant.instanceId,
                      0x000100c2};
        PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
        ASSERT_NE(nullptr, w);
        Reader *r = matchedReader(&readerOid, w);
        ASSERT_NE(nullptr, r);
        ActivityReference ref = {references.back(), {}};
        LogCapture log;
        /* a repeat every half lease, past the lease of the last assertion */
        for (uint32_t frac : {0x80000000u, 0xC0000000u}) {
            manual.set(100, frac);
            l.onRemoteWriterActive(&l, &ref, worker);
        }
        EXPECT_EQ(2, r->reports.active) << "the activity itself is still delivered";
        EXPECT_FALSE(log.contains("!goto key")) << log.text();
    }
    manual.set(101, 0x20000000u);
    JIXNtpTime manualTs = {0, 0}, automatic = {0, 0};
    ASSERT_EQ(1, PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                     participant, &manualTs, &automatic, &unregistered, 0, worker));
    EXPECT_EQ(0, JIXNtpTime_compare(automatic, JIXNtpTime{100, 0})) << "stamped at its assertion";
    EXPECT_EQ(1, PRESParticipant_isLivelinessExpired(participant, &automatic, &lease))
        << "its purge is due";
    ASSERT_NE(nullptr, participant->remoteParticipantPurgeListener);
    const JIXNtpTime now = {101, 0x20000000u}, zero = {0, 0};
    JIXNtpTime next = {0, 0}, nextSnooze = {0, 0};
    LogCapture log;
    EXPECT_EQ(1, PRESRemoteParticipantPurgeListener_onEvent(
                     &participant->remoteParticipantPurgeListener->base, &next, &nextSnooze, &now,
                     &now, &zero, nullptr, worker));
    EXPECT_EQ(0, PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                     participant, &manualTs, &automatic, &unregistered, 0, worker))
        << "purged" << log.text();
}

/* Activity on the inactive second channel of a writer, on a worker whose
 * cursors are still to be made, with each allocation failing in turn:
 * the match turns active together with the writer's and the pair's
 * counts, or none of them moves, and the worker's areas are as before;
 * activity again on the test's worker then completes the reactivation. */
TEST_F(ReaderActivityTest, AllocationFailuresReactivateAllOrNothing)
{
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 2, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = makeReader(0x104);
    ASSERT_NE(nullptr, r);
    g_reports = &r->reports;
    std::vector<PRESPsServiceMatchingRW *> m = makeMatches(r, 2, w);
    ASSERT_EQ(2u, m.size());
    const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
    ActivityReference ref = {references[1], {}};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("remote writer active"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        m[0]->state = m[1]->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
        m[0]->activePairChannelCount = 0;
        w->activeChannelCount = 0;
        r->rw->statuses.livelinessChanged = {0, 1, 0, 0, {}};
        r->reports = {};
        const auto run = jixtest::sweepOnFreshWorker(
            sweep, factory, [&](REDAWorker *fresh) { l.onRemoteWriterActive(&l, &ref, fresh); });
        ASSERT_TRUE(run.made);
        const bool complete = run.complete;
        const bool active = m[1]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        EXPECT_EQ(active ? 1 : 0, w->activeChannelCount);
        EXPECT_EQ(active ? 1 : 0, m[0]->activePairChannelCount);
        if (complete) {
            EXPECT_TRUE(active);
            EXPECT_EQ(1, r->reports.liveliness);
            EXPECT_EQ(1, r->reports.active);
            continue;
        }
        ++failures;
        if (!active) {
            LogCapture quiet;
            l.onRemoteWriterActive(&l, &ref, worker);
        }
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1]->state);
        EXPECT_EQ(1, w->activeChannelCount);
        EXPECT_EQ(1, m[0]->activePairChannelCount);
        EXPECT_EQ(1, r->rw->statuses.livelinessChanged.aliveCount);
    }
    EXPECT_GT(failures, 3);
}

/* The check turning a silent writer's two channels inactive, on a worker
 * whose cursors are still to be made, with each allocation failing in
 * turn: the writer's count is its active channels and the pair's count
 * on the primary record too, and the worker's areas are as before; a
 * check on the test's worker then inactivates what is left, with one
 * BECAME_INACTIVE in all. */
TEST_F(ReaderActivityTest, AllocationFailuresInTheCheckKeepTheCounts)
{
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 2, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = makeReader(0x104);
    ASSERT_NE(nullptr, r);
    g_reports = &r->reports;
    std::vector<PRESPsServiceMatchingRW *> m = makeMatches(r, 2, w);
    ASSERT_EQ(2u, m.size());
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("reader liveliness check"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        m[0]->state = m[1]->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        m[0]->activePairChannelCount = 2;
        w->activeChannelCount = 2;
        r->rw->statuses.livelinessChanged = {1, 0, 0, 0, {}};
        r->reports = {};
        JIXNtpTime next;
        const auto run = jixtest::sweepOnFreshWorker(
            sweep, factory, [&](REDAWorker *fresh) { return check(SILENT_1_5S, &next, 0, fresh); });
        ASSERT_TRUE(run.made);
        const int ok = run.answer;
        const bool complete = run.complete;
        const int active = (m[0]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ? 1 : 0) +
                           (m[1]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ? 1 : 0);
        EXPECT_EQ(active, w->activeChannelCount);
        EXPECT_EQ(active, m[0]->activePairChannelCount);
        EXPECT_EQ(active == 0 ? 1 : 0, r->reports.liveliness);
        if (complete) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ(0, active);
            continue;
        }
        ++failures;
        {
            LogCapture quiet;
            EXPECT_EQ(1, check(SILENT_1_5S, &next));
        }
        EXPECT_EQ(0, w->activeChannelCount);
        EXPECT_EQ(0, m[0]->activePairChannelCount);
        EXPECT_EQ(1, r->reports.liveliness);
        EXPECT_EQ(0, r->rw->statuses.livelinessChanged.aliveCount);
        EXPECT_EQ(1, r->rw->statuses.livelinessChanged.notAliveCount);
    }
    EXPECT_GT(failures, 3);
}

/* The liveliness check (the event thread's) and the writer's activity (a
 * receive thread's) turn the one match of a silent MANUAL_BY_TOPIC writer
 * inactive and active again, while a third thread copies the match and
 * then the writer's record as the walks do, without their areas, checked
 * by the modification epoch: every copy holds a whole state and the
 * writer one active channel or none, and every field either stores with
 * a record open is an atomic word (run under ThreadSanitizer, which
 * checks the copies against the stores). */
class ReaderActivityCopyThreads : public ReaderActivityTest {
protected:
    static void countLiveliness(PRESPsReaderListener *, PRESPsReader *,
                                const PRESLivelinessChangedStatus *, REDAWorker *)
    {
        ++livelinessReports;
    }
    static void countActive(PRESPsReaderListener *, PRESPsReader *, const MIGRtpsGuid *,
                            REDAWorker *)
    {
        ++activeNotices;
    }

    /* The match's state and the writer's active channels, each copied as
     * the walks copy them. Returns: false when a copy failed. */
    bool copyRecords(REDAWorker *w, int32_t *state, int32_t *active)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0], &c,
                                                         nullptr, w)) {
            return false;
        }
        PRESPsServiceMatchingRW m;
        REDACursor_gotoTopFnc(c);
        bool ok = REDACursor_gotoNextFnc(c) &&
                  REDACursor_copyReadWriteArea(c, nullptr, &m, sizeof m, 0, 0);
        REDACursor_finish(c);
        if (!ok) return false;
        *state = m.state;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor[0], &c,
                                                         nullptr, w)) {
            return false;
        }
        PRESPsServiceRemoteWriterRW rw;
        ok = REDACursor_gotoWeakReference(c, nullptr, &writerWR) &&
             REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        REDACursor_finish(c);
        if (ok) *active = rw.activeChannelCount;
        return ok;
    }

    static std::atomic<int> livelinessReports;
    static std::atomic<int> activeNotices;
};
std::atomic<int> ReaderActivityCopyThreads::livelinessReports(0);
std::atomic<int> ReaderActivityCopyThreads::activeNotices(0);

TEST_F(ReaderActivityCopyThreads, CopiesSeeEachChangeOfTheCheckAndTheActivityWhole)
{
    PRESPsServiceRemoteWriterRW *w = makeWriter(2, LEASE_1S, 1, HEARD);
    ASSERT_NE(nullptr, w);
    Reader *r = makeReader(0x104);
    ASSERT_NE(nullptr, r);
    r->listener.onLivelinessChanged = countLiveliness;
    r->listener.empty = reinterpret_cast<PRESListenerUntypedSlot>(countActive);
    const std::vector<PRESPsServiceMatchingRW *> m = makeMatches(r, 1, w);
    ASSERT_EQ(1u, m.size());
    livelinessReports = 0;
    activeNotices = 0;
    /* the activity stores the clock's time: far later, the writer is
     * silent; far earlier, it spoke after that */
    JIXNtpTime later = {0, 0};
    ASSERT_TRUE(service->clock->getTime(service->clock, &later));
    later.sec += 1000;
    const JIXNtpTime earlier = {1, 0};
    REDAWorker *eventWorker = REDAWorkerFactory_createWorker(factory, "event");
    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(factory, "receive");
    REDAWorker *walkWorker = REDAWorkerFactory_createWorker(factory, "walk");
    ASSERT_NE(nullptr, eventWorker);
    ASSERT_NE(nullptr, receiveWorker);
    ASSERT_NE(nullptr, walkWorker);
    const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
    ActivityReference ref = {references[0], {}};
    constexpr int kRounds = 200;
    std::atomic<bool> checking(true);
    std::atomic<int> failedChecks(0), activities(0), walks(0), copies(0), torn(0);
    std::thread receive([&]() {
        while (checking.load()) {
            l.onRemoteWriterActive(&l, &ref, receiveWorker);
            ++activities;
        }
    });
    std::thread walk([&]() {
        while (checking.load()) {
            int32_t state = 0, active = 0;
            const bool copied = copyRecords(walkWorker, &state, &active);
            ++walks;
            if (!copied) continue;
            ++copies;
            const bool whole = (state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ||
                                state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE) &&
                               (active == 0 || active == 1);
            if (!whole) ++torn;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        /* each round among the other two threads' work */
        while (activities.load() <= round || walks.load() <= round) std::this_thread::yield();
        JIXNtpTime next;
        if (check(round % 2 == 0 ? later : earlier, &next, 0, eventWorker) != 1) ++failedChecks;
    }
    checking = false;
    receive.join();
    walk.join();
    EXPECT_EQ(0, failedChecks.load());
    EXPECT_GT(activities.load(), 0);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(livelinessReports.load(), 0);
    EXPECT_EQ(activities.load(), activeNotices.load());
    /* the counts follow the match's last state */
    int32_t state = 0, active = -1;
    ASSERT_TRUE(copyRecords(worker, &state, &active));
    const int32_t expected = state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ? 1 : 0;
    EXPECT_EQ(expected, active);
    EXPECT_EQ(expected, w->activeChannelCount);
    EXPECT_EQ(expected, m[0]->activePairChannelCount);
    REDAWorkerFactory_destroyWorker(factory, walkWorker);
    REDAWorkerFactory_destroyWorker(factory, receiveWorker);
    REDAWorkerFactory_destroyWorker(factory, eventWorker);
}

}  // namespace

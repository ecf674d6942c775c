/* Two participants on UDPv4 127.0.0.1 (the two-participant fixture), a
 * reliable writer of one and a reliable reader of the other, and the
 * allocations of a remote endpoint's link made to fail in turn, N = 1, 2,
 * ...: an immediate link on a worker new to the tables either matches
 * the pair or fails (the assertion answers 0 and logs the failure) at
 * every step it reaches, among them the comparison of the topic names,
 * which is not taken for a pair of other topics; a deferred link failing
 * on the event thread is tried again, and the pair ends matched without
 * another announcement, the sample written then taken once. */
#include "TwoParticipantFixture.h"
#include "TwoParticipantReliablePair.h"

#include "presentation/PsServiceRemoteEndpoint.h"

#include "platform/HeapTestSupport.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/* What a match or a sample after a failed link may take: the link is
 * tried again with waits growing to a second, and a loaded machine under
 * the sanitizers is slow besides. */
constexpr std::chrono::milliseconds kRetryPatience{10000};

using namespace twoparticipants;

/* An event that arms the heap's failure for the allocations of the
 * thread it runs on, the facade's event thread, which runs the deferred
 * links. */
struct ArmOnEventThread {
    JIXEventGeneratorListener base;
    int n = 0;
    std::atomic<int> fired{0};
    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                       const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *, const void *,
                       REDAWorker *)
    {
        auto *self = const_cast<ArmOnEventThread *>(reinterpret_cast<const ArmOnEventThread *>(l));
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(self->n);
        self->fired.store(1);
        return 0;
    }
};
static_assert(offsetof(ArmOnEventThread, base) == 0, "the listener heads the event");

class TwoParticipantLinkFailure : public TwoParticipantFixture {
protected:
    void makePair()
    {
        readerPort = makeReliablePair(pub, sub, &writer, &reader);
    }

    /* Sweeps the immediate link of the remote endpoint guid of property p
     * on a fresh worker of the learning side: a run answering success has
     * matched the pair, any other logs its failure; the endpoint
     * then goes again (on the side's own worker), so
     * each step starts unknown. matches() counts the learning side's
     * match records, matched() its local endpoint's current count. */
    template <typename Side, typename Property, typename Matches, typename Matched>
    void sweepImmediateLink(const char *what, Side *side, const MIGRtpsGuid &guid,
                            const Property &p, Matches matches, Matched matched)
    {
        for (jixtest::AllocationFailureSweep sweep(what, 3000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            int reason = 0;
            REDAWorker *fresh = side->newWorker("fresh");
            ASSERT_NE(nullptr, fresh);
            int answer = 0;
            bool complete = false;
            std::string log;
            {
                LogCapture capture;
                jixtest::AreaEntries held(fresh);
                sweep.arm();
                answer = PRESPsService_assertRemoteEndpointEx(side->service, &reason, &guid, &p, 0,
                                                              fresh);
                complete = sweep.disarm();
                EXPECT_TRUE(held.unchanged()) << what << " step " << sweep.step() << ": "
                                              << held.now() << " area entries held";
                log = capture.text();
            }
            side->destroyWorker(fresh);
            side->settleEvents();
            /* a run the failure did not reach, or one whose failure
             * is not the assertion's, answers success with the pair
             * matched; a failed step of the assertion (the lookup of
             * the earlier locators among them) answers 0 and tells
             * its failure */
            if (complete || answer == 1) {
                EXPECT_EQ(1, answer) << what;
                EXPECT_EQ(1u, matches())
                    << what << " step " << sweep.step() << ": the assertion answered success\n"
                    << log;
                EXPECT_EQ(1, matched()) << what << " step " << sweep.step();
            } else {
                EXPECT_FALSE(log.empty())
                    << what << " step " << sweep.step() << ": the failure is told";
            }
            LogCapture quiet;
            /* a run that failed before the record was made leaves none */
            const int removed = PRESPsService_removeRemoteEndpoint(&side->service->base, &reason,
                                                                   &guid, side->worker);
            EXPECT_TRUE(removed == 1 || (answer == 0 && reason == PRES_RETCODE_NOT_FOUND))
                << what << " step " << sweep.step() << " reason " << reason;
            side->settleEvents();
            EXPECT_TRUE(eventually([&] { return matches() == 0u; }))
                << what << " step " << sweep.step();
            if (HasFailure()) return;
        }
    }

    /* Writes value through w and expects the reader to take it once. */
    void expectTakenOnce(const REDAWeakReference &w, uint32_t value, int step)
    {
        writeValue(w, value);
        std::vector<uint32_t> taken;
        EXPECT_TRUE(eventually(
            [&] {
                takeArrived(&taken);
                return std::count(taken.begin(), taken.end(), value) != 0;
            },
            kRetryPatience))
            << "step " << step;
        EXPECT_EQ(1, std::count(taken.begin(), taken.end(), value)) << "step " << step;
    }

    /* Takes what arrived at the reader, the values of samples with data. */
    void takeArrived(std::vector<uint32_t> *taken)
    {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &info) {
            if (info.validData) taken->push_back(static_cast<uint32_t>(d.a));
        });
    }

    /* Sweeps the deferred link of the remote endpoint guid of property p
     * on the learning side's event thread: the failure armed there by an
     * event posted before the assertion, whose link event runs after it.
     * Whatever failed, the pair ends matched on both counts without
     * another announcement, a sample written then is taken once, and the
     * endpoint's removal takes the match away. */
    template <typename Side, typename Property, typename Matches, typename Matched>
    void sweepDeferredLink(const char *what, Side *side, const MIGRtpsGuid &guid, const Property &p,
                           Matches matches, Matched matched)
    {
        bool complete = false;
        for (int step = 1; !complete && step < 2000; ++step) {
            int reason = 0;
            {
                LogCapture quiet;
                ArmOnEventThread arm;
                arm.base.onEvent = ArmOnEventThread::onEvent;
                arm.n = step;
                const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
                const JIXNtpTime zero = {0, 0};
                JIXEventGenerator *generator = side->participant->facade->eventGenerator;
                ASSERT_TRUE(generator->postEvent(generator, &zero, &zero, &arm.base, storage, 0));
                EXPECT_EQ(1, PRESPsService_assertRemoteEndpointEx(side->service, &reason, &guid, &p,
                                                                  1, side->worker))
                    << what << " step " << step;
                side->settleEvents();
                complete = JIXOsapiHeapTestSupport_failurePending() != 0;
                JIXOsapiHeapTestSupport_failNthAllocation(0);
                ASSERT_EQ(1, arm.fired.load());
                EXPECT_TRUE(
                    eventually([&] { return matches() == 1u && matched() == 1; }, kRetryPatience))
                    << what << " step " << step << ": " << matches() << " match records, "
                    << matched() << " matched";
            }
            const uint32_t value = 1000 + static_cast<uint32_t>(step);
            writeValue(writer, value);
            std::vector<uint32_t> taken;
            EXPECT_TRUE(eventually(
                [&] {
                    takeArrived(&taken);
                    return !taken.empty();
                },
                kRetryPatience))
                << what << " step " << step;
            EXPECT_EQ(std::vector<uint32_t>{value}, taken) << what << " step " << step;
            LogCapture quiet;
            EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&side->service->base, &reason, &guid,
                                                            side->worker))
                << what << " step " << step;
            side->settleEvents();
            EXPECT_TRUE(eventually([&] { return matches() == 0u && matched() == 0; }))
                << what << " step " << step;
            if (HasFailure()) return;
        }
        EXPECT_TRUE(complete) << what << ": no complete run";
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
};

/* The writer's side learns of the reader, the reader's side of the writer:
 * every failed immediate link answers 0, none leaves the remote endpoint
 * asserted as if its topic were another. */
TEST_F(TwoParticipantLinkFailure, ImmediateLinkFailsAtEveryStepItReaches)
{
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    const ReaderAnnouncement readerAnnounced("A", "T", true, readerPort);
    sweepImmediateLink(
        "remote reader", pub, sub->guidOf(kReader), readerAnnounced.p,
        [&] { return pub->matches().size(); },
        [&] { return pub->publicationMatched(writer).currentCount; });
    ASSERT_FALSE(HasFailure());
    const WriterAnnouncement writerAnnounced("A", "U", true, pub->writerPort);
    sweepImmediateLink(
        "remote writer", sub, pub->guidOf(kWriter), writerAnnounced.p,
        [&] { return sub->matches().size(); },
        [&] { return sub->subscriptionMatched(reader).currentCount; });
}

/* The deferred link of an announced endpoint, as discovery asserts it,
 * with each of its allocations on the event thread failing in turn: the
 * failed link is tried again, and the pairs it left unmade or half made
 * end matched, the writer's side learning of the reader and the reader's
 * side of the writer. */
TEST_F(TwoParticipantLinkFailure, DeferredLinkIsMadeAfterAFailure)
{
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    const ReaderAnnouncement readerAnnounced("A", "T", true, readerPort);
    sweepDeferredLink(
        "remote reader", pub, sub->guidOf(kReader), readerAnnounced.p,
        [&] { return pub->matches().size(); },
        [&] { return pub->publicationMatched(writer).currentCount; });
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(1, announceReader(kReader, readerAnnounced));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u; }));
    const MIGRtpsGuid writerGuid = pub->guidOf(kWriter);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writerGuid,
                                                    sub->worker));
    ASSERT_TRUE(eventually([&] { return sub->matches().empty(); }));
    const WriterAnnouncement writerAnnounced("A", "U", true, pub->writerPort);
    sweepDeferredLink(
        "remote writer", sub, writerGuid, writerAnnounced.p, [&] { return sub->matches().size(); },
        [&] { return sub->subscriptionMatched(reader).currentCount; });
}

/* A local reader made once the writer is known, its deferred link (the
 * reader's own, run on the event thread when it is enabled) failing at
 * each of its allocations in turn: the failed link is tried again, and
 * the reader ends matched and takes the sample written then once. Each
 * step makes a reader of its own, which the writer's side then learns. */
TEST_F(TwoParticipantLinkFailure, DeferredLinkOfALocalReaderIsMadeAfterAFailure)
{
    writer = pub->makeWriter(kWriter, true, 0);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    sub->settleEvents();
    bool complete = false;
    for (int step = 1; !complete && step < 2000; ++step) {
        SubscribingSide::LocalReader d;
        d.oid = 0x80100004u + (static_cast<uint32_t>(step) << 8);
        d.port = jixtest::allocateUdpPort();
        REDAWeakReference made = REDA_WEAK_REFERENCE_INVALID;
        {
            LogCapture quiet;
            ArmOnEventThread arm;
            arm.base.onEvent = ArmOnEventThread::onEvent;
            arm.n = step;
            const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
            const JIXNtpTime zero = {0, 0};
            JIXEventGenerator *generator = sub->participant->facade->eventGenerator;
            ASSERT_TRUE(generator->postEvent(generator, &zero, &zero, &arm.base, storage, 0));
            made = sub->makeReader(d);
            sub->settleEvents();
            complete = JIXOsapiHeapTestSupport_failurePending() != 0;
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            ASSERT_EQ(1, arm.fired.load());
            EXPECT_TRUE(eventually([&] { return sub->subscriptionMatched(made).currentCount == 1; },
                                   kRetryPatience))
                << "step " << step << ": " << sub->subscriptionMatched(made).currentCount
                << " matched";
        }
        reader = made;
        ASSERT_EQ(1, announceReader(d.oid, ReaderAnnouncement("A", "T", true, d.port)));
        const int32_t readers = step;
        ASSERT_TRUE(eventually([&] {
            return pub->publicationMatched(writer).currentCount == readers;
        })) << "step "
            << step;
        expectTakenOnce(writer, 1000 + static_cast<uint32_t>(step), step);
        if (HasFailure()) return;
    }
    EXPECT_TRUE(complete) << "no complete run";
}

/* The writer's counterpart: a local writer made once the readers are
 * known, its deferred link failing at each of its allocations in turn
 * (the registration of a reader new to the reliable writer service among
 * them): the failed link is tried again, and the writer ends matched
 * with every reader and the sample it writes then is taken once. Each
 * step makes a reader the writer's side learns first, then a writer,
 * which the reader's side then learns. */
TEST_F(TwoParticipantLinkFailure, DeferredLinkOfALocalWriterIsMadeAfterAFailure)
{
    /* other events of the event thread may take the armed failure
     * first: the sweep ends after three runs in a row it did not reach */
    int completeRuns = 0;
    for (int step = 1; completeRuns < 3 && step < 2000; ++step) {
        SubscribingSide::LocalReader d;
        d.oid = 0x80100004u + (static_cast<uint32_t>(step) << 8);
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announceReader(d.oid, ReaderAnnouncement("A", "T", true, d.port)));
        pub->settleEvents();
        const int32_t pairs = step;
        const uint32_t oid = 0x80100003u + (static_cast<uint32_t>(step) << 8);
        REDAWeakReference made = REDA_WEAK_REFERENCE_INVALID;
        {
            LogCapture quiet;
            ArmOnEventThread arm;
            arm.base.onEvent = ArmOnEventThread::onEvent;
            arm.n = step;
            const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
            const JIXNtpTime zero = {0, 0};
            JIXEventGenerator *generator = pub->participant->facade->eventGenerator;
            ASSERT_TRUE(generator->postEvent(generator, &zero, &zero, &arm.base, storage, 0));
            made = pub->makeWriter(oid, true, 0);
            pub->settleEvents();
            const bool complete = JIXOsapiHeapTestSupport_failurePending() != 0;
            completeRuns = complete ? completeRuns + 1 : 0;
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            ASSERT_EQ(1, arm.fired.load());
            EXPECT_TRUE(
                eventually([&] { return pub->publicationMatched(made).currentCount == pairs; },
                           kRetryPatience))
                << "step " << step << ": " << pub->publicationMatched(made).currentCount
                << " matched";
        }
        ASSERT_EQ(1, announceWriter(oid, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_TRUE(eventually([&] {
            return sub->subscriptionMatched(reader).currentCount == pairs;
        })) << "step "
            << step;
        expectTakenOnce(made, 1000 + static_cast<uint32_t>(step), step);
        if (HasFailure()) return;
    }
    EXPECT_EQ(3, completeRuns) << "no complete run";
}

}  // namespace

namespace {

using namespace twoparticipants;

/* An event that holds the thread it runs on, the facade's event thread,
 * until the test lets it go, so that the test runs a writer's link
 * event itself while the one its enabling posted waits. */
struct HoldEventThread {
    JIXEventGeneratorListener base;
    std::atomic<int> holding{0};
    std::atomic<int> released{0};
    static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                       const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *, const void *,
                       REDAWorker *)
    {
        auto *self = const_cast<HoldEventThread *>(reinterpret_cast<const HoldEventThread *>(l));
        self->holding.store(1);
        while (self->released.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
};
static_assert(offsetof(HoldEventThread, base) == 0, "the listener heads the event");

class TwoParticipantLinkRetry : public TwoParticipantLinkFailure {
protected:
    /* Holds the publishing side's event thread (hold must outlive it). */
    void holdEventThread(HoldEventThread *hold)
    {
        hold->base.onEvent = HoldEventThread::onEvent;
        const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const JIXNtpTime zero = {0, 0};
        JIXEventGenerator *generator = pub->participant->facade->eventGenerator;
        ASSERT_TRUE(generator->postEvent(generator, &zero, &zero, &hold->base, storage, 0));
        ASSERT_TRUE(eventually([&] { return hold->holding.load() != 0; }));
    }
    void release(HoldEventThread *hold)
    {
        hold->released.store(1);
        pub->settleEvents();
    }

    /* Runs the link event of the publishing side's writer w (oid) as the
     * event thread would, a try after a wait of *snooze (zero: the first),
     * its allocation failAt on this thread failing (0: none). Returns: the
     * handler's answer (1: run again, *snooze then the next wait), with
     * *reached whether the failure happened. */
    int runLink(const REDAWeakReference &w, uint32_t oid, JIXNtpTime *snooze, int failAt,
                bool *reached)
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const PRESPsServiceEndpointEventStorage event = {w, oid};
        std::memcpy(storage, &event, sizeof event);
        const JIXNtpTime now = {100, 0};
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime newTime = {0, 0};
        JIXNtpTime newSnooze = {0, 0};
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(failAt);
        const int again = PRESPsService_onLinkToRemoteEndpointEvent(
            &pub->service->eventListeners.linkToRemoteEndpoint.listener, &newTime, &newSnooze, &now,
            &zero, snooze, storage, pub->worker);
        *reached = failAt != 0 && JIXOsapiHeapTestSupport_failurePending() == 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (again) *snooze = newSnooze;
        return again;
    }

    /* Whether the writer oid has a pair the reader's side left compatible
     * and never matched. */
    bool halfMade(uint32_t oid)
    {
        for (const linkwriter::Match &m : pub->matches()) {
            if (m.key.localOid == oid && m.rw.compatible != 0 &&
                !PRESPsService_isMatchedState(m.rw.state) &&
                m.rw.state != PRES_PS_SERVICE_MATCH_STATE_REMOVING) {
                return true;
            }
        }
        return false;
    }
};

/* A local writer's first link fails so that the pair is left half made,
 * and its retry, which takes that pair apart and links it again, fails
 * at each of its allocations in turn: whatever failed, the event is run
 * again until a try makes the match, and no try drops it with the pair
 * unmatched. The writer's link event is run here, the facade's event
 * thread held meanwhile, so that each try takes its failure. */
TEST_F(TwoParticipantLinkRetry, FailedRetryOfALocalWriterIsTriedAgain)
{
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    reader = sub->makeReader(d);
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    pub->settleEvents();
    uint32_t next = 0;
    /* Makes a writer with its deferred link held back; tries its link
     * with the first try failing at first and the retry at retry. Returns:
     * whether the retry's failure happened (*half: the first try left
     * the pair half made; *firstReached: its failure happened). */
    auto attempt = [&](int first, int retry, bool *half, bool *firstReached) {
        const uint32_t oid = 0x80100003u + (++next << 8);
        HoldEventThread hold;
        holdEventThread(&hold);
        const REDAWeakReference w = pub->makeWriter(oid, true, 0);
        JIXNtpTime snooze = {0, 0};
        bool reached = false;
        int again = 0;
        {
            LogCapture quiet;
            again = runLink(w, oid, &snooze, first, &reached);
        }
        *firstReached = reached;
        *half = again == 1 && halfMade(oid);
        bool retryReached = false;
        if (*half && retry != 0) {
            LogCapture quiet;
            again = runLink(w, oid, &snooze, retry, &retryReached);
            EXPECT_TRUE(again == 1 || pub->publicationMatched(w).currentCount == 1)
                << "first failure " << first << ", retry's " << retry
                << ": the event is dropped with the pair unmatched";
        }
        for (int tries = 0; again == 1 && tries < 8; ++tries) {
            LogCapture quiet;
            bool none = false;
            again = runLink(w, oid, &snooze, 0, &none);
        }
        EXPECT_EQ(0, again) << "first failure " << first << ", retry's " << retry;
        EXPECT_EQ(1, pub->publicationMatched(w).currentCount)
            << "first failure " << first << ", retry's " << retry;
        release(&hold);
        return retryReached;
    };
    /* the allocations of a try shift as the pools grow, and a pool with
     * room left makes none where the pair is left half made: each
     * retry's failure is taken after a first try found anew, the first
     * try's failures swept again on further writers while none did */
    bool reached = true;
    for (int m = 1; reached && m < 400; ++m) {
        bool half = false;
        for (int round = 0; !half && round < 512; ++round) {
            bool firstReached = true;
            for (int n = 1; !half && firstReached && n < 64; ++n) {
                reached = attempt(n, m, &half, &firstReached);
                if (HasFailure()) return;
            }
        }
        ASSERT_TRUE(half) << "retry's failure " << m
                          << ": no failure of the first try left the pair half made";
    }
    EXPECT_FALSE(reached) << "no retry ran whole";
}

}  // namespace

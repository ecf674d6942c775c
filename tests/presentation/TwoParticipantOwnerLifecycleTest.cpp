/* Exclusive ownership while the writers go away, end to end over UDPv4 on
 * 127.0.0.1: writers of the keyed topic made and destroyed through the
 * publishing participant, each gone writer then removed from the
 * subscribing side as discovery removes it, and a reliable keep-all
 * reader with EXCLUSIVE ownership. After each step the test takes what
 * the reader holds and checks whose samples it gets, the instance and
 * view states and the generation counts. */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsWriterQueries.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kReaderOid = 0x80000a07;
/* The lease of a writer that asserts its liveliness by writing. */
constexpr JIXNtpTime kLease = {1, 0};

/* One sample as a take lent it. */
struct Taken {
    uint32_t writerOid;  /* from the publication handle */
    int32_t key;         /* -1 for an instance-state notice */
    int32_t view, instance, disposedGen, noWritersGen;
    bool operator==(const Taken &o) const
    {
        return writerOid == o.writerOid && key == o.key && view == o.view &&
               instance == o.instance && disposedGen == o.disposedGen &&
               noWritersGen == o.noWritersGen;
    }
};

std::ostream &operator<<(std::ostream &o, const Taken &t)
{
    return o << "{writer " << std::hex << t.writerOid << std::dec << " key " << t.key << " view "
             << t.view << " instance " << t.instance << " gen " << t.disposedGen << "/"
             << t.noWritersGen << "}";
}

class TwoParticipantOwnerLifecycle : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        topic = PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "K",
                                                          pub->worker);
        ASSERT_NE(nullptr, topic);
        publisher = &pub->group()->group;
        const bool leased = leasedReader;
        const JIXNtpTime period = deadline;
        sub->moreReaderProperty = [leased, period](PRESPsServiceReaderProperty *p) {
            p->ownershipKind = 1;
            keepAll(&p->history, &p->resourceLimits);
            /* the reader checks its writers' leases as often as it asks */
            if (leased) p->liveliness.leaseDuration = kLease;
            p->deadline = period;
        };
        SubscribingSide::LocalReader d = keyedReader(kReaderOid);
        reader = sub->makeReader(d);
        readerPort = d.port;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
    }

    void TearDown() override
    {
        for (PRESLocalEndpoint *e : made) {
            int reason = 0;
            EXPECT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                              e, pub->worker))
                << reason;
        }
        made.clear();
        TwoParticipantFixture::TearDown();
    }

    /* Makes, enables and announces an exclusive writer oid of strength,
     * matched with the reader (announced to the publishing side once). */
    PRESPsWriter *makeWriter(uint32_t oid, int32_t strength, bool autodispose,
                             bool leased = false)
    {
        PRESPsServiceWriterProperty p = linkwriter::WriterEndpoints::writerPropertyOf(true);
        adjustTwoParticipantWriter(&p);
        p.ownershipKind = 1;
        p.ownershipStrength = strength;
        p.writerDataLifecycle.autodisposeUnregisteredInstances = autodispose ? 1 : 0;
        p.deadline = deadline;
        if (leased) {
            p.liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            p.liveliness.leaseDuration = kLease;
        }
        int reason = 0;
        PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher), topic,
            oid, &p, nullptr, 0, pub->worker);
        EXPECT_NE(nullptr, e) << reason;
        if (e == nullptr) return nullptr;
        made.push_back(e);
        auto *w = reinterpret_cast<PRESPsWriter *>(e);
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        EXPECT_EQ(1, linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                                pub->service->writerCursor[1], publisher->selfWR,
                                                w->selfWR, presentation, pub->worker));
        WriterAnnouncement a("K", "K", true, pub->writerPort);
        a.p.ownershipQosPolicy.kind = 1;
        a.p.strength = strength;
        a.p.deadlineQosPolicy = deadline;
        if (leased) {
            a.p.livelinessQosPolicy.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            a.p.livelinessQosPolicy.leaseDuration = kLease;
        }
        EXPECT_EQ(1, announceWriter(oid, a));
        if (!readerAnnounced) {
            ReaderAnnouncement r("K", "K", true, readerPort);
            r.p.ownershipQosPolicy.kind = 1;
            if (leasedReader) r.p.livelinessQosPolicy.leaseDuration = kLease;
            r.p.deadlineQosPolicy = deadline;
            EXPECT_EQ(1, announceReader(kReaderOid, r));
            readerAnnounced = true;
        }
        const MIGRtpsGuid guid = pub->guidOf(oid);
        EXPECT_TRUE(eventually([&] {
            bool both = false, back = false;
            for (const linkwriter::Match &m : pub->matches()) both |= m.key.localOid == oid;
            for (const auto &m : sub->matches()) {
                back |= m.key.remoteGuid.objectId == guid.objectId;
            }
            return both && back;
        })) << std::hex << oid;
        pub->settleEvents();
        sub->settleEvents();
        return w;
    }
    /* One writer makeWriters makes: where it goes, its oid, its strength. */
    struct Made {
        PRESPsWriter **into;
        uint32_t oid;
        int32_t strength;
    };
    /* Makes each writer (not disposing when it unregisters), in order, and
     * fails the test where one cannot be made. */
    void makeWriters(std::initializer_list<Made> writers)
    {
        for (const Made &m : writers) {
            *m.into = makeWriter(m.oid, m.strength, false);
            ASSERT_NE(nullptr, *m.into) << std::hex << m.oid;
        }
    }

    /* Destroys writer oid on the publishing side, waits until the reader
     * has committed its last change (sn), then removes it from the
     * subscribing side as discovery does when its disposal arrives. */
    void destroyWriter(PRESPsWriter *w, uint32_t oid, uint32_t lastSn)
    {
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                          reinterpret_cast<PRESLocalEndpoint *>(w), pub->worker))
            << reason;
        for (size_t i = 0; i < made.size(); ++i) {
            if (made[i] == reinterpret_cast<PRESLocalEndpoint *>(w)) made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ASSERT_TRUE(awaitCommitted(oid, lastSn)) << wireCounts();
        const MIGRtpsGuid guid = pub->guidOf(oid);
        ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &guid,
                                                        sub->worker))
            << reason;
        sub->settleEvents();
    }

    void write(PRESPsWriter *w, int32_t key)
    {
        jixtest::KeyedTestSample s = {};
        s.key = key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr,
                                                pub->worker))
            << reason;
    }

    /* Waits until the reader's queue has committed every change up to sn
     * of writer oid. */
    bool awaitCommitted(uint32_t oid, uint32_t sn)
    {
        const MIGRtpsGuid guid = pub->guidOf(oid);
        return eventually([&] {
            bool done = false;
            sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
                const PRESCstReaderCollatorRemoteWriterQueue *q =
                    PRESCstReaderCollator_findRemoteWriterQueue(
                        static_cast<PRESCstReaderCollator *>(rw->queue), &guid);
                done = q != nullptr && q->nextCommittalSn.high == 0 && q->nextCommittalSn.low > sn;
            });
            return done;
        });
    }

    /* Takes (or only reads) every sample the reader holds, oldest first. */
    std::vector<Taken> take(bool remove = true)
    {
        std::vector<Taken> got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                              &infoCount, remove ? 1 : 0, -1, -1, -1, -1, -1, -1, nullptr,
                                              sub->worker))
            << reason;
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            const PRESLoanedSampleInfo *in = infos[i];
            uint32_t oid = 0;
            for (int b = 12; b < 16; ++b) oid = oid << 8 | in->publicationHandle.value[b];
            const int32_t key =
                in->validData ? static_cast<const jixtest::KeyedTestSample *>(samples[i])->key : -1;
            got.push_back({oid, key, in->viewState, in->instanceState,
                           in->disposedGenerationCount, in->noWritersGenerationCount});
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
        return got;
    }

    /* The reader's owner of key 1 (all zero: none). */
    MIGRtpsGuid ownerOfKey1()
    {
        MIGRtpsGuid owner = {};
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(1);
            PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(
                static_cast<PRESCstReaderCollator *>(rw->queue), &k);
            if (e != nullptr && e->registeredInstance != nullptr) {
                owner = e->registeredInstance->ownerGuid;
            }
        });
        return owner;
    }

    /* The reader's matched writers and alive writers, as its statuses
     * count them: "matched/alive/not alive". */
    std::string counts()
    {
        std::string out;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            out = std::to_string(rw->statuses.subscriptionMatched.currentCount) + "/" +
                  std::to_string(rw->statuses.livelinessChanged.aliveCount) + "/" +
                  std::to_string(rw->statuses.livelinessChanged.notAliveCount);
        });
        return out;
    }

    /* The reader asks for a lease of kLease (set before SetUp), else for
     * none. */
    bool leasedReader = false;
    /* The deadline of the reader and of the writers (set before SetUp;
     * infinite: none). */
    JIXNtpTime deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESTopic *topic = nullptr;
    PRESPsWriterGroup *publisher = nullptr;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
    bool readerAnnounced = false;
    PRESPsReader *handle = nullptr;
    std::vector<PRESLocalEndpoint *> made;
};

constexpr int32_t kNew = 1, kNotNew = 2;
constexpr int32_t kAlive = 1, kDisposed = 2, kNoWriters = 4;

/* The owner goes (unregistering on its way out), the weaker writer takes
 * over with its next sample; the last writer goes with autodispose (the
 * reader sees the disposal) or without it (the reader sees no writers);
 * a new writer then revives the instance with the generation count of
 * the state it left. */
TEST_F(TwoParticipantOwnerLifecycle, TheNextStrongestTakesOverAndTheLastOneLeavesItsState)
{
    struct Case {
        bool autodispose;  /* of the last writer */
        int32_t leftState; /* what its going leaves */
    } cases[] = {{true, kDisposed}, {false, kNoWriters}};
    uint32_t base = 0x80001002;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.autodispose ? "autodispose" : "no autodispose");
        LogCapture log;
        /* an instance left without writers and samples goes once taken:
         * each case starts with a new one */
        const int32_t disposedGen = 0, noWritersGen = 0;
        const uint32_t strongOid = base, weakOid = base + 0x100, lateOid = base + 0x200;
        base += 0x300;
        PRESPsWriter *strong = makeWriter(strongOid, 7, false);
        PRESPsWriter *weak = makeWriter(weakOid, 5, c.autodispose);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(nullptr, strong);
        ASSERT_NE(nullptr, weak);
        ASSERT_NO_FATAL_FAILURE(write(strong, 1));
        ASSERT_TRUE(awaitCommitted(strongOid, 1)) << wireCounts();
        ASSERT_NO_FATAL_FAILURE(write(weak, 1));
        ASSERT_TRUE(awaitCommitted(weakOid, 1)) << wireCounts();
        EXPECT_EQ(std::vector<Taken>({{strongOid, 1, kNew, kAlive, disposedGen, noWritersGen}}),
                  take())
            << log.text();
        EXPECT_EQ("2/2/0", counts());
        const MIGRtpsGuid strongGuid = pub->guidOf(strongOid);
        const MIGRtpsGuid ownerBefore = ownerOfKey1();
        EXPECT_EQ(0, MIGRtpsGuid_compare(&strongGuid, &ownerBefore));

        /* the owner goes: its unregistration (sn 2) leaves the instance
         * alive, with the weaker writer still writing it */
        ASSERT_NO_FATAL_FAILURE(destroyWriter(strong, strongOid, 2));
        EXPECT_EQ(std::vector<Taken>{}, take()) << log.text();
        EXPECT_EQ("1/1/0", counts());
        ASSERT_NO_FATAL_FAILURE(write(weak, 1));
        ASSERT_TRUE(awaitCommitted(weakOid, 2)) << wireCounts();
        EXPECT_EQ(std::vector<Taken>({{weakOid, 1, kNotNew, kAlive, disposedGen, noWritersGen}}),
                  take())
            << log.text();
        const MIGRtpsGuid weakGuid = pub->guidOf(weakOid);
        const MIGRtpsGuid ownerAfter = ownerOfKey1();
        EXPECT_EQ(0, MIGRtpsGuid_compare(&weakGuid, &ownerAfter));

        /* the last writer goes: dispose (with autodispose) and unregister;
         * its notice, only read, keeps the instance */
        ASSERT_NO_FATAL_FAILURE(destroyWriter(weak, weakOid, c.autodispose ? 4 : 3));
        EXPECT_EQ("0/0/0", counts());
        std::vector<Taken> got = take(false);
        ASSERT_EQ(1u, got.size()) << log.text();
        EXPECT_EQ(-1, got[0].key);
        EXPECT_EQ(c.leftState, got[0].instance);
        EXPECT_EQ(kNotNew, got[0].view);

        /* a new writer, however weak, revives it, one generation on */
        PRESPsWriter *late = makeWriter(lateOid, 1, false);
        ASSERT_NE(nullptr, late);
        ASSERT_NO_FATAL_FAILURE(write(late, 1));
        ASSERT_TRUE(awaitCommitted(lateOid, 1)) << wireCounts();
        got = take();
        ASSERT_FALSE(got.empty()) << log.text();
        EXPECT_EQ(Taken({lateOid, 1, kNew, kAlive, disposedGen + (c.leftState == kDisposed),
                         noWritersGen + (c.leftState == kNoWriters)}),
                  got.back())
            << log.text();
        /* and leaves it without writers */
        ASSERT_NO_FATAL_FAILURE(destroyWriter(late, lateOid, 2));
        got = take();
        ASSERT_EQ(1u, got.size()) << log.text();
        EXPECT_EQ(kNoWriters, got[0].instance);
    }
}

/* The owner asserts its liveliness by writing and falls silent: while it
 * is alive the weaker writer's samples are not kept; once its lease has
 * lapsed the weaker writer's next sample takes the instance, which stays
 * alive; the owner writing again is alive again and, stronger, takes the
 * instance back. */
class TwoParticipantOwnerLease : public TwoParticipantOwnerLifecycle {
protected:
    void SetUp() override
    {
        leasedReader = true;
        TwoParticipantOwnerLifecycle::SetUp();
    }
};

TEST_F(TwoParticipantOwnerLease, AnOwnerWhoseLeaseLapsesLosesTheInstanceUntilItWritesAgain)
{
    LogCapture log;
    constexpr uint32_t strongOid = 0x80002002, weakOid = 0x80002102;
    PRESPsWriter *strong = makeWriter(strongOid, 7, false, true);
    PRESPsWriter *weak = makeWriter(weakOid, 5, false, true);
    ASSERT_NE(nullptr, strong);
    ASSERT_NE(nullptr, weak);
    ASSERT_NO_FATAL_FAILURE(write(strong, 1));
    ASSERT_TRUE(awaitCommitted(strongOid, 1)) << wireCounts();
    ASSERT_NO_FATAL_FAILURE(write(weak, 1));
    ASSERT_TRUE(awaitCommitted(weakOid, 1)) << wireCounts();
    EXPECT_EQ(std::vector<Taken>({{strongOid, 1, kNew, kAlive, 0, 0}}), take()) << log.text();
    /* the weaker writer keeps its lease by writing every 200 ms */
    std::atomic<bool> stop{false};
    std::thread keeper([&] {
        REDAWorker *w = pub->newWorker("keeper");
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            int32_t reason = 0;
            PRESPsWriter_assertLiveliness(weak, &reason, w);
        }
        pub->destroyWorker(w);
    });

    /* the owner's lease lapses */
    ASSERT_TRUE(eventually([&] { return counts() == "2/1/1"; }, std::chrono::milliseconds(10000)))
        << counts();
    ASSERT_NO_FATAL_FAILURE(write(weak, 1));
    ASSERT_TRUE(awaitCommitted(weakOid, 2)) << wireCounts();
    EXPECT_EQ(std::vector<Taken>({{weakOid, 1, kNotNew, kAlive, 0, 0}}), take()) << log.text();
    const MIGRtpsGuid weakGuid = pub->guidOf(weakOid);
    const MIGRtpsGuid ownerWhileLapsed = ownerOfKey1();
    EXPECT_EQ(0, MIGRtpsGuid_compare(&weakGuid, &ownerWhileLapsed));

    /* alive again by its write, the stronger owner takes the instance back */
    ASSERT_NO_FATAL_FAILURE(write(strong, 1));
    ASSERT_TRUE(awaitCommitted(strongOid, 2)) << wireCounts();
    ASSERT_NO_FATAL_FAILURE(write(weak, 1));
    ASSERT_TRUE(awaitCommitted(weakOid, 3)) << wireCounts();
    EXPECT_EQ(std::vector<Taken>({{strongOid, 1, kNotNew, kAlive, 0, 0}}), take()) << log.text();
    EXPECT_EQ("2/2/0", counts());
    stop = true;
    keeper.join();
}

/* A writer whose lease lapsed is counted not alive; its removal, alone
 * or with its whole participant, takes it out of the not-alive count
 * (and of the matched one) rather than the alive one. */
TEST_F(TwoParticipantOwnerLease, AnInactiveWritersRemovalLeavesNoCountBehind)
{
    LogCapture log;
    for (const bool wholeParticipant : {false, true}) {
        SCOPED_TRACE(wholeParticipant ? "participant removed" : "writer removed");
        const uint32_t oid = wholeParticipant ? 0x80002302 : 0x80002202;
        PRESPsWriter *w = makeWriter(oid, 3, false, true);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(write(w, 1));
        ASSERT_TRUE(awaitCommitted(oid, 1)) << wireCounts();
        take();
        ASSERT_TRUE(
            eventually([&] { return counts() == "1/0/1"; }, std::chrono::milliseconds(10000)))
            << counts();
        int reason = 0;
        const MIGRtpsGuid guid = pub->guidOf(oid);
        if (wholeParticipant) {
            const MIGRtpsGuid pattern = {guid.hostId, guid.appId, guid.instanceId, 0};
            ASSERT_EQ(1, sub->service->base.removeMatchingRemoteEndpoints(&sub->service->base,
                                                                          &pattern, 1,
                                                                          sub->worker));
        } else {
            ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &guid,
                                                            sub->worker));
        }
        ASSERT_TRUE(eventually([&] { return sub->matches().empty(); }));
        sub->settleEvents();
        EXPECT_EQ("0/0/0", counts()) << log.text();
        take();
        /* the publishing side's writer goes too, and the next case starts
         * with the participant known again */
        for (size_t i = 0; i < made.size(); ++i) {
            if (made[i] == reinterpret_cast<PRESLocalEndpoint *>(w)) {
                EXPECT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason,
                                                                  nullptr, made[i], pub->worker));
                made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
}

/* Three writers of equal strength: whoever writes first, the one with the
 * smallest GUID owns the instance once it writes, and the others' samples
 * are not kept from then on. */
TEST_F(TwoParticipantOwnerLifecycle, AmongEqualStrengthsTheSmallestGuidOwns)
{
    LogCapture log;
    constexpr uint32_t smallOid = 0x80004002, middleOid = 0x80004102, largeOid = 0x80004202;
    PRESPsWriter *large = nullptr, *middle = nullptr, *small = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeWriters({{&large, largeOid, 5},
                                         {&middle, middleOid, 5},
                                         {&small, smallOid, 5}}));
    struct Step {
        PRESPsWriter *writer;
        uint32_t oid, sn;
        bool kept;
    } steps[] = {{large, largeOid, 1, true},    {middle, middleOid, 1, true},
                 {large, largeOid, 2, false},   {small, smallOid, 1, true},
                 {middle, middleOid, 2, false}, {large, largeOid, 3, false},
                 {small, smallOid, 2, true}};
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        ASSERT_NO_FATAL_FAILURE(write(step.writer, 1));
        ASSERT_TRUE(awaitCommitted(step.oid, step.sn)) << wireCounts();
        const std::vector<Taken> got = take();
        if (step.kept) {
            ASSERT_EQ(1u, got.size()) << log.text();
            EXPECT_EQ(step.oid, got[0].writerOid);
        } else {
            EXPECT_EQ(std::vector<Taken>{}, got) << log.text();
        }
    }
    const MIGRtpsGuid smallGuid = pub->guidOf(smallOid);
    const MIGRtpsGuid owner = ownerOfKey1();
    EXPECT_EQ(0, MIGRtpsGuid_compare(&smallGuid, &owner));
}

/* With a requested deadline the reader weighs the owner again as soon as
 * something changes it: the owner's leaving or its lowered strength hands
 * the instance to the strongest writer left, and a weaker writer's sample
 * does not slip in before that writer writes. */
class TwoParticipantOwnerDeadline : public TwoParticipantOwnerLifecycle {
protected:
    void SetUp() override
    {
        deadline = {60, 0};
        TwoParticipantOwnerLifecycle::SetUp();
    }
    void unregister(PRESPsWriter *w, int32_t key)
    {
        jixtest::KeyedTestSample s = {};
        s.key = key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr,
                                                             nullptr, pub->worker))
            << reason;
    }
    /* The subscribing side learns writer oid's new strength. */
    void announceStrength(uint32_t oid, int32_t strength)
    {
        WriterAnnouncement a("K", "K", true, pub->writerPort);
        a.p.ownershipQosPolicy.kind = 1;
        a.p.strength = strength;
        a.p.deadlineQosPolicy = deadline;
        ASSERT_EQ(1, announceWriter(oid, a));
        sub->settleEvents();
    }
    /* Writes key 1 with w (its sn-th change) and checks whether the
     * reader kept it. */
    void writeExpecting(PRESPsWriter *w, uint32_t oid, uint32_t sn, bool kept, LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(write(w, 1));
        ASSERT_TRUE(awaitCommitted(oid, sn)) << wireCounts();
        const std::vector<Taken> got = take();
        if (kept) {
            ASSERT_EQ(1u, got.size()) << std::hex << oid << " " << log.text();
            EXPECT_EQ(oid, got[0].writerOid);
            EXPECT_EQ(1, got[0].key);
        } else {
            EXPECT_EQ(std::vector<Taken>{}, got) << std::hex << oid << " " << log.text();
        }
    }
    void expectOwner(uint32_t oid)
    {
        const MIGRtpsGuid expected = pub->guidOf(oid);
        const MIGRtpsGuid owner = ownerOfKey1();
        EXPECT_EQ(0, MIGRtpsGuid_compare(&expected, &owner)) << std::hex << oid;
    }
};

TEST_F(TwoParticipantOwnerDeadline, TheOwnersLeavingHandsTheInstanceToTheNextStrongest)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "owner destroyed" : "owner unregisters");
        LogCapture log;
        const uint32_t base = destroyed ? 0x80005002 : 0x80006002;
        const uint32_t strongOid = base, middleOid = base + 0x100, weakOid = base + 0x200;
        PRESPsWriter *strong = nullptr, *middle = nullptr, *weak = nullptr;
        ASSERT_NO_FATAL_FAILURE(makeWriters({{&strong, strongOid, 7},
                                             {&middle, middleOid, 5},
                                             {&weak, weakOid, 3}}));
        ASSERT_NO_FATAL_FAILURE(writeExpecting(strong, strongOid, 1, true, log));
        ASSERT_NO_FATAL_FAILURE(writeExpecting(middle, middleOid, 1, false, log));
        ASSERT_NO_FATAL_FAILURE(writeExpecting(weak, weakOid, 1, false, log));
        expectOwner(strongOid);

        if (destroyed) {
            ASSERT_NO_FATAL_FAILURE(destroyWriter(strong, strongOid, 2));
        } else {
            ASSERT_NO_FATAL_FAILURE(unregister(strong, 1));
            ASSERT_TRUE(awaitCommitted(strongOid, 2)) << wireCounts();
        }
        EXPECT_EQ(std::vector<Taken>{}, take()) << log.text();
        expectOwner(middleOid);
        ASSERT_NO_FATAL_FAILURE(writeExpecting(weak, weakOid, 2, false, log));
        ASSERT_NO_FATAL_FAILURE(writeExpecting(middle, middleOid, 2, true, log));
        expectOwner(middleOid);
        for (PRESPsWriter *w : {middle, weak}) {
            const uint32_t oid = w == middle ? middleOid : weakOid;
            ASSERT_NO_FATAL_FAILURE(destroyWriter(w, oid, 3));
        }
        if (!destroyed) {
            ASSERT_NO_FATAL_FAILURE(destroyWriter(strong, strongOid, 2));
        }
        take();
    }
}

TEST_F(TwoParticipantOwnerDeadline, ALoweredStrengthHandsTheInstanceOverAndARaisedOneTakesItBack)
{
    LogCapture log;
    constexpr uint32_t strongOid = 0x80007002, middleOid = 0x80007102, weakOid = 0x80007202;
    PRESPsWriter *strong = nullptr, *middle = nullptr, *weak = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeWriters({{&strong, strongOid, 7},
                                         {&middle, middleOid, 5},
                                         {&weak, weakOid, 3}}));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(strong, strongOid, 1, true, log));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(middle, middleOid, 1, false, log));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(weak, weakOid, 1, false, log));

    /* lowered below both: its own next sample is judged at the new
     * strength and the strongest left owns */
    ASSERT_NO_FATAL_FAILURE(announceStrength(strongOid, 1));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(strong, strongOid, 2, false, log));
    expectOwner(middleOid);
    ASSERT_NO_FATAL_FAILURE(writeExpecting(weak, weakOid, 2, false, log));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(middle, middleOid, 2, true, log));

    /* raised above both again: its next sample takes the instance back */
    ASSERT_NO_FATAL_FAILURE(announceStrength(strongOid, 9));
    ASSERT_NO_FATAL_FAILURE(writeExpecting(strong, strongOid, 3, true, log));
    expectOwner(strongOid);
    ASSERT_NO_FATAL_FAILURE(writeExpecting(middle, middleOid, 3, false, log));
}

/* Under loss, duplication and reordering: once the stronger writer owns
 * each of three instances, the weaker writer's samples of them, repaired
 * or not, never reach the reader, and the owner's all do, in order. */
class TwoParticipantLossyOwner : public TwoParticipantOwnerLifecycle {
protected:
    void SetUp() override
    {
        useLossyTransport(138);
        TwoParticipantOwnerLifecycle::SetUp();
    }
};

TEST_F(TwoParticipantLossyOwner, TheWeakerWritersSamplesNeverSlipInUnderLoss)
{
    LogCapture log;
    constexpr uint32_t strongOid = 0x80008002, weakOid = 0x80008102;
    constexpr int32_t kInstances = 3, kRounds = 20;
    PRESPsWriter *strong = makeWriter(strongOid, 7, false);
    PRESPsWriter *weak = makeWriter(weakOid, 5, false);
    ASSERT_NE(nullptr, strong);
    ASSERT_NE(nullptr, weak);
    uint32_t strongSn = 0, weakSn = 0;
    for (int32_t key = 1; key <= kInstances; ++key) {
        ASSERT_NO_FATAL_FAILURE(write(strong, key));
        ++strongSn;
    }
    ASSERT_TRUE(awaitCommitted(strongOid, strongSn)) << wireCounts() << lossySeeds();
    std::vector<int32_t> expected;
    for (int32_t key = 1; key <= kInstances; ++key) expected.push_back(key);
    for (int round = 0; round < kRounds; ++round) {
        for (int32_t key = 1; key <= kInstances; ++key) {
            ASSERT_NO_FATAL_FAILURE(write(weak, key));
            ++weakSn;
            ASSERT_NO_FATAL_FAILURE(write(strong, key));
            ++strongSn;
            expected.push_back(key);
        }
    }
    ASSERT_TRUE(awaitCommitted(strongOid, strongSn)) << wireCounts() << lossySeeds();
    ASSERT_TRUE(awaitCommitted(weakOid, weakSn)) << wireCounts() << lossySeeds();
    std::vector<int32_t> got;
    for (const Taken &t : take()) {
        EXPECT_EQ(strongOid, t.writerOid) << t << " " << lossySeeds();
        got.push_back(t.key);
    }
    /* the take walks the instances: each instance's samples in order */
    std::vector<int32_t> sortedGot = got, sortedExpected = expected;
    std::stable_sort(sortedGot.begin(), sortedGot.end());
    std::stable_sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedExpected, sortedGot) << lossySeeds() << "\n" << log.text();
    /* the reader acknowledges what it did not keep as well: neither
     * writer is left holding samples for it */
    for (const auto &[oid, sn] : {std::pair<uint32_t, uint32_t>{strongOid, strongSn},
                                  std::pair<uint32_t, uint32_t>{weakOid, weakSn}}) {
        REDASequenceNumber first = {-1, 0};
        EXPECT_TRUE(eventually(
            [&, oid = oid, sn = sn] {
                COMMENDSrWriterServiceWriterRW rw;
                if (copySrWriterRecord(pub->service->srWriterService, oid, pub->worker, &rw)) {
                    first = rw.firstUnackedSn;
                }
                return first.high == 0 && first.low == sn + 1;
            },
            std::chrono::milliseconds(10000)))
            << std::hex << oid << std::dec << " first unacknowledged " << first.low << " "
            << lossySeeds();
    }
}

/* The same on a keyless topic: the owner destroyed and removed, the
 * weaker writer's next sample is kept and it owns the queue; the last
 * writer gone leaves the one instance without writers. */
class TwoParticipantKeylessOwnerLifecycle : public TwoParticipantFixture {};

TEST_F(TwoParticipantKeylessOwnerLifecycle, TheWeakerWriterTakesOverAndTheLastLeavesNoWriters)
{
    LogCapture log;
    PRESPsWriterGroup *publisher = &pub->group()->group;
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->ownershipKind = 1;
        keepAll(&p->history, &p->resourceLimits);
    };
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    PRESPsReader *handle = nullptr;
    PRESPsReaderQueue *queue = nullptr;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        handle = &rw->reader;
        queue = static_cast<PRESPsReaderQueue *>(rw->queue);
    });
    ASSERT_NE(nullptr, handle);
    ReaderAnnouncement ra("A", "T", true, d.port);
    ra.p.ownershipQosPolicy.kind = 1;
    ASSERT_EQ(1, announceReader(kReader, ra));
    std::vector<PRESLocalEndpoint *> made;
    const auto makeWriter = [&](uint32_t oid, int32_t strength) -> PRESPsWriter * {
        PRESPsServiceWriterProperty p = linkwriter::WriterEndpoints::writerPropertyOf(true);
        adjustTwoParticipantWriter(&p);
        p.ownershipKind = 1;
        p.ownershipStrength = strength;
        int reason = 0;
        PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher),
            pub->writerEnds.topics[0], oid, &p, nullptr, 0, pub->worker);
        EXPECT_NE(nullptr, e) << reason;
        if (e == nullptr) return nullptr;
        made.push_back(e);
        auto *w = reinterpret_cast<PRESPsWriter *>(e);
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        EXPECT_EQ(1, linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                                pub->service->writerCursor[1], publisher->selfWR,
                                                w->selfWR, presentation, pub->worker));
        WriterAnnouncement a("A", "U", true, pub->writerPort);
        a.p.ownershipQosPolicy.kind = 1;
        a.p.strength = strength;
        EXPECT_EQ(1, announceWriter(oid, a));
        return w;
    };
    const auto committed = [&](uint32_t oid, uint32_t sn) {
        const MIGRtpsGuid guid = pub->guidOf(oid);
        return eventually([&] {
            bool done = false;
            sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
                const PRESPsReaderQueueRemoteWriterQueue *w =
                    PRESPsReaderQueue_findRemoteWriterQueue(queue, &guid);
                done = w != nullptr && w->nextCommittalSn.high == 0 && w->nextCommittalSn.low > sn;
            });
            return done;
        });
    };
    /* "writer object id:state" of each sample taken (state: the instance's) */
    const auto take = [&] {
        std::vector<std::string> got;
        takeEachArrived(reader, [&](const psrq::Data &, const PRESLoanedSampleInfo &info) {
            uint32_t oid = 0;
            for (int b = 12; b < 16; ++b) oid = oid << 8 | info.publicationHandle.value[b];
            char text[32];
            std::snprintf(text, sizeof text, "%x:%s%d", info.validData ? oid : 0u,
                          info.validData ? "" : "notice ", info.instanceState);
            got.push_back(text);
        });
        return got;
    };
    const auto destroy = [&](PRESPsWriter *w, uint32_t oid) {
        int reason = 0;
        auto *e = reinterpret_cast<PRESLocalEndpoint *>(w);
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, e,
                                                          pub->worker))
            << reason;
        made.erase(std::remove(made.begin(), made.end(), e), made.end());
        const MIGRtpsGuid guid = pub->guidOf(oid);
        ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &guid,
                                                        sub->worker));
        sub->settleEvents();
    };
    constexpr uint32_t strongOid = 0x80003003, weakOid = 0x80003103;
    PRESPsWriter *strong = makeWriter(strongOid, 7);
    PRESPsWriter *weak = makeWriter(weakOid, 5);
    ASSERT_NE(nullptr, strong);
    ASSERT_NE(nullptr, weak);
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u && sub->matches().size() == 2u; }));
    pub->settleEvents();
    sub->settleEvents();
    writeValueWith(strong, 1, pub->worker);
    ASSERT_TRUE(committed(strongOid, 1)) << wireCounts();
    writeValueWith(weak, 1, pub->worker);
    ASSERT_TRUE(committed(weakOid, 1)) << wireCounts();
    EXPECT_EQ(std::vector<std::string>({"80003003:1"}), take()) << log.text();

    ASSERT_NO_FATAL_FAILURE(destroy(strong, strongOid));
    EXPECT_EQ(std::vector<std::string>{}, take());
    writeValueWith(weak, 2, pub->worker);
    ASSERT_TRUE(committed(weakOid, 2)) << wireCounts();
    EXPECT_EQ(std::vector<std::string>({"80003103:1"}), take()) << log.text();
    sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
        int32_t strength = 0;
        const MIGRtpsGuid *owner = PRESPsReaderQueue_getOwner(queue, &strength);
        const MIGRtpsGuid weakGuid = pub->guidOf(weakOid);
        ASSERT_NE(nullptr, owner);
        EXPECT_EQ(0, MIGRtpsGuid_compare(&weakGuid, owner));
        EXPECT_EQ(5, strength);
    });

    ASSERT_NO_FATAL_FAILURE(destroy(weak, weakOid));
    EXPECT_EQ(std::vector<std::string>({"0:notice 4"}), take()) << log.text();
    for (PRESLocalEndpoint *e : made) {
        int reason = 0;
        PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, e, pub->worker);
    }
}

}  // namespace

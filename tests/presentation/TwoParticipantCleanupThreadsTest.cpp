/* The clean-up runs while groups come and go: each side's database and
 * its cleanup thread are made as a domain participant's database part
 * makes them, and once the thread is told the presentation participant,
 * every cycle it runs runs the participant's clean-up (the service's
 * lifespan clean-up in the participant's table area) before the
 * database's own, which frees the records removed meanwhile and runs
 * their finalizers. An application thread on each side creates groups,
 * an endpoint in each, and destroys both, while another keeps waking the
 * cleanup thread. A staying best-effort pair (a transient-local writer,
 * so its history keeps what it sent, and no reliable writer's events
 * prune it) holds one sample whose lifespan runs out before the thread
 * is told the participant: the writer's history and the reader's queue
 * lose it through the cleanup thread alone (nothing writes or takes
 * meanwhile). Afterwards the group tables and counts are as before, no
 * "deadlock risk" line was printed and the pair still delivers. Threads:
 * the test's, four of its own, the facades' and the databases' cleanup
 * threads. */
#include "TwoParticipantFixture.h"

#include "dds_c/domain/DdsParticipantDatabase.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/WriterHistoryDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace twoparticipants;

/* Rounds of each application thread. */
constexpr int kRounds = 300;
/* The group and endpoint ids an application thread uses. */
constexpr int32_t kPublisherKind = 0x08;
constexpr int32_t kSubscriberKind = 0x09;
constexpr uint32_t kChurnWriter = 0x80003003;
constexpr uint32_t kChurnReader = 0x80003004;
/* The staying writer's lifespan. */
constexpr uint32_t kLifespanMs = 300;

JIXNtpTime ms(uint32_t milliseconds)
{
    return {static_cast<int32_t>(milliseconds / 1000),
            JIXNtpTime_fracFromNanosec((milliseconds % 1000) * 1000000u)};
}

class TwoParticipantCleanupThreads : public TwoParticipantFixture {
protected:
    /* The service's id in its participant's list. */
    static constexpr int32_t kServiceId = 1;

    /* Each side's database part (publishing, subscribing). */
    DDS_DomainParticipantDatabase databases[2] = {};

    /* Both sides' active databases come from their database parts. */
    void adjustSides() override
    {
        makeDatabaseThrough(pub, &databases[0], 0);
        makeDatabaseThrough(sub, &databases[1], 1);
    }

    template <typename Side>
    static void makeDatabaseThrough(Side *side, DDS_DomainParticipantDatabase *d, int32_t id)
    {
        side->makeActiveDatabase = [d, id](const JIXEventActiveDatabaseProperty &p,
                                           REDAWorkerFactory *factory, REDAExclusiveArea *area,
                                           REDAWorker *w,
                                           JIXEventTimer **timer) -> JIXEventActiveDatabase * {
            const JIXNtpTime shutdownTimeout = {15, 0};
            if (DDS_DomainParticipantDatabase_initialize(d, 0, id, 1, &p, &shutdownTimeout, area,
                                                         factory, nullptr, nullptr,
                                                         w) != DDS_RETCODE_OK) {
                return nullptr;
            }
            *timer = d->timer;
            return d->active_database;
        };
        side->unmakeActiveDatabase = [d](REDAWorker *w) {
            EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_prefinalize(d, w));
            EXPECT_EQ(DDS_RETCODE_OK, DDS_DomainParticipantDatabase_finalize(d, w));
        };
    }

    /* Each participant is enabled with its service in its list, as a
     * domain participant's are; the cleanup thread is told it later. */
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        if (HasFatalFailure()) return;
        for (PRESParticipant *p : {pub->participant, sub->participant}) {
            PRESPsService *s = p == pub->participant ? pub->service : sub->service;
            REDAWorker *w = p == pub->participant ? pub->worker : sub->worker;
            ASSERT_EQ(1, PRESParticipant_assertService(p, kServiceId, &s->base, w));
            ASSERT_EQ(1, PRESParticipant_enable(p, nullptr, nullptr, nullptr, nullptr, nullptr, w));
        }
    }

    void TearDown() override
    {
        if (pub != nullptr) untell(pub->participant, pub->database, pub->worker, &databases[0]);
        if (sub != nullptr) untell(sub->participant, sub->database, sub->worker, &databases[1]);
        TwoParticipantFixture::TearDown();
    }

    /* The fixture deletes each participant while its cleanup thread still
     * runs, which a domain participant never does (it stops the thread
     * first): the participant is taken back from the thread's listener,
     * and once a table removed after that has been finalized by the
     * thread, the cycle that may still have held it is over. Then the
     * service leaves the participant's list (removeService refuses while
     * the service has groups, which the fixture destroys later). */
    static void untell(PRESParticipant *p, REDADatabase *database, REDAWorker *w,
                       DDS_DomainParticipantDatabase *d)
    {
        if (d->listener == nullptr || p == nullptr) return;
        __atomic_store_n(&d->listener->pres_participant, nullptr, __ATOMIC_RELEASE);
        std::atomic<int> finalized{0};
        REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 60, w);
        ASSERT_NE(nullptr, area);
        const REDAOrderedDataType key{4, 4, REDAOrderedDataType_compareUInt, nullptr};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(REDADatabase_createTable(
            database, &table, "cycle marker", &key, nullptr, nullptr, nullptr, area,
            [](void *param, void *, void *, REDAWorker *) {
                static_cast<std::atomic<int> *>(param)->store(1);
            },
            &finalized, nullptr, nullptr, nullptr, nullptr, w));
        REDACursor cursor{};
        ASSERT_TRUE(REDADatabase_bindCursor(database, &cursor, &table, w));
        ASSERT_TRUE(REDACursor_startFnc(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_lockTable(&cursor, nullptr));
        ASSERT_TRUE(REDACursor_removeTable(&cursor, nullptr, nullptr));
        REDACursor_finish(&cursor);
        ASSERT_TRUE(REDACursor_unbind(&cursor, w));
        EXPECT_TRUE(eventually([&] {
            d->timer->wakeup(d->timer);
            return finalized.load() == 1;
        }));
        REDADatabase_destroyExclusiveArea(database, area, w);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, p->tableEA));
        PRESParticipantServiceNode *node = PRESParticipant_getServiceNode(p, kServiceId);
        if (node != nullptr) {
            REDAInlineList_removeNodeEA(&p->serviceList, &node->node);
            --p->serviceCount;
            JIXOsapiHeap_freeStructure(node);
        }
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, p->tableEA));
    }

    /* A group of kind with one endpoint oid in it, made and destroyed
     * through the participant and service with w. Returns: "" or what
     * failed. */
    static std::string groupRound(PRESParticipant *participant, PRESPsService *service,
                                  int32_t kind, REDAExclusiveArea *groupEA, PRESTopic *topic,
                                  uint32_t oid, const void *endpointProperty, REDAWorker *w)
    {
        int reason = 0;
        PRESGroup *group = PRESPsService_createGroup(&service->base, &reason, nullptr, kind,
                                                     nullptr, nullptr, 0, groupEA, w);
        if (group == nullptr) return "create group " + std::to_string(reason);
        std::string failure;
        PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, group, topic, oid, endpointProperty, nullptr, 0, w);
        if (e == nullptr) {
            failure = "create endpoint " + std::to_string(reason);
        } else if (!PRESParticipant_destroyLocalEndpoint(participant, &reason, nullptr, e, w)) {
            failure = "destroy endpoint " + std::to_string(reason);
        }
        if (!PRESPsService_destroyGroup(&service->base, &reason, group, w) && failure.empty()) {
            failure = "destroy group " + std::to_string(reason);
        }
        return failure;
    }

    /* The staying reader's samples held, read under its area. */
    int32_t samplesHeld(const REDAWeakReference &reader)
    {
        int32_t held = -1;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            held = PRESPsReaderQueue_getSamplesHeld(static_cast<PRESPsReaderQueue *>(rw->queue));
        });
        return held;
    }

    /* The staying writer's samples in its history, read under its area. */
    int32_t historySamples(const REDAWeakReference &writer)
    {
        int32_t count = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            if (!PRESWriterHistoryDriver_getSessionSampleCount(rw->historyDriver, nullptr, &count,
                                                               0)) {
                count = -1;
            }
        });
        return count;
    }
};

TEST_F(TwoParticipantCleanupThreads, LifespanCleanupPrunesWhileGroupsComeAndGo)
{
    LogCapture log;
    /* transient local, so the history keeps the sample once acknowledged */
    pub->writerLifespan = ms(kLifespanMs);
    pub->writerDurability = 1;
    const REDAWeakReference writer = pub->makeWriter(kWriter, false, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.reliable = false;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    WriterAnnouncement w("A", "U", false, pub->writerPort);
    w.p.lifespanQosPolicy = ms(kLifespanMs);
    w.p.durabilityQosPolicy.kind = 1;
    ASSERT_EQ(1, announceWriter(kWriter, w));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", false, d.port)));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));

    /* one sample on either side; its lifespan runs out with nothing
     * pruning it */
    writeValue(writer, 5);
    ASSERT_TRUE(eventually([&] { return samplesHeld(reader) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kLifespanMs + 200));
    ASSERT_EQ(1, samplesHeld(reader));
    ASSERT_EQ(1, historySamples(writer));

    PRESTopic *pubTopic =
        PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "A", pub->worker);
    PRESTopic *subTopic =
        PRESParticipant_lookupTopicOrLocalTopicWR(sub->participant, nullptr, "A", sub->worker);
    ASSERT_NE(nullptr, pubTopic);
    ASSERT_NE(nullptr, subTopic);
    REDAExclusiveArea *publisherEA = pub->groupEA;
    REDAExclusiveArea *subscriberEA = sub->readerEnds.groupEA;
    const int publishersBefore = pub->recordCount(pub->service->writerGroupCursor[0]);
    const int subscribersBefore = sub->recordCount(sub->service->readerGroupCursor[0]);
    const int32_t userWritersBefore = pub->service->count[PRES_PS_SERVICE_COUNT_USER_WRITER];
    const int32_t userReadersBefore = sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER];

    std::atomic<int> churning{2};
    std::string failures[2];
    PRESPsServiceWriterProperty wp = linkwriter::WriterEndpoints::writerPropertyOf(true);
    PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
    rp.readerResourceLimits.maxRemoteWritersPerSample = 5;
    auto application = [&](bool publishing, std::string *failure) {
        REDAWorker *aw = publishing ? pub->newWorker("app") : sub->newWorker("app");
        for (int i = 0; i < kRounds && failure->empty(); ++i) {
            *failure = publishing
                           ? groupRound(pub->participant, pub->service, kPublisherKind,
                                        publisherEA, pubTopic, kChurnWriter, &wp, aw)
                           : groupRound(sub->participant, sub->service, kSubscriberKind,
                                        subscriberEA, subTopic, kChurnReader, &rp, aw);
        }
        if (publishing) {
            pub->destroyWorker(aw);
        } else {
            sub->destroyWorker(aw);
        }
        --churning;
    };
    /* keeps waking the side's cleanup thread while the churn goes on */
    auto waker = [&](bool publishing) {
        while (churning.load() != 0) {
            if (publishing) {
                pub->wakeCleanup();
            } else {
                sub->wakeCleanup();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    /* from now on each cleanup cycle cleans the participant too */
    DDS_DomainParticipantDatabase_set_pres_participant(&databases[0], pub->participant);
    DDS_DomainParticipantDatabase_set_pres_participant(&databases[1], sub->participant);
    std::thread threads[] = {std::thread(application, true, &failures[0]),
                             std::thread(application, false, &failures[1]),
                             std::thread(waker, true), std::thread(waker, false)};
    for (std::thread &t : threads) t.join();
    for (const std::string &f : failures) EXPECT_EQ("", f) << log.text().substr(0, 4000);

    /* the expired sample went from both sides through the cleanup
     * threads (a cycle may still be due once the churn ended) */
    EXPECT_TRUE(eventually([&] {
        pub->wakeCleanup();
        sub->wakeCleanup();
        return samplesHeld(reader) == 0 && historySamples(writer) == 0;
    })) << "held " << samplesHeld(reader) << ", in the history " << historySamples(writer);
    /* every churned group and endpoint is gone */
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(publishersBefore, pub->recordCount(pub->service->writerGroupCursor[0]));
    EXPECT_EQ(subscribersBefore, sub->recordCount(sub->service->readerGroupCursor[0]));
    EXPECT_EQ(userWritersBefore, pub->service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    EXPECT_EQ(userReadersBefore, sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);

    /* and the pair still delivers */
    writeValue(writer, 6);
    PRESPsReader *handle = nullptr;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    uint32_t taken = 0;
    EXPECT_TRUE(eventually([&] {
        psrq::Data sample = {};
        PRESLoanedSampleInfo info;
        int32_t count = 0;
        PRESPsReader_takeNextSample(handle, &count, &sample, &info, sub->worker);
        if (count == 1) taken = static_cast<uint32_t>(sample.a);
        return taken == 6;
    }));
}

}  // namespace

/* The clean-up runs while groups come and go: on each side a clean-up
 * thread with a worker of its own runs the service's lifespan clean-up in
 * the participant's table area, as the participant's clean-up does, and
 * wakes the database's own cleanup thread, which frees the records
 * removed meanwhile and runs their finalizers; an application thread
 * creates groups, an endpoint in each, and destroys both. A staying
 * best-effort pair (a transient-local writer, so its history keeps what
 * it sent, and no reliable writer's events prune it) holds one sample
 * whose lifespan runs out while this goes on: the
 * writer's history and the reader's queue lose it through the clean-up
 * alone (nothing writes or takes meanwhile). Afterwards the group tables
 * and counts are as before, no "deadlock risk" line was printed and the
 * pair still delivers. Threads: the test's, four of its own, the
 * facades' and the databases' cleanup threads. */
#include "TwoParticipantFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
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
    /* One clean-up pass of a side's service, then a wake-up of its
     * database's cleanup thread. */
    static bool cleanOnce(PRESParticipant *participant, PRESPsService *service, REDAWorker *w)
    {
        if (!REDAWorker_enterExclusiveArea(w, nullptr, participant->tableEA)) return false;
        PRESPsService_cleanup(service, w);
        return REDAWorker_leaveExclusiveArea(w, nullptr, participant->tableEA) != 0;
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
    std::string failures[4];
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
    auto cleanup = [&](bool publishing, std::string *failure) {
        REDAWorker *cw = publishing ? pub->newWorker("cleanup") : sub->newWorker("cleanup");
        /* while the churn goes on, and twice after it */
        int after = 0;
        while (after < 2) {
            if (churning.load() == 0) ++after;
            const bool ok = publishing ? cleanOnce(pub->participant, pub->service, cw)
                                       : cleanOnce(sub->participant, sub->service, cw);
            if (!ok) *failure = "the clean-up could not take the table area";
            if (publishing) {
                pub->wakeCleanup();
            } else {
                sub->wakeCleanup();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (publishing) {
            pub->destroyWorker(cw);
        } else {
            sub->destroyWorker(cw);
        }
    };
    std::thread threads[] = {std::thread(application, true, &failures[0]),
                             std::thread(application, false, &failures[1]),
                             std::thread(cleanup, true, &failures[2]),
                             std::thread(cleanup, false, &failures[3])};
    for (std::thread &t : threads) t.join();
    for (const std::string &f : failures) EXPECT_EQ("", f) << log.text().substr(0, 4000);

    /* the expired sample went from both sides through the clean-up */
    EXPECT_EQ(0, samplesHeld(reader));
    EXPECT_EQ(0, historySamples(writer));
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

/* A writer and a reader of the same participant, made and enabled through
 * the service's own creation and enabling, match one another through the
 * service's remote tables as they would match a peer's endpoints, and
 * carry samples over the participant's own transport: each sample is
 * taken once and in order (also over the seeded lossy transport and by a
 * TRANSIENT_LOCAL reader made after the writing), both sides' match
 * records and matched statuses rise and fall together when either goes or
 * when a QoS or partition change unmatches and rematches the pair, and a
 * KEEP_ALL write blocked on a full local reader ends when that reader is
 * destroyed. A multi-channel writer's reader links each channel and takes
 * each sample once, from the channel whose filter passes it. */
#include "TwoParticipantFixture.h"
#include "ValueIsFilter.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyAccess.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kOwnWriter = 0x80000603;
constexpr uint32_t kOwnReader = 0x80000604;

/* The first group record of slot's table (the side's publisher or
 * subscriber). */
template <typename RW>
RW *firstGroup(REDACursorPerWorker *slot, REDAWorker *worker)
{
    REDACursor *c = PRESTest_startCursor(slot, "g", worker);
    if (c == nullptr) return nullptr;
    RW *rw = nullptr;
    REDACursor_gotoTopFnc(c);
    if (REDACursor_gotoNextFnc(c)) {
        rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    return rw;
}

struct WriterProperty : linkwriter::PsServiceLinkWriterFixture {
    using linkwriter::PsServiceLinkWriterFixture::writerPropertyOf;
};

/* What both sides of the pair show. */
struct PairState {
    size_t writerMatches; /* the writer's records in "pres writer matching remote reader" */
    size_t readerMatches; /* the reader's records in "pres reader matching remote writer" */
    PRESMatchStatus publicationMatched;
    PRESMatchStatus subscriptionMatched;
    int32_t offeredIncompatible;
    int32_t requestedIncompatible;
};

std::string describe(const PairState &s)
{
    return "matches " + std::to_string(s.writerMatches) + "/" + std::to_string(s.readerMatches) +
           " publication " + std::to_string(s.publicationMatched.currentCount) + "/" +
           std::to_string(s.publicationMatched.totalCount) + " subscription " +
           std::to_string(s.subscriptionMatched.currentCount) + "/" +
           std::to_string(s.subscriptionMatched.totalCount) + " incompatible " +
           std::to_string(s.offeredIncompatible) + "/" + std::to_string(s.requestedIncompatible);
}

/* The publishing side of the two-participant fixture alone: its
 * publisher gets the writer on topic "A" (type "T"), its subscriber the
 * reader on the same topic. Both name their own unicast locators (the
 * fixture's participants announce none to derive them from): the reader
 * a port of its own, the writer the side's entry port for ACKNACKs. */
class PsServiceLocalPair : public TwoParticipantFixture {
protected:
    void adjustSides() override
    {
        /* the reader's samples: type "T" deserializes into the first
         * member of the reader queue tests' sample */
        pub->writerEnds.adjustType = [](PRESTypePlugin *t) {
            const PRESTypePlugin q = psrq::makePlugin();
            t->createSampleFnc = q.createSampleFnc;
            t->destroySampleFnc = q.destroySampleFnc;
            t->getSampleFnc = q.getSampleFnc;
            t->returnSampleFnc = q.returnSampleFnc;
            t->copySampleFnc = q.copySampleFnc;
        };
    }
    void TearDown() override
    {
        if (writer != nullptr) {
            PRESParticipant_destroyLocalEndpoint(pub->participant, nullptr, nullptr, writer,
                                                 pub->worker);
        }
        if (reader != nullptr) {
            PRESParticipant_destroyLocalEndpoint(pub->participant, nullptr, nullptr, reader,
                                                 pub->worker);
        }
        TwoParticipantFixture::TearDown();
    }

    void makeWriter()
    {
        auto *group =
            firstGroup<PRESPsServiceWriterGroupRW>(pub->service->writerGroupCursor[0], pub->worker);
        ASSERT_NE(nullptr, group);
        wp.unicastLocators.derived = 0;
        wp.unicastLocators.locators.count = 1;
        wp.unicastLocators.locators.locators[0] = linkwriter::socketLocator(pub->writerPort);
        PRESTopic *topic = PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr,
                                                                     topicName, pub->worker);
        ASSERT_NE(nullptr, topic);
        int reason = 0;
        writer = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(&group->group), topic,
            writerOid, &wp, nullptr, 0, pub->worker);
        ASSERT_NE(nullptr, writer);
        writerWR = reinterpret_cast<PRESPsWriter *>(writer)->selfWR;
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        ASSERT_EQ(1, linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                                pub->service->writerCursor[1], group->group.selfWR,
                                                writerWR, presentation, pub->worker));
    }
    void makeReader()
    {
        auto *group =
            firstGroup<PRESPsServiceReaderGroupRW>(pub->service->readerGroupCursor[0], pub->worker);
        ASSERT_NE(nullptr, group);
        subscriber = reinterpret_cast<PRESGroup *>(&group->group);
        rp.readerResourceLimits.maxRemoteWritersPerSample = 5;
        rp.unicastLocators.derived = 0;
        rp.unicastLocators.locators.count = 1;
        rp.unicastLocators.locators.locators[0] =
            linkwriter::socketLocator(jixtest::allocateUdpPort());
        PRESTopic *topic = PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr,
                                                                     topicName, pub->worker);
        ASSERT_NE(nullptr, topic);
        int reason = 0;
        reader =
            PRESParticipant_createLocalEndpoint(pub->participant, &reason, nullptr, subscriber,
                                                topic, readerOid, &rp, nullptr, 0, pub->worker);
        ASSERT_NE(nullptr, reader);
        readerWR = reinterpret_cast<PRESPsReader *>(reader)->selfWR;
        const PRESPsPresentationQos presentation = {readerAccessScope, 0, 0};
        ASSERT_EQ(1, linkwriter::enableEndpoint(pub->service, 1, pub->service->readerGroupCursor[1],
                                                pub->service->readerCursor[1], group->group.selfWR,
                                                readerWR, presentation, pub->worker));
    }
    /* Makes both and waits until each side reported the match. */
    void makePair()
    {
        makeWriter();
        ASSERT_FALSE(HasFatalFailure());
        makeReader();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] { return matchedBothWays(); })) << describe(state());
        pub->settleEvents();
    }

    std::vector<linkwriter::Match> writerMatches()
    {
        return linkwriter::readMatches(pub->service->writerReaderMatchCursor[0], pub->worker,
                                       writerOid);
    }
    std::vector<linkwriter::Match> readerMatches()
    {
        return linkwriter::readMatches(pub->service->readerWriterMatchCursor[0], pub->worker,
                                       readerOid);
    }
    bool matchedBothWays()
    {
        const PairState s = state();
        return s.publicationMatched.currentCount == 1 && s.subscriptionMatched.currentCount == 1;
    }
    PairState state()
    {
        PairState s = {};
        s.writerMatches = writerMatches().size();
        s.readerMatches = readerMatches().size();
        if (writer != nullptr) {
            pub->withWriter(writerWR, [&](PRESPsServiceWriterRW *rw) {
                s.publicationMatched = rw->statuses.publicationMatched;
                s.offeredIncompatible = rw->statuses.offeredIncompatibleQos.totalCount;
            });
        }
        if (reader != nullptr) {
            pub->backReaders.withReader(readerWR, [&](PRESPsServiceReaderRW *rw) {
                s.subscriptionMatched = rw->statuses.subscriptionMatched;
                s.requestedIncompatible = rw->statuses.requestedIncompatibleQos.totalCount;
            });
        }
        return s;
    }

    void write(uint32_t value, REDAWorker *worker = nullptr)
    {
        writeValueWith(reinterpret_cast<PRESPsWriter *>(writer), value,
                       worker != nullptr ? worker : pub->worker);
    }
    /* Takes what has arrived, the values into taken. */
    void takeArrived()
    {
        for (;;) {
            psrq::Data d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(reader),
                                                     &count, &d, &info, pub->worker));
            if (count == 0) return;
            /* the instance-state notice of a pair that went carries no value */
            if (info.validData) taken.push_back(static_cast<uint32_t>(d.a));
        }
    }
    bool takeUntil(size_t count,
                   std::chrono::milliseconds within = std::chrono::milliseconds(10000))
    {
        return eventually(
            [&] {
                takeArrived();
                return taken.size() >= count;
            },
            within);
    }
    static std::vector<uint32_t> oneTo(uint32_t n)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
        return v;
    }
    void destroy(PRESLocalEndpoint **endpoint)
    {
        LogCapture log;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                         *endpoint, pub->worker))
            << log.text();
        *endpoint = nullptr;
        EXPECT_FALSE(log.contains("!")) << log.text();
    }

    /* the pair's topic and object ids: the keyless topic "A" unless a
     * test sets the keyed topic "K" (addKeyedTopic) with keyed ids */
    const char *topicName = "A";
    uint32_t writerOid = kOwnWriter;
    uint32_t readerOid = kOwnReader;
    int32_t readerAccessScope = PRES_ACCESS_SCOPE_TOPIC;
    PRESPsServiceWriterProperty wp = keepAllWriter();
    PRESPsServiceReaderProperty rp = keepAllReader();
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    PRESGroup *subscriber = nullptr;
    std::vector<uint32_t> taken;

private:
    static PRESPsServiceWriterProperty keepAllWriter()
    {
        PRESPsServiceWriterProperty p = WriterProperty::writerPropertyOf(true);
        keepAll(&p.history, &p.resourceLimits);
        return p;
    }
    static PRESPsServiceReaderProperty keepAllReader()
    {
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.reliability.kind = PRES_RELIABILITY_RELIABLE;
        keepAll(&p.history, &p.resourceLimits);
        return p;
    }
};

TEST_F(PsServiceLocalPair, EachSampleIsTakenOnceInOrder)
{
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    const PairState s = state();
    EXPECT_EQ(1u, s.writerMatches);
    EXPECT_EQ(1u, s.readerMatches);
    EXPECT_EQ(1, s.publicationMatched.totalCount);
    EXPECT_EQ(1, s.subscriptionMatched.totalCount);
    for (uint32_t i = 1; i <= 20; ++i) write(i);
    ASSERT_TRUE(takeUntil(20)) << taken.size() << "\n" << wireCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    takeArrived();
    EXPECT_EQ(oneTo(20), taken);
}

class PsServiceLocalPairLossy : public PsServiceLocalPair {
protected:
    PsServiceLocalPairLossy() { useLossyTransport(131); }
};

/* Over loss, duplication and reordering, with a reader that holds only
 * four samples at a time (KEEP_ALL on both sides) and takes them from a
 * thread of its own: all of them, once, in order. */
TEST_F(PsServiceLocalPairLossy, EachSampleIsTakenOnceInOrderThroughAFullReader)
{
    rp.resourceLimits.initialSamples = 4;
    rp.resourceLimits.maxSamples = 4;
    rp.resourceLimits.maxSamplesPerInstance = 4;
    wp.reliability.maxBlockingTime = {10, 0};
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint32_t kCount = 60;
    std::atomic<bool> writing{true};
    REDAWorker *writerWorker = pub->newWorker("localPairWriter");
    ASSERT_NE(nullptr, writerWorker);
    std::thread t([&] {
        for (uint32_t i = 1; i <= kCount; ++i) write(i, writerWorker);
        writing = false;
    });
    const bool all = takeUntil(kCount, std::chrono::milliseconds(30000));
    t.join();
    pub->destroyWorker(writerWorker);
    ASSERT_TRUE(all) << taken.size() << " " << lossySeeds() << "\n" << wireCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    takeArrived();
    EXPECT_EQ(oneTo(kCount), taken) << lossySeeds();
}

/* A TRANSIENT_LOCAL reader made after the writer wrote gets what it
 * wrote. */
TEST_F(PsServiceLocalPair, ALateTransientLocalReaderGetsWhatWasWritten)
{
    wp.durability.kind = 1;
    rp.durability.kind = 1;
    makeWriter();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t i = 1; i <= 4; ++i) write(i);
    makeReader();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return matchedBothWays(); })) << describe(state());
    ASSERT_TRUE(takeUntil(4)) << taken.size();
    EXPECT_EQ(oneTo(4), taken);
}

/* Holds the side's event thread for holdFor from when it runs the hold
 * (returned once it does), so what the side posts meanwhile runs after
 * the hold. */
struct EventThreadHold {
    JIXEventGeneratorListener base;
    std::atomic<int> started{0};
    std::chrono::milliseconds holdFor{0};
};

void holdEventThread(COMMENDFacade *facade, EventThreadHold *hold)
{
    hold->base.onEvent = [](const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                            const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                            const void *, REDAWorker *) -> int {
        auto *h = const_cast<EventThreadHold *>(reinterpret_cast<const EventThreadHold *>(l));
        h->started = 1;
        std::this_thread::sleep_for(h->holdFor);
        return 0;
    };
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *g = facade->eventGenerator;
    ASSERT_TRUE(g->postEvent(g, &zero, &zero, &hold->base, storage, 0));
    for (int i = 0; i < 500 && !hold->started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(hold->started) << "the event thread did not run the hold";
}

/* A TRANSIENT_LOCAL reader made after the writer wrote, that waits for
 * historical data at once, while its link with the writer is still to run
 * on the event thread: the wait ends with what was written in the reader
 * (with and without the take-snapshot property), or with a timeout when
 * the wait is shorter than the link's delay. */
TEST_F(PsServiceLocalPair, ALateTransientLocalReadersWaitCoversTheWriterItIsStillToLink)
{
    struct Case {
        const char *name;
        bool snapshot;
        JIXNtpTime maxWait;
        int result;
        std::chrono::milliseconds hold; /* of the event thread, from before the enabling */
    };
    const Case cases[] = {
        {"counted at linking", false, {10, 0}, 1, std::chrono::milliseconds(600)},
        {"take snapshot", true, {10, 0}, 1, std::chrono::milliseconds(600)},
        {"shorter than the link's delay",
         false,
         {0, 0x40000000},
         0,
         std::chrono::milliseconds(2000)},
    };
    wp.durability.kind = 1;
    rp.durability.kind = 1;
    makeWriter();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t i = 1; i <= 4; ++i) write(i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        taken.clear();
        EventThreadHold hold;
        hold.holdFor = c.hold;
        holdEventThread(PRESParticipant_getFacade(pub->participant), &hold);
        ASSERT_FALSE(HasFatalFailure());
        makeReader();
        ASSERT_FALSE(HasFatalFailure());
        /* as the property sets it when the queue is made; the link, which
         * reads it, is still to run */
        pub->backReaders.withReader(
            readerWR, [&](PRESPsServiceReaderRW *rw) { rw->takeSnapshot = c.snapshot ? 1 : 0; });
        int reason = 0;
        const auto start = std::chrono::steady_clock::now();
        const int result = PRESPsReader_waitForHistoricalData(
            reinterpret_cast<PRESPsReader *>(reader), &reason, &c.maxWait, pub->worker);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c.result, result) << reason;
        takeArrived();
        if (c.result == 1) {
            EXPECT_EQ(oneTo(4), taken);
        } else {
            EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason);
            EXPECT_LT(waited, std::chrono::milliseconds(1500));
            EXPECT_TRUE(taken.empty());
        }
        ASSERT_TRUE(eventually([&] { return matchedBothWays(); })) << describe(state());
        destroy(&reader);
        ASSERT_FALSE(HasFatalFailure());
        pub->settleEvents();
    }
}

/* Either endpoint's destruction takes the pair's records on both sides;
 * the one that stays counts it gone, its total kept. */
TEST_F(PsServiceLocalPair, EitherEndpointGoesWithThePairOnBothSides)
{
    for (const bool readerGoes : {true, false}) {
        SCOPED_TRACE(readerGoes ? "the reader goes" : "the writer goes");
        makePair();
        ASSERT_FALSE(HasFatalFailure());
        write(1);
        ASSERT_TRUE(takeUntil(taken.size() + 1));
        destroy(readerGoes ? &reader : &writer);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] { return writerMatches().empty() && readerMatches().empty(); }))
            << describe(state());
        pub->settleEvents();
        const PairState s = state();
        const PRESMatchStatus &left = readerGoes ? s.publicationMatched : s.subscriptionMatched;
        EXPECT_EQ(0, left.currentCount) << describe(s);
        EXPECT_EQ(1, left.totalCount) << describe(s);
        /* the gone endpoint's remote record went with it */
        EXPECT_EQ(readerGoes ? 0 : 1, pub->recordCount(pub->service->remoteReaderCursor[0]));
        EXPECT_EQ(readerGoes ? 1 : 0, pub->recordCount(pub->service->remoteWriterCursor[0]));
        destroy(readerGoes ? &writer : &reader);
        ASSERT_FALSE(HasFatalFailure());
        pub->settleEvents();
        EXPECT_EQ(0, pub->recordCount(pub->service->remoteReaderCursor[0]));
        EXPECT_EQ(0, pub->recordCount(pub->service->remoteWriterCursor[0]));
    }
}

class PsServiceLocalPairPartition : public PsServiceLocalPair {
protected:
    PsServiceLocalPairPartition() { partitionKeySize = 64; }

    /* Sets the subscriber's partition to text. */
    void setSubscriberPartition(const char *text)
    {
        char name[256] = {};
        char role[256] = {};
        uint8_t data[32] = {};
        char list[64] = {};
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.entityName = {name, role};
        p.groupData = {sizeof data, 0, data};
        p.partition = {sizeof list, 0, list};
        ASSERT_EQ(1,
                  PRESPsService_getGroupProperty(&pub->service->base, &p, subscriber, pub->worker));
        std::snprintf(list, sizeof list, "%s", text);
        p.partition = {static_cast<uint32_t>(std::strlen(list) + 1),
                       static_cast<uint32_t>(std::strlen(list)), list};
        LogCapture log;
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupProperty(&pub->service->base, &reason, subscriber, &p,
                                                    pub->worker))
            << log.text();
    }
};

/* A change that makes the pair incompatible unmatches it on both sides at
 * once (a QoS change counts one incompatible pair on each side, a
 * partition change none), and the change back matches it again on both,
 * each total raised once; what was written while unmatched is not taken. */
TEST_F(PsServiceLocalPairPartition, AnUnmatchingChangeAndItsUndoingMoveBothSides)
{
    struct Case {
        const char *name;
        int32_t incompatible;
        std::function<void(bool)> change;
    };
    const Case cases[] = {
        {"reader deadline", 1,
         [this](bool away) {
             PRESPsServiceReaderProperty p = rp;
             if (away) p.deadline = {1, 0};
             int reason = 0;
             EXPECT_TRUE(PRESPsService_setLocalEndpointProperty(pub->service, &reason, reader, &p,
                                                                pub->worker));
         }},
        {"writer deadline", 1,
         [this](bool away) {
             PRESPsServiceWriterProperty p = wp;
             p.deadline = away ? JIXNtpTime{5, 0} : JIXNtpTime{2, 0};
             int reason = 0;
             EXPECT_TRUE(PRESPsService_setLocalEndpointProperty(pub->service, &reason, writer, &p,
                                                                pub->worker));
         }},
        {"subscriber partition", 0,
         [this](bool away) { setSubscriberPartition(away ? "east" : ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wp = WriterProperty::writerPropertyOf(true);
        keepAll(&wp.history, &wp.resourceLimits);
        wp.deadline = {2, 0};
        rp.deadline = {3, 0};
        taken.clear();
        makePair();
        ASSERT_FALSE(HasFatalFailure());
        write(1);
        ASSERT_TRUE(takeUntil(1));

        c.change(true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] {
            const PairState s = state();
            return s.publicationMatched.currentCount == 0 &&
                   s.subscriptionMatched.currentCount == 0;
        })) << describe(state());
        pub->settleEvents();
        PairState s = state();
        EXPECT_EQ(1, s.publicationMatched.totalCount) << describe(s);
        EXPECT_EQ(1, s.subscriptionMatched.totalCount) << describe(s);
        EXPECT_EQ(c.incompatible, s.offeredIncompatible) << describe(s);
        EXPECT_EQ(c.incompatible, s.requestedIncompatible) << describe(s);
        write(2);

        c.change(false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] { return matchedBothWays(); })) << describe(state());
        pub->settleEvents();
        s = state();
        EXPECT_EQ(2, s.publicationMatched.totalCount) << describe(s);
        EXPECT_EQ(2, s.subscriptionMatched.totalCount) << describe(s);
        EXPECT_EQ(c.incompatible, s.offeredIncompatible) << describe(s);
        EXPECT_EQ(c.incompatible, s.requestedIncompatible) << describe(s);
        write(3);
        ASSERT_TRUE(takeUntil(2)) << taken.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        takeArrived();
        EXPECT_EQ((std::vector<uint32_t>{1, 3}), taken);

        destroy(&reader);
        destroy(&writer);
        ASSERT_FALSE(HasFatalFailure());
        pub->settleEvents();
    }
}

/* A TRANSIENT_LOCAL reader matched again with a KEEP_ALL writer whose
 * history (64 samples) gave samples up meanwhile counts as lost only the
 * samples it never took: those it took before the unmatching are not
 * lost to it when the writer no longer holds them (keyless and keyed
 * queues, the keyed one also under instance access scope, where its marks
 * are per instance). The reader answers heartbeats a second late, so that what the
 * writer held at the rematch is given up before the reader asks for it. */
TEST_F(PsServiceLocalPairPartition, AReaderMatchedAgainCountsLostOnlyWhatItNeverTook)
{
    struct Case {
        const char *name;
        bool keyed;
        int32_t accessScope;
    };
    for (const Case &c : {Case{"keyless", false, PRES_ACCESS_SCOPE_TOPIC},
                          Case{"keyed", true, PRES_ACCESS_SCOPE_TOPIC},
                          Case{"keyed, instance scope", true, PRES_ACCESS_SCOPE_INSTANCE}}) {
        SCOPED_TRACE(c.name);
        readerAccessScope = c.accessScope;
        if (c.keyed && topicName[0] != 'K') {
            linkreader::addKeyedTopic(pub->participant, &pub->writerEnds.topics, pub->worker);
            ASSERT_FALSE(HasFatalFailure());
            topicName = "K";
            writerOid = 0x80000702;
            readerOid = 0x80000707;
        } else if (c.keyed) {
            writerOid = 0x80000802;
            readerOid = 0x80000807;
        }
        wp.durability.kind = 1;
        rp.durability.kind = 1;
        wp.resourceLimits.initialSamples = 64;
        wp.resourceLimits.maxSamples = 64;
        wp.resourceLimits.maxSamplesPerInstance = 64;
        rp.reliableSettings.minHeartbeatResponseDelay = {1, 0};
        rp.reliableSettings.maxHeartbeatResponseDelay = {1, 0};
        makePair();
        ASSERT_FALSE(HasFatalFailure());
        uint32_t written = 0;
        auto writeSome = [&](uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                ++written;
                jixtest::KeyedTestSample keyed = {};
                keyed.key = 1;
                int32_t reason = 0;
                void *sample = c.keyed ? static_cast<void *>(&keyed) : &written;
                ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer),
                                                        &reason, -1, nullptr, nullptr, sample,
                                                        nullptr, pub->worker))
                    << written;
            }
        };
        /* the writer's sequence numbers of the samples taken */
        std::vector<uint32_t> numbers;
        auto takeAll = [&] {
            for (;;) {
                union {
                    psrq::Data keyless;
                    jixtest::KeyedTestSample keyed;
                } data = {};
                PRESLoanedSampleInfo info;
                int32_t count = 0;
                ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(reader),
                                                         &count, &data, &info, pub->worker));
                if (count == 0) return;
                if (info.validData) numbers.push_back(info.publicationSn.low);
            }
        };
        auto unmatched = [&] {
            const PairState s = state();
            return s.publicationMatched.currentCount == 0 &&
                   s.subscriptionMatched.currentCount == 0;
        };
        writeSome(64);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] {
            takeAll();
            return numbers.size() >= 64;
        })) << numbers.size();
        /* the reader acknowledged all it took */
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        setSubscriberPartition("east");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually(unmatched)) << describe(state());
        pub->settleEvents();
        /* the history gives 1 to 10 up; the reader still needs 65 to 74 */
        writeSome(10);
        ASSERT_FALSE(HasFatalFailure());
        setSubscriberPartition("");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] { return matchedBothWays(); })) << describe(state());
        pub->settleEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        /* the history gives 11 to 74 up before the reader asks for them */
        writeSome(64);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(eventually([&] {
            takeAll();
            return !numbers.empty() && numbers.back() == written;
        })) << numbers.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        takeAll();
        ASSERT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        ASSERT_EQ(numbers.end(), std::adjacent_find(numbers.begin(), numbers.end()));
        const int32_t missed = static_cast<int32_t>(written - numbers.size());
        PRESSampleLostStatus lost = {};
        ASSERT_TRUE(PRESPsReader_getSampleLostStatus(reinterpret_cast<PRESPsReader *>(reader),
                                                     &lost, 0, pub->worker));
        EXPECT_EQ(missed, lost.totalCount) << "taken " << numbers.size() << " of " << written;
        destroy(&reader);
        destroy(&writer);
        ASSERT_FALSE(HasFatalFailure());
        pub->settleEvents();
    }
}

/* A writer of two channels (filters "id=1" and "id=2"): the reader has a
 * record per channel and one match, takes what a channel passes once and
 * nothing of a value no channel passes, and loses both records with the
 * writer. */
TEST_F(PsServiceLocalPair, AMultiChannelWriterDeliversEachSampleOnceOnItsChannel)
{
    const PRESContentFilterTypeFunctions functions = valueis::functions();
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(
        pub->participant, &reason, valueis::kFilterClass, &functions, 0, pub->worker));
    PRESLocatorFilterQosProperty filters;
    PRESLocatorFilterChannel channels[2];
    char expressions[2][8] = {"id=1", "id=2"};
    linkwriter::fillChannelFilters(&filters, channels, expressions, 2, valueis::kFilterClass);
    wp.locatorFilter = &filters;
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(1u, writerMatches().size());
    EXPECT_EQ(2u, readerMatches().size());
    for (uint32_t v : {1u, 2u, 3u, 1u, 2u}) write(v);
    ASSERT_TRUE(takeUntil(4)) << taken.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    takeArrived();
    std::vector<uint32_t> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 2}), sorted);
    destroy(&writer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return readerMatches().empty(); })) << describe(state());
    pub->settleEvents();
    EXPECT_EQ(0, state().subscriptionMatched.currentCount);
    void *object = nullptr;
    EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(
        pub->participant, &reason, valueis::kFilterClass, &object, pub->worker));
}

/* A KEEP_ALL write waiting for room that only the full local reader's
 * acknowledgments would make ends as soon as the reader is destroyed. */
TEST_F(PsServiceLocalPair, AWriteBlockedOnAFullLocalReaderEndsWhenItGoes)
{
    wp.resourceLimits.initialSamples = 4;
    wp.resourceLimits.maxSamples = 4;
    wp.resourceLimits.maxSamplesPerInstance = 4;
    wp.reliability.maxBlockingTime = {10, 0};
    rp.resourceLimits.initialSamples = 2;
    rp.resourceLimits.maxSamples = 2;
    rp.resourceLimits.maxSamplesPerInstance = 2;
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    /* the reader holds two, the writer four more unacknowledged */
    for (uint32_t i = 1; i <= 6; ++i) write(i);
    REDAWorker *writerWorker = pub->newWorker("localPairBlocked");
    ASSERT_NE(nullptr, writerWorker);
    std::atomic<int> result{-1};
    std::atomic<bool> returned{false};
    std::thread t([&] {
        int32_t reason = 0;
        uint32_t value = 7;
        result = PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &reason, -1,
                                            nullptr, nullptr, &value, nullptr, writerWorker);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    const auto start = std::chrono::steady_clock::now();
    destroy(&reader);
    const bool ended = eventually([&] { return returned.load(); }, std::chrono::milliseconds(5000));
    const auto waited = std::chrono::steady_clock::now() - start;
    t.join();
    pub->destroyWorker(writerWorker);
    ASSERT_TRUE(ended);
    EXPECT_EQ(1, result.load());
    EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace

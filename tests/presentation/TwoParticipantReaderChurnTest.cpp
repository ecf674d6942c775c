/* Remote readers come and go while a reliable writer writes, over UDP on
 * 127.0.0.1 (also through the seeded lossy transport): a write waiting
 * for room in a full KEEP_ALL history and a wait for acknowledgments end
 * as soon as the one reader holding the samples back is removed (by
 * itself or with its participant, as a lease's end removes it), well
 * before the writer's next heartbeat, and neither ends while another
 * reader still holds them; a reader matched mid-stream gets what its
 * durability gives it, in order and once; after rounds of readers and
 * peers coming and going the publication-matched status, the reader
 * activity status and the reliable writer's reader table and counts are
 * back where they were. A silent reader is one announced on a port
 * nobody listens on. Threads: the test's, a writer and a waiter thread of
 * its own, the facades'. */
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsWriterAckWait.h"
#include "presentation/RemoteParticipantRemove.h"

#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSilent = 0x80000504;
constexpr uint32_t kSecondSilent = 0x80000604;
/* the writer's history limit */
constexpr int32_t kLimit = 4;
/* How soon after the removal the waits must end: far below the writer's
 * heartbeat period of ten seconds (a release at the next heartbeat), with
 * room for a loaded machine. */
constexpr auto kSoon = std::chrono::milliseconds(2500);

/* A write that waits for room and a wait for acknowledgments, each on a
 * thread and worker of its own, and when each ended. */
class Waits {
public:
    Waits(PublishingSide *pub, PRESPsWriter *writer, uint32_t value) : pub_(pub)
    {
        write_ = std::thread([this, writer, value] {
            REDAWorker *w = pub_->newWorker("writer");
            uint32_t v = value;
            int32_t reason = 0;
            writeResult =
                PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &v, nullptr, w);
            writeEnd = Clock::now();
            writeDone = true;
            pub_->destroyWorker(w);
        });
        wait_ = std::thread([this, writer] {
            REDAWorker *w = pub_->newWorker("waiter");
            const JIXNtpTime timeout = {30, 0};
            waitResult = PRESPsWriter_waitForAcknowledgments(writer, &timeout, w);
            waitEnd = Clock::now();
            waitDone = true;
            pub_->destroyWorker(w);
        });
    }
    ~Waits() { join(); }
    void join()
    {
        if (write_.joinable()) write_.join();
        if (wait_.joinable()) wait_.join();
    }
    bool bothDone() const { return writeDone.load() && waitDone.load(); }

    std::atomic<bool> writeDone{false};
    std::atomic<bool> waitDone{false};
    std::atomic<int> writeResult{-1};
    std::atomic<int> waitResult{-1};
    Clock::time_point writeEnd;
    Clock::time_point waitEnd;

private:
    PublishingSide *pub_;
    std::thread write_;
    std::thread wait_;
};

long long millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class TwoParticipantReaderChurn : public TwoParticipantFixture {
protected:
    /* The reliable writer (history kind 0 keep-last, 1 keep-all, both
     * with room for kLimit samples), the answering reader on the
     * subscribing side, both matched. */
    void makePair(int32_t historyKind)
    {
        const JIXNtpTime period = heartbeatPeriod;
        auto more = pub->moreWriterProperty;
        pub->moreWriterProperty = [historyKind, period, more](PRESPsServiceWriterProperty *p) {
            p->history.kind = historyKind;
            p->history.depth = kLimit;
            p->resourceLimits.initialSamples = kLimit;
            p->resourceLimits.maxSamples = kLimit;
            p->resourceLimits.maxSamplesPerInstance = kLimit;
            p->reliability.maxBlockingTime = {30, 0};
            PRESPsReliableWriterSettings &r = p->protocol.reliable;
            r.heartbeatPeriod = period;
            r.fastHeartbeatPeriod = period;
            r.lateJoinerHeartbeatPeriod = period;
            r.heartbeatsPerMaxSamples = kLimit; /* a heartbeat with every sample */
            if (more) more(p);
        };
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kWriter, writerAnnouncement));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
        awaitMatches(1);
    }
    /* The publishing side learns of silent reader oid (of guid, when
     * given) and matches it. */
    void announceSilent(uint32_t oid, const ReaderAnnouncement &a, size_t matchesAfter)
    {
        ASSERT_EQ(1, announceReader(oid, a));
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == matchesAfter; }))
            << pub->matches().size();
        pub->settleEvents();
    }
    void removeReader(const MIGRtpsGuid &guid)
    {
        int reason = 0;
        ASSERT_EQ(
            1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &guid, pub->worker))
            << reason;
    }
    /* The answering reader has acknowledged every sample up to last
     * (none: 0). */
    bool answeringReaderAcknowledged(uint32_t last)
    {
        if (last == 0) return true;
        const MIGRtpsGuid guid = sub->guidOf(kReader);
        const REDASequenceNumber past = {0, last + 1};
        return eventually([&] {
            PRESMatchedSubscriptionProtocolStatus m = {};
            return PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
                       writerHandle(writer), &m, &guid, 0, pub->worker) == 1 &&
                   REDASequenceNumber_isEqual(m.first_unacknowledged_sample_sequence_number, past);
        });
    }
    /* The records of the reliable writer service's remote reader table. */
    int srReaderRecords()
    {
        auto *srw = reinterpret_cast<COMMENDSrWriterService *>(pub->service->srWriterService);
        return pub->recordCount(srw->remoteReaderCursors[0]);
    }
    /* The statuses and the reliable writer's records and counts name
     * readers active readers, none inactive. */
    void expectReadersLeft(int32_t readers)
    {
        pub->settleEvents();
        EXPECT_EQ(static_cast<size_t>(readers), pub->matches().size());
        EXPECT_EQ(readers, pub->publicationMatched(writer).currentCount);
        PRESReliableReaderActivityChangedStatus a = {};
        ASSERT_EQ(
            1, PRESPsWriter_getLivelinessChangedStatus(writerHandle(writer), &a, 0, pub->worker));
        EXPECT_EQ(readers, a.activeCount);
        EXPECT_EQ(0, a.inactiveCount);
        EXPECT_EQ(readers, srReaderRecords());
        COMMENDSrWriterServiceWriterRW rw;
        ASSERT_TRUE(copySrWriterRecord(pub->service->srWriterService, kWriter, pub->worker, &rw));
        EXPECT_EQ(readers, rw.activeReaderCount);
        EXPECT_EQ(0, rw.inactiveReaderCount);
        EXPECT_EQ(0, rw.nonAckingReaderCount);
    }

    JIXNtpTime heartbeatPeriod = {10, 0};
    WriterAnnouncement writerAnnouncement{"A", "U", true, 0};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        writerAnnouncement = WriterAnnouncement("A", "U", true, pub->writerPort);
    }
};

/* The reader that holds the samples back, and how the waits behave
 * before it goes. */
struct HolderCase {
    const char *name;
    int32_t historyKind;     /* the writer's: 0 keep-last, 1 keep-all */
    bool applicationAck;     /* acknowledging by application, its history tracks it */
    bool transientLocal;     /* writer and reader, the reader a late joiner */
    bool inactiveFirst;      /* few heartbeat retries: made inactive, holds nothing */
    bool answeringGoesFirst; /* the answering reader is removed before the writes */
};

const HolderCase kHolderCases[] = {
    {"keep_all", 1, false, false, false, false},
    {"application_acknowledging", 1, true, false, false, false},
    {"transient_local_late_joiner", 1, false, true, false, false},
    {"inactive_first", 1, false, false, true, false},
    {"keep_last", 0, false, false, false, false},
    {"the_only_reader", 1, false, false, false, true},
};

class TwoParticipantReaderHolder : public TwoParticipantReaderChurn,
                                   public ::testing::WithParamInterface<HolderCase> {};

/* The write waiting for room (keep-all, while the silent reader holds
 * samples) and the wait for acknowledgments end once the silent reader
 * is removed, within kSoon, and the statuses and counts are back to the
 * answering reader alone. */
TEST_P(TwoParticipantReaderHolder, ItsRemovalEndsTheWaitsAtOnce)
{
    const HolderCase &c = GetParam();
    LogCapture log;
    if (c.applicationAck) pub->writerAcknowledgmentKind = 1;
    if (c.transientLocal) pub->writerDurability = 1;
    if (c.inactiveFirst) {
        pub->writerHeartbeatRetries = 2;
        heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
    }
    if (c.transientLocal) writerAnnouncement.p.durabilityQosPolicy.kind = 1;
    if (c.applicationAck) writerAnnouncement.p.reliabilityQosPolicy.acknowledgmentKind = 1;
    makePair(c.historyKind);
    ASSERT_FALSE(HasFatalFailure());
    uint32_t written = 0;
    if (c.transientLocal) {
        /* history the late joiner is given */
        for (; written < 2; ++written) writeValue(writer, written + 1);
        ASSERT_TRUE(answeringReaderAcknowledged(written));
    }
    ReaderAnnouncement silent("A", "T", true, jixtest::allocateUdpPort());
    if (c.applicationAck) {
        silent.p.reliabilityQosPolicy.acknowledgmentKind = 1;
        silent.p.virtualGuid = sub->guidOf(kSilent);
    }
    if (c.transientLocal) silent.p.durabilityQosPolicy.kind = 1;
    announceSilent(kSilent, silent, 2);
    ASSERT_FALSE(HasFatalFailure());
    if (c.answeringGoesFirst) {
        removeReader(sub->guidOf(kReader));
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u; }));
        pub->settleEvents();
    }
    for (int i = 0; i < kLimit; ++i) writeValue(writer, ++written);
    ASSERT_FALSE(HasFatalFailure());
    if (!c.answeringGoesFirst) {
        ASSERT_TRUE(answeringReaderAcknowledged(written));
    }
    if (c.inactiveFirst) {
        PRESReliableReaderActivityChangedStatus a = {};
        ASSERT_TRUE(eventually(
            [&] {
                return PRESPsWriter_getLivelinessChangedStatus(writerHandle(writer), &a, 0,
                                                               pub->worker) == 1 &&
                       a.inactiveCount == 1;
            },
            std::chrono::milliseconds(10000)));
    }

    Waits waits(pub, writerHandle(writer), 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    /* the keep-last history replaces, an inactive reader holds nothing */
    const bool writeHeld = c.historyKind == 1 && !c.inactiveFirst;
    EXPECT_EQ(!writeHeld, waits.writeDone.load()) << "the write";
    if (!c.inactiveFirst) {
        EXPECT_FALSE(waits.waitDone.load()) << "the wait";
    }
    const Clock::time_point removed = Clock::now();
    removeReader(sub->guidOf(kSilent));
    EXPECT_TRUE(eventually([&] { return waits.bothDone(); }, std::chrono::milliseconds(30000)));
    waits.join();
    EXPECT_EQ(1, waits.writeResult.load());
    EXPECT_EQ(PRES_RETCODE_OK, waits.waitResult.load());
    if (writeHeld) {
        EXPECT_LT(millisecondsBetween(removed, waits.writeEnd), kSoon.count()) << "the write";
    }
    if (!c.inactiveFirst) {
        EXPECT_LT(millisecondsBetween(removed, waits.waitEnd), kSoon.count()) << "the wait";
    }
    expectReadersLeft(c.answeringGoesFirst ? 0 : 1);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantReaderHolder, ::testing::ValuesIn(kHolderCases),
                         [](const ::testing::TestParamInfo<HolderCase> &i) {
                             return std::string(i.param.name);
                         });

/* Two silent readers hold the samples: the first removed, the write and
 * the wait go on waiting for the second; its removal ends them. */
TEST_F(TwoParticipantReaderChurn, NeitherWaitEndsWhileAnotherReaderHoldsTheSamples)
{
    LogCapture log;
    makePair(1);
    ASSERT_FALSE(HasFatalFailure());
    announceSilent(kSilent, ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort()), 2);
    announceSilent(kSecondSilent, ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort()),
                   3);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= kLimit; ++v) writeValue(writer, v);
    ASSERT_TRUE(answeringReaderAcknowledged(kLimit));
    Waits waits(pub, writerHandle(writer), 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    removeReader(sub->guidOf(kSilent));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(waits.writeDone.load()) << "the write went on while a reader holds the samples";
    EXPECT_FALSE(waits.waitDone.load()) << "the wait ended while a reader holds the samples";
    const Clock::time_point removed = Clock::now();
    removeReader(sub->guidOf(kSecondSilent));
    EXPECT_TRUE(eventually([&] { return waits.bothDone(); }, std::chrono::milliseconds(30000)));
    waits.join();
    EXPECT_EQ(1, waits.writeResult.load());
    EXPECT_EQ(PRES_RETCODE_OK, waits.waitResult.load());
    EXPECT_LT(millisecondsBetween(removed, waits.writeEnd), kSoon.count());
    PRESMatchStatus st = pub->publicationMatched(writer);
    EXPECT_EQ(3, st.totalCount);
    EXPECT_EQ(3, st.currentCountPeak);
    expectReadersLeft(1);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Rounds of peers that go without a goodbye: each round a peer with two
 * silent readers comes, and every other round a second reader of the
 * subscribing side is known again; the writer fills its history and one
 * more write waits; then the second reader is forgotten and the peer's
 * lease ends (its endpoints, then the peer). The waiting write goes on at
 * once each round, the answering reader takes every sample once and in
 * order, and the statuses and counts end where they began. */
class TwoParticipantPeerRounds : public TwoParticipantReaderChurn,
                                 public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            useLossyTransport(31);
            /* repairs and acknowledgments of the answering reader take
             * heartbeats under loss */
            heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
        }
        TwoParticipantReaderChurn::SetUp();
    }
};

TEST_P(TwoParticipantPeerRounds, EachWaitingWriteGoesOnAndTheCountsEndWhereTheyBegan)
{
    LogCapture log;
    /* the silent readers hold their samples until they go, however many
     * heartbeat runs the losses bring */
    pub->writerHeartbeatRetries = -1;
    makePair(1);
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint32_t kSecond = 0x80000904;
    SubscribingSide::LocalReader d;
    d.oid = kSecond;
    d.port = jixtest::allocateUdpPort();
    sub->makeReader(d);
    const uint32_t secondPort = d.port;
    ASSERT_TRUE(eventually([&] { return sub->matches().size() == 2u; }));
    pub->settleEvents();
    const int32_t totalBefore = pub->publicationMatched(writer).totalCount;
    PRESPsWriter *handle = writerHandle(writer);
    std::vector<uint32_t> written, taken;
    uint32_t next = 1;
    int reason = 0;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + (GetParam() ? " " + lossySeeds() : ""));
        /* the new readers start at the writer's first unacknowledged
         * sample: everything is acknowledged before they come */
        COMMENDSrWriterServiceWriterRW ww;
        ASSERT_TRUE(eventually([&] {
            return copySrWriterRecord(pub->service->srWriterService, kWriter, pub->worker, &ww) &&
                   REDASequenceNumber_isEqual(ww.firstUnackedSn, REDASequenceNumber{0, next});
        })) << "first unacknowledged "
            << ww.firstUnackedSn.low << " " << wireCounts();
        const MIGRtpsGuid peer = {0x7f000003, 0x53, static_cast<uint32_t>(0x100 + round), 0x1c1};
        Announcement a;
        a.property.defaultMulticastLocators.count = 0;
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(pub->participant, &reason, &a.property,
                                                             &peer, &a.property, pub->worker));
        for (uint32_t k = 0; k < 2; ++k) {
            MIGRtpsGuid g = peer;
            g.objectId = 0x80000a04 + (k << 8);
            ASSERT_EQ(1,
                      announce(pub->service, pub->worker, g,
                               ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort()).p));
        }
        const bool second = round % 2 == 0;
        if (second) {
            ASSERT_EQ(1, announceReader(kSecond, ReaderAnnouncement("A", "T", true, secondPort)));
        }
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == (second ? 4u : 3u); }));
        pub->settleEvents();

        for (int i = 0; i < kLimit; ++i) {
            writeValue(writer, next);
            written.push_back(next++);
        }
        ASSERT_FALSE(HasFatalFailure());
        Waits waits(pub, handle, next);
        written.push_back(next++);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(waits.writeDone.load());
        if (second) removeReader(sub->guidOf(kSecond));
        const Clock::time_point removed = Clock::now();
        const MIGRtpsGuid pattern = {peer.hostId, peer.appId, peer.instanceId, 0};
        ASSERT_EQ(1, pub->service->base.removeMatchingRemoteEndpoints(&pub->service->base, &pattern,
                                                                      1, pub->worker));
        ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(pub->participant, &reason, &peer,
                                                             pub->worker))
            << reason;
        EXPECT_TRUE(
            eventually([&] { return waits.writeDone.load(); }, std::chrono::milliseconds(30000)));
        waits.join();
        EXPECT_EQ(1, waits.writeResult.load());
        if (!GetParam()) {
            EXPECT_LT(millisecondsBetween(removed, waits.writeEnd), kSoon.count());
        }
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u; }));
        pub->settleEvents();
        EXPECT_EQ(totalBefore + (round + 1) * 2 + (round + 2) / 2,
                  pub->publicationMatched(writer).totalCount);
        expectReadersLeft(1);
        takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &) {
            taken.push_back(static_cast<uint32_t>(s.a));
        });
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(eventually(
        [&] {
            takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &) {
                taken.push_back(static_cast<uint32_t>(s.a));
            });
            return taken.size() >= written.size();
        },
        std::chrono::milliseconds(30000)))
        << wireCounts();
    EXPECT_EQ(written, taken);
    COMMENDSrWriterServiceWriterRW rw;
    EXPECT_TRUE(eventually([&] {
        return copySrWriterRecord(pub->service->srWriterService, kWriter, pub->worker, &rw) &&
               REDASequenceNumber_isEqual(rw.firstUnackedSn, REDASequenceNumber{0, next});
    })) << rw.firstUnackedSn.low;
    EXPECT_EQ(0, rw.readersBehindFirstUnacked);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoParticipantPeerRounds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "lossy" : "lossless");
                         });

/* A transient-local writer of history kind keep-last (depth kLimit) or
 * keep-all, lossless or lossy: a reader there from the start takes every
 * sample, a volatile reader matched once all were acknowledged takes only
 * those written after it, and a transient-local reader matched after it
 * takes the kept history and what follows; each in order and once (a
 * keep-last history may replace a sample before it is repaired or sent
 * as history: what such a reader takes is then in order, once and within
 * its share). */
struct LateJoinerCase {
    const char *name;
    bool keepAll;
    bool lossy;
};

const LateJoinerCase kLateJoinerCases[] = {
    {"keep_last", false, false},
    {"keep_all", true, false},
    {"keep_last_lossy", false, true},
    {"keep_all_lossy", true, true},
};

class TwoParticipantLateJoiners : public TwoParticipantFixture,
                                  public ::testing::WithParamInterface<LateJoinerCase> {
protected:
    void SetUp() override
    {
        if (GetParam().lossy) useLossyTransport(77);
        TwoParticipantFixture::SetUp();
    }
    /* Takes from reader r into *got until it has taken last, then what
     * else arrives a little later. */
    void takeThrough(const REDAWeakReference &r, uint32_t last, std::vector<uint32_t> *got)
    {
        const auto take = [&] {
            takeEachArrived(r, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
                got->push_back(static_cast<uint32_t>(d.a));
            });
        };
        EXPECT_TRUE(eventually(
            [&] {
                take();
                return !got->empty() && got->back() >= last;
            },
            std::chrono::milliseconds(20000)))
            << wireCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        take();
    }
    /* replaceable: a keep-last history may replace what the reader was
     * still to be sent */
    void expectTaken(const std::vector<uint32_t> &expected, const std::vector<uint32_t> &taken,
                     const char *who, bool replaceable)
    {
        if (!replaceable) {
            EXPECT_EQ(expected, taken) << who << " " << lossySeeds();
            return;
        }
        ASSERT_FALSE(taken.empty()) << who;
        for (size_t i = 1; i < taken.size(); ++i) EXPECT_LT(taken[i - 1], taken[i]) << who;
        EXPECT_EQ(expected.back(), taken.back()) << who;
        EXPECT_GE(taken.front(), expected.front()) << who;
    }
};

TEST_P(TwoParticipantLateJoiners, EachTakesWhatItsDurabilityGives)
{
    const LateJoinerCase &c = GetParam();
    LogCapture log;
    pub->writerDurability = 1;
    pub->moreWriterProperty = [&c](PRESPsServiceWriterProperty *p) {
        p->history.kind = c.keepAll ? 1 : 0;
        p->history.depth = kLimit;
        p->reliability.maxBlockingTime = {30, 0};
    };
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    WriterAnnouncement wa("A", "U", true, pub->writerPort);
    wa.p.durabilityQosPolicy.kind = 1;
    ASSERT_EQ(1, announceWriter(kWriter, wa));
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference first = sub->makeReader(d);
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 1; v <= 10; ++v) writeValue(writer, v);
    std::vector<uint32_t> takenFirst, takenVolatile, takenDurable;
    takeThrough(first, 10, &takenFirst);
    /* everything acknowledged: nothing is held for the volatile reader */
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(eventually([&] {
        return copySrWriterRecord(pub->service->srWriterService, kWriter, pub->worker, &rw) &&
               rw.firstUnackedSn.low == 11;
    }));
    d.oid = 0x80000804;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference late = sub->makeReader(d);
    ASSERT_EQ(1, announceReader(d.oid, ReaderAnnouncement("A", "T", true, d.port)));
    awaitMatches(2);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 11; v <= 15; ++v) writeValue(writer, v);
    /* nothing of 11 to 15 is still on its way to the subscribing
     * participant when the transient-local reader joins: a datagram
     * addressed to every reader there would reach it too */
    takeThrough(first, 15, &takenFirst);
    takeThrough(late, 15, &takenVolatile);
    d.oid = 0x80000704;
    d.durability = 1;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference durable = sub->makeReader(d);
    ReaderAnnouncement ra("A", "T", true, d.port);
    ra.p.durabilityQosPolicy.kind = 1;
    ASSERT_EQ(1, announceReader(d.oid, ra));
    awaitMatches(3);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = 16; v <= 20; ++v) writeValue(writer, v);
    takeThrough(first, 20, &takenFirst);
    takeThrough(late, 20, &takenVolatile);
    takeThrough(durable, 20, &takenDurable);
    std::vector<uint32_t> all, afterVolatile, kept;
    for (uint32_t v = 1; v <= 20; ++v) all.push_back(v);
    for (uint32_t v = 11; v <= 20; ++v) afterVolatile.push_back(v);
    for (uint32_t v = c.keepAll ? 1 : 16 - kLimit; v <= 20; ++v) kept.push_back(v);
    /* the kept history is sent to the transient-local reader while the
     * writes go on: a keep-last history may replace some of it first */
    const bool keepLast = !c.keepAll;
    expectTaken(all, takenFirst, "the first reader", keepLast && c.lossy);
    /* a datagram the lossy transport delayed may bring a late joiner an
     * older sample addressed to every reader of its participant: in
     * order, and from the first it is owed on what was written */
    const auto dropDelayed = [&c](std::vector<uint32_t> *taken, uint32_t from, const char *who) {
        if (!c.lossy) return;
        for (size_t i = 1; i < taken->size(); ++i) EXPECT_LT((*taken)[i - 1], (*taken)[i]) << who;
        taken->erase(taken->begin(), std::lower_bound(taken->begin(), taken->end(), from));
    };
    dropDelayed(&takenVolatile, 11u, "the volatile late joiner");
    dropDelayed(&takenDurable, kept.front(), "the transient-local late joiner");
    expectTaken(afterVolatile, takenVolatile, "the volatile late joiner", keepLast && c.lossy);
    expectTaken(kept, takenDurable, "the transient-local late joiner", keepLast);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Histories, TwoParticipantLateJoiners,
                         ::testing::ValuesIn(kLateJoinerCases),
                         [](const ::testing::TestParamInfo<LateJoinerCase> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

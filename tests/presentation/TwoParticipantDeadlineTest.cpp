/* The deadlines of a writer and of its remote reader over UDP on
 * 127.0.0.1, from their enabling on: linking a newly enabled endpoint
 * arms its deadline, so while the writer writes well within the period
 * neither side reports a miss, and once it falls silent the writer's
 * offered and the reader's requested deadline are both reported missed,
 * about once a period, with the change counts left for the application
 * (nobody listens); a keyed pair's instances miss one by one until the
 * writer's liveliness is lost and they have no writer left. The endpoints
 * are made as creation makes them, with their deadline to be armed by the
 * linking. Threads: the test's and both facades'. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceActivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace twoparticipants;

/* 300 ms */
constexpr JIXNtpTime kPeriod = {0, 0x4ccccccdu};
constexpr std::chrono::milliseconds kPeriodMs(300);

/* Paces the writes of a test 100 ms apart and keeps the longest time that
 * passed between two of them: only while that stays below the period can
 * no miss be asked for, as a loaded machine may hold a write back longer. */
class WritePace {
public:
    void wrote()
    {
        const auto now = std::chrono::steady_clock::now();
        if (last_ != std::chrono::steady_clock::time_point{}) {
            longest_ = std::max(longest_,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
        }
        last_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    /* Whether every two writes came within the period. */
    bool keptThePeriod() const { return longest_ < kPeriodMs; }
    std::chrono::milliseconds longest() const { return longest_; }

private:
    std::chrono::steady_clock::time_point last_{};
    std::chrono::milliseconds longest_{0};
};
/* the keyed writer's lease, 1 s */
constexpr JIXNtpTime kLease = {1, 0};

class TwoParticipantDeadline : public TwoParticipantFixture {
protected:
    void adjustSides() override
    {
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) { p->deadline = kPeriod; };
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) { p->deadline = kPeriod; };
    }
    PRESDeadlineMissedStatus requested()
    {
        PRESDeadlineMissedStatus s = {};
        EXPECT_EQ(1,
                  PRESPsReader_getRequestedDeadlineMissedStatus(readerHandle, &s, 0, sub->worker));
        return s;
    }
    PRESDeadlineMissedStatus offered()
    {
        PRESDeadlineMissedStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getOfferedDeadlineMissedStatus(writerHandle(writer), &s, 0,
                                                                 pub->worker));
        return s;
    }

    /* Makes reader d on a port of its own, not enabled, as creation leaves
     * it (its deadline waiting for the linking), and keeps its handle in
     * readerHandle. Returns: the reader's record. */
    REDAWeakReference makeDisabledReader(SubscribingSide::LocalReader &d)
    {
        d.port = jixtest::allocateUdpPort();
        d.enable = false;
        const REDAWeakReference reader = sub->makeReader(d);
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            rw->created.deadlineChanged = 1;
            readerHandle = &rw->reader;
        });
        return reader;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *readerHandle = nullptr;
};

TEST_F(TwoParticipantDeadline, LinkingArmsTheDeadlinesOfBothSides)
{
    /* as creation leaves them: the deadline waits for the linking */
    pub->writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) {
        rw->created.deadlineChanged = 1;
    };
    writer = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    const REDAWeakReference reader = makeDisabledReader(d);
    ASSERT_NE(nullptr, readerHandle);
    ASSERT_EQ(1, sub->readerEnds.enable(reader));
    WriterAnnouncement a("A", "U", true, pub->writerPort);
    a.p.deadlineQosPolicy = kPeriod;
    ASSERT_EQ(1, announceWriter(kWriter, a));
    ReaderAnnouncement ra("A", "T", true, d.port);
    ra.p.deadlineQosPolicy = kPeriod;
    ASSERT_EQ(1, announceReader(kReader, ra));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->created.deadlineChanged) << "the writer's deadline was never armed";
    });
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->created.deadlineChanged) << "the reader's deadline was never armed";
    });

    WritePace pace;
    for (uint32_t i = 0; i < 12; ++i) {
        writeValue(writer, i);
        ASSERT_FALSE(HasFatalFailure());
        pace.wrote();
    }
    if (pace.keptThePeriod()) {
        EXPECT_EQ(0, offered().totalCount) << wireCounts();
        EXPECT_EQ(0, requested().totalCount) << wireCounts();
    } else {
        std::printf("writes %lld ms apart: no miss-free stretch to check\n",
                    static_cast<long long>(pace.longest().count()));
    }

    /* silent: both sides miss, again and again */
    EXPECT_TRUE(
        eventually([&] { return offered().totalCount >= 2; }, std::chrono::milliseconds(20000)));
    EXPECT_TRUE(
        eventually([&] { return requested().totalCount >= 2; }, std::chrono::milliseconds(20000)))
        << wireCounts();
    const PRESDeadlineMissedStatus o = offered();
    const PRESDeadlineMissedStatus r = requested();
    EXPECT_EQ(o.totalCount, o.totalCountChange) << "nobody listens";
    EXPECT_EQ(r.totalCount, r.totalCountChange) << "nobody listens";
    EXPECT_EQ(0, r.lastInstanceHandle.isValid) << "a keyless reader names no instance";
}

/* A reader made enabled at once, as creation with autoenable makes it:
 * the linking of its enabling arms its requested deadline too, which is
 * then reported missed once the writer falls silent. */
TEST_F(TwoParticipantDeadline, AReaderMadeEnabledArmsItsDeadline)
{
    writer = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { readerHandle = &rw->reader; });
    ASSERT_NE(nullptr, readerHandle);
    WriterAnnouncement a("A", "U", true, pub->writerPort);
    a.p.deadlineQosPolicy = kPeriod;
    ASSERT_EQ(1, announceWriter(kWriter, a));
    ReaderAnnouncement ra("A", "T", true, d.port);
    ra.p.deadlineQosPolicy = kPeriod;
    ASSERT_EQ(1, announceReader(kReader, ra));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->created.deadlineChanged) << "the reader's deadline was never armed";
    });
    writeValue(writer, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        eventually([&] { return requested().totalCount >= 1; }, std::chrono::milliseconds(20000)))
        << wireCounts();
}

/* A keyed pair, the writer asserting its liveliness by topic: each
 * instance misses on its own, the statuses naming an instance; once the
 * silent writer's liveliness is lost its instances have no writers and
 * the reader's requested deadline rests while the writer's goes on. */
TEST_F(TwoParticipantDeadline, KeyedInstancesMissUntilTheirWriterIsLost)
{
    constexpr uint32_t kKeyedWriter = 0x80000402;
    constexpr uint32_t kKeyedReader = 0x80000407;
    addKeyedTopics();
    ASSERT_FALSE(HasFatalFailure());
    pub->writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) {
        rw->created.deadlineChanged = 1;
    };
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->deadline = kPeriod;
        p->liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
        p->liveliness.leaseDuration = kLease;
    };
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->deadline = kPeriod;
        p->liveliness.leaseDuration = kLease;
    };
    writer = pub->makeWriter(kKeyedWriter, true, 2);
    SubscribingSide::LocalReader d;
    d.oid = kKeyedReader;
    d.topic = 2;
    const REDAWeakReference reader = makeDisabledReader(d);
    ASSERT_NE(nullptr, readerHandle);
    ASSERT_EQ(1, sub->readerEnds.enable(reader));
    WriterAnnouncement a("K", "K", true, pub->writerPort);
    a.p.deadlineQosPolicy = kPeriod;
    a.p.livelinessQosPolicy.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
    a.p.livelinessQosPolicy.leaseDuration = kLease;
    ASSERT_EQ(1, announceWriter(kKeyedWriter, a));
    ReaderAnnouncement ra("K", "K", true, d.port);
    ra.p.deadlineQosPolicy = kPeriod;
    ra.p.livelinessQosPolicy.leaseDuration = kLease;
    ASSERT_EQ(1, announceReader(kKeyedReader, ra));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    auto alive = [&] {
        PRESLivelinessChangedStatus l = {};
        EXPECT_EQ(1, PRESPsReader_getLivelinessChangedStatus(readerHandle, &l, 0, sub->worker));
        return l.aliveCount;
    };

    WritePace pace;
    for (int i = 0; i < 4; ++i) {
        for (int32_t key : {1, 2}) {
            jixtest::KeyedTestSample sample = {};
            sample.key = key;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writer), &reason, -1, nullptr,
                                                    nullptr, &sample, nullptr, pub->worker))
                << reason;
        }
        pace.wrote();
    }
    if (pace.keptThePeriod()) {
        EXPECT_EQ(0, requested().totalCount) << wireCounts();
        EXPECT_EQ(0, offered().totalCount);
    } else {
        std::printf("writes %lld ms apart: no miss-free stretch to check\n",
                    static_cast<long long>(pace.longest().count()));
    }
    EXPECT_EQ(1, alive());

    /* silent: both instances miss on both sides */
    EXPECT_TRUE(
        eventually([&] { return requested().totalCount >= 2; }, std::chrono::milliseconds(20000)));
    EXPECT_TRUE(
        eventually([&] { return offered().totalCount >= 2; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(1, requested().lastInstanceHandle.isValid);
    EXPECT_EQ(1, offered().lastInstanceHandle.isValid);

    /* the writer's lease runs out: no writer is left for the instances */
    ASSERT_TRUE(eventually([&] { return alive() == 0; }, std::chrono::milliseconds(20000)));
    const int32_t atLoss = requested().totalCount;
    const int32_t offeredAtLoss = offered().totalCount;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(atLoss, requested().totalCount) << "instances without writers missed";
    EXPECT_LT(offeredAtLoss, offered().totalCount) << "the writer's own deadline went on";
}

}  // namespace

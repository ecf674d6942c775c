/* The liveliness statuses of a pair over UDP on 127.0.0.1 whose writer
 * asserts its liveliness by topic (writing asserts it) with a short
 * lease: the writer falls silent, writes again and falls silent again,
 * then the reader's side removes the writer while it is not alive. The
 * reader's liveliness changed status follows each transition (new, lost,
 * back, lost, removed while lost) with its change counts left for the
 * application, the matched status counts the removal, both name the
 * writer, and the writer's liveliness lost counts each lapse once. A
 * writer that only asserts its liveliness stays alive, reliable or best
 * effort, until its assertions stop, and one assertion brings it back.
 * Threads: the test's and both facades'. */
#include "TwoParticipantFixture.h"
#include "TwoParticipantReliablePair.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsWriterQueries.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace twoparticipants;

/* 1 s: long enough that a poll sees the writer alive again before it lapses */
constexpr JIXNtpTime kLease = {1, 0};

class TwoParticipantLivelinessStatus : public TwoParticipantFixture {
protected:
    /* Whether the pair is reliable (else best effort on both ends). */
    virtual bool reliable() const { return true; }
    void adjustSides() override
    {
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->liveliness.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
            p->liveliness.leaseDuration = kLease;
        };
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->liveliness.leaseDuration = kLease;
        };
    }
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        uint32_t readerPort = 0;
        if (reliable()) {
            readerPort = makeReliablePair(pub, sub, &writer, &reader);
        } else {
            writer = pub->makeWriter(kWriter, false, 0);
            SubscribingSide::LocalReader d;
            d.oid = kReader;
            d.reliable = false;
            d.port = jixtest::allocateUdpPort();
            reader = sub->makeReader(d);
            readerPort = d.port;
        }
        WriterAnnouncement a("A", "U", reliable(), pub->writerPort);
        a.p.livelinessQosPolicy.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
        a.p.livelinessQosPolicy.leaseDuration = kLease;
        ASSERT_EQ(1, announceWriter(kWriter, a));
        ReaderAnnouncement ra("A", "T", reliable(), readerPort);
        ra.p.livelinessQosPolicy.leaseDuration = kLease;
        ASSERT_EQ(1, announceReader(kReader, ra));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { readerHandle = &rw->reader; });
        ASSERT_NE(nullptr, readerHandle);
    }

    /* alive, not alive, alive change, not alive change */
    std::string liveliness()
    {
        PRESLivelinessChangedStatus l = {};
        EXPECT_EQ(1, PRESPsReader_getLivelinessChangedStatus(readerHandle, &l, 0, sub->worker));
        PRESInstanceHandle h;
        const MIGRtpsGuid guid = pub->guidOf(kWriter);
        PRESInstanceHandle_fromGuid(&h, &guid);
        EXPECT_EQ(0, std::memcmp(&h, &l.lastPublicationHandle, sizeof h));
        return std::to_string(l.aliveCount) + " " + std::to_string(l.notAliveCount) + " " +
               std::to_string(l.aliveCountChange) + " " + std::to_string(l.notAliveCountChange);
    }
    PRESLivelinessLostStatus lost()
    {
        PRESLivelinessLostStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getLivelinessLostStatus(writerHandle(writer), &s, 0,
                                                          pub->worker));
        return s;
    }
    /* Waits until the reader's liveliness reads want. */
    void expectLiveliness(const std::string &want)
    {
        std::string now;
        EXPECT_TRUE(eventually(
            [&] {
                now = liveliness();
                return now == want;
            },
            std::chrono::milliseconds(10000)))
            << now << "\n"
            << wireCounts();
        pub->settleEvents();
        sub->settleEvents();
        EXPECT_EQ(want, liveliness());
    }

    /* Writes once, asserts only for three leases, then falls silent. */
    void assertionsKeepTheWriterAlive();

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *readerHandle = nullptr;
};

TEST_F(TwoParticipantLivelinessStatus, EachTransitionIsCountedUntilTheWriterIsRemoved)
{
    LogCapture log;
    writeValue(writer, 1);
    ASSERT_FALSE(HasFatalFailure());
    /* new: alive */
    expectLiveliness("1 0 1 0");
    /* silent past the lease: lost on both sides */
    expectLiveliness("0 1 0 1");
    EXPECT_TRUE(eventually([&] { return lost().totalCount >= 1; }));
    /* it stays lost: one lapse is counted once */
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    pub->settleEvents();
    EXPECT_EQ(1, lost().totalCount);
    EXPECT_EQ(1, lost().totalCountChange);
    EXPECT_EQ("0 1 0 1", liveliness());
    /* a write asserts it again: back */
    writeValue(writer, 2);
    ASSERT_FALSE(HasFatalFailure());
    expectLiveliness("1 0 1 0");
    /* silent again: lost again, the second lapse counted */
    expectLiveliness("0 1 0 1");
    EXPECT_TRUE(eventually([&] { return lost().totalCount >= 2; }));
    pub->settleEvents();
    EXPECT_EQ(2, lost().totalCount);
    EXPECT_EQ(2, lost().totalCountChange);
    /* the reader's side removes the writer while it is not alive */
    const MIGRtpsGuid writerGuid = pub->guidOf(kWriter);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writerGuid,
                                                    sub->worker))
        << reason;
    expectLiveliness("0 0 0 0");
    PRESMatchStatus m = {};
    ASSERT_EQ(1, PRESPsReader_getSubscriptionMatchStatus(readerHandle, &m, 0, sub->worker));
    EXPECT_EQ(1, m.totalCount);
    EXPECT_EQ(1, m.totalCountChange);
    EXPECT_EQ(0, m.currentCount);
    EXPECT_EQ(1, m.currentCountPeak);
    EXPECT_EQ(0, m.currentCountChange);
    PRESInstanceHandle h;
    PRESInstanceHandle_fromGuid(&h, &writerGuid);
    EXPECT_EQ(0, std::memcmp(&h, &m.lastHandle, sizeof h));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A writer that asserts its liveliness without writing stays alive for
 * its reader, over the wire: each assertion's liveliness heartbeat is a
 * sign of life of the writer. Once it stops, the lease runs out. */
TEST_F(TwoParticipantLivelinessStatus, AssertionsWithoutWritesKeepTheWriterAlive)
{
    assertionsKeepTheWriterAlive();
}

/* The same pair best effort: the best-effort writer service's liveliness
 * heartbeat reaches the best-effort reader as a sign of life. */
class TwoParticipantBestEffortLivelinessStatus : public TwoParticipantLivelinessStatus {
protected:
    bool reliable() const override { return false; }
};

TEST_F(TwoParticipantBestEffortLivelinessStatus, AssertionsWithoutWritesKeepTheWriterAlive)
{
    assertionsKeepTheWriterAlive();
}

void TwoParticipantLivelinessStatus::assertionsKeepTheWriterAlive()
{
    LogCapture log;
    writeValue(writer, 1);
    ASSERT_FALSE(HasFatalFailure());
    expectLiveliness("1 0 1 0");
    /* three leases of assertions four times a lease */
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < until) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_assertLiveliness(writerHandle(writer), &reason, pub->worker))
            << reason;
        EXPECT_EQ("1 0 1 0", liveliness()) << wireCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    pub->settleEvents();
    EXPECT_EQ(0, lost().totalCount);
    EXPECT_EQ("1 0 1 0", liveliness());
    /* silent now: lost */
    expectLiveliness("0 1 0 1");
    /* one assertion brings it back, and its lapse loses it again */
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_assertLiveliness(writerHandle(writer), &reason, pub->worker))
        << reason;
    expectLiveliness("1 0 1 0");
    expectLiveliness("0 1 0 1");
    /* the writer counted both lapses, once each */
    EXPECT_TRUE(eventually([&] { return lost().totalCount >= 2; }));
    pub->settleEvents();
    EXPECT_EQ(2, lost().totalCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

}  // namespace

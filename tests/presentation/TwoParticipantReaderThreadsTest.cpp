/* Readers come and go on the subscribing side while samples arrive: two
 * application threads, each with a worker of its own, create, enable,
 * take from and destroy readers in the one shared subscriber; a receive
 * thread asserts the other side's writers (linking them to the local
 * readers there and then) and removes them (the removal's second stage
 * runs on the event thread); two writers of the publishing side stream
 * numbered samples into one staying reader that a further thread takes
 * from. The staying writers assert their liveliness by topic, so the
 * reader's liveliness checks run on the event thread throughout.
 * Afterwards every sample was taken once and in each writer's order, the
 * service's counts and tables hold exactly the endpoints that stayed,
 * and no "deadlock risk" line was printed. Threads: the test's, six of
 * its own, the facades'. */
#include "TwoParticipantThreadsFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

/* Rounds of each churning thread. */
constexpr int kRounds = 300;
/* Samples each staying writer writes, and how far a writer may run ahead
 * of the taker (well inside both histories). */
constexpr uint32_t kSamples = 400;
constexpr uint32_t kAhead = 24;
/* The second staying writer (reliable, topic "A"). */
constexpr uint32_t kSecondWriter = 0x80000403;
/* The readers application thread t makes in turn:
 * kChurnReader + ((t * 4 + i % 4) << 8). */
constexpr uint32_t kChurnReader = 0x80001004;
/* The remote writers the receive thread asserts in turn. */
constexpr uint32_t kChurnWriter = 0x80002003;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kPatience(120);

class TwoParticipantReaderThreads : public TwoParticipantThreadsFixture {
protected:
    void SetUp() override
    {
        TwoParticipantThreadsFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        lookUpReaderTopic();
    }

    /* An application thread's rounds: create, enable, take, destroy. */
    void applicationRounds(int thread, Failure *failure)
    {
        REDAWorker *w = sub->newWorker(("app" + std::to_string(thread)).c_str());
        for (int i = 0; i < kRounds && !failure->any(); ++i) {
            const uint32_t oid = kChurnReader + (static_cast<uint32_t>(thread * 4 + i % 4) << 8);
            PRESLocalEndpoint *e = createReader(oid, w, failure);
            if (e == nullptr) break;
            /* now and then its link to both staying writers is awaited */
            if (i % 25 == 0 && !eventually([&] { return matchedWriters(oid, w) == 2u; })) {
                failure->record("a churning reader never matched the staying writers");
            }
            psrq::Data sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (!PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(e), &count, &sample,
                                             &info, w)) {
                failure->record("take from a churning reader");
            }
            int reason = 0;
            if (!PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr, e, w)) {
                failure->record("destroy reader " + std::to_string(reason));
            }
        }
        sub->destroyWorker(w);
    }

    /* The staying writers reader oid is matched with. */
    size_t matchedWriters(uint32_t oid, REDAWorker *w)
    {
        size_t n = 0;
        for (const linkwriter::Match &m :
             linkwriter::readMatches(sub->service->readerWriterMatchCursor[0], w, oid)) {
            const MIGRtpsGuid staying[2] = {pub->guidOf(kWriter), pub->guidOf(kSecondWriter)};
            for (const MIGRtpsGuid &g : staying) {
                n += std::memcmp(&m.key.remoteGuid, &g, sizeof g) == 0 ? 1 : 0;
            }
        }
        return n;
    }

    /* Whether the staying reader is matched with remote writer guid. */
    bool stayingReaderMatched(const MIGRtpsGuid &guid, REDAWorker *w)
    {
        for (const linkwriter::Match &m :
             linkwriter::readMatches(sub->service->readerWriterMatchCursor[0], w, kReader)) {
            if (std::memcmp(&m.key.remoteGuid, &guid, sizeof guid) == 0) return true;
        }
        return false;
    }

    /* The receive thread's rounds: the other side's writers asserted, then
     * removed, as discovery does from the receive thread. */
    void receiveRounds(Failure *failure)
    {
        REDAWorker *w = sub->newWorker("receive");
        const WriterAnnouncement a("A", "U", true, pub->writerPort);
        for (int i = 0; i < kRounds && !failure->any(); ++i) {
            const MIGRtpsGuid guid = pub->guidOf(kChurnWriter + (static_cast<uint32_t>(i % 4) << 8));
            if (announce(sub->service, w, guid, a.p) != 1) {
                failure->record("assert remote writer");
                break;
            }
            /* now and then the link is awaited, so the staying reader is
             * linked to a churning writer while the readers churn */
            if (i % 25 == 0 && !eventually([&] { return stayingReaderMatched(guid, w); })) {
                failure->record("the staying reader never matched a churning writer");
            }
            int reason = 0;
            if (!PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &guid, w)) {
                failure->record("remove remote writer " + std::to_string(reason));
            }
        }
        sub->destroyWorker(w);
    }

    /* Writer k's thread: values (k << 16) | n for n = 1 .. kSamples, never
     * more than kAhead beyond what the taker has of it. */
    void writeRounds(int k, PRESPsWriter *writer, const std::atomic<uint32_t> *taken,
                     Failure *failure)
    {
        REDAWorker *w = pub->newWorker(("writer" + std::to_string(k)).c_str());
        const Clock::time_point end = Clock::now() + kPatience;
        for (uint32_t n = 1; n <= kSamples && !failure->any(); ++n) {
            while (n > taken->load() + kAhead && !failure->any()) {
                if (Clock::now() > end) {
                    failure->record("writer " + std::to_string(k) + " waited past the bound at " +
                                    std::to_string(n));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (failure->any()) break;
            uint32_t value = (static_cast<uint32_t>(k) << 16) | n;
            int32_t reason = 0;
            /* A history full of samples the reader has not acknowledged
             * yet times the write out (the writer's blocking time is short,
             * its heartbeats 100 ms apart): the same value is written
             * again, inside the bound. */
            while (PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &value,
                                              nullptr, w) != 1) {
                if (reason != PRES_RETCODE_TIMEOUT || Clock::now() > end) {
                    failure->record("write " + std::to_string(value) + " reason " +
                                    std::to_string(reason));
                    break;
                }
            }
        }
        pub->destroyWorker(w);
    }

    /* The taker: every value of both writers once, each writer's in order. */
    void takeRounds(PRESPsReader *reader, std::atomic<uint32_t> *taken, Failure *failure)
    {
        REDAWorker *w = sub->newWorker("take");
        const Clock::time_point end = Clock::now() + kPatience;
        while ((taken[0].load() < kSamples || taken[1].load() < kSamples) && !failure->any()) {
            psrq::Data sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (!PRESPsReader_takeNextSample(reader, &count, &sample, &info, w)) {
                failure->record("take from the staying reader");
                break;
            }
            if (count == 0) {
                if (Clock::now() > end) {
                    failure->record("taken only " + std::to_string(taken[0].load()) + " and " +
                                    std::to_string(taken[1].load()));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const uint32_t value = static_cast<uint32_t>(sample.a);
            const uint32_t k = value >> 16;
            const uint32_t n = value & 0xffffu;
            if (k > 1 || n != taken[k].load() + 1) {
                failure->record("took " + std::to_string(value) + " after " +
                                std::to_string(k <= 1 ? taken[k].load() : 0));
                break;
            }
            taken[k].store(n);
        }
        sub->destroyWorker(w);
    }
};

TEST_F(TwoParticipantReaderThreads, ReadersAndRemoteWritersComeAndGoWhileTwoWritersStream)
{
    LogCapture log;
    /* the staying endpoints: two writers asserting their liveliness by
     * topic, one reader */
    const REDAWeakReference writers[2] = {pub->makeWriter(kWriter, true, 0),
                                          pub->makeWriter(kSecondWriter, true, 0)};
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference stayingReader = sub->makeReader(d);
    for (uint32_t oid : {kWriter, kSecondWriter}) {
        WriterAnnouncement a("A", "U", true, pub->writerPort);
        a.p.livelinessQosPolicy.kind = PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC;
        a.p.livelinessQosPolicy.leaseDuration = {2, 0};
        ASSERT_EQ(1, announceWriter(oid, a));
    }
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    ASSERT_TRUE(eventually(
        [&] { return pub->matches().size() == 2u && sub->matches().size() == 2u; }));
    const int32_t usersBefore = sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER];
    const int remoteWritersBefore = sub->recordCount(sub->service->remoteWriterCursor[0]);
    PRESPsWriter *handles[2] = {writerHandle(writers[0]), writerHandle(writers[1])};
    PRESPsReader *reader = nullptr;
    sub->withReader(stayingReader, [&](PRESPsServiceReaderRW *rw) { reader = &rw->reader; });
    ASSERT_NE(nullptr, reader);

    Failure failures[6];
    std::atomic<uint32_t> taken[2] = {{0}, {0}};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { applicationRounds(0, &failures[0]); });
    threads.emplace_back([&] { applicationRounds(1, &failures[1]); });
    threads.emplace_back([&] { receiveRounds(&failures[2]); });
    threads.emplace_back([&] { writeRounds(0, handles[0], &taken[0], &failures[3]); });
    threads.emplace_back([&] { writeRounds(1, handles[1], &taken[1], &failures[4]); });
    threads.emplace_back([&] { takeRounds(reader, taken, &failures[5]); });
    for (std::thread &t : threads) t.join();
    for (const Failure &f : failures) EXPECT_EQ("", f.text) << log.text().substr(0, 4000);
    EXPECT_EQ(kSamples, taken[0].load());
    EXPECT_EQ(kSamples, taken[1].load());
    sub->settleEvents();
    pub->settleEvents();

    /* only the staying endpoints are left, with their two pairs */
    EXPECT_EQ(usersBefore, sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
    EXPECT_EQ(remoteWritersBefore, sub->recordCount(sub->service->remoteWriterCursor[0]));
    const std::vector<linkwriter::Match> left = sub->matches();
    ASSERT_EQ(2u, left.size());
    for (const linkwriter::Match &m : left) EXPECT_EQ(kReader, m.key.localOid);
    EXPECT_EQ(2, sub->subscriptionMatched(stayingReader).currentCount);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);
}

}  // namespace

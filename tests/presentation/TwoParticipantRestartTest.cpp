/* A subscribing participant restarted with the same GUID prefix before the
 * publishing side's lease for it expires: its reliable reader comes back
 * with the same GUID, on another port or on the same one, with nothing
 * received and its ACKNACK counts starting over, while the publishing
 * side's writer still holds the old incarnation's record with the counts
 * it took from it. Once the new reader is announced again, what the
 * writer writes reaches it within a few heartbeat periods, also when the
 * one ACKNACK that tells the writer to take any count (the reader's
 * preemptive one) is lost. Threads: the test's and the facades'. */
#include "TwoParticipantFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

class TwoParticipantRestart : public TwoParticipantFixture {
protected:
    /* The reliable pair, made, announced both ways and matched. */
    void linkReliable()
    {
        /* writes one by one fill the history between two heartbeats
         * (acknowledgments come only as their answers): a write may wait
         * for one, which takes longer than the default wait on a loaded
         * machine */
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->reliability.maxBlockingTime = {10, 0};
        };
        writer = pub->makeWriter(kWriter, true, 0);
        readerPort = jixtest::allocateUdpPort();
        makeAndAnnounceReader(false);
    }

    void makeAndAnnounceReader(bool dropAcknacks)
    {
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = readerPort;
        reader = sub->makeReader(d);
        /* the preemptive ACKNACK goes out when the reader learns of the
         * writer */
        if (dropAcknacks) jixtest::LossyTransport_setDropPercent(sub->transport(), 100);
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
        awaitMatches(1);
        if (dropAcknacks) {
            jixtest::LossyTransport_flush(sub->transport());
            jixtest::LossyTransport_setDropPercent(sub->transport(), 0);
        }
    }

    /* The subscribing side goes down at once (no removal reaches the
     * publishing side) and comes up again with the same GUID prefix; the
     * two participants learn of each other again, as discovery makes
     * them. */
    void restartSubscriber(bool samePort, bool dropPreemptiveAcknack)
    {
        sub->down();
        delete sub;
        jixtest::LossySettings ss = lossy;
        ss.seed = lossy.seed + 1;
        ss.pcapPath = subPcap;
        sub = new SubscribingSide(ss);
        sub->up();
        ASSERT_FALSE(HasFatalFailure());
        introduceSides(pub, sub);
        ASSERT_FALSE(HasFatalFailure());
        if (!samePort) readerPort = jixtest::allocateUdpPort();
        makeAndAnnounceReader(dropPreemptiveAcknack);
    }

    /* Takes what has arrived at the reader. */
    void takeArrived(std::vector<uint32_t> *out)
    {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
            out->push_back(static_cast<uint32_t>(d.a));
        });
    }

    /* Writes count values from first, each taken before the next is
     * written, so that the reader acknowledges (and counts) every one. */
    void writeOneByOne(uint32_t first, uint32_t count)
    {
        std::vector<uint32_t> taken;
        for (uint32_t v = first; v < first + count; ++v) {
            writeValue(writer, v);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(eventually([&] {
                takeArrived(&taken);
                return taken.size() == v - first + 1;
            })) << "value "
                << v;
            ASSERT_EQ(v, taken.back());
        }
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
};

TEST_F(TwoParticipantRestart, RestartedReaderIsServedWithinAFewHeartbeats)
{
    struct Case {
        const char *name;
        bool samePort;
        bool dropPreemptiveAcknack;
    };
    /* the old incarnation answers this many samples (and more
     * heartbeats) before it goes: the new one's counts stay below its
     * last for much longer than the time allowed */
    constexpr uint32_t kOldSamples = 300;
    const Case cases[] = {
        {"other port", false, false},
        {"same port", true, false},
        {"other port, preemptive ACKNACK lost", false, true},
        {"same port, preemptive ACKNACK lost", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LogCapture log;
        linkReliable();
        ASSERT_FALSE(HasFatalFailure());
        writeOneByOne(1000, kOldSamples);
        ASSERT_FALSE(HasFatalFailure());
        restartSubscriber(c.samePort, c.dropPreemptiveAcknack);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(1, pub->publicationMatched(writer).currentCount);
        const std::vector<uint32_t> written = {2000, 2001, 2002};
        for (uint32_t v : written) writeValue(writer, v);
        std::vector<uint32_t> taken;
        /* 100 ms a heartbeat */
        EXPECT_TRUE(eventually(
            [&] {
                takeArrived(&taken);
                return taken.size() >= written.size();
            },
            std::chrono::milliseconds(3000)))
            << wireCounts();
        EXPECT_EQ(written, taken);
    }
}

}  // namespace

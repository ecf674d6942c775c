/* A writer's changed QoS end to end over UDPv4 on 127.0.0.1: the
 * publishing side's reliable writer and the subscribing side's reliable
 * reader of topic "A" are matched, the reader holds what the writer
 * wrote; the writer's property changes on the publishing side and the
 * subscribing side learns of the writer again with the changed
 * announcement, as discovery asserts it. Discovery may assert a
 * writer more than once before the subscribing side's event thread judges
 * the matches again (a periodic announcement, another change right
 * after); the test holds that thread while the announcements arrive, so
 * they all come before the re-evaluation. */
#include "ReaderHeldSamples.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsServicePropertyAccess.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace twoparticipants;

/* Holds the event thread of a participant in an event of its own from
 * hold() until release() (or destruction): what is posted meanwhile runs
 * after it, in time order. */
class EventThreadHold {
public:
    explicit EventThreadHold(PRESParticipant *participant) : participant_(participant)
    {
        gate_.base.onEvent = Gate::onEvent;
    }
    ~EventThreadHold()
    {
        release();
        if (gate_.entered.load() != 0) {
            EXPECT_TRUE(eventually([&] { return gate_.left.load() != 0; }));
        }
    }
    void hold()
    {
        const JIXNtpTime due = {0, 0};
        const JIXNtpTime snooze = {0, 0};
        const unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        JIXEventGenerator *generator = participant_->facade->eventGenerator;
        ASSERT_TRUE(generator->postEvent(generator, &due, &snooze, &gate_.base, storage, 0));
        ASSERT_TRUE(eventually([&] { return gate_.entered.load() != 0; }));
    }
    void release() { gate_.open.store(1); }

private:
    struct Gate {
        JIXEventGeneratorListener base;
        std::atomic<int> entered{0};
        std::atomic<int> open{0};
        std::atomic<int> left{0};
        static int onEvent(const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                           const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                           const void *, REDAWorker *)
        {
            Gate *g = const_cast<Gate *>(reinterpret_cast<const Gate *>(l));
            g->entered.store(1);
            while (g->open.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g->left.store(1);
            return 0;
        }
    };
    static_assert(offsetof(Gate, base) == 0, "the listener heads the gate");
    PRESParticipant *participant_;
    Gate gate_;
};

class TwoParticipantWriterChange : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const JIXNtpTime offered = writerDeadline, requested = readerDeadline;
        pub->moreWriterProperty = [offered](PRESPsServiceWriterProperty *p) { p->deadline = offered; };
        sub->moreReaderProperty = [requested](PRESPsServiceReaderProperty *p) {
            p->deadline = requested;
        };
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kWriter, announcement(writerDeadline)));
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.deadlineQosPolicy = readerDeadline;
        ASSERT_EQ(1, announceReader(kReader, r));
        awaitMatches(1);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            queue = static_cast<PRESPsReaderQueue *>(rw->queue);
        });
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, queue);
    }

    /* The samples the reader holds (read, not taken). */
    int held() { return PRESTest_heldSamples(handle, sub->worker); }

    /* Takes what the reader holds, read or not: the values written. */
    std::vector<uint32_t> taken()
    {
        std::vector<uint32_t> got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &count, &infos,
                                              &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                              sub->worker));
        for (int32_t i = 0; i < count && i < infoCount; ++i) {
            if (infos[i]->validData) {
                got.push_back(static_cast<uint32_t>(static_cast<const psrq::Data *>(samples[i])->a));
            }
        }
        if (count > 0) PRESPsReader_finish(handle, samples, count, infos, infoCount, 1, sub->worker);
        return got;
    }

    /* The lifespan of the writer's queue at the reader. */
    JIXNtpTime queueLifespan()
    {
        JIXNtpTime lifespan = {0, 0};
        const MIGRtpsGuid guid = pub->guidOf(kWriter);
        sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
            const PRESPsReaderQueueRemoteWriterQueue *w =
                PRESPsReaderQueue_findRemoteWriterQueue(queue, &guid);
            if (w != nullptr) lifespan = w->lifespan;
        });
        return lifespan;
    }

    /* The writer's announcement with an offered deadline. */
    WriterAnnouncement announcement(const JIXNtpTime &deadline) const
    {
        WriterAnnouncement a("A", "U", true, pub->writerPort);
        a.p.deadlineQosPolicy = deadline;
        return a;
    }

    /* The deadline the writer offers and the reader requests (set before
     * SetUp; infinite: none). */
    JIXNtpTime writerDeadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    JIXNtpTime readerDeadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESPsReaderQueue *queue = nullptr;
};

/* The writer announces a lifespan of one second where it had none: the
 * writer's queue at the reader takes it, and what the reader holds from
 * the writer expires a second after its arrival, however often the new
 * lifespan was announced before the matches were judged again. */
TEST_F(TwoParticipantWriterChange, AChangedLifespanReachesTheReaderHoweverOftenItIsAnnounced)
{
    for (const int announcements : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(announcements) + " announcements");
        LogCapture log;
        const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        WriterAnnouncement before = announcement(writerDeadline);
        before.p.lifespanQosPolicy = infinite;
        ASSERT_EQ(1, announceWriter(kWriter, before));
        sub->settleEvents();
        ASSERT_EQ(infinite.sec, queueLifespan().sec);

        writeValue(writer, static_cast<uint32_t>(announcements));
        ASSERT_TRUE(eventually([&] { return held() == 1; })) << wireCounts();

        WriterAnnouncement after = announcement(writerDeadline);
        after.p.lifespanQosPolicy = {1, 0};
        {
            EventThreadHold hold(sub->participant);
            ASSERT_NO_FATAL_FAILURE(hold.hold());
            for (int i = 0; i < announcements; ++i) ASSERT_EQ(1, announceWriter(kWriter, after));
        }
        sub->settleEvents();
        const JIXNtpTime got = queueLifespan();
        EXPECT_EQ(1, got.sec) << log.text();
        EXPECT_EQ(0u, got.frac);
        /* Gone a second after its reception; the bound leaves a loaded or
         * sanitized run room for the expiry event. */
        EXPECT_TRUE(eventually([&] { return held() == 0; }, std::chrono::milliseconds(10000)))
            << "the sample outlives the writer's lifespan\n"
            << log.text();
        taken();
    }
}

/* The reader asks for a deadline of 2 s, the writer offers 1 s. The
 * writer's offered deadline changed to 5 s makes the pair incompatible on
 * both sides: the writer counts one offered-incompatible QoS, the reader
 * (once it learns the new announcement) one requested-incompatible QoS,
 * both for the deadline, both lose the match and nothing more is
 * delivered. Changed back to 1 s, both match again, the incompatible
 * counts stay and samples flow again. */
class TwoParticipantDeadlineChange : public TwoParticipantWriterChange {
protected:
    void SetUp() override
    {
        writerDeadline = {1, 0};
        readerDeadline = {2, 0};
        TwoParticipantWriterChange::SetUp();
    }
    void offer(const JIXNtpTime &deadline)
    {
        PRESPsWriter *w = writerHandle(writer);
        ASSERT_NE(nullptr, w);
        PRESPsServiceWriterProperty p = {};
        ASSERT_EQ(1, PRESPsService_getLocalEndpointProperty(pub->service, &p, w, pub->worker));
        p.deadline = deadline;
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setLocalEndpointProperty(pub->service, &reason, reinterpret_cast<PRESLocalEndpoint *>(w), &p,
                                                            pub->worker))
            << reason;
        ASSERT_EQ(1, announceWriter(kWriter, announcement(deadline)));
        pub->settleEvents();
        sub->settleEvents();
    }
    PRESIncompatibleQosStatus offeredIncompatible()
    {
        PRESIncompatibleQosStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getOfferedIncompatibleQosStatus(writerHandle(writer), &s, 0,
                                                                  pub->worker));
        return s;
    }
    PRESIncompatibleQosStatus requestedIncompatible()
    {
        PRESIncompatibleQosStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getRequestedIncompatibleQosStatus(handle, &s, 0, sub->worker));
        return s;
    }
};

TEST_F(TwoParticipantDeadlineChange, AnOfferedDeadlineTooLongUnmatchesBothSidesUntilItComesBack)
{
    LogCapture log;
    writeValue(writer, 1);
    ASSERT_TRUE(eventually([&] { return held() == 1; })) << wireCounts();
    EXPECT_EQ(std::vector<uint32_t>{1}, taken());

    ASSERT_NO_FATAL_FAILURE(offer({5, 0}));
    const PRESIncompatibleQosStatus o = offeredIncompatible();
    const PRESIncompatibleQosStatus r = requestedIncompatible();
    EXPECT_EQ(1, o.totalCount) << log.text();
    EXPECT_EQ(PRES_QOS_POLICY_ID_DEADLINE, o.lastPolicyId);
    EXPECT_EQ(1, r.totalCount) << log.text();
    EXPECT_EQ(PRES_QOS_POLICY_ID_DEADLINE, r.lastPolicyId);
    EXPECT_EQ(0, pub->publicationMatched(writer).currentCount);
    EXPECT_EQ(0, sub->subscriptionMatched(reader).currentCount);
    writeValue(writer, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::vector<uint32_t>{}, taken());

    ASSERT_NO_FATAL_FAILURE(offer({1, 0}));
    EXPECT_EQ(1, offeredIncompatible().totalCount);
    EXPECT_EQ(1, requestedIncompatible().totalCount);
    const PRESMatchStatus pm = pub->publicationMatched(writer);
    const PRESMatchStatus sm = sub->subscriptionMatched(reader);
    EXPECT_EQ(1, pm.currentCount);
    EXPECT_EQ(2, pm.totalCount);
    EXPECT_EQ(1, sm.currentCount);
    EXPECT_EQ(2, sm.totalCount);
    writeValue(writer, 3);
    std::vector<uint32_t> got;
    EXPECT_TRUE(eventually([&] {
        for (uint32_t v : taken()) got.push_back(v);
        return !got.empty() && got.back() == 3u;
    })) << wireCounts()
        << log.text();
    EXPECT_EQ(3u, got.empty() ? 0u : got.back());
}

}  // namespace

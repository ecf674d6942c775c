/* GROUP-scope ordered presentation end to end over UDPv4 on 127.0.0.1:
 * a publisher of GROUP access scope with ordered access holds two
 * reliable writers on topics "A" and "B", a subscriber of the same
 * presentation readers of both (or of "A" only). Writes alternate between
 * the two writers; the subscriber takes inside begin access, walking its
 * readers in the group's order, and must see every sample once and in the
 * order the publisher wrote them across both writers. A number of the
 * group's sequence that will not come to a reader (a write of a writer
 * the subscriber has no reader for) holds nothing back once the writers'
 * virtual heartbeats tell the subscriber of it, also through the seeded
 * lossy transport; the HEARTBEAT_VIRTUALs are counted on the wire. Both
 * readers under loss run with writers announced as the publishing side
 * announces them, with the publisher's presentation and group virtual
 * GUID: without the GUID a reader's queue does not know its writer for
 * one of the group's until that writer's first sample arrives, and a
 * virtual heartbeat of the other writer meanwhile lets the group's order
 * pass over the lost samples. */
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceSelfAssertion.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kWriterB = 0x80000503; /* reliable, topic "B" */
constexpr uint32_t kReaderB = 0x80000504; /* reliable, topic "B" */
constexpr PRESPsPresentationQos kGroupOrdered = {PRES_ACCESS_SCOPE_GROUP, 0, 1};

/* One case: lossy transport or not, readers of both topics or of "A"
 * only, and whether the writers' announcements take the presentation and
 * the group virtual GUID the publishing side announces (then each
 * reader's queue knows its writer for one of the group's from the match
 * on); otherwise they name the presentation alone, as a peer that
 * announces no group virtual GUID. */
struct Case {
    const char *name;
    bool lossy;
    bool bothReaders;
    bool ownAnnouncement;
};

class TwoParticipantGroupOrder : public TwoParticipantFixture,
                                 public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        if (GetParam().lossy) useLossyTransport(131);
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        link(GetParam().bothReaders);
    }

    void adjustSides() override
    {
        pub->writerEnds.presentation = kGroupOrdered;
        sub->readerEnds.presentation = kGroupOrdered;
        /* virtual heartbeats at their automatic period: on under GROUP
         * scope, at the heartbeat period */
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->protocol.reliable.virtualHeartbeatPeriod = {-1, 0};
        };
    }

    /* Makes both writers and the readers, announces them with the group's
     * presentation (the readers expecting virtual heartbeats, as their
     * announcement says by default) and waits for the matches. */
    void link(bool both)
    {
        writers[0] = pub->makeWriter(kWriter, true, 0);
        writers[1] = pub->makeWriter(kWriterB, true, 1);
        const uint32_t oids[2] = {kReader, kReaderB};
        const char *const topics[2] = {"A", "B"};
        const int readerCount = both ? 2 : 1;
        for (int i = 0; i < readerCount; ++i) {
            SubscribingSide::LocalReader d;
            d.oid = oids[i];
            d.topic = i;
            d.accessScope = kGroupOrdered.accessScope;
            d.orderedAccess = kGroupOrdered.orderedAccess;
            d.port = jixtest::allocateUdpPort();
            readers[i] = sub->makeReader(d);
            sub->withReader(readers[i],
                            [&](PRESPsServiceReaderRW *rw) { handles[i] = &rw->reader; });
            ReaderAnnouncement r(topics[i], "T", true, d.port);
            r.p.presentationQosPolicy = kGroupOrdered;
            r.p.expectsVirtualHB = 1;
            ASSERT_EQ(1, announceReader(oids[i], r));
        }
        const uint32_t writerOids[2] = {kWriter, kWriterB};
        for (int i = 0; i < 2; ++i) {
            WriterAnnouncement w(topics[i], "U", true, pub->writerPort);
            w.p.presentationQosPolicy = kGroupOrdered;
            if (GetParam().ownAnnouncement) {
                ASSERT_NO_FATAL_FAILURE(pub->takeOwnGroupMembers(writers[i], &w.p));
            }
            ASSERT_EQ(1, announceWriter(writerOids[i], w));
        }
        awaitMatches(static_cast<size_t>(readerCount));
    }

    /* Which reader a handle is (-1: neither). */
    int readerOf(const PRESPsReader *r) const
    {
        return r == handles[0] ? 0 : r == handles[1] ? 1 : -1;
    }

    /* Takes what has arrived in the group's order: inside begin access,
     * the readers' walk, then each reader's turn in the walk's order.
     * Appends {reader, value} to got. */
    void takeInGroupOrder(std::vector<std::pair<int, uint32_t>> *got)
    {
        sub->takeInGroupOrder([&](PRESPsReader *r, const void *sample) {
            got->push_back(
                {readerOf(r), static_cast<uint32_t>(static_cast<const psrq::Data *>(sample)->a)});
        });
    }

    /* Writes count samples alternating between the writers, starting with
     * "A"; sample i carries 1000 + i. Returns what each reader must get,
     * in the publisher's order. */
    std::vector<std::pair<int, uint32_t>> writeAlternating(int count, bool both)
    {
        std::vector<std::pair<int, uint32_t>> expected;
        for (int i = 0; i < count; ++i) {
            const int w = i % 2;
            const uint32_t value = 1000u + static_cast<uint32_t>(i);
            writeValue(writers[w], value);
            if (HasFatalFailure()) return expected;
            if (w == 0 || both) expected.push_back({w, value});
        }
        return expected;
    }

    static std::string text(const std::vector<std::pair<int, uint32_t>> &v)
    {
        std::string s;
        for (const auto &e : v)
            s += (e.first == 0 ? " A" : e.first == 1 ? " B" : " ?") + std::to_string(e.second);
        return s;
    }

    /* The HEARTBEAT_VIRTUAL submessages in the publishing side's capture. */
    int virtualHeartbeatsOnWire() const
    {
        const std::string out =
            tsharkRun(pubPcap, "-Y 'rtps.sm.id == 0x1e' -T fields -e rtps.sm.id");
        int n = 0;
        for (size_t at = 0; (at = out.find("0x1e", at)) != std::string::npos; at += 4) ++n;
        return n;
    }

    REDAWeakReference writers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    REDAWeakReference readers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    PRESPsReader *handles[2] = {nullptr, nullptr};
};

TEST_P(TwoParticipantGroupOrder, EverySampleOnceInTheOrderWritten)
{
    ASSERT_FALSE(HasFatalFailure());
    const bool both = GetParam().bothReaders;
    const int count = 24;
    const auto expected = writeAlternating(count, both);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<int, uint32_t>> got;
    const bool all = eventually(
        [&] {
            takeInGroupOrder(&got);
            return got.size() >= expected.size();
        },
        std::chrono::milliseconds(GetParam().lossy ? 30000 : 10000));
    EXPECT_TRUE(all) << "got" << text(got) << "\nexpected" << text(expected) << "\n"
                     << lossySeeds() << "\n"
                     << wireCounts();
    EXPECT_EQ(text(expected), text(got)) << lossySeeds();
    /* nothing more comes */
    pub->settleEvents();
    sub->settleEvents();
    takeInGroupOrder(&got);
    EXPECT_EQ(expected.size(), got.size()) << text(got);
    EXPECT_GT(virtualHeartbeatsOnWire(), 0) << "no HEARTBEAT_VIRTUAL on the wire";
    expectCleanCapture(pubPcap);
    expectCleanCapture(subPcap);
}

/* Writer "B" is destroyed after the first half of the writes and the
 * subscribing side told at once, as discovery tells it; "A" writes on
 * alone: what "A" wrote still all arrives, in order and each once, with
 * what of "B"'s the subscriber had before it went (what was still on its
 * way is given up with the writer). */
TEST_P(TwoParticipantGroupOrder, WriterDestroyedMidFlowHoldsNothingBack)
{
    ASSERT_FALSE(HasFatalFailure());
    const bool both = GetParam().bothReaders;
    auto expected = writeAlternating(12, both);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *b = writerHandle(writers[1]);
    ASSERT_NE(nullptr, b);
    /* the topic's count of local endpoints, which the writer's creation
     * raises and its destruction lowers (the fixture made it by hand) */
    REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
    pub->withWriter(writers[1], [&](PRESPsServiceWriterRW *rw) { topic = rw->qos.topic; });
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(pub->participant, &topic, 1,
                                                                     pub->worker));
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                      reinterpret_cast<PRESLocalEndpoint *>(b),
                                                      pub->worker))
        << reason;
    for (size_t i = 0; i < pub->writers.size(); ++i) {
        if (REDAWeakReference_compare(&pub->writers[i], &writers[1]) == 0) {
            pub->writers.erase(pub->writers.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    /* the subscribing side learns it went, as discovery tells it */
    const MIGRtpsGuid gone = pub->guidOf(kWriterB);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone, sub->worker))
        << reason;
    for (int i = 12; i < 24; ++i) {
        const uint32_t value = 1000u + static_cast<uint32_t>(i);
        writeValue(writers[0], value);
        ASSERT_FALSE(HasFatalFailure());
        expected.push_back({0, value});
    }
    std::vector<std::pair<int, uint32_t>> got;
    const auto lastOfA = expected.back();
    const bool all = eventually(
        [&] {
            takeInGroupOrder(&got);
            return !got.empty() && got.back() == lastOfA;
        },
        std::chrono::milliseconds(GetParam().lossy ? 30000 : 10000));
    EXPECT_TRUE(all) << "got" << text(got) << "\nexpected" << text(expected) << "\n"
                     << lossySeeds() << "\n"
                     << wireCounts();
    /* got is expected in order with at most some of B's left out */
    size_t at = 0;
    for (const auto &g : got) {
        while (at < expected.size() && expected[at] != g && expected[at].first == 1) ++at;
        ASSERT_TRUE(at < expected.size() && expected[at] == g)
            << "got" << text(got) << "\nexpected" << text(expected) << "\n"
            << lossySeeds();
        ++at;
    }
    EXPECT_EQ(expected.size(), at) << text(got);
}

/* A reader's data-available listener that reads the reader's protocol
 * status, as an application does from its listener. */
struct StatusReadingListener {
    PRESPsReaderListener base = {};
    std::atomic<int> reads{0};
    std::atomic<int> failedReads{0};

    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<StatusReadingListener *>(l);
        PRESDataReaderProtocolStatus status;
        const int n = self->reads++;
        if (!PRESPsReader_getDataReaderProtocolStatus(reader, &status, n % 2, worker)) {
            ++self->failedReads;
        }
    }
    StatusReadingListener() { base.onDataAvailable = onDataAvailable; }
};

/* A listener on reader "A" reads its protocol status whenever data are
 * available, and gets it every time. With no reader of "B", A's samples
 * wait for the writers' virtual heartbeats, which tell the reader that
 * B's numbers will not come to it: the listener then runs while the
 * reliability service handles the heartbeat. */
TEST_P(TwoParticipantGroupOrder, AListenerReadsItsProtocolStatusWhenAVirtualHeartbeatDelivers)
{
    ASSERT_FALSE(HasFatalFailure());
    LogCapture log;
    StatusReadingListener listener;
    int reason = 0;
    ASSERT_EQ(1,
              PRESPsService_setLocalEndpointListener(
                  &sub->service->base, &reason, reinterpret_cast<PRESLocalEndpoint *>(handles[0]),
                  &listener.base, PRES_STATUS_DATA_AVAILABLE, sub->worker))
        << reason;
    const bool both = GetParam().bothReaders;
    const auto expected = writeAlternating(24, both);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<int, uint32_t>> got;
    const bool all = eventually(
        [&] {
            takeInGroupOrder(&got);
            return got.size() >= expected.size();
        },
        std::chrono::milliseconds(GetParam().lossy ? 30000 : 10000));
    EXPECT_TRUE(all) << "got" << text(got) << "\nexpected" << text(expected) << "\n"
                     << lossySeeds();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_GE(listener.reads.load(), 1);
    EXPECT_EQ(0, listener.failedReads.load());
    EXPECT_FALSE(log.contains("!modify")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoParticipantGroupOrder,
    ::testing::Values(Case{"BothReaders", false, true, false},
                      Case{"ReaderOfOneTopic", false, false, false},
                      Case{"ReaderOfOneTopicLossy", true, false, false},
                      Case{"BothReadersLossyOwnAnnouncement", true, true, true}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

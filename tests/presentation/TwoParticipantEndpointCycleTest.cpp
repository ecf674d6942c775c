/* Endpoints made, matched, used and destroyed again and again over UDPv4
 * on 127.0.0.1: each round a reliable writer of the publishing
 * participant and a reliable reader of the subscribing one, made through
 * the participants, announced to each other, matched; the writer writes
 * and the reader takes; then one of them is destroyed (the writer on even
 * rounds, the reader on odd ones) and removed from the other side as
 * discovery removes it, then the other. Nothing a round takes may stay
 * behind: the match and remote endpoint tables end each round empty of
 * the round's records, and the memory in use stops growing once the
 * pools and tables are warm. */
#include "TwoParticipantFixture.h"

#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
/* the address sanitizer's count (its allocator replaces malloc's) */
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <string>

namespace {

using namespace twoparticipants;

/* Rounds before the first measurement, then between the measurements. */
constexpr int kWarmRounds = 40;
constexpr int kMeasuredRounds = 80;
/* What the last run of rounds may add to the bytes in use: pools and
 * tables that grow once more, far below what a round keeps when it
 * leaves an endpoint's history, queue or records behind. */
constexpr size_t kGrowthLimit = 48 * 1024;
/* Samples a round writes. */
constexpr uint32_t kSamples = 4;

/* The bytes the process has allocated and not freed. */
size_t bytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

/* The parameter: the rounds run over the lossy transport and destroy
 * their endpoints while the samples are still on their way (repairs,
 * heartbeats and ACKNACKs in flight), else over the clean one once the
 * reader took every sample. In flight, the other side learns of a
 * destroyed endpoint 30 ms later, as discovery's disposal would reach it:
 * meanwhile the reader asks the gone writer for repairs, or the writer
 * repairs for the gone reader. */
class TwoParticipantEndpointCycle : public TwoParticipantFixture,
                                    public ::testing::WithParamInterface<bool> {
protected:
    const bool inFlight = GetParam();

    void SetUp() override
    {
        if (inFlight) useLossyTransport(137);
        TwoParticipantFixture::SetUp();
    }

    /* One round with writer oid and reader oid; writerFirst picks which
     * goes first. Returns: "" or what failed. */
    std::string round(uint32_t writerOid, uint32_t readerOid, bool writerFirst)
    {
        int reason = 0;
        PRESPsServiceWriterProperty wp = linkwriter::WriterEndpoints::writerPropertyOf(true);
        adjustTwoParticipantWriter(&wp);
        PRESLocalEndpoint *writer = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr,
            reinterpret_cast<PRESGroup *>(&pub->group()->group), pub->writerEnds.topics[0],
            writerOid, &wp, nullptr, 0, pub->worker);
        if (writer == nullptr) return "create writer " + std::to_string(reason);
        liveWriter = writer;
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        auto *w = reinterpret_cast<PRESPsWriter *>(writer);
        if (linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                       pub->service->writerCursor[1], pub->group()->group.selfWR,
                                       w->selfWR, presentation, pub->worker) != 1) {
            return "enable writer";
        }
        const uint32_t port = readerPort;
        PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
        rp.readerResourceLimits.maxRemoteWritersPerSample = 5;
        rp.reliability.kind = PRES_RELIABILITY_RELIABLE;
        keepAll(&rp.history, &rp.resourceLimits);
        rp.unicastLocators.locators.count = 1;
        rp.unicastLocators.locators.locators[0] = linkreader::socketLocator(port);
        PRESPsReaderGroup *subscriber = sub->readerEnds.subscriberHandle();
        PRESLocalEndpoint *reader = PRESParticipant_createLocalEndpoint(
            sub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(subscriber),
            sub->readerEnds.topics[0], readerOid, &rp, nullptr, 0, sub->worker);
        if (reader == nullptr) return "create reader " + std::to_string(reason);
        liveReader = reader;
        auto *r = reinterpret_cast<PRESPsReader *>(reader);
        if (linkwriter::enableEndpoint(sub->service, 1, sub->service->readerGroupCursor[1],
                                       sub->service->readerCursor[1], sub->readerEnds.subscriberWR,
                                       r->selfWR, presentation, sub->worker) != 1) {
            return "enable reader";
        }
        if (announceWriter(writerOid, WriterAnnouncement("A", "U", true, pub->writerPort)) != 1) {
            return "announce writer";
        }
        if (announceReader(readerOid, ReaderAnnouncement("A", "T", true, port)) != 1) {
            return "announce reader";
        }
        if (!eventually([&] {
                return pub->matches().size() == baseMatches && sub->matches().size() == baseMatches;
            })) {
            return "match " + std::to_string(pub->matches().size()) + " " +
                   std::to_string(sub->matches().size());
        }
        for (uint32_t v = 1; v <= kSamples; ++v) {
            writeValueWith(w, v, pub->worker);
            if (::testing::Test::HasFatalFailure()) return "write";
        }
        uint32_t taken = 0;
        if (!inFlight && !eventually([&] {
                for (;;) {
                    psrq::Data d = {};
                    PRESLoanedSampleInfo info;
                    int32_t count = 0;
                    if (!PRESPsReader_takeNextSample(r, &count, &d, &info, sub->worker)) return false;
                    if (count == 0) break;
                    if (info.validData && static_cast<uint32_t>(d.a) == taken + 1) ++taken;
                }
                return taken == kSamples;
            })) {
            return "took " + std::to_string(taken);
        }
        if (inFlight) {
            /* what has arrived so far, and the rest left on its way */
            psrq::Data d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (!PRESPsReader_takeNextSample(r, &count, &d, &info, sub->worker)) return "take";
        }
        const MIGRtpsGuid writerGuid = pub->guidOf(writerOid);
        const MIGRtpsGuid readerGuid = sub->guidOf(readerOid);
        for (int step = 0; step < 2; ++step) {
            const bool writerNow = (step == 0) == writerFirst;
            if (writerNow) {
                if (!PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                          writer, pub->worker)) {
                    return "destroy writer " + std::to_string(reason);
                }
                liveWriter = nullptr;
                /* in flight, the reader asks the gone writer for repairs a while
                 * before discovery's disposal reaches it */
                if (inFlight) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (!PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writerGuid,
                                                        sub->worker)) {
                    return "remove remote writer " + std::to_string(reason);
                }
            } else {
                if (!PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr,
                                                          reader, sub->worker)) {
                    return "destroy reader " + std::to_string(reason);
                }
                liveReader = nullptr;
                /* and the writer repairs for the gone reader meanwhile */
                if (inFlight) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (!PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &readerGuid,
                                                        pub->worker)) {
                    return "remove remote reader " + std::to_string(reason);
                }
            }
        }
        pub->settleEvents();
        sub->settleEvents();
        if (pub->matches().size() != baseMatches - 1 || sub->matches().size() != baseMatches - 1) {
            return "matches left " + std::to_string(pub->matches().size()) + " " +
                   std::to_string(sub->matches().size());
        }
        const int remoteReaders = pub->recordCount(pub->service->remoteReaderCursor[0]);
        const int remoteWriters = sub->recordCount(sub->service->remoteWriterCursor[0]);
        if (remoteReaders != baseRemoteReaders || remoteWriters != baseRemoteWriters) {
            return "remote endpoints left " + std::to_string(remoteReaders) + " " +
                   std::to_string(remoteWriters);
        }
        return "";
    }

    /* Lets both sides' clean-up threads free what the rounds removed. */
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            pub->wakeCleanup();
            sub->wakeCleanup();
            pub->settleEvents();
            sub->settleEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void TearDown() override
    {
        int reason = 0;
        if (liveWriter != nullptr) {
            PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, liveWriter,
                                                 pub->worker);
        }
        if (liveReader != nullptr) {
            PRESParticipant_destroyLocalEndpoint(sub->participant, &reason, nullptr, liveReader,
                                                 sub->worker);
        }
        TwoParticipantFixture::TearDown();
    }

    /* the round's endpoints not yet destroyed (a failed round's) */
    PRESLocalEndpoint *liveWriter = nullptr;
    PRESLocalEndpoint *liveReader = nullptr;
    uint32_t readerPort = 0;
    /* the matches each side holds while a round's pair is matched, and
     * the remote endpoints before a round */
    size_t baseMatches = 1;
    int baseRemoteReaders = 0;
    int baseRemoteWriters = 0;
};

TEST_P(TwoParticipantEndpointCycle, RoundsOfEndpointsGiveBackWhatTheyTook)
{
    LogCapture log;
    readerPort = jixtest::allocateUdpPort();
    baseMatches = pub->matches().size() + 1;
    ASSERT_EQ(baseMatches, sub->matches().size() + 1);
    baseRemoteReaders = pub->recordCount(pub->service->remoteReaderCursor[0]);
    baseRemoteWriters = sub->recordCount(sub->service->remoteWriterCursor[0]);
    /* the bytes in use after the warm rounds and after each measured run */
    size_t inUse[3] = {};
    int i = 0;
    for (int phase = 0; phase < 3; ++phase) {
        const int rounds = phase == 0 ? kWarmRounds : kMeasuredRounds;
        for (int n = 0; n < rounds; ++n, ++i) {
            const uint32_t index = static_cast<uint32_t>(i) << 8;
            const std::string failure =
                round(0x80100003 + index, 0x80100004 + index, (i & 1) == 0);
            ASSERT_EQ("", failure) << "round " << i << "\n"
                                   << (inFlight ? lossySeeds() + "\n" + wireCounts() : "")
                                   << log.text().substr(0, 4000);
        }
        settle();
        inUse[phase] = bytesInUse();
    }
    /* the second measured run finds every pool and table as large as
     * the rounds need: what it adds is what rounds keep */
    EXPECT_LT(inUse[2], inUse[1] + kGrowthLimit)
        << "bytes in use after " << kWarmRounds << ", " << kWarmRounds + kMeasuredRounds << " and "
        << kWarmRounds + 2 * kMeasuredRounds << " rounds: " << inUse[0] << " " << inUse[1] << " "
        << inUse[2];
}

/* A remote reader that never answers, made inactive by the writer's
 * unanswered heartbeats, and then removed: the writer counts it inactive,
 * then neither active nor inactive nor matched; a reader that answers,
 * removed while active, leaves the counts the same way. */
class TwoParticipantRemovedReaderCounts : public TwoParticipantFixture {};

TEST_F(TwoParticipantRemovedReaderCounts, ARemovedReaderLeavesTheWritersCountsWhereTheyBegan)
{
    LogCapture log;
    pub->writerHeartbeatRetries = 3;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    constexpr uint32_t kSilent = 0x80004004;
    ASSERT_EQ(1, announceReader(kSilent,
                                ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 2u; }));
    pub->settleEvents();
    writeValue(writer, 1);
    /* "matched/active/inactive" */
    const auto counts = [&] {
        std::string out;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            out = std::to_string(rw->statuses.publicationMatched.currentCount) + "/" +
                  std::to_string(rw->statuses.reliableReaderActivityChanged.activeCount) + "/" +
                  std::to_string(rw->statuses.reliableReaderActivityChanged.inactiveCount);
        });
        return out;
    };
    EXPECT_TRUE(eventually([&] { return counts() == "2/1/1"; }, std::chrono::milliseconds(20000)))
        << counts();
    int reason = 0;
    const MIGRtpsGuid silent = sub->guidOf(kSilent);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &silent,
                                                    pub->worker));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u; }));
    pub->settleEvents();
    EXPECT_EQ("1/1/0", counts());
    const MIGRtpsGuid answering = sub->guidOf(kReader);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &answering,
                                                    pub->worker));
    ASSERT_TRUE(eventually([&] { return pub->matches().empty(); }));
    pub->settleEvents();
    EXPECT_EQ("0/0/0", counts()) << log.text();
}

/* Rounds of remote readers that acknowledge by application, each
 * tracked by the writer's history under its virtual GUID, on a port
 * nobody reads: each is matched, a sample is written that it never
 * acknowledges, and it is removed. Its removal takes it out of the
 * history, so the samples it held become the writer's to drop: the
 * keep-all writer (64 samples) never finds its history full over 200
 * rounds, and the bytes in use stop growing once warm. */
class TwoParticipantAppAckReaderCycle : public TwoParticipantFixture,
                                        public ::testing::WithParamInterface<int32_t> {};

TEST_P(TwoParticipantAppAckReaderCycle, RemovedTrackedReadersLeaveNothingInTheHistory)
{
    LogCapture log;
    const int32_t kApplicationAck = GetParam();
    pub->writerAcknowledgmentKind = kApplicationAck;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    const size_t base = pub->matches().size();
    size_t inUse[3] = {};
    int i = 0;
    for (int phase = 0; phase < 3; ++phase) {
        for (int n = 0; n < (phase == 0 ? 40 : 80); ++n, ++i) {
            const uint32_t oid = 0x80200004 + (static_cast<uint32_t>(i) << 8);
            ReaderAnnouncement r("A", "T", true, jixtest::allocateUdpPort());
            r.p.reliabilityQosPolicy.acknowledgmentKind = kApplicationAck;
            r.p.virtualGuid = sub->guidOf(oid);
            ASSERT_EQ(1, announceReader(oid, r));
            ASSERT_TRUE(eventually([&] { return pub->matches().size() == base + 1; }))
                << "round " << i;
            int32_t reason = 0;
            const uint32_t value = static_cast<uint32_t>(i);
            ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writer), &reason, -1, nullptr,
                                                    nullptr, &value, nullptr, pub->worker))
                << "round " << i << " reason " << reason << "\n"
                << log.text().substr(0, 2000);
            const MIGRtpsGuid guid = sub->guidOf(oid);
            ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &guid,
                                                            pub->worker))
                << reason;
            ASSERT_TRUE(eventually([&] { return pub->matches().size() == base; }))
                << "round " << i;
        }
        for (int k = 0; k < 3; ++k) {
            pub->wakeCleanup();
            pub->settleEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        inUse[phase] = bytesInUse();
    }
    EXPECT_LT(inUse[2], inUse[1] + kGrowthLimit)
        << inUse[0] << " " << inUse[1] << " " << inUse[2];
}

/* Application acknowledgment kinds: automatic (1) and explicit (2). */
INSTANTIATE_TEST_SUITE_P(Kinds, TwoParticipantAppAckReaderCycle, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return std::string(info.param == 1 ? "Automatic" : "Explicit");
                         });

INSTANTIATE_TEST_SUITE_P(CleanAndInFlight, TwoParticipantEndpointCycle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "InFlight" : "Clean");
                         });

}  // namespace

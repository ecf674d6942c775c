/* A relayed keyed stream with its original writer on the wire too: the
 * publishing side's original writer writes every sample and its relay
 * writes the same samples again, each under the original writer's
 * identity (its GUID and number): some first, ten alone until the
 * application took them and only then through the original writer. The
 * subscribing side's keyed reader, made and enabled through the
 * service, hears both over UDPv4 on 127.0.0.1 through the seeded lossy
 * transport (both ways) and acknowledges by application. An application
 * thread takes as samples arrive: each sample is taken once, whichever
 * path brought it first, under the original writer's identity and in its
 * order within each instance. The reader's explicit acknowledgment of
 * all it took then reaches both writers as APP_ACKs naming the original
 * writer with its numbers 1 through the last, the relay hears its own
 * numbers 1 through the last under its own GUID (also those it never
 * delivered as copies, sent as gaps), and both histories count every
 * sample acknowledged; the late copies are neither handed out nor
 * counted lost or rejected. Threads: the test's (writing), one
 * application thread (taking), both sides' facades. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PsWriterQueries.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kExplicitApplicationAck = 2;
constexpr int32_t kInstances = 4;
constexpr int kSamples = 40;
/* the numbers the relay sends before the original writer does */
constexpr int64_t kFirstRelayed = 11;
constexpr int64_t kLastRelayed = 20;
/* the keyed writers and reader, on topic "K" (topic 2 of either side) */
constexpr uint32_t kOriginalWriter = 0x80000402;
constexpr uint32_t kRelayWriter = 0x80000502;
constexpr uint32_t kKeyedReader = 0x80000407;

int32_t keyOf(int64_t n)
{
    return static_cast<int32_t>((n - 1) % kInstances) + 1;
}

/* The virtual writers and numbers of every APP_ACK part a history of
 * the publishing side was given, as "objectId:first-last,first-last"
 * (hexadecimal object id; adjacent intervals joined). */
std::mutex g_partsMutex;
std::map<void *, std::vector<std::string>> g_parts; /* history -> parts */
decltype(VEXA_WriterHistory_Plugin::assertAppAck) g_realAssertAppAck = nullptr;
int recordingAssertAppAck(VEXA_WriterHistory_Plugin *p, int *changed, void *history,
                          const void *part, void *unused, const MIGRtpsGuid *reader,
                          int32_t session, const JIXNtpTime *now, void *response)
{
    auto *w = static_cast<MIGRtpsAppAckPerVirtualWriter *>(const_cast<void *>(part));
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(w);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(w)) {
        const int64_t first = REDASequenceNumber_toInt64(&i->first);
        const int64_t last = REDASequenceNumber_toInt64(&i->last);
        if (!joined.empty() && joined.back().second + 1 >= first) {
            joined.back().second = std::max(joined.back().second, last);
        } else {
            joined.emplace_back(first, last);
        }
    }
    char oid[16];
    std::snprintf(oid, sizeof oid, "%x:", static_cast<unsigned>(w->virtualGuid.objectId));
    std::string text = oid;
    for (size_t k = 0; k < joined.size(); ++k) {
        text += (k == 0 ? "" : ",") + std::to_string(joined[k].first) + "-" +
                std::to_string(joined[k].second);
    }
    {
        std::lock_guard<std::mutex> g(g_partsMutex);
        g_parts[history].push_back(text);
    }
    return g_realAssertAppAck(p, changed, history, part, unused, reader, session, now, response);
}

std::vector<std::string> partsOf(void *history)
{
    std::lock_guard<std::mutex> g(g_partsMutex);
    const auto found = g_parts.find(history);
    return found == g_parts.end() ? std::vector<std::string>{} : found->second;
}

/* What the application saw of one sample. */
struct Taken {
    int32_t key;
    MIGRtpsGuid virtualGuid;
    int64_t virtualSn;
    uint32_t physicalOid; /* the writer whose copy was committed */
};

/* The object id of the GUID handle carries in its last four octets. */
uint32_t objectIdOf(const PRESPsReaderQueueHandle &handle)
{
    return uint32_t(handle.value[12]) << 24 | uint32_t(handle.value[13]) << 16 |
           uint32_t(handle.value[14]) << 8 | handle.value[15];
}

class TwoParticipantRelay : public TwoParticipantFixture,
                            public ::testing::WithParamInterface<uint64_t> {
protected:
    void SetUp() override
    {
        lossy.seed = GetParam();
        lossy.dropPercent = 20;
        lossy.duplicatePercent = 10;
        lossy.reorderPercent = 10;
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        {
            std::lock_guard<std::mutex> g(g_partsMutex);
            g_parts.clear();
        }
        memory_ = PRESPsWriterHistoryPluginList_getPlugin(&pub->service->writerHistoryPluginList,
                                                          whdtest::kMemory);
        ASSERT_NE(nullptr, memory_);
        g_realAssertAppAck = memory_->assertAppAck;
        memory_->assertAppAck = recordingAssertAppAck;
        link();
    }

    void link()
    {
        linkreader::addKeyedTopic(pub->participant, &pub->writerEnds.topics, pub->worker);
        ASSERT_FALSE(HasFatalFailure());
        linkreader::addKeyedTopic(sub->participant, &sub->readerEnds.topics, sub->worker);
        ASSERT_FALSE(HasFatalFailure());
        pub->writerAcknowledgmentKind = kExplicitApplicationAck;
        original = pub->makeWriter(kOriginalWriter, true, 2);
        relay = pub->makeWriter(kRelayWriter, true, 2);
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->reliability.acknowledgmentKind = kExplicitApplicationAck;
            /* an APP_ACK lost on the way is sent again a second later */
            p->reliableSettings.appAckPeriod = {1, 0};
        };
        SubscribingSide::LocalReader d;
        d.oid = kKeyedReader;
        d.topic = 2;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        for (uint32_t oid : {kOriginalWriter, kRelayWriter}) {
            WriterAnnouncement w("K", "K", true, pub->writerPort);
            w.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
            w.p.virtualGuid = pub->guidOf(oid);
            ASSERT_EQ(1, announceWriter(oid, w));
        }
        ReaderAnnouncement r("K", "K", true, d.port);
        r.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        r.p.virtualGuid = sub->guidOf(kKeyedReader); /* as discovery announces it */
        ASSERT_EQ(1, announceReader(kKeyedReader, r));
        ASSERT_TRUE(eventually(
            [&] { return pub->matches().size() == 2u && sub->matches().size() == 2u; }))
            << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { readerHandle = &rw->reader; });
        ASSERT_NE(nullptr, readerHandle);
        for (REDAWeakReference *wr : {&original, &relay}) {
            void *history = nullptr;
            pub->withWriter(*wr, [&](PRESPsServiceWriterRW *rw) {
                history = rw->historyDriver->history;
            });
            ASSERT_NE(nullptr, history);
            histories.push_back(history);
        }
    }

    /* Sample n through writer, under identity (NULL: the writer's own). */
    void write(const REDAWeakReference &writer, int64_t n, const PRESOriginalWriterInfo *identity)
    {
        PRESPsWriter *handle = writerHandle(writer);
        ASSERT_NE(nullptr, handle);
        jixtest::KeyedTestSample sample = {};
        sample.key = keyOf(n);
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, identity, &sample,
                                                nullptr, pub->worker))
            << "sample " << n << " reason " << reason;
    }

    /* The application: takes what arrived, on a worker of its own, until
     * kSamples were taken or the time is up. */
    void takeAll()
    {
        REDAWorker *app = sub->newWorker("app");
        ASSERT_NE(nullptr, app);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (takenCount.load() < kSamples && std::chrono::steady_clock::now() < end) {
            jixtest::KeyedTestSample sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (PRESPsReader_takeNextSample(readerHandle, &count, &sample, &info, app) != 1 ||
                count == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::lock_guard<std::mutex> g(takenMutex);
            taken.push_back({sample.key, info.publicationVirtualGuid,
                             REDASequenceNumber_toInt64(&info.publicationVirtualSn),
                             objectIdOf(info.publicationHandle)});
            ++takenCount;
        }
        sub->destroyWorker(app);
    }

    VEXA_WriterHistory_Plugin *memory_ = nullptr; /* the service's own */
    REDAWeakReference original = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference relay = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *readerHandle = nullptr;
    std::vector<void *> histories; /* the original writer's, the relay's */
    std::mutex takenMutex;
    std::vector<Taken> taken; /* by the application thread, then the test's */
    std::atomic<int> takenCount{0};

    /* How many of the original writer's numbers 1 .. kSamples the
     * writer's history counts as acknowledged by the application. */
    int appAcknowledged(const REDAWeakReference &writer)
    {
        PRESPsWriter *handle = writerHandle(writer);
        int count = 0;
        for (int64_t n = 1; n <= kSamples; ++n) {
            PRESOriginalWriterInfo identity;
            identity.writerGuid = pub->guidOf(kOriginalWriter);
            identity.sequenceNumber = REDASequenceNumber_fromInt64(n);
            int acknowledged = 0;
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESWriter_isSampleAppAck(handle, &acknowledged, &identity, pub->worker));
            count += acknowledged != 0 ? 1 : 0;
        }
        return count;
    }
};

TEST_P(TwoParticipantRelay, EachSampleIsTakenOnceUnderTheOriginalWriterAndBothHearTheAck)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    const MIGRtpsGuid originalGuid = pub->guidOf(kOriginalWriter);
    std::thread application([&] { takeAll(); });
    /* 1 .. 10 both, the relay first every third; 11 .. 20 the relay
     * alone until the application took them, then the original writer;
     * 21 .. 40 both, the original writer first */
    const auto copy = [&](int64_t n) {
        PRESOriginalWriterInfo identity;
        identity.writerGuid = originalGuid;
        identity.sequenceNumber = REDASequenceNumber_fromInt64(n);
        write(relay, n, &identity);
    };
    for (int64_t n = 1; n <= kFirstRelayed - 1 && !HasFatalFailure(); ++n) {
        if (n % 3 == 0) copy(n);
        write(original, n, nullptr);
        if (n % 3 != 0) copy(n);
    }
    for (int64_t n = kFirstRelayed; n <= kLastRelayed && !HasFatalFailure(); ++n) copy(n);
    EXPECT_TRUE(eventually([&] { return takenCount.load() >= int(kLastRelayed); },
                           std::chrono::milliseconds(30000)))
        << takenCount.load() << "\n" << wireCounts();
    for (int64_t n = kFirstRelayed; n <= kLastRelayed && !HasFatalFailure(); ++n) {
        write(original, n, nullptr);
    }
    for (int64_t n = kLastRelayed + 1; n <= kSamples && !HasFatalFailure(); ++n) {
        write(original, n, nullptr);
        copy(n);
    }
    application.join();
    ASSERT_FALSE(HasFatalFailure());

    /* once each, under the original writer's identity, in its order
     * within each instance */
    std::map<int32_t, std::vector<int64_t>> byInstance;
    std::map<uint32_t, int> byPath;
    for (const Taken &t : taken) {
        ++byPath[t.physicalOid];
        EXPECT_EQ(0, MIGRtpsGuid_compare(&t.virtualGuid, &originalGuid))
            << "#" << t.virtualSn << " from " << t.virtualGuid.objectId;
        EXPECT_EQ(keyOf(t.virtualSn), t.key) << "#" << t.virtualSn;
        byInstance[t.key].push_back(t.virtualSn);
    }
    for (int32_t key = 1; key <= kInstances; ++key) {
        std::vector<int64_t> expected;
        for (int64_t n = key; n <= kSamples; n += kInstances) expected.push_back(n);
        EXPECT_EQ(expected, byInstance[key]) << "instance " << key << "\n" << wireCounts();
    }
    /* both paths brought samples first: the relay at least those it sent
     * alone */
    for (const Taken &t : taken) {
        if (t.virtualSn >= kFirstRelayed && t.virtualSn <= kLastRelayed) {
            EXPECT_EQ(kRelayWriter, t.physicalOid) << "#" << t.virtualSn;
        }
    }
    EXPECT_GT(byPath[kOriginalWriter], 0) << "paths: " << ::testing::PrintToString(byPath);
    EXPECT_EQ(size_t(kSamples), taken.size());
    /* (what the relay's own numbers under its own GUID carry is not the
     * original writer's: duplicates the reader removed are acknowledged) */
    char originalOid[16];
    std::snprintf(originalOid, sizeof originalOid, "%x:", kOriginalWriter);
    for (void *history : histories) {
        for (const std::string &part : partsOf(history)) {
            EXPECT_NE(0u, part.rfind(originalOid, 0)) << "taking acknowledges nothing: " << part;
        }
    }

    EXPECT_EQ(0, appAcknowledged(original)) << "taking acknowledges nothing";
    EXPECT_EQ(0, appAcknowledged(relay)) << "taking acknowledges nothing";

    /* the acknowledgment names the original writer to both writers, and
     * both histories then hold nothing they cannot reclaim */
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsReader_acknowledgeAll(readerHandle, &reason, nullptr, sub->worker))
        << reason << "\n" << log.text();
    const std::string wanted = originalOid + std::string("1-") + std::to_string(kSamples);
    const char *names[2] = {"original writer", "relay"};
    for (size_t w = 0; w < histories.size(); ++w) {
        EXPECT_TRUE(eventually(
            [&] {
                const std::vector<std::string> parts = partsOf(histories[w]);
                return std::find(parts.begin(), parts.end(), wanted) != parts.end();
            },
            std::chrono::milliseconds(20000)))
            << names[w] << " heard only:\n"
            << ::testing::PrintToString(partsOf(histories[w])) << "\n"
            << wireCounts();
    }
    /* the relay's own numbers, under its own GUID, reach the relay whole:
     * those its committed copies stand for and those of its duplicates */
    char relayOid[16];
    std::snprintf(relayOid, sizeof relayOid, "%x:", kRelayWriter);
    const std::string relayWanted = relayOid + std::string("1-") + std::to_string(kSamples);
    EXPECT_TRUE(eventually(
        [&] {
            const std::vector<std::string> parts = partsOf(histories[1]);
            return std::find(parts.begin(), parts.end(), relayWanted) != parts.end();
        },
        std::chrono::milliseconds(20000)))
        << "the relay heard only:\n"
        << ::testing::PrintToString(partsOf(histories[1])) << "\n"
        << wireCounts();
    EXPECT_TRUE(eventually(
        [&] { return appAcknowledged(original) == kSamples && appAcknowledged(relay) == kSamples; },
        std::chrono::milliseconds(20000)))
        << appAcknowledged(original) << " " << appAcknowledged(relay) << "\n" << log.text();

    /* once both writers hold nothing unacknowledged, every copy reached
     * the reader: the later ones were dropped as duplicates, neither
     * handed out again nor counted lost or rejected */
    const auto unacknowledged = [&](const REDAWeakReference &writer) {
        int32_t count = -1;
        EXPECT_EQ(1, PRESPsWriter_getUnackedCount(writerHandle(writer), nullptr, &count, pub->worker));
        return count;
    };
    EXPECT_TRUE(eventually(
        [&] { return unacknowledged(original) == 0 && unacknowledged(relay) == 0; },
        std::chrono::milliseconds(20000)))
        << unacknowledged(original) << " " << unacknowledged(relay) << "\n" << wireCounts();
    jixtest::KeyedTestSample sample = {};
    PRESLoanedSampleInfo info;
    int32_t count = 0;
    ASSERT_EQ(1, PRESPsReader_takeNextSample(readerHandle, &count, &sample, &info, sub->worker));
    EXPECT_EQ(0, count) << "a duplicate of #" << REDASequenceNumber_toInt64(&info.publicationVirtualSn);
    PRESSampleLostStatus lost = {};
    PRESSampleRejectedStatus rejected = {};
    ASSERT_EQ(1, PRESPsReader_getSampleLostStatus(readerHandle, &lost, 0, sub->worker));
    ASSERT_EQ(1, PRESPsReader_getSampleRejectedStatus(readerHandle, &rejected, 0, sub->worker));
    EXPECT_EQ(0, lost.totalCount) << "reason " << lost.lastReason;
    EXPECT_EQ(0, rejected.totalCount) << "reason " << rejected.lastReason;
    EXPECT_GT(jixtest::LossyTransport_counts(pub->transport()).dropped, 0u) << wireCounts();
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoParticipantRelay, ::testing::Values(11u, 2029u, 90210u));

}  // namespace

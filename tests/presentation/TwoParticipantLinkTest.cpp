/* Two participants in one process, each with its own facade on UDPv4
 * 127.0.0.1 and distinct GUID prefixes, linked through the real remote
 * endpoint assertion as discovery will link them: a reliable writer of
 * one and a reliable reader of the other (and a best-effort pair) get
 * their match records on both sides, in both orders (the remote endpoints
 * known first and the local ones enabled after, or the other way round),
 * and the reliable pair's HEARTBEATs and ACKNACKs flow between the matched
 * GUIDs, also over the seeded lossy transport once a sample is written;
 * tshark reads both captures without a malformed packet or an expert
 * error. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

class TwoParticipantLink : public TwoParticipantFixture {
protected:
    /* The endpoints of both pairs on their sides. */
    void makeLocalEndpoints()
    {
        writer = pub->makeWriter(kWriter, true, 0);
        pub->makeWriter(kBeWriter, false, 1);
        readerPort = jixtest::allocateUdpPort();
        SubscribingSide::LocalReader r;
        r.oid = kReader;
        r.port = readerPort;
        reader = sub->makeReader(r);
        r.oid = kBeReader;
        r.reliable = false;
        r.topic = 1;
        r.port = jixtest::allocateUdpPort();
        beReaderPort = r.port;
        beReader = sub->makeReader(r);
    }
    /* Each side learns of the other's endpoints. */
    void announceRemoteEndpoints()
    {
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1,
                  announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, beReaderPort)));
    }

    /* Both pairs matched on both sides, each once. */
    void expectBothPairsMatched()
    {
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == 2u && sub->matches().size() == 2u;
        })) << pub->matches().size() << " " << sub->matches().size();
        pub->settleEvents();
        sub->settleEvents();
        const std::vector<linkwriter::Match> w = pub->matches();
        ASSERT_EQ(2u, w.size());
        for (const linkwriter::Match &m : w) {
            const bool reliable = m.key.localOid == kWriter;
            EXPECT_EQ(0, std::memcmp(&m.key.remoteGuid, &sub->participantGuid, 12));
            EXPECT_EQ(reliable ? kReader : kBeReader, m.key.remoteGuid.objectId);
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(reliable ? PRES_PS_SERVICE_MATCH_RELIABLE : PRES_PS_SERVICE_MATCH_BEST_EFFORT,
                      m.rw.serviceMask);
            EXPECT_EQ(1, m.rw.matchReported);
        }
        const std::vector<linkwriter::Match> r = sub->matches();
        ASSERT_EQ(2u, r.size());
        for (const linkwriter::Match &m : r) {
            const bool reliable = m.key.localOid == kReader;
            EXPECT_EQ(0, std::memcmp(&m.key.remoteGuid, &pub->participantGuid, 12));
            EXPECT_EQ(reliable ? kWriter : kBeWriter, m.key.remoteGuid.objectId);
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(reliable ? PRES_PS_SERVICE_MATCH_RELIABLE : PRES_PS_SERVICE_MATCH_BEST_EFFORT,
                      m.rw.serviceMask);
            EXPECT_EQ(1, m.rw.matchReported);
            EXPECT_EQ(1, m.rw.firstChannel);
        }
        EXPECT_EQ(2, pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
        EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        for (const REDAWeakReference &wr : pub->writers) {
            EXPECT_EQ(1, pub->publicationMatched(wr).currentCount);
        }
        EXPECT_EQ(1, sub->subscriptionMatched(reader).currentCount);
        EXPECT_EQ(1, sub->subscriptionMatched(beReader).currentCount);
    }

    /* The reliable pair talks: HEARTBEATs from the writer to the reader in
     * the publishing side's capture, ACKNACKs from the reader to the
     * writer in the subscribing side's. */
    void expectReliablePairTalks()
    {
        if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not available";
        const bool talked = eventually(
            [&] {
                return captureHas(pubPcap, kReliableHeartbeat) &&
                       captureHas(subPcap, kReliableAcknack);
            },
            std::chrono::milliseconds(15000));
        const std::string published = submessages(pubPcap);
        const std::string subscribed = submessages(subPcap);
        EXPECT_TRUE(talked) << "published:\n"
                            << published << "subscribed:\n"
                            << subscribed << wireCounts();
        /* the best-effort pair sends neither */
        EXPECT_EQ(std::string::npos, published.find("0x07\t0x80000103")) << published;
        EXPECT_EQ(std::string::npos, subscribed.find("0x06\t0x80000103")) << subscribed;
        expectCleanCapture(pubPcap);
        expectCleanCapture(subPcap);
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference beReader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
    uint32_t beReaderPort = 0;
};

TEST_F(TwoParticipantLink, RemoteEndpointsFirstThenEnabledOnes)
{
    /* the ports are known before the endpoints exist */
    readerPort = jixtest::allocateUdpPort();
    beReaderPort = jixtest::allocateUdpPort();
    LogCapture log;
    announceRemoteEndpoints();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(0u, pub->matches().size());
    EXPECT_EQ(0u, sub->matches().size());
    /* enabling posts each endpoint's link event */
    pub->makeWriter(kWriter, true, 0);
    pub->makeWriter(kBeWriter, false, 1);
    SubscribingSide::LocalReader r;
    r.oid = kReader;
    r.port = readerPort;
    reader = sub->makeReader(r);
    r.oid = kBeReader;
    r.reliable = false;
    r.topic = 1;
    r.port = beReaderPort;
    beReader = sub->makeReader(r);
    expectBothPairsMatched();
    expectReliablePairTalks();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

TEST_F(TwoParticipantLink, EnabledEndpointsFirstThenRemoteOnes)
{
    LogCapture log;
    makeLocalEndpoints();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(0u, pub->matches().size());
    EXPECT_EQ(0u, sub->matches().size());
    /* each assertion posts the remote endpoint's link event */
    announceRemoteEndpoints();
    expectBothPairsMatched();
    expectReliablePairTalks();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* Over loss the reliable pair talks once it has something to say. An
 * idle pair need not: the writer's first HEARTBEAT to a new reader is
 * final and announces nothing (first 1, last 0), which tells the reader
 * that no data is to come and asks no answer, so a reader whose first
 * ACKNACK was lost stops asking; and a writer with nothing unacknowledged
 * sends no periodic HEARTBEAT. One sample written gives both sides
 * something to say: HEARTBEATs that ask for an answer, and ACKNACKs. */
class TwoParticipantLossyLink : public TwoParticipantLink {
protected:
    void SetUp() override
    {
        useLossyTransport(11);
        TwoParticipantLink::SetUp();
    }
    void linkAndWriteOne()
    {
        makeLocalEndpoints();
        announceRemoteEndpoints();
        expectBothPairsMatched();
        ASSERT_FALSE(HasFatalFailure());
        writeValue(writer, 7);
    }
};

TEST_F(TwoParticipantLossyLink, TheReliablePairTalksThroughLoss)
{
    SCOPED_TRACE(lossySeeds());
    linkAndWriteOne();
    ASSERT_FALSE(HasFatalFailure());
    expectReliablePairTalks();
}

/* The loss pattern where the subscribing side's first datagram, the
 * reader's first ACKNACK, is lost and the publishing side's first ones
 * arrive: until the writer writes, the writer's one final HEARTBEAT is
 * all that goes on the wire; after it, the pair talks. */
class TwoParticipantFirstAcknackLost : public TwoParticipantLink {
protected:
    void SetUp() override
    {
        useLossyTransport(0);
        /* publishing side 83483: its first nine datagrams sent; subscribing
         * side 83484: its first dropped, its second sent */
        lossy.seed = 83483;
        TwoParticipantLink::SetUp();
    }
};

TEST_F(TwoParticipantFirstAcknackLost, TheIdlePairIsSilentUntilTheFirstWrite)
{
    SCOPED_TRACE(lossySeeds());
    makeLocalEndpoints();
    announceRemoteEndpoints();
    expectBothPairsMatched();
    ASSERT_FALSE(HasFatalFailure());
    /* the reader's first ACKNACK is the subscribing side's only datagram,
     * and it is lost; the writer's final HEARTBEAT is the only answer */
    ASSERT_TRUE(eventually([&] {
        return jixtest::LossyTransport_counts(sub->transport()).sends >= 1u &&
               jixtest::LossyTransport_counts(pub->transport()).sends >= 1u;
    })) << wireCounts();
    /* fifteen heartbeat periods: the writer sends no periodic HEARTBEAT */
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pub->settleEvents();
    sub->settleEvents();
    const jixtest::LossyCounts idleSub = jixtest::LossyTransport_counts(sub->transport());
    const jixtest::LossyCounts idlePub = jixtest::LossyTransport_counts(pub->transport());
    EXPECT_EQ(1u, idleSub.sends) << wireCounts();
    EXPECT_EQ(1u, idleSub.dropped) << wireCounts();
    EXPECT_EQ(1u, idlePub.sends) << wireCounts();
    EXPECT_EQ(0u, idlePub.dropped) << wireCounts();
    writeValue(writer, 7);
    expectReliablePairTalks();
}

/* A keyed reader with room for two remote writers, three reliable keyed
 * writers of the other participant announced to it: two are matched (the
 * subscription matched count says 2) and deliver; the third's channel
 * stays unregistered, so its samples wait with their writer rather than
 * being acknowledged for a queue that keeps none. Once the subscribing
 * side forgets one of the two, the third is matched (still 2) and its
 * samples, the waiting one too, come. */
class TwoParticipantKeyedWriterRoom : public TwoParticipantFixture {
protected:
    /* The keyed samples the reader holds, taken: (writer object id, key). */
    std::vector<std::pair<uint32_t, int32_t>> takeKeyed(PRESPsReader *handle)
    {
        std::vector<std::pair<uint32_t, int32_t>> got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(
            1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos, &infoCount,
                                        1, -1, -1, -1, -1, -1, -1, nullptr, sub->worker));
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            if (!infos[i]->validData) continue;
            got.emplace_back(infos[i]->publicationVirtualGuid.objectId,
                             static_cast<jixtest::KeyedTestSample *>(samples[i])->key);
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
        return got;
    }
    /* What the reader takes until it holds want (or 5 s passed), sorted. */
    std::vector<std::pair<uint32_t, int32_t>> takeUntil(
        PRESPsReader *handle, std::vector<std::pair<uint32_t, int32_t>> want)
    {
        std::vector<std::pair<uint32_t, int32_t>> got;
        eventually(
            [&] {
                for (const auto &t : takeKeyed(handle)) got.push_back(t);
                return std::all_of(want.begin(), want.end(), [&](const auto &w) {
                    return std::find(got.begin(), got.end(), w) != got.end();
                });
            },
            std::chrono::milliseconds(5000));
        usleep(200000);
        for (const auto &t : takeKeyed(handle)) got.push_back(t);
        std::sort(got.begin(), got.end());
        return got;
    }
    size_t activeMatches()
    {
        size_t n = 0;
        for (const linkwriter::Match &m : sub->matches()) {
            n += m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE ? 1 : 0;
        }
        return n;
    }
};

TEST_F(TwoParticipantKeyedWriterRoom, AWriterPastTheReadersRoomComesInOnceAnotherGoes)
{
    addKeyedTopics();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t oids[3] = {0x80000402, 0x80000502, 0x80000602};
    REDAWeakReference writers[3];
    for (int i = 0; i < 3; ++i) writers[i] = pub->makeWriter(oids[i], true, 2);
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->readerResourceLimits.initialRemoteWriters = 2;
        p->readerResourceLimits.maxRemoteWriters = 2;
    };
    SubscribingSide::LocalReader d = keyedReader(0x80000407);
    const REDAWeakReference reader = sub->makeReader(d);
    ASSERT_EQ(1, announceReader(d.oid, ReaderAnnouncement("K", "K", true, d.port)));
    for (uint32_t oid : oids) {
        ASSERT_EQ(1, announceWriter(oid, WriterAnnouncement("K", "K", true, pub->writerPort)));
    }
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 3u && activeMatches() == 2u; }))
        << pub->matches().size() << " " << activeMatches();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(2u, activeMatches()) << "the third writer stays out";
    EXPECT_EQ(2, sub->subscriptionMatched(reader).currentCount);
    EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
    keyedReaderQueue(reader, &handle, &queue);
    ASSERT_NE(nullptr, handle);
    for (int i = 0; i < 3; ++i) writeKey(writers[i], 10 + i);
    const std::vector<std::pair<uint32_t, int32_t>> first = {{oids[0], 10}, {oids[1], 11}};
    EXPECT_EQ(first, takeUntil(handle, first));
    /* the subscribing side forgets the first writer */
    int reason = 0;
    const MIGRtpsGuid gone = pub->guidOf(oids[0]);
    ASSERT_EQ(1,
              PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone, sub->worker));
    EXPECT_TRUE(eventually([&] { return activeMatches() == 2u && sub->matches().size() == 2u; }))
        << activeMatches() << " of " << sub->matches().size();
    writeKey(writers[2], 22);
    const std::vector<std::pair<uint32_t, int32_t>> later = {{oids[2], 12}, {oids[2], 22}};
    EXPECT_EQ(later, takeUntil(handle, later));
    EXPECT_EQ(2, sub->subscriptionMatched(reader).currentCount);
    EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
}

/* A match table with room for two pairs, full: the subscribing side's
 * (one reader, three remote writers of its topic) or the publishing
 * side's (one writer, three remote readers). Two pairs are matched and
 * the third is refused at the maximum; once one of the two goes, the
 * refused pair is matched and its samples come. The one that went comes
 * back, is refused in turn, and comes in when another goes. The counts
 * and matched statuses stay at the maximum throughout. */
enum class FullTable { READER_SIDE, WRITER_SIDE };

class TwoParticipantMatchTableRoom : public TwoParticipantFixture,
                                     public ::testing::WithParamInterface<FullTable> {
protected:
    bool readerSide() const { return GetParam() == FullTable::READER_SIDE; }
    void adjustSides() override { (readerSide() ? sub->maxMatches : pub->maxMatches) = 2; }
    /* The remote endpoints of the full side: writers of the publishing
     * side, or readers of the subscribing side. */
    static constexpr uint32_t kWriters[3] = {0x80000403, 0x80000503, 0x80000603};
    static constexpr uint32_t kReaders[3] = {0x80000404, 0x80000504, 0x80000604};
    uint32_t remoteOid(int i) const { return readerSide() ? kWriters[i] : kReaders[i]; }
    /* Whether the full side has a matched pair with remote endpoint i. */
    bool matchedWith(int i)
    {
        const std::vector<linkwriter::Match> ms = readerSide() ? sub->matches() : pub->matches();
        return std::any_of(ms.begin(), ms.end(), [&](const linkwriter::Match &m) {
            return m.key.remoteGuid.objectId == remoteOid(i) &&
                   m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        });
    }
    int matchedCount()
    {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += matchedWith(i) ? 1 : 0;
        return n;
    }
    int refused()
    {
        for (int i = 0; i < 3; ++i) {
            if (!matchedWith(i)) return i;
        }
        return -1;
    }
    /* The full side announces remote endpoint i, or forgets it. */
    void announce(int i)
    {
        if (readerSide()) {
            ASSERT_EQ(1, announceWriter(kWriters[i],
                                        WriterAnnouncement("A", "U", true, pub->writerPort)));
        } else {
            ASSERT_EQ(
                1, announceReader(kReaders[i], ReaderAnnouncement("A", "T", true, readerPorts[i])));
        }
    }
    void forget(int i)
    {
        int reason = 0;
        PRESPsService *s = readerSide() ? sub->service : pub->service;
        REDAWorker *worker = readerSide() ? sub->worker : pub->worker;
        const MIGRtpsGuid gone = readerSide() ? pub->guidOf(kWriters[i]) : sub->guidOf(kReaders[i]);
        ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&s->base, &reason, &gone, worker));
    }
    /* The pairs counted and reported on the full side. */
    void expectAtTheMaximum()
    {
        if (readerSide()) {
            EXPECT_EQ(2, sub->service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
            EXPECT_EQ(2, sub->subscriptionMatched(readers[0]).currentCount);
        } else {
            EXPECT_EQ(2, pub->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
            EXPECT_EQ(2, pub->publicationMatched(writers[0]).currentCount);
        }
    }
    /* Remote endpoint i's pair delivers value. */
    void expectDelivered(int i, uint32_t value)
    {
        writeValue(writers[readerSide() ? i : 0], value);
        const REDAWeakReference &reader = readers[readerSide() ? 0 : i];
        std::vector<uint32_t> got;
        EXPECT_TRUE(eventually(
            [&] {
                takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
                    got.push_back(d.a);
                });
                return std::find(got.begin(), got.end(), value) != got.end();
            },
            std::chrono::milliseconds(5000)))
            << "value " << value << " of pair " << i;
    }

    REDAWeakReference writers[3];
    REDAWeakReference readers[3];
    uint32_t readerPorts[3] = {};
};
constexpr uint32_t TwoParticipantMatchTableRoom::kWriters[3];
constexpr uint32_t TwoParticipantMatchTableRoom::kReaders[3];

TEST_P(TwoParticipantMatchTableRoom, ARefusedPairIsMatchedOnceAnotherGoes)
{
    LogCapture log;
    const int writerCount = readerSide() ? 3 : 1;
    const int readerCount = readerSide() ? 1 : 3;
    for (int i = 0; i < writerCount; ++i) writers[i] = pub->makeWriter(kWriters[i], true, 0);
    for (int i = 0; i < readerCount; ++i) {
        SubscribingSide::LocalReader d;
        d.oid = kReaders[i];
        d.port = readerPorts[i] = jixtest::allocateUdpPort();
        readers[i] = sub->makeReader(d);
    }
    /* the endpoints' own link events have run */
    pub->settleEvents();
    sub->settleEvents();
    /* the side that is not full knows every endpoint of the full one */
    for (int i = 0; i < readerCount && readerSide(); ++i) {
        ASSERT_EQ(1,
                  announceReader(kReaders[i], ReaderAnnouncement("A", "T", true, readerPorts[i])));
    }
    for (int i = 0; i < writerCount && !readerSide(); ++i) {
        ASSERT_EQ(1,
                  announceWriter(kWriters[i], WriterAnnouncement("A", "U", true, pub->writerPort)));
    }
    for (int i = 0; i < 3; ++i) announce(i);
    /* and a keyed endpoint of the topic, inconsistent with the keyless
     * local one: counted once, however often the refused pairs are
     * linked again */
    if (readerSide()) {
        ASSERT_EQ(1,
                  announceWriter(0x80000702, WriterAnnouncement("A", "U", true, pub->writerPort)));
    } else {
        ASSERT_EQ(1, announceReader(0x80000707, ReaderAnnouncement("A", "T", true,
                                                                   jixtest::allocateUdpPort())));
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return matchedCount() == 2; })) << matchedCount();
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(2, matchedCount()) << "the third pair stays out";
    EXPECT_TRUE(log.contains("exceed maximum count 2")) << log.text();
    expectAtTheMaximum();
    const auto inconsistent = [&] {
        PRESInconsistentTopicStatus st = {};
        PRESTopic *topic = readerSide() ? sub->readerEnds.topics[0] : pub->writerEnds.topics[0];
        EXPECT_TRUE(PRESTopic_getInconsistentTopicStatus(topic, &st, 0,
                                                         readerSide() ? sub->worker : pub->worker));
        return st.totalCount;
    };
    EXPECT_EQ(1, inconsistent());
    int out = refused();
    ASSERT_GE(out, 0);
    uint32_t value = 100;
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        /* one of the two matched goes: the refused one comes in */
        const int leaving = (out + 1) % 3;
        forget(leaving);
        ASSERT_TRUE(eventually([&] { return matchedWith(out) && !matchedWith(leaving); },
                               std::chrono::milliseconds(5000)))
            << "pair " << out << " still refused\n"
            << log.text();
        pub->settleEvents();
        sub->settleEvents();
        EXPECT_EQ(2, matchedCount());
        expectAtTheMaximum();
        expectDelivered(out, ++value);
        /* and comes back, past the table's room */
        announce(leaving);
        ASSERT_FALSE(HasFatalFailure());
        pub->settleEvents();
        sub->settleEvents();
        EXPECT_FALSE(matchedWith(leaving));
        EXPECT_EQ(2, matchedCount());
        expectAtTheMaximum();
        EXPECT_EQ(1, inconsistent());
        out = leaving;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSides, TwoParticipantMatchTableRoom,
                         ::testing::Values(FullTable::READER_SIDE, FullTable::WRITER_SIDE),
                         [](const ::testing::TestParamInfo<FullTable> &info) {
                             return info.param == FullTable::READER_SIDE ? "ReaderSide"
                                                                         : "WriterSide";
                         });

}  // namespace

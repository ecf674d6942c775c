/* A peer participant lost and found again while its writer streams, end
 * to end over the seeded lossy transport on 127.0.0.1: the publishing
 * side's reliable writer writes rounds of samples to the subscribing
 * side's reader (max_samples kRoom), both of a keyed topic or both of a
 * keyless one; in the middle of a round, with samples still being
 * repaired and some held uncommitted by the reader, the subscribing side removes the publishing participant
 * with its endpoints, as its lease expiry does, and then learns of it
 * again. Each removal leaves every instance without writers, and takes
 * back whatever the lost writer held in the reader: once the reader has
 * taken everything its whole room is free again, and a last round of
 * kRoom samples arrives whole. */
#include "KeyedTestTypePlugin.h"
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/RemoteParticipantRemove.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
/* The reader's max_samples, and the samples of a round. */
constexpr int32_t kRoom = 24;
constexpr int kRounds = 6;

/* The parameter: the keyed writer and reader, else a keyless pair. */
class TwoParticipantPeerLoss : public TwoParticipantFixture,
                               public ::testing::WithParamInterface<bool> {
protected:
    TwoParticipantPeerLoss() { listServicesAtSetUp = true; }
    const bool keyed = GetParam();
    const uint32_t writerOid = keyed ? kKeyedWriter : kWriter;
    const uint32_t readerOid = keyed ? kKeyedReader : kReader;

    void SetUp() override
    {
        useLossyTransport(0x1c);
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        writer = pub->makeWriter(writerOid, true, keyed ? 2 : 0);
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            keepAll(&p->history, &p->resourceLimits);
            p->resourceLimits.initialSamples = kRoom;
            p->resourceLimits.maxSamples = kRoom;
            p->resourceLimits.maxSamplesPerInstance = kRoom;
        };
        SubscribingSide::LocalReader d = keyedReader(readerOid);
        if (!keyed) d.topic = 0;
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announceReader(readerOid, ReaderAnnouncement(keyed ? "K" : "A",
                                                                  keyed ? "K" : "T", true, d.port)));
        ASSERT_NO_FATAL_FAILURE(findWriter());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            queue = rw->queue;
        });
        ASSERT_NE(nullptr, handle);
    }

    void TearDown() override
    {
        const auto leave = [](PRESParticipant *participant, PRESPsService *service,
                              REDAWorker *worker) {
            auto hasGroup = service->base.hasGroup;
            service->base.hasGroup = nullptr;
            EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, kServiceId, worker));
            service->base.hasGroup = hasGroup;
        };
        if (pubServiceAdded) leave(pub->participant, pub->service, pub->worker);
        if (subServiceAdded) leave(sub->participant, sub->service, sub->worker);
        TwoParticipantFixture::TearDown();
    }

    /* The subscribing side learns of the writer (again) and matches it. */
    void findWriter()
    {
        ASSERT_EQ(1, announceWriter(writerOid, WriterAnnouncement(keyed ? "K" : "A",
                                                                  keyed ? "K" : "U", true,
                                                                  pub->writerPort)));
        ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }))
            << pub->matches().size() << " " << sub->matches().size();
        sub->settleEvents();
    }

    /* The subscribing side loses the publishing participant, as the
     * purge does when its lease has run out, and learns of it again. */
    void loseAndFindPeer()
    {
        int reason = 0;
        const MIGRtpsGuid prefix = pub->guidOf(0x1c1);
        ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(sub->participant, &reason,
                                                                           &prefix, sub->worker))
            << reason;
        ASSERT_TRUE(eventually([&] { return sub->matches().empty(); }));
        sub->settleEvents();
    }

    void reassertPeer()
    {
        Announcement a;
        a.property.defaultMulticastLocators.count = 0;
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 0;
        int reason = 0;
        const MIGRtpsGuid prefix = pub->guidOf(0x1c1);
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(sub->participant, &reason,
                                                             &a.property, &prefix, &a.property,
                                                             sub->worker))
            << reason;
        ASSERT_NO_FATAL_FAILURE(findWriter());
    }

    /* Writes kRoom samples of keys 1 to 3 (sequence numbers
     * round * kRoom + 1 on). */
    void writeRound(int round)
    {
        for (int32_t i = 0; i < kRoom; ++i) {
            jixtest::KeyedTestSample s = {};
            s.key = 1 + i % 3;
            const uint32_t value = static_cast<uint32_t>(i);
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(
                             writerHandle(writer), &reason, -1, nullptr, nullptr,
                             keyed ? static_cast<const void *>(&s) : &value, nullptr, pub->worker))
                << "round " << round << " sample " << i << " reason " << reason;
        }
    }

    /* What one take of everything lent: the valid samples' sequence
     * numbers and keys, and the keys of the no-writers notices. */
    struct Taken {
        std::vector<int32_t> values;
        std::set<std::string> instances;        /* of the valid samples */
        std::set<std::string> notAliveNoWriters; /* instances whose notice said so */
        int notices = 0;
    };
    static std::string instanceOf(const PRESLoanedSampleInfo &info)
    {
        return std::string(reinterpret_cast<const char *>(info.instanceHandle.value),
                           sizeof info.instanceHandle.value);
    }
    Taken takeAll()
    {
        Taken t;
        for (;;) {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                                  &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                                  sub->worker))
                << reason;
            if (sampleCount == 0) return t;
            for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
                if (infos[i]->validData) {
                    t.values.push_back(static_cast<int32_t>(infos[i]->publicationSn.low));
                    t.instances.insert(instanceOf(*infos[i]));
                } else {
                    ++t.notices;
                    if (infos[i]->instanceState == 4) {
                        t.notAliveNoWriters.insert(instanceOf(*infos[i]));
                    }
                }
            }
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
    }

    /* The loss of the peer, what the reader holds then, and the peer
     * found again. */
    void loseAndFindPeerAndCheck(int round)
    {
        ASSERT_NO_FATAL_FAILURE(loseAndFindPeer());
        const Taken t = takeAll();
        /* every instance the lost writer wrote has no writers left */
        for (const std::string &instance : t.instances) {
            EXPECT_EQ(1u, t.notAliveNoWriters.count(instance)) << "round " << round;
        }
        EXPECT_EQ(kRoom, freeRoom()) << "round " << round << ": " << t.values.size()
                                     << " samples taken, " << t.notices << " notices";
        ASSERT_NO_FATAL_FAILURE(reassertPeer());
        /* found again, the reader catches up with the writer */
        COMMENDSrWriterServiceWriterRW ww;
        const uint32_t next = static_cast<uint32_t>((round + 1) * kRoom + 1);
        EXPECT_TRUE(eventually(
            [&] {
                takeAll();
                return copySrWriterRecord(pub->service->srWriterService, writerOid,
                                          pub->worker, &ww) &&
                       REDASequenceNumber_isEqual(ww.firstUnackedSn, REDASequenceNumber{0, next});
            },
            std::chrono::milliseconds(30000)))
            << "round " << round << " first unacknowledged " << ww.firstUnackedSn.low << "\n"
            << wireCounts();
    }

    int32_t freeRoom()
    {
        int32_t room = -1;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
            room = keyed ? PRESCstReaderCollator_getFreeCount(
                               static_cast<PRESCstReaderCollator *>(queue), nullptr)
                         : kRoom - PRESPsReaderQueue_getSamplesHeld(
                                       static_cast<PRESPsReaderQueue *>(queue));
        });
        return room;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    void *queue = nullptr; /* a keyed or a keyless reader queue */
};

TEST_P(TwoParticipantPeerLoss, EachLossGivesTheLostWritersSamplesBackAndTheLastRoundArrivesWhole)
{
    LogCapture log;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " " + lossySeeds());
        ASSERT_NO_FATAL_FAILURE(writeRound(round));
        /* some on their way, some arrived, some held for a repair */
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (round % 3)));
        ASSERT_NO_FATAL_FAILURE(loseAndFindPeerAndCheck(round));
    }
    /* the last round, not interrupted, arrives whole */
    const int last = kRounds;
    ASSERT_NO_FATAL_FAILURE(writeRound(last));
    std::vector<int32_t> values;
    EXPECT_TRUE(eventually(
        [&] {
            for (int32_t v : takeAll().values) {
                if (v > last * kRoom) values.push_back(v);
            }
            return values.size() >= static_cast<size_t>(kRoom);
        },
        std::chrono::milliseconds(30000)))
        << values.size() << "\n"
        << wireCounts() << log.text().substr(0, 3000);
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= kRoom; ++i) expected.push_back(last * kRoom + i);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(expected, values) << lossySeeds();
}

/* The peer lost and, before the event that removes its matches has run,
 * announced again with its writer (an announcement that was on its way
 * when the lease ran out): the writer found again is matched, and its
 * next samples arrive. */
TEST_P(TwoParticipantPeerLoss, APeerAnnouncedAgainRightAfterItsLossIsMatchedAgain)
{
    LogCapture log;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int reason = 0;
        const MIGRtpsGuid prefix = pub->guidOf(0x1c1);
        ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(sub->participant, &reason,
                                                                           &prefix, sub->worker))
            << reason;
        ASSERT_NO_FATAL_FAILURE(reassertPeer());
        sub->settleEvents();
        pub->settleEvents();
        EXPECT_EQ(1u, sub->matches().size());
        takeAll();
        ASSERT_NO_FATAL_FAILURE(writeRound(round));
        int32_t taken = 0;
        EXPECT_TRUE(eventually(
            [&] {
                taken += static_cast<int32_t>(takeAll().values.size());
                return taken >= kRoom;
            },
            std::chrono::milliseconds(20000)))
            << taken << " " << sub->matches().size() << "\n"
            << wireCounts() << log.text().substr(0, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyedAndKeyless, TwoParticipantPeerLoss, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Keyed" : "Keyless");
                         });

}  // namespace

/* Exclusive ownership end to end over UDPv4 on 127.0.0.1: two keyed
 * reliable writers of one participant write the same instance to a keyed
 * reliable reader of the other with EXCLUSIVE ownership, keep-last
 * history and max_samples 3. Once the owner's samples fill the reader, a
 * weaker writer's samples, which the reader does not keep, take no room
 * from them; once that writer is announced stronger its next sample takes
 * the instance and replaces the owner's oldest one. */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kOwner = 0x80000402;
constexpr uint32_t kOther = 0x80000502;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr int32_t kMaxSamples = 3;

class TwoParticipantOwnership : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) { p->ownershipKind = 1; };
        owner = pub->makeWriter(kOwner, true, 2);
        other = pub->makeWriter(kOther, true, 2);
        ASSERT_NE(nullptr, writerHandle(owner));
        ASSERT_NE(nullptr, writerHandle(other));
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->ownershipKind = 1;
            p->history.kind = 0;
            p->history.depth = 5;
            p->resourceLimits.initialSamples = kMaxSamples;
            p->resourceLimits.maxSamples = kMaxSamples;
        };
        SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announce(kOwner, 7));
        ASSERT_EQ(1, announce(kOther, 5));
        ReaderAnnouncement r("K", "K", true, d.port);
        r.p.ownershipQosPolicy.kind = 1;
        ASSERT_EQ(1, announceReader(kKeyedReader, r));
        awaitMatches(2u);
        ASSERT_FALSE(HasFatalFailure());
        keyedReaderQueue(reader, &handle, &queue);
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, queue);
    }

    /* The subscribing side learns of writer oid with strength. */
    int announce(uint32_t oid, int32_t strength)
    {
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        w.p.ownershipQosPolicy.kind = 1;
        w.p.strength = strength;
        return announceWriter(oid, w);
    }

    void write(const REDAWeakReference &writer, int32_t key)
    {
        jixtest::KeyedTestSample s = {};
        s.key = key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writer), &reason, -1, nullptr, nullptr,
                                                &s, nullptr, pub->worker))
            << reason;
    }

    /* Waits until the reader's queue has committed every sample up to sn
     * of writer oid (kept or not). */
    bool awaitCommitted(uint32_t oid, uint32_t sn)
    {
        const MIGRtpsGuid guid = pub->guidOf(oid);
        return eventually([&] {
            bool done = false;
            sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
                const PRESCstReaderCollatorRemoteWriterQueue *w =
                    PRESCstReaderCollator_findRemoteWriterQueue(queue, &guid);
                done = w != nullptr && w->nextCommittalSn.high == 0 && w->nextCommittalSn.low > sn;
            });
            return done;
        });
    }

    /* What the reader holds, oldest first: "writer object id:number" of
     * each sample with data; take or only read. */
    std::vector<std::string> held(bool take)
    {
        std::vector<std::string> got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                              &infoCount, take ? 1 : 0, -1, -1, -1, -1, -1, -1,
                                              nullptr, sub->worker));
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            const PRESLoanedSampleInfo *in = infos[i];
            if (!in->validData) continue;
            uint32_t oid = 0;
            for (int b = 12; b < 16; ++b) oid = oid << 8 | in->publicationHandle.value[b];
            char text[32];
            std::snprintf(text, sizeof text, "%x:%u", oid, in->publicationSn.low);
            got.push_back(text);
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
        return got;
    }

    REDAWeakReference owner = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
};

TEST_F(TwoParticipantOwnership, AWeakerWritersSamplesTakeNoRoomFromTheOwners)
{
    LogCapture log;
    for (int i = 0; i < kMaxSamples; ++i) ASSERT_NO_FATAL_FAILURE(write(owner, 1));
    ASSERT_TRUE(awaitCommitted(kOwner, 3)) << wireCounts();
    const std::vector<std::string> owners = {"80000402:1", "80000402:2", "80000402:3"};
    EXPECT_EQ(owners, held(false));

    /* the weaker writer's samples are not kept, nor do they make room */
    ASSERT_NO_FATAL_FAILURE(write(other, 1));
    ASSERT_NO_FATAL_FAILURE(write(other, 1));
    ASSERT_TRUE(awaitCommitted(kOther, 2)) << wireCounts();
    EXPECT_EQ(owners, held(false)) << log.text();
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->statuses.sampleLost.totalCount);
        EXPECT_EQ(0, rw->statuses.sampleRejected.totalCount);
    });

    /* announced stronger, its next sample takes the instance and replaces
     * the owner's oldest */
    ASSERT_EQ(1, announce(kOther, 9));
    sub->settleEvents();
    ASSERT_NO_FATAL_FAILURE(write(other, 1));
    ASSERT_TRUE(awaitCommitted(kOther, 3)) << wireCounts();
    EXPECT_EQ(std::vector<std::string>({"80000402:2", "80000402:3", "80000502:3"}), held(true));
    sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
        const MIGRtpsGuid strong = pub->guidOf(kOther);
        const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(1);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        ASSERT_NE(nullptr, e);
        ASSERT_NE(nullptr, e->registeredInstance);
        EXPECT_EQ(0, MIGRtpsGuid_compare(&strong, &e->registeredInstance->ownerGuid));
        EXPECT_EQ(9, e->registeredInstance->ownerStrength);
    });
}

}  // namespace

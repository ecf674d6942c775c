/* Exclusive ownership end to end over UDPv4 on 127.0.0.1: two reliable
 * writers of one participant write the same instance (of a keyed topic, or
 * the one of a keyless topic) to a reliable reader of the other with
 * EXCLUSIVE ownership, keep-last history and max_samples 3. Once the owner's samples fill the reader, a
 * weaker writer's samples, which the reader does not keep, take no room
 * from them; once that writer is announced stronger its next sample takes
 * the instance and replaces the owner's oldest one. */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kMaxSamples = 3;

/* The parameter: a keyed topic, else a keyless one. */
class TwoParticipantOwnership : public TwoParticipantFixture,
                                public ::testing::WithParamInterface<bool> {
protected:
    const bool keyed = GetParam();
    const uint32_t kOwner = keyed ? 0x80000402 : 0x80000603;
    const uint32_t kOther = keyed ? 0x80000502 : 0x80000703;
    const uint32_t kReaderOid = keyed ? 0x80000407 : kReader;
    const int topic = keyed ? 2 : 0;

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) { p->ownershipKind = 1; };
        owner = pub->makeWriter(kOwner, true, topic);
        other = pub->makeWriter(kOther, true, topic);
        ASSERT_NE(nullptr, writerHandle(owner));
        ASSERT_NE(nullptr, writerHandle(other));
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->ownershipKind = 1;
            p->history.kind = 0;
            p->history.depth = 5;
            p->resourceLimits.initialSamples = kMaxSamples;
            p->resourceLimits.maxSamples = kMaxSamples;
        };
        SubscribingSide::LocalReader d = keyedReader(kReaderOid);
        d.topic = topic;
        reader = sub->makeReader(d);
        ASSERT_EQ(1, announce(kOwner, 7));
        ASSERT_EQ(1, announce(kOther, 5));
        ReaderAnnouncement r(keyed ? "K" : "A", keyed ? "K" : "T", true, d.port);
        r.p.ownershipQosPolicy.kind = 1;
        ASSERT_EQ(1, announceReader(kReaderOid, r));
        awaitMatches(2u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            queue = rw->queue;
        });
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, queue);
    }

    /* The subscribing side learns of writer oid with strength. */
    int announce(uint32_t oid, int32_t strength)
    {
        WriterAnnouncement w(keyed ? "K" : "A", keyed ? "K" : "U", true, pub->writerPort);
        w.p.ownershipQosPolicy.kind = 1;
        w.p.strength = strength;
        return announceWriter(oid, w);
    }

    /* A sample of instance 1 (a keyless writer writes 1). */
    void write(const REDAWeakReference &writer)
    {
        jixtest::KeyedTestSample s = {};
        s.key = 1;
        const uint32_t value = 1;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writer), &reason, -1, nullptr, nullptr,
                                                keyed ? static_cast<const void *>(&s) : &value,
                                                nullptr, pub->worker))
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
                REDASequenceNumber next = {-1, 0};
                if (keyed) {
                    const PRESCstReaderCollatorRemoteWriterQueue *w =
                        PRESCstReaderCollator_findRemoteWriterQueue(
                            static_cast<PRESCstReaderCollator *>(queue), &guid);
                    if (w != nullptr) next = w->nextCommittalSn;
                } else {
                    const PRESPsReaderQueueRemoteWriterQueue *w =
                        PRESPsReaderQueue_findRemoteWriterQueue(
                            static_cast<PRESPsReaderQueue *>(queue), &guid);
                    if (w != nullptr) next = w->nextCommittalSn;
                }
                done = next.high == 0 && next.low > sn;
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
    void *queue = nullptr; /* a keyed or a keyless reader queue */
};

TEST_P(TwoParticipantOwnership, AWeakerWritersSamplesTakeNoRoomFromTheOwners)
{
    LogCapture log;
    for (int i = 0; i < kMaxSamples; ++i) ASSERT_NO_FATAL_FAILURE(write(owner));
    ASSERT_TRUE(awaitCommitted(kOwner, 3)) << wireCounts();
    char a[3][16], b[16];
    for (uint32_t sn = 1; sn <= 3; ++sn) std::snprintf(a[sn - 1], sizeof a[0], "%x:%u", kOwner, sn);
    std::snprintf(b, sizeof b, "%x:3", kOther);
    const std::vector<std::string> owners = {a[0], a[1], a[2]};
    EXPECT_EQ(owners, held(false));

    /* the weaker writer's samples are not kept, nor do they make room */
    ASSERT_NO_FATAL_FAILURE(write(other));
    ASSERT_NO_FATAL_FAILURE(write(other));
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
    ASSERT_NO_FATAL_FAILURE(write(other));
    ASSERT_TRUE(awaitCommitted(kOther, 3)) << wireCounts();
    EXPECT_EQ(std::vector<std::string>({a[1], a[2], b}), held(true));
    sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
        const MIGRtpsGuid strong = pub->guidOf(kOther);
        const MIGRtpsGuid *ownerGuid = nullptr;
        int32_t strength = 0;
        if (keyed) {
            const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(1);
            PRESCstReaderCollatorKeyedEntry *e =
                PRESCstReaderCollator_findInstance(static_cast<PRESCstReaderCollator *>(queue), &k);
            ASSERT_NE(nullptr, e);
            ASSERT_NE(nullptr, e->registeredInstance);
            ownerGuid = &e->registeredInstance->ownerGuid;
            strength = e->registeredInstance->ownerStrength;
        } else {
            ownerGuid =
                PRESPsReaderQueue_getOwner(static_cast<PRESPsReaderQueue *>(queue), &strength);
        }
        EXPECT_EQ(0, MIGRtpsGuid_compare(&strong, ownerGuid));
        EXPECT_EQ(9, strength);
    });
}

INSTANTIATE_TEST_SUITE_P(KeyedAndKeyless, TwoParticipantOwnership, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Keyed" : "Keyless");
                         });

}  // namespace

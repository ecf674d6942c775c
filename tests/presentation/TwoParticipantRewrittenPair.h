/* A reliable pair, keyless or keyed, of the two-participant fixture whose
 * publishing side's transport rewrites every message it sends (the first
 * copy and every repair alike), as a faulty peer would send it; the tests
 * of what a reader does with what it can never take share it. Owns the
 * rewrite: TearDown takes it off before the sides go. */
#ifndef TESTS_PRESENTATION_TWOPARTICIPANTREWRITTENPAIR_H
#define TESTS_PRESENTATION_TWOPARTICIPANTREWRITTENPAIR_H

#include "KeyedTestTypePlugin.h"
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsWriterBatch.h"

#include "reliability/SrWriterRecords.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twoparticipants {

inline uint32_t rewrittenReadU32(const std::string &o, size_t at, bool little)
{
    const auto *p = reinterpret_cast<const unsigned char *>(o.data() + at);
    return little ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                  : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

class RewrittenPairFixture : public TwoParticipantFixture {
protected:
    static constexpr uint32_t kKeyedWriter = 0x80000602;
    static constexpr uint32_t kKeyedReader = 0x80000607;

    /* Rewrites one message sent by the writer of object id oid. Returns:
     * the submessages it changed. */
    using Rewrite = std::function<int(std::string *, uint32_t oid)>;

    /* Makes the pair (keyed: an instance per value), waits for the match
     * and installs rewrite on the publishing side's transport. */
    void openPair(bool keyedPair, const char *rewrittenLabel, Rewrite rewrite)
    {
        keyed_ = keyedPair;
        label = rewrittenLabel;
        if (keyed_) {
            /* on top of what the test asked for its writers */
            pub->moreWriterProperty =
                [more = pub->moreWriterProperty](PRESPsServiceWriterProperty *p) {
                    if (more) more(p);
                    p->resourceLimits.maxInstances = 16;
                };
            /* on top of what the test asked for its readers */
            sub->moreReaderProperty =
                [more = sub->moreReaderProperty](PRESPsServiceReaderProperty *p) {
                    if (more) more(p);
                    p->resourceLimits.maxInstances = 16;
                };
            addKeyedTopics();
            ASSERT_FALSE(HasFatalFailure());
            writerOid = kKeyedWriter;
            writer = pub->makeWriter(kKeyedWriter, true, 2);
            SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
            reader = sub->makeReader(d);
            ASSERT_EQ(1, announceWriter(kKeyedWriter,
                                        WriterAnnouncement("K", "K", true, pub->writerPort)));
            ASSERT_EQ(1, announceReader(kKeyedReader, ReaderAnnouncement("K", "K", true, d.port)));
        } else {
            writerOid = kWriter;
            writer = pub->makeWriter(kWriter, true, 0);
            SubscribingSide::LocalReader d;
            d.oid = kReader;
            d.port = jixtest::allocateUdpPort();
            reader = sub->makeReader(d);
            ASSERT_EQ(1,
                      announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
            ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
        }
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        auto count = rewrites;
        const uint32_t oid = writerOid;
        jixtest::LossyTransport_setRewrite(
            pub->transport(), [count, oid, rewrite](std::string *o) { *count += rewrite(o, oid); });
    }
    void TearDown() override
    {
        if (pub != nullptr) jixtest::LossyTransport_setRewrite(pub->transport(), {});
        TwoParticipantFixture::TearDown();
    }

    /* Writes the values through the writer's batch (keyed: each the key of
     * its own instance); with flush, the batch then goes as it stands. */
    void writeThroughBatch(const std::vector<uint32_t> &values, bool flush = false)
    {
        PRESPsWriter *w = writerHandle(writer);
        ASSERT_NE(nullptr, w);
        for (uint32_t v : values) {
            jixtest::KeyedTestSample keyedSample = {};
            keyedSample.key = static_cast<int32_t>(v);
            const void *data = keyed_ ? static_cast<const void *>(&keyedSample) : &v;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                         nullptr, nullptr, data, nullptr, nullptr,
                                                         pub->worker))
                << v << " " << std::hex << reason;
        }
        if (flush) {
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, pub->worker))
                << std::hex << reason;
        }
    }

    /* Takes what has arrived, appending each valid sample's value (the
     * keyed sample's key) to taken. */
    void takeArrived()
    {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        ASSERT_EQ(
            1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos, &infoCount,
                                        1, -1, -1, -1, -1, -1, -1, nullptr, sub->worker));
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            if (infos[i] == nullptr || !infos[i]->validData) continue;
            taken.push_back(keyed_
                                ? static_cast<uint32_t>(
                                      static_cast<jixtest::KeyedTestSample *>(samples[i])->key)
                                : static_cast<uint32_t>(static_cast<psrq::Data *>(samples[i])->a));
        }
        if (sampleCount > 0 || infoCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
    }

    /* The reliable writer's first sequence number not acknowledged. */
    uint32_t firstUnacknowledged()
    {
        COMMENDSrWriterServiceWriterRW rw;
        if (!copySrWriterRecord(pub->service->srWriterService, writerOid, pub->worker, &rw)) {
            return 0;
        }
        return rw.firstUnackedSn.high == 0 ? rw.firstUnackedSn.low : 0;
    }

    /* The reader's sample-lost status (its read checked). */
    PRESSampleLostStatus lostStatus()
    {
        PRESSampleLostStatus lost = {};
        EXPECT_EQ(1, PRESPsReader_getSampleLostStatus(handle, &lost, 0, sub->worker));
        return lost;
    }

    std::string state()
    {
        PRESSampleLostStatus lost = {};
        PRESPsReader_getSampleLostStatus(handle, &lost, 0, sub->worker);
        std::string values;
        for (uint32_t v : taken) values += " " + std::to_string(v);
        return std::string(label) + " " + std::to_string(rewrites->load()) +
               ", first unacknowledged " + std::to_string(firstUnacknowledged()) + ", lost " +
               std::to_string(lost.totalCount) + " (reason " + std::to_string(lost.lastReason) +
               "), taken" + values + "\n" + wireCounts();
    }

    uint32_t writerOid = 0;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    /* the submessages the rewrite changed */
    std::shared_ptr<std::atomic<int>> rewrites = std::make_shared<std::atomic<int>>(0);
    std::vector<uint32_t> taken;

private:
    bool keyed_ = false;
    const char *label = "rewritten";
};

}  // namespace twoparticipants

#endif

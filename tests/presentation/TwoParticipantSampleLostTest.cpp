/* Two participants over the seeded lossy transport: a reliable writer
 * whose keep-last history (depth 2) lets go of samples before the reader
 * has them all, and a reliable reader, keyless (topic "A") or keyed (topic
 * "K", one instance), whose listener hears SAMPLE_LOST. Every sample
 * written is either taken by the application or counted lost, once: the
 * lost ones the writer announces with a heartbeat past them, and also the
 * ones that arrived past such a gap and that the reader's queue drops
 * with it. The listener is called once per change, with the change it is
 * told adding up to the total, and reads its reader's status from inside. */
#include "TwoParticipantFixture.h"

#include "KeyedTestTypePlugin.h"

#include "presentation/PsServiceEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr int kWritten = 60;

/* The reader's SAMPLE_LOST listener: what each call was told, and whether
 * the status could be read from inside. */
struct LostListener {
    PRESPsReaderListener base = {};
    std::mutex mutex;
    int calls = 0;
    int64_t changes = 0;
    int32_t lastReason = -1;
    int readsInside = 0;

    static void onSampleLost(PRESPsReaderListener *l, PRESPsReader *reader,
                             const PRESSampleLostStatus *status, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<LostListener *>(l);
        PRESSampleLostStatus inside = {};
        const int read = PRESPsReader_getSampleLostStatus(reader, &inside, 0, worker);
        std::lock_guard<std::mutex> g(self->mutex);
        ++self->calls;
        self->changes += status->totalCountChange;
        self->lastReason = status->lastReason;
        self->readsInside += read;
    }
    LostListener() { base.onSampleLost = onSampleLost; }
};

class TwoParticipantSampleLost : public TwoParticipantFixture,
                                 public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        useLossyTransport(41);
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        keyed = GetParam();
        if (keyed) {
            addKeyedTopics();
            ASSERT_FALSE(HasFatalFailure());
        }
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->history.kind = 0;
            p->history.depth = 2;
        };
        writer = keyed ? pub->makeWriter(kKeyedWriter, true, 2) : pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d = keyedReader(keyed ? kKeyedReader : kReader);
        if (!keyed) d.topic = 0;
        reader = sub->makeReader(d);
        const char *topic = keyed ? "K" : "A";
        ASSERT_EQ(
            1, announceWriter(keyed ? kKeyedWriter : kWriter,
                              WriterAnnouncement(topic, keyed ? "K" : "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(keyed ? kKeyedReader : kReader,
                                    ReaderAnnouncement(topic, keyed ? "K" : "T", true, d.port)));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        int reason = 0;
        ASSERT_EQ(1,
                  PRESPsService_setLocalEndpointListener(
                      &sub->service->base, &reason, reinterpret_cast<PRESLocalEndpoint *>(handle),
                      &lost.base, PRES_STATUS_SAMPLE_LOST, sub->worker))
            << reason;
    }

    void write(uint32_t value)
    {
        if (!keyed) {
            writeValue(writer, value);
            return;
        }
        PRESPsWriter *w = writerHandle(writer);
        ASSERT_NE(nullptr, w);
        jixtest::KeyedTestSample sample = {};
        sample.key = 1;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &sample, nullptr,
                                                pub->worker))
            << reason;
    }

    /* Takes what arrived, keeping each sample's sequence number. */
    void takeArrived()
    {
        for (;;) {
            psrq::Data d = {};
            jixtest::KeyedTestSample k = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            void *sample = keyed ? static_cast<void *>(&k) : &d;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(handle, &count, sample, &info, sub->worker));
            if (count == 0) return;
            EXPECT_TRUE(taken.insert(info.publicationSn.low).second)
                << "sample " << info.publicationSn.low << " taken twice";
        }
    }

    PRESSampleLostStatus lostStatus()
    {
        PRESSampleLostStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getSampleLostStatus(handle, &s, 0, sub->worker));
        return s;
    }

    bool keyed = false;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    LostListener lost;
    std::set<uint32_t> taken;
};

TEST_P(TwoParticipantSampleLost, EverySampleIsTakenOrCountedLostOnce)
{
    SCOPED_TRACE(lossySeeds());
    for (int i = 0; i < kWritten; ++i) {
        write(100 + static_cast<uint32_t>(i));
        ASSERT_FALSE(HasFatalFailure());
        /* a pause now and then, so that heartbeats pass samples the
         * writer let go of */
        if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string state;
    const bool settled = eventually(
        [&] {
            takeArrived();
            const PRESSampleLostStatus s = lostStatus();
            state =
                "taken " + std::to_string(taken.size()) + " lost " + std::to_string(s.totalCount);
            return static_cast<int>(taken.size()) + s.totalCount >= kWritten &&
                   taken.count(kWritten) == 1;
        },
        std::chrono::milliseconds(15000));
    EXPECT_TRUE(settled) << state << "\n" << wireCounts();
    const PRESSampleLostStatus s = lostStatus();
    EXPECT_EQ(kWritten, static_cast<int>(taken.size()) + s.totalCount) << state;
    EXPECT_GT(s.totalCount, 0) << "nothing was lost";
    std::lock_guard<std::mutex> g(lost.mutex);
    EXPECT_EQ(s.totalCount, lost.changes) << "the changes the listener was told";
    EXPECT_EQ(0, s.totalCountChange) << "the listener took every change";
    EXPECT_GE(lost.calls, 1);
    EXPECT_LE(lost.calls, s.totalCount);
    EXPECT_EQ(1, lost.lastReason) << "lost by the writer";
    EXPECT_EQ(lost.calls, lost.readsInside);
}

INSTANTIATE_TEST_SUITE_P(KeylessAndKeyed, TwoParticipantSampleLost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Keyed" : "Keyless");
                         });

}  // namespace

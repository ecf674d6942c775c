/* The reliability loop end to end: a reliable writer and a reliable reader
 * on two running facades (receive threads, event threads, the real clock)
 * over UDP on 127.0.0.1, through the seeded lossy wrapper of the UDPv4
 * transport, matched by direct assertion. Every sample must reach the
 * reader exactly once (one onNewData per sequence number), be released in
 * order as the received set's lead passes it with its checksum intact, and
 * the writer must report its first unacknowledged number past the last
 * sample. The capture of every datagram the transport put on the wire is
 * decoded by tshark. */
#include "reliability/ReliableLoopFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace reliableloop;

uint32_t fnv1a(const char *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(p[i]);
        h *= 16777619u;
    }
    return h;
}

/* The serialized sample of number sn: the CDR_LE encapsulation header,
 * "sn=<sn>;", filler of a length that depends on sn (so neighbours differ
 * in size) up to about size octets, and the FNV-1a checksum of everything
 * before it, little-endian. */
std::string samplePayload(int64_t sn, size_t size)
{
    std::string s("\x00\x01\x00\x00", 4);
    s += "sn=" + std::to_string(sn) + ";";
    const size_t body = size + static_cast<size_t>(sn % 7);
    for (size_t i = s.size(); i < body; ++i) s.push_back(static_cast<char>('a' + (sn + i) % 26));
    const uint32_t h = fnv1a(s.data(), s.size());
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(h >> (8 * i)));
    return s;
}

/* Returns: the number a payload names when its checksum holds, else -1. */
int64_t checkedNumber(const std::string &p)
{
    if (p.size() < 12 || p.compare(4, 3, "sn=") != 0) return -1;
    const size_t body = p.size() - 4;
    uint32_t h = 0;
    for (int i = 3; i >= 0; --i) h = h << 8 | static_cast<uint8_t>(p[body + i]);
    if (h != fnv1a(p.data(), body)) return -1;
    return std::stoll(p.substr(7, p.find(';') - 7));
}

/* The subscription side for a reader whose listeners run on the reader
 * facade's receive and event threads: every onNewData is counted by
 * number and kept until the received set's lead passes it, then released
 * in order. Guarded by a mutex. */
class ReleasingSubscriber {
public:
    ReleasingSubscriber()
    {
        samples.onNewData = onNewData;
        samples.onLostData = onLostData;
        samples.onCommitData = onCommitData;
        samples.onGetFreeCount = onGetFreeCount;
        fillIdleReaderSlots(&samples, &activity, this);
    }
    ReleasingSubscriber(const ReleasingSubscriber &) = delete;
    ReleasingSubscriber &operator=(const ReleasingSubscriber &) = delete;

    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;

    std::vector<std::string> released()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }
    std::map<int64_t, int> newDataCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int lostCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }
    size_t releasedCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_.size();
    }

private:
    static ReleasingSubscriber *of(const void *param)
    {
        return static_cast<ReleasingSubscriber *>(const_cast<void *>(param));
    }
    /* Under the mutex: moves what lies below the lead to the released list. */
    void releaseBelow(const COMMENDBitmap *received)
    {
        if (received == nullptr) return;
        releaseBelow(REDASequenceNumber_toInt64(COMMENDBitmap_getLead(received)));
    }
    void releaseBelow(int64_t lead)
    {
        while (!pending_.empty() && pending_.begin()->first < lead) {
            released_.push_back(pending_.begin()->second);
            pending_.erase(pending_.begin());
        }
    }

    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                         const REDASequenceNumber *next, MIGGeneratorSample *sample, int,
                         const JIXNtpTime *, const void *, REDAWorker *)
    {
        ReleasingSubscriber *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->mutex_);
        const int64_t sn = REDASequenceNumber_toInt64(&sample->sn);
        ++me->calls_[sn];
        std::string payload;
        if (sample->serializedData != nullptr && sample->serializedData->pointer != nullptr) {
            payload.assign(sample->serializedData->pointer,
                           static_cast<size_t>(sample->serializedData->length));
        }
        me->pending_[sn] = payload;
        /* The reader calls before it moves its lead; the first number
         * still missing is where the lead goes when this one is taken. */
        if (next != nullptr) {
            me->releaseBelow(REDASequenceNumber_toInt64(next));
        } else {
            me->releaseBelow(received);
        }
        return 1;
    }
    static void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received, int,
                           const JIXNtpTime *, int, const void *, REDAWorker *)
    {
        ReleasingSubscriber *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->mutex_);
        ++me->lost_;
        me->releaseBelow(received);
    }
    static void onCommitData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received, int,
                             const JIXNtpTime *, const void *, REDAWorker *)
    {
        ReleasingSubscriber *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->releaseBelow(received);
    }
    static uint32_t onGetFreeCount(const COMMENDReaderSampleListener *, const void *,
                                   REDAWorker *)
    {
        return 100000;
    }

    std::mutex mutex_;
    std::map<int64_t, std::string> pending_;
    std::vector<std::string> released_;
    std::map<int64_t, int> calls_;
    int lost_ = 0;
};

/* One run of the loop. */
struct LoopCase {
    const char *name;
    uint64_t seed;
    int dropPercent;
    int duplicatePercent;
    int reorderPercent;
    int delayPercent;
    int samples;
    size_t sampleSize;
    bool asynchronous = false;
    int32_t fragmentSizeLimit = -1; /* of an asynchronous writer; -1 none */
    int64_t snBase = 0;             /* the samples are numbered snBase + 1 on */
    uint32_t epoch = 0;             /* the first HEARTBEAT, ACKNACK and NACK_FRAG count */
};

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name << " (" << c.samples << " samples of " << c.sampleSize << " octets, "
        << (c.asynchronous ? "asynchronous" : "synchronous") << ")";
}

class ReliableLoopLossyTest : public ReliableLoopFixture {
protected:
    void SetUp() override
    {
        ReliableLoopFixture::SetUp();
        readerSamples = &subscriber.samples;
        readerActivity = &subscriber.activity;
    }

    void startLoop(const LoopCase &c)
    {
        LoopSettings s;
        s.lossy.seed = c.seed;
        s.lossy.dropPercent = c.dropPercent;
        s.lossy.duplicatePercent = c.duplicatePercent;
        s.lossy.reorderPercent = c.reorderPercent;
        s.lossy.delayPercent = c.delayPercent;
        s.captureName = c.name;
        s.asynchronous = c.asynchronous;
        s.fragmentSizeLimit = c.fragmentSizeLimit;
        ReliableLoopFixture::startLoop(s);
    }

    /* Waits for the loop to close and checks what the reader released. */
    void expectEverySampleOnceInOrder(int count)
    {
        const std::string replay = jixtest::LossyTransport_describe(udp);
        waitAcknowledged(count, replay);
        EXPECT_TRUE(eventually([&] { return subscriber.releasedCount() >= size_t(count); },
                               std::chrono::milliseconds(5000)))
            << replay;
        const std::vector<std::string> got = subscriber.released();
        ASSERT_EQ(size_t(count), got.size()) << replay;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(i + 1, checkedNumber(got[i])) << replay << ": released #" << i;
        }
        const std::map<int64_t, int> calls = subscriber.newDataCalls();
        EXPECT_EQ(size_t(count), calls.size()) << replay;
        if (!calls.empty()) {
            EXPECT_EQ(snBase + 1, calls.begin()->first) << replay;
            EXPECT_EQ(snBase + count, calls.rbegin()->first) << replay;
        }
        for (const auto &e : calls) EXPECT_EQ(1, e.second) << replay << ": onNewData of " << e.first;
        EXPECT_EQ(0, subscriber.lostCalls()) << replay;
        const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
        /* The case did what it names. */
        EXPECT_EQ(dropExpected, counts.dropped > 0) << replay;
        EXPECT_EQ(duplicatesExpected, counts.duplicated > 0) << replay;
        EXPECT_EQ(reorderExpected, counts.reordered + counts.delayed > 0) << replay;
    }

    ReleasingSubscriber subscriber;
    bool dropExpected = true;
    bool duplicatesExpected = false;
    bool reorderExpected = false;
};

class ReliableLoop : public ReliableLoopLossyTest,
                     public ::testing::WithParamInterface<LoopCase> {
protected:
    void run()
    {
        const LoopCase &c = GetParam();
        dropExpected = c.dropPercent > 0;
        duplicatesExpected = c.duplicatePercent > 0;
        reorderExpected = c.reorderPercent > 0 || c.delayPercent > 0;
        snBase = c.snBase;
        if (c.epoch != 0) {
            const uint32_t epoch = c.epoch;
            tuneWriter = [epoch](COMMENDSrWriterServiceWriterProperty *p) {
                p->initialHeartbeatEpoch = epoch;
            };
            tuneReader = [epoch](COMMENDReaderServiceReaderProperty *p) {
                p->initialAckEpoch = static_cast<int32_t>(epoch);
            };
        }
        ASSERT_NO_FATAL_FAILURE(startLoop(c));
        const size_t size = c.sampleSize;
        ASSERT_NO_FATAL_FAILURE(
            writeSamples(c.samples, [size](int64_t n) { return samplePayload(n, size); }));
        expectEverySampleOnceInOrder(c.samples);
    }
};

std::string caseName(const ::testing::TestParamInfo<LoopCase> &info)
{
    return std::string(info.param.name);
}

class SynchronousSmallSamples : public ReliableLoop {};

TEST_P(SynchronousSmallSamples, EverySampleArrivesOnceInOrder) { run(); }

INSTANTIATE_TEST_SUITE_P(
    ReliableLoopLoss, SynchronousSmallSamples,
    ::testing::Values(LoopCase{"drop10_seed1", 1, 10, 0, 0, 0, 100, 48},
                      LoopCase{"drop10_seed7", 7, 10, 0, 0, 0, 100, 48},
                      LoopCase{"drop20_seed2", 2, 20, 0, 0, 0, 100, 48},
                      LoopCase{"drop20_seed11", 11, 20, 0, 0, 0, 100, 48},
                      LoopCase{"drop30_seed3", 3, 30, 0, 0, 0, 100, 48},
                      LoopCase{"drop30_seed13", 13, 30, 0, 0, 0, 100, 48}),
    caseName);

/* Copies and held or late datagrams on top of the loss: DATA, HEARTBEATs
 * and ACKNACKs come twice or after later ones. */
class DisorderedSmallSamples : public ReliableLoop {};

TEST_P(DisorderedSmallSamples, EverySampleArrivesOnceInOrder) { run(); }

INSTANTIATE_TEST_SUITE_P(
    ReliableLoopDisorder, DisorderedSmallSamples,
    ::testing::Values(LoopCase{"dup20_seed4", 4, 10, 20, 0, 0, 100, 48},
                      LoopCase{"reorder20_seed5", 5, 10, 0, 20, 0, 100, 48},
                      LoopCase{"all_seed6", 6, 20, 10, 10, 10, 100, 48},
                      LoopCase{"all_seed9", 9, 20, 10, 10, 10, 100, 48}),
    caseName);

/* An asynchronous writer: new samples and repairs go out as jobs through
 * a real token bucket on the publisher thread. */
class AsynchronousSmallSamples : public ReliableLoop {};

TEST_P(AsynchronousSmallSamples, EverySampleArrivesOnceInOrder) { run(); }

INSTANTIATE_TEST_SUITE_P(
    ReliableLoopLoss, AsynchronousSmallSamples,
    ::testing::Values(LoopCase{"drop10_seed21", 21, 10, 0, 0, 0, 100, 48, true},
                      LoopCase{"drop20_seed22", 22, 20, 0, 0, 0, 100, 48, true},
                      LoopCase{"drop30_seed23", 23, 30, 0, 0, 0, 100, 48, true},
                      LoopCase{"all_seed24", 24, 20, 10, 10, 10, 100, 48, true}),
    caseName);

/* 200 kB samples of an asynchronous writer, sent as DATA_FRAG of 8000
 * octets; lost fragments are asked for with NACK_FRAG and repaired. */
class AsynchronousLargeSamples : public ReliableLoop {
protected:
    void SetUp() override
    {
        ReliableLoop::SetUp();
        wantedSubmessages = {"0x16", "0x07", "0x06", "0x12"};
    }
};

TEST_P(AsynchronousLargeSamples, EverySampleArrivesOnceInOrder) { run(); }

INSTANTIATE_TEST_SUITE_P(
    ReliableLoopLoss, AsynchronousLargeSamples,
    ::testing::Values(LoopCase{"drop10_seed31", 31, 10, 0, 0, 0, 12, 200000, true, 8000},
                      LoopCase{"drop20_seed32", 32, 20, 0, 0, 0, 12, 200000, true, 8000},
                      LoopCase{"all_seed33", 33, 10, 10, 10, 10, 12, 200000, true, 8000}),
    caseName);

/* Numbers and counts at their limits: a writer whose history's last
 * number lies just below the low word's wrap, or near the largest number a
 * writer may use, so that the samples, their repairs, the ACKNACK sets and
 * the HEARTBEAT ranges straddle it; and HEARTBEAT, ACKNACK and NACK_FRAG
 * counts that start just below the signed and the unsigned wrap, so that
 * every later count is one that wrapped. */
class SamplesAtTheLimits : public ReliableLoop {
protected:
    void SetUp() override
    {
        ReliableLoop::SetUp();
        if (GetParam().fragmentSizeLimit > 0) wantedSubmessages = {"0x16", "0x07", "0x06", "0x12"};
    }
};

TEST_P(SamplesAtTheLimits, EverySampleArrivesOnceInOrder) { run(); }

constexpr int64_t kBelowLowWrap = 0xFFFFFFFFll - 50;
constexpr int64_t kBelowLargest = INT64_MAX - 102;

INSTANTIATE_TEST_SUITE_P(
    ReliableLoopLimits, SamplesAtTheLimits,
    ::testing::Values(
        LoopCase{"lowWord_drop20_seed1", 1, 20, 0, 0, 0, 100, 48, false, -1, kBelowLowWrap},
        LoopCase{"lowWord_all_seed6", 6, 20, 10, 10, 10, 100, 48, false, -1, kBelowLowWrap},
        LoopCase{"lowWord_async_seed24", 24, 20, 10, 10, 10, 100, 48, true, -1, kBelowLowWrap},
        LoopCase{"lowWord_fragments_seed33", 33, 10, 10, 10, 10, 12, 200000, true, 8000,
                 0xFFFFFFFFll - 6},
        LoopCase{"largest_drop20_seed2", 2, 20, 0, 0, 0, 100, 48, false, -1, kBelowLargest},
        LoopCase{"largest_all_seed9", 9, 20, 10, 10, 10, 100, 48, false, -1, kBelowLargest},
        LoopCase{"largest_async_seed22", 22, 20, 10, 10, 10, 100, 48, true, -1, kBelowLargest},
        LoopCase{"largest_fragments_seed31", 31, 10, 0, 0, 0, 12, 200000, true, 8000,
                 INT64_MAX - 14},
        LoopCase{"signedCounts_all_seed6", 6, 20, 10, 10, 10, 100, 48, false, -1, 0, 0x7FFFFFF8u},
        LoopCase{"unsignedCounts_all_seed9", 9, 20, 10, 10, 10, 100, 48, false, -1, 0, 0xFFFFFFF8u},
        LoopCase{"signedCounts_fragments_seed33", 33, 10, 10, 10, 10, 12, 200000, true, 8000, 0,
                 0x7FFFFFFEu}),
    caseName);

}  // namespace

/* Two participants in one process, each side both a writer and a reader:
 * the publishing side's writers send to the subscribing side's readers
 * while the subscribing side's writers send back to the publishing
 * side's readers, a reliable and a best-effort pair each way, all four
 * written at once. Every reliable sample is taken once and in order on
 * the other side, the best-effort ones (over the plain transport) all,
 * in order; over the seeded lossy transport the reliable pairs repair
 * what is lost both ways. tshark finds DATA both ways and neither a
 * malformed packet nor an expert error in either capture. */
#include "TwoParticipantFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int kSamples = 20;

/* One direction's pair: what was written and what was taken. */
struct Flow {
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t first = 0; /* the first value written */
    std::vector<uint32_t> written;
    std::vector<uint32_t> taken;
};

class TwoParticipantTwoWay : public TwoParticipantFixture {
protected:
    /* Makes, announces and matches both pairs of both directions. */
    void linkBothWays()
    {
        forward.writer = pub->makeWriter(kWriter, true, 0);
        forwardBe.writer = pub->makeWriter(kBeWriter, false, 1);
        back.writer = sub->backWriters.makeWriter(kBackWriter, true, 0);
        backBe.writer = sub->backWriters.makeWriter(kBackBeWriter, false, 1);
        /* each reader on a unicast port of its own */
        auto makeReader = [](auto &readers, uint32_t oid, bool reliable, int topic,
                             uint32_t *port) {
            linkreader::LocalReader d;
            d.oid = oid;
            d.reliable = reliable;
            d.topic = topic;
            d.port = *port = jixtest::allocateUdpPort();
            return readers.makeReader(d);
        };
        uint32_t forwardPort = 0, forwardBePort = 0, backPort = 0, backBePort = 0;
        forward.reader = makeReader(sub->readerEnds, kReader, true, 0, &forwardPort);
        forwardBe.reader = makeReader(sub->readerEnds, kBeReader, false, 1, &forwardBePort);
        back.reader = makeReader(pub->backReaders, kBackReader, true, 0, &backPort);
        backBe.reader = makeReader(pub->backReaders, kBackBeReader, false, 1, &backBePort);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, forwardPort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, forwardBePort)));
        ASSERT_EQ(1, announceBackWriter(kBackWriter,
                                        WriterAnnouncement("C", "U", true, sub->writerPort)));
        ASSERT_EQ(1, announceBackWriter(kBackBeWriter,
                                        WriterAnnouncement("D", "U", false, sub->writerPort)));
        ASSERT_EQ(1, announceBackReader(kBackReader, ReaderAnnouncement("C", "T", true, backPort)));
        ASSERT_EQ(1,
                  announceBackReader(kBackBeReader, ReaderAnnouncement("D", "T", false, backBePort)));
        ASSERT_TRUE(eventually([&] {
            return pub->matches().size() == 2u && sub->matches().size() == 2u &&
                   pub->backReaders.matches().size() == 2u &&
                   sub->backWriters.matches().size() == 2u;
        })) << pub->matches().size() << " " << sub->matches().size() << " "
            << pub->backReaders.matches().size() << " " << sub->backWriters.matches().size();
        pub->settleEvents();
        sub->settleEvents();
        forward.first = 1000;
        forwardBe.first = 5000;
        back.first = 2000;
        backBe.first = 6000;
    }

    /* Writes kSamples on each of the four writers, one of each in turn,
     * so that both directions carry samples at the same time. */
    void writeBothWays()
    {
        for (int i = 0; i < kSamples; ++i) {
            const uint32_t at = static_cast<uint32_t>(i);
            writeValue(forward.writer, forward.first + at);
            writeBackValue(back.writer, back.first + at);
            writeValue(forwardBe.writer, forwardBe.first + at);
            writeBackValue(backBe.writer, backBe.first + at);
            if (HasFatalFailure()) return;
            for (Flow *f : {&forward, &back, &forwardBe, &backBe}) f->written.push_back(f->first + at);
        }
    }

    /* Takes what has arrived at the reader of flow on side's readers. */
    template <typename Readers>
    void takeArrived(Readers &readers, REDAWorker *worker, Flow *flow)
    {
        PRESPsReader *handle = nullptr;
        readers.withReader(flow->reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        for (;;) {
            psrq::Data d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(handle, &count, &d, &info, worker));
            if (count == 0) return;
            flow->taken.push_back(static_cast<uint32_t>(d.a));
        }
    }
    void takeForward(Flow *f) { takeArrived(sub->readerEnds, sub->worker, f); }
    void takeBack(Flow *f) { takeArrived(pub->backReaders, pub->worker, f); }

    /* Takes on both sides until the readers of flows there and back have
     * every sample. */
    bool takeAll(Flow *there, Flow *back, std::chrono::milliseconds within)
    {
        return eventually(
            [&] {
                takeForward(there);
                takeBack(back);
                return there->taken.size() >= there->written.size() &&
                       back->taken.size() >= back->written.size();
            },
            within);
    }
    bool takeReliable(std::chrono::milliseconds within) { return takeAll(&forward, &back, within); }

    /* The best-effort flow took a part of what was written, each value at
     * most once and in the order written. */
    static void expectInOrderPart(const Flow &f)
    {
        EXPECT_LE(f.taken.size(), f.written.size());
        for (size_t i = 1; i < f.taken.size(); ++i) {
            EXPECT_LT(f.taken[i - 1], f.taken[i]) << "at " << i;
        }
        for (uint32_t v : f.taken) {
            EXPECT_TRUE(v >= f.first && v < f.first + kSamples) << v;
        }
    }

    /* The distinct sequence numbers of the DATA submessages of writer in
     * the capture at path (a datagram may carry several). */
    static std::set<std::string> dataNumberSet(const std::string &path, uint32_t writer)
    {
        const std::vector<std::string> numbers = dataNumbers(path, writer);
        return std::set<std::string>(numbers.begin(), numbers.end());
    }
    static std::set<std::string> allNumbers()
    {
        std::set<std::string> out;
        for (int sn = 1; sn <= kSamples; ++sn) out.insert(std::to_string(sn));
        return out;
    }

    /* DATA of each writer in its side's capture, ACKNACKs of each
     * reliable reader in the other's, both captures clean. */
    void expectCapturesBothWays(bool everyBestEffortSample)
    {
        if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not available";
        /* a reliable writer's DATA 1 .. N all went out, repairs included */
        EXPECT_EQ(allNumbers(), dataNumberSet(pubPcap, kWriter));
        EXPECT_EQ(allNumbers(), dataNumberSet(subPcap, kBackWriter));
        if (everyBestEffortSample) {
            EXPECT_EQ(allNumbers(), dataNumberSet(pubPcap, kBeWriter));
            EXPECT_EQ(allNumbers(), dataNumberSet(subPcap, kBackBeWriter));
        }
        EXPECT_TRUE(dataNumberSet(subPcap, kWriter).empty()) << "the forward writer's DATA from the other side";
        EXPECT_TRUE(dataNumberSet(pubPcap, kBackWriter).empty()) << "the back writer's DATA from the other side";
        EXPECT_TRUE(captureHas(subPcap, kReliableAcknack)) << submessages(subPcap);
        EXPECT_TRUE(captureHas(pubPcap,
                               "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x80000203 && "
                               "rtps.sm.rdEntityId == 0x80000204"))
            << submessages(pubPcap);
        expectCleanCapture(pubPcap);
        expectCleanCapture(subPcap);
    }

    Flow forward;   /* reliable, publishing to subscribing side */
    Flow forwardBe; /* best effort, likewise */
    Flow back;      /* reliable, subscribing to publishing side */
    Flow backBe;    /* best effort, likewise */
};

/* Over the plain transport every sample of the four pairs arrives: the
 * reliable ones in order both ways, and the best-effort ones too. */
TEST_F(TwoParticipantTwoWay, SamplesFlowBothWaysAtOnce)
{
    LogCapture log;
    linkBothWays();
    ASSERT_FALSE(HasFatalFailure());
    writeBothWays();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(takeReliable(std::chrono::milliseconds(10000)));
    EXPECT_EQ(forward.written, forward.taken);
    EXPECT_EQ(back.written, back.taken);
    EXPECT_TRUE(takeAll(&forwardBe, &backBe, std::chrono::milliseconds(5000)));
    EXPECT_EQ(forwardBe.written, forwardBe.taken);
    EXPECT_EQ(backBe.written, backBe.taken);
    /* nothing more comes, and nothing crossed over to the wrong reader */
    pub->settleEvents();
    sub->settleEvents();
    for (Flow *f : {&forward, &forwardBe}) takeForward(f);
    for (Flow *f : {&back, &backBe}) takeBack(f);
    for (const Flow *f : {&forward, &forwardBe, &back, &backBe}) {
        EXPECT_EQ(static_cast<size_t>(kSamples), f->taken.size());
    }
    expectCapturesBothWays(true);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* Each direction written from an application thread of its own side, each
 * with its own worker, while the test's thread takes on both sides: every
 * sample of the four pairs arrives once and in the order written, and no
 * thread met a "deadlock risk". */
TEST_F(TwoParticipantTwoWay, EachDirectionWritesFromItsOwnThread)
{
    LogCapture log;
    linkBothWays();
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *handles[4] = {writerHandle(forward.writer), writerHandle(forwardBe.writer),
                                nullptr, nullptr};
    sub->backWriters.withWriter(back.writer,
                                [&](PRESPsServiceWriterRW *rw) { handles[2] = &rw->writer; });
    sub->backWriters.withWriter(backBe.writer,
                                [&](PRESPsServiceWriterRW *rw) { handles[3] = &rw->writer; });
    for (PRESPsWriter *h : handles) ASSERT_NE(nullptr, h);
    Flow *flows[4] = {&forward, &forwardBe, &back, &backBe};
    for (Flow *f : flows) {
        for (int i = 0; i < kSamples; ++i) f->written.push_back(f->first + static_cast<uint32_t>(i));
    }
    std::atomic<int> failures{0};
    /* one thread per side, writing its reliable and best-effort writer in turn */
    auto direction = [&](REDAWorker *w, int at) {
        for (int i = 0; i < kSamples; ++i) {
            for (int k = at; k < at + 2; ++k) {
                uint32_t value = flows[k]->first + static_cast<uint32_t>(i);
                int32_t reason = 0;
                if (PRESPsWriter_writeInternal(handles[k], &reason, -1, nullptr, nullptr, &value,
                                               nullptr, w) != 1) {
                    ++failures;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    REDAWorker *pubWorker = pub->newWorker("forward");
    REDAWorker *subWorker = sub->newWorker("back");
    ASSERT_NE(nullptr, pubWorker);
    ASSERT_NE(nullptr, subWorker);
    std::thread forwardThread([&] { direction(pubWorker, 0); });
    std::thread backThread([&] { direction(subWorker, 2); });
    const bool all = takeReliable(std::chrono::milliseconds(20000));
    forwardThread.join();
    backThread.join();
    pub->destroyWorker(pubWorker);
    sub->destroyWorker(subWorker);
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(all) << forward.taken.size() << " and " << back.taken.size();
    EXPECT_EQ(forward.written, forward.taken);
    EXPECT_EQ(back.written, back.taken);
    EXPECT_TRUE(takeAll(&forwardBe, &backBe, std::chrono::milliseconds(5000)));
    EXPECT_EQ(forwardBe.written, forwardBe.taken);
    EXPECT_EQ(backBe.written, backBe.taken);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

class TwoParticipantLossyTwoWay : public TwoParticipantTwoWay {
protected:
    void SetUp() override
    {
        useLossyTransport(41);
        TwoParticipantTwoWay::SetUp();
    }
};

/* Through loss, duplicates and reordering both reliable pairs still take
 * every sample once and in order; the best-effort readers a part, each
 * value at most once and in order. */
TEST_F(TwoParticipantLossyTwoWay, BothReliablePairsRepairWhatIsLost)
{
    SCOPED_TRACE(lossySeeds());
    linkBothWays();
    ASSERT_FALSE(HasFatalFailure());
    writeBothWays();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(takeReliable(std::chrono::milliseconds(20000))) << wireCounts();
    EXPECT_EQ(forward.written, forward.taken) << wireCounts();
    EXPECT_EQ(back.written, back.taken) << wireCounts();
    takeForward(&forwardBe);
    takeBack(&backBe);
    expectInOrderPart(forwardBe);
    expectInOrderPart(backBe);
    expectCapturesBothWays(false);
}

}  // namespace

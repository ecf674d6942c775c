/* TRANSIENT_LOCAL history end to end over UDPv4 on 127.0.0.1, also
 * through the seeded lossy transport: a reliable TRANSIENT_LOCAL writer
 * writes before a TRANSIENT_LOCAL reliable reader of the other
 * participant is matched, then goes on writing (after the match, or on a
 * thread of its own while the reader joins). The reader takes the history
 * the writer keeps (all of it, the last N, or what has not outlived its
 * lifespan) and then the live samples: each once, in the order written,
 * with the writer's sequence number and a source timestamp. Cases for
 * keep-all and keep-last histories, batching, a lifespan and loss.
 * Threads: the test's, a writing thread of its own, both facades'. */
#include "KeyedTestTypePlugin.h"
#include "ReaderHeldSamples.h"
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsWriterBatch.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kTransientLocal = 1;

struct Case {
    const char *name;
    int32_t depth;      /* keep-last depth; 0: keep-all */
    bool batch;         /* batches of up to four, flushed after every run */
    bool lifespan;      /* the first run outlives a lifespan before the second */
    bool lossy;
    bool writeMeanwhile; /* a thread writes while the reader joins */
};

/* Runs of the history: kFirst samples, then (with a lifespan, once they
 * have expired) kSecond more; then the reader joins; then kLive more. */
constexpr uint32_t kFirst = 8;
constexpr uint32_t kSecond = 8;
constexpr uint32_t kLive = 24;
constexpr JIXNtpTime kLifespan = {2, 0};

class TwoParticipantDurableHistory : public TwoParticipantFixture,
                                     public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        if (GetParam().lossy) useLossyTransport(311);
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const Case c = GetParam();
        pub->writerDurability = kTransientLocal;
        if (c.lifespan) pub->writerLifespan = kLifespan;
        if (c.batch) {
            PRESPsBatchQos &b = pub->writerBatch;
            b.enable = 1;
            b.maxDataBytes = -1;
            b.maxMetaDataBytes = -1;
            b.maxSamples = 4;
            b.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            b.sourceTimestampResolution = {0, 0};
            b.threadSafeWrite = 1;
        }
        pub->moreWriterProperty = [c](PRESPsServiceWriterProperty *p) {
            if (c.depth > 0) {
                p->history.kind = 0;
                p->history.depth = c.depth;
            }
            p->reliability.maxBlockingTime = {30, 0};
        };
        writer = pub->makeWriter(kWriter, true, 0);
        handle = writerHandle(writer);
        ASSERT_NE(nullptr, handle);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = kTransientLocal;
        if (c.lifespan) w.p.lifespanQosPolicy = kLifespan;
        ASSERT_EQ(1, announceWriter(kWriter, w));
    }

    /* Writes value (batched, when the case batches) on worker. */
    void write(uint32_t value, REDAWorker *worker)
    {
        int32_t reason = 0;
        if (GetParam().batch) {
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(handle, &reason,
                                                         PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                                         nullptr, &value, nullptr, nullptr, worker))
                << value << " " << std::hex << reason;
        } else {
            writeValueWith(handle, value, worker);
        }
    }
    void flush(REDAWorker *worker)
    {
        if (!GetParam().batch) return;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(handle, &reason, 1, worker))
            << std::hex << reason;
    }
    /* Writes from..to (values) and flushes. */
    void writeRun(uint32_t from, uint32_t to, REDAWorker *worker)
    {
        for (uint32_t v = from; v <= to; ++v) {
            write(v, worker);
            if (HasFatalFailure()) return;
        }
        flush(worker);
    }

    /* Makes the TRANSIENT_LOCAL reader and announces it. */
    void join()
    {
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.durability = kTransientLocal;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.durabilityQosPolicy.kind = kTransientLocal;
        ASSERT_EQ(1, announceReader(kReader, r));
    }

    /* Takes until the reader has taken last (or the time is up), then
     * what else comes a little later. */
    void takeThrough(uint32_t last)
    {
        const auto take = [&] {
            takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &info) {
                if (!info.validData) return;
                values.push_back(static_cast<uint32_t>(d.a));
                sns.push_back(info.publicationSn);
                timestamps.push_back(info.sourceTimestampSec);
            });
        };
        EXPECT_TRUE(eventually(
            [&] {
                take();
                return !values.empty() && values.back() >= last;
            },
            std::chrono::milliseconds(30000)))
            << wireCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        take();
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsWriter *handle = nullptr;
    std::vector<uint32_t> values;
    std::vector<REDASequenceNumber> sns;
    std::vector<int32_t> timestamps;
};

TEST_P(TwoParticipantDurableHistory, TheKeptHistoryThenTheLiveSamplesOnceInOrder)
{
    const Case c = GetParam();
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    uint32_t next = 1;
    writeRun(next, next + kFirst - 1, pub->worker);
    ASSERT_FALSE(HasFatalFailure());
    next += kFirst;
    if (c.lifespan) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    writeRun(next, next + kSecond - 1, pub->worker);
    ASSERT_FALSE(HasFatalFailure());
    next += kSecond;
    const uint32_t lastHistorical = next - 1;
    const uint32_t last = lastHistorical + kLive;

    std::atomic<bool> writing{false};
    std::thread meanwhile;
    if (c.writeMeanwhile) {
        writing = true;
        meanwhile = std::thread([&] {
            REDAWorker *w = pub->newWorker("meanwhile");
            for (uint32_t v = lastHistorical + 1; v <= last; ++v) {
                write(v, w);
                if (v % 4 == 0) flush(w);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            flush(w);
            pub->destroyWorker(w);
            writing = false;
        });
    }
    join();
    ASSERT_FALSE(HasFatalFailure());
    awaitMatches(1);
    if (!c.writeMeanwhile) {
        /* the history first: a keep-last one would replace what it had
         * still to send */
        takeThrough(lastHistorical);
        writeRun(lastHistorical + 1, last, pub->worker);
    }
    if (meanwhile.joinable()) meanwhile.join();
    ASSERT_FALSE(HasFatalFailure());
    takeThrough(last);

    /* What the history keeps at the match, then every live sample. */
    uint32_t firstKept = 1;
    if (c.lifespan) firstKept = kFirst + 1;
    if (c.depth > 0) firstKept = lastHistorical - static_cast<uint32_t>(c.depth) + 1;
    std::vector<uint32_t> expected;
    for (uint32_t v = firstKept; v <= last; ++v) expected.push_back(v);
    EXPECT_EQ(expected, values) << wireCounts();
    for (size_t i = 0; i < values.size() && i < sns.size(); ++i) {
        EXPECT_GE(timestamps[i], 0) << "value " << values[i];
        if (!c.batch) {
            /* one writer SN per write: value v is the writer's v-th sample */
            EXPECT_EQ(static_cast<int64_t>(values[i]), REDASequenceNumber_toInt64(&sns[i]))
                << "value " << values[i];
        } else if (i > 0) {
            EXPECT_FALSE(REDASequenceNumber_isBefore(sns[i], sns[i - 1])) << "value " << values[i];
        }
    }
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A TRANSIENT_LOCAL reader announced first in a partition the writer is
 * not in: nothing matches and nothing is sent to it. Its announcement
 * then names the writer's partition: the writer matches it as a late
 * joiner and it takes the whole kept history once, then the live
 * samples; a change of partition away and back again brings it none of
 * the samples it took a second time. */
class TwoParticipantPartitionJoiner : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        partitionKeySize = 64; /* both services keep partition names */
        TwoParticipantFixture::SetUp();
    }
    int announceIn(uint32_t port, const char *partition)
    {
        ReaderAnnouncement r("A", "T", true, port);
        r.p.durabilityQosPolicy.kind = kTransientLocal;
        std::snprintf(names, sizeof names, "%s", partition);
        r.p.partitionQosPolicy = {sizeof names, static_cast<uint32_t>(std::strlen(names)), names};
        return announceReader(kReader, r);
    }
    /* A TRANSIENT_LOCAL writer, announced in the default partition, with
     * the history 1..10. */
    REDAWeakReference makeWriterWithHistory()
    {
        pub->writerDurability = kTransientLocal;
        const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = kTransientLocal;
        EXPECT_EQ(1, announceWriter(kWriter, w));
        for (uint32_t v = 1; v <= 10; ++v) writeValue(writer, v);
        return writer;
    }
    /* The TRANSIENT_LOCAL reader d, on a port of its own (not announced). */
    REDAWeakReference makeDurableReader(SubscribingSide::LocalReader &d)
    {
        d.oid = kReader;
        d.durability = kTransientLocal;
        d.port = jixtest::allocateUdpPort();
        return sub->makeReader(d);
    }
    /* The publishing side's matches the partitions let pass. */
    size_t compatibleMatches()
    {
        size_t n = 0;
        for (const auto &m : pub->matches()) n += m.rw.compatible ? 1 : 0;
        return n;
    }
    /* Nothing reaches the reader while the partitions differ; once join()
     * brings them together the reader is matched and takes the writer's
     * history 1..10, then the live 11..15, each once and in order. */
    void expectHistoryThenLiveOnJoin(REDAWeakReference reader, REDAWeakReference writer,
                                     const std::function<void()> &join, LogCapture &log)
    {
        std::vector<uint32_t> got;
        const auto take = [&] {
            takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &info) {
                if (info.validData) got.push_back(static_cast<uint32_t>(s.a));
            });
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        take();
        EXPECT_TRUE(got.empty()) << "taken before the partitions match";

        ASSERT_NO_FATAL_FAILURE(join());
        ASSERT_TRUE(eventually([&] { return compatibleMatches() == 1u; }));
        EXPECT_TRUE(eventually(
            [&] {
                take();
                return got.size() >= 10u;
            },
            std::chrono::milliseconds(20000)))
            << wireCounts() << log.text();
        for (uint32_t v = 11; v <= 15; ++v) writeValue(writer, v);
        EXPECT_TRUE(eventually(
            [&] {
                take();
                return !got.empty() && got.back() >= 15u;
            },
            std::chrono::milliseconds(20000)))
            << wireCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        take();
        std::vector<uint32_t> expected;
        for (uint32_t v = 1; v <= 15; ++v) expected.push_back(v);
        EXPECT_EQ(expected, got);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }

    /* Reads the publisher's group property, for movePublisher. */
    void readPublisherProperty()
    {
        publisherProperty = *PRESPsServiceGroupProperty_getDefault();
        publisherProperty.entityName = {publisherName, publisherRole};
        publisherProperty.groupData = {sizeof publisherData, 0, publisherData};
        publisherProperty.partition = {sizeof publisherList, 0, publisherList};
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&pub->service->base, &publisherProperty,
                                                    publisher(), pub->worker));
    }

    /* Moves the publisher (its property read before) to the one partition
     * given ("": the default) and announces the writer in it. */
    void movePublisher(const char *partition)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%s", partition);
        PRESPsServiceGroupProperty next = publisherProperty;
        next.partition = {sizeof text, static_cast<uint32_t>(std::strlen(text)), text};
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupProperty(&pub->service->base, &reason, publisher(),
                                                    &next, pub->worker))
            << reason;
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = kTransientLocal;
        w.p.partitionQosPolicy = next.partition;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        pub->settleEvents();
        sub->settleEvents();
    }

    PRESGroup *publisher() { return reinterpret_cast<PRESGroup *>(&pub->group()->group); }

    char names[16] = {};
    char publisherName[256] = {}, publisherRole[256] = {};
    uint8_t publisherData[32] = {};
    char publisherList[64] = {};
    PRESPsServiceGroupProperty publisherProperty = {};
};

TEST_F(TwoParticipantPartitionJoiner, ItTakesTheHistoryOnceItsPartitionMatches)
{
    LogCapture log;
    const REDAWeakReference writer = makeWriterWithHistory();
    ASSERT_FALSE(HasFailure());
    SubscribingSide::LocalReader d;
    const REDAWeakReference reader = makeDurableReader(d);
    ASSERT_EQ(1, announceIn(d.port, "elsewhere"));
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(0u, compatibleMatches());
    std::vector<uint32_t> got;
    const auto take = [&] {
        takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &info) {
            if (info.validData) got.push_back(static_cast<uint32_t>(s.a));
        });
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    take();
    EXPECT_TRUE(got.empty()) << "taken before the partitions match";

    ASSERT_EQ(1, announceIn(d.port, ""));
    ASSERT_TRUE(eventually([&] { return compatibleMatches() == 1u; }));
    pub->settleEvents();
    EXPECT_TRUE(eventually(
        [&] {
            take();
            return got.size() >= 10u;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts();
    for (uint32_t v = 11; v <= 15; ++v) writeValue(writer, v);
    EXPECT_TRUE(eventually(
        [&] {
            take();
            return got.size() >= 15u;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts();
    /* away and back: the writer takes it for a late joiner again */
    ASSERT_EQ(1, announceIn(d.port, "elsewhere"));
    ASSERT_TRUE(eventually([&] { return compatibleMatches() == 0u; }));
    ASSERT_EQ(1, announceIn(d.port, ""));
    ASSERT_TRUE(eventually([&] { return compatibleMatches() == 1u; }));
    pub->settleEvents();
    for (uint32_t v = 16; v <= 20; ++v) writeValue(writer, v);
    EXPECT_TRUE(eventually(
        [&] {
            take();
            return !got.empty() && got.back() >= 20u;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    take();
    std::vector<uint32_t> expected;
    for (uint32_t v = 1; v <= 20; ++v) expected.push_back(v);
    EXPECT_EQ(expected, got);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The same from the writer's side: the publisher is in another partition
 * than the reader; once the publisher's partition changes to the reader's
 * (and the writer is announced in it), the writer matches the reader again
 * and the reader takes the writer's history, then its live samples, each
 * once and in order. */
TEST_F(TwoParticipantPartitionJoiner, ItTakesTheHistoryOnceThePublishersPartitionMatches)
{
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    ASSERT_NO_FATAL_FAILURE(readPublisherProperty());
    ASSERT_NO_FATAL_FAILURE(movePublisher("elsewhere"));
    for (uint32_t v = 1; v <= 10; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    SubscribingSide::LocalReader d;
    const REDAWeakReference reader = makeDurableReader(d);
    ASSERT_EQ(1, announceIn(d.port, ""));
    pub->settleEvents();
    sub->settleEvents();
    EXPECT_EQ(0u, compatibleMatches());
    ASSERT_NO_FATAL_FAILURE(expectHistoryThenLiveOnJoin(reader, writer, [&] { movePublisher(""); }, log));
}

/* And from the reader's side: the reader's subscriber moves from another
 * partition into the writer's (the reader announced in it): the reader
 * is matched again on both sides and takes the writer's history, then
 * its live samples, each once and in order. */
TEST_F(TwoParticipantPartitionJoiner, ItTakesTheHistoryOnceItsSubscribersPartitionMatches)
{
    LogCapture log;
    const REDAWeakReference writer = makeWriterWithHistory();
    ASSERT_FALSE(HasFailure());
    SubscribingSide::LocalReader d;
    const REDAWeakReference reader = makeDurableReader(d);
    PRESGroup *subscriber = reinterpret_cast<PRESGroup *>(sub->readerEnds.subscriberHandle());
    ASSERT_NE(nullptr, subscriber);
    char name[256] = {}, role[256] = {};
    uint8_t data[32] = {};
    char list[64] = {};
    PRESPsServiceGroupProperty g = *PRESPsServiceGroupProperty_getDefault();
    g.entityName = {name, role};
    g.groupData = {sizeof data, 0, data};
    g.partition = {sizeof list, 0, list};
    ASSERT_EQ(1, PRESPsService_getGroupProperty(&sub->service->base, &g, subscriber, sub->worker));
    const auto moveSubscriber = [&](const char *partition) {
        char text[16];
        std::snprintf(text, sizeof text, "%s", partition);
        PRESPsServiceGroupProperty next = g;
        next.partition = {sizeof text, static_cast<uint32_t>(std::strlen(text)), text};
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupProperty(&sub->service->base, &reason, subscriber,
                                                    &next, sub->worker))
            << reason;
        ASSERT_EQ(1, announceIn(d.port, partition));
        sub->settleEvents();
        pub->settleEvents();
    };
    ASSERT_NO_FATAL_FAILURE(moveSubscriber("elsewhere"));
    EXPECT_EQ(0u, compatibleMatches());
    ASSERT_NO_FATAL_FAILURE(expectHistoryThenLiveOnJoin(reader, writer, [&] { moveSubscriber(""); }, log));
}

/* The publisher goes to another partition and comes back (twice in a
 * row) while its TRANSIENT_LOCAL writer keeps writing: the matched reader
 * is unmatched, then matched again. A TRANSIENT_LOCAL reader takes what
 * was written meanwhile from the writer's history, a VOLATILE one does
 * not; both then take the live samples, each sample once and in order,
 * and neither gets again what it had before the publisher went. */
class TwoParticipantPublisherAwayAndBack : public TwoParticipantPartitionJoiner {
protected:
    void awayAndBack(bool durableReader)
    {
        LogCapture log;
        pub->writerDurability = kTransientLocal;
        const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
        ASSERT_NO_FATAL_FAILURE(readPublisherProperty());
        ASSERT_NO_FATAL_FAILURE(movePublisher(""));
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.durability = durableReader ? kTransientLocal : 0;
        d.port = jixtest::allocateUdpPort();
        const REDAWeakReference reader = sub->makeReader(d);
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.durabilityQosPolicy.kind = d.durability;
        r.p.partitionQosPolicy = {sizeof names, 0, names};
        ASSERT_EQ(1, announceReader(kReader, r));
        ASSERT_TRUE(eventually([&] { return compatibleMatches() == 1u; }));
        std::vector<uint32_t> got;
        const auto take = [&] {
            takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &info) {
                if (info.validData) got.push_back(static_cast<uint32_t>(s.a));
            });
        };
        const auto takeUpTo = [&](uint32_t last) {
            return eventually(
                [&] {
                    take();
                    return !got.empty() && got.back() >= last;
                },
                std::chrono::milliseconds(20000));
        };
        for (uint32_t v = 1; v <= 5; ++v) writeValue(writer, v);
        ASSERT_TRUE(takeUpTo(5)) << wireCounts();

        /* away: what is written now stays in the writer's history */
        ASSERT_NO_FATAL_FAILURE(movePublisher("elsewhere"));
        ASSERT_TRUE(eventually([&] { return compatibleMatches() == 0u; }));
        for (uint32_t v = 6; v <= 10; ++v) writeValue(writer, v);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        take();
        EXPECT_EQ(5u, got.size()) << "taken while the partitions differ";

        /* and back, by way of a third partition */
        ASSERT_NO_FATAL_FAILURE(movePublisher("elsewhere2"));
        ASSERT_NO_FATAL_FAILURE(movePublisher(""));
        ASSERT_TRUE(eventually([&] { return compatibleMatches() == 1u; }));
        if (durableReader) {
            ASSERT_TRUE(takeUpTo(10)) << wireCounts() << log.text();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (uint32_t v = 11; v <= 15; ++v) writeValue(writer, v);
        EXPECT_TRUE(takeUpTo(15)) << wireCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        take();
        std::vector<uint32_t> expected;
        for (uint32_t v = 1; v <= 15; ++v) {
            if (durableReader || v <= 5 || v > 10) expected.push_back(v);
        }
        EXPECT_EQ(expected, got);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
};

TEST_F(TwoParticipantPublisherAwayAndBack, ADurableReaderTakesWhatWasWrittenMeanwhileOnce)
{
    awayAndBack(true);
}

TEST_F(TwoParticipantPublisherAwayAndBack, AVolatileReaderTakesOnlyTheLiveSamplesOnce)
{
    awayAndBack(false);
}

/* Three readers join a TRANSIENT_LOCAL keep-all writer with a history at
 * once, through the seeded lossy transport: two TRANSIENT_LOCAL ones take
 * the whole history and the live samples, the VOLATILE one the live
 * samples (and what of the history its peers still held unacknowledged),
 * each once and in order; at the end every reader has acknowledged every
 * sample and the writer holds none back. */
class TwoParticipantLateJoinersAtOnce : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        useLossyTransport(419);
        TwoParticipantFixture::SetUp();
    }
};

TEST_F(TwoParticipantLateJoinersAtOnce, EachTakesWhatItsDurabilityGivesOnce)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    WriterAnnouncement w("A", "U", true, pub->writerPort);
    w.p.durabilityQosPolicy.kind = kTransientLocal;
    ASSERT_EQ(1, announceWriter(kWriter, w));
    constexpr uint32_t kKept = 16;
    constexpr uint32_t kLast = 32;
    for (uint32_t v = 1; v <= kKept; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t oids[3] = {0x80000704, 0x80000804, 0x80000904};
    const int32_t durabilities[3] = {kTransientLocal, kTransientLocal, 0};
    REDAWeakReference readers[3];
    for (int i = 0; i < 3; ++i) {
        SubscribingSide::LocalReader d;
        d.oid = oids[i];
        d.durability = durabilities[i];
        d.port = jixtest::allocateUdpPort();
        readers[i] = sub->makeReader(d);
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.durabilityQosPolicy.kind = durabilities[i];
        ASSERT_EQ(1, announceReader(oids[i], r));
    }
    awaitMatches(3);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t v = kKept + 1; v <= kLast; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> got[3];
    const auto takeAll = [&] {
        for (int i = 0; i < 3; ++i) {
            takeEachArrived(readers[i], [&](const psrq::Data &s, const PRESLoanedSampleInfo &in) {
                if (in.validData) got[i].push_back(static_cast<uint32_t>(s.a));
            });
        }
    };
    EXPECT_TRUE(eventually(
        [&] {
            takeAll();
            for (const auto &g : got)
                if (g.empty() || g.back() < kLast) return false;
            return true;
        },
        std::chrono::milliseconds(30000)))
        << wireCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    takeAll();
    std::vector<uint32_t> all;
    for (uint32_t v = 1; v <= kLast; ++v) all.push_back(v);
    EXPECT_EQ(all, got[0]) << "the first transient-local reader";
    EXPECT_EQ(all, got[1]) << "the second transient-local reader";
    /* the volatile reader is owed the live samples; the numbers its
     * peers have not acknowledged yet when it comes (here the whole
     * history) the writer may give it too: a run of the written ones
     * ending with the last, each once and in order */
    ASSERT_FALSE(got[2].empty());
    EXPECT_LE(got[2].front(), kKept + 1) << "the volatile reader";
    std::vector<uint32_t> run;
    for (uint32_t v = got[2].front(); v <= kLast; ++v) run.push_back(v);
    EXPECT_EQ(run, got[2]) << "the volatile reader";
    COMMENDSrWriterServiceWriterRW rw;
    EXPECT_TRUE(eventually(
        [&] {
            return copySrWriterRecord(pub->service->srWriterService, kWriter, pub->worker, &rw) &&
                   REDASequenceNumber_isEqual(rw.firstUnackedSn, REDASequenceNumber{0, kLast + 1});
        },
        std::chrono::milliseconds(30000)))
        << "first unacknowledged " << rw.firstUnackedSn.low << " " << wireCounts();
    EXPECT_EQ(0, rw.readersBehindFirstUnacked);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A keyed TRANSIENT_LOCAL writer keeping the last two samples of each
 * instance (batching or not, lossless or lossy): a TRANSIENT_LOCAL reader
 * joining after four instances were written five times each takes the
 * last two of each, then the live ones, each once and in the order
 * written per instance. */
struct KeyedCase {
    const char *name;
    bool batch;
    bool lossy;
};

class TwoParticipantKeyedHistory : public TwoParticipantFixture,
                                   public ::testing::WithParamInterface<KeyedCase> {
protected:
    void SetUp() override
    {
        if (GetParam().lossy) useLossyTransport(523);
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
    }
    /* Writes instance key (the type carries the key alone: the writer's
     * numbers tell the writes apart). */
    void write(PRESPsWriter *w, int32_t key)
    {
        jixtest::KeyedTestSample sample = {};
        sample.key = key;
        int32_t reason = 0;
        if (GetParam().batch) {
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                         nullptr, nullptr, &sample, nullptr,
                                                         nullptr, pub->worker))
                << key << " " << std::hex << reason;
        } else {
            ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &sample,
                                                    nullptr, pub->worker))
                << key << " " << std::hex << reason;
        }
    }
    void flush(PRESPsWriter *w)
    {
        if (!GetParam().batch) return;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, pub->worker));
    }
};

TEST_P(TwoParticipantKeyedHistory, TheLastTwoOfEachInstanceThenTheLiveOnes)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    constexpr uint32_t kKeyedWriter = 0x80000a02;
    constexpr uint32_t kKeyedReader = 0x80000a07;
    constexpr int kInstances = 4;
    pub->writerDurability = kTransientLocal;
    if (GetParam().batch) {
        PRESPsBatchQos &b = pub->writerBatch;
        b.enable = 1;
        b.maxDataBytes = -1;
        b.maxMetaDataBytes = -1;
        b.maxSamples = 3;
        b.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        b.sourceTimestampResolution = {0, 0};
        b.threadSafeWrite = 1;
    }
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->history.kind = 0;
        p->history.depth = 2;
        p->resourceLimits.maxSamplesPerInstance = 2;
        p->reliability.maxBlockingTime = {30, 0};
    };
    const REDAWeakReference writer = pub->makeWriter(kKeyedWriter, true, 2);
    PRESPsWriter *w = writerHandle(writer);
    ASSERT_NE(nullptr, w);
    WriterAnnouncement wa("K", "K", true, pub->writerPort);
    wa.p.durabilityQosPolicy.kind = kTransientLocal;
    ASSERT_EQ(1, announceWriter(kKeyedWriter, wa));
    for (int n = 1; n <= 5; ++n) {
        for (int k = 1; k <= kInstances; ++k) write(w, k);
        ASSERT_FALSE(HasFatalFailure());
    }
    flush(w);
    SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
    d.durability = kTransientLocal;
    const REDAWeakReference reader = sub->makeReader(d);
    ReaderAnnouncement ra("K", "K", true, d.port);
    ra.p.durabilityQosPolicy.kind = kTransientLocal;
    ASSERT_EQ(1, announceReader(kKeyedReader, ra));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
    keyedReaderQueue(reader, &handle, &queue);
    ASSERT_NE(nullptr, handle);
    /* the writer's number of each sample taken, per instance */
    std::map<int32_t, std::vector<int64_t>> got;
    size_t total = 0;
    const auto take = [&] {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        if (PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos, &infoCount, 1,
                                     -1, -1, -1, -1, -1, -1, nullptr, sub->worker) != 1) {
            return;
        }
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            if (!infos[i]->validData) continue;
            const auto *s = static_cast<const jixtest::KeyedTestSample *>(samples[i]);
            got[s->key].push_back(REDASequenceNumber_toInt64(&infos[i]->publicationSn));
            ++total;
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
    };
    EXPECT_TRUE(eventually(
        [&] {
            take();
            return total >= 2u * kInstances;
        },
        std::chrono::milliseconds(30000)))
        << wireCounts();
    for (int k = 1; k <= kInstances; ++k) write(w, k);
    ASSERT_FALSE(HasFatalFailure());
    flush(w);
    EXPECT_TRUE(eventually(
        [&] {
            take();
            return total >= 3u * kInstances;
        },
        std::chrono::milliseconds(30000)))
        << wireCounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    take();
    for (int k = 1; k <= kInstances; ++k) {
        const std::vector<int64_t> &g = got[k];
        ASSERT_EQ(3u, g.size()) << "instance " << k;
        if (!GetParam().batch) {
            /* write n of instance k is the writer's sample 4 (n - 1) + k */
            EXPECT_EQ((std::vector<int64_t>{12 + k, 16 + k, 20 + k}), g) << "instance " << k;
        } else {
            /* a batch's samples share its number */
            EXPECT_LE(g[0], g[1]) << "instance " << k;
            EXPECT_LT(g[1], g[2]) << "instance " << k;
        }
    }
    EXPECT_EQ(static_cast<size_t>(kInstances), got.size());
    EXPECT_FALSE(log.contains("!")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantKeyedHistory,
                         ::testing::Values(KeyedCase{"plain", false, false},
                                           KeyedCase{"batching", true, false},
                                           KeyedCase{"plain_lossy", false, true},
                                           KeyedCase{"batching_lossy", true, true}),
                         [](const ::testing::TestParamInfo<KeyedCase> &i) {
                             return std::string(i.param.name);
                         });

/* Historical samples keep their source timestamps: a TRANSIENT_LOCAL
 * reader that joins a writer with a lifespan shortly before its history
 * expires receives that history, and the samples it has not taken by the
 * time the lifespan from their writing has passed are not taken at all;
 * the live samples written later are. */
class TwoParticipantExpiringHistory : public TwoParticipantFixture {};

TEST_F(TwoParticipantExpiringHistory, TheHistoryExpiresAtTheReaderFromItsWriting)
{
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    /* long enough for the history to reach the reader on a loaded machine */
    const JIXNtpTime lifespan = {4, 0};
    pub->writerLifespan = lifespan;
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    WriterAnnouncement w("A", "U", true, pub->writerPort);
    w.p.durabilityQosPolicy.kind = kTransientLocal;
    w.p.lifespanQosPolicy = lifespan;
    ASSERT_EQ(1, announceWriter(kWriter, w));
    const auto written = std::chrono::steady_clock::now();
    for (uint32_t v = 1; v <= 4; ++v) writeValue(writer, v);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.durability = kTransientLocal;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    ReaderAnnouncement r("A", "T", true, d.port);
    r.p.durabilityQosPolicy.kind = kTransientLocal;
    ASSERT_EQ(1, announceReader(kReader, r));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    /* the history arrives (it has not expired yet) */
    PRESPsReader *handle = nullptr;
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    const auto held = [&] { return PRESTest_heldSamples(handle, sub->worker); };
    EXPECT_TRUE(eventually([&] { return held() >= 4; }, std::chrono::milliseconds(2000)))
        << "the history before it expires";
    /* past the lifespan from the writing: the history is gone */
    std::this_thread::sleep_until(written + std::chrono::milliseconds(4600));
    for (uint32_t v = 5; v <= 8; ++v) writeValue(writer, v);
    std::vector<uint32_t> got;
    EXPECT_TRUE(eventually(
        [&] {
            takeEachArrived(reader, [&](const psrq::Data &s, const PRESLoanedSampleInfo &in) {
                if (in.validData) got.push_back(static_cast<uint32_t>(s.a));
            });
            return !got.empty() && got.back() >= 8u;
        },
        std::chrono::milliseconds(3000)));
    EXPECT_EQ((std::vector<uint32_t>{5, 6, 7, 8}), got);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

const Case kCases[] = {
    /* name, depth, batch, lifespan, lossy, write meanwhile */
    {"keep_all", 0, false, false, false, false},
    {"keep_last_4", 4, false, false, false, false},
    {"keep_all_batching", 0, true, false, false, false},
    {"keep_last_4_batching", 4, true, false, false, false},
    {"lifespan", 0, false, true, false, false},
    {"lifespan_batching", 0, true, true, false, false},
    {"keep_all_lossy", 0, false, false, true, false},
    {"keep_all_batching_lossy", 0, true, false, true, false},
    {"written_meanwhile", 0, false, false, false, true},
    {"written_meanwhile_lossy", 0, false, false, true, true},
    {"written_meanwhile_batching_lossy", 0, true, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantDurableHistory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace

/* The reliable write seen from outside the single-threaded tests: two
 * application threads writing to an asynchronous writer while the job
 * dispatcher's own thread sends (real dispatcher, passive token bucket,
 * UDP to 127.0.0.1), and the periodic HEARTBEAT of a synchronous writer on
 * the passive facade's manual clock, before and after its period is
 * changed. */
#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterWireSupport.h"
#include "reliability/SrWriterService.h"

#include "event/JobDispatcher.h"

#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using jixtest::StandInSlot;

constexpr uint32_t kOid = 0x3c2;
constexpr uint16_t kEnc = 0x0001; /* CDR_LE */
constexpr int SM_DATA = 0x15;
constexpr int SM_HEARTBEAT = 0x07;

/* A sample as the publication layer lends it to write: little-endian
 * data in one encapsulation, no inline QoS. */
struct PlainSample {
    explicit PlainSample(uint32_t low)
    {
        std::memset(&s, 0, sizeof s);
        s.base.sn = REDASequenceNumber{0, low};
        s.base.virtualSn = s.base.sn;
        s.base.flags = 0x1 | 0x4;
        s.base.reserved6 = -1;
        s.signatureOffset = -1;
        payload = std::string("\x00\x01\x00\x00", 4) + "sample " + std::to_string(low);
        data.encapsulationId = kEnc;
        data.length = static_cast<int32_t>(payload.size());
        data.pointer = &payload[0];
        s.base.serializedData = &data;
    }
    PlainSample(const PlainSample &) = delete;
    PlainSample &operator=(const PlainSample &) = delete;

    COMMENDSrWriterServiceSample s;
    MIGGeneratorSerializedData data;
    std::string payload;
};

class SrWriterWriteThreadsTest : public SrWriterTableFixture {
protected:
    void shutdownLayers() override
    {
        if (service != nullptr) {
            /* Each gives its locator records' agents back. */
            for (uint32_t o : writers) service->base.destroyWriter(&service->base, o, worker);
        }
        writers.clear();
        JIXEventJobDispatcher *d = facade != nullptr ? facade->head.jobDispatcher : nullptr;
        if (bucket != nullptr) JIXEventJobDispatcher_removeTokenBucket(d, bucket, worker);
        if (thread != nullptr) JIXEventJobDispatcher_removeThread(d, thread, worker);
        bucket = nullptr;
        thread = nullptr;
        SrWriterTableFixture::shutdownLayers();
    }

    /* The writer of encapsulation kEnc, tweaked further by more; its
     * property stays in writerProperty for later changes. */
    REDAWeakReference makePlainWriter(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &more)
    {
        std::memset(encapsulationInfo, 0, sizeof encapsulationInfo);
        encapsulationInfo[0].encapsulationId = kEnc;
        return makeWriter(kOid, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.encapsulationCount = 1;
            p.encapsulations = encapsulationInfo;
            if (more) more(p);
            writerProperty = p;
        });
    }

    /* A unicast destination on sink designated kEnc, and one reader there. */
    FixtureLocator destinationWithReader(const REDAWeakReference &w, const UdpSink &sink)
    {
        FixtureLocator l = addLocator(w, kOid, sink.port(), false);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
            r.designatedEncapsulation = kEnc;
            r.designatedEncapsulationCount = 1;
            r.designatedEncapsulationIndex = 0;
        });
        ReaderSetup setup;
        setup.objectId = 0x107;
        setup.locators.push_back(l);
        addReader(w, kOid, setup);
        return l;
    }

    int write(const REDAWeakReference &w, PlainSample &sample, REDAWorker *on)
    {
        const JIXNtpTime now = {100, 0};
        return service->base.write(&service->base, nullptr, &w, nullptr, nullptr, &sample.s.base,
                                   &now, nullptr, nullptr, on);
    }

    COMMENDWriterEncapsulationInfo encapsulationInfo[1];
    COMMENDSrWriterServiceWriterProperty writerProperty;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
};

/* The sequence numbers of the DATA submessages in messages. */
std::vector<uint32_t> dataSns(const std::vector<std::string> &messages)
{
    std::vector<uint32_t> out;
    for (const jixtest::WireSubmessage &s : jixtest::wireSubmessages(messages)) {
        if (s.id != SM_DATA) continue;
        out.push_back(jixtest::wireU32(messages[s.message], s.at + 20, (s.flags & 1) != 0));
    }
    return out;
}

size_t countOf(const std::vector<std::string> &messages, int id)
{
    size_t n = 0;
    for (const jixtest::WireSubmessage &s : jixtest::wireSubmessages(messages)) n += s.id == id;
    return n;
}

/* Two threads write (each holding the writer's area, as the publication
 * layer does, numbering its samples there) while the dispatcher's own
 * thread runs the destination's agent; the test's thread refills the
 * bucket. Every sample reaches the socket once, the sample octets never
 * pass what was granted, every loan comes back. */
TEST_F(SrWriterWriteThreadsTest, TwoThreadsWriteWhileTheDispatcherThreadSends)
{
    constexpr int32_t kPerRefill = 1500;
    constexpr uint32_t kPerThread = 50;
    constexpr uint32_t kTotal = 2 * kPerThread;
    constexpr size_t kPayload = 100;
    JIXEventJobDispatcher *dispatcher = facade->head.jobDispatcher;
    const JIXEventJobDispatcherTokenBucketProperty bp = {1, kPerRefill, 1, 1, -1, {1, 0}};
    unsigned char bucketKey[64] = {0x52};
    bucket = JIXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr, nullptr,
                                                     bucketKey, &bp, worker);
    ASSERT_NE(nullptr, bucket);
    const JIXEventJobDispatcherThreadProperty tp = {0, JIXEventThreadSettings_default()};
    unsigned char threadKey[64] = {0x53};
    thread = JIXEventJobDispatcher_assertThread(dispatcher, threadKey, recordArea, &tp, worker);
    ASSERT_NE(nullptr, thread);

    UdpSink sink;
    const REDAWeakReference w = makePlainWriter([&](COMMENDSrWriterServiceWriterProperty &p) {
        p.tokenBucket = bucket;
        p.asyncPublisherThread = thread;
        p.jobGroupSize = -1;
        p.samplesPerHeartbeat = 0;
        p.rtpsOverhead = 0;
    });
    ASSERT_TRUE(w.manager != nullptr);
    const FixtureLocator l = destinationWithReader(w, sink);
    unsigned char agentKey[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    COMMENDSrWriterService_makeAgentKey(agentKey, service, &l.record);
    const uint64_t value = 0;
    JIXEventJobDispatcherAgent *agent = JIXEventJobDispatcher_assertAgent(
        dispatcher, bucket, thread, COMMENDSrWriterService_agentFunction, agentKey, &value, worker);
    ASSERT_NE(nullptr, agent);
    onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) { r.agent = agent; });
    sink.drain(20);

    /* The history the agent loans the samples from. */
    standIn.setSampleFlags(0x05);
    for (uint32_t i = 1; i <= kTotal; ++i) {
        std::string payload("\x00\x01\x00\x00", 4);
        payload.resize(kPayload, static_cast<char>('a' + i % 26));
        standIn.addSample(REDASequenceNumber{0, i}, payload);
    }
    standIn.clearCalls();

    uint32_t nextSn = 0; /* guarded by the writer's area */
    std::atomic<int> failedWrites{0};
    auto producer = [&](const char *name) {
        REDAWorker *on = REDAWorkerFactory_createWorker(factory, name);
        for (uint32_t k = 0; k < kPerThread; ++k) {
            REDAWorker_enterExclusiveArea(on, nullptr, recordArea);
            PlainSample sample(++nextSn);
            sample.payload.resize(kPayload, 'x');
            sample.data.length = static_cast<int32_t>(kPayload);
            sample.data.pointer = &sample.payload[0];
            if (write(w, sample, on) != 1) ++failedWrites;
            REDAWorker_leaveExclusiveArea(on, nullptr, recordArea);
        }
        REDAWorkerFactory_destroyWorker(factory, on);
    };
    std::thread a(producer, "writerA");
    std::thread b(producer, "writerB");

    std::vector<std::string> received;
    int refills = 0;
    size_t dataCount = 0;
    bool joined = false;
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(20));
    while (dataCount < kTotal && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(dispatcher, bucket, worker));
        ++refills;
        for (std::string &m : sink.messages(5)) received.push_back(std::move(m));
        dataCount = dataSns(received).size();
        if (!joined && refills == 100) {
            a.join();
            b.join();
            joined = true;
        }
    }
    if (!joined) {
        a.join();
        b.join();
    }
    /* Anything sent past the last count still arrives: a duplicate would. */
    for (std::string &m : sink.messages(20)) received.push_back(std::move(m));

    EXPECT_EQ(0, failedWrites.load());
    const std::vector<uint32_t> sns = dataSns(received);
    ASSERT_EQ(kTotal, sns.size());
    std::vector<int> seen(kTotal + 1, 0);
    for (uint32_t s : sns) {
        ASSERT_GE(s, 1u);
        ASSERT_LE(s, kTotal);
        ++seen[s];
    }
    for (uint32_t s = 1; s <= kTotal; ++s) EXPECT_EQ(1, seen[s]) << "sample " << s;
    /* kPayload sample octets a DATA, at most kPerRefill granted a refill. */
    EXPECT_LE(kPayload * sns.size(), static_cast<size_t>(kPerRefill) * refills);
    EXPECT_EQ(kTotal, locatorRW(l).highestSnSent.low);

    /* The dispatcher thread returns each loan after its send. */
    const auto until = std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    while (standIn.count(StandInSlot::onDataRequest) !=
               standIn.count(StandInSlot::onDataLoanFinish) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(standIn.count(StandInSlot::onDataRequest), static_cast<int>(kTotal));
    EXPECT_EQ(standIn.count(StandInSlot::onDataRequest),
              standIn.count(StandInSlot::onDataLoanFinish));
    decodesInTshark(received, "0x15", "srw_write_threads");
}

/* Passive facade, manual clock at 100 s: an unacknowledged sample is
 * heartbeated at exactly + 30 s; a shorter period set later sends the next
 * HEARTBEAT at once, and the one after it a new period later. */
TEST_F(SrWriterWriteThreadsTest, PeriodicHeartbeatAtThePeriodAndAtOnceAfterAPeriodChange)
{
    UdpSink sink;
    const REDAWeakReference w =
        makePlainWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.samplesPerHeartbeat = 0; });
    ASSERT_TRUE(w.manager != nullptr);
    destinationWithReader(w, sink);
    sink.drain(20);
    const int waitMs = static_cast<int>(jixtest::scaled(std::chrono::milliseconds(20)).count());
    auto heartbeatLast = [&](const std::vector<std::string> &got) -> int64_t {
        for (const jixtest::WireSubmessage &s : jixtest::wireSubmessages(got)) {
            if (s.id == SM_HEARTBEAT) {
                return jixtest::wireU32(got[s.message], s.at + 24, (s.flags & 1) != 0);
            }
        }
        return -1;
    };

    PlainSample first(1);
    ASSERT_EQ(1, write(w, first, worker));
    std::vector<std::string> got = sink.messages(waitMs);
    ASSERT_EQ(1u, dataSns(got).size());
    EXPECT_EQ(0u, countOf(got, SM_HEARTBEAT)) << "no piggyback";

    fireAt(129, 0xFFFFFFFFu);
    EXPECT_TRUE(sink.messages(waitMs).empty()) << "not before the period";
    fireAt(130);
    got = sink.messages(waitMs);
    ASSERT_EQ(1u, countOf(got, SM_HEARTBEAT));
    EXPECT_EQ(1, heartbeatLast(got)) << "last: the written sample";

    /* Ten seconds after that heartbeat (none due before 160) the period
     * drops to 5 s: the reader, silent for longer than the new period, is
     * heartbeated at once, without the clock moving. */
    fireAt(140);
    EXPECT_EQ(0u, countOf(sink.messages(waitMs), SM_HEARTBEAT));
    COMMENDSrWriterServiceWriterProperty p = writerProperty;
    p.unicastLocatorCount = -1;
    p.heartbeatPeriod = {5, 0};
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &w, &p, worker));
    fireAt(140);
    got = sink.messages(waitMs);
    ASSERT_EQ(1u, countOf(got, SM_HEARTBEAT)) << "at once after the change";
    EXPECT_EQ(1, heartbeatLast(got));

    fireAt(144, 0xFFFFFFFFu);
    EXPECT_EQ(0u, countOf(sink.messages(waitMs), SM_HEARTBEAT));
    fireAt(145);
    got = sink.messages(waitMs);
    EXPECT_EQ(1u, countOf(got, SM_HEARTBEAT)) << "then every new period";
    decodesInTshark(got, "0x07", "srw_write_period_change");
}

}  // namespace

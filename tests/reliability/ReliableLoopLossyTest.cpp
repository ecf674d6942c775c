/* The reliability loop end to end: a reliable writer and a reliable reader
 * on two running facades (receive threads, event threads, the real clock)
 * over UDP on 127.0.0.1, through the seeded lossy wrapper of the UDPv4
 * transport, matched by direct assertion. Every sample must reach the
 * reader exactly once (one onNewData per sequence number), be released in
 * order as the received set's lead passes it with its checksum intact, and
 * the writer must report its first unacknowledged number past the last
 * sample. The capture of every datagram the transport put on the wire is
 * decoded by tshark. */
#include "reliability/ActiveFacadeTestSupport.h"
#include "reliability/PublicationStandIn.h"

#include "reliability/BeWriterService.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrReaderImpl.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterDestinations.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"
#include "reliability/SrWriterWrite.h"

#include "event/JobDispatcher.h"

#include "support/LoopbackDatagrams.h"
#include "support/LossyTransport.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWriterOid = 0x302;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterHost = 0x0a;
constexpr uint32_t kReaderHost = 0x10;
constexpr uint32_t kApp = 0x20;
constexpr uint32_t kInstance = 0x30;

/* A period of ms milliseconds as a 32.32 time. */
JIXNtpTime millis(int ms)
{
    const uint64_t frac = (static_cast<uint64_t>(ms % 1000) << 32) / 1000;
    return JIXNtpTime{ms / 1000, static_cast<uint32_t>(frac)};
}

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

/* The publication side's report of the writer's first unacknowledged
 * number: the stand-in's own callback runs, then the highest number
 * reported with flag 0 is kept here (one writer per test). */
std::atomic<int64_t> g_reportedFirstUnacked{0};
COMMENDWriterSampleListener_onFirstUnackedSnChangeFunction g_standInFirstUnacked = nullptr;

int reportFirstUnacked(const COMMENDWriterSampleListener *l, REDASequenceNumber *virtualSn,
                       const COMMENDWriterHandle *h, const MIGRtpsGuid *guid, int32_t flag,
                       const REDASequenceNumber *sn, REDAWorker *worker)
{
    const int ok = g_standInFirstUnacked(l, virtualSn, h, guid, flag, sn, worker);
    if (flag == 0) {
        const int64_t v = REDASequenceNumber_toInt64(sn);
        int64_t seen = g_reportedFirstUnacked.load();
        while (v > seen && !g_reportedFirstUnacked.compare_exchange_weak(seen, v)) {
        }
    }
    return ok;
}

/* The subscription side for a reader whose listeners run on the reader
 * facade's receive and event threads: every onNewData is counted by
 * number and kept until the received set's lead passes it, then released
 * in order. Guarded by a mutex. */
class ReleasingSubscriber {
public:
    ReleasingSubscriber()
    {
        samples = {onNewData,   onLostData, onCommitData, onGetFreeCount, onGetAppAck,
                   onAppAckConf, onHbVirtual, nullptr,     this};
        activity = {onInactive, onActive, onStateRequest, onFirstHeartbeat, this};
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
    static int onGetAppAck(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *out,
                           REDAWorker *)
    {
        out->list = nullptr;
        out->virtualWriterCount = 0;
        return 1;
    }
    static int onAppAckConf(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *,
                            const JIXNtpTime *, REDAWorker *)
    {
        return 1;
    }
    static void onHbVirtual(const COMMENDReaderSampleListener *, MIGRtpsWriterInfoList *,
                            const JIXNtpTime *, const void *, REDAWorker *)
    {
    }
    static void onInactive(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
    static void onActive(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
    static int onStateRequest(const COMMENDReaderActivityListener *, JIXNtpTime *, JIXNtpTime *,
                              const JIXNtpTime *, const void *, REDAWorker *)
    {
        return 0;
    }
    static void onFirstHeartbeat(const COMMENDReaderActivityListener *, const void *,
                                 const REDASequenceNumber *, REDAWorker *)
    {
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
};

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name << " (" << c.samples << " samples of " << c.sampleSize << " octets, "
        << (c.asynchronous ? "asynchronous" : "synchronous") << ")";
}

class ReliableLoopLossyTest : public ActiveFacadeFixture {
protected:
    void SetUp() override
    {
        ActiveFacadeFixture::SetUp();
        g_reportedFirstUnacked.store(0);
        g_standInFirstUnacked = publication.sampleListener.onFirstUnackedSnChange;
        publication.setSampleFlags(0x1 | 0x4); /* repairs carry the payload */
        writerSamples = publication.sampleListener;
        writerSamples.onFirstUnackedSnChange = reportFirstUnacked;
    }

    void TearDown() override
    {
        takeDownLoop();
        ActiveFacadeFixture::TearDown(); /* deletes the transport: the capture is closed */
        if (!pcapPath.empty()) {
            checkCapture();
            std::remove(pcapPath.c_str());
        }
    }

    /* The lossy UDPv4 transport in the plain one's place. */
    void installLossy(const jixtest::LossySettings &settings)
    {
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        udp = jixtest::LossyTransport_new(settings, &up);
        ASSERT_NE(nullptr, udp);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                                zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

    COMMENDActiveFacade *makeFacade(uint32_t host)
    {
        COMMENDActiveFacadeProperty p = property(host);
        p.appId = kApp;
        p.instanceId = kInstance;
        COMMENDActiveFacade *f = make(p);
        if (f != nullptr) forget(f); /* taken down here, services first */
        return f;
    }

    /* Both participants, their services, the writer and the reader,
     * matched both ways. */
    void startLoop(const LoopCase &c)
    {
        jixtest::LossySettings s;
        s.seed = c.seed;
        s.dropPercent = c.dropPercent;
        s.duplicatePercent = c.duplicatePercent;
        s.reorderPercent = c.reorderPercent;
        s.delayPercent = c.delayPercent;
        pcapPath = ::testing::TempDir() + "reliable_loop_" + std::to_string(getpid()) + "_" +
                   c.name + ".pcap";
        s.pcapPath = pcapPath;
        asynchronous = c.asynchronous;
        fragmentSizeLimit = c.fragmentSizeLimit;
        ASSERT_NO_FATAL_FAILURE(installLossy(s));
        /* Services' tables below their records, both below the facades. */
        writerTableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        readerTableArea = REDADatabase_createExclusiveArea(database, 11, worker);
        writerRecordArea = REDADatabase_createExclusiveArea(database, 20, worker);
        readerRecordArea = REDADatabase_createExclusiveArea(database, 21, worker);
        writerFacade = makeFacade(kWriterHost);
        ASSERT_NE(nullptr, writerFacade);
        readerFacade = makeFacade(kReaderHost);
        ASSERT_NE(nullptr, readerFacade);

        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        writerService = COMMENDSrWriterService_new(database, &writerFacade->head, &sp,
                                                   writerTableArea, worker);
        ASSERT_NE(nullptr, writerService);
        readerService = COMMENDSrReaderService_new(database, &readerFacade->head, nullptr,
                                                   readerTableArea, worker);
        ASSERT_NE(nullptr, readerService);

        writerPort = jixtest::allocateUdpPort();
        readerPort = jixtest::allocateUdpPort();
        ASSERT_NE(writerPort, readerPort);
        ASSERT_NO_FATAL_FAILURE(createWriter());
        ASSERT_NO_FATAL_FAILURE(createReader());
        ASSERT_NO_FATAL_FAILURE(matchReaderToWriter());
        ASSERT_NO_FATAL_FAILURE(matchWriterToReader());
    }

    void createWriter()
    {
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        p.unicastLocators[0].kind = 1;
        p.unicastLocators[0].port = writerPort;
        p.unicastLocatorCount = 1;
        std::memset(&transportEncapsulation, 0, sizeof transportEncapsulation);
        transportEncapsulation.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        transportEncapsulation.count = 1;
        transportEncapsulation.encapsulations[0] = 1;
        p.transportEncapsulationCount = 1;
        p.transportEncapsulations = &transportEncapsulation;
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = 1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        const JIXNtpTime period = millis(static_cast<int>(jixtest::scaled(
                                                             std::chrono::milliseconds(20))
                                                             .count()));
        p.heartbeatPeriod = period;
        p.fastHeartbeatPeriod = period;
        p.lateJoinerHeartbeatPeriod = period;
        p.maxHeartbeatRetries = 1000000;
        p.nackSuppressionDuration = JIXNtpTime{0, 0};
        if (asynchronous) {
            ASSERT_NO_FATAL_FAILURE(makeFlow());
            p.tokenBucket = bucket;
            p.asyncPublisherThread = publisherThread;
            p.jobGroupSize = -1;
            p.fragmentationAllowed = 1;
            p.asyncFragmentSizeLimit = fragmentSizeLimit;
        }
        const COMMENDWriterHandle h =
            jixtest::PublicationStandIn::handle(static_cast<int32_t>(kWriterOid));
        ASSERT_EQ(1, writerService->base.createWriter(
                         &writerService->base, &writer, kWriterOid, &writerSamples,
                         &publication.activityListener, &publication.statusListener, &h, &p,
                         nullptr, nullptr, nullptr, nullptr, nullptr, writerRecordArea, worker));
        writerCreated = true;
    }

    /* A real token bucket of the writer facade's dispatcher (its own token
     * event every 5 ms, 16 tokens of 16384 octets each time) and a
     * publisher thread of its own that enters the writer's record area
     * before it runs the agents. */
    void makeFlow()
    {
        JIXEventJobDispatcher *dispatcher = writerFacade->head.jobDispatcher;
        JIXEventJobDispatcherTokenBucketProperty bp = {0, 16384, 64, 16, 0, millis(5)};
        unsigned char key[64] = {0x52};
        bucket = JIXEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                         nullptr, key, &bp, worker);
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {0, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        publisherThread =
            JIXEventJobDispatcher_assertThread(dispatcher, threadKey, writerRecordArea, &tp, worker);
        ASSERT_NE(nullptr, publisherThread);
    }

    void createReader()
    {
        std::memset(&readerProperty, 0, sizeof readerProperty);
        COMMENDSrReaderService_setPropertyDefaults(&readerProperty);
        readerProperty.unicastLocators[0].kind = 1;
        readerProperty.unicastLocators[0].port = readerPort;
        readerProperty.unicastLocatorCount = 1;
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 4, -1, -1, -1};
        readerProperty.heartbeatSuppressionDuration = millis(1);
        readerProperty.nackPeriod = millis(200);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(1, readerService->head.createReader(&readerService->head, &wr, kReaderOid,
                                                      &subscriber.samples, &subscriber.activity,
                                                      nullptr, &readerProperty, readerRecordArea,
                                                      worker));
        readerCreated = true;
    }

    /* The reader learns of the writer at 127.0.0.1:writerPort. */
    void matchReaderToWriter()
    {
        COMMENDSrReaderServiceRemoteWriterProperty p;
        std::memset(&p, 0, sizeof p);
        p.bitCountLimit = -1;
        p.ackBitCountLimit = -1;
        p.locatorCount = 1;
        p.locators[0].kind = 1;
        p.locators[0].address[12] = 127;
        p.locators[0].address[15] = 1;
        p.locators[0].port = writerPort;
        p.lastAvailableSn = {-1, 0xFFFFFFFFu};
        p.lastReceivedSn = {-1, 0xFFFFFFFFu};
        const MIGRtpsGuid guid = {kWriterHost, kApp, kInstance, kWriterOid};
        uint8_t reference[32] = {0xAB};
        ASSERT_EQ(1, readerService->head.assertRemoteWriter(&readerService->head, kReaderOid, &guid,
                                                            reference, reference, &p, worker));
    }

    /* The writer learns of the reader at 127.0.0.1:readerPort. */
    void matchWriterToReader()
    {
        JIXNetioLocatorInlineListNode node;
        std::memset(&node, 0, sizeof node);
        node.locator.kind = 1;
        node.locator.address[12] = 127;
        node.locator.address[15] = 1;
        node.locator.port = readerPort;
        JIXNetioLocatorInlineList unicast;
        REDAInlineList_init(&unicast);
        REDAInlineList_addNodeToBackEA(&unicast, &node.node);
        JIXNetioLocatorInlineList none;
        REDAInlineList_init(&none);
        COMMENDSrWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocatorList = &unicast;
        p.firstChoiceLocatorList = &none;
        p.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        p.keepLocalUdpLocators = 1;
        p.lateJoinerMode = 1;
        COMMENDRemoteReaderInfo info;
        std::memset(&info, 0, sizeof info);
        const MIGRtpsGuid guid = {kReaderHost, kApp, kInstance, kReaderOid};
        int32_t existed = -1;
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(1, writerService->base.assertRemoteReader(&writerService->base, &reader, &existed,
                                                            &writer, nullptr, &guid, nullptr, 0,
                                                            &info, &p, worker));
        EXPECT_EQ(0, existed);
    }

    /* Writes samples 1..count of about size octets, each kept by the
     * publication stand-in before the write so repairs find it. */
    void writeSamples(int count, size_t size)
    {
        for (int n = 1; n <= count; ++n) {
            const REDASequenceNumber sn = REDASequenceNumber_fromInt64(n);
            const std::string payload = samplePayload(n, size);
            publication.addSample(sn, payload);
            std::string lent = payload;
            MIGGeneratorSerializedData data = {1, static_cast<int32_t>(lent.size()), &lent[0]};
            /* The reliable write takes the service's sample record. */
            COMMENDSrWriterServiceSample written;
            std::memset(&written, 0, sizeof written);
            written.signatureOffset = -1;
            MIGGeneratorSample &sample = written.base;
            sample.sn = sn;
            sample.virtualSn = sn;
            sample.flags = 0x1 | 0x4;
            sample.reserved6 = -1;
            sample.serializedData = &data;
            JIXNtpTime now = {0, 0};
            ASSERT_TRUE(clock->getTime(clock, &now));
            ASSERT_EQ(1, writerService->base.write(&writerService->base, nullptr, &writer, nullptr,
                                                   nullptr, &sample, &now, nullptr, nullptr,
                                                   worker))
                << "sample " << n;
        }
    }

    /* Waits for the loop to close and checks what the reader released. */
    void expectEverySampleOnceInOrder(int count)
    {
        const std::string replay = jixtest::LossyTransport_describe(udp);
        const bool acknowledged = eventually(
            [&] { return g_reportedFirstUnacked.load() == count + 1; },
            std::chrono::milliseconds(30000));
        EXPECT_TRUE(acknowledged) << replay << ": first unacknowledged reported "
                                  << g_reportedFirstUnacked.load() << ", want " << count + 1;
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
        for (const auto &e : calls) EXPECT_EQ(1, e.second) << replay << ": onNewData of " << e.first;
        EXPECT_EQ(0, subscriber.lostCalls()) << replay;
        const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
        /* The case did what it names. */
        EXPECT_EQ(dropExpected, counts.dropped > 0) << replay;
        EXPECT_EQ(duplicatesExpected, counts.duplicated > 0) << replay;
        EXPECT_EQ(reorderExpected, counts.reordered + counts.delayed > 0) << replay;
    }

    /* The endpoints, the receive threads, the services, the facades. */
    void takeDownLoop()
    {
        if (writerCreated) writerService->base.destroyWriter(&writerService->base, kWriterOid, worker);
        if (readerCreated) {
            readerService->head.destroyReader(&readerService->head, kReaderOid, worker);
        }
        writerCreated = readerCreated = false;
        if (writerFacade != nullptr) {
            JIXEventJobDispatcher *dispatcher = writerFacade->head.jobDispatcher;
            if (bucket != nullptr) JIXEventJobDispatcher_removeTokenBucket(dispatcher, bucket, worker);
            if (publisherThread != nullptr) {
                JIXEventJobDispatcher_removeThread(dispatcher, publisherThread, worker);
            }
        }
        bucket = nullptr;
        publisherThread = nullptr;
        for (COMMENDActiveFacade *f : {writerFacade, readerFacade}) {
            if (f != nullptr) {
                EXPECT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(f, worker));
            }
        }
        if (writerService != nullptr) {
            writerService->base.shutdown(&writerService->base, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            writerService->base.deleteService(&writerService->base, worker);
            writerService = nullptr;
        }
        if (readerService != nullptr) {
            readerService->head.shutdown(&readerService->head, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            readerService->head.deleteService(&readerService->head, worker);
            readerService = nullptr;
        }
        for (COMMENDActiveFacade **f : {&writerFacade, &readerFacade}) {
            if (*f == nullptr) continue;
            EXPECT_EQ(1, COMMENDActiveFacade_shutdown(*f, worker));
            COMMENDActiveFacade_delete(*f, worker);
            *f = nullptr;
        }
        for (REDAExclusiveArea **a :
             {&writerTableArea, &readerTableArea, &writerRecordArea, &readerRecordArea}) {
            if (*a != nullptr) REDADatabase_destroyExclusiveArea(database, *a, worker);
            *a = nullptr;
        }
    }

    /* tshark on the capture: nothing malformed, no expert error, and the
     * submessages the case must have put on the wire. */
    void checkCapture()
    {
        if (!tsharkAvailable()) return;
        int status = -1;
        const std::string ids = tsharkRun(pcapPath, "-T fields -e rtps.sm.id", &status);
        EXPECT_EQ(0, status);
        for (const char *id : wantedSubmessages) {
            EXPECT_NE(std::string::npos, ids.find(id)) << "submessage " << id << " decoded";
        }
        EXPECT_EQ("", tsharkRun(pcapPath, "-Y _ws.malformed", &status));
        EXPECT_EQ("", tsharkRun(pcapPath, "-Y _ws.expert.severity==error", &status));
    }

    jixtest::PublicationStandIn publication;
    COMMENDWriterSampleListener writerSamples;
    ReleasingSubscriber subscriber;
    COMMENDActiveFacade *writerFacade = nullptr;
    COMMENDActiveFacade *readerFacade = nullptr;
    REDAExclusiveArea *writerTableArea = nullptr;
    REDAExclusiveArea *readerTableArea = nullptr;
    REDAExclusiveArea *writerRecordArea = nullptr;
    REDAExclusiveArea *readerRecordArea = nullptr;
    COMMENDSrWriterService *writerService = nullptr;
    COMMENDSrReaderService *readerService = nullptr;
    bool writerCreated = false;
    bool readerCreated = false;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation;
    COMMENDWriterEncapsulationInfo encapsulation;
    COMMENDReaderServiceReaderProperty readerProperty;
    uint32_t writerPort = 0;
    uint32_t readerPort = 0;
    std::string pcapPath;
    std::vector<const char *> wantedSubmessages = {"0x15", "0x07", "0x06"};
    bool dropExpected = true;
    bool duplicatesExpected = false;
    bool reorderExpected = false;
    bool asynchronous = false;
    int32_t fragmentSizeLimit = -1;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *publisherThread = nullptr;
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
        ASSERT_NO_FATAL_FAILURE(startLoop(c));
        ASSERT_NO_FATAL_FAILURE(writeSamples(c.samples, c.sampleSize));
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

}  // namespace

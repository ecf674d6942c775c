/* The reliability loop's set-up, shared by the tests that run it end to
 * end: a reliable writer and a reliable reader on two running facades
 * (receive threads, event threads, the real clock) over UDP on 127.0.0.1,
 * through the seeded lossy wrapper of the UDPv4 transport, matched by
 * direct assertion. The writer's side is the publication stand-in; the
 * reader's listeners are the test's (readerSamples and readerActivity,
 * set before startLoop). The capture of every datagram the transport put
 * on the wire is decoded by tshark at the end when a capture was asked
 * for.
 * Threads: the test's; the reader's listeners run on the reader facade's
 * receive and event threads. */
#ifndef TESTS_RELIABILITY_RELIABLELOOPFIXTURE_H
#define TESTS_RELIABILITY_RELIABLELOOPFIXTURE_H

#include "reliability/ActiveFacadeTestSupport.h"
#include "reliability/PublicationStandIn.h"
#include "reliability/ReliableLoopSupport.h"

#include "reliability/BeWriterService.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterDestinations.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "event/JobDispatcher.h"

#include "support/LoopbackDatagrams.h"
#include "support/LossyTransport.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace reliableloop {

constexpr uint32_t kWriterOid = 0x302;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterHost = 0x0a;
constexpr uint32_t kReaderHost = 0x10;
constexpr uint32_t kApp = 0x20;
constexpr uint32_t kInstance = 0x30;

/* A period of ms milliseconds as a 32.32 time. */
inline JIXNtpTime millis(int ms)
{
    const uint64_t frac = (static_cast<uint64_t>(ms % 1000) << 32) / 1000;
    return JIXNtpTime{ms / 1000, static_cast<uint32_t>(frac)};
}


/* The publication side's report of the writer's first unacknowledged
 * number: the stand-in's own callback runs, then the highest number
 * reported with flag 0 is kept here (one writer per test). */
inline std::atomic<int64_t> g_reportedFirstUnacked{0};
inline COMMENDWriterSampleListener_onFirstUnackedSnChangeFunction g_standInFirstUnacked = nullptr;

inline int reportFirstUnacked(const COMMENDWriterSampleListener *l, REDASequenceNumber *virtualSn,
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

/* Fills the slots a loop's subscription side leaves idle: no application
 * acknowledgments to send, confirmations and virtual heartbeats taken as
 * they come, activity ignored, state requests answered now; param goes
 * into both records. The four sample slots are the caller's. */
inline void fillIdleReaderSlots(COMMENDReaderSampleListener *samples,
                                COMMENDReaderActivityListener *activity, void *param)
{
    samples->onGetAppAck = [](const COMMENDReaderSampleListener *, const void *,
                              MIGRtpsAppAck *out, REDAWorker *) {
        out->list = nullptr;
        out->virtualWriterCount = 0;
        return 1;
    };
    samples->onAppAckConf = [](const COMMENDReaderSampleListener *, const void *,
                               MIGRtpsAppAck *, const JIXNtpTime *, REDAWorker *) { return 1; };
    samples->onHbVirtual = [](const COMMENDReaderSampleListener *, MIGRtpsWriterInfoList *,
                              const JIXNtpTime *, const void *, REDAWorker *) {};
    samples->reserved = nullptr;
    samples->param = param;
    activity->onRemoteWriterInactive = [](const COMMENDReaderActivityListener *, const void *,
                                          REDAWorker *) {};
    activity->onRemoteWriterActive = [](const COMMENDReaderActivityListener *, const void *,
                                        REDAWorker *) {};
    activity->onStateRequest = [](const COMMENDReaderActivityListener *, JIXNtpTime *,
                                  JIXNtpTime *, const JIXNtpTime *, const void *,
                                  REDAWorker *) { return 0; };
    activity->onFirstHeartbeat = [](const COMMENDReaderActivityListener *, const void *,
                                    const REDASequenceNumber *, REDAWorker *) {};
    activity->param = param;
}

/* What one run of the loop sets up: the transport's faults and the
 * writer's kind. */
struct LoopSettings {
    jixtest::LossySettings lossy;
    const char *captureName = nullptr; /* NULL: no capture */
    bool asynchronous = false;
    int32_t fragmentSizeLimit = -1; /* of an asynchronous writer; -1 none */
};

class ReliableLoopFixture : public ActiveFacadeFixture {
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
    void startLoop(const LoopSettings &c)
    {
        jixtest::LossySettings s = c.lossy;
        if (c.captureName != nullptr) {
            pcapPath = ::testing::TempDir() + "reliable_loop_" + std::to_string(getpid()) + "_" +
                       c.captureName + ".pcap";
        }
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
        if (tuneWriter) tuneWriter(&p);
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
        /* A writer numbering from past snBase starts as one over a
         * history whose last number was snBase: nothing available yet. */
        const REDASequenceNumber first = REDASequenceNumber_fromInt64(snBase + 1);
        const REDASequenceNumber last = REDASequenceNumber_fromInt64(snBase);
        const bool numbered = snBase != 0;
        if (numbered) publication.setEmptyFirstSn(first);
        ASSERT_EQ(1, writerService->base.createWriter(
                         &writerService->base, &writer, kWriterOid, &writerSamples,
                         &publication.activityListener, &publication.statusListener, &h, &p,
                         numbered ? &first : nullptr, numbered ? &last : nullptr,
                         numbered ? &first : nullptr, numbered ? &last : nullptr,
                         numbered ? &first : nullptr, writerRecordArea, worker));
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
        if (tuneReader) tuneReader(&readerProperty);
        REDAWeakReference &wr = readerRecord;
        wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(1, readerService->head.createReader(&readerService->head, &wr, kReaderOid,
                                                      readerSamples, readerActivity,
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
        const MIGRtpsGuid guid = {kReaderHost, kApp, kInstance, kReaderOid};
        int32_t existed = -1;
        ASSERT_TRUE(relloop::matchRemoteReader(writerService, &writer, guid, readerPort, worker, 1,
                                               &existed));
        EXPECT_EQ(0, existed);
    }

    /* Writes samples 1..count, payloadOf(n) the serialized form of n, each
     * kept by the publication stand-in before the write so repairs find it. */
    void writeSamples(int count, const std::function<std::string(int64_t)> &payloadOf)
    {
        for (int n = 1; n <= count; ++n) {
            const REDASequenceNumber sn = REDASequenceNumber_fromInt64(snBase + n);
            const std::string payload = payloadOf(n);
            publication.addSample(sn, payload);
            ASSERT_TRUE(relloop::writeSample(writerService, &writer, sn, payload, clock, worker))
                << "sample " << n;
        }
    }

    /* Returns: whether the writer reported its first unacknowledged number
     * past count within 30 s (fails the test with replay otherwise). */
    bool waitAcknowledged(int count, const std::string &replay)
    {
        const bool acknowledged =
            eventually([&] { return g_reportedFirstUnacked.load() == snBase + count + 1; },
                       std::chrono::milliseconds(30000));
        EXPECT_TRUE(acknowledged) << replay << ": first unacknowledged reported "
                                  << g_reportedFirstUnacked.load() << ", want "
                                  << snBase + count + 1;
        return acknowledged;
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
    const COMMENDReaderSampleListener *readerSamples = nullptr;      /* the test's */
    const COMMENDReaderActivityListener *readerActivity = nullptr;  /* the test's */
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
    REDAWeakReference readerRecord = REDA_WEAK_REFERENCE_INVALID; /* the reader's, once made */
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation;
    COMMENDWriterEncapsulationInfo encapsulation;
    COMMENDReaderServiceReaderProperty readerProperty;
    /* Changes the reader's property before it is created (may be empty). */
    std::function<void(COMMENDReaderServiceReaderProperty *)> tuneReader;
    /* Changes the writer's property before it is created (may be empty). */
    std::function<void(COMMENDSrWriterServiceWriterProperty *)> tuneWriter;
    /* What writeSamples adds to the sample's index for its number. */
    int64_t snBase = 0;
    uint32_t writerPort = 0;
    uint32_t readerPort = 0;
    std::string pcapPath;
    std::vector<const char *> wantedSubmessages = {"0x15", "0x07", "0x06"};
    bool asynchronous = false;
    int32_t fragmentSizeLimit = -1;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *publisherThread = nullptr;
};

}  // namespace reliableloop

#endif

/* The reliable reader tests' fixture: a database with the UDPv4 transport
 * on 127.0.0.1, a passive facade on a manual clock carrying the reliable
 * reader service, one reader with the subscription stand-in, a test socket
 * that plays the remote writer's locator (every ACKNACK, NACK_FRAG and
 * APP_ACK the reader sends arrives there), and submessages handed to the
 * service's listener with exactly sized bodies. */
#ifndef TESTS_RELIABILITY_SRREADERTESTSUPPORT_H
#define TESTS_RELIABILITY_SRREADERTESTSUPPORT_H

#include "LoopbackUdpFixture.h"
#include "SubscriptionStandIn.h"

#include "reliability/PassiveFacade.h"
#include "reliability/SrReaderImpl.h"
#include "reliability/WorkerStat.h"

#include "event/EventTestSupport.h"
#include "netio/NetioTestSupport.h"
#include "support/LoopbackDatagrams.h"
#include "transport/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

/* A submessage body written little-endian. */
struct Body {
    std::vector<char> octets;
    Body &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) octets.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Body &u16(uint16_t v)
    {
        octets.push_back(static_cast<char>(v));
        octets.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    Body &sn(int64_t v)
    {
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    Body &text(const std::string &t)
    {
        octets.insert(octets.end(), t.begin(), t.end());
        return *this;
    }
};

/* One submessage of a reader's table tests: id, flags (E is added on
 * delivery), body and offset to the inline QoS; and the forms the limit
 * tables send (little-endian bodies). */
struct ReaderSub {
    uint32_t id;
    uint8_t flags;
    Body body;
    uint16_t octetsToInlineQos;
};
/* GAP from start with a list of bits bits at base: the first word is word,
 * the others all set. */
inline ReaderSub gapSub(int64_t start, int64_t base, uint32_t bits, uint32_t word)
{
    Body b;
    b.sn(start).sn(base).u32(bits);
    for (uint32_t i = 0; i < (bits + 31) / 32; ++i) b.u32(i == 0 ? word : 0xFFFFFFFFu);
    return ReaderSub{0x08, 0x00, b, 0};
}
inline ReaderSub heartbeatSub(int64_t first, int64_t last, uint32_t count = 2)
{
    return ReaderSub{0x07, 0x00, Body().sn(first).sn(last).u32(count), 0};
}
inline ReaderSub heartbeatFragSub(int64_t sn)
{
    return ReaderSub{0x13, 0x00, Body().sn(sn).u32(2).u32(3), 0};
}
inline ReaderSub dataSub(int64_t sn) { return ReaderSub{0x15, 0x04, Body().sn(sn).text("abcd"), 8}; }
/* DATA_BATCH of one sample at sn, virtual vsn, with offset to its last. */
inline ReaderSub batchSub(int64_t sn, int64_t vsn, uint32_t offset)
{
    return ReaderSub{0x18, 0x00, Body().sn(sn).sn(vsn).u32(offset).u32(1).u32(0).text("abcd"), 24};
}
/* DATA_FRAG of a 4-octet sample in one fragment. */
inline ReaderSub fragSub(int64_t sn)
{
    return ReaderSub{0x16, 0x04, Body().sn(sn).u32(1).u16(1).u16(4).u32(4).text("abcd"), 20};
}

/* One acknowledgment the writer's socket received. */
struct CapturedAck {
    int id = 0;
    uint8_t flags = 0;
    int64_t base = 0;
    int numBits = 0;
    uint32_t words[8] = {};
    int32_t count = 0;
    int64_t writerSn = 0; /* NACK_FRAG */
    /* Missing numbers (set bits) in order. */
    std::vector<int64_t> missing() const
    {
        std::vector<int64_t> out;
        for (int i = 0; i < numBits; ++i) {
            if (words[i / 32] & (0x80000000u >> (i % 32))) out.push_back(base + i);
        }
        return out;
    }
};

class SrReaderFixture : public PassiveFacadeUdpFixture {
protected:
    static constexpr uint32_t kReaderOid = 0x107;
    const MIGRtpsGuid writerGuid = {0x11, 0x20, 0x30, 0x102};

    void SetUp() override
    {
        PassiveFacadeUdpFixture::SetUp();
        /* No pings: the tests read every datagram a locator gets. */
        ASSERT_NO_FATAL_FAILURE(installUdp(false));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        ASSERT_NO_FATAL_FAILURE(createFacade(0x10, 0x20, 0x30));
        service = COMMENDSrReaderService_new(database, &facade->head, nullptr, tableArea, worker);
        ASSERT_NE(nullptr, service);
        openWriterSocket();
        std::memset(&readerProperty, 0, sizeof readerProperty);
        COMMENDSrReaderService_setPropertyDefaults(&readerProperty);
        readerProperty.multicastLocatorCount = -1;
        std::memset(&writerProperty, 0, sizeof writerProperty);
        writerProperty.bitCountLimit = -1;
        writerProperty.ackBitCountLimit = -1;
        writerProperty.locatorCount = 1;
        writerProperty.locators[0].kind = 1;
        writerProperty.locators[0].address[12] = 127;
        writerProperty.locators[0].address[15] = 1;
        writerProperty.locators[0].port = writerPort;
        writerProperty.lastAvailableSn = {-1, 0xFFFFFFFFu};
        writerProperty.lastReceivedSn = {-1, 0xFFFFFFFFu};
    }

    void shutdownLayers() override
    {
        if (service != nullptr) {
            /* A reader the test left: its pools go with destroyReader. */
            const int masks = COMMENDLog_g_instrumentationMask.load();
            COMMENDLog_g_instrumentationMask.store(0);
            service->head.destroyReader(&service->head, kReaderOid, worker);
            COMMENDLog_g_instrumentationMask.store(masks);
            service->head.shutdown(&service->head, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->head.deleteService(&service->head, worker);
            service = nullptr;
        }
        deleteFacade();
        PassiveFacadeUdpFixture::shutdownLayers();
    }

    void TearDown() override
    {
        PassiveFacadeUdpFixture::TearDown();
        if (writerSocket >= 0) close(writerSocket);
    }

    void openWriterSocket()
    {
        writerSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(writerSocket, 0);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 20; ++i) {
            writerPort = jixtest::allocateUdpPort();
            a.sin_port = htons(static_cast<uint16_t>(writerPort));
            if (::bind(writerSocket, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) break;
        }
        fcntl(writerSocket, F_SETFL, O_NONBLOCK);
    }

    int createReader()
    {
        return service->head.createReader(&service->head, &readerWR, kReaderOid, &standIn.samples,
                                          &standIn.activity, nullptr, &readerProperty, recordArea,
                                          worker);
    }

    int assertWriter()
    {
        uint8_t reference[32] = {0xAB};
        return service->head.assertRemoteWriter(&service->head, kReaderOid, &writerGuid, reference,
                                                reference, &writerProperty, worker);
    }

    /* The datagrams that reached the writer's locator so far. */
    std::vector<std::string> datagrams()
    {
        std::vector<std::string> out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(writerSocket, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (n <= 20) continue; /* the transport's ping, no RTPS message */
            out.emplace_back(buffer, static_cast<size_t>(n));
            all.emplace_back(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    static uint32_t le32(const std::string &d, size_t at)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d[at + i]);
        return v;
    }

    /* The ACKNACK (6) and NACK_FRAG (0x12) submessages received so far. */
    std::vector<CapturedAck> acks()
    {
        std::vector<CapturedAck> out;
        for (const std::string &d : datagrams()) {
            size_t at = 20;
            while (at + 4 <= d.size()) {
                const int id = static_cast<uint8_t>(d[at]);
                const uint8_t flags = static_cast<uint8_t>(d[at + 1]);
                const size_t length =
                    static_cast<uint8_t>(d[at + 2]) | static_cast<uint8_t>(d[at + 3]) << 8;
                const size_t b = at + 4 + 8;
                CapturedAck a;
                a.id = id;
                a.flags = flags;
                if (id == 0x06) {
                    a.base = static_cast<int64_t>(le32(d, b)) << 32 | le32(d, b + 4);
                    a.numBits = static_cast<int>(le32(d, b + 8));
                    const int words = (a.numBits + 31) / 32;
                    for (int w = 0; w < words; ++w) a.words[w] = le32(d, b + 12 + 4 * w);
                    a.count = static_cast<int32_t>(le32(d, b + 12 + 4 * words));
                    out.push_back(a);
                } else if (id == 0x12) {
                    a.writerSn = static_cast<int64_t>(le32(d, b)) << 32 | le32(d, b + 4);
                    a.base = le32(d, b + 8);
                    a.numBits = static_cast<int>(le32(d, b + 12));
                    const int words = (a.numBits + 31) / 32;
                    for (int w = 0; w < words; ++w) a.words[w] = le32(d, b + 16 + 4 * w);
                    a.count = static_cast<int32_t>(le32(d, b + 16 + 4 * words));
                    out.push_back(a);
                }
                at += 4 + length;
            }
        }
        return out;
    }

    /* The record's weak reference, as the interpreter holds it. */
    REDAWeakReference writerRecord()
    {
        REDACursor *c = nullptr;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &c,
                                                                nullptr, worker));
        const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        EXPECT_TRUE(REDACursor_lookupWeakReference(c, nullptr, &wr));
        REDACursor_finish(c);
        return wr;
    }

    /* A copy of the writer's read-write area. */
    COMMENDSrReaderServiceRemoteWriterRW writerState()
    {
        REDACursor *c = nullptr;
        COMMENDSrReaderServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &c,
                                                                nullptr, worker));
        const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            void *area = REDACursor_modifyReadWriteArea(c, nullptr);
            if (area != nullptr) std::memcpy(&rw, area, sizeof rw);
        }
        REDACursor_finish(c);
        return rw;
    }
    int64_t lead()
    {
        const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
        return REDASequenceNumber_toInt64(&rw.dataReceived.lead);
    }

    /* Hands one submessage of id and flags (E is added) with body to the
     * service's listener, the body in a buffer of exactly its size. */
    void deliver(uint32_t id, uint8_t flags, const Body &body, uint16_t octetsToInlineQos = 0,
                 uint16_t version = 0x0201)
    {
        std::vector<char> exact(body.octets.begin(), body.octets.end());
        exact.shrink_to_fit();
        MIGInterpreterContext c;
        std::memset(&c, 0, sizeof c);
        c.sourceVersion = version;
        c.sourceGuidPrefix[0] = writerGuid.hostId;
        c.sourceGuidPrefix[1] = writerGuid.appId;
        c.sourceGuidPrefix[2] = writerGuid.instanceId;
        c.readerId = kReaderOid;
        c.writerId = writerGuid.objectId;
        c.submessageId = id;
        c.submessageLength = static_cast<int32_t>(exact.size());
        c.body = exact.empty() ? nullptr : exact.data();
        c.flags = static_cast<uint8_t>(flags | 0x01);
        c.octetsToInlineQos = octetsToInlineQos;
        const REDAWeakReference wr = writerRecord();
        uint8_t peer[64] = {};
        std::memcpy(peer, &wr, sizeof wr);
        const JIXNtpTime reception = {0, 0};
        COMMENDSrReaderService_onSubmessage(&service->submessageListener, &c, &reception, peer,
                                            worker);
    }

    void data(int64_t sn, const std::string &payload = "abcd")
    {
        deliver(0x15, 0x04, Body().sn(sn).text(payload), 8);
    }
    void gap(int64_t start, int64_t base, int bits = 0, uint32_t word = 0)
    {
        Body b;
        b.sn(start).sn(base).u32(static_cast<uint32_t>(bits));
        for (int i = 0; i < (bits + 31) / 32; ++i) b.u32(i == 0 ? word : 0);
        deliver(0x08, 0, b);
    }
    void heartbeat(int64_t first, int64_t last, int32_t count, uint8_t flags = 0)
    {
        deliver(0x07, flags, Body().sn(first).sn(last).u32(static_cast<uint32_t>(count)));
    }

    /* The worker timing of a reader service: with the record registered,
     * receive(1) with the timing off makes no record; receive(2) with it
     * on stamps the receive entry and the hand-off to the reader's owner
     * at the facade's clock. Leaves the registration withdrawn. */
    void expectWorkerTimingStamped(const std::function<void(int64_t)> &receive)
    {
        ASSERT_TRUE(COMMENDWorkerStat_init(factory));
        int sub = 0, instr = 0;
        COMMENDLog_getBitmaps(&sub, &instr);
        clock.set(77, 9);
        receive(1);
        EXPECT_EQ(nullptr, worker->objectSlots[COMMEND_STAT_PER_WORKER->index]) << "timing off";
        COMMENDLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION |
                                          COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING);
        receive(2);
        COMMENDLog_setBitmaps(sub, instr);
        const auto *stat = static_cast<const COMMENDWorkerStat *>(
            worker->objectSlots[COMMEND_STAT_PER_WORKER->index]);
        EXPECT_NE(nullptr, stat);
        if (stat != nullptr) {
            EXPECT_EQ(77, stat->timeReceiveEntered.sec);
            EXPECT_EQ(9u, stat->timeReceiveEntered.frac);
            EXPECT_EQ(77, stat->timeHandedOff.sec);
            EXPECT_EQ(9u, stat->timeHandedOff.frac);
        }
        COMMENDWorkerStat_finalize(factory, worker);
        EXPECT_EQ(nullptr, COMMEND_STAT_PER_WORKER);
    }

    COMMENDSrReaderService *service = nullptr;
    COMMENDReaderServiceReaderProperty readerProperty;
    COMMENDSrReaderServiceRemoteWriterProperty writerProperty;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    SubscriptionStandIn standIn;
    int writerSocket = -1;
    uint32_t writerPort = 0;
    std::vector<std::string> all; /* every datagram received, for the pcap */
};

/* A scripted remote writer over UDP on 127.0.0.1 on top of a reader
 * fixture (Base: SrReaderFixture or one derived from it): a second passive
 * facade with the writer's GUID prefix whose message generator sends to
 * the reader's unicast entry port (readerPort) and, when capture is set,
 * the same datagrams to the writer's socket, where datagrams() collects
 * them for the pcap. The reader's facade receives and parses each message
 * on the test thread. */
template <class Base>
class ScriptedWriterFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        readerPort = jixtest::allocateUdpPort();
        this->readerProperty.unicastLocators[0].kind = 1;
        this->readerProperty.unicastLocators[0].port = readerPort;
        this->readerProperty.unicastLocatorCount = 1;
        COMMENDPassiveFacadeProperty p = COMMENDPassiveFacadeProperty_default();
        p.hostId = this->writerGuid.hostId;
        p.appId = this->writerGuid.appId;
        p.instanceId = this->writerGuid.instanceId;
        scripted = COMMENDPassiveFacade_new(this->factory, this->database, this->facadeArea,
                                            &this->clock.clock, &this->clock.clock, &p,
                                            this->configurator, this->worker);
        ASSERT_NE(nullptr, scripted);
        const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, readerPort);
        ASSERT_TRUE(JIXNetioSender_addDestination(scripted->head.sender, nullptr, nullptr, nullptr,
                                                  0, &to[0], nullptr, &info, this->worker));
        const JIXNetioLocatorInfo copy = locatorInfo(1, 127, 0, 0, 1, this->writerPort);
        ASSERT_TRUE(JIXNetioSender_addDestination(scripted->head.sender, nullptr, nullptr, nullptr,
                                                  0, &to[1], nullptr, &copy, this->worker));
    }
    void shutdownLayers() override
    {
        if (scripted != nullptr) {
            for (REDAWeakReference &d : to) {
                JIXNetioSender_removeDestination(scripted->head.sender, nullptr, &d, this->worker);
            }
            COMMENDPassiveFacade_delete(scripted, this->worker);
            scripted = nullptr;
        }
        Base::shutdownLayers();
    }

    MIGRtpsGuid readerGuid() const { return {0x10, 0x20, 0x30, Base::kReaderOid}; }
    void begin()
    {
        ASSERT_TRUE(MIGGenerator_beginMessage(scripted->head.generator, -1, nullptr, to,
                                              capture ? 2 : 1, 0, nullptr, this->worker));
    }
    void addData(int64_t s)
    {
        MIGGeneratorSample sample;
        std::memset(&sample, 0, sizeof sample);
        sample.sn = REDASequenceNumber_fromInt64(s);
        sample.virtualSn = sample.sn;
        sample.flags = 0x05;
        sample.serializedData = &data;
        const MIGRtpsGuid reader = readerGuid();
        ASSERT_TRUE(MIGGenerator_addData(scripted->head.generator, nullptr, &reader,
                                         this->writerGuid.objectId, &sample, 0, this->worker));
    }
    void addHeartbeat(int64_t first, int64_t last, int32_t count, uint8_t flags = 0)
    {
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        const MIGRtpsGuid reader = readerGuid();
        ASSERT_TRUE(MIGGenerator_addHeartbeat(scripted->head.generator, flags, &reader,
                                              this->writerGuid.objectId, &f, &l, &f, &l, count, 1,
                                              this->worker));
    }
    void addGap(int64_t start, int64_t base)
    {
        const REDASequenceNumber g = REDASequenceNumber_fromInt64(start);
        MIGRtpsBitmap list;
        std::memset(&list, 0, sizeof list);
        list.base = REDASequenceNumber_fromInt64(base);
        const MIGRtpsGuid reader = readerGuid();
        ASSERT_TRUE(MIGGenerator_addGap(scripted->head.generator, nullptr, 0, &reader,
                                        this->writerGuid.objectId, &g, &list, this->worker));
    }
    /* Sends the message and lets the reader's facade take it. */
    void finish()
    {
        ASSERT_TRUE(MIGGenerator_finishMessage(scripted->head.generator, this->worker));
        ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(this->facade, &buffer, this->worker));
    }

    uint32_t readerPort = 0;
    COMMENDPassiveFacade *scripted = nullptr;
    REDAWeakReference to[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    int capture = 0; /* also send to the writer's socket */
    /* Every DATA's payload; the generator reads it until finish(). */
    char payload[8] = {0, 1, 0, 0, 'd', 'a', 't', 'a'};
    MIGGeneratorSerializedData data = {1, 8, payload};
    char octets[65536];
    VEXA_Transport_Buffer buffer = {int32_t(sizeof octets), octets};
};

#endif

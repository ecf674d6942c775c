/* Which thread answers a NACK on a running facade: a reliable writer on an
 * active facade (its receive threads, its event thread, the real clock)
 * over UDP on 127.0.0.1, NACKed by a plain socket speaking for a remote
 * reader. When the publication side asks for a response delay, every
 * repair is taken from the history on the facade's event thread; without
 * one, on the receive thread that parsed the NACK. */
#include "reliability/ActiveFacadeTestSupport.h"
#include "reliability/PublicationStandIn.h"
#include "reliability/ReliableLoopSupport.h"
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterTableFixture.h"

#include "reliability/BeWriterService.h"
#include "reliability/SrWriterRemoteReader.h"
#include "reliability/SrWriterService.h"

#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Both endpoints share the app and instance words, so only the host word and the object id tell
// writer and reader apart. matchReader and nack must build the reader's identity from the same
// constants, or a NACK would name a reader the writer was never matched with.
constexpr uint32_t kWriterOid = 0x302;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterHost = 0x0a;
constexpr uint32_t kReaderHost = 0x10;
constexpr uint32_t kApp = 0x20;
constexpr uint32_t kInstance = 0x30;

/* The id of every facade thread by its worker's name. */
std::mutex g_threadsMutex;
// Filled from the facade's own threads and read by the test thread, so each access holds
// g_threadsMutex. A second worker of the same name would overwrite the first one's id.
std::map<std::string, std::thread::id> g_threadIds;

// Runs on the thread that has just started, which is why get_id yields that thread's id. It then
// passes the event on to ThreadReports::started, so the fixture's own start reports keep working.
void recordStart(COMMENDActiveFacade *f, void *data, REDAWorker *worker)
{
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_threadIds[REDAWorker_getName(worker)] = std::this_thread::get_id();
    }
    ThreadReports::started(f, data, worker);
}

/* The thread of every onDataRequest, before the stand-in's own runs. */
std::mutex g_requestsMutex;
// One entry per call, repeats included: requestCount needs the number of calls, while
// requestThreads reduces the entries to distinct threads.
std::vector<std::thread::id> g_requestThreads;
// Set in SetUp before the facade exists, so it is in place before a facade thread can call
// recordDataRequest.
COMMENDWriterSampleListener_onDataRequestFunction g_standInDataRequest = nullptr;

// The call is recorded before it is delegated, so a higher requestCount means that a request has
// begun, not that its repair has already been sent.
int recordDataRequest(const COMMENDWriterSampleListener *l, MIGGeneratorSample **out,
                      int32_t *found, REDASequenceNumber *first, REDASequenceNumber *next,
                      REDASequenceNumber *firstVirtual, void *value, int32_t scaling,
                      const COMMENDWriterHandle *h, const REDASequenceNumber *wanted,
                      int32_t filterIndex, int32_t *filterResult, const JIXNtpTime *now,
                      const MIGRtpsGuid *reported, REDAWorker *worker)
{
    {
        std::lock_guard<std::mutex> lock(g_requestsMutex);
        g_requestThreads.push_back(std::this_thread::get_id());
    }
    return g_standInDataRequest(l, out, found, first, next, firstVirtual, value, scaling, h, wanted,
                                filterIndex, filterResult, now, reported, worker);
}

int requestCount()
{
    std::lock_guard<std::mutex> lock(g_requestsMutex);
    return static_cast<int>(g_requestThreads.size());
}

std::set<std::thread::id> requestThreads()
{
    std::lock_guard<std::mutex> lock(g_requestsMutex);
    return std::set<std::thread::id>(g_requestThreads.begin(), g_requestThreads.end());
}

void forgetRequests()
{
    std::lock_guard<std::mutex> lock(g_requestsMutex);
    g_requestThreads.clear();
}

/* Whether onStateRequest asks for a 10 ms response delay. */
std::atomic<bool> g_delayResponse{false};

// The time handed back is absolute: now plus a fraction of 42949673 / 2^32 seconds, about 0.01 s.
// With the flag clear it returns 0 and leaves both outputs untouched.
int stateRequest(const COMMENDWriterActivityListener *, JIXNtpTime *time, JIXNtpTime *snooze,
                 const JIXNtpTime *now, const void *, REDAWorker *)
{
    if (!g_delayResponse.load()) return 0;
    *time = JIXNtpTime_addSaturating(*now, JIXNtpTime{0, 42949673u});
    *snooze = JIXNtpTime{0, 0};
    return 1;
}

// Appends the most significant byte first, so 0x302 becomes 00 00 03 02. The shift must be signed:
// the loop ends when it drops from 0 to -8.
void putBig(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

class SrWriterRepairThreadTest : public ActiveFacadeFixture {
protected:
    // The order matters: the callbacks are replaced before the facade is made, because its threads
    // report as soon as they start, and the port is chosen before createWriter announces it.
    // ASSERT_NO_FATAL_FAILURE is needed around the helpers, since a failed ASSERT inside one
    // returns only from that helper.
    void SetUp() override
    {
        ActiveFacadeFixture::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_threadsMutex);
            g_threadIds.clear();
        }
        g_delayResponse.store(false);
        reports.listener.onStarted = recordStart;
        publication.setSampleFlags(0x1 | 0x4);
        forgetRequests();
        g_standInDataRequest = publication.sampleListener.onDataRequest;
        samples = publication.sampleListener;
        samples.onDataRequest = recordDataRequest;
        activity = publication.activityListener;
        activity.onStateRequest = stateRequest;
        installUdp();
        ASSERT_NE(nullptr, udp);
        tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        recordArea = REDADatabase_createExclusiveArea(database, 20, worker);
        COMMENDActiveFacadeProperty p = property(kWriterHost);
        p.appId = kApp;
        p.instanceId = kInstance;
        facade = make(p);
        ASSERT_NE(nullptr, facade);
        forget(facade);
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, tableArea, worker);
        ASSERT_NE(nullptr, service);
        writerPort = jixtest::allocateUdpPort();
        ASSERT_NO_FATAL_FAILURE(createWriter());
        ASSERT_NO_FATAL_FAILURE(matchReader());
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        // Numbers 1 to 5 fill exactly the window that nack describes.
        for (int n = 1; n <= 5; ++n) {
            ASSERT_NO_FATAL_FAILURE(write(n));
        }
    }

    // This also runs when an assertion stopped SetUp halfway, hence the check before each step.
    // The writer goes before its service, the service before the facade it was created on, and the
    // exclusive areas after all of them.
    void TearDown() override
    {
        if (fd >= 0) close(fd);
        if (writerCreated) service->base.destroyWriter(&service->base, kWriterOid, worker);
        if (facade != nullptr) {
            EXPECT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(facade, worker));
        }
        if (service != nullptr) {
            service->base.shutdown(&service->base, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->base.deleteService(&service->base, worker);
        }
        if (facade != nullptr) {
            EXPECT_EQ(1, COMMENDActiveFacade_shutdown(facade, worker));
            COMMENDActiveFacade_delete(facade, worker);
        }
        for (REDAExclusiveArea *a : {tableArea, recordArea}) {
            if (a != nullptr) REDADatabase_destroyExclusiveArea(database, a, worker);
        }
        ActiveFacadeFixture::TearDown();
    }

    void createWriter()
    {
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        p.unicastLocators[0].kind = 1;
        p.unicastLocators[0].port = writerPort;
        p.unicastLocatorCount = 1;
        // transport and encapsulation are members because the property holds pointers to them; as
        // members they remain valid after this function returns.
        std::memset(&transport, 0, sizeof transport);
        transport.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        transport.count = 1;
        transport.encapsulations[0] = 1;
        p.transportEncapsulationCount = 1;
        p.transportEncapsulations = &transport;
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = 1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        p.heartbeatPeriod = JIXNtpTime{10, 0};
        p.fastHeartbeatPeriod = JIXNtpTime{10, 0};
        p.lateJoinerHeartbeatPeriod = JIXNtpTime{10, 0};
        // The delayed test NACKs number 2 twice and expects an answer both times, so no
        // suppression period is set.
        p.nackSuppressionDuration = JIXNtpTime{0, 0};
        const COMMENDWriterHandle h =
            jixtest::PublicationStandIn::handle(static_cast<int32_t>(kWriterOid));
        ASSERT_EQ(
            1, service->base.createWriter(&service->base, &writer, kWriterOid, &samples, &activity,
                                          &publication.statusListener, &h, &p, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, recordArea, worker));
        writerCreated = true;
    }

    /* The writer learns of the reader at the sink. */
    void matchReader()
    {
        // Repairs are addressed to the sink's port, while NACKs leave from the separate socket fd.
        // The two are tied together by this GUID, not by a source port.
        const MIGRtpsGuid guid = {kReaderHost, kApp, kInstance, kReaderOid};
        ASSERT_TRUE(relloop::matchRemoteReader(service, &writer, guid, sink.port(), worker, 2));
    }

    void write(int n)
    {
        const REDASequenceNumber s = REDASequenceNumber_fromInt64(n);
        // The explicit length 4 keeps the zero bytes, which would otherwise end the literal at
        // once. Sample 1 is these four bytes followed by forty 'b', 44 bytes in all.
        std::string payload(std::string("\x00\x01\x00\x00", 4) + std::string(40, 'a' + n));
        // The sample enters the history before it is written, so a request for it can find it
        // there.
        publication.addSample(s, payload);
        ASSERT_TRUE(relloop::writeSample(service, &writer, s, payload, clock, worker));
    }

    /* Sends, as the reader, a NACK of the numbers missing from 1..5. */
    void nack(const std::vector<uint32_t> &missing)
    {
        // The count rises with each NACK, because an RTPS writer may ignore an ACKNACK whose count
        // it has already seen.
        const std::vector<char> body = ackBody(::sn(1), 5, bitWords(1, 5, missing), ++count);
        std::string m = "RTPS";
        m += std::string("\x02\x01\x01\x01", 4);
        for (uint32_t w : {kReaderHost, kApp, kInstance}) putBig(m, w);
        // An INFO_DST submessage of 12 bytes, its length low byte first, directs what follows to
        // the writer's participant. The GUID words are still written high byte first, since they
        // are byte arrays that the endianness flag does not affect.
        m += std::string("\x0e\x01\x0c\x00", 4);
        for (uint32_t w : {kWriterHost, kApp, kInstance}) putBig(m, w);
        m.push_back(0x06);
        m.push_back(0x01);
        // The submessage length covers the two 4-byte entity ids as well as the body.
        const uint16_t length = static_cast<uint16_t>(8 + body.size());
        m.push_back(static_cast<char>(length & 0xFF));
        m.push_back(static_cast<char>(length >> 8));
        putBig(m, kReaderOid);
        putBig(m, kWriterOid);
        m.append(body.data(), body.size());
        sockaddr_in to;
        std::memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(writerPort));
        ASSERT_EQ(static_cast<ssize_t>(m.size()),
                  sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    }

    /* Sends one NACK per list and waits for each to be answered. */
    void nackAll(const std::vector<std::vector<uint32_t>> &lists)
    {
        for (const auto &missing : lists) {
            // Taken before sending, so that a quick answer is not missed. If one request has been
            // counted and {3, 5} is sent, the wait ends at three. Waiting here also keeps a later
            // NACK from merging with one whose response is still delayed.
            const int before = requestCount();
            ASSERT_NO_FATAL_FAILURE(nack(missing));
            ASSERT_TRUE(eventually([&] {
                return requestCount() >= before + static_cast<int>(missing.size());
            })) << "no repair of a NACK";
        }
    }

    /* The ids of the facade's threads whose names start with prefix. */
    std::set<std::thread::id> threadsNamed(const std::string &prefix)
    {
        std::set<std::thread::id> out;
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        for (const auto &e : g_threadIds) {
            // A name shorter than the prefix compares unequal, so it is left out.
            if (e.first.compare(0, prefix.size(), prefix) == 0) out.insert(e.second);
        }
        return out;
    }

    jixtest::PublicationStandIn publication;
    COMMENDWriterSampleListener samples;
    COMMENDWriterActivityListener activity;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    COMMENDActiveFacade *facade = nullptr;
    COMMENDSrWriterService *service = nullptr;
    COMMENDBeWriterServiceTransportEncapsulation transport;
    COMMENDWriterEncapsulationInfo encapsulation;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    bool writerCreated = false;
    int writerPort = 0;
    UdpSink sink;
    int fd = -1;
    int32_t count = 0;
};

/* The facade's threads report their start on their own: by the time a
 * thread has answered a NACK, it has reported. */
TEST_F(SrWriterRepairThreadTest, DelayedRepairsLeaveFromTheEventThread)
{
    // Drops any request made while SetUp was writing the samples.
    forgetRequests();
    g_delayResponse.store(true);
    ASSERT_NO_FATAL_FAILURE(nackAll({{2}, {3, 5}, {1, 4}, {2}}));
    ASSERT_TRUE(eventually([&] { return threadsNamed("rEvt").size() == 1; }));
    // Comparing whole sets fails both when another thread took a sample and when no request was
    // recorded.
    EXPECT_EQ(threadsNamed("rEvt"), requestThreads());
    /* The repairs reached the reader. */
    EXPECT_FALSE(sink.messages(100).empty());
}

TEST_F(SrWriterRepairThreadTest, UndelayedRepairsComeOnTheReceiveThread)
{
    forgetRequests();
    ASSERT_NO_FATAL_FAILURE(nackAll({{2}, {3, 5}, {1, 4}}));
    const std::set<std::thread::id> used = requestThreads();
    // Also guards the dereferences of used.begin() below, which need a non-empty set.
    ASSERT_EQ(1u, used.size());
    // Waits for the event thread's report too; without it, the final check could pass merely
    // because that thread was not yet in the map.
    ASSERT_TRUE(eventually([&] {
        return threadsNamed("rEvt").size() == 1 && threadsNamed("rR").count(*used.begin()) == 1;
    })) << "the repairing thread is no receive thread of the facade";
    EXPECT_EQ(0u, threadsNamed("rEvt").count(*used.begin()));
}

}  // namespace

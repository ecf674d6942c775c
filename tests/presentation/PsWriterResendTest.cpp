/* Resending a writer's last sample: stateless writers enabled on a real
 * participant and service send through the stateless writer service over
 * UDPv4 to test sockets bound on 127.0.0.1, whose receive times show the
 * schedule: the count of resends, each gap inside the requested window, a
 * request folded into a pending one whose window it contains, a resend to
 * explicit locators beside a pending one to every destination, the
 * requests that do nothing, the refusals, and a resend asked for before
 * the first write; and a writer's matched destinations, counted and
 * copied into an array that never overflows. */
#include "PsServiceWriterEnableFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterServiceTestSupport.h"
#include "reliability/ReliableLoopSupport.h"
#include "reliability/SrWriterService.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LoopbackDatagrams.h"
#include "support/TestTiming.h"
#include "support/TimedSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = jixtest::SteadyClock;

constexpr uint32_t kAnnouncer = 0x000100c2;

JIXNtpTime ms(uint32_t milliseconds)
{
    return {static_cast<int32_t>(milliseconds / 1000),
            JIXNtpTime_fracFromNanosec((milliseconds % 1000) * 1000000u)};
}

JIXNetioLocator loopback(uint32_t port)
{
    return betest::udp(127, 0, 0, 1, port);
}

using Socket = jixtest::TimedSocket;
using jixtest::msBetween;

/* Whether octets is an RTPS message with a DATA submessage whose payload
 * holds value (the test type serializes its 4-octet value after a
 * 4-octet header); other submessages (heartbeats) do not count. */
bool carries(const std::string &octets, uint32_t value)
{
    const std::string v(reinterpret_cast<const char *>(&value), 4);
    for (const betest::Submessage &m : betest::submessagesOf(octets)) {
        if (m.id == 0x15 && m.body.find(v) != std::string::npos) return true;
    }
    return false;
}

/* The datagrams of got that carry value. */
size_t countCarrying(const std::vector<Socket::Datagram> &got, uint32_t value)
{
    size_t n = 0;
    for (const Socket::Datagram &d : got) n += carries(d.octets, value) ? 1 : 0;
    return n;
}

std::vector<Socket::Datagram> onlyCarrying(const std::vector<Socket::Datagram> &got, uint32_t value)
{
    std::vector<Socket::Datagram> kept;
    for (const Socket::Datagram &d : got) {
        if (carries(d.octets, value)) kept.push_back(d);
    }
    return kept;
}

class PsWriterResend : public PsServiceWriterEnableLocal {
protected:
    void SetUp() override
    {
        PsServiceWriterEnableLocal::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
        listArea = REDADatabase_createExclusiveArea(database, 60, worker);
        ASSERT_TRUE(JIXNetioDestinationList_init(&destinations, listArea));
    }

    void TearDown() override
    {
        settleEvents();
        /* The stateless writer service copied the locators at assertion. */
        JIXNetioDestinationList_finalize(&destinations);
        REDADatabase_destroyExclusiveArea(database, listArea, worker);
        PsServiceWriterEnableLocal::TearDown();
    }

    /* An enabled stateless writer, or a best-effort one. */
    PRESPsWriter *enabledWriter(uint32_t oid, bool stateless = true)
    {
        g_stateless = stateless;
        const REDAWeakReference w = makeWriter(oid, false, 0, [](PRESPsServiceWriterRW *rw) {
            rw->qos.maxBlockingTime = {0, 0};
            rw->qos.initialVirtualSequenceNumber = {-1, 0xFFFFFFFFu};
            if (g_stateless) rw->qos.flags |= 0x2u;
        });
        LogCapture quiet;
        EXPECT_EQ(1, enable(w)) << quiet.text();
        PRESPsWriter *handle = nullptr;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        return handle;
    }

    /* The stateless writer's every destination: one remote reader whose
     * locator is socket's. */
    void addDestination(PRESPsWriter *writer, const Socket &socket)
    {
        const REDAWeakReference registration =
            reinterpret_cast<PRESPsServiceWriterRW *>(writer)->sessions.anonymousRegistration;
        const JIXNetioLocator l = loopback(socket.port);
        int changed = 0;
        ASSERT_TRUE(JIXNetioDestinationList_assert(&destinations, &l, 1, &changed, worker));
        COMMENDAnonWriterServiceRemoteReaderProperty p = {&destinations};
        const MIGRtpsGuid reader = {0x7f000001, 0x99, 0x98, 0x000100c7};
        COMMENDWriterService *anon = service->anonWriterService;
        ASSERT_TRUE(anon->assertRemoteReader(anon, nullptr, nullptr, &registration, nullptr,
                                             &reader, nullptr, 0, nullptr, &p, worker));
    }

    /* An enabled stateless writer whose destinations are the sockets'
     * (each bound), with value written and its first sending drained.
     * Returns: it, or NULL with a failure recorded. */
    PRESPsWriter *announcerTo(std::initializer_list<Socket *> sockets, uint32_t value)
    {
        for (const Socket *s : sockets) {
            EXPECT_GE(s->fd, 0);
            if (s->fd < 0) return nullptr;
        }
        PRESPsWriter *writer = enabledWriter(kAnnouncer);
        EXPECT_NE(nullptr, writer);
        if (writer == nullptr) return nullptr;
        for (const Socket *s : sockets) addDestination(writer, *s);
        EXPECT_TRUE(write(writer, value));
        for (Socket *s : sockets) {
            EXPECT_EQ(1u, countCarrying(s->collect(std::chrono::milliseconds(40)), value));
        }
        return writer;
    }

    /* A remote reader of the best-effort writer service at 127.0.0.1:port. */
    void matchBestEffort(PRESPsWriter *writer, uint32_t oid, uint32_t port)
    {
        auto *rw = reinterpret_cast<PRESPsServiceWriterRW *>(writer);
        const JIXNetioLocator l = loopback(port);
        COMMENDWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocators = &l;
        p.unicastLocatorCount = 1;
        p.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        p.keepLocalUdpLocators = 1;
        const MIGRtpsGuid reader = {0x7f000001, 0x77, 0x78, oid};
        COMMENDWriterService *bew = service->beWriterService;
        inTableArea([&] {
            EXPECT_EQ(1, bew->assertRemoteReader(bew, nullptr, nullptr,
                                                 &rw->sessions.registration[0].bestEffort, nullptr,
                                                 &reader, nullptr, 0, nullptr, &p, worker));
        });
    }

    /* Runs call in the service's table area, where the writer services
     * lock their tables. */
    template <typename Call>
    void inTableArea(Call call)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        call();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }

    /* Takes writer's record out of the table as its destruction does,
     * while events of it may still be pending. */
    void removeWriter(PRESPsWriter *writer)
    {
        const REDAWeakReference wr = writer->selfWR;
        inTableArea([&] {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
            ASSERT_NE(nullptr, rw);
            finalizeWriterRecord(rw);
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
            REDACursor_finish(c);
        });
        writers.erase(std::remove_if(writers.begin(), writers.end(),
                                     [&](const REDAWeakReference &w) {
                                         return std::memcmp(&w, &wr, sizeof wr) == 0;
                                     }),
                      writers.end());
    }

    /* The writer's resend state, read under its area. */
    PRESPsWriterResendState pending(PRESPsWriter *writer)
    {
        PRESPsWriterResendState state = {};
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) { state = rw->resend; });
        return state;
    }

    int write(PRESPsWriter *writer, uint32_t value)
    {
        int32_t reason = 0;
        return PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &value, nullptr,
                                          worker);
    }

    int resend(PRESPsWriter *writer, uint32_t minMs, uint32_t maxMs, int32_t count,
               const std::vector<JIXNetioLocator> &unicast = {},
               const std::vector<JIXNetioLocator> &multicast = {}, int32_t *reason = nullptr)
    {
        PRESLocatorQosPolicy u = {};
        PRESLocatorQosPolicy m = {};
        for (const JIXNetioLocator &l : unicast) u.locators[u.count++] = l;
        for (const JIXNetioLocator &l : multicast) m.locators[m.count++] = l;
        const JIXNtpTime low = ms(minMs);
        const JIXNtpTime high = ms(maxMs);
        return PRESPsWriter_resend(writer, reason, &low, &high, count, unicast.empty() ? nullptr : &u,
                                   multicast.empty() ? nullptr : &m, worker);
    }

    /* The gaps between the request and each datagram, then between
     * datagrams, lie in [low, high] ms (a scheduling slack above). */
    static void expectGaps(Clock::time_point asked, const std::vector<Socket::Datagram> &got,
                           double low, double high)
    {
        Clock::time_point previous = asked;
        for (size_t i = 0; i < got.size(); ++i) {
            const double gap = msBetween(previous, got[i].at);
            /* the next firing is counted from the event's own reading of
             * the clock, a little before its datagram leaves; a late read of
             * the one before (a loaded machine) shortens the gap too */
            EXPECT_GE(gap, low - 20.0) << "resend " << i;
            EXPECT_LE(gap, high + 60.0) << "resend " << i;
            previous = got[i].at;
        }
    }

    static inline bool g_stateless = true;
    REDAExclusiveArea *listArea = nullptr;
    JIXNetioDestinationList destinations;
};

TEST_F(PsWriterResend, ResendsToEveryDestinationCountTimesInsideTheWindow)
{
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0x5eedc0deu);
    ASSERT_NE(nullptr, writer);

    int32_t reason = 0;
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(resend(writer, 60, 120, 3, {}, {}, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* set on entry and left so */
    const std::vector<Socket::Datagram> got =
        onlyCarrying(reader.collect(std::chrono::milliseconds(700)), 0x5eedc0deu);
    ASSERT_EQ(3u, got.size());
    expectGaps(asked, got, 60, 120);
    EXPECT_EQ(0, pending(writer).count);
}

/* An infinite maximum delay bounds nothing: the resends come from the
 * minimum on, the first as the later ones, never "not at all". */
TEST_F(PsWriterResend, AnInfiniteMaximumDelayResendsFromTheMinimum)
{
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0x1f1f1f1fu);
    ASSERT_NE(nullptr, writer);

    const JIXNtpTime low = ms(40);
    const JIXNtpTime high = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(PRESPsWriter_resend(writer, nullptr, &low, &high, 2, nullptr, nullptr, worker));
    const std::vector<Socket::Datagram> got =
        onlyCarrying(reader.collect(std::chrono::milliseconds(500)), 0x1f1f1f1fu);
    ASSERT_EQ(2u, got.size()) << "the first resend was scheduled at infinity";
    expectGaps(asked, got, 40, 40);
    EXPECT_EQ(0, pending(writer).count);
}

TEST_F(PsWriterResend, ARequestWhoseWindowContainsThePendingOneJoinsIt)
{
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 7);
    ASSERT_NE(nullptr, writer);

    auto pendingMin = [&] {
        return static_cast<int>(
            JIXNtpTime_nanosecFromFracRoundUp(pending(writer).minDelay.frac) / 1000000);
    };
    ASSERT_TRUE(resend(writer, 80, 100, 2));
    /* [50, 150] contains the pending [80, 100]: it joins with the larger
     * count, the window stays; four resends in all, not six */
    ASSERT_TRUE(resend(writer, 50, 150, 4));
    EXPECT_EQ(4, pending(writer).count);
    EXPECT_EQ(80, pendingMin());
    /* [85, 95] does not contain it: the one event is rescheduled in the new
     * window, the count stays the larger */
    ASSERT_TRUE(resend(writer, 85, 95, 1));
    EXPECT_EQ(4, pending(writer).count);
    EXPECT_EQ(85, pendingMin());
    EXPECT_EQ(4u, countCarrying(reader.collect(std::chrono::milliseconds(900)), 7));
}

TEST_F(PsWriterResend, ResendToLocatorsHasItsOwnEventBesideThePendingOne)
{
    /* The stateless writer service sends to the writer's own destinations
     * only: an explicit locator picks among them. */
    Socket everyone, unicast, second, stranger;
    ASSERT_GE(stranger.fd, 0);
    PRESPsWriter *writer = announcerTo({&everyone, &unicast, &second}, 0xabcdu);
    ASSERT_NE(nullptr, writer);
    const uint32_t epoch = pending(writer).epoch;

    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(resend(writer, 40, 60, 3));
    /* both lists, unicast first; a second socket stands for the multicast list */
    ASSERT_TRUE(resend(writer, 20, 30, 2, {loopback(unicast.port)}, {loopback(second.port)}));
    EXPECT_EQ(epoch + 1, pending(writer).epoch);
    ASSERT_TRUE(resend(writer, 20, 30, 1, {loopback(unicast.port), loopback(stranger.port)}));
    EXPECT_EQ(epoch + 2, pending(writer).epoch);
    EXPECT_EQ(3, pending(writer).count) << "the resend to every destination is left alone";

    /* The sockets are read one after the other: each keeps its datagrams. */
    const std::vector<Socket::Datagram> all =
        onlyCarrying(everyone.collect(std::chrono::milliseconds(500)), 0xabcdu);
    EXPECT_EQ(3u, all.size()) << "the resends to every destination go on";
    expectGaps(asked, all, 40, 60);
    EXPECT_EQ(3u + 2u + 1u, countCarrying(unicast.collect(std::chrono::milliseconds(20)), 0xabcdu));
    EXPECT_EQ(3u + 2u, countCarrying(second.collect(std::chrono::milliseconds(20)), 0xabcdu));
    EXPECT_EQ(0u, countCarrying(stranger.collect(std::chrono::milliseconds(20)), 0xabcdu));
}

TEST_F(PsWriterResend, RequestsThatDoNothingAndRefusals)
{
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 3);
    ASSERT_NE(nullptr, writer);

    EXPECT_TRUE(resend(writer, 0, 0, 5));   /* zero maximum */
    EXPECT_TRUE(resend(writer, 10, 20, 0)); /* zero count */
    EXPECT_TRUE(resend(writer, 10, 20, 0, {loopback(reader.port)}));
    EXPECT_EQ(0, pending(writer).count);
    EXPECT_EQ(0u, pending(writer).epoch);
    EXPECT_EQ(0u, countCarrying(reader.collect(std::chrono::milliseconds(200)), 3));

    /* A writer other than a stateless one takes no locator list. */
    PRESPsWriter *stateful = enabledWriter(0x1102, false);
    ASSERT_NE(nullptr, stateful);
    {
        LogCapture log;
        EXPECT_FALSE(resend(stateful, 10, 20, 1, {loopback(reader.port)}));
        EXPECT_TRUE(log.contains("stateless")) << log.text();
    }
    /* A writer that is not enabled. */
    const REDAWeakReference idle = makeWriter(0x1202, false);
    PRESPsWriter *disabled = nullptr;
    withWriter(idle, [&](PRESPsServiceWriterRW *rw) { disabled = &rw->writer; });
    {
        LogCapture log;
        EXPECT_FALSE(resend(disabled, 10, 20, 1));
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    }
    {
        LogCapture log;
        EXPECT_FALSE(PRESPsWriter_resend(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr,
                                         worker));
        EXPECT_FALSE(log.text().empty());
    }
    EXPECT_EQ(0u, countCarrying(reader.collect(std::chrono::milliseconds(100)), 3));
}

TEST_F(PsWriterResend, ALocatorListCountedBeyondItsRoomIsRefused)
{
    /* Each list holds 16 locators: a count above that (or one whose sum
     * with the other's overflows) is refused before a locator is read. */
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0xc0u);
    ASSERT_NE(nullptr, writer);
    const uint32_t epoch = pending(writer).epoch;
    struct Case {
        int32_t unicast;
        int32_t multicast;
    };
    const Case cases[] = {{PRES_LOCATOR_LIST_MAX + 1, 0},
                          {0, PRES_LOCATOR_LIST_MAX + 1},
                          {PRES_LOCATOR_LIST_MAX + 1, PRES_LOCATOR_LIST_MAX - 1},
                          {0x7fffffff, 1}};
    for (const Case &c : cases) {
        /* on the heap, exactly their size, so a read past them is caught */
        auto u = std::make_unique<PRESLocatorQosPolicy>();
        auto m = std::make_unique<PRESLocatorQosPolicy>();
        for (JIXNetioLocator &l : u->locators) l = loopback(reader.port);
        for (JIXNetioLocator &l : m->locators) l = loopback(reader.port);
        u->count = c.unicast;
        m->count = c.multicast;
        const JIXNtpTime low = ms(10);
        const JIXNtpTime high = ms(20);
        LogCapture log;
        EXPECT_FALSE(PRESPsWriter_resend(writer, nullptr, &low, &high, 1, u.get(), m.get(), worker))
            << c.unicast << " + " << c.multicast;
        EXPECT_TRUE(log.contains("stateless")) << log.text();
        EXPECT_EQ(epoch, pending(writer).epoch) << c.unicast << " + " << c.multicast;
    }
    EXPECT_EQ(0u, countCarrying(reader.collect(std::chrono::milliseconds(100)), 0xc0u));
}

TEST_F(PsWriterResend, ResendsWaitForTheFirstSample)
{
    Socket reader;
    ASSERT_GE(reader.fd, 0);
    PRESPsWriter *writer = enabledWriter(kAnnouncer);
    ASSERT_NE(nullptr, writer);
    addDestination(writer, reader);
    {
        LogCapture log;
        PresMasks masks(0xFFFF, 0x3);
        ASSERT_TRUE(resend(writer, 30, 40, 2));
        EXPECT_EQ(0u, countCarrying(reader.collect(std::chrono::milliseconds(150)), 11));
        EXPECT_TRUE(log.contains("last sample")) << log.text();
    }
    /* nothing was counted down while there was nothing to send */
    EXPECT_EQ(2, pending(writer).count);
    ASSERT_TRUE(write(writer, 11));
    EXPECT_EQ(3u, countCarrying(reader.collect(std::chrono::milliseconds(300)), 11))
        << "the write and two resends";
}

/* The stateless writer service's write refused, each call counted. */
std::atomic<int> g_refusedWrites{0};
int refuseWrite(COMMENDWriterService *, REDASequenceNumber *, const REDAWeakReference *,
                const REDASequenceNumber *, const REDASequenceNumber *, MIGGeneratorSample *,
                const JIXNtpTime *, const JIXNtpTime *, COMMENDFilterStatus *, REDAWorker *)
{
    ++g_refusedWrites;
    return 0;
}

TEST_F(PsWriterResend, AResendEndedByAFailedSendLeavesNoneCountedPending)
{
    /* The event's first send fails, which ends it: the writer's record
     * must not go on counting its resends as pending, or a later request
     * whose window contains the old one joins an event that is gone and
     * nothing is ever sent. */
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0xfa11u);
    ASSERT_NE(nullptr, writer);
    COMMENDWriterService *anon = service->anonWriterService;
    const COMMENDWriterService_writeFunction own = anon->write;
    g_refusedWrites = 0;
    /* the slot changes under the writer's area, which the event holds
     * while it sends */
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *) { anon->write = refuseWrite; });
    {
        LogCapture log;
        ASSERT_TRUE(resend(writer, 10, 20, 3));
        const auto deadline =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::milliseconds(500));
        while (g_refusedWrites.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60)); /* no second firing */
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *) { anon->write = own; });
        EXPECT_EQ(1, g_refusedWrites.load()) << "the event ends at its failed send";
        EXPECT_TRUE(log.contains("anonw->write")) << log.text();
    }
    EXPECT_EQ(0, pending(writer).count);
    /* the same window again: an event of its own, and every resend sent */
    ASSERT_TRUE(resend(writer, 10, 20, 3));
    EXPECT_EQ(3u, countCarrying(reader.collect(jixtest::scaled(std::chrono::milliseconds(400))),
                                0xfa11u));
}

TEST_F(PsWriterResend, PendingResendsOfADestroyedWriterEndQuietly)
{
    /* Both kinds of pending event: the one to every destination and one
     * with a list of its own; the writer goes before either fires. */
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0x600du);
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(resend(writer, 60, 80, 3));
    ASSERT_TRUE(resend(writer, 60, 80, 2, {loopback(reader.port)}));
    LogCapture log;
    PresMasks masks(0xFFFF, 0x3);
    removeWriter(writer);
    EXPECT_EQ(0u, countCarrying(reader.collect(std::chrono::milliseconds(400)), 0x600du));
    settleEvents();
    EXPECT_FALSE(log.contains("onWriterResendEvent")) << log.text();
    EXPECT_FALSE(log.contains("goto WR")) << log.text();
}

int dropEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
              const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0;
}
const JIXEventGeneratorListener kIdle = {dropEvent};

/* Takes every free event of the service's generator with events of
 * kIdle far in the future (dropped with the generator), so the next post
 * grows its pool. */
void fillEventPool(PRESPsService *service)
{
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    ASSERT_NE(nullptr, generator);
    const JIXNtpTime far = {0x70000000, 0};
    const JIXNtpTime zero = {0, 0};
    const uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
    LogCapture quiet;
    for (int i = 0; i < 100000; ++i) {
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
        const int posted = generator->postEvent(generator, &far, &zero, &kIdle, storage, 0);
        const bool grew = JIXOsapiHeapTestSupport_failurePending() == 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (!posted) {
            ASSERT_TRUE(grew) << "a post failed without an allocation";
            return;
        }
    }
    ADD_FAILURE() << "the event pool did not fill";
}

/* A resend to every destination and one to an explicit locator, each
 * asked for with no event of the writer pending and the event pool full,
 * swept with allocation failures at every step of the asking thread: a
 * failed request returns 0 with a line and leaves the writer's pending
 * resend (its count and window) as it was, so the same request then posts
 * its event and the reader gets every resend asked for. */
TEST_F(PsWriterResend, AllocationFailureSweepOfARequest)
{
    Socket reader;
    PRESPsWriter *writer = announcerTo({&reader}, 0x5eedu);
    ASSERT_NE(nullptr, writer);
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "to a locator" : "to every destination");
        const std::vector<JIXNetioLocator> unicast =
            listed ? std::vector<JIXNetioLocator>{loopback(reader.port)}
                   : std::vector<JIXNetioLocator>{};
        for (jixtest::AllocationFailureSweep sweep("resend", 1000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            ASSERT_NO_FATAL_FAILURE(fillEventPool(service));
            const PRESPsWriterResendState before = pending(writer);
            ASSERT_EQ(0, before.count);
            LogCapture log;
            sweep.arm();
            int ok = resend(writer, 10, 20, 2, unicast);
            if (!sweep.disarm()) {
                EXPECT_EQ(0, ok) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                const PRESPsWriterResendState after = pending(writer);
                EXPECT_EQ(before.count, after.count) << "step " << sweep.step();
                EXPECT_EQ(0, JIXNtpTime_compare(before.minDelay, after.minDelay))
                    << "step " << sweep.step();
                EXPECT_EQ(0, JIXNtpTime_compare(before.maxDelay, after.maxDelay))
                    << "step " << sweep.step();
                ok = resend(writer, 10, 20, 2, unicast);
            }
            EXPECT_EQ(1, ok) << "step " << sweep.step();
            /* both resends, then the event ends at its next firing: waited
             * for as long as a loaded machine needs, then a little more for
             * any resend too many */
            size_t resends = 0;
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(
                                      static_cast<int>(250 * std::max(4.0, jixtest::timeScale())));
            while ((resends < 2 || pending(writer).count != 0) &&
                   std::chrono::steady_clock::now() < deadline) {
                resends += countCarrying(reader.collect(std::chrono::milliseconds(20)), 0x5eedu);
            }
            resends += countCarrying(reader.collect(std::chrono::milliseconds(50)), 0x5eedu);
            EXPECT_EQ(2u, resends) << "step " << sweep.step();
            EXPECT_EQ(0, pending(writer).count) << "step " << sweep.step();
        }
    }
}

TEST_F(PsWriterResend, MatchedDestinationsAreCountedAndCopiedWithinTheArray)
{
    PRESPsWriter *bestEffort = enabledWriter(0x1102, false);
    ASSERT_NE(nullptr, bestEffort);
    matchBestEffort(bestEffort, 0x107, 7601);
    matchBestEffort(bestEffort, 0x207, 7602);
    EXPECT_EQ(2, PRESPsWriter_getMatchedDestinations(bestEffort, nullptr, 0, worker));

    /* a reliable writer: its best-effort destinations first, then the
     * reliable service's */
    g_stateless = false;
    const REDAWeakReference w = makeWriter(0x1202, true, 0, [](PRESPsServiceWriterRW *rw) {
        rw->qos.maxBlockingTime = {0, 0};
        rw->qos.initialVirtualSequenceNumber = {-1, 0xFFFFFFFFu};
    });
    {
        LogCapture quiet;
        ASSERT_EQ(1, enable(w)) << quiet.text();
    }
    PRESPsWriter *reliable = nullptr;
    withWriter(w, [&](PRESPsServiceWriterRW *rw) { reliable = &rw->writer; });
    ASSERT_NE(nullptr, reliable);
    matchBestEffort(reliable, 0x307, 7603);
    auto *srw = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
    REDAWeakReference *registration =
        &reinterpret_cast<PRESPsServiceWriterRW *>(reliable)->sessions.registration[0].reliable;
    inTableArea([&] {
        EXPECT_TRUE(relloop::matchRemoteReader(srw, registration, {0x7f000001, 0x77, 0x78, 0x407},
                                               7604, worker));
        EXPECT_TRUE(relloop::matchRemoteReader(srw, registration, {0x7f000001, 0x77, 0x78, 0x507},
                                               7605, worker));
    });
    EXPECT_EQ(3, PRESPsWriter_getMatchedDestinations(reliable, nullptr, 0, worker));

    for (int32_t capacity : {8, 3, 2, 1, 0}) {
        std::vector<JIXNetioLocator> array(9);
        for (JIXNetioLocator &l : array) l.port = 0xdeadu; /* untouched beyond what is copied */
        EXPECT_EQ(3, PRESPsWriter_getMatchedDestinations(reliable, array.data(), capacity, worker))
            << "the full count, whatever the room";
        const size_t copied = static_cast<size_t>(std::min(capacity, 3));
        if (copied > 0) {
            EXPECT_EQ(7603u, array[0].port) << "best-effort first";
        }
        std::vector<uint32_t> rest;
        for (size_t i = 1; i < copied; ++i) rest.push_back(array[i].port);
        std::sort(rest.begin(), rest.end());
        const std::vector<uint32_t> both = {7604, 7605};
        EXPECT_TRUE(std::includes(both.begin(), both.end(), rest.begin(), rest.end()))
            << "capacity " << capacity;
        EXPECT_EQ(rest.size(), static_cast<size_t>(std::unique(rest.begin(), rest.end()) -
                                                   rest.begin()));
        for (size_t i = copied; i < array.size(); ++i) {
            EXPECT_EQ(0xdeadu, array[i].port) << "capacity " << capacity << " entry " << i;
        }
    }

    /* not enabled */
    const REDAWeakReference idle = makeWriter(0x1302, false);
    PRESPsWriter *disabled = nullptr;
    withWriter(idle, [&](PRESPsServiceWriterRW *rw) { disabled = &rw->writer; });
    LogCapture log;
    EXPECT_EQ(0, PRESPsWriter_getMatchedDestinations(disabled, nullptr, 0, worker));
    EXPECT_TRUE(log.contains("PRESPsWriter_lock")) << log.text();
}

}  // namespace

/* The active facade with real threads over a real active database,
 * configurator and transports (UDPv4 on 127.0.0.1 and the intra-process
 * transport): receive threads and their names, the receive loop, the
 * entry-port slots, the thread accounting and the three-phase shut-down. */
#include "reliability/ActiveFacade.h"

#include "reliability/CommendLog.h"

#include "ActiveFacadeTestSupport.h"
#include "WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLocalEntity = 0x4c7;
constexpr uint32_t kWriterEntity = 0x102;
constexpr int32_t kUdpv4 = 1;

struct Heard {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::set<std::string> workers;
};

int onSubmessage(MIGInterpreterListener *listener, const MIGInterpreterContext *,
                 const JIXNtpTime *, const uint8_t *, REDAWorker *worker)
{
    Heard *heard = static_cast<Heard *>(listener->listenerData);
    {
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->workers.insert(REDAWorker_getName(worker));
    }
    ++heard->calls;
    return 1;
}

/* A thread factory over the default one whose creations fail on demand. */
struct FailingThreads {
    JIXOsapiThreadFactory *base = JIXOsapiThreadFactory_newDefault();
    JIXOsapiThreadFactory *factory = nullptr;
    std::atomic<int> fail{0};
    std::atomic<int> created{0};

    FailingThreads() { factory = JIXOsapiThreadFactory_new(create, destroy, this); }
    ~FailingThreads()
    {
        JIXOsapiThreadFactory_delete(factory);
        JIXOsapiThreadFactory_delete(base);
    }
    static JIXOsapiThread *create(JIXOsapiThreadFactory *f, const char *name, int priority,
                                  int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
                                  JIXOsapiThreadOnSpawnedFunction function, void *parameter)
    {
        FailingThreads *me = static_cast<FailingThreads *>(JIXOsapiThreadFactory_getUserObject(f));
        if (me->fail.load()) return nullptr;
        ++me->created;
        return JIXOsapiThreadFactory_createThread(me->base, name, priority, options, stackSize,
                                                  cpus, function, parameter);
    }
    static void destroy(JIXOsapiThreadFactory *f, JIXOsapiThread *thread)
    {
        FailingThreads *me = static_cast<FailingThreads *>(JIXOsapiThreadFactory_getUserObject(f));
        JIXOsapiThreadFactory_destroyThread(me->base, thread);
    }
};

class ActiveFacadeTest : public ActiveFacadeFixture {
protected:
    JIXNetioLocatorInfo udpPort(uint32_t port) { return locatorInfo(kUdpv4, 0, 0, 0, 0, port); }

    /* Every thread the reports name started once and ended once. */
    void expectEachThreadReportedOnce()
    {
        const auto all = reports.snapshot();
        EXPECT_FALSE(all.empty());
        for (const auto &e : all) {
            EXPECT_EQ(1, e.second.first) << e.first << " starts";
            EXPECT_EQ(1, e.second.second) << e.first << " ends";
        }
    }

    /* A listener on f's interpreter for heartbeats of the facade 0x11. */
    void listen(COMMENDActiveFacade *f)
    {
        const uint32_t key[5] = {0x11, 0x20, 0x30, kWriterEntity, kLocalEntity};
        listener.onSubmessage = onSubmessage;
        listener.listenerData = &heard;
        const uint8_t peer[64] = {};
        ASSERT_TRUE(
            MIGInterpreter_assertListener(f->head.interpreter, key, &listener, peer, worker));
    }

    void sendHeartbeat(COMMENDActiveFacade *from, const REDAWeakReference &to)
    {
        MIGGenerator *g = from->head.generator;
        const MIGRtpsGuid everyReader = {0, 0, 0, 0};
        const REDASequenceNumber first = {0, 1}, last = {0, 4};
        ASSERT_TRUE(MIGGenerator_beginMessage(g, -1, nullptr, &to, 1, 0, nullptr, worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(g, 0, &everyReader, kWriterEntity, &first, &last,
                                              &first, &last, 1, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(g, worker));
    }

    MIGInterpreterListener listener = {};
    Heard heard;
};

TEST_F(ActiveFacadeTest, ReceiveThreadsAreNamedByIndexDomainAndParticipant)
{
    installUdp();
    const struct {
        int32_t kind;
        int32_t number;
        const char *first;
        const char *second;
    } cases[] = {
        {1, 3, "rR00005p3", "rR01005p3"},
        {0, 0x10203, "rR0000510203", "rR0100510203"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        COMMENDActiveFacadeProperty p = property(0x10);
        p.participantNumberKind = c.kind;
        p.participantNumber = c.number;
        COMMENDActiveFacade *f = make(p);
        ASSERT_NE(nullptr, f);
        /* Nothing to receive on yet: no receive thread, five parts counted. */
        EXPECT_EQ(0, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
        EXPECT_EQ(5, f->activeObjectCount);
        EXPECT_TRUE(eventually([&] { return reports.startedWithPrefix("rEvt") == 1; }));

        REDAWeakReference ports[2];
        for (int i = 0; i < 2; ++i) {
            const JIXNetioLocatorInfo info = udpPort(jixtest::allocateUdpPort());
            ASSERT_EQ(1, f->head.addEntryport(&f->head, &ports[i], &info, worker));
        }
        EXPECT_EQ(2, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
        EXPECT_TRUE(eventually([&] { return reports.startedWithPrefix("rR") == 2; }));
        const auto all = reports.snapshot();
        EXPECT_EQ(1u, all.count(c.first));
        EXPECT_EQ(1u, all.count(c.second));
        EXPECT_TRUE(eventually([&] { return threadCountOf(f) == 3; }))
            << "the event thread and two receive threads";

        forget(f);
        takeDown(f);
        expectEachThreadReportedOnce();
        reports.byName.clear();
    }
}

/* The receive loop over each transport: what a second facade's generator
 * sends reaches a listener on a receive thread; messages of a header's size
 * are received (their loans returned) but not parsed. */
class ActiveFacadeReceiveTest : public ActiveFacadeTest,
                                public ::testing::WithParamInterface<bool> {
};

TEST_P(ActiveFacadeReceiveTest, ListenersHearTheOtherFacadesGenerator)
{
    const bool overUdp = GetParam();
    if (overUdp) {
        installUdp();
    } else {
        installIntra();
    }
    COMMENDActiveFacade *receiving = make(property(0x10));
    COMMENDActiveFacade *sending = make(property(0x11));
    ASSERT_NE(nullptr, receiving);
    ASSERT_NE(nullptr, sending);
    const uint32_t port = overUdp ? jixtest::allocateUdpPort() : 7611;
    const JIXNetioLocatorInfo local =
        overUdp ? udpPort(port) : locatorInfo(kIntraClass, 0, 0, 0, 0, port);
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(1, receiving->head.addEntryport(&receiving->head, &entryport, &local, worker));
    listen(receiving);
    const JIXNetioLocatorInfo remote =
        overUdp ? locatorInfo(kUdpv4, 127, 0, 0, 1, port) : local;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(JIXNetioSender_addDestination(sending->head.sender, nullptr, nullptr, nullptr, 0,
                                              &destination, nullptr, &remote, worker));

    /* More rounds than the intra-process queue has slots: a loan kept
     * would stop the traffic. */
    std::vector<char> header(COMMEND_FACADE_RTPS_HEADER_SIZE, 0);
    std::memcpy(header.data(), "RTPS", 4);
    const VEXA_Transport_Buffer headerOnly = {int32_t(header.size()), header.data()};
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(1, JIXNetioSender_send(sending->head.sender, nullptr, &destination, 1,
                                         &headerOnly, 1, 0, worker));
        sendHeartbeat(sending, destination);
        ASSERT_TRUE(eventually([&] { return heard.calls.load() == i + 1; })) << "round " << i;
    }
    MIGInterpreterStat stat;
    MIGInterpreter_getStat(receiving->head.interpreter, &stat, 0, worker);
    EXPECT_EQ(30u, stat.parsed) << "the header-only messages are not parsed";
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_EQ(1u, heard.workers.size());
        EXPECT_EQ("rR00005p3", *heard.workers.begin()) << "heard on the receive thread";
    }
    COMMENDActiveFacadeProperty p;
    ASSERT_EQ(1, COMMENDActiveFacade_getProperty(receiving, &p));
    int largest = 0;
    ASSERT_TRUE(JIXNetioConfigurator_getMaxMaxMessageSize(configurator, &largest, worker));
    EXPECT_EQ(largest, p.receiveBufferSize) << "-2 resolved";
    EXPECT_EQ(0, COMMENDActiveFacade_getProperty(receiving, nullptr));
    EXPECT_EQ(0, COMMENDActiveFacade_getProperty(nullptr, &p));
}

INSTANTIATE_TEST_SUITE_P(Transports, ActiveFacadeReceiveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Udpv4" : "Intra");
                         });

TEST_F(ActiveFacadeTest, AutomaticBufferSizeIsResolvedOnce)
{
    installIntra(9216);
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    REDAWeakReference a, b;
    const JIXNetioLocatorInfo first = locatorInfo(kIntraClass, 0, 0, 0, 0, 7621);
    ASSERT_EQ(1, f->head.addEntryport(&f->head, &a, &first, worker));
    COMMENDActiveFacadeProperty p;
    COMMENDActiveFacade_getProperty(f, &p);
    EXPECT_EQ(9216, p.receiveBufferSize);

    /* A transport with larger messages arrives: the next thread still gets
     * the size resolved for the first. */
    installIntra(20000);
    int largest = 0;
    ASSERT_TRUE(JIXNetioConfigurator_getMaxMaxMessageSize(configurator, &largest, worker));
    ASSERT_EQ(20000, largest);
    const JIXNetioLocatorInfo second = locatorInfo(kIntraClass, 0, 0, 0, 0, 7622);
    ASSERT_EQ(1, f->head.addEntryport(&f->head, &b, &second, worker));
    ASSERT_LT(1, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    COMMENDActiveFacade_getProperty(f, &p);
    EXPECT_EQ(9216, p.receiveBufferSize);
}

TEST_F(ActiveFacadeTest, CreationRefusesMissingIdsAndBuildsNothing)
{
    installIntra();
    LogCapture log;
    for (int which = 0; which < 3; ++which) {
        COMMENDActiveFacadeProperty p = property(0x10);
        if (which == 0) p.hostId = 0;
        if (which == 1) p.appId = 0;
        EXPECT_EQ(nullptr,
                  COMMENDActiveFacade_new(factory, activeDatabase, facadeArea, clock, clock,
                                          &reports.listener, &p,
                                          which == 2 ? nullptr : configurator, nullptr, nullptr,
                                          nullptr, worker));
    }
    EXPECT_EQ(nullptr, COMMENDActiveFacade_new(factory, activeDatabase, facadeArea, clock, clock,
                                               nullptr, nullptr, configurator, nullptr, nullptr,
                                               nullptr, worker));
    EXPECT_EQ(4u, log.lines().size()) << log.text();
    EXPECT_TRUE(log.contains("!precondition"));
    EXPECT_TRUE(reports.snapshot().empty()) << "no thread was started";
}

TEST_F(ActiveFacadeTest, RefusedPhasesLogAndChangeNothing)
{
    installIntra();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    forget(f);
    EXPECT_EQ(0, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    LogCapture log;
    auto refused = [&](const char *what, int32_t state, const std::function<void()> &call) {
        log.clear();
        call();
        EXPECT_TRUE(log.contains("!precondition")) << what << ": " << log.text();
        EXPECT_EQ(state, __atomic_load_n(&f->state, __ATOMIC_ACQUIRE)) << what;
    };
    refused("shutdown while running", COMMEND_ACTIVE_FACADE_STATE_RUNNING,
            [&] { EXPECT_EQ(0, COMMENDActiveFacade_shutdown(f, worker)); });
    refused("delete while running", COMMEND_ACTIVE_FACADE_STATE_RUNNING,
            [&] { COMMENDActiveFacade_delete(f, worker); });

    ASSERT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(f, worker));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(f, worker)) << "a second wake-up";
    EXPECT_LT(std::chrono::steady_clock::now() - start, jixtest::scaled(std::chrono::seconds(1)));
    refused("addEntryport after the wake-up", COMMEND_ACTIVE_FACADE_STATE_WOKEN, [&] {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const JIXNetioLocatorInfo info = locatorInfo(kIntraClass, 0, 0, 0, 0, 7631);
        EXPECT_EQ(0, f->head.addEntryport(&f->head, &handle, &info, worker));
    });
    refused("delete after the wake-up", COMMEND_ACTIVE_FACADE_STATE_WOKEN,
            [&] { COMMENDActiveFacade_delete(f, worker); });
    EXPECT_EQ(0, f->threadCount);

    ASSERT_EQ(1, COMMENDActiveFacade_shutdown(f, worker));
    EXPECT_EQ(0, f->activeObjectCount);
    refused("wake-up after the shut-down", COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN,
            [&] { EXPECT_EQ(0, COMMENDActiveFacade_preShutdownWakeup(f, worker)); });
    refused("second shut-down", COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN,
            [&] { EXPECT_EQ(0, COMMENDActiveFacade_shutdown(f, worker)); });
    log.clear();
    COMMENDActiveFacade_delete(f, worker);
    COMMENDActiveFacade_delete(nullptr, worker);
    EXPECT_FALSE(log.contains("!precondition")) << log.text();
    expectEachThreadReportedOnce();
}

TEST_F(ActiveFacadeTest, ShutdownEndsEveryThreadOnceUnderAWatchdog)
{
    installUdp();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    forget(f);
    std::vector<uint32_t> ports;
    for (int i = 0; i < 3; ++i) {
        ports.push_back(jixtest::allocateUdpPort());
        REDAWeakReference handle;
        const JIXNetioLocatorInfo info = udpPort(ports.back());
        ASSERT_EQ(1, f->head.addEntryport(&f->head, &handle, &info, worker));
    }
    /* A dispatcher thread too. */
    JIXEventJobDispatcherThreadProperty tp = {0, JIXEventThreadSettings_default()};
    unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {1, 2, 3};
    ASSERT_NE(nullptr, JIXEventJobDispatcher_assertThread(f->head.jobDispatcher, key, nullptr,
                                                          &tp, worker));
    ASSERT_TRUE(eventually([&] { return reports.snapshot().size() == 5u; }));

    /* Traffic keeps the receive threads busy while they are told to end. */
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        const std::string octets(64, 'x');
        while (!stop.load()) {
            for (uint32_t port : ports) jixtest::sendToLoopback(port, octets);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto phases = std::async(std::launch::async, [&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "deleter");
        const int woken = COMMENDActiveFacade_preShutdownWakeup(f, w);
        const int down = woken ? COMMENDActiveFacade_shutdown(f, w) : 0;
        const int32_t threads = f->threadCount, objects = f->activeObjectCount;
        if (down) COMMENDActiveFacade_delete(f, w);
        REDAWorkerFactory_destroyWorker(factory, w);
        return std::make_tuple(woken, down, threads, objects);
    });
    if (phases.wait_for(jixtest::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
        ADD_FAILURE() << "watchdog: the shut-down did not return";
        std::abort();
    }
    stop = true;
    traffic.join();
    const auto result = phases.get();
    EXPECT_EQ(1, std::get<0>(result));
    EXPECT_EQ(1, std::get<1>(result));
    EXPECT_EQ(0, std::get<2>(result));
    EXPECT_EQ(0, std::get<3>(result));
    expectEachThreadReportedOnce();
    EXPECT_EQ(3, reports.startedWithPrefix("rR"));
    EXPECT_EQ(1, reports.startedWithPrefix("rEvt"));
    EXPECT_EQ(1, reports.startedWithPrefix("rDsp"));
}

TEST_F(ActiveFacadeTest, DispatcherThreadsAreSharedByTheFirstEightKeyOctets)
{
    installIntra();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    JIXEventJobDispatcher *d = f->head.jobDispatcher;
    JIXEventJobDispatcherThreadProperty tp = {0, JIXEventThreadSettings_default()};
    unsigned char a[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char sameHead[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 0xFF};
    unsigned char other[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {9, 8, 7, 6, 5, 4, 3, 0x82};
    JIXEventJobDispatcherThread *t1 = JIXEventJobDispatcher_assertThread(d, a, nullptr, &tp, worker);
    JIXEventJobDispatcherThread *t2 =
        JIXEventJobDispatcher_assertThread(d, sameHead, nullptr, &tp, worker);
    JIXEventJobDispatcherThread *t3 =
        JIXEventJobDispatcher_assertThread(d, other, nullptr, &tp, worker);
    ASSERT_NE(nullptr, t1);
    EXPECT_EQ(t1, t2);
    EXPECT_NE(t1, t3);
    /* Dispatcher threads all carry the name of the dispatcher's pool. */
    EXPECT_TRUE(eventually([&] { return reports.snapshot()["rDsp"].first == 2; }));
    EXPECT_EQ(1, JIXEventJobDispatcher_removeThread(d, t3, worker));
    EXPECT_EQ(1, JIXEventJobDispatcher_removeThread(d, t2, worker));
    EXPECT_EQ(1, JIXEventJobDispatcher_removeThread(d, t1, worker));
}

/* addEntryport never reports success after a failure it reached: each
 * allocation of the call (a port added once more, by a fresh worker whose
 * cursors are made on first use) is made to fail in turn. */
TEST_F(ActiveFacadeTest, AddEntryportReportsNoSuccessAfterAnAllocationFailure)
{
    installIntra();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    const JIXNetioLocatorInfo info = locatorInfo(kIntraClass, 0, 0, 0, 0, 7641);
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(1, f->head.addEntryport(&f->head, &first, &info, worker));
    bool complete = false;
    for (int step = 1; step < 200 && !complete; ++step) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "adder");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        /* Only this thread's allocations count: the receive threads (whose
         * interpreter contexts are made on first use) and the clean-up thread
         * run beside the call and must not take the armed failure. */
        jixtest::AreaEntries held(w);
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
        const int added = f->head.addEntryport(&f->head, &handle, &info, w);
        complete = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_TRUE(held.unchanged()) << "allocation " << step << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, added) << "no failure reached at step " << step;
        } else {
            EXPECT_EQ(0, added) << "allocation " << step << " failed: " << log.text();
            EXPECT_FALSE(log.lines().empty()) << "logged at step " << step;
        }
        if (handle.manager != nullptr) f->head.removeEntryport(&f->head, &handle, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(1, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    f->head.removeEntryport(&f->head, &first, worker);
}

/* Each allocation of the creation is made to fail in turn: every failure
 * returns no facade, logs, and leaves no thread, worker or leak behind
 * (LeakSanitizer checks the last at exit). Among them is the receiver's
 * count of its receive resources (-1), which must fail the creation. Only
 * the creating thread's allocations are swept: the facade's own threads and
 * the fixture's database clean-up run beside it, and a failure one of them
 * took would end that thread, not the creation. */
TEST_F(ActiveFacadeTest, EveryAllocationFailureOfTheCreationLeavesNothing)
{
    installIntra();
    COMMENDActiveFacadeProperty p = property(0x10);
    p.shutdownCleanupPeriod.frac = 4294967; /* 1 ms */
    const int workersBefore = REDAWorkerFactory_getWorkerCount(factory);
    bool countFailed = false;
    int absorbed = 0;
    jixtest::AllocationFailureSweep sweep("active facade", 100000,
                                          jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        COMMENDActiveFacade *f = COMMENDActiveFacade_new(factory, activeDatabase, facadeArea,
                                                         clock, clock, &reports.listener, &p,
                                                         configurator, nullptr, nullptr,
                                                         nullptr, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "allocation " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, f) << "no failure yet at " << sweep.step();
            takeDown(f);
        } else if (f != nullptr) {
            /* A failure some step tolerates (creation goes on without what
             * it would have made); rare. */
            ++absorbed;
            takeDown(f);
        } else {
            EXPECT_FALSE(log.lines().empty()) << "allocation " << sweep.step();
        }
        countFailed = countFailed || log.contains("!get required receive thread count");
        EXPECT_EQ(workersBefore, REDAWorkerFactory_getWorkerCount(factory))
            << "allocation " << sweep.step();
        for (const auto &e : reports.snapshot()) {
            EXPECT_EQ(e.second.first, e.second.second)
                << e.first << " ended as often as it started, allocation " << sweep.step();
        }
    }
    EXPECT_GT(sweep.allocations(), 0);
    EXPECT_TRUE(countFailed) << "the count of receive resources failed in some run";
    EXPECT_LE(absorbed, 3);
}

/* A receive thread that fails to start is undone: "RCV" counts only
 * threads that run, the port it was to serve is given back (its callers
 * take the failure as a port not opened and keep no handle to remove it
 * by), and the port added again gets its thread. */
TEST_F(ActiveFacadeTest, AFailedThreadStartIsUndoneAndRetried)
{
    installUdp();
    FailingThreads threads;
    COMMENDActiveFacade *f = make(property(0x10), threads.factory);
    ASSERT_NE(nullptr, f);
    const int workersBefore = REDAWorkerFactory_getWorkerCount(factory);
    threads.fail = 1;
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID, second;
    const JIXNetioLocatorInfo a = udpPort(jixtest::allocateUdpPort());
    {
        LogCapture log;
        EXPECT_EQ(0, f->head.addEntryport(&f->head, &first, &a, worker));
        EXPECT_TRUE(log.contains("!create rR00005p3")) << log.text();
    }
    EXPECT_EQ(0, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    EXPECT_EQ(0, JIXNetioReceiver_getRequiredThreadCount(f->head.receiver, worker))
        << "the port nobody serves is not left in the receiver";
    EXPECT_EQ(nullptr, first.manager) << "no handle of a port given back";
    EXPECT_EQ(workersBefore, REDAWorkerFactory_getWorkerCount(factory)) << "worker released";
    /* The event thread counts itself once it runs, which may be later. */
    EXPECT_TRUE(eventually([&] { return threadCountOf(f) == 1; })) << "only the event thread";

    threads.fail = 0;
    EXPECT_EQ(1, f->head.addEntryport(&f->head, &first, &a, worker));
    EXPECT_EQ(1, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    const JIXNetioLocatorInfo b = udpPort(jixtest::allocateUdpPort());
    EXPECT_EQ(1, f->head.addEntryport(&f->head, &second, &b, worker));
    EXPECT_EQ(2, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    EXPECT_EQ(2, threads.created.load());
    EXPECT_TRUE(eventually([&] { return reports.startedWithPrefix("rR") == 2; }));
    const auto all = reports.snapshot();
    EXPECT_EQ(1u, all.count("rR00005p3"));
    EXPECT_EQ(1u, all.count("rR01005p3"));
    /* The factory must outlive the facade's records. */
    forget(f);
    takeDown(f);
    expectEachThreadReportedOnce();
}

/* A wake-up that failed is resumed by the next call: each allocation of
 * the wake-up by a fresh worker (whose cursors are made on first use) is
 * made to fail in turn, and the call after a failed one returns 1 only once
 * every thread has ended, so the shut-down after it frees nothing a
 * receive thread still uses. */
TEST_F(ActiveFacadeTest, AFailedWakeupIsResumedByTheNextCall)
{
    installUdp();
    jixtest::AllocationFailureSweep sweep("wake-up", 1000, jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        COMMENDActiveFacade *f = make(property(0x10));
        ASSERT_NE(nullptr, f);
        forget(f);
        /* Left to the wake-up, which removes it. */
        REDAWeakReference handle;
        const JIXNetioLocatorInfo info = udpPort(jixtest::allocateUdpPort());
        ASSERT_EQ(1, f->head.addEntryport(&f->head, &handle, &info, worker));
        ASSERT_TRUE(eventually([&] { return threadCountOf(f) == 2; }))
            << "the event thread and a receive thread";
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "deleter");
        LogCapture log;
        jixtest::AreaEntries held(w);
        sweep.arm();
        const int woken = COMMENDActiveFacade_preShutdownWakeup(f, w);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "allocation " << sweep.step() << ": " << held.now();
        if (!complete && woken == 0) {
            EXPECT_FALSE(log.lines().empty()) << "allocation " << sweep.step();
            ASSERT_EQ(1, COMMENDActiveFacade_preShutdownWakeup(f, w))
                << "the retry, allocation " << sweep.step() << ": " << log.text();
        }
        ASSERT_EQ(0, threadCountOf(f)) << "every thread ended, allocation " << sweep.step();
        EXPECT_EQ(1, COMMENDActiveFacade_shutdown(f, w)) << "allocation " << sweep.step();
        COMMENDActiveFacade_delete(f, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    }
}

/* Four threads add and remove entry ports while datagrams arrive; receive
 * threads appear as resources do, and the shut-down ends them all once. */
TEST_F(ActiveFacadeTest, EntryPortsComeAndGoUnderTraffic)
{
    installUdp();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    forget(f);
    constexpr int kAdders = 4, kRounds = 25;
    std::vector<uint32_t> ports;
    for (int i = 0; i < 2 * kAdders; ++i) ports.push_back(jixtest::allocateUdpPort());
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        const std::string octets(64, 't');
        while (!stop.load()) {
            for (uint32_t port : ports) jixtest::sendToLoopback(port, octets);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < kAdders; ++t) {
        adders.emplace_back([&, t] {
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, "adder");
            for (int round = 0; round < kRounds; ++round) {
                const JIXNetioLocatorInfo info = udpPort(ports[2 * t + round % 2]);
                REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
                if (f->head.addEntryport(&f->head, &handle, &info, w) != 1) ++failures;
                int32_t found = 0;
                f->head.checkEntryports(&f->head, &found, nullptr, w);
                f->head.removeEntryport(&f->head, &handle, w);
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &a : adders) a.join();
    stop = true;
    traffic.join();
    EXPECT_EQ(0, failures.load());
    const int32_t receiveThreads = COMMENDActiveFacade_getReceiverThreadCount(f, worker);
    EXPECT_GE(receiveThreads, 1);
    EXPECT_LE(receiveThreads, 2 * kAdders);
    takeDown(f);
    expectEachThreadReportedOnce();
}

/* The slots other than addEntryport wake the database clean-up, so what
 * the receiver and sender removed is finalized at once, not at the next
 * period (30 s here). */
TEST_F(ActiveFacadeTest, SlotsWakeTheDatabaseCleanupAtOnce)
{
    installIntra();
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    const JIXNetioLocatorInfo info = locatorInfo(kIntraClass, 0, 0, 0, 0, 7651);
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(1, f->head.addEntryport(&f->head, &entryport, &info, worker));
    ASSERT_TRUE(JIXNetioSender_addDestination(f->head.sender, nullptr, nullptr, nullptr, 0,
                                              &destination, nullptr, &info, worker));
    const struct {
        const char *slot;
        std::function<void()> call;
    } slots[] = {
        {"removeEntryport",
         [&] { EXPECT_EQ(1, f->head.removeEntryport(&f->head, &entryport, worker)); }},
        {"removeDestination",
         [&] {
             EXPECT_EQ(1, f->head.removeDestination(&f->head, nullptr, &destination, worker));
         }},
        {"checkEntryports",
         [&] {
             /* The receive thread gives the removed port's resource back
              * once its blocked receive returns, which a loaded machine
              * may delay past the removal's return. */
             int32_t found = -1;
             EXPECT_EQ(1, f->head.checkEntryports(&f->head, &found, nullptr, worker));
             EXPECT_TRUE(eventually(
                 [&] {
                     return f->head.checkEntryports(&f->head, &found, nullptr, worker) == 1 &&
                            found == 0;
                 },
                 std::chrono::milliseconds(3000)))
                 << "the entry port is gone";
         }},
    };
    for (const auto &s : slots) {
        const int before = g_databaseCleanups.load();
        s.call();
        EXPECT_TRUE(eventually([&] { return g_databaseCleanups.load() > before; },
                               std::chrono::milliseconds(3000)))
            << s.slot;
    }
}

}  // namespace

namespace {

class ActiveFacadeLimitedReferencesTest : public ActiveFacadeTest {
protected:
    ActiveFacadeLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A receive thread whose record cannot be completed is undone whole: with
 * the database's weak references run out just where the thread's record
 * takes its reference, the entry port that needed the thread is refused,
 * and once references are there again the port added anew gets a running
 * thread, not a record "RCV" counts for a thread that never ran. */
TEST_F(ActiveFacadeLimitedReferencesTest, AThreadRecordWithoutReferenceLeavesNoThreadCounted)
{
    installUdp();
    WeakReferencePadding padding(database, worker);
    COMMENDActiveFacade *f = make(property(0x10));
    ASSERT_NE(nullptr, f);
    const REDAWeakReferenceManager *references = database->weakReferenceManager;
    REDAWeakReference a = REDA_WEAK_REFERENCE_INVALID, b = REDA_WEAK_REFERENCE_INVALID;
    const JIXNetioLocatorInfo first = udpPort(jixtest::allocateUdpPort());
    const JIXNetioLocatorInfo second = udpPort(jixtest::allocateUdpPort());
    /* A new port with its new receive thread: the receiver's references,
     * then the thread record's, the last one taken. */
    const int32_t before = __atomic_load_n(&references->inUseCount, __ATOMIC_ACQUIRE);
    ASSERT_EQ(1, f->head.addEntryport(&f->head, &a, &first, worker));
    const int32_t taken = __atomic_load_n(&references->inUseCount, __ATOMIC_ACQUIRE) - before;
    ASSERT_GE(taken, 1);
    ASSERT_TRUE(eventually([&] { return threadCountOf(f) == 2; }));

    padding.leave(taken - 1);
    {
        LogCapture log;
        EXPECT_EQ(0, f->head.addEntryport(&f->head, &b, &second, worker)) << log.text();
    }
    padding.release();
    EXPECT_EQ(1, COMMENDActiveFacade_getReceiverThreadCount(f, worker))
        << "only the thread that runs";

    ASSERT_EQ(1, f->head.addEntryport(&f->head, &b, &second, worker));
    EXPECT_EQ(2, COMMENDActiveFacade_getReceiverThreadCount(f, worker));
    EXPECT_TRUE(eventually([&] { return threadCountOf(f) == 3; }))
        << "the event thread and two receive threads: " << threadCountOf(f);
    f->head.removeEntryport(&f->head, &b, worker);
    f->head.removeEntryport(&f->head, &a, worker);
}

}  // namespace

/* A sender over a capturing transport: a "udpv4" intra-process transport
 * behind a meta wrapper whose mock records every datagram it is asked to
 * send, the default routes, a sender with one destination (127.0.0.1, port
 * 7400) and a system clock. The datagrams are kept in order, process-wide
 * (the mock's send has no room for a test pointer), and cleared by
 * buildSender and clearSent.
 * Threads: sends may come from any thread; sent() copies under the lock. */
#ifndef TESTS_NETIO_CAPTURINGSENDERFIXTURE_H
#define TESTS_NETIO_CAPTURINGSENDERFIXTURE_H

#include "netio/NetioTestSupport.h"
#include "netio/Sender.h"
#include "platform/SystemClock.h"
#include "transport/Meta.h"

#include <mutex>
#include <string>
#include <vector>

class CapturingSenderFixture : public NetioFixture {
protected:
    /* Called with each captured datagram, under the capture lock. */
    using SendObserver = void (*)(const std::string &datagram);

    void buildSender(int32_t messageSizeMax = 65507, int32_t gatherMax = 16)
    {
        mock = VEXA_Transport_Trace_new();
        mock->send = captureSend;
        TestTransport &udp = makeTransport("udpv4", 1, 32, messageSizeMax, gatherMax, mock);
        install(udp, "udpv4");
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
        sender = JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator,
                                    nullptr, worker);
        ASSERT_NE(sender, nullptr);
        const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, 7400);
        ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0,
                                                  &destination, nullptr, &info, worker));
        clock = JIXSystemClock_new();
        clearSent();
        observe(nullptr);
    }

    /* Frees the sender, its destination and area, then the layers below,
     * then the clock. */
    void shutdownLayers() override
    {
        if (sender != nullptr) {
            JIXNetioSender_removeDestination(sender, nullptr, &destination, worker);
            EXPECT_TRUE(JIXNetioSender_shutdown(sender, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioSender_delete(sender, worker);
            REDADatabase_destroyExclusiveArea(database, senderArea, worker);
            sender = nullptr;
        }
        NetioFixture::shutdownLayers();
        if (clock != nullptr) JIXSystemClock_delete(clock);
        clock = nullptr;
    }

    void TearDown() override
    {
        NetioFixture::TearDown();
        if (mock != nullptr) mock->delete_cEA(mock, nullptr);
        mock = nullptr;
    }

    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(capture().mutex);
        return capture().datagrams;
    }

    void clearSent()
    {
        std::lock_guard<std::mutex> lock(capture().mutex);
        capture().datagrams.clear();
    }

    void observe(SendObserver observer)
    {
        std::lock_guard<std::mutex> lock(capture().mutex);
        capture().observer = observer;
    }

    VEXA_Transport_Plugin *mock = nullptr;
    REDAExclusiveArea *senderArea = nullptr;
    JIXNetioSender *sender = nullptr;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    JIXClock *clock = nullptr;

private:
    struct Capture {
        std::mutex mutex;
        std::vector<std::string> datagrams;
        SendObserver observer = nullptr;
    };
    static Capture &capture()
    {
        static Capture c;
        return c;
    }

    static int captureSend(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
                           const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t,
                           const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
    {
        std::string datagram;
        for (int i = 0; i < count; ++i) datagram.append(buffers[i].pointer, buffers[i].length);
        std::lock_guard<std::mutex> lock(capture().mutex);
        if (capture().observer != nullptr) capture().observer(datagram);
        capture().datagrams.push_back(std::move(datagram));
        return 1;
    }
};

#endif

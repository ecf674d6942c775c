/* Test support of the network layer: a database with a configurator over
 * it, and transports made from the intra-process transport behind a meta
 * wrapper whose property and class name the test chooses (so a "udpv4" or
 * "shmem" of any message size routes and carries octets for real).
 * TearDown shuts the configurator down, cleans the database until the
 * listener ran, and checks that everything was freed. */
#ifndef TESTS_NETIO_NETIOTESTSUPPORT_H
#define TESTS_NETIO_NETIOTESTSUPPORT_H

#include "netio/Configurator.h"
#include "netio/NetioLog.h"

#include "transport/Intra.h"
#include "transport/Meta.h"
#include "transport/Udp.h"

#include "datastruct/Database.h"

#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using ScopedNetioMasks = ScopedLogMasks<JIXNetioLog_getBitmaps, JIXNetioLog_setBitmaps>;

/* An intra-process transport presented under another class and name. */
struct TestTransport {
    VEXA_Transport_Plugin *base = nullptr;    /* the intra instance */
    VEXA_Transport_Plugin *plugin = nullptr;  /* the meta wrapper */
    VEXA_Transport_Property property = {};
    std::string className;

    static std::map<VEXA_Transport_Plugin *, TestTransport *> &registry()
    {
        static std::map<VEXA_Transport_Plugin *, TestTransport *> r;
        return r;
    }
    static const char *nameOf(VEXA_Transport_Plugin *self)
    {
        return registry()[self]->className.c_str();
    }

    TestTransport(const char *name, int32_t classId, int32_t addressBits,
                  int32_t messageSizeMax, int32_t gatherMax,
                  VEXA_Transport_Plugin *mockBefore = nullptr,
                  VEXA_Transport_Plugin *mockAfter = nullptr)
        : className(name)
    {
        base = VEXA_Transport_Intra_newI(nullptr, nullptr);
        plugin = VEXA_Transport_Meta_new(base, mockBefore, mockAfter);
        property = *base->property;
        property.classid = classId;
        property.address_bit_count = addressBits;
        property.message_size_max = messageSizeMax;
        property.gather_send_buffer_count_max = gatherMax;
        plugin->property = &property;
        plugin->get_class_name_cEA = nameOf;
        registry()[plugin] = this;
    }
    ~TestTransport()
    {
        registry().erase(plugin);
        plugin->delete_cEA(plugin, nullptr);
        base->delete_cEA(base, nullptr);
    }
};

class NetioFixture : public ::testing::Test {
protected:
    /* Per-worker objects the factory allows; a fixture that adds layers
     * with many cursors raises it in its constructor. */
    int objectsPerWorker = 32;
    /* The database's properties (NULL: the defaults); a fixture that needs
     * others sets it in its constructor. */
    const REDADatabaseProperty *databaseProperty = nullptr;

    static void onShutdown(JIXNetioConfigurator *, void *param, REDAWorker *)
    {
        ++static_cast<NetioFixture *>(param)->shutdownCalls;
    }

    /* Objects per worker the factory allows; fixtures that run several
     * services on one facade raise it (objectsPerWorker, or an override). */
    virtual int workerObjectCount() const { return objectsPerWorker; }

    void SetUp() override
    {
        factory = REDAWorkerFactory_new(workerObjectCount());
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, databaseProperty, worker);
        ASSERT_NE(database, nullptr);
        configuratorArea = REDADatabase_createExclusiveArea(database, 20, worker);
        listener.onShutdown = onShutdown;
        listener.param = this;
        configurator = JIXNetioConfigurator_new(nullptr, database, configuratorArea,
                                                &listener, worker);
        ASSERT_NE(configurator, nullptr);
    }

    /* Installs t with aliases and the zero network address. */
    REDAWeakReference install(TestTransport &t, const char *aliases = "")
    {
        JIXNetioAliasList list = {};
        std::strncpy(list, aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(JIXNetioConfigurator_installTransportPlugin(
            configurator, &handle, t.plugin, list, zero, worker));
        return handle;
    }

    int cleanupUntilEmpty()
    {
        int empty = 0;
        for (int i = 0; i < 6 && !empty; ++i) {
            EXPECT_TRUE(REDADatabase_cleanup(database, &empty, worker));
        }
        return empty;
    }

    /* Shuts the configurator down and frees it once the listener ran. */
    virtual void shutdownLayers()
    {
        if (configurator == nullptr) return;
        EXPECT_TRUE(JIXNetioConfigurator_shutdown(configurator, worker));
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(shutdownCalls, 1);
        JIXNetioConfigurator_delete(configurator, worker);
        configurator = nullptr;
    }

    /* A transport that lives until after shutdownLayers. */
    TestTransport &makeTransport(const char *name, int32_t classId, int32_t addressBits,
                                 int32_t messageSizeMax, int32_t gatherMax,
                                 VEXA_Transport_Plugin *mockBefore = nullptr,
                                 VEXA_Transport_Plugin *mockAfter = nullptr)
    {
        transports.emplace_back(new TestTransport(name, classId, addressBits, messageSizeMax,
                                                  gatherMax, mockBefore, mockAfter));
        return *transports.back();
    }

    void TearDown() override
    {
        shutdownLayers();
        transports.clear();
        REDADatabase_destroyExclusiveArea(database, configuratorArea, worker);
        EXPECT_EQ(cleanupUntilEmpty(), 1);
        EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDAExclusiveArea *configuratorArea = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfiguratorListener listener = {};
    JIXNetioConfigurator *configurator = nullptr;
    int shutdownCalls = 0;
    std::vector<std::unique_ptr<TestTransport>> transports;
};

/* A locator info of kind and the IPv4 address a.b.c.d. */
inline JIXNetioLocatorInfo locatorInfo(int32_t kind, uint8_t a, uint8_t b, uint8_t c,
                                       uint8_t d, uint32_t port,
                                       const char *aliases = "", int32_t priority = 0)
{
    JIXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator.kind = kind;
    info.locator.address[12] = a;
    info.locator.address[13] = b;
    info.locator.address[14] = c;
    info.locator.address[15] = d;
    info.locator.port = port;
    info.transport_priority = priority;
    std::strncpy(info.aliasList, aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    return info;
}

/* Makes the real UDPv4 transport (interface tracking off) on the calling
 * thread, installs it under "builtin.udpv4" and adds the default routes.
 * ignoreLoopback: NULL keeps the default ignore_loopback_interface, else
 * the value to set; recvSocketBufferSize likewise for the size every
 * receive socket asks for.
 * Returns: the plug-in (the caller deletes it after the configurator), or
 * NULL after a test failure. */
inline VEXA_Transport_Plugin *installUdpv4(JIXNetioConfigurator *configurator,
                                           REDAWorker *worker,
                                           const int32_t *ignoreLoopback = nullptr,
                                           const int32_t *recvSocketBufferSize = nullptr)
{
    VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    up.disable_interface_tracking = 1;
    if (ignoreLoopback != nullptr) up.ignore_loopback_interface = *ignoreLoopback;
    if (recvSocketBufferSize != nullptr) up.recv_socket_buffer_size = *recvSocketBufferSize;
    VEXA_Transport_Plugin *udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, udp);
    if (udp == nullptr) return nullptr;
    JIXNetioAliasList aliases = {};
    std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    const uint8_t zero[16] = {};
    EXPECT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                            zero, worker));
    EXPECT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    return udp;
}

#endif

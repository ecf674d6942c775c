/* SrWriterServiceFixture: a reliable writer service on a passive facade
 * whose receiver and sender run the real UDPv4 transport on 127.0.0.1 (and
 * a small intra-process transport, aliased "small", for message-size
 * cases), with a manual clock; the publication-service stand-in provides
 * the writers' listeners. Helpers read a writer's record, the pending
 * events of the passive generator and the record counts of tables.
 * Threads: the test's. */
#ifndef TESTS_RELIABILITY_SRWRITERSERVICEFIXTURE_H
#define TESTS_RELIABILITY_SRWRITERSERVICEFIXTURE_H

#include "LoopbackUdpFixture.h"

#include "reliability/PassiveFacade.h"
#include "reliability/PublicationStandIn.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "event/EventTestSupport.h"
#include "netio/NetioTestSupport.h"
#include "transport/Udp.h"

#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

/* The small transport's class and largest message. */
constexpr int32_t kSmallClass = 3;
constexpr int32_t kSmallMessageSize = 400;

class SrWriterServiceFixture : public PassiveFacadeUdpFixture {
protected:
    void SetUp() override
    {
        PassiveFacadeUdpFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(installUdp());
        install(makeTransport("small", kSmallClass, 0, kSmallMessageSize, 16), "small");
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        ASSERT_NO_FATAL_FAILURE(createFacade(0x0a, 0x0b, 0x0c));
        clock.set(100, 0);
        if (!withService) return;
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, tableArea, worker);
        ASSERT_NE(nullptr, service);
    }

    void shutdownLayers() override
    {
        if (service != nullptr) {
            service->base.shutdown(&service->base, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->base.deleteService(&service->base, worker);
            service = nullptr;
        }
        deleteFacade();
        PassiveFacadeUdpFixture::shutdownLayers();
    }

    /* A property of the no-property values. */
    static COMMENDSrWriterServiceWriterProperty defaults()
    {
        return COMMENDSrWriterServiceWriterProperty_noProperty();
    }

    /* A UDPv4 locator on 127.0.0.1. */
    static JIXNetioLocator loopback(uint32_t port)
    {
        JIXNetioLocator l;
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.address[12] = 127;
        l.address[15] = 1;
        l.port = port;
        return l;
    }

    /* Creates writer oid with property (NULL: no property).
     * Returns: the result; *wr the reference. */
    int create(uint32_t oid, const COMMENDSrWriterServiceWriterProperty *p, REDAWeakReference *wr)
    {
        const COMMENDWriterHandle h =
            jixtest::PublicationStandIn::handle(static_cast<int32_t>(oid));
        return service->base.createWriter(&service->base, wr, oid, &standIn.sampleListener,
                                          &standIn.activityListener, &standIn.statusListener, &h, p,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, recordArea,
                                          worker);
    }

    /* A cursor of the test's own on the table named name, started.
     * Returns: it (finish and unbind with release), or NULL. */
    REDACursor *open(const char *name)
    {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        if (!REDADatabase_findTable(database, &table, name, worker)) return nullptr;
        cursors.emplace_back(new REDACursor);
        REDACursor *c = cursors.back().get();
        std::memset(c, 0, sizeof *c);
        if (!REDADatabase_bindCursor(database, c, &table, worker) ||
            !REDACursor_startFnc(c, nullptr)) {
            return nullptr;
        }
        return c;
    }
    void release(REDACursor *c)
    {
        REDACursor_finish(c);
        REDACursor_unbind(c, worker);
    }

    /* Returns: the records of table name (-1 when it does not exist). */
    int recordCount(const char *name)
    {
        REDACursor *c = open(name);
        if (c == nullptr) return -1;
        int n = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++n;
        release(c);
        return n;
    }

    /* Copies the writer's areas. Returns: true when the record exists. */
    bool readWriter(const REDAWeakReference &wr, COMMENDSrWriterServiceWriterRO *ro,
                    COMMENDSrWriterServiceWriterRW *rw)
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        if (c == nullptr) return false;
        const bool found = REDACursor_gotoWeakReference(c, nullptr, &wr) != 0;
        if (found) {
            if (ro != nullptr) std::memcpy(ro, REDACursor_getReadOnlyAreaFnc(c), sizeof *ro);
            if (rw != nullptr) {
                REDACursor_copyReadWriteArea(c, nullptr, rw, static_cast<int>(sizeof *rw), 0, 0);
            }
        }
        release(c);
        return found;
    }

    /* The pending events of the passive generator, newest first. */
    std::vector<JIXEventGeneratorEvent> pendingEvents()
    {
        std::vector<JIXEventGeneratorEvent> out;
        auto *g = reinterpret_cast<JIXEventPassiveGenerator *>(facade->head.eventGenerator);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&g->pending); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(*reinterpret_cast<JIXEventGeneratorEvent *>(n));
        }
        return out;
    }
    /* The pending events of one of the service's listeners. */
    std::vector<JIXEventGeneratorEvent> pendingOf(const COMMENDSrWriterServiceEventListener &l)
    {
        std::vector<JIXEventGeneratorEvent> out;
        for (const JIXEventGeneratorEvent &e : pendingEvents()) {
            if (e.listener == &l.listener) out.push_back(e);
        }
        return out;
    }

    /* Receive resources (one per distinct port) of the receiver. */
    int receiveResources() { return recordCount(JIX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME); }

    /* Cleared by a test fixture that makes its own services. */
    bool withService = true;
    COMMENDSrWriterService *service = nullptr;
    jixtest::PublicationStandIn standIn;
    std::vector<std::unique_ptr<REDACursor>> cursors;
};

#endif

/* Fuzz entry: ACKNACK bodies handed to the anonymous writer's submessage
 * listener for a writer that answers requests (announceData clear, its
 * own entry ports, a history with holes and samples of several sizes).
 * The input: flags (1 octet), reply form (1: low two bits pick unicast
 * IPv4, unicast IPv6, IPv4 multicast or none), then the body, placed in a
 * buffer of exactly its size so under ASan any read past it fails. The
 * answer goes out through an in-process transport. */
#include "reliability/AnonWriterService.h"
#include "reliability/CommendLog.h"
#include "reliability/PassiveFacade.h"

#include "datastruct/Database.h"
#include "netio/Configurator.h"
#include "transport/Intra.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int clockTime(JIXClock *, JIXNtpTime *now)
{
    static uint32_t tick = 0;
    now->sec = static_cast<int32_t>(++tick / 16);
    now->frac = tick * 0x10000000u;
    return 1;
}

constexpr uint32_t WRITER_OID = 0x302;

/* The history: numbers 1 to 60 but for a few holes, sizes by number. */
struct History {
    COMMENDWriterSampleListener listener = {};
    std::map<uint32_t, MIGGeneratorSample> samples;
    std::map<uint32_t, MIGGeneratorSerializedData> data;
    std::string payload = std::string(7000, 'h');
    int lent = 0;

    History()
    {
        for (uint32_t sn = 1; sn <= 60; ++sn) {
            if (sn % 7 == 3 || (sn >= 20 && sn <= 24)) continue;
            const int32_t size = sn % 11 == 0 ? 6000 : (sn % 5 == 0 ? 1500 : 16);
            data[sn] = {1, size, &payload[0]};
            const REDASequenceNumber n = {0, sn};
            const JIXNtpTime ts = {1, 0};
            MIGGeneratorSample_set(&samples[sn], &n, nullptr, nullptr, 0, nullptr, &ts, nullptr,
                                   0x05, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &data[sn]);
            samples[sn].serializedData = &data[sn];
        }
        listener.listenerData = this;
        listener.onDataRequest = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out,
                                    int32_t *found, REDASequenceNumber *, REDASequenceNumber *next,
                                    REDASequenceNumber *, void *, int32_t,
                                    const COMMENDWriterHandle *, const REDASequenceNumber *sn,
                                    int32_t, int32_t *, const JIXNtpTime *, const MIGRtpsGuid *,
                                    REDAWorker *) {
            History *h = static_cast<History *>(l->listenerData);
            *found = 0;
            if (sn->high != 0) return 1;
            auto at = h->samples.find(sn->low);
            if (at != h->samples.end()) {
                *out = &at->second;
                *found = 1;
                ++h->lent;
                auto after = std::next(at);
                next->low = after != h->samples.end() ? after->first : sn->low;
                return 1;
            }
            auto after = h->samples.upper_bound(sn->low);
            if (after != h->samples.end()) next->low = after->first;
            return 1;
        };
        listener.onDataLoanFinish = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const COMMENDWriterHandle *, REDAWorker *) {
            --static_cast<History *>(l->listenerData)->lent;
            return 1;
        };
    }
};

struct Harness {
    JIXClock clock = {};
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    VEXA_Transport_Plugin *transport = nullptr;
    VEXA_Transport_Property transportProperty = {};
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDAnonWriterService *service = nullptr;
    History history;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAExclusiveArea *areas[4] = {}; /* database, configurator, facade, table */
    int ready = 0;

    ~Harness()
    {
        if (service != nullptr) {
            service->table.destroyWriter(&service->table, WRITER_OID, worker);
            service->table.shutdown(&service->table, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->table.deleteService(&service->table, worker);
        }
        COMMENDPassiveFacade_delete(facade, worker);
        if (configurator != nullptr) {
            JIXNetioConfigurator_shutdown(configurator, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(configurator, worker);
        }
        if (transport != nullptr) transport->delete_cEA(transport, nullptr);
        if (database != nullptr) {
            for (int i = 1; i < 4; ++i) {
                if (areas[i] != nullptr) REDADatabase_destroyExclusiveArea(database, areas[i], worker);
            }
            int empty = 0;
            for (int i = 0; i < 6 && !empty; ++i) REDADatabase_cleanup(database, &empty, worker);
            REDADatabase_delete(database, worker);
        }
        if (areas[0] != nullptr) REDAWorkerFactory_destroyExclusiveArea(factory, areas[0]);
        REDAWorkerFactory_delete(factory);
    }

    Harness()
    {
        COMMENDLog_setBitmaps(0xFFFF, 0);
        clock.getTime = clockTime;
        factory = REDAWorkerFactory_new(32);
        worker = REDAWorkerFactory_createWorker(factory, "fuzz");
        areas[0] = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, areas[0], nullptr, worker);
        if (database == nullptr) return;
        areas[1] = REDADatabase_createExclusiveArea(database, 20, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, areas[1], nullptr, worker);
        areas[2] = REDADatabase_createExclusiveArea(database, 5, worker);
        areas[3] = REDADatabase_createExclusiveArea(database, 3, worker);
        if (configurator == nullptr) return;
        /* An in-process transport standing in for UDPv4. */
        transport = VEXA_Transport_Intra_newI(nullptr, nullptr);
        if (transport != nullptr) {
            transportProperty = *transport->property;
            transportProperty.classid = 1;
            transportProperty.address_bit_count = 32;
            transport->property = &transportProperty;
        }
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (transport == nullptr ||
            !JIXNetioConfigurator_installTransportPlugin(configurator, &handle, transport, "udpv4",
                                                         zero, worker) ||
            !JIXNetioConfigurator_addDefaultRoutes(configurator, worker)) {
            return;
        }
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 0x10;
        fp.appId = 0x20;
        fp.instanceId = 0x30;
        facade = COMMENDPassiveFacade_new(factory, database, areas[2], &clock, &clock, &fp,
                                          configurator, worker);
        if (facade == nullptr) return;
        COMMENDAnonWriterServiceProperty sp;
        for (COMMENDAnonWriterServiceTableProperty &t : sp.table) t = {2, -1, -1, 8};
        service = COMMENDAnonWriterService_new(database, &facade->head, &sp, areas[3], worker);
        if (service == nullptr) return;
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.announceData = 0;
        p.ownEntryports = 1;
        p.broadcastPeriod.sec = 0;
        COMMENDWriterHandle writerHandle = {};
        const REDASequenceNumber first = {0, 1};
        const REDASequenceNumber last = {0, 60};
        ready = service->table.createWriter(&service->table, &writer, WRITER_OID,
                                            &history.listener, nullptr, nullptr, &writerHandle,
                                            &p, &first, &last, &first, &last, nullptr, areas[3],
                                            worker);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    static Harness h;
    if (!h.ready) {
        std::fprintf(stderr, "harness not ready\n");
        __builtin_trap();
    }
    if (length < 2) return 0;
    std::vector<char> body(data + 2, data + length);
    body.shrink_to_fit();
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.submessageId = 0x06;
    c.flags = data[0];
    c.body = body.empty() ? nullptr : body.data();
    c.submessageLength = static_cast<int32_t>(body.size());
    switch (data[1] & 3) {
    case 0:
        c.unicastReplyAddress[12] = 127;
        c.unicastReplyAddress[15] = 1;
        c.unicastReplyPort = 7600;
        break;
    case 1:
        c.unicastReplyAddress[0] = 0xfd;
        c.unicastReplyAddress[15] = 1;
        c.unicastReplyPort = 7600;
        break;
    case 2:
        c.multicastReplyAddress[12] = 239;
        c.multicastReplyAddress[15] = 1;
        c.multicastReplyPort = 7700;
        break;
    default:
        break;
    }
    uint8_t peer[64] = {};
    std::memcpy(peer, &h.writer, sizeof h.writer);
    COMMENDAnonWriterService_onSubmessage(&h.service->submessageListener, &c, nullptr, peer,
                                          h.worker);
    if (h.history.lent != 0) {
        std::fprintf(stderr, "%d samples not given back\n", h.history.lent);
        __builtin_trap();
    }
    return 0;
}

/* The live base the writer fuzz entries run on: a worker, a database with
 * four areas (database, configurator, facade, table), a configurator with
 * an in-process transport standing in for UDPv4, and a passive facade on
 * the entry's clock. The entry builds its writer service on it and takes
 * the service down first (takeDownWriter, takeDownService), in its own destructor; the rig
 * then frees the facade, the configurator, the transport and the database.
 * Also a history keyed by sequence number that lends its samples and
 * counts the loans, for the entries whose history has holes, and the
 * checks every entry makes. */
#ifndef TESTS_FUZZ_WRITERFUZZRIG_H
#define TESTS_FUZZ_WRITERFUZZRIG_H

#include "reliability/CommendLog.h"
#include "reliability/PassiveFacade.h"
#include "reliability/WriterService.h"

#include "datastruct/Database.h"
#include "netio/Configurator.h"
#include "transport/Intra.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

namespace jixfuzz {

struct WriterFuzzRig {
    JIXClock clock = {};
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    VEXA_Transport_Plugin *transport = nullptr;
    VEXA_Transport_Property transportProperty = {};
    COMMENDPassiveFacade *facade = nullptr;
    REDAExclusiveArea *areas[4] = {}; /* database, configurator, facade, table */

    /* Builds everything up to the facade; facade stays NULL when a step
     * failed. */
    explicit WriterFuzzRig(int (*getTime)(JIXClock *, JIXNtpTime *))
    {
        COMMENDLog_setBitmaps(0xFFFF, 0);
        clock.getTime = getTime;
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
    }

    ~WriterFuzzRig()
    {
        COMMENDPassiveFacade_delete(facade, worker);
        if (configurator != nullptr) {
            JIXNetioConfigurator_shutdown(configurator, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(configurator, worker);
        }
        if (transport != nullptr) transport->delete_cEA(transport, nullptr);
        if (database != nullptr) {
            for (int i = 1; i < 4; ++i) {
                if (areas[i] != nullptr) {
                    REDADatabase_destroyExclusiveArea(database, areas[i], worker);
                }
            }
            int empty = 0;
            for (int i = 0; i < 6 && !empty; ++i) REDADatabase_cleanup(database, &empty, worker);
            REDADatabase_delete(database, worker);
        }
        if (areas[0] != nullptr) REDAWorkerFactory_destroyExclusiveArea(factory, areas[0]);
        REDAWorkerFactory_delete(factory);
    }

    WriterFuzzRig(const WriterFuzzRig &) = delete;
    WriterFuzzRig &operator=(const WriterFuzzRig &) = delete;

    /* Frees the records the input removed (reply destinations among
     * them), as the participant's periodic database cleanup does: removed
     * records stay allocated until it runs. Each input ends with it. */
    void endInput() { REDADatabase_cleanup(database, nullptr, worker); }

    /* Shuts service down and frees it. */
    void takeDownService(COMMENDWriterService *service)
    {
        service->shutdown(service, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        service->deleteService(service, worker);
    }
    /* Destroys writer oid of service, then takes the service down. */
    void takeDownWriter(COMMENDWriterService *service, uint32_t oid)
    {
        service->destroyWriter(service, oid, worker);
        takeDownService(service);
    }
};

/* The sample stored at number low in samples (a map by number), or end()
 * when there is none. next->low becomes the next stored number (low
 * itself for the newest), or, when nothing is stored at low, the next
 * stored one; it stays as it was when nothing follows. */
template <class SampleMap>
typename SampleMap::iterator findSample(SampleMap &samples, uint32_t low, REDASequenceNumber *next)
{
    auto at = samples.find(low);
    if (at != samples.end()) {
        auto after = std::next(at);
        next->low = after != samples.end() ? after->first : low;
        return at;
    }
    auto after = samples.upper_bound(low);
    if (after != samples.end()) next->low = after->first;
    return samples.end();
}

/* The entry's harness, built on the first input and kept across inputs;
 * traps when it could not be built. */
template <class Harness>
Harness &liveHarness()
{
    static Harness h;
    if (!h.ready) {
        std::fprintf(stderr, "harness not ready\n");
        __builtin_trap();
    }
    return h;
}

/* Traps when a history still has lent samples out. */
inline void checkGivenBack(int lent)
{
    if (lent != 0) {
        std::fprintf(stderr, "%d samples not given back\n", lent);
        __builtin_trap();
    }
}

/* Samples 1 to last but those hole() names, of size(sn) octets each (at
 * most payloadSize), all pointing into one payload. onDataRequest lends
 * the one asked for and reports the next stored number (the sample's own
 * number for the newest), or, when nothing is stored at the number, the
 * next stored one; lent counts the loans not given back. */
struct MapHistory {
    COMMENDWriterSampleListener listener = {};
    std::map<uint32_t, MIGGeneratorSample> samples;
    std::map<uint32_t, MIGGeneratorSerializedData> data;
    std::string payload;
    int lent = 0;

    MapHistory(uint32_t last, size_t payloadSize, bool (*hole)(uint32_t), int32_t (*size)(uint32_t))
            : payload(payloadSize, 'h')
    {
        for (uint32_t sn = 1; sn <= last; ++sn) {
            if (hole(sn)) continue;
            data[sn] = {1, size(sn), &payload[0]};
            const REDASequenceNumber n = {0, sn};
            const JIXNtpTime ts = {1, 0};
            MIGGeneratorSample_set(&samples[sn], &n, nullptr, nullptr, 0, nullptr, &ts, nullptr,
                                   0x05, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &data[sn]);
            samples[sn].serializedData = &data[sn];
        }
        listener.listenerData = this;
        listener.onDataRequest =
            [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out, int32_t *found,
               REDASequenceNumber *, REDASequenceNumber *next, REDASequenceNumber *, void *,
               int32_t, const COMMENDWriterHandle *, const REDASequenceNumber *sn, int32_t,
               int32_t *, const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *) {
                MapHistory *h = static_cast<MapHistory *>(l->listenerData);
                *found = 0;
                if (sn->high != 0) return 1;
                auto at = findSample(h->samples, sn->low, next);
                if (at != h->samples.end()) {
                    *out = &at->second;
                    *found = 1;
                    ++h->lent;
                }
                return 1;
            };
        listener.onDataLoanFinish = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const COMMENDWriterHandle *, REDAWorker *) {
            --static_cast<MapHistory *>(l->listenerData)->lent;
            return 1;
        };
    }
    MapHistory(const MapHistory &) = delete;
    MapHistory &operator=(const MapHistory &) = delete;
};

}  // namespace jixfuzz

#endif

/* What the reader services' fuzz targets share: the environment a reader
 * service runs in (worker, database, configurator and a passive facade on
 * a ticking clock, kept alive across inputs and taken down at exit so the
 * leak check sees nothing), and the input format: a list of submessages,
 * selector (1 octet: an id from a fixed list, or the id itself from 0xF0),
 * flags (1; 0x80 also marks protocol version 1.0), body length (2, little
 * endian), then the body, each body in a buffer of exactly its size so that
 * under ASan any read past it fails. */
#ifndef TESTS_FUZZ_READERFUZZHARNESS_H
#define TESTS_FUZZ_READERFUZZHARNESS_H

#include "reliability/CommendLog.h"
#include "reliability/PassiveFacade.h"
#include "reliability/ReaderService.h"

#include "rtps/Generator.h"

#include "datastruct/Database.h"
#include "rtps/Interpreter.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct ReaderFuzzEnvironment {
    JIXClock clock = {};
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    REDAExclusiveArea *areas[5] = {}; /* database, configurator, facade, table, record */

    REDAExclusiveArea *tableArea() const { return areas[3]; }
    REDAExclusiveArea *recordArea() const { return areas[4]; }

    static int clockTime(JIXClock *, JIXNtpTime *now)
    {
        static uint32_t tick = 0;
        now->sec = static_cast<int32_t>(++tick / 16);
        now->frac = tick * 0x10000000u;
        return 1;
    }

    ReaderFuzzEnvironment()
    {
        COMMENDLog_setBitmaps(0xFFFF, 0);
        clock.getTime = clockTime;
        factory = REDAWorkerFactory_new(32);
        worker = REDAWorkerFactory_createWorker(factory, "fuzz");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        areas[0] = dbArea;
        database = REDADatabase_new(factory, dbArea, nullptr, worker);
        if (database == nullptr) return;
        REDAExclusiveArea *cfgArea = REDADatabase_createExclusiveArea(database, 20, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, cfgArea, nullptr, worker);
        areas[1] = cfgArea;
        areas[2] = REDADatabase_createExclusiveArea(database, 5, worker);
        areas[3] = REDADatabase_createExclusiveArea(database, 2, worker);
        areas[4] = REDADatabase_createExclusiveArea(database, 3, worker);
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 0x10;
        fp.appId = 0x20;
        fp.instanceId = 0x30;
        facade = COMMENDPassiveFacade_new(factory, database, areas[2], &clock, &clock, &fp,
                                          configurator, worker);
    }

    /* The services must be gone before this runs. */
    ~ReaderFuzzEnvironment()
    {
        COMMENDPassiveFacade_delete(facade, worker);
        if (configurator != nullptr) {
            JIXNetioConfigurator_shutdown(configurator, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(configurator, worker);
        }
        if (database != nullptr) {
            for (int i = 1; i < 5; ++i) {
                if (areas[i] != nullptr)
                    REDADatabase_destroyExclusiveArea(database, areas[i], worker);
            }
            int empty = 0;
            for (int i = 0; i < 6 && !empty; ++i) REDADatabase_cleanup(database, &empty, worker);
            REDADatabase_delete(database, worker);
        }
        if (areas[0] != nullptr) REDAWorkerFactory_destroyExclusiveArea(factory, areas[0]);
        REDAWorkerFactory_delete(factory);
    }
};

/* Destroys reader readerOid of a reader service, then shuts the service
 * down and frees it (NULL: nothing), before the environment goes. */
inline void fuzzTakeDownReaderService(COMMENDReaderService *service, uint32_t readerOid,
                                      ReaderFuzzEnvironment &env)
{
    if (service == nullptr) return;
    service->destroyReader(service, readerOid, env.worker);
    service->shutdown(service, env.worker);
    REDADatabase_cleanup(env.database, nullptr, env.worker);
    service->deleteService(service, env.worker);
}

/* Finds the remote-writer record of key through cpw's cursor.
 * Returns: 1 with *out its weak reference, else 0. */
inline int fuzzLookupRecord(REDACursorPerWorker *cpw, const void *key, REDAWeakReference *out,
                            REDAWorker *worker)
{
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(cpw, &c, nullptr, worker)) return 0;
    const int found =
        REDACursor_gotoKeyEqual(c, nullptr, key) && REDACursor_lookupWeakReference(c, nullptr, out);
    REDACursor_finish(c);
    return found;
}

/* Reads every octet a sample hands over: they must lie inside the body. */
inline void fuzzTouchSample(const MIGGeneratorSample *sample)
{
    volatile uint8_t sum = 0;
    if (sample->serializedData != nullptr && sample->serializedData->pointer != nullptr) {
        for (int32_t i = 0; i < sample->serializedData->length; ++i) {
            sum = static_cast<uint8_t>(sum + sample->serializedData->pointer[i]);
        }
    }
    for (int32_t i = 0; i < sample->inlineQos.length; ++i) {
        sum = static_cast<uint8_t>(sum + sample->inlineQos.pointer[i]);
    }
    for (int32_t i = 0; i < sample->sampleInfo.length; ++i) {
        sum = static_cast<uint8_t>(sum + sample->sampleInfo.pointer[i]);
    }
}

/* Decodes the input and calls deliver(context, peer) for each submessage
 * from writer's prefix and entity to readerOid; peer carries record, the
 * remote-writer record's weak reference. */
template <class Deliver>
void forEachFuzzSubmessage(const uint8_t *data, size_t length, const MIGRtpsGuid &writer,
                           uint32_t readerOid, const REDAWeakReference &record, Deliver deliver)
{
    static const uint32_t ids[] = {0x07, 0x08, 0x13, 0x14, 0x15, 0x16,
                                   0x18, 0x19, 0x1b, 0x1d, 0x1e};
    size_t at = 0;
    while (at + 4 <= length) {
        const uint8_t selector = data[at];
        const uint32_t id = selector < 0xF0 ? ids[selector % 11] : selector;
        const uint8_t flags = data[at + 1];
        size_t n = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (n > length - at) n = length - at;
        std::vector<char> body(data + at, data + at + n);
        body.shrink_to_fit();
        at += n;
        MIGInterpreterContext c;
        std::memset(&c, 0, sizeof c);
        c.sourceVersion = (flags & 0x80) ? 0x0100 : 0x0201;
        c.sourceGuidPrefix[0] = writer.hostId;
        c.sourceGuidPrefix[1] = writer.appId;
        c.sourceGuidPrefix[2] = writer.instanceId;
        c.readerId = readerOid;
        c.writerId = writer.objectId;
        c.submessageId = id;
        c.submessageLength = static_cast<int32_t>(n);
        c.body = n > 0 ? body.data() : nullptr;
        c.flags = flags;
        /* Data forms: the inline QoS right after the fixed part, or (odd
         * selector) further on as the body's first octet says. */
        c.octetsToInlineQos = (selector & 1) && n > 0 ? static_cast<uint8_t>(body[0]) : 0;
        uint8_t peer[64] = {};
        std::memcpy(peer, &record, sizeof record);
        deliver(&c, peer);
    }
}

#endif

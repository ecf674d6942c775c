/* Fuzz entry: submessages of any id, flags and body handed to the reliable
 * reader's submessage listener for a live remote-writer record (a reader
 * that reassembles fragments, a writer that is sent nothing). The input is
 * a list of submessages: id (1 octet), flags (1), body length (2, little
 * endian), then the body; each body sits in a buffer of exactly its size,
 * so under ASan any read past it fails. The records stay alive across
 * inputs, so state built by one submessage meets the next. */
#include "reliability/PassiveFacade.h"
#include "reliability/SrReaderImpl.h"

#include "datastruct/Database.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int clockTime(JIXClock *, JIXNtpTime *now)
{
    static uint32_t tick = 0;
    now->sec = static_cast<int32_t>(++tick / 16);
    now->frac = tick * 0x10000000u;
    return 1;
}

int acceptAll(const COMMENDReaderSampleListener *, COMMENDBitmap *, const REDASequenceNumber *,
              MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    /* Touch every octet handed over: they must lie inside the body. */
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
    return (sample->sn.low & 7) != 3; /* some samples are rejected */
}
void lost(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *, int,
          const void *, REDAWorker *)
{
}
void committed(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *,
               const void *, REDAWorker *)
{
}
uint32_t freeCount(const COMMENDReaderSampleListener *, const void *, REDAWorker *) { return 64; }
int appAck(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *, REDAWorker *)
{
    return 1;
}
int appAckConf(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *conf,
               const JIXNtpTime *, REDAWorker *)
{
    for (MIGRtpsAppAckPerVirtualWriter *w = MIGRtpsAppAck_getFirstVirtualWriter(conf); w != nullptr;
         w = MIGRtpsAppAck_getNextVirtualWriter(conf)) {
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(w);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(w)) {
        }
    }
    return 1;
}
void hbVirtual(const COMMENDReaderSampleListener *, MIGRtpsWriterInfoList *list, const JIXNtpTime *,
               const void *, REDAWorker *)
{
    for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(list); w != nullptr;
         w = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
             v != nullptr; v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(w)) {
        }
    }
}
void inactive(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
void active(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
int stateRequest(const COMMENDReaderActivityListener *, JIXNtpTime *, JIXNtpTime *,
                 const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0;
}
void firstHeartbeat(const COMMENDReaderActivityListener *, const void *, const REDASequenceNumber *,
                    REDAWorker *)
{
}

const COMMENDReaderSampleListener SAMPLES = {acceptAll,  lost,      committed, freeCount, appAck,
                                             appAckConf, hbVirtual, nullptr,   nullptr};
const COMMENDReaderActivityListener ACTIVITY = {inactive, active, stateRequest, firstHeartbeat,
                                                nullptr};
constexpr uint32_t READER_OID = 0x107;
const MIGRtpsGuid WRITER = {0x11, 0x20, 0x30, 0x102};

/* The live records, made once and kept (reachable) to the end. */
struct Harness {
    JIXClock clock = {};
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDSrReaderService *service = nullptr;
    REDAWeakReference writerRecord = REDA_WEAK_REFERENCE_INVALID;
    REDAExclusiveArea *areas[5] = {}; /* database, configurator, facade, table, record */
    int ready = 0;

    /* Takes everything down again at exit, so the leak check sees nothing. */
    ~Harness()
    {
        if (service != nullptr) {
            service->head.destroyReader(&service->head, READER_OID, worker);
            service->head.shutdown(&service->head, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->head.deleteService(&service->head, worker);
        }
        COMMENDPassiveFacade_delete(facade, worker);
        if (configurator != nullptr) {
            JIXNetioConfigurator_shutdown(configurator, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(configurator, worker);
        }
        if (database != nullptr) {
            for (int i = 1; i < 5; ++i) {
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
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        areas[0] = dbArea;
        database = REDADatabase_new(factory, dbArea, nullptr, worker);
        if (database == nullptr) return;
        REDAExclusiveArea *cfgArea = REDADatabase_createExclusiveArea(database, 20, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, cfgArea, nullptr, worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
        REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, 2, worker);
        REDAExclusiveArea *recordArea = REDADatabase_createExclusiveArea(database, 3, worker);
        areas[1] = cfgArea;
        areas[2] = facadeArea;
        areas[3] = tableArea;
        areas[4] = recordArea;
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 0x10;
        fp.appId = 0x20;
        fp.instanceId = 0x30;
        facade = COMMENDPassiveFacade_new(factory, database, facadeArea, &clock, &clock, &fp,
                                          configurator, worker);
        if (facade == nullptr) return;
        service = COMMENDSrReaderService_new(database, &facade->head, nullptr, tableArea, worker);
        if (service == nullptr) return;
        COMMENDReaderServiceReaderProperty rp;
        std::memset(&rp, 0, sizeof rp);
        COMMENDSrReaderService_setPropertyDefaults(&rp);
        rp.multicastLocatorCount = -1;
        rp.fragmentationSupported = 1;
        rp.fragmentPoolProperty = {2, 16, 8, 512, -1, -1};
        rp.roundTripTime = {0, 0x40000000u};
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        if (!service->head.createReader(&service->head, &reader, READER_OID, &SAMPLES, &ACTIVITY,
                                        nullptr, &rp, recordArea, worker)) {
            return;
        }
        COMMENDSrReaderServiceRemoteWriterProperty wp;
        std::memset(&wp, 0, sizeof wp);
        wp.bitCountLimit = -1;
        wp.ackBitCountLimit = -1;
        wp.lastAvailableSn = {-1, 0xFFFFFFFFu};
        wp.lastReceivedSn = {-1, 0xFFFFFFFFu};
        const uint8_t reference[32] = {};
        if (!service->head.assertRemoteWriter(&service->head, READER_OID, &WRITER, reference,
                                              reference, &wp, worker)) {
            return;
        }
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &c, nullptr,
                                                         worker)) {
            return;
        }
        const COMMENDSrReaderServiceRemoteWriterKey key = {READER_OID, WRITER};
        ready = REDACursor_gotoKeyEqual(c, nullptr, &key) &&
                REDACursor_lookupWeakReference(c, nullptr, &writerRecord);
        REDACursor_finish(c);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    static Harness h;
    if (!h.ready) __builtin_trap();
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
        c.sourceGuidPrefix[0] = WRITER.hostId;
        c.sourceGuidPrefix[1] = WRITER.appId;
        c.sourceGuidPrefix[2] = WRITER.instanceId;
        c.readerId = READER_OID;
        c.writerId = WRITER.objectId;
        c.submessageId = id;
        c.submessageLength = static_cast<int32_t>(n);
        c.body = n > 0 ? body.data() : nullptr;
        c.flags = flags;
        /* Data forms: the inline QoS right after the fixed part, or (odd
         * selector) further on as the body's first octet says. */
        c.octetsToInlineQos = (selector & 1) && n > 0 ? static_cast<uint8_t>(body[0]) : 0;
        uint8_t peer[64] = {};
        std::memcpy(peer, &h.writerRecord, sizeof h.writerRecord);
        const JIXNtpTime reception = {0, 0};
        COMMENDSrReaderService_onSubmessage(&h.service->submessageListener, &c, &reception, peer,
                                            h.worker);
    }
    return 0;
}

/* Fuzz entry: submessages of any id, flags and body handed to the reliable
 * reader's submessage listener for a live remote-writer record (a reader
 * that reassembles fragments, a writer that is sent nothing), in the input
 * format of ReaderFuzzHarness.h. The records stay alive across inputs, so
 * state built by one submessage meets the next. */
#include "../ReaderFuzzHarness.h"

#include "reliability/PassiveFacade.h"
#include "reliability/SrReaderImpl.h"

#include "datastruct/Database.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int acceptAll(const COMMENDReaderSampleListener *, COMMENDBitmap *, const REDASequenceNumber *,
              MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    fuzzTouchSample(sample);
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
    ReaderFuzzEnvironment env;
    REDAWorker *worker = env.worker;
    COMMENDSrReaderService *service = nullptr;
    REDAWeakReference writerRecord = REDA_WEAK_REFERENCE_INVALID;
    int ready = 0;

    /* Takes the service down; the environment follows. */
    ~Harness()
    {
        if (service != nullptr) {
            service->head.destroyReader(&service->head, READER_OID, worker);
            service->head.shutdown(&service->head, worker);
            REDADatabase_cleanup(env.database, nullptr, worker);
            service->head.deleteService(&service->head, worker);
        }
    }

    Harness()
    {
        if (env.facade == nullptr) return;
        REDADatabase *database = env.database;
        REDAExclusiveArea *tableArea = env.tableArea();
        REDAExclusiveArea *recordArea = env.recordArea();
        COMMENDPassiveFacade *facade = env.facade;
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
    forEachFuzzSubmessage(data, length, WRITER, READER_OID, h.writerRecord,
                          [&](const MIGInterpreterContext *c, const uint8_t *peer) {
                              const JIXNtpTime reception = {0, 0};
                              COMMENDSrReaderService_onSubmessage(&h.service->submessageListener, c,
                                                                  &reception, peer, h.worker);
                          });
    return 0;
}

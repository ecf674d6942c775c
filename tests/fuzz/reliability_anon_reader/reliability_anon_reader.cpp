/* Fuzz entry: submessages of any id, flags and body handed to the
 * anonymous reader's submessage listener for a live remote-writer record
 * with the zero GUID prefix, in the input format of ReaderFuzzHarness.h.
 * The listener checks that every sample it is handed lies inside the body
 * and carries the plain number and the all-ones next relevant number. */
#include "../ReaderFuzzHarness.h"

#include "reliability/AnonReaderService.h"

#include <cstdint>
#include <cstring>

namespace {

int accept(const COMMENDReaderSampleListener *, COMMENDBitmap *received,
           const REDASequenceNumber *next, MIGGeneratorSample *sample, int reserved,
           const JIXNtpTime *, const void *remoteWriter, REDAWorker *)
{
    const auto *sn = reinterpret_cast<const REDASequenceNumber *>(received);
    if (sn == nullptr || next == nullptr || remoteWriter == nullptr || reserved != -1 ||
        REDASequenceNumber_compare(sn, &sample->sn) != 0 || next->high != -1 ||
        next->low != 0xFFFFFFFFu) {
        __builtin_trap();
    }
    fuzzTouchSample(sample);
    return 1;
}
void lost(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *, int,
          const void *, REDAWorker *)
{
    __builtin_trap(); /* this service reports no loss */
}
void committed(const COMMENDReaderSampleListener *, COMMENDBitmap *, int, const JIXNtpTime *,
               const void *, REDAWorker *)
{
    __builtin_trap(); /* nor commits */
}

const COMMENDReaderSampleListener SAMPLES = {accept,  lost,    committed, nullptr, nullptr,
                                             nullptr, nullptr, nullptr,   nullptr};
constexpr uint32_t READER_OID = 0x107;
const MIGRtpsGuid ANY_WRITER = {0, 0, 0, 0x000100c2};

struct Harness {
    ReaderFuzzEnvironment env;
    REDAWorker *worker = env.worker;
    COMMENDAnonReaderService *service = nullptr;
    REDAWeakReference writerRecord = REDA_WEAK_REFERENCE_INVALID;
    int ready = 0;

    ~Harness()
    {
        fuzzTakeDownReaderService(service != nullptr ? &service->head : nullptr, READER_OID, env);
    }

    Harness()
    {
        if (env.facade == nullptr) return;
        service = COMMENDAnonReaderService_new(env.database, &env.facade->head, nullptr,
                                               env.tableArea(), worker);
        if (service == nullptr) return;
        COMMENDReaderServiceReaderProperty rp;
        std::memset(&rp, 0, sizeof rp);
        rp.multicastLocatorCount = -1;
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        if (!service->head.createReader(&service->head, &reader, READER_OID, &SAMPLES, nullptr,
                                        nullptr, &rp, env.recordArea(), worker)) {
            return;
        }
        const uint8_t reference[32] = {1};
        if (!service->head.assertRemoteWriter(&service->head, READER_OID, &ANY_WRITER, reference,
                                              nullptr, &rp, worker)) {
            return;
        }
        const COMMENDAnonReaderServiceRemoteWriterKey key = {READER_OID, ANY_WRITER};
        ready = fuzzLookupRecord(service->remoteWriterCursor, &key, &writerRecord, worker);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    static Harness h;
    if (!h.ready) __builtin_trap();
    /* Any sender: the record has the zero prefix. */
    const MIGRtpsGuid sender = {0x11, 0x20, 0x30, ANY_WRITER.objectId};
    forEachFuzzSubmessage(data, length, sender, READER_OID, h.writerRecord,
                          [&](const MIGInterpreterContext *c, const uint8_t *peer) {
                              const JIXNtpTime reception = {0, 0};
                              COMMENDAnonReaderService_onSubmessage(&h.service->submessageListener,
                                                                    c, &reception, peer, h.worker);
                          });
    return 0;
}

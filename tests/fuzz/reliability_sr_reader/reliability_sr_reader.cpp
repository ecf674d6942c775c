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
    // The sample is read before it is judged, so refused samples have their contents touched as
    // well.
    fuzzTouchSample(sample);
    // Looks only at the number, so a resend of 3, 11 or 19 is refused again and the reader keeps
    // meeting the refusal.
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
// A constant answer: the reader is told of the same room however many samples it has delivered.
uint32_t freeCount(const COMMENDReaderSampleListener *, const void *, REDAWorker *) { return 64; }
int appAck(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *, REDAWorker *)
{
    // Reports success without writing to the message it was given.
    return 1;
}
int appAckConf(const COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *conf,
               const JIXNtpTime *, REDAWorker *)
{
    // Walks each virtual writer and each of its intervals. The loop bodies are empty because the
    // stepping itself does the parsing that is to be exercised. The next calls take the container,
    // not the last item, so the inner walk has to end before the outer one moves on.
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
    // The same two-level walk over the writer list of a virtual heartbeat, again only to make the
    // iterators read the whole body.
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
    // Declines the request and leaves both output times unwritten.
    return 0;
}
void firstHeartbeat(const COMMENDReaderActivityListener *, const void *, const REDASequenceNumber *,
                    REDAWorker *)
{
}

// The entries are matched by position, so they must follow the order of the struct's fields.
const COMMENDReaderSampleListener SAMPLES = {acceptAll,  lost,      committed, freeCount, appAck,
                                             appAckConf, hbVirtual, nullptr,   nullptr};
const COMMENDReaderActivityListener ACTIVITY = {inactive, active, stateRequest, firstHeartbeat,
                                                nullptr};
constexpr uint32_t READER_OID = 0x107;
const MIGRtpsGuid WRITER = {0x11, 0x20, 0x30, 0x102};

// The base supplies the service, the worker, the record reference and the ready flag that the
// entry function uses; this constructor only prepares properties and calls start.
struct Harness : ReaderFuzzService<COMMENDSrReaderService, COMMENDSrReaderServiceRemoteWriterKey> {
    Harness()
    {
        COMMENDReaderServiceReaderProperty rp;
        std::memset(&rp, 0, sizeof rp);
        // Must come before the assignments below, or the defaults could overwrite them.
        COMMENDSrReaderService_setPropertyDefaults(&rp);
        rp.multicastLocatorCount = -1;
        rp.fragmentationSupported = 1;
        rp.fragmentPoolProperty = {2, 16, 8, 512, -1, -1};
        // A fraction of 0x40000000 out of 2^32 is a quarter of a second.
        rp.roundTripTime = {0, 0x40000000u};
        COMMENDSrReaderServiceRemoteWriterProperty wp;
        std::memset(&wp, 0, sizeof wp);
        wp.bitCountLimit = -1;
        wp.ackBitCountLimit = -1;
        // Read as one 64-bit number this is -1, just below {0, 0}, so neither field claims that a
        // sample exists or has arrived.
        wp.lastAvailableSn = {-1, 0xFFFFFFFFu};
        wp.lastReceivedSn = {-1, 0xFFFFFFFFu};
        // One zeroed block serves as both references; the listeners above never look into it.
        const uint8_t reference[32] = {};
        start(COMMENDSrReaderService_new, READER_OID, rp, &SAMPLES, &ACTIVITY, WRITER, reference,
              reference, &wp);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    // Created on the first input only. Reader state carries over, so replaying a single input may
    // not repeat a failure that took several.
    static Harness h;
    // Without this check a broken setup would look like a run that finds nothing.
    if (!h.ready) __builtin_trap();
    forEachFuzzSubmessage(data, length, WRITER, READER_OID, h.writerRecord,
                          [&](const MIGInterpreterContext *c, const uint8_t *peer) {
                              // The same reception time for every submessage, so no result depends
                              // on when the input is run.
                              const JIXNtpTime reception = {0, 0};
                              COMMENDSrReaderService_onSubmessage(&h.service->submessageListener, c,
                                                                  &reception, peer, h.worker);
                          });
    return 0;
}

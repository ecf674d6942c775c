/* Fuzz entry: submessages of any id, flags and body handed to the
 * best-effort reader's submessage listener for a live remote-writer record
 * of a reader that reassembles fragments (a small table, so eviction runs)
 * and has an activity listener, in the input format of
 * ReaderFuzzHarness.h. The records stay alive across inputs, so state built
 * by one submessage meets the next. */
#include "../ReaderFuzzHarness.h"

#include "reliability/BeReaderService.h"

#include <cstdint>
#include <cstring>

namespace {

int accept(const COMMENDReaderSampleListener *, COMMENDBitmap *received,
           const REDASequenceNumber *next, MIGGeneratorSample *sample, int, const JIXNtpTime *,
           const void *, REDAWorker *)
{
    if (received != nullptr || next != nullptr) __builtin_trap(); /* never passed here */
    fuzzTouchSample(sample);
    // The choice rests on the number alone: 3, 11 and 19 are refused each time they arrive, so the
    // refusal path runs without making a replay random.
    return (sample->sn.low & 7) != 3; /* some samples are refused */
}
void lost(const COMMENDReaderSampleListener *, COMMENDBitmap *position, int, const JIXNtpTime *,
          int, const void *, REDAWorker *)
{
    // The volatile read forces a real load through the position pointer, so a dangling or null one
    // fails here. The cast takes the bitmap to begin with a sequence number.
    volatile int32_t high = reinterpret_cast<const REDASequenceNumber *>(position)->high;
    (void)high;
}
void committed(const COMMENDReaderSampleListener *, COMMENDBitmap *position, int,
               const JIXNtpTime *, const void *, REDAWorker *)
{
    volatile int32_t high = reinterpret_cast<const REDASequenceNumber *>(position)->high;
    (void)high;
}
void inactive(const COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
void active(const COMMENDReaderActivityListener *, const void *reference, REDAWorker *)
{
    // Loads one octet so that a stale reference to the remote writer shows up at once, instead of
    // being carried along unread.
    volatile uint8_t first = *static_cast<const uint8_t *>(reference);
    (void)first;
}

const COMMENDReaderSampleListener SAMPLES = {accept,  lost,    committed, nullptr, nullptr,
                                             nullptr, nullptr, nullptr,   nullptr};
const COMMENDReaderActivityListener ACTIVITY = {inactive, active, nullptr, nullptr, nullptr};
constexpr uint32_t READER_OID = 0x107;
const MIGRtpsGuid WRITER = {0x11, 0x20, 0x30, 0x102};

struct Harness {
    ReaderFuzzEnvironment env;
    // Members are initialized in the order they are declared, so env must stay above this line,
    // which copies its worker.
    REDAWorker *worker = env.worker;
    COMMENDBeReaderService *service = nullptr;
    REDAWeakReference writerRecord = REDA_WEAK_REFERENCE_INVALID;
    int ready = 0;

    ~Harness()
    {
        // Runs before env is destroyed, since members go only after the destructor body. A null
        // head tells the helper that no service was made.
        fuzzTakeDownReaderService(service != nullptr ? &service->head : nullptr, READER_OID, env);
    }

    Harness()
    {
        // Every early return in this constructor leaves ready at 0, which the entry function turns
        // into a trap.
        if (env.facade == nullptr) return;
        service = COMMENDBeReaderService_new(env.database, &env.facade->head, nullptr,
                                             env.tableArea(), worker);
        if (service == nullptr) return;
        COMMENDReaderServiceReaderProperty rp;
        std::memset(&rp, 0, sizeof rp);
        rp.multicastLocatorCount = -1;
        rp.fragmentationSupported = 1;
        rp.fragmentPoolProperty = {2, 16, 3, 512, -1, -1};
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        if (!service->head.createReader(&service->head, &reader, READER_OID, &SAMPLES, &ACTIVITY,
                                        nullptr, &rp, env.recordArea(), worker)) {
            return;
        }
        const uint8_t reference[32] = {1};
        if (!service->head.assertRemoteWriter(&service->head, READER_OID, &WRITER, reference,
                                              reference, nullptr, worker)) {
            return;
        }
        // The record is found under the same reader id and writer GUID that were just asserted.
        // Its weak reference is what the submessages are later run against.
        const COMMENDBeReaderServiceRemoteWriterKey key = {READER_OID, WRITER};
        ready = fuzzLookupRecord(service->remoteWriterCursor, &key, &writerRecord, worker);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    // Built on the first input and kept for the whole process, so a failure may depend on earlier
    // inputs as well as the one that trips it.
    static Harness h;
    // A failed setup stops the run loudly instead of letting it go on while exercising nothing.
    if (!h.ready) __builtin_trap();
    forEachFuzzSubmessage(data, length, WRITER, READER_OID, h.writerRecord,
                          [&](const MIGInterpreterContext *c, const uint8_t *peer) {
                              // A fixed reception time keeps the wall clock out of the results.
                              const JIXNtpTime reception = {0, 0};
                              COMMENDBeReaderService_onSubmessage(&h.service->submessageListener, c,
                                                                  &reception, peer, h.worker);
                          });
    return 0;
}

/* Reliable writer records: the table names, destination arrays, the writer
 * table's finalizer, the compare and print functions of the areas and job
 * storages, and the writer-cursor start and failure logging every file of
 * the writer shares. The lowest file of the writer: it calls no other. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "netio/Sender.h"

#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

// The writer table's name also serves as the argument startWriterCursor logs when a cursor will
// not start, so editing the string changes that log text too.
const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER = "srw writer";
const char *const COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER = "srw remote reader";
const char *const COMMEND_SR_WRITER_TABLE_NAME_GROUP = "srw group";
const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR = "srw writer locator table";
const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR =
    "srw writer reader locator table";

namespace {

/* Raw unsigned octet compare of the first length octets. */
int compareOctets(const void *left, const void *right, size_t length)
{
    // memcmp promises only the sign of its result, so it is folded to exactly -1, 0 or 1. The
    // order is that of octets in memory, not of field values: on a little-endian machine the int
    // 256 (00 01 00 00) sorts before 1 (01 00 00 00).
    const int c = std::memcmp(left, right, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void printWeakReferences(const char *heading, const REDAWeakReference *references, int count,
                         int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s", heading);
    // The second bound is the length of the reader's reference arrays, so a larger count prints 16
    // entries and stops; a zero or negative count prints the heading alone.
    for (int i = 0; i < count && i < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX; ++i) {
        REDAWeakReference_print(&references[i], "-", indent + 1);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Destination arrays and the finalizer */

void *COMMENDSrWriterService_createDestinationArray(void *count, REDAWorker *)
{
    const int n = *static_cast<const int *>(count);
    REDAWeakReference *array = nullptr;
    // A count of 0 still allocates one entry, so that NULL can only mean failure. A negative count
    // short-circuits before the heap is asked and takes the same failure path.
    if (n < 0 || JIXOsapiHeap_allocateArray(&array, n > 0 ? n : 1, REDAWeakReference) == nullptr) {
        // The size logged is that of the entries asked for: 16 entries of 16 octets on a 64-bit
        // build log 256, while a negative count logs 0.
        COMMENDLog_logContext(
            JIX_LOG_BIT_EXCEPTION, COMMEND_SUBMODULE_MASK_RELIABLE_WRITER,
            "COMMENDSrWriterService_createDestinationArray",
            &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
            static_cast<int>(static_cast<size_t>(n < 0 ? 0 : n) * sizeof(REDAWeakReference)));
        return nullptr;
    }
    // Entries start out as the invalid reference so that a slot nobody has filled cannot pass for
    // a record. For a count of 0 the loop does not run, and the one spare entry must not be read.
    const REDAWeakReference invalid = REDA_WEAK_REFERENCE_INVALID;
    for (int i = 0; i < n; ++i) array[i] = invalid;
    return array;
}

void COMMENDSrWriterService_destroyDestinationArray(void *array, void *, REDAWorker *)
{
    if (array == nullptr) return;
    JIXOsapiHeap_freeArray(static_cast<REDAWeakReference *>(array));
}

const REDAWeakReference *COMMENDSrWriterService_readerDestinations(
    const COMMENDSrWriterServiceRemoteReaderRW *reader, int max, int *countOut, bool *multicastOut)
{
    // Multicast is chosen only when there is something to choose: a reader with neither kind falls
    // through to its unicast array with count 0, so the returned pointer is never NULL.
    const bool multicast = reader->unicastLocatorCount <= 0 && reader->multicastCount > 0;
    int count = multicast ? reader->multicastCount : reader->unicastLocatorCount;
    if (count > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX)
        count = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
    // The caller's limit comes after the array limit, and the final clamp catches what a negative
    // limit leaves. With 20 unicast destinations, max 4 gives 20, 16, 4; max -1 gives 20, 16, -1
    // and then 0.
    if (count > max) count = max;
    *countOut = count < 0 ? 0 : count;
    // The kind depends on the reader alone, not on max: a multicast-only reader asked for with max
    // 0 reports true together with a count of 0.
    if (multicastOut != nullptr) *multicastOut = multicast;
    // The result points into the reader's own area and is not a copy, so it may be used only as
    // long as that area may be read.
    return multicast ? reader->multicastDestinations : reader->unicastDestinations;
}

const REDAWeakReference *COMMENDSrWriterService_readerLocators(
    const COMMENDSrWriterServiceRemoteReaderRW *reader, int *countOut)
{
    bool multicast = false;
    // The choice of kind and the count are taken from readerDestinations rather than repeated, so
    // both functions pick the same kind for a reader. Each kind keeps one count for its locators
    // and destinations together, which is why the count fits this array too.
    COMMENDSrWriterService_readerDestinations(reader, COMMEND_SR_WRITER_DESTINATION_COUNT_MAX,
                                              countOut, &multicast);
    return multicast ? reader->multicastLocators : reader->unicastLocators;
}

void COMMENDSrWriterService_finalizeWriterService(void *facade, void *, void *writerRO, void *,
                                                  REDAWorker *)
{
    COMMENDFacade *f = static_cast<COMMENDFacade *>(facade);
    COMMENDSrWriterServiceWriterRO *ro = static_cast<COMMENDSrWriterServiceWriterRO *>(writerRO);
    // A record without a destination group has nothing to give back and is left alone.
    if (f == nullptr || ro == nullptr || ro->destinationGroup == nullptr) return;
    JIXNetioSender_destroyDestinationGroup(f->sender, ro->destinationGroup);
    // Clearing the pointer makes a repeated call on the same area return at the check above
    // instead of destroying the group twice.
    ro->destinationGroup = nullptr;
}

/* ------------------------------------------------------------------------
 * Compares */

int COMMENDSrWriterServiceWriterRO_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(COMMENDSrWriterServiceWriterRO));
}

int COMMENDSrWriterServiceWriterRW_compare(const void *left, const void *right)
{
    // The length is derived from the last field compared, so a field inserted before
    // lastAvailableVirtualSn joins the compare, while one added after it does not. Two areas that
    // differ only in heartbeatPeriod compare equal.
    return compareOctets(left, right,
                         offsetof(COMMENDSrWriterServiceWriterRW, lastAvailableVirtualSn) +
                             sizeof(REDASequenceNumber));
}

int COMMENDSrWriterServiceRemoteReaderRO_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(COMMENDSrWriterServiceRemoteReaderRO));
}

int COMMENDSrWriterServiceRemoteReaderRW_compare(const void *left, const void *right)
{
    // Statistics counters change without making the record different. A field added after the
    // embedded statistics would be left out as well.
    return compareOctets(left, right, offsetof(COMMENDSrWriterServiceRemoteReaderRW, statistics));
}

int COMMENDSrWriterServiceGroupRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(COMMENDSrWriterServiceGroupRW));
}

int COMMENDSrWriterServiceWriterReaderLocatorRW_compare(const void *left, const void *right)
{
    // The plugins member takes part as a pointer: two buffers holding the same plugins at
    // different addresses compare as different.
    return compareOctets(left, right, sizeof(COMMENDSrWriterServiceWriterReaderLocatorRW));
}

int COMMENDWriterServiceLocatorRW_compare(const void *left, const void *right)
{
    // Unlike the remote reader compare, this one includes the embedded statistics, so a changed
    // counter alone makes two locator records differ.
    return compareOctets(left, right, sizeof(COMMENDWriterServiceLocatorRW));
}

int COMMENDSrWriterServiceSampleJobStorage_compare(const void *left, const void *right)
{
    // This relies on sn being the first member of the storage. The two heartbeat flags after it
    // are ignored, so a job for one sample with a piggybacked heartbeat equals a job for that
    // sample without one.
    return compareOctets(left, right, sizeof(REDASequenceNumber));
}

int COMMENDSrWriterServiceFragmentJobStorage_compare(const void *left, const void *right)
{
    const COMMENDSrWriterServiceFragmentJobStorage *a =
        static_cast<const COMMENDSrWriterServiceFragmentJobStorage *>(left);
    const COMMENDSrWriterServiceFragmentJobStorage *b =
        static_cast<const COMMENDSrWriterServiceFragmentJobStorage *>(right);
    // The sequence number decides first; fragment ranges matter only within one sample.
    const int bySn = REDASequenceNumber_compare(&a->sn, &b->sn);
    if (bySn != 0) return bySn;
    /* Two closed ranges overlap when each starts at or before the other's
     * end; a queued job covering any fragment asked for is "the same". */
    const bool overlap = a->firstFragment <= b->lastFragment && b->firstFragment <= a->lastFragment;
    // For one sample, 3..6 against 6..9 gives 0, since 3 <= 9 and 6 <= 6; 3..5 against 6..9 gives
    // 1, since 6 <= 5 fails. Use the result as a match test, not for sorting: disjoint ranges give
    // 1 whichever comes first, and 1..4 matches 4..8, which matches 8..9, though 1..4 does not
    // match 8..9.
    return overlap ? 0 : 1;
}

/* ------------------------------------------------------------------------
 * Prints */

void COMMENDSrWriterServiceWriterRO_print(const void *, const char *, int) {}
void COMMENDSrWriterServiceWriterRW_print(const void *, const char *, int) {}
void COMMENDSrWriterServiceGroupRW_print(const void *, const char *, int) {}
void COMMENDSrWriterServiceRemoteReaderRO_print(const void *, const char *, int) {}

void COMMENDSrWriterServiceWriterReaderLocatorRW_print(const void *area, const char *, int indent)
{
    const COMMENDSrWriterServiceWriterReaderLocatorRW *rw =
        static_cast<const COMMENDSrWriterServiceWriterReaderLocatorRW *>(area);
    REDAString_printIndent(indent);
    // Only the counts are printed; the plugin pointers and encapsulation ids themselves are not.
    JIXLog_debug("Plugins: %d\n", static_cast<int>(rw->pluginCount));
    REDAString_printIndent(indent);
    JIXLog_debug("Encapsulations: %d\n", static_cast<int>(rw->encapsulationCount));
    REDAString_printIndent(indent);
    JIXLog_debug("Use designated encapsulation %d\n",
                 static_cast<int>(rw->useDesignatedEncapsulation));
}

void COMMENDSrWriterServiceRemoteReaderRW_print(const void *area, const char *, int indent)
{
    const COMMENDSrWriterServiceRemoteReaderRW *rw =
        static_cast<const COMMENDSrWriterServiceRemoteReaderRW *>(area);
    // One count covers both multicast arrays, and likewise one covers both unicast arrays below,
    // so each pair of lists has the same length.
    printWeakReferences("Multicast Locators:\n", rw->multicastLocators, rw->multicastCount, indent);
    printWeakReferences("Multicast Destinations:\n", rw->multicastDestinations, rw->multicastCount,
                        indent);
    printWeakReferences("Unicast Locators:\n", rw->unicastLocators, rw->unicastLocatorCount,
                        indent);
    printWeakReferences("Unicast Destinations:\n", rw->unicastDestinations, rw->unicastLocatorCount,
                        indent);
}

void COMMENDWriterServiceLocatorRW_print(const void *area, const char *, int indent)
{
    const COMMENDWriterServiceLocatorRW *rw =
        static_cast<const COMMENDWriterServiceLocatorRW *>(area);
    REDAString_printIndent(indent);
    JIXLog_debug("- refcount : %d\n", static_cast<int>(rw->refcount));
    REDAString_printIndent(indent);
    JIXLog_debug("- usagecount : %d\n", static_cast<int>(rw->usagecount));
    REDAString_printIndent(indent);
    JIXLog_debug("- destinationMessageSizeMax : %d\n",
                 static_cast<int>(rw->destinationMessageSizeMax));
    REDAString_printIndent(indent);
    JIXLog_debug("- designatedEncapsulation : %d\n", static_cast<int>(rw->designatedEncapsulation));
    REDAString_printIndent(indent);
    JIXLog_debug("- designatedEncapsulationCount : %d\n",
                 static_cast<int>(rw->designatedEncapsulationCount));
    REDAString_printIndent(indent);
    JIXLog_debug("- designatedEncapsulationIndex : %d\n",
                 static_cast<int>(rw->designatedEncapsulationIndex));
    JIXLog_debug("- remoteReaderWR :\n");
    // Only the small cache in the record is walked, at most 4 entries; readers that are linked in
    // remoteReaderList but not cached do not appear.
    for (int i = 0; i < rw->remoteReaderCount && i < COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
         ++i) {
        REDAWeakReference_print(&rw->remoteReaderWR[i], "-", indent + 1);
    }
}

/* ------------------------------------------------------------------------
 * Cursors and failure logging every file of the writer shares */

JIX_HOT REDACursor *COMMENDSrWriterService_startWriterCursor(COMMENDSrWriterService *s, int which,
                                                             const char *context,
                                                             REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    // The value of which is used directly as an index, so it must name an existing entry of
    // writerCursors. This runs on a hot path, hence the failure branch is marked unlikely.
    if (JIX_UNLIKELY(!REDACursorPerWorker_assertAndStartCursorFnc(s->writerCursors[which], &cursor,
                                                                  nullptr, worker))) {
        COMMENDSrWriterService_logFailure(JIX_LOG_BIT_EXCEPTION, context,
                                          &REDA_LOG_CURSOR_START_FAILURE_s,
                                          COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        // The failure has been logged under the caller's context by now, so a caller only has to
        // test for NULL and leave.
        return nullptr;
    }
    return cursor;
}

// Kept out of line so that the cold logging call adds little code to the hot functions using it.
// The message record must take exactly one string; createDestinationArray logs directly because
// its message takes an int.
__attribute__((noinline)) void COMMENDSrWriterService_logFailure(int level, const char *context,
                                                                 const JIXLogMessageRecord *message,
                                                                 const char *argument)
{
    COMMENDLog_logContext(level, COMMEND_SUBMODULE_MASK_RELIABLE_WRITER, context, message,
                          argument);
}

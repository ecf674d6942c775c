/* PsServiceMatchRecord: the compare, print and initial values of the match
 * records of "pres writer matching remote reader" and "pres reader
 * matching remote writer" (PsServiceImpl.h).
 *
 * Layer: presentation. Threads: any; the functions read and write only
 * the areas they are given. */
#include "presentation/PsServiceImpl.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/buffer.h"
#include "platform/Log.h"

#include <cstring>

// Orders, prints and resets the two areas of a match record. The read-only order compares the
// local endpoint, then the remote one, then the extra channel, so a later field counts only when
// the earlier ones tie. The print functions stop without reading the area when the label printer
// returns false. Initialization gives the values that match removal later tests to decide what a
// record still holds.
int PRESPsServiceMatchingRO_compare(const void *left, const void *right)
{
    const auto *a = static_cast<const PRESPsServiceMatchingRO *>(left);
    const auto *b = static_cast<const PRESPsServiceMatchingRO *>(right);
    int order = REDAWeakReference_compare(&a->localEndpoint, &b->localEndpoint);
    if (order != 0) return order;
    order = REDAWeakReference_compare(&a->remoteEndpoint, &b->remoteEndpoint);
    if (order != 0) return order;
    return REDAOrderedDataType_compareInt(&a->extraChannel, &b->extraChannel);
}

// This is a byte order, good for telling areas apart but not for ranking them: on a little-endian
// machine a field holding 1 sorts after one holding 256.
int PRESPsServiceMatchingRW_compare(const void *left, const void *right)
{
    const int order = std::memcmp(left, right, sizeof(PRESPsServiceMatchingRW));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void PRESPsServiceMatchKey_print(const void *key, const char *label, int)
{
    if (!PRESPsService_printLabel(key, label)) return;
    const auto *k = static_cast<const PRESPsServiceMatchKey *>(key);
    char text[48];
    REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
    // A failed conversion leaves an empty string, so the log call never reads uninitialized
    // characters.
    if (REDAOrderedDataType_toStringQuadInt(&k->remoteGuid, &buffer) == nullptr) text[0] = '\0';
    JIXLog_debug("remote %s local 0x%08X\n", text, static_cast<unsigned>(k->localOid));
}

void PRESPsServiceMatchingRO_print(const void *ro, const char *label, int)
{
    if (!PRESPsService_printLabel(ro, label)) return;
    JIXLog_debug("extra %d\n",
                 static_cast<int>(static_cast<const PRESPsServiceMatchingRO *>(ro)->extraChannel));
}

void PRESPsServiceMatchingRW_print(const void *rw, const char *label, int)
{
    if (!PRESPsService_printLabel(rw, label)) return;
    const auto *m = static_cast<const PRESPsServiceMatchingRW *>(rw);
    JIXLog_debug("state 0x%08X compatible %u mask %u reported %d\n",
                 static_cast<unsigned>(m->state), static_cast<unsigned>(m->compatible),
                 static_cast<unsigned>(m->serviceMask), static_cast<int>(m->matchReported));
}

// Whatever rw held is overwritten without being released, so its buffers must have been given back
// before.
void PRESPsServiceMatchingRW_initialize(PRESPsServiceMatchingRW *rw)
{
    static const REDAWeakReference kEmpty = REDA_WEAK_REFERENCE_INVALID;
    // Must come first, as it would wipe the values set below. Removal relies on these zeros: a
    // zero virtualGuid keeps it from calling the writer history.
    std::memset(rw, 0, sizeof *rw);
    rw->state = PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    REDAInlineList_init(&rw->remoteWriterQueues);
    // High and low together read as the 64-bit value -1, just below 0.
    rw->historicalDataEnd.high = -1;
    rw->historicalDataEnd.low = 0xffffffffu;
    rw->commitPosition.high = 0;
    rw->commitPosition.low = 1;
    rw->reliableWriterReaderRef = kEmpty;
    rw->writerServiceReaderRef = kEmpty;
    rw->filteredTypeWriterRef = kEmpty;
    // Removal looks for a filtered record whenever the index differs from this one.
    rw->filterIndex = PRES_PS_SERVICE_NO_FILTER_INDEX;
}

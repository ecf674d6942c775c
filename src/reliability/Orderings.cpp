/* COMMEND orderings: the writer-service table keys, the job-dispatcher
 * orderings and the NACK-record orderings. */
#include "reliability/Orderings.h"

#include "platform/Invariant.h"

#include <cstring>

namespace {

// Compares instead of subtracting, since a difference could overflow for signed values and wrap
// for unsigned ones: 1 - 2 in uint32_t is a large positive number.
template <typename T>
int sign(T left, T right)
{
    return left < right ? -1 : (left > right ? 1 : 0);
}

// The fraction decides only when the seconds are equal.
int ntpCompare(const JIXNtpTime *left, const JIXNtpTime *right)
{
    const int bySeconds = sign(left->sec, right->sec);
    return bySeconds != 0 ? bySeconds : sign(left->frac, right->frac);
}

/* The answer for a missing argument: the pointers themselves. */
int pointerCompare(const void *left, const void *right)
{
    // Two null arguments compare equal. Comparing the addresses as integers avoids the relational
    // operators on unrelated pointers, whose result the language leaves unspecified.
    return sign(reinterpret_cast<uintptr_t>(left),
                reinterpret_cast<uintptr_t>(right));
}

// Reduces the reference comparison to exactly -1, 0 or 1, the range the other orderings here
// return.
int weakCompare(const REDAWeakReference *left, const REDAWeakReference *right)
{
    const int c = REDAWeakReference_compare(left, right);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int deadlineGreater(const JIXNtpTime *left, const JIXNtpTime *right)
{
    return -ntpCompare(left, right); /* the earlier deadline is the greater */
}

}  // namespace

// Orders by writerOid, then kind, then reserved, then destination. With writerOid first, all
// groups of one writer lie next to each other in a sorted table, those of kind 0 before those of
// kind 1.
int COMMENDWriterGroupKey_compare(const void *leftIn, const void *rightIn)
{
    const auto *left = static_cast<const COMMENDWriterGroupKey *>(leftIn);
    const auto *right = static_cast<const COMMENDWriterGroupKey *>(rightIn);
    int c = sign(left->writerOid, right->writerOid);
    if (c != 0) return c;
    /* Only kinds 0 and 1 order: any other pair of different kinds would
     * put whichever key comes first lower, which is not an order. */
    JIX_INVARIANT(left->kind == 0 || left->kind == 1);
    JIX_INVARIANT(right->kind == 0 || right->kind == 1);
    // The kinds differ and each is 0 or 1, so looking at the left one is enough: left 1 means
    // right 0, and left is the greater.
    if (left->kind != right->kind) return left->kind == 1 ? 1 : -1;
    c = sign(left->reserved, right->reserved);
    if (c != 0) return c;
    return weakCompare(&left->destinationWR, &right->destinationWR);
}

// The writer comes first here too, so one writer's locators are adjacent and grouped by
// multicastKind.
int COMMENDWriterServiceLocatorKey_compare(const void *leftIn,
                                           const void *rightIn)
{
    const auto *left = static_cast<const COMMENDWriterServiceLocatorKey *>(leftIn);
    const auto *right = static_cast<const COMMENDWriterServiceLocatorKey *>(rightIn);
    int c = sign(left->writerOid, right->writerOid);
    if (c != 0) return c;
    c = sign(left->multicastKind, right->multicastKind);
    if (c != 0) return c;
    return weakCompare(&left->destinationWR, &right->destinationWR);
}

int COMMENDWriterServiceWriterReaderLocatorKey_compare(const void *leftIn,
                                                       const void *rightIn)
{
    const auto *left =
        static_cast<const COMMENDWriterServiceWriterReaderLocatorKey *>(leftIn);
    const auto *right =
        static_cast<const COMMENDWriterServiceWriterReaderLocatorKey *>(rightIn);
    // The reader is compared before the locator, which keeps all locators of one writer and reader
    // pair together.
    int c = sign(left->writerOid, right->writerOid);
    if (c != 0) return c;
    c = weakCompare(&left->remoteReaderWR, &right->remoteReaderWR);
    if (c != 0) return c;
    return weakCompare(&left->locatorWR, &right->locatorWR);
}

int COMMENDWriterServiceWriterReaderGroupKey_compare(const void *left,
                                                     const void *right)
{
    /* The same layout as the writer-reader-locator key. */
    static_assert(sizeof(COMMENDWriterServiceWriterReaderGroupKey) ==
                      sizeof(COMMENDWriterServiceWriterReaderLocatorKey),
                  "the two writer-reader keys share one layout");
    // The cast inside the called function relies on the same fields in the same order. The
    // assertion above checks the size alone, so a change to either key has to be made in both.
    return COMMENDWriterServiceWriterReaderLocatorKey_compare(left, right);
}

int COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(const void *left,
                                                        const void *right)
{
    if (left == nullptr || right == nullptr) return pointerCompare(left, right);
    // The result is reversed against plain time order: a deadline of 3 s against one of 5 s gives
    // 1, so the more urgent job is the greater, as a higher number is in the priority ordering.
    return deadlineGreater(static_cast<const JIXNtpTime *>(left),
                           static_cast<const JIXNtpTime *>(right));
}

int COMMENDWriterServiceJobDispatcherPriorityCompareFnc(const void *left,
                                                        const void *right)
{
    if (left == nullptr || right == nullptr) return pointerCompare(left, right);
    return sign(*static_cast<const int32_t *>(left),
                *static_cast<const int32_t *>(right));
}

int COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(
    const void *leftIn, const void *rightIn)
{
    if (leftIn == nullptr || rightIn == nullptr) {
        return pointerCompare(leftIn, rightIn);
    }
    const auto *left = static_cast<const COMMENDWriterServiceJobPriorityKey *>(leftIn);
    const auto *right = static_cast<const COMMENDWriterServiceJobPriorityKey *>(rightIn);
    const int c = sign(left->priority, right->priority);
    // The deadline only breaks ties. Priority 7 due at 10 s is below priority 7 due at 4 s, but
    // above priority 6 due at 1 s.
    return c != 0 ? c : deadlineGreater(&left->deadline, &right->deadline);
}

void COMMENDWriterServiceJobDispatcherPriorityCopyFnc(void *keyIn,
                                                      const void *recordIn)
{
    auto *key = static_cast<COMMENDWriterServiceJobPriorityKey *>(keyIn);
    const auto *record =
        static_cast<const COMMENDWriterServiceJobSchedulingRecord *>(recordIn);
    // A priority of -1 in the key means not set yet and takes the record's value; any other value
    // is kept. The deadline is replaced on every call, so the key must hold a defined priority
    // before the first one.
    if (key->priority == -1) key->priority = record->priority;
    key->deadline = record->deadline;
}

void COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(void *key,
                                                      const void *recordIn)
{
    const auto *record =
        static_cast<const COMMENDWriterServiceJobSchedulingRecord *>(recordIn);
    *static_cast<JIXNtpTime *>(key) = record->deadline;
}

int COMMENDWriterServiceJobDispatcherThreadCompareFnc(const void *left,
                                                      const void *right)
{
    if (left == nullptr || right == nullptr) return pointerCompare(left, right);
    // Both arguments must point to at least 8 readable octets. The order is by octets, not by
    // number: on a little-endian machine a 64-bit 256 sorts before 1, because its first octet is
    // 0. That still gives a consistent order for telling keys apart.
    const int c = std::memcmp(left, right, 8); /* unsigned octets */
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int COMMENDSrReader_nackInfoCompareBySN(const void *aIn, const void *bIn)
{
    const auto *a = static_cast<const COMMENDSrReaderNackInfo *>(aIn);
    const auto *b = static_cast<const COMMENDSrReaderNackInfo *>(bIn);
    // Puts higher sequence numbers first. For separate ranges, 5 to 6 against 1 to 3 gives -1
    // through the first numbers, and the swapped call gives 1 through the last numbers.
    if (REDASequenceNumber_compare(&a->firstSn, &b->firstSn) > 0) return -1;
    if (REDASequenceNumber_compare(&a->lastSn, &b->lastSn) < 0) return 1;
    return 0;
}

int COMMENDSrReader_nackInfoCompareByTime(const void *aIn, const void *bIn)
{
    const auto *a = static_cast<const COMMENDSrReaderNackInfo *>(aIn);
    const auto *b = static_cast<const COMMENDSrReaderNackInfo *>(bIn);
    // Runs in plain time order, the earlier nackTime being the lesser, unlike the deadline
    // orderings above.
    return ntpCompare(&a->nackTime, &b->nackTime);
}

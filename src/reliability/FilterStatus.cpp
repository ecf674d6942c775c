/* COMMENDFilterStatus: inline pair for indices 0-31, array for the rest.
 *
 * Invariants:
 *  1. With an array, element 0 holds {element count, highest in use}; the
 *     count is the number of elements allocated, header included.
 *  2. The highest element in use only grows (allocateIndex raises it). */
#include "reliability/FilterStatus.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstddef>
#include <cstring>

namespace {

// A set state bit marks a free index and a cleared one a taken index, so this value means that
// none of a word's 32 indices is allocated.
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

// The answer is an element number, not an index: 2 means that some index from 64 to 95 has been
// allocated. 0 means that no array pair was ever used, since element 0 is the header.
int32_t highestInUse(const COMMENDFilterStatusWord *words)
{
    return static_cast<int32_t>(words[0].state);
}

/* Returns: 1 when every pair from element 1 to the highest in use has a
 * state of want. */
int pairsHaveState(const COMMENDFilterStatusWord *words, uint32_t want)
{
    const int32_t last = highestInUse(words);
    for (int32_t j = 1; j <= last; ++j) {
        if (words[j].state != want) return 0;
    }
    return 1;
}

}  // namespace

int COMMENDFilterStatus_init(COMMENDFilterStatus *me, int indexCount)
{
    me->status = 0;
    me->state = ALL_ONES;
    me->indexWords = nullptr;
    me->directedReaders = nullptr;
    me->directedReaders2 = nullptr;
    if (indexCount <= 32) return 1;
    // One element per 32 indices beyond the inline pair, plus the header. For 40 indices this is
    // 40 / 32 + 1 = 2: the header and element 1, which holds indices 32 to 63. An exact multiple
    // gets one spare pair, so 64 gives 3.
    const int count = indexCount / 32 + 1;
    if (JIXOsapiHeap_allocateArray(&me->indexWords, count,
                                   COMMENDFilterStatusWord) == nullptr) {
        return 0;
    }
    me->indexWords[0].status = static_cast<uint32_t>(count);
    me->indexWords[0].state = 0;
    for (int j = 1; j < count; ++j) {
        me->indexWords[j].status = 0;
        me->indexWords[j].state = ALL_ONES;
    }
    return 1;
}

void COMMENDFilterStatus_finalize(COMMENDFilterStatus *me)
{
    // Clearing the pointer makes a second call do nothing. The directed reader pointers are not
    // released here.
    if (me->indexWords != nullptr) {
        JIXOsapiHeap_freeArray(me->indexWords);
        me->indexWords = nullptr;
    }
}

// Grows the array for a larger index count and keeps the allocated indices and their results. The
// inline pair is not touched. Growth may move the array, so pairs obtained earlier from
// COMMENDFilterStatus_getPair for indices of 32 or more must be fetched again.
int COMMENDFilterStatus_extend(COMMENDFilterStatus *me, int newIndexCount)
{
    if (newIndexCount <= 32) {
        /* Counts only grow, so a record for 32 or fewer has no array. */
        JIX_INVARIANT(me->indexWords == nullptr);
        return 1;
    }
    const int count = newIndexCount / 32 + 1;
    // Starting at 1 lets a record without an array share the loop below: every pair from element 1
    // on is then new, and element 0 is written separately.
    int oldCount = 1;
    int32_t highest = 0;
    if (me->indexWords != nullptr) {
        oldCount = static_cast<int>(me->indexWords[0].status);
        highest = highestInUse(me->indexWords);
    }
    JIX_INVARIANT(count >= oldCount);
    COMMENDFilterStatusWord *words = me->indexWords;
    // The reallocation works on a local pointer, and the record takes the new address and count
    // only after success.
    if (JIXOsapiHeap_reallocateArray(&words, count,
                                     COMMENDFilterStatusWord) == nullptr) {
        return 0;
    }
    me->indexWords = words;
    words[0].status = static_cast<uint32_t>(count);
    words[0].state = static_cast<uint32_t>(highest);
    // Only the added pairs are initialized. Going from 40 to 100 indices raises the count from 2
    // to 4, so elements 2 and 3 start free while element 1 keeps its bits.
    for (int j = oldCount; j < count; ++j) {
        words[j].status = 0;
        words[j].state = ALL_ONES;
    }
    return 1;
}

// Hands out the lowest free index below indexCount, looking at the inline word first and then at
// the array. Only state bits change; the status bit of the index is left as it was.
int COMMENDFilterStatus_allocateIndex(COMMENDFilterStatus *me, int indexCount)
{
    // A state of 0 means that indices 0 to 31 are all taken, so the search can start at 32 without
    // testing bits.
    int index = me->state == 0 ? 32 : 0;
    if (index >= indexCount) return COMMEND_FILTER_STATUS_INDEX_INVALID;
    // The test for index < 32 must come before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    while (index < 32 && index < indexCount &&
           (me->state & (1u << index)) == 0) {
        ++index;
    }
    COMMENDFilterStatusWord *words = me->indexWords;
    if (index == 32 && index < indexCount && words != nullptr &&
        words[0].status > 1) {
        const int count = static_cast<int>(words[0].status);
        for (int j = 1; j < count && index < indexCount; ++j) {
            if (words[j].state == 0) {
                // A full element is passed in one step, which keeps index equal to 32 * j at the
                // start of each round.
                index += 32;
                continue;
            }
            int bit = 0;
            while (bit < 32 && index < indexCount &&
                   (words[j].state & (1u << bit)) == 0) {
                ++bit;
                ++index;
            }
            if (bit < 32) break; /* a set bit, or index reached the count */
        }
    }
    if (index >= indexCount) return COMMEND_FILTER_STATUS_INDEX_INVALID;
    if (index < 32) {
        // With a state of 0xFFFFFFF8, indices 0 to 2 are taken, so index 3 is returned and the
        // state becomes 0xFFFFFFF0.
        me->state &= ~(1u << index);
        return index;
    }
    /* An index of 32 or more was found inside the array. */
    JIX_INVARIANT(words != nullptr);
    const int element = index / 32;
    // The scans of the array stop at this element, so it has to be raised before a result in a new
    // element can be seen. Index 70 lies in element 2, bit 6.
    if (highestInUse(words) < element) {
        words[0].state = static_cast<uint32_t>(element);
    }
    words[element].state &= ~(1u << (index % 32));
    return index;
}

// Copies the results into the array dst already has; nothing is allocated, so both records need
// arrays of the same element count. On a return of 0 the inline words of dst have already been
// overwritten and its directed reader pointers cleared.
int COMMENDFilterStatus_copy(COMMENDFilterStatus *dst,
                             const COMMENDFilterStatus *src)
{
    dst->status = src->status;
    dst->state = src->state;
    dst->directedReaders = nullptr;
    dst->directedReaders2 = nullptr;
    // Holds when neither record has an array, and also when both point to the same one; either way
    // there is nothing more to copy.
    if (dst->indexWords == src->indexWords) return 1;
    if (dst->indexWords == nullptr || src->indexWords == nullptr) return 0;
    if (dst->indexWords[0].status != src->indexWords[0].status) return 0;
    std::memcpy(dst->indexWords, src->indexWords,
                sizeof(COMMENDFilterStatusWord) * src->indexWords[0].status);
    return 1;
}

int COMMENDFilterStatus_equal(const COMMENDFilterStatus *left,
                              const COMMENDFilterStatus *right)
{
    if (left->status != right->status || left->state != right->state) return 0;
    // When either record has no array, the inline words alone decide.
    if (left->indexWords == right->indexWords || left->indexWords == nullptr ||
        right->indexWords == nullptr) {
        return 1;
    }
    /* The first record's count decides; a second record with fewer elements
     * is compared only over its own length (never read past its array). */
    uint32_t count = left->indexWords[0].status;
    if (right->indexWords[0].status < count) return 0;
    // The comparison starts at the header, so the element counts and the highest elements in use
    // must match as well as the pairs.
    return std::memcmp(left->indexWords, right->indexWords,
                       sizeof(COMMENDFilterStatusWord) * count) == 0;
}

int COMMENDFilterStatus_samplesAreDropped(const COMMENDFilterStatus *me)
{
    if (me->status != 0) return 1;
    if (me->indexWords == nullptr) return 0;
    // Elements past the highest in use have had no index allocated, so they are not read.
    const int32_t last = highestInUse(me->indexWords);
    for (int32_t j = 1; j <= last; ++j) {
        if (me->indexWords[j].status != 0) return 1;
    }
    return 0;
}

int COMMENDFilterStatus_allIndicesAreValid(const COMMENDFilterStatus *me)
{
    if (me->state == 0) return 1;
    if (me->indexWords == nullptr) return 0;
    return pairsHaveState(me->indexWords, 0);
}

int COMMENDFilterStatus_allIndicesAreInvalid(const COMMENDFilterStatus *me)
{
    if (me->state == ALL_ONES) return 1;
    if (me->indexWords == nullptr) return 0;
    return pairsHaveState(me->indexWords, ALL_ONES);
}

// Gives the status and state words that hold index, wherever they are stored; the caller picks the
// bit with index % 32. The result points into the record or its array, so writes through it change
// the record.
COMMENDFilterStatusWord *COMMENDFilterStatus_getPair(COMMENDFilterStatus *me, int32_t index)
{
    static_assert(offsetof(COMMENDFilterStatus, state) ==
                      offsetof(COMMENDFilterStatus, status) + sizeof(uint32_t),
                  "the inline words form a pair");
    if (me == nullptr || index < 0) return nullptr;
    if (index < 32) return reinterpret_cast<COMMENDFilterStatusWord *>(&me->status);
    const int32_t element = index / 32;
    // The stored count includes the header, so the last valid element is count - 1. Index 70 needs
    // element 2 and therefore a count of at least 3.
    if (me->indexWords == nullptr || element >= static_cast<int32_t>(me->indexWords[0].status)) {
        return nullptr;
    }
    return &me->indexWords[element];
}

int COMMENDFilterStatus_getResult(const COMMENDFilterStatus *me, int32_t index, int32_t *dropped)
{
    if (index == COMMEND_FILTER_STATUS_INDEX_INVALID) return 0;
    // The const_cast only allows COMMENDFilterStatus_getPair to be reused; the pair is read here
    // and never written.
    const COMMENDFilterStatusWord *pair =
        COMMENDFilterStatus_getPair(const_cast<COMMENDFilterStatus *>(me), index);
    if (pair == nullptr) return 0;
    const uint32_t bit = 1u << (index % 32);
    // A set state bit means that the index is not allocated, so there is no result and *dropped
    // keeps its old value. For index 37 the pair is element 1 and the mask is 1 << 5, or 0x20.
    if ((pair->state & bit) != 0) return 0;
    *dropped = (pair->status & bit) != 0 ? 1 : 0;
    return 1;
}

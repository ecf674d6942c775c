/* The bloom filter. A key's bits are h % size for each of its hashes, in
 * unsigned arithmetic; scaling by c copies the old pattern c times so that
 * h % (c m) is set whenever h % m was, and queries keep their answers. */
#include "datastruct/BloomFilter.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"

#include <cmath>
#include <cstring>

namespace {

// Records keys as bits in a vector and answers whether a key may have been added. Add and query
// run the creator's hash function into the filter's own hash array and hand that array to the
// FromHashes forms, which map each hash to a bit by its remainder. The array is scratch space
// shared by both paths, so even a query writes to the filter and two threads must not query one
// filter at once. Scale, union and copy replace or merge the bit vector while keeping the hash
// count and element count in step with it.
constexpr int kSub = REDA_SUBMODULE_MASK_BLOOM_FILTER;

bool errorsOn()
{
    return (REDALog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&
           (REDALog_g_submoduleMask & kSub);
}

// Takes a 64-bit difference because the counts it serves are unsigned: 1 - 3 in uint32_t would
// wrap to 4294967294 and look positive, while in int64_t it is -2 and gives -1.
int sign(int64_t difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

}  // namespace

int REDABloomFilter_initialize(REDABloomFilter *filter, int bits, int hashCount,
                               const REDABloomFilterHashDefinition *definition)
{
    // Zeroing first gives finalize null pointers for the parts not yet made when a later step
    // fails.
    std::memset(filter, 0, sizeof *filter);
    // The count is stored in 16 bits; 0x10000 would be cut to 0 there and turn the filter into one
    // that matches every key.
    if (hashCount < 0 || hashCount > 0xFFFF) {
        REDALog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "hashCount out of range");
        return 0;
    }
    if (definition != nullptr) filter->definition = *definition;
    filter->vector = REDABitVector_new(bits);
    if (filter->vector == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s, "REDABitVector");
        return 0;
    }
    // With no hashes the array stays null. Such a filter still counts the keys added, and its
    // queries answer 1.
    if (hashCount > 0 &&
        JIXOsapiHeap_allocateArray(&filter->hashes, hashCount, uint32_t) ==
            nullptr) {
        REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          hashCount, 4);
        REDABloomFilter_finalize(filter);
        return 0;
    }
    filter->hashCount = static_cast<uint16_t>(hashCount);
    return 1;
}

REDABloomFilter *REDABloomFilter_new(int bits, int hashCount,
                                     const REDABloomFilterHashDefinition *definition)
{
    REDABloomFilter *filter = nullptr;
    if (JIXOsapiHeap_allocateStructure(&filter, REDABloomFilter) == nullptr) {
        REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDABloomFilter)));
        return nullptr;
    }
    if (!REDABloomFilter_initialize(filter, bits, hashCount, definition)) {
        REDALog_exception(kSub, &JIX_LOG_INIT_FAILURE_s, "REDABloomFilter");
        // Frees just the structure, since initialize has already released whatever it had built.
        JIXOsapiHeap_freeStructure(filter);
        return nullptr;
    }
    return filter;
}

void REDABloomFilter_finalize(REDABloomFilter *filter)
{
    REDABitVector_delete(filter->vector);
    filter->vector = nullptr;
    JIXOsapiHeap_freeArray(filter->hashes);
    filter->hashes = nullptr;
    filter->hashCount = 0;
    filter->elementCount = 0;
}

void REDABloomFilter_delete(REDABloomFilter *filter)
{
    if (filter == nullptr) return;
    REDABloomFilter_finalize(filter);
    JIXOsapiHeap_freeStructure(filter);
}

void REDABloomFilter_addFromHashes(REDABloomFilter *filter, const uint32_t *hashes)
{
    // The remainder is taken in unsigned arithmetic so that the index stays from 0 to size - 1.
    // With 10 bits, hash 0xFFFFFFFF gives bit 5; read as a signed value it would be -1 and give a
    // negative index.
    const uint32_t size = static_cast<uint32_t>(filter->vector->size);
    for (int i = 0; i < filter->hashCount; ++i) {
        REDABitVector_setBit(filter->vector, hashes[i] % size);
    }
    // Counts calls, not distinct keys: adding the same key twice sets no new bits but raises the
    // count by 2.
    ++filter->elementCount;
}

void REDABloomFilter_add(REDABloomFilter *filter, const void *key, int keyLength)
{
    if (filter->hashCount > 0) {
        filter->definition.hashFunction(filter->hashes, filter->hashCount, key,
                                        keyLength);
    }
    REDABloomFilter_addFromHashes(filter, filter->hashes);
}

int REDABloomFilter_queryFromHashes(const REDABloomFilter *filter,
                                    const uint32_t *hashes)
{
    const uint32_t size = static_cast<uint32_t>(filter->vector->size);
    for (int i = 0; i < filter->hashCount; ++i) {
        // One clear bit proves that the key was not added, because adding it would have set that
        // bit. When every bit is set the answer is only "possibly", since other keys may have set
        // them.
        if (!REDABitVector_getBit(filter->vector, hashes[i] % size)) return 0;
    }
    return 1;
}

int REDABloomFilter_query(REDABloomFilter *filter, const void *key, int keyLength)
{
    // Returns before the hash function is called, as there is no array for it to fill. The answer
    // matches queryFromHashes, whose loop would find no clear bit.
    if (filter->hashCount == 0) return 1;
    filter->definition.hashFunction(filter->hashes, filter->hashCount, key,
                                    keyLength);
    return REDABloomFilter_queryFromHashes(filter, filter->hashes);
}

void REDABloomFilter_empty(REDABloomFilter *filter)
{
    REDABitVector_zero(filter->vector);
    filter->elementCount = 0;
}

void REDABloomFilter_fill(REDABloomFilter *filter)
{
    REDABitVector_one(filter->vector);
    // The count is set to the number of bits, not to a tally of keys, so later adds and the
    // false-positive estimate start from that figure.
    filter->elementCount = static_cast<uint32_t>(filter->vector->size);
}

int REDABloomFilter_size(const REDABloomFilter *filter)
{
    return REDABitVector_size(filter->vector);
}

int REDABloomFilter_scale(REDABloomFilter *filter, unsigned factor)
{
    if (factor == 0) return 1;
    const uint32_t m = static_cast<uint32_t>(filter->vector->size);
    /* The new size must also stay a valid (positive int32) bit count. */
    if (factor > 0x7FFFFFFFu / m) {
        REDALog_exception(kSub, &JIX_LOG_ANY_s,
                          "scale factor causes the new size to be bigger than "
                          "maximum allowed");
        return 0;
    }
    // Built beside the old vector, which is still needed as the source of the pattern and stays in
    // place if the allocation fails.
    REDABitVector *scaled = REDABitVector_new(static_cast<int>(factor * m));
    if (scaled == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s,
                          "REDABitVector for new size");
        return 0;
    }
    for (uint32_t i = 0; i < m; ++i) {
        if (!REDABitVector_getBit(filter->vector, i)) continue;
        // With m = 10 and factor 3, old bit 7 sets bits 7, 17 and 27. A key with hash 27 used bit
        // 27 % 10 = 7 before and uses 27 % 30 = 27 now, so it is still found.
        for (uint32_t j = 0; j < factor; ++j) REDABitVector_setBit(scaled, i + m * j);
    }
    REDABitVector_delete(filter->vector);
    filter->vector = scaled;
    return 1;
}

REDABloomFilter *REDABloomFilter_union(REDABloomFilter *a, const REDABloomFilter *b)
{
    // Filters with different hash counts or sizes place the same key on different bits, so their
    // OR would mean nothing. The hash functions themselves are not compared; the caller must pass
    // filters that hash alike.
    if (a->hashCount != b->hashCount) {
        if (errorsOn()) {
            JIXLog_debug("%s: hash count mismatch (%d != %d)\n",
                         "REDABloomFilter_union", a->hashCount, b->hashCount);
        }
        return nullptr;
    }
    if (a->vector->size != b->vector->size) {
        if (errorsOn()) {
            JIXLog_debug("%s: size mismatch (%d != %d)\n",
                         "REDABloomFilter_union", a->vector->size,
                         b->vector->size);
        }
        return nullptr;
    }
    REDABitVector_or(a->vector, b->vector);
    // Summed in 64 bits so that overflow can be seen: 4000000000 + 500000000 is stored as
    // 0xFFFFFFFF instead of wrapping to a small count. Keys present in both filters count twice.
    uint64_t sum = static_cast<uint64_t>(a->elementCount) + b->elementCount;
    a->elementCount = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    return a;
}

int REDABloomFilter_copy(REDABloomFilter *destination, const REDABloomFilter *source)
{
    if (destination == source) return 1;
    // Reuses the destination's own vector, so the destination must already be initialized.
    if (!REDABitVector_copy(destination->vector, source->vector)) {
        REDALog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "copy bit vector");
        return 0;
    }
    if (destination->hashCount != source->hashCount) {
        // A count of 0 means no array, the same state initialize leaves, so the array is freed
        // instead of being resized to nothing. In the other case only its capacity changes: the
        // old hashes are scratch and need no copying.
        if (source->hashCount == 0) {
            JIXOsapiHeap_freeArray(destination->hashes);
            destination->hashes = nullptr;
        } else if (JIXOsapiHeap_reallocateArray(&destination->hashes,
                                                source->hashCount,
                                                uint32_t) == nullptr) {
            REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              static_cast<int>(source->hashCount), 4);
            return 0;
        }
    }
    destination->hashCount = source->hashCount;
    destination->elementCount = source->elementCount;
    destination->definition = source->definition;
    return 1;
}

int REDABloomFilter_compare(const REDABloomFilter *a, const REDABloomFilter *b)
{
    if (a == b) return 0;
    if (a->elementCount != b->elementCount) {
        return sign(static_cast<int64_t>(a->elementCount) - b->elementCount);
    }
    if (a->hashCount != b->hashCount) {
        return sign(static_cast<int64_t>(a->hashCount) - b->hashCount);
    }
    // Reached only when both counts match. Unlike the two results above, this one is not reduced
    // to -1, 0 or 1, because the vector compare returns the size difference. The hash definitions
    // take no part in the order.
    return REDABitVector_compare(a->vector, b->vector);
}

int REDABloomFilter_equals(const REDABloomFilter *a, const REDABloomFilter *b)
{
    return REDABloomFilter_compare(a, b) == 0 ? 1 : 0;
}

double REDABloomFilter_falsePositiveProbabilty(const REDABloomFilter *filter)
{
    // Converted to double before the arithmetic, so k * n cannot overflow and the division keeps
    // its fraction. For k = 4, n = 100 and m = 1000 the result is (1 - e^-0.4)^4, about 0.012. An
    // empty filter with k above 0 gives 0, and k = 0 gives pow(0, 0) = 1, in line with its queries
    // matching every key.
    const double k = filter->hashCount;
    const double n = filter->elementCount;
    const double m = filter->vector->size;
    return std::pow(1.0 - std::exp(-k * n / m), k);
}

void REDABlooFilterHashDefinitionHelper_getHashesFromMd5(uint32_t *hashes,
                                                         const unsigned char *digest)
{
    // Copying bytes works for a digest at any alignment. The words depend on the host's byte
    // order: 01 00 00 00 becomes 1 on a little-endian machine and 0x01000000 on a big-endian one,
    // so bit patterns are not portable between the two. hashes must have room for four values.
    std::memcpy(hashes, digest, 4 * sizeof(uint32_t));
}

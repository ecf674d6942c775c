/* The bit vector. Sizes are bit counts from 1 to 0x7FFFFFFF; the byte array
 * always holds size / 8 rounded up bytes. */
#include "datastruct/BitVector.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

// Manages a heap array of bits whose size in bits and length in bytes are updated together.
// Creation goes from new through initialize, which checks the size and derives the byte count;
// delete undoes it through finalize. Copy relies on resize to give the destination the source's
// dimensions, and equals relies on compare. Resize, the bitwise operations and the comparison work
// on whole bytes, so the spare bits of the last byte need care whenever a vector grows.
constexpr int kSub = REDA_SUBMODULE_MASK_BITVECTOR;

bool errorsOn()
{
    return (REDALog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&
           (REDALog_g_submoduleMask & kSub);
}

// Rounds up to whole bytes: 10 bits give 17 / 8 = 2, and 16 bits give 23 / 8 = 2. The sum is taken
// in 64 bits because adding 7 to 0x7FFFFFFF would overflow an int.
int32_t byteLength(int size)
{
    return static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
}

/* Checks a requested size, logging through the debug printer as the
 * vector's messages do. */
bool sizeValid(int size)
{
    // A bit count above 0x7FFFFFFF that was squeezed into an int usually arrives negative, which
    // is why a negative size is reported as too large.
    if (size < 0) {
        if (errorsOn()) {
            JIXLog_debug("%s: size too large (allowed: %u, specified: %d)\n",
                         "REDABitVector_initialize", 0x7FFFFFFFu, size);
        }
        return false;
    }
    if (size == 0) {
        if (errorsOn()) {
            JIXLog_debug("%s: size too small (allowed: %u, specified: %d)\n",
                         "REDABitVector_initialize", 1u, size);
        }
        return false;
    }
    return true;
}

}  // namespace

int REDABitVector_initialize(REDABitVector *vector, int size)
{
    // Emptied before the first check, so both failure returns leave a vector with no array and
    // zero sizes.
    vector->bytes = nullptr;
    vector->size = 0;
    vector->length = 0;
    if (!sizeValid(size)) return 0;
    int32_t length = byteLength(size);
    if (JIXOsapiHeap_allocateArray(&vector->bytes, length, unsigned char) ==
        nullptr) {
        REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          static_cast<int>(length), 1);
        return 0;
    }
    vector->size = size;
    vector->length = length;
    return 1;
}

REDABitVector *REDABitVector_new(int size)
{
    REDABitVector *vector = nullptr;
    if (JIXOsapiHeap_allocateStructure(&vector, REDABitVector) == nullptr) {
        REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDABitVector)));
        return nullptr;
    }
    if (!REDABitVector_initialize(vector, size)) {
        REDALog_exception(kSub, &JIX_LOG_INIT_FAILURE_s, "REDABitVector");
        // Only the structure is released here: a failed initialize leaves no byte array behind.
        JIXOsapiHeap_freeStructure(vector);
        return nullptr;
    }
    return vector;
}

void REDABitVector_finalize(REDABitVector *vector)
{
    JIXOsapiHeap_freeArray(vector->bytes);
    vector->bytes = nullptr;
    vector->size = 0;
    vector->length = 0;
}

void REDABitVector_delete(REDABitVector *vector)
{
    if (vector == nullptr) return;
    REDABitVector_finalize(vector);
    JIXOsapiHeap_freeStructure(vector);
}

int REDABitVector_size(const REDABitVector *vector)
{
    return vector->size;
}

void REDABitVector_zero(REDABitVector *vector)
{
    if (vector->length > 0) std::memset(vector->bytes, 0, vector->length);
}

void REDABitVector_one(REDABitVector *vector)
{
    if (vector->length > 0) std::memset(vector->bytes, 0xFF, vector->length);
}

int REDABitVector_resize(REDABitVector *vector, int size)
{
    // An equal size skips the reallocation and leaves the bytes as they are, spare bits included.
    // This also comes before the size check, so resizing an empty vector to 0 succeeds.
    if (size == vector->size) return 1;
    if (!sizeValid(size)) return 0;
    int32_t length = byteLength(size);
    // The size and length fields are still the old ones at this point, which is what lets a
    // failure return with the vector as it was and lets the steps below tell old bytes from new.
    if (JIXOsapiHeap_reallocateArray(&vector->bytes, length, unsigned char) ==
        nullptr) {
        REDALog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          static_cast<int>(length), 1);
        return 0;
    }
    /* The bytes a reallocation adds are not zeroed by the heap. */
    if (length > vector->length) {
        std::memset(vector->bytes + vector->length, 0, length - vector->length);
    }
    /* Bits past the old size in its last byte may still hold what a larger
     * size or REDABitVector_one left there: growing must not bring them
     * back, so the new bits read 0 there too. */
    if (size > vector->size && (vector->size & 7) != 0) {
        vector->bytes[vector->size >> 3] = static_cast<unsigned char>(
            vector->bytes[vector->size >> 3] & ((1u << (vector->size & 7)) - 1u));
    }
    vector->size = size;
    vector->length = length;
    return 1;
}

REDABitVector *REDABitVector_or(REDABitVector *a, const REDABitVector *b)
{
    // Bounding by the shorter length keeps both arrays within range. Bytes of a beyond b's length
    // keep their value.
    int32_t n = a->length < b->length ? a->length : b->length;
    for (int32_t i = 0; i < n; ++i) a->bytes[i] |= b->bytes[i];
    return a;
}

REDABitVector *REDABitVector_and(REDABitVector *a, const REDABitVector *b)
{
    // The same bound as in the OR: a longer a keeps its tail unchanged, so the bytes that b lacks
    // do not count as zeros.
    int32_t n = a->length < b->length ? a->length : b->length;
    for (int32_t i = 0; i < n; ++i) a->bytes[i] &= b->bytes[i];
    return a;
}

int REDABitVector_copy(REDABitVector *destination, const REDABitVector *source)
{
    if (destination == source) return 1;
    if (!REDABitVector_resize(destination, source->size)) {
        REDALog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "resize vector");
        return 0;
    }
    // Resize has made the two lengths equal, so the whole source array fits. Spare bits are copied
    // along with the rest, which makes the two vectors compare equal afterwards.
    std::memcpy(destination->bytes, source->bytes, source->length);
    return 1;
}

int REDABitVector_compare(const REDABitVector *a, const REDABitVector *b)
{
    if (a == b || a->bytes == b->bytes) return 0;
    // Sizes are not negative, so the subtraction cannot overflow. The result may be any int, for
    // example 24 - 10 = 14; callers should test its sign, not look for 1 or -1.
    if (a->size != b->size) return a->size - b->size;
    for (int32_t i = 0; i < a->length; ++i) {
        if (a->bytes[i] != b->bytes[i]) return a->bytes[i] < b->bytes[i] ? -1 : 1;
    }
    return 0;
}

int REDABitVector_equals(const REDABitVector *a, const REDABitVector *b)
{
    return REDABitVector_compare(a, b) == 0 ? 1 : 0;
}

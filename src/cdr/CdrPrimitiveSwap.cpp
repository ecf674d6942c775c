/* JIXCdrPrimitive: the byte-reversing copy of primitive arrays, the work of
 * every array whose stream order is not the host's.
 *
 * Design notes:
 * 1. Three paths give the same bytes: the scalar loop (one byte swap per
 *    value, every build and every CPU), a 16-octet byte shuffle (SSSE3) and a
 *    32-octet one (AVX2). The vector paths exist in x86-64 builds only; they
 *    are compiled with target attributes, so the rest of the library keeps
 *    the build's baseline instruction set, and copySwapped picks one at each
 *    call from the CPU's features (__builtin_cpu_supports reads a word the
 *    runtime filled at start-up: no lock, no state of ours).
 * 2. A shuffle reverses every value inside a 16-octet lane; values of 2, 4,
 *    8 and 16 octets never straddle a lane because each vector starts a
 *    multiple of 16 octets from the array's start.
 * 3. The last, partial vector is done by one more full vector ending at the
 *    array's end, overlapping octets already written with the same values.
 *    It starts a multiple of the value size from the start (the array and
 *    the vector are both multiples of it), and it is only correct because
 *    source and destination never overlap (the stream's buffer is never the
 *    caller's values). Arrays under 16 octets take the scalar loop. */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveImpl.h"

#include <cstring>

#if defined(__x86_64__)
#define JIX_CDR_VECTOR_SWAP 1
#include <immintrin.h>
#else
#define JIX_CDR_VECTOR_SWAP 0
#endif

namespace jix_cdr_detail {

namespace {

/* One value size at a time; source and destination never overlap. */
template <int N>
void copySwappedN(char *__restrict d, const char *__restrict s,
                  uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        copyReversed<N>(d + static_cast<size_t>(i) * N,
                        s + static_cast<size_t>(i) * N);
    }
}

void copySwappedScalar(char *d, const char *s, uint32_t count, int size)
{
    switch (size) {
    case 2: copySwappedN<2>(d, s, count); break;
    case 4: copySwappedN<4>(d, s, count); break;
    case 8: copySwappedN<8>(d, s, count); break;
    case 16: copySwappedN<16>(d, s, count); break;
    default: std::memcpy(d, s, static_cast<size_t>(count) * size); break;
    }
}

#if JIX_CDR_VECTOR_SWAP

/* Shuffle controls reversing each value of 2, 4, 8 or 16 octets within a
 * 16-octet lane, twice (one per lane of a 32-octet vector). */
struct ShuffleMasks {
    alignas(32) unsigned char mask[4][32];
    constexpr ShuffleMasks() : mask()
    {
        for (int k = 0; k < 4; ++k) {
            const int size = 2 << k;
            for (int i = 0; i < 32; ++i) {
                mask[k][i] = static_cast<unsigned char>(
                    (i % 16) / size * size + (size - 1 - i % size));
            }
        }
    }
};
constexpr ShuffleMasks kShuffle;

/* Index of a value size (2, 4, 8, 16) in kShuffle. */
inline int maskIndex(int size) { return __builtin_ctz(static_cast<unsigned>(size)) - 1; }

/* Requires: bytes >= 16, a multiple of size. */
__attribute__((target("ssse3"))) void copySwappedSsse3(char *d,
                                                       const char *s,
                                                       size_t bytes, int size)
{
    const __m128i mask = _mm_load_si128(
        reinterpret_cast<const __m128i *>(kShuffle.mask[maskIndex(size)]));
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_shuffle_epi8(a, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 16), _mm_shuffle_epi8(b, mask));
    }
    if (i + 16 <= bytes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_shuffle_epi8(a, mask));
        i += 16;
    }
    if (i < bytes) { /* note 3: one more vector ending at the end */
        const size_t last = bytes - 16;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + last));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + last), _mm_shuffle_epi8(a, mask));
    }
}

/* Requires: bytes >= 16, a multiple of size. */
__attribute__((target("avx2"))) void copySwappedAvx2(char *d, const char *s,
                                                     size_t bytes, int size)
{
    const __m256i mask = _mm256_load_si256(
        reinterpret_cast<const __m256i *>(kShuffle.mask[maskIndex(size)]));
    if (bytes < 32) {
        const __m128i half = _mm256_castsi256_si128(mask);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + bytes - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_shuffle_epi8(a, half));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + bytes - 16), _mm_shuffle_epi8(b, half));
        return;
    }
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_shuffle_epi8(a, mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + 32), _mm256_shuffle_epi8(b, mask));
    }
    if (i + 32 <= bytes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_shuffle_epi8(a, mask));
        i += 32;
    }
    if (i < bytes) { /* note 3 */
        const size_t last = bytes - 32;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + last));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + last), _mm256_shuffle_epi8(a, mask));
    }
}

bool vectorSize(int size)
{
    return size == 2 || size == 4 || size == 8 || size == 16;
}

#endif

}  // namespace

int swapPathAvailable(int path)
{
    switch (path) {
    case JIX_CDR_SWAP_PATH_SCALAR: return 1;
#if JIX_CDR_VECTOR_SWAP
    case JIX_CDR_SWAP_PATH_SSSE3: return __builtin_cpu_supports("ssse3") ? 1 : 0;
    case JIX_CDR_SWAP_PATH_AVX2: return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
    default: return 0;
    }
}

void copySwappedWith(int path, void *dst, const void *src, uint32_t count,
                     int size)
{
    char *d = static_cast<char *>(dst);
    const char *s = static_cast<const char *>(src);
#if JIX_CDR_VECTOR_SWAP
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(size);
    if (bytes >= 16 && vectorSize(size)) {
        if (path == JIX_CDR_SWAP_PATH_AVX2) {
            copySwappedAvx2(d, s, bytes, size);
            return;
        }
        if (path == JIX_CDR_SWAP_PATH_SSSE3) {
            copySwappedSsse3(d, s, bytes, size);
            return;
        }
    }
#else
    (void)path;
#endif
    copySwappedScalar(d, s, count, size);
}

void copySwapped(void *dst, const void *src, uint32_t count, int size)
{
#if JIX_CDR_VECTOR_SWAP
    if (__builtin_cpu_supports("avx2")) {
        copySwappedWith(JIX_CDR_SWAP_PATH_AVX2, dst, src, count, size);
        return;
    }
    if (__builtin_cpu_supports("ssse3")) {
        copySwappedWith(JIX_CDR_SWAP_PATH_SSSE3, dst, src, count, size);
        return;
    }
#endif
    copySwappedScalar(static_cast<char *>(dst), static_cast<const char *>(src),
                      count, size);
}

}  // namespace jix_cdr_detail

/* REDAHash: the simple bucket hashes of the hashed skiplist. A key's first
 * one to five 32-bit words are added with wrap-around and the bucket is the
 * absolute value of the signed remainder by the bucket count. The sum is
 * taken in unsigned arithmetic (so it never overflows) and then read as a
 * signed word. Layer: datastruct. Threads: reentrant, no lock. */
#ifndef DATASTRUCT_HASH_H
#define DATASTRUCT_HASH_H

#include "platform/BranchHint.h"

#include <cstdint>
#include <cstring>

/* A bucket hash: (key, bucketCount) -> index in [0, bucketCount). */
typedef int (*REDAHashFunction)(const void *key, int bucketCount);

/* Returns: the wrapping sum of key's first words 32-bit words (unaligned
 * loads); the word counts of the simple hashes are added without a loop. */
inline uint32_t REDAHash_sumWords(const void *key, int words)
{
    const char *const k = static_cast<const char *>(key);
    const auto word = [k](int i) {
        uint32_t w;
        std::memcpy(&w, k + 4 * i, sizeof w);
        return w;
    };
    /* One word, the usual key, before the dispatch on the others. */
    if (JIX_LIKELY(words == 1)) return word(0);
    switch (words) {
    case 2:
        return word(0) + word(1);
    case 3:
        return word(0) + word(1) + word(2);
    case 4:
        return word(0) + word(1) + word(2) + word(3);
    case 5:
        return word(0) + word(1) + word(2) + word(3) + word(4);
    default: {
        uint32_t sum = 0;
        for (int i = 0; i < words; ++i) sum += word(i);
        return sum;
    }
    }
}

/* Returns: the magnitude of sum read as a signed word (2^31 for the
 * smallest one): the absolute value of its signed remainder by a count is
 * this magnitude's remainder by the count. */
inline uint32_t REDAHash_signedMagnitude(uint32_t sum)
{
    return (sum & 0x80000000u) != 0 ? 0u - sum : sum;
}

/* Computes the bucket of the key whose first words words are summed.
 * Returns: an index in [0, bucketCount); 0 when bucketCount < 1.
 * Inline so that the hashed skiplist and the tables compute it in place. */
inline int REDAHash_bucketOfWords(const void *key, int words, int bucketCount)
{
    if (bucketCount < 1) return 0;
    return static_cast<int>(REDAHash_signedMagnitude(REDAHash_sumWords(key, words)) %
                            static_cast<uint32_t>(bucketCount));
}

/* A bucket count's remainder without a division: the multiplier computed
 * once for the count, then a multiplication per key (two on 64-bit hosts,
 * a division elsewhere). For every 32-bit value and count, the remainder
 * is exact. */
struct REDAHashReduction {
    uint64_t multiplier; /* 2^64 / count rounded up (0 for a count of 1) */
    uint32_t count;      /* the bucket count, at least 1 */
};

/* Returns: the reduction by bucketCount (taken as 1 when below 1). */
inline REDAHashReduction REDAHash_getReduction(int bucketCount)
{
    const uint32_t count = bucketCount < 1 ? 1u : static_cast<uint32_t>(bucketCount);
    return {UINT64_MAX / count + 1u, count};
}

/* Returns: value % reduction.count. */
inline uint32_t REDAHash_reduce(uint32_t value, const REDAHashReduction &reduction)
{
#if defined(__SIZEOF_INT128__)
    /* The fraction value / count in 64 bits, times count: its integer part
     * is the remainder. */
    const uint64_t fraction = reduction.multiplier * value;
    return static_cast<uint32_t>(
        (static_cast<unsigned __int128>(fraction) * reduction.count) >> 64);
#else
    return value % reduction.count;
#endif
}

/* REDAHash_bucketOfWords by a reduction of the bucket count. */
inline int REDAHash_bucketOfWordsReduced(const void *key, int words,
                                         const REDAHashReduction &reduction)
{
    return static_cast<int>(REDAHash_reduce(
        REDAHash_signedMagnitude(REDAHash_sumWords(key, words)), reduction));
}

/* Returns: the bucket of a key of one, two, three, four or five words. */
int REDAHash_hashSimpleInt(const void *key, int bucketCount);
int REDAHash_hashSimpleDoubleInt(const void *key, int bucketCount);
int REDAHash_hashSimpleTripleInt(const void *key, int bucketCount);
int REDAHash_hashSimpleQuadInt(const void *key, int bucketCount);
int REDAHash_hashSimpleFiveInt(const void *key, int bucketCount);

/* Returns: the number of words a simple hash sums (1 to 5), or 0 when hash
 * is not one of the five. */
int REDAHash_getSimpleHashWordCount(REDAHashFunction hash);

#endif

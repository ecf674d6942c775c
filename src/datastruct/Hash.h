/* REDAHash: the simple bucket hashes of the hashed skiplist. A key's first
 * one to five 32-bit words are added with wrap-around and the bucket is the
 * absolute value of the signed remainder by the bucket count. The sum is
 * taken in unsigned arithmetic (so it never overflows) and then read as a
 * signed word. Layer: datastruct. Threads: reentrant, no lock. */
#ifndef DATASTRUCT_HASH_H
#define DATASTRUCT_HASH_H

#include <cstdint>
#include <cstring>

/* A bucket hash: (key, bucketCount) -> index in [0, bucketCount). */
typedef int (*REDAHashFunction)(const void *key, int bucketCount);

/* Computes the bucket of the key whose first words words are summed.
 * Returns: an index in [0, bucketCount); 0 when bucketCount < 1.
 * Inline so that the hashed skiplist and the tables compute it in place. */
inline int REDAHash_bucketOfWords(const void *key, int words, int bucketCount)
{
    if (bucketCount < 1) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, static_cast<const char *>(key) + 4 * i, sizeof w);
        sum += w;
    }
    int32_t signedSum;
    std::memcpy(&signedSum, &sum, sizeof signedSum);
    const int32_t remainder = signedSum % bucketCount;
    return remainder < 0 ? -remainder : remainder;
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

/* REDAHash: the five simple bucket hashes. */
#include "datastruct/Hash.h"

// Reads four bytes at key, with no alignment needed. A word of -7 with 4 buckets has magnitude 7
// and lands in bucket 3, as does 7.
int REDAHash_hashSimpleInt(const void *key, int bucketCount)
{
    return REDAHash_bucketOfWords(key, 1, bucketCount);
}

// Words 5 and -12 add up to -7, so with 4 buckets the result is 3.
int REDAHash_hashSimpleDoubleInt(const void *key, int bucketCount)
{
    return REDAHash_bucketOfWords(key, 2, bucketCount);
}

int REDAHash_hashSimpleTripleInt(const void *key, int bucketCount)
{
    return REDAHash_bucketOfWords(key, 3, bucketCount);
}

int REDAHash_hashSimpleQuadInt(const void *key, int bucketCount)
{
    return REDAHash_bucketOfWords(key, 4, bucketCount);
}

int REDAHash_hashSimpleFiveInt(const void *key, int bucketCount)
{
    return REDAHash_bucketOfWords(key, 5, bucketCount);
}

// Compares function addresses, so a caller's own hash yields 0 even if it computes the same sum.
int REDAHash_getSimpleHashWordCount(REDAHashFunction hash)
{
    if (hash == REDAHash_hashSimpleInt) return 1;
    if (hash == REDAHash_hashSimpleDoubleInt) return 2;
    if (hash == REDAHash_hashSimpleTripleInt) return 3;
    if (hash == REDAHash_hashSimpleQuadInt) return 4;
    if (hash == REDAHash_hashSimpleFiveInt) return 5;
    return 0;
}

/* REDABloomFilter: a bit vector and a fixed number of hashes per key, from a
 * hash function its creator supplies, answering "possibly present" or
 * "certainly absent" for keys; with union, scaling and a false-positive
 * estimate. Layer: datastruct. Threads: no lock; the owner serializes. */
#ifndef DATASTRUCT_BLOOMFILTER_H
#define DATASTRUCT_BLOOMFILTER_H

#include "datastruct/BitVector.h"

#include <cstdint>

/* Fills hashCount hashes for a key. */
typedef void (*REDABloomFilterHashFunction)(uint32_t *hashes, int hashCount,
                                            const void *key, int keyLength);

/* How keys are hashed; kept and copied with the filter. */
struct REDABloomFilterHashDefinition {
    void *param;                              /* creator's value; not owned */
    REDABloomFilterHashFunction hashFunction; /* fills the hash array */
};

/* Owns its bit vector and hash array. */
struct REDABloomFilter {
    REDABitVector *vector;                    /* owned */
    uint16_t hashCount;                       /* hashes per key */
    uint32_t *hashes;                         /* owned; hashCount values */
    REDABloomFilterHashDefinition definition; /* copied from the creator */
    uint32_t elementCount;                    /* keys added */
};

/* Creates a filter of bits bits and hashCount hashes per key.
 * Returns: the filter, or NULL (logged). Ownership: free with _delete. */
REDABloomFilter *REDABloomFilter_new(int bits, int hashCount,
                                     const REDABloomFilterHashDefinition *definition);
/* Initializes filter in place. Returns: 1, or 0 (logged) having freed what
 * it made. */
int REDABloomFilter_initialize(REDABloomFilter *filter, int bits, int hashCount,
                               const REDABloomFilterHashDefinition *definition);
/* Frees the bit vector and the hash array. */
void REDABloomFilter_finalize(REDABloomFilter *filter);
/* Finalizes and frees a filter of _new; NULL is ignored. */
void REDABloomFilter_delete(REDABloomFilter *filter);

/* Adds a key: hashes it, then sets its bits. */
void REDABloomFilter_add(REDABloomFilter *filter, const void *key, int keyLength);
/* Sets bit h % size for each of the hashCount hashes; counts one key. */
void REDABloomFilter_addFromHashes(REDABloomFilter *filter, const uint32_t *hashes);
/* Returns: 1 when key is possibly present, 0 when certainly absent. */
int REDABloomFilter_query(REDABloomFilter *filter, const void *key, int keyLength);
/* The same from hashes already computed. */
int REDABloomFilter_queryFromHashes(const REDABloomFilter *filter,
                                    const uint32_t *hashes);
/* Clears every bit; elementCount 0. */
void REDABloomFilter_empty(REDABloomFilter *filter);
/* Sets every bit; elementCount = the number of bits. */
void REDABloomFilter_fill(REDABloomFilter *filter);
/* Returns: the number of bits. */
int REDABloomFilter_size(const REDABloomFilter *filter);
/* Multiplies the size by factor keeping every query's answer.
 * Returns: 1 (also for factor 0, which changes nothing), or 0 (logged). */
int REDABloomFilter_scale(REDABloomFilter *filter, unsigned factor);
/* a = a OR b, counting the keys of both (saturating).
 * Returns: a, or NULL (logged) when the hash counts or sizes differ. */
REDABloomFilter *REDABloomFilter_union(REDABloomFilter *a, const REDABloomFilter *b);
/* Makes destination equal to source. Returns: 1, or 0 (logged). */
int REDABloomFilter_copy(REDABloomFilter *destination, const REDABloomFilter *source);
/* Returns: 0 for the same filter; else the sign of the element-count
 * difference, then of the hash-count difference, then the bit-vector
 * compare. */
int REDABloomFilter_compare(const REDABloomFilter *a, const REDABloomFilter *b);
/* Returns: 1 when compare gives 0. */
int REDABloomFilter_equals(const REDABloomFilter *a, const REDABloomFilter *b);
/* Returns: (1 - e^(-k n / m))^k for k hashes, n keys and m bits. */
double REDABloomFilter_falsePositiveProbabilty(const REDABloomFilter *filter);

/* Copies a 16-byte digest as four host-order 32-bit words into hashes[0..3],
 * for hash functions of four hashes built on MD5. */
void REDABlooFilterHashDefinitionHelper_getHashesFromMd5(uint32_t *hashes,
                                                         const unsigned char *digest);

#endif

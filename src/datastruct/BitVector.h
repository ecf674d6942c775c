/* REDABitVector: a heap-allocated vector of bits; bit i is bit i % 8 (from
 * the least significant) of byte i / 8. Layer: datastruct.
 * Threads: no lock; the owner serializes access. */
#ifndef DATASTRUCT_BITVECTOR_H
#define DATASTRUCT_BITVECTOR_H

#include <cstdint>

/* Owns its byte array. Bits past size in the last byte are unused. */
struct REDABitVector {
    unsigned char *bytes; /* owned; length bytes */
    int32_t size;         /* number of bits, 1 to 0x7FFFFFFF */
    int32_t length;       /* bytes: size / 8 rounded up */
};

/* Creates a zeroed vector of size bits.
 * Returns: the vector, or NULL (logged). Ownership: free with _delete. */
REDABitVector *REDABitVector_new(int size);
/* Initializes vector in place with size zeroed bits. Returns: 1, or 0
 * (logged) on a bad size or no memory, with vector left empty. */
int REDABitVector_initialize(REDABitVector *vector, int size);
/* Frees the byte array. */
void REDABitVector_finalize(REDABitVector *vector);
/* Finalizes and frees a vector of _new; NULL is ignored. */
void REDABitVector_delete(REDABitVector *vector);

/* Returns: the number of bits. */
int REDABitVector_size(const REDABitVector *vector);
/* Clears every bit. */
void REDABitVector_zero(REDABitVector *vector);
/* Sets every byte to 0xFF. */
void REDABitVector_one(REDABitVector *vector);
/* Sets, clears and tests bit i. Requires: 0 <= i < size (unchecked). */
inline void REDABitVector_setBit(REDABitVector *v, uint32_t i)
{
    v->bytes[i >> 3] = static_cast<unsigned char>(v->bytes[i >> 3] | (1u << (i & 7)));
}
inline void REDABitVector_clearBit(REDABitVector *v, uint32_t i)
{
    v->bytes[i >> 3] = static_cast<unsigned char>(v->bytes[i >> 3] & ~(1u << (i & 7)));
}
inline int REDABitVector_getBit(const REDABitVector *v, uint32_t i)
{
    return (v->bytes[i >> 3] >> (i & 7)) & 1;
}

/* Changes the size, keeping the bits up to the shorter length; the bits a
 * growth adds read 0. Returns: 1, or 0 (logged) with the vector as it was. */
int REDABitVector_resize(REDABitVector *vector, int size);
/* a = a OR b, a = a AND b, byte by byte over the shorter of the two lengths.
 * Returns: a. */
REDABitVector *REDABitVector_or(REDABitVector *a, const REDABitVector *b);
REDABitVector *REDABitVector_and(REDABitVector *a, const REDABitVector *b);
/* Resizes destination to source's size and copies the bits.
 * Returns: 1, or 0 (logged) with destination unchanged. */
int REDABitVector_copy(REDABitVector *destination, const REDABitVector *source);
/* Returns: 0 for the same vector or array; a.size - b.size when the sizes
 * differ; else -1/0/1 by the first differing byte (unsigned). */
int REDABitVector_compare(const REDABitVector *a, const REDABitVector *b);
/* Returns: 1 when compare gives 0, else 0. */
int REDABitVector_equals(const REDABitVector *a, const REDABitVector *b);

#endif

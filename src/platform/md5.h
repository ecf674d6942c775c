/* JIXOsapiMD5 and JIXOsapiHash: the MD5 message digest of RFC 1321 over one
 * buffer, several buffers or data appended in steps, and the small hash
 * record that carries a digest with its length and kind.
 * Layer: platform. Threads: a context is used by one thread at a time; the
 * one-shot operations keep no state. */
#ifndef PLATFORM_MD5_H
#define PLATFORM_MD5_H

#include <cstdint>

/* Running MD5 state; initialize with JIXOsapiMD5_init. Owned by the caller. */
struct JIXOsapiMD5Context {
    uint32_t state[4];        /* A, B, C, D */
    uint64_t bitCount;        /* message length so far, in bits */
    unsigned char buffer[64]; /* bytes of the block not yet processed */
};

/* Bit 0 of JIXOsapiHash.kind: the value is an MD5 digest. */
constexpr uint8_t JIX_OSAPI_HASH_KIND_MD5 = 0x1;

/* A digest value. Plain value record; callers lay it out. */
struct JIXOsapiHash {
    uint8_t value[16]; /* the digest; length bytes are in use */
    uint8_t length;    /* bytes of value in use */
    uint8_t kind;      /* JIX_OSAPI_HASH_KIND_* bits */
};

/* Starts a digest in context. */
void JIXOsapiMD5_init(JIXOsapiMD5Context *context);

/* Appends length bytes of data (length 0 or negative appends nothing). */
void JIXOsapiMD5_append(JIXOsapiMD5Context *context, const void *data,
                        int length);

/* Ends the digest. OUT: digest the 16 octets. context must be initialized
 * again before further use. */
void JIXOsapiMD5_finish(JIXOsapiMD5Context *context, unsigned char digest[16]);

/* Computes the MD5 of length bytes of data. OUT: digest. */
void JIXOsapiMD5_computeMD5(unsigned char digest[16], const void *data,
                            int length);

/* Computes the MD5 of the concatenation of count buffers of the given
 * lengths. OUT: digest. */
void JIXOsapiMD5_computeScatterMD5(unsigned char digest[16],
                                   const void *const *buffers, int count,
                                   const int *lengths);

/* Computes the MD5 of data into hash (length 16, kind MD5). */
void JIXOsapiHash_computeMd5(JIXOsapiHash *hash, const void *data, int length);

/* Computes the MD5 of several buffers into hash (length 16, kind MD5). */
void JIXOsapiHash_computeScatterMd5(JIXOsapiHash *hash,
                                    const void *const *buffers, int count,
                                    const int *lengths);

/* Copies the value (length bytes), the length and the kind of src. */
void JIXOsapiHash_copy(JIXOsapiHash *dest, const JIXOsapiHash *src);

/* Prints each value byte as "%02X", then "\n", through JIXLog_debug. */
void JIXOsapiHash_print(const JIXOsapiHash *hash);

#endif

/* JIXCdrMD5: the MD5 digest (RFC 1321) of a stream's content, as the type
 * plug-ins use it for the key hash of keys longer than 16 octets, topic-query
 * identities and content-filter signatures. The steps forward to the
 * platform's MD5 (platform/md5.h); this module adds the stream forms and the
 * key-hash stream set-up. Layer: cdr. Threads: a context or stream is used by
 * one thread at a time. */
#ifndef CDR_MD5_H
#define CDR_MD5_H

#include "cdr/CdrStream.h"
#include "platform/md5.h"

#include <cstdint>

/* The running digest: the four chaining words, the 64-bit bit count and the
 * 64-byte block buffer. Owned by the caller. */
typedef JIXOsapiMD5Context JIXCdrMD5Context;

/* Starts a digest. */
void JIXCdrMD5_init(JIXCdrMD5Context *context);
/* Appends length bytes (0 or less appends nothing). */
void JIXCdrMD5_append(JIXCdrMD5Context *context, const void *bytes,
                      int length);
/* Ends the digest into digest; context must be initialized again to reuse. */
void JIXCdrMD5_finish(JIXCdrMD5Context *context, uint8_t digest[16]);

/* Computes the MD5 of the bytes from buffer up to position. */
void JIXCdrStream_computeMD5(const JIXCdrStream *stream, uint8_t digest[16]);

/* Prepares stream to serialize a key for its hash: init, attach length
 * bytes at buffer, zero padding on (so the digest never depends on what the
 * buffer held before) and short parameter headers decided
 * (parameterHeaderChosen 1, useExtendedParameterId 0). The byte order stays
 * the caller's to select. Ownership: buffer stays the caller's. */
void JIXCdrStream_initKeyHashStream(JIXCdrStream *stream, char *buffer,
                                    int length);

#endif

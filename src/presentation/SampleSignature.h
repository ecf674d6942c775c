/* PRESSampleSignature and PRESSampleHashList: the signature a signing
 * writer attaches to each sample (inline QoS parameter 0x8019), the octets
 * a signature covers (what the security plug-in is asked to sign, for a
 * sample and for a participant's trusted state), and the short list of
 * recently seen sample hashes through which a remote participant's repeated
 * authentication messages are recognised.
 * Layer: presentation. Threads: no lock; a hash list belongs to one remote
 * participant record and changes with that record open for modification.
 *
 * Received signatures are bounded: a declared length above the value's 512
 * octets or above what the stream holds fails before anything is copied,
 * and hashes longer than their 16 value octets are refused everywhere. */
#ifndef PRESENTATION_SAMPLESIGNATURE_H
#define PRESENTATION_SAMPLESIGNATURE_H

#include "cdr/CdrStream.h"
#include "datastruct/InlineList.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"
#include "platform/md5.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Octets of a signature value. */
constexpr uint32_t PRES_SAMPLE_SIGNATURE_VALUE_MAX = 512;
/* Value octets of a JIXOsapiHash. */
constexpr uint8_t PRES_SAMPLE_HASH_VALUE_MAX = 16;
/* Nodes a hash list keeps; adding one more drops the oldest. */
constexpr int32_t PRES_SAMPLE_HASH_LIST_MAX = 10;
/* Octets of the data a sample signature covers, at most. */
constexpr int32_t PRES_SAMPLE_SIGNATURE_DATA_MAX = 32;

/* A sample's signature. Plain value record. */
struct PRESSampleSignature {
    uint64_t epoch;  /* the writer participant's session epoch when signed */
    uint32_t nonce;  /* the writer's nonce */
    uint32_t length; /* valid octets of value */
    uint8_t value[PRES_SAMPLE_SIGNATURE_VALUE_MAX]; /* the signature */
    uint8_t flag;    /* cleared when a signature is deserialized */
};

/* The signed part of a participant's trusted state. Plain value record. */
struct PRESTrustedState {
    uint64_t epoch;          /* session epoch */
    uint32_t nonce;          /* nonce */
    JIXOsapiHash sampleHash; /* kind bit 0: the hash was computed */
};

/* A node of a hash list: a buffer of the participant's sample hash pool. */
struct PRESSampleHashNode {
    REDAInlineListNode node; /* links; first member */
    JIXOsapiHash hash;       /* the hash seen */
    uint32_t value;          /* 0 on insertion */
};

/* The recently seen hashes, newest first. Zero-filled is empty.
 * Ownership: the nodes belong to the pool they were taken from. */
struct PRESSampleHashList {
    REDAInlineList list; /* of PRESSampleHashNode */
};

/* ------------------------------------------------------------------------
 * Signatures */

/* Writes signature in the stream's byte order: epoch (aligned to 8), nonce
 * and length (each aligned to 4), then length value octets unaligned.
 * context is not used.
 * Returns: 1, or 0 (logged "serialization error: sampleSignature ...") when
 * an item does not fit or length exceeds 512; the position is not
 * restored. */
int PRESSampleSignature_serialize(void *context, const PRESSampleSignature *signature,
                                  JIXCdrStream *stream);

/* Reads what PRESSampleSignature_serialize writes into signature and clears
 * its flag.
 * Returns: 1, or 0 (logged "deserialization error: sampleSignature ...")
 * when an item is cut short or the length exceeds 512 or what remains. */
int PRESSampleSignature_deserialize(void *context, PRESSampleSignature *signature,
                                    JIXCdrStream *stream);

/* Prints signature under name: "Epoch", "Nonce", "Length" and the
 * "Signature" octets one level deeper, through the debug printer. */
void PRESSampleSignature_print(const PRESSampleSignature *signature, const char *name,
                               int indent);

/* Writes the data a sample signature covers into buffer, big endian on
 * every host: epoch (aligned to 8), nonce (aligned to 4), the status info
 * (4 octets, network order), then, only when bit 0 of the hash's kind is
 * set, its length value octets.
 * Returns: 1 with buffer->length the octets written (at most 32), or 0
 * (logged; buffer->length unchanged) when an item does not fit in
 * buffer->length octets or the hash is longer than 16. */
int PRESSampleSignatureUtil_marshallSampleSignatureDataI(REDABuffer *buffer, uint64_t epoch,
                                                         uint32_t nonce,
                                                         const MIGRtpsStatusInfo *statusInfo,
                                                         const JIXOsapiHash *sampleHash);

/* Fills *hash with the MD5 of a received sample's serialized data, the
 * octets a signing writer digested: after its 4-octet encapsulation
 * header (withHeader), or all length octets (a batch member, which has
 * none). Data shorter than its header leaves *hash cleared (invalid). */
void PRESSampleHash_computeOfSerialized(JIXOsapiHash *hash, const char *data, int32_t length,
                                        int withHeader);

/* The same for a trusted state: epoch, nonce, then the hash's value octets
 * when its computed bit is set. */
int PRESTrustedState_marshallSignatureDataI(const PRESTrustedState *trustedState,
                                            REDABuffer *buffer);

/* ------------------------------------------------------------------------
 * Hash lists */

/* Makes list empty. */
void PRESSampleHashList_initialize(PRESSampleHashList *list);

/* Unlinks every node and gives it back to pool; list is empty afterwards. */
void PRESSampleHashList_finalize(PRESSampleHashList *list, REDAFastBufferPool *pool);

/* Links a copy of hash first, after dropping the oldest node (back to pool)
 * when the list holds PRES_SAMPLE_HASH_LIST_MAX.
 * Returns: the new node, or NULL (logged) when the pool gives no buffer or
 * the hash is longer than 16. */
PRESSampleHashNode *PRESSampleHashList_addSampleHash(PRESSampleHashList *list,
                                                     REDAFastBufferPool *pool,
                                                     const JIXOsapiHash *hash);

/* Finds the first node whose kind bit 0 and length equal hash's and whose
 * first length value octets are equal (a zero length matches on the bit).
 * Returns: the node (owned by the list), or NULL. */
PRESSampleHashNode *PRESSampleHashList_getSampleHashNode(PRESSampleHashList *list,
                                                         const JIXOsapiHash *hash);

/* Moves a matching node to the front (*alreadyPresent 1), or adds hash
 * (*alreadyPresent 0).
 * Returns: 1, or 0 (logged "!addSampleHash") when the add failed. */
int PRESSampleHashList_assertSampleHash(PRESSampleHashList *list, int *alreadyPresent,
                                        REDAFastBufferPool *pool, const JIXOsapiHash *hash);

#endif

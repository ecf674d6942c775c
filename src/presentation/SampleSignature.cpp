/* PRESSampleSignature and PRESSampleHashList: signature encoding, the data a
 * signature covers, and the recent-hash list.
 *
 * Design notes:
 * 1. The data to sign is written through a stream of its own over the
 *    caller's buffer, big endian whatever the host, so the signer and the
 *    verifier on hosts of either order cover the same octets.
 * 2. A hash list holds at most PRES_SAMPLE_HASH_LIST_MAX nodes: an add to a
 *    full list first gives its oldest (last) node back to the pool, so the
 *    pool's use is bounded by the lists and the list never allocates. */
#include "presentation/SampleSignature.h"

#include "presentation/PresentationLog.h"
#include "presentation/TypePlugin.h"

#include "cdr/CdrLog.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrint.h"

#include <cstring>

namespace {

/* The area of the common presentation types and conditions. */
constexpr int kCommonSubmodule = PRES_SUBMODULE_MASK_COMMON;

// A macro, not a function, so that __func__ names the function that logs. The helpers below log on
// behalf of their callers and therefore take that name as context instead.
#define PRESSampleSignatureLog_error(...)                                              \
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,      \
                          JIX_LOG_BIT_EXCEPTION, kCommonSubmodule, __func__, __VA_ARGS__)

/* Attaches a big-endian stream to buffer's capacity. */
void attachBigEndian(JIXCdrStream *stream, REDABuffer *buffer)
{
    // buffer->length is read as the capacity here, while the marshalling functions overwrite it
    // with the octets written. A caller that uses the buffer again must first set the length back
    // to its capacity.
    std::memset(stream, 0, sizeof *stream);
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, buffer->pointer, buffer->length);
    // The order fields are set last because the memset above clears the whole stream.
    stream->endian = JIX_CDR_BIG_ENDIAN;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    stream->hostEndian = JIX_CDR_BIG_ENDIAN;
    stream->swapBytes = 0;
#else
    // On a little endian host the values must be swapped on their way out: a nonce of 0x01020304
    // then lies in the buffer as 01 02 03 04, just as a big endian host writes it without
    // swapping.
    stream->swapBytes = 1;
#endif
}

/* Writes the value octets of a computed hash (nothing when not computed).
 * Returns: 0 (logged) when it is longer than 16 or does not fit. */
int writeHashValue(JIXCdrStream *stream, const JIXOsapiHash *hash, const char *context)
{
    // Success, not failure: a hash that was not computed adds no octets, and its length is not
    // looked at.
    if ((hash->kind & JIX_OSAPI_HASH_KIND_MD5) == 0) return 1;
    // The length is tested before the copy, so the read never runs past the 16 octets of value.
    if (hash->length > PRES_SAMPLE_HASH_VALUE_MAX ||
        !JIXCdrStream_serializePrimitiveArrayFast(stream, hash->value, hash->length,
                                                  JIX_CDR_PRIMITIVE_OCTET)) {
        JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                              JIX_LOG_BIT_EXCEPTION, kCommonSubmodule, context,
                              &JIX_CDR_LOG_SERIALIZE_FAILURE_s, "sample hash value");
        return 0;
    }
    return 1;
}

/* Writes the epoch and the nonce of the data to sign. */
int writeEpochAndNonce(JIXCdrStream *stream, uint64_t epoch, uint32_t nonce,
                       const char *context)
{
    // Doubles as the result: null means both items were written, anything else names the one that
    // failed for the log. The nonce is not tried after the epoch fails.
    const char *failed = nullptr;
    if (!JIXCdrStream_serializeUnsignedLongLong(stream, &epoch)) {
        failed = "epoch";
    } else if (!JIXCdrStream_serializeUnsignedLong(stream, &nonce)) {
        failed = "nonce";
    }
    if (failed == nullptr) return 1;
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                          JIX_LOG_BIT_EXCEPTION, kCommonSubmodule, context,
                          &JIX_CDR_LOG_SERIALIZE_FAILURE_s, failed);
    return 0;
}

/* Returns: 1 when node holds hash (the find rule). */
int matches(const PRESSampleHashNode *node, const JIXOsapiHash *hash)
{
    // Only the MD5 bit of kind is compared, so hashes that differ in other bits can still match.
    // Two hashes that were not computed match when their lengths and octets agree.
    if ((node->hash.kind & JIX_OSAPI_HASH_KIND_MD5) != (hash->kind & JIX_OSAPI_HASH_KIND_MD5) ||
        node->hash.length != hash->length) {
        return 0;
    }
    // The lengths are equal at this point, and a node's length is at most 16 because the add
    // refuses more. The compare thus stays inside both values even when the hash asked for came
    // with a larger length.
    return hash->length == 0 || std::memcmp(node->hash.value, hash->value, hash->length) == 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Signatures */

int PRESSampleSignature_serialize(void *, const PRESSampleSignature *signature,
                                  JIXCdrStream *stream)
{
    // Each branch runs only if the ones before it succeeded, so failed names the first item that
    // did not go through.
    const char *failed = nullptr;
    if (!JIXCdrStream_serializeUnsignedLongLong(stream, &signature->epoch)) {
        failed = "sampleSignature epoch";
    } else if (!JIXCdrStream_serializeUnsignedLong(stream, &signature->nonce)) {
        failed = "sampleSignature nonce";
    } else if (!JIXCdrStream_serializeUnsignedLong(stream, &signature->length)) {
        failed = "sampleSignature length";
    } else if (signature->length > PRES_SAMPLE_SIGNATURE_VALUE_MAX ||
               !JIXCdrStream_serializePrimitiveArrayFast(stream, signature->value,
                                                         signature->length,
                                                         JIX_CDR_PRIMITIVE_OCTET)) {
        failed = "sampleSignature value";
    }
    if (failed == nullptr) return 1;
    PRESSampleSignatureLog_error(&JIX_CDR_LOG_SERIALIZE_FAILURE_s, failed);
    return 0;
}

int PRESSampleSignature_deserialize(void *, PRESSampleSignature *signature,
                                    JIXCdrStream *stream)
{
    const char *failed = nullptr;
    // Read into a local first, so that signature->length never takes a received value that has not
    // passed the bound. On failure the epoch and nonce may already have been replaced, while
    // length and flag keep what they had.
    uint32_t length = 0;
    if (!JIXCdrStream_deserializeUnsignedLongLong(stream, &signature->epoch)) {
        failed = "sampleSignature epoch";
    } else if (!JIXCdrStream_deserializeUnsignedLong(stream, &signature->nonce)) {
        failed = "sampleSignature nonce";
    } else if (!JIXCdrStream_deserializeUnsignedLong(stream, &length)) {
        failed = "sampleSignature length";
    } else if (length > PRES_SAMPLE_SIGNATURE_VALUE_MAX ||
               !JIXCdrStream_deserializePrimitiveArrayFast(stream, signature->value, length,
                                                           JIX_CDR_PRIMITIVE_OCTET)) {
        failed = "sampleSignature value";
    }
    if (failed != nullptr) {
        PRESSampleSignatureLog_error(&JIX_CDR_LOG_DESERIALIZE_FAILURE_s, failed);
        return 0;
    }
    // Set only once the value octets are in place. Octets of value beyond length are not cleared
    // and must not be read.
    signature->length = length;
    signature->flag = 0;
    return 1;
}

void PRESSampleSignature_print(const PRESSampleSignature *signature, const char *name,
                               int indent)
{
    if (JIXCdrType_printPreamble(signature, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLongLong(&signature->epoch, "Epoch", indent + 1);
    JIXCdrType_printUnsignedLong(&signature->nonce, "Nonce", indent + 1);
    JIXCdrType_printUnsignedLong(&signature->length, "Length", indent + 1);
    // The length is printed as it stands above, but the octets shown are held to the array's size:
    // a record with length 600 prints "Length" 600 and 512 octets.
    const uint32_t shown = signature->length < PRES_SAMPLE_SIGNATURE_VALUE_MAX
                               ? signature->length
                               : PRES_SAMPLE_SIGNATURE_VALUE_MAX;
    JIXCdrType_printArray(signature->value, static_cast<int>(shown), 1, JIXCdrType_printOctet,
                          "Signature", indent + 1);
}

void PRESSampleHash_computeOfSerialized(JIXOsapiHash *hash, const char *data, int32_t length,
                                        int withHeader)
{
    const int32_t header = withHeader ? 4 : 0;
    // A negative length ends here too, with or without a header, so the digest is never given a
    // negative size. With a header, 20 octets digest the last 16, and exactly 4 digest none.
    if (length < header) {
        std::memset(hash, 0, sizeof *hash);
        return;
    }
    JIXOsapiHash_computeMd5(hash, data + header, length - header);
}

int PRESSampleSignatureUtil_marshallSampleSignatureDataI(REDABuffer *buffer, uint64_t epoch,
                                                         uint32_t nonce,
                                                         const MIGRtpsStatusInfo *statusInfo,
                                                         const JIXOsapiHash *sampleHash)
{
    JIXCdrStream stream;
    // The order of the writes below is the format: signer and verifier must produce the same
    // octets, so an item moved or added changes what the signature covers. The sizes are 8 + 4 + 4
    // + 16 = 32 with a full hash, and 16 when the hash was not computed.
    attachBigEndian(&stream, buffer);
    if (!writeEpochAndNonce(&stream, epoch, nonce, __func__)) return 0;
    if (!MIGRtpsStatusInfo_serialize(nullptr, statusInfo, &stream)) {
        PRESSampleSignatureLog_error(&JIX_CDR_LOG_SERIALIZE_FAILURE_s, "status info");
        return 0;
    }
    if (!writeHashValue(&stream, sampleHash, __func__)) return 0;
    // Reached only when everything was written. A failure returns earlier with the length
    // untouched, though the buffer's octets may have been partly overwritten.
    buffer->length = JIXCdrStream_getCurrentPositionOffset(&stream);
    return 1;
}

int PRESTrustedState_marshallSignatureDataI(const PRESTrustedState *trustedState,
                                            REDABuffer *buffer)
{
    JIXCdrStream stream;
    attachBigEndian(&stream, buffer);
    // As for a sample but without the status info, so a full hash gives 8 + 4 + 16 = 28 octets.
    if (!writeEpochAndNonce(&stream, trustedState->epoch, trustedState->nonce, __func__) ||
        !writeHashValue(&stream, &trustedState->sampleHash, __func__)) {
        return 0;
    }
    buffer->length = JIXCdrStream_getCurrentPositionOffset(&stream);
    return 1;
}

/* ------------------------------------------------------------------------
 * Hash lists */

void PRESSampleHashList_initialize(PRESSampleHashList *list)
{
    REDAInlineList_init(&list->list);
}

// pool must be the one the nodes were taken from, as the list does not remember it.
void PRESSampleHashList_finalize(PRESSampleHashList *list, REDAFastBufferPool *pool)
{
    REDAInlineListNode *node = REDAInlineList_getFirst(&list->list);
    while (node != nullptr) {
        // The removal yields the next node, which has to be known before the buffer goes back:
        // after that its links may no longer be read.
        REDAInlineListNode *const next = REDAInlineList_removeFirstNodeEA(&list->list, node);
        REDAFastBufferPool_returnBuffer(pool, node);
        node = next;
    }
}

PRESSampleHashNode *PRESSampleHashList_addSampleHash(PRESSampleHashList *list,
                                                     REDAFastBufferPool *pool,
                                                     const JIXOsapiHash *hash)
{
    // Tested before anything is dropped, so a refused hash does not cost the list its oldest node.
    if (hash->length > PRES_SAMPLE_HASH_VALUE_MAX) {
        PRESSampleSignatureLog_error(&JIX_LOG_INVALID_s, "sample hash length");
        return nullptr;
    }
    // Dropping comes before taking, so even a pool with no free buffer can serve a full list from
    // the one just returned. If the pool still gives none, the list stays one node shorter.
    if (REDAInlineList_getSize(&list->list) >= PRES_SAMPLE_HASH_LIST_MAX) {
        // The link is the node's first member, so its address is also that of the pool buffer and
        // can be returned as such.
        REDAInlineListNode *const oldest = REDAInlineList_getLast(&list->list);
        REDAInlineList_removeNodeEA(&list->list, oldest);
        REDAFastBufferPool_returnBuffer(pool, oldest);
    }
    auto *node = static_cast<PRESSampleHashNode *>(REDAFastBufferPool_getBuffer(pool));
    if (node == nullptr) {
        PRESSampleSignatureLog_error(&PRES_TYPEPLUGIN_LOG_GET_BUFFER_FAILURE_s,
                                     "sampleHashBuffer");
        return nullptr;
    }
    // Buffers are reused and may still hold an earlier node's links and hash, so the node is
    // cleared before it is filled and linked.
    std::memset(node, 0, sizeof *node);
    node->hash = *hash;
    node->value = 0;
    REDAInlineList_addNodeToFrontEA(&list->list, &node->node);
    return node;
}

// Walks from the newest node, so a hash that was just seen is found first. The order of the list
// is left alone; moving a match forward is the work of the assert below.
PRESSampleHashNode *PRESSampleHashList_getSampleHashNode(PRESSampleHashList *list,
                                                         const JIXOsapiHash *hash)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = reinterpret_cast<PRESSampleHashNode *>(n);
        if (matches(node, hash)) return node;
    }
    return nullptr;
}

// Keeps the list in order of last sighting, not of first: with C, B, A in it, a repeated A gives
// A, C, B, and B is then the next to be dropped. No duplicates arise this way, whereas calling the
// add directly does not look for one.
int PRESSampleHashList_assertSampleHash(PRESSampleHashList *list, int *alreadyPresent,
                                        REDAFastBufferPool *pool, const JIXOsapiHash *hash)
{
    PRESSampleHashNode *node = PRESSampleHashList_getSampleHashNode(list, hash);
    if (node != nullptr) {
        *alreadyPresent = 1;
        // A node that is already first needs no relinking. Otherwise it must be unlinked before it
        // is added again, and it keeps its buffer, so this path takes nothing from the pool and
        // cannot fail.
        if (REDAInlineList_getFirst(&list->list) != &node->node) {
            REDAInlineList_removeNodeEA(&list->list, &node->node);
            REDAInlineList_addNodeToFrontEA(&list->list, &node->node);
        }
        return 1;
    }
    *alreadyPresent = 0;
    // The add has logged its own reason; this second entry shows which call it came through.
    // *alreadyPresent is 0 on failure too, so the return value must be checked first.
    if (PRESSampleHashList_addSampleHash(list, pool, hash) == nullptr) {
        PRESSampleSignatureLog_error(&JIX_LOG_ANY_FAILURE_s, "addSampleHash");
        return 0;
    }
    return 1;
}

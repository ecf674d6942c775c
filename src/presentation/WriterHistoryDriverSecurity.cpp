/* Payload protection of a writer's history: encoding payloads with the
 * writer's crypto handle, the plain view of an encoded payload, the digest
 * and signature of a sample, the scratch buffers these share, and the
 * writer's local crypto tokens kept by a durable history.
 *
 * Every buffer handed to a security operation carries its capacity as its
 * length, and an operation must refuse what would pass it: a length the
 * operation reports is checked again here before it is trusted. The
 * preallocated buffers and the decoding buffer are shared by the driver's
 * operations, which all run under the publisher's area; a caller keeps one
 * only within one operation. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
/* Result of an encoding whose output would not fit (a batch takes it as
 * full, a single sample as failed). */
constexpr int ENCODE_OUTPUT_TOO_SMALL = 3;

// The context keeps its participant as an untyped pointer, so the cast rests on whoever filled the
// context. A NULL participant comes through as NULL, and callers check for it before they reach
// the operations.
const PRESWriterHistoryDriverSecurityParticipant *participantOf(
    const PRESWriterHistoryDriverSecurityContext *context)
{
    return static_cast<const PRESWriterHistoryDriverSecurityParticipant *>(context->participant);
}

/* "[Local Participant: %x %x %x] !security function %s" under context. */
void securityFailed(const PRESWriterHistoryDriverSecurityParticipant *p, const char *context,
                    const char *what)
{
    // Without a participant the message still goes out, with the prefix shown as 0 0 0, so callers
    // can report a missing participant through this same path.
    const uint32_t none[3] = {0, 0, 0};
    const uint32_t *prefix = p != nullptr ? p->guidPrefix : none;
    PRESLog_errorContext(SUBMODULE, context, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs,
                         prefix[0], prefix[1], prefix[2], what);
}

/* The key text as the operations take it: its octets and the ending zero.
 * There is no key text of the system's own: one shared by every build
 * would let anyone who has the library read the tokens a history keeps,
 * so a writer whose history keeps them must be given one. Returns: false
 * for a NULL or empty text (logged, the text never printed). */
bool keyBufferOf(const char *keyText, const char *context, REDABuffer *key)
{
    if (keyText == nullptr || keyText[0] == '\0') {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_s,
                             "dds.data_writer.history.key_material_key not set: a durable "
                             "secure writer history needs a key text of its own");
        return false;
    }
    // The ending zero counts as part of the key: "abc" gives length 4. Tokens encoded under one
    // convention would not be decoded under another, so both directions build their key here.
    key->length = static_cast<int32_t>(std::strlen(keyText) + 1);
    // The key borrows the caller's text rather than copying it, so it is usable only as long as
    // that text is.
    key->pointer = const_cast<char *>(keyText);
    return true;
}

/* A token sample from the security channel, or NULL (logged). */
void *takeTokenSample(const PRESWriterHistoryDriverSecurityParticipant *p, const char *context)
{
    // A missing participant, a missing channel hook and a channel that hands out nothing all end
    // as the same NULL and the same single message, so callers need only one test.
    void *sample = nullptr;
    if (p != nullptr && p->getChannelSample != nullptr) {
        sample = p->getChannelSample(p->channelParam, PRES_WRITERHISTORYDRIVER_CHANNEL_SAMPLE_KIND_TOKENS);
    }
    if (sample == nullptr) PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_GET_FAILURE_s, "crypto tokens");
    return sample;
}

// Gives a sample from takeTokenSample back to the channel. The sample is tested before p is
// touched, so a NULL sample is harmless even with a NULL participant; a sample that is not NULL
// implies the participant it was taken from. A failed return is only logged, as the caller has
// nothing left to undo.
void giveTokenSample(const PRESWriterHistoryDriverSecurityParticipant *p, void *sample,
                     const char *context)
{
    if (sample == nullptr) return;
    if (p->returnChannelSample == nullptr || !p->returnChannelSample(p->channelParam, sample)) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, "return crypto tokens");
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Encoding, digest and signature */

int PRESWriterHistoryDriverSecurity_encode(const PRESWriterHistoryDriverSecurityContext *context,
                                           REDABuffer *out, const REDABuffer *in,
                                           void *cryptoHandle)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriverSecurity_encode";
    const PRESWriterHistoryDriverSecurityParticipant *p = participantOf(context);
    // out->length carries the capacity in and the encoded size out. It is saved before being
    // zeroed, so that the early returns below leave an empty output rather than a length that
    // looks like data.
    const uint32_t capacity = static_cast<uint32_t>(out->length);
    out->length = 0;
    if (p == nullptr || p->operations == nullptr) {
        securityFailed(p, CONTEXT, "transform_outgoing_serialized_data");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const PRESWriterHistoryDriverSecurityOperations *ops = p->operations;
    // Asking for the size first keeps an output that cannot fit apart from a real encoding
    // failure. With a capacity of 100 and a foreseen size of 112, nothing is encoded, out->length
    // stays 0 and the caller gets 3 instead of the error code.
    if (ops->getEncodedSize(p->operationsParam, cryptoHandle, static_cast<uint32_t>(in->length)) >
        capacity) {
        return ENCODE_OUTPUT_TOO_SMALL; /* no message */
    }
    // The operation takes its limit from the buffer's length, which was zeroed above, so the
    // capacity has to be put back before the call.
    out->length = static_cast<int32_t>(capacity);
    if (!ops->encodeSerializedData(p->operationsParam, out, in, cryptoHandle)) {
        out->length = 0;
        securityFailed(p, CONTEXT, "transform_outgoing_serialized_data");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The sign is tested first because a negative length cast to unsigned would be compared as a
    // huge number. On refusal the length returns to 0, so no caller reads past the buffer on the
    // strength of a bad size.
    if (out->length < 0 || static_cast<uint32_t>(out->length) > capacity) {
        out->length = 0;
        securityFailed(p, CONTEXT,
                       "transform_outgoing_serialized_data: encoded serialized data size exceeds "
                       "max. buffer size");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Hashes the payload without its first 4 octets: for 20 octets, the 16 that start at offset 4.
// Payloads of 4 octets or fewer, NULL data and a NULL pointer all give the digest of an empty
// input, so samples without content share one digest.
void PRESWriterHistoryDriver_getSampleHash(const PRESWriterHistoryDriver *, JIXOsapiHash *digest,
                                           const REDABuffer *data)
{
    int32_t length = 0;
    const char *from = nullptr;
    if (data != nullptr && data->pointer != nullptr && data->length > 4) {
        length = data->length - 4;
        from = data->pointer + 4;
    }
    JIXOsapiHash_computeMd5(digest, from, length);
}

// Fills in epoch and nonce, marshals them with the status bits and the digest, and signs the
// result. The receiver's fields must match what was marshalled, so epoch and nonce are read back
// from the signature itself. On a return of 0 the signature is partly filled and must not be used.
int PRESWriterHistoryDriver_generateSampleSignature(PRESWriterHistoryDriver *d,
                                                    PRESSampleSignature *signature,
                                                    MIGRtpsStatusInfo statusInfo,
                                                    const JIXOsapiHash *digest)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_generateSampleSignature";
    const PRESWriterHistoryDriverSecurityParticipant *p = participantOf(&d->securityContext);
    std::memset(signature, 0, sizeof *signature);
    int32_t epoch = 0;
    // The epoch advances once per call, before anything can fail, so a call that fails later has
    // still used up its value. Without the hook the epoch stays 0.
    if (p != nullptr && p->increaseSessionEpoch != nullptr) epoch = p->increaseSessionEpoch(p->epochParam);
    // Widening through int64_t extends the sign: an epoch of -1 becomes the 64-bit value with all
    // bits set, not 0x00000000FFFFFFFF.
    signature->epoch = static_cast<uint64_t>(static_cast<int64_t>(epoch));
    uint32_t nonce = 0;
    // Takes the leading 4 octets of the session nonce in the machine's own byte order; memcpy
    // avoids any demand on the alignment of the property.
    std::memcpy(&nonce, d->property.sessionNonce, sizeof nonce);
    signature->nonce = nonce;
    signature->length = PRES_SAMPLE_SIGNATURE_VALUE_MAX;
    char marshalled[PRES_SAMPLE_SIGNATURE_DATA_MAX];
    REDABuffer data = {sizeof marshalled, marshalled};
    // Only the two lowest status bits are signed: a statusInfo of 7 is signed as 3, so a change in
    // the higher bits does not alter the signed data.
    const MIGRtpsStatusInfo signedBits = statusInfo & 3u;
    JIXOsapiHash none;
    std::memset(&none, 0, sizeof none); /* no digest: its present bit clear */
    if (!PRESSampleSignatureUtil_marshallSampleSignatureDataI(&data, signature->epoch,
                                                              signature->nonce, &signedBits,
                                                              digest != nullptr ? digest : &none)) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, "marshall data to sign");
        return 0;
    }
    if (p == nullptr || p->operations == nullptr) {
        /* Without security the value only marks the sample as signed. */
        if (!d->testSignatureWarned) {
            // Set before logging, so the warning appears once per driver and not once per sample.
            d->testSignatureWarned = 1;
            PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s,
                               "no security: samples carry the placeholder signature \"Test\"");
        }
        std::memcpy(signature->value, "Test", 4);
        signature->length = 4;
        return 1;
    }
    // The value is written straight into the signature, with the full size of its array as the
    // capacity; sign replaces that length with the size it produced.
    REDABuffer value = {static_cast<int32_t>(PRES_SAMPLE_SIGNATURE_VALUE_MAX),
                        reinterpret_cast<char *>(signature->value)};
    if (!p->operations->sign(p->operationsParam, &value, &data) || value.length < 0 ||
        static_cast<uint32_t>(value.length) > PRES_SAMPLE_SIGNATURE_VALUE_MAX) {
        securityFailed(p, "PRESWriterHistoryDriverSecurity_sign", "private_sign");
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, "sign buffer");
        return 0;
    }
    signature->length = static_cast<uint32_t>(value.length);
    return 1;
}

/* ------------------------------------------------------------------------
 * Scratch buffers and the decoded view */

char *PRESWriterHistoryDriver_getSampleBufferWithSize(PRESWriterHistoryDriver *d, int32_t size,
                                                      int batch)
{
    char *preallocated = batch ? d->preallocatedBatchBuffer : d->preallocatedSampleBuffer;
    // The same preallocated buffer is handed out at each call that fits, so a second request of
    // the same kind overwrites what the first one put there. Larger requests fall through to the
    // heap.
    if (preallocated != nullptr && d->preallocatedSize >= size) return preallocated;
    if (size < 0) return nullptr;
    char *buffer = nullptr;
    // A size of 0 still asks for one octet, so that NULL can mean failure alone and not an empty
    // request.
    JIXOsapiHeap_allocateBufferAligned(&buffer, size > 0 ? size : 1, 4);
    return buffer;
}

void PRESWriterHistoryDriver_returnSampleBuffer(PRESWriterHistoryDriver *d, char *buffer)
{
    // The origin of a buffer is told by its address, so callers need not remember whether it came
    // from the heap. The preallocated pointers must therefore not change while a buffer is out.
    if (buffer == nullptr || buffer == d->preallocatedSampleBuffer ||
        buffer == d->preallocatedBatchBuffer) {
        return;
    }
    JIXOsapiHeap_freeBufferAligned(buffer);
}

// Gives a readable view of a stored payload. Without a crypto handle that is the stored stream
// itself and no buffer is taken; otherwise it is scratchStream over the driver's decoding buffer,
// valid until PRESWriterHistoryDriver_returnDecodingBuffers. On failure *stream is left as it was.
int PRESWriterHistoryDriver_assertDecodedStream(PRESWriterHistoryDriver *d, JIXCdrStream **stream,
                                                JIXCdrStream *scratchStream,
                                                JIXCdrStream *storedStream)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_assertDecodedStream";
    void *cryptoHandle = d->securityContext.cryptoHandle;
    if (cryptoHandle == nullptr) {
        *stream = storedStream;
        return 1;
    }
    const PRESWriterHistoryDriverSecurityParticipant *p = participantOf(&d->securityContext);
    const int32_t storedLength = static_cast<int32_t>(storedStream->bufferLength);
    // This overwrites the driver's record of any earlier decoding buffer, so that one must have
    // been returned first, or a heap buffer would be lost. The stored length serves as the
    // capacity: decoded data may be as long as the encoded data, not longer.
    d->decodingBuffer = PRESWriterHistoryDriver_getSampleBufferWithSize(d, storedLength, 0);
    if (d->decodingBuffer == nullptr) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "decodedSerializedSample");
        return 0;
    }
    d->decodingBufferLength = 0;
    REDABuffer out = {storedLength, d->decodingBuffer};
    const REDABuffer in = {storedLength, storedStream->buffer};
    // A crypto handle without a participant or operations counts as a failed decoding; the encoded
    // octets are never passed on as if they were plain.
    bool ok = p != nullptr && p->operations != nullptr &&
              p->operations->decodeSerializedData(p->operationsParam, &out, &in, cryptoHandle);
    if (!ok) {
        securityFailed(p, CONTEXT, "decode_serialized_data");
    } else if (out.length < 0 || out.length > storedLength) {
        securityFailed(p, CONTEXT,
                       "transform_incoming_serialized_data: decoded serialized data size exceeds "
                       "max. buffer size");
        ok = false;
    }
    if (!ok) {
        // The buffer goes back here because a caller that gets 0 has no view to finish with.
        PRESWriterHistoryDriver_returnDecodingBuffers(d);
        return 0;
    }
    d->decodingBufferLength = out.length;
    JIXCdrStream_init(scratchStream);
    JIXCdrStream_attachBuffer(scratchStream, d->decodingBuffer, out.length);
    // Decoding yields only octets. How to read them, byte order and encapsulation included, is
    // known from the stored stream and has to be carried over after the init above, which would
    // otherwise wipe it.
    scratchStream->endian = storedStream->endian;
    scratchStream->swapBytes = storedStream->swapBytes;
    scratchStream->encapsulationId = storedStream->encapsulationId;
    scratchStream->encapsulationOptions = storedStream->encapsulationOptions;
    scratchStream->zeroPadding = storedStream->zeroPadding;
    *stream = scratchStream;
    return 1;
}

// Clearing the pointer makes a second call do nothing, so it can be called when no decoding took
// place and cannot free a heap buffer twice.
void PRESWriterHistoryDriver_returnDecodingBuffers(PRESWriterHistoryDriver *d)
{
    if (d->decodingBuffer != nullptr) PRESWriterHistoryDriver_returnSampleBuffer(d, d->decodingBuffer);
    d->decodingBuffer = nullptr;
    d->decodingBufferLength = 0;
}

/* ------------------------------------------------------------------------
 * Local crypto tokens */

int PRESWriterHistoryDriver_getCryptoTokens(PRESWriterHistoryDriver *d, void **tokenSample,
                                            VEXA_WriterHistory_Property *property,
                                            const char *keyText)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_getCryptoTokens";
    const PRESWriterHistoryDriverSecurityParticipant *p = participantOf(&d->securityContext);
    *tokenSample = nullptr;
    if (p == nullptr || p->operations == nullptr) {
        securityFailed(p, CONTEXT, "create_local_datawriter_crypto_tokens");
        return 0;
    }
    const PRESWriterHistoryDriverSecurityOperations *ops = p->operations;
    REDABuffer key = {0, nullptr};
    // The key is checked before a token sample is taken, so a refused key leaves nothing to give
    // back.
    if (!keyBufferOf(keyText, CONTEXT, &key)) return 0;
    void *sample = takeTokenSample(p, CONTEXT);
    if (sample == nullptr) return 0;
    /* The tokens name the participant itself (entity id 2) both ways. */
    const MIGRtpsGuid self = {p->guidPrefix[0], p->guidPrefix[1], p->guidPrefix[2], 2};
    REDABuffer encoded = {0, nullptr};
    bool ok = false;
    // The encoding runs twice: first with a NULL buffer of length 0, to learn the size, then into
    // a heap buffer of that size. Each failing branch leaves ok false, and the sample is given
    // back in one place below.
    if (!ops->createLocalDataWriterCryptoTokens(p->operationsParam, sample,
                                                d->securityContext.cryptoHandle, &self, &self)) {
        securityFailed(p, CONTEXT, "create_local_datawriter_crypto_tokens");
    } else if (!ops->encodeLocalDataWriterCryptoTokens(p->operationsParam, &encoded, sample, &key) ||
               encoded.length <= 0) {
        securityFailed(p, CONTEXT, "encode_local_datawriter_crypto_tokens");
    } else if (JIXOsapiHeap_allocateBufferNotAligned(&encoded.pointer, encoded.length) == nullptr) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(encoded.length));
    } else {
        /* The second call gets the length the first one reported. */
        const int32_t needed = encoded.length;
        // The second length may shrink but not grow: if the first call reported 200, then 180 is
        // accepted and stored as 180, while 201 is refused because it would pass the allocation.
        if (!ops->encodeLocalDataWriterCryptoTokens(p->operationsParam, &encoded, sample, &key) ||
            encoded.length <= 0 || encoded.length > needed) {
            securityFailed(p, CONTEXT, "encode_local_datawriter_crypto_tokens");
            // Freed here since the property does not hold the buffer yet, and
            // PRESWriterHistoryDriver_returnCryptoTokens could not find it.
            JIXOsapiHeap_freeBufferNotAligned(encoded.pointer);
        } else {
            // From here the property holds the heap buffer and the caller holds the sample; both
            // are released by PRESWriterHistoryDriver_returnCryptoTokens. On the failing paths the
            // property is not touched.
            property->cryptoTokens.length = encoded.length;
            property->cryptoTokens.value = reinterpret_cast<uint8_t *>(encoded.pointer);
            ok = true;
        }
    }
    if (!ok) {
        giveTokenSample(p, sample, CONTEXT);
        return 0;
    }
    *tokenSample = sample;
    return 1;
}

// Undoes PRESWriterHistoryDriver_getCryptoTokens. The encoded buffer and the sample are released
// independently, so either may be absent, and the cleared property makes a repeated call with a
// NULL sample harmless.
void PRESWriterHistoryDriver_returnCryptoTokens(PRESWriterHistoryDriver *d,
                                                VEXA_WriterHistory_Property *property,
                                                void *tokenSample)
{
    if (property->cryptoTokens.value != nullptr) {
        JIXOsapiHeap_freeBufferNotAligned(property->cryptoTokens.value);
    }
    property->cryptoTokens.value = nullptr;
    property->cryptoTokens.length = 0;
    if (tokenSample != nullptr) {
        giveTokenSample(participantOf(&d->securityContext), tokenSample,
                        "PRESWriterHistoryDriver_returnCryptoTokens");
    }
}

// The way back from PRESWriterHistoryDriver_getCryptoTokens: decodes the stored tokens into a
// channel sample with the key text, then installs them on the writer's crypto handle. It returns 1
// only when both steps succeed.
int PRESWriterHistoryDriver_setCryptoTokens(PRESWriterHistoryDriver *d,
                                            const VEXA_WriterHistory_CryptoTokens *tokens,
                                            const char *keyText)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_setCryptoTokens";
    const PRESWriterHistoryDriverSecurityParticipant *p = participantOf(&d->securityContext);
    // Absent or empty tokens are refused with the same message as tokens that do not decode,
    // before a key or a sample is asked for.
    if (p == nullptr || p->operations == nullptr || tokens == nullptr || tokens->value == nullptr ||
        tokens->length <= 0) {
        securityFailed(p, CONTEXT,
                       "decode_local_datawriter_crypto_tokens. Possible wrong value for "
                       "dds.data_writer.history.key_material_key");
        return 0;
    }
    REDABuffer key = {0, nullptr};
    if (!keyBufferOf(keyText, CONTEXT, &key)) return 0;
    void *sample = takeTokenSample(p, CONTEXT);
    if (sample == nullptr) return 0;
    // A view of the caller's tokens, not a copy; they stay the caller's to release.
    const REDABuffer stored = {tokens->length, reinterpret_cast<char *>(tokens->value)};
    int ok = 0;
    if (!p->operations->decodeLocalDataWriterCryptoTokens(p->operationsParam, sample, &stored, &key)) {
        securityFailed(p, CONTEXT,
                       "decode_local_datawriter_crypto_tokens. Possible wrong value for "
                       "dds.data_writer.history.key_material_key");
    } else if (!p->operations->setLocalDataWriterCryptoTokens(
                   p->operationsParam, d->securityContext.cryptoHandle, sample)) {
        securityFailed(p, CONTEXT, "set_local_datawriter_crypto_tokens");
    } else {
        ok = 1;
    }
    // The sample is only a carrier between decoding and installing, so it goes back on success and
    // failure alike. A failed return is logged but does not change the result.
    giveTokenSample(p, sample, CONTEXT);
    return ok;
}

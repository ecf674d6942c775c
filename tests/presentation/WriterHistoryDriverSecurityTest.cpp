/* Payload protection through test doubles of the participant's security
 * operations and security channel: an XOR transform behind a 4-octet length
 * header, a signer that records what it signs, and token operations keyed
 * by the key text. Covers encoding and its size checks, digests,
 * signatures with and without security, the scratch buffers, the decoded
 * view, local tokens, the protected write through the in-memory history,
 * and the token checks of creation over the database history. */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace whdtest;

namespace {

constexpr uint8_t kXor = 0x5A;

/* The doubles' state. A token sample: the 16 key octets and who made it. */
struct TokenSample {
    uint8_t key[16];
    MIGRtpsGuid source, destination;
};
struct Doubles {
    /* encode/decode */
    int failEncode = 0;
    int overReport = 0;  /* encode reports one octet more than it wrote */
    int failDecode = 0;
    /* sign */
    int failSign = 0;
    std::vector<uint8_t> signedData;
    /* tokens */
    int failCreate = 0;
    std::vector<int32_t> encodeCapacities; /* out lengths handed to encode */
    std::vector<int32_t> keyLengths;
    std::vector<uint8_t> installed;
    /* channel */
    TokenSample samples[2]{};
    int outstanding = 0;
    /* epoch */
    int32_t epoch = -2;
};
Doubles *g = nullptr;

uint32_t encodedSize(void *, void *, uint32_t n) { return n + 4; }
int encode(void *, REDABuffer *out, const REDABuffer *in, void *)
{
    if (g->failEncode || out->length < in->length + 4) return 0;
    const uint32_t n = static_cast<uint32_t>(in->length);
    std::memcpy(out->pointer, &n, 4);
    for (int32_t i = 0; i < in->length; ++i) out->pointer[4 + i] = static_cast<char>(in->pointer[i] ^ kXor);
    out->length = in->length + 4 + (g->overReport ? out->length : 0);
    return 1;
}
int decode(void *, REDABuffer *out, const REDABuffer *in, void *)
{
    if (g->failDecode || in->length < 4) return 0;
    uint32_t n = 0;
    std::memcpy(&n, in->pointer, 4);
    if (n > static_cast<uint32_t>(in->length - 4)) return 0;
    if (g->overReport) {
        out->length += 1; /* a misbehaving operation */
        return 1;
    }
    if (n > static_cast<uint32_t>(out->length)) return 0;
    for (uint32_t i = 0; i < n; ++i) out->pointer[i] = static_cast<char>(in->pointer[4 + i] ^ kXor);
    out->length = static_cast<int32_t>(n);
    return 1;
}
int sign(void *, REDABuffer *signature, const REDABuffer *data)
{
    if (g->failSign) return 0;
    g->signedData.assign(data->pointer, data->pointer + data->length);
    std::memcpy(signature->pointer, "SIGNED", 6);
    signature->length = 6;
    return 1;
}
uint8_t keyCheck(const REDABuffer *keyText)
{
    uint8_t sum = 0;
    for (int32_t i = 0; i < keyText->length; ++i) sum = static_cast<uint8_t>(sum * 31 + keyText->pointer[i]);
    return sum;
}
int createTokens(void *, void *tokens, void *, const MIGRtpsGuid *source, const MIGRtpsGuid *destination)
{
    if (g->failCreate) return 0;
    auto *t = static_cast<TokenSample *>(tokens);
    for (int i = 0; i < 16; ++i) t->key[i] = static_cast<uint8_t>(0xA0 + i);
    t->source = *source;
    t->destination = *destination;
    return 1;
}
/* Encoded tokens: one check octet of the key text, then the 16 key octets. */
int encodeTokens(void *, REDABuffer *out, const void *tokens, const REDABuffer *keyText)
{
    g->encodeCapacities.push_back(out->length);
    g->keyLengths.push_back(keyText->length);
    if (out->pointer == nullptr) {
        out->length = 17;
        return 1;
    }
    if (out->length < 17) return 0;
    out->pointer[0] = static_cast<char>(keyCheck(keyText));
    std::memcpy(out->pointer + 1, static_cast<const TokenSample *>(tokens)->key, 16);
    out->length = 17;
    return 1;
}
int decodeTokens(void *, void *tokens, const REDABuffer *in, const REDABuffer *keyText)
{
    if (in->length != 17 || static_cast<uint8_t>(in->pointer[0]) != keyCheck(keyText)) return 0;
    std::memcpy(static_cast<TokenSample *>(tokens)->key, in->pointer + 1, 16);
    return 1;
}
int setTokens(void *, void *, const void *tokens)
{
    const auto *t = static_cast<const TokenSample *>(tokens);
    g->installed.assign(t->key, t->key + 16);
    return 1;
}
void *getChannelSample(void *, int32_t kind)
{
    if (kind != PRES_WRITERHISTORYDRIVER_CHANNEL_SAMPLE_KIND_TOKENS || g->outstanding >= 2) return nullptr;
    return &g->samples[g->outstanding++];
}
int returnChannelSample(void *, void *)
{
    --g->outstanding;
    return 1;
}
int32_t increaseEpoch(void *) { return ++g->epoch; }

const PRESWriterHistoryDriverSecurityOperations kOperations = {
    encodedSize, encode, decode, sign, createTokens, encodeTokens, decodeTokens, setTokens};

/* A participant with or without security operations, and a crypto handle. */
struct Security {
    explicit Security(bool withOperations)
    {
        participant.operations = withOperations ? &kOperations : nullptr;
        participant.getChannelSample = getChannelSample;
        participant.returnChannelSample = returnChannelSample;
        participant.guidPrefix[0] = 0x11;
        participant.guidPrefix[1] = 0x22;
        participant.guidPrefix[2] = 0x33;
        participant.increaseSessionEpoch = increaseEpoch;
        context.participant = &participant;
        context.cryptoHandle = withOperations ? &handle : nullptr;
    }
    PRESWriterHistoryDriverSecurityParticipant participant{};
    PRESWriterHistoryDriverSecurityContext context{};
    int handle = 7;
};

class Protection : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        g = &doubles;
        stand.type.serializeFnc = serializeValue;
        stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    }
    PRESWriterHistoryDriver *make(bool withOperations)
    {
        security = std::make_unique<Security>(withOperations);
        PRESWriterHistoryDriver *d = stand.create(1, 0, &security->context);
        if (d != nullptr) {
            EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        }
        return d;
    }
    /* A protected batching writer of the stand-in value (8-octet samples)
     * whose batches hold maxSamples. */
    PRESWriterHistoryDriver *makeBatching(int32_t maxSamples);
    /* One batched write of value. Returns: the driver's result. */
    static int batchWrite(PRESWriterHistoryDriver *d, uint32_t value, int32_t *reason)
    {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        int flushNeeded = -1;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d, reason, nullptr, &flushNeeded, 0, -1, nullptr, nullptr, nullptr, &value, &nil,
            nullptr, 0, 0, nullptr, nullptr);
    }
    /* Flushes d's batch. Returns: the closed batch sample, whose loan the
     * caller gives back, or NULL (a failure recorded). */
    static WriterHistorySessionSample *flushOne(PRESWriterHistoryDriver *d)
    {
        void *out[1] = {};
        int32_t sessions[1] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        const int ok = PRESWriterHistoryDriver_flush(d, &reason, nullptr, nullptr, out, &count,
                                                     sessions, nullptr, 1, nullptr);
        EXPECT_EQ(ok, 1) << "reason " << reason;
        EXPECT_EQ(count, 1u);
        return ok && count == 1 ? static_cast<WriterHistorySessionSample *>(out[0]) : nullptr;
    }
    Doubles doubles;
    Stand stand{false};
    std::unique_ptr<Security> security;
};

std::vector<uint8_t> octets(const char *p, int32_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

/* Encoding: an exact fit succeeds; one octet short is 3 without a line; a
 * failing or over-reporting operation is 2 with its line. */
TEST_F(Protection, EncodeChecksTheSizeFirstAndTheResultAfter)
{
    Security s(true);
    const char plain[8] = {0, 1, 0, 0, 1, 2, 3, 4};
    const REDABuffer in = {8, const_cast<char *>(plain)};
    struct Case {
        const char *name;
        int32_t capacity;
        int failEncode, overReport;
        int expected;
        const char *line; /* nullptr: none */
    };
    const Case cases[] = {
        {"exact", 12, 0, 0, 0, nullptr},
        {"one short", 11, 0, 0, 3, nullptr},
        {"failed", 12, 1, 0, 2, "!security function transform_outgoing_serialized_data"},
        {"over-reported", 12, 0, 1, 2, "encoded serialized data size exceeds max. buffer size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles.failEncode = c.failEncode;
        doubles.overReport = c.overReport;
        char buffer[16] = {};
        REDABuffer out = {c.capacity, buffer};
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriverSecurity_encode(&s.context, &out, &in, &s.handle), c.expected);
        if (c.line == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
            EXPECT_TRUE(log.contains("[Local Participant: 11 22 33]")) << log.text();
        }
        EXPECT_EQ(out.length, c.expected == 0 ? 12 : 0);
        if (c.expected == 0) {
            EXPECT_EQ(static_cast<uint8_t>(buffer[4 + 4]), 1 ^ kXor);
        }
    }
}

/* The digest leaves out the 4-octet header; nothing under 5 octets is the
 * digest of nothing. */
TEST_F(Protection, DigestWithoutTheHeader)
{
    JIXOsapiHash empty{}, four{};
    JIXOsapiHash_computeMd5(&empty, nullptr, 0);
    const char payload[8] = {9, 9, 9, 9, 1, 2, 3, 4};
    JIXOsapiHash_computeMd5(&four, payload + 4, 4);
    struct Case {
        const char *name;
        REDABuffer data;
        const JIXOsapiHash *expected;
    };
    const Case cases[] = {
        {"no pointer", {8, nullptr}, &empty},
        {"length 0", {0, const_cast<char *>(payload)}, &empty},
        {"length 3", {3, const_cast<char *>(payload)}, &empty},
        {"header only", {4, const_cast<char *>(payload)}, &empty},
        {"negative", {-5, const_cast<char *>(payload)}, &empty},
        {"data", {8, const_cast<char *>(payload)}, &four},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JIXOsapiHash digest{};
        PRESWriterHistoryDriver_getSampleHash(nullptr, &digest, &c.data);
        EXPECT_EQ(octets(reinterpret_cast<const char *>(digest.value), 16),
                  octets(reinterpret_cast<const char *>(c.expected->value), 16));
        EXPECT_EQ(digest.length, 16);
    }
}

/* Without security operations the value is "Test" (warned once per driver)
 * and the epoch still rises; with them the signer signs the marshalled
 * epoch (sign-extended), nonce, status bits 0-1 and digest. */
TEST_F(Protection, Signatures)
{
    stand.property.sessionNonce[0] = 0x78;
    stand.property.sessionNonce[1] = 0x56;
    stand.property.sessionNonce[2] = 0x34;
    stand.property.sessionNonce[3] = 0x12;
    PRESWriterHistoryDriver *d = make(false);
    ASSERT_NE(d, nullptr);
    PRESSampleSignature sig;
    {
        const int saved = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_WARN | JIX_LOG_BIT_EXCEPTION;
        LogCapture log;
        ASSERT_EQ(PRESWriterHistoryDriver_generateSampleSignature(d, &sig, 2, nullptr), 1);
        ASSERT_EQ(PRESWriterHistoryDriver_generateSampleSignature(d, &sig, 2, nullptr), 1);
        PRESLog_g_instrumentationMask = saved;
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_TRUE(log.contains("Test")) << log.text();
    }
    EXPECT_EQ(sig.length, 4u);
    EXPECT_EQ(octets(reinterpret_cast<const char *>(sig.value), 4), octets("Test", 4));
    EXPECT_EQ(doubles.epoch, 0);
    EXPECT_EQ(sig.epoch, 0u);
    EXPECT_EQ(sig.nonce, 0x12345678u);

    security->participant.operations = &kOperations;
    doubles.epoch = -2;
    JIXOsapiHash digest{};
    JIXOsapiHash_computeMd5(&digest, "abcd", 4);
    ASSERT_EQ(PRESWriterHistoryDriver_generateSampleSignature(d, &sig, 0x10007, &digest), 1);
    EXPECT_EQ(sig.epoch, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(sig.length, 6u);
    EXPECT_EQ(octets(reinterpret_cast<const char *>(sig.value), 6), octets("SIGNED", 6));
    std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x12, 0x34, 0x56, 0x78, 0, 0, 0, 3};
    expected.insert(expected.end(), digest.value, digest.value + 16);
    EXPECT_EQ(doubles.signedData, expected);

    doubles.failSign = 1;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_generateSampleSignature(d, &sig, 0, nullptr), 0);
    EXPECT_TRUE(log.contains("PRESWriterHistoryDriverSecurity_sign")) << log.text();
    EXPECT_TRUE(log.contains("private_sign")) << log.text();
    EXPECT_TRUE(log.contains("!sign buffer")) << log.text();
}

/* The preallocated buffer serves requests up to its size; one octet more is
 * a heap buffer that return frees (AddressSanitizer sees no leak). */
TEST_F(Protection, ScratchBuffers)
{
    PRESWriterHistoryDriver *d = make(true);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->preallocatedSampleBuffer, nullptr);
    EXPECT_EQ(d->preallocatedSize, 68); /* 64 + the header of the transform, rounded to 4 */
    char *exact = PRESWriterHistoryDriver_getSampleBufferWithSize(d, d->preallocatedSize, 0);
    EXPECT_EQ(exact, d->preallocatedSampleBuffer);
    PRESWriterHistoryDriver_returnSampleBuffer(d, exact);
    char *larger = PRESWriterHistoryDriver_getSampleBufferWithSize(d, d->preallocatedSize + 1, 0);
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, d->preallocatedSampleBuffer);
    std::memset(larger, 1, static_cast<size_t>(d->preallocatedSize + 1));
    PRESWriterHistoryDriver_returnSampleBuffer(d, larger);
    char *batch = PRESWriterHistoryDriver_getSampleBufferWithSize(d, 8, 1); /* no batch buffer */
    ASSERT_NE(batch, nullptr);
    EXPECT_NE(batch, d->preallocatedSampleBuffer);
    PRESWriterHistoryDriver_returnSampleBuffer(d, batch);
}

/* A protected write stores the encoded payload, whose decoded view is the
 * plain serialized sample; with signatures the list carries 0x8019 with
 * the signer's value. Without a crypto handle the view is the stored
 * stream itself. */
TEST_F(Protection, ProtectedWriteAndItsDecodedView)
{
    stand.property.computeSampleSignature = 1;
    PRESWriterHistoryDriver *d = make(true);
    ASSERT_NE(d, nullptr);
    d->smallestSendWindow = 0;
    const uint32_t value = 0x11223344;
    void *samples[1] = {};
    uint32_t count = 0;
    int32_t reason = -1;
    const JIXNtpTime ts = {1, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                               nullptr, &value, nullptr, &ts, 0, 0, nullptr, nullptr),
              1);
    ASSERT_EQ(count, 1u);
    auto *s = static_cast<WriterHistorySessionSample *>(samples[0]);
    const REDABuffer &stored = s->serializedData[0].buffer;
    const std::vector<uint8_t> plain = {0, 1, 0, 0, 0x44, 0x33, 0x22, 0x11};
    std::vector<uint8_t> encoded = {8, 0, 0, 0};
    for (uint8_t b : plain) encoded.push_back(b ^ kXor);
    EXPECT_EQ(octets(stored.pointer, stored.length), encoded);
    /* the list: the signature parameter, then the sentinel */
    const std::vector<uint8_t> list = octets(s->inlineQos.pointer, s->inlineQos.length);
    ASSERT_GE(list.size(), 4u + 24u + 4u);
    EXPECT_EQ(list[0], 0x19);
    EXPECT_EQ(list[1], 0x80);
    EXPECT_EQ(octets(reinterpret_cast<const char *>(list.data()) + 4 + 16, 6), octets("SIGNED", 6));
    EXPECT_EQ(std::vector<uint8_t>(list.end() - 4, list.end()), (std::vector<uint8_t>{1, 0, 0, 0}));
    /* The signed digest is that of the plain data without its header. */
    JIXOsapiHash digest{};
    JIXOsapiHash_computeMd5(&digest, plain.data() + 4, 4);
    ASSERT_EQ(doubles.signedData.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(doubles.signedData.begin() + 16, doubles.signedData.end()),
              std::vector<uint8_t>(digest.value, digest.value + 16));

    JIXCdrStream storedStream, scratch;
    JIXCdrStream_init(&storedStream);
    JIXCdrStream_attachBuffer(&storedStream, stored.pointer, stored.length);
    storedStream.encapsulationId = JIX_CDR_ENCAPSULATION_ID_CDR_LE;
    JIXCdrStream *view = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_assertDecodedStream(d, &view, &scratch, &storedStream), 1);
    EXPECT_EQ(view, &scratch);
    EXPECT_EQ(octets(view->buffer, static_cast<int32_t>(view->bufferLength)), plain);
    EXPECT_EQ(view->encapsulationId, JIX_CDR_ENCAPSULATION_ID_CDR_LE);
    PRESWriterHistoryDriver_returnDecodingBuffers(d);
    EXPECT_EQ(d->decodingBuffer, nullptr);
    /* failures hold nothing */
    for (int failure = 0; failure < 2; ++failure) {
        SCOPED_TRACE(failure);
        doubles.failDecode = failure == 0;
        doubles.overReport = failure == 1;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_assertDecodedStream(d, &view, &scratch, &storedStream), 0);
        EXPECT_EQ(d->decodingBuffer, nullptr);
        EXPECT_TRUE(log.contains(failure == 0 ? "decode_serialized_data"
                                              : "decoded serialized data size exceeds max. buffer size"))
            << log.text();
    }
    doubles.failDecode = doubles.overReport = 0;
    PRESWriterHistoryDriver_finish(d, samples[0], nullptr);

    d->securityContext.cryptoHandle = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_assertDecodedStream(d, &view, &scratch, &storedStream), 1);
    EXPECT_EQ(view, &storedStream);
    EXPECT_EQ(d->decodingBuffer, nullptr);
    d->securityContext.cryptoHandle = &security->handle;
}

/* The stand-in type when its largest sample is its only value: the 4-octet
 * header and the uint32. */
uint32_t valueOnlyMaxSizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 8; }

/* A protected writer sizes its history's buffers to the encoded form of
 * its largest sample, whether the type or the settings give that size, so
 * a sample of that size is stored; an unprotected writer keeps the plain
 * size. */
TEST_F(Protection, TheLargestSampleFitsTheHistoryOfAProtectedWriter)
{
    struct Case {
        const char *name;
        int32_t configured; /* -1: the type's */
        bool withOperations;
        uint32_t expectedSize;
    };
    const Case cases[] = {
        {"type's largest, protected", -1, true, 12},
        {"configured largest, protected", 8, true, 12},
        {"type's largest, unprotected", -1, false, 8},
        {"configured largest, unprotected", 8, false, 8},
    };
    const std::vector<uint8_t> plain = {0, 1, 0, 0, 0x44, 0x33, 0x22, 0x11};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESWriterHistoryDriver_delete(stand.driver);
        stand.driver = nullptr;
        stand.type.getSerializedSampleMaxSizeFnc =
            c.configured < 0 ? valueOnlyMaxSizeOf : maxSizeOf;
        stand.property.largestSerializedSample = c.configured;
        PRESWriterHistoryDriver *d = make(c.withOperations);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->sampleSizes[0].maxSize, c.expectedSize);
        EXPECT_EQ(d->largestSample, static_cast<int32_t>(c.expectedSize));
        if (c.withOperations) {
            EXPECT_EQ(d->preallocatedSize, 12);
        }
        d->smallestSendWindow = 0;
        const uint32_t value = 0x11223344;
        void *samples[1] = {};
        uint32_t count = 0;
        int32_t reason = -1;
        const JIXNtpTime ts = {1, 0};
        LogCapture log;
        ASSERT_EQ(
            PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                             nullptr, &value, nullptr, &ts, 0, 0, nullptr, nullptr),
            1)
            << log.text();
        ASSERT_EQ(count, 1u);
        const REDABuffer &stored =
            static_cast<WriterHistorySessionSample *>(samples[0])->serializedData[0].buffer;
        std::vector<uint8_t> expected = plain;
        if (c.withOperations) {
            expected = {8, 0, 0, 0};
            for (uint8_t b : plain) expected.push_back(b ^ kXor);
        }
        EXPECT_EQ(octets(stored.pointer, stored.length), expected);
        PRESWriterHistoryDriver_finish(d, samples[0], nullptr);
    }
}

/* A protected batching writer's batch holds its sample limit of largest
 * samples: the batch data limit follows the encoded size. */
PRESWriterHistoryDriver *Protection::makeBatching(int32_t maxSamples)
{
    stand.type.getSerializedSampleMaxSizeFnc = valueOnlyMaxSizeOf;
    stand.property.sendWindowSize = 0;
    stand.property.batch.enable = 1;
    stand.property.batch.maxSamples = maxSamples;
    stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    return make(true);
}

TEST_F(Protection, AProtectedBatchHoldsItsSampleLimitOfLargestSamples)
{
    PRESWriterHistoryDriver *d = makeBatching(2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->largestSample, 12);
    EXPECT_EQ(d->historyProperty.maxBatchSerializedSize, (12 - 4) * 2 + 4);
    std::vector<uint8_t> data = {0, 1, 0, 0};
    for (uint32_t value : {0x11223344u, 0x55667788u}) {
        SCOPED_TRACE(value);
        int32_t reason = 0;
        LogCapture log;
        ASSERT_EQ(batchWrite(d, value, &reason), 1) << "reason " << reason << " " << log.text();
        const std::vector<uint8_t> encoded = {4, 0, 0, 0};
        data.insert(data.end(), encoded.begin(), encoded.end());
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>((value >> (8 * i)) ^ kXor));
    }
    WriterHistorySessionSample *batch = flushOne(d);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->batchStatus->sampleCount, 2);
    const REDABuffer &stored = batch->serializedData[0].buffer;
    EXPECT_EQ(octets(stored.pointer, stored.length), data);
    PRESWriterHistoryDriver_finish(d, batch, nullptr);
}

/* A protected batching writer encodes each batched sample through its own
 * preallocated scratch buffer, the size of the single-sample one: a write
 * into a batch in progress takes nothing from the heap, so it also
 * succeeds when the heap has nothing to give. */
TEST_F(Protection, AProtectedBatchedWriteTakesNoHeapBuffer)
{
    PRESWriterHistoryDriver *d = makeBatching(3);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->preallocatedBatchBuffer, nullptr);
    EXPECT_NE(d->preallocatedBatchBuffer, d->preallocatedSampleBuffer);
    char *scratch = PRESWriterHistoryDriver_getSampleBufferWithSize(d, d->preallocatedSize, 1);
    EXPECT_EQ(scratch, d->preallocatedBatchBuffer);
    PRESWriterHistoryDriver_returnSampleBuffer(d, scratch);
    for (uint32_t value : {0x11223344u, 0x55667788u, 0x99AABBCCu}) {
        SCOPED_TRACE(value);
        const bool first = value == 0x11223344u; /* begins the batch through the plug-in */
        int32_t reason = 0;
        LogCapture log;
        if (!first) JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
        const int ok = batchWrite(d, value, &reason);
        const int untouched = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        EXPECT_EQ(ok, 1) << "reason " << reason << " " << log.text();
        if (!first) {
            EXPECT_EQ(untouched, 1) << "the batched write allocated";
        }
    }
    WriterHistorySessionSample *batch = flushOne(d);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->batchStatus->sampleCount, 3);
    PRESWriterHistoryDriver_finish(d, batch, nullptr);
}

/* Local tokens: the GUID prefix with entity id 2 both ways, the length
 * query with a NULL buffer, the second call with the length it reported,
 * the key text's length + 1; the channel sample comes back on every path;
 * a different key text fails with the key-material message. */
TEST_F(Protection, LocalCryptoTokens)
{
    PRESWriterHistoryDriver *d = make(true);
    ASSERT_NE(d, nullptr);
    VEXA_WriterHistory_Property property{};
    void *sample = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getCryptoTokens(d, &sample, &property, "secret"), 1);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(doubles.outstanding, 1);
    EXPECT_EQ(property.cryptoTokens.length, 17);
    EXPECT_EQ(doubles.encodeCapacities, (std::vector<int32_t>{0, 17}));
    EXPECT_EQ(doubles.keyLengths, (std::vector<int32_t>{7, 7}));
    const auto *t = static_cast<TokenSample *>(sample);
    const MIGRtpsGuid self = {0x11, 0x22, 0x33, 2};
    EXPECT_EQ(MIGRtpsGuid_compare(&t->source, &self), 0);
    EXPECT_EQ(MIGRtpsGuid_compare(&t->destination, &self), 0);
    const VEXA_WriterHistory_CryptoTokens stored = {property.cryptoTokens.length, nullptr};
    std::vector<uint8_t> copy(property.cryptoTokens.value, property.cryptoTokens.value + 17);
    PRESWriterHistoryDriver_returnCryptoTokens(d, &property, sample);
    EXPECT_EQ(property.cryptoTokens.value, nullptr);
    EXPECT_EQ(doubles.outstanding, 0);

    VEXA_WriterHistory_CryptoTokens kept = {stored.length, copy.data()};
    ASSERT_EQ(PRESWriterHistoryDriver_setCryptoTokens(d, &kept, "secret"), 1);
    EXPECT_EQ(doubles.installed.size(), 16u);
    EXPECT_EQ(doubles.outstanding, 0);
    {
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_setCryptoTokens(d, &kept, "other"), 0);
        EXPECT_TRUE(log.contains("Possible wrong value for dds.data_writer.history.key_material_key"))
            << log.text();
        EXPECT_EQ(doubles.outstanding, 0);
    }
    /* Without a key text of its own nothing is encoded or decoded: a key
     * every build shares would protect nothing. */
    struct NoKey {
        const char *name;
        const char *keyText;
    };
    const NoKey noKeys[] = {{"no key text", nullptr}, {"an empty key text", ""}};
    for (const NoKey &c : noKeys) {
        SCOPED_TRACE(c.name);
        const size_t encodes = doubles.encodeCapacities.size();
        const size_t keys = doubles.keyLengths.size();
        doubles.installed.clear();
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_getCryptoTokens(d, &sample, &property, c.keyText), 0);
        EXPECT_EQ(sample, nullptr);
        EXPECT_EQ(property.cryptoTokens.value, nullptr);
        EXPECT_EQ(property.cryptoTokens.length, 0);
        EXPECT_EQ(PRESWriterHistoryDriver_setCryptoTokens(d, &kept, c.keyText), 0);
        EXPECT_EQ(doubles.encodeCapacities.size(), encodes) << "nothing encoded";
        EXPECT_EQ(doubles.keyLengths.size(), keys) << "no key handed to the plug-in";
        EXPECT_TRUE(doubles.installed.empty()) << "nothing installed";
        EXPECT_EQ(doubles.outstanding, 0);
        EXPECT_TRUE(log.contains("dds.data_writer.history.key_material_key not set")) << log.text();
    }
    /* a failed creation gives the sample back */
    doubles.failCreate = 1;
    EXPECT_EQ(PRESWriterHistoryDriver_getCryptoTokens(d, &sample, &property, "secret"), 0);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(property.cryptoTokens.value, nullptr);
    EXPECT_EQ(doubles.outstanding, 0);
}

/* Over the database history: a secure writer's history keeps its tokens;
 * re-created with the same key text it installs them, with another key
 * text, none, or without security creation fails with its message. */
TEST(WriterHistoryDriverStoredTokens, CreationMatchesTheHistorysTokens)
{
    Doubles doubles;
    g = &doubles;
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    Stand stand(true);
    stand.type.serializeFnc = serializeValue;
    stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    Security secure(true), plain(false);
    stand.property.keyMaterial = "secret";
    ASSERT_NE(stand.create(1, 0, &secure.context), nullptr);
    EXPECT_EQ(doubles.outstanding, 0);
    PRESWriterHistoryDriver_delete(stand.driver);
    stand.driver = nullptr;
    struct Case {
        const char *name;
        Security *security;
        const char *keyText;
        bool created;
        const char *line;
    };
    const Case cases[] = {
        {"same key", &secure, "secret", true, nullptr},
        {"other key", &secure, "other", false,
         "Possible wrong value for dds.data_writer.history.key_material_key"},
        {"no key", &secure, nullptr, false, "dds.data_writer.history.key_material_key not set"},
        {"no security", &plain, "secret", false,
         "not using security, but retrieved non-empty crypto tokens"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles.installed.clear();
        stand.property.keyMaterial = c.keyText;
        LogCapture log;
        PRESWriterHistoryDriver *d = stand.create(1, 0, &c.security->context);
        EXPECT_EQ(d != nullptr, c.created) << log.text();
        if (c.created) {
            EXPECT_EQ(doubles.installed.size(), 16u);
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
        EXPECT_EQ(doubles.outstanding, 0);
        PRESWriterHistoryDriver_delete(d);
        stand.driver = nullptr;
    }
}

/* Secure creation over the database history (encoded-sample buffer, fresh
 * tokens and their buffer, the stored tokens installed) with allocation
 * failures at every step: NULL with a line, nothing held (the channel's
 * samples back, no leak under AddressSanitizer). */
TEST(WriterHistoryDriverStoredTokens, AllocationFailureSweepOfSecureCreation)
{
    Doubles doubles;
    g = &doubles;
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    Stand stand(true);
    Security secure(true);
    stand.property.keyMaterial = "secret";
    for (int round = 0; round < 2; ++round) { /* a new history, then one with tokens */
        SCOPED_TRACE(round);
        for (jixtest::AllocationFailureSweep sweep("secure driver creation"); sweep.next();) {
            LogCapture log;
            sweep.arm();
            PRESWriterHistoryDriver *d = stand.create(1, 0, &secure.context);
            if (sweep.disarm()) {
                ASSERT_NE(d, nullptr);
            } else {
                EXPECT_EQ(d, nullptr) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
            }
            EXPECT_EQ(doubles.outstanding, 0) << "step " << sweep.step();
            PRESWriterHistoryDriver_delete(d);
            stand.driver = nullptr;
        }
    }
}

}  // namespace

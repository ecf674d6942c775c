/* XorSubmessageTransform: the submessage and message slots of a
 * PeerSecuritySuite's crypto plug-in, for tests that follow protected
 * traffic from one participant to another over real sockets. It is NOT a
 * cipher and protects nothing: it XORs the plain octets with octets
 * derived from the key id of the crypto tokens, so that a test sees the
 * plain octets leave only in transformed form and come back whole.
 *
 * A submessage of a local endpoint (its crypto handle given to the encode
 * slot, its key id set when it made its tokens) goes out as three
 * submessages, each little-endian:
 *   SEC_PREFIX  (0x31): "XOR0", the key id, the category (2 writer, 1 reader);
 *   SEC_BODY    (0x30): the plain length, the XORed plain octets padded to 4;
 *   SEC_POSTFIX (0x32): the sum of the plain octets, checked on decoding.
 * Preprocessing finds the remote endpoint's handle by the key id (its
 * tokens set on this side); decoding checks that a handle it is given
 * holds that key id and the sum, and writes the plain submessage back.
 * A whole message (keyed by the local participant's handle) goes out as
 * its RTPS header, then SRTPS_PREFIX (0x33, as SEC_PREFIX with category
 * 0), a SEC_BODY of the whole plain message and SRTPS_POSTFIX (0x34);
 * its decoding checks the key id of the sending participant's handle.
 * What has no key yet encodes nothing (the slot fails, so the generator
 * drops it), and what comes of an unknown key is dropped on receipt: the
 * protocols repeat both later.
 *
 * Threads: the slots run on the participants' threads at once; the suite
 * guards its keys and the counters are atomic. */
#ifndef TESTS_PRESENTATION_XORSUBMESSAGETRANSFORM_H
#define TESTS_PRESENTATION_XORSUBMESSAGETRANSFORM_H

#include "PeerSecuritySuite.h"

#include "presentation/PsServiceSecurityForward.h"
#include "transport/Transport.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace xor_transform {

constexpr uint8_t kSecBody = 0x30;
constexpr uint8_t kSecPrefix = 0x31;
constexpr uint8_t kSecPostfix = 0x32;
constexpr uint8_t kSrtpsPrefix = 0x33;
constexpr uint8_t kSrtpsPostfix = 0x34;
constexpr char kMagic[4] = {'X', 'O', 'R', '0'};

/* What the slots tally in their suite: "encoded", "encoded without key",
 * "decoded", "unknown key" and "refused" (malformed, a wrong handle or
 * sum). */

inline uint8_t keyOctet(uint32_t keyId, size_t i)
{
    const uint8_t k = static_cast<uint8_t>(keyId >> (8 * (i % 4)));
    return k != 0 ? k : 0x5a; /* every octet changes */
}

inline void put32(std::string *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

inline uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void putHeader(std::string *out, uint8_t id, size_t length)
{
    out->push_back(static_cast<char>(id));
    out->push_back(0x01); /* little-endian */
    out->push_back(static_cast<char>(length & 0xff));
    out->push_back(static_cast<char>(length >> 8));
}

inline uint32_t sumOf(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = sum * 31u + p[i];
    return sum;
}

/* The parts of a transformed submessage; false when malformed. */
struct Parsed {
    uint32_t keyId;
    uint32_t category;
    uint32_t plainLength;
    const uint8_t *body; /* XORed octets */
    uint32_t sum;
};

/* in holds the prefix from offset skip (the message header before it). */
inline bool parse(const REDABuffer &in, Parsed *out, size_t skip = 0, uint8_t prefix = kSecPrefix,
                  uint8_t postfix = kSecPostfix)
{
    const size_t all = in.length > 0 ? static_cast<size_t>(in.length) : 0;
    if (all < skip) return false;
    const auto *p = reinterpret_cast<const uint8_t *>(in.pointer) + skip;
    const size_t n = all - skip;
    /* prefix 4 + 12, body 4 + 4 + padded, postfix 4 + 4 */
    if (n < 32 || p[0] != prefix || (p[2] | p[3] << 8) != 12 ||
        std::memcmp(p + 4, kMagic, 4) != 0 || p[16] != kSecBody) {
        return false;
    }
    out->keyId = get32(p + 8);
    out->category = get32(p + 12);
    const size_t bodyLength = p[18] | p[19] << 8;
    if (bodyLength < 4 || 20 + bodyLength + 8 > n) return false;
    out->plainLength = get32(p + 20);
    if (out->plainLength > bodyLength - 4) return false;
    out->body = p + 24;
    const uint8_t *post = p + 20 + bodyLength;
    if (post[0] != postfix || (post[2] | post[3] << 8) != 4) return false;
    out->sum = get32(post + 4);
    return true;
}

/* Appends the transformed form of plain under keyId: prefix, body and
 * postfix. */
inline void transform(std::string *out, const std::string &plain, uint32_t keyId, uint32_t category,
                      uint8_t prefix, uint8_t postfix)
{
    const size_t padded = (plain.size() + 3) & ~size_t{3};
    putHeader(out, prefix, 12);
    out->append(kMagic, 4);
    put32(out, keyId);
    put32(out, category);
    putHeader(out, kSecBody, 4 + padded);
    put32(out, static_cast<uint32_t>(plain.size()));
    for (size_t i = 0; i < padded; ++i) {
        const uint8_t c = i < plain.size() ? static_cast<uint8_t>(plain[i]) : 0;
        out->push_back(static_cast<char>(c ^ keyOctet(keyId, i)));
    }
    putHeader(out, postfix, 4);
    put32(out, sumOf(reinterpret_cast<const uint8_t *>(plain.data()), plain.size()));
}

inline std::string gathered(const void *input, uint32_t count)
{
    const auto *list = static_cast<const VEXA_Transport_Buffer *>(input);
    std::string plain;
    for (uint32_t i = 0; i < count; ++i) plain.append(list[i].pointer, list[i].length);
    return plain;
}

/* Writes parsed's plain octets into out, checking their sum. */
inline bool restore(const Parsed &parsed, REDABuffer *out)
{
    auto *plain = reinterpret_cast<uint8_t *>(out->pointer);
    for (uint32_t i = 0; i < parsed.plainLength; ++i) {
        plain[i] = parsed.body[i] ^ keyOctet(parsed.keyId, i);
    }
    if (sumOf(plain, parsed.plainLength) != parsed.sum) return false;
    out->length = static_cast<int32_t>(parsed.plainLength);
    return true;
}

/* The encode slot of one category. */
template <uint32_t Category>
int encode(PRESParticipant *p, const void *input, void *output, uint32_t count, void *cryptoHandle,
           const void *, int32_t)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    if (!s.isLive(cryptoHandle, "endpoint")) {
        s.surprise("encode with a handle that is no endpoint's");
        return 0;
    }
    const uint32_t keyId = s.keyOf(cryptoHandle);
    if (keyId == 0) {
        s.tally("encoded without key");
        return 0;
    }
    std::string out;
    transform(&out, gathered(input, count), keyId, Category, kSecPrefix, kSecPostfix);
    auto *o = static_cast<REDABuffer *>(output);
    std::memcpy(o->pointer, out.data(), out.size());
    o->length = static_cast<int32_t>(out.size());
    s.tally("encoded");
    return 1;
}

inline int32_t preprocess(PRESParticipant *p, int32_t *category, void **first, void **second,
                          const REDABuffer *in, void *, void *remoteParticipant)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    Parsed parsed;
    if (!parse(*in, &parsed) || (parsed.category != 1 && parsed.category != 2)) {
        s.tally("refused");
        return 0;
    }
    void *remote = s.handleOfKey(parsed.keyId);
    if (remote == nullptr) {
        s.tally("unknown key");
        return 0;
    }
    *category = static_cast<int32_t>(parsed.category);
    *first = remote;
    *second = remoteParticipant;
    return 1;
}

/* The decode slots; one of the two handles is the remote endpoint's. */
inline int decode(PRESParticipant *p, REDABuffer *out, const REDABuffer *in, void *one, void *other)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    Parsed parsed;
    if (!parse(*in, &parsed) || (s.keyOf(one) != parsed.keyId && s.keyOf(other) != parsed.keyId)) {
        s.tally("refused");
        return 0;
    }
    if (!restore(parsed, out)) {
        s.tally("refused");
        return 0;
    }
    s.tally("decoded");
    return 1;
}

/* The whole-message slots: encoded with the local participant's handle,
 * decoded with the sending participant's. */
inline int encodeMessage(PRESParticipant *p, const void *input, void *output, uint32_t count,
                         void *cryptoHandle, const void *, int32_t)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    const uint32_t keyId = s.keyOf(cryptoHandle);
    if (keyId == 0) {
        s.tally("message encoded without key");
        return 0;
    }
    const std::string plain = gathered(input, count);
    if (plain.size() < 20) {
        s.surprise("a message without its header");
        return 0;
    }
    std::string out = plain.substr(0, 20);
    transform(&out, plain, keyId, 0, kSrtpsPrefix, kSrtpsPostfix);
    auto *o = static_cast<REDABuffer *>(output);
    std::memcpy(o->pointer, out.data(), out.size());
    o->length = static_cast<int32_t>(out.size());
    s.tally("message encoded");
    return 1;
}

inline int decodeMessage(PRESParticipant *p, REDABuffer *out, const REDABuffer *in, void *,
                         void *remote)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    Parsed parsed;
    if (!parse(*in, &parsed, 20, kSrtpsPrefix, kSrtpsPostfix) || s.keyOf(remote) != parsed.keyId ||
        !restore(parsed, out)) {
        s.tally("message refused");
        return 0;
    }
    s.tally("message decoded");
    return 1;
}

/* Fills the slots of suite: encoding of both endpoint kinds and of whole
 * messages, preprocessing and decoding. */
inline void install(PeerSecuritySuite *suite)
{
    PRESTrustPluginsForwarder *t = suite->slots();
    peer_security::setSlot(t, PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, &encode<2>);
    peer_security::setSlot(t, PRES_TRUST_SLOT_ENCODE_DATAREADER_SUBMESSAGE, &encode<1>);
    peer_security::setSlot(t, PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE, &encodeMessage);
    peer_security::setSlot(t, PRES_TRUST_SLOT_PREPROCESS_INTERCEPTOR_SUBMSG, &preprocess);
    peer_security::setSlot(t, PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAWRITER_SUBMESSAGE, &decode);
    peer_security::setSlot(t, PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAREADER_SUBMESSAGE, &decode);
    peer_security::setSlot(t, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, &decodeMessage);
}

}  // namespace xor_transform

#endif

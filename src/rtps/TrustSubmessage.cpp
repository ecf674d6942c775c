/* MIGRtpsTrustSubmessage: wrapper headers, slots and checks. */
#include "rtps/TrustSubmessage.h"

#include <cstring>

namespace {

// Builds and parses wrapper submessages as a 4-octet header followed by content padded to a
// multiple of 4, so 5 octets asked for take 8. The write functions append at out->length and move
// it on, so their call order is the order on the wire. The read functions leave the input where it
// is and return the octets used, or 0, and the caller steps forward by that result. Content passes
// through slots that point into the caller's buffer.
inline int round4(int n) { return (n + 3) & ~3; }

/* Writes the 4-octet header at the output offset and moves the offset past
 * it and L content octets; returns the header's address. */
uint8_t *writeHeader(REDABuffer *out, uint8_t id, int length)
{
    auto *h = reinterpret_cast<uint8_t *>(out->pointer + out->length);
    h[0] = id;
    h[1] = 0x01;
    h[2] = static_cast<uint8_t>(length);
    h[3] = static_cast<uint8_t>(length >> 8);
    out->length += 4 + length;
    return h;
}

/* Checks the header at in against the expected ids and the input's
 * length. Returns: L, or -1. */
int readHeader(const REDABuffer *in, uint8_t id, uint8_t altId)
{
    // The null and 4-octet tests come first because the octets read below exist only after them.
    if (in == nullptr || in->pointer == nullptr || in->length < 4) return -1;
    const auto *h = reinterpret_cast<const uint8_t *>(in->pointer);
    if (h[0] != id && h[0] != altId) return -1;
    // Bit 0 of the flags gives the byte order: octets 14 00 with the bit set and 00 14 with it
    // clear both read as 20.
    const int length = (h[1] & 0x01) ? (h[2] | (h[3] << 8))
                                     : ((h[2] << 8) | h[3]);
    // With in->length 20, a length of 16 passes and 17 is refused, so a slot never reaches past
    // the input.
    if (length > in->length - 4) return -1;
    return length;
}

void setSlot(REDABuffer *slot, int length, char *pointer)
{
    if (slot == nullptr) return;
    slot->length = length;
    slot->pointer = pointer;
}

}  // namespace

void MIGRtpsTrustSubmessage_serializePrefix(REDABuffer *out, REDABuffer *slot,
                                            const uint8_t first[4],
                                            const uint8_t second[4], int n,
                                            bool rtpsLevel)
{
    // For n = 10 the length is 18 rounded to 20, the slot gets 12 octets and out->length grows by
    // 24.
    const int length = round4(8 + n);
    uint8_t *h = writeHeader(out, rtpsLevel ? MIG_RTPS_SRTPS_PREFIX
                                            : MIG_RTPS_SEC_PREFIX,
                             length);
    std::memcpy(h + 4, first, 4);
    std::memcpy(h + 8, second, 4);
    setSlot(slot, length - 8, reinterpret_cast<char *>(h + 12));
}

void MIGRtpsTrustSubmessage_serializeBody(REDABuffer *out, REDABuffer *slot,
                                          int n)
{
    // The slot reports the padded size, not n: 13 gives a slot of 16.
    const int length = round4(n);
    uint8_t *h = writeHeader(out, MIG_RTPS_SEC_BODY, length);
    setSlot(slot, length, reinterpret_cast<char *>(h + 4));
}

void MIGRtpsTrustSubmessage_serializePostfix(REDABuffer *out,
                                             REDABuffer *slot, int n,
                                             bool rtpsLevel)
{
    const int length = round4(n);
    uint8_t *h = writeHeader(out, rtpsLevel ? MIG_RTPS_SRTPS_POSTFIX
                                            : MIG_RTPS_SEC_POSTFIX,
                             length);
    setSlot(slot, length, reinterpret_cast<char *>(h + 4));
}

int MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(
    uint8_t *out, const uint8_t *rtpsHeader)
{
    out[0] = 0x0c;
    out[1] = 0x01;
    out[2] = 20;
    // The length 20 covers the unused word and the 16 copied octets. The copy starts at header
    // octet 4, past the protocol magic, and takes version, vendor id and GUID prefix.
    out[3] = 0;
    /* Octets 4 to 7 (the unused word) stay as they are. */
    std::memcpy(out + 8, rtpsHeader + 4, 16);
    return 24;
}

int MIGRtpsTrustSubmessage_deserializePrefix(uint8_t words[8],
                                             REDABuffer *slot,
                                             const REDABuffer *in,
                                             bool rtpsLevel)
{
    const uint8_t id = rtpsLevel ? MIG_RTPS_SRTPS_PREFIX : MIG_RTPS_SEC_PREFIX;
    const int length = readHeader(in, id, id);
    // Catches both the -1 of readHeader and a content too short for the two words; words and slot
    // are then untouched.
    if (length < 8) return 0;
    if (words != nullptr) std::memcpy(words, in->pointer + 4, 8);
    setSlot(slot, length - 8, in->pointer + 12);
    return length + 4;
}

int MIGRtpsTrustSubmessage_deserializeBody(REDABuffer *slot,
                                           const REDABuffer *in)
{
    const int length = readHeader(in, MIG_RTPS_SEC_BODY, MIG_RTPS_SEC_BODY);
    // An empty content is valid here and returns 4, so 0 can only mean failure.
    if (length < 0) return 0;
    setSlot(slot, length, in->pointer + 4);
    return length + 4;
}

int MIGRtpsTrustSubmessage_deserializePostfix(REDABuffer *slot,
                                              const REDABuffer *in,
                                              bool rtpsLevel)
{
    const uint8_t id = rtpsLevel ? MIG_RTPS_SRTPS_POSTFIX
                                 : MIG_RTPS_SEC_POSTFIX;
    const int length = readHeader(in, id, id);
    if (length < 0) return 0;
    setSlot(slot, length, in->pointer + 4);
    return length + 4;
}

int MIGRtpsTrustSubmessage_validateInfoSrc(const uint8_t *infoSrc,
                                           const uint8_t *rtpsHeader)
{
    // Compares content only, not id or length; the caller must supply 24 readable octets at
    // infoSrc and 20 at rtpsHeader.
    return std::memcmp(infoSrc + 8, rtpsHeader + 4, 16) == 0 ? 1 : 0;
}

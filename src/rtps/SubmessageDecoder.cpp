/* MIGSubmessageDecoder: readers of received submessage bodies (see the
 * header).
 *
 * Design notes.
 * 1. Every read goes through Reader, which compares the octets asked for
 *    with what remains and, once one read ran short, fails every later
 *    one: a decoder reads its fields in wire order and asks once, at the
 *    end, whether everything fitted.
 * 2. Lengths and counts from the wire are compared with what remains in
 *    64-bit arithmetic before anything is multiplied into a pointer, so a
 *    count near 2^32 can neither wrap nor move a pointer outside the body.
 * 3. The layouts are those the generator's encoders write
 *    (GeneratorControl.cpp, GeneratorData.cpp); the tests decode what the
 *    encoders produced. */
#include "rtps/SubmessageDecoder.h"

#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include <algorithm>

namespace {

/* A bounded cursor over a body. */
struct Reader {
    const char *p;   /* next octet */
    int64_t left;    /* octets after p */
    int little;      /* the body's order */
    int failed;      /* a read ran short */

    int need(int64_t n)
    {
        if (failed || n < 0 || n > left) {
            failed = 1;
            return 0;
        }
        return 1;
    }
    /* Returns: the next n octets, stepped over, or NULL (failed). */
    const char *take(int64_t n)
    {
        if (!need(n)) return nullptr;
        const char *at = p;
        p += n;
        left -= n;
        return at;
    }
    void skip(int64_t n) { take(n); }
    uint32_t u32()
    {
        const char *at = take(4);
        return at != nullptr ? MIGRtpsByteOrder_read32(at, little) : 0;
    }
    uint16_t u16()
    {
        const char *at = take(2);
        return at != nullptr ? MIGRtpsByteOrder_read16(at, little) : 0;
    }
    uint32_t be32()
    {
        const char *at = take(4);
        return at != nullptr ? MIGRtpsByteOrder_readBE32(at) : 0;
    }
    uint16_t be16()
    {
        const char *at = take(2);
        return at != nullptr ? MIGRtpsByteOrder_readBE16(at) : 0;
    }
    REDASequenceNumber sn()
    {
        REDASequenceNumber s;
        s.high = static_cast<int32_t>(u32());
        s.low = u32();
        return s;
    }
};

Reader readerOf(const char *body, int32_t length, int littleEndian)
{
    Reader r;
    r.p = body;
    r.left = body != nullptr && length > 0 ? length : 0;
    r.little = littleEndian != 0;
    r.failed = 0;
    return r;
}

/* The octets consumed from body, or the failure. */
int32_t consumed(const Reader &r, const char *body)
{
    return r.failed ? MIG_SUBMESSAGE_DECODE_SHORT : static_cast<int32_t>(r.p - body);
}

/* numBits and ceil(numBits / 32) words into set; numBits above 256 (read
 * as unsigned) fails the reader. */
void readBits(Reader *r, MIGRtpsBitmap *set)
{
    const uint32_t numBits = r->u32();
    if (r->failed) return;
    if (numBits > static_cast<uint32_t>(MIG_RTPS_BITMAP_MAX_BITS)) {
        r->failed = 1;
        return;
    }
    set->numBits = static_cast<int32_t>(numBits);
    const int words = static_cast<int>((numBits + 31) / 32);
    if (!r->need(4 * words)) return;
    for (int i = 0; i < words; ++i) set->bits[i] = r->u32();
}

/* Moves to the inline QoS offset (never back over the fixed fields) and,
 * with the Q flag, over the parameter list up to its sentinel; the rest of
 * the body is the payload. Returns: 1, or 0 with the reader failed. */
int readInlineQosAndRest(Reader *r, const char *body, uint8_t flags, int32_t octetsToInlineQos,
                         const char **qos, int32_t *qosLength)
{
    *qos = nullptr;
    *qosLength = 0;
    const int64_t at = r->p - body;
    if (octetsToInlineQos > at) r->skip(octetsToInlineQos - at);
    if (r->failed) return 0;
    if ((flags & 0x02) == 0) return 1;
    char *cursor = const_cast<char *>(r->p);
    if (!MIGRtpsParameterSequence_skip(&cursor, !r->little, static_cast<int>(r->left))) {
        r->failed = 1;
        return 0;
    }
    *qos = r->p;
    *qosLength = static_cast<int32_t>(cursor - r->p);
    r->skip(*qosLength);
    return !r->failed;
}

/* Steps over the interval part of one APP_ACK entry: count intervals of
 * two numbers, a reserved octet, a flag octet, a response length and the
 * response padded to 4, then the acknowledgment cycle. An interval whose
 * flag octet has bit 0 set carries no response, whatever its length says
 * (as the view reads it). */
int appAckIntervalsFit(Reader part, uint32_t count)
{
    for (uint32_t i = 0; i < count && !part.failed; ++i) {
        part.skip(16 + 1);
        const char *flags = part.take(1);
        const uint16_t response = part.u16();
        if (flags != nullptr && (*flags & 0x01) != 0) continue;
        part.skip((static_cast<int64_t>(response) + 3) & ~int64_t{3});
    }
    part.skip(4);
    return !part.failed;
}

}  // namespace

int32_t MIGSubmessageDecoder_decodeAckNack(MIGSubmessageAckNack *out, const char *body,
                                           int32_t length, int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->readerSnState.base = r.sn();
    readBits(&r, &out->readerSnState);
    out->count = static_cast<int32_t>(r.u32());
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeNackFrag(MIGSubmessageNackFrag *out, const char *body,
                                            int32_t length, int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->writerSn = r.sn();
    out->fragmentNumberState.base.low = r.u32();
    readBits(&r, &out->fragmentNumberState);
    out->count = static_cast<int32_t>(r.u32());
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeHeartbeat(MIGSubmessageHeartbeat *out, const char *body,
                                             int32_t length, int littleEndian, int withVirtual)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->firstSn = r.sn();
    out->lastSn = r.sn();
    if (withVirtual) {
        out->firstVirtualSn = r.sn();
        out->lastVirtualSn = r.sn();
    } else {
        out->firstVirtualSn = out->firstSn;
        out->lastVirtualSn = out->lastSn;
    }
    out->count = static_cast<int32_t>(r.u32());
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeHeartbeatFrag(MIGSubmessageHeartbeatFrag *out,
                                                 const char *body, int32_t length,
                                                 int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->writerSn = r.sn();
    out->lastFragmentNum = r.u32();
    out->count = static_cast<int32_t>(r.u32());
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeHeartbeatVirtual(MIGSubmessageHeartbeatVirtual *out,
                                                    const char *body, int32_t length,
                                                    uint8_t flags)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    const int perGuid = (flags & MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID) != 0;
    const int several = (flags & MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS) != 0;
    const int none = (flags & MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS) != 0;
    const int64_t entry =
        perGuid ? MIG_RTPS_VIRTUAL_WRITER_ENTRY_WITH_GUID : MIG_RTPS_VIRTUAL_WRITER_ENTRY;
    out->content = r.p;
    if (!perGuid && !none) r.skip(16); /* the one virtual GUID */
    out->writerCount = several ? r.u32() : 1;
    /* Each writer takes at least its 4-octet id when several are
     * announced, so a count larger than what remains fails before the
     * walk. */
    if (several && out->writerCount > static_cast<uint64_t>(r.left) / 4) r.failed = 1;
    for (uint32_t w = 0; w < out->writerCount && !r.failed; ++w) {
        if (several) r.skip(4); /* the writer's entity id */
        if (none) continue;
        const uint32_t entries = r.u32();
        r.skip(entry * entries);
    }
    out->contentLength = static_cast<int32_t>(r.p - out->content);
    out->count = static_cast<int32_t>(r.u32());
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeGap(MIGSubmessageGap *out, const char *body, int32_t length,
                                       int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->gapStart = r.sn();
    out->gapList.base = r.sn();
    readBits(&r, &out->gapList);
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeData(MIGSubmessageData *out, uint32_t submessageId,
                                        uint8_t flags, int32_t octetsToInlineQos,
                                        const char *body, int32_t length)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    const int batch = submessageId == 0x18;
    const int session = submessageId == 0x14;
    out->writerSn = r.sn();
    out->virtualSn = out->writerSn;
    out->sampleCount = 1;
    if (batch || session) out->virtualSn = r.sn();
    if (batch) {
        out->offsetToLastSample = r.u32();
        out->sampleCount = r.u32();
    }
    if (r.failed ||
        !readInlineQosAndRest(&r, body, flags, octetsToInlineQos, &out->inlineQos,
                              &out->inlineQosLength)) {
        return MIG_SUBMESSAGE_DECODE_SHORT;
    }
    if (batch) {
        const uint32_t infoLength = r.u32();
        if (!r.need(infoLength)) return MIG_SUBMESSAGE_DECODE_SHORT;
        out->sampleInfo = r.p;
        out->sampleInfoLength = static_cast<int32_t>(infoLength);
        r.skip(infoLength);
    }
    out->payload = r.p;
    out->payloadLength = static_cast<int32_t>(r.left);
    r.skip(r.left);
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeDataFrag(MIGSubmessageDataFrag *out, uint8_t flags,
                                            int32_t octetsToInlineQos, const char *body,
                                            int32_t length)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    out->writerSn = r.sn();
    out->fragmentStartingNum = r.u32();
    out->fragmentsInSubmessage = r.u16();
    out->fragmentSize = r.u16();
    out->sampleSize = r.u32();
    if (r.failed ||
        !readInlineQosAndRest(&r, body, flags, octetsToInlineQos, &out->inlineQos,
                              &out->inlineQosLength)) {
        return MIG_SUBMESSAGE_DECODE_SHORT;
    }
    out->fragments = r.p;
    out->fragmentsLength = static_cast<int32_t>(r.left);
    r.skip(r.left);
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeAppAck(MIGSubmessageAppAck *out, const char *body,
                                          int32_t length, int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->virtualWriterCount = r.u32();
    out->entries = r.p;
    /* An entry takes at least its GUID, counts and cycle (24 octets). */
    if (out->virtualWriterCount > static_cast<uint64_t>(r.left) / 24) r.failed = 1;
    for (uint32_t i = 0; i < out->virtualWriterCount && !r.failed; ++i) {
        r.skip(16);
        const uint16_t intervals = r.u16();
        const uint16_t partLength = r.u16();
        if (!r.need(partLength)) break;
        Reader part = r;
        part.left = partLength;
        if (!appAckIntervalsFit(part, intervals)) r.failed = 1;
        r.skip(partLength);
    }
    out->entriesLength = static_cast<int32_t>(r.p - out->entries);
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeAppAckConf(MIGSubmessageAppAck *out, const char *body,
                                              int32_t length, int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->virtualWriterCount = r.u32();
    out->entries = r.p;
    r.skip(20 * static_cast<int64_t>(out->virtualWriterCount));
    out->entriesLength = r.failed ? 0 : static_cast<int32_t>(r.p - out->entries);
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeInfoTimestamp(MIGSubmessageInfoTimestamp *out,
                                                 const char *body, int32_t length, uint8_t flags)
{
    std::memset(out, 0, sizeof *out);
    if (flags & 0x02) return 0;
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    out->timestamp.sec = static_cast<int32_t>(r.u32());
    out->timestamp.frac = r.u32();
    out->valid = !r.failed;
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeInfoSource(MIGSubmessageInfoSource *out, const char *body,
                                              int32_t length, int littleEndian)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, littleEndian);
    out->ipv4Address = r.u32();
    out->version = r.be16();
    out->vendorId = r.be16();
    for (uint32_t &w : out->guidPrefix) w = r.be32();
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeInfoDestination(MIGSubmessageInfoDestination *out,
                                                   const char *body, int32_t length)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, 0);
    for (uint32_t &w : out->guidPrefix) w = r.be32();
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeInfoReplyIp4(MIGSubmessageInfoReplyIp4 *out, const char *body,
                                                int32_t length, uint8_t flags)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    out->unicastAddress = r.u32();
    out->unicastPort = r.u32();
    out->hasMulticast = (flags & 0x02) != 0;
    if (out->hasMulticast) {
        out->multicastAddress = r.u32();
        out->multicastPort = r.u32();
    }
    return consumed(r, body);
}

namespace {

/* Reads a locator list's count at r and steps over its locators; *first
 * is the first locator (or stays NULL). Returns: the octets the list
 * needs (4 when its count is cut), at most INT32_MAX. */
int32_t locatorList(Reader &r, uint32_t *count, const char **first)
{
    if (r.failed || r.left < 4) {
        r.failed = 1;
        return 4;
    }
    *count = r.u32();
    const int64_t locators = 24 * static_cast<int64_t>(*count);
    if (*count > 0 && locators <= r.left) *first = r.p;
    r.skip(locators);
    return static_cast<int32_t>(std::min<int64_t>(4 + locators, INT32_MAX));
}

}  // namespace

int32_t MIGSubmessageDecoder_decodeInfoReply(MIGSubmessageInfoReply *out, const char *body,
                                             int32_t length, uint8_t flags)
{
    std::memset(out, 0, sizeof *out);
    Reader r = readerOf(body, length, MIGRtpsByteOrder_isLittleEndian(flags));
    out->unicastSize = locatorList(r, &out->unicastCount, &out->unicastFirst);
    if ((flags & 0x02) && !r.failed) {
        out->multicastSize = locatorList(r, &out->multicastCount, &out->multicastFirst);
    }
    return consumed(r, body);
}

int32_t MIGSubmessageDecoder_decodeInfoReplyAddresses(MIGSubmessageInfoReplyAddresses *out,
                                                      const char *body, int32_t length,
                                                      uint8_t flags)
{
    std::memset(out, 0, sizeof *out);
    const int little = MIGRtpsByteOrder_isLittleEndian(flags);
    out->hasMulticast = (flags & 0x02) != 0;
    out->unicastSize = 32;
    out->multicastSize = out->hasMulticast ? 32 : 0;
    const int32_t size = out->unicastSize + out->multicastSize;
    Reader r = readerOf(body, length, little);
    const char *p = r.take(size);
    if (p == nullptr) return MIG_SUBMESSAGE_DECODE_SHORT;
    /* The address is one 128-bit number: reversed whole when little-endian. */
    for (int i = 0; i < 16; ++i) {
        out->unicastAddress[i] = static_cast<uint8_t>(p[little ? 15 - i : i]);
    }
    out->unicastPort = MIGRtpsByteOrder_read32(p + 16, little);
    if (out->hasMulticast) {
        for (int i = 0; i < 16; ++i) {
            out->multicastAddress[i] = static_cast<uint8_t>(p[little ? 35 - i : 20 + i]);
        }
        out->multicastPort = MIGRtpsByteOrder_read32(p + 36, little);
    }
    return size;
}

void MIGSubmessageDecoder_readLocator(const char *locator, int littleEndian, uint32_t *kind,
                                      uint32_t *port, uint8_t address[16])
{
    *kind = MIGRtpsByteOrder_read32(locator, littleEndian);
    *port = MIGRtpsByteOrder_read32(locator + 4, littleEndian);
    std::memcpy(address, locator + 8, 16);
}

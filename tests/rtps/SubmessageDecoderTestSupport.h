/* Test support of the submessage decoders: one call that decodes a body
 * by submessage id and reports what any decoder promises (the octets
 * consumed, the stretches of the body its output points at), for the unit
 * tests and the fuzz entry alike. */
#ifndef TESTS_RTPS_SUBMESSAGEDECODERTESTSUPPORT_H
#define TESTS_RTPS_SUBMESSAGEDECODERTESTSUPPORT_H

#include "rtps/SubmessageDecoder.h"

#include <cstdint>
#include <vector>

namespace decodertest {

/* A stretch of the body an output points at. */
struct Span {
    const char *p;
    int64_t length;
};

/* What decodeBody saw. */
struct Decoded {
    int known = 0;          /* the id has a decoder */
    int32_t consumed = MIG_SUBMESSAGE_DECODE_SHORT;
    int32_t tail = 0;       /* trailing payload octets a shorter body may lose */
    std::vector<Span> spans;
};

/* Decodes body (length octets) as submessage id with flags; for the DATA
 * forms octetsToInlineQos counts from the body. INFO_REPLY has no such
 * offset: there a non-zero octetsToInlineQos picks the form this
 * implementation's own peers write (on the wire the vendor picks it). */
inline Decoded decodeBody(uint8_t id, uint8_t flags, int32_t octetsToInlineQos, const char *body,
                          int32_t length)
{
    Decoded d;
    d.known = 1;
    const int le = MIGRtpsByteOrder_isLittleEndian(flags);
    switch (id) {
    case 0x06: case 0x17: case 0x1a: {
        MIGSubmessageAckNack a;
        d.consumed = MIGSubmessageDecoder_decodeAckNack(&a, body, length, le);
        break;
    }
    case 0x12: {
        MIGSubmessageNackFrag n;
        d.consumed = MIGSubmessageDecoder_decodeNackFrag(&n, body, length, le);
        break;
    }
    case 0x07: case 0x19: case 0x1b: {
        MIGSubmessageHeartbeat h;
        d.consumed = MIGSubmessageDecoder_decodeHeartbeat(&h, body, length, le, id != 0x07);
        break;
    }
    case 0x13: {
        MIGSubmessageHeartbeatFrag h;
        d.consumed = MIGSubmessageDecoder_decodeHeartbeatFrag(&h, body, length, le);
        break;
    }
    case 0x1e: {
        MIGSubmessageHeartbeatVirtual h;
        d.consumed = MIGSubmessageDecoder_decodeHeartbeatVirtual(&h, body, length, flags);
        if (d.consumed >= 0) d.spans.push_back({h.content, h.contentLength});
        break;
    }
    case 0x08: {
        MIGSubmessageGap g;
        d.consumed = MIGSubmessageDecoder_decodeGap(&g, body, length, le);
        break;
    }
    case 0x14: case 0x15: case 0x18: {
        MIGSubmessageData x;
        d.consumed = MIGSubmessageDecoder_decodeData(&x, id, flags, octetsToInlineQos, body, length);
        if (d.consumed >= 0) {
            d.tail = x.payloadLength;
            if (x.inlineQos != nullptr) d.spans.push_back({x.inlineQos, x.inlineQosLength});
            if (x.sampleInfo != nullptr) d.spans.push_back({x.sampleInfo, x.sampleInfoLength});
            d.spans.push_back({x.payload, x.payloadLength});
        }
        break;
    }
    case 0x16: {
        MIGSubmessageDataFrag x;
        d.consumed = MIGSubmessageDecoder_decodeDataFrag(&x, flags, octetsToInlineQos, body, length);
        if (d.consumed >= 0) {
            d.tail = x.fragmentsLength;
            if (x.inlineQos != nullptr) d.spans.push_back({x.inlineQos, x.inlineQosLength});
            d.spans.push_back({x.fragments, x.fragmentsLength});
        }
        break;
    }
    case 0x1c: case 0x1d: {
        MIGSubmessageAppAck a;
        d.consumed = id == 0x1c ? MIGSubmessageDecoder_decodeAppAck(&a, body, length, le)
                                : MIGSubmessageDecoder_decodeAppAckConf(&a, body, length, le);
        if (d.consumed >= 0) d.spans.push_back({a.entries, a.entriesLength});
        break;
    }
    case 0x09: {
        MIGSubmessageInfoTimestamp t;
        d.consumed = MIGSubmessageDecoder_decodeInfoTimestamp(&t, body, length, flags);
        break;
    }
    case 0x0c: {
        MIGSubmessageInfoSource s;
        d.consumed = MIGSubmessageDecoder_decodeInfoSource(&s, body, length, le);
        break;
    }
    case 0x0e: {
        MIGSubmessageInfoDestination s;
        d.consumed = MIGSubmessageDecoder_decodeInfoDestination(&s, body, length);
        break;
    }
    case 0x0d: {
        MIGSubmessageInfoReplyIp4 r;
        d.consumed = MIGSubmessageDecoder_decodeInfoReplyIp4(&r, body, length, flags);
        break;
    }
    case 0x0f: {
        if (octetsToInlineQos != 0) {
            MIGSubmessageInfoReplyAddresses r;
            d.consumed = MIGSubmessageDecoder_decodeInfoReplyAddresses(&r, body, length, flags);
            break;
        }
        MIGSubmessageInfoReply r;
        d.consumed = MIGSubmessageDecoder_decodeInfoReply(&r, body, length, flags);
        if (d.consumed >= 0) {
            if (r.unicastFirst != nullptr) d.spans.push_back({r.unicastFirst, 24});
            if (r.multicastFirst != nullptr) d.spans.push_back({r.multicastFirst, 24});
        }
        break;
    }
    default:
        d.known = 0;
        break;
    }
    return d;
}

/* Returns: 1 when what a decoder returned keeps its promises for a body of
 * length octets at body: consumed within the body, every span inside it. */
inline int keepsPromises(const Decoded &d, const char *body, int32_t length)
{
    if (d.consumed == MIG_SUBMESSAGE_DECODE_SHORT) return 1;
    if (d.consumed < 0 || d.consumed > length) return 0;
    if (d.tail < 0 || d.tail > d.consumed) return 0;
    for (const Span &s : d.spans) {
        if (s.length < 0) return 0;
        if (s.length == 0) continue;
        if (s.p < body || s.p + s.length > body + length) return 0;
    }
    return 1;
}

}  // namespace decodertest

#endif

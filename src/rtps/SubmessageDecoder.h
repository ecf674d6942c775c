/* MIGSubmessageDecoder: the readers of received submessage bodies, the
 * counterparts of the generator's encoders, and the one byte-order helper
 * every reader of the wire uses. Layer: rtps.
 * Threads: pure functions over caller-owned memory; no state, no lock, no
 * allocation, no log line.
 *
 * The body a decoder takes is what the interpreter hands a listener: for
 * an entity submessage the octets after the writer id (context->body,
 * context->submessageLength), for a DATA form also after the extra flags
 * and the offset to the inline QoS (which the DATA decoders take counted
 * from the body, as the context holds it); for INFO_* the octets after the
 * submessage header.
 *
 * Every decoder checks each field against what remains before reading it
 * and never reads past length octets; a NULL body or a length of 0 or less
 * reads as an empty body. It returns the octets of the body
 * it consumed (a body may carry more: later versions may append fields),
 * or MIG_SUBMESSAGE_DECODE_SHORT when the body is too short for what its
 * own fields announce; then the output record holds nothing reliable.
 * Decoders check the structure only: whether the values are ones a
 * receiver accepts (sequence numbers of at least 1 and the like) is the
 * caller's rule. Pointers in the outputs point into the body. */
#ifndef RTPS_SUBMESSAGEDECODER_H
#define RTPS_SUBMESSAGEDECODER_H

#include "datastruct/SequenceNumber.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsBitmap.h"

#include <cstdint>
#include <cstring>

/* ------------------------------------------------------------------------
 * Byte order. A submessage's E flag (bit 0 of its flags octet) gives the
 * order of its numbers: set little-endian, clear big-endian. GUID words
 * and entity ids travel in network order whatever the flag. */

/* Returns: 1 when the host stores numbers little-endian. */
constexpr int MIGRtpsByteOrder_hostIsLittleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
}
/* Returns: 1 when the flags octet's E bit says little-endian. */
constexpr int MIGRtpsByteOrder_isLittleEndian(uint8_t flags) { return flags & 0x01; }
/* Returns: 1 when numbers in the order littleEndian (non-zero: little)
 * must be reversed to be read on this host. */
constexpr int MIGRtpsByteOrder_needsSwap(int littleEndian)
{
    return (littleEndian != 0) != (MIGRtpsByteOrder_hostIsLittleEndian() != 0);
}
/* Reads 4 octets at p in the order littleEndian. */
inline uint32_t MIGRtpsByteOrder_read32(const void *p, int littleEndian)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return MIGRtpsByteOrder_needsSwap(littleEndian) ? __builtin_bswap32(v) : v;
}
/* Reads 2 octets at p in the order littleEndian. */
inline uint16_t MIGRtpsByteOrder_read16(const void *p, int littleEndian)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return MIGRtpsByteOrder_needsSwap(littleEndian) ? __builtin_bswap16(v) : v;
}
/* Reads 4 octets at p in network order (GUID words, entity ids). */
inline uint32_t MIGRtpsByteOrder_readBE32(const void *p) { return MIGRtpsByteOrder_read32(p, 0); }
/* Reads 2 octets at p in network order (version, vendor id). */
inline uint16_t MIGRtpsByteOrder_readBE16(const void *p) { return MIGRtpsByteOrder_read16(p, 0); }
/* Writes v as 4 octets at p in the order littleEndian. */
inline void MIGRtpsByteOrder_write32(void *p, uint32_t v, int littleEndian)
{
    const uint32_t w = MIGRtpsByteOrder_needsSwap(littleEndian) ? __builtin_bswap32(v) : v;
    std::memcpy(p, &w, 4);
}
/* Writes v as 4 octets at p in network order (GUID words, entity ids). */
inline void MIGRtpsByteOrder_writeBE32(void *p, uint32_t v) { MIGRtpsByteOrder_write32(p, v, 0); }
/* Reads a sequence number (high, then low) at p in the order littleEndian. */
inline REDASequenceNumber MIGRtpsByteOrder_readSn(const void *p, int littleEndian)
{
    const char *c = static_cast<const char *>(p);
    return {static_cast<int32_t>(MIGRtpsByteOrder_read32(c, littleEndian)),
            MIGRtpsByteOrder_read32(c + 4, littleEndian)};
}

/* ------------------------------------------------------------------------
 * Decoders */

/* The result of a body too short for its fields. */
constexpr int32_t MIG_SUBMESSAGE_DECODE_SHORT = -1;

/* ACKNACK, ACK_BATCH and ACK_SESSION: the reader's set, then the count. */
struct MIGSubmessageAckNack {
    MIGRtpsBitmap readerSnState; /* base, numBits (0 to 256), the words */
    int32_t count;
};
/* Reads an ACKNACK body. Fails for a set of more than 256 bits. */
int32_t MIGSubmessageDecoder_decodeAckNack(MIGSubmessageAckNack *out, const char *body,
                                           int32_t length, int littleEndian);

/* NACK_FRAG: the sample, the fragment set (a 4-octet base), the count. */
struct MIGSubmessageNackFrag {
    REDASequenceNumber writerSn;
    MIGRtpsFragmentBitmap fragmentNumberState; /* base.high 0 */
    int32_t count;
};
int32_t MIGSubmessageDecoder_decodeNackFrag(MIGSubmessageNackFrag *out, const char *body,
                                            int32_t length, int littleEndian);

/* HEARTBEAT (first, last, count) and its batch and session forms (first,
 * last, first virtual, last virtual, count). */
struct MIGSubmessageHeartbeat {
    REDASequenceNumber firstSn;
    REDASequenceNumber lastSn;
    REDASequenceNumber firstVirtualSn; /* firstSn in the plain form */
    REDASequenceNumber lastVirtualSn;  /* lastSn in the plain form */
    int32_t count;
};
/* Reads a HEARTBEAT body; withVirtual selects the batch and session
 * layout (HEARTBEAT_BATCH, HEARTBEAT_SESSION). */
int32_t MIGSubmessageDecoder_decodeHeartbeat(MIGSubmessageHeartbeat *out, const char *body,
                                             int32_t length, int littleEndian, int withVirtual);

/* HEARTBEAT_FRAG. */
struct MIGSubmessageHeartbeatFrag {
    REDASequenceNumber writerSn;
    uint32_t lastFragmentNum;
    int32_t count;
};
int32_t MIGSubmessageDecoder_decodeHeartbeatFrag(MIGSubmessageHeartbeatFrag *out,
                                                 const char *body, int32_t length,
                                                 int littleEndian);

/* HEARTBEAT_VIRTUAL: its writer-information content, whose layout the
 * flags give (MIG_RTPS_HBV_FLAG_*), then the count. */
struct MIGSubmessageHeartbeatVirtual {
    const char *content;   /* the writer information (what a view reads) */
    int32_t contentLength; /* octets before the count */
    uint32_t writerCount;  /* physical writers described */
    int32_t count;
};
/* Walks the whole content: every writer's entries must fit before the
 * count. flags: the submessage's flags octet (E included). */
int32_t MIGSubmessageDecoder_decodeHeartbeatVirtual(MIGSubmessageHeartbeatVirtual *out,
                                                    const char *body, int32_t length,
                                                    uint8_t flags);

/* GAP: the first number of the gap, then the set of further ones. */
struct MIGSubmessageGap {
    REDASequenceNumber gapStart;
    MIGRtpsBitmap gapList;
};
int32_t MIGSubmessageDecoder_decodeGap(MIGSubmessageGap *out, const char *body, int32_t length,
                                       int littleEndian);

/* The fixed part of a DATA (0x15), DATA_SESSION (0x14) or DATA_BATCH
 * (0x18), its inline QoS and, for a batch, its sample information. */
struct MIGSubmessageData {
    REDASequenceNumber writerSn;
    REDASequenceNumber virtualSn; /* writerSn unless the form carries one */
    uint32_t offsetToLastSample;  /* batch only, else 0 */
    uint32_t sampleCount;         /* batch only, else 1 */
    const char *inlineQos;        /* NULL without the Q flag */
    int32_t inlineQosLength;      /* up to and including the sentinel */
    const char *sampleInfo;       /* batch only: the per-sample information */
    int32_t sampleInfoLength;
    const char *payload;          /* the rest of the body */
    int32_t payloadLength;
};
/* Reads a DATA form's body. submessageId picks the form (any id but 0x14
 * and 0x18 reads as DATA); flags is the flags octet (E and Q);
 * octetsToInlineQos counts from the body (the fixed fields are never
 * skipped back into). Consumes the whole body. */
int32_t MIGSubmessageDecoder_decodeData(MIGSubmessageData *out, uint32_t submessageId,
                                        uint8_t flags, int32_t octetsToInlineQos,
                                        const char *body, int32_t length);

/* The fixed part of a DATA_FRAG and its inline QoS. */
struct MIGSubmessageDataFrag {
    REDASequenceNumber writerSn;
    uint32_t fragmentStartingNum; /* counted from 1 */
    uint16_t fragmentsInSubmessage;
    uint16_t fragmentSize;
    uint32_t sampleSize;
    const char *inlineQos; /* NULL without the Q flag */
    int32_t inlineQosLength;
    const char *fragments; /* the rest of the body */
    int32_t fragmentsLength;
};
/* As MIGSubmessageDecoder_decodeData, for a DATA_FRAG. */
int32_t MIGSubmessageDecoder_decodeDataFrag(MIGSubmessageDataFrag *out, uint8_t flags,
                                            int32_t octetsToInlineQos, const char *body,
                                            int32_t length);

/* APP_ACK: per virtual writer its GUID, its intervals (each with an
 * optional response) and its acknowledgment cycle. */
struct MIGSubmessageAppAck {
    uint32_t virtualWriterCount;
    const char *entries;   /* the first entry (what a view reads) */
    int32_t entriesLength; /* octets of every entry */
};
/* Walks every entry: its interval part must hold its intervals, each
 * interval its response, and the acknowledgment cycle. */
int32_t MIGSubmessageDecoder_decodeAppAck(MIGSubmessageAppAck *out, const char *body,
                                          int32_t length, int littleEndian);
/* APP_ACK_CONF: per virtual writer its GUID and acknowledgment cycle
 * (20 octets each). The same record. */
int32_t MIGSubmessageDecoder_decodeAppAckConf(MIGSubmessageAppAck *out, const char *body,
                                              int32_t length, int littleEndian);

/* INFO_TS: the source time unless the I flag (0x02) invalidates it. */
struct MIGSubmessageInfoTimestamp {
    int32_t valid; /* 0 with the I flag */
    JIXNtpTime timestamp;
};
/* flags: the flags octet (E and I). Consumes 0 octets with I. */
int32_t MIGSubmessageDecoder_decodeInfoTimestamp(MIGSubmessageInfoTimestamp *out,
                                                 const char *body, int32_t length, uint8_t flags);

/* INFO_SRC: an IPv4 address word (submessage order), the protocol version
 * and vendor id (network order), the GUID prefix (network order). */
struct MIGSubmessageInfoSource {
    uint32_t ipv4Address;
    uint16_t version;  /* major in the high octet */
    uint16_t vendorId; /* first octet high */
    uint32_t guidPrefix[3];
};
int32_t MIGSubmessageDecoder_decodeInfoSource(MIGSubmessageInfoSource *out, const char *body,
                                              int32_t length, int littleEndian);

/* INFO_DST: the GUID prefix (network order; zero: every participant). */
struct MIGSubmessageInfoDestination {
    uint32_t guidPrefix[3];
};
int32_t MIGSubmessageDecoder_decodeInfoDestination(MIGSubmessageInfoDestination *out,
                                                   const char *body, int32_t length);

/* INFO_REPLY_IP4: a unicast address and port, with the M flag (0x02) a
 * multicast address and port too (all in submessage order). */
struct MIGSubmessageInfoReplyIp4 {
    uint32_t unicastAddress;
    uint32_t unicastPort;
    int32_t hasMulticast;
    uint32_t multicastAddress; /* 0 without M */
    uint32_t multicastPort;    /* 0 without M */
};
int32_t MIGSubmessageDecoder_decodeInfoReplyIp4(MIGSubmessageInfoReplyIp4 *out, const char *body,
                                                int32_t length, uint8_t flags);

/* INFO_REPLY as peers send it: a unicast locator list and, with the M
 * flag, a multicast one; each a count, then 24-octet locators of kind,
 * port (submessage order) and 16 address octets as they are. The first
 * locator of each list is given, and the octets each list needs: on
 * MIG_SUBMESSAGE_DECODE_SHORT unicastSize is still set, and so is
 * multicastSize when the unicast list fitted (a receiver reports them). */
struct MIGSubmessageInfoReply {
    uint32_t unicastCount;
    const char *unicastFirst;   /* the first locator, or NULL */
    uint32_t multicastCount;    /* 0 without M */
    const char *multicastFirst; /* the first locator, or NULL */
    int32_t unicastSize;   /* 4 + 24 per locator (4 when the count itself is
                            * cut), at most INT32_MAX */
    int32_t multicastSize; /* the same for the multicast list; 0 without M */
};
int32_t MIGSubmessageDecoder_decodeInfoReply(MIGSubmessageInfoReply *out, const char *body,
                                             int32_t length, uint8_t flags);
/* Reads the kind, the port and the 16 address octets of a locator that
 * MIGSubmessageDecoder_decodeInfoReply gave. */
void MIGSubmessageDecoder_readLocator(const char *locator, int littleEndian, uint32_t *kind,
                                      uint32_t *port, uint8_t address[16]);

/* INFO_REPLY as this implementation's own peers write it: a 16-octet
 * unicast address (a 128-bit number in submessage order: as it is when
 * big-endian, reversed when little-endian) and its port in a 32-octet
 * part; with the M flag a multicast address and port follow the unicast
 * port and the body needs 64 octets. Consumes 32 or 64 octets. */
struct MIGSubmessageInfoReplyAddresses {
    uint8_t unicastAddress[16]; /* in network order */
    uint32_t unicastPort;
    int32_t hasMulticast;
    uint8_t multicastAddress[16]; /* zero without M */
    uint32_t multicastPort;       /* 0 without M */
    int32_t unicastSize;   /* 32 */
    int32_t multicastSize; /* 32 more with M, else 0 (set on failure too) */
};
int32_t MIGSubmessageDecoder_decodeInfoReplyAddresses(MIGSubmessageInfoReplyAddresses *out,
                                                      const char *body, int32_t length,
                                                      uint8_t flags);

#endif

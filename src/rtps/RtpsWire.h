/* MIGRtps wire types: the small values RTPS messages carry (GUIDs and their
 * words, sequence numbers, NTP times, 2-octet fields, booleans, key hashes,
 * status info) with their readers, writers, sizes and helpers, and the skip
 * of an inline parameter list. Layer: rtps.
 * Threads: pure functions over caller-owned memory; no state, no lock, no
 * allocation.
 *
 * Byte orders:
 *   - network order (most significant octet first, whatever the stream):
 *     GUID words, entity ids, status info;
 *   - stream order (the CDR stream's order, after aligning to 4 from the
 *     stream's origin): sequence numbers, NTP times, counts;
 *   - submessage order: the parameter-list skip takes the order from its
 *     caller.
 * A reader or writer checks room before touching the buffer and returns 1,
 * or 0 when the value does not fit (the stream may then have advanced past
 * the part that fitted). */
#ifndef RTPS_RTPSWIRE_H
#define RTPS_RTPSWIRE_H

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/buffer.h"
#include "platform/NtpTime.h"
#include "netio/Locator.h"
#include "transport/Transport.h"
#include "rtps/RtpsParameterId.h"

#include <cstdint>
#include <cstring>

/* The implementation's own vendor id, as the RTPS layer names it: the one
 * constant of the transport layer, which the UDP ping carries too. */
constexpr uint16_t MIG_RTPS_VENDOR_ID = VEXA_TRANSPORT_VENDOR_ID;

/* A GUID: prefix (three words) and entity id, each in host order. A plain
 * value record laid out by its users. */
struct MIGRtpsGuid {
    uint32_t hostId;     /* first word of the GUID prefix */
    uint32_t appId;      /* second word of the GUID prefix */
    uint32_t instanceId; /* third word of the GUID prefix */
    uint32_t objectId;   /* entity id; its low octet is the entity kind */
};

/* One GUID word (any of the four). */
typedef uint32_t MIGRtpsHostId;

/* The instance key hash; on the wire the 16 octets only. */
struct MIGRtpsKeyHash {
    uint8_t value[16]; /* the key hash octets */
    uint32_t length;   /* significant octets; 16 after reading */
};

/* The status-info flags word (network order on the wire). */
typedef uint32_t MIGRtpsStatusInfo;

/* ------------------------------------------------------------------------
 * Readers, writers and sizes. Every reader and writer takes (endpoint data,
 * not read; value; stream) and returns 1/0. A size function takes the
 * current alignment a and returns the most octets the value takes from
 * there; pad4(a) = (4 - a mod 4) mod 4. */

/* Writes or reads one GUID word in network order, no alignment. */
int MIGRtpsHostId_serialize(void *endpointData, const MIGRtpsHostId *value,
                            JIXCdrStream *stream);
int MIGRtpsHostId_deserialize(void *endpointData, MIGRtpsHostId *value,
                              JIXCdrStream *stream);
/* Returns: pad4(a) + 4. */
unsigned MIGRtpsHostId_getMaxSizeSerialized(unsigned currentAlignment);

/* Writes or reads the four words of a GUID in network order. */
int MIGRtpsGuid_serialize(void *endpointData, const MIGRtpsGuid *guid,
                          JIXCdrStream *stream);
int MIGRtpsGuid_deserialize(void *endpointData, MIGRtpsGuid *guid,
                            JIXCdrStream *stream);
/* Moves past a GUID: four times align 4, check and advance 4. */
int MIGRtpsGuid_skip(void *endpointData, JIXCdrStream *stream);
/* Returns: pad4(a) + 16. */
unsigned MIGRtpsGuid_getMaxSizeSerialized(unsigned currentAlignment);
/* Writes the four words each aligned to 4 in stream order (the directed
 * reader GUID of inline QoS parameter 0x0057 travels so). */
int MIGRtpsGuid_serializeNativeEndianness(void *endpointData,
                                          const MIGRtpsGuid *guid,
                                          JIXCdrStream *stream);

/* Sequence number: high then low, each aligned to 4, stream order. */
int MIGRtps_serializeSequenceNumber(void *endpointData,
                                    const REDASequenceNumber *sn,
                                    JIXCdrStream *stream);
int MIGRtps_deserializeSequenceNumber(void *endpointData,
                                      REDASequenceNumber *sn,
                                      JIXCdrStream *stream);
/* Returns: pad4(a) + 8. */
unsigned MIGRtps_getSequenceNumberMaxSizeSerialized(unsigned currentAlignment);

/* NTP time: seconds then fraction, each aligned to 4, stream order. */
int MIGRtps_serializeJixNtpTime(void *endpointData, const JIXNtpTime *time,
                                JIXCdrStream *stream);
int MIGRtps_deserializeJixNtpTime(void *endpointData, JIXNtpTime *time,
                                  JIXCdrStream *stream);
/* Returns: pad4(a) + 8. */
unsigned MIGRtps_getJixNtpTimeMaxSizeSerialized(unsigned currentAlignment);

/* 2-octet field: most significant octet first, no alignment, independent of
 * the stream's order (protocol version, vendor id). */
int MIGRtps_serialize2Octets(void *endpointData, const uint16_t *value,
                             JIXCdrStream *stream);
int MIGRtps_deserialize2Octets(void *endpointData, uint16_t *value,
                               JIXCdrStream *stream);
/* Returns: 2. */
unsigned MIGRtps_get2OctetsMaxSizeSerialized();

/* Boolean: one octet; read as 1 only for the octet 1, written 1 only for an
 * int equal to 1. */
int MIGRtps_serializeJixBool(void *endpointData, const int32_t *value,
                             JIXCdrStream *stream);
int MIGRtps_deserializeJixBool(void *endpointData, int32_t *value,
                               JIXCdrStream *stream);
/* Returns: 1. */
unsigned MIGRtps_getJixBoolMaxSizeSerialized();

/* IPv4 address: a 4-octet number after align 4, in stream order, held as
 * address octets 12 to 15 (octets 0 to 11 zero). Reading a little-endian
 * stream fills octets 15, 14, 13, 12; a big-endian one 12 to 15. Writing
 * puts the octets in the same stream order the reader takes them. */
int MIGRtps_serializeIpv4Address(void *endpointData,
                                 const VEXA_Transport_Address *address,
                                 JIXCdrStream *stream);
int MIGRtps_deserializeIpv4Address(void *endpointData,
                                   VEXA_Transport_Address *address,
                                   JIXCdrStream *stream);
/* Returns: pad4(a) + 4. */
unsigned MIGRtps_getIpv4AddressMaxSizeSerialized(unsigned currentAlignment);

/* Locator (24 octets): kind and port (each aligned to 4, stream order),
 * then the 16 address octets as they are. Room is tested before each part;
 * a locator that does not fit fails. */
int MIGRtps_serializeIpv6Locator(void *endpointData,
                                 const JIXNetioLocator *locator,
                                 JIXCdrStream *stream);
int MIGRtps_deserializeIpv6Locator(void *endpointData,
                                   JIXNetioLocator *locator,
                                   JIXCdrStream *stream);
/* Moves past a locator (kind and port checked, 16 octets skipped). */
int MIGRtps_skipIpv6Locator(void *endpointData, JIXCdrStream *stream);
/* Returns: pad4(a) + 24. */
unsigned MIGRtps_getIpv6LocatorMaxSizeSerialized(unsigned currentAlignment);
/* Locator followed by its encapsulation ids as a uint16 sequence (at most
 * 8). The writer appends the sequence only when the count is not 0; the
 * reader fails when the stream holds more than 8. */
int MIGRtps_serializeIpv6LocatorWithEncapsulations(
    void *endpointData, const JIXNetioLocator *locator, JIXCdrStream *stream);
int MIGRtps_deserializeIpv6LocatorWithEncapsulations(
    void *endpointData, JIXNetioLocator *locator, JIXCdrStream *stream);
/* Returns: the locator's size, then pad4 + 4 + 8 x 2 (44 from 0). */
unsigned MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(
    unsigned currentAlignment);

/* Key hash: the 16 octets; reading sets length 16. */
int MIGRtpsKeyHash_serialize(void *endpointData, const MIGRtpsKeyHash *key,
                             JIXCdrStream *stream);
int MIGRtpsKeyHash_deserialize(void *endpointData, MIGRtpsKeyHash *key,
                               JIXCdrStream *stream);

/* Status info: 4 octets in network order, no alignment. */
int MIGRtpsStatusInfo_serialize(void *endpointData,
                                const MIGRtpsStatusInfo *info,
                                JIXCdrStream *stream);
int MIGRtpsStatusInfo_deserialize(void *endpointData, MIGRtpsStatusInfo *info,
                                  JIXCdrStream *stream);

/* ------------------------------------------------------------------------
 * GUID helpers */

/* Compares hostId, appId, instanceId, objectId as unsigned numbers.
 * Returns: -1, 0 or 1; the first difference decides. */
int MIGRtpsGuid_compare(const MIGRtpsGuid *left, const MIGRtpsGuid *right);

/* Copies the four words converting each from host to network order. */
void MIGRtpsGuid_htoncopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src);
/* Copies the four words converting each from network to host order. */
void MIGRtpsGuid_ntohcopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src);

/* Writes exactly 7 characters of v in base 32 ("0"-"9", "A"-"V"), most
 * significant digit first; no terminator. */
void MIGRtps_uintToBase32(char out[7], uint32_t v);
/* Writes the four words so, hostId first: 28 characters, no terminator. */
void MIGRtpsGuid_toBase32(const MIGRtpsGuid *guid, char out[28]);

/* Prints one word through the CDR unsigned-long printer. */
void MIGRtpsHostId_print(const uint32_t *word, const char *name, int indent);
/* Prints the preamble, then the four words at indent + 1. */
void MIGRtpsGuid_print(const MIGRtpsGuid *guid, const char *name, int indent);

/* ------------------------------------------------------------------------
 * Key-hash helpers */

/* Writes "(%02d)" with the length then two hex digits per octet.
 * Returns: the buffer's text, or NULL (nothing changed) when the buffer has
 * fewer than 2 x length + 5 characters; on success the buffer's length is
 * 2 x length + 5. */
char *MIGRtpsKeyHash_toString(const MIGRtpsKeyHash *key, REDABuffer *buffer);
/* Copies the octets and converts length from host to network order. */
void MIGRtpsKeyHash_htoncopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src);
/* Copies the octets and converts length from network to host order. */
void MIGRtpsKeyHash_ntohcopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src);
/* Prints the key hash on standard output. */
void MIGRtpsKeyHash_print(const MIGRtpsKeyHash *key, const char *name);

/* ------------------------------------------------------------------------
 * Other operations */

/* The largest sequence number RTPS allows: 2^63 - 1. */
constexpr REDASequenceNumber MIG_RTPS_SEQUENCE_NUMBER_MAX = {0x7FFFFFFF, 0xFFFFFFFFu};

/* Returns: 1 when sn may number a sample (1 to 2^63 - 1), else 0. */
inline int MIGRtpsSequenceNumber_isValid(const REDASequenceNumber *sn)
{
    return sn->high > 0 || (sn->high == 0 && sn->low != 0);
}

/* Returns: 1 when sn + count does not pass the largest sequence number
 * (sn at least 0), else 0. */
inline int MIGRtpsSequenceNumber_hasRoomFor(const REDASequenceNumber *sn, uint32_t count)
{
    return sn->high >= 0 && (sn->high < 0x7FFFFFFF || sn->low <= 0xFFFFFFFFu - count);
}

/* Returns: 1 when first and last describe what a HEARTBEAT may announce
 * (first at least 1, last at least 0 and at least first - 1), else 0. */
int MIGRtps_isValidHeartbeatRange(const REDASequenceNumber *first, const REDASequenceNumber *last);

/* Returns: |a - b| computed in 64 bits, 0x7FFFFFFF when 2^31 or more. */
int32_t MIGRtpsSequenceNumber_getDistance(const REDASequenceNumber *a,
                                          const REDASequenceNumber *b);

/* Steps over an inline parameter list at *cursor: 16-bit id and 16-bit
 * length per header (big-endian when bigEndian, else host order), up to and
 * including the sentinel's header. No more than length octets are used.
 * Returns: 1 with *cursor just past the sentinel's header; 0 when the list
 * is longer than length (*cursor then lies inside the list). */
int MIGRtpsParameterSequence_skip(char **cursor, int bigEndian, int length);

/* Reads count 32-bit words at the position into words[0..],
 * seconds and fraction of a time included, when the position is 4-aligned
 * and the words fit: then each read would align nothing and find its room,
 * so one check stands for them all. Returns: 1 then, else 0 with the
 * stream untouched (the caller reads them one by one, as it would have). */
inline int MIGRtps_readAlignedWordsI(JIXCdrStream *stream, void *const *words, int count)
{
    if (((stream->position - stream->alignmentOrigin) & 3) != 0 ||
        !JIXCdrStream_checkSize(stream, 4 * static_cast<int64_t>(count))) {
        return 0;
    }
    for (int k = 0; k < count; ++k) jix_cdr_detail::get<4>(stream, words[k]);
    return 1;
}

/* MIGRtps_deserializeJixNtpTime inline for readers on a hot path: the same
 * octets, results and, when cut short, the same partial read (it falls
 * back to that function); one room check when the time fits.
 * Returns: 1, or 0 when the time does not fit. */
inline int MIGRtps_deserializeJixNtpTimeI(JIXCdrStream *stream, JIXNtpTime *time)
{
    void *const words[2] = {&time->sec, &time->frac};
    return MIGRtps_readAlignedWordsI(stream, words, 2) ||
           MIGRtps_deserializeJixNtpTime(nullptr, time, stream);
}

/* MIGRtps_deserializeIpv6Locator inline for readers on a hot path (kind,
 * port and the 16 address octets; the same octets, results and partial
 * reads): one room check when it is 4-aligned and fits.
 * Returns: 1, or 0 when the locator does not fit. */
inline int MIGRtps_deserializeIpv6LocatorI(JIXCdrStream *stream, JIXNetioLocator *locator)
{
    void *const words[2] = {&locator->kind, &locator->port};
    if (!JIXCdrStream_checkSize(stream, 24) || !MIGRtps_readAlignedWordsI(stream, words, 2)) {
        return MIGRtps_deserializeIpv6Locator(nullptr, locator, stream);
    }
    std::memcpy(locator->address, stream->position, sizeof locator->address);
    stream->position += sizeof locator->address;
    return 1;
}

#endif

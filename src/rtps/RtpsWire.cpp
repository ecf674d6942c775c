/* MIGRtps wire types: readers, writers and helpers. */
#include "rtps/RtpsWire.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrint.h"

#include <cstdio>
#include <cstring>

namespace {

// Octets needed to bring offset a up to the next multiple of 4. For a = 5 it gives 4 - 1 = 3; for
// a = 8 the inner term is 4, and the outer modulo turns it into 0.
unsigned pad4(unsigned a) { return (4u - a % 4u) % 4u; }

// Builds the octets by shifting, so p needs no alignment and host order plays no part. The caller
// must already have made sure of 4 octets at p.
inline void putNetwork32(char *p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// Reads through uint8_t because plain char may be signed: an octet of 0x80 or more would
// sign-extend and corrupt the higher octets of the result.
inline uint32_t getNetwork32(const char *p)
{
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return (static_cast<uint32_t>(u[0]) << 24) |
           (static_cast<uint32_t>(u[1]) << 16) |
           (static_cast<uint32_t>(u[2]) << 8) | u[3];
}

/* Writes or reads one unaligned network-order word after a room check. */
int writeNetworkWord(JIXCdrStream *s, uint32_t v)
{
    // The room check comes before any write, so a refused word leaves both the buffer and the
    // position as they were. No alignment is done here.
    if (!JIXCdrStream_checkSize(s, 4)) return 0;
    putNetwork32(s->position, v);
    s->position += 4;
    return 1;
}

// On failure neither *v nor the position changes. The stream's own byte order is not consulted.
int readNetworkWord(JIXCdrStream *s, uint32_t *v)
{
    if (!JIXCdrStream_checkSize(s, 4)) return 0;
    *v = getNetwork32(s->position);
    s->position += 4;
    return 1;
}

// Swaps unconditionally, for example 0x01020304 to 0x04030201. That equals a host-to-network
// conversion only on a little-endian host, which the assertion below enforces.
inline uint32_t hton32(uint32_t v) { return __builtin_bswap32(v); }

/* Host order is little-endian on every build this layer targets; the word
 * converters below say so once. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "network-order conversions assume a little-endian host");

}  // namespace

/* ------------------------------------------------------------------------
 * GUID words and GUIDs */

int MIGRtpsHostId_serialize(void *, const MIGRtpsHostId *value,
                            JIXCdrStream *stream)
{
    // The word goes out high octet first even on a little-endian stream, since only the room check
    // and the position of the stream are used.
    return writeNetworkWord(stream, *value);
}

int MIGRtpsHostId_deserialize(void *, MIGRtpsHostId *value,
                              JIXCdrStream *stream)
{
    return readNetworkWord(stream, value);
}

// An upper bound: it allows for padding up to a 4-octet boundary although the writer above adds
// none. For a = 2 it gives 2 + 4 = 6.
unsigned MIGRtpsHostId_getMaxSizeSerialized(unsigned a) { return pad4(a) + 4; }

int MIGRtpsGuid_serialize(void *endpointData, const MIGRtpsGuid *guid,
                          JIXCdrStream *stream)
{
    // Stops at the first word that does not fit. Words already written stay in the stream and the
    // position is not rolled back, so a caller that gets 0 must discard or rewind the output
    // itself.
    return MIGRtpsHostId_serialize(endpointData, &guid->hostId, stream) &&
           MIGRtpsHostId_serialize(endpointData, &guid->appId, stream) &&
           MIGRtpsHostId_serialize(endpointData, &guid->instanceId, stream) &&
           MIGRtpsHostId_serialize(endpointData, &guid->objectId, stream);
}

int MIGRtpsGuid_deserialize(void *endpointData, MIGRtpsGuid *guid,
                            JIXCdrStream *stream)
{
    // A short stream can leave guid partly filled, with the earlier words new and the later ones
    // old; use it only after a return of 1.
    return MIGRtpsHostId_deserialize(endpointData, &guid->hostId, stream) &&
           MIGRtpsHostId_deserialize(endpointData, &guid->appId, stream) &&
           MIGRtpsHostId_deserialize(endpointData, &guid->instanceId,
                                     stream) &&
           MIGRtpsHostId_deserialize(endpointData, &guid->objectId, stream);
}

int MIGRtpsGuid_skip(void *, JIXCdrStream *stream)
{
    // From a 4-octet boundary the align steps add nothing and the skip covers 16 octets, the same
    // distance MIGRtpsGuid_deserialize reads. A failure part way leaves the position after the
    // words already passed.
    for (int i = 0; i < 4; ++i) {
        if (!JIXCdrStream_align(stream, 4) ||
            !JIXCdrStream_checkSize(stream, 4)) {
            return 0;
        }
        stream->position += 4;
    }
    return 1;
}

unsigned MIGRtpsGuid_getMaxSizeSerialized(unsigned a)
{
    unsigned size = 0;
    for (int i = 0; i < 4; ++i) {
        // Each word is sized at its own running offset, so padding is counted once at most. From a
        // = 2 the first word takes 6 and the other three 4 each, 18 in total; from a = 0 the sum
        // is 16.
        size += MIGRtpsHostId_getMaxSizeSerialized(a + size);
    }
    return size;
}

// Goes through the CDR layer's unsigned long writer instead of the fixed network order of
// MIGRtpsGuid_serialize. MIGRtpsGuid_deserialize expects network order, so the two forms must not
// be mixed.
int MIGRtpsGuid_serializeNativeEndianness(void *, const MIGRtpsGuid *guid,
                                          JIXCdrStream *stream)
{
    return JIXCdrStream_serializeUnsignedLong(stream, &guid->hostId) &&
           JIXCdrStream_serializeUnsignedLong(stream, &guid->appId) &&
           JIXCdrStream_serializeUnsignedLong(stream, &guid->instanceId) &&
           JIXCdrStream_serializeUnsignedLong(stream, &guid->objectId);
}

/* ------------------------------------------------------------------------
 * Sequence numbers, times, 2-octet fields, booleans */

int MIGRtps_serializeSequenceNumber(void *, const REDASequenceNumber *sn,
                                    JIXCdrStream *stream)
{
    // The signed high half comes first in either byte order; only the octets within each half
    // depend on the stream. The number 2^32 + 5 travels as high 1, then low 5.
    return JIXCdrStream_serializeLong(stream, &sn->high) &&
           JIXCdrStream_serializeUnsignedLong(stream, &sn->low);
}

int MIGRtps_deserializeSequenceNumber(void *, REDASequenceNumber *sn,
                                      JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &sn->high) &&
           JIXCdrStream_deserializeUnsignedLong(stream, &sn->low);
}

unsigned MIGRtps_getSequenceNumberMaxSizeSerialized(unsigned a)
{
    // One pad is enough, because the second word starts aligned once the first one is. For a = 6
    // this is 2 + 8 = 10.
    return pad4(a) + 8;
}

int MIGRtps_serializeJixNtpTime(void *, const JIXNtpTime *time,
                                JIXCdrStream *stream)
{
    // Same layout as a sequence number: a signed word, then an unsigned one, which is why the
    // maximum size is computed the same way.
    return JIXCdrStream_serializeLong(stream, &time->sec) &&
           JIXCdrStream_serializeUnsignedLong(stream, &time->frac);
}

int MIGRtps_deserializeJixNtpTime(void *, JIXNtpTime *time,
                                  JIXCdrStream *stream)
{
    return JIXCdrStream_deserializeLong(stream, &time->sec) &&
           JIXCdrStream_deserializeUnsignedLong(stream, &time->frac);
}

unsigned MIGRtps_getJixNtpTimeMaxSizeSerialized(unsigned a)
{
    return pad4(a) + 8;
}

// Writes the high octet first whatever the stream's byte order, so 0x1234 becomes 12 34. It never
// aligns, which is why the size function below takes no offset.
int MIGRtps_serialize2Octets(void *, const uint16_t *value,
                             JIXCdrStream *stream)
{
    if (!JIXCdrStream_checkSize(stream, 2)) return 0;
    stream->position[0] = static_cast<char>(*value >> 8);
    stream->position[1] = static_cast<char>(*value);
    stream->position += 2;
    return 1;
}

int MIGRtps_deserialize2Octets(void *, uint16_t *value, JIXCdrStream *stream)
{
    if (!JIXCdrStream_checkSize(stream, 2)) return 0;
    // The unsigned view keeps u[1] from sign-extending into the high octet when the two are
    // combined.
    const auto *u = reinterpret_cast<const uint8_t *>(stream->position);
    *value = static_cast<uint16_t>((u[0] << 8) | u[1]);
    stream->position += 2;
    return 1;
}

unsigned MIGRtps_get2OctetsMaxSizeSerialized() { return 2; }

int MIGRtps_serializeJixBool(void *, const int32_t *value,
                             JIXCdrStream *stream)
{
    // Only the exact value 1 is sent as 1. Any other value, 2 included, is sent as 0, so callers
    // must hold their booleans as 0 or 1.
    const uint8_t octet = *value == 1 ? 1 : 0;
    return JIXCdrStream_serializeOctet(stream, &octet);
}

int MIGRtps_deserializeJixBool(void *, int32_t *value, JIXCdrStream *stream)
{
    // Reads into a local first, so a failed read leaves *value alone. The result is normalised to
    // 0 or 1, and an octet of 2 reads as 0.
    uint8_t octet = 0;
    if (!JIXCdrStream_deserializeOctet(stream, &octet)) return 0;
    *value = octet == 1 ? 1 : 0;
    return 1;
}

unsigned MIGRtps_getJixBoolMaxSizeSerialized() { return 1; }

/* ------------------------------------------------------------------------
 * IPv4 addresses */

int MIGRtps_serializeIpv4Address(void *, const VEXA_Transport_Address *address,
                                 JIXCdrStream *stream)
{
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    /* The reader's order: a little-endian stream carries octet 15 first. */
    const uint8_t *a = address->network_ordered_value;
    // The address is treated as one 32-bit word in the stream's order. With octets 12 to 15
    // holding A B C D, a little-endian stream carries D C B A and a big-endian one A B C D.
    const int little = stream->endian == JIX_CDR_LITTLE_ENDIAN;
    for (int i = 0; i < 4; ++i) {
        stream->position[i] = static_cast<char>(little ? a[15 - i] : a[12 + i]);
    }
    stream->position += 4;
    return 1;
}

int MIGRtps_deserializeIpv4Address(void *, VEXA_Transport_Address *address,
                                   JIXCdrStream *stream)
{
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    uint8_t *a = address->network_ordered_value;
    // The IPv4 address occupies only the last 4 of the 16 octets; clearing the rest makes the
    // whole field defined, so no earlier content survives. This runs after the room check, so a
    // refused read leaves the address untouched.
    std::memset(a, 0, 12);
    const int little = stream->endian == JIX_CDR_LITTLE_ENDIAN;
    for (int i = 0; i < 4; ++i) {
        const auto octet = static_cast<uint8_t>(stream->position[i]);
        // Must mirror the index choice in MIGRtps_serializeIpv4Address, or addresses come back
        // with their octets reversed.
        if (little) {
            a[15 - i] = octet;
        } else {
            a[12 + i] = octet;
        }
    }
    stream->position += 4;
    return 1;
}

unsigned MIGRtps_getIpv4AddressMaxSizeSerialized(unsigned a)
{
    return pad4(a) + 4;
}

/* ------------------------------------------------------------------------
 * Locators */

int MIGRtps_serializeIpv6Locator(void *, const JIXNetioLocator *locator,
                                 JIXCdrStream *stream)
{
    // Kind and port follow the stream's byte order, while the 16 address octets are copied as
    // octets and keep their order.
    return JIXCdrStream_serializeLong(stream, &locator->kind) &&
           JIXCdrStream_serializeUnsignedLong(stream, &locator->port) &&
           JIXCdrStream_serializePrimitiveArray(stream, locator->address, 16,
                                                JIX_CDR_PRIMITIVE_OCTET);
}

int MIGRtps_deserializeIpv6Locator(void *, JIXNetioLocator *locator,
                                   JIXCdrStream *stream)
{
    // Fields are filled in wire order, so a failure can leave a new kind or port beside an old
    // address. The encapsulation fields are not touched.
    return JIXCdrStream_deserializeLong(stream, &locator->kind) &&
           JIXCdrStream_deserializeUnsignedLong(stream, &locator->port) &&
           JIXCdrStream_deserializePrimitiveArray(stream, locator->address, 16,
                                                  JIX_CDR_PRIMITIVE_OCTET);
}

int MIGRtps_skipIpv6Locator(void *, JIXCdrStream *stream)
{
    // Passes the kind and port words without decoding them, then the 16 address octets. The steps
    // must match the layout read by MIGRtps_deserializeIpv6Locator.
    for (int i = 0; i < 2; ++i) {
        if (!JIXCdrStream_align(stream, 4) ||
            !JIXCdrStream_checkSize(stream, 4)) {
            return 0;
        }
        stream->position += 4;
    }
    return JIXCdrStream_skipPrimitiveArray(stream, 16, JIX_CDR_PRIMITIVE_OCTET);
}

unsigned MIGRtps_getIpv6LocatorMaxSizeSerialized(unsigned a)
{
    // 4 octets of kind, 4 of port and 16 of address, after padding for the first word only.
    return pad4(a) + 24;
}

int MIGRtps_serializeIpv6LocatorWithEncapsulations(
    void *endpointData, const JIXNetioLocator *locator, JIXCdrStream *stream)
{
    if (!MIGRtps_serializeIpv6Locator(endpointData, locator, stream)) return 0;
    // With no encapsulations not even a count word is written, so the output equals that of
    // MIGRtps_serializeIpv6Locator.
    if (locator->encapsulationCount == 0) return 1;
    return JIXCdrStream_serializePrimitiveSequence(
        stream, locator->encapsulations, locator->encapsulationCount,
        JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX,
        JIX_CDR_PRIMITIVE_UNSIGNED_SHORT);
}

int MIGRtps_deserializeIpv6LocatorWithEncapsulations(
    void *endpointData, JIXNetioLocator *locator, JIXCdrStream *stream)
{
    if (!MIGRtps_deserializeIpv6Locator(endpointData, locator, stream)) {
        return 0;
    }
    // The count is read into a local, so the record receives it only once the sequence reader has
    // accepted it against the array's limit.
    uint32_t count = 0;
    const int ok = JIXCdrStream_deserializePrimitiveSequence(
        stream, locator->encapsulations, &count,
        JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX,
        JIX_CDR_PRIMITIVE_UNSIGNED_SHORT);
    /* A refused count is never left in the record: the ids array holds 8. */
    locator->encapsulationCount =
        ok ? count : 0;
    return ok;
}

unsigned MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(unsigned a)
{
    unsigned size = MIGRtps_getIpv6LocatorMaxSizeSerialized(a);
    // Adds the sequence's count word at its aligned offset, then 2 octets for each possible id.
    // With a = 0 and the limit of 8 ids this is 24 + 4 + 16 = 44.
    size += pad4(a + size) + 4;
    return size + 2 * JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
}

/* ------------------------------------------------------------------------
 * Key hash and status info */

int MIGRtpsKeyHash_serialize(void *, const MIGRtpsKeyHash *key,
                             JIXCdrStream *stream)
{
    // Always sends 16 octets and never key->length, so a shorter length is not carried to the
    // receiver.
    return JIXCdrStream_serializePrimitiveArray(stream, key->value, 16,
                                                JIX_CDR_PRIMITIVE_OCTET);
}

int MIGRtpsKeyHash_deserialize(void *, MIGRtpsKeyHash *key,
                               JIXCdrStream *stream)
{
    // The wire form has no length, so the reader supplies the fixed 16. It is set before the read,
    // and so stands even when the read fails.
    key->length = 16;
    return JIXCdrStream_deserializePrimitiveArray(stream, key->value, 16,
                                                  JIX_CDR_PRIMITIVE_OCTET);
}

int MIGRtpsStatusInfo_serialize(void *, const MIGRtpsStatusInfo *info,
                                JIXCdrStream *stream)
{
    // Like a GUID word, the status travels in network order without alignment, independent of the
    // stream's byte order.
    return writeNetworkWord(stream, *info);
}

int MIGRtpsStatusInfo_deserialize(void *, MIGRtpsStatusInfo *info,
                                  JIXCdrStream *stream)
{
    return readNetworkWord(stream, info);
}

/* ------------------------------------------------------------------------
 * GUID helpers */

int MIGRtpsGuid_compare(const MIGRtpsGuid *left, const MIGRtpsGuid *right)
{
    // Compares word by word as unsigned values, hostId weighing most and objectId least. Copies
    // made by MIGRtpsGuid_htoncopy still compare equal when they are equal, but their order can
    // differ, as 1 becomes 0x01000000; do not mix the two forms in one sorted collection.
    const uint32_t l[4] = {left->hostId, left->appId, left->instanceId,
                           left->objectId};
    const uint32_t r[4] = {right->hostId, right->appId, right->instanceId,
                           right->objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
    return 0;
}

// dst may be src itself, since each field is read before the same field is written.
void MIGRtpsGuid_htoncopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src)
{
    dst->hostId = hton32(src->hostId);
    dst->appId = hton32(src->appId);
    dst->instanceId = hton32(src->instanceId);
    dst->objectId = hton32(src->objectId);
}

void MIGRtpsGuid_ntohcopy(MIGRtpsGuid *dst, const MIGRtpsGuid *src)
{
    MIGRtpsGuid_htoncopy(dst, src); /* the swap is its own inverse */
}

void MIGRtps_uintToBase32(char out[7], uint32_t v)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // Fills from the last digit, 5 bits at a time. Seven digits hold 35 bits, so the first carries
    // just the top 2 bits: 33 gives 0000011 and 0xFFFFFFFF gives 3VVVVVV. No terminator is
    // written.
    for (int i = 6; i >= 0; --i) {
        out[i] = digits[v & 31u];
        v >>= 5;
    }
}

// Fills exactly 28 characters, 7 per word with leading zeros kept, and adds no terminator; out
// cannot be used as a C string as it is.
void MIGRtpsGuid_toBase32(const MIGRtpsGuid *guid, char out[28])
{
    MIGRtps_uintToBase32(out, guid->hostId);
    MIGRtps_uintToBase32(out + 7, guid->appId);
    MIGRtps_uintToBase32(out + 14, guid->instanceId);
    MIGRtps_uintToBase32(out + 21, guid->objectId);
}

void MIGRtpsHostId_print(const uint32_t *word, const char *name, int indent)
{
    JIXCdrType_printUnsignedLong(word, name, indent);
}

void MIGRtpsGuid_print(const MIGRtpsGuid *guid, const char *name, int indent)
{
    // A null result from the preamble ends the printing here, before any field of guid is used.
    if (JIXCdrType_printPreamble(guid, name, indent) == nullptr) return;
    MIGRtpsHostId_print(&guid->hostId, "hostId", indent + 1);
    MIGRtpsHostId_print(&guid->appId, "appId", indent + 1);
    MIGRtpsHostId_print(&guid->instanceId, "instanceId", indent + 1);
    MIGRtpsHostId_print(&guid->objectId, "objectId", indent + 1);
}

/* ------------------------------------------------------------------------
 * Key-hash helpers */

char *MIGRtpsKeyHash_toString(const MIGRtpsKeyHash *key, REDABuffer *buffer)
{
    // Caps the length at the 16 octets the value holds, because the loop below reads as many
    // octets as this says.
    const uint32_t length = key->length > 16 ? 16 : key->length;
    // Four characters for the length in parentheses, two per octet and one terminator: 37 for a
    // full key, 5 for an empty one.
    const int64_t needed = 2 * static_cast<int64_t>(length) + 5;
    // A missing or too small buffer is refused before anything is written, and buffer->length
    // keeps its value.
    if (buffer == nullptr || buffer->pointer == nullptr ||
        buffer->length < needed) {
        return nullptr;
    }
    char *text = buffer->pointer;
    // The size 5 covers four characters and the terminator. The modulo keeps the number to two
    // digits, which the fixed offset 4 below relies on.
    std::snprintf(text, 5, "(%02d)", static_cast<int>(length % 100));
    for (uint32_t i = 0; i < length; ++i) {
        // Each call also writes a terminator, which the next pair overwrites; the last one falls
        // within the octet counted in needed.
        std::snprintf(text + 4 + 2 * i, 3, "%02hhx", key->value[i]);
    }
    text[4 + 2 * length] = '\0';
    // The length field works both ways: capacity on entry, octets used including the terminator on
    // return. A caller that reuses the buffer for a longer key must set the capacity again.
    buffer->length = static_cast<int32_t>(needed);
    return text;
}

void MIGRtpsKeyHash_htoncopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src)
{
    // The value is a plain octet string and is not swapped; only the length is a number. memmove
    // allows dst and src to be the same key.
    std::memmove(dst->value, src->value, 16);
    dst->length = hton32(src->length);
}

void MIGRtpsKeyHash_ntohcopy(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash *src)
{
    // Swapping twice restores the length, so the same copy serves both directions.
    MIGRtpsKeyHash_htoncopy(dst, src);
}

void MIGRtpsKeyHash_print(const MIGRtpsKeyHash *key, const char *name)
{
    std::printf("%s:\n", name);
    std::printf("   Length = %d\n", static_cast<int>(key->length));
    std::printf("   Value = (");
    // Prints all 16 octets whatever the length says, unlike MIGRtpsKeyHash_toString, which stops
    // at the length.
    for (int i = 0; i < 16; ++i) std::printf("%02hhx", key->value[i]);
    std::printf(")\n");
}

/* ------------------------------------------------------------------------
 * Distance and the parameter-list skip */

int MIGRtps_isValidHeartbeatRange(const REDASequenceNumber *first, const REDASequenceNumber *last)
{
    // An empty range is valid and is written as last = first - 1. So first 5 with last 4 passes,
    // as does first 1 with last 0, while first 5 with last 3 fails.
    if (!MIGRtpsSequenceNumber_isValid(first) || last->high < 0) return 0;
    /* last >= first - 1, with first at least 1 so first - 1 cannot wrap. */
    return REDASequenceNumber_toInt64(last) >= REDASequenceNumber_toInt64(first) - 1;
}

// The distance has no sign: 3 and 10 give 7 in either order, so the caller cannot tell from it
// which number is ahead.
int32_t MIGRtpsSequenceNumber_getDistance(const REDASequenceNumber *a,
                                          const REDASequenceNumber *b)
{
    const int64_t x = REDASequenceNumber_toInt64(a);
    const int64_t y = REDASequenceNumber_toInt64(b);
    /* Unsigned difference of the larger minus the smaller: exact for any
     * two 64-bit values. */
    const uint64_t d = x >= y ? static_cast<uint64_t>(x) - static_cast<uint64_t>(y)
                              : static_cast<uint64_t>(y) - static_cast<uint64_t>(x);
    // Saturates at 0x7FFFFFFF. A difference of 2^31 or more would not fit the signed result and
    // could otherwise turn negative.
    return d >= 0x80000000ull ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

// Walks id and length headers until the sentinel. With 12 octets holding a header of value length
// 4, its value and a sentinel, the cursor ends 12 further and the result is 1. Every pass consumes
// at least a 4-octet header, so the loop ends even when values are empty.
int MIGRtpsParameterSequence_skip(char **cursor, int bigEndian, int length)
{
    int64_t left = length;
    char *p = *cursor;
    for (;;) {
        // Also catches a zero or negative length on the first pass, before anything is read.
        // Reaching the end without a sentinel is a failure, and the cursor is left where the walk
        // stopped.
        if (left < 4) {
            *cursor = p;
            return 0;
        }
        const auto *u = reinterpret_cast<const uint8_t *>(p);
        uint16_t id;
        uint16_t valueLength;
        if (bigEndian) {
            id = static_cast<uint16_t>((u[0] << 8) | u[1]);
            valueLength = static_cast<uint16_t>((u[2] << 8) | u[3]);
        } else {
            // A direct copy is right for little-endian input because the host is asserted to be
            // little-endian. memcpy is used since p may not be aligned.
            std::memcpy(&id, u, 2);
            std::memcpy(&valueLength, u + 2, 2);
        }
        p += 4;
        left -= 4;
        // Tested before the length check, so the sentinel's own length field is ignored and the
        // cursor stops directly after its 4-octet header.
        if (id == MIG_RTPS_PID_SENTINEL) {
            *cursor = p;
            return 1;
        }
        // Keeps p within the given length. A value that exactly fills the rest passes here, but
        // the next pass then fails for lack of a sentinel. On refusal the cursor stands after the
        // header, at the start of the value.
        if (valueLength > left) {
            *cursor = p;
            return 0;
        }
        // Advances by the length as carried, without rounding up to 4, so the sender's length must
        // already include any padding.
        p += valueLength;
        left -= valueLength;
    }
}

/* MIGRtpsTrustSubmessage: the layout of the wrapper submessages around
 * protected submessages (SEC_PREFIX, SEC_BODY, SEC_POSTFIX) and protected
 * messages (SRTPS_PREFIX, SRTPS_POSTFIX, the INFO_SRC that repeats the
 * header). The security plug-ins fill the contents; these functions only
 * write headers, hand out slots and check lengths. Layer: rtps.
 * Threads: pure functions over caller memory; no log, no allocation.
 *
 * An output REDABuffer uses its length as the write offset from pointer. A
 * slot is a REDABuffer set to the place and size of the content the caller
 * writes or reads. Written headers have flags 0x01 (little-endian) and a
 * little-endian octetsToNextHeader. */
#ifndef RTPS_TRUSTSUBMESSAGE_H
#define RTPS_TRUSTSUBMESSAGE_H

#include "datastruct/buffer.h"

#include <cstdint>

constexpr uint8_t MIG_RTPS_SEC_BODY = 0x30;
constexpr uint8_t MIG_RTPS_SEC_PREFIX = 0x31;
constexpr uint8_t MIG_RTPS_SEC_POSTFIX = 0x32;
constexpr uint8_t MIG_RTPS_SRTPS_PREFIX = 0x33;
constexpr uint8_t MIG_RTPS_SRTPS_POSTFIX = 0x34;

/* Writes SRTPS_PREFIX (rtpsLevel) or SEC_PREFIX: header with L = 8 + n
 * rounded up to 4, the 4 octets of first, the 4 of second, then room for
 * L - 8 content octets. slot (may be NULL) gets {L - 8, just past the
 * words}. Requires: room in out for 4 + L octets (unchecked). */
void MIGRtpsTrustSubmessage_serializePrefix(REDABuffer *out, REDABuffer *slot,
                                            const uint8_t first[4],
                                            const uint8_t second[4], int n,
                                            bool rtpsLevel);
/* Writes a SEC_BODY header with L = n rounded up to 4; slot gets {L, just
 * past the header}. Requires: room for 4 + L octets. */
void MIGRtpsTrustSubmessage_serializeBody(REDABuffer *out, REDABuffer *slot,
                                          int n);
/* Writes SRTPS_POSTFIX (rtpsLevel) or SEC_POSTFIX, as the body. */
void MIGRtpsTrustSubmessage_serializePostfix(REDABuffer *out,
                                             REDABuffer *slot, int n,
                                             bool rtpsLevel);
/* Writes at out the INFO_SRC (id 0x0c, L 20) that repeats octets 4 to 19 of
 * rtpsHeader after 4 octets left as they are.
 * Returns: 24, the octets written. */
int MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(
    uint8_t *out, const uint8_t *rtpsHeader);

/* Reads the prefix at in->pointer (SRTPS_PREFIX when rtpsLevel, else
 * SEC_PREFIX): copies its two words into words (may be NULL) and sets slot
 * (may be NULL) to {L - 8, just past them}.
 * Returns: L + 4; 0 for another id, L < 8, or L octets past in->length. */
int MIGRtpsTrustSubmessage_deserializePrefix(uint8_t words[8],
                                             REDABuffer *slot,
                                             const REDABuffer *in,
                                             bool rtpsLevel);
/* Reads a SEC_BODY; slot gets {L, the content}.
 * Returns: L + 4, or 0 for another id or a content past the input. */
int MIGRtpsTrustSubmessage_deserializeBody(REDABuffer *slot,
                                           const REDABuffer *in);
/* Reads SRTPS_POSTFIX (rtpsLevel) or SEC_POSTFIX, as the body. */
int MIGRtpsTrustSubmessage_deserializePostfix(REDABuffer *slot,
                                              const REDABuffer *in,
                                              bool rtpsLevel);
/* Returns: 1 when octets 8 to 23 of infoSrc equal octets 4 to 19 of
 * rtpsHeader, else 0. */
int MIGRtpsTrustSubmessage_validateInfoSrc(const uint8_t *infoSrc,
                                           const uint8_t *rtpsHeader);

#endif

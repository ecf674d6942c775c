/* DISCBuiltinTopicDataPlugin: what the three announcement type plug-ins
 * (participant, publication, subscription) share on the wire: the PL_CDR
 * encapsulation header, the mapping of a list's 32-bit parameter ids back
 * to the id a plug-in dispatches on, the GUID key (its key hash, the scan
 * that finds it in a serialized announcement, the 28-octet key form and
 * its reader) and the process-wide slot that keeps each plug-in record.
 *
 * An announcement is an RTPS parameter list in a PL_CDR encapsulation:
 * identifier 0x0002 (big-endian) or 0x0003 (little-endian), most
 * significant octet first, then the options 0x0000. Readers accept only
 * those two identifiers.
 * Layer: discovery. Threads: the functions keep no state, except the
 * record assert, which serializes first calls through a leaf mutex. */
#ifndef DISCOVERY_DISCBUILTINTOPICDATAPLUGIN_H
#define DISCOVERY_DISCBUILTINTOPICDATAPLUGIN_H

#include "presentation/TypePlugin.h"

#include "cdr/CdrStream.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Bits of a parameter id in its 32-bit form (as the list reader hands it
 * on): bit 31 vendor-specific, bit 30 must-understand. */
constexpr uint32_t DISC_BUILTIN_PID32_VENDOR_BIT = 0x80000000u;
constexpr uint32_t DISC_BUILTIN_PID32_MUST_UNDERSTAND_BIT = 0x40000000u;

/* Octets of the key form from offset 0: header, one GUID parameter, the
 * sentinel. */
constexpr uint32_t DISC_BUILTIN_SERIALIZED_KEY_SIZE = 28;

/* Writes the encapsulation header for the stream's byte order: 0x0002 when
 * big-endian, 0x0003 when little-endian, then options 0, each most
 * significant octet first; the alignment origin moves past it.
 * Returns: 1, or 0 (position unchanged) when it does not fit. */
int DISCBuiltinTopicDataPlugin_serializeEncapsulation(JIXCdrStream *stream);

/* Reads an encapsulation header: 0x0002 makes the stream big-endian, 0x0003
 * little-endian (swapBytes follows the host); the options are kept in the
 * stream record and the alignment origin moves past the header.
 * Returns: 1, or 0 for any other identifier or a header cut short. */
int DISCBuiltinTopicDataPlugin_deserializeEncapsulation(JIXCdrStream *stream);

/* Returns: the id a plug-in dispatches on for a 32-bit id of the list
 * reader: its low 30 bits, with 0x8000 set when bit 31 is set and the low
 * 30 bits are at most 0x3FFF. The must-understand bit is not part of it. */
inline uint32_t DISCBuiltinTopicDataPlugin_dispatchId(uint32_t id32)
{
    /* Inline: the value readers call it for every parameter of every
     * announcement. */
    const uint32_t low = id32 & 0x3FFFFFFFu;
    if ((id32 & DISC_BUILTIN_PID32_VENDOR_BIT) != 0 && low <= 0x3FFF) return low | 0x8000u;
    return low;
}

/* Returns: 1 when the 32-bit id carries the must-understand bit. */
inline int DISCBuiltinTopicDataPlugin_isMustUnderstand(uint32_t id32)
{
    return (id32 & DISC_BUILTIN_PID32_MUST_UNDERSTAND_BIT) != 0 ? 1 : 0;
}

/* Sets the key hash of a GUID key: length 16, the four words host id,
 * application id, instance id and object id, most significant octet
 * first. */
void DISCBuiltinTopicDataPlugin_guidToKeyHash(MIGRtpsKeyHash *keyHash, const MIGRtpsGuid *guid);

/* Finds the key parameter keyId (0x0050 or 0x005A, also with its
 * must-understand bit) in a serialized announcement without reading the
 * rest: with deserializeEncapsulation first the header (as
 * _deserializeEncapsulation), then each header aligned to 2; every other
 * id, the extended id 0x3F01 included, is skipped by its 16-bit length.
 * Returns: 1 with *keyHash set; 0 at the sentinel, at a refused
 * encapsulation, or when a header, a length or the GUID runs past the
 * buffer. */
int DISCBuiltinTopicDataPlugin_serializedSampleToKeyHash(JIXCdrStream *stream,
                                                         MIGRtpsKeyHash *keyHash,
                                                         uint16_t keyId,
                                                         int deserializeEncapsulation);

/* Pre-scans a list (the stream at its first parameter header, not moved)
 * for the vendor id parameter 0x0016 (also with its must-understand bit),
 * walking headers aligned to 2 and skipping values by their lengths (an
 * extended header by the 32-bit length it carries) until the sentinel or
 * the buffer's end. The endpoint plug-ins read their vendor-specific
 * parameters only when this is 1.
 * Returns: 1 when the list carries no vendor id, or when the first one is
 * ownVendorId; else 0. */
int DISCBuiltinTopicDataPlugin_listVendorIsOwn(const JIXCdrStream *stream, uint16_t ownVendorId);

/* Writes the key form: with serializeEncapsulation the header, and with
 * serializeKey the parameter keyId holding guid and the sentinel.
 * Returns: 1, or 0 when something does not fit. */
int DISCBuiltinTopicDataPlugin_serializeKey(JIXCdrStream *stream, const MIGRtpsGuid *guid,
                                            uint16_t keyId, int serializeEncapsulation,
                                            int serializeKey);

/* Reads a key form into *guid: with deserializeEncapsulation the header,
 * with deserializeKey the list, in which only keyId (with or without its
 * must-understand bit) is accepted; any other parameter fails, so only
 * what _serializeKey writes is read.
 * Returns: 1, or 0 (guid then possibly written). */
int DISCBuiltinTopicDataPlugin_deserializeKey(JIXCdrStream *stream, MIGRtpsGuid *guid,
                                              uint16_t keyId, int deserializeEncapsulation,
                                              int deserializeKey);

/* Returns: the octets of the key form from currentAlignment: the header
 * (with includeEncapsulation: to an even offset, then 4), a parameter
 * header and 16 GUID octets, the sentinel's header (28 from offset 0 with
 * the header). */
uint32_t DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(int includeEncapsulation,
                                                            uint32_t currentAlignment);

/* Returns: the octets of the encapsulation header written from
 * currentAlignment: to an even offset, then 4. */
uint32_t DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(uint32_t currentAlignment);

/* Fills a zero-filled record (PRESTypePlugin_initialize already applied). */
typedef void (*DISCBuiltinTopicDataPluginFillFunction)(PRESTypePlugin *plugin);

/* The process-wide record of one plug-in: on the first call, with *slot
 * empty, allocates a zero-filled record, lets fill set its slots and
 * stores it in *slot; later calls find it there. Concurrent first calls
 * make one record.
 * Returns: slot, or NULL when the record cannot be allocated. */
PRESTypePlugin **DISCBuiltinTopicDataPlugin_assertRecord(PRESTypePlugin **slot,
                                                         DISCBuiltinTopicDataPluginFillFunction fill);

/* Frees a record of _assertRecord (NULL is ignored). */
void DISCBuiltinTopicDataPlugin_deleteRecord(PRESTypePlugin *plugin);

/* Frees the record in *slot and empties the slot, under the same lock as
 * _assertRecord, so that a later assert makes a new record. */
void DISCBuiltinTopicDataPlugin_clearRecord(PRESTypePlugin **slot);

#endif

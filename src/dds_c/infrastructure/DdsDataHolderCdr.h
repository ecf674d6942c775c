/* DdsDataHolderCdr: the CDR form of data holders: the data holder's CDR
 * plug-in operations (the sample body, its size) and the buffer form of a
 * DDS_DataHolderSeq that the C interface exports.
 * Layer: dds_c. Threads: no lock, no state; callers serialize their use of
 * a sequence and a buffer.
 *
 * Buffer form, every number little-endian, no encapsulation header,
 * alignment counted from the buffer's start: the element count (uint32),
 * then per data holder its class_id (CDR string: uint32 length with the
 * NUL, the characters, the NUL; absent: length 0), its properties (uint32
 * count, then a name and a value string each) and its binary properties
 * (uint32 count, then a name string and a uint32 octet count with the
 * octets each). At most 2147483646 elements per list.
 *
 * Counts read from a buffer come from outside: each is refused when the
 * octets left could not hold that many elements of four octets, before
 * anything is allocated. */
#ifndef DDS_C_INFRASTRUCTURE_DDSDATAHOLDERCDR_H
#define DDS_C_INFRASTRUCTURE_DDSDATAHOLDERCDR_H

#include "dds_c/infrastructure/DdsValueRecords.h"

#include "cdr/CdrStream.h"

/* Attaches stream, freshly initialized, to the length octets at buffer
 * (only read; lengths past 2^31 - 1 are cut there), alignment counted from
 * their start. Internal to the C interface. */
void DDSCdrStream_attachOctets(JIXCdrStream *stream, const char *buffer, DDS_UnsignedLong length);

/* The largest count of a data holder list on the wire. */
constexpr DDS_UnsignedLong DDS_DATA_HOLDER_LIST_MAXIMUM = 2147483646u;

extern "C" {

/* Writes sample's members at the stream's position (serialize_sample set,
 * serialize_encapsulation 0; an encapsulation header is not written here
 * and is refused). Lists on a discontiguous loan are written through their
 * element pointers. Returns: FALSE when the buffer is too small or a list
 * is too long. */
JIX_EXPORT DDS_Boolean DDS_DataHolderPlugin_serialize(void *endpoint_data,
                                                      const DDS_DataHolder *sample,
                                                      JIXCdrStream *stream,
                                                      DDS_Boolean serialize_encapsulation,
                                                      DDS_UnsignedShort encapsulation_id,
                                                      DDS_Boolean serialize_sample,
                                                      void *endpoint_plugin_qos);

/* Reads sample's members in place (the sample is an initialized data
 * holder; its lists' maximums are set to the counts read). When a member
 * cannot be read and no more than 3 octets remain, stops with TRUE and
 * leaves the members not read empty. Returns: FALSE on a member that cannot
 * be read otherwise, or a count the octets left cannot hold. */
JIX_EXPORT DDS_Boolean DDS_DataHolderPlugin_deserialize_sample(void *type_data,
                                                               DDS_DataHolder *sample,
                                                               JIXCdrStream *stream,
                                                               DDS_Boolean deserialize_encapsulation,
                                                               DDS_Boolean deserialize_sample,
                                                               void *endpoint_data);

/* Returns: the octets DDS_DataHolderPlugin_serialize writes for sample at
 * current_alignment (offset from the alignment origin), padding included. */
JIX_EXPORT DDS_UnsignedLong DDS_DataHolderPlugin_get_serialized_sample_size(
    void *endpoint_data, DDS_Boolean include_encapsulation, DDS_UnsignedShort encapsulation_id,
    DDS_UnsignedLong current_alignment, const DDS_DataHolder *sample);

/* With buffer NULL stores into *length the octets the buffer form of self
 * takes (at least 4); otherwise writes self's contiguous elements into the
 * *length octets at buffer and stores the octets written (also when the
 * write stopped part way). Returns: FALSE for a NULL length, a buffer too
 * small, or a sequence on a discontiguous loan. */
JIX_EXPORT DDS_Boolean DDS_DataHolderSeq_serialize_to_cdr_buffer(char *buffer,
                                                                 DDS_UnsignedLong *length,
                                                                 const DDS_DataHolderSeq *self);

/* Reads the buffer form from the length octets at buffer into self,
 * raising self's maximum to the count read when needed (a count the buffer
 * cannot hold is refused first), then sets the length to the count.
 * Returns: FALSE for fewer than 4 octets (self unchanged), a refused count,
 * a failed read or growth, or a discontiguous loan; elements read before a
 * failure keep what was read. */
JIX_EXPORT DDS_Boolean DDS_DataHolderSeq_deserialize_from_cdr_buffer(DDS_DataHolderSeq *self,
                                                                     const char *buffer,
                                                                     DDS_UnsignedLong length);

}  // extern "C"

#endif

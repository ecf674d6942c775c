/* DdsSequenceExtras: the operations some sequence instances carry beyond
 * the standard 31: equality of the octet, locator, locator filter and
 * endpoint group sequences, and the octet sequence's hexadecimal print.
 * Layer: dds_c. Threads: no lock, no state; callers serialize their use of
 * a sequence. All functions have C linkage and are exported.
 *
 * Equality: both arguments NULL are equal, exactly one NULL is not; then the
 * lengths, then the elements in index order (maximum, ownership, loans,
 * tokens and parameters are not compared). A zero-filled argument is
 * initialized in place by the standard operations the comparison uses. */
#ifndef DDS_C_INFRASTRUCTURE_DDSSEQUENCEEXTRAS_H
#define DDS_C_INFRASTRUCTURE_DDSSEQUENCEEXTRAS_H

#include "dds_c/infrastructure/DdsValueRecords.h"

extern "C" {

/* Returns: TRUE when the octets are equal. */
JIX_EXPORT DDS_Boolean DDS_OctetSeq_equals(const DDS_OctetSeq *left, const DDS_OctetSeq *right);

/* Returns: TRUE when kind, port, the 16 address octets and the
 * encapsulation lists of every pair match. Lists of one length match id by
 * id; an empty list matches exactly one id that is
 * DDS_ENCAPSULATION_ID_CDR_BE or DDS_ENCAPSULATION_ID_CDR_LE (the default
 * encapsulation), and no other lengths match. */
JIX_EXPORT DDS_Boolean DDS_LocatorSeq_equals(const DDS_LocatorSeq *left,
                                             const DDS_LocatorSeq *right);

/* Returns: TRUE when every pair is equal by DDS_LocatorFilter_t_equals. */
JIX_EXPORT DDS_Boolean DDS_LocatorFilterSeq_equals(const DDS_LocatorFilterSeq *left,
                                                   const DDS_LocatorFilterSeq *right);

/* Returns: TRUE when every pair is equal by DDS_EndpointGroup_t_equals. */
JIX_EXPORT DDS_Boolean DDS_EndpointGroupSeq_equals(const DDS_EndpointGroupSeq *left,
                                                   const DDS_EndpointGroupSeq *right);

/* Prints each octet as "%02x:" and then "\n" through JIXLog_debug; a NULL
 * self is reported by DDS_OctetSeq_get_length and prints the newline. */
JIX_EXPORT void DDS_OctetSeq_print(const DDS_OctetSeq *self);

}  // extern "C"

#endif

/* DdsPresentationConversion: the octet, locator and locator filter
 * sequences to and from the presentation layer's records
 * (presentation/PresentationTypes.h), and the set-up form of a locator
 * filter property the presentation layer copies into.
 * Layer: dds_c. Threads: no lock, no state; callers serialize their use of
 * a sequence, a policy and a presentation record. All functions have C
 * linkage and are exported; their messages go to the DDS module under
 * DDS_SUBMODULE_MASK_INFRASTRUCTURE at error level, with the operation's
 * name as context.
 *
 * Towards the presentation layer octets and expression texts are shared,
 * not copied; back, they are copied into the sequence (grown when it owns
 * its buffer, written into the lender's contiguous buffer when on loan).
 * Nothing is rolled back: a conversion that stops part way leaves its
 * destination filled up to the failing element. */
#ifndef DDS_C_INFRASTRUCTURE_DDSPRESENTATIONCONVERSION_H
#define DDS_C_INFRASTRUCTURE_DDSPRESENTATIONCONVERSION_H

#include "dds_c/infrastructure/DdsReturnCode.h"
#include "dds_c/infrastructure/DdsValueRecords.h"

#include "presentation/PresentationTypes.h"


/* The locator filter policy: the filters, then the name of the filter that
 * evaluates their expressions. Ownership: both are the policy's. */
struct DDS_LocatorFilterQosPolicy {
    DDS_LocatorFilterSeq locator_filters;
    char *filter_name; /* heap string, or NULL */
};

extern "C" {

/* ------------------------------------------------------------------------
 * Octets */

/* dst shares self's contiguous buffer: its octets, maximum and length, or
 * none, 0 and 0 when self has no contiguous buffer (owning at maximum 0, or
 * a discontiguous loan). Nothing is copied; dst stays valid until self's
 * buffer changes. Requires: both not NULL. */
JIX_EXPORT void DDS_OctetSeq_to_presentation_sequenceI(DDS_OctetSeq *self, PRESSequenceOctet *dst);
/* Copies src's octets into self (set_length, so an owned buffer grows); a
 * src that shares self's own buffer with self's maximum and length is left
 * as it is. Returns: OK, or ERROR when the length cannot be set or an
 * element has no address (every other octet is still stored). */
JIX_EXPORT DDS_ReturnCode_t DDS_OctetSeq_from_presentation_sequenceI(DDS_OctetSeq *self,
                                                                     const PRESSequenceOctet *src);
/* Empties self (length 0, maximum kept). Returns: 0, or 1 on failure. */
JIX_EXPORT DDS_Long DDS_OctetSeq_get_defaultI(DDS_OctetSeq *self);
/* Raises self's maximum to count when below it; never lowers it.
 * Returns: 0, or 1 when set_maximum fails. */
JIX_EXPORT DDS_Long DDS_OctetSeq_allocate_at_leastI(DDS_OctetSeq *self, DDS_Long count);

/* ------------------------------------------------------------------------
 * Locator lists */

/* Writes self's locators into dst: kind, address, port and encapsulation
 * ids; dst's count grows by one per locator written.
 * Returns: OK; BAD_PARAMETER for a NULL argument or when self holds more
 * than PRES_LOCATOR_LIST_MAX locators or a locator more than
 * JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX ids (nothing is written then,
 * dst's count is 0); ERROR when an element has no address. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorSeq_to_presentation_qos_policy(DDS_LocatorSeq *self,
                                                                      PRESLocatorQosPolicy *dst);
/* Makes self hold src's count locators (kind, port, address and ids; a
 * locator without ids leaves its element with none, whatever it held). A
 * count of 0 or less leaves self unchanged.
 * Returns: OK; BAD_PARAMETER for a NULL argument; ERROR when src's count
 * is above PRES_LOCATOR_LIST_MAX or a locator's id count above
 * JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX (self unchanged), or when
 * self cannot hold them. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorSeq_from_presentation_qos_policy(
    DDS_LocatorSeq *self, const PRESLocatorQosPolicy *src);
/* Raises self's maximum to count when below it. Returns: 0, or 1 when
 * set_maximum fails. */
JIX_EXPORT DDS_Long DDS_LocatorSeq_setup_policyI(DDS_LocatorSeq *self, DDS_Long count);

/* ------------------------------------------------------------------------
 * Locator filters
 *
 * Converted form (made by DDS_LocatorFilterSeq_to_presentation_sequence):
 * channels is a zero-filled heap array (JIXOsapiHeap_allocateArray) of as
 * many entries as the sequence's maximum; each entry's expression octets
 * are the element's own text, its length counting the NUL (an element
 * without expression gives no octets and length 0). The filter name is
 * copied into the record's name area. There is no expression space. The
 * caller frees channels with JIXOsapiHeap_freeArray when done; the policy's
 * texts must stay unchanged meanwhile.
 *
 * Set-up form (made by DDS_LocatorFilterSeq_setup_presentation_qosI for n
 * entries and expressions of up to m characters): one zero-filled aligned
 * block (JIXOsapiHeap_allocateBufferAligned) of n entries followed by the
 * expression space of n * (m + 1) octets plus the one octet the
 * presentation layer's copy keeps back. The name is the record's own name
 * area. Released only by DDS_LocatorFilterSeq_finalize_presentation_qosI. */

/* Returns: OK (an empty list gives a record of zeros and none); ERROR
 * when the array cannot be allocated, the filter name is longer than
 * PRES_LOCATOR_FILTER_NAME_MAX, or a locator list does not convert (the
 * array stays in dst for the caller to free). Requires: policy and dst not
 * NULL; dst holds no converted array. */
/* Internal to the filter conversions: clears dst and, for a non-zero
 * length, checks the filter name (ERROR "filter name too long" above 256
 * characters), allocates *entries (maximum zero-filled entries; ERROR
 * "allocation failure") and sets dst's counts, entries and name. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorFilterProperty_beginI(PRESLocatorFilterQosProperty *dst,
                                                             DDS_Long maximum, DDS_Long length,
                                                             const char *filterName,
                                                             const char *context,
                                                             PRESLocatorFilterChannel **entries);
/* Internal: entry's expression shares expression (its length counts the
 * NUL); NULL leaves no octets and length 0. */
JIX_EXPORT void DDS_LocatorFilterProperty_shareExpressionI(PRESLocatorFilterChannel *entry,
                                                           char *expression);

JIX_EXPORT DDS_ReturnCode_t DDS_LocatorFilterSeq_to_presentation_sequence(
    DDS_LocatorFilterQosPolicy *policy, PRESLocatorFilterQosProperty *dst);
/* Copies src's entries into self: an owning self receives heap copies of
 * the expressions (an entry without octets leaves the element without
 * expression); a contiguous loan receives them packed right after its
 * first src->length elements, in the lender's buffer, which must have that
 * room. Either way each element's locators become its entry's list (none
 * for a count of 0). A src whose channels are self's own buffer with self's maximum and
 * length is left as it is.
 * Returns: OK; ERROR when self cannot hold the entries, is on a
 * discontiguous loan, an expression is not NUL-terminated, or a locator
 * list does not convert back. Requires: both not NULL. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorFilterSeq_from_presentation_sequence(
    DDS_LocatorFilterSeq *self, const PRESLocatorFilterQosProperty *src);
/* Makes dst the set-up form for n entries and expressions of up to m
 * characters (n 0: no block, every field 0). policy is not read.
 * Returns: OK; ERROR for a negative n or m, a block above INT32_MAX octets
 * or an allocation failure ("allocation failure"). Requires: dst not NULL
 * and holding no block. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorFilterSeq_setup_presentation_qosI(
    DDS_LocatorFilterQosPolicy *policy, PRESLocatorFilterQosProperty *dst, DDS_Long n,
    DDS_Long m);
/* Frees a set-up block and clears every field; a second call only clears.
 * Returns: OK. */
JIX_EXPORT DDS_ReturnCode_t DDS_LocatorFilterSeq_finalize_presentation_qosI(
    PRESLocatorFilterQosProperty *property);

}  // extern "C"

#endif

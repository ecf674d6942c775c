/* DdsValueRecords: the value records of the C interface that sequences hold
 * (cookies, discovery information, endpoint groups, locators, locator
 * filters, properties, binary properties, data holders), their element
 * operations, and their sequence instances (DDS_LocatorSeq ...
 * DDS_DataHolderSeq).
 * Layer: dds_c. Threads: none; a record belongs to its caller.
 * All functions have C linkage and are exported; their messages go to the
 * DDS module under DDS_SUBMODULE_MASK_INFRASTRUCTURE at error level.
 * Ownership: every string and nested sequence of a record is the record's
 * own, made by its initialize or copy and released by its finalize. */
#ifndef DDS_C_INFRASTRUCTURE_DDSVALUERECORDS_H
#define DDS_C_INFRASTRUCTURE_DDSVALUERECORDS_H

#include "dds_c/infrastructure/DdsSequence.h"

/* ------------------------------------------------------------------------
 * Records */

/* An opaque cookie a writer attaches to a write. */
struct DDS_Cookie_t {
    DDS_OctetSeq value; /* the cookie's octets, owned */
};

/* Discovery information of an endpoint or a participant: three words the
 * system copies without interpreting them, and owned octets. */
struct DDS_Discovery_EndpointInformation {
    DDS_Long word_1;     /* copied as it is */
    DDS_Long word_2;     /* copied as it is */
    DDS_Long word_3;     /* copied as it is */
    DDS_OctetSeq octets; /* owned */
};
struct DDS_Discovery_ParticipantInformation {
    DDS_Long word_1;     /* copied as it is */
    DDS_Long word_2;     /* copied as it is */
    DDS_Long word_3;     /* copied as it is */
    DDS_OctetSeq octets; /* owned */
};

/* A role of an endpoint group and its quorum. */
struct DDS_EndpointGroup_t {
    char *role_name;       /* owned heap string, or NULL */
    DDS_Long quorum_count; /* 1 when initialized */
};

/* Encapsulation ids of the CDR encodings. */
constexpr DDS_EncapsulationId_t DDS_ENCAPSULATION_ID_CDR_BE = 0;
constexpr DDS_EncapsulationId_t DDS_ENCAPSULATION_ID_CDR_LE = 1;

/* A transport locator with the encapsulations it accepts. */
struct DDS_Locator_t {
    DDS_Long kind;                        /* -1 (invalid) when initialized */
    DDS_UnsignedLong port;                /* transport port */
    DDS_Octet address[16];                /* transport address */
    DDS_EncapsulationIdSeq encapsulations; /* owned */
};
DDS_SEQUENCE_DECLARE(DDS_LocatorSeq, DDS_Locator_t)

/* Locators selected by a filter expression. */
struct DDS_LocatorFilter_t {
    DDS_LocatorSeq locators; /* owned */
    char *filter_expression; /* owned heap string, or NULL */
};

/* A named binary value. */
struct DDS_BinaryProperty_t {
    char *name;            /* owned heap string */
    DDS_OctetSeq value;    /* owned */
    DDS_Boolean propagate; /* whether discovery sends it; not copied */
};

/* A named text value. */
struct DDS_Property_t {
    char *name;            /* owned heap string */
    char *value;           /* owned heap string */
    DDS_Boolean propagate; /* whether discovery sends it; not copied */
};
DDS_SEQUENCE_DECLARE(DDS_PropertySeq, DDS_Property_t)
DDS_SEQUENCE_DECLARE(DDS_BinaryPropertySeq, DDS_BinaryProperty_t)

/* A class id with its properties: the form of security tokens. */
struct DDS_DataHolder {
    char *class_id;                          /* owned heap string */
    DDS_PropertySeq properties;              /* owned */
    DDS_BinaryPropertySeq binary_properties; /* owned */
};

/* ------------------------------------------------------------------------
 * Element operations */

extern "C" {

/* Initializes the cookie's octets. Returns: FALSE for a NULL self (bad
 * parameter). */
JIX_EXPORT DDS_Boolean DDS_Cookie_t_initialize(DDS_Cookie_t *self);
/* Finalizes the cookie's octets ("Failed to set maximum to 0" when they are
 * loaned). Returns: FALSE for a NULL self or that failure. */
JIX_EXPORT DDS_Boolean DDS_Cookie_t_finalize(DDS_Cookie_t *self);
/* Copies the octets. Returns: self, or NULL for a NULL argument or a failed
 * copy ("Failed to copy value"). */
JIX_EXPORT DDS_Cookie_t *DDS_Cookie_t_copy(DDS_Cookie_t *self, const DDS_Cookie_t *src);
/* DDS_Cookie_t_initialize whatever the flags. Returns: FALSE for a NULL self
 * ("Failed to initialize sample"). */
JIX_EXPORT DDS_Boolean DDS_Cookie_initialize_ex(DDS_Cookie_t *self, DDS_Boolean allocate_pointers,
                                                DDS_Boolean allocate_memory);
/* DDS_Cookie_t_finalize whatever the flag. */
JIX_EXPORT void DDS_Cookie_finalize_ex(DDS_Cookie_t *self, DDS_Boolean delete_pointers);

/* Sets the three words to 0 and initializes the octets. Requires: self not
 * NULL. Returns: TRUE. */
JIX_EXPORT DDS_Boolean DDS_Discovery_EndpointInformation_initialize(
    DDS_Discovery_EndpointInformation *self);
/* Finalizes the octets; the words stay. Returns: FALSE only when the octets
 * are loaned. */
JIX_EXPORT DDS_Boolean DDS_Discovery_EndpointInformation_finalize(
    DDS_Discovery_EndpointInformation *self);
/* Copies the words, then the octets. Requires: both initialized.
 * Returns: self, or NULL when the octets could not be copied (the words
 * are copied then). */
JIX_EXPORT DDS_Discovery_EndpointInformation *DDS_Discovery_EndpointInformation_copy(
    DDS_Discovery_EndpointInformation *self, const DDS_Discovery_EndpointInformation *src);
/* The same three for participant information. */
JIX_EXPORT DDS_Boolean DDS_Discovery_ParticipantInformation_initialize(
    DDS_Discovery_ParticipantInformation *self);
JIX_EXPORT DDS_Boolean DDS_Discovery_ParticipantInformation_finalize(
    DDS_Discovery_ParticipantInformation *self);
JIX_EXPORT DDS_Discovery_ParticipantInformation *DDS_Discovery_ParticipantInformation_copy(
    DDS_Discovery_ParticipantInformation *self, const DDS_Discovery_ParticipantInformation *src);

/* role_name NULL, quorum_count 1. Requires: self not NULL. */
JIX_EXPORT void DDS_EndpointGroup_t_initialize(DDS_EndpointGroup_t *self);
/* Frees role_name (NULL afterwards); quorum_count back to 1. */
JIX_EXPORT void DDS_EndpointGroup_t_finalize(DDS_EndpointGroup_t *self);
/* Copies role_name (reusing self's text when it is long enough), then
 * quorum_count. Returns: self, or NULL when the text could not be copied
 * (role_name NULL, quorum_count unchanged). */
JIX_EXPORT DDS_EndpointGroup_t *DDS_EndpointGroup_t_copy(DDS_EndpointGroup_t *self,
                                                         const DDS_EndpointGroup_t *src);

/* Returns: TRUE when both are NULL, or quorum_count and role_name (both
 * NULL or equal texts) are equal; FALSE when exactly one is NULL. */
JIX_EXPORT DDS_Boolean DDS_EndpointGroup_t_equals(const DDS_EndpointGroup_t *left,
                                                  const DDS_EndpointGroup_t *right);

/* kind -1, port 0, zero address, empty encapsulations. Returns: FALSE for a
 * NULL self. */
JIX_EXPORT DDS_Boolean DDS_Locator_t_initialize(DDS_Locator_t *self);
/* Finalizes the encapsulations. Returns: that result. */
JIX_EXPORT DDS_Boolean DDS_Locator_t_finalize(DDS_Locator_t *self);
/* Copies kind, port, address and encapsulations. Returns: self, or NULL for
 * a NULL argument or a failed copy ("Failed to copy encapsulations"). */
JIX_EXPORT DDS_Locator_t *DDS_Locator_t_copy(DDS_Locator_t *self, const DDS_Locator_t *src);

/* Initializes the locators; no expression. Returns: FALSE for a NULL self. */
JIX_EXPORT DDS_Boolean DDS_LocatorFilter_t_initialize(DDS_LocatorFilter_t *self);
/* Finalizes the locators and frees the expression. Returns: FALSE when the
 * locators are loaned. */
JIX_EXPORT DDS_Boolean DDS_LocatorFilter_t_finalize(DDS_LocatorFilter_t *self);
/* Copies the expression (reusing self's text when it is long enough), then
 * the locators. Returns: self, or NULL on a NULL argument or a failure. */
JIX_EXPORT DDS_LocatorFilter_t *DDS_LocatorFilter_t_copy(DDS_LocatorFilter_t *self,
                                                         const DDS_LocatorFilter_t *src);

/* Returns: TRUE when both are NULL, or the locators are equal by
 * DDS_LocatorSeq_equals and the expressions are both NULL or equal texts;
 * FALSE when exactly one is NULL. */
JIX_EXPORT DDS_Boolean DDS_LocatorFilter_t_equals(const DDS_LocatorFilter_t *left,
                                                  const DDS_LocatorFilter_t *right);

/* With params->memory TRUE: a new empty name and empty owned octets
 * (FALSE when the name cannot be made); FALSE: the present name emptied and
 * the octets' length 0. Returns: FALSE for a NULL self or params. */
JIX_EXPORT DDS_Boolean DDS_BinaryProperty_t_initialize_w_params(
    DDS_BinaryProperty_t *self, const DDS_TypeAllocationParams_t *params);
/* Frees the name (NULL afterwards) and finalizes the octets; NULL is
 * ignored. Returns: FALSE when the octets are loaned. */
JIX_EXPORT DDS_Boolean DDS_BinaryProperty_t_finalize_w_params(
    DDS_BinaryProperty_t *self, const DDS_TypeDeallocationParams_t *params);
/* Copies the name and the octets (not propagate). Returns: FALSE for a NULL
 * argument, a source without name or a failed copy. */
JIX_EXPORT DDS_Boolean DDS_BinaryProperty_t_copy(DDS_BinaryProperty_t *self,
                                                 const DDS_BinaryProperty_t *src);

/* With params->memory TRUE: new empty name and value (FALSE when one
 * cannot be made); FALSE: the present strings emptied. Returns: FALSE for a
 * NULL self or params. */
JIX_EXPORT DDS_Boolean DDS_Property_t_initialize_w_params(DDS_Property_t *self,
                                                          const DDS_TypeAllocationParams_t *params);
/* Frees both strings (NULL afterwards); NULL is ignored. Returns: TRUE. */
JIX_EXPORT DDS_Boolean DDS_Property_t_finalize_w_params(DDS_Property_t *self,
                                                        const DDS_TypeDeallocationParams_t *params);
/* Copies name and value (not propagate). Returns: FALSE for a NULL argument,
 * an absent source string or a failed copy. */
JIX_EXPORT DDS_Boolean DDS_Property_t_copy(DDS_Property_t *self, const DDS_Property_t *src);

/* With params->memory TRUE: a new empty class_id (FALSE when it cannot be
 * made) and both sequences initialized, given params and set to maximum 0;
 * FALSE: the present class_id emptied, both lengths 0. A zero-filled slot
 * becomes an initialized data holder. Returns: FALSE for a NULL self or
 * params, else the binary properties' set_maximum result. */
JIX_EXPORT DDS_Boolean DDS_DataHolder_initialize_w_params(DDS_DataHolder *self,
                                                          const DDS_TypeAllocationParams_t *params);
/* Frees class_id (NULL afterwards), hands params to both sequences and
 * finalizes them; NULL is ignored. Returns: FALSE when a sequence is loaned. */
JIX_EXPORT DDS_Boolean DDS_DataHolder_finalize_w_params(DDS_DataHolder *self,
                                                        const DDS_TypeDeallocationParams_t *params);
/* Copies class_id, then the properties, then the binary properties.
 * Returns: FALSE for a NULL argument, an absent source class_id or a failed
 * copy (what was copied before stays). */
JIX_EXPORT DDS_Boolean DDS_DataHolder_copy(DDS_DataHolder *self, const DDS_DataHolder *src);

}  // extern "C"

/* ------------------------------------------------------------------------
 * Their sequences (the locator sequence is declared above). */

#define DDS_SEQUENCE_VALUE_RECORD_INSTANCES(X)                                      \
    X(DDS_CookieSeq, DDS_Cookie_t)                                                 \
    X(DDS_Discovery_EndpointInformationSeq, DDS_Discovery_EndpointInformation)     \
    X(DDS_Discovery_ParticipantInformationSeq, DDS_Discovery_ParticipantInformation) \
    X(DDS_EndpointGroupSeq, DDS_EndpointGroup_t)                                   \
    X(DDS_LocatorFilterSeq, DDS_LocatorFilter_t)

DDS_SEQUENCE_VALUE_RECORD_INSTANCES(DDS_SEQUENCE_DECLARE)
DDS_SEQUENCE_DECLARE(DDS_DataHolderSeq, DDS_DataHolder)

/* Every record instance of this header. */
#define DDS_SEQUENCE_RECORD_INSTANCES(X)           \
    X(DDS_LocatorSeq, DDS_Locator_t)               \
    DDS_SEQUENCE_VALUE_RECORD_INSTANCES(X)         \
    X(DDS_BinaryPropertySeq, DDS_BinaryProperty_t) \
    X(DDS_PropertySeq, DDS_Property_t)             \
    X(DDS_DataHolderSeq, DDS_DataHolder)

#endif

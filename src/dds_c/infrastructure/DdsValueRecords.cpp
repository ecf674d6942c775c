/* DdsValueRecords: the element operations of the value records. Each copy
 * works member by member in field order and stops at the first failure,
 * leaving the members copied before it in place. */
#include "dds_c/infrastructure/DdsValueRecords.h"

#include "dds_c/infrastructure/DdsLog.h"
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include <cstring>

namespace {

/* Logs an error of the value records with the calling operation's name. */
#define DDS_VALUE_RECORD_LOG(...)                                                            \
    DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_INFRASTRUCTURE, __func__,   \
                      __VA_ARGS__)

/* The operations shared by the two discovery information records, which
 * have the same fields. */
/* Both NULL or equal texts. */
bool sameText(const char *a, const char *b)
{
    // When either pointer is null, the comparison a == b is true only if both are, so strcmp never
    // sees a null pointer. A null text and an empty text therefore count as different.
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// The two information records are separate types that share only their field names, so the
// template reaches word_1 to word_3 and octets by name. Renaming a field in one record stops that
// instantiation from compiling. Neither helper checks its pointers for null.
template <typename Information>
DDS_Boolean initializeInformation(Information *self)
{
    self->word_1 = 0;
    self->word_2 = 0;
    self->word_3 = 0;
    return DDS_OctetSeq_initialize(&self->octets);
}

template <typename Information>
Information *copyInformation(Information *self, const Information *src)
{
    // The words are plain assignments that cannot fail, so the only failure left is the octet copy
    // below. By then self already carries the words of src.
    self->word_1 = src->word_1;
    self->word_2 = src->word_2;
    self->word_3 = src->word_3;
    /* a sequence growth or copy takes NULL as the element not copied */
    return DDS_OctetSeq_copy(&self->octets, &src->octets) != nullptr ? self : nullptr;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Cookies */

DDS_Boolean DDS_Cookie_t_initialize(DDS_Cookie_t *self)
{
    if (self == nullptr) {
        // The log macro expands __func__ where it is written, so the message carries this
        // function's name. Moving the check into a shared helper would make the messages name the
        // helper instead.
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_OctetSeq_initialize(&self->value);
}

DDS_Boolean DDS_Cookie_t_finalize(DDS_Cookie_t *self)
{
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The record holds nothing but its octets, so their finalizer decides the whole result. A
    // failure is logged here and then passed on as FALSE.
    if (!DDS_OctetSeq_finalize(&self->value)) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_SET_FAILURE_s, "maximum to 0");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Cookie_t *DDS_Cookie_t_copy(DDS_Cookie_t *self, const DDS_Cookie_t *src)
{
    if (self == nullptr || src == nullptr) {
        // self is tested first, so when both arguments are null the message names "self" and not
        // "src".
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    // The sequence copy writes into the octets self already has, so self must have been
    // initialized before. The null result of the sequence is turned into a logged failure and a
    // null return.
    if (DDS_OctetSeq_copy(&self->value, &src->value) == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_COPY_FAILURE_s, "value");
        return nullptr;
    }
    return self;
}

DDS_Boolean DDS_Cookie_initialize_ex(DDS_Cookie_t *self, DDS_Boolean, DDS_Boolean)
{
    // The null check comes before the call to DDS_Cookie_t_initialize so that the message speaks
    // of the "sample" that failed to initialize. The inner function would report a bad "self"
    // parameter instead. The two flags are unnamed because they have no influence.
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_INITIALIZE_FAILURE_s, "sample");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Cookie_t_initialize(self);
    return DDS_BOOLEAN_TRUE;
}

// A void function has no result to hand back, so a null self or a failed finalize shows only in
// the message logged by DDS_Cookie_t_finalize.
void DDS_Cookie_finalize_ex(DDS_Cookie_t *self, DDS_Boolean) { DDS_Cookie_t_finalize(self); }

/* ------------------------------------------------------------------------
 * Discovery information */

DDS_Boolean DDS_Discovery_EndpointInformation_initialize(DDS_Discovery_EndpointInformation *self)
{
    // A template cannot have C linkage, so this plain function exists to export the shared helper
    // under a C name for this one record type.
    return initializeInformation(self);
}

DDS_Boolean DDS_Discovery_EndpointInformation_finalize(DDS_Discovery_EndpointInformation *self)
{
    return DDS_OctetSeq_finalize(&self->octets);
}

DDS_Discovery_EndpointInformation *DDS_Discovery_EndpointInformation_copy(
    DDS_Discovery_EndpointInformation *self, const DDS_Discovery_EndpointInformation *src)
{
    return copyInformation(self, src);
}

DDS_Boolean DDS_Discovery_ParticipantInformation_initialize(
    DDS_Discovery_ParticipantInformation *self)
{
    return initializeInformation(self);
}

DDS_Boolean DDS_Discovery_ParticipantInformation_finalize(
    DDS_Discovery_ParticipantInformation *self)
{
    return DDS_OctetSeq_finalize(&self->octets);
}

DDS_Discovery_ParticipantInformation *DDS_Discovery_ParticipantInformation_copy(
    DDS_Discovery_ParticipantInformation *self, const DDS_Discovery_ParticipantInformation *src)
{
    // Both arguments have the same record type here, so the helper is instantiated once per type
    // and participant information cannot be copied into endpoint information by mistake.
    return copyInformation(self, src);
}

/* ------------------------------------------------------------------------
 * Endpoint groups */

void DDS_EndpointGroup_t_initialize(DDS_EndpointGroup_t *self)
{
    // The pointer is overwritten without being freed, so this is for a record that owns no role
    // name yet. A record in use goes through DDS_EndpointGroup_t_finalize, which ends with the
    // same field values.
    self->role_name = nullptr;
    self->quorum_count = 1;
}

void DDS_EndpointGroup_t_finalize(DDS_EndpointGroup_t *self)
{
    DDS_String_free(self->role_name);
    // Clearing the pointer keeps a later copy or a second finalize from working on text that was
    // already freed.
    self->role_name = nullptr;
    self->quorum_count = 1;
}

DDS_EndpointGroup_t *DDS_EndpointGroup_t_copy(DDS_EndpointGroup_t *self,
                                              const DDS_EndpointGroup_t *src)
{
    // The address of role_name is passed so that the text can be replaced in self, which means
    // role_name must be null or an owned string at this point. A null source name is handed on as
    // it is, whereas the property copies below refuse one up front.
    if (!DDSString_assign(&self->role_name, src->role_name)) return nullptr;
    self->quorum_count = src->quorum_count;
    return self;
}

DDS_Boolean DDS_EndpointGroup_t_equals(const DDS_EndpointGroup_t *left,
                                       const DDS_EndpointGroup_t *right)
{
    if (left == nullptr || right == nullptr) return left == right;
    // The counts are compared first, so differing counts settle the result without reading the
    // texts. Groups with role "a" and counts 2 and 1 are unequal before sameText is called.
    return left->quorum_count == right->quorum_count && sameText(left->role_name, right->role_name);
}

/* ------------------------------------------------------------------------
 * Locators */

DDS_Boolean DDS_Locator_t_initialize(DDS_Locator_t *self)
{
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    self->kind = -1;
    self->port = 0;
    // address is an array inside the record, so sizeof gives its full 16 bytes. If it became a
    // pointer, this line and the memcpy in DDS_Locator_t_copy would cover only the size of a
    // pointer.
    std::memset(self->address, 0, sizeof(self->address));
    return DDS_EncapsulationIdSeq_initialize(&self->encapsulations);
}

DDS_Boolean DDS_Locator_t_finalize(DDS_Locator_t *self)
{
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Only the encapsulations own memory. kind, port and address keep their old values, so a
    // finalized locator does not look like a freshly initialized one.
    return DDS_EncapsulationIdSeq_finalize(&self->encapsulations);
}

DDS_Locator_t *DDS_Locator_t_copy(DDS_Locator_t *self, const DDS_Locator_t *src)
{
    if (self == nullptr || src == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    self->kind = src->kind;
    self->port = src->port;
    std::memcpy(self->address, src->address, sizeof(self->address));
    // This is the only step of the copy that can fail. On a null return self has the new kind,
    // port and address, so it should not be taken for the old locator.
    if (DDS_EncapsulationIdSeq_copy(&self->encapsulations, &src->encapsulations) == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_COPY_FAILURE_s, "encapsulations");
        return nullptr;
    }
    return self;
}

/* ------------------------------------------------------------------------
 * Locator filters */

DDS_Boolean DDS_LocatorFilter_t_initialize(DDS_LocatorFilter_t *self)
{
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The expression must be null before the first copy or finalize, because both hand this
    // pointer on as an owned string.
    self->filter_expression = nullptr;
    return DDS_LocatorSeq_initialize(&self->locators);
}

DDS_Boolean DDS_LocatorFilter_t_finalize(DDS_LocatorFilter_t *self)
{
    if (self == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The result is kept instead of returned at once, so the expression is freed even when the
    // locators cannot be finalized. After a FALSE result the expression is therefore already gone.
    const DDS_Boolean finalized = DDS_LocatorSeq_finalize(&self->locators);
    DDS_String_free(self->filter_expression);
    self->filter_expression = nullptr;
    return finalized;
}

DDS_LocatorFilter_t *DDS_LocatorFilter_t_copy(DDS_LocatorFilter_t *self,
                                              const DDS_LocatorFilter_t *src)
{
    if (self == nullptr || src == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    // The expression is copied before the locators although it is declared after them. If the
    // locators then fail, self holds the new expression and the caller gets null.
    if (!DDSString_assign(&self->filter_expression, src->filter_expression)) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_COPY_FAILURE_s, "filter_expression");
        return nullptr;
    }
    if (DDS_LocatorSeq_copy(&self->locators, &src->locators) == nullptr) {
        DDS_VALUE_RECORD_LOG(&DDS_LOG_COPY_FAILURE_s, "locators");
        return nullptr;
    }
    return self;
}

DDS_Boolean DDS_LocatorFilter_t_equals(const DDS_LocatorFilter_t *left,
                                       const DDS_LocatorFilter_t *right)
{
    if (left == nullptr || right == nullptr) return left == right;
    // The locators are compared first, and the expressions are looked at only when the locators
    // are equal.
    return DDS_LocatorSeq_equals(&left->locators, &right->locators) &&
           sameText(left->filter_expression, right->filter_expression);
}

/* ------------------------------------------------------------------------
 * Binary properties */

DDS_Boolean DDS_BinaryProperty_t_initialize_w_params(DDS_BinaryProperty_t *self,
                                                     const DDS_TypeAllocationParams_t *params)
{
    if (self == nullptr || params == nullptr) return DDS_BOOLEAN_FALSE;
    // Without memory allocation the record is reused: the name keeps its buffer and only its first
    // character is cleared, so "abc" reads as "". This mode needs a name that is null or valid and
    // an initialized sequence, so it must not be used on raw storage. A null name stays null.
    if (!params->memory) {
        if (self->name != nullptr) self->name[0] = '\0';
        DDS_OctetSeq_set_length(&self->value, 0);
        return DDS_BOOLEAN_TRUE;
    }
    /* a fresh record: what the fields held is not released */
    self->name = DDS_String_dup("");
    if (self->name == nullptr) return DDS_BOOLEAN_FALSE;
    // The sequence has to be initialized before its maximum is set, since set_maximum works on the
    // state it finds in the sequence.
    DDS_OctetSeq_initialize(&self->value);
    return DDS_OctetSeq_set_maximum(&self->value, 0);
}

DDS_Boolean DDS_BinaryProperty_t_finalize_w_params(DDS_BinaryProperty_t *self,
                                                   const DDS_TypeDeallocationParams_t *)
{
    // Nothing to release counts as success here, unlike the cookie and locator finalizers, which
    // log a null self and return FALSE.
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    DDS_String_free(self->name);
    self->name = nullptr;
    return DDS_OctetSeq_finalize(&self->value);
}

DDS_Boolean DDS_BinaryProperty_t_copy(DDS_BinaryProperty_t *self,
                                      const DDS_BinaryProperty_t *src)
{
    // The source name is checked before anything is written, so a source without a name leaves
    // self unchanged.
    if (self == nullptr || src == nullptr || src->name == nullptr) return DDS_BOOLEAN_FALSE;
    if (!DDSString_assign(&self->name, src->name)) return DDS_BOOLEAN_FALSE;
    return DDS_OctetSeq_copy(&self->value, &src->value) != nullptr ? DDS_BOOLEAN_TRUE
                                                                  : DDS_BOOLEAN_FALSE;
}

/* ------------------------------------------------------------------------
 * Properties */

DDS_Boolean DDS_Property_t_initialize_w_params(DDS_Property_t *self,
                                               const DDS_TypeAllocationParams_t *params)
{
    if (self == nullptr || params == nullptr) return DDS_BOOLEAN_FALSE;
    if (!params->memory) {
        // Each string is tested separately, so one that is null stays null while the other is
        // still emptied.
        if (self->name != nullptr) self->name[0] = '\0';
        if (self->value != nullptr) self->value[0] = '\0';
        return DDS_BOOLEAN_TRUE;
    }
    self->name = DDS_String_dup("");
    if (self->name == nullptr) return DDS_BOOLEAN_FALSE;
    self->value = DDS_String_dup("");
    // If this second string cannot be made, name already holds its new empty string and value is
    // null. FALSE is returned with name still owned by the record.
    return self->value != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_Property_t_finalize_w_params(DDS_Property_t *self,
                                             const DDS_TypeDeallocationParams_t *)
{
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    DDS_String_free(self->name);
    DDS_String_free(self->value);
    self->name = nullptr;
    self->value = nullptr;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_Property_t_copy(DDS_Property_t *self, const DDS_Property_t *src)
{
    // Both source strings are checked before the first assignment, so a source lacking only its
    // value cannot leave self with a new name beside an old value.
    if (self == nullptr || src == nullptr || src->name == nullptr || src->value == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The && stops after a failed name, so value is then untouched. If the value fails, the new
    // name stays in self.
    return DDSString_assign(&self->name, src->name) && DDSString_assign(&self->value, src->value)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

/* ------------------------------------------------------------------------
 * Data holders */

DDS_Boolean DDS_DataHolder_initialize_w_params(DDS_DataHolder *self,
                                               const DDS_TypeAllocationParams_t *params)
{
    if (self == nullptr || params == nullptr) return DDS_BOOLEAN_FALSE;
    // Reuse mode empties the sequences through their length alone and does not initialize them, so
    // both must already be valid.
    if (!params->memory) {
        if (self->class_id != nullptr) self->class_id[0] = '\0';
        DDS_PropertySeq_set_length(&self->properties, 0);
        DDS_BinaryPropertySeq_set_length(&self->binary_properties, 0);
        return DDS_BOOLEAN_TRUE;
    }
    /* a fresh record: what the fields held is not released */
    self->class_id = DDS_String_dup("");
    if (self->class_id == nullptr) return DDS_BOOLEAN_FALSE;
    DDS_PropertySeq_initialize(&self->properties);
    // Each sequence goes through the same three steps: initialize, take params, set the maximum.
    // The later two act on what the first one set up, so the order matters for both.
    DDS_PropertySeq_set_element_allocation_params(&self->properties, params);
    if (!DDS_PropertySeq_set_maximum(&self->properties, 0)) return DDS_BOOLEAN_FALSE;
    DDS_BinaryPropertySeq_initialize(&self->binary_properties);
    DDS_BinaryPropertySeq_set_element_allocation_params(&self->binary_properties, params);
    return DDS_BinaryPropertySeq_set_maximum(&self->binary_properties, 0);
}

DDS_Boolean DDS_DataHolder_finalize_w_params(DDS_DataHolder *self,
                                             const DDS_TypeDeallocationParams_t *params)
{
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    DDS_String_free(self->class_id);
    self->class_id = nullptr;
    // The params must reach the sequences before they are finalized below, because that is where
    // their elements are released. With null params the sequences keep the settings they have.
    if (params != nullptr) {
        DDS_PropertySeq_set_element_deallocation_params(&self->properties, params);
        DDS_BinaryPropertySeq_set_element_deallocation_params(&self->binary_properties, params);
    }
    // Both results are stored before they are combined. Putting the two calls directly into the &&
    // would skip the binary properties whenever the properties fail.
    const DDS_Boolean properties = DDS_PropertySeq_finalize(&self->properties);
    const DDS_Boolean binary = DDS_BinaryPropertySeq_finalize(&self->binary_properties);
    return properties && binary ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_DataHolder_copy(DDS_DataHolder *self, const DDS_DataHolder *src)
{
    if (self == nullptr || src == nullptr || src->class_id == nullptr) return DDS_BOOLEAN_FALSE;
    if (!DDSString_assign(&self->class_id, src->class_id)) return DDS_BOOLEAN_FALSE;
    // A failure here returns before the binary properties are touched, so self would then hold the
    // new class_id with its old binary properties.
    if (DDS_PropertySeq_copy(&self->properties, &src->properties) == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BinaryPropertySeq_copy(&self->binary_properties, &src->binary_properties) != nullptr
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

}  // extern "C"

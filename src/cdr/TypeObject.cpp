/* JIXCdrTypeObject: initialize, finalize and copy of the TypeObject records.
 *
 * Design notes. Most records are a list of fields; their three operations
 * are generated from the record descriptions of cdr/TypeObject.h and
 * one overloaded helper per kind of field (initField, finField, copyField):
 * scalars take their initial value, names and sequences their storage rules,
 * nested records their own operations, `library` references their pointer
 * rules. A derived record runs its base record's operation first. The three
 * unions (type id, annotation member value, library element) are written by
 * hand after the generated records. */
#include "cdr/TypeObject.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

using B = JIXCdrBoolean;

/* ------------------------------------------------------------------------
 * Field helpers */

/* Scalars: int32 values, indexes and labels; uint32 ids and bounds; the
 * 16-bit flag sets; the element_shared boolean. */
bool initField(int32_t *value, B, B)
{
    *value = 0;
    return true;
}
bool initField(uint32_t *value, B, B)
{
    *value = 0;
    return true;
}
bool initField(uint16_t *flags, B, B)
{
    /* both flag sets start at 0x0001 (IS_FINAL, IS_KEY) */
    return JIXCdrTypeObjectTypeFlag_initialize(flags) != 0;
}
bool initField(uint8_t *value, B, B)
{
    *value = JIX_CDR_FALSE;
    return true;
}
template <typename T>
void finScalar(T *, B)
{
}
void finField(int32_t *v, B d) { finScalar(v, d); }
void finField(uint32_t *v, B d) { finScalar(v, d); }
void finField(uint16_t *v, B d) { finScalar(v, d); }
void finField(uint8_t *v, B d) { finScalar(v, d); }
template <typename T>
bool copyScalar(T *destination, const T *source)
{
    *destination = *source;
    return true;
}
bool copyField(int32_t *d, const int32_t *s) { return copyScalar(d, s); }
bool copyField(uint32_t *d, const uint32_t *s) { return copyScalar(d, s); }
bool copyField(uint16_t *d, const uint16_t *s) { return copyScalar(d, s); }
bool copyField(uint8_t *d, const uint8_t *s) { return copyScalar(d, s); }

/* Names. */
bool initField(JIXCdrTypeObjectObjectName *name, B allocatePointers, B allocateMemory)
{
    return JIXCdrTypeObjectObjectName_initialize_ex(name, allocatePointers, allocateMemory) != 0;
}
void finField(JIXCdrTypeObjectObjectName *name, B deletePointers)
{
    JIXCdrTypeObjectObjectName_finalize_ex(name, deletePointers);
}
bool copyField(JIXCdrTypeObjectObjectName *d, const JIXCdrTypeObjectObjectName *s)
{
    return JIXCdrTypeObjectObjectName_copy(d, s) != 0;
}

/* Sequences: with memory, initialized, given the pointers flag and one
 * initialized element; without, emptied in place. */
template <typename F, typename O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type>
bool initField(F *sequence, B allocatePointers, B allocateMemory)
{
    if (!allocateMemory) {
        (void)O::set_length(sequence, 0);
        return true;
    }
    (void)O::initialize(sequence);
    (void)O::set_element_pointers_allocation(sequence, allocatePointers);
    return O::set_maximum(sequence, 1) != 0;
}
/* The sequence finalizes its elements with its own deletion flag. */
template <typename F, typename O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type>
void finField(F *sequence, B)
{
    (void)O::finalize(sequence);
}
template <typename F, typename O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type>
bool copyField(F *destination, const F *source)
{
    return O::copy_no_alloc(destination, source) != 0;
}

/* Nested records go through their own operations. */
#define RECORD_FIELD_HELPERS(R)                                                      \
    [[maybe_unused]] bool initField(R *record, B allocatePointers, B allocateMemory) \
    {                                                                                \
        return R##_initialize_ex(record, allocatePointers, allocateMemory) != 0;     \
    }                                                                                \
    [[maybe_unused]] void finField(R *record, B deletePointers)                      \
    {                                                                                \
        R##_finalize_ex(record, deletePointers);                                     \
    }                                                                                \
    [[maybe_unused]] bool copyField(R *destination, const R *source)                 \
    {                                                                                \
        return R##_copy(destination, source) != 0;                                   \
    }
JIX_CDR_TYPE_OBJECT_RECORDS(RECORD_FIELD_HELPERS)

/* `library` references: allocated only with both flags, released only with
 * deletePointers; a library whose initialization fails is released again so
 * nothing leaks. */
bool initField(JIXCdrTypeObjectTypeLibrary **library, B allocatePointers, B allocateMemory)
{
    if (!allocateMemory) {
        return *library == nullptr || JIXCdrTypeObjectTypeLibrary_initialize_ex(
                                          *library, allocatePointers, JIX_CDR_FALSE) != 0;
    }
    *library = nullptr;
    if (!allocatePointers) return true;
    JIXCdrTypeObjectTypeLibrary *created = nullptr;
    if (JIXOsapiHeap_allocateStructure(&created, JIXCdrTypeObjectTypeLibrary) == nullptr) {
        return false;
    }
    if (!JIXCdrTypeObjectTypeLibrary_initialize_ex(created, allocatePointers, allocateMemory)) {
        JIXCdrTypeObjectTypeLibrary_finalize_ex(created, JIX_CDR_TRUE);
        JIXOsapiHeap_freeStructure(created);
        return false;
    }
    *library = created;
    return true;
}
void finField(JIXCdrTypeObjectTypeLibrary **library, B deletePointers)
{
    if (!deletePointers || *library == nullptr) return;
    JIXCdrTypeObjectTypeLibrary_finalize_ex(*library, deletePointers);
    JIXOsapiHeap_freeStructure(*library);
    *library = nullptr;
}
bool copyField(JIXCdrTypeObjectTypeLibrary **destination,
               JIXCdrTypeObjectTypeLibrary *const *source)
{
    if (*destination == nullptr || *source == nullptr) return false;
    return JIXCdrTypeObjectTypeLibrary_copy(*destination, *source) != 0;
}

/* A record without a base record. */
inline B NoBase_initialize_ex(const void *, B, B) { return JIX_CDR_TRUE; }
inline void NoBase_finalize_ex(const void *, B) {}
inline B NoBase_copy(const void *, const void *) { return JIX_CDR_TRUE; }

/* One step per field of a record's description (cdr/TypeObject.h), in
 * declaration order; the base record's operation runs first. */
#define INIT_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) \
    if (!initField(&self->MEMBER, allocatePointers, allocateMemory)) return JIX_CDR_FALSE;
#define FIN_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) finField(&self->MEMBER, deletePointers);
#define COPY_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) \
    if (!copyField(&destination->MEMBER, &source->MEMBER)) return JIX_CDR_FALSE;

}  // namespace

/* The two forms every record shares: initialize and finalize with TRUE. */
#define DEFINE_DEFAULT_FORMS(R)                                     \
    JIXCdrBoolean R##_initialize(R *self)                           \
    {                                                               \
        return R##_initialize_ex(self, JIX_CDR_TRUE, JIX_CDR_TRUE); \
    }                                                               \
    void R##_finalize(R *self) { R##_finalize_ex(self, JIX_CDR_TRUE); }

#define DEFINE_GENERATED_RECORD(ARG, R, CODEC, BASE, FORM)                     \
    JIXCdrBoolean R##_initialize_ex(R *self, JIXCdrBoolean allocatePointers,   \
                                    JIXCdrBoolean allocateMemory)              \
    {                                                                          \
        if (self == nullptr) return JIX_CDR_FALSE;                             \
        if (!BASE##_initialize_ex(self, allocatePointers, allocateMemory)) {   \
            return JIX_CDR_FALSE;                                              \
        }                                                                      \
        JIX_CDR_TYPE_OBJECT_FIELDS_##R(INIT_FIELD) return JIX_CDR_TRUE;        \
    }                                                                          \
    void R##_finalize_ex(R *self, JIXCdrBoolean deletePointers)                \
    {                                                                          \
        if (self == nullptr) return;                                           \
        BASE##_finalize_ex(self, deletePointers);                              \
        JIX_CDR_TYPE_OBJECT_FIELDS_##R(FIN_FIELD)                              \
    }                                                                          \
    JIXCdrBoolean R##_copy(R *destination, const R *source)                    \
    {                                                                          \
        if (destination == nullptr || source == nullptr) return JIX_CDR_FALSE; \
        if (!BASE##_copy(destination, source)) return JIX_CDR_FALSE;           \
        JIX_CDR_TYPE_OBJECT_FIELDS_##R(COPY_FIELD) return JIX_CDR_TRUE;        \
    }                                                                          \
    DEFINE_DEFAULT_FORMS(R)

extern "C" {

JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(DEFINE_GENERATED_RECORD, ~)

/* ------------------------------------------------------------------------
 * JIXCdrTypeObjectTypeId */

JIXCdrBoolean JIXCdrTypeObjectTypeId_initialize_ex(JIXCdrTypeObjectTypeId *self, JIXCdrBoolean,
                                                   JIXCdrBoolean)
{
    if (self == nullptr) return JIX_CDR_FALSE;
    self->_d = JIXCdrTypeObjectTypeId_getDefaultDiscriminator();
    self->_u.constructed_type_id = 0;
    return JIX_CDR_TRUE;
}

void JIXCdrTypeObjectTypeId_finalize_ex(JIXCdrTypeObjectTypeId *self, JIXCdrBoolean deletePointers)
{
    if (self == nullptr) return;
    JIXCdrTypeObjectTypeKind_finalize_ex(&self->_d, deletePointers);
    if (JIXCdrTypeObjectTypeKind_isPrimitive(self->_d)) {
        JIXCdrTypeObjectPrimitiveTypeId_finalize_ex(&self->_u.primitive_type_id, deletePointers);
    }
}

JIXCdrBoolean JIXCdrTypeObjectTypeId_copy(JIXCdrTypeObjectTypeId *destination,
                                          const JIXCdrTypeObjectTypeId *source)
{
    if (destination == nullptr || source == nullptr) return JIX_CDR_FALSE;
    destination->_d = source->_d;
    if (JIXCdrTypeObjectTypeKind_isPrimitive(source->_d)) {
        destination->_u.primitive_type_id = source->_u.primitive_type_id;
    } else {
        destination->_u.constructed_type_id = source->_u.constructed_type_id;
    }
    return JIX_CDR_TRUE;
}

DEFINE_DEFAULT_FORMS(JIXCdrTypeObjectTypeId)

/* ------------------------------------------------------------------------
 * JIXCdrTypeObjectAnnotationMemberValue */

JIXCdrBoolean JIXCdrTypeObjectAnnotationMemberValue_initialize_ex(
    JIXCdrTypeObjectAnnotationMemberValue *self, JIXCdrBoolean, JIXCdrBoolean allocateMemory)
{
    if (self == nullptr) return JIX_CDR_FALSE;
    self->_d = JIXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator();
    memset(&self->_u.float_128_value, 0, sizeof(self->_u.float_128_value));
    self->_u.int_64_value = 0; /* the widest arm; together every scalar is 0 */
    if (allocateMemory) {
        self->_u.string_value =
            CdrTypeObjectInfrastructure_wstringAlloc(JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH);
        return self->_u.string_value != nullptr ? JIX_CDR_TRUE : JIX_CDR_FALSE;
    }
    /* storage already attached stays, emptied, so a string value can be
     * decoded into it again */
    if (self->_u.string_value != nullptr) self->_u.string_value[0] = 0;
    return JIX_CDR_TRUE;
}

void JIXCdrTypeObjectAnnotationMemberValue_finalize_ex(JIXCdrTypeObjectAnnotationMemberValue *self,
                                                       JIXCdrBoolean)
{
    if (self == nullptr || self->_u.string_value == nullptr) return;
    JIXOsapiHeap_freeArray(self->_u.string_value);
    self->_u.string_value = nullptr;
}

JIXCdrBoolean JIXCdrTypeObjectAnnotationMemberValue_copy(
    JIXCdrTypeObjectAnnotationMemberValue *destination,
    const JIXCdrTypeObjectAnnotationMemberValue *source)
{
    if (destination == nullptr || source == nullptr) return JIX_CDR_FALSE;
    destination->_d = source->_d;
    auto &to = destination->_u;
    const auto &from = source->_u;
    /* the scalar arms are copied as raw bits of their width */
    switch (JIXCdrTypeObjectAnnotationMemberValue_scalarWidthI(source->_d)) {
    case 1: to.byte_value = from.byte_value; return JIX_CDR_TRUE;
    case 2: to.uint_16_value = from.uint_16_value; return JIX_CDR_TRUE;
    case 4: to.uint_32_value = from.uint_32_value; return JIX_CDR_TRUE;
    case 8: to.uint_64_value = from.uint_64_value; return JIX_CDR_TRUE;
    case 16: to.float_128_value = from.float_128_value; return JIX_CDR_TRUE;
    default: break;
    }
    switch (source->_d) {
    case JIX_CDR_TYPE_OBJECT_STRING_TYPE: {
        if (from.string_value == nullptr || to.string_value == nullptr) return JIX_CDR_FALSE;
        uint32_t length = 0;
        while (length <= JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH &&
               from.string_value[length] != 0) {
            ++length;
        }
        if (length > JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH) return JIX_CDR_FALSE;
        memmove(to.string_value, from.string_value, (length + 1) * sizeof(JIXCdrTypeObjectWchar));
        break;
    }
    default: /* no arm: only the discriminator */ break;
    }
    return JIX_CDR_TRUE;
}

DEFINE_DEFAULT_FORMS(JIXCdrTypeObjectAnnotationMemberValue)

/* ------------------------------------------------------------------------
 * JIXCdrTypeObjectTypeLibraryElement */

JIXCdrBoolean JIXCdrTypeObjectTypeLibraryElement_initialize_ex(
    JIXCdrTypeObjectTypeLibraryElement *self, JIXCdrBoolean allocatePointers,
    JIXCdrBoolean allocateMemory)
{
    if (self == nullptr) return JIX_CDR_FALSE;
    self->_d = JIXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator();
    auto &arm = self->_u;
    /* the module arm gets no library of its own: that ends the recursion
     * module -> library -> element -> module */
    const JIXCdrBoolean modulePointers = allocateMemory ? JIX_CDR_FALSE : allocatePointers;
    return initField(&arm.alias_type, allocatePointers, allocateMemory) &&
                   initField(&arm.annotation_type, allocatePointers, allocateMemory) &&
                   initField(&arm.array_type, allocatePointers, allocateMemory) &&
                   initField(&arm.bitset_type, allocatePointers, allocateMemory) &&
                   initField(&arm.enumeration_type, allocatePointers, allocateMemory) &&
                   initField(&arm.map_type, allocatePointers, allocateMemory) &&
                   initField(&arm.sequence_type, allocatePointers, allocateMemory) &&
                   initField(&arm.string_type, allocatePointers, allocateMemory) &&
                   initField(&arm.structure_type, allocatePointers, allocateMemory) &&
                   initField(&arm.union_type, allocatePointers, allocateMemory) &&
                   initField(&arm.mod, modulePointers, allocateMemory)
               ? JIX_CDR_TRUE
               : JIX_CDR_FALSE;
}

void JIXCdrTypeObjectTypeLibraryElement_finalize_ex(JIXCdrTypeObjectTypeLibraryElement *self,
                                                    JIXCdrBoolean deletePointers)
{
    if (self == nullptr) return;
        /* every arm has storage of its own: release them all */
#define FINALIZE_ARM(KIND, ARM, RECORD, ID) finField(&self->_u.ARM, deletePointers);
    JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(FINALIZE_ARM)
#undef FINALIZE_ARM
}

JIXCdrBoolean JIXCdrTypeObjectTypeLibraryElement_copy(
    JIXCdrTypeObjectTypeLibraryElement *destination,
    const JIXCdrTypeObjectTypeLibraryElement *source)
{
    if (destination == nullptr || source == nullptr) return JIX_CDR_FALSE;
    destination->_d = source->_d;
    auto &to = destination->_u;
    const auto &from = source->_u;
    bool copied = true;
    switch (source->_d) {
#define COPY_ARM(KIND, ARM, RECORD, ID) \
    case KIND: copied = copyField(&to.ARM, &from.ARM); break;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(COPY_ARM)
#undef COPY_ARM
    default: break; /* no arm: only the discriminator */
    }
    return copied ? JIX_CDR_TRUE : JIX_CDR_FALSE;
}

DEFINE_DEFAULT_FORMS(JIXCdrTypeObjectTypeLibraryElement)

}  // extern "C"

namespace {

template <typename F, size_t N>
JIXCdrBoolean fillValues(F *values, const typename F::Element (&list)[N])
{
    using O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type;
    const auto count = static_cast<int32_t>(N);
    if (!O::set_maximum(values, count) || !O::set_length(values, count)) return JIX_CDR_FALSE;
    typename F::Element *buffer = O::get_contiguous_buffer(values);
    for (size_t i = 0; i < N; ++i) buffer[i] = list[i];
    return JIX_CDR_TRUE;
}

}  // namespace

extern "C" {

JIXCdrBoolean JIXCdrTypeObjectTypeLibraryElementKind_getValues(
    JIXCdrTypeObjectTypeLibraryElementKindSeq *values)
{
    static const JIXCdrTypeObjectTypeLibraryElementKind kinds[] = {
        JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT,       JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT,
        JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT,       JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT,
        JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT, JIX_CDR_TYPE_OBJECT_MAP_ELEMENT,
        JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT,    JIX_CDR_TYPE_OBJECT_STRING_ELEMENT,
        JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT,   JIX_CDR_TYPE_OBJECT_UNION_ELEMENT,
        JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT};
    return fillValues(values, kinds);
}

JIXCdrBoolean JIXCdrTypeObjectMemberFlag_getValues(JIXCdrTypeObjectMemberFlagSeq *values)
{
    static const JIXCdrTypeObjectMemberFlag flags[] = {
        JIX_CDR_TYPE_OBJECT_IS_KEY, JIX_CDR_TYPE_OBJECT_IS_OPTIONAL,
        JIX_CDR_TYPE_OBJECT_IS_SHAREABLE, JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT};
    return fillValues(values, flags);
}

JIXCdrBoolean JIXCdrTypeObjectTypeFlag_getValues(JIXCdrTypeObjectTypeFlagSeq *values)
{
    static const JIXCdrTypeObjectTypeFlag flags[] = {JIX_CDR_TYPE_OBJECT_IS_FINAL,
                                                     JIX_CDR_TYPE_OBJECT_IS_MUTABLE,
                                                     JIX_CDR_TYPE_OBJECT_IS_NESTED};
    return fillValues(values, flags);
}

}  // extern "C"

/* JIXCdrTypeObject: the in-memory records of the DDS-XTypes TypeObject, the
 * description of one data type and every type it refers to: a type library
 * of modules, structures, unions, enumerations, bit sets, aliases,
 * collections and annotation types, their members, flags, annotations and
 * type ids, plus the id of the described type.
 * Layer: cdr. Threads: none; a record and all it owns is used by one thread
 * at a time, callers serialize access.
 *
 * Every record has five operations named record + "_" + operation:
 *   initialize_ex(record, allocatePointers, allocateMemory) -> TRUE/FALSE:
 *     brings the record to its initial state, field by field in declaration
 *     order (base record fields first), stopping with FALSE at the first
 *     field that fails (the fields before it stay initialized).
 *     allocateMemory TRUE: names get 257-octet storage, sequences are
 *     initialized with maximum 1 (storage for one initialized element), the
 *     wide-string value storage is allocated, and, with allocatePointers
 *     TRUE too, the libraries of `library` references. The record must not
 *     hold storage of its own (a zero-filled record, or one laid out in a
 *     caller's buffer): what it referred to is forgotten, not freed.
 *     allocateMemory FALSE: nothing is allocated; names and wide strings
 *     keep their storage and are emptied, sequences get length 0,
 *     referenced libraries are emptied in place.
 *     allocatePointers also becomes every sequence field's element pointers
 *     allocation flag.
 *   initialize(record): initialize_ex with both flags TRUE.
 *   finalize_ex(record, deletePointers): releases what the record owns;
 *     deletePointers TRUE also finalizes and frees referenced libraries.
 *   finalize(record): finalize_ex with TRUE.
 *   copy(destination, source) -> TRUE/FALSE: deep copy into the storage the
 *     initialized destination already has; never allocates. FALSE at the
 *     first field that does not fit (a name or wide string over 256
 *     characters, a missing source text, missing destination storage, a
 *     missing library on either side, a sequence longer than the
 *     destination's maximum); the fields before it are copied.
 * A missing record makes initialize_ex and copy return FALSE. Nothing here
 * logs, except the sequence operations called on the way.
 *
 * Ownership: a record owns its names, its sequences (and their elements),
 * the wide-string storage of an annotation member value, and the libraries
 * its `library` references point to.
 *
 * Layout decisions:
 * - The arms of a type library element each have their own storage (the
 *   member `_u` is a struct of all arms, not a union): initialize_ex
 *   prepares every arm so that copy and the decoders can write whichever
 *   arm `_d` selects, and finalize_ex releases every arm, so no arm leaks
 *   and none is left unwritable.
 * - The module arm of a type library element is initialized without
 *   pointers (its library reference stays none); this ends the otherwise
 *   endless initialization module -> library -> element -> module.
 * - The wide-string storage of an annotation member value lies beside the
 *   scalar arms, not over them: a copy of a scalar value never loses it,
 *   and finalize releases it whatever `_d` holds. */
#ifndef CDR_TYPEOBJECT_H
#define CDR_TYPEOBJECT_H

#include "cdr/TypeObjectElement.h"
#include "cdr/TypeObjectSequence.h"

#include <cstdint>
#include <type_traits>

/* ------------------------------------------------------------------------
 * Unions */

/* A reference to a type: `_d` 0 to 13 (as unsigned 16 bits) selects
 * `primitive_type_id`, any other kind `constructed_type_id`. Initial: `_d`
 * 14, constructed_type_id 0. Owns nothing. */
struct JIXCdrTypeObjectTypeId {
    JIXCdrTypeObjectTypeKind _d; /* discriminator */
    union {
        JIXCdrTypeObjectPrimitiveTypeId primitive_type_id; /* _d 0 to 13 */
        uint64_t constructed_type_id;                      /* other kinds: kind + digest bits */
    } _u;
};

/* The 16 octets of a 128-bit extended float, in memory order. */
struct JIXCdrTypeObjectLongDouble {
    uint8_t bytes[16];
};

/* The value of an annotation member. `_d` selects the live arm: 1 boolean,
 * 2 byte, 3 int_16, 4 uint_16, 5 int_32, 6 uint_32, 7 int_64, 8 uint_64,
 * 9 float_32, 10 float_64, 11 float_128, 12 character, 13 wide_character,
 * 14 enumeration, 19 string; other kinds have no arm. Initial: `_d` 1, all
 * values zero. string_value has storage of its own (257 32-bit characters)
 * beside the scalar arms; the record owns it. */
struct JIXCdrTypeObjectAnnotationMemberValue {
    JIXCdrTypeObjectTypeKind _d; /* discriminator */
    struct {
        union {
            JIXCdrBoolean boolean_value;
            uint8_t byte_value;
            int16_t int_16_value;
            uint16_t uint_16_value;
            int32_t int_32_value;
            uint32_t uint_32_value;
            int64_t int_64_value;
            uint64_t uint_64_value;
            float float_32_value;
            double float_64_value;
            JIXCdrTypeObjectLongDouble float_128_value;
            char character_value;
            JIXCdrTypeObjectWchar wide_character_value;
            int32_t enumeration_value;
        };
        JIXCdrTypeObjectWchar *string_value; /* owned; zero-terminated, <= 256 characters */
    } _u;
};

/* The scalar arms of an annotation member value, one line per kind:
 * X(KIND, FIELD, WIDTH, ALIGNMENT, PRINT): the discriminator, the union
 * member it selects, its octets and alignment on the wire, and the value
 * printer (cdr/CdrPrint.h) that shows it. Encoding, decoding, skipping,
 * measuring and copying move the WIDTH octets as raw bits; only printing
 * reads FIELD. The string arm (JIX_CDR_TYPE_OBJECT_STRING_TYPE,
 * string_value) is the one arm kept apart; other kinds have no arm. */
#define JIX_CDR_TYPE_OBJECT_ANNOTATION_VALUE_ARMS(X)                                           \
    X(JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE, boolean_value, 1, 1, JIXCdrType_printBoolean)          \
    X(JIX_CDR_TYPE_OBJECT_BYTE_TYPE, byte_value, 1, 1, JIXCdrType_printOctet)                  \
    X(JIX_CDR_TYPE_OBJECT_INT_16_TYPE, int_16_value, 2, 2, JIXCdrType_printShort)              \
    X(JIX_CDR_TYPE_OBJECT_UINT_16_TYPE, uint_16_value, 2, 2, JIXCdrType_printUnsignedShort)    \
    X(JIX_CDR_TYPE_OBJECT_INT_32_TYPE, int_32_value, 4, 4, JIXCdrType_printLong)               \
    X(JIX_CDR_TYPE_OBJECT_UINT_32_TYPE, uint_32_value, 4, 4, JIXCdrType_printUnsignedLong)     \
    X(JIX_CDR_TYPE_OBJECT_INT_64_TYPE, int_64_value, 8, 8, JIXCdrType_printLongLong)           \
    X(JIX_CDR_TYPE_OBJECT_UINT_64_TYPE, uint_64_value, 8, 8, JIXCdrType_printUnsignedLongLong) \
    X(JIX_CDR_TYPE_OBJECT_FLOAT_32_TYPE, float_32_value, 4, 4, JIXCdrType_printFloat)          \
    X(JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE, float_64_value, 8, 8, JIXCdrType_printDouble)         \
    X(JIX_CDR_TYPE_OBJECT_FLOAT_128_TYPE, float_128_value, 16, 8, JIXCdrType_printLongDouble)  \
    X(JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE, character_value, 1, 1, JIXCdrType_printChar)            \
    X(JIX_CDR_TYPE_OBJECT_CHAR_32_TYPE, wide_character_value, 4, 4, JIXCdrType_printWchar)     \
    X(JIX_CDR_TYPE_OBJECT_ENUMERATION_TYPE, enumeration_value, 4, 4, JIXCdrType_printLong)

/* Returns: the octets of kind's scalar arm on the wire (16 for the 128-bit
 * float), 0 for the string arm and for kinds without an arm. */
inline int JIXCdrTypeObjectAnnotationMemberValue_scalarWidthI(JIXCdrTypeObjectTypeKind kind)
{
    switch (kind) {
#define JIX_CDR_ANNOTATION_VALUE_WIDTH(KIND, FIELD, WIDTH, ALIGNMENT, PRINT) \
    case KIND: return WIDTH;
        JIX_CDR_TYPE_OBJECT_ANNOTATION_VALUE_ARMS(JIX_CDR_ANNOTATION_VALUE_WIDTH)
#undef JIX_CDR_ANNOTATION_VALUE_WIDTH
    default: return 0;
    }
}

/* Returns: the alignment of kind's scalar arm on the wire, 0 without one. */
inline int JIXCdrTypeObjectAnnotationMemberValue_scalarAlignmentI(JIXCdrTypeObjectTypeKind kind)
{
    switch (kind) {
#define JIX_CDR_ANNOTATION_VALUE_ALIGNMENT(KIND, FIELD, WIDTH, ALIGNMENT, PRINT) \
    case KIND: return ALIGNMENT;
        JIX_CDR_TYPE_OBJECT_ANNOTATION_VALUE_ARMS(JIX_CDR_ANNOTATION_VALUE_ALIGNMENT)
#undef JIX_CDR_ANNOTATION_VALUE_ALIGNMENT
    default: return 0;
    }
}

/* ------------------------------------------------------------------------
 * The record descriptions
 *
 * Every record below is described once, here: its struct (below), its
 * initialize, finalize and copy (TypeObject.cpp), its print
 * (TypeObjectPrint.cpp) and its wire codec (TypeObjectPluginImpl.h) are
 * generated from its description, so a change to a field touches its one
 * line and nothing else.
 *
 * JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(X, ARG) lists the records as
 * X(ARG, RECORD, CODEC, BASE, FORM), ARG passed through, in declaration
 * order (a record after every record its fields hold by value):
 *   CODEC  the name of the record's wire codec (TypeObjectPluginImpl.h);
 *   BASE   the record it extends, whose fields come first, or NoBase;
 *   FORM   how it travels: FINAL, its fields in order; MUTABLE, a parameter
 *          list that its base records' members share; FINAL_GUARDED, as
 *          FINAL through a codec written by hand around the generated one
 *          (the type library, whose codec bounds the nesting depth).
 * JIX_CDR_TYPE_OBJECT_FIELDS_<RECORD>(X) lists the record's own fields in
 * declaration order as X(TYPE, MEMBER, CODEC, ID, SHOW):
 *   TYPE    the field's type, MEMBER its name;
 *   CODEC   its wire codec, whose value type must be TYPE (a slip fails the
 *           build with a message naming the field): Seq is the codec of the
 *           field's sequence family, ShortHeader<C> is C under a short
 *           parameter header instead of the extended one;
 *   ID      its parameter id in a MUTABLE record, - in a FINAL one;
 *   SHOW    how it prints: Record (TYPE's printer: a label line, the value
 *           one level deeper), Sequence, Library (a `library` reference),
 *           Long or Boolean (the value on the label's line).
 * Fields that own storage say so; the initial values are those of the
 * field kinds (TypeObject.cpp): 0, FALSE, the flag sets 0x0001 (IS_FINAL,
 * IS_KEY), empty names and sequences. */

// clang-format off

/* The value given to one member of an annotation. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectAnnotationUsageMember(X)                        \
    X(JIXCdrTypeObjectMemberId, member_id, U32C, -, Record) /* the member given a value */         \
    X(JIXCdrTypeObjectAnnotationMemberValue, value, AnnotationMemberValueC, -, Record)

/* An annotation applied to a type or a member. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectAnnotationUsage(X)                              \
    X(JIXCdrTypeObjectTypeId, type_id, TypeIdC, -, Record) /* the annotation type */               \
    X(JIXCdrTypeObjectAnnotationUsageMemberSeq, member, Seq, -, Sequence) /* owned: values */

/* What every type has. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectTypeProperty(X)                                 \
    X(JIXCdrTypeObjectTypeFlag, flag, Flag16C, -, Record) /* initially IS_FINAL */                 \
    X(JIXCdrTypeObjectTypeId, type_id, TypeIdC, -, Record) /* the type's own id */                 \
    X(JIXCdrTypeObjectObjectName, name, NameC, -, Record)  /* owned */

/* The part every type record begins with. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectType(X)                                         \
    X(JIXCdrTypeObjectTypeProperty, property, TypePropertyC, 0, Record) /* flags, id, name */      \
    X(JIXCdrTypeObjectAnnotationUsageSeq, annotation, Seq, 1, Sequence) /* owned */

/* What every member has. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectMemberProperty(X)                               \
    X(JIXCdrTypeObjectMemberFlag, flag, Flag16C, -, Record) /* initially IS_KEY */                 \
    X(JIXCdrTypeObjectMemberId, member_id, U32C, -, Record) /* member identifier */                \
    X(JIXCdrTypeObjectTypeId, type_id, TypeIdC, -, Record)  /* the member's type */                \
    X(JIXCdrTypeObjectObjectName, name, NameC, -, Record)   /* owned */

/* A member of a structure (and the part every member begins with). */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectMember(X)                                       \
    /* flags, id, type, name */                                                                    \
    X(JIXCdrTypeObjectMemberProperty, property, MemberPropertyC, 0, Record)                        \
    X(JIXCdrTypeObjectAnnotationUsageSeq, annotation, Seq, 1, Sequence)     /* owned */

/* A member of an annotation type: the value when none is given. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectAnnotationMember(X)                             \
    X(JIXCdrTypeObjectAnnotationMemberValue, default_value, AnnotationMemberValueC, 100, Record)

/* A member of a union: the case labels selecting it. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectUnionMember(X)                                  \
    X(JIXCdrTypeObjectLongSeq, label, Seq, 100, Sequence) /* owned */

/* A constant of an enumeration. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectEnumeratedConstant(X)                           \
    X(int32_t, value, I32C, -, Long) /* the constant's value */                                    \
    X(JIXCdrTypeObjectObjectName, name, NameC, -, Record) /* owned */

/* A named bit of a bit set. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectBit(X)                                          \
    X(int32_t, index, I32C, -, Long) /* the bit position */                                        \
    X(JIXCdrTypeObjectObjectName, name, NameC, -, Record) /* owned */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectAliasType(X)                                    \
    X(JIXCdrTypeObjectTypeId, base_type, TypeIdC, 100, Record) /* the aliased type */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectAnnotationType(X)                               \
    X(JIXCdrTypeObjectTypeId, base_type, TypeIdC, 100, Record) /* the base annotation */           \
    X(JIXCdrTypeObjectAnnotationMemberSeq, member, Seq, 101, Sequence) /* owned */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectStructureType(X)                                \
    X(JIXCdrTypeObjectTypeId, base_type, TypeIdC, 100, Record) /* the base structure */            \
    X(JIXCdrTypeObjectMemberSeq, member, Seq, 101, Sequence)   /* owned */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectUnionType(X)                                    \
    X(JIXCdrTypeObjectUnionMemberSeq, member, Seq, 100, Sequence) /* owned */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectEnumerationType(X)                              \
    X(JIXCdrTypeObjectBound, bit_bound, U32C, 100, Record) /* bits of the representation */        \
    X(JIXCdrTypeObjectEnumeratedConstantSeq, constant, Seq, 101, Sequence) /* owned */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectBitSetType(X)                                   \
    X(JIXCdrTypeObjectBound, bit_bound, U32C, 100, Record) /* bits of the set */                   \
    X(JIXCdrTypeObjectBitSeq, bit, Seq, 101, Sequence)     /* owned */

/* The part every collection type begins with. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectCollectionType(X)                               \
    X(JIXCdrTypeObjectTypeId, element_type, TypeIdC, 100, Record) /* type of the elements */       \
    /* elements held through pointers */                                                           \
    X(JIXCdrBoolean, element_shared, ShortHeader<BoolC>, 101, Boolean)

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectStringType(X)                                   \
    X(JIXCdrTypeObjectBound, bound, U32C, 200, Record) /* most characters */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectSequenceType(X)                                 \
    X(JIXCdrTypeObjectBound, bound, U32C, 200, Record) /* most elements */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectMapType(X)                                      \
    X(JIXCdrTypeObjectTypeId, key_element_type, TypeIdC, 200, Record) /* type of the keys */       \
    X(JIXCdrTypeObjectBound, bound, U32C, 201, Record)                /* most entries */

#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectArrayType(X)                                    \
    X(JIXCdrTypeObjectBoundSeq, bound, Seq, 200, Sequence) /* owned: one per dimension */

/* A module: a named nested library. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectModule(X)                                       \
    X(JIXCdrTypeObjectObjectName, name, NameC, -, Record)        /* owned */                       \
    X(JIXCdrTypeObjectTypeLibrary *, library, LibRefC, -, Library) /* owned, or NULL */

/* The types of a TypeObject or a module. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObjectTypeLibrary(X)                                  \
    X(JIXCdrTypeObjectTypeLibraryElementSeq, element, Seq, -, Sequence) /* owned */

/* The root: a library and the id of the described type. */
#define JIX_CDR_TYPE_OBJECT_FIELDS_JIXCdrTypeObject(X)                                             \
    X(JIXCdrTypeObjectTypeLibrary *, library, LibRefC, 0, Library) /* owned, or NULL */            \
    X(JIXCdrTypeObjectTypeId, the_type, TypeIdC, 1, Record)        /* the described type */

#define JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(X, ARG)                                              \
    X(ARG, JIXCdrTypeObjectAnnotationUsageMember, AnnotationUsageMemberC, NoBase, FINAL)           \
    X(ARG, JIXCdrTypeObjectAnnotationUsage, AnnotationUsageC, NoBase, FINAL)                       \
    X(ARG, JIXCdrTypeObjectTypeProperty, TypePropertyC, NoBase, FINAL)                             \
    X(ARG, JIXCdrTypeObjectType, TypeC, NoBase, MUTABLE)                                           \
    X(ARG, JIXCdrTypeObjectMemberProperty, MemberPropertyC, NoBase, FINAL)                         \
    X(ARG, JIXCdrTypeObjectMember, MemberC, NoBase, MUTABLE)                                       \
    X(ARG, JIXCdrTypeObjectAnnotationMember, AnnotationMemberC, JIXCdrTypeObjectMember,            \
      MUTABLE)                                                                                     \
    X(ARG, JIXCdrTypeObjectUnionMember, UnionMemberC, JIXCdrTypeObjectMember, MUTABLE)             \
    X(ARG, JIXCdrTypeObjectEnumeratedConstant, EnumeratedConstantC, NoBase, FINAL)                 \
    X(ARG, JIXCdrTypeObjectBit, BitC, NoBase, FINAL)                                               \
    X(ARG, JIXCdrTypeObjectAliasType, AliasTypeC, JIXCdrTypeObjectType, MUTABLE)                   \
    X(ARG, JIXCdrTypeObjectAnnotationType, AnnotationTypeC, JIXCdrTypeObjectType, MUTABLE)         \
    X(ARG, JIXCdrTypeObjectStructureType, StructureTypeC, JIXCdrTypeObjectType, MUTABLE)           \
    X(ARG, JIXCdrTypeObjectUnionType, UnionTypeC, JIXCdrTypeObjectType, MUTABLE)                   \
    X(ARG, JIXCdrTypeObjectEnumerationType, EnumerationTypeC, JIXCdrTypeObjectType, MUTABLE)       \
    X(ARG, JIXCdrTypeObjectBitSetType, BitSetTypeC, JIXCdrTypeObjectType, MUTABLE)                 \
    X(ARG, JIXCdrTypeObjectCollectionType, CollectionTypeC, JIXCdrTypeObjectType, MUTABLE)         \
    X(ARG, JIXCdrTypeObjectStringType, StringTypeC, JIXCdrTypeObjectCollectionType, MUTABLE)       \
    X(ARG, JIXCdrTypeObjectSequenceType, SequenceTypeC, JIXCdrTypeObjectCollectionType,            \
      MUTABLE)                                                                                     \
    X(ARG, JIXCdrTypeObjectMapType, MapTypeC, JIXCdrTypeObjectCollectionType, MUTABLE)             \
    X(ARG, JIXCdrTypeObjectArrayType, ArrayTypeC, JIXCdrTypeObjectCollectionType, MUTABLE)         \
    X(ARG, JIXCdrTypeObjectModule, ModuleC, NoBase, FINAL)                                         \
    X(ARG, JIXCdrTypeObjectTypeLibrary, TypeLibraryC, NoBase, FINAL_GUARDED)                       \
    X(ARG, JIXCdrTypeObject, RootC, NoBase, MUTABLE)

// clang-format on

/* The base clause of a described record's struct: nothing for NoBase,
 * ": BASE" otherwise (the probe macro turns NoBase alone into a comma that
 * shifts the selection to the empty alternative). */
#define JIX_CDR_TYPE_OBJECT_NO_BASE_PROBE_NoBase ~,
#define JIX_CDR_TYPE_OBJECT_SECOND(A, B, ...) B
#define JIX_CDR_TYPE_OBJECT_SELECT(...) JIX_CDR_TYPE_OBJECT_SECOND(__VA_ARGS__)
#define JIX_CDR_TYPE_OBJECT_PROBE_BASE(PROBE, BASE) JIX_CDR_TYPE_OBJECT_SELECT(PROBE, : BASE, ~)
#define JIX_CDR_TYPE_OBJECT_BASE_CLAUSE(BASE) \
    JIX_CDR_TYPE_OBJECT_PROBE_BASE(JIX_CDR_TYPE_OBJECT_NO_BASE_PROBE_##BASE, BASE)

#define JIX_CDR_TYPE_OBJECT_STRUCT_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) TYPE MEMBER;
#define JIX_CDR_TYPE_OBJECT_DECLARE_STRUCT(ARG, R, CODEC, BASE, FORM)    \
    struct R JIX_CDR_TYPE_OBJECT_BASE_CLAUSE(BASE) {                     \
        JIX_CDR_TYPE_OBJECT_FIELDS_##R(JIX_CDR_TYPE_OBJECT_STRUCT_FIELD) \
    };

struct JIXCdrTypeObjectTypeLibrary;

JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(JIX_CDR_TYPE_OBJECT_DECLARE_STRUCT, ~)

/* ------------------------------------------------------------------------
 * The type library element */

/* The arms of a type library element in declaration order,
 * X(KIND, ARM, RECORD, ID): ID is the parameter id the arm travels under on
 * the wire (a module is also read under the old id below). */
#define JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(X)              \
    X(JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT, enumeration_type, \
      JIXCdrTypeObjectEnumerationType, 5)                        \
    X(JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT, bitset_type,           \
      JIXCdrTypeObjectBitSetType, 4)                             \
    X(JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT, alias_type,             \
      JIXCdrTypeObjectAliasType, 1)                              \
    X(JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT, array_type,             \
      JIXCdrTypeObjectArrayType, 3)                              \
    X(JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT, sequence_type,       \
      JIXCdrTypeObjectSequenceType, 7)                           \
    X(JIX_CDR_TYPE_OBJECT_STRING_ELEMENT, string_type,           \
      JIXCdrTypeObjectStringType, 8)                             \
    X(JIX_CDR_TYPE_OBJECT_MAP_ELEMENT, map_type,                 \
      JIXCdrTypeObjectMapType, 6)                                \
    X(JIX_CDR_TYPE_OBJECT_UNION_ELEMENT, union_type,             \
      JIXCdrTypeObjectUnionType, 10)                             \
    X(JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT, structure_type,     \
      JIXCdrTypeObjectStructureType, 9)                          \
    X(JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT, annotation_type,   \
      JIXCdrTypeObjectAnnotationType, 2)                         \
    X(JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT, mod,                   \
      JIXCdrTypeObjectModule, 100)

/* The parameter id under which a module element is also accepted. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT_OLD_ID = 11;

/* One entry of a type library: `_d` (14 to 24) names the live arm, each arm
 * with storage of its own (see the layout decisions above). Initial: `_d`
 * 14, every arm initialized. */
struct JIXCdrTypeObjectTypeLibraryElement {
    JIXCdrTypeObjectTypeLibraryElementKind _d; /* discriminator */
    struct {
        JIXCdrTypeObjectEnumerationType enumeration_type; /* 14 */
        JIXCdrTypeObjectBitSetType bitset_type;           /* 15 */
        JIXCdrTypeObjectAliasType alias_type;             /* 16 */
        JIXCdrTypeObjectArrayType array_type;             /* 17 */
        JIXCdrTypeObjectSequenceType sequence_type;       /* 18 */
        JIXCdrTypeObjectStringType string_type;           /* 19 */
        JIXCdrTypeObjectMapType map_type;                 /* 20 */
        JIXCdrTypeObjectUnionType union_type;             /* 21 */
        JIXCdrTypeObjectStructureType structure_type;     /* 22 */
        JIXCdrTypeObjectAnnotationType annotation_type;   /* 23 */
        JIXCdrTypeObjectModule mod;                       /* 24 */
    } _u;
};

/* Every record stays plain: a zero-filled block is a valid, not yet
 * initialized record, and records are copied byte for byte by get. */
#define JIX_CDR_TYPE_OBJECT_ASSERT_PLAIN(R) \
    static_assert(std::is_trivial<R>::value, #R " must stay a plain record");

/* ------------------------------------------------------------------------
 * Operations */

/* The records with the five operations of this module, X(RECORD): the
 * two plain unions, the described records and the library element. */
#define JIX_CDR_TYPE_OBJECT_NAME_OF_DESCRIBED(X, R, CODEC, BASE, FORM) X(R)
#define JIX_CDR_TYPE_OBJECT_RECORDS(X)                                              \
    X(JIXCdrTypeObjectTypeId)                                                       \
    X(JIXCdrTypeObjectAnnotationMemberValue)                                        \
    JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(JIX_CDR_TYPE_OBJECT_NAME_OF_DESCRIBED, X) \
    X(JIXCdrTypeObjectTypeLibraryElement)

#define JIX_CDR_TYPE_OBJECT_DECLARE_RECORD_OPERATIONS(R)                                \
    JIX_EXPORT JIXCdrBoolean R##_initialize_ex(R *self, JIXCdrBoolean allocatePointers, \
                                               JIXCdrBoolean allocateMemory);           \
    JIX_EXPORT JIXCdrBoolean R##_initialize(R *self);                                   \
    JIX_EXPORT void R##_finalize_ex(R *self, JIXCdrBoolean deletePointers);             \
    JIX_EXPORT void R##_finalize(R *self);                                              \
    JIX_EXPORT JIXCdrBoolean R##_copy(R *destination, const R *source);

extern "C" {

JIX_CDR_TYPE_OBJECT_RECORDS(JIX_CDR_TYPE_OBJECT_DECLARE_RECORD_OPERATIONS)
JIX_CDR_TYPE_OBJECT_RECORDS(JIX_CDR_TYPE_OBJECT_ASSERT_PLAIN)

/* Fill a caller's sequence with every value of the type, in declaration
 * order, through set_maximum and set_length (so the sequence must be owned).
 * Returns: FALSE when the sequence cannot take them (a loan), else TRUE. */
JIX_EXPORT JIXCdrBoolean
JIXCdrTypeObjectTypeLibraryElementKind_getValues(JIXCdrTypeObjectTypeLibraryElementKindSeq *values);
JIX_EXPORT JIXCdrBoolean
JIXCdrTypeObjectMemberFlag_getValues(JIXCdrTypeObjectMemberFlagSeq *values);
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectTypeFlag_getValues(JIXCdrTypeObjectTypeFlagSeq *values);

}  // extern "C"

/* ------------------------------------------------------------------------
 * The template operations of each family, for code that works on several
 * families at once: JIXCdrTypeObjectSequenceOpsOf<Family>::type. */
template <typename Family>
struct JIXCdrTypeObjectSequenceOpsOf;

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_OPS_OF(F, E, KIND)                                            \
    template <>                                                                                    \
    struct JIXCdrTypeObjectSequenceOpsOf<F> {                                                      \
        using type = JIXCdrTypeObjectSequenceOps<F, JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS(E, KIND)>; \
    };
JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(JIX_CDR_TYPE_OBJECT_SEQUENCE_OPS_OF)

#endif

/* JIXCdrTypeObjectElement: the simple element types of the TypeObject model
 * (type kinds, primitive type ids, member ids, flag sets, bounds, plain
 * integers, library element kinds and names) with their initialize, finalize
 * and copy operations, the default discriminators of the three TypeObject
 * unions, and the allocators of name and wide-string storage.
 * Layer: cdr. Threads: none; an element is used by one thread at a time.
 *
 * Every simple type has five operations named type + "_" + operation:
 * initialize_ex (element, allocate-pointers, allocate-memory), initialize,
 * finalize_ex (element, delete-pointers), finalize and copy (destination,
 * source). A missing element makes the initializers and copy return FALSE
 * without writing anything. Nothing here logs. */
#ifndef CDR_TYPEOBJECTELEMENT_H
#define CDR_TYPEOBJECTELEMENT_H

#include "platform/Export.h"

#include <cstdint>

/* Booleans of the TypeObject model are octets. */
typedef uint8_t JIXCdrBoolean;
constexpr JIXCdrBoolean JIX_CDR_TRUE = 1;
constexpr JIXCdrBoolean JIX_CDR_FALSE = 0;

/* Kind of a type; stored signed, compared as unsigned 16 bits in range
 * tests (see JIXCdrTypeObjectTypeKind_isPrimitive). */
typedef int16_t JIXCdrTypeObjectTypeKind;
/* A primitive kind, 0 to 13. */
typedef int16_t JIXCdrTypeObjectPrimitiveTypeId;
/* Member identifier. */
typedef uint32_t JIXCdrTypeObjectMemberId;
/* Flags of a type (JIX_CDR_TYPE_OBJECT_IS_FINAL ...). */
typedef uint16_t JIXCdrTypeObjectTypeFlag;
/* Flags of a member (JIX_CDR_TYPE_OBJECT_IS_KEY ...). */
typedef uint16_t JIXCdrTypeObjectMemberFlag;
/* A union case label. */
typedef int32_t JIXCdrTypeObjectLong;
/* A bound or a bit count. */
typedef uint32_t JIXCdrTypeObjectBound;
/* Arm of a type library element (JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT ...). */
typedef int32_t JIXCdrTypeObjectTypeLibraryElementKind;
/* A name: a zero-terminated string of at most 256 characters in storage of
 * 257 octets owned by the record that holds it; NULL when it has none. */
typedef char *JIXCdrTypeObjectObjectName;
/* A 32-bit wide character. */
typedef uint32_t JIXCdrTypeObjectWchar;

/* Most characters of a name or a wide-string annotation value. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH = 256;
constexpr uint32_t JIX_CDR_TYPE_OBJECT_STRING_VALUE_MAX_LENGTH = 256;

/* JIXCdrTypeObjectTypeKind values; 0 to 13 are primitive. */
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_NO_TYPE = 0;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE = 1;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_BYTE_TYPE = 2;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_INT_16_TYPE = 3;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_UINT_16_TYPE = 4;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_INT_32_TYPE = 5;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_UINT_32_TYPE = 6;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_INT_64_TYPE = 7;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_UINT_64_TYPE = 8;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_FLOAT_32_TYPE = 9;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE = 10;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_FLOAT_128_TYPE = 11;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE = 12;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_CHAR_32_TYPE = 13;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_ENUMERATION_TYPE = 14;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_BITSET_TYPE = 15;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_ALIAS_TYPE = 16;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_ARRAY_TYPE = 17;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_SEQUENCE_TYPE = 18;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_STRING_TYPE = 19;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_MAP_TYPE = 20;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_UNION_TYPE = 21;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE = 22;
constexpr JIXCdrTypeObjectTypeKind JIX_CDR_TYPE_OBJECT_ANNOTATION_TYPE = 23;

/* JIXCdrTypeObjectTypeLibraryElementKind values, in declaration order; each
 * equals the kind of the type the element holds, 24 is a module. */
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT = 16;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT = 23;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT = 17;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT = 15;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT = 14;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_MAP_ELEMENT = 20;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT = 18;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_STRING_ELEMENT = 19;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT = 22;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_UNION_ELEMENT = 21;
constexpr JIXCdrTypeObjectTypeLibraryElementKind JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT = 24;

/* JIXCdrTypeObjectTypeFlag bits; neither FINAL nor MUTABLE: extensible. */
constexpr JIXCdrTypeObjectTypeFlag JIX_CDR_TYPE_OBJECT_IS_FINAL = 0x0001;
constexpr JIXCdrTypeObjectTypeFlag JIX_CDR_TYPE_OBJECT_IS_MUTABLE = 0x0002;
constexpr JIXCdrTypeObjectTypeFlag JIX_CDR_TYPE_OBJECT_IS_NESTED = 0x0004;
/* JIXCdrTypeObjectMemberFlag bits. */
constexpr JIXCdrTypeObjectMemberFlag JIX_CDR_TYPE_OBJECT_IS_KEY = 0x0001;
constexpr JIXCdrTypeObjectMemberFlag JIX_CDR_TYPE_OBJECT_IS_OPTIONAL = 0x0002;
constexpr JIXCdrTypeObjectMemberFlag JIX_CDR_TYPE_OBJECT_IS_SHAREABLE = 0x0004;
constexpr JIXCdrTypeObjectMemberFlag JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT = 0x0008;

/* Returns: true when kind names a primitive type (0 to 13 taken as an
 * unsigned 16-bit number, so a negative kind is not primitive). */
constexpr bool JIXCdrTypeObjectTypeKind_isPrimitive(JIXCdrTypeObjectTypeKind kind)
{
    return static_cast<uint16_t>(kind) <= 13u;
}

/* The simple element types and their initial values. X(TYPE, INITIAL). */
#define JIX_CDR_TYPE_OBJECT_SIMPLE_ELEMENTS(X)                \
    X(JIXCdrTypeObjectTypeKind, 0)                            \
    X(JIXCdrTypeObjectPrimitiveTypeId, 0)                     \
    X(JIXCdrTypeObjectMemberId, 0)                            \
    X(JIXCdrTypeObjectTypeFlag, JIX_CDR_TYPE_OBJECT_IS_FINAL) \
    X(JIXCdrTypeObjectMemberFlag, JIX_CDR_TYPE_OBJECT_IS_KEY) \
    X(JIXCdrTypeObjectLong, 0)                                \
    X(JIXCdrTypeObjectBound, 0)                               \
    X(JIXCdrTypeObjectTypeLibraryElementKind, JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT)

/* Declares the five element operations of TYPE:
 * initialize_ex: sets the initial value (flags unused). Returns: FALSE for a
 *   missing element, else TRUE.
 * initialize: initialize_ex with both flags TRUE.
 * finalize_ex, finalize: the simple types own nothing; they do nothing.
 * copy: *destination = *source. Returns: FALSE, writing nothing, when either
 *   is missing; else TRUE. */
#define JIX_CDR_TYPE_OBJECT_DECLARE_ELEMENT_OPERATIONS(TYPE, INITIAL)                          \
    JIX_EXPORT JIXCdrBoolean TYPE##_initialize_ex(TYPE *value, JIXCdrBoolean allocatePointers, \
                                                  JIXCdrBoolean allocateMemory);               \
    JIX_EXPORT JIXCdrBoolean TYPE##_initialize(TYPE *value);                                   \
    JIX_EXPORT void TYPE##_finalize_ex(TYPE *value, JIXCdrBoolean deletePointers);             \
    JIX_EXPORT void TYPE##_finalize(TYPE *value);                                              \
    JIX_EXPORT JIXCdrBoolean TYPE##_copy(TYPE *destination, const TYPE *source);

extern "C" {

JIX_CDR_TYPE_OBJECT_SIMPLE_ELEMENTS(JIX_CDR_TYPE_OBJECT_DECLARE_ELEMENT_OPERATIONS)

/* Allocates an empty string with room for length characters: a zero-filled
 * block of length + 1 octets (string kind of the heap).
 * Returns: the block, or NULL when the heap refuses (the heap logs).
 * Ownership: the caller's; free with JIXOsapiHeap_freeString. */
JIX_EXPORT char *CdrTypeObjectInfrastructure_stringAlloc(uint32_t length);

/* Allocates an empty wide string with room for length 32-bit characters: a
 * zero-filled block of (length + 1) x 4 octets (array kind of the heap);
 * length + 1 is counted in 32 bits, so UINT32_MAX is refused.
 * Returns: the block, or NULL. Ownership: the caller's; free with
 * JIXOsapiHeap_freeArray. */
JIX_EXPORT JIXCdrTypeObjectWchar *CdrTypeObjectInfrastructure_wstringAlloc(uint32_t length);

/* Initializes a name. allocateMemory TRUE: new empty storage of 257 octets
 * (the previous reference is overwritten, not freed); FALSE: existing
 * storage is kept and emptied.
 * Returns: FALSE for a missing name or failed allocation, else TRUE. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectObjectName_initialize_ex(JIXCdrTypeObjectObjectName *name,
                                                                  JIXCdrBoolean allocatePointers,
                                                                  JIXCdrBoolean allocateMemory);
/* initialize_ex with both flags TRUE. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectObjectName_initialize(JIXCdrTypeObjectObjectName *name);
/* Frees the name's storage and sets the name to NULL. */
JIX_EXPORT void JIXCdrTypeObjectObjectName_finalize_ex(JIXCdrTypeObjectObjectName *name,
                                                       JIXCdrBoolean deletePointers);
/* finalize_ex with TRUE. */
JIX_EXPORT void JIXCdrTypeObjectObjectName_finalize(JIXCdrTypeObjectObjectName *name);
/* Copies the source text with its terminator into the destination's
 * storage. Returns: FALSE, writing nothing, when either is missing, the
 * source refers to no text or has more than 256 characters, or the
 * destination has no storage; else TRUE. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectObjectName_copy(JIXCdrTypeObjectObjectName *destination,
                                                         const JIXCdrTypeObjectObjectName *source);

/* Returns: 14, the smallest kind that no primitive arm label names. */
JIX_EXPORT JIXCdrTypeObjectTypeKind JIXCdrTypeObjectTypeId_getDefaultDiscriminator();
/* Returns: 1. */
JIX_EXPORT JIXCdrTypeObjectTypeKind JIXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator();
/* Returns: 14, the smallest case label of a library element. */
JIX_EXPORT JIXCdrTypeObjectTypeLibraryElementKind
JIXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator();
/* Returns: TRUE exactly for the kinds 14 to 24. */
JIX_EXPORT JIXCdrBoolean
JIXCdrTypeObjectTypeLibraryElement_isCaseHandled(JIXCdrTypeObjectTypeLibraryElementKind kind);

}  // extern "C"

#endif

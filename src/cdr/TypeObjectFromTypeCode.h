/* JIXCdrTypeObjectFromTypeCode: builds the TypeObject of a type code: one
 * library element per constructed type the type code reaches (found again
 * by name, placed in modules by scoped name), the type id of each element
 * from the MD5 of its big-endian encoding, and the id of the top-level
 * type. Primitive types are the fourteen static records below.
 * Layer: cdr. Threads: a conversion works on one TypeObject its caller
 * owns; the static records are read-only.
 * Ownership: the TypeObject owns its root library; modules own theirs;
 * elements own their names, members and labels. JIXCdrTypeObject_finalize
 * releases it all. */
#ifndef CDR_TYPEOBJECTFROMTYPECODE_H
#define CDR_TYPEOBJECTFROMTYPECODE_H

#include "cdr/TypeCode.h"
#include "cdr/TypeObject.h"

#include <cstdint>

/* Room of a name buffer of the conversion: 257 characters and the
 * terminator. */
constexpr uint32_t JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE = 258;

extern "C" {

/* The static primitive type records: flag IS_FINAL, type id {kind, kind},
 * the name, no annotation. Never freed. */
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_null;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_boolean;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_byte;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_int16;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_uint16;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_int32;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_uint32;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_int64;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_uint64;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_float32;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_float64;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_float128;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_char8;
JIX_EXPORT extern const JIXCdrTypeObjectType JIXCdr_g_to_char32;

/* Builds the TypeObject of typeCode into typeObject (initialized afresh:
 * it must hold nothing to release), or into a new one when NULL.
 * Returns: the TypeObject, or NULL (logged "!create TypeObject": an error,
 * or a warning for an unsupported construct) with everything released.
 * Ownership: a new TypeObject is the caller's (JIXCdrTypeObject_finalize,
 * then JIXOsapiHeap_freeStructure). */
JIX_EXPORT JIXCdrTypeObject *JIXCdrTypeObject_createFromTypeCode(JIXCdrTypeObject *typeObject,
                                                                 const JIXCdrTypeCode *typeCode);

/* Finds or adds (with everything it refers to) the library element of
 * typeCode in typeObject's root library; a primitive kind gives its static
 * record. errorFlag (may be NULL) tells after a failure whether it was an
 * error (1) or an unsupported construct (0); memberCount (may be NULL)
 * receives a structure's member count with its base's, or an alias's
 * target's. scratch (may be NULL) serves the type-id encodings when large
 * enough. A type code that refers back to itself is refused.
 * Returns: the type record (valid until the next element is added), or
 * NULL (logged). */
JIX_EXPORT JIXCdrTypeObjectType *JIXCdrTypeObject_assertTypeFromTypeCode(
    JIXCdrTypeObject *typeObject, int *errorFlag, uint32_t *memberCount,
    const JIXCdrTypeCode *typeCode, char *scratch, uint32_t scratchSize);

/* Returns: TRUE for the primitive kinds (null included), storing the
 * static record through record when it is not NULL. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObject_isTypePrimitive(const JIXCdrTypeObjectType **record,
                                                          const JIXCdrTypeCode *typeCode);

/* Returns: the module element named name in library, added at its end when
 * missing, or NULL (logged). */
JIX_EXPORT JIXCdrTypeObjectModule *JIXCdrTypeObject_assertModule(
    JIXCdrTypeObjectTypeLibrary *library, const char *name);

/* Writes the element name of typeCode (the whole scoped name with
 * fullName) into buffer (JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE octets).
 * Returns: 1, or 0 (logged) when it cannot be read or passes 256
 * characters. */
JIX_EXPORT int JIXCdrTypeObject_getNameFromTypeCode(char *buffer, const JIXCdrTypeCode *typeCode,
                                                    int fullName);

/* Completes a new element's common part from typeCode: empty annotation,
 * flag from the extensibility, type id (hashed under the full name) and
 * an owned copy of the short name. Returns: 1, or 0 (logged; name unset). */
JIX_EXPORT int JIXCdrTypeObject_fillType(JIXCdrTypeObjectTypeLibraryElement *element,
                                         const JIXCdrTypeCode *typeCode, char *scratch,
                                         uint32_t scratchSize);

/* Computes the element's type id: the MD5 of its big-endian encoding, bytes
 * 8 to 15 read big-endian, with the element's kind.
 * Returns: 1, or 0 (logged). */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_getTypeId(
    JIXCdrTypeObjectTypeLibraryElement *element, char *scratch, uint32_t scratchSize);

}  // extern "C"

#endif

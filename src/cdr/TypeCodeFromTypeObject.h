/* JIXCdrTypeCodeFromTypeObject: builds the record-form type code of a
 * TypeObject's top-level type: one type-code record per reference to a
 * constructed type (the tree is not shared), the shared primitive type
 * codes for primitive types, fully qualified names for named types.
 * Layer: cdr. Threads: reads the TypeObject, writes only the new records.
 * Ownership: the type code made belongs to the caller, who frees it with
 * JIXCdrTypeCode_destroyTypeCode. */
#ifndef CDR_TYPECODEFROMTYPEOBJECT_H
#define CDR_TYPECODEFROMTYPEOBJECT_H

#include "cdr/TypeCode.h"
#include "cdr/TypeObject.h"

/* Most type-code records one conversion fills (the top-level record
 * included). Two references to one element give two records, so a type
 * that reuses its structures at every level grows a tree far larger than
 * itself; no type an application declares comes near this. */
constexpr int32_t JIX_CDR_TYPE_CODE_FROM_TYPE_OBJECT_MAX_RECORDS = 65536;

extern "C" {

/* Converts typeObject's top-level type. Types that refer to each other in
 * a circle, nest deeper than the type-code depth limit, or would fill more
 * than JIX_CDR_TYPE_CODE_FROM_TYPE_OBJECT_MAX_RECORDS records, are refused.
 * Returns: 1 with *typeCode set, or 0 (logged) with *typeCode NULL and
 * nothing left allocated. */
JIX_EXPORT int JIXCdrTypeObject_convertToTypeCode(JIXCdrTypeObject *typeObject,
                                                  JIXCdrTypeCode **typeCode);

/* Fills the cleared record typeCode from the element of library with id.
 * Returns: 1, or 0 (logged); typeCode and what it already owns stay the
 * caller's. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibrary_convertElementToTypeCode(
    JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeCode *typeCode,
    const JIXCdrTypeObjectTypeId *id);

/* Stores the shared primitive type code of kind 0 to 13.
 * Returns: 1, or 0 (out untouched) for any other kind. */
JIX_EXPORT int JIXCdrTypeObject_get_primitive_typecode(const JIXCdrTypeCode **typeCode,
                                                       JIXCdrTypeObjectTypeKind kind);

/* Ors the extensibility bits of type's flag into typeCode's kind word:
 * 0x4000 for IS_FINAL, else 0x2000 for IS_MUTABLE. */
JIX_EXPORT void JIXCdrTypeObjectType_setTypeCodeExtensibilityFlag(const JIXCdrTypeObjectType *type,
                                                                  JIXCdrTypeCode *typeCode);

}  // extern "C"

#endif

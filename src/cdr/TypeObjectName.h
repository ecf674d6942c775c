/* JIXCdrTypeObjectName: the walks over a TypeObject's type library that
 * every other TypeObject operation uses: comparing type ids, the type
 * record of a library element, lookup by type id (depth first through
 * modules) and by short name (one library), alias resolution, and the two
 * builders of fully qualified names (Outer::Inner::Point).
 * Layer: cdr. Threads: none of these keeps state or locks; a TypeObject
 * may be read by several threads while nobody changes it.
 * Ownership: the records are only read; results point into them. */
#ifndef CDR_TYPEOBJECTNAME_H
#define CDR_TYPEOBJECTNAME_H

#include "cdr/TypeObject.h"

#include <cstdint>

extern "C" {

/* Returns: TRUE when kind (as unsigned 16 bits) is below 14. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectTypeId_is_primitive(JIXCdrTypeObjectTypeKind kind);

/* Returns: TRUE when the kinds are equal and so are the primitive ids (a
 * primitive kind) or the 64-bit constructed ids (any other kind). */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObjectTypeId_equals(const JIXCdrTypeObjectTypeId *a,
                                                       const JIXCdrTypeObjectTypeId *b);

/* Returns: the common type part of the element's arm for kinds 14 to 23;
 * NULL for a module, any other kind or a missing element. */
JIX_EXPORT JIXCdrTypeObjectType *JIXCdrTypeObjectTypeLibraryElement_get_type(
    JIXCdrTypeObjectTypeLibraryElement *element);

/* Returns: for an enumeration, union, structure or annotation whether its
 * flag has IS_MUTABLE; TRUE for sequences, strings and maps; FALSE for
 * everything else. */
JIX_EXPORT JIXCdrBoolean
JIXCdrTypeObjectTypeLibraryElement_isMutable(JIXCdrTypeObjectTypeLibraryElement *element);

/* Finds the first element whose type's type_id equals id, visiting the
 * elements in order and each module depth first where it stands.
 * Returns: the element, or NULL (also for a missing library). */
JIX_EXPORT JIXCdrTypeObjectTypeLibraryElement *JIXCdrTypeObjectLibrary_find_type(
    JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectTypeId *id);

/* Finds the first non-module element of this library (not of its modules)
 * whose type has a name equal to name (byte comparison).
 * Returns: the element, or NULL. */
JIX_EXPORT JIXCdrTypeObjectTypeLibraryElement *JIXCdrTypeObjectLibrary_find_type_by_name(
    JIXCdrTypeObjectTypeLibrary *library, const char *name);

/* Follows aliases from id to the first type that is not an alias, in the
 * root library of typeObject. A primitive id resolves to itself with no
 * element. A chain longer than the number of elements of the library (an
 * alias cycle from a peer) is refused.
 * Returns: TRUE with *resolvedId and *element set; FALSE (logged "type ID
 * does not exist", or the cycle) with both untouched. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObject_find_type_resolving_alias(
    JIXCdrTypeObject *typeObject, const JIXCdrTypeObjectTypeId *id,
    JIXCdrTypeObjectTypeId *resolvedId, JIXCdrTypeObjectTypeLibraryElement **element);

/* Writes the fully qualified name of the type with id at buffer (capacity
 * characters plus the terminator). A name that does not fit is logged
 * ("TypeCode name is too long") and ends the search at its level.
 * Returns: buffer, or NULL. */
JIX_EXPORT char *JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(
    JIXCdrTypeObjectTypeLibrary *library, char *buffer, int32_t capacity,
    const JIXCdrTypeObjectTypeId *id);

/* Appends the fully qualified name of the type with id to the terminated
 * text, room characters at most; silent. tooLong (may be NULL) is set to 0
 * on entry and to 1 when a name did not fit, which stops the whole walk.
 * Returns: TRUE when the name was appended; on FALSE text is as it was. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObject_get_type_fully_qualified_name(
    JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectTypeId *id, int *tooLong,
    char *text, int32_t room);

/* Appends the qualified name of typeObject's top-level type to text.
 * Returns: as JIXCdrTypeObject_get_type_fully_qualified_name. */
JIX_EXPORT JIXCdrBoolean JIXCdrTypeObject_getFullyQualifiedName(JIXCdrTypeObject *typeObject,
                                                                char *text, int32_t room);

/* Takes the text before the first ':' at *cursor as a new string and moves
 * *cursor past that colon and the character after it.
 * Returns: the string (heap string kind; the caller frees it with
 * JIXOsapiHeap_freeString), or NULL when there is no colon (cursor left
 * alone) or no memory. */
JIX_EXPORT char *JIXCdrTypeObject_extractModuleName(const char **cursor);

}  // extern "C"

#endif

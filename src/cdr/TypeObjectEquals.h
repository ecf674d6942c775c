/* JIXCdrTypeObjectEquals: whether two TypeObjects describe the same type.
 * The two type graphs are walked in parallel, each type id resolved in its
 * own TypeObject (aliases followed); nested type ids that are equal after
 * resolution are content hashes of equal descriptions and count as equal at
 * once, while the two root types are always compared record by record.
 * With the log flag set each reason for a difference is logged as a warning,
 * innermost first, then one summary line per enclosing type; the
 * extensibility warning and errors are logged whatever the flag.
 * Layer: cdr. Threads: pure reads; safe on TypeObjects nobody modifies.
 * All operations return 1 (equal) or 0; "a" and "b" are the first and second
 * sides, each a TypeObject (for resolving) and a record inside it. */
#ifndef CDR_TYPEOBJECTEQUALS_H
#define CDR_TYPEOBJECTEQUALS_H

#include "cdr/TypeObject.h"
#include "cdr/TypeObjectMember.h"

extern "C" {

/* Compares the root types of a and b without logging reasons. */
JIX_EXPORT int JIXCdrTypeObject_equals(JIXCdrTypeObject *a, JIXCdrTypeObject *b);
/* Compares the root types (the_type of each, looked up in its own library).
 * Returns: 0 (error logged) when a root type is not in its library. */
JIX_EXPORT int JIXCdrTypeObject_equals_w_params(JIXCdrTypeObject *a, JIXCdrTypeObject *b, int log);
/* Compares two library elements by kind, through aliases. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_equals(
    JIXCdrTypeObject *a, JIXCdrTypeObjectTypeLibraryElement *elementA, JIXCdrTypeObject *b,
    JIXCdrTypeObjectTypeLibraryElement *elementB, int log);
/* Compares two type ids: equal after alias resolution, else by element. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
    JIXCdrTypeObject *a, const JIXCdrTypeObjectTypeId *idA, JIXCdrTypeObject *b,
    const JIXCdrTypeObjectTypeId *idB, int log);
/* Compares the element types of two collections. */
JIX_EXPORT int JIXCdrTypeObjectCollectionType_equals(JIXCdrTypeObject *a,
                                                     JIXCdrTypeObjectCollectionType *typeA,
                                                     JIXCdrTypeObject *b,
                                                     JIXCdrTypeObjectCollectionType *typeB,
                                                     int log);
/* Compares bounds, then element types. */
JIX_EXPORT int JIXCdrTypeObjectSequenceType_equals(JIXCdrTypeObject *a,
                                                   JIXCdrTypeObjectSequenceType *typeA,
                                                   JIXCdrTypeObject *b,
                                                   JIXCdrTypeObjectSequenceType *typeB, int log);
/* Compares bounds, key types, then element types. */
JIX_EXPORT int JIXCdrTypeObjectMapType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectMapType *typeA,
                                              JIXCdrTypeObject *b, JIXCdrTypeObjectMapType *typeB,
                                              int log);
/* Returns: 1 when the two arrays have the same dimensions in the same order. */
int JIXCdrTypeObjectArrayType_equalBound(JIXCdrTypeObjectArrayType *typeA,
                                         JIXCdrTypeObjectArrayType *typeB);
/* Compares dimensions, then element types. */
JIX_EXPORT int JIXCdrTypeObjectArrayType_equals(JIXCdrTypeObject *a,
                                                JIXCdrTypeObjectArrayType *typeA,
                                                JIXCdrTypeObject *b,
                                                JIXCdrTypeObjectArrayType *typeB, int log);
/* Compares bound and character type (a narrow and a wide string differ);
 * logs nothing. */
JIX_EXPORT int JIXCdrTypeObjectStringType_equals(JIXCdrTypeObject *a,
                                                 JIXCdrTypeObjectStringType *typeA,
                                                 JIXCdrTypeObject *b,
                                                 JIXCdrTypeObjectStringType *typeB);
/* Compares names (unless property->ignore_member_names; property may be
 * NULL) and values. */
int JIXCdrTypeObjectEnumeratedConstant_equals(
    const JIXCdrTypeObjectEnumeratedConstant *a, const JIXCdrTypeObjectEnumeratedConstant *b,
    int log, const JIXCdrTypeObjectAssignabilityProperty *property);
/* Compares extensibility, bit bound and the constants position by position
 * (reasons not logged). */
JIX_EXPORT int JIXCdrTypeObjectEnumerationType_equals(JIXCdrTypeObject *a,
                                                      JIXCdrTypeObjectEnumerationType *typeA,
                                                      JIXCdrTypeObject *b,
                                                      JIXCdrTypeObjectEnumerationType *typeB);
/* Compares name, id and key flag, then flags (IS_OPTIONAL aside when
 * ignoreOptional), then member types. */
JIX_EXPORT int JIXCdrTypeObjectMember_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectMember *memberA,
                                             JIXCdrTypeObject *b, JIXCdrTypeObjectMember *memberB,
                                             int ignoreOptional, int log);
/* Compares extensibility, own member count, base types and own members. */
JIX_EXPORT int JIXCdrTypeObjectStructureType_equals(JIXCdrTypeObject *a,
                                                    JIXCdrTypeObjectStructureType *typeA,
                                                    JIXCdrTypeObject *b,
                                                    JIXCdrTypeObjectStructureType *typeB, int log);
/* Compares extensibility and every member (discriminator included, optional
 * flags aside) with its labels. */
JIX_EXPORT int JIXCdrTypeObjectUnionType_equals(JIXCdrTypeObject *a,
                                                JIXCdrTypeObjectUnionType *typeA,
                                                JIXCdrTypeObject *b,
                                                JIXCdrTypeObjectUnionType *typeB, int log);
}  // extern "C"

#endif

/* JIXCdrTypeObjectAssignability: whether data written with one type (the
 * source, the DataWriter's) can be read into another (the destination, the
 * DataReader's), the test endpoint matching runs for every writer-reader
 * pair of a topic when types may evolve. Every rule is asymmetric in that
 * order. Evaluation stops at the first failing rule; its reason is logged as
 * a warning, then each enclosing enumeration, structure and union adds a
 * summary naming both types, so the innermost reason comes first. Errors are
 * logged only for ids that cannot be resolved, unexpected element kinds,
 * unions without members and failed member gathering.
 * The in-key flag passed down the recursion tells the structure rules that
 * they are inside a key: a structure with no key member of its own then
 * counts all its members as key members.
 * Layer: cdr. Threads: pure reads of both TypeObjects and the property;
 * safe on TypeObjects nobody modifies. All operations return 1 (assignable)
 * or 0; "d" is the destination side, "s" the source side, each a TypeObject
 * (for resolving) and a record inside it. A NULL property means the default
 * (both options off). */
#ifndef CDR_TYPEOBJECTASSIGNABILITY_H
#define CDR_TYPEOBJECTASSIGNABILITY_H

#include "cdr/TypeObject.h"
#include "cdr/TypeObjectMember.h"

extern "C" {

/* Tests the root types (the_type) of the two TypeObjects, in-key clear. */
JIX_EXPORT int JIXCdrTypeObject_is_assignable_w_property(
    JIXCdrTypeObject *d, JIXCdrTypeObject *s,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* The same with the default property. */
JIX_EXPORT int JIXCdrTypeObject_is_assignable(JIXCdrTypeObject *d, JIXCdrTypeObject *s);
/* Type-id rule: equal resolved ids, else the element rule; two different
 * primitive types (no widening) or a primitive against a constructed type
 * are not assignable. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
    JIXCdrTypeObject *d, const JIXCdrTypeObjectTypeId *dId, JIXCdrTypeObject *s,
    const JIXCdrTypeObjectTypeId *sId, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Strong rule (collection elements, map keys, members of final and
 * extensible types): mutable destinations and extensible enumerations by the
 * element rule, every other constructed type must be equal. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
    JIXCdrTypeObject *d, const JIXCdrTypeObjectTypeId *dId, JIXCdrTypeObject *s,
    const JIXCdrTypeObjectTypeId *sId, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Element rule: the kind's rule for two elements of the same kind. */
JIX_EXPORT int JIXCdrTypeObjectTypeLibraryElement_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectTypeLibraryElement *dElement, JIXCdrTypeObject *s,
    JIXCdrTypeObjectTypeLibraryElement *sElement, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Element types strongly assignable. */
JIX_EXPORT int JIXCdrTypeObjectCollectionType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectCollectionType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectCollectionType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Destination bound >= source bound (unless ignored), then element types. */
JIX_EXPORT int JIXCdrTypeObjectSequenceType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectSequenceType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectSequenceType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Bound as a sequence, then key types, then element types. */
JIX_EXPORT int JIXCdrTypeObjectMapType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMapType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMapType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Equal dimensions, then element types. */
JIX_EXPORT int JIXCdrTypeObjectArrayType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectArrayType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectArrayType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Bound as a sequence, then the same character type (narrow vs wide). */
JIX_EXPORT int JIXCdrTypeObjectStringType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStringType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStringType *sType, const JIXCdrTypeObjectAssignabilityProperty *property);
/* Enumerations by the destination's extensibility: mutable by name, final
 * equal, extensible by the common leading constants. */
JIX_EXPORT int JIXCdrTypeObjectEnumerationType_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectEnumerationType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectEnumerationType *sType, const JIXCdrTypeObjectAssignabilityProperty *property);
/* Logs the enumeration summary with both qualified names under context. */
void JIXCdrTypeObjectEnumerationType_print_assignability_warning(
    const char *context, JIXCdrTypeObject *d, JIXCdrTypeObjectEnumerationType *dType,
    JIXCdrTypeObject *s, JIXCdrTypeObjectEnumerationType *sType);
/* Plain member rule: name (unless ignored), id, key flag, then the type-id
 * rule on the member types. */
JIX_EXPORT int JIXCdrTypeObjectMember_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMember *dMember, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMember *sMember, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Strong member rule: as the plain one, plus equal IS_OPTIONAL (unless
 * ignoreOptional) and the strong rule on the member types. */
JIX_EXPORT int JIXCdrTypeObjectMember_isStronglyAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMember *dMember, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMember *sMember, int inKey, int ignoreOptional,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Matches every destination member with the source member of the same id;
 * at least one must match, and a source member of the same name but another
 * id refuses the pair. */
JIX_EXPORT int JIXCdrTypeObjectMemberCollection_areMembersAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollection *dMembers, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMemberCollection *sMembers, int strongly, int inKey, int ignoreOptional,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Pairs members by position until either iterator ends, strongly. */
int JIXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollectionIterator *dIterator, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMemberCollectionIterator *sIterator, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Structure rule: same extensibility, then the destination kind's rule. */
JIX_EXPORT int JIXCdrTypeObjectStructureType_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* The three structure rules, over all members with their bases. */
int JIXCdrTypeObjectStructureType_is_mutable_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
int JIXCdrTypeObjectStructureType_is_final_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
int JIXCdrTypeObjectStructureType_is_extensible_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *sType, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property);
/* Logs the structure summary with both qualified names under context. */
void JIXCdrTypeObjectStructureType_print_assignability_warning(
    const char *context, JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType,
    JIXCdrTypeObject *s, JIXCdrTypeObjectStructureType *sType);
/* Union rule: extensibility, members without the discriminator, the
 * discriminators, member matching by id and the labels both ways. */
JIX_EXPORT int JIXCdrTypeObjectUnionType_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectUnionType *dType, JIXCdrTypeObject *s,
    JIXCdrTypeObjectUnionType *sType, const JIXCdrTypeObjectAssignabilityProperty *property);
/* Label rule from A to B: every label of an A member selects, in B, a member
 * of the same id (B's default member when no B member has the label), and
 * A's default member matches B's. */
int JIXCdrTypeObjectUnionType_areLabelsAssignable(JIXCdrTypeObject *a,
                                                  JIXCdrTypeObjectUnionType *unionA,
                                                  JIXCdrTypeObject *b,
                                                  JIXCdrTypeObjectUnionType *unionB);

}  // extern "C"

#endif

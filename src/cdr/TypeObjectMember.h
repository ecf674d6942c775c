/* JIXCdrTypeObjectMember (collections): read-only views over the members of
 * TypeObject structures and unions, used by the equality and assignability
 * tests. A member collection is an ordered list of member sequences that stay
 * inside the TypeObject (a structure's own members after those of all its
 * bases, base-most first; a union's members without its discriminator), read
 * through a two-operation interface, with iterators over all members or the
 * key members, and lookups by member id and by name. Also the flag tests,
 * the extensibility comparison, the member property check, and the walks over
 * a structure's inheritance chain and first and last members.
 * Layer: cdr. Threads: none; everything reads the TypeObject and writes only
 * the caller's collection and iterator records, so several threads may read
 * the same TypeObjects at once as long as nobody modifies them. */
#ifndef CDR_TYPEOBJECTMEMBER_H
#define CDR_TYPEOBJECTMEMBER_H

#include "cdr/TypeObject.h"

#include <cstdint>

/* The options of an assignability test, filled by the caller from the local
 * endpoint's properties. Zero-filled (the default) means neither option. */
struct JIXCdrTypeObjectAssignabilityProperty {
    int32_t ignore_member_names;    /* nonzero: member and constant names are not compared
                                       ("dds.type_consistency.ignore_member_names") */
    int32_t ignore_sequence_bounds; /* nonzero: sequence, string and map bounds are not checked
                                       ("dds.type_consistency.ignore_sequence_bounds") */
};

/* Most base structures above a structure that the inheritance walks follow.
 * A longer chain (in practice a forged one that loops back on itself) is
 * refused, and every walk stops at the same bound so a collection never gets
 * more sequences than the levels it was sized for. The nested first/last
 * member walks use the same bound. */
constexpr int32_t JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS = 256;

/* Slots of the stack arrays the comparison rules lend to their collections:
 * chains of up to 9 base structures need no heap allocation. */
constexpr int32_t JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS = 10;

/* Access to one member sequence. A union member begins like a structure
 * member, so both are read as JIXCdrTypeObjectMember. */
typedef JIXCdrTypeObjectMember *(*JIXCdrTypeObjectMemberSeq_GetReferenceFunction)(void *sequence,
                                                                                  int32_t index);
typedef int32_t (*JIXCdrTypeObjectMemberSeq_GetLengthFunction)(void *sequence);

struct JIXCdrTypeObjectMemberSeqInterface {
    JIXCdrTypeObjectMemberSeq_GetReferenceFunction get_reference; /* member at index, or NULL */
    JIXCdrTypeObjectMemberSeq_GetLengthFunction get_length;       /* number of members */
};

/* An ordered list of member sequences inside a TypeObject. Ownership: the
 * collection owns only an allocated slot array (owns_sequences); members and
 * sequences stay the TypeObject's, which must outlive the collection. A
 * collection over one sequence points into its own single_sequence slot, so
 * it must not be copied or moved while in use. Capacity (slots of the
 * sequences array) is fixed at creation and not stored. */
struct JIXCdrTypeObjectMemberCollection {
    void **sequences; /* slot array: loaned, owned or &single_sequence */
    JIXCdrTypeObjectMemberSeq_GetReferenceFunction get_reference; /* from the creation interface */
    JIXCdrTypeObjectMemberSeq_GetLengthFunction get_length;       /* from the creation interface */
    int32_t sequence_count;                                       /* sequences held */
    int32_t member_count;                                         /* members added since creation */
    int32_t owns_sequences; /* 1: sequences was allocated here */
    void *single_sequence;  /* the slot of a one-sequence collection */
};

struct JIXCdrTypeObjectMemberCollectionIterator;
typedef JIXCdrTypeObjectMember *(*JIXCdrTypeObjectMemberCollectionIterator_NextFunction)(
    JIXCdrTypeObjectMemberCollectionIterator *iterator);

/* A position in a collection; a plain value on the caller's stack, valid
 * while its collection is unchanged. Owns nothing. */
struct JIXCdrTypeObjectMemberCollectionIterator {
    JIXCdrTypeObjectMemberCollectionIterator_NextFunction next; /* nextMember or nextKeyMember */
    JIXCdrTypeObjectMemberCollection *collection;               /* not owned */
    int32_t sequence_index;                                     /* slot of the current sequence */
    int32_t member_index;                                       /* position inside it */
};

extern "C" {

/* The interface over a structure's `member` sequence. */
JIX_EXPORT extern const JIXCdrTypeObjectMemberSeqInterface
    JIXCdrTypeObjectStructureType_g_sequenceProxy;
/* The interface over a union's `member` sequence without element 0 (the
 * discriminator): index i reads union member i + 1, the length is one less. */
JIX_EXPORT extern const JIXCdrTypeObjectMemberSeqInterface
    JIXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy;

/* ------------------------------------------------------------------------
 * Member sequence helpers */

/* Finds the first member, in sequence order, whose member_id is id.
 * Returns: the member, or NULL. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findMemberById(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, JIXCdrTypeObjectMemberId id);
/* Finds the first member whose name equals name byte-wise.
 * Returns: the member, or NULL. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findMemberByName(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, const char *name);
/* Finds the first key member at or after *cursor and leaves *cursor at its
 * index + 1. Returns: the member, or NULL when no key member is left. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, int32_t *cursor);
/* Counts the members with IS_KEY set. */
JIX_EXPORT int32_t JIXCdrTypeObjectMemberSeqInterface_countKeyMembers(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf);

/* ------------------------------------------------------------------------
 * Member collection */

/* Creates an empty collection on the caller's slot array.
 * Returns: 1. Ownership: the array stays the caller's; it must outlive the
 * collection and have one slot per sequence the caller will add. */
JIX_EXPORT int JIXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    void **slots);
/* Creates an empty collection with an allocated array of slotCount slots.
 * Returns: 1, or 0 (logged) when the heap refuses; finalize is safe either
 * way. Ownership: the array is the collection's, freed by finalize. */
JIX_EXPORT int JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    int32_t slotCount);
/* Creates a collection holding exactly sequence (even an empty one; its
 * member count is whatever the interface reports, -1 for a union without
 * any member). Returns: 1. */
JIX_EXPORT int JIXCdrTypeObjectMemberCollection_createFromSingleSequence(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    void *sequence);
/* Adds sequence after those held, unless it is empty.
 * Returns: 1. Requires: a free slot (unchecked; the caller sized the array). */
JIX_EXPORT int JIXCdrTypeObjectMemberCollection_addSequence(JIXCdrTypeObjectMemberCollection *self,
                                                            void *sequence);
/* Forgets the sequences held (member_count is kept). */
JIX_EXPORT void JIXCdrTypeObjectMemberCollection_clear(JIXCdrTypeObjectMemberCollection *self);
/* Frees an owned slot array; safe on a zero-filled record and after a failed
 * creation. */
JIX_EXPORT void JIXCdrTypeObjectMemberCollection_finalize(JIXCdrTypeObjectMemberCollection *self);
/* Returns: member_count. */
JIX_EXPORT int32_t
JIXCdrTypeObjectMemberCollection_getMemberCount(const JIXCdrTypeObjectMemberCollection *self);
/* Returns: the number of key members of the sequences held. */
JIX_EXPORT int32_t
JIXCdrTypeObjectMemberCollection_getKeyMemberCount(const JIXCdrTypeObjectMemberCollection *self);
/* Finds the first member with that id (or name) over the sequences in order,
 * so a base structure's member wins over a derived one's.
 * Returns: the member, or NULL. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollection_findMemberById(
    const JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberId id);
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollection_findMemberByName(
    const JIXCdrTypeObjectMemberCollection *self, const char *name);
/* Sets iterator to the first position, stepping over all members or over
 * the key members only. */
JIX_EXPORT void JIXCdrTypeObjectMemberCollection_getIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator);
JIX_EXPORT void JIXCdrTypeObjectMemberCollection_getKeyIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator);
/* Sets iterator to the position after the last member (for previous). */
JIX_EXPORT void JIXCdrTypeObjectMemberCollection_getEndIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator);

/* ------------------------------------------------------------------------
 * Iterator */

/* Steps with the iterator's own step operation.
 * Returns: the member stepped over, or NULL at the end. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_next(
    JIXCdrTypeObjectMemberCollectionIterator *self);
/* Returns: the member at the position without moving, or NULL. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_get(
    const JIXCdrTypeObjectMemberCollectionIterator *self);
/* Returns the member at the position and moves past it; NULL (not moving)
 * at the end. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_nextMember(
    JIXCdrTypeObjectMemberCollectionIterator *self);
/* Steps until it has passed a key member. Returns: it, or NULL. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_nextKeyMember(
    JIXCdrTypeObjectMemberCollectionIterator *self);
/* Steps back one member and returns it (a following nextMember returns it
 * again). Returns: NULL at the first position or on an empty collection. */
JIX_EXPORT JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_previous(
    JIXCdrTypeObjectMemberCollectionIterator *self);

/* ------------------------------------------------------------------------
 * Predicates */

/* Returns: nonzero when the member has IS_KEY. */
JIX_EXPORT int JIXCdrTypeObjectMember_isKey(const JIXCdrTypeObjectMember *member);
/* Returns: nonzero when the union member has IS_UNION_DEFAULT. */
int JIXCdrTypeObjectUnionMember_isDefault(const JIXCdrTypeObjectUnionMember *member);
/* Returns: nonzero when the type is final / mutable; isExtensible: 1 when it
 * is neither, else 0. */
JIX_EXPORT int JIXCdrTypeObjectType_isFinal(const JIXCdrTypeObjectType *type);
JIX_EXPORT int JIXCdrTypeObjectType_isMutable(const JIXCdrTypeObjectType *type);
JIX_EXPORT int JIXCdrTypeObjectType_isExtensible(const JIXCdrTypeObjectType *type);
/* Compares the extensibility kinds of two types.
 * Returns: 1 when they agree; else 0 after a warning (always logged). */
JIX_EXPORT int JIXCdrTypeObjectType_sameExtensibilityKind(const JIXCdrTypeObjectType *a,
                                                          const JIXCdrTypeObjectType *b);
/* Checks that member a (destination or first side) and member b agree in
 * name (unless property->ignore_member_names), member id and IS_KEY.
 * Returns: 1, or 0 after a warning when log is set. property may be NULL
 * (names compared). */
JIX_EXPORT int JIXCdrTypeObjectMember_assignableProperty(
    const JIXCdrTypeObjectMember *a, const JIXCdrTypeObjectMember *b, int log,
    const JIXCdrTypeObjectAssignabilityProperty *property);

/* ------------------------------------------------------------------------
 * Structure and union views */

/* Counts the base structures above structure, following base_type ids
 * resolved (aliases followed) in typeObject.
 * Returns: the count, or -1 (logged) when a base id is not in the library,
 * is not a structure, or the chain is longer than
 * JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS. */
JIX_EXPORT int32_t JIXCdrTypeObjectStructureType_getBaseClassCount(
    JIXCdrTypeObject *typeObject, JIXCdrTypeObjectStructureType *structure);
/* Clears collection and fills it with the member sequences of structure and
 * its bases, base-most first, skipping empty levels.
 * Returns: 1, or 0 (logged) on an inheritance error as getBaseClassCount.
 * Requires: a created collection with one slot per level. */
JIX_EXPORT int JIXCdrTypeObjectStructureType_getAllMembers(
    JIXCdrTypeObjectStructureType *structure, JIXCdrTypeObjectMemberCollection *collection,
    JIXCdrTypeObject *typeObject);
/* Creates collection (on slots when the levels fit in slotCapacity, else on
 * an allocated array) and fills it as getAllMembers.
 * Returns: 1, or 0 (logged). The caller finalizes collection in every case. */
JIX_EXPORT int JIXCdrTypeObjectStructureType_getAllMembersAlloc(
    JIXCdrTypeObjectStructureType *structure, JIXCdrTypeObjectMemberCollection *collection,
    JIXCdrTypeObject *typeObject, void **slots, int32_t slotCapacity);
/* The level of structure's inheritance chain whose own members begin
 * (first nonzero) or end (first zero) all its members: the base-most one,
 * or the nearest one, that has members of its own; structure itself when
 * none has. The walk follows base ids resolved (aliases followed) in
 * typeObject, stops silently at a base that does not resolve to a
 * structure, and at JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS.
 * Returns: the structure holding the end member (never NULL). */
JIX_EXPORT JIXCdrTypeObjectStructureType *JIXCdrTypeObjectStructureType_getEndMemberHolder(
    JIXCdrTypeObject *typeObject, JIXCdrTypeObjectStructureType *structure, int first);
/* Takes the first (last) own member of structure, descending while that
 * member's type is a structure, into the level of that structure's chain
 * that getEndMemberHolder names (so through its bases). *element receives
 * the library element of the returned member's resolved type, or NULL when
 * it is primitive.
 * Returns: the member, or NULL (empty structure; logged when a type id
 * cannot be resolved or the nesting passes the base-level bound). */
JIXCdrTypeObjectMember *JIXCdrTypeObjectStructureType_getFirstNonStructMember(
    JIXCdrTypeObjectTypeLibraryElement **element, JIXCdrTypeObject *typeObject,
    JIXCdrTypeObjectStructureType *structure);
JIXCdrTypeObjectMember *JIXCdrTypeObjectStructureType_getLastNonStructMember(
    JIXCdrTypeObjectTypeLibraryElement **element, JIXCdrTypeObject *typeObject,
    JIXCdrTypeObjectStructureType *structure);
/* Creates collection over the union's members without the discriminator.
 * Returns: 1. */
int JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(
    JIXCdrTypeObjectUnionType *unionType, JIXCdrTypeObjectMemberCollection *collection);
/* Returns: element 0 of the union's member sequence, or NULL when empty. */
JIX_EXPORT JIXCdrTypeObjectUnionMember *JIXCdrTypeObjectUnionType_getDiscriminator(
    JIXCdrTypeObjectUnionType *unionType);

}  // extern "C"

#endif

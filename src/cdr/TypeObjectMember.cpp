/* JIXCdrTypeObjectMember (collections): member sequence proxies, member
 * collections, their iterators, the shared predicates, the structure views
 * (inheritance walks, first and last members) and the comparison guard that
 * the equality and assignability rules share.
 *
 * Design notes.
 *   1. A collection only ever holds non-empty sequences (addSequence drops
 *      empty ones), except a one-sequence collection, which holds its
 *      sequence whatever its length; the iterator therefore copes with a
 *      current sequence of length 0 or below by returning none.
 *   2. An iterator position is (sequence_index, member_index) with
 *      0 <= sequence_index <= sequence_count; sequence_index ==
 *      sequence_count is the end position, always with member_index 0.
 *   3. Every walk up an inheritance chain, and down the first or last
 *      members, stops at JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS, the same bound
 *      at the same step; getAllMembers adds sequences only after the whole
 *      chain above has resolved, so a collection sized by getBaseClassCount
 *      never receives more sequences than it has slots, even for a forged
 *      chain that loops back on itself. */
#include "cdr/TypeObjectMember.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectCompareImpl.h"
#include "cdr/TypeObjectName.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"
#include "platform/Log.h"

#include <cstring>

extern "C" {

/* ------------------------------------------------------------------------
 * Proxies */

/* The proxies check the index themselves: an index outside the sequence is
 * an ordinary answer here ("no member"), not a fault worth a log line. */
JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqProxy_get_reference(void *sequence, int32_t index)
{
    // The interface is untyped, so this cast relies on the collection pairing the structure proxy
    // only with JIXCdrTypeObjectMemberSeq pointers. Passing a union sequence here would compile
    // just as well, so the pairing has to be kept by hand.
    JIXCdrTypeObjectMemberSeq *seq = static_cast<JIXCdrTypeObjectMemberSeq *>(sequence);
    if (index < 0 || index >= JIXCdrTypeObjectMemberSeq_get_length(seq)) return nullptr;
    return JIXCdrTypeObjectMemberSeq_get_reference(seq, index);
}

int32_t JIXCdrTypeObjectMemberSeqProxy_get_length(void *sequence)
{
    return JIXCdrTypeObjectMemberSeq_get_length(static_cast<JIXCdrTypeObjectMemberSeq *>(sequence));
}

// Hides element 0 by shifting the index by one. With a union sequence of length 3, indexes 0 and 1
// read elements 1 and 2, and index 2 gives NULL. With length 0 the upper limit is -1, so no index
// passes the check and the sequence is not read.
JIXCdrTypeObjectMember *JIXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator(
    void *sequence, int32_t index)
{
    JIXCdrTypeObjectUnionMemberSeq *seq = static_cast<JIXCdrTypeObjectUnionMemberSeq *>(sequence);
    if (index < 0 || index >= JIXCdrTypeObjectUnionMemberSeq_get_length(seq) - 1) return nullptr;
    return JIXCdrTypeObjectUnionMemberSeq_get_reference(seq, index + 1);
}

// An empty union sequence reports -1 rather than 0. Callers must therefore loop with index <
// length and not test for a length of exactly zero; the helpers and iterators below are written
// that way.
int32_t JIXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator(void *sequence)
{
    return JIXCdrTypeObjectUnionMemberSeq_get_length(
               static_cast<JIXCdrTypeObjectUnionMemberSeq *>(sequence)) -
           1;
}

// The two functions of an interface must agree: get_reference answers for the indexes 0 to
// get_length - 1. The iterator depends on this, since it moves by the length and takes a NULL
// reference as the end.
const JIXCdrTypeObjectMemberSeqInterface JIXCdrTypeObjectStructureType_g_sequenceProxy = {
    JIXCdrTypeObjectMemberSeqProxy_get_reference,
    JIXCdrTypeObjectMemberSeqProxy_get_length,
};

const JIXCdrTypeObjectMemberSeqInterface
    JIXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy = {
        JIXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator,
        JIXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator,
};

}  // extern "C"

namespace {

/* The collection's two operations as an interface of their own. */
JIXCdrTypeObjectMemberSeqInterface interfaceOf(const JIXCdrTypeObjectMemberCollection *c)
{
    // The collection stores the two functions as separate fields, while the sequence helpers want
    // a pointer to an interface record. The copy returned here lives in the caller's frame for the
    // duration of one lookup.
    return JIXCdrTypeObjectMemberSeqInterface{c->get_reference, c->get_length};
}

const char *textOf(const char *name) { return name != nullptr ? name : ""; }

// A missing name counts as the empty string, so NULL equals both NULL and "". This also keeps
// strcmp from ever being handed a null pointer.
bool sameName(const char *a, const char *b) { return std::strcmp(textOf(a), textOf(b)) == 0; }

// Sets all fields except sequences, which each creator must fill itself because it decides where
// the slot array lives. owns_sequences starts at 0, so an allocating creator has to raise it after
// this call, not before.
void setUp(JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf)
{
    self->get_reference = itf->get_reference;
    self->get_length = itf->get_length;
    self->sequence_count = 0;
    self->member_count = 0;
    self->owns_sequences = 0;
    self->single_sequence = nullptr;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Member sequence helpers */

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findMemberById(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, JIXCdrTypeObjectMemberId id)
{
    const int32_t length = itf->get_length(sequence);
    // A length of -1, as an empty union reports, simply skips the loop and gives NULL.
    for (int32_t i = 0; i < length; ++i) {
        JIXCdrTypeObjectMember *member = itf->get_reference(sequence, i);
        if (member != nullptr && member->property.member_id == id) return member;
    }
    return nullptr;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findMemberByName(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, const char *name)
{
    // The length is read once before the search, so the sequence must not change while it runs.
    const int32_t length = itf->get_length(sequence);
    for (int32_t i = 0; i < length; ++i) {
        JIXCdrTypeObjectMember *member = itf->get_reference(sequence, i);
        if (member != nullptr && sameName(member->property.name, name)) return member;
    }
    return nullptr;
}

// Keeps no state besides the caller's cursor. With keys at indexes 1 and 3 and a cursor of 0,
// successive calls return member 1 (cursor 2), member 3 (cursor 4), then NULL. The cursor is left
// untouched when nothing is found, so calling again gives NULL again.
JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, int32_t *cursor)
{
    const int32_t length = itf->get_length(sequence);
    // A negative cursor is read as the start of the sequence.
    for (int32_t i = *cursor < 0 ? 0 : *cursor; i < length; ++i) {
        JIXCdrTypeObjectMember *member = itf->get_reference(sequence, i);
        if (member != nullptr && JIXCdrTypeObjectMember_isKey(member)) {
            *cursor = i + 1;
            return member;
        }
    }
    return nullptr;
}

int32_t JIXCdrTypeObjectMemberSeqInterface_countKeyMembers(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf)
{
    int32_t cursor = 0;
    int32_t count = 0;
    // Each successful call moves the cursor past the member it found, so the loop counts each key
    // member once and ends after at most one call more than there are members.
    while (JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(sequence, itf, &cursor) != nullptr)
        ++count;
    return count;
}

/* ------------------------------------------------------------------------
 * Member collection */

int JIXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    void **slots)
{
    // member_count and sequence_count start at zero here, and the contents of the loaned slots are
    // neither read nor cleared; only slots below sequence_count are ever looked at.
    setUp(self, itf);
    self->sequences = slots;
    return 1;
}

int JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    int32_t slotCount)
{
    // These fields are set before the allocation is tried, so that finalize finds no owned array
    // if it fails. The function pointers are not set on that path, so a collection that failed
    // here may only be finalized.
    self->sequence_count = 0;
    self->member_count = 0;
    self->owns_sequences = 0;
    self->sequences = nullptr;
    void **slots = nullptr;
    // The sign test comes first, so a negative count never reaches the heap.
    if (slotCount < 0 || JIXOsapiHeap_allocateArray(&slots, slotCount, void *) == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                             "JIXCdrTypeObjectMemberCollection_createAllocatingBuffer",
                             &JIX_LOG_ANY_FAILURE_s, "allocate array");
        return 0;
    }
    setUp(self, itf);
    self->sequences = slots;
    // Must follow setUp, which resets the flag to 0; in the other order finalize would not free
    // the array.
    self->owns_sequences = 1;
    return 1;
}

int JIXCdrTypeObjectMemberCollection_createFromSingleSequence(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    void *sequence)
{
    setUp(self, itf);
    self->single_sequence = sequence;
    // The slot array is the record's own field. A copied record would still point into the
    // original one, and its sequences pointer would dangle once that original is gone.
    self->sequences = &self->single_sequence;
    self->sequence_count = 1;
    // The length is stored as the interface reports it, without the test for empty sequences that
    // addSequence makes.
    self->member_count = itf->get_length(sequence);
    return 1;
}

int JIXCdrTypeObjectMemberCollection_addSequence(JIXCdrTypeObjectMemberCollection *self,
                                                 void *sequence)
{
    const int32_t length = self->get_length(sequence);
    // An empty sequence in the middle of the list would make the iterator's get return NULL there,
    // which nextMember takes as the end, hiding all later sequences. Dropping it also means that
    // sequence_count can be lower than the number of inheritance levels.
    if (length == 0) return 1;
    self->sequences[self->sequence_count] = sequence;
    ++self->sequence_count;
    self->member_count += length;
    return 1;
}

void JIXCdrTypeObjectMemberCollection_clear(JIXCdrTypeObjectMemberCollection *self)
{
    // The slot array and its ownership stay as they are, so the collection can be filled again
    // without a new allocation. Iterators made earlier are no longer meaningful after this.
    self->sequence_count = 0;
}

void JIXCdrTypeObjectMemberCollection_finalize(JIXCdrTypeObjectMemberCollection *self)
{
    // Loaned arrays and the single_sequence slot are not heap memory, so only an array marked as
    // owned is freed.
    if (self->owns_sequences && self->sequences != nullptr) JIXOsapiHeap_freeArray(self->sequences);
    // Resetting the flag and the pointer makes a second finalize do nothing. getAllMembersAlloc
    // relies on it: it finalizes after a failed creation, and its caller finalizes again.
    self->owns_sequences = 0;
    self->sequences = nullptr;
    self->sequence_count = 0;
}

int32_t JIXCdrTypeObjectMemberCollection_getMemberCount(
    const JIXCdrTypeObjectMemberCollection *self)
{
    return self->member_count;
}

// Unlike the member count, this is worked out afresh from the held sequences on each call, so a
// loop should keep the result instead of asking again.
int32_t JIXCdrTypeObjectMemberCollection_getKeyMemberCount(
    const JIXCdrTypeObjectMemberCollection *self)
{
    const JIXCdrTypeObjectMemberSeqInterface itf = interfaceOf(self);
    int32_t count = 0;
    for (int32_t i = 0; i < self->sequence_count; ++i)
        count += JIXCdrTypeObjectMemberSeqInterface_countKeyMembers(self->sequences[i], &itf);
    return count;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollection_findMemberById(
    const JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberId id)
{
    const JIXCdrTypeObjectMemberSeqInterface itf = interfaceOf(self);
    for (int32_t i = 0; i < self->sequence_count; ++i) {
        JIXCdrTypeObjectMember *member =
            JIXCdrTypeObjectMemberSeqInterface_findMemberById(self->sequences[i], &itf, id);
        // Stopping at the first hit is what gives earlier sequences precedence. If the base and
        // the derived structure both have a member with id 5, the base's member is returned and
        // the derived one cannot be reached by this lookup.
        if (member != nullptr) return member;
    }
    return nullptr;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollection_findMemberByName(
    const JIXCdrTypeObjectMemberCollection *self, const char *name)
{
    const JIXCdrTypeObjectMemberSeqInterface itf = interfaceOf(self);
    for (int32_t i = 0; i < self->sequence_count; ++i) {
        JIXCdrTypeObjectMember *member =
            JIXCdrTypeObjectMemberSeqInterface_findMemberByName(self->sequences[i], &itf, name);
        if (member != nullptr) return member;
    }
    return nullptr;
}

void JIXCdrTypeObjectMemberCollection_getIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    iterator->next = JIXCdrTypeObjectMemberCollectionIterator_nextMember;
    // The iterator keeps a pointer, not a copy, so the collection must stay at its address while
    // the iterator is in use.
    iterator->collection = self;
    iterator->sequence_index = 0;
    iterator->member_index = 0;
}

void JIXCdrTypeObjectMemberCollection_getKeyIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    JIXCdrTypeObjectMemberCollection_getIterator(self, iterator);
    // Only the step function differs. The starting position is still the first member, key or not,
    // so calling get before the first next may return a member that is not a key.
    iterator->next = JIXCdrTypeObjectMemberCollectionIterator_nextKeyMember;
}

void JIXCdrTypeObjectMemberCollection_getEndIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    JIXCdrTypeObjectMemberCollection_getIterator(self, iterator);
    // With member_index left at 0 this is the end position. A call to next from here gives NULL,
    // while previous gives the last member.
    iterator->sequence_index = self->sequence_count;
}

/* ------------------------------------------------------------------------
 * Iterator */

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_next(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    // Lets the equality and assignability rules walk all members or only the keys with the same
    // loop; the choice was made when the iterator was set up.
    return self->next(self);
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_get(
    const JIXCdrTypeObjectMemberCollectionIterator *self)
{
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    if (c->sequence_count == 0 || self->sequence_index < 0 ||
        self->sequence_index >= c->sequence_count)
        return nullptr;
    // member_index is not checked here, because the collection's get_reference answers NULL for an
    // index outside the sequence.
    return c->get_reference(c->sequences[self->sequence_index], self->member_index);
}

// Reads first and moves afterwards. With sequences of lengths 2 and 1 the positions are (0,0),
// (0,1), (1,0) and then (2,0), the end. At the end get returns NULL and the position stays put, so
// further calls keep returning NULL.
JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_nextMember(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    JIXCdrTypeObjectMember *member = JIXCdrTypeObjectMemberCollectionIterator_get(self);
    if (member == nullptr) return nullptr;
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    ++self->member_index;
    // The step to the next sequence is taken at once, not on the next call. Otherwise the position
    // would rest one past a sequence's last member, where get returns NULL although more members
    // follow.
    if (self->member_index >= c->get_length(c->sequences[self->sequence_index])) {
        self->member_index = 0;
        ++self->sequence_index;
    }
    return member;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_nextKeyMember(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    JIXCdrTypeObjectMember *member;
    // Members that are not keys are consumed on the way. After the last key member the next call
    // runs on to the end position, so previous then starts from the last member and not from the
    // last key.
    while ((member = JIXCdrTypeObjectMemberCollectionIterator_nextMember(self)) != nullptr) {
        if (JIXCdrTypeObjectMember_isKey(member)) return member;
    }
    return nullptr;
}

// Moves back over all members, whatever step function the iterator carries; a key iterator is not
// filtered in this direction.
JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_previous(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    if (c->sequence_count == 0) return nullptr;
    if (self->sequence_index == 0 && self->member_index == 0) return nullptr;
    // The end position has no sequence of its own, so it is first turned into one past the last
    // member of the last sequence. With lengths 2 and 1, (2,0) becomes (1,1), and the decrement
    // below gives (1,0).
    if (self->sequence_index >= c->sequence_count) {
        self->sequence_index = c->sequence_count - 1;
        self->member_index = c->get_length(c->sequences[self->sequence_index]);
    }
    --self->member_index;
    // Crosses into earlier sequences: from (1,0) the index becomes -1, and with a first sequence
    // of length 2 the position becomes (0,1). It is a loop because a sequence of length 0 gives -1
    // again and must be passed over too.
    while (self->member_index < 0) {
        if (self->sequence_index == 0) {
            /* Nothing before the first sequence (possible only when the
             * sequences held are empty): stay at the first position. */
            self->member_index = 0;
            return nullptr;
        }
        --self->sequence_index;
        self->member_index = c->get_length(c->sequences[self->sequence_index]) - 1;
    }
    return JIXCdrTypeObjectMemberCollectionIterator_get(self);
}

/* ------------------------------------------------------------------------
 * Predicates */

int JIXCdrTypeObjectMember_isKey(const JIXCdrTypeObjectMember *member)
{
    // Returns the raw flag bit, not 1, so two results must be compared as zero or nonzero and
    // never with each other directly.
    return member->property.flag & JIX_CDR_TYPE_OBJECT_IS_KEY;
}

int JIXCdrTypeObjectUnionMember_isDefault(const JIXCdrTypeObjectUnionMember *member)
{
    return member->property.flag & JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT;
}

int JIXCdrTypeObjectType_isFinal(const JIXCdrTypeObjectType *type)
{
    return type->property.flag & JIX_CDR_TYPE_OBJECT_IS_FINAL;
}

int JIXCdrTypeObjectType_isMutable(const JIXCdrTypeObjectType *type)
{
    return type->property.flag & JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
}

int JIXCdrTypeObjectType_isExtensible(const JIXCdrTypeObjectType *type)
{
    // Extensible has no flag of its own; it is the absence of both other flags. The result is
    // normalised to 1 or 0, unlike the two tests it uses.
    return !JIXCdrTypeObjectType_isFinal(type) && !JIXCdrTypeObjectType_isMutable(type) ? 1 : 0;
}

int JIXCdrTypeObjectType_sameExtensibilityKind(const JIXCdrTypeObjectType *a,
                                               const JIXCdrTypeObjectType *b)
{
    const JIXCdrTypeObjectTypeFlag kindBits =
        JIX_CDR_TYPE_OBJECT_IS_FINAL | JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
    // Only the two kind bits are compared, so types that differ in other flags still agree. Two
    // types with neither bit set are both extensible and match; final against extensible does not.
    if ((a->property.flag & kindBits) == (b->property.flag & kindBits)) return 1;
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                         "JIXCdrTypeObjectType_sameExtensibilityKind",
                         &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                         "types have different extensibility kind");
    return 0;
}

// Checks name, id and key flag in that order and stops at the first difference, so at most one
// warning is logged for a pair even when several properties differ. With log at zero the check is
// silent, which suits trial comparisons.
int JIXCdrTypeObjectMember_assignableProperty(const JIXCdrTypeObjectMember *a,
                                              const JIXCdrTypeObjectMember *b, int log,
                                              const JIXCdrTypeObjectAssignabilityProperty *property)
{
    static const char context[] = "JIXCdrTypeObjectMember_equalProperty";
    const bool ignoreNames = property != nullptr && property->ignore_member_names != 0;
    if (!ignoreNames && !sameName(a->property.name, b->property.name)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                                 "members have different name", textOf(a->property.name),
                                 textOf(b->property.name));
        }
        return 0;
    }
    // The id is compared even when names are ignored, so ignore_member_names never lets two
    // members with different ids match.
    if (a->property.member_id != b->property.member_id) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                                 "member types have different ID", textOf(a->property.name),
                                 static_cast<int>(a->property.member_id));
        }
        return 0;
    }
    // Both sides are reduced to true or false first, because isKey hands back the flag bit as it
    // is.
    if ((JIXCdrTypeObjectMember_isKey(a) != 0) != (JIXCdrTypeObjectMember_isKey(b) != 0)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                                 "member is part of the key in one type but not in the other one",
                                 textOf(a->property.name), static_cast<int>(a->property.member_id));
        }
        return 0;
    }
    return 1;
}

int JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(
    JIXCdrTypeObjectUnionType *unionType, JIXCdrTypeObjectMemberCollection *collection)
{
    // The collection refers to the union's sequence in place, so the union must outlive it, and
    // the collection must not be moved because its slot lies inside the record.
    return JIXCdrTypeObjectMemberCollection_createFromSingleSequence(
        collection, &JIXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy,
        &unionType->member);
}

JIXCdrTypeObjectUnionMember *JIXCdrTypeObjectUnionType_getDiscriminator(
    JIXCdrTypeObjectUnionType *unionType)
{
    if (JIXCdrTypeObjectUnionMemberSeq_get_length(&unionType->member) <= 0) return nullptr;
    return JIXCdrTypeObjectUnionMemberSeq_get_reference(&unionType->member, 0);
}

}  // extern "C"

/* ------------------------------------------------------------------------
 * Structure views */

namespace {

/* Resolves structure's base type. Returns: the base structure in *base
 * (NULL when there is none) and true, or false after logging the reason
 * under context (nothing is logged when context is NULL). */
bool resolveBase(JIXCdrTypeObject *typeObject, JIXCdrTypeObjectStructureType *structure,
                 JIXCdrTypeObjectStructureType **base, const char *context)
{
    *base = nullptr;
    // Having no base is a success with a NULL base. Callers must test the result first and the
    // base second: false means a broken chain, true with NULL means the top of the chain.
    if (structure->base_type._d == JIX_CDR_TYPE_OBJECT_NO_TYPE) return true;
    JIXCdrTypeObjectTypeId resolved;
    JIXCdrTypeObjectTypeLibraryElement *element = nullptr;
    if (!JIXCdrTypeObject_find_type_resolving_alias(typeObject, &structure->base_type, &resolved,
                                                    &element)) {
        if (context != nullptr)
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_LOG_ANY_FAILURE_s, "Nonexistent base type id");
        return false;
    }
    // A lookup that succeeds without yielding a library element is refused in the same way as a
    // base that is not a structure, and the null test must come first to protect the read of the
    // kind.
    if (element == nullptr || element->_d != JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT) {
        if (context != nullptr)
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_LOG_ANY_FAILURE_s, "Struct base type is not a struct");
        return false;
    }
    *base = &element->_u.structure_type;
    // The base points into the type library and is not a copy, so the sequences later gathered
    // from it live as long as the TypeObject.
    return true;
}

void logChainTooLong(const char *context)
{
    // Shared by the counting walk, the gathering walk and the first or last member walk, which
    // each pass their own name as context.
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                         &JIX_LOG_ANY_FAILURE_s, "Struct inheritance chain is too long");
}

/* Adds the member sequences of structure's bases, then its own. level is the
 * number of structures below this one; a chain that reaches
 * JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS is refused before anything is added,
 * exactly where getBaseClassCount refuses it, so the slots counted there
 * are never exceeded. */
bool gatherMembers(JIXCdrTypeObjectStructureType *structure,
                   JIXCdrTypeObjectMemberCollection *collection, JIXCdrTypeObject *typeObject,
                   int32_t level)
{
    static const char context[] = "JIXCdrTypeObjectStructureType_getAllMembers";
    JIXCdrTypeObjectStructureType *base = nullptr;
    // Resolving comes before anything else, so a broken link anywhere above ends the recursion
    // while the collection is still empty.
    if (!resolveBase(typeObject, structure, &base, context)) return false;
    if (base != nullptr) {
        // The structure itself is level 0, so 256 bases are accepted and a 257th is refused. This
        // also bounds the recursion to 257 frames when a chain loops.
        if (level + 1 > JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS) {
            logChainTooLong(context);
            return false;
        }
        if (!gatherMembers(base, collection, typeObject, level + 1)) return false;
    }
    // Adding after the recursion gives base-first order: for C derived from B derived from A, the
    // sequences are added as A, B, C. Adding before it would reverse the order and with it the
    // precedence in the lookups.
    JIXCdrTypeObjectMemberCollection_addSequence(collection, &structure->member);
    return true;
}

/* The first (first = true) or last own member of structure, descending into
 * structure-typed members from the level of their inheritance chain that
 * holds their first or last member; see getFirstNonStructMember. */
JIXCdrTypeObjectMember *endMember(JIXCdrTypeObjectTypeLibraryElement **element,
                                  JIXCdrTypeObject *typeObject,
                                  JIXCdrTypeObjectStructureType *structure, bool first,
                                  const char *context)
{
    *element = nullptr;
    // Bounds how many structure-typed members are entered one inside the other, so a structure
    // that contains itself through its first or last member cannot loop forever. Running out of
    // rounds is logged as an error.
    for (int32_t depth = 0; depth <= JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS; ++depth) {
        const int32_t n = JIXCdrTypeObjectMemberSeq_get_length(&structure->member);
        // On the first round this looks only at the structure's own members, not at its bases; a
        // caller wanting the whole chain passes the result of getEndMemberHolder. An empty
        // structure is an ordinary answer and is not logged.
        if (n <= 0) return nullptr;
        JIXCdrTypeObjectMember *member =
            JIXCdrTypeObjectMemberSeq_get_reference(&structure->member, first ? 0 : n - 1);
        // A primitive has no library element to look up, so it ends the descent here. The element
        // is reset because an earlier round may have left the enclosing structure's element in it.
        if (JIXCdrTypeObjectTypeKind_isPrimitive(member->property.type_id._d)) {
            *element = nullptr;
            return member;
        }
        JIXCdrTypeObjectTypeId resolved;
        JIXCdrTypeObjectTypeLibraryElement *found = nullptr;
        if (!JIXCdrTypeObject_find_type_resolving_alias(typeObject, &member->property.type_id,
                                                        &resolved, &found)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_LOG_GET_FAILURE_s, "type");
            return nullptr;
        }
        *element = found;
        // Anything but a structure ends the descent, and the element set just above then describes
        // the returned member's type with aliases followed.
        if (found == nullptr || found->_d != JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT) return member;
        // Picks the level from which the next round reads. If the member's type is D with base B,
        // and B holds one primitive member x while D holds y, the first-member walk continues in B
        // and returns x; the last-member walk continues in D and returns y.
        structure = JIXCdrTypeObjectStructureType_getEndMemberHolder(
            typeObject, &found->_u.structure_type, first ? 1 : 0);
    }
    *element = nullptr;
    logChainTooLong(context);
    return nullptr;
}

}  // namespace

extern "C" {

int32_t JIXCdrTypeObjectStructureType_getBaseClassCount(JIXCdrTypeObject *typeObject,
                                                        JIXCdrTypeObjectStructureType *structure)
{
    static const char context[] = "JIXCdrTypeObjectStructureType_getBaseClassCount";
    int32_t count = 0;
    for (;;) {
        JIXCdrTypeObjectStructureType *base = nullptr;
        // A broken chain gives -1, which callers must tell apart from 0, the count for a structure
        // without a base.
        if (!resolveBase(typeObject, structure, &base, context)) return -1;
        if (base == nullptr) return count;
        // Refuses at the same point as gatherMembers, so a chain counted here also passes there. A
        // chain that loops back ends here after 256 steps. If one bound changes, the other must
        // change with it, or slots could be overrun.
        if (count + 1 > JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS) {
            logChainTooLong(context);
            return -1;
        }
        ++count;
        structure = base;
    }
}

int JIXCdrTypeObjectStructureType_getAllMembers(JIXCdrTypeObjectStructureType *structure,
                                                JIXCdrTypeObjectMemberCollection *collection,
                                                JIXCdrTypeObject *typeObject)
{
    // Needed because gatherMembers appends at sequence_count; without it a reused collection would
    // keep its earlier sequences and could run out of slots.
    JIXCdrTypeObjectMemberCollection_clear(collection);
    return gatherMembers(structure, collection, typeObject, 0) ? 1 : 0;
}

int JIXCdrTypeObjectStructureType_getAllMembersAlloc(JIXCdrTypeObjectStructureType *structure,
                                                     JIXCdrTypeObjectMemberCollection *collection,
                                                     JIXCdrTypeObject *typeObject, void **slots,
                                                     int32_t slotCapacity)
{
    static const char context[] = "JIXCdrTypeObjectStructureType_getAllMembersAlloc";
    // One slot per level: the bases plus the structure itself. An inheritance error counts as -1
    // and so gives 0 levels; getAllMembers then meets the same error before adding anything, and
    // the failure is reported from there.
    const int32_t levels =
        JIXCdrTypeObjectStructureType_getBaseClassCount(typeObject, structure) + 1;
    int created;
    // With the usual 10 stack slots, 9 bases make 10 levels and use the caller's array, while 10
    // bases make 11 levels and take the heap. A NULL slots pointer always selects the heap.
    if (levels <= slotCapacity && slots != nullptr) {
        created = JIXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
            collection, &JIXCdrTypeObjectStructureType_g_sequenceProxy, slots);
    } else {
        created = JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
            collection, &JIXCdrTypeObjectStructureType_g_sequenceProxy, levels);
    }
    if (!created) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                             &JIX_LOG_INIT_FAILURE_s, "member collection");
        JIXCdrTypeObjectMemberCollection_finalize(collection);
        return 0;
    }
    // The collection is left as created on this path; an allocated array is released by the
    // caller's finalize, which is why that call is required after a failure too.
    if (!JIXCdrTypeObjectStructureType_getAllMembers(structure, collection, typeObject)) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                             &JIX_LOG_GET_FAILURE_s, "members");
        return 0;
    }
    return 1;
}

// Walks upward from the structure. Take A with 2 members, B derived from A with none, and C
// derived from B with 1: the first-member holder is A and the last-member holder is C. If D
// derives from C and has no members, its last-member holder is still C.
JIXCdrTypeObjectStructureType *JIXCdrTypeObjectStructureType_getEndMemberHolder(
    JIXCdrTypeObject *typeObject, JIXCdrTypeObjectStructureType *structure, int first)
{
    JIXCdrTypeObjectStructureType *holder = nullptr;
    JIXCdrTypeObjectStructureType *level = structure;
    for (int32_t i = 0; level != nullptr && i <= JIX_CDR_TYPE_OBJECT_MAX_BASE_LEVELS; ++i) {
        if (JIXCdrTypeObjectMemberSeq_get_length(&level->member) > 0) {
            // For the first member the walk goes on and each higher level with members replaces
            // the holder, so the base-most one remains. For the last member the nearest level is
            // already the answer.
            holder = level;
            if (!first) break;
        }
        JIXCdrTypeObjectStructureType *base = nullptr;
        // A NULL context keeps resolveBase silent. The holder found below the broken link is still
        // used, so this walk gives a result where getBaseClassCount would report an error.
        if (!resolveBase(typeObject, level, &base, nullptr)) break;
        level = base;
    }
    // When no level has members the structure itself is returned, so callers need no null test but
    // must still expect an empty member sequence.
    return holder != nullptr ? holder : structure;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectStructureType_getFirstNonStructMember(
    JIXCdrTypeObjectTypeLibraryElement **element, JIXCdrTypeObject *typeObject,
    JIXCdrTypeObjectStructureType *structure)
{
    return endMember(element, typeObject, structure, true,
                     "JIXCdrTypeObjectStructureType_getFirstNonStructMember");
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectStructureType_getLastNonStructMember(
    JIXCdrTypeObjectTypeLibraryElement **element, JIXCdrTypeObject *typeObject,
    JIXCdrTypeObjectStructureType *structure)
{
    return endMember(element, typeObject, structure, false,
                     "JIXCdrTypeObjectStructureType_getLastNonStructMember");
}

}  // extern "C"

/* ------------------------------------------------------------------------
 * Comparison guard */

namespace {

/* Answers kept per thread: an open-addressed table whose entries count only
 * when they carry the current top-level comparison's generation, so a new
 * top-level comparison forgets them all in one step. */
constexpr uint32_t kAnswerSlots = 512; /* power of two */
// Limits both lookup and storing to 8 slots, whatever the table's load. Both sides must use the
// same number, since a pair stored beyond the lookup's window would never be found.
constexpr uint32_t kAnswerProbes = 8;  /* slots tried for a pair */

// One decided pair of elements. Entries are matched by address and key, which is only meaningful
// within one top-level comparison, hence the generation.
struct RememberedAnswer {
    const void *first;
    const void *second;
    uint32_t generation; /* top-level comparison that found it */
    // Holds the guard's key in 16 bits, which is why the constructor requires variant to be below
    // 32768: the largest value then gives 32767 * 2 + 1 = 65535.
    uint16_t key;        /* comparison kind and variant */
    int8_t answer;
};

/* The element pairs under comparison on this thread, outermost first, and
 * the answers of the current top-level comparison. */
struct ComparisonStack {
    // first, second and key are parallel arrays; only the entries below depth are live, and those
    // above are leftovers that must not be read.
    const void *first[JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH];
    const void *second[JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH];
    // The kind sits in bit 0 and the variant in the bits above it. The answer table matches the
    // whole key, the check for cycles only bit 0.
    uint32_t key[JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH];
    int32_t depth;
    uint32_t generation;
    RememberedAnswer answers[kAnswerSlots];
};

// Thread storage starts zero-filled, so each thread begins with depth 0 and all answer slots free,
// and guards on different threads need no lock. A guard must be destroyed on the thread that
// created it.
thread_local ComparisonStack t_comparisons;

// Mixes both addresses and the key into a table index. The two addresses are treated differently,
// so comparing a with b and b with a are separate pairs, as the lookup also demands. The unsigned
// arithmetic may wrap freely.
uint32_t answerSlot(const void *first, const void *second, uint32_t key)
{
    uint64_t h = reinterpret_cast<uintptr_t>(first) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<uintptr_t>(second) + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
    h ^= key * 0xff51afd7ed558ccdull;
    // Only the low 9 bits are kept for 512 slots, so higher bits are folded down first to let them
    // influence the index.
    h ^= h >> 29;
    return static_cast<uint32_t>(h) & (kAnswerSlots - 1);
}

}  // namespace

// Ends in one of three states: answered_ when this pair was decided earlier in the same top-level
// comparison, pushed_ when the caller may go on to compare, or neither when the pair is refused
// and logged. The remembered answer is looked up first, so a pair already decided needs no scan of
// the stack.
JIXCdrTypeObjectComparisonGuard::JIXCdrTypeObjectComparisonGuard(
    const void *first, const void *second, JIXCdrTypeObjectComparisonKind kind, uint32_t variant,
    const char *context)
        : first_(first),
          second_(second),
          key_((variant << 1) | static_cast<uint32_t>(kind)),
          pushed_(false),
          answered_(false),
          answer_(0)
{
    JIX_INVARIANT(variant < (1u << 15));
    ComparisonStack &s = t_comparisons;
    if (s.depth == 0) {
        /* A new top-level comparison: what earlier ones found may describe
         * memory that has changed since. Generation 0 marks a free slot. */
        if (++s.generation == 0) {
            // After the counter wraps, old entries could carry a number that is about to be used
            // again and would pass for current. Clearing them all frees every slot, and counting
            // restarts at 1.
            for (RememberedAnswer &a : s.answers) a.generation = 0;
            s.generation = 1;
        }
    } else {
        // Only nested comparisons look here; a top-level one has just started a new generation,
        // for which no answers exist yet.
        const uint32_t slot = answerSlot(first, second, key_);
        for (uint32_t p = 0; p < kAnswerProbes; ++p) {
            // The mask wraps the window round the table: from slot 510 the probes visit 510, 511
            // and then 0 to 5.
            const RememberedAnswer &a = s.answers[(slot + p) & (kAnswerSlots - 1)];
            // Within a generation slots are only filled or overwritten, never freed, and remember
            // takes the first free slot of the window. A free slot therefore proves that the pair
            // is not stored further on.
            if (a.generation != s.generation) break;
            if (a.first == first && a.second == second && a.key == key_) {
                answered_ = true;
                answer_ = a.answer;
                // Nothing was pushed, so the destructor leaves the depth alone.
                return;
            }
        }
    }
    for (int32_t i = 0; i < s.depth; ++i) {
        // Only the kind bit of the key is compared, so the same pair under another variant still
        // counts as a return: keys 7 and 1 match, keys 7 and 6 do not. Without this scan, types
        // that refer to each other would recurse until the depth limit.
        if (s.first[i] == first && s.second[i] == second && (s.key[i] & 1) == (key_ & 1)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_LOG_ANY_FAILURE_s,
                                 "types refer back to a pair under comparison");
            return;
        }
    }
    // Keeps the writes below inside the arrays, and bounds the recursion for types that nest
    // deeply without repeating a pair.
    if (s.depth >= JIX_CDR_TYPE_OBJECT_COMPARISON_MAX_DEPTH) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                             &JIX_LOG_ANY_FAILURE_s, "types nested too deeply to compare");
        return;
    }
    s.first[s.depth] = first;
    s.second[s.depth] = second;
    s.key[s.depth] = key_;
    ++s.depth;
    // Set only once the entry is complete, so that exactly the guards that raised the depth lower
    // it again.
    pushed_ = true;
}

JIXCdrTypeObjectComparisonGuard::~JIXCdrTypeObjectComparisonGuard()
{
    // Pops the top entry without checking that it is its own, so guards must be destroyed in the
    // reverse order of their creation, as nested local variables are. When the outermost one goes,
    // depth is 0 and the next guard starts a new generation.
    if (pushed_) --t_comparisons.depth;
}

// Stores a decided result for this pair and hands it back unchanged, so a caller can return
// through it. It should be called while the guard is alive, because the entry is stamped with the
// generation current at that moment.
int JIXCdrTypeObjectComparisonGuard::remember(int result)
{
    ComparisonStack &s = t_comparisons;
    const uint32_t slot = answerSlot(first_, second_, key_);
    /* The first free slot of the window; when all are taken, the window's
     * first answer gives way, so the latest ones are kept (all entries are
     * decided pairs: those under comparison are on the stack). */
    RememberedAnswer *target = &s.answers[slot];
    for (uint32_t p = 0; p < kAnswerProbes; ++p) {
        RememberedAnswer &a = s.answers[(slot + p) & (kAnswerSlots - 1)];
        // Slots of the current generation are passed over; anything older counts as free, so stale
        // answers are reused without ever being cleared.
        if (a.generation == s.generation) continue;
        target = &a;
        break;
    }
    target->first = first_;
    target->second = second_;
    target->generation = s.generation;
    target->key = static_cast<uint16_t>(key_);
    // Reduced to 1 or 0 to fit the small field, so a later lookup yields 1 even if the result
    // returned here was another nonzero value.
    target->answer = static_cast<int8_t>(result != 0 ? 1 : 0);
    return result;
}

/* JIXCdrTypeObjectMember (collections): member sequence proxies, member
 * collections, their iterators and the shared predicates.
 *
 * Design notes.
 *   1. A collection only ever holds non-empty sequences (addSequence drops
 *      empty ones), except a one-sequence collection, which holds its
 *      sequence whatever its length; the iterator therefore copes with a
 *      current sequence of length 0 or below by returning none.
 *   2. An iterator position is (sequence_index, member_index) with
 *      0 <= sequence_index <= sequence_count; sequence_index ==
 *      sequence_count is the end position, always with member_index 0. */
#include "cdr/TypeObjectMember.h"

#include "cdr/CdrLog.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

extern "C" {

/* ------------------------------------------------------------------------
 * Proxies */

/* The proxies check the index themselves: an index outside the sequence is
 * an ordinary answer here ("no member"), not a fault worth a log line. */
JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqProxy_get_reference(void *sequence, int32_t index)
{
    JIXCdrTypeObjectMemberSeq *seq = static_cast<JIXCdrTypeObjectMemberSeq *>(sequence);
    if (index < 0 || index >= JIXCdrTypeObjectMemberSeq_get_length(seq)) return nullptr;
    return JIXCdrTypeObjectMemberSeq_get_reference(seq, index);
}

int32_t JIXCdrTypeObjectMemberSeqProxy_get_length(void *sequence)
{
    return JIXCdrTypeObjectMemberSeq_get_length(static_cast<JIXCdrTypeObjectMemberSeq *>(sequence));
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator(
    void *sequence, int32_t index)
{
    JIXCdrTypeObjectUnionMemberSeq *seq = static_cast<JIXCdrTypeObjectUnionMemberSeq *>(sequence);
    if (index < 0 || index >= JIXCdrTypeObjectUnionMemberSeq_get_length(seq) - 1) return nullptr;
    return JIXCdrTypeObjectUnionMemberSeq_get_reference(seq, index + 1);
}

int32_t JIXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator(void *sequence)
{
    return JIXCdrTypeObjectUnionMemberSeq_get_length(
               static_cast<JIXCdrTypeObjectUnionMemberSeq *>(sequence)) - 1;
}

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
    return JIXCdrTypeObjectMemberSeqInterface{c->get_reference, c->get_length};
}

const char *textOf(const char *name)
{
    return name != nullptr ? name : "";
}

bool sameName(const char *a, const char *b)
{
    return std::strcmp(textOf(a), textOf(b)) == 0;
}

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
    for (int32_t i = 0; i < length; ++i) {
        JIXCdrTypeObjectMember *member = itf->get_reference(sequence, i);
        if (member != nullptr && member->property.member_id == id) return member;
    }
    return nullptr;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findMemberByName(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, const char *name)
{
    const int32_t length = itf->get_length(sequence);
    for (int32_t i = 0; i < length; ++i) {
        JIXCdrTypeObjectMember *member = itf->get_reference(sequence, i);
        if (member != nullptr && sameName(member->property.name, name)) return member;
    }
    return nullptr;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberSeqInterface_findNextKeyMember(
    void *sequence, const JIXCdrTypeObjectMemberSeqInterface *itf, int32_t *cursor)
{
    const int32_t length = itf->get_length(sequence);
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
    setUp(self, itf);
    self->sequences = slots;
    return 1;
}

int JIXCdrTypeObjectMemberCollection_createAllocatingBuffer(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    int32_t slotCount)
{
    self->sequence_count = 0;
    self->member_count = 0;
    self->owns_sequences = 0;
    self->sequences = nullptr;
    void **slots = nullptr;
    if (slotCount < 0 || JIXOsapiHeap_allocateArray(&slots, slotCount, void *) == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                             "JIXCdrTypeObjectMemberCollection_createAllocatingBuffer",
                             &JIX_LOG_ANY_FAILURE_s, "allocate array");
        return 0;
    }
    setUp(self, itf);
    self->sequences = slots;
    self->owns_sequences = 1;
    return 1;
}

int JIXCdrTypeObjectMemberCollection_createFromSingleSequence(
    JIXCdrTypeObjectMemberCollection *self, const JIXCdrTypeObjectMemberSeqInterface *itf,
    void *sequence)
{
    setUp(self, itf);
    self->single_sequence = sequence;
    self->sequences = &self->single_sequence;
    self->sequence_count = 1;
    self->member_count = itf->get_length(sequence);
    return 1;
}

int JIXCdrTypeObjectMemberCollection_addSequence(JIXCdrTypeObjectMemberCollection *self,
                                                 void *sequence)
{
    const int32_t length = self->get_length(sequence);
    if (length == 0) return 1;
    self->sequences[self->sequence_count] = sequence;
    ++self->sequence_count;
    self->member_count += length;
    return 1;
}

void JIXCdrTypeObjectMemberCollection_clear(JIXCdrTypeObjectMemberCollection *self)
{
    self->sequence_count = 0;
}

void JIXCdrTypeObjectMemberCollection_finalize(JIXCdrTypeObjectMemberCollection *self)
{
    if (self->owns_sequences && self->sequences != nullptr) JIXOsapiHeap_freeArray(self->sequences);
    self->owns_sequences = 0;
    self->sequences = nullptr;
    self->sequence_count = 0;
}

int32_t JIXCdrTypeObjectMemberCollection_getMemberCount(const JIXCdrTypeObjectMemberCollection *self)
{
    return self->member_count;
}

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

void JIXCdrTypeObjectMemberCollection_getIterator(JIXCdrTypeObjectMemberCollection *self,
                                                  JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    iterator->next = JIXCdrTypeObjectMemberCollectionIterator_nextMember;
    iterator->collection = self;
    iterator->sequence_index = 0;
    iterator->member_index = 0;
}

void JIXCdrTypeObjectMemberCollection_getKeyIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    JIXCdrTypeObjectMemberCollection_getIterator(self, iterator);
    iterator->next = JIXCdrTypeObjectMemberCollectionIterator_nextKeyMember;
}

void JIXCdrTypeObjectMemberCollection_getEndIterator(
    JIXCdrTypeObjectMemberCollection *self, JIXCdrTypeObjectMemberCollectionIterator *iterator)
{
    JIXCdrTypeObjectMemberCollection_getIterator(self, iterator);
    iterator->sequence_index = self->sequence_count;
}

/* ------------------------------------------------------------------------
 * Iterator */

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_next(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    return self->next(self);
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_get(
    const JIXCdrTypeObjectMemberCollectionIterator *self)
{
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    if (c->sequence_count == 0 || self->sequence_index < 0 ||
        self->sequence_index >= c->sequence_count)
        return nullptr;
    return c->get_reference(c->sequences[self->sequence_index], self->member_index);
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_nextMember(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    JIXCdrTypeObjectMember *member = JIXCdrTypeObjectMemberCollectionIterator_get(self);
    if (member == nullptr) return nullptr;
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    ++self->member_index;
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
    while ((member = JIXCdrTypeObjectMemberCollectionIterator_nextMember(self)) != nullptr) {
        if (JIXCdrTypeObjectMember_isKey(member)) return member;
    }
    return nullptr;
}

JIXCdrTypeObjectMember *JIXCdrTypeObjectMemberCollectionIterator_previous(
    JIXCdrTypeObjectMemberCollectionIterator *self)
{
    const JIXCdrTypeObjectMemberCollection *c = self->collection;
    if (c->sequence_count == 0) return nullptr;
    if (self->sequence_index == 0 && self->member_index == 0) return nullptr;
    if (self->sequence_index >= c->sequence_count) {
        self->sequence_index = c->sequence_count - 1;
        self->member_index = c->get_length(c->sequences[self->sequence_index]);
    }
    --self->member_index;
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
    return !JIXCdrTypeObjectType_isFinal(type) && !JIXCdrTypeObjectType_isMutable(type) ? 1 : 0;
}

int JIXCdrTypeObjectType_sameExtensibilityKind(const JIXCdrTypeObjectType *a,
                                               const JIXCdrTypeObjectType *b)
{
    const JIXCdrTypeObjectTypeFlag kindBits = JIX_CDR_TYPE_OBJECT_IS_FINAL | JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
    if ((a->property.flag & kindBits) == (b->property.flag & kindBits)) return 1;
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                         "JIXCdrTypeObjectType_sameExtensibilityKind",
                         &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                         "types have different extensibility kind");
    return 0;
}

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
    if (a->property.member_id != b->property.member_id) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                                 "member types have different ID", textOf(a->property.name),
                                 static_cast<int>(a->property.member_id));
        }
        return 0;
    }
    if ((JIXCdrTypeObjectMember_isKey(a) != 0) != (JIXCdrTypeObjectMember_isKey(b) != 0)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd,
                                 "member is part of the key in one type but not in the other one",
                                 textOf(a->property.name),
                                 static_cast<int>(a->property.member_id));
        }
        return 0;
    }
    return 1;
}

int JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(JIXCdrTypeObjectUnionType *unionType,
                                                            JIXCdrTypeObjectMemberCollection *collection)
{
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

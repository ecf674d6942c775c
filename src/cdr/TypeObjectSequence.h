/* JIXCdrTypeObjectSequence: the one sequence template behind every list of
 * the TypeObject model, and the list of its 37 families. A sequence holds up
 * to maximum element slots, the first length of them valid; its storage is
 * either owned (one contiguous heap array it allocates and frees itself) or
 * loaned by the caller (a contiguous array of elements or an array of
 * element pointers), which it never frees.
 * Layer: cdr. Threads: none; a sequence belongs to the record holding it and
 * its callers keep one thread at a time on it.
 *
 * Each family is a record type named after it (JIXCdrTypeObjectMemberSeq)
 * with the same fields, and 26 operations exported with C linkage under the
 * family's name, an underscore and the operation (JIXCdrLongSeq_set_maximum).
 * The operations are written once, in JIXCdrTypeObjectSequenceOps below;
 * the family list JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES produces the record
 * types, the exported names and their log contexts.
 *
 * Design notes.
 * Invariants kept by every operation:
 *   1. 0 <= length <= maximum.
 *   2. An owned sequence has no discontiguous buffer, and its contiguous
 *      buffer is NULL exactly when its maximum is 0.
 *   3. An owned buffer holds an initialized element in every slot
 *      0 .. maximum - 1, whatever the length (TypeObject families).
 *   4. At most one of the two buffers is set: a loan clears the other one.
 * A record whose marker is not 0x7344 (a zero-filled one) is not yet
 * initialized; every operation but get_element_pointers_allocation and
 * set_element_pointers_allocation first initializes it as initialize does,
 * so a zero-filled record is a valid empty owning sequence. A source that
 * is only read (the source of a copy, the sequence of to_array) is never
 * written: when its marker is not 0x7344 it counts as empty.
 * Transitions: initialize / first use -> owned, empty; set_maximum(n > 0)
 * (also through copy, from_array, ensure_length) -> owned with n slots;
 * set_maximum(0) / finalize -> owned, empty; loan_* on maximum 0 ->
 * loaned; unloan -> owned, empty. set_maximum and finalize refuse a loan.
 * Failures log one error line each under JIXCdrLog, submodule
 * JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, with the operation's full name as
 * context, and return FALSE, NULL or 0. */
#ifndef CDR_TYPEOBJECTSEQUENCE_H
#define CDR_TYPEOBJECTSEQUENCE_H

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectElement.h"

#include "platform/Heap.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <type_traits>

/* ------------------------------------------------------------------------
 * The record */

constexpr int32_t JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER = 0x7344;
constexpr int32_t JIX_CDR_TYPE_OBJECT_SEQUENCE_ABSOLUTE_MAXIMUM = 2147483647;

/* How the sequence initializes the elements it creates. */
struct JIXCdrTypeObjectSequenceElementAllocationParams {
    JIXCdrBoolean allocate_pointers;         /* element pointers allocation flag:
                                                the allocate-pointers argument of
                                                each new element's initialize_ex */
    JIXCdrBoolean allocate_optional_members; /* fixed; read by no operation */
    JIXCdrBoolean allocate_memory;           /* fixed; read by no operation */
};

/* How the sequence finalizes the elements it drops. */
struct JIXCdrTypeObjectSequenceElementDeallocationParams {
    JIXCdrBoolean delete_pointers;         /* element pointers deletion flag:
                                              the delete-pointers argument of
                                              each dropped element's finalize_ex;
                                              always equal to allocate_pointers */
    JIXCdrBoolean delete_optional_members; /* fixed; read by no operation */
};

/* The sequence record of element type T. A plain aggregate: a zero-filled
 * record is a valid, not yet initialized sequence. Ownership: an owned
 * contiguous buffer belongs to the sequence; a loaned buffer and the read
 * tokens belong to the caller. */
template <typename T>
struct JIXCdrTypeObjectSequence {
    JIXCdrBoolean _owned;      /* TRUE: the storage is the sequence's own */
    T *_contiguous_buffer;     /* owned storage or a loaned array; NULL when none */
    T **_discontiguous_buffer; /* loaned array of element pointers; NULL when none */
    int32_t _maximum;          /* element slots of the storage */
    int32_t _length;           /* valid elements, 0 <= length <= maximum */
    int32_t _sequence_init;    /* 0x7344 once initialized */
    void *_read_token1;        /* caller's opaque value, never interpreted */
    void *_read_token2;        /* caller's opaque value, never interpreted */
    JIXCdrTypeObjectSequenceElementAllocationParams _elementAllocParams;
    JIXCdrTypeObjectSequenceElementDeallocationParams _elementDeallocParams;
    int32_t _absolute_maximum; /* 2147483647; read by no operation */
};

/* ------------------------------------------------------------------------
 * The families. X(FAMILY, ELEMENT, KIND): KIND PLAIN elements are copied by
 * assignment and never initialized or finalized (JIXCdrLongSeq only); VALUE
 * and RECORD elements go through ELEMENT_initialize_ex, ELEMENT_finalize_ex
 * and ELEMENT_copy; a RECORD element is a struct of cdr/TypeObject.h.
 * The list comes in eight groups so that the exported operations compile in
 * eight files side by side (TypeObjectSequence1.cpp ... 8); a family belongs
 * to exactly one group. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_1(X)                                   \
    X(JIXCdrLongSeq, int32_t, PLAIN)                                              \
    X(JIXCdrTypeObjectTypeKindSeq, JIXCdrTypeObjectTypeKind, VALUE)               \
    X(JIXCdrTypeObjectObjectNameSeq, JIXCdrTypeObjectObjectName, VALUE)           \
    X(JIXCdrTypeObjectPrimitiveTypeIdSeq, JIXCdrTypeObjectPrimitiveTypeId, VALUE) \
    X(JIXCdrTypeObjectMemberIdSeq, JIXCdrTypeObjectMemberId, VALUE)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_2(X)                         \
    X(JIXCdrTypeObjectTypeFlagSeq, JIXCdrTypeObjectTypeFlag, VALUE)     \
    X(JIXCdrTypeObjectMemberFlagSeq, JIXCdrTypeObjectMemberFlag, VALUE) \
    X(JIXCdrTypeObjectLongSeq, JIXCdrTypeObjectLong, VALUE)             \
    X(JIXCdrTypeObjectBoundSeq, JIXCdrTypeObjectBound, VALUE)           \
    X(JIXCdrTypeObjectTypeLibraryElementKindSeq, JIXCdrTypeObjectTypeLibraryElementKind, VALUE)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_3(X)                                                \
    X(JIXCdrTypeObjectTypeIdSeq, JIXCdrTypeObjectTypeId, RECORD)                               \
    X(JIXCdrTypeObjectAnnotationMemberValueSeq, JIXCdrTypeObjectAnnotationMemberValue, RECORD) \
    X(JIXCdrTypeObjectAnnotationUsageMemberSeq, JIXCdrTypeObjectAnnotationUsageMember, RECORD) \
    X(JIXCdrTypeObjectAnnotationUsageSeq, JIXCdrTypeObjectAnnotationUsage, RECORD)             \
    X(JIXCdrTypeObjectTypePropertySeq, JIXCdrTypeObjectTypeProperty, RECORD)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_4(X)                                  \
    X(JIXCdrTypeObjectTypeSeq, JIXCdrTypeObjectType, RECORD)                     \
    X(JIXCdrTypeObjectMemberPropertySeq, JIXCdrTypeObjectMemberProperty, RECORD) \
    X(JIXCdrTypeObjectMemberSeq, JIXCdrTypeObjectMember, RECORD)                 \
    X(JIXCdrTypeObjectStructureTypeSeq, JIXCdrTypeObjectStructureType, RECORD)   \
    X(JIXCdrTypeObjectUnionMemberSeq, JIXCdrTypeObjectUnionMember, RECORD)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_5(X)                                      \
    X(JIXCdrTypeObjectUnionTypeSeq, JIXCdrTypeObjectUnionType, RECORD)               \
    X(JIXCdrTypeObjectAnnotationMemberSeq, JIXCdrTypeObjectAnnotationMember, RECORD) \
    X(JIXCdrTypeObjectAnnotationTypeSeq, JIXCdrTypeObjectAnnotationType, RECORD)     \
    X(JIXCdrTypeObjectAliasTypeSeq, JIXCdrTypeObjectAliasType, RECORD)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_6(X)                                  \
    X(JIXCdrTypeObjectCollectionTypeSeq, JIXCdrTypeObjectCollectionType, RECORD) \
    X(JIXCdrTypeObjectArrayTypeSeq, JIXCdrTypeObjectArrayType, RECORD)           \
    X(JIXCdrTypeObjectMapTypeSeq, JIXCdrTypeObjectMapType, RECORD)               \
    X(JIXCdrTypeObjectSequenceTypeSeq, JIXCdrTypeObjectSequenceType, RECORD)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_7(X)                          \
    X(JIXCdrTypeObjectStringTypeSeq, JIXCdrTypeObjectStringType, RECORD) \
    X(JIXCdrTypeObjectBitSeq, JIXCdrTypeObjectBit, RECORD)               \
    X(JIXCdrTypeObjectBitSetTypeSeq, JIXCdrTypeObjectBitSetType, RECORD) \
    X(JIXCdrTypeObjectEnumeratedConstantSeq, JIXCdrTypeObjectEnumeratedConstant, RECORD)

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_8(X)                                          \
    X(JIXCdrTypeObjectEnumerationTypeSeq, JIXCdrTypeObjectEnumerationType, RECORD)       \
    X(JIXCdrTypeObjectModuleSeq, JIXCdrTypeObjectModule, RECORD)                         \
    X(JIXCdrTypeObjectTypeLibraryElementSeq, JIXCdrTypeObjectTypeLibraryElement, RECORD) \
    X(JIXCdrTypeObjectTypeLibrarySeq, JIXCdrTypeObjectTypeLibrary, RECORD)               \
    X(JIXCdrTypeObjectSeq, JIXCdrTypeObject, RECORD)

#define JIX_CDR_TYPE_OBJECT_VALUE_SEQUENCE_FAMILIES(X) \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_1(X)            \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_2(X)

#define JIX_CDR_TYPE_OBJECT_RECORD_SEQUENCE_FAMILIES(X) \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_3(X)             \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_4(X)             \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_5(X)             \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_6(X)             \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_7(X)             \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_8(X)

/* All 37 families. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(X)   \
    JIX_CDR_TYPE_OBJECT_VALUE_SEQUENCE_FAMILIES(X) \
    JIX_CDR_TYPE_OBJECT_RECORD_SEQUENCE_FAMILIES(X)

/* The 26 operations, in reference order. X(ARG, OPERATION), ARG passed
 * through (a family name, an operations type ...). */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS(X, ARG)                                    \
    X(ARG, get_element_pointers_allocation)                                                \
    X(ARG, set_read_tokenI) X(ARG, get_read_tokenI) X(ARG, has_ownership)                  \
        X(ARG, get_discontiguous_buffer) X(ARG, get_discontiguous_bufferI)                 \
            X(ARG, get_contiguous_buffer) X(ARG, get_contiguous_bufferI) X(ARG, unloan)    \
                X(ARG, loan_discontiguous) X(ARG, loan_contiguous) X(ARG, get_reference)   \
                    X(ARG, get) X(ARG, set_length) X(ARG, copy_no_allocI) X(ARG, to_array) \
                        X(ARG, copy_no_alloc) X(ARG, get_length) X(ARG, get_maximum)       \
                            X(ARG, set_element_pointers_allocation) X(ARG, initialize)     \
                                X(ARG, set_maximum) X(ARG, finalize) X(ARG, copy)          \
                                    X(ARG, from_array) X(ARG, ensure_length)

/* Record elements are declared in cdr/TypeObject.h. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD_PLAIN(ELEMENT)
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD_VALUE(ELEMENT)
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD_RECORD(ELEMENT) struct ELEMENT;
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD(FAMILY, ELEMENT, KIND) \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD_##KIND(ELEMENT)
JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(JIX_CDR_TYPE_OBJECT_SEQUENCE_FORWARD)

/* One record type per family; familyName is the prefix of its operations
 * and of their log contexts. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_RECORD(FAMILY, ELEMENT, KIND)                    \
    struct FAMILY : JIXCdrTypeObjectSequence<ELEMENT> {                               \
        using Element = ELEMENT;                                                      \
        static constexpr const char *familyName = #FAMILY;                            \
    };                                                                                \
    static_assert(std::is_trivial<FAMILY>::value && std::is_aggregate<FAMILY>::value, \
                  #FAMILY " must stay a plain record: zero-filled is valid");
JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(JIX_CDR_TYPE_OBJECT_SEQUENCE_RECORD)

/* The exported operations of one family (E is the element type):
 *  get_element_pointers_allocation(seq): the allocation flag as stored (no
 *    set-up); FALSE for a missing sequence.
 *  set_read_tokenI(seq, t1, t2) / get_read_tokenI(seq, &t1, &t2): store and
 *    read the two opaque tokens; get writes nothing unless both places are
 *    given.
 *  has_ownership(seq): TRUE while the storage is the sequence's own.
 *  get_[dis]contiguous_buffer[I](seq): the buffer, or NULL.
 *  unloan(seq): ends a loan (the lent storage is left alone); FALSE when
 *    the sequence owns its storage.
 *  loan_[dis]contiguous(seq, buffer, length, maximum): makes the caller's
 *    array the storage; requires maximum 0 on the sequence; clears the
 *    other buffer. Ownership: buffer stays the caller's.
 *  get_reference(seq, i): element i in place, or NULL out of range.
 *  get(seq, i): element i by value (a record is copied byte for byte and
 *    shares its storage); out of range: element 0, or a value-initialized
 *    element when there is no storage.
 *  set_length(seq, n): 0 <= n <= maximum; elements are not touched.
 *  copy_no_allocI(seq, src): length := src's, elements copied; never
 *    allocates; FALSE when src's length exceeds seq's maximum.
 *  to_array(seq, array, n): copies the elements into array (room for n).
 *  copy_no_alloc(seq, src): copy_no_allocI, refused into a loan too small.
 *  get_length / get_maximum(seq): 0 for a missing sequence.
 *  set_element_pointers_allocation(seq, flag): only while maximum is 0.
 *  initialize(seq): owned and empty, whatever the record held (nothing is
 *    freed).
 *  set_maximum(seq, n): owned storage of exactly n slots, the first
 *    min(length, n) elements kept; refused while loaned.
 *  finalize(seq): set_maximum(seq, 0).
 *  copy(seq, src): deep copy, first growing an owned seq whose maximum is
 *    below src's length to src's maximum. Returns: seq, or NULL.
 *  from_array(seq, array, n): seq becomes a copy of the n elements, growing
 *    an owned seq that is too small to exactly n.
 *  ensure_length(seq, n, maximum): length n, growing an owned seq to
 *    maximum when n does not fit. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_DECLARE(F, E, KIND)                                       \
    JIX_EXPORT JIXCdrBoolean F##_get_element_pointers_allocation(const F *self);               \
    JIX_EXPORT void F##_set_read_tokenI(F *self, void *token1, void *token2);                  \
    JIX_EXPORT void F##_get_read_tokenI(F *self, void **token1, void **token2);                \
    JIX_EXPORT JIXCdrBoolean F##_has_ownership(F *self);                                       \
    JIX_EXPORT E **F##_get_discontiguous_buffer(F *self);                                      \
    JIX_EXPORT E **F##_get_discontiguous_bufferI(F *self);                                     \
    JIX_EXPORT E *F##_get_contiguous_buffer(F *self);                                          \
    JIX_EXPORT E *F##_get_contiguous_bufferI(F *self);                                         \
    JIX_EXPORT JIXCdrBoolean F##_unloan(F *self);                                              \
    JIX_EXPORT JIXCdrBoolean F##_loan_discontiguous(F *self, E **buffer, int32_t new_length,   \
                                                    int32_t new_max);                          \
    JIX_EXPORT JIXCdrBoolean F##_loan_contiguous(F *self, E *buffer, int32_t new_length,       \
                                                 int32_t new_max);                             \
    JIX_EXPORT E *F##_get_reference(F *self, int32_t i);                                       \
    JIX_EXPORT E F##_get(F *self, int32_t i);                                                  \
    JIX_EXPORT JIXCdrBoolean F##_set_length(F *self, int32_t new_length);                      \
    JIX_EXPORT JIXCdrBoolean F##_copy_no_allocI(F *self, const F *src);                        \
    JIX_EXPORT JIXCdrBoolean F##_to_array(const F *self, E *array, int32_t length);            \
    JIX_EXPORT JIXCdrBoolean F##_copy_no_alloc(F *self, const F *src);                         \
    JIX_EXPORT int32_t F##_get_length(F *self);                                                \
    JIX_EXPORT int32_t F##_get_maximum(F *self);                                               \
    JIX_EXPORT JIXCdrBoolean F##_set_element_pointers_allocation(F *self, JIXCdrBoolean flag); \
    JIX_EXPORT JIXCdrBoolean F##_initialize(F *self);                                          \
    JIX_EXPORT JIXCdrBoolean F##_set_maximum(F *self, int32_t new_max);                        \
    JIX_EXPORT JIXCdrBoolean F##_finalize(F *self);                                            \
    JIX_EXPORT F *F##_copy(F *self, const F *src);                                             \
    JIX_EXPORT JIXCdrBoolean F##_from_array(F *self, const E *array, int32_t length);          \
    JIX_EXPORT JIXCdrBoolean F##_ensure_length(F *self, int32_t length, int32_t max);

extern "C" {
JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(JIX_CDR_TYPE_OBJECT_SEQUENCE_DECLARE)
}

/* ------------------------------------------------------------------------
 * Element traits: how a family creates, drops and copies its elements.
 * A traits type provides Element, initialize(slot, allocatePointers),
 * finalize(slot, deletePointers) and copy(destination, source). */

/* Plain values: new slots stay zero, nothing is finalized, assignment. */
template <typename T>
struct JIXCdrTypeObjectPlainElementTraits {
    using Element = T;
    static void initialize(T *, JIXCdrBoolean) {}
    static void finalize(T *, JIXCdrBoolean) {}
    static void copy(T *destination, const T *source) { *destination = *source; }
};

/* Elements with their own operations; results are not examined (a slot
 * holds what its operation left). */
template <typename T, JIXCdrBoolean (*INITIALIZE_EX)(T *, JIXCdrBoolean, JIXCdrBoolean),
          void (*FINALIZE_EX)(T *, JIXCdrBoolean), JIXCdrBoolean (*COPY)(T *, const T *)>
struct JIXCdrTypeObjectElementTraits {
    using Element = T;
    static void initialize(T *slot, JIXCdrBoolean allocatePointers)
    {
        (void)INITIALIZE_EX(slot, allocatePointers, JIX_CDR_TRUE);
    }
    static void finalize(T *slot, JIXCdrBoolean deletePointers)
    {
        FINALIZE_EX(slot, deletePointers);
    }
    static void copy(T *destination, const T *source) { (void)COPY(destination, source); }
};

/* The traits of a family from the list. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS_PLAIN(ELEMENT) \
    JIXCdrTypeObjectPlainElementTraits<ELEMENT>
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS_VALUE(ELEMENT)                                 \
    JIXCdrTypeObjectElementTraits<ELEMENT, ELEMENT##_initialize_ex, ELEMENT##_finalize_ex, \
                                  ELEMENT##_copy>
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS_RECORD(ELEMENT) \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS_VALUE(ELEMENT)
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS(ELEMENT, KIND) \
    JIX_CDR_TYPE_OBJECT_SEQUENCE_TRAITS_##KIND(ELEMENT)

/* ------------------------------------------------------------------------
 * The template operations. Seq is a family record (it names its Element and
 * its familyName); Traits as above. The exported functions of each family
 * forward here; tests instantiate it with their own element types. */

namespace jix_cdr_typeobject_detail {

/* Builds "Family_operation" for a log context, only when a line is due. */
struct Context {
    char text[96];
    Context(const char *family, const char *operation)
    {
        snprintf(text, sizeof(text), "%s_%s", family, operation);
    }
};

}  // namespace jix_cdr_typeobject_detail

/* Logs an error under the TypeObject submodule with context Family_OP. */
#define JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(OP, ...)                                       \
    JIXLog_logWithContext(JIXCdrLog_g_instrumentationMask, JIXCdrLog_g_submoduleMask,   \
                          JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,     \
                          jix_cdr_typeobject_detail::Context(Seq::familyName, OP).text, \
                          __VA_ARGS__)

template <typename Seq, typename Traits>
struct JIXCdrTypeObjectSequenceOps {
    using T = typename Traits::Element;

    /* --- set-up and element access helpers ------------------------------ */

    /* The initialize form: the secondary flags keep what the record holds. */
    static void setInitialized(Seq *self)
    {
        self->_owned = JIX_CDR_TRUE;
        self->_contiguous_buffer = nullptr;
        self->_discontiguous_buffer = nullptr;
        self->_maximum = 0;
        self->_length = 0;
        self->_sequence_init = JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER;
        self->_read_token1 = nullptr;
        self->_read_token2 = nullptr;
        self->_elementAllocParams.allocate_pointers = JIX_CDR_TRUE;
        self->_elementDeallocParams.delete_pointers = JIX_CDR_TRUE;
        self->_absolute_maximum = JIX_CDR_TYPE_OBJECT_SEQUENCE_ABSOLUTE_MAXIMUM;
    }

    /* The full initialization of the temporaries of to_array and from_array. */
    static void setFullyInitialized(Seq *self)
    {
        setInitialized(self);
        self->_elementAllocParams.allocate_optional_members = JIX_CDR_FALSE;
        self->_elementAllocParams.allocate_memory = JIX_CDR_TRUE;
        self->_elementDeallocParams.delete_optional_members = JIX_CDR_TRUE;
    }

    static void setUp(Seq *self)
    {
        if (self->_sequence_init != JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER) {
            setInitialized(self);
        }
    }

    static bool isInitialized(const Seq *self)
    {
        return self->_sequence_init == JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER;
    }

    /* Length and maximum of a sequence that is only read. */
    static int32_t readLength(const Seq *self) { return isInitialized(self) ? self->_length : 0; }
    static int32_t readMaximum(const Seq *self) { return isInitialized(self) ? self->_maximum : 0; }

    /* Element i as get and get_reference reach it (element pointers first).
     * Buffers are never both set, so this agrees with slotForCopy. */
    static T *slotForAccess(const Seq *self, int32_t i)
    {
        if (self->_discontiguous_buffer != nullptr) return self->_discontiguous_buffer[i];
        if (self->_contiguous_buffer != nullptr) return &self->_contiguous_buffer[i];
        return nullptr;
    }

    /* Element i as copy_no_allocI reaches it (contiguous storage first). */
    static T *slotForCopy(const Seq *self, int32_t i)
    {
        if (self->_contiguous_buffer != nullptr) return &self->_contiguous_buffer[i];
        if (self->_discontiguous_buffer != nullptr) return self->_discontiguous_buffer[i];
        return nullptr;
    }

    /* --- access and loans ------------------------------------------------ */

    static JIXCdrBoolean get_element_pointers_allocation(const Seq *self)
    {
        if (self == nullptr) return JIX_CDR_FALSE;
        return self->_elementAllocParams.allocate_pointers;
    }

    static void set_read_tokenI(Seq *self, void *token1, void *token2)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_read_tokenI", &JIX_LOG_ADD_FAILURE_s, "self");
            return;
        }
        setUp(self);
        self->_read_token1 = token1;
        self->_read_token2 = token2;
    }

    static void get_read_tokenI(Seq *self, void **token1, void **token2)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_read_tokenI", &JIX_LOG_ADD_FAILURE_s, "self");
            return;
        }
        setUp(self);
        if (token1 == nullptr || token2 == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_read_tokenI", &JIX_LOG_GET_FAILURE_s,
                                             "token (NULL)");
            return;
        }
        *token1 = self->_read_token1;
        *token2 = self->_read_token2;
    }

    static JIXCdrBoolean has_ownership(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("has_ownership", &JIX_LOG_ANY_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        setUp(self);
        return self->_owned;
    }

    static T **get_discontiguous_bufferI(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_discontiguous_bufferI", &JIX_LOG_ANY_FAILURE_s,
                                             "self");
            return nullptr;
        }
        setUp(self);
        return self->_discontiguous_buffer;
    }

    /* The public forms report under the names of the I variants. */
    static T **get_discontiguous_buffer(Seq *self) { return get_discontiguous_bufferI(self); }
    static T *get_contiguous_buffer(Seq *self) { return get_contiguous_bufferI(self); }

    static T *get_contiguous_bufferI(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_contiguous_bufferI", &JIX_LOG_ANY_FAILURE_s,
                                             "self");
            return nullptr;
        }
        setUp(self);
        return self->_contiguous_buffer;
    }

    static JIXCdrBoolean unloan(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("unloan", &JIX_LOG_ANY_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        setUp(self);
        if (self->_owned) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("unloan", &JIX_LOG_ASSERT_FAILURE_s,
                                             "buffer must be loaned");
            return JIX_CDR_FALSE;
        }
        self->_contiguous_buffer = nullptr;
        self->_discontiguous_buffer = nullptr;
        self->_maximum = 0;
        self->_length = 0;
        self->_owned = JIX_CDR_TRUE;
        return JIX_CDR_TRUE;
    }

    /* The tests shared by both loans, in their order. */
    static bool loanAllowed(Seq *self, const void *buffer, int32_t newLength, int32_t newMax,
                            const char *operation)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ANY_FAILURE_s, "self");
            return false;
        }
        setUp(self);
        if (self->_maximum != 0) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s,
                                             "max size must be 0");
            return false;
        }
        if (newLength < 0 || newMax < 0) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s,
                                             "negative argument");
            return false;
        }
        if (newMax < newLength) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                             static_cast<int>(newMax), static_cast<int>(newLength));
            return false;
        }
        if (newMax > 0 && buffer == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s,
                                             "NULL buffer can't have non-zero maximum");
            return false;
        }
        return true;
    }

    static JIXCdrBoolean loan_discontiguous(Seq *self, T **buffer, int32_t newLength,
                                            int32_t newMax)
    {
        if (!loanAllowed(self, buffer, newLength, newMax, "loan_discontiguous")) {
            return JIX_CDR_FALSE;
        }
        self->_discontiguous_buffer = buffer;
        self->_contiguous_buffer = nullptr; /* never both buffers */
        self->_maximum = newMax;
        self->_length = newLength;
        self->_owned = JIX_CDR_FALSE;
        return JIX_CDR_TRUE;
    }

    static JIXCdrBoolean loan_contiguous(Seq *self, T *buffer, int32_t newLength, int32_t newMax)
    {
        if (!loanAllowed(self, buffer, newLength, newMax, "loan_contiguous")) {
            return JIX_CDR_FALSE;
        }
        self->_contiguous_buffer = buffer;
        self->_discontiguous_buffer = nullptr; /* never both buffers */
        self->_maximum = newMax;
        self->_length = newLength;
        self->_owned = JIX_CDR_FALSE;
        return JIX_CDR_TRUE;
    }

    static T *get_reference(Seq *self, int32_t i)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_reference", &JIX_LOG_ANY_FAILURE_s, "self");
            return nullptr;
        }
        setUp(self);
        if (i < 0 || i >= self->_length) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_reference", &JIX_LOG_ASSERT_FAILURE_s,
                                             "index out of bounds");
            return nullptr;
        }
        return slotForAccess(self, i);
    }

    static T get(Seq *self, int32_t i)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get", &JIX_LOG_ADD_FAILURE_s, "self");
            return T{};
        }
        setUp(self);
        if (i < 0 || i >= self->_length) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get", &JIX_LOG_ASSERT_FAILURE_s,
                                             "index out of bounds");
            i = 0;
            if (self->_maximum <= 0) return T{}; /* no element 0 to read */
        }
        const T *element = slotForAccess(self, i);
        return element != nullptr ? *element : T{};
    }

    static JIXCdrBoolean set_length(Seq *self, int32_t newLength)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_length", &JIX_LOG_ANY_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        setUp(self);
        if (newLength < 0 || newLength > self->_maximum) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_length", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                             static_cast<int>(self->_maximum),
                                             static_cast<int>(newLength));
            return JIX_CDR_FALSE;
        }
        self->_length = newLength;
        return JIX_CDR_TRUE;
    }

    static int32_t get_length(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_length", &JIX_LOG_ADD_FAILURE_s, "self");
            return 0;
        }
        setUp(self);
        return self->_length;
    }

    static int32_t get_maximum(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("get_maximum", &JIX_LOG_ADD_FAILURE_s, "self");
            return 0;
        }
        setUp(self);
        return self->_maximum;
    }

    static JIXCdrBoolean set_element_pointers_allocation(Seq *self, JIXCdrBoolean flag)
    {
        if (self == nullptr) return JIX_CDR_FALSE;
        if (self->_maximum != 0) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(
                "set_element_pointers_allocation", &JIX_LOG_ASSERT_FAILURE_s,
                "Pointers allocation policy can be configured only when the maximum size of "
                "the sequence is 0");
            return JIX_CDR_FALSE;
        }
        self->_elementAllocParams.allocate_pointers = flag;
        self->_elementDeallocParams.delete_pointers = flag;
        return JIX_CDR_TRUE;
    }

    static JIXCdrBoolean initialize(Seq *self)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("initialize", &JIX_LOG_ADD_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        setInitialized(self);
        return JIX_CDR_TRUE;
    }

    /* --- capacity and lifetime ------------------------------------------ */

    static JIXCdrBoolean set_maximum(Seq *self, int32_t newMax)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_maximum", &JIX_LOG_ADD_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        setUp(self);
        if (newMax < 0) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_maximum", &JIX_LOG_ASSERT_FAILURE_s,
                                             "max size must be positive");
            return JIX_CDR_FALSE;
        }
        if (!self->_owned) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("set_maximum", &JIX_LOG_ASSERT_FAILURE_s,
                                             "buffer must not be loaned");
            return JIX_CDR_FALSE;
        }
        if (newMax == self->_maximum) return JIX_CDR_TRUE;

        T *buffer = nullptr;
        if (newMax > 0) {
            /* maximum x element size in 64 bits, refused when it does not fit
             * the address space (a 32-bit build) */
            const uint64_t bytes = static_cast<uint64_t>(newMax) * sizeof(T);
            const size_t size = static_cast<size_t>(bytes);
            if (static_cast<uint64_t>(size) != bytes ||
                JIXOsapiHeap_allocateArray(&buffer, static_cast<size_t>(newMax), T) == nullptr) {
                const unsigned long shown = static_cast<unsigned long>(bytes);
                JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(
                    "set_maximum", &JIX_LOG_MALLOC_FAILURE_d,
                    static_cast<uint64_t>(shown) == bytes ? shown : ULONG_MAX);
                return JIX_CDR_FALSE;
            }
            for (int32_t i = 0; i < newMax; ++i) {
                Traits::initialize(&buffer[i], self->_elementAllocParams.allocate_pointers);
            }
        }
        const int32_t kept = self->_length < newMax ? self->_length : newMax;
        for (int32_t i = 0; i < kept; ++i) {
            Traits::copy(&buffer[i], &self->_contiguous_buffer[i]);
        }
        T *old = self->_contiguous_buffer;
        const int32_t oldMax = self->_maximum;
        self->_contiguous_buffer = buffer;
        self->_maximum = newMax;
        self->_length = kept;
        if (old != nullptr) {
            for (int32_t i = 0; i < oldMax; ++i) {
                Traits::finalize(&old[i], self->_elementDeallocParams.delete_pointers);
            }
            JIXOsapiHeap_freeArray(old);
        }
        return JIX_CDR_TRUE;
    }

    static JIXCdrBoolean finalize(Seq *self) { return set_maximum(self, 0); }

    static JIXCdrBoolean ensure_length(Seq *self, int32_t length, int32_t max)
    {
        if (length > max) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("ensure_length",
                                             &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                             static_cast<int>(max), static_cast<int>(length));
            return JIX_CDR_FALSE;
        }
        const int32_t current = get_maximum(self);
        if (length > current) {
            if (!has_ownership(self)) {
                JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("ensure_length", &JIX_LOG_ANY_FAILURE_s, "owner");
                return JIX_CDR_FALSE;
            }
            if (!set_maximum(self, max)) {
                JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("ensure_length",
                                                 &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                                 static_cast<int>(current), static_cast<int>(max));
                return JIX_CDR_FALSE;
            }
        }
        if (!set_length(self, length)) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("ensure_length", &JIX_LOG_ANY_FAILURE_s, "set length");
            return JIX_CDR_FALSE;
        }
        return JIX_CDR_TRUE;
    }

    /* --- copies ---------------------------------------------------------- */

    static JIXCdrBoolean copy_no_allocI(Seq *self, const Seq *src)
    {
        if (self == nullptr || src == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy_no_allocI", &JIX_LOG_ANY_FAILURE_s,
                                             self == nullptr ? "self" : "src");
            return JIX_CDR_FALSE;
        }
        const int32_t n = readLength(src);
        if (!set_length(self, n)) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy_no_allocI",
                                             &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                             static_cast<int>(self->_maximum), static_cast<int>(n));
            return JIX_CDR_FALSE;
        }
        for (int32_t i = 0; i < n; ++i) {
            T *destination = slotForCopy(self, i);
            const T *source = slotForCopy(src, i);
            /* a loaned array of element pointers may hold NULL entries */
            if (destination != nullptr && source != nullptr && destination != source) {
                Traits::copy(destination, source);
            }
        }
        return JIX_CDR_TRUE;
    }

    static JIXCdrBoolean copy_no_alloc(Seq *self, const Seq *src)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy_no_alloc", &JIX_LOG_ANY_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        if (src == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy_no_alloc", &JIX_LOG_ANY_FAILURE_s, "src");
            return JIX_CDR_FALSE;
        }
        setUp(self);
        if (self->_owned ||
            static_cast<uint32_t>(readLength(src)) <= static_cast<uint32_t>(self->_maximum)) {
            return copy_no_allocI(self, src);
        }
        JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy_no_alloc", &JIX_LOG_ANY_FAILURE_s, "owner");
        return JIX_CDR_FALSE;
    }

    static Seq *copy(Seq *self, const Seq *src)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy", &JIX_LOG_ANY_FAILURE_s, "self");
            return nullptr;
        }
        if (src == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("copy", &JIX_LOG_ANY_FAILURE_s, "src");
            return nullptr;
        }
        setUp(self);
        /* grows to the source's maximum, not its length; never shrinks */
        if (self->_maximum < readLength(src) && !set_maximum(self, readMaximum(src))) {
            return nullptr;
        }
        return copy_no_alloc(self, src) ? self : nullptr;
    }

    /* Runs copyStep with a temporary sequence lent array (length n,
     * maximum n): the shared frame of to_array and from_array. */
    template <typename CopyStep>
    static JIXCdrBoolean throughArray(T *array, int32_t length, const char *operation,
                                      CopyStep copyStep)
    {
        Seq temporary;
        setFullyInitialized(&temporary);
        if (!loan_contiguous(&temporary, array, length, length)) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ANY_FAILURE_s,
                                             "loan contiguous array");
            return JIX_CDR_FALSE;
        }
        if (!copyStep(&temporary)) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ANY_FAILURE_s,
                                             "copying array sequence");
            return JIX_CDR_FALSE;
        }
        if (!unloan(&temporary)) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG(operation, &JIX_LOG_ANY_FAILURE_s,
                                             "unloan contiguous array");
        }
        return JIX_CDR_TRUE;
    }

    static JIXCdrBoolean to_array(const Seq *self, T *array, int32_t length)
    {
        if (self == nullptr) {
            JIX_CDR_TYPE_OBJECT_SEQUENCE_LOG("to_array", &JIX_LOG_ANY_FAILURE_s, "self");
            return JIX_CDR_FALSE;
        }
        return throughArray(array, length, "to_array", [self](Seq *temporary) {
            return copy_no_allocI(temporary, self) != JIX_CDR_FALSE;
        });
    }

    static JIXCdrBoolean from_array(Seq *self, const T *array, int32_t length)
    {
        /* the temporary only reads the array: it never writes its elements */
        return throughArray(const_cast<T *>(array), length, "from_array",
                            [self](Seq *temporary) { return copy(self, temporary) != nullptr; });
    }
};

#endif

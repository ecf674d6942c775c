/* DDS_Sequence: the one sequence record behind every list of the C
 * interface, the 31 operations each instance exports, and the primitive
 * instances (DDS_BooleanSeq ... DDS_LongDoubleSeq, DDS_EncapsulationIdSeq).
 * A sequence holds up to maximum element slots, the first length of them in
 * use. It owns its buffer (one heap array it allocates, initializes,
 * finalizes and frees itself) or borrows one from its caller (a loan: a
 * contiguous array of elements or an array of element addresses), which it
 * never initializes, finalizes or frees.
 * Layer: dds_c. Threads: no lock; callers serialize their use of a sequence
 * and of any buffer loaned to it.
 *
 * A record whose memory is all zero is a valid empty owning sequence: most
 * operations first initialize such a record in place (lazy initialization),
 * so sequences inside zero-filled records need no initialize call.
 *
 * Each instance is a record type named after it (DDS_LongSeq) with the same
 * fields, and 31 operations with C linkage named after it, an underscore and
 * the operation (DDS_LongSeq_set_maximum), which report under that full name.
 * The operations are written once, in dds_c/infrastructure/DdsSequenceTemplate.h;
 * an instance is declared here with DDS_SEQUENCE_DECLARE and defined in one
 * .cpp with DDS_SEQUENCE_DEFINE, which also binds its element form.
 *
 * The operations (SEQ the instance, T its element):
 *  initialize(self): writes the initialized state into every field, whatever
 *    the record held (nothing is released). FALSE for a NULL self.
 *  finalize(self): set_maximum(self, 0); refused for a loan.
 *  get_length / get_maximum(self): 0 for a NULL self.
 *  set_length(self, n): within the maximum only the length changes (no
 *    element is touched); above it, ensure_length(self, n, n).
 *  ensure_length(self, length, max): length elements, growing an owned
 *    buffer to exactly max slots when they do not fit.
 *  set_maximum(self, n): an owned buffer of exactly n slots, all initialized,
 *    the first min(length, n) elements copied over, every old slot
 *    finalized. Unchanged on any failure. The only operation that allocates.
 *  set_absolute_maximum(self, n): the bound of maximum and length, compared
 *    unsigned (a negative n lifts every bound); not below maximum.
 *  get_reference(self, i): element i in place, NULL out of range.
 *  get(self, i): element i by value (a record shares its members with the
 *    stored element); out of range: element 0, or a zero element when there
 *    is no slot 0 or no self.
 *  has_ownership(self): TRUE unless a loan is in force.
 *  loan_contiguous / loan_discontiguous(self, buffer, length, max): the
 *    caller's array becomes the buffer; only at maximum 0; the other buffer
 *    field is cleared. Ownership: the buffer stays the caller's.
 *  unloan(self): forgets a loan (the caller's elements stay untouched).
 *  get_contiguous_buffer[I] / get_discontiguous_buffer[I](self): the field,
 *    reported under the ...I names.
 *  copy_no_allocI(self, src): internal; src's elements into self within
 *    self's maximum. copy_no_alloc(self, src): the same after its checks
 *    (never grows). copy(self, src): grows self to src's maximum when its
 *    maximum is below src's length, then copy_no_alloc. Returns: self or NULL.
 *    An element copy that fails fails the sequence copy; self then holds
 *    the elements copied before it (its length says how many), each whole.
 *  to_array(self, array, n) / from_array(self, array, n): through a
 *    temporary sequence on the stack lent the caller's array.
 *  get/set_element_allocation_params, get/set_element_deallocation_params,
 *    get/set_element_pointers_allocation: the parameters handed to the
 *    element operations; allocation ones only at maximum 0.
 *  set_read_tokenI / get_read_tokenI: two opaque addresses for the caller.
 * Results are DDS_Boolean (TRUE success) unless stated; a failure logs one
 * line (error level, DDS module, submodule 0x1) and leaves the record as it
 * was apart from the lazy initialization. */
#ifndef DDS_C_INFRASTRUCTURE_DDSSEQUENCE_H
#define DDS_C_INFRASTRUCTURE_DDSSEQUENCE_H

#include "dds_c/infrastructure/DdsTypes.h"

#include "platform/Export.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

/* ------------------------------------------------------------------------
 * The record */

/* init_magic of an initialized record. */
constexpr DDS_UnsignedLong DDS_SEQUENCE_MAGIC_NUMBER = 0x7344;
/* The default absolute maximum. */
constexpr DDS_UnsignedLong DDS_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT = 0x7fffffff;

/* The record of element type T, one layout for every instance. A plain
 * aggregate: zero-filled memory is a valid, not yet initialized sequence.
 * The presentation layer reads and loans its first five members through a
 * view of its own; their order and offsets are pinned below.
 * Ownership: an owned contiguous buffer belongs to the sequence; a loaned
 * buffer and the read tokens belong to the caller. */
template <typename T>
struct DDS_Sequence {
    DDS_Boolean owned;         /* TRUE unless a loan is in force */
    T *contiguous_buffer;      /* owned buffer or a contiguous loan; NULL when none */
    T **discontiguous_buffer;  /* a loan of element addresses; NULL when none */
    DDS_Long maximum;          /* element slots of the buffer */
    DDS_Long length;           /* elements in use, 0 <= length <= maximum */
    DDS_UnsignedLong init_magic; /* DDS_SEQUENCE_MAGIC_NUMBER once initialized */
    void *read_token_1;        /* the caller's opaque value, never interpreted */
    void *read_token_2;        /* the caller's opaque value, never interpreted */
    DDS_TypeAllocationParams_t element_allocation_params;     /* for new slots */
    DDS_TypeDeallocationParams_t element_deallocation_params; /* for dropped slots */
    DDS_UnsignedLong absolute_maximum; /* bound of maximum and length, unsigned */
};

/* The presentation view's members: owned, contiguous buffer, discontiguous
 * buffer, maximum, length, back to back at native alignment. */
static_assert(offsetof(DDS_Sequence<int>, owned) == 0, "view: owned first");
static_assert(offsetof(DDS_Sequence<int>, contiguous_buffer) == sizeof(void *),
              "view: contiguous buffer second");
static_assert(offsetof(DDS_Sequence<int>, discontiguous_buffer) == 2 * sizeof(void *),
              "view: discontiguous buffer third");
static_assert(offsetof(DDS_Sequence<int>, maximum) == 3 * sizeof(void *),
              "view: maximum fourth");
static_assert(offsetof(DDS_Sequence<int>, length) == 3 * sizeof(void *) + 4,
              "view: length fifth");

/* ------------------------------------------------------------------------
 * Declaring an instance: its record type and its 31 operations. */

#define DDS_SEQUENCE_DECLARE(SEQ, T)                                                          \
    struct SEQ : DDS_Sequence<T> {                                                            \
        using Element = T;                                                                    \
        static constexpr const char *instanceName = #SEQ;                                     \
    };                                                                                        \
    static_assert(std::is_trivial<SEQ>::value && std::is_standard_layout<SEQ>::value,        \
                  #SEQ " must stay a plain record: zero-filled is valid");                    \
    extern "C" {                                                                              \
    JIX_EXPORT DDS_Boolean SEQ##_initialize(SEQ *self);                                       \
    JIX_EXPORT DDS_Boolean SEQ##_finalize(SEQ *self);                                         \
    JIX_EXPORT DDS_Long SEQ##_get_length(SEQ *self);                                          \
    JIX_EXPORT DDS_Long SEQ##_get_maximum(SEQ *self);                                         \
    JIX_EXPORT DDS_Boolean SEQ##_set_length(SEQ *self, DDS_Long new_length);                  \
    JIX_EXPORT DDS_Boolean SEQ##_ensure_length(SEQ *self, DDS_Long length, DDS_Long max);     \
    JIX_EXPORT DDS_Boolean SEQ##_set_maximum(SEQ *self, DDS_Long new_max);                    \
    JIX_EXPORT DDS_Boolean SEQ##_set_absolute_maximum(SEQ *self,                              \
                                                      DDS_UnsignedLong new_absolute_maximum); \
    JIX_EXPORT T *SEQ##_get_reference(SEQ *self, DDS_Long index);                             \
    JIX_EXPORT T SEQ##_get(SEQ *self, DDS_Long index);                                        \
    JIX_EXPORT DDS_Boolean SEQ##_has_ownership(SEQ *self);                                    \
    JIX_EXPORT DDS_Boolean SEQ##_loan_contiguous(SEQ *self, T *buffer, DDS_Long new_length,   \
                                                 DDS_Long new_max);                           \
    JIX_EXPORT DDS_Boolean SEQ##_loan_discontiguous(SEQ *self, T **buffer,                    \
                                                    DDS_Long new_length, DDS_Long new_max);   \
    JIX_EXPORT DDS_Boolean SEQ##_unloan(SEQ *self);                                           \
    JIX_EXPORT T *SEQ##_get_contiguous_buffer(SEQ *self);                                     \
    JIX_EXPORT T *SEQ##_get_contiguous_bufferI(SEQ *self);                                    \
    JIX_EXPORT T **SEQ##_get_discontiguous_buffer(SEQ *self);                                 \
    JIX_EXPORT T **SEQ##_get_discontiguous_bufferI(SEQ *self);                                \
    JIX_EXPORT DDS_Boolean SEQ##_copy_no_allocI(SEQ *self, const SEQ *src);                   \
    JIX_EXPORT DDS_Boolean SEQ##_copy_no_alloc(SEQ *self, const SEQ *src);                    \
    JIX_EXPORT SEQ *SEQ##_copy(SEQ *self, const SEQ *src);                                    \
    JIX_EXPORT DDS_Boolean SEQ##_to_array(const SEQ *self, T *array, DDS_Long length);        \
    JIX_EXPORT DDS_Boolean SEQ##_from_array(SEQ *self, T const *array, DDS_Long length);      \
    JIX_EXPORT void SEQ##_get_element_allocation_params(const SEQ *self,                      \
                                                        DDS_TypeAllocationParams_t *params);  \
    JIX_EXPORT DDS_Boolean SEQ##_set_element_allocation_params(                               \
        SEQ *self, const DDS_TypeAllocationParams_t *params);                                 \
    JIX_EXPORT void SEQ##_get_element_deallocation_params(                                    \
        const SEQ *self, DDS_TypeDeallocationParams_t *params);                               \
    JIX_EXPORT DDS_Boolean SEQ##_set_element_deallocation_params(                             \
        SEQ *self, const DDS_TypeDeallocationParams_t *params);                               \
    JIX_EXPORT DDS_Boolean SEQ##_get_element_pointers_allocation(const SEQ *self);            \
    JIX_EXPORT DDS_Boolean SEQ##_set_element_pointers_allocation(SEQ *self,                   \
                                                                 DDS_Boolean value);          \
    JIX_EXPORT void SEQ##_set_read_tokenI(SEQ *self, void *token_1, void *token_2);           \
    JIX_EXPORT void SEQ##_get_read_tokenI(SEQ *self, void **token_1, void **token_2);         \
    }

/* The 31 operation names, for tables over every instance: X(ARG, name). */
#define DDS_SEQUENCE_OPERATIONS(X, ARG)                                                   \
    X(ARG, initialize) X(ARG, finalize) X(ARG, get_length) X(ARG, get_maximum)            \
    X(ARG, set_length) X(ARG, ensure_length) X(ARG, set_maximum)                          \
    X(ARG, set_absolute_maximum) X(ARG, get_reference) X(ARG, get) X(ARG, has_ownership)  \
    X(ARG, loan_contiguous) X(ARG, loan_discontiguous) X(ARG, unloan)                     \
    X(ARG, get_contiguous_buffer) X(ARG, get_contiguous_bufferI)                          \
    X(ARG, get_discontiguous_buffer) X(ARG, get_discontiguous_bufferI)                    \
    X(ARG, copy_no_allocI) X(ARG, copy_no_alloc) X(ARG, copy) X(ARG, to_array)            \
    X(ARG, from_array) X(ARG, get_element_allocation_params)                              \
    X(ARG, set_element_allocation_params) X(ARG, get_element_deallocation_params)         \
    X(ARG, set_element_deallocation_params) X(ARG, get_element_pointers_allocation)       \
    X(ARG, set_element_pointers_allocation) X(ARG, set_read_tokenI) X(ARG, get_read_tokenI)

/* ------------------------------------------------------------------------
 * The primitive instances: X(SEQ, T). Plain values: new slots are zero,
 * copies are bitwise, nothing is finalized. */

typedef DDS_UnsignedShort DDS_EncapsulationId_t; /* the encapsulation of a locator */

#define DDS_SEQUENCE_PRIMITIVE_INSTANCES(X)                                             \
    X(DDS_BooleanSeq, DDS_Boolean) X(DDS_CharSeq, DDS_Char) X(DDS_WcharSeq, DDS_Wchar) \
    X(DDS_OctetSeq, DDS_Octet) X(DDS_ShortSeq, DDS_Short)                              \
    X(DDS_UnsignedShortSeq, DDS_UnsignedShort) X(DDS_LongSeq, DDS_Long)                \
    X(DDS_UnsignedLongSeq, DDS_UnsignedLong) X(DDS_LongLongSeq, DDS_LongLong)          \
    X(DDS_UnsignedLongLongSeq, DDS_UnsignedLongLong) X(DDS_FloatSeq, DDS_Float)        \
    X(DDS_DoubleSeq, DDS_Double) X(DDS_LongDoubleSeq, DDS_LongDouble)

/* Sequences of plain values that are not primitives of the interface. */
#define DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(X)                 \
    X(DDS_EncapsulationIdSeq, DDS_EncapsulationId_t)         \
    X(DDS_InstanceHandleSeq, DDS_InstanceHandle_t)           \
    X(DDS_ConditionSeq, DDS_Condition *)

DDS_SEQUENCE_PRIMITIVE_INSTANCES(DDS_SEQUENCE_DECLARE)
DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(DDS_SEQUENCE_DECLARE)

#endif

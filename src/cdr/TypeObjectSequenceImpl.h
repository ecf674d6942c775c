/* TypeObjectSequenceImpl: the definition of one family's exported
 * operations, each forwarding to the one template in TypeObjectSequence.h.
 * Only the TypeObjectSequence<N>.cpp files include it, each applying it to
 * its group of families. Layer: cdr. Threads: as TypeObjectSequence.h. */
#ifndef CDR_TYPEOBJECTSEQUENCEIMPL_H
#define CDR_TYPEOBJECTSEQUENCEIMPL_H

#include "cdr/TypeObject.h"
#include "cdr/TypeObjectSequence.h"

#define JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY(F, E, KIND)                                     \
    namespace {                                                                                    \
    using F##Ops = JIXCdrTypeObjectSequenceOpsOf<F>::type;                                         \
    }                                                                                              \
    extern "C" {                                                                                   \
    JIXCdrBoolean F##_get_element_pointers_allocation(const F *self)                               \
    {                                                                                              \
        return F##Ops::get_element_pointers_allocation(self);                                      \
    }                                                                                              \
    void F##_set_read_tokenI(F *self, void *token1, void *token2)                                  \
    {                                                                                              \
        F##Ops::set_read_tokenI(self, token1, token2);                                             \
    }                                                                                              \
    void F##_get_read_tokenI(F *self, void **token1, void **token2)                                \
    {                                                                                              \
        F##Ops::get_read_tokenI(self, token1, token2);                                             \
    }                                                                                              \
    JIXCdrBoolean F##_has_ownership(F *self) { return F##Ops::has_ownership(self); }               \
    E **F##_get_discontiguous_buffer(F *self) { return F##Ops::get_discontiguous_bufferI(self); }  \
    E **F##_get_discontiguous_bufferI(F *self) { return F##Ops::get_discontiguous_bufferI(self); } \
    E *F##_get_contiguous_buffer(F *self) { return F##Ops::get_contiguous_bufferI(self); }         \
    E *F##_get_contiguous_bufferI(F *self) { return F##Ops::get_contiguous_bufferI(self); }        \
    JIXCdrBoolean F##_unloan(F *self) { return F##Ops::unloan(self); }                             \
    JIXCdrBoolean F##_loan_discontiguous(F *self, E **buffer, int32_t new_length, int32_t new_max) \
    {                                                                                              \
        return F##Ops::loan_discontiguous(self, buffer, new_length, new_max);                      \
    }                                                                                              \
    JIXCdrBoolean F##_loan_contiguous(F *self, E *buffer, int32_t new_length, int32_t new_max)     \
    {                                                                                              \
        return F##Ops::loan_contiguous(self, buffer, new_length, new_max);                         \
    }                                                                                              \
    E *F##_get_reference(F *self, int32_t i) { return F##Ops::get_reference(self, i); }            \
    E F##_get(F *self, int32_t i) { return F##Ops::get(self, i); }                                 \
    JIXCdrBoolean F##_set_length(F *self, int32_t new_length)                                      \
    {                                                                                              \
        return F##Ops::set_length(self, new_length);                                               \
    }                                                                                              \
    JIXCdrBoolean F##_copy_no_allocI(F *self, const F *src)                                        \
    {                                                                                              \
        return F##Ops::copy_no_allocI(self, src);                                                  \
    }                                                                                              \
    JIXCdrBoolean F##_to_array(const F *self, E *array, int32_t length)                            \
    {                                                                                              \
        return F##Ops::to_array(self, array, length);                                              \
    }                                                                                              \
    JIXCdrBoolean F##_copy_no_alloc(F *self, const F *src)                                         \
    {                                                                                              \
        return F##Ops::copy_no_alloc(self, src);                                                   \
    }                                                                                              \
    int32_t F##_get_length(F *self) { return F##Ops::get_length(self); }                           \
    int32_t F##_get_maximum(F *self) { return F##Ops::get_maximum(self); }                         \
    JIXCdrBoolean F##_set_element_pointers_allocation(F *self, JIXCdrBoolean flag)                 \
    {                                                                                              \
        return F##Ops::set_element_pointers_allocation(self, flag);                                \
    }                                                                                              \
    JIXCdrBoolean F##_initialize(F *self) { return F##Ops::initialize(self); }                     \
    JIXCdrBoolean F##_set_maximum(F *self, int32_t new_max)                                        \
    {                                                                                              \
        return F##Ops::set_maximum(self, new_max);                                                 \
    }                                                                                              \
    JIXCdrBoolean F##_finalize(F *self) { return F##Ops::finalize(self); }                         \
    F *F##_copy(F *self, const F *src) { return F##Ops::copy(self, src); }                         \
    JIXCdrBoolean F##_from_array(F *self, const E *array, int32_t length)                          \
    {                                                                                              \
        return F##Ops::from_array(self, array, length);                                            \
    }                                                                                              \
    JIXCdrBoolean F##_ensure_length(F *self, int32_t length, int32_t max)                          \
    {                                                                                              \
        return F##Ops::ensure_length(self, length, max);                                           \
    }                                                                                              \
    }

#endif

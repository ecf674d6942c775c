/* DdsSequenceTemplate: the operations of the sequence record, written once
 * for every instance, the four element forms, and DDS_SEQUENCE_DEFINE, which
 * defines one instance's 31 exported operations. Included by the files that
 * define instances (and by the tests, which bind element types of their own).
 * Layer: dds_c. Threads: as dds_c/infrastructure/DdsSequence.h.
 *
 * Design notes.
 * Invariants kept by every operation:
 *   1. 0 <= length <= maximum, and maximum <= absolute_maximum compared
 *      unsigned.
 *   2. While owned: no discontiguous buffer, and the contiguous buffer is
 *      NULL exactly when maximum is 0; for the record forms every slot
 *      0 .. maximum - 1 holds an initialized element, whatever the length.
 *   3. At most one buffer field is set: each loan clears the other one.
 *      Element i is found through discontiguous_buffer[i] when that is set,
 *      else at contiguous_buffer[i].
 *   4. Only set_maximum allocates: one block of exactly the capacity asked
 *      for, its size computed in 64 bits (saturated, never wrapped, where
 *      size_t is narrower); to_array and from_array use a temporary on the
 *      stack.
 * Lazy initialization: the operations that test self first bring a record
 * whose init_magic is not DDS_SEQUENCE_MAGIC_NUMBER into the initialized
 * state (setUp); initialize writes it unconditionally; copy_no_allocI, the
 * six element-parameter operations, to_array and from_array never do, so a
 * parameter set on a never-initialized record is replaced by the defaults
 * at its first initializing operation.
 * Transitions: initialize / lazy set-up -> owning, empty; set_maximum(n > 0)
 * (also through ensure_length, set_length, copy, from_array) -> owning with
 * n slots; set_maximum(0) / finalize -> owning, empty; a loan at maximum 0
 * -> loaned; unloan -> owning, empty. A loaned record never changes its
 * maximum. */
#ifndef DDS_C_INFRASTRUCTURE_DDSSEQUENCETEMPLATE_H
#define DDS_C_INFRASTRUCTURE_DDSSEQUENCETEMPLATE_H

#include "dds_c/infrastructure/DdsSequence.h"

#include "dds_c/infrastructure/DdsLog.h"

#include "platform/Heap.h"

#include <climits>
#include <cstdio>
#include <cstring>

/* ------------------------------------------------------------------------
 * Element forms. A form provides Element, kPlainValue, and
 * initialize(slot, allocation params), finalize(slot, deallocation params)
 * and copy(destination, source), which reports whether the element was
 * copied. The results of initialize and finalize are ignored: a slot holds
 * what its operation left; a failed element copy fails the sequence copy
 * that made it (the destination then holds the elements before it). */

/* Plain values: new slots are the zero octets of the block, an element is
 * copied as its octets, nothing is finalized. No per-element call at all. */
template <typename T>
struct DDSPlainValueForm {
    using Element = T;
    static constexpr bool kPlainValue = true;
    static void initialize(T *, const DDS_TypeAllocationParams_t &) {}
    static void finalize(T *, const DDS_TypeDeallocationParams_t &) {}
    static bool copy(T *destination, const T *source)
    {
        std::memcpy(static_cast<void *>(destination), static_cast<const void *>(source),
                    sizeof(T));
        return true;
    }
};

/* Records with plain operations: INITIALIZE(slot), FINALIZE(slot),
 * COPY(destination, source); the parameters never reach them. */
template <typename T, auto INITIALIZE, auto FINALIZE, auto COPY>
struct DDSPlainOperationsForm {
    using Element = T;
    static constexpr bool kPlainValue = false;
    static void initialize(T *slot, const DDS_TypeAllocationParams_t &) { (void)INITIALIZE(slot); }
    static void finalize(T *slot, const DDS_TypeDeallocationParams_t &) { (void)FINALIZE(slot); }
    static bool copy(T *destination, const T *source) { return COPY(destination, source) ? true : false; }
};

/* Records with extended operations: INITIALIZE_EX(slot, pointers, TRUE),
 * FINALIZE_EX(slot, pointers), each with the pointers flag of its record. */
template <typename T, auto INITIALIZE_EX, auto FINALIZE_EX, auto COPY>
struct DDSExtendedOperationsForm {
    using Element = T;
    static constexpr bool kPlainValue = false;
    static void initialize(T *slot, const DDS_TypeAllocationParams_t &params)
    {
        (void)INITIALIZE_EX(slot, params.pointers, DDS_BOOLEAN_TRUE);
    }
    static void finalize(T *slot, const DDS_TypeDeallocationParams_t &params)
    {
        (void)FINALIZE_EX(slot, params.pointers);
    }
    static bool copy(T *destination, const T *source) { return COPY(destination, source) ? true : false; }
};

/* Records with operations taking the parameter records:
 * INITIALIZE_W_PARAMS(slot, &params), FINALIZE_W_PARAMS(slot, &params). */
template <typename T, auto INITIALIZE_W_PARAMS, auto FINALIZE_W_PARAMS, auto COPY>
struct DDSParamsOperationsForm {
    using Element = T;
    static constexpr bool kPlainValue = false;
    static void initialize(T *slot, const DDS_TypeAllocationParams_t &params)
    {
        (void)INITIALIZE_W_PARAMS(slot, &params);
    }
    static void finalize(T *slot, const DDS_TypeDeallocationParams_t &params)
    {
        (void)FINALIZE_W_PARAMS(slot, &params);
    }
    static bool copy(T *destination, const T *source) { return COPY(destination, source) ? true : false; }
};

/* ------------------------------------------------------------------------
 * The operations. Seq is an instance record (it names its Element and its
 * instanceName); Form one of the forms above. */

namespace jix_dds_sequence_detail {

/* "Instance_operation", the context of a line; built only when one is due. */
struct Context {
    char text[128];
    Context(const char *instance, const char *operation)
    {
        snprintf(text, sizeof(text), "%s_%s", instance, operation);
    }
};

/* The byte count of count elements of size octets as the allocation
 * failure reports it: saturated where unsigned long is narrower. */
inline unsigned long reportedSize(uint64_t bytes)
{
    return bytes > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(bytes);
}

}  // namespace jix_dds_sequence_detail

/* Logs at LEVEL under the sequence submodule with context Instance_OP. */
#define DDS_SEQUENCE_LOG_AT(LEVEL, OP, ...)                 \
    DDSLog_logContext((LEVEL), DDS_SUBMODULE_MASK_SEQUENCE, \
                      jix_dds_sequence_detail::Context(Seq::instanceName, OP).text, __VA_ARGS__)
#define DDS_SEQUENCE_LOG(OP, ...) DDS_SEQUENCE_LOG_AT(JIX_LOG_BIT_EXCEPTION, OP, __VA_ARGS__)

template <typename Seq, typename Form>
struct DDSSequenceOps {
    using T = typename Form::Element;

    /* --- state helpers --------------------------------------------------- */

    /* Writes the initialized state into every field. */
    static void writeInitialized(Seq *self)
    {
        self->owned = DDS_BOOLEAN_TRUE;
        self->contiguous_buffer = nullptr;
        self->discontiguous_buffer = nullptr;
        self->maximum = 0;
        self->length = 0;
        self->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
        self->read_token_1 = nullptr;
        self->read_token_2 = nullptr;
        self->element_allocation_params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
        self->element_deallocation_params = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
        self->absolute_maximum = DDS_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT;
    }

    static bool isInitialized(const Seq *self)
    {
        return self->init_magic == DDS_SEQUENCE_MAGIC_NUMBER;
    }

    /* The lazy initialization. */
    static void setUp(Seq *self)
    {
        if (!isInitialized(self)) writeInitialized(self);
    }

    /* Element i by the access rule (invariant 3); NULL when there is no
     * buffer at all. */
    static T *slot(const Seq *self, DDS_Long i)
    {
        if (self->discontiguous_buffer != nullptr) return self->discontiguous_buffer[i];
        if (self->contiguous_buffer != nullptr) return &self->contiguous_buffer[i];
        return nullptr;
    }

    /* Reports a NULL self under OP. Returns: true when self is NULL. */
    static bool missing(const void *argument, const char *operation, const char *name)
    {
        if (argument != nullptr) return false;
        DDS_SEQUENCE_LOG(operation, &DDS_LOG_BAD_PARAMETER_s, name);
        return true;
    }

    /* --- life cycle ------------------------------------------------------ */

    static DDS_Boolean initialize(Seq *self)
    {
        if (missing(self, "initialize", "self")) return DDS_BOOLEAN_FALSE;
        writeInitialized(self);
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean finalize(Seq *self) { return set_maximum(self, 0); }

    /* --- length and capacity --------------------------------------------- */

    static DDS_Long get_length(Seq *self)
    {
        if (missing(self, "get_length", "self")) return 0;
        setUp(self);
        return self->length;
    }

    static DDS_Long get_maximum(Seq *self)
    {
        if (missing(self, "get_maximum", "self")) return 0;
        setUp(self);
        return self->maximum;
    }

    static DDS_Boolean set_length(Seq *self, DDS_Long newLength)
    {
        if (missing(self, "set_length", "self")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        if (newLength < 0 || static_cast<DDS_UnsignedLong>(newLength) > self->absolute_maximum) {
            DDS_SEQUENCE_LOG("set_length", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                             static_cast<int>(self->absolute_maximum), static_cast<int>(newLength));
            return DDS_BOOLEAN_FALSE;
        }
        if (newLength > self->maximum) return ensure_length(self, newLength, newLength);
        self->length = newLength;
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean ensure_length(Seq *self, DDS_Long length, DDS_Long max)
    {
        if (length > max) {
            DDS_SEQUENCE_LOG("ensure_length", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                             static_cast<int>(max), static_cast<int>(length));
            return DDS_BOOLEAN_FALSE;
        }
        const DDS_Long current = get_maximum(self);
        if (length > current) {
            if (!has_ownership(self)) {
                DDS_SEQUENCE_LOG("ensure_length", &DDS_LOG_SEQUENCE_NOT_OWNER);
                return DDS_BOOLEAN_FALSE;
            }
            DDS_SEQUENCE_LOG_AT(JIX_LOG_BIT_LOCAL, "ensure_length", &DDS_LOG_MEMORY_ALLOCATED_dd,
                                static_cast<int>(current), static_cast<int>(max));
            if (!set_maximum(self, max)) {
                DDS_SEQUENCE_LOG("ensure_length", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                 static_cast<int>(current), static_cast<int>(max));
                return DDS_BOOLEAN_FALSE;
            }
        }
        if (!set_length(self, length)) {
            DDS_SEQUENCE_LOG("ensure_length", &DDS_LOG_SET_FAILURE_s, "length");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }

    /* Replaces an owned buffer by one of exactly newMax slots (invariant 2
     * and 4); the old buffer and its elements are released last, so any
     * failure leaves the sequence as it was. */
    static DDS_Boolean set_maximum(Seq *self, DDS_Long newMax)
    {
        if (missing(self, "set_maximum", "self")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        if (newMax < 0) {
            DDS_SEQUENCE_LOG("set_maximum", &JIX_LOG_ASSERT_FAILURE_s, "max size must be positive");
            return DDS_BOOLEAN_FALSE;
        }
        if (static_cast<DDS_UnsignedLong>(newMax) > self->absolute_maximum) {
            DDS_SEQUENCE_LOG("set_maximum", &JIX_LOG_ASSERT_FAILURE_s,
                             "new max cannot be larger than absolute maximum");
            return DDS_BOOLEAN_FALSE;
        }
        if (!self->owned) {
            DDS_SEQUENCE_LOG("set_maximum", &JIX_LOG_ASSERT_FAILURE_s, "buffer must not be loaned");
            return DDS_BOOLEAN_FALSE;
        }
        if (newMax == self->maximum) return DDS_BOOLEAN_TRUE;

        T *buffer = nullptr;
        if (newMax > 0) {
            const uint64_t bytes = static_cast<uint64_t>(newMax) * sizeof(T);
            /* the heap saturates a count that overflows size_t, so it fails */
            if (JIXOsapiHeap_allocateArray(&buffer, static_cast<size_t>(newMax), T) == nullptr) {
                DDS_SEQUENCE_LOG("set_maximum", &JIX_LOG_MALLOC_FAILURE_d,
                                 jix_dds_sequence_detail::reportedSize(bytes));
                return DDS_BOOLEAN_FALSE;
            }
            if (!Form::kPlainValue) {
                const DDS_TypeAllocationParams_t params = self->element_allocation_params;
                for (DDS_Long i = 0; i < newMax; ++i) Form::initialize(&buffer[i], params);
            }
        }
        const DDS_Long kept = self->length < newMax ? self->length : newMax;
        T *old = self->contiguous_buffer;
        const DDS_Long oldMax = self->maximum;
        if (kept > 0) {
            if (Form::kPlainValue) {
                std::memcpy(static_cast<void *>(buffer), static_cast<const void *>(old),
                            static_cast<size_t>(kept) * sizeof(T));
            } else {
                for (DDS_Long i = 0; i < kept; ++i) {
                    if (Form::copy(&buffer[i], &old[i])) continue;
                    /* An element that cannot move: self stays as it was. */
                    const DDS_TypeDeallocationParams_t params = self->element_deallocation_params;
                    for (DDS_Long k = 0; k < newMax; ++k) Form::finalize(&buffer[k], params);
                    JIXOsapiHeap_freeArray(buffer);
                    DDS_SEQUENCE_LOG("set_maximum", &DDS_LOG_SET_FAILURE_s, "copy element");
                    return DDS_BOOLEAN_FALSE;
                }
            }
        }
        self->contiguous_buffer = buffer;
        self->maximum = newMax;
        self->length = kept;
        if (old != nullptr) {
            if (!Form::kPlainValue) {
                const DDS_TypeDeallocationParams_t params = self->element_deallocation_params;
                for (DDS_Long i = 0; i < oldMax; ++i) Form::finalize(&old[i], params);
            }
            JIXOsapiHeap_freeArray(old);
        }
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean set_absolute_maximum(Seq *self, DDS_UnsignedLong newAbsoluteMaximum)
    {
        if (missing(self, "set_absolute_maximum", "self")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        if (newAbsoluteMaximum < static_cast<DDS_UnsignedLong>(self->maximum)) {
            DDS_SEQUENCE_LOG("set_absolute_maximum", &JIX_LOG_ASSERT_FAILURE_s,
                             "new absolute max cannot be smaller than max");
            return DDS_BOOLEAN_FALSE;
        }
        self->absolute_maximum = newAbsoluteMaximum;
        return DDS_BOOLEAN_TRUE;
    }

    /* --- element access -------------------------------------------------- */

    static T *get_reference(Seq *self, DDS_Long index)
    {
        if (missing(self, "get_reference", "self")) return nullptr;
        setUp(self);
        if (index < 0 || index >= self->length) {
            DDS_SEQUENCE_LOG("get_reference", &JIX_LOG_ASSERT_FAILURE_s, "index out of bounds");
            return nullptr;
        }
        return slot(self, index);
    }

    /* Out of range: element 0 when slot 0 exists, else a zero element; no
     * octet outside the buffer is read. */
    static T get(Seq *self, DDS_Long index)
    {
        T value;
        std::memset(static_cast<void *>(&value), 0, sizeof(T));
        if (missing(self, "get", "self")) return value;
        setUp(self);
        if (index < 0 || index >= self->length) {
            DDS_SEQUENCE_LOG("get", &JIX_LOG_ASSERT_FAILURE_s, "index out of bounds");
            if (self->maximum <= 0) return value;
            index = 0;
        }
        const T *element = slot(self, index);
        if (element != nullptr) {
            std::memcpy(static_cast<void *>(&value), static_cast<const void *>(element),
                        sizeof(T));
        }
        return value;
    }

    /* --- ownership and loans --------------------------------------------- */

    static DDS_Boolean has_ownership(Seq *self)
    {
        if (missing(self, "has_ownership", "self")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        return self->owned;
    }

    /* The checks of both loans, in their order. */
    static bool loanAllowed(Seq *self, const void *buffer, DDS_Long newLength, DDS_Long newMax,
                            const char *operation)
    {
        if (missing(self, operation, "self")) return false;
        setUp(self);
        if (self->maximum != 0) {
            DDS_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s, "max size must be 0");
            return false;
        }
        if (newLength < 0 || newMax < 0) {
            DDS_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s, "negative argument");
            return false;
        }
        if (newLength > newMax) {
            DDS_SEQUENCE_LOG(operation, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                             static_cast<int>(newMax), static_cast<int>(newLength));
            return false;
        }
        if (newMax > 0 && buffer == nullptr) {
            DDS_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s,
                             "NULL buffer can't have non-zero maximum");
            return false;
        }
        if (static_cast<DDS_UnsignedLong>(newMax) > self->absolute_maximum) {
            DDS_SEQUENCE_LOG(operation, &JIX_LOG_ASSERT_FAILURE_s,
                             "new_max greater than absolute maximum size");
            return false;
        }
        return true;
    }

    static DDS_Boolean loan_contiguous(Seq *self, T *buffer, DDS_Long newLength, DDS_Long newMax)
    {
        if (!loanAllowed(self, buffer, newLength, newMax, "loan_contiguous")) {
            return DDS_BOOLEAN_FALSE;
        }
        self->contiguous_buffer = buffer;
        self->discontiguous_buffer = nullptr; /* invariant 3 */
        self->length = newLength;
        self->maximum = newMax;
        self->owned = DDS_BOOLEAN_FALSE;
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean loan_discontiguous(Seq *self, T **buffer, DDS_Long newLength,
                                          DDS_Long newMax)
    {
        if (!loanAllowed(self, buffer, newLength, newMax, "loan_discontiguous")) {
            return DDS_BOOLEAN_FALSE;
        }
        self->discontiguous_buffer = buffer;
        self->contiguous_buffer = nullptr; /* invariant 3 */
        self->length = newLength;
        self->maximum = newMax;
        self->owned = DDS_BOOLEAN_FALSE;
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean unloan(Seq *self)
    {
        if (missing(self, "unloan", "self")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        if (self->owned) {
            DDS_SEQUENCE_LOG("unloan", &JIX_LOG_ASSERT_FAILURE_s, "buffer must be loaned");
            return DDS_BOOLEAN_FALSE;
        }
        self->contiguous_buffer = nullptr;
        self->discontiguous_buffer = nullptr;
        self->maximum = 0;
        self->length = 0;
        self->owned = DDS_BOOLEAN_TRUE;
        return DDS_BOOLEAN_TRUE;
    }

    /* The public getters are these, under these names. */
    static T *get_contiguous_bufferI(Seq *self)
    {
        if (missing(self, "get_contiguous_bufferI", "self")) return nullptr;
        setUp(self);
        return self->contiguous_buffer;
    }

    static T **get_discontiguous_bufferI(Seq *self)
    {
        if (missing(self, "get_discontiguous_bufferI", "self")) return nullptr;
        setUp(self);
        return self->discontiguous_buffer;
    }

    /* --- copies ---------------------------------------------------------- */

    /* Requires: self and src not NULL. A src never initialized counts as
     * empty and stays as it is; self's maximum is read as it stands. */
    static DDS_Boolean copy_no_allocI(Seq *self, const Seq *src)
    {
        const DDS_Long n = isInitialized(src) ? src->length : 0;
        if (static_cast<DDS_UnsignedLong>(n) > static_cast<DDS_UnsignedLong>(self->maximum)) {
            DDS_SEQUENCE_LOG("copy_no_allocI", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                             static_cast<int>(self->maximum), static_cast<int>(n));
            return DDS_BOOLEAN_FALSE;
        }
        if (!set_length(self, n)) {
            DDS_SEQUENCE_LOG("copy_no_allocI", &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                             static_cast<int>(self->absolute_maximum), static_cast<int>(n));
            return DDS_BOOLEAN_FALSE;
        }
        if (n == 0) return DDS_BOOLEAN_TRUE;
        if (Form::kPlainValue && self->discontiguous_buffer == nullptr &&
            src->discontiguous_buffer == nullptr) {
            if (self->contiguous_buffer != src->contiguous_buffer) {
                std::memcpy(static_cast<void *>(self->contiguous_buffer),
                            static_cast<const void *>(src->contiguous_buffer),
                            static_cast<size_t>(n) * sizeof(T));
            }
            return DDS_BOOLEAN_TRUE;
        }
        for (DDS_Long i = 0; i < n; ++i) {
            T *destination = slot(self, i);
            const T *source = slot(src, i);
            /* an element copied onto itself is left as it is */
            if (destination == source || Form::copy(destination, source)) continue;
            /* The elements before it stay; the length says so. */
            self->length = i;
            DDS_SEQUENCE_LOG("copy_no_allocI", &DDS_LOG_SET_FAILURE_s, "copy element");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean copy_no_alloc(Seq *self, const Seq *src)
    {
        if (missing(self, "copy_no_alloc", "self")) return DDS_BOOLEAN_FALSE;
        if (missing(src, "copy_no_alloc", "src")) return DDS_BOOLEAN_FALSE;
        setUp(self);
        const DDS_Long n = isInitialized(src) ? src->length : 0;
        if (!self->owned &&
            static_cast<DDS_UnsignedLong>(n) > static_cast<DDS_UnsignedLong>(self->maximum)) {
            DDS_SEQUENCE_LOG("copy_no_alloc", &DDS_LOG_SEQUENCE_NOT_OWNER);
            return DDS_BOOLEAN_FALSE;
        }
        return copy_no_allocI(self, src);
    }

    /* A zero-filled src is initialized in place by its get_length and
     * get_maximum, as those operations do. */
    static Seq *copy(Seq *self, const Seq *src)
    {
        if (missing(self, "copy", "self")) return nullptr;
        if (missing(src, "copy", "src")) return nullptr;
        setUp(self);
        Seq *source = const_cast<Seq *>(src);
        if (get_maximum(self) < get_length(source) && !set_maximum(self, get_maximum(source))) {
            return nullptr;
        }
        return copy_no_alloc(self, src) ? self : nullptr;
    }

    /* A sequence in the initialized state lent array (length n, maximum n),
     * the temporary of to_array and from_array; never on the heap. */
    static bool lendTemporary(Seq *temporary, T *array, DDS_Long length, const char *operation)
    {
        writeInitialized(temporary);
        if (!loan_contiguous(temporary, array, length, length)) {
            DDS_SEQUENCE_LOG(operation, &DDS_LOG_SET_FAILURE_s, "loan contiguous array");
            return false;
        }
        return true;
    }

    /* Requires: self not NULL. */
    static DDS_Boolean to_array(const Seq *self, T *array, DDS_Long length)
    {
        Seq temporary;
        if (!lendTemporary(&temporary, array, length, "to_array")) return DDS_BOOLEAN_FALSE;
        if (!copy_no_allocI(&temporary, self)) {
            DDS_SEQUENCE_LOG("to_array", &DDS_LOG_SET_FAILURE_s, "copying array sequence");
            return DDS_BOOLEAN_FALSE;
        }
        unloan(&temporary);
        return DDS_BOOLEAN_TRUE;
    }

    static DDS_Boolean from_array(Seq *self, T const *array, DDS_Long length)
    {
        Seq temporary;
        /* the temporary only reads the caller's array */
        if (!lendTemporary(&temporary, const_cast<T *>(array), length, "from_array")) {
            return DDS_BOOLEAN_FALSE;
        }
        if (copy(self, &temporary) == nullptr) {
            DDS_SEQUENCE_LOG("from_array", &DDS_LOG_SET_FAILURE_s, "copying array sequence");
            return DDS_BOOLEAN_FALSE;
        }
        unloan(&temporary);
        return DDS_BOOLEAN_TRUE;
    }

    /* --- element parameters (no lazy initialization) ---------------------- */

    static void get_element_allocation_params(const Seq *self, DDS_TypeAllocationParams_t *params)
    {
        if (missing(self, "get_element_allocation_params", "self")) return;
        if (missing(params, "get_element_allocation_params", "params")) return;
        *params = self->element_allocation_params;
    }

    static DDS_Boolean set_element_allocation_params(Seq *self,
                                                     const DDS_TypeAllocationParams_t *params)
    {
        if (missing(self, "set_element_allocation_params", "self")) return DDS_BOOLEAN_FALSE;
        if (missing(params, "set_element_allocation_params", "params")) return DDS_BOOLEAN_FALSE;
        if (self->maximum != 0) {
            DDS_SEQUENCE_LOG("set_element_allocation_params", &JIX_LOG_ASSERT_FAILURE_s,
                             "Member allocation parameters can be configured only when the "
                             "maximum size of the sequence is 0");
            return DDS_BOOLEAN_FALSE;
        }
        self->element_allocation_params = *params;
        return DDS_BOOLEAN_TRUE;
    }

    static void get_element_deallocation_params(const Seq *self,
                                                DDS_TypeDeallocationParams_t *params)
    {
        if (missing(self, "get_element_deallocation_params", "self")) return;
        if (missing(params, "get_element_deallocation_params", "params")) return;
        *params = self->element_deallocation_params;
    }

    static DDS_Boolean set_element_deallocation_params(Seq *self,
                                                       const DDS_TypeDeallocationParams_t *params)
    {
        if (missing(self, "set_element_deallocation_params", "self")) return DDS_BOOLEAN_FALSE;
        if (missing(params, "set_element_deallocation_params", "params")) {
            return DDS_BOOLEAN_FALSE;
        }
        self->element_deallocation_params = *params;
        return DDS_BOOLEAN_TRUE;
    }

    /* A NULL self is reported and reads FALSE. */
    static DDS_Boolean get_element_pointers_allocation(const Seq *self)
    {
        if (missing(self, "get_element_pointers_allocation", "self")) return DDS_BOOLEAN_FALSE;
        return self->element_allocation_params.pointers;
    }

    static DDS_Boolean set_element_pointers_allocation(Seq *self, DDS_Boolean value)
    {
        if (missing(self, "set_element_pointers_allocation", "self")) return DDS_BOOLEAN_FALSE;
        if (self->maximum != 0) {
            DDS_SEQUENCE_LOG("set_element_pointers_allocation", &JIX_LOG_ASSERT_FAILURE_s,
                             "Pointers allocation policy can be configured only when the "
                             "maximum size of the sequence is 0");
            return DDS_BOOLEAN_FALSE;
        }
        self->element_allocation_params.pointers = value;
        self->element_deallocation_params.pointers = value;
        return DDS_BOOLEAN_TRUE;
    }

    /* --- read tokens ----------------------------------------------------- */

    static void set_read_tokenI(Seq *self, void *token1, void *token2)
    {
        if (missing(self, "set_read_tokenI", "self")) return;
        setUp(self);
        self->read_token_1 = token1;
        self->read_token_2 = token2;
    }

    static void get_read_tokenI(Seq *self, void **token1, void **token2)
    {
        if (missing(self, "get_read_tokenI", "self")) return;
        setUp(self);
        if (token1 == nullptr || token2 == nullptr) {
            DDS_SEQUENCE_LOG("get_read_tokenI", &DDS_LOG_GET_FAILURE_s, "token (NULL)");
            return;
        }
        *token1 = self->read_token_1;
        *token2 = self->read_token_2;
    }
};

/* ------------------------------------------------------------------------
 * Defining an instance declared with DDS_SEQUENCE_DECLARE: its 31 exported
 * operations, forwarding to DDSSequenceOps<SEQ, FORM>. One .cpp per group
 * of instances applies it; FORM is a form type from above (parenthesized
 * when it holds commas). */

#define DDS_SEQUENCE_DEFINE(SEQ, T, ...)                                                      \
    namespace {                                                                               \
    using SEQ##Ops = DDSSequenceOps<SEQ, __VA_ARGS__>;                                        \
    }                                                                                         \
    extern "C" {                                                                              \
    DDS_Boolean SEQ##_initialize(SEQ *self) { return SEQ##Ops::initialize(self); }            \
    DDS_Boolean SEQ##_finalize(SEQ *self) { return SEQ##Ops::finalize(self); }                \
    DDS_Long SEQ##_get_length(SEQ *self) { return SEQ##Ops::get_length(self); }               \
    DDS_Long SEQ##_get_maximum(SEQ *self) { return SEQ##Ops::get_maximum(self); }             \
    DDS_Boolean SEQ##_set_length(SEQ *self, DDS_Long new_length)                              \
    {                                                                                         \
        return SEQ##Ops::set_length(self, new_length);                                        \
    }                                                                                         \
    DDS_Boolean SEQ##_ensure_length(SEQ *self, DDS_Long length, DDS_Long max)                 \
    {                                                                                         \
        return SEQ##Ops::ensure_length(self, length, max);                                    \
    }                                                                                         \
    DDS_Boolean SEQ##_set_maximum(SEQ *self, DDS_Long new_max)                                \
    {                                                                                         \
        return SEQ##Ops::set_maximum(self, new_max);                                          \
    }                                                                                         \
    DDS_Boolean SEQ##_set_absolute_maximum(SEQ *self, DDS_UnsignedLong new_absolute_maximum)  \
    {                                                                                         \
        return SEQ##Ops::set_absolute_maximum(self, new_absolute_maximum);                    \
    }                                                                                         \
    T *SEQ##_get_reference(SEQ *self, DDS_Long index)                                         \
    {                                                                                         \
        return SEQ##Ops::get_reference(self, index);                                          \
    }                                                                                         \
    T SEQ##_get(SEQ *self, DDS_Long index) { return SEQ##Ops::get(self, index); }             \
    DDS_Boolean SEQ##_has_ownership(SEQ *self) { return SEQ##Ops::has_ownership(self); }      \
    DDS_Boolean SEQ##_loan_contiguous(SEQ *self, T *buffer, DDS_Long new_length,              \
                                      DDS_Long new_max)                                       \
    {                                                                                         \
        return SEQ##Ops::loan_contiguous(self, buffer, new_length, new_max);                  \
    }                                                                                         \
    DDS_Boolean SEQ##_loan_discontiguous(SEQ *self, T **buffer, DDS_Long new_length,          \
                                         DDS_Long new_max)                                    \
    {                                                                                         \
        return SEQ##Ops::loan_discontiguous(self, buffer, new_length, new_max);               \
    }                                                                                         \
    DDS_Boolean SEQ##_unloan(SEQ *self) { return SEQ##Ops::unloan(self); }                    \
    T *SEQ##_get_contiguous_buffer(SEQ *self) { return SEQ##Ops::get_contiguous_bufferI(self); } \
    T *SEQ##_get_contiguous_bufferI(SEQ *self) { return SEQ##Ops::get_contiguous_bufferI(self); } \
    T **SEQ##_get_discontiguous_buffer(SEQ *self)                                             \
    {                                                                                         \
        return SEQ##Ops::get_discontiguous_bufferI(self);                                     \
    }                                                                                         \
    T **SEQ##_get_discontiguous_bufferI(SEQ *self)                                            \
    {                                                                                         \
        return SEQ##Ops::get_discontiguous_bufferI(self);                                     \
    }                                                                                         \
    DDS_Boolean SEQ##_copy_no_allocI(SEQ *self, const SEQ *src)                               \
    {                                                                                         \
        return SEQ##Ops::copy_no_allocI(self, src);                                           \
    }                                                                                         \
    DDS_Boolean SEQ##_copy_no_alloc(SEQ *self, const SEQ *src)                                \
    {                                                                                         \
        return SEQ##Ops::copy_no_alloc(self, src);                                            \
    }                                                                                         \
    SEQ *SEQ##_copy(SEQ *self, const SEQ *src) { return SEQ##Ops::copy(self, src); }          \
    DDS_Boolean SEQ##_to_array(const SEQ *self, T *array, DDS_Long length)                    \
    {                                                                                         \
        return SEQ##Ops::to_array(self, array, length);                                       \
    }                                                                                         \
    DDS_Boolean SEQ##_from_array(SEQ *self, T const *array, DDS_Long length)                  \
    {                                                                                         \
        return SEQ##Ops::from_array(self, array, length);                                     \
    }                                                                                         \
    void SEQ##_get_element_allocation_params(const SEQ *self,                                 \
                                             DDS_TypeAllocationParams_t *params)              \
    {                                                                                         \
        SEQ##Ops::get_element_allocation_params(self, params);                                \
    }                                                                                         \
    DDS_Boolean SEQ##_set_element_allocation_params(SEQ *self,                                \
                                                    const DDS_TypeAllocationParams_t *params) \
    {                                                                                         \
        return SEQ##Ops::set_element_allocation_params(self, params);                         \
    }                                                                                         \
    void SEQ##_get_element_deallocation_params(const SEQ *self,                               \
                                               DDS_TypeDeallocationParams_t *params)          \
    {                                                                                         \
        SEQ##Ops::get_element_deallocation_params(self, params);                              \
    }                                                                                         \
    DDS_Boolean SEQ##_set_element_deallocation_params(                                        \
        SEQ *self, const DDS_TypeDeallocationParams_t *params)                                \
    {                                                                                         \
        return SEQ##Ops::set_element_deallocation_params(self, params);                       \
    }                                                                                         \
    DDS_Boolean SEQ##_get_element_pointers_allocation(const SEQ *self)                        \
    {                                                                                         \
        return SEQ##Ops::get_element_pointers_allocation(self);                               \
    }                                                                                         \
    DDS_Boolean SEQ##_set_element_pointers_allocation(SEQ *self, DDS_Boolean value)           \
    {                                                                                         \
        return SEQ##Ops::set_element_pointers_allocation(self, value);                        \
    }                                                                                         \
    void SEQ##_set_read_tokenI(SEQ *self, void *token_1, void *token_2)                       \
    {                                                                                         \
        SEQ##Ops::set_read_tokenI(self, token_1, token_2);                                    \
    }                                                                                         \
    void SEQ##_get_read_tokenI(SEQ *self, void **token_1, void **token_2)                     \
    {                                                                                         \
        SEQ##Ops::get_read_tokenI(self, token_1, token_2);                                    \
    }                                                                                         \
    }

/* A plain-value instance, for X-lists of (SEQ, T). */
#define DDS_SEQUENCE_DEFINE_PLAIN_VALUE(SEQ, T) DDS_SEQUENCE_DEFINE(SEQ, T, DDSPlainValueForm<T>)

#endif

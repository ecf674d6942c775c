/* DdsTypes: the basic types of the C interface: the primitive value types,
 * the element allocation and deallocation parameters that sequences pass to
 * their elements, heap strings, and the instance handle value.
 * Layer: dds_c. Threads: plain values; the two default parameter records are
 * constants that every thread may read.
 * All functions have C linkage and are exported. */
#ifndef DDS_C_INFRASTRUCTURE_DDSTYPES_H
#define DDS_C_INFRASTRUCTURE_DDSTYPES_H

#include "cdr/CdrLongDouble.h"

#include "platform/Export.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Primitive types */

typedef uint8_t DDS_Boolean; /* every octet value is stored as given */
constexpr DDS_Boolean DDS_BOOLEAN_TRUE = 1;
constexpr DDS_Boolean DDS_BOOLEAN_FALSE = 0;
typedef char DDS_Char;
typedef uint32_t DDS_Wchar; /* four octets */
typedef uint8_t DDS_Octet;
typedef int16_t DDS_Short;
typedef uint16_t DDS_UnsignedShort;
typedef int32_t DDS_Long;
typedef uint32_t DDS_UnsignedLong;
typedef int64_t DDS_LongLong;
typedef uint64_t DDS_UnsignedLongLong;
typedef float DDS_Float;
typedef double DDS_Double;
typedef JIXCdrLongDouble DDS_LongDouble; /* 16 raw octets, no arithmetic */

/* ------------------------------------------------------------------------
 * Element allocation parameters. What each flag means for an element is
 * the element type's affair; sequences store them and hand them on. */

struct DDS_TypeAllocationParams_t {
    DDS_Boolean pointers;         /* allocate the members held by pointer */
    DDS_Boolean optional_members; /* allocate optional members */
    DDS_Boolean memory;           /* TRUE: allocate strings and nested
                                     sequences; FALSE: reuse what is there */
};

struct DDS_TypeDeallocationParams_t {
    DDS_Boolean pointers;         /* release the members held by pointer */
    DDS_Boolean optional_members; /* release optional members */
};

extern "C" {

/* The defaults: TRUE, FALSE, TRUE and TRUE, TRUE. Defined once, here. */
JIX_EXPORT extern const DDS_TypeAllocationParams_t DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
JIX_EXPORT extern const DDS_TypeDeallocationParams_t DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;

/* Sets self to DDS_TYPE_ALLOCATION_PARAMS_DEFAULT. Requires: self not NULL. */
JIX_EXPORT void DDS_TypeAllocationParams_t_initialize(DDS_TypeAllocationParams_t *self);
/* Sets self to DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT. Requires: self not NULL. */
JIX_EXPORT void DDS_TypeDeallocationParams_t_initialize(DDS_TypeDeallocationParams_t *self);

/* ------------------------------------------------------------------------
 * Heap strings */

/* Copies text (its length plus the NUL) to the heap.
 * Returns: the copy, or NULL for a NULL text or when memory runs out.
 * Ownership: the caller owns the copy; free it with DDS_String_free. */
JIX_EXPORT char *DDS_String_dup(const char *text);

/* Frees a string of DDS_String_dup; NULL is ignored. */
JIX_EXPORT void DDS_String_free(char *text);

/* Makes *target a copy of text, reallocating it to text's length (a text
 * that lies in *target itself is copied to a fresh string); a NULL text
 * frees *target and leaves NULL.
 * Returns: the new *target, or NULL for a NULL target or text, or when
 * memory runs out (*target is then unchanged).
 * Ownership: *target is a heap string of DDS_String_dup. */
JIX_EXPORT char *DDS_String_replace(char **target, const char *text);

}  // extern "C"

/* Makes *target a copy of source, reusing *target's storage when it holds a
 * text at least as long; a NULL source frees *target and leaves NULL.
 * Returns: false when a fresh copy could not be made (*target is then
 * NULL). Internal to the C interface; not exported. */
bool DDSString_assign(char **target, const char *source);

/* ------------------------------------------------------------------------
 * Values */

/* An instance handle: a plain value that owns nothing. The all-zero record
 * (length 0, not valid) is not the nil handle (16 zero octets, length 16). */
struct DDS_InstanceHandle_t {
    DDS_Octet value[16];     /* the key hash octets */
    DDS_UnsignedLong length; /* octets of value in use */
    DDS_Long isValid;        /* non-zero for a valid handle */
};

/* The condition record of the entities; sequences only hold its address. */
struct DDS_Condition;

#endif

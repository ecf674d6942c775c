/* JIXCdrTypeObjectElement: operations of the simple TypeObject element
 * types, the union default discriminators and the name and wide-string
 * allocators. */
#include "cdr/TypeObjectElement.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

template <typename T>
JIXCdrBoolean setInitial(T *value, T initial)
{
    if (value == nullptr) return JIX_CDR_FALSE;
    *value = initial;
    return JIX_CDR_TRUE;
}

template <typename T>
JIXCdrBoolean copyValue(T *destination, const T *source)
{
    // Both pointers are tested before the assignment, so a failed copy leaves the destination as
    // it was.
    if (destination == nullptr || source == nullptr) return JIX_CDR_FALSE;
    *destination = *source;
    return JIX_CDR_TRUE;
}

}  // namespace

// The operations are told apart by pasted names because several element types are typedefs of the
// same integer: JIXCdrTypeObjectTypeKind and JIXCdrTypeObjectPrimitiveTypeId are both int16_t, so
// overloads on the type would collide.
#define DEFINE_ELEMENT_OPERATIONS(TYPE, INITIAL)                                   \
    JIXCdrBoolean TYPE##_initialize_ex(TYPE *value, JIXCdrBoolean, JIXCdrBoolean)  \
    {                                                                              \
        return setInitial<TYPE>(value, static_cast<TYPE>(INITIAL));                \
    }                                                                              \
    JIXCdrBoolean TYPE##_initialize(TYPE *value)                                   \
    {                                                                              \
        return TYPE##_initialize_ex(value, JIX_CDR_TRUE, JIX_CDR_TRUE);            \
    }                                                                              \
    void TYPE##_finalize_ex(TYPE *, JIXCdrBoolean) {}                              \
    void TYPE##_finalize(TYPE *value) { TYPE##_finalize_ex(value, JIX_CDR_TRUE); } \
    JIXCdrBoolean TYPE##_copy(TYPE *destination, const TYPE *source)               \
    {                                                                              \
        return copyValue<TYPE>(destination, source);                               \
    }

extern "C" {

// An initialized element is not always zero: both flag types start at 0x0001 and the library
// element kind at 16, so zero-filling a record is no substitute for these initializers.
JIX_CDR_TYPE_OBJECT_SIMPLE_ELEMENTS(DEFINE_ELEMENT_OPERATIONS)

char *CdrTypeObjectInfrastructure_stringAlloc(uint32_t length)
{
    /* length + 1 must not wrap the size on a 32-bit build */
    if (static_cast<size_t>(length) + 1 == 0) return nullptr;
    char *text = nullptr;
    return JIXOsapiHeap_allocateString(&text, length);
}

JIXCdrTypeObjectWchar *CdrTypeObjectInfrastructure_wstringAlloc(uint32_t length)
{
    // A length of 256 gives 257 elements, or 1028 octets; UINT32_MAX wraps to 0 and is refused
    // below.
    const uint32_t count = length + 1u; /* 32-bit, as the wire counts it */
    /* a wrapped count would give a block without room for the terminator */
    if (count == 0) return nullptr;
    JIXCdrTypeObjectWchar *text = nullptr;
    return JIXOsapiHeap_allocateArray(&text, count, JIXCdrTypeObjectWchar);
}

JIXCdrBoolean JIXCdrTypeObjectObjectName_initialize_ex(JIXCdrTypeObjectObjectName *name,
                                                       JIXCdrBoolean, JIXCdrBoolean allocateMemory)
{
    if (name == nullptr) return JIX_CDR_FALSE;
    // This branch never reads the old *name, so the name may be uninitialized here; the other
    // branch reads it and needs NULL or valid storage.
    if (allocateMemory) {
        *name = CdrTypeObjectInfrastructure_stringAlloc(JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH);
        return *name != nullptr ? JIX_CDR_TRUE : JIX_CDR_FALSE;
    }
    // A NULL name stays NULL and still reports TRUE, so success here does not promise storage; a
    // later copy into such a name returns FALSE.
    if (*name != nullptr) (*name)[0] = '\0';
    return JIX_CDR_TRUE;
}

JIXCdrBoolean JIXCdrTypeObjectObjectName_initialize(JIXCdrTypeObjectObjectName *name)
{
    return JIXCdrTypeObjectObjectName_initialize_ex(name, JIX_CDR_TRUE, JIX_CDR_TRUE);
}

void JIXCdrTypeObjectObjectName_finalize_ex(JIXCdrTypeObjectObjectName *name, JIXCdrBoolean)
{
    if (name == nullptr || *name == nullptr) return;
    // Only a name with its own heap string may come here, not one laid out inside a larger block.
    // Setting it to NULL afterwards makes a second finalize do nothing.
    JIXOsapiHeap_freeString(*name);
    *name = nullptr;
}

void JIXCdrTypeObjectObjectName_finalize(JIXCdrTypeObjectObjectName *name)
{
    JIXCdrTypeObjectObjectName_finalize_ex(name, JIX_CDR_TRUE);
}

JIXCdrBoolean JIXCdrTypeObjectObjectName_copy(JIXCdrTypeObjectObjectName *destination,
                                              const JIXCdrTypeObjectObjectName *source)
{
    // Copy never allocates, so the destination must already have storage, and its size cannot be
    // checked here: it needs room for up to 257 octets.
    if (destination == nullptr || source == nullptr || *source == nullptr ||
        *destination == nullptr) {
        return JIX_CDR_FALSE;
    }
    // The scan stops after 257 octets, so a source without a terminator is not read further. A
    // result of 257 means too long; 256 passes and moves 257 octets with the terminator.
    const size_t length = strnlen(*source, JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1);
    if (length > JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH) return JIX_CDR_FALSE;
    /* memmove: a name may be copied onto itself */
    memmove(*destination, *source, length + 1);
    return JIX_CDR_TRUE;
}

JIXCdrTypeObjectTypeKind JIXCdrTypeObjectTypeId_getDefaultDiscriminator()
{
    return JIX_CDR_TYPE_OBJECT_ENUMERATION_TYPE;
}

JIXCdrTypeObjectTypeKind JIXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator()
{
    return JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE;
}

// This is 14, while the kind's own initializer sets 16 (alias), so the two defaults are not
// interchangeable.
JIXCdrTypeObjectTypeLibraryElementKind JIXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator()
{
    return JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT;
}

JIXCdrBoolean JIXCdrTypeObjectTypeLibraryElement_isCaseHandled(
    JIXCdrTypeObjectTypeLibraryElementKind kind)
{
    // Two comparisons suffice because the element kinds fill 14 to 24 without gaps: 13, 25 and
    // negative kinds fail. A kind added above 24 needs a new upper bound.
    return kind >= JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT &&
                   kind <= JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT
               ? JIX_CDR_TRUE
               : JIX_CDR_FALSE;
}

}  // extern "C"

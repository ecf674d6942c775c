/* JIXCdrTypeObjectFromTypeCode: type code -> TypeObject.
 *
 * Design notes.
 * 1. Elements are appended to a library one at a time; the element array
 *    is reallocated to exactly the new count and the new element starts
 *    zero-filled (a zero-filled element finalizes safely), so a failure at
 *    any step leaves a TypeObject that JIXCdrTypeObject_finalize releases.
 *    Elements are moved as bytes, never copied member by member, so a
 *    module keeps its library when the array moves; nested steps may move
 *    it, so an element is always found again by index.
 * 2. An element gets its name last (JIXCdrTypeObject_fillType), so a type
 *    still being built is not found by name. A type code that refers to
 *    itself would therefore be expanded without end: the type codes being
 *    expanded are kept on a per-thread stack, and meeting one again, or
 *    nesting deeper than the type-code depth limit, is refused.
 * 3. Counted sequences of an element (members, constants, labels, bounds)
 *    get zero-filled owned storage of the full count at once; the member
 *    sequences count only completed members. */
#include "cdr/TypeObjectFromTypeCode.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectName.h"
#include "cdr/TypeObjectPlugin.h"
#include "cdr/md5.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstdio>
#include <cstring>

namespace {

// The fill helpers further down log under kAssert too, so a message with this context may come
// from deep inside a nested type and not just from the named operation itself.
const char *const kAssert = "JIXCdrTypeObject_assertTypeFromTypeCode";
const char *const kName = "JIXCdrTypeObject_getNameFromTypeCode";
const char *const kFill = "JIXCdrTypeObject_fillType";
const char *const kTypeId = "JIXCdrTypeObjectTypeLibraryElement_getTypeId";

// ERROR_AT and WARN_AT differ just in the severity bit. WARN_AT is kept for type codes that have
// no TypeObject form, and for the chain of messages that follows such a refusal.
#define ERROR_AT(CONTEXT, ...)                                                                \
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, (CONTEXT), \
                         __VA_ARGS__)
#define WARN_AT(CONTEXT, ...)                                                            \
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, (CONTEXT), \
                         __VA_ARGS__)

/* A nested step failed: an error, or a warning after a refused construct. */
void logNested(const int *errorFlag, const char *what)
{
    // Without an errorFlag a refusal cannot be told from a real failure, so the message is then
    // logged as an error.
    if (errorFlag == nullptr || *errorFlag) {
        ERROR_AT(kAssert, &JIX_LOG_CREATION_FAILURE_s, what);
    } else {
        WARN_AT(kAssert, &JIX_LOG_CREATION_FAILURE_s, what);
    }
}

/* ------------------------------------------------------------------------
 * The type codes being expanded on this thread */

/* Type codes being expanded by one walk of this thread. */
struct ExpansionStack {
    // Entries 0 to depth - 1 are live, outermost first. The pointers are borrowed from the
    // caller's type code tree.
    const JIXCdrTypeCode *items[JIX_CDR_TYPECODE_MAX_DEPTH];
    int depth;
};
// Two stacks are needed because a type is named while it is still being expanded: its entry is
// then already on tg_asserting, and a shared stack would take the naming call for a type code that
// refers to itself. Thread-local storage starts zeroed, so depth begins at 0.
thread_local ExpansionStack tg_asserting;
thread_local ExpansionStack tg_naming;

/* Pushes typeCode on stack for its scope; ok is false for a type code met
 * again or nesting past the limit. */
struct Expansion {
    ExpansionStack &stack;
    bool ok = false;
    Expansion(ExpansionStack &s, const JIXCdrTypeCode *typeCode) : stack(s)
    {
        // The limit is tested before the push, so items is not written past its end. An Expansion
        // that returns early leaves ok false and the stack unchanged.
        if (stack.depth >= JIX_CDR_TYPECODE_MAX_DEPTH) return;
        for (int i = 0; i < stack.depth; ++i) {
            // Identity is by address and just against enclosing type codes. Two sibling members
            // that share one type code are accepted, because the first one's entry is popped
            // before the second is expanded.
            if (stack.items[i] == typeCode) return;
        }
        stack.items[stack.depth++] = typeCode;
        ok = true;
    }
    ~Expansion()
    {
        // Pops just what this object pushed. Expansions are scoped objects and end in reverse
        // order, so the top entry is the one pushed here.
        if (ok) --stack.depth;
    }
    // A copy would run the destructor a second time and pop an entry that belongs to an outer
    // expansion.
    Expansion(const Expansion &) = delete;
    Expansion &operator=(const Expansion &) = delete;
};

/* ------------------------------------------------------------------------
 * The static primitive records */

#define PRIMITIVE_RECORD(VAR, KIND, NAME)                                                         \
    char VAR##_name[] = NAME;                                                                     \
    }                                                                                             \
    const JIXCdrTypeObjectType VAR = {{JIX_CDR_TYPE_OBJECT_IS_FINAL, {KIND, {KIND}}, VAR##_name}, \
                                      {}};                                                        \
    namespace {

}  // namespace

namespace {
// Each use closes the unnamed namespace around its record and opens it again: the name array stays
// private to this file while the record lands in the enclosing scope. KIND is stored both as the
// type id's discriminator and as the primitive id, so Int32 carries 5 in both places.
PRIMITIVE_RECORD(JIXCdr_g_to_null, 0, "Null")
PRIMITIVE_RECORD(JIXCdr_g_to_boolean, 1, "Boolean")
PRIMITIVE_RECORD(JIXCdr_g_to_byte, 2, "Byte")
PRIMITIVE_RECORD(JIXCdr_g_to_int16, 3, "Int16")
PRIMITIVE_RECORD(JIXCdr_g_to_uint16, 4, "UInt16")
PRIMITIVE_RECORD(JIXCdr_g_to_int32, 5, "Int32")
PRIMITIVE_RECORD(JIXCdr_g_to_uint32, 6, "UInt32")
PRIMITIVE_RECORD(JIXCdr_g_to_int64, 7, "Int64")
PRIMITIVE_RECORD(JIXCdr_g_to_uint64, 8, "UInt64")
PRIMITIVE_RECORD(JIXCdr_g_to_float32, 9, "Float32")
PRIMITIVE_RECORD(JIXCdr_g_to_float64, 10, "Float64")
PRIMITIVE_RECORD(JIXCdr_g_to_float128, 11, "Float128")
PRIMITIVE_RECORD(JIXCdr_g_to_char8, 12, "Char")
PRIMITIVE_RECORD(JIXCdr_g_to_char32, 13, "Char32")
#undef PRIMITIVE_RECORD

/* Type-code kind -> static record and the primitive name used inside
 * composite names; NULL for a kind that is not primitive. */
struct Primitive {
    const JIXCdrTypeObjectType *record;
    const char *compositeName;
};

Primitive primitiveOf(uint32_t kind)
{
    switch (kind) {
    // A null type code has a record, so it counts as primitive, but it has no composite name;
    // JIXCdrTypeObject_getNameFromTypeCode then leaves the name empty.
    case JIX_CDR_TK_NULL: return {&JIXCdr_g_to_null, nullptr};
    case JIX_CDR_TK_SHORT: return {&JIXCdr_g_to_int16, "Int16"};
    case JIX_CDR_TK_LONG: return {&JIXCdr_g_to_int32, "Int32"};
    case JIX_CDR_TK_USHORT: return {&JIXCdr_g_to_uint16, "UInt16"};
    case JIX_CDR_TK_ULONG: return {&JIXCdr_g_to_uint32, "UInt32"};
    case JIX_CDR_TK_FLOAT: return {&JIXCdr_g_to_float32, "Float32"};
    case JIX_CDR_TK_DOUBLE: return {&JIXCdr_g_to_float64, "Float64"};
    case JIX_CDR_TK_BOOLEAN: return {&JIXCdr_g_to_boolean, "Boolean"};
    // The record itself is named "Char", while composite names use "Char8": a sequence of at most
    // 10 chars is called "sequence_10_Char8". Since names decide which library element is reused
    // and enter the type id, the two spellings are not interchangeable.
    case JIX_CDR_TK_CHAR: return {&JIXCdr_g_to_char8, "Char8"};
    case JIX_CDR_TK_OCTET: return {&JIXCdr_g_to_byte, "Byte"};
    case JIX_CDR_TK_LONGLONG: return {&JIXCdr_g_to_int64, "Int64"};
    case JIX_CDR_TK_ULONGLONG: return {&JIXCdr_g_to_uint64, "UInt64"};
    case JIX_CDR_TK_LONGDOUBLE: return {&JIXCdr_g_to_float128, "Float128"};
    case JIX_CDR_TK_WCHAR: return {&JIXCdr_g_to_char32, "Char32"};
    default: return {nullptr, nullptr};
    }
}

// These kinds carry a name of their own in the type code, possibly scoped, and so may be placed
// inside modules. The other convertible kinds get a name composed from their bounds and content,
// and stay in the top-level library.
bool isNamedKind(uint32_t kind)
{
    return kind == JIX_CDR_TK_STRUCT || kind == JIX_CDR_TK_UNION || kind == JIX_CDR_TK_ENUM ||
           kind == JIX_CDR_TK_ALIAS || kind == JIX_CDR_TK_VALUE;
}

// Kinds that become a library element. Primitive kinds are handled before this test is made; a
// kind that is neither is refused with a warning.
bool isConvertible(uint32_t kind)
{
    return isNamedKind(kind) || kind == JIX_CDR_TK_STRING || kind == JIX_CDR_TK_WSTRING ||
           kind == JIX_CDR_TK_SEQUENCE || kind == JIX_CDR_TK_ARRAY;
}

/* ------------------------------------------------------------------------
 * Owned storage of sequences and libraries */

/* Gives an owned sequence zero-filled storage of count elements with
 * length 0. Returns: false (logged) when the heap refuses. */
template <class F>
bool allocateSequence(F *seq, uint32_t count, const char *context)
{
    using O = typename JIXCdrTypeObjectSequenceOpsOf<F>::type;
    using E = typename F::Element;
    // Initialized before the early return, so a count of 0 still leaves a valid empty sequence
    // without storage.
    O::initialize(seq);
    if (count == 0) return true;
    E *buffer = nullptr;
    // The sequence keeps its maximum in an int32_t, so a larger count is turned down before the
    // heap is asked. The storage goes into a local pointer first, and seq stays empty when the
    // allocation fails.
    if (count > 0x7FFFFFFFu || JIXOsapiHeap_allocateArray(&buffer, count, E) == nullptr) {
        ERROR_AT(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
                 static_cast<int>(sizeof(E)));
        return false;
    }
    seq->_contiguous_buffer = buffer;
    seq->_maximum = static_cast<int32_t>(count);
    // The caller raises the length as it completes elements; the maximum already covers the full
    // count, so the buffer does not move while it is being filled.
    seq->_length = 0;
    return true;
}

// The library belongs to the caller, who stores it in a TypeObject or a module and so passes on
// the duty to release it.
JIXCdrTypeObjectTypeLibrary *newLibrary(const char *context)
{
    JIXCdrTypeObjectTypeLibrary *library = nullptr;
    if (JIXOsapiHeap_allocateStructure(&library, JIXCdrTypeObjectTypeLibrary) == nullptr) {
        ERROR_AT(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                 static_cast<int>(sizeof(JIXCdrTypeObjectTypeLibrary)));
        return nullptr;
    }
    JIXCdrTypeObjectTypeLibraryElementSeq_initialize(&library->element);
    return library;
}

/* Appends a zero-filled element. Returns: its index, or -1 (logged). */
int32_t appendElement(JIXCdrTypeObjectTypeLibrary *library, const char *context)
{
    auto *seq = &library->element;
    const int32_t n = JIXCdrTypeObjectTypeLibraryElementSeq_get_length(seq);
    JIXCdrTypeObjectTypeLibraryElement *buffer = seq->_contiguous_buffer;
    // The reallocation works on a local copy of the pointer, so seq keeps its old pointer, maximum
    // and length when it fails. Growing by exactly one means that an append may move the array and
    // make pointers to its elements stale.
    if (n >= 0x7FFFFFFF ||
        JIXOsapiHeap_reallocateArray(&buffer, static_cast<size_t>(n) + 1,
                                     JIXCdrTypeObjectTypeLibraryElement) == nullptr) {
        ERROR_AT(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(n + 1),
                 static_cast<int>(sizeof(JIXCdrTypeObjectTypeLibraryElement)));
        return -1;
    }
    // A reallocated array has undefined contents past its old end, so the new slot is cleared
    // before the length below makes it visible.
    memset(&buffer[n], 0, sizeof buffer[n]);
    seq->_contiguous_buffer = buffer;
    seq->_maximum = n + 1;
    seq->_length = n + 1;
    return n;
}

// The index is not checked: it must come from appendElement or lie below the library's length. The
// pointer is good until the next append to the same library, so hold the index across a nested
// step and call this again afterwards.
JIXCdrTypeObjectTypeLibraryElement *elementAt(JIXCdrTypeObjectTypeLibrary *library, int32_t i)
{
    return &library->element._contiguous_buffer[i];
}

char *copyName(const char *name, const char *context)
{
    // The copy belongs to the caller. The name must not be null, since the failure path measures
    // its length; callers here check names from type codes first.
    char *copy = REDAString_duplicate(name);
    if (copy == nullptr) {
        ERROR_AT(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                 static_cast<int>(strlen(name)));
    }
    return copy;
}

/* ------------------------------------------------------------------------
 * Filling elements by kind */

struct Step {
    // What the steps filling one element pass on to nested types: the TypeObject that receives
    // them, the caller's error flag and the optional encoding buffer. The struct borrows them and
    // releases nothing.
    JIXCdrTypeObject *typeObject;
    int *errorFlag;
    char *scratch;
    uint32_t scratchSize;

    /* The type id of a nested type code, or false (logged as what). */
    bool typeIdOf(const JIXCdrTypeCode *nested, const char *what, JIXCdrTypeObjectTypeId *id,
                  uint32_t *count = nullptr)
    {
        // Nested types are asserted from the TypeObject's top-level library, not from the library
        // of the enclosing type, because a scoped name is resolved from the top. The returned
        // pointer may lie in an array that the next append moves, so just the id is copied out of
        // it.
        JIXCdrTypeObjectType *type = JIXCdrTypeObject_assertTypeFromTypeCode(
            typeObject, errorFlag, count, nested, scratch, scratchSize);
        if (type == nullptr) {
            logNested(errorFlag, what);
            return false;
        }
        *id = type->property.type_id;
        return true;
    }
};

// A cleared flag marks a refused construct. It survives to the outermost caller because each step
// returns at once on failure, so no later assert sets it back to 1. The constant false lets a step
// refuse and return in one statement.
bool refuse(int *errorFlag, const char *text)
{
    if (errorFlag != nullptr) *errorFlag = 0;
    WARN_AT(kAssert, &JIX_LOG_ANY_s, text);
    return false;
}

// Returns false so that a step can log and give up in one statement. It leaves the error flag
// alone, so the failure stays an error.
bool getFailed(const char *what)
{
    ERROR_AT(kAssert, &JIX_LOG_GET_FAILURE_s, what);
    return false;
}

// Builds a structure element for a struct or a value type: storage for the members, then the base
// type, then the members in order. Base and member types may append to this same library, hence
// the index in place of an element pointer.
bool fillStructure(Step &step, JIXCdrTypeObjectTypeLibrary *library, int32_t index,
                   const JIXCdrTypeCode *tc, uint32_t kind, uint32_t *memberCount)
{
    // The discriminator selects the union arm, so it is set before the arm gets storage; a failure
    // further on then leaves an element whose tag matches what it owns.
    elementAt(library, index)->_d = JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT;
    uint32_t count = 0;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return getFailed("TypeCode member count");
    if (!allocateSequence(&elementAt(library, index)->_u.structure_type.member, count, kAssert)) {
        return false;
    }
    // A zeroed id stands for no base type and is stored as such for a plain struct.
    JIXCdrTypeObjectTypeId base{};
    uint32_t baseCount = 0;
    // A base type is looked up for value types alone. One without a base may give either a null
    // pointer or a type code of the null kind, and both are treated as no base below.
    const JIXCdrTypeCode *baseType =
        kind == JIX_CDR_TK_VALUE ? JIXCdrTypeCode_get_concrete_base_type(tc) : nullptr;
    uint32_t baseKind = JIX_CDR_TK_NULL;
    if (baseType != nullptr && !JIXCdrTypeCode_get_kindFunc(baseType, &baseKind)) {
        return getFailed("TypeCode kind");
    }
    if (baseType != nullptr && baseKind != JIX_CDR_TK_NULL &&
        !step.typeIdOf(baseType, "TypeObject Type", &base, &baseCount)) {
        return false;
    }
    // Stored through a fresh lookup, since asserting the base type may have moved the element
    // array.
    elementAt(library, index)->_u.structure_type.base_type = base;
    for (uint32_t i = 0; i < count; ++i) {
        bool flag = false;
        if (!JIXCdrTypeCode_is_member_bitfield(tc, i, &flag)) {
            return getFailed("TypeCode member bitfield info");
        }
        // A single bit-field member refuses the whole type, and through the callers the whole
        // conversion. Because refuse clears the flag, this ends in warnings, not errors.
        if (flag)
            return refuse(step.errorFlag, "TypeCode bitfield members not supported in TypeObject");
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
        if (name == nullptr) return getFailed("TypeCode member name");
        JIXCdrTypeObjectMemberFlag flags = 0;
        if (!JIXCdrTypeCode_is_member_key(tc, i, &flag))
            return getFailed("TypeCode member key flag");
        if (flag) flags |= JIX_CDR_TYPE_OBJECT_IS_KEY;
        if (!JIXCdrTypeCode_is_member_pointer(tc, i, &flag)) {
            return getFailed("TypeCode member pointer flag");
        }
        if (flag) flags |= JIX_CDR_TYPE_OBJECT_IS_SHAREABLE;
        if (!JIXCdrTypeCode_is_member_required(tc, i, &flag)) {
            return getFailed("TypeCode member required flag");
        }
        // The sense is turned round here: the type code tells which members are required, while
        // the TypeObject flags those that are optional. A key member that is required and no
        // pointer gets just the key flag.
        if (!flag) flags |= JIX_CDR_TYPE_OBJECT_IS_OPTIONAL;
        const JIXCdrTypeCode *memberType = JIXCdrTypeCode_get_member_typeFunc(tc, i);
        if (memberType == nullptr) return getFailed("Member TypeCode");
        JIXCdrTypeObjectTypeId typeId{};
        if (!step.typeIdOf(memberType, "Member Type", &typeId)) return false;
        uint32_t id = 0;
        if (!JIXCdrTypeCode_get_representation_id(tc, i, 0, &id)) return getFailed("Member ID");
        // Taken after the nested type was asserted, because that may have moved the element
        // holding this sequence. The member buffer itself is a separate block and stays where it
        // is.
        auto *members = &elementAt(library, index)->_u.structure_type.member;
        JIXCdrTypeObjectMember *member = &members->_contiguous_buffer[i];
        JIXCdrTypeObjectAnnotationUsageSeq_initialize(&member->annotation);
        // The name is the one heap block a member takes here, and it is copied after the other
        // steps that can fail. An early return therefore leaves no owned memory in a slot that the
        // length does not count yet.
        member->property.name = copyName(name, kAssert);
        if (member->property.name == nullptr) return false;
        member->property.flag = flags;
        member->property.member_id = id;
        member->property.type_id = typeId;
        members->_length = static_cast<int32_t>(i + 1);
    }
    // The count includes inherited members: a value type with 3 members of its own over a newly
    // converted base with 2 reports 5. It is passed on to a derived type or an alias when they ask
    // for it.
    if (memberCount != nullptr) *memberCount = count + baseCount;
    return true;
}

// Builds a union element whose slot 0 describes the discriminator, so member j of the type code
// lands in slot j + 1. As in fillStructure, nested types may move the element array.
bool fillUnion(Step &step, JIXCdrTypeObjectTypeLibrary *library, int32_t index,
               const JIXCdrTypeCode *tc)
{
    elementAt(library, index)->_d = JIX_CDR_TYPE_OBJECT_UNION_ELEMENT;
    uint32_t count = 0;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return getFailed("TypeCode member count");
    // One extra slot is needed for the discriminator. Without this bound a count of 0xFFFFFFFF
    // would wrap to 0 in count + 1, and allocateSequence would succeed with no storage for slot 0.
    if (count >= 0x7FFFFFFFu) return getFailed("TypeCode member count");
    // Looks the sequence up afresh at each use, so it stays right after a nested step has moved
    // the library's array.
    auto members = [&] { return &elementAt(library, index)->_u.union_type.member; };
    if (!allocateSequence(members(), count + 1, kAssert)) return false;
    {
        JIXCdrTypeObjectUnionMember *d = &members()->_contiguous_buffer[0];
        JIXCdrTypeObjectLongSeq_initialize(&d->label);
        JIXCdrTypeObjectAnnotationUsageSeq_initialize(&d->annotation);
        d->property.name = copyName("discriminator", kAssert);
        if (d->property.name == nullptr) return false;
        // Counted before its type is known, because the slot already owns its name; the type id
        // stays zero until the discriminator type has been asserted.
        members()->_length = 1;
    }
    const JIXCdrTypeCode *discriminator = JIXCdrTypeCode_get_discriminator_type(tc);
    if (discriminator == nullptr) return getFailed("Discriminator TypeCode");
    JIXCdrTypeObjectTypeId discriminatorId{};
    if (!step.typeIdOf(discriminator, "Discriminator Type", &discriminatorId)) return false;
    // The index lookup is repeated here because the call just above may have appended to this
    // library.
    members()->_contiguous_buffer[0].property.type_id = discriminatorId;
    int32_t defaultIndex = -1;
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t labels = 0;
        if (!JIXCdrTypeCode_get_member_label_count(tc, j, &labels)) {
            return getFailed("TypeObject member label count");
        }
        // For two members the slots are 0 for the discriminator, 1 and 2 for the members; the
        // length is 2 after the first pass and 3 after the second.
        JIXCdrTypeObjectUnionMember *m = &members()->_contiguous_buffer[j + 1];
        JIXCdrTypeObjectAnnotationUsageSeq_initialize(&m->annotation);
        if (!allocateSequence(&m->label, labels, kAssert)) return false;
        for (uint32_t l = 0; l < labels; ++l) {
            int32_t label = 0;
            if (!JIXCdrTypeCode_get_member_label(tc, j, l, &label)) {
                return getFailed("TypeObject member label");
            }
            m->label._contiguous_buffer[l] = label;
        }
        // The labels become visible once all of them have been read; the default member loses them
        // again below.
        m->label._length = static_cast<int32_t>(labels);
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, j);
        if (name == nullptr) return getFailed("TypeCode member name");
        m->property.name = copyName(name, kAssert);
        if (m->property.name == nullptr) return false;
        m->property.flag = 0;
        if (!JIXCdrTypeCode_get_default_index(tc, &defaultIndex)) {
            return getFailed("TypeCode default member index");
        }
        // The default member is marked by its flag and shows no labels. Just the length is reset:
        // the storage and maximum from allocateSequence stay with the sequence.
        if (defaultIndex == static_cast<int32_t>(j)) {
            m->label._length = 0;
            m->property.flag |= JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT;
        }
        bool pointer = false;
        if (!JIXCdrTypeCode_is_member_pointer(tc, j, &pointer)) {
            return getFailed("TypeCode member pointer flag");
        }
        if (pointer) m->property.flag |= JIX_CDR_TYPE_OBJECT_IS_SHAREABLE;
        const JIXCdrTypeCode *memberType = JIXCdrTypeCode_get_member_typeFunc(tc, j);
        if (memberType == nullptr) return getFailed("Member TypeCode");
        JIXCdrTypeObjectTypeId typeId{};
        // This may add types to the same library. The member buffer does not move, yet the path to
        // it runs through an element that may, so both are looked up again below.
        if (!step.typeIdOf(memberType, "Member Type", &typeId)) return false;
        uint32_t id = 0;
        if (!JIXCdrTypeCode_get_representation_id(tc, j, 0, &id)) return getFailed("Member ID");
        m = &members()->_contiguous_buffer[j + 1];
        m->property.member_id = id;
        m->property.type_id = typeId;
        members()->_length = static_cast<int32_t>(j + 2);
    }
    return true;
}

// An enumeration has no nested types, so nothing is appended while it is filled and the element
// pointer stays good throughout.
bool fillEnumeration(JIXCdrTypeObjectTypeLibraryElement *e, const JIXCdrTypeCode *tc)
{
    e->_d = JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT;
    // A fixed width: the bit bound is not read from the type code, so each converted enumeration
    // has the same one.
    e->_u.enumeration_type.bit_bound = 32;
    uint32_t count = 0;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return getFailed("TypeCode member count");
    auto *constants = &e->_u.enumeration_type.constant;
    if (!allocateSequence(constants, count, kAssert)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        JIXCdrTypeObjectEnumeratedConstant *c = &constants->_contiguous_buffer[i];
        // The ordinal goes straight into the slot, while the length is raised after the name has
        // been copied. A failure in between leaves the slot uncounted and without a name to
        // release.
        if (!JIXCdrTypeCode_get_member_ordinal(tc, i, &c->value)) {
            return getFailed("TypeCode member ordinal");
        }
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
        if (name == nullptr) return getFailed("TypeCode member name");
        c->name = copyName(name, kAssert);
        if (c->name == nullptr) return false;
        constants->_length = static_cast<int32_t>(i + 1);
    }
    return true;
}

// Handles strings, sequences and arrays. Strings are complete without a nested step; the other two
// store their bounds first and then assert their content type.
bool fillCollection(Step &step, JIXCdrTypeObjectTypeLibrary *library, int32_t index,
                    const JIXCdrTypeCode *tc, uint32_t kind)
{
    JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, index);
    if (kind == JIX_CDR_TK_STRING || kind == JIX_CDR_TK_WSTRING) {
        e->_d = JIX_CDR_TYPE_OBJECT_STRING_ELEMENT;
        if (!JIXCdrTypeCode_get_length(tc, &e->_u.string_type.bound)) {
            return getFailed("TypeCode string maximum length");
        }
        const JIXCdrTypeObjectTypeKind c = kind == JIX_CDR_TK_STRING
                                               ? JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE
                                               : JIX_CDR_TYPE_OBJECT_CHAR_32_TYPE;
        e->_u.string_type.element_type._d = c;
        // The character type is written directly as a primitive id, without going through
        // assertTypeFromTypeCode. Discriminator and id hold the same value, as in the static
        // primitive records.
        e->_u.string_type.element_type._u.primitive_type_id = c;
        e->_u.string_type.element_shared = JIX_CDR_FALSE;
        return true;
    }
    if (kind == JIX_CDR_TK_SEQUENCE) {
        e->_d = JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT;
        if (!JIXCdrTypeCode_get_length(tc, &e->_u.sequence_type.bound)) {
            return getFailed("TypeCode sequence maximum length");
        }
    } else {
        // Strings and sequences have been dealt with, and the dispatch in
        // JIXCdrTypeObject_assertTypeFromTypeCode sends no other kind here, so what is left is an
        // array. An array of 2 by 3 gets the two bounds 2 and 3 in one element, not two nested
        // arrays.
        e->_d = JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT;
        uint32_t dimensions = 0;
        if (!JIXCdrTypeCode_get_array_dimension_count(tc, &dimensions)) {
            return getFailed("TypeCode array dimension count");
        }
        auto *bounds = &e->_u.array_type.bound;
        if (!allocateSequence(bounds, dimensions, kAssert)) return false;
        for (uint32_t i = 0; i < dimensions; ++i) {
            if (!JIXCdrTypeCode_get_array_dimension(tc, i, &bounds->_contiguous_buffer[i])) {
                return getFailed("TypeCode array dimension");
            }
        }
        // Set once all the dimensions have been read, so a failed read leaves the bounds with
        // length 0.
        bounds->_length = static_cast<int32_t>(dimensions);
    }
    const JIXCdrTypeCode *content = JIXCdrTypeCode_get_content_type(tc);
    if (content == nullptr) return getFailed("Element TypeCode");
    JIXCdrTypeObjectTypeId id{};
    if (!step.typeIdOf(content, "Sequence Type", &id)) return false;
    // The pointer taken at the top may be stale now, because asserting the content type can append
    // to this library. The discriminator set earlier moved along with the element and tells which
    // arm to complete.
    e = elementAt(library, index);
    /* the sequence and the array arms share the collection part's place
     * in neither; set the one the kind selects */
    if (e->_d == JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT) {
        e->_u.sequence_type.element_type = id;
    } else {
        e->_u.array_type.element_type = id;
    }
    return true;
}

bool fillAlias(Step &step, JIXCdrTypeObjectTypeLibrary *library, int32_t index,
               const JIXCdrTypeCode *tc, uint32_t *memberCount)
{
    elementAt(library, index)->_d = JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT;
    const JIXCdrTypeCode *content = JIXCdrTypeCode_get_content_type(tc);
    if (content == nullptr) return getFailed("Alias base TypeCode");
    JIXCdrTypeObjectTypeId id{};
    // The member count is handed through unchanged, so an alias of a newly converted structure
    // reports the count of that structure, inherited members included.
    if (!step.typeIdOf(content, "Base Type", &id, memberCount)) return false;
    elementAt(library, index)->_u.alias_type.base_type = id;
    return true;
}

// Chooses the text for a failure after the element was filled, that is, while it was being named
// and hashed. Sequences and arrays share the default.
const char *completionFailure(uint32_t kind)
{
    switch (kind) {
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_UNION: return "Structure Type";
    case JIX_CDR_TK_ENUM: return "Enumeration type";
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING: return "String type";
    case JIX_CDR_TK_ALIAS: return "Alias type";
    default: return "Collection type";
    }
}

/* Finds the library of the innermost module of a scoped name, adding the
 * modules on the way. Returns: the library, or NULL (logged). */
JIXCdrTypeObjectTypeLibrary *placeByScope(JIXCdrTypeObjectTypeLibrary *target, const char *name)
{
    // A name without a scope belongs in the library passed in, and nothing has to be copied or
    // split.
    if (strstr(name, "::") == nullptr) return target;
    // The tokenizer writes into its input, so it works on a copy and the type code's name stays
    // intact. The caller has already turned down names that do not fit a buffer of this size, so
    // nothing is cut off.
    char copy[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
    snprintf(copy, sizeof copy, "%s", name);
    char *save = nullptr;
    for (char *piece = REDAString_strToken(copy, ":", &save); piece != nullptr;
         piece = REDAString_strToken(nullptr, ":", &save)) {
        // A piece is a module as long as a colon remains behind it. For "A::B::T", ":B::T" remains
        // behind A and ":T" behind B, so both become modules; nothing with a colon remains behind
        // T, and the library of B is returned.
        if (save == nullptr || strchr(save, ':') == nullptr) break; /* the type's own name */
        JIXCdrTypeObjectModule *module = JIXCdrTypeObject_assertModule(target, piece);
        if (module == nullptr) {
            ERROR_AT(kAssert, &JIX_LOG_ASSERT_FAILURE_s, "TypeObject module");
            return nullptr;
        }
        // Takes the module's library, a separate heap block, and drops the module pointer, which a
        // later append to the outer library could make stale.
        target = module->library;
    }
    return target;
}

/* The 64-bit id from a digest: bytes 8 to 15, most significant first. */
uint64_t idFromDigest(const uint8_t digest[16])
{
    uint64_t id = 0;
    // Digest bytes 8 to 15 holding 01 02 03 04 05 06 07 08 give 0x0102030405060708. Shifting makes
    // the result independent of the host's byte order; the first half of the digest is not used.
    for (int i = 8; i < 16; ++i) id = (id << 8) | digest[i];
    return id;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Public operations */

JIXCdrBoolean JIXCdrTypeObject_isTypePrimitive(const JIXCdrTypeObjectType **record,
                                               const JIXCdrTypeCode *typeCode)
{
    uint32_t kind = 0;
    // A null type code or an unreadable kind gives the same answer as a kind that is not
    // primitive. Nothing is logged here and record is left untouched.
    if (typeCode == nullptr || !JIXCdrTypeCode_get_kindFunc(typeCode, &kind)) return JIX_CDR_FALSE;
    const Primitive p = primitiveOf(kind);
    if (p.record == nullptr) return JIX_CDR_FALSE;
    // The record is a shared static constant: it must be neither changed nor released. A caller
    // interested just in the answer passes null.
    if (record != nullptr) *record = p.record;
    return JIX_CDR_TRUE;
}

// Finds a module by name in this one library, without descending into others, or appends it.
// Reusing the module is what brings types of the same scope into one library. The returned pointer
// lies inside the element array, so use it before the next append to that library.
JIXCdrTypeObjectModule *JIXCdrTypeObject_assertModule(JIXCdrTypeObjectTypeLibrary *library,
                                                      const char *name)
{
    static const char *const kContext = "JIXCdrTypeObject_assertModule";
    if (library == nullptr || name == nullptr) return nullptr;
    const int32_t n = JIXCdrTypeObjectTypeLibraryElementSeq_get_length(&library->element);
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        // Elements of other kinds are passed over, so a type with the same name does not stand in
        // for a module. The null test covers a module whose name could not be copied.
        if (e->_d == JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT && e->_u.mod.name != nullptr &&
            strcmp(e->_u.mod.name, name) == 0) {
            return &e->_u.mod;
        }
    }
    const int32_t index = appendElement(library, kContext);
    if (index < 0) return nullptr;
    JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, index);
    e->_d = JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT;
    e->_u.mod.name = copyName(name, kContext);
    // On this failure the element stays in the library as a module without a name; it is released
    // with the rest of the TypeObject.
    if (e->_u.mod.name == nullptr) return nullptr;
    e->_u.mod.library = newLibrary(kContext);
    return e->_u.mod.library != nullptr ? &e->_u.mod : nullptr;
}

// Writes the name of a type code into buffer, which must hold JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE
// characters. With fullName set, a named type keeps its scope; for strings, sequences, arrays and
// primitives the argument makes no difference. The result is the key for reuse within a library
// and also enters the type id, so a change in format alters both.
int JIXCdrTypeObject_getNameFromTypeCode(char *buffer, const JIXCdrTypeCode *typeCode, int fullName)
{
    // Content types are named by recursion, so this stack stops a chain of sequences or arrays
    // that leads back to itself. A named type ends the recursion, since its members are not
    // visited.
    Expansion expansion(tg_naming, typeCode);
    if (!expansion.ok) {
        ERROR_AT(kName, &JIX_LOG_ANY_FAILURE_s, "TypeCode refers to itself");
        return 0;
    }
    uint32_t kind = 0;
    if (!JIXCdrTypeCode_get_kindFunc(typeCode, &kind)) {
        ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode kind");
        return 0;
    }
    buffer[0] = '\0';
    const size_t room = JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1; /* 256 characters */
    if (isNamedKind(kind)) {
        const char *name = JIXCdrTypeCode_get_name(typeCode);
        if (name == nullptr) {
            ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode name");
            return 0;
        }
        if (strlen(name) > JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE - 1) {
            ERROR_AT(kName, &JIX_LOG_ANY_FAILURE_s, "TypeCode name is too long");
            return 0;
        }
        // The short name starts after the last colon: "A::B::Point" gives "Point". A name without
        // a colon is used whole.
        const char *colon = fullName ? nullptr : strrchr(name, ':');
        snprintf(buffer, JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE, "%s",
                 colon != nullptr ? colon + 1 : name);
        return 1;
    }
    if (kind == JIX_CDR_TK_STRING || kind == JIX_CDR_TK_WSTRING) {
        uint32_t bound = 0;
        if (!JIXCdrTypeCode_get_length(typeCode, &bound)) {
            ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode string maximum length");
            return 0;
        }
        // A string of at most 255 characters becomes "string_255_character", and a wide one
        // "string_255_widecharacter". The bound is part of the name, so strings with different
        // bounds become separate elements.
        snprintf(buffer, room,
                 kind == JIX_CDR_TK_STRING ? "string_%u_character" : "string_%u_widecharacter",
                 bound);
        return 1;
    }
    if (kind == JIX_CDR_TK_SEQUENCE || kind == JIX_CDR_TK_ARRAY) {
        const JIXCdrTypeCode *content = JIXCdrTypeCode_get_content_type(typeCode);
        if (content == nullptr) {
            ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode content");
            return 0;
        }
        char contentName[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
        // The content is named with its scope whatever the caller asked for. Otherwise sequences
        // of A::T and of B::T with equal bounds would share one name in the top-level library, and
        // the second would be taken for the first.
        if (!JIXCdrTypeObject_getNameFromTypeCode(contentName, content, 1)) {
            ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "Name from TypeCode");
            return 0;
        }
        size_t used = 0;
        auto append = [&](const char *format, auto value) {
            const int n = snprintf(buffer + used, room - used, format, value);
            // snprintf returns the length it would have needed, so a result that reaches the
            // remaining room means the text was cut. That counts as failure, since two long names
            // cut to the same text would look like one type.
            if (n < 0 || static_cast<size_t>(n) >= room - used) return false;
            used += static_cast<size_t>(n);
            return true;
        };
        bool ok;
        if (kind == JIX_CDR_TK_SEQUENCE) {
            uint32_t bound = 0;
            if (!JIXCdrTypeCode_get_length(typeCode, &bound)) {
                ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode sequence maximum length");
                return 0;
            }
            ok = append("%s", "sequence") && append("_%u", bound);
        } else {
            uint32_t dimensions = 0;
            if (!JIXCdrTypeCode_get_array_dimension_count(typeCode, &dimensions)) {
                ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode array dimension count");
                return 0;
            }
            // The dimensions follow in order and the content comes last: a 2 by 3 array of 32-bit
            // integers is "array_2_3_Int32". The loop stops as soon as a piece does not fit.
            ok = append("%s", "array");
            for (uint32_t i = 0; ok && i < dimensions; ++i) {
                uint32_t dimension = 0;
                if (!JIXCdrTypeCode_get_array_dimension(typeCode, i, &dimension)) {
                    ERROR_AT(kName, &JIX_LOG_GET_FAILURE_s, "TypeCode array dimension");
                    return 0;
                }
                ok = append("_%u", dimension);
            }
        }
        if (!ok || !append("_%s", static_cast<const char *>(contentName))) {
            ERROR_AT(kName, &JIX_LOG_ANY_FAILURE_s, "TypeCode name is too long");
            return 0;
        }
        return 1;
    }
    const Primitive p = primitiveOf(kind);
    // For a kind without a composite name the buffer keeps the empty string set above, and the
    // call still succeeds.
    if (p.compositeName != nullptr) snprintf(buffer, room, "%s", p.compositeName);
    return 1;
}

// Computes the element's type id from its own encoding: size the record, encode it, take the MD5
// digest and keep half of it. What is encoded includes the name, flags and the ids of nested
// types, so the element has to be filled first. The scratch buffer is optional.
int JIXCdrTypeObjectTypeLibraryElement_getTypeId(JIXCdrTypeObjectTypeLibraryElement *element,
                                                 char *scratch, uint32_t scratchSize)
{
    if (element == nullptr) return 0;
    /* the record's size and its encoder by kind */
    uint32_t size = 0;
    auto &u = element->_u;
    switch (element->_d) {
#define SIZE_OF_ARM(KIND, ARM, RECORD, ID) \
    case KIND: size = RECORD##Plugin_get_serialized_sample_size(nullptr, 0, 0, 0, &u.ARM); break;
        // The arms macro expands to one case per kind of type record, and the same list drives the
        // encoder below, so sizing and encoding cover the same kinds.
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(SIZE_OF_ARM)
#undef SIZE_OF_ARM
    default: break;
    }
    // Checked before a buffer is prepared. A kind outside the range has no type id.
    if (element->_d < JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT ||
        element->_d > JIX_CDR_TYPE_OBJECT_ANNOTATION_TYPE) {
        ERROR_AT(kTypeId, &JIX_LOG_PRECONDITION_FAILURE_s, "unexpected TypeObject element kind");
        return 0;
    }
    char *buffer = scratch;
    char *allocated = nullptr;
    // The caller's buffer is used when it is large enough; otherwise a temporary one of exactly
    // the needed size is taken, aligned to 8 octets. JIXCdrTypeObject_createFromTypeCode passes
    // none, so there each type takes its own.
    if (scratch == nullptr || scratchSize < size) {
        if (size > 0x7FFFFFFFu ||
            JIXOsapiHeap_allocateBufferAligned(&allocated, size, 8) == nullptr) {
            ERROR_AT(kTypeId, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, static_cast<int>(size),
                     8);
            return 0;
        }
        buffer = allocated;
        // From here on scratchSize describes whichever buffer is in use, so the clearing and the
        // stream below cover that buffer and not the caller's.
        scratchSize = size;
    }
    // Octets that the encoder may skip for alignment must not carry over what an earlier type left
    // in a reused buffer, or the same type could get different ids.
    memset(buffer, 0, scratchSize);
    JIXCdrStream stream{};
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, static_cast<int>(scratchSize));
    stream.endian = JIX_CDR_BIG_ENDIAN;
    // The encoding is big-endian on each host, with bytes swapped where the host differs, so that
    // equal types get equal ids whatever the machine.
    stream.swapBytes = stream.hostEndian != JIX_CDR_BIG_ENDIAN;
    stream.encapsulationId = JIX_CDR_ENCAPSULATION_ID_CDR_BE;
    int ok = 0;
    switch (element->_d) {
#define ENCODE_ARM(KIND, ARM, RECORD, ID) \
    case KIND: ok = RECORD##Plugin_serialize(nullptr, &u.ARM, &stream, 0, 0, 1, nullptr); break;
        // The flags ask for the sample without an encapsulation header, matching the size computed
        // above. A header would also become part of what is hashed.
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(ENCODE_ARM)
#undef ENCODE_ARM
    default: break;
    }
    if (ok) {
        uint8_t digest[16];
        JIXCdrStream_computeMD5(&stream, digest);
        JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(element);
        // The id's discriminator repeats the element's kind, so a reference by id also tells what
        // kind of type it points to. The id is written after the digest is taken and so does not
        // feed into itself.
        type->property.type_id._d = static_cast<JIXCdrTypeObjectTypeKind>(element->_d);
        type->property.type_id._u.constructed_type_id = idFromDigest(digest);
    } else {
        ERROR_AT(kTypeId, &JIX_CDR_LOG_SERIALIZE_FAILURE_s, "Type");
    }
    // Runs on both the success and the failure path; just a buffer taken here is released, and the
    // caller's scratch is left alone.
    if (allocated != nullptr) JIXOsapiHeap_freeBufferAligned(allocated);
    return ok;
}

// Completes an element whose arm is already filled: flags, then the id, then the name. Nested ids
// must be in place, because the hash covers them. Nothing is appended to a library in here, so the
// element pointer stays good.
int JIXCdrTypeObject_fillType(JIXCdrTypeObjectTypeLibraryElement *element,
                              const JIXCdrTypeCode *typeCode, char *scratch, uint32_t scratchSize)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(element);
    if (type == nullptr) {
        ERROR_AT(kFill, &JIX_LOG_GET_FAILURE_s, "Type from TypeLibraryElement");
        return 0;
    }
    JIXCdrTypeObjectAnnotationUsageSeq_initialize(&type->annotation);
    uint32_t extensibility = 0;
    if (!JIXCdrTypeCode_get_extensibility_kind(typeCode, &extensibility)) {
        ERROR_AT(kFill, &JIX_LOG_GET_FAILURE_s, "TypeCode extensibility kind");
        return 0;
    }
    // Final and mutable types each get their flag; another extensibility kind is expressed by
    // having neither.
    type->property.flag =
        extensibility == JIX_CDR_FINAL_EXTENSIBILITY     ? JIX_CDR_TYPE_OBJECT_IS_FINAL
        : extensibility == JIX_CDR_MUTABLE_EXTENSIBILITY ? JIX_CDR_TYPE_OBJECT_IS_MUTABLE
                                                         : 0;
    // The id is part of the record that gets hashed, so it has to be zero at that point; otherwise
    // the result would depend on what the field held before.
    type->property.type_id._d = 0;
    type->property.type_id._u.constructed_type_id = 0;
    char full[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
    char shortName[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
    if (!JIXCdrTypeObject_getNameFromTypeCode(full, typeCode, 1) ||
        !JIXCdrTypeObject_getNameFromTypeCode(shortName, typeCode, 0)) {
        ERROR_AT(kFill, &JIX_LOG_GET_FAILURE_s, "TypeObject name");
        return 0;
    }
    // Hashing under the full name gives A::T and B::T different ids even when their contents are
    // equal, although both elements end up with the short name "T".
    type->property.name = full; /* hashed under the full name */
    const int hashed = JIXCdrTypeObjectTypeLibraryElement_getTypeId(element, scratch, scratchSize);
    // The name points to a local array here, so it is detached before the result is looked at. If
    // it stayed after a failure, releasing the element would try to free stack memory.
    type->property.name = nullptr;
    if (!hashed) {
        ERROR_AT(kFill, &JIX_LOG_GET_FAILURE_s, "TypeId");
        return 0;
    }
    // The stored name is the short one, as the enclosing modules already express the scope, and it
    // is what the next lookup in this library compares with.
    type->property.name = copyName(shortName, kFill);
    return type->property.name != nullptr;
}

JIXCdrTypeObjectType *JIXCdrTypeObject_assertTypeFromTypeCode(JIXCdrTypeObject *typeObject,
                                                              int *errorFlag, uint32_t *memberCount,
                                                              const JIXCdrTypeCode *typeCode,
                                                              char *scratch, uint32_t scratchSize)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    // Set again on each nested call, so a plain failure reads as an error; refuse alone clears it.
    if (errorFlag != nullptr) *errorFlag = 1;
    if (typeObject == nullptr || typeObject->library == nullptr || typeCode == nullptr) {
        ERROR_AT(kAssert, &JIX_LOG_PRECONDITION_FAILURE_s, "typeObject");
        return nullptr;
    }
    uint32_t kind = 0;
    if (!JIXCdrTypeCode_get_kindFunc(typeCode, &kind)) {
        getFailed("TypeCode kind");
        return nullptr;
    }
    const Primitive p = primitiveOf(kind);
    // Primitives need no library element; their static record is returned directly. The cast just
    // fits the return type: the record is constant, so callers may read its type id but must not
    // write to it or free it.
    if (p.record != nullptr) return const_cast<JIXCdrTypeObjectType *>(p.record);
    if (!isConvertible(kind)) {
        refuse(errorFlag, "TypeCode construct not supported in TypeObject");
        return nullptr;
    }
    Expansion expansion(tg_asserting, typeCode);
    // A structure Node holding a sequence of Node ends here: Node is pushed, then the sequence,
    // and then Node is met again. This counts as an error and not as a refused construct, because
    // the flag stays at 1.
    if (!expansion.ok) {
        ERROR_AT(kAssert, &JIX_LOG_ANY_FAILURE_s, "TypeCode refers to itself");
        return nullptr;
    }
    JIXCdrTypeObjectTypeLibrary *target = typeObject->library;
    if (isNamedKind(kind)) {
        const char *name = JIXCdrTypeCode_get_name(typeCode);
        if (name == nullptr) {
            getFailed("TypeCode name");
            return nullptr;
        }
        // Tested before placeByScope runs, as that function copies the name into a buffer of this
        // size.
        if (strlen(name) > JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE - 1) {
            ERROR_AT(kAssert, &JIX_LOG_ANY_FAILURE_s, "TypeCode name is too long");
            return nullptr;
        }
        target = placeByScope(target, name);
        if (target == nullptr) return nullptr;
    }
    char shortName[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
    if (!JIXCdrTypeObject_getNameFromTypeCode(shortName, typeCode, 0)) {
        getFailed("TypeObject name");
        return nullptr;
    }
    // An element of the same name in the same library is taken as the same type and its contents
    // are not compared. A type used by several members is thus converted once, and sequences,
    // arrays and strings are shared through their composed names.
    JIXCdrTypeObjectTypeLibraryElement *found =
        JIXCdrTypeObjectLibrary_find_type_by_name(target, shortName);
    if (found != nullptr) return JIXCdrTypeObjectTypeLibraryElement_get_type(found);

    const int32_t index = appendElement(target, kAssert);
    if (index < 0) return nullptr;
    Step step{typeObject, errorFlag, scratch, scratchSize};
    bool filled;
    // String, wide string, sequence and array go to the default; the other convertible kinds have
    // a case of their own. The element is passed by index except to fillEnumeration, which adds
    // nothing to the library.
    switch (kind) {
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
        filled = fillStructure(step, target, index, typeCode, kind, memberCount);
        break;
    case JIX_CDR_TK_UNION: filled = fillUnion(step, target, index, typeCode); break;
    case JIX_CDR_TK_ENUM: filled = fillEnumeration(elementAt(target, index), typeCode); break;
    case JIX_CDR_TK_ALIAS: filled = fillAlias(step, target, index, typeCode, memberCount); break;
    default: filled = fillCollection(step, target, index, typeCode, kind); break;
    }
    // The unfinished element is not taken out again. A failure gives up the whole TypeObject, so
    // the outermost caller releases it with everything else.
    if (!filled) return nullptr;
    if (!JIXCdrTypeObject_fillType(elementAt(target, index), typeCode, scratch, scratchSize)) {
        ERROR_AT(kAssert, &JIX_LOG_CREATION_FAILURE_s, completionFailure(kind));
        return nullptr;
    }
    // Looked up by index once more, since nested types may have moved the array. The pointer
    // belongs to the library and lasts until the next append to it.
    return JIXCdrTypeObjectTypeLibraryElement_get_type(elementAt(target, index));
}

// Converts a whole type code, either into the caller's structure or into one allocated here when
// typeObject is null. A caller's structure is overwritten without releasing what it held, so it
// must not own anything on entry.
JIXCdrTypeObject *JIXCdrTypeObject_createFromTypeCode(JIXCdrTypeObject *typeObject,
                                                      const JIXCdrTypeCode *typeCode)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    static const char *const kContext = "JIXCdrTypeObject_createFromTypeCode";
    JIXCdrTypeObject *made = nullptr;
    if (typeObject == nullptr) {
        if (JIXOsapiHeap_allocateStructure(&made, JIXCdrTypeObject) == nullptr) {
            ERROR_AT(kContext, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(JIXCdrTypeObject)));
            return nullptr;
        }
        typeObject = made;
    }
    // Clears the structure before it is initialized, so that a caller's old field values cannot be
    // mistaken for owned memory when a failure leads to the finalize below.
    memset(typeObject, 0, sizeof *typeObject);
    JIXCdrTypeObject_initialize_ex(typeObject, JIX_CDR_FALSE, JIX_CDR_FALSE);
    int errorFlag = 1;
    typeObject->library = newLibrary(kContext);
    JIXCdrTypeObjectType *type = typeObject->library == nullptr
                                     ? nullptr
                                     : JIXCdrTypeObject_assertTypeFromTypeCode(
                                           typeObject, &errorFlag, nullptr, typeCode, nullptr, 0);
    if (type != nullptr) {
        // The top-level type is recorded by id, not by position: in a library nested types follow
        // the type that needs them, and the type itself may sit inside a module. For a primitive
        // type code the library stays empty and the id is that of the static record.
        typeObject->the_type = type->property.type_id;
        return typeObject;
    }
    // The flag is still 1 when the library could not be allocated, since no assert has run then;
    // just a refused construct turns the final message into a warning.
    if (errorFlag) {
        ERROR_AT(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject");
    } else {
        WARN_AT(kContext, &JIX_LOG_CREATION_FAILURE_s, "TypeObject");
    }
    // Releases the partly built library, including modules and unfinished elements. A structure
    // supplied by the caller is emptied but remains the caller's; made points to a structure just
    // when this call allocated one.
    JIXCdrTypeObject_finalize(typeObject);
    JIXOsapiHeap_freeStructure(made);
    return nullptr;
}

}  // extern "C"

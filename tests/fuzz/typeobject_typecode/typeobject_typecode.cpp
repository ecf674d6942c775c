/* Fuzz entry: type codes generated from the input go through the
 * conversions. The bytes drive a small generator of record-form type codes
 * (primitives, strings, sequences, arrays, aliases, enumerations,
 * structures, value types, unions, modules by scoped name). Each is
 * converted to a TypeObject and back; after that first round the
 * conversions must be stable: converting the type code made from the
 * TypeObject gives the same top-level type id again. The one-buffer path of
 * the factory is run on the same type code. */
#include "../TypeObjectFuzzSupport.h"
#include "cdr/TypeCodeFromTypeObject.h"
#include "cdr/TypeObjectFactory.h"
#include "cdr/TypeObjectFromTypeCode.h"
#include "cdr/TypeObjectName.h"

#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Cursor over the input. Past the end it yields 0 instead of failing, and generate() turns a 0
// into the first entry of kPrimitives, so exhausted input closes every open branch with a boolean
// and short inputs still give complete type codes.
struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// Shared static type codes, not heap ones, so they must not be destroyed by the caller. The
// modulus on the index in generate() has to match the 13 entries here.
const JIXCdrTypeCode *const kPrimitives[] = {
    &JIXCdr_g_tc_boolean, &JIXCdr_g_tc_octet, &JIXCdr_g_tc_short,    &JIXCdr_g_tc_ushort,
    &JIXCdr_g_tc_long,    &JIXCdr_g_tc_ulong, &JIXCdr_g_tc_longlong, &JIXCdr_g_tc_ulonglong,
    &JIXCdr_g_tc_float,   &JIXCdr_g_tc_double, &JIXCdr_g_tc_longdouble, &JIXCdr_g_tc_char,
    &JIXCdr_g_tc_wchar};

// One octet picks the name: the top bit adds the scope, the low three bits the digit. With stem
// "S", 0x85 gives "m::S5" and 0x05 gives "S5". With only eight digits, different types can end up
// with the same name. The caller owns the returned string.
char *nameFrom(Bytes &in, const char *stem)
{
    char text[32];
    const uint8_t b = in.next();
    snprintf(text, sizeof text, "%s%s%u", (b & 0x80) ? "m::" : "", stem, b & 0x7u);
    return REDAString_duplicate(text);
}

const JIXCdrTypeCode *generate(Bytes &in, int depth);

// Builds a named type code on the heap, or returns null when it cannot be allocated. memberCount
// is set only once the member array exists. Member types come from generate() one level deeper, so
// the two functions recurse into each other.
JIXCdrTypeCode *withMembers(Bytes &in, uint32_t kind, const char *stem, uint32_t count, int depth)
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(kind);
    if (tc == nullptr) return nullptr;
    tc->name = nameFrom(in, stem);
    if (count > 0 && JIXOsapiHeap_allocateArray(&tc->members, count, JIXCdrTypeCodeMember) != nullptr) {
        tc->memberCount = count;
        for (uint32_t i = 0; i < count; ++i) {
            JIXCdrTypeCodeMember *m = &tc->members[i];
            JIXCdrTypeCodeMember_initialize(m);
            char name[16];
            snprintf(name, sizeof name, "f%u", i);
            m->name = REDAString_duplicate(name);
            // Ids can collide: an odd octet gives member 0 the id 1, and an even one gives member
            // 1 the same id.
            m->representation.id = i + (in.next() & 1);
            m->flags = in.next() % 3;
            m->representation.isPointer = (in.next() & 1) != 0;
            // Ordinals leave gaps (0, 2, 4), so they differ from the member index from the second
            // member on.
            m->ordinal = static_cast<int32_t>(i * 2);
            m->label = static_cast<int32_t>(i);
            m->labelCount = in.next() % 2;
            if (kind != JIX_CDR_TK_ENUM) m->representation.typeCode = generate(in, depth + 1);
        }
    }
    return tc;
}

// Picks a type by one octet modulo 13: 0 to 3 a primitive, 4 to 12 the cases below; 23, for
// example, gives 10, a structure. The result is a shared static for primitives and a heap tree
// otherwise, or null when allocation fails. From depth 4 on only primitives come back, which
// bounds the recursion.
const JIXCdrTypeCode *generate(Bytes &in, int depth)
{
    const uint8_t b = in.next();
    if (depth >= 4 || (b % 13) < 4) return kPrimitives[in.next() % 13];
    JIXCdrTypeCode *tc = nullptr;
    switch (b % 13) {
    case 4: case 5:
        tc = JIXCdrTypeCode_new(b % 13 == 4 ? JIX_CDR_TK_STRING : JIX_CDR_TK_WSTRING);
        if (tc != nullptr) tc->length = in.next();
        return tc;
    case 6:
        tc = JIXCdrTypeCode_new(JIX_CDR_TK_SEQUENCE);
        if (tc != nullptr) {
            tc->length = in.next();
            tc->contentType = generate(in, depth + 1);
        }
        return tc;
    case 7: {
        tc = JIXCdrTypeCode_new(JIX_CDR_TK_ARRAY);
        if (tc == nullptr) return nullptr;
        // One to three dimensions of 1 to 5 elements. A single dimension is kept in length,
        // several in the separate array.
        const uint32_t n = in.next() % 3 + 1;
        tc->dimensionCount = n;
        if (n == 1) {
            tc->length = in.next() % 5 + 1;
        } else if (JIXOsapiHeap_allocateArray(&tc->dimensions, n, uint32_t) != nullptr) {
            for (uint32_t i = 0; i < n; ++i) tc->dimensions[i] = in.next() % 5 + 1;
        } else {
            // Without the array the count must not announce dimensions that are not there.
            tc->dimensionCount = 0;
        }
        tc->contentType = generate(in, depth + 1);
        return tc;
    }
    case 8:
        // No members are wanted here, only the name; the aliased type goes into contentType.
        tc = withMembers(in, JIX_CDR_TK_ALIAS, "A", 0, depth);
        if (tc != nullptr) tc->contentType = generate(in, depth + 1);
        return tc;
    case 9:
        return withMembers(in, JIX_CDR_TK_ENUM | ((in.next() & 1) ? JIX_CDR_TK_FLAG_FINAL : 0), "E",
                           in.next() % 3 + 1, depth);
    case 10:
    case 11: {
        const bool value = b % 13 == 11;
        // The mutable flag belongs to the structure alone, since | binds tighter than the
        // conditional.
        tc = withMembers(in, value ? JIX_CDR_TK_VALUE : JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_MUTABLE,
                         value ? "V" : "S", in.next() % 4, depth);
        if (tc != nullptr && value) {
            // The base is always a structure with at most one member, and its null on failed
            // allocation is stored as it is.
            JIXCdrTypeCode *base = withMembers(in, JIX_CDR_TK_STRUCT, "B", in.next() % 2, depth + 1);
            tc->contentType = base;
        }
        return tc;
    }
    default:
        tc = withMembers(in, JIX_CDR_TK_UNION, "U", in.next() % 3 + 1, depth);
        if (tc != nullptr) {
            tc->contentType = &JIXCdr_g_tc_long;
            // Ranges from -1 to 2 regardless of the member count, so a union with one member can
            // carry index 2.
            tc->defaultIndex = static_cast<int32_t>(in.next() % 4) - 1;
        }
        return tc;
    }
}

// Finalizes the contents before freeing the structure itself. Objects made by the factory go back
// through the factory instead.
void release(JIXCdrTypeObject *to)
{
    if (to == nullptr) return;
    JIXCdrTypeObject_finalize(to);
    JIXOsapiHeap_freeStructure(to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    typeobject_fuzz::silenceLogs();
    Bytes in{data, size};
    JIXCdrTypeCode *original = const_cast<JIXCdrTypeCode *>(generate(in, 0));
    if (original == nullptr) return 0;
    JIXCdrTypeObject *first = JIXCdrTypeObject_createFromTypeCode(nullptr, original);
    if (first != nullptr) {
        char name[256] = "";
        (void)JIXCdrTypeObject_getFullyQualifiedName(first, name, 255);
        JIXCdrTypeCode *back = nullptr;
        // A refusal here, or a null first, merely ends the round trip. Once back exists, each
        // later conversion has to succeed.
        if (JIXCdrTypeObject_convertToTypeCode(first, &back)) {
            JIXCdrTypeObject *second = JIXCdrTypeObject_createFromTypeCode(nullptr, back);
            if (second == nullptr) __builtin_trap();
            JIXCdrTypeCode *again = nullptr;
            if (!JIXCdrTypeObject_convertToTypeCode(second, &again)) __builtin_trap();
            JIXCdrTypeObject *third = JIXCdrTypeObject_createFromTypeCode(nullptr, again);
            if (third == nullptr ||
                !JIXCdrTypeObjectTypeId_equals(&third->the_type, &second->the_type)) {
                __builtin_trap();
            }
            release(third);
            JIXCdrTypeCode_destroyTypeCode(again);
            release(second);
            JIXCdrTypeCode_destroyTypeCode(back);
        }
        JIXCdrTypeObjectFactory *factory = JIXCdrTypeObjectFactory_new(1 << 20, 1 << 22, -1, 1 << 16, nullptr);
        if (factory != nullptr) {
            JIXCdrTypeObject *one = JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, nullptr, original);
            // The same type code was already accepted for first, so a null here is a failure too.
            if (one == nullptr || !JIXCdrTypeObjectTypeId_equals(&one->the_type, &first->the_type)) {
                __builtin_trap();
            }
            // The object goes back while its factory still exists.
            JIXCdrTypeObjectFactory_deleteTypeObject(factory, one);
            JIXCdrTypeObjectFactory_delete(factory);
        }
        release(first);
    }
    // A primitive root is one of the static type codes, not a heap tree.
    if (!JIXCdrTypeCode_isTypePrimitive(original)) JIXCdrTypeCode_destroyTypeCode(original);
    return 0;
}

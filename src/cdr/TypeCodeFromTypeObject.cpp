/* JIXCdrTypeCodeFromTypeObject: TypeObject -> type code.
 *
 * Design notes. Every nested record is stored in its owning field before
 * it is filled, so a failure leaves it owned by the tree that
 * JIXCdrTypeCode_destroyTypeCode releases; a nested record whose kind was
 * never written (the destroyer would take it for a shared primitive) is
 * freed where the failure is seen. The type ids being converted are kept
 * on a per-thread stack: meeting one again (types of a peer that refer to
 * each other in a circle) or nesting past the depth limit is refused. The
 * records filled in one top-level conversion are counted on the same
 * thread: a TypeObject that reuses one structure twice at every level
 * (a peer's few hundred octets) would otherwise expand into a tree that
 * doubles with each level, so a conversion past
 * JIX_CDR_TYPE_CODE_FROM_TYPE_OBJECT_MAX_RECORDS is refused. */
#include "cdr/TypeCodeFromTypeObject.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectName.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

const char *const kConvert = "JIXCdrTypeObjectTypeLibrary_convertElementToTypeCode";
constexpr int32_t kDefaultLabel = 0x40000001;

#define ERROR_AT(CONTEXT, ...)                                                                 \
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, (CONTEXT), \
                         __VA_ARGS__)

thread_local JIXCdrTypeObjectTypeId tg_converting[JIX_CDR_TYPECODE_MAX_DEPTH];
thread_local int tg_depth = 0;
thread_local int32_t tg_records = 0; /* filled in the current top-level conversion */

struct Conversion {
    bool ok = false;
    bool tooLarge = false;
    // Tries to open a conversion of id. ok stays false on a refusal, which pushes nothing, so the
    // destructor then leaves the stack alone.
    explicit Conversion(const JIXCdrTypeObjectTypeId *id)
    {
        // An empty stack means a new top-level call, also when the element converter is called
        // directly. The reset keeps an earlier conversion's total on this thread from counting
        // against this one.
        if (tg_depth == 0) tg_records = 0;
        // Tested before the push, so the write to tg_converting[tg_depth] stays inside the array.
        if (tg_depth >= JIX_CDR_TYPECODE_MAX_DEPTH) return;
        // The search covers open conversions, not finished ones. If A has a member of type B and B
        // one of type A, the stack is A, B when A comes up again, and it is refused. Two members
        // of type B in one structure pass, because the first B is popped before the second starts.
        for (int i = 0; i < tg_depth; ++i) {
            if (JIXCdrTypeObjectTypeId_equals(&tg_converting[i], id)) return;
        }
        // tg_records is not lowered when a conversion closes, since it measures the size of the
        // tree and not its depth. Sixteen levels that each hold the next one twice come to 1 + 2 +
        // ... + 32768 = 65535 records and are within this limit; a seventeenth level is not.
        if (tg_records >= JIX_CDR_TYPE_CODE_FROM_TYPE_OBJECT_MAX_RECORDS) {
            tooLarge = true;
            return;
        }
        ++tg_records;
        tg_converting[tg_depth++] = *id;
        ok = true;
    }
    ~Conversion()
    {
        if (ok) --tg_depth;
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
};

// Indexed directly by the TypeObject kind, so the order has to follow those numbers: entry 1 is
// boolean, entry 5 is long. The entries point at shared global records, not at copies owned by one
// tree.
const JIXCdrTypeCode *const kPrimitives[14] = {
    &JIXCdr_g_tc_null,     &JIXCdr_g_tc_boolean,  &JIXCdr_g_tc_octet,  &JIXCdr_g_tc_short,
    &JIXCdr_g_tc_ushort,   &JIXCdr_g_tc_long,     &JIXCdr_g_tc_ulong,  &JIXCdr_g_tc_longlong,
    &JIXCdr_g_tc_ulonglong, &JIXCdr_g_tc_float,   &JIXCdr_g_tc_double, &JIXCdr_g_tc_longdouble,
    &JIXCdr_g_tc_char,     &JIXCdr_g_tc_wchar};

/* The type code of a reference into *field, or false (logged failText). */
bool convertReference(JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectTypeId *id,
                      const JIXCdrTypeCode **field, const char *failText, bool anyFailure = false)
{
    // A primitive needs no new record: the field gets a pointer to the shared one, and neither the
    // stack nor the record count is touched.
    if (JIXCdrTypeObjectTypeId_is_primitive(id->_d)) {
        if (!JIXCdrTypeObject_get_primitive_typecode(field, id->_d)) {
            ERROR_AT(kConvert, &JIX_LOG_GET_FAILURE_s, "Primitive TypeCode");
            return false;
        }
        return true;
    }
    JIXCdrTypeCode *nested = JIXCdrTypeCode_new(JIX_CDR_TK_NULL);
    if (nested == nullptr) {
        ERROR_AT(kConvert, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                 static_cast<int>(sizeof(JIXCdrTypeCode)));
        return false;
    }
    *field = nested;
    // Recursion goes back through the public converter, so a nested type passes the same cycle,
    // depth and size checks as the top one.
    if (JIXCdrTypeObjectTypeLibrary_convertElementToTypeCode(library, nested, id)) return true;
    // The kind is still null when the conversion was refused, the id was not found or the element
    // kind is unsupported. The record owns nothing yet, so freeing the bare structure is enough,
    // and clearing the field keeps its owner from holding a dangling pointer.
    if (nested->kind == JIX_CDR_TK_NULL) {
        JIXOsapiHeap_freeStructure(nested);
        *field = nullptr;
    }
    ERROR_AT(kConvert, anyFailure ? &JIX_LOG_ANY_FAILURE_s : &JIX_LOG_ANY_s, failText);
    return false;
}

// The copy belongs to the record that holds the field. name must not be null, because the failure
// path measures it with strlen.
bool copyName(const char *name, char **field)
{
    *field = REDAString_duplicate(name);
    if (*field == nullptr) {
        ERROR_AT(kConvert, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(strlen(name)));
    }
    return *field != nullptr;
}

// Stores a heap copy of the scoped name in tc->name. Callers set tc->kind first, so that after a
// failure here the record goes to the destroyer and is not taken for a primitive.
bool setQualifiedName(JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectType *type,
                      JIXCdrTypeCode *tc)
{
    char name[JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 2];
    if (JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(
            library, name, JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH, &type->property.type_id) == nullptr) {
        return false;
    }
    return copyName(name, &tc->name);
}

/* Allocates count cleared members. */
bool allocateMembers(JIXCdrTypeCode *tc, uint32_t count)
{
    // Zeroed first so that a failed allocation leaves a record that claims no members. A count of
    // zero is a success, as for a union that has a discriminator alone.
    tc->memberCount = 0;
    if (count == 0) return true;
    if (JIXOsapiHeap_allocateArray(&tc->members, count, JIXCdrTypeCodeMember) == nullptr) {
        ERROR_AT(kConvert, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
                 static_cast<int>(sizeof(JIXCdrTypeCodeMember)));
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        memset(&tc->members[i], 0, sizeof tc->members[i]);
        // Zero would not do as the cleared value, because the IDL printer treats a width of 0 or
        // more as a bitfield.
        tc->members[i].representation.bitfieldBits = -1;
    }
    // Set after the clearing loop, so the count covers no uninitialised entry even if the caller
    // fails half way through filling them.
    tc->memberCount = count;
    return true;
}

bool refuse()
{
    ERROR_AT(kConvert, &JIX_LOG_ANY_s, "TypeObject construct not supported in TypeCode");
    return false;
}

bool convertStructure(JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeObjectStructureType *st,
                      JIXCdrTypeCode *tc)
{
    const JIXCdrTypeObjectTypeId none{};
    // A zeroed id stands for no base type. With a base the record becomes a value type, whose
    // contentType holds the base.
    if (JIXCdrTypeObjectTypeId_equals(&st->base_type, &none)) {
        tc->kind = JIX_CDR_TK_STRUCT;
    } else {
        tc->kind = JIX_CDR_TK_VALUE;
        if (!convertReference(library, &st->base_type, &tc->contentType,
                              "convert base TypeObject library element into TypeCode", true)) {
            return false;
        }
    }
    if (!setQualifiedName(library, st, tc)) return false;
    const int32_t n = JIXCdrTypeObjectMemberSeq_get_length(&st->member);
    if (!allocateMembers(tc, static_cast<uint32_t>(n))) return false;
    for (int32_t i = 0; i < n; ++i) {
        const JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberSeq_get_reference(&st->member, i);
        JIXCdrTypeCodeMember *out = &tc->members[i];
        if (m->property.name == nullptr || !copyName(m->property.name, &out->name)) return false;
        if (!convertReference(library, &m->property.type_id, &out->representation.typeCode,
                              "converting member TypeObject into TypeCode")) {
            return false;
        }
        const JIXCdrTypeObjectMemberFlag f = m->property.flag;
        // Key is tested first and wins over optional: a member flagged with both becomes a key
        // member, and one with neither becomes required.
        out->flags = (f & JIX_CDR_TYPE_OBJECT_IS_KEY)        ? JIX_CDR_TYPECODE_MEMBER_KEY
                     : (f & JIX_CDR_TYPE_OBJECT_IS_OPTIONAL) ? JIX_CDR_TYPECODE_MEMBER_OPTIONAL
                                                             : JIX_CDR_TYPECODE_MEMBER_REQUIRED;
        out->representation.isPointer = (f & JIX_CDR_TYPE_OBJECT_IS_SHAREABLE) != 0;
        // Compares the whole kind word, which works because the extensibility bits are added after
        // the loop. If they were set earlier, a final or mutable value type would fail this test
        // and get visibility 0.
        out->visibility = tc->kind == JIX_CDR_TK_VALUE ? 1 : 0;
        out->representation.id = m->property.member_id;
        out->representationCount = 1;
    }
    JIXCdrTypeObjectType_setTypeCodeExtensibilityFlag(st, tc);
    return true;
}

bool convertUnion(JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeObjectUnionType *un,
                  JIXCdrTypeCode *tc)
{
    tc->kind = JIX_CDR_TK_UNION;
    const int32_t n = JIXCdrTypeObjectUnionMemberSeq_get_length(&un->member);
    // Keeps the read of entry 0 in range and n - 1 from going negative before it is cast to
    // unsigned.
    if (n < 1) return refuse(); /* not even the discriminator */
    if (!setQualifiedName(library, un, tc)) return false;
    const JIXCdrTypeObjectUnionMember *d = JIXCdrTypeObjectUnionMemberSeq_get_reference(&un->member, 0);
    if (!convertReference(library, &d->property.type_id, &tc->contentType,
                          "Converting discriminator TypeObject into TypeCode ")) {
        return false;
    }
    if (!allocateMembers(tc, static_cast<uint32_t>(n - 1))) return false;
    // The record's members leave the discriminator out, so sequence entry j + 1 fills member j:
    // with n = 4, entries 1 to 3 go to members 0 to 2.
    for (int32_t j = 0; j + 1 < n; ++j) {
        JIXCdrTypeObjectUnionMember *m = JIXCdrTypeObjectUnionMemberSeq_get_reference(&un->member, j + 1);
        JIXCdrTypeCodeMember *out = &tc->members[j];
        if (m->property.name == nullptr || !copyName(m->property.name, &out->name)) return false;
        if (!convertReference(library, &m->property.type_id, &out->representation.typeCode,
                              "converting member TypeObject into TypeCode")) {
            return false;
        }
        const int32_t labels = JIXCdrTypeObjectLongSeq_get_length(&m->label);
        // The first label sits in the member itself; the array exists for two or more and repeats
        // the first. Labels 3 and 5 give label 3, labels {3, 5} and labelCount 2, while a single
        // label 7 gives label 7 and no array.
        out->labelCount = static_cast<uint32_t>(labels);
        if (labels >= 1) out->label = *JIXCdrTypeObjectLongSeq_get_reference(&m->label, 0);
        if (labels >= 2) {
            if (JIXOsapiHeap_allocateArray(&out->labels, labels, int32_t) == nullptr) {
                ERROR_AT(kConvert, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, labels, 4);
                return false;
            }
            for (int32_t l = 0; l < labels; ++l) {
                out->labels[l] = *JIXCdrTypeObjectLongSeq_get_reference(&m->label, l);
            }
        }
        const JIXCdrTypeObjectMemberFlag f = m->property.flag;
        // An arm without labels counts as the default even when its flag is not set. Its
        // labelCount becomes 1, since the IDL printer refuses a union member with no labels. The
        // index stored is that of the record's member, not of the TypeObject sequence.
        if ((f & JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT) || labels == 0) {
            tc->defaultIndex = j;
            out->label = kDefaultLabel;
            if (out->labelCount == 0) out->labelCount = 1;
        }
        out->flags = (f & JIX_CDR_TYPE_OBJECT_IS_KEY) ? JIX_CDR_TYPECODE_MEMBER_KEY
                                                      : JIX_CDR_TYPECODE_MEMBER_OPTIONAL;
        out->visibility = 0;
        out->representation.isPointer = (f & JIX_CDR_TYPE_OBJECT_IS_SHAREABLE) != 0;
        out->representation.id = m->property.member_id;
        out->representationCount = 1;
    }
    JIXCdrTypeObjectType_setTypeCodeExtensibilityFlag(un, tc);
    return true;
}

bool convertEnumeration(JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeObjectEnumerationType *en,
                        JIXCdrTypeCode *tc)
{
    tc->kind = JIX_CDR_TK_ENUM;
    if (!setQualifiedName(library, en, tc)) return false;
    const int32_t n = JIXCdrTypeObjectEnumeratedConstantSeq_get_length(&en->constant);
    if (!allocateMembers(tc, static_cast<uint32_t>(n))) return false;
    for (int32_t i = 0; i < n; ++i) {
        const JIXCdrTypeObjectEnumeratedConstant *c =
            JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&en->constant, i);
        if (c->name == nullptr || !copyName(c->name, &tc->members[i].name)) return false;
        // The ordinal is the constant's own value, not its position i, so gaps and unsorted values
        // are kept.
        tc->members[i].ordinal = c->value;
    }
    JIXCdrTypeObjectType_setTypeCodeExtensibilityFlag(en, tc);
    return true;
}

bool convertArray(JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeObjectArrayType *ar,
                  JIXCdrTypeCode *tc)
{
    tc->kind = JIX_CDR_TK_ARRAY;
    const int32_t n = JIXCdrTypeObjectBoundSeq_get_length(&ar->bound);
    if (n < 1) return refuse(); /* an array needs a dimension */
    if (!convertReference(library, &ar->element_type, &tc->contentType,
                          "converting array element TypeObject into TypeCode")) {
        return false;
    }
    // One dimension is kept in length with no array allocated; two or more go into dimensions. A
    // bound of 5 gives length 5 and dimensionCount 1; bounds 3 and 4 give dimensions {3, 4} and
    // dimensionCount 2.
    if (n == 1) {
        tc->length = *JIXCdrTypeObjectBoundSeq_get_reference(&ar->bound, 0);
    } else {
        if (JIXOsapiHeap_allocateArray(&tc->dimensions, n, uint32_t) == nullptr) {
            ERROR_AT(kConvert, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n, 4);
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            tc->dimensions[i] = *JIXCdrTypeObjectBoundSeq_get_reference(&ar->bound, i);
        }
    }
    tc->dimensionCount = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

extern "C" {

int JIXCdrTypeObject_get_primitive_typecode(const JIXCdrTypeCode **typeCode,
                                            JIXCdrTypeObjectTypeKind kind)
{
    // The kind test also guards the table lookup, which has no bounds check of its own.
    if (typeCode == nullptr || !JIXCdrTypeObjectTypeKind_isPrimitive(kind)) return 0;
    *typeCode = kPrimitives[kind];
    return 1;
}

void JIXCdrTypeObjectType_setTypeCodeExtensibilityFlag(const JIXCdrTypeObjectType *type,
                                                       JIXCdrTypeCode *typeCode)
{
    // Final wins if both bits are set, and with neither the kind word is left as it is. Code that
    // compares the word with a plain kind has to do so before this call or mask the bits out.
    if ((type->property.flag & JIX_CDR_TYPE_OBJECT_IS_FINAL) != 0) {
        typeCode->kind |= JIX_CDR_TK_FLAG_FINAL;
    } else if ((type->property.flag & JIX_CDR_TYPE_OBJECT_IS_MUTABLE) != 0) {
        typeCode->kind |= JIX_CDR_TK_FLAG_MUTABLE;
    }
}

int JIXCdrTypeObjectTypeLibrary_convertElementToTypeCode(JIXCdrTypeObjectTypeLibrary *library,
                                                         JIXCdrTypeCode *typeCode,
                                                         const JIXCdrTypeObjectTypeId *id)
{
    if (typeCode == nullptr || id == nullptr) return 0;
    // Lives until the function returns, so the id stays on the stack while the converters in the
    // switch recurse into nested types.
    Conversion conversion(id);
    if (!conversion.ok) {
        ERROR_AT(kConvert, &JIX_LOG_ANY_FAILURE_s,
                 conversion.tooLarge ? "TypeCode would have too many records"
                                     : "TypeObject refers to itself");
        return 0;
    }
    JIXCdrTypeObjectTypeLibraryElement *e = JIXCdrTypeObjectLibrary_find_type(library, id);
    if (e == nullptr) {
        ERROR_AT(kConvert, &JIX_LOG_ANY_FAILURE_s, "found TypeObject");
        return 0;
    }
    auto &u = e->_u;
    // The supported branches write the kind before any step that can fail, so from then on the
    // caller releases a half-built record with the destroyer. The default branch leaves the kind
    // null.
    switch (e->_d) {
    case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT:
        return convertEnumeration(library, &u.enumeration_type, typeCode);
    case JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT:
        typeCode->kind = JIX_CDR_TK_ALIAS;
        return setQualifiedName(library, &u.alias_type, typeCode) &&
               convertReference(library, &u.alias_type.base_type, &typeCode->contentType,
                                "converting alias TypeObject into TypeCode");
    case JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT:
        return convertArray(library, &u.array_type, typeCode);
    case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT:
        typeCode->kind = JIX_CDR_TK_SEQUENCE;
        typeCode->length = u.sequence_type.bound;
        return convertReference(library, &u.sequence_type.element_type, &typeCode->contentType,
                                "converting sequence element TypeObject into TypeCode");
    case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT:
        // A narrow string needs both the id's discriminator and the primitive id inside it to be
        // the 8-bit character type; any other combination gives a wide string.
        typeCode->kind = u.string_type.element_type._d == JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE &&
                                 u.string_type.element_type._u.primitive_type_id ==
                                     JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE
                             ? JIX_CDR_TK_STRING
                             : JIX_CDR_TK_WSTRING;
        typeCode->length = u.string_type.bound;
        return 1;
    case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT:
        return convertUnion(library, &u.union_type, typeCode);
    case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT:
        return convertStructure(library, &u.structure_type, typeCode);
    default:
        return refuse();
    }
}

int JIXCdrTypeObject_convertToTypeCode(JIXCdrTypeObject *typeObject, JIXCdrTypeCode **typeCode)
{
    static const char *const kContext = "JIXCdrTypeObject_convertToTypeCode";
    if (typeCode == nullptr) return 0;
    *typeCode = nullptr;
    if (typeObject == nullptr) return 0;
    JIXCdrTypeCode *made = JIXCdrTypeCode_new(JIX_CDR_TK_NULL);
    if (made == nullptr) {
        ERROR_AT(kContext, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                 static_cast<int>(sizeof(JIXCdrTypeCode)));
        return 0;
    }
    if (!JIXCdrTypeObjectTypeLibrary_convertElementToTypeCode(typeObject->library, made,
                                                              &typeObject->the_type)) {
        ERROR_AT(kContext, &JIX_LOG_ANY_FAILURE_s, "convert TypeObject library element to TypeCode");
        // The same split as in convertReference: with a null kind nothing hangs on the record yet,
        // while another kind may already own a name, members or nested records.
        if (made->kind == JIX_CDR_TK_NULL) {
            JIXOsapiHeap_freeStructure(made);
        } else {
            JIXCdrTypeCode_destroyTypeCode(made);
        }
        return 0;
    }
    *typeCode = made;
    return 1;
}

}  // extern "C"

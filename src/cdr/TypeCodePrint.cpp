/* JIXCdrTypeCode IDL printing: a type code (either form) as IDL text with
 * its annotations, through JIXLog_debug. Names are always printed as data
 * ("%s"), never used as a format. */
#include "cdr/TypeCode.h"

#include "cdr/CdrPrint.h"
#include "platform/Log.h"

namespace {

/* Prints " * name;", " name : bits;" or " name;" with the annotation and a
 * newline, for a struct or value member. */
int printStructMember(const JIXCdrTypeCode *tc, uint32_t i, const char *name,
                      const char *annotation)
{
    bool pointer = false;
    bool bitfield = false;
    int16_t bits = -1;
    if (!JIXCdrTypeCode_is_member_pointer(tc, i, &pointer) ||
        !JIXCdrTypeCode_get_member_bitfield_bits(tc, i, &bits)) {
        return 0;
    }
    bitfield = bits >= 0;
    // Pointer is tested ahead of the width, so a pointer member prints no width. A width of -1
    // means no bitfield and 0 counts as one; member x with 3 bits prints as x : 3;.
    if (pointer) {
        JIXLog_debug(" * %s;%s\n", name, annotation);
    } else if (bitfield) {
        JIXLog_debug(" %s : %d;%s\n", name, bits, annotation);
    } else {
        JIXLog_debug(" %s;%s\n", name, annotation);
    }
    return 1;
}

/* Prints the representations of sparse member i, one line each. */
int printSparseRepresentations(const JIXCdrTypeCode *tc, uint32_t i,
                               int indent)
{
    uint16_t count = 0;
    if (!JIXCdrTypeCode_get_representation_count(tc, i, &count)) return 0;
    for (uint16_t r = 0; r < count; ++r) {
        uint32_t id = 0;
        bool pointer = false;
        int16_t bits = -1;
        if (!JIXCdrTypeCode_get_representation_id(tc, i, r, &id)) return 0;
        JIXCdrType_printIndent(indent + 2);
        JIXLog_debug("%d = ", static_cast<int>(id));
        if (!JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_representation_type(tc, i, r)) ||
            !JIXCdrTypeCode_is_representation_pointer(tc, i, r, &pointer) ||
            !JIXCdrTypeCode_get_representation_bitfield_bits(tc, i, r,
                                                             &bits)) {
            return 0;
        }
        // Three representations end in a comma, a comma and a semicolon. r + 1 is computed as int,
        // so it does not wrap at the top of the 16-bit range.
        const char end = r + 1 == count ? ';' : ',';
        if (pointer) {
            JIXLog_debug(" *%c\n", end);
        } else if (bits >= 0) {
            JIXLog_debug(" : %d%c\n", bits, end);
        } else {
            JIXLog_debug("%c\n", end);
        }
    }
    return 1;
}

/* Prints the members of a struct, value or sparse type. */
int printMembers(const JIXCdrTypeCode *tc, uint32_t kind, int indent)
{
    uint32_t count = 0;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
        bool key = false;
        bool required = false;
        if (name == nullptr || !JIXCdrTypeCode_is_member_key(tc, i, &key) ||
            !JIXCdrTypeCode_is_member_required(tc, i, &required)) {
            return 0;
        }
        JIXCdrType_printIndent(indent + 1);
        if (kind != JIX_CDR_TK_STRUCT) {
            int16_t visibility = 0;
            if (!JIXCdrTypeCode_get_member_visibility(tc, i, &visibility)) {
                return 0;
            }
            JIXLog_debug("%s", visibility != 0 ? "public " : "private ");
        }
        // A sparse member has no single type to print here; its types appear one per
        // representation, after the name.
        if (kind != JIX_CDR_TK_SPARSE &&
            !JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_member_typeFunc(tc, i))) {
            return 0;
        }
        // One annotation fits on the line, with key ahead of required. Required is spelled out for
        // sparse types alone, since struct and value members mark the opposite case with
        // //@Optional below.
        const char *annotation = key ? " //@key"
                                 : (kind == JIX_CDR_TK_SPARSE && required)
                                     ? " //@required"
                                     : "";
        if (kind == JIX_CDR_TK_SPARSE) {
            JIXLog_debug("%s: %s\n", name, annotation);
            if (!printSparseRepresentations(tc, i, indent)) return 0;
            // Skips the //@ID and //@Optional lines, because the representation lines have already
            // given the ids.
            continue;
        }
        uint32_t id = 0;
        // These members keep their id in representation 0. A member x of type long with id 5 that
        // is not required prints as long x;, then //@ID 5 and //@Optional on lines of their own.
        if (!printStructMember(tc, i, name, annotation) ||
            !JIXCdrTypeCode_get_representation_id(tc, i, 0, &id)) {
            return 0;
        }
        JIXCdrType_printIndent(indent + 1);
        JIXLog_debug("//@ID %d\n", static_cast<int>(id));
        if (!required) {
            JIXCdrType_printIndent(indent + 1);
            JIXLog_debug("//@Optional\n");
        }
    }
    return 1;
}

int printUnionMembers(const JIXCdrTypeCode *tc, int indent)
{
    uint32_t count = 0;
    int32_t defaultIndex = -1;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count) ||
        !JIXCdrTypeCode_get_default_index(tc, &defaultIndex)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t labels = 0;
        // A member without labels is refused, as it would print with no case line above it. The
        // TypeObject converter meets this rule by giving an arm without labels a count of 1.
        if (!JIXCdrTypeCode_get_member_label_count(tc, i, &labels) ||
            labels == 0) {
            return 0;
        }
        for (uint32_t j = 0; j < labels; ++j) {
            int32_t label = 0;
            if (!JIXCdrTypeCode_get_member_label(tc, i, j, &label)) return 0;
            JIXCdrType_printIndent(indent + 1);
            // Both sides are compared as signed 64-bit values, so a default index of -1 matches no
            // member. In unsigned 32-bit arithmetic it would turn into 4294967295.
            if (static_cast<int64_t>(i) == defaultIndex) {
                JIXLog_debug("default:\n");
            } else {
                JIXLog_debug("case %d:\n", label);
            }
        }
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
        bool pointer = false;
        uint32_t id = 0;
        if (name == nullptr) return 0;
        JIXCdrType_printIndent(indent + 2);
        if (!JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_member_typeFunc(tc, i)) ||
            !JIXCdrTypeCode_is_member_pointer(tc, i, &pointer) ||
            !JIXCdrTypeCode_get_representation_id(tc, i, 0, &id)) {
            return 0;
        }
        JIXLog_debug(pointer ? " * %s;" : " %s;", name);
        JIXLog_debug(" //@ID %d\n", static_cast<int>(id));
    }
    return 1;
}

int printEnumMembers(const JIXCdrTypeCode *tc, int indent)
{
    uint32_t count = 0;
    if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = JIXCdrTypeCode_get_member_nameFunc(tc, i);
        int32_t ordinal = 0;
        if (name == nullptr ||
            !JIXCdrTypeCode_get_member_ordinal(tc, i, &ordinal)) {
            return 0;
        }
        JIXCdrType_printIndent(indent + 1);
        // The comma follows the last constant too, so the loop needs no special case for it.
        JIXLog_debug("%s = %d,\n", name, ordinal);
    }
    return 1;
}

// The kind number is the index, so the order must follow the type-code kinds up to octet. These
// numbers differ from the TypeObject kinds that index kPrimitives: boolean is entry 7 here and
// entry 1 there.
const char *const kPrimitiveNames[] = {
    "null",  "short",  "long",    "unsigned short", "unsigned long",
    "float", "double", "boolean", "char",           "octet"};

}  // namespace

// Prints a type as it appears where it is used, on the current line and without a newline. Named
// types give just their name, while sequences and arrays recurse into their element type. A
// failure part way leaves the text already printed.
int JIXCdrTypeCode_printType_IDLI(const JIXCdrTypeCode *tc)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    uint32_t kind;
    // The null test lets callers pass the result of a type accessor straight in; a missing nested
    // type then comes back as 0.
    if (tc == nullptr || !JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    if (kind <= JIX_CDR_TK_OCTET) {
        JIXLog_debug("%s", kPrimitiveNames[kind]);
        return 1;
    }
    uint32_t length = 0;
    switch (kind) {
    case JIX_CDR_TK_LONGLONG:
        JIXLog_debug("long long");
        return 1;
    case JIX_CDR_TK_ULONGLONG:
        JIXLog_debug("unsigned long long");
        return 1;
    case JIX_CDR_TK_LONGDOUBLE:
        JIXLog_debug("long double");
        return 1;
    case JIX_CDR_TK_WCHAR:
        JIXLog_debug("wchar");
        return 1;
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING:
        if (!JIXCdrTypeCode_get_length(tc, &length)) return 0;
        JIXLog_debug(kind == JIX_CDR_TK_STRING ? "string<%d>" : "wstring<%d>",
                     static_cast<int>(length));
        return 1;
    case JIX_CDR_TK_SEQUENCE:
        if (!JIXCdrTypeCode_get_length(tc, &length)) return 0;
        JIXLog_debug("sequence<");
        if (!JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_content_type(tc))) {
            return 0;
        }
        // The bound comes after the element type, so a sequence of at most 10 sequences of at most
        // 4 longs prints as sequence<sequence<long,4>,10>.
        JIXLog_debug(",%d>", static_cast<int>(length));
        return 1;
    case JIX_CDR_TK_ARRAY: {
        uint32_t count = 0;
        // The count is checked before the element type is printed, so an array without dimensions
        // prints nothing. A 3 by 4 array of long gives long[3][4].
        if (!JIXCdrTypeCode_get_array_dimension_count(tc, &count) ||
            count == 0 ||
            !JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_content_type(tc))) {
            return 0;
        }
        for (uint32_t d = 0; d < count; ++d) {
            uint32_t dimension = 0;
            if (!JIXCdrTypeCode_get_array_dimension(tc, d, &dimension)) {
                return 0;
            }
            JIXLog_debug("[%d]", static_cast<int>(dimension));
        }
        return 1;
    }
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_UNION:
    case JIX_CDR_TK_ENUM:
    case JIX_CDR_TK_ALIAS:
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE: {
        const char *name = JIXCdrTypeCode_get_name(tc);
        if (name == nullptr) return 0;
        JIXLog_debug("%s", name);
        return 1;
    }
    // A kind without a case prints nothing and still returns 1, so the caller carries on with the
    // rest of its line.
    default: /* kinds above 23 */
        return 1;
    }
}

// Prints the full definition of one type; the types it mentions are printed as uses and not
// defined in turn. Output goes out piece by piece, so a return of 0 can follow a header line that
// has no closing brace.
int JIXCdrTypeCode_print_IDL(const JIXCdrTypeCode *tc, int indent)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    uint32_t kind;
    uint32_t extensibility;
    if (tc == nullptr || !JIXCdrTypeCode_get_kindFunc(tc, &kind) ||
        !JIXCdrTypeCode_get_extensibility_kind(tc, &extensibility)) {
        return 0;
    }
    // Read for any kind but tested for null in the cases that need it, because the default case
    // also handles types that have no name.
    const char *name = JIXCdrTypeCode_get_name(tc);
    int ok = 1;
    switch (kind) {
    case JIX_CDR_TK_STRUCT:
        if (name == nullptr) return 0;
        JIXCdrType_printIndent(indent);
        JIXLog_debug("struct %s {\n", name);
        ok = printMembers(tc, kind, indent);
        break;
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE: {
        int16_t modifier = 0;
        if (name == nullptr ||
            !JIXCdrTypeCode_get_type_modifier(tc, &modifier)) {
            return 0;
        }
        JIXCdrType_printIndent(indent);
        if (modifier == JIX_CDR_VM_ABSTRACT) {
            JIXLog_debug("abstract ");
        } else if (modifier == JIX_CDR_VM_TRUNCATABLE) {
            JIXLog_debug("truncatable ");
        } else if (modifier == JIX_CDR_VM_CUSTOM) {
            JIXLog_debug("custom ");
        }
        if (kind == JIX_CDR_TK_SPARSE) JIXLog_debug("sparse ");
        JIXLog_debug("struct %s ", name);
        const JIXCdrTypeCode *base = JIXCdrTypeCode_get_concrete_base_type(tc);
        // A missing base pointer and a base of null kind both mean no base. Starting at the null
        // kind covers the first without calling an accessor on a null pointer.
        uint32_t baseKind = JIX_CDR_TK_NULL;
        if (base != nullptr && !JIXCdrTypeCode_get_kindFunc(base, &baseKind)) {
            return 0;
        }
        if (baseKind != JIX_CDR_TK_NULL) {
            const char *baseName = JIXCdrTypeCode_get_name(base);
            if (baseName == nullptr) return 0;
            JIXLog_debug(": %s {\n", baseName);
        } else {
            JIXLog_debug("{\n");
        }
        ok = printMembers(tc, kind, indent);
        break;
    }
    case JIX_CDR_TK_UNION:
        if (name == nullptr) return 0;
        JIXCdrType_printIndent(indent);
        JIXLog_debug("union %s switch(", name);
        if (!JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_discriminator_type(tc))) {
            return 0;
        }
        JIXLog_debug(") {\n");
        ok = printUnionMembers(tc, indent);
        break;
    case JIX_CDR_TK_ENUM:
        if (name == nullptr) return 0;
        JIXCdrType_printIndent(indent);
        JIXLog_debug("enum %s {\n", name);
        ok = printEnumMembers(tc, indent);
        break;
    case JIX_CDR_TK_ALIAS: {
        bool pointer = false;
        if (name == nullptr || !JIXCdrTypeCode_is_alias_pointer(tc, &pointer)) {
            return 0;
        }
        JIXCdrType_printIndent(indent);
        JIXLog_debug("typedef ");
        if (!JIXCdrTypeCode_printType_IDLI(
                JIXCdrTypeCode_get_content_type(tc))) {
            return 0;
        }
        JIXLog_debug(pointer ? " * %s;\n" : " %s;\n", name);
        // Returns here because a typedef is one line; the shared end below would add a closing
        // brace and an extensibility annotation.
        return 1;
    }
    default:
        // Types without a definition of their own, such as long or a sequence, are printed as a
        // use, with neither indent nor newline.
        return JIXCdrTypeCode_printType_IDLI(tc);
    }
    // Shared end of the struct, value, sparse, union and enum cases, which opened a brace. A
    // failure skips it, so a cut-off definition is not closed as if it were complete.
    if (!ok) return 0;
    JIXCdrType_printIndent(indent);
    JIXLog_debug("}; //@Extensibility %s\n",
                 JIXCdrTypeCode_extensibility_kind_to_str(extensibility));
    return 1;
}

/* JIXCdrTypeObjectEquals: record-by-record comparison of two TypeObjects.
 *
 * Design notes.
 *   1. The comparison stops at the first difference; the reason is logged
 *      where it is found and each enclosing library element adds its
 *      summary line on the way out, so one chain is logged, innermost first.
 *   2. Every element comparison runs under a JIXCdrTypeObjectComparisonGuard:
 *      a pair met again while it is still being compared (a recursive type
 *      reached through different ids on the two sides) ends the comparison
 *      with "not equal" and an error instead of recursing without end; a
 *      pair already decided within the same top-level comparison is
 *      answered at once, silently, so types that reuse one structure in
 *      many places cost time linear in their distinct pairs. */
#include "cdr/TypeObjectEquals.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectCompareImpl.h"
#include "cdr/TypeObjectName.h"

#include "platform/Log.h"

#include <cstring>

namespace {

// Decides whether two type descriptions are equal by walking both graphs in step, each id paired
// with the TypeObject it must be resolved in. The public root calls look up an element per side
// and hand the pair to the element comparison, which takes the guard, strips aliases and
// dispatches on kind. Containers, members and base types go back through the comparison by type
// id, which resolves both ids and returns to the element comparison, so those two functions carry
// the recursion. Bounds and flags are tested ahead of the type they qualify.
constexpr int SUB = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
const char kElementContext[] = "JIXCdrTypeObjectTypeLibraryElement_equals";

// Replaces a null name with an empty text, because strcmp and the string arguments of the log
// messages need a real string.
const char *textOf(const char *name) { return name != nullptr ? name : ""; }

bool sameText(const char *a, const char *b) { return std::strcmp(textOf(a), textOf(b)) == 0; }

// Bits are compared by position once bound and count agree, so order matters: (0, A), (1, B)
// differs from (1, B), (0, A) at the first step. No reason is logged here; elementEquals' summary
// line is what reports a difference.
int bitSetEquals(JIXCdrTypeObjectBitSetType *a, JIXCdrTypeObjectBitSetType *b)
{
    if (a->bit_bound != b->bit_bound) return 0;
    const int32_t n = JIXCdrTypeObjectBitSeq_get_length(&a->bit);
    if (n != JIXCdrTypeObjectBitSeq_get_length(&b->bit)) return 0;
    for (int32_t i = 0; i < n; ++i) {
        const JIXCdrTypeObjectBit *x = JIXCdrTypeObjectBitSeq_get_reference(&a->bit, i);
        const JIXCdrTypeObjectBit *y = JIXCdrTypeObjectBitSeq_get_reference(&b->bit, i);
        if (x->index != y->index || !sameText(x->name, y->name)) return 0;
    }
    return 1;
}

// Labels must agree in number, value and order: 1, 2 against 2, 1 stops at i = 0. Comparing the
// lengths first keeps each index inside both sequences.
bool sameLabels(JIXCdrTypeObjectUnionMember *a, JIXCdrTypeObjectUnionMember *b)
{
    const int32_t n = JIXCdrTypeObjectLongSeq_get_length(&a->label);
    if (n != JIXCdrTypeObjectLongSeq_get_length(&b->label)) return false;
    for (int32_t i = 0; i < n; ++i) {
        if (*JIXCdrTypeObjectLongSeq_get_reference(&a->label, i) !=
            *JIXCdrTypeObjectLongSeq_get_reference(&b->label, i))
            return false;
    }
    return true;
}

/* The kind rules of step 4; sets *handled to false for kinds that have none. */
int compareByKind(JIXCdrTypeObject *a, JIXCdrTypeObjectTypeLibraryElement *ea, JIXCdrTypeObject *b,
                  JIXCdrTypeObjectTypeLibraryElement *eb, int log, bool *handled)
{
    *handled = true;
    // Switching on one side's kind is enough because elementEquals has already returned for
    // differing kinds and for aliases; without that, an arm of eb->_u would be read as a record of
    // another kind.
    switch (ea->_d) {
    case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT:
        return JIXCdrTypeObjectEnumerationType_equals(a, &ea->_u.enumeration_type, b,
                                                      &eb->_u.enumeration_type);
    case JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT:
        return bitSetEquals(&ea->_u.bitset_type, &eb->_u.bitset_type);
    case JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT:
        return JIXCdrTypeObjectArrayType_equals(a, &ea->_u.array_type, b, &eb->_u.array_type, log);
    case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT:
        return JIXCdrTypeObjectSequenceType_equals(a, &ea->_u.sequence_type, b,
                                                   &eb->_u.sequence_type, log);
    case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT:
        return JIXCdrTypeObjectStringType_equals(a, &ea->_u.string_type, b, &eb->_u.string_type);
    case JIX_CDR_TYPE_OBJECT_MAP_ELEMENT:
        return JIXCdrTypeObjectMapType_equals(a, &ea->_u.map_type, b, &eb->_u.map_type, log);
    case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT:
        return JIXCdrTypeObjectUnionType_equals(a, &ea->_u.union_type, b, &eb->_u.union_type, log);
    case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT:
        return JIXCdrTypeObjectStructureType_equals(a, &ea->_u.structure_type, b,
                                                    &eb->_u.structure_type, log);
    // The 0 here is not a verdict: *handled tells the caller to report an unsupported kind as an
    // error instead of a plain difference.
    default: *handled = false; return 0;
    }
}

/* The element rules of JIXCdrTypeObjectTypeLibraryElement_equals, run
 * under its guard. */
int elementEquals(JIXCdrTypeObject *a, JIXCdrTypeObjectTypeLibraryElement *ea, JIXCdrTypeObject *b,
                  JIXCdrTypeObjectTypeLibraryElement *eb, int log)
{
    const bool aliasA = ea->_d == JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT;
    const bool aliasB = eb->_d == JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT;
    // A kind mismatch is final only when neither side is an alias, since an alias may lead to the
    // other side's kind. An alias of a structure against a structure passes this test and is
    // settled by the alias branches below.
    if (ea->_d != eb->_d && !aliasA && !aliasB) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, kElementContext,
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "types have different kind");
        }
        return 0;
    }
    // Fetched before the alias branches because those need the plain side's own type id when just
    // one side is an alias. A null result is an error, logged whatever the flag.
    JIXCdrTypeObjectType *ta = JIXCdrTypeObjectTypeLibraryElement_get_type(ea);
    JIXCdrTypeObjectType *tb = JIXCdrTypeObjectTypeLibraryElement_get_type(eb);
    if (ta == nullptr || tb == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kElementContext, &JIX_LOG_ANY_FAILURE_s,
                             "Incorrect type kind");
        return 0;
    }
    // Strips one alias level and starts again by type id, where further levels are followed. If
    // both sides are aliases, both are stripped here; otherwise B enters with its own id. The
    // result is returned as it stands, so an alias adds no summary line.
    if (aliasA) {
        return JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
            a, &ea->_u.alias_type.base_type, b,
            aliasB ? &eb->_u.alias_type.base_type : &tb->property.type_id, log);
    }
    // Mirror case with A as the plain type. A stays first in the arguments, since each id has to
    // be resolved in its own side's TypeObject.
    if (aliasB) {
        return JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
            a, &ta->property.type_id, b, &eb->_u.alias_type.base_type, log);
    }
    bool handled = false;
    const int equal = compareByKind(a, ea, b, eb, log, &handled);
    if (!handled) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kElementContext, &JIX_LOG_ANY_FAILURE_s,
                             "Incorrect type kind");
        return 0;
    }
    // The summary needs both names; when either is null it is left out and the result is
    // unaffected.
    if (!equal && log && ta->property.name != nullptr && tb->property.name != nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, kElementContext,
                             &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss, ta->property.name,
                             tb->property.name);
    }
    return equal;
}

}  // namespace

extern "C" {

int JIXCdrTypeObject_equals(JIXCdrTypeObject *a, JIXCdrTypeObject *b)
{
    return JIXCdrTypeObject_equals_w_params(a, b, 0);
}

int JIXCdrTypeObject_equals_w_params(JIXCdrTypeObject *a, JIXCdrTypeObject *b, int log)
{
    // The root id is looked up without alias resolution, so an alias root arrives at elementEquals
    // as an alias and is stripped there. A side without a library is treated like one whose root
    // was not found.
    JIXCdrTypeObjectTypeLibraryElement *ea =
        a->library != nullptr ? JIXCdrTypeObjectLibrary_find_type(a->library, &a->the_type)
                              : nullptr;
    JIXCdrTypeObjectTypeLibraryElement *eb =
        b->library != nullptr ? JIXCdrTypeObjectLibrary_find_type(b->library, &b->the_type)
                              : nullptr;
    if (ea == nullptr || eb == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, "JIXCdrTypeObject_equals",
                             &JIX_LOG_ANY_FAILURE_s, "find TypeObject library element");
        return 0;
    }
    return JIXCdrTypeObjectTypeLibraryElement_equals(a, ea, b, eb, log);
}

int JIXCdrTypeObjectTypeLibraryElement_equals(JIXCdrTypeObject *a,
                                              JIXCdrTypeObjectTypeLibraryElement *ea,
                                              JIXCdrTypeObject *b,
                                              JIXCdrTypeObjectTypeLibraryElement *eb, int log)
{
    // The guard has to stay in scope for the whole call: nested comparisons started by
    // elementEquals must find this pair still open. An earlier verdict is returned first; a guard
    // that is not ok yields 0 without descending.
    JIXCdrTypeObjectComparisonGuard guard(ea, eb, JIX_CDR_TYPE_OBJECT_COMPARE_EQUAL, log ? 1u : 0u,
                                          kElementContext);
    if (guard.answered()) return guard.answer();
    if (!guard.ok()) return 0;
    return guard.remember(elementEquals(a, ea, b, eb, log));
}

int JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(JIXCdrTypeObject *a,
                                                         const JIXCdrTypeObjectTypeId *idA,
                                                         JIXCdrTypeObject *b,
                                                         const JIXCdrTypeObjectTypeId *idB, int log)
{
    JIXCdrTypeObjectTypeId resolvedA, resolvedB;
    JIXCdrTypeObjectTypeLibraryElement *ea = nullptr;
    JIXCdrTypeObjectTypeLibraryElement *eb = nullptr;
    // A is resolved first, and if that fails B is not tried. A failure gives 0 even when the two
    // unresolved ids are the same.
    if (!JIXCdrTypeObject_find_type_resolving_alias(a, idA, &resolvedA, &ea) ||
        !JIXCdrTypeObject_find_type_resolving_alias(b, idB, &resolvedB, &eb)) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB,
                             "JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id",
                             &JIX_LOG_ANY_FAILURE_s, "resolve type");
        return 0;
    }
    // Equal resolved ids end the walk here, without opening a guard or reading the elements.
    if (JIXCdrTypeObjectTypeId_equals(&resolvedA, &resolvedB)) return 1;
    // Resolution can succeed without yielding an element. The ids are then all there is to
    // compare, and as they already differ the answer is 0, with no reason logged here.
    if (ea != nullptr && eb != nullptr)
        return JIXCdrTypeObjectTypeLibraryElement_equals(a, ea, b, eb, log);
    return 0;
}

// Shared last step of sequences, maps and arrays, which pass their own records here once their
// bounds agree.
int JIXCdrTypeObjectCollectionType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectCollectionType *ta,
                                          JIXCdrTypeObject *b, JIXCdrTypeObjectCollectionType *tb,
                                          int log)
{
    return JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(a, &ta->element_type, b,
                                                                &tb->element_type, log);
}

int JIXCdrTypeObjectSequenceType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectSequenceType *ta,
                                        JIXCdrTypeObject *b, JIXCdrTypeObjectSequenceType *tb,
                                        int log)
{
    // Bounds must match exactly: 10 against 20 is a difference even with identical element types.
    // Testing them first also spares the recursion into the elements.
    if (ta->bound != tb->bound) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, "JIXCdrTypeObjectSequenceType_equals",
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different sequence bound");
        }
        return 0;
    }
    return JIXCdrTypeObjectCollectionType_equals(a, ta, b, tb, log);
}

int JIXCdrTypeObjectMapType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectMapType *ta,
                                   JIXCdrTypeObject *b, JIXCdrTypeObjectMapType *tb, int log)
{
    if (ta->bound != tb->bound) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, "JIXCdrTypeObjectMapType_equals",
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different map bounds");
        }
        return 0;
    }
    // A differing key type ends the comparison before the element type is looked at; logging the
    // reason is left to the nested call.
    if (!JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(a, &ta->key_element_type, b,
                                                              &tb->key_element_type, log))
        return 0;
    return JIXCdrTypeObjectCollectionType_equals(a, ta, b, tb, log);
}

int JIXCdrTypeObjectArrayType_equalBound(JIXCdrTypeObjectArrayType *ta,
                                         JIXCdrTypeObjectArrayType *tb)
{
    // [6] against [2][3] fails here on 1 != 2 dimensions although both hold six elements; [2][3]
    // against [3][2] gets past this and fails at i = 0 on 2 != 3.
    const int32_t n = JIXCdrTypeObjectBoundSeq_get_length(&ta->bound);
    if (n != JIXCdrTypeObjectBoundSeq_get_length(&tb->bound)) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (*JIXCdrTypeObjectBoundSeq_get_reference(&ta->bound, i) !=
            *JIXCdrTypeObjectBoundSeq_get_reference(&tb->bound, i))
            return 0;
    }
    return 1;
}

int JIXCdrTypeObjectArrayType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectArrayType *ta,
                                     JIXCdrTypeObject *b, JIXCdrTypeObjectArrayType *tb, int log)
{
    if (!JIXCdrTypeObjectArrayType_equalBound(ta, tb)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, "JIXCdrTypeObjectArrayType_equals",
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s, "different array bounds");
        }
        return 0;
    }
    return JIXCdrTypeObjectCollectionType_equals(a, ta, b, tb, log);
}

int JIXCdrTypeObjectStringType_equals(JIXCdrTypeObject *, JIXCdrTypeObjectStringType *ta,
                                      JIXCdrTypeObject *, JIXCdrTypeObjectStringType *tb)
{
    // Element type ids are compared directly, with no alias resolution and no descent, which is
    // why the two TypeObject parameters are unnamed.
    return ta->bound == tb->bound &&
                   JIXCdrTypeObjectTypeId_equals(&ta->element_type, &tb->element_type)
               ? 1
               : 0;
}

int JIXCdrTypeObjectEnumeratedConstant_equals(const JIXCdrTypeObjectEnumeratedConstant *ca,
                                              const JIXCdrTypeObjectEnumeratedConstant *cb, int log,
                                              const JIXCdrTypeObjectAssignabilityProperty *property)
{
    static const char context[] = "JIXCdrTypeObjectEnumeratedConstant_equals";
    // A null property means names count. With ignore_member_names set, RED = 1 and ROUGE = 1 are
    // equal, while RED = 1 and RED = 2 still differ, because the value test has no exemption.
    const bool ignoreNames = property != nullptr && property->ignore_member_names != 0;
    if (!ignoreNames && !sameText(ca->name, cb->name)) {
        if (log) {
            JIXCdrLog_logContext(
                JIX_LOG_BIT_WARN, SUB, context, &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                "constants have different names", textOf(ca->name), textOf(cb->name));
        }
        return 0;
    }
    if (ca->value != cb->value) {
        if (log) {
            JIXCdrLog_logContext(
                JIX_LOG_BIT_WARN, SUB, context, &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                "constants have different values", textOf(ca->name), textOf(cb->name));
        }
        return 0;
    }
    return 1;
}

int JIXCdrTypeObjectEnumerationType_equals(JIXCdrTypeObject *, JIXCdrTypeObjectEnumerationType *ta,
                                           JIXCdrTypeObject *, JIXCdrTypeObjectEnumerationType *tb)
{
    if (!JIXCdrTypeObjectType_sameExtensibilityKind(ta, tb)) return 0;
    if (ta->bit_bound != tb->bit_bound) return 0;
    const int32_t n = JIXCdrTypeObjectEnumeratedConstantSeq_get_length(&ta->constant);
    if (n != JIXCdrTypeObjectEnumeratedConstantSeq_get_length(&tb->constant)) return 0;
    // Constants are matched by position, not by name: RED = 0, BLUE = 1 against BLUE = 1, RED = 0
    // differs at the first constant. The null property makes names count.
    for (int32_t i = 0; i < n; ++i) {
        if (!JIXCdrTypeObjectEnumeratedConstant_equals(
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&ta->constant, i),
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&tb->constant, i), 0, nullptr))
            return 0;
    }
    return 1;
}

int JIXCdrTypeObjectMember_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectMember *ma,
                                  JIXCdrTypeObject *b, JIXCdrTypeObjectMember *mb,
                                  int ignoreOptional, int log)
{
    static const char context[] = "JIXCdrTypeObjectMember_equals";
    const JIXCdrTypeObjectAssignabilityProperty names = {0, 0};
    if (!JIXCdrTypeObjectMember_assignableProperty(ma, mb, log, &names)) return 0;
    // Local copies, so masking the optional bit leaves the records untouched. With ignoreOptional
    // set, members whose flags differ in that bit alone pass the test below; another differing
    // flag still ends the comparison.
    JIXCdrTypeObjectMemberFlag fa = ma->property.flag;
    JIXCdrTypeObjectMemberFlag fb = mb->property.flag;
    if (ignoreOptional) {
        fa = static_cast<JIXCdrTypeObjectMemberFlag>(fa & ~JIX_CDR_TYPE_OBJECT_IS_OPTIONAL);
        fb = static_cast<JIXCdrTypeObjectMemberFlag>(fb & ~JIX_CDR_TYPE_OBJECT_IS_OPTIONAL);
    }
    if (fa != fb) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd,
                                 "members have different flags", textOf(mb->property.name),
                                 static_cast<int>(mb->property.member_id));
        }
        return 0;
    }
    // Left to the end because it may recurse through whole type graphs. The message below is
    // logged after those of the nested calls and names the member as side B has it.
    if (!JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(a, &ma->property.type_id, b,
                                                              &mb->property.type_id, log)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, context,
                                 &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd,
                                 "member types are not equal", textOf(mb->property.name),
                                 static_cast<int>(mb->property.member_id));
        }
        return 0;
    }
    return 1;
}

int JIXCdrTypeObjectStructureType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectStructureType *ta,
                                         JIXCdrTypeObject *b, JIXCdrTypeObjectStructureType *tb,
                                         int log)
{
    if (!JIXCdrTypeObjectType_sameExtensibilityKind(ta, tb)) return 0;
    // Counts cover the structure's own members. One own member on top of a two-member base differs
    // from a flat structure of three: 1 != 3, before the base types are looked at.
    const int32_t n = JIXCdrTypeObjectMemberSeq_get_length(&ta->member);
    if (n != JIXCdrTypeObjectMemberSeq_get_length(&tb->member)) {
        if (log) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, "JIXCdrTypeObjectStructureType_equals",
                                 &JIX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s,
                                 "different number of members");
        }
        return 0;
    }
    if (!JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id(a, &ta->base_type, b, &tb->base_type,
                                                              log))
        return 0;
    // Members are paired by position, so the same members in another order are not equal. The 0
    // passed for ignoreOptional makes optional flags count here, unlike in unions.
    for (int32_t i = 0; i < n; ++i) {
        if (!JIXCdrTypeObjectMember_equals(
                a, JIXCdrTypeObjectMemberSeq_get_reference(&ta->member, i), b,
                JIXCdrTypeObjectMemberSeq_get_reference(&tb->member, i), 0, log))
            return 0;
    }
    return 1;
}

int JIXCdrTypeObjectUnionType_equals(JIXCdrTypeObject *a, JIXCdrTypeObjectUnionType *ta,
                                     JIXCdrTypeObject *b, JIXCdrTypeObjectUnionType *tb, int log)
{
    if (!JIXCdrTypeObjectType_sameExtensibilityKind(ta, tb)) return 0;
    const int32_t n = JIXCdrTypeObjectUnionMemberSeq_get_length(&ta->member);
    if (n != JIXCdrTypeObjectUnionMemberSeq_get_length(&tb->member)) return 0;
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectUnionMember *ma =
            JIXCdrTypeObjectUnionMemberSeq_get_reference(&ta->member, i);
        JIXCdrTypeObjectUnionMember *mb =
            JIXCdrTypeObjectUnionMemberSeq_get_reference(&tb->member, i);
        // The 1 sets ignoreOptional. Labels are compared after the member itself and are skipped
        // when the member already differs; a label mismatch logs no reason of its own.
        if (!JIXCdrTypeObjectMember_equals(a, ma, b, mb, 1, log) || !sameLabels(ma, mb)) return 0;
    }
    return 1;
}

}  // extern "C"

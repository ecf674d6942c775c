/* JIXCdrTypeObjectName: type-id comparison, library lookups, alias
 * resolution and qualified names.
 *
 * Design notes. Every walk reads a library through its element sequence
 * in index order and recurses into modules; the recursion depth is bounded
 * by the plug-in's library depth guard, so a TypeObject nested deeper than
 * any decoder accepts is treated as not containing the type. */
#include "cdr/TypeObjectName.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectPluginImpl.h"

#include "platform/Heap.h"

#include <cstring>

using jix_cdr_typeobject_plugin::LibraryDepthGuard;

namespace {

// A missing library counts as empty, so the loops below run zero times and never reach elementAt,
// which takes the address of library->element without a test.
int32_t elementCount(JIXCdrTypeObjectTypeLibrary *library)
{
    return library != nullptr ? JIXCdrTypeObjectTypeLibraryElementSeq_get_length(&library->element)
                              : 0;
}

JIXCdrTypeObjectTypeLibraryElement *elementAt(JIXCdrTypeObjectTypeLibrary *library, int32_t i)
{
    return JIXCdrTypeObjectTypeLibraryElementSeq_get_reference(&library->element, i);
}

// A missing name is handled as an empty one. In the name builders a module without a name
// therefore still adds its "::" separator.
const char *nameOf(const char *name) { return name != nullptr ? name : ""; }

/* Every element of the tree, modules included (the longest possible chain
 * of distinct aliases is shorter). */
int64_t treeSize(JIXCdrTypeObjectTypeLibrary *library)
{
    // A level beyond the depth bound adds nothing to the total. JIXCdrTypeObjectLibrary_find_type
    // uses the same guard, so it does not find aliases down there either and the count still
    // bounds the chain it can follow.
    LibraryDepthGuard guard;
    if (!guard.ok) return 0;
    const int32_t n = elementCount(library);
    int64_t total = n;
    // The element count of this level already includes the modules, so the loop adds only what
    // lies inside them. A root with 2 elements, one of them a module holding 3, gives 2 + 3 = 5.
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        if (e->_d == JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT) total += treeSize(e->_u.mod.library);
    }
    return total;
}

// Used by the builder that writes into a buffer. The appending builder stays silent and reports
// the same condition through its tooLong flag.
void logTooLong()
{
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT,
                         "JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName",
                         &JIX_LOG_ANY_FAILURE_s, "TypeCode name is too long");
}

// Writes each module's prefix before knowing whether the type is inside it, then lets the
// recursion write the rest right behind. The nested result serves only as a found marker, and each
// level returns the start of its own part. The buffer means something only when the result is not
// null: after a failed search it may still hold the prefix of a module that was tried.
char *qualifiedInto(JIXCdrTypeObjectTypeLibrary *library, char *buffer, int32_t capacity,
                    const JIXCdrTypeObjectTypeId *id)
{
    LibraryDepthGuard guard;
    if (!guard.ok) return nullptr;
    const int32_t n = elementCount(library);
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        if (e->_d == JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT) {
            const char *name = nameOf(e->_u.mod.name);
            const int64_t length = static_cast<int64_t>(strlen(name));
            // capacity leaves out the terminator, so the buffer needs capacity + 1 bytes. For
            // Outer::Point with capacity 12, the prefix takes 5 + 2 = 7, the nested call gets 5,
            // Point fits exactly and its terminator lands at index 12.
            if (length + 2 > capacity) {
                logTooLong();
                return nullptr;
            }
            memcpy(buffer, name, static_cast<size_t>(length));
            memcpy(buffer + length, "::", 3);
            if (qualifiedInto(e->_u.mod.library, buffer + length + 2,
                              capacity - static_cast<int32_t>(length) - 2, id) != nullptr) {
                return buffer;
            }
            // No cleanup is needed here, because the next module or the matching type writes from
            // the same buffer position again.
            continue;
        }
        JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (type == nullptr || !JIXCdrTypeObjectTypeId_equals(&type->property.type_id, id)) {
            continue;
        }
        const char *name = nameOf(type->property.name);
        const size_t length = strlen(name);
        if (static_cast<int64_t>(length) > capacity) {
            logTooLong();
            return nullptr;
        }
        memcpy(buffer, name, length + 1);
        return buffer;
    }
    return nullptr;
}

// Same search as qualifiedInto, but it works on the end of an existing string, which it finds
// again with strlen at each step. The text must therefore be terminated at every call, and room
// shrinks by the prefix on the way down.
bool qualifiedAppend(JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectTypeId *id,
                     int *tooLong, char *text, int32_t room)
{
    LibraryDepthGuard guard;
    if (!guard.ok) return false;
    const int32_t n = elementCount(library);
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        if (e->_d == JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT) {
            const char *name = nameOf(e->_u.mod.name);
            const int64_t length = static_cast<int64_t>(strlen(name));
            // An exact fit passes. With room 7 and the module Outer, 7 - 2 - 5 is 0, and the
            // nested call then has room for an empty name only.
            if (room - 2 - length < 0) {
                if (tooLong != nullptr) *tooLong = 1;
                return false;
            }
            const size_t before = strlen(text);
            memcpy(text + before, name, static_cast<size_t>(length));
            memcpy(text + before + length, "::", 3);
            if (qualifiedAppend(e->_u.mod.library, id, tooLong, text,
                                room - 2 - static_cast<int32_t>(length))) {
                return true;
            }
            // Cutting at the old end removes this module's prefix, so a sibling module starts from
            // the text as it was on entry.
            text[before] = '\0';
            // The nested call returns false both for a type that is not there and for a name that
            // does not fit. The flag tells the two apart and carries the stop up through every
            // level.
            if (tooLong != nullptr && *tooLong) return false;
            continue;
        }
        JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (type == nullptr) return false;
        if (!JIXCdrTypeObjectTypeId_equals(&type->property.type_id, id)) continue;
        const char *name = nameOf(type->property.name);
        const size_t length = strlen(name);
        if (static_cast<int64_t>(length) > room) {
            if (tooLong != nullptr) *tooLong = 1;
            return false;
        }
        // The copy starts on the old terminator and brings its own, hence length + 1.
        memcpy(text + strlen(text), name, length + 1);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

JIXCdrBoolean JIXCdrTypeObjectTypeId_is_primitive(JIXCdrTypeObjectTypeKind kind)
{
    return JIXCdrTypeObjectTypeKind_isPrimitive(kind) ? JIX_CDR_TRUE : JIX_CDR_FALSE;
}

JIXCdrBoolean JIXCdrTypeObjectTypeId_equals(const JIXCdrTypeObjectTypeId *a,
                                            const JIXCdrTypeObjectTypeId *b)
{
    // Two null ids are not equal either. The kinds must match before the union is read, since the
    // kind decides which of its members holds the id.
    if (a == nullptr || b == nullptr || a->_d != b->_d) return JIX_CDR_FALSE;
    if (JIXCdrTypeObjectTypeKind_isPrimitive(a->_d)) {
        return a->_u.primitive_type_id == b->_u.primitive_type_id ? JIX_CDR_TRUE : JIX_CDR_FALSE;
    }
    return a->_u.constructed_type_id == b->_u.constructed_type_id ? JIX_CDR_TRUE : JIX_CDR_FALSE;
}

// Lets callers read the common property part without knowing which arm is active. A null result is
// how the walks skip elements that carry no type.
JIXCdrTypeObjectType *JIXCdrTypeObjectTypeLibraryElement_get_type(
    JIXCdrTypeObjectTypeLibraryElement *element)
{
    if (element == nullptr) return nullptr;
    auto &u = element->_u;
    switch (element->_d) {
    case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT: return &u.enumeration_type;
    case JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT: return &u.bitset_type;
    case JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT: return &u.alias_type;
    case JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT: return &u.array_type;
    case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT: return &u.sequence_type;
    case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT: return &u.string_type;
    case JIX_CDR_TYPE_OBJECT_MAP_ELEMENT: return &u.map_type;
    case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT: return &u.union_type;
    case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT: return &u.structure_type;
    case JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT: return &u.annotation_type;
    default: return nullptr; /* a module, or no arm */
    }
}

JIXCdrBoolean JIXCdrTypeObjectTypeLibraryElement_isMutable(
    JIXCdrTypeObjectTypeLibraryElement *element)
{
    if (element == nullptr) return JIX_CDR_FALSE;
    switch (element->_d) {
    case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT:
    case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT:
    case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT:
    case JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT:
        // The result of get_type is used without a null test. This holds because the four kinds
        // listed here all have an arm there, so a kind added to this group needs one too.
        return (JIXCdrTypeObjectTypeLibraryElement_get_type(element)->property.flag &
                JIX_CDR_TYPE_OBJECT_IS_MUTABLE) != 0
                   ? JIX_CDR_TRUE
                   : JIX_CDR_FALSE;
    case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT:
    case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT:
    case JIX_CDR_TYPE_OBJECT_MAP_ELEMENT: return JIX_CDR_TRUE;
    default: return JIX_CDR_FALSE;
    }
}

// With the elements P, a module holding Q, and R, the order of visits is P, Q, R. If an id occurs
// twice, the earlier one in this order wins.
JIXCdrTypeObjectTypeLibraryElement *JIXCdrTypeObjectLibrary_find_type(
    JIXCdrTypeObjectTypeLibrary *library, const JIXCdrTypeObjectTypeId *id)
{
    LibraryDepthGuard guard;
    if (!guard.ok || id == nullptr) return nullptr;
    const int32_t n = elementCount(library);
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        if (e->_d == JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT) {
            JIXCdrTypeObjectTypeLibraryElement *found =
                JIXCdrTypeObjectLibrary_find_type(e->_u.mod.library, id);
            if (found != nullptr) return found;
            continue;
        }
        JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (type != nullptr && JIXCdrTypeObjectTypeId_equals(&type->property.type_id, id)) {
            return e;
        }
    }
    return nullptr;
}

JIXCdrTypeObjectTypeLibraryElement *JIXCdrTypeObjectLibrary_find_type_by_name(
    JIXCdrTypeObjectTypeLibrary *library, const char *name)
{
    if (name == nullptr) return nullptr;
    const int32_t n = elementCount(library);
    for (int32_t i = 0; i < n; ++i) {
        JIXCdrTypeObjectTypeLibraryElement *e = elementAt(library, i);
        JIXCdrTypeObjectType *type = JIXCdrTypeObjectTypeLibraryElement_get_type(e);
        // Modules give a null type and are passed over. A type without a name never matches, not
        // even when an empty name is asked for.
        if (type != nullptr && type->property.name != nullptr &&
            strcmp(type->property.name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

JIXCdrBoolean JIXCdrTypeObject_find_type_resolving_alias(
    JIXCdrTypeObject *typeObject, const JIXCdrTypeObjectTypeId *id,
    JIXCdrTypeObjectTypeId *resolvedId, JIXCdrTypeObjectTypeLibraryElement **element)
{
    static const char *const kContext = "JIXCdrTypeObject_find_type_resolving_alias";
    if (typeObject == nullptr || id == nullptr || resolvedId == nullptr || element == nullptr) {
        return JIX_CDR_FALSE;
    }
    // Answered without a lookup, so this works even when the TypeObject has no library.
    if (JIXCdrTypeObjectTypeKind_isPrimitive(id->_d)) {
        *resolvedId = *id;
        *element = nullptr;
        return JIX_CDR_TRUE;
    }
    /* A chain of distinct aliases cannot be longer than the tree. The tree
     * is counted only when the first alias is followed: most ids name a
     * non-alias type and resolve at step 0, within any bound. */
    int64_t limit = 1;
    // Working on a copy leaves the outputs alone until the result is known, and lets id and
    // resolvedId point to the same object.
    JIXCdrTypeObjectTypeId current = *id;
    // The bound is inclusive because the last step may land on the target instead of an alias. One
    // alias to a primitive, alone in its library, has limit 1 and resolves at step 1. An alias
    // naming itself there is found at steps 0 and 1, and step 2 leaves the loop as a cycle.
    for (int64_t step = 0; step <= limit; ++step) {
        if (step == 1) {
            limit = treeSize(typeObject->library);
            if (step > limit) break;
        }
        if (JIXCdrTypeObjectTypeKind_isPrimitive(current._d)) {
            *resolvedId = current;
            *element = nullptr;
            return JIX_CDR_TRUE;
        }
        JIXCdrTypeObjectTypeLibraryElement *found =
            JIXCdrTypeObjectLibrary_find_type(typeObject->library, &current);
        // Reached at any step, so an alias whose base type is absent from the library fails in the
        // same way as an unknown starting id.
        if (found == nullptr) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, kContext,
                                 &JIX_LOG_ANY_FAILURE_s, "type ID does not exist");
            return JIX_CDR_FALSE;
        }
        if (found->_d != JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT) {
            *resolvedId = current;
            *element = found;
            return JIX_CDR_TRUE;
        }
        current = found->_u.alias_type.base_type;
    }
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_TYPEOBJECT, kContext,
                         &JIX_LOG_ANY_FAILURE_s, "alias cycle");
    return JIX_CDR_FALSE;
}

char *JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(JIXCdrTypeObjectTypeLibrary *library,
                                                            char *buffer, int32_t capacity,
                                                            const JIXCdrTypeObjectTypeId *id)
{
    // A capacity of 0 is accepted and fits only an empty name.
    if (buffer == nullptr || id == nullptr || capacity < 0) return nullptr;
    return qualifiedInto(library, buffer, capacity, id);
}

JIXCdrBoolean JIXCdrTypeObject_get_type_fully_qualified_name(JIXCdrTypeObjectTypeLibrary *library,
                                                             const JIXCdrTypeObjectTypeId *id,
                                                             int *tooLong, char *text, int32_t room)
{
    // The reset comes before the argument test, so the flag is defined on every return. It also
    // matters to the walk: a stale 1 would end it after the first module that lacks the type.
    if (tooLong != nullptr) *tooLong = 0;
    if (text == nullptr || id == nullptr) return JIX_CDR_FALSE;
    return qualifiedAppend(library, id, tooLong, text, room) ? JIX_CDR_TRUE : JIX_CDR_FALSE;
}

JIXCdrBoolean JIXCdrTypeObject_getFullyQualifiedName(JIXCdrTypeObject *typeObject, char *text,
                                                     int32_t room)
{
    if (typeObject == nullptr) return JIX_CDR_FALSE;
    // The local flag makes a name that does not fit stop the whole walk. The caller sees only
    // FALSE and cannot tell this from a type that was not found.
    int tooLong = 0;
    return JIXCdrTypeObject_get_type_fully_qualified_name(
        typeObject->library, &typeObject->the_type, &tooLong, text, room);
}

// Called repeatedly, this splits a qualified name from the left. Outer::Inner::Point yields Outer,
// then Inner, and then NULL with the cursor resting on Point.
char *JIXCdrTypeObject_extractModuleName(const char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    const char *colon = strchr(*cursor, ':');
    if (colon == nullptr) return nullptr;
    // A leading colon gives length 0 and so an empty string, not NULL.
    const size_t length = static_cast<size_t>(colon - *cursor);
    char *name = nullptr;
    // The cursor moves only after the allocation has succeeded, so a failure leaves it in place.
    if (JIXOsapiHeap_allocateString(&name, length) == nullptr) return nullptr;
    memcpy(name, *cursor, length);
    name[length] = '\0';
    /* past the colon and the character after it (the second of "::") */
    *cursor = colon[1] != '\0' ? colon + 2 : colon + 1;
    return name;
}

}  // extern "C"

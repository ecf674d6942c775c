/* JIXXMLObject: the object tree and reference lookup.
 *
 * Design notes:
 * 1. Every child is in both collections of its parent: the name map (which
 *    owns it and decides the order of deletion) and the document-order
 *    list. Names are unique among the children of one object.
 * 2. A reference lookup copies each segment into a work area of
 *    JIXXML_OBJECT_NAME_MAX_LENGTH characters; a longer segment cannot name
 *    any object and is simply not found. Leading "::" pairs and the upward
 *    search are loops, so a long reference cannot deepen the recursion;
 *    only descents recurse, at most once per tree level.
 * 3. The name map and its node allocator are made when the first child is
 *    added, not with the object: most objects of a tree are leaves, and the
 *    allocator's pools are the bulk of an object's heap allocations. Until
 *    then the map is all zeros, holds nothing and is never searched. */
#include "xml/Object.h"

#include "xml/ExtensionClass.h"
#include "xml/InfrastructureImpl.h"
#include "xml/XmlLog.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kInitMarker = 0x7344;
constexpr int32_t kFinalizedMarker = 0x7345;
constexpr char kAnonymousPrefix[] = "anonymous_";
/* Room for "_" and a formatted address after a generated name. */
constexpr int kAnonymousSuffixRoom = 36;

JIXXMLObject *fromChildNode(const REDAInlineListNode *node)
{
    /* childNode is the first field. */
    return node == nullptr
               ? nullptr
               : reinterpret_cast<JIXXMLObject *>(
                     const_cast<REDAInlineListNode *>(node));
}

/* Design note 3: the name map exists once its node allocator does (the
 * allocator's deletion clears createNode). */
bool hasChildIndex(const JIXXMLObject *object)
{
    return object->childDescription.createNode != nullptr;
}

/* Creates the name map of an object about to get its first child.
 * Returns: 1, or 0 (logged) with no map. */
int makeChildIndex(JIXXMLObject *object)
{
    if (!REDASkiplist_newDefaultAllocator(&object->childDescription, 4, 1)) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s,
                              "skiplist description");
        return 0;
    }
    if (!REDASkiplist_init(&object->childrenByName, &object->childDescription,
                           JIXXMLObject_compare, nullptr, 0, 0)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "skiplist");
        REDASkiplist_deleteDefaultAllocator(&object->childDescription);
        return 0;
    }
    return 1;
}

bool startsWithSeparator(const char *text)
{
    return text[0] == ':' && text[1] == ':';
}

/* True when the length characters at text equal the whole of name. */
bool segmentEquals(const char *text, size_t length, const char *name)
{
    return std::strncmp(text, name, length) == 0 && name[length] == '\0';
}

/* Resolves a path below object: every segment names a child of the object
 * reached so far (an empty one the child called ""), also a segment equal
 * to that object's own name; only the object a lookup starts in may be
 * named at the head of its path. So a fully qualified name finds its own
 * object below objects named like their children. Recurses once per tree
 * level. */
JIXXMLObject *descend(JIXXMLObject *object, const char *path)
{
    using jix_xml_detail::findChild;
    const char *separator = std::strstr(path, "::");
    if (separator == nullptr) return findChild(object, path, std::strlen(path));
    JIXXMLObject *child = findChild(object, path, static_cast<size_t>(separator - path));
    return child != nullptr ? descend(child, separator + 2) : nullptr;
}

/* Resolves a reference in start only (steps 2 to 5 of the lookup); the
 * caller does the upward search. The reference may be headed by start's
 * own name; below start it is a path of children (descend): only the
 * reference as a whole may be absolute, so a descent goes on in the child
 * found, never at the root. */
JIXXMLObject *lookUpHere(JIXXMLObject *start, const char *reference)
{
    if (start->root == start && std::strcmp(reference, start->name) == 0) {
        return start;
    }
    const char *separator = std::strstr(reference, "::");
    if (separator != nullptr &&
        segmentEquals(reference, static_cast<size_t>(separator - reference), start->name)) {
        return descend(start, separator + 2);
    }
    return descend(start, reference);
}

}  // namespace

JIXXMLObject *jix_xml_detail::findChild(const JIXXMLObject *object,
                                        const char *name, size_t length)
{
    char area[JIXXML_OBJECT_NAME_MAX_LENGTH + 1];
    if (!hasChildIndex(object) ||
        length > static_cast<size_t>(JIXXML_OBJECT_NAME_MAX_LENGTH)) {
        return nullptr;
    }
    std::memcpy(area, name, length);
    area[length] = '\0';
    JIXXMLObject key;
    key.name = area;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&object->childrenByName, &key);
    return node != nullptr ? static_cast<JIXXMLObject *>(node->userData)
                           : nullptr;
}

/* ------------------------------------------------------------------------
 * Lifecycle */

int JIXXMLObject_initialize(JIXXMLObject *object,
                            JIXXMLExtensionClass *extensionClass,
                            JIXXMLObject *parent, const char *name,
                            const char *baseReference)
{
    if (object->initMarker == kInitMarker) return 1;
    std::memset(object, 0, sizeof *object);
    if (name == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_PRECONDITION_FAILURE_s, "name");
        return 0;
    }
    REDAInlineList_init(&object->children); /* name map: design note 3 */
    object->extensionClass = extensionClass;
    object->root = parent != nullptr ? parent->root : object;
    object->parent = parent;

    const size_t nameLength = std::strlen(name);
    bool ok = true;
    if (nameLength > static_cast<size_t>(JIXXML_OBJECT_NAME_MAX_LENGTH)) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_s, "object name too long");
        ok = false;
    } else if (std::strncmp(name, kAnonymousPrefix,
                            sizeof kAnonymousPrefix - 1) == 0) {
        const int room = static_cast<int>(nameLength) + kAnonymousSuffixRoom;
        if (JIXOsapiHeap_allocateString(&object->name, room) == nullptr) {
            ok = false;
        } else {
            std::snprintf(object->name, static_cast<size_t>(room) + 1, "%s_%p",
                          name, static_cast<void *>(object));
        }
    } else {
        object->name = REDAString_duplicate(name);
        ok = object->name != nullptr;
    }
    if (ok) {
        if (parent == nullptr) {
            object->fullyQualifiedName = REDAString_duplicate("");
            ok = object->fullyQualifiedName != nullptr;
        } else {
            const size_t parentLength = std::strlen(parent->fullyQualifiedName);
            const size_t ownLength = std::strlen(object->name);
            ok = JIXOsapiHeap_allocateString(&object->fullyQualifiedName,
                                             parentLength + 2 + ownLength) !=
                 nullptr;
            if (ok) {
                char *out = object->fullyQualifiedName;
                std::memcpy(out, parent->fullyQualifiedName, parentLength);
                std::memcpy(out + parentLength, "::", 2);
                std::memcpy(out + parentLength + 2, object->name,
                            ownLength + 1);
            }
        }
    }
    if (ok && baseReference != nullptr) {
        object->base = JIXXMLObject_lookUp(
            parent != nullptr ? parent : object, baseReference);
        /* A root has no children yet, so all it can find is itself: an
         * object is never its own base. */
        if (object->base == nullptr || object->base == object) {
            JIXXMLLog_parserError(&JIXXML_LOG_PARSER_BASE_NOT_FOUND_s,
                                  baseReference);
            ok = false;
        }
    }
    if (!ok) {
        JIXOsapiHeap_freeString(object->name);
        JIXOsapiHeap_freeString(object->fullyQualifiedName);
        std::memset(object, 0, sizeof *object);
        return 0;
    }
    object->initMarker = kInitMarker;
    return 1;
}

void JIXXMLObject_finalize(JIXXMLObject *object)
{
    if (object == nullptr || object->initMarker != kInitMarker) return;
    JIXOsapiHeap_freeString(object->name);
    JIXOsapiHeap_freeString(object->fullyQualifiedName);
    object->name = nullptr;
    object->fullyQualifiedName = nullptr;
    if (hasChildIndex(object)) {
        REDASkiplistNode *node =
            REDASkiplist_getFirstNode(&object->childrenByName);
        while (node != nullptr) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            JIXXMLObject *child = static_cast<JIXXMLObject *>(node->userData);
            child->extensionClass->deleteObject(child);
            node = next;
        }
        REDASkiplist_finalize(&object->childrenByName);
        REDASkiplist_deleteDefaultAllocator(&object->childDescription);
    }
    REDAInlineList_init(&object->children);
    object->root = nullptr;
    object->parent = nullptr;
    object->initMarker = kFinalizedMarker;
}

int JIXXMLObject_addChild(JIXXMLObject *parent, JIXXMLObject *child)
{
    if (!hasChildIndex(parent) && !makeChildIndex(parent)) return 0;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&parent->childrenByName, &existed, child, 0,
                                  0) == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_ADD_FAILURE_s, "XML object");
        return 0;
    }
    if (existed) {
        if (JIXXMLLog_parserErrorEnabled()) {
            JIXLog_debug("%s: XML object with name '%s' already exists\n",
                         __func__, child->fullyQualifiedName);
        }
        return 0;
    }
    REDAInlineList_addNodeToBackEA(&parent->children, &child->childNode);
    return 1;
}

/* ------------------------------------------------------------------------
 * Accessors */

const char *JIXXMLObject_getName(const JIXXMLObject *object) { return object->name; }

const char *JIXXMLObject_getFullyQualifiedName(const JIXXMLObject *object)
{
    return object->fullyQualifiedName;
}

JIXXMLObject *JIXXMLObject_getRoot(const JIXXMLObject *object) { return object->root; }

JIXXMLObject *JIXXMLObject_getParent(const JIXXMLObject *object) { return object->parent; }

JIXXMLObject *JIXXMLObject_getBase(const JIXXMLObject *object) { return object->base; }

JIXXMLExtensionClass *JIXXMLObject_getExtensionClass(const JIXXMLObject *object)
{
    return object->extensionClass;
}

const char *JIXXMLObject_getTagName(const JIXXMLObject *object)
{
    return object->extensionClass != nullptr
               ? JIXXMLExtensionClass_getTagName(object->extensionClass)
               : nullptr;
}

JIXXMLObject *JIXXMLObject_getFirstChild(const JIXXMLObject *object)
{
    return fromChildNode(REDAInlineList_getFirst(&object->children));
}

JIXXMLObject *JIXXMLObject_getLastChild(const JIXXMLObject *object)
{
    return fromChildNode(REDAInlineList_getLast(&object->children));
}

int JIXXMLObject_getChildCount(const JIXXMLObject *object)
{
    return object->childrenByName.nodeCount;
}

JIXXMLObject *JIXXMLObject_getNextSibling(const JIXXMLObject *object)
{
    return fromChildNode(REDAInlineListNode_getNext(&object->childNode));
}

JIXXMLObject *JIXXMLObject_getPrevSibling(const JIXXMLObject *object)
{
    if (object->parent == nullptr) return nullptr;
    const REDAInlineListNode *prev =
        REDAInlineListNode_getPrev(&object->childNode);
    if (prev == nullptr || prev == &object->parent->children.sentinel) {
        return nullptr;
    }
    return fromChildNode(prev);
}

namespace {
bool hasTag(const JIXXMLObject *object, const char *tag)
{
    const char *own = JIXXMLObject_getTagName(object);
    return own != nullptr && tag != nullptr && std::strcmp(own, tag) == 0;
}
}  // namespace

JIXXMLObject *JIXXMLObject_getFirstChildWithTag(const JIXXMLObject *object,
                                                const char *tag)
{
    JIXXMLObject *child = JIXXMLObject_getFirstChild(object);
    while (child != nullptr && !hasTag(child, tag)) {
        child = JIXXMLObject_getNextSibling(child);
    }
    return child;
}

JIXXMLObject *JIXXMLObject_getNextSiblingWithTag(const JIXXMLObject *object,
                                                 const char *tag)
{
    JIXXMLObject *sibling = JIXXMLObject_getNextSibling(object);
    while (sibling != nullptr && !hasTag(sibling, tag)) {
        sibling = JIXXMLObject_getNextSibling(sibling);
    }
    return sibling;
}

JIXXMLObject *JIXXMLObject_getPrevSiblingWithTag(const JIXXMLObject *object,
                                                 const char *tag)
{
    JIXXMLObject *sibling = JIXXMLObject_getPrevSibling(object);
    while (sibling != nullptr && !hasTag(sibling, tag)) {
        sibling = JIXXMLObject_getPrevSibling(sibling);
    }
    return sibling;
}

JIXXMLObject *JIXXMLObject_lookUpChild(const JIXXMLObject *object,
                                       const char *name)
{
    JIXXMLObject *child = JIXXMLObject_getFirstChild(object);
    while (child != nullptr && std::strcmp(child->name, name) != 0) {
        child = JIXXMLObject_getNextSibling(child);
    }
    return child;
}

int JIXXMLObject_compare(const void *left, const void *right)
{
    return std::strcmp(static_cast<const JIXXMLObject *>(left)->name,
                       static_cast<const JIXXMLObject *>(right)->name);
}

/* ------------------------------------------------------------------------
 * Reference lookup */

JIXXMLObject *JIXXMLObject_lookUpRef(JIXXMLObject *start,
                                     const char *reference, int searchUp)
{
    if (start == nullptr || reference == nullptr) return nullptr;
    while (startsWithSeparator(reference)) { /* absolute: from the root */
        start = start->root;
        reference += 2;
        searchUp = 0;
    }
    for (JIXXMLObject *at = start; at != nullptr; at = at->parent) {
        JIXXMLObject *found = lookUpHere(at, reference);
        if (found != nullptr || !searchUp) return found;
    }
    return nullptr;
}

JIXXMLObject *JIXXMLObject_lookUp(JIXXMLObject *start, const char *reference)
{
    return JIXXMLObject_lookUpRef(start, reference, 1);
}

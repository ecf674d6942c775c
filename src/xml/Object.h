/* JIXXMLObject: a node of the object tree that the XML parser builds; every
 * element object of an extension class begins with one. Holds the element's
 * name and fully qualified name ("::a::b"; the root's is ""), the tree links,
 * the children by name and in document order, and resolves references
 * (relative, absolute "::..." and upward through enclosing objects).
 * Layer: xml. Threads: none; a tree is built and read by one thread. */
#ifndef XML_OBJECT_H
#define XML_OBJECT_H

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"

#include <cstdint>

struct JIXXMLExtensionClass;

/* Longest object name, in characters. */
constexpr int JIXXML_OBJECT_NAME_MAX_LENGTH = 512;

/* Owned by its extension class's delete object operation (directly or
 * through the finalization of its parent). */
struct JIXXMLObject {
    REDAInlineListNode childNode;      /* place among the parent's children */
    REDAInlineListNode processingNode; /* place in the parser's open objects */
    int32_t initMarker;                /* 0x7344 initialized, 0x7345 after */
    char *fullyQualifiedName;          /* owned; "" for a root */
    char *name;                        /* owned; at most 512 characters
                                        * (plus the suffix of generated names) */
    int32_t reopened;                  /* 1: re-opened by the parser; a failed
                                        * parse never deletes it */
    int32_t included;                  /* 1: read from an included document */
    JIXXMLObject *root;                /* the tree's root; not owned */
    JIXXMLObject *parent;              /* enclosing object or NULL; not owned */
    JIXXMLObject *base;                /* resolved base reference or NULL */
    REDASkiplistDescription childDescription; /* node allocator of the map;
                                        * made with the first child (all
                                        * zeros before) */
    REDASkiplist childrenByName;       /* children ordered by name; owns them;
                                        * all zeros before the first child */
    REDAInlineList children;           /* the same children, document order */
    JIXXMLExtensionClass *extensionClass; /* the class that built it */
};

/* Initializes object as a child-to-be of parent (NULL: a root) named name,
 * resolving baseReference (or none) from parent (or from object itself,
 * which is never taken as its own base).
 * Returns: 1, or 0 (logged) with the record uninitialized; 1 without change
 * when already initialized. Ownership: name is copied; the class and the
 * parent are borrowed. The parser (or the class) links it into parent. */
int JIXXMLObject_initialize(JIXXMLObject *object,
                            JIXXMLExtensionClass *extensionClass,
                            JIXXMLObject *parent, const char *name,
                            const char *baseReference);

/* Frees the names and deletes every child through its class; nothing when
 * not initialized. */
void JIXXMLObject_finalize(JIXXMLObject *object);

/* Links child under parent (by name and at the end of document order),
 * making parent's name map first when child is its first child.
 * Returns: 1, or 0 (logged) when a child of that name exists or memory
 * fails; the child is then not linked. Ownership: parent now owns child. */
int JIXXMLObject_addChild(JIXXMLObject *parent, JIXXMLObject *child);

/* Accessors: each returns the field (borrowed). */
const char *JIXXMLObject_getName(const JIXXMLObject *object);
const char *JIXXMLObject_getFullyQualifiedName(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getRoot(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getParent(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getBase(const JIXXMLObject *object);
JIXXMLExtensionClass *JIXXMLObject_getExtensionClass(const JIXXMLObject *object);
/* Returns: the tag of the object's class, or NULL without a class. */
const char *JIXXMLObject_getTagName(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getFirstChild(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getLastChild(const JIXXMLObject *object);
int JIXXMLObject_getChildCount(const JIXXMLObject *object);
JIXXMLObject *JIXXMLObject_getNextSibling(const JIXXMLObject *object);
/* Returns: the previous sibling; NULL for a root or a first child. */
JIXXMLObject *JIXXMLObject_getPrevSibling(const JIXXMLObject *object);

/* Return: the first object in document order whose class tag is tag,
 * starting at the first child, after object, or before object (walking
 * backwards); NULL when there is none. */
JIXXMLObject *JIXXMLObject_getFirstChildWithTag(const JIXXMLObject *object,
                                                const char *tag);
JIXXMLObject *JIXXMLObject_getNextSiblingWithTag(const JIXXMLObject *object,
                                                 const char *tag);
JIXXMLObject *JIXXMLObject_getPrevSiblingWithTag(const JIXXMLObject *object,
                                                 const char *tag);

/* Returns: the first child in document order named name, or NULL. */
JIXXMLObject *JIXXMLObject_lookUpChild(const JIXXMLObject *object,
                                       const char *name);

/* Returns: strcmp of the names of two objects (the name map's order). */
int JIXXMLObject_compare(const void *left, const void *right);

/* Resolves reference from start: "::..." from the root; otherwise relative
 * to start (a path may begin with start's own name) and, with searchUp,
 * relative to each enclosing object in turn. Never logs.
 * Returns: the object found, or NULL. */
JIXXMLObject *JIXXMLObject_lookUpRef(JIXXMLObject *start,
                                     const char *reference, int searchUp);

/* Returns: JIXXMLObject_lookUpRef(start, reference, 1). */
JIXXMLObject *JIXXMLObject_lookUp(JIXXMLObject *start, const char *reference);

#endif

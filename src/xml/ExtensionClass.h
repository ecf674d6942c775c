/* JIXXMLExtensionClass: what a higher layer registers on the XML parser for
 * one element tag: the operations that create an element's object, receive
 * its classless children and its end, delete it and write it back as XML.
 * Layer: xml. Threads: none inside; used by the thread that owns the parser. */
#ifndef XML_EXTENSIONCLASS_H
#define XML_EXTENSIONCLASS_H

#include <cstdint>

struct JIXXMLContext;
struct JIXXMLObject;
struct JIXXMLSaveContext;
struct JIXXMLExtensionClass;

/* A child element without a class of its own starts inside object. */
typedef void (*JIXXMLExtensionClassOnStartTagFunction)(
    JIXXMLObject *object, const char *tagName, const char **attributes,
    JIXXMLContext *context);
/* The class's own element, or a classless child of it, ends with text. */
typedef void (*JIXXMLExtensionClassOnEndTagFunction)(
    JIXXMLObject *object, const char *tagName, const char *text,
    JIXXMLContext *context);
/* Creates and initializes the element's object; NULL on failure. */
typedef JIXXMLObject *(*JIXXMLExtensionClassNewObjectFunction)(
    JIXXMLExtensionClass *extensionClass, JIXXMLObject *parent,
    const char **attributes, JIXXMLContext *context);
/* Finalizes and frees object with its subtree. */
typedef void (*JIXXMLExtensionClassDeleteObjectFunction)(JIXXMLObject *object);
/* Writes object back as XML. */
typedef void (*JIXXMLExtensionClassSaveFunction)(JIXXMLObject *object,
                                                 JIXXMLSaveContext *out);

/* Owned by its creator, never by the parser it is registered on. */
struct JIXXMLExtensionClass {
    int32_t initMarker;  /* 0x7344 while initialized, 0x7345 after */
    char *tagName;       /* owned copy; the registration key */
    void *userData;      /* the creator's context; not owned */
    int32_t reopenFlag;  /* 1: same-named elements merge into one object */
    int32_t rootFlag;    /* 1: may handle the document's root element */
    JIXXMLExtensionClassOnStartTagFunction onStartTag;     /* may be NULL */
    JIXXMLExtensionClassOnEndTagFunction onEndTag;         /* may be NULL */
    JIXXMLExtensionClassNewObjectFunction newObject;       /* required */
    JIXXMLExtensionClassDeleteObjectFunction deleteObject; /* required */
    JIXXMLExtensionClassSaveFunction save;                 /* may be NULL */
};

/* Creates a class for tagName. Returns: the class, or NULL (logged).
 * Ownership: the caller owns it; JIXXMLExtensionClass_delete frees it. The
 * tag is copied; userData is borrowed. */
JIXXMLExtensionClass *JIXXMLExtensionClass_new(
    const char *tagName, void *userData, int reopenFlag, int rootFlag,
    JIXXMLExtensionClassOnStartTagFunction onStartTag,
    JIXXMLExtensionClassOnEndTagFunction onEndTag,
    JIXXMLExtensionClassNewObjectFunction newObject,
    JIXXMLExtensionClassDeleteObjectFunction deleteObject,
    JIXXMLExtensionClassSaveFunction save);

/* Initializes extensionClass in place as JIXXMLExtensionClass_new does.
 * Returns: 1, or 0 (logged); 1 without change when already initialized. */
int JIXXMLExtensionClass_initialize(
    JIXXMLExtensionClass *extensionClass, const char *tagName, void *userData,
    int reopenFlag, int rootFlag,
    JIXXMLExtensionClassOnStartTagFunction onStartTag,
    JIXXMLExtensionClassOnEndTagFunction onEndTag,
    JIXXMLExtensionClassNewObjectFunction newObject,
    JIXXMLExtensionClassDeleteObjectFunction deleteObject,
    JIXXMLExtensionClassSaveFunction save);

/* Frees the tag copy; nothing when not initialized. */
void JIXXMLExtensionClass_finalize(JIXXMLExtensionClass *extensionClass);

/* Finalizes and frees a class made by JIXXMLExtensionClass_new. */
void JIXXMLExtensionClass_delete(JIXXMLExtensionClass *extensionClass);

/* Returns: the tag the class handles (borrowed). */
const char *JIXXMLExtensionClass_getTagName(
    const JIXXMLExtensionClass *extensionClass);

/* Returns: the user data given at creation. */
void *JIXXMLExtensionClass_getUserData(
    const JIXXMLExtensionClass *extensionClass);

/* Returns: strcmp of the tags of two classes (the registry's order). */
int JIXXMLExtensionClass_compare(const void *left, const void *right);

#endif

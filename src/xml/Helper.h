/* XML helpers: the attribute descriptor that presents an element's
 * attributes with environment references expanded, the readers of expat
 * attribute lists, in-place expansion and trimming of text, and the save
 * context into which objects write themselves back as XML.
 * Layer: xml. Threads: none inside; every record is used by one thread. */
#ifndef XML_HELPER_H
#define XML_HELPER_H

#include <cstdint>
#include <cstdio>

/* Largest text, in characters, that element text and expanded attribute
 * values may hold; buffers handed to the expansion hold one more. */
constexpr int JIXXML_TEXT_MAX_LENGTH = 32767;
/* Attributes the descriptor holds without allocating. */
constexpr int JIXXML_ATTRIBUTE_DESCRIPTOR_INLINE_COUNT = 5;
/* Nested substitutions (a value holding a reference, whose value holds a
 * reference, ...) allowed for one reference of the original text. */
constexpr int JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS = 64;

/* An element's attribute list as the element classes see it. Usually on the
 * stack of the start-tag handler. Lists are expat's form: NULL-terminated
 * alternating name and value pointers. The descriptor references the
 * element's own list exactly when ownedFlags is NULL. */
struct JIXXMLAttributeDescriptor {
    int32_t initMarker;            /* 0x7344 while initialized, 0 after */
    const char **attributeList;    /* the list handed out: the element's own
                                    * (not owned) or one of the arrays below */
    int32_t *ownedFlags;           /* 1 per attribute whose value is an owned
                                    * expanded copy; NULL while referencing */
    const char *inlineList[2 * JIXXML_ATTRIBUTE_DESCRIPTOR_INLINE_COUNT + 1];
    int32_t inlineFlags[JIXXML_ATTRIBUTE_DESCRIPTOR_INLINE_COUNT];
    int32_t inlineInUse;           /* 1 while the inline arrays are the list */
};

/* Output of the save operations: to a file, into a buffer, or nowhere (only
 * counting). Every piece printed follows one three-way rule: written to the
 * file; else printed into the buffer when there is room (cut when it does
 * not fit); else only counted. */
struct JIXXMLSaveContext {
    FILE *file;          /* output stream or NULL; not owned */
    char *buffer;        /* output buffer or NULL; not owned */
    int32_t capacity;    /* buffer size in characters */
    int32_t length;      /* characters written, or that would have been */
    int32_t indentLevel; /* indentation, in steps of 4 blanks */
    int32_t skip;        /* set: the object writers write nothing */
};

/* Initializes descriptor over attributes, expanding "$(NAME)" references in
 * the values into owned copies; copies nothing when no value has one.
 * Returns: 1, or 0 (logged) with the descriptor finalized. A record that is
 * initialized already is left unchanged (1).
 * Ownership: attributes are borrowed and must outlive the descriptor. */
int JIXXMLAttributeDescriptor_initialize(JIXXMLAttributeDescriptor *descriptor,
                                         const char **attributes);

/* Frees the expanded copies and heap arrays; nothing on a record that is
 * not initialized. */
void JIXXMLAttributeDescriptor_finalize(JIXXMLAttributeDescriptor *descriptor);

/* Returns: the list the element classes see (borrowed from the descriptor). */
const char **JIXXMLAttributeDescriptor_getAttributeList(
    const JIXXMLAttributeDescriptor *descriptor);

/* Returns: 1 when the list handed out is the element's own list. */
int JIXXMLAttributeDescriptor_isReferencedAttributeList(
    const JIXXMLAttributeDescriptor *descriptor);

/* Makes room for more attributes, moving to the inline arrays or to heap
 * arrays as the count requires. Returns: 1, or 0 (logged) unchanged. */
int JIXXMLAttributeDescriptor_increaseAttributeListSize(
    JIXXMLAttributeDescriptor *descriptor, int more);

/* Appends the name and value of pair. Returns: 1, or 0 (logged).
 * Ownership: both texts are borrowed; they must outlive the descriptor. */
int JIXXMLAttributeDescriptor_addAttribute(
    JIXXMLAttributeDescriptor *descriptor, const char *pair[2]);

/* Returns: the number of name-value pairs of list (0 for NULL). */
int JIXXMLHelper_getAttributeCount(const char **list);

/* Returns: the value of the first pair named name, or NULL. */
const char *JIXXMLHelper_getAttribute(const char **list, const char *name);

/* Replaces every "$(NAME)" of text in place by the value of the environment
 * variable NAME; values holding references are expanded in turn, up to
 * JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS deep.
 * Returns: text, or NULL (logged, except for a "$(" without ")") with text
 * cut at the failing reference.
 * Requires: text has room for JIXXML_TEXT_MAX_LENGTH characters and NUL. */
char *JIXXMLHelper_expandEnvironmentVariables(char *text);

/* Returns: non-zero when ch is white space in the C library's sense. */
int JIXXMLHelper_isspace(int ch);

/* Removes leading and trailing white space of text in place.
 * Returns: text. */
char *JIXXMLHelper_strTrim(char *text);

/* Clears every field (no file, no buffer, level 0). Returns: 1. */
int JIXXMLSaveContext_initialize(JIXXMLSaveContext *context);

/* Returns: 1; owns nothing to release. */
int JIXXMLSaveContext_finalize(JIXXMLSaveContext *context);

/* Writes 4 blanks per indentation level by the three-way rule. */
void JIXXMLSaveContext_indent(JIXXMLSaveContext *context);

#endif

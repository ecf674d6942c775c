/* JIXXMLDtdParser: the element and attribute-list declarations of a DTD,
 * read through an expat sub-parser of the document's parser, which the XML
 * parser's start and end tag checks consult (see Infrastructure.h). Uses no
 * other module of the XML layer but its log.
 * Layer: xml. Threads: none; used by the parser's thread. */
#ifndef XML_DTD_H
#define XML_DTD_H

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"

#include <expat.h>

#include <cstdint>

/* Entries of the DTD element stack: elements open at once while validating. */
constexpr int JIXXML_DTD_ELEMENT_STACK_SIZE = 128;

/* A declared attribute. Owned by its element's attribute list. */
struct JIXXMLDtdAttribute {
    REDAInlineListNode node; /* place in the element's attributes */
    char *name;              /* owned copy */
    char *type;              /* owned copy of expat's type text */
    char *defaultValue;      /* owned copy or NULL */
    int32_t required;        /* 1 for #REQUIRED and #FIXED */
};

/* Deepest content model (nested groups) a declaration may have. */
constexpr int JIXXML_DTD_CONTENT_MODEL_MAX_DEPTH = 64;

/* A declared element. Owned by the DTD parser's element map. */
struct JIXXMLDtdElement {
    XML_Parser owner;          /* always NULL: the model is the element's
                                * own copy, not expat's (see Dtd.cpp) */
    XML_Content *model;        /* owned copy of expat's content model; its
                                * top name is the element name (the key) */
    REDAInlineList attributes; /* JIXXMLDtdAttribute, declaration order */
};

/* Embedded in the XML parser. */
struct JIXXMLDtdParser {
    int32_t initMarker;   /* 0x7344 initialized, 0x7345 after finalize */
    int32_t errorFlag;    /* set by a declaration that could not be taken */
    XML_Parser subParser; /* the sub-parser while a DTD loads, else NULL */
    REDASkiplistDescription elementDescription; /* node allocator */
    REDASkiplist elements; /* JIXXMLDtdElement by name; owns them */
};

/* Outcome of the start-tag check. */
enum JIXXMLDtdCheck {
    JIXXML_DTD_CHECK_REJECT = -1, /* the parse fails with status 2 */
    JIXXML_DTD_CHECK_SKIP = 0,    /* the element and its contents are ignored */
    JIXXML_DTD_CHECK_ACCEPT = 1
};

/* Initializes the element map. Returns: 1, or 0 (logged); 1 without change
 * when already initialized. */
int JIXXMLDtdParser_initialize(JIXXMLDtdParser *dtdParser);

/* Deletes the declarations and the sub-parser; nothing when not
 * initialized. */
void JIXXMLDtdParser_finalize(JIXXMLDtdParser *dtdParser);

/* Replaces the declarations by those of the fragments (when fragments is
 * not NULL) or of the file fileName (which must be a regular file; it is
 * opened without blocking), read through a sub-parser of
 * *documentParser created with context and freed before returning. The
 * sub-parser runs with no handler but the two declaration handlers and
 * never reads parameter entities. Returns: 1, or 0 (logged).
 * Requires: called from the document parser's external-entity handler. */
int JIXXMLDtdParser_parse(JIXXMLDtdParser *dtdParser,
                          XML_Parser *documentParser, const char *context,
                          int fragmentCount, const char **fragments,
                          const char *fileName);

/* Returns: the declaration named name, or NULL. */
JIXXMLDtdElement *JIXXMLDtdParser_getElement(const JIXXMLDtdParser *dtdParser,
                                             const char *name);

/* Removes and deletes every declaration. */
void JIXXMLDtdParser_deleteElements(JIXXMLDtdParser *dtdParser);

/* Declaration handlers (expat's, with the DTD parser as user data). Each
 * failure logs and sets the error flag; expat is never stopped. */
void JIXXMLDtdParser_onElementDecl(JIXXMLDtdParser *dtdParser,
                                   const char *name, XML_Content *model);
void JIXXMLDtdParser_onAttlistDecl(JIXXMLDtdParser *dtdParser,
                                   const char *elementName,
                                   const char *attributeName, const char *type,
                                   const char *defaultValue, int isRequired);

/* Creates a declaration over model (a copy made by the declaration
 * handler, freed with the declaration). Returns: it, or NULL (logged).
 * Ownership: takes model when it succeeds; owner is not used (NULL). */
JIXXMLDtdElement *JIXXMLDtdElement_new(XML_Content *model, XML_Parser owner);
/* Frees the name copy, the model and the attributes, then the record. */
void JIXXMLDtdElement_delete(JIXXMLDtdElement *element);
/* Appends attribute. Returns: 1. Ownership: element now owns it. */
int JIXXMLDtdElement_addAttribute(JIXXMLDtdElement *element,
                                  JIXXMLDtdAttribute *attribute);
/* Returns: the first declared attribute named name, or NULL. */
JIXXMLDtdAttribute *JIXXMLDtdElement_getAttribute(
    const JIXXMLDtdElement *element, const char *name);
/* Returns: XML_Content_findDescendant on the element's content model. */
XML_Content *JIXXMLDtdElement_findDescendant(const JIXXMLDtdElement *element,
                                             const char *name);
/* Returns: strcmp of the names of two declarations. */
int JIXXMLDtdElement_compare(const void *left, const void *right);

/* Returns: the first child of node, searched in order and through unnamed
 * groups, whose name is name; NULL when there is none. */
XML_Content *XML_Content_findDescendant(const XML_Content *node,
                                        const char *name);

/* Creates an attribute with copies of the texts given. Returns: it, or
 * NULL (logged). */
JIXXMLDtdAttribute *JIXXMLDtdAttribute_new(const char *name, const char *type,
                                           const char *defaultValue,
                                           int isRequired);
/* Frees the copies and the record. */
void JIXXMLDtdAttribute_delete(JIXXMLDtdAttribute *attribute);

#endif

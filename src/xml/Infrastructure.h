/* JIXXMLParser: turns one XML document, read from a file or given as text
 * fragments, into a tree of typed objects through the extension classes
 * registered for its tags. Drives expat; validates against a DTD (the
 * DOCTYPE's external subset or the caller's fragments); expands "$(NAME)"
 * environment references in text and attribute values; names unnamed
 * elements; re-opens same-named elements of classes that ask for it; keeps
 * line numbers right across fragments ("jix-linenumber" instructions).
 * This is the chief header of the XML parser framework: it includes the
 * extension class, object, DTD and helper headers.
 * Layer: xml. Threads: none inside; a parser, its classes and the trees it
 * builds are used by one thread at a time (the caller serializes parses). */
#ifndef XML_INFRASTRUCTURE_H
#define XML_INFRASTRUCTURE_H

#include "xml/Dtd.h"
#include "xml/ExtensionClass.h"
#include "xml/Helper.h"
#include "xml/Object.h"
#include "xml/XmlLog.h"

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"

#include <expat.h>

#include <cstdint>

/* Elements open at once in any document, validated or not: deeper trees
 * would make the recursive deletion and lookups overrun the stack. */
constexpr int JIXXML_MAX_ELEMENT_DEPTH = 256;
/* Bytes of a file handed to expat per call. */
constexpr int JIXXML_FILE_CHUNK_SIZE = 2048;
/* Largest ratio of expanded entity text to input that expat accepts. */
constexpr float JIXXML_MAX_ENTITY_AMPLIFICATION = 100.0f;

/* The context argument of every extension class operation; embedded in
 * the parser. */
struct JIXXMLContext {
    XML_Parser *expatParser; /* where the running parse holds its expat
                              * handle; NULL between parses */
    int32_t errorFlag;       /* set by any failure inside a callback */
    int32_t depth;           /* open elements that passed validation */
    int32_t lineOffset;      /* line-number correction ... */
    int32_t baseLine;        /* ... (see getCurrentLineNumber) */
    void *userData;          /* the caller's pointer of the parse call */
    int32_t status;          /* 1 parsing or failed, 2 validation failure,
                              * 0 after success */
};

/* Created by JIXXMLParser_new or initialized in place (possibly at the
 * start of a larger record). Does not own the registered classes; owns
 * the tree only while a parse builds it. */
struct JIXXMLParser {
    JIXXMLObject *root;           /* tree being built or extended */
    int32_t initMarker;           /* 0x7344 initialized, 0x7345 after */
    JIXXMLDtdParser dtdParser;    /* declarations of the current DTD */
    const char **dtdFragments;    /* the parse call's DTD text; borrowed */
    int32_t dtdFragmentCount;
    JIXXMLDtdElement **dtdElementStack; /* owned array of 128 entries; an
                                         * entry is a declaration or NULL
                                         * for an element being skipped */
    int32_t dtdElementStackDepth;
    int32_t validating;           /* a DTD was loaded for this document */
    int32_t lenient;              /* skip what validation would reject */
    REDASkiplistDescription classDescription; /* node allocator */
    REDASkiplist classes;         /* JIXXMLExtensionClass by tag; borrowed */
    REDAInlineList processingList; /* open objects, outermost first */
    JIXXMLContext context;        /* handed to every class operation */
    char *text;                   /* owned; element text, 32767 + NUL */
    int32_t textLength;           /* characters since the last tag */
    int32_t anonymousCounter;     /* last generated-name number */
    char *lastXmlVersion;         /* owned copy of the root's "version" */
    int32_t includeFlag;          /* copied into every object created */
    int32_t externalSubsetRequested; /* expat asked for the DTD subset in
                                      * this document (accepted once) */
    int32_t rootElementStarted;   /* the document's root element began */
    int32_t rootCreatedByParse;   /* root was made by the running parse (a
                                   * failure deletes it) */
    char *doctypeSystemId;        /* owned copy of the running document's
                                   * DOCTYPE system id; NULL when it names
                                   * none (freed as the parse ends) */
};

/* Returns: lineOffset + expat's current line - baseLine: the line the
 * messages of the class operations cite. */
int JIXXMLContext_getCurrentLineNumber(const JIXXMLContext *context);
/* Makes the current line report as line (the next one as line + 1). */
void JIXXMLContext_setContextLineNumber(JIXXMLContext *context, int line);
/* Lets expat's own line numbers apply again. */
void JIXXMLContext_resetContextLineNumber(JIXXMLContext *context);

/* Creates a parser. Returns: it, or NULL (logged).
 * Ownership: the caller frees it with JIXXMLParser_delete. */
JIXXMLParser *JIXXMLParser_new();
/* Initializes a parser in place. Returns: 1, or 0 (logged) with nothing
 * left allocated; 1 without change when already initialized. */
int JIXXMLParser_initialize(JIXXMLParser *parser);
/* Releases what the parser owns (not the classes, not the tree); nothing
 * when not initialized. */
void JIXXMLParser_finalize(JIXXMLParser *parser);
/* Finalizes and frees a parser made by JIXXMLParser_new. */
void JIXXMLParser_delete(JIXXMLParser *parser);

/* Registers extensionClass under its tag; a tag registered already keeps
 * its class (warning, still 1). Returns: 1, or 0 (logged).
 * Ownership: borrowed; it must outlive its registration. */
int JIXXMLParser_registerExtensionClass(JIXXMLParser *parser,
                                        JIXXMLExtensionClass *extensionClass);
/* Returns: the class that was registered for tagName (not deleted), or
 * NULL. */
JIXXMLExtensionClass *JIXXMLParser_unregisterExtensionClass(
    JIXXMLParser *parser, const char *tagName);
/* Returns: the class registered for exactly tagName, or NULL. */
JIXXMLExtensionClass *JIXXMLParser_findExtensionClass(
    const JIXXMLParser *parser, const char *tagName);

/* Parses the file fileName (blanks and tabs around it ignored) into root
 * (NULL: a new tree), validating against the DOCTYPE's external subset or
 * the dtdFragments; lenient skips what validation rejects instead.
 * Returns: the root object, or NULL (logged; context.status tells 2 for a
 * validation failure from 1). Ownership: the caller owns the tree; free
 * it with JIXXMLParser_freeDOM. Objects created by a failed parse are
 * deleted unless linked below re-opened objects. */
JIXXMLObject *JIXXMLParser_parseFromFile(JIXXMLParser *parser,
                                         const char **dtdFragments,
                                         int dtdFragmentCount,
                                         const char *fileName,
                                         JIXXMLObject *root, void *userData);
JIXXMLObject *JIXXMLParser_parseFromFile_ex(JIXXMLParser *parser,
                                            const char **dtdFragments,
                                            int dtdFragmentCount, int lenient,
                                            const char *fileName,
                                            JIXXMLObject *root,
                                            void *userData);

/* Parses the document made of the fragments in order, as the file form
 * does; expat is never told that the document ended. */
JIXXMLObject *JIXXMLParser_parseFromString(JIXXMLParser *parser,
                                           const char **dtdFragments,
                                           int dtdFragmentCount,
                                           const char **fragments,
                                           int fragmentCount,
                                           JIXXMLObject *root,
                                           void *userData);
JIXXMLObject *JIXXMLParser_parseFromString_ex(JIXXMLParser *parser,
                                              const char **dtdFragments,
                                              int dtdFragmentCount,
                                              int lenient,
                                              const char **fragments,
                                              int fragmentCount,
                                              JIXXMLObject *root,
                                              void *userData);

/* Returns: the parser's root object (borrowed). */
JIXXMLObject *JIXXMLParser_getRoot(const JIXXMLParser *parser);
/* Returns: the "version" of the last document's root element, or NULL. */
const char *JIXXMLParser_getLastXmlVersion(const JIXXMLParser *parser);

/* Deletes object through its class, clearing the parser's root first when
 * it is that object. */
void JIXXMLParser_freeDOM(JIXXMLParser *parser, JIXXMLObject *object);

/* The list of open objects. */
void JIXXMLParser_addObjectToProcessingList(JIXXMLParser *parser,
                                            JIXXMLObject *object);
/* Returns: the innermost open object, or NULL. */
JIXXMLObject *JIXXMLParser_getLastObjectInProcessingList(
    const JIXXMLParser *parser);
/* Unlinks the innermost open object. Returns: it. Requires: the list is
 * not empty. */
JIXXMLObject *JIXXMLParser_removeLastObjectFromProcessingList(
    JIXXMLParser *parser);

/* The expat callbacks (the parser is expat's user data). */
void JIXXMLParser_onStartTag(JIXXMLParser *parser, const char *tag,
                             const char **attributes);
void JIXXMLParser_onEndTag(JIXXMLParser *parser, const char *tag);
void JIXXMLParser_onCharacterData(JIXXMLParser *parser, const char *characters,
                                  int length);
void JIXXMLParser_onProcessingInstruction(JIXXMLParser *parser,
                                          const char *target,
                                          const char *data);
/* Keeps a copy of the DOCTYPE's system id (the only external file the
 * document may name). A failed copy sets the error flag. */
void JIXXMLParser_onStartDoctype(JIXXMLParser *parser, const char *name,
                                 const char *systemId, const char *publicId,
                                 int hasInternalSubset);
/* Loads the DTD when expat asks for the document's subset (once, with no
 * context, before the root element, naming the DOCTYPE's own system id or,
 * without one, none); refuses every other external entity, general or
 * parameter, before any file is opened.
 * Returns: 1 to continue, 0 to fail the document. */
int JIXXMLParser_onExternalEntityRef(XML_Parser expatParser,
                                     const char *context, const char *base,
                                     const char *systemId,
                                     const char *publicId);

/* Checks a start tag against the DTD and pushes the DTD element stack.
 * Returns: the outcome; a rejection has logged and set status 2 and the
 * error flag of the parser's context. */
JIXXMLDtdCheck JIXXMLParser_validateOnStartTag(JIXXMLParser *parser,
                                               const char *tag,
                                               const char **attributes);

/* Pops the DTD element stack at an end tag, checking the element's text
 * (the parser's trimmed, expanded text buffer).
 * Returns: ACCEPT to go on, SKIP for a skipped element's end, REJECT
 * (logged, status 2 and the error flag set). */
JIXXMLDtdCheck JIXXMLParser_validateOnEndTag(JIXXMLParser *parser,
                                             const char *tag);

#endif

/* JIXXMLParser: expat-driven construction of object trees.
 *
 * Design notes:
 * 1. Callbacks never return errors to expat (except the external-entity
 *    handler): they set context.errorFlag, and the start, end and text
 *    callbacks do nothing while it is set; the feeding loops turn the flag
 *    into a failed parse.
 * 2. The processing list holds the open objects, outermost first. An
 *    object is linked into its parent when it is created; the outermost
 *    object becomes the parser's root, when it has none, as its element
 *    ends.
 * 3. A failed parse deletes what it created and nothing else: the
 *    outermost open object unless it was re-opened (the caller's root or a
 *    merged object), and a root this parse created after its element ended
 *    (junk after the root element). Objects linked below re-opened objects
 *    stay in the caller's tree.
 * 4. External entities: expat asks once per document, with no context and
 *    before the root element, for the DTD subset, naming the system id the
 *    DOCTYPE declared (kept by the doctype handler) or none. Every other
 *    request is refused before anything is opened: an external general
 *    entity in content (it has a context), an external parameter entity of
 *    the internal subset (no context either, but a system id the DOCTYPE
 *    did not declare), a second request (no DTD is reloaded while its
 *    declarations are on the element stack).
 * 5. Line numbers: reported line = lineOffset + expat's line - baseLine;
 *    "jix-linenumber" instructions set the pair, END-OF-XML-FRAGMENT clears
 *    it. Both parse forms start without a correction.
 * 6. DTD element stack: a declaration for an accepted element, NULL for an
 *    element being skipped; the first NULL makes everything inside it
 *    skipped (or rejected when not lenient).
 * 7. A string document is handed to expat as one text, its fragments
 *    joined first: expat rescans an unfinished token from its start at
 *    every call, so feeding a long token in many small fragments would take
 *    time quadratic in its length. Joined, a split document also parses
 *    exactly as the same text in one fragment, messages included. */
/* The installed library is built with DTD support; the header declares its
 * amplification limits only when told so. */
#ifndef XML_DTD
#define XML_DTD 1
#endif

#include "xml/Infrastructure.h"

#include "xml/InfrastructureImpl.h"

#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Utility.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "expat 2.4 or later is needed for its entity amplification limits"
#endif

namespace {

// The two marker values tell a live parser from a finalized one. Only kInitMarker makes finalize
// act, so a second finalize does nothing, while initialize rebuilds a record carrying any other
// value.
constexpr int32_t kInitMarker = 0x7344;
constexpr int32_t kFinalizedMarker = 0x7345;
constexpr char kLineNumberTarget[] = "jix-linenumber";
constexpr char kEndOfFragment[] = "END-OF-XML-FRAGMENT";

JIXXMLParser *parserOf(void *userData) { return static_cast<JIXXMLParser *>(userData); }

// The functions from here to onInstruction and onStartDoctype adapt expat's C callback signatures
// to the parser's methods. The userData they cast is the JIXXMLParser that ParseRun::start
// registers with XML_SetUserData, so no callback that uses it may run before that call.
void XMLCALL onStart(void *userData, const XML_Char *tag,
                     const XML_Char **attributes)
{
    JIXXMLParser_onStartTag(parserOf(userData), tag, attributes);
}

void XMLCALL onEnd(void *userData, const XML_Char *tag)
{
    JIXXMLParser_onEndTag(parserOf(userData), tag);
}

void XMLCALL onText(void *userData, const XML_Char *characters, int length)
{
    JIXXMLParser_onCharacterData(parserOf(userData), characters, length);
}

void XMLCALL onInstruction(void *userData, const XML_Char *target,
                           const XML_Char *data)
{
    JIXXMLParser_onProcessingInstruction(parserOf(userData), target, data);
}

void XMLCALL onStartDoctype(void *userData, const XML_Char *name,
                            const XML_Char *systemId, const XML_Char *publicId,
                            int hasInternalSubset)
{
    JIXXMLParser_onStartDoctype(parserOf(userData), name, systemId, publicId,
                                hasInternalSubset);
}

// Expat passes its own parser handle to this handler instead of the user data, so the method it
// forwards to has to fetch the JIXXMLParser back with XML_GetUserData.
int XMLCALL onExternalEntity(XML_Parser expatParser, const XML_Char *context,
                             const XML_Char *base, const XML_Char *systemId,
                             const XML_Char *publicId)
{
    return JIXXMLParser_onExternalEntityRef(expatParser, context, base,
                                            systemId, publicId);
}

// The list links nodes embedded in the objects, so the object is found by stepping back from the
// node by the offset of processingNode. Null is tested first because subtracting the offset from
// it would give a pointer that is neither null nor an object; an empty list therefore reads as "no
// object".
JIXXMLObject *fromProcessingNode(REDAInlineListNode *node)
{
    if (node == nullptr) return nullptr;
    return reinterpret_cast<JIXXMLObject *>(
        reinterpret_cast<char *>(node) - offsetof(JIXXMLObject, processingNode));
}

int currentLine(const JIXXMLParser *parser)
{
    return JIXXMLContext_getCurrentLineNumber(&parser->context);
}

/* Fails the document as invalid: status 2 and the error flag. */
JIXXMLDtdCheck reject(JIXXMLParser *parser)
{
    // The status of a parse starts at 1, becomes 0 in ParseRun::finish and is 2 only after a DTD
    // rejection, which lets a caller tell an invalid document from other failures. The flag makes
    // the start, end and text callbacks idle until the feeding loop or finish sees it.
    parser->context.status = 2;
    parser->context.errorFlag = 1;
    return JIXXML_DTD_CHECK_REJECT;
}

const JIXXMLDtdAttribute *dtdAttributeOf(const REDAInlineListNode *node)
{
    return reinterpret_cast<const JIXXMLDtdAttribute *>(node); /* node is first */
}

/* Sets the error flag after logging a callback failure. */
void failCallback(JIXXMLParser *parser) { parser->context.errorFlag = 1; }

/* Frees whatever part of the parser is built (initialization undo and
 * finalization). */
void releaseParts(JIXXMLParser *parser)
{
    // The skip list is released before the description it was initialized with, the reverse of the
    // order in which initialize builds them. The pointers freed below are set to null so that none
    // of them keeps a stale address in a record that stays in the caller's hands.
    REDASkiplist_finalize(&parser->classes);
    REDASkiplist_deleteDefaultAllocator(&parser->classDescription);
    JIXXMLDtdParser_finalize(&parser->dtdParser);
    JIXOsapiHeap_freeString(parser->text);
    parser->text = nullptr;
    JIXOsapiHeap_freeArray(parser->dtdElementStack);
    parser->dtdElementStack = nullptr;
    JIXOsapiHeap_freeString(parser->lastXmlVersion);
    parser->lastXmlVersion = nullptr;
}

/* The fragments of a string document as one text: the only fragment
 * itself (borrowed), or a heap copy of all of them in order (owned). */
struct JoinedText {
    // While owned is null, text points into a caller's fragment or at a literal, so the fragments
    // must stay valid for as long as the document is being fed. Copying is disabled because two
    // records would free the same owned text.
    const char *text = "";
    size_t length = 0;
    char *owned = nullptr;

    JoinedText() = default;
    JoinedText(const JoinedText &) = delete;
    JoinedText &operator=(const JoinedText &) = delete;
    ~JoinedText() { JIXOsapiHeap_freeString(owned); }

    /* Returns: 1, or 0 (the heap logged) when the copy cannot be made. */
    int join(const char **fragments, int count)
    {
        // The first pass measures and counts, the second copies. NULL and empty fragments count as
        // nothing: {"<a>", NULL, "", "</a>"} gives total 3 + 4 = 7 and nonEmpty 2, so a joined
        // copy "<a></a>" is made.
        size_t total = 0;
        int nonEmpty = 0;
        const char *last = "";
        for (int i = 0; i < count; ++i) {
            const size_t n = fragments[i] != nullptr ? std::strlen(fragments[i]) : 0;
            if (n == 0) continue;
            total += n;
            last = fragments[i];
            ++nonEmpty;
        }
        // With one non-empty fragment nothing is allocated and the caller's text is used directly.
        // With none, last is still the empty literal and length is 0, so the feeding loop makes no
        // call to expat.
        if (nonEmpty <= 1) {
            text = last;
            length = total;
            return 1;
        }
        if (JIXOsapiHeap_allocateString(&owned, total) == nullptr) return 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            if (fragments[i] == nullptr) continue;
            const size_t n = std::strlen(fragments[i]);
            std::memcpy(owned + at, fragments[i], n);
            at += n;
        }
        owned[at] = '\0';
        text = owned;
        length = at;
        return 1;
    }
};

/* Design note 3; operation names the parse call (the debug line's
 * context). */
void unwindFailedParse(JIXXMLParser *parser, JIXXMLObject *rootGiven,
                       const char *operation)
{
    // Works from the innermost open object outwards, and each pass takes one off the list, so the
    // loop ends. Inner objects are only unlinked from the list; the one delete call is for the
    // outermost object, found by the list being empty after its removal.
    while (REDAInlineList_getSize(&parser->processingList) > 0) {
        JIXXMLObject *object = JIXXMLParser_getLastObjectInProcessingList(parser);
        if (object == nullptr) {
            JIXLog_debug("%s: getLast should NOT return NULL\n", operation);
            break;
        }
        // The removal has to come before the delete, because the list node lies inside the object
        // and would be gone with it.
        JIXXMLParser_removeLastObjectFromProcessingList(parser);
        if (REDAInlineList_getSize(&parser->processingList) == 0 &&
            !object->reopened) {
            object->extensionClass->deleteObject(object);
        }
    }
    // Covers a root whose element had already ended, so that it was no longer on the list. The
    // caller's root is put back first, and parser->root never points at the object being deleted.
    if (parser->rootCreatedByParse && parser->root != rootGiven) {
        JIXXMLObject *created = parser->root;
        parser->root = rootGiven;
        created->extensionClass->deleteObject(created);
    }
    parser->rootCreatedByParse = 0;
}

/* One parse call: set-up (steps 1, 3, 5 to 7), feeding, the end checks
 * and the tear-down shared by both forms. Messages name the operation. */
class ParseRun {
public:
    // Resets all per-parse state before any argument is checked, so that fail() works on a
    // consistent parser even when the parse never starts. The parser must be initialized, since
    // its text buffer is written here. What a failed earlier parse left in the flags, depth or
    // line correction cannot reach this one.
    ParseRun(JIXXMLParser *parser, JIXXMLObject *root, void *userData,
             const char *operation)
        : parser_(parser), rootGiven_(root), operation_(operation)
    {
        JIXOsapiHeap_freeString(parser->lastXmlVersion);
        parser->lastXmlVersion = nullptr;
        parser->root = root;
        JIXXMLContext *context = &parser->context;
        // The context holds the address of the handle, not the handle itself: expat_ is still null
        // here and is filled in by start(). Readers of the line number therefore test both the
        // pointer and what it points to.
        context->expatParser = &expat_;
        context->errorFlag = 0;
        context->depth = 0;
        context->lineOffset = 0;
        context->baseLine = 0;
        context->userData = userData;
        context->status = 1;
        parser->textLength = 0;
        parser->text[0] = '\0';
        parser->validating = 0;
        parser->externalSubsetRequested = 0;
        parser->rootElementStarted = 0;
        parser->rootCreatedByParse = 0;
        JIXOsapiHeap_freeString(parser->doctypeSystemId);
        parser->doctypeSystemId = nullptr;
    }

    ~ParseRun()
    {
        if (expat_ != nullptr) XML_ParserFree(expat_);
        parser_->context.expatParser = nullptr;
        parser_->dtdFragments = nullptr;
        parser_->dtdFragmentCount = 0;
        JIXOsapiHeap_freeString(parser_->doctypeSystemId);
        parser_->doctypeSystemId = nullptr;
    }

    ParseRun(const ParseRun &) = delete;
    ParseRun &operator=(const ParseRun &) = delete;

    /* Creates and sets up the expat parser; without a final call
     * (fragments) expat must not hold back a complete token at the end of a
     * chunk. Returns: 1, or 0 (logged). */
    int start(const char **dtdFragments, int dtdFragmentCount, int lenient,
              bool finalCallFollows)
    {
        expat_ = XML_ParserCreate(nullptr);
        if (expat_ == nullptr) {
            JIXXMLLog_parserErrorWithContext(
                operation_, &JIX_LOG_CREATION_FAILURE_s, "XML parser");
            return 0;
        }
        parser_->dtdFragments = dtdFragments;
        parser_->dtdFragmentCount = dtdFragmentCount;
        parser_->lenient = lenient ? 1 : 0;
        parser_->dtdElementStackDepth = 0;
        // These settings must be made before the first byte is fed. Parameter entity parsing makes
        // expat ask for the DTD subset at all.
        bool ok = XML_SetParamEntityParsing(
                      expat_, XML_PARAM_ENTITY_PARSING_ALWAYS) != 0;
        if (!ok) parser_->context.errorFlag = 1;
        // With a foreign DTD announced, expat calls the external entity handler with a null system
        // id even for a document that has no DOCTYPE. This is the way the caller's DTD fragments
        // get in.
        ok = ok && XML_UseForeignDTD(expat_, XML_TRUE) == XML_ERROR_NONE;
        ok = ok && XML_SetBillionLaughsAttackProtectionMaximumAmplification(
                       expat_, JIXXML_MAX_ENTITY_AMPLIFICATION);
        // Expat may postpone an unfinished-looking token at the end of the input until more bytes
        // or a final call arrive. The string form makes no final call, so a last end tag held back
        // this way would never reach onEndTag; the file form does make one and keeps the default.
        ok = ok && (finalCallFollows ||
                    XML_SetReparseDeferralEnabled(expat_, XML_FALSE));
        if (!ok) {
            JIXXMLLog_parserErrorWithContext(operation_, &JIX_LOG_ANY_FAILURE_s,
                                             "initialize parser");
            return 0;
        }
        XML_SetExternalEntityRefHandler(expat_, onExternalEntity);
        XML_SetElementHandler(expat_, onStart, onEnd);
        XML_SetCharacterDataHandler(expat_, onText);
        XML_SetProcessingInstructionHandler(expat_, onInstruction);
        XML_SetStartDoctypeDeclHandler(expat_, onStartDoctype);
        // All callbacks but the external entity handler receive this pointer as userData, so the
        // parser record must stay in place for the whole run.
        XML_SetUserData(expat_, parser_);
        return 1;
    }

    /* Feeds bytes. Returns: 1, or 0 after logging expat's error. */
    int feed(const char *bytes, int length, int final)
    {
        // This reports only what expat itself rejects. A callback that fails leaves the result a
        // success, which is why the callers also test errorFlagSet(). The line logged is expat's
        // own count, without the line number correction.
        if (XML_Parse(expat_, bytes, length, final) != XML_STATUS_ERROR) {
            return 1;
        }
        JIXXMLLog_parserErrorWithContext(
            operation_, &JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
            static_cast<int>(XML_GetCurrentLineNumber(expat_)),
            XML_ErrorString(XML_GetErrorCode(expat_)));
        return 0;
    }

    bool errorFlagSet() const { return parser_->context.errorFlag != 0; }

    /* Ends the document (step 9 and 10): fails with errorRecord and
     * errorArgument when a callback failed, with noRootText when no root
     * object was made. Returns: the root object, or NULL. */
    JIXXMLObject *finish(const JIXLogMessageRecord *errorRecord,
                         const char *errorArgument, const char *noRootText)
    {
        // The flag is tested before the root because the last piece fed is not followed by another
        // pass of the feeding loop; a callback failure in it is caught here. It also has to win
        // over a root that is already set.
        if (errorFlagSet()) {
            JIXXMLLog_parserErrorWithContext(operation_, errorRecord,
                                             errorArgument);
            return fail();
        }
        // The root is set when the outermost element ends, so a string document "<a>" without its
        // end tag, parsed with no root given, fails here and its open object is deleted by the
        // unwinding. With a root given, even an empty string document succeeds and returns that
        // root.
        if (parser_->root == nullptr) {
            JIXXMLLog_parserErrorWithContext(operation_, &JIX_LOG_ANY_s,
                                             noRootText);
            return fail();
        }
        /* A string document may end with elements still open; they are
         * all in the returned tree and are closed with the document. */
        while (REDAInlineList_getSize(&parser_->processingList) > 0) {
            JIXXMLParser_removeLastObjectFromProcessingList(parser_);
        }
        parser_->context.status = 0;
        // From here the tree belongs to the caller, so the mark that would let an unwinding delete
        // it is taken back.
        parser_->rootCreatedByParse = 0;
        return parser_->root;
    }

    // Always returns NULL, so a failing path can unwind and return in one statement. The status is
    // left at 1 or 2, and parser->root is again the root the caller gave, which may be null.
    JIXXMLObject *fail()
    {
        unwindFailedParse(parser_, rootGiven_, operation_);
        return nullptr;
    }

private:
    JIXXMLParser *parser_;
    JIXXMLObject *rootGiven_;
    const char *operation_;
    XML_Parser expat_ = nullptr;
};

}  // namespace

/* ------------------------------------------------------------------------
 * Context */

int JIXXMLContext_getCurrentLineNumber(const JIXXMLContext *context)
{
    int line = 0;
    if (context->expatParser != nullptr && *context->expatParser != nullptr) {
        line = static_cast<int>(XML_GetCurrentLineNumber(*context->expatParser));
    }
    /* Instructions may name any line: compute wide and clamp. */
    int64_t corrected = static_cast<int64_t>(context->lineOffset) + line -
                        context->baseLine;
    if (corrected > INT_MAX) corrected = INT_MAX;
    if (corrected < INT_MIN) corrected = INT_MIN;
    return static_cast<int>(corrected);
}

// Makes the current expat line report as the given line, and the following ones count on from it.
// The base is taken from expat at this moment, so the call must come while expat stands at the
// place being renumbered; without a parser the base is 0.
void JIXXMLContext_setContextLineNumber(JIXXMLContext *context, int line)
{
    context->lineOffset = line;
    context->baseLine = 0;
    if (context->expatParser != nullptr && *context->expatParser != nullptr) {
        context->baseLine =
            static_cast<int>(XML_GetCurrentLineNumber(*context->expatParser));
    }
}

void JIXXMLContext_resetContextLineNumber(JIXXMLContext *context)
{
    context->lineOffset = 0;
    context->baseLine = 0;
}

/* ------------------------------------------------------------------------
 * Lifecycle */

JIXXMLParser *JIXXMLParser_new()
{
    JIXXMLParser *parser = nullptr;
    if (JIXOsapiHeap_allocateStructure(&parser, JIXXMLParser) == nullptr) {
        return nullptr;
    }
    // A failing initialize has already released the parts it built, so only the structure itself
    // is left to free.
    if (!JIXXMLParser_initialize(parser)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "parser");
        JIXOsapiHeap_freeStructure(parser);
        return nullptr;
    }
    return parser;
}

int JIXXMLParser_initialize(JIXXMLParser *parser)
{
    // A record that carries the marker is left exactly as it is, registered classes included. Any
    // other record is cleared first, which drops its old contents without freeing them, so a live
    // parser must be finalized before its marker is touched.
    if (parser->initMarker == kInitMarker) return 1;
    std::memset(parser, 0, sizeof *parser);
    if (!REDASkiplist_newDefaultAllocator(&parser->classDescription, 31, 6)) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s,
                              "error allocating a skip list description");
        return 0;
    }
    if (!REDASkiplist_init(&parser->classes, &parser->classDescription,
                           JIXXMLExtensionClass_compare, nullptr, 0, 0)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "qos skip list");
        releaseParts(parser);
        return 0;
    }
    if (!JIXXMLDtdParser_initialize(&parser->dtdParser)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "DTD parser");
        releaseParts(parser);
        return 0;
    }
    if (JIXOsapiHeap_allocateString(&parser->text, JIXXML_TEXT_MAX_LENGTH) ==
            nullptr ||
        JIXOsapiHeap_allocateArray(&parser->dtdElementStack,
                                   JIXXML_DTD_ELEMENT_STACK_SIZE,
                                   JIXXMLDtdElement *) == nullptr) {
        releaseParts(parser);
        return 0;
    }
    REDAInlineList_init(&parser->processingList);
    // The marker is set last, so finalize ignores a half-built record. That is why the failing
    // paths above call releaseParts themselves.
    parser->initMarker = kInitMarker;
    return 1;
}

void JIXXMLParser_finalize(JIXXMLParser *parser)
{
    if (parser == nullptr || parser->initMarker != kInitMarker) return;
    releaseParts(parser);
    parser->initMarker = kFinalizedMarker;
}

void JIXXMLParser_delete(JIXXMLParser *parser)
{
    if (parser == nullptr) return;
    JIXXMLParser_finalize(parser);
    JIXOsapiHeap_freeStructure(parser);
}

/* ------------------------------------------------------------------------
 * Extension classes */

int JIXXMLParser_registerExtensionClass(JIXXMLParser *parser,
                                        JIXXMLExtensionClass *extensionClass)
{
    // A tag name that is registered already counts as success: the call logs a warning when the
    // log masks allow it and still returns 1, so callers cannot tell the two cases apart by the
    // result.
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&parser->classes, &existed, extensionClass,
                                  0, 0) == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_ASSERT_FAILURE_s, "extension class");
        return 0;
    }
    if (existed && (JIXXMLLog_g_instrumentationMask & JIX_LOG_BIT_WARN) &&
        (JIXXMLLog_g_submoduleMask & JIXXML_SUBMODULE_MASK_PARSER)) {
        JIXLog_debug("%s: Extension class '%s' already exists\n", __func__,
                     extensionClass->tagName);
    }
    return 1;
}

JIXXMLExtensionClass *JIXXMLParser_unregisterExtensionClass(
    JIXXMLParser *parser, const char *tagName)
{
    // Only tagName is filled in the lookup key, here and in findExtensionClass, so the comparison
    // function of the list must not depend on any other field. The const_cast serves the field's
    // type; the key is used for the search only.
    JIXXMLExtensionClass key{};
    key.tagName = const_cast<char *>(tagName);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&parser->classes, &key);
    if (node == nullptr) return nullptr;
    // The class pointer is read out before its node is deleted. The class itself is not deleted
    // here but handed back to the caller, NULL meaning that no such tag was registered.
    JIXXMLExtensionClass *removed =
        static_cast<JIXXMLExtensionClass *>(node->userData);
    REDASkiplist_deleteNode(&parser->classes, node);
    return removed;
}

JIXXMLExtensionClass *JIXXMLParser_findExtensionClass(
    const JIXXMLParser *parser, const char *tagName)
{
    JIXXMLExtensionClass key{};
    key.tagName = const_cast<char *>(tagName);
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&parser->classes, &key);
    return node != nullptr ? static_cast<JIXXMLExtensionClass *>(node->userData)
                           : nullptr;
}

/* ------------------------------------------------------------------------
 * Parsing */

JIXXMLObject *JIXXMLParser_parseFromFile(JIXXMLParser *parser,
                                         const char **dtdFragments,
                                         int dtdFragmentCount,
                                         const char *fileName,
                                         JIXXMLObject *root, void *userData)
{
    // The forms without _ex pass lenient as 0: undeclared tags, undeclared attributes, misplaced
    // elements and unexpected text then fail the parse instead of being passed over.
    return JIXXMLParser_parseFromFile_ex(parser, dtdFragments,
                                         dtdFragmentCount, 0, fileName, root,
                                         userData);
}

JIXXMLObject *JIXXMLParser_parseFromFile_ex(JIXXMLParser *parser,
                                            const char **dtdFragments,
                                            int dtdFragmentCount, int lenient,
                                            const char *fileName,
                                            JIXXMLObject *root, void *userData)
{
    // Declared first, so it is destroyed last: the file is closed and the name freed before the
    // expat parser goes. It also takes effect before the argument check, so even a call with a
    // null fileName clears the last XML version and sets the parser's root.
    ParseRun run(parser, root, userData, __func__);
    if (fileName == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_PRECONDITION_FAILURE_s, "fileName");
        return run.fail();
    }
    // Blanks and tabs around the name are dropped, those inside stay: "  my file.xml \t" opens "my
    // file.xml". The end is trimmed in a copy because the caller's text is const; log messages
    // show the name as it was given.
    const char *begin = fileName;
    while (*begin == ' ' || *begin == '\t') ++begin;
    struct TrimmedName {
        char *text;
        ~TrimmedName() { JIXOsapiHeap_freeString(text); }
    } name{REDAString_duplicate(begin)};
    if (name.text == nullptr) return run.fail();
    for (size_t end = std::strlen(name.text);
         end > 0 && (name.text[end - 1] == ' ' || name.text[end - 1] == '\t');
         --end) {
        name.text[end - 1] = '\0';
    }

    // A local guard closes the file on every return path, including those where the open failed
    // and there is nothing to close.
    struct FileCloser {
        FILE *file;
        ~FileCloser()
        {
            if (file != nullptr) JIXOsapi_fileClose(file);
        }
    } file{JIXOsapi_fileOpen(name.text, "rb")};
    if (file.file == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "open XML file");
        return run.fail();
    }
    if (!run.start(dtdFragments, dtdFragmentCount, lenient, true)) {
        return run.fail();
    }

    char buffer[JIXXML_FILE_CHUNK_SIZE];
    for (;;) {
        // Callback failures do not stop expat, so the flag is looked at before each chunk. The
        // flag raised by the final chunk is left to finish().
        if (run.errorFlagSet()) {
            JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FILE_FAILURE_s,
                                  fileName);
            return run.fail();
        }
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.file);
        if (std::ferror(file.file)) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "read XML file");
            return run.fail();
        }
        // End of file shows only once a read comes up short, so a file whose size is an exact
        // multiple of the buffer ends with a call of 0 bytes and final set. An empty file goes the
        // same way and expat rejects it for having no element.
        const int final = std::feof(file.file) ? 1 : 0;
        if (!run.feed(buffer, static_cast<int>(got), final)) {
            JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FILE_FAILURE_s,
                                  fileName);
            return run.fail();
        }
        if (final) break;
    }
    return run.finish(&JIXXML_LOG_PARSER_PARSE_FILE_FAILURE_s, fileName,
                      "error parsing XML file: there is no extension class to "
                      "manage the root object");
}

JIXXMLObject *JIXXMLParser_parseFromString(JIXXMLParser *parser,
                                           const char **dtdFragments,
                                           int dtdFragmentCount,
                                           const char **fragments,
                                           int fragmentCount,
                                           JIXXMLObject *root, void *userData)
{
    return JIXXMLParser_parseFromString_ex(parser, dtdFragments,
                                           dtdFragmentCount, 0, fragments,
                                           fragmentCount, root, userData);
}

JIXXMLObject *JIXXMLParser_parseFromString_ex(JIXXMLParser *parser,
                                              const char **dtdFragments,
                                              int dtdFragmentCount,
                                              int lenient,
                                              const char **fragments,
                                              int fragmentCount,
                                              JIXXMLObject *root,
                                              void *userData)
{
    ParseRun run(parser, root, userData, __func__);
    // A null array is accepted when the count says there is nothing in it; the document is then
    // empty and the outcome depends on whether a root was given.
    if (fragments == nullptr && fragmentCount > 0) {
        JIXXMLLog_parserError(&JIX_LOG_PRECONDITION_FAILURE_s, "fragments");
        return run.fail();
    }
    if (!run.start(dtdFragments, dtdFragmentCount, lenient, false)) {
        return run.fail();
    }
    /* Design note 7. */
    JoinedText document;
    if (!document.join(fragments, fragmentCount)) return run.fail();
    for (size_t at = 0; at < document.length;) {
        if (run.errorFlagSet()) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_s, "error parsing XML string");
            return run.fail();
        }
        // XML_Parse takes its length as an int, so a longer text is cut into pieces. 3000000000
        // bytes go as 2147483647 and then 852516353; a text of up to INT_MAX bytes is fed in a
        // single call.
        const size_t piece = std::min(document.length - at,
                                      static_cast<size_t>(INT_MAX));
        if (!run.feed(document.text + at, static_cast<int>(piece), 0)) {
            return run.fail();
        }
        at += piece;
    }
    return run.finish(&JIX_LOG_ANY_s, "error parsing XML string",
                      "error parsing XML string: there is not extension class "
                      "to manage the root object");
}

JIXXMLObject *JIXXMLParser_getRoot(const JIXXMLParser *parser) { return parser->root; }

// The text is the "version" attribute of the document's outermost element. It belongs to the
// parser and stays valid until the next parse starts or the parser is finalized; NULL when the
// element had no such attribute.
const char *JIXXMLParser_getLastXmlVersion(const JIXXMLParser *parser)
{
    return parser->lastXmlVersion;
}

void JIXXMLParser_freeDOM(JIXXMLParser *parser, JIXXMLObject *object)
{
    if (object == nullptr) return;
    // The parser's own reference is dropped before the delete so that getRoot does not return a
    // deleted object. Other references, such as the processing list, are not looked at here.
    if (object == parser->root) parser->root = nullptr;
    object->extensionClass->deleteObject(object);
}

// The node is part of the object, so an object can be on the list only once at a time. The back of
// the list is the innermost open object, which the start and end callbacks treat as the current
// parent.
void JIXXMLParser_addObjectToProcessingList(JIXXMLParser *parser,
                                            JIXXMLObject *object)
{
    REDAInlineList_addNodeToBackEA(&parser->processingList,
                                   &object->processingNode);
}

JIXXMLObject *JIXXMLParser_getLastObjectInProcessingList(
    const JIXXMLParser *parser)
{
    return fromProcessingNode(REDAInlineList_getLast(&parser->processingList));
}

JIXXMLObject *JIXXMLParser_removeLastObjectFromProcessingList(
    JIXXMLParser *parser)
{
    // Requires a non-empty list, since the node's address is formed from the object without a null
    // test. Callers check the size or the last object first.
    JIXXMLObject *object = JIXXMLParser_getLastObjectInProcessingList(parser);
    REDAInlineList_removeNodeEA(&parser->processingList,
                                &object->processingNode);
    return object;
}

/* ------------------------------------------------------------------------
 * Callbacks */

void JIXXMLParser_onStartTag(JIXXMLParser *parser, const char *tag,
                             const char **attributes)
{
    JIXXMLContext *context = &parser->context;
    if (context->errorFlag) return;
    // Set before validation, so that any external entity request from here on is refused, even
    // when this element itself is skipped or rejected.
    parser->rootElementStarted = 1;
    // Validation comes before the depth is counted and before any class is called. A skipped
    // element thus leaves context->depth alone, and onEndTag matches this by returning before its
    // decrement.
    if (parser->validating &&
        JIXXMLParser_validateOnStartTag(parser, tag, attributes) !=
            JIXXML_DTD_CHECK_ACCEPT) {
        return;
    }
    if (context->depth >= JIXXML_MAX_ELEMENT_DEPTH) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
                              currentLine(parser), "too many nested elements");
        failCallback(parser);
        return;
    }
    // Text collected before a child element is dropped here, so an element's end call sees only
    // what followed its last child. In "<a>x<b>y</b>z</a>", b ends with "y" and a with "z".
    parser->textLength = 0;
    ++context->depth;
    if (context->depth == 1) {
        // Read from expat's raw list, before any expansion, so a version written as "$(V)" is kept
        // in that form. A copy is needed because the value must outlive this callback.
        const char *version = JIXXMLHelper_getAttribute(attributes, "version");
        if (version != nullptr) {
            JIXOsapiHeap_freeString(parser->lastXmlVersion);
            parser->lastXmlVersion = REDAString_duplicate(version);
            if (parser->lastXmlVersion == nullptr) {
                failCallback(parser);
                return;
            }
        }
    }

    // The zeroed marker matters: initialize takes a record whose marker is set as already built
    // and would leave it unfilled. On failure it has finalized the descriptor itself, so the guard
    // is needed only after success.
    JIXXMLAttributeDescriptor descriptor{};
    if (!JIXXMLAttributeDescriptor_initialize(&descriptor, attributes)) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
                              currentLine(parser),
                              "error initializing JIXXMLAttributeDescriptor");
        failCallback(parser);
        return;
    }
    struct DescriptorFinalizer {
        JIXXMLAttributeDescriptor *descriptor;
        ~DescriptorFinalizer() { JIXXMLAttributeDescriptor_finalize(descriptor); }
    } finalizer{&descriptor};

    JIXXMLExtensionClass *extensionClass =
        JIXXMLParser_findExtensionClass(parser, tag);
    JIXXMLObject *parent = JIXXMLParser_getLastObjectInProcessingList(parser);
    // A tag without a class makes no object and is not put on the list; the innermost open object
    // is told instead. Elements nested in such a tag report to the same object or link below it.
    // With no open object the tag is passed over silently, even as the outermost element.
    if (extensionClass == nullptr) {
        if (parent != nullptr && parent->extensionClass != nullptr &&
            parent->extensionClass->onStartTag != nullptr) {
            parent->extensionClass->onStartTag(
                parent, tag, JIXXMLAttributeDescriptor_getAttributeList(&descriptor),
                context);
        }
        return;
    }
    if (context->depth == 1 && !extensionClass->rootFlag) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
                              currentLine(parser), "Unexpected root tag");
        failCallback(parser);
        return;
    }
    // When a root exists and nothing is open, the element stands for that root: it is opened again
    // instead of a new object being made, and neither its tag nor its attributes are compared with
    // the element's. The reopened mark keeps a failed parse from deleting it as an open object.
    if (parent == nullptr && parser->root != nullptr) {
        parser->root->reopened = 1;
        JIXXMLParser_addObjectToProcessingList(parser, parser->root);
        return;
    }
    /* The expanded name: the one the object is created with. */
    const char *name =
        JIXXMLHelper_getAttribute(JIXXMLAttributeDescriptor_getAttributeList(&descriptor), "name");
    // Lets an element add to an object made earlier. If the parent already holds a child "x" of
    // this tag, a second element with name="x" puts that child back on the list and its contents
    // go below it.
    if (name != nullptr && extensionClass->reopenFlag && parent != nullptr) {
        JIXXMLObject *existing =
            jix_xml_detail::findChild(parent, name, std::strlen(name));
        /* Only an object of this tag: another one would not end with the
         * element and stay open (an object of that name is a duplicate). */
        const char *existingTag = existing != nullptr ? JIXXMLObject_getTagName(existing) : nullptr;
        if (existingTag != nullptr && std::strcmp(existingTag, tag) == 0) {
            existing->reopened = 1;
            JIXXMLParser_addObjectToProcessingList(parser, existing);
            return;
        }
    }
    // Declared outside the if because addAttribute only borrows the text, and newObject reads it
    // through the descriptor after that block has ended.
    char generated[64];
    if (name == nullptr) {
        /* Counted for the parser's life: wraps at the top of its range. */
        parser->anonymousCounter =
            static_cast<int32_t>(static_cast<uint32_t>(parser->anonymousCounter) + 1u);
        std::snprintf(generated, sizeof generated, "anonymous_%p_%d",
                      static_cast<void *>(parser),
                      static_cast<int>(parser->anonymousCounter));
        const char *pair[2] = {"name", generated};
        if (!JIXXMLAttributeDescriptor_addAttribute(&descriptor, pair)) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "ad name attribute");
            failCallback(parser);
            return;
        }
    }
    // The class receives the expanded list, which by now always has a name. It may also return an
    // object that exists already, marked as reopened.
    JIXXMLObject *object = extensionClass->newObject(
        extensionClass, parent,
        JIXXMLAttributeDescriptor_getAttributeList(&descriptor), context);
    if (object == nullptr) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds,
                              currentLine(parser), tag);
        failCallback(parser);
        return;
    }
    object->included = parser->includeFlag;
    // A reopened object is not linked again, and an outermost one has no parent to link to;
    // onEndTag makes that one the root.
    if (!object->reopened && parent != nullptr &&
        !JIXXMLObject_addChild(parent, object)) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
                              currentLine(parser),
                              "XML object could not be added to the DOM");
        failCallback(parser);
        // The object is not on the processing list yet, so the unwinding would not find it and it
        // has to be deleted here. For the same reason the list is extended only after linking has
        // succeeded.
        extensionClass->deleteObject(object);
        return;
    }
    JIXXMLParser_addObjectToProcessingList(parser, object);
}

void JIXXMLParser_onEndTag(JIXXMLParser *parser, const char *tag)
{
    JIXXMLContext *context = &parser->context;
    if (context->errorFlag) return;
    // The text callback writes no terminator, so the text must be ended here before anything reads
    // it. Resetting the length makes the next text start at the front; the characters stay
    // readable until then for the check and the end call below.
    parser->text[parser->textLength] = '\0';
    parser->textLength = 0;
    // Trimming runs before expansion, so blanks that come in with a variable's value are kept. The
    // buffer may be expanded in place because it has room for JIXXML_TEXT_MAX_LENGTH characters.
    JIXXMLHelper_strTrim(parser->text);
    if (parser->text[0] != '\0' && std::strstr(parser->text, "$(") != nullptr &&
        JIXXMLHelper_expandEnvironmentVariables(parser->text) == nullptr) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_INTERNAL_FAILURE_ds,
                              currentLine(parser),
                              "error expanding environment variable");
        failCallback(parser);
        return;
    }
    // This has to follow trimming and expansion, because the DTD check decides by whether
    // parser->text is empty. A skipped element leaves here without an end call and without
    // touching the depth.
    if (parser->validating &&
        JIXXMLParser_validateOnEndTag(parser, tag) != JIXXML_DTD_CHECK_ACCEPT) {
        return;
    }
    JIXXMLObject *object = JIXXMLParser_getLastObjectInProcessingList(parser);
    if (object != nullptr) {
        const char *objectTag = JIXXMLObject_getTagName(object);
        // Tells the end of an element without an object from the end of the open object. With "x"
        // unregistered in "<a><x/></a>", x ends at depth 2 while the last object is a: a stays
        // open and is notified with tag "x". At depth 1 the tag is not decisive, since a reopened
        // root may have another tag than its element.
        const bool classless =
            (objectTag == nullptr || std::strcmp(objectTag, tag) != 0) &&
            context->depth != 1;
        bool notify = true;
        if (!classless) {
            JIXXMLParser_removeLastObjectFromProcessingList(parser);
            // An empty list means that the outermost object has just ended. It becomes the root if
            // there is none, and is marked as created by this parse unless it was reopened, which
            // decides whether a later failure deletes it.
            if (REDAInlineList_getSize(&parser->processingList) == 0) {
                if (parser->root == nullptr) {
                    parser->root = object;
                    parser->rootCreatedByParse = object->reopened ? 0 : 1;
                } else {
                    notify = false; /* the caller's root gets no end call */
                }
            }
        }
        if (notify && object->extensionClass != nullptr &&
            object->extensionClass->onEndTag != nullptr) {
            object->extensionClass->onEndTag(object, tag, parser->text, context);
        }
    }
    // Balances the increment in onStartTag. Failing paths return without it, which does no harm
    // because the flag stops the callbacks and the next parse starts again from 0.
    --context->depth;
}

void JIXXMLParser_onCharacterData(JIXXMLParser *parser, const char *characters,
                                  int length)
{
    JIXXMLContext *context = &parser->context;
    if (context->errorFlag) return;
    // Expat may deliver one text in several calls, so the pieces are appended. The limit is
    // compared by subtraction so that no sum can overflow: with 32000 characters held, 767 more
    // still fit and 768 fail the parse. A piece that does not fit is refused whole, not cut.
    if (length <= JIXXML_TEXT_MAX_LENGTH - parser->textLength) {
        std::memcpy(parser->text + parser->textLength, characters,
                    static_cast<size_t>(length));
        parser->textLength += length;
        return;
    }
    int line = 0;
    if (context->expatParser != nullptr && *context->expatParser != nullptr) {
        line = static_cast<int>(XML_GetCurrentLineNumber(*context->expatParser));
    }
    JIXXMLLog_parserError(&JIXXML_LOG_PARSER_INTERNAL_FAILURE_ds, line,
                          "text too long");
    failCallback(parser);
}

void JIXXMLParser_onProcessingInstruction(JIXXMLParser *parser,
                                          const char *target, const char *data)
{
    if (target == nullptr || data == nullptr ||
        std::strcmp(target, kLineNumberTarget) != 0) {
        return;
    }
    if (std::strcmp(data, kEndOfFragment) == 0) {
        JIXXMLContext_resetContextLineNumber(&parser->context);
        return;
    }
    // A number that cannot be read is logged but does not fail the parse; the correction in force
    // stays as it was.
    int64_t line = 0;
    if (!JIXOsapiUtility_strtoll(data, &line)) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "set line context");
        return;
    }
    if (line < INT_MIN + 1) line = INT_MIN + 1;
    if (line > INT_MAX) line = INT_MAX;
    JIXXMLContext_setContextLineNumber(&parser->context,
                                       static_cast<int>(line - 1));
}

void JIXXMLParser_onStartDoctype(JIXXMLParser *parser, const char *,
                                 const char *systemId, const char *, int)
{
    // Keeps the declared system id so that onExternalEntityRef can tell the DTD subset from other
    // external entities. A failed copy must fail the parse, since the null left behind would read
    // as "no system id declared".
    JIXOsapiHeap_freeString(parser->doctypeSystemId);
    parser->doctypeSystemId = nullptr;
    if (systemId == nullptr) return;
    parser->doctypeSystemId = REDAString_duplicate(systemId);
    if (parser->doctypeSystemId == nullptr) failCallback(parser);
}

int JIXXMLParser_onExternalEntityRef(XML_Parser expatParser,
                                     const char *context, const char *,
                                     const char *systemId, const char *)
{
    JIXXMLParser *parser = parserOf(XML_GetUserData(expatParser));
    // The request must name exactly what the DOCTYPE declared, or nothing when it declared
    // nothing. After a DOCTYPE with "a.dtd", a request for "a.dtd" matches, while one for "b.ent"
    // or one without an id does not.
    const bool declaredSubset =
        systemId == nullptr
            ? parser->doctypeSystemId == nullptr
            : parser->doctypeSystemId != nullptr &&
                  std::strcmp(systemId, parser->doctypeSystemId) == 0;
    if (context != nullptr || !declaredSubset ||
        parser->externalSubsetRequested || parser->rootElementStarted) {
        JIXXMLLog_parserError(&JIXXML_LOG_PARSER_PARSE_FAILURE_ds,
                              currentLine(parser),
                              "external entity reference refused");
        // Returning 0 makes expat stop with an external entity error, so the parse fails through
        // feed() and the error flag is not needed.
        return 0;
    }
    // Set before loading, so a further request that reaches this handler for the same parser while
    // the DTD is being read is refused too.
    parser->externalSubsetRequested = 1;
    // With neither a declared subset nor fragments from the caller there is nothing to check
    // against, so the document is parsed without validation.
    if (systemId == nullptr &&
        (parser->dtdFragments == nullptr || parser->dtdFragmentCount < 1)) {
        parser->validating = 0;
        return 1;
    }
    // A declared system id takes precedence: the caller's fragments are then not used at all. They
    // serve only documents that declare none.
    const int loaded =
        systemId != nullptr
            ? JIXXMLDtdParser_parse(&parser->dtdParser,
                                    parser->context.expatParser, context, 0,
                                    nullptr, systemId)
            : JIXXMLDtdParser_parse(&parser->dtdParser,
                                    parser->context.expatParser, context,
                                    parser->dtdFragmentCount,
                                    parser->dtdFragments, nullptr);
    if (!loaded) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "parse DTD");
        return 0;
    }
    parser->validating = 1;
    return 1;
}

/* ------------------------------------------------------------------------
 * DTD checks (design note 6) */

JIXXMLDtdCheck JIXXMLParser_validateOnStartTag(JIXXMLParser *parser,
                                               const char *tag,
                                               const char **attributes)
{
    // Every path that does not end early in a rejection pushes one stack entry, which
    // validateOnEndTag pops. In lenient mode, with x undeclared, "<a><x><b/></x></a>" gives the
    // stack a, then a NULL, then a NULL NULL; b is skipped because of x, whether it is declared or
    // not.
    const int line = JIXXMLContext_getCurrentLineNumber(&parser->context);
    const int depth = parser->dtdElementStackDepth;
    JIXXMLDtdElement *element = nullptr;
    JIXXMLDtdCheck outcome = JIXXML_DTD_CHECK_ACCEPT;

    if (depth > 0 && parser->dtdElementStack[depth - 1] == nullptr) {
        outcome = parser->lenient ? JIXXML_DTD_CHECK_SKIP
                                  : JIXXML_DTD_CHECK_REJECT;
    } else {
        element = JIXXMLDtdParser_getElement(&parser->dtdParser, tag);
        if (element == nullptr) {
            if (parser->lenient) {
                outcome = JIXXML_DTD_CHECK_SKIP;
            } else {
                JIXXMLLog_parserError(
                    &JIXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds, line, tag);
                return reject(parser);
            }
        } else {
            // Lenient mode lets undeclared attributes pass and they reach the element's class like
            // the others. The list alternates names and values, hence the step of 2.
            if (!parser->lenient) {
                for (int i = 0; attributes[i] != nullptr; i += 2) {
                    if (JIXXMLDtdElement_getAttribute(element, attributes[i]) ==
                        nullptr) {
                        JIXXMLLog_parserError(
                            &JIXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds,
                            line, attributes[i]);
                        return reject(parser);
                    }
                }
            }
            // Required attributes are demanded in both modes, and before the element's place is
            // checked, so leniency does not excuse a missing one on a declared element.
            for (REDAInlineListNode *node =
                     REDAInlineList_getFirst(&element->attributes);
                 node != nullptr; node = REDAInlineListNode_getNext(node)) {
                const JIXXMLDtdAttribute *declared = dtdAttributeOf(node);
                if (declared->required &&
                    JIXXMLHelper_getAttribute(attributes, declared->name) ==
                        nullptr) {
                    JIXXMLLog_parserError(
                        &JIXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds, line,
                        declared->name);
                    return reject(parser);
                }
            }
            // The parent's declaration must allow the tag. The outermost element has no parent on
            // the stack, so any declared element passes as the document's root.
            if (depth > 0 &&
                JIXXMLDtdElement_findDescendant(
                    parser->dtdElementStack[depth - 1], tag) == nullptr) {
                if (parser->lenient) {
                    outcome = JIXXML_DTD_CHECK_SKIP;
                    element = nullptr;
                } else {
                    JIXXMLLog_parserError(
                        &JIXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds, line,
                        tag);
                    return reject(parser);
                }
            }
        }
    }
    // Checked before the push, which would otherwise write past the array. Skipped elements take
    // an entry as well, so this also bounds their nesting, which the depth limit in onStartTag
    // does not see.
    if (depth >= JIXXML_DTD_ELEMENT_STACK_SIZE) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_s, "DTD element stack is full");
        return reject(parser);
    }
    if (outcome == JIXXML_DTD_CHECK_REJECT) element = nullptr;
    parser->dtdElementStack[parser->dtdElementStackDepth++] =
        outcome == JIXXML_DTD_CHECK_ACCEPT ? element : nullptr;
    return outcome == JIXXML_DTD_CHECK_REJECT ? reject(parser) : outcome;
}

JIXXMLDtdCheck JIXXMLParser_validateOnEndTag(JIXXMLParser *parser,
                                             const char *tag)
{
    if (parser->dtdElementStackDepth <= 0) return JIXXML_DTD_CHECK_ACCEPT;
    // The entry pushed at the start tag decides, without a second lookup by tag. NULL means that
    // the start was not accepted, so the end is given the same treatment.
    JIXXMLDtdElement *element =
        parser->dtdElementStack[--parser->dtdElementStackDepth];
    if (element == nullptr) {
        return parser->lenient ? JIXXML_DTD_CHECK_SKIP : reject(parser);
    }
    // Expat classes "(#PCDATA)" as mixed, so such elements and ANY may hold text. For an element
    // declared with child elements only, or as EMPTY, "hi" before the end tag rejects the
    // document, while white space has already been trimmed away and passes. Lenient mode lets the
    // text through.
    if (!parser->lenient && parser->text[0] != '\0' &&
        element->model->type != XML_CTYPE_ANY &&
        element->model->type != XML_CTYPE_MIXED) {
        JIXXMLLog_parserError(
            &JIXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds,
            JIXXMLContext_getCurrentLineNumber(&parser->context), tag);
        return reject(parser);
    }
    return JIXXML_DTD_CHECK_ACCEPT;
}

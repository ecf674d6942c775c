/* JIXXMLDtdParser: DTD declarations (the checks that use them run in the
 * parser module).
 *
 * Design notes:
 * 1. Expat's sub-parser keeps accounting its memory against the document's
 *    parser, which is freed at the end of every parse; a content model or
 *    sub-parser freed after that would reach freed memory. So each content
 *    model is copied into the heap as it is declared (and expat's freed at
 *    once), and the sub-parser is freed before the load returns, while the
 *    document's parser is alive; the declarations stay until the next load
 *    or finalization. Copies deeper than JIXXML_DTD_CONTENT_MODEL_MAX_DEPTH
 *    are refused, which also bounds the recursive model search.
 * 2. A sub-parser inherits every handler of the document's parser, whose
 *    user data it would then hand the DTD parser; all of them are cleared
 *    and parameter entities are never read, so reading a DTD runs nothing
 *    but the two declaration handlers and opens no other file.
 * 3. A DTD file is opened without blocking and read only when it is a
 *    regular file. */
#include "xml/Dtd.h"

#include "xml/XmlLog.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Any marker other than kInitMarker counts as not initialized, so a finalized parser can be
// initialized again and finalizing twice does nothing the second time.
constexpr int32_t kInitMarker = 0x7344;
constexpr int32_t kFinalizedMarker = 0x7345;
constexpr int kChunkSize = 2048;

JIXXMLDtdAttribute *fromNode(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXXMLDtdAttribute *>(node); /* node is first */
}

/* Frees the names and children below node (not node itself). */
void freeModelBelow(XML_Content *node)
{
    JIXOsapiHeap_freeString(node->name);
    node->name = nullptr;
    // Works on half-built copies too: children that copyModelInto never reached are still
    // zero-filled, so they have no names or children to release.
    for (unsigned i = 0; node->children != nullptr && i < node->numchildren;
         ++i) {
        freeModelBelow(&node->children[i]);
    }
    JIXOsapiHeap_freeArray(node->children);
    node->children = nullptr;
    node->numchildren = 0;
}

/* Copies source into target (zero-filled). Returns: 1, or 0 with what was
 * copied left for freeModelBelow and *tooDeep set when the nesting was the
 * reason (memory failures are logged by the heap). */
int copyModelInto(XML_Content *target, const XML_Content *source, int depth,
                  bool *tooDeep)
{
    // The top node has depth 0 and a node at exactly the maximum is still accepted. In (a,(b|c))
    // the sequence is at depth 0, a and the choice at 1, b and c at 2.
    if (depth > JIXXML_DTD_CONTENT_MODEL_MAX_DEPTH) {
        *tooDeep = true;
        return 0;
    }
    target->type = source->type;
    target->quant = source->quant;
    // Expat names only the element nodes of a model; sequence and choice groups have a NULL name,
    // and the copy keeps it NULL because XML_Content_findDescendant tells groups from elements by
    // it.
    if (source->name != nullptr &&
        (target->name = REDAString_duplicate(source->name)) == nullptr) {
        return 0;
    }
    if (source->numchildren == 0) return 1;
    if (JIXOsapiHeap_allocateArray(&target->children, source->numchildren,
                                   XML_Content) == nullptr) {
        return 0;
    }
    // Set only once the array exists and before the children are filled, so that after a failure
    // in the middle freeModelBelow walks the whole array and frees the part already copied.
    target->numchildren = source->numchildren;
    for (unsigned i = 0; i < source->numchildren; ++i) {
        if (!copyModelInto(&target->children[i], &source->children[i],
                           depth + 1, tooDeep)) {
            return 0;
        }
    }
    return 1;
}

/* Returns: a heap copy of model whose top name is name, or NULL (see
 * copyModelInto). */
XML_Content *copyModel(const XML_Content *model, const char *name,
                       bool *tooDeep)
{
    XML_Content *copy = nullptr;
    if (JIXOsapiHeap_allocateStructure(&copy, XML_Content) == nullptr) {
        return nullptr;
    }
    // The top node of expat's model is unnamed, so it gets the element's name here: for <!ELEMENT
    // a (b,c)> the copied sequence is called a. JIXXMLDtdElement_compare orders elements by that
    // name and would read NULL without it.
    if (!copyModelInto(copy, model, 0, tooDeep) ||
        (copy->name == nullptr &&
         (copy->name = REDAString_duplicate(name)) == nullptr)) {
        freeModelBelow(copy);
        JIXOsapiHeap_freeStructure(copy);
        return nullptr;
    }
    return copy;
}

// Expat calls this with the user data set in JIXXMLDtdParser_parse, which must therefore be the
// DTD parser and not the document parser's own user data.
void XMLCALL onElementDecl(void *userData, const XML_Char *name,
                           XML_Content *model)
{
    JIXXMLDtdParser_onElementDecl(static_cast<JIXXMLDtdParser *>(userData),
                                  name, model);
}

void XMLCALL onAttlistDecl(void *userData, const XML_Char *elementName,
                           const XML_Char *attributeName, const XML_Char *type,
                           const XML_Char *defaultValue, int isRequired)
{
    JIXXMLDtdParser_onAttlistDecl(static_cast<JIXXMLDtdParser *>(userData),
                                  elementName, attributeName, type,
                                  defaultValue, isRequired);
}

/* Feeds the DTD text to the sub-parser in chunks of at most 2048. */
class DtdSource {
public:
    // Borrows the file and the fragments; the caller closes or frees them. A file takes
    // precedence, a NULL fragment reads as empty text, and rest_ stays NULL only when there is no
    // fragment at all.
    DtdSource(FILE *file, const char **fragments, int count)
        : file_(file), fragments_(fragments), count_(count)
    {
        if (fragments_ != nullptr && count_ > 0) {
            rest_ = fragments_[0] != nullptr ? fragments_[0] : "";
        }
    }

    /* Takes the next chunk. Returns: 1, or 0 on a read error. */
    int next(const char **chunk, int *length, int *final)
    {
        if (file_ != nullptr) {
            // End of file shows only when a read runs into it. A file of exactly 2048 bytes gives
            // one full chunk that is not final, then an empty final one, which expat accepts as
            // the end of the text.
            size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
            // A short count alone does not tell an error from the end of the file; taking an error
            // for the end would accept a truncated DTD.
            if (std::ferror(file_)) return 0;
            *chunk = buffer_;
            *length = static_cast<int>(got);
            *final = std::feof(file_) ? 1 : 0;
            return 1;
        }
        if (rest_ == nullptr) { /* no fragment at all */
            *chunk = "";
            *length = 0;
            *final = 1;
            return 1;
        }
        const size_t remaining = std::strlen(rest_);
        *chunk = rest_;
        // True from 2048 characters on, so a fragment of 5000 goes out as 2048, 2048 and 904. One
        // of exactly 2048 leaves rest_ at its terminator, and the next call returns an empty chunk
        // before moving on.
        if (remaining > kChunkSize - 1) {
            *length = kChunkSize;
            *final = 0;
            rest_ += kChunkSize;
            return 1;
        }
        *length = static_cast<int>(remaining);
        // Only the end of the last fragment is final. Fragments are joined without a separator, so
        // a declaration may begin in one and end in the next.
        ++current_;
        *final = current_ >= count_ ? 1 : 0;
        if (!*final) {
            rest_ = fragments_[current_] != nullptr ? fragments_[current_] : "";
        }
        return 1;
    }

private:
    FILE *file_;
    const char **fragments_;
    int count_;
    int current_ = 0;
    const char *rest_ = nullptr;
    // Overwritten by each read, so a chunk taken from a file is valid only until the next call;
    // chunks of fragments point straight into the caller's strings.
    char buffer_[kChunkSize];
};

/* Opens path for reading when it is a regular file. The open does not
 * block (a FIFO or a terminal named as the DTD would otherwise hold the
 * parse for good) and follows no controlling-terminal rules.
 * Returns: the stream, or NULL for a missing, unreadable or not regular
 * file. */
FILE *openRegularFile(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status;
    // The check is made on the open descriptor and not on the path, so the file examined is the
    // one that is read even when the path is replaced in between.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

/* ------------------------------------------------------------------------
 * DTD parser */

int JIXXMLDtdParser_initialize(JIXXMLDtdParser *dtdParser)
{
    // A second call on an initialized parser keeps its declarations and reports success. Otherwise
    // the structure may hold anything, which is why it is cleared before use.
    if (dtdParser->initMarker == kInitMarker) return 1;
    std::memset(dtdParser, 0, sizeof *dtdParser);
    if (!REDASkiplist_newDefaultAllocator(&dtdParser->elementDescription, 31,
                                          6)) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s,
                              "skip list description");
        return 0;
    }
    if (!REDASkiplist_init(&dtdParser->elements,
                           &dtdParser->elementDescription,
                           JIXXMLDtdElement_compare, nullptr, 0, 0)) {
        JIXXMLLog_parserError(&JIX_LOG_INIT_FAILURE_s, "element list");
        REDASkiplist_deleteDefaultAllocator(&dtdParser->elementDescription);
        return 0;
    }
    // Set last, so that after a failed initialization JIXXMLDtdParser_finalize returns at once and
    // does not touch a list that was never set up.
    dtdParser->initMarker = kInitMarker;
    return 1;
}

void JIXXMLDtdParser_finalize(JIXXMLDtdParser *dtdParser)
{
    if (dtdParser->initMarker != kInitMarker) return;
    // The elements go first because finalizing the list does not free the records its nodes point
    // to; the description goes last because the list was built on it.
    JIXXMLDtdParser_deleteElements(dtdParser);
    REDASkiplist_finalize(&dtdParser->elements);
    REDASkiplist_deleteDefaultAllocator(&dtdParser->elementDescription);
    dtdParser->initMarker = kFinalizedMarker;
}

// Needs an initialized parser. The old declarations are dropped before anything can fail, so a
// failed load does not bring them back; those read before the error stay until the next load or
// finalization. Fragments, when given, win over fileName.
int JIXXMLDtdParser_parse(JIXXMLDtdParser *dtdParser,
                          XML_Parser *documentParser, const char *context,
                          int fragmentCount, const char **fragments,
                          const char *fileName)
{
    JIXXMLDtdParser_deleteElements(dtdParser);
    FILE *file = nullptr;
    if (fragments == nullptr) {
        file = fileName != nullptr ? openRegularFile(fileName) : nullptr;
        if (file == nullptr) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "open DTD file");
            return 0;
        }
    }
    // These two guards cover every return below. They run in reverse order of declaration: the
    // sub-parser is freed first, then the file is closed.
    struct FileCloser {
        FILE *file;
        ~FileCloser()
        {
            if (file != nullptr) std::fclose(file);
        }
    } closer{file};

    XML_Parser sub = XML_ExternalEntityParserCreate(*documentParser, context,
                                                    nullptr);
    if (sub == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s, "XML parser");
        return 0;
    }
    // Must be set before any text is parsed: JIXXMLDtdParser_onElementDecl releases expat's models
    // through this field.
    dtdParser->subParser = sub;
    struct SubParserFree { /* design note 1 */
        JIXXMLDtdParser *dtdParser;
        ~SubParserFree()
        {
            XML_ParserFree(dtdParser->subParser);
            dtdParser->subParser = nullptr;
        }
    } subParserFree{dtdParser};
    /* Design note 2. */
    XML_SetElementHandler(sub, nullptr, nullptr);
    XML_SetCharacterDataHandler(sub, nullptr);
    XML_SetProcessingInstructionHandler(sub, nullptr);
    XML_SetExternalEntityRefHandler(sub, nullptr);
    XML_SetStartDoctypeDeclHandler(sub, nullptr);
    XML_SetParamEntityParsing(sub, XML_PARAM_ENTITY_PARSING_NEVER);

    dtdParser->errorFlag = 0;
    // Replaces the user data inherited from the document's parser, which the two handlers below
    // would otherwise cast to a DTD parser.
    XML_SetUserData(sub, dtdParser);
    XML_SetElementDeclHandler(sub, onElementDecl);
    XML_SetAttlistDeclHandler(sub, onAttlistDecl);

    DtdSource source(file, fragments, fragmentCount);
    for (;;) {
        // The declaration handlers return nothing to expat, so they report failure through
        // errorFlag. The rest of the current chunk is still parsed after an error; the load stops
        // here before the next one is read.
        if (dtdParser->errorFlag) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "read DTD file");
            return 0;
        }
        const char *chunk = nullptr;
        int length = 0;
        int final = 0;
        if (!source.next(&chunk, &length, &final)) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s,
                                  "read configuration file");
            return 0;
        }
        if (XML_Parse(sub, chunk, length, final) == XML_STATUS_ERROR) {
            JIXXMLLog_parserError(
                &JIXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds,
                static_cast<int>(XML_GetCurrentLineNumber(sub)),
                XML_ErrorString(XML_GetErrorCode(sub)));
            return 0;
        }
        if (final) {
            // The loop ends on the final chunk without coming back to the check at its top, so an
            // error raised by the last declarations has to be caught here.
            if (dtdParser->errorFlag) {
                JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "read DTD file");
                return 0;
            }
            return 1;
        }
    }
}

// Searches with a key built on the stack. Comparison reads nothing but model->name, so the other
// fields can stay zero, and the name is only read despite the cast. The element returned still
// belongs to the parser.
JIXXMLDtdElement *JIXXMLDtdParser_getElement(const JIXXMLDtdParser *dtdParser,
                                             const char *name)
{
    XML_Content keyModel{};
    keyModel.name = const_cast<XML_Char *>(name);
    JIXXMLDtdElement key{};
    key.model = &keyModel;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&dtdParser->elements, &key);
    return node != nullptr ? static_cast<JIXXMLDtdElement *>(node->userData)
                           : nullptr;
}

void JIXXMLDtdParser_deleteElements(JIXXMLDtdParser *dtdParser)
{
    REDASkiplistNode *first;
    while ((first = REDASkiplist_getFirstNode(&dtdParser->elements)) != nullptr) {
        JIXXMLDtdElement *element =
            static_cast<JIXXMLDtdElement *>(first->userData);
        // The element serves as the search key for its own node, so it must stay intact until the
        // node is out of the list; deleting it first would make the comparison read freed memory.
        REDASkiplistNode *node =
            REDASkiplist_removeNodeEA(&dtdParser->elements, element);
        REDASkiplist_deleteNode(&dtdParser->elements, node);
        JIXXMLDtdElement_delete(element);
    }
}

// Expat hands over ownership of model with the call, so every path has to release it through the
// sub-parser, also the ones that reject the declaration.
void JIXXMLDtdParser_onElementDecl(JIXXMLDtdParser *dtdParser,
                                   const char *name, XML_Content *model)
{
    XML_Parser sub = dtdParser->subParser;
    if (name == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_PRECONDITION_FAILURE);
        XML_FreeContentModel(sub, model);
        dtdParser->errorFlag = 1;
        return;
    }
    // The first declaration of an element is kept, but a second one sets the flag and so fails the
    // whole load.
    if (JIXXMLDtdParser_getElement(dtdParser, name) != nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_ss,
                              "Element already exists: ", name);
        XML_FreeContentModel(sub, model);
        dtdParser->errorFlag = 1;
        return;
    }
    bool tooDeep = false;
    XML_Content *copy = copyModel(model, name, &tooDeep);
    // Done before the copy is checked, so this one call covers success and failure alike; from
    // here on only the heap copy is used.
    XML_FreeContentModel(sub, model);
    if (copy == nullptr) {
        if (tooDeep) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s,
                                  "content model nested too deep");
        }
        dtdParser->errorFlag = 1;
        return;
    }
    JIXXMLDtdElement *element = JIXXMLDtdElement_new(copy, nullptr);
    if (element == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s, "element");
        // No element took over the copy, so it is freed by hand. In the later failure the element
        // already owns it and JIXXMLDtdElement_delete releases both.
        freeModelBelow(copy);
        JIXOsapiHeap_freeStructure(copy);
        dtdParser->errorFlag = 1;
        return;
    }
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&dtdParser->elements, &existed, element, 0,
                                  0) == nullptr ||
        existed) {
        JIXXMLLog_parserError(&JIX_LOG_ADD_FAILURE_s, "element");
        JIXXMLDtdElement_delete(element);
        dtdParser->errorFlag = 1;
    }
}

// Expat calls this once per attribute, so an ATTLIST with two attributes arrives as two calls. The
// element must already be declared: an ATTLIST that comes before its ELEMENT fails the load.
void JIXXMLDtdParser_onAttlistDecl(JIXXMLDtdParser *dtdParser,
                                   const char *elementName,
                                   const char *attributeName, const char *type,
                                   const char *defaultValue, int isRequired)
{
    JIXXMLDtdElement *element =
        elementName != nullptr
            ? JIXXMLDtdParser_getElement(dtdParser, elementName)
            : nullptr;
    if (element == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "Element not found");
        dtdParser->errorFlag = 1;
        return;
    }
    JIXXMLDtdAttribute *attribute =
        JIXXMLDtdAttribute_new(attributeName, type, defaultValue, isRequired);
    if (attribute == nullptr) {
        JIXXMLLog_parserError(&JIX_LOG_CREATION_FAILURE_s, "attribute");
        dtdParser->errorFlag = 1;
        return;
    }
    JIXXMLDtdElement_addAttribute(element, attribute);
}

/* ------------------------------------------------------------------------
 * Declarations */

JIXXMLDtdElement *JIXXMLDtdElement_new(XML_Content *model, XML_Parser owner)
{
    JIXXMLDtdElement *element = nullptr;
    if (JIXOsapiHeap_allocateStructure(&element, JIXXMLDtdElement) == nullptr) {
        return nullptr;
    }
    element->owner = owner;
    element->model = model;
    REDAInlineList_init(&element->attributes);
    return element;
}

void JIXXMLDtdElement_delete(JIXXMLDtdElement *element)
{
    if (element == nullptr) return;
    if (element->model != nullptr) {
        // Frees what hangs below the top node, not the node itself, which was allocated separately
        // and goes next.
        freeModelBelow(element->model);
        JIXOsapiHeap_freeStructure(element->model);
    }
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&element->attributes)) != nullptr) {
        // The link is part of the attribute's own memory, so it has to leave the list before the
        // attribute is freed.
        REDAInlineList_removeNodeEA(&element->attributes, node);
        JIXXMLDtdAttribute_delete(fromNode(node));
    }
    JIXOsapiHeap_freeStructure(element);
}

int JIXXMLDtdElement_addAttribute(JIXXMLDtdElement *element,
                                  JIXXMLDtdAttribute *attribute)
{
    // The list now owns the attribute. Adding at the back keeps declaration order, so
    // JIXXMLDtdElement_getAttribute returns the first of two attributes with the same name.
    REDAInlineList_addNodeToBackEA(&element->attributes, &attribute->node);
    return 1;
}

JIXXMLDtdAttribute *JIXXMLDtdElement_getAttribute(
    const JIXXMLDtdElement *element, const char *name)
{
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&element->attributes);
         node != nullptr; node = REDAInlineListNode_getNext(node)) {
        JIXXMLDtdAttribute *attribute = fromNode(node);
        if (std::strcmp(attribute->name, name) == 0) return attribute;
    }
    return nullptr;
}

XML_Content *JIXXMLDtdElement_findDescendant(const JIXXMLDtdElement *element,
                                             const char *name)
{
    return XML_Content_findDescendant(element->model, name);
}

// Byte-wise and case-sensitive. Neither model nor its name may be NULL, which copyModel guarantees
// for listed elements and JIXXMLDtdParser_getElement for a key with a non-NULL name.
int JIXXMLDtdElement_compare(const void *left, const void *right)
{
    return std::strcmp(
        static_cast<const JIXXMLDtdElement *>(left)->model->name,
        static_cast<const JIXXMLDtdElement *>(right)->model->name);
}

// Searches depth first but enters only unnamed groups. In (b,(c|d)) a search for d passes b,
// enters the choice and finds d there. The name of node itself is not compared, so an element is
// found in its own model only where the model lists it. The result points into the model and lives
// as long as it.
XML_Content *XML_Content_findDescendant(const XML_Content *node,
                                        const char *name)
{
    for (unsigned i = 0; i < node->numchildren; ++i) {
        XML_Content *child = &node->children[i];
        if (child->name != nullptr) {
            if (std::strcmp(child->name, name) == 0) return child;
        } else {
            XML_Content *found = XML_Content_findDescendant(child, name);
            if (found != nullptr) return found;
        }
    }
    return nullptr;
}

JIXXMLDtdAttribute *JIXXMLDtdAttribute_new(const char *name, const char *type,
                                           const char *defaultValue,
                                           int isRequired)
{
    JIXXMLDtdAttribute *attribute = nullptr;
    if (JIXOsapiHeap_allocateStructure(&attribute, JIXXMLDtdAttribute) ==
        nullptr) {
        return nullptr;
    }
    // Once one copy fails the later ones are skipped. A NULL type or default is no error and stays
    // NULL in the attribute.
    bool ok = true;
    if (name != nullptr) {
        ok = (attribute->name = REDAString_duplicate(name)) != nullptr;
    }
    if (ok && type != nullptr) {
        ok = (attribute->type = REDAString_duplicate(type)) != nullptr;
    }
    if (ok && defaultValue != nullptr) {
        ok = (attribute->defaultValue = REDAString_duplicate(defaultValue)) !=
             nullptr;
    }
    // A missing name is refused here as well, since lookups pass it to strcmp. One call releases
    // whatever was copied, because fields not reached are still NULL.
    if (!ok || attribute->name == nullptr) {
        JIXXMLDtdAttribute_delete(attribute);
        return nullptr;
    }
    // Expat sets the flag for #REQUIRED with a NULL default and for #FIXED with a value, so
    // required together with a defaultValue means a fixed attribute; #IMPLIED has neither.
    attribute->required = isRequired ? 1 : 0;
    return attribute;
}

// The attribute must already be out of its element's list, as nothing is unlinked here.
// defaultValue is often NULL, for example for #REQUIRED and #IMPLIED.
void JIXXMLDtdAttribute_delete(JIXXMLDtdAttribute *attribute)
{
    if (attribute == nullptr) return;
    JIXOsapiHeap_freeString(attribute->name);
    JIXOsapiHeap_freeString(attribute->type);
    JIXOsapiHeap_freeString(attribute->defaultValue);
    JIXOsapiHeap_freeStructure(attribute);
}

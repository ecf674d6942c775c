/* DdsXmlSave: the save printer of the C interface's records. */
#include "dds_c/infrastructure/DdsXmlSave.h"

#include <cstdarg>
#include <cstdio>

namespace {

/* The escaped form of c, or NULL when c is written as it is. */
const char *escapeOf(char c)
{
    // These are the five characters for which XML predefines entities. The terminating NUL also
    // falls to the default, so the caller has to test for it itself.
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

int DDS_XMLHelper_save_freeform(JIXXMLSaveContext *context, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // vsnprintf uses up the argument list it is given, so the measuring pass gets a copy and args
    // stays fresh for the printing pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return 0;
    }
    if (context->file != nullptr) {
        std::vfprintf(context->file, format, args);
    } else if (context->buffer != nullptr && context->length + 1 < context->capacity) {
        std::vsnprintf(context->buffer + context->length,
                       static_cast<size_t>(context->capacity - context->length), format, args);
    }
    va_end(args);
    context->length += length;
    return length;
}

void DDS_XMLHelper_save_tag(const char *name, unsigned kind, JIXXMLSaveContext *context)
{
    // The level drops before the indentation is written, so a closing tag lines up with its
    // opening tag: opened at level 2, contents at 3, closed at 2.
    if ((kind & DDS_XML_TAG_BACK_BEFORE) != 0) --context->indentLevel;
    if ((kind & DDS_XML_TAG_INDENT) != 0) JIXXMLSaveContext_indent(context);
    DDS_XMLHelper_save_freeform(context, "<%s%s>%s", (kind & DDS_XML_TAG_CLOSING) != 0 ? "/" : "",
                                name, (kind & DDS_XML_TAG_NEWLINE) != 0 ? "\n" : "");
    if ((kind & DDS_XML_TAG_DEEPER_AFTER) != 0) ++context->indentLevel;
}

void DDS_XMLHelper_save_long(const char *name, DDS_Long value, JIXXMLSaveContext *context)
{
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_INDENT, context);
    DDS_XMLHelper_save_freeform(context, "%d", static_cast<int>(value));
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_CLOSING | DDS_XML_TAG_NEWLINE, context);
}

void DDS_XMLHelper_save_string(const char *name, const char *text, JIXXMLSaveContext *context)
{
    if (text == nullptr) return;
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_INDENT, context);
    /* Runs of plain characters as they are, each special one escaped. */
    const char *run = text;
    // For "a<b" the loop writes "a", then "&lt;", then "b" when it meets the NUL.
    for (const char *c = text;; ++c) {
        const char *escaped = escapeOf(*c);
        if (escaped == nullptr && *c != '\0') continue;
        // The precision ends the run at c, where no NUL stands. Passing the text as an argument
        // keeps a percent sign in it from being read as a format.
        if (c > run) DDS_XMLHelper_save_freeform(context, "%.*s", static_cast<int>(c - run), run);
        if (*c == '\0') break;
        DDS_XMLHelper_save_freeform(context, "%s", escaped);
        run = c + 1;
    }
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_CLOSING | DDS_XML_TAG_NEWLINE, context);
}

}  // extern "C"

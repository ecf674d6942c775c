/* DdsXmlSave: the save printer the C interface's records write themselves
 * back as XML with, into a JIXXMLSaveContext (xml/Helper.h): free text,
 * tags with indentation, and one-line value elements.
 * Layer: dds_c. Threads: none; a context belongs to one thread.
 * All functions have C linkage and are exported. Every piece of text
 * follows the context's three-way rule: written to its file; else printed
 * into its buffer while there is room (cut, NUL-terminated); else only
 * counted. The count grows by the text's whole length in every case, so a
 * save without output measures the size a buffer needs (plus one). */
#ifndef DDS_C_INFRASTRUCTURE_DDSXMLSAVE_H
#define DDS_C_INFRASTRUCTURE_DDSXMLSAVE_H

#include "dds_c/infrastructure/DdsTypes.h"

#include "platform/Export.h"
#include "xml/Helper.h"

/* Kind bits of DDS_XMLHelper_save_tag. */
constexpr unsigned DDS_XML_TAG_INDENT = 0x1;       /* indentation before the tag */
constexpr unsigned DDS_XML_TAG_NEWLINE = 0x2;      /* a newline after it */
constexpr unsigned DDS_XML_TAG_DEEPER_AFTER = 0x4; /* one level deeper afterwards */
constexpr unsigned DDS_XML_TAG_BACK_BEFORE = 0x8;  /* one level back first */
constexpr unsigned DDS_XML_TAG_CLOSING = 0x10;     /* "</name>" */
/* An element on its own lines: 7 opens it, 27 closes it. */
constexpr unsigned DDS_XML_TAG_OPEN_LINE =
    DDS_XML_TAG_INDENT | DDS_XML_TAG_NEWLINE | DDS_XML_TAG_DEEPER_AFTER;
constexpr unsigned DDS_XML_TAG_CLOSE_LINE =
    DDS_XML_TAG_BACK_BEFORE | DDS_XML_TAG_INDENT | DDS_XML_TAG_CLOSING | DDS_XML_TAG_NEWLINE;

extern "C" {

/* printf-style text into context by the three-way rule.
 * Returns: the characters the text takes (0 on a formatting error). */
JIX_EXPORT int DDS_XMLHelper_save_freeform(JIXXMLSaveContext *context, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* "<name>" or "</name>" with the kind bits above. */
JIX_EXPORT void DDS_XMLHelper_save_tag(const char *name, unsigned kind,
                                       JIXXMLSaveContext *context);

/* One line at the indentation: "<name>value</name>", value as "%d". */
JIX_EXPORT void DDS_XMLHelper_save_long(const char *name, DDS_Long value,
                                        JIXXMLSaveContext *context);

/* One line at the indentation: "<name>text</name>", with the double quote,
 * ampersand, apostrophe, less-than and greater-than sign written as
 * "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;". A NULL text writes
 * nothing. */
JIX_EXPORT void DDS_XMLHelper_save_string(const char *name, const char *text,
                                          JIXXMLSaveContext *context);

}  // extern "C"

#endif

/* JIXXMLLog: log masks of the XML parser framework and the messages that the
 * parser and the element classes of the higher layers share. Layer: xml.
 * Threads: masks are plain globals (see platform/Log.h). */
#ifndef XML_XMLLOG_H
#define XML_XMLLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(JIXXMLLog);

constexpr int JIXXML_SUBMODULE_MASK_PARSER = 0x1000; /* all of the parser framework */

/* Logs at LEVEL under SUBMODULE with the calling function as context. */
#define JIXXMLLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(JIXXMLLog, (LEVEL), (SUBMODULE), __VA_ARGS__)
#define JIXXMLLog_exception(SUBMODULE, ...) \
    JIXXMLLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define JIXXMLLog_warn(SUBMODULE, ...) \
    JIXXMLLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define JIXXMLLog_local(SUBMODULE, ...) \
    JIXXMLLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

/* Error-level message of the parser framework (the usual case). */
#define JIXXMLLog_parserError(...) \
    JIXXMLLog_exception(JIXXML_SUBMODULE_MASK_PARSER, __VA_ARGS__)

/* The same with an explicit context: for helpers that report under the
 * name of the public operation they serve. */
#define JIXXMLLog_parserErrorWithContext(CONTEXT, ...)                      \
    JIXLog_logWithContext(JIXXMLLog_g_instrumentationMask,                  \
                          JIXXMLLog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION, \
                          JIXXML_SUBMODULE_MASK_PARSER, (CONTEXT),          \
                          __VA_ARGS__)

/* True when an error of the parser framework would be printed; guards the
 * free-form debug lines that bypass the masks otherwise. */
inline bool JIXXMLLog_parserErrorEnabled()
{
    return (JIXXMLLog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&
           (JIXXMLLog_g_submoduleMask & JIXXML_SUBMODULE_MASK_PARSER);
}

/* Messages of the XML module (module 0x1B, submodule 1). */
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_NOT_SUPPORTED;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_BASE_NOT_FOUND_s;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FAILURE_s;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_PARSE_FILE_FAILURE_s;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_TAG_CREATION_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_DTD_PARSER_PARSE_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_TAG_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_TAG_NOT_SUPPORTED_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_REQUIRED_ATTRIBUTE_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_INTERNAL_FAILURE_s;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_INTERNAL_FAILURE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_ILLEGAL_VALUE_ds;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_DUPLICATE_TAG_PARSE_FAILURE_dsd;
extern const JIXLogMessageRecord JIXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s;

#endif

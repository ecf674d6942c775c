/* JIXXMLLog: log masks of the XML parser framework. Layer: xml.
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

#endif

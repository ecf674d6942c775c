/* JIXXMLLog masks. */
#include "xml/XmlLog.h"

JIX_LOG_DEFINE_MODULE(JIXXMLLog, 0xFFFF)

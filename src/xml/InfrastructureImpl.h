/* Internal helpers shared by the .cpp files of the XML parser framework
 * only: the by-name child lookup.
 * Layer: xml. Threads: as the structures searched (one thread). */
#ifndef XML_INFRASTRUCTUREIMPL_H
#define XML_INFRASTRUCTUREIMPL_H

#include <cstddef>

struct JIXXMLObject;

namespace jix_xml_detail {

/* Returns: the child of object named by the length characters at name
 * (found in the name map), or NULL; a name longer than any object name may
 * be is never found. */
JIXXMLObject *findChild(const JIXXMLObject *object, const char *name,
                        size_t length);

}  // namespace jix_xml_detail

#endif

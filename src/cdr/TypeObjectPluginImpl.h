/* JIXCdrTypeObjectPluginImpl: what the TypeObject plug-in files share and
 * nothing else includes: the codecs that recursion runs through (names, the
 * plain unions, the library element and the type library), the arm ids of
 * the library element, and the library depth guard.
 * Layer: cdr. Threads: the depth counter is per thread. */
#ifndef CDR_TYPEOBJECTPLUGINIMPL_H
#define CDR_TYPEOBJECTPLUGINIMPL_H

#include "cdr/CdrStream.h"
#include "cdr/TypeObject.h"
#include "cdr/TypeObjectPlugin.h"

#include <cstdint>

namespace jix_cdr_typeobject_plugin {

/* A codec: write(stream, value), read(stream, value or nullptr to skip),
 * size(offset, value), maxSize(offset), minSize(offset); sizes saturate at
 * 0xFFFFFFFF. */
#define JIX_CDR_TYPE_OBJECT_CODEC(NAME, RECORD)                 \
    struct NAME {                                               \
        using T = RECORD;                                       \
        static bool write(JIXCdrStream *s, const T &v);         \
        static bool read(JIXCdrStream *s, T *v);                \
        static uint32_t size(uint32_t c, const T &v);           \
        static uint32_t maxSize(uint32_t c);                    \
        static uint32_t minSize(uint32_t c);                    \
    };
JIX_CDR_TYPE_OBJECT_CODEC(NameC, JIXCdrTypeObjectObjectName)
JIX_CDR_TYPE_OBJECT_CODEC(TypeIdC, JIXCdrTypeObjectTypeId)
JIX_CDR_TYPE_OBJECT_CODEC(AnnotationMemberValueC, JIXCdrTypeObjectAnnotationMemberValue)
JIX_CDR_TYPE_OBJECT_CODEC(ElementC, JIXCdrTypeObjectTypeLibraryElement)
JIX_CDR_TYPE_OBJECT_CODEC(TypeLibraryC, JIXCdrTypeObjectTypeLibrary)
#undef JIX_CDR_TYPE_OBJECT_CODEC

/* Returns: the parameter id of the arm of a library element kind (the
 * module 100), 0 for a kind without an arm. */
uint32_t libraryElementArmId(JIXCdrTypeObjectTypeLibraryElementKind kind);
/* Returns: the element kind an arm parameter id stands for (11 and 100 the
 * module), 0 for an id that is no arm. */
JIXCdrTypeObjectTypeLibraryElementKind libraryElementArmKind(uint32_t id);

/* Libraries entered by the walks of this thread. */
extern thread_local int tg_libraryDepth;

/* Counts one library level for its scope; ok is false past the limit. */
struct LibraryDepthGuard {
    bool ok;
    LibraryDepthGuard() : ok(++tg_libraryDepth <= JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH) {}
    ~LibraryDepthGuard() { --tg_libraryDepth; }
    LibraryDepthGuard(const LibraryDepthGuard &) = delete;
    LibraryDepthGuard &operator=(const LibraryDepthGuard &) = delete;
};

}  // namespace jix_cdr_typeobject_plugin

#endif

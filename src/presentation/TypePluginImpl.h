/* TypePluginImpl: what the type plug-in support's own files share (only
 * TypePlugin.cpp, TypePluginDefault.cpp and TypePluginBuffer.cpp include
 * it). Layer: presentation. Threads: no state. */
#ifndef PRESENTATION_TYPEPLUGINIMPL_H
#define PRESENTATION_TYPEPLUGINIMPL_H

#include "presentation/TypePlugin.h"

#include "platform/Heap.h"

#include <cstdint>

/* The heap's out-of-memory messages, logged where an allocation fails (the
 * heap itself reports at warning level only). */
#define PRESTypePluginLog_outOfHeapStructure(TYPE) \
    PRESTypePluginLog_error(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(sizeof(TYPE)))
#define PRESTypePluginLog_outOfHeapArray(COUNT, TYPE)                                  \
    PRESTypePluginLog_error(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(COUNT), \
                            static_cast<int>(sizeof(TYPE)))
#define PRESTypePluginLog_outOfHeapString(LENGTH) \
    PRESTypePluginLog_error(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(LENGTH))
#define PRESTypePluginLog_outOfHeapBuffer(SIZE, ALIGNMENT)                              \
    PRESTypePluginLog_error(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, static_cast<int>(SIZE), \
                            static_cast<int>(ALIGNMENT))

/* Reads an encapsulation token as PRESTypePlugin_tokenToEncapsulationId
 * does, without logging a refused one (its caller logs once).
 * Returns: 1 with *out set, or 0 (*out untouched). */
int PRESTypePlugin_tokenToEncapsulationIdI(uint16_t *out, const char *token);

#endif

/* TypePluginImpl: what the type plug-in support's own files share (only
 * TypePlugin.cpp, TypePluginDefault.cpp and TypePluginBuffer.cpp include
 * it). Layer: presentation. Threads: no state. */
#ifndef PRESENTATION_TYPEPLUGINIMPL_H
#define PRESENTATION_TYPEPLUGINIMPL_H

#include <cstdint>

/* Reads an encapsulation token as PRESTypePlugin_tokenToEncapsulationId
 * does, without logging a refused one (its caller logs once).
 * Returns: 1 with *out set, or 0 (*out untouched). */
int PRESTypePlugin_tokenToEncapsulationIdI(uint16_t *out, const char *token);

#endif

/* Helpers shared by the files of the announcement value codecs; included by
 * them only. Layer: discovery. Threads: pure functions. */
#ifndef DISCOVERY_DISCBUILTINIMPL_H
#define DISCOVERY_DISCBUILTINIMPL_H

#include "cdr/CdrStream.h"

#include <cstdint>

/* Returns: the octets (0 to 3) that bring alignment a to a multiple of 4. */
inline unsigned DISCBuiltin_pad4(unsigned a) { return ((a + 3u) & ~3u) - a; }

/* Returns: the octets (0 or 1) that bring alignment a to a multiple of 2. */
inline unsigned DISCBuiltin_pad2(unsigned a) { return ((a + 1u) & ~1u) - a; }

/* Prints a boolean held in a 32-bit word (non-zero is TRUE). */
void DISCBuiltin_printBooleanWord(int32_t word, const char *name, int indent);

#endif

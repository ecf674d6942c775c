/* JIX_EXPORT: marks a function of the library's exported C interface. The
 * build hides every symbol by default (-fvisibility=hidden); only names that
 * carry this mark are visible outside the shared library.
 * Layer: cdr. Threads: not applicable. */
#ifndef CDR_CDREXPORT_H
#define CDR_CDREXPORT_H

#ifndef JIX_EXPORT
#define JIX_EXPORT __attribute__((visibility("default")))
#endif

#endif

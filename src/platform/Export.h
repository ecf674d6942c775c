/* JIX_EXPORT: marks a function of the library's exported C interface. The
 * build hides every symbol by default (-fvisibility=hidden); only names that
 * carry this mark are visible outside the shared library.
 * The one export mark of the project, for every layer.
 * Layer: platform. Threads: not applicable. */
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

#ifndef JIX_EXPORT
#define JIX_EXPORT __attribute__((visibility("default")))
#endif

#endif

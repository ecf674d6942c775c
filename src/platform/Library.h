/* JIXOsapiLibrary: dynamic libraries opened by an undecorated name (odbc,
 * /opt/plugins/mytransport) that is turned into the file name the system's
 * loader expects (lib<name>.so), with symbol lookup and close. Plug-ins and
 * the ODBC driver manager are entered through it.
 * Layer: platform. Threads: re-entrant; the dynamic loader serialises itself
 * and keeps its error text per thread. The layer keeps no state. */
#ifndef PLATFORM_LIBRARY_H
#define PLATFORM_LIBRARY_H

#include "platform/Log.h"

/* A library handle is the loader's opaque handle; NULL means none. */
typedef void *JIXOsapiLibraryHandle;

/* Mode every caller passes to JIXOsapiLibrary_open: resolve all symbols at
 * once (the loader's RTLD_NOW). */
constexpr int JIX_OSAPI_LIBRARY_MODE_NOW = 2;

/* Makes the file name of the library called name: name itself when it holds
 * ".so" anywhere (with the extension warning), else its directory part,
 * "lib", its base name and ".so". Both '/' and '\' separate directories.
 * variant is not used on this platform.
 * Returns: 1 with fullName filled, or 0 (logged "invalid library name") when
 * the base name is empty; fullName then holds no meaningful text.
 * Requires: fullName has room for strlen(name) + 7 characters. */
int JIXOsapiLibrary_getFullSharedLibraryName(char *fullName, const char *name,
                                             int variant);

/* Opens the library called name (decorated as above) with the loader's mode
 * flags; a name without a directory is searched on the loader's path.
 * Returns: the handle, or NULL (logged with the loader's text) on failure.
 * Ownership: the caller closes the handle with JIXOsapiLibrary_close; each
 * open counts one reference in the loader. */
JIXOsapiLibraryHandle JIXOsapiLibrary_open(const char *name, int mode);

/* Looks up symbol in library.
 * Returns: its address, or NULL (logged) when the library lacks it. */
void *JIXOsapiLibrary_getSymbolAddress(JIXOsapiLibraryHandle library,
                                       const char *symbol);

/* Releases one reference to library; symbols taken from it must not be used
 * after its last close.
 * Returns: 0 on success (the system's convention, unlike the rest of this
 * layer), else the loader's non-zero result (logged). */
int JIXOsapiLibrary_close(JIXOsapiLibraryHandle library);

/* Messages of the library submodule (module 0x02, submodule 0xA). */
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_NOT_SUPPORTED;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_s;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_ss;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_MODE_NOT_SUPPORTED_s;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_CLOSE_LIBRARY;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_GET_SYMBOL_s;
extern const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_EXTENSION_SPECIFIED_s;

#endif

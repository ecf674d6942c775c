/* JIXOsapiLibrary: name decoration and the dynamic loader calls. */
#include "platform/Library.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"

#include <dlfcn.h>

#include <cstring>

// A const object at namespace scope is local to its source file in C++ unless declared extern
// before; the declarations in the included header give these records external linkage.
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_NOT_SUPPORTED = {
    0x202A000, "operation not supported\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_s = {
    0x202A001, "error opening library %s\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_ss = {
    0x202A002, "error opening library %s: %s\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_MODE_NOT_SUPPORTED_s = {
    0x202A003, "the mode %s is not supported for this architecture\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_CLOSE_LIBRARY = {
    0x202A004, "error closing library\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_FAILURE_GET_SYMBOL_s = {
    0x202A005, "error getting symbol %s\n"};
const JIXLogMessageRecord JIX_OSAPI_LIBRARY_LOG_EXTENSION_SPECIFIED_s = {
    0x202A006,
    "Library extension specified by user. Consider removing extension to "
    "prevent library mismatches (release vs. debug)\n"};

namespace {

constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_LIBRARY;

/* Room the decorated name needs beyond the name itself: "lib" + ".so". */
constexpr size_t DECORATION_ROOM = 128;

}  // namespace

int JIXOsapiLibrary_getFullSharedLibraryName(char *fullName, const char *name,
                                             int variant)
{
    (void)variant; /* no separate debug file names on this platform */

    // Finds where the base name starts, just behind the last separator. For
    // /opt/plugins/mytransport this is 13; for odbc it stays 0.
    size_t baseStart = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '/' || name[i] == '\\') baseStart = i + 1;
    }
    // Catches both an empty name and one that ends in a separator, such as /opt/plugins/. fullName
    // has not been written at this point.
    if (name[baseStart] == '\0') {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                              "invalid library name");
        return 0;
    }

    std::strcpy(fullName, name);
    if (std::strstr(name, ".so") != nullptr) {
        JIXOsapiLog_warn(SUBMODULE, &JIX_OSAPI_LIBRARY_LOG_EXTENSION_SPECIFIED_s,
                         name);
        return 1;
    }
    /* fullName already holds the directory part; replace what follows it. */
    std::strcpy(fullName + baseStart, "lib");
    // Reads the base name from name again, since the line above has overwritten it in fullName;
    // the two buffers must therefore not overlap. Example: /opt/plugins/ followed by lib,
    // mytransport and .so. A name that already begins with lib gets a second lib.
    std::strcat(fullName, name + baseStart);
    std::strcat(fullName, ".so");
    return 1;
}

JIXOsapiLibraryHandle JIXOsapiLibrary_open(const char *name, int mode)
{
    // For odbc this is 4 + 128 = 132, well above the 7 extra characters the decoration needs. name
    // must not be NULL.
    const size_t length = std::strlen(name) + DECORATION_ROOM;
    char *fullName = nullptr;
    if (JIXOsapiHeap_allocateString(&fullName, length) == nullptr) {
        JIXOsapiLog_exception(JIX_OSAPI_SUBMODULE_MASK_MEMORY,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(length));
        return nullptr;
    }

    // Stays NULL when the decoration or the loader fails, so both failures share the exit below.
    JIXOsapiLibraryHandle library = nullptr;
    if (!JIXOsapiLibrary_getFullSharedLibraryName(fullName, name, 0)) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s,
                              "full shared library name");
    } else {
        library = dlopen(fullName, mode);
        if (library == nullptr) {
            // dlerror clears the pending error as it returns it, so a second call would give NULL;
            // the text is fetched once and kept.
            const char *reason = dlerror();
            JIXOsapiLog_exception(SUBMODULE,
                                  &JIX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_ss,
                                  fullName,
                                  reason != nullptr ? reason : "unknown");
        }
    }
    // Reached on success and failure alike, and only after the log call that still prints
    // fullName.
    JIXOsapiHeap_freeString(fullName);
    return library;
}

void *JIXOsapiLibrary_getSymbolAddress(JIXOsapiLibraryHandle library,
                                       const char *symbol)
{
    void *address = dlsym(library, symbol);
    // NULL is the one sign of failure used here, so a symbol whose value is NULL is reported as
    // missing as well.
    if (address == nullptr) {
        JIXOsapiLog_exception(SUBMODULE,
                              &JIX_OSAPI_LIBRARY_LOG_FAILURE_GET_SYMBOL_s,
                              symbol);
    }
    return address;
}

int JIXOsapiLibrary_close(JIXOsapiLibraryHandle library)
{
    const int result = dlclose(library);
    if (result != 0) {
        JIXOsapiLog_exception(SUBMODULE,
                              &JIX_OSAPI_LIBRARY_LOG_FAILURE_CLOSE_LIBRARY);
    }
    // The loader's result is passed on unchanged, so callers test for 0 and not for a true value.
    return result;
}

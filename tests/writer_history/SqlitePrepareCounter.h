/* SqlitePrepareCounter: counts the statements the SQLite ODBC driver compiles. Defines
 * sqlite3_prepare_v2, which counts the call and forwards it to libsqlite3; a program that
 * exports its symbols (ENABLE_EXPORTS) is where the driver, loaded later, finds it. Include
 * it in one translation unit of such a program only.
 * Layer: test and benchmark support of writer_history. Threads: any; the count is atomic.
 * Ownership: the handle of libsqlite3 stays open for the program's life. */
#ifndef WRITER_HISTORY_SQLITEPREPARECOUNTER_H
#define WRITER_HISTORY_SQLITEPREPARECOUNTER_H

#include <dlfcn.h>

#include <atomic>

namespace sqliteprepare {

/* Calls of sqlite3_prepare_v2 from outside libsqlite3 (the driver's). */
inline std::atomic<long> count{0};

}  // namespace sqliteprepare

/* Counts the call and forwards it to the library the driver loaded. */
extern "C" __attribute__((visibility("default"))) int sqlite3_prepare_v2(void *db, const char *sql,
                                                                         int bytes,
                                                                         void **statement,
                                                                         const char **tail)
{
    using Prepare = int (*)(void *, const char *, int, void **, const char **);
    static const Prepare real = [] {
        void *library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<Prepare>(dlsym(library, "sqlite3_prepare_v2"))
                                  : nullptr;
    }();
    if (real == nullptr) return 1; /* SQLITE_ERROR */
    sqliteprepare::count.fetch_add(1, std::memory_order_relaxed);
    return real(db, sql, bytes, statement, tail);
}

#endif

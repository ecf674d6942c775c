/* DLDRIVEROdbc: loading the ODBC driver manager by name and the version
 * query. */
#include "platform/DlDriverOdbc.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_NOT_SUPPORTED = {
    0x2151000, "Operation not supported\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s = {
    0x2151001, "Error loading %s driver\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s = {
    0x2151002, "Error unloading %s driver\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s = {
    0x2151003, "Error loading symbol %s\n"};

namespace {

constexpr int SUBMODULE = DLDRIVER_SUBMODULE_MASK_DRIVER;

/* One entry point: its ODBC name and where its address goes in the table. */
struct EntryPoint {
    const char *name;
    size_t offset;
};

#define DLDRIVER_ENTRY(NAME) {#NAME, offsetof(DLDRIVEROdbc, NAME)}

/* The entry points in the order they are looked up. */
const EntryPoint ENTRY_POINTS[] = {
    DLDRIVER_ENTRY(SQLAllocConnect),  DLDRIVER_ENTRY(SQLAllocEnv),
    DLDRIVER_ENTRY(SQLAllocStmt),     DLDRIVER_ENTRY(SQLBindCol),
    DLDRIVER_ENTRY(SQLBindParameter), DLDRIVER_ENTRY(SQLConnect),
    DLDRIVER_ENTRY(SQLDisconnect),    DLDRIVER_ENTRY(SQLError),
    DLDRIVER_ENTRY(SQLExecDirect),    DLDRIVER_ENTRY(SQLExecute),
    DLDRIVER_ENTRY(SQLFetch),         DLDRIVER_ENTRY(SQLFreeConnect),
    DLDRIVER_ENTRY(SQLFreeEnv),       DLDRIVER_ENTRY(SQLFreeStmt),
    DLDRIVER_ENTRY(SQLGetInfo),       DLDRIVER_ENTRY(SQLPrepare),
    DLDRIVER_ENTRY(SQLRowCount),      DLDRIVER_ENTRY(SQLSetConnectOption),
    DLDRIVER_ENTRY(SQLTransact),
};

#undef DLDRIVER_ENTRY

static_assert(sizeof(ENTRY_POINTS) / sizeof(ENTRY_POINTS[0]) == 19,
              "the table holds 19 entry points");
static_assert(sizeof(DLDRIVEROdbc) == 20 * sizeof(void *),
              "a handle and 19 function pointers, each the size of an address");

/* Size of the buffer SQLGetInfo writes the version text into. */
constexpr int VERSION_TEXT_SIZE = 256;

/* Reads a decimal piece of the version text as strtol would, held to int. */
int versionNumber(const char *piece)
{
    const long value = std::strtol(piece, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int DLDRIVEROdbc_load(DLDRIVEROdbc *table, const char *driverName)
{
    if (table == nullptr || driverName == nullptr) {
        DLDRIVERLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        if (table != nullptr) std::memset(table, 0, sizeof *table);
        return 0;
    }
    std::memset(table, 0, sizeof *table);
    JIXOsapiLibraryHandle library =
        JIXOsapiLibrary_open(driverName, JIX_OSAPI_LIBRARY_MODE_NOW);
    if (library == nullptr) {
        DLDRIVERLog_exception(SUBMODULE, &DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s, "ODBC");
        return 0;
    }
    for (const EntryPoint &entry : ENTRY_POINTS) {
        void *address = JIXOsapiLibrary_getSymbolAddress(library, entry.name);
        if (address == nullptr) {
            DLDRIVERLog_exception(SUBMODULE, &DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s,
                                  entry.name);
            /* This open's reference is released; the table keeps nothing. */
            JIXOsapiLibrary_close(library);
            std::memset(table, 0, sizeof *table);
            return 0;
        }
        /* POSIX guarantees a function's address round-trips through void *. */
        std::memcpy(reinterpret_cast<char *>(table) + entry.offset, &address,
                    sizeof address);
    }
    table->library = library;
    return 1;
}

int DLDRIVEROdbc_unload(DLDRIVEROdbc *table)
{
    if (table == nullptr) {
        DLDRIVERLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (table->library == nullptr) return 1;
    if (JIXOsapiLibrary_close(table->library) != 0) {
        DLDRIVERLog_exception(SUBMODULE, &DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s, "ODBC");
        return 0;
    }
    std::memset(table, 0, sizeof *table);
    return 1;
}

int DLDRIVEROdbcHelper_getDatabaseVersion(int version[2], const DLDRIVEROdbc *table,
                                          SQLHDBC connection)
{
    if (version == nullptr || table == nullptr || table->SQLGetInfo == nullptr) {
        DLDRIVERLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    char text[VERSION_TEXT_SIZE] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN result =
        table->SQLGetInfo(connection, SQL_DBMS_VER, text, VERSION_TEXT_SIZE, &length);
    if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) return 0;
    text[VERSION_TEXT_SIZE - 1] = '\0';

    /* strtok_r keeps its position in cursor, not in process-wide state, so
     * concurrent queries and a caller's own tokenizing are left alone. */
    char *cursor = nullptr;
    const char *major = strtok_r(text, ".", &cursor);
    const char *minor = major != nullptr ? strtok_r(nullptr, ".", &cursor) : nullptr;
    version[0] = major != nullptr ? versionNumber(major) : 0;
    version[1] = minor != nullptr ? versionNumber(minor) : 0;
    return 1;
}

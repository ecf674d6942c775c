/* Fuzz target: the database version text that a driver reports through
 * SQLGetInfo, up to a full 256-octet buffer without a terminating NUL. */
#include "platform/DlDriverOdbc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;

/* A driver's SQLGetInfo that fills the buffer with the fuzz input. */
SQLRETURN reportInput(SQLHDBC, SQLUSMALLINT, SQLPOINTER value, SQLSMALLINT size,
                      SQLSMALLINT *length)
{
    const size_t n = g_size < static_cast<size_t>(size) ? g_size : static_cast<size_t>(size);
    if (n > 0) std::memcpy(value, g_data, n);
    *length = static_cast<SQLSMALLINT>(n);
    return SQL_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_data = data;
    g_size = size;
    DLDRIVEROdbc table = {};
    table.SQLGetInfo = reportInput;
    int version[2] = {0, 0};
    DLDRIVEROdbcHelper_getDatabaseVersion(version, &table, nullptr);
    return 0;
}

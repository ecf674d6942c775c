/* A SQLite data source for the reader queues' durable state tests: a
 * fresh data source through the real driver manager, its connection group,
 * and a query of one number. Threads: the test's. Ownership: the object
 * owns the group and the data source. */
#ifndef TESTS_PRESENTATION_READERQUEUESQLITESTATE_H
#define TESTS_PRESENTATION_READERQUEUESQLITESTATE_H

#include "platform/DlDriverOdbc.h"
#include "presentation/OdbcDatabaseConnection.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace jixtest {

/* A SQLite data source through the real driver manager, and its
 * connection group. */
class SqliteState {
public:
    SqliteState()
    {
        loaded_ = DLDRIVEROdbc_load(&driver_, "libodbc.so") == 1;
        EXPECT_TRUE(loaded_);
        static int counter = 0;
        dsn_ = sources_.addSqlite("queue" + std::to_string(++counter));
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        EXPECT_NE(group_, nullptr);
    }
    ~SqliteState()
    {
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        if (loaded_) DLDRIVEROdbc_unload(&driver_);
    }
    PRESOdbcDatabaseConnection *connection()
    {
        return PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group_, dsn_.c_str(), nullptr, nullptr, &driver_, nullptr);
    }
    /* Returns: the first column of the first row of sql, -1 without one. */
    int64_t number(const std::string &sql)
    {
        PRESOdbcDatabaseConnection *c = connection();
        const DLDRIVEROdbc &o = c->driver;
        SQLHSTMT st = nullptr;
        int64_t value = -1;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(o.SQLAllocStmt(c->hdbc, &st))) {
            if (SQL_SUCCEEDED(o.SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
                SQL_SUCCEEDED(o.SQLBindCol(st, 1, SQL_C_SBIGINT, &value, 0, &indicator)) &&
                !SQL_SUCCEEDED(o.SQLFetch(st))) {
                value = -1;
            }
            o.SQLFreeStmt(st, SQL_DROP);
        }
        return value;
    }

private:
    OdbcDataSources sources_;
    std::string dsn_;
    DLDRIVEROdbc driver_{};
    bool loaded_ = false;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
};

}  // namespace jixtest

#endif

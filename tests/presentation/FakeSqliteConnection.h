/* A database connection to a fresh SQLite data source through the ODBC
 * fake in front of the real driver manager, for the tests that script a
 * database failure (fake.script) among real statements. open() makes it;
 * the destructor takes it down in the reverse order, the fake back to
 * plain and the driver manager unloaded.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_FAKESQLITECONNECTION_H
#define TESTS_PRESENTATION_FAKESQLITECONNECTION_H

#include "presentation/OdbcDatabaseConnection.h"

#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <string>

struct FakeSqliteConnection {
    FakeSqliteConnection() = default;
    FakeSqliteConnection(const FakeSqliteConnection &) = delete;
    FakeSqliteConnection &operator=(const FakeSqliteConnection &) = delete;
    ~FakeSqliteConnection()
    {
        if (group != nullptr) PRESOdbcDatabaseConnectionGroup_delete(group);
        if (loaded) {
            fake.reset();
            DLDRIVEROdbc_unload(&real);
        }
    }

    /* The connection to the data source made for name. Fatal failures on
     * the way. */
    void open(const char *name)
    {
        ASSERT_EQ(DLDRIVEROdbc_load(&real, "libodbc.so"), 1);
        loaded = true;
        fake.reset(&real);
        const std::string dsn = sources.addSqlite(name);
        group = PRESOdbcDatabaseConnectionGroup_new();
        ASSERT_NE(group, nullptr);
        connection = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group, dsn.c_str(), nullptr, nullptr, fake.table(), nullptr);
        ASSERT_NE(connection, nullptr);
    }

    DLDRIVEROdbc real{};
    bool loaded = false;
    jixtest::OdbcFake &fake = jixtest::OdbcFake::instance();
    jixtest::OdbcDataSources sources;
    PRESOdbcDatabaseConnectionGroup *group = nullptr;
    PRESOdbcDatabaseConnection *connection = nullptr;
};

#endif

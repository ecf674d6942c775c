/* The MySQL test-environment set-up against a real server: the private
 * MariaDB of the test support. The database, the account and its grants are
 * made through the server's client; the account then connects through an
 * ODBC data source of the kind the set-up writes. */
#include "platform/OdbcSetup.h"

#include "platform/DlDriverOdbc.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using jixtest::OdbcDataSources;
using jixtest::PrivateDatabaseServer;

namespace {

bool connects(const DLDRIVEROdbc &odbc, const std::string &dsn, const std::string &user,
              const std::string &password, const char *statement)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    bool ok =
        SQL_SUCCEEDED(odbc.SQLAllocEnv(&env)) && SQL_SUCCEEDED(odbc.SQLAllocConnect(env, &dbc)) &&
        SQL_SUCCEEDED(odbc.SQLConnect(dbc, (SQLCHAR *)dsn.c_str(), SQL_NTS, (SQLCHAR *)user.c_str(),
                                      SQL_NTS, (SQLCHAR *)password.c_str(), SQL_NTS));
    if (ok) {
        ok = SQL_SUCCEEDED(odbc.SQLAllocStmt(dbc, &stmt)) &&
             SQL_SUCCEEDED(odbc.SQLExecDirect(stmt, (SQLCHAR *)statement, SQL_NTS));
        if (stmt != nullptr) odbc.SQLFreeStmt(stmt, SQL_DROP);
        odbc.SQLDisconnect(dbc);
    }
    if (dbc != nullptr) odbc.SQLFreeConnect(dbc);
    if (env != nullptr) odbc.SQLFreeEnv(env);
    return ok;
}

TEST(OdbcSetupMariaDbTest, PreparesDatabaseAccountAndGrantsOnTheServer)
{
    std::string whyNot;
    PrivateDatabaseServer *server =
        PrivateDatabaseServer::get(PrivateDatabaseServer::MARIADB, &whyNot);
    if (server == nullptr) GTEST_SKIP() << whyNot;
    OdbcDataSources sources;
    const std::string user = "jixsetup" + std::to_string(getpid());
    const std::string password = "Pw_" + std::to_string(getpid()) + "_kq7";
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLCommand(
                  ("mariadb --no-defaults --socket=" + server->socketPath()).c_str()),
              1);
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLPassword(password.c_str()), 1);
    LogCapture log;
    ASSERT_EQ(DLDRIVEROdbcSetup_setupMySQL(user.c_str()), 1) << log.text();
    /* Twice: the database is made again, the account kept. */
    ASSERT_EQ(DLDRIVEROdbcSetup_setupMySQL(user.c_str()), 1) << log.text();

    /* The data-source file the set-up writes names the MariaDB driver and
     * the account's database; its section is used with the private socket. */
    const std::string ini = sources.dir() + "/setup.ini";
    ASSERT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(user.c_str(), ini.c_str()), 1);
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("DRIVER=" + jixtest::odbcDriverPath("libmaodbc.so") +
                              "\nDatabase=" + user + "\n"),
              std::string::npos);
    /* Back to this test's own data sources. */
    setenv("ODBCINI", (sources.dir() + "/odbc.ini").c_str(), 1);
    /* The account exists with its grants (through the server's client). */
    EXPECT_EQ(server->runSql("SHOW GRANTS FOR '" + user + "'@'localhost'"), 0);
    EXPECT_EQ(server->runSql("SELECT 1", user), 0);
    std::string noDriver;
    if (!PrivateDatabaseServer::driverPresent(PrivateDatabaseServer::MARIADB, &noDriver)) {
        EXPECT_EQ(server->runSql("DROP USER '" + user + "'@'localhost'; DROP DATABASE " + user), 0);
        DLDRIVEROdbcSetup_setMySQLCommand(nullptr);
        DLDRIVEROdbcSetup_setMySQLPassword(nullptr);
        GTEST_SKIP() << "set-up checked; the ODBC connection is not: " << noDriver;
    }
    const std::string dsn = sources.addServer("setup", *server, user);
    DLDRIVEROdbc odbc;
    ASSERT_EQ(DLDRIVEROdbc_load(&odbc, "libodbc.so"), 1);
    EXPECT_TRUE(connects(odbc, dsn, user, password, "CREATE TABLE t (v INT)"));
    /* The grants cover the account's own database only. */
    EXPECT_FALSE(connects(odbc, dsn, user, password, "SELECT * FROM mysql.user"));
    EXPECT_FALSE(connects(odbc, dsn, user, "wrong", "SELECT 1"));
    DLDRIVEROdbc_unload(&odbc);

    EXPECT_EQ(log.text().find(password), std::string::npos) << log.text();
    EXPECT_EQ(server->runSql("DROP USER '" + user + "'@'localhost'; DROP DATABASE " + user), 0);
    DLDRIVEROdbcSetup_setMySQLCommand(nullptr);
    DLDRIVEROdbcSetup_setMySQLPassword(nullptr);
}

}  // namespace

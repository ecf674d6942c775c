/* OdbcTestSupport: what the database tests share.
 * - OdbcDataSources: per test a private 0700 directory and a data-source
 *   file there (ODBCINI and ODBCSYSINI point at it while it lives), with
 *   SQLite data sources (the SQLite3 driver by path, WAL journal, 2 s busy
 *   time-out) and data sources of the private servers.
 * - PrivateDatabaseServer: a PostgreSQL 15 (initdb) or MariaDB
 *   (mariadb-install-db) server in a temporary directory, listening on a
 *   Unix socket there only, run as "nobody" when the tests run as root;
 *   started once per test program on first use, stopped and removed at exit
 *   (as root, a server also ends with a test program that crashes).
 * - OdbcFake: an ODBC driver table for "driver_ptr" that records the texts
 *   it is given and answers as scripted, alone (a fake DBMS) or wrapping a
 *   real driver table whose results it can replace.
 * - The server switch: with JIX_ODBC_TEST_SERVER set to "postgresql",
 *   "mariadb" or "mysql", every addSqlite makes a fresh database on that
 *   private server instead of a SQLite file, so the durable suites run
 *   unchanged on it ("mysql": the MariaDB server with its DBMS name
 *   reported as "MySQL" through the fake, see odbcTestServerWrapsDriver).
 *   When the server's binaries or driver are missing, every test of the
 *   program is skipped and "JIX_ODBC_TEST_SERVER unavailable" is printed
 *   (CTest counts the run as skipped by that text); a server that is
 *   installed but does not start fails them. Tests that only make
 *   sense on SQLite skip with JIX_SKIP_ON_ODBC_SERVER(reason).
 * Threads: data sources and servers are set up by the test's main thread;
 * the fake's tables may be called from any thread (one mutex). */
#ifndef TESTS_SUPPORT_ODBCTESTSUPPORT_H
#define TESTS_SUPPORT_ODBCTESTSUPPORT_H

#include "platform/DlDriverOdbc.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace jixtest {

/* Returns: the path of an ODBC driver of this build's architecture, e.g.
 * odbcDriverPath("libsqlite3odbc.so"). */
std::string odbcDriverPath(const char *file);

/* Where the durable tests' data sources live (JIX_ODBC_TEST_SERVER). */
enum class OdbcTestServer { SQLITE, POSTGRESQL, MARIADB, MYSQL };
/* Returns: the switch's value, read once (an unknown value aborts). */
OdbcTestServer odbcTestServer();
/* Returns: the switch's text ("sqlite" when unset). */
const char *odbcTestServerName();
/* Returns: true when the data sources are moved to a server. */
inline bool odbcTestServerMode() { return odbcTestServer() != OdbcTestServer::SQLITE; }
/* Returns: true when connections to the data sources must go through the
 * fake wrapping the driver manager ("mysql": the reported DBMS name is
 * replaced); the fake then wraps it, and its pointerText() is the
 * "driver_ptr" to pass. */
bool odbcTestServerWrapsDriver();

/* Returns: with the server switch, the DSN that addSqlite made in place of
 * the SQLite file path (<dir>/<name>.db), or "" when none. */
std::string odbcTestServerDsnOfPath(const std::string &path);

/* Returns: sql as the switch's server reads it: the tests' own SQL is
 * written for SQLite and PostgreSQL, and MariaDB casts to CHAR, not TEXT
 * (its data sources also concatenate with ||, see addSqlite). */
std::string odbcTestServerSql(const std::string &sql);

/* Skips the running test when the data sources are on a server. */
#define JIX_SKIP_ON_ODBC_SERVER(reason)                                                 \
    do {                                                                                \
        if (::jixtest::odbcTestServerMode())                                            \
            GTEST_SKIP() << "on " << ::jixtest::odbcTestServerName() << ": " << reason; \
    } while (0)

/* Skips the running test when the data sources are on the MariaDB server
 * (the "mariadb" and "mysql" switches). */
#define JIX_SKIP_ON_ODBC_MARIADB(reason)                                                \
    do {                                                                                \
        if (::jixtest::odbcTestServer() == ::jixtest::OdbcTestServer::MARIADB ||        \
            ::jixtest::odbcTestServer() == ::jixtest::OdbcTestServer::MYSQL)            \
            GTEST_SKIP() << "on " << ::jixtest::odbcTestServerName() << ": " << reason; \
    } while (0)

/* A private data-source file for one test. */
class OdbcDataSources {
public:
    OdbcDataSources();
    ~OdbcDataSources();
    OdbcDataSources(const OdbcDataSources &) = delete;
    OdbcDataSources &operator=(const OdbcDataSources &) = delete;

    /* The private directory (mode 0700). */
    const std::string &dir() const { return dir_; }
    /* Adds a SQLite data source on <dir>/<name>.db, or with the server
     * switch set a fresh database on that server under a DSN of its own
     * (the same name again: the same database). Returns: the DSN. */
    std::string addSqlite(const std::string &name);
    /* Adds a data source of one of the private servers (database: the
     * server's database name; more: further keys). Returns: its name. */
    std::string addServer(const std::string &name, const class PrivateDatabaseServer &server,
                          const std::string &database,
                          const std::vector<std::pair<std::string, std::string>> &more = {});
    /* Adds any section. */
    void addSection(const std::string &name,
                    const std::vector<std::pair<std::string, std::string>> &keys);

private:
    void write();
    static void addServerKeys(const class PrivateDatabaseServer &server,
                              const std::string &database,
                              std::vector<std::pair<std::string, std::string>> *keys);
    std::string addSwitchedServer(const std::string &name);
    /* name -> (DSN, database) */
    std::map<std::string, std::pair<std::string, std::string>> serverDatabases_;
    std::string dir_;
    std::string text_;
    std::string savedIni_, savedSysIni_;
    bool hadIni_ = false, hadSysIni_ = false;
};

/* One private database server of the test program. */
class PrivateDatabaseServer {
public:
    enum Kind { POSTGRESQL, MARIADB };
    /* Returns: the running server of kind (started on first use), or NULL
     * with *whyNot saying why (server binaries absent, start failed). */
    static PrivateDatabaseServer *get(Kind kind, std::string *whyNot);
    /* Returns: true when this architecture has the ODBC driver of kind,
     * else false with *whyNot saying so. */
    static bool driverPresent(Kind kind, std::string *whyNot);
    /* Returns: true when the server binaries of kind are installed, else
     * false with *whyNot saying so. */
    static bool binariesPresent(Kind kind, std::string *whyNot);

    Kind kind() const { return kind_; }
    /* The directory that holds the socket. */
    const std::string &socketDir() const { return dir_; }
    /* The socket file (MariaDB) or directory (PostgreSQL). */
    std::string socketPath() const;
    /* The administrator the tests connect as ("jix" / "root"). */
    const char *adminUser() const { return kind_ == POSTGRESQL ? "jix" : "root"; }
    /* Runs SQL through the server's own client as the administrator.
     * Returns: the client's exit status (0 success). */
    int runSql(const std::string &sql, const std::string &database = "") const;
    /* Stops the server and removes its directory (at exit). */
    void stop();

private:
    PrivateDatabaseServer(Kind kind) : kind_(kind) {}
    bool start(std::string *whyNot);
    bool awaitStart(const std::string &log, std::string *whyNot);
    Kind kind_;
    std::string dir_;
    int pid_ = -1;
    bool running_ = false;
};

/* A scripted answer of the fake. */
struct OdbcFakeAnswer {
    std::string function;     /* "SQLPrepare", "SQLExecDirect", "SQLTransact", ... */
    std::string textContains; /* only calls whose text holds this ("" any) */
    int skip = 0;             /* matching calls let through first */
    int times = 1;            /* matching calls answered; -1 always */
    SQLRETURN rc = SQL_ERROR; /* what they return */
    std::string sqlState = "HY000";
    int nativeError = 0;
    std::string message = "injected";
};

/* One SQLConnect as the fake saw it. */
struct OdbcFakeConnect {
    std::string dsn;
    bool userNull = true;
    std::string user;
    int userLength = 0;
    bool passwordNull = true;
    std::string password;
    int passwordLength = 0;
};

/* The fake driver table; one per process. */
class OdbcFake {
public:
    static OdbcFake &instance();
    /* Forgets everything: texts, script, counts; wraps real (or none). */
    void reset(const DLDRIVEROdbc *real = nullptr);
    /* The table to copy through "driver_ptr". */
    const DLDRIVEROdbc *table() const { return &table_; }
    /* "driver_ptr" text of the table. */
    std::string pointerText() const;
    /* Adds a scripted answer. */
    void script(const OdbcFakeAnswer &answer);

    /* Fake DBMS (used when not wrapping, and by name when set). */
    std::string dbmsName = "TimesTen";
    std::string dbmsVersion = "11.02.0001";
    /* When not empty, a wrapped driver reports this DBMS name. */
    std::string nameOverride;

    /* What was seen. */
    std::vector<std::string> texts(); /* prepared and executed */
    std::vector<std::string> calls(); /* function names in order */
    std::vector<OdbcFakeConnect> connects();
    int count(const std::string &function);
    int liveHandles(); /* allocated, not freed */

    /* Internal: the table's functions go through these. */
    bool answer(const char *function, const char *text, SQLRETURN *rc, void *handle);
    void record(const char *function, const char *text);
    bool takeDiagnostic(void *handle, std::string *state, int *native, std::string *message);
    void *newHandle();
    void freeHandle();
    void addConnect(const OdbcFakeConnect &c);
    const DLDRIVEROdbc *real() const { return wrapping_ ? &real_ : nullptr; }
    std::mutex mutex;

private:
    OdbcFake();
    struct Diagnostic {
        std::string state;
        int native;
        std::string message;
    };
    DLDRIVEROdbc table_{};
    DLDRIVEROdbc real_{};
    bool wrapping_ = false;
    std::vector<OdbcFakeAnswer> script_;
    std::vector<std::string> texts_, calls_;
    std::vector<OdbcFakeConnect> connects_;
    std::map<void *, Diagnostic> diagnostics_;
    int live_ = 0;
    uintptr_t nextHandle_ = 0x1000;
};

}  // namespace jixtest

#endif

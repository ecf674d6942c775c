/* OdbcTestSupport: what the database tests share.
 * - OdbcDataSources: per test a private 0700 directory and a data-source
 *   file there (ODBCINI and ODBCSYSINI point at it while it lives), with
 *   SQLite data sources (the SQLite3 driver by path, WAL journal, 2 s busy
 *   time-out) and data sources of the private servers.
 * - PrivateDatabaseServer: a PostgreSQL 15 (initdb) or MariaDB
 *   (mariadb-install-db) server in a temporary directory, listening on a
 *   Unix socket there only, run as "nobody" when the tests run as root;
 *   started once per test program on first use, stopped and removed at exit.
 * - OdbcFake: an ODBC driver table for "driver_ptr" that records the texts
 *   it is given and answers as scripted, alone (a fake DBMS) or wrapping a
 *   real driver table whose results it can replace.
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

/* A private data-source file for one test. */
class OdbcDataSources {
public:
    OdbcDataSources();
    ~OdbcDataSources();
    OdbcDataSources(const OdbcDataSources &) = delete;
    OdbcDataSources &operator=(const OdbcDataSources &) = delete;

    /* The private directory (mode 0700). */
    const std::string &dir() const { return dir_; }
    /* Adds a SQLite data source on <dir>/<name>.db. Returns: its name. */
    std::string addSqlite(const std::string &name);
    /* Adds a data source of one of the private servers (database: the
     * server's database name). Returns: its name. */
    std::string addServer(const std::string &name, const class PrivateDatabaseServer &server,
                          const std::string &database);
    /* Adds any section. */
    void addSection(const std::string &name,
                    const std::vector<std::pair<std::string, std::string>> &keys);

private:
    void write();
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

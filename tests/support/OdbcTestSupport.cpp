/* Database test support: private data sources, private servers, the fake
 * ODBC driver table. */
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives database tests private ODBC data sources, private PostgreSQL or MariaDB servers run as
// child processes, and a fake driver table that records and scripts calls. An environment variable
// picks the backend; with a server picked, a request for an SQLite source creates a new database
// on that server and hands back a DSN for it. A server is started on first request, shared by the
// whole process and stopped by an exit handler. The fake table answers by itself or forwards to a
// wrapped driver manager, and its functions reach their shared state through one singleton, which
// reset() clears between uses.
extern char **environ;

/* The driver manager, the drivers and their client libraries keep caches
 * for the life of the process that the leak checker would report; they are
 * kept mapped (see pinDrivers) and whole stacks are walked (system libraries
 * lack frame pointers), so the checker can name and skip them. Only
 * programs that use these data sources link this object. */
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\nleak:psqlodbc\n"
           "leak:libmaodbc\nleak:libpq.so\nleak:libmariadb\nleak:libkrb5\nleak:libgssapi\n"
           "leak:libk5crypto\nleak:libcrypto\nleak:libssl\nleak:libsqlite3.so\n";
}
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace jixtest {

namespace {

#if defined(__x86_64__)
// Debian's library directory name for the architecture of this build. odbcDriverPath puts it in
// each driver path, so a 32-bit test program looks for 32-bit drivers even on a 64-bit machine.
const char *const TRIPLET = "x86_64-linux-gnu";
#else
const char *const TRIPLET = "i386-linux-gnu";
#endif

// True for a file of whatever type, directories and sockets included, which awaitStart relies on.
// Any stat failure counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void removeTree(const std::string &dir)
{
    // Only paths that begin with /tmp/ are deleted. An empty path, left by a failed mkdtemp or an
    // earlier stop(), does nothing.
    if (dir.empty() || dir.compare(0, 5, "/tmp/") != 0) return;
    // rm is spawned without a shell, so the path needs no quoting, and "--" keeps it from being
    // read as an option. The wait below means the tree has been dealt with before the caller goes
    // on.
    const char *argv[] = {"rm", "-rf", "--", dir.c_str(), nullptr};
    pid_t child;
    if (posix_spawnp(&child, "rm", nullptr, nullptr, const_cast<char **>(argv), environ) == 0) {
        int status;
        waitpid(child, &status, 0);
    }
}

/* Runs argv (as "nobody" when we are root), output to logPath (or
 * inherited); wait: returns the exit status, else the child's pid.
 * deathSignal: when dropping root, the signal the child gets when the test
 * program ends without stopping it (a crash), so no server outlives it. */
int run(std::vector<std::string> argv, const std::string &logPath, bool wait, bool dropRoot,
        const char *deathSignal = nullptr)
{
    // As root, {"postgres", "-D", ...} becomes {"setpriv", "--pdeathsig=SIGQUIT",
    // "--reuid=nobody", ..., "postgres", "-D", ...}. PostgreSQL's programs refuse to run as root,
    // so this prefix is what lets them start there. For other users the command is unchanged and
    // deathSignal has no effect.
    if (dropRoot && geteuid() == 0) {
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        if (deathSignal != nullptr)
            argv.insert(argv.begin() + 1, std::string("--pdeathsig=") + deathSignal);
    }
    // These pointers lead into argv's own strings, so argv must not change from here until the
    // spawn. The closing null ends the array as posix_spawnp expects.
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier commands that share the log, such as each client call
    // in client.log. The order matters: stdout is opened on the file first, then stderr is made a
    // copy of it.
    if (!logPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t child;
    const int error = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 also stands in for the pid when wait is false, which is why awaitStart tests for a pid
    // that is not positive.
    if (error != 0) return -1;
    if (!wait) return child;
    int status = 0;
    if (waitpid(child, &status, 0) < 0) return -1;
    // A child killed by a signal has no exit status and gives -1, so 0 means a normal, successful
    // exit and nothing else.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makePrivateDir(const char *pattern, bool forNobody)
{
    // mkdtemp writes the chosen name over the X characters, so it needs a writable copy of the
    // pattern. Failure of any checked step gives "", which callers must test for.
    std::string templ = pattern;
    if (mkdtemp(&templ[0]) == nullptr) return "";
    ::chmod(templ.c_str(), 0700);
    // The directory has mode 0700, so a server that runs as nobody could not enter it unless
    // nobody owned it. If the handover fails, the new directory is removed again.
    if (forNobody && geteuid() == 0) {
        const struct passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr || ::chown(templ.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            removeTree(templ);
            return "";
        }
    }
    return templ;
}

// The server programs and psql are run by full path from here, as Debian keeps versioned
// PostgreSQL programs outside PATH.
const char *const PG_BIN = "/usr/lib/postgresql/15/bin";

/* Returns: the last lines of a log file (its directory goes with a server
 * that did not start). */
std::string tailOf(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    char text[600];
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Reads at most the last 600 bytes: a log of 1000 bytes is read from offset 400, one of 250
    // bytes from 0. The text can therefore begin in the middle of a line.
    const off_t from =
        size > static_cast<off_t>(sizeof text) ? size - static_cast<off_t>(sizeof text) : 0;
    const ssize_t n = ::pread(fd, text, sizeof text, from);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

/* Keeps the driver manager and the drivers loaded to the end of the
 * process, so that leak reports can name them. */
void pinDrivers()
{
    static bool pinned = false;
    if (pinned) return;
    // Set before loading, so a library that is missing is not tried again. The dlopen results are
    // dropped on purpose: without a matching dlclose the libraries stay mapped, and a null result
    // just means that driver is not installed.
    pinned = true;
    (void)dlopen("libodbc.so.2", RTLD_NOW | RTLD_GLOBAL);
    for (const char *driver : {"libsqlite3odbc.so", "psqlodbcw.so", "libmaodbc.so"})
        (void)dlopen(odbcDriverPath(driver).c_str(), RTLD_NOW);
}

// These arrays are indexed as in PrivateDatabaseServer::get: 0 is PostgreSQL, 1 is MariaDB. A set
// g_tried entry with a null server means the start failed, and g_failures then holds the reason
// for later callers.
PrivateDatabaseServer *g_servers[2] = {nullptr, nullptr};
std::string g_failures[2];
bool g_tried[2] = {false, false};

pid_t g_serverOwner = 0; /* the process that started the servers */

void stopServers()
{
    /* A forked child that exits normally leaves its parent's servers be. */
    if (getpid() != g_serverOwner) return;
    for (PrivateDatabaseServer *s : g_servers)
        if (s != nullptr) s->stop();
}

// MYSQL maps to the MariaDB server as well. What sets that switch apart is the fake table, which
// reports the server's name as MySQL.
PrivateDatabaseServer::Kind serverKindOf(OdbcTestServer which)
{
    return which == OdbcTestServer::POSTGRESQL ? PrivateDatabaseServer::POSTGRESQL
                                               : PrivateDatabaseServer::MARIADB;
}

/* With the server switch set: the server is started before the first test;
 * every test is skipped when its binaries or driver are missing, and fails
 * when it does not start. */
class ServerSwitchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!odbcTestServerMode()) return;
        std::string why;
        const PrivateDatabaseServer::Kind kind = serverKindOf(odbcTestServer());
        // The driver is checked first, so when both driver and binaries are missing the reason
        // names the driver. Each check fills why before it returns false.
        if (!PrivateDatabaseServer::driverPresent(kind, &why) ||
            !PrivateDatabaseServer::binariesPresent(kind, &why)) {
            std::printf("JIX_ODBC_TEST_SERVER unavailable: %s\n", why.c_str());
            std::fflush(stdout);
            GTEST_SKIP() << why;
        }
        /* Present but not starting is a failure, not a skip. */
        if (PrivateDatabaseServer::get(kind, &why) == nullptr)
            GTEST_FAIL() << "the private " << odbcTestServerName() << " server: " << why;
    }
};

// The constructor of this global runs before main, so linking this object is enough to register
// the environment. GoogleTest takes ownership of the pointer and deletes it.
struct ServerSwitchRegistration {
    ServerSwitchRegistration() { ::testing::AddGlobalTestEnvironment(new ServerSwitchEnvironment); }
} g_serverSwitchRegistration;

/* With the server switch: the SQLite path each DSN would have had. */
std::map<std::string, std::string> g_switchedPaths;

/* The driver manager the "mysql" switch wraps, loaded once. */
DLDRIVEROdbc g_switchDriver{};
bool g_switchDriverLoaded = false;

}  // namespace

OdbcTestServer odbcTestServer()
{
    // The variable is read once, on the first call, and later changes to it have no effect. Unset,
    // empty and "sqlite" all mean SQLite.
    static const OdbcTestServer which = [] {
        const char *text = std::getenv("JIX_ODBC_TEST_SERVER");
        if (text == nullptr || *text == '\0' || std::strcmp(text, "sqlite") == 0)
            return OdbcTestServer::SQLITE;
        if (std::strcmp(text, "postgresql") == 0) return OdbcTestServer::POSTGRESQL;
        if (std::strcmp(text, "mariadb") == 0) return OdbcTestServer::MARIADB;
        if (std::strcmp(text, "mysql") == 0) return OdbcTestServer::MYSQL;
        std::fprintf(stderr,
                     "JIX_ODBC_TEST_SERVER=%s: expected sqlite, postgresql, mariadb or mysql\n",
                     text);
        // An unknown value ends the program, so a misspelt server name cannot pass as a run
        // against SQLite.
        std::abort();
    }();
    return which;
}

const char *odbcTestServerName()
{
    switch (odbcTestServer()) {
    case OdbcTestServer::POSTGRESQL: return "postgresql";
    case OdbcTestServer::MARIADB: return "mariadb";
    case OdbcTestServer::MYSQL: return "mysql";
    default: return "sqlite";
    }
}

std::string odbcTestServerSql(const std::string &sql)
{
    // CAST in MariaDB and MySQL has no TEXT target, so "CAST(x AS TEXT)" becomes "CAST(x AS
    // CHAR)". Both patterns are 9 characters long, and the next search starts at the replacement,
    // which cannot match again. The match is exact: other case or spacing is left as it is.
    if (odbcTestServer() != OdbcTestServer::MARIADB && odbcTestServer() != OdbcTestServer::MYSQL)
        return sql;
    std::string text = sql;
    for (size_t at = text.find(" AS TEXT)"); at != std::string::npos;
         at = text.find(" AS TEXT)", at))
        text.replace(at, 9, " AS CHAR)");
    return text;
}

std::string odbcTestServerDsnOfPath(const std::string &path)
{
    // The key is the full path the SQLite file would have had, as addSwitchedServer stored it. A
    // path that was never switched, or whose data sources were destroyed, gives "".
    const auto it = g_switchedPaths.find(path);
    return it == g_switchedPaths.end() ? "" : it->second;
}

bool odbcTestServerWrapsDriver()
{
    if (odbcTestServer() != OdbcTestServer::MYSQL) return false;
    OdbcFake &fake = OdbcFake::instance();
    // Wraps only when no driver is wrapped yet, because reset() also clears scripts, records and
    // counters. A test that already wrapped a driver keeps its script, while one that reset the
    // fake to stand alone gets wrapped again here.
    if (fake.real() == nullptr) {
        if (!g_switchDriverLoaded) {
            if (DLDRIVEROdbc_load(&g_switchDriver, "libodbc.so") != 1) {
                ADD_FAILURE() << "cannot load the ODBC driver manager";
                return false;
            }
            // The loaded table is kept for the process, so later calls wrap it again without a
            // second load. After a failed load the flag stays false and the next call tries once
            // more.
            g_switchDriverLoaded = true;
        }
        fake.reset(&g_switchDriver);
    }
    return true;
}

std::string odbcDriverPath(const char *file)
{
    // For example "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so". The result is only a name;
    // whether the driver is installed is for the caller to check.
    return std::string("/usr/lib/") + TRIPLET + "/odbc/" + file;
}

/* ------------------------------------------------------------------------
 * Data sources */

OdbcDataSources::OdbcDataSources()
{
    pinDrivers();
    dir_ = makePrivateDir("/tmp/jixodbcXXXXXX", false);
    const char *ini = std::getenv("ODBCINI");
    const char *sysIni = std::getenv("ODBCSYSINI");
    // Unset and set-but-empty are kept apart, so that the destructor can unset what was not there
    // before. The values are copied before the setenv calls below, which may invalidate the
    // pointers getenv returned.
    hadIni_ = ini != nullptr;
    hadSysIni_ = sysIni != nullptr;
    if (hadIni_) savedIni_ = ini;
    if (hadSysIni_) savedSysIni_ = sysIni;
    // Creates both files, still empty, before the variables point to them. ODBCSYSINI names a
    // directory, so the driver manager looks there for odbcinst.ini instead of in the system's own
    // configuration.
    write();
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir_.c_str(), 1);
}

OdbcDataSources::~OdbcDataSources()
{
    if (hadIni_)
        setenv("ODBCINI", savedIni_.c_str(), 1);
    else
        unsetenv("ODBCINI");
    if (hadSysIni_)
        setenv("ODBCSYSINI", savedSysIni_.c_str(), 1);
    else
        unsetenv("ODBCSYSINI");
    removeTree(dir_);
    // Only the server switch fills this map, so SQLite runs end here. The databases live in the
    // shared server and outlast the directory, so they have to be dropped one by one.
    if (serverDatabases_.empty()) return;
    PrivateDatabaseServer *server =
        PrivateDatabaseServer::get(serverKindOf(odbcTestServer()), nullptr);
    if (server == nullptr) return;
    for (const auto &d : serverDatabases_) {
        // removeTree deleted the directory but left the string dir_ alone, so the same key can be
        // built again. WITH (FORCE), used for PostgreSQL below, ends sessions that are still
        // connected and would otherwise make the DROP fail.
        g_switchedPaths.erase(dir_ + "/" + d.first + ".db");
        (void)server->runSql(
            "DROP DATABASE " + d.second.second +
            (server->kind() == PrivateDatabaseServer::POSTGRESQL ? " WITH (FORCE)" : ""));
    }
}

void OdbcDataSources::write()
{
    for (const char *file : {"/odbc.ini", "/odbcinst.ini"}) {
        const std::string path = dir_ + file;
        // Each call truncates the file and writes the complete text_ again, so the file mirrors
        // what was added so far. A file that cannot be opened is skipped without a report.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        // odbcinst.ini stays empty: the sections added here give Driver as a full library path, so
        // no driver has to be registered by name.
        if (std::strcmp(file, "/odbc.ini") == 0 && !text_.empty()) {
            const ssize_t n = ::write(fd, text_.data(), text_.size());
            (void)n;
        }
        ::close(fd);
    }
}

void OdbcDataSources::addSection(const std::string &name,
                                 const std::vector<std::pair<std::string, std::string>> &keys)
{
    text_ += "[" + name + "]\n";
    for (const auto &k : keys) text_ += k.first + "=" + k.second + "\n";
    text_ += "\n";
    write();
}

std::string OdbcDataSources::addSqlite(const std::string &name)
{
    // The name returned can differ from the one asked for, for example "orders_3" for "orders", so
    // tests must connect with the returned name.
    if (odbcTestServerMode()) return addSwitchedServer(name);
    addSection(name, {{"Driver", odbcDriverPath("libsqlite3odbc.so")},
                      {"Database", dir_ + "/" + name + ".db"},
                      {"JournalMode", "WAL"},
                      {"Timeout", "2000"}});
    return name;
}

std::string OdbcDataSources::addServer(const std::string &name, const PrivateDatabaseServer &server,
                                       const std::string &database,
                                       const std::vector<std::pair<std::string, std::string>> &more)
{
    std::vector<std::pair<std::string, std::string>> keys;
    addServerKeys(server, database, &keys);
    // Extra keys go in after addServerKeys, because that call assigns the whole vector and would
    // wipe anything placed there before it.
    keys.insert(keys.end(), more.begin(), more.end());
    addSection(name, keys);
    return name;
}

void OdbcDataSources::addServerKeys(const PrivateDatabaseServer &server,
                                    const std::string &database,
                                    std::vector<std::pair<std::string, std::string>> *keys)
{
    // Both kinds connect over a Unix socket, as the servers open no TCP port. For PostgreSQL,
    // libpq takes a server name that begins with a slash as the socket's directory, and the port
    // only selects the file .s.PGSQL.5432 inside it.
    if (server.kind() == PrivateDatabaseServer::POSTGRESQL) {
        *keys = {{"Driver", odbcDriverPath("psqlodbcw.so")},
                 {"Servername", server.socketDir()},
                 {"Port", "5432"},
                 {"Database", database},
                 {"Username", server.adminUser()}};
    } else {
        *keys = {{"Driver", odbcDriverPath("libmaodbc.so")},
                 {"SOCKET", server.socketPath()},
                 {"Database", database},
                 {"User", server.adminUser()}};
    }
}

std::string OdbcDataSources::addSwitchedServer(const std::string &name)
{
    const auto known = serverDatabases_.find(name);
    // Asking for the same name again returns the first DSN and creates no second database, so
    // tests can reopen a source by name.
    if (known != serverDatabases_.end()) return known->second.first;
    std::string why;
    PrivateDatabaseServer *server =
        PrivateDatabaseServer::get(serverKindOf(odbcTestServer()), &why);
    if (server == nullptr) {
        ADD_FAILURE() << "no " << odbcTestServerName() << " server: " << why;
        // The failure is non-fatal, so the test goes on with a name that has no section in
        // odbc.ini.
        return name;
    }
    /* PostgreSQL reads X'..' as a bit string, while the tests write the
     * rows they make by hand with X'..' binary literals (as SQLite and
     * MariaDB read them) and SQLite's zeroblob(n): the databases are made
     * from a template where a bit string converts to BYTEA implicitly and
     * zeroblob exists. The history itself binds its values and never
     * writes such texts. */
    static int templateState = 0; /* 0 not tried, 1 made, -1 failed */
    std::string clause;
    if (server->kind() == PrivateDatabaseServer::POSTGRESQL) {
        if (templateState == 0) {
            // The cast turns each 8 bits into two hex digits. X'0AFF' has 16 bits, so i runs over
            // 0 and 1: the first byte is 10, hex "a", padded to "0a", the second is "ff", and
            // "0aff" decodes to two bytes. For an empty bit string the series 0 to -1 has no rows,
            // and coalesce yields an empty BYTEA.
            templateState =
                server->runSql("CREATE DATABASE jixtemplate") == 0 &&
                        server->runSql(
                            "CREATE FUNCTION jix_bit_to_bytea(b bit) RETURNS bytea LANGUAGE sql "
                            "IMMUTABLE STRICT AS $$ SELECT decode(coalesce(string_agg(lpad(to_hex("
                            "substring(b FROM i * 8 + 1 FOR 8)::bit(8)::int), 2, '0'), '' ORDER "
                            "BY i), ''), 'hex') FROM generate_series(0, length(b) / 8 - 1) AS i "
                            "$$; CREATE CAST (bit AS bytea) WITH FUNCTION jix_bit_to_bytea(bit) "
                            "AS IMPLICIT; CREATE FUNCTION zeroblob(n int) RETURNS bytea "
                            "LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT decode(repeat('00', n), "
                            "'hex') $$",
                            "jixtemplate") == 0
                    ? 1
                    : -1;
        }
        // The state is static, so a failed template is not tried again in this process and each
        // later request reports the failure too.
        if (templateState < 0) {
            ADD_FAILURE() << "cannot make the template database on the private server";
            return name;
        }
        // PostgreSQL refuses to copy a template that has other sessions connected. runSql waits
        // for psql to exit, so no client started above is still in jixtemplate.
        clause = " TEMPLATE jixtemplate";
    }
    static int counter = 0;
    // With pid 4711 and counter 3 this is "jixdb_4711_3". Lower-case letters, digits and
    // underscores need no quoting in either server's SQL, which is why the name can be pasted into
    // the statements as it is.
    const std::string database =
        "jixdb_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    if (server->runSql("CREATE DATABASE " + database + clause) != 0) {
        ADD_FAILURE() << "cannot create database " << database << " on the private "
                      << odbcTestServerName() << " server";
        return name;
    }
    /* The driver manager caches what it read of odbc.ini by section name
     * for the life of the process: each database gets a DSN of its own. */
    const std::string dsn = name + "_" + std::to_string(counter);
    // Recorded only once the database exists, so the destructor drops just those that were
    // created.
    serverDatabases_[name] = {dsn, database};
    g_switchedPaths[dir_ + "/" + name + ".db"] = dsn;
    /* The tests' own SQL concatenates with || (the history's never does)
     * and stages rows with recursive selects of thousands of steps. */
    if (server->kind() == PrivateDatabaseServer::MARIADB)
        addServer(dsn, *server, database,
                  {{"INITSTMT",
                    "SET SESSION sql_mode=CONCAT(@@sql_mode,',PIPES_AS_CONCAT'),"
                    "SESSION max_recursive_iterations=1000000"}});
    else
        addServer(dsn, *server, database);
    return dsn;
}

/* ------------------------------------------------------------------------
 * Private servers */

PrivateDatabaseServer *PrivateDatabaseServer::get(Kind kind, std::string *whyNot)
{
    const int k = kind == POSTGRESQL ? 0 : 1;
    if (!g_tried[k]) {
        // Marked before the attempt, so a server that failed to start is not started again for
        // each test; later calls return null with the same reason.
        g_tried[k] = true;
        auto *server = new PrivateDatabaseServer(kind);
        if (server->start(&g_failures[k])) {
            g_servers[k] = server;
            // One exit handler serves both kinds, so it is registered with the first server that
            // starts. The pid stored beside it lets stopServers tell this process from a forked
            // child.
            static bool registered = false;
            if (!registered) {
                registered = true;
                g_serverOwner = getpid();
                std::atexit(stopServers);
            }
        } else {
            // start() can fail with the child still running, when it never answered. stop() ends
            // that child and removes the directory; the end of its log is already copied into the
            // failure text.
            server->stop();
            delete server;
        }
    }
    // whyNot may be null here, unlike in driverPresent, binariesPresent and start, which write to
    // it directly on failure.
    if (g_servers[k] == nullptr && whyNot != nullptr) *whyNot = g_failures[k];
    return g_servers[k];
}

bool PrivateDatabaseServer::driverPresent(Kind kind, std::string *whyNot)
{
    if (kind == POSTGRESQL) {
        if (exists(odbcDriverPath("psqlodbcw.so"))) return true;
        *whyNot = "the PostgreSQL ODBC driver is not installed for this architecture (" +
                  odbcDriverPath("psqlodbcw.so") + ")";
        return false;
    }
    if (exists(odbcDriverPath("libmaodbc.so"))) return true;
    *whyNot = "the MariaDB ODBC driver is not installed for this architecture (" +
              odbcDriverPath("libmaodbc.so") +
              "; Debian's package is not co-installable for two architectures)";
    return false;
}

std::string PrivateDatabaseServer::socketPath() const
{
    // For PostgreSQL this is the directory, which exists before the server does; for MariaDB it is
    // the socket file itself. awaitStart therefore learns nothing from the path alone in the
    // PostgreSQL case and depends on its query.
    return kind_ == POSTGRESQL ? dir_ : dir_ + "/mysqld.sock";
}

bool PrivateDatabaseServer::binariesPresent(Kind kind, std::string *whyNot)
{
    if (kind == POSTGRESQL) {
        if (!exists(std::string(PG_BIN) + "/initdb")) {
            *whyNot = "PostgreSQL 15 server binaries are not installed (" + std::string(PG_BIN) +
                      "/initdb)";
            return false;
        }
    } else {
        if (!exists("/usr/sbin/mariadbd") || !exists("/usr/bin/mariadb-install-db")) {
            *whyNot = "MariaDB server binaries are not installed (/usr/sbin/mariadbd)";
            return false;
        }
    }
    return true;
}

bool PrivateDatabaseServer::start(std::string *whyNot)
{
    if (!binariesPresent(kind_, whyNot)) return false;
    dir_ = makePrivateDir(kind_ == POSTGRESQL ? "/tmp/jixpgXXXXXX" : "/tmp/jixmyXXXXXX", true);
    if (dir_.empty()) {
        *whyNot = "cannot make the server's private directory";
        return false;
    }
    const std::string log = dir_ + "/server.log";
    if (kind_ == POSTGRESQL) {
        // initdb must finish before postgres opens the data directory, so this run waits while the
        // next does not. "-A trust" allows connections without a password, "-k" puts the socket in
        // the private directory, and the empty listen_addresses turns TCP off. "--no-sync" and
        // "-F" give up crash durability for speed, which throwaway data can afford.
        if (run({std::string(PG_BIN) + "/initdb", "-D", dir_ + "/data", "-U", "jix", "-A", "trust",
                 "-E", "UTF8", "--no-sync", "--no-instructions"},
                log, true, true) != 0) {
            *whyNot = "initdb failed: " + tailOf(log);
            return false;
        }
        /* Run directly (not through pg_ctl, which detaches it), so that it
         * is the test program's child. */
        pid_ = run({std::string(PG_BIN) + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-c",
                    "listen_addresses=", "-F"},
                   dir_ + "/pg.log", false, true, "SIGQUIT");
        return awaitStart(dir_ + "/pg.log", whyNot);
    }
    /* Servers set up at once must not share temporary files. */
    const std::string tmp = dir_ + "/tmp";
    if (::mkdir(tmp.c_str(), 0700) != 0) {
        *whyNot = "cannot make the server's temporary directory";
        return false;
    }
    // mkdir ran as the test's own user. When that is root, the server runs as nobody and could not
    // write here unless the directory changed hands.
    if (geteuid() == 0) {
        const struct passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr || ::chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *whyNot = "cannot hand the server's temporary directory to nobody";
            return false;
        }
    }
    // "--no-defaults" has to be the first option for the MariaDB programs to accept it. The
    // "normal" root authentication lets runSql connect as the database user root without a
    // password, whichever system user runs the tests.
    if (run({"mariadb-install-db", "--no-defaults", "--datadir=" + dir_ + "/data",
             "--tmpdir=" + tmp, "--auth-root-authentication-method=normal", "--skip-test-db",
             "--skip-name-resolve"},
            log, true, true) != 0) {
        *whyNot = "mariadb-install-db failed: " + tailOf(log);
        return false;
    }
    pid_ = run(
        {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + dir_ + "/data", "--tmpdir=" + tmp,
         "--socket=" + socketPath(), "--skip-networking", "--pid-file=" + dir_ + "/pid",
         "--innodb-buffer-pool-size=16M", "--log-error=" + dir_ + "/err.log"},
        log, false, true, "SIGTERM");
    return awaitStart(dir_ + "/err.log", whyNot);
}

bool PrivateDatabaseServer::awaitStart(const std::string &log, std::string *whyNot)
{
    if (pid_ <= 0) {
        *whyNot = "the server could not be started";
        return false;
    }
    // Set before the server has answered, because stop() signals the child only when this is true.
    // Without it, a server that hangs at start would be left running.
    running_ = true;
    // 300 rounds with a pause of 50 ms give about 15 seconds, plus the time the client calls take.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        // WNOHANG makes this a poll. A server that exited is reaped by this call, so pid_ is
        // cleared to keep stop() from signalling or waiting for a pid that no longer belongs to
        // it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            running_ = false;
            *whyNot = "the private server exited at start: " + tailOf(log);
            return false;
        }
        // An existing socket does not yet mean the server accepts queries, so a real statement has
        // to succeed. The path test comes first and spares a client process while MariaDB's socket
        // is missing.
        if (exists(socketPath()) && runSql("SELECT 1") == 0) return true;
        usleep(50000);
    }
    *whyNot = "the private server did not answer: " + tailOf(log);
    return false;
}

int PrivateDatabaseServer::runSql(const std::string &sql, const std::string &database) const
{
    if (kind_ == POSTGRESQL) {
        // "-X" ignores a user's psqlrc, and ON_ERROR_STOP makes a failed statement show in the
        // exit status, so 0 means the SQL ran. The client keeps the test's own user: root can
        // enter the directory that belongs to nobody.
        return run({std::string(PG_BIN) + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", dir_,
                    "-U", "jix", "-d", database.empty() ? "postgres" : database, "-c", sql},
                   dir_ + "/client.log", true, false);
    }
    std::vector<std::string> argv = {
        "mariadb", "--no-defaults", "--socket=" + socketPath(), "--user=root", "-e", sql};
    if (!database.empty()) argv.push_back(database);
    return run(argv, dir_ + "/client.log", true, false);
}

void PrivateDatabaseServer::stop()
{
    // Can be called repeatedly: the second time running_ is false and dir_ is empty, so nothing
    // happens. The wait comes before the directory is removed, because the server must be gone
    // before its files are.
    if (running_ && pid_ > 0) {
        /* The child is setpriv, which exec'd the server: same pid.
         * PostgreSQL: SIGQUIT is its immediate shutdown. */
        ::kill(pid_, kind_ == POSTGRESQL ? SIGQUIT : SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    running_ = false;
    removeTree(dir_);
    dir_.clear();
}

/* ------------------------------------------------------------------------
 * The fake driver table */

namespace {

std::string textOf(const SQLCHAR *text, SQLINTEGER length)
{
    if (text == nullptr) return "";
    const char *t = reinterpret_cast<const char *>(text);
    // SQL_NTS marks null-terminated text; any other length is an exact byte count, and the text
    // then needs no terminator. Null becomes "", so callers that must tell null from empty check
    // the pointer themselves.
    return length == SQL_NTS ? std::string(t) : std::string(t, static_cast<size_t>(length));
}

// Declares f and real in the function that uses it, so it cannot be wrapped in a block of its own.
// The call is recorded first and counts even when a scripted answer returns at once, before any
// driver is reached. HANDLE is the key under which that answer's diagnostic waits for SQLError.
#define FAKE_ENTER(NAME, TEXT, HANDLE)                                    \
    OdbcFake &f = OdbcFake::instance();                                   \
    f.record(NAME, (TEXT));                                               \
    {                                                                     \
        SQLRETURN injected;                                               \
        if (f.answer(NAME, (TEXT), &injected, (HANDLE))) return injected; \
    }                                                                     \
    const DLDRIVEROdbc *real = f.real()

SQLRETURN fakeAllocConnect(SQLHENV env, SQLHDBC *dbc)
{
    FAKE_ENTER("SQLAllocConnect", nullptr, env);
    const SQLRETURN rc =
        real != nullptr ? real->SQLAllocConnect(env, dbc) : (*dbc = f.newHandle(), SQL_SUCCESS);
    // With a real driver the handle comes from the driver, and newHandle() is called only to raise
    // the live count; its value is dropped. The other allocation functions do the same.
    if (real != nullptr && SQL_SUCCEEDED(rc)) f.newHandle();
    return rc;
}

SQLRETURN fakeAllocEnv(SQLHENV *env)
{
    // There is no parent handle yet, so a scripted failure files its diagnostic under null.
    // SQLError finds it there when called with three null handles.
    FAKE_ENTER("SQLAllocEnv", nullptr, nullptr);
    const SQLRETURN rc =
        real != nullptr ? real->SQLAllocEnv(env) : (*env = f.newHandle(), SQL_SUCCESS);
    if (real != nullptr && SQL_SUCCEEDED(rc)) f.newHandle();
    return rc;
}

SQLRETURN fakeAllocStmt(SQLHDBC dbc, SQLHSTMT *stmt)
{
    FAKE_ENTER("SQLAllocStmt", nullptr, dbc);
    const SQLRETURN rc =
        real != nullptr ? real->SQLAllocStmt(dbc, stmt) : (*stmt = f.newHandle(), SQL_SUCCESS);
    if (real != nullptr && SQL_SUCCEEDED(rc)) f.newHandle();
    return rc;
}

SQLRETURN fakeBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target,
                      SQLLEN length, SQLLEN *indicator)
{
    FAKE_ENTER("SQLBindCol", nullptr, stmt);
    return real != nullptr ? real->SQLBindCol(stmt, column, type, target, length, indicator)
                           : SQL_SUCCESS;
}

SQLRETURN fakeBindParameter(SQLHSTMT stmt, SQLUSMALLINT parameter, SQLSMALLINT io,
                            SQLSMALLINT valueType, SQLSMALLINT sqlType, SQLULEN size,
                            SQLSMALLINT digits, SQLPOINTER value, SQLLEN length, SQLLEN *indicator)
{
    FAKE_ENTER("SQLBindParameter", nullptr, stmt);
    return real != nullptr ? real->SQLBindParameter(stmt, parameter, io, valueType, sqlType, size,
                                                    digits, value, length, indicator)
                           : SQL_SUCCESS;
}

SQLRETURN fakeConnect(SQLHDBC dbc, SQLCHAR *dsn, SQLSMALLINT dsnLength, SQLCHAR *user,
                      SQLSMALLINT userLength, SQLCHAR *password, SQLSMALLINT passwordLength)
{
    // The arguments are stored before FAKE_ENTER, which may return early, so a connect that is
    // scripted to fail still shows what was passed. The null flags are kept because textOf turns
    // null into "".
    OdbcFakeConnect seen;
    seen.dsn = textOf(dsn, dsnLength);
    seen.userNull = user == nullptr;
    seen.userLength = userLength;
    if (user != nullptr) seen.user = textOf(user, userLength == SQL_NTS ? SQL_NTS : userLength);
    seen.passwordNull = password == nullptr;
    seen.passwordLength = passwordLength;
    if (password != nullptr)
        seen.password = textOf(password, passwordLength == SQL_NTS ? SQL_NTS : passwordLength);
    OdbcFake::instance().addConnect(seen);
    FAKE_ENTER("SQLConnect", nullptr, dbc);
    return real != nullptr
               ? real->SQLConnect(dbc, dsn, dsnLength, user, userLength, password, passwordLength)
               : SQL_SUCCESS;
}

SQLRETURN fakeDisconnect(SQLHDBC dbc)
{
    FAKE_ENTER("SQLDisconnect", nullptr, dbc);
    return real != nullptr ? real->SQLDisconnect(dbc) : SQL_SUCCESS;
}

SQLRETURN fakeError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state, SQLINTEGER *native,
                    SQLCHAR *message, SQLSMALLINT size, SQLSMALLINT *length)
{
    // Does not use FAKE_ENTER, because a waiting diagnostic must win over a scripted answer for
    // SQLError itself, and both come before the wrapped driver.
    OdbcFake &f = OdbcFake::instance();
    f.record("SQLError", nullptr);
    // The most specific handle given decides: statement, then connection, then environment.
    void *handle = stmt != nullptr ? stmt : (dbc != nullptr ? dbc : env);
    std::string s, m;
    int n = 0;
    if (f.takeDiagnostic(handle, &s, &n, &m)) {
        // Six bytes hold the five characters of an SQLSTATE and the terminator. The message may be
        // cut to fit its buffer, while the length reported below is that of the full message.
        std::snprintf(reinterpret_cast<char *>(state), 6, "%s", s.c_str());
        *native = n;
        std::snprintf(reinterpret_cast<char *>(message), static_cast<size_t>(size), "%s",
                      m.c_str());
        if (length != nullptr) *length = static_cast<SQLSMALLINT>(m.size());
        return SQL_SUCCESS;
    }
    SQLRETURN injected;
    if (f.answer("SQLError", nullptr, &injected, nullptr)) return injected;
    if (f.real() != nullptr)
        return f.real()->SQLError(env, dbc, stmt, state, native, message, size, length);
    // takeDiagnostic removes what it returns, so a caller that loops over SQLError gets the
    // diagnostic once and then ends here.
    return SQL_NO_DATA;
}

SQLRETURN fakeExecDirect(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length)
{
    // The copy is null-terminated, which the search in answer() needs, even if the caller passed
    // an explicit length. It is a named variable because the macro uses its pointer more than
    // once.
    const std::string t = textOf(text, length);
    FAKE_ENTER("SQLExecDirect", t.c_str(), stmt);
    return real != nullptr ? real->SQLExecDirect(stmt, text, length) : SQL_SUCCESS;
}

SQLRETURN fakeExecute(SQLHSTMT stmt)
{
    FAKE_ENTER("SQLExecute", nullptr, stmt);
    return real != nullptr ? real->SQLExecute(stmt) : SQL_SUCCESS;
}

SQLRETURN fakeFetch(SQLHSTMT stmt)
{
    FAKE_ENTER("SQLFetch", nullptr, stmt);
    // Without a driver each result set is empty, unless a scripted answer says otherwise.
    return real != nullptr ? real->SQLFetch(stmt) : SQL_NO_DATA;
}

SQLRETURN fakeFreeConnect(SQLHDBC dbc)
{
    FAKE_ENTER("SQLFreeConnect", nullptr, dbc);
    const SQLRETURN rc = real != nullptr ? real->SQLFreeConnect(dbc) : SQL_SUCCESS;
    // The count goes down only when the free succeeded, so liveHandles() still shows a handle
    // whose release was refused.
    if (SQL_SUCCEEDED(rc)) f.freeHandle();
    return rc;
}

SQLRETURN fakeFreeEnv(SQLHENV env)
{
    FAKE_ENTER("SQLFreeEnv", nullptr, env);
    const SQLRETURN rc = real != nullptr ? real->SQLFreeEnv(env) : SQL_SUCCESS;
    if (SQL_SUCCEEDED(rc)) f.freeHandle();
    return rc;
}

SQLRETURN fakeFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option)
{
    FAKE_ENTER("SQLFreeStmt", nullptr, stmt);
    const SQLRETURN rc = real != nullptr ? real->SQLFreeStmt(stmt, option) : SQL_SUCCESS;
    // Only SQL_DROP releases the statement; the other options close a cursor or clear bindings and
    // leave the handle alive.
    if (option == SQL_DROP && SQL_SUCCEEDED(rc)) f.freeHandle();
    return rc;
}

SQLRETURN fakeGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                      SQLSMALLINT *length)
{
    FAKE_ENTER("SQLGetInfo", nullptr, dbc);
    const std::string *fixed = nullptr;
    if (real != nullptr) {
        const SQLRETURN rc = real->SQLGetInfo(dbc, type, value, size, length);
        // The driver's reply stands unless the DBMS name was asked for and an override is set.
        // Then the text the driver wrote is replaced below, so a MariaDB server can answer as
        // "MySQL".
        if (!SQL_SUCCEEDED(rc) || type != SQL_DBMS_NAME || f.nameOverride.empty()) return rc;
        fixed = &f.nameOverride;
    } else if (type == SQL_DBMS_NAME) {
        fixed = &f.dbmsName;
    } else if (type == SQL_DBMS_VER) {
        fixed = &f.dbmsVersion;
    } else {
        // Without a driver only the name and the version are known. This error leaves no
        // diagnostic, so SQLError has nothing to add from here.
        return SQL_ERROR;
    }
    std::snprintf(static_cast<char *>(value), static_cast<size_t>(size), "%s", fixed->c_str());
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(fixed->size());
    return SQL_SUCCESS;
}

SQLRETURN fakePrepare(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length)
{
    const std::string t = textOf(text, length);
    FAKE_ENTER("SQLPrepare", t.c_str(), stmt);
    return real != nullptr ? real->SQLPrepare(stmt, text, length) : SQL_SUCCESS;
}

SQLRETURN fakeRowCount(SQLHSTMT stmt, SQLLEN *count)
{
    FAKE_ENTER("SQLRowCount", nullptr, stmt);
    if (real != nullptr) return real->SQLRowCount(stmt, count);
    *count = 0;
    return SQL_SUCCESS;
}

SQLRETURN fakeSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value)
{
    FAKE_ENTER("SQLSetConnectOption", nullptr, dbc);
    return real != nullptr ? real->SQLSetConnectOption(dbc, option, value) : SQL_SUCCESS;
}

SQLRETURN fakeTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion)
{
    // Serves as the text a scripted answer can match, so a test can fail the commit and let the
    // rollback through. record() does not add it to texts().
    const char *what = completion == SQL_COMMIT ? "commit" : "rollback";
    FAKE_ENTER("SQLTransact", what, dbc);
    return real != nullptr ? real->SQLTransact(env, dbc, completion) : SQL_SUCCESS;
}

#undef FAKE_ENTER

}  // namespace

OdbcFake::OdbcFake()
{
    // The table is filled once and stays the same whether or not a driver is wrapped: each fake
    // asks for the real table on each call, so code holding this table follows a reset() without a
    // new pointer.
    table_.library = nullptr;
    table_.SQLAllocConnect = fakeAllocConnect;
    table_.SQLAllocEnv = fakeAllocEnv;
    table_.SQLAllocStmt = fakeAllocStmt;
    table_.SQLBindCol = fakeBindCol;
    table_.SQLBindParameter = fakeBindParameter;
    table_.SQLConnect = fakeConnect;
    table_.SQLDisconnect = fakeDisconnect;
    table_.SQLError = fakeError;
    table_.SQLExecDirect = fakeExecDirect;
    table_.SQLExecute = fakeExecute;
    table_.SQLFetch = fakeFetch;
    table_.SQLFreeConnect = fakeFreeConnect;
    table_.SQLFreeEnv = fakeFreeEnv;
    table_.SQLFreeStmt = fakeFreeStmt;
    table_.SQLGetInfo = fakeGetInfo;
    table_.SQLPrepare = fakePrepare;
    table_.SQLRowCount = fakeRowCount;
    table_.SQLSetConnectOption = fakeSetConnectOption;
    table_.SQLTransact = fakeTransact;
}

OdbcFake &OdbcFake::instance()
{
    // The table holds plain function pointers with no room for a context argument, so the fakes
    // can find their state only through this one instance.
    static OdbcFake fake;
    return fake;
}

void OdbcFake::reset(const DLDRIVEROdbc *realTable)
{
    // The mutex is not recursive, so code that runs under it must not call another method that
    // locks. Nothing called from here does.
    std::lock_guard<std::mutex> lock(mutex);
    if (realTable != nullptr) pinDrivers();
    wrapping_ = realTable != nullptr;
    // The table is copied, so the caller's struct may go away afterwards, but the library behind
    // it must stay loaded.
    if (wrapping_) real_ = *realTable;
    script_.clear();
    texts_.clear();
    calls_.clear();
    connects_.clear();
    diagnostics_.clear();
    // Handles from before a reset should be freed first; freeing them later would take the count
    // below zero. nextHandle_ is not reset, so the fake's own handle values do not repeat across
    // resets.
    live_ = 0;
    dbmsName = "TimesTen";
    dbmsVersion = "11.02.0001";
    /* The "mysql" switch: the MariaDB server is reported as MySQL. */
    nameOverride = odbcTestServer() == OdbcTestServer::MYSQL ? "MySQL" : "";
}

std::string OdbcFake::pointerText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void *>(&table_));
    return text;
}

void OdbcFake::script(const OdbcFakeAnswer &a)
{
    std::lock_guard<std::mutex> lock(mutex);
    script_.push_back(a);
}

bool OdbcFake::answer(const char *function, const char *text, SQLRETURN *rc, void *handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (OdbcFakeAnswer &a : script_) {
        // An entry whose times reached 0 is spent. A negative value is never counted down, so such
        // an entry keeps answering.
        if (a.function != function || a.times == 0) continue;
        if (!a.textContains.empty() &&
            (text == nullptr || std::strstr(text, a.textContains.c_str()) == nullptr))
            continue;
        // With skip 2 and times 1, the first two matching calls pass, the third gets the answer
        // and later ones pass again. A skipped call goes on to the next entry, so a later entry
        // for the same function may answer it.
        if (a.skip > 0) {
            --a.skip;
            continue;
        }
        if (a.times > 0) --a.times;
        *rc = a.rc;
        // Only these two results have something for SQLError to report. A second one on the same
        // handle replaces a diagnostic that was not yet fetched.
        if (a.rc == SQL_ERROR || a.rc == SQL_SUCCESS_WITH_INFO)
            diagnostics_[handle] = Diagnostic{a.sqlState, a.nativeError, a.message};
        return true;
    }
    return false;
}

void OdbcFake::record(const char *function, const char *text)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls_.push_back(function);
    // Each call is listed by name, but only prepared and directly executed statements add their
    // SQL, so texts() reads as the sequence of statements sent.
    if (text != nullptr &&
        (std::strcmp(function, "SQLPrepare") == 0 || std::strcmp(function, "SQLExecDirect") == 0))
        texts_.push_back(text);
}

bool OdbcFake::takeDiagnostic(void *handle, std::string *state, int *native, std::string *message)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = diagnostics_.find(handle);
    if (it == diagnostics_.end()) return false;
    *state = it->second.state;
    *native = it->second.native;
    *message = it->second.message;
    diagnostics_.erase(it);
    return true;
}

void *OdbcFake::newHandle()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++live_;
    // The result is only a distinct number, not the address of any storage, so nobody may
    // dereference it or pass it to a real driver.
    nextHandle_ += 16;
    return reinterpret_cast<void *>(nextHandle_);
}

void OdbcFake::freeHandle()
{
    std::lock_guard<std::mutex> lock(mutex);
    --live_;
}

void OdbcFake::addConnect(const OdbcFakeConnect &c)
{
    std::lock_guard<std::mutex> lock(mutex);
    connects_.push_back(c);
}

std::vector<std::string> OdbcFake::texts()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returned by value, so the copy is made under the lock and the test can walk it while other
    // threads go on recording. calls() and connects() work the same way.
    return texts_;
}

std::vector<std::string> OdbcFake::calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls_;
}

std::vector<OdbcFakeConnect> OdbcFake::connects()
{
    std::lock_guard<std::mutex> lock(mutex);
    return connects_;
}

int OdbcFake::count(const std::string &function)
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    // Each comparison adds 0 or 1. Calls answered by the script are included, since record() runs
    // ahead of answer().
    for (const std::string &c : calls_) n += c == function;
    return n;
}

int OdbcFake::liveHandles()
{
    std::lock_guard<std::mutex> lock(mutex);
    return live_;
}

}  // namespace jixtest

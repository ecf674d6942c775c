/* DLDRIVEROdbcSetup: data-source file, MySQL and SQLite test set-up.
 *
 * Design notes.
 * 1. A user name is checked (letters, digits, underscores) before it goes
 *    into any path, statement or file; nothing else from the caller reaches a
 *    statement but the password, which is checked to need no quoting.
 * 2. The data-source file is replaced, never rewritten in place: the old
 *    entry is unlinked (in a sticky /tmp only its owner can) and a new file
 *    is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600, so a
 *    planted link or another user's file is never written through.
 * 3. The MySQL client is started with posix_spawnp (no shell) and reads its
 *    statements from a socket on its standard input; the socket is written
 *    with MSG_NOSIGNAL, so a client that exits early cannot kill this
 *    process with SIGPIPE. Its exit status decides the result.
 * 4. The SQLite directory is removed only when it is this user's and not a
 *    link, created 0700, then checked through a descriptor opened with
 *    O_NOFOLLOW, so what is checked is what the name holds. */
#include "platform/OdbcSetup.h"

#include "platform/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern char **environ;

const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_STRING_TOO_LONG = {
    0x2153000, "String too long\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_GET_USER_NAME = {
    0x2153001, "Failed to get user name\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_TIMESTEN = {
    0x2153002, "Failed to setup test environment for TimesTen\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_MYSQL = {
    0x2153003, "Failed to setup test environment for MySQL\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_SQLITE = {
    0x2153004, "Failed to setup test environment for SQLite\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_MKDIR_FAILED_ss = {
    0x2153005, "Failed to create directory '%s': %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CHMOD_FAILED_ss = {
    0x2153006, "Failed to chmod on directory '%s': %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_GET_USER_NAME_OS_s = {
    0x2153007, "OS call to get user name failed: %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_ODBCINI = {
    0x2153008, "Failed to setup odbc.ini file\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SYSTEM_COMMAND_s = {
    0x2153009, "Failed to execute system command: '%s'\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_STAT_ss = {
    0x215300A, "Failed to get file status for '%s': %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CREATE_FILE_ss = {
    0x215300B, "Failed to create file '%s': %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CLOSE_FILE_ss = {
    0x215300C, "Failed to close file '%s': %s\n"};
const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_WRITE_FILE_s = {
    0x215300D, "Failed to write to file '%s'\n"};

namespace {

constexpr int SUBMODULES = DLDRIVER_SUBMODULE_MASK_SETUP | DLDRIVER_SUBMODULE_MASK_DRIVER;
constexpr int BUFFER_SIZE = DLDRIVER_ODBC_SETUP_BUFFER_SIZE;

/* Logs an error under the set-up's submodules with the public operation's
 * name as context. */
#define SETUP_LOG_IN(CONTEXT, ...)                                              \
    JIXLog_logWithContext(DLDRIVERLog_g_instrumentationMask,                  \
                          DLDRIVERLog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION, \
                          SUBMODULES, (CONTEXT), __VA_ARGS__)
#define SETUP_LOG(...) SETUP_LOG_IN(__func__, __VA_ARGS__)

/* ------------------------------------------------------------------------
 * Settings and process-wide state */

/* The MySQL client's command line. */
char g_mysqlCommand[BUFFER_SIZE] = DLDRIVER_ODBC_SETUP_MYSQL_DEFAULT_COMMAND;
/* The password of the MySQL accounts; empty when none is set. */
char g_mysqlPassword[BUFFER_SIZE] = "";
/* "ODBCINI=<path>", kept for the life of the process. */
char g_odbcIniAssignment[BUFFER_SIZE] = "";

/* ------------------------------------------------------------------------
 * The data-source file's platforms: every architecture with every tool
 * chain has an SQLite section; the first three architectures with the first
 * four tool chains have a MySQL one. */
struct Architecture {
    const char *name;    /* platform name prefix */
    const char *triplet; /* Debian multiarch directory of its libraries */
};
const Architecture ARCHITECTURES[] = {
    {"x64Linux", "x86_64-linux-gnu"},
    {"i86Linux", "i386-linux-gnu"},
    {"armv8Linux", "aarch64-linux-gnu"},
    {"armv7Linux", "arm-linux-gnueabihf"},
    {"ppc64leLinux", "powerpc64le-linux-gnu"},
};
const char *const TOOLCHAINS[] = {"4gcc7.3.0", "4gcc9.3.0", "4gcc10.2.0",
                                  "4gcc12.2.0", "4clang14.0"};
constexpr int MYSQL_ARCHITECTURES = 3;
constexpr int MYSQL_TOOLCHAINS = 4;
constexpr const char *MYSQL_SOCKET = "/run/mysqld/mysqld.sock";

/* ------------------------------------------------------------------------
 * Helpers */

/* Design note 1. Logs a refused name. */
int userNameValid(const char *userName, const char *context)
{
    int valid = userName != nullptr && userName[0] != '\0';
    for (const char *c = userName; valid && *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        valid = (u < 0x80 && std::isalnum(u)) || u == '_';
    }
    if (!valid) SETUP_LOG_IN(context, &JIX_LOG_INVALID_s, "user name");
    return valid;
}

/* Formats into a set-up buffer. Returns: 1, or 0 (logged) when it did not
 * fit. */
int formatBuffer(const char *context, char *buffer, int size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int formatBuffer(const char *context, char *buffer, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = JIXOsapiUtility_vsnprintf(buffer, size, format, args);
    va_end(args);
    if (length < 0) {
        SETUP_LOG_IN(context, &DLDRIVER_LOG_FAILURE_STRING_TOO_LONG);
        return 0;
    }
    return 1;
}

/* Writes every section of the data-source file. Returns: 1, or 0 when a
 * write failed. */
int writeDataSources(FILE *file, const char *userName)
{
    int ok = 1;
    for (int a = 0; a < static_cast<int>(sizeof ARCHITECTURES / sizeof ARCHITECTURES[0]); ++a) {
        for (int t = 0; t < static_cast<int>(sizeof TOOLCHAINS / sizeof TOOLCHAINS[0]); ++t) {
            const Architecture &arch = ARCHITECTURES[a];
            if (a < MYSQL_ARCHITECTURES && t < MYSQL_TOOLCHAINS) {
                ok &= std::fprintf(file,
                                   "[%s%s_mysql]\n"
                                   "DRIVER=/usr/lib/%s/odbc/libmaodbc.so\n"
                                   "Database=%s\n"
                                   "SOCKET=%s\n\n",
                                   arch.name, TOOLCHAINS[t], arch.triplet, userName,
                                   MYSQL_SOCKET) > 0;
            }
            ok &= std::fprintf(file,
                               "[%s%s_sqlite]\n"
                               "DRIVER=/usr/lib/%s/odbc/libsqlite3odbc.so\n"
                               "Database=/tmp/%s/sqlite.db\n"
                               "Timeout=20000\n"
                               "SyncPragma=NORMAL\n"
                               "JournalMode=WAL\n\n",
                               arch.name, TOOLCHAINS[t], arch.triplet, userName) > 0;
        }
    }
    return ok;
}

/* Design note 3: runs the client of the command-line setting with
 * --user=root, feeding it input. Returns: 1 when it exited with status 0,
 * else 0 (logged with the command line, which holds no secret). */
int runMySQLClient(const char *input, size_t inputLength, const char *context)
{
    constexpr int MAX_ARGUMENTS = 64;
    char words[BUFFER_SIZE];
    std::memcpy(words, g_mysqlCommand, sizeof words);
    char *argv[MAX_ARGUMENTS + 2] = {};
    int argc = 0;
    char *cursor = nullptr;
    for (char *word = strtok_r(words, " ", &cursor); word != nullptr;
         word = strtok_r(nullptr, " ", &cursor)) {
        if (argc == MAX_ARGUMENTS) {
            SETUP_LOG_IN(context, &DLDRIVER_LOG_FAILURE_STRING_TOO_LONG);
            return 0;
        }
        argv[argc++] = word;
    }
    char userOption[] = "--user=root";
    argv[argc++] = userOption;

    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        SETUP_LOG_IN(context, &JIX_LOG_OS_FAILURE_sXs, "socketpair", static_cast<unsigned>(errno),
                  std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
    pid_t child = -1;
    const int spawnError = posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    if (spawnError != 0) {
        close(channel[0]);
        SETUP_LOG_IN(context, &DLDRIVER_LOG_FAILURE_SYSTEM_COMMAND_s, g_mysqlCommand);
        return 0;
    }

    size_t sent = 0;
    while (sent < inputLength) {
        const ssize_t n = send(channel[0], input + sent, inputLength - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; /* the client stopped reading; its status tells */
        sent += static_cast<size_t>(n);
    }
    shutdown(channel[0], SHUT_WR);
    close(channel[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SETUP_LOG_IN(context, &DLDRIVER_LOG_FAILURE_SYSTEM_COMMAND_s, g_mysqlCommand);
        return 0;
    }
    return 1;
}

/* Design note 4: checks what path holds through fd is this user's real
 * directory. Returns: 0, or the error number to report. */
int privateDirectoryError(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (info.st_uid != geteuid()) return EPERM;
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Settings */

int DLDRIVEROdbcSetup_setMySQLCommand(const char *commandLine)
{
    if (commandLine == nullptr) commandLine = DLDRIVER_ODBC_SETUP_MYSQL_DEFAULT_COMMAND;
    if (commandLine[std::strspn(commandLine, " ")] == '\0') {
        SETUP_LOG(&JIX_LOG_INVALID_s, "MySQL command line");
        return 0;
    }
    if (std::strlen(commandLine) >= sizeof g_mysqlCommand) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_STRING_TOO_LONG);
        return 0;
    }
    std::strcpy(g_mysqlCommand, commandLine);
    return 1;
}

int DLDRIVEROdbcSetup_setMySQLPassword(const char *password)
{
    if (password == nullptr) {
        explicit_bzero(g_mysqlPassword, sizeof g_mysqlPassword);
        return 1;
    }
    if (std::strlen(password) >= sizeof g_mysqlPassword) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_STRING_TOO_LONG);
        return 0;
    }
    for (const char *c = password; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u > 0x7E || u == '\'' || u == '\\') {
            SETUP_LOG(&JIX_LOG_INVALID_s, "MySQL password");
            return 0;
        }
    }
    std::strcpy(g_mysqlPassword, password);
    return 1;
}

const char *DLDRIVEROdbcSetup_getSQLiteDataSourceName()
{
#if defined(__x86_64__)
    return "x64Linux4gcc12.2.0_sqlite";
#elif defined(__i386__)
    return "i86Linux4gcc12.2.0_sqlite";
#elif defined(__aarch64__)
    return "armv8Linux4gcc12.2.0_sqlite";
#elif defined(__arm__)
    return "armv7Linux4gcc12.2.0_sqlite";
#else
    return "ppc64leLinux4gcc12.2.0_sqlite";
#endif
}

/* ------------------------------------------------------------------------
 * Set-up operations */

int DLDRIVEROdbcSetup_iCompare(const char *a, const char *b)
{
    int left = std::toupper(static_cast<unsigned char>(*a));
    int right = std::toupper(static_cast<unsigned char>(*b));
    while (left != 0 && right != 0 && left == right) {
        ++a;
        ++b;
        left = std::toupper(static_cast<unsigned char>(*a));
        right = std::toupper(static_cast<unsigned char>(*b));
    }
    return left - right;
}

int DLDRIVEROdbcSetup_setupOdbcIni(const char *userName, const char *path)
{
    if (!userNameValid(userName, __func__)) return 0;
    char defaultPath[BUFFER_SIZE];
    if (path == nullptr) {
        if (!formatBuffer(__func__, defaultPath, BUFFER_SIZE, "/tmp/%s_dds_odbc.ini", userName)) return 0;
        path = defaultPath;
    }

    /* Design note 2. */
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_CREATE_FILE_ss, path, std::strerror(error));
        return 0;
    }
    const int written = writeDataSources(file, userName) && std::fflush(file) == 0 &&
                        !std::ferror(file);
    if (std::fclose(file) != 0) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_CLOSE_FILE_ss, path, std::strerror(errno));
        return 0;
    }
    if (!written) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_WRITE_FILE_s, path);
        return 0;
    }

    if (!formatBuffer(__func__, g_odbcIniAssignment, BUFFER_SIZE, "ODBCINI=%s", path)) return 0;
    return JIXOsapi_envVarSet(g_odbcIniAssignment);
}

int DLDRIVEROdbcSetup_setupMySQL(const char *userName)
{
    if (!userNameValid(userName, __func__)) return 0;
    if (g_mysqlPassword[0] == '\0') {
        SETUP_LOG(&JIX_LOG_INVALID_s, "MySQL password: none set");
        return 0;
    }

    /* The four statements, each in its own buffer, sent together. */
    char statements[4][BUFFER_SIZE];
    char input[4 * BUFFER_SIZE];
    int ok = formatBuffer(__func__, statements[0], BUFFER_SIZE, "DROP DATABASE IF EXISTS `%s`;\n", userName) &&
             formatBuffer(__func__, statements[1], BUFFER_SIZE, "CREATE DATABASE `%s`;\n", userName) &&
             formatBuffer(__func__, statements[2], BUFFER_SIZE,
                          "CREATE USER IF NOT EXISTS '%s'@'localhost' IDENTIFIED BY '%s';\n",
                          userName, g_mysqlPassword) &&
             formatBuffer(__func__, statements[3], BUFFER_SIZE,
                          "GRANT ALL PRIVILEGES ON `%s`.* TO '%s'@'localhost';\n", userName,
                          userName);
    if (ok) {
        input[0] = '\0';
        for (const char *statement : statements) std::strcat(input, statement);
        ok = runMySQLClient(input, std::strlen(input), __func__);
    }
    explicit_bzero(statements, sizeof statements);
    explicit_bzero(input, sizeof input);
    return ok;
}

int DLDRIVEROdbcSetup_setupSQLite(const char *userName)
{
    if (!userNameValid(userName, __func__)) return 0;
    char path[BUFFER_SIZE];
    if (!formatBuffer(__func__, path, BUFFER_SIZE, "/tmp/%s", userName)) return 0;

    /* Design note 4: remove only this user's own entry, never through a
     * link. */
    struct stat info;
    if (lstat(path, &info) == 0) {
        int error = 0;
        if (S_ISLNK(info.st_mode)) {
            error = ELOOP;
        } else if (info.st_uid != geteuid()) {
            error = EPERM;
        } else if (S_ISDIR(info.st_mode)) {
            if (!JIXOsapiUtility_deleteDirectory(path)) return 0;
        } else if (unlink(path) != 0) {
            error = errno;
        }
        if (error != 0) {
            SETUP_LOG(&DLDRIVER_LOG_FAILURE_MKDIR_FAILED_ss, path, std::strerror(error));
            return 0;
        }
    } else if (errno != ENOENT) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_STAT_ss, path, std::strerror(errno));
        return 0;
    }

    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_MKDIR_FAILED_ss, path, std::strerror(errno));
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = fd < 0 ? errno : privateDirectoryError(fd);
    if (error != 0) {
        if (fd >= 0) close(fd);
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_MKDIR_FAILED_ss, path, std::strerror(error));
        return 0;
    }
    const int chmodResult = fchmod(fd, 0700);
    const int chmodError = errno;
    close(fd);
    if (chmodResult != 0) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_CHMOD_FAILED_ss, path, std::strerror(chmodError));
        return 0;
    }
    return 1;
}

int DLDRIVEROdbcSetup_testSetup(const char *userName, const char *odbcIniPath,
                                const char *database)
{
    if (!DLDRIVEROdbcSetup_setupOdbcIni(userName, odbcIniPath)) {
        SETUP_LOG(&DLDRIVER_LOG_FAILURE_SETUP_ODBCINI);
        return 0;
    }
    if (database == nullptr) database = "";
    if (database[0] == '\0' || DLDRIVEROdbcSetup_iCompare(database, "mysql") == 0) {
        if (!DLDRIVEROdbcSetup_setupMySQL(userName)) SETUP_LOG(&DLDRIVER_LOG_FAILURE_SETUP_MYSQL);
    }
    if (database[0] == '\0' || DLDRIVEROdbcSetup_iCompare(database, "sqlite") == 0) {
        if (!DLDRIVEROdbcSetup_setupSQLite(userName)) SETUP_LOG(&DLDRIVER_LOG_FAILURE_SETUP_SQLITE);
    }
    return 1;
}

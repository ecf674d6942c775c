/* DLDRIVEROdbcSetup: test-environment preparation for the ODBC-backed
 * durable histories: writes an ODBC data-source file (and points ODBCINI at
 * it), prepares a MySQL database and account through the MySQL command-line
 * client, and a private SQLite directory. Nothing in the system calls these;
 * tests and examples do.
 * Every function accepts only user names of letters, digits and underscores,
 * so a name cannot change a path, a command or an SQL statement. Commands run
 * directly, never through a shell; files and directories are created private
 * to this user and never through a symbolic link.
 * Layer: platform. Threads: meant for single-threaded test set-up; the
 * settings and the ODBCINI assignment are process-wide. */
#ifndef PLATFORM_ODBCSETUP_H
#define PLATFORM_ODBCSETUP_H

#include "platform/DlDriverLog.h"

/* Submodule bit of the test set-up messages (they also print under the
 * loader's bit, DLDRIVER_SUBMODULE_MASK_DRIVER). */
constexpr int DLDRIVER_SUBMODULE_MASK_SETUP = 0x1000;

/* Size of every text buffer of the set-up: paths, the command line and each
 * statement hold at most this many characters less one. */
constexpr int DLDRIVER_ODBC_SETUP_BUFFER_SIZE = 1024;

/* The MySQL client's default command line, split at spaces into the program
 * and its arguments. */
#define DLDRIVER_ODBC_SETUP_MYSQL_DEFAULT_COMMAND                               \
    "/opt/mysql/product/5.1.44/bin/mysql "                                      \
    "--defaults-file=/opt/mysql/product/5.1.44/my.cnf "                         \
    "--socket=/opt/mysql/product/5.1.44/var/mysql.sock "

/* Prepares a test environment for userName: the data-source file (at
 * odbcIniPath, or /tmp/<userName>_dds_odbc.ini when NULL), then the MySQL
 * step when database is empty (or NULL) or "mysql", and the SQLite step when
 * it is empty or "sqlite", compared ignoring case. A failed database step is
 * logged and does not change the result.
 * Returns: 1, or 0 (logged) when the data-source file could not be set up. */
int DLDRIVEROdbcSetup_testSetup(const char *userName, const char *odbcIniPath,
                                const char *database);

/* Compares a and b ignoring case (toupper of each character).
 * Returns: the difference of the upper-cased characters where they first
 * differ or one ends; 0 when equal ignoring case. Requires: a and b are
 * not NULL. */
int DLDRIVEROdbcSetup_iCompare(const char *a, const char *b);

/* Writes the data-source file: one section per test platform and database
 * (12 MySQL, 25 SQLite; see DLDRIVEROdbcSetup_getSQLiteDataSourceName), the
 * SQLite ones on /tmp/<userName>/sqlite.db. An existing file at path is
 * replaced by a new one of mode 0600, created exclusively and never through
 * a symbolic link. Then sets ODBCINI to path.
 * Returns: 1, or 0 (logged) on a bad user name, a path too long, or a
 * failure to create, write or close the file, or to set the variable. */
int DLDRIVEROdbcSetup_setupOdbcIni(const char *userName, const char *path);

/* Prepares the MySQL database and account named userName: runs the client
 * (the command-line setting plus --user=root) once and sends it on standard
 * input, in order: drop the database if it exists, create it, create the
 * account userName@localhost with the password setting if it does not
 * exist, grant that account every privilege on its own database only. The
 * password never appears on a command line or in a log.
 * Returns: 1 when the client ran and exited with status 0; 0 (logged) on a
 * bad user name, no or a bad password setting, a text too long, a client
 * that cannot be started or that fails. */
int DLDRIVEROdbcSetup_setupMySQL(const char *userName);

/* Prepares the SQLite directory /tmp/<userName>: whatever this user has
 * there is removed (a symbolic link or another user's entry is refused, not
 * followed), then the directory is created again with mode 0700 and checked
 * to be this user's real directory.
 * Returns: 1, or 0 (logged). */
int DLDRIVEROdbcSetup_setupSQLite(const char *userName);

/* Sets the MySQL client's command line (NULL: the default); it is split at
 * spaces, not interpreted by a shell.
 * Returns: 1, or 0 (logged) when it is empty or too long; the setting is then
 * unchanged. */
int DLDRIVEROdbcSetup_setMySQLCommand(const char *commandLine);

/* Sets the password of the accounts DLDRIVEROdbcSetup_setupMySQL creates
 * (NULL: none, which makes that step fail). It is kept in this process only.
 * Returns: 1, or 0 (logged) when it is too long or holds a quote, a
 * backslash or a character that is not printable ASCII; the setting is then
 * unchanged. */
int DLDRIVEROdbcSetup_setMySQLPassword(const char *password);

/* Returns: the name of the SQLite data source of the data-source file for
 * the platform this code was built for (x86-64 or i386 Linux). */
const char *DLDRIVEROdbcSetup_getSQLiteDataSourceName();

/* Messages of the test set-up (module 0x15, submodule 3), error level. */
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_STRING_TOO_LONG;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_GET_USER_NAME;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_TIMESTEN;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_MYSQL;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_SQLITE;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_MKDIR_FAILED_ss;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CHMOD_FAILED_ss;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_GET_USER_NAME_OS_s;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SETUP_ODBCINI;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_SYSTEM_COMMAND_s;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_STAT_ss;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CREATE_FILE_ss;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_CLOSE_FILE_ss;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_WRITE_FILE_s;

#endif

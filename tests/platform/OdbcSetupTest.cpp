/*
 * Exercises the set-up of an ODBC test environment: the data-source file, the SQLite directory
 * under /tmp, the MySQL statements and the call that combines them. SetupEnvironment supplies a
 * private directory and a user name built from the process id, and its destructor removes the
 * files and resets the settings. A shell script takes the place of the MySQL client and leaves its
 * arguments and input in files that the tests read back. The command, the password and ODBCINI are
 * process-wide, so each test builds its own environment before setting them. LogCapture holds the
 * exact messages expected from refused or failed steps.
 */
#include "platform/OdbcSetup.h"

#include "platform/Utility.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The search resumes one character after each match, so overlapping matches would count as well;
// the needles used here cannot overlap themselves.
int countOf(const std::string &text, const std::string &needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

/* A private directory, a user name for this process, and removal of all
 * the set-up may create; the MySQL settings go back to their defaults. */
class SetupEnvironment {
public:
    // Letters, an underscore and digits pass the set-up's name check, and the process id keeps
    // parallel runs apart in /tmp. If no directory can be made, dir_ stays empty and ready()
    // returns false, which the tests assert on first.
    SetupEnvironment() : user_("jixsetup_" + std::to_string(getpid()))
    {
        char dir[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
        if (JIXOsapiUtility_createTempDirectory(dir)) dir_ = dir;
    }
    ~SetupEnvironment()
    {
        // One test gives this directory to uid 65534 when run as root; ownership is taken back
        // before the removal. If the path does not exist the call just fails, and the result is
        // not needed.
        chown(sqliteDir().c_str(), getuid(), getgid());
        if (!dir_.empty()) JIXOsapiUtility_deleteDirectory(dir_.c_str());
        if (exists(sqliteDir())) {
            struct stat info;
            // A real directory is deleted with its contents, while a link or a plain file is only
            // unlinked. A link's target therefore stays untouched.
            if (lstat(sqliteDir().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                JIXOsapiUtility_deleteDirectory(sqliteDir().c_str());
            } else {
                unlink(sqliteDir().c_str());
            }
        }
        unlink(("/tmp/" + user_ + "_dds_odbc.ini").c_str());
        // setupOdbcIni sets ODBCINI for the whole process; left in place, it would name a file
        // that has just been deleted.
        unsetenv("ODBCINI");
        DLDRIVEROdbcSetup_setMySQLCommand(nullptr);
        DLDRIVEROdbcSetup_setMySQLPassword(nullptr);
    }
    bool ready() const { return !dir_.empty(); }
    const std::string &user() const { return user_; }
    const std::string &dir() const { return dir_; }
    std::string sqliteDir() const { return "/tmp/" + user_; }

    /* Makes the MySQL client a script that records its arguments and its
     * standard input in dir()/args and dir()/stdin. */
    void useRecordingClient() const
    {
        // The script writes each argument on a line of its own and then copies its input. The
        // temporary stream is closed at the end of this statement, so the script is complete on
        // disk before it is named as the client.
        std::ofstream(dir_ + "/client.sh") << "printf '%s\\n' \"$@\" > " << dir_ << "/args\n"
                                           << "cat > " << dir_ << "/stdin\n";
        // The shell consumes its own name and the script path, so the recorded arguments start
        // with --defaults-file.
        DLDRIVEROdbcSetup_setMySQLCommand(("/bin/sh " + dir_ + "/client.sh --defaults-file=admin.cnf").c_str());
    }

private:
    std::string user_;
    std::string dir_;
};

TEST(OdbcSetupTest, CompareIgnoresCase)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    const Case cases[] = {
        {"abc", "ABD", -1}, {"sqlite", "SQLite", 0}, {"MySQL", "mysql", 0}, {"", "", 0},
        {"a", "", 1},       {"", "a", -1},           {"b", "A", 1},         {"mysql", "mysqlx", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = DLDRIVEROdbcSetup_iCompare(c.a, c.b);
        // The expression reduces any result to -1, 0 or 1, because the table fixes only the sign.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    // Here the value itself is fixed: the difference of the first letters that differ, 67 - 68 =
    // -1.
    EXPECT_EQ(DLDRIVEROdbcSetup_iCompare("abc", "ABD"), 'C' - 'D');
}

TEST(OdbcSetupTest, DataSourceFileIsPrivateCompleteAndNeverWrittenThroughALink)
{
    SetupEnvironment environment;
    ASSERT_TRUE(environment.ready());
    const std::string path = environment.dir() + "/odbc.ini";
    ASSERT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(environment.user().c_str(), path.c_str()), 1);

    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = readFile(path);
    // The file holds 37 sections, 25 for SQLite and 12 for MySQL. The counts below tie each kind
    // to its own database entry: a file inside the user's /tmp directory for SQLite, the plain
    // user name for MySQL.
    EXPECT_EQ(countOf(text, "_sqlite]\n"), 25);
    EXPECT_EQ(countOf(text, "_mysql]\n"), 12);
    EXPECT_EQ(countOf(text, "Database=/tmp/" + environment.user() + "/sqlite.db\n"), 25);
    EXPECT_EQ(countOf(text, "Database=" + environment.user() + "\n"), 12);
    EXPECT_EQ(countOf(text, "Timeout=20000\nSyncPragma=NORMAL\n"), 25);
    // The name handed out for SQLite must be a section of this file, or a connection by that name
    // would find no data source.
    EXPECT_NE(text.find(std::string("[") + DLDRIVEROdbcSetup_getSQLiteDataSourceName() + "]\n"),
              std::string::npos);
    ASSERT_NE(std::getenv("ODBCINI"), nullptr);
    EXPECT_EQ(std::string(std::getenv("ODBCINI")), path);

    /* A link planted at the path is replaced, its target left alone. */
    const std::string target = environment.dir() + "/target";
    std::ofstream(target) << "keep";
    // The regular file has to go first, since symlink fails when the path already exists.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(environment.user().c_str(), path.c_str()), 1);
    EXPECT_EQ(readFile(target), "keep");
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The content depends on the user name and not on the path, so the first text serves as the
    // reference here and for the default path below.
    EXPECT_EQ(readFile(path), text);

    /* The default path. */
    ASSERT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(environment.user().c_str(), nullptr), 1);
    EXPECT_EQ(std::string(std::getenv("ODBCINI")), "/tmp/" + environment.user() + "_dds_odbc.ini");
    EXPECT_EQ(readFile("/tmp/" + environment.user() + "_dds_odbc.ini"), text);

    /* A path that cannot be created. */
    LogCapture log;
    const std::string missing = environment.dir() + "/no/such/dir/odbc.ini";
    EXPECT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(environment.user().c_str(), missing.c_str()), 0);
    EXPECT_EQ(log.text(), "DLDRIVEROdbcSetup_setupOdbcIni:Failed to create file '" + missing +
                              "': No such file or directory\n");
}

TEST(OdbcSetupTest, UserNamesThatCouldChangeAPathOrStatementAreRefused)
{
    SetupEnvironment environment;
    ASSERT_TRUE(environment.ready());
    environment.useRecordingClient();
    // With a password set and a client in place, setupMySQL cannot be failing for want of either;
    // the log must then name the user name as the cause.
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLPassword("secret"), 1);
    const std::string path = environment.dir() + "/odbc.ini";
    // A slash or ".." would change the path /tmp/<user>, and a quote, backtick or semicolon could
    // end a name or statement in the SQL. The empty name, blanks, hyphens and non-ASCII bytes are
    // refused as well.
    const char *names[] = {"", "a/b", "..", "a b", "x;drop", "it's", "a`b", "caf\xc3\xa9", "a-b"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(name, path.c_str()), 0);
        EXPECT_EQ(DLDRIVEROdbcSetup_setupMySQL(name), 0);
        EXPECT_EQ(DLDRIVEROdbcSetup_setupSQLite(name), 0);
        EXPECT_EQ(log.text(),
                  "DLDRIVEROdbcSetup_setupOdbcIni:invalid user name\n"
                  "DLDRIVEROdbcSetup_setupMySQL:invalid user name\n"
                  "DLDRIVEROdbcSetup_setupSQLite:invalid user name\n");
    }
    EXPECT_FALSE(exists(path));
    // The recording client creates this file whenever it runs, so its absence shows that the name
    // was refused before the client started.
    EXPECT_FALSE(exists(environment.dir() + "/args")) << "no client was run";

    /* A valid but over-long name overflows the 1024-character buffers before
     * anything is created or run. */
    const std::string longName(1100, 'a');
    LogCapture log;
    // With a null path the file name is built from the user name as /tmp/<user>_dds_odbc.ini, so
    // 1100 letters cannot fit in 1024 characters.
    EXPECT_EQ(DLDRIVEROdbcSetup_setupOdbcIni(longName.c_str(), nullptr), 0);
    EXPECT_EQ(DLDRIVEROdbcSetup_setupMySQL(longName.c_str()), 0);
    EXPECT_EQ(DLDRIVEROdbcSetup_setupSQLite(longName.c_str()), 0);
    EXPECT_EQ(log.text(),
              "DLDRIVEROdbcSetup_setupOdbcIni:String too long\n"
              "DLDRIVEROdbcSetup_setupMySQL:String too long\n"
              "DLDRIVEROdbcSetup_setupSQLite:String too long\n");
    EXPECT_FALSE(exists(environment.dir() + "/args"));
}

TEST(OdbcSetupTest, SQLiteDirectoryIsRecreatedPrivateAndNeverThroughALink)
{
    SetupEnvironment environment;
    ASSERT_TRUE(environment.ready());
    const std::string dir = environment.sqliteDir();

    /* An old directory of this user is emptied and made private. */
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    // This file shows whether an existing directory is really emptied and not just given a new
    // mode.
    std::ofstream(dir + "/sqlite.db") << "old";
    ASSERT_EQ(DLDRIVEROdbcSetup_setupSQLite(environment.user().c_str()), 1);
    struct stat info;
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_FALSE(exists(dir + "/sqlite.db"));

    /* A link there is refused and what it points at is left alone. */
    JIXOsapiUtility_deleteDirectory(dir.c_str());
    const std::string target = environment.dir() + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    std::ofstream(target + "/precious") << "data";
    ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
    {
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_setupSQLite(environment.user().c_str()), 0);
        // The message is the text of ELOOP, which the system reports when a link is met where
        // following one is not allowed.
        EXPECT_EQ(log.text(), "DLDRIVEROdbcSetup_setupSQLite:Failed to create directory '" + dir +
                                  "': Too many levels of symbolic links\n");
    }
    EXPECT_EQ(readFile(target + "/precious"), "data");
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // An unchanged mode shows that the switch to 0700 was not applied through the link.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(unlink(dir.c_str()), 0);

    /* Another user's directory is refused too. */
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::ofstream(dir + "/theirs") << "data";
        // Giving a directory away needs root, hence the check above. Root could still write to it,
        // so the refusal comes from comparing the owner and not from a missing permission.
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_setupSQLite(environment.user().c_str()), 0);
        EXPECT_EQ(log.text(), "DLDRIVEROdbcSetup_setupSQLite:Failed to create directory '" + dir +
                                  "': Operation not permitted\n");
        EXPECT_EQ(readFile(dir + "/theirs"), "data");
    }
}

TEST(OdbcSetupTest, MySQLStatementsGoOnStandardInputAndFailuresAreReported)
{
    /* No MySQL server exists here: the client is a script that records what
     * it was given, or a program that fails. */
    SetupEnvironment environment;
    ASSERT_TRUE(environment.ready());
    const std::string user = environment.user();
    environment.useRecordingClient();
    {
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_setupMySQL(user.c_str()), 0);
        // No password is set at this point because each environment clears it on destruction. The
        // step must stop there, although a working client is configured.
        EXPECT_EQ(log.text(), "DLDRIVEROdbcSetup_setupMySQL:invalid MySQL password: none set\n");
    }
    {
        LogCapture log;
        // The password is placed between single quotes in a statement. A quote or a backslash
        // could change where that literal ends, and a newline would break the line.
        EXPECT_EQ(DLDRIVEROdbcSetup_setMySQLPassword("it's"), 0);
        EXPECT_EQ(DLDRIVEROdbcSetup_setMySQLPassword("back\\slash"), 0);
        EXPECT_EQ(DLDRIVEROdbcSetup_setMySQLPassword("new\nline"), 0);
        EXPECT_EQ(log.text(), std::string("DLDRIVEROdbcSetup_setMySQLPassword:invalid MySQL password\n") +
                                  "DLDRIVEROdbcSetup_setMySQLPassword:invalid MySQL password\n"
                                  "DLDRIVEROdbcSetup_setMySQLPassword:invalid MySQL password\n");
    }
    const char *password = "S3cret-pass!";
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLPassword(password), 1);
    {
        LogCapture log;
        ASSERT_EQ(DLDRIVEROdbcSetup_setupMySQL(user.c_str()), 1);
        EXPECT_EQ(log.text(), "");
    }
    const std::string args = readFile(environment.dir() + "/args");
    // The configured argument stays in front because MySQL clients accept --defaults-file only as
    // the first option; --user=root follows it.
    EXPECT_EQ(args, "--defaults-file=admin.cnf\n--user=root\n");
    // Command-line arguments can be seen in process listings, so the password may appear only on
    // standard input.
    EXPECT_EQ(args.find(password), std::string::npos);
    // The order matters: the database is dropped and made anew, and the account must exist before
    // the grant names it. IF NOT EXISTS lets a second run keep the account.
    EXPECT_EQ(readFile(environment.dir() + "/stdin"),
              "DROP DATABASE IF EXISTS `" + user + "`;\n"
              "CREATE DATABASE `" + user + "`;\n"
              "CREATE USER IF NOT EXISTS '" + user + "'@'localhost' IDENTIFIED BY '" + password + "';\n"
              "GRANT ALL PRIVILEGES ON `" + user + "`.* TO '" + user + "'@'localhost';\n");

    struct Failure {
        const char *command;
    };
    // Three ways to fail: a program that cannot be started, one that exits with a non-zero status,
    // and one killed by a signal. In the last, ${IFS} separates the words for the shell without
    // putting a blank in the argument, and $$ makes the shell kill itself.
    const Failure failures[] = {{"/nonexistent/bin/mysql --batch"}, {"/bin/false"},
                                {"/bin/sh -c kill${IFS}-KILL${IFS}$$"}};
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.command);
        ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLCommand(f.command), 1);
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_setupMySQL(user.c_str()), 0);
        EXPECT_EQ(log.text(), std::string("DLDRIVEROdbcSetup_setupMySQL:Failed to execute system command: '") +
                                  f.command + "'\n");
        EXPECT_EQ(log.text().find(password), std::string::npos);
    }
    LogCapture log;
    // Blanks alone name no program, and 1100 characters exceed the same limit of 1024; each is
    // refused with a message of its own.
    EXPECT_EQ(DLDRIVEROdbcSetup_setMySQLCommand("   "), 0);
    EXPECT_EQ(DLDRIVEROdbcSetup_setMySQLCommand(std::string(1100, 'x').c_str()), 0);
    EXPECT_EQ(log.text(),
              "DLDRIVEROdbcSetup_setMySQLCommand:invalid MySQL command line\n"
              "DLDRIVEROdbcSetup_setMySQLCommand:String too long\n");
}

TEST(OdbcSetupTest, TestSetupRunsTheStepsTheDatabaseNames)
{
    SetupEnvironment environment;
    ASSERT_TRUE(environment.ready());
    environment.useRecordingClient();
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLPassword("pw"), 1);
    const std::string path = environment.dir() + "/odbc.ini";
    struct Case {
        const char *database;
        bool mysql;
        bool sqlite;
    };
    // Names match in any case. An empty or null name runs both steps, and an unknown one such as
    // "timesten" runs neither but still writes the data-source file and succeeds.
    const Case cases[] = {
        {"MySQL", true, false}, {"mysql", true, false}, {"SQLITE", false, true},
        {"", true, true},       {nullptr, true, true},  {"timesten", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.database != nullptr ? c.database : "(null)");
        // Traces of the previous case are removed first, since the existence of the file or the
        // directory is what tells whether a step ran.
        unlink((environment.dir() + "/args").c_str());
        if (exists(environment.sqliteDir())) JIXOsapiUtility_deleteDirectory(environment.sqliteDir().c_str());
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_testSetup(environment.user().c_str(), path.c_str(), c.database), 1);
        EXPECT_EQ(exists(environment.dir() + "/args"), c.mysql);
        EXPECT_EQ(exists(environment.sqliteDir()), c.sqlite);
        EXPECT_TRUE(exists(path));
        EXPECT_EQ(log.text(), "");
    }

    /* A failed database step is reported and does not fail the set-up; a
     * failed data-source file does. */
    ASSERT_EQ(DLDRIVEROdbcSetup_setMySQLCommand("/bin/false"), 1);
    {
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbcSetup_testSetup(environment.user().c_str(), path.c_str(), "mysql"), 1);
        EXPECT_EQ(log.text(),
                  "DLDRIVEROdbcSetup_setupMySQL:Failed to execute system command: '/bin/false'\n"
                  "DLDRIVEROdbcSetup_testSetup:Failed to setup test environment for MySQL\n");
    }
    LogCapture log;
    const std::string bad = environment.dir() + "/missing/odbc.ini";
    // The empty name asks for both databases and the client is still /bin/false, yet no MySQL
    // failure is logged. The set-up therefore stops at the data-source file before trying any
    // database.
    EXPECT_EQ(DLDRIVEROdbcSetup_testSetup(environment.user().c_str(), bad.c_str(), ""), 0);
    EXPECT_EQ(log.text(), "DLDRIVEROdbcSetup_setupOdbcIni:Failed to create file '" + bad +
                              "': No such file or directory\n"
                              "DLDRIVEROdbcSetup_testSetup:Failed to setup odbc.ini file\n");
}

}  // namespace

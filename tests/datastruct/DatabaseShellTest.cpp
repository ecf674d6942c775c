/*
 * Feeds scripted input to the interactive database shell and compares what it prints with the
 * expected text. Each script becomes an in-memory stream, the shell runs on it until "e" or the
 * end of input, and the captured debug lines are joined into one string to search. Every run
 * starts with no current table, so a script has to select one with "g" and a name line before it
 * can list anything. The last test also calls two of the listing functions directly, with a
 * reference to a removed table.
 */
#include "datastruct/DatabaseShell.h"

#include "DatabaseTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class Shell : public DatabaseFixture {
protected:
    /* Runs the shell over script and returns everything it printed. */
    std::string run(const std::string &script)
    {
        // fmemopen takes a non-const pointer, but mode "r" only reads. The stream uses the
        // script's own storage, so script has to outlive it.
        FILE *input = fmemopen(const_cast<char *>(script.data()), script.size(), "r");
        EXPECT_NE(input, nullptr);
        LogCapture log;
        REDADBShell_runWithStream(database, worker, input);
        std::fclose(input);
        std::string all;
        for (const std::string &s : log.debugLines()) all += s;
        // Even failed commands have to answer through the debug output and leave the ordinary log
        // empty.
        EXPECT_TRUE(log.lines().empty()) << log.text();
        return all;
    }
    static size_t count(const std::string &text, const std::string &needle)
    {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(Shell, ScriptedSession)
{
    insertKeys({5, 6});
    const std::string out = run(
        "\n"                 /* help */
        "x and more text\n"  /* nothing */
        "l\n"                /* no table yet */
        "g\nnope\n"          /* not found */
        "g\nrecords\r\n"     /* found; CR LF is one ending */
        "s\n"
        "l\n"
        "L\n"
        "S\n"
        "e\n"
        "S\n");              /* never reached */
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(out.rfind("Enter interactive\n\nNo current table\ncommand =? [h] "
                        "REDADatabase_interactive\n",
                        0),
              0u)
        << out;
    // This also guards the CR LF case: a LF taken as a line of its own would be an empty command
    // and print the help again.
    EXPECT_EQ(count(out, "REDADatabase_interactive\n"), 1u) << "x printed help";
    EXPECT_NE(out.find("No current table. Use \"g\" to select a table\n"),
              std::string::npos);
    EXPECT_NE(out.find("table name to goto = Failed to goto table nope\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nCurrent Table Name = records\n"), std::string::npos);
    EXPECT_NE(out.find("TABLEINFO FOR TABLE"), std::string::npos);
    EXPECT_NE(out.find("  there are 2 records in the table\n"), std::string::npos);
    // The key is dumped in memory order: 5 on a little-endian host is the bytes 05 00 00 00.
    EXPECT_NE(out.find("List of Records in Table records\n"
                       "--------------------------------------\n"
                       "record 1:\n   key:\n      0x05000000\n   readWriteArea:\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   adminArea:\n      tableEpoch = 0 modificationEpoch = 1\n"),
              std::string::npos);
    EXPECT_NE(out.find("record 2:\n"), std::string::npos);
    EXPECT_NE(out.find("1: records\n"), std::string::npos);
    EXPECT_EQ(count(out, "DATABASEINFO FOR DATABASE"), 1u) << "ran after e";
}

TEST_F(Shell, EndOfInputLeavesAndNamesAreCut)
{
    const std::string longName(90, 'n');
    /* Unprintable characters are dropped, the name cut to 80; input ends
     * without "e" (and without a final newline). */
    const std::string out = run("g\n\t" + longName + "\nl");
    // The tab does not count towards the limit; if it did, only 79 of the 90 letters would remain.
    EXPECT_NE(out.find("Failed to goto table " + longName.substr(0, 80) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("No current table. Use"), std::string::npos);
    /* An empty input returns at once. */
    EXPECT_EQ(run(""), "Enter interactive\n\nNo current table\ncommand =? [h] ");
}

TEST_F(Shell, RemovedCurrentTableFailsToList)
{
    const std::string out = run("g\nrecords\n");
    // The capital C matters, since the greeting already contains "No current table".
    ASSERT_NE(out.find("Current"), std::string::npos);
    REDAWeakReference ref;
    // The reference is taken while the table exists, because the name can no longer be looked up
    // after the drop.
    ASSERT_TRUE(REDADatabase_findTable(database, &ref, "records", worker));
    dropTable();
    /* The table is gone: "g" fails and the shell says so. */
    const std::string after = run("g\nrecords\nS\n");
    EXPECT_NE(after.find("Failed to goto table records\n"), std::string::npos);
    EXPECT_EQ(REDADatabaseInteractive_listRecords(database, &ref, "records", worker), 0);
    EXPECT_EQ(REDADatabaseInteractive_printTableStatus(database, &ref, worker), 0);
}

}  // namespace

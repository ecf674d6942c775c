/*
 * Checks how a bare library name is turned into a file name and how that name is opened, searched
 * for symbols and closed. Opening goes through the same name decoration, so a bad name is logged
 * by both functions. The fixture library is opened by its undecorated name and then probed by its
 * full path with dlopen, to see whether it is really loaded.
 */
#include "platform/Library.h"

#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

const std::string kFixtureDir = JIX_TEST_FIXTURE_DIR;

using VerboseOsapiLog = ScopedLogMasks<JIXOsapiLog_getBitmaps, JIXOsapiLog_setBitmaps>;

struct NameCase {
    const char *name;
    const char *expected;  /* NULL: the call must fail */
    bool extensionWarning;
};

TEST(LibraryTest, FullNameDecoration)
{
    // The prefix goes after the last slash or backslash, so a/b\c becomes a/b\libc.so. A name that
    // contains .so anywhere, even my.sounds, is kept as it is and draws the warning. A name with
    // nothing after its last separator is refused.
    const NameCase cases[] = {
        {"odbc", "libodbc.so", false},
        {"/opt/x/odbc", "/opt/x/libodbc.so", false},
        {"dir\\name", "dir\\libname.so", false},
        {"a/b\\c", "a/b\\libc.so", false},
        {"libodbc.so", "libodbc.so", true},
        {"libodbc.so.2", "libodbc.so.2", true},
        {"my.sounds", "my.sounds", true},
        {"/opt/x/", nullptr, false},
        {"dir\\", nullptr, false},
        {"", nullptr, false},
    };
    // Needed for the extension warning, as the default masks let only exceptions through.
    VerboseOsapiLog verbose;
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Filled beforehand so that a call that reports success without writing a name fails the
        // comparison.
        char fullName[256] = "untouched";
        const int ok = JIXOsapiLibrary_getFullSharedLibraryName(fullName, c.name, 0);
        if (c.expected == nullptr) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(log.text(), "JIXOsapiLibrary_getFullSharedLibraryName:!invalid library name\n");
            continue;
        }
        EXPECT_EQ(ok, 1);
        EXPECT_STREQ(fullName, c.expected);
        if (c.extensionWarning) {
            EXPECT_EQ(log.text(),
                      "JIXOsapiLibrary_getFullSharedLibraryName:Library extension specified by "
                      "user. Consider removing extension to prevent library mismatches "
                      "(release vs. debug)\n");
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(LibraryTest, OpenLooksUpAndClosesTheFixture)
{
    const std::string name = kFixtureDir + "/jixtestdriver";
    JIXOsapiLibraryHandle first = JIXOsapiLibrary_open(name.c_str(), JIX_OSAPI_LIBRARY_MODE_NOW);
    ASSERT_NE(first, nullptr);
    JIXOsapiLibraryHandle second = JIXOsapiLibrary_open(name.c_str(), JIX_OSAPI_LIBRARY_MODE_NOW);
    // Opening the same file again returns the same handle and adds a reference.
    ASSERT_EQ(second, first);

    const void *answer = JIXOsapiLibrary_getSymbolAddress(first, "jixFixture_answer");
    ASSERT_NE(answer, nullptr);
    // The symbol is a variable, not a function, so its address is read as a pointer to int.
    EXPECT_EQ(*static_cast<const int *>(answer), 42);
    EXPECT_NE(JIXOsapiLibrary_getSymbolAddress(first, "SQLConnect"), nullptr);

    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiLibrary_getSymbolAddress(first, "SQLTransact"), nullptr);
        EXPECT_EQ(log.text(), "JIXOsapiLibrary_getSymbolAddress:error getting symbol SQLTransact\n");
    }

    /* Two opens hold two references: the library stays loaded after the
     * first close and is gone after the second. */
    const std::string file = kFixtureDir + "/libjixtestdriver.so";
    EXPECT_EQ(JIXOsapiLibrary_close(second), 0);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts as
    // a reference too. Without the dlclose below, the library would outlive the last close and the
    // final check would fail.
    void *probe = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(probe, nullptr);
    dlclose(probe);
    EXPECT_EQ(JIXOsapiLibrary_close(first), 0);
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(LibraryTest, OpenFailuresAreLogged)
{
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiLibrary_open("/nonexistent/jixnosuch", JIX_OSAPI_LIBRARY_MODE_NOW), nullptr);
        // Only the start is compared, because the rest of the text comes from the system's loader.
        // The path appears twice: once from the library's own message and once from the loader's.
        const std::string prefix =
            "JIXOsapiLibrary_open:error opening library /nonexistent/libjixnosuch.so: "
            "/nonexistent/libjixnosuch.so: cannot open shared object file";
        EXPECT_EQ(log.text().compare(0, prefix.size(), prefix), 0) << log.text();
    }
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiLibrary_open("/opt/x/", JIX_OSAPI_LIBRARY_MODE_NOW), nullptr);
        // The naming function logs its reason first, then the open call logs that it gave up.
        EXPECT_EQ(log.text(),
                  "JIXOsapiLibrary_getFullSharedLibraryName:!invalid library name\n"
                  "JIXOsapiLibrary_open:!get full shared library name\n");
    }
    {
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(JIXOsapiLibrary_open("odbc", JIX_OSAPI_LIBRARY_MODE_NOW), nullptr);
        // Ends the forced failure before anything else allocates through the heap under test.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(log.text(),
                  "JIXOsapiLibrary_open:no space on heap for string of 132 characters\n");
    }
}

}  // namespace

#include "platform/Utility.h"

#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

/* A private scratch directory under /tmp, removed with all it holds. */
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/jix_utility_XXXXXX";
        char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
    }
    ~Scratch()
    {
        if (!path_.empty()) {
            std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    std::string file(const std::string &name, const std::string &content) const
    {
        std::string full = path_ + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/* Turns on every level of the utilities' messages while it lives. */
class AllLevels {
public:
    AllLevels() { JIXOsapiLog_getBitmaps(&sub_, &instr_); JIXOsapiLog_setBitmaps(0xFFFF, 0xFF); }
    ~AllLevels() { JIXOsapiLog_setBitmaps(sub_, instr_); }

private:
    int sub_ = 0, instr_ = 0;
};

bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(UtilityFileTest, EnvVarSetCopiesTheValue)
{
    char assignment[] = "JIX_UTILITY_TEST_VAR=first";
    ASSERT_EQ(JIXOsapi_envVarSet(assignment), 1);
    std::strcpy(assignment, "JIX_UTILITY_TEST_VAR=other");
    EXPECT_STREQ(std::getenv("JIX_UTILITY_TEST_VAR"), "first");
    ASSERT_EQ(JIXOsapi_envVarSet("JIX_UTILITY_TEST_VAR=a=b"), 1);
    EXPECT_STREQ(std::getenv("JIX_UTILITY_TEST_VAR"), "a=b");
    ASSERT_EQ(JIXOsapi_envVarUnset("JIX_UTILITY_TEST_VAR"), 1);
    EXPECT_EQ(std::getenv("JIX_UTILITY_TEST_VAR"), nullptr);

    std::string name512(512, 'N');
    EXPECT_EQ(JIXOsapi_envVarSet((name512 + "=v").c_str()), 1);
    EXPECT_STREQ(std::getenv(name512.c_str()), "v");
    unsetenv(name512.c_str());

    LogCapture capture;
    EXPECT_EQ(JIXOsapi_envVarSet("NO_EQUAL_SIGN"), 0);
    EXPECT_EQ(JIXOsapi_envVarSet((name512 + "N=v").c_str()), 0);
    EXPECT_EQ(JIXOsapi_envVarSet("=value"), 0);
    EXPECT_EQ(JIXOsapi_envVarUnset("A=B"), 0);
    const std::vector<std::string> expected = {
        "JIXOsapi_envVarSet:error setting environment variable NO_EQUAL_SIGN\n",
        "JIXOsapi_envVarSet:error setting environment variable " + name512 + "N=v\n",
        "JIXOsapi_envVarSet:error setting environment variable =value\n",
        "JIXOsapi_envVarUnset:invalid environment variable format\n"};
    EXPECT_EQ(capture.lines(), expected);
    EXPECT_EQ(JIXOsapi_isEnvVarSetSupported(), 1);
}

TEST(UtilityFileTest, EnvVarOrFileGetTable)
{
    Scratch scratch;
    const struct { const char *content; const char *expected; } cases[] = {
        {"a, b # x\n\nc\n", "a,b,c"},
        {"  ,,a,,b,, \n", "a,b"},
        {"a b\tc\r\nd", "a,b,c,d"},
        {"# only a comment", ""},
        {"x#y\nz#", "x,z"},
        {"127.0.0.1,  udpv4://10.0.0.1 ;ignored\n", "127.0.0.1,udpv4://10.0.0.1"},
    };
    std::vector<char> out(4096);
    for (const auto &c : cases) {
        std::string path = scratch.file("peers", c.content);
        char separator = ',';
        char comment = std::strchr(c.content, ';') != nullptr ? ';' : '#';
        ASSERT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4096, nullptr, path.c_str(),
                                           separator, comment), out.data())
            << c.content;
        EXPECT_STREQ(out.data(), c.expected) << c.content;
    }
}

TEST(UtilityFileTest, EnvVarOrFileGetSourcesAndLimits)
{
    AllLevels levels;
    Scratch scratch;
    std::vector<char> out(5000);
    setenv("JIX_UTILITY_PEERS", "p1, p2", 1);
    std::string missing = scratch.path() + "/missing";
    {
        LogCapture capture;
        ASSERT_NE(JIXOsapi_envVarOrFileGet(out.data(), 4096, "JIX_UTILITY_PEERS",
                                           missing.c_str(), ',', '#'), nullptr);
        EXPECT_STREQ(out.data(), "p1, p2"); /* a variable's value is copied unchanged */
        const std::vector<std::string> expected = {
            "JIXOsapi_envVarOrFileGet:file " + missing + " not found\n",
            "JIXOsapi_envVarOrFileGet:using environment variable JIX_UTILITY_PEERS\n"};
        EXPECT_EQ(capture.lines(), expected);
    }
    {
        LogCapture capture;
        unsetenv("JIX_UTILITY_PEERS");
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4096, "JIX_UTILITY_PEERS",
                                           nullptr, ',', '#'), nullptr);
        EXPECT_TRUE(capture.contains("environment variable JIX_UTILITY_PEERS not found\n"));
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4096, nullptr, missing.c_str(), ',', '#'),
                  nullptr);
        capture.clear();
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4095, "X", nullptr, ',', '#'), nullptr);
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4096, nullptr, nullptr, ',', '#'), nullptr);
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(nullptr, 4096, "X", nullptr, ',', '#'), nullptr);
        EXPECT_EQ(capture.lines().size(), 3u);
        EXPECT_TRUE(capture.contains("JIXOsapi_envVarOrFileGet:!precondition\n"));
    }
    {
        LogCapture capture;
        std::string big(5000, 'v');
        setenv("JIX_UTILITY_PEERS", big.c_str(), 1);
        ASSERT_NE(JIXOsapi_envVarOrFileGet(out.data(), 4096, "JIX_UTILITY_PEERS",
                                           nullptr, ',', '#'), nullptr);
        EXPECT_EQ(std::strlen(out.data()), 4095u);
        EXPECT_TRUE(capture.contains(
            "environment variable JIX_UTILITY_PEERS longer than 4095 characters\n"));
        unsetenv("JIX_UTILITY_PEERS");
    }
    {
        LogCapture capture;
        std::string items;
        for (int i = 0; i < 1000; ++i) items += "abcd\n"; /* 4999 item characters */
        std::string path = scratch.file("long", items);
        ASSERT_NE(JIXOsapi_envVarOrFileGet(out.data(), 5000, nullptr, path.c_str(), ',', '#'),
                  nullptr);
        EXPECT_EQ(std::strlen(out.data()), 4094u); /* cut at 4095, trailing ',' dropped */
        EXPECT_TRUE(capture.contains("file " + path + " longer than 4096 item characters\n"));
    }
    {
        /* A directory opens but cannot be read: the read error fails the call. */
        LogCapture capture;
        EXPECT_EQ(JIXOsapi_envVarOrFileGet(out.data(), 4096, "HOME", scratch.path().c_str(),
                                           ',', '#'), nullptr);
        EXPECT_TRUE(capture.contains("error 1 reading file " + scratch.path() + "\n"));
        EXPECT_TRUE(capture.contains("error -1 reading file " + scratch.path() + "\n"));
    }
}

TEST(UtilityFileTest, FileGetVerbatim)
{
    Scratch scratch;
    std::string body;
    for (int i = 0; i < 2000; ++i) body += static_cast<char>('a' + i % 26);
    const std::string cases[] = {"", "x", std::string(511, 'q'), std::string(512, 'r'), body};
    for (const std::string &content : cases) {
        std::string path = scratch.file("whole", content);
        char *text = reinterpret_cast<char *>(1);
        ASSERT_EQ(JIXOsapi_fileGetVerbatim(&text, path.c_str()), 1) << content.size();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), content);
        JIXOsapiHeap_freeArray(text);
    }

    LogCapture capture;
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(JIXOsapi_fileGetVerbatim(&text, nullptr), 0);
    EXPECT_EQ(text, nullptr);
    std::string missing = scratch.path() + "/none";
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(JIXOsapi_fileGetVerbatim(&text, missing.c_str()), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(capture.contains("file " + missing + " not found\n"));

    /* A read error is a failure, not a short success. */
    capture.clear();
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(JIXOsapi_fileGetVerbatim(&text, scratch.path().c_str()), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(capture.text(),
              "JIXOsapi_fileGetVerbatim:error 1 reading file " + scratch.path() + "\n");
}

TEST(UtilityFileTest, FileGetVerbatimAllocationFailures)
{
    Scratch scratch;
    std::string path = scratch.file("sweep", std::string(1500, 's'));
    LogCapture capture;
    for (jixtest::AllocationFailureSweep sweep("file text", 20); sweep.next();) {
        char *text = nullptr;
        sweep.arm();
        int ok = JIXOsapi_fileGetVerbatim(&text, path.c_str());
        if (sweep.disarm()) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(std::strlen(text), 1500u);
            JIXOsapiHeap_freeArray(text);
            continue;
        }
        EXPECT_EQ(ok, 0) << sweep.step();
        EXPECT_EQ(text, nullptr) << sweep.step();
    }
}

TEST(UtilityFileTest, FileHelpers)
{
    Scratch scratch;
    std::string path = scratch.file("f", "x");
    EXPECT_EQ(JIXOsapiUtility_fileExists(path.c_str()), 1);
    FILE *file = JIXOsapi_fileOpen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(JIXOsapi_fileClose(file), 0);
    EXPECT_EQ(JIXOsapi_removeFile(path.c_str()), 0);
    EXPECT_EQ(JIXOsapiUtility_fileExists(path.c_str()), 0);
    EXPECT_EQ(JIXOsapi_removeFile(path.c_str()), 1);
    mkdir((scratch.path() + "/d").c_str(), 0700);
    scratch.file("d/inner", "x");
    EXPECT_EQ(JIXOsapi_removeFile((scratch.path() + "/d").c_str()), 2);
    EXPECT_STREQ(JIXOsapiUtility_getErrorString(nullptr, 0, ENOENT), std::strerror(ENOENT));
}

TEST(UtilityFileTest, ExecutablePath)
{
    Scratch scratch;
    std::string tool = scratch.file("jix_tool", "#!/bin/sh\n");
    char dest[256];
    ASSERT_EQ(JIXOsapiUtility_getExecutablePath(dest, 255, tool.c_str()), 1);
    EXPECT_EQ(std::string(dest), scratch.path() + "/");

    const char *saved = std::getenv("PATH");
    std::string savedPath = saved != nullptr ? saved : "";
    setenv("PATH", ("/nonexistent_dir:" + scratch.path()).c_str(), 1);
    ASSERT_EQ(JIXOsapiUtility_getExecutablePath(dest, 255, "jix_tool"), 1);
    EXPECT_EQ(std::string(dest), scratch.path() + "/");
    /* A PATH directory too long for dest is passed over, not the end of the
     * search: the tool's directory after it fits. */
    setenv("PATH", ("/nonexistent_directory_with_a_long_name:" + scratch.path()).c_str(), 1);
    EXPECT_EQ(JIXOsapiUtility_getExecutablePath(dest, 40, "jix_tool"), 1);
    EXPECT_EQ(std::string(dest), scratch.path() + "/");
    setenv("PATH", ("/nonexistent_dir:" + scratch.path()).c_str(), 1);
    {
        LogCapture capture;
        EXPECT_EQ(JIXOsapiUtility_getExecutablePath(dest, 255, "jix_absent_tool"), 0);
        EXPECT_EQ(capture.text(), "JIXOsapi_getExecutablePath:file jix_absent_tool not found\n");
        capture.clear();
        EXPECT_EQ(JIXOsapiUtility_getExecutablePath(dest, 20, "jix_tool"), 0);
        EXPECT_EQ(capture.text(),
                  "JIXOsapi_getExecutablePath:file jix_tool longer than 20 item characters\n");
        unsetenv("PATH");
        EXPECT_EQ(JIXOsapiUtility_getExecutablePath(dest, 255, "jix_tool"), 0);
    }
    if (saved != nullptr) setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(JIXOsapiUtility_getExecutablePath(dest, 255, "jix_no_sep_here") , 0);
}

/* The temporary directory of this test process: /tmp/dds_<own pid>. Each
 * case plants what it needs there and removes it afterwards. */
class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        own_ = "/tmp/dds_" + std::to_string(getpid());
        ASSERT_FALSE(exists(own_)) << own_ << " is left from an earlier run";
    }
    void TearDown() override
    {
        struct stat info;
        if (lstat(own_.c_str(), &info) != 0) return;
        if (S_ISDIR(info.st_mode)) {
            EXPECT_EQ(rmdir(own_.c_str()), 0);
        } else {
            EXPECT_EQ(unlink(own_.c_str()), 0);
        }
    }
    int modeOf(const std::string &path)
    {
        struct stat info;
        EXPECT_EQ(lstat(path.c_str(), &info), 0);
        return static_cast<int>(info.st_mode & 07777);
    }
    std::string own_;
};

TEST_F(TempDirectoryTest, CreatesPrivateDirectory)
{
    mode_t savedMask = umask(0);
    char path[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
    int ok = JIXOsapiUtility_createTempDirectory(path);
    umask(savedMask);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(std::string(path), own_);
    EXPECT_EQ(modeOf(own_), 0700);
    /* Calling again accepts the directory it made. */
    ASSERT_EQ(JIXOsapiUtility_createTempDirectory(path), 1);
}

TEST_F(TempDirectoryTest, AcceptsOwnDirectoryAndTightensIt)
{
    ASSERT_EQ(mkdir(own_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(own_.c_str(), 0777), 0);
    char path[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
    ASSERT_EQ(JIXOsapiUtility_createTempDirectory(path), 1);
    EXPECT_EQ(modeOf(own_), 0700);
}

TEST_F(TempDirectoryTest, RefusesPlantedEntries)
{
    Scratch scratch;
    std::string target = scratch.path() + "/victim";
    ASSERT_EQ(mkdir(target.c_str(), 0750), 0);
    std::string file = scratch.file("victim_file", "x");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);

    struct Plant { const char *what; std::string linkTo; bool regular; };
    const Plant plants[] = {{"symlink to a directory", target, false},
                            {"symlink to a file", file, false},
                            {"dangling symlink", scratch.path() + "/nothing", false},
                            {"regular file", "", true}};
    for (const Plant &plant : plants) {
        if (plant.regular) {
            int fd = open(own_.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        } else {
            ASSERT_EQ(symlink(plant.linkTo.c_str(), own_.c_str()), 0);
        }
        LogCapture capture;
        char path[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
        EXPECT_EQ(JIXOsapiUtility_createTempDirectory(path), 0) << plant.what;
        EXPECT_TRUE(capture.contains("JIXOsapiUtility_createTempDirectory:!mkdir failed"))
            << plant.what << ": " << capture.text();
        EXPECT_EQ(modeOf(target), 0750) << plant.what;
        EXPECT_EQ(modeOf(file), 0640) << plant.what;
        EXPECT_EQ(unlink(own_.c_str()), 0) << plant.what;
    }
}

TEST_F(TempDirectoryTest, RefusesDirectoryOfAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    ASSERT_EQ(mkdir(own_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(own_.c_str(), 0777), 0);
    ASSERT_EQ(chown(own_.c_str(), 65534, 65534), 0);
    LogCapture capture;
    char path[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
    EXPECT_EQ(JIXOsapiUtility_createTempDirectory(path), 0);
    EXPECT_EQ(capture.text(), std::string("JIXOsapiUtility_createTempDirectory:!mkdir failed") +
                                  std::strerror(EPERM) + "\n");
    EXPECT_EQ(modeOf(own_), 0777);
}

TEST(DeleteDirectoryTest, RemovesTreeWithoutFollowingLinks)
{
    Scratch scratch;
    std::string outside = scratch.path() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::string kept = scratch.file("outside/kept", "keep me");
    std::string tree = scratch.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/a/b").c_str(), 0700), 0);
    scratch.file("tree/a/b/file", "x");
    scratch.file("tree/top", "y");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), (tree + "/filelink").c_str()), 0);

    ASSERT_EQ(JIXOsapiUtility_deleteDirectory(tree.c_str()), 1);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(kept));

    /* A link given as the path is removed itself; its target stays. */
    std::string link = scratch.path() + "/link";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_EQ(JIXOsapiUtility_deleteDirectory(link.c_str()), 1);
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(kept));
}

TEST(DeleteDirectoryTest, ReportsFailures)
{
    LogCapture capture;
    EXPECT_EQ(JIXOsapiUtility_deleteDirectory(std::string(281, 'p').c_str()), 0);
    EXPECT_EQ(capture.text(), "JIXOsapiUtility_deleteDirectory:!path too long\n");
    EXPECT_EQ(JIXOsapiUtility_deleteDirectory("/nonexistent_jix_dir/x"), 0);

    /* A file in a directory its owner may not write cannot be removed. As
     * root, permissions bind only after giving up the privilege, so the
     * attempt runs in a child under another user. */
    Scratch scratch;
    std::string tree = scratch.path() + "/locked";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    scratch.file("locked/sub/file", "x");
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        const std::string chown = "chown -R 65534:65534 '" + tree + "'";
        ASSERT_EQ(std::system(chown.c_str()), 0);
    }
    ASSERT_EQ(chmod((tree + "/sub").c_str(), 0500), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(JIXOsapiUtility_deleteDirectory(tree.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed removal must be reported";
    EXPECT_TRUE(exists(tree + "/sub/file"));
}

}  // namespace

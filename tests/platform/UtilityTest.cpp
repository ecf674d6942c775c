#include "platform/Utility.h"

#include "platform/OsapiLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

/* Bit-at-a-time CRC-32, the reference the table-driven one must equal. */
uint32_t referenceCrc(const unsigned char *p, size_t n, uint32_t previous)
{
    uint32_t crc = ~previous;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

/* "YYYY-MM-D[D] hh:mm:ssZ" */
bool isStamp(const char *text)
{
    int year, month, day, hour, minute, second;
    char zone = 0;
    int used = 0;
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c%n", &year, &month, &day, &hour,
                    &minute, &second, &zone, &used) != 7) {
        return false;
    }
    return zone == 'Z' && text[used] == '\0' && year >= 1970 && month >= 1 &&
           month <= 12 && day >= 1 && day <= 31;
}

TEST(UtilityTest, Crc32MatchesCheckValueAndContinues)
{
    EXPECT_EQ(JIXOsapiUtility_crc32("123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(JIXOsapiUtility_crc32("", 0, 0), 0u);
    uint32_t first = JIXOsapiUtility_crc32("1234", 4, 0);
    EXPECT_EQ(JIXOsapiUtility_crc32("56789", 5, first), 0xCBF43926u);

    /* Every length and misalignment around the eight-byte step. */
    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n + offset <= data.size(); n += 13) {
            EXPECT_EQ(JIXOsapiUtility_crc32(data.data() + offset, static_cast<unsigned>(n), 0x1234u),
                      referenceCrc(data.data() + offset, n, 0x1234u))
                << "offset " << offset << " length " << n;
        }
    }
}

TEST(UtilityTest, PathTokens)
{
    int length = -1;
    const char *path = "ab/c//d";
    const char *next = JIXOsapiUtility_getNextPathToken(&length, path);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(next, path + 3);
    next = JIXOsapiUtility_getNextPathToken(&length, next);
    EXPECT_EQ(length, 1);
    next = JIXOsapiUtility_getNextPathToken(&length, next);
    EXPECT_EQ(length, 0);
    next = JIXOsapiUtility_getNextPathToken(&length, next);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(next, nullptr);

    EXPECT_EQ(JIXOsapiUtility_getTokenCount(nullptr), 0);
    EXPECT_EQ(JIXOsapiUtility_getTokenCount("abc"), 1);
    EXPECT_EQ(JIXOsapiUtility_getTokenCount("/a/b"), 3);
    EXPECT_EQ(JIXOsapiUtility_getTokenCount("a/"), 2);
}

TEST(UtilityTest, NormalizePathTable)
{
    const struct { const char *in; const char *out; } cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"a/b/../../c", "c"}, {"../x/..", ".."},
        {"./a", "./a"},           {"a/..", ""},          {"//a", "/a"},
        {"", ""},                 {"/", "/"},            {"a", "a"},
        {"../../a", "../../a"},   {"a/../../b", "../b"}, {"/a/b/..", "/a"},
        /* ".." of the root is the root: an absolute path stays absolute */
        {"/..", "/"},             {"/../etc", "/etc"},   {"/a/../../b", "/b"},
        {"/../../..", "/"},       {"//..//x/.", "/x"},
    };
    for (const auto &c : cases) {
        char dest[64];
        std::memset(dest, 'z', sizeof dest);
        ASSERT_EQ(JIXOsapiUtility_normalizePath(dest, 63, c.in), 1) << c.in;
        EXPECT_STREQ(dest, c.out) << c.in;
    }
}

TEST(UtilityTest, NormalizePathLimits)
{
    LogCapture capture;
    char dest[8];
    EXPECT_EQ(JIXOsapiUtility_normalizePath(dest, 7, "abcdefgh"), 0);
    EXPECT_EQ(capture.text(), "JIXOsapiUtility_normalizePath:!originalPath too long\n");
    EXPECT_EQ(JIXOsapiUtility_normalizePath(dest, 7, "abcdefg"), 1);
    EXPECT_STREQ(dest, "abcdefg");

    /* 126 tokens fit beside the implicit entry; 127 do not. */
    std::string fits, over;
    for (int i = 0; i < 126; ++i) fits += i == 0 ? "x" : "/x";
    over = fits + "/x";
    std::vector<char> big(400);
    EXPECT_EQ(JIXOsapiUtility_normalizePath(big.data(), 399, fits.c_str()), 1);
    EXPECT_EQ(std::string(big.data()), fits);
    capture.clear();
    EXPECT_EQ(JIXOsapiUtility_normalizePath(big.data(), 399, over.c_str()), 0);
    EXPECT_TRUE(capture.contains("originalPath too long"));
}

TEST(UtilityTest, ExecutableInformation)
{
    char self[512];
    ASSERT_EQ(JIXOsapiUtility_getSelfFullpath(self, sizeof self), 1);
    EXPECT_EQ(self[0], '/');
    char tiny[4];
    ASSERT_EQ(JIXOsapiUtility_getSelfFullpath(tiny, sizeof tiny), 1);
    EXPECT_EQ(std::string(tiny), std::string(self).substr(0, 3));

    char stamp[32];
    ASSERT_EQ(JIXOsapiUtility_getCreationTimestamp(stamp, 21), 1);
    EXPECT_TRUE(isStamp(stamp)) << stamp;
    ASSERT_EQ(JIXOsapiUtility_getExecutionTimestamp(stamp, sizeof stamp), 1);
    EXPECT_TRUE(isStamp(stamp)) << stamp;
    {
        LogCapture capture;
        EXPECT_EQ(JIXOsapiUtility_getCreationTimestamp(stamp, 20), 0);
    }

    char target[8];
    ASSERT_EQ(JIXOsapiUtility_getTarget(target, sizeof target), 1);
    EXPECT_STREQ(target, "x64Linu");

    const char *saved = std::getenv("USER");
    std::string savedUser = saved != nullptr ? saved : "";
    setenv("USER", "someone", 1);
    char user[5];
    EXPECT_EQ(JIXOsapiUtility_getUsername(user, sizeof user), 1);
    EXPECT_STREQ(user, "some");
    unsetenv("USER");
    EXPECT_EQ(JIXOsapiUtility_getUsername(user, sizeof user), 0);
    if (saved != nullptr) setenv("USER", savedUser.c_str(), 1);
}

TEST(UtilityTest, ByteOrderAndNumbers)
{
    EXPECT_EQ(JIXOsapiUtility_isNativeLittleEndian(), 1);
    EXPECT_EQ(JIXOsapiUtility_htonl(0x11223344u), 0x44332211u);
    EXPECT_EQ(JIXOsapiUtility_ntohl(0x44332211u), 0x11223344u);
    EXPECT_EQ(JIXOsapiUtility_htons(0x1122), 0x2211);
    EXPECT_EQ(JIXOsapiUtility_ntohs(0x2211), 0x1122);
    char out[3];
    JIXOsapiUtility_hostToNetworkByteOrder(out, "abc", 3);
    EXPECT_EQ(std::string(out, 3), "cba");

    EXPECT_EQ(JIXOsapiUtility_pointerToInt(JIXOsapiUtility_intToPointer(-5)), -5);
    EXPECT_EQ(JIXOsapiUtility_pow2(0), 1u);
    EXPECT_EQ(JIXOsapiUtility_pow2(31), 0x80000000u);
    EXPECT_EQ(JIXOsapiUtility_pow2(32), 0u);

    const struct { unsigned value; int roundDown; int expected; } logs[] = {
        {0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {8, 0, 3}, {9, 0, 4}, {9, 1, 3},
        {8, 1, 3}, {1, 1, 0}, {0, 1, -1}, {0xFFFFFFFFu, 0, 32}, {0xFFFFFFFFu, 1, 31},
        {0x80000000u, 0, 31}};
    for (const auto &c : logs) {
        EXPECT_EQ(JIXOsapiUtility_log2(c.value, c.roundDown), c.expected)
            << c.value << "/" << c.roundDown;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(JIXOsapiUtility_isnan(nan), 1);
    EXPECT_EQ(JIXOsapiUtility_isnan(1.0), 0);
    EXPECT_EQ(JIXOsapiUtility_isinf(-inf), 1);
    EXPECT_EQ(JIXOsapiUtility_isinf(nan), 0);
    EXPECT_EQ(JIXOsapiUtility_isnanf(std::nanf("")), 1);
    EXPECT_EQ(JIXOsapiUtility_isinff(static_cast<float>(-inf)), 1);
    EXPECT_EQ(JIXOsapiUtility_isinff(std::nanf("")), 0);
    EXPECT_EQ(JIXOsapiUtility_isinff(3.0e38f), 0);
    EXPECT_EQ(JIXOsapiUtility_get_double_precision(), 15);

    for (int i = 0; i < 1000; ++i) {
        int r = JIXOsapiUtility_rand(-3, 7);
        EXPECT_GE(r, -3);
        EXPECT_LE(r, 7);
    }

    uint64_t u = 0;
    EXPECT_EQ(JIXOsapiUtility_strtoull("18446744073709551615", &u, 10), 1);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(JIXOsapiUtility_strtoptr("7fff1234abcd", &u), 1);
    EXPECT_EQ(u, 0x7fff1234abcdull);
    EXPECT_EQ(JIXOsapiUtility_strtoptr("0", &u), 0);
    int64_t s = 0;
    EXPECT_EQ(JIXOsapiUtility_strtoll("-9000000000", &s), 1);
    EXPECT_EQ(s, -9000000000LL);
    s = 42;
    EXPECT_EQ(JIXOsapiUtility_strtoll("x1", &s), 0);
    EXPECT_EQ(s, 42);
}

TEST(UtilityTest, BoundedCopyAndConcatenation)
{
    char d[16];
    EXPECT_EQ(JIXOsapiUtility_strcpy(d, 3, "abc"), d);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strcpy(d, 3, "abcd"), nullptr);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strcpy(d, 0, ""), d);
    std::strcpy(d, "keep");
    EXPECT_EQ(JIXOsapiUtility_strcpy(d, 0x7FFFFFFF, "x"), nullptr);
    EXPECT_EQ(JIXOsapiUtility_strcpy(d, -1, "x"), nullptr);
    EXPECT_STREQ(d, "keep");

    EXPECT_EQ(JIXOsapiUtility_strncpy(d, 3, "abcdef", 3), d);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strncpy(d, 3, "abcdef", 4), nullptr);
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strncpy(d, 3, "abcdef", 0), d);
    EXPECT_STREQ(d, "");
    EXPECT_EQ(JIXOsapiUtility_strncpy(d, 3, "", 5), d);
    EXPECT_STREQ(d, "");

    std::strcpy(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strcat(d, 4, "de"), nullptr);
    EXPECT_STREQ(d, "abcd");
    std::strcpy(d, "abc");
    EXPECT_EQ(JIXOsapiUtility_strcat(d, 5, "de"), d);
    EXPECT_STREQ(d, "abcde");
    std::strcpy(d, "abcdefgh");
    EXPECT_EQ(JIXOsapiUtility_strcat(d, 4, ""), nullptr);
    EXPECT_STREQ(d, "abcd");
    std::strcpy(d, "ab");
    EXPECT_EQ(JIXOsapiUtility_strncat(d, 4, "cdef", 2), d);
    EXPECT_STREQ(d, "abcd");
    EXPECT_EQ(JIXOsapiUtility_strncat(d, 4, "x", 1), nullptr);
    EXPECT_STREQ(d, "abcd");
}

TEST(UtilityTest, TokensTrimAndFormatting)
{
    char text[] = ",, a,b,,c ,";
    char *cursor = nullptr;
    std::vector<std::string> tokens;
    for (char *t = JIXOsapiUtility_strToken(text, ", ", &cursor); t != nullptr;
         t = JIXOsapiUtility_strToken(nullptr, ", ", &cursor)) {
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    char last[] = "x";
    EXPECT_STREQ(JIXOsapiUtility_strToken(last, ",", &cursor), "x");
    EXPECT_EQ(*cursor, '\0');
    EXPECT_EQ(JIXOsapiUtility_strToken(nullptr, ",", &cursor), nullptr);

    char spaced[] = "  x y \t";
    EXPECT_STREQ(JIXOsapiUtility_strTrim(spaced), "x y");
    char blank[] = " \r\n\v\f";
    EXPECT_STREQ(JIXOsapiUtility_strTrim(blank), "");

    char buffer[16];
    EXPECT_EQ(JIXOsapiUtility_snprintf(buffer, 10, "%s", "0123456789"), -1);
    EXPECT_EQ(JIXOsapiUtility_snprintf(buffer, 11, "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(JIXOsapiUtility_snprintf(nullptr, 0, "%d-%d", 12, 345), 6);
}

}  // namespace

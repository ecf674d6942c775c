#include "cdr/CdrPrint.h"

#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/* Everything printed through the debug hook, joined. */
std::string printed(const LogCapture &capture)
{
    std::string all;
    for (const std::string &s : capture.debugLines()) all += s;
    return all;
}

TEST(CdrPrintTest, SingleValuesUseTheirFormats)
{
    const int32_t minusFive = -5;
    const char bell = 0x07;
    const char letter = 'a';
    const int32_t five = 5;
    const float tenth = 0.1f;
    const double third = 1.0 / 3.0;
    const uint32_t ntp[2] = {0x1A, 0xBEEF};
    const uint8_t yes = 2;
    const int16_t s = -3;
    const uint16_t us = 65535;
    const uint32_t ul = 4000000000u;
    const int64_t ll = -9000000000LL;
    const uint64_t ull = 18000000000000000000ull;
    const uint32_t wc = 0x263A;
    const uint16_t corba = 0x41;
    const uint32_t wstr[] = {0x41, 0x1F600, 0};
    const uint16_t corbaText[] = {1, 2};
    const uint8_t var[3] = {0x1, 0xab, 0x10};
    uint8_t ld[16];
    for (int i = 0; i < 16; ++i) ld[i] = static_cast<uint8_t>(i);
    const struct {
        std::function<int()> call;
        const char *text;
    } cases[] = {
        {[&] { return JIXCdrType_printLong(&minusFive, "x", 1); }, "   x: -5\n"},
        {[&] { return JIXCdrType_printLong(nullptr, "x", 1); }, "   x: NULL\n"},
        {[&] { return JIXCdrType_printChar(&bell, "c", 0); }, "c: <07>\n"},
        {[&] { return JIXCdrType_printChar(&letter, "c", 0); }, "c: 'a'\n"},
        {[&] { return JIXCdrType_printBits(&five, "b", 0, 4); }, "b: [3-0]: 0101\n"},
        {[&] { return JIXCdrType_printUnsignedBits(&five, nullptr, 0, 10); }, "[9-0]: 00000001 01\n"},
        {[&] { return JIXCdrType_printFloat(&tenth, "f", 0); }, "f: 0.100000001\n"},
        {[&] { return JIXCdrType_printDouble(&third, "d", 0); }, "d: 0.33333333333333331\n"},
        {[&] { return JIXCdrType_printNtpTime(ntp, "t", 0); }, "t: {0000001a,0000BEEF}\n"},
        {[&] { return JIXCdrType_printBoolean(&yes, "b", 0); }, "b: TRUE\n"},
        {[&] { return JIXCdrType_printOctet(&yes, "o", 0); }, "o: <02>\n"},
        {[&] { return JIXCdrType_printShort(&s, "s", 0); }, "s: -3\n"},
        {[&] { return JIXCdrType_printUnsignedShort(&us, "s", 0); }, "s: 65535\n"},
        {[&] { return JIXCdrType_printUnsignedLong(&ul, "u", 0); }, "u: 4000000000\n"},
        {[&] { return JIXCdrType_printEnum(&ul, "e", 0); }, "e: 4000000000\n"},
        {[&] { return JIXCdrType_printLongLong(&ll, "l", 0); }, "l: -9000000000\n"},
        {[&] { return JIXCdrType_printUnsignedLongLong(&ull, "l", 0); }, "l: 18000000000000000000\n"},
        {[&] { return JIXCdrType_printWchar(&wc, "w", 0); }, "w: <0000263a>\n"},
        {[&] { return JIXCdrType_printCORBAWChar(&corba, "w", 0, 4); }, "w: 65\n"},
        {[&] { return JIXCdrType_printString("hi", "s", 2); }, "      s: \"hi\"\n"},
        {[&] { return JIXCdrType_printWstring(wstr, "w", 0); }, "w: <000000410001f600>\n"},
        {[&] { return JIXCdrType_printCORBAWstring(corbaText, 2, "w", 0, 4); }, "w: < 1 2 >\n"},
        {[&] { return JIXCdrType_printVariableSizedInteger(var, "v", 0, 3); }, "v: < 1ab10>\n"},
        {[&] { return JIXCdrType_printLongDouble(ld, "ld", 0); }, "ld: <000102030405060708090a0b0c0d0e0f>\n"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        const int result = c.call();
        EXPECT_EQ(printed(capture), c.text);
        EXPECT_EQ(result, std::strstr(c.text, "NULL") == nullptr ? 1 : 0) << c.text;
    }
}

TEST(CdrPrintTest, PreamblesAndArrayLabels)
{
    {
        LogCapture capture;
        EXPECT_EQ(JIXCdrType_printPreamble(nullptr, "rec", 1), nullptr);
        EXPECT_EQ(printed(capture), "   rec:\n      NULL\n");
    }
    {
        LogCapture capture;
        int32_t values[12];
        for (int i = 0; i < 12; ++i) values[i] = i * 10;
        ASSERT_TRUE(JIXCdrType_printArray(values, 12, 4, JIXCdrType_printLong, "values", 0));
        const std::string all = printed(capture);
        EXPECT_EQ(all.find("values:\n"), 0u);
        EXPECT_NE(all.find("   values[ 7]: 70\n"), std::string::npos) << all;
        EXPECT_NE(all.find("   values[11]: 110\n"), std::string::npos) << all;
    }
    {
        /* 100 elements: indexes two wide */
        LogCapture capture;
        std::vector<uint8_t> octets(100, 1);
        ASSERT_TRUE(JIXCdrType_printArray(octets.data(), 100, 1, JIXCdrType_printOctet, "o", 0));
        EXPECT_NE(printed(capture).find("   o[ 0]: <01>\n"), std::string::npos);
        EXPECT_NE(printed(capture).find("   o[99]: <01>\n"), std::string::npos);
    }
    {
        /* a 70-character name is cut so the label fits 64 characters */
        LogCapture capture;
        const std::string name(70, 'n');
        const int32_t v[2] = {1, 2};
        ASSERT_TRUE(JIXCdrType_printArray(v, 2, 4, JIXCdrType_printLong, name.c_str(), 0));
        const std::string expected = "   " + std::string(58, 'n') + "[1]: 2\n";
        EXPECT_NE(printed(capture).find(expected), std::string::npos) << printed(capture);
    }
    {
        LogCapture capture;
        const int32_t a = 1;
        const void *pointers[2] = {&a, nullptr};
        ASSERT_TRUE(JIXCdrType_printPointerArray(pointers, 2, JIXCdrType_printLong, "p", 0));
        EXPECT_EQ(printed(capture), "p:\n   p[0]: 1\n   NULL\n");
    }
    {
        LogCapture capture;
        const char *strings[2] = {"a", "b"};
        ASSERT_TRUE(JIXCdrType_printStringArray(strings, 2, "s", 0, 0));
        EXPECT_EQ(printed(capture), "s:\n   s[0]: \"a\"\n   s[1]: \"b\"\n");
    }
    {
        LogCapture capture;
        const uint16_t corba[2] = {65, 66};
        ASSERT_TRUE(JIXCdrType_printArray(
            corba, 2, 2,
            reinterpret_cast<JIXCdrTypePrintFunction>(
                reinterpret_cast<void (*)()>(&JIXCdrType_printCORBAWChar)),
            "w", 0));
        EXPECT_EQ(printed(capture), "w:\n   w[0]: 65\n   w[1]: 66\n");
    }
    {
        LogCapture capture;
        const int32_t v[1] = {1};
        EXPECT_TRUE(JIXCdrType_printArray(v, 0, 4, JIXCdrType_printLong, "empty", 0));
        EXPECT_EQ(printed(capture), "empty:\n");
    }
}

/* Regression: a member name is never used as a printf format. */
TEST(CdrPrintTest, PercentInANameNeverReachesAFormat)
{
    const char *name = "m%s%n%d";
    {
        LogCapture capture;
        const int32_t v[2] = {4, 5};
        ASSERT_TRUE(JIXCdrType_printArray(v, 2, 4, JIXCdrType_printLong, name, 0));
        EXPECT_EQ(printed(capture), "m%s%n%d:\n   m?s?n?d[0]: 4\n   m?s?n?d[1]: 5\n");
    }
    {
        LogCapture capture;
        const uint8_t data[2] = {0xA, 0xB};
        ASSERT_TRUE(JIXCdrType_printVariableSizedIntegerArray(
            data, 2, 1, JIXCdrType_printVariableSizedInteger, name, 0));
        EXPECT_EQ(printed(capture), "m%s%n%d:\n   m%s%n%d[0]: < a>\n   m%s%n%d[1]: < b>\n");
    }
    {
        LogCapture capture;
        const char *s = "v";
        const char *const *slots[1] = {&s};
        ASSERT_TRUE(JIXCdrType_printStringPointerArray(slots, 1, "%x", 0, 0));
        EXPECT_EQ(printed(capture), "%x:\n   ?x[0]: \"v\"\n");
    }
    char out[8];
    std::memset(out, 'z', sizeof out);
    JIXCdrType_strncpyRemoveFmt(out, "a%b", 8);
    EXPECT_STREQ(out, "a?b");
    std::memset(out, 'z', sizeof out);
    JIXCdrType_strncpyRemoveFmt(out, "abcdef", 3);
    EXPECT_EQ(std::string(out, 4), "abcz") << "no terminator added";
}

TEST(CdrPrintTest, InitStringArrayUndoesOnAnyFailure)
{
    for (int kind : {0, 1}) {
        void *array[4] = {};
        ASSERT_TRUE(JIXCdrType_initStringArray(array, 4, 8, kind));
        for (void *p : array) EXPECT_NE(p, nullptr);
        JIXCdrType_finalizeStringArray(array, 4, kind);
        for (void *p : array) EXPECT_EQ(p, nullptr);
        for (int n = 1; n <= 4; ++n) {
            void *sweep[4] = {&sweep, &sweep, &sweep, &sweep};
            JIXOsapiHeapTestSupport_failNthAllocation(n);
            EXPECT_FALSE(JIXCdrType_initStringArray(sweep, 4, 8, kind)) << n;
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            for (void *p : sweep) EXPECT_EQ(p, nullptr) << "kind " << kind << " n " << n;
        }
    }
}

TEST(CdrPrintTest, CopyStringsRespectTheMaximum)
{
    char *text = nullptr;
    EXPECT_FALSE(JIXCdrType_copyStringEx(&text, "abcd", 4, 1));
    EXPECT_TRUE(JIXCdrType_copyStringEx(&text, "abcd", 5, 1));
    EXPECT_STREQ(text, "abcd");
    EXPECT_FALSE(JIXCdrType_copyStringEx(&text, nullptr, 5, 1));
    char fixed[3] = "xy";
    char *p = fixed;
    EXPECT_TRUE(JIXCdrType_copyStringEx(&p, "q", 3, 0));
    EXPECT_STREQ(fixed, "q");
    char *none = nullptr;
    EXPECT_FALSE(JIXCdrType_copyStringEx(&none, "q", 3, 0));

    uint32_t *wide = nullptr;
    const uint32_t source[] = {'a', 'b', 0};
    EXPECT_FALSE(JIXCdrType_copyWstringEx(&wide, source, 2, 1));
    EXPECT_TRUE(JIXCdrType_copyWstringEx(&wide, source, 3, 1));
    EXPECT_EQ(std::memcmp(wide, source, sizeof source), 0);
    JIXOsapiHeap_freeArray(wide);

    void *dest[2] = {nullptr, nullptr};
    const void *sources[2] = {"one", "two"};
    EXPECT_TRUE(JIXCdrType_copyStringArrayEx(dest, sources, 2, 4, 0, 1));
    EXPECT_STREQ(static_cast<char *>(dest[1]), "two");
    const void *longer[2] = {"a", "toolong"};
    EXPECT_FALSE(JIXCdrType_copyStringArray(dest, longer, 2, 4, 0));
    JIXCdrType_finalizeStringArray(dest, 2, 0);
    JIXOsapiHeap_freeString(text);
}

/* A copy refused for its length leaves the destination's string whole, with
 * and without reallocation, whether the source is shorter or longer than
 * the string the destination holds. */
TEST(CdrPrintTest, RefusedStringCopyKeepsTheDestination)
{
    const struct {
        const char *held;
        const char *source;
        uint32_t maximum;
        int allocate;
    } cases[] = {
        {"abcdefgh", "xyz", 3, 1}, /* shorter than the held string */
        {"abcdefgh", "xyz", 0, 1}, /* no room at all */
        {"ab", "uvwxyz", 4, 1},    /* longer than the held string */
        {"abcdefgh", "xyz", 3, 0}, /* into the storage as it is */
    };
    for (const auto &c : cases) {
        char *text = nullptr;
        ASSERT_TRUE(JIXCdrType_copyStringEx(&text, c.held, 64, 1)) << c.held;
        EXPECT_FALSE(JIXCdrType_copyStringEx(&text, c.source, c.maximum, c.allocate))
            << c.source << " into " << c.maximum;
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.held) << c.source << " into " << c.maximum;
        JIXOsapiHeap_freeString(text);
    }
}

}  // namespace

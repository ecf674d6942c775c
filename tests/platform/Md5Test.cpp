/*
 * Computes MD5 digests along several routes and compares them as lower-case hex text: one call,
 * init/append/finish on a context, and a scatter list of parts. The routes are checked against
 * known digests or against each other. The hash record, which holds a digest with its length and
 * kind, is then filled, copied and printed.
 */
#include "platform/md5.h"

#include "support/Hex.h"
#include "support/LogCapture.h"
#include "support/Md5Vectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

/* A digest as text. */
std::string hex(const unsigned char *digest) { return jixtest::hex(digest, 16); }

TEST(Md5Test, MatchesTheRfcSuiteInEveryForm)
{
    for (const auto &c : jixtest::kMd5Suite) {
        const int length = static_cast<int>(std::strlen(c.text));
        unsigned char digest[16];
        JIXOsapiMD5_computeMD5(digest, c.text, length);
        EXPECT_EQ(hex(digest), c.digest) << "one shot: " << c.text;

        JIXOsapiMD5Context context;
        JIXOsapiMD5_init(&context);
        for (int i = 0; i < length; ++i) JIXOsapiMD5_append(&context, c.text + i, 1);
        // A length of zero or below must add nothing, even with a readable pointer, so the digest
        // still equals that of the single bytes.
        JIXOsapiMD5_append(&context, "ignored", 0);
        JIXOsapiMD5_append(&context, "ignored", -4);
        JIXOsapiMD5_finish(&context, digest);
        EXPECT_EQ(hex(digest), c.digest) << "byte steps: " << c.text;

        // The split moves by 7 from 0, so the first part is empty at the start, and the second is
        // empty when the length is a multiple of 7.
        for (int split = 0; split <= length; split += 7) {
            const void *parts[3] = {c.text, c.text + split, "x"};
            const int lengths[3] = {split, length - split, 0};
            JIXOsapiMD5_computeScatterMD5(digest, parts, 3, lengths);
            EXPECT_EQ(hex(digest), c.digest) << "scatter at " << split << ": " << c.text;
        }
    }
}

TEST(Md5Test, LongInputAcrossBlockBoundaries)
{
    /* One million 'a', the well-known extended check value. */
    std::string million(1000000, 'a');
    unsigned char digest[16];
    JIXOsapiMD5_computeMD5(digest, million.data(), static_cast<int>(million.size()));
    EXPECT_EQ(hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
    /* Lengths either side of the 56-byte padding limit. */
    for (int n = 54; n <= 66; ++n) {
        // At 55 bytes the marker byte and the 8-byte length just fill a 64-byte block; at 56 they
        // need a second one.
        std::string text(static_cast<size_t>(n), 'z');
        unsigned char once[16], steps[16];
        JIXOsapiMD5_computeMD5(once, text.data(), n);
        JIXOsapiMD5Context context;
        JIXOsapiMD5_init(&context);
        JIXOsapiMD5_append(&context, text.data(), 3);
        JIXOsapiMD5_append(&context, text.data() + 3, n - 3);
        JIXOsapiMD5_finish(&context, steps);
        EXPECT_EQ(hex(once), hex(steps)) << n;
    }
}

TEST(Md5Test, HashRecord)
{
    JIXOsapiHash hash;
    std::memset(&hash, 0xEE, sizeof hash);
    JIXOsapiHash_computeMd5(&hash, "abc", 3);
    EXPECT_EQ(hash.length, 16);
    EXPECT_EQ(hash.kind, JIX_OSAPI_HASH_KIND_MD5);
    EXPECT_EQ(hex(hash.value), "900150983cd24fb0d6963f7d28e17f72");

    const void *parts[2] = {"ab", "c"};
    const int lengths[2] = {2, 1};
    JIXOsapiHash scattered;
    JIXOsapiHash_computeScatterMd5(&scattered, parts, 2, lengths);
    EXPECT_EQ(std::memcmp(scattered.value, hash.value, 16), 0);

    JIXOsapiHash copy;
    std::memset(&copy, 0, sizeof copy);
    JIXOsapiHash_copy(&copy, &hash);
    // Comparing the whole record requires every byte to be copied, not just the 16 digest bytes.
    EXPECT_EQ(std::memcmp(&copy, &hash, sizeof copy), 0);

    LogCapture capture;
    JIXOsapiHash_print(&hash);
    std::string printed;
    for (const std::string &piece : capture.debugLines()) printed += piece;
    EXPECT_EQ(printed, "900150983CD24FB0D6963F7D28E17F72\n");
}

}  // namespace

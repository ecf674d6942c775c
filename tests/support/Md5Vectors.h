/* Md5Vectors: the test suite of RFC 1321 (appendix A.5), each message with
 * its digest in lower-case hex, for every test that digests text.
 * Threads: any; constant data. */
#ifndef TESTS_SUPPORT_MD5VECTORS_H
#define TESTS_SUPPORT_MD5VECTORS_H

namespace jixtest {

struct Md5Vector {
    const char *text;   /* the message (NUL-terminated, no NUL inside) */
    const char *digest; /* its MD5, 32 lower-case hex digits */
};

constexpr Md5Vector kMd5Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace jixtest

#endif

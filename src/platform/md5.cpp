/* MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, the message
 * padded with 0x80, zeros and its bit length (little-endian). */
#include "platform/md5.h"

#include "platform/Log.h"

#include <cstring>

namespace {

/* Per-step left rotations, four per round. */
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20},
                              {4, 11, 16, 23}, {6, 10, 15, 21}};

/* floor(abs(sin(i + 1)) * 2^32) for i = 0..63. */
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t rotate(uint32_t x, int n)
{
    // n must lie in 1..31, because a shift by 32 would be undefined; the values of kShift run from
    // 4 to 23.
    return (x << n) | (x >> (32 - n));
}

void processBlock(uint32_t state[4], const unsigned char block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Words are built byte by byte as little-endian, whatever the machine's own order: 01 02
        // 03 04 gives 0x04030201. The casts come before the shifts so that a high byte is not
        // shifted into the sign bit of an int.
        m[i] = static_cast<uint32_t>(block[4 * i]) |
               (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        int round = i / 16;
        // f mixes three of the four words and g picks the message word. The factors 5, 3 and 7 are
        // odd, so each round uses all sixteen words once in its own order: round 1 starts with 1,
        // 6, 11 and round 2 with 5, 8, 11.
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // The four words move on by one place and only b gets a new value. The old d is saved
        // first because the next line overwrites it, and b is computed while a still holds its old
        // value.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + rotate(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = next;
    }
    // The result is added to the state from before the block, modulo 2^32, which chains each block
    // to all earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void fillHash(JIXOsapiHash *hash)
{
    hash->length = 16;
    hash->kind = JIX_OSAPI_HASH_KIND_MD5;
}

}  // namespace

void JIXOsapiMD5_init(JIXOsapiMD5Context *context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void JIXOsapiMD5_append(JIXOsapiMD5Context *context, const void *data,
                        int length)
{
    if (length <= 0 || data == nullptr) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t remaining = static_cast<size_t>(length);
    // The fill of buffer is not stored but derived from bitCount, so it must be read before the
    // count grows. 480 bits are 60 bytes, so 60 are held.
    size_t held = static_cast<size_t>((context->bitCount >> 3) & 63);
    context->bitCount += static_cast<uint64_t>(remaining) << 3;
    // A partly filled buffer is completed first. With 60 bytes held and 10 appended, 4 complete
    // the block and the other 6 start the next one.
    if (held > 0) {
        size_t take = 64 - held;
        if (take > remaining) take = remaining;
        std::memcpy(context->buffer + held, p, take);
        held += take;
        p += take;
        remaining -= take;
        // The block is still incomplete and all input is used; going on would let the last memcpy
        // write over the start of the buffer.
        if (held < 64) return;
        processBlock(context->state, context->buffer);
    }
    // Whole blocks are hashed straight from the caller's data without a copy; only the rest, 0 to
    // 63 bytes, is kept for the next call.
    while (remaining >= 64) {
        processBlock(context->state, p);
        p += 64;
        remaining -= 64;
    }
    std::memcpy(context->buffer, p, remaining);
}

void JIXOsapiMD5_finish(JIXOsapiMD5Context *context, unsigned char digest[16])
{
    unsigned char lengthBytes[8];
    // The length is taken before padding, because appending the padding raises bitCount too.
    uint64_t bits = context->bitCount;
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    static const unsigned char kPadding[64] = {0x80};
    size_t held = static_cast<size_t>((bits >> 3) & 63);
    // Padding fills up to byte 56 of a block, leaving 8 for the length, and is at least one byte
    // for the 0x80. Holding 3 bytes gives 53, 55 gives 1 and 56 gives 64, which runs into a second
    // block.
    size_t pad = held < 56 ? 56 - held : 120 - held;
    JIXOsapiMD5_append(context, kPadding, static_cast<int>(pad));
    // These 8 bytes complete the last block, so append processes it at once and state is final for
    // the loop below.
    JIXOsapiMD5_append(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            digest[4 * i + k] = static_cast<unsigned char>(context->state[i] >> (8 * k));
        }
    }
    std::memset(context, 0, sizeof *context);
}

void JIXOsapiMD5_computeMD5(unsigned char digest[16], const void *data,
                            int length)
{
    JIXOsapiMD5_computeScatterMD5(digest, &data, 1, &length);
}

void JIXOsapiMD5_computeScatterMD5(unsigned char digest[16],
                                   const void *const *buffers, int count,
                                   const int *lengths)
{
    JIXOsapiMD5Context context;
    JIXOsapiMD5_init(&context);
    for (int i = 0; i < count; ++i) {
        // Boundaries between buffers do not affect the digest. A null buffer or a length of 0 or
        // less adds nothing, and a count of 0 gives the digest of the empty message.
        JIXOsapiMD5_append(&context, buffers[i], lengths[i]);
    }
    // digest is written only after all input has been read, so it may overlap the buffers.
    JIXOsapiMD5_finish(&context, digest);
}

void JIXOsapiHash_computeMd5(JIXOsapiHash *hash, const void *data, int length)
{
    JIXOsapiMD5_computeMD5(hash->value, data, length);
    fillHash(hash);
}

void JIXOsapiHash_computeScatterMd5(JIXOsapiHash *hash,
                                    const void *const *buffers, int count,
                                    const int *lengths)
{
    JIXOsapiMD5_computeScatterMD5(hash->value, buffers, count, lengths);
    fillHash(hash);
}

void JIXOsapiHash_copy(JIXOsapiHash *dest, const JIXOsapiHash *src)
{
    // length can hold up to 255 while value has 16 bytes, so the copy is bounded. Bytes of dest
    // beyond the copied ones keep their old content.
    size_t length = src->length <= sizeof dest->value ? src->length : sizeof dest->value;
    std::memcpy(dest->value, src->value, length);
    dest->length = src->length;
    dest->kind = src->kind;
}

void JIXOsapiHash_print(const JIXOsapiHash *hash)
{
    size_t length = hash->length <= sizeof hash->value ? hash->length : sizeof hash->value;
    for (size_t i = 0; i < length; ++i) JIXLog_debug("%02X", hash->value[i]);
    JIXLog_debug("\n");
}

/* Operating-system utilities: checksum, paths, executable information, byte
 * order, numbers and bounded strings. The environment, file and directory
 * operations are in UtilityFile.cpp.
 *
 * Design notes
 *  1. The CRC-32 tables are built at compile time; the slice-by-8 step reads
 *     two little-endian words (the platform's order) per iteration.
 *  2. Path normalization keeps a stack of token slices of the input; nothing
 *     is copied until the result is written, which is never longer than the
 *     input. */
#include "platform/Utility.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cmath>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The lower-case suffix of a record's name lists the conversions in its text in order, and the
// arguments of a log call must match it: _sd takes a string and then an int, _ds the reverse.
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ENV_VAR_NOT_FOUND_s = {
    0x2021000, "environment variable %s not found\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ENV_VAR_TOO_LONG_sd = {
    0x2021001, "environment variable %s longer than %d characters\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_SETTING_ENV_VAR_s = {
    0x2021002, "error setting environment variable %s\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_USING_ENV_VAR_s = {
    0x2021003, "using environment variable %s\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s = {
    0x2021004, "file %s not found\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd = {
    0x2021005, "file %s longer than %d item characters\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_USING_FILE_s = {
    0x2021006, "using file %s\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds = {
    0x2021007, "error %d reading file %s\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_NOT_SUPPORTED = {
    0x2021008, "operation not supported\n"};
const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_CLOCK_CALIBRATION = {
    0x2021009, "unable to calibrate real-time clock\n"};

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_UTILITY;

/* ---- CRC-32 ------------------------------------------------------------ */

struct CrcTables {
    // t[s][b] is the CRC contribution of byte b when s more bytes follow it, so t[0] alone serves
    // the byte-by-byte step.
    uint32_t t[8][256];
};

// Fills t[0] bit by bit with the reflected polynomial, then derives each further table from the
// one before it. For i = 128 the loop shifts the set bit down seven times to reach 1, and the
// eighth step gives 0xEDB88320.
constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][i] = c;
    }
    for (int s = 1; s < 8; ++s) {
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = tables.t[s - 1][i];
            // Feeds one more zero byte through the CRC. Row s needs row s - 1 complete, as well as
            // t[0], so the tables must be built in ascending order.
            tables.t[s][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
        }
    }
    return tables;
}

constexpr CrcTables kCrc = makeCrcTables();

// Assembling the word from single bytes lets p have any alignment. The casts come before the
// shifts because p[3] << 24 as a signed int could overflow.
uint32_t loadLittle32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

/* ---- bounded strings ---------------------------------------------------- */

bool maxLengthRefused(int maxLength)
{
    // INT_MAX is refused along with the negative values: dest is meant to hold maxLength + 1
    // bytes, a size that an int could no longer express.
    return maxLength < 0 || maxLength == INT_MAX;
}

/* Copies n characters of src to dest (room for maxLength), terminating.
 * Returns dest, or NULL after cutting when n exceeds maxLength. */
char *copyBounded(char *dest, size_t maxLength, const char *src, size_t n)
{
    // n has to be a length already measured in src, since memcpy does not stop at a NUL. The
    // source and destination must not overlap.
    if (n > maxLength) {
        std::memcpy(dest, src, maxLength);
        dest[maxLength] = '\0';
        return nullptr;
    }
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return dest;
}

// Shared body of strcat and strncat. With dest "abc", maxLength 5 and src "def", used is 3 and two
// characters of room remain, so dest becomes "abcde" and the result is NULL.
char *appendBounded(char *dest, int maxLength, const char *src, size_t n)
{
    if (dest == nullptr || src == nullptr || maxLengthRefused(maxLength)) {
        return nullptr;
    }
    size_t max = static_cast<size_t>(maxLength);
    // Looking at max + 1 bytes at most tells a full string from one without a NUL in its space.
    // The latter gives used = max + 1 and is cut below.
    size_t used = strnlen(dest, max + 1);
    if (used > max) {
        dest[max] = '\0';
        return nullptr;
    }
    size_t add = strnlen(src, n);
    // copyBounded returns the address of the appended part, not the start of the string, so its
    // result serves only as a success test here.
    if (copyBounded(dest + used, max - used, src, add) == nullptr) return nullptr;
    return dest;
}

// Matches the isspace set of the "C" locale, but does not depend on the current locale and accepts
// negative char values.
bool isTrimSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           c == ' ';
}

/* ---- executable information -------------------------------------------- */

int writeFileTime(char *buffer, int size, bool creation)
{
    // With a four-digit year the text is 10 characters of date, a space, 8 of time and the Z: 20
    // in all, so 21 bytes are needed with the NUL.
    if (buffer == nullptr || size <= 20) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    struct stat info;
    if (stat("/proc/self/exe", &info) != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "stat", errno,
                              std::strerror(errno));
        return 0;
    }
    time_t when = creation ? info.st_ctime : info.st_atime;
    struct tm local;
    // localtime_r fills the caller's struct, whereas localtime would share a static one between
    // threads.
    if (localtime_r(&when, &local) == nullptr) return 0;
    std::snprintf(buffer, static_cast<size_t>(size),
                  "%02d-%02d-%d %02d:%02d:%02dZ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return 1;
}

/* Copies at most size - 1 characters of text into buffer. */
int copyCut(char *buffer, int size, const char *text)
{
    if (buffer == nullptr || size < 1) return 0;
    // The result of copyBounded is ignored on purpose: a cut text still counts as success, and a
    // size of 1 yields an empty string.
    copyBounded(buffer, static_cast<size_t>(size - 1), text, std::strlen(text));
    return 1;
}

// Used both for an existing name that is too long and for a PATH search in which some directory
// did not fit and no match was found.
void logExecutablePathTooLong(const char *name, int maxLength)
{
    JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub,
                           "JIXOsapi_getExecutablePath",
                           &JIX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd, name,
                           maxLength);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Checksum */

uint32_t JIXOsapiUtility_crc32(const void *data, unsigned length,
                               uint32_t previous)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // The inversion undoes the one applied on return, so a CRC over "ab" equals the CRC of "b"
    // continued from that of "a". A previous of 0 starts with all bits set.
    uint32_t crc = ~previous;
    if (p == nullptr) return previous;
    while (length >= 8) {
        // The running CRC is 32 bits wide, so it mixes only into the first four of the eight
        // bytes; the other four enter unchanged.
        uint32_t low = crc ^ loadLittle32(p);
        uint32_t high = loadLittle32(p + 4);
        // The first byte in memory has seven bytes after it and therefore uses t[7]; the last has
        // none and uses t[0]. The byte extraction relies on the little-endian load.
        crc = kCrc.t[7][low & 0xFF] ^ kCrc.t[6][(low >> 8) & 0xFF] ^
              kCrc.t[5][(low >> 16) & 0xFF] ^ kCrc.t[4][low >> 24] ^
              kCrc.t[3][high & 0xFF] ^ kCrc.t[2][(high >> 8) & 0xFF] ^
              kCrc.t[1][(high >> 16) & 0xFF] ^ kCrc.t[0][high >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* ------------------------------------------------------------------------
 * Paths */

const char *JIXOsapiUtility_getNextPathToken(int *tokenLength,
                                             const char *path)
{
    if (path == nullptr) {
        if (tokenLength != nullptr) *tokenLength = 0;
        return nullptr;
    }
    // For "a/b" the length is 1 and the result points to "b". For "a/" the result points to the
    // final NUL, not NULL, so a trailing slash yields one more, empty token. Callers must loop
    // until NULL, not until an empty string.
    const char *slash = std::strchr(path, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - path)
                                     : std::strlen(path);
    if (tokenLength != nullptr) *tokenLength = static_cast<int>(length);
    return slash != nullptr ? slash + 1 : nullptr;
}

int JIXOsapiUtility_getTokenCount(const char *path)
{
    if (path == nullptr) return 0;
    // Counts the same tokens that getNextPathToken walks, empty ones included: "" has 1, "a/" has
    // 2 and "/a/b" has 3.
    int count = 1;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') ++count;
    }
    return count;
}

// Walks the tokens once, pushing names on a stack and popping one for each ".." that can be
// folded, then joins what is left. "/a/../b" becomes "/b", and "a/.." becomes an empty string.
int JIXOsapiUtility_normalizePath(char *dest, int maxLength, const char *path)
{
    constexpr int kMaxEntries = 128;
    struct Slice {
        const char *start;
        int length;
    };
    if (dest == nullptr || path == nullptr || maxLength < 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // strnlen stops after maxLength + 1 characters, which is enough to detect an overlong path
    // without scanning the rest.
    if (strnlen(path, static_cast<size_t>(maxLength) + 1) >
        static_cast<size_t>(maxLength)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_s,
                              "originalPath too long");
        return 0;
    }
    // dest must not share memory with path: this write would empty the input, and the slices
    // collected below still point into path while the result is written.
    dest[0] = '\0';
    if (path[0] == '\0') return 1;

    /* Entry 0 is the implicit ".." that lets leading ".." tokens stay. */
    Slice list[kMaxEntries];
    int count = 1;
    list[0] = {"..", 2};
    bool absolute = false;
    bool first = true;
    for (const char *token = path; token != nullptr; first = false) {
        int length = 0;
        const char *next = JIXOsapiUtility_getNextPathToken(&length, token);
        bool dot = length == 1 && token[0] == '.';
        bool dotDot = length == 2 && token[0] == '.' && token[1] == '.';
        bool push = true;
        if (first) {
            // Only a path starting with '/' has an empty first token. It is kept as a zero-length
            // slice that stands for the root, so an absolute path has it in entry 1.
            absolute = length == 0;
        } else if (length == 0 || dot) {
            push = false;
        } else if (dotDot) {
            // Entry 0 guarantees that count - 1 is a valid index. A "." can be on the stack only
            // as the first token, which is stored without being examined.
            const Slice &last = list[count - 1];
            bool lastIsDots = (last.length == 1 && last.start[0] == '.') ||
                              (last.length == 2 && last.start[0] == '.' &&
                               last.start[1] == '.');
            // count == 2 means only the root slice is left. Its length is 0, so it does not look
            // like dots and the next branch would pop it, making the path relative.
            if (absolute && count == 2) {
                push = false; /* ".." of the root is the root */
            } else if (!lastIsDots) {
                --count;
                push = false;
            }
        }
        if (push) {
            // The limit applies to the tokens held at one time, the root slice included. Dropped
            // tokens use no entry, and a folded ".." frees one.
            if (count + 1 >= kMaxEntries) {
                JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_s,
                                      "originalPath too long");
                dest[0] = '\0';
                return 0;
            }
            list[count++] = {token, length};
        }
        token = next;
    }

    /* The result is never longer than path, which fits in maxLength. */
    size_t used = 0;
    for (int i = 1; i < count; ++i) {
        // A separator goes before each entry but the first. An absolute path gets its leading '/'
        // from entry 2, because the root slice itself is empty; when the root stands alone, the
        // second condition writes the '/'.
        if (i > 1 || (absolute && count == 2)) dest[used++] = '/';
        std::memcpy(dest + used, list[i].start,
                    static_cast<size_t>(list[i].length));
        used += static_cast<size_t>(list[i].length);
    }
    dest[used] = '\0';
    return 1;
}

int JIXOsapiUtility_getSelfFullpath(char *buffer, int size)
{
    if (buffer == nullptr || size < 1) return 0;
    // readlink does not terminate the text, so one byte is held back for the NUL. A longer path is
    // cut without an error.
    ssize_t got = readlink("/proc/self/exe", buffer, static_cast<size_t>(size - 1));
    if (got < 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[got] = '\0';
    return 1;
}

int JIXOsapiUtility_getExecutablePath(char *dest, int maxLength,
                                      const char *name)
{
    if (dest == nullptr || name == nullptr || maxLength < 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub,
                               "JIXOsapi_getExecutablePath",
                               &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    size_t max = static_cast<size_t>(maxLength);
    size_t nameLength = std::strlen(name);
    // fileExists tests whether the file can be opened for reading, so a match says nothing about
    // permission to execute it.
    if (JIXOsapiUtility_fileExists(name)) {
        if (nameLength > max) {
            logExecutablePathTooLong(name, maxLength);
            return 0;
        }
        // keep ends up just past the last separator: "bin/tool" gives 4 and dest "bin/", while a
        // plain "tool" gives 0 and an empty dest.
        size_t keep = 0;
        for (size_t i = 0; i < nameLength; ++i) {
            if (name[i] == '/' || name[i] == '\\') keep = i + 1;
        }
        copyBounded(dest, max, name, keep);
        return 1;
    }

    const char *search = std::getenv("PATH");
    if (search == nullptr) search = std::getenv("Path");
    if (search == nullptr) return 0;
    char *copy = nullptr;
    if (JIXOsapiHeap_allocateString(&copy, std::strlen(search)) == nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub,
                               "JIXOsapi_getExecutablePath",
                               &JIX_LOG_CREATION_FAILURE_s,
                               "Path environment variable");
        return 0;
    }
    // The search works on a copy because strToken writes NULs into its text, and the string from
    // getenv belongs to the environment.
    std::strcpy(copy, search);
    char *candidate = nullptr;
    int result = 0;
    bool tooLong = false;
    char *cursor = nullptr;
    // strToken skips runs of delimiters, so empty PATH entries are passed over and never taken as
    // the current directory.
    for (char *dir = JIXOsapiUtility_strToken(copy, ":", &cursor); dir != nullptr;
         dir = JIXOsapiUtility_strToken(nullptr, ":", &cursor)) {
        size_t dirLength = std::strlen(dir);
        // Passing this test guarantees that snprintf below does not cut the candidate and that the
        // directory with an added '/' fits in dest.
        if (dirLength + 1 + nameLength >= max) {
            /* Too long for dest; a later directory may fit. */
            tooLong = true;
            continue;
        }
        // Allocated when the first directory fits, then reused for the later ones, since its size
        // depends on max alone.
        if (candidate == nullptr &&
            JIXOsapiHeap_allocateString(&candidate, max) == nullptr) {
            break;
        }
        std::snprintf(candidate, max + 1, "%s/%s", dir, name);
        if (JIXOsapiUtility_fileExists(candidate)) {
            copyBounded(dest, max, dir, dirLength);
            if (dirLength == 0 || dir[dirLength - 1] != '/') {
                dest[dirLength] = '/';
                dest[dirLength + 1] = '\0';
            }
            result = 1;
            break;
        }
    }
    // A directory that was skipped as too long might have held the file, so that message takes
    // precedence over "not found".
    if (result == 0 && tooLong) {
        logExecutablePathTooLong(name, maxLength);
    } else if (result == 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub,
                               "JIXOsapi_getExecutablePath",
                               &JIX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, name);
    }
    JIXOsapiHeap_freeString(candidate);
    JIXOsapiHeap_freeString(copy);
    return result;
}

/* ------------------------------------------------------------------------
 * Executable and user information */

int JIXOsapiUtility_getCreationTimestamp(char *buffer, int size)
{
    return writeFileTime(buffer, size, true);
}

int JIXOsapiUtility_getExecutionTimestamp(char *buffer, int size)
{
    return writeFileTime(buffer, size, false);
}

int JIXOsapiUtility_getTarget(char *buffer, int size)
{
    return copyCut(buffer, size, "x64Linux2.6gcc4.4.5");
}

int JIXOsapiUtility_getUsername(char *buffer, int size)
{
    const char *user = std::getenv("USER");
    if (user == nullptr) return 0;
    return copyCut(buffer, size, user);
}

/* ------------------------------------------------------------------------
 * Byte order and numbers */

int JIXOsapiUtility_isNativeLittleEndian()
{
    return 1;
}

// Swaps unconditionally, in agreement with the fixed answer of isNativeLittleEndian: 0x11223344
// becomes 0x44332211. The swap is its own inverse, which is why ntohl can call it.
uint32_t JIXOsapiUtility_htonl(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) |
           (value << 24);
}

uint32_t JIXOsapiUtility_ntohl(uint32_t value)
{
    return JIXOsapiUtility_htonl(value);
}

uint16_t JIXOsapiUtility_htons(uint16_t value)
{
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint16_t JIXOsapiUtility_ntohs(uint16_t value)
{
    return JIXOsapiUtility_htons(value);
}

void JIXOsapiUtility_hostToNetworkByteOrder(char *dest, const char *src,
                                            int length)
{
    for (int i = 0; i < length; ++i) dest[i] = src[length - 1 - i];
}

void *JIXOsapiUtility_intToPointer(int value)
{
    // Going through intptr_t sign-extends the value, so -1 becomes a pointer with all bits set and
    // pointerToInt turns it back into -1.
    return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

int JIXOsapiUtility_pointerToInt(const void *pointer)
{
    return static_cast<int>(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

uint32_t JIXOsapiUtility_pow2(unsigned n)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so those n are answered before
    // the shift.
    return n >= 32 ? 0u : (1u << n);
}

// Doubles reach until it is at least value. For 5 it goes 1, 2, 4, 8, giving 3; with roundDown, 8
// differs from 5 and the result is 2. For 0 the loop does not run, leaving 0, or -1 with
// roundDown.
int JIXOsapiUtility_log2(unsigned value, int roundDown)
{
    int doublings = 0;
    // 64 bits are needed for values above 2^31: reach must then get to 2^32, which would wrap to 0
    // in 32 bits and keep the loop running forever.
    uint64_t reach = 1;
    while (reach < value) {
        reach <<= 1;
        ++doublings;
    }
    if (roundDown && reach != value) --doublings;
    return doublings;
}

int JIXOsapiUtility_isnan(double value)
{
    return std::isnan(value) ? 1 : 0;
}

int JIXOsapiUtility_isinf(double value)
{
    return std::isinf(value) ? 1 : 0;
}

int JIXOsapiUtility_isnanf(float value)
{
    return std::isnan(value) ? 1 : 0;
}

int JIXOsapiUtility_isinff(float value)
{
    // Only an infinity has a magnitude above FLT_MAX. A NaN compares false and gives 0.
    return std::fabs(value) > FLT_MAX ? 1 : 0;
}

int JIXOsapiUtility_get_double_precision()
{
    return 15;
}

int JIXOsapiUtility_rand(int low, int high)
{
    /* First callers may race to seed; they seed with equivalent values. */
    static std::atomic<bool> seeded{false};
    if (!seeded.load(std::memory_order_relaxed)) {
        // The seed belongs to the whole process, so the first call here also restarts the sequence
        // for other users of random().
        srandom(static_cast<unsigned>(std::time(nullptr)));
        seeded.store(true, std::memory_order_relaxed);
    }
    // Scales random(), whose largest value is 2147483647, to a fraction from 0 to 1. The
    // subtraction is done in double because high - low could overflow an int.
    double scaled = static_cast<double>(random()) / 2147483647.0 *
                    (static_cast<double>(high) - low) + low;
    return static_cast<int>(scaled);
}

int JIXOsapiUtility_strtoull(const char *text, uint64_t *out, int base)
{
    *out = static_cast<uint64_t>(std::strtoull(text, nullptr, base));
    return 1;
}

int JIXOsapiUtility_strtoptr(const char *text, uint64_t *out)
{
    *out = static_cast<uint64_t>(std::strtoull(text, nullptr, 16));
    // A result of 0 cannot tell invalid text from a written zero, since both convert to 0. An
    // optional "0x" prefix is accepted.
    return *out != 0 ? 1 : 0;
}

int JIXOsapiUtility_strtoll(const char *text, int64_t *out)
{
    long long value = 0;
    // sscanf skips leading white space and ignores what follows the number, so "12abc" gives 12.
    // On failure *out keeps its earlier value.
    if (text == nullptr || std::sscanf(text, "%lld", &value) != 1) return 0;
    *out = static_cast<int64_t>(value);
    return 1;
}

int JIXOsapiUtility_fprintf_ll(FILE *file, int64_t value)
{
    return std::fprintf(file, "%lld", static_cast<long long>(value));
}

int JIXOsapiUtility_fprintf_llu(FILE *file, uint64_t value)
{
    return std::fprintf(file, "%llu", static_cast<unsigned long long>(value));
}

/* ------------------------------------------------------------------------
 * Bounded strings */

char *JIXOsapiUtility_strcpy(char *dest, int maxLength, const char *src)
{
    if (dest == nullptr || src == nullptr || maxLengthRefused(maxLength)) {
        return nullptr;
    }
    size_t max = static_cast<size_t>(maxLength);
    // Measuring at most max + 1 characters shows whether src is too long without reading further.
    // With maxLength 3, "abcdef" measures 4, dest becomes "abc" and NULL is returned.
    return copyBounded(dest, max, src, strnlen(src, max + 1));
}

char *JIXOsapiUtility_strncpy(char *dest, int maxLength, const char *src,
                              size_t n)
{
    if (dest == nullptr || src == nullptr || maxLengthRefused(maxLength)) {
        return nullptr;
    }
    // Unlike the standard strncpy, this terminates dest and does not pad it. src needs no NUL when
    // n characters of it are readable.
    return copyBounded(dest, static_cast<size_t>(maxLength), src,
                       strnlen(src, n));
}

char *JIXOsapiUtility_strcat(char *dest, int maxLength, const char *src)
{
    // SIZE_MAX removes the limit on the appended part, so src must be NUL-terminated.
    return appendBounded(dest, maxLength, src, SIZE_MAX);
}

char *JIXOsapiUtility_strncat(char *dest, int maxLength, const char *src,
                              size_t n)
{
    return appendBounded(dest, maxLength, src, n);
}

// Splitting "a::b" at ":" returns "a" with *cursor at ":b", then "b" with *cursor at the end, then
// NULL. text is modified, and the tokens point into it, so it must outlive them.
char *JIXOsapiUtility_strToken(char *text, const char *delimiters,
                               char **cursor)
{
    char *start = text != nullptr ? text : *cursor;
    if (start == nullptr) return nullptr;
    start += std::strspn(start, delimiters);
    // *cursor is left on the final NUL, so further calls with a NULL text keep returning NULL.
    if (*start == '\0') {
        *cursor = start;
        return nullptr;
    }
    char *end = start + std::strcspn(start, delimiters);
    if (*end != '\0') {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = end;
    }
    return start;
}

// The result may point past the start of text, so a caller that owns the memory must keep the
// original pointer for freeing it. Text of white space alone gives an empty string.
char *JIXOsapiUtility_strTrim(char *text)
{
    if (text == nullptr) return nullptr;
    while (isTrimSpace(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && isTrimSpace(text[length - 1])) text[--length] = '\0';
    return text;
}

int JIXOsapiUtility_vsnprintf(char *buffer, int size, const char *format,
                              va_list args)
{
    // Without a usable buffer the room is 0, and vsnprintf then only computes the length and
    // writes nothing.
    size_t room = (buffer != nullptr && size > 0) ? static_cast<size_t>(size) : 0;
    int length = std::vsnprintf(room > 0 ? buffer : nullptr, room, format, args);
    if (length < 0) return -1;
    // The length excludes the NUL, so one equal to size was already cut: "abc" in 3 bytes leaves
    // "ab" and returns -1. A buffer with a size of 0 or less also ends here.
    if (buffer != nullptr && length >= size) return -1;
    return length;
}

int JIXOsapiUtility_snprintf(char *buffer, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = JIXOsapiUtility_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

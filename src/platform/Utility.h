/* JIXOsapiUtility: small operations that hide the operating system from the
 * rest of the system: the CRC-32 of messages, path tokens and normalization,
 * the running executable's location and timestamps, user and build target,
 * environment variables and their file alternative, whole-file reads, the
 * temporary directory, byte order, number helpers and bounded strings.
 * Layer: platform. Threads: every operation may be called from any thread;
 * environment changes are process-wide; the random generator's seed is set
 * once (a first-call race writes equivalent values). */
#ifndef PLATFORM_UTILITY_H
#define PLATFORM_UTILITY_H

#include "platform/Log.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

/* Messages of the utilities (module 0x02, submodule 1). */
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ENV_VAR_NOT_FOUND_s;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ENV_VAR_TOO_LONG_sd;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_SETTING_ENV_VAR_s;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_USING_ENV_VAR_s;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_USING_FILE_s;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_NOT_SUPPORTED;
extern const JIXLogMessageRecord JIX_OSAPI_UTILITY_LOG_FAILURE_CLOCK_CALIBRATION;

/* Size of the buffer JIXOsapiUtility_createTempDirectory fills. */
constexpr int JIX_OSAPI_UTILITY_TEMP_PATH_SIZE = 256;
/* Smallest buffer JIXOsapi_envVarOrFileGet accepts. */
constexpr int JIX_OSAPI_UTILITY_ENV_OR_FILE_SIZE_MIN = 4096;

/* ------------------------------------------------------------------------
 * Checksum */

/* Computes the IEEE 802.3 CRC-32 of length bytes, continued from previous
 * (0 to start; pass an earlier result to continue over more data).
 * Returns: the CRC. Requires: data readable for length bytes. */
uint32_t JIXOsapiUtility_crc32(const void *data, unsigned length,
                               uint32_t previous);

/* ------------------------------------------------------------------------
 * Paths (the separator is '/') */

/* Measures the token at path (up to the next '/' or the end).
 * Returns: the start of the following token, or NULL when this token is the
 * last. OUT: *tokenLength the current token's length. */
const char *JIXOsapiUtility_getNextPathToken(int *tokenLength,
                                             const char *path);

/* Returns: the number of '/'-separated tokens (0 for NULL). */
int JIXOsapiUtility_getTokenCount(const char *path);

/* Writes path into dest without empty and "." tokens and with ".." folded
 * into the token before it; ".." directly below the root stays at the root;
 * leading ".." tokens of a relative path stay.
 * Returns: 1, or 0 (logged) when path has more than maxLength characters or
 * more than 126 tokens. Requires: dest holds maxLength + 1 bytes. */
int JIXOsapiUtility_normalizePath(char *dest, int maxLength, const char *path);

/* Reads the running executable's path (/proc/self/exe).
 * Returns: 1, or 0 when it cannot be read. OUT: at most size - 1 characters
 * and a NUL. */
int JIXOsapiUtility_getSelfFullpath(char *buffer, int size);

/* Finds the directory of the executable name: name itself when it is an
 * existing file (cut after its last '/' or '\'), else the first PATH
 * directory holding it (with a trailing '/').
 * Returns: 1, or 0 (logged) when not found or longer than maxLength.
 * Requires: dest holds maxLength + 1 bytes. */
int JIXOsapiUtility_getExecutablePath(char *dest, int maxLength,
                                      const char *name);

/* ------------------------------------------------------------------------
 * Executable and user information */

/* Writes the status-change time of the running executable's file, local
 * time, as "%02d-%02d-%d %02d:%02d:%02dZ" (year, month, day, hour, minute,
 * second). Returns: 1, or 0 when size is 20 or less or the file cannot be
 * examined. */
int JIXOsapiUtility_getCreationTimestamp(char *buffer, int size);

/* The same with the last access time of the file. */
int JIXOsapiUtility_getExecutionTimestamp(char *buffer, int size);

/* Writes the build target name, cut to size - 1 characters.
 * Returns: 1, or 0 for no buffer. */
int JIXOsapiUtility_getTarget(char *buffer, int size);

/* Writes the USER environment variable, cut to size - 1 characters.
 * Returns: 1, or 0 when it is not set or there is no buffer. */
int JIXOsapiUtility_getUsername(char *buffer, int size);

/* ------------------------------------------------------------------------
 * Environment and files */

/* Sets the variable of an assignment "name=value" (name at most 512
 * characters), replacing an existing value. The value is copied.
 * Returns: 1, or 0 (logged with the assignment) without '=' in the first 513
 * characters or when setting fails. */
int JIXOsapi_envVarSet(const char *assignment);

/* Removes the variable name. Returns: 1, or 0 (logged) for a name holding
 * '=' or a failing removal. */
int JIXOsapi_envVarUnset(const char *name);

/* Returns: 1 (variables can be set on this platform). */
int JIXOsapi_isEnvVarSetSupported();

/* Fills out with the items of filePath (when it can be opened), joined by
 * separator, without white space and without comments starting at
 * commentMark; else with the value of envName.
 * Returns: out, or NULL (logged) on a read error, when neither source gives
 * a value, or when out is NULL, size is below 4096 or both names are NULL.
 * Requires: out holds size bytes. */
char *JIXOsapi_envVarOrFileGet(char *out, int size, const char *envName,
                               const char *filePath, char separator,
                               char commentMark);

/* Reads a whole file as NUL-terminated text.
 * Returns: 1 with *content set, or 0 (logged) with *content NULL when path
 * is NULL, the file cannot be opened or read, or memory fails.
 * Ownership: the caller frees *content with JIXOsapiHeap_freeArray. */
int JIXOsapi_fileGetVerbatim(char **content, const char *path);

/* Returns: fopen(path, mode). */
FILE *JIXOsapi_fileOpen(const char *path, const char *mode);
/* Returns: fclose(file). */
int JIXOsapi_fileClose(FILE *file);
/* Returns: 1 when path can be opened for reading, else 0. */
int JIXOsapiUtility_fileExists(const char *path);
/* Removes a file. Returns: 0 removed, 1 no such file, 2 any other error. */
int JIXOsapi_removeFile(const char *path);

/* Creates the process's private temporary directory "/tmp/dds_<pid>" with
 * mode 0700, or accepts it when it already exists as a real directory (not a
 * symbolic link) owned by this user, whose mode is then set to 0700.
 * Returns: 1, or 0 (logged). OUT: path (256 characters) the directory. */
int JIXOsapiUtility_createTempDirectory(char *path);

/* Removes the directory path and everything below it; symbolic links are
 * removed, never followed. Returns: 1, or 0 (logged) when path is longer
 * than 280 characters or anything could not be removed. */
int JIXOsapiUtility_deleteDirectory(const char *path);

/* Returns: the system's text for errorNumber; with a buffer of size bytes,
 * looked up re-entrantly (the text may be written there). */
const char *JIXOsapiUtility_getErrorString(char *buffer, int size,
                                           int errorNumber);

/* ------------------------------------------------------------------------
 * Byte order and numbers */

/* Returns: 1 (this platform is little-endian). */
int JIXOsapiUtility_isNativeLittleEndian();
/* Returns: value with its four bytes swapped. */
uint32_t JIXOsapiUtility_htonl(uint32_t value);
uint32_t JIXOsapiUtility_ntohl(uint32_t value);
/* Returns: value with its two bytes swapped. */
uint16_t JIXOsapiUtility_htons(uint16_t value);
uint16_t JIXOsapiUtility_ntohs(uint16_t value);
/* Copies length bytes of src into dest in reverse order. Requires: the two
 * do not overlap. */
void JIXOsapiUtility_hostToNetworkByteOrder(char *dest, const char *src,
                                            int length);

/* Returns: value widened to a pointer. */
void *JIXOsapiUtility_intToPointer(int value);
/* Returns: the low 32 bits of pointer. */
int JIXOsapiUtility_pointerToInt(const void *pointer);

/* Returns: 2^n as a 32-bit value, 0 from n = 32 on. */
uint32_t JIXOsapiUtility_pow2(unsigned n);
/* Returns: log2(value) rounded up (0 for 0 and 1); with roundDown, rounded
 * down (-1 for 0). */
int JIXOsapiUtility_log2(unsigned value, int roundDown);

/* Returns: 1 when value is NaN / infinite, else 0. */
int JIXOsapiUtility_isnan(double value);
int JIXOsapiUtility_isinf(double value);
int JIXOsapiUtility_isnanf(float value);
int JIXOsapiUtility_isinff(float value);
/* Returns: 15, the decimal digits printed for doubles. */
int JIXOsapiUtility_get_double_precision();

/* Returns: a random integer in [low, high) (high only for random()'s largest
 * value); the generator is seeded with the time on the first call. */
int JIXOsapiUtility_rand(int low, int high);

/* Converts text in base. Returns: 1 (no error is detected). */
int JIXOsapiUtility_strtoull(const char *text, uint64_t *out, int base);
/* Converts hexadecimal text. Returns: 1 when the value is not 0. */
int JIXOsapiUtility_strtoptr(const char *text, uint64_t *out);
/* Converts decimal text. Returns: 1 when one value was read, else 0. */
int JIXOsapiUtility_strtoll(const char *text, int64_t *out);
/* Print value with "%lld" / "%llu". Returns: fprintf's result. */
int JIXOsapiUtility_fprintf_ll(FILE *file, int64_t value);
int JIXOsapiUtility_fprintf_llu(FILE *file, uint64_t value);

/* ------------------------------------------------------------------------
 * Bounded strings. maxLength is the most characters dest may hold (dest has
 * maxLength + 1 bytes); a negative maxLength or one of 0x7FFFFFFF is refused
 * (NULL, dest untouched). */

/* Copies src. Returns: dest, or NULL when src has more than maxLength
 * characters (dest then holds its first maxLength and a NUL). */
char *JIXOsapiUtility_strcpy(char *dest, int maxLength, const char *src);
/* Copies at most n characters of src. Returns: dest, or NULL when more than
 * maxLength characters would be needed (dest cut to maxLength). */
char *JIXOsapiUtility_strncpy(char *dest, int maxLength, const char *src,
                              size_t n);
/* Appends src. Returns: dest, or NULL when the result would exceed
 * maxLength characters (dest cut to maxLength, also when it already was). */
char *JIXOsapiUtility_strcat(char *dest, int maxLength, const char *src);
/* Appends at most n characters of src; otherwise as JIXOsapiUtility_strcat. */
char *JIXOsapiUtility_strncat(char *dest, int maxLength, const char *src,
                              size_t n);

/* Splits text (or, when NULL, the rest at *cursor) at delimiters: skips
 * leading delimiters, writes a NUL at the delimiter ending the token and
 * leaves *cursor after it (at the end when none follows).
 * Returns: the token, or NULL when only delimiters remain. Keeps no state
 * but *cursor. */
char *JIXOsapiUtility_strToken(char *text, const char *delimiters,
                               char **cursor);

/* Overwrites trailing white space of text with NULs.
 * Returns: the first character that is not white space. */
char *JIXOsapiUtility_strTrim(char *text);

/* Formats into buffer (NULL: only measures).
 * Returns: the formatted length, or -1 when it did not fit in size bytes. */
int JIXOsapiUtility_vsnprintf(char *buffer, int size, const char *format,
                              va_list args)
    __attribute__((format(printf, 3, 0)));
int JIXOsapiUtility_snprintf(char *buffer, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif

/* Operating-system utilities: environment variables, their file alternative,
 * whole-file reads, the temporary directory and recursive removal.
 *
 * Design notes
 *  1. The temporary directory lies in a world-writable place, so an existing
 *     entry of its name is accepted only when it is a directory (never a
 *     symbolic link) owned by this user; the checks and the mode change are
 *     made on one descriptor opened without following links, so nothing can
 *     be swapped in between.
 *  2. Recursive removal walks the tree through directory descriptors
 *     (openat, unlinkat) and never follows a symbolic link: a link is removed,
 *     what it points to is left alone. Every failed removal is reported. */
#include "platform/Utility.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_UTILITY;
constexpr int kEnvNameMax = 512;      /* longest variable name of envVarSet */
// Files are read in steps of this size by readItems and JIXOsapi_fileGetVerbatim; it is not a
// limit on the file.
constexpr size_t kReadBlock = 511;    /* bytes read per step from files */
constexpr int kItemsMax = 4095;       /* item characters envVarOrFileGet keeps */
constexpr size_t kDeletePathMax = 280;

// The separator counts as a break beside the white space, so "a, b" and "a b" both give two items
// when the separator is a comma.
bool isItemBreak(char c, char separator)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == separator;
}

/* Reads the items of an open file into out (see JIXOsapi_envVarOrFileGet).
 * Returns false after logging a read error. */
bool readItems(FILE *file, const char *path, char *out, char separator,
               char commentMark)
{
    // The file is normalized character by character, and inComment outlives the block, so a
    // comment may span two reads. With separator ',' and mark '#', the text "a, b # x", a newline
    // and "c" gives "a,b,c": the blank after the comma and the newline after the comment both
    // follow a written separator and are dropped.
    char block[kReadBlock];
    int used = 0;
    bool inComment = false;
    bool full = false;
    while (!full) {
        size_t got = std::fread(block, 1, sizeof block, file);
        for (size_t i = 0; i < got && !full; ++i) {
            char c = block[i];
            if (inComment) {
                // The newline that ends a comment is not skipped with it but falls through as an
                // item break, so an item before the comment and one on the next line stay apart.
                if (c == '\n') inComment = false;
                else continue;
            } else if (c == commentMark) {
                inComment = true;
                continue;
            }
            bool itemBreak = isItemBreak(c, separator);
            // A break is written only after an item, so leading breaks vanish and a run of them
            // becomes one separator. Dropped breaks do not count towards kItemsMax.
            if (itemBreak && (used == 0 || out[used - 1] == separator)) continue;
            // Stopping at kItemsMax leaves room for the final zero byte at out[4095]. The items
            // read so far are kept and the result still counts as a success, though the last item
            // may be cut short.
            if (used >= kItemsMax) {
                JIXOsapiLog_warn(kSub, &JIX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd,
                                 path, kItemsMax + 1);
                full = true;
                break;
            }
            out[used++] = itemBreak ? separator : c;
        }
        // fread returns less than a whole block only at the end of the file or on an error; ferror
        // below tells the two apart.
        if (got < sizeof block) break;
    }
    if (!full && std::ferror(file)) {
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds,
                              std::ferror(file), path);
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds,
                              -1, path);
        out[0] = '\0';
        return false;
    }
    // At most one separator can stand at the end, since runs were collapsed above, so one step
    // back is enough.
    if (used > 0 && out[used - 1] == separator) --used;
    out[used] = '\0';
    return true;
}

/* Removes name (relative to the directory dirFd) and, for a directory,
 * everything below it. Returns false when anything could not be removed. */
bool removeTree(int dirFd, const char *name, const char *shown)
{
    struct stat info;
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a directory takes the unlinkat
    // branch below and its target is never entered.
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "fstatat", errno,
                              std::strerror(errno));
        JIXOsapiLog_exception(kSub, &JIX_LOG_REMOVE_FAILURE_s, shown);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (unlinkat(dirFd, name, 0) == 0) return true;
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "unlinkat", errno,
                              std::strerror(errno));
        JIXOsapiLog_exception(kSub, &JIX_LOG_REMOVE_FAILURE_s, shown);
        return false;
    }
    // The name may have changed since fstatat. O_DIRECTORY and O_NOFOLLOW make the open fail if it
    // is no longer a real directory.
    int fd = openat(dirFd, name,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "openat", errno,
                              std::strerror(errno));
        JIXOsapiLog_exception(kSub, &JIX_LOG_REMOVE_FAILURE_s, shown);
        return false;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "fdopendir", errno,
                              std::strerror(errno));
        // fdopendir takes over the descriptor only on success, so here it must still be closed by
        // hand; after success closedir closes it too.
        close(fd);
        return false;
    }
    // A failed child does not stop the loop: the rest is still removed, and ok carries the failure
    // up to the caller.
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        const char *child = entry->d_name;
        // Following "." would recurse into this directory again without end, and ".." would climb
        // out of the tree being removed.
        if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) {
            continue;
        }
        // The child is named relative to the open directory, so the depth of the tree never makes
        // a path too long, but each level keeps one descriptor open. The log shows only the
        // child's own name.
        if (!removeTree(dirfd(dir), child, child)) ok = false;
    }
    closedir(dir);
    // AT_REMOVEDIR removes only an empty directory, so this comes after the children. If one of
    // them is left, this call fails as well and is logged for each directory above it.
    if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_OS_FAILURE_sXs, "unlinkat", errno,
                              std::strerror(errno));
        JIXOsapiLog_exception(kSub, &JIX_LOG_REMOVE_FAILURE_s, shown);
        ok = false;
    }
    return ok;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Environment */

int JIXOsapi_envVarSet(const char *assignment)
{
    // Splits "NAME=value" at the first '=', so "A=B=C" sets A to "B=C" and "A=" sets A to an empty
    // string. Returns 1 on success and 0 on failure.
    if (assignment == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The search covers at most 513 characters, so a '=' that is found has an index of 512 or less
    // and the name with its zero byte fits the array. A longer name counts as having no '='; the
    // value has no such limit.
    const char *equal = static_cast<const char *>(
        std::memchr(assignment, '=', strnlen(assignment, kEnvNameMax + 1)));
    if (equal != nullptr) {
        char name[kEnvNameMax + 1];
        size_t length = static_cast<size_t>(equal - assignment);
        std::memcpy(name, assignment, length);
        name[length] = '\0';
        // The 1 replaces an existing value. An empty name, as in "=x", is refused by setenv and
        // ends in the failure message below.
        if (setenv(name, equal + 1, 1) == 0) return 1;
    }
    JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_FAILURE_SETTING_ENV_VAR_s,
                          assignment);
    return 0;
}

int JIXOsapi_envVarUnset(const char *name)
{
    if (name == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (std::strchr(name, '=') != nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_INVALID_s,
                              "environment variable format");
        return 0;
    }
    // Unsetting a variable that does not exist succeeds, so the result is 1 then too; an empty
    // name fails.
    if (unsetenv(name) != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "unsetenv");
        return 0;
    }
    return 1;
}

int JIXOsapi_isEnvVarSetSupported()
{
    return 1;
}

char *JIXOsapi_envVarOrFileGet(char *out, int size, const char *envName,
                               const char *filePath, char separator,
                               char commentMark)
{
    if (out == nullptr || size < JIX_OSAPI_UTILITY_ENV_OR_FILE_SIZE_MIN ||
        (envName == nullptr && filePath == nullptr)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    out[0] = '\0';
    // The file takes precedence. Once it opens, its result is final: an empty file gives an empty
    // string and a read error gives nullptr, without a look at the variable. Only a file that
    // cannot be opened leads on to envName.
    if (filePath != nullptr) {
        FILE *file = std::fopen(filePath, "r");
        if (file != nullptr) {
            JIXOsapiLog_local(kSub, &JIX_OSAPI_UTILITY_LOG_USING_FILE_s,
                              filePath);
            bool ok = readItems(file, filePath, out, separator, commentMark);
            std::fclose(file);
            return ok ? out : nullptr;
        }
        JIXOsapiLog_local(kSub, &JIX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s,
                          filePath);
    }
    if (envName == nullptr) return nullptr;
    const char *value = std::getenv(envName);
    if (value == nullptr) {
        JIXOsapiLog_local(kSub, &JIX_OSAPI_UTILITY_LOG_ENV_VAR_NOT_FOUND_s,
                          envName);
        return nullptr;
    }
    JIXOsapiLog_local(kSub, &JIX_OSAPI_UTILITY_LOG_USING_ENV_VAR_s, envName);
    // The variable's value is copied as it stands; separators and comments are handled only for
    // files.
    if (JIXOsapiUtility_strcpy(out, size - 1, value) == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_ENV_VAR_TOO_LONG_sd,
                              envName, size - 1);
    }
    return out;
}

/* ------------------------------------------------------------------------
 * Files */

int JIXOsapi_fileGetVerbatim(char **content, const char *path)
{
    // On success the caller owns the text and must free it through the JIXOsapiHeap array
    // functions. The byte count is not returned, so only the final zero byte marks the end.
    if (content == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *content = nullptr;
    if (path == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, path);
        return 0;
    }
    char block[kReadBlock];
    size_t total = 0;
    char *text = nullptr;
    for (;;) {
        size_t got = std::fread(block, 1, sizeof block, file);
        /* Grow also for an empty file, so success always yields text. */
        if (got > 0 || text == nullptr) {
            // One byte beyond the data is kept for the zero byte. A file of 1000 bytes grows the
            // text to 512 and then to 1001 bytes, and the short second read of 489 ends the loop.
            if (JIXOsapiHeap_reallocateArray(&text, total + got + 1, char) ==
                nullptr) {
                JIXOsapiHeap_freeArray(text);
                std::fclose(file);
                return 0;
            }
            std::memcpy(text + total, block, got);
            total += got;
            text[total] = '\0';
        }
        if (got < sizeof block) break;
    }
    if (std::ferror(file)) {
        /* A partial file is not the file: report the failure. */
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds,
                              std::ferror(file), path);
        JIXOsapiHeap_freeArray(text);
        std::fclose(file);
        return 0;
    }
    std::fclose(file);
    *content = text;
    return 1;
}

FILE *JIXOsapi_fileOpen(const char *path, const char *mode)
{
    return std::fopen(path, mode);
}

int JIXOsapi_fileClose(FILE *file)
{
    // Passes on the result of fclose, so 0 means success here, unlike the operations that return 1
    // for it.
    return std::fclose(file);
}

int JIXOsapiUtility_fileExists(const char *path)
{
    if (path == nullptr) return 0;
    // The test is whether the file can be opened for reading, so one that exists but may not be
    // read gives 0.
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::fclose(file);
    return 1;
}

int JIXOsapi_removeFile(const char *path)
{
    // Returns 0 when removed, 1 when there was nothing of that name and 2 for any other failure,
    // so a caller can treat a missing file as harmless.
    if (std::remove(path) == 0) return 0;
    return errno == ENOENT ? 1 : 2;
}

/* ------------------------------------------------------------------------
 * Directories */

int JIXOsapiUtility_createTempDirectory(char *path)
{
    if (path == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // path must have room for JIX_OSAPI_UTILITY_TEMP_PATH_SIZE characters. The name depends only
    // on the process id, as in "/tmp/dds_1234", so a second call in the same process finds the
    // first directory and accepts it through EEXIST.
    int length = std::snprintf(path, JIX_OSAPI_UTILITY_TEMP_PATH_SIZE,
                               "/tmp/dds_%d", static_cast<int>(getpid()));
    if (length < 0 || length >= JIX_OSAPI_UTILITY_TEMP_PATH_SIZE) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "path too long");
        return 0;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_ss, "mkdir failed",
                              std::strerror(errno));
        return 0;
    }
    /* Whether new or found, check what the name now holds through one
     * descriptor: O_NOFOLLOW refuses a planted link. */
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_ss, "mkdir failed",
                              std::strerror(errno));
        return 0;
    }
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
    } else if (info.st_uid != geteuid()) {
        error = EPERM;
    }
    if (error != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_ss, "mkdir failed",
                              std::strerror(error));
        close(fd);
        return 0;
    }
    // mkdir applies the umask and a directory found here may have any mode, so the mode is set
    // explicitly. It comes after the owner check, so another user's directory is left unchanged.
    if (fchmod(fd, 0700) != 0) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_ss, "chmod failed",
                              std::strerror(errno));
        close(fd);
        return 0;
    }
    close(fd);
    return 1;
}

int JIXOsapiUtility_deleteDirectory(const char *path)
{
    if (path == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The limit holds for the path given, not for the entries below it, which removeTree reaches
    // by relative names.
    if (std::strlen(path) > kDeletePathMax) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "path too long");
        return 0;
    }
    // AT_FDCWD makes a relative path start at the working directory. A path that names a plain
    // file or a link is removed as well, and a missing one gives 0.
    return removeTree(AT_FDCWD, path, path) ? 1 : 0;
}

const char *JIXOsapiUtility_getErrorString(char *buffer, int size,
                                           int errorNumber)
{
    /* With a buffer, the re-entrant form: the text of an unknown number is
     * then written there, never into a buffer shared between threads. */
    if (buffer != nullptr && size > 0) {
        // This form of strerror_r returns the text and may leave buffer untouched when it has a
        // constant string for the number, so callers must use the returned pointer and not read
        // buffer.
        return strerror_r(errorNumber, buffer, static_cast<size_t>(size));
    }
    return std::strerror(errorNumber);
}

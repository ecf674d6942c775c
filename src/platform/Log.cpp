/* The logging core: line building into fixed stack buffers, the hooks and
 * the common records.
 *
 * Design notes
 *  1. A line holds at most 1022 characters: the body is formatted into the
 *     1023 - L bytes left behind a prefix of L characters (the NUL included).
 *  2. A body that did not fit is announced by the truncation warning, handed
 *     to the same hook before the cut line.
 *  3. Nothing here allocates, locks or fails; the line is handed to the hook
 *     as data, never used as a format. */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLineSize = 1024;      /* line buffer, NUL included */
// One byte less than the buffer, so a formatted body ends at most at character 1022.
constexpr int kLineRoom = 1023;      /* bytes a line may fill, NUL included */
constexpr int kContextMax = 256;     /* context characters kept in a line */
constexpr int kLocationSize = 256;   /* location or fatal context buffer */
const char kTruncationWarning[] = "warning: string too long, truncated to 1024\n";

/* The print mask as it is now: any thread may change it while others log. */
int printMask()
{
    // A relaxed load gives a whole value but no ordering with other data. Each call reads afresh,
    // so two reads during one line may differ if another thread changes the mask in between.
    return __atomic_load_n(&JIXLog_printMask, __ATOMIC_RELAXED);
}

int defaultOnMessage(const char *text)
{
    if (text == nullptr) return 0;
    // The text goes through %s because a finished line may contain percent signs from names or
    // messages.
    return std::printf("%s", text);
}

/* Appends at most max characters of text at buffer[*length] (room permitting)
 * and keeps the buffer terminated. */
void appendBounded(char *buffer, int size, int *length, const char *text,
                   int max)
{
    // One byte is held back for the NUL. Example: in a 256 byte buffer with 8 characters used, 247
    // more fit.
    int room = size - 1 - *length;
    if (room <= 0) return;
    // strnlen stops at max, so a long text is not scanned to its end.
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(max)));
    if (n > room) n = room;
    std::memcpy(buffer + *length, text, static_cast<size_t>(n));
    *length += n;
    buffer[*length] = '\0';
}

/* Appends name (NULL: nothing) like appendBounded; a name longer than max
 * keeps its first max - 3 characters followed by "...". */
void appendElided(char *buffer, int size, int *length, const char *name,
                  int max)
{
    if (name == nullptr) return;
    // Looking one character past max tells a name that just fits from a longer one. With max 80, a
    // name of 80 characters is kept whole, and one of 100 becomes its first 77 characters plus
    // three dots.
    if (strnlen(name, static_cast<size_t>(max) + 1) <=
        static_cast<size_t>(max)) {
        appendBounded(buffer, size, length, name, max);
    } else {
        appendBounded(buffer, size, length, name, max - 3);
        appendBounded(buffer, size, length, "...", 3);
    }
}

/* Formats the body behind a prefix already in line[0..length) and emits.
 * Returns the prefix length plus the full body length. */
int emitLine(char *line, int length, const JIXLogMessageRecord *message,
             va_list args)
{
    // full stays 0 when there is no format or the text bit is off; the prefix alone is then still
    // handed to the hook.
    int full = 0;
    bool cut = false;
    if (message != nullptr && message->format != nullptr &&
        (printMask() & JIX_LOG_PRINT_TEXT)) {
        // Stays positive: startLine writes at most 256 context characters, a colon and 19
        // characters of code, 276 in all, which leaves at least 747 bytes.
        int room = kLineRoom - length;
        // vsnprintf returns the length the whole body would have, not what it stored. Behind a
        // prefix of 10 the room is 1013: a body of 1012 characters fits with its NUL, one of 1013
        // loses its last character and counts as cut.
        full = std::vsnprintf(line + length, static_cast<size_t>(room),
                              message->format, args);
        // After a formatting error the bytes behind the prefix cannot be relied on, so the line is
        // ended at the prefix.
        if (full < 0) {
            line[length] = '\0';
            full = 0;
            cut = true;
        } else if (full >= room) {
            cut = true;
        }
    }
    // The pointer is read once into a local, so the NULL test, the warning and the line all use
    // the same hook even if another one is registered meanwhile.
    JIXLogOnMessageFunction hook = __atomic_load_n(&JIXLog_onMessage, __ATOMIC_RELAXED);
    if (hook == nullptr) hook = defaultOnMessage;
    if (cut) hook(kTruncationWarning);
    hook(line);
    // The result counts characters that were cut off too, so it can exceed 1022: a prefix of 10
    // and a body of 2000 give 2010.
    return length + full;
}

/* Writes "context:" and the optional code prefix into line. */
int startLine(char *line, const char *context, const JIXLogMessageRecord *message,
              const char *codeFormat)
{
    int length = 0;
    // Ends the buffer at once, so that a line with neither context nor code is still a valid empty
    // string.
    line[0] = '\0';
    // NULL leaves the context and its colon out, whereas an empty context still adds the colon.
    if (context != nullptr) {
        appendBounded(line, kLineSize, &length, context, kContextMax);
        appendBounded(line, kLineSize, &length, ":", 1);
    }
    if ((printMask() & JIX_LOG_PRINT_CODE) && message != nullptr) {
        // snprintf writes at most 19 characters plus the NUL but returns the wanted length, hence
        // the clamp. Example: code 0x2000007 with the context format gives JIX0x2000007: and adds
        // 13. codeFormat must take exactly one unsigned argument.
        int n = std::snprintf(line + length, 20, codeFormat,
                              static_cast<unsigned>(message->code));
        if (n > 0) length += (n < 19 ? n : 19);
    }
    return length;
}

int vprintContext(const char *context, const JIXLogMessageRecord *message,
                  va_list args)
{
    char line[kLineSize];
    int length = startLine(line, context, message, "JIX0x%x:");
    return emitLine(line, length, message, args);
}

}  // namespace

// Text alone is on at the start, so lines carry no code until the mask is changed.
int JIXLog_printMask = JIX_LOG_PRINT_TEXT;
JIXLogOnMessageFunction JIXLog_onMessage = defaultOnMessage;
// Starts equal to the message hook, which is what makes it follow the first hook registered there.
JIXLogOnMessageFunction JIXLog_onMessageDebug = defaultOnMessage;
// Unlike the two hooks this has no default function, so it may be NULL whenever it is read.
JIXLogSetLogLevelFunction JIXLog_setLogLevel = nullptr;

int JIXLog_printContextAndMsg(const char *context,
                              const JIXLogMessageRecord *message, ...)
{
    va_list args;
    va_start(args, message);
    // The list is consumed by this one call; using it a second time would need va_copy.
    int result = vprintContext(context, message, args);
    va_end(args);
    return result;
}

int JIXLog_printContextAndFatalMsg(const char *context,
                                   const JIXLogMessageRecord *message, ...)
{
    char fatal[kLocationSize];
    int length = 0;
    fatal[0] = '\0';
    // The tag takes 8 of the 255 usable characters, so a context longer than 247 is cut. The
    // result is then passed on as an ordinary context.
    appendBounded(fatal, kLocationSize, &length, "[FATAL] ", 8);
    if (context != nullptr) {
        appendBounded(fatal, kLocationSize, &length, context, kLocationSize);
    }
    va_list args;
    va_start(args, message);
    int result = vprintContext(fatal, message, args);
    va_end(args);
    return result;
}

int JIXLog_printLocationContextAndMsg(unsigned moduleId, const char *file,
                                      const char *function, int line,
                                      const JIXLogMessageRecord *message, ...)
{
    char context[kLocationSize];
    int length = 0;
    context[0] = '\0';
    // One read serves the whole context, so a separator cannot appear for a part that a changed
    // mask then leaves out.
    const int mask = printMask();
    char number[24];
    if (mask & JIX_LOG_PRINT_MODULE) {
        // Uses bits 16 to 23 of moduleId: 0x20000 gives Mx02.
        std::snprintf(number, sizeof number, "Mx%02X", (moduleId >> 16) & 0xFFu);
        appendBounded(context, kLocationSize, &length, number, 8);
        // The separators depend on the mask and not on the names, so a NULL file with all parts on
        // leaves two slashes in a row.
        if (mask & (JIX_LOG_PRINT_FILE | JIX_LOG_PRINT_FUNCTION)) {
            appendBounded(context, kLocationSize, &length, "/", 1);
        }
    }
    if (mask & JIX_LOG_PRINT_FILE) {
        appendElided(context, kLocationSize, &length, file, 120);
        if (mask & JIX_LOG_PRINT_FUNCTION) {
            appendBounded(context, kLocationSize, &length, "/", 1);
        }
    }
    if (mask & JIX_LOG_PRINT_FUNCTION) {
        appendElided(context, kLocationSize, &length, function, 80);
    }
    if (mask & JIX_LOG_PRINT_LINE) {
        std::snprintf(number, sizeof number, ":%d", line);
        appendBounded(context, kLocationSize, &length, number, 23);
    }
    va_list args;
    va_start(args, message);
    int result = vprintContext(context, message, args);
    va_end(args);
    return result;
}

int JIXLog_print(const JIXLogMessageRecord *message, ...)
{
    char line[kLineSize];
    // No context means no leading colon, and the code appears as 0x2000009: without the JIX that
    // the context forms put before it.
    int length = startLine(line, nullptr, message, "0x%x:");
    va_list args;
    va_start(args, message);
    int result = emitLine(line, length, message, args);
    va_end(args);
    return result;
}

int JIXLog_debug(const char *format, ...)
{
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    // Neither the print mask nor a record takes part here: the text goes out as formatted, cut at
    // 1022 characters.
    int full = std::vsnprintf(text, kLineRoom, format, args);
    va_end(args);
    JIXLogOnMessageFunction hook = __atomic_load_n(&JIXLog_onMessageDebug, __ATOMIC_RELAXED);
    if (hook == nullptr) hook = defaultOnMessage;
    // Same treatment as in emitLine: a failed format sends the warning and then an empty text.
    if (full < 0) {
        text[0] = '\0';
        full = 0;
        hook(kTruncationWarning);
    } else if (full >= kLineRoom) {
        hook(kTruncationWarning);
    }
    hook(text);
    return full;
}

int JIXLog_flush()
{
    // Flushes the stream that defaultOnMessage prints to; a registered hook that writes elsewhere
    // is not affected.
    return std::fflush(stdout);
}

int JIXLog_onAssert()
{
    // Has no effect of its own. JIXInvariant_fail calls it after the flush, ignores the result and
    // then aborts.
    return -1;
}

void JIXLog_registerOnMessageMethod(JIXLogOnMessageFunction fn)
{
    // Registering NULL restores the default, so the stored hook is not NULL afterwards.
    if (fn == nullptr) fn = defaultOnMessage;
    /* A debug hook that followed the message hook keeps following it. */
    JIXLogOnMessageFunction old = __atomic_load_n(&JIXLog_onMessage, __ATOMIC_RELAXED);
    // Compares with the hook still in place, so it uses the value loaded before the store below.
    // Example: both hooks are the default and A is registered, then both become A; had the debug
    // hook been set to D, it would stay D. A debug hook deliberately set to the same function as
    // the message hook counts as following too.
    __atomic_compare_exchange_n(&JIXLog_onMessageDebug, &old, fn, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    __atomic_store_n(&JIXLog_onMessage, fn, __ATOMIC_RELAXED);
}

void JIXLog_registerOnDebugMessageMethod(JIXLogOnMessageFunction fn)
{
    // NULL selects the default function here, not the current message hook.
    __atomic_store_n(&JIXLog_onMessageDebug, fn != nullptr ? fn : defaultOnMessage,
                     __ATOMIC_RELAXED);
}

void JIXLog_registerSetLogLevelMethod(JIXLogSetLogLevelFunction fn)
{
    __atomic_store_n(&JIXLog_setLogLevel, fn, __ATOMIC_RELAXED);
}

JIXLogOnMessageFunction JIXLog_getDefaultOnMessageMethod()
{
    return defaultOnMessage;
}

int JIXLog_verbosityToMask(int verbosity)
{
    if (verbosity < 0) return 0;
    // 30 is handled apart because 1 << 31 does not fit in an int; it gives the 31 low bits, and
    // higher values give all bits.
    if (verbosity >= 30) return verbosity == 30 ? 0x7FFFFFFF : -1;
    // Sets bits 0 to verbosity: 0 gives 1, 1 gives 3 and 3 gives 15. The largest value to arrive
    // here is 29, giving 0x3FFFFFFF.
    return (1 << (verbosity + 1)) - 1;
}

/* ------------------------------------------------------------------------
 * Common records. */
const JIXLogMessageRecord JIX_LOG_NULL_OBJECT = {0x2000000, "NULL object\n"};
// Codes rise by one from record to record, so the code printed in a prefix identifies the message.
const JIXLogMessageRecord JIX_LOG_ADD_FAILURE_s = {0x2000001, "!add %s\n"};
const JIXLogMessageRecord JIX_LOG_ALREADY_CREATED_s = {0x2000002, "%s already created\n"};
const JIXLogMessageRecord JIX_LOG_ALREADY_DESTROYED_s = {0x2000003, "%s already destroyed\n"};
const JIXLogMessageRecord JIX_LOG_ALREADY_INITIALIZED_s = {0x2000004, "%s already initialized\n"};
const JIXLogMessageRecord JIX_LOG_ANY_s = {0x2000005, "%s\n"};
const JIXLogMessageRecord JIX_LOG_ANY_ss = {0x2000006, "%s%s\n"};
const JIXLogMessageRecord JIX_LOG_ANY_FAILURE_s = {0x2000007, "!%s\n"};
const JIXLogMessageRecord JIX_LOG_ANY_FAILURE_ss = {0x2000008, "!%s%s\n"};
// JIXInvariant_fail fills this one with the condition, file and line as a single string.
const JIXLogMessageRecord JIX_LOG_ASSERT_FAILURE_s = {0x2000009, "!assert %s\n"};
const JIXLogMessageRecord JIX_LOG_UNEQUAL_INT_sdd = {0x200000A, "%s: expected %d, got %d\n"};
const JIXLogMessageRecord JIX_LOG_CREATE_s = {0x200000B, "created %s\n"};
const JIXLogMessageRecord JIX_LOG_CREATION_FAILURE_s = {0x200000C, "!create %s\n"};
const JIXLogMessageRecord JIX_LOG_ENABLE_FAILURE_s = {0x200000D, "!enable %s\n"};
const JIXLogMessageRecord JIX_LOG_DELETE_s = {0x200000E, "deleted %s\n"};
const JIXLogMessageRecord JIX_LOG_DELETE_REQUESTED_s = {0x200000F, "%s deletion requested\n"};
const JIXLogMessageRecord JIX_LOG_DESTRUCTION_FAILURE_s = {0x2000010, "!delete %s\n"};
// Both arguments must be unsigned long; variable arguments are not converted to what the format
// reads.
const JIXLogMessageRecord JIX_LOG_EXCEED_HEAP_FAILURE_lulu = {0x2000011, "!malloc size exceeds heap (%lu > %lu)\n"};
const JIXLogMessageRecord JIX_LOG_FINALIZE_s = {0x2000012, "finalized %s\n"};
const JIXLogMessageRecord JIX_LOG_GET_FAILURE_s = {0x2000013, "!get %s\n"};
const JIXLogMessageRecord JIX_LOG_GET_FAILURE_ss = {0x2000014, "!get %s%s\n"};
const JIXLogMessageRecord JIX_LOG_GETRLIMIT_FAILURE = {0x2000015, "!getrlimit\n"};
const JIXLogMessageRecord JIX_LOG_INIT_FAILURE_s = {0x2000016, "!init %s\n"};
const JIXLogMessageRecord JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd = {0x2000017, "available space %d < %d\n"};
const JIXLogMessageRecord JIX_LOG_INVALID_s = {0x2000018, "invalid %s\n"};
const JIXLogMessageRecord JIX_LOG_INVARIANCE_VIOLATION = {0x2000019, "invariance violation\n"};
const JIXLogMessageRecord JIX_LOG_LISTENER_MASK_NONE_WARN = {0x200001A, "Warning: setting a listener with STATUS_MASK_NONE will disable all callbacks\n"};
// Reads an unsigned long in spite of the _d in the name, which is why listInterfaces casts the
// count before it multiplies.
const JIXLogMessageRecord JIX_LOG_MALLOC_FAILURE_d = {0x200001B, "!malloc %lu bytes\n"};
const JIXLogMessageRecord JIX_LOG_MUTEX_GIVE_FAILURE = {0x200001C, "!give mutex\n"};
const JIXLogMessageRecord JIX_LOG_MUTEX_TAKE_FAILURE = {0x200001D, "!take mutex\n"};
// Takes the function name, the error number as an unsigned value and the error text, in that
// order.
const JIXLogMessageRecord JIX_LOG_OS_FAILURE_sXs = {0x200001E, "OS %s() failure, error %#X: %s\n"};
const JIXLogMessageRecord JIX_LOG_PRECONDITION_FAILURE = {0x200001F, "!precondition\n"};
const JIXLogMessageRecord JIX_LOG_PRECONDITION_FAILURE_s = {0x2000020, "!precondition: %s\n"};
const JIXLogMessageRecord JIX_LOG_REFERENCE_COUNT_sd = {0x2000021, "%s ref count %d\n"};
const JIXLogMessageRecord JIX_LOG_REMOVE_FAILURE_s = {0x2000022, "!remove %s\n"};
const JIXLogMessageRecord JIX_LOG_SEMAPHORE_GIVE_FAILURE = {0x2000023, "!give semaphore\n"};
const JIXLogMessageRecord JIX_LOG_SEMAPHORE_TAKE_FAILURE = {0x2000024, "!take semaphore\n"};
const JIXLogMessageRecord JIX_LOG_SINGLETON_VIOLATION_s = {0x2000025, "multiple singleton %s\n"};
const JIXLogMessageRecord JIX_LOG_SKIP_s = {0x2000026, "skipped %s\n"};
const JIXLogMessageRecord JIX_LOG_SLEEP_FAILURE_s = {0x2000027, "!sleep %s sec\n"};
const JIXLogMessageRecord JIX_LOG_STOP_s = {0x2000028, "stopped %s\n"};
const JIXLogMessageRecord JIX_LOG_FATAL_EXCEPTION = {0x2000029, "fatal exception\n"};
const JIXLogMessageRecord JIX_LOG_UNEXPECTED_EXCEPTION = {0x200002A, "unexpected exception\n"};
const JIXLogMessageRecord JIX_LOG_SYSTEM_FAILURE_d = {0x200002B, "errno = %d\n"};
const JIXLogMessageRecord JIX_LOG_TIMESTAMP_xX = {0x200002C, "at {%08x,%08X}\n"};
const JIXLogMessageRecord JIX_LOG_BAD_STRING_FORMAT_ss = {0x200002D, "%s format is unrecognized, string value = \"%s\"\n"};
const JIXLogMessageRecord JIX_LOG_CONTEXT_ENTER_s = {0x200002E, "Entering context: %s\n"};
const JIXLogMessageRecord JIX_LOG_CONTEXT_LEAVE_s = {0x200002F, "Leaving context: %s\n"};
const JIXLogMessageRecord JIX_LOG_UNEXPECTED_PROPERTY_ssss = {0x2000030, "Unexpected property: %s%s. Closest valid property: %s%s\n"};

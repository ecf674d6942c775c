/* JIXLog: the logging core. Constant message records become text lines that
 * go to a replaceable output hook (standard output by default). Two masks per
 * module decide at the call site whether a message is produced at all; the
 * print mask decides which parts of a line are written.
 * Layer: platform (lowest). Threads: no lock, no allocation; any thread may
 * log at any time. Hooks and masks may be changed while others log: every
 * read and write of them is a relaxed atomic operation (they order nothing). */
#ifndef PLATFORM_LOG_H
#define PLATFORM_LOG_H

#include "platform/BranchHint.h"

#include <cstdint>

/* One constant record per message, defined by the module that emits it.
 * code = 0x02000000 + (module << 16) + (submodule << 12) + index. */
struct JIXLogMessageRecord {
    uint32_t code;      /* message code */
    const char *format; /* printf format of the body; NULL for prefix only */
};

/* Output hook: receives one finished line (or debug text). */
typedef int (*JIXLogOnMessageFunction)(const char *text);
/* Level hook: told the level bit of a message just before it is printed. */
typedef void (*JIXLogSetLogLevelFunction)(int level);

/* Instrumentation levels, one bit each. */
constexpr int JIX_LOG_BIT_EXCEPTION = 0x1;  /* errors */
constexpr int JIX_LOG_BIT_WARN = 0x2;       /* warnings */
constexpr int JIX_LOG_BIT_LOCAL = 0x4;      /* local status */
constexpr int JIX_LOG_BIT_REMOTE = 0x8;     /* remote status */
constexpr int JIX_LOG_BIT_PERIODIC = 0x10;  /* finer status detail */
constexpr int JIX_LOG_BIT_CONTENT = 0x20;   /* finest status detail */

/* Print mask bits. */
constexpr int JIX_LOG_PRINT_CODE = 0x1;      /* "JIX0x%x:" before the body */
constexpr int JIX_LOG_PRINT_TEXT = 0x2;      /* the formatted body */
constexpr int JIX_LOG_PRINT_MODULE = 0x4;    /* location context: module */
constexpr int JIX_LOG_PRINT_FILE = 0x8;      /* location context: file */
constexpr int JIX_LOG_PRINT_FUNCTION = 0x10; /* location context: function */
constexpr int JIX_LOG_PRINT_LINE = 0x20;     /* location context: line */

/* The print mask and the three hooks are read by every thread that logs, and
 * may be changed while others log: the logging core reads them and the
 * register functions write them through __atomic builtins (relaxed); code that
 * sets the mask while other threads may log does the same. */
/* Which parts of a line are written; default 2 (the text alone). */
extern int JIXLog_printMask;
/* Receives every log line; default JIXLog_getDefaultOnMessageMethod(). */
extern JIXLogOnMessageFunction JIXLog_onMessage;
/* Receives every debug text; default the same as JIXLog_onMessage. */
extern JIXLogOnMessageFunction JIXLog_onMessageDebug;
/* Told the level of each message before it prints; NULL when none. */
extern JIXLogSetLogLevelFunction JIXLog_setLogLevel;

/* The printers below are cold: a line is printed on a failure or with
 * logging turned up, so a call marks its path as the rare one.
 *
 * Builds one line "context:[JIX0x<code>:]<body>" and hands it to the message
 * hook; a body cut to fit is preceded by the truncation warning line.
 * Returns: the prefix length plus the full length of the body. */
JIX_COLD int JIXLog_printContextAndMsg(const char *context,
                                       const JIXLogMessageRecord *message, ...);

/* Like JIXLog_printContextAndMsg with the context preceded by "[FATAL] "
 * (both cut to 255 characters). Calls no hook but the message hook. */
JIX_COLD int JIXLog_printContextAndFatalMsg(const char *context,
                                            const JIXLogMessageRecord *message, ...);

/* Builds the context from the source location (print mask bits 2 to 5), then
 * behaves like JIXLog_printContextAndMsg. */
JIX_COLD int JIXLog_printLocationContextAndMsg(unsigned moduleId, const char *file,
                                               const char *function, int line,
                                               const JIXLogMessageRecord *message,
                                               ...);

/* A line without context; the code prefix is "0x%x:" when bit 0 is set. */
JIX_COLD int JIXLog_print(const JIXLogMessageRecord *message, ...);

/* Formats free debug text (at most 1022 characters) to the debug hook; no
 * prefix, no mask. Returns: the full length of the formatted text. */
int JIXLog_debug(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

/* Flushes standard output. Returns: fflush's result. */
int JIXLog_flush();

/* Called after some precondition failures. Returns: -1, does nothing else. */
int JIXLog_onAssert();

/* Sets the message hook to fn (NULL: the default), moving the debug hook too
 * when it is at that moment the same function as the message hook. */
void JIXLog_registerOnMessageMethod(JIXLogOnMessageFunction fn);
/* Sets the debug hook to fn (NULL: the default). */
void JIXLog_registerOnDebugMessageMethod(JIXLogOnMessageFunction fn);
/* Sets the level hook to fn; NULL removes it. */
void JIXLog_registerSetLogLevelMethod(JIXLogSetLogLevelFunction fn);
/* Returns: the default output method (printf "%s" to standard output). */
JIXLogOnMessageFunction JIXLog_getDefaultOnMessageMethod();

/* Computes the instrumentation mask of a verbosity: (1 << (v + 1)) - 1 for
 * 0..30, 0 for a negative one, every bit above 30. */
int JIXLog_verbosityToMask(int verbosity);

/* Tells the level hook, when one is registered, the level of a message about
 * to be printed. */
inline void JIXLog_announceLevel(int level)
{
    JIXLogSetLogLevelFunction hook = __atomic_load_n(&JIXLog_setLogLevel, __ATOMIC_RELAXED);
    if (hook != nullptr) hook(level);
}

/* ------------------------------------------------------------------------
 * One module mask: an int that every read and write touches with a relaxed
 * atomic operation, so a thread turning logging up or down while others log
 * is no data race (and no mask tears). It converts to int and takes int
 * assignments and bitwise assignments, so call sites read and set it as they
 * would a plain int; reading costs a plain load. It is not copyable: take its
 * value into an int (int saved = mask;). */
class JIXLogModuleMask {
public:
    constexpr JIXLogModuleMask(int initial) : value_(initial) {}
    JIXLogModuleMask(const JIXLogModuleMask &) = delete;

    operator int() const { return __atomic_load_n(&value_, __ATOMIC_RELAXED); }
    JIXLogModuleMask &operator=(int value)
    {
        __atomic_store_n(&value_, value, __ATOMIC_RELAXED);
        return *this;
    }
    JIXLogModuleMask &operator=(const JIXLogModuleMask &other)
    {
        return *this = static_cast<int>(other);
    }
    JIXLogModuleMask &operator|=(int bits)
    {
        __atomic_fetch_or(&value_, bits, __ATOMIC_RELAXED);
        return *this;
    }
    JIXLogModuleMask &operator&=(int bits)
    {
        __atomic_fetch_and(&value_, bits, __ATOMIC_RELAXED);
        return *this;
    }
    JIXLogModuleMask &operator^=(int bits)
    {
        __atomic_fetch_xor(&value_, bits, __ATOMIC_RELAXED);
        return *this;
    }

private:
    int value_;
};

/* Module mask families. Every module has two masks
 * <Prefix>_g_instrumentationMask (default 1, errors) and
 * <Prefix>_g_submoduleMask, and three operations over them. A module's
 * header declares them with JIX_LOG_DECLARE_MODULE(Prefix); exactly one .cpp
 * defines them with JIX_LOG_DEFINE_MODULE(Prefix, defaultSubmoduleMask).
 * Both masks are constant-initialized (no start-up order to mind). */
#define JIX_LOG_DECLARE_MODULE(PREFIX)                                      \
    extern JIXLogModuleMask PREFIX##_g_instrumentationMask;                 \
    extern JIXLogModuleMask PREFIX##_g_submoduleMask;                       \
    /* Stores both masks. */                                                \
    void PREFIX##_getBitmaps(int *submoduleMask, int *instrumentationMask); \
    /* Sets both masks. */                                                  \
    void PREFIX##_setBitmaps(int submoduleMask, int instrumentationMask);   \
    /* Sets the submodule mask and the verbosity's instrumentation mask. */ \
    void PREFIX##_setVerbosity(int submoduleMask, int verbosity)

#define JIX_LOG_DEFINE_MODULE(PREFIX, SUBMODULE_DEFAULT)                    \
    JIXLogModuleMask PREFIX##_g_instrumentationMask{JIX_LOG_BIT_EXCEPTION}; \
    JIXLogModuleMask PREFIX##_g_submoduleMask{(SUBMODULE_DEFAULT)};         \
    void PREFIX##_getBitmaps(int *submoduleMask, int *instrumentationMask)  \
    {                                                                       \
        if (submoduleMask != nullptr) *submoduleMask = PREFIX##_g_submoduleMask; \
        if (instrumentationMask != nullptr)                                 \
            *instrumentationMask = PREFIX##_g_instrumentationMask;          \
    }                                                                       \
    void PREFIX##_setBitmaps(int submoduleMask, int instrumentationMask)    \
    {                                                                       \
        PREFIX##_g_submoduleMask = submoduleMask;                           \
        PREFIX##_g_instrumentationMask = instrumentationMask;               \
    }                                                                       \
    void PREFIX##_setVerbosity(int submoduleMask, int verbosity)            \
    {                                                                       \
        PREFIX##_g_submoduleMask = submoduleMask;                           \
        PREFIX##_g_instrumentationMask = JIXLog_verbosityToMask(verbosity); \
    }

/* The logging convention at the call site: the masks are tested before any
 * argument is evaluated; the level hook is told the level; the line is
 * printed with CONTEXT (by convention the calling function's name). */
#define JIXLog_logWithContext(INSTR_MASK, SUB_MASK, LEVEL, SUBMODULE,       \
                              CONTEXT, ...)                                 \
    do {                                                                    \
        if (((INSTR_MASK) & (LEVEL)) && ((SUB_MASK) & (SUBMODULE))) {       \
            JIXLog_announceLevel(LEVEL);                                    \
            if (((INSTR_MASK) & (LEVEL)) && ((SUB_MASK) & (SUBMODULE)))     \
                JIXLog_printContextAndMsg((CONTEXT), __VA_ARGS__);          \
        }                                                                   \
    } while (0)

/* The same, for a module PREFIX, with the calling function as context:
 * JIXLog_logModule(REDALog, JIX_LOG_BIT_EXCEPTION, SUBMODULE_BIT,
 *                  &JIX_LOG_ANY_FAILURE_s, "x"). */
#define JIXLog_logModule(PREFIX, LEVEL, SUBMODULE, ...)                     \
    JIXLog_logWithContext(PREFIX##_g_instrumentationMask,                   \
                          PREFIX##_g_submoduleMask, (LEVEL), (SUBMODULE),   \
                          __func__, __VA_ARGS__)

/* ------------------------------------------------------------------------
 * Common records (module 0x00, submodule 0), used by every module. */
extern const JIXLogMessageRecord JIX_LOG_NULL_OBJECT;
extern const JIXLogMessageRecord JIX_LOG_ADD_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_ALREADY_CREATED_s;
extern const JIXLogMessageRecord JIX_LOG_ALREADY_DESTROYED_s;
extern const JIXLogMessageRecord JIX_LOG_ALREADY_INITIALIZED_s;
extern const JIXLogMessageRecord JIX_LOG_ANY_s;
extern const JIXLogMessageRecord JIX_LOG_ANY_ss;
extern const JIXLogMessageRecord JIX_LOG_ANY_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_ANY_FAILURE_ss;
extern const JIXLogMessageRecord JIX_LOG_ASSERT_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_UNEQUAL_INT_sdd;
extern const JIXLogMessageRecord JIX_LOG_CREATE_s;
extern const JIXLogMessageRecord JIX_LOG_CREATION_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_ENABLE_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_DELETE_s;
extern const JIXLogMessageRecord JIX_LOG_DELETE_REQUESTED_s;
extern const JIXLogMessageRecord JIX_LOG_DESTRUCTION_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_EXCEED_HEAP_FAILURE_lulu;
extern const JIXLogMessageRecord JIX_LOG_FINALIZE_s;
extern const JIXLogMessageRecord JIX_LOG_GET_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_GET_FAILURE_ss;
extern const JIXLogMessageRecord JIX_LOG_GETRLIMIT_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_INIT_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd;
extern const JIXLogMessageRecord JIX_LOG_INVALID_s;
extern const JIXLogMessageRecord JIX_LOG_INVARIANCE_VIOLATION;
extern const JIXLogMessageRecord JIX_LOG_LISTENER_MASK_NONE_WARN;
extern const JIXLogMessageRecord JIX_LOG_MALLOC_FAILURE_d;
extern const JIXLogMessageRecord JIX_LOG_MUTEX_GIVE_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_MUTEX_TAKE_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_OS_FAILURE_sXs;
extern const JIXLogMessageRecord JIX_LOG_PRECONDITION_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_PRECONDITION_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_REFERENCE_COUNT_sd;
extern const JIXLogMessageRecord JIX_LOG_REMOVE_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_SEMAPHORE_GIVE_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_SEMAPHORE_TAKE_FAILURE;
extern const JIXLogMessageRecord JIX_LOG_SINGLETON_VIOLATION_s;
extern const JIXLogMessageRecord JIX_LOG_SKIP_s;
extern const JIXLogMessageRecord JIX_LOG_SLEEP_FAILURE_s;
extern const JIXLogMessageRecord JIX_LOG_STOP_s;
extern const JIXLogMessageRecord JIX_LOG_FATAL_EXCEPTION;
extern const JIXLogMessageRecord JIX_LOG_UNEXPECTED_EXCEPTION;
extern const JIXLogMessageRecord JIX_LOG_SYSTEM_FAILURE_d;
extern const JIXLogMessageRecord JIX_LOG_TIMESTAMP_xX;
extern const JIXLogMessageRecord JIX_LOG_BAD_STRING_FORMAT_ss;
extern const JIXLogMessageRecord JIX_LOG_CONTEXT_ENTER_s;
extern const JIXLogMessageRecord JIX_LOG_CONTEXT_LEAVE_s;
extern const JIXLogMessageRecord JIX_LOG_UNEXPECTED_PROPERTY_ssss;
#endif

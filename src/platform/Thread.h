/* JIXOsapiThread: creation of every thread of the middleware, with explicit
 * scheduling attributes, a stack of at least 16 KiB, an optional real-time
 * policy and priority, an optional CPU affinity taken from a CPU bitmap (all
 * listed CPUs, or one of them in rotation), and every signal but SIGINT
 * blocked, so signals go to the application's threads. The new thread runs
 * the caller's function only after its creator has finished configuring it
 * (the affinity is in place before the function's first instruction).
 * Threads are detached; joinable threads add an exit semaphore their owner
 * waits on. Also thread-specific storage, the calling thread's identity,
 * sleeping on the monotonic clock and the mapping between a portable
 * priority range and the system's.
 * Layer: platform. Threads: every operation may be called from any thread;
 * a thread record is owned by its creator, the start record by the new
 * thread. Threads are normally created through a JIXOsapiThreadFactory
 * (platform/ThreadFactory.h). */
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include "platform/Log.h"
#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>

/* Options (a bit set). Other bits have no effect on this platform. */
constexpr int JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY = 0x8;   /* system scope, FIFO policy */
constexpr int JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS = 0x20; /* asynchronous cancellation */

/* A priority of this value sets no priority (the policy's default). */
constexpr int JIX_OSAPI_THREAD_PRIORITY_DEFAULT = -9999999;
/* Smallest stack a thread gets, and the unit sizes are rounded up to. */
constexpr size_t JIX_OSAPI_THREAD_STACK_SIZE_MIN = 16384;
constexpr size_t JIX_OSAPI_THREAD_STACK_SIZE_UNIT = 4096;

/* The function a thread runs; its result is the thread's result. */
typedef void *(*JIXOsapiThreadOnSpawnedFunction)(void *parameter);

/* A thread: just its system id. Deleting the record neither stops nor joins
 * the thread, which ends when its function returns. Laid out by callers
 * that initialize it in place. */
struct JIXOsapiThread {
    pthread_t threadId; /* system thread id */
};

/* A thread whose owner can wait for its end. Opaque. */
struct JIXOsapiJoinableThread;

/* CPU affinity of a new thread. Laid out by callers (the C interface's
 * thread settings convert into it). All zero means no affinity. */
struct JIXOsapiCpuBitmap {
    uint32_t cpuMask[32];  /* CPU i (0..1023) listed: bit i % 32 of word i / 32 */
    int32_t rotationKind;  /* JIX_OSAPI_CPU_ROTATION_* */
    int32_t cpuCount;      /* number of CPUs listed; 0: no affinity */
    int32_t rotationIndex; /* with rotation: which listed CPU (mod cpuCount);
                              set by the creator, e.g. a thread's ordinal */
};
constexpr int32_t JIX_OSAPI_CPU_ROTATION_NONE = 0;        /* every listed CPU */
constexpr int32_t JIX_OSAPI_CPU_ROTATION_ROUND_ROBIN = 1; /* one listed CPU */

/* Handle of the thread-specific storage; one constant handle on this
 * platform. Opaque. */
struct JIXOsapiThreadTssFactory;

/* ------------------------------------------------------------------------
 * Creation */

/* Creates a detached thread that runs function(parameter).
 * - name: for the caller's messages; not given to the system.
 * - priority: the system priority, or JIX_OSAPI_THREAD_PRIORITY_DEFAULT.
 * - options: JIX_OSAPI_THREAD_OPTION_* bits.
 * - stackSize: the larger of it and 16384, rounded up to 4096; a value that
 *   is 0 or negative as a signed size (such as (size_t)-1, the interface's
 *   default) keeps the system's default stack.
 * - cpus: NULL or a bitmap with count 0 for no affinity.
 * Failures of the policy, priority or stack size are logged and the thread
 * is still created.
 * Returns: the thread, or NULL (logged) when the attributes, the creation,
 * the affinity or the start record fail; then function is never called.
 * Ownership: the caller owns the record; free with JIXOsapiThread_delete. */
JIXOsapiThread *JIXOsapiThread_new(const char *name, int priority, int options,
                                   size_t stackSize,
                                   const JIXOsapiCpuBitmap *cpus,
                                   JIXOsapiThreadOnSpawnedFunction function,
                                   void *parameter);

/* The same on the caller's stack memory at stack.
 * Requires: stack holds the rounded stack size and outlives the thread. */
JIXOsapiThread *JIXOsapiThread_newWithStack(
    const char *name, int priority, int options, void *stack,
    size_t stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter);

/* Creates the thread as JIXOsapiThread_new into a record the caller owns.
 * Returns: 1, or 0 (logged) as JIXOsapiThread_new's NULL. */
int JIXOsapiThread_initialize(JIXOsapiThread *thread, const char *name,
                              int priority, int options, size_t stackSize,
                              const JIXOsapiCpuBitmap *cpus,
                              JIXOsapiThreadOnSpawnedFunction function,
                              void *parameter);

/* Creates the thread as JIXOsapiThread_newWithStack into the caller's
 * record. Returns: 1, or 0 (logged). */
int JIXOsapiThread_initializeWithStack(
    JIXOsapiThread *thread, const char *name, int priority, int options,
    void *stack, size_t stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter);

/* Frees a thread record (NULL is ignored); the thread runs on. */
void JIXOsapiThread_delete(JIXOsapiThread *thread);
/* The same for a record of JIXOsapiThread_newWithStack. */
void JIXOsapiThread_deleteWithStack(JIXOsapiThread *thread);
/* Does nothing on this platform (the record stays the caller's). */
void JIXOsapiThread_finalize(JIXOsapiThread *thread);
/* Does nothing on this platform. */
void JIXOsapiThread_finalizeWithStack(JIXOsapiThread *thread);

/* Returns: 1: caller-supplied stacks are supported. */
int JIXOsapiThread_isManagedStackSupported();

/* Creates a thread as JIXOsapiThread_new whose owner can wait for its end.
 * Returns: the joinable thread, or NULL (logged).
 * Ownership: the caller owns it; JIXOsapiJoinableThread_delete frees it. */
JIXOsapiJoinableThread *JIXOsapiJoinableThread_new(
    const char *name, int priority, int options, size_t stackSize,
    const JIXOsapiCpuBitmap *cpus, JIXOsapiThreadOnSpawnedFunction function,
    void *parameter);

/* Waits until the thread's function has returned, then frees the record.
 * Requires: the function has been asked to end (this blocks until it has). */
void JIXOsapiJoinableThread_delete(JIXOsapiJoinableThread *thread);

/* ------------------------------------------------------------------------
 * Identity, priority, sleeping */

/* Returns: the calling thread's system id as a 64-bit value. */
uint64_t JIXOsapiThread_getCurrentThreadID();

/* Makes a record for the calling thread.
 * Returns: the record, or NULL (logged). Ownership: the caller frees it with
 * JIXOsapiThread_delete. */
JIXOsapiThread *JIXOsapiThread_getCurrentThread();

/* Reads the current system priority of thread (NULL: the caller).
 * Requires: thread is still running.
 * Returns: the priority, or JIX_OSAPI_THREAD_PRIORITY_DEFAULT (logged) when
 * the query fails. */
int JIXOsapiThread_getPriority(const JIXOsapiThread *thread);

/* Maps a portable priority within [normalMin, normalMax] onto the system's
 * range, rounding to nearest. With JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY
 * the range is that of the caller's real-time policy (FIFO unless it runs
 * round-robin), else the time-sharing policy's.
 * Returns: 1 and *native set; 0 when normalMin >= normalMax (with *native 0
 * when they are equal) or normal lies outside the range. */
int JIXOsapiThread_getNativePriorityFromNormal(int *native, int normal,
                                               int normalMin, int normalMax,
                                               int options);

/* Maps a system priority back onto [normalMin, normalMax], rounding to
 * nearest; a native value outside the system's range, or a system range of
 * a single value (time-sharing), gives the middle normalMin +
 * ceil((normalMax - normalMin) / 2).
 * Returns: 1 and *normal set; 0 when normalMin >= normalMax (with *normal =
 * normalMin when they are equal). */
int JIXOsapiThread_getNormalPriorityFromNative(int *normal, int native,
                                               int normalMin, int normalMax,
                                               int options);

/* Sleeps for duration on the monotonic clock (NULL or infinite: 0x7FFFFFFF
 * s), the fraction rounded up to whole nanoseconds; an interruption by a
 * signal sleeps the remaining time.
 * Returns: 1, or 0 (logged) on failure, e.g. for a negative duration. */
int JIXOsapiThread_sleep(const JIXNtpTime *duration);

/* Logs the calling thread's CPU affinity at the local-status level:
 * "thread '<name>' (<kernel id>) affinity: using CPUs <list>". */
void JIXOsapiThread_logCpuAffinity(const char *threadName);

/* ------------------------------------------------------------------------
 * Thread-specific storage (no destructor runs at thread exit) */

/* Creates a key. factory is not used on this platform.
 * Returns: 1 and *key set, or 0 (logged). */
int JIXOsapiThread_createKey(int *key, JIXOsapiThreadTssFactory *factory);
/* Deletes a key of JIXOsapiThread_createKey. Returns: 1, or 0 (logged). */
int JIXOsapiThread_deleteKey(JIXOsapiThreadTssFactory *factory, int key);
/* Returns: the calling thread's value under key, NULL when never set. */
void *JIXOsapiThread_getTss(int key);
/* Stores value for the calling thread under key. Returns: 1, or 0 (logged). */
int JIXOsapiThread_setTss(int key, void *value);
/* Returns: the constant, non-NULL storage handle. */
JIXOsapiThreadTssFactory *JIXOsapiThread_createTssFactory();
/* Does nothing (the handle is constant). */
void JIXOsapiThread_deleteTssFactory(JIXOsapiThreadTssFactory *factory);

/* ------------------------------------------------------------------------
 * CPU bitmaps */

/* Returns: 1 when the CPU counts, all 32 words and the rotation kinds are
 * equal (the rotation index is not compared), else 0. */
int JIXOsapiCpuBitmap_equals(const JIXOsapiCpuBitmap *a,
                             const JIXOsapiCpuBitmap *b);

/* Fills the 1024-CPU set: every listed CPU, or with round-robin rotation
 * only the (rotationIndex mod cpuCount)-th listed one in increasing order. */
void JIXOsapiCpuBitmap_toCpuset(const JIXOsapiCpuBitmap *bitmap,
                                cpu_set_t *cpuset);

/* Writes the CPUs of cpuset as "a-b," runs and "c," singles in increasing
 * order (0, 1, 2, 5 give "0-2,5,"). The last four characters of buffer are
 * kept for "...", written in place of the first piece that does not fit. */
void JIXOsapiCpuBitmap_cpusetToString(const cpu_set_t *cpuset, char *buffer,
                                      int size);

/* toCpuset, then cpusetToString. */
void JIXOsapiCpuBitmap_toStringI(const JIXOsapiCpuBitmap *bitmap,
                                 char *buffer, int size);

/* Messages of the thread layer (module 0x02, submodule 6). */
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_LOG_AFFINITY_sus;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_STACK_SIZE_FAILURE_sXsd;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_NAME_FAILURE_sXss;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_INHERIT_SCHED_FAILURE_sXss;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_FAILURE_ATTRS_sXsdddddd;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_CPUSET_FAILURE_sXss;
extern const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_STACK_FAILURE_sXspd;

#endif

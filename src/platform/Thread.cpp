/* Threads, thread-specific storage, sleeping and priorities.
 *
 * Design notes
 *  1. Start hand-off: the creator allocates a start record (child) holding a
 *     binary start semaphore, creates the system thread on it (with every
 *     signal but SIGINT blocked meanwhile, so the new thread starts with
 *     them blocked), sets the affinity, then gives the semaphore. The new
 *     thread sets its signal mask, takes the semaphore, deletes it and frees
 *     the record before it calls the function, with cancellation disabled
 *     until then. After the give the creator never touches the record.
 *  2. When the creator fails after the system thread exists (affinity), it
 *     sets the record's cancelled flag before the give; the new thread then
 *     frees the record and ends without calling the function. The
 *     semaphore's mutex orders the flag before the new thread's read.
 *  3. When the system thread could not be created, the creator frees the
 *     record itself.
 *  4. A joinable thread runs the function through a wrapper that gives the
 *     exit semaphore last; the owner frees the record only after taking it,
 *     and the wrapper touches nothing of the record after the give. */
#include "platform/Thread.h"

#include "platform/Heap.h"
#include "platform/OsFailure.h"
#include "platform/OsapiLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

const JIXLogMessageRecord JIX_OSAPI_THREAD_LOG_AFFINITY_sus = {
    0x2026000, "thread '%s' (%u) affinity: using CPUs %s\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd = {
    0x2026001, "OS %s() failure, error %#X: %s, thread priority %d\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_STACK_SIZE_FAILURE_sXsd = {
    0x2026002, "OS %s() failure, error %#X: %s, thread stack size %ld\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd = {
    0x2026003, "OS %s() failure, error %#X: %s, thread policy %d\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_NAME_FAILURE_sXss = {
    0x2026004, "OS %s() failure, error %#X: %s, thread name %s\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_INHERIT_SCHED_FAILURE_sXss = {
    0x2026005, "OS %s() failure, error %#X: %s, thread inherit sched %s\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_FAILURE_ATTRS_sXsdddddd = {
    0x2026006,
    "OS %s() failure, error %#X: %s, attr sched policy %d, schedparam "
    "priority %d, inheritsched %d, detach state %d, scope %d, stack size "
    "%ld\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_CPUSET_FAILURE_sXss = {
    0x2026007, "OS %s() failure, error %#X: %s, thread cpuset %s\n"};
const JIXLogMessageRecord JIX_OSAPI_THREAD_SET_STACK_FAILURE_sXspd = {
    0x2026008, "OS %s() failure, error %#X: %s, thread stack %p of size %ld\n"};

/* The start record: made by the creator, owned by the new thread once its
 * start semaphore is given (it frees it before calling the function). */
struct JIXOsapiThreadChild {
    JIXOsapiSemaphore *start;                 /* binary, initial 0; owned */
    int options;                              /* JIX_OSAPI_THREAD_OPTION_* */
    int priority;                             /* requested, or the default */
    JIXOsapiThreadOnSpawnedFunction function; /* what the thread runs */
    void *parameter;                          /* its argument; not owned */
    int cancelled;                            /* 1: end without running
                                                 function (set before the
                                                 give) */
};

/* Allocated by JIXOsapiJoinableThread_new, owned by its caller. */
struct JIXOsapiJoinableThread {
    JIXOsapiThread thread;                    /* system thread id */
    JIXOsapiSemaphore *exitSemaphore;         /* binary, initial 0; given
                                                 when function returned */
    JIXOsapiThreadOnSpawnedFunction function; /* what the thread runs */
    void *parameter;                          /* its argument; not owned */
};

/* The storage handle has no state: any non-NULL address serves. */
struct JIXOsapiThreadTssFactory {
    int unused; /* never read */
};

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_THREAD;
constexpr const char *kCreate = "JIXOsapiThread_initializeWithStack";
constexpr const char *kSpawned = "JIXOsapiThreadChild_onSpawned";

JIXOsapiThreadTssFactory g_tssFactory = {0};

#define THREAD_LOG(LEVEL, CONTEXT, ...) \
    JIXOsapiLog_logContext((LEVEL), kSub, (CONTEXT), __VA_ARGS__)
#define THREAD_ERROR(CONTEXT, ...) \
    THREAD_LOG(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)
#define THREAD_OS_FAILURE(CONTEXT, CALL, ERR) \
    JIXLog_osFailure(JIXOsapiLog, kSub, (CONTEXT), (CALL), (ERR))

/* Logs a failed attribute call (err non-zero) with one of the thread
 * records "OS %s() failure, error %#X: %s, ..." and its one more argument.
 * Returns: true when err is 0. */
template <typename T>
bool checkAttribute(int err, const JIXLogMessageRecord *record,
                    const char *call, T value)
{
    if (err == 0) return true;
    char text[128];
    THREAD_ERROR(kCreate, record, call, static_cast<unsigned>(err),
                 strerror_r(err, text, sizeof text), value);
    return false;
}

/* Returns: the stack size to set, or 0 to keep the system's default. */
size_t roundedStackSize(size_t requested)
{
    if (static_cast<ptrdiff_t>(requested) <= 0) return 0;
    size_t size = requested < JIX_OSAPI_THREAD_STACK_SIZE_MIN
                      ? JIX_OSAPI_THREAD_STACK_SIZE_MIN
                      : requested;
    const size_t unit = JIX_OSAPI_THREAD_STACK_SIZE_UNIT;
    if (size > SIZE_MAX - (unit - 1)) return size & ~(unit - 1);
    return (size + unit - 1) & ~(unit - 1);
}

void freeChild(JIXOsapiThreadChild *child)
{
    JIXOsapiSemaphore_delete(child->start);
    JIXOsapiHeap_freeStructure(child);
}

JIXOsapiThreadChild *newChild(int options, int priority,
                              JIXOsapiThreadOnSpawnedFunction function,
                              void *parameter)
{
    constexpr const char *context = "JIXOsapiThreadChild_new";
    JIXOsapiThreadChild *child = nullptr;
    if (JIXOsapiHeap_allocateStructure(&child, JIXOsapiThreadChild) == nullptr) {
        THREAD_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                     static_cast<unsigned long>(sizeof(JIXOsapiThreadChild)));
        return nullptr;
    }
    const JIXOsapiSemaphoreProperty closed = {0, 0};
    child->start = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, &closed);
    if (child->start == nullptr) {
        THREAD_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "semaphore");
        JIXOsapiHeap_freeStructure(child);
        return nullptr;
    }
    child->options = options;
    child->priority = priority;
    child->function = function;
    child->parameter = parameter;
    return child;
}

/* The start routine of every thread (design notes 1 and 2). */
void *onSpawned(void *argument)
{
    JIXOsapiThreadChild *child = static_cast<JIXOsapiThreadChild *>(argument);
    if (child == nullptr) {
        THREAD_ERROR(kSpawned, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    /* No cancellation while the start code runs: it takes the start
     * semaphore and frees the record, which a cancellation halfway would
     * leave locked or allocated. The function gets the state it asked for. */
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    int policy = 0;
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    int rc = pthread_getschedparam(pthread_self(), &policy, &param);
    if (rc != 0) {
        THREAD_OS_FAILURE(kSpawned, "pthread_getschedparam", rc);
    } else {
        if ((child->options & JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) &&
            policy != SCHED_FIFO) {
            THREAD_ERROR(kSpawned, &JIX_LOG_ANY_FAILURE_s,
                         "unable to set realtime scheduling policy");
        }
        if (child->priority != JIX_OSAPI_THREAD_PRIORITY_DEFAULT &&
            child->priority != param.sched_priority) {
            THREAD_ERROR(kSpawned, &JIX_LOG_ANY_FAILURE_s,
                         "unable to set sched_priority");
        }
    }
    const bool asynchronous = child->options & JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS;
    sigset_t blocked;
    sigfillset(&blocked);
    sigdelset(&blocked, SIGINT);
    if (pthread_sigmask(SIG_SETMASK, &blocked, nullptr) != 0) {
        THREAD_LOG(JIX_LOG_BIT_WARN, kSpawned, &JIX_LOG_ANY_FAILURE_s,
                   "signal blocking failed");
    }
    if (JIXOsapiSemaphore_take(child->start, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        THREAD_ERROR(kSpawned, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return nullptr;
    }
    const JIXOsapiThreadOnSpawnedFunction function = child->function;
    void *parameter = child->parameter;
    const int cancelled = child->cancelled;
    freeChild(child);
    if (cancelled) return nullptr;
    if (asynchronous) {
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        cancelState = PTHREAD_CANCEL_ENABLE;
    }
    pthread_setcancelstate(cancelState, nullptr);
    return function(parameter);
}

/* Reads the attributes back for the creation failure message. */
void logCreateFailure(const pthread_attr_t *attr, int createError)
{
    int policy = 0, inherit = 0, detach = 0, scope = 0;
    size_t stackSize = 0;
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    int rc = pthread_attr_getschedpolicy(attr, &policy);
    if (rc == 0) rc = pthread_attr_getschedparam(attr, &param);
    if (rc == 0) rc = pthread_attr_getinheritsched(attr, &inherit);
    if (rc == 0) rc = pthread_attr_getdetachstate(attr, &detach);
    if (rc == 0) rc = pthread_attr_getscope(attr, &scope);
    if (rc == 0) rc = pthread_attr_getstacksize(attr, &stackSize);
    if (rc != 0) {
        THREAD_OS_FAILURE(kCreate, "pthread_create", rc);
        return;
    }
    char text[128];
    THREAD_ERROR(kCreate, &JIX_OSAPI_THREAD_FAILURE_ATTRS_sXsdddddd,
                 "pthread_create", static_cast<unsigned>(createError),
                 strerror_r(createError, text, sizeof text), policy,
                 param.sched_priority, inherit, detach, scope,
                 static_cast<long>(stackSize));
}

/* Fills attr for a new thread (steps of JIXOsapiThread_initializeWithStack
 * up to the stack). Returns: false (logged) when a required attribute
 * fails; attr is initialized whenever *initialized is set. */
bool prepareAttributes(pthread_attr_t *attr, bool *initialized, int priority,
                       int options, void *stack, size_t stackSize)
{
    int rc = pthread_attr_init(attr);
    if (rc != 0) {
        THREAD_OS_FAILURE(kCreate, "pthread_attr_init", rc);
        return false;
    }
    *initialized = true;

    int policy = 0;
    rc = pthread_attr_getschedpolicy(attr, &policy);
    if (rc != 0) {
        THREAD_OS_FAILURE(kCreate, "pthread_attr_getschedpolicy", rc);
        policy = 0;
    }
    checkAttribute(pthread_attr_setschedpolicy(attr, policy),
                   &JIX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd,
                   "pthread_attr_setschedpolicy", policy);
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    rc = pthread_attr_getschedparam(attr, &param);
    if (rc != 0) THREAD_OS_FAILURE(kCreate, "pthread_attr_getschedparam", rc);
    checkAttribute(pthread_attr_setschedparam(attr, &param),
                   &JIX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd,
                   "pthread_attr_setschedparam", param.sched_priority);

    if (!checkAttribute(pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED),
                        &JIX_OSAPI_THREAD_SET_INHERIT_SCHED_FAILURE_sXss,
                        "pthread_attr_setinheritsched", "PTHREAD_EXPLICIT_SCHED")) {
        return false;
    }
    rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) THREAD_OS_FAILURE(kCreate, "pthread_attr_setdetachstate", rc);

    if (options & JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) {
        rc = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
        if (rc != 0) THREAD_OS_FAILURE(kCreate, "pthread_attr_setscope", rc);
        checkAttribute(pthread_attr_setschedpolicy(attr, SCHED_FIFO),
                       &JIX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd,
                       "pthread_attr_setschedpolicy", static_cast<int>(SCHED_FIFO));
    }
    if (priority != JIX_OSAPI_THREAD_PRIORITY_DEFAULT) {
        param.sched_priority = priority;
        checkAttribute(pthread_attr_setschedparam(attr, &param),
                       &JIX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd,
                       "pthread_attr_setschedparam", priority);
    }

    const size_t size = roundedStackSize(stackSize);
    if (size != 0) {
        checkAttribute(pthread_attr_setstacksize(attr, size),
                       &JIX_OSAPI_THREAD_SET_STACK_SIZE_FAILURE_sXsd,
                       "pthread_attr_setstacksize", static_cast<long>(size));
    }
    if (stack != nullptr) {
        /* A supplied stack needs its size: without one it cannot be used. */
        rc = size != 0 ? pthread_attr_setstack(attr, stack, size) : EINVAL;
        if (rc != 0) {
            char text[128];
            THREAD_ERROR(kCreate, &JIX_OSAPI_THREAD_SET_STACK_FAILURE_sXspd,
                         "pthread_attr_setstack", static_cast<unsigned>(rc),
                         strerror_r(rc, text, sizeof text), stack,
                         static_cast<long>(size));
        }
    }
    return true;
}

/* The start function of a joinable thread (design note 4). */
void *spawnWithTermination(void *argument)
{
    JIXOsapiJoinableThread *joinable =
        static_cast<JIXOsapiJoinableThread *>(argument);
    void *result = joinable->function(joinable->parameter);
    if (JIXOsapiSemaphore_give(joinable->exitSemaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        THREAD_ERROR("JIXOsapiJoinableThread_spawnMethodWithTermination",
                     &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
    return result;
}

/* Returns: the native priority range for options (see the header). */
void nativeRange(int options, int *nativeMin, int *nativeMax)
{
    int policy = SCHED_OTHER;
    if (options & JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) {
        struct sched_param param;
        if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 ||
            (policy != SCHED_FIFO && policy != SCHED_RR)) {
            policy = SCHED_FIFO;
        }
    }
    *nativeMin = sched_get_priority_min(policy);
    *nativeMax = sched_get_priority_max(policy);
}

/* Maps value of [fromMin, fromMax] linearly onto [toMin, toMax], rounding
 * to nearest (a remainder of half the divisor or more rounds up).
 * Requires: fromMin <= value <= fromMax, fromMin < fromMax, toMin <= toMax.
 * Returns: the mapped value. */
int scalePriority(int value, int fromMin, int fromMax, int toMin, int toMax)
{
    const int64_t numerator = (static_cast<int64_t>(value) - fromMin) *
                              (static_cast<int64_t>(toMax) - toMin);
    const int64_t divisor = static_cast<int64_t>(fromMax) - fromMin;
    int64_t quotient = numerator / divisor;
    if ((numerator % divisor) * 2 >= divisor) ++quotient;
    return static_cast<int>(toMin + quotient);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation */

int JIXOsapiThread_initializeWithStack(
    JIXOsapiThread *thread, const char *name, int priority, int options,
    void *stack, size_t stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter)
{
    (void)name; /* thread names are not given to the system */
    if (thread == nullptr || function == nullptr) {
        THREAD_ERROR(kCreate, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    JIXOsapiThreadChild *child = newChild(options, priority, function, parameter);
    if (child == nullptr) {
        THREAD_ERROR(kCreate, &JIX_LOG_CREATION_FAILURE_s, "child");
        return 0;
    }
    pthread_attr_t attr;
    bool attrInitialized = false;
    if (!prepareAttributes(&attr, &attrInitialized, priority, options, stack,
                           stackSize)) {
        if (attrInitialized) pthread_attr_destroy(&attr);
        freeChild(child);
        return 0;
    }
    THREAD_LOG(JIX_LOG_BIT_LOCAL, kCreate, &JIX_LOG_ANY_s, "spawning thread");

    /* The new thread starts with its creator's signal mask and sets its own
     * only later: every signal but SIGINT is blocked around the creation, so
     * none reaches it meanwhile. */
    sigset_t blocked;
    sigset_t creatorMask;
    sigfillset(&blocked);
    sigdelset(&blocked, SIGINT);
    const int maskError = pthread_sigmask(SIG_BLOCK, &blocked, &creatorMask);
    int rc = pthread_create(&thread->threadId, &attr, onSpawned, child);
    if (maskError == 0) pthread_sigmask(SIG_SETMASK, &creatorMask, nullptr);
    if (rc != 0) {
        logCreateFailure(&attr, rc);
        pthread_attr_destroy(&attr);
        freeChild(child);
        return 0;
    }
    pthread_attr_destroy(&attr);

    int result = 1;
    if (cpus != nullptr && cpus->cpuCount != 0) {
        cpu_set_t cpuset;
        JIXOsapiCpuBitmap_toCpuset(cpus, &cpuset);
        rc = pthread_setaffinity_np(thread->threadId, sizeof cpuset, &cpuset);
        if (rc != 0) {
            char list[256];
            JIXOsapiCpuBitmap_cpusetToString(&cpuset, list, sizeof list);
            checkAttribute(rc, &JIX_OSAPI_THREAD_SET_CPUSET_FAILURE_sXss,
                           "pthread_setaffinity_np", list);
            /* Release the new thread so it frees its record and ends. */
            child->cancelled = 1;
            result = 0;
        }
    }
    if (JIXOsapiSemaphore_give(child->start) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        THREAD_ERROR(kCreate, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return result;
}

int JIXOsapiThread_initialize(JIXOsapiThread *thread, const char *name,
                              int priority, int options, size_t stackSize,
                              const JIXOsapiCpuBitmap *cpus,
                              JIXOsapiThreadOnSpawnedFunction function,
                              void *parameter)
{
    return JIXOsapiThread_initializeWithStack(thread, name, priority, options,
                                              nullptr, stackSize, cpus,
                                              function, parameter);
}

JIXOsapiThread *JIXOsapiThread_newWithStack(
    const char *name, int priority, int options, void *stack,
    size_t stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter)
{
    JIXOsapiThread *thread = nullptr;
    if (JIXOsapiHeap_allocateStructure(&thread, JIXOsapiThread) == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s, "");
        return nullptr;
    }
    if (!JIXOsapiThread_initializeWithStack(thread, name, priority, options,
                                            stack, stackSize, cpus, function,
                                            parameter)) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s, "initialize");
        JIXOsapiHeap_freeStructure(thread);
        return nullptr;
    }
    return thread;
}

JIXOsapiThread *JIXOsapiThread_new(const char *name, int priority, int options,
                                   size_t stackSize,
                                   const JIXOsapiCpuBitmap *cpus,
                                   JIXOsapiThreadOnSpawnedFunction function,
                                   void *parameter)
{
    return JIXOsapiThread_newWithStack(name, priority, options, nullptr,
                                       stackSize, cpus, function, parameter);
}

void JIXOsapiThread_delete(JIXOsapiThread *thread)
{
    JIXOsapiHeap_freeStructure(thread);
}

void JIXOsapiThread_deleteWithStack(JIXOsapiThread *thread)
{
    JIXOsapiThread_delete(thread);
}

void JIXOsapiThread_finalize(JIXOsapiThread *thread)
{
    (void)thread;
}

void JIXOsapiThread_finalizeWithStack(JIXOsapiThread *thread)
{
    (void)thread;
}

int JIXOsapiThread_isManagedStackSupported()
{
    return 1;
}

JIXOsapiJoinableThread *JIXOsapiJoinableThread_new(
    const char *name, int priority, int options, size_t stackSize,
    const JIXOsapiCpuBitmap *cpus, JIXOsapiThreadOnSpawnedFunction function,
    void *parameter)
{
    constexpr const char *initContext = "JIXOsapiJoinableThread_initialize";
    /* The thread would run the wrapper, which calls function: refused here
     * as JIXOsapiThread_new refuses it. */
    if (function == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXOsapiJoinableThread *joinable = nullptr;
    if (JIXOsapiHeap_allocateStructure(&joinable, JIXOsapiJoinableThread) ==
        nullptr) {
        JIXOsapiLog_exception(
            kSub, &JIX_LOG_MALLOC_FAILURE_d,
            static_cast<unsigned long>(sizeof(JIXOsapiJoinableThread)));
        return nullptr;
    }
    joinable->function = function;
    joinable->parameter = parameter;
    const JIXOsapiSemaphoreProperty closed = {0, 0};
    const char *failed = nullptr;
    joinable->exitSemaphore =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, &closed);
    if (joinable->exitSemaphore == nullptr) {
        failed = "exit semaphore";
    } else if (!JIXOsapiThread_initialize(&joinable->thread, name, priority,
                                          options, stackSize, cpus,
                                          spawnWithTermination, joinable)) {
        failed = "init _thread";
    }
    if (failed != nullptr) {
        THREAD_ERROR(initContext, &JIX_LOG_CREATION_FAILURE_s, failed);
        /* The function never ran, so nothing will give the exit semaphore:
         * delete it without waiting. */
        JIXOsapiSemaphore_delete(joinable->exitSemaphore);
        JIXOsapiHeap_freeStructure(joinable);
        JIXOsapiLog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s, "init failure");
        return nullptr;
    }
    return joinable;
}

void JIXOsapiJoinableThread_delete(JIXOsapiJoinableThread *thread)
{
    if (thread == nullptr) return;
    if (JIXOsapiSemaphore_take(thread->exitSemaphore, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        THREAD_ERROR("JIXOsapiJoinableThread_finalize",
                     &JIX_LOG_MUTEX_TAKE_FAILURE);
    }
    JIXOsapiSemaphore_delete(thread->exitSemaphore);
    JIXOsapiHeap_freeStructure(thread);
}

/* ------------------------------------------------------------------------
 * Identity, priority, sleeping */

uint64_t JIXOsapiThread_getCurrentThreadID()
{
    return static_cast<uint64_t>(pthread_self());
}

JIXOsapiThread *JIXOsapiThread_getCurrentThread()
{
    JIXOsapiThread *thread = nullptr;
    if (JIXOsapiHeap_allocateStructure(&thread, JIXOsapiThread) == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_GET_FAILURE_s, "current thread");
        return nullptr;
    }
    thread->threadId = pthread_self();
    return thread;
}

int JIXOsapiThread_getPriority(const JIXOsapiThread *thread)
{
    int policy = 0;
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    const pthread_t id = thread != nullptr ? thread->threadId : pthread_self();
    int rc = pthread_getschedparam(id, &policy, &param);
    if (rc != 0) {
        THREAD_OS_FAILURE(__func__, "pthread_getschedparam", rc);
        return JIX_OSAPI_THREAD_PRIORITY_DEFAULT;
    }
    return param.sched_priority;
}

int JIXOsapiThread_getNativePriorityFromNormal(int *native, int normal,
                                               int normalMin, int normalMax,
                                               int options)
{
    if (native == nullptr) return 0;
    if (normalMin == normalMax) {
        *native = 0;
        return 0;
    }
    if (normalMin > normalMax || normal < normalMin || normal > normalMax) {
        return 0;
    }
    int nativeMin = 0, nativeMax = 0;
    nativeRange(options, &nativeMin, &nativeMax);
    *native = scalePriority(normal, normalMin, normalMax, nativeMin, nativeMax);
    return 1;
}

int JIXOsapiThread_getNormalPriorityFromNative(int *normal, int native,
                                               int normalMin, int normalMax,
                                               int options)
{
    if (normal == nullptr) return 0;
    if (normalMin == normalMax) {
        *normal = normalMin;
        return 0;
    }
    if (normalMin > normalMax) return 0;
    int nativeMin = 0, nativeMax = 0;
    nativeRange(options, &nativeMin, &nativeMax);
    if (nativeMax <= nativeMin || native < nativeMin || native > nativeMax) {
        /* Outside the system's range, or a range with nothing to scale by:
         * the middle of the portable range, rounded up. */
        const int64_t span = static_cast<int64_t>(normalMax) - normalMin;
        *normal = static_cast<int>(normalMin + (span + 1) / 2);
        return 1;
    }
    *normal = scalePriority(native, nativeMin, nativeMax, normalMin, normalMax);
    return 1;
}

int JIXOsapiThread_sleep(const JIXNtpTime *duration)
{
    struct timespec request;
    if (duration == nullptr || JIXNtpTime_isInfinite(*duration)) {
        request.tv_sec = 0x7FFFFFFF;
        request.tv_nsec = 0;
    } else {
        request = JIXNtpTime_toTimespec(*duration);
    }
    if ((JIXOsapiLog_g_instrumentationMask & JIX_LOG_BIT_PERIODIC) &&
        (JIXOsapiLog_g_submoduleMask & kSub)) {
        JIXLog_debug("%s: nanosleep(%d.%09d s)\n", "JIXOsapiThread_sleep",
                     static_cast<int>(request.tv_sec),
                     static_cast<int>(request.tv_nsec));
    }
    for (;;) {
        struct timespec remaining = {0, 0};
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining);
        if (rc == 0) return 1;
        if (rc != EINTR) {
            THREAD_OS_FAILURE(__func__, "nanosleep", rc);
            return 0;
        }
        request = remaining;
    }
}

void JIXOsapiThread_logCpuAffinity(const char *threadName)
{
    cpu_set_t cpuset;
    CPU_ZERO(&cpuset);
    int rc = pthread_getaffinity_np(pthread_self(), sizeof cpuset, &cpuset);
    if (rc != 0) {
        THREAD_OS_FAILURE(__func__, "pthread_getaffinity_np", rc);
        return;
    }
    char list[256];
    JIXOsapiCpuBitmap_cpusetToString(&cpuset, list, sizeof list);
    JIXOsapiLog_local(kSub, &JIX_OSAPI_THREAD_LOG_AFFINITY_sus,
                      threadName != nullptr ? threadName : "",
                      static_cast<unsigned>(syscall(SYS_gettid)), list);
}

/* ------------------------------------------------------------------------
 * Thread-specific storage */

int JIXOsapiThread_createKey(int *key, JIXOsapiThreadTssFactory *factory)
{
    (void)factory;
    if (key == nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    pthread_key_t created;
    int rc = pthread_key_create(&created, nullptr);
    if (rc != 0) {
        THREAD_OS_FAILURE(__func__, "pthread_key_create", rc);
        return 0;
    }
    *key = static_cast<int>(created);
    return 1;
}

int JIXOsapiThread_deleteKey(JIXOsapiThreadTssFactory *factory, int key)
{
    (void)factory;
    int rc = pthread_key_delete(static_cast<pthread_key_t>(key));
    if (rc != 0) {
        THREAD_OS_FAILURE(__func__, "pthread_key_delete", rc);
        return 0;
    }
    return 1;
}

void *JIXOsapiThread_getTss(int key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

int JIXOsapiThread_setTss(int key, void *value)
{
    int rc = pthread_setspecific(static_cast<pthread_key_t>(key), value);
    if (rc != 0) {
        THREAD_OS_FAILURE(__func__, "pthread_setspecific", rc);
        return 0;
    }
    return 1;
}

JIXOsapiThreadTssFactory *JIXOsapiThread_createTssFactory()
{
    return &g_tssFactory;
}

void JIXOsapiThread_deleteTssFactory(JIXOsapiThreadTssFactory *factory)
{
    (void)factory;
}

/* ------------------------------------------------------------------------
 * CPU bitmaps */

int JIXOsapiCpuBitmap_equals(const JIXOsapiCpuBitmap *a,
                             const JIXOsapiCpuBitmap *b)
{
    if (a->cpuCount != b->cpuCount || a->rotationKind != b->rotationKind) {
        return 0;
    }
    return std::memcmp(a->cpuMask, b->cpuMask, sizeof a->cpuMask) == 0;
}

void JIXOsapiCpuBitmap_toCpuset(const JIXOsapiCpuBitmap *bitmap,
                                cpu_set_t *cpuset)
{
    CPU_ZERO(cpuset);
    const bool rotate =
        bitmap->rotationKind == JIX_OSAPI_CPU_ROTATION_ROUND_ROBIN &&
        bitmap->cpuCount > 0;
    int wanted = 0;
    if (rotate) {
        wanted = bitmap->rotationIndex % bitmap->cpuCount;
        if (wanted < 0) wanted += bitmap->cpuCount;
    }
    int listed = 0;
    for (int cpu = 0; cpu < 1024; ++cpu) {
        if (!(bitmap->cpuMask[cpu / 32] & (1u << (cpu % 32)))) continue;
        if (!rotate) {
            CPU_SET(cpu, cpuset);
        } else if (listed++ == wanted) {
            CPU_SET(cpu, cpuset);
            return;
        }
    }
}

void JIXOsapiCpuBitmap_cpusetToString(const cpu_set_t *cpuset, char *buffer,
                                      int size)
{
    if (buffer == nullptr || size <= 0) return;
    buffer[0] = '\0';
    if (size < 4) return;
    const int limit = size - 4; /* room for the pieces; "..." after it */
    int used = 0;
    for (int cpu = 0; cpu < 1024; ++cpu) {
        if (!CPU_ISSET(cpu, cpuset)) continue;
        int last = cpu;
        while (last + 1 < 1024 && CPU_ISSET(last + 1, cpuset)) ++last;
        char piece[16];
        int length = last > cpu
                         ? std::snprintf(piece, sizeof piece, "%d-%d,", cpu, last)
                         : std::snprintf(piece, sizeof piece, "%d,", cpu);
        if (used + length > limit) {
            std::memcpy(buffer + used, "...", 4);
            return;
        }
        std::memcpy(buffer + used, piece, static_cast<size_t>(length));
        used += length;
        buffer[used] = '\0';
        cpu = last;
    }
}

void JIXOsapiCpuBitmap_toStringI(const JIXOsapiCpuBitmap *bitmap,
                                 char *buffer, int size)
{
    cpu_set_t cpuset;
    JIXOsapiCpuBitmap_toCpuset(bitmap, &cpuset);
    JIXOsapiCpuBitmap_cpusetToString(&cpuset, buffer, size);
}

/* What the threads of the event layer (event thread, database cleanup
 * thread, dispatcher threads) share: their settings record, the listener of
 * the event and cleanup threads, their names, and the end-of-thread
 * handshake that lets an owner free a thread's records only once the thread
 * touches none of them any more.
 * Layer: event. Threads: the handshake flag is an atomic word written once
 * by the thread (release) and read by its owner (acquire). */
#ifndef EVENT_EVENTTHREAD_H
#define EVENT_EVENTTHREAD_H

#include "datastruct/Worker.h"
#include "platform/Thread.h"

#include <cstdint>

/* How a thread of this layer is created. Laid out by callers. */
struct JIXEventThreadSettings {
    int32_t priority;          /* -9999999: the platform default */
    int32_t stackSize;         /* -1: the platform default */
    int32_t options;           /* JIX_OSAPI_THREAD_OPTION_* bits; 0x12 */
    JIXOsapiCpuBitmap cpuBitmap; /* all zero: no affinity */
};

/* The defaults: {-9999999, -1, 0x12, no affinity}. */
JIXEventThreadSettings JIXEventThreadSettings_default();

/* Told when the event or cleanup thread starts and stops, on that thread.
 * Laid out by the owner; not owned by the thread. Either function may be
 * NULL. */
struct JIXEventThreadListener {
    void (*onStopped)(void *owner, void *param, REDAWorker *threadWorker);
    void *onStoppedParam;
    void (*onStarted)(void *owner, void *param, REDAWorker *threadWorker);
    void *onStartedParam;
};

/* Octets of a thread name buffer (the longest given name is 48). */
constexpr int JIX_EVENT_THREAD_NAME_SIZE = 64;

/* Writes the default name of a thread: prefix "%03d" domainId, then "p%d"
 * of nameId when nameKind is non-zero, else "%x" of nameId, then suffix
 * (or nothing when NULL). Returns: name. */
char *JIXEventThread_formatName(char *name, const char *prefix,
                                int32_t domainId, int32_t nameId,
                                int32_t nameKind, const char *suffix);

/* Marks the calling thread's end. Requires: it is the thread's last access
 * to any record an owner may free. */
inline void JIXEventThread_signalFinished(int32_t *finished)
{
    __atomic_store_n(finished, 1, __ATOMIC_RELEASE);
}

/* Returns: 1 once the thread has signalled its end. */
inline int JIXEventThread_isFinished(const int32_t *finished)
{
    return __atomic_load_n(finished, __ATOMIC_ACQUIRE);
}

/* Waits, without limit, until the thread has signalled its end, sleeping
 * 10 ms between looks. Requires: the thread was started and has been asked
 * to end (else this never returns); not called on that thread. */
void JIXEventThread_waitFinished(const int32_t *finished);

#endif

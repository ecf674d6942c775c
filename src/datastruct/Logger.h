/* RUZUZALogger: the advanced logger. Once installed it receives every log
 * line, level and debug text of the logging core (platform/Log.h),
 * decorates lines with a timestamp, the calling thread's worker name and
 * its activity context, writes them to the devices (datastruct/
 * LoggerDevice.h) in ten numbered slots of a device manager, and keeps each
 * thread's last ten errors and warnings for retrieval as text. There is one
 * global manager and at most one manager (and one queue) per worker, kept in
 * the worker's per-worker objects.
 *
 * Life cycle: preinit (pools and the global manager: global devices can be
 * set), init (worker access, per-worker managers and queues), install
 * (hooks registered with the core), uninstall, finalize (everything
 * cleared; preinit may run again).
 *
 * Layer: datastruct. Threads: a worker's manager, queue and context stack
 * are touched only by the worker's own thread. The global manager is shared:
 * its slot list is guarded by a leaf mutex held while a line is written to
 * its devices and while a slot changes, so a device that leaves a slot is
 * closed only once no thread writes to it. Set-up, install, print masks and
 * finalize are configuration-time operations (not concurrent with logging).
 * A per-thread marker drops any line that arrives while the thread is
 * already inside the logger (logging from a device is harmless). */
#ifndef DATASTRUCT_LOGGER_H
#define DATASTRUCT_LOGGER_H

#include "datastruct/ContextStack.h"
#include "datastruct/LoggerDevice.h"
#include "datastruct/Worker.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Thread.h"

#include <cstdio>

/* How the logger reaches the calling thread's worker; filled by the caller
 * (the C interface), copied by RUZUZALogger_init. */
struct RUZUZALoggerWorkerAccess {
    /* Returns: the calling thread's worker, or NULL when it has none. */
    REDAWorker *(*getWorker)(void *param);
    /* Makes worker the calling thread's worker. Returns: 1, or 0. */
    int (*associateWorker)(void *param, REDAWorker *worker);
    void *param; /* passed to both; not owned */
};

/* Print mask bits of the logger; the code prefix and the text are governed
 * by the core's JIXLog_printMask. */
constexpr int RUZUZA_LOGGER_PRINT_TIMESTAMP = 0x100;   /* "[sec.usec] " */
constexpr int RUZUZA_LOGGER_PRINT_WORKER_NAME = 0x200; /* "name " */
constexpr int RUZUZA_LOGGER_PRINT_CONTEXT = 0x400;     /* "[ctx|ctx]" */
constexpr int RUZUZA_LOGGER_PRINT_NEWLINE = 0x800;     /* text on its own line */
constexpr int RUZUZA_LOGGER_PRINT_MASK_GLOBAL = 0xFFFF; /* manager follows the
                                                           global mask */

constexpr int RUZUZA_LOGGER_SLOT_COUNT = 10;       /* slots 0 to 9 */
constexpr int RUZUZA_LOGGER_SLOT_MEMORY = 1;       /* built-in memory device */
constexpr int RUZUZA_LOGGER_SLOT_FILE = 3;         /* built-in file device */
constexpr int RUZUZA_LOGGER_SLOT_STDIO = 7;        /* built-in stdout device */
constexpr int RUZUZA_LOGGER_MESSAGE_QUEUE_CAPACITY = 10; /* errors kept */

/* The clock of the timestamps; NULL when none ("<CLOCK NOT AVAIL>").
 * Set by RUZUZALogger_init, cleared by RUZUZALogger_finalize; not owned. */
extern JIXClock *RUZUZALogger_g_TimestampClock;

/* ------------------------------------------------------------------------
 * Set-up */

/* Creates the pools of managers, queues and devices and the global manager,
 * so devices can be set before workers exist.
 * Returns: 1; 0 (logged) when called again or when a pool, the manager or
 * its mutex cannot be made (nothing is left then). */
int RUZUZALogger_preinit();

/* Preinitializes when not yet done, stores the worker access, the factory,
 * the storage factory and clock (NULL for none), creates the re-entrance
 * key and registers the per-worker objects "RUZUZALoggerDeviceMgr" and
 * "RUZUZALoggerMessageQueue" (made lazily for each worker, destroyed with
 * it). A second call logs a warning and changes nothing.
 * Returns: 1, or 0 (logged) on a NULL factory or access, or when the key or
 * a registration fails (what this call made is undone).
 * Ownership: factory, clock and tssFactory are borrowed and must outlive
 * RUZUZALogger_finalize. */
int RUZUZALogger_init(REDAWorkerFactory *workerFactory,
                      const RUZUZALoggerWorkerAccess *workerAccess,
                      JIXClock *timestampClock,
                      JIXOsapiThreadTssFactory *tssFactory);

/* Registers the logger's message, debug and level hooks with the core.
 * Returns: 1. */
int RUZUZALogger_install();

/* Puts the core's default hooks back (no level hook). Returns: 1. */
int RUZUZALogger_uninstall();

/* Destroys every worker's manager and queue (worker is the caller's, given
 * to their destructors), the global manager (closing its devices), the
 * pools and the key, and clears the clock and the whole state.
 * Returns: 1. Requires: no thread logs through the logger meanwhile; the
 * worker factory still exists. */
int RUZUZALogger_finalize(REDAWorker *worker);

/* Makes worker the calling thread's worker through the access operation.
 * Returns: its result, or 0 when there is no access operation. */
int RUZUZALogger_associateWorkerWithCurrentThread(REDAWorker *worker);

/* Returns: the calling thread's worker through the access operation, or
 * NULL when there is none. */
REDAWorker *RUZUZALogger_getWorker();

/* ------------------------------------------------------------------------
 * Devices. perWorker 1 selects worker's manager (created when missing; a
 * NULL worker is the calling thread's), otherwise the global manager. */

/* Puts device in slot (replacing and closing the slot's device) or, with a
 * NULL device, empties the slot. A device that leaves a slot is closed and,
 * when built in, returned to the device pool; putting a slot's own device
 * back changes nothing.
 * Returns: 1; 0 (logged) before preinit (init for perWorker), for a slot
 * outside 0 to 9 or without a manager; 0 when emptying an empty slot.
 * Requires: a caller's device has a kind of 3 or more (kinds 0 to 2 are
 * the logger's own, returned to its pool when they leave a slot).
 * Ownership: a caller's device stays the caller's; it must live until its
 * close operation is called. */
int RUZUZALogger_setDevice(int slot, RUZUZALogDevice *device,
                           REDAWorker *worker, int perWorker);

/* Puts a standard-output device in slot 7.
 * Returns: 1, or 0 (logged) before preinit or when no device can be had. */
int RUZUZALogger_setDeviceBuiltinStdio(REDAWorker *worker, int perWorker);

/* Puts a device writing at most maxCapacity bytes to file in slot 3.
 * Returns: 1, or 0 (logged) for a NULL file, a capacity of 0 or less, before
 * preinit or when no device can be had. Ownership: file is borrowed and
 * must stay open while the device is in its slot. */
int RUZUZALogger_setDeviceBuiltinFile(FILE *file, int maxCapacity,
                                      REDAWorker *worker, int perWorker);

/* Puts a device filling at most maxCapacity bytes of buffer in slot 1.
 * Returns: 1, or 0 (logged) as for the file device. Ownership: buffer is
 * borrowed and must live while the device is in its slot. */
int RUZUZALogger_setDeviceBuiltinMemory(char *buffer, int maxCapacity,
                                        REDAWorker *worker, int perWorker);

/* Links worker's manager (created when missing) to the global manager
 * (flag non-zero: its lines go to the global devices too) or unlinks it.
 * Returns: 1, or 0 (logged) without a manager. */
int RUZUZALogger_setThreadLogAlsoToGlobal(REDAWorker *worker, int flag);

/* ------------------------------------------------------------------------
 * Format */

/* Sets worker's manager's print mask (perWorker 1; 0xFFFF follows the
 * global mask) or the global mask.
 * Returns: 1, or 0 (logged) when the worker's manager cannot be had. */
int RUZUZALogger_setPrintMask(int mask, REDAWorker *worker, int perWorker);

/* Returns: worker's manager's mask when perWorker is 1 and the manager
 * exists (0xFFFF when it follows the global one), else the global mask. */
int RUZUZALogger_getPrintMask(REDAWorker *worker, int perWorker);

/* ------------------------------------------------------------------------
 * Activity context */

/* Pushes {activity, argument, textArgument} on worker's (NULL: the calling
 * thread's) context stack, creating its manager when missing.
 * Returns: the worker, or NULL when there is no worker or manager or the
 * stack is full. Ownership: activity and textArgument are borrowed until
 * the matching RUZUZAContext_leave. */
REDAWorker *RUZUZAContext_enter(REDAWorker *worker,
                                const JIXLogMessageRecord *activity,
                                int argument, const char *textArgument);

/* Pops the top entry of worker's (NULL: the calling thread's) stack when
 * its record's code is activity's (any entry for a NULL activity).
 * Returns: 1, or 0 when empty, the codes differ, or no worker or manager. */
int RUZUZAContext_leave(REDAWorker *worker,
                        const JIXLogMessageRecord *activity);

/* ------------------------------------------------------------------------
 * Other */

/* Writes "<prefixes><label>: at <timestamp>\n" to the devices of worker's
 * (NULL: the calling thread's) existing manager, or the global one.
 * Returns: 1, or 0 when there is no manager or the thread is already inside
 * the logger. */
int RUZUZALogger_printTimestamp(REDAWorker *worker, const char *label);

/* Writes the queued errors and warnings of worker (NULL: the calling
 * thread's), oldest first, into dest as "\n" then for the k-th entry k
 * blanks and its line, while each piece fits in *size bytes (NUL included).
 * *size receives the bytes the whole text needs (2 for an empty queue);
 * with a dest and *size below 2 it receives 1. A NULL dest only computes
 * the size. Without a worker or a queue *size is left unchanged. */
void RUZUZALogger_getLastErrorMessages(REDAWorker *worker, char *dest,
                                       int *size);

/* Empties worker's (NULL: the calling thread's) queue; param is unused. */
void RUZUZALogger_emptyMessageInfoQueue(REDAWorker *worker, void *param);

/* Destroys worker's device manager (closing its devices) and clears its
 * slot. Requires: called on the worker's thread, or when it no longer logs. */
void RUZUZALogger_exitThread(REDAWorker *worker);

/* ------------------------------------------------------------------------
 * The hooks RUZUZALogger_install registers (callable directly in tests). */

/* Decorates line and writes it to the calling thread's devices, queueing it
 * when its recorded level is error or warning.
 * Returns: 1, or 0 when dropped (re-entered, or no manager). */
int RUZUZALogger_onMessage(const char *line);

/* Writes text unchanged to the calling thread's existing manager's devices
 * (or the global ones); nothing is queued. Returns: 1, or 0 when dropped. */
int RUZUZALogger_onDebugMessage(const char *text);

/* Records level for the calling thread's next line.
 * Returns: 1; -1 when the thread has no worker; 0 when re-entered or its
 * manager cannot be had. */
int RUZUZALogger_onLogLevel(int level);

/* Messages of the logger (module 0x05, submodule 2). */
extern const JIXLogMessageRecord RUZUZA_LOGGER_LOG_INVALID_PARAMETER_s;
extern const JIXLogMessageRecord RUZUZA_LOGGER_LOG_FAILED_TO_GET_s;
extern const JIXLogMessageRecord RUZUZA_LOGGER_LOG_FAILED_TO_OPEN_FILE_s;
extern const JIXLogMessageRecord RUZUZA_LOGGER_LOG_BAD_SLOT_dd;

#endif

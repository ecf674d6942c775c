/* Test-only control of the concurrent queue: a hook called at every numbered
 * step of an update (after the journal is written, after each shared field
 * changes), so a test can make a process die in the middle of an update and
 * check that the next operation of the same side repairs the queue.
 * Layer: datastruct (tests only). Threads: set the hook while no queue
 * operation runs; it is called on the operating thread. */
#ifndef DATASTRUCT_CONCURRENTQUEUETESTSUPPORT_H
#define DATASTRUCT_CONCURRENTQUEUETESTSUPPORT_H

/* Called with the operation's name ("startWrite", "startRead",
 * "finishRead") and the step number, counted from 1 within the call. */
typedef void (*REDAConcurrentQueueTestSupportStepHook)(void *param,
                                                       const char *operation,
                                                       int step);

/* Installs hook (NULL removes it); param travels with it. */
void REDAConcurrentQueueTestSupport_setStepHook(
    REDAConcurrentQueueTestSupportStepHook hook, void *param);

/* Discards the slot at the read position when a writer reserved it and
 * never committed it, as the shared-memory transport does for a writer that
 * died: stores the reserved size as the slot's size and 0 as its user value,
 * then reads and at once releases the slot.
 * Returns: 1 when a slot was discarded, 0 when the next slot is not a
 * reserved one. Requires: the reader's lock; the slot's writer is dead. */
struct REDAConcurrentQueue;
int REDAConcurrentQueueTestSupport_discardReservedSlotReadEA(
    REDAConcurrentQueue *q);

#endif

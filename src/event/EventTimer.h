/* JIXEventTimer: what an event or cleanup thread sleeps on. Two kinds: the
 * smart timer sleeps on a binary semaphore, so a wake-up ends the sleep at
 * once (a time-out is a normal end); the polled timer always sleeps one
 * fixed period and ignores wake-ups.
 * Layer: event. Threads: start and sleep are called by the one thread that
 * sleeps on the timer; wakeup by any thread. */
#ifndef EVENT_EVENTTIMER_H
#define EVENT_EVENTTIMER_H

#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

struct JIXEventTimer;

/* The three operations, in slot order; each takes the timer first. */
struct JIXEventTimer {
    /* Called once by the sleeping thread. Returns: 1. */
    int (*start)(JIXEventTimer *timer);
    /* Sleeps at most duration (smart) or one period (polled).
     * Returns: 1 when the sleep ended normally (time-out or wake-up), 0 on
     * failure (logged). */
    int (*sleep)(JIXEventTimer *timer, const JIXNtpTime *duration);
    /* Ends a sleep in progress, or makes the next sleep return at once
     * (smart); does nothing (polled). Returns: 1, or 0 (logged). */
    int (*wakeup)(JIXEventTimer *timer);
    /* The kind's data. */
    JIXOsapiSemaphore *semaphore; /* smart: owned binary semaphore; polled: NULL */
    JIXNtpTime period;            /* polled: the period of every sleep */
};

/* Creates a smart timer over a new binary semaphore (not given).
 * Returns: the timer, or NULL (logged; nothing left allocated).
 * Ownership: the caller owns it; free with JIXEventSmartTimer_delete. */
JIXEventTimer *JIXEventSmartTimer_new();
/* Deletes the semaphore, clears the slots and frees the timer (NULL is
 * ignored). Requires: no thread sleeps on it. */
void JIXEventSmartTimer_delete(JIXEventTimer *timer);
int JIXEventSmartTimer_start(JIXEventTimer *timer);
int JIXEventSmartTimer_sleep(JIXEventTimer *timer, const JIXNtpTime *duration);
int JIXEventSmartTimer_wakeup(JIXEventTimer *timer);

/* Creates a polled timer of period (copied; NULL: {0, 0x80000000}, 0.5 s).
 * Returns: the timer, or NULL (logged).
 * Ownership: the caller owns it; free with JIXEventPolledTimer_delete. */
JIXEventTimer *JIXEventPolledTimer_new(const JIXNtpTime *period);
/* Clears the slots and frees the timer (NULL is ignored). */
void JIXEventPolledTimer_delete(JIXEventTimer *timer);
int JIXEventPolledTimer_start(JIXEventTimer *timer);
int JIXEventPolledTimer_sleep(JIXEventTimer *timer, const JIXNtpTime *duration);
int JIXEventPolledTimer_wakeup(JIXEventTimer *timer);

#endif

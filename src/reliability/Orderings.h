/* COMMEND orderings: the key records of the writer services' group and
 * locator tables with their compares, the orderings flow controllers give
 * the job dispatcher, the dispatcher-thread key compare, and the orderings
 * of the reliable reader's outstanding NACK records. Layer: reliability.
 * Threads: pure functions over their arguments.
 *
 * Every compare returns -1, 0 or 1 for lower, equal or greater. Sequence
 * numbers compare high part signed, then low part unsigned; NTP times
 * seconds signed, then fraction unsigned. */
#ifndef RELIABILITY_ORDERINGS_H
#define RELIABILITY_ORDERINGS_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* Kinds of COMMENDWriterGroupKey the tables use. */
constexpr int32_t COMMEND_WRITER_GROUP_KIND_DESTINATION = 0;
constexpr int32_t COMMEND_WRITER_GROUP_KIND_MULTICAST = 1;

/* Key of a writer service's group table. In the best-effort writer's table
 * `reserved` holds the group's message size; in the reliable repair groups
 * it is -1. A plain value record. */
struct COMMENDWriterGroupKey {
    uint32_t writerOid;              /* local writer object id */
    int32_t reserved;                /* message size, or -1 */
    REDAWeakReference destinationWR; /* destination (not owned) */
    int32_t kind;                    /* 0 or 1 (see the constants) */
};
/* Orders by writerOid (unsigned); then the key of kind 1 is the greater;
 * then reserved (signed); then destinationWR.
 * Requires: both kinds are 0 or 1 (other pairs do not order). */
int COMMENDWriterGroupKey_compare(const void *left, const void *right);

/* Key of the writer service's locator table. */
struct COMMENDWriterServiceLocatorKey {
    uint32_t writerOid;              /* local writer object id */
    REDAWeakReference destinationWR; /* destination (not owned) */
    int32_t multicastKind;           /* unicast 0, multicast 1 */
};
/* Orders by writerOid (unsigned), multicastKind (signed), destinationWR. */
int COMMENDWriterServiceLocatorKey_compare(const void *left, const void *right);

/* Key of the writer-reader-locator table. */
struct COMMENDWriterServiceWriterReaderLocatorKey {
    uint32_t writerOid;             /* local writer object id */
    REDAWeakReference remoteReaderWR; /* not owned */
    REDAWeakReference locatorWR;      /* not owned */
};
/* Orders by writerOid (unsigned), then each weak reference in turn. */
int COMMENDWriterServiceWriterReaderLocatorKey_compare(const void *left,
                                                       const void *right);

/* Key of the best-effort writer's writer-reader group table. */
struct COMMENDWriterServiceWriterReaderGroupKey {
    uint32_t writerOid;        /* local writer object id */
    REDAWeakReference firstWR;  /* not owned */
    REDAWeakReference secondWR; /* not owned */
};
/* The same rule as the writer-reader-locator key. */
int COMMENDWriterServiceWriterReaderGroupKey_compare(const void *left,
                                                     const void *right);

/* A job's (or agent's) key under a priority flow controller, and the
 * scheduling record a job is posted with (the same two fields). */
struct COMMENDWriterServiceJobPriorityKey {
    int32_t priority;    /* higher is served first; -1 not yet set */
    JIXNtpTime deadline; /* earlier is served first */
};
typedef COMMENDWriterServiceJobPriorityKey COMMENDWriterServiceJobSchedulingRecord;

/* Deadlines (JIXNtpTime): 1 when the first is earlier. A NULL argument
 * compares the pointers. */
int COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(const void *left,
                                                        const void *right);
/* Priorities (int32): 1 when the first is higher. */
int COMMENDWriterServiceJobDispatcherPriorityCompareFnc(const void *left,
                                                        const void *right);
/* Priority-and-deadline keys: by priority, then by deadline. */
int COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(
    const void *left, const void *right);
/* Fills a priority key from a scheduling record: the priority only when the
 * key's is -1, the deadline always. */
void COMMENDWriterServiceJobDispatcherPriorityCopyFnc(void *key,
                                                      const void *record);
/* Sets a deadline key (JIXNtpTime) from a scheduling record. */
void COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(void *key,
                                                      const void *record);
/* 8-octet thread keys, unsigned octet by octet. A NULL argument compares
 * the pointers. */
int COMMENDWriterServiceJobDispatcherThreadCompareFnc(const void *left,
                                                      const void *right);

/* An outstanding NACK of the reliable reader. Laid out by the reader. */
struct COMMENDSrReaderNackInfo {
    void *list;                        /* owning list (not owned) */
    COMMENDSrReaderNackInfo *next;     /* not owned */
    COMMENDSrReaderNackInfo *previous; /* not owned */
    JIXNtpTime nackTime;               /* when it was NACKed */
    REDASequenceNumber firstSn;        /* first number of the range */
    REDASequenceNumber lastSn;         /* last number of the range */
};
/* -1 when a's first is above b's first; else 1 when a's last is below b's
 * last; else 0 (a range covering the other compares equal). */
int COMMENDSrReader_nackInfoCompareBySN(const void *a, const void *b);
/* By nackTime: 1 when a's is later. */
int COMMENDSrReader_nackInfoCompareByTime(const void *a, const void *b);

#endif

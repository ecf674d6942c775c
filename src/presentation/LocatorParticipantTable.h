/* LocatorParticipantTable: the participant's "locatorRemoteParticipant"
 * table, which the locator ping channel keeps: for every remote
 * participant it knows, the locators on which that participant can be
 * reached, when each was last confirmed and whether it is still active.
 * One record per {GUID prefix, locator}; the table has one bucket, so the
 * records of a participant are adjacent, in locator order, and all carry
 * the read-only area (lease duration, secure flag) of its first record.
 *
 * Layer: presentation. Threads: every operation runs on the calling
 * worker's cursor and locks the table (tableEA) for its whole duration;
 * the iterator keeps it locked until it is returned, so a walk of the
 * channel sees a stable table and other workers' asserts wait.
 * Ownership: the participant owns the records; the iterator is the
 * caller's. */
#ifndef PRESENTATION_LOCATORPARTICIPANTTABLE_H
#define PRESENTATION_LOCATORPARTICIPANTTABLE_H

#include "netio/Locator.h"
#include "rtps/RtpsWire.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct PRESParticipant;
struct PRESLocatorParticipantKey; /* laid out in ParticipantImpl.h */
struct PRESLocatorParticipantRO;
struct PRESLocatorParticipantRW;

/* Values of a record's status. */
constexpr int32_t PRES_LOCATOR_PING_STATUS_ACTIVE = 1;
constexpr int32_t PRES_LOCATOR_PING_STATUS_INACTIVE = 2;

/* A walk of the table, filled by getIterator and getNextLocatorPing. The
 * current record's read-write area is being modified while it is set: the
 * caller may change it until the next call. */
struct PRESLocatorPingIterator {
    REDACursor *cursor;
    const PRESLocatorParticipantKey *key;
    const PRESLocatorParticipantRO *readOnlyArea;
    PRESLocatorParticipantRW *readWriteArea;
};

/* Asserts {guidPrefix (its first three words), locator}: refreshes the
 * timestamp of an existing record (an inactive one becomes active and
 * unannounced), or inserts one, whose read-only area is the participant's
 * when it has records, else {leaseDuration (NULL: never expires), secure}.
 * A participant without records and createIfMissing 0: nothing changes.
 * Returns: 1, or 0 (logged). */
int PRESLocatorParticipantTable_assertLocator(PRESParticipant *participant,
                                              const MIGRtpsGuid *guidPrefix,
                                              const JIXNetioLocator *locator,
                                              const JIXNtpTime *leaseDuration, int32_t secure,
                                              int32_t createIfMissing, REDAWorker *worker);
/* assertLocator for each of count locators in order; the first failure
 * stops the list (logged "Failed to assert locator participant").
 * Returns: 1 (also for an empty list), or 0. */
int PRESLocatorParticipantTable_assertLocatorList(PRESParticipant *participant,
                                                  const MIGRtpsGuid *guidPrefix,
                                                  const JIXNetioLocator *locators, int32_t count,
                                                  const JIXNtpTime *leaseDuration, int32_t secure,
                                                  int32_t createIfMissing, REDAWorker *worker);
/* Removes every record of guidPrefix (none is success). A failure stops
 * at that record; those before it are gone. Returns: 1, or 0 (logged). */
int PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
    PRESParticipant *participant, const MIGRtpsGuid *guidPrefix, REDAWorker *worker);

/* Starts the walk: the worker's cursor, the table locked, before the first
 * record. Returns: 1, or 0 (logged; nothing held). */
int PRESLocatorParticipantTable_getIterator(PRESParticipant *participant,
                                            PRESLocatorPingIterator *iterator,
                                            REDAWorker *worker);
/* Moves to the next record (ending the modification of the previous one).
 * Returns: 1 with the three areas set, or 0 at the end or on a failure. */
int PRESLocatorParticipantTable_getNextLocatorPing(PRESParticipant *participant,
                                                   PRESLocatorPingIterator *iterator);
/* Ends the walk: finishes the cursor (the lock goes) and clears iterator. */
void PRESLocatorParticipantTable_returnIterator(PRESParticipant *participant,
                                                PRESLocatorPingIterator *iterator);

/* Prints the table: a header and one row per record through the debug
 * printer, then 64 hyphens on standard output. */
void PRESLocatorParticipantTable_printI(PRESParticipant *participant, REDAWorker *worker);

#endif

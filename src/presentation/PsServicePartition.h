/* PsServicePartition: the service's table of partition lists, "pres
 * partition", and the matching of two lists.
 *
 * Every distinct partition list (names joined by commas) of the groups and
 * remote endpoints is kept once, keyed by its text zero-padded to the key
 * size (max_partition_cumulative_characters); each holder keeps a weak
 * reference to the record, whose read-write area counts its holders. The
 * record is removed when its count reaches 0. The table and its two
 * per-worker cursors exist only when the key size is above 0.
 *
 * Layer: presentation. Threads: any worker; the table is locked with the
 * service's table area (the participant's, level 10), which is also the
 * records' area. Ownership: the service owns the table's cursors; the
 * database owns the records. */
#ifndef PRESENTATION_PSSERVICEPARTITION_H
#define PRESENTATION_PSSERVICEPARTITION_H

#include "presentation/PresentationTypes.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/Database.h"
#include "datastruct/Worker.h"

#include <cstdint>

extern const char *const PRES_PS_SERVICE_TABLE_NAME_PARTITION; /* "pres partition" */

/* The largest key size (the participant refuses larger limits). */
constexpr int32_t PRES_PS_SERVICE_PARTITION_KEY_MAX = 256;

/* Key order: the shorter text first, texts of equal length by strcmp.
 * Returns: negative, 0 or positive. */
int PRESPsQosTable_comparePartitionKey(const void *left, const void *right);
/* Prints the key's text and a newline, or "NULL\n", through the debug
 * printer. */
void PRESPsQosTable_printPartitionKey(const void *key, const char *description, int indent);

/* Creates "pres partition" (key of property->maxPartitionCumulativeCharacters
 * octets, 2 records at first, no maximum) in tableEA and the service's two
 * cursors on it. Requires: the key size in 1..256. Returns: 1, or 0 (logged;
 * a table made without its cursors is removed again). */
int PRESPsQosTable_createPartitionTableAndCursors(PRESPsService *service,
                                                  const PRESPsServiceProperty *property,
                                                  REDADatabase *database,
                                                  REDAExclusiveArea *tableEA, REDAWorker *worker);
/* Removes the table through the service's first cursor (as shutdown does).
 * Returns: 1 removed, 0 none or a failure. */
int PRESPsQosTable_removePartitionTable(PRESPsService *service, REDAWorker *worker);
/* Destroys the two cursors (NULL slots ignored). */
void PRESPsQosTable_destroyPartitionCursors(PRESPsService *service, REDAWorker *worker);

/* Adds one reference to the record of policy's list, creating it with count
 * 1 when missing. A list whose length + 1 exceeds the key size is refused.
 * OUT: *failReason (when given) PRES_RETCODE_OK or PRES_RETCODE_ERROR;
 * *reference (when given) the record's. Returns: 1, or 0. */
int PRESPsQosTable_addPartition(PRESPsService *service, int *failReason,
                                REDAWeakReference *reference,
                                const PRESPartitionQosPolicy *policy, REDAWorker *worker);
/* Drops one reference; removes the record when its count was 1 or less.
 * Returns: 1, or 0 (logged; also for a reference to no record). */
int PRESPsQosTable_removePartition(PRESPsService *service, const REDAWeakReference *reference,
                                   REDAWorker *worker);
/* Adds one reference to an existing record. Returns: 1, or 0 (logged). */
int PRESPsQosTable_incrementPartitionReferenceCount(PRESPsService *service,
                                                    const REDAWeakReference *reference,
                                                    REDAWorker *worker);
/* Finds the record holding exactly policy's list. Returns: 1 with *reference
 * filled, or 0 when none does (no log). */
int PRESPsQosTable_lookupPartition(PRESPsService *service, REDAWeakReference *reference,
                                   const PRESPartitionQosPolicy *policy, REDAWorker *worker);
/* Copies the record's list into policy->buffer when length + 1 is smaller
 * than policy->maximum, and sets policy->length. Returns: 1, or 0 (logged
 * "partition sequence not large enough to be copied" when it does not fit;
 * policy untouched). */
int PRESPsQosTable_copyPartitionString(PRESPsService *service, PRESPartitionQosPolicy *policy,
                                       const REDAWeakReference *reference, REDAWorker *worker);
/* Whether the lists of a and b share a partition under the service's two
 * switches (a reference to no record stands for the default partition).
 * Returns: 1 match, else 0 (also on a cursor failure, logged). */
int PRESPsQosTable_hasMatchingStringElement(PRESPsService *service, const REDAWeakReference *a,
                                            const REDAWeakReference *b, char delimiter,
                                            REDAWorker *worker);

/* Copies a holder's list out: without a record (an absent reference) sets
 * policy->length 0, empties the buffer's text (when there is a buffer with
 * room) and succeeds; else PRESPsQosTable_copyPartitionString. */
int PRESPsService_copyPartitionToProperty(PRESPsService *service, PRESPartitionQosPolicy *policy,
                                          const REDAWeakReference *reference, REDAWorker *worker);
/* Moves the holder whose reference is *reference to the record of policy's
 * list: an empty list leaves it without a record; a list already held
 * changes nothing; otherwise the new list is added before the old reference
 * is removed. A non-empty list whose length + 1 exceeds the key size gives 0
 * with nothing changed. Returns: 1, or 0. */
int PRESPsService_copyPartitionFromProperty(PRESPsService *service, REDAWeakReference *reference,
                                            const PRESPartitionQosPolicy *policy,
                                            REDAWorker *worker);

/* Takes count more holds on reference's list (a group's endpoints, which
 * hold their group's list, following it there). Returns: 1, or 0 (logged
 * by the increment) with none of them kept: those taken are given back. */
int PRESPsService_holdPartition(PRESPsService *service, const REDAWeakReference *reference,
                                uint32_t count, REDAWorker *worker);
/* Gives back count holds of reference's list (each logged when it fails). */
void PRESPsService_releasePartition(PRESPsService *service, const REDAWeakReference *reference,
                                    uint32_t count, REDAWorker *worker);

/* Enters the partition table's area (the service's table area) for a
 * copy-out that reads a holder's reference under the holder's record area
 * and then copies its list: with the area held from before the record is
 * opened until the list is copied, no change of the holder's list (which
 * holds this area throughout, entered before the record's) removes the
 * record the reference names in between. Returns: 1, or 0 (logged with
 * context). */
int PRESPsService_enterPartitionTable(PRESPsService *service, const char *context,
                                      REDAWorker *worker);
/* Leaves what PRESPsService_enterPartitionTable entered (a failure logged
 * with context). */
void PRESPsService_leavePartitionTable(PRESPsService *service, const char *context,
                                       REDAWorker *worker);

/* True when reference designates no record (NULL manager or index -1). */
inline bool PRESPsService_isPartitionReferenceAbsent(const REDAWeakReference *reference)
{
    return reference == nullptr || reference->manager == nullptr || reference->index == -1;
}

#endif

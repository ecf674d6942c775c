/* WriterHistoryOdbcAdd: the write side of the database history. The slot operations (adding
 * a sample of any kind, creating, registering and unregistering instances, coherent sets,
 * sequence numbers and the refused batch and historical slots) are declared with the other
 * groups in WriterHistoryOdbcOperations.h; this header holds the helpers of the add path
 * that the other operation files use too: the in-memory instance lists, the next deadline
 * of a write and the first state of a new sample.
 *
 * Layer: writer_history. Threads: inside the writer's exclusive area; nothing here locks.
 * Ownership: the instance lists of the history record link instances they do not own. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCADD_H
#define WRITER_HISTORY_WRITERHISTORYODBCADD_H

#include "writer_history/WriterHistoryOdbc.h"

#include <cstdint>

/* Moves instance (in-memory state, keyed) to the end of the history's list of its state:
 * alive (registered, not disposed), disposed, or unregistered. */
void WriterHistoryOdbcAdd_moveToStateList(WriterHistoryOdbc *history,
                                          WriterHistoryOdbcInstance *instance);

/* With in-memory state and trackEmptyInstances: an instance without samples joins the end
 * of the list of instances without samples of its state (leaving any other such list); one
 * with samples leaves it. Without them nothing happens. */
void WriterHistoryOdbcAdd_updateEmptyList(WriterHistoryOdbc *history,
                                          WriterHistoryOdbcInstance *instance);

/* With in-memory state: the first available SN becomes the SN of the first entry of the
 * history's list, or the next SN when the list is empty. */
void WriterHistoryOdbcAdd_setFirstAvailableFromSampleInfo(WriterHistoryOdbc *history);

/* With in-memory state, before the row of new sample s (step 15 of an add): its entry, taken
 * from the pool (when it is empty, after dropping the stale entries, once more). A marker has
 * the history's embedded entry, unless a marker that stays past this end holds it (the previous
 * one, given up by this add, lets it go: givenUp its SN, or NULL).
 * Returns: 1 with *out (NULL when no entry is taken), or 0 (logged). */
int WriterHistoryOdbcAdd_takeSampleInfo(WriterHistoryOdbcSampleInfo **out, WriterHistoryOdbc *h,
                                        const WriterHistoryOdbcSample *s,
                                        const REDASequenceNumber *givenUp);

/* Step 21 of an add: the entry of the new sample s (taken, or the embedded one for a marker
 * when none was taken) at the end of its instance's and the history's lists; the entry of a
 * previous marker this add gave up (givenUp its SN, or NULL) leaves. OUT: *out the entry. */
void WriterHistoryOdbcAdd_linkSampleInfo(WriterHistoryOdbcSampleInfo **out, WriterHistoryOdbc *h,
                                         WriterHistoryOdbcSample *s,
                                         WriterHistoryOdbcSampleInfo *taken,
                                         const REDASequenceNumber *givenUp);

/* Step 12c of an add with in-memory state: the oldest reclaimable sample of instance leaves.
 * Returns: 1 with *gone, or 0 (logged). */
int WriterHistoryOdbcAdd_removeOldestReclaimableSampleInfo(int *gone, WriterHistoryOdbc *h,
                                                           WriterHistoryOdbcInstance *instance,
                                                           const char *context);

/* Returns: the entry that holds node of the history's list (instance: of an instance's). */
WriterHistoryOdbcSampleInfo *WriterHistoryOdbcAdd_sampleInfoOf(REDAInlineListNode *node,
                                                               int instance);

/* Returns: the next deadline of an instance written at writerTime: writerTime itself when the
 * deadline period is infinite, else writerTime + period (infinite when writerTime is, or when
 * the sum does not fit). */
JIXNtpTime WriterHistoryOdbcAdd_nextDeadline(const WriterHistoryOdbc *history,
                                             const JIXNtpTime &writerTime);

/* Whether the end of a coherent set must keep marker, a stored end-of-coherent-set sample: a
 * reader still owes its acknowledgment (not yet acknowledged, or within its keep duration), and
 * acknowledgments reach the writer at all (the driver's reserved1 clear). */
int WriterHistoryOdbcAdd_isMarkerOwed(WriterHistoryOdbc *history,
                                      const WriterHistoryOdbcSample *marker);

/* At the end of a coherent set, before anything of its marker's add changed: every cached
 * marker of an earlier set that stayed past its next end (held) and is owed nothing now
 * leaves the history, row, counts and in-memory entry, as the previous set's marker does.
 * Returns: 1, or 0 (logged; the failed removal was rolled back). */
int WriterHistoryOdbcAdd_giveUpAcknowledgedMarkers(WriterHistoryOdbc *history, const char *context);

/* With in-memory state: the history's entry of sn, or NULL. */
WriterHistoryOdbcSampleInfo *WriterHistoryOdbcAdd_findSampleInfo(WriterHistoryOdbc *history,
                                                                 const REDASequenceNumber &sn);

/* Returns: the sample_state of a new sample (1 keep, 2 elapsed, 3 not elapsed, 4 keep if
 * possible, 5 unstored) from neverDropUnacknowledged, the durability flag and the
 * keep-duration mode. */
uint8_t WriterHistoryOdbcAdd_initialSampleState(const WriterHistoryOdbc *history);

#endif

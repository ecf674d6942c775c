/* WriterHistoryOdbcAppAck: application and durable acknowledgment in the
 * database history. The remote-reader manager and the durable-subscription
 * manager compute per virtual writer which virtual SNs became acknowledged;
 * the two passes here (WriterHistoryOdbcPlugin_changeAppAckState and
 * WriterHistoryOdbcPlugin_changeDurAckState, declared with the slots in
 * WriterHistoryOdbcOperations.h) mark the is_appack and is_durack columns
 * with one or two set-oriented statements per interval, refresh the cached
 * sample records from the virtual writer list, delete the rows of a
 * volatile history that became fully acknowledged and keep the counts
 * exact by row counts. This header adds what creation, destruction and the
 * acknowledgment event need: the three managers of a history and the
 * posting and cancelling of its acknowledgment event.
 *
 * Layer: writer_history. Threads: every function runs inside the writer's
 * exclusive area (the acknowledgment event enters it on the plug-in's event
 * thread). Ownership: the history owns its virtual writer list, remote
 * reader manager and durable subscription manager; the event token stays
 * the history's until the event that finds it idle returns it to the pool. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCAPPACK_H
#define WRITER_HISTORY_WRITERHISTORYODBCAPPACK_H

#include "writer_history/WriterHistoryOdbc.h"

/* Creates the managers the property asks for, in their database modes: the
 * virtual writer list (virtual writer information, application
 * acknowledgment or durable subscriptions), the remote reader manager
 * (application acknowledgment or durable subscriptions; then "ack_period" is
 * read and, when not zero, the acknowledgment event is posted one period
 * from now) and the durable subscription manager (durable subscriptions;
 * with the DS table when durable_subscription_max_intervals is above 0).
 * Returns: 1, or 0 (logged with the creation's context; what was made stays
 * for WriterHistoryOdbcPlugin_deleteAckManagers). */
int WriterHistoryOdbcPlugin_createAckManagers(WriterHistoryOdbc *history,
                                              const VEXA_WriterHistory_Property *property,
                                              const VEXA_WriterHistory_AttributeSeq *attributes);

/* Deletes the managers that exist (durable subscription manager, remote
 * reader manager, virtual writer list, in this order). */
void WriterHistoryOdbcPlugin_deleteAckManagers(WriterHistoryOdbc *history);

/* Releases the history's event token: an idle token goes back to the pool;
 * a posted one is made idle, and the acknowledgment event (pending, or
 * running and waiting for the area) returns it when it finds it so.
 * Returns: 1. */
int WriterHistoryOdbcPlugin_releaseAckEventToken(WriterHistoryOdbc *history, int silent);

#endif

/* PsServiceTopicQuery: topic queries of local readers. A local reader may
 * ask its matched writers for the samples of their histories that pass a
 * selection; each such request is a topic query that the reader owns.
 * This module keeps the reader's list of topic queries (creation order),
 * gives an enabled query a reader queue of the reader's kind, identified
 * by the query's GUID, with one remote writer queue per matched
 * topic-query channel (matches with the extra-channel flag), and takes
 * them all back when the query is deleted.
 *
 * - PsServiceTopicQuery.cpp: selections, the query record and its
 *   accessors, creation, lookups and iteration, enabling with the remote
 *   writer queues of the current matches, deletion.
 *
 * Matches made after a query was enabled give it their remote writer
 * queues through linking (PsServiceLink.h), which walks the reader's
 * topicQueryQueues.
 *
 * Layer: presentation. Threads: the calling (application) thread; each
 * operation opens the reader's record (its subscriber's area) through the
 * worker's cursor; enabling and deleting also lock the reader table and
 * the match table "pres reader matching remote writer" while they walk the
 * reader's matches. The accessors take no lock: the caller holds the
 * reader's record, or owns the query outright (its user object).
 * Ownership: a query belongs to its reader's list until it is deleted; its
 * queue node belongs to the reader's topicQueryQueues, and outlives the
 * query while a loan of its queue is out (freed with the last return). */
#ifndef PRESENTATION_PSSERVICETOPICQUERY_H
#define PRESENTATION_PSSERVICETOPICQUERY_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"

#include <cstdint>

/* What a topic query asks for. Both strings and the parameters are owned
 * by the record that holds the selection (NULL strings: none). */
struct PRESTopicQuerySelection {
    char *filterClassName;             /* NULL: none */
    char *filterExpression;            /* NULL: none */
    PRESSequenceString filterParameters; /* packed strings; owned */
};

/* One topic query of a local reader. Allocated by
 * PRESPsReader_createTopicQuery; linked in the reader record's
 * topicQueries; the fields are read and changed with the reader's record
 * held. */
struct PRESTopicQuery {
    REDAInlineListNode node;           /* in the reader's topicQueries; first member */
    void *userObject;                  /* the C interface's; not owned */
    PRESTopicQuerySelection selection; /* a deep copy of the creation's; owned */
    MIGRtpsGuid guid;                  /* given at creation */
    PRESPsReader *reader;              /* the owning reader; not owned */
    /* The query's queue and its place in the reader's topicQueryQueues:
     * NULL until enabled; owned by the reader's list from then on. */
    PRESPsReaderTopicQueryQueue *queueNode;
    int32_t enabled; /* 0 until enabled */
};

/* The log context of the topic query operations and the object names of
 * their messages. */
extern const char *const PRES_TOPIC_QUERY_NAME;         /* "TopicQuery" */
extern const char *const PRES_TOPIC_QUERY_OBJECT_NAME;  /* "topic query" */

/* ------------------------------------------------------------------------
 * Selections */

/* Sets both strings to none and the parameters to an empty sequence. */
void PRESTopicQuerySelection_initialize(PRESTopicQuerySelection *selection);
/* Frees both strings (leaving them NULL) and the parameters. */
void PRESTopicQuerySelection_finalize(PRESTopicQuerySelection *selection);
/* Makes destination a copy of source: each string of destination is freed
 * and replaced by a copy of source's (none when source has none), then the
 * parameters are copied. Returns: 1, or 0 (logged "no space on heap for
 * string of %d characters" or "!copy StringSeq") with what was copied kept
 * in destination for its finalize. */
int PRESTopicQuerySelection_copy(PRESTopicQuerySelection *destination,
                                 const PRESTopicQuerySelection *source);

/* ------------------------------------------------------------------------
 * Accessors. Requires: the reader's record held, or the query not yet
 * shared. */

void *PRESTopicQuery_getUserObject(const PRESTopicQuery *query);
void PRESTopicQuery_setUserObject(PRESTopicQuery *query, void *userObject);
const MIGRtpsGuid *PRESTopicQuery_getGuid(const PRESTopicQuery *query);
const PRESTopicQuerySelection *PRESTopicQuery_getSelection(const PRESTopicQuery *query);
/* Returns: the query's queue (a PRESPsReaderQueue for a keyless reader, a
 * PRESCstReaderCollator otherwise), or NULL before it is enabled. */
void *PRESTopicQuery_getQueue(const PRESTopicQuery *query);
/* Returns: 1 when the query is enabled. */
int PRESTopicQuery_isEnabled(const PRESTopicQuery *query);
/* Returns: the next query of its reader's list, or NULL at the end. */
PRESTopicQuery *PRESTopicQuery_getNextTopicQuery(const PRESTopicQuery *query);
/* Returns: the next enabled query after query, or NULL. */
PRESTopicQuery *PRESTopicQuery_getNextTopicQueryEnabled(const PRESTopicQuery *query);
/* Returns: the first enabled query of the reader (held by the caller). */
PRESTopicQuery *PRESPsReader_getFirstTopicQueryEnabledEA(const PRESPsServiceReaderRW *reader);
/* Returns: the first query of the reader (held by the caller) whose GUID
 * equals guid octet by octet, or NULL. */
PRESTopicQuery *PRESPsReader_findTopicQuery(const PRESPsServiceReaderRW *reader,
                                            const MIGRtpsGuid *guid);

/* ------------------------------------------------------------------------
 * Operations that open the reader's record themselves */

/* Creates a disabled topic query of reader with guid and a copy of
 * selection (NULL: an empty one), appended to the reader's list.
 * Returns: the query, or NULL (logged) when the reader is being destroyed
 * ("%s already destroyed"), it already has max_topic_queries queries
 * (unless that is negative: "%s exceed maximum count %d" with
 * "TopicQuery"), or memory fails ("!create TopicQuery", "!copy
 * TopicQuerySelection"); the reader's list is then unchanged.
 * Ownership: the reader's; freed by its deletion. */
PRESTopicQuery *PRESPsReader_createTopicQuery(PRESPsReader *reader, const MIGRtpsGuid *guid,
                                              const PRESTopicQuerySelection *selection,
                                              REDAWorker *worker);
/* Enables query: PRESPsService_enableTopicQueryWithCursor with the reader
 * table locked. Returns: 1, or 0 (logged "!enable topic query"). */
int PRESTopicQuery_enable(PRESTopicQuery *query, REDAWorker *worker);
/* Deletes query of reader: PRESPsService_deleteTopicQueryWithCursor with
 * the reader table locked. *failReason (may be NULL): PRES_RETCODE_OK, or
 * PRES_RETCODE_ERROR on failure. Returns: 1, or 0 (logged "!delete topic
 * query"). */
int PRESPsReader_deleteTopicQuery(PRESPsReader *reader, int *failReason, PRESTopicQuery *query,
                                  REDAWorker *worker);
/* Deletes every query of reader, in list order, stopping at the first
 * failure. Returns: 1, or 0 (logged, *failReason that failure's). */
int PRESPsReader_destroyAllTopicQueries(PRESPsReader *reader, int *failReason,
                                        REDAWorker *worker);
/* Returns: the number of reader's queries; 0 when the record cannot be
 * opened. */
int32_t PRESPsReader_getTopicQueryCount(PRESPsReader *reader, REDAWorker *worker);
/* Returns: the first query of reader's list, or the one after query; NULL
 * at the end, or when the reader is being destroyed (logged). The result
 * stays valid until it is deleted. */
PRESTopicQuery *PRESPsReader_getFirstTopicQuery(PRESPsReader *reader, REDAWorker *worker);
PRESTopicQuery *PRESPsReader_getNextTopicQuery(PRESPsReader *reader, const PRESTopicQuery *query,
                                               REDAWorker *worker);
/* Returns: reader's query with guid, or NULL. */
PRESTopicQuery *PRESPsReader_lookupTopicQueryByGuid(PRESPsReader *reader, const MIGRtpsGuid *guid,
                                                    REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Operations for a caller holding the reader's record through a cursor.
 * Requires: readerCursor positioned on the reader and readerRecord its
 * open read-write area; the reader table locked by the caller where the
 * reader's list of queries must not change under another thread. */

/* Gives query its queue (the reader's kind, identified by the query's
 * GUID), links it in the reader's topicQueryQueues, gives it the remote
 * writer queues of the reader's current topic-query channels and tells
 * the service's topic-query listener. A query already enabled is left as
 * it is (success): a second enable would give it a second queue.
 * *failReason (may be NULL): PRES_RETCODE_OK, or PRES_RETCODE_ERROR.
 * Returns: 1, or 0 (logged) with the query disabled and without a queue:
 * what was made is undone. */
int PRESPsService_enableTopicQueryWithCursor(PRESPsService *service, int *failReason,
                                             PRESTopicQuery *query, REDACursor *readerCursor,
                                             PRESPsServiceReaderRW *readerRecord,
                                             REDAWorker *worker);
/* Enables every query of the reader not yet enabled, in list order,
 * stopping at the first failure ("!enable topic query"). Called when the
 * reader is enabled. Returns: 1, or 0. */
int PRESPsService_enableAllTopicQueriesWithCursor(PRESPsService *service, int *failReason,
                                                  REDACursor *readerCursor,
                                                  PRESPsServiceReaderRW *readerRecord,
                                                  REDAWorker *worker);
/* Deletes query: its remote writer queues go back to its queue; the
 * reader's conditions are brought up to date without its samples; its
 * queue is deleted, or, while a loan from it is out, kept (retired) until
 * the last loan returns; the query leaves the list, the service's
 * topic-query listener is told (when the query has a user object) and
 * the query is freed. Returns: 1, or 0 (logged) with the query kept. */
int PRESPsService_deleteTopicQueryWithCursor(PRESPsService *service, int *failReason,
                                             PRESTopicQuery *query, REDACursor *readerCursor,
                                             PRESPsServiceReaderRW *readerRecord,
                                             REDAWorker *worker);
/* Opens the reader's record at readerCursor and deletes every query in
 * list order, stopping at the first failure ("!delete topic query", its
 * reason passed out). Returns: 1, or 0. */
int PRESPsService_destroyAllTopicQueriesWithCursor(PRESPsService *service, int *failReason,
                                                   REDACursor *readerCursor, REDAWorker *worker);
/* Gives the enabled query's queue a remote writer queue for every match
 * of the reader (object id readerOid) with the extra-channel and
 * compatible flags, each committed up to the sequence number after the
 * last one the reader's reliability service committed for that channel,
 * and chains each in its match's list. A queue without room is skipped
 * with a warning ("!get remoteWriterQueue"). Returns: 1, or 0 (logged)
 * with the queues made so far left chained for the caller to give back. */
int PRESService_createTopicQueryRemoteWriterQueues(PRESPsService *service, uint32_t readerOid,
                                                   PRESPsServiceReaderRW *readerRecord,
                                                   PRESTopicQuery *query, REDAWorker *worker);

#endif

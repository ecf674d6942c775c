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
 * - PsServiceTopicQueryRemote.cpp: the answering side's table "pres
 *   remote topicQuery" of the queries remote readers sent (assertion,
 *   removal, lookup, iteration, the dispatch state machine) and their
 *   reception and cancellation.
 * - PsServiceBuiltinChannelDispatch.cpp: the service's builtin channel
 *   dispatch, where received service requests arrive.
 * - PsServiceTopicQueryWriter.cpp: local writers answering (below).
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
 * queue node, linked in the reader's topicQueryQueues, is this module's:
 * it outlives the query while a loan of its queue is out (retired; the
 * last return deletes the queue and unlinks it) and is freed afterwards
 * (PRESPsService_releaseRetiredTopicQueryQueues). */
#ifndef PRESENTATION_PSSERVICETOPICQUERY_H
#define PRESENTATION_PSSERVICETOPICQUERY_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"

#include <cstdint>

/* What a topic query asks for: PRESTopicQuerySelection (PsServiceImpl.h,
 * where the remote queries' records keep one too). */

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

/* Frees the queue nodes of the reader's deleted queries whose last loan
 * came back (the loan's return deleted their queues). Called by every
 * topic query operation and when the reader's record is released.
 * Requires: the reader's record held. */
void PRESPsService_releaseRetiredTopicQueryQueues(PRESPsServiceReaderRW *reader);

/* ------------------------------------------------------------------------
 * Operations for a caller holding the reader's record through a cursor.
 * Requires: readerCursor positioned on the reader and readerRecord its
 * open read-write area; the reader table locked by the caller where the
 * reader's list of queries must not change under another thread. */

/* Gives query its queue (the reader's kind, identified by the query's
 * GUID), links it in the reader's topicQueryQueues, gives it the remote
 * writer queues of the reader's current topic-query channels and tells
 * the service's topic-query listener. A query already enabled is left as
 * it is (success): a second enable would give it a second queue; so is a
 * query of a reader not enabled yet (success), which the reader's
 * enabling enables.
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

/* ========================================================================
 * Remote topic queries (PsServiceTopicQueryRemote.cpp)
 *
 * The records of "pres remote topicQuery" live in the participant's table
 * area; the operations below lock the table through the worker's cursor
 * remoteTopicQueryCursor. Threads: the thread that delivers the builtin
 * service-request channel's samples (reception, cancellation) and the
 * matching code. */

/* Events of a remote query's dispatch state. */
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_EVENT_RECEIVED = 0;
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_EVENT_NEW_MATCH = 1;
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_EVENT_READER_CHANGE = 2;
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT = 3;
/* Its states: 0 not answered yet, 1 answered. */
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_STATE_COUNT = 2;

/* One entry of the state tables: the state to go to and whether the query
 * is to be answered (dispatched) now. */
struct PRESPsServiceRemoteTopicQueryTransition {
    int32_t newState;
    int32_t dispatch; /* boolean */
};
/* Indexed [state][event]. On sync: the writer side has seen the remote
 * reader announce the properties the query was made with; off sync it
 * has not, and nothing moves. */
extern const PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOnSync[PRES_REMOTE_TOPIC_QUERY_STATE_COUNT]
                                                         [PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT];
extern const PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOffSync[PRES_REMOTE_TOPIC_QUERY_STATE_COUNT]
                                                          [PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT];

/* Steps the dispatch state of record by event, with the querying remote
 * reader's property change epoch: the off-sync table when epoch is not 0
 * and below the record's sync sequence number, else the on-sync one. The
 * new state is stored in record. *out (may be NULL): the entry used. A
 * state or event out of range (a precondition failure, logged) keeps the
 * state and does not dispatch. Returns: the new state. */
int32_t PRESPsServiceRemoteTopicQueryState_getNextState(PRESPsServiceRemoteTopicQueryTransition *out,
                                                        PRESPsServiceRemoteTopicQueryRW *record,
                                                        int32_t event, int64_t epoch);

/* The table's comparisons: the key and the read-only area by GUID
 * (the querying reader's, for the read-only area); the read-write area
 * octet by octet. Returns: <0, 0 or >0. */
int PRESPsServiceRemoteTopicQueryKey_compare(const void *left, const void *right);
int PRESPsServiceRemoteTopicQueryRO_compare(const void *left, const void *right);
int PRESPsServiceRemoteTopicQueryRW_compare(const void *left, const void *right);
/* The table's printers: the label as "%s: " (when given), "NULL" for a
 * missing area. */
void PRESPsServiceRemoteTopicQueryRO_print(const void *area, const char *label, int indent);
void PRESPsServiceRemoteTopicQueryRW_print(const void *area, const char *label, int indent);
/* The table's record finalizer: finalizes the record's selection. */
void PRESPsService_remoteTopicQueryTableRecordFinalize(void *param, void *key, void *readOnly,
                                                       void *readWrite, REDAWorker *worker);

/* Inserts the remote query queryGuid (from the remote reader readerGuid,
 * carried by the service request requestHandle) with a copy of selection,
 * state 0 and syncSn. A query already known is left unchanged (logged at
 * local-status level) and succeeds. *recordOut (may be NULL): the
 * record's reference. *failReason (may be NULL): PRES_RETCODE_OK;
 * PRES_RETCODE_OUT_OF_RESOURCES when the table holds
 * remote_topic_query_allocation's maximum of records ("%s exceed maximum
 * count %d" with "pres remote topicQuery"); PRES_RETCODE_ERROR otherwise.
 * Returns: 1, or 0 (logged) with no record made. */
int PRESPsService_assertRemoteTopicQuery(PRESPsService *service, int *failReason,
                                         REDAWeakReference *recordOut,
                                         const PRESTopicQuerySelection *selection,
                                         const MIGRtpsGuid *queryGuid,
                                         const MIGRtpsGuid *readerGuid,
                                         const PRESInstanceHandle *requestHandle, int64_t syncSn,
                                         REDAWorker *worker);
/* Removes the remote query queryGuid. *foundOut: 1 when a record was
 * removed, 0 when there was none (a warning, "topic query does not
 * exist"). Returns: 1, or 0 (logged "!delete pres remote topicQuery")
 * when the table cannot be used. */
int PRESPsService_removeRemoteTopicQuery(PRESPsService *service, int *foundOut,
                                         const MIGRtpsGuid *queryGuid, REDAWorker *worker);
/* Finds the remote query queryGuid. *readerGuidOut and *selectionOut (each
 * may be NULL): the querying reader and the selection (its strings and
 * parameters shared with the record: valid while the cursor stays). The
 * cursor, still positioned (the read-write area open when the selection
 * was asked for), goes to the caller, who finishes it. Returns: 1, or 0
 * with *cursorOut NULL and nothing held when the query is unknown or the
 * table cannot be used (logged). */
int PRESPsService_lookupRemoteTopicQuery(PRESPsService *service,
                                         PRESTopicQuerySelection *selectionOut,
                                         MIGRtpsGuid *readerGuidOut, REDACursor **cursorOut,
                                         const MIGRtpsGuid *queryGuid, REDAWorker *worker);

/* Iteration over every remote query, in key order. The iterator is the
 * worker's cursor on the table, placed before the first record; NULL
 * (logged "!start") when it cannot start. next moves to the following
 * record (closing the read-write area the previous step opened) and gives
 * its key and read-only area (each out may be NULL); false at the end.
 * getQuery opens the current record's read-write area (false, logged
 * "!modify", when it cannot). finish ends the iteration (NULL ignored). */
typedef REDACursor PRESPsServiceRemoteTopicQueryIterator;
PRESPsServiceRemoteTopicQueryIterator *PRESPsService_getRemoteTopicQueryIterator(
    PRESPsService *service, REDAWorker *worker);
bool PRESPsServiceRemoteTopicQueryIterator_next(PRESPsServiceRemoteTopicQueryIterator *iterator,
                                                const MIGRtpsGuid **keyOut,
                                                const PRESPsServiceRemoteTopicQueryRO **readOnlyOut,
                                                REDAWorker *worker);
bool PRESPsServiceRemoteTopicQueryIterator_getQuery(PRESPsServiceRemoteTopicQueryIterator *iterator,
                                                    PRESPsServiceRemoteTopicQueryRW **readWriteOut);
void PRESPsServiceRemoteTopicQueryIterator_finish(PRESPsServiceRemoteTopicQueryIterator *iterator);

/* A received topic query in the presentation form of its service request
 * (what the topic-query channel's sample transformation makes). */
struct PRESPsServiceIncomingTopicQuery {
    PRESTopicQuerySelection selection; /* borrowed */
    MIGRtpsGuid topicQueryGuid;
    MIGRtpsGuid readerGuid;            /* the querying remote reader */
    PRESInstanceHandle requestHandle;  /* of the service request */
    int64_t syncSn;                    /* -1 when the sample carries no data */
};

/* Instance-state bit of a service request that is alive. */
constexpr int32_t PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE = 1;

/* Handles one received service-request sample in its presentation form,
 * with its sample information: from a writer of another participant than
 * the querying reader's (for a sample not alive, the reader of the stored
 * query of that GUID when there is one: a cancellation may carry no data),
 * dropped (a warning; success); not alive (disposed,
 * or without writers), the query is cancelled; alive without valid data,
 * nothing; alive with data, PRESPsService_dispatchTopicQueryOnReception.
 * Returns: 1, or 0 (logged "!cancel TopicQuery" or "!dispatch"). */
int PRESPsService_dispatchIncomingTopicQuery(PRESPsService *service, int *failReason,
                                             const PRESPsServiceIncomingTopicQuery *query,
                                             const PRESLoanedSampleInfo *info, REDAWorker *worker);

/* The builtin channels' topic names the dispatch below routes by. */
inline constexpr const char *PRES_SERVICE_REQUEST_CHANNEL_TOPIC_NAME = "DDSServiceRequest";
inline constexpr const char *PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME =
    "[ParticipantGenericMessage]";

/* The service's builtin channel dispatch (its slot 20,
 * PsServiceBuiltinChannelDispatch.cpp), called by the participant's
 * dispatch for every received builtin channel sample; sampleInfo is the
 * sample's PRESLoanedSampleInfo, value is not read. "DDSServiceRequest":
 * kind 1 (topic query) goes to PRESPsService_dispatchReceivedTopicQuerySample;
 * kind 2 (locator reachability), alive with data and with a locator ping
 * channel, to PRESPsService_dispatchLocatorReachability with the
 * forwarder's form (the sender's prefix, then at octet 16 the reachable
 * locators), the form returned after; any other kind is a warning. A
 * participant generic message alive with data fails loudly (its handlers
 * are not built); any other topic is a warning. failReason is only handed
 * on. Returns: 1 handled or ignored, 0 a dispatch failed ("Failed to
 * dispatch %s request"). */
int PRESPsService_dispatchBuiltinChannelSample(PRESService *service, int *failReason,
                                               const char *topicName, int32_t kind,
                                               uint64_t value, const void *sample,
                                               const void *sampleInfo, REDAWorker *worker);
/* One received topic-query service request: the forwarder lends its
 * presentation form (PRESPsServiceIncomingTopicQuery; "failed to transform
 * %s sample", 0), PRESPsService_dispatchIncomingTopicQuery handles it
 * with info, and the form goes back ("failed to return loan for %s
 * sample", 0). channelKind and unused are not read. Returns: 1, or 0. */
int PRESPsService_dispatchReceivedTopicQuerySample(PRESPsService *service, int *failReason,
                                                   const char *channelName, int32_t channelKind,
                                                   const void *unused, const void *sample,
                                                   const PRESLoanedSampleInfo *info,
                                                   REDAWorker *worker);

/* Stores the received query (PRESPsService_assertRemoteTopicQuery) and,
 * when its querying reader is known ("pres psRemoteReader"), steps its
 * dispatch state with event 0 and the reader's property change epoch. A
 * query of a reader not yet known waits (success); a reader table that
 * cannot be read fails the call, the record staying. When the state says
 * dispatch, the answer starts on every local writer matched with the
 * reader (PRESPsService_dispatchTopicQueryI); a failure there ("!dispatch
 * topic query") fails the call, the record staying. *failReason (may be
 * NULL): PRES_RETCODE_OK on success. Returns: 1, or 0 (logged). */
int PRESPsService_dispatchTopicQueryOnReception(PRESPsService *service, int *failReason,
                                                const PRESPsServiceIncomingTopicQuery *query,
                                                REDAWorker *worker);

/* Cancels the remote query queryGuid: removes its record, then every
 * enabled writer with topic query dispatch that accepted it lowers its
 * service-request-accepted current_count (its listener told), ends its
 * answers in progress and forgets the GUID. An unknown GUID is a success
 * with nothing done (*failReason keeps PRES_RETCODE_ERROR). *failReason
 * (may be NULL): PRES_RETCODE_OK once done. Returns: 1, or 0 (logged
 * "!remove remote topic query"; a writer that cannot be opened ends the
 * walk, "!get current writer"; a writer whose status finds no copy left
 * ends it too, *failReason PRES_RETCODE_OUT_OF_RESOURCES). */
int PRESPsService_cancelTopicQuery(PRESPsService *service, int *failReason,
                                   const MIGRtpsGuid *queryGuid, REDAWorker *worker);

/* ========================================================================
 * Local writers answering remote queries (PsServiceTopicQueryWriter.cpp).
 *
 * Design: a writer with topic query dispatch keeps the GUIDs of the
 * queries it accepted and one active node per answer in progress: the
 * query's GUID, the querying reader's GUID as an instance handle, the
 * filter policy compiled from the selection and a history query
 * iterator bounded at the history's last sample when the answer started.
 * Passes on the publisher's topic-query thread ("rTqd...") write each
 * node's next samples as historical samples (PRESPsWriter_
 * writeHistoricalWithCursor), paced by the writer's publication period
 * and samples per period. Threads: everything on a writer's side runs
 * with that writer's record open (its publisher's area); the matching
 * entry points are called by linking and match re-evaluation with the
 * writer's record open, the reception path on the receive thread opens
 * the writers itself. */

/* The writer-side bookkeeping of enabling: the pools (initial
 * initial_active_topic_queries nodes, at most max_active_topic_queries
 * when not negative) and empty lists. A made one is kept.
 * Returns: 1, or 0 (logged "!create"). */
int PRESPsWriter_initializeTopicQueries(PRESPsServiceWriterRW *writerRecord);
/* Ends every answer in progress and deletes the pools (the writer's
 * finalization). */
void PRESPsWriter_finalizeTopicQueries(PRESPsServiceWriterRW *writerRecord, REDAWorker *worker);
/* Takes a reference on the publisher's topic-query thread, starting it
 * on first use ("rTqd%03dp%di%u" or "rTqd%03d%xi%u", the publisher's
 * object id last), and keeps it in the writer's record.
 * Returns: 1, or 0 (logged "!create event generator"). */
int PRESPsWriter_shareTopicQueryThread(PRESPsService *service, PRESPsServiceWriterRW *writerRecord,
                                       PRESPsServiceWriterGroupRW *group, REDAWorker *worker);

/* Starts answering query queryGuid (selection from the querying reader
 * relatedReader, carried by request requestHandle) on the writer the
 * cursor stands on; writerRecord: the record when the caller has it
 * open, else NULL (opened and closed here). A writer not enabled, or
 * without topic query dispatch, does nothing (success). Otherwise the
 * GUID joins the accepted set (once), the service-request-accepted status
 * counts the request (every start) and its event is posted with a copy of
 * the status (no copy: *failReason OUT_OF_RESOURCES, the counts and the
 * GUID kept); a VOLATILE
 * writer stops there; else the filter is compiled, an active node added
 * and the writer's dispatch event posted to run at once.
 * failReason may be NULL.
 * Returns: 1 exactly when *failReason is PRES_RETCODE_OK; 0 logged. */
int PRESPsWriter_beginTopicQueryPublication(PRESPsService *service, REDACursor *writerCursor,
                                            PRESPsServiceWriterRW *writerRecord, int *failReason,
                                            const PRESTopicQuerySelection *selection,
                                            const MIGRtpsGuid *queryGuid,
                                            const MIGRtpsGuid *relatedReader,
                                            const PRESInstanceHandle *requestHandle,
                                            REDAWorker *worker);
/* Compiles selection for the writer's type: class, filter and registered
 * filter name all the selection's class ("DDSSQL" when it names none),
 * its expression and parameters. An empty expression filters nothing
 * (policy->doFilter 0, *propertyOut NULL). *propertyOut: the packed
 * property compiled from, which the filter may point into: the caller
 * keeps it as long as the policy and frees it
 * (JIXOsapiHeap_freeBufferNotAligned). Returns: 1, or 0 with *failReason
 * (the compile's code, or ERROR) and nothing kept. */
int PRESPsWriter_createContentFilterPolicyFromTopicQuery(PRESPsService *service,
                                                         PRESPsServiceWriterRW *writerRecord,
                                                         int *failReason,
                                                         PRESContentFilterPolicy *policy,
                                                         char **propertyOut,
                                                         const PRESTopicQuerySelection *selection,
                                                         REDAWorker *worker);
/* Appends an active node for queryGuid with policy and its packed
 * property (the node takes both) and a history iterator over the writer's
 * first session bounded now. Returns: 1, or 0 (logged; both stay the
 * caller's). */
int PRESPsWriter_addTopicQuery(PRESPsServiceWriterRW *writerRecord, const MIGRtpsGuid *queryGuid,
                               PRESContentFilterPolicy *policy, char *property,
                               const PRESInstanceHandle *relatedReaderHandle);
/* One publication pass over the active nodes (M max_active_topic_queries,
 * K nodes, S samples per period): N = M when 0 < M < K, else K; each of
 * the first N nodes (none when M is 0) writes at most max(S / N, 1)
 * samples (all when S < 0); a complete node is finalized; *moreWork is
 * set while a node has samples left or nodes wait behind the first M.
 * A node whose write fails steps back and waits for the next pass; a
 * node whose fetch fails after a written sample stays where its iteration
 * stopped and goes on from there in the next pass, the other nodes still
 * taking their turns. Requires: the record open through writerCursor.
 * Returns: 1, or 0 (*failReason ERROR) when such a fetch failed
 * ("!publish active topic queries"). */
int PRESPsWriter_publishActiveTopicQueries(PRESPsService *service, REDACursor *writerCursor,
                                           PRESPsServiceWriterRW *writerRecord, int *failReason,
                                           int *moreWork, REDAWorker *worker);
/* Ends every answer in progress (the filter policies finalized and the
 * uses of their filter types given back, nodes back to their pool). Returns: 1. */
int PRESPsWriter_cancelAllActiveTopicQueries(PRESPsServiceWriterRW *writerRecord,
                                             REDAWorker *worker);
/* Ends every answer in progress of queryGuid (none: no error).
 * Returns: 1. */
int PRESPsWriter_cancelActiveTopicQuery(PRESPsServiceWriterRW *writerRecord,
                                        const MIGRtpsGuid *queryGuid, REDAWorker *worker);

/* The reception path: starts the query on every local writer matched
 * with readerGuid and ready to talk to it; the first failure ends the
 * walk ("!dispatch topic query to writer"). Returns: 1, or 0. */
int PRESPsService_dispatchTopicQueryI(PRESPsService *service, int *failReason,
                                      const PRESTopicQuerySelection *selection,
                                      const MIGRtpsGuid *queryGuid, const MIGRtpsGuid *readerGuid,
                                      const PRESInstanceHandle *requestHandle, REDAWorker *worker);
/* The matching path for one local writer (record open through
 * writerCursor) and remote reader readerGuid whose property change epoch
 * is epoch: each stored query of that reader takes the state step with
 * event (1 new match, 2 reader change) and starts on the writer when the
 * step says so. A writer without topic query dispatch is only told
 * ("ignoring TopicQuery ..."). Failures are logged and the walk goes on.
 * Requires: the service's table area entered before the writer's (the
 * table locks of linking and re-evaluation hold it): the query records
 * live in it. Returns: 1, or 0 when the table cannot be walked. */
int PRESPsService_dispatchMatchingTopicQueries(PRESPsService *service, REDACursor *writerCursor,
                                               PRESPsServiceWriterRW *writerRecord,
                                               const MIGRtpsGuid *readerGuid, int32_t event,
                                               int64_t epoch, REDAWorker *worker);
int PRESPsService_dispatchTopicQueriesOnNewMatch(PRESPsService *service, REDACursor *writerCursor,
                                                 PRESPsServiceWriterRW *writerRecord,
                                                 const MIGRtpsGuid *readerGuid, int64_t epoch,
                                                 REDAWorker *worker);
int PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(PRESPsService *service,
                                                           REDACursor *writerCursor,
                                                           PRESPsServiceWriterRW *writerRecord,
                                                           const MIGRtpsGuid *readerGuid,
                                                           int64_t epoch, REDAWorker *worker);

/* The writers' part of cancelling queryGuid (PRESPsService_cancelTopicQuery).
 * Returns: 1, or 0 when a writer cannot be opened or its status event not
 * posted (logged; the walk ends there); *failReason (may be NULL) is then
 * PRES_RETCODE_OUT_OF_RESOURCES when no copy of a writer's status was left,
 * else left as it was. */
int PRESPsService_cancelTopicQueryOnWriters(PRESPsService *service, int *failReason,
                                            const MIGRtpsGuid *queryGuid, REDAWorker *worker);

/* The events: the writer's publication passes (on its publisher's
 * topic-query thread; a pass with more work runs again one publication
 * period later) and the service-request-accepted status delivery (on the
 * participant's event thread). Install points the latter's listener. */
int PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
/* Storage: the writer's weak reference (16 octets), then a copy of its
 * accepted status from PRESPsService_getServiceRequestAcceptedBuffer,
 * taken when the status changed. With the service and the writer enabled:
 * the writer's two change counts become 0 and the copy is offered to the
 * writer's, the publisher's, then the participant's listener; taken, the
 * status condition's 0x100000 pulses; else it is set and the writer's
 * change counts are the copy's again. The copy goes back to the writer's
 * pool. Returns: 0 (never rescheduled). */
int PRESPsService_onWriterServiceRequestAcceptedEvent(const JIXEventGeneratorListener *listener,
                                                      JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                      const JIXNtpTime *now, const JIXNtpTime *time,
                                                      const JIXNtpTime *snooze,
                                                      const void *storage, REDAWorker *worker);
/* Returns: a buffer for one copy of the writer's accepted status from the
 * writer's pool (made at enabling, initially 2, unbounded), or NULL.
 * Requires: the writer's record held. */
PRESServiceRequestAcceptedStatus *PRESPsService_getServiceRequestAcceptedBuffer(
    PRESPsServiceWriterRW *writerRecord);
void PRESPsService_installTopicQueryWriterListeners(PRESPsService *service);

#endif

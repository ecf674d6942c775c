/* PsServiceMatching: the building blocks every link, re-evaluation and
 * removal of a match between a local endpoint and a remote one uses.
 *
 * - Compatibility (PsServiceCompatibility.cpp): whether a writer's offer and
 *   a reader's request may talk, with the bookkeeping of the local
 *   endpoint's incompatible-QoS status; security attributes; the type
 *   behind the topic; partitions; the direct-communication rule of
 *   TRANSIENT and PERSISTENT readers; the usable locators of a remote
 *   endpoint.
 * - Writer-side filter indices (PsServiceFilterIndex.cpp): the small
 *   integer naming a filtered remote reader's bit in every sample's filter
 *   status, taken and given back under the writer's area.
 * - Content-filter matching (PsServiceContentFilter.cpp): which channels of
 *   a multi-channel writer can carry a filtered reader's data, which also
 *   decides whether the match is made.
 * - Matched and liveliness statuses (PsServiceMatchStatus.cpp): every
 *   change in the life of a match reported to the local endpoint's
 *   statuses, and the delivery of one status through the listener cascade
 *   (the endpoint's listener, its group's, the participant's), which the
 *   service's deferred notify events use too.
 * - The service's deferred events (PsServiceEvent.cpp): the storage of the
 *   thirteen event kinds, their handlers on the participant's event
 *   thread, and the listener cascade of an endpoint's pending statuses.
 *
 * The checks, filters and statuses allocate nothing and take no lock of
 * their own: they run with the caller's cursors, the match table lock and
 * the records' areas held (the filter index may grow the writer's filter
 * status). The event handlers take the cursors of their walks.
 *
 * Layer: presentation. Threads: the linking thread (a receive thread or the
 * participant's event thread) for the checks, filters and statuses, with
 * the caller's areas held; the event handlers on the participant's event
 * thread. Ownership: every record is the caller's. */
#ifndef PRESENTATION_PSSERVICEMATCHING_H
#define PRESENTATION_PSSERVICEMATCHING_H

#include "presentation/PsReaderWriter.h"
#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceProperty.h"
#include "presentation/WriterHistoryDriver.h"

#include "cdr/TypeObjectMember.h"
#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"
#include "netio/Locator.h"
#include "platform/Heap.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* ========================================================================
 * Locators of a remote endpoint (its discovery data as the checks read it
 * lies in PRESPsServiceRemoteWriterRO/RW and PRESPsServiceRemoteReaderRO/RW,
 * PsServiceImpl.h) */

/* One locator of a remote endpoint's list with its loss probability (0 for
 * a locator known reachable, 1 for one that is not). */
struct PRESPsServiceLocatorEntry {
    JIXNetioLocator locator;
    float lossProbability;
};

/* A remote endpoint's unicast or multicast locators. */
struct PRESPsServiceLocatorEntryList {
    int32_t count; /* entries in use, 0 to PRES_LOCATOR_LIST_MAX */
    PRESPsServiceLocatorEntry entries[PRES_LOCATOR_LIST_MAX];
};

/* A node of a formed locator list: the link, then a copy of the entry. */
struct PRESPsServiceLocatorNode {
    REDAInlineListNode node; /* first: the list links it */
    PRESPsServiceLocatorEntry entry;
};

/* ========================================================================
 * Compatibility */

/* Policy ids of the incompatible-QoS status, in the order of the checks. */
constexpr int32_t PRES_QOS_POLICY_ID_DURABILITY = 2;
constexpr int32_t PRES_QOS_POLICY_ID_PRESENTATION = 3;
constexpr int32_t PRES_QOS_POLICY_ID_DEADLINE = 4;
constexpr int32_t PRES_QOS_POLICY_ID_LATENCY_BUDGET = 5;
constexpr int32_t PRES_QOS_POLICY_ID_OWNERSHIP = 6;
constexpr int32_t PRES_QOS_POLICY_ID_LIVELINESS = 8;
constexpr int32_t PRES_QOS_POLICY_ID_RELIABILITY = 11;
constexpr int32_t PRES_QOS_POLICY_ID_DESTINATION_ORDER = 12;

/* Warnings of the checks (formats in PsServiceCompatibility.cpp). */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_QOS_dd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_APP_ACK_dd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_OWNERSHIP_QOS_dd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_PRESENTATION_QOS_dddddd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_LIVELINESS_QOS_dxxdxx;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DURABILITY_QOS_dd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DEADLINE_QOS_xxxx;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_LATENCY_BUDGET_QOS_xxxx;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DESTINATION_ORDER_QOS_dd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_SECURITY_sxxxxdxxxxd;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LOCATOR_LIST_FULL_d;

/* Fills the eight policy ids of a new endpoint's incompatible-QoS status
 * in check order (11, 6, 3, 8, 2, 4, 5, 12) and zeroes everything else. */
void PRESPsService_initializeIncompatibleQosStatus(PRESIncompatibleQosStatus *status);

/* Security attribute bits: payload protection, and submessage or payload
 * protection. */
constexpr uint32_t PRES_PS_SECURITY_PAYLOAD_PROTECTION_BITS = 0x18;
constexpr uint32_t PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS = 0x1c;

/* Whether a local writer's offer and a remote reader's request may talk:
 * nine QoS rules, then security, each evaluated (a failure does not stop
 * the later ones). A failing QoS rule logs its warning under this
 * operation's name, sets status->lastPolicyId to its policy id and adds 1
 * to that policy's count; after the rules a refused pair adds 1 to
 * totalCount and totalCountChange; a compatible pair leaves status as it
 * was. The writer's values come from writer->qos, its GUID from its handle;
 * the reader's from remoteRO, deadline and latency budget from remoteRW.
 * status is the caller's working copy. Returns: true when compatible. */
bool PRESPsService_isLocalWriterRemoteReaderCompatible(PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceWriterRW *writer,
                                                       const MIGRtpsGuid *remoteReaderGuid,
                                                       const PRESPsServiceRemoteReaderRO *remoteRO,
                                                       const PRESPsServiceRemoteReaderRW *remoteRW);
/* The reader-side twin: the writer's values from the remote data, the
 * reader's from reader->qos and its security mask and GUID. */
bool PRESPsService_isRemoteWriterLocalReaderCompatible(PRESIncompatibleQosStatus *status,
                                                       const MIGRtpsGuid *remoteWriterGuid,
                                                       const PRESPsServiceRemoteWriterRO *remoteRO,
                                                       const PRESPsServiceRemoteWriterRW *remoteRW,
                                                       const PRESPsServiceReaderRW *reader);

/* Security attribute masks: a negative mask (either side) passes; a
 * payload-protection bit (0x18) on one side only fails; a writer without
 * any of 0x1c with a reader with one fails. Each failure logs
 * "incompatible security.%s: ..." under context. Returns: true when
 * compatible. */
bool PRESPsService_isWriterReaderSecurityCompatible(uint32_t writerMask, uint32_t readerMask,
                                                    const MIGRtpsGuid *writerGuid,
                                                    const MIGRtpsGuid *readerGuid,
                                                    const char *context);

/* True when reference names a record: its manager is set and its epoch is
 * not -1. */
bool PRESPsService_isValidReference(const REDAWeakReference *reference);

/* Whether the types behind two endpoints match: with both TypeObject
 * references valid, PRESParticipant_compareTypeObjects with the reader's
 * first (localIsReader says which), assignability under kind 1, equality
 * under 0; otherwise the type names of the topic-type records, different
 * names printing the type-name warning. typeConsistencyKind is the
 * reader's; property the local endpoint's (NULL: defaults). Cursors may be
 * NULL. Returns: true when they match. */
bool PRESPsService_matchTopics(PRESPsService *service, const REDAWeakReference *remoteTopicType,
                               const REDAWeakReference *remoteTypeObject,
                               const REDAWeakReference *localTopicType,
                               const REDAWeakReference *localTypeObject,
                               int32_t typeConsistencyKind,
                               const JIXCdrTypeObjectAssignabilityProperty *property,
                               int localIsReader, REDACursor *topicTypeCursor,
                               REDACursor *typeObjectCursor, REDAWorker *worker);

/* With the warning bit of PRESLog_g_instrumentationMask set (else nothing
 * at all): copies the local record's topic and type names and the remote
 * record's type name into 256-character buffers ("!get %s" with "type
 * name" and stop when one fails), then, with the service submodule on,
 * prints "%s: type names for topic '%s' do not match ('%s', '%s') and type
 * information is not available\n" through JIXLog_debug. */
void PRESPsService_printTypeNameInequalityWarning(PRESPsService *service,
                                                  const REDAWeakReference *remoteTopicType,
                                                  const REDAWeakReference *localTopicType,
                                                  REDACursor *cursor, const char *context,
                                                  REDAWorker *worker);

/* Partitions: neither reference valid matches; otherwise the partition
 * table decides with separator ','. Returns: true when they match. */
bool PRESPsService_hasMatchingPartition(PRESPsService *service, const REDAWeakReference *a,
                                        const REDAWeakReference *b, REDAWorker *worker);

/* Whether a local reader may take data directly from a remote writer: yes
 * when its direct-communication flag is set, either side is a persistence
 * service (kind 1), or its durability is neither TRANSIENT (2) nor
 * PERSISTENT (3); else by the writer's product version: major above 5 no,
 * 5 only with minor 0 or less, below 5 yes. */
bool PRESPsService_allowDirectCommunicationWithReader(const PRESPsServiceReaderRW *reader,
                                                      const PRESPsServiceRemoteWriterRO *remoteWriter);
/* The writer-side twin, by the remote reader's flag, either side's service
 * kind and the remote reader's durability; no version is consulted. */
bool PRESPsService_allowDirectCommunicationWithWriter(const PRESPsServiceWriterRW *writer,
                                                      const PRESPsServiceRemoteReaderRO *remoteReader);

/* Empties list, then puts every entry of entries whose loss probability is
 * below 1.0 into nodes[*used] and links it at the front of list (so the
 * list holds the usable locators in reverse order), raising *used. Stops
 * with a warning when *used reaches capacity: the counts come from peers'
 * discovery data. */
void PRESPsService_formLocatorList(REDAInlineList *list, PRESPsServiceLocatorNode *nodes,
                                   int32_t capacity, int32_t *used,
                                   const PRESPsServiceLocatorEntryList *entries);

/* ========================================================================
 * Writer-side filter indices */

/* No filter index, everywhere: a match without one, a failed allocation. */
constexpr int32_t PRES_PS_SERVICE_FILTER_INDEX_NONE =
    static_cast<int32_t>(PRES_PS_SERVICE_NO_FILTER_INDEX);
/* The largest capacity the filter status may grow to. */
constexpr uint32_t PRES_PS_SERVICE_FILTER_CAPACITY_MAX = 0x7ffffffd;
/* max_remote_reader_filters that means unlimited. */
constexpr int32_t PRES_PS_SERVICE_FILTERS_UNLIMITED = -1;
/* The history QoS's refilter kinds, as the service keeps them (the
 * history driver numbers them otherwise:
 * PRESPsService_toDriverRefilterKind converts). */
constexpr int32_t PRES_PS_REFILTER_ALL = 0;
constexpr int32_t PRES_PS_REFILTER_NONE = 1;
constexpr int32_t PRES_PS_REFILTER_ON_DEMAND = 2;

/* The history driver's refilter kind of the service's kind; an unknown
 * kind stays as it is. */
int32_t PRESPsService_toDriverRefilterKind(int32_t refilter);

/* Assigns the lowest free filter index of writer to a new filtered match
 * and prepares the stored samples for it. With none free: a limited
 * max_remote_reader_filters fails; an unlimited one grows the capacity by
 * the allocation step (writerResourceLimits.serviceLimit2, the value
 * before max_remote_reader_filters) up to 0x7ffffffd and tries again. The
 * index's status bit is cleared, the assigned count raised, and the
 * history's live sessions refiltered (PRESPsService_refilterLiveSessions):
 * with matchFilter (the match's content filter in the history's form)
 * under refilter ALL with a limited maximum, else with none, which marks
 * the index not evaluated (the refilter's result is ignored).
 * Requires: the writer's record open for modification.
 * Returns: 1 with *indexOut the index, or 0 with *indexOut
 * PRES_PS_SERVICE_FILTER_INDEX_NONE (also when the status cannot grow for
 * lack of memory). */
int PRESPsService_getFilterIndex(PRESPsServiceWriterRW *writer,
                                 const PRESWriterHistoryDriverFilter *matchFilter,
                                 int32_t *indexOut);
/* Refilters the stored samples of every live-data session of writer's
 * history (each channel's; not the topic-query answers') for index:
 * with filter they are evaluated for it, without one marked not
 * evaluated (PRESWriterHistoryDriver_refilter; its result is ignored).
 * Nothing without a history driver. */
void PRESPsService_refilterLiveSessions(PRESPsServiceWriterRW *writer, int32_t index,
                                        const PRESWriterHistoryDriverFilter *filter);
/* Gives index back: sets its state bit (free) and lowers the assigned
 * count; the status bit is left. PRES_PS_SERVICE_FILTER_INDEX_NONE, and an
 * index already free (a write gave a vanished reader's back), change
 * nothing. Requires: the writer's record open for modification. */
void PRESPsService_freeFilterIndex(PRESPsServiceWriterRW *writer, int32_t index);

/* ------------------------------------------------------------------------
 * The filtered records of writer-side filtering */

/* What a content filter type's writer attach is told: the initial, maximal
 * and incremental counts of the remote reader allocation, then the
 * writer's max_remote_reader_filters. */
struct PRESPsServiceFilterWriterAttachSizing {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
    int32_t maxRemoteReaderFilters;
};
/* The writer attach operation of a content filter type (its writerAttach
 * slot): returns the writer's attachment data; *error not 0 on failure. */
typedef void *(*PRESPsServiceFilterWriterAttachFunction)(
    void *filterObject, const PRESPsServiceFilterWriterAttachSizing *sizing, int32_t *error);

/* What a content filter type's writer compile reports about one reader's
 * filter: it reads key fields only; the type evaluates this reader itself
 * (its writer evaluate names the reader when the sample passes). */
struct PRESPsServiceFilterWriterCompileFlags {
    int32_t keyOnly;
    int32_t writerSideOptimizable;
};
/* The writer-side operations of a content filter type (its writerCompile,
 * writerEvaluate, writerFinalize and writerReturnLoan slots). The cookie
 * names a reader to the type: the 16 octets of the reader's match record
 * reference (a REDAWeakReference). writerCompile sets *status (0 compiled,
 * else the error) and *flags; parameters are parameterCount NUL-terminated
 * strings, packed. writerEvaluate returns the cookies of the readers the
 * sample passes (NULL on failure), handed back through writerReturnLoan;
 * serialized is 1 when sample is a JIXCdrStream. writerFinalize forgets a
 * reader. */
typedef void (*PRESPsServiceFilterWriterCompileFunction)(
    void *filterObject, void *attachment, PRESPsServiceFilterWriterCompileFlags *flags,
    const char *expression, const char *parameters, int32_t parameterCount, void *typeCode,
    const char *typeName, const void *cookie, int32_t *status);
typedef PRESDDSSequence *(*PRESPsServiceFilterWriterEvaluateFunction)(
    void *filterObject, void *attachment, const void *sample, const PRESFilterSampleInfo *info,
    int32_t serialized);
typedef void (*PRESPsServiceFilterWriterFinalizeFunction)(void *filterObject, void *attachment,
                                                          const void *cookie);
typedef void (*PRESPsServiceFilterWriterReturnLoanFunction)(void *filterObject, void *attachment,
                                                            PRESDDSSequence *cookies);

/* The writer's own compile of a filtered reader's filter, when the
 * writer's "dds.data_writer.enable_filter_optimization" setting is on:
 * the writer's "pres filtered type writer" record of the reader's filter
 * class is found or made (its reference kept in match; the record of
 * another class match kept has its type forget the reader first, by its
 * writer finalize) and the type's
 * writer compile run with cookie matchWR. A compile error logs "content
 * filter compile error %d". Requires: the writer's record open.
 * Returns: the writer-compiled flag (1 only when compiled and the type
 * evaluates the reader itself); *compiledOut 1 when the compile ran
 * (whatever its result), *keyOnlyOut (when not NULL) its key-only flag. */
int PRESPsService_compileFilterForWriter(PRESPsService *service, int *compiledOut,
                                         int *keyOnlyOut, PRESPsServiceMatchingRW *match,
                                         const REDAWeakReference *matchWR,
                                         const PRESPsServiceWriterRW *writer,
                                         const PRESPsServiceEndpointKey *writerKey,
                                         const PRESContentFilterProperty *readerFilter,
                                         REDAWorker *worker);
/* Undoes the writer's compile of match's reader (cookie matchWR): the
 * writer finalize of the "pres filtered type writer" record match keeps
 * (when it is still there), and match keeps no reference to it. */
void PRESPsService_finalizeFilterForWriter(PRESPsService *service, PRESPsServiceMatchingRW *match,
                                           const REDAWeakReference *matchWR, REDAWorker *worker);
/* PRESPsService_finalizeFilterForWriter for the match open for
 * modification on matchCursor, whose reference is the cookie. Nothing is
 * done when match keeps no filtered type writer record. Returns: 0 when
 * the match's reference cannot be had (logged under context; match then
 * keeps its reference), else 1. */
int PRESPsService_finalizeFilterForWriterAtCursor(PRESPsService *service, REDACursor *matchCursor,
                                                  PRESPsServiceMatchingRW *match,
                                                  const char *context, REDAWorker *worker);

/* Finds or creates the "pres filtered type writer" record of the writer
 * (key writerKey) and the content filter class className, copying its
 * read-only area into *roOut and its reference into *wrOut (when not
 * NULL). A class not registered logs "content filter type %s is not
 * registered" (warning); a class without writer attach, or whose attach
 * reports an error, fails without a message. Returns: 1, or 0. */
int PRESPsService_assertFilteredTypeWriterRecord(PRESPsService *service,
                                                 PRESPsServiceFilteredTypeWriterRO *roOut,
                                                 REDAWeakReference *wrOut,
                                                 const PRESPsServiceWriterRW *writer,
                                                 const PRESPsServiceEndpointKey *writerKey,
                                                 const char *className, REDAWorker *worker);
/* Creates the "pres filtered writer remote reader" record of a pair, its
 * read-write area opened inside recordEA (the writer record's area). The
 * writer's records that name filterIndex for a remote reader or match that
 * is gone are removed first; an existing record of the pair then fails
 * with "%s already created". With keyOnly the record keeps its own
 * reference. Returns: 1, or 0. */
int PRESPsService_assertFilteredwrrRecord(PRESPsService *service,
                                          const PRESPsServiceEndpointKey *writerKey,
                                          const REDAWeakReference *remoteReader,
                                          const REDAWeakReference *match, int32_t filterIndex,
                                          REDAExclusiveArea *recordEA, int keyOnly,
                                          int writerCompiled, int remoteReaderReliable,
                                          REDAWorker *worker);
/* Removes the writer's record of remoteReader, its filter index into
 * *indexOut (when not NULL; PRES_PS_SERVICE_FILTER_INDEX_NONE when there is
 * none); no record is a success. The caller gives the index back with
 * PRESPsService_freeFilterIndex. Returns: 1, or 0 (logged). */
int PRESPsService_removeFilteredwrrRecord(PRESPsService *service,
                                          const PRESPsServiceEndpointKey *writerKey,
                                          const REDAWeakReference *remoteReader,
                                          int32_t *indexOut, REDAWorker *worker);
/* Removes every filtered record of the writer (no index is returned).
 * Returns: 1, or 0 at the first failed removal (logged). */
int PRESPsService_removeAllFilteredwrrRecords(PRESPsService *service,
                                              const PRESPsServiceEndpointKey *writerKey,
                                              REDAWorker *worker);

/* Positions cursor (started on "pres filtered writer remote reader") on
 * the first record at or after *from whose writer is from->writer and whose
 * first read-only reference is remoteReader. Returns: true when found. */
bool PRESPsService_gotoFilteredRecordOfReader(REDACursor *cursor,
                                              const PRESPsServiceFilteredKey *from,
                                              const REDAWeakReference *remoteReader);

/* ========================================================================
 * Content-filter matching */

/* A match's locator filter match status (PRESPsServiceLocatorFilterMatchStatus)
 * is declared with the match records in PsServiceImpl.h. */

/* Results of PRESPsService_hasMatchingFilter; callers take every non-zero
 * one as a match. */
constexpr int PRES_PS_SERVICE_FILTER_NO_MATCH = 0;
constexpr int PRES_PS_SERVICE_FILTER_NO_CHANNELS = 1;       /* writer without channels */
constexpr int PRES_PS_SERVICE_FILTER_NO_EXPRESSION = 2;     /* reader without filter */
constexpr int PRES_PS_SERVICE_FILTER_CHANNELS_MATCH = 3;    /* status filled, one matches */
constexpr int PRES_PS_SERVICE_FILTER_DIFFERENT_CLASSES = 4; /* status untouched */

extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_FILTERS;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_SESSION_ACTIVITY_ds;

/* Whether a writer's channels (locatorFilter, NULL: none) and a reader's
 * content filter (NULL: none) leave something to send: 1 no channel; 2 no
 * reader expression (the status buffer goes back to the pool); 4 the
 * writer's filter name and the reader's class differ; else status gets one
 * entry per channel (an empty or unset expression on either side matches,
 * else the two must intersect with ' ' as separator) and 3 when one
 * matches. 0 (logged "no intersection of writer filter and reader
 * filter") when none does, or when the status buffer cannot be got or
 * given back (logged). */
int PRESPsService_hasMatchingFilter(PRESPsService *service,
                                    const PRESLocatorFilterQosProperty *locatorFilter,
                                    const PRESContentFilterProperty *readerFilter,
                                    PRESPsServiceLocatorFilterMatchStatus *status);
/* An empty reader expression intersects; else REDAString_hasIntersectingFilter
 * with the reader's parameters. */
bool PRESPsService_hasIntersectingFilter(const char *writerExpression,
                                         const char *readerExpression, char separator,
                                         const PRESContentFilterProperty *readerFilter);

/* ========================================================================
 * Matched and liveliness statuses */

/* Transitions of a match. */
enum PRESPsServiceLivelinessTransition {
    PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE = 0,      /* a new match: count up, alive up */
    PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE = 1,   /* alive up, not alive down */
    PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED = 2,  /* count down, alive down */
    PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE = 3, /* alive down, not alive up */
    PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED = 4 /* count down, not alive down */
};

/* Applies transition to status: 0 and 1 raise the alive count (1 also
 * lowers the not alive count), 4 lowers the not alive count, any other
 * lowers the alive count (3 also raises the not alive count), each with its
 * change count; the last handle becomes remoteGuid. */
void PRESPsService_updateLivelinessChangedStatus(PRESLivelinessChangedStatus *status,
                                                 const MIGRtpsGuid *remoteGuid, int transition);

/* Reports transition of a match between a local writer and a remote
 * reader: publication matched on 0 (counts up) and on 2 and 4 (current
 * count down), the writer-side liveliness changed status only for a
 * reliable remote reader; each change is delivered as below.
 * Requires: the writer's record open for modification (its group's area
 * held); the application's listeners are called from there. */
void PRESPsService_changeWriterLivelinessStatus(PRESPsService *service,
                                                PRESPsServiceWriterRW *writer,
                                                const MIGRtpsGuid *remoteReaderGuid, int reliable,
                                                int transition, REDAWorker *worker);
/* The reader-side twin: subscription matched on 0, 2 and 4, the liveliness
 * changed status always. */
void PRESPsService_changeReaderLivelinessStatus(PRESPsService *service,
                                                PRESPsServiceReaderRW *reader,
                                                const MIGRtpsGuid *remoteWriterGuid,
                                                int transition, REDAWorker *worker);

/* Delivers one status of an endpoint whose record is open: copies it, sets
 * its change counts to 0 in the record, and offers the copy to the
 * endpoint's listener, the group's, then the participant's (never for
 * readers of kinds 60 and 61). A level whose mask has the bit takes it
 * when its listener has the slot; without a listener it stops the walk
 * untaken; a listener without an operation for the status passes it on as
 * if its mask lacked the bit. Taken: the status's bits are reset on the
 * status condition, which is pulsed, and the listener is called at once or,
 * under a holder of the record (PRESPsServiceHeldStatusCalls), once the
 * caller has closed it. Not taken: it is set and the change counts are
 * put back. Returns: true when taken. */
bool PRESPsService_deliverReaderStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                       PRESPsReaderStatusKind kind, REDAWorker *worker);
/* Delivers DATA_ON_READERS, else DATA_AVAILABLE, of a reader whose record
 * the caller has released, its subscriber's area still held, by the cascade (subscriber, participant; then reader, subscriber,
 * participant), not gated by the pending flags: data on readers taken
 * leaves the reader pending, data available taken neither, none both; the
 * reader's 0x80 and the subscriber's 0x4 pulse when taken, else are set. */
void PRESPsService_deliverDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                        REDAWorker *worker);
bool PRESPsService_deliverWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       PRESPsWriterStatusKind kind, REDAWorker *worker);
/* Offers record, a status of kind's layout that the caller keeps, through
 * the writer's cascade as PRESPsService_deliverWriterStatus does, without
 * touching the writer's record or its status condition; the call is made
 * on a copy, kept as a delivery's is by a holder covering the record.
 * Returns: true when a listener took it. */
bool PRESPsService_offerWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                     PRESPsWriterStatusKind kind, const void *record,
                                     REDAWorker *worker);

/* A list whose first Inline items are kept in the object itself, so that
 * that many need no memory; more go to an array from the heap, grown by
 * doubling. clear() empties it and keeps the array for the next items.
 * Threads: the caller's. */
template <typename T, int32_t Inline>
class PRESPsServiceSpareList {
public:
    PRESPsServiceSpareList() = default;
    PRESPsServiceSpareList(const PRESPsServiceSpareList &) = delete;
    PRESPsServiceSpareList &operator=(const PRESPsServiceSpareList &) = delete;
    ~PRESPsServiceSpareList()
    {
        if (more_ != nullptr) JIXOsapiHeap_freeArray(more_);
    }

    /* Keeps item after the others. Returns: false when the heap array
     * cannot grow for it (the item is not kept; the caller logs it). */
    bool add(const T &item)
    {
        if (count_ >= Inline && count_ - Inline == capacity_ && !grow()) return false;
        at(count_++) = item;
        return true;
    }

    T &at(int32_t i) { return i < Inline ? inline_[i] : more_[i - Inline]; }
    const T &at(int32_t i) const { return i < Inline ? inline_[i] : more_[i - Inline]; }

    /* Returns: the number of items kept. */
    int32_t count() const { return count_; }

    void clear() { count_ = 0; }

private:
    bool grow()
    {
        const int32_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
        T *more = more_;
        if (more_ == nullptr ? JIXOsapiHeap_allocateArray(&more, capacity, T) == nullptr
                             : JIXOsapiHeap_reallocateArray(&more, capacity, T) == nullptr) {
            return false;
        }
        more_ = more;
        capacity_ = capacity;
        return true;
    }

    T inline_[Inline];     /* the first items */
    T *more_ = nullptr;    /* the items after them; owned, from the heap */
    int32_t count_ = 0;    /* items kept, both places */
    int32_t capacity_ = 0; /* items more_ can hold */
};

/* The listener calls of the statuses delivered on an endpoint's record
 * while the caller holds it open for modification, kept until the caller
 * has closed the record: a listener may then call back into its endpoint
 * (read or clear its statuses, set its listener, write). The delivery
 * still copies and clears the counts and resets and pulses the status
 * condition with the record open; only the call waits, and the calls keep
 * their order and copies. A holder is installed for the caller's thread
 * while it lives (the innermost one counts); a delivery it does not cover
 * calls at once. The first PRES_PS_SERVICE_HELD_STATUS_CALLS_INLINE calls
 * are kept in the object itself, so that a walk making that many needs no
 * memory; more go to a list from the heap. A call the list cannot grow for
 * is not made (logged): made at once it would run the listener inside the
 * caller's walk; its status is left as one no listener took (set on the
 * status condition, its change counts kept for the next read). Threads:
 * the caller's.
 *
 * Two kinds: a holder of one record covers the record given to cover()
 * and its caller makes the calls on its own cursor (runClosing,
 * runReopening); a holder of every record (made with EVERY_RECORD) is for
 * a caller whose cursors stand on several endpoints' records and on this
 * worker's cursors the listener's calls would start again: its calls are
 * made by runReopened, or when it ends, after the caller's cursors are
 * finished, each on its endpoint's record found again by reference (an
 * endpoint gone or destroyed meanwhile is not called). A holder of every
 * record made while another is installed leaves its calls to that one. */
constexpr int32_t PRES_PS_SERVICE_HELD_STATUS_CALLS_INLINE = 8;
/* Room for a kept copy of any status record. */
constexpr size_t PRES_PS_SERVICE_HELD_STATUS_COPY_SIZE = 128;
class PRESPsServiceHeldStatusCalls {
public:
    enum Every { EVERY_RECORD };

    /* A holder of one record. Ownership: borrows worker, the caller's, for
     * the calls. */
    explicit PRESPsServiceHeldStatusCalls(REDAWorker *worker);
    /* A holder of every record. */
    PRESPsServiceHeldStatusCalls(Every, REDAWorker *worker);
    PRESPsServiceHeldStatusCalls(const PRESPsServiceHeldStatusCalls &) = delete;
    PRESPsServiceHeldStatusCalls &operator=(const PRESPsServiceHeldStatusCalls &) = delete;
    /* Makes the calls still kept (none when the caller ran them) and
     * uninstalls the holder. */
    ~PRESPsServiceHeldStatusCalls();

    /* Holds back the deliveries on record (an endpoint's read-write area)
     * from now on. */
    void cover(const void *record) { record_ = record; }

    /* Closes the read-write area cursor holds open on the covered record,
     * keeping the record's area entered, makes the kept calls in order and
     * leaves the area again. The cursor stays on the record. */
    void runClosing(REDACursor *cursor);

    /* The same, and opens the read-write area on cursor again before the
     * area is left, for a caller that goes on with the record. Returns: the
     * read-write area, or NULL when it cannot be opened again (the caller
     * logs it). */
    void *runReopening(REDACursor *cursor);

    /* Makes the kept calls in order; the caller has closed the record and
     * holds its area. */
    void run();

    /* Makes the kept calls in order, each with its endpoint's record found
     * again and its area held; the caller has finished its cursors. */
    void runReopened();

    /* Returns: the number of calls kept. */
    int32_t count() const { return calls_.count(); }

    /* One kept call. */
    struct Call {
        bool writer;                /* a writer's status, else a reader's */
        int kind;                   /* its PRESPsWriterStatusKind or PRESPsReaderStatusKind */
        void *listener;             /* the listener record that takes it; not owned */
        void *entity;               /* the PRESPsWriter or PRESPsReader; not owned */
        PRESPsService *service;     /* the endpoint's; not owned */
        REDAWeakReference endpoint; /* the endpoint's record */
        alignas(8) unsigned char copy[PRES_PS_SERVICE_HELD_STATUS_COPY_SIZE]; /* as delivered */
    };

    /* What hold did with a call. */
    enum Kept {
        NOT_COVERED, /* no holder covers the record: the caller calls at once */
        KEPT,        /* the holder makes the call */
        NO_ROOM      /* the holder could not keep it (logged): the caller
                      * leaves the status untaken */
    };

    /* Keeps call, a delivery on record, in the thread's innermost holder. */
    static Kept hold(const void *record, const Call &call);

private:
    REDAWorker *worker_;                  /* not owned */
    PRESPsServiceHeldStatusCalls *outer_; /* the holder installed before; not owned */
    bool every_ = false;                  /* a holder of every record */
    bool installed_ = true;               /* false: its calls go to outer_ */
    bool calling_ = false;                /* making the kept calls: keeps no more */
    const void *record_ = nullptr;        /* the covered record; not owned */
    PRESPsServiceSpareList<Call, PRES_PS_SERVICE_HELD_STATUS_CALLS_INLINE> calls_; /* kept */
};

/* The service's new- and deleted-pair reports of one link or modify
 * call, kept while its walk runs and told once the walk's cursors are
 * closed: a listener may call back into the service (walk an endpoint's
 * matches on this worker's own cursors) without cutting the walk short or
 * leaving an area entered. The first PRES_PS_SERVICE_PAIR_REPORTS_INLINE
 * reports are kept in the object itself, so that a walk of that many pairs
 * needs no memory; more go to a list from the heap. A report the list
 * cannot grow for is dropped (logged under context): told at once it would
 * run the listener inside the walk. Threads: the caller's. */
constexpr int32_t PRES_PS_SERVICE_PAIR_REPORTS_INLINE = 8;
class PRESPsServicePairReports {
public:
    explicit PRESPsServicePairReports(const char *context) : context_(context) {}
    PRESPsServicePairReports(const PRESPsServicePairReports &) = delete;
    PRESPsServicePairReports &operator=(const PRESPsServicePairReports &) = delete;

    /* Keeps a report of the pair (local endpoint, remote endpoint). */
    void add(bool created, const MIGRtpsGuid &local, const MIGRtpsGuid &remote)
    {
        if (!reports_.add({created, local, remote})) {
            PRESPsService_logError(context_, &JIX_LOG_CREATION_FAILURE_s, "pair report");
        }
    }

    /* Tells every kept report, in the order they were kept. */
    void tellAll(const PRESPsServiceStatusListener &l, REDAWorker *worker) const
    {
        for (int32_t i = 0; i < reports_.count(); ++i) tell(l, reports_.at(i), worker);
    }

private:
    struct Report {
        bool created;
        MIGRtpsGuid local;
        MIGRtpsGuid remote;
    };

    static void tell(const PRESPsServiceStatusListener &l, const Report &r, REDAWorker *worker)
    {
        auto *call = r.created ? l.onNewMatchingPair : l.onDeletedMatchingPair;
        if (call != nullptr) call(l.param, &r.local, &r.remote, worker);
    }

    const char *context_;
    PRESPsServiceSpareList<Report, PRES_PS_SERVICE_PAIR_REPORTS_INLINE> reports_; /* kept */
};

/* Runs link(reports), whose cursors are finished when it returns, under a
 * holder of every record's status calls, then makes the calls held and
 * tells the pairs reported, in that order (a link's listeners run once its
 * cursors are finished). Returns: what link returns. Ownership: borrows
 * context (the reports' failure lines) for the call. */
template <typename Link>
int PRESPsService_tellPairsAfterCursors(PRESPsService *service, const char *context,
                                        REDAWorker *worker, Link link)
{
    PRESPsServicePairReports reports(context);
    PRESPsServiceHeldStatusCalls held(PRESPsServiceHeldStatusCalls::EVERY_RECORD, worker);
    const int result = link(&reports);
    held.runReopened();
    reports.tellAll(service->statusListener, worker);
    return result;
}

/* ========================================================================
 * Deferred events of the service */

/* Link events, the modify-local and modify-remote events. */
struct PRESPsServiceEndpointEventStorage {
    REDAWeakReference record;
    uint32_t objectId; /* low 8 bits: the entity kind */
};
/* The remove-remote event. */
struct PRESPsServiceRemoveRemoteEventStorage {
    MIGRtpsGuid guid;
    uint32_t objectId;
    int32_t count; /* n: the group virtual writers oid + 256 i */
    int32_t scope; /* 2: group access scope */
};
/* The remove-matching event: the poster's 16 octets and selector. */
struct PRESPsServiceRemoveMatchingEventStorage {
    uint8_t remote[16];
    uint32_t selector;
};
/* The notify-readers event: the subscriber. */
struct PRESPsServiceNotifyReadersEventStorage {
    REDAWeakReference group;
};
/* The find-minimum event's storage is PRESPsServiceRecomputeEventStorage
 * (PsServiceActivity.h). */
/* Endpoint and group notify events. */
struct PRESPsServiceNotifyEventStorage {
    REDAWeakReference record;
    PRESStatusMask mask;
};
/* The service notify event. */
struct PRESPsServiceNotifyServiceEventStorage {
    PRESStatusMask mask;
};

/* Fraction added to now when a link event waits for the participant's
 * post-enable step (about 10 ms). */
constexpr uint32_t PRES_PS_SERVICE_LINK_RETRY_FRACTION = 43000000u;

/* The next try of a failed link event whose snooze is snooze: first about
 * 10 ms after now, each wait twice the last up to a second; the wait goes
 * to *newSnooze and now plus it to *newTime. */
void PRESPsService_scheduleLinkRetry(const JIXNtpTime *now, const JIXNtpTime *snooze,
                                     JIXNtpTime *newTime, JIXNtpTime *newSnooze);

extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_EVENT_INFO_xxxxs;

/* The handlers, each with the event generator's listener signature; the
 * listener record is a PRESPsServiceEventListener, its service the data
 * word. All return 0 (drop) and do nothing while the service is disabled,
 * except the service notify event's; a link event waiting for the
 * post-enable step returns 1 with *newTime now + 43,000,000 x 2^-32 s, and
 * a link event whose link failed returns 1 to try again, about 10 ms later
 * at first and each wait twice the last up to a second (the wait kept as
 * the event's snooze); a retried link that succeeds judges the pairs of
 * its endpoint, remote or local, again. */
int PRESPsService_onLinkToRemoteEndpointEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *time,
                                              const JIXNtpTime *snooze, const void *storage,
                                              REDAWorker *worker);
int PRESPsService_onLinkToLocalEndpointEvent(const JIXEventGeneratorListener *listener,
                                             JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                             const JIXNtpTime *now, const JIXNtpTime *time,
                                             const JIXNtpTime *snooze, const void *storage,
                                             REDAWorker *worker);
int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESPsService_onRemoveMatchingRemoteEndpointsListener(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESPsService_onNotifyPsReadersListener(const JIXEventGeneratorListener *listener,
                                            JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                            const JIXNtpTime *now, const JIXNtpTime *time,
                                            const JIXNtpTime *snooze, const void *storage,
                                            REDAWorker *worker);
int PRESPsService_onFindMinAssertPeriodOrLeaseDurationListener(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);
int PRESPsService_onNotifyPsServiceListener(const JIXEventGeneratorListener *listener,
                                            JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                            const JIXNtpTime *now, const JIXNtpTime *time,
                                            const JIXNtpTime *snooze, const void *storage,
                                            REDAWorker *worker);
int PRESPsService_onNotifyPsReaderGroupListener(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *now, const JIXNtpTime *time,
                                                const JIXNtpTime *snooze, const void *storage,
                                                REDAWorker *worker);
int PRESPsService_onNotifyPsWriterGroupListener(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *now, const JIXNtpTime *time,
                                                const JIXNtpTime *snooze, const void *storage,
                                                REDAWorker *worker);
int PRESPsService_onNotifyPsReaderEndPointListener(const JIXEventGeneratorListener *listener,
                                                   JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                   const JIXNtpTime *now, const JIXNtpTime *time,
                                                   const JIXNtpTime *snooze, const void *storage,
                                                   REDAWorker *worker);
int PRESPsService_onNotifyPsWriterEndPointListener(const JIXEventGeneratorListener *listener,
                                                   JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                   const JIXNtpTime *now, const JIXNtpTime *time,
                                                   const JIXNtpTime *snooze, const void *storage,
                                                   REDAWorker *worker);

/* The cascade of an endpoint's pending statuses in mask, with its record
 * open (its group's area held), in the order reader 0x20, 0x40, 0x8, 0x10,
 * 0x2, 0x4000, then data available (0x80 with the pending flag: data on
 * readers first, unless the reader is excluded from it); writer 0x200,
 * 0x400, 0x100, 0x800, 0x2000, 0x8000, 0x100000. Returns: true. */
bool PRESPsService_onNotifyPsReaderEndPoint(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                            PRESStatusMask mask, REDAWorker *worker);
bool PRESPsService_onNotifyPsWriterEndPoint(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                            PRESStatusMask mask, REDAWorker *worker);
/* Runs the endpoint cascade for every enabled endpoint of the group whose
 * object id is groupOid. Returns: true (a cursor failure is logged). */
bool PRESPsService_onNotifyPsReaderGroup(PRESPsService *service, uint32_t groupOid,
                                         PRESStatusMask mask, REDAWorker *worker);
bool PRESPsService_onNotifyPsWriterGroup(PRESPsService *service, uint32_t groupOid,
                                         PRESStatusMask mask, REDAWorker *worker);

/* The writer detach operation of a content filter type (its writerDetach
 * slot): undoes a writer attach. */
typedef void (*PRESPsServiceFilterWriterDetachFunction)(void *filterObject, void *attachment);

/* With cursor started on "pres filtered writer remote reader" (and its
 * table locked): copies the whole key of the writer's record of
 * remoteReader into *keyOut. Returns: true when found. */
bool PRESPsService_lookupFilteredWrrRecord(PRESPsServiceFilteredKey *keyOut, REDACursor *cursor,
                                           const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReader);
/* From searchKey, finds the writer's record of remoteReader, reports its
 * inverse writer-compiled flag through *notWriterCompiledOut (when not
 * NULL) and, when that is 1, stores reliableReader in its read-write area.
 * Returns: true when found and updated or nothing to update; false when
 * not found or the area cannot be opened (logged). */
bool PRESPsService_updateFilteredWrrRecord(int *notWriterCompiledOut, REDACursor *cursor,
                                           const REDAWeakReference *remoteReader,
                                           const REDAWeakReference *reliableReader,
                                           const PRESPsServiceFilteredKey *searchKey);
/* For a match with a filter index: reports through *keyOnlyOut (when not
 * NULL) whether the writer's record of remoteReader is key-only and
 * refilters the live sessions of the writer's history for the record's
 * index (PRESPsService_refilterLiveSessions):
 * with matchFilter under refilter ALL, with none under NONE or ON_DEMAND,
 * not at all under another kind. Returns: true. */
bool PRESPsService_updateFilterStatus(int *keyOnlyOut, REDACursor *cursor,
                                      PRESPsServiceWriterRW *writer,
                                      const PRESWriterHistoryDriverFilter *matchFilter,
                                      const REDAWeakReference *remoteReader,
                                      const PRESPsServiceEndpointKey *writerKey);
/* A content filter type is being unregistered: every "pres filtered
 * writer remote reader" record whose match's content filter policy was
 * compiled by filterType (the type's record) loses it. The policy is
 * finalized and its buffer given back, the match's filter index cleared;
 * unless the writer is being destroyed, the writer frees the index, the
 * writer services the match was registered with (per passing channel)
 * forget the reader's filter, and the record is removed. Records whose
 * remote reader or match cannot be followed are skipped ("!goto WR %s");
 * a failure to open, find or remove ends the walk (logged). The matches
 * without a filter index, which have no such record, lose a policy
 * filterType compiled the same way. Returns: 1,
 * *failReason (when not NULL) PRES_RETCODE_OK. */
int PRESPsService_finalizeFilteredRemoteReader(PRESPsService *service, int *failReason,
                                               const REDAWeakReference *filterType,
                                               REDAWorker *worker);
/* A content filter type is being unregistered: every "pres filtered type
 * writer" record of filterTypeName is detached (writerDetach with the
 * type's data and the writer's attachment, when the type has one) and
 * removed. Returns: 1, or 0 (logged under
 * "PRESPsService_removeFilteredTypeWriterRecord"). */
int PRESPsService_finalizeFilteredTypeWriter(PRESPsService *service,
                                             const REDAWeakReference *filterTypeName,
                                             REDAWorker *worker);
/* A local writer is being destroyed: each of its "pres filtered type
 * writer" records (the run of writerKey) is detached as above and
 * removed. Returns: 1 (also with none), or 0 (logged). */
int PRESPsService_removeFilteredTypeWriterRecord(PRESPsService *service,
                                                 const PRESPsServiceEndpointKey *writerKey,
                                                 REDAWorker *worker);

#endif

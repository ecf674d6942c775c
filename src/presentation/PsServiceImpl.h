/* PsServiceImpl: the publication and subscription service's record and the
 * tables of its local endpoints, groups and matches, shared by the service's
 * own files and the endpoint operations (PsReaderWriter*.cpp).
 *
 * This is the part of the service the endpoint operations read: the record
 * with its limits, counters, the creator's extra space, the entity-finalize
 * listener and the participant-level listener; the tables "pres psWriter",
 * "pres psReader", "pres writer matching remote reader", "pres reader
 * matching remote writer", "pres psReaderGroup" and "pres psWriterGroup"
 * with their per-worker cursor slots. Enabling, the reliability services,
 * pools, remote endpoints and the slot table's bodies are not here: the
 * slot table stays empty.
 *
 * Areas: every table has the participant's table area (level 10) as its
 * own, so enabling and the liveliness walks, which hold it, may enter the
 * group areas (a publisher's at 30, a subscriber's at 20) that guard the
 * endpoint and group records.
 *
 * Files, bottom to top: PsServiceImpl.cpp (record, tables, the record
 * road), PsReaderWriter.cpp (handles, areas, walks), PsReaderWriterStatus.cpp
 * (statuses), PsReaderWriterListener.cpp (listener dispatch).
 *
 * Layer: presentation. Threads: new and delete on the participant's
 * creating and deleting thread; the fields set at creation are then read
 * without a lock; records change under their areas. */
#ifndef PRESENTATION_PSSERVICEIMPL_H
#define PRESENTATION_PSSERVICEIMPL_H

#include "presentation/Participant.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"

#include <cstdint>

extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER; /* "pres psWriter" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER; /* "pres psReader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRR; /* "pres writer matching remote reader" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_RRW; /* "pres reader matching remote writer" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP; /* "pres psReaderGroup" */
extern const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP; /* "pres psWriterGroup" */

/* Default levels of the group areas. */
constexpr int PRES_PS_SERVICE_PUBLISHER_EA_LEVEL = 30;
constexpr int PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL = 20;

/* Cursor slots per table: nested users of one table take different slots. */
constexpr int PRES_PS_SERVICE_WRITER_CURSOR_COUNT = 7;
constexpr int PRES_PS_SERVICE_READER_CURSOR_COUNT = 8;
constexpr int PRES_PS_SERVICE_MATCH_CURSOR_COUNT = 2;
constexpr int PRES_PS_SERVICE_GROUP_CURSOR_COUNT = 4;

/* ========================================================================
 * Table records */

/* "pres psWriter" and "pres psReader": the group's object id, then the
 * endpoint's, so a group's endpoints are adjacent (and, hashed on the first
 * word, in one bucket). */
struct PRESPsServiceEndpointKey {
    uint32_t groupOid;
    uint32_t endpointOid;
};

/* The read-write area of a local writer, then the creator's writer space.
 * All fields under the group's area. */
struct PRESPsServiceWriterRW {
    PRESPsWriter writer;                    /* the handle */
    void *endpointData;                     /* the type plug-in's, from enabling */
    PRESWriterHistoryDriver *historyDriver; /* NULL until made; owned by enabling */
    PRESPsWriterListener *listener;         /* own; NULL when none */
    PRESStatusMask listenerMask;
    PRESPsWriterListener *groupListener; /* the publisher's; NULL when none */
    PRESStatusMask groupListenerMask;
    PRESPsWriterStatuses statuses;
    void *userObject; /* into the creator's space; NULL when none */
    PRESPsServiceWriterQos qos; /* kept from the property (PsServiceProperty.h) */
    /* Set by enabling (PsServiceEndpointSettings.h, PsServiceWriterEnable.cpp). */
    PRESPsBatchQos effectiveBatch; /* the QoS batch policy with turbo mode applied */
};

/* The read-write area of a local reader, then the creator's reader space. */
struct PRESPsServiceReaderRW {
    PRESPsReader reader; /* the handle */
    void *endpointData;
    void *queue;              /* PRESPsReaderQueue (kinds 3, 4, 60) or PRESCstReaderCollator */
    int32_t groupNotNotified; /* 1: data available never goes to the group first */
    PRESPsReaderListener *listener; /* own; NULL when none */
    PRESStatusMask listenerMask;
    PRESPsReaderGroupListener *groupListener; /* the subscriber's; NULL when none */
    PRESStatusMask groupListenerMask;
    PRESPsReaderStatuses statuses;
    void *userObject;
    PRESPsServiceReaderQos qos; /* kept from the property (PsServiceProperty.h) */
};

/* "pres psWriterGroup" and "pres psReaderGroup": key the group's object
 * id; the area begins with the endpoint count, then the handle. */
struct PRESPsServiceWriterGroupRW {
    uint32_t endpointCount; /* writers created and not destroyed */
    PRESPsWriterGroup group;
    PRESPsWriterListener *listener; /* NULL when none */
    PRESStatusMask listenerMask;
};
struct PRESPsServiceReaderGroupRW {
    uint32_t endpointCount;
    PRESPsReaderGroup group;
    PRESPsReaderGroupListener *listener;
    PRESStatusMask listenerMask;
};

/* The match tables: the remote endpoint's GUID, then the local endpoint's
 * object id (five words). */
struct PRESPsServiceMatchKey {
    MIGRtpsGuid remoteGuid;
    uint32_t localOid;
};
/* Match state once the matching code established it. */
constexpr int32_t PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED = 1;
struct PRESPsServiceMatchRO {
    int32_t exclusion; /* reader matches: 0 unless the matching code excludes it */
};
struct PRESPsServiceMatchRW {
    int32_t state;                /* PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED once made */
    int32_t compatible;           /* boolean: partitions, QoS and filters allow it */
    MIGRtpsGuid remoteWriterGuid; /* reader matches: the remote writer record's key */
    int32_t primary;              /* reader matches: 1 on the first of one writer's */
};

/* Sets a writer's statuses as its creation does: all zero, the cache
 * status with latest kind -1 and kinds 0 to 3 in its four counts. */
void PRESPsWriterStatuses_initialize(PRESPsWriterStatuses *statuses);

/* ========================================================================
 * The service */

/* Growth and hash buckets of one kind of record. */
struct PRESPsServiceAllocation {
    REDAFastBufferPoolGrowthProperty growth;
    int32_t hashBucketCount;
};

/* Extra space the creator embeds after a record, as size and alignment. */
struct PRESPsServiceExtraSpace {
    int32_t size;      /* 0 or less: none */
    int32_t alignment; /* 0 or less: 8 */
};

/* Kinds of extra space, in property order. */
enum PRESPsServiceExtraSpaceKind {
    PRES_PS_SERVICE_SPACE_PUBLISHER,
    PRES_PS_SERVICE_SPACE_WRITER,
    PRES_PS_SERVICE_SPACE_SUBSCRIBER,
    PRES_PS_SERVICE_SPACE_READER,
    PRES_PS_SERVICE_SPACE_READ_CONDITION,
    PRES_PS_SERVICE_SPACE_QUERY_CONDITION,
    PRES_PS_SERVICE_SPACE_INDEX_CONDITION,
    PRES_PS_SERVICE_SPACE_COUNT
};

/* Allocation records, in property order. */
enum PRESPsServiceAllocationKind {
    PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER,
    PRES_PS_SERVICE_ALLOCATION_LOCAL_READER,
    PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER,
    PRES_PS_SERVICE_ALLOCATION_REMOTE_READER,
    PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH,
    PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH,
    PRES_PS_SERVICE_ALLOCATION_PUBLISHER,
    PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER,
    PRES_PS_SERVICE_ALLOCATION_COUNT
};

/* The creation property: the part of the full property this record uses,
 * in the full property's order. */
struct PRESPsServiceProperty {
    PRESParticipant *participant; /* not owned; may be NULL in tests */
    PRESPsServiceAllocation allocation[PRES_PS_SERVICE_ALLOCATION_COUNT];
    REDAFastBufferPoolGrowthProperty readConditionGrowth;
    REDAFastBufferPoolGrowthProperty queryConditionGrowth;
    PRESPsServiceExtraSpace extraSpace[PRES_PS_SERVICE_SPACE_COUNT];
    REDAWorkerFactory *workerFactory;    /* not owned */
    REDADatabase *database;              /* not owned */
    JIXClock *clock;                     /* the participant's internal clock; not owned */
    REDAExclusiveArea *tableEA;          /* the participant's table area (level 10) */
    REDAExclusiveArea *remoteEndpointEA; /* the remote endpoints' and matches' (40) */
    PRESEntityFinalizeListener entityFinalizeListener; /* told when a user object goes */
    PRESPsServiceListener serviceListener;             /* the participant-level listener */
    PRESStatusMask serviceListenerMask;
    /* The partition table's key size; 0: no partition table. */
    int32_t maxPartitionCumulativeCharacters;
    int32_t allPartitionsMatchDefault; /* boolean: the default matches every partition */
    int32_t noPatternDefault;          /* boolean: patterns only do not hold the default */
};

/* Fills property with one-record growths, 16 buckets, no extra space and no
 * listeners. */
void PRESPsServiceProperty_setDefault(PRESPsServiceProperty *property);

/* Counters of created records, each held against its growth.maximal. */
enum PRESPsServiceCounterKind {
    PRES_PS_SERVICE_COUNT_USER_WRITER,
    PRES_PS_SERVICE_COUNT_USER_READER,
    PRES_PS_SERVICE_COUNT_USER_PUBLISHER,
    PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER,
    PRES_PS_SERVICE_COUNT_REMOTE_WRITER,
    PRES_PS_SERVICE_COUNT_REMOTE_READER,
    PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH,
    PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH,
    PRES_PS_SERVICE_COUNT_KINDS
};

/* The record. Fields in order; all but the counters (under tableEA) are
 * set at creation and read without a lock afterwards. */
struct PRESPsService {
    PRESService base;             /* 1: the slot table; empty here */
    PRESParticipant *participant; /* 2: set last; not owned */
    REDADatabase *database;       /* 3: not owned */
    REDAExclusiveArea *tableEA;
    REDAExclusiveArea *remoteEndpointEA;
    REDAWorkerFactory *workerFactory;
    JIXClock *clock;
    int32_t enabled; /* 5: 0 (enabling is not built) */
    PRESPsServiceAllocation allocation[PRES_PS_SERVICE_ALLOCATION_COUNT]; /* 6 */
    REDAFastBufferPoolGrowthProperty readConditionGrowth;
    REDAFastBufferPoolGrowthProperty queryConditionGrowth;
    int32_t count[PRES_PS_SERVICE_COUNT_KINDS];                      /* 9 */
    PRESPsServiceExtraSpace extraSpace[PRES_PS_SERVICE_SPACE_COUNT]; /* 10 */
    /* 12: cursors per worker, owned; slots of one table in one array */
    REDACursorPerWorker *writerCursor[PRES_PS_SERVICE_WRITER_CURSOR_COUNT];
    REDACursorPerWorker *readerCursor[PRES_PS_SERVICE_READER_CURSOR_COUNT];
    REDACursorPerWorker *writerReaderMatchCursor[PRES_PS_SERVICE_MATCH_CURSOR_COUNT];
    REDACursorPerWorker *readerWriterMatchCursor[PRES_PS_SERVICE_MATCH_CURSOR_COUNT];
    REDACursorPerWorker *writerGroupCursor[PRES_PS_SERVICE_GROUP_CURSOR_COUNT];
    REDACursorPerWorker *readerGroupCursor[PRES_PS_SERVICE_GROUP_CURSOR_COUNT];
    /* 15: the participant-level listener and its mask */
    PRESPsServiceListener serviceListener;
    PRESStatusMask serviceListenerMask;
    PRESEntityFinalizeListener entityFinalizeListener; /* 19 */
    /* Offsets of the creator's space in the four entity areas; -1 none. */
    int32_t userObjectOffset[4];
    /* "pres partition" (PsServicePartition.h): present only when the key
     * size is above 0; the second cursor serves a match's other side. */
    int32_t maxPartitionCumulativeCharacters;
    int32_t allPartitionsMatchDefault;
    int32_t noPatternDefault;
    REDACursorPerWorker *partitionCursor[2];
};

/* Creates the record and its six tables with their cursors, each table in
 * property->tableEA. Returns: the service, or NULL (logged; nothing left
 * but tables already made, which the failure removes).
 * Ownership: the caller's; free with PRESPsService_removeTables, then
 * PRESPsService_delete. */
PRESPsService *PRESPsService_new(const PRESPsServiceProperty *property, REDAWorker *worker);
/* Removes the six tables and the partition table when there is one (as
 * shutdown does; no group may remain in use). Returns: the number removed. */
int PRESPsService_removeTables(PRESPsService *service, REDAWorker *worker);
/* Removes a table made without its cursors through a cursor of its own.
 * Returns: 1 removed, or 0. */
int PRESPsService_removeTableByReference(REDADatabase *database, const REDAWeakReference *table,
                                         REDAWorker *worker);
/* Destroys the cursors and frees the record (NULL ignored). */
void PRESPsService_delete(PRESPsService *service, REDAWorker *worker);

/* The offset of the creator's space in an area of kind (PUBLISHER, WRITER,
 * SUBSCRIBER, READER), or -1 when there is none. */
int32_t PRESPsService_getUserObjectOffset(const PRESPsService *service,
                                          PRESPsServiceExtraSpaceKind kind);

/* ========================================================================
 * The record road, shared by the endpoint operations */

/* Logs an error of the service submodule under context. */
#define PRESPsService_logError(CONTEXT, ...)                                             \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, (CONTEXT), \
                       __VA_ARGS__)

/* Starts the worker's cursor of perWorker. Returns: it, or NULL (logged
 * "!start %s" with table under context). */
REDACursor *PRESPsService_startCursor(REDACursorPerWorker *perWorker, const char *table,
                                      const char *context, REDAWorker *worker);
/* Starts the worker's cursor, goes to wr and opens the read-write area for
 * modification (entering the record's area). Returns: the area with
 * *cursorOut the cursor to finish, or NULL with nothing open (logged "!start
 * %s", "!goto WR %s" or "!modify %s" with table under context). */
void *PRESPsService_openRecord(REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                               const char *table, const char *context, REDACursor **cursorOut,
                               REDAWorker *worker);
/* Logs "%s already destroyed" with table under context. */
void PRESPsService_logDestroyed(const char *table, const char *context);

/* True for states 2 and 3. */
inline bool PRESPsService_isDestroyedState(int32_t state)
{
    return state == PRES_PS_ENTITY_STATE_DESTROYING || state == PRES_PS_ENTITY_STATE_DESTROYED;
}

#endif

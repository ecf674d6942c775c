/* COMMENDSrWriterService: the stateful reliable writer service of a
 * participant. Its record begins with the writer operation table
 * (reliability/WriterService.h) through which the publication service
 * drives it; it keeps one record per local writer, matched remote reader,
 * multicast repair group, writer locator and writer-reader-locator pair in
 * five tables of the participant's database (records in
 * reliability/SrWriterRecords.h), all hashed on the local writer's object
 * id, so that every per-writer scan stays inside one bucket.
 * Layer: reliability. Threads: any thread with its own worker; every
 * operation uses the per-worker cursors of its calling worker, several per
 * table, so that an operation and the work it triggers on the same worker
 * never share a cursor. new, shutdown and delete run alone. */
#ifndef RELIABILITY_SRWRITERSERVICE_H
#define RELIABILITY_SRWRITERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/WriterService.h"

#include "event/EventGenerator.h"
#include "event/JobDispatcher.h"
#include "rtps/Interpreter.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstdint>

struct COMMENDSrWriterService;

/* Names of the five tables. */
extern const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER;         /* "srw writer" */
extern const char *const COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;  /* "srw remote reader" */
extern const char *const COMMEND_SR_WRITER_TABLE_NAME_GROUP;          /* "srw group" */
extern const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR; /* "srw writer locator
                                                                          table" */
extern const char *const COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR; /* "srw writer
                                                                          reader locator table" */

/* Allocation of one table's records. */
struct COMMENDSrWriterServiceTableAllocation {
    int32_t initialCount;    /* records made at creation */
    int32_t maximalCount;    /* -1 unlimited */
    int32_t increment;       /* -1 default growth */
    int32_t hashBucketCount; /* buckets of the key hash */
};

/* The service's creation settings, filled by the publication service from
 * its resource settings. A plain value record owned by the caller. */
struct COMMENDSrWriterServiceProperty {
    COMMENDSrWriterServiceTableAllocation writerAllocation;       /* "srw writer" and the two
                                                                     locator tables */
    COMMENDSrWriterServiceTableAllocation remoteReaderAllocation; /* "srw remote reader"; its
                                                                     initial count sizes the
                                                                     weak-reference pool */
    COMMENDSrWriterServiceTableAllocation groupAllocation;        /* "srw group" */
    int32_t maxDestinations; /* length of the per-worker destination arrays */
};

/* The property with every allocation {16, -1, -1, 1}, the publication
 * service's default when it has no setting, and maxDestinations 16 (the
 * publication service passes its own destination limit). */
#define COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT            \
    {                                                         \
        {16, -1, -1, 1}, {16, -1, -1, 1}, {16, -1, -1, 1}, 16 \
    }

/* An event listener of the service: the generator calls listener.onEvent
 * with the address of this pair, whose service is the parameter. */
struct COMMENDSrWriterServiceEventListener {
    JIXEventGeneratorListener listener; /* first: the record posted */
    COMMENDSrWriterService *service;    /* not owned */
};

/* The service. Owned by the publication service (free with delete after
 * shutdown); it owns its cursors, arrays and pool, the database its
 * tables. Fields in this order. */
struct COMMENDSrWriterService {
    COMMENDWriterService base;                      /* the operation table, first */
    REDADatabase *database;                         /* not owned */
    COMMENDFacade *facade;                          /* not owned */
    REDACursorPerWorker *writerCursors[3];          /* owned: writer operations;
                                                     events and acknowledgments;
                                                     remote-reader operations */
    REDACursorPerWorker *groupCursor;               /* owned */
    REDACursorPerWorker *remoteReaderCursors[4];    /* owned: destruction, statistics
                                                     and filters; write; events and
                                                     acknowledgments; assertion */
    REDACursorPerWorker *writerLocatorCursors[3];   /* owned */
    REDACursorPerWorker *writerReaderLocatorCursor; /* owned */
    REDAObjectPerWorker *destinationArrays[3];      /* owned: N, 4N and N entries */
    MIGInterpreterListener submessageListener;      /* data: this service */
    COMMENDSrWriterServiceEventListener sendHeartbeatListener;
    COMMENDSrWriterServiceEventListener sendLateJoinerHeartbeatListener;
    COMMENDSrWriterServiceEventListener sendHeartbeatVirtualListener;
    COMMENDSrWriterServiceEventListener sendDataListener;
    COMMENDSrWriterServiceEventListener ackDelayUpdateListener;
    COMMENDSrWriterServiceEventListener sendWindowListener;
    int32_t maxDestinations;               /* N */
    int32_t maxDestinationsTimesFour;      /* 4N */
    REDAFastBufferPool *weakReferencePool; /* owned; 48-octet nodes, own mutex */
    REDAWeakReference tables[5];           /* the tables, in creation order (cleared
                                         once shut down) */
    int32_t tableCount;                    /* tables created and not yet removed */
    int64_t refusedSubmessageCount;        /* submessages refused for values RTPS forbids
                                       (COMMENDLog_refuseSubmessage) */
    JIXEventJobDispatcher_agentFunction agentFunction; /* the send agent a new writer-locator
                                       record of an asynchronous writer asserts
                                       (COMMENDSrWriterService_agentFunction); installed by new */
};

/* Creates the service: its weak-reference pool, operation table, listener
 * pairs, five tables (in tableArea) and per-worker cursors and arrays.
 * Returns: the service, or NULL (logged; everything built is undone, the
 * tables removed). Ownership: the caller's; shutdown, then delete. */
COMMENDSrWriterService *COMMENDSrWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDSrWriterServiceProperty *property,
                                                   REDAExclusiveArea *tableArea,
                                                   REDAWorker *worker);

/* Removes the five tables (writer, group, writer-reader-locator, remote
 * reader, writer locator); a table that cannot be removed is logged and
 * the next one still removed. Nothing when the service has no database; a
 * second shutdown logs "!start srw writer" and changes nothing. */
void COMMENDSrWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);

/* Frees what new built (NULL is ignored). Requires: shut down before. */
void COMMENDSrWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);

/* Returns: the writer cursor `which` (0..2) of worker, started (logged
 * "!start srw writer" under context on failure), or NULL. */
REDACursor *COMMENDSrWriterService_startWriterCursor(COMMENDSrWriterService *service, int which,
                                                     const char *context, REDAWorker *worker);

/* Logs message with its one argument (a table, what failed) at level under
 * context, for the reliable writer's submodule. Cold: only a failure or a
 * warning calls it, so the paths that do are laid out out of line. */
JIX_COLD void COMMENDSrWriterService_logFailure(int level, const char *context,
                                                const JIXLogMessageRecord *message,
                                                const char *argument);

#endif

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
 * never share a cursor. new, shutdown and delete run alone.
 *
 * The one header of the reliable writer other layers include: the
 * service's creation and records, the property of a matched remote reader
 * and the write slot with its sample. The writer's own files share
 * reliability/SrWriterImpl.h. */
#ifndef RELIABILITY_SRWRITERSERVICE_H
#define RELIABILITY_SRWRITERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/Orderings.h"
#include "reliability/WriterService.h"

#include "cdr/CdrStream.h"
#include "event/EventGenerator.h"
#include "event/JobDispatcher.h"
#include "netio/Locator.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstdint>

struct COMMENDSrWriterService;
struct REDAFastBufferPool;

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

/* ------------------------------------------------------------------------
 * Matched remote readers */

/* filterIndex of a reader without a writer-side content filter. */
constexpr int32_t COMMEND_SR_WRITER_NO_FILTER_INDEX = 0x7FFFFFFF;

/* What the publication service gives assertRemoteReader for one matched
 * reader (built anew for every assertion; borrowed for the call). The
 * lists hold JIXNetioLocatorInlineListNode nodes; their sizes are the
 * counts. */
struct COMMENDSrWriterServiceRemoteReaderProperty {
    const JIXNetioLocatorInlineList *unicastLocatorList;     /* at most 16 */
    const JIXNetioLocatorInlineList *multicastLocatorList;   /* NULL or at most 1 */
    const JIXNetioLocatorInlineList *firstChoiceLocatorList; /* NULL or empty: none */
    int32_t expectsInlineQos;
    int32_t filterIndex; /* COMMEND_SR_WRITER_NO_FILTER_INDEX: none */
    uint8_t filterSignature[16];
    int32_t keepLocalUdpLocators; /* non-zero: keep UDP locators of this host */
    int32_t lateJoinerMode;       /* 1: wants the history; otherwise volatile */
    int32_t positiveAcksDisabled;
    int32_t zeroBasedFragmentNumbers;
    int32_t callerFlag;  /* copied to the read-only area */
    int32_t callerValue; /* refreshed on every assertion */
    /* Non-zero: the reader's submessages are taken only when they arrive
     * protected (decoded by the security layer). */
    int32_t mustBeProtected;
};

/* ------------------------------------------------------------------------
 * The write slot: brings a writer's sequence numbers up to date for a
 * sample its history just took, then puts the sample on the wire to every
 * destination that should get it (gathering destinations of one
 * encapsulation into one message), sends it per destination with the
 * readers' content-filter results, or hands it to the job dispatcher for a
 * writer that publishes asynchronously.
 *
 * Threads: the writing application's thread with its own worker; the
 * writer's record area is held for the whole call and the sample listener
 * is called inside it. The per-worker destination arrays and generator
 * context keep concurrent writes of different workers apart.
 *
 * Ownership: the sample is the publication layer's, lent for one call; it
 * leaves with its inline QoS as it came (sentinel in place, length
 * restored) except for the content-filter parameter the call may leave in
 * it, and with its on-demand serialization buffers given back. */

/* The publication layer's sample as the reliable write reads it: the
 * generator's descriptor first (the MIGGeneratorSample the write slot
 * takes is the head of this record), then what the write needs besides.
 * base.inlineQos holds the inline QoS ending in its sentinel; the Q flag
 * (0x2) of base.flags tells that it is sent; base.partAEnabled is the
 * include-inline-QoS flag (the readers' extra inline QoS, part A);
 * base.batchSnOffset is the batch's offset to its last sample; schedule is
 * what an asynchronous writer's flow controller orders the sample's jobs
 * by (the source its priority attribute function reads: the sample's
 * priority and send deadline). Owned by the publication layer; lent for
 * one write. */
struct COMMENDSrWriterServiceSample {
    MIGGeneratorSample base;
    uint32_t statusInfo;               /* bit 0 disposed, bit 1 unregistered */
    JIXCdrStream *inlineQosStream;     /* over base.inlineQos.pointer (its
                                       bufferLength is the room there);
                                       NULL: none */
    REDAFastBufferPool *inlineQosPool; /* inline-QoS buffers, or NULL */
    int32_t inlineQosPoolBufferSize;   /* octets of one of them */
    int32_t signatureOffset;           /* of the content-filter signatures in
                                       the inline QoS; -1 none */
    COMMENDWriterServiceJobSchedulingRecord schedule; /* asynchronous writers */
};

/* Status-info bits of a sample. */
constexpr uint32_t COMMEND_SR_WRITER_STATUS_DISPOSED = 0x1;
constexpr uint32_t COMMEND_SR_WRITER_STATUS_UNREGISTERED = 0x2;

/* Slot 6 of the reliable writer service. sampleBase is the head of a
 * COMMENDSrWriterServiceSample. firstUnackedSnOut, firstAvailableSn,
 * firstAvailableVirtualSn and deliveryConstraints are optional; the two
 * pointer fields of deliveryConstraints are the two lists of directed
 * readers (REDAInlineList of COMMENDSrWriterServiceReaderListNode) the
 * destination iterator reads, or NULL.
 * Returns: 1 sent, handed off or not to be sent now; 0 (logged under
 * "COMMENDSrWriterService_write") on a failure, after which messages
 * already finished stay sent and counters already moved stay moved. */
int COMMENDSrWriterService_write(COMMENDWriterService *service,
                                 REDASequenceNumber *firstUnackedSnOut,
                                 const REDAWeakReference *writer,
                                 const REDASequenceNumber *firstAvailableSn,
                                 const REDASequenceNumber *firstAvailableVirtualSn,
                                 MIGGeneratorSample *sampleBase, const JIXNtpTime *now,
                                 const JIXNtpTime *jobTime,
                                 COMMENDFilterStatus *deliveryConstraints, REDAWorker *worker);

/* Tells whether the asynchronous writer's next sample job could be defined
 * without waiting (JIXEventJobDispatcher_hasJobRoom on its sample job
 * group); a writer that is not asynchronous always has room. The writer's
 * record is opened and closed again, so the caller may hold its area or
 * not. service must be this reliable writer service (anything else: room).
 * Returns: 1 with *room set, or 0 (logged) when the writer's record cannot
 * be reached (*room 1 then, so that a caller's write fails its own way). */
int COMMENDSrWriterService_hasSampleJobRoom(COMMENDWriterService *service, int *room,
                                            const REDAWeakReference *writer, REDAWorker *worker);

#endif

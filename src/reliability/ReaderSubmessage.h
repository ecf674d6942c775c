/* Helpers every reader service's submessage listener shares: the
 * bounds-checked reader of a submessage body, the inline QoS it points
 * at, the sample descriptor handed to the reader's owner, and the cursor
 * handling of the table operations and listeners (start with lock,
 * finish a stack, give up the claims before a listener call).
 * Layer: reliability. Threads: none of their own; the caller's. */
#ifndef RELIABILITY_READERSUBMESSAGE_H
#define RELIABILITY_READERSUBMESSAGE_H

#include "reliability/Facade.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/ReaderService.h"
#include "reliability/WorkerStat.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Database.h"
#include "datastruct/SequenceNumber.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"
#include "rtps/RtpsWire.h"
#include "rtps/SubmessageDecoder.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"

#include <cstdint>
#include <cstring>

/* Where a DATA_FRAG handler stands in a submessage body: the fixed
 * layouts are read by rtps/SubmessageDecoder.h, and this holds what is
 * left after them (the fragments) or that the body ran short. */
struct COMMENDSrReaderBodyReader {
    const char *p;     /* next octet */
    int32_t remaining; /* octets left of the body */
    int failed;        /* the body ran short */
};
/* A reader over the context's body. */
COMMENDSrReaderBodyReader COMMENDSrReaderBodyReader_of(const MIGInterpreterContext *c);

/* The fixed part of a DATA_FRAG and its inline QoS (qos NULL: none). */
struct COMMENDReaderFragHeader {
    REDASequenceNumber sn;
    uint32_t firstFragment; /* counted from 1 */
    uint16_t fragments;     /* in this submessage */
    uint16_t fragmentSize;
    uint32_t sampleSize;
    const char *qos;
    int32_t qosLength;
};
/* Reads a DATA_FRAG's fixed part and inline QoS
 * (MIGSubmessageDecoder_decodeDataFrag), leaving the reader at the
 * fragments; on a short body the reader is marked failed. */
COMMENDReaderFragHeader COMMENDSrReaderBodyReader_readDataFrag(COMMENDSrReaderBodyReader *r,
                                                               const MIGInterpreterContext *c);

/* Fills the sample descriptor handed to onNewData: sn, virtualSn, the
 * context's timestamp and flags, the payload {payloadLength, payload} in
 * *data, and the inline QoS (qos NULL: none). Inline: it runs for every
 * received sample. */
inline void COMMENDReaderSample_describe(MIGGeneratorSample *sample, MIGGeneratorSerializedData *data,
                                  const MIGInterpreterContext *c, const REDASequenceNumber &s,
                                  const REDASequenceNumber &virtualSn, const char *payload,
                                  int32_t payloadLength, const char *qos, int32_t qosLength)
{
    /* In pieces of 64 octets, each a few vector stores: one clear of the
     * whole record becomes a string store, an instruction per 8 octets. */
    char *octets = reinterpret_cast<char *>(sample);
    constexpr size_t PIECE = 64;
    size_t at = 0;
#pragma GCC unroll 8
    for (; at + PIECE <= sizeof *sample; at += PIECE) std::memset(octets + at, 0, PIECE);
    std::memset(octets + at, 0, sizeof *sample - at);
    sample->sn = s;
    sample->virtualSn = virtualSn;
    sample->keyHash.length = 16;
    if (c->timestampValid) {
        sample->timestamp = c->timestamp;
        sample->presence = 1;
    }
    sample->flags = c->flags;
    sample->extraFlags = c->extraFlags;
    data->encapsulationId = 0;
    data->length = payloadLength;
    data->pointer = const_cast<char *>(payload);
    sample->serializedData = data;
    sample->receivedPayload = {payloadLength, const_cast<char *>(payload)};
    if (qos != nullptr) sample->inlineQos = {qosLength, const_cast<char *>(qos)};
    sample->inlineQosLengthCopy = qosLength;
    sample->reserved6 = -1;
}
/* What a DATA (0x15), DATA_SESSION (0x14) or DATA_BATCH (0x18) body holds
 * before its payload. The pointers point into the context's body. */
struct COMMENDReaderDataBody {
    int batch;
    int session;
    const char *form; /* "DATA", "DATA_SESSION" or "DATA_BATCH" */
    REDASequenceNumber sn;
    REDASequenceNumber virtualSn; /* sn unless a session or batch gives it */
    uint32_t offsetToLastSample;  /* batch only */
    uint32_t sampleCount;         /* 1 unless a batch gives it */
    const char *qos;              /* inline QoS when the Q flag is set */
    int32_t qosLength;
    const char *info; /* batch sample information */
    int32_t infoLength;
    const char *payload; /* the rest of the body */
    int32_t payloadLength;
};
/* What COMMENDReaderDataBody_read returns. */
constexpr int COMMEND_READER_BODY_READ = 1;    /* read whole, values allowed */
constexpr int COMMEND_READER_BODY_SHORT = 0;   /* the body runs short */
constexpr int COMMEND_READER_BODY_REFUSED = -1; /* values RTPS forbids */
/* COMMENDReaderDataBody_read of any form. */
int COMMENDReaderDataBody_readAny(COMMENDReaderDataBody *out, const MIGInterpreterContext *c);
/* Reads the fixed part, the inline QoS and (batch) the sample information
 * of c's body into out (MIGSubmessageDecoder_decodeData). Inline for the common form, a DATA without inline
 * QoS whose body holds its sequence number and reaches the offset to the
 * inline QoS: the same checks in a straight line; every other body (and
 * every short one) goes through COMMENDReaderDataBody_readAny.
 * Returns: COMMEND_READER_BODY_READ; COMMEND_READER_BODY_SHORT when the
 * body runs short; COMMEND_READER_BODY_REFUSED for a sequence number below
 * 1, or a batch whose samples would number past the largest sequence
 * number (out's form is set in both, for the caller's message). */
inline int COMMENDReaderDataBody_read(COMMENDReaderDataBody *out, const MIGInterpreterContext *c)
{
    const int32_t length = c->submessageLength;
    /* The sequence number takes 8 octets; the payload starts at the offset
     * to the inline QoS when that lies past it. */
    const int32_t start = c->octetsToInlineQos > 8 ? c->octetsToInlineQos : 8;
    if (JIX_UNLIKELY(c->submessageId != MIG_RTPS_DATA || (c->flags & 0x02) != 0 ||
                     c->body == nullptr || length < start)) {
        return COMMENDReaderDataBody_readAny(out, c);
    }
    const REDASequenceNumber sn =
        MIGRtpsByteOrder_readSn(c->body, MIGRtpsByteOrder_isLittleEndian(c->flags));
    if (JIX_UNLIKELY(!MIGRtpsSequenceNumber_isValid(&sn))) {
        return COMMENDReaderDataBody_readAny(out, c);
    }
    *out = {0, 0, "DATA", sn, sn, 0, 1, nullptr, 0, nullptr, 0, c->body + start, length - start};
    return COMMEND_READER_BODY_READ;
}
/* COMMENDReaderSample_describe of a read body, with the batch fields.
 * Inline: every received DATA describes its sample. */
inline void COMMENDReaderDataBody_describe(const COMMENDReaderDataBody *body,
                                           MIGGeneratorSample *sample,
                                           MIGGeneratorSerializedData *data,
                                           const MIGInterpreterContext *c)
{
    COMMENDReaderSample_describe(sample, data, c, body->sn, body->virtualSn, body->payload,
                                 body->payloadLength, body->qos, body->qosLength);
    if (body->batch) {
        sample->batchSnOffset = body->offsetToLastSample;
        sample->batchSampleCount = body->sampleCount;
        sample->sampleInfo = {body->infoLength, const_cast<char *>(body->info)};
        sample->sampleInfos = &sample->sampleInfo;
    }
}
/* Moves the flags of a reassembled sample to the DATA layout: a set key
 * flag 0x04 becomes 0x08, else 0x04 (data) is set. Returns: the flags. */
uint8_t COMMENDReaderSample_dataFlagsOfFrag(uint8_t fragFlags);

/* Gives up both cursors' claims on the read-write areas they hold (the
 * record area stays entered). Either may be NULL. */
inline void COMMENDReaderCursor_giveUpClaims(REDACursor *first, REDACursor *second)
{
    if (first != nullptr) REDACursor_unfreezeReadWriteAreaFnc(first);
    if (second != nullptr) REDACursor_unfreezeReadWriteAreaFnc(second);
}

/* Fills the interpreter listener key of a matched remote writer:
 * {GUID words, readerOid}. */
void COMMENDReaderListener_key(uint32_t out[5], const MIGRtpsGuid &guid, uint32_t readerOid);
/* Writes four words as "%#X,%#X,%#X,%#X" into out (44 octets), as the
 * failure lines of the remote-writer operations show keys and GUIDs. */
void COMMENDReaderListener_formatWords(char out[44], uint32_t a, uint32_t b, uint32_t c,
                                       uint32_t d);
/* Removes the interpreter listener of {guid, readerOid}; a failure logs
 * "!destroy" with the GUID's four words under context and submodule.
 * Returns: 1/0. */
int COMMENDReaderListener_remove(MIGInterpreter *interpreter, const MIGRtpsGuid &guid,
                                 uint32_t readerOid, const char *context, int submodule,
                                 REDAWorker *worker);

/* Removes the record of readerOid from a reader table whose read-only
 * and read-write areas begin with the common heads (COMMENDLocalReaderRO,
 * COMMENDLocalReaderRW), finalizing both heads (its fragment pool and entry
 * ports); failures are logged under context and submodule.
 * Returns: 1/0. */
int COMMENDReaderService_removeReaderRecord(REDACursorPerWorker *cpw, const char *tableName,
                                            uint32_t readerOid, COMMENDFacade *facade,
                                            const char *context, int submodule, REDAWorker *worker);
/* Renews the entry ports of readerOid's common read-write head from
 * property in such a table. Returns: 1/0 (logged). */
int COMMENDReaderService_updateReaderEntryports(REDACursorPerWorker *cpw, const char *tableName,
                                                uint32_t readerOid, COMMENDFacade *facade,
                                                const COMMENDReaderServiceReaderProperty *property,
                                                const char *context, int submodule,
                                                REDAWorker *worker);
/* With the COMMEND worker-timing instrumentation on for submodule, finds
 * the worker's COMMENDWorkerStat and stamps its receive entry with clock.
 * Returns: 1 with *statOut (NULL when the instrumentation is off); 0
 * (logged "!get workerStat" under context) when the record is missing. */
int COMMENDReaderWorkerStat_enter(COMMENDWorkerStat **statOut, JIXClock *clock, const char *context,
                                  int submodule, REDAWorker *worker);
/* The clock's time, or {0, 0} when there is none or it fails. */
JIXNtpTime COMMENDReaderClock_now(JIXClock *clock);

/* Begins matching a remote writer on the caller's frame: starts
 * readerCpw's cursor (locking its table when lockReaders), goes to
 * readerOid (missing: "!precondition") and takes its read-only area into
 * *readerROOut (missing: "!get <readerTable>"), then starts writerCpw's
 * cursor with its table locked and goes to writerKey. Failures are logged
 * under the frame's context, the frame's logger's or submodule's.
 * Returns: 1 with both cursors on frame, *writersOut the second, and
 * *matched 1 when writerKey's record exists (*writersOut is on it); 0
 * (what started stays on frame, which finishes it). */
int COMMENDReaderService_startMatch(REDACursorFrame *frame, REDACursor **writersOut,
                                    const void **readerROOut, int *matched,
                                    REDACursorPerWorker *readerCpw, REDACursorPerWorker *writerCpw,
                                    const char *readerTable, const char *writerTable,
                                    int lockReaders, uint32_t readerOid, const void *writerKey,
                                    int submodule);

/* Removes, one by one, the remote writers of readerOid: starts writerCpw's
 * cursor on frame with its table locked (a failure is logged through the
 * frame), and hands each of the reader's writers (keys {reader object id,
 * GUID} of type Key, first to last) to removeWriter(cursor, key copy),
 * which removes the positioned record and returns 1, or logs and returns 0
 * to stop. The frame is finished before the return.
 * Returns: 1 when every writer of the reader was removed, else 0. */
template <class Key, class RemoveWriter>
int COMMENDReaderService_removeWritersOfReader(REDACursorFrame &frame,
                                               REDACursorPerWorker *writerCpw,
                                               const char *writerTable, uint32_t readerOid,
                                               RemoveWriter removeWriter)
{
    REDACursor *writers = frame.start(writerCpw, writerTable, true);
    if (writers == nullptr) return 0;
    const Key first = {readerOid, {0, 0, 0, 0}};
    int positioned = REDACursor_gotoKeyLargerOrEqual(writers, nullptr, &first);
    while (positioned) {
        const Key *key = static_cast<const Key *>(REDACursor_getKeyFnc(writers));
        if (key == nullptr || key->readerOid != readerOid) break;
        const Key k = *key;
        if (!removeWriter(writers, k)) {
            frame.finish();
            return 0;
        }
        positioned = REDACursor_gotoNextFnc(writers);
    }
    frame.finish();
    return 1;
}

/* Sizes of one of a service's two tables; each service's own table
 * property has these four fields. */
struct COMMENDReaderServiceTableSizes {
    int32_t initialCount;
    int32_t maxCount;         /* -1 unlimited */
    int32_t incrementalCount; /* -1 doubling */
    int32_t hashBucketCount;  /* of the simple integer hash */
};
/* The sizes of tableProperties (two records, reader table first) in out, or
 * NULL when it is NULL. */
template <class TableProperty>
inline const COMMENDReaderServiceTableSizes *COMMENDReaderService_tableSizes(
    const TableProperty *tableProperties, COMMENDReaderServiceTableSizes out[2])
{
    if (tableProperties == nullptr) return nullptr;
    for (int i = 0; i < 2; ++i) {
        const TableProperty &p = tableProperties[i];
        out[i] = {p.initialCount, p.maxCount, p.incrementalCount, p.hashBucketCount};
    }
    return out;
}

/* The areas of a service's two tables and the size of its remote-writer
 * key ({reader object id, GUID words}); the reader key is the object id. */
struct COMMENDReaderServiceTableLayout {
    REDAOrderedDataType readerRO;
    REDAOrderedDataType readerRW;
    int32_t writerKeySize;
    REDAOrderedDataType writerRO;
    REDAOrderedDataType writerRW;
};

/* Creates a service's reader table (readerName into *readerTable) and then
 * its remote-writer table (writerName into *writerTable) in tableArea,
 * with sizes[0] and sizes[1], or {16, -1, -1, 1} for both when sizes is
 * NULL. Once the reader table is made *databaseField is database, so the
 * service's shutdown removes it. A table that cannot be made is logged
 * "!create table %s" with its name under context and submodule, and the
 * service is undone (COMMENDReaderService_undoCreation, or only its delete
 * slot when no table was made).
 * Returns: 1, or 0 with the service gone. */
int COMMENDReaderService_createTables(COMMENDReaderService *service, REDADatabase **databaseField,
                                      REDADatabase *database, REDAExclusiveArea *tableArea,
                                      const COMMENDReaderServiceTableLayout *layout,
                                      const COMMENDReaderServiceTableSizes *sizes,
                                      const char *readerName, const char *writerName,
                                      REDAWeakReference *readerTable,
                                      REDAWeakReference *writerTable, const char *context,
                                      int submodule, REDAWorker *worker);
/* Undoes a creation that failed once the tables existed: the service's
 * shutdown slot, then its delete slot. */
void COMMENDReaderService_undoCreation(COMMENDReaderService *service, REDAWorker *worker);
/* Creates a cursor per worker into *out[i] on *tables[i] for each of the
 * count pairs. Returns: 1 when every one was made, else 0 (the ones made
 * stay for the service's delete). */
int COMMENDReaderService_createCursors(REDADatabase *database, REDACursorPerWorker **const out[],
                                       const REDAWeakReference *const tables[], int count);
/* Destroys the non-NULL cursors per worker of a service (count of them)
 * in database. */
void COMMENDReaderService_destroyCursors(REDADatabase *database, REDACursorPerWorker **cursors,
                                         int count, REDAWorker *worker);

/* One cursor per worker of a service record of type Service and the table
 * it is made on, both as members of the record. A service lists its
 * cursors once, in creation order; its new and its delete both take the
 * list. */
template <class Service>
struct COMMENDReaderServiceCursorField {
    REDACursorPerWorker *Service::*cursor;
    REDAWeakReference Service::*table;
};

/* Creates the cursors of fields on service's tables in database.
 * Returns: 1 when every one was made, else 0 (the ones made stay for the
 * service's delete). */
template <class Service, int N>
inline int COMMENDReaderService_createServiceCursors(
    Service *service, REDADatabase *database,
    const COMMENDReaderServiceCursorField<Service> (&fields)[N])
{
    REDACursorPerWorker **out[N];
    const REDAWeakReference *tables[N];
    for (int i = 0; i < N; ++i) {
        out[i] = &(service->*fields[i].cursor);
        tables[i] = &(service->*fields[i].table);
    }
    return COMMENDReaderService_createCursors(database, out, tables, N);
}

/* Frees service (NULL: nothing happens): the cursors of fields when its
 * tables were made (database set), then the record, cleared. */
template <class Service, int N>
inline void COMMENDReaderService_deleteService(
    Service *service, const COMMENDReaderServiceCursorField<Service> (&fields)[N],
    REDAWorker *worker)
{
    if (service == nullptr) return;
    if (service->database != nullptr) {
        REDACursorPerWorker *cursors[N];
        for (int i = 0; i < N; ++i) cursors[i] = service->*fields[i].cursor;
        COMMENDReaderService_destroyCursors(service->database, cursors, N, worker);
    }
    std::memset(static_cast<void *>(service), 0, sizeof *service);
    JIXOsapiHeap_freeStructure(service);
}
/* Destroys, through the service's own destroyReader, every reader still in
 * the table of readerCursor (with its remote writers), so that what the
 * records own -- entry ports, fragment tables and pools, listener
 * registrations, destinations -- is released once, while the service and
 * its facade are still there; the tables' records are then left owning
 * nothing when shutdown removes them. Runs only when readerCursor was
 * made. Stops at the first reader that cannot be destroyed (destroyReader
 * logs why). Returns: the number of readers destroyed. */
int COMMENDReaderService_destroyRemainingReaders(COMMENDReaderService *service,
                                                 REDACursorPerWorker *readerCursor,
                                                 const char *readerName, const char *context,
                                                 int submodule, REDAWorker *worker);
/* Removes a service's remote-writer table (when it was made) and then its
 * reader table from database, through cursors of its own that lock each
 * table (so it runs also when the cursors per worker were never made) and
 * finish in reverse order. A failed start or lock ends it, logged under
 * context and submodule; a failed removal is logged and the other still
 * runs. */
void COMMENDReaderService_removeTables(REDADatabase *database, const REDAWeakReference *readerTable,
                                       const REDAWeakReference *remoteWriterTable,
                                       const char *readerName, const char *writerName,
                                       const char *context, int submodule, REDAWorker *worker);

/* Shuts service down (NULL, or its tables never made: nothing happens):
 * destroys the readers still in its reader table, then removes both
 * tables, as the two functions above do, logging under context. */
template <class Service>
inline void COMMENDReaderService_shutdownService(Service *service, const char *readerName,
                                                 const char *writerName, const char *context,
                                                 int submodule, REDAWorker *worker)
{
    if (service == nullptr || service->database == nullptr) return;
    COMMENDReaderService_destroyRemainingReaders(&service->head, service->readerCursor,
                                                 readerName, context, submodule, worker);
    COMMENDReaderService_removeTables(service->database, &service->readerTable,
                                      &service->remoteWriterTable, readerName, writerName,
                                      context, submodule, worker);
}

#endif

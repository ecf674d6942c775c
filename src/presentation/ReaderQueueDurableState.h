/* PRESReaderQueueVirtualReader: the durable state of one reader in a
 * relational database reached through ODBC. Per virtual writer (and
 * instance key) a row keeps the last virtual sequence number the reader
 * processed and, with application acknowledgment, the acknowledged
 * intervals; per instance a row keeps the last source timestamp when the
 * reader orders by source timestamp. A reader created again with the same
 * virtual GUID restores that state, so that what it processed before is
 * not delivered again.
 *
 * The virtual reader lives in a host: the virtual writer list of the
 * reader (or the readers sharing that list). The host lends it what the
 * virtual readers of one list share: the pool their records come from,
 * the list they are linked in, the values every prepared statement binds
 * (one set per host, used by one call at a time), the acknowledgment kind,
 * and the operation that finds or creates a virtual writer while a
 * restore reads its rows. The virtual writer's durable fields are a
 * PRESReaderQueueDurableWriterState the host's virtual writer embeds.
 * The virtual writer list (ReaderQueueVirtualWriterList.h) embeds the host
 * and its virtual readers are these records; a reader queue without a
 * database uses the same record with no connection (references only).
 *
 * Tables: "RS"+G (virtual writers) and "RI"+G (instances, with the index
 * "I1RI"+G), G the 28-character base-32 text of the reader's virtual GUID.
 * Statements are prepared once per virtual reader; nothing here commits:
 * the connection group leaves auto-commit on, so each statement is durable
 * when it returns. Rows are never deleted; restoreState 0 drops the tables
 * of the GUID instead.
 *
 * Layer: presentation. Threads: no lock of its own; every call runs with
 * the reader's exclusive area held, and the calls on one host never
 * overlap (they share its bound values). The connection may be shared with
 * readers of other hosts, each with its own statements.
 * Ownership: a virtual reader borrows its host and its connection (which
 * stays open in the connection group); it owns its statements, its
 * references and, with acknowledgment, its intervals buffer. */
#ifndef PRESENTATION_READERQUEUEDURABLESTATE_H
#define PRESENTATION_READERQUEUEDURABLESTATE_H

#include "presentation/OdbcDatabaseConnection.h"
#include "presentation/TypePlugin.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Size of every statement text, NUL included. */
constexpr int PRES_DURABLE_STATE_SQL_SIZE = 1024;
/* Octets of one stored interval: first high, first low, last high, last
 * low, 32-bit words in host byte order. */
constexpr int PRES_DURABLE_STATE_INTERVAL_SIZE = 16;
/* The intervals column size both queues ask for. */
constexpr int PRES_DURABLE_STATE_INTERVALS_MAX_LENGTH = 32767;
/* Octets of a stored GUID or key hash. */
constexpr int PRES_DURABLE_STATE_KEY_SIZE = 16;
/* "RS" or "RI", 28 base-32 characters, NUL. */
constexpr int PRES_DURABLE_STATE_TABLE_NAME_SIZE = 31;
/* The destination order kind whose readers keep the instance table. */
constexpr int32_t PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP = 1;

/* The reader's settings of its durable state. */
struct PRESReaderQueueDurableStateProperty {
    int32_t restoreState;        /* 1: keep the state of a previous run */
    int32_t checkpointFrequency; /* counted updates per row write; >= 1 */
    int32_t destinationOrderKind;  /* PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP
                                      keeps the instance table */
    int32_t destinationOrderScope; /* carried, not read here */
    JIXNtpTime sourceTimestampTolerance; /* carried, not read here */
    int32_t intervalsMaxLength;  /* octets of the intervals column */
};

/* Fills property with the defaults: restoreState 1, checkpointFrequency 1,
 * destination order by reception (0), tolerance 30 s, intervalsMaxLength
 * 32767. */
void PRESReaderQueueDurableStateProperty_setDefault(PRESReaderQueueDurableStateProperty *property);

/* Where a reader's durable state lives, as its properties say. Ownership:
 * the texts are borrowed from the property list. */
struct PRESReaderQueueDurableStateSettings {
    const char *dsn;        /* "dds.data_reader.state.odbc.dsn"; NULL: none */
    const char *username;   /* "...odbc.username"; NULL: none */
    const char *password;   /* "...odbc.password"; NULL: none */
    const char *driverName; /* "...odbc.driver"; "libodbc.so" by default */
    const DLDRIVEROdbc *driverTable; /* "...odbc.driver_ptr"; NULL: none */
    int32_t restoreState;        /* "dds.data_reader.state.restore"; 1 */
    int32_t checkpointFrequency; /* "...checkpoint_frequency"; 1, at least 1 */
};

/* Reads the "dds.data_reader.state." properties of list (NULL: none) into
 * settings, the absent ones taking their defaults; restoreState becomes 0
 * when no data source is named.
 * Returns: 1, or 0 (logged, settings then undefined) when a number or a
 * boolean cannot be read or driver_ptr is not a pointer in "%p" form. */
int PRESReaderQueueDurableStateSettings_fromProperties(
    PRESReaderQueueDurableStateSettings *settings, const PRESTypePluginAttributeList *list);

/* Opens (or shares) the connection the settings name through group.
 * Returns: the connection, or NULL when no data source is named or it
 * cannot be opened ("!create ODBC database connection" logged); with NULL
 * the reader runs without a database and *restoreState (when given) is 0. */
PRESOdbcDatabaseConnection *PRESReaderQueueDurableStateSettings_assertConnection(
    const PRESReaderQueueDurableStateSettings *settings, PRESOdbcDatabaseConnectionGroup *group,
    int32_t *restoreState);

/* The durable fields of a virtual writer. Embedded in the host's virtual
 * writer, which fills them; the interval lists are the virtual writer's. */
struct PRESReaderQueueDurableWriterState {
    MIGRtpsGuid virtualGuid;        /* host order; names the row */
    MIGRtpsKeyHash instanceKeyHash; /* the row's instance key; 16 zero
                                       octets for the writer itself */
    REDASequenceNumber lastProcessedSn; /* highest processed; unknown is
                                           high -1, low 0xFFFFFFFF */
    REDASequenceNumber lastCommittedSn; /* raised with lastProcessedSn */
    REDASequenceNumber restoredAckedSn; /* end of the last restored
                                           acknowledged interval */
    REDASequenceNumberIntervalList *appAckIntervals;       /* not owned;
                                           NULL without acknowledgment */
    REDASequenceNumberIntervalList *persistedAckIntervals; /* not owned;
                                           NULL without acknowledgment */
    void *virtualWriter; /* the host's record holding this; not owned */
};

/* An instance as the durable state reads and writes it: the queues' record
 * of one instance starts with these two fields. */
struct PRESReaderQueueDurableInstance {
    MIGRtpsKeyHash keyHash;          /* octets and length (0: none) */
    JIXNtpTime lastSourceTimestamp;  /* stored as sec * 2^32 + frac */
};

/* The values the prepared statements bind: one set per host. */
struct PRESReaderQueueDurableStateValues {
    char virtualWriterTable[PRES_DURABLE_STATE_TABLE_NAME_SIZE]; /* "RS"+G */
    char instanceTable[PRES_DURABLE_STATE_TABLE_NAME_SIZE];      /* "RI"+G */
    uint8_t virtualGuid[PRES_DURABLE_STATE_KEY_SIZE]; /* words big-endian */
    SQLLEN virtualGuidIndicator;                      /* 16 between calls */
    uint8_t instanceKeyHash[PRES_DURABLE_STATE_KEY_SIZE]; /* writer rows */
    uint32_t instanceKeyHashLength;
    SQLLEN instanceKeyHashIndicator;                  /* 16 between calls */
    int64_t lastSequenceNumber;
    SQLLEN lastSequenceNumberIndicator;               /* result: NULL test */
    uint8_t singleInterval[PRES_DURABLE_STATE_INTERVAL_SIZE]; /* [1, n] */
    uint8_t instanceTableKeyHash[PRES_DURABLE_STATE_KEY_SIZE]; /* instance rows */
    uint32_t instanceTableKeyHashLength;
    SQLLEN instanceTableKeyHashIndicator;
    int64_t lastSourceTimestamp;
    SQLLEN lastSourceTimestampIndicator;              /* result: NULL test */
};

struct PRESReaderQueueVirtualReader;

/* Finds or creates the virtual writer of virtualGuid for virtualReader and
 * makes virtualReader reference it (PRESReaderQueueVirtualReader_
 * addVirtualWriterRef); with persist 0 nothing is written back.
 * Returns: its durable fields, or NULL (*failReason 3 when out of
 * resources). */
typedef PRESReaderQueueDurableWriterState *(*PRESReaderQueueDurableStateAssertWriterFunction)(
    void *param, PRESReaderQueueVirtualReader *virtualReader, int *failReason,
    const MIGRtpsGuid *virtualGuid, int persist);

/* What a virtual writer list lends its virtual readers. Embedded in the
 * list; made with _initialize. */
struct PRESReaderQueueDurableStateHost {
    int32_t acknowledgmentKind; /* 0: protocol acknowledgment only */
    REDAFastBufferPoolGrowthProperty virtualWriterAllocation; /* growth of
                                           each reader's reference pool */
    REDAFastBufferPool *virtualReaderPool; /* owned: "virtualReader pool" */
    REDAInlineList virtualReaderList;      /* the virtual readers, in order
                                              of creation */
    PRESReaderQueueDurableStateValues values; /* bound by every statement */
    PRESReaderQueueDurableStateAssertWriterFunction assertVirtualWriter;
    void *assertVirtualWriterParam; /* travels with assertVirtualWriter */
};

/* Initializes host: the virtual reader pool with virtualReaderAllocation,
 * an empty list, the callback.
 * Returns: 1, or 0 (logged "!create virtualReader pool"; nothing left). */
int PRESReaderQueueDurableStateHost_initialize(
    PRESReaderQueueDurableStateHost *host, int32_t acknowledgmentKind,
    const REDAFastBufferPoolGrowthProperty *virtualWriterAllocation,
    const REDAFastBufferPoolGrowthProperty *virtualReaderAllocation,
    PRESReaderQueueDurableStateAssertWriterFunction assertVirtualWriter, void *param);

/* Deletes every virtual reader of host (their rows stay), then the pool.
 * A host never initialized, or already finalized, is left alone. */
void PRESReaderQueueDurableStateHost_finalize(PRESReaderQueueDurableStateHost *host);

/* One reference of a virtual reader to a virtual writer. */
struct PRESReaderQueueVirtualWriterRef {
    MIGRtpsGuid virtualGuid;   /* the key */
    int32_t checkpointCounter; /* counted updates since the last write */
    PRESReaderQueueDurableWriterState *virtualWriter; /* not owned */
    /* The highest virtual SN this reader's queue committed (or passed) of
     * the writer; where several readers share the list, their duplicate
     * test reads it, not the writer's lastCommittedSn. 0 at creation. */
    REDASequenceNumber committedSn;
    /* 1 where several readers share the list: this reader's row holds
     * processedSn, the highest virtual SN it processed of the writer, not
     * the writer's lastProcessedSn (raised by every reader). 0 at
     * creation, processedSn too. */
    int32_t ownProcessed;
    REDASequenceNumber processedSn;
    /* 1 while the row lacks what the reference's last write was to store
     * (the write failed): the next counted update writes at once. */
    int32_t writeOwed;
    /* 1 while the reference's row was never made (its insert failed, and
     * no row of its key was there to take the state): every write inserts
     * until one gets through, since an update would touch nothing. */
    int32_t rowMissing;
};

/* Returns: MIGRtpsGuid_compare of the two references' GUIDs. */
int PRESReaderQueueVirtualWriterRef_compare(const void *left, const void *right);

/* The durable state of one reader. A buffer of the host's pool. */
struct PRESReaderQueueVirtualReader {
    REDAInlineListNode node;          /* in the host's virtualReaderList */
    MIGRtpsGuid readerVirtualGuid;    /* names the tables */
    PRESReaderQueueDurableStateHost *host; /* not owned */
    PRESOdbcDatabaseConnection *connection; /* not owned; NULL: none */
    int32_t restoreState;
    int32_t checkpointFrequency;
    int32_t persistInstanceState;     /* 1: the instance table is kept */
    int32_t intervalsMaxLength;
    /* Statements, owned; NULL when not allocated. */
    SQLHSTMT generalStatement;        /* drops, creates, restore */
    SQLHSTMT updateWriterStatement;
    SQLHSTMT insertWriterStatement;
    SQLHSTMT selectWriterStatement;
    SQLHSTMT updateInstanceStatement;
    SQLHSTMT insertInstanceStatement;
    SQLHSTMT selectInstanceStatement;
    SQLHSTMT selectLargestTimestampStatement;
    int32_t refDescriptionCreated;    /* 1: refDescription holds pools */
    REDASkiplistDescription refDescription;
    REDAFastBufferPool *refPool;      /* owned; "virtualWriter pool" */
    int32_t refsInitialized;          /* 1: virtualWriterRefs is usable */
    REDASkiplist virtualWriterRefs;   /* by GUID */
    REDASkiplistNode *refCursor;      /* getFirst/getNextVirtualWriter */
    int32_t intervalsLength;          /* octets of intervalsPointer */
    uint8_t *intervalsPointer;        /* owned heap array with
                                         acknowledgment, else the host's
                                         single interval; NULL: empty */
    SQLLEN intervalsIndicator;        /* ODBC length of the intervals */
};

/* Creates the virtual reader of readerVirtualGuid in host: its references
 * and, with a connection, its tables and statements (initializeOdbc) and
 * the restored state of a previous run (restore). Appended to the host's
 * list.
 * Returns: it, or NULL (logged) when a record, the references or the
 * database part cannot be made or the restore fails; nothing is left.
 * Ownership: the host's; free with PRESReaderQueueVirtualReader_delete. */
PRESReaderQueueVirtualReader *PRESReaderQueueVirtualReader_new(
    PRESReaderQueueDurableStateHost *host, const MIGRtpsGuid *readerVirtualGuid,
    const PRESReaderQueueDurableStateProperty *property, PRESOdbcDatabaseConnection *connection);

/* Finalizes the database part, gives every reference back, unlinks the
 * virtual reader from its host and gives it back. NULL is ignored. */
void PRESReaderQueueVirtualReader_delete(PRESReaderQueueVirtualReader *virtualReader);

/* Returns: 1 when the virtual reader has a database connection. */
int PRESReaderQueueVirtualReader_supportStatePersistence(
    const PRESReaderQueueVirtualReader *virtualReader);

/* Drops (by restoreState) and creates the tables and prepares the
 * statements. Returns: 1, or 0 (logged "ODBC error: %s" or "SQL statement
 * too long") with the database part finalized. Requires: a connection. */
int PRESReaderQueueVirtualReader_initializeOdbc(PRESReaderQueueVirtualReader *virtualReader);

/* Frees the statements (a failure is logged and the walk goes on), forgets
 * the connection and frees an owned intervals buffer. Nothing without a
 * connection. */
void PRESReaderQueueVirtualReader_finalizeOdbc(PRESReaderQueueVirtualReader *virtualReader);

/* Reads every virtual writer row: each virtual writer is asserted through
 * the host (nothing written back), takes a larger sequence number as its
 * lastProcessedSn and lastCommittedSn and, with acknowledgment, the
 * union of the stored intervals. Without acknowledgment a GUID with rows of
 * several instance keys gives its smallest sequence number, with it the
 * largest. Rows not of this module's form (NULL or a GUID of other than 16
 * octets, a NULL sequence number, intervals longer than intervalsMaxLength,
 * of a length not a multiple of 16 or with first after last), and a
 * virtual writer the host cannot assert, fail the restore before any
 * virtual writer is changed: the table is read three times, to check
 * every row, to assert every row's virtual writer, and to apply them.
 * Returns: 1, or 0 (logged).
 * The cursor is closed on every path. */
int PRESReaderQueueVirtualReader_restore(PRESReaderQueueVirtualReader *virtualReader);

/* Writes virtualWriter's row: an insert when update is 0 (always, the
 * reference's counter then starts again; a row already stored for the key
 * is updated instead), else an update on every checkpointFrequency-th
 * call, or at once while a failed write is owed (an insert while the
 * row was never made). With acknowledgment the row holds the persisted
 * intervals that fit intervalsMaxLength, the lowest first; those beyond
 * are left out with a warning.
 * Returns: 1 (also when the call only counted), or 0 (logged) when the
 * virtual reader does not reference virtualWriter (a precondition failure
 * that also calls the assertion hook), the intervals do not fit or the
 * statement fails. Requires: a connection. */
int PRESReaderQueueVirtualReader_persistVirtualWriter(
    PRESReaderQueueVirtualReader *virtualReader, PRESReaderQueueDurableWriterState *virtualWriter,
    int update);

/* Returns: 1 when the last write of virtualWriter's row failed, so the row
 * lacks state it was to store and a caller that finds nothing new to store
 * still has to write it; 0 otherwise (also without a reference). */
int PRESReaderQueueVirtualReader_isVirtualWriterWriteOwed(
    PRESReaderQueueVirtualReader *virtualReader,
    const PRESReaderQueueDurableWriterState *virtualWriter);

/* Reads the sequence number of virtualWriter's row; a larger one becomes
 * its lastProcessedSn and lastCommittedSn.
 * Returns: 1 with *found 1 when a row exists, 0 when not; 0 (logged) when
 * the select fails. Requires: a connection. */
int PRESReaderQueueVirtualReader_restoreVirtualWriter(
    PRESReaderQueueVirtualReader *virtualReader, PRESReaderQueueDurableWriterState *virtualWriter,
    int *found);

/* Writes instance's row (update, or insert when update is 0); an update
 * that finds no row of the key inserts it.
 * Returns: 1, or 0 (logged). Requires: a connection and the instance table
 * (persistInstanceState 1). */
int PRESReaderQueueVirtualReader_persistInstanceEntry(
    PRESReaderQueueVirtualReader *virtualReader, const PRESReaderQueueDurableInstance *instance,
    int update);

/* Reads instance's last source timestamp, or with a key length of 0 the
 * largest of the table, into instance->lastSourceTimestamp.
 * Returns: 1 with *found (when given) 1 for a row with a value, 0 when
 * none; 0 (logged) on a failed select. Requires: a connection and the
 * instance table. */
int PRESReaderQueueVirtualReader_restoreInstanceEntry(
    PRESReaderQueueVirtualReader *virtualReader, PRESReaderQueueDurableInstance *instance,
    int *found);

/* Returns: the reference to virtualGuid, or NULL when there is none. */
PRESReaderQueueVirtualWriterRef *PRESReaderQueueVirtualReader_findVirtualWriterRef(
    PRESReaderQueueVirtualReader *virtualReader, const MIGRtpsGuid *virtualGuid);

/* Makes virtualReader reference virtualWriter (by its virtualGuid), with a
 * counter of 0; an existing reference is returned as it is.
 * Returns: the reference (*added 1 when new; added may be NULL), or NULL
 * with *failReason 3 when the pool has none left (warning "!get virtual
 * writer ref"), or when it cannot be inserted ("!add virtual writer").
 * failReason may be NULL. */
PRESReaderQueueVirtualWriterRef *PRESReaderQueueVirtualReader_addVirtualWriterRef(
    PRESReaderQueueVirtualReader *virtualReader, PRESReaderQueueDurableWriterState *virtualWriter,
    int *added, int *failReason);

/* The processed mark virtualReader's row holds for virtualWriter when
 * the reader keeps its own (ownProcessed), else NULL: the writer's
 * lastProcessedSn is the row's. */
REDASequenceNumber *PRESReaderQueueVirtualReader_getOwnProcessedSn(
    PRESReaderQueueVirtualReader *virtualReader,
    const PRESReaderQueueDurableWriterState *virtualWriter);

/* Removes and gives back the reference to virtualGuid, when there is one. */
void PRESReaderQueueVirtualReader_removeVirtualWriterRef(
    PRESReaderQueueVirtualReader *virtualReader, const MIGRtpsGuid *virtualGuid);

/* Walk the referenced virtual writers in GUID order with the virtual
 * reader's cursor. Returns: the first (next) one, or NULL at the end.
 * Requires: no reference added or removed between the calls. */
PRESReaderQueueDurableWriterState *PRESReaderQueueVirtualReader_getFirstVirtualWriter(
    PRESReaderQueueVirtualReader *virtualReader);
PRESReaderQueueDurableWriterState *PRESReaderQueueVirtualReader_getNextVirtualWriter(
    PRESReaderQueueVirtualReader *virtualReader);

#endif

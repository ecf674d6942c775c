/* WriterHistoryOdbc: the writer history kept in a database through ODBC
 * (plug-in class id 2). This header holds the plug-in record, the shared
 * database connection record, the per-writer history record as far as the
 * statements and the schema use it, and the plug-in's lifecycle, connection
 * and event operations. The error helpers, statement preparation, schema and
 * state-transition statements have their own headers
 * (WriterHistoryOdbcError.h, WriterHistoryOdbcStatement.h,
 * WriterHistoryOdbcSchema.h, WriterHistoryOdbcTransition.h).
 *
 * Layer: writer_history. Threads: the plug-in mutex guards the pools, the
 * connection list and the reference counts; everything on one history or one
 * connection runs inside the writer's exclusive area, which the plug-in's
 * event thread enters too before it touches a connection or a history.
 *
 * Lifetime rule of the events: a pending commit event names the connection's
 * exclusive area, which neither the connection nor the history owns. That
 * area must outlive every history of the connection and the plug-in's event
 * thread (destroy the plug-in, or at least release the connection and let
 * the event thread stop, before deleting the area). */
#ifndef WRITER_HISTORY_WRITERHISTORYODBC_H
#define WRITER_HISTORY_WRITERHISTORYODBC_H

#include "writer_history/WriterHistory.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "event/ActiveGenerator.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/DlDriverOdbc.h"
#include "platform/Semaphore.h"

#include <cstdint>

struct WriterHistoryOdbcPlugin;

/* ------------------------------------------------------------------------
 * Constants */

/* Dialects of a connection, from the DBMS name. */
constexpr int WRITERHISTORY_ODBC_DIALECT_OTHER = 0;
constexpr int WRITERHISTORY_ODBC_DIALECT_TIMESTEN = 1;
constexpr int WRITERHISTORY_ODBC_DIALECT_MYSQL = 2;
constexpr int WRITERHISTORY_ODBC_DIALECT_SQLITE = 3;
constexpr int WRITERHISTORY_ODBC_DIALECT_POSTGRESQL = 4;

/* Handle kinds of the error helpers. */
constexpr int WRITERHISTORY_ODBC_HANDLE_NONE = 0;
constexpr int WRITERHISTORY_ODBC_HANDLE_ENV = 1;
constexpr int WRITERHISTORY_ODBC_HANDLE_DBC = 2;
constexpr int WRITERHISTORY_ODBC_HANDLE_STMT = 3;

/* Event-token states. */
constexpr char WRITERHISTORY_ODBC_TOKEN_IDLE = 'i';
constexpr char WRITERHISTORY_ODBC_TOKEN_POSTED = 'o';

/* An event token is read and written by the event thread without the
 * owner's area: atomically. */
inline char WriterHistoryOdbc_tokenState(const char *token)
{
    return __atomic_load_n(token, __ATOMIC_ACQUIRE);
}
inline void WriterHistoryOdbc_setToken(char *token, char state)
{
    __atomic_store_n(token, state, __ATOMIC_RELEASE);
}

/* The octets a periodic event's post matches a waiting event on: the first
 * two words of its storage, {record, the record's token, plugin, area}. A
 * record released while its event waits and handed out again must not take
 * that event over, which then could never give the old token back. */
constexpr int WRITERHISTORY_ODBC_EVENT_MATCH_SIZE = static_cast<int>(2 * sizeof(void *));

/* Text sizes of the connection record (buffer sizes, NUL included). */
constexpr int WRITERHISTORY_ODBC_DSN_SIZE = 512;
constexpr int WRITERHISTORY_ODBC_USER_SIZE = 30;
constexpr int WRITERHISTORY_ODBC_PASSWORD_SIZE = 30;
constexpr int WRITERHISTORY_ODBC_DRIVER_NAME_SIZE = 255;

/* The table suffix: the virtual writer GUID in base 32. */
constexpr int WRITERHISTORY_ODBC_SUFFIX_LENGTH = 28;

/* Mutex time-out when "timeout" is absent, in seconds. */
constexpr int32_t WRITERHISTORY_ODBC_DEFAULT_TIMEOUT_SEC = 10;

/* ------------------------------------------------------------------------
 * Records */

/* One DSN opened for one exclusive area; shared by the histories of that
 * area when opened with "shared" 1. A buffer of the plug-in's connection
 * pool. The reference count and the list membership are guarded by the
 * plug-in mutex; everything else by the exclusive area. */
struct WriterHistoryOdbcConnection {
    REDAExclusiveArea *exclusiveArea;                /* not owned; first list key */
    char dsn[WRITERHISTORY_ODBC_DSN_SIZE];           /* second list key */
    char user[WRITERHISTORY_ODBC_USER_SIZE];         /* empty when not given */
    char password[WRITERHISTORY_ODBC_PASSWORD_SIZE]; /* wiped once connected */
    char driverName[256];                            /* driver manager library name */
    DLDRIVEROdbc driver;                             /* loaded here or copied from "driver_ptr" */
    int32_t driverLoaded;                            /* 1: DLDRIVEROdbc_load filled driver */
    SQLHENV environment;                             /* owned */
    SQLHDBC manualCommitConnection;                  /* owned; autocommit off */
    SQLHDBC autocommitConnection;                    /* owned, or the manual one */
    SQLHDBC autocommitIterationConnection;           /* owned, or the manual one */
    int32_t shared;                                  /* 1: in the connection list */
    int32_t dialect;                                 /* WRITERHISTORY_ODBC_DIALECT_* */
    int version[2];                                  /* DBMS major, minor */
    int32_t checkpointVolume;                        /* changes per commit, >= 1 */
    JIXNtpTime checkpointPeriod;                     /* period of the commit event; 0 none */
    int32_t immediateCommit;                         /* 1: nothing is ever pending */
    int32_t pendingChanges;                          /* executed since the last commit */
    char *eventToken;                                /* 1 byte of the token pool; atomic */
    int32_t referenceCount;                          /* histories using it (plug-in mutex) */
    int32_t failed;                                  /* 1: a checkpoint commit failed; the
                                          histories refuse operations */
    WriterHistoryOdbcPlugin *plugin;                 /* not owned */
};

/* The database plug-in. Begins with the plug-in record of the interface;
 * one zero-filled heap structure. */
struct WriterHistoryOdbcPlugin {
    VEXA_WriterHistory_Plugin base;                    /* class id 2 and the 57 slots */
    REDAFastBufferPool *historyPool;                   /* owned; WriterHistoryOdbc */
    REDAFastBufferPool *connectionPool;                /* owned; WriterHistoryOdbcConnection */
    REDAFastBufferPool *eventTokenPool;                /* owned; 1-byte tokens, own mutex */
    REDASkiplistDescription connectionListDescription; /* node allocator */
    int32_t connectionListDescriptionCreated;          /* 1: allocator made */
    REDASkiplist *connectionList;                      /* owned; shared connections */
    JIXOsapiSemaphore *mutex;                          /* owned; the plug-in mutex */
    JIXNtpTime mutexTimeout;                           /* "timeout" seconds, fraction 0 */
    JIXEventTimer *timer;                              /* owned; smart timer */
    JIXOsapiSemaphore *eventSemaphore;                 /* owned; given at thread stop */
    JIXEventActiveGenerator *eventGenerator;           /* owned; NULL: no event thread */
    JIXEventThreadListener threadListener;             /* onStopped + this record */
    REDAWorkerFactory *workerFactory;                  /* not owned */
    JIXClock *clock;                                   /* not owned */
    JIXEventGeneratorListener commitListener;          /* commit event handler */
    JIXEventGeneratorListener ackListener;             /* acknowledgment event handler */
};

/* Most encapsulations a history binds columns for. */
constexpr int WRITERHISTORY_ODBC_MAX_DATA_COLUMNS = 4;

/* The staging sample: the row values the sample statements send and fetch.
 * Part of the history record; the data and protocol-parameter buffers are
 * owned by the history (sized at creation) and never move while the
 * statements exist. */
struct WriterHistoryOdbcStagingSample {
    uint8_t virtualGuid[16]; /* virtual writer GUID, network byte order */
    uint8_t keyHash[20];     /* 16 octets of hash, then its length (network order) */
    int8_t flags;
    uint8_t *userData[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS]; /* one per user-data entry */
    uint8_t *protocolParameters;                            /* protocolParametersMaxLength */
    int32_t signatureOffset;
    int32_t bitmap;
    int32_t kind;
    int32_t filterStatusStatus;
    int32_t filterStatusState;
    uint8_t sampleState; /* 1 keep, 2 elapsed, 3 not elapsed, 4 keep if possible */
    int32_t priority;
    int32_t statusInfoFlags;
    uint8_t sourceGuid[16];
    uint8_t relatedSourceGuid[16];
    uint8_t relatedReaderGuid[16];
    uint8_t isAppack;
    uint8_t isDurack;
};

/* The staging instance: the row values the instance statements send and
 * fetch. Part of the history record; the key-data buffers are owned by the
 * history (sized at creation). */
struct WriterHistoryOdbcStagingInstance {
    uint8_t keyHash[20]; /* 16 octets of hash, then its length (network order) */
    int32_t registered;  /* 1 registered, 0 not */
    uint8_t disposed;    /* 1 disposed, 0 not */
    uint8_t *keyData[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS]; /* one per key-data entry */
    int32_t nonReclaimableSampleCount;                     /* fetched count */
    uint32_t sampleCount;                                  /* fetched count */
};

/* One user-data or key-data column: number N and maximal size (0: none). */
struct WriterHistoryOdbcDataColumn {
    uint16_t columnNumber;    /* N of user_data_N / key_data_N */
    uint16_t encapsulationId; /* the writer's encapsulation identifier */
    uint32_t maxSize;         /* maximal serialized size; 0: no column */
};

/* Length-counted list of data columns. */
struct WriterHistoryOdbcDataColumns {
    int32_t count;
    WriterHistoryOdbcDataColumn entries[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS];
};

/* The per-writer history record, as the statements and the schema use it.
 * A buffer of the plug-in's history pool, zero-filled; its address never
 * changes, so every bound variable below stays where it was bound for the
 * life of the history. Guarded by the writer's exclusive area. */
struct WriterHistoryOdbc {
    WriterHistoryOdbcPlugin *plugin;                        /* not owned */
    WriterHistoryOdbcConnection *connection;                /* a reference (count) */
    int32_t keyless;                                        /* 1: the type has no key */
    int32_t appAckEnabled;                                  /* application acknowledgment */
    int32_t durableSubscriptionsEnabled;                    /* durable subscriptions */
    int32_t localDurabilityKind;                            /* 0 VOLATILE */
    int32_t maxSamples;                                     /* negative: unlimited */
    int32_t maxInstances;                                   /* negative: unlimited */
    uint32_t protocolParametersMaxLength;                   /* protocol_parameters size */
    WriterHistoryOdbcDataColumns userDataColumns;           /* WS user_data_N */
    WriterHistoryOdbcDataColumns keyDataColumns;            /* WI key_data_N */
    int32_t restore;                                        /* "restore", 0 or 1 */
    int32_t restoreExistingState;                           /* set when kept tables are restored */
    uint32_t durableSubscriptionMaxIntervals;               /* ack_sn_interval_list size */
    char tableSuffix[WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1]; /* bound as id */
    SQLLEN tableSuffixLength;                               /* indicator of the bound id: 28 */
    int32_t cryptoTokensLength;               /* bound value of crypto_tokens_length */
    SQLLEN cryptoTokensIndicator;             /* length or SQL_NULL_DATA */
    uint8_t *cryptoTokens;                    /* owned (VXQD buffer), or NULL */
    int32_t cryptoTokenLoans;                 /* loans of getCryptoTokens */
    VEXA_WriterHistory_Statistics statistics; /* sample counts */
    int32_t failed;                           /* 1: refuses every operation */
    char *eventToken;                         /* acknowledgment event token */

    SQLHSTMT hStmt; /* direct executions (autocommit) */
    SQLHSTMT updateWriterHistoryRowStmt;

    /* The state-transition statements. */
    SQLHSTMT changeDurAckStateForProtocolStmt;
    SQLHSTMT changeDurAckStateStmt;
    SQLHSTMT changeAppAckStateStmt;
    SQLHSTMT changeDurAckStateIfAckForProtocolStmt;
    SQLHSTMT changeDurAckStateIfAckStmt;
    SQLHSTMT changeAppAckStateIfAckStmt;
    SQLHSTMT changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt;
    SQLHSTMT changeKeepToKeepIfPossibleForKeepDurationIfAckStmt;
    SQLHSTMT changeKeepToKeepIfPossibleIfAckStmt;
    SQLHSTMT changeElapsedToKeepIfPossibleIfAckStmt;
    SQLHSTMT changeKeepToPossibleForKeepDurationStmt;
    SQLHSTMT changeKeepToElapsedForKeepDurationStmt;
    SQLHSTMT changeNotElapsedToPossibleForKeepDurationStmt;
    SQLHSTMT changeKeepToPossibleForReclaimSnStmt;
    SQLHSTMT changeKeepToNotElapsedForReclaimSnStmt;
    SQLHSTMT changeElapsedToPossibleForReclaimSnStmt;
    SQLHSTMT setReclaimableStmt;

    /* Bound staging values. */
    int64_t snParam;
    int64_t snParam2;
    int64_t virtualSnParam;
    int64_t virtualSnParam2;
    int64_t expirationTime;
    int64_t lastAvailableSnParam;
    int64_t lastSourceTimestampParam;
    WriterHistoryOdbcStagingSample currentSample;
    SQLLEN virtualGuidParamLength; /* 16 */

    /* The instance statements (keyed histories only). */
    SQLHSTMT selectInstanceStmt;
    SQLHSTMT selectInstanceIterationStmt;
    SQLHSTMT selectUnregisteredInstanceStmt;
    SQLHSTMT selectAliveOrDisposedInstanceStmt;
    SQLHSTMT findInstanceStmt;
    SQLHSTMT getInstancesStmt;
    SQLHSTMT insertInstanceStmt;
    SQLHSTMT updateInstanceAutoStmt;
    SQLHSTMT updateInstanceManualStmt;
    SQLHSTMT deleteInstanceStmt;
    SQLHSTMT findDisposedInstancesStmt;
    SQLHSTMT findOldestDisposedInstanceStmt;
    SQLHSTMT findOldestAliveInstanceStmt;
    SQLHSTMT updateNextDeadlineStmt;
    SQLHSTMT earliestDeadlineStmt;
    SQLHSTMT lastInstanceDeadlineExpiredStmt;

    /* The sample statements. */
    SQLHSTMT insertSampleStmt;
    SQLHSTMT findSampleStmt;
    SQLHSTMT selectSampleIterationStmt;
    SQLHSTMT selectVirtualSampleIterationStmt;
    SQLHSTMT findOldestNonReclaimableSampleStmt;
    SQLHSTMT findOldestNonExpiredSampleStmt;
    SQLHSTMT countInstanceNonReclaimableSamplesStmt;
    SQLHSTMT countProtocolUnackedSamplesStmt;
    SQLHSTMT countNonReclaimableSamplesStmt;
    SQLHSTMT deleteSampleStmt;
    SQLHSTMT updateSampleStmt;
    SQLHSTMT getSampleInstanceStmt;
    SQLHSTMT selectSamplePerInstanceStmt;
    SQLHSTMT selectNextRelevantStmt;
    SQLHSTMT selectSampleStmt;
    SQLHSTMT deleteInstanceSamplesStmt;
    SQLHSTMT pruneLifespanExpiredStmt;
    SQLHSTMT pruneLifespanExpiredPerInstanceStmt;
    SQLHSTMT findOldestKeepIfPossibleInstanceSampleStmt;
    SQLHSTMT findOldestKeepIfPossibleSampleStmt;
    SQLHSTMT findOldestInstanceSampleStmt;
    SQLHSTMT countInstanceSamplesStmt;

    /* Bound staging values of the sample rows (times: seconds over fraction;
     * sequence numbers: high over low 32 bits). */
    int32_t readBatch; /* row limit of a range find, >= 1 */
    int64_t setFirstSnParam;
    int64_t sourceTimestampParam;
    int64_t writerTimestampParam;
    int64_t deadlineParam;
    int64_t snColumn;
    int64_t setFirstSnColumn;
    int64_t virtualSnColumn;
    int64_t sourceTimestampColumn;
    int64_t writerTimestampColumn;
    int64_t deadlineColumn;
    int64_t targetSn;
    int64_t lifespanMarker;
    int32_t protocolUnackedCount;
    int32_t nonReclaimableCount;
    SQLLEN virtualGuidColumnLength;       /* 16 */
    SQLLEN sourceGuidParamLength;         /* 16 or SQL_NULL_DATA */
    SQLLEN relatedSourceGuidParamLength;  /* 16 or SQL_NULL_DATA */
    SQLLEN relatedReaderGuidParamLength;  /* 16 or SQL_NULL_DATA */
    SQLLEN sourceGuidColumnLength;        /* 16 or SQL_NULL_DATA */
    SQLLEN relatedSourceGuidColumnLength; /* 16 or SQL_NULL_DATA */
    SQLLEN relatedReaderGuidColumnLength; /* 16 or SQL_NULL_DATA */
    SQLLEN protocolParametersLength;      /* octets or SQL_NULL_DATA */
    SQLLEN userDataLengths[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS];

    /* Bound staging values of the instance rows. */
    WriterHistoryOdbcStagingInstance currentInstance;
    uint8_t instanceKeyHash[20]; /* the key hash looked up */
    int64_t nextDeadlineParam;
    int64_t nextDeadlineColumn;
    int64_t dispose;
    int64_t alive;
    int64_t now;
    SQLLEN instanceKeyHashParamLength;  /* 20 */
    SQLLEN instanceKeyHashColumnLength; /* 20 */
    SQLLEN keyDataLengths[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS];

    /* What creation fills (WriterHistoryOdbcHistory.cpp). */
    VEXA_WriterHistory_Property property; /* copy; keyless: autopurge-disposed
                                             infinite; tokens: cryptoTokens */
    WriterHistorySessionManagerEncapsulation *encapsulations; /* owned copy */
    VEXA_WriterHistory_Listener listener;                     /* copy */
    JIXClock *clock;                                          /* not owned */
    REDAExclusiveArea *exclusiveArea;                         /* not owned */
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid virtualWriterGuid;
    int32_t instanceCacheMax;            /* -1 unbounded, else >= 32 */
    int32_t instanceCacheInit;
    int32_t sampleCacheMax;              /* -1 unbounded, else > 0 */
    int32_t sampleCacheInit;
    int32_t databaseSampleBufferMaxSize; /* -1: no cap */
    int32_t cleanupOnDestroy;
    int32_t disposedCacheMax;
    int32_t inMemoryState;
    int32_t shared;
    JIXNtpTime ackPeriod;            /* 0: no acknowledgment event */
    JIXNtpTime keepDuration;         /* starts at minKeepDuration */
    JIXNtpTime keepDurationStep;     /* minKeepDuration / maxSamples (16.16) */
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber nextSn;
    REDASequenceNumber initialSn;          /* kept for acknowledgment */
    REDASequenceNumber lastFirstAvailableSn; /* start of the room scan */
    REDASequenceNumber inMemoryThresholds[2];
    JIXNtpTime lastSourceTimestamp;
    int32_t nonReclaimableSamples;   /* -1: unknown */
    int32_t protocolUnackedSamples;  /* -1: unknown */
    int32_t nonAppAckReaderKnown;    /* a reader without app-ack is known */
    int32_t ownWriter;               /* the samples are this writer's own */
    int32_t inconsistentState;       /* counts must be recounted first */
    int32_t ownTables;               /* creation: the tables hold no earlier data of
                                        this writer (a failed creation drops them) */
    int32_t coherentSetOpen;         /* a coherent set is in progress */
    REDASequenceNumber coherentSetFirstSn; /* its first SN; {-1, 0xFFFFFFFF} none yet */
    int32_t instanceIterationOpen;   /* selectInstanceIterationStmt has a cursor */
    SQLHSTMT sampleIterationStmt;    /* the open sample iteration, or NULL */
    REDAFastBufferPool *instancePool;         /* owned */
    REDAFastBufferPool **keyDataPools;        /* owned array; an entry per encapsulation */
    REDAFastBufferPool *keyDataArrayPool;     /* owned; more than one encapsulation */
    REDAFastBufferPool *samplePool;           /* owned */
    REDAFastBufferPool *serializedDataPool;   /* owned */
    REDAFastBufferPool *protocolParameterPool; /* owned */
    REDAFastBufferPool *sampleInfoPool;       /* owned; in-memory state only */
    void *allocator;                          /* the driver's; deleteAllocator */
    uint32_t serializedMaxSizes[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS]; /* per column */
    uint32_t keyMaxSizes[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS];        /* per column */
    uint32_t keyAlignments[WRITERHISTORY_ODBC_MAX_DATA_COLUMNS];      /* per column */
    uint32_t serializedAlignment; /* largest alignment over the encapsulations */
    WriterHistoryOdbcCache instanceCache;     /* keyed writers only */
    WriterHistoryOdbcCache sampleCache;
    WriterHistoryOdbcInstance *scratchInstance; /* owned; a keyless writer's instance */
    WriterHistoryOdbcSample *scratchSample;     /* owned */
    WriterHistoryOdbcDisposedInstanceCache disposedInstanceCache;
    WriterHistoryOdbcPurgeInstanceFunction purgeInstance; /* set by the instance
                                                             operations; NULL: none */
    void *virtualWriterList;          /* owned; WriterHistoryVirtualWriterList or NULL */
    void *remoteReaderManager;        /* owned; WriterHistoryRemoteReaderManager or NULL */
    void *durableSubscriptionManager; /* owned; WriterHistoryDurableSubscriptionManager or NULL */
    /* State of the operation groups (WriterHistoryOdbcOperations.h); each group adds its
     * fields in its own block. */
    /* adding samples and instances: */
    JIXNtpTime writerTimestamp; /* the writer time of the current operation */
    int32_t aliveInstanceCount; /* registered instances (the sample, unstored-sample and
                                   instance counts are the reclamation group's) */
    /* With in-memory state, keyed: the alive instances (registered, not disposed) and the
     * unregistered ones (WriterHistoryOdbcInstance.stateNode); the disposed ones are the
     * reclamation group's disposedInstances. Not owned. */
    REDAInlineList aliveInstances;
    REDAInlineList unregisteredInstances;

    /* instance lookup, iteration and purge: */
    WriterHistoryOdbcInstance *iterationInstance; /* not owned; handed out by nextInstance,
                                                     on loan until the next call */
    int32_t keylessIterationDone;                 /* keyless: nothing more to hand out */

    /* sample lookup, iteration and loans: */
    WriterHistoryOdbcSample *sampleIterationSample; /* lent to the sample iteration, or NULL;
                                                       the iteration is in progress exactly
                                                       while sampleIterationStmt is set */
    /* Moves with every execution of a statement that may change rows
     * (WriterHistoryOdbcStatement_execute and the counted executions): a cursor kept open
     * across operations reads a snapshot and is not trusted once it moved. */
    uint32_t tableChangeStamp;
    uint32_t sampleIterationStamp; /* tableChangeStamp when the iteration was executed */
    int32_t cacheRoomAwaited;      /* 1 after an add found no sample-cache room, until a loan
                                 given back lets a cached record go: that return reports the
                                 room so a waiting write tries again */

    /* acknowledgment and reclamation: */
    int32_t sampleCount;         /* samples of the history: rows plus unstored samples; the
                                    statistics' current sample count follows it */
    int32_t unstoredSampleCount; /* samples without a row (state 5) */
    int32_t instanceCount;       /* rows of the instance table; 0 or 1 for a keyless writer */
    REDASequenceNumber previousFirstNonReclaimableSn; /* N of the last protocol
                                                         acknowledgment; starts at 0 */
    int32_t keepDurationMode;    /* 1: acknowledged samples are kept for the keep duration */
    int32_t positiveAckExpected; /* 1 (the default): readers acknowledge positively */
    int32_t keepDurationModeSet; /* 1 once keep-duration mode has been set */
    WriterHistoryOdbcSample *lastCoherentSetEnd; /* not owned; the last end-of-coherent-set
                                                    sample, or NULL */
    int32_t heldMarkers; /* cached records with heldMarker set: markers of earlier sets that
                            stayed past the next end while owed an acknowledgment */
    /* In-memory state only. inMemoryThresholds[0] is the protocol threshold (first SN not
     * protocol-acknowledged), [1] the keep-duration threshold (first SN whose keep
     * duration has not elapsed). */
    REDAInlineList sampleInfoList;          /* WriterHistoryOdbcSampleInfo.historyNode by SN;
                                               entries from sampleInfoPool, or the embedded */
    WriterHistoryOdbcSampleInfo embeddedSampleInfo; /* never returned to the pool */
    WriterHistoryOdbcSampleInfo *sampleInfoWalk;    /* first entry still non-reclaimable,
                                                       or NULL: the walk resumes after
                                                       sampleInfoWalkedSn */
    REDASequenceNumber sampleInfoWalkedSn;          /* last SN the walk passed; 0 none */
    REDASequenceNumber restoredBelowSn; /* the entries a restore loaded, all below it, were
                                           reclaimable and never counted; 0 none */
    /* Instances without samples by state (WriterHistoryOdbcInstance.emptyNode), kept with
     * trackEmptyInstances; and the disposed instances (stateNode). Not owned. */
    REDAInlineList emptyAliveInstances;
    REDAInlineList emptyDisposedInstances;
    REDAInlineList emptyUnregisteredInstances;
    REDAInlineList disposedInstances;

    /* keep duration, lifespan, deadlines and room: */
    JIXNtpTime currentTime;          /* time of the running slot (h->now its bigint) */
    JIXNtpTime keepDurationExcess;   /* keepDuration - minKeepDuration; 0 when min infinite */

    /* application and durable acknowledgment: */

    /* restore: */
};

/* ------------------------------------------------------------------------
 * Plug-in lifecycle */

/* Creates the database plug-in: the record with class id 2 and its slots,
 * the plug-in mutex, the event-token, history and connection pools and the
 * connection list. Slots whose operations this build does not have yet are
 * NULL.
 * Returns: 0 with *pluginOut set; 2 (logged) with *pluginOut NULL.
 * Ownership: the caller owns the plug-in; free it through its destroy slot. */
int VEXA_WriterHistory_OdbcPlugin_create(VEXA_WriterHistory_Plugin **pluginOut);

/* Reads "timeout" (a decimal integer of seconds, >= 0, default 10) and, with
 * thread settings, starts the event thread.
 * Returns: WRITERHISTORY_RETCODE_OK, or WRITERHISTORY_RETCODE_ERROR (logged). */
int WriterHistoryOdbcPlugin_initialize(VEXA_WriterHistory_Plugin *plugin,
                                       const VEXA_WriterHistory_AttributeSeq *attributes,
                                       const VEXA_WriterHistory_ThreadSettings *threads);

/* Releases everything through WriterHistoryOdbcPlugin_cleanup.
 * Returns: WRITERHISTORY_RETCODE_OK, or _ERROR after "cleanup writer history". */
int WriterHistoryOdbcPlugin_destroy(VEXA_WriterHistory_Plugin *plugin);

/* Releases the connections still listed, stops the event thread (waiting at
 * most 10 s), deletes the pools, the list and the mutex and frees the record
 * (NULL succeeds at once). unused is not read; silent suppresses the
 * per-connection messages.
 * Returns: 1, or 0 when a step failed (the others still ran, except after a
 * failed event-thread stop, which returns at once and frees nothing more). */
int WriterHistoryOdbcPlugin_cleanup(WriterHistoryOdbcPlugin *plugin, void *unused, int silent);

/* ------------------------------------------------------------------------
 * Connections */

/* Orders connections by strcmp of the DSNs, then by the exclusive-area
 * addresses as unsigned numbers. Returns: -1, 0 or 1. */
int WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right);

/* Opens a new connection for exclusiveArea from the attributes ("dsn",
 * "username", "password", "driver", "driver_ptr", "checkpoint_volume",
 * "checkpoint_period"): driver table, environment, the regular connection
 * (autocommit off), the autocommit and iteration connections (or the regular
 * one when checkpointing), the dialect and the DBMS version; posts the
 * commit event when a checkpoint period is set and the plug-in has an event
 * thread. The password is wiped from the record once every connect ran.
 * Returns: the connection (reference count 1), or NULL (logged) after
 * releasing whatever was built. Requires: the plug-in mutex.
 * Ownership: release with WriterHistoryOdbcPlugin_cleanupDatabaseConnection. */
WriterHistoryOdbcConnection *WriterHistoryOdbcPlugin_createDatabaseConnection(
    WriterHistoryOdbcPlugin *plugin, const VEXA_WriterHistory_AttributeSeq *attributes,
    REDAExclusiveArea *exclusiveArea, int shared);

/* Finds the shared connection of dsn and exclusiveArea, or opens one (and
 * lists it when shared), taking the plug-in mutex with its time-out.
 * Returns: the connection with one more reference, or NULL (logged). */
WriterHistoryOdbcConnection *WriterHistoryOdbcPlugin_assertDatabaseConnection(
    WriterHistoryOdbcPlugin *plugin, const VEXA_WriterHistory_AttributeSeq *attributes,
    REDAExclusiveArea *exclusiveArea, int shared);

/* Drops one reference; at 0 unlists the connection, cancels its commit
 * event, commits unless it commits immediately, rolls back whatever stays
 * open (a read, a failed operation, a failed commit), disconnects and
 * frees the handles, unloads a driver it loaded itself (never a
 * "driver_ptr" table) and returns the record to its pool. mutexHeld: the caller holds the
 * plug-in mutex.
 * Returns: 1, or 0 when a step failed (every later step still ran). */
int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(WriterHistoryOdbcPlugin *plugin,
                                                      WriterHistoryOdbcConnection *connection,
                                                      int silent, int mutexHeld);

/* Commits the regular connection of a checkpointing connection now (the
 * work of one checkpoint). A failure is logged and marks the connection
 * failed: the transaction's changes are lost or left pending, so its
 * histories refuse further operations.
 * Returns: 1, or 0 (logged). Requires: the connection's exclusive area. */
int WriterHistoryOdbcPlugin_commitCheckpoint(WriterHistoryOdbcConnection *connection);

/* Returns: 1 when the history accepts operations (neither it nor its
 * connection failed); else 0 after logging WRITERHISTORY_LOG_ODBC_NOT_ALLOWED. */
int WriterHistoryOdbc_checkAllowed(const WriterHistoryOdbc *history);

/* ------------------------------------------------------------------------
 * Events */

/* The commit event: storage {connection, token, plug-in, exclusive area}.
 * Commits the regular connection inside the area and runs again one period
 * later; a token found idle (before or after entering) is returned to its
 * pool and the event ends. */
int HistoryOdbcPlugin_onCommitTransactionEvent(const JIXEventGeneratorListener *listener,
                                               JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                               const JIXNtpTime *now, const JIXNtpTime *time,
                                               const JIXNtpTime *snooze, const void *storage,
                                               REDAWorker *worker);

/* The start of both periodic events (storage {owner, token, plug-in,
 * area}): an event whose token its owner made idle, before or after the
 * area was entered, returns the token to the pool and ends.
 * Returns: 1 with *owner and *area set and the area entered; 0 when the
 * event ends ("enter EA" logged with context when entering failed; the
 * token is then left idle for its owner's release to return). */
int HistoryOdbcPlugin_enterEvent(void **owner, REDAExclusiveArea **area, const void *storage,
                                 REDAWorker *worker, const char *context);

/* Ends an event of storage (as HistoryOdbcPlugin_enterEvent reads it) for
 * good after it entered its area, when leaving the area failed: the token
 * is left idle for its owner's release to return. */
void HistoryOdbcPlugin_endEventForGood(const void *storage);

/* On-stopped callback of the event thread; gives the event semaphore. */
void HistoryOdbcPlugin_onStoppedEventThread(void *owner, void *param, REDAWorker *worker);

/* Returns: now + period, infinite when either is; fractions carry. */
JIXNtpTime WriterHistoryOdbcPlugin_addPeriod(const JIXNtpTime &now, const JIXNtpTime &period);

/* ------------------------------------------------------------------------
 * Small slots */

int WriterHistoryOdbcPlugin_getStatistics(VEXA_WriterHistory_Plugin *plugin,
                                          VEXA_WriterHistory_Statistics *statistics, void *history);
int WriterHistoryOdbcPlugin_setStatistics(VEXA_WriterHistory_Plugin *plugin,
                                          const VEXA_WriterHistory_Statistics *statistics,
                                          void *history);
/* Always WRITERHISTORY_RETCODE_ERROR: the history serializes itself. */
int WriterHistoryOdbcPlugin_getSerializationBuffer(VEXA_WriterHistory_Plugin *plugin,
                                                   REDABuffer *buffer, void *history,
                                                   uint16_t encapsulationId, void *sizeArgument);
int WriterHistoryOdbcPlugin_returnSerializationBuffer(VEXA_WriterHistory_Plugin *plugin,
                                                      REDABuffer *buffer, void *history,
                                                      uint16_t encapsulationId);
/* Always WRITERHISTORY_RETCODE_UNSUPPORTED. */
int WriterHistoryOdbcPlugin_getSessionSampleCount(VEXA_WriterHistory_Plugin *plugin, int32_t *count,
                                                  void *history, int32_t sessionId);
/* Lends the history's crypto tokens (one more loan).
 * Returns: OK; ERROR with a null record when the history refuses operations. */
int WriterHistoryOdbcPlugin_getCryptoTokens(VEXA_WriterHistory_Plugin *plugin,
                                            VEXA_WriterHistory_CryptoTokens *tokens, void *history);
/* Counts a loan back; the last (count 1 or 0) frees the tokens. */
int WriterHistoryOdbcPlugin_returnCryptoTokens(VEXA_WriterHistory_Plugin *plugin, void *history,
                                               const VEXA_WriterHistory_CryptoTokens *tokens);

#endif

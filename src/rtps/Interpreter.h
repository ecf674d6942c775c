/* MIGInterpreter: the parser of received RTPS messages. It checks the
 * header, walks the submessages, keeps the receiver state the INFO
 * submessages set, verifies CRC submessages, hands protected parts to the
 * security layer's decode hook, and calls the listener registered for the
 * remote and local entity of each entity submessage. Layer: rtps.
 * Threads: any number of threads parse at once, each with its own worker's
 * MIGInterpreterContext; parsing takes no lock and allocates nothing (the
 * listener table is read through the worker's cursor in the table's epoch).
 * assertListener, removeListener and shutdown lock the listener table
 * through the exclusive area given at creation. Listeners run on the
 * parsing thread with no interpreter lock held. */
#ifndef RTPS_INTERPRETER_H
#define RTPS_INTERPRETER_H

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"
#include "platform/NtpTime.h"
#include "transport/Transport.h"

#include <cstdint>

/* The listener table's name. */
#define MIG_INTERPRETER_TABLE_NAME "listener"

/* Interpreter states. */
constexpr int32_t MIG_INTERPRETER_STATE_RUNNING = 1;
constexpr int32_t MIG_INTERPRETER_STATE_SHUTTING_DOWN = 4;
constexpr int32_t MIG_INTERPRETER_STATE_STOPPED = 8;

/* Submessage ids the interpreter knows. */
enum MIGRtpsSubmessageId {
    MIG_RTPS_PAD = 0x01,
    MIG_RTPS_ACKNACK = 0x06,
    MIG_RTPS_HEARTBEAT = 0x07,
    MIG_RTPS_GAP = 0x08,
    MIG_RTPS_INFO_TS = 0x09,
    MIG_RTPS_INFO_SRC = 0x0c,
    MIG_RTPS_INFO_REPLY_IP4 = 0x0d,
    MIG_RTPS_INFO_DST = 0x0e,
    MIG_RTPS_INFO_REPLY = 0x0f,
    MIG_RTPS_DATA_FRAG = 0x10,
    MIG_RTPS_NACK_FRAG = 0x12,
    MIG_RTPS_HEARTBEAT_FRAG = 0x13,
    MIG_RTPS_DATA_SESSION = 0x14,
    MIG_RTPS_DATA = 0x15,
    MIG_RTPS_DATA_FRAG_X = 0x16,
    MIG_RTPS_ACK_BATCH = 0x17,
    MIG_RTPS_DATA_BATCH = 0x18,
    MIG_RTPS_HEARTBEAT_BATCH = 0x19,
    MIG_RTPS_ACK_SESSION = 0x1a,
    MIG_RTPS_HEARTBEAT_SESSION = 0x1b,
    MIG_RTPS_APP_ACK = 0x1c,
    MIG_RTPS_APP_ACK_CONF = 0x1d,
    MIG_RTPS_HEARTBEAT_VIRTUAL = 0x1e,
    MIG_RTPS_CRC = 0x80
};

/* The first id of the vendor-specific range: ids from here on are read
 * only in messages of this implementation's vendor id, and skipped in
 * those of any other vendor. */
constexpr uint32_t MIG_RTPS_VENDOR_SPECIFIC_FIRST_ID = 0x80;

/* Names of ids 0 to 31 for log lines (31 has none: "ID_31"). */
extern const char *const MIG_RTPS_SUBMESSAGE_ID_NAME[32];

struct MIGInterpreter;
struct MIGInterpreterContext;
struct MIGInterpreterListener;

/* Receives one submessage. peerReference is the 64 octets registered with
 * the record. The result is not used. */
typedef int (*MIGInterpreterListener_OnSubmessageFunction)(
    MIGInterpreterListener *listener, const MIGInterpreterContext *context,
    const JIXNtpTime *receptionTime, const uint8_t *peerReference,
    REDAWorker *worker);

/* A service's listener: {onSubmessage, listener data}. Owned by the
 * service; must outlive its registrations. */
struct MIGInterpreterListener {
    MIGInterpreterListener_OnSubmessageFunction onSubmessage;
    void *listenerData; /* the service's own, not read here */
};

struct MIGInterpreterDecodeHook;
/* Transforms in (a protected submessage group when wholeMessage is 0, a
 * whole protected message when 1) into out, whose pointer already holds
 * the context's 65535-octet decode buffer, and sets out->length (0 when
 * nothing was produced). Returns: 1/0. */
typedef int (*MIGInterpreterDecodeFunction)(MIGInterpreterDecodeHook *hook,
                                            REDABuffer *out,
                                            const REDABuffer *in,
                                            int wholeMessage,
                                            const uint32_t sourcePrefix[3],
                                            REDAWorker *worker);
/* The security layer's decode operation with its parameter. */
struct MIGInterpreterDecodeHook {
    MIGInterpreterDecodeFunction decode;
    void *param;
};

/* Octets of each context decode buffer. */
constexpr int MIG_INTERPRETER_DECODE_BUFFER_SIZE = 65535;

/* Properties; MIG_INTERPRETER_PROPERTY_DEFAULT when none is given. */
struct MIGInterpreterProperty {
    int32_t decodeBuffers;   /* contexts get two decode buffers */
    int32_t isRtpsProtected; /* unprotected messages: listed writers only */
    int32_t checkCrc;        /* verify CRC submessages */
    REDAFastBufferPoolGrowthProperty listenerTableGrowth; /* records */
    int32_t listenerTableBuckets; /* hash buckets of the table */
    MIGInterpreterDecodeHook *decodeHook; /* not owned; NULL: none */
};

#define MIG_INTERPRETER_PROPERTY_DEFAULT {0, 0, 0, {32, -1, -1}, 9, nullptr}

/* Called once the listener table has been finalized. */
struct MIGInterpreterOnStoppedListener {
    void (*onStopped)(MIGInterpreter *interpreter, void *param,
                      REDAWorker *worker);
    void *param;
};

/* Receive statistics, as MIGInterpreter_getStat copies them. */
struct MIGInterpreterStat {
    uint32_t received[32];       /* submessages per id below 32 */
    uint32_t parsed;             /* messages parsed to their end */
    uint32_t tooShort;           /* messages of 19 octets or fewer */
    uint32_t noMagic;            /* messages without "RTPS"/"RTPX" */
    uint32_t badHeader;          /* refused header or INFO_SRC version */
    uint32_t shortSubmessage;    /* rest dropped for a short submessage */
    int64_t corruptedSinceReset; /* CRC failures since the last reset */
    int64_t corruptedTotal;      /* CRC failures in all */
    JIXNtpTime lastCorrupted;    /* time of the last CRC failure */
};

/* The per-worker receive state. Reset by MIGInterpreter_getContext for
 * each message; listeners read it. Owned by the interpreter (one per
 * worker); the pointers point into the message or the decode buffers. */
struct MIGInterpreterContext {
    uint16_t sourceVersion;       /* major in the high octet */
    uint16_t sourceVendorId;      /* first octet high */
    uint32_t sourceGuidPrefix[3]; /* host order */
    uint32_t destGuidPrefix[3];   /* host order */
    uint8_t unicastReplyAddress[16];   /* network order */
    uint32_t unicastReplyPort;
    uint8_t multicastReplyAddress[16]; /* network order */
    uint32_t multicastReplyPort;
    JIXNtpTime timestamp;         /* source timestamp of INFO_TS */
    int32_t timestampValid;       /* 1 while an INFO_TS time applies */
    uint16_t extraFlags;          /* DATA forms */
    uint16_t octetsToInlineQos;   /* DATA forms, counted after writerId */
    uint32_t readerId;            /* host order */
    uint32_t writerId;            /* host order */
    uint32_t submessageId;        /* current submessage */
    int32_t submessageLength;     /* octets after the fixed fields */
    char *body;                   /* first octet after writerId */
    uint8_t flags;                /* flags octet (bit 0: E) */
    uint32_t localGuidPrefix[3];  /* the interpreter's prefix */
    REDACursor *cursor;           /* the worker's parse cursor (not owned) */
    REDABuffer decodedMessage;    /* owned; {0, NULL} without decode buffers */
    REDABuffer decodedSubmessage; /* owned; {0, NULL} likewise */
    /* 1 while the submessage came out of a decoded SEC_PREFIX group or a
     * decoded SRTPS_PREFIX message, 0 when it arrived in clear: a remote
     * endpoint whose submessages are protected is heard only so. */
    int32_t arrivedProtected;
};

/* Creates an interpreter with its listener table in database.
 * Returns: it, or NULL (logged; nothing left).
 * Requires: database, area and worker. Ownership: the caller owns it;
 * shut it down, let the table finalize, then MIGInterpreter_delete. */
MIGInterpreter *MIGInterpreter_new(REDADatabase *database,
                                   REDAExclusiveArea *area, uint32_t hostId,
                                   uint32_t appId, uint32_t instanceId,
                                   const MIGInterpreterOnStoppedListener *onStopped,
                                   const MIGInterpreterProperty *property,
                                   JIXClock *clock, REDAWorker *worker);

/* Copies the property out / in. Requires for set: no parse running. */
void MIGInterpreter_getProperty(const MIGInterpreter *interpreter,
                                MIGInterpreterProperty *out);
void MIGInterpreter_setProperty(MIGInterpreter *interpreter,
                                const MIGInterpreterProperty *property);

/* Returns: the worker's context reset for a new message, or NULL (logged). */
MIGInterpreterContext *MIGInterpreter_getContext(MIGInterpreter *interpreter,
                                                 REDAWorker *worker);

/* A received message as the receive path hands it over: the transport's
 * message followed by the time the netio receiver received it. */
struct MIGInterpreterMessage {
    VEXA_Transport_Message message; /* octets (loan field not read) */
    JIXNtpTime receptionTime;       /* every listener gets its address */
};

/* Parses one received message with the context getContext returned on
 * this thread. Allocates nothing and takes no lock. */
void MIGInterpreter_parse(MIGInterpreter *interpreter,
                          MIGInterpreterContext *context,
                          const MIGInterpreterMessage *message,
                          REDAWorker *worker);

/* Parses one message of length octets at message received at
 * receptionTime, with the context getContext returned on this thread.
 * Every listener gets receptionTime. */
void MIGInterpreter_parseBuffer(MIGInterpreter *interpreter,
                                MIGInterpreterContext *context, char *message,
                                int length, const JIXNtpTime *receptionTime,
                                REDAWorker *worker);

/* Registers listener with a copy of peerReference under key {remote
 * prefix (3 words), remote entity id, local entity id}; a remote prefix
 * of {0, 0, 0} matches every source. An existing record is kept (warning).
 * Returns: 1, or 0 (logged). */
int MIGInterpreter_assertListener(MIGInterpreter *interpreter,
                                  const uint32_t key[5],
                                  const MIGInterpreterListener *listener,
                                  const uint8_t peerReference[64],
                                  REDAWorker *worker);
/* Removes the record of key. Returns: 1, or 0 (logged; also when absent). */
int MIGInterpreter_removeListener(MIGInterpreter *interpreter,
                                  const uint32_t key[5], REDAWorker *worker);

/* Copies the statistics; reset clears the since-reset corrupted count. */
void MIGInterpreter_getStat(MIGInterpreter *interpreter,
                            MIGInterpreterStat *out, int reset,
                            REDAWorker *worker);

/* Returns: the state (1 running, 4 shutting down, 8 stopped). */
int MIGInterpreter_getState(const MIGInterpreter *interpreter);

/* Removes the listener table (state 4); the database finalizes it once no
 * cursor uses it, which sets state 8 and calls the on-stopped listener.
 * Returns: 1, or 0 for a NULL interpreter or a cursor failure. */
int MIGInterpreter_shutdown(MIGInterpreter *interpreter, REDAWorker *worker);
/* Frees the interpreter. Refused (logged, nothing freed) unless stopped.
 * Returns: 1 freed, 0 refused. */
int MIGInterpreter_delete(MIGInterpreter *interpreter, REDAWorker *worker);

/* Per-worker parse timing. */
struct MIGInterpreterWorkerStat {
    JIXNtpTime parseStart;  /* start of the last parse */
    JIXNtpTime dispatch;    /* last dispatch to a listener */
    JIXNtpTime parseEnd;    /* end of the last parse */
};
/* The registration of the per-worker timing, NULL until init; kept under
 * the per-worker statistics rule (datastruct/WorkerStat.h). */
extern REDAObjectPerWorker *MIG_INTERPRETER_STAT_PER_WORKER;
/* Registers the per-worker timing with factory. Returns: 1, or 0 (logged). */
int MIGInterpreterWorkerStat_init(REDAWorkerFactory *factory);
/* Unregisters it. */
void MIGInterpreterWorkerStat_finalize(REDAWorkerFactory *factory,
                                       REDAWorker *worker);
void *MIGInterpreterWorkerStat_new(void *param, REDAWorker *worker);
void MIGInterpreterWorkerStat_delete(void *stat, void *param,
                                     REDAWorker *worker);
/* Writes the three times "{%08x,%08X}" joined by "->" and a line end.
 * Returns: the text, or NULL (logged) for a buffer under 70 characters. */
char *MIGInterpreterWorkerStat_toString(const MIGInterpreterWorkerStat *stat,
                                        REDABuffer *buffer);

#endif

/* PsServiceEndpointSettings: the settings enabling a local endpoint reads
 * from its property lists and from the transports: a writer's turbo mode
 * (batching switched on and tuned by properties), the buffer modes and
 * zero-copy values of its sample pools per encapsulation, the flags that
 * let the reliability services skip loopback destinations the
 * shared-memory transport already reaches, and the writer's remaining
 * properties read at enabling (filter optimizations, in-flight blocks,
 * the auto-throttle block, the local durability, the derived limits);
 * and a reader's property change epoch.
 *
 * Layer: presentation. Threads: the enabling thread, with the writer's
 * record area held (the epoch: any worker, see there); the operations
 * keep no state of their own.
 * Ownership: property lists, entries and records are the caller's; the
 * buffer-mode parser frees the only copy it makes before it returns. */
#ifndef PRESENTATION_PSSERVICEENDPOINTSETTINGS_H
#define PRESENTATION_PSSERVICEENDPOINTSETTINGS_H

#include "presentation/Condition.h"
#include "presentation/PresentationTypes.h"
#include "presentation/PsServiceProperty.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/Worker.h"
#include "presentation/TypePlugin.h"
#include "reliability/FilterStatus.h"
#include "writer_history/WriterHistory.h"

#include <cstdint>

struct PRESPsService;                            /* PsServiceImpl.h */
struct PRESPsServiceWriterRW;                    /* PsServiceImpl.h */
struct PRESWriterHistoryDriverTurboModeProperty; /* WriterHistoryDriver.h */
struct JIXNetioConfigurator;                     /* netio/Configurator.h */
struct COMMENDWriterService;                     /* reliability/WriterService.h */
struct COMMENDWriterSampleListener;
struct COMMENDWriterActivityListener;
struct COMMENDWriterStatusListener;
struct COMMENDBeWriterServiceTransportEncapsulation; /* reliability/BeWriterService.h */
struct PRESPsServiceWriterQos;                       /* PsServiceProperty.h */
struct JIXEventJobDispatcherThread;                  /* event/JobDispatcher.h */
struct COMMENDAnonWriterServiceWriterProperty;       /* reliability/AnonWriterService.h */
struct PRESPsPresentationQos;
struct REDACursor;
struct REDAFastBufferPool;

/* ========================================================================
 * Names of the properties read here */

extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_ENABLE;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_DATA_BYTES;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_META_DATA_BYTES;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_FLUSH_DELAY;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_SAMPLES_PER_REEVALUATION;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MIN;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MAX;
extern const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE;
extern const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_RETURN_MODE;
extern const char *const PRES_PS_SERVICE_PROPERTY_ZERO_COPY;

/* Defaults of turbo mode. */
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_MAX_DATA_BYTES = 32725;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_MAX_FLUSH_DELAY_US = 1000;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_SAMPLES_PER_REEVALUATION = 100;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MIN = 10;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MAX = 10000;

/* Values up to this length are parsed in a buffer on the stack; a longer
 * one makes the parser take one heap copy for all three. */
constexpr int PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE = 512;

/* ========================================================================
 * Turbo mode */

/* Converts a delay in microseconds as turbo mode's max_flush_delay: a
 * negative value is infinite; below one second the fraction is the
 * unsigned 32-bit approximation 4294·u + ((((61·u) >> 7) + 15·u) >> 4)
 * (1000 gives 4294967); from one second on the whole seconds go to the
 * seconds field and the rest to the fraction by the same formula. */
JIXNtpTime PRESPsService_microsecondsToFlushDelay(int32_t microseconds);

/* Starts writer->effectiveBatch from the QoS batch policy, then applies
 * turbo mode: with entity kind octet bit 0x80 (built-in writers) or
 * batching already on in the QoS, turbo->enabled is 0 and nothing else
 * changes; else "dds.data_writer.enable_turbo_mode" TRUE enables the
 * effective batch (limits and delay from the turbo properties, thread-safe
 * write, unlimited samples) and sets turbo's flag, samples per
 * reevaluation and frequencies (other members of turbo untouched);
 * absent or false leaves turbo->enabled 0. Cannot fail. */
void PRESPsService_setTurboModeProperties(PRESPsServiceWriterRW *writer,
                                          PRESWriterHistoryDriverTurboModeProperty *turbo);

/* ========================================================================
 * Buffer modes and zero copy per encapsulation */

/* One encapsulation a writer supports, with its pool settings (the
 * layout of the type plug-in's encapsulation entry, 16 octets). */
struct PRESPsServiceEncapsulationInfo {
    uint16_t id;             /* encapsulation id */
    int32_t lazyGet;         /* 1: buffers taken lazily */
    int32_t immediateReturn; /* 1: buffers returned at once */
    int32_t zeroCopy;        /* zero-copy value */
};
static_assert(sizeof(PRESPsServiceEncapsulationInfo) == 16, "an encapsulation entry is 16 octets");

/* Applies the three buffer texts to entries (count of them; each NULL text
 * is absent). getMode and returnMode: "IMMEDIATE" or "LAZY" in any case
 * set every entry; else pairs "encapsulation(MODE)", split at blanks,
 * parentheses and commas; an encapsulation is a CDR name (with or without
 * "DDS_", any case) or a number 0 to 65535. zeroCopy: 0 or 1 alone sets
 * every entry, else pairs of an encapsulation and a decimal number.
 * An unknown mode or number warns and skips its pair.
 * Returns: 1, or 0 (logged) on an unknown encapsulation name, an
 * encapsulation no entry has (get and return modes), or no heap for the
 * copy a text longer than PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE needs;
 * entries already set stay set. */
int PRESPsService_parseBufferModes(PRESPsServiceEncapsulationInfo *entries, int32_t count,
                                   const char *getMode, const char *returnMode,
                                   const char *zeroCopy);

/* Reads the three buffer properties from the writer's own list and
 * applies them as PRESPsService_parseBufferModes. Returns: as it. */
int PRESPsService_getEncapsulationInfoFromProperties(PRESPsService *service,
                                                     PRESPsServiceEncapsulationInfo *entries,
                                                     int32_t count,
                                                     const PRESPsServiceWriterRW *writer);

/* ========================================================================
 * Loopback destinations */

/* Both outputs start at 0. With the shared-memory transport registered in
 * the participant's configurator, each of UDPv4 and UDPv6 that is
 * registered as the UDP transport with its ignore-loopback status -1 (not
 * chosen by the user) sets its output to 1. A service without a
 * participant or facade leaves both 0. */
void PRESPsService_setIgnoreRedundantLoopbackDestinations(PRESPsService *service,
                                                          int32_t *ignoreUdpv4Loopback,
                                                          int32_t *ignoreUdpv6Loopback,
                                                          REDAWorker *worker);
/* The same test on a given configurator (the service's goes through its
 * participant's facade). */
void PRESPsService_ignoreRedundantLoopbackWith(JIXNetioConfigurator *configurator,
                                               int32_t *ignoreUdpv4Loopback,
                                               int32_t *ignoreUdpv6Loopback, REDAWorker *worker);

/* ========================================================================
 * Property change epoch */

/* The property change epoch of a local endpoint (a PRESPsWriter or a
 * PRESPsReader handle). A reader (kinds 4, 7, 60, 61) not being or already
 * destroyed: *epoch the count its record keeps (one more at each enable),
 * 1. A writer (kinds 2, 3): 0 with *failReason UNSUPPORTED ("property
 * change epoch not available for writer endpoints"). A destroyed reader:
 * 0 with *failReason BAD_ORDER ("pres psReader already destroyed"); a
 * cursor failure: 0 (logged with the reader table's name). Any other kind:
 * 1 with *epoch untouched. failReason may be NULL. Threads: any worker of
 * the service's factory; the reader's record area is held while read. */
int PRESPsService_getLocalEndpointPropertyChangeEpoch(PRESPsService *service, int *failReason,
                                                      int64_t *epoch, const void *endpoint,
                                                      REDAWorker *worker);

/* ========================================================================
 * Writer properties read at enabling (PsServiceWriterProperty.cpp)
 *
 * Lookups: "writer" is the writer's own list, "participant" its
 * participant's; "writer, then participant" takes the writer's entry when
 * present. A missing or unreadable value takes the default. */

/* The auto-throttle block of a writer record. With auto-throttle off only
 * enable is 0; the rest hold the defaults. */
struct PRESPsServiceWriterAutoThrottle {
    int32_t enable;                /* "dds.data_writer.auto_throttle.enable"; 0 */
    int32_t spinUpdateSampleCount; /* 1; 0 or less becomes 1 */
    int32_t lowThreshold;          /* percent; 20; kept when 0 to 100 */
    int32_t highThreshold;         /* percent; 40; kept when low <= it <= 100 */
    int32_t spinIncrement;         /* 5; 0 or less becomes 5 */
    int32_t spinDecrement;         /* 1; negative becomes 1, 0 kept */
    int32_t currentSpin;           /* running values, both 0 at enabling */
    int32_t samplesSinceUpdate;
    int32_t slowThroughputDetection; /* boolean; 1 */
    int32_t slowThroughputDelta;     /* 0; 0 or less becomes 0 */
    int32_t maxSpinTime;             /* 1000; 0 or less becomes 1000 */
    int32_t spinFactorDecrement;     /* percent; 70; kept when 0 to 100 */
};

/* What of the writer decides which properties apply. */
struct PRESPsServiceWriterPropertyContext {
    const PRESSequenceProperty *writerList;      /* may be NULL */
    const PRESSequenceProperty *participantList; /* may be NULL */
    uint32_t objectId;                           /* its low octet is the entity kind octet */
    int32_t keyKind;                 /* 0 no key, 1 GUID key (discovery types), 2 user key */
    int32_t reliable;                /* boolean */
    int32_t stateless;               /* boolean: served by the anonymous writer service */
    int32_t durabilityKind;          /* of the QoS; 0 volatile */
    uint32_t securityAttributeBits;  /* bit 0x10: MD5 key hashes forced */
    int32_t sampleSignature;         /* boolean: the writer signs its samples */
    const PRESPsKeyHashQos *keyHash; /* the QoS key-hash settings */
    int32_t enableMulticastPeriodicHeartbeat; /* reliable protocol defaults */
    int32_t multicastResendThreshold;
};

/* The values read. Pointers are into the property strings. */
struct PRESPsServiceWriterProperties {
    int32_t ignoreMemberNames;    /* writer, then participant; 0 */
    int32_t ignoreSequenceBounds; /* writer, then participant; 0 */
    int32_t enforceMaxDataBytes;  /* writer; 0 */
    int32_t forceMd5KeyHash;      /* writer; 0; 1 with security bit 0x10 */
    int32_t delegateReliability;  /* kind octets 2 and 3 only, else 0 */
    /* keyed writers: the three key-hash flags (see readWriterProperties) */
    int32_t disableInlineKeyHash;
    int32_t disableInlineKeyHashInDispose;
    int32_t disableSerializeKeyInDispose;
    int32_t keepReaderAppAckState;     /* writer; 1 */
    int32_t allowOutOfOrderWrite;      /* writer, then participant; 0 */
    int32_t historyDurabilityKind;     /* the QoS kind, or the local-durability rule's */
    const char *keyMaterialKey;        /* writer, then participant; NULL */
    const char *pluginName;            /* writer, else participant, else the memory plug-in */
    int32_t keyOnlyFilterOptimization; /* writer, when its list is not empty; 1 */
    int32_t filterOptimization;        /* writer, when its list is not empty; 1 */
    PRESPsServiceWriterAutoThrottle autoThrottle;
    int32_t fixedSendWindow;        /* 0 when resize_send_window_based_on_push_pull_ratio */
    int32_t use42eAlignment;        /* kind octets 2 and 3 only; 0 */
    int32_t historyEndianness;      /* writer, then participant; -1 */
    int32_t computeSampleSignature; /* 1 with the sample-signature flag, else writer; 0 */
    int32_t use43LargeDataFormat;   /* writer, then participant; 0 */
    int32_t rtpsOverhead;           /* participant; 512; negative becomes 512 */
    int32_t taintData;              /* writer; 0 */
    /* reliable writers */
    int32_t disablePreemptiveHeartbeat;      /* 0; always 0 for key kind 1 */
    int32_t sendMulticastPeriodicHeartbeats; /* writer, then participant */
    int32_t multicastRepairThreshold;        /* writer */
    int32_t dynamicSendWindowRatioThreshold; /* writer; 2 */
    int32_t maxInflightBlocks;               /* writer, then participant; in blocks of 256; 8 */
    int32_t suppressAppAck;                  /* writer; 0 */
    uint32_t initialHeartbeatEpoch;          /* writer ("%u"); 0 */
    int32_t forceFilteredLiveliness;         /* non-stateless writers; writer; 1 */
    int32_t linkEventDelaySeconds;           /* writer; 0 */
};

/* Reads every property of the table above that applies to context.
 * Returns: 1, or 0 (logged "!unexpected value for
 * dds.data_writer.history.local_durability property") when a non-volatile
 * writer names a local durability other than "DDS_VOLATILE_DURABILITY_QOS"
 * and "DDS_TRANSIENT_LOCAL_DURABILITY_QOS" (any case). */
int PRESPsService_readWriterProperties(PRESPsServiceWriterProperties *out,
                                       const PRESPsServiceWriterPropertyContext *context);

/* Samples in flight as blocks of 256: value >> 8, plus 1 when its low
 * octet is not 0 (300 gives 2, 256 gives 1, 0 gives 0). */
int32_t PRESPsService_inflightBlocks(int32_t samples);

/* A product of two limits where -1 (or any negative) is unlimited: -1 when
 * either is, else the 64-bit product saturated at INT32_MAX. */
int32_t PRESPsService_limitProduct(int32_t left, int32_t right);

/* What the filter optimizations depend on. */
struct PRESPsServiceFilterPrecondition {
    int32_t channelCount;  /* multi-channel channels */
    int32_t infiniteLease; /* boolean: liveliness lease infinite */
    int32_t batching;      /* boolean */
    int32_t maxRemoteReaderFilters;
    int32_t dynamicDataPlugin; /* boolean: the type plug-in is the dynamic-data kind */
    int32_t plainCdr;          /* boolean: encapsulation 0 or 1 present */
    int32_t keyKind;
    int32_t virtualHeartbeats; /* boolean */
};

/* Applies the filter rule to the two flags read into properties: the
 * precondition holds with no channel, an infinite lease, no batching,
 * max_remote_reader_filters not 0 and a type plug-in other than the
 * dynamic-data kind or a plain CDR encapsulation. The key-only flag stays
 * only for key kind 2 with the precondition and no virtual heartbeats;
 * the filter flag only with the precondition, no virtual heartbeats and a
 * key kind other than 1; each is else 0.
 * Returns: the precondition (1 or 0). */
int PRESPsService_decideFilterOptimizations(PRESPsServiceWriterProperties *properties,
                                            const PRESPsServiceFilterPrecondition *in);

/* ========================================================================
 * Enabling a local writer: its parts (PsServiceWriterEnable.cpp) */

/* The per-session values a history session keeps, in the order the
 * writer services' createWriter takes them. */
enum PRESPsServiceWriterSessionValue {
    PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN,
    PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN,
    PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN,
    PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_VIRTUAL_SN,
    PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN,
    PRES_PS_SERVICE_SESSION_VALUE_COUNT
};

/* One session's registrations: the best-effort writer, then the reliable
 * one (none for a best-effort writer). */
struct PRESPsServiceWriterSessionRegistration {
    REDAWeakReference bestEffort;
    REDAWeakReference reliable;
    /* 1 while the session's reliable writer last reported some reader
     * sending no positive acknowledgments; 0 at enabling */
    int32_t nonAckingReaders;
};

/* A writer's history sessions. With one session the arrays point into the
 * storage here, so the common writer takes no heap for them; with more
 * they are heap arrays, freed by PRESPsServiceWriterSessions_finalize. */
struct PRESPsServiceWriterSessions {
    int32_t count; /* 0 before enabling */
    PRESPsServiceWriterSessionRegistration *registration;
    REDASequenceNumber *value[PRES_PS_SERVICE_SESSION_VALUE_COUNT];
    int32_t *id;                             /* 0 .. count-1 */
    REDAWeakReference anonymousRegistration; /* stateless writers */
    /* storage of a single session */
    PRESPsServiceWriterSessionRegistration oneRegistration;
    REDASequenceNumber oneValue[PRES_PS_SERVICE_SESSION_VALUE_COUNT];
    int32_t oneId;
};

/* Sessions of a writer: its channels (1 without any), plus 1 with topic
 * query dispatch. */
int32_t PRESPsService_writerSessionCount(int32_t channelCount, int32_t topicQueryDispatch);
/* Whether session is a writer's topic-query answers' session: the last of
 * its sessions when it dispatches topic queries (after its channels, or
 * after its one live session without channels). */
bool PRESPsService_isTopicQuerySession(int32_t channelCount, int32_t topicQueryDispatch,
                                       int32_t session);
/* The priority session s of the writer is sent at: the priority of its
 * channel when s is one of the writer's channels and that channel sets one
 * (not 0), else the writer's publish-mode priority (the topic-query
 * session always). */
int32_t PRESPsService_writerSessionPriority(const PRESPsServiceWriterRW *rw, int32_t session);

/* Lays out count sessions (count >= 1): ids 0 .. count-1, values zero,
 * registrations none. Returns: 1, or 0 (logged "no space on heap for
 * array with %d elements of size %d bytes") with the arrays made so far
 * kept in sessions for finalize. */
int PRESPsServiceWriterSessions_initialize(PRESPsServiceWriterSessions *sessions, int32_t count);
/* Frees heap arrays and empties sessions (an empty one is accepted). */
void PRESPsServiceWriterSessions_finalize(PRESPsServiceWriterSessions *sessions);

/* One transport encapsulation setting of a writer's QoS. */
constexpr int PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX = 10;
struct PRESPsServiceTransportEncapsulationSetting {
    int32_t isDefault;  /* 1: for every transport without a setting of its own */
    uint64_t transport; /* the plug-in's identifier (its address); not read when default */
    int32_t count;      /* ids, 0 to 10 */
    uint16_t ids[PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX];
};

/* A writer's encapsulations, per transport and as one list. */
struct PRESPsServiceWriterEncapsulations {
    int32_t transportCount;
    COMMENDBeWriterServiceTransportEncapsulation *transports; /* heap; NULL when none */
    int32_t count;
    PRESPsServiceEncapsulationInfo *list; /* heap */
    int32_t plainCdr;                     /* 1: id 0 or 1 in the list */
    int32_t plainCdrIndex;                /* the last such entry; -1 none */
};

/* Merges the settings over the installed transports: with no settings
 * every transport gets id 1 and the list is {1}; otherwise each setting
 * without the default flag gives its transport its ids, every other
 * installed transport gets id 1 (no default setting) or nothing, then each
 * id of the last default setting is added to every transport lacking it.
 * The list holds every id once, in transport order, flags and zero copy 0.
 * Returns: 1, or 0 (logged) when an array cannot be allocated; out holds
 * what was made for PRESPsServiceWriterEncapsulations_finalize. */
int PRESPsService_mergeWriterEncapsulations(
    PRESPsServiceWriterEncapsulations *out, const uint64_t *installedTransports,
    int32_t installedCount, const PRESPsServiceTransportEncapsulationSetting *settings,
    int32_t settingCount);
void PRESPsServiceWriterEncapsulations_finalize(PRESPsServiceWriterEncapsulations *e);

/* Chooses the writer-history plug-in by name (NULL: the memory plug-in).
 * The database plug-in refuses batching and channels before anything is
 * made; with batching or the database plug-in every encapsulation must
 * keep its lazy-get and immediate-return flags 0. A listed plug-in is
 * borrowed; the database plug-in, when missing, is created and registered
 * in the service's list with participantProperties. Returns: 1 with
 * *pluginOut set, or 0 (logged) with the list unchanged. */
int PRESPsService_chooseWriterHistoryPlugin(PRESPsService *service,
                                            VEXA_WriterHistory_Plugin **pluginOut, const char *name,
                                            int32_t batching, int32_t channelCount,
                                            const PRESPsServiceEncapsulationInfo *encapsulations,
                                            int32_t encapsulationCount,
                                            const PRESSequenceProperty *participantProperties);

/* The status bits whose history-driver listener slot a writer gets. */
constexpr PRESStatusMask PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED = 0x20000;
constexpr PRESStatusMask PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED = 0x40000;
constexpr PRESStatusMask PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK = 0x80000;
/* Returns: which of the three bits are set in the mask of an installed
 * listener of the writer, of its publisher (kept in the record) or of the
 * service's participant-level listener. */
PRESStatusMask PRESPsService_writerDriverListenerSlots(const PRESPsService *service,
                                                       const PRESPsServiceWriterRW *writer);
struct PRESWriterHistoryDriverListener; /* WriterHistoryDriver.h */
/* The history driver's listener with the service's callbacks in the slots
 * whose bits are in slots (the others NULL). */
PRESWriterHistoryDriverListener PRESPsService_writerDriverListener(PRESStatusMask slots);

/* What registration hands every writer service. */
struct PRESPsServiceWriterRegistration {
    uint32_t objectId;
    const COMMENDWriterSampleListener *sampleListener;
    const COMMENDWriterActivityListener *activityListener;
    const COMMENDWriterStatusListener *statusListener;
    REDAWeakReference writerRecord; /* the writer's own record */
    REDAExclusiveArea *recordArea;
};

/* Registers each session s as a writer of object id + 256 s with its
 * handle (the record's weak reference, then s): a stateless writer only
 * with the anonymous service (session 0), a reliable one with the
 * reliable service and then the best-effort one, a best-effort one with
 * the best-effort one. prepareSession(param, s), when given, runs before
 * session s registers, to set the session's priority and channel index
 * in the property records. A registration sessions already holds (from
 * an earlier attempt) is kept and not made again.
 * Returns: 1, or 0 (logged "!create Writer in anonwService", "...
 * srwService" or "... bewService"); registrations made stay in sessions. */
int PRESPsService_registerWriterSessions(
    PRESPsServiceWriterSessions *sessions, const PRESPsServiceWriterRegistration *registration,
    int32_t stateless, int32_t reliable, COMMENDWriterService *anonymous,
    const void *anonymousProperty, COMMENDWriterService *reliableService, void *reliableProperty,
    COMMENDWriterService *bestEffortService, void *bestEffortProperty,
    void (*prepareSession)(void *param, int32_t session), void *prepareParam, REDAWorker *worker);

/* The send windows a writer derives from its limits (-1: unlimited). */
struct PRESPsServiceWriterSendWindows {
    int32_t effectiveMax;      /* max_samples when not -1 and below the maximum window
                                  (signed, so a maximum of -1 always wins), else the
                                  maximum window */
    int32_t initial;           /* the smaller of the minimum window and effectiveMax,
                                  -1 counting as unlimited */
    int32_t driverSize;        /* 0 when max_samples is not -1 and equals both
                                  windows, else effectiveMax */
    int32_t autoThrottleBound; /* max_samples when effectiveMax is -1, else
                                  effectiveMax; the minimum window with auto-throttle */
};
void PRESPsService_computeWriterSendWindows(PRESPsServiceWriterSendWindows *out, int32_t maxSamples,
                                            int32_t minSendWindow, int32_t maxSendWindow,
                                            int32_t autoThrottle);

/* Whether a reliable writer sends virtual heartbeats: samples per virtual
 * heartbeat not -1, or a period neither infinite nor automatic (seconds
 * -1, fraction 0), or the automatic period under GROUP access scope with
 * a service kind other than 1. Returns: 1 or 0 (always 0 unreliable). */
int PRESPsService_writerHasVirtualHeartbeats(int32_t reliable, int32_t samplesPerVirtualHeartbeat,
                                             const JIXNtpTime &virtualHeartbeatPeriod,
                                             int32_t accessScope, uint32_t serviceKind);

/* Keep-duration pacing: the count is the maximum batches (batching with a
 * positive maximum), else a positive max_samples, else none. With a count
 * the duration is the minimum keep duration as a 16.16 value (a value
 * beyond 16 bits of seconds saturates) divided by the count, and the
 * threshold count - count/4; without one the duration is 0 and the
 * threshold -1. */
void PRESPsService_computeKeepDurationPacing(JIXNtpTime *duration, int32_t *threshold,
                                             int32_t batching, int32_t maxBatches,
                                             int32_t maxSamples, const JIXNtpTime &minKeepDuration);

/* ========================================================================
 * Enabling a local writer (PsServiceWriterEnable.cpp) */

/* What enabling keeps in a writer's record besides its sessions and
 * driver. Zero before enabling; released by
 * PRESPsService_finalizeEnabledWriter. */
struct PRESPsServiceWriterEnabled {
    REDAWeakReference topicType; /* the topic's pair, copied at enabling */
    /* Channels of the writer's multi-channel setting; set by the creator
     * (0: none). Each channel is one more history session. */
    int32_t channelCount;
    PRESPsServiceWriterEncapsulations encapsulations; /* the writer services keep pointers in */
    COMMENDFilterStatus filterStatus;
    int32_t filterStatusMade; /* 1: filterStatus holds an array to free */
    PRESPsServiceWriterProperties properties;
    PRESTypePlugin typePlugin;  /* copy of the topic type's; the driver borrows it */
    int32_t typePluginAttached; /* 1: endpoint data to detach */
    int32_t largestSerializedSample;
    int32_t keyKind;
    PRESPsServiceWriterSendWindows sendWindows;
    JIXNtpTime pacingDuration;
    int32_t pacingThreshold;
    PRESStatusMask driverListenerSlots; /* PRES_PS_SERVICE_DRIVER_SLOT_* installed */
    int32_t filterPrecondition;
    VEXA_WriterHistory_Plugin *historyPlugin; /* borrowed from the service's list */
    REDAFastBufferPool *cookiePool;           /* owned; NULL without cookies */
    char topicName[256];
    char typeName[256];
    JIXNtpTime lastLivelinessAssertion; /* both the enable time */
    JIXNtpTime livelinessReference;
    /* A multi-channel writer's channel filters, which its history
     * evaluates to put each sample into the sessions of the channels it
     * passes (PRESPsService_makeWriterChannelFilters); channelCount
     * entries each, owned; NULL without channels. */
    struct PRESWriterHistoryDriverChannel *historyChannels;
    int32_t *historyChannelFlags;
    struct PRESContentFilterPolicy *channelPolicies;
    char **channelProperties; /* the packed properties the policies were compiled from */
    /* The dispatcher thread that sends for an asynchronous writer (one
     * with a flow controller), shared by its publisher's asynchronous
     * writers: one reference of the facade's dispatcher held from
     * enabling (a failed enable keeps it) until the destruction
     * releases it; NULL otherwise. */
    JIXEventJobDispatcherThread *asynchronousThread;
};

/* Gives back a destroyed writer's reference to its asynchronous writer
 * thread (NULL: none), once the writer services no longer know the
 * writer (its agents are gone). The last reference ends the thread and
 * waits for it, and that end enters the facade's area, which the
 * destroying thread holds: so the reference is dropped by an event on
 * the facade's event thread, at once, with no area held.
 * Returns: 1, or 0 (logged "removeThread": the event could not be
 * posted, the reference stays). */
int PRESPsService_releaseWriterAsynchronousThread(PRESPsService *service,
                                                 JIXEventJobDispatcherThread *thread);

/* Compiles the channel filters of rw (its locator filters, under their
 * filter name; an empty expression takes every sample) into
 * rw->enabled's channel arrays for the history driver. Requires: the
 * enabled names and type plug-in set, channelCount channels in
 * rw->link.locatorFilter. A writer without channels gets none.
 * Returns: 1, or 0 (logged) with nothing kept. */
int PRESPsService_makeWriterChannelFilters(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                           REDAWorker *worker);
/* Frees what PRESPsService_makeWriterChannelFilters made, giving back
 * the uses of their filter types the channel filters hold; twice is
 * harmless. */
void PRESPsService_freeWriterChannelFilters(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                            REDAWorker *worker);

/* Enables the local writer (kind 2) the endpoint cursor is positioned on
 * (any other kind is a reader: PRESPsService_enableLocalReaderWithCursor,
 * PsServiceReaderQueue.h); its publisher's record is under groupCursor. Requires: the service's
 * table area held by the caller, the publisher enabled. presentation: the
 * publisher's, stored into the record. asynchronousPublisher: the
 * publisher's PRESPsAsynchronousPublisherQos, or NULL (a writer with a
 * finite max_flush_delay is refused, "asynchronous flushing is not
 * enabled", when it disables asynchronous batching, and so is one
 * that also has thread_safe_write off). groupData and partition are what
 * the discovery announcement carries. The zero-copy values of the
 * writer's encapsulations are kept in its list as the properties give
 * them; no pool of this writer reads them.
 * After the handle is enabled the link with remote endpoints is posted
 * and the installed local endpoint configuration listener is called with
 * the endpoint's discovery property (a writer or reader property filled
 * from the record: versions, kept QoS, topic and type names, the group's
 * object id as key word, topic data, group data and the partition); the
 * endpoint joins the service's liveliness minima. A writer's assertion
 * as a remote endpoint of its own participant is skipped with a warning
 * (not built).
 * Returns: 1 when enabled or already enabled (then nothing is done), or 0
 * (logged) with what was made kept in the record and the handle disabled. */
int PRESPsService_enableLocalEndpointWithCursor(PRESPsService *service, int32_t kind,
                                                const void *groupData,
                                                const REDAWeakReference *partition,
                                                const PRESPsPresentationQos *presentation,
                                                const void *asynchronousPublisher,
                                                REDACursor *groupCursor,
                                                REDACursor *endpointCursor, REDAWorker *worker);

/* Fills an enabled writer's discovery property from its record (the
 * endpoint cursor on it, rw its read-write area being modified), as
 * enabling does: the read-only and read-write copies, the names, user
 * data and entity name (the record's own), the publisher's object id and
 * the virtual GUID, then what PRESPsService_fillGroupDiscovery adds of
 * group (the publisher's record, open) and the writer's topic, and the
 * TypeObject stored with the writer's type (NULL: none); p's partition
 * goes back with PRESPsService_finalizeGroupDiscovery.
 * Returns: false when a copy fails. */
bool PRESPsService_fillWriterDiscoveryProperty(PRESPsServiceWriterProperty *p,
                                               PRESPsServiceWriterRW *rw, uint32_t groupOid,
                                               REDACursor *endpointCursor,
                                               const struct PRESPsServiceGroupCommon *group,
                                               REDAWorker *worker);

/* The members of an endpoint's discovery property that are its topic's
 * and its group's: *topicData the topic's topic data (topic the local
 * topic; shallow), *groupData the group's (shallow), *partition a copy of
 * the group's partition names in a heap buffer of the service's maximum
 * (none when the group has the default partition). group NULL: no group
 * members. Returns: 1, or 0 (logged) with *partition holding no buffer. */
int PRESPsService_fillGroupDiscovery(PRESPsService *service,
                                     const struct PRESPsServiceGroupCommon *group,
                                     const REDAWeakReference *topic, PRESSequenceOctet *topicData,
                                     PRESSequenceOctet *groupData,
                                     PRESPartitionQosPolicy *partition, REDAWorker *worker);
/* Returns the buffer PRESPsService_fillGroupDiscovery gave *partition
 * (none: nothing) and empties it. */
void PRESPsService_finalizeGroupDiscovery(PRESPartitionQosPolicy *partition);

struct PRESParticipant;
struct PRESPsServiceReaderRW;
/* Fills an enabled reader's discovery property from its record (the
 * endpoint cursor on it, rw its read-write area being modified), as
 * enabling does; the topic and type names are copied into the caller's
 * buffers of the given sizes, which the property then points to; group
 * (the subscriber's record, open), the topic and the type's TypeObject
 * add their members as for a writer. Returns: false when a copy fails. */
bool PRESPsService_fillReaderDiscoveryProperty(
    PRESPsServiceReaderProperty *p, PRESParticipant *participant, PRESPsServiceReaderRW *rw,
    REDACursor *endpointCursor, char *topicName, int32_t topicNameSize, char *typeName,
    int32_t typeNameSize, REDAWorker *worker, const struct PRESPsServiceGroupCommon *group);

/* Releases what enabling put in writer's record (after a success or a
 * failure, any number of times): the writer-service registrations, the
 * driver, the endpoint data, the pools, arrays and the filter status.
 * Requires: the service's table area and the record's area held (the
 * writer services lock their tables in the table area). */
void PRESPsService_finalizeEnabledWriter(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                         REDAWorker *worker);

#endif

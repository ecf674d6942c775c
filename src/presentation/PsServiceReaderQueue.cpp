/* Making a reader's queue. The work runs in stages over one call record:
 *
 * 1. settings common to both queues: the type's filter-on-serialized flag,
 *    the snapshot flag (into the reader's record), the signature and hash
 *    flags, durable state with its database connection, the redundant
 *    sample mode after the AUTO rule of the availability times;
 * 2. the listener parameter and the payload-protection context, both kept
 *    in the reader's record because the keyless queue borrows them;
 * 3. the property of the queue the kind picks, field by field;
 * 4. the constructor; then the group's shared virtual writer list and the
 *    filters of the query conditions that exist already.
 *
 * Nothing of the service, the group or the caller's out-parameter changes
 * before stage 4 succeeds; only the reader's take-snapshot and
 * delegate-reliability flags are written earlier (and stay). */
#include "presentation/PsServiceReaderQueue.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/OdbcDatabaseConnection.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "datastruct/Cursor.h"
#include "platform/DlDriverOdbc.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_createReaderQueue";

/* Property names. */
constexpr const char *PROP_TAKE_SNAPSHOT = "dds.data_reader.take_snapshot";
constexpr const char *PROP_DESERIALIZE_SIGNATURE = "dds.data_reader.deserialize_sample_signature";
constexpr const char *PROP_COMPUTE_HASH = "dds.data_reader.compute_sample_hash";
constexpr const char *PROP_RESTORE = "dds.data_reader.state.restore";
constexpr const char *PROP_REQUEST_DEPTH = "dds.data_reader.state.persistence_service.request_depth";
constexpr const char *PROP_CHECKPOINT = "dds.data_reader.state.checkpoint_frequency";
constexpr const char *PROP_DSN = "dds.data_reader.state.odbc.dsn";
constexpr const char *PROP_USERNAME = "dds.data_reader.state.odbc.username";
constexpr const char *PROP_PASSWORD = "dds.data_reader.state.odbc.password";
constexpr const char *PROP_DRIVER = "dds.data_reader.state.odbc.driver";
constexpr const char *PROP_DRIVER_PTR = "dds.data_reader.state.odbc.driver_ptr";
constexpr const char *PROP_FILTER_OLD = "dds.data_reader.state.filter_old_samples";
constexpr const char *PROP_DELEGATE = "dds.data_reader.reliability.delegate_reliability";
constexpr const char *PROP_FILTER_REDUNDANT = "dds.data_reader.state.filter_redundant_samples";
constexpr const char *PROP_VIRTUAL_OWNERSHIP = "dds.data_reader.virtual_ownership";
constexpr const char *PROP_FILTER_ON_SERIALIZED = "dds.data_reader.test.filter_on_serialized_only";
constexpr const char *PROP_POOL_BUFFER_MAX =
    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size";
constexpr const char *PROP_USE_42E = "dds.data_reader.type_support.use_42e_alignment";
constexpr const char *PROP_EFFECTIVE_ORDERED = "dds.data_reader.queue.effective_ordered_access";
constexpr const char *PROP_EFFECTIVE_SCOPE = "dds.data_reader.queue.effective_access_scope";
constexpr const char *PROP_ALWAYS_PASS_NOT_ALIVE =
    "dds.data_reader.querycondition.always_pass_not_alive_samples";
constexpr const char *PROP_INSTANCE_ORDER = "dds.data_reader.queue.instance_order_access_kind";
constexpr const char *PROP_FORCE_MD5 = "dds.type_plugin.force_md5_keyhash";
constexpr const char *INSTANCE_ORDER_BY_KEY_HASH = "BY_KEY_HASH";

/* Redundant-sample modes (the queues' virtual writer list kinds). */
constexpr int32_t REDUNDANT_NONE = 0;
// Chosen only when both resolved availability waits are zero; a non-zero wait selects
// REDUNDANT_WITH_AVAILABILITY whatever the filter_redundant_samples property says.
constexpr int32_t REDUNDANT_FILTER = 1;
constexpr int32_t REDUNDANT_WITH_AVAILABILITY = 2;

/* CDR padding kinds of the type-support policy. */
constexpr int32_t CDR_PADDING_AUTO = 2;

/* max_total_instances values that leave the total at max_instances. */
constexpr int32_t MAX_TOTAL_INSTANCES_AUTO = 0;
constexpr int32_t MAX_TOTAL_INSTANCES_LENGTH_AUTO = -2;

constexpr JIXNtpTime TIME_INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr JIXNtpTime TIME_ZERO = {0, 0};
// Marks AUTO only together with a zero fraction, which is how resolveWait tests it.
constexpr int32_t TIME_AUTO_SEC = -1;

/* What both property records take, settled once. */
struct QueueSettings {
    // Not just a source of values: the settle functions write takeSnapshot's neighbour
    // delegateReliability into this record, and the context fillers write its two context arrays.
    PRESPsServiceReaderRW *reader;
    const PRESPsServiceReaderQos *qos;
    const PRESSequenceProperty *readerProperties;
    const PRESSequenceProperty *participantProperties; /* NULL without a participant */
    MIGRtpsGuid readerGuid;
    MIGRtpsGuid topicQueryGuid; /* zero: the reader's own queue */
    // The whole low octet, not the six-bit kind that picks the queue. An object id ending in 0xC4
    // masks to 4 and so gets a keyless queue, but its octet is not 4, so durable state,
    // redundant-sample filtering and the 42e alignment property stay off for it.
    uint32_t kindOctet;
    int keyless;
    int topicQuery;
    // The type's own answer, used as the fallback when the reader has no filter_on_serialized_only
    // property.
    int32_t typeFilterOnSerialized;
    int32_t computeSampleHash;
    int32_t deserializeSampleSignature;
    int32_t restore;
    int32_t requestDepth;
    int32_t checkpointFrequency;
    int32_t filterOldSamples;
    // Stays NULL when no DSN is configured or the connection could not be had; restore is then
    // forced to 0, and the constructor receives the NULL.
    PRESOdbcDatabaseConnection *connection;
    int32_t filterRedundant;
    JIXNtpTime dataAvailabilityWait;
    JIXNtpTime endpointAvailabilityWait;
    // Derived last in stage 1 from filterRedundant and the two resolved waits; both property
    // records take it as their virtual writer list kind.
    int32_t redundantMode;
    int32_t cdrPaddingKind;
};

/* ------------------------------------------------------------------------
 * Property reading */

int readBoolean(const QueueSettings &s, int fromParticipantToo, const char *name, int fallback)
{
    // The getters' results are ignored, so the variable must hold the fallback before the call: it
    // is what the caller gets whenever the getter writes nothing.
    int value = fallback;
    if (fromParticipantToo) {
        PRESSequenceProperty_getBoolean2(s.participantProperties, s.readerProperties, &value, name);
    } else {
        PRESSequenceProperty_getBoolean(s.readerProperties, &value, name);
    }
    return value;
}

/* A base-10 integer of the reader, then the participant: text without
 * digits reads 0, a missing name gives fallback. */
int32_t readDecimal(const QueueSettings &s, const char *name, int32_t fallback)
{
    const char *text = PRESSequenceProperty_getValue2(s.participantProperties, s.readerProperties,
                                                      name);
    if (text == nullptr) return fallback;
    // strtoll stops at the first character that is not a digit and saturates at the long long
    // limits on overflow, so the clamps below hold for text of any length. "12abc" gives 12, and
    // "3000000000" gives 2147483647 instead of wrapping to a negative number.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Returns NULL when the lookup finds nothing. The text belongs to the property list and is not
// copied here, so it must not be freed or kept beyond the list.
const char *readText(const QueueSettings &s, const char *name)
{
    return PRESSequenceProperty_getValue2(s.participantProperties, s.readerProperties, name);
}

/* The ODBC driver table named by driver_ptr: accepted only when the
 * whole table, its first octet and its last, lies inside one loaded
 * object, so property text cannot point the connection at arbitrary
 * memory. Returns: 1 with *tableOut (NULL when no text), or 0 (logged)
 * when the text is no such address. */
int driverTableOf(const char *text, const DLDRIVEROdbc **tableOut)
{
    *tableOut = nullptr;
    // No driver_ptr is a normal case, not a refusal: the caller goes on with a NULL table and
    // hands the driver name to the connection group.
    if (text == nullptr) return 1;
    void *address = nullptr;
    Dl_info info;
    Dl_info lastInfo;
    // The order of these tests matters. The address must be parsed and non-null first, and the
    // UINTPTR_MAX test must come before the second dladdr, because adding the table size to an
    // address near the top of memory would wrap round. Comparing dli_fbase then catches a table
    // whose first and last octets fall in two different loaded objects.
    if (std::sscanf(text, "%p", &address) != 1 || address == nullptr ||
        reinterpret_cast<uintptr_t>(address) > UINTPTR_MAX - (sizeof(DLDRIVEROdbc) - 1) ||
        dladdr(address, &info) == 0 ||
        dladdr(static_cast<const char *>(address) + (sizeof(DLDRIVEROdbc) - 1), &lastInfo) == 0 ||
        lastInfo.dli_fbase != info.dli_fbase) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                               "driver_ptr is not an address in a loaded library");
        return 0;
    }
    *tableOut = static_cast<const DLDRIVEROdbc *>(address);
    // Only this path stores an address; each refusal above leaves the NULL written at the start.
    return 1;
}

/* ------------------------------------------------------------------------
 * Stage 1: common settings */

void settleSignature(QueueSettings &s)
{
    // A reader with sample signatures needs both the signature and the hash, so the properties are
    // not consulted and cannot turn either off.
    if (s.reader->sampleSignature) {
        s.deserializeSampleSignature = 1;
        s.computeSampleHash = 1;
        return;
    }
    // Read from the reader's properties alone, while the hash setting below may also come from the
    // participant. The signature has to be settled first because the hash depends on it.
    s.deserializeSampleSignature = readBoolean(s, 0, PROP_DESERIALIZE_SIGNATURE, 0);
    // Deserializing signatures implies computing the hash: with deserialize_sample_signature true,
    // a compute_sample_hash of false is never looked at and the result is still 1.
    s.computeSampleHash =
        s.deserializeSampleSignature ? 1 : readBoolean(s, 1, PROP_COMPUTE_HASH, 0);
}

// Needs kindOctet, topicQuery and both property lists set beforehand. It must run before the
// property records are filled, since fillCommonFields takes delegateReliability from the reader's
// record and not from the settings.
void settleDurableState(QueueSettings &s)
{
    // These are the complete results for a queue that cannot have durable state, so they are set
    // before the kind is tested and the early return can leave them as they are.
    s.restore = 0;
    s.requestDepth = 0;
    s.checkpointFrequency = 1;
    s.filterOldSamples = 0;
    s.connection = nullptr;
    const int possible = (s.kindOctet == PRES_PS_READER_KIND_USER_KEYLESS ||
                          s.kindOctet == PRES_PS_READER_KIND_USER_KEYED) &&
                         !s.topicQuery;
    if (!possible) {
        s.reader->delegateReliability = 0;
        return;
    }
    // Kept in a local because the wish to restore, true by default, only counts once a connection
    // exists; the field itself is written further down.
    const int restore = readBoolean(s, 1, PROP_RESTORE, 1);
    s.requestDepth = readDecimal(s, PROP_REQUEST_DEPTH, 0);
    s.checkpointFrequency = readDecimal(s, PROP_CHECKPOINT, 1);
    // A frequency below 1 is raised to 1, so "0", "-5" and text without digits all end as 1.
    if (s.checkpointFrequency < 1) s.checkpointFrequency = 1;
    const char *dsn = readText(s, PROP_DSN);
    // The DSN is the switch for the database: without it the user name, password and driver
    // properties are not read, no connection is attempted and nothing is logged.
    if (dsn != nullptr) {
        const DLDRIVEROdbc *table = nullptr;
        // A refused driver_ptr stops the condition here, so the connection group is never asked.
        // The connection stays NULL and the creation failure is logged as well as the message from
        // driverTableOf.
        if (driverTableOf(readText(s, PROP_DRIVER_PTR), &table) &&
            s.reader->connectionGroup != nullptr) {
            s.connection = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                s.reader->connectionGroup, dsn, readText(s, PROP_USERNAME),
                readText(s, PROP_PASSWORD), table, readText(s, PROP_DRIVER));
        }
        // Failure is logged but not returned: queue creation goes on without a database.
        if (s.connection == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "ODBC database connection");
        }
    }
    // Restoring without a database has no source to read from, so the restore property is honoured
    // only with a connection. The request depth, checkpoint frequency and old-sample filter keep
    // their configured values either way.
    s.restore = s.connection != nullptr ? restore : 0;
    s.filterOldSamples = readBoolean(s, 1, PROP_FILTER_OLD, 0);
    s.reader->delegateReliability = readBoolean(s, 1, PROP_DELEGATE, 0);
}

/* An AUTO waiting time (-1 s, fraction 0) becomes zero under instance or
 * topic scope and infinite under group or highest offered. */
JIXNtpTime resolveWait(const JIXNtpTime &t, int32_t groupAccessScope)
{
    // Both parts must match for AUTO. A configured wait such as {2, 0}, or an explicit zero,
    // passes through unchanged under every scope.
    if (t.sec != TIME_AUTO_SEC || t.frac != 0) return t;
    return groupAccessScope >= PRES_ACCESS_SCOPE_GROUP ? TIME_INFINITE : TIME_ZERO;
}

// Compares the fields exactly, so it is meant for waits already resolved; an unresolved AUTO would
// count as non-zero.
bool isZero(const JIXNtpTime &t)
{
    return t.sec == 0 && t.frac == 0;
}

void settleRedundantMode(QueueSettings &s)
{
    // On by default for the two user kinds and off for all others, whose properties are not read.
    s.filterRedundant = (s.kindOctet == PRES_PS_READER_KIND_USER_KEYLESS ||
                         s.kindOctet == PRES_PS_READER_KIND_USER_KEYED)
                            ? readBoolean(s, 1, PROP_FILTER_REDUNDANT, 1)
                            : 0;
    /* The group's scope as the reader's record copied it, also for keyed
     * queues whose effective scope a property overrides. */
    const int32_t scope = s.qos->presentation.accessScope;
    // Both waits are resolved before they are compared with zero. An unresolved AUTO has -1
    // seconds and would pick the availability mode even under topic scope.
    s.dataAvailabilityWait = resolveWait(s.qos->availability.maxDataAvailabilityWaitingTime, scope);
    s.endpointAvailabilityWait =
        resolveWait(s.qos->availability.maxEndpointAvailabilityWaitingTime, scope);
    // One non-zero wait is enough. With both waits AUTO, topic scope resolves them to zero and a
    // user reader gets mode 1 by default, while group scope resolves them to infinite and gives
    // mode 2 even if redundant filtering is turned off.
    if (!isZero(s.dataAvailabilityWait) || !isZero(s.endpointAvailabilityWait)) {
        s.redundantMode = REDUNDANT_WITH_AVAILABILITY;
    } else {
        s.redundantMode = s.filterRedundant == 1 ? REDUNDANT_FILTER : REDUNDANT_NONE;
    }
}

/* ------------------------------------------------------------------------
 * Stage 2: what the queue borrows from the reader's record */

void fillListenerContext(PRESPsService *service, const QueueSettings &s,
                         PRESPsServiceReaderGroupRW *group)
{
    const int groupScope = s.qos->presentation.accessScope >= PRES_ACCESS_SCOPE_GROUP;
    // The slot order is a contract with the queue listener, which receives this array as its
    // context; moving a slot here means changing the listener too.
    void **c = s.reader->queueListenerContext;
    // A 0 or 1 carried in the pointer itself, as in slot 3. Neither may be dereferenced.
    c[0] = reinterpret_cast<void *>(static_cast<uintptr_t>(groupScope ? 1 : 0));
    c[1] = service;
    // The reference of the record that owns the virtual writer list: the subscriber's under group
    // or highest-offered scope when its record is given, otherwise the reader's. Slot 4 is the
    // reader's in all cases.
    c[2] = groupScope && group != nullptr ? &group->group.selfWR : &s.reader->reader.selfWR;
    c[3] = reinterpret_cast<void *>(static_cast<uintptr_t>(s.keyless ? 0 : 1));
    c[4] = &s.reader->reader.selfWR;
}

void fillSecurityContext(const QueueSettings &s)
{
    void **c = s.reader->queueSecurityContext;
    // Cleared first, so a reader without payload protection passes null entries and not what an
    // earlier creation left. The size is taken from the record's member because sizeof c would
    // cover a single pointer only.
    std::memset(c, 0, sizeof s.reader->queueSecurityContext);
    // Either payload bit is enough. A mask with only other security bits set leaves the context
    // all null.
    if ((s.reader->endpointSecurityMask &
         (PRES_PS_READER_SECURITY_PAYLOAD_PROTECTED | PRES_PS_READER_SECURITY_PAYLOAD_ENCRYPTED)) ==
        0) {
        return;
    }
    c[0] = s.reader->securityOperations;
    c[1] = s.reader->cryptoHandle;
}

/* ------------------------------------------------------------------------
 * Stage 3: the property records */

PRESAllocationTriple tripleOf(int32_t initial, int32_t maximal, int32_t increment = -1)
{
    return {initial, maximal, increment};
}

PRESAllocationTriple tripleOf(const REDAFastBufferPoolGrowthProperty &g)
{
    return {g.initial, g.maximal, g.increment};
}

/* The members both records name alike, in their order. */
template <typename Property>
void fillCommonFields(Property *p, PRESPsService *service, const QueueSettings &s)
{
    // A template because the two property records are unrelated types that share these member
    // names. A member added here must exist in both, and must not need a different value per queue
    // kind; such members belong in the two functions below.
    const PRESPsServiceReaderQos &q = *s.qos;
    const PRESPsReaderResourceLimitsQos &r = q.readerResourceLimits;
    p->readerGuid = s.readerGuid;
    p->virtualGuid = q.virtualGuid;
    p->topicQueryGuid = s.topicQueryGuid;
    p->maxSamplesPerRemoteWriter = r.maxSamplesPerRemoteWriter;
    p->maxSamplesPerRead = r.maxSamplesPerRead;
    p->maxQueryConditionFilters = r.maxQueryConditionFilters;
    p->reliabilityKind = q.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->coherentAccess = q.presentation.coherentAccess;
    p->ownershipKind = q.ownershipKind;
    p->virtualOwnership = readBoolean(s, 0, PROP_VIRTUAL_OWNERSHIP, 0);
    p->destinationOrderKind = q.destinationOrder.kind;
    p->destinationOrderScope = q.destinationOrder.scope;
    p->sourceTimestampTolerance = q.destinationOrder.sourceTimestampTolerance;
    // A topic query's queue is not thinned by the reader's time-based filter, so samples that
    // follow each other closely all remain candidates.
    p->minimumSeparation = s.topicQuery ? TIME_ZERO : q.minimumSeparation;
    p->historyKind = q.history.kind;
    p->historyRefilter = q.history.refilter;
    p->historyDepth = q.history.depth;
    p->autopurgeNoWriterSamplesDelay = q.readerDataLifecycle.autopurgeNowriterSamplesDelay;
    p->autopurgeDisposedSamplesDelay = q.readerDataLifecycle.autopurgeDisposedSamplesDelay;
    p->autopurgeDisposedInstancesDelay = q.readerDataLifecycle.autopurgeDisposedInstancesDelay;
    p->durabilityKind = q.durability.kind;
    p->serviceKind = static_cast<int32_t>(q.serviceKind);
    p->filterOldSamples = s.filterOldSamples;
    p->checkpointFrequency = s.checkpointFrequency;
    p->maxRemoteWritersPerSample = r.maxRemoteWritersPerSample;
    p->delegateReliability = s.reader->delegateReliability;
    p->maxAppAckResponseLength = r.maxAppAckResponseLength;
    // The growth limits come from the service's own allocation settings and not from the reader's
    // QoS.
    p->virtualReaderAllocation =
        tripleOf(service->allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER].growth);
    // The property wins over the type's answer in both directions; the type's answer counts only
    // when the property is absent.
    p->filterOnSerializedOnly =
        readBoolean(s, 0, PROP_FILTER_ON_SERIALIZED, s.typeFilterOnSerialized);
    // Goes through a local preset to -1, the value the record gets when the getter writes nothing.
    int poolMax = -1;
    PRESSequenceProperty_getInt(s.readerProperties, &poolMax, PROP_POOL_BUFFER_MAX);
    p->poolBufferMaxSize = poolMax;
    p->computeSampleHash = s.computeSampleHash;
    p->deserializeSampleSignature = s.deserializeSampleSignature;
}

void fillKeylessProperty(PRESPsReaderQueueProperty *p, PRESPsService *service,
                         const QueueSettings &s)
{
    const PRESPsServiceReaderQos &q = *s.qos;
    const PRESPsReaderResourceLimitsQos &r = q.readerResourceLimits;
    // The defaults must come first, since they would overwrite the values set below. Members not
    // assigned afterwards keep them.
    PRESPsReaderQueueProperty_setDefault(p);
    fillCommonFields(p, service, s);
    p->samples = tripleOf(q.resourceLimits.initialSamples, q.resourceLimits.maxSamples,
                          q.resourceLimits.sampleIncrement);
    p->remoteWriters = tripleOf(r.initialRemoteWriters, r.maxRemoteWriters);
    p->remoteVirtualWriters = tripleOf(r.initialRemoteVirtualWriters, r.maxRemoteVirtualWriters);
    p->infos = tripleOf(r.initialInfos, r.maxInfos);
    p->outstandingReads = tripleOf(r.initialOutstandingReads, r.maxOutstandingReads);
    p->virtualWriterListWords[0] = 0; /* the maximum blocking time stays zero */
    p->virtualWriterListWords[1] = 0;
    // Application-level acknowledgment is not used on a keyless topic query's queue, whatever the
    // reader's QoS asks for.
    p->acknowledgmentKind = s.topicQuery ? PRES_ACKNOWLEDGMENT_PROTOCOL : q.acknowledgmentKind;
    p->accessScope = q.presentation.accessScope;
    p->orderedAccess = q.presentation.orderedAccess;
    // An infinite period means the deadline never expires on a topic query's queue.
    p->deadlinePeriod = s.topicQuery ? TIME_INFINITE : q.deadline;
    p->directCommunication = q.durability.directCommunication;
    p->typeSupport = q.typeSupport.pluginData;
    p->typeSupportOption = s.cdrPaddingKind;
    p->restoreDurableState = s.restore;
    p->virtualWriterListKind = s.redundantMode;
    // The whole policy is copied first and then corrected, so the lines below must stay after it.
    // They replace the two waits, which may still be AUTO in the QoS, by the resolved ones.
    p->availability = q.availability;
    p->availability.enableRequiredSubscriptions = 0;
    p->availability.maxDataAvailabilityWaitingTime = s.dataAvailabilityWait;
    p->availability.maxEndpointAvailabilityWaitingTime = s.endpointAvailabilityWait;
    // Drops the string storage that the structure copy brought along, so the property does not
    // point into memory of the reader's QoS through these members.
    p->availability.requiredMatchedEndpointGroups.stringCapacity = 0;
    p->availability.requiredMatchedEndpointGroups.stringUsed = 0;
    p->availability.requiredMatchedEndpointGroups.stringSpace = nullptr;
    p->requestDepth = s.requestDepth;
    p->minAppAckResponseKeepDuration = q.reliableSettings.minAppAckResponseKeepDuration;
    p->samplesPerAppAck = q.reliableSettings.samplesPerAppAck;
    p->remoteWriterAllocation =
        tripleOf(service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth);
    p->use42eAlignment = s.kindOctet == PRES_PS_READER_KIND_USER_KEYLESS
                             ? readBoolean(s, 1, PROP_USE_42E, 0)
                             : 0;
}

/* Returns: 1, or 0 (logged) when the effective access scope property is
 * not 0 to 3. */
int fillKeyedProperty(PRESCstReaderCollatorProperty *p, PRESPsService *service,
                      const QueueSettings &s)
{
    const PRESPsServiceReaderQos &q = *s.qos;
    const PRESPsReaderResourceLimitsQos &r = q.readerResourceLimits;
    // This override and the scope's below exist for the keyed queue alone and are read from the
    // reader's properties only; the keyless queue takes both from the QoS.
    const int orderedAccess = readBoolean(s, 0, PROP_EFFECTIVE_ORDERED, q.presentation.orderedAccess);
    int accessScope = q.presentation.accessScope;
    // Preset with the QoS scope, so the range check that follows covers that value as well as the
    // property's. A property of 2 replaces the QoS scope, and one of 5 makes the creation fail.
    PRESSequenceProperty_getInt(s.readerProperties, &accessScope, PROP_EFFECTIVE_SCOPE);
    if (accessScope < PRES_ACCESS_SCOPE_INSTANCE || accessScope > PRES_ACCESS_SCOPE_HIGHEST_OFFERED) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s, "invalid effective access_scope");
        // Returns before the property record is touched, so the caller must not use the record
        // after a 0.
        return 0;
    }
    // As for the keyless record, the defaults are set before any other member because they would
    // undo the assignments.
    PRESCstReaderCollatorProperty_setDefault(p);
    fillCommonFields(p, service, s);
    p->initialSamples = q.resourceLimits.initialSamples;
    p->maxSamples = q.resourceLimits.maxSamples;
    p->sampleGrowthIncrement = q.resourceLimits.sampleIncrement;
    p->initialRemoteWriters = r.initialRemoteWriters;
    p->maxRemoteWriters = r.maxRemoteWriters;
    p->remoteWriterGrowthIncrement = -1;
    p->initialRemoteVirtualWriters = r.initialRemoteVirtualWriters;
    p->maxRemoteVirtualWriters = r.maxRemoteVirtualWriters;
    p->remoteVirtualWriterGrowthIncrement = -1;
    p->maxSamplesPerInstance = q.resourceLimits.maxSamplesPerInstance;
    p->instanceHashBuckets = q.resourceLimits.instanceHashBuckets;
    p->initialInstances = q.resourceLimits.initialInstances;
    p->maxInstances = q.resourceLimits.maxInstances;
    p->instanceGrowthIncrement = q.resourceLimits.instanceIncrement;
    p->initialTotalInstances = q.resourceLimits.initialInstances;
    // With max_instances 100, a total of 0 or -2 becomes 100, while 500 stays 500. Every other
    // value, negative ones included, is passed on as it is.
    p->maxTotalInstances = (r.maxTotalInstances == MAX_TOTAL_INSTANCES_AUTO ||
                            r.maxTotalInstances == MAX_TOTAL_INSTANCES_LENGTH_AUTO)
                               ? q.resourceLimits.maxInstances
                               : r.maxTotalInstances;
    p->totalInstanceGrowthIncrement = q.resourceLimits.instanceIncrement;
    p->initialRemoteWritersPerInstance = r.initialRemoteWritersPerInstance;
    p->maxRemoteWritersPerInstance = r.maxRemoteWritersPerInstance;
    p->remoteWriterPerInstanceGrowthIncrement = -1;
    p->initialRemoteVirtualWritersPerInstance = r.initialRemoteVirtualWritersPerInstance;
    p->maxRemoteVirtualWritersPerInstance = r.maxRemoteVirtualWritersPerInstance;
    p->remoteVirtualWriterPerInstanceGrowthIncrement = -1;
    p->initialInfos = r.initialInfos;
    p->maxInfos = r.maxInfos;
    p->infoGrowthIncrement = -1;
    p->initialOutstandingReads = r.initialOutstandingReads;
    p->maxOutstandingReads = r.maxOutstandingReads;
    p->outstandingReadGrowthIncrement = -1;
    p->reserved37 = 0; /* the maximum blocking time stays zero */
    p->reserved38 = 0;
    p->acknowledgmentKind = q.acknowledgmentKind; /* topic queries' too */
    p->accessScope = accessScope;
    p->orderedAccess = orderedAccess;
    p->deadlinePeriod = TIME_INFINITE; /* the deadline event sets the real period */
    p->durabilityDirectCommunication = q.durability.directCommunication;
    p->typeSupportPluginData = q.typeSupport.pluginData;
    p->cdrPaddingKind = s.cdrPaddingKind;
    p->restoreState = s.restore;
    p->virtualWriterMode = s.redundantMode;
    p->enableRequiredSubscriptions = 0;
    p->maxDataAvailabilityWaitingTime = s.dataAvailabilityWait;
    p->maxEndpointAvailabilityWaitingTime = s.endpointAvailabilityWait;
    // The list is passed by length, maximum and entry pointer, where the keyless record has its
    // string storage cleared. The entries are not copied here, so the pointer refers to the
    // reader's QoS.
    p->requiredMatchedEndpointGroups.length =
        static_cast<int32_t>(q.availability.requiredMatchedEndpointGroups.length);
    p->requiredMatchedEndpointGroups.maximum =
        static_cast<int32_t>(q.availability.requiredMatchedEndpointGroups.maximum);
    p->requiredMatchedEndpointGroups.buffer = q.availability.requiredMatchedEndpointGroups.entries;
    p->persistenceRequestDepth = s.requestDepth;
    const char *order = PRESSequenceProperty_getValue2(s.participantProperties, s.readerProperties,
                                                       PROP_INSTANCE_ORDER);
    // The NULL test must precede strcmp. The comparison is exact and case-sensitive, so
    // "by_key_hash" or any other text counts as 0, without an error.
    p->instanceOrderByKeyHash =
        order != nullptr && std::strcmp(order, INSTANCE_ORDER_BY_KEY_HASH) == 0 ? 1 : 0;
    p->propagateDisposeOfUnregisteredInstances = q.propagateDisposeOfUnregisteredInstances;
    p->propagateUnregisterOfDisposedInstances = q.propagateUnregisterOfDisposedInstances;
    // The same two reliability settings as the keyless record's minAppAckResponseKeepDuration and
    // samplesPerAppAck, under other member names; a change to one record usually concerns both.
    p->appAckTimeOffset = q.reliableSettings.minAppAckResponseKeepDuration;
    p->appAckRemoteWriterSetting = q.reliableSettings.samplesPerAppAck;
    p->vwlRemoteWriterAllocation =
        tripleOf(service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth);
    p->alwaysPassNotAliveSamples = readBoolean(s, 0, PROP_ALWAYS_PASS_NOT_ALIVE, 0);
    p->use42eAlignment =
        s.kindOctet == PRES_PS_READER_KIND_USER_KEYED ? readBoolean(s, 1, PROP_USE_42E, 0) : 0;
    p->keepMinimumStateForInstances = r.keepMinimumStateForInstances;
    // An encrypted payload forces MD5 and the property is not consulted. An RTPS key hash may
    // otherwise carry a short key, up to 16 octets, in readable form. The protected bit alone does
    // not force it.
    p->forceMd5KeyHash = (s.reader->endpointSecurityMask & PRES_PS_READER_SECURITY_PAYLOAD_ENCRYPTED)
                             ? 1
                             : readBoolean(s, 0, PROP_FORCE_MD5, 0);
    return 1;
}

/* ------------------------------------------------------------------------
 * Stage 4: after the constructor */

/* The first queue of a group or highest-offered subscriber hands its
 * virtual writer list to the group; later queues are made with it. Each
 * queue also follows the group's per-worker sample iterators. */
void shareVirtualWriterList(PRESPsServiceReaderGroupRW *group, void *queue, int keyless)
{
    // A topic query's queue arrives here with a NULL group and so neither gives its list away nor
    // follows the group's iterators.
    if (group == nullptr || group->group.accessScope < PRES_ACCESS_SCOPE_GROUP) return;
    if (keyless) {
        PRESPsReaderQueue_setGroupSampleIterators(static_cast<PRESPsReaderQueue *>(queue),
                                                  group->group.groupSampleIteratorPerWorker);
    } else {
        PRESCstReaderCollator_setGroupSampleIterators(static_cast<PRESCstReaderCollator *>(queue),
                                                      group->group.groupSampleIteratorPerWorker);
    }
    // Tested only after the iterators are set, because every queue of the group needs those while
    // just one supplies the list. Returning earlier would leave the later queues without them.
    if (group->virtualWriterList != nullptr) return;
    PRESReaderQueueVirtualWriterList *list =
        keyless ? PRESPsReaderQueue_releaseVirtualWriterList(static_cast<PRESPsReaderQueue *>(queue))
                : PRESCstReaderCollator_releaseVirtualWriterList(
                      static_cast<PRESCstReaderCollator *>(queue));
    // The group's pointer stays NULL in this case, so the next queue made for the group tries
    // again.
    if (list == nullptr) return;
    /* the subscriber's record is copied without its area meanwhile (the
     * readers' notice) */
    void *sampleList = PRESReaderQueueVirtualWriterList_getGroupSampleList(list);
    REDACursor_storeReadWriteWords(&group->virtualWriterList, &list, static_cast<int>(sizeof list));
    REDACursor_storeReadWriteWords(&group->group.groupSampleList, &sampleList,
                                   static_cast<int>(sizeof sampleList));
}

void addExistingQueryFilters(const PRESPsServiceReaderRW *reader, void *queue, int keyless)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&reader->queryFilters); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast from the list node is valid only while node remains the first member of
        // PRESPsServiceQueryFilter.
        const auto *f = reinterpret_cast<const PRESPsServiceQueryFilter *>(n);
        // Each filter goes into the slot recorded for it, not into the next free one, so the query
        // conditions' slot numbers mean the same in this queue.
        if (keyless) {
            PRESPsReaderQueue_addQueryConditionFilter(
                static_cast<PRESPsReaderQueue *>(queue), f->slot, f->filterValue, f->compileData,
                f->evaluate, f->evaluateSerialized, f->parameter, f->word, f->evaluateSerializedFlag,
                nullptr);
        } else {
            PRESCstReaderCollator_addQueryConditionFilter(
                static_cast<PRESCstReaderCollator *>(queue), f->slot, f->filterValue,
                f->compileData, f->evaluate, f->evaluateSerialized, f->parameter, f->word,
                f->evaluateSerializedFlag, nullptr);
        }
    }
}

} /* namespace */

void *PRESPsService_createReaderQueue(PRESPsService *service, int32_t *requestDepthOut,
                                      const MIGRtpsGuid *topicQueryGuid,
                                      PRESPsServiceReaderGroupRW *readerGroupRecord, void *unused,
                                      PRESPsServiceReaderRW *readerRecord, REDAWorker *worker)
{
    (void)unused;
    QueueSettings s;
    // Zeroing matters for the own queue: topicQueryGuid is assigned only for a topic query, and
    // its zero value tells the queue that it is the reader's own.
    std::memset(&s, 0, sizeof s);
    s.reader = readerRecord;
    s.qos = &readerRecord->qos;
    // A NULL pointer and an all-zero GUID mean the same, the reader's own queue; one non-zero word
    // makes it a topic query's.
    s.topicQuery = topicQueryGuid != nullptr &&
                   (topicQueryGuid->hostId | topicQueryGuid->appId | topicQueryGuid->instanceId |
                    topicQueryGuid->objectId) != 0;
    if (s.topicQuery) {
        s.topicQueryGuid = *topicQueryGuid;
        // Clearing the pointer here settles it for all later steps: the queue neither borrows the
        // group's virtual writer list nor provides it, and the listener context names the reader
        // as list owner.
        readerGroupRecord = nullptr;
    }
    s.readerGuid = readerRecord->reader.guid;
    s.kindOctet = s.readerGuid.objectId & 0xFFu;
    s.keyless = PRESPsService_isKeylessQueueKind(s.readerGuid.objectId);
    s.readerProperties = &readerRecord->qos.propertyList;
    s.participantProperties =
        service->participant != nullptr ? &service->participant->property.propertyList : nullptr;

    // Placed ahead of the first write to the reader's record, so a failure here leaves even its
    // flags unchanged.
    if (!PRESTopic_typeRequiresFilterOnSerialized(&s.qos->topic, &s.typeFilterOnSerialized,
                                                  service->participant, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               "typeRequiresFilterOnSerialized property");
        return nullptr;
    }
    readerRecord->takeSnapshot = readBoolean(s, 1, PROP_TAKE_SNAPSHOT, 0);
    settleSignature(s);
    settleDurableState(s);
    settleRedundantMode(s);
    // Only AUTO (2) consults the record's flag, giving 1 or 0; an explicit kind is passed on
    // unchanged.
    s.cdrPaddingKind = s.qos->typeSupport.cdrPaddingKind == CDR_PADDING_AUTO
                           ? (readerRecord->cdrPaddingFlag ? 1 : 0)
                           : s.qos->typeSupport.cdrPaddingKind;

    // Only the record matching the queue kind is filled; the other stays uninitialized and must
    // not be read.
    PRESPsReaderQueueProperty keylessProperty;
    PRESCstReaderCollatorProperty keyedProperty;
    if (s.keyless) {
        fillKeylessProperty(&keylessProperty, service, s);
    } else if (!fillKeyedProperty(&keyedProperty, service, s)) {
        return nullptr;
    }
    fillListenerContext(service, s, readerGroupRecord);
    fillSecurityContext(s);
    /* Both constructors take the same arguments after the property. */
    void *shared = readerGroupRecord != nullptr ? readerGroupRecord->virtualWriterList : nullptr;
    const PRESSampleInfoListener *infoListener = nullptr; /* the service sets no hooks */
    // A topic query's queue is made without the reader's content filter.
    PRESContentFilterPolicy *filter = s.topicQuery ? nullptr : readerRecord->contentFilterPolicy;
    // The casts to void * give both branches one type, since the two queue classes are unrelated.
    // The caller has to remember the kind to use the result, as the pointer itself does not tell.
    void *queue =
        s.keyless
            ? static_cast<void *>(PRESPsReaderQueue_new(
                  &keylessProperty, &PRES_PS_SERVICE_READER_QUEUE_LISTENER,
                  readerRecord->queueListenerContext,
                  readerRecord->typePlugin, readerRecord->endpointData, service->clock, filter,
                  infoListener, s.connection, shared, readerRecord->queueSecurityContext,
                  readerRecord))
            : static_cast<void *>(PRESCstReaderCollator_new(
                  &keyedProperty, &PRES_PS_SERVICE_READER_QUEUE_LISTENER,
                  readerRecord->queueListenerContext,
                  readerRecord->typePlugin, readerRecord->endpointData, service->clock, filter,
                  infoListener, s.connection, shared, readerRecord->queueSecurityContext,
                  readerRecord));
    if (queue == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                               s.keyless ? "ReaderQueue" : "ReaderCollator");
        return nullptr;
    }
    // Must wait until the constructor has succeeded, because it publishes a list taken from this
    // queue to the whole group.
    shareVirtualWriterList(readerGroupRecord, queue, s.keyless);
    addExistingQueryFilters(readerRecord, queue, s.keyless);
    // Written last, so a caller that sees NULL returned still finds its earlier value here.
    if (requestDepthOut != nullptr) *requestDepthOut = s.requestDepth;
    return queue;
}

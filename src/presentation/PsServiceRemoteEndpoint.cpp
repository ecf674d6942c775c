/* PsServiceRemoteEndpoint: remote endpoint assertion (the
 * assertRemoteEndpoint slot) and what it needs of the remote tables.
 *
 * Design notes.
 * 1. Order: access control; the kind; the previous locators (before the
 *    table lock); the cursor with the table locked until its finish; the
 *    ignore table; the read-only area with the filled locators and the
 *    entity names; the key (an existing record's pair is only looked up, a
 *    new one takes a pair reference and its TypeObject); the record; the
 *    read-write area; the event; after the cursor, the ping destinations
 *    and the configuration listener.
 * 2. Only the first assertion writes the read-only area: a known record
 *    keeps its name, QoS and group; the name buffers this call took go
 *    back. Every assertion rewrites the read-write area and posts the
 *    modify event of a known record.
 * 3. A new record whose read-write area cannot be filled, or whose link
 *    event cannot be posted, is removed again (its buffers go back with
 *    it through its finalizer), and the pair, partition and TypeObject
 *    references and the name buffers this call took go back, so that the
 *    next announcement makes it anew (and links it) instead of updating a
 *    half-filled or never linked record. A known record keeps what was
 *    filled (a reader's content filter it cannot hold leaves it with
 *    none, not a part of it) and its modify event is posted, so that its
 *    pairs are judged with what it now holds (a writer would otherwise go
 *    on filtering for a reader with the filter the record no longer
 *    has, or sending to locators it no longer holds); when that includes
 *    its new locators, the ping destinations and the configuration
 *    listener are told of them as after a re-assertion.
 * 4. The sequence-number arrays keep the size they were made with
 *    (snArrayCount); an announcement with more entries updates only those
 *    the arrays hold, and an entry is taken only when it is greater (high
 *    word signed, then low word unsigned).
 * 5. An IGNORED refusal logs nothing: discovery treats it as silent.
 * 6. Without an access check of its own the service asks the
 *    participant's access control, which allows every endpoint only
 *    while the participant has no authentication: an endpoint its
 *    permissions refuse never gets a record, a match or crypto.
 * 7. An endpoint of an ignored topic-type pair is refused (IGNORED) new
 *    as well as known: ignoring the pair removed the endpoints the
 *    service held, so their next announcements make new records.
 * 8. The ping step comes after the record holds the new locators, which
 *    later assertions take for the previous ones: an endpoint whose
 *    destinations could not all move there would keep part of the old
 *    ones for good, and its removal would give back the new ones. The
 *    channel gives them all back instead, and the record is marked
 *    (pingGivenBack) so that its next assertion asserts them as a new
 *    endpoint's and its removal gives none back; a successful ping step
 *    clears the mark. */
#include "presentation/PsServiceRemoteEndpoint.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceLink.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/RemoteEndpointPermission.h"

#include "datastruct/Cursor.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss = {
    0x2173B01, "%s:TypeObject succesfully stored (topic: '%s', type: '%s')\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss = {
    0x2173B02, "%s:TypeObject could not be stored (topic: '%s', type: '%s')\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss = {
    0x2173B03, "%s:TypeObject not received (topic: '%s', type: '%s')\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx = {
    0x2173B04, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x | Remote Endpoint: "
               "%x] Failed to assert remote endpoint destinations\n"};

namespace {

constexpr const char *CONTEXT = "PRESPsService_assertRemoteEndpoint";
constexpr int ASSERT_SLOT = 0; /* the assertion's cursor */
constexpr int LOOKUP_SLOT = 1; /* the lookups before and beside it */

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

uint32_t kindOf(uint32_t objectId) { return objectId & 0x3fu; }
bool isWriterKind(uint32_t kind) { return kind == 2 || kind == 3; }
bool isReaderKind(uint32_t kind) { return kind == 4 || kind == 7 || kind == 60 || kind == 61; }

#define LOG_ERROR(...) PRESPsService_logError(CONTEXT, __VA_ARGS__)

bool isSet(const REDAWeakReference &reference) { return PRESPsService_isValidReference(&reference); }

const char *orNotAvailable(const char *text) { return text != nullptr ? text : "N/A"; }

/* Design note 4. */
bool isGreater(const PRESPsSequenceNumber &a, const PRESPsSequenceNumber &b)
{
    if (a.high != b.high) return a.high > b.high;
    return a.low > b.low;
}

void giveEncapsulation(PRESLocatorQosPolicy *list)
{
    const int32_t count = list->count < PRES_LOCATOR_LIST_MAX ? list->count : PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        JIXNetioLocator &locator = list->locators[i];
        if (locator.encapsulationCount == 0) {
            locator.encapsulationCount = 1;
            locator.encapsulations[0] = 1;
        }
    }
}

/* ------------------------------------------------------------------------
 * Pool buffers of the read-write areas */

/* Step 11: one optional octet sequence. Returns: false (logged). */
bool assertSequence(PRESSequenceOctet *held, const PRESSequenceOctet &announced,
                    REDAFastBufferPool *pool, const char *table)
{
    if (announced.length > 0) {
        if (held->octets == nullptr &&
            (pool == nullptr || !PRESParticipant_getBufferForSequenceOctet(held, pool))) {
            LOG_ERROR(&PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        if (!PRESSequenceOctet_copy(held, &announced)) {
            LOG_ERROR(&PRES_LOG_COPY_SEQUENCE_FAILURE_s, table);
            return false;
        }
        return true;
    }
    if (held->octets != nullptr && !PRESParticipant_returnBufferFromSequenceOctet(held, pool)) {
        LOG_ERROR(&PRES_LOG_RETURN_BUFFER_FAILURE_s, table);
        return false;
    }
    return true;
}

/* Step 12. Returns: false (logged). */
bool assertPropertyList(PRESPropertyQosPolicy *held, const PRESPropertyQosPolicy &announced,
                        REDAFastBufferPool *pool, int32_t maximum, int32_t stringMaximum)
{
    if (announced.length > 0) {
        if (held->entries == nullptr &&
            (pool == nullptr ||
             !PRESParticipant_getBufferForSequenceProperty(held, pool, maximum, stringMaximum))) {
            LOG_ERROR(&PRES_LOG_GET_BUFFER_FAILURE_s, "property");
            return false;
        }
        if (!PRESPropertyQosPolicy_copyAtMostMaximum(held, &announced) ||
            held->length < announced.length) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s, "resources to store all the properties");
        }
        return true;
    }
    if (held->entries != nullptr && !PRESParticipant_returnBufferFromSequenceProperty(held, pool)) {
        LOG_ERROR(&PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
        return false;
    }
    return true;
}

/* The locator filter's buffer: the channels, then their expression
 * space, as the pool's buffers are sized (PsServiceCreate.cpp). */
bool takeLocatorFilterBuffer(PRESPsService *s, PRESLocatorFilterQosProperty *held)
{
    if (s->writerLocatorFilterPropertyPool == nullptr || s->channelSeqMaxLength <= 0) return false;
    void *buffer = REDAFastBufferPool_getBuffer(s->writerLocatorFilterPropertyPool);
    if (buffer == nullptr) return false;
    const uint32_t channels = static_cast<uint32_t>(s->channelSeqMaxLength);
    const uint32_t expression =
        s->channelFilterExpressionMaxLength > 0 ? static_cast<uint32_t>(s->channelFilterExpressionMaxLength)
                                                : 0u;
    held->channels = static_cast<PRESLocatorFilterChannel *>(buffer);
    held->maximum = channels;
    held->length = 0;
    held->expressionSpace =
        reinterpret_cast<char *>(static_cast<uint8_t *>(buffer) + channels * sizeof(PRESLocatorFilterChannel));
    /* Each expression with its NUL, and the octet the property's copy
     * keeps back after the octets used. */
    held->expressionCapacity = channels * (expression + 1) + 1;
    held->expressionUsed = 0;
    return true;
}

void returnLocatorFilterBuffer(PRESPsService *s, PRESLocatorFilterQosProperty *held)
{
    if (held->channels != nullptr) {
        REDAFastBufferPool_returnBuffer(s->writerLocatorFilterPropertyPool, held->channels);
    }
    std::memset(held, 0, sizeof *held);
}

/* Step 14 for writers. Returns: false (logged). */
bool assertLocatorFilter(PRESPsService *s, PRESLocatorFilterQosProperty *held,
                         const PRESLocatorFilterQosProperty &announced, const char *table)
{
    if (announced.length > 0) {
        if (held->channels == nullptr && !takeLocatorFilterBuffer(s, held)) {
            LOG_ERROR(&PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        if (!PRESLocatorFilterQosProperty_copy(held, &announced)) {
            LOG_ERROR(&PRES_LOG_COPY_SEQUENCE_FAILURE_s, table);
            return false;
        }
        return true;
    }
    returnLocatorFilterBuffer(s, held);
    return true;
}

int32_t contentFilterBufferSize(const PRESPsService *s)
{
    return s->contentFilterPropertyMaxLength > 0 ? s->contentFilterPropertyMaxLength : 1;
}

void returnContentFilterBuffer(PRESPsService *s, PRESContentFilterProperty *held)
{
    if (held->buffer != nullptr) REDAFastBufferPool_returnBuffer(s->readerFilterPropertyPool, held->buffer);
    std::memset(held, 0, sizeof *held);
}

/* Step 10's content filter for readers. Returns: false (logged), the
 * record then holding no filter (its buffer kept). */
bool assertContentFilter(PRESPsService *s, PRESContentFilterProperty *held,
                         const PRESContentFilterProperty &announced)
{
    static const char *const what = "content filtered property data";
    if (announced.contentFilterTopicName == nullptr || announced.totalLength == 0) {
        returnContentFilterBuffer(s, held);
        return true;
    }
    if (held->buffer == nullptr) {
        char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(s->readerFilterPropertyPool));
        if (buffer == nullptr) {
            LOG_ERROR(&PRES_LOG_COPY_SEQUENCE_FAILURE_s, what);
            return false;
        }
        held->buffer = buffer;
    }
    held->maximum = static_cast<uint32_t>(contentFilterBufferSize(s));
    held->totalLength = 0;
    if (!PRESParticipant_copyContentFilterProperty(held, &announced)) {
        /* What a failed copy leaves is undefined (the previous filter or a
         * part of the new one), and a known record keeps its property for
         * the writers' filter build: it keeps none, its buffer stays. */
        PRESContentFilterProperty_finalize(held);
        held->totalLength = 0;
        LOG_ERROR(&PRES_LOG_COPY_SEQUENCE_FAILURE_s, what);
        return false;
    }
    return true;
}

void returnName(REDAFastBufferPool *pool, char **name)
{
    if (*name != nullptr) REDAFastBufferPool_returnBuffer(pool, *name);
    *name = nullptr;
}

void returnNames(REDAFastBufferPool *pool, PRESEntityNameQosPolicy *name)
{
    returnName(pool, &name->name);
    returnName(pool, &name->roleName);
}

/* Step 7. Returns: false (logged), with nothing kept in *out. */
bool takeNames(REDAFastBufferPool *pool, PRESEntityNameQosPolicy *out,
               const PRESEntityNameQosPolicy &announced, const char *table, const char *copyText)
{
    out->name = out->roleName = nullptr;
    if (announced.name == nullptr && announced.roleName == nullptr) return true;
    char *name = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    char *role = name != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool)) : nullptr;
    if (role == nullptr) {
        if (name != nullptr) REDAFastBufferPool_returnBuffer(pool, name);
        LOG_ERROR(&PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    name[0] = role[0] = '\0';
    out->name = name;
    out->roleName = role;
    if (!PRESEntityNameQosPolicy_copy(out, &announced)) {
        out->name = name;
        out->roleName = role;
        returnNames(pool, out);
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, copyText);
        return false;
    }
    /* The copy drops the buffer of a name not announced: it goes back. */
    if (out->name == nullptr) REDAFastBufferPool_returnBuffer(pool, name);
    if (out->roleName == nullptr) REDAFastBufferPool_returnBuffer(pool, role);
    return true;
}

/* ------------------------------------------------------------------------
 * The two kinds */

struct WriterKind {
    typedef PRESPsServiceRemoteWriterProperty Property;
    typedef PRESPsServiceRemoteWriterRO RO;
    typedef PRESPsServiceRemoteWriterRW RW;
    static constexpr const char *typeObjectText = "assert remote writer's TypeObject";
    static constexpr const char *copyNameText = "copyPublicationName";
    static constexpr int counter = PRES_PS_SERVICE_COUNT_REMOTE_WRITER;
    static constexpr int allocation = PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER;
    static REDACursorPerWorker *cursor(PRESPsService *s, int slot) { return s->remoteWriterCursor[slot]; }
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER; }
    static REDAFastBufferPool *namePool(PRESPsService *s) { return s->remoteWriterPublicationNamePool; }
    static PRESEntityNameQosPolicy *name(RO *ro) { return &ro->publicationName; }
    static const PRESEntityNameQosPolicy &name(const RO &ro) { return ro.publicationName; }
    static const PRESEntityNameQosPolicy &name(const Property &p) { return p.publicationName; }
    static REDAFastBufferPool *userDataPool(PRESPsService *s) { return s->remoteWriterUserDataPool; }
    static REDAFastBufferPool *groupDataPool(PRESPsService *s) { return s->remoteWriterGroupDataPool; }
    static REDAFastBufferPool *topicDataPool(PRESPsService *s) { return s->remoteWriterTopicDataPool; }
    static REDAFastBufferPool *propertyPool(PRESPsService *s) { return s->remoteWriterPropertyPool; }
    static int32_t propertyMaximum(PRESPsService *s) { return s->writerPropertyListMaxLength; }
    static int32_t propertyStringMaximum(PRESPsService *s) { return s->writerPropertyStringMaxLength; }
    static constexpr const char *linkTarget = "linkToLocalReader";
    static int link(PRESPsService *s, const REDAWeakReference *self, REDAWorker *worker)
    {
        return PRESPsService_linkToLocalReader(s, self, worker);
    }
};

struct ReaderKind {
    typedef PRESPsServiceRemoteReaderProperty Property;
    typedef PRESPsServiceRemoteReaderRO RO;
    typedef PRESPsServiceRemoteReaderRW RW;
    static constexpr const char *typeObjectText = "assert remote reader's TypeObject";
    static constexpr const char *copyNameText = "copySubscriptionName";
    static constexpr int counter = PRES_PS_SERVICE_COUNT_REMOTE_READER;
    static constexpr int allocation = PRES_PS_SERVICE_ALLOCATION_REMOTE_READER;
    static REDACursorPerWorker *cursor(PRESPsService *s, int slot) { return s->remoteReaderCursor[slot]; }
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER; }
    static REDAFastBufferPool *namePool(PRESPsService *s) { return s->remoteReaderSubscriptionNamePool; }
    static PRESEntityNameQosPolicy *name(RO *ro) { return &ro->subscriptionName; }
    static const PRESEntityNameQosPolicy &name(const RO &ro) { return ro.subscriptionName; }
    static const PRESEntityNameQosPolicy &name(const Property &p) { return p.subscriptionName; }
    static REDAFastBufferPool *userDataPool(PRESPsService *s) { return s->remoteReaderUserDataPool; }
    static REDAFastBufferPool *groupDataPool(PRESPsService *s) { return s->remoteReaderGroupDataPool; }
    static REDAFastBufferPool *topicDataPool(PRESPsService *s) { return s->remoteReaderTopicDataPool; }
    static REDAFastBufferPool *propertyPool(PRESPsService *s) { return s->remoteReaderPropertyPool; }
    static int32_t propertyMaximum(PRESPsService *s) { return s->readerPropertyListMaxLength; }
    static int32_t propertyStringMaximum(PRESPsService *s) { return s->readerPropertyStringMaxLength; }
    static constexpr const char *linkTarget = "linkToLocalWriter";
    static int link(PRESPsService *s, const REDAWeakReference *self, REDAWorker *worker)
    {
        return PRESPsService_linkToLocalWriter(s, self, worker);
    }
};

/* The fields both read-only areas share, in the discovered data's names. */
template <typename RO, typename Property>
void fillCommonRO(RO *ro, const Property &p)
{
    ro->reliable = p.reliabilityQosPolicy.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    ro->maxBlockingTime = p.reliabilityQosPolicy.maxBlockingTime;
    ro->acknowledgmentKind = p.reliabilityQosPolicy.acknowledgmentKind;
    ro->liveliness = {p.livelinessQosPolicy.kind, p.livelinessQosPolicy.leaseDuration,
                      p.livelinessQosPolicy.assertionsPerLeaseDuration};
    ro->durability = {p.durabilityQosPolicy.kind, p.durabilityQosPolicy.directCommunication};
    ro->ownershipKind = p.ownershipQosPolicy.kind;
    ro->presentation = p.presentationQosPolicy;
    ro->destinationOrderKind = p.destinationOrderQosPolicy.kind;
    ro->destinationOrderScope = p.destinationOrderScope;
    ro->sourceTimestampTolerance = p.sourceTimestampTolerance;
    ro->groupOid = p.groupOid;
    ro->serviceKind = p.serviceQosPolicy;
    ro->virtualGuid = p.virtualGuid;
    ro->protocolVersion = p.protocolVersion;
    ro->vendorId = p.vendorId;
    ro->productVersion = p.productVersion;
    ro->securityAttributeMask = p.securityAttributes;
}

void fillRO(PRESPsServiceRemoteWriterRO *ro, const PRESPsServiceRemoteWriterProperty &p)
{
    fillCommonRO(ro, p);
    ro->sendQueueSize = p.sendQueueSize;
    ro->maxSampleSerializedSize = p.maxSampleSerializedSize;
    ro->durabilityServiceQosPolicy = p.durabilityServiceQosPolicy;
    ro->groupVirtualGuid = p.groupVirtualGuid;
    ro->topicQueryPublicationProperty = p.topicQueryPublicationProperty;
}

void fillRO(PRESPsServiceRemoteReaderRO *ro, const PRESPsServiceRemoteReaderProperty &p)
{
    fillCommonRO(ro, p);
    ro->expectsInlineQos = p.expectsInlineQos;
    ro->recvQueueSize = p.recvQueueSize;
    ro->typeConsistencyKind = p.typeConsistency;
    const MIGRtpsGuid &v = p.virtualGuid;
    const bool virtualGuid = v.hostId != 0 || v.appId != 0 || v.instanceId != 0 || v.objectId != 0;
    ro->historyTracking =
        virtualGuid && p.reliabilityQosPolicy.acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL ? 1
                                                                                                 : 0;
}

/* The locators step 6 fills. */
struct Filled {
    PRESLocatorDerivableQosPolicy unicast;
    PRESLocatorDerivableQosPolicy multicast;
};

bool fillLocators(PRESParticipant *participant, Filled *out,
                  const PRESPsServiceRemoteWriterProperty &p, const MIGRtpsGuid *guid,
                  REDAWorker *worker)
{
    if (!PRESParticipant_fillRemoteEndpointUnicastLocatorQos(participant, &out->unicast,
                                                             &p.unicastLocator.locators, guid,
                                                             worker)) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "fillLocalEndpointUnicastLocatorQos");
        return false;
    }
    return true;
}

bool fillLocators(PRESParticipant *participant, Filled *out,
                  const PRESPsServiceRemoteReaderProperty &p, const MIGRtpsGuid *guid,
                  REDAWorker *worker)
{
    if (!PRESParticipant_fillRemoteEndpointMulticastLocatorQos(participant, &out->multicast,
                                                               &p.multicastLocator, guid, worker)) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "fillLocalEndpointMulticastLocatorQos");
        return false;
    }
    if (!PRESParticipant_fillRemoteEndpointUnicastLocatorQos(participant, &out->unicast,
                                                             &p.unicastLocator.locators, guid,
                                                             worker)) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "fillLocalEndpointUnicastLocatorQos");
        return false;
    }
    giveEncapsulation(&out->multicast.locators);
    giveEncapsulation(&out->unicast.locators);
    return true;
}

/* Stores value into field of the record step 10 fills: a known record is
 * published, and other threads copy it without its area, checked by the
 * modification epoch, so its fields are stored in atomic words; a new one
 * is not yet seen. */
template <typename T>
void storeField(bool isNew, T *field, const std::common_type_t<T> &value)
{
    if (isNew) {
        *field = value;
    } else {
        PRESPsService_storeRecordField(field, value);
    }
}

/* fill(&copy) on a copy of field, then stored into it whole (storeField),
 * whatever fill answered. Returns: fill's answer. */
template <typename T, typename Fill>
bool fillInCopy(bool isNew, T *field, Fill fill)
{
    T copy = *field;
    const bool ok = fill(&copy);
    storeField(isNew, field, copy);
    return ok;
}

/* A known record's locators are filled in a copy, then stored whole. */
bool copyDerivable(PRESLocatorDerivableQosPolicy *to, const PRESLocatorDerivableQosPolicy &from,
                   bool isNew)
{
    PRESLocatorDerivableQosPolicy copy = *to;
    copy.derived = from.derived;
    const bool ok = PRESLocatorQosPolicy_copy(&copy.locators, &from.locators) != 0;
    storeField(isNew, to, copy);
    return ok;
}

bool sameDerivable(const PRESLocatorDerivableQosPolicy &a, const PRESLocatorDerivableQosPolicy &b)
{
    return a.derived == b.derived && PRESLocatorQosPolicy_compare(&a.locators, &b.locators) == 0;
}

/* Whether the record holds the locators step 6 filled (design note 3). */
bool holdsFilled(const PRESPsServiceRemoteWriterRW &rw, const Filled &filled)
{
    return sameDerivable(rw.unicastLocator, filled.unicast);
}

bool holdsFilled(const PRESPsServiceRemoteReaderRW &rw, const Filled &filled)
{
    return sameDerivable(rw.unicastLocator, filled.unicast) &&
           rw.multicastDerived == (filled.multicast.derived != 0 ? 1 : 0) &&
           PRESLocatorQosPolicy_compare(&rw.multicastLocator, &filled.multicast.locators) == 0;
}

/* What a call took that a failure gives back (design note 3). */
struct Taken {
    bool pair = false;       /* a topic/type pair reference for a new record */
    bool typeObject = false; /* a TypeObject reference for a new record */
    bool counted = false;    /* the service's remote count was raised */
};

/* The loss probabilities of a record's locators, whose list goes from
 * before to what the record now holds: a known record's follow their
 * locators, a new record's are 0. */
void followLoss(bool isNew, const PRESLocatorQosPolicy &before, float *loss,
                const PRESLocatorQosPolicy &now)
{
    if (isNew) {
        std::memset(loss, 0, sizeof(float) * PRES_LOCATOR_LIST_MAX);
        return;
    }
    PRESPsService_followLossProbability(before, loss, now, loss);
}

/* Step 10, writers. Returns: false (logged). */
bool fillRW(PRESPsService *, PRESPsServiceRemoteWriterRW *rw, bool isNew,
            const PRESPsServiceRemoteWriterProperty &p, const Filled &filled,
            const REDAWeakReference &typeObject)
{
    const PRESLocatorQosPolicy unicastBefore = rw->unicastLocator.locators;
    const bool unicastCopied = copyDerivable(&rw->unicastLocator, filled.unicast, isNew);
    followLoss(isNew, unicastBefore, rw->unicastLossProbability, rw->unicastLocator.locators);
    if (!unicastCopied) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "copyUnicastLocator");
        return false;
    }
    /* A changed strength marks where each channel's samples stand: what
     * arrives up to the highest number received so far was sent before
     * the change and is judged at the previous strength. An unchanged
     * strength keeps both marks. */
    if (isNew || p.strength != rw->strength) {
        for (int32_t j = 0; !isNew && j < PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX; ++j) {
            storeField(isNew, &rw->strengthChangeSn[j], rw->highestSn[j]);
        }
        storeField(isNew, &rw->previousStrength, rw->strength);
    }
    storeField(isNew, &rw->strength, p.strength);
    storeField(isNew, &rw->persistence, p.persistence);
    storeField(isNew, &rw->deadline, p.deadlineQosPolicy);
    storeField(isNew, &rw->latencyBudget, p.latencyBudgetQosPolicy);
    storeField(isNew, &rw->isIncompatible, p.isIncompatible);
    storeField(isNew, &rw->disableAcks, p.disableAcks);
    if (isNew) {
        /* the announced channels (a topic-query writer's answer channel
         * among them); linking derives them when none were announced */
        if (p.channelCount > 0) {
            rw->channelCount = p.channelCount < PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX
                                   ? p.channelCount
                                   : PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX;
        }
        const int32_t count = p.snArrayCount > 0 ? p.snArrayCount : 0;
        if (count > 1) {
            JIXOsapiHeap_allocateArray(&rw->snArray, count, PRESPsSequenceNumber);
            if (rw->snArray != nullptr) {
                JIXOsapiHeap_allocateArray(&rw->snArrayCopy, count, PRESPsSequenceNumber);
            }
            if (rw->snArray == nullptr || rw->snArrayCopy == nullptr) {
                if (rw->snArray != nullptr) JIXOsapiHeap_freeArray(rw->snArray);
                rw->snArray = nullptr;
                LOG_ERROR(&JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
                          static_cast<int>(sizeof(PRESPsSequenceNumber)));
                return false;
            }
            std::memset(rw->snArray, 0, sizeof(PRESPsSequenceNumber) * static_cast<size_t>(count));
            std::memset(rw->snArrayCopy, 0, sizeof(PRESPsSequenceNumber) * static_cast<size_t>(count));
        } else {
            rw->snArrayInline = {0, 0};
            rw->snArrayCopyInline = {0, 0};
            rw->snArray = &rw->snArrayInline;
            rw->snArrayCopy = &rw->snArrayCopyInline;
        }
        rw->snArrayCount = count;
        rw->typeObjectRef = typeObject;
        rw->partitionRef = REDA_WEAK_REFERENCE_INVALID;
    }
    /* Design note 4: bounded by what the arrays were made with (a single
     * entry lies in the record). */
    const int32_t entries = p.snArrayCount < rw->snArrayCount ? p.snArrayCount : rw->snArrayCount;
    for (int32_t i = 0; i < entries; ++i) {
        if (p.snArray != nullptr && isGreater(p.snArray[i], rw->snArray[i])) {
            storeField(isNew, &rw->snArray[i], p.snArray[i]);
        }
        storeField(isNew, &rw->snArrayCopy[i], rw->snArray[i]);
    }
    /* A changed lifespan stays marked until the matches' re-evaluation
     * has given it to the reader queues and cleared the mark: an
     * assertion that repeats the lifespan before that keeps the mark, or
     * the queues would keep the old lifespan. */
    const bool lifespanChanged = p.lifespanQosPolicy.sec != rw->lifespanQosPolicy.sec ||
                                 p.lifespanQosPolicy.frac != rw->lifespanQosPolicy.frac;
    if (isNew || lifespanChanged) storeField(isNew, &rw->lifespanChanged, lifespanChanged ? 1 : 0);
    storeField(isNew, &rw->lifespanQosPolicy, p.lifespanQosPolicy);
    return true;
}

/* Step 10, readers. Returns: false (logged). */
bool fillRW(PRESPsService *s, PRESPsServiceRemoteReaderRW *rw, bool isNew,
            const PRESPsServiceRemoteReaderProperty &p, const Filled &filled,
            const REDAWeakReference &typeObject)
{
    const PRESLocatorQosPolicy multicastBefore = rw->multicastLocator;
    const PRESLocatorQosPolicy unicastBefore = rw->unicastLocator.locators;
    PRESLocatorQosPolicy multicast = rw->multicastLocator;
    const bool copied = PRESLocatorQosPolicy_copy(&multicast, &filled.multicast.locators) != 0;
    storeField(isNew, &rw->multicastLocator, multicast);
    storeField(isNew, &rw->multicastDerived, filled.multicast.derived != 0 ? 1 : 0);
    followLoss(isNew, multicastBefore, rw->multicastLossProbability, rw->multicastLocator);
    const bool unicastCopied = copied && copyDerivable(&rw->unicastLocator, filled.unicast, isNew);
    followLoss(isNew, unicastBefore, rw->unicastLossProbability, rw->unicastLocator.locators);
    if (!unicastCopied) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "copyLocatoryPolicy");
        return false;
    }
    storeField(isNew, &rw->minimumSeparation, p.minimumSeparation);
    storeField(isNew, &rw->deadline, p.deadlineQosPolicy);
    storeField(isNew, &rw->latencyBudget, p.latencyBudgetQosPolicy);
    storeField(isNew, &rw->disableAcks, p.disableAcks);
    storeField(isNew, &rw->expectsVirtualHB, p.expectsVirtualHB);
    if (isNew) {
        rw->partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw->typeObjectRef = typeObject;
        rw->_propertyChangeEpoch = 0;
    }
    /* the filter's members are filled in a copy (its text stays in the
     * buffer it points to), then stored whole */
    PRESContentFilterProperty filter = rw->contentFilterProperty;
    const bool asserted = assertContentFilter(s, &filter, p.contentFilterProperty);
    storeField(isNew, &rw->contentFilterProperty, filter);
    return asserted;
}

/* Step 14. */
bool fillLast(PRESPsService *s, PRESPsServiceRemoteWriterRW *rw,
              const PRESPsServiceRemoteWriterProperty &p, bool isNew)
{
    if (!fillInCopy(isNew, &rw->locatorFilterQosProperty, [&](PRESLocatorFilterQosProperty *copy) {
            return assertLocatorFilter(s, copy, p.locatorFilterQosProperty, WriterKind::table());
        })) {
        return false;
    }
    if (isNew) {
        JIXClock *clock = s->facade != nullptr ? s->facade->clock : s->clock;
        if (clock == nullptr || !clock->getTime(clock, &rw->creationTime)) {
            rw->creationTime = {0, 0};
        }
    }
    return true;
}

bool fillLast(PRESPsService *, PRESPsServiceRemoteReaderRW *rw,
              const PRESPsServiceRemoteReaderProperty &p, bool isNew)
{
    if (p._propertyChangeEpoch != 0)
        storeField(isNew, &rw->_propertyChangeEpoch, p._propertyChangeEpoch);
    return true;
}

/* Steps 11 to 15. Returns: false (logged). */
template <typename Kind>
bool fillRest(PRESPsService *s, typename Kind::RW *rw, const typename Kind::Property &p, bool isNew,
              REDAWorker *worker)
{
    const char *table = Kind::table();
    /* the members are filled in copies (their octets stay in the buffers
     * they point to), then stored whole */
    auto sequence = [&](PRESSequenceOctet *held, const PRESSequenceOctet &announced,
                        REDAFastBufferPool *pool) {
        return fillInCopy(isNew, held, [&](PRESSequenceOctet *copy) {
            return assertSequence(copy, announced, pool, table);
        });
    };
    if (!sequence(&rw->userDataQosPolicy, p.userDataQosPolicy, Kind::userDataPool(s)) ||
        !sequence(&rw->groupDataQosPolicy, p.groupDataQosPolicy, Kind::groupDataPool(s)) ||
        !sequence(&rw->topicDataQosPolicy, p.topicDataQosPolicy, Kind::topicDataPool(s)) ||
        !fillInCopy(isNew, &rw->propertyQosPolicy, [&](PRESPropertyQosPolicy *copy) {
            return assertPropertyList(copy, p.propertyQosPolicy, Kind::propertyPool(s),
                                      Kind::propertyMaximum(s), Kind::propertyStringMaximum(s));
        })) {
        return false;
    }
    if (!fillInCopy(isNew, &rw->partitionRef, [&](REDAWeakReference *copy) {
            return PRESPsService_copyPartitionFromProperty(s, copy, &p.partitionQosPolicy,
                                                           worker) != 0;
        })) {
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "partition");
        return false;
    }
    if (!fillLast(s, rw, p, isNew)) return false;
    storeField(isNew, &rw->asserted, 1);
    return true;
}

/* What a record holds besides its buffers, which stay in the record for
 * its finalizer (PsServiceRecordFinalize.cpp), as a removed record may
 * still be read by older cursors: the partition and TypeObject
 * references; with ro also the pair reference and the name buffers of its
 * read-only area. */
template <typename Kind>
void releaseRW(PRESPsService *s, const typename Kind::RO *ro, typename Kind::RW *rw,
               REDAWorker *worker)
{
    if (!PRESPsService_isPartitionReferenceAbsent(&rw->partitionRef)) {
        PRESPsQosTable_removePartition(s, &rw->partitionRef, worker);
    }
    rw->partitionRef = REDA_WEAK_REFERENCE_INVALID;
    if (isSet(rw->typeObjectRef)) {
        PRESParticipant_removeTypeObject(s->participant, &rw->typeObjectRef, 0, worker);
    }
    rw->typeObjectRef = REDA_WEAK_REFERENCE_INVALID;
    if (ro == nullptr) return;
    if (isSet(ro->topicType)) {
        PRESParticipant_removeRemoteTopicType(s->participant, &ro->topicType, worker);
    }
    PRESEntityNameQosPolicy name = Kind::name(*ro);
    returnNames(Kind::namePool(s), &name);
}

/* ------------------------------------------------------------------------
 * Events */

/* Posts the event of listener for the record at wr, due at once.
 * Returns: false (logged "!add event"). */
bool postEvent(PRESPsService *s, const PRESPsServiceEventListener &listener,
               const REDAWeakReference &wr, uint32_t objectId)
{
    return PRESPsService_postEndpointEvent(s, listener, wr, objectId, CONTEXT);
}

/* ------------------------------------------------------------------------
 * The assertion */

template <typename Kind>
struct Assertion {
    Assertion(PRESPsService *service, int *reason, const MIGRtpsGuid *endpoint,
              const typename Kind::Property &property, int defer, REDAWorker *w)
            : s(service),
              failReason(reason),
              guid(endpoint),
              p(property),
              deferLink(defer),
              worker(w),
              participant(service->participant),
              frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, w)
    {
        std::memset(&ro, 0, sizeof ro);
    }

    PRESPsService *s;
    int *failReason;
    const MIGRtpsGuid *guid;
    const typename Kind::Property &p;
    int deferLink;
    REDAWorker *worker;
    PRESParticipant *participant;
    REDACursorFrameOf<1> frame; /* holds cursor while it is set */
    REDACursor *cursor = nullptr;
    typename Kind::RO ro;
    bool existed = false;
    bool knownRecordMoved = false; /* a failed known record took new locators */

    /* Step 8 onwards gives back what this call took (design note 3). */
    void giveBack(const Taken &taken, const REDAWeakReference &typeObject)
    {
        if (taken.typeObject) PRESParticipant_removeTypeObject(participant, &typeObject, 0, worker);
        if (taken.pair) PRESParticipant_removeRemoteTopicType(participant, &ro.topicType, worker);
        returnNames(Kind::namePool(s), Kind::name(&ro));
    }

    bool fail()
    {
        frame.finish();
        cursor = nullptr;
        return false;
    }

    /* Step 8 for a new record. Returns: false (logged, or IGNORED for an
     * ignored pair). */
    bool takeReferences(Taken *taken, REDAWeakReference *typeObject)
    {
        const int32_t maximum = s->allocation[Kind::allocation].growth.maximal;
        if (PRESPsService_isUserKind(guid->objectId) && maximum >= 0 &&
            s->count[Kind::counter] >= maximum) {
            LOG_ERROR(&PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, Kind::table(), static_cast<int>(maximum));
            return false;
        }
        if (!PRESParticipant_addRemoteTopicType(participant, nullptr, &ro.topicType, p.topic,
                                                p.typeName, worker)) {
            LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "addRemoteTopicType");
            return false;
        }
        taken->pair = true;
        if (PRESParticipant_isRemoteTopicTypeIgnored(participant, &ro.topicType, worker)) {
            setReason(failReason, PRES_RETCODE_IGNORED); /* design note 7 */
            return false;
        }
        if (p.typeObject != nullptr &&
            !PRESParticipant_assertTypeObject(participant, nullptr, typeObject,
                                              reinterpret_cast<const uint8_t *>(&p.typeId),
                                              p.typeObject, 1, worker)) {
            LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, Kind::typeObjectText);
            return false;
        }
        taken->typeObject = isSet(*typeObject);
        const char *topic = orNotAvailable(p.topic);
        const char *type = orNotAvailable(p.typeName);
        if (taken->typeObject) {
            PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss, Kind::table(), topic,
                               type);
        } else if (p.typeObject != nullptr) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss, Kind::table(),
                               topic, type);
        } else {
            PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss, Kind::table(),
                               topic, type);
        }
        return true;
    }

    /* Design note 3: the new record goes again; its references are given
     * back after the record's area is left (the references' own areas are
     * not entered under it), its buffers by its finalizer. The TypeObject
     * goes back with the pair (giveBack). */
    void removeNewRecord(typename Kind::RW *rw, const Taken &taken)
    {
        typename Kind::RW held;
        std::memcpy(&held, rw, sizeof held);
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            LOG_ERROR(&REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, Kind::table());
        }
        held.typeObjectRef = REDA_WEAK_REFERENCE_INVALID;
        releaseRW<Kind>(s, nullptr, &held, worker);
        if (taken.counted) --s->count[Kind::counter];
    }

    bool run(bool *existedOut)
    {
        const char *table = Kind::table();
        /* 4 */
        cursor = frame.start(Kind::cursor(s, ASSERT_SLOT), table, true);
        if (cursor == nullptr) return false;
        /* 5 */
        if (PRESParticipant_isEndpointIgnored(participant, guid, worker)) {
            setReason(failReason, PRES_RETCODE_IGNORED);
            return fail();
        }
        /* 6 */
        std::memset(&ro, 0, sizeof ro);
        ro.topicType = REDA_WEAK_REFERENCE_INVALID;
        fillRO(&ro, p);
        Filled filled;
        std::memset(&filled, 0, sizeof filled);
        if (!fillLocators(participant, &filled, p, guid, worker)) return fail();
        /* 7 */
        if (!takeNames(Kind::namePool(s), Kind::name(&ro), Kind::name(p), table, Kind::copyNameText)) {
            return fail();
        }
        /* 8 */
        Taken taken;
        REDAWeakReference typeObject = REDA_WEAK_REFERENCE_INVALID;
        existed = REDACursor_gotoKeyEqual(cursor, nullptr, guid) != 0;
        if (existed) {
            if (!PRESParticipant_lookupRemoteTopicType(participant, &ro.topicType, p.topic,
                                                       p.typeName, worker)) {
                LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "lookupRemoteTopicType");
                giveBack(taken, typeObject);
                return fail();
            }
            if (PRESParticipant_isRemoteTopicTypeIgnored(participant, &ro.topicType, worker)) {
                setReason(failReason, PRES_RETCODE_IGNORED);
                giveBack(taken, typeObject);
                return fail();
            }
        } else if (!takeReferences(&taken, &typeObject)) {
            giveBack(taken, typeObject);
            return fail();
        }
        /* 9: a known record is asserted without read-only area, which the
         * table would otherwise compare with its own (design note 2) */
        int recordExisted = 0;
        REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<typename Kind::RW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &recordExisted, nullptr, guid,
                                                    existed ? nullptr : &ro, s->remoteEndpointEA));
        if (rw == nullptr) {
            LOG_ERROR(&JIX_LOG_ASSERT_FAILURE_s, table);
            giveBack(taken, typeObject);
            return fail();
        }
        /* The reference is taken apart from the insertion, so a failure to
         * issue it is not taken for a record not inserted: a new record,
         * which holds the names and the pair now, goes again before they
         * are given back. */
        if (!REDACursor_getWeakReference(cursor, nullptr, &self)) {
            LOG_ERROR(&REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, table);
            REDACursor_finishReadWriteArea(cursor);
            if (recordExisted == 0 && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                /* The record still holds them: they stay with it. */
                LOG_ERROR(&REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
                return fail();
            }
            giveBack(taken, typeObject);
            return fail();
        }
        existed = recordExisted != 0;
        if (existed) returnNames(Kind::namePool(s), Kind::name(&ro)); /* design note 2 */
        /* 10 to 15 */
        const bool isNew = !existed;
        if (isNew) rw->pingGivenBack = 0; /* design note 8 */
        if (isNew && PRESPsService_isUserKind(guid->objectId)) {
            ++s->count[Kind::counter];
            taken.counted = true;
        }
        const bool heldFilled = !isNew && holdsFilled(*rw, filled);
        if (!fillRW(s, rw, isNew, p, filled, typeObject) || !fillRest<Kind>(s, rw, p, isNew, worker)) {
            if (isNew) {
                removeNewRecord(rw, taken);
                giveBack(taken, typeObject);
            } else {
                /* design note 3: the pairs are judged again with what it
                 * holds now (the call still fails) */
                knownRecordMoved = !heldFilled && holdsFilled(*rw, filled);
                REDACursor_finishReadWriteArea(cursor);
                postEvent(s, s->eventListeners.modifyRemoteEndpointInMatchingTable, self,
                          guid->objectId);
            }
            return fail();
        }
        REDACursor_finishReadWriteArea(cursor);
        /* 16 */
        bool ok = true;
        if (existed) {
            ok = postEvent(s, s->eventListeners.modifyRemoteEndpointInMatchingTable, self,
                           guid->objectId);
        } else if (deferLink) {
            if (!postEvent(s, s->eventListeners.linkToLocalEndpoint, self, guid->objectId)) {
                /* design note 3: never linked, the record goes again, so
                 * that the next announcement makes it anew and links it
                 * (a known record's modify event only judges the matches
                 * it has) */
                auto *again = static_cast<typename Kind::RW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr));
                if (again == nullptr) {
                    LOG_ERROR(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
                    return fail();
                }
                removeNewRecord(again, taken);
                giveBack(taken, typeObject);
                return fail();
            }
        } else {
            /* The immediate link walks the remote table with the worker's
             * own cursors: this one is finished (and the table unlocked)
             * first. */
            frame.finish();
            cursor = nullptr;
            if (!Kind::link(s, &self, worker)) {
                LOG_ERROR(&JIX_LOG_CREATION_FAILURE_s, Kind::linkTarget);
                ok = false;
            }
        }
        frame.finish();
        cursor = nullptr;
        *existedOut = existed;
        return ok;
    }
};

/* Step 3's copies. */
void copyLocators(PRESPsServiceRemoteWriterProperty *out, const PRESPsServiceRemoteWriterRW &rw)
{
    out->unicastLocator = rw.unicastLocator;
}

void copyLocators(PRESPsServiceRemoteReaderProperty *out, const PRESPsServiceRemoteReaderRW &rw)
{
    out->unicastLocator = rw.unicastLocator;
    out->multicastLocator = rw.multicastLocator;
}

template <typename Kind>
int getLocators(PRESPsService *s, typename Kind::Property *out, int32_t *pingGivenBack,
                const MIGRtpsGuid *guid, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(Kind::cursor(s, LOOKUP_SLOT), Kind::table());
    if (c == nullptr) return -1;
    int found = 0;
    if (REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        typename Kind::RW rw;
        if (REDACursor_copyReadWriteArea(c, nullptr, &rw, static_cast<int>(sizeof rw), 0, 0)) {
            copyLocators(out, rw);
            *pingGivenBack = rw.pingGivenBack;
            found = 1;
        } else {
            LOG_ERROR(&REDA_LOG_CURSOR_COPY_FAILURE_s, Kind::table());
            found = -1;
        }
    }
    frame.finish();
    return found;
}

/* Design note 8: stores the record's mark of destinations the ping
 * channel gave back (logged on a failure; a record gone meanwhile is left
 * alone). */
template <typename Kind>
void markPingGivenBack(PRESPsService *s, const MIGRtpsGuid *guid, int32_t givenBack,
                       REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(Kind::cursor(s, LOOKUP_SLOT), Kind::table(), true);
    if (c == nullptr) return;
    if (REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        auto *rw = static_cast<typename Kind::RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            PRESPsService_storeRecordField(&rw->pingGivenBack, givenBack);
            REDACursor_finishReadWriteArea(c);
        } else {
            LOG_ERROR(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, Kind::table());
        }
    }
    frame.finish();
}

/* Steps 17 and 18; the ping step takes the endpoint for a new one when
 * pingAsNew (design note 8). Returns: 1 when the ping channel took the
 * destinations, 0 when it failed (and gave them all back), -1 when the
 * participant has no ping channel. */
template <typename Kind>
int tellOthers(PRESPsService *s, const MIGRtpsGuid *guid, const typename Kind::Property &p,
               const PRESPsServiceRemoteEndpointLocators &previous, bool existed, bool pingAsNew,
               REDAWorker *worker)
{
    PRESParticipant *participant = s->participant;
    /* set inside the participant's table area, which is not held here */
    auto *ping = participant != nullptr ? static_cast<PRESLocatorPingChannel *>(__atomic_load_n(
                                              &participant->locatorPingChannel, __ATOMIC_ACQUIRE))
                                        : nullptr;
    if (ping != nullptr &&
        !PRESLocatorPingChannel_assertRemoteEndpointDestinations(
            ping, guid, &p, existed && !pingAsNew ? static_cast<const void *>(&previous) : nullptr,
            worker)) {
        const MIGRtpsGuid &local = participant->guid;
        PRESPsService_logError(CONTEXT, &PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx,
                               local.hostId, local.appId, local.instanceId, guid->hostId,
                               guid->appId, guid->instanceId, guid->objectId);
        return 0;
    }
    const int pinged = ping != nullptr ? 1 : -1;
    if (s->remoteEndpointConfigListener == nullptr) return pinged;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->remoteEndpointEA)) {
        LOG_ERROR(&JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return pinged;
    }
    auto *listener =
        static_cast<PRESPsServiceRemoteEndpointConfigListener *>(s->remoteEndpointConfigListener);
    if (!(guid->objectId & 0x80u) && listener != nullptr) {
        if (!existed) {
            if (listener->onNewRemoteEndpoint != nullptr) {
                listener->onNewRemoteEndpoint(listener, guid, &p, worker);
            }
        } else if (listener->onRemoteEndpointChanged != nullptr) {
            listener->onRemoteEndpointChanged(listener, guid, &previous, &p, worker);
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->remoteEndpointEA)) {
        LOG_ERROR(&JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return pinged;
}

PRESPsServiceRemoteWriterProperty *previousOf(PRESPsServiceRemoteEndpointLocators *l,
                                              const WriterKind *)
{
    return &l->writer;
}
PRESPsServiceRemoteReaderProperty *previousOf(PRESPsServiceRemoteEndpointLocators *l,
                                              const ReaderKind *)
{
    return &l->reader;
}

template <typename Kind>
int assertKind(PRESPsService *s, int *failReason, const MIGRtpsGuid *guid, const void *property,
               int deferLink, REDAWorker *worker)
{
    const auto &p = *static_cast<const typename Kind::Property *>(property);
    /* 3 */
    PRESPsServiceRemoteEndpointLocators previous;
    std::memset(&previous, 0, sizeof previous);
    /* locators that could not be read are not taken for none: a known
     * endpoint's old destinations would stay with the ping channel */
    int32_t givenBack = 0;
    if (getLocators<Kind>(s, previousOf(&previous, static_cast<const Kind *>(nullptr)), &givenBack,
                          guid, worker) < 0) {
        return 0;
    }
    Assertion<Kind> a(s, failReason, guid, p, deferLink, worker);
    bool existed = false;
    const bool ran = a.run(&existed);
    /* design note 3 */
    if (!ran && !a.knownRecordMoved) return 0;
    /* design note 8 */
    const int pinged =
        tellOthers<Kind>(s, guid, p, previous, ran ? existed : true, givenBack != 0, worker);
    const int32_t mark = pinged == 0 ? 1 : pinged == 1 ? 0 : givenBack;
    if (mark != givenBack) markPingGivenBack<Kind>(s, guid, mark, worker);
    return ran ? 1 : 0;
}

}  // namespace

int PRESPsService_assertRemoteEndpoint(PRESService *service, int *failReason, const void *data,
                                       const void *properties, REDAWorker *worker)
{
    return PRESPsService_assertRemoteEndpointEx(reinterpret_cast<PRESPsService *>(service),
                                                failReason, static_cast<const MIGRtpsGuid *>(data),
                                                properties, 1, worker);
}

int PRESPsService_assertRemoteEndpointEx(PRESPsService *s, int *failReason,
                                         const MIGRtpsGuid *guid, const void *property,
                                         int deferLink, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (guid == nullptr || property == nullptr) {
        LOG_ERROR(&JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 1 (design notes 5 and 6) */
    PRESPsServiceRemoteEndpointAccess *access = s->remoteEndpointAccess;
    int checkReason = PRES_RETCODE_ERROR;
    const bool allowed =
        access != nullptr
            ? access->checkRemoteEndpoint(access, s->participant, guid, property, worker) != 0
            : s->participant == nullptr ||
                  PRESParticipant_checkRemoteEndpoint(s->participant, guid, property, worker,
                                                      &checkReason) != 0;
    if (!allowed && checkReason == PRES_RETCODE_OUT_OF_RESOURCES) {
        /* nothing refused it: ignored, it would stay refused for good */
        LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "check remote endpoint permissions");
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        return 0;
    }
    if (!allowed) {
        PRESPsService_removeRemoteEndpointPendingMatches(s, guid, nullptr, worker);
        if (PRESPsService_ignoreRemoteEndpoint(s, guid, worker)) {
            setReason(failReason, PRES_RETCODE_IGNORED);
        } else {
            LOG_ERROR(&JIX_LOG_ANY_FAILURE_s, "check remote endpoint permissions");
        }
        return 0;
    }
    /* 2 */
    const uint32_t kind = kindOf(guid->objectId);
    if (isWriterKind(kind)) {
        return assertKind<WriterKind>(s, failReason, guid, property, deferLink, worker);
    }
    if (isReaderKind(kind)) {
        return assertKind<ReaderKind>(s, failReason, guid, property, deferLink, worker);
    }
    LOG_ERROR(&JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return 0;
}

void PRESPsService_followLossProbability(const PRESLocatorQosPolicy &before,
                                         const float *beforeLoss, const PRESLocatorQosPolicy &now,
                                         float *lossOut)
{
    const auto countOf = [](int32_t count) {
        return count < 0 ? 0 : count > PRES_LOCATOR_LIST_MAX ? PRES_LOCATOR_LIST_MAX : count;
    };
    const int32_t beforeCount = countOf(before.count);
    const int32_t nowCount = countOf(now.count);
    /* taken first: lossOut may be beforeLoss */
    float was[PRES_LOCATOR_LIST_MAX];
    std::memcpy(was, beforeLoss, sizeof was);
    for (int32_t i = 0; i < nowCount; ++i) {
        float value = 0.0f;
        for (int32_t j = 0; j < beforeCount; ++j) {
            if (JIXNetioLocator_compare(&before.locators[j], &now.locators[i]) == 0) {
                value = was[j];
                break;
            }
        }
        REDACursor_storeReadWriteWords(&lossOut[i], &value, static_cast<int>(sizeof value));
    }
}

int PRESPsService_getRemoteWriterLocators(PRESPsService *service,
                                          PRESPsServiceRemoteWriterProperty *out,
                                          const MIGRtpsGuid *guid, REDAWorker *worker)
{
    int32_t givenBack = 0;
    return getLocators<WriterKind>(service, out, &givenBack, guid, worker);
}

int PRESPsService_getRemoteReaderLocators(PRESPsService *service,
                                          PRESPsServiceRemoteReaderProperty *out,
                                          const MIGRtpsGuid *guid, REDAWorker *worker)
{
    int32_t givenBack = 0;
    return getLocators<ReaderKind>(service, out, &givenBack, guid, worker);
}

namespace {

/* Removes the pending records of slot's table whose remote GUID belongs
 * to from (wholePrefix: its first three words are from's, else all
 * four), each parked message given back to the token channel. The
 * tables are hashed by remote GUID: one GUID's records are adjacent in
 * its bucket, so that walk starts at {from, 0} and ends at the first
 * other key; a prefix spans buckets, so that walk visits the whole
 * table. *found tells whether a record was removed. A record
 * without a key, an area that cannot be opened or a failed removal ends
 * the walk (logged). Returns: 1, or 0 (logged). */
int removePendingMatchesOfTable(PRESPsService *s, REDACursorPerWorker *slot, const char *table,
                                const MIGRtpsGuid &from, bool wholePrefix, bool *found,
                                const char *context, REDAWorker *worker)
{
    *found = false;
    if (slot == nullptr) return 1; /* no authentication: no pending tables */
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(slot, table, true);
    if (c == nullptr) return 0;
    const auto belongs = [&](const MIGRtpsGuid &g) {
        return g.hostId == from.hostId && g.appId == from.appId &&
               g.instanceId == from.instanceId && (wholePrefix || g.objectId == from.objectId);
    };
    const PRESPsServiceMatchKey first = {from, 0};
    bool at;
    if (wholePrefix) {
        REDACursor_gotoTopFnc(c);
        at = REDACursor_gotoNextFnc(c);
    } else {
        at = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &first);
    }
    int ok = 1;
    for (; at; at = REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            ok = 0;
            break;
        }
        if (!belongs(key->remoteGuid)) {
            if (wholePrefix) continue;
            break;
        }
        if (!PRESPsService_removePendingRecordAtCursor(s, c, table, context, worker)) {
            ok = 0;
            break;
        }
        *found = true;
    }
    frame.finish();
    return ok;
}

}  // namespace

int PRESPsService_removeRemoteEndpointPendingMatches(PRESPsService *s, const MIGRtpsGuid *guid,
                                                     int *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    /* a remote reader's pairs are with local writers */
    const bool remoteReader = isReaderKind(kindOf(guid->objectId));
    bool found = false;
    const int ok = removePendingMatchesOfTable(
        s, remoteReader ? s->writerReaderPendingCursor : s->readerWriterPendingCursor,
        remoteReader ? PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING
                     : PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING,
        *guid, false, &found, "PRESPsService_removeRemoteEndpointPendingMatches", worker);
    if (ok) setReason(failReason, found ? PRES_RETCODE_OK : PRES_RETCODE_NOT_FOUND);
    return ok;
}

int PRESPsService_removeRemoteParticipantPendingMatches(PRESPsService *s,
                                                        const MIGRtpsGuid *prefix,
                                                        REDAWorker *worker)
{
    MIGRtpsGuid from = *prefix;
    from.objectId = 0;
    const char *context = "PRESPsService_removeRemoteParticipantPendingMatches";
    bool found = false;
    const int writers = removePendingMatchesOfTable(s, s->writerReaderPendingCursor,
                                                    PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING, from,
                                                    true, &found, context, worker);
    const int readers = removePendingMatchesOfTable(s, s->readerWriterPendingCursor,
                                                    PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING, from,
                                                    true, &found, context, worker);
    return writers && readers ? 1 : 0;
}

void PRESPsService_releaseRemoteWriter(PRESPsService *service, const PRESPsServiceRemoteWriterRO *ro,
                                       PRESPsServiceRemoteWriterRW *rw, REDAWorker *worker)
{
    releaseRW<WriterKind>(service, ro, rw, worker);
}

void PRESPsService_releaseRemoteReader(PRESPsService *service, const PRESPsServiceRemoteReaderRO *ro,
                                       PRESPsServiceRemoteReaderRW *rw, REDAWorker *worker)
{
    releaseRW<ReaderKind>(service, ro, rw, worker);
}

bool PRESPsService_postEndpointEvent(PRESPsService *s, const PRESPsServiceEventListener &listener,
                                     const REDAWeakReference &wr, uint32_t objectId,
                                     const char *context)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceEndpointEventStorage event = {wr, objectId};
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = s->facade != nullptr ? s->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, &listener.listener, storage, 0)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

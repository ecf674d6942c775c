/* The publication announcement plug-in.
 *
 * Design notes:
 *  1. Every value goes through its codec inside a parameter written by the
 *     parameter-list helpers, which leave no partial parameter; a failed
 *     mandatory parameter ends the list with 0, a failed TypeObject or type
 *     code is left out with a message and writing goes on.
 *  2. Whether the list's vendor is ours is decided once, by a pre-scan for
 *     its vendor id before the list is read: a peer of another vendor may
 *     put its own 0x8000-range ids before its vendor id, and those must not
 *     be read as ours. The acknowledgment kind (0x800B) follows the rule
 *     like every other vendor-specific id.
 *  3. Deserialization starts by giving back what the body still holds and
 *     a value that a peer sends twice gives its first buffer back before
 *     the second read, so no pool buffer is lost whatever a peer sends. */
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicEndpointImpl.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "rtps/RtpsParameterId.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace jix_disc_plugin_detail;

/* The members the shared endpoint code reaches by these names. */
static REDAFastBufferPool *&namePoolOf(DISCBuiltinTopicPublicationPools *pools)
{
    // The pool pointer is returned by reference, so shared code can store a new pool in this
    // member or clear it as well as read it.
    return pools->publicationNamePool;
}

static PRESEntityNameQosPolicy &entityNameOf(DISCBuiltinTopicPublicationParameter *body)
{
    // Also a reference, so a write through it changes the body's own publicationName and not a
    // copy.
    return body->publicationName;
}

/* The octets of the unicast list at the body's start, which the defaults store
 * whole. */
static_assert(offsetof(DISCBuiltinTopicPublicationParameter, unicastLocator) == 0,
              "the locator list first");
// The argument serves to select this overload by its type and is not read, so the result does not
// depend on a body being there. The size of the first member equals its end offset just because
// that member starts at 0, which the assertion above guards: a member placed before it would stop
// the build.
static size_t locatorListsEnd(const DISCBuiltinTopicPublicationParameter *)
{
    return sizeof(DISCBuiltinTopicUnicastLocator);
}

namespace {

using Key = GuidKey<DISCBuiltinTopicPublicationData, MIG_RTPS_PID_ENDPOINT_GUID>;

// These names tell the shared helpers which operation to mention in their messages. The pool
// creation uses the attach name, and values read by the deserialize walk use the
// deserializeParameterValue name, so a message with that name may come from either entry point.
const char kGetSampleContext[] = "DISCBuiltinTopicPublicationDataPool_getSample";
const char kAttachContext[] = "DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached";
const char kReadContext[] = "DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue";
const char kWriteContext[] = "DISCBuiltinTopicPublicationDataPlugin_serializeParameters";
const char kCompareContext[] = "DISCBuiltinTopicPublicationDataPluginSupport_compare";

// Set with the defaults before a list is read, so it remains in the body unless the list brings a
// value of its own.
constexpr uint32_t kSecurityAttributesDefault = 0x80000000u;

// The one plug-in record of this topic. The assert and delete operations below hand its address to
// the shared code, so the callers in a process share a single record.
PRESTypePlugin *g_record = nullptr;

// Restores the type of the untyped endpoint pointer. A null pointer stays null, so whoever
// dereferences the result has to test it.
DISCBuiltinTopicPublicationPluginData *pairOf(void *endpointData)
{
    return static_cast<DISCBuiltinTopicPublicationPluginData *>(endpointData);
}

// Returns null without endpoint data, which is a permitted case: serializing, deserializing and
// sizing each have a path without pools. Use this instead of going through pairOf when the pointer
// may be null.
DISCBuiltinTopicPublicationPools *poolsOf(void *endpointData)
{
    return endpointData != nullptr ? pairOf(endpointData)->pools : nullptr;
}

// Zeroing the whole structure also drops its expressionSpace pointer. The buffer behind it must
// already be back in the pool, or it can no longer be reached.
void clearLocatorFilter(PRESLocatorFilterQosProperty *value)
{
    std::memset(value, 0, sizeof *value);
}

/* Gives every pooled buffer of body back (not the topic and type name,
 * which stay with the sample) and clears its members. */
void releaseBuffers(DISCBuiltinTopicPublicationPools *pools,
                    DISCBuiltinTopicPublicationParameter *body)
{
    // The order matters: the filter's buffer is given back while the body still holds its address,
    // and then the filter is cleared. The clear also keeps a second call from returning the same
    // buffer twice. The default setter does not touch the filter, so with pools this is where it
    // is emptied before a new list is read.
    releaseCommonBuffers(pools, body);
    giveBack(pools->locatorFilterPool, body->locatorFilterQosProperty.expressionSpace);
    clearLocatorFilter(&body->locatorFilterQosProperty);
}

// Fills the slots through which the middleware reaches this topic. The functions with the long
// prefix are defined below; createSample, destroySample, getBuffer and returnBuffer come from the
// shared plug-in code. A slot not assigned here keeps what the record held before the call.
void fillRecord(PRESTypePlugin *plugin)
{
    plugin->onParticipantAttached = DISCBuiltinTopicPublicationDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = DISCBuiltinTopicPublicationDataPlugin_onParticipantDetached;
    plugin->onEndpointAttached = DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached;
    plugin->onEndpointDetached = DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached;
    plugin->copySampleFnc = DISCBuiltinTopicPublicationDataPlugin_copy;
    plugin->createSampleFnc = createSample;
    plugin->destroySampleFnc = destroySample;
    plugin->instanceToKeyHashFnc = DISCBuiltinTopicPublicationDataPlugin_instanceToKeyhash;
    plugin->serializedSampleToKeyHashFnc =
        DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash;
    plugin->serializeFnc = DISCBuiltinTopicPublicationDataPlugin_serialize;
    plugin->deserializeFnc = DISCBuiltinTopicPublicationDataPlugin_deserialize;
    plugin->getSampleFnc = DISCBuiltinTopicPublicationDataPlugin_getSample;
    plugin->returnSampleFnc = DISCBuiltinTopicPublicationDataPlugin_returnSample;
    plugin->getSerializedSampleMaxSizeFnc =
        DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize;
    plugin->getKeyKindFnc = DISCBuiltinTopicPublicationDataPlugin_getKeyKind;
    plugin->getSerializedKeyMaxSizeFnc =
        DISCBuiltinTopicPublicationDataPlugin_getSerializedKeyMaxSize;
    plugin->serializeKeyFnc = DISCBuiltinTopicPublicationDataPlugin_serializeKey;
    plugin->deserializeKeyFnc = DISCBuiltinTopicPublicationDataPlugin_deserializeKey;
    plugin->getBufferFnc = getBuffer;
    plugin->returnBufferFnc = returnBuffer;
    plugin->endpointTypeName = "DISCBuiltinTopicPublication";
}

// Serves two callers, the endpoint detach and a failed initializePools. In the second case some
// pools were not created, and the filter pool is also absent when its limit is below 1, so the
// steps here must accept pools that do not exist.
void finalizePools(DISCBuiltinTopicPublicationPools *pools)
{
    deleteCommonPools(pools);
    deletePool(&pools->locatorFilterPool);
}

/* The pools of the limits in pools, in the order of their messages. */
int initializePools(DISCBuiltinTopicPublicationPools *pools,
                    const REDAFastBufferPoolProperty *property)
{
    // One flag runs through the whole sequence: each helper gets its address and a failure turns
    // it to 0. The later steps that test it are then skipped, and a single check at the end does
    // the cleaning up.
    int ok = 1;
    const char *c = kAttachContext;
    makeFirstPools<DISCBuiltinTopicPublicationParameter>(pools, property, c,
                                                         "publication parameter pool", &ok);
    makeTypeAndPropertyPools(pools, property, c, &ok);
    // With a limit of 0 or less no filter pool is made and its pointer stays as it was. This is a
    // valid configuration, not a failure, so ok remains 1.
    if (ok && pools->locatorFilterSeqMaxLength >= 1) {
        /* Besides n records and n expressions of the largest length with
         * their NULs, a received filter keeps its 256-octet name area. */
        const int64_t n = pools->locatorFilterSeqMaxLength;
        // For n = 4 and expressions of at most 100 characters this is 4 * (100 + 1) = 404 octets
        // of text, plus four channel records, plus the name area. The arithmetic is done in 64
        // bits because both limits are 32-bit values whose product can pass the 32-bit range.
        const int64_t size =
            n * (static_cast<int64_t>(pools->locatorFilterExpMaxLength) +
                 static_cast<int64_t>(sizeof(PRESLocatorFilterChannel)) + 1) +
            kNameBufferSize;
        pools->locatorFilterPool = newPool(size, 8, property, c, "locatorFilter pool", &ok);
    }
    if (ok) {
        // The name pool depends on no limit, so it is made for each endpoint whose earlier pools
        // succeeded.
        pools->publicationNamePool =
            newPool(kNameBufferSize, 1, property, c, "publication name pool", &ok);
    }
    // After a failure the pools already made are deleted here, so a result of 0 leaves the caller
    // none of them to release.
    if (!ok) finalizePools(pools);
    return ok;
}

void readLimits(DISCBuiltinTopicPublicationPools *pools, const PRESTypePluginAttributeList *list)
{
    // Must run before initializePools, which takes its decisions and sizes from these fields. The
    // sample size calculation reads the same limits later, so they have to stay unchanged while
    // the endpoint is attached.
    readCommonLimits(pools, list);
    pools->locatorFilterSeqMaxLength = limitOf(list, DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH);
    pools->locatorFilterExpMaxLength = limitOf(list, DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH);
}

/* What a lent sample starts with besides the defaults. */
void freshValues(DISCBuiltinTopicPublicationParameter *body)
{
    // These two values differ from the defaults, which set the kind to 2 and the vendor id to
    // ours. They last until the sample is deserialized into, because deserialize applies the
    // defaults again and does not call this function.
    body->reliabilityQosPolicy.kind = 1;
    body->vendorId = 0;
}

void detach(PRESTypePluginEndpointData endpointData)
{
    // Handed to attachEndpoint so that the shared code can take an endpoint down by the same path
    // as the record's detach slot, pools included.
    DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(endpointData);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Support */

void *DISCBuiltinTopicPublicationDataPluginSupport_createData()
{
    return newHead<DISCBuiltinTopicPublicationData>();
}

void DISCBuiltinTopicPublicationDataPluginSupport_destroyData(void *sample)
{
    deleteHead<DISCBuiltinTopicPublicationData>(sample);
}

int DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(
    DISCBuiltinTopicPublicationData *sample, int allocate)
{
    // The default setter goes along as a callback because the shared allocation code does not know
    // this body's members.
    return allocateBody<DISCBuiltinTopicPublicationData, DISCBuiltinTopicPublicationParameter>(sample, allocate,
                        DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues);
}

void DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(
    DISCBuiltinTopicPublicationData *sample, int free)
{
    freeBody(sample, free);
}

// Puts the head and the body into the state that stands for "the peer sent nothing". Pointers to
// pooled buffers are overwritten with null and not given back, so a caller reusing a sample must
// release its buffers first, as deserialize does. The topic and type name buffers are the
// exception: they stay attached and just their text is reset.
void DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(void *sample)
{
    DISCBuiltinTopicPublicationData *head = static_cast<DISCBuiltinTopicPublicationData *>(sample);
    head->participantGuid = {0, 0, 0, 0};
    head->guid = {0, 0, 0, 0};
    DISCBuiltinTopicPublicationParameter *b = head->parameter;
    // A head without a body is accepted: its two GUIDs are already reset and there is nothing more
    // to set.
    if (b == nullptr) return;
    // Stays 1 until a unicast locator from the list is really stored, so later code can tell a
    // peer's own locators from the ones filled in here.
    b->unicastLocator.isDefault = 1;
    setDefaultLocators(&b->unicastLocator.policy);
    // The sizeof covers the terminating NUL, so 13 octets are copied and the topic buffer must be
    // at least that large. The null test allows for a body whose text buffers have not been
    // attached yet.
    if (b->topic != nullptr) std::memcpy(b->topic, "DefaultTopic", sizeof "DefaultTopic");
    if (b->typeName != nullptr) b->typeName[0] = '\0';
    b->groupOid = 0;
    // The type code and the TypeObject are dropped without being freed, like the octet sequences
    // further down. Releasing them is the business of the caller.
    b->typeCode = nullptr;
    b->typeObject = nullptr;
    b->reliabilityQosPolicy = {2, {0, 0}, 0};
    b->expectsAck = 1;
    b->sendQueueSize = 1;
    b->maxSampleSerializedSize = 0;
    /* A peer leaves the strength out when it holds the standard default,
     * 0: any other value would rank such a writer above the exclusive
     * writers of strength 0 it ties with. */
    b->strength = 0;
    b->persistence = {0, 0};
    // The lease duration gets the largest positive seconds value with the fraction bits all set.
    // The deadline period and the lifespan below use the same pair.
    b->livelinessQosPolicy = {0, {0x7FFFFFFF, 0xFFFFFFFFu}, 3};
    b->durabilityQosPolicy = {0, 1};
    b->durabilityServiceQosPolicy.serviceCleanupDelay = {0, 0};
    b->durabilityServiceQosPolicy.history = {0, 1, 1};
    b->durabilityServiceQosPolicy.resourceLimits = {2, -1, -1, 2, -1, -1, -1, 1};
    b->ownershipQosPolicy.kind = 0;
    b->presentationQosPolicy = {0, 0, 0};
    b->destinationOrderQosPolicy.kind = 0;
    b->destinationOrderScope = 0;
    // The fraction counts units of 1/2^32 second, as in NTP: 0x19999999 is 429496729, and
    // 429496729 / 4294967296 is just under 0.1 second.
    b->sourceTimestampTolerance = {0, 0x19999999u};
    b->deadlineQosPolicy.period = {0x7FFFFFFF, 0xFFFFFFFFu};
    b->latencyBudgetQosPolicy.duration = {0, 0};
    b->lifespanQosPolicy.duration = {0x7FFFFFFF, 0xFFFFFFFFu};
    // Length and pointer are reset together here and in the next three members, so no length is
    // left that describes a buffer no longer held.
    b->userDataQosPolicy = {0, 0, nullptr};
    b->groupDataQosPolicy = {0, 0, nullptr};
    b->topicDataQosPolicy = {0, 0, nullptr};
    b->partitionQosPolicy = {0, 0, nullptr};
    std::memset(&b->propertyQosPolicy, 0, sizeof b->propertyQosPolicy);
    b->virtualGuid = {0, 0, 0, 0};
    b->groupVirtualGuid = {0, 0, 0, 0};
    b->serviceQosPolicy.kind = 0;
    b->protocolVersion = 0x0201;
    // Starting from our own id lets vendor-specific parameters that precede the vendor id in one
    // of our own lists pass the vendor test in readParameterValue. For a foreign list this value
    // proves nothing, which is why that test also asks for the result of the pre-scan.
    b->vendorId = MIG_RTPS_VENDOR_ID;
    b->productVersion = {0, 0, '0', 0};
    b->isIncompatible = 0;
    b->disableAcks = 0;
    b->publicationName = {nullptr, nullptr};
    b->securityAttributes = kSecurityAttributesDefault;
}

/* ------------------------------------------------------------------------
 * The record and the attach slots */

PRESTypePlugin **DISCBuiltinTopicPublicationDataPlugin_assert()
{
    // The shared code gets the record pointer's address and the function that fills a record, so
    // this topic supplies nothing but its own slots.
    return DISCBuiltinTopicDataPlugin_assertRecord(&g_record, fillRecord);
}

void DISCBuiltinTopicPublicationDataPlugin_delete()
{
    // Works on the same pointer as the assert operation, so a record obtained earlier must not be
    // used after this call.
    DISCBuiltinTopicDataPlugin_clearRecord(&g_record);
}

PRESTypePluginParticipantData DISCBuiltinTopicPublicationDataPlugin_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, const JIXCdrTypeCode *)
{
    // The participant info is all that is passed on; the other arguments of the slot are ignored
    // for this topic.
    return attachParticipant(info);
}

void DISCBuiltinTopicPublicationDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData)
{
    detachParticipant(participantData);
}

PRESTypePluginEndpointData DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    // The shared attach code is generic, so this topic's parts go in as functions: how to create
    // and destroy a head, how to read the limits, how to build the pools from them, how large a
    // sample can get and how to detach. The limits must be read before the pools are built and
    // before the size is asked for, since both depend on them.
    return attachEndpoint<DISCBuiltinTopicPublicationPluginData>(
        kAttachContext, participantData, info,
        DISCBuiltinTopicPublicationDataPluginSupport_createData,
        DISCBuiltinTopicPublicationDataPluginSupport_destroyData, readLimits, initializePools,
        DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize, detach);
}

void DISCBuiltinTopicPublicationDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData)
{
    // Passing finalizePools lets the shared code delete the filter pool as well, which is known
    // just to this topic.
    detachEndpoint(pairOf(endpointData), finalizePools);
}

/* ------------------------------------------------------------------------
 * Samples */

void *DISCBuiltinTopicPublicationDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle)
{
    // The two callbacks prepare the lent sample: the general defaults, and freshValues for the two
    // members that start differently. The handle must be kept by the borrower, as returnSample
    // takes it back together with the sample.
    return lendSample<DISCBuiltinTopicPublicationData, DISCBuiltinTopicPublicationParameter>(
        pairOf(endpointData), handle, kGetSampleContext,
        DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues, freshValues);
}

void DISCBuiltinTopicPublicationDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, void *handle)
{
    // releaseBuffers is passed so that the variable-sized values a sample picked up go back to
    // their pools, while the topic and type name buffers stay with the sample for its next use.
    takeBackSample<DISCBuiltinTopicPublicationData, DISCBuiltinTopicPublicationParameter>(
        pairOf(endpointData), sample, handle, releaseBuffers);
}

/* ------------------------------------------------------------------------
 * Key */

int32_t DISCBuiltinTopicPublicationDataPlugin_getKeyKind()
{
    // Samples are keyed by GUID, namely the endpoint's own GUID in the head and not the
    // participant's. The five key operations below must agree on that.
    return PRES_TYPEPLUGIN_GUID_KEY;
}

int DISCBuiltinTopicPublicationDataPlugin_instanceToKeyhash(PRESTypePluginEndpointData,
                                                            MIGRtpsKeyHash *keyHash,
                                                            const void *instance)
{
    // The hash is taken from the instance alone. The endpoint data is unused, so the result is the
    // same for each endpoint.
    return Key::instanceToKeyhash(keyHash, instance);
}

int DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *)
{
    // Takes the key straight from the serialized list, without going through this topic's sample
    // deserialization. The Key alias tells the shared code to look for the endpoint GUID
    // parameter, so the writer must keep sending the GUID under that id.
    return Key::serializedSampleToKeyHash(stream, keyHash, deserializeEncapsulation);
}

int DISCBuiltinTopicPublicationDataPlugin_serializeKey(PRESTypePluginEndpointData,
                                                       const void *sample, JIXCdrStream *stream,
                                                       int serializeEncapsulation, uint16_t,
                                                       int serializeKey, void *)
{
    // The encapsulation and the key are requested by separate flags. Both are forwarded, along
    // with the sample, and the encapsulation id argument is not used.
    return Key::serializeKey(sample, stream, serializeEncapsulation, serializeKey);
}

int DISCBuiltinTopicPublicationDataPlugin_deserializeKey(PRESTypePluginEndpointData,
                                                         void **sample, int *,
                                                         JIXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey, void *)
{
    // The counterpart of serializeKey. The two must stay on the same Key type, because it fixes
    // both the member and the parameter id.
    return Key::deserializeKey(sample, stream, deserializeEncapsulation, deserializeKey);
}

uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                      int includeEncapsulation,
                                                                      uint16_t,
                                                                      uint32_t currentAlignment)
{
    return DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(includeEncapsulation,
                                                              currentAlignment);
}

/* ------------------------------------------------------------------------
 * The list */

int DISCBuiltinTopicPublicationDataPlugin_serializeParameters(void *endpointData,
                                                              const void *sample,
                                                              JIXCdrStream *stream, int,
                                                              uint16_t, int, void *)
{
    const DISCBuiltinTopicPublicationData *head =
        static_cast<const DISCBuiltinTopicPublicationData *>(sample);
    const DISCBuiltinTopicPublicationParameter *b = head->parameter;
    // Topic and type name are mandatory, so a sample without them is refused before the first
    // octet is written. The head itself is dereferenced unchecked just above, so sample must not
    // be null here.
    if (b == nullptr || b->topic == nullptr || b->typeName == nullptr) return 0;
    DISCBuiltinTopicPublicationPools *pools = poolsOf(endpointData);
    // Without endpoint data there are no limits to respect, so a local holding the largest 32-bit
    // value stands in for the property budget. It is a variable and not a constant because the
    // budget is passed on by a pointer to writable memory.
    int32_t unbounded = 0x7FFFFFFF;
    int32_t *budget = pools != nullptr ? &pools->propertyListMaxSerializedSize : &unbounded;
    void *e = endpointData;

    // The chain writes the parameters from top to bottom and stops at the first failure, because
    // || does not evaluate what follows a true operand. Moving an entry therefore changes both the
    // order on the wire and which parameters have already gone out when a later one fails.
    if (!writeParameter<MIGRtpsGuid, MIGRtpsGuid_serialize>(stream, &head->guid,
                                                            MIG_RTPS_PID_ENDPOINT_GUID, e) ||
        !writeLocators(stream, &b->unicastLocator.policy, MIG_RTPS_PID_UNICAST_LOCATOR, e) ||
        !writeNamesAndReliability(stream, b, e) ||
        !writeParameter<int32_t, MIGRtps_serializeJixBool>(stream, &b->expectsAck,
                                                           MIG_RTPS_PID_EXPECTS_ACK, e) ||
        !PRESTypePlugin_serializePrimitiveParameter(
            stream, &b->sendQueueSize, JIX_CDR_PRIMITIVE_LONG, MIG_RTPS_PID_SEND_QUEUE_SIZE) ||
        !PRESTypePlugin_serializePrimitiveParameter(stream, &b->strength, JIX_CDR_PRIMITIVE_LONG,
                                                    MIG_RTPS_PID_OWNERSHIP_STRENGTH) ||
        !writeParameter<JIXNtpTime, MIGRtps_serializeJixNtpTime>(stream, &b->persistence,
                                                                 MIG_RTPS_PID_PERSISTENCE, e) ||
        !writeParameter<PRESLivelinessQosPolicy, DISCBuiltin_serializeLivelinessQosPolicy>(
            stream, &b->livelinessQosPolicy, MIG_RTPS_PID_LIVELINESS, e) ||
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDurabilityQosPolicy>(
            stream, &b->durabilityQosPolicy, MIG_RTPS_PID_DURABILITY, e) ||
        !writeParameter<PRESDurabilityServiceQosPolicy,
                        DISCBuiltin_serializeDurabilityServiceQosPolicy>(
            stream, &b->durabilityServiceQosPolicy, MIG_RTPS_PID_DURABILITY_SERVICE, e) ||
        !writeParameter<PRESOwnershipQosPolicy, DISCBuiltin_serializeOwnershipQosPolicy>(
            stream, &b->ownershipQosPolicy, MIG_RTPS_PID_OWNERSHIP, e) ||
        !writeParameter<PRESPresentationQosPolicy, DISCBuiltin_serializePresentationQosPolicy>(
            stream, &b->presentationQosPolicy, MIG_RTPS_PID_PRESENTATION, e) ||
        !writeParameter<PRESDestinationOrderQosPolicy,
                        DISCBuiltin_serializeDestinationOrderQosPolicy>(
            stream, &b->destinationOrderQosPolicy, MIG_RTPS_PID_DESTINATION_ORDER, e) ||
        !writeParameter<PRESDeadlineQosPolicy, DISCBuiltin_serializeDeadlineQosPolicy>(
            stream, &b->deadlineQosPolicy, MIG_RTPS_PID_DEADLINE, e) ||
        !writeParameter<PRESLatencyBudgetQosPolicy, DISCBuiltin_serializeLatencyBudgetQosPolicy>(
            stream, &b->latencyBudgetQosPolicy, MIG_RTPS_PID_LATENCY_BUDGET, e) ||
        !writeParameter<PRESLifespanQosPolicy, DISCBuiltin_serializeLifespanQosPolicy>(
            stream, &b->lifespanQosPolicy, MIG_RTPS_PID_LIFESPAN, e) ||
        !writeDataAndGroup(stream, b, e, budget)) {
        // Parameters written before the failure are still in the stream. The 0 tells the caller
        // that the list as a whole must not be used.
        return 0;
    }
    // An empty filter is left out instead of being sent with length 0. A length without a channel
    // array is treated the same way, so the codec is not called with a null array. A reader whose
    // filter was cleared before the walk then ends up with an empty filter.
    if (b->locatorFilterQosProperty.length != 0 &&
        b->locatorFilterQosProperty.channels != nullptr &&
        !writeParameter<PRESLocatorFilterQosProperty,
                        DISCBuiltin_serializeLocatorFilterQosProperty>(
            stream, &b->locatorFilterQosProperty, MIG_RTPS_PID_LOCATOR_FILTER_LIST, e)) {
        return 0;
    }
    if (!PRESTypePlugin_serializePrimitiveParameter(stream, &b->maxSampleSerializedSize,
                                                    JIX_CDR_PRIMITIVE_LONG,
                                                    MIG_RTPS_PID_TYPE_MAX_SIZE_SERIALIZED) ||
        !writeParameter<MIGRtpsGuid, DISCBuiltin_serializeEntityVirtualGuid>(
            stream, &b->virtualGuid, MIG_RTPS_PID_VIRTUAL_GUID, e)) {
        return 0;
    }
    // The group virtual GUID goes out just for an access scope of 2. With scope 0 or 1 the
    // parameter is absent and the reader keeps the zero GUID from its defaults.
    if (b->presentationQosPolicy.accessScope == 2 &&
        !writeParameter<MIGRtpsGuid, DISCBuiltin_serializeEntityVirtualGuid>(
            stream, &b->groupVirtualGuid, MIG_RTPS_PID_GROUP_VIRTUAL_GUID, e)) {
        return 0;
    }
    if (!writeVersions(stream, b, e) || !writeEntityName(stream, &b->publicationName, e)) {
        return 0;
    }
    if (!writeParameter<PRESTopicQueryPublicationProperty,
                        DISCBuiltin_serializeTopicQueryPublicationProperty>(
            stream, &b->topicQueryPublicationProperty, MIG_RTPS_PID_TOPIC_QUERY_PUBLICATION, e)) {
        return 0;
    }
    // No result is tested here, since type information is optional and its failure must not end
    // the list. Without pools both limits are passed as 0. The topic is passed along with the
    // context name.
    writeTypeInformation(stream, b->typeObject, b->typeCode,
                         pools != nullptr ? pools->typeObjectMaxSerializedLength : 0,
                         pools != nullptr ? pools->typeCodeMaxLength : 0, b->topic,
                         kWriteContext);
    // The last parameter's result becomes the result of the list: the earlier mandatory ones have
    // already returned 0 on failure.
    return PRESTypePlugin_serializePrimitiveParameter(stream, &b->securityAttributes,
                                                      JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                                      MIG_RTPS_PID_ENDPOINT_SECURITY_ATTRIBUTES);
}

namespace {

/* One parameter of id32 into head (the body of
 * DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue, inline
 * so the list walk compiles it in), from value: a view of the value walk,
 * whose simple values are read through the view and the rest through its
 * narrowed stream, or the stream form, read through the stream alone.
 * Returns: 0 when the value is refused. */
template <typename Value>
inline __attribute__((always_inline)) int readParameterValue(
    DISCBuiltinTopicPublicationPools *pools, int pooled, DISCBuiltinTopicPublicationData *head,
    const Value &value, uint32_t id32, int32_t ownVendor)
{
    DISCBuiltinTopicPublicationParameter *b = head->parameter;
    // The switches below work on the dispatch id, while the raw id32 is kept for the
    // must-understand test in the last default branch. A vendor-specific id from a foreign list
    // returns 1 at once: it is skipped as a success, and even a must-understand mark on it does
    // not make the sample incompatible.
    const uint32_t id = DISCBuiltinTopicDataPlugin_dispatchId(id32);
    /* Vendor-specific ids count only for our own lists (note 2). */
    if (id >= 0x8000 && (!ownVendor || b->vendorId != MIG_RTPS_VENDOR_ID)) return 1;
    int ok = 1;
    // The helper gives two answers: its return value says whether it recognized the id, and ok
    // says whether the value was accepted. Without that split a refused value would look like an
    // unknown id and fall through to the switches below.
    if (readCommonValue(id, head, b, value, &ok)) return ok;
    switch (id) {
    case MIG_RTPS_PID_PERSISTENCE: {
        JIXNtpTime *t = &b->persistence;
        // The two words are listed seconds first, then fraction, which is the order they are read
        // in. The lambda serves the stream form and fills the same member through the codec, so
        // both forms must give the same result.
        void *const words[2] = {&t->sec, &t->frac};
        return readWordsOf(value, words, [t](JIXCdrStream *s) {
            return MIGRtps_deserializeJixNtpTime(nullptr, t, s);
        });
    }
    case MIG_RTPS_PID_OWNERSHIP_STRENGTH: return readWordOf(value, &b->strength);
    case MIG_RTPS_PID_EXPECTS_ACK:
        return readFlagOf(value, &b->expectsAck, true, [b](JIXCdrStream *s) {
            return MIGRtps_deserializeJixBool(nullptr, &b->expectsAck, s);
        });
    case MIG_RTPS_PID_SEND_QUEUE_SIZE: return readWordOf(value, &b->sendQueueSize);
    case MIG_RTPS_PID_LIFESPAN: {
        // The view form writes directly into the duration, while the stream form goes through the
        // whole policy codec. They match as long as the duration is all the lifespan carries on
        // the wire.
        JIXNtpTime *t = &b->lifespanQosPolicy.duration;
        void *const words[2] = {&t->sec, &t->frac};
        return readWordsOf(value, words, [b](JIXCdrStream *s) {
            return DISCBuiltin_deserializeLifespanQosPolicy(nullptr, &b->lifespanQosPolicy, s);
        });
    }
    case MIG_RTPS_PID_UNICAST_LOCATOR: {
        // readEndpointLocator can succeed without storing anything, so it reports through stored.
        // isDefault is cleared just when a locator went into the list; otherwise the defaults
        // still count as defaults.
        int stored = 0;
        ok = readEndpointLocator(&b->unicastLocator.policy, head->guid, "unicast", kReadContext,
                                 value, &stored);
        if (stored) b->unicastLocator.isDefault = 0;
        return ok;
    }
    case MIG_RTPS_PID_TYPE_MAX_SIZE_SERIALIZED:
        return readWordOf(value, &b->maxSampleSerializedSize);
    case MIG_RTPS_PID_GROUP_VIRTUAL_GUID:
        return readGuidOf(value, &b->groupVirtualGuid, [b](JIXCdrStream *s) {
            return DISCBuiltin_deserializeEntityVirtualGuid(nullptr, &b->groupVirtualGuid, s);
        });
    default:
        break;
    }
    // The remaining values have variable or nested content and are read by their codecs from the
    // stream. The simple values above return before this line is reached.
    JIXCdrStream *const stream = value.stream();
    // Uses the same two answers as readCommonValue. It gets the pools because the values it
    // handles may need pooled buffers.
    if (readCommonParameter(id, b, pools, pooled, stream, kReadContext, &ok)) return ok;
    switch (id) {
    case MIG_RTPS_PID_DURABILITY_SERVICE:
        ok = DISCBuiltin_deserializeDurabilityServiceQosPolicy(
            nullptr, &b->durabilityServiceQosPolicy, stream);
        break;
    case MIG_RTPS_PID_LOCATOR_FILTER_LIST:
        // The filter's text and records live in a pooled buffer, so without pools the value cannot
        // be stored and is refused, not silently dropped.
        if (!pooled) {
            ok = 0;
            break;
        }
        // When a peer sends the filter twice, the first buffer goes back before the second one is
        // taken. Clearing the filter in between matters if the second read fails: a stale
        // expressionSpace would later make releaseBuffers return the same buffer again.
        giveBack(pools->locatorFilterPool, b->locatorFilterQosProperty.expressionSpace);
        clearLocatorFilter(&b->locatorFilterQosProperty);
        ok = DISCBuiltin_deserializeLocatorFilterQosProperty(pools->locatorFilterPool,
                                                             &b->locatorFilterQosProperty, stream);
        break;
    case MIG_RTPS_PID_TOPIC_QUERY_PUBLICATION:
        ok = DISCBuiltin_deserializeTopicQueryPublicationProperty(
            nullptr, &b->topicQueryPublicationProperty, stream);
        break;
    default:
        // An unknown id does not fail the list. If its sender marked it as must-understand, the
        // sample is flagged as incompatible and ok stays 1, so the remaining parameters are still
        // read; an unmarked one is ignored.
        if (DISCBuiltinTopicDataPlugin_isMustUnderstand(id32)) b->isIncompatible = 1;
        break;
    }
    return ok;
}

}  // namespace

// The slot form for a single parameter, sharing its body with the deserialize walk. It neither
// releases buffers nor sets defaults, so the sample must have a prepared body and the caller must
// supply ownVendor. *result is written just on refusal, so it has to hold the success value
// beforehand.
void DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id32,
    uint32_t, int32_t ownVendor, int32_t, void *)
{
    DISCBuiltinTopicPublicationPools *pools = poolsOf(endpointData);
    if (!readParameterValue(pools, hasPools(pools),
                            static_cast<DISCBuiltinTopicPublicationData *>(sample),
                            PRESParameterStreamValue{stream}, id32, ownVendor)) {
        *result = 0;
    }
}

int DISCBuiltinTopicPublicationDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId, int serializeSample,
                                                    void *endpointPluginQos)
{
    // The shared code takes care of the encapsulation and the flags and calls back to
    // serializeParameters for the list, so a new parameter is added there and not here.
    return serializeAnnouncement(endpointData, sample, stream, serializeEncapsulation,
                                 encapsulationId, serializeSample, endpointPluginQos,
                                 DISCBuiltinTopicPublicationDataPlugin_serializeParameters);
}

namespace {

// Gives the default setter the signature of a callback that also receives the stream. The stream
// is ignored, because the defaults do not depend on the data.
void setDefaultsCallback(void *sample, JIXCdrStream *)
{
    DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(sample);
}

}  // namespace

int DISCBuiltinTopicPublicationDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *, JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *)
{
    // The sample is passed as a pointer to a pointer, but no sample is created here: both levels
    // must be set on entry.
    if (sample == nullptr || *sample == nullptr) return 0;
    DISCBuiltinTopicPublicationData *head = static_cast<DISCBuiltinTopicPublicationData *>(*sample);
    // The encapsulation is consumed first, since it precedes the list in the stream and the values
    // cannot be read before it. An unacceptable one ends the call before the sample is touched.
    if (deserializeEncapsulation && !DISCBuiltinTopicDataPlugin_deserializeEncapsulation(stream)) {
        return 0;
    }
    // A caller may ask for the encapsulation alone. That counts as success even for a head without
    // a body, which is why this test stands before the body check.
    if (!deserializeSample) return 1;
    if (head->parameter == nullptr) return 0;
    DISCBuiltinTopicPublicationPools *pools = poolsOf(endpointData);
    // Must come before the defaults: they set the buffer pointers to null, and a buffer still held
    // at that moment would be lost to its pool. If the sample was filled before, for instance with
    // user data, that buffer goes back here.
    if (pools != nullptr) releaseBuffers(pools, head->parameter);
    // The answer is needed before the first parameter is handled, because the vendor id may come
    // late in the list. The walk below reads the same stream, so it relies on the scan leaving the
    // stream at the start of the list.
    const int own = DISCBuiltinTopicDataPlugin_listVendorIsOwn(stream, MIG_RTPS_VENDOR_ID);
    setDefaultsCallback(head, stream);
    // Worked out once for the list, as the answer cannot change between two parameters.
    const int pooled = hasPools(pools);
    // The generic lambda is compiled separately for each kind of value the walk hands out, which
    // is how the view and the stream form reach the same function. A 0 from it means that the
    // value was refused, and the walk's result is returned unchanged.
    return PRESTypePlugin_walkParameterValues(stream, [&](const auto &value, uint32_t id) {
        return readParameterValue(pools, pooled, head, value, id, own);
    });
}

uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
    uint32_t currentAlignment)
{
    // Without endpoint data a zeroed set of limits is used. The variable-sized values then count
    // with length 0, and the type code and TypeObject are not counted at all.
    const DISCBuiltinTopicPublicationPools empty = {};
    const DISCBuiltinTopicPublicationPools *p =
        poolsOf(endpointData) != nullptr ? poolsOf(endpointData) : &empty;
    const auto header = PRESTypePlugin_getParameterHeaderMaxSizeSerialized;
    // A negative limit counts as 0. Cast directly, -1 would turn into 4294967295 and swamp the
    // sum.
    auto limit = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 0); };
    // The running offset is kept in 64 bits so that several large limits cannot wrap it around.
    // The result is cut to 32 bits once, at the end.
    uint64_t a = currentAlignment;
    if (includeEncapsulation) {
        a += DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(static_cast<uint32_t>(a));
    }
    auto add = [&a](uint64_t octets) { a += octets; };
    // Adds one parameter: a header sized at the current offset, then the value. The value's size
    // is worked out by the caller, mostly for alignment 0, so it does not depend on where the
    // parameter lands.
    auto fixed = [&](uint64_t valueSize) {
        add(header(static_cast<uint32_t>(a)));
        add(valueSize);
    };
    /* Values that may need the extended header take its 8 more octets. */
    auto octets = [&](uint32_t length) {
        // The expression is the 4-octet length plus the data rounded up to a multiple of 4. For
        // length 5 it gives (5 + 7) & ~3 = 12, that is 4 + 8; for length 4 it gives 8. It is
        // computed in 64 bits so that a length near the 32-bit maximum does not wrap to a small
        // number and miss the extended header.
        if (((static_cast<uint64_t>(length) + 7) & ~static_cast<uint64_t>(3)) >= kExtendedFrom) {
            add(8);
        }
        fixed(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(0, length));
    };
    fixed(16);
    fixed(16);
    // Each possible locator is counted as a parameter of its own with its own header, at the IPv6
    // size, as if the list were full.
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX; ++i) fixed(MIGRtps_getIpv6LocatorMaxSizeSerialized(0));
    fixed(260);
    fixed(260);
    fixed(DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(0));
    fixed(MIGRtps_getJixBoolMaxSizeSerialized());
    // These two are the send queue size and the strength, both 32-bit values, in the order in
    // which the writer sends them.
    fixed(4);
    fixed(4);
    fixed(MIGRtps_getJixNtpTimeMaxSizeSerialized(0));
    fixed(DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getLifespanQosPolicyMaxSizeSerialized(0));
    // The limits bound these sequences, not the current lengths, so the result holds for each
    // sample that respects the endpoint's limits.
    octets(limit(p->userDataMaxLength));
    octets(limit(p->groupDataMaxLength));
    octets(limit(p->topicDataMaxLength));
    fixed(DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(0, limit(p->maxPartitions),
                                                             limit(p->partitionMaxLength)));
    // A limit of 0 means that no type code is counted, not even its header.
    if (p->typeCodeMaxLength != 0) fixed(limit(p->typeCodeMaxLength));
    // A limit of 65535 still fits a 16-bit length and adds nothing, while 65536 adds the 8 extra
    // octets.
    if (p->typeObjectMaxSerializedLength != 0) {
        /* A TypeObject above 0xFFFF octets takes the extended header. */
        if (limit(p->typeObjectMaxSerializedLength) > 0xFFFF) add(8);
        fixed(limit(p->typeObjectMaxSerializedLength));
    }
    fixed(DISCBuiltin_getObjectIdMaxSizeSerialized(0));
    fixed(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, limit(p->propertyListMaxLength),
                                                            limit(p->propertyStringMaxLength)));
    fixed(4);
    // Both virtual GUIDs are counted, although the group one is sent just for access scope 2: this
    // is an upper bound. The header is added first because the value's size is then asked for at
    // the offset behind it.
    for (int i = 0; i < 2; ++i) {
        add(header(static_cast<uint32_t>(a)));
        add(DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(static_cast<uint32_t>(a)));
    }
    add(header(static_cast<uint32_t>(a)));
    add(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(static_cast<uint32_t>(a)));
    // The protocol version and the vendor id, both 16-bit values.
    fixed(2);
    fixed(2);
    add(header(static_cast<uint32_t>(a)));
    add(DISCBuiltin_getProductVersionMaxSizeSerialized(static_cast<uint32_t>(a)));
    // Counted at the full limits, although the writer leaves an empty filter out.
    fixed(DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(
        0, limit(p->locatorFilterSeqMaxLength), limit(p->locatorFilterExpMaxLength)));
    fixed(1);
    add(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(static_cast<uint32_t>(a)));
    add(header(static_cast<uint32_t>(a)));
    add(DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(static_cast<uint32_t>(a)));
    fixed(4);
    /* The acknowledgment kind, which the sum leaves out, is counted: the
     * writer always emits it. */
    fixed(4);
    // The offset is rounded up to the next multiple of 4 before the closing header: 13 becomes (13
    // + 3) & ~3 = 16, and 16 stays 16. The header added after it has no value, since a parameter
    // list ends in a bare sentinel header.
    a = (a + 3) & ~static_cast<uint64_t>(3);
    add(header(static_cast<uint32_t>(a)));
    // The starting offset is subtracted again, so the caller gets the octets to add and not an end
    // position. Padding caused by that start is still included.
    const uint64_t size = a - currentAlignment;
    // A sum beyond 32 bits is reported as the largest value. A plain cast would turn 0x100000010
    // into 0x10 and lead to a buffer far too small.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

/* ------------------------------------------------------------------------
 * Copy and change test */

int DISCBuiltinTopicPublicationDataPlugin_copy(PRESTypePluginEndpointData, void *destination,
                                               const void *source)
{
    DISCBuiltinTopicPublicationData *to = static_cast<DISCBuiltinTopicPublicationData *>(destination);
    const DISCBuiltinTopicPublicationData *from =
        static_cast<const DISCBuiltinTopicPublicationData *>(source);
    // Both samples need a body: the destination's must exist already, since the copy fills it and
    // does not allocate one.
    if (to == nullptr || from == nullptr || to->parameter == nullptr || from->parameter == nullptr) {
        return 0;
    }
    DISCBuiltinTopicPublicationParameter *d = to->parameter;
    const DISCBuiltinTopicPublicationParameter *s = from->parameter;
    // The members are copied one after another with no way back, so a 0 from a later step leaves
    // the destination partly overwritten. The caller should then treat its content as undefined.
    to->participantGuid = from->participantGuid;
    to->guid = from->guid;
    d->unicastLocator.isDefault = s->unicastLocator.isDefault;
    // The text copies are given the destination's buffer pointers by value, so they can fill the
    // existing buffers but not replace them. The destination's topic and type name buffers must
    // therefore be in place already.
    if (!PRESLocatorQosPolicy_copy(&d->unicastLocator.policy, &s->unicastLocator.policy) ||
        !copyText(d->topic, s->topic) || !copyText(d->typeName, s->typeName)) {
        return 0;
    }
    // Plain assignments like these cannot fail; just the steps that move text, lists or sequences
    // report a result that has to be tested.
    d->reliabilityQosPolicy = s->reliabilityQosPolicy;
    d->expectsAck = s->expectsAck;
    d->sendQueueSize = s->sendQueueSize;
    d->strength = s->strength;
    d->persistence = s->persistence;
    d->livelinessQosPolicy = s->livelinessQosPolicy;
    d->durabilityQosPolicy = s->durabilityQosPolicy;
    d->durabilityServiceQosPolicy = s->durabilityServiceQosPolicy;
    d->ownershipQosPolicy = s->ownershipQosPolicy;
    d->presentationQosPolicy = s->presentationQosPolicy;
    d->destinationOrderQosPolicy = s->destinationOrderQosPolicy;
    d->destinationOrderScope = s->destinationOrderScope;
    d->sourceTimestampTolerance = s->sourceTimestampTolerance;
    d->deadlineQosPolicy = s->deadlineQosPolicy;
    d->latencyBudgetQosPolicy = s->latencyBudgetQosPolicy;
    d->lifespanQosPolicy = s->lifespanQosPolicy;
    // The octet sequences own buffers, so assigning the structures would leave two samples
    // pointing at the same memory, and each would later release it. The helper's copy can fail,
    // which ends the whole copy.
    if (!copyOctetMembers(d, s)) return 0;
    d->groupOid = s->groupOid;
    if (!copyProperties(&d->propertyQosPolicy, &s->propertyQosPolicy)) return 0;
    d->maxSampleSerializedSize = s->maxSampleSerializedSize;
    DISCBuiltin_copyServiceQosPolicy(&d->serviceQosPolicy, &s->serviceQosPolicy);
    d->virtualGuid = s->virtualGuid;
    d->groupVirtualGuid = s->groupVirtualGuid;
    d->protocolVersion = s->protocolVersion;
    d->vendorId = s->vendorId;
    DISCBuiltin_copyProductVersion(&d->productVersion, &s->productVersion);
    if (!PRESLocatorFilterQosProperty_copy(&d->locatorFilterQosProperty,
                                           &s->locatorFilterQosProperty)) {
        return 0;
    }
    d->disableAcks = s->disableAcks;
    // Here the address of the pointer is passed, in contrast to the topic and type name, so the
    // helper is able to change which buffer the destination's name refers to.
    if (!copyName(&d->publicationName.name, s->publicationName.name) ||
        !copyName(&d->publicationName.roleName, s->publicationName.roleName)) {
        return 0;
    }
    d->securityAttributes = s->securityAttributes;
    return 1;
}

// Orders two announcements by their first difference and returns 0 when no compared member
// differs. Both heads must be non-null. With log set, the name of the deciding field is reported
// through noteDifference.
int DISCBuiltinTopicPublicationDataPluginSupport_compare(const DISCBuiltinTopicPublicationData *left,
                                                         const DISCBuiltinTopicPublicationData *right,
                                                         int log)
{
    const char *c = kCompareContext;
    int r = 0;
    // The assignments inside the condition are intended: r keeps the result of the comparison that
    // ended the || chain, so it can be returned as it is. The GUIDs come first because they live
    // in the head and need no body.
    if ((r = noteDifference(MIGRtpsGuid_compare(&left->guid, &right->guid), log, c, "guid")) ||
        (r = noteDifference(MIGRtpsGuid_compare(&left->participantGuid, &right->participantGuid),
                            log, c, "participantGuid"))) {
        return r;
    }
    const DISCBuiltinTopicPublicationParameter *x = left->parameter;
    const DISCBuiltinTopicPublicationParameter *y = right->parameter;
    // From here on both bodies are needed. If one is missing, its presence alone decides, and no
    // field name is logged because no field was compared.
    if (x == nullptr || y == nullptr) return signOf(x != nullptr, y != nullptr);
    // The counts are compared first, so past this test one count is valid for both lists.
    const int32_t count = x->unicastLocator.policy.count;
    if ((r = noteDifference(differenceOf(count, y->unicastLocator.policy.count), log, c,
                            "unicastLocator.policy.count"))) {
        return r;
    }
    // The second bound protects the fixed array from a count larger than its size. Entries are
    // compared position by position, so the same locators in a different order count as a
    // difference.
    for (int32_t i = 0; i < count && i < PRES_LOCATOR_LIST_MAX; ++i) {
        r = JIXNetioLocator_compare(&x->unicastLocator.policy.locators[i],
                                    &y->unicastLocator.policy.locators[i]);
        if (r != 0) {
            // The indexed field name is built just when it will be logged, for instance
            // "unicastLocator.policy.locatorList[2]". The text before the index has 34 characters,
            // so even a ten-digit index with its bracket and NUL fits into 48.
            if (log) {
                char field[48];
                std::snprintf(field, sizeof field, "unicastLocator.policy.locatorList[%d]", i);
                noteDifference(r, log, c, field);
            }
            return r;
        }
    }
    const auto &xs = x->durabilityServiceQosPolicy;
    const auto &ys = y->durabilityServiceQosPolicy;
    // Pairs a comparison result with the name to log for it. Some names are not the member's own:
    // maxSamples, for example, is logged as "resourceLimits.sampleCount.maximal". Building the
    // array runs all the comparisons, even when the first one already differs, so each must cope
    // with its inputs without relying on an earlier step.
    struct Step {
        int result;
        const char *field;
    };
    /* Evaluated in order; the first non-zero decides. */
    const Step steps[] = {
        {compareText(x->topic, y->topic), "topic"},
        {compareText(x->typeName, y->typeName), "typeName"},
        {differenceOf(x->reliabilityQosPolicy.kind, y->reliabilityQosPolicy.kind),
         "reliabilityQosPolicy.kind"},
        {compareTime(x->reliabilityQosPolicy.maxBlockingTime, y->reliabilityQosPolicy.maxBlockingTime),
         "reliabilityQosPolicy.maxBlockingTime"},
        {differenceOf(x->reliabilityQosPolicy.acknowledgmentKind,
                      y->reliabilityQosPolicy.acknowledgmentKind),
         "reliabilityQosPolicy.acknowledgmentKind"},
        {differenceOf(x->expectsAck, y->expectsAck), "expectsAck"},
        {differenceOf(x->sendQueueSize, y->sendQueueSize), "sendQueueSize"},
        {differenceOf(x->strength, y->strength), "strength"},
        {compareTime(x->persistence, y->persistence), "persistence"},
        {differenceOf(x->livelinessQosPolicy.kind, y->livelinessQosPolicy.kind),
         "livelinessQosPolicy.kind"},
        {compareTime(x->livelinessQosPolicy.leaseDuration, y->livelinessQosPolicy.leaseDuration),
         "livelinessQosPolicy.leaseDuration"},
        {differenceOf(x->durabilityQosPolicy.kind, y->durabilityQosPolicy.kind),
         "durabilityQosPolicy.kind"},
        {compareTime(xs.serviceCleanupDelay, ys.serviceCleanupDelay),
         "durabilityServiceQosPolicy.serviceCleanupDelay"},
        {differenceOf(xs.history.kind, ys.history.kind), "durabilityServiceQosPolicy.history.kind"},
        {differenceOf(xs.history.depth, ys.history.depth),
         "durabilityServiceQosPolicy.history.depth"},
        {differenceOf(xs.resourceLimits.maxSamples, ys.resourceLimits.maxSamples),
         "durabilityServiceQosPolicy.resourceLimits.sampleCount.maximal"},
        {differenceOf(xs.resourceLimits.maxInstances, ys.resourceLimits.maxInstances),
         "durabilityServiceQosPolicy.resourceLimits.instanceCount.maximal"},
        {differenceOf(xs.resourceLimits.maxSamplesPerInstance,
                      ys.resourceLimits.maxSamplesPerInstance),
         "durabilityServiceQosPolicy.resourceLimits.maxSamplesPerInstance"},
        {differenceOf(x->ownershipQosPolicy.kind, y->ownershipQosPolicy.kind),
         "ownershipQosPolicy.kind"},
        {differenceOf(x->presentationQosPolicy.accessScope, y->presentationQosPolicy.accessScope),
         "presentationQosPolicy.accessScope"},
        {differenceOf(x->presentationQosPolicy.coherentAccess,
                      y->presentationQosPolicy.coherentAccess),
         "presentationQosPolicy.coherentAccess"},
        {differenceOf(x->presentationQosPolicy.orderedAccess, y->presentationQosPolicy.orderedAccess),
         "presentationQosPolicy.orderedAccess"},
        {differenceOf(x->destinationOrderQosPolicy.kind, y->destinationOrderQosPolicy.kind),
         "destinationOrderQosPolicy.kind"},
        {compareTime(x->deadlineQosPolicy.period, y->deadlineQosPolicy.period),
         "deadlineQosPolicy.deadlinePeriod"},
        {compareTime(x->latencyBudgetQosPolicy.duration, y->latencyBudgetQosPolicy.duration),
         "latencyBudgetQosPolicy.duration"},
        {compareTime(x->lifespanQosPolicy.duration, y->lifespanQosPolicy.duration),
         "lifespanQosPolicy.duration"},
        {DISCBuiltin_compareUserDataQosPolicy(&x->userDataQosPolicy, &y->userDataQosPolicy),
         "userDataQosPolicy"},
        {DISCBuiltin_compareGroupDataQosPolicy(&x->groupDataQosPolicy, &y->groupDataQosPolicy),
         "groupDataQosPolicy"},
        {DISCBuiltin_compareTopicDataQosPolicy(&x->topicDataQosPolicy, &y->topicDataQosPolicy),
         "topicDataQosPolicy"},
        {DISCBuiltin_comparePartitionQosPolicy(&x->partitionQosPolicy, &y->partitionQosPolicy),
         "partitionQosPolicy"},
        {differenceOf(x->groupOid, y->groupOid), "groupOid"},
        {DISCBuiltin_comparePropertyQosPolicy(&x->propertyQosPolicy, &y->propertyQosPolicy),
         "propertyQosPolicy"},
        {differenceOf(x->maxSampleSerializedSize, y->maxSampleSerializedSize),
         "maxSampleSerializedSize"},
        {DISCBuiltin_compareServiceQosPolicy(&x->serviceQosPolicy, &y->serviceQosPolicy),
         "serviceQosPolicy"},
        {MIGRtpsGuid_compare(&x->virtualGuid, &y->virtualGuid), "virtualGuid"},
        {MIGRtpsGuid_compare(&x->groupVirtualGuid, &y->groupVirtualGuid), "groupVirtualGuid"},
        {differenceOf(x->protocolVersion, y->protocolVersion), "protocolVersion"},
        {differenceOf(x->vendorId, y->vendorId), "vendorId"},
        {compareVersion(x->productVersion, y->productVersion), "productVersion"},
        {PRESLocatorFilterQosProperty_compare(&x->locatorFilterQosProperty,
                                              &y->locatorFilterQosProperty),
         "locatorFilterQosProperty"},
        {differenceOf(x->disableAcks, y->disableAcks), "disableAcks"},
        {compareEntityName(x->publicationName, y->publicationName), "publicationName"},
        {DISCBuiltin_compareTopicQueryPublicationProperty(&x->topicQueryPublicationProperty,
                                                          &y->topicQueryPublicationProperty),
         "topicQueryPublicationProperty"},
        {compareTypeObject(x->typeObject, y->typeObject), "typeObject"},
        {differenceOf(x->securityAttributes, y->securityAttributes), "securityAttributes"},
    };
    // The table order sets the priority. If strength and securityAttributes both differ, the
    // result and the logged name are those of strength, because it stands earlier. Moving a row
    // can therefore change the sign of the result for two samples.
    for (const Step &s : steps) {
        if (s.result != 0) return noteDifference(s.result, log, c, s.field);
    }
    // Equality covers the compared members. The isDefault and isIncompatible flags have no row in
    // the table, so samples that differ just in these also give 0.
    return 0;
}

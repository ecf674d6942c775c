/* The subscription announcement plug-in.
 *
 * Design notes:
 *  1. It has the publication plug-in's shape and shares with it, through
 *     the endpoint helpers, the pools, the sample lifecycle, attachment and
 *     the reading of every parameter both announcements carry; what is its
 *     own is here: the multicast list, the locators with encapsulations
 *     (0x8007, 0x8008) merged into the held entries, the content filter
 *     (a filter that cannot be read leaves the reader without one and the
 *     announcement stands), inline QoS, virtual heartbeats, type
 *     consistency and the property change epoch.
 *  2. The vendor rule is decided once by a pre-scan of the list's vendor
 *     id, as for publications.
 *  3. The size bound counts every parameter the writer may emit: besides
 *     the plain locators, the locators with encapsulations, and the
 *     acknowledgment kind and the extended presentation, so that no
 *     written announcement passes it. */
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "discovery/DiscBuiltinTopicEndpointImpl.h"

#include "platform/Log.h"
#include "rtps/RtpsParameterId.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace jix_disc_plugin_detail;

/* The members the shared endpoint code reaches by these names. */
static REDAFastBufferPool *&namePoolOf(DISCBuiltinTopicSubscriptionPools *pools)
{
    // Found by the type of its argument: code shared with the publication plug-in calls namePoolOf
    // on whatever pools it was given, and this overload answers for the subscription's. It returns
    // a reference to the pointer, so the caller can also store a new pool through it.
    return pools->subscriptionNamePool;
}

// The counterpart of namePoolOf for the body: shared code gets the name policy by reference and
// can fill or clear it in place without knowing that the member is called subscriptionName here.
static PRESEntityNameQosPolicy &entityNameOf(DISCBuiltinTopicSubscriptionParameter *body)
{
    return body->subscriptionName;
}

/* The octets of the unicast and multicast lists at the body's start, which the defaults store
 * whole. */
static_assert(offsetof(DISCBuiltinTopicSubscriptionParameter, unicastLocator) == 0 &&
                  offsetof(DISCBuiltinTopicSubscriptionParameter, multicastLocator) ==
                      sizeof(DISCBuiltinTopicUnicastLocator),
              "the two locator lists first, one after the other");
static size_t locatorListsEnd(const DISCBuiltinTopicSubscriptionParameter *)
{
    // The argument has no name and is not read, it only selects the overload. The result is an end
    // offset counted from the start of the body; because the assertion above puts the unicast list
    // at 0 and the multicast list directly behind it, the range from 0 up to this offset holds the
    // two lists and no other member.
    return offsetof(DISCBuiltinTopicSubscriptionParameter, multicastLocator) + sizeof(PRESLocatorQosPolicy);
}

namespace {

using Key = GuidKey<DISCBuiltinTopicSubscriptionData, MIG_RTPS_PID_ENDPOINT_GUID>;

// These strings are the context passed along with log messages. The pools report under the attach
// context, because initializePools runs as one of the hooks of an endpoint attach.
const char kGetSampleContext[] = "DISCBuiltinTopicSubscriptionDataPool_getSample";
const char kAttachContext[] = "DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached";
const char kReadContext[] = "DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue";
const char kWriteContext[] = "DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters";
const char kCompareContext[] = "DISCBuiltinTopicSubscriptionDataPluginSupport_compare";

/* The access scope written also in the extended presentation. */
constexpr int32_t kHighestOfferedScope = 3;

// The one plug-in record of this translation unit. It starts null; the assert and delete functions
// below hand its address to the shared record code, and fillRecord supplies the contents.
PRESTypePlugin *g_record = nullptr;

// A plain cast with no check: the opaque pointer has to be the endpoint data that
// onEndpointAttached returned. Null stays null, which is why poolsOf tests it before it follows
// the pointer.
DISCBuiltinTopicSubscriptionPluginData *pairOf(void *endpointData)
{
    return static_cast<DISCBuiltinTopicSubscriptionPluginData *>(endpointData);
}

// Null is a legal answer and the callers plan for it: the writer falls back to wide budgets, the
// size bound counts with limits of zero, and the reader refuses a content filter because there is
// no pool to take its buffer from.
DISCBuiltinTopicSubscriptionPools *poolsOf(void *endpointData)
{
    return endpointData != nullptr ? pairOf(endpointData)->pools : nullptr;
}

/* Forgets the content filter (the buffer is the caller's to give back). */
void clearContentFilter(PRESContentFilterProperty *value)
{
    // Zeroing resets the topic name pointer and the total length together. serializeParameters
    // tests both before it writes a filter, so a cleared one is not announced.
    std::memset(value, 0, sizeof *value);
}

// Gives back the pooled buffers that hang from a body. The filter's buffer must go back before the
// clear, since the clear erases the only pointer to it that the body holds. It serves a sample's
// return as well as the start of a new read into the same sample.
void releaseBuffers(DISCBuiltinTopicSubscriptionPools *pools,
                    DISCBuiltinTopicSubscriptionParameter *body)
{
    releaseCommonBuffers(pools, body);
    giveBack(pools->contentFilterPool, body->contentFilterProperty.contentFilterTopicName);
    clearContentFilter(&body->contentFilterProperty);
}

// Connects the slots of the record. Samples and buffers are created, destroyed and lent through
// functions shared with other plug-ins, while the remaining slots lead to the functions below,
// which add the subscription's types and hooks before they too pass on to shared code.
void fillRecord(PRESTypePlugin *plugin)
{
    plugin->onParticipantAttached = DISCBuiltinTopicSubscriptionDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = DISCBuiltinTopicSubscriptionDataPlugin_onParticipantDetached;
    plugin->onEndpointAttached = DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached;
    plugin->onEndpointDetached = DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached;
    plugin->copySampleFnc = DISCBuiltinTopicSubscriptionDataPlugin_copy;
    plugin->createSampleFnc = createSample;
    plugin->destroySampleFnc = destroySample;
    plugin->instanceToKeyHashFnc = DISCBuiltinTopicSubscriptionDataPlugin_instanceToKeyhash;
    plugin->serializedSampleToKeyHashFnc =
        DISCBuiltinTopicSubscriptionDataPlugin_serializedSampleToKeyHash;
    plugin->serializeFnc = DISCBuiltinTopicSubscriptionDataPlugin_serialize;
    plugin->deserializeFnc = DISCBuiltinTopicSubscriptionDataPlugin_deserialize;
    plugin->getSampleFnc = DISCBuiltinTopicSubscriptionDataPlugin_getSample;
    plugin->returnSampleFnc = DISCBuiltinTopicSubscriptionDataPlugin_returnSample;
    plugin->getSerializedSampleMaxSizeFnc =
        DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize;
    plugin->getKeyKindFnc = DISCBuiltinTopicSubscriptionDataPlugin_getKeyKind;
    plugin->getSerializedKeyMaxSizeFnc =
        DISCBuiltinTopicSubscriptionDataPlugin_getSerializedKeyMaxSize;
    plugin->serializeKeyFnc = DISCBuiltinTopicSubscriptionDataPlugin_serializeKey;
    plugin->deserializeKeyFnc = DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey;
    plugin->getBufferFnc = getBuffer;
    plugin->returnBufferFnc = returnBuffer;
    plugin->endpointTypeName = "DISCBuiltinTopicSubscription";
}

// Runs at detach and also from initializePools when a pool could not be made, so it has to cope
// with a set in which some pools were never created.
void finalizePools(DISCBuiltinTopicSubscriptionPools *pools)
{
    deleteCommonPools(pools);
    deletePool(&pools->contentFilterPool);
}

/* The pools of the limits in pools, in the order of their messages. */
int initializePools(DISCBuiltinTopicSubscriptionPools *pools,
                    const REDAFastBufferPoolProperty *property)
{
    // One flag runs through the whole sequence: a step that fails sets it to 0, and the pools
    // guarded by it here are then not attempted. The cleanup at the end takes down whatever was
    // made before the failure, so a caller that gets 0 has no pools to delete.
    int ok = 1;
    const char *c = kAttachContext;
    makeFirstPools<DISCBuiltinTopicSubscriptionParameter>(pools, property, c,
                                                          "subscription parameter pool", &ok);
    // A limit below 1 means that no filter pool is made, and this is not an error. With a limit of
    // 256, each buffer has 256 octets with alignment 1; with a limit of 0 the pool pointer is left
    // as it was and attachment goes on.
    if (ok && pools->contentFilterPropertyMaxLength >= 1) {
        pools->contentFilterPool = newPool(pools->contentFilterPropertyMaxLength, 1, property, c,
                                           "content filter property pool", &ok);
    }
    makeTypeAndPropertyPools(pools, property, c, &ok);
    if (ok) {
        pools->subscriptionNamePool =
            newPool(kNameBufferSize, 1, property, c, "subscription name pool", &ok);
    }
    // This has to stand after the last pool, so that a failure at any step, the name pool
    // included, leads to the same cleanup.
    if (!ok) finalizePools(pools);
    return ok;
}

// The limits have to be in place before initializePools runs, because it takes the size of the
// filter buffers from here. getSerializedSampleMaxSize and the writer read the same members later,
// so the pool, the size bound and the written filter go by one number.
void readLimits(DISCBuiltinTopicSubscriptionPools *pools, const PRESTypePluginAttributeList *list)
{
    readCommonLimits(pools, list);
    pools->contentFilterPropertyMaxLength = limitOf(list, DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH);
}

/* What a lent sample starts with besides the defaults. */
void freshValues(DISCBuiltinTopicSubscriptionParameter *body)
{
    // The general defaults store this plug-in's own vendor id and an expectsVirtualHB of 1, so
    // these values hold only if they are stored after the defaults. The defaults do not touch the
    // type consistency kind and the epoch, which makes this the place where a lent sample gets
    // them.
    body->vendorId = 0;
    body->expectsVirtualHB = 0;
    body->typeConsistency.kind = 1;
    body->_propertyChangeEpoch = 0;
}

// Gives the shared attach code the complete detach path of this plug-in in the form its hook
// needs, so that undoing an attachment and a regular detach run the same steps.
void detach(PRESTypePluginEndpointData endpointData)
{
    DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(endpointData);
}

/* The value writer of the epoch: 8 octets in the stream's order, right
 * after the parameter header. */
int writeEpoch(void *, const int64_t *value, JIXCdrStream *stream)
{
    // The two halves are written so that together they form one 64-bit integer in the stream's
    // byte order. For the value 0x0000000100000002 a little endian stream gets 2 and then 1, a big
    // endian stream 1 and then 2. Going through unsigned first keeps the shift well defined for
    // negative epochs.
    const uint64_t v = static_cast<uint64_t>(*value);
    const uint32_t high = static_cast<uint32_t>(v >> 32);
    const uint32_t low = static_cast<uint32_t>(v);
    const int le = stream->endian == JIX_CDR_LITTLE_ENDIAN;
    return JIXCdrStream_serializeUnsignedLong(stream, le ? &low : &high) &&
           JIXCdrStream_serializeUnsignedLong(stream, le ? &high : &low);
}

int readEpoch(JIXCdrStream *stream, int64_t *value)
{
    // Mirror of writeEpoch: both words are read before the output is touched, so a value cut short
    // returns 0 and leaves the old epoch. In a little endian stream the words 2 and 1 give high 1
    // and low 2, which is 0x0000000100000002 again.
    uint32_t first = 0;
    uint32_t second = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &first) ||
        !JIXCdrStream_deserializeUnsignedLong(stream, &second)) {
        return 0;
    }
    const int le = stream->endian == JIX_CDR_LITTLE_ENDIAN;
    const uint64_t high = le ? second : first;
    const uint64_t low = le ? first : second;
    *value = static_cast<int64_t>(high << 32 | low);
    return 1;
}

/* One parameter with encapsulations per held entry of list that has any. */
int writeEncapsulatedLocators(JIXCdrStream *stream, const PRESLocatorQosPolicy *list, uint16_t id,
                              void *endpointData)
{
    // The count is clamped to the capacity of the array, so a count that is too large cannot lead
    // past the last entry, and a negative one gives no round of the loop.
    const int32_t count = list->count < PRES_LOCATOR_LIST_MAX ? list->count : PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        // An entry without encapsulations has nothing to add to the plain locator parameter that
        // writeLocators produces for the list, so it is left out of the extended ones.
        if (list->locators[i].encapsulationCount == 0) continue;
        if (!writeParameter<JIXNetioLocator, MIGRtps_serializeIpv6LocatorWithEncapsulations>(
                stream, &list->locators[i], id, endpointData)) {
            return 0;
        }
    }
    return 1;
}

/* Reads a locator with encapsulations: an entry equal by kind, address
 * and port takes its encapsulations; otherwise it is appended (a 17th is
 * dropped with the warning). *appended is 1 when an entry was added. */
int readEncapsulatedLocator(PRESLocatorQosPolicy *list, const MIGRtpsGuid &guid,
                            const char *listName, JIXCdrStream *stream, int *appended)
{
    *appended = 0;
    JIXNetioLocator scratch;
    // The scratch entry is cleared first because it may be stored whole in the list below, and
    // what the decoder does not fill must not be left undefined there.
    std::memset(&scratch, 0, sizeof scratch);
    // Decoding goes into the scratch entry and not into the list, so a malformed value is refused
    // with the held locators unchanged.
    if (!MIGRtps_deserializeIpv6LocatorWithEncapsulations(nullptr, &scratch, stream)) return 0;
    const int32_t count = list->count < PRES_LOCATOR_LIST_MAX ? list->count : PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        JIXNetioLocator &held = list->locators[i];
        // The usual case for our own announcements, where the plain locator comes earlier in the
        // list: the entry is found and only completed. *appended stays 0, so the caller does not
        // take this for a new locator. The first equal entry takes the encapsulations and the
        // search ends.
        if (JIXNetioLocator_compare(&held, &scratch) == 0) {
            held.encapsulationCount = scratch.encapsulationCount;
            std::memcpy(held.encapsulations, scratch.encapsulations, sizeof held.encapsulations);
            return 1;
        }
    }
    // A full list is not a reason to refuse the announcement: the warning names the endpoint and
    // the list, and the return value is 1 with *appended still 0. The search comes before this
    // test so that a full list can still receive encapsulations for the entries it holds.
    if (list->count >= PRES_LOCATOR_LIST_MAX) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, kReadContext, &DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd,
                        guid.hostId, guid.appId, guid.instanceId, listName, PRES_LOCATOR_LIST_MAX);
        return 1;
    }
    list->locators[list->count++] = scratch;
    *appended = 1;
    return 1;
}

// Has the form of a callback that also gets the stream, which the defaults do not need.
// deserialize calls it directly.
void setDefaultsCallback(void *sample, JIXCdrStream *)
{
    DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(sample);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Support */

void *DISCBuiltinTopicSubscriptionDataPluginSupport_createData()
{
    // The sample is made in two stages: here the head, and in initializeData_ex the parameter body
    // that hangs from it. Code that gets a sample from here has to expect a head whose parameter
    // pointer is null, as the checks in the writer, the reader and the copy do.
    return newHead<DISCBuiltinTopicSubscriptionData>();
}

void DISCBuiltinTopicSubscriptionDataPluginSupport_destroyData(void *sample)
{
    deleteHead<DISCBuiltinTopicSubscriptionData>(sample);
}

// Reports success without touching the sample. The form with the allocate argument is the one that
// deals with the body.
int DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData(void *)
{
    return 1;
}

void DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData(void *) {}

// The default setter travels along as a function, so the shared allocation code can give a new
// body the subscription's own defaults.
int DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(
    DISCBuiltinTopicSubscriptionData *sample, int allocate)
{
    return allocateBody<DISCBuiltinTopicSubscriptionData, DISCBuiltinTopicSubscriptionParameter>(sample, allocate,
                        DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues);
}

void DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(
    DISCBuiltinTopicSubscriptionData *sample, int free)
{
    freeBody(sample, free);
}

// Resets a sample in place. The topic and type name buffers are kept and rewritten, but the other
// pointers, such as user data, partitions, properties and the subscription name, are simply set to
// null. Pooled buffers must therefore be given back before this call, as deserialize does, or they
// are lost to their pools.
void DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(void *sample)
{
    DISCBuiltinTopicSubscriptionData *head = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
    head->participantGuid = {0, 0, 0, 0};
    head->guid = {0, 0, 0, 0};
    DISCBuiltinTopicSubscriptionParameter *b = head->parameter;
    // A head without a body is valid here and ends with its two GUIDs cleared.
    if (b == nullptr) return;
    b->unicastLocator.isDefault = 1;
    setDefaultLocators(&b->unicastLocator.policy);
    setDefaultLocators(&b->multicastLocator);
    // Copies 13 octets, the 12 letters and the terminating zero, so a topic buffer has to be at
    // least that large.
    if (b->topic != nullptr) std::memcpy(b->topic, "DefaultTopic", sizeof "DefaultTopic");
    if (b->typeName != nullptr) b->typeName[0] = '\0';
    b->groupOid = 0;
    b->expectsInlineQos = 0;
    b->typeCode = nullptr;
    b->typeObject = nullptr;
    b->durabilityQosPolicy = {0, 1};
    b->reliabilityQosPolicy = {1, {0, 0}, 0};
    b->recvQueueSize = 1;
    b->minimumSeparation = {0, 0};
    // The lease duration has both its seconds and its fraction at their largest value, the form
    // RTPS uses for an infinite duration. The deadline period below uses the same pair, so a
    // parameter missing from an announcement means no limit.
    b->livelinessQosPolicy = {0, {0x7FFFFFFF, 0xFFFFFFFFu}, 3};
    b->ownershipQosPolicy.kind = 0;
    b->presentationQosPolicy = {0, 0, 0};
    b->destinationOrderQosPolicy.kind = 0;
    b->destinationOrderScope = 0;
    // Seconds and fraction: a tolerance of exactly 30 seconds.
    b->sourceTimestampTolerance = {30, 0};
    b->deadlineQosPolicy.period = {0x7FFFFFFF, 0xFFFFFFFFu};
    b->latencyBudgetQosPolicy.duration = {0, 0};
    b->userDataQosPolicy = {0, 0, nullptr};
    b->groupDataQosPolicy = {0, 0, nullptr};
    b->topicDataQosPolicy = {0, 0, nullptr};
    b->partitionQosPolicy = {0, 0, nullptr};
    clearContentFilter(&b->contentFilterProperty);
    std::memset(&b->propertyQosPolicy, 0, sizeof b->propertyQosPolicy);
    b->virtualGuid = {0, 0, 0, 0};
    b->serviceQosPolicy.kind = 0;
    b->protocolVersion = 0x0201;
    // readParameterValue compares this member before it accepts a vendor-specific parameter. With
    // our own id as the starting value, such a parameter is not turned away just because it comes
    // before the vendor id in the list; the result of the pre-scan then decides.
    b->vendorId = MIG_RTPS_VENDOR_ID;
    b->productVersion = {0, 0, '0', 0};
    b->isIncompatible = 0;
    b->disableAcks = 0;
    b->expectsVirtualHB = 1;
    // Name and role name start as null pointers and not as empty strings.
    b->subscriptionName = {nullptr, nullptr};
    b->securityAttributes = 0x80000000u;
}

/* ------------------------------------------------------------------------
 * The record and the attach slots */

PRESTypePlugin **DISCBuiltinTopicSubscriptionDataPlugin_assert()
{
    // Passes the address of the record pointer and the function that fills it, so the shared code
    // can create the record and store it in g_record.
    return DISCBuiltinTopicDataPlugin_assertRecord(&g_record, fillRecord);
}

void DISCBuiltinTopicSubscriptionDataPlugin_delete()
{
    DISCBuiltinTopicDataPlugin_clearRecord(&g_record);
}

PRESTypePluginParticipantData DISCBuiltinTopicSubscriptionDataPlugin_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, const JIXCdrTypeCode *)
{
    // Of the arguments only the participant info is used; nothing specific to subscriptions is
    // kept per participant.
    return attachParticipant(info);
}

void DISCBuiltinTopicSubscriptionDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData)
{
    detachParticipant(participantData);
}

PRESTypePluginEndpointData DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    // The shared attach sequence is steered by the functions passed here: how to make and destroy
    // a sample head, which limits to read, how to turn them into pools, how to bound a serialized
    // sample and how to undo the attachment. The size function depends on limits that readLimits
    // has stored, so it is of use only after that step.
    return attachEndpoint<DISCBuiltinTopicSubscriptionPluginData>(
        kAttachContext, participantData, info,
        DISCBuiltinTopicSubscriptionDataPluginSupport_createData,
        DISCBuiltinTopicSubscriptionDataPluginSupport_destroyData, readLimits, initializePools,
        DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize, detach);
}

void DISCBuiltinTopicSubscriptionDataPlugin_onEndpointDetached(
    PRESTypePluginEndpointData endpointData)
{
    // The pools are taken down by the same finalizePools that cleans up after a failed creation,
    // so a pool added to this plug-in needs its deletion in one place only.
    detachEndpoint(pairOf(endpointData), finalizePools);
}

void *DISCBuiltinTopicSubscriptionDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                       void **handle)
{
    // The two functions passed last set the starting state of a lent sample: the general defaults,
    // and freshValues for the members that a lent sample holds differently.
    return lendSample<DISCBuiltinTopicSubscriptionData, DISCBuiltinTopicSubscriptionParameter>(
        pairOf(endpointData), handle, kGetSampleContext,
        DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues, freshValues);
}

void DISCBuiltinTopicSubscriptionDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                         void *sample, void *handle)
{
    // releaseBuffers is passed along so that the buffers a read took from the pools for the
    // filter, the names and the other variable parts go back when the sample does. Pointers into
    // those buffers must not be used after this call.
    takeBackSample<DISCBuiltinTopicSubscriptionData, DISCBuiltinTopicSubscriptionParameter>(
        pairOf(endpointData), sample, handle, releaseBuffers);
}

/* ------------------------------------------------------------------------
 * Key */

int32_t DISCBuiltinTopicSubscriptionDataPlugin_getKeyKind()
{
    // The key is the endpoint's GUID. The functions below all go to the Key type, which is bound
    // to the endpoint GUID parameter, the same one that serializeParameters writes first.
    return PRES_TYPEPLUGIN_GUID_KEY;
}

int DISCBuiltinTopicSubscriptionDataPlugin_instanceToKeyhash(PRESTypePluginEndpointData,
                                                             MIGRtpsKeyHash *keyHash,
                                                             const void *instance)
{
    return Key::instanceToKeyhash(keyHash, instance);
}

int DISCBuiltinTopicSubscriptionDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *)
{
    return Key::serializedSampleToKeyHash(stream, keyHash, deserializeEncapsulation);
}

int DISCBuiltinTopicSubscriptionDataPlugin_serializeKey(PRESTypePluginEndpointData,
                                                        const void *sample, JIXCdrStream *stream,
                                                        int serializeEncapsulation, uint16_t,
                                                        int serializeKey, void *)
{
    return Key::serializeKey(sample, stream, serializeEncapsulation, serializeKey);
}

int DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(PRESTypePluginEndpointData,
                                                          void **sample, int *,
                                                          JIXCdrStream *stream,
                                                          int deserializeEncapsulation,
                                                          int deserializeKey, void *)
{
    return Key::deserializeKey(sample, stream, deserializeEncapsulation, deserializeKey);
}

uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment)
{
    return DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(includeEncapsulation,
                                                              currentAlignment);
}

/* ------------------------------------------------------------------------
 * The list */

int DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters(void *endpointData,
                                                               const void *sample,
                                                               JIXCdrStream *stream, int,
                                                               uint16_t, int, void *)
{
    const DISCBuiltinTopicSubscriptionData *head =
        static_cast<const DISCBuiltinTopicSubscriptionData *>(sample);
    const DISCBuiltinTopicSubscriptionParameter *b = head->parameter;
    // A subscription cannot be announced without its topic and type name, so the missing body or
    // text is refused before the first octet is written.
    if (b == nullptr || b->topic == nullptr || b->typeName == nullptr) return 0;
    DISCBuiltinTopicSubscriptionPools *pools = poolsOf(endpointData);
    // Budgets are passed to the value writers by address, so the fallbacks must be variables that
    // live until the function ends. With no pools the property budget is the largest 32-bit signed
    // value.
    int32_t unbounded = 0x7FFFFFFF;
    int32_t *budget = pools != nullptr ? &pools->propertyListMaxSerializedSize : &unbounded;
    /* Without pools the content filter is bounded by a 16-bit parameter. */
    int32_t filterFallback = 0xFFFF;
    int32_t *filterLimit = pools != nullptr ? &pools->contentFilterPropertyMaxLength
                                            : &filterFallback;
    void *e = endpointData;

    // Within these chains the first parameter that fails ends the writing with 0. What was written
    // before it stays in the stream, so a caller must not send the stream after a 0.
    if (!writeParameter<MIGRtpsGuid, MIGRtpsGuid_serialize>(stream, &head->guid,
                                                            MIG_RTPS_PID_ENDPOINT_GUID, e) ||
        !writeLocators(stream, &b->unicastLocator.policy, MIG_RTPS_PID_UNICAST_LOCATOR, e) ||
        !writeLocators(stream, &b->multicastLocator, MIG_RTPS_PID_MULTICAST_LOCATOR, e) ||
        !writeNamesAndReliability(stream, b, e)) {
        return 0;
    }
    /* A filter past its budget (its parameters' length words and padding
     * are not in it) is left out, the position back at its parameter's
     * start: writers then send the reader every sample and its own queue
     * filters, where refusing the whole announcement would leave the reader
     * undiscovered. */
    if (b->contentFilterProperty.contentFilterTopicName != nullptr &&
        b->contentFilterProperty.totalLength != 0 &&
        !writeParameter<PRESContentFilterProperty, DISCBuiltin_serializeContentFilterProperty>(
            stream, &b->contentFilterProperty, MIG_RTPS_PID_CONTENT_FILTER_PROPERTY, filterLimit)) {
        // The function goes on after the warning instead of returning. This is the one parameter
        // in the chain whose failure is reported and then passed over.
        DISCLog_builtin(JIX_LOG_BIT_WARN, kWriteContext, &JIX_LOG_ANY_s,
                        "content filter could not be serialized. Discovery will proceed but "
                        "writer-side filtering will be disabled");
    }
    // The durability policy goes out as two parameters, its kind and its direct communication
    // flag, both taken from the same member. The reader likewise stores the flag on its own, so
    // either may be missing without harm to the other.
    if (!PRESTypePlugin_serializePrimitiveParameter(
            stream, &b->recvQueueSize, JIX_CDR_PRIMITIVE_LONG, MIG_RTPS_PID_RECV_QUEUE_SIZE) ||
        !writeParameter<JIXNtpTime, MIGRtps_serializeJixNtpTime>(
            stream, &b->minimumSeparation, MIG_RTPS_PID_TIME_BASED_FILTER, e) ||
        !writeParameter<PRESLivelinessQosPolicy, DISCBuiltin_serializeLivelinessQosPolicy>(
            stream, &b->livelinessQosPolicy, MIG_RTPS_PID_LIVELINESS, e) ||
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDurabilityQosPolicy>(
            stream, &b->durabilityQosPolicy, MIG_RTPS_PID_DURABILITY, e) ||
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDirectCommunication>(
            stream, &b->durabilityQosPolicy, MIG_RTPS_PID_DIRECT_COMMUNICATION, e) ||
        !writeParameter<PRESOwnershipQosPolicy, DISCBuiltin_serializeOwnershipQosPolicy>(
            stream, &b->ownershipQosPolicy, MIG_RTPS_PID_OWNERSHIP, e) ||
        !writeParameter<PRESPresentationQosPolicy, DISCBuiltin_serializePresentationQosPolicy>(
            stream, &b->presentationQosPolicy, MIG_RTPS_PID_PRESENTATION, e)) {
        return 0;
    }
    // Scopes 0 to 2 are covered by the plain presentation parameter; scope 3 is also sent in the
    // extended one. It has to follow the plain parameter, because the reader stores the extended
    // value into the same accessScope and the later one stays.
    if (b->presentationQosPolicy.accessScope == kHighestOfferedScope &&
        !writeParameter<int32_t, DISCBuiltin_serializePresentationExQosPolicy>(
            stream, &b->presentationQosPolicy.accessScope, MIG_RTPS_PID_PRESENTATION_EX, e)) {
        return 0;
    }
    if (!writeParameter<PRESDestinationOrderQosPolicy,
                        DISCBuiltin_serializeDestinationOrderQosPolicy>(
            stream, &b->destinationOrderQosPolicy, MIG_RTPS_PID_DESTINATION_ORDER, e) ||
        !writeParameter<PRESDeadlineQosPolicy, DISCBuiltin_serializeDeadlineQosPolicy>(
            stream, &b->deadlineQosPolicy, MIG_RTPS_PID_DEADLINE, e) ||
        !writeParameter<PRESLatencyBudgetQosPolicy, DISCBuiltin_serializeLatencyBudgetQosPolicy>(
            stream, &b->latencyBudgetQosPolicy, MIG_RTPS_PID_LATENCY_BUDGET, e) ||
        !writeDataAndGroup(stream, b, e, budget)) {
        return 0;
    }
    // The encapsulated locators come well after the plain ones of the same lists. That order lets
    // readEncapsulatedLocator find an equal entry and complete it, where the reverse order would
    // make it append the locator first.
    if (!writeParameter<MIGRtpsGuid, DISCBuiltin_serializeEntityVirtualGuid>(
            stream, &b->virtualGuid, MIG_RTPS_PID_VIRTUAL_GUID, e) ||
        !writeVersions(stream, b, e) ||
        !writeEncapsulatedLocators(stream, &b->unicastLocator.policy,
                                   MIG_RTPS_PID_UNICAST_LOCATOR_EX, e) ||
        !writeEncapsulatedLocators(stream, &b->multicastLocator, MIG_RTPS_PID_MULTICAST_LOCATOR_EX,
                                   e) ||
        !writeParameter<int32_t, DISCBuiltin_serializeExpectsVirtualHB>(
            stream, &b->expectsVirtualHB, MIG_RTPS_PID_EXPECTS_VIRTUAL_HB, e)) {
        return 0;
    }
    if (!writeEntityName(stream, &b->subscriptionName, e)) return 0;
    if (!writeParameter<PRESTypeConsistencyEnforcementQosPolicy,
                        DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy>(
            stream, &b->typeConsistency, MIG_RTPS_PID_TYPE_CONSISTENCY, e) ||
        !writeParameter<int64_t, writeEpoch>(stream, &b->_propertyChangeEpoch,
                                             MIG_RTPS_PID_PROPERTY_CHANGE_EPOCH, e)) {
        return 0;
    }
    // No result is looked at here, so type information that is not written does not stop the
    // announcement. Without pools both size limits are passed as 0.
    writeTypeInformation(stream, b->typeObject, b->typeCode,
                         pools != nullptr ? pools->typeObjectMaxSerializedLength : 0,
                         pools != nullptr ? pools->typeCodeMaxLength : 0, b->topic,
                         kWriteContext);
    // The result of this last parameter is the result of the function. The end of the list is not
    // written here, though getSerializedSampleMaxSize counts a header for it.
    return PRESTypePlugin_serializePrimitiveParameter(stream, &b->securityAttributes,
                                                      JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                                      MIG_RTPS_PID_ENDPOINT_SECURITY_ATTRIBUTES);
}

namespace {

/* One parameter of id32 into head (the body of
 * DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue, inline
 * so the list walk compiles it in), from value: a view of the value walk,
 * whose simple values are read through the view and the rest through its
 * narrowed stream, or the stream form, read through the stream alone.
 * Returns: 0 when the value is refused. */
template <typename Value>
inline __attribute__((always_inline)) int readParameterValue(
    DISCBuiltinTopicSubscriptionPools *pools, int pooled, DISCBuiltinTopicSubscriptionData *head,
    const Value &value, uint32_t id32, int32_t ownVendor)
{
    DISCBuiltinTopicSubscriptionParameter *b = head->parameter;
    // Two forms of the id are needed: the switch works on the dispatch form, while id32 keeps what
    // the default case needs to test for must-understand. A vendor-specific id from another vendor
    // returns 1 just below: for example 0x8007 is then skipped, neither stored nor counted as
    // incompatible.
    const uint32_t id = DISCBuiltinTopicDataPlugin_dispatchId(id32);
    /* Vendor-specific ids count only for our own lists (note 2). */
    if (id >= 0x8000 && (!ownVendor || b->vendorId != MIG_RTPS_VENDOR_ID)) return 1;
    // The shared readers return whether they took the id, and report through ok whether the value
    // was good. The two must stay apart: a known parameter with a bad value has to end here with 0
    // and not fall through to the switch.
    int ok = 1;
    if (readCommonValue(id, head, b, value, &ok)) return ok;
    int stored = 0;
    switch (id) {
    case MIG_RTPS_PID_TIME_BASED_FILTER: {
        JIXNtpTime *t = &b->minimumSeparation;
        void *const words[2] = {&t->sec, &t->frac};
        return readWordsOf(value, words,
                           [t](JIXCdrStream *s) { return MIGRtps_deserializeJixNtpTimeI(s, t); });
    }
    case MIG_RTPS_PID_RECV_QUEUE_SIZE: return readWordOf(value, &b->recvQueueSize);
    case MIG_RTPS_PID_UNICAST_LOCATOR:
        // The read result and stored answer different questions: whether the value was well
        // formed, and whether an entry was added. The list stops counting as the default one only
        // in the second case. The multicast list has no such mark, so its case ignores stored.
        ok = readEndpointLocator(&b->unicastLocator.policy, head->guid, "unicast", kReadContext,
                                 value, &stored);
        if (stored) b->unicastLocator.isDefault = 0;
        return ok;
    case MIG_RTPS_PID_MULTICAST_LOCATOR:
        return readEndpointLocator(&b->multicastLocator, head->guid, "multicast", kReadContext,
                                   value, &stored);
    case MIG_RTPS_PID_EXPECTS_INLINE_QOS:
        // The stream form turns any octet other than zero into 1, so a received 5 is kept as 1 and
        // later comparisons of the flag do not see a difference that means nothing. A failed read
        // leaves the default of 0.
        return readFlagOf(value, &b->expectsInlineQos, false, [b](JIXCdrStream *s) {
            uint8_t octet = 0;
            const int read = JIXCdrStream_deserializeOctet(s, &octet);
            if (read) b->expectsInlineQos = octet != 0 ? 1 : 0;
            return read;
        });
    case MIG_RTPS_PID_TYPE_CONSISTENCY:
        // The kind is 16 bits on the wire and is widened without a sign, so 0xFFFF becomes 65535
        // and not -1. The second function reads the whole policy with the codec when there is only
        // a stream.
        return PRESTypePlugin_readValue(
            value, 2,
            [b](const auto &v) {
                uint16_t kind;
                v.template get<2>(&kind);
                b->typeConsistency.kind = static_cast<int32_t>(kind);
            },
            [b](JIXCdrStream *s) {
                return DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(
                    nullptr, &b->typeConsistency, s);
            });
    case MIG_RTPS_PID_EXPECTS_VIRTUAL_HB:
        return readFlagOf(value, &b->expectsVirtualHB, true, [b](JIXCdrStream *s) {
            return DISCBuiltin_deserializeExpectsVirtualHB(nullptr, &b->expectsVirtualHB, s);
        });
    case MIG_RTPS_PID_PRESENTATION_EX:
        // Overwrites the scope that the plain presentation parameter may have stored, and leaves
        // its coherent and ordered flags alone.
        return readWordOf(value, &b->presentationQosPolicy.accessScope);
    case MIG_RTPS_PID_DIRECT_COMMUNICATION:
        return readFlagOf(value, &b->durabilityQosPolicy.directCommunication, false,
                          [b](JIXCdrStream *s) {
                              return DISCBuiltin_deserializeDirectCommunication(
                                  nullptr, &b->durabilityQosPolicy, s);
                          });
    default:
        break;
    }
    // The cases above that matched have returned. From here on values are read from the stream,
    // since they need buffers, several steps or a codec of their own.
    JIXCdrStream *const stream = value.stream();
    if (readCommonParameter(id, b, pools, pooled, stream, kReadContext, &ok)) return ok;
    switch (id) {
    case MIG_RTPS_PID_CONTENT_FILTER_PROPERTY:
        // Without pools there is nowhere to put the filter, and the value is refused. This differs
        // from a filter that cannot be decoded although the pools exist, which is dropped while
        // the announcement stands.
        if (!pooled) {
            ok = 0;
            break;
        }
        // A list may carry the filter twice. The buffer of the earlier one has to go back before
        // its pointer is cleared, or the pool would lose it; the last filter in the list is the
        // one that stays.
        giveBack(pools->contentFilterPool, b->contentFilterProperty.contentFilterTopicName);
        clearContentFilter(&b->contentFilterProperty);
        if (!DISCBuiltin_deserializeContentFilterProperty(pools->contentFilterPool,
                                                          &b->contentFilterProperty, stream)) {
            /* The codec gave its buffer back; the reader keeps no filter. */
            clearContentFilter(&b->contentFilterProperty);
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kReadContext, &JIX_LOG_ANY_s,
                            "content filter could not be deserialized. Discovery will proceed "
                            "but writer-side filtering will be disabled");
        }
        break;
    case MIG_RTPS_PID_UNICAST_LOCATOR_EX:
        // As with the plain parameter, only an added entry ends the default state of the list.
        // Encapsulations merged into an entry already held leave the mark as it is.
        ok = readEncapsulatedLocator(&b->unicastLocator.policy, head->guid, "unicast", stream,
                                     &stored);
        if (stored) b->unicastLocator.isDefault = 0;
        break;
    case MIG_RTPS_PID_MULTICAST_LOCATOR_EX:
        ok = readEncapsulatedLocator(&b->multicastLocator, head->guid, "multicast", stream, &stored);
        break;
    case MIG_RTPS_PID_PROPERTY_CHANGE_EPOCH:
        ok = readEpoch(stream, &b->_propertyChangeEpoch);
        break;
    default:
        // An unknown parameter never refuses the announcement: ok stays 1 in both cases. If its
        // sender flagged it as must-understand, the body is marked incompatible for later code to
        // act on; otherwise it is skipped.
        if (DISCBuiltinTopicDataPlugin_isMustUnderstand(id32)) b->isIncompatible = 1;
        break;
    }
    return ok;
}

}  // namespace

void DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id32,
    uint32_t, int32_t ownVendor, int32_t, void *)
{
    // The form for callers that walk the list themselves. *result is only ever set to 0 and never
    // to 1, so the caller has to start it at a success value, and a good parameter cannot hide an
    // earlier refusal.
    DISCBuiltinTopicSubscriptionPools *pools = poolsOf(endpointData);
    if (!readParameterValue(pools, hasPools(pools),
                            static_cast<DISCBuiltinTopicSubscriptionData *>(sample),
                            PRESParameterStreamValue{stream}, id32, ownVendor)) {
        *result = 0;
    }
}

int DISCBuiltinTopicSubscriptionDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                     const void *sample, JIXCdrStream *stream,
                                                     int serializeEncapsulation,
                                                     uint16_t encapsulationId, int serializeSample,
                                                     void *endpointPluginQos)
{
    // Adds this plug-in's list writer to the shared frame, which receives the flags for the
    // encapsulation and the sample.
    return serializeAnnouncement(endpointData, sample, stream, serializeEncapsulation,
                                 encapsulationId, serializeSample, endpointPluginQos,
                                 DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters);
}

int DISCBuiltinTopicSubscriptionDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                       void **sample, int *, JIXCdrStream *stream,
                                                       int deserializeEncapsulation,
                                                       int deserializeSample,
                                                       void *)
{
    // The sample is filled in place and is not created here, so the caller must pass one that
    // exists.
    if (sample == nullptr || *sample == nullptr) return 0;
    DISCBuiltinTopicSubscriptionData *head = static_cast<DISCBuiltinTopicSubscriptionData *>(*sample);
    if (deserializeEncapsulation && !DISCBuiltinTopicDataPlugin_deserializeEncapsulation(stream)) {
        return 0;
    }
    // A caller may ask for the encapsulation alone; this then succeeds even for a head without a
    // body.
    if (!deserializeSample) return 1;
    if (head->parameter == nullptr) return 0;
    DISCBuiltinTopicSubscriptionPools *pools = poolsOf(endpointData);
    // Must come before the defaults are stored: they overwrite the buffer pointers with null, and
    // a sample that is read into a second time would lose the buffers of its first announcement.
    if (pools != nullptr) releaseBuffers(pools, head->parameter);
    // The defaults below do not set this member, so the 0 stays unless the announcement carries a
    // type consistency parameter. It replaces the 1 that freshValues gives a lent sample.
    head->parameter->typeConsistency.kind = 0;
    head->parameter->durabilityQosPolicy.directCommunication = 1;
    // Decided before the walk, because a vendor-specific parameter may come ahead of the vendor id
    // in the list and could not be judged when it is reached.
    const int own = DISCBuiltinTopicDataPlugin_listVendorIsOwn(stream, MIG_RTPS_VENDOR_ID);
    setDefaultsCallback(head, stream);
    // Asked once for the list and handed to each parameter, as the pools do not change during the
    // walk.
    const int pooled = hasPools(pools);
    // The walk calls the function once per parameter with a view of its value. The shared body is
    // inlined here, and the 0 it returns for a refused value goes back to the walk.
    return PRESTypePlugin_walkParameterValues(stream, [&](const auto &value, uint32_t id) {
        return readParameterValue(pools, pooled, head, value, id, own);
    });
}

uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
    uint32_t currentAlignment)
{
    // Without endpoint data the bound is computed with all limits zero: the variable parts then
    // count with no content, while the fixed ones keep their full size.
    const DISCBuiltinTopicSubscriptionPools empty = {};
    const DISCBuiltinTopicSubscriptionPools *p =
        poolsOf(endpointData) != nullptr ? poolsOf(endpointData) : &empty;
    const auto header = PRESTypePlugin_getParameterHeaderMaxSizeSerialized;
    // A negative limit counts as 0. Cast directly to unsigned, -1 would become 4294967295 and
    // swamp the sum.
    auto limit = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 0); };
    // The position is kept in 64 bits, so that several large limits add up without wrapping round
    // to a small and wrong bound. It starts at the caller's alignment, which is subtracted again
    // at the end.
    uint64_t a = currentAlignment;
    if (includeEncapsulation) {
        a += DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(static_cast<uint32_t>(a));
    }
    auto add = [&a](uint64_t octets) { a += octets; };
    // One parameter: its header at the current position, then a value whose size was computed as
    // if it started at 0.
    auto fixed = [&](uint64_t valueSize) {
        add(header(static_cast<uint32_t>(a)));
        add(valueSize);
    };
    auto octets = [&](uint32_t length) {
        // The left side is a 4-octet length word plus the octets padded to a multiple of 4: for a
        // length of 5 it is 12, which is 4 and 8. From kExtendedFrom on, the parameter is counted
        // with 8 more octets in its header.
        if (((static_cast<uint64_t>(length) + 7) & ~static_cast<uint64_t>(3)) >= kExtendedFrom) {
            add(8);
        }
        fixed(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(0, length));
    };
    // For values whose size depends on where they start. The header is added first, so that the
    // size function is given the position behind it.
    auto aligned = [&](unsigned (*size)(unsigned)) {
        add(header(static_cast<uint32_t>(a)));
        add(size(static_cast<uint32_t>(a)));
    };
    fixed(16);
    fixed(16);
    /* Each held locator as a plain parameter and with its encapsulations
     * (note 3), in both lists. */
    for (int i = 0; i < 2 * PRES_LOCATOR_LIST_MAX; ++i) {
        // Counted for the full capacity of both lists, whatever they hold, because an entry with
        // encapsulations is written twice.
        fixed(MIGRtps_getIpv6LocatorMaxSizeSerialized(0));
        fixed(MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(0));
    }
    fixed(260);
    fixed(260);
    fixed(DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(0));
    fixed(4); /* acknowledgment kind (note 3) */
    fixed(4); /* receive queue size */
    fixed(MIGRtps_getJixNtpTimeMaxSizeSerialized(0));
    fixed(DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDirectCommunicationMaxSizeSerialized(0));
    fixed(DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(0));
    fixed(4); /* extended presentation (note 3) */
    fixed(DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(0));
    fixed(DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(0));
    octets(limit(p->userDataMaxLength));
    octets(limit(p->groupDataMaxLength));
    octets(limit(p->topicDataMaxLength));
    fixed(DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(
        0, limit(p->contentFilterPropertyMaxLength)));
    fixed(DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(0, limit(p->maxPartitions),
                                                             limit(p->partitionMaxLength)));
    // The type parameters are counted only if their limit is not zero. For the type object a limit
    // of 65535 still fits the 16-bit length, while 65536 needs the extended header and adds 8.
    if (p->typeCodeMaxLength != 0) fixed(limit(p->typeCodeMaxLength));
    if (p->typeObjectMaxSerializedLength != 0) {
        if (limit(p->typeObjectMaxSerializedLength) > 0xFFFF) add(8);
        fixed(limit(p->typeObjectMaxSerializedLength));
    }
    fixed(DISCBuiltin_getObjectIdMaxSizeSerialized(0));
    fixed(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, limit(p->propertyListMaxLength),
                                                            limit(p->propertyStringMaxLength)));
    aligned(DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized);
    aligned(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized);
    fixed(2);
    fixed(2);
    aligned(DISCBuiltin_getProductVersionMaxSizeSerialized);
    fixed(1);
    fixed(1);
    // Added without a header of its own, unlike its neighbours; the size function is given the
    // current position instead.
    add(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(static_cast<uint32_t>(a)));
    fixed(DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(0));
    add(header(static_cast<uint32_t>(a)));
    // Rounds the position up to a multiple of 8 before the epoch: 20 becomes 24 and 24 stays.
    // writeEpoch puts its value right behind the header, so this can only make the bound larger
    // than needed, not too small.
    a = (a + 7) & ~static_cast<uint64_t>(7);
    add(8);
    fixed(4);
    // The end of the list: the position is brought to a multiple of 4 and one last header is
    // counted.
    a = (a + 3) & ~static_cast<uint64_t>(3);
    add(header(static_cast<uint32_t>(a)));
    const uint64_t size = a - currentAlignment;
    // A sum that does not fit 32 bits is reported as the largest value, so that a caller who
    // compares or allocates does not see a small remainder.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

/* ------------------------------------------------------------------------
 * Copy and change test */

int DISCBuiltinTopicSubscriptionDataPlugin_copy(PRESTypePluginEndpointData, void *destination,
                                                const void *source)
{
    auto *to = static_cast<DISCBuiltinTopicSubscriptionData *>(destination);
    const auto *from = static_cast<const DISCBuiltinTopicSubscriptionData *>(source);
    // Both samples need their bodies; the copy does not create one for the destination. This is
    // tested before anything is written, so a refusal here leaves the destination unchanged.
    if (to == nullptr || from == nullptr || to->parameter == nullptr || from->parameter == nullptr) {
        return 0;
    }
    DISCBuiltinTopicSubscriptionParameter *d = to->parameter;
    const DISCBuiltinTopicSubscriptionParameter *s = from->parameter;
    to->participantGuid = from->participantGuid;
    to->guid = from->guid;
    d->unicastLocator.isDefault = s->unicastLocator.isDefault;
    // The lists and texts come first among the parts that can fail. If one of them, or a later
    // step, returns 0, the destination holds a mix of old and new values and must not be used as a
    // copy.
    if (!PRESLocatorQosPolicy_copy(&d->unicastLocator.policy, &s->unicastLocator.policy) ||
        !PRESLocatorQosPolicy_copy(&d->multicastLocator, &s->multicastLocator) ||
        !copyText(d->topic, s->topic) || !copyText(d->typeName, s->typeName)) {
        return 0;
    }
    d->reliabilityQosPolicy = s->reliabilityQosPolicy;
    d->recvQueueSize = s->recvQueueSize;
    d->minimumSeparation = s->minimumSeparation;
    d->livelinessQosPolicy = s->livelinessQosPolicy;
    // Takes the kind and the direct communication flag together, as both are members of this
    // policy.
    d->durabilityQosPolicy = s->durabilityQosPolicy;
    d->ownershipQosPolicy = s->ownershipQosPolicy;
    d->presentationQosPolicy = s->presentationQosPolicy;
    d->destinationOrderQosPolicy = s->destinationOrderQosPolicy;
    d->destinationOrderScope = s->destinationOrderScope;
    d->sourceTimestampTolerance = s->sourceTimestampTolerance;
    d->deadlineQosPolicy = s->deadlineQosPolicy;
    d->latencyBudgetQosPolicy = s->latencyBudgetQosPolicy;
    if (!copyOctetMembers(d, s)) return 0;
    // Copied by its codec function and not by assignment, because the filter holds pointers into a
    // buffer; an assignment would leave both samples pointing to the same one.
    if (!DISCBuiltin_copyContentFilterProperty(&d->contentFilterProperty,
                                               &s->contentFilterProperty)) {
        return 0;
    }
    d->groupOid = s->groupOid;
    if (!copyProperties(&d->propertyQosPolicy, &s->propertyQosPolicy)) return 0;
    DISCBuiltin_copyServiceQosPolicy(&d->serviceQosPolicy, &s->serviceQosPolicy);
    d->virtualGuid = s->virtualGuid;
    d->protocolVersion = s->protocolVersion;
    d->vendorId = s->vendorId;
    DISCBuiltin_copyProductVersion(&d->productVersion, &s->productVersion);
    d->expectsInlineQos = s->expectsInlineQos;
    d->disableAcks = s->disableAcks;
    d->expectsVirtualHB = s->expectsVirtualHB;
    // The address of the destination's pointer is passed, unlike for the topic, since a name may
    // be null on either side and the pointer itself may have to change.
    if (!copyName(&d->subscriptionName.name, s->subscriptionName.name) ||
        !copyName(&d->subscriptionName.roleName, s->subscriptionName.roleName)) {
        return 0;
    }
    d->_propertyChangeEpoch = s->_propertyChangeEpoch;
    d->securityAttributes = s->securityAttributes;
    return 1;
}

int DISCBuiltinTopicSubscriptionDataPluginSupport_compare(
    const DISCBuiltinTopicSubscriptionData *left, const DISCBuiltinTopicSubscriptionData *right,
    int log)
{
    const char *c = kCompareContext;
    int r = 0;
    // The GUIDs are compared before the bodies are looked at, so samples of different endpoints
    // are told apart even when a body is missing. noteDifference hands the result back, and the
    // context and field name go with it for the log.
    if ((r = noteDifference(MIGRtpsGuid_compare(&left->guid, &right->guid), log, c, "guid")) ||
        (r = noteDifference(MIGRtpsGuid_compare(&left->participantGuid, &right->participantGuid),
                            log, c, "participantGuid"))) {
        return r;
    }
    const DISCBuiltinTopicSubscriptionParameter *x = left->parameter;
    const DISCBuiltinTopicSubscriptionParameter *y = right->parameter;
    // A missing body is decided by presence alone: signOf gets 1 and 0 if only the left sample has
    // one, and 0 and 1 if only the right has.
    if (x == nullptr || y == nullptr) return signOf(x != nullptr, y != nullptr);
    struct Step {
        int result;
        const char *field;
    };
    const uint64_t epochDifference = static_cast<uint64_t>(x->_propertyChangeEpoch) -
                                     static_cast<uint64_t>(y->_propertyChangeEpoch);
    /* Evaluated in order; the first non-zero decides. */
    const Step steps[] = {
        {PRESLocatorQosPolicy_compare(&x->unicastLocator.policy, &y->unicastLocator.policy),
         "unicastLocator.policy"},
        {PRESLocatorQosPolicy_compare(&x->multicastLocator, &y->multicastLocator),
         "multicastLocator"},
        {compareText(x->topic, y->topic), "topic"},
        {compareText(x->typeName, y->typeName), "typeName"},
        {differenceOf(x->reliabilityQosPolicy.kind, y->reliabilityQosPolicy.kind),
         "reliabilityQosPolicy.kind"},
        {compareTime(x->reliabilityQosPolicy.maxBlockingTime, y->reliabilityQosPolicy.maxBlockingTime),
         "reliabilityQosPolicy.maxBlockingTime"},
        {differenceOf(x->reliabilityQosPolicy.acknowledgmentKind,
                      y->reliabilityQosPolicy.acknowledgmentKind),
         "reliabilityQosPolicy.acknowledgmentKind"},
        {differenceOf(x->recvQueueSize, y->recvQueueSize), "recvQueueSize"},
        {compareTime(x->minimumSeparation, y->minimumSeparation), "minimumSeparation"},
        {differenceOf(x->livelinessQosPolicy.kind, y->livelinessQosPolicy.kind),
         "livelinessQosPolicy.kind"},
        {compareTime(x->livelinessQosPolicy.leaseDuration, y->livelinessQosPolicy.leaseDuration),
         "livelinessQosPolicy.leaseDuration"},
        {differenceOf(x->durabilityQosPolicy.kind, y->durabilityQosPolicy.kind),
         "durabilityQosPolicy.kind"},
        {differenceOf(x->durabilityQosPolicy.directCommunication,
                      y->durabilityQosPolicy.directCommunication),
         "durabilityQosPolicy.directCommunication"},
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
        {DISCBuiltin_compareUserDataQosPolicy(&x->userDataQosPolicy, &y->userDataQosPolicy),
         "userDataQosPolicy"},
        {DISCBuiltin_compareGroupDataQosPolicy(&x->groupDataQosPolicy, &y->groupDataQosPolicy),
         "groupDataQosPolicy"},
        {DISCBuiltin_compareTopicDataQosPolicy(&x->topicDataQosPolicy, &y->topicDataQosPolicy),
         "topicDataQosPolicy"},
        {DISCBuiltin_compareContentFilterProperty(&x->contentFilterProperty,
                                                  &y->contentFilterProperty),
         "contentFilterProperty"},
        {differenceOf(x->groupOid, y->groupOid), "groupOid"},
        {DISCBuiltin_comparePropertyQosPolicy(&x->propertyQosPolicy, &y->propertyQosPolicy),
         "propertyQosPolicy"},
        {DISCBuiltin_compareServiceQosPolicy(&x->serviceQosPolicy, &y->serviceQosPolicy),
         "serviceQosPolicy"},
        {MIGRtpsGuid_compare(&x->virtualGuid, &y->virtualGuid), "virtualGuid"},
        {differenceOf(x->protocolVersion, y->protocolVersion), "protocolVersion"},
        {differenceOf(x->vendorId, y->vendorId), "vendorId"},
        {compareVersion(x->productVersion, y->productVersion), "productVersion"},
        {differenceOf(x->expectsInlineQos, y->expectsInlineQos), "expectsInlineQos"},
        {differenceOf(x->disableAcks, y->disableAcks), "disableAcks"},
        {differenceOf(x->expectsVirtualHB, y->expectsVirtualHB), "expectsVirtualHB"},
        {compareEntityName(x->subscriptionName, y->subscriptionName), "subscriptionName"},
        {DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&x->typeConsistency,
                                                                &y->typeConsistency),
         "typeConsistency"},
        {compareTypeObject(x->typeObject, y->typeObject), "typeObject"},
        {static_cast<int>(static_cast<uint32_t>(epochDifference)), "_propertyChangeEpoch"},
        {differenceOf(x->securityAttributes, y->securityAttributes), "securityAttributes"},
    };
    // All comparisons have already run when the table was built, so every one of them has to cope
    // with bodies that differ in an earlier row. The order of the rows only decides which
    // difference is returned and named in the log.
    for (const Step &s : steps) {
        if (s.result != 0) return noteDifference(s.result, log, c, s.field);
    }
    return 0;
}

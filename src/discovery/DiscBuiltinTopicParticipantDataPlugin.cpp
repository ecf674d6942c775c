/* The participant announcement plug-in.
 *
 * Design notes:
 *  1. Every value goes through its codec inside a parameter written by the
 *     parameter-list helpers; the helpers leave no partial parameter, so a
 *     failed mandatory parameter simply ends the list with 0. The stretches
 *     of fixed-size parameters whose presence is known before writing (the
 *     GUID to the product version, the manager keys, the reserved vendor
 *     value and the domain) go as runs, with one room check each; a run
 *     that fails is written again parameter by parameter, so a failure
 *     leaves the same octets and position as the one-parameter writers.
 *  2. The reader dispatches on the id after the shared mapping; 0x8000-range
 *     ids count only once the list's own vendor id parameter (read before
 *     them) names this implementation, as the body's default vendor is 0.0.
 *  3. A buffer member that a peer sends twice gives its first buffer back
 *     before the second read, and deserialization starts by giving back
 *     what the body still holds, so no pool buffer is lost whatever a peer
 *     sends or how often a sample is read into. */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscLog.h"
#include "discovery/DiscBuiltinTopicPluginImpl.h"

#include "presentation/ParameterList.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "rtps/RtpsParameterId.h"

#include <cstdlib>
#include <cstring>

using namespace jix_disc_plugin_detail;

namespace {

using Key = GuidKey<DISCBuiltinTopicParticipantData, MIG_RTPS_PID_PARTICIPANT_GUID>;

const char kGetSampleContext[] = "DISCBuiltinTopicParticipantDataPool_getSample";
const char kPoolsContext[] = "DISCBuiltinTopicParticipantDataPool_initializePools";
// The shared reader logs under this name, so a warning carries it also when the list walk of
// deserialize reached the reader without going through the function named here.
const char kReadContext[] = "DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue";

/* The process-wide record. */
PRESTypePlugin *g_record = nullptr;

// A token with properties but no class id still counts as content. The writer and the exact-size
// function both use this test, so they agree on which tokens take part; a second, differing test
// in one of them would make the size wrong.
int holderHasContent(const DDS_DataHolder *holder)
{
    return holder->class_id != nullptr || holder->properties.length > 0 ||
           holder->binary_properties.length > 0;
}

// Overwrites the pointers without giving anything back, so a token that holds a pool buffer must
// go through DISCBuiltin_deleteDataHolder first.
void initializeHolder(DDS_DataHolder *holder)
{
    holder->class_id = nullptr;
    DDS_SequenceOf_initialize(&holder->properties);
    DDS_SequenceOf_initialize(&holder->binary_properties);
}

// The endpoint data handed to the slots is the pair that onEndpointAttached returned. The cast
// keeps null as null, which callers test for.
DISCBuiltinTopicParticipantPluginData *pairOf(void *endpointData)
{
    return static_cast<DISCBuiltinTopicParticipantPluginData *>(endpointData);
}

// Null has two causes: no endpoint data at all, or an endpoint attached with maxSamples 0, whose
// pools structure was freed. The writer then works without a property budget, and the reader
// refuses the parameters that need a buffer.
DISCBuiltinTopicParticipantPools *poolsOf(void *endpointData)
{
    return endpointData != nullptr ? pairOf(endpointData)->pools : nullptr;
}

/* Gives every buffer of body back to the pools and clears its members. */
void releaseBuffers(DISCBuiltinTopicParticipantPools *pools,
                    DISCBuiltinTopicParticipantParameter *body)
{
    giveBack(pools->transportInfoListPool, body->TransportInfoSeq.elements);
    // Clearing the member after the give-back is what makes a later release harmless: the pointer
    // is gone, so the same buffer cannot go back to its pool twice.
    body->TransportInfoSeq = {0, 0, nullptr};
    giveBack(pools->userDataPool, body->userDataQosPolicy.octets);
    body->userDataQosPolicy = {0, 0, nullptr};
    giveBack(pools->propertyListPool, body->PropertyQosPolicy.entries);
    std::memset(&body->PropertyQosPolicy, 0, sizeof body->PropertyQosPolicy);
    // The name and the role name are separate buffers of one shared pool, so both go back to
    // participantNamePool.
    giveBack(pools->participantNamePool, body->ParticipantName.name);
    giveBack(pools->participantNamePool, body->ParticipantName.roleName);
    body->ParticipantName = {nullptr, nullptr};
    // The class id is the mark of a token that holds something to delete. The token is reset below
    // in either case, which also clears property sequences left without a class id.
    if (body->identityToken.class_id != nullptr) {
        DISCBuiltin_deleteDataHolder(pools->identityTokenPool, &body->identityToken);
    }
    initializeHolder(&body->identityToken);
    if (body->permissionsToken.class_id != nullptr) {
        DISCBuiltin_deleteDataHolder(pools->permissionsTokenPool, &body->permissionsToken);
    }
    initializeHolder(&body->permissionsToken);
}

/* Logs the locator list limit for the announcement of head. */
void warnLocatorList(const DISCBuiltinTopicParticipantData *head, const char *list)
{
    // The GUID logged is the one read so far. When locators come before the GUID parameter in a
    // list being deserialized, it is still the zeros from the defaults.
    DISCLog_builtin(JIX_LOG_BIT_WARN, kReadContext, &DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd,
                    head->guid.hostId, head->guid.appId, head->guid.instanceId, list,
                    PRES_LOCATOR_LIST_MAX);
}

/* Reads a full locator from value (a view or the stream form) into the
 * next slot of list. Returns: 0 when the value cannot be read (the slot is
 * still counted). */
template <typename Value>
int readLocator(const DISCBuiltinTopicParticipantData *head, PRESLocatorQosPolicy *list,
                const char *name, const Value &value)
{
    // A locator beyond the limit is dropped with a warning and counts as read, so one peer with
    // many locators does not lose its whole announcement.
    if (list->count >= PRES_LOCATOR_LIST_MAX) {
        warnLocatorList(head, name);
        return 1;
    }
    JIXNetioLocator *slot = &list->locators[list->count++];
    return readLocatorOf(value, slot, [slot](JIXCdrStream *s) {
        return MIGRtps_deserializeIpv6Locator(nullptr, slot, s);
    });
}

/* Reads an IPv4 address into the next slot of list; an all-zero address
 * adds nothing. */
int readAddress(const DISCBuiltinTopicParticipantData *head, PRESLocatorQosPolicy *list,
                const char *name, JIXCdrStream *stream)
{
    if (list->count >= PRES_LOCATOR_LIST_MAX) {
        warnLocatorList(head, name);
        return 1;
    }
    // Unlike in readLocator, the slot is not counted yet. An address that turns out to be zero
    // leaves count alone, and the next locator uses the same slot.
    JIXNetioLocator *slot = &list->locators[list->count];
    VEXA_Transport_Address address;
    // The slot's present 16 octets go in first, so octets that the address reader does not set
    // come back unchanged when the result is copied into the slot.
    std::memcpy(address.network_ordered_value, slot->address, 16);
    if (!MIGRtps_deserializeIpv4Address(nullptr, &address, stream)) return 0;
    std::memcpy(slot->address, address.network_ordered_value, 16);
    static const uint8_t zero[16] = {};
    if (std::memcmp(slot->address, zero, 16) == 0) return 1;
    // The address parameter carries no port. The slot keeps the port that readPort or the defaults
    // put there, so it must not be cleared here.
    slot->kind = 1;
    ++list->count;
    return 1;
}

// Reads one port and stores it in every slot, used or not, because port and address come as
// separate parameters in either order. With port 7410 first, slot 0 holds 7410 before its address
// arrives; with the address first, the port is added to the counted slot afterwards. Locators
// already read in full get this port too.
template <typename Value>
int readPort(PRESLocatorQosPolicy *list, const Value &value)
{
    uint32_t port = 0;
    if (!readWordOf(value, &port)) return 0;
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX; ++i) list->locators[i].port = port;
    return 1;
}

// Fixes the log context for the pools made here. The call inside must stay qualified: an
// unqualified name would find this five-argument function first and stop there. The size is 64
// bits wide so that a large product reaches the shared newPool unshortened.
REDAFastBufferPool *newPool(int64_t size, int alignment, const REDAFastBufferPoolProperty *property,
                            const char *name, int *ok)
{
    return jix_disc_plugin_detail::newPool(size, alignment, property, kPoolsContext, name, ok);
}

// Makes the head alone, zeroed and with a null parameter. The body comes from parameterPool in
// getSample, so a head made here is not yet fit for reading into.
void *createData()
{
    DISCBuiltinTopicParticipantData *head = nullptr;
    if (JIXOsapiHeap_allocateStructure(&head, DISCBuiltinTopicParticipantData) == nullptr) {
        return nullptr;
    }
    std::memset(head, 0, sizeof *head);
    return head;
}

// Frees the head and nothing it points to. The body and its buffers must have gone back through
// returnSample before, which also clears head->parameter.
void destroyData(void *sample)
{
    if (sample != nullptr) {
        JIXOsapiHeap_freeStructure(static_cast<DISCBuiltinTopicParticipantData *>(sample));
    }
}

// Runs as the callback of DISCBuiltinTopicDataPlugin_assertRecord. Slots not set here keep what
// the record held when it was passed in, so a new slot of this plug-in has to be added to this
// list.
void fillRecord(PRESTypePlugin *plugin)
{
    plugin->onParticipantAttached = DISCBuiltinTopicParticipantDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = DISCBuiltinTopicParticipantDataPlugin_onParticipantDetached;
    plugin->onEndpointAttached = DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached;
    plugin->onEndpointDetached = DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached;
    plugin->copySampleFnc = DISCBuiltinTopicParticipantDataPlugin_copy;
    plugin->createSampleFnc = createSample;
    plugin->destroySampleFnc = destroySample;
    plugin->instanceToKeyHashFnc = DISCBuiltinTopicParticipantDataPlugin_instanceToKeyhash;
    plugin->serializedSampleToKeyHashFnc =
        DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash;
    plugin->serializeFnc = DISCBuiltinTopicParticipantDataPlugin_serialize;
    plugin->deserializeFnc = DISCBuiltinTopicParticipantDataPlugin_deserialize;
    plugin->getSampleFnc = DISCBuiltinTopicParticipantDataPlugin_getSample;
    plugin->returnSampleFnc = DISCBuiltinTopicParticipantDataPlugin_returnSample;
    plugin->getSerializedSampleMaxSizeFnc =
        DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize;
    plugin->getKeyKindFnc = DISCBuiltinTopicParticipantDataPlugin_getKeyKind;
    plugin->getSerializedKeyMaxSizeFnc =
        DISCBuiltinTopicParticipantDataPlugin_getSerializedKeyMaxSize;
    plugin->serializeKeyFnc = DISCBuiltinTopicParticipantDataPlugin_serializeKey;
    plugin->deserializeKeyFnc = DISCBuiltinTopicParticipantDataPlugin_deserializeKey;
    plugin->getBufferFnc = getBuffer;
    plugin->returnBufferFnc = returnBuffer;
    plugin->endpointTypeName = "DISCBuiltinTopicParticipant";
}

}  // namespace

/* ------------------------------------------------------------------------
 * Support */

void DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(void *sample)
{
    // Sets the values that a reader sees for parameters a peer leaves out. Buffer pointers are
    // overwritten, not given back, so a body that may hold pool buffers needs releaseBuffers
    // first, as deserialize does it.
    DISCBuiltinTopicParticipantData *head = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    head->guid = {0, 0, 0, 0};
    head->sampleHash = nullptr;
    head->sampleSignature = nullptr;
    DISCBuiltinTopicParticipantParameter *body = head->parameter;
    // A head without a body still gets its GUID and hash members reset, and nothing else is
    // touched.
    if (body == nullptr) return;
    // The major number is in the high octet: 0x0201 is version 2.1 and goes out as the octets 2
    // and 1.
    body->protocolVersion = 0x0201;
    body->vendorId = 0;
    std::memset(&body->managerKey, 0, sizeof body->managerKey);
    // The largest signed 32-bit count of seconds with an all-ones fraction, so a peer that states
    // no lease gets the longest one these values can express.
    body->leaseDuration = {0x7FFFFFFF, 0xFFFFFFFFu};
    // The third value is the character '0', not the number 0, so it is sent as a printable octet
    // and compares unequal to a numeric zero.
    body->ProductVersion = {0, 0, '0', 0};
    // The writer and the exact-size function leave the parameter out when the kind is 1, and the
    // reader gets it back from this line. The three places must change together, or an omitted
    // kind would be read as something else.
    body->pluginPromiscuityKind = 1;
    body->builtinEndpointMask = 0;
    // Lies outside the non-negative domain ids, so an announcement without the parameter can be
    // told from one for domain 0.
    body->domainId = -1;
    body->TransportInfoSeq = {0, 0, nullptr};
    body->reachabilityLeaseDuration = {60, 0};
    body->vendorBuiltinEndpointMask = 0;
    initializeHolder(&body->identityToken);
    initializeHolder(&body->permissionsToken);
    body->serviceQosPolicy.kind = 0;
    setDefaultLocators(&body->metatrafficUnicastLocator);
    setDefaultLocators(&body->metatrafficMulticastLocator);
    setDefaultLocators(&body->defaultUnicastLocator);
    setDefaultLocators(&body->defaultMulticastLocator);
    body->userDataQosPolicy = {0, 0, nullptr};
    body->reservedVendorValue = 0;
    std::memset(&body->PropertyQosPolicy, 0, sizeof body->PropertyQosPolicy);
    body->ParticipantName = {nullptr, nullptr};
}

// The same defaults behind a signature with a stream, which is not used: the defaults do not
// depend on what is about to be read.
void DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValuesCallback(
    void *sample, JIXCdrStream *)
{
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(sample);
}

// Expects the limits to be filled in and the pool pointers to be null, since a failure part way
// deletes through those same pointers. A limit below 1 leaves its pool null. Returns 1 with the
// wanted pools made, or 0 with none left.
int DISCBuiltinTopicParticipantDataPool_initializePools(DISCBuiltinTopicParticipantPools *pools,
                                                        const REDAFastBufferPoolProperty *property)
{
    /* The manager's pools are sized from the participant's own settings. */
    if (!propertyLimitsUsable(pools->propertyListMaxLength, pools->propertyStringMaxLength,
                              kPoolsContext)) {
        return 0;
    }
    // Carries the first failure through the steps below: once it is 0 no further pool is tried,
    // and the single cleanup at the end runs.
    int ok = 1;
    pools->parameterPool = newPool(sizeof(DISCBuiltinTopicParticipantParameter), 8, property,
                                   "participant parameter data pool", &ok);
    if (ok && pools->userDataMaxLength >= 1) {
        pools->userDataPool = newPool(pools->userDataMaxLength, 1, property, "user data pool", &ok);
    }
    if (ok) {
        // Names have a fixed buffer size and no limit setting, so this pool does not depend on the
        // endpoint's limits as the others around it do.
        pools->participantNamePool = newPool(DISC_BUILTIN_PARTICIPANT_NAME_BUFFER_SIZE, 1, property,
                                             "participant name pool", &ok);
    }
    if (ok && pools->propertyListMaxLength >= 1) {
        // Formed in 64 bits so that the test below sees the true number: 100000000 entries give
        // 2600000000 octets, more than a signed 32-bit size can hold. At ordinary limits, 32
        // entries and 1024 octets of text give 832 + 1024 = 1856.
        const int64_t size = 26 * static_cast<int64_t>(pools->propertyListMaxLength) +
                             pools->propertyStringMaxLength;
        if (size > 0x7FFFFFFF) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kPoolsContext, &JIX_LOG_CREATION_FAILURE_s,
                            "property list pool");
            ok = 0;
        } else {
            pools->propertyListPool = newPool(static_cast<int>(size), 8, property,
                                              "property list pool", &ok);
        }
    }
    if (ok && pools->transportInfoListMaxLength >= 1) {
        /* Sized in 64 bits: newPool refuses what does not fit its int. */
        pools->transportInfoListPool =
            newPool(8 * static_cast<int64_t>(pools->transportInfoListMaxLength), 4, property,
                    "transport info list pool", &ok);
    }
    // The token length settings just decide whether a pool exists. Its buffers have the fixed
    // token size; the configured length itself is used in the maximum sample size.
    if (ok && pools->identityTokenLength != 0) {
        pools->identityTokenPool = newPool(DISC_BUILTIN_TOKEN_BUFFER_SIZE, 16, property,
                                           "identity token pool", &ok);
    }
    if (ok && pools->permissionsTokenLength != 0) {
        pools->permissionsTokenPool = newPool(DISC_BUILTIN_TOKEN_BUFFER_SIZE, 16, property,
                                              "permissions token pool", &ok);
    }
    if (!ok) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kPoolsContext, &JIX_LOG_INIT_FAILURE_s,
                        "buffer pools");
        // Also sets the pointers back to null, so the onEndpointDetached that follows in the
        // attach path does not delete the same pools again.
        DISCBuiltinTopicParticipantDataPool_finalizePools(pools);
    }
    return ok;
}

void DISCBuiltinTopicParticipantDataPool_finalizePools(DISCBuiltinTopicParticipantPools *pools)
{
    // Holds the addresses of the members, not the pool pointers, so the loop can clear each member
    // as well as delete its pool. A pool added to the structure has to be added here too, or it is
    // lost on detach. Buffers still in use must be back before this runs.
    REDAFastBufferPool **all[] = {&pools->parameterPool,         &pools->userDataPool,
                                  &pools->propertyListPool,      &pools->participantNamePool,
                                  &pools->transportInfoListPool, &pools->identityTokenPool,
                                  &pools->permissionsTokenPool};
    for (REDAFastBufferPool **pool : all) {
        REDAFastBufferPool_delete(*pool);
        *pool = nullptr;
    }
}

/* ------------------------------------------------------------------------
 * The record and the attach slots */

PRESTypePlugin **DISCBuiltinTopicParticipantDataPlugin_assert()
{
    // Both this function and the delete below work on g_record through its address, so they act on
    // one process-wide pointer; fillRecord supplies the slots of this plug-in.
    return DISCBuiltinTopicDataPlugin_assertRecord(&g_record, fillRecord);
}

void DISCBuiltinTopicParticipantDataPlugin_delete()
{
    DISCBuiltinTopicDataPlugin_clearRecord(&g_record);
}

PRESTypePluginParticipantData DISCBuiltinTopicParticipantDataPlugin_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, const JIXCdrTypeCode *)
{
    return attachParticipant(info);
}

void DISCBuiltinTopicParticipantDataPlugin_onParticipantDetached(
    PRESTypePluginParticipantData participantData)
{
    detachParticipant(participantData);
}

// Builds the pair in a fixed order: default data, limits, buffer pools and, for a writer, the pool
// of serialized samples. Once the pair exists, each failure leaves through onEndpointDetached, so
// the pair must be fit for that function at every such point: pools either null or a structure
// whose pool pointers are valid or null.
PRESTypePluginEndpointData DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    DISCBuiltinTopicParticipantPluginData *pair = nullptr;
    if (JIXOsapiHeap_allocateStructure(&pair, DISCBuiltinTopicParticipantPluginData) == nullptr) {
        return nullptr;
    }
    pair->defaultData = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info, createData,
        destroyData, nullptr, nullptr);
    pair->pools = nullptr;
    if (pair->defaultData == nullptr ||
        JIXOsapiHeap_allocateStructure(&pair->pools, DISCBuiltinTopicParticipantPools) == nullptr) {
        // Covers both ways into this branch, so the detach call below sees no pools structure and
        // passes over finalizing and freeing it.
        pair->pools = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(pair);
        return nullptr;
    }
    DISCBuiltinTopicParticipantPools *pools = pair->pools;
    // Needed before the first exit: finalizePools reads the seven pool pointers, including those
    // of pools that were not made yet.
    std::memset(pools, 0, sizeof *pools);
    const PRESTypePluginAttributeList *list = &info->properties;
    // The limits serve twice: here for the size of the pool buffers, and later in
    // getSerializedSampleMaxSize for the largest sample. They come from one place so that the two
    // agree.
    pools->userDataMaxLength = limitOf(list, DISC_BUILTIN_USER_DATA_MAX_LENGTH);
    pools->propertyListMaxLength = limitOf(list, DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH);
    pools->propertyStringMaxLength = limitOf(list, DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH);
    pools->transportInfoListMaxLength = limitOf(list, DISC_TRANSPORT_INFO_LIST_MAX_LENGTH);
    pools->identityTokenLength = limitOf(list, DISC_IDENTITY_TOKEN_LENGTH);
    pools->permissionsTokenLength = limitOf(list, DISC_PERMISSIONS_TOKEN_LENGTH);
    // Must come before the size calculation below, which uses the same two limits. initializePools
    // repeats the test because it can be called without this function.
    if (!propertyLimitsUsable(pools->propertyListMaxLength, pools->propertyStringMaxLength,
                              "DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached")) {
        DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(pair);
        return nullptr;
    }
    if (pools->propertyListMaxLength > 0) {
        // The largest serialized property list from offset 0. serializeParameters hands the
        // address of this member to writeProperties as the budget for the list. Without a property
        // list limit it stays 0 from the memset.
        pools->propertyListMaxSerializedSize =
            static_cast<int32_t>(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(
                0, pools->propertyListMaxLength, pools->propertyStringMaxLength));
    }
    // The buffer pools grow under the endpoint's own sample limits, since their buffers belong to
    // samples.
    if (info->maxSamples != 0) {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth.initial = info->initialSamples;
        property.growth.maximal = info->maxSamples;
        property.growth.increment = -1;
        if (!DISCBuiltinTopicParticipantDataPool_initializePools(pools, &property)) {
            DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(pair);
            return nullptr;
        }
    } else {
        /* No samples: no pools, and the parameters that need them fail. */
        JIXOsapiHeap_freeStructure(pools);
        // The limits disappear with the structure. From here on poolsOf returns null, getSample
        // refuses, and getSerializedSampleMaxSize counts the limits as zero. The pointer has to be
        // cleared or the detach would free the structure a second time.
        pair->pools = nullptr;
    }
    if (pair->pools != nullptr) pair->pools->participantData = pair->defaultData->participantData;
    // Comes last because the size callback is given the pair and reads the limits from
    // pair->pools; run earlier, it would size the writer's buffers from limits not yet set.
    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(
            pair->defaultData, info, DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize,
            pair, nullptr, nullptr)) {
        DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(pair);
        return nullptr;
    }
    return pair;
}

// Undoes the attach, also for a pair that was built only in part. The buffer pools go before the
// structure that points to them, and the pair goes last because the lines above read it. Samples
// must have been returned before, as their bodies live in these pools.
void DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData)
{
    DISCBuiltinTopicParticipantPluginData *pair = pairOf(endpointData);
    if (pair == nullptr) return;
    if (pair->pools != nullptr) {
        DISCBuiltinTopicParticipantDataPool_finalizePools(pair->pools);
        JIXOsapiHeap_freeStructure(pair->pools);
    }
    PRESTypePluginDefaultEndpointData_delete(pair->defaultData);
    JIXOsapiHeap_freeStructure(pair);
}

/* ------------------------------------------------------------------------
 * Samples */

void *DISCBuiltinTopicParticipantDataPlugin_getSample(PRESTypePluginEndpointData endpointData,
                                                      void **handle)
{
    // Joins a head from the default endpoint data with a body from parameterPool. The handle
    // belongs to the head and must be kept for returnSample; on each failure it is left null along
    // with the null result.
    DISCBuiltinTopicParticipantPluginData *pair = pairOf(endpointData);
    *handle = nullptr;
    // Without pools there is no body to give, so an endpoint attached with maxSamples 0 gets no
    // samples here.
    if (pair == nullptr || pair->pools == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, kGetSampleContext, &JIX_LOG_CREATION_FAILURE_s, "sample");
        return nullptr;
    }
    DISCBuiltinTopicParticipantData *head = static_cast<DISCBuiltinTopicParticipantData *>(
        PRESTypePluginDefaultEndpointData_getSample(pair->defaultData, handle));
    if (head == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, kGetSampleContext, &JIX_LOG_CREATION_FAILURE_s, "sample");
        return nullptr;
    }
    // A head may have been used before, so its old fields go before the new body is attached.
    std::memset(head, 0, sizeof *head);
    head->parameter = static_cast<DISCBuiltinTopicParticipantParameter *>(
        REDAFastBufferPool_getBuffer(pair->pools->parameterPool));
    if (head->parameter == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kGetSampleContext, &JIX_LOG_CREATION_FAILURE_s,
                        "parameter");
        // The head goes back with its handle before the handle is cleared below; in the other
        // order the default endpoint data would get null in place of the handle it gave out.
        PRESTypePluginDefaultEndpointData_returnSample(pair->defaultData, head, *handle);
        *handle = nullptr;
        return nullptr;
    }
    /* A body fresh from its pool holds no buffers; the defaults make that
     * explicit before anything reads it. */
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(head);
    return head;
}

// Works from the inside out: the member buffers first, while the body that points to them is still
// held, then the body, then the head. A null pair or sample is ignored.
void DISCBuiltinTopicParticipantDataPlugin_returnSample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, void *handle)
{
    DISCBuiltinTopicParticipantPluginData *pair = pairOf(endpointData);
    DISCBuiltinTopicParticipantData *head = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    if (pair == nullptr || head == nullptr) return;
    // A head without a body has nothing to give back to the buffer pools and goes straight to the
    // default endpoint data.
    if (head->parameter != nullptr && pair->pools != nullptr) {
        releaseBuffers(pair->pools, head->parameter);
        REDAFastBufferPool_returnBuffer(pair->pools->parameterPool, head->parameter);
    }
    // The body may already be in use by another sample, so the head must not go back still
    // pointing to it.
    head->parameter = nullptr;
    PRESTypePluginDefaultEndpointData_returnSample(pair->defaultData, head, handle);
}

/* ------------------------------------------------------------------------
 * Key */

int32_t DISCBuiltinTopicParticipantDataPlugin_getKeyKind()
{
    return PRES_TYPEPLUGIN_GUID_KEY;
}

// The key is the participant GUID in the head. The four key functions from here on pass their work
// to Key and drop the endpoint data, so none of them depends on the pools.
int DISCBuiltinTopicParticipantDataPlugin_instanceToKeyhash(PRESTypePluginEndpointData,
                                                            MIGRtpsKeyHash *keyHash,
                                                            const void *instance)
{
    return Key::instanceToKeyhash(keyHash, instance);
}

int DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *)
{
    return Key::serializedSampleToKeyHash(stream, keyHash, deserializeEncapsulation);
}

int DISCBuiltinTopicParticipantDataPlugin_serializeKey(PRESTypePluginEndpointData,
                                                       const void *sample, JIXCdrStream *stream,
                                                       int serializeEncapsulation, uint16_t,
                                                       int serializeKey, void *)
{
    return Key::serializeKey(sample, stream, serializeEncapsulation, serializeKey);
}

int DISCBuiltinTopicParticipantDataPlugin_deserializeKey(PRESTypePluginEndpointData,
                                                         void **sample, int *,
                                                         JIXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey, void *)
{
    return Key::deserializeKey(sample, stream, deserializeEncapsulation, deserializeKey);
}

uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                      int includeEncapsulation,
                                                                      uint16_t,
                                                                      uint32_t currentAlignment)
{
    return DISCBuiltinTopicDataPlugin_getSerializedKeyMaxSize(includeEncapsulation,
                                                              currentAlignment);
}

/* ------------------------------------------------------------------------
 * The list */

namespace {

/* Puts word at octets, most significant octet first. */
inline void putNetworkOrder(uint8_t *octets, uint32_t word)
{
    // Shifts work on the value, not on its memory, so the octets come out alike on any host:
    // 0x01020304 gives 01 02 03 04.
    octets[0] = static_cast<uint8_t>(word >> 24);
    octets[1] = static_cast<uint8_t>(word >> 16);
    octets[2] = static_cast<uint8_t>(word >> 8);
    octets[3] = static_cast<uint8_t>(word);
}

/* Writes the parameters that run(out) states as one run at the stream's
 * position (one room check for all of them when the position is
 * 4-aligned). A run that fails is written again one parameter at a time,
 * so a failure leaves what the one-parameter writers leave: the
 * parameters before the one that failed, and the position at its start.
 * Returns: 1, or 0. */
template <typename Run>
inline __attribute__((always_inline)) int writeRun(JIXCdrStream *stream, Run &&run)
{
    // The run may be called twice, with two different types of out, which is why callers pass a
    // generic lambda. It must do nothing but state its parameters, in the same order each time; a
    // counter changed inside it would be wrong after the second pass.
    PRESParameterListWriter w;
    PRESParameterListWriter_init(&w, stream);
    int ok = PRESParameterListWriter_run(&w, run);
    if (!ok) {
        PRESParameterRunChecked out = {&w, 1};
        run(out);
        // The second pass decides the result, not the failed first one, so a run that can be
        // written parameter by parameter still counts as written.
        ok = out.ok;
    }
    PRESParameterListWriter_finish(&w);
    return ok;
}

}  // namespace

// Writes the parameters in a fixed order; getSerializedSampleSize repeats the same conditions and
// has to change with it. The vendor id must stay ahead of the vendor's own parameters, because the
// reader skips ids from 0x8000 up until it has read that id.
int DISCBuiltinTopicParticipantDataPlugin_serializeParameters(void *endpointData,
                                                              const void *sample,
                                                              JIXCdrStream *stream, int,
                                                              uint16_t, int, void *)
{
    const DISCBuiltinTopicParticipantData *head =
        static_cast<const DISCBuiltinTopicParticipantData *>(sample);
    const DISCBuiltinTopicParticipantParameter *body = head->parameter;
    if (body == nullptr) return 0;
    DISCBuiltinTopicParticipantPools *pools = poolsOf(endpointData);
    int32_t unbounded = 0x7FFFFFFF;
    // With pools the budget is the size worked out at attach time. Without them, as for
    // serializeToCdrBuffer, a local maximum stands in, which is valid just for this call.
    int32_t *budget = pools != nullptr ? &pools->propertyListMaxSerializedSize : &unbounded;

    /* The GUID, versions and vendor are octets in network order whatever
     * the stream's order, as their value writers put them. */
    uint8_t guid[16];
    const uint32_t guidWords[4] = {head->guid.hostId, head->guid.appId, head->guid.instanceId,
                                   head->guid.objectId};
    // The four words land at octets 0, 4, 8 and 12, in the order host, application, instance,
    // object.
    for (int i = 0; i < 4; ++i) putNetworkOrder(guid + 4 * i, guidWords[i]);
    // High octet first by shifting, so 0x0201 gives 2 and then 1 whatever order the stream has.
    const uint8_t protocol[2] = {static_cast<uint8_t>(body->protocolVersion >> 8),
                                 static_cast<uint8_t>(body->protocolVersion)};
    const uint8_t vendor[2] = {static_cast<uint8_t>(body->vendorId >> 8),
                               static_cast<uint8_t>(body->vendorId)};
    const uint8_t product[4] = {static_cast<uint8_t>(body->ProductVersion.major),
                                static_cast<uint8_t>(body->ProductVersion.minor),
                                static_cast<uint8_t>(body->ProductVersion.release),
                                static_cast<uint8_t>(body->ProductVersion.revision)};
    if (!writeRun(stream, [&](auto &out) {
            out.octets(guid, 16, MIG_RTPS_PID_PARTICIPANT_GUID);
            out.primitive(&body->builtinEndpointMask, JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                          MIG_RTPS_PID_BUILTIN_ENDPOINT_SET);
            out.octets(protocol, 2, MIG_RTPS_PID_PROTOCOL_VERSION);
            out.octets(vendor, 2, MIG_RTPS_PID_VENDORID);
            out.octets(product, 4, MIG_RTPS_PID_PRODUCT_VERSION);
        })) {
        return 0;
    }
    // Both tests are needed: a length without entries would have nothing to read. The budget takes
    // the place of the endpoint data in this call, as that is what writeProperties works with.
    if (body->PropertyQosPolicy.length != 0 && body->PropertyQosPolicy.entries != nullptr &&
        !PRESTypePlugin_serializeNonPrimitiveParameter(stream, &body->PropertyQosPolicy,
                                                       writeProperties, MIG_RTPS_PID_PROPERTY_LIST,
                                                       0, 0, 1, budget, nullptr)) {
        return 0;
    }
    // The order of this table is the order on the wire, and it pairs each list with its id, so one
    // loop serves all four.
    struct {
        const PRESLocatorQosPolicy *list;
        uint16_t id;
    } const lists[] = {
        {&body->defaultUnicastLocator, MIG_RTPS_PID_DEFAULT_UNICAST_LOCATOR},
        {&body->defaultMulticastLocator, MIG_RTPS_PID_DEFAULT_MULTICAST_LOCATOR},
        {&body->metatrafficUnicastLocator, MIG_RTPS_PID_METATRAFFIC_UNICAST_LOCATOR},
        {&body->metatrafficMulticastLocator, MIG_RTPS_PID_METATRAFFIC_MULTICAST_LOCATOR}};
    for (const auto &l : lists) {
        // The count is capped at the size of the array, so a count that is too large does not read
        // past the last slot. A zero or negative count writes nothing.
        const int32_t count =
            l.list->count < PRES_LOCATOR_LIST_MAX ? l.list->count : PRES_LOCATOR_LIST_MAX;
        for (int32_t i = 0; i < count; ++i) {
            if (!writeParameter<JIXNetioLocator, MIGRtps_serializeIpv6Locator>(
                    stream, &l.list->locators[i], l.id, endpointData)) {
                return 0;
            }
        }
    }
    // The same cap as for the locators. The test for keys > 0 below keeps an empty run from being
    // started.
    const int32_t keys = body->managerKey.count < DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX
                             ? body->managerKey.count
                             : DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX;
    if (keys > 0 && !writeRun(stream, [&](auto &out) {
            for (int32_t i = 0; i < keys; ++i) {
                out.primitive(&body->managerKey.keys[i], JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                              MIG_RTPS_PID_MANAGER_KEY);
            }
        })) {
        return 0;
    }
    if (!writeParameter<JIXNtpTime, MIGRtps_serializeJixNtpTime>(
            stream, &body->leaseDuration, MIG_RTPS_PID_LEASE_DURATION, endpointData)) {
        return 0;
    }
    const PRESSequenceOctet *userData = &body->userDataQosPolicy;
    if (userData->length != 0 && userData->octets != nullptr) {
        // The expression is the value's length: a 4-octet count plus the octets, rounded up to 4.
        // A length of 5 gives (5 + 7) & ~3 = 12. From kExtendedFrom on, the value goes out with
        // the extended header. Both size functions use the same expression and must keep doing so.
        const int ok =
            ((userData->length + 7) & ~3u) >= kExtendedFrom
                ? PRESTypePlugin_serializeNonPrimitiveParameterExtended(
                      stream, userData,
                      writeValue<PRESSequenceOctet, DISCBuiltin_serializeUserDataQosPolicy>,
                      MIG_RTPS_PID_USER_DATA, 0, 0, 1, endpointData, nullptr)
                : writeParameter<PRESSequenceOctet, DISCBuiltin_serializeUserDataQosPolicy>(
                      stream, userData, MIG_RTPS_PID_USER_DATA, endpointData);
        if (!ok) return 0;
    }
    // Kind 1 is the default that the reader sets before reading, so leaving it out loses nothing.
    if (body->pluginPromiscuityKind != 1 &&
        !PRESTypePlugin_serializePrimitiveParameter(stream, &body->pluginPromiscuityKind,
                                                    JIX_CDR_PRIMITIVE_ENUM,
                                                    MIG_RTPS_PID_PLUGIN_PROMISCUITY_KIND)) {
        return 0;
    }
    // The name and the role name live in one structure but go out as two parameters, each through
    // its own codec. Null means absent; an empty string is still written.
    if (body->ParticipantName.name != nullptr &&
        !writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyName>(
            stream, &body->ParticipantName, MIG_RTPS_PID_ENTITY_NAME, endpointData)) {
        return 0;
    }
    if (body->ParticipantName.roleName != nullptr &&
        !writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyRole>(
            stream, &body->ParticipantName, MIG_RTPS_PID_ROLE_NAME, endpointData)) {
        return 0;
    }
    if (!writeRun(stream, [&](auto &out) {
            out.primitive(&body->reservedVendorValue, JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                          MIG_RTPS_PID_RESERVED_VENDOR_VALUE);
            out.primitive(&body->domainId, JIX_CDR_PRIMITIVE_LONG, MIG_RTPS_PID_DOMAIN_ID);
        })) {
        return 0;
    }
    // An empty list is left out entirely, and the reader then keeps its empty default.
    if (body->TransportInfoSeq.length != 0 && body->TransportInfoSeq.elements != nullptr &&
        !writeParameter<PRESTransportInfoSeq, DISCBuiltin_serializeTransportInfoSeq>(
            stream, &body->TransportInfoSeq, MIG_RTPS_PID_TRANSPORT_INFO_LIST, endpointData)) {
        return 0;
    }
    if (!writeParameter<JIXNtpTime, MIGRtps_serializeJixNtpTime>(
            stream, &body->reachabilityLeaseDuration, MIG_RTPS_PID_REACHABILITY_LEASE_DURATION,
            endpointData) ||
        !PRESTypePlugin_serializePrimitiveParameter(stream, &body->vendorBuiltinEndpointMask,
                                                    JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                                    MIG_RTPS_PID_VENDOR_BUILTIN_ENDPOINT_SET)) {
        return 0;
    }
    // The permissions token depends on the identity token: without an identity token it is not
    // sent, even if it has content. The exact-size function nests its tests in the same way.
    if (holderHasContent(&body->identityToken)) {
        if (!writeParameter<DDS_DataHolder, DISCBuiltin_serializeDataHolder>(
                stream, &body->identityToken, MIG_RTPS_PID_IDENTITY_TOKEN, nullptr)) {
            return 0;
        }
        if (holderHasContent(&body->permissionsToken) &&
            !writeParameter<DDS_DataHolder, DISCBuiltin_serializeDataHolder>(
                stream, &body->permissionsToken, MIG_RTPS_PID_PERMISSIONS_TOKEN, nullptr)) {
            return 0;
        }
    }
    return writeParameter<PRESServiceQosPolicy, DISCBuiltin_serializeServiceQosPolicy>(
        stream, &body->serviceQosPolicy, MIG_RTPS_PID_SERVICE_KIND, endpointData);
}

namespace {

/* One parameter of id32 into head (the body of
 * DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue, inline
 * so the list walk compiles it in), from value: a view of the value walk,
 * whose simple values are read through the view and the rest through its
 * narrowed stream, or the stream form, read through the stream alone.
 * Returns: 0 when the value is refused. */
template <typename Value>
inline __attribute__((always_inline)) int readParameterValue(
    void *endpointData, DISCBuiltinTopicParticipantPools *pools,
    DISCBuiltinTopicParticipantData *head, const Value &value, uint32_t id32)
{
    // Fixed-size values are read in the first switch, which returns at once; values that need
    // pools, buffers or the stream fall through to the second. Returning 1 for a parameter that
    // was passed over means the list goes on.
    DISCBuiltinTopicParticipantParameter *body = head->parameter;
    // The mapped id is for the dispatch. The raw id32 stays in use for the must-understand test at
    // the end, as the mapped id may no longer show it.
    const uint32_t id = DISCBuiltinTopicDataPlugin_dispatchId(id32);
    // Depends on what was read before this parameter: until the vendor id arrives, the body holds
    // the default 0 and the sender counts as foreign.
    const int own = body->vendorId == MIG_RTPS_VENDOR_ID;
    // Another vendor's parameter in this range may mean something different, so it is passed over
    // with success and does not reach the must-understand test. The transport info list is let
    // through because its own case makes the vendor test after the check for a zero limit.
    if (id >= 0x8000 && id != MIG_RTPS_PID_TRANSPORT_INFO_LIST && !own) return 1;
    /* The time readers, as MIGRtps_deserializeJixNtpTime reads them. */
    auto time = [&value](JIXNtpTime *t) {
        void *const words[2] = {&t->sec, &t->frac};
        return readWordsOf(value, words, [t](JIXCdrStream *s) {
            return MIGRtps_deserializeJixNtpTime(nullptr, t, s);
        });
    };
    switch (id) {
    case MIG_RTPS_PID_LEASE_DURATION: return time(&body->leaseDuration);
    case MIG_RTPS_PID_METATRAFFIC_UNICAST_PORT:
        return readPort(&body->metatrafficUnicastLocator, value);
    case MIG_RTPS_PID_DEFAULT_UNICAST_PORT: return readPort(&body->defaultUnicastLocator, value);
    case MIG_RTPS_PID_MANAGER_KEY: {
        // Here a surplus is refused, unlike a surplus locator, which is dropped with a warning.
        // The test must come before the read, because the key is stored straight into the next
        // slot.
        if (body->managerKey.count >= DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX) return 0;
        const int ok = readWordOf(value, &body->managerKey.keys[body->managerKey.count]);
        // Counted after a good read, so a failed one leaves no half-read key in the list.
        if (ok) ++body->managerKey.count;
        return ok;
    }
    case MIG_RTPS_PID_PROTOCOL_VERSION: return readTwoOctetsOf(value, &body->protocolVersion);
    // Takes effect for the parameters that follow; those already passed over as foreign are not
    // read again.
    case MIG_RTPS_PID_VENDORID: return readTwoOctetsOf(value, &body->vendorId);
    case MIG_RTPS_PID_DEFAULT_UNICAST_LOCATOR:
        return readLocator(head, &body->defaultUnicastLocator, "default unicast", value);
    case MIG_RTPS_PID_METATRAFFIC_UNICAST_LOCATOR:
        return readLocator(head, &body->metatrafficUnicastLocator, "metatraffic unicast", value);
    case MIG_RTPS_PID_METATRAFFIC_MULTICAST_LOCATOR:
        return readLocator(head, &body->metatrafficMulticastLocator, "metatraffic multicast",
                           value);
    case MIG_RTPS_PID_DEFAULT_MULTICAST_LOCATOR:
        return readLocator(head, &body->defaultMulticastLocator, "default multicast", value);
    // The GUID belongs to the head, not the body, because it is also the key of the sample.
    case MIG_RTPS_PID_PARTICIPANT_GUID:
        return readGuidOf(value, &head->guid, [head](JIXCdrStream *s) {
            return MIGRtpsGuid_deserialize(nullptr, &head->guid, s);
        });
    case MIG_RTPS_PID_BUILTIN_ENDPOINT_SET: return readWordOf(value, &body->builtinEndpointMask);
    case MIG_RTPS_PID_PRODUCT_VERSION: return readProductVersionOf(value, &body->ProductVersion);
    case MIG_RTPS_PID_PLUGIN_PROMISCUITY_KIND:
        return readWordOf(value, &body->pluginPromiscuityKind);
    case MIG_RTPS_PID_SERVICE_KIND: return readWordOf(value, &body->serviceQosPolicy.kind);
    case MIG_RTPS_PID_RESERVED_VENDOR_VALUE:
        return readWordOf(value, &body->reservedVendorValue);
    case MIG_RTPS_PID_DOMAIN_ID: return readWordOf(value, &body->domainId);
    case MIG_RTPS_PID_REACHABILITY_LEASE_DURATION: return time(&body->reachabilityLeaseDuration);
    case MIG_RTPS_PID_VENDOR_BUILTIN_ENDPOINT_SET:
        return readWordOf(value, &body->vendorBuiltinEndpointMask);
    default:
        break;
    }
    // From here the values are read through the stream. ok starts at 1, so a case that breaks
    // early without setting it passes its parameter over.
    JIXCdrStream *const stream = value.stream();
    int ok = 1;
    switch (id) {
    case MIG_RTPS_PID_METATRAFFIC_MULTICAST_IPADDRESS:
        ok = readAddress(head, &body->metatrafficMulticastLocator, "metatraffic multicast", stream);
        break;
    case MIG_RTPS_PID_METATRAFFIC_UNICAST_IPADDRESS:
        ok = readAddress(head, &body->metatrafficUnicastLocator, "metatraffic unicast", stream);
        break;
    case MIG_RTPS_PID_USER_DATA:
        // The octets need a pool buffer, so without pools the parameter is refused. The other
        // buffer-backed members below follow the same rule.
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        giveBack(pools->userDataPool, body->userDataQosPolicy.octets);
        // The pointer must be cleared before the read: if the read fails, the body would otherwise
        // still point to a buffer already given back, and the next releaseBuffers would give it
        // back again.
        body->userDataQosPolicy = {0, 0, nullptr};
        ok = DISCBuiltin_deserializeUserDataQosPolicy(pools->userDataPool, &body->userDataQosPolicy,
                                                      stream);
        break;
    case MIG_RTPS_PID_PROPERTY_LIST:
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        giveBack(pools->propertyListPool, body->PropertyQosPolicy.entries);
        std::memset(&body->PropertyQosPolicy, 0, sizeof body->PropertyQosPolicy);
        // The limits go along because the pool buffer was sized from these same two numbers at
        // attach time.
        ok = DISCBuiltin_deserializePropertyQosPolicy(
            stream, &body->PropertyQosPolicy, pools->propertyListPool,
            static_cast<uint32_t>(pools->propertyListMaxLength),
            static_cast<uint32_t>(pools->propertyStringMaxLength));
        break;
    case MIG_RTPS_PID_ENTITY_NAME:
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        giveBack(pools->participantNamePool, body->ParticipantName.name);
        // Just the name is cleared. The role name is a parameter of its own and may already have
        // been read into the other member.
        body->ParticipantName.name = nullptr;
        ok = DISCBuiltin_deserializeEntityNameQosPolicyName(pools->participantNamePool,
                                                            &body->ParticipantName, stream);
        break;
    case MIG_RTPS_PID_IDENTITY_TOKEN:
    case MIG_RTPS_PID_PERMISSIONS_TOKEN: {
        // Missing pools refuse the parameter, but a token that cannot be read does not: the
        // failure is logged, ok stays 1 and the rest of the announcement is still read.
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        const int identity = id == MIG_RTPS_PID_IDENTITY_TOKEN;
        DDS_DataHolder *token = identity ? &body->identityToken : &body->permissionsToken;
        REDAFastBufferPool *pool = identity ? pools->identityTokenPool : pools->permissionsTokenPool;
        // The old token must go back to the pool that matches its kind, and before the reset,
        // which drops its class id and with it the mark that there is something to delete.
        if (token->class_id != nullptr) DISCBuiltin_deleteDataHolder(pool, token);
        initializeHolder(token);
        if (!DISCBuiltin_deserializeDataHolder(token, pool, stream)) {
            DISCLog_builtin(JIX_LOG_BIT_WARN, kReadContext, &JIX_LOG_ANY_FAILURE_s,
                            identity ? "deserialize identity token. Treating remote participant "
                                       "as unsecure."
                                     : "deserialize permissions token");
            // Whatever the failed read left in the token is dropped, so the participant looks as
            // if it had sent no such token and holderHasContent is false.
            initializeHolder(token);
        }
        break;
    }
    case MIG_RTPS_PID_ROLE_NAME:
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        giveBack(pools->participantNamePool, body->ParticipantName.roleName);
        body->ParticipantName.roleName = nullptr;
        ok = DISCBuiltin_deserializeEntityNameQosPolicyRole(pools->participantNamePool,
                                                            &body->ParticipantName, stream);
        break;
    case MIG_RTPS_PID_TRANSPORT_INFO_LIST:
        // A limit of 0 means that this endpoint does not want the list, so it is logged and passed
        // over whoever sent it. The vendor test comes after this one.
        if (pools != nullptr && pools->transportInfoListMaxLength == 0) {
            DISCLog_builtin(JIX_LOG_BIT_LOCAL, kReadContext,
                            &DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED_SIZE_ZERO);
            break;
        }
        // A foreign vendor's list is passed over with success. From here on the list is this
        // implementation's own, and missing pools refuse it.
        if (!own) break;
        if (pools == nullptr) {
            ok = 0;
            break;
        }
        giveBack(pools->transportInfoListPool, body->TransportInfoSeq.elements);
        body->TransportInfoSeq = {0, 0, nullptr};
        // A list that cannot be read costs just this member: the failure is logged and ok stays 1.
        if (!DISCBuiltin_deserializeTransportInfoSeq(endpointData, pools->transportInfoListPool,
                                                     &body->TransportInfoSeq, stream)) {
            DISCLog_builtin(JIX_LOG_BIT_WARN, kReadContext,
                            &DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED);
        }
        break;
    default:
        // An unknown parameter is passed over unless its raw id says that the receiver must
        // understand it; then the announcement is refused.
        if (DISCBuiltinTopicDataPlugin_isMustUnderstand(id32)) ok = 0;
        break;
    }
    return ok;
}

}  // namespace

// The stream form of the reader. The result is written on refusal and left alone on success, so
// the caller must set it to a non-zero value beforehand.
void DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id32,
    uint32_t, int32_t, int32_t, void *)
{
    if (!readParameterValue(endpointData, poolsOf(endpointData),
                            static_cast<DISCBuiltinTopicParticipantData *>(sample),
                            PRESParameterStreamValue{stream}, id32)) {
        *result = 0;
    }
}

int DISCBuiltinTopicParticipantDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, JIXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId, int serializeSample,
                                                    void *endpointPluginQos)
{
    // Passes serializeParameters along as the writer of the list itself, so the handling of the
    // two flags lies in the shared helper and the parameters in this plug-in.
    return serializeAnnouncement(endpointData, sample, stream, serializeEncapsulation,
                                 encapsulationId, serializeSample, endpointPluginQos,
                                 DISCBuiltinTopicParticipantDataPlugin_serializeParameters);
}

int DISCBuiltinTopicParticipantDataPlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                                      void **sample, int *, JIXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *)
{
    // The sample must already exist and is read in place; this function does not take one from the
    // pools.
    if (sample == nullptr || *sample == nullptr) return 0;
    DISCBuiltinTopicParticipantData *head = static_cast<DISCBuiltinTopicParticipantData *>(*sample);
    if (deserializeEncapsulation && !DISCBuiltinTopicDataPlugin_deserializeEncapsulation(stream)) {
        return 0;
    }
    // A caller may ask for the encapsulation header alone. The stream then stands behind the
    // header and the sample is untouched, with or without a body.
    if (!deserializeSample) return 1;
    if (head->parameter == nullptr) return 0;
    DISCBuiltinTopicParticipantPools *pools = poolsOf(endpointData);
    // Must come before the defaults, which overwrite the buffer pointers. Without endpoint data
    // there is no pool to give back to, so a caller of that kind has to see to the old buffers
    // itself.
    if (pools != nullptr) releaseBuffers(pools, head->parameter);
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValuesCallback(head, stream);
    // The walk starts on a body holding the defaults, so parameters that a peer leaves out keep
    // them.
    return PRESTypePlugin_walkParameterValues(stream, [&](const auto &value, uint32_t id) {
        return readParameterValue(endpointData, pools, head, value, id);
    });
}

// Adds up the worst case: every list full, every optional parameter present. The writer's pool is
// sized through this function, so a parameter added to serializeParameters must be added here as
// well.
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
    uint32_t currentAlignment)
{
    // Stands in when there are no pools: its limits are 0, so the variable members count as empty
    // ones.
    const DISCBuiltinTopicParticipantPools empty = {};
    const DISCBuiltinTopicParticipantPools *pools =
        poolsOf(endpointData) != nullptr ? poolsOf(endpointData) : &empty;
    const auto header = PRESTypePlugin_getParameterHeaderMaxSizeSerialized;
    // The running offset starts at the caller's alignment and is 64 bits wide, so large limits do
    // not wrap the sum before it is capped at the end.
    uint64_t a = currentAlignment;
    if (includeEncapsulation) {
        a += DISCBuiltinTopicDataPlugin_getEncapsulationMaxSize(static_cast<uint32_t>(a));
    }
    auto add = [&a](uint64_t octets) { a += octets; };
    // Adds a header at the running offset and then a value whose size was worked out from offset
    // 0. The header function gets the offset because its size can depend on the alignment there.
    auto fixed = [&](uint32_t valueSize) {
        add(header(static_cast<uint32_t>(a)));
        add(valueSize);
    };
    fixed(16);                                         /* GUID */
    fixed(4);                                          /* built-in endpoint mask */
    fixed(2);                                          /* protocol version */
    fixed(2);                                          /* vendor id */
    // Four locator lists, each counted as full.
    for (int i = 0; i < 4 * PRES_LOCATOR_LIST_MAX; ++i) {
        fixed(MIGRtps_getIpv6LocatorMaxSizeSerialized(0));
    }
    for (int i = 0; i < DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX; ++i) fixed(4);
    // A negative limit counts as 0; cast as it is, it would become a huge unsigned length.
    const uint32_t userData = static_cast<uint32_t>(pools->userDataMaxLength > 0 ? pools->userDataMaxLength : 0);
    /* User data that needs the extended header takes its 8 more octets. */
    if (((userData + 7) & ~3u) >= kExtendedFrom) add(8);
    fixed(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(0, userData));
    fixed(4);                                          /* promiscuity kind */
    fixed(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(
        0, static_cast<uint32_t>(pools->propertyListMaxLength > 0 ? pools->propertyListMaxLength : 0),
        static_cast<uint32_t>(pools->propertyStringMaxLength > 0 ? pools->propertyStringMaxLength
                                                                 : 0)));
    add(header(static_cast<uint32_t>(a)));
    add(DISCBuiltin_getProductVersionMaxSizeSerialized(static_cast<uint32_t>(a)));
    fixed(4);                                          /* reserved vendor value */
    fixed(MIGRtps_getJixNtpTimeMaxSizeSerialized(0));  /* lease */
    add(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(static_cast<uint32_t>(a)));
    fixed(4);                                          /* domain id */
    fixed(DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(
        0, static_cast<uint32_t>(pools->transportInfoListMaxLength > 0
                                     ? pools->transportInfoListMaxLength
                                     : 0)));
    fixed(MIGRtps_getJixNtpTimeMaxSizeSerialized(0));  /* reachability lease */
    fixed(4);                                          /* vendor built-in endpoint mask */
    // Tokens are counted with their configured length, not the size of their pool buffers. A
    // length of 0 means no pool and no parameter.
    if (pools->identityTokenLength != 0) fixed(static_cast<uint32_t>(pools->identityTokenLength));
    if (pools->permissionsTokenLength != 0) {
        fixed(static_cast<uint32_t>(pools->permissionsTokenLength));
    }
    add(header(static_cast<uint32_t>(a)));
    add(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(static_cast<uint32_t>(a)));
    // The sentinel starts 4-aligned: an offset of 1230 becomes 1232, and one of 1232 stays.
    a = (a + 3) & ~static_cast<uint64_t>(3);
    add(header(static_cast<uint32_t>(a)));             /* sentinel */
    // Takes the starting offset off again, as the caller wants the octets added and not the final
    // position.
    const uint64_t size = a - currentAlignment;
    // A size too large for 32 bits is capped rather than wrapped, so it cannot pass for a small
    // one. The exact-size function differs and returns 0 in that case.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

/* ------------------------------------------------------------------------
 * Comparison and buffer conversions */


int DISCBuiltinTopicParticipantDataPluginSupport_compare(const DISCBuiltinTopicParticipantData *a,
                                                         const DISCBuiltinTopicParticipantData *b)
{
    // An ordering rather than a plain equality test: the first member that differs decides, with
    // the GUID first. The manager keys, the reserved vendor value and the two tokens take no part,
    // so samples that differ just in those compare equal.
    int r = MIGRtpsGuid_compare(&a->guid, &b->guid);
    if (r != 0) return r;
    const DISCBuiltinTopicParticipantParameter *x = a->parameter;
    const DISCBuiltinTopicParticipantParameter *y = b->parameter;
    // Without both bodies there is nothing more to compare, so the presence of the body decides.
    // This must come before the first use of x or y.
    if (x == nullptr || y == nullptr) return signOf(x != nullptr, y != nullptr);
    if ((r = signOf(x->builtinEndpointMask, y->builtinEndpointMask)) != 0) return r;
    if ((r = signOf(x->protocolVersion, y->protocolVersion)) != 0) return r;
    if ((r = signOf(x->vendorId, y->vendorId)) != 0) return r;
    // Each call stores its result in r, and the chain stops at the first non-zero one, so r holds
    // the result of the first list that differs.
    if ((r = PRESLocatorQosPolicy_compare(&x->defaultUnicastLocator, &y->defaultUnicastLocator)) ||
        (r = PRESLocatorQosPolicy_compare(&x->defaultMulticastLocator,
                                          &y->defaultMulticastLocator)) ||
        (r = PRESLocatorQosPolicy_compare(&x->metatrafficUnicastLocator,
                                          &y->metatrafficUnicastLocator)) ||
        (r = PRESLocatorQosPolicy_compare(&x->metatrafficMulticastLocator,
                                          &y->metatrafficMulticastLocator))) {
        return r;
    }
    if ((r = compareTime(x->leaseDuration, y->leaseDuration)) != 0) return r;
    if ((r = DISCBuiltin_compareUserDataQosPolicy(&x->userDataQosPolicy, &y->userDataQosPolicy))) {
        return r;
    }
    if ((r = DISCBuiltin_comparePropertyQosPolicy(&x->PropertyQosPolicy, &y->PropertyQosPolicy))) {
        return r;
    }
    if ((r = compareVersion(x->ProductVersion, y->ProductVersion)) != 0) return r;
    if ((r = signOf(x->pluginPromiscuityKind, y->pluginPromiscuityKind)) != 0) return r;
    if ((r = compareText(x->ParticipantName.name, y->ParticipantName.name)) != 0 ||
        (r = compareText(x->ParticipantName.roleName, y->ParticipantName.roleName)) != 0) {
        return r;
    }
    if ((r = signOf(x->domainId, y->domainId)) != 0) return r;
    if ((r = compareTime(x->reachabilityLeaseDuration, y->reachabilityLeaseDuration)) != 0) {
        return r;
    }
    if ((r = DISCBuiltin_compareTransportInfoSeq(&x->TransportInfoSeq, &y->TransportInfoSeq))) {
        return r;
    }
    if ((r = signOf(x->vendorBuiltinEndpointMask, y->vendorBuiltinEndpointMask)) != 0) return r;
    return DISCBuiltin_compareServiceQosPolicy(&x->serviceQosPolicy, &y->serviceQosPolicy);
}

// Made to be called twice: with a null buffer it sets length to the octets needed, and with a
// buffer, length is the room on entry and the octets written on return. The data has no
// encapsulation header, so the reader must know the byte order from elsewhere.
int DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
    char *buffer, uint32_t *length, const MIGRtpsGuid *guid,
    const DISCBuiltinTopicParticipantParameter *body, int littleEndian)
{
    DISCBuiltinTopicParticipantData head = {};
    head.guid = *guid;
    // The head is a local wrapper, because the writer takes a whole sample. Its member is not
    // const, but the size and serialize functions take the head as const input.
    head.parameter = const_cast<DISCBuiltinTopicParticipantParameter *>(body);
    if (buffer == nullptr) {
        // The size includes the 4-octet encapsulation header, which serialize is told to leave out
        // below, so 4 is taken off: 116 becomes 112.
        const uint32_t size = DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(&head);
        // 0 stands for a missing body or a size beyond 32 bits. It must be caught before the
        // subtraction, which would wrap it to a huge length.
        if (size == 0) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION,
                            "DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer",
                            &JIX_LOG_GET_FAILURE_s,
                            "serialized sample size of BuiltinTopicParticipantData");
            return 0;
        }
        *length = size - 4;
        return 1;
    }
    // The stream takes its length as an int, so a larger value would turn negative in the cast.
    if (*length > 0x7FFFFFFFu) return 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, static_cast<int>(*length));
    stream.endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    // Swapping depends on the host: it is on just when the order asked for differs from the host's
    // own.
    stream.swapBytes = stream.endian != stream.hostEndian;
    stream.zeroPadding = 1;
    /* Without a pair the property list is bounded only by the buffer. */
    if (!DISCBuiltinTopicParticipantDataPlugin_serialize(nullptr, &head, &stream, 0, 0, 1,
                                                         nullptr)) {
        return 0;
    }
    *length = static_cast<uint32_t>(JIXCdrStream_getCurrentPositionOffset(&stream));
    return 1;
}

// Reads a list without encapsulation header, so the order is fixed as big endian. There is no
// endpoint data and so no pools: user data, properties, names and tokens are refused, as is this
// implementation's own transport info list. The sample must bring its own body.
int DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
    DISCBuiltinTopicParticipantData *sample, const char *buffer, uint32_t length)
{
    if (buffer == nullptr || length > 0x7FFFFFFFu) return 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, const_cast<char *>(buffer), static_cast<int>(length));
    stream.endian = JIX_CDR_BIG_ENDIAN;
    stream.swapBytes = stream.endian != stream.hostEndian;
    void *ref = sample;
    return DISCBuiltinTopicParticipantDataPlugin_deserialize(nullptr, &ref, nullptr, &stream, 0, 1,
                                                             nullptr);
}

/* ------------------------------------------------------------------------
 * Copy */


int DISCBuiltinTopicParticipantDataPlugin_copy(PRESTypePluginEndpointData, void *destination,
                                               const void *source)
{
    // Copies into the buffers that the destination already holds and takes nothing from the pools.
    // A failure part way leaves the destination with some members new and others old. The tokens
    // and the reserved vendor value are not copied; the destination keeps its own.
    DISCBuiltinTopicParticipantData *to = static_cast<DISCBuiltinTopicParticipantData *>(destination);
    const DISCBuiltinTopicParticipantData *from =
        static_cast<const DISCBuiltinTopicParticipantData *>(source);
    if (to == nullptr || from == nullptr || to->parameter == nullptr || from->parameter == nullptr) {
        return 0;
    }
    DISCBuiltinTopicParticipantParameter *d = to->parameter;
    const DISCBuiltinTopicParticipantParameter *s = from->parameter;
    to->guid = from->guid;
    d->builtinEndpointMask = s->builtinEndpointMask;
    d->protocolVersion = s->protocolVersion;
    d->vendorId = s->vendorId;
    if (!PRESLocatorQosPolicy_copy(&d->defaultUnicastLocator, &s->defaultUnicastLocator) ||
        !PRESLocatorQosPolicy_copy(&d->defaultMulticastLocator, &s->defaultMulticastLocator) ||
        !PRESLocatorQosPolicy_copy(&d->metatrafficUnicastLocator, &s->metatrafficUnicastLocator) ||
        !PRESLocatorQosPolicy_copy(&d->metatrafficMulticastLocator,
                                   &s->metatrafficMulticastLocator)) {
        return 0;
    }
    // The count must be within the array before it is taken over, because readParameterValue uses
    // it as an index for the next key.
    if (s->managerKey.count < 0 || s->managerKey.count > DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX) {
        return 0;
    }
    d->managerKey = s->managerKey;
    d->leaseDuration = s->leaseDuration;
    const PRESSequenceOctet *userData = &s->userDataQosPolicy;
    // User data that does not fit is refused, not cut short: 12 octets into a maximum of 8 return
    // 0. The maximum stays the destination's own, as it describes the destination's buffer.
    if (userData->length > d->userDataQosPolicy.maximum) return 0;
    // For a length of 0 neither buffer is looked at, so empty user data may have null octets on
    // both sides.
    if (userData->length > 0) {
        if (userData->octets == nullptr || d->userDataQosPolicy.octets == nullptr) return 0;
        std::memcpy(d->userDataQosPolicy.octets, userData->octets, userData->length);
    }
    d->userDataQosPolicy.length = userData->length;
    if (s->PropertyQosPolicy.length != 0) {
        if (!DISCBuiltin_copyPropertyQosPolicy(&d->PropertyQosPolicy, &s->PropertyQosPolicy)) {
            return 0;
        }
    } else {
        // An empty source resets just the two fill counts. The destination keeps its entries
        // buffer, which would be lost to its pool if the whole structure were cleared.
        d->PropertyQosPolicy.length = 0;
        d->PropertyQosPolicy.stringUsed = 0;
    }
    DISCBuiltin_copyProductVersion(&d->ProductVersion, &s->ProductVersion);
    d->pluginPromiscuityKind = s->pluginPromiscuityKind;
    if (!copyName(&d->ParticipantName.name, s->ParticipantName.name) ||
        !copyName(&d->ParticipantName.roleName, s->ParticipantName.roleName)) {
        return 0;
    }
    d->domainId = s->domainId;
    if (!PRESTransportInfoSeq_copy(&d->TransportInfoSeq, &s->TransportInfoSeq)) return 0;
    d->reachabilityLeaseDuration = s->reachabilityLeaseDuration;
    d->vendorBuiltinEndpointMask = s->vendorBuiltinEndpointMask;
    return DISCBuiltin_copyServiceQosPolicy(&d->serviceQosPolicy, &s->serviceQosPolicy);
}

/* ------------------------------------------------------------------------
 * Exact size. Every parameter starts 4-aligned (the writer pads each
 * value to 4), so a parameter takes 4 octets of header plus its value
 * rounded up to 4, and values are sized from offset 0. */

namespace {

// Gives 8 for 5 and 8 for 8. In 64 bits the addition does not wrap for lengths that come from
// 32-bit fields.
uint64_t round4(uint64_t n)
{
    return (n + 3) & ~static_cast<uint64_t>(3);
}

/* A CDR string from a 4-aligned offset. */
uint64_t stringSize(const char *text)
{
    // A 4-octet length, the characters and the closing zero: "abc" takes 8 octets. The text must
    // not be null, so callers test or replace it first.
    return 4 + std::strlen(text) + 1;
}

// Starts with 4 octets for the count and adds the entries marked propagate. Each string starts
// 4-aligned: one entry "a" = "bc" gives 4 + 6 = 10, rounded to 12, plus 7, so 19. A null name or
// value counts as an empty string of 5 octets. The end is not rounded, since the caller does that.
uint64_t propertyListSize(const PRESPropertyQosPolicy *list)
{
    uint64_t offset = 4;
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        if (!p.propagate) continue;
        offset = round4(offset) + stringSize(p.name != nullptr ? p.name : "");
        offset = round4(offset) + stringSize(p.value != nullptr ? p.value : "");
    }
    return offset;
}

}  // namespace

// Has to follow serializeParameters condition by condition, because serializeToCdrBuffer reports
// this size to callers that then allocate the buffer. A null sample or body gives 0.
uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(
    const DISCBuiltinTopicParticipantData *sample)
{
    if (sample == nullptr || sample->parameter == nullptr) return 0;
    const DISCBuiltinTopicParticipantParameter *b = sample->parameter;
    uint64_t size = 4; /* encapsulation header */
    // A 2-octet value such as the protocol version takes 4 + 4 = 8 octets. The five parameters
    // below take 20 + 8 + 8 + 8 + 8 = 52, which makes 56 with the encapsulation header.
    auto parameter = [&size](uint64_t valueSize) { size += 4 + round4(valueSize); };
    parameter(16); /* GUID */
    parameter(4);  /* built-in endpoint mask */
    parameter(2);  /* protocol version */
    parameter(2);  /* vendor id */
    parameter(4);  /* product version */
    if (b->PropertyQosPolicy.length != 0 && b->PropertyQosPolicy.entries != nullptr) {
        parameter(propertyListSize(&b->PropertyQosPolicy));
    }
    const PRESLocatorQosPolicy *lists[] = {&b->defaultUnicastLocator, &b->defaultMulticastLocator,
                                           &b->metatrafficUnicastLocator,
                                           &b->metatrafficMulticastLocator};
    for (const PRESLocatorQosPolicy *l : lists) {
        const int32_t count = l->count < PRES_LOCATOR_LIST_MAX ? l->count : PRES_LOCATOR_LIST_MAX;
        // A full locator is a 4-octet kind, a 4-octet port and a 16-octet address, so 28 octets
        // with its header.
        for (int32_t i = 0; i < count; ++i) parameter(24);
    }
    const int32_t keys = b->managerKey.count < DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX
                             ? b->managerKey.count
                             : DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX;
    for (int32_t i = 0; i < keys; ++i) parameter(4);
    parameter(8); /* lease */
    const PRESSequenceOctet *userData = &b->userDataQosPolicy;
    if (userData->length != 0 && userData->octets != nullptr) {
        // Just the extra part is added here; the ordinary 4 octets of header come from parameter()
        // in either case.
        if (((userData->length + 7) & ~3u) >= kExtendedFrom) size += 8; /* extended header */
        // The count goes before the octets: 5 octets of user data give a value of 9, rounded to
        // 12, and 16 with the header.
        parameter(4 + static_cast<uint64_t>(userData->length));
    }
    if (b->pluginPromiscuityKind != 1) parameter(4);
    if (b->ParticipantName.name != nullptr) parameter(stringSize(b->ParticipantName.name));
    if (b->ParticipantName.roleName != nullptr) parameter(stringSize(b->ParticipantName.roleName));
    parameter(4); /* reserved vendor value */
    parameter(4); /* domain id */
    if (b->TransportInfoSeq.length != 0 && b->TransportInfoSeq.elements != nullptr) {
        // A 4-octet count and 8 octets for each element, so three elements make a value of 28.
        parameter(4 + 8 * static_cast<uint64_t>(b->TransportInfoSeq.length));
    }
    parameter(8); /* reachability lease */
    parameter(4); /* vendor built-in endpoint mask */
    // Nested as in the writer: a permissions token without an identity token is not sent and must
    // not be counted.
    if (holderHasContent(&b->identityToken)) {
        parameter(DISCBuiltin_getDataHolderSerializedSize(&b->identityToken));
        if (holderHasContent(&b->permissionsToken)) {
            parameter(DISCBuiltin_getDataHolderSerializedSize(&b->permissionsToken));
        }
    }
    parameter(4); /* service */
    // The smallest announcement, without locators, keys or optional members, comes to 116 octets
    // here: 56 up to the product version, 56 for the lease and the later fixed parameters, and 4
    // for the sentinel.
    size += 4;    /* sentinel */
    // Too large a size gives 0, the same result as a missing body, so callers have one failure
    // value to test for.
    return size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

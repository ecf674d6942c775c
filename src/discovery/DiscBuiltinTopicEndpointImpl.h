/* What the publication and subscription announcement plug-ins share beyond
 * the three plug-ins' helpers: their pools and limits, the sample
 * lifecycle, endpoint attachment, the buffers a body gives back and the
 * reading of the parameters both announcements carry with the same
 * meaning. Written once over the plug-in's record types, which name their
 * common members alike; each plug-in gives namePoolOf and entityNameOf
 * for the one member that it names after itself.
 * Included by the two endpoint plug-in files only.
 * Layer: discovery. Threads: none of their own (see the plug-ins). */
#ifndef DISCOVERY_DISCBUILTINTOPICENDPOINTIMPL_H
#define DISCOVERY_DISCBUILTINTOPICENDPOINTIMPL_H

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicPluginImpl.h"

#include "platform/Heap.h"
#include "rtps/RtpsParameterId.h"

namespace jix_disc_plugin_detail {

/* The locator lists a body starts with are stored whole by its defaults:
 * no padding in a locator, a list or the unicast list's record. */
static_assert(sizeof(JIXNetioLocator) == 4 + 16 + 4 + 4 + 2 * JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX,
              "a locator without padding");
static_assert(sizeof(PRESLocatorQosPolicy) == 4 + PRES_LOCATOR_LIST_MAX * sizeof(JIXNetioLocator),
              "a locator list without padding");
static_assert(sizeof(DISCBuiltinTopicUnicastLocator) == 4 + sizeof(PRESLocatorQosPolicy),
              "the unicast list's record without padding");

/* The limits both endpoint pools records hold, from the endpoint's
 * properties (absent: 0); the property list's serialized bound always. */
template <typename Pools>
void readCommonLimits(Pools *p, const PRESTypePluginAttributeList *list)
{
    auto unsignedOf = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 0); };
    p->propertyListMaxLength = limitOf(list, DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH);
    p->propertyStringMaxLength = limitOf(list, DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH);
    p->propertyListMaxSerializedSize = static_cast<int32_t>(
        DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, unsignedOf(p->propertyListMaxLength),
                                                          unsignedOf(p->propertyStringMaxLength)));
    p->userDataMaxLength = limitOf(list, DISC_BUILTIN_USER_DATA_MAX_LENGTH);
    p->groupDataMaxLength = limitOf(list, DISC_BUILTIN_GROUP_DATA_MAX_LENGTH);
    p->topicDataMaxLength = limitOf(list, DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH);
    p->maxPartitions = limitOf(list, DISC_BUILTIN_MAX_PARTITIONS);
    p->partitionMaxLength = limitOf(list, DISC_BUILTIN_PARTITION_MAX_LENGTH);
    p->typeCodeMaxLength = limitOf(list, DISC_BUILTIN_TYPE_CODE_MAX_LENGTH);
    p->typeObjectMaxSerializedLength = limitOf(list, DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH);
    p->serializedTypeObjectThreshold =
        limitOf(list, DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD);
    p->typeObjectMaxDeserializedLength =
        limitOf(list, DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH);
    p->deserializedTypeObjectThreshold =
        limitOf(list, DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD);
}

/* The record, topic name, type name, user, topic and group data and
 * partition pools, in that order, each optional one only for a limit of
 * at least 1; stops at the first failure (logged under context). */
template <typename Body, typename Pools>
void makeFirstPools(Pools *p, const REDAFastBufferPoolProperty *property, const char *context,
                    const char *recordPoolName, int *ok)
{
    p->parameterPool = newPool(sizeof(Body), 8, property, context, recordPoolName, ok);
    if (*ok) p->topicNamePool = newPool(kNameBufferSize, 1, property, context, "topic name pool", ok);
    if (*ok) p->typeNamePool = newPool(kNameBufferSize, 1, property, context, "type name pool", ok);
    if (*ok && p->userDataMaxLength >= 1) {
        p->userDataPool = newPool(p->userDataMaxLength, 1, property, context, "user data pool", ok);
    }
    if (*ok && p->topicDataMaxLength >= 1) {
        p->topicDataPool = newPool(p->topicDataMaxLength, 1, property, context, "topic data pool", ok);
    }
    if (*ok && p->groupDataMaxLength >= 1) {
        p->groupDataPool = newPool(p->groupDataMaxLength, 1, property, context, "group data pool", ok);
    }
    if (*ok && p->partitionMaxLength >= 1) {
        p->partitionPool = newPool(p->partitionMaxLength, 1, property, context, "partition pool", ok);
    }
}

/* The type code pool (limit at least 1), the TypeObject factory (only
 * when the maximum deserialized length and its threshold are not 0) and
 * the property pool (list limit at least 1). */
template <typename Pools>
void makeTypeAndPropertyPools(Pools *p, const REDAFastBufferPoolProperty *property,
                              const char *context, int *ok)
{
    if (*ok && p->typeCodeMaxLength >= 1) {
        p->typeCodePool = newPool(p->typeCodeMaxLength, 4, property, context, "type code pool", ok);
    }
    if (*ok && p->typeObjectMaxDeserializedLength != 0 && p->deserializedTypeObjectThreshold != 0) {
        p->typeObjectFactory = JIXCdrTypeObjectFactory_new(
            p->typeObjectMaxSerializedLength, p->typeObjectMaxDeserializedLength,
            p->serializedTypeObjectThreshold, p->deserializedTypeObjectThreshold, property);
        if (p->typeObjectFactory == nullptr) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                            "type object factory");
            *ok = 0;
        }
    }
    if (*ok && p->propertyListMaxLength >= 1) {
        p->propertyPool = newPool(26 * static_cast<int64_t>(p->propertyListMaxLength) +
                                      p->propertyStringMaxLength,
                                  8, property, context, "property pool", ok);
    }
}

/* Deletes the pools and the factory both records have. */
template <typename Pools>
void deleteCommonPools(Pools *p)
{
    REDAFastBufferPool **all[] = {&p->parameterPool, &p->topicNamePool, &p->typeNamePool,
                                  &p->userDataPool,  &p->groupDataPool, &p->topicDataPool,
                                  &p->partitionPool, &p->typeCodePool,  &p->propertyPool};
    for (REDAFastBufferPool **pool : all) deletePool(pool);
    JIXCdrTypeObjectFactory_delete(p->typeObjectFactory);
    p->typeObjectFactory = nullptr;
    deletePool(&namePoolOf(p));
}

/* Gives back the buffers both bodies hold (user, topic and group data,
 * partition, type code, TypeObject, properties, names), clearing them;
 * the topic and type name stay with the sample. */
template <typename Pools, typename Body>
void releaseCommonBuffers(Pools *p, Body *b)
{
    giveBack(p->userDataPool, b->userDataQosPolicy.octets);
    b->userDataQosPolicy = {0, 0, nullptr};
    giveBack(p->topicDataPool, b->topicDataQosPolicy.octets);
    b->topicDataQosPolicy = {0, 0, nullptr};
    giveBack(p->groupDataPool, b->groupDataQosPolicy.octets);
    b->groupDataQosPolicy = {0, 0, nullptr};
    giveBack(p->partitionPool, b->partitionQosPolicy.buffer);
    b->partitionQosPolicy = {0, 0, nullptr};
    giveBack(p->typeCodePool, b->typeCode);
    b->typeCode = nullptr;
    if (b->typeObject != nullptr && p->typeObjectFactory != nullptr) {
        JIXCdrTypeObjectFactory_deleteTypeObject(p->typeObjectFactory, b->typeObject);
    }
    b->typeObject = nullptr;
    giveBack(p->propertyPool, b->propertyQosPolicy.entries);
    std::memset(&b->propertyQosPolicy, 0, sizeof b->propertyQosPolicy);
    PRESEntityNameQosPolicy &name = entityNameOf(b);
    giveBack(namePoolOf(p), name.name);
    giveBack(namePoolOf(p), name.roleName);
    name = {nullptr, nullptr};
}

/* Attaches an endpoint: the pair, its default endpoint data with the
 * plug-in's sample allocators, the pools record with its limits
 * (readLimits; negative property list limits are refused, logged under
 * context) and, for a non-zero maximal sample count, its pools
 * (makePools); a writer gets its serialization buffers sized by maxSize.
 * Returns: the pair, or NULL with everything undone through detach. */
template <typename Pair, typename Pools>
Pair *attachEndpoint(const char *context, PRESTypePluginParticipantData participantData,
                     const PRESTypePluginEndpointInfo *info, void *(*createData)(),
                     void (*destroyData)(void *),
                     void (*readLimits)(Pools *, const PRESTypePluginAttributeList *),
                     int (*makePools)(Pools *, const REDAFastBufferPoolProperty *),
                     PRESTypePluginGetSerializedSampleMaxSizeFunction maxSize,
                     void (*detach)(PRESTypePluginEndpointData))
{
    Pair *pair = nullptr;
    if (JIXOsapiHeap_allocateStructure(&pair, Pair) == nullptr) return nullptr;
    pair->defaultData = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData), info, createData,
        destroyData, nullptr, nullptr);
    pair->pools = nullptr;
    if (pair->defaultData == nullptr ||
        JIXOsapiHeap_allocateStructure(&pair->pools, Pools) == nullptr) {
        pair->pools = nullptr;
        detach(pair);
        return nullptr;
    }
    std::memset(pair->pools, 0, sizeof *pair->pools);
    readLimits(pair->pools, &info->properties);
    if (!propertyLimitsUsable(pair->pools->propertyListMaxLength,
                              pair->pools->propertyStringMaxLength, context)) {
        detach(pair);
        return nullptr;
    }
    if (info->maxSamples != 0) {
        const REDAFastBufferPoolProperty property = poolPropertyOf(info);
        if (!makePools(pair->pools, &property)) {
            detach(pair);
            return nullptr;
        }
    }
    /* Without samples the record has no pools: it keeps the limits for the
     * size operations, and reading a pooled value fails. */
    pair->pools->participantData = pair->defaultData->participantData;
    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(pair->defaultData, info, maxSize, pair,
                                                            nullptr, nullptr)) {
        detach(pair);
        return nullptr;
    }
    return pair;
}

/* Undoes attachEndpoint (NULL ignored). */
template <typename Pair>
void detachEndpoint(Pair *pair, void (*deletePools)(decltype(pair->pools)))
{
    if (pair == nullptr) return;
    if (pair->pools != nullptr) {
        deletePools(pair->pools);
        JIXOsapiHeap_freeStructure(pair->pools);
    }
    PRESTypePluginDefaultEndpointData_delete(pair->defaultData);
    JIXOsapiHeap_freeStructure(pair);
}

/* Lends a sample: the head zeroed, a zero-filled body with its topic and
 * type name buffers, the defaults, then fresh for the values a sample
 * starts with. The body's locator lists, which come first and which
 * setDefaults stores whole (locatorListsEnd octets, no padding inside),
 * are not zeroed before. Returns: NULL (logged under context) without
 * pools or with a pool exhausted; what was taken goes back. */
template <typename Head, typename Body, typename Pair>
void *lendSample(Pair *pair, void **handle, const char *context, void (*setDefaults)(void *),
                 void (*fresh)(Body *))
{
    *handle = nullptr;
    auto *pools = pair != nullptr ? pair->pools : nullptr;
    if (pools == nullptr || pools->parameterPool == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &JIX_LOG_CREATION_FAILURE_s, "sample");
        return nullptr;
    }
    Head *head = static_cast<Head *>(PRESTypePluginDefaultEndpointData_getSample(pair->defaultData, handle));
    if (head == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, context, &JIX_LOG_CREATION_FAILURE_s, "sample");
        return nullptr;
    }
    std::memset(head, 0, sizeof *head);
    Body *body = static_cast<Body *>(REDAFastBufferPool_getBuffer(pools->parameterPool));
    const char *missing = nullptr;
    if (body == nullptr) {
        missing = "parameter";
    } else {
        const size_t lists = locatorListsEnd(body);
        std::memset(reinterpret_cast<char *>(body) + lists, 0, sizeof *body - lists);
        body->topic = static_cast<char *>(REDAFastBufferPool_getBuffer(pools->topicNamePool));
        if (body->topic == nullptr) {
            missing = "topic name";
        } else {
            body->typeName = static_cast<char *>(REDAFastBufferPool_getBuffer(pools->typeNamePool));
            if (body->typeName == nullptr) missing = "type name";
        }
    }
    if (missing != nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, missing);
        if (body != nullptr) {
            giveBack(pools->topicNamePool, body->topic);
            REDAFastBufferPool_returnBuffer(pools->parameterPool, body);
        }
        PRESTypePluginDefaultEndpointData_returnSample(pair->defaultData, head, *handle);
        *handle = nullptr;
        return nullptr;
    }
    head->parameter = body;
    setDefaults(head);
    body->topic[0] = '\0';
    fresh(body);
    return head;
}

/* Gives a lent sample back: every buffer its body holds (release), the
 * topic and type name, the body, then the sample. */
template <typename Head, typename Body, typename Pair>
void takeBackSample(Pair *pair, void *sample, void *handle,
                    void (*release)(decltype(pair->pools), Body *))
{
    Head *head = static_cast<Head *>(sample);
    if (pair == nullptr || head == nullptr) return;
    auto *pools = pair->pools;
    if (head->parameter != nullptr && pools != nullptr && pools->parameterPool != nullptr) {
        Body *body = head->parameter;
        giveBack(pools->topicNamePool, body->topic);
        giveBack(pools->typeNamePool, body->typeName);
        body->topic = nullptr;
        body->typeName = nullptr;
        release(pools, body);
        REDAFastBufferPool_returnBuffer(pools->parameterPool, body);
    }
    head->parameter = nullptr;
    PRESTypePluginDefaultEndpointData_returnSample(pair->defaultData, head, handle);
}

/* Whether an endpoint's pools record has its pools (pools may be NULL):
 * pooled values are read only then. */
template <typename Pools>
inline int hasPools(const Pools *pools)
{
    return pools != nullptr && pools->parameterPool != nullptr;
}

/* Reads a parameter of a simple value both endpoint announcements carry
 * with one meaning, through value (a view, or the stream form) as the
 * stream reader named in each case reads it.
 * Returns: 1 when id is one of them, *ok then the read's result; 0 for any
 * other id. */
template <typename Value, typename Head, typename Body>
inline __attribute__((always_inline)) int readCommonValue(uint32_t id, Head *head, Body *b,
                                                          const Value &value, int *ok)
{
    switch (id) {
    case MIG_RTPS_PID_TOPIC_NAME:
        *ok = b->topic != nullptr && readNameOf(value, b->topic, kNameBufferSize);
        return 1;
    case MIG_RTPS_PID_TYPE_NAME:
        *ok = b->typeName != nullptr && readNameOf(value, b->typeName, kNameBufferSize);
        return 1;
    case MIG_RTPS_PID_PROTOCOL_VERSION:
        *ok = readTwoOctetsOf(value, &b->protocolVersion);
        return 1;
    case MIG_RTPS_PID_VENDORID:
        *ok = readTwoOctetsOf(value, &b->vendorId);
        return 1;
    case MIG_RTPS_PID_RELIABILITY: {
        PRESReliabilityQosPolicy *r = &b->reliabilityQosPolicy;
        void *const words[3] = {&r->kind, &r->maxBlockingTime.sec, &r->maxBlockingTime.frac};
        *ok = readWordsOf(value, words, [r](JIXCdrStream *s) {
            return DISCBuiltin_deserializeReliabilityQosPolicy(nullptr, r, s);
        });
        return 1;
    }
    case MIG_RTPS_PID_LIVELINESS: {
        PRESLivelinessQosPolicy *l = &b->livelinessQosPolicy;
        void *const words[3] = {&l->kind, &l->leaseDuration.sec, &l->leaseDuration.frac};
        *ok = readWordsOf(value, words, [l](JIXCdrStream *s) {
            return DISCBuiltin_deserializeLivelinessQosPolicy(nullptr, l, s);
        });
        return 1;
    }
    case MIG_RTPS_PID_DURABILITY:
        *ok = readWordOf(value, &b->durabilityQosPolicy.kind);
        return 1;
    case MIG_RTPS_PID_OWNERSHIP:
        *ok = readWordOf(value, &b->ownershipQosPolicy.kind);
        return 1;
    case MIG_RTPS_PID_PRESENTATION: {
        PRESPresentationQosPolicy *p = &b->presentationQosPolicy;
        *ok = PRESTypePlugin_readValue(
            value, 6,
            [p](const auto &v) {
                v.template get<4>(&p->accessScope, 0);
                p->coherentAccess = v.octet(4) == 1 ? 1 : 0;
                p->orderedAccess = v.octet(5) == 1 ? 1 : 0;
            },
            [p](JIXCdrStream *s) {
                return DISCBuiltin_deserializePresentationQosPolicy(nullptr, p, s);
            });
        return 1;
    }
    case MIG_RTPS_PID_DEADLINE: {
        PRESDeadlineQosPolicy *d = &b->deadlineQosPolicy;
        void *const words[2] = {&d->period.sec, &d->period.frac};
        *ok = readWordsOf(value, words, [d](JIXCdrStream *s) {
            return DISCBuiltin_deserializeDeadlineQosPolicy(nullptr, d, s);
        });
        return 1;
    }
    case MIG_RTPS_PID_DESTINATION_ORDER:
        *ok = readWordOf(value, &b->destinationOrderQosPolicy.kind);
        return 1;
    case MIG_RTPS_PID_LATENCY_BUDGET: {
        PRESLatencyBudgetQosPolicy *l = &b->latencyBudgetQosPolicy;
        void *const words[2] = {&l->duration.sec, &l->duration.frac};
        *ok = readWordsOf(value, words, [l](JIXCdrStream *s) {
            return DISCBuiltin_deserializeLatencyBudgetQosPolicy(nullptr, l, s);
        });
        return 1;
    }
    case MIG_RTPS_PID_GROUP_ENTITYID:
        *ok = PRESTypePlugin_readValue(
            value, 4, [b](const auto &v) { b->groupOid = v.template network<4>(0); },
            [b](JIXCdrStream *s) {
                return DISCBuiltin_deserializeObjectId(nullptr, &b->groupOid, s);
            });
        return 1;
    case MIG_RTPS_PID_ENDPOINT_GUID:
        *ok = readGuidOf(value, &head->guid, [head](JIXCdrStream *s) {
            return MIGRtpsGuid_deserialize(nullptr, &head->guid, s);
        });
        return 1;
    case MIG_RTPS_PID_PRODUCT_VERSION:
        *ok = readProductVersionOf(value, &b->productVersion);
        return 1;
    case MIG_RTPS_PID_VIRTUAL_GUID:
        *ok = readGuidOf(value, &b->virtualGuid, [b](JIXCdrStream *s) {
            return DISCBuiltin_deserializeEntityVirtualGuid(nullptr, &b->virtualGuid, s);
        });
        return 1;
    case MIG_RTPS_PID_SERVICE_KIND:
        *ok = readWordOf(value, &b->serviceQosPolicy.kind);
        return 1;
    case MIG_RTPS_PID_DISABLE_POSITIVE_ACKS:
        *ok = readFlagOf(value, &b->disableAcks, true, [b](JIXCdrStream *s) {
            return DISCBuiltin_deserializeDisableAcks(nullptr, &b->disableAcks, s);
        });
        return 1;
    case MIG_RTPS_PID_ACK_KIND:
        *ok = readWordOf(value, &b->reliabilityQosPolicy.acknowledgmentKind);
        return 1;
    case MIG_RTPS_PID_ENDPOINT_SECURITY_ATTRIBUTES:
        *ok = readWordOf(value, &b->securityAttributes);
        return 1;
    default:
        return 0;
    }
}

/* Reads a parameter both endpoint announcements carry with one meaning
 * that is not a simple value (readCommonValue) from stream, narrowed to
 * it; pooled is hasPools(pools), which the list's reader takes once.
 * Returns: 1 when id is one of them, *ok then the read's result (0 for a
 * pooled value without pools); 0 for any other id. */
template <typename Body, typename Pools>
inline __attribute__((always_inline)) int readCommonParameter(uint32_t id, Body *b, Pools *pools,
                                                              int pooled, JIXCdrStream *stream,
                                                              const char *context, int *ok)
{
    /* Takes a pooled value into *member after giving back what it held. */
    auto octets = [&](REDAFastBufferPool *pool, PRESSequenceOctet *member,
                      int (*read)(REDAFastBufferPool *, PRESSequenceOctet *, JIXCdrStream *, int,
                                  int)) {
        if (!pooled) return 0;
        giveBack(pool, member->octets);
        *member = {0, 0, nullptr};
        return read(pool, member, stream, 0, 1);
    };
    switch (id) {
    case MIG_RTPS_PID_PARTITION:
        if (!pooled) {
            *ok = 0;
            return 1;
        }
        giveBack(pools->partitionPool, b->partitionQosPolicy.buffer);
        b->partitionQosPolicy = {0, 0, nullptr};
        *ok = DISCBuiltin_deserializePartitionQosPolicy(pools->partitionPool,
                                                        &b->partitionQosPolicy, stream);
        return 1;
    case MIG_RTPS_PID_USER_DATA:
        *ok = octets(pooled ? pools->userDataPool : nullptr, &b->userDataQosPolicy,
                     DISCBuiltin_deserializeUserDataQosPolicy);
        return 1;
    case MIG_RTPS_PID_GROUP_DATA:
        *ok = octets(pooled ? pools->groupDataPool : nullptr, &b->groupDataQosPolicy,
                     DISCBuiltin_deserializeGroupDataQosPolicy);
        return 1;
    case MIG_RTPS_PID_TOPIC_DATA:
        *ok = octets(pooled ? pools->topicDataPool : nullptr, &b->topicDataQosPolicy,
                     DISCBuiltin_deserializeTopicDataQosPolicy);
        return 1;
    case MIG_RTPS_PID_PROPERTY_LIST:
        if (!pooled) {
            *ok = 0;
            return 1;
        }
        giveBack(pools->propertyPool, b->propertyQosPolicy.entries);
        std::memset(&b->propertyQosPolicy, 0, sizeof b->propertyQosPolicy);
        *ok = DISCBuiltin_deserializePropertyQosPolicy(
            stream, &b->propertyQosPolicy, pools->propertyPool,
            static_cast<uint32_t>(pools->propertyListMaxLength),
            static_cast<uint32_t>(pools->propertyStringMaxLength));
        return 1;
    case MIG_RTPS_PID_ENTITY_NAME:
    case MIG_RTPS_PID_ROLE_NAME: {
        if (!pooled) {
            *ok = 0;
            return 1;
        }
        PRESEntityNameQosPolicy &name = entityNameOf(b);
        char *&member = id == MIG_RTPS_PID_ENTITY_NAME ? name.name : name.roleName;
        giveBack(namePoolOf(pools), member);
        member = nullptr;
        *ok = id == 0x0062
                  ? DISCBuiltin_deserializeEntityNameQosPolicyName(namePoolOf(pools), &name, stream)
                  : DISCBuiltin_deserializeEntityNameQosPolicyRole(namePoolOf(pools), &name, stream);
        return 1;
    }
    case MIG_RTPS_PID_TYPE_OBJECT:
        readTypeObject(pooled ? pools->typeObjectFactory : nullptr, &b->typeObject, &b->typeId,
                       stream, context);
        *ok = 1;
        return 1;
    case MIG_RTPS_PID_TYPECODE:
        /* Read only from senders whose product version, as read so far,
         * is 4.2d or later. */
        if (sendsReadableTypeCode(b->productVersion)) {
            readTypeCode(pooled ? pools->typeCodePool : nullptr, &b->typeCode, stream, context);
        }
        *ok = 1;
        return 1;
    default:
        return 0;
    }
}

/* The heap forms of a sample for its user's own announcements: a zeroed
 * head; a body with 256-octet topic and type name buffers and the
 * defaults (setDefaults), released by freeBody. */
template <typename Head>
void *newHead()
{
    Head *head = nullptr;
    if (JIXOsapiHeap_allocateStructure(&head, Head) == nullptr) return nullptr;
    std::memset(head, 0, sizeof *head);
    return head;
}

template <typename Head>
void deleteHead(void *sample)
{
    if (sample != nullptr) JIXOsapiHeap_freeStructure(static_cast<Head *>(sample));
}

template <typename Head, typename Body>
int allocateBody(Head *sample, int allocate, void (*setDefaults)(void *))
{
    sample->parameter = nullptr;
    if (!allocate) return 1;
    Body *body = nullptr;
    if (JIXOsapiHeap_allocateStructure(&body, Body) == nullptr) return 0;
    std::memset(body, 0, sizeof *body);
    if (JIXOsapiHeap_allocateArray(&body->topic, kNameBufferSize, char) == nullptr ||
        JIXOsapiHeap_allocateArray(&body->typeName, kNameBufferSize, char) == nullptr) {
        if (body->topic != nullptr) JIXOsapiHeap_freeArray(body->topic);
        JIXOsapiHeap_freeStructure(body);
        return 0;
    }
    sample->parameter = body;
    setDefaults(sample);
    return 1;
}

template <typename Head>
void freeBody(Head *sample, int free)
{
    if (!free || sample->parameter == nullptr) return;
    JIXOsapiHeap_freeArray(sample->parameter->topic);
    JIXOsapiHeap_freeArray(sample->parameter->typeName);
    JIXOsapiHeap_freeStructure(sample->parameter);
    sample->parameter = nullptr;
}

/* ------------------------------------------------------------------------
 * Runs of parameters both writers emit in the same order. Each returns 1,
 * or 0 at the first parameter that cannot be written. */

/* Topic and type name, reliability, acknowledgment kind. */
template <typename Body>
int writeNamesAndReliability(JIXCdrStream *stream, const Body *b, void *e)
{
    return PRESTypePlugin_serializeStringParameter(stream, b->topic, kNameBufferSize,
                                                   MIG_RTPS_PID_TOPIC_NAME) &&
           PRESTypePlugin_serializeStringParameter(stream, b->typeName, kNameBufferSize,
                                                   MIG_RTPS_PID_TYPE_NAME) &&
           writeParameter<PRESReliabilityQosPolicy, DISCBuiltin_serializeReliabilityQosPolicy>(
               stream, &b->reliabilityQosPolicy, MIG_RTPS_PID_RELIABILITY, e) &&
           writeParameter<PRESReliabilityQosPolicy, DISCBuiltin_serializeAckKind>(
               stream, &b->reliabilityQosPolicy, MIG_RTPS_PID_ACK_KIND, e);
}

/* User, group and topic data, partition, group object id, properties
 * (bounded by budget); the optional ones only when they hold something. */
template <typename Body>
int writeDataAndGroup(JIXCdrStream *stream, const Body *b, void *e, int32_t *budget)
{
    if (!writeOctets<DISCBuiltin_serializeUserDataQosPolicy>(stream, &b->userDataQosPolicy,
                                                             MIG_RTPS_PID_USER_DATA, e) ||
        !writeOctets<DISCBuiltin_serializeGroupDataQosPolicy>(stream, &b->groupDataQosPolicy,
                                                              MIG_RTPS_PID_GROUP_DATA, e) ||
        !writeOctets<DISCBuiltin_serializeTopicDataQosPolicy>(stream, &b->topicDataQosPolicy,
                                                              MIG_RTPS_PID_TOPIC_DATA, e)) {
        return 0;
    }
    if (b->partitionQosPolicy.length != 0 && b->partitionQosPolicy.buffer != nullptr &&
        !writeParameter<PRESPartitionQosPolicy, DISCBuiltin_serializePartitionQosPolicy>(
            stream, &b->partitionQosPolicy, MIG_RTPS_PID_PARTITION, e)) {
        return 0;
    }
    if (!writeParameter<uint32_t, DISCBuiltin_serializeObjectId>(stream, &b->groupOid,
                                                                 MIG_RTPS_PID_GROUP_ENTITYID, e)) {
        return 0;
    }
    return b->propertyQosPolicy.length == 0 || b->propertyQosPolicy.entries == nullptr ||
           PRESTypePlugin_serializeNonPrimitiveParameter(
               stream, &b->propertyQosPolicy, writeProperties, MIG_RTPS_PID_PROPERTY_LIST, 0, 0, 1,
               budget, nullptr);
}

/* Service kind, protocol version, vendor id, product version, disable
 * positive acknowledgments. */
template <typename Body>
int writeVersions(JIXCdrStream *stream, const Body *b, void *e)
{
    return writeParameter<PRESServiceQosPolicy, DISCBuiltin_serializeServiceQosPolicy>(
               stream, &b->serviceQosPolicy, MIG_RTPS_PID_SERVICE_KIND, e) &&
           writeParameter<uint16_t, MIGRtps_serialize2Octets>(stream, &b->protocolVersion,
                                                              MIG_RTPS_PID_PROTOCOL_VERSION, e) &&
           writeParameter<uint16_t, MIGRtps_serialize2Octets>(stream, &b->vendorId,
                                                              MIG_RTPS_PID_VENDORID, e) &&
           writeParameter<PRESProductVersion, DISCBuiltin_serializeProductVersion>(
               stream, &b->productVersion, MIG_RTPS_PID_PRODUCT_VERSION, e) &&
           writeParameter<int32_t, DISCBuiltin_serializeDisableAcks>(
               stream, &b->disableAcks, MIG_RTPS_PID_DISABLE_POSITIVE_ACKS, e);
}

/* The entity name and role name, each when present. */
inline int writeEntityName(JIXCdrStream *stream, const PRESEntityNameQosPolicy *name, void *e)
{
    return (name->name == nullptr ||
            writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyName>(
                stream, name, MIG_RTPS_PID_ENTITY_NAME, e)) &&
           (name->roleName == nullptr ||
            writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyRole>(
                stream, name, MIG_RTPS_PID_ROLE_NAME, e));
}

/* Copies the members both bodies hold with the same rules; first failure
 * returns 0. User, group and topic data and the partition need the
 * destination's capacity and both buffers. */
template <typename Body>
int copyOctetMembers(Body *d, const Body *s)
{
    const PRESSequenceOctet *from[] = {&s->userDataQosPolicy, &s->groupDataQosPolicy,
                                       &s->topicDataQosPolicy};
    PRESSequenceOctet *to[] = {&d->userDataQosPolicy, &d->groupDataQosPolicy,
                               &d->topicDataQosPolicy};
    for (int i = 0; i < 3; ++i) {
        if (!copyOctets(to[i]->maximum, to[i]->octets, &to[i]->length, from[i]->length,
                        from[i]->octets)) {
            return 0;
        }
    }
    PRESPartitionQosPolicy &p = d->partitionQosPolicy;
    if (!copyOctets(p.maximum, reinterpret_cast<uint8_t *>(p.buffer), &p.length,
                    s->partitionQosPolicy.length, s->partitionQosPolicy.buffer)) {
        return 0;
    }
    if (p.length < p.maximum) p.buffer[p.length] = '\0';
    return 1;
}

/* The property list: its copy when the source has entries, else empty. */
inline int copyProperties(PRESPropertyQosPolicy *d, const PRESPropertyQosPolicy *s)
{
    if (s->length != 0) return DISCBuiltin_copyPropertyQosPolicy(d, s);
    d->length = 0;
    d->stringUsed = 0;
    return 1;
}

}  // namespace jix_disc_plugin_detail

#endif

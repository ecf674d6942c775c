/* Builtin topic names and the size-property lists.
 *
 * Design notes:
 *  1. A list is built in one pass: the string space and the entry array
 *     are allocated first, then each property's name is printed at the
 *     used position (used += length + 1) and its value into the 32-octet
 *     slot after it (used += 32). The space is sized so that the last
 *     slot ends exactly at the capacity.
 *  2. A failure leaves what was allocated in the list; the caller frees
 *     it with DISCBuiltin_deleteProperties, the one undo of a build. */
#include "discovery/DiscBuiltinTopic.h"

#include "discovery/DiscLog.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "platform/Utility.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char *const DISC_BUILTIN_TOPIC_NAMES[7] = {
    "DISCParticipant",  "DISCParticipantProxy",   "DISCParticipantState",
    "DISCPublication",  "DISCSubscription",       "DISCPublicationsSecure",
    "DISCSubscriptionSecure"};

const char *const DISC_BUILTIN_USER_DATA_MAX_LENGTH = "DiscBuiltinUserDataMaxLength";
const char *const DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH = "DiscBuiltinTopicDataMaxLength";
const char *const DISC_BUILTIN_GROUP_DATA_MAX_LENGTH = "DiscBuiltinTopicGroupDataMaxLength";
const char *const DISC_BUILTIN_PARTITION_MAX_LENGTH = "DiscBuiltinPartitionMaxLength";
const char *const DISC_BUILTIN_TYPE_CODE_MAX_LENGTH = "DiscBuiltinTypeCodeMaxLength";
const char *const DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH = "DiscBuiltinPropertyListMaxLength";
const char *const DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH = "DiscBuiltinPropertyStringMaxLength";
const char *const DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH = "DiscBuiltinCFTPropertyMaxLength";
const char *const DISC_BUILTIN_MAX_PARTITIONS = "DiscBuiltinMaxPartitions";
const char *const DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH =
    "DiscBuiltinLocatorFilterSeqMaxLength";
const char *const DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH =
    "DiscBuiltinLocatorFilterExpMaxLength";
const char *const DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH = "DiscBTOMSL";
const char *const DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH = "DiscBTOMDL";
const char *const DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD = "DiscBSTODAT";
const char *const DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD = "DiscBDTODAT";
const char *const DISC_TRANSPORT_INFO_LIST_MAX_LENGTH = "DiscTransportInfoListMaxLength";
const char *const DISC_IDENTITY_TOKEN_LENGTH = "DiscIdentityTokenLength";
const char *const DISC_PERMISSIONS_TOKEN_LENGTH = "DiscPermissionsTokenLength";

namespace {

/* Octets of the value slot after each name. */
constexpr uint32_t kValueSlot = 32;

constexpr uint32_t kParticipantCapacity = 371;
constexpr uint32_t kSubscriptionCapacity = 740;
constexpr uint32_t kPublicationCapacity = 814;

const char kParticipantContext[] = "DISCSimpleParticipantDiscoveryPlugin_createProperties";
const char kEndpointContext[] = "DISCSimpleEndpointDiscoveryPlugin_createProperties";

/* One property of a list being built: its name, value and the texts a
 * failed name or value print reports (participant list only). */
struct SizeProperty {
    const char *name;
    int32_t value;
    const char *nameFailure;
    const char *valueFailure;
};

/* Allocates the string space of capacity octets (plus the NUL octet the
 * string allocation adds) and count entries.
 * Returns: 1, or 0 (logged under context) when either fails. */
int allocateList(PRESPropertyQosPolicy *list, uint32_t capacity, uint32_t count,
                 const char *context)
{
    if (JIXOsapiHeap_allocateString(&list->stringSpace, capacity) == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                        "string buffer");
        return 0;
    }
    list->stringCapacity = capacity;
    list->stringUsed = 0;
    if (JIXOsapiHeap_allocateArray(&list->entries, count, PRESProperty) == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                        "property buffer");
        return 0;
    }
    return 1;
}

/* Prints one property into the entry at index (note 1).
 * Returns: 1, or 0 (logged under context when the property names its
 * failure texts) when the name or the value does not print whole. */
int printProperty(PRESPropertyQosPolicy *list, uint32_t index, const SizeProperty &p,
                  const char *context)
{
    PRESProperty *entry = &list->entries[index];
    const int nameLength = static_cast<int>(std::strlen(p.name));
    entry->name = list->stringSpace + list->stringUsed;
    const int printed = JIXOsapiUtility_snprintf(
        entry->name, static_cast<int>(list->stringCapacity - list->stringUsed), "%s", p.name);
    if (printed < nameLength) {
        if (p.nameFailure != nullptr) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                            p.nameFailure);
        }
        return 0;
    }
    list->stringUsed += static_cast<uint32_t>(nameLength) + 1;
    entry->value = list->stringSpace + list->stringUsed;
    if (JIXOsapiUtility_snprintf(entry->value,
                                 static_cast<int>(list->stringCapacity - list->stringUsed),
                                 "%d", p.value) <= 0) {
        if (p.valueFailure != nullptr) {
            DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                            p.valueFailure);
        }
        return 0;
    }
    list->stringUsed += kValueSlot;
    entry->propagate = 0;
    return 1;
}

}  // namespace

int DISCBuiltin_isBuiltinTopicName(const char *name)
{
    if (name == nullptr) return 0;
    for (const char *builtin : DISC_BUILTIN_TOPIC_NAMES) {
        if (std::strcmp(name, builtin) == 0) return 1;
    }
    return 0;
}

int DISCBuiltin_createParticipantProperties(PRESPropertyQosPolicy *list,
                                            int32_t userDataMaxLength,
                                            int32_t propertyListMaxLength,
                                            int32_t propertyStringMaxLength,
                                            int32_t transportInfoListMaxLength,
                                            int32_t identityTokenLength,
                                            int32_t permissionsTokenLength)
{
    const SizeProperty properties[] = {
        {DISC_BUILTIN_USER_DATA_MAX_LENGTH, userDataMaxLength,
         "snprintf user data max length property name",
         "snprintf user data max length property value"},
        {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, propertyListMaxLength,
         "snprintf property list max length property name",
         "snprintf property list max length property value"},
        {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, propertyStringMaxLength,
         "snprintf property string max length property name",
         "snprintf property string max length property value"},
        {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, transportInfoListMaxLength,
         "snprintf transport info list max length property name",
         "snprintf transport info list max length property value"},
        {DISC_IDENTITY_TOKEN_LENGTH, identityTokenLength,
         "snprintf identity token length property name",
         "snprintf identity token length property value"},
        {DISC_PERMISSIONS_TOKEN_LENGTH, permissionsTokenLength,
         "snprintf permissions token length property name",
         "snprintf permissions token length property value"},
    };
    constexpr uint32_t count = sizeof properties / sizeof properties[0];
    if (!allocateList(list, kParticipantCapacity, count, kParticipantContext)) return 0;
    list->maximum = count;
    list->length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!printProperty(list, i, properties[i], kParticipantContext)) return 0;
        ++list->length;
    }
    return 1;
}

int DISCBuiltin_createEndpointProperties(PRESPropertyQosPolicy *list, int endpointKind,
                                         const DISCBuiltinEndpointPropertyLimits *limits)
{
    const DISCBuiltinEndpointPropertyLimits &l = *limits;
    /* Entries 1 to 7 are common; the lists part from entry 8 on. */
    const SizeProperty subscription[] = {
        {DISC_BUILTIN_USER_DATA_MAX_LENGTH, l.userDataMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, l.topicDataMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, l.groupDataMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_PARTITION_MAX_LENGTH, l.partitionMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, l.typeCodeMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, l.propertyListMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, l.propertyStringMaxLength, nullptr, nullptr},
        {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, l.contentFilterPropertyMaxLength, nullptr,
         nullptr},
        {DISC_BUILTIN_MAX_PARTITIONS, l.maxPartitions, nullptr, nullptr},
        {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, l.typeObjectMaxSerializedLength,
         nullptr, nullptr},
        {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD,
         l.serializedTypeObjectAllocationThreshold, nullptr, nullptr},
        {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, l.typeObjectMaxDeserializedLength,
         nullptr, nullptr},
        {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD,
         l.deserializedTypeObjectAllocationThreshold, nullptr, nullptr},
    };
    const SizeProperty publication[] = {
        subscription[0], subscription[1], subscription[2], subscription[3],
        subscription[4], subscription[5], subscription[6],
        {DISC_BUILTIN_MAX_PARTITIONS, l.maxPartitions, nullptr, nullptr},
        {DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH, l.locatorFilterSeqMaxLength, nullptr,
         nullptr},
        {DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH, l.locatorFilterExpMaxLength, nullptr,
         nullptr},
        subscription[9], subscription[10], subscription[11], subscription[12],
    };
    const SizeProperty *properties;
    uint32_t count;
    uint32_t capacity;
    if (endpointKind == DISC_BUILTIN_ENDPOINT_KIND_SUBSCRIPTION) {
        properties = subscription;
        count = sizeof subscription / sizeof subscription[0];
        capacity = kSubscriptionCapacity;
    } else if (endpointKind == DISC_BUILTIN_ENDPOINT_KIND_PUBLICATION) {
        properties = publication;
        count = sizeof publication / sizeof publication[0];
        capacity = kPublicationCapacity;
    } else {
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kEndpointContext, &JIX_LOG_ANY_FAILURE_s,
                        "Unknown endpoint type");
        return 0;
    }
    if (!allocateList(list, capacity, count, kEndpointContext)) return 0;
    list->maximum = count;
    list->length = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (!printProperty(list, i, properties[i], kEndpointContext)) return 0;
    }
    return 1;
}

void DISCBuiltin_deleteProperties(PRESPropertyQosPolicy *list)
{
    JIXOsapiHeap_freeString(list->stringSpace);
    list->stringSpace = nullptr;
    JIXOsapiHeap_freeArray(list->entries);
    list->entries = nullptr;
    list->maximum = 0;
    list->length = 0;
    list->stringCapacity = 0;
    list->stringUsed = 0;
}

int32_t DISCBuiltin_getSizePropertyValue(const PRESPropertyQosPolicy *list, const char *name)
{
    const char *text = PRESSequenceProperty_getValue(list, name);
    if (text == nullptr) return 0;
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

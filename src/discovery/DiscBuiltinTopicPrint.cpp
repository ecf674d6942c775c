/* The print operations of the three announcement samples: a heading (the
 * title, or an empty line), "NULL" for no sample, then every printed field
 * one level deeper through the value codecs' prints, in each plug-in's
 * order. Everything goes through the debug print. */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "discovery/DiscBuiltinImpl.h"

#include "cdr/CdrPrint.h"
#include "platform/Log.h"

#include <cstdio>

namespace {

/* The heading; returns false (after "NULL") when there is nothing more. */
bool heading(const void *sample, const void *body, const char *title, int indent)
{
    // The indent goes out before the title is tested, so a call without a title still produces an
    // indented line that ends at once.
    JIXCdrType_printIndent(indent);
    if (title != nullptr) {
        JIXLog_debug("%s:\n", title);
    } else {
        JIXLog_debug("\n");
    }
    // Both pointers count: a sample whose body is null prints as NULL just like a missing sample.
    // The three print operations rely on true meaning that sample and body may both be
    // dereferenced.
    if (sample != nullptr && body != nullptr) return true;
    // NULL stands at the indent of the title, not one level deeper like the fields.
    JIXCdrType_printIndent(indent);
    JIXLog_debug("NULL\n");
    return false;
}

/* The held locators of list under name, each labelled "name[ i]". */
void printLocators(const PRESLocatorQosPolicy &list, const char *name, int indent)
{
    // The preamble carries the list's name at the outer indent and the entries follow at indent +
    // 1, so an empty list shows as its preamble alone.
    JIXCdrType_printPreamble(&list, name, indent);
    // The count is held to the size of the locators array, because a count above it would send the
    // loop past the end. A count of PRES_LOCATOR_LIST_MAX + 3 prints PRES_LOCATOR_LIST_MAX
    // entries, and a zero or negative count prints none.
    const int32_t count = list.count < PRES_LOCATOR_LIST_MAX ? list.count : PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        char label[64];
        // The index is padded to two places so labels line up: entry 0 of unicastLocator becomes
        // "unicastLocator[ 0]" and entry 12 becomes "unicastLocator[12]". A label too long for the
        // buffer is cut at 63 characters and still ends in a NUL.
        std::snprintf(label, sizeof label, "%s[%2d]", name, i);
        JIXNetioLocator_print(&list.locators[i], label, indent + 1);
    }
}

// Prints a text member that may be null. The null pointer is replaced by a literal before the
// call, so the string printer gets a real string whether or not the sample's text buffer was set.
void printText(const char *text, const char *name, int indent)
{
    JIXCdrType_printString(text != nullptr ? text : "", name, indent);
}

/* The members both endpoint bodies print alike, from the reliability to
 * the latency budget (less the ones each places elsewhere). */
template <typename Body>
void printCommonQos(const Body *b, int i)
{
    // Instantiated for the publication and the subscription body, so these members must keep the
    // same names and types in both structures. Renaming one in a single body breaks the build
    // here, and a change of order here changes both outputs.
    DISCBuiltin_printOwnershipQosPolicy(&b->ownershipQosPolicy, "ownershipQosPolicy", i);
    DISCBuiltin_printPresentationQosPolicy(&b->presentationQosPolicy, "presentationQosPolicy", i);
    DISCBuiltin_printDestinationOrderQosPolicy(&b->destinationOrderQosPolicy,
                                               "destinationOrderQosPolicy", i);
    DISCBuiltin_printDeadlineQosPolicy(&b->deadlineQosPolicy, "deadlineQosPolicy", i);
    DISCBuiltin_printLatencyBudgetQosPolicy(&b->latencyBudgetQosPolicy, "latencyBudgetQosPolicy",
                                            i);
}

/* User, group and topic data and the partition. */
template <typename Body>
void printDataAndPartition(const Body *b, int i)
{
    // Kept apart from printCommonQos because the publication print puts the lifespan between the
    // two groups, while the subscription print runs them back to back.
    DISCBuiltin_printUserDataQosPolicy(&b->userDataQosPolicy, "userDataQosPolicy", i);
    DISCBuiltin_printGroupDataQosPolicy(&b->groupDataQosPolicy, "groupDataQosPolicy", i);
    DISCBuiltin_printTopicDataQosPolicy(&b->topicDataQosPolicy, "topicDataQosPolicy", i);
    DISCBuiltin_printPartitionQosPolicy(&b->partitionQosPolicy, "partitionQosPolicy", i);
}

/* Service, virtual GUID (and what comes between), versions. */
template <typename Body>
void printVersions(const Body *b, int i)
{
    // The participant print does not use this helper: its body spells the member ProductVersion
    // and it prints the product version much later than the two 16-bit values.
    JIXCdrType_printUnsignedShort(&b->protocolVersion, "protocolVersion", i);
    JIXCdrType_printUnsignedShort(&b->vendorId, "vendorId", i);
    DISCBuiltin_printProductVersion(&b->productVersion, "ProductVersion", i);
}

}  // namespace

// Prints a participant announcement. The GUID is read from the head and the other fields from the
// body behind its parameter pointer. The sample arrives as an untyped pointer, so the caller must
// pass a participant sample; nothing here can check that.
void DISCBuiltinTopicParticipantDataPluginSupport_print(const void *sample, const char *title,
                                                        int indent)
{
    const auto *head = static_cast<const DISCBuiltinTopicParticipantData *>(sample);
    // The conditional keeps the body pointer from being read through a null head. Past this line
    // head and head->parameter are both non-null, which the rest of the function needs.
    if (!heading(head, head != nullptr ? head->parameter : nullptr, title, indent)) return;
    const DISCBuiltinTopicParticipantParameter *b = head->parameter;
    const int i = indent + 1;
    MIGRtpsGuid_print(&head->guid, "guid", i);
    JIXCdrType_printLong(&b->domainId, "domainId", i);
    JIXCdrType_printUnsignedLong(&b->builtinEndpointMask, "built-in endpoint mask", i);
    JIXCdrType_printUnsignedShort(&b->protocolVersion, "protocolVersion", i);
    JIXCdrType_printUnsignedShort(&b->vendorId, "vendorId", i);
    // The four locator lists are passed as policies directly, whereas the endpoint prints reach
    // into unicastLocator.policy, where the policy sits beside an isDefault flag.
    printLocators(b->defaultUnicastLocator, "defaultUnicastLocator", i);
    printLocators(b->defaultMulticastLocator, "defaultMulticastLocator", i);
    printLocators(b->metatrafficUnicastLocator, "metatrafficUnicastLocator", i);
    printLocators(b->metatrafficMulticastLocator, "metatrafficMulticastLocator", i);
    // The number of keys printed is capped at the array's capacity for the same reason as the
    // locator count: the count is a plain field and may be larger than the array.
    const int32_t keys = b->managerKey.count < DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX
                             ? b->managerKey.count
                             : DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX;
    // The array printer is given the element size and the printer for one element. The two must
    // agree with the element type of keys, so a change of that type has to be made in both
    // arguments.
    JIXCdrType_printArray(b->managerKey.keys, keys, sizeof(uint32_t),
                          JIXCdrType_printUnsignedLong, "managerKey", i);
    JIXCdrType_printNtpTime(&b->leaseDuration, "leaseDuration", i);
    DISCBuiltin_printUserDataQosPolicy(&b->userDataQosPolicy, "userDataQosPolicy", i);
    DISCBuiltin_printPropertyQosPolicy(&b->PropertyQosPolicy, "PropertyQosPolicy", i);
    DISCBuiltin_printProductVersion(&b->ProductVersion, "ProductVersion", i);
    JIXCdrType_printEnum(&b->pluginPromiscuityKind, "pluginPromiscuityKind", i);
    DISCBuiltin_printEntityNameQosPolicy(&b->ParticipantName, "ParticipantName", i);
    DISCBuiltin_printTransportInfoSeq(&b->TransportInfoSeq, "TransportInfoSeq", i);
    JIXCdrType_printNtpTime(&b->reachabilityLeaseDuration, "reachabilityLeaseDuration", i);
    JIXCdrType_printUnsignedLong(&b->vendorBuiltinEndpointMask, "vendor built-in endpoint mask",
                                 i);
    DISCBuiltin_printServiceQosPolicy(&b->serviceQosPolicy, "serviceQosPolicy", i);
}

// Prints a publication announcement, with both GUIDs from the head and the rest from the body. The
// locator filter, the TypeObject and the security attributes have no line here although the
// publication compare looks at them, so two samples can print alike and still compare as
// different.
void DISCBuiltinTopicPublicationDataPluginSupport_print(const void *sample, const char *title,
                                                        int indent)
{
    const auto *head = static_cast<const DISCBuiltinTopicPublicationData *>(sample);
    if (!heading(head, head != nullptr ? head->parameter : nullptr, title, indent)) return;
    const DISCBuiltinTopicPublicationParameter *b = head->parameter;
    const int i = indent + 1;
    MIGRtpsGuid_print(&head->guid, "guid", i);
    MIGRtpsGuid_print(&head->participantGuid, "participant guid", i);
    printLocators(b->unicastLocator.policy, "unicastLocator", i);
    printText(b->topic, "topic", i);
    printText(b->typeName, "type", i);
    DISCBuiltin_printReliabilityQosPolicy(&b->reliabilityQosPolicy, "reliabilityQosPolicy", i);
    // The boolean printer takes the value itself, unlike the neighbouring printers, which take the
    // member's address.
    DISCBuiltin_printBooleanWord(b->expectsAck, "expectsAck", i);
    JIXCdrType_printLong(&b->sendQueueSize, "sendQueueSize", i);
    JIXCdrType_printLong(&b->strength, "strength", i);
    JIXCdrType_printNtpTime(&b->persistence, "persistence", i);
    DISCBuiltin_printLivelinessQosPolicy(&b->livelinessQosPolicy, "livelinessQosPolicy", i);
    DISCBuiltin_printDurabilityQosPolicy(&b->durabilityQosPolicy, "durabilityQosPolicy", i);
    DISCBuiltin_printDurabilityServiceQosPolicy(&b->durabilityServiceQosPolicy,
                                                "durabilityServiceQosPolicy", i);
    printCommonQos(b, i);
    // The lifespan belongs to publications alone, so it stands between the two shared groups
    // instead of inside one of them.
    DISCBuiltin_printLifespanQosPolicy(&b->lifespanQosPolicy, "lifespanQosPolicy", i);
    printDataAndPartition(b, i);
    DISCBuiltin_printObjectId(&b->groupOid, "groupObjectID", i);
    DISCBuiltin_printPropertyQosPolicy(&b->propertyQosPolicy, "propertyQosPolicy", i);
    JIXCdrType_printLong(&b->maxSampleSerializedSize, "maxSampleSerializedSize", i);
    DISCBuiltin_printServiceQosPolicy(&b->serviceQosPolicy, "serviceQosPolicy", i);
    MIGRtpsGuid_print(&b->virtualGuid, "virtualGuid", i);
    MIGRtpsGuid_print(&b->groupVirtualGuid, "groupVirtualGuid", i);
    printVersions(b, i);
    DISCBuiltin_printBooleanWord(b->disableAcks, "disablePositiveAcks", i);
    DISCBuiltin_printEntityNameQosPolicy(&b->publicationName, "PublicationName", i);
}

// Prints a subscription announcement along the same path as the publication one. It differs in the
// multicast locators, the receive queue and minimum separation, the content filter and the expects
// flags at the end.
void DISCBuiltinTopicSubscriptionDataPluginSupport_print(const void *sample, const char *title,
                                                         int indent)
{
    const auto *head = static_cast<const DISCBuiltinTopicSubscriptionData *>(sample);
    if (!heading(head, head != nullptr ? head->parameter : nullptr, title, indent)) return;
    const DISCBuiltinTopicSubscriptionParameter *b = head->parameter;
    const int i = indent + 1;
    MIGRtpsGuid_print(&head->guid, "guid", i);
    MIGRtpsGuid_print(&head->participantGuid, "participant guid", i);
    printLocators(b->unicastLocator.policy, "unicastLocator", i);
    printLocators(b->multicastLocator, "multicastLocator", i);
    printText(b->topic, "topic", i);
    printText(b->typeName, "type", i);
    DISCBuiltin_printReliabilityQosPolicy(&b->reliabilityQosPolicy, "reliabilityQosPolicy", i);
    JIXCdrType_printLong(&b->recvQueueSize, "recvQueueSize", i);
    JIXCdrType_printNtpTime(&b->minimumSeparation, "minimumSeparation", i);
    DISCBuiltin_printLivelinessQosPolicy(&b->livelinessQosPolicy, "livelinessQosPolicy", i);
    DISCBuiltin_printDurabilityQosPolicy(&b->durabilityQosPolicy, "durabilityQosPolicy", i);
    // The two shared groups follow each other directly here, since the subscription print has no
    // lifespan line to put between them.
    printCommonQos(b, i);
    printDataAndPartition(b, i);
    DISCBuiltin_printContentFilterProperty(&b->contentFilterProperty, "content filter property",
                                           i);
    DISCBuiltin_printObjectId(&b->groupOid, "groupObjectID", i);
    DISCBuiltin_printPropertyQosPolicy(&b->propertyQosPolicy, "propertyQosPolicy", i);
    DISCBuiltin_printServiceQosPolicy(&b->serviceQosPolicy, "serviceQosPolicy", i);
    MIGRtpsGuid_print(&b->virtualGuid, "virtualGuid", i);
    printVersions(b, i);
    DISCBuiltin_printBooleanWord(b->expectsInlineQos, "expectsInlineQos", i);
    DISCBuiltin_printBooleanWord(b->disableAcks, "disablePositiveAcks", i);
    DISCBuiltin_printBooleanWord(b->expectsVirtualHB, "expectsVirtualHB", i);
    DISCBuiltin_printEntityNameQosPolicy(&b->subscriptionName, "SubscriptionName", i);
}

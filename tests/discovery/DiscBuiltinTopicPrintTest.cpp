/* The prints of the three announcement samples: the heading with and
 * without a title, "NULL" without a sample or body, and every label in
 * the order of its plug-in. */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Glues the captured debug lines together with nothing between them, so a heading or label can be
// looked up in the text however many log calls produced it.
std::string joined(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.debugLines()) text += line;
    return text;
}

/* Expects each label as "label" followed by ':' in text, in order. */
void expectInOrder(const std::string &text, const std::vector<const char *> &labels)
{
    // Each label is searched from the place of the one before it. "guid:" also matches the tail of
    // "participant guid:"; were the plain guid missing, that tail would be taken for it, and the
    // search for "participant guid:" from one character further on would fail.
    size_t at = 0;
    for (const char *label : labels) {
        const size_t found = text.find(std::string(label) + ":", at);
        // A failed ASSERT returns from this helper alone, so the caller goes on with the next
        // sample.
        ASSERT_NE(found, std::string::npos) << label << " after offset " << at << "\n" << text;
        at = found + 1;
    }
}

TEST(DiscBuiltinTopicPrint, HeadingsAndLabelsInOrder)
{
    // The participant's body is a local attached by hand, so nothing has to be released for it.
    // The other two samples get their bodies from initializeData_ex and need the finalizeData_ex
    // calls at the end.
    DISCBuiltinTopicParticipantParameter participantBody = {};
    DISCBuiltinTopicParticipantData participant = {};
    participant.parameter = &participantBody;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&participant);
    // One locator makes the print go into the list; the expected label "defaultUnicastLocator[
    // 0]", right after the list's own label, depends on it.
    participantBody.defaultUnicastLocator.count = 1;
    participantBody.defaultUnicastLocator.locators[0].kind = 1;
    participantBody.managerKey.count = 1;
    DISCBuiltinTopicPublicationData publication = {};
    ASSERT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&publication, 1), 1);
    DISCBuiltinTopicSubscriptionData subscription = {};
    ASSERT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&subscription, 1), 1);

    using Print = std::function<void(const void *, const char *, int)>;
    // One row for each print. The three functions share a signature with an untyped sample, so a
    // row must pair a function with a sample of its own type; the compiler does not check this.
    struct Case {
        const char *name;
        Print print;
        const void *sample;
        std::vector<const char *> labels;
    };
    const Case cases[] = {
        {"participant", DISCBuiltinTopicParticipantDataPluginSupport_print, &participant,
         {"guid", "domainId", "built-in endpoint mask", "protocolVersion", "vendorId",
          "defaultUnicastLocator", "defaultUnicastLocator[ 0]", "defaultMulticastLocator",
          "metatrafficUnicastLocator", "metatrafficMulticastLocator", "managerKey",
          "leaseDuration", "userDataQosPolicy", "PropertyQosPolicy", "ProductVersion",
          "pluginPromiscuityKind", "ParticipantName", "TransportInfoSeq",
          "reachabilityLeaseDuration", "vendor built-in endpoint mask", "serviceQosPolicy"}},
        {"publication", DISCBuiltinTopicPublicationDataPluginSupport_print, &publication,
         {"guid", "participant guid", "unicastLocator", "topic", "type", "reliabilityQosPolicy",
          "expectsAck", "sendQueueSize", "strength", "persistence", "livelinessQosPolicy",
          "durabilityQosPolicy", "durabilityServiceQosPolicy", "ownershipQosPolicy",
          "presentationQosPolicy", "destinationOrderQosPolicy", "deadlineQosPolicy",
          "latencyBudgetQosPolicy", "lifespanQosPolicy", "userDataQosPolicy",
          "groupDataQosPolicy", "topicDataQosPolicy", "partitionQosPolicy", "groupObjectID",
          "propertyQosPolicy", "maxSampleSerializedSize", "serviceQosPolicy", "virtualGuid",
          "groupVirtualGuid", "protocolVersion", "vendorId", "ProductVersion",
          "disablePositiveAcks", "PublicationName"}},
        {"subscription", DISCBuiltinTopicSubscriptionDataPluginSupport_print, &subscription,
         {"guid", "participant guid", "unicastLocator", "multicastLocator", "topic", "type",
          "reliabilityQosPolicy", "recvQueueSize", "minimumSeparation", "livelinessQosPolicy",
          "durabilityQosPolicy", "ownershipQosPolicy", "presentationQosPolicy",
          "destinationOrderQosPolicy", "deadlineQosPolicy", "latencyBudgetQosPolicy",
          "userDataQosPolicy", "groupDataQosPolicy", "topicDataQosPolicy", "partitionQosPolicy",
          "content filter property", "groupObjectID", "propertyQosPolicy", "serviceQosPolicy",
          "virtualGuid", "protocolVersion", "vendorId", "ProductVersion", "expectsInlineQos",
          "disablePositiveAcks", "expectsVirtualHB", "SubscriptionName"}},
    };
    for (const Case &c : cases) {
        {
            // A capture for each print, so the exact comparison sees nothing of the print before
            // it.
            LogCapture log;
            c.print(nullptr, "title", 0);
            EXPECT_EQ(joined(log), "title:\nNULL\n") << c.name;
        }
        {
            LogCapture log;
            c.print(c.sample, nullptr, 1);
            const std::string text = joined(log);
            // Without a title the heading is only the indentation and a newline. One level is
            // three spaces, so at level 1 the heading has three and the fields, one level below,
            // have six before "guid:".
            EXPECT_EQ(text.substr(0, 4), "   \n") << c.name;
            expectInOrder(text, c.labels);
            EXPECT_NE(text.find("      guid:"), std::string::npos) << "one level deeper";
        }
    }
    DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&publication, 1);
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&subscription, 1);
}

}  // namespace

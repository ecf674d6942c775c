/* The print operations of the fixed-size policy codecs: a preamble with the
 * value's name, then one labelled line per member one level deeper. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"

#include "cdr/CdrPrint.h"
#include "platform/Log.h"

void DISCBuiltin_printBooleanWord(int32_t word, const char *name, int indent)
{
    const uint8_t octet = word != 0 ? 1 : 0;
    JIXCdrType_printBoolean(&octet, name, indent);
}

void DISCBuiltin_printDurabilityQosPolicy(const PRESDurabilityQosPolicy *value,
                                          const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->kind, "kind", indent + 1);
    JIXCdrType_printPreamble(value, name, indent);
    DISCBuiltin_printBooleanWord(value->directCommunication, "direct_communication",
                                 indent + 1);
}

void DISCBuiltin_printHistoryQosPolicy(const PRESHistoryQosPolicy *value, const char *name,
                                       int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printEnum(&value->kind, "kind", indent + 1);
    JIXCdrType_printLong(&value->depth, "depth", indent + 1);
}

void DISCBuiltin_printResourceLimitsQosPolicy(const PRESResourceLimitsQosPolicy *value,
                                              const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printLong(&value->maxSamples, "maxSamples", indent + 1);
    JIXCdrType_printLong(&value->maxInstances, "maxInstances", indent + 1);
    JIXCdrType_printLong(&value->maxSamplesPerInstance, "maxSamplesPerInstance", indent + 1);
}

void DISCBuiltin_printDurabilityServiceQosPolicy(const PRESDurabilityServiceQosPolicy *value,
                                                 const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printNtpTime(&value->serviceCleanupDelay, "serviceCleanupDelay", indent + 1);
    DISCBuiltin_printHistoryQosPolicy(&value->history, "history", indent + 1);
    DISCBuiltin_printResourceLimitsQosPolicy(&value->resourceLimits, "resourceLimits",
                                             indent + 1);
}

void DISCBuiltin_printOwnershipQosPolicy(const PRESOwnershipQosPolicy *value,
                                         const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->kind, "kind", indent + 1);
}

void DISCBuiltin_printDestinationOrderQosPolicy(const PRESDestinationOrderQosPolicy *value,
                                                const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->kind, "kind", indent + 1);
}

void DISCBuiltin_printPresentationQosPolicy(const PRESPresentationQosPolicy *value,
                                            const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->accessScope, "accessScope", indent + 1);
    DISCBuiltin_printBooleanWord(value->coherentAccess, "coherentAccess", indent + 1);
    DISCBuiltin_printBooleanWord(value->orderedAccess, "orderedAccess", indent + 1);
}

void DISCBuiltin_printServiceQosPolicy(const PRESServiceQosPolicy *value, const char *name,
                                       int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->kind, "kind", indent + 1);
}

void DISCBuiltin_printProductVersion(const PRESProductVersion *value, const char *name,
                                     int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printChar(&value->major, "major", indent + 1);
    JIXCdrType_printChar(&value->minor, "minor", indent + 1);
    JIXCdrType_printChar(&value->release, "release", indent + 1);
    JIXCdrType_printChar(&value->revision, "revision", indent + 1);
}

void DISCBuiltin_printObjectId(const uint32_t *value, const char *name, int indent)
{
    if (JIXCdrType_printPrimitivePreamble(value, name, indent) == nullptr) return;
    JIXLog_debug("%lx\n", static_cast<unsigned long>(*value));
}

void DISCBuiltin_printLifespanQosPolicy(const PRESLifespanQosPolicy *value, const char *name,
                                        int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printNtpTime(&value->duration, "duration", indent + 1);
}

void DISCBuiltin_printLatencyBudgetQosPolicy(const PRESLatencyBudgetQosPolicy *value,
                                             const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printNtpTime(&value->duration, "duration", indent + 1);
}

void DISCBuiltin_printDeadlineQosPolicy(const PRESDeadlineQosPolicy *value, const char *name,
                                        int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printNtpTime(&value->period, "deadlinePeriod", indent + 1);
}

void DISCBuiltin_printLivelinessQosPolicy(const PRESLivelinessQosPolicy *value,
                                          const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&value->kind, "kind", indent + 1);
    JIXCdrType_printNtpTime(&value->leaseDuration, "leaseDuration", indent + 1);
    JIXCdrType_printLong(&value->assertionsPerLeaseDuration, "assertionsPerLeaseDuration",
                         indent + 1);
}

void DISCBuiltin_printReliabilityQosPolicy(const PRESReliabilityQosPolicy *value,
                                           const char *name, int indent)
{
    if (JIXCdrType_printPreamble(value, name, indent) == nullptr) return;
    JIXCdrType_printEnum(&value->kind, "kind", indent + 1);
    JIXCdrType_printNtpTime(&value->maxBlockingTime, "maxBlockingTime", indent + 1);
    JIXCdrType_printEnum(&value->acknowledgmentKind, "acknowledgment_kind", indent + 1);
}

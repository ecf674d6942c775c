/* PsServiceDiscoveryGroup: the members of a local endpoint's discovery
 * property that belong to its topic and its group (topic data, group
 * data, partition), for the writer's and the reader's copy-out
 * (PsServiceEndpointSettings.h).
 *
 * Design note: topic data and group data are handed on shallow, as the
 * names and user data are: the announcement made from the property is
 * written before the caller leaves the records. The partition is kept as
 * a reference into the partition table, so its names are copied out into
 * a buffer of the service's maximum, which the caller returns. */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServicePartition.h"

#include "platform/Heap.h"

namespace {

const char *const CONTEXT = "PRESPsService_fillGroupDiscovery";

}  // namespace

int PRESPsService_fillGroupDiscovery(PRESPsService *service, const PRESPsServiceGroupCommon *group,
                                     const REDAWeakReference *topic, PRESSequenceOctet *topicData,
                                     PRESSequenceOctet *groupData,
                                     PRESPartitionQosPolicy *partition, REDAWorker *worker)
{
    *topicData = {0, 0, nullptr};
    *groupData = {0, 0, nullptr};
    *partition = {0, 0, nullptr};
    if (!PRESParticipant_getTopicDataFromLocalTopic(service->participant, topicData, topic,
                                                    worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "topic data");
        return 0;
    }
    if (group == nullptr) return 1;
    *groupData = group->groupData;
    if (PRESPsService_isPartitionReferenceAbsent(&group->partition)) return 1;
    /* the names and their NUL, which the copy wants room beyond */
    const int64_t size = static_cast<int64_t>(service->maxPartitionCumulativeCharacters) + 2;
    char *buffer = nullptr;
    if (size > INT32_MAX || !JIXOsapiHeap_allocateArray(&buffer, size, char)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "allocate partition");
        return 0;
    }
    partition->buffer = buffer;
    partition->maximum = static_cast<uint32_t>(size);
    if (!PRESPsService_copyPartitionToProperty(service, partition, &group->partition, worker)) {
        PRESPsService_finalizeGroupDiscovery(partition);
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "partition");
        return 0;
    }
    return 1;
}

void PRESPsService_finalizeGroupDiscovery(PRESPartitionQosPolicy *partition)
{
    if (partition->buffer != nullptr) JIXOsapiHeap_freeArray(partition->buffer);
    *partition = {0, 0, nullptr};
}

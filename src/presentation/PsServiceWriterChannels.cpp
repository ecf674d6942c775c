/* PsServiceWriterChannels: the channel filters of a multi-channel writer,
 * compiled at enabling for its history driver, which evaluates them to put
 * each sample into the sessions of the channels whose filter it passes,
 * and the priority each channel's session is sent at.
 *
 * Design notes.
 * 1. Each channel's expression is compiled like a topic query's filter:
 *    under the locator filters' filter name (the SQL filter when it has
 *    none), into a policy of the writer's type, from a packed property
 *    the policy may point into. An empty expression takes every sample.
 * 2. The channels are not cached per instance (flag 0): every write is
 *    evaluated on every channel, since a channel's expression may read
 *    any member, not only the key.
 * 3. A channel whose expression does not compile fails the enabling: a
 *    writer that cannot route its samples to its channels is refused
 *    rather than sending every sample on channel 0.
 * 4. Each channel filter holds a use of its filter type until it is
 *    freed, so the type cannot be unregistered (and its filter object
 *    freed) while the writer still evaluates and finally finalizes it. */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/ContentFilterType.h"
#include "presentation/ContentFilteredTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

const char *const CONTEXT = "PRESPsService_makeWriterChannelFilters";

/* The channel's expression as text: NULL when it has none (or none
 * terminated within its length). */
char *expressionOf(const PRESLocatorFilterChannel &channel)
{
    const PRESSequenceOctet &e = channel.filterExpression;
    if (e.octets == nullptr || e.length == 0 || e.octets[0] == '\0') return nullptr;
    if (std::memchr(e.octets, '\0', e.length) == nullptr) return nullptr;
    return reinterpret_cast<char *>(e.octets);
}

}  // namespace

int PRESPsService_makeWriterChannelFilters(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                           REDAWorker *worker)
{
    PRESPsServiceWriterEnabled &e = rw->enabled;
    const PRESLocatorFilterQosProperty *filters = rw->link.locatorFilter;
    const int32_t n = e.channelCount;
    if (n <= 0) return 1;
    if (filters == nullptr || filters->channels == nullptr ||
        static_cast<int32_t>(filters->length) < n) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "channel filters");
        return 0;
    }
    PRESPsService_freeWriterChannelFilters(service, rw, worker);
    JIXOsapiHeap_allocateArray(&e.historyChannels, n, PRESWriterHistoryDriverChannel);
    JIXOsapiHeap_allocateArray(&e.historyChannelFlags, n, int32_t);
    JIXOsapiHeap_allocateArray(&e.channelPolicies, n, PRESContentFilterPolicy);
    JIXOsapiHeap_allocateArray(&e.channelProperties, n, char *);
    if (e.historyChannels == nullptr || e.historyChannelFlags == nullptr ||
        e.channelPolicies == nullptr || e.channelProperties == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "channel filters");
        PRESPsService_freeWriterChannelFilters(service, rw, worker);
        return 0;
    }
    std::memset(e.historyChannels, 0, sizeof *e.historyChannels * static_cast<size_t>(n));
    std::memset(e.historyChannelFlags, 0, sizeof *e.historyChannelFlags * static_cast<size_t>(n));
    std::memset(e.channelPolicies, 0, sizeof *e.channelPolicies * static_cast<size_t>(n));
    std::memset(e.channelProperties, 0, sizeof *e.channelProperties * static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName =
            filters->filterName[0] != '\0' ? const_cast<char *>(filters->filterName) : nullptr;
        selection.filterExpression = expressionOf(filters->channels[j]);
        int reason = 0;
        if (!PRESPsWriter_createContentFilterPolicyFromTopicQuery(
                service, rw, &reason, &e.channelPolicies[j], &e.channelProperties[j], &selection,
                worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "compile channel filter");
            PRESPsService_freeWriterChannelFilters(service, rw, worker);
            return 0;
        }
        /* design note 4 */
        PRESContentFilterPolicy &policy = e.channelPolicies[j];
        if (policy.doFilter && !PRESParticipant_updateReferenceCountContentFilterType(
                                   service->participant, &policy.filterTypeWR, 1, worker)) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
            policy.doFilter = 0; /* no use to give back */
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "updateReferenceCountContentFilterType");
            PRESPsService_freeWriterChannelFilters(service, rw, worker);
            return 0;
        }
        PRESWriterHistoryDriverChannel &c = e.historyChannels[j];
        c.takesEverySample = e.channelPolicies[j].doFilter ? 0 : 1;
        if (!c.takesEverySample && !PRESPsWriter_fillHistoryFilter(&c.filter, &e.channelPolicies[j])) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "channel filter without an evaluate operation");
            PRESPsService_freeWriterChannelFilters(service, rw, worker);
            return 0;
        }
        c.keyOnly = 0; /* design note 2 */
        c.evaluateWithoutSample = 0;
    }
    return 1;
}

void PRESPsService_freeWriterChannelFilters(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                            REDAWorker *worker)
{
    PRESPsServiceWriterEnabled &e = rw->enabled;
    for (int32_t j = 0; e.channelPolicies != nullptr && j < e.channelCount; ++j) {
        PRESContentFilterPolicy &policy = e.channelPolicies[j];
        if (policy.doFilter) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
            PRESParticipant_updateReferenceCountContentFilterType(
                service->participant, &policy.filterTypeWR, -1, worker); /* design note 4 */
        }
        if (e.channelProperties != nullptr && e.channelProperties[j] != nullptr) {
            JIXOsapiHeap_freeBufferNotAligned(e.channelProperties[j]);
        }
    }
    if (e.historyChannels != nullptr) JIXOsapiHeap_freeArray(e.historyChannels);
    if (e.historyChannelFlags != nullptr) JIXOsapiHeap_freeArray(e.historyChannelFlags);
    if (e.channelPolicies != nullptr) JIXOsapiHeap_freeArray(e.channelPolicies);
    if (e.channelProperties != nullptr) JIXOsapiHeap_freeArray(e.channelProperties);
    e.historyChannels = nullptr;
    e.historyChannelFlags = nullptr;
    e.channelPolicies = nullptr;
    e.channelProperties = nullptr;
}

int32_t PRESPsService_writerSessionPriority(const PRESPsServiceWriterRW *rw, int32_t session)
{
    const PRESLocatorFilterQosProperty *channels = rw->link.locatorFilter;
    if (channels != nullptr && session >= 0 && static_cast<uint32_t>(session) < channels->length &&
        channels->channels != nullptr && channels->channels[session].priority != 0) {
        return channels->channels[session].priority;
    }
    return rw->qos.publishPriority;
}

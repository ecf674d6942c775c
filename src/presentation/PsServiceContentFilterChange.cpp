/* PsServiceContentFilterChange: a running reader's new content filter (the
 * notifyOfContentFilterPolicyChange slot, PsServiceEndpoint.h).
 *
 * Design notes.
 * 1. The compiled filter reaches the reader's queue first, before any
 *    property work: from the next sample on the queue applies it, even
 *    when a later step fails.
 * 2. Both buffers are the record's from the first change on (reused by
 *    later changes); a property the filter-property buffer cannot hold
 *    leaves the record with none (the buffer kept, no strings, no
 *    parameters, length 0) with a warning and the change goes on: what a
 *    failed copy leaves is undefined, and neither the previous filter nor
 *    a part of the new one is announced, so that peers send everything and
 *    the reader's queue filters alone.
 * 3. Only an enabled reader tells others, and not one of kinds 0x3C and
 *    0x3D: with bit 0 of its registration mask the modify event re-evaluates
 *    its matches on the event thread; the configuration listener gets the
 *    reader's whole description (discovery announces it again), and a
 *    reader the service's own remote tables hold is asserted there again,
 *    so that the participant's writers filter for it. The description is
 *    built with the reader's record and its subscriber's open, the others
 *    are told once both are closed. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSelfAssertion.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_notifyOfContentFilterPolicyChange";
constexpr int READER_SLOT = 1;
constexpr const char *PROPERTY_BUFFER = "content filtered property data";

void logWarning(const JIXLogMessageRecord *record, const char *text)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT, record, text);
}

/* Step 4 (design note 1). Returns: false (logged). */
bool installPolicy(PRESPsService *s, PRESPsServiceReaderRW *rw, const PRESContentFilterPolicy *policy)
{
    if (policy == nullptr) return true;
    if (rw->filterPolicyBuffer == nullptr) {
        rw->filterPolicyBuffer =
            s->readerContentFilterPolicyPool != nullptr
                ? static_cast<PRESContentFilterPolicy *>(
                      REDAFastBufferPool_getBuffer(s->readerContentFilterPolicyPool))
                : nullptr;
        if (rw->filterPolicyBuffer == nullptr) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_READER);
            return false;
        }
    }
    *rw->filterPolicyBuffer = *policy;
    rw->contentFilterPolicy = rw->filterPolicyBuffer;
    if (rw->queue != nullptr) {
        if (PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId)) {
            PRESPsReaderQueue_setContentFilterPolicy(static_cast<PRESPsReaderQueue *>(rw->queue),
                                                     rw->filterPolicyBuffer);
        } else {
            PRESCstReaderCollator_setContentFilterPolicy(
                static_cast<PRESCstReaderCollator *>(rw->queue), rw->filterPolicyBuffer);
        }
    }
    return true;
}

/* Step 5 (design note 2). Returns: false (logged). */
bool storeProperty(PRESPsService *s, PRESPsServiceReaderRW *rw,
                   const PRESContentFilterProperty *property)
{
    if (property == nullptr) return true;
    PRESContentFilterProperty &held = rw->contentFilterProperty;
    if (held.buffer == nullptr) {
        REDAFastBufferPool *pool = s->readerFilterPropertyPool;
        char *buffer = pool != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool))
                                       : nullptr;
        if (buffer == nullptr) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, PROPERTY_BUFFER);
            return false;
        }
        std::memset(&held, 0, sizeof held);
        held.buffer = buffer;
        held.maximum = REDAFastBufferPool_getBufferSize(pool);
    }
    if (!PRESParticipant_copyContentFilterProperty(&held, property)) {
        PRESContentFilterProperty_finalize(&held); /* packed: the buffer stays */
        held.totalLength = 0;
        logWarning(&PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                   "content filtered property data. Inconsistent contentfilter_property_max_length");
    }
    return true;
}

}  // namespace

int PRESPsService_notifyOfContentFilterPolicyChange(PRESService *service, PRESPsReader *reader,
                                                    int32_t, const PRESContentFilterPolicy *policy,
                                                    const PRESContentFilterProperty *property,
                                                    REDAWorker *worker)
{
    auto *s = reinterpret_cast<PRESPsService *>(service);
    if (s == nullptr || reader == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 1, 2 */
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        PRESPsService_openRecordOnFrame(frame, s->readerCursor[READER_SLOT], &reader->selfWR,
                                        PRES_PS_SERVICE_TABLE_NAME_READER, &cursor));
    if (rw == nullptr) return 0;
    /* 3 */
    if (PRESPsService_isDestroyedState(rw->reader.state)) return 1;
    /* 4, 5 */
    if (!installPolicy(s, rw, policy) || !storeProperty(s, rw, property)) return 0;
    /* 6 */
    if (rw->reader.state != PRES_PS_ENTITY_STATE_ENABLED) return 1;
    const uint32_t kindOctet = rw->reader.guid.objectId & 0xffu;
    if (kindOctet == 0x3c || kindOctet == 0x3d) return 1;
    /* 7: the reader's whole description, as enabling builds it, and its
     * remote form when the service's remote tables hold it too */
    const REDAWeakReference record = rw->reader.selfWR;
    const uint32_t mask = rw->serviceRegistrationMask;
    PRESPsServiceEndpointNotice notice;
    notice.guid = rw->reader.guid;
    notice.securityAttributes = static_cast<uint32_t>(rw->qos.securityAttributes.words[0]);
    {
        REDACursorFrameOf<1> groupFrame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
        const PRESPsServiceGroupCommon *group =
            rw->reader.group != nullptr
                ? PRESPsService_openGroupCommonOnFrame(groupFrame, s, false,
                                                       rw->reader.group->selfWR)
                : nullptr;
        notice.described = group != nullptr &&
                           PRESPsService_fillReaderDiscoveryProperty(
                               &notice.readerProperty, s->participant, rw, cursor,
                               notice.topicName, static_cast<int32_t>(sizeof notice.topicName),
                               notice.typeName, static_cast<int32_t>(sizeof notice.typeName),
                               worker, group);
        if (!notice.described) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyToProperty");
            return 0;
        }
        PRESPsService_completeReaderNotice(&notice, rw);
    }
    /* 8 (design note 3) */
    REDACursor_finishReadWriteArea(cursor);
    if (mask & 0x1u) PRESPsService_postModifyLocalEndpointEvent(s, record, kindOctet, CONTEXT);
    PRESPsService_tellEndpoint(s, notice, true, CONTEXT, worker);
    return 1;
}

/* PsServiceLinkWriterChannels: a linked pair's channels with the writer
 * services (PsServiceLink.h, PsServiceLinkWriterImpl.h): registering the
 * pair on each channel its filter passes, withdrawing a channel, the
 * refresh of a pair for a changed remote reader, what follows the
 * registrations (the writer service's reader record in the match and the
 * filtered record) and the writer's list of unfiltered matches. The
 * design notes are PsServiceLinkWriter.cpp's (2, 3, 9 and 10 are this
 * file's). */
#include "presentation/PsServiceLinkWriterImpl.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointProtection.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/CursorFrame.h"
#include "reliability/AnonWriterService.h"
#include "rtps/RtpsWire.h"

#include <cstring>

using namespace jix_link_writer;

namespace {

/* A channel the pair's channel results leave out, which the registration
 * passes over. */
bool skipsChannel(const PRESPsServiceMatchingRW *m, int filterAnswer, int32_t j)
{
    const PRESPsServiceLocatorFilterMatchStatus &status = m->locatorFilterMatchStatus;
    return filterAnswer != PRES_PS_SERVICE_FILTER_NO_CHANNELS && j < status.length &&
           status.entries != nullptr && status.entries[j].matches == 0;
}

}  // namespace

namespace jix_link_writer {

/* Step 14. A link again that fails part-way withdraws the channels it
 * registered and leaves the service mask as it found it: the record stays
 * compatible but unmatched, and the next change links it again with the
 * channel results of that moment, which may leave some of those channels
 * out; nothing would withdraw them then, nor the pair's removal, which
 * withdraws the channels of its results. Returns: false when the
 * operation fails. */
bool WriterPass::registerChannels(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m,
                                  int filterAnswer, int *lastExisted,
                                  REDAWeakReference *lastReader)
{
    const uint32_t maskBefore = m->serviceMask;
    int32_t reached = 0;
    bool reachedAsserted = false;
    if (registerEachChannel(w, m, filterAnswer, lastExisted, lastReader, &reached,
                            &reachedAsserted)) {
        return true;
    }
    if (!relink_) return false;
    for (int32_t j = 0; j < reached; ++j) {
        if (!skipsChannel(m, filterAnswer, j)) withdrawChannel(w, m, j);
    }
    /* the failing channel's writer service took the reader, its history
     * did not */
    if (reachedAsserted) withdrawChannel(w, m, reached, false);
    PRESPsService_storeRecordField(&m->serviceMask, maskBefore);
    return false;
}

/* The channels of step 14 in order. OUT: reached, the channel being
 * registered when it failed (the channel count when done), and
 * reachedAsserted, whether that channel's writer service had taken the
 * reader. Returns: false when the operation fails. */
bool WriterPass::registerEachChannel(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m,
                                     int filterAnswer, int *lastExisted,
                                     REDAWeakReference *lastReader, int32_t *reached,
                                     bool *reachedAsserted)
{
    const PRESLocatorFilterQosProperty *filter = w->link.locatorFilter;
    const int32_t filterCount = filter != nullptr ? static_cast<int32_t>(filter->length) : 0;
    const int32_t channels = w->sessions.count > 0 ? w->sessions.count : 1;
    const PRESPsServiceWriterQos &q = w->qos;
    delegated_ = w->enabled.properties.delegateReliability &&
                 (r_.ro->durability.kind == 2 || r_.ro->durability.kind == 3) &&
                 r_.ro->serviceKind != 1 && q.serviceKind != 1;
    const bool readerReliable = r_.ro->reliable != 0;
    for (int32_t j = 0; j < channels; ++j) {
        *reached = j;
        *reachedAsserted = false;
        if (skipsChannel(m, filterAnswer, j)) {
            /* a refreshed pair without results before was registered on
             * every channel (no filter, or one of another class) */
            const bool wasRegistered =
                previous_ != nullptr
                    ? j >= previous_->length || previous_->entries[j].matches != 0
                    : refresh_;
            if (wasRegistered) {
                withdrawChannel(w, m, j);
                lastWithdrawn_ = j == channels - 1;
            }
            continue;
        }
        r_.lists.formChannel(filterAnswer == PRES_PS_SERVICE_FILTER_NO_CHANNELS || filter == nullptr ||
                                     j >= filterCount
                                 ? nullptr
                                 : &filter->channels[j].locators);
        int32_t shm = 0;
        if (!PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
                s_->participant, &shm, &r_.guid, worker_)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s,
                       "getLocalOrRemoteParticipantShmemTransportCompatibility");
            return false;
        }
        const bool askReference = !(filter != nullptr && j >= filterCount + 1);
        REDAWeakReference *out = askReference ? lastReader : nullptr;
        const COMMENDRemoteReaderInfo info = readerInfoOf(matchWR_, j);
        const uint32_t localOid = PRESPsServiceMatchKey_channelOid(key_.localOid, j);
        const PRESPsServiceWriterSessionRegistration &reg = w->sessions.registration[j];
        if (q.reliable && readerReliable && !delegated_) {
            r_.sr.firstChoiceLocatorList = &r_.lists.channel;
            r_.sr.keepLocalUdpLocators = shm;
            r_.sr.mustBeProtected =
                PRESPsService_remoteSubmessagesProtected(s_->participant, r_.guid.objectId,
                                                         r_.ro->securityAttributeMask)
                    ? 1
                    : 0;
            if (r_.guid.objectId == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID) {
                REDACursor_unfreezeReadWriteAreaFnc(mc_);
            }
            COMMENDWriterService *srw = s_->srWriterService;
            if (invalidate_ && srw != nullptr) {
                srw->invalidateRemoteReaderFilter(srw, localOid, &r_.guid, worker_);
            }
            if (srw == nullptr ||
                !srw->assertRemoteReader(srw, out, lastExisted, &reg.reliable,
                                         &m->reliableWriterReaderRef, &r_.guid,
                                         &r_.ro->virtualGuid, r_.hasRoleName, &info, &r_.sr,
                                         worker_)) {
                LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "srw->assertRemoteReader");
                return false;
            }
            *reachedAsserted = true;
            /* The reliable service does not fill the reference it is given:
             * the match keeps the one it returned. */
            if (out != nullptr) PRESPsService_storeRecordField(&m->reliableWriterReaderRef, *out);
            logAssert(&r_.guid, localOid, "reliable writer");
            PRESPsService_storeRecordField(&m->serviceMask,
                                           m->serviceMask | PRES_PS_SERVICE_MATCH_RELIABLE);
            /* The history counts each telling as a reference that the
             * channel's removal (or the reader turning inactive) gives
             * back: it is told once, when the reliable service made the
             * channel's record. A refreshed pair leaves the history as
             * the activity callbacks set it: an inactive pair they took
             * out of it is told of a new channel with its others when it
             * makes progress again. */
            static const MIGRtpsGuid kZero = {0, 0, 0, 0};
            const bool untracked = refresh_ && (static_cast<uint32_t>(m->state) & 0x2u) != 0 &&
                                   w->historyTracksRemoteReaders && r_.ro->historyTracking != 0;
            if (*lastExisted == 0 && !untracked &&
                std::memcmp(&r_.ro->virtualGuid, &kZero, sizeof kZero) != 0 &&
                w->historyDriver != nullptr &&
                !PRESWriterHistoryDriver_assertRemoteReader(
                    w->historyDriver, &r_.ro->virtualGuid, r_.ro->subscriptionName.roleName,
                    r_.ro->acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL, j, 1, 1, worker_)) {
                LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "whDriver->assertRemoteReader");
                return false;
            }
        }
        if (r_.guid.objectId == PRES_PS_SERVICE_STATELESS_READER_OID && !relink_) {
            COMMENDWriterService *anon = s_->anonWriterService;
            /* the list is this call's; its area is the writer record's,
             * which both callers hold (the service enters a list's area
             * to read it) */
            JIXNetioDestinationList destinations = {r_.lists.unicast, nullptr,
                                                    REDACursor_getRecordEAFnc(wc_)};
            const COMMENDAnonWriterServiceRemoteReaderProperty property = {&destinations};
            if (anon == nullptr ||
                !anon->assertRemoteReader(anon, nullptr, nullptr,
                                          &w->sessions.anonymousRegistration,
                                          nullptr, &r_.guid, &r_.ro->virtualGuid, 0, &info,
                                          &property, worker_)) {
                LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "anonw->assertRemoteReader");
                return false;
            }
            /* registered again (a refresh after a failed removal): this
             * registration has no service bit, so the mark that the
             * services forgot the reader goes, or the next removal would
             * leave it in the stateless writer service */
            PRESPsService_storeRecordField(
                &m->serviceMask, m->serviceMask & ~(PRES_PS_SERVICE_MATCH_FORGOTTEN |
                                                    PRES_PS_SERVICE_MATCH_FORGOTTEN_RELIABLE));
            continue;
        }
        if (!readerReliable || delegated_) {
            r_.be.locators = r_.lists.channelCount > 0 ? r_.lists.channelArray : nullptr;
            r_.be.locatorCount = r_.lists.channelCount;
            r_.be.keepLocalUdpLocators = shm;
            COMMENDWriterService *bew = s_->beWriterService;
            if (invalidate_ && bew != nullptr) {
                bew->invalidateRemoteReaderFilter(bew, localOid, &r_.guid, worker_);
            }
            if (bew == nullptr ||
                !bew->assertRemoteReader(bew, out, lastExisted, &reg.bestEffort, nullptr, &r_.guid,
                                         &r_.ro->virtualGuid, r_.hasRoleName, &info, &r_.be,
                                         worker_)) {
                LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "bew->assertRemoteReader");
                return false;
            }
            logAssert(&r_.guid, localOid, "best effort writer");
            PRESPsService_storeRecordField(&m->serviceMask,
                                           m->serviceMask | PRES_PS_SERVICE_MATCH_BEST_EFFORT);
        }
    }
    *reached = channels;
    *reachedAsserted = false;
    return true;
}

/* Design note 9: a channel the reader's filter no longer passes leaves
 * the writer services it was registered with, and gives back the
 * reference the writer's history took for it (with history; without, the
 * history was not told of the channel), as the pair's removal does for the
 * channels it has (which skips this one). */
void WriterPass::withdrawChannel(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m,
                                 int32_t j, bool history)
{
    const uint32_t localOid = PRESPsServiceMatchKey_channelOid(key_.localOid, j);
    char text[48];
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_BEST_EFFORT) && s_->beWriterService != nullptr) {
        s_->beWriterService->removeRemoteReader(s_->beWriterService, localOid, &r_.guid, worker_);
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &COMMEND_LOG_REMOVE_REMOTE_sXs, guidText(&r_.guid, text, sizeof text),
                           static_cast<unsigned>(localOid), "best effort writer");
    }
    if ((m->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) && s_->srWriterService != nullptr) {
        s_->srWriterService->removeRemoteReader(s_->srWriterService, localOid, &r_.guid, worker_);
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &COMMEND_LOG_REMOVE_REMOTE_sXs, guidText(&r_.guid, text, sizeof text),
                           static_cast<unsigned>(localOid), "reliable writer");
        static const MIGRtpsGuid kZero = {0, 0, 0, 0};
        if (history && std::memcmp(&m->virtualGuid, &kZero, sizeof kZero) != 0 &&
            w->historyDriver != nullptr &&
            !PRESWriterHistoryDriver_removeRemoteReader(
                w->historyDriver, &m->virtualGuid,
                m->acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL, j, 1, worker_)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "whDriver->removeRemoteReader");
        }
    }
}

bool WriterPass::refresh(PRESPsServiceWriterRW *w)
{
    refresh_ = true;
    struct CloseMatch {
        WriterPass *pass;
        ~CloseMatch() { pass->closeMatch(); }
    } closeAtEnd{this};
    key_.remoteGuid = r_.guid;
    key_.localOid = w->writer.guid.objectId;
    if (!REDACursor_gotoKeyEqual(mc_, nullptr, &key_)) return true;
    m_ = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc_, nullptr));
    if (m_ == nullptr || !REDACursor_getWeakReference(mc_, nullptr, &matchWR_)) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    matchOpen_ = true;
    if (!PRESPsService_isMatchedState(m_->state)) return true;
    PRESPsService_storeRecordField(&m_->acknowledgmentKind, r_.ro->acknowledgmentKind);
    PRESPsService_storeRecordField(&m_->virtualGuid, r_.ro->virtualGuid);
    /* the channels as they were, every one of the writer's, in a buffer
     * of the statuses' pool; then as the reader's filter has them */
    const PRESPsServiceLocatorFilterMatchStatus &status = m_->locatorFilterMatchStatus;
    PRESPsServiceHeldFilterStatus previous(s_->locatorFilterMatchStatusPool);
    if (status.entries != nullptr && status.length > 0) {
        previous.status.entries = previous.pool != nullptr
                                      ? static_cast<PRESPsServiceLocatorFilterMatchEntry *>(
                                            REDAFastBufferPool_getBuffer(previous.pool))
                                      : nullptr;
        if (previous.status.entries == nullptr) {
            LINK_ERROR(PRES_LOG_GET_BUFFER_FAILURE_s, "pres match locator filter");
            return false;
        }
        std::memcpy(previous.status.entries, status.entries,
                    sizeof *status.entries * static_cast<size_t>(status.length));
        previous.status.length = status.length;
        previous.status.maximum = status.length;
        previous_ = &previous.status;
    }
    const int filterAnswer = PRESPsService_hasMatchingFilter(
        s_, w->link.locatorFilter, &r_.rw.contentFilterProperty, &m_->locatorFilterMatchStatus);
    if (filterAnswer == PRES_PS_SERVICE_FILTER_NO_MATCH) {
        /* The reader changed again after the walk chose to refresh: the
         * pair stays registered where it was until the walk of that change
         * removes it, and that removal reads the channels' judgement, so
         * the one the refused answer wrote goes back to what it was. */
        restoreChannelResults();
        return true;
    }
    /* A filter of another class passes every channel, but leaves the
     * entries the earlier filter's judgement wrote, which the
     * registrations below and the pair's removal read as channels held
     * back: they go. */
    if (filterAnswer == PRES_PS_SERVICE_FILTER_DIFFERENT_CLASSES &&
        m_->locatorFilterMatchStatus.entries != nullptr) {
        if (s_->locatorFilterMatchStatusPool == nullptr) {
            LINK_ERROR(PRES_LOG_RETURN_BUFFER_FAILURE_s,
                       PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER);
            return false;
        }
        REDAFastBufferPool_returnBuffer(s_->locatorFilterMatchStatusPool,
                                        m_->locatorFilterMatchStatus.entries);
        const PRESPsServiceLocatorFilterMatchStatus none = {};
        PRESPsService_storeRecordField(&m_->locatorFilterMatchStatus, none);
    }
    /* the content filter policy, rebuilt from the reader's filter */
    int keyOnly = 0;
    if (!filterPolicy(w, &keyOnly)) return false;
    const PRESPsServiceEndpointKey writerKey = {
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(wc_))->groupOid,
        key_.localOid};
    const bool filters = m_->contentFilterPolicy != nullptr && m_->contentFilterPolicy->doFilter;
    if (!filters && m_->filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX) {
        /* a dropped filter: the index goes back with the filtered record */
        int32_t index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        if (!PRESPsService_removeFilteredwrrRecord(s_, &writerKey, &r_.wr, &index, worker_)) {
            LINK_ERROR(JIX_LOG_DESTRUCTION_FAILURE_s, "filtered wrr record");
            return false;
        }
        PRESPsService_freeFilterIndex(w, index);
        PRESPsService_storeRecordField(&m_->filterIndex, PRES_PS_SERVICE_NO_FILTER_INDEX);
        if (m_->writerCompiled) PRESPsService_finalizeFilterForWriter(s_, m_, &matchWR_, worker_);
        PRESPsService_storeRecordField(&m_->writerCompiled, 0);
        PRESPsService_storeRecordField(&m_->keyOnly, 0);
        invalidate_ = true;
    } else if (filters) {
        if (!writerSideFiltering(w, 0)) return false;
    }
    if (filters && m_->filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX) {
        /* the kept index also where writer-side filtering stopped applying */
        r_.sr.filterIndex = static_cast<int32_t>(m_->filterIndex);
        r_.be.filterIndex = static_cast<int32_t>(m_->filterIndex);
        std::memcpy(r_.sr.filterSignature, m_->contentFilterPolicy->signature,
                    sizeof r_.sr.filterSignature);
        std::memcpy(r_.be.filterSignature, m_->contentFilterPolicy->signature,
                    sizeof r_.be.filterSignature);
    }
    /* the registrations again, the writer's modification ended meanwhile
     * (as linking registers) */
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(wc_);
    if (!REDAWorker_enterExclusiveArea(worker_, nullptr, area)) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    REDACursor_finishReadWriteArea(wc_);
    int lastExisted = 0;
    REDAWeakReference lastReader = REDA_WEAK_REFERENCE_INVALID;
    const bool registered = registerChannels(w, m_, filterAnswer, &lastExisted, &lastReader);
    r_.sr.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    r_.be.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    const bool reopened = REDACursor_modifyReadWriteArea(wc_, nullptr) == w;
    REDAWorker_leaveExclusiveArea(worker_, nullptr, area);
    if (!registered) return false;
    if (!reopened) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    /* the unfiltered list as the pair's filtered record has it */
    const PRESPsServiceWriterProperties &p = w->enabled.properties;
    if (p.filterOptimization || p.keyOnlyFilterOptimization) {
        REDAInlineList &unfiltered = w->link.unfilteredMatches;
        if (lastWithdrawn_) {
            if (m_->unfilteredMatchNode.inlineList == &unfiltered) {
                PRESPsService_unlinkUnfilteredMatchEA(&unfiltered, &m_->unfilteredMatchNode);
            }
        } else {
            if (lastReader.manager != nullptr) {
                PRESPsService_storeRecordField(&m_->writerServiceReaderRef, lastReader);
            }
            PRESPsService_storeRecordField(&m_->reliableReader, delegated_ ? 0 : r_.ro->reliable);
            (void)settleUnfilteredList(w, true, m_->keyOnly, m_->writerServiceReaderRef);
        }
    }
    /* An inactive pair stays inactive: the reliable service kept its
     * record of the reader, and its activity callback tells (status and
     * history) when the reader makes progress again. */
    if ((static_cast<uint32_t>(m_->state) & 0x2u) == 0) {
        PRESPsService_storeRecordField(&m_->state, PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    }
    closeMatch();
    /* the changed reader's stored topic queries (state 0 ones only) */
    PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(s_, wc_, w, &r_.guid,
                                                           r_.rw._propertyChangeEpoch, worker_);
    return true;
}

/* The open match's channel results as the refresh found them (previous_,
 * NULL: none, and a buffer the filter's answer took goes back). */
void WriterPass::restoreChannelResults()
{
    PRESPsServiceLocatorFilterMatchStatus &status = m_->locatorFilterMatchStatus;
    if (previous_ != nullptr && status.entries != nullptr) {
        for (int32_t j = 0; j < previous_->length && j < status.maximum; ++j) {
            PRESPsService_storeRecordField(&status.entries[j].matches,
                                           previous_->entries[j].matches);
        }
        PRESPsService_storeRecordField(&status.length, previous_->length);
        return;
    }
    if (previous_ == nullptr && status.entries != nullptr &&
        s_->locatorFilterMatchStatusPool != nullptr) {
        REDAFastBufferPool_returnBuffer(s_->locatorFilterMatchStatusPool, status.entries);
        const PRESPsServiceLocatorFilterMatchStatus none = {};
        PRESPsService_storeRecordField(&status, none);
    }
}

/* Step 15. */
void WriterPass::afterChannels(PRESPsServiceWriterRW *w, int keyOnly, int lastExisted,
                               const REDAWeakReference &lastReader)
{
    const PRESPsServiceWriterProperties &p = w->enabled.properties;
    if (!(p.filterOptimization || p.keyOnlyFilterOptimization) || lastExisted) return;
    PRESPsService_storeRecordField(&m_->writerServiceReaderRef, lastReader);
    PRESPsService_storeRecordField(&m_->reliableReader, delegated_ ? 0 : r_.ro->reliable);
    (void)settleUnfilteredList(w, false, keyOnly, lastReader);
}

/* A match with a filtered record the writer evaluates leaves the writer's
 * unfiltered list and the record takes reader (the writer service's
 * record of the reader); a match without one joins the list (reached by
 * unicast only). A match with an index whose record is not found joins
 * it only with linkWhenNotFound; a writer-compiled match is never in it.
 * Returns: whether the filtered record was found. */
bool WriterPass::settleUnfilteredList(PRESPsServiceWriterRW *w, bool linkWhenNotFound,
                                      int keyOnly, const REDAWeakReference &reader)
{
    REDAInlineList &unfiltered = w->link.unfilteredMatches;
    const bool inList = m_->unfilteredMatchNode.inlineList == &unfiltered;
    if (m_->writerCompiled) {
        if (inList) PRESPsService_unlinkUnfilteredMatchEA(&unfiltered, &m_->unfilteredMatchNode);
        return false;
    }
    const bool hasIndex = m_->filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX;
    bool found = false;
    if (hasIndex) {
        PRESPsServiceFilteredKey searchKey = {};
        searchKey.writer.groupOid =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(wc_))->groupOid;
        searchKey.writer.endpointOid = key_.localOid;
        searchKey.filterIndex = m_->filterIndex;
        searchKey.notWriterCompiled = 1;
        searchKey.notKeyOnly = keyOnly ? 0 : 1;
        found = PRESPsService_updateFilteredWrrRecord(nullptr, fc_, &r_.wr, &reader, &searchKey);
    }
    if (found) {
        if (inList) PRESPsService_unlinkUnfilteredMatchEA(&unfiltered, &m_->unfilteredMatchNode);
    } else if ((!hasIndex || linkWhenNotFound) && r_.lists.multicastCount == 0 && !inList) {
        PRESPsService_linkUnfilteredMatchEA(&unfiltered, &m_->unfilteredMatchNode);
    }
    return found;
}

/* A kept filter index: the writer's stored samples are filtered again
 * with the reader's current filter (none when it cannot be run on them),
 * and the match keeps the key-only flag of its filtered record.
 * Returns: false when the operation fails. */
bool WriterPass::refilterKeptIndex(PRESPsServiceWriterRW *w,
                                   const PRESPsServiceEndpointKey &writerKey)
{
    PRESWriterHistoryDriverFilter filter;
    const bool runnable = PRESPsWriter_fillHistoryFilter(&filter, m_->contentFilterPolicy) != 0;
    int keyOnly = 0;
    if (!PRESPsService_updateFilterStatus(&keyOnly, fc_, w, runnable ? &filter : nullptr, &r_.wr,
                                          &writerKey)) {
        return false;
    }
    PRESPsService_storeRecordField(&m_->keyOnly, keyOnly);
    return true;
}

}  // namespace jix_link_writer

namespace {

/* One link of an unfiltered-list node, stored as atomic words. */
void storeLink(REDAInlineListNode **slot, REDAInlineListNode *value)
{
    REDACursor_storeReadWriteWords(slot, &value, static_cast<int>(sizeof value));
}

} // namespace

void PRESPsService_linkUnfilteredMatchEA(REDAInlineList *list, REDAInlineListNode *node)
{
    REDAInlineListNode *prev = list->last != nullptr ? list->last : &list->sentinel;
    REDACursor_storeReadWriteWords(&node->inlineList, &list,
                                   static_cast<int>(sizeof node->inlineList));
    storeLink(&node->next, nullptr);
    storeLink(&node->prev, prev);
    storeLink(&prev->next, node);
    storeLink(&list->last, node);
    PRESPsService_storeRecordField(&list->size, list->size + 1);
}

void PRESPsService_unlinkUnfilteredMatchEA(REDAInlineList *list, REDAInlineListNode *node)
{
    if (node == list->last) {
        storeLink(&list->last, node->prev != &list->sentinel ? node->prev : nullptr);
    }
    if (node->prev != nullptr) storeLink(&node->prev->next, node->next);
    if (node->next != nullptr) storeLink(&node->next->prev, node->prev);
    PRESPsService_storeRecordField(&list->size, list->size - 1);
    storeLink(&node->next, nullptr);
    storeLink(&node->prev, nullptr);
    REDAInlineList *none = nullptr;
    REDACursor_storeReadWriteWords(&node->inlineList, &none, static_cast<int>(sizeof none));
}

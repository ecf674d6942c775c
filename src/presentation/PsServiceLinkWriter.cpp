/* PsServiceLinkWriter: a discovered remote reader linked with every local
 * writer (PsServiceLink.h).
 *
 * Design notes.
 * 1. The walk over the writers is cheap first: handle state, registration
 *    mask and topic name are read from a copy of the writer's area before
 *    the record is opened; the match record is made only after the kind
 *    and type checks.
 * 2. Locators: one array of 48 nodes on the stack serves the reader's
 *    unicast and multicast lists and, after them, one channel's list at a
 *    time. The reliable writer service takes inline lists of these nodes,
 *    the best-effort one arrays, the anonymous one a destination list
 *    over the unicast list whose area is the writer record's, held. The writer services accept at
 *    most one multicast locator: the first the reader announced is passed.
 * 3. The reader information given to each writer service is the match
 *    record's reference followed by the channel index, zero-padded.
 * 4. The security step (PRESPsService_linkMatchSecurity, shared with the
 *    reader side): without the participant's security plug-ins a match
 *    has no remote crypto handle and nothing to wait for. With them the
 *    pair goes through the match's security (PsServiceSecurityForward.h):
 *    the remote endpoint registered, the secure volatile endpoints ready
 *    at once, tokens parked before the match applied, the local
 *    endpoint's tokens sent. A protected local endpoint must have its
 *    own crypto handle (registered at its creation,
 *    PsServiceLocalEndpointCrypto.h): one without is refused ("local
 *    endpoint crypto handle") and stays unmatched, rather than matched
 *    unprotected.
 * 5. Writer-side filtering with no free filter index (0x7fffffff) makes no
 *    filtered record and compiles nothing: a second reader without an
 *    index would collide with the first on the filtered key and end the
 *    walk; it is served unfiltered instead and joins the writer's list of
 *    unfiltered matches.
 * 6. With "dds.data_writer.enable_filter_optimization" on, the writer
 *    has the reader's filter type compile the filter for it
 *    (PRESPsService_compileFilterForWriter); a type that takes the reader
 *    evaluates it itself at each write (PsWriterFilter.cpp) and the
 *    filtered record says so. A dropped filter, or a filtered record that
 *    cannot be made, undoes the compile.
 * 7. Linking an enabled writer keeps the writer's record open across the
 *    walk over the remote readers, and the two tables locked.
 * 8. The remote reader's mutable area is copied, not opened: its record's
 *    area (the remote endpoints', level 40) lies above the sender's
 *    records that the writer services enter, so holding it would refuse
 *    every new destination.
 * 9. Refreshing a pair for a changed remote reader (the re-evaluation of
 *    PsServiceMatchModifyRemote.h) runs the registration of linking again
 *    on the existing record: the writer services take an assertion of a
 *    reader they know as its new locators and properties. The policy is
 *    rebuilt; a reader that dropped its filter gives its index and
 *    filtered record back, and each writer service forgets the reader's
 *    filter right before the reader is asserted again; a reader that
 *    gained one gets them as in linking (a failed filtered record leaves
 *    it unfiltered and the refresh goes on). A channel the filter passed
 *    before and passes no more is withdrawn from the writer services; a
 *    pair that held no channel results before (no filter, or one of
 *    another class) was registered on every channel, so each channel its
 *    new filter leaves out is withdrawn. A kept index has the writer's stored samples filtered again with the
 *    reader's current filter. After the registrations the match joins or
 *    leaves the writer's unfiltered list by whether it has a filtered
 *    record, as linking settles it: a reader that dropped its filter is
 *    sent every sample again, one that gained one only what passes.
 * 10. Other threads copy match records without their area, checked by the
 *    record's modification epoch (a pair linked again or refreshed has
 *    been published before): every field changed in an open match is
 *    stored as atomic words (PRESPsService_storeRecordField).
 * 11. The service's new-pair listener is told once the link's cursors are
 *    finished, the pairs in the order they were linked, after the status
 *    listeners the link held back: a listener may call back into the
 *    service (walk the writer's matches, as an application's
 *    publication-matched callback asking for its matched subscriptions
 *    does) on this worker's own cursors, which inside the walk would
 *    restart the walking cursor, leave the rest of the pairs unlinked and
 *    the writer's area entered, so that the next open of the writer's
 *    record hung. */
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceLinkWriterImpl.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/buffer.h"
#include "netio/Locator.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrWriterService.h"
#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstring>

const JIXLogMessageRecord COMMEND_LOG_ASSERT_REMOTE_sXs = {
    0x2173C01, "assert remote %s, local 0x%08X in %s service\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss = {
    0x2173C02, "%s liveliness change to %s\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_CONTENTFILTER_POLICY_CREATION_FAILURE_sd = {
    0x2173C03, "failed to create a content filter policy: filter %s,compile error = %d\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_COMPILE_ERROR_d = {
    0x2173C04, "content filter compile error %d\n"};

bool PRESPsService_isUserReaderKind(uint32_t objectId)
{
    const uint32_t kind = objectId & 0xffu;
    const uint32_t base = kind & 0x3fu;
    return (kind & 0xc0u) == 0 && !(base >= 60 && base <= 63);
}

namespace {

/* 1 keyed, 0 keyless, -1 neither (by the low six bits). */
int keyedness(uint32_t objectId)
{
    switch (objectId & 0x3fu) {
    case 2: case 7: case 61: return 1;
    case 3: case 4: case 60: return 0;
    default: return -1;
    }
}

} // namespace

bool PRESPsService_areKindsConsistent(uint32_t writerOid, uint32_t readerOid)
{
    const uint32_t w = writerOid & 0xffu;
    const uint32_t r = readerOid & 0xffu;
    if ((r & 0x3fu) == 60 || (r & 0x3fu) == 61) return false;
    if (keyedness(w) != keyedness(r)) return false;
    if ((w & 0x80u) != (r & 0x80u)) return false;
    if ((w & 0x40u) != (r & 0x40u) && w != 0x42 && w != 0x43 && r != 0x44 && r != 0x47) {
        return false;
    }
    return true;
}

bool PRESPsService_isLegacyPeer(uint16_t vendorId, const PRESProductVersion *v)
{
    return vendorId == MIG_RTPS_VENDOR_ID && v->major <= 0x33 && v->minor <= 0x34 &&
           static_cast<int8_t>(v->release) <= 0x62;
}


using namespace jix_link_writer;

namespace jix_link_writer {

/* Design note 3. */
COMMENDRemoteReaderInfo readerInfoOf(const REDAWeakReference &match, int32_t channel)
{
    COMMENDRemoteReaderInfo info;
    std::memset(&info, 0, sizeof info);
    static_assert(sizeof(REDAWeakReference) + sizeof(int32_t) <= sizeof info.octet,
                  "reader information too small");
    std::memcpy(info.octet, &match, sizeof match);
    std::memcpy(info.octet + sizeof match, &channel, sizeof channel);
    return info;
}

char *guidText(const MIGRtpsGuid *guid, char *text, int32_t size)
{
    REDABuffer buffer = {size, text};
    if (REDAOrderedDataType_toStringQuadInt(guid, &buffer) == nullptr) text[0] = '\0';
    return text;
}

void logAssert(const MIGRtpsGuid *readerGuid, uint32_t localOid, const char *serviceName)
{
    char text[48];
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &COMMEND_LOG_ASSERT_REMOTE_sXs, guidText(readerGuid, text, sizeof text),
                       static_cast<unsigned>(localOid), serviceName);
}

} // namespace jix_link_writer

namespace {

/* The publisher record of a writer: the handle is the group record's
 * second member, and the group's area is the one the writer's record
 * holds. */
const PRESPsServiceWriterGroupRW *groupOf(const PRESPsServiceWriterRW *writer)
{
    if (writer->writer.group == nullptr) return nullptr;
    const char *handle = reinterpret_cast<const char *>(writer->writer.group);
    return reinterpret_cast<const PRESPsServiceWriterGroupRW *>(
        handle - offsetof(PRESPsServiceWriterGroupRW, group));
}


/* Step 10: OFFERED_INCOMPATIBLE_QOS by the listener cascade. */
void reportIncompatible(PRESPsService *service, PRESPsServiceWriterRW *writer,
                        const PRESIncompatibleQosStatus &working, REDAWorker *worker)
{
    writer->statuses.offeredIncompatibleQos = working;
    PRESPsService_deliverWriterStatus(service, writer, PRES_PS_WRITER_OFFERED_INCOMPATIBLE_QOS,
                                      worker);
}

void prepareProperties(Reader &r)
{
    r.lists.formFixed(&r.rw);
    std::memset(&r.sr, 0, sizeof r.sr);
    r.sr.unicastLocatorList = &r.lists.unicast;
    r.sr.multicastLocatorList = &r.lists.multicast;
    r.sr.expectsInlineQos = r.ro->expectsInlineQos;
    r.sr.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    r.sr.lateJoinerMode = r.ro->durability.kind == 0 ? 2 : 1;
    r.sr.positiveAcksDisabled = r.rw.disableAcks;
    r.sr.zeroBasedFragmentNumbers =
        PRESPsService_isLegacyPeer(r.ro->vendorId, &r.ro->productVersion) ? 1 : 0;
    /* every reader is named to the history by the repairs: it withholds
     * what the reader (or its durable subscription) acknowledged already */
    r.sr.callerFlag = 1;
    /* the writer service sends HEARTBEAT_VIRTUAL only to readers with a
     * non-zero value: those that announced they expect them */
    r.sr.callerValue = r.rw.expectsVirtualHB ? 1 : 0;
    std::memset(&r.be, 0, sizeof r.be);
    r.be.unicastLocators = r.lists.unicastArray;
    r.be.unicastLocatorCount = r.lists.unicastCount;
    r.be.multicastLocators = r.lists.multicastCount > 0 ? r.lists.multicastArray : nullptr;
    r.be.multicastLocatorCount = r.lists.multicastCount;
    r.be.inlineQosPartA = r.ro->expectsInlineQos;
    r.be.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    r.be.minimumSeparation = r.rw.minimumSeparation;
}

} // namespace

namespace jix_link_writer {

bool WriterPass::openMatch(PRESPsServiceWriterRW *w, bool *skip)
{
    *skip = false;
    key_.remoteGuid = r_.guid;
    key_.localOid = w->writer.guid.objectId;
    const bool user = PRESPsService_isUserReaderKind(r_.guid.objectId);
    int32_t &count = s_->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH];
    const int32_t maximum =
        s_->allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH].growth.maximal;
    if (user && maximum >= 0 && count >= maximum) {
        if (!REDACursor_gotoKeyEqual(mc_, nullptr, &key_)) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                                   PRES_PS_SERVICE_TABLE_NAME_WRR, static_cast<int>(maximum));
            /* linked once a match goes (PRESPsService_offerMatchRoom) */
            s_->pairRefusedForRoom[PRES_PS_SERVICE_REFUSED_WRITER_PAIRS] = 1;
        }
        *skip = true;
        return true;
    }
    PRESPsServiceMatchingRO ro = {};
    ro.localEndpoint = w->writer.selfWR;
    ro.remoteEndpoint = r_.wr;
    int existed = 0;
    m_ = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
        mc_, nullptr, &existed, nullptr, &key_, &ro, REDACursor_getRecordEAFnc(wc_)));
    if (m_ == nullptr) {
        LINK_ERROR(JIX_LOG_ASSERT_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    matchOpen_ = true;
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: a new record, not
     * yet initialized or counted, goes again, or the pair's next link
     * would find it and skip the pair as matched already. */
    if (!REDACursor_getWeakReference(mc_, nullptr, &matchWR_)) {
        LINK_ERROR(REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        closeMatch();
        if (!existed && !REDACursor_removeRecord(mc_, nullptr, nullptr)) {
            LINK_ERROR(REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        }
        m_ = nullptr;
        return false;
    }
    if (existed) {
        closeMatch();
        *skip = true;
        return true;
    }
    if (user) ++count;
    PRESPsServiceMatchingRW_initialize(m_);
    PRESPsService_storeRecordField(&m_->acknowledgmentKind, r_.ro->acknowledgmentKind);
    PRESPsService_storeRecordField(&m_->virtualGuid, r_.ro->virtualGuid);
    return true;
}

/* Step 11. Returns: false when the operation fails. */
bool WriterPass::filterPolicy(PRESPsServiceWriterRW *w, int *keyOnly)
{
    *keyOnly = 0;
    if (s_->participant == nullptr) return true;
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.filterTypeWR = REDA_WEAK_REFERENCE_INVALID;
    int error = 0;
    const PRESTypePlugin *type = w->created.typePlugin;
    if (!PRESParticipant_createContentFilteredTopicPolicy(
            s_->participant, &error, static_cast<int32_t>(key_.localOid),
            &r_.rw.contentFilterProperty, &policy, m_->contentFilterPolicy,
            type != nullptr ? const_cast<JIXCdrTypeCode *>(type->typeCode) : nullptr, w->enabled.typeName, worker_)) {
        const char *className = r_.rw.contentFilterProperty.filterClassName;
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &PRES_LOG_PS_SERVICE_CONTENTFILTER_POLICY_CREATION_FAILURE_sd,
                           className != nullptr ? className : "", error);
        /* The reader is served without a filter, so the match keeps no
         * policy of its earlier one. A failed compile does not take the
         * filter it was handed (as a content-filtered topic's rollback
         * keeps it), so the earlier filter is finalized here. */
        if (m_->contentFilterPolicy != nullptr) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(m_->contentFilterPolicy);
            if (s_->readerContentFilterPolicyPool != nullptr) {
                REDAFastBufferPool_returnBuffer(s_->readerContentFilterPolicyPool,
                                                m_->contentFilterPolicy);
            }
            PRESPsService_storeRecordField(&m_->contentFilterPolicy, nullptr);
        }
        return true;
    }
    REDAFastBufferPool *pool = s_->readerContentFilterPolicyPool;
    if (!policy.doFilter) {
        if (m_->contentFilterPolicy != nullptr) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(m_->contentFilterPolicy);
        }
        if (m_->contentFilterPolicy != nullptr && pool != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, m_->contentFilterPolicy);
        }
        PRESPsService_storeRecordField(&m_->contentFilterPolicy, nullptr);
        return true;
    }
    if (m_->contentFilterPolicy == nullptr) {
        PRESPsService_storeRecordField(&m_->contentFilterPolicy,
                                       pool != nullptr ? static_cast<PRESContentFilterPolicy *>(
                                                             REDAFastBufferPool_getBuffer(pool))
                                                       : nullptr);
        if (m_->contentFilterPolicy == nullptr) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
            LINK_ERROR(PRES_LOG_COPY_SEQUENCE_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            return false;
        }
    }
    *m_->contentFilterPolicy = policy;
    if (policy.query != nullptr && !relink_ && !refresh_) {
        *keyOnly = policy.query(policy.owner, policy.filterObject, policy.handle, nullptr) != 0
                       ? 1
                       : 0;
    }
    return true;
}

/* Step 12 (design notes 5, 6); for linking again and a refresh also the
 * kept index: its stored samples filtered again (refresh), the writer's
 * compile run again and the filtered record made again when its flags
 * changed. Returns: false when the operation fails. */
bool WriterPass::writerSideFiltering(PRESPsServiceWriterRW *w, int keyOnly)
{
    const PRESContentFilterPolicy *policy = m_->contentFilterPolicy;
    if (r_.lists.multicastCount != 0 || !w->link.writerSideFiltering || policy == nullptr ||
        !policy->doFilter) {
        return true;
    }
    const PRESPsServiceEndpointKey writerKey = {
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(wc_))->groupOid,
        key_.localOid};
    const bool kept = (relink_ || refresh_) && m_->filterIndex != PRES_PS_SERVICE_NO_FILTER_INDEX;
    int32_t index = kept ? static_cast<int32_t>(m_->filterIndex) : PRES_PS_SERVICE_FILTER_INDEX_NONE;
    /* a new index: the stored samples get the reader's verdicts at once
     * where the writer refilters its whole history */
    PRESWriterHistoryDriverFilter historyFilter;
    const bool runnable = PRESPsWriter_fillHistoryFilter(&historyFilter, policy) != 0;
    if (!kept && !PRESPsService_getFilterIndex(w, runnable ? &historyFilter : nullptr, &index)) {
        index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    }
    const PRESPsServiceWriterProperties &p = w->enabled.properties;
    if (!kept) {
        PRESPsService_storeRecordField(&m_->writerCompiled, 0);
        PRESPsService_storeRecordField(&m_->keyOnly, p.keyOnlyFilterOptimization ? keyOnly : 0);
    } else if (refresh_ && !refilterKeptIndex(w, writerKey)) {
        return false;
    }
    if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE) return true;
    r_.sr.filterIndex = index;
    r_.be.filterIndex = index;
    std::memcpy(r_.sr.filterSignature, policy->signature, sizeof r_.sr.filterSignature);
    std::memcpy(r_.be.filterSignature, policy->signature, sizeof r_.be.filterSignature);
    /* the writer's own compile of the reader's filter */
    int compiled = 0;
    const int writerCompiled = PRESPsService_compileFilterForWriter(
        s_, &compiled, nullptr, m_, &matchWR_, w, &writerKey, &r_.rw.contentFilterProperty,
        worker_);
    int newKeyOnly = m_->keyOnly;
    if (relink_) {
        newKeyOnly = 0;
    } else if (refresh_ && compiled) {
        newKeyOnly = p.keyOnlyFilterOptimization && policy->query != nullptr &&
                             policy->query(policy->owner, policy->filterObject, policy->handle,
                                           nullptr) != 0
                         ? 1
                         : 0;
    }
    bool makeRecord = !kept;
    if (kept) {
        PRESPsServiceFilteredKey had;
        if (PRESPsService_lookupFilteredWrrRecord(&had, fc_, &writerKey, &r_.wr)) {
            const int hadCompiled = had.notWriterCompiled == 0 ? 1 : 0;
            const int hadKeyOnly = had.notKeyOnly == 0 ? 1 : 0;
            if (hadCompiled != writerCompiled || (refresh_ && hadKeyOnly != newKeyOnly)) {
                if (!PRESPsService_removeFilteredwrrRecord(s_, &writerKey, &r_.wr, nullptr,
                                                           worker_)) {
                    LINK_ERROR(JIX_LOG_DESTRUCTION_FAILURE_s, "filtered wrr record");
                    return false;
                }
                makeRecord = true;
            }
        }
    }
    PRESPsService_storeRecordField(&m_->writerCompiled, writerCompiled);
    PRESPsService_storeRecordField(&m_->keyOnly, newKeyOnly);
    if (!makeRecord) return true;
    if (!PRESPsService_assertFilteredwrrRecord(
            s_, &writerKey, &r_.wr, &matchWR_, index, REDACursor_getRecordEAFnc(wc_), m_->keyOnly,
            m_->writerCompiled, r_.ro->reliable, worker_)) {
        PRESPsService_freeFilterIndex(w, index);
        if (m_->writerCompiled) PRESPsService_finalizeFilterForWriter(s_, m_, &matchWR_, worker_);
        PRESPsService_storeRecordField(&m_->writerCompiled, 0);
        if (!relink_ && !refresh_) return false;
        /* linking again and a refresh go on unfiltered; a kept index the
         * writer services hold is forgotten before each assertion */
        PRESPsService_storeRecordField(&m_->filterIndex, PRES_PS_SERVICE_NO_FILTER_INDEX);
        PRESPsService_storeRecordField(&m_->keyOnly, 0);
        if (kept) invalidate_ = true;
        r_.sr.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        r_.be.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        return true;
    }
    PRESPsService_storeRecordField(&m_->filterIndex, static_cast<uint32_t>(index));
    newRecord_ = true;
    return true;
}

} // namespace jix_link_writer

namespace {

/* What the cheap checks read of a writer, copied field by field: the write
 * road changes other fields of the writer's record in place on the
 * application's threads, so a copy of the whole area would read words
 * they are storing. */
struct WriterGlance {
    int32_t state;
    uint32_t objectId;
    uint32_t serviceRegistrationMask;
    REDAWeakReference topicType;
};

bool glanceAtWriter(REDACursor *wc, WriterGlance *g)
{
    const size_t writerAt = offsetof(PRESPsServiceWriterRW, writer);
    const int stateAt = static_cast<int>(writerAt + offsetof(PRESPsWriter, state));
    const int oidAt = static_cast<int>(writerAt + offsetof(PRESPsWriter, guid) +
                                       offsetof(MIGRtpsGuid, objectId));
    const int maskAt = static_cast<int>(offsetof(PRESPsServiceWriterRW, serviceRegistrationMask));
    const int topicTypeAt = static_cast<int>(offsetof(PRESPsServiceWriterRW, enabled) +
                                             offsetof(PRESPsServiceWriterEnabled, topicType));
    return REDACursor_copyReadWriteArea(wc, nullptr, &g->state, sizeof g->state, stateAt, 0) &&
           REDACursor_copyReadWriteArea(wc, nullptr, &g->objectId, sizeof g->objectId, oidAt, 0) &&
           REDACursor_copyReadWriteArea(wc, nullptr, &g->serviceRegistrationMask,
                                        sizeof g->serviceRegistrationMask, maskAt, 0) &&
           REDACursor_copyReadWriteArea(wc, nullptr, &g->topicType, sizeof g->topicType,
                                        topicTypeAt, 0);
}

} // namespace

namespace jix_link_writer {

bool WriterPass::run()
{
    return runOpen([this](PRESPsServiceWriterRW *w) { return pair(w); });
}

template <typename Work>
bool WriterPass::runOpen(Work work)
{
    /* 6.1 */
    WriterGlance glance;
    if (REDACursor_getKeyFnc(wc_) == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    if (!glanceAtWriter(wc_, &glance)) {
        LINK_ERROR(REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    /* 6.2, 6.3 */
    const uint32_t writerOid = glance.objectId;
    if (glance.state != PRES_PS_ENTITY_STATE_ENABLED) return true;
    if ((glance.serviceRegistrationMask & 0x1u) == 0 &&
        writerOid != PRES_PS_SERVICE_STATELESS_WRITER_OID) {
        return true;
    }
    /* a comparison that could not be made fails the link: taken for other
     * topics it would leave the pair unmatched for good */
    const int sameTopic = PRESParticipant_compareTopicName(s_->participant, &glance.topicType,
                                                           &r_.ro->topicType, nullptr, worker_);
    if (sameTopic < 0) return false;
    if (sameTopic == 0) return true;
    /* 6.4 */
    auto *w = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(wc_, nullptr));
    if (w == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    writerOpen_ = true;
    struct CloseWriter {
        WriterPass *pass;
        ~CloseWriter() { pass->closeWriter(); }
    } closeWriterAtEnd{this};
    if (w->writer.state != PRES_PS_ENTITY_STATE_ENABLED) return true;
    return work(w);
}

bool WriterPass::pair(PRESPsServiceWriterRW *w)
{
    const uint32_t writerOid = w->writer.guid.objectId;
    struct CloseMatch {
        WriterPass *pass;
        ~CloseMatch() { pass->closeMatch(); }
    } closeAtEnd{this};
    /* 6.5: the remote reader's kind, the writer's own assignability options */
    const JIXCdrTypeObjectAssignabilityProperty assignability = {
        w->enabled.properties.ignoreMemberNames, w->enabled.properties.ignoreSequenceBounds};
    if (!PRESPsService_areKindsConsistent(writerOid, r_.guid.objectId) ||
        !PRESPsService_matchTopics(s_, &r_.ro->topicType, &r_.rw.typeObjectRef,
                                   &w->enabled.topicType, &w->created.typeObject,
                                   r_.ro->typeConsistencyKind, &assignability, 0, nullptr, nullptr,
                                   worker_)) {
        if (!again_) {
            PRESParticipant_incrementInconsistentTopicCount(s_->participant, &w->qos.topic,
                                                            worker_);
        }
        return true;
    }
    /* 6.6 to 6.8 */
    bool skip = false;
    if (!openMatch(w, &skip)) return false;
    if (skip) return true;
    /* 6.9 */
    const PRESPsServiceWriterGroupRW *group = groupOf(w);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference *writerPartition = group != nullptr ? &group->common.partition : &none;
    bool compatible = PRESPsService_hasMatchingPartition(s_, &r_.rw.partitionRef,
                                                         writerPartition, worker_) &&
                      PRESPsService_allowDirectCommunicationWithWriter(w, r_.ro);
    int filterAnswer = PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    if (compatible) {
        filterAnswer = PRESPsService_hasMatchingFilter(s_, w->link.locatorFilter,
                                                       &r_.rw.contentFilterProperty,
                                                       &m_->locatorFilterMatchStatus);
        compatible = filterAnswer != PRES_PS_SERVICE_FILTER_NO_MATCH;
    }
    PRESPsService_storeRecordField(&m_->compatible, compatible ? 1 : 0);
    if (!compatible) return true;
    /* 6.10 */
    PRESIncompatibleQosStatus working = w->statuses.offeredIncompatibleQos;
    if (!PRESPsService_isLocalWriterRemoteReaderCompatible(&working, w, &r_.guid, r_.ro, &r_.rw)) {
        PRESPsService_storeRecordField(&m_->compatible, 0);
        closeMatch();
        reportIncompatible(s_, w, working, worker_);
        return true;
    }
    PRESPsService_storeRecordField(&m_->compatible, 1);
    return linkCompatible(w, filterAnswer);
}

bool WriterPass::relink(PRESPsServiceWriterRW *w, int filterAnswer)
{
    relink_ = true;
    struct CloseMatch {
        WriterPass *pass;
        ~CloseMatch() { pass->closeMatch(); }
    } closeAtEnd{this};
    key_ = *static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc_));
    if (!REDACursor_getWeakReference(mc_, nullptr, &matchWR_)) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    m_ = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc_, nullptr));
    if (m_ == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
        return false;
    }
    matchOpen_ = true;
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    PRESPsService_storeRecordField(&m_->reliableWriterReaderRef, none);
    /* The unmatch took the earlier report back from the writer's
     * statuses: the pair counts again only once this link reports it, so
     * a link that fails or is refused half-way leaves nothing for the
     * next unmatch or the removal to take back. */
    PRESPsService_storeRecordField(&m_->matchReported, 0);
    return linkCompatible(w, filterAnswer);
}

/* Steps 11 to 17 of a compatible pair, the match m_ open. */
bool WriterPass::linkCompatible(PRESPsServiceWriterRW *w, int filterAnswer)
{
    const uint32_t writerOid = w->writer.guid.objectId;
    /* 6.11, 6.12 */
    int keyOnly = 0;
    if (!filterPolicy(w, &keyOnly) || !writerSideFiltering(w, keyOnly)) return false;
    /* 6.13: the writer's modification ends while its area stays entered,
     * so the writer services' callbacks can open the record themselves
     * (a record whose mark is only released would be published by theirs
     * while this one is still open); it is opened again after the
     * registrations. */
    struct HoldWriter {
        REDACursor *cursor;
        REDAWorker *worker;
        REDAExclusiveArea *area;
        bool entered;
        bool reopened = false;
        ~HoldWriter()
        {
            if (!entered) return;
            if (!reopened) REDACursor_modifyReadWriteArea(cursor, nullptr);
            REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        }
    } hold{wc_, worker_, REDACursor_getRecordEAFnc(wc_),
           REDAWorker_enterExclusiveArea(worker_, nullptr, REDACursor_getRecordEAFnc(wc_)) != 0};
    if (!hold.entered) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    REDACursor_finishReadWriteArea(wc_);
    /* design note 4: a refusal goes on with the next reader; a step
     * that wanted resources fails the link, which is tried again */
    bool outOfResources = false;
    if (!PRESPsService_linkMatchSecurity(
            s_, w->qos.securityAttributeMask, w->cryptoHandle, r_.isProtected, key_,
            w->sessions.count > 0 ? w->sessions.count : 1, m_, CONTEXT, worker_, &outOfResources)) {
        LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "process match security");
        r_.sr.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        r_.be.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        return !outOfResources;
    }
    /* 6.14, 6.15 */
    int lastExisted = 0;
    REDAWeakReference lastReader = REDA_WEAK_REFERENCE_INVALID;
    const bool registered = registerChannels(w, m_, filterAnswer, &lastExisted, &lastReader);
    r_.sr.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    r_.be.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    if (!registered) return false;
    hold.reopened = true;
    if (REDACursor_modifyReadWriteArea(wc_, nullptr) != w) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    afterChannels(w, keyOnly, lastExisted, lastReader);
    /* 6.16, 6.17 */
    PRESPsService_storeRecordField(&m_->state, PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    if (m_->remoteCryptoHandle != nullptr && !m_->cryptoReady && r_.isProtected) {
        closeMatch();
        return true;
    }
    PRESPsService_storeRecordField(&m_->matchReported, 1);
    /* the activity counts the pairs the reliable service keeps, as their
     * removal uncounts them: a delegated reliable reader is not one */
    const int usedReliable = (m_->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) != 0 ? 1 : 0;
    closeMatch();
    PRESPsService_changeWriterLivelinessStatus(s_, w, &r_.guid, usedReliable, 0, worker_);
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer", "NEW_ACTIVE");
    /* design note 11 */
    const PRESPsServiceStatusListener &l = s_->statusListener;
    if ((writerOid & 0x80u) == 0 && l.onNewMatchingPair != nullptr) {
        reports_->add(true, w->writer.guid, r_.guid);
    }
    /* the reader's stored topic queries this writer may answer now */
    PRESPsService_dispatchTopicQueriesOnNewMatch(s_, wc_, w, &r_.guid, r_.rw._propertyChangeEpoch,
                                                 worker_);
    return true;
}

} // namespace jix_link_writer

namespace {

/* Step 1 of both entry points: the four cursors in order, the match
 * table locked, and the remote reader table too when lockReaders.
 * Returns: false (logged) when one did not start or lock. */
bool startLinkCursors(PRESPsService *service, REDACursorFrame &frame, bool lockReaders,
                      REDACursor **wc, REDACursor **mc, REDACursor **rc, REDACursor **fc)
{
    *wc = frame.start(service->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (*wc == nullptr) return false;
    *mc = frame.start(service->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR, true);
    if (*mc == nullptr) return false;
    *rc = frame.start(service->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER,
                      lockReaders);
    if (*rc == nullptr) return false;
    *fc = frame.start(service->filteredWriterRemoteReaderCursor[0],
                      PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
    return *fc != nullptr;
}

/* The reader the cursor stands on: key, read-only area, a copy of the
 * mutable area and what the pairs derive from them. Returns: false
 * (logged) when the record cannot be read. */
bool readReader(Reader &r, REDACursor *rc)
{
    const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(rc));
    r.ro = static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(rc));
    if (key == nullptr || r.ro == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        return false;
    }
    r.guid = *key;
    if (!REDACursor_copyReadWriteArea(rc, nullptr, &r.rw, static_cast<int>(sizeof r.rw), 0, 0)) {
        LINK_ERROR(REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        return false;
    }
    r.hasRoleName = r.ro->subscriptionName.roleName != nullptr ? 1 : 0;
    r.isProtected = (r.ro->securityAttributeMask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0;
    prepareProperties(r);
    return true;
}

/* Steps 1 to 5 of linking a remote reader: the cursors, the reader's
 * record (gone: a line at logBit) and its data; a ready reader goes to
 * body(reader, writer cursor, match cursor, filtered cursor). Returns: 1,
 * or 0 (logged), or what body returns. */
template <typename Body>
int withRemoteReader(PRESPsService *service, const REDAWeakReference *remoteReader,
                     int logBit, REDAWorker *worker, Body body)
{
    REDACursorFrameOf<4> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *wc, *mc, *rc, *fc;
    if (!startLinkCursors(service, frame, false, &wc, &mc, &rc, &fc)) return 0;
    if (!frame.gotoReference(rc, remoteReader, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, logBit)) {
        return 1;
    }
    Reader r;
    r.wr = *remoteReader;
    if (!readReader(r, rc)) return 0;
    if (!r.rw.asserted) return 1;
    return body(r, wc, mc, fc);
}

} // namespace

int PRESPsService_openEnabledLocalEndpoint(void **rwOut, REDACursor *cursor,
                                           const REDAWeakReference *record, bool writer,
                                           const char *context)
{
    *rwOut = nullptr;
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, record)) {
        PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        return 1;
    }
    void *rw = REDACursor_getKeyFnc(cursor) != nullptr
                   ? REDACursor_modifyReadWriteArea(cursor, nullptr)
                   : nullptr;
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return 0;
    }
    const int32_t state = writer ? static_cast<PRESPsServiceWriterRW *>(rw)->writer.state
                                 : static_cast<PRESPsServiceReaderRW *>(rw)->reader.state;
    if (state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, context);
        return 1;
    }
    *rwOut = rw;
    return 1;
}

int PRESPsService_linkToLocalWriter(PRESPsService *service, const REDAWeakReference *remoteReader,
                                    REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkToLocalWriter");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        /* 1 to 5 */
        return withRemoteReader(service, remoteReader, JIX_LOG_BIT_LOCAL, worker,
                                [&](Reader &r, REDACursor *wc, REDACursor *mc, REDACursor *fc) {
                                    /* 6 */
                                    REDACursor_gotoTopFnc(wc);
                                    while (REDACursor_gotoNextFnc(wc)) {
                                        WriterPass pass(service, r, wc, mc, fc, reports, worker);
                                        if (!pass.run()) return 0;
                                    }
                                    /* 7 */
                                    return 1;
                                });
    });
}

namespace {

/* PRESPsService_linkToRemoteReader; again: the pairs refused at the
 * maximum linked again (PRESPsService_onLinkRefusedPairsEvent). */
int linkWriterWithKnownReaders(PRESPsService *service, const REDAWeakReference *localWriter,
                               PRESPsServicePairReports *reports, REDAWorker *worker, bool again)
{
    /* 1 */
    REDACursorFrameOf<4> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *wc, *mc, *rc, *fc;
    if (!startLinkCursors(service, frame, true, &wc, &mc, &rc, &fc)) return 0;
    /* 2, 3 */
    void *area = nullptr;
    if (!PRESPsService_openEnabledLocalEndpoint(&area, wc, localWriter, true, CONTEXT)) return 0;
    if (area == nullptr) return 1;
    auto *w = static_cast<PRESPsServiceWriterRW *>(area);
    /* 5: the deadline wants the record modified, so it comes before the
     * modification mark is released (4) */
    if (w->created.deadlineChanged) {
        if (!PRESPsService_updateDeadline(service, w, PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER,
                                          worker)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        w->created.deadlineChanged = 0;
    }
    /* 4 */
    REDACursor_unfreezeReadWriteAreaFnc(wc);
    /* 6 */
    if ((w->serviceRegistrationMask & 0x1u) == 0) return 1;
    /* 7 */
    REDACursor_gotoTopFnc(rc);
    while (REDACursor_gotoNextFnc(rc)) {
        /* 7.1 */
        Reader r;
        const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(rc));
        const auto *ro =
            static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(rc));
        if (key == nullptr || ro == nullptr) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            return 0;
        }
        /* 7.2 */
        const int sameTopic = PRESParticipant_compareTopicName(
            service->participant, &w->enabled.topicType, &ro->topicType, nullptr, worker);
        if (sameTopic < 0) return 0;
        if (sameTopic == 0) continue;
        /* 7.3 (design note 8), 7.5 */
        if (!readReader(r, rc)) return 0;
        if (!r.rw.asserted) continue;
        if (!REDACursor_getWeakReference(rc, nullptr, &r.wr)) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            return 0;
        }
        /* 7.4, 7.6, 7.7: the pair, without the anonymous branch (the
         * writer has bit 0, so it is not the stateless message writer) */
        WriterPass pass(service, r, wc, mc, fc, reports, worker);
        if (again) pass.linkingAgain();
        if (!pass.pair(w)) return 0;
    }
    /* 8: the cursors close the writer */
    return 1;
}

} // namespace

int PRESPsService_linkToRemoteReader(PRESPsService *service, const REDAWeakReference *localWriter,
                                     REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkToRemoteReader");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return linkWriterWithKnownReaders(service, localWriter, reports, worker, false);
    });
}

int PRESPsService_linkRefusedPairsOfLocalWriter(PRESPsService *service,
                                                const REDAWeakReference *localWriter,
                                                REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkRefusedPairsOfLocalWriter");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return linkWriterWithKnownReaders(service, localWriter, reports, worker, true);
    });
}

int PRESPsService_relinkLocalWriterPair(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                        REDACursor *writerCursor, REDACursor *matchCursor,
                                        REDACursor *remoteReaderCursor, REDACursor *filteredCursor,
                                        int filterAnswer, PRESPsServicePairReports *reports,
                                        const char *context, REDAWorker *worker)
{
    ContextScope scope(context);
    Reader r;
    if (!readReader(r, remoteReaderCursor)) return 0;
    if (!REDACursor_getWeakReference(remoteReaderCursor, nullptr, &r.wr)) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        return 0;
    }
    WriterPass pass(service, r, writerCursor, matchCursor, filteredCursor, reports, worker);
    return pass.relink(writer, filterAnswer) ? 1 : 0;
}

namespace {

/* The pair of the remote reader remoteReader and the local writer
 * localWriter, by run(pass, writer) with the writer's record open and
 * enabled. Returns: 1, or 0 (logged). */
template <typename Run>
int onePair(PRESPsService *service, const REDAWeakReference *remoteReader,
            const REDAWeakReference *localWriter, PRESPsServicePairReports *reports,
            REDAWorker *worker, Run run)
{
    return withRemoteReader(service, remoteReader, JIX_LOG_BIT_REMOTE, worker,
                            [&](Reader &r, REDACursor *wc, REDACursor *mc, REDACursor *fc) {
                                if (!REDACursor_gotoWeakReference(wc, nullptr, localWriter)) {
                                    PRESLog_logContext(JIX_LOG_BIT_LOCAL,
                                                       PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                                                       &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                                       PRES_PS_SERVICE_TABLE_NAME_WRITER);
                                    return 1;
                                }
                                WriterPass pass(service, r, wc, mc, fc, reports, worker);
                                return run(pass) ? 1 : 0;
                            });
}

} // namespace

int PRESPsService_linkRemoteReaderWithLocalWriter(PRESPsService *service,
                                                  const REDAWeakReference *remoteReader,
                                                  const REDAWeakReference *localWriter,
                                                  const char *context, REDAWorker *worker)
{
    ContextScope scope(context);
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return onePair(service, remoteReader, localWriter, reports, worker,
                       [](WriterPass &pass) { return pass.run(); });
    });
}

int PRESPsService_refreshRemoteReaderWithLocalWriter(PRESPsService *service,
                                                     const REDAWeakReference *remoteReader,
                                                     const REDAWeakReference *localWriter,
                                                     const char *context, REDAWorker *worker)
{
    ContextScope scope(context);
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return onePair(service, remoteReader, localWriter, reports, worker, [&](WriterPass &pass) {
            return pass.runOpen([&](PRESPsServiceWriterRW *w) { return pass.refresh(w); });
        });
    });
}

bool PRESPsService_linkMatchSecurity(PRESPsService *service, uint32_t localMask,
                                     void *localCryptoHandle, bool remoteProtected,
                                     const PRESPsServiceMatchKey &key, int32_t sessionCount,
                                     PRESPsServiceMatchingRW *match, const char *context,
                                     REDAWorker *worker, bool *outOfResources)
{
    if (outOfResources != nullptr) *outOfResources = false;
    const PRESParticipant *p = service->participant;
    if (p == nullptr || !p->property.securityEnabled) {
        /* an existing match is copied by others while open: atomic words */
        PRESPsService_storeRecordField(&match->remoteCryptoHandle, nullptr);
        PRESPsService_storeRecordField(&match->cryptoReady, 0);
        return true;
    }
    /* the top bit: the attributes are not available, so none apply */
    const uint32_t mask = (localMask & 0x80000000u) != 0 ? 0 : localMask;
    const bool secureVolatile = key.localOid == PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID ||
                                key.localOid == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID;
    if ((mask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0 && localCryptoHandle == nullptr &&
        !secureVolatile) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "local endpoint crypto handle");
        return false;
    }
    PRESPsServiceLocalEndpointSecurity local;
    local.attributes.protectionFlags = mask;
    local.attributes.pluginAttributes = nullptr;
    local.cryptoHandle = localCryptoHandle;
    int reason = PRES_RETCODE_ERROR;
    if (PRESPsService_assertMatchSecurity(service, &local, remoteProtected ? 1 : 0, &key,
                                          sessionCount, match, worker, &reason)) {
        return true;
    }
    if (outOfResources != nullptr) *outOfResources = reason == PRES_RETCODE_OUT_OF_RESOURCES;
    return false;
}

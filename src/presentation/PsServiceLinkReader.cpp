/* PsServiceLinkReader: a discovered remote writer linked with every local
 * reader, and an enabled local reader with every known remote writer
 * (PsServiceLink.h).
 *
 * Design notes.
 * 1. A remote writer publishes on one channel per locator filter of its
 *    multi-channel settings (one channel without them); each channel is
 *    a match record of its own, keyed by the writer's object id plus the
 *    channel shifted left by 8. A writer that announces topic-query
 *    publication has its channels past its live-data ones (one per locator
 *    filter, one without any) as extra channels: they are its topic-query
 *    sessions (PRESPsService_isTopicQuerySession), carry only answers to
 *    topic queries and feed the readers' topic-query queues.
 * 2. The channel count delivery checks (the remote writer's channelCount)
 *    is filled here when the assertion left it 0: the announced sequence
 *    numbers, else the locator filters, else 1, at most
 *    PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX.
 * 3. Both 32-octet references given to the reader services are the match
 *    record's weak reference, zero-padded: delivery reads its first member
 *    back as the match.
 * 4. A new registered channel starts active: it counts on the writer's
 *    active channels and on the pair's active channels, kept on the
 *    record of the pair's first channel (PsServiceReaderDelivery.h). A
 *    writer never heard from has its liveliness counted from that start,
 *    so it lapses one lease after the link without a sample, and not at
 *    the first check.
 * 5. The remote writer's incompatibility mark (isIncompatible) makes the
 *    pair incompatible without a QoS check and delivers no status: the
 *    requested incompatible-QoS status did not change.
 * 6. The security step is the writer side's (PRESPsService_linkMatchSecurity,
 *    PsServiceLinkWriter.cpp design note 4), per channel: the channel's key
 *    and index, the reader's own crypto handle and attribute mask. A
 *    refused channel stays unmatched ("process match security").
 * 7. The reader's record stays open for modification across its channel
 *    loop and its report; the remote writer's record is open during the
 *    channel loop (its area, the remote endpoints', lies below the
 *    network records the reader services enter).
 * 8. The service's new-pair listener is told once the link's cursors are
 *    finished, the pairs in the order they were linked, after the status
 *    listeners the link held back (PsServiceLinkWriter.cpp design note
 *    11): a listener that walks the reader's matched writers on this
 *    worker's own cursors would otherwise restart the walk and leave the
 *    reader's area entered. */
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceLinkContext.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointProtection.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "datastruct/Cursor.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/buffer.h"
#include "reliability/BeReaderService.h"
#include "reliability/SrReaderService.h"

#include <cstddef>
#include <cstring>

namespace {

using jix_link::ContextScope;

/* The cursors of one call, finished last started first; the locator
 * filter match status of the call goes back to the service's pool; the
 * pairs reported new wait in reports (design note 8). */
struct CallState {
    PRESPsService *service;
    PRESPsServicePairReports *reports; /* not owned */
    REDACursorFrameOf<3> frame; /* logs under the call's context */
    PRESPsServiceLocatorFilterMatchStatus status = {};
    CallState(PRESPsService *s, PRESPsServicePairReports *r, REDAWorker *worker)
            : service(s), reports(r), frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker)
    {
    }
    ~CallState()
    {
        /* the cursors first, while the status is still the call's */
        frame.finish();
        if (status.entries != nullptr && service->locatorFilterMatchStatusPool != nullptr) {
            REDAFastBufferPool_returnBuffer(service->locatorFilterMatchStatusPool,
                                            status.entries);
        }
    }
};

/* Step 1 of both entry points. Returns: false (logged). */
bool startCursors(CallState &call, bool lockWriters, REDACursor **rc, REDACursor **mc,
                  REDACursor **wc)
{
    PRESPsService *s = call.service;
    *rc = call.frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER);
    if (*rc == nullptr) return false;
    *mc = call.frame.start(s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW, true);
    if (*mc == nullptr) return false;
    *wc = call.frame.start(s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER,
                           lockWriters);
    return *wc != nullptr;
}

/* Everything of one remote writer the readers are matched with. */
struct Writer {
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    MIGRtpsGuid guid = {};
    const PRESPsServiceRemoteWriterRO *ro = nullptr;
    PRESPsServiceRemoteWriterRW rw; /* a copy */
    int32_t channels = 1;
    int32_t filterCount = 0;
    bool multiChannel = false; /* design note 1 */
    bool legacy = false;
    bool isProtected = false;

    /* the writer's live-data channels are its filters' (one without any) */
    bool extra(int32_t j) const { return multiChannel && j >= (filterCount > 0 ? filterCount : 1); }
    MIGRtpsGuid channelGuid(int32_t j) const
    {
        MIGRtpsGuid g = guid;
        g.objectId = PRESPsServiceMatchKey_channelOid(guid.objectId, j);
        return g;
    }
    const PRESLocatorQosPolicy *channelLocators(int32_t j) const
    {
        const PRESLocatorFilterQosProperty &f = rw.locatorFilterQosProperty;
        return j < filterCount && f.channels != nullptr ? &f.channels[j].locators : nullptr;
    }
};

/* The writer the cursor stands on: key, read-only area and a copy of the
 * mutable area. Returns: false (logged) when it cannot be read. */
bool readWriter(Writer &w, REDACursor *wc)
{
    const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(wc));
    w.ro = static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(wc));
    if (key == nullptr || w.ro == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    w.guid = *key;
    if (!REDACursor_copyReadWriteArea(wc, nullptr, &w.rw, static_cast<int>(sizeof w.rw), 0, 0)) {
        LINK_ERROR(REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    if (!REDACursor_getWeakReference(wc, nullptr, &w.wr)) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    w.channels = PRESPsService_remoteWriterLinkedChannelCount(&w.rw);
    w.filterCount = static_cast<int32_t>(w.rw.locatorFilterQosProperty.length);
    w.multiChannel = w.ro->topicQueryPublicationProperty.enable != 0;
    w.legacy = PRESPsService_isLegacyPeer(w.ro->vendorId, &w.ro->productVersion);
    w.isProtected = (w.ro->securityAttributeMask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0 &&
                    (w.ro->securityAttributeMask & 0x80000000u) == 0;
    return true;
}

/* The subscriber record of a reader: its handle is the group record's
 * second member. */
const PRESPsServiceReaderGroupRW *groupOf(const PRESPsServiceReaderRW *reader)
{
    if (reader->reader.group == nullptr) return nullptr;
    const char *handle = reinterpret_cast<const char *>(reader->reader.group);
    return reinterpret_cast<const PRESPsServiceReaderGroupRW *>(
        handle - offsetof(PRESPsServiceReaderGroupRW, group));
}

PRESReaderQueueVirtualWriterList *virtualWriterListOf(const PRESPsServiceReaderRW *reader)
{
    if (reader->queue == nullptr) return nullptr;
    return PRESPsService_isKeylessQueueKind(reader->reader.guid.objectId)
               ? PRESPsReaderQueue_getVirtualWriterList(static_cast<PRESPsReaderQueue *>(reader->queue))
               : PRESCstReaderCollator_getVirtualWriterList(
                     static_cast<PRESCstReaderCollator *>(reader->queue));
}

/* Whether the reader learns of the writer's channels through its group:
 * the reader's access scope above TOPIC and the writer's GROUP. */
bool groupScope(const PRESPsServiceReaderRW *reader, const Writer &w)
{
    return reader->qos.presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC &&
           w.ro->presentation.accessScope == PRES_ACCESS_SCOPE_GROUP;
}

/* Enters every channel of the writer but the extra ones into list. */
void enterVirtualWriters(PRESReaderQueueVirtualWriterList *list, const Writer &w)
{
    if (list == nullptr) return;
    for (int32_t j = 0; j < w.channels; ++j) {
        if (w.extra(j)) continue;
        const MIGRtpsGuid g = w.channelGuid(j);
        /* a full list is logged by the list; the pair still links */
        PRESReaderQueueVirtualWriterList_assertRemoteWriter(list, &g);
    }
}

/* The 32 octets the reader services keep (design note 3). */
struct Reference {
    unsigned char octet[32];
};
Reference referenceOf(const REDAWeakReference &match)
{
    static_assert(sizeof(REDAWeakReference) <= sizeof(Reference), "reference too small");
    Reference r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.octet, &match, sizeof match);
    return r;
}

void logAssert(const MIGRtpsGuid *writerGuid, uint32_t readerOid, const char *serviceName)
{
    char text[48];
    REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
    if (REDAOrderedDataType_toStringQuadInt(writerGuid, &buffer) == nullptr) text[0] = '\0';
    PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                       &COMMEND_LOG_ASSERT_REMOTE_sXs, text, static_cast<unsigned>(readerOid),
                       serviceName);
}

/* What the reader's own queue already took of a writer that numbers its
 * samples by its own numbers (its virtual writer is itself, one channel,
 * and the virtual writer list is the reader's alone): the mark its queue
 * committed through in an earlier match, kept in the writer's virtual
 * writer; {0, 0} for any other writer. */
REDASequenceNumber takenThrough(const PRESPsServiceReaderRW *r, const PRESPsServiceMatchingRW *m,
                                const MIGRtpsGuid &writerGuid,
                                const PRESPsServiceRemoteWriterRO *wro,
                                const PRESPsServiceRemoteWriterRW *rw, bool keyless)
{
    const REDASequenceNumber none = {0, 0};
    const MIGRtpsGuid zero = {};
    if (m->firstRemoteWriterQueue == nullptr ||
        r->qos.presentation.accessScope >= PRES_ACCESS_SCOPE_GROUP ||
        rw->locatorFilterQosProperty.length != 0 ||
        PRESPsService_remoteWriterLinkedChannelCount(rw) != 1 ||
        (std::memcmp(&wro->virtualGuid, &zero, sizeof zero) != 0 &&
         std::memcmp(&wro->virtualGuid, &writerGuid, sizeof writerGuid) != 0)) {
        return none;
    }
    const auto *keyed =
        static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(m->firstRemoteWriterQueue);
    const PRESReaderQueueVirtualWriter *w =
        keyless ? static_cast<const PRESPsReaderQueueRemoteWriterQueue *>(m->firstRemoteWriterQueue)
                      ->virtualWriter
                : keyed->virtualWriter;
    if (w == nullptr || std::memcmp(&w->durable.virtualGuid, &writerGuid, sizeof writerGuid) != 0) {
        return none;
    }
    REDASequenceNumber taken = w->durable.lastCommittedSn;
    /* Under instance access scope a keyed queue keeps its marks per
     * instance. */
    if (!keyless && keyed->owner != nullptr) {
        const REDASequenceNumber perInstance =
            PRESCstReaderCollator_getInstanceCommittedSnMax(keyed->owner, &writerGuid);
        if (REDASequenceNumber_isBefore(taken, perInstance)) taken = perInstance;
    }
    return REDASequenceNumber_isAfter(none, taken) ? none : taken;
}

} // namespace

/* Design note 2. */
int32_t PRESPsService_remoteWriterLinkedChannelCount(const PRESPsServiceRemoteWriterRW *rw)
{
    int32_t n = rw->channelCount;
    if (n <= 0) n = rw->snArrayCount;
    if (n <= 0 || (n == 1 && rw->locatorFilterQosProperty.length > 1)) {
        n = static_cast<int32_t>(rw->locatorFilterQosProperty.length);
    }
    if (n <= 0) n = 1;
    if (n > PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX)
        n = PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX;
    return n;
}

int PRESPsService_registerRemoteWriterChannel(
    PRESPsService *s, PRESPsServiceReaderRW *r, PRESPsServiceMatchingRW *m,
    const REDAWeakReference &matchWR, REDACursor *matchCursor, const MIGRtpsGuid &writerGuid,
    const PRESPsServiceRemoteWriterRO *wro, const PRESPsServiceRemoteWriterRW *rw,
    const PRESPsServiceRemoteWriterRW *current, int32_t j, bool extra, bool delegated,
    bool *registeredOut, const char *context, REDAWorker *worker)
{
    ContextScope scope(context);
    *registeredOut = false;
    const uint32_t readerOid = r->reader.guid.objectId;
    MIGRtpsGuid channelGuid = writerGuid;
    channelGuid.objectId = PRESPsServiceMatchKey_channelOid(writerGuid.objectId, j);
    const bool legacy = PRESPsService_isLegacyPeer(wro->vendorId, &wro->productVersion);
    const PRESLocatorFilterQosProperty &filter = rw->locatorFilterQosProperty;
    const PRESLocatorQosPolicy *channelLocators =
        j < static_cast<int32_t>(filter.length) && filter.channels != nullptr
            ? &filter.channels[j].locators
            : nullptr;
    const bool readerReliable = r->qos.reliable != 0;
    const bool writerReliable = wro->reliable != 0;
    REDASequenceNumber firstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    if (writerReliable || !readerReliable) {
        if (!PRESPsService_getMatchingRemoteWriterQueues(
                s, &firstSn, extra ? 1 : 0, PRESPsService_isKeylessQueueKind(readerOid) ? 0 : 1,
                r, &channelGuid, wro, rw, m)) {
            LINK_ERROR(JIX_LOG_GET_FAILURE_s, "remoteWriterQueue");
            return 0;
        }
        /* The reader's own queue had no room for the writer (warned): the
         * channel is not registered, so the writer is neither matched nor
         * acknowledged for samples no queue would keep; the first queue
         * given back brings it in (PRESPsService_offerRemoteWriterRoom). */
        if (!extra && r->queue != nullptr && m->firstRemoteWriterQueue == nullptr) {
            r->link.writerRefusedForRoom = 1;
            return 1;
        }
    }
    const Reference reference = referenceOf(matchWR);
    if (writerReliable && readerReliable && !delegated) {
        int32_t shm = 0;
        if (!PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
                s->participant, &shm, &writerGuid, worker)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s,
                       "getLocalOrRemoteParticipantShmemTransportCompatibility");
            return 0;
        }
        COMMENDSrReaderServiceRemoteWriterProperty p;
        std::memset(&p, 0, sizeof p);
        p.bitCountLimit = wro->sendQueueSize;
        p.ackBitCountLimit = wro->sendQueueSize;
        p.locatorCount = PRESPsService_copyReaderServiceLocators(
            p.locators, &rw->unicastLocator.locators, rw->unicastLossProbability);
        p.sessionLocatorCount =
            PRESPsService_copyReaderServiceLocators(p.sessionLocators, channelLocators, nullptr);
        p.lastAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        if (j < current->snArrayCount && current->snArray != nullptr &&
            (current->snArray[j].high != 0 || current->snArray[j].low != 0)) {
            p.lastAvailableSn.high = current->snArray[j].high;
            p.lastAvailableSn.low = current->snArray[j].low;
        }
        p.lastReceivedSn = extra ? REDA_SEQUENCE_NUMBER_UNKNOWN : firstSn;
        if (!extra) {
            p.takenThroughSn = takenThrough(r, m, writerGuid, wro, rw,
                                            PRESPsService_isKeylessQueueKind(readerOid) != 0);
        }
        p.requestDepthApplies = wro->serviceKind == 1 ? 1 : 0;
        p.disablePositiveAcks = rw->disableAcks;
        p.fragmentNumbersFromZero = legacy ? 1 : 0;
        p.sharedMemoryIncompatible = shm;
        p.mustBeProtected = PRESPsService_remoteSubmessagesProtected(
                                s->participant, writerGuid.objectId, wro->securityAttributeMask)
                                ? 1
                                : 0;
        if (readerOid == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID) {
            REDACursor_unfreezeReadWriteAreaFnc(matchCursor);
        }
        COMMENDReaderService *srr = s->srReaderService;
        if (srr == nullptr || !srr->assertRemoteWriter(srr, readerOid, &channelGuid,
                                                       reference.octet, reference.octet, &p,
                                                       worker)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "srr->assertRemoteWriter");
            return 0;
        }
        logAssert(&channelGuid, readerOid, "reliable reader");
        PRESPsService_storeRecordField(&m->serviceMask,
                                       m->serviceMask | PRES_PS_SERVICE_MATCH_RELIABLE);
        *registeredOut = true;
    }
    if (!readerReliable || delegated) {
        COMMENDBeReaderServiceRemoteWriterProperty p;
        std::memset(&p, 0, sizeof p);
        p.locatorCount = PRESPsService_copyReaderServiceLocators(p.locators, channelLocators, nullptr);
        p.mustBeProtected = PRESPsService_remoteSubmessagesProtected(
                                s->participant, writerGuid.objectId, wro->securityAttributeMask)
                                ? 1
                                : 0;
        COMMENDReaderService *ber = s->beReaderService;
        if (ber == nullptr || !ber->assertRemoteWriter(ber, readerOid, &channelGuid,
                                                       reference.octet, reference.octet, &p,
                                                       worker)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "ber->assertRemoteWriter");
            return 0;
        }
        logAssert(&channelGuid, readerOid, "best effort reader");
        PRESPsService_storeRecordField(&m->serviceMask,
                                       m->serviceMask | PRES_PS_SERVICE_MATCH_BEST_EFFORT);
        *registeredOut = true;
    }
    return 1;
}

void PRESPsService_offerRemoteWriterRoom(PRESPsService *service, PRESPsServiceReaderRW *r,
                                         const char *context)
{
    if (!r->link.writerRefusedForRoom) return;
    /* a refused post keeps the mark for the next room made */
    if (PRESPsService_postModifyLocalEndpointEvent(service, r->reader.selfWR,
                                                   r->reader.guid.objectId & 0xffu, context)) {
        r->link.writerRefusedForRoom = 0;
    }
}

namespace {

/* One reader and one remote writer, from the kind checks on: the reader's
 * record r open for modification on rc. */
class Pair {
public:
    Pair(PRESPsService *service, CallState &call, Writer &writer, REDACursor *rc, REDACursor *mc,
         REDACursor *wc, REDAWorker *worker, bool again = false)
            : s_(service),
              call_(call),
              w_(writer),
              rc_(rc),
              mc_(mc),
              wc_(wc),
              worker_(worker),
              again_(again)
    {
    }
    /* writerOpen: the remote writer's record is already open for
     * modification (and stays so). Returns: false when the operation
     * fails. */
    bool run(PRESPsServiceReaderRW *r, PRESPsServiceRemoteWriterRW *writerOpen,
             PRESReaderQueueVirtualWriterList *groupList);
    /* Whether run refused the types with the writer's record open: the
     * inconsistent topic is then the caller's to count, once that record
     * is finished. */
    bool refusedWhileOpen() const { return refusedWhileOpen_; }

private:
    bool channel(int32_t j, PRESPsServiceReaderRW *r, PRESPsServiceRemoteWriterRW *wrw);
    void closeMatch()
    {
        if (matchOpen_) REDACursor_finishReadWriteArea(mc_);
        matchOpen_ = false;
    }

    PRESPsService *s_;
    CallState &call_;
    Writer &w_;
    REDACursor *rc_, *mc_, *wc_;
    REDAWorker *worker_;
    /* linking the pairs refused at the maximum again: an inconsistent
     * pair was counted when it was first seen */
    bool again_;
    bool matchOpen_ = false;
    bool compatible0_ = false;
    int filterAnswer_ = PRES_PS_SERVICE_FILTER_NO_CHANNELS;
    int qosAnswer_ = -1; /* -1 not checked yet */
    bool qosRefused_ = false;
    bool delegated_ = false;
    bool firstChannelSet_ = false;
    bool report_ = false;
    bool refusedWhileOpen_ = false;
    int32_t registered_ = 0;
    PRESPsServiceMatchKey firstKey_ = {};
    PRESIncompatibleQosStatus working_ = {};
};

bool Pair::channel(int32_t j, PRESPsServiceReaderRW *r, PRESPsServiceRemoteWriterRW *wrw)
{
    const uint32_t readerOid = r->reader.guid.objectId;
    PRESPsServiceMatchKey key = {};
    key.remoteGuid = w_.channelGuid(j);
    key.localOid = readerOid;
    const bool extra = w_.extra(j);
    /* the maximum */
    const bool user = PRESPsService_isUserReaderKind(readerOid);
    const int32_t maximum =
        s_->allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth.maximal;
    if (user && maximum >= 0 && s_->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH] >= maximum) {
        if (!REDACursor_gotoKeyEqual(mc_, nullptr, &key)) {
            PRESPsService_logError(CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                                   PRES_PS_SERVICE_TABLE_NAME_RRW, static_cast<int>(maximum));
            /* linked once a match goes (PRESPsService_offerMatchRoom) */
            s_->pairRefusedForRoom[PRES_PS_SERVICE_REFUSED_READER_PAIRS] = 1;
        }
        return true;
    }
    /* the record */
    PRESPsServiceMatchingRO ro = {};
    ro.localEndpoint = r->reader.selfWR;
    ro.remoteEndpoint = w_.wr;
    ro.extraChannel = extra ? 1 : 0;
    PRESPsServiceMatchingRW initial;
    PRESPsServiceMatchingRW_initialize(&initial);
    initial.remoteWriterGuid = w_.guid;
    PRESPsServiceMatchingRW *m = nullptr;
    int existed = 0;
    REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsService_assertRemoteWriterRecordInRrwTable(&m, &existed, r, mc_, &key, &ro,
                                                          &initial, REDACursor_getRecordEAFnc(rc_),
                                                          &matchWR, worker_)) {
        LINK_ERROR(JIX_LOG_ASSERT_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        return false;
    }
    matchOpen_ = true;
    struct CloseAtEnd {
        Pair *pair;
        ~CloseAtEnd() { pair->closeMatch(); }
    } closeAtEnd{this};
    if (existed) return true;
    /* delegation and counting */
    const PRESPsServiceReaderQos &q = r->qos;
    delegated_ = r->delegateReliability && (q.durability.kind == 2 || q.durability.kind == 3) &&
                 q.serviceKind != 1 && w_.ro->serviceKind != 1;
    m->bestEffortOnly = extra || delegated_ ? 1 : 0;
    m->countedForReader = extra || delegated_ ? 0 : (r->takeSnapshot ? 0 : 1);
    /* QoS once per pair (design note 5) */
    if (compatible0_ && qosAnswer_ < 0) {
        if (w_.rw.isIncompatible) {
            qosAnswer_ = 0;
        } else {
            working_ = r->statuses.requestedIncompatibleQos;
            qosAnswer_ = PRESPsService_isRemoteWriterLocalReaderCompatible(
                             &working_, &w_.guid, w_.ro, &w_.rw, r)
                             ? 1
                             : 0;
            qosRefused_ = qosAnswer_ == 0;
        }
    }
    bool compatible = compatible0_ && qosAnswer_ == 1;
    /* the per-channel filter */
    const PRESPsServiceLocatorFilterMatchStatus &status = call_.status;
    if (compatible && filterAnswer_ == PRES_PS_SERVICE_FILTER_CHANNELS_MATCH && j < status.length &&
        status.entries != nullptr) {
        compatible = status.entries[j].matches != 0;
    }
    m->compatible = compatible ? 1 : 0;
    if (!compatible) return true;
    /* security (design note 6): a refusal goes on with the next channel;
     * a step that wanted resources fails the link, which is tried again */
    bool outOfResources = false;
    if (!PRESPsService_linkMatchSecurity(s_, r->qos.securityAttributeMask, r->cryptoHandle,
                                         w_.isProtected, key, j, m, CONTEXT, worker_,
                                         &outOfResources)) {
        LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "process match security");
        return !outOfResources;
    }
    /* queues and registration */
    bool registered = false;
    if (!PRESPsService_registerRemoteWriterChannel(s_, r, m, matchWR, mc_, w_.guid, w_.ro, &w_.rw,
                                                   wrw, j, extra, delegated_, &registered,
                                                   CONTEXT, worker_)) {
        return false;
    }
    if (!registered) return true;
    /* the pair's first registered channel carries its marks: a channel
     * that failed its registration is neither counted nor reported, and
     * its removal must not uncount the pair */
    if (!firstChannelSet_) {
        m->firstChannel = 1;
        firstChannelSet_ = true;
        firstKey_ = key;
    }
    /* the state and the counts (design note 4) */
    m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    if (m->countedForReader) {
        r->pendingHistoricalDataCount = PRESPsService_saturatingAdd(r->pendingHistoricalDataCount, 1);
    }
    /* the writer's record is copied by others (the activity check) */
    PRESPsService_storeRecordField(&wrw->activeChannelCount,
                                   PRESPsService_saturatingAdd(wrw->activeChannelCount, 1));
    if (wrw->lastReceptionTime.sec == 0 && wrw->lastReceptionTime.frac == 0 &&
        s_->clock != nullptr) {
        JIXNtpTime t = {0, 0};
        if (s_->clock->getTime(s_->clock, &t))
            PRESPsService_storeRecordField(&wrw->lastReceptionTime, t);
    }
    if (m->firstChannel) {
        PRESPsService_setActivePairChannelCount(
            m, PRESPsService_saturatingAdd(m->activePairChannelCount, 1));
    }
    ++registered_;
    if (m->firstChannel && (m->remoteCryptoHandle == nullptr || m->cryptoReady)) {
        m->matchReported = 1;
        report_ = true;
    }
    /* a later channel counts on the pair's first record */
    if (!m->firstChannel) {
        closeMatch();
        if (REDACursor_gotoKeyEqual(mc_, nullptr, &firstKey_)) {
            auto *first = static_cast<PRESPsServiceMatchingRW *>(
                REDACursor_modifyReadWriteArea(mc_, nullptr));
            if (first != nullptr) {
                PRESPsService_setActivePairChannelCount(
                    first, PRESPsService_saturatingAdd(first->activePairChannelCount, 1));
                REDACursor_finishReadWriteArea(mc_);
            }
        }
    }
    return true;
}

bool Pair::run(PRESPsServiceReaderRW *r, PRESPsServiceRemoteWriterRW *writerOpen,
               PRESReaderQueueVirtualWriterList *groupList)
{
    const uint32_t readerOid = r->reader.guid.objectId;
    /* kind checks, virtual writers, types */
    const bool kindsOk = PRESPsService_areKindsConsistent(w_.guid.objectId, readerOid);
    if (kindsOk && groupScope(r, w_)) enterVirtualWriters(groupList, w_);
    /* the reader's own type consistency options decide the assignability */
    const JIXCdrTypeObjectAssignabilityProperty assignability = {
        r->qos.typeConsistency.ignoreMemberNames, r->qos.typeConsistency.ignoreSequenceBounds};
    if (!kindsOk || !PRESPsService_matchTopics(s_, &w_.ro->topicType, &w_.rw.typeObjectRef,
                                               &r->enabled.topicType, &r->created.typeObject,
                                               r->qos.typeConsistency.kind, &assignability, 1,
                                               nullptr, nullptr, worker_)) {
        if (again_) return true;
        /* the topic's record has an area of the remote writer's level,
         * which cannot be entered while the writer's record is open */
        if (writerOpen != nullptr) {
            refusedWhileOpen_ = true;
        } else {
            PRESParticipant_incrementInconsistentTopicCount(s_->participant, &r->qos.topic,
                                                            worker_);
        }
        return true;
    }
    /* compatible0 */
    const PRESPsServiceReaderGroupRW *group = groupOf(r);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference *readerPartition = group != nullptr ? &group->common.partition : &none;
    compatible0_ = PRESPsService_hasMatchingPartition(s_, &w_.rw.partitionRef, readerPartition,
                                                      worker_) &&
                   PRESPsService_allowDirectCommunicationWithReader(r, w_.ro);
    if (compatible0_) {
        /* the reader's own filter picks the writer's channels, as a
         * later change of the filter does */
        filterAnswer_ = PRESPsService_hasMatchingFilter(s_, &w_.rw.locatorFilterQosProperty,
                                                        &r->contentFilterProperty, &call_.status);
        compatible0_ = filterAnswer_ != PRES_PS_SERVICE_FILTER_NO_MATCH;
    }
    /* the remote writer's record */
    PRESPsServiceRemoteWriterRW *wrw = writerOpen;
    if (wrw == nullptr) {
        wrw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(wc_, nullptr));
        if (wrw == nullptr) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
            return false;
        }
    }
    /* design note 2; stored as the activity check copies the record */
    if (wrw->channelCount <= 0) PRESPsService_storeRecordField(&wrw->channelCount, w_.channels);
    bool ok = true;
    for (int32_t j = 0; j < w_.channels && ok; ++j) ok = channel(j, r, wrw);
    if (writerOpen == nullptr) REDACursor_finishReadWriteArea(wc_);
    /* the report; a failed channel keeps the channels registered before
     * it, so their pair is counted and reported as their removal expects */
    if (registered_ > 0) {
        if (PRESPsService_isUserReaderKind(readerOid)) {
            ++s_->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH];
        }
        if (report_) {
            PRESPsService_changeReaderLivelinessStatus(s_, r, &w_.guid,
                                                       PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE,
                                                       worker_);
            PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader", "NEW ACTIVE");
            /* design note 8 */
            const PRESPsServiceStatusListener &l = s_->statusListener;
            if ((readerOid & 0x80u) == 0 && l.onNewMatchingPair != nullptr) {
                call_.reports->add(true, r->reader.guid, w_.guid);
            }
        }
    }
    if (!ok) return false;
    /* requested incompatible QoS, once per pair */
    if (qosRefused_ && compatible0_) {
        r->statuses.requestedIncompatibleQos = working_;
        PRESPsService_deliverReaderStatus(s_, r, PRES_PS_READER_REQUESTED_INCOMPATIBLE_QOS,
                                          worker_);
    }
    return true;
}

/* Whether a reader copy passes the cheap checks: an enabled handle and
 * bit 0 of its registration mask. */
bool readerEligible(int32_t state, uint32_t serviceRegistrationMask)
{
    return state == PRES_PS_ENTITY_STATE_ENABLED && (serviceRegistrationMask & 0x1u) != 0;
}

bool readerEligible(const PRESPsServiceReaderRW &r)
{
    return readerEligible(r.reader.state, r.serviceRegistrationMask);
}

/* What the cheap checks read of a reader, copied field by field: the
 * receive and event threads write other fields of the reader's record in
 * place (heartbeats, delivery), so a copy of the whole area would read
 * words they are storing. */
struct ReaderGlance {
    int32_t state;
    uint32_t serviceRegistrationMask;
    REDAWeakReference topicType;
};

bool glanceAtReader(REDACursor *rc, ReaderGlance *g)
{
    const int stateAt =
        static_cast<int>(offsetof(PRESPsServiceReaderRW, reader) + offsetof(PRESPsReader, state));
    const int maskAt = static_cast<int>(offsetof(PRESPsServiceReaderRW, serviceRegistrationMask));
    const int topicTypeAt = static_cast<int>(offsetof(PRESPsServiceReaderRW, enabled) +
                                             offsetof(PRESPsServiceReaderEnabled, topicType));
    return REDACursor_copyReadWriteArea(rc, nullptr, &g->state, sizeof g->state, stateAt, 0) &&
           REDACursor_copyReadWriteArea(rc, nullptr, &g->serviceRegistrationMask,
                                        sizeof g->serviceRegistrationMask, maskAt, 0) &&
           REDACursor_copyReadWriteArea(rc, nullptr, &g->topicType, sizeof g->topicType,
                                        topicTypeAt, 0);
}

/* The group step for a reader of another topic (the reader's record open
 * for modification on rc). */
void groupStepOtherTopic(PRESPsServiceReaderRW *r, const Writer &w,
                         PRESReaderQueueVirtualWriterList *list)
{
    const uint32_t base = r->reader.guid.objectId & 0x3fu;
    if (!groupScope(r, w) || base == 60 || base == 61 ||
        !PRESPsService_areKindsConsistent(w.guid.objectId, r->reader.guid.objectId) ||
        !readerEligible(*r)) {
        return;
    }
    enterVirtualWriters(list, w);
}

/* Runs the pair of reader r with the remote writer wc stands on, the
 * writer's record open for modification meanwhile. Returns: false when
 * the operation fails (logged). */
bool runPairWithWriterOpen(PRESPsService *service, CallState &call, Writer &w, REDACursor *rc,
                           REDACursor *mc, REDACursor *wc, PRESPsServiceReaderRW *r,
                           PRESReaderQueueVirtualWriterList *list, REDAWorker *worker,
                           bool again = false)
{
    auto *wrw =
        static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(wc, nullptr));
    if (wrw == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return false;
    }
    Pair pair(service, call, w, rc, mc, wc, worker, again);
    const bool ok = pair.run(r, wrw, list);
    REDACursor_finishReadWriteArea(wc);
    if (pair.refusedWhileOpen()) {
        PRESParticipant_incrementInconsistentTopicCount(service->participant, &r->qos.topic,
                                                        worker);
    }
    return ok;
}

/* Opens the local reader wr for modification on rc. Returns: 1 with *out
 * set; -1 when it is gone (local-status line); 0 on failure (logged). */
int openLocalReader(REDACursor *rc, const REDAWeakReference *wr, PRESPsServiceReaderRW **out)
{
    if (!REDACursor_gotoWeakReference(rc, nullptr, wr)) {
        PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return -1;
    }
    *out = REDACursor_getKeyFnc(rc) != nullptr
               ? static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr))
               : nullptr;
    if (*out == nullptr) {
        LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
        return 0;
    }
    return 1;
}

} // namespace

namespace {

/* PRESPsService_linkToLocalReader. */
int linkWriterWithLocalReaders(PRESPsService *service, const REDAWeakReference *remoteWriter,
                               PRESPsServicePairReports *reports, REDAWorker *worker)
{
    /* 1 */
    CallState call(service, reports, worker);
    REDACursor *rc, *mc, *wc;
    if (!startCursors(call, false, &rc, &mc, &wc)) return 0;
    /* 2 */
    if (!REDACursor_gotoWeakReference(wc, nullptr, remoteWriter)) {
        PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                           PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return 1;
    }
    Writer w;
    if (!readWriter(w, wc)) return 0;
    if (!w.rw.asserted) return 1;
    /* 3 */
    REDACursor_gotoTopFnc(rc);
    while (REDACursor_gotoNextFnc(rc)) {
        /* 3.1 */
        if (REDACursor_getKeyFnc(rc) == nullptr) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
            return 0;
        }
        ReaderGlance glance;
        if (!glanceAtReader(rc, &glance)) {
            LINK_ERROR(REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
            return 0;
        }
        if (!readerEligible(glance.state, glance.serviceRegistrationMask)) continue;
        /* 3.2, 3.3 */
        /* a comparison that could not be made fails the link: taken for
         * other topics it would leave the pair unmatched for good */
        const int compared = PRESParticipant_compareTopicName(
            service->participant, &glance.topicType, &w.ro->topicType, nullptr, worker);
        if (compared < 0) return 0;
        const bool sameTopic = compared != 0;
        auto *r = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(rc, nullptr));
        if (r == nullptr) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_READER);
            return 0;
        }
        struct CloseReader {
            REDACursor *cursor;
            ~CloseReader() { REDACursor_finishReadWriteArea(cursor); }
        } closeReader{rc};
        if (!sameTopic) {
            groupStepOtherTopic(r, w, virtualWriterListOf(r));
            continue;
        }
        if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED) continue;
        /* 3.4 to 3.13 */
        Pair pair(service, call, w, rc, mc, wc, worker);
        if (!pair.run(r, nullptr, virtualWriterListOf(r))) return 0;
    }
    /* 4 */
    return 1;
}

}  // namespace

int PRESPsService_linkToLocalReader(PRESPsService *service, const REDAWeakReference *remoteWriter,
                                    REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkToLocalReader");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return linkWriterWithLocalReaders(service, remoteWriter, reports, worker);
    });
}

namespace {

/* Steps 1 to 8 of PRESPsService_linkToRemoteWriter; again: the pairs
 * refused at the maximum linked again (PRESPsService_onLinkRefusedPairsEvent). */
int linkReaderWithKnownWriters(PRESPsService *service, const REDAWeakReference *localReader,
                               PRESPsServicePairReports *reports, REDAWorker *worker,
                               bool again = false)
{
    /* 1 */
    CallState call(service, reports, worker);
    REDACursor *rc, *mc, *wc;
    if (!startCursors(call, true, &rc, &mc, &wc)) return 0;
    /* 2, 3 */
    void *area = nullptr;
    if (!PRESPsService_openEnabledLocalEndpoint(&area, rc, localReader, false, CONTEXT)) return 0;
    if (area == nullptr) return 1;
    auto *r = static_cast<PRESPsServiceReaderRW *>(area);
    /* a pair its own change left out has its records: its matches are
     * judged again (a refused post keeps the mark for the next room) */
    if (again && r->link.pairRefusedForMatchRoom &&
        PRESPsService_postModifyLocalEndpointEvent(service, r->reader.selfWR,
                                                   r->reader.guid.objectId & 0xffu, CONTEXT)) {
        r->link.pairRefusedForMatchRoom = 0;
    }
    /* its own link event, still to run, links every pair */
    if (again && r->link.linkPending) return 1;
    /* however the link ends, a waiter for historical data counts what it
     * made (the cursors close the record after this) */
    struct EndPending {
        PRESPsServiceReaderRW *r;
        ~EndPending() { PRESPsService_endReaderLinkPending(r, CONTEXT); }
    } endPending{r};
    /* 4 */
    if (r->created.deadlineChanged) {
        if (!PRESPsService_updateDeadline(service, r, PRES_PS_SERVICE_ENDPOINT_EVENT_READER,
                                          worker)) {
            LINK_ERROR(JIX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        r->created.deadlineChanged = 0;
    }
    /* 5 */
    if ((r->serviceRegistrationMask & 0x1u) == 0) return 1;
    /* 6 */
    PRESReaderQueueVirtualWriterList *list = virtualWriterListOf(r);
    /* 7 */
    REDACursor_gotoTopFnc(wc);
    while (REDACursor_gotoNextFnc(wc)) {
        /* 7.1 */
        const auto *ro =
            static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(wc));
        if (REDACursor_getKeyFnc(wc) == nullptr || ro == nullptr) {
            LINK_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
            return 0;
        }
        const int compared = PRESParticipant_compareTopicName(
            service->participant, &r->enabled.topicType, &ro->topicType, nullptr, worker);
        if (compared < 0) return 0;
        const bool sameTopic = compared != 0;
        /* 7.2 */
        Writer w;
        if (!readWriter(w, wc)) return 0;
        if (!w.rw.asserted) continue;
        if (!sameTopic) {
            groupStepOtherTopic(r, w, list);
            continue;
        }
        /* 7.3 */
        if (!runPairWithWriterOpen(service, call, w, rc, mc, wc, r, list, worker, again)) return 0;
    }
    /* 8: the cursors close the reader; the call gives the status back */
    return 1;
}

}  // namespace

int PRESPsService_linkToRemoteWriter(PRESPsService *service, const REDAWeakReference *localReader,
                                     REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkToRemoteWriter");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        if (linkReaderWithKnownWriters(service, localReader, reports, worker)) return 1;
        /* a link that failed before it opened the reader leaves its pending
         * link set, and no other event ends it: ended here, on a cursor of
         * its own (a reader gone or a record that cannot be had is left as
         * it is) */
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
        REDACursor *rc = frame.start(service->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER);
        REDACursorFrameRecord record;
        if (rc != nullptr && frame.open(rc, localReader, PRES_PS_SERVICE_TABLE_NAME_READER, &record,
                                        JIX_LOG_BIT_LOCAL)) {
            PRESPsService_endReaderLinkPending(
                static_cast<PRESPsServiceReaderRW *>(record.readWrite), CONTEXT);
        }
        return 0;
    });
}

int PRESPsService_linkRefusedPairsOfLocalReader(PRESPsService *service,
                                                const REDAWeakReference *localReader,
                                                REDAWorker *worker)
{
    ContextScope scope("PRESPsService_linkRefusedPairsOfLocalReader");
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return linkReaderWithKnownWriters(service, localReader, reports, worker, true);
    });
}

namespace {

/* PRESPsService_linkRemoteWriterWithLocalReader. */
int linkRemoteWriterWithReader(PRESPsService *service, const REDAWeakReference *remoteWriter,
                               const REDAWeakReference *localReader,
                               PRESPsServicePairReports *reports, REDAWorker *worker)
{
    CallState call(service, reports, worker);
    REDACursor *rc, *mc, *wc;
    if (!startCursors(call, false, &rc, &mc, &wc)) return 0;
    PRESPsServiceReaderRW *r = nullptr;
    const int opened = openLocalReader(rc, localReader, &r);
    if (opened <= 0) return opened < 0 ? 1 : 0;
    if (!readerEligible(*r)) return 1;
    if (!REDACursor_gotoWeakReference(wc, nullptr, remoteWriter)) {
        PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                           PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
        return 1;
    }
    Writer w;
    if (!readWriter(w, wc)) return 0;
    if (!w.rw.asserted) return 1;
    const int sameTopic = PRESParticipant_compareTopicName(
        service->participant, &r->enabled.topicType, &w.ro->topicType, nullptr, worker);
    if (sameTopic < 0) return 0;
    if (sameTopic == 0) return 1;
    return runPairWithWriterOpen(service, call, w, rc, mc, wc, r, virtualWriterListOf(r), worker)
               ? 1
               : 0;
}

}  // namespace

int PRESPsService_linkRemoteWriterWithLocalReader(PRESPsService *service,
                                                  const REDAWeakReference *remoteWriter,
                                                  const REDAWeakReference *localReader,
                                                  const char *context, REDAWorker *worker)
{
    ContextScope scope(context);
    return PRESPsService_tellPairsAfterCursors(service, CONTEXT, worker, [&](auto *reports) {
        return linkRemoteWriterWithReader(service, remoteWriter, localReader, reports, worker);
    });
}

int32_t PRESPsService_copyReaderServiceLocators(JIXNetioLocator *out, const PRESLocatorQosPolicy *in,
                                                const float *lossProbability)
{
    if (in == nullptr) return 0;
    int32_t n = in->count;
    if (n > PRES_LOCATOR_LIST_MAX) n = PRES_LOCATOR_LIST_MAX;
    int32_t copied = 0;
    for (int32_t i = 0; i < n && copied < COMMEND_ENTRYPORT_COUNT_MAX; ++i) {
        /* a locator found unreachable is left out (a NaN too) */
        if (lossProbability != nullptr && !(lossProbability[i] < 1.0f)) continue;
        out[copied++] = in->locators[i];
    }
    return copied;
}

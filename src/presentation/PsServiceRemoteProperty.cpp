/* Copy-out of a remote writer's or reader's discovered data into the
 * caller's form and buffers (PsServiceRemoteEndpoint.h).
 *
 * Design notes.
 * 1. The record's area is held only while its own members and pool
 *    buffers are copied (a re-assertion rewrites those buffers under it);
 *    the topic/type pair and the TypeObject live in other tables whose
 *    areas are never entered under a remote record's, so they are read
 *    after it was left, through the references the record held while it
 *    was open.
 * 2. The partition table's area (the service's table area) is held from
 *    before the record is opened until its list is copied: a
 *    re-assertion holds that area (the remote table's lock) while it
 *    moves the record to another list, which removes the record of the
 *    list the reference names, so a copy in between would fail for an
 *    endpoint that had a partition all along. Taken first, as the
 *    assertion takes it, then the record's area. */
#include "presentation/PsServiceRemoteEndpoint.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServicePartition.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int REMOTE_SLOT = 1; /* the remote tables' lookup slot */
constexpr int MATCH_SLOT = 1;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

#define LOG_WARNING(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, (CONTEXT), __VA_ARGS__)

/* The references the record held, read once its area is left. */
struct Held {
    REDAWeakReference topicType;
    REDAWeakReference partition;
    REDAWeakReference typeObject;
};

/* The members both forms share, from the read-only area. */
template <typename Property, typename RO>
void copyCommonRO(Property *p, const RO &ro)
{
    p->reliabilityQosPolicy.kind =
        ro.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliabilityQosPolicy.maxBlockingTime = ro.maxBlockingTime;
    p->reliabilityQosPolicy.acknowledgmentKind = ro.acknowledgmentKind;
    p->livelinessQosPolicy.kind = ro.liveliness.kind;
    p->livelinessQosPolicy.leaseDuration = ro.liveliness.leaseDuration;
    p->livelinessQosPolicy.assertionsPerLeaseDuration = ro.liveliness.assertionsPerLeaseDuration;
    p->durabilityQosPolicy.kind = ro.durability.kind;
    p->durabilityQosPolicy.directCommunication = ro.durability.directCommunication;
    p->ownershipQosPolicy.kind = ro.ownershipKind;
    p->presentationQosPolicy = ro.presentation;
    p->destinationOrderQosPolicy.kind = ro.destinationOrderKind;
    p->destinationOrderScope = ro.destinationOrderScope;
    p->sourceTimestampTolerance = ro.sourceTimestampTolerance;
    p->groupOid = ro.groupOid;
    p->serviceQosPolicy = ro.serviceKind;
    p->virtualGuid = ro.virtualGuid;
    p->protocolVersion = ro.protocolVersion;
    p->vendorId = ro.vendorId;
    p->productVersion = ro.productVersion;
    p->securityAttributes = ro.securityAttributeMask;
}

/* The caller's name buffers: copied only when it gave one of them. */
bool copyName(PRESEntityNameQosPolicy *to, const PRESEntityNameQosPolicy &from)
{
    if (to->name == nullptr && to->roleName == nullptr) return true;
    return PRESEntityNameQosPolicy_copy(to, &from) != 0;
}

bool copyUnicast(PRESLocatorDerivableQosPolicy *to, const PRESLocatorDerivableQosPolicy &from)
{
    if (!PRESLocatorDerivableQosPolicy_copy(to, &from)) return false;
    if (from.derived) to->locators.count = 0;
    return true;
}

struct WriterKind {
    typedef PRESPsServiceRemoteWriterPropertyCopy Copy;
    typedef PRESPsServiceRemoteWriterRO RO;
    typedef PRESPsServiceRemoteWriterRW RW;
    static constexpr const char *context = "PRESPsService_getRemoteWriterProperty";
    static constexpr const char *lookupText = "look up remote writer";
    static constexpr const char *areaText = "remote writer property";
    static constexpr const char *unicastText = "unicast address copy";
    static constexpr const char *nameText = "copy publication name";
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER; }
    static const char *matchTable() { return PRES_PS_SERVICE_TABLE_NAME_RRW; }
    static REDACursorPerWorker *cursor(PRESPsService *s)
    {
        return s->remoteWriterCursor[REMOTE_SLOT];
    }
    static REDACursorPerWorker *matchCursor(PRESPsService *s)
    {
        return s->readerWriterMatchCursor[MATCH_SLOT];
    }

    /* The filters, the reliability, the other members and the locators. */
    static const char *copyRest(PRESPsServiceRemoteWriterProperty *p, const RO &ro, const RW &rw)
    {
        if (p->locatorFilterQosProperty.channels != nullptr) {
            if (!PRESLocatorFilterQosProperty_copy(&p->locatorFilterQosProperty,
                                                   &rw.locatorFilterQosProperty)) {
                return "copyLocatorFilterQosProperty";
            }
        } else {
            p->locatorFilterQosProperty.length = 0;
        }
        copyCommonRO(p, ro);
        p->sendQueueSize = ro.sendQueueSize;
        p->maxSampleSerializedSize = ro.maxSampleSerializedSize;
        p->durabilityServiceQosPolicy = ro.durabilityServiceQosPolicy;
        p->groupVirtualGuid = ro.groupVirtualGuid;
        p->topicQueryPublicationProperty = ro.topicQueryPublicationProperty;
        p->strength = rw.strength;
        p->persistence = rw.persistence;
        p->deadlineQosPolicy = rw.deadline;
        p->latencyBudgetQosPolicy = rw.latencyBudget;
        p->lifespanQosPolicy = rw.lifespanQosPolicy;
        p->isIncompatible = rw.isIncompatible;
        p->disableAcks = rw.disableAcks;
        p->channelCount = rw.channelCount;
        p->snArrayCount = 0;
        p->snArray = nullptr;
        if (!copyUnicast(&p->unicastLocator, rw.unicastLocator)) return unicastText;
        return nullptr;
    }
    static PRESEntityNameQosPolicy *name(PRESPsServiceRemoteWriterProperty *p)
    {
        return &p->publicationName;
    }
    static const PRESEntityNameQosPolicy &name(const RO &ro) { return ro.publicationName; }
};

struct ReaderKind {
    typedef PRESPsServiceRemoteReaderPropertyCopy Copy;
    typedef PRESPsServiceRemoteReaderRO RO;
    typedef PRESPsServiceRemoteReaderRW RW;
    static constexpr const char *context = "PRESPsService_getRemoteReaderProperty";
    static constexpr const char *lookupText = "look up remote reader";
    static constexpr const char *areaText = "remote reader property";
    static constexpr const char *unicastText = "unicast locator copy";
    static constexpr const char *nameText = "copy subscription name";
    static const char *table() { return PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER; }
    static const char *matchTable() { return PRES_PS_SERVICE_TABLE_NAME_WRR; }
    static REDACursorPerWorker *cursor(PRESPsService *s)
    {
        return s->remoteReaderCursor[REMOTE_SLOT];
    }
    static REDACursorPerWorker *matchCursor(PRESPsService *s)
    {
        return s->writerReaderMatchCursor[MATCH_SLOT];
    }

    static const char *copyRest(PRESPsServiceRemoteReaderProperty *p, const RO &ro, const RW &rw)
    {
        PRESContentFilterProperty &filter = p->contentFilterProperty;
        if (rw.contentFilterProperty.buffer != nullptr &&
            rw.contentFilterProperty.totalLength != 0) {
            if (!PRESParticipant_copyContentFilterProperty(&filter, &rw.contentFilterProperty)) {
                return "copy content filter property";
            }
        } else {
            filter.totalLength = 0;
            filter.contentFilterTopicName = nullptr;
            filter.relatedTopicName = nullptr;
            filter.filterClassName = nullptr;
            filter.filterExpression = nullptr;
            filter.parameters = nullptr;
            filter.parameterCount = 0;
        }
        copyCommonRO(p, ro);
        p->expectsInlineQos = ro.expectsInlineQos;
        p->recvQueueSize = ro.recvQueueSize;
        p->typeConsistency = ro.typeConsistencyKind;
        p->minimumSeparation = rw.minimumSeparation;
        p->deadlineQosPolicy = rw.deadline;
        p->latencyBudgetQosPolicy = rw.latencyBudget;
        p->disableAcks = rw.disableAcks;
        p->expectsVirtualHB = rw.expectsVirtualHB;
        p->_propertyChangeEpoch = rw._propertyChangeEpoch;
        if (!copyUnicast(&p->unicastLocator, rw.unicastLocator)) return unicastText;
        if (!PRESLocatorQosPolicy_copy(&p->multicastLocator, &rw.multicastLocator)) {
            return "multicast locator copy";
        }
        return nullptr;
    }
    static PRESEntityNameQosPolicy *name(PRESPsServiceRemoteReaderProperty *p)
    {
        return &p->subscriptionName;
    }
    static const PRESEntityNameQosPolicy &name(const RO &ro) { return ro.subscriptionName; }
};

/* Step 4's copies under the record's area. Returns: the failure's text,
 * or NULL. */
template <typename Kind>
const char *copyRecord(decltype(Kind::Copy::property) *p, const typename Kind::RO &ro,
                       const typename Kind::RW &rw)
{
    if (!PRESSequenceOctet_copy(&p->userDataQosPolicy, &rw.userDataQosPolicy)) {
        return "copy user data";
    }
    if (!PRESSequenceOctet_copy(&p->topicDataQosPolicy, &rw.topicDataQosPolicy)) {
        return "copy topic data";
    }
    if (!PRESSequenceOctet_copy(&p->groupDataQosPolicy, &rw.groupDataQosPolicy)) {
        return "copy group data";
    }
    if (rw.propertyQosPolicy.length == 0) {
        p->propertyQosPolicy.length = 0;
    } else if (rw.propertyQosPolicy.length > p->propertyQosPolicy.maximum ||
               !PRESPropertyQosPolicy_copy(&p->propertyQosPolicy, &rw.propertyQosPolicy)) {
        /* (the copy alone would keep the entries that fit) */
        return "copy property data";
    }
    const char *failed = Kind::copyRest(p, ro, rw);
    if (failed != nullptr) return failed;
    if (!copyName(Kind::name(p), Kind::name(ro))) return Kind::nameText;
    return nullptr;
}

/* Steps 1 and 2: true when no local endpoint is given or the pair is
 * matched (the match's channel 0 key for a remote writer). */
template <typename Kind>
bool isMatched(PRESPsService *s, int *failReason, const void *local, const MIGRtpsGuid &guid,
               REDAWorker *worker)
{
    if (local == nullptr) return true;
    const uint32_t localOid = static_cast<const PRESPsWriter *>(local)->guid.objectId;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, Kind::context, worker);
    REDACursor *c = frame.start(Kind::matchCursor(s), Kind::matchTable());
    if (c == nullptr) return false;
    const PRESPsServiceMatchKey key = {guid, localOid};
    const bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) != 0;
    frame.finish();
    if (!found) {
        LOG_WARNING(Kind::context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "no match");
        setReason(failReason, PRES_RETCODE_NOT_FOUND);
    }
    return found;
}

/* Step 3 and 4: the record's own members. Returns: 1, or 0 (logged). */
template <typename Kind>
int copyUnderRecord(PRESPsService *s, int *failReason, decltype(Kind::Copy::property) *p,
                    const MIGRtpsGuid &guid, Held *held, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, Kind::context, worker);
    REDACursor *c = frame.start(Kind::cursor(s), Kind::table());
    if (c == nullptr) return 0;
    int reason = PRES_RETCODE_ERROR;
    if (!REDACursor_gotoKeyEqual(c, &reason, &guid)) {
        LOG_WARNING(Kind::context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, Kind::lookupText);
        setReason(failReason, reason);
        frame.finish();
        return 0;
    }
    const auto *ro = static_cast<const typename Kind::RO *>(REDACursor_getReadOnlyAreaFnc(c));
    auto *rw = static_cast<typename Kind::RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (ro == nullptr || rw == nullptr) {
        PRESPsService_logError(Kind::context, &JIX_LOG_GET_FAILURE_s, Kind::areaText);
        if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        frame.finish();
        return 0;
    }
    const char *failed = copyRecord<Kind>(p, *ro, *rw);
    held->topicType = ro->topicType;
    held->partition = rw->partitionRef;
    held->typeObject = rw->typeObjectRef;
    REDACursor_finishReadWriteArea(c);
    frame.finish();
    if (failed != nullptr) {
        PRESPsService_logError(Kind::context, &JIX_LOG_ANY_FAILURE_s, failed);
        return 0;
    }
    return 1;
}

template <typename Kind>
void giveBack(PRESPsService *s, typename Kind::Copy *out)
{
    if (out->typeObject != nullptr && s->participant != nullptr) {
        JIXCdrTypeObjectFactory_deleteTypeObject(s->participant->typeObjectFactory,
                                                 out->typeObject);
    }
    out->typeObject = nullptr;
    out->property.typeObject = nullptr;
}

template <typename Kind>
int getProperty(PRESPsService *s, int *failReason, typename Kind::Copy *out, const void *local,
                const MIGRtpsGuid *guid, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    /* What an earlier get left is not this call's to free, whatever exit
     * it takes: the failures give back only this call's copy. */
    if (out != nullptr) {
        out->typeObject = nullptr;
        out->property.typeObject = nullptr;
        out->property.typeCode = nullptr;
    }
    if (s == nullptr || out == nullptr || guid == nullptr || s->participant == nullptr) {
        PRESPsService_logError(Kind::context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!isMatched<Kind>(s, failReason, local, *guid, worker)) return 0;
    Held held;
    /* design note 2 */
    if (!PRESPsService_enterPartitionTable(s, Kind::context, worker)) return 0;
    int copied = copyUnderRecord<Kind>(s, failReason, &out->property, *guid, &held, worker);
    /* 4: the partition, from its own table */
    if (copied && !PRESPsService_copyPartitionToProperty(s, &out->property.partitionQosPolicy,
                                                         &held.partition, worker)) {
        PRESPsService_logError(Kind::context, &JIX_LOG_ANY_FAILURE_s, "copy partition");
        copied = 0;
    }
    PRESPsService_leavePartitionTable(s, Kind::context, worker);
    if (!copied) return 0;
    PRESParticipant *participant = s->participant;
    /* 5 */
    char topic[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
    char type[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
    if (!PRESParticipant_copyStringsFromTopicType(participant, topic, sizeof topic, type,
                                                  sizeof type, nullptr, &held.topicType, nullptr,
                                                  worker)) {
        PRESPsService_logError(Kind::context, &JIX_LOG_GET_FAILURE_s, "topic name & type name");
        return 0;
    }
    out->property.topic = nullptr;
    out->property.typeName = nullptr;
    if (out->topicName != nullptr) {
        std::memcpy(out->topicName, topic, sizeof topic);
        out->property.topic = out->topicName;
    }
    if (out->typeName != nullptr) {
        std::memcpy(out->typeName, type, sizeof type);
        out->property.typeName = out->typeName;
    }
    /* 6 */
    if (!PRESParticipant_isTypeObjectReferenceUnset(&held.typeObject)) {
        out->typeObject =
            PRESParticipant_getTypeObjectCopy(participant, nullptr, &held.typeObject, 1, worker);
        if (out->typeObject == nullptr) {
            PRESPsService_logError(Kind::context, &JIX_LOG_ANY_FAILURE_s, "copy TypeObject");
            return 0;
        }
        out->property.typeObject = out->typeObject;
    }
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

template <typename Kind>
int getAndGiveBackOnFailure(PRESPsService *s, int *failReason, typename Kind::Copy *out,
                            const void *local, const MIGRtpsGuid *guid, REDAWorker *worker)
{
    const int ok = getProperty<Kind>(s, failReason, out, local, guid, worker);
    if (!ok && s != nullptr && out != nullptr) giveBack<Kind>(s, out);
    return ok;
}

}  // namespace

int PRESPsService_getRemoteWriterProperty(PRESPsService *service, int *failReason,
                                          PRESPsServiceRemoteWriterPropertyCopy *out,
                                          const void *localReader, const MIGRtpsGuid *guid,
                                          REDAWorker *worker)
{
    return getAndGiveBackOnFailure<WriterKind>(service, failReason, out, localReader, guid, worker);
}

int PRESPsService_getRemoteReaderProperty(PRESPsService *service, int *failReason,
                                          PRESPsServiceRemoteReaderPropertyCopy *out,
                                          const void *localWriter, const MIGRtpsGuid *guid,
                                          REDAWorker *worker)
{
    return getAndGiveBackOnFailure<ReaderKind>(service, failReason, out, localWriter, guid, worker);
}

void PRESPsService_returnRemoteWriterProperty(PRESPsService *service,
                                              PRESPsServiceRemoteWriterPropertyCopy *property,
                                              REDAWorker *)
{
    if (service != nullptr && property != nullptr) giveBack<WriterKind>(service, property);
}

void PRESPsService_returnRemoteReaderProperty(PRESPsService *service,
                                              PRESPsServiceRemoteReaderPropertyCopy *property,
                                              REDAWorker *)
{
    if (service != nullptr && property != nullptr) giveBack<ReaderKind>(service, property);
}

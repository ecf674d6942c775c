/* PsServiceGroupChange: a group's new group data or partition and a
 * topic's new topic data announced again for their enabled endpoints
 * (PsServiceGroupChange.h).
 *
 * Design notes.
 * 1. Endpoints keep no partition of their own: matching reads the
 *    group's reference (PsServiceLink*.cpp). A partition change therefore
 *    moves the group record's reference once, which is the same as giving
 *    every endpoint of the group, enabled or not, the new partition; the
 *    holds the endpoints keep on the group's list move with it.
 * 2. The walk: the endpoint table through the lookup slot (as enabling
 *    walks it), so that the listener's write road, which opens writer
 *    records through slots 0 and 1, never restarts the walking cursor.
 *    Each record is opened for modification while its discovery property
 *    is built, then closed; the modify event and the listener follow with
 *    no record open. A record that cannot be opened, has no key or whose
 *    property cannot be built is logged and the walk goes on.
 * 3. The change slot is the announcement, with the property as enabling
 *    builds it (the group's data and partition and the topic's data read
 *    from the group's record, opened beside the endpoint's; the names
 *    given to the topic change replacing the endpoint's own). An endpoint
 *    the service's remote tables hold too is asserted there again with
 *    the same announcement (PsServiceSelfAssertion.h). */
#include "presentation/PsServiceGroupChange.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceSelfAssertion.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <initializer_list>

namespace {

constexpr const char *GROUP_CONTEXT = "PRESPsService_notifyOfGroupDataOrPartitionChange";
constexpr const char *TOPIC_CONTEXT = "PRESPsService_notifyOfTopicDataChangeWithStrings";
constexpr int WALK_SLOT = PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT;
constexpr int GROUP_SLOT = 1;

/* One enabled endpoint's announcement, built while its record is open. */
struct Notice {
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    uint32_t flags = 0;
    uint32_t kindOctet = 0; /* of the endpoint's object id */
    bool tell = false;      /* announced (never a builtin-topic reader) */
    PRESPsServiceEndpointNotice told;
};

/* What the walk does with one endpoint of the table. */
struct Walk {
    PRESPsService *service;
    bool writers;
    const char *context;
    /* the topic change: the pair to match (NULL: every endpoint) and the
     * names to announce (NULL: the endpoint's own) */
    const REDAWeakReference *topic;
    const char *typeName;
    const char *topicName;
    bool postModifyEvent; /* the partition changed */
};

/* True when the walk takes every endpoint or pair is the walk's topic. */
bool ofTopic(const Walk &walk, const REDAWeakReference &pair)
{
    return walk.topic == nullptr || REDAWeakReference_compare(walk.topic, &pair) == 0;
}

/* The topic change's names in place of the endpoint's own (the property
 * only reads them). */
void renameTo(const Walk &walk, char **topicName, char **typeName)
{
    if (walk.topicName != nullptr) *topicName = const_cast<char *>(walk.topicName);
    if (walk.typeName != nullptr) *typeName = const_cast<char *>(walk.typeName);
}

/* Builds the notice of the endpoint the cursor stands on. Returns: true
 * when it is enabled (of the topic when one is given); n->tell says
 * whether it is announced as well. */
bool noticeOf(const Walk &walk, REDACursor *c, Notice *n, REDAWorker *worker)
{
    const char *table =
        walk.writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
    if (key == nullptr) {
        PRESPsService_logError(walk.context, &JIX_LOG_GET_FAILURE_s, table);
        return false;
    }
    void *area = REDACursor_modifyReadWriteArea(c, nullptr);
    if (area == nullptr) {
        PRESPsService_logError(walk.context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return false;
    }
    bool enabled = false;
    if (walk.writers) {
        auto *w = static_cast<PRESPsServiceWriterRW *>(area);
        enabled =
            w->writer.state == PRES_PS_ENTITY_STATE_ENABLED && ofTopic(walk, w->enabled.topicType);
        if (enabled) {
            n->record = w->writer.selfWR;
            n->flags = w->qos.flags;
            n->kindOctet = w->writer.guid.objectId & 0xffu;
            n->tell = true;
            n->told.guid = w->writer.guid;
            n->told.securityAttributes = static_cast<uint32_t>(w->qos.securityAttributes.words[0]);
            REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, walk.context, worker);
            const PRESPsServiceGroupCommon *group =
                w->writer.group != nullptr
                    ? PRESPsService_openGroupCommonOnFrame(frame, walk.service, true,
                                                           w->writer.group->selfWR)
                    : nullptr;
            PRESPsServiceEndpointNotice &t = n->told;
            t.described =
                group != nullptr && PRESPsService_fillWriterDiscoveryProperty(
                                        &t.writerProperty, w, key->groupOid, c, group, worker);
            frame.finish(); /* the group's record */
            if (t.described) {
                renameTo(walk, &t.writerProperty.topicName, &t.writerProperty.typeName);
            }
            PRESPsService_completeWriterNotice(&t, w);
        }
    } else {
        auto *r = static_cast<PRESPsServiceReaderRW *>(area);
        enabled =
            r->reader.state == PRES_PS_ENTITY_STATE_ENABLED && ofTopic(walk, r->enabled.topicType);
        if (enabled) {
            /* a builtin-topic reader is judged again with its subscriber's
             * partition, but never announced */
            n->record = r->reader.selfWR;
            n->flags = r->qos.flags;
            n->kindOctet = r->reader.guid.objectId & 0xffu;
            n->tell = !PRESPsService_isBuiltinTopicReaderKind(r->reader.guid.objectId);
        }
        if (n->tell) {
            n->told.guid = r->reader.guid;
            n->told.securityAttributes = static_cast<uint32_t>(r->qos.securityAttributes.words[0]);
            REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, walk.context, worker);
            const PRESPsServiceGroupCommon *group =
                r->reader.group != nullptr
                    ? PRESPsService_openGroupCommonOnFrame(frame, walk.service, false,
                                                           r->reader.group->selfWR)
                    : nullptr;
            PRESPsServiceEndpointNotice &t = n->told;
            t.described = group != nullptr &&
                          PRESPsService_fillReaderDiscoveryProperty(
                              &t.readerProperty, walk.service->participant, r, c, t.topicName,
                              static_cast<int32_t>(sizeof t.topicName), t.typeName,
                              static_cast<int32_t>(sizeof t.typeName), worker, group);
            frame.finish(); /* the group's record */
            if (t.described) {
                renameTo(walk, &t.readerProperty.topicName, &t.readerProperty.typeName);
            }
            PRESPsService_completeReaderNotice(&t, r);
        }
    }
    REDACursor_finishReadWriteArea(c);
    return enabled;
}

/* Design note 2, after the record is closed. */
void announce(const Walk &walk, const Notice &n, REDAWorker *worker)
{
    if (walk.postModifyEvent && (n.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0) {
        PRESPsService_postModifyLocalEndpointEvent(walk.service, n.record, n.kindOctet,
                                                   walk.context);
    }
    if (n.tell) PRESPsService_tellEndpoint(walk.service, n.told, true, walk.context, worker);
}

/* Walks the endpoints of the table whose key's group word is groupOid
 * (every endpoint when all). Returns: false when the cursor cannot be
 * started (logged). */
bool walkEndpoints(const Walk &walk, bool all, uint32_t groupOid, REDAWorker *worker)
{
    PRESPsService *s = walk.service;
    const char *table =
        walk.writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, walk.context, worker);
    REDACursor *c =
        frame.start(walk.writers ? s->writerCursor[WALK_SLOT] : s->readerCursor[WALK_SLOT], table);
    if (c == nullptr) return false;
    bool positioned;
    if (all) {
        REDACursor_gotoTopFnc(c);
        positioned = REDACursor_gotoNextFnc(c) != 0;
    } else {
        const PRESPsServiceEndpointKey start = {groupOid, 0};
        positioned = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0;
    }
    while (positioned) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        if (!all && key != nullptr && key->groupOid != groupOid) break;
        Notice n;
        if (noticeOf(walk, c, &n, worker)) announce(walk, n, worker);
        positioned = REDACursor_gotoNextFnc(c) != 0;
    }
    frame.finish();
    return true;
}

/* Design note 1. The partition table's lock ranks below the group's
 * area, so the new list is taken with no record open and stored
 * afterwards; the caller's table area keeps other changes of the group's
 * partition out meanwhile. Each endpoint of the group holds the group's
 * list too (taken at its creation, let go at its destruction, whichever
 * list the group has then): a move takes their holds on the new list with
 * the group's and lets go of as many on the old one, as the property
 * change does. Returns: false (logged; nothing changed). */
bool moveGroupPartition(PRESPsService *s, bool writers, const REDAWeakReference &groupWR,
                        const PRESPartitionQosPolicy *partition, REDAWorker *worker)
{
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    REDACursorPerWorker *slot =
        writers ? s->writerGroupCursor[GROUP_SLOT] : s->readerGroupCursor[GROUP_SLOT];
    auto referenceIn = [writers](void *area) {
        return writers ? &static_cast<PRESPsServiceWriterGroupRW *>(area)->common.partition
                       : &static_cast<PRESPsServiceReaderGroupRW *>(area)->common.partition;
    };
    auto endpointsIn = [writers](const void *area) {
        return writers ? static_cast<const PRESPsServiceWriterGroupRW *>(area)->endpointCount
                       : static_cast<const PRESPsServiceReaderGroupRW *>(area)->endpointCount;
    };
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, GROUP_CONTEXT, worker);
    void *area = PRESPsService_openRecordOnFrame(frame, slot, &groupWR, table);
    if (area == nullptr) return false;
    const REDAWeakReference old = *referenceIn(area);
    const uint32_t endpoints = endpointsIn(area);
    frame.finish();
    /* the new list is added before the old one goes */
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    if (partition != nullptr && partition->length > 0 &&
        !PRESPsService_copyPartitionFromProperty(s, &reference, partition, worker)) {
        PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copyPartitionFromProperty");
        return false;
    }
    const bool hasNew = !PRESPsService_isPartitionReferenceAbsent(&reference);
    const bool hadOld = !PRESPsService_isPartitionReferenceAbsent(&old);
    const bool moved =
        hasNew != hadOld || (hasNew && REDAWeakReference_compare(&reference, &old) != 0);
    if (!moved) {
        /* the group's list already (the property change stored it) */
        if (hasNew) PRESPsService_releasePartition(s, &reference, 1, worker);
        return true;
    }
    if (hasNew && !PRESPsService_holdPartition(s, &reference, endpoints, worker)) {
        PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "incrementPartitionReferenceCount");
        PRESPsService_releasePartition(s, &reference, 1, worker);
        return false;
    }
    area = PRESPsService_openRecordOnFrame(frame, slot, &groupWR, table);
    const bool stored = area != nullptr &&
                        REDAWeakReference_compare(referenceIn(area), &old) == 0 &&
                        endpointsIn(area) == endpoints;
    if (stored) {
        REDACursor_storeReadWriteWords(referenceIn(area), &reference,
                                       static_cast<int>(sizeof reference));
    }
    if (area != nullptr) frame.finish();
    if (!stored) {
        if (area != nullptr) {
            PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "store partition");
        }
        if (hasNew) PRESPsService_releasePartition(s, &reference, 1 + endpoints, worker);
        return false;
    }
    if (hadOld) PRESPsService_releasePartition(s, &old, 1 + endpoints, worker);
    return true;
}

}  // namespace

const PRESPsServiceGroupCommon *PRESPsService_openGroupCommonOnFrame(
    REDACursorFrame &frame, PRESPsService *s, bool writers, const REDAWeakReference &groupWR)
{
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    void *area = PRESPsService_openRecordOnFrame(
        frame, writers ? s->writerGroupCursor[GROUP_SLOT] : s->readerGroupCursor[GROUP_SLOT],
        &groupWR, table);
    if (area == nullptr) return nullptr;
    return writers ? &static_cast<PRESPsServiceWriterGroupRW *>(area)->common
                   : &static_cast<PRESPsServiceReaderGroupRW *>(area)->common;
}

int PRESPsService_notifyOfGroupDataOrPartitionChange(PRESPsService *service, PRESGroup *group,
                                                     const PRESSequenceOctet *,
                                                     const PRESPartitionQosPolicy *partition,
                                                     int partitionChanged, REDAWorker *worker)
{
    if (service == nullptr || group == nullptr) {
        PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint32_t oid = group->guid.objectId;
    const bool writers = PRESPsService_isWriterGroupKind(oid);
    if (!writers && !PRESPsService_isReaderGroupKind(oid)) return 1;
    const REDAWeakReference &groupWR = writers
                                           ? reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR
                                           : reinterpret_cast<PRESPsReaderGroup *>(group)->selfWR;
    if (partitionChanged) moveGroupPartition(service, writers, groupWR, partition, worker);
    const Walk walk = {service, writers, GROUP_CONTEXT,        nullptr,
                       nullptr, nullptr, partitionChanged != 0};
    return walkEndpoints(walk, false, oid, worker) ? 1 : 0;
}

int PRESPsService_notifyOfTopicDataChangeWithStrings(PRESPsService *service,
                                                     const REDAWeakReference *topic,
                                                     const PRESSequenceOctet *,
                                                     const char *typeName, const char *topicName,
                                                     REDAWorker *worker)
{
    if (service == nullptr || topic == nullptr) {
        PRESPsService_logError(TOPIC_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    for (const bool writers : {true, false}) {
        const Walk walk = {service, writers, TOPIC_CONTEXT, topic, typeName, topicName, false};
        if (!walkEndpoints(walk, true, 0, worker)) return 0;
    }
    return 1;
}

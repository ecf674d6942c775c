/* MIGRtpsAppAck and MIGRtpsWriterInfoList: views and in-memory forms.
 *
 * Design notes.
 * 1. A view reads through a JIXCdrStream attached to the received octets,
 *    so every read is bounded by the content's length; counts taken from
 *    the wire are multiplied in 64 bits before they move the stream.
 * 2. A view refills one record held by value at each step (no copy of the
 *    buffer, no allocation); the in-memory form returns the caller's own
 *    records.
 * 3. An application-ack iterator that meets a short content logs once and
 *    returns NULL: the caller treats the rest as absent. */
#include "rtps/RtpsContent.h"

#include "cdr/CdrPrimitive.h"
#include "rtps/MigLog.h"
#include "rtps/SubmessageDecoder.h"

#include <cstddef>
#include <cstring>

namespace {

/* Attaches length octets at buffer to stream in the order of E. */
void attach(JIXCdrStream *stream, char *buffer, int length, int littleEndian)
{
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, buffer, length < 0 ? 0 : length);
    stream->endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    stream->swapBytes = stream->endian != stream->hostEndian;
}

void detach(JIXCdrStream *stream)
{
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, nullptr, 0);
}

MIGRtpsAppAckPerVirtualWriter *entryOf(REDAInlineListNode *node)
{
    return reinterpret_cast<MIGRtpsAppAckPerVirtualWriter *>(node);
}

MIGRtpsWriterInfo *writerOf(REDAInlineListNode *node)
{
    return reinterpret_cast<MIGRtpsWriterInfo *>(node);
}

MIGRtpsVirtualWriterInfo *virtualOf(REDAInlineListNode *node)
{
    return reinterpret_cast<MIGRtpsVirtualWriterInfo *>(node);
}

static_assert(offsetof(MIGRtpsAppAckPerVirtualWriter, node) == 0, "node first");
static_assert(offsetof(MIGRtpsWriterInfo, node) == 0, "node first");
static_assert(offsetof(MIGRtpsVirtualWriterInfo, node) == 0, "node first");

void invalidAppAck(const char *context)
{
    MIGLog_logContext(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_WIRE, context,
                      &MIG_LOG_INVALID_APP_ACK_FAILURE);
}

void writerInfoError(const char *context, const char *text)
{
    MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_WIRE, context,
                      &JIX_LOG_ANY_s, text);
}

int setAppAckFromBuffer(MIGRtpsAppAck *ack, char **cursor, int length,
                        uint8_t flags, int isAppAck)
{
    std::memset(ack, 0, sizeof *ack);
    ack->isAppAck = isAppAck;
    char *start = *cursor;
    const int little = flags & 0x01;
    if (length < 4) {
        /* No room for the virtual-writer count: an empty content. */
        attach(&ack->stream, start, 0, little);
        if (length > 0) *cursor = start + length;
        return 0;
    }
    ack->virtualWriterCount = MIGRtpsByteOrder_read32(start, little);
    attach(&ack->stream, start + 4, length - 4, little);
    *cursor = start + length;
    return 1;
}

/* Reads the next virtual writer of a view into ack->current. */
MIGRtpsAppAckPerVirtualWriter *readVirtualWriter(MIGRtpsAppAck *ack)
{
    static const char *context = "MIGRtpsAppAck_getNextVirtualWriter";
    MIGRtpsAppAckPerVirtualWriter *e = &ack->current;
    std::memset(e, 0, sizeof *e);
    e->parent = ack;
    JIXCdrStream *s = &ack->stream;
    if (!MIGRtpsGuid_deserialize(nullptr, &e->virtualGuid, s) ||
        !JIXCdrStream_checkSize(s, 4)) {
        invalidAppAck(context);
        return nullptr;
    }
    if (!ack->isAppAck) {
        detach(&e->intervalStream);
        e->intervalCount = 0;
        if (!JIXCdrStream_deserializeUnsignedLong(s, &e->ackCycle)) {
            invalidAppAck(context);
            return nullptr;
        }
        return e;
    }
    uint16_t count = 0;
    uint16_t length = 0;
    if (!JIXCdrStream_deserializeUnsignedShort(s, &count) ||
        !JIXCdrStream_deserializeUnsignedShort(s, &length) || length < 16 ||
        !JIXCdrStream_checkSize(s, length)) {
        invalidAppAck(context);
        return nullptr;
    }
    e->intervalCount = count;
    attach(&e->intervalStream, s->position, length - 4,
           s->endian == JIX_CDR_LITTLE_ENDIAN);
    s->position += length - 4;
    if (!JIXCdrStream_deserializeUnsignedLong(s, &e->ackCycle)) {
        invalidAppAck(context);
        return nullptr;
    }
    return e;
}

/* Reads the next interval of a view into e->currentInterval. */
REDASequenceNumberInterval *readInterval(MIGRtpsAppAckPerVirtualWriter *e)
{
    static const char *context = "MIGRtpsAppAckPerVirtualWriter_getNextInterval";
    JIXCdrStream *s = &e->intervalStream;
    REDASequenceNumberInterval *iv = &e->currentInterval;
    std::memset(iv, 0, sizeof *iv);
    if (!JIXCdrStream_checkSize(s, 20)) {
        invalidAppAck(context);
        return nullptr;
    }
    uint8_t unused = 0;
    uint8_t flags = 0;
    uint16_t responseLength = 0;
    MIGRtps_deserializeSequenceNumber(nullptr, &iv->first, s);
    MIGRtps_deserializeSequenceNumber(nullptr, &iv->last, s);
    JIXCdrStream_deserializeOctet(s, &unused);
    JIXCdrStream_deserializeOctet(s, &flags);
    if (!JIXCdrStream_deserializeUnsignedShort(s, &responseLength)) {
        invalidAppAck(context);
        return nullptr;
    }
    if (flags & 0x01) {
        /* No response, whatever the length field says. */
        iv->userDataValid = 0;
        return iv;
    }
    iv->userDataValid = 1;
    if (responseLength == 0) return iv;
    const int padded = (responseLength + 3) & ~3;
    if (!JIXCdrStream_checkSize(s, padded)) {
        invalidAppAck(context);
        return nullptr;
    }
    iv->userData.length = responseLength;
    iv->userData.pointer = s->position;
    s->position += padded;
    return iv;
}

int readWriterHeader(MIGRtpsWriterInfoList *list, const char *context)
{
    JIXCdrStream *s = &list->stream;
    if (list->severalWriters &&
        !MIGRtpsHostId_deserialize(nullptr, &list->current.writerGuid.objectId,
                                   s)) {
        writerInfoError(context, "error occurred getting Writer's writerId");
        return 0;
    }
    list->current.virtualWriterCount = 0;
    if (!list->noVirtualWriters &&
        !JIXCdrStream_deserializeUnsignedLong(s,
                                              &list->current.virtualWriterCount)) {
        writerInfoError(context,
                        "error occurred getting Writer's numVirtualGuids");
        return 0;
    }
    list->entriesOffset = JIXCdrStream_getCurrentPositionOffset(s);
    list->virtualIterationStarted = 0;
    list->virtualWritersRead = 0;
    return 1;
}

int entrySize(const MIGRtpsWriterInfoList *list)
{
    return list->perVirtualGuid ? MIG_RTPS_VIRTUAL_WRITER_ENTRY_WITH_GUID
                                : MIG_RTPS_VIRTUAL_WRITER_ENTRY;
}

int notForView(const MIGRtpsWriterInfoList *list, const char *context)
{
    if (list->list != nullptr) return 0;
    writerInfoError(context, "not supported for serialized list");
    return 1;
}

/* Walks one writer info's virtual writers for getLastAvailableVirtualSn. */
void considerVirtualWriter(const MIGRtpsVirtualWriterInfo *v,
                           const MIGRtpsGuid *guid, REDASequenceNumber *best,
                           int *found)
{
    if (MIGRtpsGuid_compare(&v->virtualGuid, guid) != 0) return;
    if (REDASequenceNumber_compare(&v->lastAvailableVirtualSn, best) > 0) {
        *best = v->lastAvailableVirtualSn;
    }
    *found = 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Application acknowledgments */

int MIGRtpsAppAck_setFromBuffer(MIGRtpsAppAck *ack, char **cursor,
                                int length, uint8_t flags)
{
    return setAppAckFromBuffer(ack, cursor, length, flags, 1);
}

int MIGRtpsAppAck_setConfFromBuffer(MIGRtpsAppAck *ack, char **cursor,
                                    int length, uint8_t flags)
{
    return setAppAckFromBuffer(ack, cursor, length, flags, 0);
}

void MIGRtpsAppAck_setFromList(MIGRtpsAppAck *ack, REDAInlineList *list)
{
    std::memset(ack, 0, sizeof *ack);
    ack->isAppAck = 1;
    ack->list = list;
}

void MIGRtpsAppAckPerVirtualWriter_initialize(
    MIGRtpsAppAckPerVirtualWriter *entry, const MIGRtpsGuid *virtualGuid,
    REDASequenceNumberIntervalList *intervalList,
    const REDASequenceNumberInterval *singleInterval, uint32_t ackCycle)
{
    std::memset(entry, 0, sizeof *entry);
    entry->virtualGuid = *virtualGuid;
    entry->intervalList = intervalList;
    entry->singleInterval = singleInterval;
    entry->ackCycle = ackCycle;
}

void MIGRtpsAppAck_assertVirtualWriter(MIGRtpsAppAck *ack,
                                       MIGRtpsAppAckPerVirtualWriter *entry)
{
    entry->parent = ack;
    MIGRtpsAppAckPerVirtualWriter_assertToParent(entry);
}

void MIGRtpsAppAckPerVirtualWriter_assertToParent(
    MIGRtpsAppAckPerVirtualWriter *entry)
{
    if (entry->node.inlineList != nullptr || entry->parent == nullptr ||
        entry->parent->list == nullptr) {
        return;
    }
    REDAInlineList_addNodeToBackEA(entry->parent->list, &entry->node);
}

void MIGRtpsAppAckPerVirtualWriter_removeFromParent(
    MIGRtpsAppAckPerVirtualWriter *entry)
{
    if (entry->node.inlineList == nullptr) return;
    REDAInlineList_removeNodeEA(entry->node.inlineList, &entry->node);
}

MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getFirstVirtualWriter(
    MIGRtpsAppAck *ack)
{
    ack->index = 0;
    ack->iterator = nullptr;
    JIXCdrStream_resetPosition(&ack->stream);
    return MIGRtpsAppAck_getNextVirtualWriter(ack);
}

MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getNextVirtualWriter(
    MIGRtpsAppAck *ack)
{
    ++ack->index;
    if (ack->list != nullptr) {
        if (ack->index > REDAInlineList_getSize(ack->list)) return nullptr;
        ack->iterator = ack->iterator == nullptr
                            ? REDAInlineList_getFirst(ack->list)
                            : REDAInlineListNode_getNext(ack->iterator);
        return ack->iterator == nullptr ? nullptr : entryOf(ack->iterator);
    }
    if (static_cast<uint32_t>(ack->index) > ack->virtualWriterCount) {
        return nullptr;
    }
    return readVirtualWriter(ack);
}

REDASequenceNumberInterval *MIGRtpsAppAckPerVirtualWriter_getFirstInterval(
    MIGRtpsAppAckPerVirtualWriter *entry)
{
    entry->intervalIndex = 0;
    entry->listCursor = nullptr;
    entry->singleIntervalReturned = 0;
    JIXCdrStream_resetPosition(&entry->intervalStream);
    return MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry);
}

REDASequenceNumberInterval *MIGRtpsAppAckPerVirtualWriter_getNextInterval(
    MIGRtpsAppAckPerVirtualWriter *entry)
{
    const int index = ++entry->intervalIndex;
    if (entry->intervalList != nullptr) {
        if (index > REDASequenceNumberIntervalList_getIntervalCount(
                        entry->intervalList)) {
            return nullptr;
        }
        entry->listCursor =
            entry->listCursor == nullptr
                ? REDASequenceNumberIntervalList_getFirstInterval(
                      entry->intervalList)
                : REDASequenceNumberIntervalList_getNextInterval(
                      entry->intervalList);
        return entry->listCursor;
    }
    if (entry->singleInterval != nullptr) {
        if (index > 1 || entry->singleIntervalReturned) return nullptr;
        entry->singleIntervalReturned = 1;
        return const_cast<REDASequenceNumberInterval *>(entry->singleInterval);
    }
    if (index > entry->intervalCount) return nullptr;
    return readInterval(entry);
}

/* ------------------------------------------------------------------------
 * Writer information */

int MIGRtpsWriterInfoList_initFromBuffer(MIGRtpsWriterInfoList *list,
                                         char *buffer, int length,
                                         uint8_t flags,
                                         const MIGRtpsGuid *writerGuid)
{
    std::memset(list, 0, sizeof *list);
    attach(&list->stream, buffer, length, flags & 0x01);
    list->perVirtualGuid = (flags & MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID) != 0;
    list->severalWriters = (flags & MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS) != 0;
    list->noVirtualWriters =
        (flags & MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS) != 0;
    list->current.writerGuid = *writerGuid;
    list->current.parent = list;
    return 1;
}

int MIGRtpsWriterInfoList_initFromInlineList(MIGRtpsWriterInfoList *list,
                                             REDAInlineList *inlineList)
{
    std::memset(list, 0, sizeof *list);
    list->list = inlineList;
    return 1;
}

int MIGRtpsWriterInfoList_addWriterInfo(MIGRtpsWriterInfoList *list,
                                        MIGRtpsWriterInfo *info)
{
    if (notForView(list, __func__)) return 0;
    if (info->node.inlineList == list->list) return 1;
    if (info->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(info->node.inlineList, &info->node);
    }
    REDAInlineList_addNodeToBackEA(list->list, &info->node);
    info->parent = list;
    return 1;
}

int MIGRtpsWriterInfoList_removeAllWriterInfo(MIGRtpsWriterInfoList *list)
{
    if (notForView(list, __func__)) return 0;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(list->list)) != nullptr) {
        REDAInlineList_removeNodeEA(list->list, node);
    }
    list->iterator = nullptr;
    return 1;
}

int MIGRtpsWriterInfoList_getWriterInfoListSize(
    const MIGRtpsWriterInfoList *list)
{
    if (notForView(list, __func__)) return -1;
    return REDAInlineList_getSize(list->list);
}

int MIGRtpsWriterInfo_getVirtualWriterInfoListSize(
    const MIGRtpsWriterInfo *info)
{
    if (info->virtualWriterList == nullptr) {
        writerInfoError(__func__, "not supported for serialized list");
        return -1;
    }
    return REDAInlineList_getSize(info->virtualWriterList);
}

int MIGRtpsWriterInfoList_getSerializedSizeAndFlags(
    const MIGRtpsWriterInfoList *list, uint8_t *flags)
{
    if (notForView(list, __func__)) return -1;
    const int n = REDAInlineList_getSize(list->list);
    uint8_t f = 0;
    if (flags != nullptr) {
        f = static_cast<uint8_t>((*flags & ~(MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID |
                                             MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS)) |
                                 MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS);
    }
    if (n == 0) {
        if (flags != nullptr) *flags = f;
        return 0;
    }
    int base = 0;
    if (n > 1) {
        base = 4;
        f |= MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS;
    }
    int64_t total = 0;
    int differ = 0;
    const MIGRtpsGuid *firstGuid = nullptr;
    for (REDAInlineListNode *w = REDAInlineList_getFirst(list->list);
         w != nullptr; w = REDAInlineListNode_getNext(w)) {
        const MIGRtpsWriterInfo *info = writerOf(w);
        const int count = info->virtualWriterList == nullptr
                              ? 0
                              : REDAInlineList_getSize(info->virtualWriterList);
        if (count != 0) f &= ~MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS;
        total += count;
        for (REDAInlineListNode *v =
                 count == 0 ? nullptr
                            : REDAInlineList_getFirst(info->virtualWriterList);
             v != nullptr && !differ; v = REDAInlineListNode_getNext(v)) {
            const MIGRtpsGuid *g = &virtualOf(v)->virtualGuid;
            if (firstGuid == nullptr) {
                firstGuid = g;
            } else if (MIGRtpsGuid_compare(firstGuid, g) != 0) {
                differ = 1;
                f |= MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID;
            }
        }
    }
    int perVirtual = 0;
    if (differ) {
        perVirtual = MIG_RTPS_VIRTUAL_WRITER_ENTRY_WITH_GUID;
    } else if (total > 0) {
        perVirtual = MIG_RTPS_VIRTUAL_WRITER_ENTRY;
        base += 16;
    }
    const int perWriter = (n > 1 ? 4 : 0) + (total > 0 ? 4 : 0);
    if (flags != nullptr) *flags = f;
    return static_cast<int>(perVirtual * total + base +
                            static_cast<int64_t>(perWriter) * n);
}

MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getFirstWriterInfo(
    MIGRtpsWriterInfoList *list)
{
    if (list->list != nullptr) {
        list->iterator = REDAInlineList_getFirst(list->list);
        if (list->iterator == nullptr) return nullptr;
        MIGRtpsWriterInfo *info = writerOf(list->iterator);
        info->virtualWriterIterator = nullptr;
        return info;
    }
    static const char *context = "MIGRtpsWriterInfoList_getFirstWriterInfo";
    JIXCdrStream *s = &list->stream;
    JIXCdrStream_resetPosition(s);
    list->firstCalled = 0;
    if (!list->perVirtualGuid && !list->noVirtualWriters &&
        !MIGRtpsGuid_deserialize(nullptr,
                                 &list->current.currentVirtualWriter.virtualGuid,
                                 s)) {
        writerInfoError(context, "error occurred getting Virtual Writer's GUID ");
        return nullptr;
    }
    list->writerCount = 1;
    if (list->severalWriters &&
        !JIXCdrStream_deserializeUnsignedLong(s, &list->writerCount)) {
        writerInfoError(context, "error occurred getting WriterList's numWriters");
        return nullptr;
    }
    if (list->writerCount == 0) return nullptr;
    if (!readWriterHeader(list, context)) return nullptr;
    list->firstCalled = 1;
    list->writerIndex = 1;
    return &list->current;
}

MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getNextWriterInfo(
    MIGRtpsWriterInfoList *list)
{
    if (list->list != nullptr) {
        if (list->iterator == nullptr) return nullptr;
        list->iterator = REDAInlineListNode_getNext(list->iterator);
        if (list->iterator == nullptr) return nullptr;
        MIGRtpsWriterInfo *info = writerOf(list->iterator);
        info->virtualWriterIterator = nullptr;
        return info;
    }
    if (!list->firstCalled) {
        writerInfoError(__func__,
                        "Call MIGRtpsWriterInfoList_getFirstWriterInfo first");
        return nullptr;
    }
    if (list->writerIndex >= list->writerCount) return nullptr;
    if (!MIGRtpsWriterInfoList_skipToNextWriterInfo(list)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_WIRE,
                          __func__, &JIX_LOG_ANY_FAILURE_s,
                          "skipToNextWriterInfo");
        return nullptr;
    }
    if (!readWriterHeader(list, __func__)) return nullptr;
    ++list->writerIndex;
    return &list->current;
}

MIGRtpsVirtualWriterInfo *MIGRtpsWriterInfo_getFirstVirtualWriterInfo(
    MIGRtpsWriterInfo *info)
{
    if (info->virtualWriterList != nullptr) {
        info->virtualWriterIterator =
            REDAInlineList_getFirst(info->virtualWriterList);
        return info->virtualWriterIterator == nullptr
                   ? nullptr
                   : virtualOf(info->virtualWriterIterator);
    }
    MIGRtpsWriterInfoList *list = info->parent;
    if (list == nullptr || list->list != nullptr || !list->firstCalled) {
        writerInfoError(__func__,
                        "call MIGRtpsWriterInfoList_getFirstWriterInfo first");
        return nullptr;
    }
    /* Start again from this writer's first entry. */
    list->stream.position = list->stream.buffer + list->entriesOffset;
    list->virtualWritersRead = 0;
    list->virtualIterationStarted = 1;
    return MIGRtpsWriterInfo_getNextVirtualWriterInfo(info);
}

MIGRtpsVirtualWriterInfo *MIGRtpsWriterInfo_getNextVirtualWriterInfo(
    MIGRtpsWriterInfo *info)
{
    if (info->virtualWriterList != nullptr) {
        if (info->virtualWriterIterator == nullptr) return nullptr;
        info->virtualWriterIterator =
            REDAInlineListNode_getNext(info->virtualWriterIterator);
        return info->virtualWriterIterator == nullptr
                   ? nullptr
                   : virtualOf(info->virtualWriterIterator);
    }
    MIGRtpsWriterInfoList *list = info->parent;
    if (list == nullptr || list->list != nullptr || !list->firstCalled ||
        !list->virtualIterationStarted) {
        writerInfoError(__func__,
                        "Call MIGRtpsWriterInfoList_getFirstWriterInfo,then "
                        "MIGRtpsWriterInfo_getFirstVirtualWriterInfo first.");
        return nullptr;
    }
    if (list->virtualWritersRead >= info->virtualWriterCount) return nullptr;
    JIXCdrStream *s = &list->stream;
    MIGRtpsVirtualWriterInfo *v = &info->currentVirtualWriter;
    if (list->perVirtualGuid &&
        !MIGRtpsGuid_deserialize(nullptr, &v->virtualGuid, s)) {
        writerInfoError(__func__, "error occurred getting Virtual Writer's GUID ");
        return nullptr;
    }
    static const char *const texts[4] = {
        "error occurred getting Virtual Writer's last received virtual SN ",
        "error occurred getting Virtual Writer's last available virtual SN ",
        "error occurred getting Virtual Writer's last received RTPS SN ",
        "error occurred getting Virtual Writer's last available RTPS SN "};
    REDASequenceNumber *const sns[4] = {
        &v->lastReceivedVirtualSn, &v->lastAvailableVirtualSn,
        &v->lastReceivedRtpsSn, &v->lastAvailableRtpsSn};
    for (int i = 0; i < 4; ++i) {
        if (!MIGRtps_deserializeSequenceNumber(nullptr, sns[i], s)) {
            writerInfoError(__func__, texts[i]);
            return nullptr;
        }
    }
    ++list->virtualWritersRead;
    return v;
}

int MIGRtpsWriterInfoList_skipToNextWriterInfo(MIGRtpsWriterInfoList *list)
{
    if (list->list != nullptr || list->noVirtualWriters) return 1;
    const uint32_t count = list->current.virtualWriterCount;
    const uint32_t read = list->virtualWritersRead < count
                              ? list->virtualWritersRead
                              : count;
    const int64_t skip = static_cast<int64_t>(count - read) * entrySize(list);
    if (!JIXCdrStream_checkSize(&list->stream, skip)) return 0;
    list->stream.position += skip;
    list->virtualWritersRead = count;
    return 1;
}

int MIGRtpsWriterInfoList_getLastAvailableVirtualSn(
    MIGRtpsWriterInfoList *list, REDASequenceNumber *out,
    const MIGRtpsGuid *virtualGuid)
{
    *out = REDASequenceNumber{0, 0};
    int found = 0;
    int any = 0;
    if (list->list != nullptr) {
        /* Walk the lists directly: the iterators stay untouched. */
        for (REDAInlineListNode *w = REDAInlineList_getFirst(list->list);
             w != nullptr; w = REDAInlineListNode_getNext(w)) {
            any = 1;
            const MIGRtpsWriterInfo *info = writerOf(w);
            if (info->virtualWriterList == nullptr) continue;
            for (REDAInlineListNode *v =
                     REDAInlineList_getFirst(info->virtualWriterList);
                 v != nullptr; v = REDAInlineListNode_getNext(v)) {
                found = 0;
                considerVirtualWriter(virtualOf(v), virtualGuid, out, &found);
                if (found) break;
            }
        }
    } else {
        MIGRtpsWriterInfoList saved;
        std::memcpy(&saved, list, sizeof saved);
        for (MIGRtpsWriterInfo *info =
                 MIGRtpsWriterInfoList_getFirstWriterInfo(list);
             info != nullptr;
             info = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
            any = 1;
            for (MIGRtpsVirtualWriterInfo *v =
                     MIGRtpsWriterInfo_getFirstVirtualWriterInfo(info);
                 v != nullptr;
                 v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(info)) {
                found = 0;
                considerVirtualWriter(v, virtualGuid, out, &found);
                if (found) break;
            }
        }
        std::memcpy(list, &saved, sizeof saved);
    }
    if (!any) {
        writerInfoError(__func__,
                        "expected at least one writer info in virtual HB");
        return 0;
    }
    if (REDASequenceNumber_isZero(*out)) *out = REDA_SEQUENCE_NUMBER_UNKNOWN;
    return 1;
}

int MIGRtpsWriterInfo_checkWriterId(MIGRtpsWriterInfo *info)
{
    MIGRtpsWriterInfoList *list = info->parent;
    if (list == nullptr || list->list != nullptr || !list->severalWriters ||
        !list->virtualIterationStarted) {
        return 1;
    }
    JIXCdrStream *s = &list->stream;
    char *saved = s->position;
    const int idOffset = list->entriesOffset - (list->noVirtualWriters ? 0 : 4) - 4;
    uint32_t id = 0;
    int ok = idOffset >= 0;
    if (ok) {
        s->position = s->buffer + idOffset;
        ok = MIGRtpsHostId_deserialize(nullptr, &id, s);
    }
    s->position = saved;
    if (!ok) {
        writerInfoError(__func__, "error occurred getting Physical Writer's GUID");
        return 0;
    }
    if (id != info->writerGuid.objectId) {
        writerInfoError(__func__, "called with wrong writerInfo");
        return 0;
    }
    return 1;
}

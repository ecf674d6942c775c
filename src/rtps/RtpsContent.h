/* MIGRtpsAppAck and MIGRtpsWriterInfoList: the list-of-lists contents of
 * APP_ACK / APP_ACK_CONF (application acknowledgments per virtual writer)
 * and HEARTBEAT_VIRTUAL (sequence-number state per physical and virtual
 * writer). Each content has two forms behind one iteration interface: a
 * view over a received submessage body, read lazily step by step without
 * copying, and an in-memory form over inline lists the sender built.
 * Layer: rtps.
 * Threads: none inside; one thread iterates a content at a time. Nothing
 * here locks or allocates; a content never owns the buffer it reads or the
 * lists it walks. */
#ifndef RTPS_RTPSCONTENT_H
#define RTPS_RTPSCONTENT_H

#include "cdr/CdrStream.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/SequenceNumberIntervalList.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* HEARTBEAT_VIRTUAL flags (the submessage's flags octet). */
constexpr uint8_t MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID = 0x02;
constexpr uint8_t MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS = 0x04;
constexpr uint8_t MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS = 0x08;

/* Octets of one virtual-writer entry with and without its GUID. */
constexpr int MIG_RTPS_VIRTUAL_WRITER_ENTRY_WITH_GUID = 48;
constexpr int MIG_RTPS_VIRTUAL_WRITER_ENTRY = 32;

struct MIGRtpsAppAck;

/* The acknowledgments of one virtual writer. An interval returned by the
 * iteration is a REDASequenceNumberInterval whose first and last numbers
 * are used, and whose userData carries the interval's response: userData
 * {responseLength, response} and userDataValid = responsePresent (0 when
 * the interval carries no response). Ownership: the entry owns nothing;
 * intervalList and singleInterval are the sender's. */
struct MIGRtpsAppAckPerVirtualWriter {
    REDAInlineListNode node;         /* link in the parent's list */
    MIGRtpsGuid virtualGuid;         /* the virtual writer */
    uint32_t ackCycle;               /* acknowledgment cycle, echoed back */
    MIGRtpsAppAck *parent;           /* the content it belongs to */
    JIXCdrStream intervalStream;     /* buffer view: this writer's intervals */
    uint16_t intervalIndex;          /* intervals returned so far */
    REDASequenceNumberInterval currentInterval; /* buffer view: refilled */
    uint16_t intervalCount;          /* buffer view: read from the wire */
    REDASequenceNumberIntervalList *intervalList; /* in memory, or NULL */
    const REDASequenceNumberInterval *singleInterval; /* in memory, or NULL */
    REDASequenceNumberInterval *listCursor; /* last interval of the list */
    int32_t singleIntervalReturned;  /* the single interval was returned */
};

/* APP_ACK or APP_ACK_CONF content. */
struct MIGRtpsAppAck {
    int32_t isAppAck;           /* 1 APP_ACK or in memory, 0 APP_ACK_CONF */
    JIXCdrStream stream;        /* buffer view: the per-writer part */
    int32_t index;              /* iteration index */
    uint32_t virtualWriterCount; /* buffer view: read from the wire */
    MIGRtpsAppAckPerVirtualWriter current; /* buffer view: refilled */
    REDAInlineList *list;       /* in memory: entries; NULL for a view */
    REDAInlineListNode *iterator; /* in memory: last entry returned */
};

/* Makes ack a view of an APP_ACK body of length octets at *cursor, in the
 * byte order of flags bit 0 (E). *cursor ends length octets further.
 * Returns: 1; 0 for a body under 4 octets (no count to read), which then
 * yields no entry. */
int MIGRtpsAppAck_setFromBuffer(MIGRtpsAppAck *ack, char **cursor,
                                int length, uint8_t flags);
/* The same for an APP_ACK_CONF body (isAppAck 0). */
int MIGRtpsAppAck_setConfFromBuffer(MIGRtpsAppAck *ack, char **cursor,
                                    int length, uint8_t flags);
/* Makes ack the in-memory form over list (entries are
 * MIGRtpsAppAckPerVirtualWriter). Ownership: list stays the caller's. */
void MIGRtpsAppAck_setFromList(MIGRtpsAppAck *ack, REDAInlineList *list);
/* Fills an unlinked in-memory entry. */
void MIGRtpsAppAckPerVirtualWriter_initialize(
    MIGRtpsAppAckPerVirtualWriter *entry, const MIGRtpsGuid *virtualGuid,
    REDASequenceNumberIntervalList *intervalList,
    const REDASequenceNumberInterval *singleInterval, uint32_t ackCycle);
/* Makes ack the entry's parent and appends it to ack's list when it is in
 * no list. */
void MIGRtpsAppAck_assertVirtualWriter(MIGRtpsAppAck *ack,
                                       MIGRtpsAppAckPerVirtualWriter *entry);
/* Appends the entry to its parent's list when it is in no list. */
void MIGRtpsAppAckPerVirtualWriter_assertToParent(
    MIGRtpsAppAckPerVirtualWriter *entry);
/* Unlinks the entry from its list when linked. */
void MIGRtpsAppAckPerVirtualWriter_removeFromParent(
    MIGRtpsAppAckPerVirtualWriter *entry);
/* Iterates the virtual writers. Returns: the entry, or NULL at the end or
 * (logged) when a view's content runs short. */
MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getFirstVirtualWriter(
    MIGRtpsAppAck *ack);
MIGRtpsAppAckPerVirtualWriter *MIGRtpsAppAck_getNextVirtualWriter(
    MIGRtpsAppAck *ack);
/* Iterates an entry's intervals. Returns: the interval, or NULL at the end
 * or (logged) when a view's interval runs past its part. */
REDASequenceNumberInterval *MIGRtpsAppAckPerVirtualWriter_getFirstInterval(
    MIGRtpsAppAckPerVirtualWriter *entry);
REDASequenceNumberInterval *MIGRtpsAppAckPerVirtualWriter_getNextInterval(
    MIGRtpsAppAckPerVirtualWriter *entry);

struct MIGRtpsWriterInfoList;

/* State of one virtual writer. */
struct MIGRtpsVirtualWriterInfo {
    REDAInlineListNode node;               /* link in its writer's list */
    MIGRtpsGuid virtualGuid;               /* the virtual writer */
    REDASequenceNumber lastReceivedVirtualSn;
    REDASequenceNumber lastAvailableVirtualSn;
    REDASequenceNumber lastReceivedRtpsSn;
    REDASequenceNumber lastAvailableRtpsSn;
};

/* One physical writer and its virtual writers. Ownership: the lists are
 * the sender's. */
struct MIGRtpsWriterInfo {
    REDAInlineListNode node;               /* link in the parent's list */
    MIGRtpsGuid writerGuid;                /* the physical writer */
    MIGRtpsWriterInfoList *parent;         /* the list it belongs to */
    REDAInlineList *virtualWriterList;     /* in memory; NULL in a view */
    MIGRtpsVirtualWriterInfo currentVirtualWriter; /* view: refilled */
    REDAInlineListNode *virtualWriterIterator; /* in memory: last returned */
    uint32_t virtualWriterCount;           /* view: read from the wire */
};

/* HEARTBEAT_VIRTUAL content. */
struct MIGRtpsWriterInfoList {
    REDAInlineList *list;         /* in memory: writer infos; NULL view */
    JIXCdrStream stream;          /* view: the content */
    MIGRtpsWriterInfo current;    /* view: refilled */
    REDAInlineListNode *iterator; /* in memory: last writer info returned */
    int32_t firstCalled;          /* view: getFirstWriterInfo was called */
    uint32_t writerIndex;         /* view: current writer info, from 1 */
    int32_t virtualIterationStarted; /* view: virtual writers being read */
    uint32_t virtualWritersRead;  /* view: entries of the current writer */
    int32_t severalWriters;       /* flag 0x04 */
    int32_t perVirtualGuid;       /* flag 0x02 */
    int32_t noVirtualWriters;     /* flag 0x08 */
    uint32_t writerCount;         /* view: number of writer infos */
    int32_t entriesOffset;        /* view: offset of the current writer's
                                     first virtual-writer entry */
};

/* Makes list a view over a HEARTBEAT_VIRTUAL content of length octets; the
 * current writer info's GUID becomes writerGuid. Returns: 1. */
int MIGRtpsWriterInfoList_initFromBuffer(MIGRtpsWriterInfoList *list,
                                         char *buffer, int length,
                                         uint8_t flags,
                                         const MIGRtpsGuid *writerGuid);
/* Makes list the in-memory form over inlineList. Returns: 1. */
int MIGRtpsWriterInfoList_initFromInlineList(MIGRtpsWriterInfoList *list,
                                             REDAInlineList *inlineList);
/* In memory: appends info unless already in this list. Returns: 1/0. */
int MIGRtpsWriterInfoList_addWriterInfo(MIGRtpsWriterInfoList *list,
                                        MIGRtpsWriterInfo *info);
/* In memory: unlinks every writer info. Returns: 1/0. */
int MIGRtpsWriterInfoList_removeAllWriterInfo(MIGRtpsWriterInfoList *list);
/* In memory: Returns: the count, or -1 (logged) for a view. */
int MIGRtpsWriterInfoList_getWriterInfoListSize(
    const MIGRtpsWriterInfoList *list);
int MIGRtpsWriterInfo_getVirtualWriterInfoListSize(
    const MIGRtpsWriterInfo *info);
/* In memory: the content's octets (without the submessage header, entity
 * ids and trailing count) and, when flags is given, its flags.
 * Returns: the octets, or -1 (logged) for a view. */
int MIGRtpsWriterInfoList_getSerializedSizeAndFlags(
    const MIGRtpsWriterInfoList *list, uint8_t *flags);
/* Iterates the writer infos. Returns: the writer info, or NULL. */
MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getFirstWriterInfo(
    MIGRtpsWriterInfoList *list);
MIGRtpsWriterInfo *MIGRtpsWriterInfoList_getNextWriterInfo(
    MIGRtpsWriterInfoList *list);
/* Iterates a writer info's virtual writers. Returns: the entry, or NULL. */
MIGRtpsVirtualWriterInfo *MIGRtpsWriterInfo_getFirstVirtualWriterInfo(
    MIGRtpsWriterInfo *info);
MIGRtpsVirtualWriterInfo *MIGRtpsWriterInfo_getNextVirtualWriterInfo(
    MIGRtpsWriterInfo *info);
/* View: moves past the current writer's unread entries (the count from the
 * wire x 48 or 32, computed in 64 bits).
 * Returns: 1; 0 when fewer octets remain than those entries take. */
int MIGRtpsWriterInfoList_skipToNextWriterInfo(MIGRtpsWriterInfoList *list);
/* Finds the largest lastAvailableVirtualSn of virtualGuid over every
 * writer info, leaving a running iteration where it was; none found gives
 * {-1, 0xFFFFFFFF}. Returns: 1; 0 (logged) when there is no writer info. */
int MIGRtpsWriterInfoList_getLastAvailableVirtualSn(
    MIGRtpsWriterInfoList *list, REDASequenceNumber *out,
    const MIGRtpsGuid *virtualGuid);
/* View with several writers, virtual iteration begun: reads again the id
 * before the current writer's entries and compares it with the writer
 * info's entity id, restoring the position. Returns: 1 when equal (or
 * nothing to check), 0 (logged) otherwise. */
int MIGRtpsWriterInfo_checkWriterId(MIGRtpsWriterInfo *info);

#endif

/* Fuzz entry: the readers of received bodies that take a length: the
 * APP_ACK / APP_ACK_CONF view, the HEARTBEAT_VIRTUAL view, the inline
 * parameter-list skip and the secure wrapper readers. Byte 0 picks the
 * reader and its flags; the rest, copied into a buffer of exactly its size
 * so any read past it is caught, is the body. Every pointer handed out
 * must lie inside the body. */
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"
#include "rtps/TrustSubmessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bounds of the current body, set by the entry before any reader runs and used by inside().
const char *g_begin;
const char *g_end;

// The end is inclusive, so an empty range at g_end passes. A null pointer fails even with length
// 0.
void inside(const char *p, int64_t length)
{
    if (length < 0 || p < g_begin || p + length > g_end) __builtin_trap();
}

void appAck(char *body, int length, uint8_t flags, int conf)
{
    MIGRtpsAppAck ack;
    char *cursor = body;
    if (conf) {
        MIGRtpsAppAck_setConfFromBuffer(&ack, &cursor, length, flags);
    } else {
        MIGRtpsAppAck_setFromBuffer(&ack, &cursor, length, flags);
    }
    // The whole body must be consumed whatever it contains; a length of 0 leaves the cursor where
    // it was.
    if (cursor != body + (length > 0 ? length : 0)) __builtin_trap();
    // Shared by both loops, so it limits the intervals of all virtual writers together and not
    // those of each one.
    int steps = 0;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
         e != nullptr && steps < 10000; e = MIGRtpsAppAck_getNextVirtualWriter(&ack)) {
        for (REDASequenceNumberInterval *iv =
                 MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             iv != nullptr && ++steps < 10000;
             iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            // An interval may come without user data, so null is accepted here and never reaches
            // inside().
            if (iv->userData.pointer != nullptr) {
                inside(iv->userData.pointer, iv->userData.length);
            }
        }
    }
}

void virtualHeartbeat(char *body, int length, uint8_t flags)
{
    const MIGRtpsGuid writer = {1, 2, 3, 4};
    MIGRtpsWriterInfoList list;
    MIGRtpsWriterInfoList_initFromBuffer(&list, body, length, flags, &writer);
    int steps = 0;
    for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
         w != nullptr && steps < 10000;
         w = MIGRtpsWriterInfoList_getNextWriterInfo(&list)) {
        int n = 0;
        // The body runs for at most two virtual writers, as n reaches 3 on the third. With more
        // than that, the outer loop asks for the next writer while entries of this one are still
        // unvisited.
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
             v != nullptr && ++steps < 10000 && ++n < 3;
             v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(w)) {
            MIGRtpsWriterInfo_checkWriterId(w);
        }
        if (list.stream.position > list.stream.buffer + list.stream.bufferLength)
            __builtin_trap();
    }
    REDASequenceNumber sn;
    const MIGRtpsGuid guid = {0, 0, 0, 0};
    // The lookup below may walk the list, but it must leave the stream position as it found it.
    const char *before = list.stream.position;
    MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&list, &sn, &guid);
    if (list.stream.position != before) __builtin_trap();
}

void trust(char *body, int length, uint8_t selector)
{
    const REDABuffer in = {length, body};
    REDABuffer slot = {0, nullptr};
    uint8_t words[8];
    int r = 0;
    switch (selector % 5) {
    case 0: r = MIGRtpsTrustSubmessage_deserializePrefix(words, &slot, &in, false); break;
    case 1: r = MIGRtpsTrustSubmessage_deserializePrefix(words, &slot, &in, true); break;
    case 2: r = MIGRtpsTrustSubmessage_deserializeBody(&slot, &in); break;
    case 3: r = MIGRtpsTrustSubmessage_deserializePostfix(&slot, &in, false); break;
    default: r = MIGRtpsTrustSubmessage_deserializePostfix(&slot, &in, true); break;
    }
    // Zero means the reader refused the input, so slot is not examined.
    if (r == 0) return;
    if (r > length) __builtin_trap();
    inside(slot.pointer, slot.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 70000) return 0;
    const uint8_t selector = data[0];
    const int length = static_cast<int>(size - 1);
    // One octet is requested for an empty body because malloc(0) may return null. g_end still
    // equals g_begin, so inside() accepts no octet of it.
    char *body = static_cast<char *>(std::malloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(body, data + 1, static_cast<size_t>(length));
    g_begin = body;
    g_end = body + length;
    // The low three bits choose the reader and the upper five become the flags, so flag bits above
    // 4 are never set. A first octet of 0x0A selects case 2 with flags 1.
    const uint8_t flags = static_cast<uint8_t>(selector >> 3);
    switch (selector & 7) {
    case 0: appAck(body, length, flags, 0); break;
    case 1: appAck(body, length, flags, 1); break;
    case 2: virtualHeartbeat(body, length, flags); break;
    case 3: {
        char *cursor = body;
        // On success the cursor must lie within the body, and a cursor moved backward gives a
        // negative length that inside() rejects. On failure it may have advanced, but not past the
        // end.
        if (MIGRtpsParameterSequence_skip(&cursor, flags & 1, length)) {
            inside(body, cursor - body);
        } else if (cursor > g_end) {
            __builtin_trap();
        }
        break;
    }
    // The values 4 to 7 all come here, and the upper five bits, taken modulo 5, pick the wrapper
    // reader.
    default: trust(body, length, selector >> 3); break;
    }
    std::free(body);
    return 0;
}

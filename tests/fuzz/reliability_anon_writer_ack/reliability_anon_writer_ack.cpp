/* Fuzz entry: ACKNACK bodies handed to the anonymous writer's submessage
 * listener for a writer that answers requests (announceData clear, its
 * own entry ports, a history with holes and samples of several sizes).
 * The input: flags (1 octet), reply form (1: low two bits pick unicast
 * IPv4, unicast IPv6, IPv4 multicast or none), then the body, placed in a
 * buffer of exactly its size so under ASan any read past it fails. The
 * answer goes out through an in-process transport. */
#include "../WriterFuzzRig.h"

#include "reliability/AnonWriterService.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int clockTime(JIXClock *, JIXNtpTime *now)
{
    static uint32_t tick = 0;
    now->sec = static_cast<int32_t>(++tick / 16);
    now->frac = tick * 0x10000000u;
    return 1;
}

constexpr uint32_t WRITER_OID = 0x302;

/* The history: numbers 1 to 60 but for a few holes, sizes by number. */
bool hole(uint32_t sn) { return sn % 7 == 3 || (sn >= 20 && sn <= 24); }
int32_t size(uint32_t sn) { return sn % 11 == 0 ? 6000 : (sn % 5 == 0 ? 1500 : 16); }

struct Harness : jixfuzz::WriterFuzzRig {
    COMMENDAnonWriterService *service = nullptr;
    jixfuzz::MapHistory history{60, 7000, hole, size};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    int ready = 0;

    ~Harness()
    {
        if (service != nullptr) takeDownWriter(&service->table, WRITER_OID);
    }

    Harness() : WriterFuzzRig(clockTime)
    {
        if (facade == nullptr) return;
        COMMENDAnonWriterServiceProperty sp;
        for (COMMENDAnonWriterServiceTableProperty &t : sp.table) t = {2, -1, -1, 8};
        service = COMMENDAnonWriterService_new(database, &facade->head, &sp, areas[3], worker);
        if (service == nullptr) return;
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.announceData = 0;
        p.ownEntryports = 1;
        p.broadcastPeriod.sec = 0;
        COMMENDWriterHandle writerHandle = {};
        const REDASequenceNumber first = {0, 1};
        const REDASequenceNumber last = {0, 60};
        ready = service->table.createWriter(&service->table, &writer, WRITER_OID,
                                            &history.listener, nullptr, nullptr, &writerHandle,
                                            &p, &first, &last, &first, &last, nullptr, areas[3],
                                            worker);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    Harness &h = jixfuzz::liveHarness<Harness>();
    if (length < 2) return 0;
    std::vector<char> body(data + 2, data + length);
    body.shrink_to_fit();
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.submessageId = 0x06;
    c.flags = data[0];
    c.body = body.empty() ? nullptr : body.data();
    c.submessageLength = static_cast<int32_t>(body.size());
    switch (data[1] & 3) {
    case 0:
        c.unicastReplyAddress[12] = 127;
        c.unicastReplyAddress[15] = 1;
        c.unicastReplyPort = 7600;
        break;
    case 1:
        c.unicastReplyAddress[0] = 0xfd;
        c.unicastReplyAddress[15] = 1;
        c.unicastReplyPort = 7600;
        break;
    case 2:
        c.multicastReplyAddress[12] = 239;
        c.multicastReplyAddress[15] = 1;
        c.multicastReplyPort = 7700;
        break;
    default:
        break;
    }
    uint8_t peer[64] = {};
    std::memcpy(peer, &h.writer, sizeof h.writer);
    COMMENDAnonWriterService_onSubmessage(&h.service->submessageListener, &c, nullptr, peer,
                                          h.worker);
    jixfuzz::checkGivenBack(h.history.lent);
    h.endInput();
    return 0;
}

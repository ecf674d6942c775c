/* Fuzz entry: drives the reception of topic queries on a live service.
 * The input is a script of steps; each step takes, in order (a step cut
 * short ends the script):
 *   octet 0: bit 0 the operation (0 a received service request, 1 a
 *            cancellation by GUID), bits 1-3 the query (one of eight
 *            GUIDs), bit 4 the request's writer of another participant,
 *            bit 5 the instance alive, bit 6 valid data, bit 7 the
 *            querying reader known (in "pres psRemoteReader");
 *   octets 1-8: the sync sequence number, and the reader's epoch as its
 *            low octet (signed);
 *   octet 9: n, then n octets of filter expression (at most what remains);
 *   octet: m, then m octets of packed filter parameters (as above).
 * After each step the table holds at most its limit of records, and a
 * query cancelled by its own participant is gone; at the end every record
 * is cancelled, so that a run keeps nothing. */
#include "presentation/PsServiceTopicQuery.h"

#include "datastruct/Cursor.h"

#include "../ServiceFuzzWorld.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t LIMIT = 4;
constexpr uint32_t QUERIES = 8;

/* One service whose remote query table holds LIMIT records, made once. */
ServiceFuzzWorld &world()
{
    static ServiceFuzzWorld w = ServiceFuzzWorld_make([](PRESPsServiceProperty *p) {
        p->remoteTopicQueryAllocation.growth.maximal = LIMIT;
    });
    return w;
}

const MIGRtpsGuid kReader = {0x11111111u, 0x22222222u, 0x33333333u, 0x00000107u};

MIGRtpsGuid queryGuid(uint32_t n)
{
    MIGRtpsGuid g = kReader;
    g.objectId = 0x000001c1u + (n << 8);
    return g;
}

/* Puts the querying reader in "pres psRemoteReader" with epoch, or takes
 * it out. */
void setReader(ServiceFuzzWorld &w, bool known, int64_t epoch)
{
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(w.service->remoteReaderCursor[0], &c, nullptr,
                                                     w.worker)) {
        __builtin_trap();
    }
    if (!REDACursor_lockTable(c, nullptr)) __builtin_trap();
    if (known) {
        PRESPsServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, &kReader, &ro, w.service->remoteEndpointEA));
        if (rw == nullptr) __builtin_trap();
        if (!existed) {
            std::memset(rw, 0, sizeof *rw);
            rw->partitionRef = REDA_WEAK_REFERENCE_INVALID;
        }
        rw->_propertyChangeEpoch = epoch;
    } else if (REDACursor_gotoKeyEqual(c, nullptr, &kReader)) {
        if (!REDACursor_removeRecord(c, nullptr, nullptr)) __builtin_trap();
    }
    REDACursor_finish(c);
}

int32_t recordCount(ServiceFuzzWorld &w)
{
    int32_t n = 0;
    PRESPsServiceRemoteTopicQueryIterator *it =
        PRESPsService_getRemoteTopicQueryIterator(w.service, w.worker);
    if (it == nullptr) __builtin_trap();
    while (PRESPsServiceRemoteTopicQueryIterator_next(it, nullptr, nullptr, w.worker)) ++n;
    PRESPsServiceRemoteTopicQueryIterator_finish(it);
    return n;
}

bool known(ServiceFuzzWorld &w, const MIGRtpsGuid &g)
{
    REDACursor *c = nullptr;
    const int found = PRESPsService_lookupRemoteTopicQuery(w.service, nullptr, nullptr, &c, &g,
                                                           w.worker);
    if (c != nullptr) REDACursor_finish(c);
    return found != 0;
}

PRESLoanedSampleInfo infoOf(const MIGRtpsGuid &writer, int alive, int valid)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.instanceState = alive ? PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE : 2;
    info.validData = valid;
    const uint32_t words[4] = {writer.hostId, writer.appId, writer.instanceId, writer.objectId};
    for (int i = 0; i < 16; ++i) {
        info.publicationHandle.value[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    info.publicationHandle.length = 16;
    info.publicationHandle.isValid = 1;
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServiceFuzzWorld &w = world();
    size_t at = 0;
    while (size - at >= 10) {
        const uint8_t op = data[at];
        uint64_t sync = 0;
        for (int i = 0; i < 8; ++i) sync = sync << 8 | data[at + 1 + i];
        at += 9;
        const size_t n = data[at++];
        if (n > size - at) break;
        std::vector<char> expression(data + at, data + at + n);
        expression.push_back('\0');
        at += n;
        if (at >= size) break;
        const size_t m = data[at++];
        if (m > size - at) break;
        std::vector<char> parameters(data + at, data + at + m);
        at += m;

        const MIGRtpsGuid g = queryGuid((op >> 1) & (QUERIES - 1));
        const bool foreign = (op & 0x10) != 0;
        const MIGRtpsGuid writer = {foreign ? 0x44444444u : kReader.hostId, kReader.appId,
                                    kReader.instanceId, 0x000100c2u};
        setReader(w, (op & 0x80) != 0, static_cast<int8_t>(sync & 0xff));
        const bool before = known(w, g);
        int reason = 0;
        int ok = 0;
        if ((op & 1) == 0) {
            PRESPsServiceIncomingTopicQuery q;
            std::memset(&q, 0, sizeof q);
            q.selection.filterClassName = nullptr;
            q.selection.filterExpression = expression.data();
            q.selection.filterParameters.totalLength = static_cast<int32_t>(m);
            q.selection.filterParameters.bufferSize = static_cast<uint32_t>(m);
            q.selection.filterParameters.buffer = m > 0 ? parameters.data() : nullptr;
            q.topicQueryGuid = g;
            q.readerGuid = kReader;
            q.syncSn = static_cast<int64_t>(sync);
            const PRESLoanedSampleInfo info = infoOf(writer, (op & 0x20) != 0, (op & 0x40) != 0);
            ok = PRESPsService_dispatchIncomingTopicQuery(w.service, &reason, &q, &info, w.worker);
            if (foreign && known(w, g) != before) __builtin_trap(); /* another peer changed it */
            if (!foreign && (op & 0x20) == 0 && known(w, g)) __builtin_trap(); /* not cancelled */
        } else {
            ok = PRESPsService_cancelTopicQuery(w.service, &reason, &g, w.worker);
            if (!ok || known(w, g)) __builtin_trap();
        }
        if (ok != 0 && ok != 1) __builtin_trap();
        if (recordCount(w) > LIMIT) __builtin_trap();
    }
    for (uint32_t i = 0; i < QUERIES; ++i) {
        const MIGRtpsGuid g = queryGuid(i);
        int reason = 0;
        if (!PRESPsService_cancelTopicQuery(w.service, &reason, &g, w.worker)) __builtin_trap();
    }
    setReader(w, false, 0);
    if (recordCount(w) != 0) __builtin_trap();
    ServiceFuzzWorld_cleanup(w);
    return 0;
}

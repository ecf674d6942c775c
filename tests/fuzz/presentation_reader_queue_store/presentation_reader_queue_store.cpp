/* Fuzz entry: a received DATA or DATA_BATCH into the storing step of a live
 * keyless reader queue, then the same octets through the receive entry
 * point. Byte 0: bit 0 little endian, bit 1 batch, bit 2 inline QoS present,
 * bit 3 content filter active, bit 4 4.2e alignment, bit 5 reliable
 * (ordered) queue, bit 6 sample signatures read, bit 7 six admission octets
 * follow the header. Bytes 1-2 and 3-4 (little endian): the inline-QoS and
 * batch-information lengths; then the admission octets (writer SN, lead,
 * next relevant, reserved count as a signed octet, max samples and max
 * samples per remote writer, 255 unlimited), for a batch one octet of
 * the sample count it announces (255 for 2^32 - 1), those octets (a batch's
 * records as they are framed on the wire), and the rest is the payload.
 * Each part sits in a buffer of exactly its size. Whatever is stored, the
 * counts balance after every call, no call stores, loses or rejects more
 * samples than the batch carries (a record is 8 octets at least) or
 * announces, and every sample goes back to its pool. */
#include "../../presentation/PsReaderQueueTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int evaluate(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const psrq::Data *>(sample)->a & 1;
}

std::vector<char> take(const uint8_t *&p, const uint8_t *end, size_t n)
{
    if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
    std::vector<char> v(p, p + n);
    v.shrink_to_fit();
    p += n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) return 0;
    PRESLog_setBitmaps(0, 0);
    const uint8_t mode = data[0];
    const size_t qosLength = data[1] | (data[2] << 8);
    const size_t infoLength = data[3] | (data[4] << 8);
    const uint8_t *p = data + 5, *end = data + size;
    uint8_t admission[6] = {1, 1, 0, 0xFF, 0xFF, 0xFF};
    if (mode & 128) {
        if (size < 11) return 0;
        std::memcpy(admission, p, sizeof admission);
        p += sizeof admission;
    }
    const bool batch = (mode & 2) != 0;
    uint32_t announced = 0;
    if (batch) {
        if (p == end) return 0;
        announced = *p == 0xFF ? 0xFFFFFFFFu : *p;
        ++p;
    }
    const std::vector<char> qos = take(p, end, qosLength);
    std::vector<char> info = take(p, end, infoLength);
    /* A batch's sample information is never a null pointer: the decoder
     * points it into the message even when it is empty. */
    if (batch && info.empty()) info.reserve(1);
    const std::vector<char> payload = take(p, end, static_cast<size_t>(end - p));

    PRESTypePlugin plugin = psrq::makePlugin();
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = (mode & 8) ? 1 : 0;
    policy.evaluate = evaluate;
    PRESPsReaderQueueProperty property;
    PRESPsReaderQueueProperty_setDefault(&property);
    property.use42eAlignment = (mode & 16) ? 1 : 0;
    property.reliabilityKind = (mode & 32) ? 2 : 1;
    property.historyKind = (mode & 128) ? (admission[0] & 1) : 1;
    if (admission[4] != 0xFF) property.samples.maximal = admission[4];
    if (admission[5] != 0xFF) property.maxSamplesPerRemoteWriter = admission[5];
    property.deserializeSampleSignature = (mode & 64) ? 1 : 0;
    PRESPsReaderQueue *q = PRESPsReaderQueue_new(&property, nullptr, nullptr, &plugin, nullptr,
                                                 nullptr, &policy, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
    if (q == nullptr) abort();
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    PRESReaderQueueRemoteWriterReliability reliability = {2, {0, 0}};
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESPsReaderQueueRemoteWriterQueue *rwq = PRESPsReaderQueue_getRemoteWriterQueue(
        q, nullptr, nullptr, &writer, nullptr, nullptr, &infinite, 0, 0, "", &reliability, 0, 0);
    if (rwq == nullptr) abort();

    MIGGeneratorSample s;
    std::memset(&s, 0, sizeof s);
    s.sn = {0, 1};
    s.virtualSn = s.sn;
    s.flags = static_cast<uint8_t>((mode & 1) | ((mode & 4) ? 2 : 0) | 4);
    s.receivedPayload = {static_cast<int32_t>(payload.size()), const_cast<char *>(payload.data())};
    if (mode & 4) s.inlineQos = {static_cast<int32_t>(qos.size()), const_cast<char *>(qos.data())};
    /* The most samples one call may store (what the batch both carries,
     * a record being 8 octets at least, and announces), and may account
     * for (a batch refused whole for carrying more than it announces counts
     * what it carries). */
    const int32_t records = batch ? static_cast<int32_t>(info.size() / 8) : 1;
    const int32_t carried = !batch || announced >= static_cast<uint32_t>(records)
                                ? records
                                : static_cast<int32_t>(announced);
    if (batch) {
        s.batchSampleCount = announced;
        s.sampleInfo = {static_cast<int32_t>(info.size()), const_cast<char *>(info.data())};
        s.sampleInfos = &s.sampleInfo;
        s.batchSnOffset = 0xFFFF; /* room for the members the records number */
    }
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0, count = 0;
    const int stored = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &list, rwq, &s, nullptr,
                                                            nullptr, 0, batch, 1, 1, 1);
    if (!stored && (REDAInlineList_getSize(&list) != 0 || PRESPsReaderQueue_getSamplesInUse(q) != 0)) {
        abort(); /* a failure must give everything back */
    }
    if (stored && count > records) abort();
    const JIXNtpTime now = {1, 0};
    psrq::commitAll(q, nullptr, &list, now);
    /* In use: the readable and pending samples; held: the readable ones and
     * the writer's (pending plus what a reservation keeps room for). */
    const auto balanced = [&]() {
        return PRESPsReaderQueue_getSamplesInUse(q) ==
                   PRESPsReaderQueue_getPolledCount(q) + rwq->pendingCount &&
               PRESPsReaderQueue_getSamplesHeld(q) ==
                   PRESPsReaderQueue_getPolledCount(q) + rwq->heldCount;
    };
    if (!balanced()) abort();
    /* The receive entry point, twice (the second a duplicate or the next
     * number), with the fuzzed lead, next relevant and reservation. */
    for (int round = 0; round < 2; ++round) {
        s.sn = {0, static_cast<uint32_t>(admission[0] + round * (admission[1] & 1))};
        s.virtualSn = s.sn;
        const REDASequenceNumber lead = {0, admission[1]};
        const REDASequenceNumber nextRelevant = {0, admission[2]};
        const int32_t reserved = static_cast<int8_t>(admission[3]);
        /* Lost samples are this DATA's own unless a gap before it counts. */
        const bool lostBounded = (mode & 32) == 0 && admission[2] <= s.sn.low;
        const int32_t inUseBefore = PRESPsReaderQueue_getSamplesInUse(q);
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                  &rejectedReason, nullptr, rwq, &lead, &nextRelevant, 1, &s,
                                  nullptr, nullptr, 0, reserved, &now, &now, nullptr, nullptr,
                                  nullptr);
        if (lost < 0 || rejected < 0 || !balanced()) abort();
        /* Stored samples may have replaced older ones: the rise in use is
         * at most what this call stored. A refused sample counts lost as
         * well as rejected. */
        const int32_t rise = PRESPsReaderQueue_getSamplesInUse(q) - inUseBefore;
        const int32_t stored = rise > 0 ? rise : 0;
        if (stored > carried || stored + rejected > records) abort();
        if (lostBounded && stored + lost > records) abort();
    }
    PRESPsReaderQueue_delete(q);
    if (psrq::outstandingSamples() != 0) abort();
    return 0;
}

/* The keyed reader queue's pass-on suites (CstReaderCollatorPassOnTest.cpp,
 * CstReaderCollatorEarlierEntriesTest.cpp,
 * CstReaderCollatorOtherInstanceEarlierTest.cpp): their two writers, the
 * history and scope values, the committal step a case turns on, and a DATA
 * or DATA_BATCH whose members carry their own source timestamps.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORPASSONSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORPASSONSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <vector>

namespace cstpass {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::Octets;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
constexpr int32_t KEEP_ALL = 1;
constexpr int32_t KEEP_LAST = 0;
constexpr int32_t INSTANCE_SCOPE = 0;
constexpr int32_t TOPIC_SCOPE = 1;

using Outcome = jixtest::NewDataOutcome;

/* Which committal step is on. */
enum class Step { NONE, OLD_SAMPLES, DESTINATION_ORDER, TIME_FILTER, OWNERSHIP };

/* A member of a DATA: its key and its source timestamp's seconds. */
struct Member {
    int32_t key;
    int32_t sec;
};

/* A DATA of one member, or a DATA_BATCH of several, each member stamped
 * in its own information record, first at sn. */
inline Datagram stamped(const std::vector<Member> &members, uint32_t sn)
{
    if (members.size() == 1) {
        const JIXNtpTime at = {members[0].sec, 0};
        return dataOf(false, members[0].key, sn, 0, &at);
    }
    Octets info(false), data(false);
    data.encapsulation();
    for (const Member &m : members) {
        Octets body(false);
        body.sampleBody(m.key);
        const uint8_t flags =
            PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA | PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP;
        info.u8(0).u8(flags).u16(4 + 8).u32(static_cast<uint32_t>(body.v.size()));
        info.u32(static_cast<uint32_t>(m.sec)).u32(0);
        data.v.insert(data.v.end(), body.v.begin(), body.v.end());
    }
    Datagram d;
    d.payload = data.v;
    d.info = info.v;
    d.r = jixtest::receivedOf(false, 0, nullptr, nullptr);
    d.r.sn = {0, sn};
    d.r.virtualSn = {0, sn};
    d.r.batchSampleCount = static_cast<uint32_t>(members.size());
    return d;
}

} // namespace cstpass

#endif

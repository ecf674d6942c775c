/* A transient keyed reader without direct communication takes samples
 * from the persistence service only: a full keep-last reader evicts no
 * committed sample for a DATA of another writer, which its committal
 * drops; the service's DATA, or any writer's with direct communication,
 * has room made as before. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::expectedHash;
using jixtest::Octets;
using Outcome = jixtest::NewDataOutcome;

const MIGRtpsGuid SERVICE = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid OTHER = {0x11, 0x22, 0x33, 0x02};

/* A DATA_BATCH of one member for each key, stamped sec, first at sn. */
Datagram batchOf(const std::vector<int32_t> &keys, int32_t sec, uint32_t sn)
{
    Octets info(false), data(false);
    data.encapsulation();
    for (const int32_t key : keys) {
        Octets body(false);
        body.sampleBody(key);
        const uint8_t flags =
            PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA | PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP;
        info.u8(0).u8(flags).u16(4 + 8).u32(static_cast<uint32_t>(body.v.size()));
        info.u32(static_cast<uint32_t>(sec)).u32(0);
        data.v.insert(data.v.end(), body.v.begin(), body.v.end());
    }
    Datagram d;
    d.payload = data.v;
    d.info = info.v;
    d.r = jixtest::receivedOf(false, 0, nullptr, nullptr);
    d.r.sn = {0, sn};
    d.r.virtualSn = {0, sn};
    d.r.batchSampleCount = static_cast<uint32_t>(keys.size());
    return d;
}

class CstReaderCollatorPersistenceOnlyRoomTest : public jixtest::CstReaderCollatorFixture {
protected:
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g, int32_t serviceKind)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &g, nullptr,
                                                          nullptr, nullptr, 0, serviceKind,
                                                          nullptr, &reliability, 0, 0);
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr,
                                                 w, nullptr, nullptr, 1, d.get(), nullptr, nullptr,
                                                 0, -1, &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
    /* Samples with data the instance of key holds (0 without one). */
    int32_t dataSamples(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = expectedHash(key);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        return e == nullptr || e->registeredInstance == nullptr
                   ? 0
                   : e->registeredInstance->historyDepthCount;
    }
};

/* A full keep-last reader holding one sample of each of keys 2, 4 and 6
 * from the service takes a batch {2, 4}: from another writer it evicts
 * nothing (the committal drops the batch) and each key keeps its sample;
 * from the service, or with direct communication, it evicts two samples
 * for the batch and holds three. */
TEST_F(CstReaderCollatorPersistenceOnlyRoomTest, AFullReaderMakesNoRoomForAnotherWritersData)
{
    struct Row {
        const char *name;
        int32_t directCommunication;
        bool fromService;
        int32_t available; /* the batch is kept */
    };
    const Row rows[] = {
        {"another writer", 0, false, 0},
        {"the service", 0, true, 1},
        {"another writer, direct communication", 1, false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.historyKind = 0;
        property.historyDepth = 5;
        property.maxSamples = 3;
        property.durabilityKind = 2;
        property.durabilityDirectCommunication = row.directCommunication;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *service = writer(SERVICE, 1);
        PRESCstReaderCollatorRemoteWriterQueue *other = writer(OTHER, 0);
        ASSERT_NE(nullptr, service);
        ASSERT_NE(nullptr, other);
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            const JIXNtpTime at = {static_cast<int32_t>(10 * sn), 0};
            ASSERT_EQ(1, receive(service, dataOf(false, static_cast<int32_t>(2 * sn), sn, 0, &at),
                                 100 + static_cast<int32_t>(sn))
                             .available);
        }
        const Outcome o = receive(row.fromService ? service : other,
                                  batchOf({2, 4}, 40, row.fromService ? 4 : 1), 110);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.available, o.available);
        EXPECT_EQ(3, queue->polledCount);
        if (!row.available) {
            EXPECT_EQ(std::vector<int32_t>({1, 1, 1}),
                      (std::vector<int32_t>{dataSamples(2), dataSamples(4), dataSamples(6)}));
        }
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace

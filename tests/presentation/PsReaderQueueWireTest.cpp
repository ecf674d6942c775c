/* Golden octets: DATA and DATA_BATCH written by the real message generator
 * through the netio sender (captured), read back by the reader services'
 * submessage body reader into the received-sample descriptor, and admitted
 * by the keyless queue, in both byte orders. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "netio/CapturingSenderFixture.h"
#include "reliability/ReaderSubmessage.h"
#include "rtps/Generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;

// Each test builds one sample, has the generator write it as a datagram, finds the data submessage
// in it, parses that with the body reader and admits the result to a new queue. The fixture puts a
// generator on top of the base fixture's capturing sender, and send() empties the capture first so
// that one datagram can be expected. What describe() returns points into the datagram string, so
// that string must stay alive and unchanged until the queue has taken the sample. Both tests run
// the whole path once in little endian and once in big endian.
constexpr uint32_t PREFIX[3] = {0x01020304, 0x05060708, 0x090a0b0c};
// The first three words repeat the prefix the generator is built with, since the send calls pass
// just the objectId. The GUID registered at the queue then names the same writer as the message.
const MIGRtpsGuid WRITER = {PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2};
// Differs from WRITER in its prefix, so batch samples that name it belong to another virtual
// writer.
const MIGRtpsGuid ORIGINAL = {0x0B0B0B0B, 2, 3, 0x102};

class PsReaderQueueWireTest : public CapturingSenderFixture {
protected:
    void SetUp() override
    {
        CapturingSenderFixture::SetUp();
        buildSender(65507, 16);
        // Comes after buildSender, because the generator is handed the sender built there.
        generator = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, nullptr, clock,
                                     factory);
        ASSERT_NE(generator, nullptr);
    }
    void shutdownLayers() override
    {
        // The null check covers a SetUp that stopped before the generator existed. The generator
        // goes first because it was built on the sender, clock and factory of the layers below.
        if (generator != nullptr) MIGGenerator_delete(generator, worker);
        generator = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }
    /* Sends one sample as DATA or DATA_BATCH in the sample's own order and
     * returns the one datagram captured. */
    std::string send(const MIGGeneratorSample &s, bool batch, bool little)
    {
        // Drops what an earlier pass sent; otherwise the count of one below would include old
        // datagrams.
        clearSent();
        const MIGRtpsGuid reader = {0, 0, 0, 0};
        // The byte order is passed as -1 for little endian and 0 for big. Callers must have built
        // the payload and inline QoS in the same order.
        EXPECT_TRUE(MIGGenerator_beginMessage(generator, little ? -1 : 0, nullptr, &destination, 1,
                                              0, nullptr, worker));
        EXPECT_TRUE(batch ? MIGGenerator_addDataBatch(generator, nullptr, &reader, WRITER.objectId,
                                                      &s, 0, worker)
                          : MIGGenerator_addData(generator, nullptr, &reader, WRITER.objectId, &s,
                                                 0, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const std::vector<std::string> d = sent();
        EXPECT_EQ(d.size(), 1u);
        // EXPECT_EQ does not leave the function, so an empty capture is handled here. The empty
        // string then makes describe() return false.
        return d.empty() ? std::string() : d[0];
    }
    MIGGenerator *generator = nullptr;
};

/* The first DATA or DATA_BATCH of a datagram as the interpreter hands it
 * to a reader service, read into out (pointing into datagram). */
bool describe(std::string &datagram, MIGGeneratorSample *out, MIGGeneratorSerializedData *data)
{
    // Skips the RTPS header: 4 octets of magic, 2 of version, 2 of vendor id and 12 of GUID
    // prefix.
    size_t p = 20;
    while (p + 4 <= datagram.size()) {
        const auto *u = reinterpret_cast<const uint8_t *>(datagram.data() + p);
        const bool little = (u[1] & 1) != 0;
        // The length is in the submessage's own order: octets 2C 01 in little endian and 01 2C in
        // big endian both give 300.
        const size_t length = little ? (u[2] | (u[3] << 8)) : ((u[2] << 8) | u[3]);
        // Twelve octets are the fixed part read below: extra flags, offset to the inline QoS,
        // reader id and writer id. The second bound keeps the whole submessage inside the
        // datagram.
        if ((u[0] == MIG_RTPS_DATA || u[0] == 0x18) && length >= 12 &&
            p + 4 + length <= datagram.size()) {
            MIGInterpreterContext c;
            std::memset(&c, 0, sizeof c);
            c.submessageId = u[0];
            c.flags = u[1];
            c.extraFlags = little ? static_cast<uint16_t>(u[4] | (u[5] << 8))
                                  : static_cast<uint16_t>((u[4] << 8) | u[5]);
            const uint16_t toQos = little ? static_cast<uint16_t>(u[6] | (u[7] << 8))
                                          : static_cast<uint16_t>((u[6] << 8) | u[7]);
            // The wire value counts from just behind its own field, so the two 4-octet entity ids
            // are taken off: 16 on the wire becomes 8.
            c.octetsToInlineQos = static_cast<uint16_t>(toQos - 8); /* after the writer id */
            // The length is counted from the body as well, so the fixed part is removed: 40
            // becomes 28. The check for at least 12 keeps this from going negative.
            c.submessageLength = static_cast<int32_t>(length) - 12;
            // 4 octets of submessage header plus the 12 fixed ones. This points into the caller's
            // string and is not a copy.
            c.body = &datagram[p + 16];
            COMMENDReaderDataBody body;
            // A data submessage that the body reader does not accept ends the search; later ones
            // are not tried.
            if (COMMENDReaderDataBody_read(&body, &c) != COMMEND_READER_BODY_READ) return false;
            COMMENDReaderDataBody_describe(&body, out, data, &c);
            return true;
        }
        // Steps over a submessage of another kind: at 20 with length 8, the next one starts at 32.
        p += 4 + length;
    }
    return false;
}

// Sample counts of the entries in queue order, which show how a batch was split up.
std::vector<int32_t> entrySizes(PRESPsReaderQueue *q)
{
    std::vector<int32_t> out;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        out.push_back(e->sampleCount);
    }
    return out;
}

// Returns the result of newData. Losses and rejections are checked without aborting, so the caller
// still gets that result to assert on.
int admit(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s)
{
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    const REDASequenceNumber lead = s.sn;
    const int ok = PRESPsReaderQueue_newData(queue.q, &dataAvailable, &lost, &lostReason, &rejected,
                                             &rejectedReason, nullptr, w, &lead, nullptr, 1, &s,
                                             nullptr, nullptr, 0, -1, &T0, &T0, nullptr, nullptr,
                                             nullptr);
    EXPECT_EQ(lost + rejected, 0);
    return ok;
}

PRESPsReaderQueueProperty keepAll()
{
    PRESPsReaderQueueProperty p;
    // Defaults go in first, because p starts uninitialised and the fields below are meant to
    // override them.
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 1;
    p.historyKind = 1;
    return p;
}

TEST_F(PsReaderQueueWireTest, GeneratedDataBecomesAnEntryInBothOrders)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        // Must outlive send(), because data holds a pointer into this buffer.
        std::vector<char> payload = psrq::payload(little, 7, 70);
        psrq::Bytes qos(little);
        // The status word is written big endian in both passes, while the parameter list around it
        // follows the order of the pass.
        qos.param(0x0071, psrq::Bytes(true).be32(0x00000000u).v).sentinel(); /* STATUS_INFO */
        const VEXA_Transport_Buffer qosBuffer = {static_cast<int32_t>(qos.v.size()), qos.v.data()};
        // The first value is the CDR encapsulation id: 1 for little endian, 0 for big endian.
        MIGGeneratorSerializedData data = {static_cast<uint16_t>(little ? 1 : 0),
                                           static_cast<int32_t>(payload.size()), payload.data()};
        const REDASequenceNumber sn = {0, 5};
        MIGGeneratorSample s;
        // In the RTPS DATA flags 0x02 announces inline QoS and 0x04 a payload, both supplied here;
        // bit 0 is the byte order. Little endian thus gives 0x07.
        ASSERT_TRUE(MIGGeneratorSample_set(&s, &sn, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                           static_cast<uint8_t>(0x06 | (little ? 1 : 0)), 0, 0,
                                           nullptr, &qosBuffer, nullptr, nullptr, nullptr, &data));
        std::string datagram = send(s, false, little);
        MIGGeneratorSample received;
        MIGGeneratorSerializedData receivedData;
        ASSERT_TRUE(describe(datagram, &received, &receivedData));
        EXPECT_EQ(REDASequenceNumber_toInt64(&received.sn), 5);
        PRESPsReaderQueueProperty p = keepAll();
        // A new queue in each pass, so that number 5 of the second pass does not meet number 5 of
        // the first.
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER, 0);
        ASSERT_EQ(admit(queue, w, received), 1);
        EXPECT_EQ(queue.readable(), std::vector<int32_t>{7});
        const PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->b, 70);
        EXPECT_EQ(REDASequenceNumber_toInt64(&e->writerSn), 5);
    }
}

// Samples 1 and 4 belong to the sending writer, 2 and 3 to ORIGINAL. Neighbours with the same
// virtual writer share an entry, so four samples become entries of 1, 2 and 1.
TEST_F(PsReaderQueueWireTest, GeneratedBatchOfVirtualWritersABBAGivesThreeEntries)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        const MIGRtpsGuid original = ORIGINAL;
        psrq::Batch batch(little, {{0x08 | 0x01, 1, nullptr, 0},
                                   {0x08 | 0x02, 2, &original, 0},
                                   {0x08 | 0x02, 3, &original, 0},
                                   {0x08, 4, nullptr, 0}});
        /* The writer hands the generator the information list behind its
         * length, which the reader services read after the inline QoS. */
        psrq::Bytes infoList(little);
        infoList.u32(static_cast<uint32_t>(batch.info.v.size())).raw(batch.info.v);
        const VEXA_Transport_Buffer info = {static_cast<int32_t>(infoList.v.size()),
                                            infoList.v.data()};
        MIGGeneratorSerializedData data = {static_cast<uint16_t>(little ? 1 : 0),
                                           static_cast<int32_t>(batch.data.v.size()),
                                           batch.data.v.data()};
        const REDASequenceNumber sn = {0, 10};
        MIGGeneratorSample s;
        ASSERT_TRUE(MIGGeneratorSample_set(&s, &sn, nullptr, &sn, 3, nullptr, nullptr, nullptr,
                                           static_cast<uint8_t>(little ? 1 : 0), 0, 0, nullptr,
                                           nullptr, nullptr, nullptr, &info, &data));
        // Has to be set before send(), because the count of 4 is expected back from the received
        // descriptor.
        s.batchSampleCount = 4;
        std::string datagram = send(s, true, little);
        MIGGeneratorSample received;
        MIGGeneratorSerializedData receivedData;
        ASSERT_TRUE(describe(datagram, &received, &receivedData));
        EXPECT_EQ(received.batchSampleCount, 4u);
        PRESPsReaderQueueProperty p = keepAll();
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER, 0);
        ASSERT_EQ(admit(queue, w, received), 1);
        EXPECT_EQ(entrySizes(queue.q), (std::vector<int32_t>{1, 2, 1}));
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3, 4}));
        const PRESPsReaderQueueEntry *second =
            PRESPsReaderQueue_getNextEntry(PRESPsReaderQueue_getFirstEntry(queue.q));
        ASSERT_NE(second, nullptr);
        // The middle entry is the run of samples 2 and 3, so it must carry the original writer and
        // not the sender.
        EXPECT_EQ(MIGRtpsGuid_compare(&second->virtualWriterGuid, &ORIGINAL), 0);
        // Counts the batch as it arrived, 4 samples, and not the largest entry made from it, which
        // has 2.
        EXPECT_EQ(w->largestBatch, 4);
    }
}

}  // namespace

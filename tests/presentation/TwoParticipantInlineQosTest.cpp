/* The mutable inline QoS a writer may send, as a real reader receives it:
 * the keyed reliable writer of one participant sends its samples over
 * UDPv4 on 127.0.0.1 to the keyed reader of the other, which expects
 * inline QoS; the writer services put the writer's inline-QoS part ahead
 * of each DATA's own list, and the test fills that part for each sample
 * with one of the two mutable forms (the writer's form: deadline,
 * lifespan, ownership strength and partition; the sample's form:
 * lifespan, strength and partition), each with values of its own.
 * tshark decodes every parameter of the captured DATA to the value set;
 * the reader's inline-QoS reader, given the captured octets, reads the
 * same values back and registers the joined partition names; and the
 * reader applies what it takes from a DATA's list: the lifespan becomes
 * the writer's lifespan in the reader's queue, so a sample sent with a
 * lifespan of some microseconds has expired before it can be taken, while
 * the ownership strength the exclusive-ownership queue records for the
 * writer stays the writer's own (announced, in force by the strength
 * change number): the list's strength is only read. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "support/LogCapture.h"

#include "datastruct/fastBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr int32_t kAnnouncedStrength = 5;

/* One sample's mutable list, as set and as it should read back. */
struct Form {
    const char *name;
    bool sampleForm; /* the sample's form (no deadline) */
    JIXNtpTime deadline;
    JIXNtpTime lifespan;
    int32_t strength;
    const char *partition; /* names joined with commas */
    int32_t key;
};

/* The DATA submessages of writer in an RTPS message: sequence number,
 * submessage flags and inline QoS (up to its sentinel, included). Every
 * length is checked against what remains. */
struct CapturedData {
    uint32_t sn;
    uint8_t flags;
    std::string inlineQos;
};

void parseData(const std::string &m, uint32_t writer, std::vector<CapturedData> *out)
{
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) return;
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(m[at]); };
    auto u16 = [&](size_t at, bool little) {
        return static_cast<uint16_t>(little ? u8(at) | u8(at + 1) << 8 : u8(at) << 8 | u8(at + 1));
    };
    auto u32 = [&](size_t at, bool little) {
        return little ? static_cast<uint32_t>(u16(at, true) | u16(at + 2, true) << 16)
                      : static_cast<uint32_t>(u16(at, false) << 16 | u16(at + 2, false));
    };
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = u8(at), flags = u8(at + 1);
        const bool little = (flags & 1) != 0;
        const uint16_t toNext = u16(at + 2, little);
        const size_t body = at + 4;
        const size_t end = toNext == 0 ? m.size() : body + toNext;
        if (end > m.size()) return;
        if (id == 0x15 && end >= body + 20 && u32(body + 8, false) == writer && (flags & 2)) {
            const size_t qos = body + 4 + u16(body + 2, little);
            size_t p = qos;
            while (p + 4 <= end) {
                const uint16_t pid = u16(p, little), length = u16(p + 2, little);
                if (pid == 1) {
                    out->push_back({u32(body + 16, little), flags, m.substr(qos, p + 4 - qos)});
                    break;
                }
                p += 4u + length;
            }
        }
        at = end;
    }
}

class TwoParticipantInlineQos : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        partitionKeySize = 256; /* the reader's inline-QoS reader registers names */
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) { p->ownershipKind = 1; };
        SubscribingSide::LocalReader d;
        d.oid = kKeyedReader;
        d.topic = 2;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        w.p.ownershipQosPolicy.kind = 1;
        w.p.strength = kAnnouncedStrength;
        ASSERT_EQ(1, announceWriter(kKeyedWriter, w));
        ReaderAnnouncement r("K", "K", true, d.port);
        r.p.expectsInlineQos = 1;
        ASSERT_EQ(1, announceReader(kKeyedReader, r));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
    }

    /* The writer's inline-QoS part made by form's serializer, then one
     * sample of form's key written. */
    void send(const Form &f)
    {
        std::vector<char> names(f.partition, f.partition + std::strlen(f.partition) + 1);
        const PRESPsPartitionQosPolicy partition = {static_cast<uint32_t>(names.size()),
                                                    static_cast<uint32_t>(names.size() - 1),
                                                    names.data()};
        int ok = 0;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            PRESPsWriterInlineQosBuffer *b = &rw->inlineQos.buffer;
            REDAFastBufferPool *pool = pub->service->writerInlineQosPool;
            ok = f.sampleForm
                     ? PRESPsWriter_serializeMutableSampleInlineQos(&f.lifespan, &f.strength,
                                                                    &partition, b, pool, nullptr, 0,
                                                                    nullptr, nullptr, nullptr,
                                                                    pub->worker)
                     : PRESPsWriter_serializeMutableInlineQos(&f.deadline, nullptr, &f.lifespan,
                                                              &f.strength, &partition, b, pool,
                                                              nullptr, 0, nullptr, nullptr,
                                                              nullptr, pub->worker);
            rw->inlineQos.part.pointer = b->pointer;
            rw->inlineQos.part.length = b->length;
            const char sentinel[4] = {1, 0, 0, 0};
            std::memcpy(rw->inlineQos.sentinel, sentinel, sizeof sentinel);
        });
        ASSERT_EQ(1, ok) << f.name;
        PRESPsWriter *w = writerHandle(writer);
        ASSERT_NE(nullptr, w);
        jixtest::KeyedTestSample sample = {};
        sample.key = f.key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &sample, nullptr,
                                                pub->worker))
            << f.name << " reason " << reason;
    }

    /* The strength and lifespan the reader's queue keeps for the writer. */
    void writerState(int32_t *strength, JIXNtpTime *lifespan)
    {
        const std::vector<linkwriter::Match> m = sub->matches();
        ASSERT_EQ(1u, m.size());
        auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(m[0].rw.keyedMainQueue);
        ASSERT_NE(nullptr, w);
        sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
            *strength = w->strength;
            *lifespan = w->lifespan;
        });
    }

    /* Takes what the reader holds: the samples' keys. */
    std::vector<int32_t> takeKeys()
    {
        std::vector<int32_t> keys;
        for (;;) {
            jixtest::KeyedTestSample s = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            EXPECT_EQ(1, PRESPsReader_takeNextSample(handle, &count, &s, &info, sub->worker));
            if (count == 0) return keys;
            keys.push_back(s.key);
        }
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
};

TEST_F(TwoParticipantInlineQos, EachParameterArrivesReadsBackAndIsApplied)
{
    LogCapture log;
    const Form forms[] = {
        {"writer's form", false, {2, 0x40000000u}, {3600, 0x80000000u}, 42, "north,south", 1},
        {"sample's form", true, {0, 0}, {0, 0x00040000u} /* about 61 us */, 17, "east", 2},
    };

    /* sent one at a time: the part the writer services read is the
     * writer's, and each sample's own */
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        int32_t strength = 0;
        JIXNtpTime lifespan = {0, 0};
        ASSERT_NO_FATAL_FAILURE(send(f));
        ASSERT_TRUE(eventually([&] {
            writerState(&strength, &lifespan);
            return lifespan.sec == f.lifespan.sec && lifespan.frac == f.lifespan.frac;
        })) << "strength " << strength << " (announced " << kAnnouncedStrength << "), lifespan "
            << lifespan.sec << "." << lifespan.frac << "\n"
            << wireCounts() << log.text();
        EXPECT_EQ(kAnnouncedStrength, strength);
        if (!f.sampleForm) {
            EXPECT_EQ(std::vector<int32_t>({f.key}), takeKeys());
        }
    }
    /* The second sample's lifespan (about 61 us) ends before this take:
     * the receive thread sets the writer's lifespan just before it stores
     * the sample, so a take at once could come within it; waiting makes
     * the time since its arrival only longer, never shorter. */
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(takeKeys().empty());

    /* what the wire carried */
    std::vector<CapturedData> data;
    for (const PcapDatagram &d : pcapReadDatagrams(pubPcap)) parseData(d.payload, kKeyedWriter, &data);
    ASSERT_GE(data.size(), 2u);

    if (tsharkAvailable()) {
        char filter[400];
        std::snprintf(filter, sizeof filter,
                      "-Y 'rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x%08x' -T fields -e "
                      "rtps.param.strength -e rtps.param.ntpTime.sec -e "
                      "rtps.param.ntpTime.fraction -e rtps.param.partition",
                      kKeyedWriter);
        int status = -1;
        const std::string fields = tsharkRun(pubPcap, filter, &status);
        EXPECT_EQ(0, status);
        /* the writer's form: deadline then lifespan; the sample's form:
         * the lifespan alone */
        EXPECT_NE(std::string::npos, fields.find("42\t2,3600\t1073741824,2147483648\tnorth,south"))
            << fields;
        EXPECT_NE(std::string::npos, fields.find("17\t0\t262144\teast")) << fields;
        expectCleanCapture(pubPcap);
    }

    /* the captured octets read back by the reader's inline-QoS reader */
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const uint32_t sn = static_cast<uint32_t>(&f - forms) + 1;
        const CapturedData *c = nullptr;
        for (const CapturedData &d : data) {
            if (d.sn == sn) c = &d;
        }
        ASSERT_NE(nullptr, c);
        MIGGeneratorSample s;
        std::memset(&s, 0, sizeof s);
        s.sn = {0, sn};
        s.flags = c->flags;
        std::vector<char> octets(c->inlineQos.begin(), c->inlineQos.end());
        s.inlineQos = {static_cast<int32_t>(octets.size()), octets.data()};
        uint32_t changed = 0;
        PRESPsServiceInlineQos qos;
        std::memset(&qos, 0, sizeof qos);
        ASSERT_EQ(1, PRESPsService_readerDeserializeInlineQos(sub->service, &changed, &s, &qos,
                                                              sub->worker));
        const uint32_t expected = PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH |
                                  PRES_INLINE_QOS_FLAG_LIFESPAN | PRES_INLINE_QOS_FLAG_PARTITION |
                                  (f.sampleForm ? 0u : PRES_INLINE_QOS_FLAG_DEADLINE);
        EXPECT_EQ(expected, changed);
        EXPECT_EQ(f.strength, qos.ownershipStrength);
        EXPECT_EQ(f.lifespan.sec, qos.lifespan.sec);
        EXPECT_EQ(f.lifespan.frac, qos.lifespan.frac);
        if (!f.sampleForm) {
            EXPECT_EQ(f.deadline.sec, qos.deadline.sec);
            EXPECT_EQ(f.deadline.frac, qos.deadline.frac);
        }
        std::vector<char> joined(f.partition, f.partition + std::strlen(f.partition) + 1);
        PRESPartitionQosPolicy policy = {static_cast<uint32_t>(joined.size()),
                                         static_cast<uint32_t>(joined.size() - 1), joined.data()};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(1, PRESPsQosTable_lookupPartition(sub->service, &found, &policy, sub->worker));
        EXPECT_EQ(0, REDAWeakReference_compare(&found, &qos.partition));
        EXPECT_EQ(1, PRESPsQosTable_removePartition(sub->service, &qos.partition, sub->worker));
    }
}

}  // namespace

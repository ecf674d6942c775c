/* SrReaderServiceFixture: the reliable reader service over SrReaderFixture,
 * driven through the service's submessage listener, with every
 * acknowledgment captured on the writer's UDP locator on 127.0.0.1; the
 * application acknowledgment records and the decoder check the reader
 * service tests share. Used by the SrReaderService*Test programs.
 * Threads: the test's. */
#ifndef TESTS_RELIABILITY_SRREADERSERVICEFIXTURE_H
#define TESTS_RELIABILITY_SRREADERSERVICEFIXTURE_H

#include "SrReaderTestSupport.h"
#include "WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "transport/Shmem.h"

#include <cstdio>
#include <functional>

namespace {

/* What the reader queue hands as the application's acknowledgment of
 * samples first to last of writer (the records point into each other:
 * not copied). */
struct WriterAppAck {
    WriterAppAck(const MIGRtpsGuid &writer, uint32_t first, uint32_t last)
    {
        REDAInlineList_init(&list);
        std::memset(&ack, 0, sizeof ack);
        MIGRtpsAppAck_setFromList(&ack, &list);
        std::memset(&interval, 0, sizeof interval);
        interval.first = {0, first};
        interval.last = {0, last};
        std::memset(&entry, 0, sizeof entry);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &writer, nullptr, &interval, 1);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
    }
    WriterAppAck(const WriterAppAck &) = delete;
    WriterAppAck &operator=(const WriterAppAck &) = delete;

    REDAInlineList list;
    MIGRtpsAppAck ack;
    REDASequenceNumberInterval interval;
    MIGRtpsAppAckPerVirtualWriter entry;
};

class SrReaderServiceTest : public SrReaderFixture {
protected:
    /* The APP_ACKs (0x1c) that reached the writer since the last look. */
    int appAcksSent()
    {
        int n = 0;
        for (const std::string &d : datagrams()) {
            for (size_t at = 20; at + 4 <= d.size();
                 at +=
                 4 + (static_cast<uint8_t>(d[at + 2]) | static_cast<uint8_t>(d[at + 3]) << 8)) {
                if (static_cast<uint8_t>(d[at]) == 0x1c) ++n;
            }
        }
        return n;
    }

    /* A new reader of the writer receives received, then a heartbeat of
     * 1 to firstSn (which reports nothing lost) and one of firstSn alone:
     * that one reports lost samples lost and leads the reader to firstSn.
     * The reader is then destroyed (OUT: *newData, the samples it passed
     * on). */
    void lateHeartbeat(const std::vector<int64_t> &received, int64_t firstSn, int lost,
                       size_t *newData = nullptr)
    {
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        for (int64_t s : received) data(s);
        heartbeat(1, firstSn, 1, 0x02); /* the first heartbeat reports nothing */
        ASSERT_TRUE(standIn.lost.empty());
        heartbeat(firstSn, firstSn, 2, 0x02);
        ASSERT_EQ(1u, standIn.lost.size());
        EXPECT_EQ(lost, standIn.lost[0].lostCount);
        EXPECT_EQ(firstSn, lead());
        if (newData != nullptr) *newData = standIn.newData.size();
        standIn.lost.clear();
        standIn.newData.clear();
        ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
    }

    /* A reader that reassembles into a pool of unbounded samples, its
     * writer asserted, and the fragment table of the writer's record in
     * *table. */
    void readerWithAFragmentTable(COMMENDFragmentedSampleTable **table)
    {
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 4, -1, -1, -1};
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        ASSERT_NO_FATAL_FAILURE(fragmentTableOfWriter(table));
        ASSERT_NE(nullptr, *table);
    }

    /* A reader keeping two partial samples, its writer asserted, holding
     * the first fragments of samples 3 and 4. */
    void partialSamples3And4()
    {
        keepTwoPartialSamples();
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        deliverFragmentOfTen(3, 1);
        deliverFragmentOfTen(4, 1);
    }

    /* Hands subs in order to the writer of a new reader, which is then
     * destroyed again. Returns: the submessages refused, with the lead
     * they left in *leadOut. */
    int64_t refusedOnANewReader(const std::vector<ReaderSub> &subs, int64_t *leadOut)
    {
        *leadOut = 0;
        EXPECT_EQ(1, createReader());
        EXPECT_EQ(1, assertWriter());
        const int64_t before = service->refusedSubmessageCount;
        for (const ReaderSub &s : subs) deliver(s.id, s.flags, s.body, s.octetsToInlineQos);
        const int64_t refused = service->refusedSubmessageCount - before;
        *leadOut = lead();
        EXPECT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
        return refused;
    }

    /* A reader that delays its answers to heartbeats by a second (no
     * periodic acknowledgment), its writer asserted, the acknowledgments
     * so far taken away and the clock at 10 s. */
    void answerOnlyAfterADelay()
    {
        standIn.delayAnswers = 1;
        standIn.fireDelay = {1, 0};
        readerProperty.nackPeriod = {0, 0}; /* no periodic acknowledgment */
        ASSERT_EQ(1, createReader());
        ASSERT_EQ(1, assertWriter());
        acks();
        clock.set(10);
    }

    /* The fragment table of the reader's remote writer record, in *table
     * (left NULL without a record). */
    void fragmentTableOfWriter(COMMENDFragmentedSampleTable **table)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor, &c,
                                                                nullptr, worker));
        const COMMENDSrReaderServiceRemoteWriterKey key = {kReaderOid, writerGuid};
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            *table = static_cast<const COMMENDSrReaderServiceRemoteWriterRO *>(
                         REDACursor_getReadOnlyAreaFnc(c))
                         ->fragmentTable;
        }
        REDACursor_finish(c);
    }

    /* The ten octets a fragmented sample carries in fragments of four. */
    const std::string kTenOctets = "0123456789";

    /* The reader to be made reassembles, keeping at most two partial samples. */
    void keepTwoPartialSamples()
    {
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 2, 64, -1, -1};
    }

    /* Hands the reader fragment i (from 1) of sample sn, whose ten octets are
     * kTenOctets. */
    void deliverFragmentOfTen(int64_t sn, uint32_t i)
    {
        deliver(0x16, 0x00,
                Body().sn(sn).u32(i).u16(1).u16(4).u32(10).text(kTenOctets.substr(4 * (i - 1), 4)),
                20);
    }
};

/* tshark finds no malformed packet and no expert error in datagrams. */
inline void expectDecoderAccepts(const std::vector<std::string> &datagrams, const char *name)
{
    if (!tsharkAvailable()) {
        std::printf("tshark is not installed: the decoder check is skipped\n");
        return;
    }
    const TsharkDissection d = tsharkDissect(datagrams, name, "");
    ASSERT_TRUE(d.written);
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
}

/* DATA_FRAG of fragment 1 of a 10-octet sample in fragments of 4. */
inline ReaderSub firstOfThreeFragments(int64_t sn)
{
    return ReaderSub{0x16, 0x00, Body().sn(sn).u32(1).u16(1).u16(4).u32(10).text("0123"), 20};
}

}  // namespace

#endif

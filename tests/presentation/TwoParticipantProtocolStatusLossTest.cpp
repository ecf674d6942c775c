/* Two participants over the seeded lossy transport (datagrams dropped and
 * reordered, none duplicated): a reliable writer and a reliable reader
 * whose protocol statuses, read after every sample was taken and
 * acknowledged, agree with each other and with what was written. Each
 * side's own status and its status toward the one matched remote
 * endpoint count the same traffic; nothing the reader counts exceeds what
 * the writer sent, nor what the writer counts of the reader what the
 * reader sent; and the repairs the loss asked for show. */
#include "TwoParticipantFixture.h"
#include "TwoParticipantReliablePair.h"

#include "presentation/PsServiceEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace {

using namespace twoparticipants;

constexpr int kWritten = 40;

class TwoParticipantProtocolStatusLoss : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        useLossyTransport(67);
        lossy.duplicatePercent = 0;
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        readerPort = makeReliablePair(pub, sub, &writer, &reader);
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { readerHandle = &rw->reader; });
        ASSERT_NE(nullptr, readerHandle);
        ASSERT_NE(nullptr, writerHandle(writer));
    }

    /* Whether every sample was taken, and the writer has every one
     * acknowledged. */
    bool allDelivered()
    {
        takeEachArrived(reader, [&](const psrq::Data &, const PRESLoanedSampleInfo &info) {
            EXPECT_TRUE(taken.insert(info.publicationSn.low).second) << info.publicationSn.low;
        });
        PRESDataWriterProtocolStatus w = {};
        const REDASequenceNumber pastLast = {0, static_cast<uint32_t>(kWritten + 1)};
        return static_cast<int>(taken.size()) == kWritten &&
               PRESPsWriter_getDataWriterProtocolStatus(writerHandle(writer), &w, 0,
                                                        pub->worker) == 1 &&
               REDASequenceNumber_isEqual(w.first_unacknowledged_sample_sequence_number, pastLast);
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *readerHandle = nullptr;
    uint32_t readerPort = 0;
    std::set<uint32_t> taken;
};

TEST_F(TwoParticipantProtocolStatusLoss, BothSidesCountTheSameTrafficUnderLoss)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    for (int i = 0; i < kWritten; ++i) {
        writeValue(writer, 100 + static_cast<uint32_t>(i));
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_TRUE(eventually([&] { return allDelivered(); }, std::chrono::milliseconds(20000)))
        << taken.size() << "\n"
        << wireCounts();
    pub->settleEvents();
    sub->settleEvents();

    PRESPsWriter *w = writerHandle(writer);
    const MIGRtpsGuid readerGuid = sub->guidOf(kReader);
    const MIGRtpsGuid writerGuid = pub->guidOf(kWriter);
    PRESDataWriterProtocolStatus ws = {};
    PRESMatchedSubscriptionProtocolStatus wm = {};
    PRESDataReaderProtocolStatus rs = {};
    PRESMatchedPublicationProtocolStatus rm = {};
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &ws, 0, pub->worker));
    ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &wm, &readerGuid, 0,
                                                                             pub->worker));
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(readerHandle, &rs, 0, sub->worker));
    ASSERT_EQ(1, PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
                     readerHandle, &rm, &writerGuid, 0, sub->worker));
    const uint64_t n = kWritten;
    const struct {
        const char *name;
        uint64_t own;     /* the endpoint's status */
        uint64_t matched; /* its status toward the one remote endpoint */
    } same[] = {
        {"pushed samples", ws.pushed_sample_count, wm.pushed_sample_count},
        {"pushed bytes", ws.pushed_sample_bytes, wm.pushed_sample_bytes},
        {"pulled samples", ws.pulled_sample_count, wm.pulled_sample_count},
        {"pulled bytes", ws.pulled_sample_bytes, wm.pulled_sample_bytes},
        {"sent heartbeats", ws.sent_heartbeat_count, wm.sent_heartbeat_count},
        {"received acks", ws.received_ack_count, wm.received_ack_count},
        {"received nacks", ws.received_nack_count, wm.received_nack_count},
        {"received samples", static_cast<uint64_t>(rs.service.receivedSample.value),
         static_cast<uint64_t>(rm.receivedSample.value)},
        {"received sample bytes", static_cast<uint64_t>(rs.service.receivedSampleBytes.value),
         static_cast<uint64_t>(rm.receivedSampleBytes.value)},
        {"duplicate samples", static_cast<uint64_t>(rs.service.duplicateSample.value),
         static_cast<uint64_t>(rm.duplicateSample.value)},
        {"received heartbeats", static_cast<uint64_t>(rs.service.receivedHeartbeat.value),
         static_cast<uint64_t>(rm.receivedHeartbeat.value)},
        {"sent acks", static_cast<uint64_t>(rs.service.sentAck.value),
         static_cast<uint64_t>(rm.sentAck.value)},
        {"sent nacks", static_cast<uint64_t>(rs.service.sentNack.value),
         static_cast<uint64_t>(rm.sentNack.value)},
    };
    for (const auto &c : same) EXPECT_EQ(c.own, c.matched) << c.name;
    /* what was written, pushed once each and received once each */
    EXPECT_EQ(n, ws.pushed_sample_count);
    EXPECT_EQ(static_cast<int64_t>(n), rs.service.receivedSample.value);
    EXPECT_GE(ws.pushed_sample_bytes, n * 4);
    EXPECT_EQ(0u, ws.rejected_sample_count);
    EXPECT_EQ(0, rs.service.rejectedSample.value);
    /* the loss asked for repairs, and got them */
    EXPECT_GT(ws.pulled_sample_count, 0u) << wireCounts();
    EXPECT_GT(ws.received_nack_count, 0u);
    EXPECT_GT(rs.service.sentNack.value, 0);
    /* one side receives at most what the other sent (nothing duplicated
     * on the way) */
    const struct {
        const char *name;
        uint64_t received;
        uint64_t sent;
    } atMost[] = {
        {"DATA", static_cast<uint64_t>(rs.service.receivedSample.value +
                                       rs.service.duplicateSample.value),
         ws.pushed_sample_count + ws.pulled_sample_count},
        {"HEARTBEAT", static_cast<uint64_t>(rs.service.receivedHeartbeat.value),
         ws.sent_heartbeat_count},
        {"positive ACKNACK", ws.received_ack_count, static_cast<uint64_t>(rs.service.sentAck.value)},
        {"negative ACKNACK", ws.received_nack_count,
         static_cast<uint64_t>(rs.service.sentNack.value)},
    };
    for (const auto &c : atMost) EXPECT_LE(c.received, c.sent) << c.name;
    /* the reader's one locator carried every DATA the writer sent it */
    PRESMatchedSubscriptionLocatorProtocolStatus wl = {};
    const JIXNetioLocator at = linkwriter::socketLocator(readerPort);
    ASSERT_EQ(1, PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
                     w, &wl, &at, 0, pub->worker));
    EXPECT_EQ(ws.pushed_sample_count, wl.pushed_sample_count);
    EXPECT_EQ(ws.pushed_sample_bytes, wl.pushed_sample_bytes);
    EXPECT_EQ(ws.pulled_sample_count, wl.pulled_sample_count);
    EXPECT_EQ(ws.pulled_sample_bytes, wl.pulled_sample_bytes);

    /* a clearing get: the second read keeps the totals with changes 0 */
    PRESDataWriterProtocolStatus cleared = {};
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &cleared, 1, pub->worker));
    ASSERT_EQ(1, PRESPsWriter_getDataWriterProtocolStatus(w, &cleared, 0, pub->worker));
    EXPECT_EQ(ws.pushed_sample_count, cleared.pushed_sample_count);
    EXPECT_EQ(0u, cleared.pushed_sample_count_change);
    EXPECT_EQ(0u, cleared.pulled_sample_count_change);
    PRESDataReaderProtocolStatus rcleared = {};
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(readerHandle, &rcleared, 1, sub->worker));
    ASSERT_EQ(1, PRESPsReader_getDataReaderProtocolStatus(readerHandle, &rcleared, 0, sub->worker));
    EXPECT_EQ(rs.service.receivedSample.value, rcleared.service.receivedSample.value);
    EXPECT_EQ(0, rcleared.service.receivedSample.change);
    EXPECT_EQ(0, rcleared.service.sentNack.change);
}

}  // namespace

/* A batching writer of a GROUP-scope publisher over UDP on 127.0.0.1
 * (captured for tshark): while its batch is in progress its virtual
 * heartbeats carry the batch record's writer information, which the
 * wire decodes as one virtual writer whose last RTPS number is still
 * unknown; after the flush the reader gets every sample. Threads: the
 * test's, both facades' threads. */
#include "PsWriterWriteFixture.h"

#include "presentation/PsWriterBatch.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

/* Counts the samples of each batch the reader gets (once per batch). */
int countBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
               MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    std::lock_guard<std::mutex> lock(r->mutex);
    const int64_t sn = REDASequenceNumber_toInt64(&sample->sn);
    for (const Received::Arrival &seen : r->arrivals) {
        if (seen.sn == sn) return 1;
    }
    r->arrivals.push_back({sn, 0, {}, sample->batchSampleCount});
    return 1;
}

int batchedSamples(Received &r)
{
    std::lock_guard<std::mutex> lock(r.mutex);
    int n = 0;
    for (const Received::Arrival &a : r.arrivals) n += static_cast<int>(a.value);
    return n;
}

/* Captured without the fixture's own check of the capture, which looks
 * for DATA and HEARTBEAT submessages a batching writer does not send. */
class PsWriterGroupBatchHeartbeat : public PsWriterWrite {
protected:
    PsWriterGroupBatchHeartbeat()
    {
        newData = countBatch;
        lossy = true; /* the wrapper without faults: it only captures */
        capture = ::testing::TempDir() + "group_batch_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = capture;
    }
    void TearDown() override
    {
        PsWriterWrite::TearDown();
        std::remove(capture.c_str());
    }
    std::string capture;
    /* Batches of up to 8 samples flushed only on demand; a virtual
     * heartbeat with the first batch, then every 100 ms. */
    static void batchingGroupWriter(PRESPsServiceWriterRW *rw)
    {
        keepAllWithQuickHeartbeats(rw);
        batchesFlushedOnDemand(rw, 8);
        rw->qos.reliableSettings.samplesPerVirtualHeartbeat = 1;
        rw->qos.reliableSettings.virtualHeartbeatPeriod = rw->qos.reliableSettings.heartbeatPeriod;
    }
};

}  // namespace

TEST_F(PsWriterGroupBatchHeartbeat, HeartbeatsDuringABatchNameItWithAnUnknownLastNumber)
{
    ASSERT_NO_FATAL_FAILURE(initializePublisherWriterInfoList());
    PRESPsWriter *writer =
        enabledWriter(0x4202u, true, batchingGroupWriter, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0], true));
    settle();
    LogCapture log;
    const auto batchedWrite = [&](uint32_t v) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(writer, &reason, PRES_PS_WRITER_BATCH_WRITE,
                                                     -1, nullptr, nullptr, &v, nullptr, nullptr,
                                                     worker))
            << std::hex << reason << log.text();
    };
    const auto flush = [&] {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker))
            << std::hex << reason;
    };
    /* a first batch: the reader's virtual heartbeats begin with it */
    ASSERT_NO_FATAL_FAILURE(batchedWrite(1));
    ASSERT_NO_FATAL_FAILURE(batchedWrite(2));
    ASSERT_NO_FATAL_FAILURE(flush());
    EXPECT_TRUE(eventually([&] { return batchedSamples(received[0]) == 2; },
                           std::chrono::milliseconds(30000)));
    /* a second batch waits while virtual heartbeats go out */
    ASSERT_NO_FATAL_FAILURE(batchedWrite(3));
    std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(800)));
    EXPECT_EQ(2, batchedSamples(received[0])) << "nothing sent before the flush";
    ASSERT_NO_FATAL_FAILURE(flush());
    EXPECT_TRUE(eventually([&] { return batchedSamples(received[0]) == 3; },
                           std::chrono::milliseconds(30000)));
    EXPECT_FALSE(log.contains("onWriterInfoListRequest")) << log.text();
    if (!tsharkAvailable()) return;
    int status = -1;
    const std::string decoded = tsharkRun(capture, "-Y rtps.sm.id==0x1e -V", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("", tsharkRun(capture, "-Y _ws.malformed", &status));
    /* each virtual writer entry: first and last virtual SN, first and
     * last RTPS SN, in the decoder's words */
    std::vector<std::vector<std::string>> entries;
    std::istringstream lines(decoded);
    const char *const names[] = {"firstVirtualSN: ", "lastVirtualSN: ", "firstRTPSSN: ",
                                 "lastRTPSSN: "};
    for (std::string line; std::getline(lines, line);) {
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = line.find(names[k]);
            if (at == std::string::npos) continue;
            if (k == 0) entries.emplace_back();
            if (!entries.empty()) entries.back().push_back(line.substr(at + std::strlen(names[k])));
        }
    }
    const std::string unknown = "18446744073709551615";
    const std::vector<std::string> batchInProgress = {"3", "3", unknown, unknown};
    EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), batchInProgress))
        << decoded;
    for (const std::vector<std::string> &e : entries) {
        ASSERT_EQ(4u, e.size());
        /* only the batch in progress goes without a last RTPS SN */
        if (e[3] == unknown) {
            EXPECT_EQ(batchInProgress, e);
        }
    }
}

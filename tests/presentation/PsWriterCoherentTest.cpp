/* Coherent changes of a publisher on enabled writers over UDPv4 on
 * 127.0.0.1: a batching and a plain reliable writer of one publisher
 * with coherent_access; the end of the set flushes the batch first, then
 * every writer's marker follows its samples on the wire (tshark); nested
 * sets write once, at the outermost end; an end without begin is refused
 * quietly; without coherent_access only the count moves; a disabled
 * writer is flagged but its history is left alone (and joins the set
 * when enabled); a marker that finds outstanding loans waits until
 * another thread returns them, and one refused as full waits, both as a
 * write does, within max_blocking_time; a refused marker ends the call. */
#include "PsWriterWriteFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsWriterBatch.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

namespace {

void batching(PRESPsServiceWriterRW *rw)
{
    batchesFlushedOnDemand(rw, 8);
    rw->qos.history.kind = 1; /* KEEP_ALL */
    rw->qos.resourceLimits.maxSamples = -1;
}

void keepAll(PRESPsServiceWriterRW *rw)
{
    rw->qos.history.kind = 1;
    rw->qos.resourceLimits.maxSamples = -1;
}

/* KEEP_ALL with room for one sample, so that the in-memory history has one
 * marker of its pool beside its own marker entry; TRANSIENT_LOCAL: what
 * was sent stays to be lent. */
void oneSample(PRESPsServiceWriterRW *rw)
{
    rw->qos.history.kind = 1;
    rw->qos.resourceLimits.maxSamples = 1;
    rw->qos.durability.kind = 1;
}

/* A plain DATA of one 4-octet value, or each value of a DATA_BATCH (one
 * encapsulation header, then the values; 8-octet information entries
 * whose last word is the sample's length). Markers carry no value. */
int onSample(const COMMENDReaderSampleListener *l, COMMENDBitmap *b, const REDASequenceNumber *sn,
             MIGGeneratorSample *sample, int i, const JIXNtpTime *t, const void *p, REDAWorker *w)
{
    if (sample->batchSampleCount == 0) return onNewData(l, b, sn, sample, i, t, p, w);
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const VEXA_Transport_Buffer &info = sample->sampleInfo;
    if (d == nullptr || d->pointer == nullptr || d->length < 4 || info.pointer == nullptr) return 1;
    const auto *entries = reinterpret_cast<const uint8_t *>(info.pointer);
    int32_t at = 4;
    std::lock_guard<std::mutex> lock(r->mutex);
    for (uint32_t k = 0; k < sample->batchSampleCount; ++k) {
        const int64_t entry = 8 * static_cast<int64_t>(k);
        if (entry + 8 > info.length) break;
        const uint32_t length = static_cast<uint32_t>(entries[entry + 4]) |
                                static_cast<uint32_t>(entries[entry + 5]) << 8;
        if (length != 4 || at + 4 > d->length) continue;
        uint32_t value = 0;
        std::memcpy(&value, d->pointer + at, 4);
        at += 4;
        if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
            r->values.push_back(value);
        }
    }
    return 1;
}

/* The in-memory history's batch flush, once armed: passes toPass
 * flushes, refuses the next one with refuseWith (nothing flushed), then
 * passes again; keeps the samples every flush passed since arming lent. */
struct FlushRefusal {
    std::mutex mutex;
    bool armed = false;
    int toPass = 0;
    int refuseWith = WRITERHISTORY_RETCODE_ERROR;
    std::vector<void *> lent;
};
FlushRefusal g_flushRefusal;
decltype(VEXA_WriterHistory_Plugin::flushBatch) g_realFlush = nullptr;

int refusingFlush(VEXA_WriterHistory_Plugin *p, uint32_t *count, void **samples, int32_t *ids,
                  REDASequenceNumber *firstSns, REDASequenceNumber *firstVirtualSns, void *history,
                  int32_t sessionCount, const int32_t *sessionIds)
{
    {
        std::lock_guard<std::mutex> lock(g_flushRefusal.mutex);
        if (g_flushRefusal.armed && g_flushRefusal.toPass-- == 0) {
            *count = 0;
            return g_flushRefusal.refuseWith;
        }
    }
    const int rc = g_realFlush(p, count, samples, ids, firstSns, firstVirtualSns, history,
                               sessionCount, sessionIds);
    std::lock_guard<std::mutex> lock(g_flushRefusal.mutex);
    if (rc == WRITERHISTORY_RETCODE_OK && g_flushRefusal.armed) {
        for (uint32_t i = 0; i < *count; ++i) g_flushRefusal.lent.push_back(samples[i]);
    }
    return rc;
}

class PsWriterCoherent : public PsWriterWrite {
protected:
    PsWriterCoherent() { newData = onSample; }

    /* Sets the publisher's coherent_access; returns its handle. */
    PRESPsWriterGroup *publisher(bool coherentAccess = true)
    {
        PRESPsWriterGroup *handle = nullptr;
        withPublisher([&](PRESPsServiceWriterGroupRW *g) {
            g->presentation.coherentAccess = coherentAccess ? 1 : 0;
            handle = &g->group;
        });
        return handle;
    }

    template <typename Look>
    void withPublisher(Look look)
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        ASSERT_NE(nullptr, g);
        look(g);
        REDACursor_finish(c);
    }

    int32_t nesting()
    {
        int32_t n = -1;
        withPublisher([&](PRESPsServiceWriterGroupRW *g) { n = g->coherentChangeCount; });
        return n;
    }

    /* The writer's in-coherent-set flag and whether its history has a
     * set open (-1: no history). */
    std::pair<int32_t, int32_t> coherentState(const REDAWeakReference &wr)
    {
        std::pair<int32_t, int32_t> s = {-1, -1};
        withWriter(wr, [&](PRESPsServiceWriterRW *rw) {
            s.first = rw->created.coherentChanges;
            if (rw->historyDriver != nullptr) s.second = rw->historyDriver->coherentSetOpen;
        });
        return s;
    }

    /* The highest virtual number the writer handed to its services. */
    int64_t handedOn(PRESPsWriter *writer)
    {
        int64_t sn = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            sn = REDASequenceNumber_toInt64(&rw->write.highestSecondSn);
        });
        return sn;
    }

    int writeBatch(PRESPsWriter *writer, uint32_t value)
    {
        int32_t r = 0;
        return PRESPsWriter_writeBatchInternal(writer, &r, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                               nullptr, &value, nullptr, nullptr, worker);
    }

    /* Enables writer as the publisher's enable does: with the
     * publisher's presentation (coherent_access as given) and its
     * asynchronous publisher QoS (may be NULL). */
    int enableWith(const REDAWeakReference &writer, int32_t coherentAccess,
                   const PRESPsAsynchronousPublisherQos *asynchronous)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *gc = PRESTest_startCursor(service->writerGroupCursor[1], "g", worker);
        REDACursor *wc = PRESTest_startCursor(service->writerCursor[1], "w", worker);
        int ok = -1;
        if (gc != nullptr && wc != nullptr && REDACursor_gotoWeakReference(gc, nullptr, &publisherWR) &&
            REDACursor_gotoWeakReference(wc, nullptr, &writer)) {
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, coherentAccess, 0};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, 2, nullptr, nullptr,
                                                             &presentation, asynchronous, gc, wc,
                                                             worker);
        }
        if (wc != nullptr) REDACursor_finish(wc);
        if (gc != nullptr) REDACursor_finish(gc);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    int begin(PRESPsWriterGroup *g, int *reason = nullptr)
    {
        int r = 0;
        const int ok = PRESPsWriterGroup_beginCoherentChanges(g, &r, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }
    int end(PRESPsWriterGroup *g, int *reason = nullptr)
    {
        int r = 0;
        const int ok = PRESPsWriterGroup_endCoherentChanges(g, &r, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }

    /* Lends out the marker of plain's last set (the writer's highest
     * number), as a repair holds it. */
    void *lendLastMarker(PRESPsWriter *plain)
    {
        void *loan = nullptr;
        withWriter(plain->selfWR, [&](PRESPsServiceWriterRW *rw) {
            int found = 0;
            COMMENDFilterStatus none;
            std::memset(&none, 0, sizeof none);
            const REDASequenceNumber sn = rw->write.highestSn[0];
            ASSERT_EQ(1, PRESWriterHistoryDriver_requestData(
                             rw->historyDriver, &loan, &found, nullptr, nullptr, nullptr, nullptr,
                             0, -1, &none, nullptr, &sn, nullptr, worker));
            ASSERT_EQ(1, found);
        });
        return loan;
    }

    /* Two sets of plain, of one sample each (first, then first + 1), whose
     * markers are lent out as they end. With room for one sample (see
     * oneSample) plain's history has, beside its own marker entry, one
     * marker of its pool: the first set's end takes the former, the
     * second's the latter, and the next set's end finds every marker lent
     * and none to give up, so it waits for their loans. Returns: the two
     * loans, the first set's marker's first. */
    std::vector<void *> lendEveryMarker(PRESPsWriterGroup *g, PRESPsWriter *plain, uint32_t first)
    {
        std::vector<void *> loans;
        for (uint32_t v = first; v < first + 2; ++v) {
            EXPECT_EQ(1, begin(g));
            EXPECT_EQ(1, write(plain, v));
            EXPECT_EQ(1, end(g)) << "a free marker for set " << v;
            void *loan = lendLastMarker(plain);
            EXPECT_NE(nullptr, loan);
            if (loan != nullptr) loans.push_back(loan);
        }
        return loans;
    }

    /* Gives loans of writer back on w. */
    void giveBack(PRESPsWriter *writer, const std::vector<void *> &loans, REDAWorker *w)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, w));
        if (rw != nullptr) {
            for (void *loan : loans) PRESWriterHistoryDriver_finish(rw->historyDriver, loan, w);
        }
        if (c != nullptr) REDACursor_finish(c);
    }

    /* Runs serve on w with writer's record open once the writer's history
     * holds an unblock request (a marker or flush of it waits); gives up
     * after 10 s (scaled). Returns: whether serve ran. */
    template <typename Serve>
    bool onceWaiting(PRESPsWriter *writer, REDAWorker *w, Serve serve)
    {
        const auto until =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < until) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
                service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, w));
            const bool waiting =
                rw != nullptr && REDAInlineList_getSize(&rw->historyDriver->unblockRequests) > 0;
            if (waiting) serve(rw);
            if (c != nullptr) REDACursor_finish(c);
            if (waiting) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /* The end of a set of a plain writer and, after it in key order, a
     * batching one; the plain writer's marker waits for the lent markers
     * of its last sets (lendEveryMarker). Meanwhile another thread batches
     * a sample of a higher priority for the batching writer, which its
     * marker may not join, so its history flushes that batch before it
     * stores the marker; the flush after the marker is refused with
     * refuseWith (outstanding loans: the end waits, the other thread wakes
     * it, the flush is tried again). The end returns endResult, and every
     * batch the history lent for it is given back. */
    void expectBatchesFlushedForAMarkerGivenBack(int refuseWith, int endResult)
    {
        PresMasks masks{0xFFFF, 0x3};
        PRESPsWriterGroup *g = publisher();
        /* the waits are woken long before their max_blocking_time */
        PRESPsWriter *plain = enabledWriter(0x1003u, true, [](PRESPsServiceWriterRW *rw) {
            oneSample(rw);
            rw->qos.maxBlockingTime = {60, 0};
        });
        PRESPsWriter *batched = enabledWriter(0x2003u, true, [](PRESPsServiceWriterRW *rw) {
            batching(rw);
            rw->qos.durability.kind = 1; /* the lent batches stay in the history */
            rw->qos.maxBlockingTime = {60, 0};
        });
        ASSERT_NE(nullptr, plain);
        ASSERT_NE(nullptr, batched);
        VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
            &service->writerHistoryPluginList, whdtest::kMemory);
        ASSERT_NE(nullptr, memory);
        g_realFlush = memory->flushBatch;
        memory->flushBatch = refusingFlush;
        struct Restore {
            VEXA_WriterHistory_Plugin *memory;
            ~Restore()
            {
                memory->flushBatch = g_realFlush;
                std::lock_guard<std::mutex> lock(g_flushRefusal.mutex);
                g_flushRefusal.armed = false;
                g_flushRefusal.lent.clear();
            }
        } restore{memory};

        const std::vector<void *> loans = lendEveryMarker(g, plain, 8);
        ASSERT_EQ(2u, loans.size());
        ASSERT_EQ(1, begin(g));
        ASSERT_EQ(1, write(plain, 10));
        ASSERT_EQ(1, writeBatch(batched, 1));

        std::atomic<bool> waited{false};
        std::atomic<bool> wrote{false};
        std::atomic<bool> woken{false};
        std::thread other([&] {
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, "other writer");
            waited = onceWaiting(plain, w, [](PRESPsServiceWriterRW *) {});
            if (waited) {
                /* the batching writer's record is free while the plain
                 * writer's marker waits */
                PRESWriteParams params;
                PRESWriteParams_initialize(&params);
                params.priority = 5;
                uint32_t value = 2;
                int32_t r = 0;
                wrote = PRESPsWriter_writeBatchInternal(batched, &r, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                        nullptr, nullptr, &value, nullptr, &params,
                                                        w) == 1;
                {
                    std::lock_guard<std::mutex> lock(g_flushRefusal.mutex);
                    g_flushRefusal.armed = true;
                    g_flushRefusal.toPass = 1; /* the batch before the marker */
                    g_flushRefusal.refuseWith = refuseWith;
                }
                giveBack(plain, loans, w);
            }
            if (waited && refuseWith == WRITERHISTORY_RETCODE_RESOURCE_CONTENTION) {
                woken = onceWaiting(batched, w, [&](PRESPsServiceWriterRW *rw) {
                    PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, w);
                });
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
        LogCapture log;
        const int ok = end(g);
        other.join();
        EXPECT_TRUE(waited) << log.text();
        EXPECT_TRUE(wrote) << log.text();
        if (refuseWith == WRITERHISTORY_RETCODE_RESOURCE_CONTENTION) {
            EXPECT_TRUE(woken) << log.text();
        }
        EXPECT_EQ(endResult, ok) << log.text();
        std::vector<void *> lent;
        {
            std::lock_guard<std::mutex> lock(g_flushRefusal.mutex);
            lent = g_flushRefusal.lent;
        }
        ASSERT_FALSE(lent.empty()) << "no batch flushed before the marker";
        withWriter(batched->selfWR, [&](PRESPsServiceWriterRW *) {
            for (size_t i = 0; i < lent.size(); ++i) {
                EXPECT_EQ(0,
                          static_cast<const WriterHistorySessionSample *>(lent[i])->referenceCount)
                    << "batch " << i << " of " << lent.size() << " still lent";
            }
        });
    }
};

class PsWriterCoherentCaptured : public PsWriterCoherent {
protected:
    PsWriterCoherentCaptured()
    {
        lossy = true; /* the wrapper without faults: it only captures */
        pcapPath = ::testing::TempDir() + "writer_coherent_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = pcapPath;
    }
};

std::vector<uint32_t> values(std::initializer_list<uint32_t> v) { return v; }

/* One submessage of the capture as tshark reads it. */
struct Submessage {
    int frame;
    std::string id;
    std::string writer;
    std::string sn;
    std::string batchCount;
};

std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, c)) out.push_back(item);
    return out;
}

}  // namespace

/* The set over the wire: a batching writer's three samples stay in its
 * batch until the end flushes them; the plain writer's three go out at
 * once, each marked as part of the set; then each writer's marker
 * follows its samples: the batching writer's in a DATA_BATCH of its own
 * after the samples' batch, the plain writer's as the DATA after its
 * third sample. */
TEST_F(PsWriterCoherentCaptured, EachMarkerFollowsItsWritersSamplesOnTheWire)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    ASSERT_NE(nullptr, g);
    PRESPsWriter *batched = enabledWriter(0x1003u, true, batching);
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, batched);
    ASSERT_NE(nullptr, plain);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(batched, true, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(plain, true, &received[1]));
    settle();

    ASSERT_EQ(1, begin(g));
    for (uint32_t v = 1; v <= 3; ++v) {
        ASSERT_EQ(1, writeBatch(batched, v)) << v;
        ASSERT_EQ(1, write(plain, v)) << v;
    }
    EXPECT_TRUE(eventually([&] { return received[1].count() == 3; }));
    EXPECT_EQ(0u, received[0].count()) << "the batch waits for the end";
    int reason = 0;
    ASSERT_EQ(1, end(g, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "success leaves the reason as it was set";
    EXPECT_TRUE(eventually([&] { return received[0].count() == 3; }));
    EXPECT_EQ(values({1, 2, 3}), received[0].sorted());
    EXPECT_EQ(values({1, 2, 3}), received[1].sorted());
    /* both histories closed their sets and handed their markers on: the
     * plain writer's marker takes virtual number 4 */
    EXPECT_EQ(std::make_pair(0, 0), coherentState(batched->selfWR));
    EXPECT_EQ(std::make_pair(0, 0), coherentState(plain->selfWR));
    EXPECT_EQ(4, handedOn(plain));
    EXPECT_EQ(4, handedOn(batched)) << "samples 1-3 in one batch, the marker (4) in the next";
    EXPECT_EQ(0, nesting());

    if (!tsharkAvailable()) return;
    /* every copy of the writers' DATA and DATA_BATCH, in capture order */
    int status = -1;
    const std::string rows = tsharkRun(
        pcapPath,
        "-Y \"rtps.sm.id==0x15 || rtps.sm.id==0x18\" -T fields "
        "-e frame.number -e rtps.sm.id -e rtps.sm.wrEntityId -e rtps.sm.seqNumber "
        "-e rtps.data_batch.sample_count -e rtps.param.id",
        &status);
    EXPECT_EQ(0, status);
    /* per row: frame, submessage ids, writer ids, sequence numbers (a
     * DATA's first; a DATA_BATCH's batch number, then its first sample's),
     * batch sample count, parameter ids */
    /* repairs may repeat a submessage: numbers are counted once */
    int lastPlainSample = 0, plainMarker = 0;
    std::set<std::string> plainSamples;
    int samplesBatch = 0, markerBatch = 0;
    for (const std::string &row : split(rows, '\n')) {
        const std::vector<std::string> f = split(row, '\t');
        if (f.size() < 4) continue;
        const int frame = std::stoi(f[0]);
        const std::vector<std::string> sns = split(f[3], ',');
        const std::string count = f.size() > 4 ? f[4] : "";
        const std::string params = f.size() > 5 ? f[5] : "";
        if (f[2].find("0x00002003") != std::string::npos && !sns.empty()) {
            if (sns[0] == "4") {
                if (plainMarker == 0) plainMarker = frame;
                EXPECT_EQ(std::string::npos, params.find("0x0056")) << row;
            } else {
                /* first sendings only: a repair may come after anything */
                if (plainSamples.insert(sns[0]).second) {
                    lastPlainSample = std::max(lastPlainSample, frame);
                }
                EXPECT_NE(std::string::npos, params.find("0x0056")) << "in the set: " << row;
            }
        } else if (f[2].find("0x00001003") != std::string::npos) {
            if (count == "3" && samplesBatch == 0) samplesBatch = frame;
            if (count == "1" && sns.size() > 1 && sns[1] == "4" && markerBatch == 0) {
                markerBatch = frame;
            }
        }
    }
    EXPECT_EQ((std::set<std::string>{"1", "2", "3"}), plainSamples) << rows;
    EXPECT_GT(plainMarker, lastPlainSample) << rows;
    EXPECT_GT(samplesBatch, 0) << rows;
    EXPECT_GT(markerBatch, samplesBatch) << rows;
    EXPECT_EQ("", tsharkRun(pcapPath, "-Y _ws.malformed", &status));
}

/* Nested sets: the inner end changes nothing but the count; the batch
 * stays pending and no marker is written until the outermost end. */
TEST_F(PsWriterCoherent, OnlyTheOutermostEndFlushesAndWritesMarkers)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *batched = enabledWriter(0x1003u, true, batching);
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, batched);
    ASSERT_NE(nullptr, plain);
    ASSERT_EQ(1, begin(g));
    ASSERT_EQ(1, begin(g));
    EXPECT_EQ(2, nesting());
    ASSERT_EQ(1, writeBatch(batched, 7));
    ASSERT_EQ(1, write(plain, 7));
    EXPECT_EQ(std::make_pair(1, 1), coherentState(batched->selfWR));
    ASSERT_EQ(1, end(g));
    EXPECT_EQ(1, nesting());
    EXPECT_EQ(std::make_pair(1, 1), coherentState(batched->selfWR)) << "inner end";
    EXPECT_EQ(std::make_pair(1, 1), coherentState(plain->selfWR)) << "inner end";
    EXPECT_EQ(1, handedOn(plain)) << "no marker yet";
    EXPECT_EQ(0, handedOn(batched)) << "the batch still pending";
    ASSERT_EQ(1, end(g));
    EXPECT_EQ(0, nesting());
    EXPECT_EQ(std::make_pair(0, 0), coherentState(batched->selfWR));
    EXPECT_EQ(std::make_pair(0, 0), coherentState(plain->selfWR));
    EXPECT_EQ(2, handedOn(plain));
    EXPECT_GT(handedOn(batched), 0);
}

/* An end without a begin is refused with its own reason and no message;
 * nothing changes. Without coherent_access begin and end only count. */
TEST_F(PsWriterCoherent, EndWithoutBeginAndNoCoherentAccessOnlyCount)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher(false);
    PRESPsWriter *batched = enabledWriter(0x1003u, true, batching);
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, batched);
    ASSERT_NE(nullptr, plain);
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, end(g, &reason));
        EXPECT_EQ(PRES_RETCODE_NO_COHERENT_CHANGES, reason);
        EXPECT_EQ("", log.text());
        EXPECT_EQ(0, nesting());
    }
    ASSERT_EQ(1, writeBatch(batched, 1));
    ASSERT_EQ(1, begin(g));
    ASSERT_EQ(1, begin(g));
    EXPECT_EQ(2, nesting());
    for (PRESPsWriter *w : {batched, plain}) {
        EXPECT_EQ(std::make_pair(0, 0), coherentState(w->selfWR)) << "no writer touched";
    }
    ASSERT_EQ(1, end(g));
    ASSERT_EQ(1, end(g));
    EXPECT_EQ(0, nesting());
    EXPECT_EQ(0, handedOn(batched)) << "no flush";
    EXPECT_EQ(0, handedOn(plain)) << "no marker";
    int reason = 0;
    EXPECT_EQ(0, end(g, &reason));
    EXPECT_EQ(PRES_RETCODE_NO_COHERENT_CHANGES, reason);
}

/* A created writer that is not enabled is flagged at begin and cleared
 * at end, its history never told (it has none); one enabled while
 * flagged opens the set in its new history at once. */
TEST_F(PsWriterCoherent, ADisabledWriterIsFlaggedButItsHistoryIsLeftAlone)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, plain);
    const REDAWeakReference disabled = makeWriter(0x3003u, true, 0, keepAll);
    const REDAWeakReference late = makeWriter(0x4003u, true, 0, keepAll);
    ASSERT_EQ(1, begin(g));
    EXPECT_EQ(std::make_pair(1, -1), coherentState(disabled));
    EXPECT_EQ(std::make_pair(1, -1), coherentState(late));
    EXPECT_EQ(std::make_pair(1, 1), coherentState(plain->selfWR));
    {
        LogCapture quiet; /* the skipped tail of enabling */
        EXPECT_EQ(1, enableWith(late, 1, nullptr));
    }
    EXPECT_EQ(std::make_pair(1, 1), coherentState(late)) << "joins the open set";
    ASSERT_EQ(1, write(plain, 5));
    ASSERT_EQ(1, end(g));
    EXPECT_EQ(std::make_pair(0, -1), coherentState(disabled));
    EXPECT_EQ(std::make_pair(0, 0), coherentState(late));
    EXPECT_EQ(std::make_pair(0, 0), coherentState(plain->selfWR));
}

/* While every marker of the in-memory history is lent out (repairs hold
 * the last sets' markers: its own marker entry and the one of its pool
 * that a history with room for one sample has) and none may be given up,
 * the next marker has no room. The end waits, within its writer's
 * max_blocking_time (60 s), until another thread gives the loans back
 * (the loans' return itself wakes it); then the marker goes out. */
TEST_F(PsWriterCoherent, AMarkerWaitsOnOutstandingLoansUntilAnotherThreadReturnsThem)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *plain = enabledWriter(0x2003u, true, [](PRESPsServiceWriterRW *rw) {
        oneSample(rw);
        rw->qos.maxBlockingTime = {60, 0};
    });
    ASSERT_NE(nullptr, plain);
    const std::vector<void *> loans = lendEveryMarker(g, plain, 8);
    ASSERT_EQ(2u, loans.size());
    ASSERT_EQ(1, begin(g));
    ASSERT_EQ(1, write(plain, 10));

    std::atomic<bool> returned{false};
    std::thread other([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "loan holder");
        std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(300)));
        /* giving the loans back frees a marker: the history serves the
         * waiter's unblock request itself */
        returned = true;
        giveBack(plain, loans, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    LogCapture log;
    const int ok = end(g);
    const bool wasReturned = returned.load();
    other.join();
    EXPECT_EQ(1, ok) << log.text();
    EXPECT_TRUE(wasReturned) << "the end returned before the loans came back";
    EXPECT_TRUE(log.contains("unexpected outstanding loans")) << log.text();
    EXPECT_EQ(std::make_pair(0, 0), coherentState(plain->selfWR));
    EXPECT_EQ(6, handedOn(plain)) << "three sets of a sample and a marker";
}

/* A history that cannot store the marker for another reason fails the
 * call at that writer; the count stays lowered. */
TEST_F(PsWriterCoherent, AMarkerTheHistoryRefusesFailsTheEnd)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, plain);
    ASSERT_EQ(1, begin(g));
    ASSERT_EQ(1, write(plain, 3));
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    g_failWith = WRITERHISTORY_RETCODE_ERROR;
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(0, end(g, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("collator endCoherentChanges")) << log.text();
    EXPECT_EQ(0, nesting());
    EXPECT_EQ(1, handedOn(plain));
}

/* A marker the history refuses for want of room (history full, as a
 * KEEP_ALL history whose marker a reader still owes; or outstanding loans
 * and no room, as a database history whose cache is all lent) blocks the
 * end as a write at the same limit blocks: it waits, the writer's record
 * left, for room until the writer's max_blocking_time has passed since
 * the end began, and then fails with the time-out reason; a zero time
 * fails at once with it; room made meanwhile (the history's unblock) lets
 * the marker go out. */
TEST_F(PsWriterCoherent, AMarkerAtAFullHistoryWaitsAsAWriteWithinMaxBlockingTime)
{
    struct Case {
        const char *name;
        int refusal; /* the history's answer to the marker */
        int blockingMs;
        bool roomMade; /* another thread makes room once the end waits */
        int result;
        int reason;
        bool stored; /* the marker */
    };
    constexpr int kFull = WRITERHISTORY_RETCODE_FULL;
    constexpr int kLent = WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    const Case cases[] = {
        {"no time to wait", kFull, 0, false, 0, PRES_RETCODE_TIMEOUT, false},
        {"the history stays full", kFull, 300, false, 0, PRES_RETCODE_TIMEOUT, false},
        {"room is made", kFull, 20000, true, 1, PRES_RETCODE_ERROR, true},
        {"lent, no time to wait", kLent, 0, false, 0, PRES_RETCODE_TIMEOUT, false},
        {"the loans never come back", kLent, 300, false, 0, PRES_RETCODE_TIMEOUT, false},
        {"a loan comes back", kLent, 20000, true, 1, PRES_RETCODE_ERROR, true},
    };
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, plain);
    uint32_t value = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withWriter(plain->selfWR, [&](PRESPsServiceWriterRW *rw) {
            rw->qos.maxBlockingTime = {c.blockingMs / 1000,
                                       JIXNtpTime_fracFromNanosec(
                                           static_cast<uint32_t>(c.blockingMs % 1000) * 1000000u)};
        });
        ASSERT_EQ(1, begin(g));
        ASSERT_EQ(1, write(plain, value++));
        const int64_t before = handedOn(plain);
        if (g_realAdd == nullptr) {
            ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
        }
        g_failWith = c.refusal;
        std::atomic<bool> served{false};
        std::thread other;
        if (c.roomMade) {
            other = std::thread([&] {
                REDAWorker *w = REDAWorkerFactory_createWorker(factory, "room maker");
                served = onceWaiting(plain, w, [&](PRESPsServiceWriterRW *rw) {
                    g_failWith = 0; /* under the record's area, as the end's retry */
                    PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, w);
                });
                REDAWorkerFactory_destroyWorker(factory, w);
            });
        }
        LogCapture log;
        int reason = 0;
        const auto started = std::chrono::steady_clock::now();
        const int ok = end(g, &reason);
        const auto took = std::chrono::steady_clock::now() - started;
        if (other.joinable()) other.join();
        g_failWith = 0;
        EXPECT_EQ(c.result, ok) << log.text();
        EXPECT_EQ(c.reason, reason) << log.text();
        EXPECT_EQ(c.roomMade, served.load());
        if (c.result == 0) {
            EXPECT_TRUE(log.contains("max blocking time expired")) << log.text();
            EXPECT_GE(took, std::chrono::milliseconds(c.blockingMs));
        }
        EXPECT_EQ(0, nesting());
        EXPECT_EQ(before + (c.stored ? 1 : 0), handedOn(plain)) << "the marker once stored";
    }
}

/* A batch the history flushed before a marker it then refused goes back
 * to the history with the failed end; one flushed before a marker that
 * had to wait for outstanding loans is not lost when the marker's flush
 * is tried again. */
TEST_F(PsWriterCoherent, ABatchFlushedBeforeARefusedMarkerFlushIsGivenBack)
{
    expectBatchesFlushedForAMarkerGivenBack(WRITERHISTORY_RETCODE_ERROR, 0);
}

TEST_F(PsWriterCoherent, ABatchFlushedBeforeAMarkerThatWaitsIsGivenBack)
{
    expectBatchesFlushedForAMarkerGivenBack(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, 1);
}

/* A publisher that disables asynchronous batching refuses a writer with
 * a finite max_flush_delay ("asynchronous flushing is not enabled"); the
 * same writer is enabled, and shares the publisher's batch-flush thread,
 * when the publisher allows it, and a writer without a flush delay is
 * enabled either way. */
TEST_F(PsWriterCoherent, APublisherWithoutAsynchronousBatchingRefusesAFlushDelay)
{
    PresMasks masks{0xFFFF, 0x3};
    auto delayed = [](PRESPsServiceWriterRW *rw) {
        batching(rw);
        rw->qos.batch.maxFlushDelay = {0, JIXNtpTime_fracFromNanosec(50000000)};
    };
    PRESPsAsynchronousPublisherQos off = {};
    off.disableAsynchronousBatch = 1;
    const PRESPsAsynchronousPublisherQos on = {};
    {
        LogCapture log;
        EXPECT_EQ(0, enableWith(makeWriter(0x1003u, true, 0, delayed), 0, &off));
        EXPECT_TRUE(log.contains("asynchronous flushing is not enabled")) << log.text();
    }
    LogCapture quiet; /* the skipped tail of enabling */
    EXPECT_EQ(1, enableWith(makeWriter(0x2003u, true, 0, batching), 0, &off));
    EXPECT_EQ(1, enableWith(makeWriter(0x3003u, true, 0, delayed), 0, &on));
    withPublisher([&](PRESPsServiceWriterGroupRW *g) {
        EXPECT_NE(nullptr, g->batchFlushThread.generator);
    });
}

/* A batch that cannot be flushed in time fails the end with the flush's
 * time-out before any marker is written: the plain writer of the same
 * publisher gets none and both stay flagged in their histories' open
 * sets; the count stays lowered. The batching writer has room for one
 * batch and a matched reader that never acknowledges. */
TEST_F(PsWriterCoherent, ABatchThatCannotBeFlushedWritesNoMarkerAtAll)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *batched = enabledWriter(0x1003u, true, [](PRESPsServiceWriterRW *rw) {
        batching(rw);
        rw->qos.batch.maxSamples = 4;
        rw->qos.writerResourceLimits.initialBatches = 1;
        rw->qos.writerResourceLimits.maxBatches = 1;
    });
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, batched);
    ASSERT_NE(nullptr, plain);
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        auto *sr = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
        const MIGRtpsGuid silent = {kReaderHost, 0x20, 0x30, kReaderOid};
        EXPECT_TRUE(relloop::matchRemoteReader(sr, &recordOf(batched)->sessions.registration[0].reliable,
                                               silent,
                                               static_cast<uint16_t>(jixtest::allocateUdpPort()),
                                               worker));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }
    ASSERT_EQ(1, begin(g));
    ASSERT_EQ(1, write(plain, 1));
    /* batches until one finds no room: its flush stays pending */
    bool full = false;
    for (uint32_t v = 1; !full && v <= 64; ++v) {
        LogCapture quiet;
        int32_t r = 0;
        if (!PRESPsWriter_writeBatchInternal(batched, &r, PRES_PS_WRITER_BATCH_WRITE, -1, nullptr,
                                             nullptr, &v, nullptr, nullptr, worker)) {
            break;
        }
        withWriter(batched->selfWR,
                   [&](PRESPsServiceWriterRW *rw) { full = rw->queue.lastFlushFull != 0; });
    }
    ASSERT_TRUE(full) << "the history never filled";
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(0, end(g, &reason)) << log.text();
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << log.text();
    EXPECT_EQ(0, nesting());
    EXPECT_EQ(1, handedOn(plain)) << "no marker";
    EXPECT_EQ(std::make_pair(1, 1), coherentState(plain->selfWR));
    EXPECT_EQ(std::make_pair(1, 1), coherentState(batched->selfWR));
}

/* The outermost end of a publisher's coherent set with a batching and a
 * plain writer, on a worker's first use, swept with allocation failures at
 * every step of the calling thread (the worker's cursors and semaphore are
 * made at their first use): a failed end returns 0 with a line, leaves the
 * worker's exclusive areas as it found them and no semaphore record, with
 * the set still open when the publisher could not be reached and else
 * over (the nesting lowered, as a failed end leaves it); the end repeated
 * on the same worker (after a whole new set when the failed one was over)
 * then clears every writer's set, as the complete run does. */
TEST_F(PsWriterCoherent, AllocationFailureSweepOfAWorkersFirstEnd)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *batched = enabledWriter(0x1003u, true, batching);
    PRESPsWriter *plain = enabledWriter(0x2003u, true, keepAll);
    ASSERT_NE(nullptr, batched);
    ASSERT_NE(nullptr, plain);
    auto semaphoreRecords = [&] {
        REDACursor *c = PRESTest_startCursor(service->blocking.semaphoreCursor[0], "t", worker);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    };
    uint32_t value = 1;
    auto set = [&] {
        EXPECT_EQ(1, begin(g));
        EXPECT_EQ(1, writeBatch(batched, value++));
        EXPECT_EQ(1, write(plain, value++));
    };
    for (jixtest::AllocationFailureSweep sweep("end", 1000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        ASSERT_NO_FATAL_FAILURE(set());
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        int reason = 0;
        LogCapture log;
        sweep.arm();
        int ok = PRESPsWriterGroup_endCoherentChanges(g, &reason, fresh);
        if (!sweep.disarm()) {
            EXPECT_EQ(0, ok) << "step " << sweep.step();
            EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            EXPECT_EQ(0, semaphoreRecords()) << "step " << sweep.step();
            /* the set stays open when the end could not reach the
             * publisher, else it is over */
            const int32_t n = nesting();
            EXPECT_TRUE(n == 0 || n == 1) << "step " << sweep.step() << ": " << n;
            if (n == 0) {
                ASSERT_NO_FATAL_FAILURE(set());
            }
            ok = PRESPsWriterGroup_endCoherentChanges(g, &reason, fresh);
        }
        EXPECT_EQ(1, ok) << "step " << sweep.step();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        EXPECT_EQ(0, semaphoreRecords()) << "step " << sweep.step();
        EXPECT_EQ(0, nesting()) << "step " << sweep.step();
        for (PRESPsWriter *w : {batched, plain}) {
            EXPECT_EQ(std::make_pair(0, 0), coherentState(w->selfWR)) << "step " << sweep.step();
        }
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
}

/* An end that cannot open a writer's record again, once its history has
 * stored the markers or after the first marker's hand-off, fails; the
 * markers the history lent it still go back (with two channels, one per
 * session: the second is not handed on). */
TEST_F(PsWriterCoherent, AnEndThatCannotReopenAWritersRecordGivesTheMarkersBack)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *g = publisher();
    PRESPsWriter *plain = enabledChannelWriter(0x2003u, false, 2, keepAll);
    ASSERT_NE(nullptr, plain);
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
        &service->writerHistoryPluginList, whdtest::kMemory);
    g_kept.start(service, plain->selfWR, worker);
    uint32_t value = 1;
    for (const bool afterAdd : {false, true}) {
        SCOPED_TRACE(afterAdd ? "after the history's add" : "after the first hand-off");
        g_kept.nextCase(afterAdd);
        ASSERT_EQ(1, begin(g));
        ASSERT_EQ(1, write(plain, value++));
        const int64_t before = handedOn(plain);
        std::string logged;
        bool kept = false;
        const int ok = g_kept.around(
            &memory->addSample, addKeepingRecordOpen, [&] { return end(g); }, &logged, &kept);
        ASSERT_TRUE(kept);
        EXPECT_NE(std::string::npos, logged.find("!modify pres psWriter")) << logged;
        EXPECT_EQ(0, ok);
        EXPECT_EQ(0, nesting());
        EXPECT_EQ(before, handedOn(plain)) << "no marker counted as handed on";
        ASSERT_EQ(2u, g_kept.lent.size()) << "one marker per channel";
        for (size_t i = 0; i < g_kept.lent.size(); ++i) {
            EXPECT_EQ(0, static_cast<WriterHistorySessionSample *>(g_kept.lent[i])->referenceCount)
                << "marker " << i;
        }
    }
}

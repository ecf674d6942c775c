/* A writer whose history is the database history (SQLite through
 * unixODBC) writes end to end to a reliable reader of a second
 * participant over UDPv4 on 127.0.0.1 (the write road, the driver, the
 * database history, the reliable writer and reader services): keyed and
 * keyless samples, disposals and unregistrations through the seeded lossy
 * transport, whose losses the writer repairs from its history; a
 * TRANSIENT_LOCAL late joiner gets what the history keeps; a KEEP_ALL
 * writer blocks at its limit while nothing is acknowledged and goes on
 * once its reader acknowledges; a writer made again with the same GUID
 * on the same database (in a new participant, or deleted and made again
 * in its own) restores its samples for a late joiner, only its newest
 * when made again with smaller limits; a writer filtering for its reader
 * repairs only what the filter passes; and a writer asked to answer topic
 * queries is refused at its enable, so that no query is ever tried on a
 * history that cannot answer it.
 * Every sample is taken once, in order, with its value; once everything
 * is acknowledged no sample of the history is lent any more.
 * Threads: the test's and the facades'. */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "SrWriterRecordCopy.h"
#include "TwoParticipantFixture.h"
#include "ValueAboveFilter.h"
#include "ValueIsFilter.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/FlowController.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/WriterHistoryDriver.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryOdbc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr int32_t kTransientLocal = 1;

class TwoParticipantDatabaseHistory : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        /* a data source name of each test's own, as the history tests
         * use: a name connected to once fails to connect again in the same
         * process on another database file */
        static int made = 0;
        dsn = sources.addSqlite("history" + std::to_string(++made));
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        useDatabase(pub);
    }

    /* The writers side makes from now on keep their history in the
     * database (the DSN of this test): their property lists, in buffers
     * of the service's pool as a created writer's are, name it. */
    void useDatabase(PublishingSide *side)
    {
        keepHistoryInDatabase(side, properties, dsn);
    }

    /* The publishing side goes down and comes up again with the same
     * GUID prefix; the two participants learn of each other again. */
    void restartPublisher()
    {
        pub->down();
        delete pub;
        jixtest::LossySettings ps = lossy;
        ps.pcapPath = pubPcap;
        pub = new PublishingSide(ps);
        pub->up();
        ASSERT_FALSE(HasFatalFailure());
        useDatabase(pub);
        introduceSides(pub, sub);
        ASSERT_FALSE(HasFatalFailure());
    }

    /* The class of writer's history. */
    int32_t historyClassOf(const REDAWeakReference &writer)
    {
        int32_t id = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            if (rw->historyDriver != nullptr && rw->historyDriver->plugin != nullptr) {
                id = rw->historyDriver->plugin->classId;
            }
        });
        return id;
    }

    /* What of writer's samples is out: the database history's cached
     * samples still lent to anyone, its sample records outside its cache
     * (but its scratch record), and the write road's sample records out of
     * its pool. */
    struct Out {
        int32_t lent = -1, uncached = -1, records = -1;
    };
    Out outOf(const REDAWeakReference &writer)
    {
        Out out;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            auto *h = static_cast<WriterHistoryOdbc *>(rw->historyDriver->history);
            out.lent = 0;
            WriterHistoryOdbcCache_resetIteration(&h->sampleCache);
            void *record = nullptr;
            while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
                if (static_cast<WriterHistoryOdbcSample *>(record)->loanCount != 0) ++out.lent;
            }
            REDAFastBufferPoolInfo info;
            REDAFastBufferPool_getInfo(h->samplePool, &info);
            out.uncached =
                info.inUseCount - h->sampleCache.count - (h->scratchSample != nullptr ? 1 : 0);
            REDAFastBufferPool_getInfo(rw->write.samplePool, &info);
            out.records = info.inUseCount;
        });
        return out;
    }
    /* Nothing of writer's samples stays out once all is acknowledged. */
    void expectNothingOut(const REDAWeakReference &writer)
    {
        Out out;
        EXPECT_TRUE(eventually([&] {
            out = outOf(writer);
            return out.lent == 0 && out.uncached == 0 && out.records == 0;
        })) << "lent "
            << out.lent << " uncached " << out.uncached << " records " << out.records;
    }

    /* A reliable keyless reader of topic "A" (volatile or TRANSIENT_LOCAL),
     * matched with kWriter. */
    REDAWeakReference linkKeylessReader(int32_t durability)
    {
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.durability = durability;
        d.port = jixtest::allocateUdpPort();
        const REDAWeakReference r = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = durability;
        EXPECT_EQ(1, announceWriter(kWriter, w));
        ReaderAnnouncement a("A", "T", true, d.port);
        a.p.durabilityQosPolicy.kind = durability;
        EXPECT_EQ(1, announceReader(kReader, a));
        awaitMatches(1);
        return r;
    }

    /* Takes what has arrived at the keyless reader. */
    void takeValues(const REDAWeakReference &reader, std::vector<uint32_t> *out)
    {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
            out->push_back(static_cast<uint32_t>(d.a));
        });
    }
    bool takeAllValues(const REDAWeakReference &reader, std::vector<uint32_t> *out, size_t count,
                       std::chrono::milliseconds within = std::chrono::milliseconds(20000))
    {
        return eventually(
            [&] {
                takeValues(reader, out);
                return out->size() >= count;
            },
            within);
    }

    /* One write of value on writer; returns the write's result. */
    int tryWrite(const REDAWeakReference &w, uint32_t value, int32_t *reason)
    {
        return PRESPsWriter_writeInternal(writerHandle(w), reason, -1, nullptr, nullptr, &value,
                                          nullptr, pub->worker);
    }

    /* Makes the publishing side's writer oid, whose history must be the
     * database history. */
    void makeDatabaseWriter(REDAWeakReference *writer, const LogCapture &log,
                            uint32_t oid = kWriter, int keyKind = 0)
    {
        *writer = pub->makeWriter(oid, true, keyKind);
        ASSERT_EQ(VEXA_WRITERHISTORY_CLASS_ID_DATABASE, historyClassOf(*writer)) << log.text();
    }

    /* Writes the values from up to (not including) to on writer, each
     * accepted, and adds them to written (when given). */
    void writeValues(const REDAWeakReference &writer, uint32_t from, uint32_t to,
                     std::vector<uint32_t> *written, const LogCapture &log)
    {
        for (uint32_t v = from; v < to; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, tryWrite(writer, v, &reason))
                << "value " << v << " reason " << reason << "\n"
                << log.text();
            if (written != nullptr) written->push_back(v);
        }
    }

    /* The reader takes, after what taken holds, until taken is want; it
     * is then exactly want, once and in order. */
    void expectTaken(const REDAWeakReference &reader, std::vector<uint32_t> *taken,
                     const std::vector<uint32_t> &want, const LogCapture &log)
    {
        EXPECT_TRUE(takeAllValues(reader, taken, want.size())) << wireCounts() << log.text();
        EXPECT_EQ(want, *taken);
    }

    /* The reliable writer's first unacknowledged number reaches first. */
    bool acknowledgedUpTo(uint32_t oid, uint32_t first)
    {
        return eventually(
            [&] {
                COMMENDSrWriterServiceWriterRW rw;
                return copySrWriterRecord(pub->service->srWriterService, oid, pub->worker, &rw) &&
                       rw.firstUnackedSn.high == 0 && rw.firstUnackedSn.low >= first;
            },
            std::chrono::milliseconds(20000));
    }

    /* kWriter sees everything up to first acknowledged, and nothing of
     * its samples stays out. */
    void expectAcknowledgedAndReturned(const REDAWeakReference &writer, uint32_t first)
    {
        EXPECT_TRUE(acknowledgedUpTo(kWriter, first)) << wireCounts();
        expectNothingOut(writer);
    }

    jixtest::OdbcDataSources sources;
    std::string dsn;
    PRESProperty properties[2] = {};
};

class TwoParticipantLossyDatabaseHistory : public TwoParticipantDatabaseHistory {
protected:
    void SetUp() override
    {
        useLossyTransport(61);
        TwoParticipantDatabaseHistory::SetUp();
    }
};

/* One change the keyed reader took: its instance's key, the writer's
 * number for it, whether it carried data, and the instance state it came
 * with. */
struct Taken {
    int32_t key;
    uint32_t sn;
    bool data;
    int32_t instanceState;
    bool operator==(const Taken &o) const
    {
        return key == o.key && sn == o.sn && data == o.data && instanceState == o.instanceState;
    }
};

void PrintTo(const Taken &t, std::ostream *os)
{
    *os << "{key " << t.key << " sn " << t.sn << (t.data ? " data" : " no data") << " instance "
        << t.instanceState << "}";
}

/* Through loss, duplicates and reordering, a keyless writer's 200 values
 * (more than its KEEP_ALL history of 64 holds: it waits for room) and a
 * keyed writer's writes, disposals and unregistrations over four
 * instances reach the reliable readers, each once and in order, with
 * their values; the writers see everything acknowledged and lend nothing
 * afterwards. */
TEST_F(TwoParticipantLossyDatabaseHistory, ChangesReachTheReliableReaderThroughRepairs)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->reliability.maxBlockingTime = {20, 0};
    };
    REDAWeakReference keyless, keyed;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&keyless, log));
    addKeyedTopics();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&keyed, log, kKeyedWriter, 2));

    const REDAWeakReference reader = linkKeylessReader(0);
    SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
    const REDAWeakReference keyedReaderRef = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kKeyedWriter, WriterAnnouncement("K", "K", true, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kKeyedReader, ReaderAnnouncement("K", "K", true, d.port)));
    awaitMatches(2);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<uint32_t> written, taken;
    for (uint32_t v = 7000; v < 7200; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, tryWrite(keyless, v, &reason)) << "value " << v << " reason " << reason << "\n"
                                                    << log.text();
        written.push_back(v);
        takeValues(reader, &taken);
    }

    /* the keyed changes (the writer numbers them from 1), and what the
     * reader takes of each instance, in its order */
    std::map<int32_t, std::vector<Taken>> expected;
    uint32_t sn = 0;
    for (int round = 0; round < 5; ++round) {
        for (int32_t key = 1; key <= 4; ++key) {
            ASSERT_NO_FATAL_FAILURE(changeInstance(keyed, 'w', key));
            expected[key].push_back({key, ++sn, true, PRES_INSTANCE_STATE_ALIVE});
        }
    }
    ASSERT_NO_FATAL_FAILURE(changeInstance(keyed, 'd', 2));
    expected[2].push_back({2, ++sn, false, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED});
    /* an unregistration the writer's default QoS disposes with */
    ASSERT_NO_FATAL_FAILURE(changeInstance(keyed, 'u', 3));
    expected[3].push_back({3, ++sn, false, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED});

    expectTaken(reader, &taken, written, log);

    PRESPsReader *keyedHandle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
    keyedReaderQueue(keyedReaderRef, &keyedHandle, &queue);
    ASSERT_NE(nullptr, keyedHandle);
    std::map<int32_t, std::vector<Taken>> got;
    const size_t wanted = sn;
    size_t count = 0;
    EXPECT_TRUE(eventually(
        [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            if (PRESPsReader_readOrTakeI(keyedHandle, &reason, &samples, &sampleCount, &infos,
                                         &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                         sub->worker) != 1) {
                return count >= wanted;
            }
            for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
                const PRESLoanedSampleInfo *in = infos[i];
                Taken t = {-1, in->publicationSn.low, in->validData != 0, in->instanceState};
                if (in->validData) {
                    t.key = static_cast<const jixtest::KeyedTestSample *>(samples[i])->key;
                } else {
                    /* a change without data names its instance by its handle */
                    for (int32_t k = 1; k <= 4; ++k) {
                        const PRESCstReaderCollatorKeyHash h = jixtest::expectedHash(k);
                        if (std::memcmp(h.value, in->instanceHandle.value, 16) == 0) t.key = k;
                    }
                }
                got[t.key].push_back(t);
                ++count;
            }
            if (sampleCount > 0) {
                PRESPsReader_finish(keyedHandle, samples, sampleCount, infos, infoCount, 1,
                                    sub->worker);
            }
            return count >= wanted;
        },
        std::chrono::milliseconds(20000)))
        << wireCounts();
    /* a sample comes with its instance's state when it is taken: those
     * taken before the disposal are compared with what it was then */
    for (auto &entry : got) {
        std::vector<Taken> &list = entry.second;
        const std::vector<Taken> &want = expected[entry.first];
        for (size_t i = 0; i < list.size() && i < want.size(); ++i) {
            if (list[i].instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
                want[i].instanceState == PRES_INSTANCE_STATE_ALIVE && want.back().data == false) {
                list[i].instanceState = PRES_INSTANCE_STATE_ALIVE;
            }
        }
    }
    EXPECT_EQ(expected, got);

    EXPECT_TRUE(acknowledgedUpTo(kWriter, 201)) << wireCounts();
    EXPECT_TRUE(acknowledgedUpTo(kKeyedWriter, 23)) << wireCounts();
    const jixtest::LossyCounts lost = jixtest::LossyTransport_counts(pub->transport());
    EXPECT_GT(lost.dropped, 0u) << "nothing to repair";
    if (tsharkAvailable()) {
        /* the repairs: DATA of numbers sent before, read back from the history */
        const std::vector<std::string> numbers = dataNumbers(pubPcap, kWriter);
        std::set<std::string> distinct(numbers.begin(), numbers.end());
        EXPECT_EQ(written.size(), distinct.size());
        EXPECT_GT(numbers.size(), distinct.size()) << "no DATA was sent again";
    }
    expectNothingOut(keyless);
    expectNothingOut(keyed);
    EXPECT_FALSE(log.contains("writes need")) << log.text();
}

/* A TRANSIENT_LOCAL writer's samples written before any reader: a late
 * joiner gets them all from the database history, once and in order,
 * then what is written after it joined. */
TEST_F(TwoParticipantLossyDatabaseHistory, ALateJoinerGetsTheSamplesTheHistoryKeeps)
{
    SCOPED_TRACE(lossySeeds());
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    std::vector<uint32_t> written;
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 100, 140, &written, log));
    const REDAWeakReference reader = linkKeylessReader(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> taken;
    expectTaken(reader, &taken, written, log);
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 140, 150, &written, log));
    expectTaken(reader, &taken, written, log);
    expectAcknowledgedAndReturned(writer, 51);
}

/* A KEEP_ALL writer whose reader acknowledges nothing fills its history
 * of 64 and the next write waits out its blocking time; once the reader's
 * acknowledgments pass again a write waits until they make room and
 * goes on, and the reader takes every value once and in order. */
TEST_F(TwoParticipantDatabaseHistory, AKeepAllWriterBlocksAtItsLimitAndGoesOnWhenAcknowledged)
{
    LogCapture log;
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->reliability.maxBlockingTime = {0, JIXNtpTime_fracFromNanosec(300000000)};
    };
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    const REDAWeakReference reader = linkKeylessReader(0);
    ASSERT_FALSE(HasFatalFailure());
    /* the reader's ACKNACKs are lost from now on */
    jixtest::LossyTransport_setDropPercent(sub->transport(), 100);
    std::vector<uint32_t> written;
    ASSERT_NO_FATAL_FAILURE(
        writeValues(writer, 1, static_cast<uint32_t>(kHistorySamples) + 1, &written, log));
    const auto before = std::chrono::steady_clock::now();
    int32_t reason = 0;
    EXPECT_EQ(0, tryWrite(writer, 1000, &reason));
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    /* acknowledgments pass again: the next write waits for room */
    jixtest::LossyTransport_flush(sub->transport());
    jixtest::LossyTransport_setDropPercent(sub->transport(), 0);
    bool wrote = false;
    for (int attempt = 0; attempt < 40 && !wrote; ++attempt) {
        reason = 0;
        wrote = tryWrite(writer, 65, &reason) == 1;
        if (!wrote) {
            EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason);
        }
    }
    ASSERT_TRUE(wrote) << wireCounts() << log.text();
    written.push_back(65);
    std::vector<uint32_t> taken;
    expectTaken(reader, &taken, written, log);
    expectAcknowledgedAndReturned(writer, 66);
}

/* An asynchronous writer whose database history caches four samples: a
 * grant covers every sample written since the last, more than the cache
 * can lend at once, so the send agent meets a history that refuses to lend
 * one more beside the samples it holds. It sends those and asks again:
 * every value reaches the reader once and in order, and no request of the
 * agent is logged as failed. (A reliable writer's call that stopped there
 * left what it had gathered unsent with its jobs done, and the repairs,
 * sent by the same agent, met the same refusal: the reader never got past
 * the first value. A best-effort writer's call sent four values a grant.) */
class TwoParticipantAsynchronousDatabaseHistory : public TwoParticipantDatabaseHistory,
                                                  public ::testing::WithParamInterface<bool> {
protected:
    /* The reliable pair (kWriter, kReader, topic "A") or the best-effort
     * pair (kBeWriter, kBeReader, topic "B"), the writer's history the
     * database's. */
    void linkPair(bool reliable, REDAWeakReference *writer, REDAWeakReference *reader,
                  const LogCapture &log)
    {
        const uint32_t writerOid = reliable ? kWriter : kBeWriter;
        ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(writer, log, writerOid, reliable ? 0 : 1));
        if (reliable) {
            *reader = linkKeylessReader(0);
            return;
        }
        SubscribingSide::LocalReader d;
        d.oid = kBeReader;
        d.reliable = false;
        d.topic = 1;
        d.port = jixtest::allocateUdpPort();
        *reader = sub->makeReader(d);
        ASSERT_EQ(1,
                  announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, d.port)));
        awaitMatches(1);
    }
};

TEST_P(TwoParticipantAsynchronousDatabaseHistory, AWriterWithASmallSampleCacheSendsEveryGrantWhole)
{
    const bool reliable = GetParam();
    /* the history's warnings too: its refusal to read a sample back */
    ScopedLogMasks<VEXA_WriterHistory_Log_get_bitmaps, VEXA_WriterHistory_Log_set_bitmaps> masks(
        0xFFFF, 0x3);
    LogCapture log;
    PRESFlowControllerProperty fp = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    fp.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    /* one token of 64 KiB every 100 ms: more than the values written between two */
    fp.tokenBucket = {0, 65536, 1, 1, 0, {0, JIXNtpTime_fracFromNanosec(100000000)}};
    int reason = 0;
    PRESFlowController *controller = PRESParticipant_createFlowController(
        pub->participant, &reason, "grants", 0, &fp, pub->worker);
    ASSERT_NE(nullptr, controller) << reason;
    pub->moreWriterProperty = [controller](PRESPsServiceWriterProperty *p) {
        p->flowController = controller;
    };
    std::string cacheSize = "4";
    PRESProperty given[3] = {
        properties[0],
        properties[1],
        {const_cast<char *>(PRES_WRITERHISTORY_ODBC_PLUGIN_NAME ".sample_cache_max_size"),
         &cacheSize[0], 0}};
    giveWritersProperties(pub, given, 3);
    REDAWeakReference writer, reader;
    ASSERT_NO_FATAL_FAILURE(linkPair(reliable, &writer, &reader, log));
    int32_t asynchronous = 0;
    int32_t cacheMax = -1;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        asynchronous = rw->historyDriver->property.asynchronousPublishing;
        cacheMax = static_cast<WriterHistoryOdbc *>(rw->historyDriver->history)->sampleCacheMax;
    });
    ASSERT_EQ(1, asynchronous);
    ASSERT_EQ(4, cacheMax) << log.text();
    std::vector<uint32_t> written;
    std::vector<uint32_t> taken;
    for (uint32_t round = 0; round < 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(
            writeValues(writer, 1 + 20 * round, 21 + 20 * round, &written, log));
        expectTaken(reader, &taken, written, log);
    }
    if (reliable) {
        expectAcknowledgedAndReturned(writer, 61);
    } else {
        expectNothingOut(writer);
    }
    EXPECT_TRUE(log.contains("sample not read back now"))
        << "the history never refused a read-back: the case was not made\n"
        << log.text();
    EXPECT_FALSE(log.contains("agentFunction:!request data")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Writers, TwoParticipantAsynchronousDatabaseHistory,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Reliable" : "BestEffort";
                         });

/* A TRANSIENT_LOCAL writer writes, and the writer and its participant go;
 * made again with the same GUID on the same database, the writer
 * restores what the database kept: a late joiner gets those samples once
 * and in order, then the new ones, numbered after them. */
TEST_F(TwoParticipantDatabaseHistory, AWriterMadeAgainRestoresItsSamplesForALateJoiner)
{
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    std::vector<uint32_t> written;
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 500, 530, &written, log));
    ASSERT_NO_FATAL_FAILURE(restartPublisher());
    pub->writerDurability = kTransientLocal;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    const REDAWeakReference reader = linkKeylessReader(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> taken;
    expectTaken(reader, &taken, written, log);
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 530, 535, &written, log));
    expectTaken(reader, &taken, written, log);
    expectAcknowledgedAndReturned(writer, 36);
}

/* The database history's writer filters for its readers: a reliable
 * reader whose filter passes some values takes exactly those, also when
 * every first send was lost and the whole history goes out again as
 * repairs. */
TEST_F(TwoParticipantDatabaseHistory, RepairsOfAFilteringWriterSendOnlyWhatTheReadersFilterPasses)
{
    LogCapture log;
    const PRESContentFilterTypeFunctions f = valueis::functions();
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(pub->participant, &reason,
                                                          valueis::kFilterClass, &f, 0,
                                                          pub->worker));
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    pub->withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    std::string text = std::string("FilteredA") + '\0' + "A" + '\0' + valueis::kFilterClass +
                       '\0' + "id = 3 OR id = 4 OR id = 9 OR id = 20" + '\0';
    ReaderAnnouncement a("A", "T", true, d.port);
    PRESContentFilterProperty &p = a.p.contentFilterProperty;
    std::memset(&p, 0, sizeof p);
    p.contentFilterTopicName = &text[0];
    p.relatedTopicName = &text[10];
    p.filterClassName = &text[12];
    p.filterExpression = &text[12 + std::strlen(valueis::kFilterClass) + 1];
    p.totalLength = static_cast<uint32_t>(text.size());
    ASSERT_EQ(1, announceReader(kReader, a));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    pub->settleEvents();
    sub->settleEvents();

    /* every send of the writer is lost while it writes */
    jixtest::LossyTransport_setDropPercent(pub->transport(), 100);
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 1, 21, nullptr, log));
    jixtest::LossyTransport_setDropPercent(pub->transport(), 0);
    const std::vector<uint32_t> passed = {3, 4, 9, 20};
    std::vector<uint32_t> taken;
    EXPECT_TRUE(takeAllValues(reader, &taken, passed.size())) << wireCounts() << log.text();
    EXPECT_TRUE(acknowledgedUpTo(kWriter, 21)) << wireCounts();
    takeValues(reader, &taken);
    EXPECT_EQ(passed, taken);
    const MIGRtpsGuid gone = sub->guidOf(kReader);
    EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &gone,
                                                    pub->worker));
    pub->settleEvents();
    expectNothingOut(writer);
}

/* A TRANSIENT_LOCAL writer on the database history is deleted and made
 * again with the same GUID in the same participant, on the same data
 * source: it restores what it wrote before, a late joiner gets it once
 * and in order, then the new samples, numbered after them. */
TEST_F(TwoParticipantDatabaseHistory, AWriterDeletedAndMadeAgainInItsParticipantRestoresItsSamples)
{
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    std::vector<uint32_t> written;
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 800, 810, &written, log));
    REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { topic = rw->qos.topic; });
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(pub->participant, &topic, 1,
                                                                     pub->worker));
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(
                     pub->participant, &reason, nullptr,
                     reinterpret_cast<PRESLocalEndpoint *>(writerHandle(writer)), pub->worker))
        << reason << log.text();
    pub->writers.clear();
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    const REDAWeakReference reader = linkKeylessReader(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> taken;
    expectTaken(reader, &taken, written, log);
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 810, 815, &written, log));
    expectTaken(reader, &taken, written, log);
    expectAcknowledgedAndReturned(writer, 16);
}

/* Limits smaller than what a writer's rows hold: a KEEP_LAST depth, or
 * max_samples of a KEEP_ALL history. */
struct SmallerLimits {
    const char *what;
    int32_t kind; /* 0 KEEP_LAST, 1 KEEP_ALL */
    int32_t depth, maxSamples;
};
void PrintTo(const SmallerLimits &c, std::ostream *os) { *os << c.what; }

class TwoParticipantDatabaseHistoryLimits
    : public TwoParticipantDatabaseHistory,
      public ::testing::WithParamInterface<SmallerLimits> {};

/* A TRANSIENT_LOCAL writer made again on the same database with limits
 * smaller than what its rows hold restores only what fits them, its
 * newest samples: a late joiner gets those, once and in order, then the
 * new ones, numbered after the newest stored one. */
TEST_P(TwoParticipantDatabaseHistoryLimits, AWriterMadeAgainRestoresItsNewestSamples)
{
    const SmallerLimits c = GetParam();
    LogCapture log;
    pub->writerDurability = kTransientLocal;
    REDAWeakReference writer;
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    std::vector<uint32_t> written;
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 1000, 1020, &written, log));
    ASSERT_NO_FATAL_FAILURE(restartPublisher());
    pub->writerDurability = kTransientLocal;
    pub->moreWriterProperty = [c](PRESPsServiceWriterProperty *p) {
        p->history.kind = c.kind;
        p->history.depth = c.depth;
        p->resourceLimits.maxSamples = c.maxSamples;
        p->resourceLimits.maxSamplesPerInstance = c.maxSamples;
        p->resourceLimits.initialSamples = c.maxSamples;
    };
    ASSERT_NO_FATAL_FAILURE(makeDatabaseWriter(&writer, log));
    const REDAWeakReference reader = linkKeylessReader(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> want(written.end() - 8, written.end());
    std::vector<uint32_t> taken;
    EXPECT_TRUE(takeAllValues(reader, &taken, want.size())) << wireCounts() << log.text();
    EXPECT_TRUE(acknowledgedUpTo(kWriter, 21)) << wireCounts();
    takeValues(reader, &taken);
    EXPECT_EQ(want, taken);
    ASSERT_NO_FATAL_FAILURE(writeValues(writer, 1020, 1023, &want, log));
    expectTaken(reader, &taken, want, log);
    expectAcknowledgedAndReturned(writer, 24);
}

INSTANTIATE_TEST_SUITE_P(, TwoParticipantDatabaseHistoryLimits,
                         ::testing::Values(SmallerLimits{"KeepLastDepth8", 0, 8, kHistorySamples},
                                           SmallerLimits{"MaxSamples8", 1, 1, 8}),
                         [](const ::testing::TestParamInfo<SmallerLimits> &i) {
                             return std::string(i.param.what);
                         });

/* A writer on the database history cannot answer topic queries (the
 * history takes no historical sample and has no answer session), and one
 * made with topic query dispatch is refused when it is enabled: the
 * history refuses the writer's second session. Nothing of it goes on:
 * the remote reader links with no writer, a query the reader sends is
 * kept by the service but accepted by no writer, and over many
 * publication periods no pass tries to answer it (none logs a historical
 * write), and the application's writes are refused. */
TEST_F(TwoParticipantDatabaseHistory, AWriterWithTopicQueryDispatchIsRefusedAndNeverAnswers)
{
    LogCapture log;
    const PRESContentFilterTypeFunctions f = valueabove::functions();
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(pub->participant, nullptr,
                                                          valueabove::kFilterClass, &f, 0,
                                                          pub->worker));
    pub->writerDurability = kTransientLocal;
    pub->writerTopicQueryDispatch = {1, {0, JIXNtpTime_fracFromNanosec(50000000)}, 4};
    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0, 0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(log.contains("multi-channel is not supported for ODBC writer history"))
        << log.text();
    EXPECT_TRUE(log.contains("!create WriterHistoryDriver")) << log.text();
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_NE(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state);
        EXPECT_EQ(nullptr, rw->historyDriver);
    });
    /* what the application writes is refused, not kept for an answer */
    for (uint32_t v = 1; v <= 10; ++v) {
        int32_t reason = 0;
        EXPECT_EQ(0, tryWrite(writer, v, &reason)) << v;
    }

    /* the querying reader: the publishing side learns of it and of its
     * query, as its discovery and service-request channel would tell */
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.durability = kTransientLocal;
    d.port = jixtest::allocateUdpPort();
    sub->makeReader(d);
    ReaderAnnouncement a("A", "T", true, d.port);
    a.p.durabilityQosPolicy.kind = kTransientLocal;
    ASSERT_EQ(1, announceReader(kReader, a));
    PRESPsServiceIncomingTopicQuery q = {};
    PRESTopicQuerySelection_initialize(&q.selection);
    q.selection.filterClassName = const_cast<char *>(valueabove::kFilterClass);
    q.selection.filterExpression = const_cast<char *>("x > 5");
    q.topicQueryGuid = sub->guidOf(0x1c0);
    q.readerGuid = sub->guidOf(kReader);
    q.requestHandle.length = 16;
    q.requestHandle.isValid = 1;
    PRESLoanedSampleInfo info = {};
    valueabove::setPublicationHandle(&info, sub->guidOf(0x00000203));
    info.instanceState = PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE;
    info.validData = 1;
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_dispatchIncomingTopicQuery(pub->service, &reason, &q, &info,
                                                          pub->worker))
        << log.text();
    EXPECT_EQ(1, pub->recordCount(pub->service->remoteTopicQueryCursor)) << "the query is kept";

    /* twenty publication periods later nothing has tried to answer it */
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pub->settleEvents();
    EXPECT_EQ(0u, pub->matches().size()) << "the reader linked with the refused writer";
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.totalCount);
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueries.active));
    });
    for (const char *line : {"add_historical_sample", "write historical sample",
                             "collator addHistorical", "publish active topic queries"}) {
        EXPECT_FALSE(log.contains(line)) << line << "\n" << log.text();
    }
}

}  // namespace

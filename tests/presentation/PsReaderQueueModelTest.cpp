/* The keyless reader queue against a reference model, by seeded random
 * operation sequences: DATA from two reliable writers, in order and with
 * holes the writer later fills or gives up, reads and takes with random
 * sample-state masks and max_samples, loans held across steps and given
 * back in random order, lifespan expiry as the test clock advances, under
 * keep-last and keep-all with max_samples.
 * After each step the model says what the application must see: every
 * read returns exactly the model's samples in reception order with its
 * sample information, and the queue's counts equal the model's. */
#include "presentation/PsReaderQueueImpl.h"
#include "PsReaderQueueTestFixture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;

constexpr int WRITERS = 2;
constexpr int32_t READ = PRES_SAMPLE_STATE_READ;
constexpr int32_t NOT_READ = PRES_SAMPLE_STATE_NOT_READ;

struct MSample {
    int writer = 0;
    int64_t sn = 0;
    int32_t a = 0;
    bool read = false;
    bool inQueue = true;
    int loans = 0;
    int64_t expiresAt = 0; /* step; 0: never */
};

/* One writer as the model sees it: the numbers stored (parked or
 * committed), the next to commit, the next new one. */
struct MWriter {
    int64_t nextCommit = 1;
    int64_t nextNew = 1;
    std::set<int64_t> parked;
};

struct Loan {
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0;
    std::vector<uint64_t> ids;
};

struct Config {
    const char *name;
    int32_t historyKind; /* 0 keep last, 1 keep all */
    int32_t depth;
    int32_t maxSamples;
    int32_t lifespan; /* in steps (seconds); 0: infinite */
};

int64_t g_step = 0;
int stepClock(JIXClock *, JIXNtpTime *now)
{
    *now = psrq::at(static_cast<double>(g_step));
    return 1;
}

class PsReaderQueueModelTest : public ::testing::Test {
protected:
    void TearDown() override { stop(); }
    void start(const Config &c)
    {
        config = c;
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = psrq::READER;
        p.reliabilityKind = 2;
        p.historyKind = c.historyKind;
        p.historyDepth = c.depth;
        p.samples.maximal = c.maxSamples;
        if (c.maxSamples >= 0 && p.samples.initial > c.maxSamples) p.samples.initial = c.maxSamples;
        p.maxSamplesPerRemoteWriter = -1;
        queue.reset(new Queue(&p));
        ASSERT_NE(nullptr, queue->q);
        clock.getTime = stepClock;
        queue->q->clock = &clock;
        const MIGRtpsGuid guids[WRITERS] = {psrq::WRITER_A, psrq::WRITER_B};
        const JIXNtpTime lifespan = c.lifespan == 0 ? psrq::INFINITE : JIXNtpTime{c.lifespan, 0};
        for (int i = 0; i < WRITERS; ++i) {
            const PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
            int32_t reason = 0;
            writers[i] = PRESPsReaderQueue_getRemoteWriterQueue(queue->q, &reason, nullptr,
                                                                &guids[i], nullptr, nullptr,
                                                                &lifespan, 0, 0, "role", &r, 0, 0);
            ASSERT_NE(nullptr, writers[i]);
            model[i] = MWriter();
        }
        samples.clear();
        nextId = 1;
        viewNew = true;
        rejectedTotal = samplesRead = 0;
    }
    void stop()
    {
        while (!loans.empty()) finish(loans.size() - 1);
        queue.reset();
    }

    int32_t inQueue() const
    {
        int32_t n = 0;
        for (const auto &s : samples) n += s.second.inQueue ? 1 : 0;
        return n;
    }
    /* Committed samples held, lent ones included, and those parked. */
    int32_t held() const
    {
        int32_t n = static_cast<int32_t>(samples.size());
        for (const MWriter &w : model) n += static_cast<int32_t>(w.parked.size());
        return n;
    }
    void detach(uint64_t id)
    {
        MSample &s = samples[id];
        s.inQueue = false;
        if (s.loans == 0) samples.erase(id);
    }
    bool expired(const MSample &s) const { return s.expiresAt != 0 && s.expiresAt <= g_step; }
    /* Removes expired samples, oldest first, until count (0: every) of
     * them are freed; a lent one leaves the queue without freeing room. */
    void prune(int32_t count)
    {
        int32_t n = 0;
        for (auto it = samples.begin(); it != samples.end() && (count == 0 || n < count);) {
            const uint64_t id = it->first;
            const bool gone = it->second.inQueue && expired(it->second);
            ++it;
            if (gone) {
                if (samples[id].loans == 0) ++n;
                detach(id);
            }
        }
    }
    void commitModel(int w, int64_t sn)
    {
        if (config.historyKind == 0) {
            std::vector<uint64_t> in;
            for (const auto &s : samples) {
                if (s.second.inQueue) in.push_back(s.first);
            }
            if (static_cast<int32_t>(in.size()) >= config.depth) detach(in.front());
        }
        MSample s;
        s.writer = w;
        s.sn = sn;
        s.a = static_cast<int32_t>(w * 100000 + sn);
        if (config.lifespan != 0) s.expiresAt = g_step + config.lifespan;
        samples[nextId++] = s;
    }
    /* The writer's parked samples from its committal point on commit. */
    void release(int w)
    {
        MWriter &m = model[w];
        while (m.parked.count(m.nextCommit) != 0) {
            m.parked.erase(m.nextCommit);
            commitModel(w, m.nextCommit);
            ++m.nextCommit;
        }
    }

    /* Sends sn of w: the next new one, one after a hole, or the hole. */
    void send(int w, int64_t sn, int64_t step)
    {
        MWriter &m = model[w];
        /* At the limit expired samples make room first. */
        if (config.maxSamples >= 0 && held() >= config.maxSamples) {
            prune(held() + 1 - config.maxSamples);
        }
        const bool full =
            config.historyKind == 1 && config.maxSamples >= 0 && held() >= config.maxSamples;
        std::ostringstream what;
        what << "send w" << w << " sn " << sn << (full ? " (full)" : "");
        trace = what.str();
        if (!full) {
            m.parked.insert(sn);
            release(w);
        }
        const JIXNtpTime now = psrq::at(static_cast<double>(step));
        const bool stored =
            queue->deliverData(writers[w], sn, static_cast<int32_t>(w * 100000 + sn), now);
        if (full) {
            /* Refused for want of room: the reliability layer keeps it. */
            EXPECT_FALSE(stored) << trace;
            EXPECT_EQ(1, queue->rejected) << trace;
            ++rejectedTotal;
        } else {
            EXPECT_TRUE(stored) << trace;
            EXPECT_EQ(0, queue->rejected) << trace;
        }
        EXPECT_EQ(0, queue->lost) << trace;
    }
    /* The writer gives up the sample at its committal point. */
    void giveUp(int w, int64_t step)
    {
        MWriter &m = model[w];
        if (m.nextCommit >= m.nextNew || m.parked.count(m.nextCommit) != 0) return;
        const int64_t gone = m.nextCommit;
        ++m.nextCommit;
        release(w);
        trace = "give up w" + std::to_string(w) + " sn " + std::to_string(gone);
        const REDASequenceNumber first = REDASequenceNumber_fromInt64(gone + 1);
        const JIXNtpTime now = psrq::at(static_cast<double>(step));
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESPsReaderQueue_lostData(queue->q, &lost, &lostReason, &rejected, &rejectedReason,
                                   writers[w], &first, -1, &now, &now, nullptr, nullptr);
        /* The reliability layer counts the sample it never got. */
        EXPECT_EQ(0, lost) << trace;
        EXPECT_EQ(0, rejected) << trace;
    }

    void readOrTake(std::mt19937 &random)
    {
        const int32_t masks[4] = {-1, READ, NOT_READ, READ | NOT_READ};
        const int32_t sm = masks[random() % 4];
        const int32_t max = random() % 3 == 0 ? -1 : static_cast<int32_t>(random() % 4) + 1;
        const int take = static_cast<int>(random() % 2);
        std::ostringstream what;
        what << (take ? "take" : "read") << " max " << max << " mask " << sm;
        /* The walk: from the first unread sample for a NOT_READ mask, else
         * from the head, while the array has room; an expired sample it
         * meets leaves without being returned. */
        std::vector<uint64_t> chosen, gone;
        const int32_t room = max >= 0 && max < inQueue() ? max : inQueue();
        bool started = sm != NOT_READ;
        for (const auto &s : samples) {
            if (static_cast<int32_t>(chosen.size()) >= room) break;
            if (!s.second.inQueue) continue;
            if (!started && s.second.read) continue;
            started = true;
            if (expired(s.second)) {
                gone.push_back(s.first);
                continue;
            }
            if (sm == -1 || (sm & (s.second.read ? READ : NOT_READ)) != 0) {
                chosen.push_back(s.first);
            }
        }
        for (uint64_t id : gone) detach(id);
        std::unique_ptr<Loan> l(new Loan);
        int32_t fail = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_readOrTake(queue->q, &fail, &l->data, &l->count, &l->infos,
                                                  &l->infoCount, max, nullptr, sm, -1, -1, -1,
                                                  nullptr, nullptr, nullptr, take, nullptr));
        what << " model:";
        for (uint64_t id : chosen) what << " " << samples[id].a;
        what << " queue:";
        for (int32_t i = 0; i < l->count; ++i) {
            what << " "
                 << (l->infos[i]->validData ? static_cast<psrq::Data *>(l->data[i])->a : -99);
        }
        trace = what.str();
        Loan &kept = *l;
        if (l->count > 0) {
            loans.push_back(std::move(l));
        } else {
            PRESPsReaderQueue_returnSampleArrays(queue->q, &l->infos, &l->data);
        }
        ASSERT_EQ(static_cast<int32_t>(chosen.size()), kept.count) << trace;
        for (int32_t i = 0; i < kept.count; ++i) {
            MSample &s = samples[chosen[i]];
            const PRESLoanedSampleInfo *info = kept.infos[i];
            SCOPED_TRACE(trace + ", info " + std::to_string(i));
            EXPECT_EQ(1, info->validData);
            EXPECT_EQ(s.a, static_cast<psrq::Data *>(kept.data[i])->a);
            EXPECT_EQ(s.sn, REDASequenceNumber_toInt64(&info->publicationSn));
            EXPECT_EQ(s.read ? READ : NOT_READ, info->sampleState);
            EXPECT_EQ(viewNew ? PRES_VIEW_STATE_NEW : PRES_VIEW_STATE_NOT_NEW,
                      static_cast<uint32_t>(info->viewState));
            EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, static_cast<uint32_t>(info->instanceState));
            EXPECT_EQ(0, info->disposedGenerationCount);
            EXPECT_EQ(0, info->noWritersGenerationCount);
            EXPECT_EQ(kept.count - 1 - i, info->sampleRank);
            EXPECT_EQ(0, info->generationRank);
            EXPECT_EQ(0, info->absoluteGenerationRank);
        }
        for (int32_t i = 0; i < kept.count; ++i) {
            MSample &s = samples[chosen[i]];
            s.read = true;
            ++s.loans;
            kept.ids.push_back(chosen[i]);
            if (take) detach(chosen[i]);
        }
        if (kept.count > 0) viewNew = false;
        samplesRead += kept.count;
    }
    void finish(size_t i)
    {
        Loan &l = *loans[i];
        /* A lent sample found expired makes the queue prune. */
        bool pruneNeeded = false;
        for (uint64_t id : l.ids) {
            auto it = samples.find(id);
            if (it != samples.end() && it->second.inQueue && expired(it->second)) {
                pruneNeeded = true;
            }
        }
        PRESPsReaderQueue_finish(queue->q, l.data, l.count, l.infos, l.infoCount, nullptr, nullptr,
                                 nullptr);
        PRESPsReaderQueue_returnSampleArrays(queue->q, &l.infos, &l.data);
        for (uint64_t id : l.ids) {
            auto it = samples.find(id);
            if (it == samples.end()) continue;
            if (--it->second.loans == 0 && !it->second.inQueue) samples.erase(it);
        }
        loans.erase(loans.begin() + static_cast<std::ptrdiff_t>(i));
        if (pruneNeeded) prune(0);
        trace = "finish";
    }
    void expectCounts()
    {
        EXPECT_EQ(inQueue(), PRESPsReaderQueue_getPolledCount(queue->q)) << trace;
        EXPECT_EQ(held(), PRESPsReaderQueue_getSamplesHeld(queue->q)) << trace;
        EXPECT_EQ(
            static_cast<int32_t>(samples.size()),
            PRESPsReaderQueue_getSamplesInUse(queue->q) -
                [this] {
                    int32_t n = 0;
                    for (const MWriter &w : model) {
                        n += static_cast<int32_t>(w.parked.size());
                    }
                    return n;
                }())
            << trace;
        EXPECT_EQ(viewNew ? PRES_VIEW_STATE_NEW : PRES_VIEW_STATE_NOT_NEW,
                  static_cast<uint32_t>(PRESPsReaderQueue_getViewState(queue->q)))
            << trace;
    }

    void run(const Config &c, uint32_t seed, int steps)
    {
        start(c);
        if (HasFatalFailure()) return;
        std::mt19937 random(seed);
        for (int64_t step = 0; step < steps; ++step) {
            g_step = step;
            trace.clear();
            const int op = static_cast<int>(random() % 24);
            const int w = static_cast<int>(random() % WRITERS);
            MWriter &m = model[w];
            std::vector<int64_t> missing;
            for (int64_t sn = m.nextCommit; sn < m.nextNew; ++sn) {
                if (m.parked.count(sn) == 0) missing.push_back(sn);
            }
            /* The reliability layer sends ahead of a hole only into the
             * room the queue has (its free count). */
            const bool room = config.maxSamples < 0 || held() + 2 <= config.maxSamples;
            if (op < 6) {
                /* In order when nothing is missing, else the next new one
                 * past the hole; refused, it is missing too. */
                if (missing.empty() || room) send(w, m.nextNew++, step);
            } else if (op < 8) {
                /* A hole: the next new one is skipped for now. */
                if (room) {
                    m.nextNew += 1;
                    send(w, m.nextNew++, step);
                }
            } else if (op < 12) {
                /* A repair: the first missing one, or another. */
                if (!missing.empty()) {
                    send(w,
                         random() % 2 == 0 ? missing.front() : missing[random() % missing.size()],
                         step);
                }
            } else if (op < 14) {
                giveUp(w, step);
            } else if (op < 20) {
                readOrTake(random);
            } else if (!loans.empty()) {
                finish(random() % loans.size());
            }
            if (HasFatalFailure()) return;
            expectCounts();
            if (HasFailure()) {
                ADD_FAILURE() << c.name << " seed " << seed << " step " << step << ": " << trace;
                return;
            }
        }
        /* The run reached the limit and read what it held. */
        if (c.maxSamples >= 0) {
            EXPECT_GT(rejectedTotal, 0);
        }
        EXPECT_GT(samplesRead, steps / 10);
        stop();
    }

    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    Config config{};
    JIXClock clock{};
    std::unique_ptr<Queue> queue;
    PRESPsReaderQueueRemoteWriterQueue *writers[WRITERS] = {};
    MWriter model[WRITERS];
    std::map<uint64_t, MSample> samples; /* committed, by reception */
    uint64_t nextId = 1;
    bool viewNew = true;
    int32_t rejectedTotal = 0, samplesRead = 0;
    std::vector<std::unique_ptr<Loan>> loans;
    std::string trace;
};

TEST_F(PsReaderQueueModelTest, RandomOperationsAgreeWithTheModel)
{
    const Config configs[] = {
        {"keep last 4", 0, 4, -1, 0},
        {"keep all, max_samples 6", 1, 1, 6, 0},
        {"keep last 4, lifespan 9 s", 0, 4, -1, 9},
        {"keep all, max_samples 6, lifespan 5 s", 1, 1, 6, 5},
    };
    for (const Config &c : configs) {
        for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            run(c, seed, 3000);
            if (HasFailure()) return;
        }
    }
}

}  // namespace

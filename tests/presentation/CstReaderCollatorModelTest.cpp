/* The keyed reader queue against a reference model, by seeded random
 * operation sequences: DATA, disposes and unregisters from three writers
 * (with duplicates), writer loss, reads and takes with random masks and
 * max_samples (of all, of one instance and of the next instance), loans
 * held across steps and given back in random order, lifespan expiry and
 * autopurge delays as the test clock advances (with the unread cursors a
 * read starts from), under keep-last and keep-all with limits. After each step the model says what the
 * application must see: every read returns exactly the model's samples in
 * its order with its sample information, and the queue's counts equal the
 * model's. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::expectedHash;
using jixtest::KeyedTestType;

constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t NOT_NEW = PRES_VIEW_STATE_NOT_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
constexpr int32_t READ = PRES_SAMPLE_STATE_READ;
constexpr int32_t NOT_READ = PRES_SAMPLE_STATE_NOT_READ;
constexpr int WRITERS = 3;
constexpr int KEYS = 12;

const MIGRtpsGuid GUIDS[WRITERS] = {
    {0x11, 0x22, 0x33, 0x01}, {0x11, 0x22, 0x33, 0x02}, {0x11, 0x22, 0x33, 0x03}};

/* One sample the model knows: in the queue (inQueue) or lent after it
 * left it. */
struct MSample {
    int key = 0;
    uint32_t sn = 0;   /* the DATA's; 0 for a notice without one */
    bool valid = true; /* has data */
    bool read = false;
    bool inQueue = true;
    int loans = 0;
    int32_t dgc = 0, nwgc = 0;
    uint64_t order = 0;    /* reception */
    bool expires = false;
    int64_t expiresAt = 0; /* step, when it expires */
    int64_t arrival = 0;   /* step */
};

struct MInstance {
    uint32_t view = 0, state = 0;
    std::set<int> writers;
    int32_t dgc = 0, nwgc = 0;
    std::vector<uint64_t> samples; /* in the queue, in entry order */
    uint64_t created = 0;          /* registration order */
    uint64_t firstReadable = 0;    /* the instance's unread cursor, 0: none */
    int64_t notAliveAt = 0;        /* step it left ALIVE */
};

/* What one lend held: the arrays and, per info, the model sample. */
struct Loan {
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    std::vector<uint64_t> ids;
    std::vector<bool> taken;
};

struct Config {
    const char *name;
    int32_t historyKind; /* 0 keep last, 1 keep all */
    int32_t depth;
    int32_t maxSamples, maxInstances, maxPerInstance;
    int32_t orderedAccess; /* 1: topic scope, reception order */
    int32_t lifespan;      /* of every writer, in steps (seconds); 0: infinite */
    /* autopurge_nowriter_samples_delay and autopurge_disposed_samples_delay
     * in steps (seconds); -1: infinite */
    int32_t purgeNoWriters = -1, purgeDisposed = -1;
};

class Model {
public:
    std::map<int, MInstance> instances;
    std::map<uint64_t, MSample> samples;
    std::vector<int> withSamples; /* instances holding entries, in list order */
    uint64_t nextOrder = 1;
    uint64_t firstUnread = 0;

    MInstance *find(int key)
    {
        auto it = instances.find(key);
        return it == instances.end() ? nullptr : &it->second;
    }
    /* Valid samples held (in the queue or lent after a take) of key, or
     * of every instance for key 0. */
    int32_t held(int key, bool validOnly) const
    {
        int32_t n = 0;
        for (const auto &s : samples) {
            if ((key == 0 || s.second.key == key) && (!validOnly || s.second.valid)) ++n;
        }
        return n;
    }
    int32_t inQueue() const
    {
        int32_t n = 0;
        for (const auto &s : samples) n += s.second.inQueue ? 1 : 0;
        return n;
    }
    void add(int key, uint32_t sn, bool valid)
    {
        MInstance &m = instances[key];
        MSample s;
        s.key = key;
        s.sn = sn;
        s.valid = valid;
        s.dgc = m.dgc;
        s.nwgc = m.nwgc;
        s.order = nextOrder++;
        samples[s.order] = s;
        if (m.samples.empty()) withSamples.push_back(key);
        m.samples.push_back(s.order);
        if (firstUnread == 0) firstUnread = s.order;
        if (m.firstReadable == 0) m.firstReadable = s.order;
    }
    /* The unread cursors: the queue's first unread sample in reception
     * order and each instance's first readable one. They are set when a
     * sample comes to none, move on with the sample they point at when it
     * leaves, and past it when a read finds it (still held) READ. */
    uint64_t nextInQueue(uint64_t id) const
    {
        for (auto it = samples.upper_bound(id); it != samples.end(); ++it) {
            if (it->second.inQueue) return it->first;
        }
        return 0;
    }
    static uint64_t nextInInstance(const MInstance &m, uint64_t id)
    {
        auto it = std::find(m.samples.begin(), m.samples.end(), id);
        return it == m.samples.end() || it + 1 == m.samples.end() ? 0 : *(it + 1);
    }
    void passed(uint64_t id)
    {
        auto it = samples.find(id);
        if (it == samples.end() || !it->second.inQueue || !it->second.read) return;
        MInstance &m = instances[it->second.key];
        if (firstUnread == id) firstUnread = nextInQueue(id);
        if (m.firstReadable == id) m.firstReadable = nextInInstance(m, id);
    }
    /* The sample leaves the queue (taken, evicted or replaced). */
    void detach(uint64_t id)
    {
        MSample &s = samples[id];
        MInstance &m = instances[s.key];
        if (firstUnread == id) firstUnread = nextInQueue(id);
        if (m.firstReadable == id) m.firstReadable = nextInInstance(m, id);
        s.inQueue = false;
        m.samples.erase(std::find(m.samples.begin(), m.samples.end(), id));
        if (m.samples.empty()) {
            withSamples.erase(std::find(withSamples.begin(), withSamples.end(), s.key));
        }
        if (s.loans == 0) samples.erase(id);
    }
    void removeNotAlive(int key)
    {
        MInstance &m = instances[key];
        for (uint64_t id : std::vector<uint64_t>(m.samples)) {
            if (!samples[id].valid) detach(id);
        }
    }
    /* Revival of a not-alive instance by a committed entry. */
    void revive(int key)
    {
        MInstance &m = instances[key];
        if (m.state == DISPOSED) ++m.dgc;
        if (m.state == NO_WRITERS) ++m.nwgc;
        if (m.state != ALIVE) {
            removeNotAlive(key);
            m.view = NEW;
            m.state = ALIVE;
        }
    }
    /* Instances not alive, without writers and without samples held are
     * unregistered. */
    void unregisterUnused()
    {
        for (auto it = instances.begin(); it != instances.end();) {
            const MInstance &m = it->second;
            if (m.state != ALIVE && m.writers.empty() && held(it->first, false) == 0) {
                it = instances.erase(it);
            } else {
                ++it;
            }
        }
    }
};

/* The step the test is at; the clock and receptions run at 10 s + step. */
int64_t g_step = 0;
int manualTime(JIXClock *, JIXNtpTime *now)
{
    *now = {static_cast<int32_t>(10 + g_step), 0};
    return 1;
}

class CstReaderCollatorModelTest : public jixtest::CstReaderCollatorFixture {
protected:
    void start(const Config &c)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = ordered ? 2 : 1;
        property.historyKind = c.historyKind;
        property.historyDepth = c.depth;
        property.maxSamples = c.maxSamples;
        property.maxInstances = c.maxInstances;
        property.maxSamplesPerInstance = c.maxPerInstance;
        property.orderedAccess = c.orderedAccess;
        if (c.purgeNoWriters >= 0) property.autopurgeNoWriterSamplesDelay = {c.purgeNoWriters, 0};
        if (c.purgeDisposed >= 0) property.autopurgeDisposedSamplesDelay = {c.purgeDisposed, 0};
        property.accessScope = 1;
        config = c;
        create();
        clock.getTime = manualTime;
        queue->participantClock = &clock;
        for (int i = 0; i < WRITERS; ++i) {
            writers[i] = writer(i);
            nextSn[i] = 1;
            lastKey[i] = 0;
        }
        model = Model();
        loans.clear();
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(int i)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {ordered ? 2 : 1, {1, 0}};
        int32_t reason = 0;
        const JIXNtpTime lifespan = {config.lifespan, 0};
        PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &GUIDS[i], nullptr, nullptr,
            config.lifespan != 0 ? &lifespan : nullptr, 0, 0, nullptr, &reliability, 0, 0);
        EXPECT_NE(nullptr, w);
        return w;
    }
    jixtest::NewDataOutcome receive(int w, Datagram d, int64_t step)
    {
        jixtest::NewDataOutcome o;
        const JIXNtpTime now = {static_cast<int32_t>(10 + step), 0};
        /* An ordered writer's DATA comes as the reliability layer's first
         * relevant one. */
        const REDASequenceNumber first = d.r.sn;
        const REDASequenceNumber next = REDASequenceNumber_successor(first);
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, writers[w], ordered ? &first : nullptr, ordered ? &next : nullptr, 1, d.get(),
            nullptr, nullptr, 0, -1, &now, &now, nullptr, nullptr, nullptr);
        return o;
    }

    /* The DATA (kind 0), unregister (1) or dispose (2) of key from w, in
     * the model first. */
    void write(int w, int key, int kind, int64_t step, uint32_t again = 0)
    {
        const uint32_t sn = again != 0 ? again : nextSn[w]++;
        MInstance *m = model.find(key);
        bool rejected = false;
        int expectedResult = 1; /* 0: refused at committal */
        int expectedLost = 0;   /* the instances limit loses the sample too */
        bool stateChanged = false;
        if (config.maxSamples >= 0 && model.held(0, true) >= config.maxSamples) {
            /* At the limit expired samples make room first (also for a
             * DATA without data, which then needs none). */
            prune(model.held(0, true) + 1 - config.maxSamples);
            m = model.find(key);
        }
        if ((kind == 0 || kind == 2) && m == nullptr && config.maxInstances >= 0 &&
            static_cast<int32_t>(model.instances.size()) >= config.maxInstances) {
            /* At the instance limit expired samples go first, with the
             * instances they leave unused. */
            prune(0);
        }
        if (kind == 0 || kind == 2) {
            const bool isNew = m == nullptr;
            const int32_t registered = static_cast<int32_t>(model.instances.size());
            if (kind == 0 && config.historyKind == 1 && config.maxSamples >= 0 &&
                model.held(0, true) >= config.maxSamples) {
                /* Refused before the committal: the call fails. */
                rejected = true;
                expectedResult = 0;
            } else if (isNew && config.maxInstances >= 0 && registered >= config.maxInstances) {
                rejected = true;
                expectedLost = 1;
            } else if (kind == 0 && config.maxPerInstance >= 0 && !isNew &&
                       model.held(key, true) >= config.maxPerInstance && !pruneInstance(key)) {
                /* Refused when the entry joins its instance: the call
                 * fails, as for an entry an ordered queue keeps parked. */
                rejected = true;
                expectedResult = 0;
                m->writers.insert(w); /* registered before the refusal */
            }
        }
        /* A dispose of an instance that is not alive is dropped, its
         * writer registered with the instance first (an instance not yet
         * known is not kept). */
        const bool dropped = kind == 2 && (m == nullptr || m->state != ALIVE);
        if (dropped && m != nullptr) m->writers.insert(w);
        if (!rejected && !dropped) {
            if (kind == 0 || kind == 2) {
                MInstance &x = model.instances[key];
                if (x.state == 0) {
                    x.created = model.nextOrder++;
                    x.view = NEW;
                    x.state = ALIVE;
                }
                x.writers.insert(w);
                if (kind == 0) {
                    /* Room is made, the entry joins its instance, then a
                     * not-alive instance comes back (so it keeps its place
                     * among the instances with samples). */
                    if (config.historyKind == 0) {
                        std::vector<uint64_t> valid;
                        for (uint64_t id : x.samples) {
                            if (model.samples[id].valid) valid.push_back(id);
                        }
                        if (static_cast<int32_t>(valid.size()) >= config.depth) {
                            model.detach(valid.front());
                        }
                    }
                    model.add(key, sn, true);
                    const uint64_t added = model.nextOrder - 1;
                    model.samples[added].arrival = step;
                    if (config.lifespan != 0) {
                        model.samples[added].expires = true;
                        model.samples[added].expiresAt = step + config.lifespan;
                    }
                    stateChanged = x.state != ALIVE;
                    model.revive(key);
                    if (stateChanged) purge(key, step);
                    model.samples[added].dgc = x.dgc;
                    model.samples[added].nwgc = x.nwgc;
                } else {
                    x.state = DISPOSED;
                    x.notAliveAt = step;
                    model.add(key, sn, false);
                    stateChanged = true;
                    purge(key, step);
                }
            } else {
                MInstance &x = model.instances[key];
                x.writers.erase(w);
                if (x.writers.empty() && x.state == ALIVE) {
                    x.state = NO_WRITERS;
                    x.notAliveAt = step;
                    model.add(key, sn, false);
                    stateChanged = true;
                    purge(key, step);
                }
                model.unregisterUnused();
            }
            /* A state change prunes what has expired. */
            if (stateChanged) prune(0);
        }
        if (kind == 0) {
            lastKey[w] = key;
            lastSn[w] = sn;
        }
        const jixtest::NewDataOutcome o = receive(w, dataOf(step % 2 == 0, key, sn, kind), step);
        std::ostringstream what;
        what << "write w" << w << " key " << key << " kind " << kind << " sn " << sn;
        trace = what.str();
        ASSERT_EQ(expectedResult, o.result) << trace;
        EXPECT_EQ(rejected ? 1 : 0, o.rejected) << trace;
        EXPECT_EQ(expectedLost, o.lost) << trace;
    }
    /* A second copy of w's last DATA with data, while w still writes its
     * instance. Without a virtual writer list the queue has no duplicate
     * test (the best-effort reader below it drops old numbers): the copy
     * is stored as a DATA of its own. */
    void duplicate(int w, int64_t step)
    {
        const int key = lastKey[w];
        const MInstance *m = model.find(key);
        if (key == 0 || m == nullptr || m->writers.count(w) == 0) return;
        write(w, key, 0, step, lastSn[w]);
    }
    void loseWriter(int w, int64_t step)
    {
        const JIXNtpTime now = {static_cast<int32_t>(10 + step), 0};
        bool changed = false;
        std::vector<int> noWriters;
        /* The instances in registration order. */
        std::vector<std::pair<uint64_t, int>> registered;
        for (const auto &entry : model.instances)
            registered.push_back({entry.second.created, entry.first});
        std::sort(registered.begin(), registered.end());
        for (const auto &entry : registered) {
            MInstance &x = model.instances[entry.second];
            if (x.writers.erase(w) != 0 && x.writers.empty() && x.state == ALIVE) {
                x.state = NO_WRITERS;
                x.notAliveAt = step;
                model.add(entry.second, 0, false);
                changed = true;
                noWriters.push_back(entry.second);
            }
        }
        model.unregisterUnused();
        /* Each instance left without writers is pruned after the walk. */
        for (int k : noWriters) {
            if (model.find(k) != nullptr) purge(k, step);
        }
        if (changed) prune(0);
        trace = "lose w" + std::to_string(w);
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, writers[w], nullptr, nullptr, &now,
                                                      &now, 1);
        writers[w] = writer(w);
    }

    bool expired(const MSample &s) const { return s.expires && s.expiresAt <= g_step; }
    /* After key's instance changed state its samples' expiry is computed
     * anew (those already expired are pruned first): back ALIVE, by the lifespan alone (a not-alive sample never
     * expires); not alive, also by the autopurge delay of that state from
     * when the instance entered it. */
    void purge(int key, int64_t step)
    {
        (void)step;
        /* What has expired by now goes first, whatever the new expiry. */
        prune(0);
        const MInstance &m = model.instances[key];
        const int32_t delay = m.state == DISPOSED     ? config.purgeDisposed
                              : m.state == NO_WRITERS ? config.purgeNoWriters
                                                      : -1;
        for (uint64_t id : m.samples) {
            MSample &x = model.samples[id];
            const bool byLifespan = x.valid && config.lifespan != 0;
            x.expires = byLifespan;
            x.expiresAt = x.arrival + config.lifespan;
            if (m.state != ALIVE && delay >= 0) {
                const int64_t purgeAt = m.notAliveAt + delay;
                if (!x.expires || purgeAt < x.expiresAt) x.expiresAt = purgeAt;
                x.expires = true;
            }
        }
    }
    /* Removes expired samples, oldest first, until count (0: every) of
     * them are freed; a lent one leaves the queue without freeing room. */
    void prune(int32_t count)
    {
        int32_t n = 0;
        std::vector<uint64_t> ids;
        for (const auto &x : model.samples) ids.push_back(x.first);
        for (uint64_t id : ids) {
            if (count > 0 && n >= count) break;
            const MSample &x = model.samples[id];
            if (!x.inQueue || !expired(x)) continue;
            if (x.loans == 0) ++n;
            model.detach(id);
        }
        model.unregisterUnused();
    }

    /* At the per-instance limit one expired sample of key's instance may
     * make room. Returns: whether one freed it. */
    bool pruneInstance(int key)
    {
        for (uint64_t id : std::vector<uint64_t>(model.instances[key].samples)) {
            const MSample &x = model.samples[id];
            if (!expired(x)) continue;
            const bool frees = x.loans == 0;
            model.detach(id);
            if (frees) return true;
        }
        return false;
    }

    static bool inMask(int32_t mask, int32_t value) { return mask == -1 || (mask & value) != 0; }

    /* The model's selection for a read of key (0: all), in read order. */
    /* The walk visits, in read order, the samples from each instance's
     * first unread one for a NOT_READ mask (from the first unread one in
     * reception order), else from the first, while the array has room (at
     * most max and the samples held); an expired sample it meets leaves the
     * queue without being returned. */
    std::vector<uint64_t> select(int key, int32_t max, int32_t sm, int32_t vm, int32_t im)
    {
        const bool unreadOnly = sm == NOT_READ;
        std::vector<uint64_t> order;
        auto fromUnread = [&](const std::vector<uint64_t> &ids, uint64_t cursor) {
            bool started = !unreadOnly;
            for (uint64_t id : ids) {
                if (!started && id != cursor) continue;
                started = true;
                order.push_back(id);
            }
        };
        if (key != 0) {
            const MInstance &m = model.instances[key];
            fromUnread(m.samples, m.firstReadable);
        } else if (config.orderedAccess || model.inQueue() == 1) {
            std::vector<uint64_t> all;
            for (const auto &s : model.samples) {
                if (s.second.inQueue) all.push_back(s.first);
            }
            fromUnread(all, model.firstUnread);
        } else {
            for (int k : model.withSamples) {
                const MInstance &m = model.instances[k];
                fromUnread(m.samples, m.firstReadable);
            }
        }
        const int32_t room = max >= 0 && max < model.inQueue() ? max : model.inQueue();
        std::vector<uint64_t> chosen, gone;
        for (uint64_t id : order) {
            if (static_cast<int32_t>(chosen.size()) >= room) break;
            const MSample &s = model.samples[id];
            if (expired(s)) {
                gone.push_back(id);
                continue;
            }
            visited.push_back(id);
            const MInstance &m = model.instances[s.key];
            if (inMask(sm, s.read ? READ : NOT_READ) && inMask(vm, static_cast<int32_t>(m.view)) &&
                inMask(im, static_cast<int32_t>(m.state))) {
                chosen.push_back(id);
            }
        }
        for (uint64_t id : gone) model.detach(id);
        return chosen;
    }

    /* Checks the infos of l against the chosen samples, then applies the
     * read or take to the model. */
    void expectAndApply(Loan &l, const std::vector<uint64_t> &chosen, bool take)
    {
        std::ostringstream seen;
        seen << "model:";
        for (uint64_t id : chosen)
            seen << " " << model.samples[id].key << "/" << model.samples[id].sn;
        seen << " queue:";
        for (int32_t i = 0; i < l.count; ++i) {
            seen << " " << static_cast<jixtest::KeyedTestSample *>(l.data[i])->key << "/"
                 << (l.infos[i]->validData ? l.infos[i]->publicationSn.low : 0);
        }
        trace += " " + seen.str();
        ASSERT_EQ(static_cast<int32_t>(chosen.size()), l.count) << trace;
        std::map<int, int32_t> after; /* samples of the same instance after it */
        std::map<int, int32_t> lastGen;
        for (uint64_t id : chosen) {
            ++after[model.samples[id].key];
            lastGen[model.samples[id].key] = model.samples[id].dgc + model.samples[id].nwgc;
        }
        std::set<int> current;
        for (int32_t i = 0; i < l.count; ++i) {
            const MSample &s = model.samples[chosen[i]];
            const MInstance &m = model.instances[s.key];
            const PRESLoanedSampleInfo *info = l.infos[i];
            SCOPED_TRACE(trace + ", info " + std::to_string(i) + " key " + std::to_string(s.key) +
                         " sn " + std::to_string(s.sn));
            const PRESCstReaderCollatorKeyHash h = expectedHash(s.key);
            EXPECT_EQ(0, std::memcmp(h.value, info->instanceHandle.value, 16));
            EXPECT_EQ(s.valid ? 1 : 0, info->validData);
            if (s.valid) {
                EXPECT_EQ(s.sn, info->publicationSn.low);
                EXPECT_EQ(s.key, static_cast<jixtest::KeyedTestSample *>(l.data[i])->key);
            }
            EXPECT_EQ(s.read ? READ : NOT_READ, info->sampleState);
            EXPECT_EQ(static_cast<int32_t>(m.view), info->viewState);
            EXPECT_EQ(static_cast<int32_t>(m.state), info->instanceState);
            EXPECT_EQ(s.dgc, info->disposedGenerationCount);
            EXPECT_EQ(s.nwgc, info->noWritersGenerationCount);
            EXPECT_EQ(--after[s.key], info->sampleRank);
            EXPECT_EQ(lastGen[s.key] - (s.dgc + s.nwgc), info->generationRank);
            const int32_t absolute = m.dgc + m.nwgc - (s.dgc + s.nwgc);
            EXPECT_EQ(absolute, info->absoluteGenerationRank);
            if (absolute == 0) current.insert(s.key);
        }
        for (int32_t i = 0; i < l.count; ++i) {
            MSample &s = model.samples[chosen[i]];
            ++s.loans;
            s.read = true;
            l.ids.push_back(chosen[i]);
            l.taken.push_back(take);
            if (take) model.detach(chosen[i]);
        }
        for (int key : current) model.instances[key].view = NOT_NEW;
        model.unregisterUnused();
    }

    void readOrTake(std::mt19937 &random)
    {
        const int32_t masks[3][5] = {{-1, READ, NOT_READ, READ | NOT_READ, -1},
                                     {-1, NEW, NOT_NEW, NEW | NOT_NEW, -1},
                                     {-1, ALIVE, DISPOSED, NO_WRITERS, DISPOSED | NO_WRITERS}};
        const int32_t sm = masks[0][random() % 5];
        const int32_t vm = masks[1][random() % 5];
        const int32_t im = masks[2][random() % 5];
        const int32_t max = random() % 3 == 0 ? -1 : static_cast<int32_t>(random() % 4) + 1;
        const int take = static_cast<int>(random() % 2);
        const int form = static_cast<int>(random() % 3); /* all, instance, next instance */
        const int key = static_cast<int>(random() % KEYS) + 1;
        std::ostringstream what;
        what << (take ? "take" : "read") << " form " << form << " key " << key << " max " << max
             << " masks " << sm << "/" << vm << "/" << im;
        trace = what.str();
        visited.clear();
        std::unique_ptr<Loan> l(new Loan);
        ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &l->infos, &l->data));
        int32_t fail = 0, instanceFail = 0;
        std::vector<uint64_t> chosen;
        if (form == 0) {
            chosen = select(0, max, sm, vm, im);
            ASSERT_EQ(1, PRESCstReaderCollator_readOrTake(queue, &fail, &instanceFail, &l->data,
                                                          &l->count, &l->infos, &l->count, max,
                                                          nullptr, sm, vm, im, -1, nullptr, nullptr,
                                                          nullptr, nullptr, 0, take, nullptr))
                << trace;
        } else if (form == 1) {
            PRESInstanceHandle h;
            const PRESCstReaderCollatorKeyHash k = expectedHash(key);
            std::memcpy(h.keyHash, k.value, 16);
            h.length = 16;
            h.isValid = 1;
            const bool known = model.find(key) != nullptr;
            if (known) chosen = select(key, max, sm, vm, im);
            const int ok = PRESCstReaderCollator_readOrTake(
                queue, &fail, &instanceFail, &l->data, &l->count, &l->infos, &l->count, max, &h, sm,
                vm, im, -1, nullptr, nullptr, nullptr, nullptr, 0, take, nullptr);
            EXPECT_EQ(known ? 1 : 0, ok) << trace;
            if (!known) {
                EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, instanceFail) << trace;
            }
        } else {
            /* From a key (or the nil handle for 0): the first instance after
             * it in key-hash order whose selection is not empty. */
            const int from = static_cast<int>(random() % (KEYS + 1));
            PRESInstanceHandle h;
            std::memset(&h, 0, sizeof h);
            h.length = 16;
            if (from != 0) {
                const PRESCstReaderCollatorKeyHash k = expectedHash(from);
                std::memcpy(h.keyHash, k.value, 16);
                h.isValid = 1;
            }
            std::vector<std::pair<std::vector<uint8_t>, int>> keys;
            for (const auto &entry : model.instances) {
                const PRESCstReaderCollatorKeyHash k = expectedHash(entry.first);
                keys.push_back({std::vector<uint8_t>(k.value, k.value + 16), entry.first});
            }
            std::sort(keys.begin(), keys.end());
            const std::vector<uint8_t> fromHash(h.keyHash, h.keyHash + 16);
            for (const auto &k : keys) {
                if (from != 0 && k.first <= fromHash) continue;
                chosen = select(k.second, max, sm, vm, im);
                if (!chosen.empty()) break;
            }
            trace += " from " + std::to_string(from);
            const auto next = take ? PRESCstReaderCollator_takeNextInstance
                                   : PRESCstReaderCollator_readNextInstance;
            ASSERT_EQ(1, next(queue, &fail, &l->data, &l->count, &l->infos, &l->count, max, &h, sm,
                              vm, im, -1, nullptr, nullptr, nullptr))
                << trace;
        }
        if (l->count == 0) {
            PRESCstReaderCollator_returnSampleArrays(queue, &l->infos, &l->data);
            expectAndApply(*l, chosen, take != 0);
        } else {
            loans.push_back(std::move(l));
            expectAndApply(*loans.back(), chosen, take != 0);
        }
        for (uint64_t id : visited) model.passed(id);
    }
    void finish(size_t i)
    {
        Loan &l = *loans[i];
        /* A lent sample still in the queue expires as its loan ends. */
        for (uint64_t id : l.ids) {
            const MSample &x = model.samples[id];
            if (x.inQueue && expired(x)) model.detach(id);
        }
        PRESCstReaderCollator_finish(queue, l.data, l.count, l.infos, l.count, nullptr, nullptr,
                                     nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &l.infos, &l.data);
        for (uint64_t id : l.ids) {
            MSample &s = model.samples[id];
            if (--s.loans == 0 && !s.inQueue) model.samples.erase(id);
        }
        loans.erase(loans.begin() + static_cast<std::ptrdiff_t>(i));
        model.unregisterUnused();
        trace = "finish";
    }

    static int keyOf(const PRESCstReaderCollatorKeyHash &h)
    {
        for (int k = 1; k <= KEYS; ++k) {
            if (std::memcmp(expectedHash(k).value, h.value, 16) == 0) return k;
        }
        return 0;
    }
    int32_t registeredCount() const
    {
        int32_t n = 0;
        for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) ++n;
        return n;
    }
    void expectCounts()
    {
        EXPECT_EQ(model.inQueue(), queue->polledCount) << trace;
        EXPECT_EQ(static_cast<int32_t>(model.instances.size()), registeredCount()) << trace;
        for (const auto &entry : model.instances) {
            const PRESCstReaderCollatorKeyHash k = expectedHash(entry.first);
            PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
            PRESCstReaderCollatorRegisteredInstanceEntry *r =
                e == nullptr ? nullptr : e->registeredInstance;
            ASSERT_NE(nullptr, r) << trace << " key " << entry.first;
            EXPECT_EQ(entry.second.view, r->viewState) << trace << " key " << entry.first;
            EXPECT_EQ(entry.second.state, r->instanceState) << trace << " key " << entry.first;
            EXPECT_EQ(static_cast<int32_t>(entry.second.writers.size()), r->aliveRemoteWriterCount)
                << trace << " key " << entry.first;
        }
        std::vector<int> order;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&queue->instancesWithSamples);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            auto *r = reinterpret_cast<PRESCstReaderCollatorRegisteredInstanceEntry *>(n);
            order.push_back(keyOf(r->keyedEntry->keyHash));
        }
        EXPECT_EQ(model.withSamples, order) << trace;
        /* A taken sample still lent counts in its instance until finish. */
        if (loans.empty()) jixtest::expectRecount(queue, true);
    }

    void run(const Config &c, uint32_t seed, int steps)
    {
        start(c);
        std::mt19937 random(seed);
        for (int64_t step = 0; step < steps; ++step) {
            g_step = step;
            trace.clear();
            const int op = static_cast<int>(random() % 40);
            const int w = static_cast<int>(random() % WRITERS);
            const int key = static_cast<int>(random() % KEYS) + 1;
            MInstance *m = model.find(key);
            if (op < 14) {
                write(w, key, 0, step);
            } else if (op < 16) {
                write(w, key, 2, step);
            } else if (op < 19) {
                if (m != nullptr && m->writers.count(w) != 0) write(w, key, 1, step);
            } else if (op < 20) {
                duplicate(w, step);
            } else if (op < 21) {
                loseWriter(w, step);
            } else if (op < 33) {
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
        while (!loans.empty()) finish(loans.size() - 1);
        expectCounts();
        destroy();
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }

    void TearDown() override
    {
        while (!loans.empty()) finish(loans.size() - 1);
        CstReaderCollatorFixture::TearDown();
    }

    Config config{};
    bool ordered = false; /* reliable writers, each DATA in order */
    JIXClock clock{};
    PRESCstReaderCollatorRemoteWriterQueue *writers[WRITERS] = {};
    uint32_t nextSn[WRITERS] = {};
    int lastKey[WRITERS] = {};
    uint32_t lastSn[WRITERS] = {};
    Model model;
    std::vector<std::unique_ptr<Loan>> loans;
    std::string trace;
    std::vector<uint64_t> visited; /* by the read in progress, in walk order */
};

TEST_F(CstReaderCollatorModelTest, RandomOperationsAgreeWithTheModel)
{
    const Config configs[] = {
        {"keep last 3, instance order", 0, 3, -1, -1, -1, 0, 0},
        {"keep last 2, reception order", 0, 2, -1, -1, -1, 1, 0},
        {"keep all, limits", 1, 1, 12, 6, 3, 0, 0},
        {"keep last 3, instance order, lifespan 40 s", 0, 3, -1, -1, -1, 0, 40},
        {"keep last 2, reception order, lifespan 25 s", 0, 2, -1, -1, -1, 1, 25},
        {"keep all, limits, lifespan 30 s", 1, 1, 12, 6, 3, 0, 30},
        {"keep last 3, autopurge 0 s and 20 s", 0, 3, -1, -1, -1, 0, 0, 0, 20},
        {"keep all, limits, lifespan 30 s, autopurge 15 s and 0 s", 1, 1, 12, 6, 3, 0, 30, 15, 0},
    };
    for (const Config &c : configs) {
        for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            run(c, seed, 3000);
            if (HasFailure()) return;
        }
    }
}

/* A queue at max_samples, keep-all or keep-last, best effort: an
 * unregister, a dispose or both of a held instance take no room (an
 * unregister is never kept, a dispose's entry stops counting once
 * committed), so it is neither refused for the samples limit nor makes
 * room by evicting a committed sample; the instance changes state and
 * both samples with data stay. */
TEST_F(CstReaderCollatorModelTest, KeyOnlyDataAtMaxSamplesTakesNoRoom)
{
    struct Row {
        const char *name;
        int32_t historyKind;
        int32_t kind; /* 1 unregister, 2 dispose, 3 both */
        uint32_t state;
        bool ordered;
    };
    const Row rows[] = {
        {"keep all, unregister", 1, 1, NO_WRITERS, false},
        {"keep all, dispose", 1, 2, DISPOSED, false},
        {"keep all, both", 1, 3, DISPOSED, false},
        {"keep last, unregister", 0, 1, NO_WRITERS, false},
        {"keep last, dispose", 0, 2, DISPOSED, false},
        {"keep last, both", 0, 3, DISPOSED, false},
        {"keep all, unregister, ordered", 1, 1, NO_WRITERS, true},
        {"keep all, dispose, ordered", 1, 2, DISPOSED, true},
        {"keep last, unregister, ordered", 0, 1, NO_WRITERS, true},
        {"keep last, dispose, ordered", 0, 2, DISPOSED, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ordered = row.ordered;
        start({row.name, row.historyKind, 2, 2, -1, -1, 0, 0});
        write(0, 1, 0, 1);
        write(0, 2, 0, 2);
        ASSERT_EQ(2, queue->countedSampleCount);
        const jixtest::NewDataOutcome o = receive(0, dataOf(false, 1, nextSn[0]++, row.kind), 3);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(0, o.lost);
        const PRESCstReaderCollatorKeyHash k = expectedHash(1);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        ASSERT_NE(nullptr, e);
        ASSERT_NE(nullptr, e->registeredInstance);
        EXPECT_EQ(row.state, e->registeredInstance->instanceState);
        EXPECT_NE(nullptr, e->registeredInstance->notAliveEntry);
        EXPECT_EQ(1, e->registeredInstance->historyDepthCount);
        EXPECT_EQ(2, queue->countedSampleCount);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue, true);
        destroy();
    }
}

}  // namespace

/* The in-memory writer history against a small reference model, by seeded
 * random operation sequences: writes, disposals and unregistrations of a
 * few keyed instances (or of the single instance of a keyless history),
 * registrations and unregistrations, their loans held or given back;
 * protocol acknowledgments per session, in order, out of order, repeated
 * and of numbers never written; remote readers that acknowledge as
 * applications asserted, acknowledging and removed; lookups by SN with
 * their loans held across steps; loan returns; and the clock advanced
 * under a lifespan. Set-ups: KEEP_LAST depths and KEEP_ALL with sample,
 * per-instance and instance limits, acknowledged samples kept or not, one
 * or two sessions. After every step the history's sample and instance
 * counts, its state lists, its first, last and first non-reclaimable SNs,
 * its pending counts per session, the result of each add and what each
 * lookup and iteration finds must equal the model's; when the history
 * goes, its allocator buffers and heap bytes come back.
 * Threads: one test thread. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "platform/Heap.h"
#include "rtps/RtpsContent.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

/* One history set-up the model knows the rules of. */
struct Config {
    const char *name;
    int keyless;
    int32_t historyKind;
    // Read by the model only under KEEP_LAST; the KEEP_ALL rows of the table carry 1 here without
    // effect on the expected results.
    int32_t depth;
    // A negative limit means none, here and for the two instance limits below, because the model
    // tests each limit only when it is at least 0. The count held against this one is the size of
    // m_, so a sample removed while on loan still takes up room until its last loan is back.
    int32_t maxSamples;
    int32_t maxSamplesPerInstance;
    int keepAcknowledged;
    int32_t lifespanSec;  /* 0: infinite */
    int32_t maxInstances; /* replaced: unregistered ones only */
    int appAck;           /* readers that acknowledge as applications */
    int32_t sessions;     /* 1 or 2, each taking every sample */
};

/* A sample the model holds: in the history (present) or removed while on
 * loan (detached, kept until its last loan comes back). */
struct ModelSample {
    int64_t sn;
    int32_t kind;
    int instance;  /* the model instance's id */
    int32_t sec;   /* add time, whole seconds */
    // Starts false for a new sample, even when an earlier acknowledgment already named its number.
    // With one session the second flag is ignored.
    bool acked[2]; /* by the protocol, per session */
    bool appAcked; /* by every application-acknowledging reader */
    bool present;
    // An add starts this at 1 and each lookup that finds the sample adds 1, so a sample found
    // twice while its first loan is held needs three returns.
    int loans;
    void *handle; /* the session sample the history handed out */
};

/* The state lists of an instance. */
enum { ALIVE, DISPOSED, UNREGISTERED };

// The flags and the list are separate state. A registration moves a disposed instance to ALIVE but
// leaves disposed set, and an unregistration clears registered without touching disposed;
// compare() checks the flags and the list sizes independently.
struct ModelInstance {
    int id;
    uint8_t key;
    bool registered;
    bool disposed;
    int list;
    int64_t order; /* when it joined its list */
};

// Holds the model and drives it in step with the real history: run() applies each operation to
// both, and compare() then asks the history everything the model can answer. The model's functions
// return the code the history is expected to give, so the two results are compared directly.
class MemoryModelTest : public MemoryAckTest {
protected:
    /* ------------------------------------------------------------------
     * The model */
    std::vector<ModelSample> m_; /* oldest first; present and detached */
    // Adding or erasing an element moves others, so a ModelInstance pointer is good only until the
    // next change of this vector. Samples therefore refer to their instance by id, and code that
    // may erase an instance looks its own up again afterwards.
    std::vector<ModelInstance> instances_;
    // Advances only when an add is accepted; a refused add uses up no number. It also stands for
    // "none" wherever compare() expects the first SN of an empty selection.
    int64_t nextSn_ = 1;
    int64_t order_ = 0;
    int nextInstanceId_ = 1;
    Config c_ = {};
    std::string trace_;
    std::map<int, int> outcomes_;              /* add results seen, by code */
    std::map<int, std::set<int64_t>> readers_; /* application-acknowledging, their sets */
    std::map<int, int> readerRefs_;            /* their assertions not yet removed */
    std::set<int64_t> vwSet_;                  /* what all of them acknowledged, as last combined */
    int detachedSeen_ = 0;                     /* steps that ended with a detached sample */

    // A keyless history has at most one instance, so the first one found is the answer whatever
    // key is asked for.
    ModelInstance *findInstanceOf(uint8_t key)
    {
        for (ModelInstance &i : instances_) {
            if (c_.keyless || i.key == key) return &i;
        }
        return nullptr;
    }
    ModelInstance *instanceById(int id)
    {
        for (ModelInstance &i : instances_) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }
    void eraseInstance(int id)
    {
        for (size_t i = 0; i < instances_.size(); ++i) {
            if (instances_[i].id == id) {
                instances_.erase(instances_.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    // The order is renewed even when the instance stays in the same list, so a repeated write or
    // registration puts it at the back. Replacement and the purge of disposed instances both go by
    // this order, lowest first.
    void moveTo(ModelInstance *i, int list)
    {
        i->list = list;
        i->order = ++order_;
    }
    // Only writes expire; dispose and unregister samples outlive the lifespan. The bound is
    // inclusive: with a lifespan of 5 and the clock at 100, a write of second 95 has expired and
    // one of second 96 has not.
    bool expired(const ModelSample &s) const
    {
        return c_.lifespanSec > 0 && s.kind == WRITERHISTORY_SAMPLE_KIND_WRITE &&
               s.sec <= now_.sec - c_.lifespanSec;
    }
    // Leaves out detached samples, unlike m_.size(). The sessions see this count, while the sample
    // limit and the history's entryCount go by m_.size().
    int32_t presentCount() const
    {
        int32_t n = 0;
        for (const ModelSample &s : m_) n += s.present ? 1 : 0;
        return n;
    }
    int32_t instanceSamples(int id) const
    {
        int32_t n = 0;
        for (const ModelSample &s : m_) n += (s.present && s.instance == id) ? 1 : 0;
        return n;
    }
    bool protocolAcked(const ModelSample &s) const
    {
        return s.acked[0] && (c_.sessions < 2 || s.acked[1]);
    }
    bool fully(const ModelSample &s) const { return protocolAcked(s) && s.appAcked; }
    /* Acknowledged as the history counts it: a dispose or unregister
     * sample waits for the older samples of its instance. */
    bool reclaimable(size_t i) const
    {
        // For example, with write 4 pending and dispose 5 of the same instance acknowledged, 5
        // still counts as pending until 4 is acknowledged or removed. Since m_ is ordered oldest
        // first, the samples before index i are exactly the older ones; detached ones among them
        // do not hold it back.
        const ModelSample &s = m_[i];
        if (!fully(s)) return false;
        if (s.kind == WRITERHISTORY_SAMPLE_KIND_WRITE) return true;
        for (size_t j = 0; j < i; ++j) {
            if (m_[j].present && m_[j].instance == s.instance && !fully(m_[j])) return false;
        }
        return true;
    }
    int32_t instanceUnacked(int id) const
    {
        int32_t n = 0;
        for (size_t i = 0; i < m_.size(); ++i) {
            n += (m_[i].present && m_[i].instance == id && !reclaimable(i)) ? 1 : 0;
        }
        return n;
    }
    int32_t unacked() const
    {
        int32_t n = 0;
        for (size_t i = 0; i < m_.size(); ++i) n += (m_[i].present && !reclaimable(i)) ? 1 : 0;
        return n;
    }
    /* An unregistered instance left without samples by the removal of an
     * unregister sample goes with it. */
    void dropInstanceAfter(const ModelSample &s)
    {
        /* A keyless history keeps its one instance. */
        if (s.kind != WRITERHISTORY_SAMPLE_KIND_UNREGISTER || c_.keyless) return;
        // The sample must already be out of m_ or detached, because the instance goes only when no
        // present sample is left. An instance registered again since its unregister sample was
        // written stays.
        ModelInstance *i = instanceById(s.instance);
        if (i != nullptr && !i->registered && instanceSamples(i->id) == 0) eraseInstance(i->id);
    }
    /* Takes sample i out of the history: gone when not on loan, else kept
     * detached until its last loan comes back. Returns: true when the
     * sample went (i now names the next one). */
    bool modelRemove(size_t i, bool removeInstance)
    {
        // Cleared before the loan check, so a lent sample leaves the present counts at once while
        // its entry remains in m_. Callers that walk m_ must keep their index after true and
        // advance it after false, or they skip a sample.
        m_[i].present = false;
        if (m_[i].loans > 0) return false;
        // Copied because the erase destroys the element, and the instance check has to run after
        // the sample is gone.
        const ModelSample s = m_[i];
        m_.erase(m_.begin() + static_cast<long>(i));
        if (removeInstance) dropInstanceAfter(s);
        return true;
    }
    // Walks from the oldest sample and removes expired writes, acknowledged or not. Add times
    // never decrease along m_, because the clock only moves forward, so the first present sample
    // that is too young ends the walk.
    void modelPrune()
    {
        if (c_.lifespanSec <= 0) return;
        for (size_t i = 0; i < m_.size();) {
            if (!m_[i].present) {
                ++i;
                continue;
            }
            if (m_[i].sec > now_.sec - c_.lifespanSec) break;
            // The index moves on past an old dispose or unregister sample, which stays, and past a
            // write that was on loan and is now only detached.
            if (m_[i].kind != WRITERHISTORY_SAMPLE_KIND_WRITE || !modelRemove(i, true)) ++i;
        }
    }
    /* Room for one more sample under the sample limit: the drop of a
     * KEEP_ALL history. Returns 0 with room made, else the add's code. */
    int modelDropForOne(int instance)
    {
        // At a limit of 6 with 6 entries this is 1. What counts as progress is entries that really
        // leave m_: a lent sample that merely becomes detached does not bring enough() any nearer.
        const int32_t need = static_cast<int32_t>(m_.size()) + 1 - c_.maxSamples;
        const int32_t noted = static_cast<int32_t>(m_.size());
        auto enough = [&] { return noted - static_cast<int32_t>(m_.size()) >= need; };
        modelPrune();
        if (enough()) return 0;
        if (c_.keepAcknowledged) {
            for (size_t i = 0; i < m_.size() && !enough();) {
                // Acknowledged samples that the history kept go oldest first until there is room.
                // The instance being written must survive, so removing one of its unregister
                // samples does not take the instance along; for another instance it may.
                if (m_[i].present && reclaimable(i) && modelRemove(i, m_[i].instance != instance)) {
                    continue;
                }
                ++i;
            }
            if (enough()) return 0;
        }
        // FULL means that every entry is a present sample still waiting for acknowledgment. One
        // detached entry is enough to change the answer: 5 pending samples and 1 detached one at a
        // limit of 6 give resource contention, since a loan return can make room.
        return static_cast<int32_t>(m_.size()) == unacked()
                   ? WRITERHISTORY_RETCODE_FULL
                   : WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    /* A new instance of key, replacing an unregistered one at the limit.
     * Returns 0 and the instance, else the add's or registration's code. */
    int modelCreate(uint8_t key, ModelInstance **out)
    {
        if (c_.maxInstances >= 0 && static_cast<int32_t>(instances_.size()) >= c_.maxInstances) {
            ModelInstance *victim = nullptr;
            bool anyUnregistered = false;
            for (ModelInstance &i : instances_) {
                if (i.list != UNREGISTERED) continue;
                anyUnregistered = true;
                // Only an unregistered instance with nothing pending may be replaced, and among
                // those the one that joined the list first is taken.
                if (instanceUnacked(i.id) == 0 && (victim == nullptr || i.order < victim->order)) {
                    victim = &i;
                }
            }
            if (victim == nullptr) {
                // The two codes tell the cases apart: FULL when unregistered instances exist but
                // all have pending samples, so acknowledgments can help, and out of resources when
                // no instance is unregistered at all.
                return anyUnregistered ? WRITERHISTORY_RETCODE_FULL
                                       : WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            // The id is saved first because the purge erases the element that victim points to. If
            // a sample of the victim is on loan, the purge stops there, the victim stays and the
            // new instance is not created.
            const int id = victim->id;
            if (!modelPurge(id)) return WRITERHISTORY_RETCODE_ERROR;
        }
        instances_.push_back({nextInstanceId_++, key, true, false, ALIVE, ++order_});
        *out = &instances_.back();
        return 0;
    }
    /* What an add of kind of instance k must answer; applies it. */
    int modelAdd(uint8_t k, int32_t kind, void *handle)
    {
        // A keyless history ignores the key, so all writes go to the single instance stored under
        // key 0.
        const uint8_t key = c_.keyless ? 0 : k;
        ModelInstance *inst = findInstanceOf(key);
        bool created = false;
        if (inst == nullptr) {
            const int r = modelCreate(key, &inst);
            if (r != 0) return r;
            created = true;
        }
        // From here on the id is used instead of the pointer, because making room below can erase
        // other instances and shift the vector.
        const int id = inst->id;
        // A refused add takes back the instance it created. Other effects stay: an instance
        // replaced to make place for it, and samples dropped on the way, do not return.
        auto fail = [&](int r) {
            if (created) eraseInstance(id);
            return r;
        };
        // At its depth the instance gives up its oldest present sample, acknowledged or not. If
        // that sample is on loan it becomes detached, which still lowers the instance's count and
        // lets the new one in. The instance itself is kept, as it is about to get a sample.
        if (c_.historyKind == VEXA_WRITERHISTORY_KEEP_LAST && instanceSamples(id) == c_.depth) {
            for (size_t i = 0; i < m_.size(); ++i) {
                if (m_[i].present && m_[i].instance == id) {
                    modelRemove(i, false);
                    break;
                }
            }
        }
        // Detached samples count here, so loans held by the test can fill the history even though
        // few samples are present.
        if (c_.maxSamples >= 0 && static_cast<int32_t>(m_.size()) >= c_.maxSamples) {
            const int r = modelDropForOne(id);
            if (r != 0) return fail(r);
            if (static_cast<int32_t>(m_.size()) >= c_.maxSamples) {
                return fail(WRITERHISTORY_RETCODE_FULL);
            }
        }
        if (c_.maxSamplesPerInstance >= 0 && instanceSamples(id) >= c_.maxSamplesPerInstance) {
            if (c_.historyKind == VEXA_WRITERHISTORY_KEEP_ALL && c_.keepAcknowledged) {
                for (size_t i = 0;
                     i < m_.size() && instanceSamples(id) + 1 > c_.maxSamplesPerInstance;) {
                    ModelSample &s = m_[i];
                    // Dropping a lent sample helps here although its entry stays in m_, since the
                    // instance limit counts present samples only. With a limit of 3 and 3 present,
                    // detaching one brings the count to 2 and the loop ends. The instance's last
                    // present sample is not taken while it is on loan.
                    if (s.present && s.instance == id && reclaimable(i) &&
                        (instanceSamples(id) > 1 || s.loans == 0) && modelRemove(i, false)) {
                        continue;
                    }
                    ++i;
                }
            }
            if (instanceSamples(id) >= c_.maxSamplesPerInstance) {
                return fail(WRITERHISTORY_RETCODE_INSTANCE_FULL);
            }
        }
        // Looked up again because the removals above may have moved the instances within the
        // vector.
        inst = instanceById(id);
        if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
            inst->registered = true;
            inst->disposed = false;
            moveTo(inst, ALIVE);
        } else if (kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER) {
            inst->registered = false;
            moveTo(inst, UNREGISTERED);
        } else {
            inst->registered = true;
            inst->disposed = true;
            moveTo(inst, DISPOSED);
        }
        // With no readers a sample starts out application-acknowledged. With readers it does so
        // only if all their sets already hold its number, which happens when a reader acknowledged
        // ahead: after [8, 12] from the only reader, a later write of 10 starts acknowledged.
        bool appAcked = true;
        for (const auto &r : readers_) appAcked = appAcked && r.second.count(nextSn_) > 0;
        // The loan count begins at 1 because an add hands the sample out on loan; the caller of
        // modelAdd must return that loan or keep it on purpose.
        m_.push_back({nextSn_++, kind, id, now_.sec, {false, false}, appAcked, true, 1, handle});
        return 0;
    }
    /* The purge of instance id: its samples, then the instance. Returns:
     * false when a sample of it was on loan (the purge stops there). */
    bool modelPurge(int id)
    {
        // Goes oldest first and ignores acknowledgment. On a lent sample it stops with that one
        // detached, the older ones gone, and the newer ones and the instance still in place, so a
        // later purge can go on from there.
        for (size_t i = 0; i < m_.size();) {
            if (m_[i].present && m_[i].instance == id) {
                if (!modelRemove(i, false)) return false;
                continue;
            }
            ++i;
        }
        eraseInstance(id);
        return true;
    }
    /* A protocol acknowledgment below below; returns its result. */
    int modelAck(int32_t session, int64_t below)
    {
        // The bound is exclusive: below 5 acknowledges up to 4. Going oldest first matters for a
        // dispose or unregister sample, whose older samples are marked earlier in the same pass,
        // so it can leave in that pass too.
        for (size_t i = 0; i < m_.size();) {
            ModelSample &s = m_[i];
            if (s.present && !s.acked[session] && s.sn < below) {
                s.acked[session] = true;
                if (!c_.keepAcknowledged && reclaimable(i) && modelRemove(i, true)) continue;
            }
            ++i;
        }
        // Disposed instances are looked at after every acknowledgment, even one that changed
        // nothing, so an instance whose purge was stopped by a loan is tried again here.
        return purgeDisposed();
    }
    int purgeDisposed()
    {
        /* Disposed instances fully acknowledged go at once (no delay). */
        std::vector<ModelInstance> disposed;
        for (const ModelInstance &i : instances_) {
            if (i.list == DISPOSED) disposed.push_back(i);
        }
        // The order decides the outcome when a loan interferes: the first purge that meets a lent
        // sample ends the pass with an error, and the disposed instances after it remain.
        std::sort(disposed.begin(), disposed.end(),
                  [](const ModelInstance &a, const ModelInstance &b) { return a.order < b.order; });
        for (const ModelInstance &i : disposed) {
            // This purge also takes samples that were kept after acknowledgment, so
            // keepAcknowledged does not protect the samples of a disposed instance.
            if (instanceUnacked(i.id) == 0 && !modelPurge(i.id)) return WRITERHISTORY_RETCODE_ERROR;
        }
        return 0;
    }
    /* The readers' sets combined, and the samples in them acknowledged. */
    int combineAndApply()
    {
        vwSet_.clear();
        bool first = true;
        for (const auto &r : readers_) {
            // The first reader's set seeds the result; starting from the empty set would make
            // every intersection empty. For example, {1..5} and {3..8} combine to {3..5}.
            if (first) {
                vwSet_ = r.second;
                first = false;
                continue;
            }
            std::set<int64_t> both;
            for (int64_t sn : vwSet_) {
                if (r.second.count(sn) > 0) both.insert(sn);
            }
            vwSet_.swap(both);
        }
        return applyAppAcked([&](int64_t sn) { return vwSet_.count(sn) > 0; });
    }
    template <typename In>
    int applyAppAcked(In in)
    {
        for (size_t i = 0; i < m_.size();) {
            ModelSample &s = m_[i];
            if (s.present && !s.appAcked && in(s.sn)) {
                // The mark is never taken back. A sample once acknowledged by all readers stays so
                // even if a reader's set later shrinks or a new reader joins.
                s.appAcked = true;
                if (!c_.keepAcknowledged && reclaimable(i) && modelRemove(i, true)) continue;
            }
            ++i;
        }
        return 0;
    }
    /* An acknowledgment message of reader r for [first, last]. */
    int modelAppAck(int r, int64_t first, int64_t last)
    {
        auto reader = readers_.find(r);
        if (reader == readers_.end()) return 0;
        bool fresh = false;
        // A message with no number new to the reader changes nothing, and neither the combination
        // nor the purge of disposed instances runs. A reader holding {1..5} ignores [2, 4].
        for (int64_t sn = first; sn <= last; ++sn) fresh = fresh || reader->second.count(sn) == 0;
        if (!fresh) return 0;
        // The message replaces the reader's set instead of adding to it: {1..5} followed by [4, 7]
        // leaves {4..7}. Numbers not yet written are stored as well, and modelAdd looks at them
        // later.
        reader->second.clear();
        for (int64_t sn = first; sn <= last; ++sn) reader->second.insert(sn);
        combineAndApply();
        return purgeDisposed();
    }
    void modelAssertReader(int r)
    {
        ++readerRefs_[r];
        if (readers_.count(r) > 0) return;
        // Indexing the map enters the reader with an empty set, so from now on it takes part in
        // every combination and new samples wait for it.
        readers_[r];
        // When acknowledged samples are kept, the new reader starts with nothing acknowledged.
        // Otherwise it is credited with everything from 1 up to the newest pending sample, so it
        // does not hold back what was written before it joined; those samples still wait for the
        // other readers.
        if (c_.keepAcknowledged) return;
        /* A new reader has what was written already. */
        int64_t last = 0;
        for (const ModelSample &s : m_) {
            if (!s.appAcked) last = s.sn;
        }
        if (last >= 1) modelAppAck(r, 1, last);
    }
    void modelRemoveReader(int r)
    {
        /* A reader asserted more than once stays until as many removals. */
        if (readers_.count(r) == 0 || --readerRefs_[r] > 0) return;
        readers_.erase(r);
        // When a reader leaves, the intersection of the others can grow and release samples that
        // waited for it alone. With no reader left nothing is waited for, so every present sample
        // becomes acknowledged.
        if (!readers_.empty()) {
            combineAndApply();
        } else {
            applyAppAcked([](int64_t) { return true; });
        }
    }

    /* The loan return of the model's sample i. */
    void modelReturn(size_t i)
    {
        ModelSample &s = m_[i];
        --s.loans;
        // An expired write leaves at any loan return, pending or not. If other loans remain, it
        // only becomes detached and its entry waits for the last of them.
        if (s.present && expired(s)) {
            modelRemove(i, true);
            return;
        }
        if (!s.present) {
            if (s.loans == 0) {
                // For a detached sample the last return is what frees its entry. An unregister
                // sample may take its instance with it at this point, which is why the sample is
                // copied before the erase.
                const ModelSample gone = s;
                m_.erase(m_.begin() + static_cast<long>(i));
                dropInstanceAfter(gone);
            }
            return;
        }
        if (s.loans == 0 && reclaimable(i) && !c_.keepAcknowledged) modelRemove(i, true);
    }
    int modelUnregister(uint8_t k)
    {
        ModelInstance *inst = findInstanceOf(c_.keyless ? 0 : k);
        if (inst == nullptr) return WRITERHISTORY_RETCODE_NO_INSTANCE;
        inst->registered = false;
        // Only present samples keep the instance; one whose samples are all detached is erased at
        // once. No sample is written by this path, unlike an add of the unregister kind.
        if (instanceSamples(inst->id) > 0) {
            moveTo(inst, UNREGISTERED);
        } else {
            eraseInstance(inst->id);
        }
        return 0;
    }
    // Unlike a write, a registration leaves the disposed flag as it was and only sets registered
    // and moves the instance to ALIVE. It can fail with the same codes as an add that needs a new
    // instance.
    int modelRegister(uint8_t k)
    {
        ModelInstance *inst = findInstanceOf(c_.keyless ? 0 : k);
        if (inst == nullptr) {
            const int r = modelCreate(c_.keyless ? 0 : k, &inst);
            if (r != 0) return r;
        }
        inst->registered = true;
        moveTo(inst, ALIVE);
        return 0;
    }

    /* ------------------------------------------------------------------
     * The history */
    int historyAdd(uint8_t k, int32_t kind, void **handle)
    {
        void *samples[4] = {};
        int32_t ids[4] = {};
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(k);
        int data = 7;
        VEXA_WriterHistory_WriteParameters params = {};
        const int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, kind,
                                         &kh, nullptr, 0, &data, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &now_, 0, 1, 0, &params);
        // One session sample per session comes back on success and none on failure, so a refused
        // add leaves no loan to return and a null handle.
        EXPECT_EQ(r == 0 ? static_cast<uint32_t>(c_.sessions) : 0u, count) << trace_;
        *handle = count > 0 ? samples[0] : nullptr;
        /* Only the first session's copy is held or looked up. */
        for (uint32_t i = 1; i < count; ++i) {
            // The other sessions' loans go back at once, which lets the model count one loan per
            // accepted add however many sessions there are.
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[i], &now_));
        }
        return r;
    }

    /* Compares everything the history answers with the model. */
    void compare()
    {
        SCOPED_TRACE(trace_);
        const char *broken = WriterHistoryMemory_checkInvariants(h_);
        // Checked first and with ASSERT, so nothing below walks a history whose own structure is
        // already inconsistent.
        ASSERT_EQ(nullptr, broken) << broken;
        const int32_t present = presentCount();
        EXPECT_EQ(static_cast<int32_t>(m_.size()), h_->entryCount);
        EXPECT_EQ(static_cast<int32_t>(instances_.size()), h_->instanceCount);
        int32_t lists[3] = {0, 0, 0};
        for (const ModelInstance &i : instances_) ++lists[i.list];
        EXPECT_EQ(lists[ALIVE], REDAInlineList_getSize(&h_->aliveInstances));
        EXPECT_EQ(lists[DISPOSED], REDAInlineList_getSize(&h_->disposedInstances));
        EXPECT_EQ(lists[UNREGISTERED], REDAInlineList_getSize(&h_->unregisteredInstances));
        for (uint8_t k = 1; k <= 3; ++k) {
            ModelInstance *want = findInstanceOf(c_.keyless ? 0 : k);
            WriterHistoryMemoryKeyedEntry *got = instance(k);
            // Both sides must agree on whether the instance exists before its fields are compared;
            // when neither has it, there is nothing more to check for this key.
            ASSERT_EQ(want != nullptr, got != nullptr) << "instance " << int(k);
            if (got == nullptr) continue;
            EXPECT_EQ(want->registered ? 1 : 0, got->registered) << "instance " << int(k);
            EXPECT_EQ(want->disposed ? 1 : 0, got->disposed) << "instance " << int(k);
            EXPECT_EQ(instanceSamples(want->id), got->sampleCount) << "instance " << int(k);
            EXPECT_EQ(instanceUnacked(want->id), got->unackedSampleCount) << "instance " << int(k);
        }
        EXPECT_EQ(unacked(), h_->unackedSampleCount);
        for (int32_t session = 0; session < c_.sessions; ++session) {
            // A session's pending count looks at that session's protocol acknowledgments alone.
            // The history-wide count also waits for the other session, for the application
            // readers, and for older samples of a disposed or unregistered instance.
            int32_t protocolPending = 0;
            for (const ModelSample &s : m_)
                protocolPending += (s.present && !s.acked[session]) ? 1 : 0;
            EXPECT_EQ(present, sessionSamples(session)) << "session " << session;
            EXPECT_EQ(protocolPending, nonReclaimable(session)) << "session " << session;
        }
        int32_t appPending = 0;
        for (const ModelSample &s : m_) appPending += (s.present && !s.appAcked) ? 1 : 0;
        if (c_.appAck) {
            // The presets cannot equal an expected count, which is never negative, so a count the
            // call leaves unwritten shows up as a mismatch.
            int32_t counts[2] = {-5, -5};
            const int32_t sessions[2] = {0, 1};
            EXPECT_EQ(0, plugin_->getAppAckNonReclaimableSamplesCount(plugin_, counts, h_,
                                                                      c_.sessions, sessions));
            for (int32_t i = 0; i < c_.sessions; ++i) {
                EXPECT_EQ(appPending, counts[i]) << "application-pending samples of " << i;
            }
        }
        EXPECT_EQ(unacked(), nonReclaimable(-1));
        // Each starts at the next SN to be written, which is the expected answer when no sample
        // qualifies. A fresh history should thus report 1 as first available and, further down, 0
        // as last available.
        int64_t firstPresent = nextSn_, firstPending = nextSn_;
        int64_t firstUnacked[2] = {nextSn_, nextSn_};
        for (size_t i = 0; i < m_.size(); ++i) {
            const ModelSample &s = m_[i];
            if (s.present && firstPresent == nextSn_) firstPresent = s.sn;
            for (int k = 0; k < 2; ++k) {
                if (s.present && !s.acked[k] && firstUnacked[k] == nextSn_) firstUnacked[k] = s.sn;
            }
            if (s.present && !reclaimable(i) && firstPending == nextSn_) firstPending = s.sn;
        }
        // Entry -1 asks for the whole history and the others for one session each, so results for
        // session s are found at index s + 1.
        const int32_t ids[3] = {-1, 0, 1};
        const int32_t n = 1 + c_.sessions;
        REDASequenceNumber a[3] = {}, b[3] = {};
        JIXNtpTime t[3] = {};
        ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, a, b, h_, n, ids));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(firstPresent, sn64(a[i])) << "first available of " << ids[i];
        }
        EXPECT_EQ(nextSn_, sn64(b[0]));
        ASSERT_EQ(0, plugin_->getLastAvailableSn(plugin_, a, h_, n, ids));
        for (int32_t i = 0; i < n; ++i) {
            // The last available SN follows the numbers given out, not the samples held: it stays
            // at the last one written even after that sample has been removed.
            EXPECT_EQ(nextSn_ - 1, sn64(a[i])) << "last available of " << ids[i];
        }
        ASSERT_EQ(0, plugin_->getFirstNonReclaimableSn(plugin_, a, t, h_, n, ids));
        EXPECT_EQ(firstPending, sn64(a[0])) << "first non-reclaimable of the history";
        for (int32_t i = 1; i < n; ++i) {
            EXPECT_EQ(firstUnacked[i - 1], sn64(a[i])) << "first non-reclaimable of " << ids[i];
        }
        /* The session's samples, by iteration. */
        std::vector<int64_t> want, got;
        for (const ModelSample &s : m_) {
            if (s.present) want.push_back(s.sn);
        }
        const int br = plugin_->beginSampleIteration(plugin_, h_, 0, nullptr, 0);
        if (br == 0) {
            // The bound turns an iteration that never reports its end into a failed comparison
            // instead of a hanging test.
            for (int guard = 0; guard < 1000; ++guard) {
                void *s = nullptr;
                ASSERT_EQ(0, plugin_->nextSample(plugin_, &s, h_, 0));
                if (s == nullptr) break;
                got.push_back(sn64(static_cast<WriterHistorySessionSample *>(s)->sn));
            }
            EXPECT_EQ(0, plugin_->endSampleIteration(plugin_, h_, 0));
        } else {
            // "No sample" is accepted as an answer here, but the comparison below then passes only
            // if the model holds no present sample either, because got is still empty.
            EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, br);
        }
        EXPECT_EQ(want, got) << "the session's samples";
    }

    // Returns one loan at a time and searches from the start after each, since a return can erase
    // an entry and shift the rest. The loop ends once no entry has a loan, even if present samples
    // remain.
    void returnAllLoans()
    {
        while (!m_.empty()) {
            size_t i = 0;
            while (i < m_.size() && m_[i].loans == 0) ++i;
            if (i == m_.size()) break;
            int changed = 0;
            // Read before the model's return, which may erase the entry that holds it.
            void *handle = m_[i].handle;
            modelReturn(i);
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, handle, &now_));
        }
    }

    /* Runs steps random operations on a new history of config c. */
    void run(const Config &c, uint32_t seed, int steps)
    {
        // Resets what describes a single history. The outcome and detached counts are left alone
        // because they add up over the seeds, and instance ids simply run on, as they only need to
        // be distinct.
        c_ = c;
        m_.clear();
        instances_.clear();
        readers_.clear();
        readerRefs_.clear();
        vwSet_.clear();
        nextSn_ = 1;
        order_ = 0;
        now_ = {100, 0};
        p_.isKeyless = c.keyless;
        p_.historyKind = c.historyKind;
        p_.historyDepth = c.depth;
        p_.maxSamples = c.maxSamples;
        p_.maxSamplesPerInstance = c.maxSamplesPerInstance;
        p_.keepAcknowledgedSamples = c.keepAcknowledged;
        p_.sessionCount = c.sessions;
        listener_.evaluateSample = c.sessions > 1 ? evaluateSample : nullptr;
        p_.maxInstances = c.maxInstances;
        p_.appAckEnabled = c.appAck;
        p_.initialInstances = c.maxInstances > 0 ? c.maxInstances : 2;
        p_.instanceReplacementKind = 0;
        p_.lifespan = c.lifespanSec > 0 ? JIXNtpTime{c.lifespanSec, 0} : INFINITE;
        // Taken before the history is created, so the check at the end covers its creation as well
        // as everything it used during the steps.
        JIXOsapiHeapStat heapBefore = {};
        JIXOsapiHeap_statGet(&heapBefore);
        ASSERT_EQ(0, create());
        // The C++ standard fixes this engine's output for a given seed, and the remainder below
        // adds nothing that depends on the library, so the seed and step in a failure's trace are
        // enough to repeat the run.
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        // Stops at the first failing step, so the trace names the operation where history and
        // model parted rather than later consequences of it.
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            trace_ = std::string(c.name) + " seed " + std::to_string(seed) + " step " +
                     std::to_string(step) + ": ";
            // Drawn before the reader operations are considered, so its ranges set the mix of the
            // remaining steps: 40 in 100 add, 5 register or unregister, 17 acknowledge, 13 look
            // up, 12 return a loan and 12 or 13 move the clock.
            const int op = pick(100);
            if (c.appAck && pick(5) == 0) {
                const int r = 1 + pick(3);
                const MIGRtpsGuid g = {9, 9, static_cast<uint32_t>(r), 0x107};
                int changed = 0;
                const int what = pick(10);
                if (what < 2) {
                    trace_ += "assert reader " + std::to_string(r);
                    EXPECT_EQ(0, plugin_->assertRemoteReader(plugin_, &changed, h_, nullptr, &g,
                                                             nullptr, 1, 0, 1));
                    modelAssertReader(r);
                } else if (what < 3) {
                    trace_ += "remove reader " + std::to_string(r);
                    EXPECT_EQ(
                        0, plugin_->removeRemoteReader(plugin_, &changed, h_, nullptr, &g, 1, 0));
                    modelRemoveReader(r);
                } else {
                    /* In order, out of order, repeated, beyond what was written. */
                    const bool all = what >= 7;
                    // With nextSn_ at 20, a partial range starts between 8 and 21 and covers up to
                    // 8 numbers, so it can lie wholly beyond what was written. A range from 1 ends
                    // at 18, 19 or 20, where 20 is not written yet; such ranges overlap between
                    // readers and let samples be released.
                    const int64_t first = all ? 1 : std::max<int64_t>(1, nextSn_ - 12 + pick(14));
                    const int64_t last =
                        all ? std::max<int64_t>(1, nextSn_ - pick(3)) : first + pick(8);
                    trace_ += "reader " + std::to_string(r) + " acknowledges [" +
                              std::to_string(first) + ", " + std::to_string(last) + "]";
                    REDASequenceNumberInterval interval = {};
                    interval.first = snOf(first);
                    interval.last = snOf(last);
                    MIGRtpsAppAckPerVirtualWriter entry = {};
                    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &writer_, nullptr, &interval,
                                                             1);
                    const int got = plugin_->assertAppAck(plugin_, &changed, h_, &entry, nullptr,
                                                          &g, 0, &now_, nullptr);
                    EXPECT_EQ(modelAppAck(r, first, last), got) << trace_;
                }
            } else if (op < 40) {
                const uint8_t k = static_cast<uint8_t>(1 + pick(3));
                /* Readers that acknowledge out of order would let a dispose
                 * or unregister sample wait behind an older write, which
                 * this model does not follow: their histories write only. */
                const int32_t kinds[] = {0, 0, 0, 0, 0, 0, 1, 2};
                const int32_t kind = c.appAck ? 0 : kinds[pick(8)];
                const bool hold = pick(4) == 0;
                trace_ += "add kind " + std::to_string(kind) + " of " + std::to_string(k) +
                          (hold ? " held" : "");
                void *handle = nullptr;
                const int r = historyAdd(k, kind, &handle);
                // The model goes second because it stores the handle the history gave out. Both
                // work at the same now_, so they agree on what has expired.
                const int want = modelAdd(k, kind, handle);
                trace_ += ": " + std::to_string(r);
                EXPECT_EQ(want, r) << trace_;
                ++outcomes_[r];
                if (r == 0 && want == 0) {
                    if (!hold) {
                        int changed = 0;
                        // An accepted add appends its sample, so the one to return is the last in
                        // m_.
                        modelReturn(m_.size() - 1);
                        EXPECT_EQ(0,
                                  plugin_->returnSampleLoan(plugin_, &changed, h_, handle, &now_));
                    }
                } else if (r == 0) {
                    // Reached only when the history accepted what the model refused. That failure
                    // is already recorded; returning the loan keeps it from leaving a lent sample
                    // the model knows nothing of.
                    int changed = 0;
                    plugin_->returnSampleLoan(plugin_, &changed, h_, handle, &now_);
                }
            } else if (op < 45) {
                const uint8_t k = static_cast<uint8_t>(1 + pick(3));
                MIGRtpsKeyHash kh = key(k);
                int data = 7;
                int r = 0, want = 0;
                if (pick(2) == 0) {
                    trace_ += "register " + std::to_string(k);
                    r = plugin_->registerInstance(plugin_, h_, &kh, &data, nullptr, &now_);
                    want = modelRegister(k);
                } else {
                    trace_ += "unregister " + std::to_string(k);
                    r = plugin_->unregisterInstance(plugin_, h_, &kh, nullptr, &now_);
                    want = modelUnregister(k);
                }
                EXPECT_EQ(want, r) << trace_;
            } else if (op < 62) {
                /* In order, out of order, repeated, beyond what was written. */
                const int64_t below = pick(2) == 0 ? 1 + pick(static_cast<int>(nextSn_ + 2))
                                                   : std::max<int64_t>(1, nextSn_ + 2 - pick(8));
                const int32_t session = pick(c.sessions);
                trace_ += "session " + std::to_string(session) + " acknowledges below " +
                          std::to_string(below);
                int changed = 0;
                const int r = ack(session, below, &changed);
                EXPECT_EQ(modelAck(session, below), r) << trace_;
            } else if (op < 75) {
                // Ranges up to two past the last SN written, so lookups of numbers that do not
                // exist yet are part of the mix.
                const int64_t sn = 1 + pick(static_cast<int>(nextSn_ + 1));
                const bool hold = pick(3) == 0;
                trace_ += "find " + std::to_string(sn) + (hold ? " held" : "");
                // The lookup is given the time and is expected to drop expired samples before it
                // searches. The model must do the same first, both for the right answer and
                // because pruning would shift the index found below.
                modelPrune();
                size_t i = 0;
                while (i < m_.size() && !(m_[i].present && m_[i].sn == sn)) ++i;
                void *s = nullptr;
                REDASequenceNumber f1 = {}, f2 = {}, f3 = {}, f4 = {};
                const REDASequenceNumber want = snOf(sn);
                const int r = plugin_->findSample(plugin_, &s, &f1, &f2, &f3, &f4, h_, 0, &want,
                                                  nullptr, &now_);
                if (i == m_.size()) {
                    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, r) << trace_;
                } else {
                    EXPECT_EQ(0, r) << trace_;
                }
                if (r == 0 && s != nullptr) {
                    EXPECT_EQ(sn, sn64(static_cast<WriterHistorySessionSample *>(s)->sn));
                    if (i < m_.size()) {
                        // The history must hand out the same session sample as the add did, so all
                        // loans of a sample share one handle and any of them can be returned
                        // through it.
                        EXPECT_EQ(m_[i].handle, s) << trace_;
                        ++m_[i].loans;
                        m_[i].handle = s;
                        if (!hold) {
                            int changed = 0;
                            modelReturn(i);
                            EXPECT_EQ(0,
                                      plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
                        }
                    } else {
                        int changed = 0;
                        plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_);
                    }
                }
            } else if (op < 88) {
                std::vector<size_t> loaned;
                // Detached samples are included, so these returns also exercise the freeing of
                // samples that left the history while lent.
                for (size_t i = 0; i < m_.size(); ++i) {
                    if (m_[i].loans > 0) loaned.push_back(i);
                }
                trace_ += "return a loan";
                if (!loaned.empty()) {
                    const size_t i =
                        loaned[static_cast<size_t>(pick(static_cast<int>(loaned.size())))];
                    trace_ += " of " + std::to_string(m_[i].sn);
                    void *handle = m_[i].handle;
                    modelReturn(i);
                    int changed = 0;
                    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, handle, &now_));
                }
            } else {
                // Moves by 0 to 2 seconds, so some prunes run with no time passed and must agree
                // with the model as well.
                now_.sec += pick(3);
                trace_ += "clock to " + std::to_string(now_.sec) + ", prune";
                int changed = 0;
                EXPECT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &now_, 0));
                modelPrune();
            }
            compare();
            for (const ModelSample &s : m_) {
                if (!s.present) {
                    // Counts steps, not samples: at most one per step, however many samples are
                    // detached.
                    ++detachedSeen_;
                    break;
                }
            }
        }
        // All loans go back first so the history is destroyed with nothing lent. The comparison in
        // between checks that these last returns also left both sides equal.
        returnAllLoans();
        compare();
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding) << c.name << " seed " << seed;
        JIXOsapiHeapStat heapAfter = {};
        JIXOsapiHeap_statGet(&heapAfter);
        EXPECT_EQ(heapBefore.currentMemory, heapAfter.currentMemory) << c.name << " seed " << seed;
    }
};

/* name, keyless, kind, depth, max samples, per instance, keep acknowledged,
 * lifespan, max instances, application acknowledgment, sessions */
const Config CONFIGS[] = {
    {"keep last 2", 0, VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, -1, 0, 0, -1, 0, 1},
    {"keep last 1, keyless", 1, VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, -1, 0, 0, -1, 0, 1},
    {"keep last 3, lifespan", 0, VEXA_WRITERHISTORY_KEEP_LAST, 3, -1, -1, 0, 5, -1, 0, 1},
    {"keep last 2, 2 instances", 0, VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, -1, 0, 0, 2, 0, 1},
    {"keep all, 6 samples, 3 per instance", 0, VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, 3, 0, 0, -1, 0,
     1},
    {"keep all, 6 samples, 3 per instance, kept acked", 0, VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, 3, 1,
     0, -1, 0, 1},
    {"keep all, 5 samples, 2 instances, lifespan", 0, VEXA_WRITERHISTORY_KEEP_ALL, 1, 5, -1, 0, 3,
     2, 0, 1},
    {"keep all, 5 samples, keyless, kept acked, lifespan", 1, VEXA_WRITERHISTORY_KEEP_ALL, 1, 5, -1,
     1, 4, -1, 0, 1},
    {"keep last 2, application acknowledged", 0, VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, -1, 0, 0, -1,
     1, 1},
    {"keep all, 6 samples, application acknowledged", 0, VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, -1, 0,
     0, -1, 1, 1},
    {"keep all, 6 samples, 3 per instance, kept acked, application acknowledged", 0,
     VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, 3, 1, 0, -1, 1, 1},
    {"keep last 2, two sessions", 0, VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, -1, 0, 0, -1, 0, 2},
    {"keep all, 6 samples, 3 per instance, two sessions, application acknowledged", 0,
     VEXA_WRITERHISTORY_KEEP_ALL, 1, 6, 3, 0, 0, -1, 1, 2},
    {"keep all, 5 samples, 2 instances, two sessions, kept acked", 0, VEXA_WRITERHISTORY_KEEP_ALL,
     1, 5, -1, 1, 0, 2, 0, 2},
};

TEST_F(MemoryModelTest, RandomOperationsAgreeWithTheModel)
{
    LogCapture quiet; /* full histories and unknown instances warn */
    for (const Config &c : CONFIGS) {
        outcomes_.clear();
        detachedSeen_ = 0;
        // Six seeds of 3000 steps give up to 18000 steps per set-up, each on a fresh history for
        // every seed.
        for (uint32_t seed = 1; seed <= 6 && !HasFailure(); ++seed) run(c, seed, 3000);
        /* The runs took the unusual turns of their set-up. */
        SCOPED_TRACE(c.name);
        // Agreement alone would prove little if a set-up never reached its limits. These checks
        // require that the adds succeeded often and that each configured limit actually refused
        // some; results of registrations are not counted.
        EXPECT_GT(outcomes_[WRITERHISTORY_RETCODE_OK], 100);
        EXPECT_GT(detachedSeen_, 0) << "a sample removed while lent";
        if (c.maxSamples >= 0) {
            EXPECT_GT(outcomes_[WRITERHISTORY_RETCODE_FULL], 0);
        }
        if (c.maxSamplesPerInstance >= 0) {
            EXPECT_GT(outcomes_[WRITERHISTORY_RETCODE_INSTANCE_FULL], 0);
        }
        if (c.maxInstances >= 0) {
            // This code comes from an add that needs a new instance while none of the existing
            // ones is unregistered.
            EXPECT_GT(outcomes_[WRITERHISTORY_RETCODE_OUT_OF_RESOURCES], 0);
        }
    }
}

}  // namespace

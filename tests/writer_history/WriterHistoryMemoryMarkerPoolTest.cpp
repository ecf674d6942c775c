/* Tests of the in-memory writer history's end-of-set markers at the edge
 * of its marker pool: which marker a set's end may give up when the
 * embedded marker is owed, what an end does when none may go, and the
 * end while the embedded marker is lent. Nothing is acknowledged unless a
 * step says so, so every marker stays owed to session 0. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class MemoryMarkerPoolTest : public MemoryAckTest {
protected:
    /* One set: its samples' SNs and its marker's. */
    struct Set {
        std::vector<int64_t> samples;
        int64_t marker = 0;
    };
    int32_t markersHeld()
    {
        int32_t count = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h_->entryList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            count += WriterHistoryMemory_entryOf(n)->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
        }
        return count;
    }
    /* The sets of sets whose samples the history still holds, each with
     * the note "marker missing" when its marker is gone; empty when every
     * held set keeps its marker. */
    std::string heldSetsWithoutMarker(const std::vector<Set> &sets)
    {
        const std::vector<int64_t> held = entrySns();
        auto has = [&](int64_t sn) { return std::count(held.begin(), held.end(), sn) > 0; };
        std::string out;
        for (size_t i = 0; i < sets.size(); ++i) {
            const Set &s = sets[i];
            if (std::all_of(s.samples.begin(), s.samples.end(), has) && !has(s.marker)) {
                out += "set " + std::to_string(i + 1) + " (marker " + std::to_string(s.marker) +
                       ") marker missing; ";
            }
        }
        return out;
    }
};

/* A set whose samples the history still holds keeps its owed marker: a
 * reader that has the samples and misses only the marker gets it repaired
 * instead of dropping the set on its loss report. Under KEEP_LAST, which
 * gives up owed samples at its depth, a marker goes only for a set none of
 * whose samples is held any more, and the markers never outnumber the
 * samples held by more than one; a KEEP_ALL history gives up no owed
 * marker: an end with no room for its marker fails as out of resources,
 * leaves everything as it was with the set open, and succeeds once the
 * markers are acknowledged. Script: a digit is a set of one write of that
 * instance, 'x' the lifespan prune 20 s on, 'F' a set of instance 1 whose
 * end finds no room. */
TEST_F(MemoryMarkerPoolTest, AHeldSetKeepsItsOwedMarker)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        int32_t depth;
        int32_t maxSamples;
        int32_t maxInstances;
        int32_t keyless;
        int32_t dropUnacknowledged;
        int32_t lifespanSec; /* -1: infinite */
        const char *script;
    } cases[] = {
        /* no sample is ever replaced: every set stays whole */
        {"keep last 1, a set per instance", VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, -1, 0, 0, -1,
         "123456"},
        {"keep last 2, one instance", VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, -1, 0, 0, -1,
         "1111111"},
        {"keep last 3, keyless", VEXA_WRITERHISTORY_KEEP_LAST, 3, -1, -1, 1, 0, -1, "11111111"},
        {"keep last 8, max 2, unacknowledged dropped", VEXA_WRITERHISTORY_KEEP_LAST, 8, 2, -1, 0,
         1, -1, "1111111"},
        /* replaced samples: few markers stay, whatever the pool's size */
        {"keep last 1, one instance", VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, -1, 0, 0, -1,
         "11111111"},
        {"keep last 1, max 4 instances", VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, 4, 0, 0, -1,
         "1234123412"},
        /* the samples expire, their owed markers stay: the pool (two)
         * and the embedded marker hold three */
        {"keep all, max 2, lifespan", VEXA_WRITERHISTORY_KEEP_ALL, 1, 2, -1, 0, 0, 10,
         "1x1x1xF1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.historyKind = c.historyKind;
        p_.historyDepth = c.depth;
        p_.maxSamples = c.maxSamples;
        p_.isKeyless = c.keyless;
        p_.maxInstances = c.maxInstances;
        p_.dropUnacknowledgedWhenFull = c.dropUnacknowledged;
        p_.lifespan = c.lifespanSec < 0 ? INFINITE : JIXNtpTime{c.lifespanSec, 0};
        ASSERT_EQ(0, create());
        std::vector<Set> sets;
        int32_t owed = 0; /* markers made since the last acknowledgment */
        int changed = 0;
        for (const char *op = c.script; *op != '\0'; ++op) {
            const std::string step = std::string("step ") + std::to_string(op - c.script);
            if (*op == 'x') {
                const JIXNtpTime later = {now_.sec + 20, 0};
                ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &later, 0));
                check();
                continue;
            }
            Set set;
            ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
            set.samples.push_back(sn64(h_->nextSn));
            ASSERT_EQ(0, add(*op == 'F' ? 1 : static_cast<uint8_t>(*op - '0'))) << step;
            if (*op == 'F') {
                const State before = state();
                {
                    LogCapture quiet;
                    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, add(0, 4)) << step;
                }
                EXPECT_EQ("", changes(before, state())) << step;
                EXPECT_EQ(1, h_->inCoherentSet) << step;
                /* acknowledged, the markers leave and the end has room */
                ASSERT_EQ(0, ack(0, sn64(h_->nextSn), &changed));
                owed = 0;
            }
            set.marker = sn64(h_->nextSn);
            ASSERT_EQ(0, add(0, 4)) << step;
            EXPECT_EQ(0, h_->inCoherentSet) << step;
            sets.push_back(set);
            ++owed;
            EXPECT_EQ("", heldSetsWithoutMarker(sets)) << step;
            if (c.historyKind == VEXA_WRITERHISTORY_KEEP_LAST) {
                EXPECT_LE(markersHeld(), h_->entryCount + 1) << step;
            } else {
                /* every owed marker is still there */
                EXPECT_EQ(owed, markersHeld()) << step;
            }
        }
        returnLoans();
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
    }
}

/* While the embedded marker is lent (a repair or an asynchronous send
 * holds its copy), a set's end takes a marker of the pool instead of being
 * refused: the loan is no reason to wait, whether the lent marker is still
 * owed or was acknowledged (and so removed) while lent. Only with the pool
 * spent is the end refused as resource contention, and the return of the
 * lent markers' last loans then reports the room, so a writer parked on it
 * is woken and its end succeeds with the embedded marker. KEEP_ALL,
 * max_samples 1: a pool of one marker. */
TEST_F(MemoryMarkerPoolTest, AnEndWhileTheEmbeddedMarkerIsLentTakesOneOfThePool)
{
    struct Case {
        const char *name;
        int acknowledgeWhileLent;      /* the lent marker's set, before the next end */
        std::vector<int64_t> afterEnd; /* entries after the second set's end */
    } cases[] = {
        {"owed", 0, {1, 2, 3, 4}},
        {"acknowledged while lent", 1, {3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.maxSamples = c.acknowledgeWhileLent ? 1 : -1;
        ASSERT_EQ(0, create());
        int changed = 0;
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(0, 4, 0)); /* marker 2, lent */
        if (c.acknowledgeWhileLent) {
            ASSERT_EQ(0, ack(0, 3, &changed));
        }
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(0, 4, 0)) << "the end takes a marker of the pool";
        EXPECT_EQ(0, h_->inCoherentSet);
        EXPECT_EQ(c.afterEnd, entrySns());
        EXPECT_TRUE(WriterHistoryMemory_isPooledMarker(
            h_, WriterHistoryMemory_entryOf(REDAInlineList_getLast(&h_->entryList))));
        if (!c.acknowledgeWhileLent) {
            returnLoans();
            ASSERT_EQ(0, ack(0, 5, &changed));
            EXPECT_EQ(std::vector<int64_t>{}, entrySns());
            continue;
        }
        /* marker 4 acknowledged while lent too: the pool's one marker and
         * the embedded one are both out of the history, both lent */
        ASSERT_EQ(0, ack(0, 5, &changed));
        EXPECT_EQ(std::vector<int64_t>{}, entrySns());
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        ASSERT_EQ(0, add(1));
        {
            LogCapture quiet;
            EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, add(0, 4));
        }
        EXPECT_EQ(1, h_->inCoherentSet) << "the set stays open";
        for (void *s : loans_) {
            changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
            EXPECT_EQ(1, changed) << "a lent marker's last loan back makes room";
        }
        loans_.clear();
        check();
        ASSERT_EQ(0, add(0, 4));
        EXPECT_EQ((std::vector<int64_t>{5, 6}), entrySns());
        EXPECT_EQ(6, sn64(h_->coherentSetMarkerEntry.sn));
    }
}

/* A pool spent only by markers that leave it at their last loan's return
 * is no lack of resources: the end is refused as resource contention, the
 * writer waits, and the return that frees a marker wakes it. The embedded
 * marker is owed and not lent, so only the lent pooled marker can make
 * room: one acknowledged while lent (out of the history, still out of its
 * pool). KEEP_ALL, max_samples 1: a pool of one marker. */
TEST_F(MemoryMarkerPoolTest, AnEndAtAPoolSpentByALentMarkerWaitsForItsReturn)
{
    p_.maxSamples = 1;
    ASSERT_EQ(0, create());
    int changed = 0;
    auto set = [&](int returnMarkerLoan) {
        EXPECT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        EXPECT_EQ(0, add(1));
        return add(0, 4, returnMarkerLoan);
    };
    ASSERT_EQ(0, set(1)); /* 1, embedded marker 2 */
    ASSERT_EQ(0, ack(0, 2, &changed));
    ASSERT_EQ(0, set(0)); /* 3, pooled marker 4 (2 owed), lent */
    ASSERT_EQ(1u, loans_.size());
    ASSERT_EQ(0, ack(0, 5, &changed)); /* 2, 3 and the lent 4 leave */
    ASSERT_EQ(0, set(1));              /* 5, embedded marker 6 */
    ASSERT_EQ(0, ack(0, 6, &changed)); /* 5 leaves, 6 owed */
    ASSERT_EQ((std::vector<int64_t>{6}), entrySns());
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    ASSERT_EQ(0, add(1)); /* 7 */
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, add(0, 4))
            << "the lent marker 4 frees the pool's one marker at its return";
    }
    EXPECT_EQ(1, h_->inCoherentSet) << "the set stays open";
    EXPECT_EQ((std::vector<int64_t>{6, 7}), entrySns());
    ASSERT_EQ(1u, loans_.size());
    changed = 0;
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, loans_[0], &now_));
    EXPECT_EQ(1, changed) << "the return that frees the marker reports the room";
    loans_.clear();
    ASSERT_EQ(0, add(0, 4)) << "the end after the return";
    EXPECT_EQ((std::vector<int64_t>{6, 7, 8}), entrySns());
    check();
}

}  // namespace

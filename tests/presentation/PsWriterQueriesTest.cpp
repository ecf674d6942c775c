/* The writer's small queries and its liveliness assertion on writers the
 * real service enabled: session sample and unacknowledged counts over a
 * reliable reader on 127.0.0.1 that acknowledges (and one that is gone),
 * locator lists of pooled nodes, the durable subscription information's
 * state rules, and assert_liveliness through the writer services with
 * their assertion slot recorded: which services are told, in which order,
 * with which registrations, and when the participant's liveliness moves. */
#include "presentation/PsWriterQueries.h"

#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceActivity.h"

#include "PsWriterWriteFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* One call of a writer service's assertion slot. */
struct Told {
    char service; /* 'r' reliable, 'b' best-effort, 'a' anonymous */
    // Copied from the call's argument, so it can still be compared with the writer's registrations
    // once the call is over.
    REDAWeakReference registration;
};

// Filled by recordAssertion and emptied by recordServices. restoreServices leaves it alone, so a
// test reads it after the real slots are back.
std::vector<Told> g_told;
// With g_bew, the pointers recordAssertion compares against to name the service. A service that is
// neither of the two is logged as 'a', so an unexpected call to the anonymous one shows up in the
// told string.
COMMENDWriterService *g_srw = nullptr;
COMMENDWriterService *g_bew = nullptr;
int g_refuse = 0; /* which service refuses: 'r', 'b' or 0 */

// Stands in for the services' assertion slot and does not pass the call on. The call is logged
// before the answer is chosen, so a refusing service appears in g_told too: with g_refuse 'r' the
// log holds one "r", not an empty string.
int recordAssertion(COMMENDWriterService *service, const REDAWeakReference *writer, REDAWorker *)
{
    const char which = service == g_srw ? 'r' : service == g_bew ? 'b' : 'a';
    g_told.push_back({which, *writer});
    return which == g_refuse ? 0 : 1;
}

bool sameRef(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Carries the liveliness kind into the QoS callback of writerOf, whose lambda captures nothing. It
// has to be set before makeWriter runs the callback.
int32_t g_liveliness = 0;

// Adds to the write fixture writers of a chosen liveliness kind and a recorder for the services'
// assertion slots. A test makes its writer first, calls recordServices just before the call it
// examines and restoreServices right after it, then reads g_told.
class PsWriterQueriesTest : public PsWriterWrite {
protected:
    // An ASSERT that fails between recordServices and restoreServices leaves the test with the
    // recorder still installed. The slots are therefore put back here, before the base class takes
    // the services down.
    void TearDown() override
    {
        restoreServices();
        PsWriterWrite::TearDown();
    }

    /* An enabled writer of liveliness kind over sessions channels (0: one). */
    PRESPsWriter *writerOf(uint32_t oid, bool reliable, int32_t kind, int32_t channels = 0)
    {
        g_liveliness = kind;
        const REDAWeakReference w = makeWriter(oid, reliable, channels, [](PRESPsServiceWriterRW *rw) {
            rw->qos.maxBlockingTime = {0, 0};
            rw->qos.initialVirtualSequenceNumber = {-1, 0xFFFFFFFFu};
            rw->qos.history.kind = 0;
            // Deeper than the three samples a test writes at most to one writer, so the depth
            // never lowers the sample counts checked below.
            rw->qos.history.depth = 10;
            rw->qos.liveliness.kind = g_liveliness;
        });
        LogCapture quiet; /* the skipped tail */
        EXPECT_EQ(1, enable(w)) << quiet.text();
        PRESPsWriter *handle = nullptr;
        // The handle is the address of a member inside the writer's record, not a copy. It stays
        // null if the callback is not run, which is why callers check it.
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        return handle;
    }

    // Calls must alternate with restoreServices. A second call in a row would save recordAssertion
    // as if it were the service's own function, and restoring would then leave the recorder
    // installed.
    void recordServices()
    {
        g_told.clear();
        g_refuse = 0;
        g_srw = service->srWriterService;
        g_bew = service->beWriterService;
        for (COMMENDWriterService *s :
             {service->srWriterService, service->beWriterService, service->anonWriterService}) {
            saved.push_back({s, s->assertLiveliness});
            s->assertLiveliness = recordAssertion;
        }
    }
    // Emptying the list makes a repeated call harmless: after a test that restored its slots
    // itself, the call from TearDown has nothing left to do.
    void restoreServices()
    {
        for (auto &s : saved) s.first->assertLiveliness = s.second;
        saved.clear();
    }

    JIXNtpTime participantLiveliness()
    {
        JIXNtpTime t = {0, 0};
        EXPECT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &t, worker));
        return t;
    }

    std::vector<std::pair<COMMENDWriterService *, COMMENDWriterService_assertLivelinessFunction>>
        saved;
};

TEST_F(PsWriterQueriesTest, AssertLivelinessTellsTheServicesInOrder)
{
    // In expected, "rrbb" reads as the reliable service told for sessions 0 and 1, then the
    // best-effort one for sessions 0 and 1. A reliable writer is thus announced through both
    // services, a best-effort one only through the second.
    struct Case {
        const char *name;
        uint32_t oid;
        bool reliable;
        int32_t kind;
        int32_t channels;
        const char *expected; /* services told, in order; sessions follow by position */
        bool participantMoves;
    } const cases[] = {
        {"automatic: nothing sent", 0x00010002, true, PRES_LIVELINESS_KIND_AUTOMATIC, 0, "", true},
        {"by participant: nothing sent", 0x00020002, true,
         PRES_LIVELINESS_KIND_MANUAL_BY_PARTICIPANT, 0, "", true},
        {"by topic, best effort, 2 sessions", 0x00030002, false,
         PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 2, "bb", true},
        {"by topic, reliable, 2 sessions", 0x00040002, true, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC,
         2, "rrbb", true},
        {"by topic, reliable, 1 session", 0x00050002, true, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC,
         0, "rb", true},
        {"built-in by topic: participant untouched", 0x000600c2, true,
         PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 0, "rb", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = writerOf(c.oid, c.reliable, c.kind, c.channels);
        ASSERT_NE(nullptr, w);
        PRESPsServiceWriterRW *rw = recordOf(w);
        /* the participant's liveliness moves to a known past time first */
        const JIXNtpTime past = {1, 0};
        // Without a known old value, the case where the participant must stay untouched could not
        // be told from one where it moved just before the call.
        ASSERT_TRUE(PRESParticipant_updateLiveliness(participant, &past, worker));
        JIXNtpTime before = {0, 0};
        // Read after the participant is set back and before the assertion, so it is a lower bound
        // for the time the writer stores.
        ASSERT_TRUE(clock->getTime(clock, &before));
        // Installed only once the writer is enabled, so g_told holds nothing but the calls of the
        // assertion below.
        recordServices();
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_assertLiveliness(w, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* set on entry, kept on success */
        restoreServices();

        std::string told;
        for (const Told &t : g_told) told += t.service;
        EXPECT_EQ(c.expected, told);
        /* session s's registration of each service, in session order */
        const int32_t sessions = rw->sessions.count;
        // Stops the case before the loops below index the registrations with a session count other
        // than the expected one; 0 channels still gives one session.
        ASSERT_EQ(c.channels > 0 ? c.channels : 1, sessions);
        // Runs on through both loops. With two sessions and a reliable writer, entries 0 and 1 are
        // compared with the reliable registrations, then 2 and 3 with the best-effort ones; for a
        // best-effort writer the second loop starts at 0.
        size_t at = 0;
        if (c.reliable && !told.empty()) {
            for (int32_t s = 0; s < sessions; ++s, ++at) {
                EXPECT_TRUE(sameRef(rw->sessions.registration[s].reliable, g_told[at].registration))
                    << "reliable session " << s;
            }
        }
        for (int32_t s = 0; s < sessions && at < g_told.size(); ++s, ++at) {
            EXPECT_TRUE(sameRef(rw->sessions.registration[s].bestEffort, g_told[at].registration))
                << "best-effort session " << s;
        }
        // Holds for every case, also for the kinds where no service is told: the writer's own time
        // is renewed regardless.
        EXPECT_GE(JIXNtpTime_compare(rw->enabled.lastLivelinessAssertion, before), 0);
        const JIXNtpTime p = participantLiveliness();
        if (c.participantMoves) {
            // Equal, not just later: the participant gets the very time stored in the writer.
            EXPECT_EQ(0, JIXNtpTime_compare(p, rw->enabled.lastLivelinessAssertion));
        } else {
            EXPECT_EQ(0, JIXNtpTime_compare(p, past));
        }
    }
}

// The first refusal ends the assertion. With two sessions, a refusing reliable service is asked
// once and the best-effort one not at all ("r"); a refusing best-effort service is asked once,
// after both reliable sessions ("rrb").
TEST_F(PsWriterQueriesTest, AssertLivelinessStopsAtARefusingService)
{
    PRESPsWriter *w = writerOf(0x00000102, true, PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC, 2);
    ASSERT_NE(nullptr, w);
    struct Case {
        char refuse;
        const char *told;
        const char *message;
    } const cases[] = {{'r', "r", "srw->assertLiveliness"}, {'b', "rrb", "bew->assertLiveliness"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        recordServices();
        // Has to follow recordServices, which resets it to 0.
        g_refuse = c.refuse;
        LogCapture log;
        // The reason pointer is optional: null is passed here, and the failure is seen from the
        // result and the log.
        EXPECT_EQ(0, PRESPsWriter_assertLiveliness(w, nullptr, worker));
        restoreServices();
        std::string told;
        for (const Told &t : g_told) told += t.service;
        EXPECT_EQ(c.told, told);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        /* the time was taken before the services were told */
        JIXNtpTime now = {0, 0};
        ASSERT_TRUE(clock->getTime(clock, &now));
        EXPECT_LE(JIXNtpTime_compare(recordOf(w)->enabled.lastLivelinessAssertion, now), 0);
        EXPECT_GT(recordOf(w)->enabled.lastLivelinessAssertion.sec, 1);
    }
}

TEST_F(PsWriterQueriesTest, OperationsRefuseAWriterNotEnabled)
{
    const REDAWeakReference created = makeWriter(0x00000702, true);
    PRESPsWriter *w = nullptr;
    withWriter(created, [&](PRESPsServiceWriterRW *rw) { w = &rw->writer; });
    ASSERT_NE(nullptr, w);
    LogCapture log;
    // An arbitrary start value, like the 9 of unacked below: finding it again proves that a
    // refused call leaves the caller's output alone.
    uint32_t count = 7;
    EXPECT_EQ(PRES_RETCODE_ERROR, PRESWriter_getSessionSampleCount(w, &count, 0, worker));
    EXPECT_EQ(7u, count);
    int acknowledged = 5;
    const PRESOriginalWriterInfo identity = {w->guid, {0, 1}};
    EXPECT_EQ(PRES_RETCODE_ERROR, PRESWriter_isSampleAppAck(w, &acknowledged, &identity, worker));
    int32_t reason = 0;
    int32_t unacked = 9;
    EXPECT_EQ(0, PRESPsWriter_getUnackedCount(w, &reason, &unacked, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(9, unacked);
    EXPECT_EQ(0, PRESPsWriter_assertLiveliness(w, nullptr, worker));
    EXPECT_TRUE(log.contains("already destroyed")) << log.text();

    /* the durable subscription information passes the state check of a
     * created writer; this one's history is made only by enabling */
    LogCapture durable;
    void *info = nullptr;
    // Fails as well, but further on: the message is about the missing writer history, not about
    // the state.
    EXPECT_EQ(0, PRESPsWriter_getDurableSubscriptionInfo(w, &info, "s", worker));
    EXPECT_EQ(0, PRESPsWriter_setDurableSubscriptionInfo(w, &info, worker));
    EXPECT_FALSE(durable.contains("already destroyed")) << durable.text();
    EXPECT_TRUE(durable.contains("writer history")) << durable.text();
    /* a writer being destroyed is refused by all */
    withWriter(created, [](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    // A capture of its own, since the earlier refusals logged the same text.
    LogCapture destroyed;
    EXPECT_EQ(0, PRESPsWriter_getDurableSubscriptionInfo(w, &info, "s", worker));
    EXPECT_TRUE(destroyed.contains("already destroyed")) << destroyed.text();
    // Put back so that the teardown does not meet a writer marked as being destroyed.
    withWriter(created, [](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_CREATED; });
}

TEST_F(PsWriterQueriesTest, CountsFollowTheReadersAcknowledgments)
{
    startSubscription();
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *acked = writerOf(0x00000102, true, PRES_LIVELINESS_KIND_AUTOMATIC);
    PRESPsWriter *silent = writerOf(0x00000202, true, PRES_LIVELINESS_KIND_AUTOMATIC);
    ASSERT_NE(nullptr, acked);
    ASSERT_NE(nullptr, silent);
    Received r1, r2;
    match(acked, true, &r1);
    match(silent, true, &r2);
    ASSERT_FALSE(HasFatalFailure());
    /* the second writer's reader goes away on the reader side: it never
     * acknowledges, and the writer still counts it */
    readers[1].service->destroyReader(readers[1].service, readers[1].oid, worker);
    // The entry just destroyed is the last one, as the two matches were made in order; dropping it
    // keeps the list to readers that still exist.
    readers.pop_back();
    settle();
    for (uint32_t v = 1; v <= 3; ++v) {
        ASSERT_EQ(1, write(acked, v));
        ASSERT_EQ(1, write(silent, v));
    }
    int32_t unacked = -1;
    // Acknowledgments arrive from other threads, so the count is polled until the query succeeds
    // and gives 0 together.
    ASSERT_TRUE(eventually([&] {
        return PRESPsWriter_getUnackedCount(acked, nullptr, &unacked, worker) == 1 && unacked == 0;
    })) << unacked;
    // One past the last written number: samples 1 to 3 are acknowledged.
    EXPECT_EQ(4, firstUnacknowledged(acked));
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_getUnackedCount(silent, &reason, &unacked, worker));
    // Needs no polling, because with its reader gone nothing can lower the count.
    EXPECT_EQ(3, unacked);
    EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* set on entry, kept on success */

    /* a volatile writer lets go of what every reader acknowledged */
    const struct {
        PRESPsWriter *writer;
        uint32_t kept;
    } sessionCounts[] = {{acked, 0u}, {silent, 3u}};
    for (const auto &c : sessionCounts) {
        uint32_t count = 99;
        ASSERT_EQ(PRES_RETCODE_OK, PRESWriter_getSessionSampleCount(c.writer, &count, 0, worker));
        EXPECT_EQ(c.kept, count);
    }
    /* the history's answer for a written sample of a writer without
     * application acknowledgment */
    int acknowledged = -1;
    const PRESOriginalWriterInfo identity = {acked->guid, {0, 1}};
    LogCapture log;
    // Both outcomes are accepted, but each must be consistent: success gives 0 or 1, an error is
    // logged and leaves the -1 in place.
    const int rc = PRESWriter_isSampleAppAck(acked, &acknowledged, &identity, worker);
    if (rc == PRES_RETCODE_OK) {
        EXPECT_TRUE(acknowledged == 0 || acknowledged == 1);
    } else {
        EXPECT_EQ(PRES_RETCODE_ERROR, rc);
        EXPECT_TRUE(log.contains("isSampleAppAck")) << log.text();
        EXPECT_EQ(-1, acknowledged);
    }
}

/* A session the writer has is counted (a write goes to each); one
 * outside its sessions is refused, the count left as it was. */
TEST_F(PsWriterQueriesTest, SessionSampleCountRefusesASessionTheWriterHasNot)
{
    const struct {
        uint32_t oid;
        int32_t channels; /* 0: one session */
        int32_t sessions;
    } writers[] = {{0x00000a02, 0, 1}, {0x00000b02, 2, 2}};
    for (const auto &wc : writers) {
        PRESPsWriter *w = writerOf(wc.oid, false, PRES_LIVELINESS_KIND_AUTOMATIC, wc.channels);
        ASSERT_NE(nullptr, w) << wc.sessions;
        ASSERT_EQ(1, write(w, 1)) << wc.sessions;
        // Takes both edges of the valid range and values beyond them. For two sessions, 0 and 1
        // are counted while -1, 2 and 1000 are refused; for one session, 0 comes up twice.
        for (const int32_t session : {-1, 0, wc.sessions - 1, wc.sessions, 1000}) {
            const bool has = session >= 0 && session < wc.sessions;
            uint32_t count = 99;
            LogCapture log;
            EXPECT_EQ(has ? PRES_RETCODE_OK : PRES_RETCODE_ERROR,
                      PRESWriter_getSessionSampleCount(w, &count, session, worker))
                << wc.sessions << " sessions, session " << session;
            // No reader is matched here, yet the single write counts as 1 in each session.
            EXPECT_EQ(has ? 1u : 99u, count) << wc.sessions << " sessions, session " << session;
        }
    }
}

TEST_F(PsWriterQueriesTest, LocatorListsHoldCopiesInOrder)
{
    PRESPsWriter *w = writerOf(0x00000102, false, PRES_LIVELINESS_KIND_AUTOMATIC);
    ASSERT_NE(nullptr, w);
    JIXNetioLocator given[5];
    // Clears the whole array, padding included, since the locators are compared bytewise below.
    std::memset(given, 0, sizeof given);
    for (int i = 0; i < 5; ++i) {
        given[i].kind = 1;
        // Address and port differ for each entry, so swapped or repeated nodes would fail the
        // comparison.
        given[i].address[15] = static_cast<uint8_t>(i + 1);
        given[i].port = 7400u + static_cast<uint32_t>(i);
    }
    for (int32_t count : {0, 1, 5}) {
        SCOPED_TRACE(count);
        PRESPsWriterLocatorList *list = PRESPsWriter_getLocatorList(w, given, count, worker);
        ASSERT_NE(nullptr, list) << "an empty list is a list";
        EXPECT_EQ(count, REDAInlineList_getSize(&list->list));
        int i = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != nullptr;
             n = REDAInlineListNode_getNext(n), ++i) {
            // The cast relies on the list node being at the start of the locator node.
            const auto *node = reinterpret_cast<const PRESPsWriterLocatorNode *>(n);
            EXPECT_EQ(0, std::memcmp(&given[i], &node->locator, sizeof given[i])) << i;
        }
        EXPECT_EQ(count, i);
        PRESPsWriter_returnLocatorList(w, list, worker);
    }
    /* a heap failure part way gives back what was taken */
    for (jixtest::AllocationFailureSweep sweep("locator list", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture quiet;
        jixtest::AreaEntries held(worker);
        // Armed around the one call only, so that the test's own allocations, such as those of its
        // messages, are not made to fail.
        sweep.arm();
        PRESPsWriterLocatorList *list = PRESPsWriter_getLocatorList(w, given, 5, worker);
        sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (list == nullptr) {
            EXPECT_TRUE(quiet.contains("locator")) << quiet.text();
            continue;
        }
        // A list that does come back must be complete; a shortened one is not an accepted answer
        // to a failed allocation.
        EXPECT_EQ(5, REDAInlineList_getSize(&list->list));
        PRESPsWriter_returnLocatorList(w, list, worker);
    }
}

}  // namespace

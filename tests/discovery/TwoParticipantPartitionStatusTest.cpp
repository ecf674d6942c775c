/* The matched and liveliness statuses of a pair that partition changes
 * unmatch and match again, between two participants that discover each
 * other over UDP on 127.0.0.1 (TwoParticipantEndpointDiscoveryFixture.h):
 * counts, change counts, peaks and last handles on both sides, with and
 * without clearing reads, and the status changes they leave. */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceGroupChange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

/* The lossless exchange; a's publisher in "P1,Q", b's subscriber in "P1",
 * so the pair matches until a change moves one of them away. */
class TwoParticipantPartitionStatus : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *side, int index) override
    {
        side->partition = index == 0 ? "P1,Q" : "P1";
    }

    void setUpPair(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        writerGuid = prefixOf(a->participant);
        writerGuid.objectId = kWriterOid;
        readerGuid = prefixOf(b->participant);
        readerGuid.objectId = kReaderOid;
    }

    /* Waits until both sides see the pair matched (or not), then lets
     * both event threads finish what the change posted. */
    void expectMatched(bool matched, LogCapture &log)
    {
        EXPECT_TRUE(within(patience, [&] {
            return matchedWith(a, kWriterOid, b, kReaderOid) == matched &&
                   matchedWith(b, kReaderOid, a, kWriterOid) == matched;
        })) << matched << " " << log.text();
        a->settleEvents();
        b->settleEvents();
    }

    PRESMatchStatus writerMatched(int clear)
    {
        PRESMatchStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getPublicationMatchStatus(w(), &s, clear, a->worker));
        return s;
    }
    PRESMatchStatus readerMatched(int clear)
    {
        PRESMatchStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getSubscriptionMatchStatus(r(), &s, clear, b->worker));
        return s;
    }
    PRESLivelinessChangedStatus readerLiveliness(int clear)
    {
        PRESLivelinessChangedStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getLivelinessChangedStatus(r(), &s, clear, b->worker));
        return s;
    }
    PRESReliableReaderActivityChangedStatus writerActivity(int clear)
    {
        PRESReliableReaderActivityChangedStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getLivelinessChangedStatus(w(), &s, clear, a->worker));
        return s;
    }

    /* The handle the statuses keep of guid. */
    static std::string handleOf(const MIGRtpsGuid &guid)
    {
        PRESInstanceHandle h;
        PRESInstanceHandle_fromGuid(&h, &guid);
        return text(h);
    }
    static std::string text(const PRESInstanceHandle &h)
    {
        return jixtest::hex(h.keyHash, sizeof h.keyHash) + "/" + std::to_string(h.length) + "/" +
               std::to_string(h.isValid);
    }
    /* total, total change, current, peak, current change */
    static std::string counts(const PRESMatchStatus &m)
    {
        return std::to_string(m.totalCount) + " " + std::to_string(m.totalCountChange) + " " +
               std::to_string(m.currentCount) + " " + std::to_string(m.currentCountPeak) + " " +
               std::to_string(m.currentCountChange);
    }
    /* alive, not alive, alive change, not alive change */
    static std::string counts(const PRESLivelinessChangedStatus &l)
    {
        return std::to_string(l.aliveCount) + " " + std::to_string(l.notAliveCount) + " " +
               std::to_string(l.aliveCountChange) + " " + std::to_string(l.notAliveCountChange);
    }
    static std::string counts(const PRESReliableReaderActivityChangedStatus &l)
    {
        return std::to_string(l.activeCount) + " " + std::to_string(l.inactiveCount) + " " +
               std::to_string(l.activeCountChange) + " " + std::to_string(l.inactiveCountChange);
    }

    PRESPsWriter *w() const { return reinterpret_cast<PRESPsWriter *>(writer); }
    PRESPsReader *r() const { return reinterpret_cast<PRESPsReader *>(reader); }

    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    MIGRtpsGuid writerGuid = {0, 0, 0, 0};
    MIGRtpsGuid readerGuid = {0, 0, 0, 0};
};

/* No listener anywhere: each step's change stays in the change counts
 * until a clearing read. The steps move the subscriber's partition away
 * and back (and then the publisher's), each unmatching or matching the
 * pair on both sides; after each, the matched and liveliness statuses of
 * writer and reader read the counts that the matches up to then add up
 * to, the last handle names the other side's endpoint, and the status
 * changes report the statuses whose change counts are not 0. A clearing
 * read at a step starts the change counts from 0 for the next. */
TEST_F(TwoParticipantPartitionStatus, CountsFollowEachUnmatchAndRematch)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(setUpPair(log));
    const struct {
        const char *publisher;  /* nullptr: unchanged */
        const char *subscriber; /* nullptr: unchanged */
        bool matched;
        const char *matchedCounts;  /* both sides' matched status */
        const char *aliveCounts;    /* the reader's liveliness, the writer's activity */
        bool clearAfter;            /* a clearing read of all four after the step */
    } steps[] = {
        {nullptr, nullptr, true, "1 1 1 1 1", "1 0 1 0", false},
        {nullptr, "Y", false, "1 1 0 1 0", "0 0 0 0", false},
        {nullptr, "P1", true, "2 2 1 1 1", "1 0 1 0", true},
        {nullptr, "Z", false, "2 0 0 1 -1", "0 0 -1 0", true},
        {"Z", nullptr, true, "3 1 1 1 1", "1 0 1 0", false},
        {"Q", nullptr, false, "3 1 0 1 0", "0 0 0 0", false},
        {"Q,Z", nullptr, true, "4 2 1 1 1", "1 0 1 0", false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.publisher ? step.publisher : "-") + " / " +
                     (step.subscriber ? step.subscriber : "-"));
        if (step.publisher != nullptr) {
            ASSERT_NO_FATAL_FAILURE(setPartition(a, a->publisher, step.publisher, log));
        }
        if (step.subscriber != nullptr) {
            ASSERT_NO_FATAL_FAILURE(setPartition(b, b->subscriber, step.subscriber, log));
        }
        ASSERT_NO_FATAL_FAILURE(expectMatched(step.matched, log));
        const PRESMatchStatus wm = writerMatched(0);
        const PRESMatchStatus rm = readerMatched(0);
        const PRESLivelinessChangedStatus rl = readerLiveliness(0);
        const PRESReliableReaderActivityChangedStatus wa = writerActivity(0);
        EXPECT_EQ(step.matchedCounts, counts(wm)) << "writer's publication matched";
        EXPECT_EQ(step.matchedCounts, counts(rm)) << "reader's subscription matched";
        EXPECT_EQ(step.aliveCounts, counts(rl)) << "reader's liveliness changed";
        EXPECT_EQ(step.aliveCounts, counts(wa)) << "writer's reliable reader activity";
        EXPECT_EQ(handleOf(readerGuid), text(wm.lastHandle));
        EXPECT_EQ(handleOf(writerGuid), text(rm.lastHandle));
        EXPECT_EQ(handleOf(writerGuid), text(rl.lastPublicationHandle));
        EXPECT_EQ(handleOf(readerGuid), text(wa.lastInstanceHandle));
        /* the status changes follow the change counts */
        const bool matchedChanged = wm.totalCountChange != 0 || wm.currentCountChange != 0;
        const bool aliveChanged = rl.aliveCountChange != 0 || rl.notAliveCountChange != 0;
        const PRESStatusMask readerChanges = PRESPsReader_getStatusChange(r(), b->worker);
        const PRESStatusMask writerChanges = PRESPsWriter_getStatusChange(w(), a->worker);
        EXPECT_EQ(matchedChanged, (readerChanges & PRES_STATUS_SUBSCRIPTION_MATCHED) != 0);
        EXPECT_EQ(matchedChanged, (writerChanges & PRES_STATUS_PUBLICATION_MATCHED) != 0);
        EXPECT_EQ(aliveChanged, (readerChanges & PRES_STATUS_LIVELINESS_CHANGED) != 0);
        EXPECT_EQ(aliveChanged,
                  (writerChanges & PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED) != 0);
        if (!step.clearAfter) continue;
        writerMatched(1);
        readerMatched(1);
        readerLiveliness(1);
        writerActivity(1);
        /* cleared: the totals and the peak stay, the changes are 0 */
        const PRESMatchStatus after = writerMatched(0);
        EXPECT_EQ(wm.totalCount, after.totalCount);
        EXPECT_EQ(wm.currentCountPeak, after.currentCountPeak);
        EXPECT_EQ(0, after.totalCountChange);
        EXPECT_EQ(0, after.currentCountChange);
        EXPECT_EQ(0u, PRESPsReader_getStatusChange(r(), b->worker) &
                          (PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED));
        EXPECT_EQ(0u, PRESPsWriter_getStatusChange(w(), a->worker) &
                          (PRES_STATUS_PUBLICATION_MATCHED |
                           PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED));
    }
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* A pair whose durability does not match (the reader asks for transient
 * local, the writer offers volatile) is refused once, when it is first
 * linked: each side's incompatible QoS status counts 1 for durability.
 * Partition changes on either side that move the pair's partitions apart
 * and together again re-judge a pair that never matched; it stays
 * unmatched and is not counted again, and the statuses keep their
 * totals and last policy. */
TEST_F(TwoParticipantPartitionStatus, ARefusedPairIsCountedOnceAcrossPartitionChanges)
{
    LogCapture log;
    a->adjustWriter = [](PRESPsServiceWriterProperty *p) { p->durability.kind = 0; };
    b->adjustReader = [](PRESPsServiceReaderProperty *p) { p->durability.kind = 1; };
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    writer = a->makeEndpoint(kWriterOid);
    reader = b->makeEndpoint(kReaderOid);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    writerGuid = prefixOf(a->participant);
    writerGuid.objectId = kWriterOid;
    readerGuid = prefixOf(b->participant);
    readerGuid.objectId = kReaderOid;
    auto offered = [&] {
        PRESIncompatibleQosStatus s = {};
        EXPECT_EQ(1, PRESPsWriter_getOfferedIncompatibleQosStatus(w(), &s, 0, a->worker));
        return s;
    };
    auto requested = [&] {
        PRESIncompatibleQosStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getRequestedIncompatibleQosStatus(r(), &s, 0, b->worker));
        return s;
    };
    ASSERT_TRUE(within(patience, [&] {
        return offered().totalCount > 0 && requested().totalCount > 0;
    })) << log.text();
    /* the durability count among the policy counts */
    auto durabilityCount = [](const PRESIncompatibleQosStatus &s) {
        for (const PRESQosPolicyCount &c : s.policies) {
            if (c.policyId == PRES_QOS_POLICY_ID_DURABILITY) return c.count;
        }
        return 0;
    };
    const struct {
        const char *publisher;
        const char *subscriber;
    } steps[] = {
        {nullptr, nullptr}, {nullptr, "Y"}, {nullptr, "P1"}, {"Z", nullptr}, {"P1,Q", nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.publisher ? step.publisher : "-") + " / " +
                     (step.subscriber ? step.subscriber : "-"));
        if (step.publisher != nullptr) {
            ASSERT_NO_FATAL_FAILURE(setPartition(a, a->publisher, step.publisher, log));
            EXPECT_TRUE(within(patience, [&] {
                const Side::Described d = b->describedRemote(writerGuid, true);
                return d.present && d.partition == step.publisher;
            }));
        }
        if (step.subscriber != nullptr) {
            ASSERT_NO_FATAL_FAILURE(setPartition(b, b->subscriber, step.subscriber, log));
            EXPECT_TRUE(within(patience, [&] {
                const Side::Described d = a->describedRemote(readerGuid, false);
                return d.present && d.partition == step.subscriber;
            }));
        }
        a->settleEvents();
        b->settleEvents();
        EXPECT_FALSE(matchedWith(a, kWriterOid, b, kReaderOid));
        EXPECT_FALSE(matchedWith(b, kReaderOid, a, kWriterOid));
        for (const PRESIncompatibleQosStatus &s : {offered(), requested()}) {
            EXPECT_EQ(1, s.totalCount);
            EXPECT_EQ(1, s.totalCountChange);
            EXPECT_EQ(PRES_QOS_POLICY_ID_DURABILITY, s.lastPolicyId);
            EXPECT_EQ(1, durabilityCount(s));
        }
        EXPECT_EQ(0, writerMatched(0).totalCount);
        EXPECT_EQ(0, readerMatched(0).totalCount);
    }
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* What the listeners of the listener test were called with, in order. */
struct Heard {
    std::mutex mutex;
    std::vector<std::string> calls; /* "<who> <status> <counts>" */
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(line);
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
};
Heard *g_heard = nullptr; /* the running test's; the service copies its listener */

std::string matchedText(const PRESMatchStatus *m)
{
    return std::to_string(m->totalCount) + " " + std::to_string(m->totalCountChange) + " " +
           std::to_string(m->currentCount) + " " + std::to_string(m->currentCountPeak) + " " +
           std::to_string(m->currentCountChange);
}

template <const char *Who>
void heardSubscriptionMatched(PRESPsReaderListener *, PRESPsReader *, const PRESMatchStatus *m,
                              REDAWorker *)
{
    g_heard->add(std::string(Who) + " subscription matched " + matchedText(m));
}
template <const char *Who>
void heardLiveliness(PRESPsReaderListener *, PRESPsReader *, const PRESLivelinessChangedStatus *l,
                     REDAWorker *)
{
    g_heard->add(std::string(Who) + " liveliness " + std::to_string(l->aliveCount));
}
template <const char *Who>
void heardPublicationMatched(PRESPsWriterListener *, PRESPsWriter *, const PRESMatchStatus *m,
                             REDAWorker *)
{
    g_heard->add(std::string(Who) + " publication matched " + matchedText(m));
}
template <const char *Who>
void heardActivity(PRESPsWriterListener *, PRESPsWriter *,
                   const PRESReliableReaderActivityChangedStatus *l, REDAWorker *)
{
    g_heard->add(std::string(Who) + " activity " + std::to_string(l->activeCount));
}
constexpr char kReaderLevel[] = "reader";
constexpr char kSubscriberLevel[] = "subscriber";
constexpr char kParticipantLevel[] = "participant";

/* Listeners at each level, each status taken by the first level whose
 * mask has it:
 * - subscription matched: the reader's mask lacks it, the subscriber's
 *   has it: the subscriber's listener takes every change (the one pending
 *   when it is set, then each unmatch and rematch), with the change it
 *   is told, and the reader's status keeps no change;
 * - liveliness changed: the reader's mask has it without a listener:
 *   nobody is called (not the subscriber's, not the participant's), and
 *   the change stays in the status and its status changes;
 * - publication matched: neither the writer nor its publisher asks for
 *   it; the participant's listener takes it;
 * - reliable reader activity: no level asks for it; it stays.
 * The participant's reader slots are never called. */
TEST_F(TwoParticipantPartitionStatus, EachChangeGoesToTheFirstLevelWhoseMaskHasIt)
{
    LogCapture log;
    Heard heard;
    g_heard = &heard;
    ASSERT_NO_FATAL_FAILURE(setUpPair(log));
    PRESPsServiceListener participant = {};
    participant.readerSection.readerListener.onSubscriptionMatched =
        heardSubscriptionMatched<kParticipantLevel>;
    participant.readerSection.readerListener.onLivelinessChanged =
        heardLiveliness<kParticipantLevel>;
    participant.writerSection.onPublicationMatched = heardPublicationMatched<kParticipantLevel>;
    participant.writerSection.onReliableReaderActivityChanged = heardActivity<kParticipantLevel>;
    PRESPsReaderGroupListener subscriber = {};
    subscriber.readerListener.onSubscriptionMatched = heardSubscriptionMatched<kSubscriberLevel>;
    subscriber.readerListener.onLivelinessChanged = heardLiveliness<kSubscriberLevel>;
    const PRESStatusMask participantMask =
        PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED |
        PRES_STATUS_PUBLICATION_MATCHED;
    /* the endpoint's and the group's levels first: the notification each
     * setting posts hands what is pending to the levels as they are when
     * it runs on the event thread */
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(&b->service->base, &reason, reader, nullptr,
                                                        PRES_STATUS_LIVELINESS_CHANGED,
                                                        b->worker))
        << reason;
    ASSERT_EQ(1, PRESPsService_setGroupListener(&b->service->base, &reason, b->subscriber,
                                                &subscriber,
                                                PRES_STATUS_SUBSCRIPTION_MATCHED |
                                                    PRES_STATUS_LIVELINESS_CHANGED,
                                                b->worker))
        << reason;
    ASSERT_TRUE(PRESPsService_setServiceListener(a->service, &participant, participantMask));
    ASSERT_TRUE(PRESPsService_setServiceListener(b->service, &participant, participantMask));
    const std::vector<std::string> atMatch = {"participant publication matched 1 1 1 1 1",
                                              "subscriber subscription matched 1 1 1 1 1"};
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_TRUE(within(patience, [&] { return heard.taken().size() >= atMatch.size(); }));
    a->settleEvents();
    b->settleEvents();
    EXPECT_EQ(atMatch, sorted(heard.taken()));
    const struct {
        const char *subscriber;
        bool matched;
        const char *told; /* the counts both matched listeners are told */
    } steps[] = {{"Y", false, "1 0 0 1 -1"}, {"P1", true, "2 1 1 1 1"}};
    std::vector<std::string> expected = sorted(heard.taken());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.subscriber);
        const size_t before = heard.taken().size();
        ASSERT_NO_FATAL_FAILURE(setPartition(b, b->subscriber, step.subscriber, log));
        ASSERT_NO_FATAL_FAILURE(expectMatched(step.matched, log));
        EXPECT_TRUE(within(patience, [&] { return heard.taken().size() >= before + 2; }));
        a->settleEvents();
        b->settleEvents();
        const std::vector<std::string> all = heard.taken();
        const std::vector<std::string> now(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(sorted({std::string("participant publication matched ") + step.told,
                          std::string("subscriber subscription matched ") + step.told}),
                  sorted(now));
    }
    /* taken: no change left */
    EXPECT_EQ("2 0 1 1 0", counts(writerMatched(0)));
    EXPECT_EQ("2 0 1 1 0", counts(readerMatched(0)));
    /* not taken: the changes stay, and show */
    EXPECT_EQ("1 0 1 0", counts(readerLiveliness(0)));
    EXPECT_EQ("1 0 1 0", counts(writerActivity(0)));
    EXPECT_EQ(PRES_STATUS_LIVELINESS_CHANGED,
              PRESPsReader_getStatusChange(r(), b->worker) &
                  (PRES_STATUS_LIVELINESS_CHANGED | PRES_STATUS_SUBSCRIPTION_MATCHED));
    EXPECT_EQ(PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
              PRESPsWriter_getStatusChange(w(), a->worker) &
                  (PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED | PRES_STATUS_PUBLICATION_MATCHED));
    /* the listeners go before the sides do */
    ASSERT_TRUE(PRESPsService_setServiceListener(a->service, nullptr, 0));
    ASSERT_TRUE(PRESPsService_setServiceListener(b->service, nullptr, 0));
    ASSERT_EQ(1, PRESPsService_setGroupListener(&b->service->base, &reason, b->subscriber, nullptr,
                                                0, b->worker));
    a->settleEvents();
    b->settleEvents();
    g_heard = nullptr;
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* A matched pair made incompatible by the writer's deadline (offered
 * longer than the reader's requested 2 s) and compatible again: each
 * unmatch counts one refusal for the deadline on both sides, with the
 * matched statuses going down and up again; a change that leaves the
 * refused pair refused counts nothing more. */
TEST_F(TwoParticipantPartitionStatus, AMatchedPairRefusedByAChangeCountsOnceEachTime)
{
    LogCapture log;
    a->adjustWriter = [](PRESPsServiceWriterProperty *p) { p->deadline = {1, 0}; };
    b->adjustReader = [](PRESPsServiceReaderProperty *p) { p->deadline = {2, 0}; };
    ASSERT_NO_FATAL_FAILURE(setUpPair(log));
    auto setDeadline = [&](int32_t seconds) {
        PRESPsServiceWriterProperty p = Side::writerProperty(1);
        a->describeEndpoint(&p);
        a->adjustWriter(&p);
        p.unicastLocators.derived = 0;
        p.unicastLocators.locators.count = 1;
        p.unicastLocators.locators.locators[0] = linkwriter::socketLocator(a->endpointPort);
        p.deadline = {seconds, 0};
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setLocalEndpointProperty(a->service, &reason, writer, &p,
                                                            a->worker))
            << reason << " " << log.text();
    };
    auto incompatible = [&](bool ofWriter) {
        PRESIncompatibleQosStatus s = {};
        EXPECT_EQ(1, ofWriter ? PRESPsWriter_getOfferedIncompatibleQosStatus(w(), &s, 0, a->worker)
                              : PRESPsReader_getRequestedIncompatibleQosStatus(r(), &s, 0,
                                                                               b->worker));
        int32_t deadlineCount = 0;
        for (const PRESQosPolicyCount &c : s.policies) {
            if (c.policyId == PRES_QOS_POLICY_ID_DEADLINE) deadlineCount = c.count;
        }
        return std::to_string(s.totalCount) + " " + std::to_string(s.totalCountChange) + " " +
               std::to_string(s.lastPolicyId) + " " + std::to_string(deadlineCount);
    };
    const struct {
        int32_t seconds;
        bool matched;
        const char *refused; /* total, change, last policy, deadline count */
        const char *matchedCounts;
    } steps[] = {
        {3, false, "1 1 4 1", "1 1 0 1 0"}, {1, true, "1 1 4 1", "2 2 1 1 1"},
        {5, false, "2 2 4 2", "2 2 0 1 0"}, {4, false, "2 2 4 2", "2 2 0 1 0"},
        {2, true, "2 2 4 2", "3 3 1 1 1"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.seconds);
        const int32_t serial = b->remoteSerial(writerGuid, true);
        ASSERT_NO_FATAL_FAILURE(setDeadline(step.seconds));
        /* the change arrived at the reader's side */
        EXPECT_TRUE(within(patience, [&] { return b->remoteSerial(writerGuid, true) > serial; }))
            << log.text();
        a->settleEvents();
        b->settleEvents();
        EXPECT_TRUE(within(patience, [&] {
            return incompatible(true) == step.refused && incompatible(false) == step.refused &&
                   counts(readerMatched(0)) == step.matchedCounts;
        }));
        ASSERT_NO_FATAL_FAILURE(expectMatched(step.matched, log));
        EXPECT_EQ(step.refused, incompatible(true)) << "offered";
        EXPECT_EQ(step.refused, incompatible(false)) << "requested";
        EXPECT_EQ(step.matchedCounts, counts(writerMatched(0)));
        EXPECT_EQ(step.matchedCounts, counts(readerMatched(0)));
    }
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

}  // namespace

/* The availability timeouts and the retry of committal, the handlers
 * called with chosen times: a subscriber's shared virtual writer list whose
 * waiting virtual writers and samples the test links into its timeout
 * lists (as the list does when they start waiting), the retry event of a
 * keyless reader and of a topic query that is gone, and the timers the
 * service's queue listener posts. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "PsReaderReadFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class ReaderTimersTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        service->enabled = 1; /* the handlers run only for an enabled service */
        list = PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        list->property.availability.maxEndpointAvailabilityWaitingTime = {2, 0};
        list->property.availability.maxDataAvailabilityWaitingTime = {1, 0};
        group->virtualWriterList = list;
    }
    void TearDown() override
    {
        if (group != nullptr) group->virtualWriterList = nullptr;
        PRESReaderQueueVirtualWriterList_delete(list);
        if (service != nullptr) service->enabled = 0;
        psread::ReaderReadFixture::TearDown();
    }

    /* A virtual writer waiting in the endpoint list since start. */
    PRESReaderQueueVirtualWriter *waitingWriter(uint32_t oid, JIXNtpTime start)
    {
        const MIGRtpsGuid g = {7, 7, 7, oid};
        PRESReaderQueueVirtualWriter *w =
            PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, nullptr, nullptr, &g, 0);
        if (w == nullptr) return nullptr;
        w->requiredGroupsReady = 0;
        w->initialDataWaitOver = 0;
        w->endpointAvailabilityTimerStart = start;
        REDAInlineList_addNodeToBackEA(&list->endpointAvailabilityList, &w->endpointAvailabilityNode);
        return w;
    }

    PRESPsServiceAvailabilityEventStorage storage(int64_t timeoutKind) const
    {
        PRESPsServiceAvailabilityEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.reference = group->group.selfWR;
        s.entityClass = PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER;
        s.keyed = 0;
        s.timeoutKind = timeoutKind;
        return s;
    }

    int run(int (*handler)(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *,
                           const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *, const void *,
                           REDAWorker *),
            const void *s, JIXNtpTime now, JIXNtpTime *newTime)
    {
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime snooze = {9, 9};
        *newTime = {0, 0};
        return handler(&service->eventListeners.endpointAvailabilityTimeout.listener, newTime,
                       &snooze, &now, &zero, &zero, s, worker);
    }

    PRESReaderQueueVirtualWriterList *list = nullptr;
};

/* Two virtual writers whose endpoint availability expired together: the
 * first run commits one and answers the second one's deadline, already
 * past, so the rerun at once commits the second and ends the event. */
TEST_F(ReaderTimersTest, TwoVirtualWritersExpiringTogether)
{
    PRESReaderQueueVirtualWriter *a = waitingWriter(1, {10, 0});
    PRESReaderQueueVirtualWriter *b = waitingWriter(2, {10, 0});
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    const PRESPsServiceAvailabilityEventStorage s = storage(1);
    JIXNtpTime next;
    EXPECT_EQ(1, run(PRESPsService_onEndpointAvailabilityTimeoutListener, &s, {11, 0}, &next));
    EXPECT_EQ(12, next.sec) << "still waiting: a's deadline";
    EXPECT_EQ(0, a->requiredGroupsReady);
    EXPECT_EQ(1, run(PRESPsService_onEndpointAvailabilityTimeoutListener, &s, {12, 0}, &next));
    EXPECT_EQ(1, a->requiredGroupsReady);
    EXPECT_EQ(1, a->initialDataWaitOver);
    EXPECT_EQ(0, b->requiredGroupsReady) << "one per run";
    EXPECT_EQ(12, next.sec) << "b's deadline, already past: rerun at once";
    EXPECT_EQ(0, run(PRESPsService_onEndpointAvailabilityTimeoutListener, &s, {12, 0}, &next));
    EXPECT_EQ(1, b->requiredGroupsReady);
    EXPECT_EQ(nullptr,
              PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(list));
}

/* A virtual sample whose data availability expires while its virtual
 * writer still waits for its endpoints leaves the data list, committable
 * now, and nothing is committed; a later sample's deadline reschedules.
 * A deadline past the end of time saturates instead of wrapping. */
TEST_F(ReaderTimersTest, SampleExpiringBeforeItsWriter)
{
    PRESReaderQueueVirtualWriter *w = waitingWriter(1, {10, 0});
    ASSERT_NE(nullptr, w);
    PRESReaderQueueVirtualSample first, second;
    std::memset(&first, 0, sizeof first);
    std::memset(&second, 0, sizeof second);
    first.virtualWriter = second.virtualWriter = w;
    first.dataTimerStart = {10, 0};
    second.dataTimerStart = {0x7fffffff - 1, 0};
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityList, &first.dataAvailabilityNode);
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityList, &second.dataAvailabilityNode);
    const PRESPsServiceAvailabilityEventStorage s = storage(0);
    JIXNtpTime next;
    EXPECT_EQ(1, run(PRESPsService_onDataAvailabilityTimeoutListener, &s, {11, 0}, &next));
    EXPECT_EQ(1, first.committableNow);
    EXPECT_EQ(nullptr, first.dataAvailabilityNode.inlineList);
    EXPECT_EQ(0, second.committableNow);
    EXPECT_EQ(0, w->requiredGroupsReady) << "the writer still waits";
    EXPECT_EQ(0x7fffffff, next.sec) << "saturated, not wrapped";
    EXPECT_EQ(0xffffffffu, next.frac);
    REDAInlineList_removeNodeEA(&list->dataAvailabilityList, &second.dataAvailabilityNode);
    EXPECT_EQ(0, run(PRESPsService_onDataAvailabilityTimeoutListener, &s, {12, 0}, &next));
}

/* A subscriber being deleted drops the event without a message. */
TEST_F(ReaderTimersTest, SubscriberBeingDeletedDropsSilently)
{
    group->group.state = PRES_PS_ENTITY_STATE_DESTROYING;
    const PRESPsServiceAvailabilityEventStorage s = storage(1);
    JIXNtpTime next;
    LogCapture log;
    EXPECT_EQ(0, run(PRESPsService_onEndpointAvailabilityTimeoutListener, &s, {12, 0}, &next));
    EXPECT_EQ("", log.text());
    group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
}

/* The retry event: for a keyless reader nothing happens; a topic query
 * that is gone gives one warning. */
TEST_F(ReaderTimersTest, RetryKeylessAndGoneTopicQuery)
{
    group->virtualWriterList = nullptr; /* the reader's queue keeps its own */
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    group->virtualWriterList = list;
    ASSERT_NE(nullptr, rw);
    alignas(8) unsigned char s[64] = {};
    std::memcpy(s, &rw->reader.selfWR, sizeof rw->reader.selfWR);
    JIXNtpTime next;
    {
        LogCapture log;
        EXPECT_EQ(0, run(PRESPsService_onReaderRetryCommitEvent, s, {1, 0}, &next));
        EXPECT_EQ("", log.text());
    }
    PRESOctetGuid octets;
    const MIGRtpsGuid gone = {9, 9, 9, 0x5C1};
    PRESOctetGuid_from_mig_guid(&octets, &gone);
    std::memcpy(s + 16, octets.value, sizeof octets.value);
    LogCapture log;
    EXPECT_EQ(0, run(PRESPsService_onReaderRetryCommitEvent, s, {1, 0}, &next));
    EXPECT_TRUE(log.contains("TopicQuery already destroyed")) << log.text();
    EXPECT_EQ(1u, log.lines().size());
}

/* What the service's event generator was asked to post. */
struct RecordingGenerator {
    JIXEventGenerator base; /* first */
    struct Post {
        JIXNtpTime time;
        const JIXEventGeneratorListener *listener;
        PRESPsServiceAvailabilityEventStorage storage;
        int compareLength;
    };
    std::vector<Post> posts;
    bool refuse = false;
    RecordingGenerator()
    {
        base.postEvent = [](JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *,
                            const JIXEventGeneratorListener *listener, const void *storage,
                            int compareLength) -> int {
            auto *me = reinterpret_cast<RecordingGenerator *>(g);
            if (me->refuse) return 0;
            Post p;
            p.time = *time;
            p.listener = listener;
            std::memcpy(&p.storage, storage, sizeof p.storage);
            p.compareLength = compareLength;
            me->posts.push_back(p);
            return 1;
        };
    }
};

/* The listener the service gives its queues posts one timer per list, for
 * the entry at its head, due one timeout after now, and stamps the entry
 * with now; an entry behind the head posts nothing; a refused post fails
 * (the queue then ends the entry's wait itself). */
TEST_F(ReaderTimersTest, TheQueueListenerPostsTheHeadsTimers)
{
    RecordingGenerator generator;
    service->blocking.eventGenerator = &generator.base;
    const PRESReaderQueueListener &l = PRES_PS_SERVICE_READER_QUEUE_LISTENER;
    /* the subscriber's list (group scope), keyed readers */
    void *context[5] = {reinterpret_cast<void *>(uintptr_t{1}), service, &group->group.selfWR,
                        reinterpret_cast<void *>(uintptr_t{1}), &group->group.selfWR};
    JIXNtpTime before = {0, 0};
    ASSERT_TRUE(service->clock->getTime(service->clock, &before));
    PRESReaderQueueVirtualWriter *a = waitingWriter(1, {0, 0});
    PRESReaderQueueVirtualWriter *b = waitingWriter(2, {0, 0});
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, l.onLostRequiredMatchedEndpointGroups(&l, context, a));
    EXPECT_EQ(1, l.onLostRequiredMatchedEndpointGroups(&l, context, b)) << "behind the head";
    PRESReaderQueueVirtualSample vs;
    std::memset(&vs, 0, sizeof vs);
    vs.virtualWriter = a;
    REDAInlineList_addNodeToBackEA(&list->dataAvailabilityList, &vs.dataAvailabilityNode);
    EXPECT_EQ(1, l.onNewVirtualSample(&l, context, a, &vs));
    REDAInlineList_removeNodeEA(&list->endpointAvailabilityList, &b->endpointAvailabilityNode);
    REDAInlineList_addNodeToBackEA(&list->initialDataAvailabilityList, &b->endpointAvailabilityNode);
    EXPECT_EQ(1, l.onDiscoveredRequiredMatchedEndpointGroups(&l, context, b));
    ASSERT_EQ(3u, generator.posts.size());
    struct Want {
        const JIXEventGeneratorListener *listener;
        int32_t timeoutSec;
        int64_t kind;
        JIXNtpTime stamp;
    } const want[] = {
        {&service->eventListeners.endpointAvailabilityTimeout.listener, 2, 1,
         a->endpointAvailabilityTimerStart},
        {&service->eventListeners.dataAvailabilityTimeout.listener, 1, 0, vs.dataTimerStart},
        {&service->eventListeners.initialDataAvailabilityTimeout.listener, 1, 0,
         b->initialDataTimerStart},
    };
    for (size_t i = 0; i < 3; ++i) {
        const RecordingGenerator::Post &p = generator.posts[i];
        EXPECT_EQ(want[i].listener, p.listener) << i;
        EXPECT_EQ(16, p.compareLength) << i;
        EXPECT_EQ(0, std::memcmp(&p.storage.reference, &group->group.selfWR,
                                 sizeof p.storage.reference))
            << i;
        EXPECT_EQ(PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER, p.storage.entityClass) << i;
        EXPECT_EQ(1, p.storage.keyed) << i;
        EXPECT_EQ(want[i].kind, p.storage.timeoutKind) << i;
        EXPECT_GE(JIXNtpTime_compare(want[i].stamp, before), 0) << i << ": stamped with now";
        const JIXNtpTime due = JIXNtpTime_addSaturating(want[i].stamp, {want[i].timeoutSec, 0});
        EXPECT_EQ(0, JIXNtpTime_compare(due, p.time)) << i << ": one timeout after the stamp";
    }
    /* a refused post fails, logged */
    generator.refuse = true;
    REDAInlineList_removeNodeEA(&list->endpointAvailabilityList, &a->endpointAvailabilityNode);
    PRESReaderQueueVirtualWriter *c = waitingWriter(3, {0, 0});
    ASSERT_NE(nullptr, c);
    LogCapture log;
    EXPECT_EQ(0, l.onLostRequiredMatchedEndpointGroups(&l, context, c));
    EXPECT_TRUE(log.contains("!add event")) << log.text();
    REDAInlineList_removeNodeEA(&list->dataAvailabilityList, &vs.dataAvailabilityNode);
    service->blocking.eventGenerator = nullptr;
}

/* An entry that starts waiting behind the head of its list posts no
 * timer but is stamped with now all the same: the head's handler takes
 * the next entry's deadline from its stamp, so that entry waits its whole
 * timeout from when it began to wait, in each of the three lists. */
TEST_F(ReaderTimersTest, AnEntryBehindTheHeadWaitsFromItsOwnStart)
{
    RecordingGenerator generator;
    service->blocking.eventGenerator = &generator.base;
    const PRESReaderQueueListener &l = PRES_PS_SERVICE_READER_QUEUE_LISTENER;
    void *context[5] = {reinterpret_cast<void *>(uintptr_t{1}), service, &group->group.selfWR,
                        nullptr, &group->group.selfWR};
    JIXNtpTime before = {0, 0};
    ASSERT_TRUE(service->clock->getTime(service->clock, &before));
    enum Kind { ENDPOINT, INITIAL_DATA, DATA };
    struct Case {
        const char *name;
        Kind kind;
        int32_t timeoutSec;
    } const cases[] = {{"endpoint availability", ENDPOINT, 2},
                       {"initial data availability", INITIAL_DATA, 1},
                       {"data availability", DATA, 1}};
    uint32_t oid = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESReaderQueueVirtualWriter *head = waitingWriter(oid++, {0, 0});
        PRESReaderQueueVirtualWriter *behind = waitingWriter(oid++, {0, 0});
        ASSERT_NE(nullptr, head);
        ASSERT_NE(nullptr, behind);
        PRESReaderQueueVirtualSample samples[2];
        std::memset(samples, 0, sizeof samples);
        JIXNtpTime *headStart = &head->endpointAvailabilityTimerStart;
        JIXNtpTime *behindStart = &behind->endpointAvailabilityTimerStart;
        int64_t timeoutKind = 1;
        if (c.kind == ENDPOINT) {
            EXPECT_EQ(1, l.onLostRequiredMatchedEndpointGroups(&l, context, head));
            EXPECT_EQ(1, l.onLostRequiredMatchedEndpointGroups(&l, context, behind));
        } else if (c.kind == INITIAL_DATA) {
            timeoutKind = 0;
            for (PRESReaderQueueVirtualWriter *w : {head, behind}) {
                REDAInlineList_removeNodeEA(&list->endpointAvailabilityList,
                                            &w->endpointAvailabilityNode);
                REDAInlineList_addNodeToBackEA(&list->initialDataAvailabilityList,
                                               &w->endpointAvailabilityNode);
                w->requiredGroupsReady = 1;
                EXPECT_EQ(1, l.onDiscoveredRequiredMatchedEndpointGroups(&l, context, w));
            }
            headStart = &head->initialDataTimerStart;
            behindStart = &behind->initialDataTimerStart;
        } else {
            timeoutKind = 0;
            for (PRESReaderQueueVirtualSample &vs : samples) {
                vs.virtualWriter = head; /* still waiting for its endpoints */
                REDAInlineList_addNodeToBackEA(&list->dataAvailabilityList,
                                               &vs.dataAvailabilityNode);
                EXPECT_EQ(1, l.onNewVirtualSample(&l, context, head, &vs));
            }
            headStart = &samples[0].dataTimerStart;
            behindStart = &samples[1].dataTimerStart;
        }
        EXPECT_EQ(1u, generator.posts.size()) << "one timer, for the head";
        generator.posts.clear();
        EXPECT_GE(JIXNtpTime_compare(*behindStart, before), 0) << "stamped with now";
        /* the head's timer, the head having waited a second longer: its
         * wait is over, the other's is not */
        *headStart = JIXNtpTime_subtract(before, {1, 0});
        const JIXNtpTime due = JIXNtpTime_addSaturating(*headStart, {c.timeoutSec, 0});
        const JIXNtpTime behindDue = JIXNtpTime_addSaturating(before, {c.timeoutSec, 0});
        const PRESPsServiceAvailabilityEventStorage s = storage(timeoutKind);
        auto *handler = c.kind == DATA ? PRESPsService_onDataAvailabilityTimeoutListener
                                       : PRESPsService_onVirtualWriterAvailabilityTimeoutListener;
        JIXNtpTime next;
        EXPECT_EQ(1, run(handler, &s, due, &next));
        EXPECT_GE(JIXNtpTime_compare(next, behindDue), 0) << "the other entry's own deadline";
        /* the event run again at once (a deadline already past) commits
         * nothing: the other entry still waits */
        EXPECT_EQ(1, run(handler, &s, due, &next));
        if (c.kind == DATA) {
            EXPECT_EQ(1, samples[0].committableNow);
            EXPECT_EQ(0, samples[1].committableNow);
            REDAInlineList_removeNodeEA(&list->dataAvailabilityList,
                                        &samples[1].dataAvailabilityNode);
            REDAInlineList_removeNodeEA(&list->endpointAvailabilityList,
                                        &head->endpointAvailabilityNode);
            REDAInlineList_removeNodeEA(&list->endpointAvailabilityList,
                                        &behind->endpointAvailabilityNode);
        } else {
            EXPECT_EQ(1, head->initialDataWaitOver);
            EXPECT_EQ(0, behind->initialDataWaitOver);
            REDAInlineList *waiting = c.kind == ENDPOINT ? &list->endpointAvailabilityList
                                                         : &list->initialDataAvailabilityList;
            REDAInlineList_removeNodeEA(waiting, &behind->endpointAvailabilityNode);
        }
    }
    service->blocking.eventGenerator = nullptr;
}

}  // namespace

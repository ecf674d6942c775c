/* TwoParticipantThreadsFixture: the two-participant fixture for tests that
 * run application threads of their own, which record the first failure
 * they see in a Failure and churn readers of the subscribing side's topic
 * "A" in its one subscriber, made and enabled through the participant as
 * the staying reader is (reliable, every sample kept). Threads: Failure
 * and createReader from any thread (createReader with that thread's
 * worker); the rest from the test's. */
#ifndef TESTS_PRESENTATION_TWOPARTICIPANTTHREADSFIXTURE_H
#define TESTS_PRESENTATION_TWOPARTICIPANTTHREADSFIXTURE_H

#include "TwoParticipantFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace twoparticipants {

/* A failure seen on a thread: the first one kept. */
struct Failure {
    std::string text;
    std::atomic<bool> set{false};
    void record(const std::string &t)
    {
        bool expected = false;
        if (set.compare_exchange_strong(expected, true)) text = t;
    }
    bool any() const { return set.load(); }
};

class TwoParticipantThreadsFixture : public TwoParticipantFixture {
protected:
    /* Looks up the subscribing side's topic "A" and its subscriber (a
     * test's SetUp calls it once the sides are up). */
    void lookUpReaderTopic()
    {
        topic =
            PRESParticipant_lookupTopicOrLocalTopicWR(sub->participant, nullptr, "A", sub->worker);
        ASSERT_NE(nullptr, topic);
        subscriber = sub->readerEnds.subscriberHandle();
        ASSERT_NE(nullptr, subscriber);
    }

    /* The churning readers' property: as the staying reader's. */
    static PRESPsServiceReaderProperty readerProperty()
    {
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5;
        p.reliability.kind = PRES_RELIABILITY_RELIABLE;
        keepAll(&p.history, &p.resourceLimits);
        return p;
    }

    /* Creates reader oid in the subscriber through the participant and
     * enables it, with w. Returns: its handle, or NULL (failure set). */
    PRESLocalEndpoint *createReader(uint32_t oid, REDAWorker *w, Failure *failure)
    {
        PRESPsServiceReaderProperty p = readerProperty();
        int reason = 0;
        PRESLocalEndpoint *r = PRESParticipant_createLocalEndpoint(
            sub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(subscriber), topic,
            oid, &p, nullptr, 0, w);
        if (r == nullptr) {
            failure->record("create reader " + std::to_string(reason));
            return nullptr;
        }
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        if (linkwriter::enableEndpoint(sub->service, 1, sub->service->readerGroupCursor[1],
                                       sub->service->readerCursor[1], sub->readerEnds.subscriberWR,
                                       reinterpret_cast<PRESPsReader *>(r)->selfWR, presentation,
                                       w) != 1) {
            failure->record("enable reader");
        }
        return r;
    }

    PRESTopic *topic = nullptr;
    PRESPsReaderGroup *subscriber = nullptr;
};

}  // namespace twoparticipants

#endif

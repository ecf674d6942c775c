/* PsServiceEndpointFixture: what the tests of local endpoints share on a
 * real participant and service: a registered type "T" whose plug-in only
 * attaches, its topic "A", a publisher and a subscriber the service
 * created (in areas of levels 30 and 20), and the release of every
 * endpoint and group record the test left (through the records' release
 * functions, so a test may leave records its destruction would refuse).
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSSERVICEENDPOINTFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEENDPOINTFIXTURE_H

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/TypePluginDefault.h"

#include "PsServiceParticipantFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

class PsServiceEndpointFixture : public PsServiceParticipantFixture {
protected:
    /* The participant data a C plug-in gives: the default record, which
     * the participant fills in when authentication is on. */
    static PRESTypePluginParticipantData attachType(void *, const PRESTypePluginParticipantInfo *,
                                                    int, void *, const JIXCdrTypeCode *)
    {
        static PRESTypePluginDefaultParticipantData attached;
        return &attached;
    }
    static void detachType(PRESTypePluginParticipantData) {}

    /* Lets a test give the topic's type plug-in more operations before
     * makeTopicAndGroups registers it (a writer's history needs its
     * serialization operations). */
    virtual void adjustTopicType(PRESTypePlugin *) {}

    /* After the service is made: the type, the topic and both groups. */
    void makeTopicAndGroups()
    {
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.onParticipantAttached = attachType;
        plugin.onParticipantDetached = detachType;
        adjustTopicType(&plugin);
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, "T", nullptr,
                                                 worker));
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, topic);
        publisher = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, nullptr,
                                              nullptr, 0, publisherEA, worker);
        subscriber = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, nullptr,
                                               nullptr, 0, subscriberEA, worker);
        ASSERT_NE(nullptr, publisher);
        ASSERT_NE(nullptr, subscriber);
    }

    /* The group areas, before the service is made. */
    void makeGroupAreas()
    {
        publisherEA = REDADatabase_createExclusiveArea(database, 30, worker);
        subscriberEA = REDADatabase_createExclusiveArea(database, 20, worker);
    }

    /* A whole SetUp: the participant, the group areas, the service (with
     * property as adjust leaves it; NULL: as it is), the type, the topic
     * and both groups. */
    void setUpServiceWithGroups(void (*adjust)(PRESPsServiceProperty *) = nullptr)
    {
        PsServiceParticipantFixture::SetUp();
        makeGroupAreas();
        if (adjust != nullptr) adjust(&property);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        makeTopicAndGroups();
    }
    /* Its TearDown. */
    void tearDownServiceWithGroups()
    {
        releaseEndpointsAndGroups();
        PsServiceParticipantFixture::TearDown();
    }

    /* Gives back every endpoint and group record, then the group areas. */
    void releaseEndpointsAndGroups()
    {
        if (service != nullptr) {
            removeRecords(service->writerCursor[0], [&](void *rw) {
                PRESPsServiceWriterQos_finalize(&static_cast<PRESPsServiceWriterRW *>(rw)->qos);
            });
            removeRecords(service->readerCursor[0], [&](void *rw) {
                auto *r = static_cast<PRESPsServiceReaderRW *>(rw);
                JIXOsapiHeap_freeArray(r->created.queryConditionSlots);
                r->created.queryConditionSlots = nullptr; /* not again by the finalizer */
            });
        }
        releaseGroupRecords();
        REDADatabase_destroyExclusiveArea(database, publisherEA, worker);
        REDADatabase_destroyExclusiveArea(database, subscriberEA, worker);
    }

    /* A further publisher of the service with property p, in the
     * publishers' area. Returns: it, or NULL. */
    PRESGroup *createPublisher(const PRESPsServiceGroupProperty &p)
    {
        return PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, &p, nullptr, 0,
                                         publisherEA, worker);
    }

    /* A writer of group on the fixture's topic with property p, made
     * disabled whatever the group's entity factory says. Returns: it, or
     * NULL. */
    PRESLocalEndpoint *createDisabledWriter(PRESGroup *group, uint32_t oid,
                                            const PRESPsServiceWriterProperty &p)
    {
        int32_t autoenable = 0;
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, &autoenable, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid, &p,
                                                 nullptr, 0, worker);
    }

    /* The event thread has run what was due by now: a marker event posted
     * after them has run (events due at once run in posting order). */
    void waitForEvents()
    {
        struct Marker {
            JIXEventGeneratorListener base;
            std::atomic<int> ran{0};
        };
        static Marker marker;
        marker.ran = 0;
        marker.base.onEvent = [](const JIXEventGeneratorListener *l, JIXNtpTime *, JIXNtpTime *,
                                 const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                                 const void *, REDAWorker *) -> int {
            const_cast<Marker *>(reinterpret_cast<const Marker *>(l))->ran = 1;
            return 0;
        };
        unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        const JIXNtpTime zero = {0, 0};
        JIXEventGenerator *g = service->facade->eventGenerator;
        ASSERT_TRUE(g->postEvent(g, &zero, &zero, &marker.base, storage, 0));
        for (int i = 0; i < 500 && !marker.ran; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(marker.ran) << "the event thread did not run the marker";
    }

    REDAExclusiveArea *publisherEA = nullptr;
    REDAExclusiveArea *subscriberEA = nullptr;
    PRESTypePlugin plugin;
    PRESTopic *topic = nullptr;
    PRESGroup *publisher = nullptr;
    PRESGroup *subscriber = nullptr;
};

#endif

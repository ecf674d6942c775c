/* PsServiceLinkReaderFixture: a real participant and service whose
 * readers are enabled through the service's own enabling (registered with
 * the real reliable and best-effort reader services of a facade over
 * UDPv4 on 127.0.0.1), and remote writers the test puts in "pres
 * psRemoteWriter" as the remote endpoint assertion does (channel count
 * included); a writer's unicast locator may be a UDP socket of the test.
 * Used by the reader-side linking tests and, as one of two participants,
 * by the two-participant tests. Threads: the test's, plus the facade's. */
#ifndef TESTS_PRESENTATION_PSSERVICELINKREADERFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICELINKREADERFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceLink.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "KeyedTestTypePlugin.h"
#include "PsReaderQueueTestSupport.h"
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceParticipantFixture.h"
#include "TypePluginTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace linkreader {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;
using linkwriter::Match;
using linkwriter::ReaderSocket; /* a socket standing for a remote endpoint */
using linkwriter::socketLocator;

constexpr uint32_t kSubscriber = 0x00000109u;

inline PRESProperty kTakeSnapshot[1] = {
    {const_cast<char *>("dds.data_reader.take_snapshot"), const_cast<char *>("1"), 0}};
inline PRESProperty kDelegate[1] = {
    {const_cast<char *>("dds.data_reader.reliability.delegate_reliability"),
     const_cast<char *>("1"), 0}};

/* The fields a remote writer's and a remote reader's announcement share:
 * topic and type (in buffers of the announcement), reliability, infinite
 * lease and deadline, VOLATILE, TOPIC access scope, this implementation's
 * vendor and version, no security, one unicast locator 127.0.0.1:port. */
template <typename Property>
void fillAnnouncement(Property *p, const char *topic, const char *type, bool reliable,
                      uint32_t port, const JIXNtpTime &maxBlockingTime)
{
    std::memset(p, 0, sizeof *p);
    p->topic = topic;
    p->typeName = type;
    p->reliabilityQosPolicy = {reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT,
                               maxBlockingTime, 0};
    p->livelinessQosPolicy = {0, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 3};
    p->durabilityQosPolicy = {0, 1};
    p->presentationQosPolicy = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
    p->deadlineQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    p->protocolVersion = 0x0201;
    p->vendorId = MIG_RTPS_VENDOR_ID;
    p->productVersion = {6, 1, 0, 0};
    p->securityAttributes = 0x80000000u;
    p->unicastLocator.locators.count = 1;
    p->unicastLocator.locators.locators[0] = linkwriter::socketLocator(port);
}

/* A remote writer's announcement (its buffers included) as discovery
 * decodes it. */
struct WriterAnnouncement {
    PRESPsServiceRemoteWriterProperty p;
    char topic[16] = {};
    char type[16] = {};
    WriterAnnouncement(const char *topicName, const char *typeName, bool reliable, uint32_t port)
    {
        std::snprintf(topic, sizeof topic, "%s", topicName);
        std::snprintf(type, sizeof type, "%s", typeName);
        fillAnnouncement(&p, topic, type, reliable, port, {0, 100});
        p.groupOid = 0x80000008;
        p.sendQueueSize = 32;
        p.lifespanQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
};

/* A remote reader's announcement, as above. */
struct ReaderAnnouncement {
    PRESPsServiceRemoteReaderProperty p;
    char topic[16] = {};
    char type[16] = {};
    ReaderAnnouncement(const char *topicName, const char *typeName, bool reliable, uint32_t port)
    {
        std::snprintf(topic, sizeof topic, "%s", topicName);
        std::snprintf(type, sizeof type, "%s", typeName);
        fillAnnouncement(&p, topic, type, reliable, port, {0, 0});
        p.groupOid = 0x80000009;
    }
};

/* Marks service enabled while it lives (the reader liveliness check runs
 * only for an enabled service) and puts the mark back after. */
struct ServiceEnabledScope {
    explicit ServiceEnabledScope(PRESPsService *s) : service(s), was(s->enabled) { s->enabled = 1; }
    ~ServiceEnabledScope() { service->enabled = was; }
    ServiceEnabledScope(const ServiceEnabledScope &) = delete;
    ServiceEnabledScope &operator=(const ServiceEnabledScope &) = delete;
    PRESPsService *service;
    int32_t was;
};

struct LocalReader {
    uint32_t oid = 0x80000004;
    bool reliable = true;
    int topic = 0;
    int32_t durability = 0;
    int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC;
    int32_t orderedAccess = 0;
    int32_t coherentAccess = 0; /* the reader's presentation: sets are seen whole */
    PRESProperty *properties = nullptr; /* one entry */
    bool enable = true;
    uint32_t port = 0; /* its unicast locator 127.0.0.1:port; 0: the participant's */
};

/* The subscribing endpoints of one participant stack (participant,
 * service and worker of the stack, which outlives them): a subscriber
 * group (kSubscriber, enabled, TOPIC scope) in an area of its own at the
 * subscriber level, the type "U" and its two topics, and readers made and
 * enabled by the service's own enabling. Used by the link reader fixture
 * and by either side of the two-participant fixture. Order as the writer
 * endpoints'. Threads: the stack's worker's. */
struct ReaderEndpoints {
    PRESParticipant *participant = nullptr;
    PRESPsService *service = nullptr;
    REDAWorker *worker = nullptr;
    /* the GUID prefix of the group and its readers */
    MIGRtpsGuid prefix = {};
    REDAExclusiveArea *groupEA = nullptr;
    std::vector<PRESTopic *> topics;
    REDAWeakReference subscriberWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> readers;
    /* changes to the type before it is registered and to the property
     * makeReader makes readers with (either may be empty) */
    std::function<void(PRESTypePlugin *)> adjustType;
    std::function<void(PRESPsServiceReaderProperty *)> adjustReaderProperty;
    /* the subscriber's presentation, set before setUp: its record keeps
     * it (a GROUP or HIGHEST_OFFERED scope one with the worker's group
     * sample iterators, as its creation makes them) */
    PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};

    void openArea(REDADatabase *database, REDAWorker *w)
    {
        worker = w;
        groupEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
    }
    void closeArea(REDADatabase *database)
    {
        if (groupEA != nullptr) REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        groupEA = nullptr;
    }

    /* Registers "U", creates topicNames (two) and the group. */
    void setUp(PRESParticipant *p, PRESPsService *s, const MIGRtpsGuid &guidPrefix,
               const char *const (&topicNames)[2])
    {
        participant = p;
        service = s;
        prefix = guidPrefix;
        PRESTypePlugin type = psrq::makePlugin();
        type.onParticipantAttached = linkwriter::attachParticipant;
        type.onParticipantDetached = linkwriter::detachParticipant;
        type.onEndpointAttached = linkwriter::attachEndpoint;
        type.onEndpointDetached = linkwriter::detachEndpoint;
        if (adjustType) adjustType(&type);
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &type, "U", nullptr, worker));
        for (const char *name : topicNames) {
            PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, name, "U",
                                                       PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                       worker);
            ASSERT_NE(nullptr, t);
            ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
            topics.push_back(t);
        }
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerGroupCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group =
            static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, &subscriberWR, &kSubscriber, nullptr, groupEA));
        ASSERT_NE(nullptr, group);
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = guidOf(kSubscriber);
        group->group.service = service;
        group->group.selfWR = subscriberWR;
        group->group.accessScope = presentation.accessScope;
        group->group.orderedAccess = presentation.orderedAccess;
        group->presentation = presentation;
        if (presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC) {
            group->group.groupSampleIteratorPerWorker = REDAWorkerFactory_createObjectPerWorker(
                service->workerFactory, nullptr, PRESPsReaderQueueGroupSampleIterator_new, nullptr,
                PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
            ASSERT_NE(nullptr, group->group.groupSampleIteratorPerWorker);
        }
        group->common.partition = REDA_WEAK_REFERENCE_INVALID;
        group->group.participant = participant;
        ASSERT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&group->group.statusCondition, groupEA, worker));
        REDACursor_finish(c);
    }

    /* Removes the reader-writer matches, the remote writers, the readers
     * (finalized as destruction does) and the group, the lines printed
     * captured; then the topics. */
    void tearDown()
    {
        if (service == nullptr) return;
        {
            LogCapture quiet;
            removeEndpoints();
        }
        destroyTopics();
    }
    /* tearDown's two steps, for a caller that captures the lines itself. */
    void removeEndpoints()
    {
        linkwriter::removeAllRecords(service->readerWriterMatchCursor[0], worker);
        linkwriter::removeAllRecords(service->remoteWriterCursor[0], worker);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        for (const REDAWeakReference &wr : readers) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceReaderRW *>(
                PRESTest_openRecord(service->readerCursor[0], &wr, "pres psReader", &c, worker));
            if (rw == nullptr) continue;
            PRESPsService_finalizeEnabledReader(service, rw, worker);
            PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
            /* the creator's property buffers: not the record finalizer's */
            rw->qos.propertyList.entries = nullptr;
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
            REDACursor_finish(c);
        }
        readers.clear();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        PRESPsReaderGroup *group = subscriberHandle();
        if (group != nullptr) PRESStatusCondition_finalize(&group->statusCondition, worker);
        /* a group-scope subscriber's virtual writer list, as its
         * destruction frees it (its readers' queues are gone) */
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceReaderGroupRW *>(
            PRESTest_openRecord(service->readerGroupCursor[0], &subscriberWR, "g", &c, worker));
        /* the threads' group sample iterators first, as there */
        if (g != nullptr && g->group.groupSampleIteratorPerWorker != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(service->workerFactory,
                                                     g->group.groupSampleIteratorPerWorker, worker);
            g->group.groupSampleIteratorPerWorker = nullptr;
        }
        if (g != nullptr && g->virtualWriterList != nullptr) {
            PRESReaderQueueVirtualWriterList_delete(g->virtualWriterList);
            g->virtualWriterList = nullptr;
            g->group.groupSampleList = nullptr;
        }
        if (c != nullptr) REDACursor_finish(c);
        linkwriter::removeAllRecords(service->readerGroupCursor[0], worker);
    }
    void destroyTopics()
    {
        for (PRESTopic *t : topics) {
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        }
        topics.clear();
    }

    MIGRtpsGuid guidOf(uint32_t oid) const
    {
        MIGRtpsGuid g = prefix;
        g.objectId = oid;
        return g;
    }

    /* A reader record as creation leaves it, enabled by the service's own
     * enabling unless asked otherwise. */
    REDAWeakReference makeReader(const LocalReader &d)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kSubscriber, d.oid};
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, groupEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            std::memset(rw, 0, sizeof *rw);
            /* as creation leaves it: the linking arms the deadline */
            rw->created.deadlineChanged = 1;
            rw->reader.guid = guidOf(d.oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->reader.statusCondition, groupEA, worker));
            rw->reader.service = service;
            rw->reader.selfWR = wr;
            rw->reader.group = subscriberHandle();
            PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
            p.readerResourceLimits.maxRemoteWritersPerSample = 5;
            p.reliability.kind = d.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
            p.durability.kind = d.durability;
            if (d.port != 0) {
                p.unicastLocators.locators.count = 1;
                p.unicastLocators.locators.locators[0] = socketLocator(d.port);
            }
            if (adjustReaderProperty) adjustReaderProperty(&p);
            if (d.properties != nullptr) {
                p.propertyList.length = 1;
                p.propertyList.maximum = 1;
                p.propertyList.entries = d.properties;
            }
            const PRESPsPresentationQos presentation = {d.accessScope, d.coherentAccess,
                                                        d.orderedAccess};
            int reason = 0;
            EXPECT_TRUE(PRESPsServiceReaderRW_copyFromProperty(
                &reason, &rw->qos, &rw->reader.guid, &p, &presentation,
                &topics[static_cast<size_t>(d.topic)]->selfWR, 0));
            rw->qos.propertyList = p.propertyList;
            PRESPsService_initializeIncompatibleQosStatus(&rw->statuses.requestedIncompatibleQos);
            REDAInlineList_init(&rw->queryFilters);
            REDAInlineList_init(&rw->topicQueryQueues);
            REDAInlineList_init(&rw->readConditions);
            readers.push_back(wr);
        }
        REDACursor_finish(c);
        if (d.enable) {
            EXPECT_EQ(1, enable(wr, d.accessScope, d.orderedAccess, d.coherentAccess));
        }
        return wr;
    }

    /* The subscriber's handle (its record stays where it is). */
    PRESPsReaderGroup *subscriberHandle()
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceReaderGroupRW *>(
            PRESTest_openRecord(service->readerGroupCursor[0], &subscriberWR, "g", &c, worker));
        if (c != nullptr) REDACursor_finish(c);
        return g != nullptr ? &g->group : nullptr;
    }

    int enable(const REDAWeakReference &reader, int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC,
               int32_t orderedAccess = 0, int32_t coherentAccess = 0)
    {
        const PRESPsPresentationQos presentation = {accessScope, coherentAccess, orderedAccess};
        const int enabled = linkwriter::enableEndpoint(service, 1, service->readerGroupCursor[1],
                                                       service->readerCursor[1], subscriberWR,
                                                       reader, presentation, worker);
        /* a participant not post-enabled delays the reader's link event
         * for good, and the tests link by hand: the link is not pending */
        if (enabled == 1 && !__atomic_load_n(&participant->postEnabled, __ATOMIC_ACQUIRE)) {
            withReader(reader, [](PRESPsServiceReaderRW *rw) { rw->link.linkPending = 0; });
        }
        return enabled;
    }

    template <typename Look>
    void withReader(const REDAWeakReference &wr, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &wr, "pres psReader", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finish(c);
    }

    /* The participant's topic-type pair of topic (0 and 1 of topicNames). */
    REDAWeakReference topicTypeOf(int topic)
    {
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(1, PRESParticipant_getTopicTypeWR(participant, &pair,
                                                    PRESTopic_getSelfWR(topics[static_cast<size_t>(topic)]),
                                                    worker));
        return pair;
    }

    /* The records of reader oid (0: all) in table order. */
    std::vector<Match> matches(uint32_t oid = 0)
    {
        return linkwriter::readMatches(service->readerWriterMatchCursor[0], worker, oid);
    }
};

/* Registers the keyed test type (an int32 key, KeyedTestTypePlugin.h) as
 * "K" on participant, changed by adjust when given, and adds its enabled
 * topic "K" to topics. */
inline void addKeyedTopic(PRESParticipant *participant, std::vector<PRESTopic *> *topics,
                          REDAWorker *worker, void (*adjust)(PRESTypePlugin *) = nullptr)
{
    PRESTypePlugin keyed = jixtest::KeyedTestType::plugin();
    keyed.onParticipantAttached = linkwriter::attachParticipant;
    keyed.onParticipantDetached = linkwriter::detachParticipant;
    keyed.onEndpointAttached = linkwriter::attachEndpoint;
    keyed.onEndpointDetached = linkwriter::detachEndpoint;
    keyed.getSerializedSampleMaxSizeFnc = psrq::maxSize;
    keyed.copySampleFnc = jixtest::copyPlainSample<jixtest::KeyedTestSample>;
    if (adjust != nullptr) adjust(&keyed);
    ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &keyed, "K", nullptr, worker));
    PRESTopic *t = PRESParticipant_createTopic(participant, nullptr, nullptr, "K", "K",
                                               PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(PRESTopic_enable(t, nullptr, worker));
    topics->push_back(t);
}

class PsServiceLinkReaderFixture : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        readerEnds.openArea(database, worker);
        property.allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth.maximal =
            maxMatches;
        if (partitionKeySize > 0) property.maxPartitionCumulativeCharacters = partitionKeySize;
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        readerEnds.adjustType = [this](PRESTypePlugin *t) { adjustType(t); };
        readerEnds.adjustReaderProperty = [this](PRESPsServiceReaderProperty *p) {
            adjustReaderProperty(p);
        };
        readerEnds.setUp(participant, service, participantGuid, {"A", "B"});
    }

    /* Registers the keyed test type as "K" and adds its topic "K" (topic
     * 2, after "A" and "B"). */
    void addKeyedTopic() { linkreader::addKeyedTopic(participant, &topics, worker); }

    /* Lets a fixture change the readers' type plug-in before it is
     * registered. */
    virtual void adjustType(PRESTypePlugin *) {}
    /* A derived fixture's changes to the property makeReader makes readers with. */
    virtual void adjustReaderProperty(PRESPsServiceReaderProperty *) {}
    /* A derived fixture's endpoints of its own, gone before the types and
     * the service (the lines printed captured), and their areas, after the
     * service. */
    virtual void tearDownMoreEndpoints() {}
    virtual void closeMoreAreas() {}

    void TearDown() override
    {
        if (service != nullptr) {
            {
                LogCapture quiet;
                readerEnds.removeEndpoints();
                tearDownMoreEndpoints();
            }
            readerEnds.destroyTopics();
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        shutdownAndDeleteService();
        readerEnds.closeArea(database);
        closeMoreAreas();
        PsServiceParticipantFixture::TearDown();
    }

    /* oid under the participant's prefix. */
    MIGRtpsGuid guidOf(uint32_t oid) const
    {
        MIGRtpsGuid g = participantGuid;
        g.objectId = oid;
        return g;
    }

    void removeAll(REDACursorPerWorker *slot) { linkwriter::removeAllRecords(slot, worker); }

    using LocalReader = linkreader::LocalReader;

    REDAWeakReference makeReader(const LocalReader &d) { return readerEnds.makeReader(d); }

    PRESPsReaderGroup *subscriberHandle() { return readerEnds.subscriberHandle(); }

    int enable(const REDAWeakReference &reader, int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC)
    {
        return readerEnds.enable(reader, accessScope);
    }

    template <typename Look>
    void withReader(const REDAWeakReference &wr, Look look)
    {
        readerEnds.withReader(wr, look);
    }

    /* The remote writer's discovery data as the assertion stores them. */
    struct RemoteWriter {
        uint32_t oid = 0x80000003;
        bool reliable = true;
        int asserted = 1;
        int topic = 0;
        int32_t channels = 0; /* 0: as the assertion leaves it */
        int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC;
        int32_t isIncompatible = 0;
        int32_t durability = 0;
        uint32_t port = 0;
        /* the writer's channels (NULL: none); not copied */
        const PRESLocatorFilterQosProperty *channelFilters = nullptr;
        /* announces topic-query publication: channels past the live-data
         * ones (one per filter, one without filters) are extra */
        bool topicQueryPublication = false;
        /* the announced security attributes (top bit: none announced) */
        uint32_t securityMask = 0x80000000u;
        /* the stored TypeObject of its announced type (unset: none) */
        REDAWeakReference typeObject = REDA_WEAK_REFERENCE_INVALID;
        /* the announced liveliness */
        int32_t livelinessKind = 0;
        JIXNtpTime lease = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        /* the announced product version and service kind (1: a
         * persistence service) */
        PRESProductVersion productVersion = {6, 1, 0, 0};
        int32_t serviceKind = 0;
    };

    REDAWeakReference addRemoteWriter(const RemoteWriter &d)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.topicType = topicTypeOf(d.topic);
        ro.reliable = d.reliable ? 1 : 0;
        ro.sendQueueSize = 64;
        ro.durability.kind = d.durability;
        ro.durability.directCommunication = 1;
        ro.liveliness.kind = d.livelinessKind;
        ro.liveliness.leaseDuration = d.lease;
        ro.presentation.accessScope = d.accessScope;
        ro.vendorId = MIG_RTPS_VENDOR_ID;
        ro.productVersion = d.productVersion;
        ro.serviceKind = d.serviceKind;
        ro.securityAttributeMask = d.securityMask;
        ro.topicQueryPublicationProperty.enable = d.topicQueryPublication ? 1 : 0;
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.deadline = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw.typeObjectRef = d.typeObject;
        rw.asserted = d.asserted;
        rw.channelCount = d.channels;
        rw.isIncompatible = d.isIncompatible;
        if (d.channelFilters != nullptr) rw.locatorFilterQosProperty = *d.channelFilters;
        if (d.port != 0) {
            rw.unicastLocator.locators.count = 1;
            rw.unicastLocator.locators.locators[0] = socketLocator(d.port);
        }
        const MIGRtpsGuid key = guidOf(d.oid);
        return linkwriter::addRemoteRecord(service->remoteWriterCursor[0], key, ro, rw,
                                           remoteEndpointEA, worker);
    }

    /* The participant's topic-type pair of topic (0 "A", 1 "B"). */
    REDAWeakReference topicTypeOf(int topic) { return readerEnds.topicTypeOf(topic); }

    /* The records of reader oid (0: all) in table order. */
    std::vector<Match> matches(uint32_t oid = 0) { return readerEnds.matches(oid); }

    /* The remote writer queues chained on each match record of reader
     * oid, in table order. */
    std::vector<int32_t> chained(uint32_t readerOid)
    {
        std::vector<int32_t> out;
        for (const Match &m : matches(readerOid)) {
            out.push_back(REDAInlineList_getSize(&m.rw.remoteWriterQueues));
        }
        return out;
    }

    PRESMatchStatus subscriptionMatched(const REDAWeakReference &reader)
    {
        PRESMatchStatus s = {};
        withReader(reader, [&](PRESPsServiceReaderRW *r) { s = r->statuses.subscriptionMatched; });
        return s;
    }

    /* Runs the reader liveliness check at now (it does nothing for a
     * service not enabled). Returns: its answer. */
    int checkReaderLiveliness(JIXNtpTime now)
    {
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        alignas(8) unsigned char storage[64] = {};
        return PRESPsService_onReaderLivelinessEvent(
            &service->eventListeners.readerLiveliness.listener, &next, &snooze, &now, &zero, &zero,
            storage, worker);
    }

    PRESPsServiceRemoteWriterRW remoteWriter(const REDAWeakReference &wr)
    {
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return rw;
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
        REDACursor_finish(c);
        return rw;
    }

    /* Changes remote writer wr's mutable area in place, its table locked. */
    template <typename Change>
    void withRemoteWriter(const REDAWeakReference &wr, Change change)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteWriterCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        if (REDACursor_gotoWeakReference(c, nullptr, &wr)) {
            auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            EXPECT_NE(nullptr, rw);
            if (rw != nullptr) {
                change(rw);
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
    }

    int32_t maxMatches = -1;
    /* the partition table's key size (0: the service has no partition table) */
    int32_t partitionKeySize = 0;
    ReaderEndpoints readerEnds;
    /* the endpoints' state under the names the tests use */
    REDAExclusiveArea *&groupEA = readerEnds.groupEA;
    std::vector<PRESTopic *> &topics = readerEnds.topics;
    REDAWeakReference &subscriberWR = readerEnds.subscriberWR;
    std::vector<REDAWeakReference> &readers = readerEnds.readers;
};

}  // namespace linkreader

#endif

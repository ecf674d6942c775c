/* PsServiceReaderQueueFixture: a passive participant with a registered type
 * and a topic, a publication and subscription service on the participant's
 * database, and subscriber and reader records filled as creation and
 * enabling would, so a reader's queue can be made by the service from the
 * record. Properties are the test's own strings. The queues made are
 * deleted, then the group's shared virtual writer list, then the tables.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSSERVICEREADERQUEUEFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEREADERQUEUEFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/OdbcDatabaseConnection.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "presentation/Participant.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantType.h"
#include "presentation/TypePlugin.h"

#include "KeyedTestTypePlugin.h"
#include "PsReaderQueueTestSupport.h"
#include "netio/NetioTestSupport.h"

#include "platform/MonotonicClock.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

/* The topic type's plug-in: it attaches with a fixed participant data. */
inline PRESTypePluginParticipantData ReaderQueueFixture_attach(void *,
                                                               const PRESTypePluginParticipantInfo *,
                                                               int, void *, const JIXCdrTypeCode *)
{
    static int data;
    return &data;
}
inline void ReaderQueueFixture_detach(PRESTypePluginParticipantData) {}

/* The participant's setting is the participant tests' (a passive one over
 * an intra-process transport); their fixture is not used because its
 * stand-ins declare a reader handle of their own. */
class ReaderQueueFixture : public NetioFixture {
protected:
    /* the participant's and the service's cursors */
    ReaderQueueFixture() { objectsPerWorker = 96; }

    void SetUp() override
    {
        NetioFixture::SetUp();
        clock = JIXMonotonicClock_new();
        install(makeTransport("intra", 3, 0, 9216, 1024));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        topicSemaphoreEA = REDADatabase_createExclusiveArea(database, 40, worker);
        ASSERT_NE(nullptr, tableEA);
        ASSERT_NE(nullptr, topicSemaphoreEA);
        PRESParticipantProperty pp = PRESParticipantProperty_default();
        pp.isPassive = 1;
        participant = PRESParticipant_new(&guid, configurator, factory, database, clock, clock,
                                          tableEA, topicSemaphoreEA, nullptr, nullptr, &pp, nullptr,
                                          0, nullptr, nullptr, nullptr, nullptr, worker);
        ASSERT_NE(nullptr, participant);
        PRESTypePlugin plain;
        PRESTypePlugin_initialize(&plain, PRES_TYPEPLUGIN_KIND_C);
        plain.onParticipantAttached = ReaderQueueFixture_attach;
        plain.onParticipantDetached = ReaderQueueFixture_detach;
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plain, "T", nullptr,
                                                 worker));
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Topic", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, topic);
        subscriberEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
        remoteEndpointEA = REDADatabase_createExclusiveArea(database, 40, worker);
        blockingEA = REDADatabase_createExclusiveArea(database, 40, worker);
        ASSERT_NE(nullptr, subscriberEA);
        PRESPsServiceProperty p;
        PRESPsServiceProperty_setDefault(&p);
        p.participant = participant;
        p.workerFactory = factory;
        p.database = database;
        p.clock = clock;
        p.tableEA = tableEA;
        p.remoteEndpointEA = remoteEndpointEA;
        p.blockingEA = blockingEA;
        /* the buffers setProperties gives a reader's property list */
        p.readerPropertyListMaxLength = 16;
        p.readerPropertyStringMaxLength = 1024;
        adjustServiceProperty(&p);
        service = PRESPsService_new(&p, worker);
        ASSERT_NE(nullptr, service);
    }

    void shutdownLayers() override
    {
        for (auto &q : queues) deleteQueue(q.first, q.second);
        queues.clear();
        for (PRESReaderQueueVirtualWriterList *l : sharedLists) {
            PRESReaderQueueVirtualWriterList_delete(l);
        }
        PRESOdbcDatabaseConnectionGroup_delete(connectionGroup);
        connectionGroup = nullptr;
        if (service != nullptr) {
            EXPECT_EQ(PRESPsService_countTables(service), PRESPsService_removeTables(service, worker));
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        if (subscriberEA != nullptr) REDADatabase_destroyExclusiveArea(database, subscriberEA, worker);
        if (remoteEndpointEA != nullptr) {
            REDADatabase_destroyExclusiveArea(database, remoteEndpointEA, worker);
        }
        if (blockingEA != nullptr) REDADatabase_destroyExclusiveArea(database, blockingEA, worker);
        if (participant != nullptr) {
            EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(participant, worker));
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
            participant = nullptr;
        }
        REDADatabase_destroyExclusiveArea(database, tableEA, worker);
        REDADatabase_destroyExclusiveArea(database, topicSemaphoreEA, worker);
        NetioFixture::shutdownLayers();
        JIXMonotonicClock_delete(clock);
        clock = nullptr;
    }

    /* A test's changes to the service's property before it is made. */
    virtual void adjustServiceProperty(PRESPsServiceProperty *) {}

    static void deleteQueue(void *queue, bool keyless)
    {
        if (keyless) {
            PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(queue));
        } else {
            PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(queue));
        }
    }

    /* Asserts a record of table perWorker (locked) with readOnlyArea (or
     * none) and opens its area. */
    void *newRecord(REDACursorPerWorker *perWorker, const void *key, REDAWeakReference *wr,
                    size_t size, const void *readOnlyArea = nullptr)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker)) {
            return nullptr;
        }
        void *rw = nullptr;
        if (REDACursor_lockTable(c, nullptr)) {
            int existed = 0;
            rw = REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, wr, key,
                                                         readOnlyArea, subscriberEA);
            if (rw != nullptr) std::memset(rw, 0, size);
        }
        REDACursor_finish(c);
        return rw;
    }

    /* A subscriber of accessScope (enabled, ordered access). */
    PRESPsServiceReaderGroupRW *makeSubscriber(uint32_t oid, int32_t accessScope)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(
            newRecord(service->readerGroupCursor[0], &oid, &wr, sizeof(PRESPsServiceReaderGroupRW)));
        if (rw == nullptr) return nullptr;
        rw->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        rw->group.guid = {guid.hostId, guid.appId, guid.instanceId, oid};
        rw->group.service = service;
        rw->group.accessScope = accessScope;
        rw->group.orderedAccess = 1;
        rw->group.selfWR = wr;
        return rw;
    }

    /* A reader of object id oid in group with the default QoS, the
     * subscriber's presentation, the topic and the test type plug-in of its
     * kind. */
    PRESPsServiceReaderRW *makeReader(PRESPsServiceReaderGroupRW *group, uint32_t oid)
    {
        const PRESPsServiceEndpointKey key = {group->group.guid.objectId, oid};
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            newRecord(service->readerCursor[0], &key, &wr, sizeof(PRESPsServiceReaderRW)));
        if (rw == nullptr) return nullptr;
        rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
        rw->reader.guid = {guid.hostId, guid.appId, guid.instanceId, oid};
        rw->reader.group = &group->group;
        rw->reader.service = service;
        rw->reader.selfWR = wr;
        const PRESPsPresentationQos presentation = {group->group.accessScope, 0,
                                                    group->group.orderedAccess};
        int reason = 0;
        EXPECT_TRUE(PRESPsServiceReaderRW_copyFromProperty(
            &reason, &rw->qos, &rw->reader.guid, PRESPsServiceReaderProperty_getDefault(),
            &presentation, &topic->selfWR, 0));
        /* the C interface's default; the presentation default (-1) is
         * refused by the virtual writer list user readers get */
        rw->qos.readerResourceLimits.maxRemoteWritersPerSample = 5;
        rw->typePlugin = PRESPsService_isKeylessQueueKind(oid) ? &keylessPlugin : &keyedPlugin;
        rw->connectionGroup = connectionGroup;
        REDAInlineList_init(&rw->queryFilters);
        REDAInlineList_init(&rw->topicQueryQueues);
        REDAInlineList_init(&rw->readConditions);
        return rw;
    }

    /* Gives rw the property list of the pairs (kept by the fixture). */
    void setProperties(PRESSequenceProperty *list,
                       const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        propertyEntries.emplace_back();
        std::vector<PRESProperty> &entries = propertyEntries.back();
        for (const auto &p : pairs) {
            strings.push_back(p.first);
            char *name = &strings.back()[0];
            strings.push_back(p.second);
            char *value = &strings.back()[0];
            entries.push_back({name, value, 0});
        }
        std::memset(list, 0, sizeof *list);
        list->maximum = static_cast<uint32_t>(entries.size());
        list->length = list->maximum;
        list->entries = entries.data();
    }

    /* Gives the reader rw the property list of the pairs in a buffer of
     * the service's reader property pool, as its creation does (its
     * record's finalizer gives the buffer back). */
    void setProperties(PRESPsServiceReaderRW *rw,
                       const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        PRESSequenceProperty given;
        setProperties(&given, pairs);
        PRESSequenceProperty *list = &rw->qos.propertyList;
        if (list->entries == nullptr) {
            ASSERT_EQ(1,
                      PRESParticipant_getBufferForSequenceProperty(
                          list, service->readerPropertyPool, service->readerPropertyListMaxLength,
                          service->readerPropertyStringMaxLength));
        }
        ASSERT_EQ(1, PRESPropertyQosPolicy_copy(list, &given));
    }

    /* Makes rw's queue with its record and the group's opened as enabling
     * holds them; the fixture deletes it. */
    void *createQueue(PRESPsServiceReaderRW *rw, PRESPsServiceReaderGroupRW *group,
                      int32_t *requestDepth = nullptr, const MIGRtpsGuid *topicQuery = nullptr)
    {
        REDACursor *readerCursor = nullptr;
        REDACursor *groupCursor = nullptr;
        void *open = PRESTest_openRecord(service->readerCursor[0], &rw->reader.selfWR, "reader",
                                         &readerCursor, worker);
        EXPECT_EQ(open, rw);
        if (group != nullptr) {
            EXPECT_NE(nullptr,
                      PRESTest_openRecord(service->readerGroupCursor[0], &group->group.selfWR,
                                          "group", &groupCursor, worker));
        }
        void *q = PRESPsService_createReaderQueue(service, requestDepth, topicQuery, group, nullptr,
                                                  rw, worker);
        if (groupCursor != nullptr) REDACursor_finish(groupCursor);
        if (readerCursor != nullptr) REDACursor_finish(readerCursor);
        const bool keyless = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId) != 0;
        if (q != nullptr) queues.emplace_back(q, keyless);
        if (group != nullptr && group->virtualWriterList != nullptr &&
            (sharedLists.empty() || sharedLists.back() != group->virtualWriterList)) {
            sharedLists.push_back(group->virtualWriterList);
        }
        return q;
    }

    static PRESPsReaderQueue *keyless(void *q) { return static_cast<PRESPsReaderQueue *>(q); }
    static PRESCstReaderCollator *keyed(void *q) { return static_cast<PRESCstReaderCollator *>(q); }

    MIGRtpsGuid guid = {0x01020304, 0x0a0b0c0d, 0x11, 0x1c1};
    JIXClock *clock = nullptr;
    REDAExclusiveArea *tableEA = nullptr;
    REDAExclusiveArea *topicSemaphoreEA = nullptr;
    PRESParticipant *participant = nullptr;
    PRESTopic *topic = nullptr;
    REDAExclusiveArea *subscriberEA = nullptr;
    REDAExclusiveArea *remoteEndpointEA = nullptr;
    REDAExclusiveArea *blockingEA = nullptr;
    PRESPsService *service = nullptr;
    PRESOdbcDatabaseConnectionGroup *connectionGroup = nullptr; /* the test's, when set */
    PRESTypePlugin keylessPlugin = psrq::makePlugin();
    PRESTypePlugin keyedPlugin = jixtest::KeyedTestType::plugin();
    std::vector<std::pair<void *, bool>> queues;
    std::vector<PRESReaderQueueVirtualWriterList *> sharedLists;
    std::deque<std::string> strings;
    std::deque<std::vector<PRESProperty>> propertyEntries;
};

#endif

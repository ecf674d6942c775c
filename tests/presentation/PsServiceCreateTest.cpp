/* Creation and deletion of the service on a real presentation participant:
 * the tables, pools and cursor slots under each switch, the slot table and
 * listener records, the initial object id, the growth arithmetic and
 * creation under allocation failure. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServicePartition.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceSecurityForward.h"

#include "PsServiceParticipantFixture.h"
#include "support/FailureSweep.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"

#include <climits>
#include <string>
#include <vector>

namespace {

class PsServiceCreateTest : public PsServiceParticipantFixture {};

struct SwitchCase {
    int authentication;
    int32_t partitionCharacters;
    int32_t dataLength; /* every group, user and topic data maximum */
    int32_t channels;
    int32_t endpointGroups;
};

TEST_F(PsServiceCreateTest, TablesPoolsAndCursorSlotsFollowTheSwitches)
{
    const SwitchCase cases[] = {
        {0, 0, 0, 0, 0},  {1, 0, 0, 0, 0},   {0, 64, 0, 0, 0}, {1, 64, 32, 4, 3},
        {0, 0, 32, 0, 0}, {0, 0, 0, 4, 0},   {0, 0, 0, 0, 3},  {0, 64, 32, 4, 3},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE("auth " + std::to_string(c.authentication) + " partition " +
                     std::to_string(c.partitionCharacters) + " data " +
                     std::to_string(c.dataLength) + " channels " + std::to_string(c.channels) +
                     " groups " + std::to_string(c.endpointGroups));
        participant->property.securityEnabled = c.authentication;
        PRESPsServiceProperty p = property;
        p.maxPartitionCumulativeCharacters = c.partitionCharacters;
        p.publisherGroupDataMaxLength = c.dataLength;
        p.subscriberGroupDataMaxLength = c.dataLength;
        p.writerUserDataMaxLength = c.dataLength;
        p.readerUserDataMaxLength = c.dataLength;
        p.topicDataMaxLength = c.dataLength;
        p.channelSeqMaxLength = c.channels;
        p.maxEndpointGroups = c.endpointGroups;
        PRESPsService *s = PRESPsService_new(&p, worker);
        ASSERT_NE(nullptr, s);

        const char *always[] = {"pres psWriter",
                                "pres psReader",
                                "pres psRemoteReader",
                                "pres psRemoteWriter",
                                "pres writer matching remote reader",
                                "pres reader matching remote writer",
                                "pres psReaderGroup",
                                "pres psWriterGroup",
                                "pres filtered writer remote reader",
                                "pres filtered type writer",
                                "pres remote topicQuery"};
        for (const char *name : always) EXPECT_TRUE(hasTable(name)) << name;
        EXPECT_EQ(c.authentication != 0, hasTable("pres writer matching remote reader pending"));
        EXPECT_EQ(c.authentication != 0, hasTable("pres reader matching remote writer pending"));
        EXPECT_EQ(c.partitionCharacters > 0, hasTable("pres partition"));
        EXPECT_FALSE(hasTable("pres match locator filter"));

        /* Cursor slots: every slot of every made table, none of the others. */
        for (REDACursorPerWorker *slot : s->writerCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->readerCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->remoteWriterCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->remoteReaderCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->writerReaderMatchCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->readerWriterMatchCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->writerGroupCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->readerGroupCursor) EXPECT_NE(nullptr, slot);
        for (REDACursorPerWorker *slot : s->filteredWriterRemoteReaderCursor) {
            EXPECT_NE(nullptr, slot);
        }
        EXPECT_NE(nullptr, s->filteredTypeWriterCursor);
        EXPECT_NE(nullptr, s->remoteTopicQueryCursor);
        EXPECT_EQ(c.authentication != 0, s->writerReaderPendingCursor != nullptr);
        EXPECT_EQ(c.authentication != 0, s->readerWriterPendingCursor != nullptr);
        EXPECT_EQ(c.partitionCharacters > 0, s->partitionCursor[0] != nullptr);
        EXPECT_EQ(c.partitionCharacters > 0, s->partitionCursor[1] != nullptr);
        /* Each table's cursors run in the table area. */
        REDACursor *cursor = PRESTest_startCursor(s->remoteTopicQueryCursor, "q", worker);
        ASSERT_NE(nullptr, cursor);
        EXPECT_EQ(tableEA, REDACursor_getTableEAFnc(cursor));
        REDACursor_finish(cursor);

        /* Pools under their conditions; the others always. */
        const bool data = c.dataLength > 0;
        REDAFastBufferPool *dataPools[] = {
            s->publisherGroupDataPool,   s->subscriberGroupDataPool,  s->writerUserDataPool,
            s->readerUserDataPool,       s->remoteWriterGroupDataPool, s->remoteWriterTopicDataPool,
            s->remoteWriterUserDataPool, s->remoteReaderGroupDataPool, s->remoteReaderTopicDataPool,
            s->remoteReaderUserDataPool};
        for (REDAFastBufferPool *pool : dataPools) EXPECT_EQ(data, pool != nullptr);
        EXPECT_EQ(c.channels > 0, s->writerLocatorFilterPolicyPool != nullptr);
        EXPECT_EQ(c.channels > 0, s->writerLocatorFilterPropertyPool != nullptr);
        EXPECT_EQ(c.channels > 0, s->locatorFilterMatchStatusPool != nullptr);
        EXPECT_EQ(c.endpointGroups > 0, s->writerEndpointGroupPool != nullptr);
        EXPECT_EQ(c.endpointGroups > 0, s->readerEndpointGroupPool != nullptr);
        REDAFastBufferPool *alwaysPools[] = {
            s->publisherNamePool,           s->publicationNamePool,
            s->subscriberNamePool,          s->subscriptionNamePool,
            s->locatorPool,                 s->locatorListPool,
            s->readerContentFilterPolicyPool, s->readerFilterPropertyPool,
            s->remoteWriterPublicationNamePool, s->remoteReaderSubscriptionNamePool,
            s->readConditionPool,           s->queryConditionPool,
            s->writerGroupWaitForPool,      s->writerInlineQosPool,
            s->writerPropertyPool,          s->remoteWriterPropertyPool,
            s->readerPropertyPool,          s->remoteReaderPropertyPool};
        for (REDAFastBufferPool *pool : alwaysPools) EXPECT_NE(nullptr, pool);

        EXPECT_EQ(participant, s->participant);
        EXPECT_EQ(PRESParticipant_getFacade(participant), s->facade);
        EXPECT_EQ(0, s->enabled);
        EXPECT_TRUE(PRESPsService_shutdown(s, nullptr, worker));
        PRESPsService_delete(s, worker);
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        EXPECT_FALSE(hasTable("pres psWriter"));
        EXPECT_FALSE(hasTable("pres remote topicQuery"));
        EXPECT_FALSE(hasTable("pres partition"));
        EXPECT_FALSE(hasTable("pres writer matching remote reader pending"));
    }
}

TEST_F(PsServiceCreateTest, SlotTableAndListenerRecordsPointWhereTheyBelong)
{
    service = PRESPsService_new(&property, worker);
    ASSERT_NE(nullptr, service);
    /* The slot table heads the record: the participant reaches it there. */
    EXPECT_EQ(static_cast<void *>(service), static_cast<void *>(&service->base));
    const PRESServiceUntypedSlot *slots =
        reinterpret_cast<const PRESServiceUntypedSlot *>(&service->base);
    static_assert(sizeof(PRESService) == 43 * sizeof(PRESServiceUntypedSlot), "43 slots");
    for (int i = 0; i < 43; ++i) EXPECT_NE(nullptr, slots[i]) << "slot " << i + 1;
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(
                  static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_enable)),
              slots[24]);
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(
                  static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_enableAllEntities)),
              slots[25]);
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(
                  static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_destroyAllEntities)),
              slots[26]);
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(
                  static_cast<PRESPsServiceDeleteFunction>(PRESPsService_delete)),
              slots[27]);
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(
                  static_cast<PRESPsServiceLifecycleFunction>(PRESPsService_shutdown)),
              slots[28]);

    /* The typed slots the participant calls work through the table. */
    EXPECT_FALSE(service->base.hasGroup(&service->base, worker));
    {
        LogCapture log;
        /* a missing pattern is refused by the real body */
        EXPECT_FALSE(service->base.removeMatchingRemoteEndpoints(&service->base, nullptr, 0,
                                                                 worker));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
        auto lookup = reinterpret_cast<PRESServiceLookupEntityFunction>(service->base.lookupEntity);
        int reason = 0;
        const MIGRtpsGuid guid = {1, 2, 3, 4};
        /* the real lookup: no such endpoint, and nothing failed */
        EXPECT_EQ(nullptr, lookup(&service->base, &reason, &guid, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
    }

    /* Listener records: the service as data word; interim answers. */
    const PRESPsServiceCommendListeners &l = service->commendListeners;
    EXPECT_EQ(service, l.readerSampleListener.param);
    EXPECT_EQ(service, l.anonReaderSampleListener.param);
    EXPECT_EQ(service, l.readerActivityListener.param);
    EXPECT_EQ(service, l.writerSampleListener.listenerData);
    EXPECT_EQ(service, l.writerActivityListener.listenerData);
    EXPECT_EQ(service, l.writerStatusListener.listenerData);
    EXPECT_EQ(nullptr, l.readerSampleListener.reserved);
    EXPECT_EQ(nullptr, l.anonReaderSampleListener.onLostData);
    EXPECT_EQ(nullptr, l.anonReaderSampleListener.reserved);
    EXPECT_EQ(nullptr, l.writerSampleListener.reserved13);
    /* the reader sample listener's built bodies: a reference to no match
     * gives no room and refuses the sample */
    const REDAWeakReference noMatch[4] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                          REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    EXPECT_EQ(0u, l.readerSampleListener.onGetFreeCount(&l.readerSampleListener, noMatch, worker));
    JIXNtpTime now = {1, 0};
    EXPECT_EQ(0, l.readerSampleListener.onNewData(&l.readerSampleListener, nullptr, nullptr,
                                                  nullptr, -1, &now, noMatch, worker));
    EXPECT_EQ(0, l.anonReaderSampleListener.onNewData(&l.anonReaderSampleListener, nullptr,
                                                      nullptr, nullptr, -1, &now, nullptr,
                                                      worker));
    const PRESPsServiceEventListener *events = &service->eventListeners.writerDeadline;
    /* Every kind is dropped by a service not enabled yet (the matching
     * ones by their own rule, the others have no body yet); the storage is
     * an empty event's. */
    const uint8_t storage[64] = {};
    for (int i = 0; i < PRES_PS_SERVICE_EVENT_LISTENER_COUNT; ++i) {
        EXPECT_EQ(service, events[i].service) << i;
        JIXNtpTime newTime = {0, 0}, newSnooze = {0, 0};
        EXPECT_EQ(0, events[i].listener.onEvent(&events[i].listener, &newTime, &newSnooze, &now,
                                                &now, &now, storage, worker))
            << "event " << i << " is dropped";
    }
    EXPECT_EQ(&service->eventListeners.unblockWriter, &events[28]);

    /* Liveliness timing starts infinite; the writer-history registry has
     * the memory plug-in. */
    for (const JIXNtpTime &d : service->livelinessDuration) {
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, d.sec);
        EXPECT_EQ(JIX_NTP_TIME_FRAC_INFINITE, d.frac);
    }
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, service->livelinessExtraDuration.sec);
    EXPECT_EQ(nullptr, service->localEndpointConfigListener);
    EXPECT_NE(nullptr, REDAInlineList_getFirst(&service->writerHistoryPluginList.list));
}

/* What the forwarders handed to the plug-in slots. */
struct ForwardedCall {
    int slot = 0;
    const void *input = nullptr;
    void *output = nullptr;
    uint32_t length = 0;
    void *handle = nullptr;
};
ForwardedCall g_forwarded;

template <int Slot>
int recordEncode(PRESParticipant *, const void *input, void *output, uint32_t length, void *handle,
                 const void *, int32_t)
{
    g_forwarded = {Slot, input, output, length, handle};
    return 1;
}
int recordDecode(PRESParticipant *, REDABuffer *out, const REDABuffer *in, void *local, void *)
{
    g_forwarded = {PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, in, out,
                   static_cast<uint32_t>(in->length), local};
    out->length = in->length;
    return 1;
}

/* The service puts its forwarders into the facade's message generator and
 * interpreter, which then reach the participant's plug-ins through them
 * with the generator's gather list, count and crypto handle unchanged; a
 * deleted service leaves no hook behind. */
TEST_F(PsServiceCreateTest, TheFacadeReachesThePlugInsThroughTheServicesForwarders)
{
    MIGGenerator *generator = participant->facade->generator;
    MIGInterpreter *interpreter = participant->facade->interpreter;
    MIGGeneratorProperty g = {};
    MIGInterpreterProperty i = {};
    service = PRESPsService_new(&property, worker);
    ASSERT_NE(nullptr, service);
    MIGGenerator_getProperty(generator, &g);
    MIGInterpreter_getProperty(interpreter, &i);
    ASSERT_EQ(&service->encodeForwardListener, g.encodeHook);
    ASSERT_EQ(&service->decodeForwardListener, i.decodeHook);
    EXPECT_EQ(service, g.encodeHook->param);
    EXPECT_EQ(service, i.decodeHook->param);

    PRESTrustPluginsForwarder suite = {};
    auto install = [&suite](int slot, auto fn) {
        suite.slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(fn);
    };
    install(PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE,
            recordEncode<PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE>);
    install(PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE, recordEncode<PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE>);
    install(PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, recordDecode);
    int participantHandle = 0, writerHandle = 0;
    participant->security.forwarder = &suite;
    participant->security.cryptoHandle = &participantHandle;

    char room[16] = {};
    VEXA_Transport_Buffer list[3] = {{4, room}, {4, room + 4}, {4, room + 8}};
    REDABuffer out = {0, room};
    /* a writer's submessage with its own crypto handle, then the message */
    const MIGRtpsGuid receiver = {1, 2, 3, 0x104};
    EXPECT_EQ(1,
              g.encodeHook->encode(g.encodeHook, &out, list, 3, 0x80000003,
                                   reinterpret_cast<intptr_t>(&writerHandle), &receiver, worker));
    EXPECT_EQ(PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, g_forwarded.slot);
    EXPECT_EQ(static_cast<const void *>(list), g_forwarded.input);
    EXPECT_EQ(static_cast<void *>(&out), g_forwarded.output);
    EXPECT_EQ(3u, g_forwarded.length);
    EXPECT_EQ(static_cast<void *>(&writerHandle), g_forwarded.handle);
    EXPECT_EQ(1, g.encodeHook->encode(g.encodeHook, &out, list, 2, 0, 0, nullptr, worker));
    EXPECT_EQ(PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE, g_forwarded.slot);
    EXPECT_EQ(2u, g_forwarded.length);
    EXPECT_EQ(static_cast<void *>(&participantHandle), g_forwarded.handle);
    /* a whole message of the participant's own prefix */
    const REDABuffer in = {8, room + 8};
    out = {0, room};
    const uint32_t own[3] = {participant->guid.hostId, participant->guid.appId,
                             participant->guid.instanceId};
    EXPECT_EQ(1, i.decodeHook->decode(i.decodeHook, &out, &in, 1, own, worker));
    EXPECT_EQ(PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, g_forwarded.slot);
    EXPECT_EQ(static_cast<const void *>(&in), g_forwarded.input);
    EXPECT_EQ(8, out.length);
    participant->security.forwarder = nullptr;
    participant->security.cryptoHandle = nullptr;

    shutdownAndDeleteService();
    MIGGenerator_getProperty(generator, &g);
    MIGInterpreter_getProperty(interpreter, &i);
    EXPECT_EQ(nullptr, g.encodeHook);
    EXPECT_EQ(nullptr, i.decodeHook);
}

TEST_F(PsServiceCreateTest, InitialAutoObjectIdTakesOnlyValuesInRange)
{
    struct Case {
        const char *value; /* NULL: absent */
        uint32_t expected;
    } cases[] = {{nullptr, 0x800000},    {"abc", 0x800000},     {"0x7fffff", 0x800000},
                 {"0x1000000", 0x800000}, {"0x800000", 0x800000}, {"0xffffff", 0xffffff},
                 {"9000000", 0x895440}};
    const PRESSequenceProperty saved = participant->property.propertyList;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
        char name[] = "dds.participant.initial_auto_object_id";
        std::string value = c.value != nullptr ? c.value : "";
        PRESProperty entry = {name, &value[0], 0};
        PRESSequenceProperty list = {1, c.value != nullptr ? 1u : 0u, &entry, 0, 0, nullptr};
        participant->property.propertyList = list;
        PRESPsService *s = PRESPsService_new(&property, worker);
        participant->property.propertyList = saved;
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.expected, s->initialAutoObjectId);
        for (uint32_t next : s->nextObjectId) EXPECT_EQ(c.expected, next);
        for (int32_t wrapped : s->objectIdWrapped) EXPECT_EQ(0, wrapped);
        EXPECT_TRUE(PRESPsService_shutdown(s, nullptr, worker));
        PRESPsService_delete(s, worker);
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    }
}

TEST(PsServiceGrowthTest, CombinesAndScalesWithoutOverflow)
{
    struct {
        int32_t a, b, expected;
    } increments[] = {{-1, 5, 5}, {5, -1, 5}, {3, 5, 3}, {0, -1, -1}, {7, 0, 7}, {-1, -1, -1},
                      {0, 0, 0}};
    for (const auto &c : increments) {
        EXPECT_EQ(c.expected, PRESPsService_combineIncrement(c.a, c.b)) << c.a << " " << c.b;
    }
    EXPECT_EQ(30, PRESPsService_addMaximal(10, 20));
    EXPECT_EQ(-1, PRESPsService_addMaximal(-1, 20));
    EXPECT_EQ(-1, PRESPsService_addMaximal(INT32_MAX, 1));
    EXPECT_EQ(INT32_MAX, PRESPsService_addMaximal(INT32_MAX - 1, 1));
    EXPECT_EQ(10 + 20 * 30, PRESPsService_addProductMaximal(10, 20, 30));
    EXPECT_EQ(-1, PRESPsService_addProductMaximal(10, -1, 30));
    EXPECT_EQ(-1, PRESPsService_addProductMaximal(1, 65536, 65536));
    EXPECT_EQ(-1, PRESPsService_scaleMaximal(0x20000000, 4));
    EXPECT_EQ(0x1fffffff * 4, PRESPsService_scaleMaximal(0x1fffffff, 4));
    EXPECT_EQ(-1, PRESPsService_scaleMaximal(-1, 4));
    EXPECT_EQ(0, PRESPsService_scaleMaximal(0, 4));
    EXPECT_EQ(INT32_MAX, PRESPsService_scaleInitial(0x40000000, 2));
    EXPECT_EQ(8, PRESPsService_scaleInitial(2, 4));
    EXPECT_EQ(INT32_MAX, PRESPsService_addInitial(INT32_MAX, 1));
}

TEST_F(PsServiceCreateTest, PoolsTakeTheirSizesAndGrowths)
{
    PRESPsServiceProperty &p = property;
    p.allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER] = {{3, 10, 2}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER] = {{4, 20, -1}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER] = {{5, -1, 6}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER] = {{6, 30, 5}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH] = {{1, 1, 0}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH] = {{2, 50, -1}, 8};
    p.allocation[PRES_PS_SERVICE_ALLOCATION_PUBLISHER] = {{1, 7, 1}, 8};
    p.extraSpace[PRES_PS_SERVICE_SPACE_READ_CONDITION] = {40, 16};
    service = PRESPsService_new(&p, worker);
    ASSERT_NE(nullptr, service);
    auto growthOf = [](const REDAFastBufferPool *pool) {
        return REDAFastBufferPool_getProperty(pool)->growth;
    };
    auto expectGrowth = [&](const REDAFastBufferPool *pool, int32_t initial, int32_t maximal,
                            int32_t increment, const char *what) {
        ASSERT_NE(nullptr, pool) << what;
        const REDAFastBufferPoolGrowthProperty g = growthOf(pool);
        EXPECT_EQ(initial, g.initial) << what;
        EXPECT_EQ(maximal, g.maximal) << what;
        EXPECT_EQ(increment, g.increment) << what;
    };
    EXPECT_EQ(16, REDAFastBufferPool_getBufferSize(service->publisherGroupDataPool));
    EXPECT_EQ(17, REDAFastBufferPool_getBufferSize(service->remoteReaderGroupDataPool));
    EXPECT_EQ(18, REDAFastBufferPool_getBufferSize(service->remoteWriterUserDataPool));
    EXPECT_EQ(20, REDAFastBufferPool_getBufferSize(service->remoteWriterTopicDataPool));
    EXPECT_EQ(256, REDAFastBufferPool_getBufferSize(service->publisherNamePool));
    EXPECT_EQ(256, REDAFastBufferPool_getBufferSize(service->remoteReaderSubscriptionNamePool));
    EXPECT_EQ(100, REDAFastBufferPool_getBufferSize(service->readerFilterPropertyPool));
    /* Property lists hold entries: their buffers round up to 8. */
    auto rounded = [](int32_t size) { return (size + 7) / 8 * 8; };
    EXPECT_EQ(rounded(PRESParticipant_getPropertyBufferSize(14, 814)),
              REDAFastBufferPool_getBufferSize(service->writerPropertyPool));
    EXPECT_EQ(rounded(PRESParticipant_getPropertyBufferSize(15, 900)),
              REDAFastBufferPool_getBufferSize(service->remoteReaderPropertyPool));
    EXPECT_GE(REDAFastBufferPool_getBufferSize(service->readConditionPool), 40);
    expectGrowth(service->publisherGroupDataPool, 1, 7, 1, "publisher group data");
    expectGrowth(service->writerUserDataPool, 3, 10, 2, "writer user data");
    /* Name pools: initial doubled, a positive maximal doubled. */
    expectGrowth(service->publisherNamePool, 6, 20, 2, "publisher name");
    expectGrowth(service->subscriptionNamePool, 8, 40, -1, "subscription name");
    expectGrowth(service->locatorPool, 2, -1, -1, "locator");
    EXPECT_TRUE(REDAFastBufferPool_getProperty(service->locatorPool)->multiThreadedAccess);
    expectGrowth(service->writerGroupWaitForPool, 1, -1, -1, "wait-for");
    /* publisher waits on different publishers take its nodes at once */
    EXPECT_TRUE(
        REDAFastBufferPool_getProperty(service->writerGroupWaitForPool)->multiThreadedAccess);
    expectGrowth(service->writerInlineQosPool, 4, -1, -1, "inline qos");
    /* writes of writers of different publishers take its buffers at once */
    EXPECT_TRUE(REDAFastBufferPool_getProperty(service->writerInlineQosPool)->multiThreadedAccess);
    /* Combined: local + remote readers' initial; 20 + 30 x 10; -1 and 5. */
    expectGrowth(service->readerContentFilterPolicyPool, 10, 320, 5, "filter policy");
    /* Locator filter property: remote writers unlimited makes it so. */
    expectGrowth(service->writerLocatorFilterPropertyPool, 8, -1, 2, "locator filter property");
    /* Match statuses: 1 + 2, 50 + 1, 0 and -1 give -1. */
    expectGrowth(service->locatorFilterMatchStatusPool, 3, 51, -1, "match status");
    expectGrowth(service->readerEndpointGroupPool, 4, 20, -1, "reader endpoint group");
    EXPECT_EQ(static_cast<int>(3 * sizeof(PRESEndpointGroup) + 40),
              REDAFastBufferPool_getBufferSize(service->writerEndpointGroupPool));
}

TEST_F(PsServiceCreateTest, ExtraSpaceFollowsTheRoundedRecord)
{
    property.extraSpace[PRES_PS_SERVICE_SPACE_WRITER] = {24, 32};
    property.extraSpace[PRES_PS_SERVICE_SPACE_READER] = {0, 64};
    service = PRESPsService_new(&property, worker);
    ASSERT_NE(nullptr, service);
    const int32_t offset = PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_WRITER);
    EXPECT_EQ(0, offset % 32);
    EXPECT_GE(offset, static_cast<int32_t>(sizeof(PRESPsServiceWriterRW)));
    EXPECT_LT(offset, static_cast<int32_t>(sizeof(PRESPsServiceWriterRW)) + 32);
    EXPECT_EQ(-1, PRESPsService_getUserObjectOffset(service, PRES_PS_SERVICE_SPACE_READER));
}

TEST_F(PsServiceCreateTest, CreationFailsCleanlyAtEveryAllocation)
{
    participant->property.securityEnabled = 1;
    property.maxPartitionCumulativeCharacters = 64;
    int failures = 0;
    /* Only this thread's allocations: the facade's threads run beside. */
    for (jixtest::AllocationFailureSweep sweep("PRESPsService_new", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESPsService *s = PRESPsService_new(&property, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, s);
            service = s;
            break;
        }
        ++failures;
        EXPECT_EQ(nullptr, s) << "step " << sweep.step();
        /* a half-built service leaves no hook in the facade */
        MIGGeneratorProperty g = {};
        MIGGenerator_getProperty(participant->facade->generator, &g);
        EXPECT_EQ(nullptr, g.encodeHook) << "step " << sweep.step();
        /* The service's own message names what failed. */
        EXPECT_TRUE(log.contains("PRESPsService_new") || log.contains("PRESPsQosTable") ||
                        log.contains("PRESPsService_createSemaphoreTable"))
            << "step " << sweep.step() << ": " << log.text();
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        const char *names[] = {"pres psWriter", "pres psRemoteWriter",
                               "pres writer matching remote reader pending",
                               "pres reader matching remote writer pending", "pres partition",
                               "pres remote topicQuery", "pres filtered type writer"};
        for (const char *name : names) {
            EXPECT_FALSE(hasTable(name)) << name << " at step " << sweep.step() << ": " << log.text();
        }
    }
    EXPECT_GT(failures, 40);
}

TEST_F(PsServiceCreateTest, TheOlderEntryPointCopiesTheResourcePart)
{
    PRESPsServiceProperty description = property;
    description.maxEndpointGroupCumulativeCharacters = 41;
    description.writerUserDataMaxLength = 22;
    description.entityEnableListener = {
        [](void *, void *, REDAWorker *) { return 1; }, nullptr};
    int forwarder = 0;
    description.builtinChannelForwarder = &forwarder;
    service = PRESPsService_new_deprecated(participant, nullptr, &description, factory, database,
                                           clock, tableEA, remoteEndpointEA, blockingEA, nullptr,
                                           nullptr, nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(41, service->maxEndpointGroupCumulativeCharacters);
    EXPECT_EQ(22, REDAFastBufferPool_getBufferSize(service->writerUserDataPool));
    EXPECT_EQ(nullptr, service->entityEnableListener.onEnable);
    EXPECT_EQ(nullptr, service->builtinChannelForwarder);
    EXPECT_EQ(blockingEA, service->blockingEA);

    /* A failure adds its own line. */
    LogCapture log;
    EXPECT_EQ(nullptr, PRESPsService_new_deprecated(participant, nullptr, &description, factory,
                                                    nullptr, clock, tableEA, remoteEndpointEA,
                                                    blockingEA, nullptr, nullptr, nullptr,
                                                    nullptr, 0, worker));
    EXPECT_TRUE(log.contains("PRESPsService from service description")) << log.text();
    PRESPsService_delete(nullptr, worker);
}

}  // namespace

/* Remote endpoint assertion on a real participant and an enabled service
 * whose events run on the facade's event thread: what the first assertion
 * records and posts, what a re-assertion keeps and takes, the buffers a
 * dropped value gives back, the count limit and its exempt kinds, the
 * silent refusals, the reader locators' encapsulation, the sequence-number
 * arrays, and a failing new record that is removed again; then removal:
 * every buffer and reference given back, NOT_FOUND, the remove event's
 * record, ignoring held and unknown endpoints, removal by topic with its
 * count, and a failing ping destination removal; the records left in the
 * tables at shutdown, finalized before the service's pools go (also while
 * an older cursor holds them). The link, modify and
 * remove events are caught on the event thread before the service's
 * handlers (the linking and the match removal are not tested here). */
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/RemoteParticipantAssert.h"

#include "PsServiceEndpointFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "cdr/TypeCodeTestSupport.h"
#include "cdr/TypeObjectEquals.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kHost = 0x0a000002, kApp = 0x22, kInstance = 0x33;

MIGRtpsGuid remote(uint32_t oid) { return {kHost, kApp, kInstance, oid}; }

/* The events the assertion posts, as the event thread receives them. */
struct CaughtEvent {
    std::string kind; /* "link" or "modify" */
    REDAWeakReference record;
    uint32_t objectId;
    std::thread::id thread;
};
std::mutex g_mutex;
std::vector<CaughtEvent> g_events;

template <const char *Kind>
int catchEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
               const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *)
{
    const auto *s = static_cast<const PRESPsServiceEndpointEventStorage *>(storage);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({Kind, s->record, s->objectId, std::this_thread::get_id()});
    return 0;
}
/* The remove events, as the event thread receives them. */
std::vector<PRESPsServiceRemoveRemoteEventStorage> g_removeEvents;
int catchRemoveEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *,
                     const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                     const void *storage, REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_removeEvents.push_back(*static_cast<const PRESPsServiceRemoveRemoteEventStorage *>(storage));
    return 0;
}
constexpr char kLink[] = "link";
constexpr char kModify[] = "modify";

/* A writer announcement with its own buffers. */
struct WriterAnnouncement {
    PRESPsServiceRemoteWriterProperty p;
    char topic[16] = "A";
    char type[16] = "T";
    char name[32] = "writer";
    char role[32] = "role";
    uint8_t userData[64] = {'u', 'd'};
    uint8_t groupData[8] = {'g'};
    uint8_t topicData[8] = {'t'};
    char partition[16] = "p1";
    PRESProperty properties[2] = {};
    char strings[64] = "k1\0v1\0k2\0v2";
    PRESLocatorFilterChannel channels[1] = {};
    char expression[16] = "x > 1";
    PRESPsSequenceNumber sn[8] = {};

    WriterAnnouncement()
    {
        std::memset(&p, 0, sizeof p);
        p.unicastLocator.locators.count = 1;
        p.unicastLocator.locators.locators[0].kind = 1;
        p.unicastLocator.locators.locators[0].address[15] = 7;
        p.unicastLocator.locators.locators[0].port = 7400;
        p.topic = topic;
        p.typeName = type;
        p.groupOid = 0x103;
        p.reliabilityQosPolicy = {2, {0, 100}, 0};
        p.sendQueueSize = 5;
        p.strength = 3;
        p.livelinessQosPolicy = {0, {10, 0}, 3};
        p.durabilityQosPolicy = {1, 1};
        p.presentationQosPolicy = {1, 0, 0};
        p.deadlineQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        p.lifespanQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        p.userDataQosPolicy = {sizeof userData, 2, userData};
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        p.productVersion = {6, 1, '0', 0};
        p.publicationName = {name, role};
        p.securityAttributes = 0x80000000u;
    }
    void withGroupAndTopicData()
    {
        p.groupDataQosPolicy = {sizeof groupData, 1, groupData};
        p.topicDataQosPolicy = {sizeof topicData, 1, topicData};
    }
    void withPartition() { p.partitionQosPolicy = {sizeof partition, 2, partition}; }
    void withProperties()
    {
        properties[0] = {strings, strings + 3, 1};
        properties[1] = {strings + 6, strings + 9, 1};
        p.propertyQosPolicy = {2, 2, properties, sizeof strings, 12, strings};
    }
    void withLocatorFilter()
    {
        channels[0].locators.count = 1;
        channels[0].locators.locators[0].kind = 1;
        channels[0].filterExpression = {6, 6, reinterpret_cast<uint8_t *>(expression)};
        p.locatorFilterQosProperty.maximum = 1;
        p.locatorFilterQosProperty.length = 1;
        p.locatorFilterQosProperty.channels = channels;
        std::strcpy(p.locatorFilterQosProperty.filterName, "f");
    }
    void withSequenceNumbers(std::initializer_list<PRESPsSequenceNumber> entries)
    {
        int32_t i = 0;
        for (const PRESPsSequenceNumber &e : entries) sn[i++] = e;
        p.snArrayCount = i;
        p.snArray = sn;
    }
};

/* A reader announcement with its own buffers. */
struct ReaderAnnouncement {
    PRESPsServiceRemoteReaderProperty p;
    char topic[16] = "A";
    char type[16] = "T";
    char name[32] = "reader";
    char filter[64] = {};
    uint8_t userData[8] = {'r'};

    ReaderAnnouncement()
    {
        std::memset(&p, 0, sizeof p);
        p.topic = topic;
        p.typeName = type;
        p.groupOid = 0x104;
        p.reliabilityQosPolicy = {2, {0, 0}, 0};
        p.livelinessQosPolicy = {0, {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 3};
        p.deadlineQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        p.subscriptionName = {name, nullptr};
        p.securityAttributes = 0x80000000u;
        p.expectsVirtualHB = 1;
    }
    void addUnicast(uint8_t last, uint32_t encapsulations)
    {
        JIXNetioLocator &l = p.unicastLocator.locators.locators[p.unicastLocator.locators.count++];
        l.kind = 1;
        l.address[15] = last;
        l.port = 7410;
        l.encapsulationCount = encapsulations;
        for (uint32_t i = 0; i < encapsulations; ++i) l.encapsulations[i] = 2;
    }
    /* A packed content filter (the four strings, then no parameter). */
    void withContentFilter()
    {
        const char parts[] = "cft\0A\0DDSSQL\0x > 1";
        std::memcpy(filter, parts, sizeof parts);
        PRESContentFilterProperty &f = p.contentFilterProperty;
        f.maximum = sizeof filter;
        f.totalLength = sizeof parts;
        f.contentFilterTopicName = filter;
        f.relatedTopicName = filter + 4;
        f.filterClassName = filter + 6;
        f.filterExpression = filter + 13;
        f.parameters = filter + sizeof parts - 1;
        f.parameterCount = 0;
        f.buffer = filter;
    }
};

struct Access {
    PRESPsServiceRemoteEndpointAccess base;
    int refuse = 0;
    int calls = 0;
};
int checkAccess(PRESPsServiceRemoteEndpointAccess *self, PRESParticipant *, const MIGRtpsGuid *,
                const void *, REDAWorker *)
{
    Access *a = reinterpret_cast<Access *>(self);
    ++a->calls;
    return a->refuse ? 0 : 1;
}

struct ConfigListener {
    PRESPsServiceRemoteEndpointConfigListener base;
    std::vector<std::string> calls;
    int32_t previousPort = -1;
};
void onNew(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid, const void *,
           REDAWorker *)
{
    reinterpret_cast<ConfigListener *>(l)->calls.push_back("new " + std::to_string(guid->objectId));
}
void onRemoved(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid, REDAWorker *)
{
    reinterpret_cast<ConfigListener *>(l)->calls.push_back("removed " +
                                                           std::to_string(guid->objectId));
}
void onChanged(PRESPsServiceRemoteEndpointConfigListener *l, const MIGRtpsGuid *guid,
               const PRESPsServiceRemoteEndpointLocators *previous, const void *, REDAWorker *)
{
    auto *c = reinterpret_cast<ConfigListener *>(l);
    c->calls.push_back("changed " + std::to_string(guid->objectId));
    c->previousPort = previous->writer.unicastLocator.locators.count > 0
                          ? static_cast<int32_t>(previous->writer.unicastLocator.locators.locators[0].port)
                          : -1;
}

}  // namespace

class PsServiceRemoteEndpointTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        property.maxPartitionCumulativeCharacters = 64;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_events.clear();
            g_removeEvents.clear();
        }
    }

    void start()
    {
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        service->eventListeners.linkToLocalEndpoint.listener.onEvent = catchEvent<kLink>;
        service->eventListeners.modifyRemoteEndpointInMatchingTable.listener.onEvent =
            catchEvent<kModify>;
        service->eventListeners.removeRemoteEndpointInMatchingTable.listener.onEvent =
            catchRemoveEvent;
        ASSERT_EQ(1, PRESParticipant_assertService(participant, 1, &service->base, worker));
        serviceAdded = true;
    }

    void TearDown() override
    {
        if (service != nullptr) {
            waitForEvents();
            removeRecords<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>(
                service->remoteWriterCursor[0], PRESPsService_releaseRemoteWriter);
            removeRecords<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>(
                service->remoteReaderCursor[0], PRESPsService_releaseRemoteReader);
            if (serviceAdded) PRESParticipant_removeService(participant, nullptr, 1, worker);
        }
        PsServiceParticipantFixture::TearDown();
    }

    /* Removes every record of the table of slot, then gives back what it
     * held, as its removal will. */
    template <typename RO, typename RW, typename Release>
    void removeRecords(REDACursorPerWorker *slot, Release release)
    {
        REDACursor *c = PRESPsService_startCursor(slot, "t", "test", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        std::vector<std::pair<RO, RW>> held;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            std::pair<RO, RW> areas;
            std::memcpy(&areas.first, REDACursor_getReadOnlyAreaFnc(c), sizeof(RO));
            ASSERT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &areas.second, sizeof(RW), 0, 0));
            held.push_back(areas);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        }
        REDACursor_finish(c);
        for (std::pair<RO, RW> &areas : held) release(service, &areas.first, &areas.second, worker);
    }

    /* The remote participant of the endpoints, so derived locators exist. */
    void assertRemoteParticipant()
    {
        Announcement a;
        const MIGRtpsGuid prefix = remote(0x1c1);
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &prefix, &a.property, worker));
    }

    int assertWriter(uint32_t oid, const WriterAnnouncement &a, int *reason = nullptr)
    {
        const MIGRtpsGuid guid = remote(oid);
        int r = 0;
        const int ok = PRESParticipant_assertRemoteEndpoint(participant, &r, 1, &guid, &a.p, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }
    int assertReader(uint32_t oid, const ReaderAnnouncement &a, int *reason = nullptr)
    {
        const MIGRtpsGuid guid = remote(oid);
        int r = 0;
        const int ok = PRESParticipant_assertRemoteEndpoint(participant, &r, 1, &guid, &a.p, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }

    /* Copies of the record of guid; false when there is none. */
    template <typename RO, typename RW>
    bool read(REDACursorPerWorker *slot, const MIGRtpsGuid &guid, RO *ro, RW *rw)
    {
        REDACursor *c = PRESPsService_startCursor(slot, "t", "test", worker);
        if (c == nullptr) return false;
        bool found = false;
        if (REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            std::memcpy(ro, REDACursor_getReadOnlyAreaFnc(c), sizeof *ro);
            found = REDACursor_copyReadWriteArea(c, nullptr, rw, sizeof *rw, 0, 0) != 0;
        }
        REDACursor_finish(c);
        return found;
    }
    bool readWriter(uint32_t oid, PRESPsServiceRemoteWriterRO *ro, PRESPsServiceRemoteWriterRW *rw)
    {
        return read(service->remoteWriterCursor[1], remote(oid), ro, rw);
    }
    bool readReader(uint32_t oid, PRESPsServiceRemoteReaderRO *ro, PRESPsServiceRemoteReaderRW *rw)
    {
        return read(service->remoteReaderCursor[1], remote(oid), ro, rw);
    }

    /* Waits until the event thread ran what is due now, then takes what
     * it caught. */
    template <typename T>
    std::vector<T> takeCaught(std::vector<T> *caught)
    {
        waitForEvents();
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<T> out;
        out.swap(*caught);
        return out;
    }
    std::vector<CaughtEvent> events() { return takeCaught(&g_events); }

    /* The record reference of guid in the table of slot. */
    REDAWeakReference referenceOf(REDACursorPerWorker *slot, const MIGRtpsGuid &guid)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = PRESPsService_startCursor(slot, "t", "test", worker);
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            REDACursor_getWeakReference(c, nullptr, &wr);
        }
        if (c != nullptr) REDACursor_finish(c);
        return wr;
    }

    bool pairExists(const char *topic, const char *type)
    {
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        return PRESParticipant_lookupRemoteTopicType(participant, &pair, topic, type, worker) != 0;
    }

    /* Waits for the event thread, then takes the remove events it caught. */
    std::vector<PRESPsServiceRemoveRemoteEventStorage> removeEvents()
    {
        return takeCaught(&g_removeEvents);
    }

    int removeEndpoint(uint32_t oid, int *reason)
    {
        const MIGRtpsGuid guid = remote(oid);
        return PRESParticipant_removeRemoteEndpoint(participant, reason, 1, &guid, worker);
    }

    /* The pool buffers remote records hold. */
    std::vector<int32_t> buffersInUse()
    {
        REDAFastBufferPool *pools[] = {
            service->remoteWriterPublicationNamePool, service->remoteReaderSubscriptionNamePool,
            service->remoteWriterUserDataPool,        service->remoteWriterGroupDataPool,
            service->remoteWriterTopicDataPool,       service->remoteWriterPropertyPool,
            service->writerLocatorFilterPropertyPool, service->remoteReaderUserDataPool,
            service->readerFilterPropertyPool};
        std::vector<int32_t> out;
        for (REDAFastBufferPool *pool : pools) out.push_back(pool != nullptr ? inUse(pool) : -1);
        return out;
    }

    /* Starts the service with every optional pool a remote record takes
     * from, its remote participant known. */
    void startWithEveryRemotePool()
    {
        property.writerPropertyListMaxLength = 4;
        property.writerPropertyStringMaxLength = 64;
        property.channelSeqMaxLength = 2;
        property.channelFilterExpressionMaxLength = 16;
        property.contentFilterPropertyMaxLength = 64;
        start();
        assertRemoteParticipant();
    }

    /* Asserts the writer 0x102 (announced as w, which it fills) and the
     * reader 0x204 with a buffer of each of those pools (with partitions:
     * both in the writer's). */
    void assertEndpointsHoldingEveryBuffer(WriterAnnouncement &w, bool partitions)
    {
        w.withGroupAndTopicData();
        if (partitions) w.withPartition();
        w.withProperties();
        w.withLocatorFilter();
        w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}}); /* heap arrays */
        ASSERT_EQ(1, assertWriter(0x102, w));
        ReaderAnnouncement r;
        r.withContentFilter();
        r.p.userDataQosPolicy = {sizeof r.userData, 1, r.userData};
        if (partitions) r.p.partitionQosPolicy = {sizeof w.partition, 2, w.partition};
        ASSERT_EQ(1, assertReader(0x204, r));
    }

    /* The buffers in use once the database freed the removed records,
     * whose finalizers give back what they held: its cleanup runs until
     * they are expected (a cursor the event thread started before a
     * removal may hold a record a little longer) or the bound passes. */
    std::vector<int32_t> buffersInUseOnceFreed(const std::vector<int32_t> &expected)
    {
        eventually([&] {
            REDADatabase_cleanup(database, nullptr, worker);
            return buffersInUse() == expected;
        });
        return buffersInUse();
    }

    bool serviceAdded = false;
};

TEST_F(PsServiceRemoteEndpointTest, FirstAssertionRecordsTheWriterAndPostsTheLinkEvent)
{
    start();
    WriterAnnouncement a;
    a.withSequenceNumbers({{0, 9}});
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xF};
    LogCapture log;
    ASSERT_EQ(1, assertWriter(0x102, a));
    EXPECT_TRUE(log.contains("pres psRemoteWriter:TypeObject not received (topic: 'A', type: 'T')"))
        << log.text();

    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(1, ro.reliable);
    EXPECT_EQ(100u, ro.maxBlockingTime.frac);
    EXPECT_EQ(5, ro.sendQueueSize);
    EXPECT_EQ(0x103u, ro.groupOid);
    EXPECT_EQ(1, ro.durability.kind);
    EXPECT_EQ(10, ro.liveliness.leaseDuration.sec);
    EXPECT_EQ(6, ro.productVersion.major);
    EXPECT_STREQ("writer", ro.publicationName.name);
    EXPECT_STREQ("role", ro.publicationName.roleName);
    EXPECT_NE(a.name, ro.publicationName.name); /* the pool's buffer */
    EXPECT_TRUE(PRESPsService_isValidReference(&ro.topicType));
    EXPECT_TRUE(pairExists("A", "T"));

    EXPECT_EQ(3, rw.strength);
    EXPECT_EQ(0, rw.previousStrength);
    EXPECT_EQ(1, rw.asserted);
    EXPECT_EQ(1, rw.snArrayCount);
    EXPECT_EQ(&rw.snArray[0], rw.snArray); /* readable: points into the record */
    EXPECT_EQ(0, rw.unicastLocator.derived);
    EXPECT_EQ(7400u, rw.unicastLocator.locators.locators[0].port);
    EXPECT_EQ(0u, rw.unicastLocator.locators.locators[0].encapsulationCount); /* writers: as is */
    EXPECT_EQ(2u, rw.userDataQosPolicy.length);
    EXPECT_EQ('d', rw.userDataQosPolicy.octets[1]);
    EXPECT_EQ(nullptr, rw.groupDataQosPolicy.octets);
    EXPECT_FALSE(PRESPsService_isValidReference(&rw.partitionRef));
    EXPECT_FALSE(PRESPsService_isValidReference(&rw.typeObjectRef));
    EXPECT_EQ(1, rw.lifespanChanged);
    EXPECT_TRUE(rw.creationTime.sec != 0 || rw.creationTime.frac != 0);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);

    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(1u, caught.size());
    EXPECT_EQ("link", caught[0].kind);
    EXPECT_EQ(0x0a000002u, remote(0x102).hostId);
    EXPECT_EQ(0x102u, caught[0].objectId);
    const REDAWeakReference wr = referenceOf(service->remoteWriterCursor[1], remote(0x102));
    EXPECT_EQ(0, REDAWeakReference_compare(&wr, &caught[0].record));
    EXPECT_NE(std::this_thread::get_id(), caught[0].thread);
}

TEST_F(PsServiceRemoteEndpointTest, ReassertionKeepsTheReadOnlyPartAndTakesTheRest)
{
    start();
    ConfigListener listener;
    listener.base = {onNew, onChanged, nullptr};
    service->remoteEndpointConfigListener = &listener.base;
    WriterAnnouncement first;
    ASSERT_EQ(1, assertWriter(0x102, first));
    const int32_t namesInUse = inUse(service->remoteWriterPublicationNamePool);
    events();

    WriterAnnouncement second;
    std::strcpy(second.name, "renamed");
    second.p.reliabilityQosPolicy.kind = 1;
    second.p.groupOid = 0x999;
    second.p.durabilityQosPolicy.kind = 3;
    second.p.strength = 8;
    second.p.deadlineQosPolicy = {4, 0};
    second.p.lifespanQosPolicy = {7, 0};
    second.p.userDataQosPolicy.length = 3;
    second.userData[2] = 'x';
    second.p.unicastLocator.locators.locators[0].port = 7500;
    second.withPartition();
    ASSERT_EQ(1, assertWriter(0x102, second));
    EXPECT_EQ(namesInUse, inUse(service->remoteWriterPublicationNamePool));

    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_STREQ("writer", ro.publicationName.name);
    EXPECT_EQ(1, ro.reliable);
    EXPECT_EQ(0x103u, ro.groupOid);
    EXPECT_EQ(1, ro.durability.kind);
    EXPECT_EQ(8, rw.strength);
    EXPECT_EQ(3, rw.previousStrength);
    EXPECT_EQ(4, rw.deadline.sec);
    EXPECT_EQ(7, rw.lifespanQosPolicy.sec);
    EXPECT_EQ(1, rw.lifespanChanged);
    EXPECT_EQ(3u, rw.userDataQosPolicy.length);
    EXPECT_EQ('x', rw.userDataQosPolicy.octets[2]);
    EXPECT_EQ(7500u, rw.unicastLocator.locators.locators[0].port);
    EXPECT_TRUE(PRESPsService_isValidReference(&rw.partitionRef));
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);

    /* The same lifespan again is no change. */
    ASSERT_EQ(1, assertWriter(0x102, second));
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(0, rw.lifespanChanged);
    EXPECT_EQ(8, rw.previousStrength);

    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(2u, caught.size());
    for (const CaughtEvent &e : caught) EXPECT_EQ("modify", e.kind);
    EXPECT_EQ((std::vector<std::string>{"new 258", "changed 258", "changed 258"}), listener.calls);
    EXPECT_EQ(7500, listener.previousPort); /* the last call's previous locators */
}

TEST_F(PsServiceRemoteEndpointTest, DroppedValuesGiveTheirBuffersBack)
{
    start();
    WriterAnnouncement full;
    full.withGroupAndTopicData();
    full.withProperties();
    full.withLocatorFilter();
    ASSERT_EQ(1, assertWriter(0x102, full));
    REDAFastBufferPool *pools[] = {service->remoteWriterUserDataPool,
                                   service->remoteWriterGroupDataPool,
                                   service->remoteWriterTopicDataPool,
                                   service->remoteWriterPropertyPool,
                                   service->writerLocatorFilterPropertyPool};
    for (REDAFastBufferPool *pool : pools) EXPECT_EQ(1, inUse(pool));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(2u, rw.propertyQosPolicy.length);
    EXPECT_STREQ("v2", rw.propertyQosPolicy.entries[1].value);
    EXPECT_EQ(1u, rw.locatorFilterQosProperty.length);
    EXPECT_STREQ("f", rw.locatorFilterQosProperty.filterName);

    WriterAnnouncement bare;
    bare.p.userDataQosPolicy.length = 0;
    ASSERT_EQ(1, assertWriter(0x102, bare));
    for (REDAFastBufferPool *pool : pools) EXPECT_EQ(0, inUse(pool));
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(nullptr, rw.userDataQosPolicy.octets);
    EXPECT_EQ(nullptr, rw.propertyQosPolicy.entries);
    EXPECT_EQ(nullptr, rw.locatorFilterQosProperty.channels);

    /* A reader's content filter, and its drop. */
    assertRemoteParticipant();
    ReaderAnnouncement filtered;
    filtered.addUnicast(9, 0);
    filtered.withContentFilter();
    const int32_t before = inUse(service->readerFilterPropertyPool);
    ASSERT_EQ(1, assertReader(0x107, filtered));
    EXPECT_EQ(before + 1, inUse(service->readerFilterPropertyPool));
    PRESPsServiceRemoteReaderRO rro;
    PRESPsServiceRemoteReaderRW rrw;
    ASSERT_TRUE(readReader(0x107, &rro, &rrw));
    EXPECT_STREQ("x > 1", rrw.contentFilterProperty.filterExpression);
    EXPECT_STREQ("DDSSQL", rrw.contentFilterProperty.filterClassName);
    ReaderAnnouncement unfiltered;
    unfiltered.addUnicast(9, 0);
    ASSERT_EQ(1, assertReader(0x107, unfiltered));
    EXPECT_EQ(before, inUse(service->readerFilterPropertyPool));
    ASSERT_TRUE(readReader(0x107, &rro, &rrw));
    EXPECT_EQ(nullptr, rrw.contentFilterProperty.buffer);
}

TEST_F(PsServiceRemoteEndpointTest, CountLimitSparesBuiltinAndServiceKinds)
{
    start();
    /* The tables and pools stay unbounded; only the counted limit is 1. */
    service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth.maximal = 1;
    service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].growth.maximal = 1;
    assertRemoteParticipant();
    WriterAnnouncement w;
    ReaderAnnouncement r;
    r.addUnicast(9, 0);
    struct Case {
        uint32_t oid;
        bool reader;
        int ok;
    } cases[] = {
        {0x102, false, 1}, {0x202, false, 0}, {0x2c2, false, 1}, {0x303, false, 0},
        {0x304, true, 1},  {0x407, true, 0},  {0x43c, true, 1},  {0x43d, true, 1},
        {0x4c7, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        LogCapture log;
        int reason = 0;
        const int ok = c.reader ? assertReader(c.oid, r, &reason) : assertWriter(c.oid, w, &reason);
        EXPECT_EQ(c.ok, ok);
        if (!c.ok) {
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains(c.reader ? "pres psRemoteReader exceed maximum count 1"
                                              : "pres psRemoteWriter exceed maximum count 1"))
                << log.text();
        }
    }
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_EQ(2, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(4, recordCount(service->remoteReaderCursor[1]));
}

TEST_F(PsServiceRemoteEndpointTest, RefusalsAreSilentAndIgnored)
{
    start();
    Access access;
    access.base.checkRemoteEndpoint = checkAccess;
    access.refuse = 1;
    service->remoteEndpointAccess = &access.base;
    WriterAnnouncement w;
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0x102, w, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(1, access.calls);
    const MIGRtpsGuid refused = remote(0x102);
    EXPECT_EQ(1, PRESParticipant_isEndpointIgnored(participant, &refused, worker));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_FALSE(pairExists("A", "T"));

    /* An endpoint entered in the ignore table before: IGNORED, silent. */
    access.refuse = 0;
    const MIGRtpsGuid other = remote(0x202);
    ASSERT_EQ(1, PRESParticipant_assertEntityToIgnoreTable(participant, &other, worker));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0x202, w, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    /* A kind that is neither: a precondition failure. */
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0x305, w, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(PsServiceRemoteEndpointTest, ReaderLocatorsWithoutEncapsulationGetTheFirstOne)
{
    start();
    assertRemoteParticipant();
    ReaderAnnouncement r;
    r.addUnicast(9, 0);
    r.addUnicast(10, 2);
    r.p._propertyChangeEpoch = 5;
    ASSERT_EQ(1, assertReader(0x107, r));
    PRESPsServiceRemoteReaderRO ro;
    PRESPsServiceRemoteReaderRW rw;
    ASSERT_TRUE(readReader(0x107, &ro, &rw));
    ASSERT_EQ(2, rw.unicastLocator.locators.count);
    EXPECT_EQ(1u, rw.unicastLocator.locators.locators[0].encapsulationCount);
    EXPECT_EQ(1u, rw.unicastLocator.locators.locators[0].encapsulations[0]);
    EXPECT_EQ(2u, rw.unicastLocator.locators.locators[1].encapsulationCount);
    EXPECT_EQ(2u, rw.unicastLocator.locators.locators[1].encapsulations[0]);
    /* The multicast ones derived from the remote participant too. */
    ASSERT_GT(rw.multicastLocator.count, 0);
    for (int32_t i = 0; i < rw.multicastLocator.count; ++i) {
        EXPECT_EQ(1u, rw.multicastLocator.locators[i].encapsulationCount);
        EXPECT_EQ(1u, rw.multicastLocator.locators[i].encapsulations[0]);
    }
    EXPECT_EQ(5, rw._propertyChangeEpoch);
    EXPECT_EQ(1, rw.expectsVirtualHB);
    EXPECT_STREQ("reader", ro.subscriptionName.name);

    /* An epoch of 0 leaves the one stored. */
    r.p._propertyChangeEpoch = 0;
    ASSERT_EQ(1, assertReader(0x107, r));
    ASSERT_TRUE(readReader(0x107, &ro, &rw));
    EXPECT_EQ(5, rw._propertyChangeEpoch);
    r.p._propertyChangeEpoch = 6;
    ASSERT_EQ(1, assertReader(0x107, r));
    ASSERT_TRUE(readReader(0x107, &ro, &rw));
    EXPECT_EQ(6, rw._propertyChangeEpoch);
}

TEST_F(PsServiceRemoteEndpointTest, SequenceNumberEntriesNeverDecrease)
{
    start();
    WriterAnnouncement a;
    a.withSequenceNumbers({{1, 10}, {2, 0}, {0, 5}});
    ASSERT_EQ(1, assertWriter(0x102, a));
    /* lower low word, higher high word, negative high word (lower) */
    a.withSequenceNumbers({{1, 9}, {3, 0}, {-1, 0xffffffffu}});
    ASSERT_EQ(1, assertWriter(0x102, a));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    ASSERT_EQ(3, rw.snArrayCount);
    const PRESPsSequenceNumber expected[3] = {{1, 10}, {3, 0}, {0, 5}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].high, rw.snArray[i].high) << i;
        EXPECT_EQ(expected[i].low, rw.snArray[i].low) << i;
        EXPECT_EQ(expected[i].high, rw.snArrayCopy[i].high) << i;
        EXPECT_EQ(expected[i].low, rw.snArrayCopy[i].low) << i;
    }
    /* A larger count later: only the entries the arrays hold (ASan). */
    a.withSequenceNumbers({{1, 11}, {3, 1}, {0, 6}, {9, 9}, {9, 9}, {9, 9}});
    ASSERT_EQ(1, assertWriter(0x102, a));
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(3, rw.snArrayCount);
    EXPECT_EQ(11u, rw.snArray[0].low);
    EXPECT_EQ(6u, rw.snArrayCopy[2].low);
    /* No list announced: the entries stay. */
    a.p.snArray = nullptr;
    ASSERT_EQ(1, assertWriter(0x102, a));
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_EQ(11u, rw.snArray[0].low);
}

TEST_F(PsServiceRemoteEndpointTest, ANewRecordThatCannotBeFilledIsRemovedAgain)
{
    start();
    WriterAnnouncement tooLong;
    tooLong.p.userDataQosPolicy.length = 30; /* the pool's buffers hold 18 */
    const int32_t names = inUse(service->remoteWriterPublicationNamePool);
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0x102, tooLong, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!copy sequence for pres psRemoteWriter")) << log.text();
    }
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ(names, inUse(service->remoteWriterPublicationNamePool));
    /* the user data buffer went back with the record, once freed */
    eventually([&] {
        REDADatabase_cleanup(database, nullptr, worker);
        return inUse(service->remoteWriterUserDataPool) == 0;
    });
    EXPECT_EQ(0, inUse(service->remoteWriterUserDataPool));

    /* The next good announcement makes the record anew and links it. */
    WriterAnnouncement good;
    ASSERT_EQ(1, assertWriter(0x102, good));
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(1u, caught.size());
    EXPECT_EQ("link", caught[0].kind);

    /* A failing update keeps the known record as it was filled. */
    ASSERT_EQ(0, assertWriter(0x102, tooLong));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    EXPECT_TRUE(readWriter(0x102, &ro, &rw));
    EXPECT_TRUE(events().empty());
}

TEST_F(PsServiceRemoteEndpointTest, RemovalGivesEveryBufferAndReferenceBack)
{
    startWithEveryRemotePool();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    const std::vector<int32_t> before = buffersInUse();

    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertEndpointsHoldingEveryBuffer(w, true));
    ASSERT_NE(before, buffersInUse());
    ASSERT_EQ(1, recordCount(service->partitionCursor[0]));
    events();

    int reason = 0;
    EXPECT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(1, removeEndpoint(0x204, &reason));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));
    EXPECT_EQ(0, recordCount(service->partitionCursor[0]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ((std::vector<std::string>{"new 258", "new 516", "removed 258", "removed 516"}),
              listener.calls);
    EXPECT_EQ(2u, removeEvents().size());

    /* Removed, the endpoint is new again: linked, counted, and under a
     * limit of one admitted again. */
    service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth.maximal = 1;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ASSERT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(1, assertWriter(0x202, w));
    const std::vector<CaughtEvent> caught = events();
    ASSERT_EQ(2u, caught.size());
    EXPECT_EQ("link", caught[0].kind);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
}

TEST_F(PsServiceRemoteEndpointTest, TheRemoveEventCarriesKindCountAndEffectiveScope)
{
    start();
    assertRemoteParticipant();
    struct Case {
        const char *what;
        uint32_t oid;
        uint32_t serviceKind;
        int32_t accessScope;
        int32_t expectedScope;
    };
    const Case cases[] = {
        {"instance scope", 0x102, 0, 0, 0},
        {"group scope", 0x202, 0, PRES_ACCESS_SCOPE_GROUP, PRES_ACCESS_SCOPE_GROUP},
        {"group scope of service kind 1", 0x302, 1, PRES_ACCESS_SCOPE_GROUP, 1},
        {"topic scope of service kind 1", 0x403, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriterAnnouncement w;
        w.p.serviceQosPolicy = c.serviceKind;
        w.p.presentationQosPolicy.accessScope = c.accessScope;
        w.withSequenceNumbers({{0, 1}, {0, 2}, {0, 3}});
        ASSERT_EQ(1, assertWriter(c.oid, w));
        int reason = 0;
        ASSERT_EQ(1, removeEndpoint(c.oid, &reason));
        const std::vector<PRESPsServiceRemoveRemoteEventStorage> posted = removeEvents();
        ASSERT_EQ(1u, posted.size());
        const MIGRtpsGuid guid = remote(c.oid);
        EXPECT_EQ(0, std::memcmp(&guid, &posted[0].guid, sizeof guid));
        EXPECT_EQ(c.oid & 0xffu, posted[0].objectId);
        EXPECT_EQ(3, posted[0].count);
        EXPECT_EQ(c.expectedScope, posted[0].scope);
        for (int32_t i = 0; i < posted[0].count; ++i) {
            const MIGRtpsGuid derived = PRESPsService_removedVirtualWriterGuid(&posted[0], i);
            EXPECT_EQ(c.oid + 256u * static_cast<uint32_t>(i), derived.objectId);
            EXPECT_EQ(kHost, derived.hostId);
            EXPECT_EQ(kInstance, derived.instanceId);
        }
    }
    /* A reader: its GUID and kind only. */
    ReaderAnnouncement r;
    r.p.presentationQosPolicy.accessScope = PRES_ACCESS_SCOPE_GROUP;
    ASSERT_EQ(1, assertReader(0x507, r));
    int reason = 0;
    ASSERT_EQ(1, removeEndpoint(0x507, &reason));
    const std::vector<PRESPsServiceRemoveRemoteEventStorage> posted = removeEvents();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(0x07u, posted[0].objectId);
    EXPECT_EQ(0, posted[0].count);
    EXPECT_EQ(0, posted[0].scope);
}

TEST_F(PsServiceRemoteEndpointTest, UnknownEndpointsAreNotFoundAndIgnoringThemSucceeds)
{
    start();
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, removeEndpoint(0x202, &reason));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_EQ(0, removeEndpoint(0x204, &reason)); /* the reader table */
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, removeEndpoint(0x305, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    /* Removal is once: the second one is not found. */
    int reason = 0;
    ASSERT_EQ(1, removeEndpoint(0x102, &reason));
    EXPECT_EQ(0, removeEndpoint(0x102, &reason));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);

    const MIGRtpsGuid unknown = remote(0x602);
    EXPECT_EQ(1, PRESPsService_ignoreRemoteEndpoint(service, &unknown, worker));
    EXPECT_EQ(1, PRESParticipant_isEndpointIgnored(participant, &unknown, worker));
    EXPECT_EQ(1u, removeEvents().size()); /* only the real removal's */
}

TEST_F(PsServiceRemoteEndpointTest, AnIgnoredHeldEndpointIsRemovedAndItsAssertionsRefused)
{
    start();
    assertRemoteParticipant();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    const MIGRtpsGuid held = remote(0x102);
    ASSERT_EQ(1, PRESPsService_ignoreRemoteEndpoint(service, &held, worker));
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_FALSE(pairExists("A", "T"));
    int reason = 0;
    EXPECT_EQ(0, assertWriter(0x102, w, &reason));
    EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));

    /* Access control refusing an endpoint the service already holds. */
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertReader(0x204, r));
    Access access;
    access.base.checkRemoteEndpoint = checkAccess;
    access.refuse = 1;
    service->remoteEndpointAccess = &access.base;
    {
        LogCapture log;
        EXPECT_EQ(0, assertReader(0x204, r, &reason));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ((std::vector<std::string>{"new 258", "removed 258", "new 516", "removed 516"}),
              listener.calls);
    EXPECT_EQ(2u, removeEvents().size());
}

TEST_F(PsServiceRemoteEndpointTest, RemovalByTopicTakesEveryEndpointOfTheTopicAndCountsThem)
{
    start();
    assertRemoteParticipant();
    WriterAnnouncement a1, a2, b;
    std::strcpy(b.topic, "B");
    ReaderAnnouncement ra;
    std::strcpy(ra.type, "U"); /* same topic, other type */
    ASSERT_EQ(1, assertWriter(0x102, a1));
    ASSERT_EQ(1, assertWriter(0x202, a2));
    ASSERT_EQ(1, assertWriter(0x302, b));
    ASSERT_EQ(1, assertReader(0x404, ra));
    const std::vector<int32_t> names = buffersInUse();

    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &pair, "A", "T", worker));
    int reason = 0;
    int32_t count = -1;
    ASSERT_EQ(1, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                              worker));
    EXPECT_EQ(3, count);
    EXPECT_EQ(1, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(0, recordCount(service->remoteReaderCursor[1]));
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_WRITER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_EQ(names[0] - 4, buffersInUse()[0]); /* two writers' name and role back */
    /* The pairs stay referenced: their release is the caller's. */
    EXPECT_TRUE(pairExists("A", "T"));
    EXPECT_TRUE(pairExists("A", "U"));
    EXPECT_EQ(3u, removeEvents().size());

    /* Nothing left on the topic: true with 0. */
    count = -1;
    EXPECT_EQ(1, PRESParticipant_removeRemoteEndpointsByTopic(participant, &reason, &count, &pair,
                                                              worker));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(removeEvents().empty());
}

TEST_F(PsServiceRemoteEndpointTest, AFailedPingDestinationRemovalStillRemovesEverything)
{
    start();
    ConfigListener listener;
    listener.base = {onNew, onChanged, onRemoved};
    service->remoteEndpointConfigListener = &listener.base;
    const std::vector<int32_t> before = buffersInUse();
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    /* A channel whose destination list cannot be entered: its area's
     * level is below the service's table area the removal holds. */
    REDAExclusiveArea *low = REDADatabase_createExclusiveArea(database, 1, worker);
    ASSERT_NE(nullptr, low);
    PRESLocatorPingChannel channel;
    std::memset(&channel, 0, sizeof channel);
    ASSERT_TRUE(JIXNetioDestinationList_init(&channel.destinationList, low));
    participant->locatorPingChannel = &channel;
    int reason = 0;
    int removed = 0;
    {
        LogCapture log;
        removed = removeEndpoint(0x102, &reason);
        EXPECT_TRUE(log.contains("Failed to remove destination locator")) << log.text();
    }
    participant->locatorPingChannel = nullptr;
    JIXNetioDestinationList_finalize(&channel.destinationList);
    REDADatabase_destroyExclusiveArea(database, low, worker);
    EXPECT_EQ(0, removed);
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(0, recordCount(service->remoteWriterCursor[1]));
    EXPECT_EQ(before, buffersInUseOnceFreed(before));
    EXPECT_FALSE(pairExists("A", "T"));
    EXPECT_EQ(1u, removeEvents().size());
    EXPECT_EQ((std::vector<std::string>{"new 258", "removed 258"}), listener.calls);
}

/* Records still in their tables when the service shuts down go with the
 * removed tables, and their finalizers give their buffers back into the
 * service's pools: a record an older cursor of another thread still sees
 * holds on until that cursor finishes, and until then the pools must
 * stay. */
class PsServiceRemoteRecordsAtShutdown : public PsServiceRemoteEndpointTest {
protected:
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        startWithEveryRemotePool();
        before = buffersInUse();
        WriterAnnouncement w;
        ASSERT_NO_FATAL_FAILURE(assertEndpointsHoldingEveryBuffer(w, false));
        held = buffersInUse();
        ASSERT_NE(before, held);
        waitForEvents();
        ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        serviceAdded = false;
    }

    std::vector<int32_t> before;
    std::vector<int32_t> held;
};

TEST_F(PsServiceRemoteRecordsAtShutdown, AnOlderCursorHoldsTheRecordsAndTheDeletionWaitsForThem)
{
    /* somebody else's cursor on the writer table (not one of the
     * service's, which its deletion destroys) */
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(
        REDADatabase_findTable(database, &table, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, worker));
    REDACursor older;
    std::memset(&older, 0, sizeof older);
    ASSERT_TRUE(REDADatabase_bindCursor(database, &older, &table, worker));
    ASSERT_TRUE(REDACursor_startFnc(&older, nullptr));
    ASSERT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
    settleEvents();
    stopFacadeThreads();
    {
        LogCapture log;
        PRESPsService_delete(service, worker);
        EXPECT_TRUE(log.contains("records still to finalize: the service's pools stay"))
            << log.text();
    }
    /* The service and its pools are still there. Pools: 3 the writer's
     * group data, 5 its properties, 7 the reader's user data (in
     * buffersInUse's order). */
    const std::vector<int32_t> whileSeen = buffersInUse();
    EXPECT_EQ(held[3], whileSeen[3]);
    EXPECT_EQ(held[5], whileSeen[5]);
    EXPECT_EQ(before[7], whileSeen[7]) << "the reader table had no older cursor";
    REDACursor_finish(&older);
    REDACursor_unbind(&older, worker);
    /* Had the deletion freed the pools anyway, this cleanup would return
     * the writer's buffers into freed pools (AddressSanitizer). */
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    /* every pool but the two name pools (0, 1): a removal gives the names
     * back, a record that goes with its table leaves them to the pool's
     * deletion */
    std::vector<int32_t> back = buffersInUse();
    back[0] = before[0];
    back[1] = before[1];
    EXPECT_EQ(before, back);
    EXPECT_EQ(0, service->finalizingTableCount);
    /* the deletion, run again, now frees everything (LeakSanitizer) */
    LogCapture log;
    PRESPsService_delete(service, worker);
    service = nullptr;
    EXPECT_FALSE(log.contains("records still to finalize")) << log.text();
}

TEST_F(PsServiceRemoteRecordsAtShutdown, TheServicesDeletionFinalizesThemBeforeItsPoolsGo)
{
    LogCapture log;
    shutdownAndDeleteService();
    /* Had the deletion freed its pools first, finalizing these records
     * (here at the latest) would write into freed pools, which
     * AddressSanitizer reports. */
    EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_FALSE(log.contains("records still to finalize")) << log.text();
}

/* ------------------------------------------------------------------------
 * Copy-out of a remote endpoint's discovered data into the caller's form:
 * its buffers, its own TypeObject copy, and the refusals. */

namespace {

/* The caller's side of a writer copy: a buffer for every sequence member,
 * each as large as the test asks. */
struct WriterCopyBuffers {
    PRESPsServiceRemoteWriterPropertyCopy copy;
    char topic[PRES_PS_SERVICE_REMOTE_NAME_SIZE];
    char type[PRES_PS_SERVICE_REMOTE_NAME_SIZE];
    char name[256];
    char role[256];
    uint8_t userData[64];
    uint8_t groupData[64];
    uint8_t topicData[64];
    char partition[64];
    PRESProperty entries[4];
    char strings[128];
    PRESLocatorFilterChannel channels[2];
    char expressions[64];

    /* Every buffer of its full size. */
    WriterCopyBuffers()
    {
        std::memset(this, 0, sizeof *this);
        copy.topicName = topic;
        copy.typeName = type;
        PRESPsServiceRemoteWriterProperty &p = copy.property;
        p.publicationName = {name, role};
        p.userDataQosPolicy = {sizeof userData, 0, userData};
        p.groupDataQosPolicy = {sizeof groupData, 0, groupData};
        p.topicDataQosPolicy = {sizeof topicData, 0, topicData};
        p.partitionQosPolicy = {sizeof partition, 0, partition};
        p.propertyQosPolicy = {4, 0, entries, sizeof strings, 0, strings};
        p.locatorFilterQosProperty.maximum = 2;
        p.locatorFilterQosProperty.channels = channels;
        p.locatorFilterQosProperty.expressionCapacity = sizeof expressions;
        p.locatorFilterQosProperty.expressionSpace = expressions;
    }
};

/* A TypeObject of a small structure, as discovery would hand it in. */
struct AnnouncedTypeObject {
    JIXCdrTypeObjectFactory *factory;
    JIXCdrTypeCode *typeCode;
    JIXCdrTypeObject *typeObject;
    JIXCdrTypeObjectTypeKey key;

    explicit AnnouncedTypeObject(PRESParticipant *participant)
        : factory(participant->typeObjectFactory)
    {
        std::memset(&key, 0, sizeof key);
        typeCode = tcTestNew(JIX_CDR_TK_STRUCT, "geo::Point");
        tcTestAddMember(typeCode, "x", &JIXCdr_g_tc_long, 0);
        typeObject = JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, &key,
                                                                                typeCode);
    }
    ~AnnouncedTypeObject()
    {
        if (typeObject != nullptr) JIXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        JIXCdrTypeCode_destroyTypeCode(typeCode);
    }
};

}  // namespace

class PsServiceRemotePropertyCopyTest : public PsServiceRemoteEndpointTest {
protected:
    /* room for the small structure's TypeObject (some 3.7 kB deserialized) */
    void adjustParticipantProperty(PRESParticipantProperty *p) override
    {
        p->typeObjectMaxSerializedLength = 4096;
        p->serializedTypeObjectDynamicAllocationThreshold = 4096;
        p->typeObjectMaxDeserializedLength = 65536;
        p->deserializedTypeObjectDynamicAllocationThreshold = 32768;
    }
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        startWithEveryRemotePool();
    }

    /* Asserts the writer 0x102 with every member set and a TypeObject. */
    void assertFullWriter(WriterAnnouncement *w, const AnnouncedTypeObject &t)
    {
        w->withGroupAndTopicData();
        w->withPartition();
        w->withProperties();
        w->withLocatorFilter();
        w->p.typeObject = t.typeObject;
        w->p.typeId = t.key;
        ASSERT_EQ(1, assertWriter(0x102, *w));
    }

    int getWriter(WriterCopyBuffers *b, int *reason, const void *localReader = nullptr,
                  uint32_t oid = 0x102)
    {
        const MIGRtpsGuid guid = remote(oid);
        return PRESPsService_getRemoteWriterProperty(service, reason, &b->copy, localReader, &guid,
                                                     worker);
    }
};

TEST_F(PsServiceRemotePropertyCopyTest, AWritersCopyFillsTheCallersBuffersAndOwnsItsTypeObject)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));

    WriterCopyBuffers b;
    int reason = 0;
    ASSERT_EQ(1, getWriter(&b, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    const PRESPsServiceRemoteWriterProperty &p = b.copy.property;
    EXPECT_STREQ("A", b.topic);
    EXPECT_STREQ("T", b.type);
    EXPECT_EQ(b.topic, p.topic);
    EXPECT_EQ(b.type, p.typeName);
    EXPECT_STREQ("writer", b.name);
    EXPECT_STREQ("role", b.role);
    EXPECT_EQ(2u, p.userDataQosPolicy.length);
    EXPECT_EQ(0, std::memcmp("ud", b.userData, 2));
    EXPECT_EQ(1u, p.groupDataQosPolicy.length);
    EXPECT_EQ('g', b.groupData[0]);
    EXPECT_EQ('t', b.topicData[0]);
    EXPECT_EQ(2u, p.partitionQosPolicy.length);
    EXPECT_STREQ("p1", b.partition);
    ASSERT_EQ(2u, p.propertyQosPolicy.length);
    EXPECT_STREQ("k2", b.entries[1].name);
    EXPECT_STREQ("v2", b.entries[1].value);
    ASSERT_EQ(1u, p.locatorFilterQosProperty.length);
    EXPECT_STREQ("f", p.locatorFilterQosProperty.filterName);
    EXPECT_EQ(0, std::memcmp("x > 1", b.channels[0].filterExpression.octets, 6));
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, p.reliabilityQosPolicy.kind);
    EXPECT_EQ(100u, p.reliabilityQosPolicy.maxBlockingTime.frac);
    EXPECT_EQ(10, p.livelinessQosPolicy.leaseDuration.sec);
    EXPECT_EQ(3, p.livelinessQosPolicy.assertionsPerLeaseDuration);
    EXPECT_EQ(1, p.durabilityQosPolicy.kind);
    EXPECT_EQ(5, p.sendQueueSize);
    EXPECT_EQ(3, p.strength);
    EXPECT_EQ(0x103u, p.groupOid);
    EXPECT_EQ(0x0201, p.protocolVersion);
    EXPECT_EQ(6, p.productVersion.major);
    EXPECT_EQ(0x80000000u, p.securityAttributes);
    ASSERT_EQ(1u, p.unicastLocator.locators.count);
    EXPECT_EQ(7400u, p.unicastLocator.locators.locators[0].port);

    /* its own copy: equal to, but not, what the participant stores */
    ASSERT_NE(nullptr, b.copy.typeObject);
    EXPECT_EQ(b.copy.typeObject, p.typeObject);
    const REDAWeakReference stored = [&] {
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        EXPECT_TRUE(readWriter(0x102, &ro, &rw));
        return rw.typeObjectRef;
    }();
    JIXCdrTypeObject *held = PRESParticipant_getTypeObject(participant, nullptr, &stored, nullptr,
                                                           worker);
    ASSERT_NE(nullptr, held);
    EXPECT_NE(held, b.copy.typeObject);
    EXPECT_TRUE(JIXCdrTypeObject_equals_w_params(held, b.copy.typeObject, 1));

    /* a second get into the same form does not free what the caller
     * still holds from the first */
    JIXCdrTypeObject *first = b.copy.typeObject;
    ASSERT_EQ(1, getWriter(&b, &reason));
    ASSERT_NE(first, b.copy.typeObject);
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, first);

    /* returned twice: the first deletes it (LeakSanitizer), the second
     * finds nothing */
    PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
    EXPECT_EQ(nullptr, b.copy.typeObject);
    EXPECT_EQ(nullptr, b.copy.property.typeObject);
    PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
    EXPECT_EQ(2u, b.copy.property.userDataQosPolicy.length) << "the caller's buffers stay";
}

/* Each case shrinks one of the caller's buffers, or attaches none, for a
 * writer holding every member: a buffer too small fails with its text and
 * leaves no TypeObject copy; a member the record holds nothing of, or a
 * locator filter the caller did not ask for, needs no buffer. */
TEST_F(PsServiceRemotePropertyCopyTest, EachBufferMustHoldWhatTheRecordHas)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));
    WriterAnnouncement bare; /* no group or topic data, partition, properties, filter */
    ASSERT_EQ(1, assertWriter(0x202, bare));

    struct Case {
        const char *what;
        uint32_t oid;
        void (*shrink)(WriterCopyBuffers *);
        int ok;
        const char *message; /* logged on failure */
    };
    const Case cases[] = {
        {"fits exactly", 0x102,
         [](WriterCopyBuffers *b) {
             b->copy.property.userDataQosPolicy.maximum = 2;
             b->copy.property.partitionQosPolicy.maximum = 4;
             b->copy.property.propertyQosPolicy.maximum = 2;
         },
         1, nullptr},
        {"user data too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.userDataQosPolicy.maximum = 1; }, 0,
         "copy user data"},
        {"topic data without buffer", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.topicDataQosPolicy = {0, 0, nullptr}; }, 0,
         "copy topic data"},
        {"group data too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.groupDataQosPolicy.maximum = 0; }, 0,
         "copy group data"},
        {"one property entry short", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.propertyQosPolicy.maximum = 1; }, 0,
         "copy property data"},
        {"property strings too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.propertyQosPolicy.stringCapacity = 4; }, 0,
         "copy property data"},
        {"one locator filter short", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.locatorFilterQosProperty.maximum = 0; }, 0,
         "copyLocatorFilterQosProperty"},
        {"partition without room for its end", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.partitionQosPolicy.maximum = 3; }, 0,
         "copy partition"},
        {"name buffer missing", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.publicationName.roleName = nullptr; }, 0,
         "copy publication name"},
        {"no locator filter asked for", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.locatorFilterQosProperty.channels = nullptr; },
         1, nullptr},
        {"empty members need no buffers", 0x202,
         [](WriterCopyBuffers *b) {
             PRESPsServiceRemoteWriterProperty &p = b->copy.property;
             p.userDataQosPolicy.maximum = 2; /* "ud" only */
             p.groupDataQosPolicy = {0, 0, nullptr};
             p.topicDataQosPolicy = {0, 0, nullptr};
             p.partitionQosPolicy = {0, 0, nullptr};
             p.propertyQosPolicy = {0, 0, nullptr, 0, 0, nullptr};
             p.locatorFilterQosProperty.maximum = 0;
         },
         1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriterCopyBuffers b;
        c.shrink(&b);
        b.copy.property.locatorFilterQosProperty.length = 9; /* set by every outcome but one */
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(c.ok, getWriter(&b, &reason, nullptr, c.oid)) << log.text();
        if (c.ok) {
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            EXPECT_EQ(c.oid == 0x102, b.copy.typeObject != nullptr);
            PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
            if (c.oid == 0x202) {
                EXPECT_EQ(0u, b.copy.property.groupDataQosPolicy.length);
                EXPECT_EQ(0u, b.copy.property.partitionQosPolicy.length);
                EXPECT_EQ(0u, b.copy.property.propertyQosPolicy.length);
            }
            EXPECT_NE(9u, b.copy.property.locatorFilterQosProperty.length);
        } else {
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            EXPECT_EQ(nullptr, b.copy.typeObject) << "no copy is left after a failure";
        }
    }
}

TEST_F(PsServiceRemotePropertyCopyTest, UnknownAndUnmatchedEndpointsAreRefused)
{
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertReader(0x204, r));
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xF};
    {
        LogCapture log;
        WriterCopyBuffers b;
        int reason = 0;
        EXPECT_EQ(0, getWriter(&b, &reason, nullptr, 0x302));
        EXPECT_EQ(0x0204B003, reason) << "the cursor's reason";
        EXPECT_TRUE(log.contains("look up remote writer")) << log.text();
    }
    /* a local endpoint not matched with the remote one: NOT_FOUND before
     * the remote table is asked (the writer exists) */
    PRESPsReader localReader;
    std::memset(&localReader, 0, sizeof localReader);
    localReader.guid = participantGuid;
    localReader.guid.objectId = 0x80000107;
    PRESPsWriter localWriter;
    std::memset(&localWriter, 0, sizeof localWriter);
    localWriter.guid = participantGuid;
    localWriter.guid.objectId = 0x80000102;
    {
        LogCapture log;
        WriterCopyBuffers b;
        int reason = 0;
        EXPECT_EQ(0, getWriter(&b, &reason, &localReader));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.contains("no match")) << log.text();
        EXPECT_EQ(nullptr, b.copy.property.topic) << "nothing was copied";
    }
    {
        PRESPsServiceRemoteReaderPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        const MIGRtpsGuid guid = remote(0x204);
        int reason = 0;
        EXPECT_EQ(0, PRESPsService_getRemoteReaderProperty(service, &reason, &copy, &localWriter,
                                                           &guid, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    }
}

TEST_F(PsServiceRemotePropertyCopyTest, AReadersCopyWithAndWithoutTypeObject)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    ReaderAnnouncement typed;
    typed.withContentFilter();
    typed.addUnicast(9, 1);
    typed.p.typeObject = t.typeObject;
    typed.p.typeId = t.key;
    ASSERT_EQ(1, assertReader(0x204, typed));
    ReaderAnnouncement untyped;
    ASSERT_EQ(1, assertReader(0x304, untyped));

    struct Case {
        uint32_t oid;
        bool typeObject;
        uint32_t filterMaximum;
        int ok;
    };
    const Case cases[] = {
        {0x204, true, 64, 1},
        {0x204, true, 8, 0}, /* the filter does not fit: the copy goes again */
        {0x304, false, 0, 1}, /* no filter held: no buffer needed */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        PRESPsServiceRemoteReaderPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        char name[256] = {}, filter[64] = {};
        copy.property.subscriptionName.name = name;
        copy.property.contentFilterProperty.maximum = c.filterMaximum;
        copy.property.contentFilterProperty.buffer = filter;
        const MIGRtpsGuid guid = remote(c.oid);
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(c.ok, PRESPsService_getRemoteReaderProperty(service, &reason, &copy, nullptr,
                                                              &guid, worker));
        if (!c.ok) {
            EXPECT_TRUE(log.contains("copy content filter property")) << log.text();
            EXPECT_EQ(nullptr, copy.typeObject);
            continue;
        }
        EXPECT_EQ(nullptr, copy.property.topic) << "no name buffers given";
        EXPECT_STREQ("reader", name);
        EXPECT_EQ(1, copy.property.expectsVirtualHB);
        EXPECT_EQ(0x104u, copy.property.groupOid);
        EXPECT_EQ(c.typeObject, copy.typeObject != nullptr);
        EXPECT_EQ(copy.typeObject, copy.property.typeObject);
        if (c.typeObject) {
            EXPECT_STREQ("x > 1", copy.property.contentFilterProperty.filterExpression);
            EXPECT_STREQ("DDSSQL", copy.property.contentFilterProperty.filterClassName);
            ASSERT_EQ(1u, copy.property.unicastLocator.locators.count);
            EXPECT_EQ(9, copy.property.unicastLocator.locators.locators[0].address[15]);
        } else {
            /* locators derived from the participant are not handed out */
            PRESPsServiceRemoteReaderRO ro;
            PRESPsServiceRemoteReaderRW rw;
            ASSERT_TRUE(readReader(0x304, &ro, &rw));
            EXPECT_EQ(1, rw.unicastLocator.derived);
            EXPECT_LT(0u, rw.unicastLocator.locators.count);
            EXPECT_EQ(0u, copy.property.unicastLocator.locators.count);
            EXPECT_EQ(0u, copy.property.contentFilterProperty.totalLength);
            EXPECT_EQ(nullptr, copy.property.contentFilterProperty.filterExpression);
        }
        PRESPsService_returnRemoteReaderProperty(service, &copy, worker);
        EXPECT_EQ(nullptr, copy.typeObject);
        PRESPsService_returnRemoteReaderProperty(service, &copy, worker);
        EXPECT_EQ(nullptr, copy.property.typeObject);
    }
}
